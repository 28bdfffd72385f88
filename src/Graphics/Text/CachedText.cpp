/*
 * Queues strings with a position, colour and scale, turns them into textured quads and draws the
 * lot in one indexed call. AddText and AddTextAligned fill the queue; Draw calls Build, which
 * makes room through Reserve and lets BuildVertices lay out the glyphs, and then sets the states
 * and draws. m_bBuilt keeps the vertices from one Draw to the next until Clear empties the queue,
 * so the text and the clip rectangles have to be in place before the first Build after a Clear.
 */
#include "Engine/CachedText.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Font.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace
{
// Tells on which side of a rectangle a corner lies: 8 left, 4 right, 2 above, 1 below, and 0
// inside or on an edge. With a rectangle from 0 to 100 both ways, the point (-5, 120) gives 8 + 1
// = 9.
int OutCode(const CachedText::Vertex& v, float left, float top, float right, float bottom)
{
    int code = v.x < left ? 8 : (v.x > right ? 4 : 0);
    code += v.y < top ? 2 : (v.y > bottom ? 1 : 0);
    return code;
}
}

// INT32_MIN as the left edge of m_clip means that nothing is clipped; PassesClipTest looks for
// that value.
CachedText::CachedText()
    : m_clip{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, m_outerClip{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}
{
}

CachedText::~CachedText() = default;

int CachedText::AddText(const std::string& strText, const D3DXVECTOR2& position, const D3DXCOLOR& color, float scale)
{
    return AddText(strText.data(), strText.size(), position, color, scale);
}

// Slots past m_itemCount keep their strings from before the last Clear, so that a queue filled
// the same way every frame reuses their room instead of allocating anew.
int CachedText::AddText(const char* pText, size_t length, const D3DXVECTOR2& position, const D3DXCOLOR& color,
                        float scale)
{
    if (m_itemCount == m_items.size())
        m_items.emplace_back();
    TextItem& item = m_items[m_itemCount++];
    item.text.assign(pText, length);
    // Positions are snapped to the same half-pixel fraction: 10.7 becomes 10.5 and -0.2 becomes
    // -0.5.
    item.x = std::floor(position.x) + 0.5f;
    item.y = std::floor(position.y) + 0.5f;
    item.color = color;
    item.scale = scale;
    // Counts bytes, with or without a glyph, so it is an upper bound for the quads Build will
    // write.
    m_queuedCharacters += static_cast<uint32_t>(length);
    return static_cast<int>(GetTextWidth(item.text.c_str(), scale));
}

// An alignment of 0 puts the left or top edge at the position, 0.5 centres the text on it and 1
// puts the right or bottom edge there. A text 80 wide at x 100 with alignment 0.5 starts at 60. A
// null text still queues an empty item.
int CachedText::AddTextAligned(const char* szText, const D3DXVECTOR2& position, const D3DXVECTOR2& alignment,
                               const D3DXCOLOR& color, float scale)
{
    const float width = GetTextWidth(szText, scale);
    const float lineHeight = m_pFont ? static_cast<float>(m_pFont->GetLineHeight()) : 0.0f;
    const D3DXVECTOR2 aligned(position.x - width * alignment.x, position.y - lineHeight * scale * alignment.y);
    return szText ? AddText(szText, std::strlen(szText), aligned, color, scale) : AddText("", 0, aligned, color, scale);
}

// Adds up advances and pair kerning in font units times scale, without the pixel snapping.
// Advances of 8 and 7 with a kerning of -1 between them at scale 2 give (8 - 1) * 2 + 7 * 2 = 28.
// The last character has no follower and so no kerning.
float CachedText::GetTextWidth(const char* szText, float scale) const
{
    if (!m_pFont || !szText)
        return 0.0f;
    float width = 0.0f;
    for (const char* p = szText; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        const BitmapFont::Glyph& glyph = m_pFont->GetGlyph(c);
        if (!glyph.present)
            continue;
        const int32_t kern = p[1] ? m_pFont->GetKerning(c, static_cast<unsigned char>(p[1])) : 0;
        width += (static_cast<float>(kern) + glyph.advance) * scale;
    }
    return width;
}

void CachedText::Clear()
{
    m_itemCount = 0;
    m_queuedCharacters = 0;
    m_bBuilt = false;
}

// Sizes both buffers for four vertices and six indices a character. The old buffers go before the
// new ones are asked for, so the two sets don't take up memory together. The indices don't depend
// on the text and are written here once, while the vertices are written anew by every build.
void CachedText::Reserve(uint32_t characters)
{
    m_characterCapacity = characters;
    m_vertexCapacity = 4 * characters;
    m_indexCapacity = 6 * characters;
    // The capacity is now 0, so NeedsBuffers asks for new buffers as soon as a character is
    // queued.
    if (characters == 0)
        return;
    m_pVertices.reset();
    m_pIndices.reset();
    m_pVertices = CVertexBufferManager::GetInstance()->CreateBuffer(
        m_vertexCapacity * sizeof(Vertex), VertexFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
        "CachedText");
    m_pIndices = CIndexBufferManager::GetInstance()->CreateBuffer(
        m_indexCapacity * sizeof(uint16_t), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "CachedText");
    WriteIndices(reinterpret_cast<uint16_t*>(m_pIndices->GetData(true)), characters);
}

bool CachedText::NeedsBuffers() const
{
    return !m_pVertices || !m_pIndices || m_characterCapacity < m_queuedCharacters;
}

void CachedText::Build()
{
    if (m_bBuilt)
        return;
    // The spare characters let the queue grow a little without making new buffers each time.
    if (NeedsBuffers())
        Reserve(m_queuedCharacters + ReserveCharacters);
    if (m_pVertices)
        BuildVertices(reinterpret_cast<Vertex*>(m_pVertices->GetData(true)), m_characterCapacity);
    m_bBuilt = true;
}

void CachedText::Draw()
{
    // Build is skipped for an empty queue, so m_quadCount may still hold the number of an earlier
    // build here.
    if (m_queuedCharacters == 0)
        return;
    Build();
    // Taken at every draw: the shell may have handed the render device another device since the
    // buffers were made.
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    // Nothing passed the clip test, or there is no device or font to draw with: a draw of no
    // triangles would only be refused by the device.
    if (m_quadCount == 0 || !pDevice || !m_pFont || !m_pVertices)
        return;
    // The bracket is made ahead of the first state change and lives to the end of the method, so
    // its scope covers both the states and the draw.
    CStateBracket bracket(pManager);
    SetStates(pManager);
    BindAndDraw(pDevice);
}

// Colour and alpha are each the texture times the vertex colour, so a white glyph page takes on
// the colour of the item. The alpha test is switched on, but its reference value and function are
// left as they are.
void CachedText::SetStates(CDeviceManager* pManager) const
{
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    pManager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    pManager->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    const DWORD filter = m_bLinearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    pManager->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    pManager->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    pManager->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
    for (DWORD stage = 1; stage <= 2; ++stage)
    {
        pManager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

void CachedText::BindAndDraw(IDirect3DDevice9* pDevice) const
{
    // A pool whose buffer could not be made has logged it; there is nothing to draw from.
    IDirect3DVertexBuffer9* pVertexBuffer = m_pVertices->GetBuffer();
    IDirect3DIndexBuffer9* pIndexBuffer = m_pIndices->GetBuffer();
    if (!pVertexBuffer || !pIndexBuffer)
        return;
    DX_CHECK(pDevice->SetTexture(0, m_pFont->GetTexture()));
    DX_CHECK(pDevice->SetTexture(1, nullptr));
    DX_CHECK(pDevice->SetTexture(2, nullptr));
    // The indices count from this buffer's own first vertex, so its place in the stream goes in as
    // the offset and the base vertex stays 0.
    DX_CHECK(pDevice->SetStreamSource(0, pVertexBuffer, m_pVertices->GetOffset(), sizeof(Vertex)));
    DX_CHECK(pDevice->SetIndices(pIndexBuffer));
    DX_CHECK(pDevice->SetFVF(VertexFVF));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetPixelShader(nullptr));
    // Three quads make 12 vertices and 6 triangles.
    DX_CHECK(pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * m_quadCount, m_pIndices->GetStartIndex(),
                                           2 * m_quadCount));
}

void CachedText::SetClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_clip = {left, top, right, bottom};
}

// Matters for quads that straddle the edge of m_clip. While it keeps its initial values, every
// such quad fails the test and is dropped.
void CachedText::SetOuterClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    m_outerClip = {left, top, right, bottom};
}

// Walks the queue and writes one quad for each present glyph that passes the clip test, packed
// from the start of the buffer. Returns the number kept, which is also left in m_quadCount for the
// draw.
uint32_t CachedText::BuildVertices(Vertex* pVertices, uint32_t maxCharacters)
{
    m_quadCount = 0;
    if (!m_pFont || !pVertices)
        return 0;
    // WriteIndices stops at the same limit, so no quad is kept that has no indices.
    maxCharacters = std::min(maxCharacters, MaxCharacters);
    for (size_t i = 0; i < m_itemCount; ++i)
    {
        const TextItem& item = m_items[i];
        float pen = 0.0f;
        // Zero is a valid character, so -1 stands for no character before this one.
        int previous = -1;
        for (char ch : item.text)
        {
            const unsigned char c = static_cast<unsigned char>(ch);
            const BitmapFont::Glyph& glyph = m_pFont->GetGlyph(c);
            if (!glyph.present)
                continue;
            const float kern =
                previous >= 0 ? static_cast<float>(m_pFont->GetKerning(static_cast<unsigned char>(previous), c)) : 0.0f;
            previous = c;
            if (m_quadCount >= maxCharacters)
                return m_quadCount;
            Vertex* pQuad = pVertices + size_t(m_quadCount) * 4;
            // The quad is written first and tested in place. If it fails, m_quadCount stays and
            // the next glyph overwrites it; the pen moves on either way, so a clipped letter
            // leaves its gap.
            WriteQuad(pQuad, item, glyph, pen, kern);
            pen += kern + glyph.advance;
            if (PassesClipTest(pQuad))
                ++m_quadCount;
        }
    }
    return m_quadCount;
}

void CachedText::WriteQuad(Vertex* pQuad, const TextItem& item, const BitmapFont::Glyph& glyph, float pen,
                           float kern) const
{
    const D3DCOLOR color = Font::PackColor(item.color);
    const float x = item.x + (pen + glyph.xOffset + kern) * item.scale;
    const float y = item.y + glyph.yOffset * item.scale;
    const float x2 = x + glyph.width * item.scale, y2 = y + glyph.height * item.scale;
    const std::array<D3DXVECTOR2, 4>& uv = glyph.texCoords;
    pQuad[0] = {x, y, 0.0f, 1.0f, color, uv[0].x, uv[0].y};
    pQuad[1] = {x2, y, 0.0f, 1.0f, color, uv[1].x, uv[1].y};
    pQuad[2] = {x2, y2, 0.0f, 1.0f, color, uv[2].x, uv[2].y};
    pQuad[3] = {x, y2, 0.0f, 1.0f, color, uv[3].x, uv[3].y};
}

// Keeps or drops a quad whole; nothing is trimmed.
bool CachedText::PassesClipTest(const Vertex* pQuad) const
{
    if (m_clip.left == INT32_MIN)
        return true;
    int codes[4];
    for (int i = 0; i < 4; ++i)
        codes[i] = OutCode(pQuad[i], float(m_clip.left), float(m_clip.top), float(m_clip.right), float(m_clip.bottom));
    // Equal codes mean that all corners lie in the same region: code 0 is wholly inside and is
    // kept, another code is wholly off one side or corner and is dropped. A quad with mixed codes
    // goes on to the outer rectangle and must lie wholly in it.
    if (codes[0] == codes[1] && codes[1] == codes[2] && codes[2] == codes[3])
        return codes[0] == 0;
    for (int i = 0; i < 4; ++i)
        if (OutCode(pQuad[i], float(m_outerClip.left), float(m_outerClip.top), float(m_outerClip.right),
                    float(m_outerClip.bottom)) != 0)
            return false;
    return true;
}

// Writes two triangles a quad, 0 1 2 and 2 3 0 counted from its first vertex; quad 2 gets 8 9 10
// 10 11 8. Font::CreateArrays uses the same pattern.
void CachedText::WriteIndices(uint16_t* pIndices, uint32_t characters)
{
    characters = std::min(characters, MaxCharacters);
    for (uint32_t i = 0; i < characters; ++i)
    {
        // Sixteen bits reach 65536 vertices or 16384 quads, so MaxCharacters must not be above
        // that or base would wrap.
        const uint16_t base = static_cast<uint16_t>(4 * i);
        uint16_t* p = pIndices + size_t(i) * 6;
        p[0] = base;
        p[1] = uint16_t(base + 1);
        p[2] = uint16_t(base + 2);
        p[3] = uint16_t(base + 2);
        p[4] = uint16_t(base + 3);
        p[5] = base;
    }
}
