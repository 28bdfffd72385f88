// Bitmap fonts: one texture with every glyph image plus a table of glyph rectangles, offsets,
// advances and kerning pairs, read from the engine's FNT files (loose files and the program's
// resources both through the storage layer).
//
// The shell and the debug overlay load their fonts once at start-up and keep them for the
// program's life; CachedText draws all text with them. The texture is made on the render
// device's device (CDeviceManager) and counted in its loaded-texture bytes until the font lets
// go of it; it is in the managed pool, so a font needs nothing on device loss. A font keeps the
// image it was loaded from: when the render device is given another device, the texture of the
// old one goes and the font makes its texture again on the new one at its next use. Main thread
// only.
#pragma once

#include "Engine/DeviceObject.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Storage
{
class IStorage;
}

class BitmapFont : public CDeviceObject
{
public:
    // The FNT file, little-endian: header, glyphCount glyph records, kerningCount kerning pairs,
    // then imageSize bytes of an image file that D3DX reads from memory.
    struct FileHeader
    {
        char magic[4];  // "fnt0"
        char mode;      // one digit: 1 = glyph codes are UTF-16 code units, else 8-bit codes
        char filler[3];
        int32_t lineHeight;
        int32_t textureWidth;
        int32_t textureHeight;
        int32_t imageSize;
        int32_t glyphCount;
        int32_t kerningCount;
    };
    struct FileGlyph
    {
        uint32_t code;  // low 8 bits, or low 16 bits with mode 1
        int32_t xOffset;  // from the pen position, pixels
        int32_t yOffset;  // from the line top, pixels
        int32_t x, y, width, height;  // the glyph's rectangle in the texture, pixels
        int32_t advance;
    };
    struct FileKerning
    {
        uint16_t first, second;  // UTF-16 code units, in every mode
        int32_t amount;          // pixels added between the two
    };
    static_assert(sizeof(FileHeader) == 32 && sizeof(FileGlyph) == 32 && sizeof(FileKerning) == 8,
                  "the FNT records are packed");

    struct Glyph
    {
        std::map<char, int32_t> kerning;  // following character -> pixels
        bool present = false;
        // Top-left, top-right, bottom-right, bottom-left, in texture coordinates.
        std::array<D3DXVECTOR2, 4> texCoords{};
        float width = 0.0f, height = 0.0f;                  // pixels
        float relativeWidth = 0.0f, relativeHeight = 0.0f;  // fractions of the texture
        float xOffset = 0.0f, yOffset = 0.0f, advance = 0.0f;
    };

    static const size_t TableSize = 256;

    BitmapFont() = default;
    BitmapFont(const BitmapFont&) = delete;
    BitmapFont& operator=(const BitmapFont&) = delete;
    ~BitmapFont() override;

    // Fills the tables and creates the font's texture on the render device's device. True when
    // the texture was created; an image D3DX cannot read, or no device yet, leaves the tables
    // filled all the same (without a device, the texture is made at the first GetTexture once
    // there is one). Data that is no FNT file, or whose header announces more than the data
    // holds, is refused with the font left as it was.
    bool LoadFromMemory(const void* pData, size_t size);
    // A loose FNT file read whole from disk (relative names from the current folder). False when
    // it cannot be read, leaving the font as it was; else what LoadFromMemory gives.
    bool LoadFromFile(const char* szPath);
    // An RT_RCDATA resource of the program's own module; names match regardless of case. False
    // when there is no such resource, leaving the font as it was.
    bool LoadFromResource(const char* szName);
    // Releases the texture (its bytes come off the render device's counters) and empties the
    // glyph table, the kerning list and the kept image; the line height is 0 again, as before the
    // first load.
    void Release();

    // The texture on the render device's device of the moment, made there when the font has
    // none yet; null without a device or when the device refused the image (tried again on the
    // next device).
    IDirect3DTexture9* GetTexture() const;
    // Managed pool: nothing to do on device loss.
    void OnLostDevice() override {}
    // The texture belongs to the device that goes.
    void OnDeviceChanged() override;
    // Pixels; 0 while no font is loaded.
    int32_t GetLineHeight() const { return m_lineHeight; }
    // TableSize entries after a load that passed the header checks, none before.
    size_t GetTableSize() const { return m_glyphs.size(); }
    // The entry of a character of the ANSI code page; an absent glyph when the table is empty.
    const Glyph& GetGlyph(unsigned char c) const;
    // Pixels between character a and the following character b; 0 when the font has no pair.
    int32_t GetKerning(unsigned char a, unsigned char b) const;
    // The kerning pairs of the last load, as the file holds them.
    const std::vector<FileKerning>& GetKerningPairs() const { return m_kerningPairs; }

private:
    struct Layout;
    static bool CheckLayout(const unsigned char* pData, size_t size, Layout& layout);
    void FillGlyphs(const Layout& layout);
    void FillKerning(const Layout& layout);
    bool CreateTexture() const;
    void ReleaseTexture();
    bool LoadFromStorage(Storage::IStorage* pStorage, const char* szName);

    // The texture is made on demand from the kept image, also by a reader of the font.
    mutable IDirect3DTexture9* m_pTexture = nullptr;
    // What the texture added to the render device's counters.
    mutable DWORD m_dwTextureBytes = 0;
    // The image file the texture is made from, kept for the next device.
    std::vector<unsigned char> m_image;
    // The device of the moment refused the image: no new try before the next device.
    mutable bool m_bTextureRefused = false;
    std::vector<Glyph> m_glyphs;
    std::vector<FileKerning> m_kerningPairs;
    int32_t m_lineHeight = 0;
};
