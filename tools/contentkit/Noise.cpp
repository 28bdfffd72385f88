/*
 * Computes repeatable noise by hashing the corners of the lattice cell around a point and blending
 * what they give. Value noise blends a number per corner, gradient noise the dot product of a
 * corner's direction with the offset to the point. The fractal functions add octaves of gradient
 * noise at rising frequency, and the tileable ones wrap the corner indices before hashing. Nothing
 * is stored between calls, so a result depends only on the arguments.
 */
#include "Noise.h"

#include "Random.h"

#include <cmath>

namespace ContentKit {

namespace {

// The curve runs from 0 to 1 with slope and curvature zero at both ends, so neighbouring cells
// join without visible creases. For example 0.25 gives about 0.104 and 0.5 gives 0.5.
float Fade(float t)
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float Lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// Keeps the hash's upper 24 bits, which a float holds exactly; the largest, 16777215, becomes 1.
float LatticeValue(int32_t x, int32_t y, int32_t z, uint32_t seed)
{
    return static_cast<float>(Hash(x, y, z, seed) >> 8) * (1.0f / 16777215.0f);
}

// Twelve edge directions of a cube; in 2-D the first eight (z dropped) make a ring.
const float kGradients[12][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0},
    {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1},
};
// Eight directions 45 degrees apart. The diagonals use 1/sqrt(2) so that they are as long as the
// others and no direction is stronger.
const float kGradients2[8][2] = {
    {1, 0}, {-1, 0}, {0, 1}, {0, -1},
    {0.70710678f, 0.70710678f}, {-0.70710678f, 0.70710678f},
    {0.70710678f, -0.70710678f}, {-0.70710678f, -0.70710678f},
};

// The offset is measured from this corner to the point. At the corner itself it is zero and so is
// the result, whatever direction the hash picks.
float Grad2(int32_t ix, int32_t iy, float dx, float dy, uint32_t seed)
{
    const float* g = kGradients2[Hash(ix, iy, 0, seed) & 7u];
    return g[0] * dx + g[1] * dy;
}

float Grad3(int32_t ix, int32_t iy, int32_t iz, float dx, float dy, float dz, uint32_t seed)
{
    const float* g = kGradients[Hash(ix, iy, iz, seed) % 12u];
    return g[0] * dx + g[1] * dy + g[2] * dz;
}

// The % operator keeps the sign of its left side, so negative indices need the correction: with
// period 4, -1 gives -1 and then 3. The period must be positive.
int32_t Wrap(int32_t i, int period)
{
    const int32_t m = i % period;
    return m < 0 ? m + period : m;
}

} // namespace

float ValueNoise(float x, float y, uint32_t seed)
{
    // Rounds down, not towards zero: -0.3 lies in cell -1 with a fraction of 0.7, so the noise
    // runs on evenly through zero.
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    const float tx = Fade(x - fx), ty = Fade(y - fy);
    const float a = Lerp(LatticeValue(ix, iy, 0, seed), LatticeValue(ix + 1, iy, 0, seed), tx);
    const float b = Lerp(LatticeValue(ix, iy + 1, 0, seed), LatticeValue(ix + 1, iy + 1, 0, seed), tx);
    return Lerp(a, b, ty);
}

float ValueNoise(float x, float y, float z, uint32_t seed)
{
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy), iz = static_cast<int32_t>(fz);
    const float tx = Fade(x - fx), ty = Fade(y - fy), tz = Fade(z - fz);
    // One two-dimensional blend for the lattice plane below the point and one for the plane above,
    // then a blend along z.
    float layer[2];
    for (int k = 0; k < 2; ++k) {
        const float a = Lerp(LatticeValue(ix, iy, iz + k, seed), LatticeValue(ix + 1, iy, iz + k, seed), tx);
        const float b = Lerp(LatticeValue(ix, iy + 1, iz + k, seed), LatticeValue(ix + 1, iy + 1, iz + k, seed), tx);
        layer[k] = Lerp(a, b, ty);
    }
    return Lerp(layer[0], layer[1], tz);
}

float GradientNoise(float x, float y, uint32_t seed)
{
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    const float dx = x - fx, dy = y - fy;
    const float tx = Fade(dx), ty = Fade(dy);
    const float a = Lerp(Grad2(ix, iy, dx, dy, seed), Grad2(ix + 1, iy, dx - 1.0f, dy, seed), tx);
    const float b = Lerp(Grad2(ix, iy + 1, dx, dy - 1.0f, seed), Grad2(ix + 1, iy + 1, dx - 1.0f, dy - 1.0f, seed), tx);
    // At a cell's centre the offsets are 0.7071 long, so unit directions give at most 0.7071; the
    // square root of 2 brings that to 1.
    return Lerp(a, b, ty) * 1.4142135f;
}

float GradientNoise(float x, float y, float z, uint32_t seed)
{
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy), iz = static_cast<int32_t>(fz);
    const float dx = x - fx, dy = y - fy, dz = z - fz;
    const float tx = Fade(dx), ty = Fade(dy), tz = Fade(dz);
    float layer[2];
    for (int k = 0; k < 2; ++k) {
        // The z offset from the plane in question: dz from the lower one, dz - 1 from the upper.
        const float ddz = dz - static_cast<float>(k);
        const float a = Lerp(Grad3(ix, iy, iz + k, dx, dy, ddz, seed),
                             Grad3(ix + 1, iy, iz + k, dx - 1.0f, dy, ddz, seed), tx);
        const float b = Lerp(Grad3(ix, iy + 1, iz + k, dx, dy - 1.0f, ddz, seed),
                             Grad3(ix + 1, iy + 1, iz + k, dx - 1.0f, dy - 1.0f, ddz, seed), tx);
        layer[k] = Lerp(a, b, ty);
    }
    // No factor is needed here: at the centre a direction such as (1, 1, 0) already gives 0.5 +
    // 0.5 = 1.
    return Lerp(layer[0], layer[1], tz);
}

float TileableGradientNoise(float x, float y, int period, uint32_t seed)
{
    if (period <= 0)
        period = 1;
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    // Only the indices given to the hash wrap; the offsets stay as they are. With period 4, x =
    // 3.5 uses columns 3 and 0, and so does x = -0.5, with the same fraction.
    const int32_t x0 = Wrap(ix, period), x1 = Wrap(ix + 1, period);
    const int32_t y0 = Wrap(iy, period), y1 = Wrap(iy + 1, period);
    const float dx = x - fx, dy = y - fy;
    const float tx = Fade(dx), ty = Fade(dy);
    const float a = Lerp(Grad2(x0, y0, dx, dy, seed), Grad2(x1, y0, dx - 1.0f, dy, seed), tx);
    const float b = Lerp(Grad2(x0, y1, dx, dy - 1.0f, seed), Grad2(x1, y1, dx - 1.0f, dy - 1.0f, seed), tx);
    return Lerp(a, b, ty) * 1.4142135f;
}

float FractalNoise(float x, float y, uint32_t seed, const Fractal& fractal)
{
    float sum = 0.0f, amplitude = 1.0f, total = 0.0f, scale = 1.0f;
    for (int i = 0; i < fractal.octaves; ++i) {
        // Each octave has its own seed so that the octaves do not repeat one lattice pattern at
        // different sizes.
        sum += amplitude * GradientNoise(x * scale, y * scale, seed + static_cast<uint32_t>(i) * 101u);
        total += amplitude;
        amplitude *= fractal.gain;
        scale *= fractal.lacunarity;
    }
    // With the default four octaves and gain 0.5 the amplitudes add up to 1.875. Without octaves
    // the total is 0 and the result is 0.
    return total > 0.0f ? sum / total : 0.0f;
}

float FractalNoise(float x, float y, float z, uint32_t seed, const Fractal& fractal)
{
    float sum = 0.0f, amplitude = 1.0f, total = 0.0f, scale = 1.0f;
    for (int i = 0; i < fractal.octaves; ++i) {
        sum += amplitude * GradientNoise(x * scale, y * scale, z * scale, seed + static_cast<uint32_t>(i) * 101u);
        total += amplitude;
        amplitude *= fractal.gain;
        scale *= fractal.lacunarity;
    }
    return total > 0.0f ? sum / total : 0.0f;
}

float TileableFractalNoise(float x, float y, int period, uint32_t seed, const Fractal& fractal)
{
    float sum = 0.0f, amplitude = 1.0f, total = 0.0f, scale = 1.0f;
    int octavePeriod = period;
    for (int i = 0; i < fractal.octaves; ++i) {
        sum += amplitude * TileableGradientNoise(x * scale, y * scale, octavePeriod, seed + static_cast<uint32_t>(i) * 101u);
        total += amplitude;
        amplitude *= fractal.gain;
        scale *= 2.0f;
        // The period counts cells, which halve in size each octave, so it has to double: 4 cells
        // at scale 1 and 8 at scale 2 cover the same distance. The fixed factor of 2 also keeps it
        // a whole number.
        octavePeriod *= 2;
    }
    return total > 0.0f ? sum / total : 0.0f;
}

} // namespace ContentKit
