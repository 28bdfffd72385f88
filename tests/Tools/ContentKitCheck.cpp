// Native checks of the content kit (tools/contentkit), run on the build machine: the random
// stream is the same for a seed and stays in range, tileable noise wraps, and the JPEG writer
// gives baseline 4:4:4 files that decode back to the pixels, the same bytes every time.
#include "JpegWriter.h"
#include "Noise.h"
#include "Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// Runs the random, noise and JPEG checks one after another and turns the result into the exit
// code. A failed check prints one line, adds to this counter and lets the run go on; only
// CheckJpeg can leave early, because its later steps need the encoded bytes. The loops fold their
// conditions into flags that are reported once after the loop, so a broken range gives one line
// and not thousands. Encoded pictures are read back through libjpeg directly, which judges the
// writer by what a decoder sees.
int g_failures = 0;

void Check(bool ok, const std::string& what)
{
    if (!ok) {
        ++g_failures;
        std::printf("FAILED: %s\n", what.c_str());
    }
}

void CheckRandom()
{
    // a and d share the seed and differ only in the second argument, so differsStream shows that
    // this argument alone changes the numbers.
    ContentKit::Random a(1234), b(1234), c(1235), d(1234, 7);
    bool same = true, differs = false, differsStream = false;
    for (int i = 0; i < 100; ++i) {
        const uint32_t va = a.NextU32();
        // Once same is false, b is no longer drawn, and c and d stop in the same way at their
        // first difference. The generators then run out of step, which is harmless because the
        // flag is already settled.
        same = same && va == b.NextU32();
        differs = differs || va != c.NextU32();
        differsStream = differsStream || va != d.NextU32();
    }
    Check(same, "one seed gives one stream");
    Check(differs, "another seed gives another stream");
    Check(differsStream, "another stream number gives another stream");

    // Pinned: the content of every pack and picture follows from these numbers.
    ContentKit::Random pinned(42);
    const uint32_t first = pinned.NextU32();
    // With CONTENTKIT_PRINT set this check passes whatever the number is, so that the value can be
    // printed for pinning.
    Check(first == 0x21B756EEu || std::getenv("CONTENTKIT_PRINT"), "pinned first number of seed 42");
    if (std::getenv("CONTENTKIT_PRINT"))
        std::printf("seed 42 first: 0x%08X\n", first);

    struct RangeCase { uint32_t count; };
    // For count 1 the one legal result is 0. The last count is 2^31 + 1, too large for a signed
    // 32-bit integer, so a signed step inside Below would show.
    const RangeCase cases[] = {{1}, {2}, {3}, {7}, {1000}, {0x80000001u}};
    ContentKit::Random r(99);
    for (const RangeCase& rc : cases) {
        bool inRange = true;
        for (int i = 0; i < 2000; ++i)
            inRange = inRange && r.Below(rc.count) < rc.count;
        Check(inRange, "Below(" + std::to_string(rc.count) + ") stays below");
    }
    bool uniformOk = true, intOk = true, bellOk = true;
    bool sawLo = false, sawHi = false;
    for (int i = 0; i < 20000; ++i) {
        const float u = r.Uniform();
        uniformOk = uniformOk && u >= 0.0f && u < 1.0f;
        const int k = r.IntRange(-2, 2);
        intOk = intOk && k >= -2 && k <= 2;
        // With five possible values and 20000 draws, missing an end by chance is practically
        // impossible, so a flag still false means that IntRange leaves that end out.
        sawLo = sawLo || k == -2;
        sawHi = sawHi || k == 2;
        const float bell = r.Bell();
        bellOk = bellOk && bell > -1.0f && bell < 1.0f;
    }
    Check(uniformOk, "Uniform in [0, 1)");
    Check(intOk && sawLo && sawHi, "IntRange inclusive at both ends");
    Check(bellOk, "Bell in (-1, 1)");
}

void CheckNoise()
{
    bool wraps = true, bounded = true, varies = false;
    const float first = ContentKit::TileableFractalNoise(0.3f, 0.7f, 4, 5);
    for (int i = 0; i < 50; ++i) {
        // The last sample is at about x = 8.48, y = 15.24, so the samples cross several periods of
        // 4.
        const float x = static_cast<float>(i) * 0.173f, y = static_cast<float>(i) * 0.311f;
        const float v = ContentKit::TileableFractalNoise(x, y, 4, 5);
        // The y shift is two periods back and makes the coordinate negative for the early samples,
        // which tests wrapping below zero too. The tolerance covers the float rounding of the
        // shifted coordinates.
        wraps = wraps && std::fabs(v - ContentKit::TileableFractalNoise(x + 4.0f, y, 4, 5)) < 1e-4f
            && std::fabs(v - ContentKit::TileableFractalNoise(x, y - 8.0f, 4, 5)) < 1e-4f;
        varies = varies || std::fabs(v - first) > 0.05f;
        const float g = ContentKit::GradientNoise(x, y, 3u);
        const float g3 = ContentKit::GradientNoise(x, y, x * 0.5f, 3u);
        const float value = ContentKit::ValueNoise(x, y, 3u);
        bounded = bounded && std::fabs(g) <= 1.01f && std::fabs(g3) <= 1.5f && value >= 0.0f && value <= 1.0f;
    }
    Check(wraps, "tileable noise repeats by its period");
    Check(varies, "noise varies");
    Check(bounded, "noise within its range");
    // Exact equality is meant: on a lattice point the offset to the corner is zero, and the other
    // corners have no weight.
    Check(ContentKit::GradientNoise(3.0f, -2.0f, 1u) == 0.0f, "gradient noise is zero on the lattice");
}

struct Decoded
{
    int width = 0, height = 0, components = 0;
    bool progressive = false, sampling444 = false;
    std::vector<uint8_t> rgb;
};

// Expects a complete JPEG: libjpeg's standard error handler ends the process on a fatal error, so
// bad data never comes back as a Decoded.
Decoded Decode(const std::vector<uint8_t>& bytes)
{
    Decoded out;
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    // The error manager is set before the decompressor is created, because creation may already
    // report through it.
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    out.progressive = info.progressive_mode != 0;
    out.components = info.num_components;
    out.sampling444 = true;
    for (int c = 0; c < info.num_components; ++c)
        out.sampling444 = out.sampling444 && info.comp_info[c].h_samp_factor == 1 && info.comp_info[c].v_samp_factor == 1;
    jpeg_start_decompress(&info);
    // The output size is valid only after jpeg_start_decompress. Three bytes a pixel fit libjpeg's
    // default RGB output for a YCbCr file.
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    out.rgb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3u);
    // jpeg_read_scanlines advances output_scanline itself. In a picture 64 wide, row 2 starts at
    // byte 384.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &out.rgb[static_cast<size_t>(info.output_scanline) * static_cast<size_t>(out.width) * 3u];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

bool HasMarker(const std::vector<uint8_t>& bytes, uint8_t marker)
{
    // Scans byte pairs without walking the segments. In the coded picture data an FF is followed
    // by a stuffed zero or a restart marker, so pixels can't imitate a frame marker.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == marker)
            return true;
    return false;
}

void CheckJpeg()
{
    // Dividing by 63 and 31 makes the ramps reach exactly 1 at the last column and row.
    ContentKit::RgbImage image(64, 32);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.Set(x, y, static_cast<float>(x) / 63.0f, static_cast<float>(y) / 31.0f, 0.5f);
    std::string error;
    const std::vector<uint8_t> bytes = ContentKit::EncodeJpeg(image, ContentKit::kDefaultJpegQuality, &error);
    Check(!bytes.empty(), "encode a gradient: " + error);
    if (bytes.empty())
        return;
    Check(bytes == ContentKit::EncodeJpeg(image, ContentKit::kDefaultJpegQuality, nullptr), "same pixels give the same bytes");
    Check(HasMarker(bytes, 0xC0) && !HasMarker(bytes, 0xC2) && !HasMarker(bytes, 0xC1), "baseline frame (SOF0 only)");
    const Decoded decoded = Decode(bytes);
    Check(decoded.width == 64 && decoded.height == 32, "decodes at its size");
    Check(decoded.components == 3 && decoded.sampling444 && !decoded.progressive, "three components, 4:4:4, sequential");
    int worst = 0;
    for (size_t i = 0; i < decoded.rgb.size() && i < image.rgb.size(); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(decoded.rgb[i]) - static_cast<int>(image.rgb[i])));
    Check(worst <= 8, "pixels come back within 8 levels (worst " + std::to_string(worst) + ")");

    struct BadCase { const char* what; ContentKit::RgbImage image; int quality; };
    ContentKit::RgbImage mismatched(8, 8);
    // An 8 by 8 picture needs 192 bytes, so 10 can't match.
    mismatched.rgb.resize(10);
    const BadCase bad[] = {
        {"an empty image", ContentKit::RgbImage(), 80},
        {"pixels that do not match the size", mismatched, 80},
        {"quality 0", ContentKit::RgbImage(8, 8), 0},
        {"quality 101", ContentKit::RgbImage(8, 8), 101},
    };
    for (const BadCase& bc : bad) {
        // A fresh string each round, so an earlier case's message can't pass for this one's.
        std::string message;
        Check(ContentKit::EncodeJpeg(bc.image, bc.quality, &message).empty() && !message.empty(),
              std::string("refuses ") + bc.what);
    }
    std::string writeError;
    // The picture is the one that encoded above, so the failure comes from the path.
    Check(!ContentKit::WriteJpegFile("/nonexistent-folder/x.jpg", image, 80, &writeError) && !writeError.empty(),
          "a file that cannot be opened is reported");
}

} // namespace

int main()
{
    CheckRandom();
    CheckNoise();
    CheckJpeg();
    if (g_failures == 0)
        std::printf("content kit checks passed\n");
    return g_failures == 0 ? 0 : 1;
}
