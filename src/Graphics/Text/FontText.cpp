// Text-description fonts: the ".fnt" text with its TGA page, and strings drawn with them.
#include "Engine/Font.h"

#include "Engine/CachedText.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"
#include "Engine/WinUtils.h"
#include "Graphics/Textures/TgaImage.h"

#include <d3dx9tex.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
// Returned by reference for any byte the table has no slot for, as when no font is loaded, so that
// GetGlyph needs no null result.
const Font::Glyph g_absentGlyph;

// Offsets of the description format that the glyphs are moved by.
const int c_yOffsetShift = 7;
// Goes into the text height and not into the glyph positions: a base of 26 gives a height of 20.
const int c_baseShift = 6;

// The nine numbers of one "char" line, in pixels of the page where they are measures.
struct TCharLine
{
    int id, x, y, width, height, xOffset, yOffset, advance, page;
};
}

// What ParseDescription hands to LoadFromMemory. After a successful parse the texture sides are
// not zero, the ids fit the glyph table and each glyph lies inside page 0; LoadFromMemory divides
// and indexes on the strength of that. The two counters serve the log.
struct Font::TDescription
{
    bool bCommon = false;
    unsigned uLineHeight = 0, uBase = 0, uTextureWidth = 0, uTextureHeight = 0;
    std::vector<TCharLine> chars;
    int iLongLines = 0, iBadIds = 0;
};

Font::~Font()
{
    Release();
}

// Reads strName.fnt and strName.tga whole before anything is changed, so a missing file leaves the
// present font as it was. The name also marks the log lines of the later steps.
bool Font::LoadFromFile(const std::string& strName)
{
    // Relative names are opened from the current folder.
    Storage::CDiskStorage disk;
    std::string strDescription, strImage;
    if (!Storage::ReadWholeFile(&disk, strName + ".fnt", strDescription) ||
        !Storage::ReadWholeFile(&disk, strName + ".tga", strImage))
    {
        g_log.Printf("Font %s: \"%s.fnt\" or \"%s.tga\" cannot be read\n", strName.c_str(), strName.c_str(),
                     strName.c_str());
        return false;
    }
    return LoadFromMemory(strDescription.data(), strDescription.size(), strImage.data(), strImage.size(), strName);
}

// Finds both resources of the program and loads from their bytes. The parser goes by the size, so
// the text needs no closing zero.
bool Font::LoadFromResource(UINT uDescriptionId, UINT uImageId)
{
    const std::string strName = FormatString("resources %u and %u", uDescriptionId, uImageId);
    const char *pDescription = nullptr, *pImage = nullptr;
    size_t descriptionSize = 0, imageSize = 0;
    if (!FindProgramResource(MAKEINTRESOURCEA(uDescriptionId), pDescription, descriptionSize) ||
        !FindProgramResource(MAKEINTRESOURCEA(uImageId), pImage, imageSize))
    {
        g_log.Printf("Font %s: no such resources\n", strName.c_str());
        return false;
    }
    return LoadFromMemory(pDescription, descriptionSize, pImage, imageSize, strName);
}

// Parses the text and makes the page first and replaces the present font last, so a refused load
// leaves the former font usable.
bool Font::LoadFromMemory(const char* pDescription, size_t descriptionSize, const void* pImage, size_t imageSize,
                          const std::string& strName)
{
    TDescription description;
    if (!ParseDescription(pDescription, descriptionSize, strName, description))
        return false;
    IDirect3DTexture9* pTexture = nullptr;
    if (!CreatePage(pImage, imageSize, strName, &pTexture))
        return false;

    // From here on nothing can refuse the new font, so the old one may go. The texture reference
    // from CreatePage passes to m_pTexture.
    Release();
    m_pTexture = pTexture;
    // What the device wrapper counted of the page; Release takes it off again.
    m_dwTextureBytes = GetTextureMemorySize(pTexture);
    m_uLineHeight = description.uLineHeight;
    m_iTextHeight = int(description.uBase) - c_baseShift;
    m_uTextureWidth = description.uTextureWidth;
    m_uTextureHeight = description.uTextureHeight;
    // Every slot starts as absent, so no glyph of the former font shows through.
    m_glyphs.assign(TableSize, Glyph());
    const float texWidth = float(m_uTextureWidth), texHeight = float(m_uTextureHeight);
    // If an id comes twice, the later line wins. Texture coordinates are fractions of the
    // described size: x 64 and width 16 in a texture 256 wide give u 0.25 and relativeWidth
    // 0.0625.
    for (const TCharLine& c : description.chars)
    {
        Glyph& glyph = m_glyphs[size_t(c.id)];
        glyph.present = true;
        glyph.u = float(c.x) / texWidth;
        glyph.v = float(c.y) / texHeight;
        glyph.relativeWidth = float(c.width) / texWidth;
        glyph.relativeHeight = float(c.height) / texHeight;
        glyph.width = float(c.width);
        glyph.height = float(c.height);
        glyph.xOffset = float(c.xOffset);
        // A yoffset of 9 in the description becomes 2.
        glyph.yOffset = float(c.yOffset - c_yOffsetShift);
        glyph.advance = float(c.advance);
    }
    return true;
}

// Reads every line before any glyph is placed, so that "char" lines ahead of the "common" line
// still find the texture size.
bool Font::ParseDescription(const char* pText, size_t size, const std::string& strName, TDescription& out)
{
    // With no text the loop below does not run, and the missing "common" line refuses the font.
    if (!pText)
        size = 0;
    int iOutside = 0, iOtherPage = 0;
    for (size_t start = 0; start < size;)
    {
        // The search is bounded by the size. A last line without a newline ends at size, and start
        // then moves past it and ends the loop.
        const char* pEnd = static_cast<const char*>(std::memchr(pText + start, '\n', size - start));
        const size_t end = pEnd ? size_t(pEnd - pText) : size;
        std::string line(pText + start, end - start);
        start = end + 1;
        // Takes off what a CR LF line end leaves behind.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > MaxLineLength)
        {
            ++out.iLongLines;
            continue;
        }
        TCharLine c;
        unsigned uLineHeight, uBase, uWidth, uHeight;
        int iPages;
        // All nine fields must be read or the line is passed over. A "chars count=" line has the
        // same first four letters but stops the scan at once. %i also reads hexadecimal, and octal
        // after a leading zero, so 010 is 8.
        if (line.compare(0, 4, "char") == 0 &&
            std::sscanf(line.c_str(),
                        "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i", &c.id,
                        &c.x, &c.y, &c.width, &c.height, &c.xOffset, &c.yOffset, &c.advance, &c.page) == 9)
        {
            // The id is used as an index into the glyph table later, so it has to be checked here.
            if (c.id < 0 || c.id >= int(TableSize))
                ++out.iBadIds;
            else
                out.chars.push_back(c);
        }
        else if (line.compare(0, 4, "comm") == 0 &&
                 std::sscanf(line.c_str(), "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &uLineHeight,
                             &uBase, &uWidth, &uHeight, &iPages) == 5)
        {
            // A second "common" line replaces the values of the first.
            out.bCommon = true;
            out.uLineHeight = uLineHeight;
            out.uBase = uBase;
            out.uTextureWidth = uWidth;
            out.uTextureHeight = uHeight;
        }
    }
    // Zero sides would be divided by later. The upper limits also catch a negative number, which
    // %u turns into a very large one.
    if (!out.bCommon || out.uTextureWidth == 0 || out.uTextureHeight == 0 || out.uTextureWidth > MaxTextureSize ||
        out.uTextureHeight > MaxTextureSize || out.uBase > MaxTextureSize || out.uLineHeight > MaxTextureSize)
    {
        g_log.Printf("Font %s: the description has no usable \"common\" line (texture %u x %u), refused\n",
                     strName.c_str(), out.uTextureWidth, out.uTextureHeight);
        return false;
    }
    // A glyph must lie wholly in the one page there is.
    std::vector<TCharLine> kept;
    for (const TCharLine& c : out.chars)
    {
        // The sums are made in 64 bits, as a large x plus a width could overflow an int. Touching
        // the edge is allowed: x 250 with width 6 fits a texture 256 wide, x 251 does not.
        if (c.page != 0)
            ++iOtherPage;
        else if (c.x < 0 || c.y < 0 || c.width < 0 || c.height < 0 || int64_t(c.x) + c.width > out.uTextureWidth ||
                 int64_t(c.y) + c.height > out.uTextureHeight)
            ++iOutside;
        else
            kept.push_back(c);
    }
    out.chars.swap(kept);
    // Glyphs left out do not refuse the font; one log line sums them up.
    if (out.iLongLines || out.iBadIds || iOutside || iOtherPage)
        g_log.Printf("Font %s: left out %d lines over %u characters, %d glyphs with ids outside 0 to 255, %d "
                     "outside the %u x %u texture, %d on other pages\n",
                     strName.c_str(), out.iLongLines, unsigned(MaxLineLength), out.iBadIds, iOutside,
                     out.uTextureWidth, out.uTextureHeight, iOtherPage);
    if (out.chars.empty())
    {
        g_log.Printf("Font %s: the description has no glyph, refused\n", strName.c_str());
        return false;
    }
    return true;
}

// Checks the image before D3DX gets it and makes the texture on the render device. On success the
// caller owns the reference in *ppTexture; on failure the reason is logged and there is nothing to
// release.
bool Font::CreatePage(const void* pImage, size_t imageSize, const std::string& strName,
                      IDirect3DTexture9** ppTexture) const
{
    TTgaInfo info;
    std::string strProblem;
    if (!CheckTgaImage(pImage, imageSize, info, strProblem))
    {
        g_log.Printf("Font %s: the page is no TGA image that can be read (%s), refused\n", strName.c_str(),
                     strProblem.c_str());
        return false;
    }
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    if (!pManager->GetDevice())
    {
        g_log.Printf("Font %s: no device for the page, refused\n", strName.c_str());
        return false;
    }
    // With default sizes D3DX may scale the page up to powers of two. The glyph coordinates are
    // fractions, so they still point at the same parts of the picture.
    const HRESULT hr = pManager->CreateTextureFromFileInMemoryEx(pImage, UINT(imageSize), D3DX_DEFAULT, D3DX_DEFAULT,
                                                                 1, D3DFMT_UNKNOWN, D3DX_DEFAULT, D3DX_DEFAULT,
                                                                 nullptr, ppTexture);
    if (FAILED(hr) || !*ppTexture)
    {
        *ppTexture = nullptr;
        g_log.Printf("Font %s: the device did not take the %u x %u page, refused\n", strName.c_str(), info.uWidth,
                     info.uHeight);
        return false;
    }
    return true;
}

// Gives up the page and the glyph table; the vertex and index arrays, colour and scale stay for
// the next font. The destructor and LoadFromMemory both come through here, and with no font loaded
// it changes nothing of note.
void Font::Release()
{
    // The wrapper may be gone already when a font goes at exit.
    CDeviceManager* pManager = CDeviceManager::PeekInstance();
    // The byte count has to be given back before it is zeroed below.
    if (m_pTexture && pManager)
        pManager->OnLoadedTextureReleased(m_dwTextureBytes);
    DXRelease(m_pTexture);
    m_dwTextureBytes = 0;
    m_glyphs.clear();
    m_uLineHeight = 0;
    m_iTextHeight = 0;
    m_uTextureWidth = 0;
    m_uTextureHeight = 0;
}

// The table is empty until a font is loaded, so the size test covers that case as well. The
// reference holds until the next load or Release.
const Font::Glyph& Font::GetGlyph(unsigned char c) const
{
    return c < m_glyphs.size() ? m_glyphs[c] : g_absentGlyph;
}

// Sums the scaled advances of the present glyphs, without kerning, just as WriteQuads moves its
// pen. A null text is 0 wide.
float Font::GetTextWidth(const char* szText) const
{
    float width = 0.0f;
    for (const char* p = szText ? szText : ""; *p; ++p)
    {
        const Glyph& glyph = GetGlyph(static_cast<unsigned char>(*p));
        if (glyph.present)
            width += glyph.advance * m_scale;
    }
    return width;
}

// Draws the string at once, with (x, y) as the top left start of the pen, and does nothing without
// a device, a page or a text.
void Font::DrawString(float x, float y, const char* szText, bool bBackground, const D3DXCOLOR& background)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    if (!pDevice || !m_pTexture || !szText)
        return;
    // The box is drawn first so that the text lies over it. It reaches 2 pixels further at the
    // sides and 1 at top and bottom after rounding outwards: x 10.4 with a width of 30 gives a box
    // from 8 to 43.
    if (bBackground)
    {
        const float right = x + GetTextWidth(szText), bottom = y + float(m_iTextHeight) * m_scale;
        DrawRect(pDevice, int(std::floor(x)) - 2, int(std::floor(y)) - 1, int(std::ceil(right)) + 2,
                 int(std::ceil(bottom)) + 1, background.r, background.g, background.b, background.a);
    }
    // The arrays are made at the first string drawn and used again by the later ones; each call
    // writes its vertices from the start.
    if (!m_pVertices)
        CreateArrays();
    const unsigned uQuads = WriteQuads(reinterpret_cast<TextVertex*>(m_pVertices->GetData(true)), x, y, szText);
    // A string of absent glyphs only: a draw of no triangles would be refused by the device.
    if (uQuads == 0)
        return;
    IDirect3DVertexBuffer9* pVertexBuffer = m_pVertices->GetBuffer();
    IDirect3DIndexBuffer9* pIndexBuffer = m_pIndices->GetBuffer();
    if (!pVertexBuffer || !pIndexBuffer)
        return;
    CStateBracket bracket(pManager);
    SetTextStates();
    DX_CHECK(pDevice->SetTexture(0, m_pTexture));
    DX_CHECK(pDevice->SetTexture(1, nullptr));
    DX_CHECK(pDevice->SetTexture(2, nullptr));
    DX_CHECK(pDevice->SetStreamSource(0, pVertexBuffer, m_pVertices->GetOffset(), sizeof(TextVertex)));
    DX_CHECK(pDevice->SetIndices(pIndexBuffer));
    DX_CHECK(pDevice->SetFVF(TextFVF));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetPixelShader(nullptr));
    DX_CHECK(pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * uQuads, m_pIndices->GetStartIndex(),
                                           2 * uQuads));
}

// One quad a present glyph, corners top left, top right, bottom right, bottom left (the index
// pattern of CachedText).
unsigned Font::WriteQuads(TextVertex* pVertices, float x, float y, const char* szText) const
{
    const D3DCOLOR color = PackColor(m_color);
    float pen = x;
    unsigned uQuads = 0;
    // The limit counts bytes, present or not, so the quads can't outgrow the array from
    // CreateArrays. The rest of a longer string is not drawn.
    for (unsigned i = 0; szText[i] && i < MaxCharacters; ++i)
    {
        const Glyph& g = GetGlyph(static_cast<unsigned char>(szText[i]));
        if (!g.present)
            continue;
        // The pen is already in screen pixels here, so just the glyph's own offsets are scaled.
        // With pen 100, xOffset 1 and scale 2, left is 102; an advance of 9 then takes the pen to
        // 118.
        const float left = pen + g.xOffset * m_scale, top = y + g.yOffset * m_scale;
        const float right = left + g.width * m_scale, bottom = top + g.height * m_scale;
        const float u2 = g.u + g.relativeWidth, v2 = g.v + g.relativeHeight;
        TextVertex* pQuad = pVertices + size_t(uQuads) * 4;
        pQuad[0] = {left, top, 0.0f, 1.0f, color, g.u, g.v};
        pQuad[1] = {right, top, 0.0f, 1.0f, color, u2, g.v};
        pQuad[2] = {right, bottom, 0.0f, 1.0f, color, u2, v2};
        pQuad[3] = {left, bottom, 0.0f, 1.0f, color, g.u, v2};
        pen += g.advance * m_scale;
        ++uQuads;
    }
    return uQuads;
}

// Makes room for the longest string WriteQuads will lay out. The index pattern is the same for
// every string, so it is filled in here and not at each draw.
void Font::CreateArrays()
{
    m_pVertices = CVertexBufferManager::GetInstance()->CreateBuffer(4 * MaxCharacters * sizeof(TextVertex), TextFVF,
                                                                    D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                                    D3DPOOL_DEFAULT, false, "Font");
    m_pIndices = CIndexBufferManager::GetInstance()->CreateBuffer(6 * MaxCharacters * sizeof(uint16_t), D3DFMT_INDEX16,
                                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Font");
    CachedText::WriteIndices(reinterpret_cast<uint16_t*>(m_pIndices->GetData(true)), MaxCharacters);
}

// The glyph alpha, times the alpha of the font colour, blends the text over the picture. Depth
// test and depth writes are off, so the text covers whatever was drawn before it and leaves the
// depth buffer alone. The texture filters are not set here and stay as they are.
void Font::SetTextStates() const
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    pManager->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // The stages after the first are shut off so that states left by other drawing can't mix into
    // the text.
    for (DWORD stage = 1; stage <= 2; ++stage)
    {
        pManager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
}
