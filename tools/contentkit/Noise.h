// Lattice noise for the content tools: value and gradient noise in two and three dimensions,
// their fractal sums, and a tileable form for textures that wrap. Results are plain float
// arithmetic in a fixed order (the tools are built with -ffp-contract=off), so a seed gives the
// same values on every build of this platform.
#pragma once

#include <cstdint>

namespace ContentKit {

// Value noise in [0, 1]: smooth interpolation of hashed lattice values.
float ValueNoise(float x, float y, uint32_t seed);
float ValueNoise(float x, float y, float z, uint32_t seed);

// Gradient noise in about [-1, 1] (zero on the lattice points).
float GradientNoise(float x, float y, uint32_t seed);
float GradientNoise(float x, float y, float z, uint32_t seed);

// Gradient noise that repeats every `period` lattice cells in x and y (period > 0).
float TileableGradientNoise(float x, float y, int period, uint32_t seed);

struct Fractal
{
    int octaves = 4;
    float lacunarity = 2.0f;
    float gain = 0.5f;
};

// Sums of octaves of gradient noise, divided by the sum of the amplitudes (about [-1, 1]).
float FractalNoise(float x, float y, uint32_t seed, const Fractal& fractal = Fractal());
float FractalNoise(float x, float y, float z, uint32_t seed, const Fractal& fractal = Fractal());
// Tileable: x and y repeat every `period` cells of the first octave; lacunarity is taken as 2.
float TileableFractalNoise(float x, float y, int period, uint32_t seed, const Fractal& fractal = Fractal());

} // namespace ContentKit
