// Solid, alpha-blended rectangles in screen pixels beside the bitmap-font text (the tuning
// panel's backgrounds and bars), the float-to-D3DCOLOR packing that the whole text path shares,
// and the older text-description fonts: a glyph table read from a text description (".fnt",
// "common" and "char" lines) and one TGA page, drawn a string at a time. The engine draws its
// own text with BitmapFont and CachedText; nothing of the product loads a text-description font.
//
// DrawRect keeps one four-vertex array and one six-index array of the pooled buffers for the
// program's life (named "Font::DrawRect"); the pools restore them after device loss and after the
// pool managers were destroyed. Its states are set inside a PushStates/PopStates bracket of the
// render device. Main thread only.
#pragma once

#include "Engine/BufferManager.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class Font
{
public:
    // A pre-transformed, coloured vertex (FVF XYZRHW | DIFFUSE).
    struct RectVertex
    {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    static_assert(sizeof(RectVertex) == 20, "rectangle vertices are 20 bytes");
    static const DWORD RectFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

    // Float channels to A8R8G8B8: 255 at 1 or above, 0 at 0 or below, else value x 255 + 0.5
    // truncated.
    static D3DCOLOR PackColor(const D3DXCOLOR& color);
    // The corners (left, top), (right, top), (left, bottom), (right, bottom) in whole pixels.
    static void FillRect(RectVertex (&vertices)[4], int left, int top, int right, int bottom, const D3DXCOLOR& color);

    // Draws a solid rectangle blended by its alpha, edges in whole screen pixels. A null pDevice
    // means the render device's own device; without either nothing is drawn.
    static void DrawRect(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom, float red, float green,
                         float blue, float alpha);

    // A glyph of a text description: its rectangle in the page as fractions of the texture, its
    // size and offsets in pixels.
    struct Glyph
    {
        bool present = false;
        float u = 0.0f, v = 0.0f;                           // top left
        float relativeWidth = 0.0f, relativeHeight = 0.0f;  // width and height / texture size
        float width = 0.0f, height = 0.0f;
        float xOffset = 0.0f, yOffset = 0.0f, advance = 0.0f;
    };
    // A pre-transformed, coloured, textured vertex of the string quads (FVF XYZRHW | DIFFUSE |
    // TEX1).
    struct TextVertex
    {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u, v;
    };
    static_assert(sizeof(TextVertex) == 28, "text vertices are 28 bytes");
    static const DWORD TextFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    static const size_t TableSize = 256;
    // Characters of one string drawn at most; the rest of a longer string is not drawn.
    static const unsigned MaxCharacters = 200;
    // Longer lines of a description are left out whole.
    static const size_t MaxLineLength = 1023;
    // Largest texture side a description may announce, pixels.
    static const unsigned MaxTextureSize = 16384;

    Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font();

    // The description and the page from RT_RCDATA resources of the program's own module.
    bool LoadFromResource(UINT uDescriptionId, UINT uImageId);
    // The loose files strName + ".fnt" (the description) and strName + ".tga" (the page), relative
    // names from the current folder.
    bool LoadFromFile(const std::string& strName);
    // Both loads end here. A description without a whole "common" line, with a texture size of 0
    // or above MaxTextureSize, or without any glyph, a page that is no complete TGA image, or a
    // page the device cannot take is logged and refused: false, and the font stays as it was.
    // Glyphs whose id is outside 0 to 255, whose rectangle leaves the texture or which lie on
    // another page are left out with a log line. The page's texture is made on the render
    // device's device, in the managed pool, and counted in its loaded-texture bytes.
    bool LoadFromMemory(const char* pDescription, size_t descriptionSize, const void* pImage, size_t imageSize,
                        const std::string& strName);
    // Releases the texture (its bytes come off the loaded-texture counter) and empties the glyph
    // table.
    void Release();

    IDirect3DTexture9* GetTexture() const { return m_pTexture; }
    // Pixels, as the description's "common" line gives them; the base and the text height are
    // its base minus 6.
    unsigned GetLineHeight() const { return m_uLineHeight; }
    int GetBase() const { return m_iTextHeight; }
    int GetTextHeight() const { return m_iTextHeight; }
    unsigned GetTextureWidth() const { return m_uTextureWidth; }
    unsigned GetTextureHeight() const { return m_uTextureHeight; }
    // An absent glyph while no font is loaded.
    const Glyph& GetGlyph(unsigned char c) const;

    // The colour (white at the start) and scale (1) of the strings drawn.
    void SetColor(const D3DXCOLOR& color) { m_color = color; }
    const D3DXCOLOR& GetColor() const { return m_color; }
    void SetScale(float scale) { m_scale = scale; }
    float GetScale() const { return m_scale; }
    // The advances of the string's present glyphs at the font's scale, pixels.
    float GetTextWidth(const char* szText) const;
    // Draws the string (its first MaxCharacters characters) with its top left at (x, y) pixels on
    // the render device's device, inside a state bracket. With bBackground a Font::DrawRect of
    // the background colour goes behind it, 2 pixels wider on each side and 1 higher above and
    // below than the text. Characters the font lacks are skipped; without a texture nothing is
    // drawn.
    void DrawString(float x, float y, const char* szText, bool bBackground = false,
                    const D3DXCOLOR& background = D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.5f));

private:
    struct TDescription;
    static bool ParseDescription(const char* pText, size_t size, const std::string& strName, TDescription& out);
    bool CreatePage(const void* pImage, size_t imageSize, const std::string& strName,
                    IDirect3DTexture9** ppTexture) const;
    unsigned WriteQuads(TextVertex* pVertices, float x, float y, const char* szText) const;
    void CreateArrays();
    void SetTextStates() const;

    IDirect3DTexture9* m_pTexture = nullptr;
    DWORD m_dwTextureBytes = 0;
    std::vector<Glyph> m_glyphs;
    unsigned m_uLineHeight = 0;
    int m_iTextHeight = 0;
    unsigned m_uTextureWidth = 0;
    unsigned m_uTextureHeight = 0;
    D3DXCOLOR m_color = D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f);
    float m_scale = 1.0f;
    // The quads of one string, named "Font"; made on the first draw and kept.
    std::shared_ptr<CManagedVertexBuffer> m_pVertices;
    std::shared_ptr<CManagedIndexBuffer> m_pIndices;
};
