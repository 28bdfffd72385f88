#include "Engine/BitmapFont.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <d3dx9tex.h>
#include <windows.h>

#include <cstring>
#include <string>

struct BitmapFont::Layout
{
    FileHeader header;
    int mode;
    const unsigned char* pGlyphs;
    const unsigned char* pKerning;
    const unsigned char* pImage;
};

namespace
{
const BitmapFont::Glyph g_absentGlyph;

// One UTF-16 code unit as one byte of the ANSI code page (unmapped units become its default
// character).
char ToAnsi(uint16_t unit)
{
    const wchar_t wide = static_cast<wchar_t>(unit);
    char ansi = '?';
    WideCharToMultiByte(CP_ACP, 0, &wide, 1, &ansi, 1, nullptr, nullptr);
    return ansi;
}

bool RectInside(const BitmapFont::FileGlyph& g, int32_t textureWidth, int32_t textureHeight)
{
    return g.x >= 0 && g.y >= 0 && g.width >= 0 && g.height >= 0 &&
           int64_t(g.x) + g.width <= textureWidth && int64_t(g.y) + g.height <= textureHeight;
}
}

BitmapFont::~BitmapFont()
{
    Release();
}

bool BitmapFont::LoadFromMemory(const void* pData, size_t size)
{
    Layout layout;
    if (!CheckLayout(static_cast<const unsigned char*>(pData), size, layout))
        return false;

    // A new load replaces the old font whole: glyphs left over from another font would point
    // into the wrong texture.
    Release();
    m_lineHeight = layout.header.lineHeight;
    m_glyphs.resize(TableSize);
    FillGlyphs(layout);
    FillKerning(layout);
    m_image.assign(layout.pImage, layout.pImage + layout.header.imageSize);
    return CreateTexture();
}

// Everything the header announces must lie inside the data before any of it is used.
bool BitmapFont::CheckLayout(const unsigned char* pData, size_t size, Layout& layout)
{
    if (!pData || size < sizeof(FileHeader))
    {
        g_log.Printf("BitmapFont: %u bytes are too few for a font\n", static_cast<unsigned>(pData ? size : 0));
        return false;
    }
    FileHeader& h = layout.header;
    std::memcpy(&h, pData, sizeof(h));
    if (std::memcmp(h.magic, "fnt0", 4) != 0)
    {
        g_log.Printf("BitmapFont: the data is no font (no \"fnt0\")\n");
        return false;
    }
    if (h.textureWidth <= 0 || h.textureHeight <= 0 || h.glyphCount < 0 || h.kerningCount < 0 || h.imageSize < 0)
    {
        g_log.Printf("BitmapFont: bad header (texture %d x %d, %d glyphs, %d kerning pairs, image %d bytes)\n",
                     h.textureWidth, h.textureHeight, h.glyphCount, h.kerningCount, h.imageSize);
        return false;
    }
    const uint64_t glyphBytes = uint64_t(h.glyphCount) * sizeof(FileGlyph);
    const uint64_t kerningBytes = uint64_t(h.kerningCount) * sizeof(FileKerning);
    const uint64_t needed = sizeof(FileHeader) + glyphBytes + kerningBytes + uint64_t(h.imageSize);
    if (needed > size)
    {
        g_log.Printf("BitmapFont: the header announces %llu bytes, the data holds %u\n",
                     static_cast<unsigned long long>(needed), static_cast<unsigned>(size));
        return false;
    }
    layout.mode = h.mode >= '0' && h.mode <= '9' ? h.mode - '0' : 0;
    layout.pGlyphs = pData + sizeof(FileHeader);
    layout.pKerning = layout.pGlyphs + glyphBytes;
    layout.pImage = layout.pKerning + kerningBytes;
    return true;
}

void BitmapFont::FillGlyphs(const Layout& layout)
{
    const float texWidth = static_cast<float>(layout.header.textureWidth);
    const float texHeight = static_cast<float>(layout.header.textureHeight);
    int outside = 0, repeated = 0;
    for (int32_t i = 0; i < layout.header.glyphCount; ++i)
    {
        FileGlyph g;
        std::memcpy(&g, layout.pGlyphs + size_t(i) * sizeof(FileGlyph), sizeof(g));
        const unsigned char code = static_cast<unsigned char>(
            layout.mode == 1 ? ToAnsi(static_cast<uint16_t>(g.code)) : static_cast<char>(g.code));
        if (!RectInside(g, layout.header.textureWidth, layout.header.textureHeight))
        {
            ++outside;
            continue;
        }
        Glyph& entry = m_glyphs[code];
        // The first record of a code keeps its glyph: sizes of one record with the rectangle of
        // another would draw a distorted character.
        if (entry.present)
        {
            ++repeated;
            continue;
        }
        const float u = g.x / texWidth, v = g.y / texHeight;
        entry.relativeWidth = g.width / texWidth;
        entry.relativeHeight = g.height / texHeight;
        const float u2 = u + entry.relativeWidth, v2 = v + entry.relativeHeight;
        entry.texCoords = {D3DXVECTOR2(u, v), D3DXVECTOR2(u2, v), D3DXVECTOR2(u2, v2), D3DXVECTOR2(u, v2)};
        entry.width = static_cast<float>(g.width);
        entry.height = static_cast<float>(g.height);
        entry.xOffset = static_cast<float>(g.xOffset);
        entry.yOffset = static_cast<float>(g.yOffset);
        entry.advance = static_cast<float>(g.advance);
        entry.present = true;
    }
    if (outside)
        g_log.Printf("BitmapFont: %d glyphs lie outside the %d x %d texture, left out\n", outside,
                     layout.header.textureWidth, layout.header.textureHeight);
    if (repeated)
        g_log.Printf("BitmapFont: %d glyphs repeat the code of an earlier one, left out\n", repeated);
}

void BitmapFont::FillKerning(const Layout& layout)
{
    m_kerningPairs.resize(size_t(layout.header.kerningCount));
    if (!m_kerningPairs.empty())
        std::memcpy(m_kerningPairs.data(), layout.pKerning, m_kerningPairs.size() * sizeof(FileKerning));
    for (const FileKerning& k : m_kerningPairs)
        m_glyphs[static_cast<unsigned char>(ToAnsi(k.first))].kerning[ToAnsi(k.second)] = k.amount;
}

// Through the render device, which checks the call and counts the texture's bytes as loaded.
bool BitmapFont::CreateTexture() const
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    if (!pManager->GetDevice())
    {
        g_log.Printf("BitmapFont: no device for the font's texture\n");
        return false;
    }
    const DWORD dwLoadedBefore = pManager->GetLoadedTextureBytes();
    const HRESULT hr = pManager->CreateTextureFromFileInMemoryEx(
        m_image.data(), static_cast<UINT>(m_image.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_UNKNOWN,
        D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, nullptr, &m_pTexture);
    if (FAILED(hr))
        m_pTexture = nullptr;  // a failed call hands back no object
    m_dwTextureBytes = pManager->GetLoadedTextureBytes() - dwLoadedBefore;
    m_bTextureRefused = m_pTexture == nullptr;
    return m_pTexture != nullptr;
}

IDirect3DTexture9* BitmapFont::GetTexture() const
{
    if (!m_pTexture && !m_bTextureRefused && !m_image.empty() && CDeviceManager::GetInstance()->GetDevice())
        CreateTexture();
    return m_pTexture;
}

// What was counted when the texture was made comes off again; the wrapper may be gone at exit.
void BitmapFont::ReleaseTexture()
{
    if (CDeviceManager* pManager = CDeviceManager::PeekInstance())
        pManager->OnLoadedTextureReleased(m_dwTextureBytes);
    m_dwTextureBytes = 0;
    DXRelease(m_pTexture);
}

void BitmapFont::OnDeviceChanged()
{
    ReleaseTexture();
    m_bTextureRefused = false;
}

bool BitmapFont::LoadFromFile(const char* szPath)
{
    // A disk storage without a root opens relative names from the current folder.
    Storage::CDiskStorage disk;
    return LoadFromStorage(&disk, szPath);
}

bool BitmapFont::LoadFromResource(const char* szName)
{
    Storage::CResourceStorage resources;
    return LoadFromStorage(&resources, szName);
}

// A name the storage cannot open leaves the font as it was, so that callers can go on to their
// next font.
bool BitmapFont::LoadFromStorage(Storage::IStorage* pStorage, const char* szName)
{
    std::string strData;
    if (!szName || !Storage::ReadWholeFile(pStorage, szName, strData))
        return false;
    return LoadFromMemory(strData.data(), strData.size());
}

void BitmapFont::Release()
{
    ReleaseTexture();
    m_bTextureRefused = false;
    m_image.clear();
    m_image.shrink_to_fit();
    m_kerningPairs.clear();
    m_glyphs.clear();
    m_lineHeight = 0;
}

const BitmapFont::Glyph& BitmapFont::GetGlyph(unsigned char c) const
{
    return c < m_glyphs.size() ? m_glyphs[c] : g_absentGlyph;
}

int32_t BitmapFont::GetKerning(unsigned char a, unsigned char b) const
{
    if (a >= m_glyphs.size())
        return 0;
    const std::map<char, int32_t>& pairs = m_glyphs[a].kerning;
    auto it = pairs.find(static_cast<char>(b));
    return it == pairs.end() ? 0 : it->second;
}
