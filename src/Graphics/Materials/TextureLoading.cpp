/*
 * Turns image files held in memory into Direct3D 9 textures and prepares their formats and alpha.
 * A caller picks a format from preference lists checked against the adapter, then has the texture
 * created through the device wrapper, with top DDS levels cut off beforehand if asked. Colour can
 * afterwards be turned into alpha in place. The filter and the mip counts are file-wide settings:
 * creation reads the filter itself, but the mip count has to be fetched and passed in by the
 * caller.
 */
#include "Engine/TextureLoading.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/ResourceManager.h"

#include <d3dx9.h>

#include <cctype>
#include <cstdint>
#include <cstring>

namespace
{
UINT s_mipLevels[4] = {1, 1, 1, 1};
DWORD s_dwTextureFilter = D3DX_FILTER_TRIANGLE;

// Maps ids to the four mip settings. Alpha and environment alpha share one, so setting either
// changes both; ids not listed share the first.
int MipSettingIndex(int iMapId)
{
    switch (iMapId)
    {
    case MapIdDiffuseAlpha: return 1;
    case MapIdLight: return 2;
    case MapIdAlpha:
    case MapIdEnvironmentAlpha: return 3;
    default: return 0;
    }
}

// Each list is in order of preference, as ChooseFormat takes the first supported entry. The 16 and
// 32 in the names refer to the display mode, not to the texels: some lists for 16-bit displays
// hold 32-bit formats too.
const D3DFORMAT s_alpha16[] = {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8};
const D3DFORMAT s_alpha32[] = {D3DFMT_A8R8G8B8, D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4};
const D3DFORMAT s_diffuseAlpha16[] = {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2};
const D3DFORMAT s_diffuseAlpha32[] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2};
const D3DFORMAT s_opaque16[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2};
const D3DFORMAT s_opaque32[] = {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2};
const D3DFORMAT s_light16[] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R3G3B2};
const D3DFORMAT s_light32[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};

// Only R5G6B5 counts as 16-bit. Any other mode, or a failed query, selects the lists for 32-bit
// displays.
bool IsSixteenBitDisplay(IDirect3DDevice9* pDevice)
{
    D3DDISPLAYMODE mode = {};
    return SUCCEEDED(DX_CHECK(pDevice->GetDisplayMode(0, &mode))) && mode.Format == D3DFMT_R5G6B5;
}

// The array references let the compiler deduce both list lengths, so entries can be added without
// touching a count. D3DFMT_UNKNOWN is returned for a null device and when no entry is supported.
template <size_t N16, size_t N32>
D3DFORMAT ChooseFormat(IDirect3DDevice9* pDevice, const D3DFORMAT (&list16)[N16], const D3DFORMAT (&list32)[N32])
{
    if (!pDevice)
        return D3DFMT_UNKNOWN;
    const bool b16 = IsSixteenBitDisplay(pDevice);
    const D3DFORMAT* pList = b16 ? list16 : list32;
    const size_t nCount = b16 ? N16 : N32;
    for (size_t i = 0; i < nCount; ++i)
        if (IsTextureFormatSupported(pDevice, pList[i]))
            return pList[i];
    return D3DFMT_UNKNOWN;
}

// The render device wrapper's creation, which counts the bytes; then the resource tally.
IDirect3DTexture9* CreateOnce(const void* pData, UINT uSize, UINT uWidth, UINT uHeight, UINT uMipLevels,
                              D3DFORMAT format, HRESULT& hr)
{
    IDirect3DTexture9* pTexture = nullptr;
    hr = CDeviceManager::GetInstance()->CreateTextureFromFileInMemoryEx(
        pData, uSize, uWidth, uHeight, uMipLevels, format, s_dwTextureFilter, D3DX_DEFAULT, nullptr, &pTexture);
    // A failed creation must not reach the tally; hr tells the caller why the result is null.
    if (FAILED(hr))
        return nullptr;
    CResourceManager::GetInstance()->AddTexture(pTexture);
    return pTexture;
}

// Copies bytes because a header field in a byte buffer need not be aligned for a DWORD.
DWORD ReadDword(const BYTE* p)
{
    DWORD dw;
    memcpy(&dw, p, sizeof(dw));
    return dw;
}

void WriteDword(BYTE* p, DWORD dw)
{
    memcpy(p, &dw, sizeof(dw));
}

// Four bytes of magic followed by the 124-byte DDS header; the top level's data starts right
// after.
const UINT s_uDdsHeaderBytes = 128;

// Levels of a full chain down to 1 x 1.
DWORD MaxMipLevels(DWORD dwWidth, DWORD dwHeight)
{
    // The longer edge decides: 256 x 64 halves eight times down to 1 and so has 9 levels.
    DWORD dwLevels = 1;
    for (DWORD dwEdge = dwWidth > dwHeight ? dwWidth : dwHeight; dwEdge > 1; dwEdge /= 2)
        ++dwLevels;
    return dwLevels;
}

void AlphaFromColourRow(BYTE* pRow, UINT uWidth, const PixelFormatLayout& layout, bool bThreshold)
{
    const UINT uBytes = layout.uBits / 8;
    for (UINT x = 0; x < uWidth; ++x)
    {
        DWORD texel = 0;
        // Starting from zero keeps the upper half of the DWORD clear for 16-bit texels.
        memcpy(&texel, pRow + x * uBytes, uBytes);
        // Channels are added in their own bit widths, without scaling to a common range. In
        // A4R4G4B4, red 15, green 9 and blue 6 give 30 / 3 = 10.
        const DWORD c = ((texel & layout.dwRedMask) >> layout.dwRedShift) +
                        ((texel & layout.dwGreenMask) >> layout.dwGreenShift) +
                        ((texel & layout.dwBlueMask) >> layout.dwBlueShift);
        DWORD a = c / 3;
        // The limit is counted in channel steps, not as a share of the range: an average of 4
        // becomes 0, and 5 becomes full alpha, which is 15 with four alpha bits and 255 with
        // eight.
        if (bThreshold)
            a = a < 5 ? 0 : layout.dwAlphaMask >> layout.dwAlphaShift;
        // The mask keeps the value inside the alpha bits. For a format with no alpha mask the
        // texel is written back unchanged.
        texel = (texel & ~layout.dwAlphaMask) | ((a << layout.dwAlphaShift) & layout.dwAlphaMask);
        memcpy(pRow + x * uBytes, &texel, uBytes);
    }
}
} // namespace

// Gives the bit count, then mask and shift for alpha, red, green and blue. X8R8G8B8 shares the
// A8R8G8B8 layout, so its unused byte is treated as alpha. A bit count of 0 marks an unknown
// format, which callers must test for.
PixelFormatLayout GetPixelFormatLayout(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return {32, 0xFF000000u, 24, 0xFF0000u, 16, 0xFF00u, 8, 0xFFu, 0};
    case D3DFMT_R5G6B5: return {16, 0, 0, 0xF800u, 11, 0x7E0u, 5, 0x1Fu, 0};
    case D3DFMT_X1R5G5B5: return {16, 0, 0, 0x7C00u, 10, 0x3E0u, 5, 0x1Fu, 0};
    case D3DFMT_A4R4G4B4: return {16, 0xF000u, 12, 0xF00u, 8, 0xF0u, 4, 0xFu, 0};
    case D3DFMT_A8: return {8, 0xFFu, 0, 0, 0, 0, 0, 0, 0};
    case D3DFMT_A8R3G3B2: return {16, 0xFF00u, 8, 0xE0u, 5, 0x1Cu, 2, 0x3u, 0};
    default: return {0, 0, 0, 0, 0, 0, 0, 0, 0};
    }
}

bool IsTextureFormatSupported(IDirect3DDevice9* pDevice, D3DFORMAT format)
{
    // Asked afresh every time: a kept Direct3D object would outlive a re-created device.
    IDirect3D9* pD3D = nullptr;
    if (!pDevice || FAILED(DX_CHECK(pDevice->GetDirect3D(&pD3D))) || !pD3D)
        return false;
    D3DDISPLAYMODE mode = {};
    bool bSupported = SUCCEEDED(DX_CHECK(pD3D->GetAdapterDisplayMode(0, &mode))) &&
                      SUCCEEDED(pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_TEXTURE, format));
    // GetDirect3D adds a reference, which has to be given back on success and failure alike.
    DXRelease(pD3D);
    return bSupported;
}

D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* pDevice)
{
    return ChooseFormat(pDevice, s_alpha16, s_alpha32);
}

D3DFORMAT ChooseDiffuseAlphaFormat(IDirect3DDevice9* pDevice)
{
    return ChooseFormat(pDevice, s_diffuseAlpha16, s_diffuseAlpha32);
}

D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* pDevice)
{
    return ChooseFormat(pDevice, s_opaque16, s_opaque32);
}

D3DFORMAT ChooseLightMapFormat(IDirect3DDevice9* pDevice)
{
    return ChooseFormat(pDevice, s_light16, s_light32);
}

IDirect3DTexture9* CreateTextureFromData(const void* pData, UINT uSize, const TextureLoadParams& params,
                                         UINT uMipLevels, D3DFORMAT format)
{
    // Must live until the function ends: pData points into it during both creation attempts.
    std::string strShortened;
    if (params.iSkipLevels > 0)
        strShortened = SkipDdsMipLevels(pData, uSize, params.iSkipLevels);
    if (!strShortened.empty())
    {
        pData = strShortened.data();
        uSize = UINT(strShortened.size());
    }
    HRESULT hr = S_OK;
    IDirect3DTexture9* pTexture = CreateOnce(pData, uSize, params.uWidth, params.uHeight, uMipLevels, format, hr);
    if (pTexture)
        return pTexture;
    g_log.Printf("Error loading texture %s: %s\n", params.strName.c_str(), GetDXErrorName(hr));
    // Only a request with an edge of 2048 or more gets a second try: 2048 x 512 is retried as 1024
    // x 256, while 1024 x 1024 gives up here.
    if (params.uWidth < 2048 && params.uHeight < 2048)
        return nullptr;
    pTexture = CreateOnce(pData, uSize, params.uWidth / 2, params.uHeight / 2, uMipLevels, format, hr);
    g_log.Printf("Trying to load half sized texture: %s\n", pTexture ? "SUCCEEDED" : "FAILED");
    if (!pTexture)
        g_log.Printf("Error: %s\n", GetDXErrorName(hr));
    return pTexture;
}

// Returns a copy of a DXT-compressed DDS file without its top levels, or an empty string, which
// tells the caller to keep using the original data.
std::string SkipDdsMipLevels(const void* pData, UINT uSize, int iLevels)
{
    const BYTE* pBytes = static_cast<const BYTE*>(pData);
    if (!pBytes || uSize <= s_uDdsHeaderBytes || memcmp(pBytes, "DDS ", 4) != 0 || memcmp(pBytes + 84, "DXT", 3) != 0)
        return std::string();
    // A 4 x 4 block takes 8 bytes in DXT1 and 16 in the other DXT formats.
    const uint64_t uBlockBytes = pBytes[87] == '1' ? 8 : 16;
    DWORD h = ReadDword(pBytes + 12), w = ReadDword(pBytes + 16), m = ReadDword(pBytes + 28);
    if (iLevels <= 0 || m <= 1)
        return std::string();
    // A level count beyond the full chain contradicts the size, so the header is not used for
    // computing offsets.
    if (w == 0 || h == 0 || m > MaxMipLevels(w, h))
    {
        g_log.Printf("DDS file: %u x %u cannot have %u mip levels, its levels are kept\n", unsigned(w), unsigned(h),
                     unsigned(m));
        return std::string();
    }
    // Sizes up to 2^32 multiply past 32 bits; a level smaller than a block still takes a whole one.
    uint64_t uSkipped = 0;
    // At least one level stays, however many are to be skipped. Skipping 2 of a 256 x 256 DXT1
    // file passes over 64 * 64 * 8 + 32 * 32 * 8 = 40960 bytes and leaves 64 x 64 on top.
    for (int i = 0; i < iLevels && m > 1; ++i)
    {
        uSkipped += (uint64_t(w) + 3) / 4 * ((uint64_t(h) + 3) / 4) * uBlockBytes;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        --m;
    }
    // Some data must remain behind the header. The test also keeps the subtraction below from
    // wrapping and the narrowing to size_t from losing bits.
    if (uSkipped + s_uDdsHeaderBytes >= uSize)
    {
        g_log.Printf("DDS file: the %d top levels take %.0f bytes of %u, its levels are kept\n", iLevels,
                     double(uSkipped), uSize);
        return std::string();
    }
    const size_t nSkipped = size_t(uSkipped);
    std::string strResult(reinterpret_cast<const char*>(pBytes), s_uDdsHeaderBytes);
    strResult.append(reinterpret_cast<const char*>(pBytes) + s_uDdsHeaderBytes + nSkipped,
                     uSize - s_uDdsHeaderBytes - nSkipped);
    BYTE* pHeader = reinterpret_cast<BYTE*>(&strResult[0]);
    // The header has to describe the new top level, or the loader would read the shortened data
    // with the old size and count.
    WriteDword(pHeader + 12, h);
    WriteDword(pHeader + 16, w);
    WriteDword(pHeader + 28, m);
    return strResult;
}

void ComputeAlphaFromColour(IDirect3DTexture9* pTexture, bool bThreshold)
{
    if (!pTexture)
        return;
    for (DWORD i = 0; i < pTexture->GetLevelCount(); ++i)
    {
        D3DSURFACE_DESC desc;
        if (FAILED(DX_CHECK(pTexture->GetLevelDesc(i, &desc))))
            continue;
        const PixelFormatLayout layout = GetPixelFormatLayout(desc.Format);
        if (layout.uBits == 0)
        {
            LogDXFailure(__FILE__, __LINE__);
            g_log.Printf("Alpha from colour: format %u has no known layout, the texture keeps its alpha\n",
                         unsigned(desc.Format));
            // All levels of a texture share one format, so the remaining ones need not be tried.
            return;
        }
        // A level that cannot be locked keeps its alpha; the lock has logged why.
        CSurfaceLock lock(pTexture, i, nullptr, 0);
        // The 8-bit layout is alpha only and has no colour to derive from.
        if (!lock.IsLocked() || (layout.uBits != 32 && layout.uBits != 16))
            continue;
        // Rows are stepped by the pitch, which can be larger than the width in bytes.
        for (UINT y = 0; y < desc.Height; ++y)
            AlphaFromColourRow(lock.GetBits() + size_t(y) * UINT(lock.GetPitch()), desc.Width, layout, bThreshold);
    }
}

void SetTextureMipLevels(int iMapId, UINT uLevels)
{
    s_mipLevels[MipSettingIndex(iMapId)] = uLevels;
}

UINT GetTextureMipLevels(int iMapId)
{
    return s_mipLevels[MipSettingIndex(iMapId)];
}

// Returns the previous filter so that a caller can restore it after its own loads.
DWORD SetTextureFilter(DWORD dwFilter)
{
    const DWORD dwOld = s_dwTextureFilter;
    s_dwTextureFilter = dwFilter;
    return dwOld;
}

DWORD GetTextureFilter()
{
    return s_dwTextureFilter;
}

// The dot is part of the result: "wall.tga" gives ".tga", and a name without a dot gives an empty
// string.
std::string GetImageExtension(const std::string& strName)
{
    const size_t nDot = strName.rfind('.');
    return nDot == std::string::npos ? std::string() : strName.substr(nDot);
}

bool IsDdsImageName(const std::string& strName)
{
    if (strName.size() < 4)
        return false;
    std::string strEnd = strName.substr(strName.size() - 4);
    // tolower is undefined for negative values other than EOF, so a char above 127 must go through
    // unsigned char.
    for (char& c : strEnd)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return strEnd == ".dds";
}
