/*
 * Draws small pictures pixel by pixel from formulas and seeded noise, each described by a row in a
 * fixed table. Draw picks a recipe by the row's file name and passes it the row's size, so a row
 * and its branch in Draw must agree on the name. Glowing shapes on black go through Sprite, which
 * samples a shape function and fades it out towards the rim; the other recipes fill the whole
 * image themselves. CheckTable tests the rows against each other, and CheckImage tests a finished
 * image against its row. The recipes share no mutable state, and only the logo needs a font file.
 */
#include "TextureRecipes.h"

#include "Noise.h"
#include "Random.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace TextureRecipes
{
namespace
{
const float Pi = 3.14159265f;

struct TColour
{
    float r, g, b;
};

float Clamp01(float v)
{
    return std::min(1.0f, std::max(0.0f, v));
}

// The edges may be given in falling order, which turns the ramp round: edges 1.0 and 0.8 with x =
// 0.9 give t = -0.1 / -0.2 = 0.5. They must differ, or the division is by zero.
float SmoothStep(float edge0, float edge1, float x)
{
    const float t = Clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// A sprite's shape in centred coordinates (-1..1 across), scaled by a tint; the fade towards the
// rim keeps the border black whatever the shape does.
ContentKit::RgbImage Sprite(int w, int h, TColour tint, const std::function<float(float, float)>& shape)
{
    ContentKit::RgbImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Samples at pixel centres, so the shape stays symmetric: with w = 64 the first column
            // is at -0.984 and the last at +0.984.
            const float u = (float(x) + 0.5f) / float(w) * 2.0f - 1.0f;
            const float v = (float(y) + 0.5f) / float(h) * 2.0f - 1.0f;
            // Full strength up to radius 0.8, zero from 1.0 on. In a 64-pixel sprite the middle of
            // an edge lies at radius 0.984, where about 0.017 is left, or 4.4 on a 0..255 scale;
            // CheckImage allows 8.
            const float rim = SmoothStep(1.0f, 0.8f, std::sqrt(u * u + v * v));
            // Clamped before the fade is applied: shapes add up their parts and may exceed 1, and
            // a larger value would weaken the fade at the border.
            const float value = Clamp01(shape(u, v)) * rim;
            image.Set(x, y, tint.r * value, tint.g * value, tint.b * value);
        }
    return image;
}

// Falls from 1 at the centre to 1/e, about 0.37, at a distance of one radius.
float Gauss(float dx, float dy, float radius)
{
    return std::exp(-(dx * dx + dy * dy) / (radius * radius));
}

// A bubble of the given radius: a bright rim, a faint body and a highlight up to the left.
float BubbleShape(float u, float v, float cx, float cy, float radius)
{
    // Distances are measured in bubble radii from here on, so the rim and the highlight keep their
    // proportions at any size.
    const float du = (u - cx) / radius;
    const float dv = (v - cy) / radius;
    const float r = std::sqrt(du * du + dv * dv);
    // The rim peaks at 82% of the radius and is nearly gone at the radius itself: (0.18 / 0.09)^2
    // = 4, and exp(-4) is about 0.018.
    const float rim = std::exp(-std::pow((r - 0.82f) / 0.09f, 2.0f));
    const float body = r < 0.82f ? 0.15f * r * r : 0.0f;
    // v grows downwards with the image rows, so the highlight's centre at -0.35, -0.35 lies up and
    // to the left.
    const float highlight = Gauss(du + 0.35f, dv + 0.35f, 0.16f);
    return rim * 0.9f + body + highlight;
}

// One soft dot in Sprite's centred coordinates; brightness is the peak that SpeckShape scales its
// Gauss by.
struct TSpeck
{
    float x, y, radius, brightness;
};

// Scatters specks over a disc of radius `spread`. The picture depends on the order of the random
// draws as well as on the seed, so adding or moving a draw changes every speck after it.
std::vector<TSpeck> Specks(uint32_t seed, int count, float spread)
{
    ContentKit::Random random(seed);
    std::vector<TSpeck> specks;
    for (int i = 0; i < count; ++i)
    {
        const float angle = random.Range(0.0f, 2.0f * Pi);
        // The square root evens out the density over the disc. A uniform draw of 0.25 lands at
        // half the spread, so a quarter of the specks falls in the inner quarter of the area;
        // without it they would crowd the centre.
        const float distance = spread * std::sqrt(random.Uniform());
        specks.push_back({distance * std::cos(angle), distance * std::sin(angle), random.Range(0.06f, 0.16f),
                          random.Range(0.5f, 1.0f)});
    }
    return specks;
}

// Adds the specks to a faint wide glow that joins them. The sum may pass 1 where specks overlap;
// Sprite clamps it.
float SpeckShape(const std::vector<TSpeck>& specks, float u, float v)
{
    float value = 0.25f * Gauss(u, v, 0.45f);
    for (const TSpeck& speck : specks)
        value += speck.brightness * Gauss(u - speck.x, v - speck.y, speck.radius);
    return value;
}

ContentKit::RgbImage Plankton(int w, int h)
{
    const std::vector<TSpeck> specks = Specks(0x9A11u, 6, 0.45f);
    // The lambda holds a reference to the local specks, which works because Sprite has finished
    // calling it when it returns.
    return Sprite(w, h, {0.85f, 1.0f, 0.9f}, [&](float u, float v) { return SpeckShape(specks, u, v); });
}

ContentKit::RgbImage PlanktonAlpha(int w, int h)
{
    // Drawn in white because this is the mask half of a pair: the hue comes from PlanktonColour.
    const std::vector<TSpeck> specks = Specks(0x9A12u, 9, 0.5f);
    return Sprite(w, h, {1.0f, 1.0f, 1.0f}, [&](float u, float v) { return SpeckShape(specks, u, v); });
}

// The colour half of a pair: whole-image colour, teal to yellow-green.
ContentKit::RgbImage PlanktonColour(int w, int h)
{
    ContentKit::RgbImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // One noise unit spans 12 pixels, about 5 units across a 64-pixel image. There is no
            // fade to black here, since the _ALPHA partner carries the shape.
            const float t = ContentKit::ValueNoise(float(x) / 12.0f, float(y) / 12.0f, 0x9A13u);
            image.Set(x, y, 0.3f + 0.5f * t, 0.9f + 0.1f * t, 0.8f - 0.4f * t);
        }
    return image;
}

ContentKit::RgbImage Bubble(int w, int h)
{
    // With radius 0.9 the bright rim sits at 0.82 * 0.9 = 0.74, just inside the 0.8 where Sprite
    // starts to fade.
    return Sprite(w, h, {0.85f, 0.95f, 1.0f}, [](float u, float v) { return BubbleShape(u, v, 0.0f, 0.0f, 0.9f); });
}

ContentKit::RgbImage BubbleCluster(int w, int h)
{
    // Centre x, centre y and radius of each bubble. Their rims must stay within Sprite's fade
    // radius of 0.8: the first has its centre 0.39 out and its rim 0.34 further, so it reaches
    // 0.73.
    const float bubbles[][3] = {{-0.3f, 0.25f, 0.42f}, {0.35f, 0.3f, 0.3f}, {0.1f, -0.35f, 0.35f}, {-0.35f, -0.3f, 0.18f}};
    return Sprite(w, h, {0.85f, 0.95f, 1.0f}, [&](float u, float v) {
        float value = 0.0f;
        for (const auto& b : bubbles)
            value += BubbleShape(u, v, b[0], b[1], b[2]);
        return value;
    });
}

// Foam thrown up by the bow: broken noise in a round cloud.
ContentKit::RgbImage Splash(int w, int h)
{
    return Sprite(w, h, {0.92f, 0.97f, 1.0f}, [](float u, float v) {
        const float n = 0.5f + 0.5f * ContentKit::FractalNoise(u * 3.0f + 7.0f, v * 3.0f + 3.0f, 0x5A1Au, {5, 2.0f, 0.55f});
        // Falls to zero at radius 1; the max keeps the corners, where u * u + v * v nears 2, from
        // going negative.
        const float cloud = std::max(0.0f, 1.0f - (u * u + v * v));
        // The step breaks the noise into clumps: below 0.35 only the 0.25 base is left, at 0.55
        // the factor is 0.25 + 0.5 = 0.75, and from 0.75 up it is 1.25, which Sprite clamps.
        return cloud * (0.25f + SmoothStep(0.35f, 0.75f, n));
    });
}

// A smoke puff: billowing noise, denser in the middle.
ContentKit::RgbImage Smoke(int w, int h)
{
    return Sprite(w, h, {1.0f, 1.0f, 1.0f}, [](float u, float v) {
        const float n = 0.5f + 0.5f * ContentKit::FractalNoise(u * 2.5f + 11.0f, v * 2.5f, 0x70C4u, {5, 2.0f, 0.5f});
        // The 1.1 brings the puff to zero at a radius of about 0.95, a little before the sprite's
        // rim.
        const float cloud = std::max(0.0f, 1.0f - (u * u + v * v) * 1.1f);
        return cloud * (0.45f + 0.75f * n);
    });
}

ContentKit::RgbImage SmokeColour(int w, int h)
{
    ContentKit::RgbImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const float n = 0.5f + 0.5f * ContentKit::FractalNoise(float(x) / 24.0f, float(y) / 24.0f, 0x70C5u);
            // Runs from a dark brown-grey at n = 0 to a lighter one, 0.45, 0.38, 0.33, at n = 1.
            image.Set(x, y, 0.3f + 0.15f * n, 0.26f + 0.12f * n, 0.23f + 0.1f * n);
        }
    return image;
}

// The spot's halo: a hot core, a wide glow and a few soft rays.
ContentKit::RgbImage Halo(int w, int h)
{
    return Sprite(w, h, {1.0f, 0.95f, 0.85f}, [](float u, float v) {
        const float r2 = u * u + v * v;
        const float r = std::sqrt(r2);
        const float angle = std::atan2(v, u);
        // The high powers narrow the cosine peaks into rays: six from the first term, 60 degrees
        // apart, and four from the second, 90 degrees apart and turned by 0.2 radians so that the
        // two sets do not line up.
        const float rays = 0.5f * std::pow(std::fabs(std::cos(3.0f * angle)), 40.0f) * std::exp(-r / 0.35f) +
                           0.3f * std::pow(std::fabs(std::cos(2.0f * angle + 0.4f)), 60.0f) * std::exp(-r / 0.5f);
        return std::exp(-r2 / 0.02f) + 0.35f * std::exp(-r2 / 0.15f) + rays;
    });
}

// Caustics: the bright veins of two layers of ridged noise that both wrap at the edges.
ContentKit::RgbImage Caustics(int w, int h)
{
    ContentKit::RgbImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // No half-pixel offset: column w would be u = 1, the same point as column 0 of the
            // next tile.
            const float u = float(x) / float(w);
            const float v = float(y) / float(h);
            // The noise period must equal the coordinate scale, 4 with 4 and 8 with 8 below, or
            // the tile shows a seam. The veins run where the noise crosses zero, since 1 - |0| is
            // the peak.
            const float a = 1.0f - std::fabs(ContentKit::TileableGradientNoise(u * 4.0f, v * 4.0f, 4, 0xCA05u));
            const float b = 1.0f - std::fabs(ContentKit::TileableGradientNoise(u * 8.0f, v * 8.0f, 8, 0xCA06u));
            // The powers thin the ridges into veins: a = 0.9 still gives 0.53, while a = 0.5 gives
            // only 0.016.
            const float value = Clamp01(0.06f + 0.95f * std::pow(a, 6.0f) + 0.45f * std::pow(b, 8.0f));
            image.Set(x, y, 0.75f * value, 0.9f * value, value);
        }
    return image;
}

// Coverage of a line of text, centred across the mask, its baseline at `baseline`.
void DrawText(std::vector<float>& mask, int w, int h, FT_Face face, int pixels, int spacing, const std::string& text,
              int baseline)
{
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels)) != 0)
        throw std::runtime_error("FreeType refuses the text size");
    // The first pass only measures, because the pen's start depends on the whole line's width.
    int width = 0;
    for (char c : text)
    {
        // The cast through uint8_t keeps a char above 127 from turning negative and then into a
        // huge character code.
        if (FT_Load_Char(face, FT_ULong(uint8_t(c)), FT_LOAD_DEFAULT) != 0)
            throw std::runtime_error("the font lacks a letter of the logo");
        // Advances are in 1/64 pixel, so the shift gives whole pixels: 1600 >> 6 = 25. The drawing
        // pass must step the same way or the line drifts off centre.
        width += int(face->glyph->advance.x >> 6) + spacing;
    }
    // The spacing after the last letter is not part of the visible line. Text wider than the mask
    // gives a negative start and is clipped on both sides by the bounds test below.
    int pen = (w - (width - spacing)) / 2;
    for (char c : text)
    {
        FT_Load_Char(face, FT_ULong(uint8_t(c)), FT_LOAD_RENDER);
        // The face has one glyph slot, which the next load overwrites, so each bitmap is copied
        // into the mask before moving on.
        const FT_GlyphSlot glyph = face->glyph;
        for (unsigned row = 0; row < glyph->bitmap.rows; ++row)
            for (unsigned col = 0; col < glyph->bitmap.width; ++col)
            {
                const int x = pen + glyph->bitmap_left + int(col);
                // bitmap_top counts upwards from the baseline to the bitmap's first row, while
                // mask rows count downwards, hence the subtraction.
                const int y = baseline - glyph->bitmap_top + int(row);
                if (x >= 0 && x < w && y >= 0 && y < h)
                {
                    const float coverage = float(glyph->bitmap.buffer[row * unsigned(glyph->bitmap.pitch) + col]) / 255.0f;
                    // Taking the larger value keeps coverage within 0..1 where neighbouring
                    // letters overlap; Logo uses it as a blend weight.
                    mask[size_t(y) * size_t(w) + size_t(x)] = std::max(mask[size_t(y) * size_t(w) + size_t(x)], coverage);
                }
            }
        pen += int(glyph->advance.x >> 6) + spacing;
    }
}

// A box blur of the mask, for the glow behind the letters.
std::vector<float> Blur(const std::vector<float>& mask, int w, int h, int radius)
{
    // Blurs along the rows into `across`, then along the columns into `result`. That takes 2 * (2
    // * radius + 1) reads per pixel instead of the square of the box's side: 42 instead of 441 at
    // radius 10.
    std::vector<float> across(mask.size()), result(mask.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float sum = 0.0f;
            // Samples beyond the edge repeat the edge pixel, so the divisor is the same everywhere
            // and the borders do not darken.
            for (int d = -radius; d <= radius; ++d)
                sum += mask[size_t(y) * size_t(w) + size_t(std::clamp(x + d, 0, w - 1))];
            across[size_t(y) * size_t(w) + size_t(x)] = sum / float(2 * radius + 1);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float sum = 0.0f;
            for (int d = -radius; d <= radius; ++d)
                sum += across[size_t(std::clamp(y + d, 0, h - 1)) * size_t(w) + size_t(x)];
            result[size_t(y) * size_t(w) + size_t(x)] = sum / float(2 * radius + 1);
        }
    return result;
}

// The loading screen's logo, on the black the loading screen clears to: the name with a sea-blue
// glow, the kind of program below it, a wave under both.
ContentKit::RgbImage Logo(int w, int h, const std::string& strFontPath)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, strFontPath.c_str(), 0, &face) != 0)
    {
        // When the font fails to open, the library has already been initialised and must be
        // released before throwing.
        if (library)
            FT_Done_FreeType(library);
        throw std::runtime_error("cannot open the logo's font " + strFontPath);
    }
    // Separate masks, because the two lines get different colours and only the title glows.
    std::vector<float> title(size_t(w) * size_t(h), 0.0f), subtitle(title.size(), 0.0f);
    try
    {
        // Sizes follow the image height: at 256 the title is 144 pixels high with its baseline at
        // 160, and the subtitle 32 pixels with its baseline at 224.
        DrawText(title, w, h, face, h * 9 / 16, h / 32, "MARIVELO", h * 5 / 8);
        DrawText(subtitle, w, h, face, h / 8, h / 24, "3D SCREENSAVER", h * 7 / 8);
    }
    catch (...)
    {
        // DrawText throws on a FreeType error. The face is released before the library that owns
        // it, here and on the normal path.
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        throw;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Blurring twice gives a softer, tent-like falloff than one box. At a height of 256 each pass
    // has radius 10, so the glow reaches 20 pixels from the letters.
    const std::vector<float> glow = Blur(Blur(title, w, h, h / 24), w, h, h / 24);
    ContentKit::RgbImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const float t = float(y) / float(h);
            // Vertical distance to a sine curve at 70% of the height; at 256 rows it swings 6.4
            // pixels, and one wave is about 314 pixels long.
            const float wave = std::fabs(float(y) - (float(h) * 0.7f + float(h) * 0.025f * std::sin(float(x) * 0.02f)));
            // A line about two pixels thick that fades in over the outer quarter at each end: at x
            // = 128 of 1024 it is at half strength.
            const float waveLine = std::exp(-wave * wave / 2.0f) * SmoothStep(0.0f, 0.25f, std::min(float(x), float(w - x)) / float(w));
            const float g = 0.9f * glow[i] + 0.6f * waveLine;
            float r = 0.05f * g, gr = 0.45f * g, b = 0.7f * g;
            const float a = title[i];
            // Layers go from back to front: glow and wave, then the title, then the subtitle, each
            // covering what lies below by its coverage. The title's colour deepens from near white
            // to blue as t grows.
            r = r * (1.0f - a) + a * (0.8f - 0.6f * t);
            gr = gr * (1.0f - a) + a * (0.97f - 0.4f * t);
            b = b * (1.0f - a) + a * 1.0f;
            const float s = subtitle[i];
            image.Set(x, y, r * (1.0f - s) + 0.6f * s, gr * (1.0f - s) + 0.78f * s, b * (1.0f - s) + 0.88f * s);
        }
    return image;
}

// The launcher's little picture: blue water with light shafts from the surface, the boat's hull
// up at the waterline and a sandy floor lit by caustics.
ContentKit::RgbImage Preview(int w, int h)
{
    ContentKit::RgbImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const float u = float(x) / float(w);
            const float v = float(y) / float(h);
            float r = 0.03f + 0.05f * (1.0f - v), g = 0.12f + 0.25f * (1.0f - v), b = 0.2f + 0.35f * (1.0f - v);
            // Adding 0.4 * v to the phase slants the shafts, the noise makes their spacing uneven,
            // and the eighth power narrows them.
            const float shafts = std::pow(0.5f + 0.5f * std::sin((u + 0.4f * v) * 18.0f + 3.0f * ContentKit::ValueNoise(u * 4.0f, 0.0f, 0x7E01u)), 8.0f);
            const float depth = 1.0f - v;
            r += 0.12f * shafts * depth;
            g += 0.2f * shafts * depth;
            b += 0.22f * shafts * depth;
            // Depends on u alone, so each column has one floor height and the sand's edge forms a
            // continuous line.
            const float floor = 0.78f + 0.06f * ContentKit::FractalNoise(u * 3.0f, 0.5f, 0x7E02u);
            if (v > floor)
            {
                const float sand = 0.5f + 0.5f * ContentKit::FractalNoise(u * 20.0f, v * 20.0f, 0x7E03u);
                const float light = std::pow(1.0f - std::fabs(ContentKit::GradientNoise(u * 9.0f, v * 14.0f, 0x7E04u)), 8.0f);
                const float shade = 0.55f + 0.45f * sand + 0.5f * light;
                // Replaces the water colour instead of adding to it, so the shafts end at the
                // sand.
                r = 0.42f * shade;
                g = 0.4f * shade;
                b = 0.3f * shade;
            }
            const float hx = (u - 0.5f) / 0.3f;
            const float hy = (v - 0.02f) / 0.12f;
            // An ellipse centred just below the top edge, 0.3 of the width and 0.12 of the height
            // in half-axes, so mostly its lower half shows. It darkens what is already there, blue
            // a little less.
            if (hx * hx + hy * hy < 1.0f && v > 0.0f)
            {
                r *= 0.2f;
                g *= 0.2f;
                b *= 0.25f;
            }
            image.Set(x, y, r, g, b);
        }
    return image;
}

bool IsPowerOfTwo(int n)
{
    // n & (n - 1) clears the lowest set bit: 64 & 63 is 0, but 96 & 95 leaves 64. Zero would pass
    // that test too, hence n > 0.
    return n > 0 && (n & (n - 1)) == 0;
}
}

// Built on the first call and constant afterwards, so the pointers Find returns into it stay
// valid.
const std::vector<TTexture>& Table()
{
    static const std::vector<TTexture> table = {
        {"PLANKTON.JPG", "plankton specks", 64, 64, EKind::Sprite, true},
        {"PLANKTON_ALPHA.JPG", "the cove's plankton specks", 64, 64, EKind::Sprite, true},
        {"PLANKTON_RGB.JPG", "the cove's plankton colour", 64, 64, EKind::Colour, true},
        {"BUBBLE.JPG", "a bubble", 64, 64, EKind::Sprite, true},
        {"BUBBLE2.JPG", "a cluster of bubbles", 64, 64, EKind::Sprite, true},
        {"SPLASH.JPG", "foam", 128, 128, EKind::Sprite, true},
        {"VOLCANO_ALPHA.JPG", "a smoke puff", 128, 128, EKind::Sprite, true},
        {"VOLCANO_RGB.JPG", "the smoke's colour", 128, 128, EKind::Colour, true},
        {"SPOT_FX.JPG", "the spot's halo", 128, 128, EKind::Sprite, true},
        {"PROJ.JPG", "caustics", 256, 256, EKind::Tileable, true},
        {"LOGO.JPG", "the loading screen's logo, drawn 1:1 on 1080 lines", 1024, 256, EKind::Picture, true},
        {"PREVIEW.JPG", "the launcher's preview picture", 152, 112, EKind::Picture, false},
    };
    return table;
}

// Matches the full name, case included, and returns null when there is no such row.
const TTexture* Find(const std::string& strName)
{
    for (const TTexture& texture : Table())
        if (strName == texture.szName)
            return &texture;
    return nullptr;
}

// Stops at the first broken rule. The messages state the rule that should hold, not what was
// found.
std::string CheckTable()
{
    for (const TTexture& texture : Table())
    {
        const std::string name = std::string(texture.szName) + " (" + texture.szWhat + ")";
        if (texture.bPowerOfTwo && (!IsPowerOfTwo(texture.width) || !IsPowerOfTwo(texture.height)))
            return name + ": sides are powers of two";
        const std::string strName = texture.szName;
        const size_t rgb = strName.find("_RGB.");
        if (rgb != std::string::npos)
        {
            // Swaps the four characters of _RGB for _ALPHA and keeps the rest: VOLCANO_RGB.JPG
            // looks for VOLCANO_ALPHA.JPG.
            const TTexture* pAlpha = Find(strName.substr(0, rgb) + "_ALPHA" + strName.substr(rgb + 4));
            if (!pAlpha)
                return name + ": a colour texture has its _ALPHA partner";
            if (pAlpha->width != texture.width || pAlpha->height != texture.height)
                return name + ": a colour texture has its _ALPHA partner's size";
        }
    }
    return std::string();
}

// Every kind has its size checked; only sprites have their pixels looked at.
std::string CheckImage(const TTexture& texture, const ContentKit::RgbImage& image)
{
    const std::string name = std::string(texture.szName) + " (" + texture.szWhat + ")";
    if (image.width != texture.width || image.height != texture.height)
        return name + ": drawn at another size";
    if (texture.kind == EKind::Sprite)
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
            {
                const bool border = x == 0 || y == 0 || x == image.width - 1 || y == image.height - 1;
                const uint8_t* p = image.At(x, y);
                // Up to 8 of 255 passes as black, since Sprite's fade leaves a trace in the
                // outermost pixels.
                if (border && (p[0] > 8 || p[1] > 8 || p[2] > 8))
                    return name + ": a sprite's border is black (its alpha comes from its colour)";
            }
    return std::string();
}

// The font path matters only to the logo. A row without a branch here passes CheckTable and throws
// only when it is drawn, so a new texture needs both.
ContentKit::RgbImage Draw(const TTexture& texture, const std::string& strFontPath)
{
    const std::string name = texture.szName;
    const int w = texture.width, h = texture.height;
    if (name == "PLANKTON.JPG")
        return Plankton(w, h);
    if (name == "PLANKTON_ALPHA.JPG")
        return PlanktonAlpha(w, h);
    if (name == "PLANKTON_RGB.JPG")
        return PlanktonColour(w, h);
    if (name == "BUBBLE.JPG")
        return Bubble(w, h);
    if (name == "BUBBLE2.JPG")
        return BubbleCluster(w, h);
    if (name == "SPLASH.JPG")
        return Splash(w, h);
    if (name == "VOLCANO_ALPHA.JPG")
        return Smoke(w, h);
    if (name == "VOLCANO_RGB.JPG")
        return SmokeColour(w, h);
    if (name == "SPOT_FX.JPG")
        return Halo(w, h);
    if (name == "PROJ.JPG")
        return Caustics(w, h);
    if (name == "LOGO.JPG")
        return Logo(w, h, strFontPath);
    if (name == "PREVIEW.JPG")
        return Preview(w, h);
    throw std::runtime_error(name + ": no recipe");
}
}
