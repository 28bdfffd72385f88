// The pictures of the packs, drawn from seeded noise: every one tiles (the meshes repeat their
// texture coordinates) and has power-of-two sides.
#pragma once

#include "JpegWriter.h"

#include <cstdint>

namespace PackGen {

struct Colour
{
    float r, g, b;
};

Colour Mix(const Colour& a, const Colour& b, float t);

// Sand with ripples and a faint caustic shimmer.
ContentKit::RgbImage SandTexture(int size, uint32_t seed, const Colour& light, const Colour& dark);
// Rock: layered noise with cracks and moss-like patches.
ContentKit::RgbImage RockTexture(int size, uint32_t seed, const Colour& light, const Colour& dark);
// Planks along U with grain and gaps.
ContentKit::RgbImage WoodTexture(int size, uint32_t seed, const Colour& light, const Colour& dark, int planks);
// Brushed or hammered metal.
ContentKit::RgbImage MetalTexture(int size, uint32_t seed, const Colour& base, float streaks);
// Painted hull plates with a waterline stripe at `stripe` (0..1 of V, negative for none).
ContentKit::RgbImage PaintTexture(int size, uint32_t seed, const Colour& paint, const Colour& stripeColour, float stripe);
// Stone blocks in courses.
ContentKit::RgbImage MasonryTexture(int size, uint32_t seed, const Colour& stone, const Colour& mortar);
// Sea surface seen from below and above: soft bright cells.
ContentKit::RgbImage WaterTexture(int size, uint32_t seed, const Colour& deep, const Colour& light);
// Foam streaks, bright on dark (its brightness serves as alpha).
ContentKit::RgbImage FoamTexture(int size, uint32_t seed);
// Sky from horizon (V = 1) to zenith (V = 0) with clouds.
ContentKit::RgbImage SkyTexture(int width, int height, uint32_t seed, const Colour& zenith, const Colour& horizon);
// One face of a soft environment cube: bright above, dark below; face 0..5 as +X, -X, +Y, -Y, +Z, -Z.
ContentKit::RgbImage EnvironmentFace(int size, int face, const Colour& top, const Colour& bottom);
// A round glow, bright in the middle, black outside (alpha from brightness).
ContentKit::RgbImage GlowTexture(int size, const Colour& colour, float falloff);
// A light beam for billboards: bright at the top, fading downwards and to the sides.
ContentKit::RgbImage BeamTexture(int size, const Colour& colour);
// A grey mask of reflectivity (bright = more reflection).
ContentKit::RgbImage MaskTexture(int size, uint32_t seed, float level, float spread);
// Glass with a soft highlight.
ContentKit::RgbImage GlassTexture(int size, const Colour& tint);
// Blotchy seaweed / coral colours.
ContentKit::RgbImage OrganicTexture(int size, uint32_t seed, const Colour& a, const Colour& b);
// Electric ripples (bright lines on dark).
ContentKit::RgbImage ElectricTexture(int size, uint32_t seed, const Colour& colour);
// Cooled lava with glowing veins.
ContentKit::RgbImage LavaTexture(int size, uint32_t seed);

} // namespace PackGen
