// JPEG encoding for the content tools on the build machine's libjpeg-turbo: baseline, three
// components, no chroma subsampling (4:4:4, so alpha taken from colour keeps its detail), the
// integer DCT (its SIMD paths give the same bytes; the float DCT does not) and fixed Huffman
// tables, so the same pixels always give the same file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ContentKit {

// Rows top to bottom, three bytes (R, G, B) a pixel.
struct RgbImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3u, 0) {}
    uint8_t* At(int x, int y) { return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u]; }
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u]; }
    // Components in [0, 1], clamped and rounded.
    void Set(int x, int y, float r, float g, float b);
};

constexpr int kDefaultJpegQuality = 88;

// The file's bytes; an empty vector and `error` set when the image is empty or inconsistent
// or the library fails.
std::vector<uint8_t> EncodeJpeg(const RgbImage& image, int quality, std::string* error);

// Writes the encoded image to `path`; false with `error` set on any failure.
bool WriteJpegFile(const std::string& path, const RgbImage& image, int quality, std::string* error);

// Writes bytes to a file as they are; false with `error` set on failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

} // namespace ContentKit
