/*
 * Draws procedural pictures pixel by pixel, each determined by its arguments alone, so the same
 * seed gives the same picture again. The noise-based ones sample TileNoise at several periods and
 * seed offsets, shape the values with Smooth, powers or the distance from a middle value, and
 * blend colours with Mix and Scale before Put stores them. The glow, beam, glass and environment
 * pictures are plain geometry without noise.
 */
#include "Textures.h"

#include "Noise.h"
#include "Random.h"

#include <algorithm>
#include <cmath>

namespace PackGen {

using ContentKit::RgbImage;
using ContentKit::TileableFractalNoise;

namespace {

float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The edges come first here, unlike PackGen::Smooth(r, r0, r1) in Scenery.h. Including that header
// would make the unqualified calls below ambiguous, as both take three floats.
float Smooth(float e0, float e1, float x)
{
    const float t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

void Put(RgbImage& image, int x, int y, const Colour& c)
{
    image.Set(x, y, c.r, c.g, c.b);
}

Colour Scale(const Colour& c, float s)
{
    return {c.r * s, c.g * s, c.b * s};
}

// Tileable fractal noise in [0, 1] at pixel (x, y) of a size-wide picture.
float TileNoise(int x, int y, int size, int period, uint32_t seed, int octaves)
{
    ContentKit::Fractal fractal;
    fractal.octaves = octaves;
    // `period` is the number of noise units across the picture. With size 256 and period 4 a unit
    // is 64 pixels, and x = 256 would land on 4, where the noise repeats, so opposite edges meet.
    // Whole multiples of x or y keep that property.
    const float s = static_cast<float>(period) / static_cast<float>(size);
    return TileableFractalNoise(static_cast<float>(x) * s, static_cast<float>(y) * s, period, seed, fractal) * 0.5f + 0.5f;
}

} // namespace

Colour Mix(const Colour& a, const Colour& b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

RgbImage SandTexture(int size, uint32_t seed, const Colour& light, const Colour& dark)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float n = TileNoise(x, y, size, 4, seed, 5);
            const float grain = TileNoise(x, y, size, 64, seed + 7, 1);
            const float warp = TileNoise(x, y, size, 2, seed + 3, 2);
            // Twelve whole waves fit the height, so the ripples meet at top and bottom; `warp`
            // tiles too and bends them by up to three waves.
            const float ripple = 0.5f + 0.5f * std::sin((static_cast<float>(y) / static_cast<float>(size) * 12.0f + warp * 3.0f) * 6.2831853f);
            const float t = Clamp01(0.55f * n + 0.25f * ripple + 0.2f * grain);
            // Caustics: where two slow noise fields cross, the sunlight gathers in bright threads.
            const float ca = TileNoise(x, y, size, 6, seed + 21, 3), cb = TileNoise(x, y, size, 6, seed + 22, 3);
            // Equal fields give full brightness, a difference of 1/9 or more gives none, and the
            // cube thins the threads. A difference of 0.02 gives 0.82 cubed, about 0.55, which the
            // factor 0.35 below turns into 0.19 of the bright tint.
            const float caustic = std::pow(Clamp01(1.0f - std::fabs(ca - cb) * 9.0f), 3.0f);
            const Colour c = Mix(dark, light, t);
            Put(image, x, y, Mix(c, {0.95f, 1.0f, 0.95f}, caustic * 0.35f));
        }
    return image;
}

RgbImage RockTexture(int size, uint32_t seed, const Colour& light, const Colour& dark)
{
    RgbImage image(size, size);
    const Colour moss = {0.22f, 0.32f, 0.18f};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float n = TileNoise(x, y, size, 4, seed, 6);
            // Cracks follow the lines where this noise passes 0.5. There the colour drops to 0.6
            // of its brightness; at a distance of 0.04 it is 0.8, and from 0.08 on it is
            // untouched.
            const float crack = std::fabs(TileNoise(x, y, size, 8, seed + 11, 3) - 0.5f);
            const float patch = Smooth(0.55f, 0.75f, TileNoise(x, y, size, 2, seed + 5, 3));
            Colour c = Mix(dark, light, Clamp01(n * 1.2f - 0.1f));
            c = Scale(c, 0.6f + 0.4f * Smooth(0.0f, 0.08f, crack));
            c = Mix(c, moss, patch * 0.6f);
            Put(image, x, y, c);
        }
    return image;
}

RgbImage WoodTexture(int size, uint32_t seed, const Colour& light, const Colour& dark, int planks)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float fy = static_cast<float>(y) / static_cast<float>(size) * static_cast<float>(planks);
            const int plank = static_cast<int>(fy);
            const float within = fy - static_cast<float>(plank);
            // y * 8 squeezes the noise across the planks and so leaves long streaks along U; 8 is
            // whole, so the picture still tiles. The seed changes with the plank, which stops the
            // grain from running on over a gap.
            const float grain = TileNoise(x, y * 8, size, 16, seed + static_cast<uint32_t>(plank) * 13u, 3);
            const float rings = 0.5f + 0.5f * std::sin(grain * 18.0f + static_cast<float>(plank) * 1.7f);
            const float shade = 0.85f + 0.15f * std::sin(static_cast<float>(plank) * 2.3f + 0.5f);
            Colour c = Mix(dark, light, Clamp01(0.35f + 0.45f * rings * shade));
            const float gap = Smooth(0.0f, 0.04f, within) * Smooth(0.0f, 0.04f, 1.0f - within);
            c = Scale(c, 0.35f + 0.65f * gap);
            const float dirt = TileNoise(x, y, size, 4, seed + 99, 4);
            c = Scale(c, 0.8f + 0.3f * dirt);
            Put(image, x, y, c);
        }
    return image;
}

RgbImage MetalTexture(int size, uint32_t seed, const Colour& base, float streaks)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Eight neighbouring columns share one x while y moves on with the row, which gives
            // streaks along U. With size / 8 as the width, x covers one period and y eight. The
            // fallback to 1 avoids dividing by zero below 8 pixels.
            const float brushed = TileNoise(x / 8, y, size / 8 > 0 ? size / 8 : 1, 32, seed, 2);
            const float blotch = TileNoise(x, y, size, 4, seed + 17, 4);
            const float s = 0.75f + streaks * 0.25f * (brushed - 0.5f) * 2.0f + 0.25f * (blotch - 0.5f);
            Put(image, x, y, Scale(base, s));
        }
    return image;
}

RgbImage PaintTexture(int size, uint32_t seed, const Colour& paint, const Colour& stripeColour, float stripe)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(size);
            const float fy = static_cast<float>(y) / static_cast<float>(size);
            // Four plates lie across U. The value is 0.5 at a plate's border and 0 in its middle,
            // so the seam takes the outer 1.5% on either side.
            const float plate = std::min(std::fabs(std::fmod(fx * 4.0f, 1.0f) - 0.5f), 0.5f);
            const float seam = Smooth(0.485f, 0.5f, plate);
            const float wear = TileNoise(x, y, size, 8, seed, 4);
            Colour c = Scale(paint, 0.92f + 0.1f * (wear - 0.5f) - 0.15f * seam);
            // The stripe replaces the colour, seam included, and spans 8% of the height: for 0.5
            // at size 256, rows 118 to 138.
            if (stripe >= 0.0f && std::fabs(fy - stripe) < 0.04f)
                c = Scale(stripeColour, 0.95f + 0.1f * (wear - 0.5f));
            Put(image, x, y, c);
        }
    return image;
}

RgbImage MasonryTexture(int size, uint32_t seed, const Colour& stone, const Colour& mortar)
{
    RgbImage image(size, size);
    // An even count keeps the half-block shift alternating when the picture repeats.
    const int courses = 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float fy = static_cast<float>(y) / static_cast<float>(size) * static_cast<float>(courses);
            const int course = static_cast<int>(fy);
            const float fx = static_cast<float>(x) / static_cast<float>(size) * 2.0f + (course % 2 ? 0.5f : 0.0f);
            const float bx = fx - std::floor(fx), by = fy - static_cast<float>(course);
            // A block is half the picture wide but a quarter high, so bx is doubled to make the
            // mortar equally thick both ways. At size 256, x = 40 and y = 70 give course 1, bx
            // 0.8125 and by 0.094; the edge is 0.094, beyond 0.06 and therefore pure stone.
            const float edge = std::min(std::min(bx, 1.0f - bx) * 2.0f, std::min(by, 1.0f - by));
            const float n = TileNoise(x, y, size, 8, seed, 5);
            const float block = 0.85f + 0.3f * (static_cast<float>(ContentKit::Hash(course, static_cast<int>(std::floor(fx)), 0, seed) % 100u) / 100.0f - 0.5f);
            Colour c = Scale(stone, block * (0.8f + 0.4f * n));
            c = Mix(mortar, c, Smooth(0.02f, 0.06f, edge));
            Put(image, x, y, c);
        }
    return image;
}

RgbImage WaterTexture(int size, uint32_t seed, const Colour& deep, const Colour& light)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float a = TileNoise(x, y, size, 4, seed, 4);
            const float b = TileNoise(x, y, size, 8, seed + 5, 3);
            // The value is 1 where the two fields agree and 0 at a difference of 0.25. Squaring it
            // below narrows the bright cells: a difference of 0.1 gives 0.6, then 0.36.
            const float cells = 1.0f - std::fabs(a - b) * 4.0f;
            Put(image, x, y, Mix(deep, light, Clamp01(cells * cells * 0.8f + 0.2f * a)));
        }
    return image;
}

RgbImage FoamTexture(int size, uint32_t seed)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // y * 2 makes the flecks half as tall as they are wide; it covers two whole periods,
            // so tiling holds.
            const float n = TileNoise(x, y * 2, size, 8, seed, 5);
            const float f = Smooth(0.5f, 0.75f, n);
            Put(image, x, y, {f * 0.95f, f * 0.97f, f});
        }
    return image;
}

RgbImage SkyTexture(int width, int height, uint32_t seed, const Colour& zenith, const Colour& horizon)
{
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Dividing by height - 1 puts the last row exactly on the horizon colour; height must
            // be at least 2.
            const float fy = static_cast<float>(y) / static_cast<float>(height - 1);
            Colour c = Mix(zenith, horizon, std::pow(fy, 1.6f));
            ContentKit::Fractal fractal;
            fractal.octaves = 5;
            // Eight units across the width equal the noise period, so the clouds join left to
            // right. The colour gradient does not join from bottom to top.
            const float s = 8.0f / static_cast<float>(width);
            const float n = TileableFractalNoise(static_cast<float>(x) * s, static_cast<float>(y) * s * 2.0f, 8, seed, fractal) * 0.5f + 0.5f;
            const float cloud = Smooth(0.55f, 0.8f, n) * (1.0f - fy * 0.7f);
            c = Mix(c, {0.97f, 0.97f, 0.98f}, cloud * 0.85f);
            Put(image, x, y, c);
        }
    return image;
}

RgbImage EnvironmentFace(int size, int face, const Colour& top, const Colour& bottom)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
            // Direction of the texel in the cube's frame; the cube's up is +Y.
            float dx = 0, dy = 0, dz = 0;
            // One component is fixed at 1 or -1 per face and the other two run over the texel
            // centres. Rows count downwards, hence dy = -v on the side faces. Neighbouring faces
            // reach the same direction at their common edge, so the shading passes over it without
            // a step.
            switch (face) {
            case 0: dx = 1; dy = -v; dz = -u; break;
            case 1: dx = -1; dy = -v; dz = u; break;
            case 2: dx = u; dy = 1; dz = v; break;
            case 3: dx = u; dy = -1; dz = -v; break;
            case 4: dx = u; dy = -v; dz = 1; break;
            default: dx = -u; dy = -v; dz = -1; break;
            }
            // The elevation alone colours the texel, so the four side faces come out alike. At the
            // horizon `up` is 0, t is 0.5 and Smooth gives 0.35 of `top`; the window below starts
            // at up = 0.7, about 44 degrees.
            const float up = dy / std::sqrt(dx * dx + dy * dy + dz * dz);
            const float t = Clamp01(up * 0.5f + 0.5f);
            Colour c = Mix(bottom, top, Smooth(0.3f, 0.8f, t));
            // A bright window of light from above.
            c = Mix(c, {1.0f, 1.0f, 0.95f}, Smooth(0.85f, 1.0f, t) * 0.6f);
            Put(image, x, y, c);
        }
    return image;
}

RgbImage GlowTexture(int size, const Colour& colour, float falloff)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float dx = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
            const float dy = (static_cast<float>(y) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
            const float r = std::sqrt(dx * dx + dy * dy);
            // r reaches 1 at the middle of an edge and more in the corners; the clamp keeps those
            // black, so no square outline shows. With falloff 2, r = 0.5 gives 0.25.
            const float g = std::pow(Clamp01(1.0f - r), falloff);
            Put(image, x, y, Scale(colour, g));
        }
    return image;
}

RgbImage BeamTexture(int size, const Colour& colour)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float fx = (static_cast<float>(x) + 0.5f) / static_cast<float>(size) * 2.0f - 1.0f;
            const float fy = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
            // The beam widens from a quarter of the picture at the top to its full width at the
            // bottom. `core` adds a hot spot at the top centre that ends halfway down, where fy *
            // 2 reaches 1.
            const float width = 0.25f + 0.75f * fy;
            const float across = Clamp01(1.0f - std::fabs(fx) / width);
            const float along = std::pow(Clamp01(1.0f - fy), 1.5f);
            const float core = std::pow(Clamp01(1.0f - std::sqrt(fx * fx + fy * fy * 4.0f)), 3.0f);
            Put(image, x, y, Scale(colour, Clamp01(across * across * along * 0.8f + core)));
        }
    return image;
}

RgbImage MaskTexture(int size, uint32_t seed, float level, float spread)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float n = TileNoise(x, y, size, 4, seed, 4);
            // `level` is the grey at noise 0.5 and `spread` scales the swing around it: 0.5 and
            // 0.6 turn noise 0.75 into 0.65.
            const float g = Clamp01(level + spread * (n - 0.5f));
            Put(image, x, y, {g, g, g});
        }
    return image;
}

RgbImage GlassTexture(int size, const Colour& tint)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float dx = static_cast<float>(x) / static_cast<float>(size) - 0.35f;
            const float dy = static_cast<float>(y) / static_cast<float>(size) - 0.3f;
            // The highlight sits left of and above the centre and fades out a third of a side
            // away.
            const float h = std::pow(Clamp01(1.0f - std::sqrt(dx * dx + dy * dy) * 3.0f), 2.0f);
            Put(image, x, y, Mix(tint, {1, 1, 1}, h));
        }
    return image;
}

RgbImage OrganicTexture(int size, uint32_t seed, const Colour& a, const Colour& b)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float n = TileNoise(x, y, size, 4, seed, 5);
            const float spots = Smooth(0.6f, 0.7f, TileNoise(x, y, size, 16, seed + 3, 2));
            Colour c = Mix(a, b, n);
            c = Scale(c, 0.75f + 0.35f * spots);
            Put(image, x, y, c);
        }
    return image;
}

RgbImage ElectricTexture(int size, uint32_t seed, const Colour& colour)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float n = TileNoise(x, y, size, 4, seed, 4);
            // Bright lines trace the contour where the noise is 0.5. At a distance of 0.025 the
            // value is 0.7 squared, 0.49; from 1/12 on just the 0.1 glow below is left.
            const float line = std::pow(Clamp01(1.0f - std::fabs(n - 0.5f) * 12.0f), 2.0f);
            Put(image, x, y, Scale(colour, 0.1f + 0.9f * line));
        }
    return image;
}

RgbImage LavaTexture(int size, uint32_t seed)
{
    RgbImage image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float n = TileNoise(x, y, size, 4, seed, 5);
            // Veins trace a contour as in ElectricTexture, but thinner through the cube, and from
            // another seed than the stone so that they cross its shading freely.
            const float vein = std::pow(Clamp01(1.0f - std::fabs(TileNoise(x, y, size, 8, seed + 1, 3) - 0.5f) * 10.0f), 3.0f);
            Colour c = Mix({0.08f, 0.07f, 0.07f}, {0.3f, 0.27f, 0.25f}, n);
            c = Mix(c, {0.9f, 0.35f, 0.08f}, vein * 0.7f);
            Put(image, x, y, c);
        }
    return image;
}

} // namespace PackGen
