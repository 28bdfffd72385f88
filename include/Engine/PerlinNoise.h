// The engine's one source of smooth noise: improved Perlin noise in three dimensions, single
// precision, sampled by the noise modifiers with a time coordinate. The permutation table is
// filled on first use (or by InitPerlinNoise); the fill is not guarded, so the noise belongs to
// the main thread.
#pragma once

// Roughly in [-1, 1]; 0 at every integer lattice point; period 256 in each coordinate.
float PerlinNoise3(float x, float y, float z);
// Fills the doubled permutation table now instead of on the first sample.
void InitPerlinNoise();
// The doubled table (512 entries), filled.
const int* GetPerlinPermutation();
// The largest integer not above x without a library call; floats of 2^23 and more in magnitude
// are whole already and come back unchanged.
float PerlinFloor(float x);
