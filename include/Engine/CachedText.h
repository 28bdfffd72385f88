// Cached text: the engine's one text renderer.
//
// Callers (the tuning panel, the debug axes, the shell's loading screen and overlays, the
// product's captions, the debug overlays) queue strings with a position, colour and scale; the
// queue is turned once into pre-transformed, textured quads, one per character, and drawn again
// from those until the queue is cleared. Lines are not broken: a character the font lacks (such
// as a line feed) is skipped, so callers queue one string per line. The font belongs to the
// caller.
//
// The quads live in a vertex array and an index array of the pooled buffers (named
// "CachedText"), which grow with a margin when the queue outgrows them and which the pools
// restore after device loss; all of the queue is drawn with one indexed draw call, its states
// inside a PushStates/PopStates bracket of the render device, on the device the render device
// holds at that draw. Main thread only.
#pragma once

#include "Engine/BitmapFont.h"
#include "Engine/BufferManager.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDeviceManager;

class CachedText
{
public:
    // 28 bytes, FVF XYZRHW | DIFFUSE | TEX1.
    struct Vertex
    {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u, v;
    };
    static_assert(sizeof(Vertex) == 28, "text vertices are 28 bytes");
    static const DWORD VertexFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    // 16-bit indices reach 65536 vertices: characters of a queue beyond this are not drawn.
    static const uint32_t MaxCharacters = 16384;
    // Characters of room allocated beyond the queue, so that a slowly growing text does not make
    // new buffers every frame.
    static const uint32_t ReserveCharacters = 1000;

    CachedText();
    CachedText(const CachedText&) = delete;
    CachedText& operator=(const CachedText&) = delete;
    ~CachedText();

    void SetFont(BitmapFont* pFont) { m_pFont = pFont; }
    BitmapFont* GetFont() const { return m_pFont; }

    // The colour and scale of the forms below that take none. White and 1 at construction.
    void SetColor(const D3DXCOLOR& color) { m_color = color; }
    const D3DXCOLOR& GetColor() const { return m_color; }
    void SetScale(float scale) { m_scale = scale; }
    float GetScale() const { return m_scale; }

    // Queues text with its line's top-left pen position in pixels (snapped to the pixel
    // centre); scale 1 is the font's pixel size. Returns the text's width, whole pixels.
    int AddText(const std::string& strText, const D3DXVECTOR2& position, const D3DXCOLOR& color, float scale);
    // The same for length characters from pText, which need not be terminated; no string is
    // made on the way.
    int AddText(const char* pText, size_t length, const D3DXVECTOR2& position, const D3DXCOLOR& color, float scale);
    int AddText(const std::string& strText, float x, float y, const D3DXCOLOR& color, float scale)
    {
        return AddText(strText, D3DXVECTOR2(x, y), color, scale);
    }
    int AddText(const std::string& strText, const D3DXVECTOR2& position)
    {
        return AddText(strText, position, m_color, m_scale);
    }
    // alignment (0, 0) puts the text's top-left corner at position, (0.5, 0.5) its centre,
    // (1, 1) its bottom-right corner; the line height of the font is the text's height.
    int AddTextAligned(const char* szText, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                       const D3DXCOLOR& color, float scale);
    int AddTextAligned(const char* szText, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment)
    {
        return AddTextAligned(szText, position, alignment, m_color, m_scale);
    }
    // Width in pixels from the font alone, kerning included; the queue plays no part.
    float GetTextWidth(const char* szText, float scale) const;
    float GetTextWidth(const char* szText) const { return GetTextWidth(szText, m_scale); }
    // Drops the queue; the next draw builds the quads anew.
    void Clear();
    // Draws the queue with the font on the render device's device of the moment. The first draw
    // after a Clear builds the quads; later ones draw them again, so text queued after a draw
    // shows only once the queue is cleared and filled anew. An empty queue sets nothing and draws
    // nothing.
    void Draw();
    // The building half of Draw, when the queue is not built yet: buffers for it when they are
    // missing or too small, then the quads.
    void Build();
    // Buffers for this many characters (none for 0), replacing the ones held.
    void Reserve(uint32_t characters);

    // Quads wholly inside the clip rectangle are drawn; quads crossing it only when they lie
    // wholly inside the outer one. Both take effect at the next build. Pixels.
    void SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetOuterClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Linear filtering (the default) samples the font's texture with linear magnification,
    // minification and mip filters, else with point ones; it takes effect at the next draw.
    void SetLinearFiltering(bool bLinear) { m_bLinearFiltering = bLinear; }
    void SetPointFiltering() { m_bLinearFiltering = false; }
    bool IsLinearFiltering() const { return m_bLinearFiltering; }

    // Writes the quads of the queue that pass the clip test into pVertices (room for
    // maxCharacters x 4 vertices, at most MaxCharacters are used) and returns their number.
    uint32_t BuildVertices(Vertex* pVertices, uint32_t maxCharacters);
    // The index pattern of character slots (at most MaxCharacters): 4i, 4i + 1, 4i + 2,
    // 4i + 2, 4i + 3, 4i.
    static void WriteIndices(uint16_t* pIndices, uint32_t characters);

    // Sum of the lengths of the queued texts.
    uint32_t GetQueuedCharacters() const { return m_queuedCharacters; }
    bool IsBuilt() const { return m_bBuilt; }
    uint32_t GetQuadCount() const { return m_quadCount; }
    uint32_t GetCharacterCapacity() const { return m_characterCapacity; }
    // The arrays of the quads and their indices, for diagnostics; null before the first build.
    const std::shared_ptr<CManagedVertexBuffer>& GetVertexArray() const { return m_pVertices; }
    const std::shared_ptr<CManagedIndexBuffer>& GetIndexArray() const { return m_pIndices; }

private:
    struct TextItem
    {
        std::string text;
        float x, y;  // snapped pen position of the line's top left
        D3DXCOLOR color;
        float scale;
    };
    struct ClipRect
    {
        int32_t left, top, right, bottom;
    };

    // Appends the quad of one character at quad slot m_quadCount (which only a quad that passes
    // the clip test keeps).
    void WriteQuad(Vertex* pQuad, const TextItem& item, const BitmapFont::Glyph& glyph, float pen, float kern) const;
    bool PassesClipTest(const Vertex* pQuad) const;
    bool NeedsBuffers() const;
    void SetStates(CDeviceManager* pManager) const;
    void BindAndDraw(IDirect3DDevice9* pDevice) const;

    // Only the first m_itemCount are queued; the rest keep their room for the next fill.
    std::vector<TextItem> m_items;
    size_t m_itemCount = 0;
    std::shared_ptr<CManagedVertexBuffer> m_pVertices;
    std::shared_ptr<CManagedIndexBuffer> m_pIndices;
    uint32_t m_vertexCapacity = 0;
    uint32_t m_indexCapacity = 0;
    uint32_t m_characterCapacity = 0;
    BitmapFont* m_pFont = nullptr;
    uint32_t m_queuedCharacters = 0;
    bool m_bBuilt = false;
    uint32_t m_quadCount = 0;
    ClipRect m_clip;       // left INT32_MIN: no clipping
    ClipRect m_outerClip;  // INT32_MIN everywhere until set
    bool m_bLinearFiltering = true;
    D3DXCOLOR m_color = D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f);
    float m_scale = 1.0f;
};
