/*
 * Loads textures from the main storage, copies pixels between textures of different formats and
 * derives alpha from colour. A copy goes level by level and pixel by pixel: ReadPixelColor turns a
 * stored pixel into a D3DXCOLOR, and WritePixelColor packs that into the destination's format.
 * Both try the byte-per-channel formats first and then the shift-and-width table of Layout16, and
 * the alpha code works from the same two tables. The loaders share one template that reads the
 * file and leaves the creation call to a lambda.
 */
#include "Engine/TextureUtils.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// One colour field of a 16-bit pixel: its lowest bit and its width.
struct TField
{
    unsigned uShift;
    unsigned uBits;

    float Max() const { return float((1u << uBits) - 1u); }
    // The result runs from 0 to 1. A field of width 0 would divide 0 by 0, so callers must leave
    // such fields out.
    float Read(uint16_t uPixel) const { return float((uPixel >> uShift) & ((1u << uBits) - 1u)) / Max(); }
    void Write(uint16_t& uPixel, float fValue) const
    {
        // The mask keeps the write inside its own field and the neighbouring bits as they were.
        // With shift 10 and width 5 it is 0x7C00; the value 0.5 gives 15.5, is cut to 15 and lands
        // as 0x3C00.
        uint16_t uMask = uint16_t(((1u << uBits) - 1u) << uShift);
        unsigned uValue = unsigned(int(fValue * Max()));
        uPixel = uint16_t((uPixel & ~uMask) | ((uValue << uShift) & uMask));
    }
};

// Fields of the 16-bit formats as red, green, blue, alpha; a width of 0 is a channel the format
// lacks.
struct TLayout16
{
    TField fields[4];
};

// The layout is filled in only when the result is true, so callers must return on false before
// they touch it. For R5G6B5 the pixel 0xF800 has 31 in the red field at shift 11, which reads as
// 31 / 31 = 1.
bool Layout16(D3DFORMAT format, TLayout16& layout)
{
    switch (format)
    {
    case D3DFMT_R5G6B5: layout = {{{11, 5}, {5, 6}, {0, 5}, {0, 0}}}; return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: layout = {{{10, 5}, {5, 5}, {0, 5}, {15, 1}}}; return true;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: layout = {{{8, 4}, {4, 4}, {0, 4}, {12, 4}}}; return true;
    case D3DFMT_A8R3G3B2: layout = {{{5, 3}, {2, 3}, {0, 2}, {8, 8}}}; return true;
    case D3DFMT_V8U8: layout = {{{0, 8}, {8, 8}, {0, 0}, {0, 0}}}; return true;
    case D3DFMT_L6V5U5: layout = {{{0, 5}, {5, 5}, {10, 6}, {0, 0}}}; return true;
    default: return false;
    }
}

// The 32-bit formats, and R8G8B8 with its three-byte pixel: blue, green, red (, alpha) in memory.
unsigned BytesPerPixel32(D3DFORMAT format)
{
    // A result of 0 is not an error: it sends the callers on to Layout16.
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_R8G8B8: return 3;
    default: return 0;
    }
}

// These formats store compressed blocks of 4 x 4 pixels, so the per-pixel access by row and column
// used here cannot work on them.
bool IsDxt(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

float Channel(const D3DXCOLOR& colour, int i)
{
    return i == 0 ? colour.r : i == 1 ? colour.g : i == 2 ? colour.b : colour.a;
}

// Runs fn(row pointer) for each of the rows of a locked surface.
template <class TFn>
void ForEachRow(const CSurfaceLock& lock, unsigned uRows, TFn fn)
{
    // Rows are stepped by the pitch, which can be larger than the width times the pixel size.
    for (unsigned y = 0; y < uRows; ++y)
        fn(lock.GetBits() + size_t(y) * lock.GetPitch());
}

void ConvertRows(const CSurfaceLock& dst, D3DFORMAT dstFormat, const CSurfaceLock& src, D3DFORMAT srcFormat,
                 UINT uColumns, UINT uRows)
{
    for (UINT y = 0; y < uRows; ++y)
    {
        const BYTE* pSrcRow = src.GetBits() + size_t(y) * src.GetPitch();
        BYTE* pDstRow = dst.GetBits() + size_t(y) * dst.GetPitch();
        for (UINT x = 0; x < uColumns; ++x)
        {
            // Set afresh for each pixel, because ReadPixelColor leaves the colour untouched when
            // it does not know the format.
            D3DXCOLOR colour(0, 0, 0, 0);
            ReadPixelColor(pSrcRow, srcFormat, x, colour);
            WritePixelColor(pDstRow, dstFormat, x, colour);
        }
    }
}

// The common top-left part of one level; true when the two levels were the same size and both
// locks held. The locks are undone on every way out.
bool CopySurface(IDirect3DSurface9* pDst, IDirect3DSurface9* pSrc)
{
    D3DSURFACE_DESC dst, src;
    if (FAILED(DX_CHECK(pDst->GetDesc(&dst))) || FAILED(DX_CHECK(pSrc->GetDesc(&src))))
        return false;
    CSurfaceLock dstLock(pDst, nullptr, 0);
    if (!dstLock.IsLocked())
    {
        g_log.Printf("FAILED to lock destination texture!\n");
        return false;
    }
    CSurfaceLock srcLock(pSrc, nullptr, 0);
    if (!srcLock.IsLocked())
    {
        g_log.Printf("FAILED to lock source texture!\n");
        return false;
    }
    // Nothing is scaled. A 256 x 256 source and a 128 x 64 destination share 128 x 64 pixels;
    // those are copied, and the result is still false because the sizes differ.
    ConvertRows(dstLock, dst.Format, srcLock, src.Format, std::min(dst.Width, src.Width),
                std::min(dst.Height, src.Height));
    return dst.Width == src.Width && dst.Height == src.Height;
}

bool CopyLevel(IDirect3DTexture9* pDestination, IDirect3DTexture9* pSource, UINT uLevel)
{
    // Both start as null because the releases below run on every path, even when the first
    // GetSurfaceLevel fails and the second is never called. Each successful call adds a reference
    // that has to be given back.
    IDirect3DSurface9* pDst = nullptr;
    IDirect3DSurface9* pSrc = nullptr;
    bool bWhole = false;
    if (SUCCEEDED(DX_CHECK(pDestination->GetSurfaceLevel(uLevel, &pDst))) &&
        SUCCEEDED(DX_CHECK(pSource->GetSurfaceLevel(uLevel, &pSrc))))
        bWhole = CopySurface(pDst, pSrc);
    DXRelease(pSrc);
    DXRelease(pDst);
    return bWhole;
}

void AlphaFromColorRow(BYTE* pRow, D3DFORMAT format, UINT uWidth)
{
    if (unsigned uBytes = BytesPerPixel32(format))
    {
        if (uBytes != 4)
            return;   // no room for alpha in a three-byte pixel
        for (UINT x = 0; x < uWidth; ++x)
        {
            BYTE* p = pRow + x * 4;
            // The plain mean of the three channels, without weights for brightness. Red 255, green
            // 128 and blue 0 give about 0.5007, and the cast cuts 127.67 down to an alpha of 127.
            float fMean = (p[2] / 255.0f + p[1] / 255.0f + p[0] / 255.0f) * 0.33333334f;
            p[3] = BYTE(int(fMean * 255.0f));
        }
        return;
    }
    TLayout16 layout;
    // The three formats named here have no alpha field to write. V8U8 also lacks the third colour
    // field, so reading it for the mean would divide 0 by 0.
    if (!Layout16(format, layout) || format == D3DFMT_R5G6B5 || format == D3DFMT_V8U8 || format == D3DFMT_L6V5U5)
        return;
    uint16_t* pPixels = reinterpret_cast<uint16_t*>(pRow);
    for (UINT x = 0; x < uWidth; ++x)
    {
        uint16_t uPixel;
        memcpy(&uPixel, pPixels + x, 2);
        const TField* f = layout.fields;
        float fMean = (f[0].Read(uPixel) + f[1].Read(uPixel) + f[2].Read(uPixel)) * 0.33333334f;
        // Only the alpha bits change. In A4R4G4B4 the pixel 0x0F80 has red 15, green 8 and blue 0;
        // the mean is about 0.511, times 15 is 7.67, cut to 7, and the pixel becomes 0x7F80.
        f[3].Write(uPixel, fMean);
        memcpy(pPixels + x, &uPixel, 2);
    }
}
}

void ReadPixelColor(const void* pRow, D3DFORMAT format, unsigned x, D3DXCOLOR& colour)
{
    if (unsigned uBytes = BytesPerPixel32(format))
    {
        const BYTE* p = static_cast<const BYTE*>(pRow) + size_t(x) * uBytes;
        // Blue comes first in memory, hence the reversed indices. A three-byte pixel has no alpha
        // and counts as opaque.
        colour = D3DXCOLOR(p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, uBytes == 4 ? p[3] / 255.0f : 1.0f);
        return;
    }
    TLayout16 layout;
    if (!Layout16(format, layout))
        return;
    uint16_t uPixel;
    memcpy(&uPixel, static_cast<const BYTE*>(pRow) + size_t(x) * 2, 2);
    float values[4];
    // A channel the format lacks becomes 0, and that includes alpha: an R5G6B5 pixel comes back
    // with alpha 0, where R8G8B8 gives 1.
    for (int i = 0; i < 4; ++i)
        values[i] = layout.fields[i].uBits ? layout.fields[i].Read(uPixel) : 0.0f;
    colour = D3DXCOLOR(values[0], values[1], values[2], values[3]);
}

void WritePixelColor(void* pRow, D3DFORMAT format, unsigned x, const D3DXCOLOR& colour)
{
    if (unsigned uBytes = BytesPerPixel32(format))
    {
        BYTE* p = static_cast<BYTE*>(pRow) + size_t(x) * uBytes;
        // Channels must lie between 0 and 1, as nothing clamps them: 1.5 would become 382 and be
        // stored as 126. Fractions are cut off, so 0.5 is stored as 127. The alpha byte is left as
        // it is.
        p[2] = BYTE(int(colour.r * 255.0f));
        p[1] = BYTE(int(colour.g * 255.0f));
        p[0] = BYTE(int(colour.b * 255.0f));
        return;
    }
    TLayout16 layout;
    if (!Layout16(format, layout))
        return;
    BYTE* p = static_cast<BYTE*>(pRow) + size_t(x) * 2;
    uint16_t uPixel;
    // The old pixel is fetched first because the loop replaces just the colour fields; the
    // destination's alpha bits have to survive.
    memcpy(&uPixel, p, 2);
    for (int i = 0; i < 3; ++i)
        if (layout.fields[i].uBits)
            layout.fields[i].Write(uPixel, Channel(colour, i));
    memcpy(p, &uPixel, 2);
}

bool CopyTexture(IDirect3DTexture9* pDestination, IDirect3DTexture9* pSource)
{
    if (!pDestination || !pSource)
    {
        g_log.Printf("CopyTexture: no %s texture\n", pSource ? "destination" : "source");
        return false;
    }
    D3DSURFACE_DESC desc;
    if (FAILED(DX_CHECK(pSource->GetLevelDesc(0, &desc))))
        return false;
    if (IsDxt(desc.Format))
    {
        g_log.Printf("FAILED to read info from DXT texture!\n");
        return false;
    }
    DWORD dwDst = pDestination->GetLevelCount();
    DWORD dwSrc = pSource->GetLevelCount();
    // Differing level counts make the result false from the start, yet the levels both have are
    // still copied. In the loop CopyLevel stands to the left of && so that an earlier failure
    // cannot skip the call.
    bool bResult = dwDst == dwSrc;
    // A level that fails does not stop the others.
    for (DWORD i = 0; i < std::min(dwDst, dwSrc); ++i)
        bResult = CopyLevel(pDestination, pSource, i) && bResult;
    return bResult;
}

namespace
{
void SetLevelAlphaFromColor(IDirect3DTexture9* pTexture, DWORD dwLevel, D3DFORMAT format)
{
    IDirect3DSurface9* pSurface = nullptr;
    if (FAILED(DX_CHECK(pTexture->GetSurfaceLevel(dwLevel, &pSurface))))
        return;
    D3DSURFACE_DESC level;
    // The lock lives inside this block so that it is undone before the surface is released below.
    if (SUCCEEDED(DX_CHECK(pSurface->GetDesc(&level))))
    {
        // A level that cannot be locked keeps its alpha; the lock has logged why.
        CSurfaceLock lock(pSurface, nullptr, 0);
        if (lock.IsLocked())
            ForEachRow(lock, level.Height, [&](BYTE* pRow) { AlphaFromColorRow(pRow, format, level.Width); });
    }
    DXRelease(pSurface);
}
}

void SetTextureAlphaFromColor(IDirect3DTexture9* pTexture)
{
    if (!pTexture)
    {
        g_log.Printf("SetTextureAlphaFromColor: no texture\n");
        return;
    }
    D3DSURFACE_DESC desc;
    if (FAILED(DX_CHECK(pTexture->GetLevelDesc(0, &desc))))
        return;
    // All mip levels of a texture share one format, so the description of level 0 serves for each
    // of them; the sizes differ and are asked for per level.
    for (DWORD i = 0; i < pTexture->GetLevelCount(); ++i)
        SetLevelAlphaFromColor(pTexture, i, desc.Format);
}

namespace
{
// Reads a whole file of the main storage and hands its bytes to create, one of the render
// device's creation operations, which checks the call and counts what it made as loaded texture
// bytes.
template <class TTexture, class TCreate>
TTexture* LoadFromStorage(const std::string& strName, TCreate create)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    if (!pManager->GetDevice())
    {
        g_log.Printf("LoadTextureFromStorage: no device for \"%s\"\n", strName.c_str());
        return nullptr;
    }
    // The string serves as a byte buffer: its length comes from size(), so zero bytes in the image
    // do no harm. An empty file is treated like one that could not be read, and neither is logged
    // here.
    std::string strData;
    if (!Storage::ReadWholeFile(Storage::CMainStorage::GetInstance(), strName, strData) || strData.empty())
        return nullptr;
    TTexture* pTexture = nullptr;
    if (FAILED(create(pManager, strData.data(), UINT(strData.size()), &pTexture)))
        return nullptr;  // a failed call hands back no object
    return pTexture;
}
}

IDirect3DTexture9* LoadTextureFromStorage(const std::string& strName)
{
    return LoadFromStorage<IDirect3DTexture9>(
        strName, [](CDeviceManager* pManager, const void* pData, UINT uSize, IDirect3DTexture9** ppTexture) {
            return pManager->CreateTextureFromFileInMemory(pData, uSize, ppTexture);
        });
}

IDirect3DTexture9* LoadTextureFromStorageEx(const std::string& strName, UINT uWidth, UINT uHeight, UINT uLevels,
                                            D3DFORMAT format, D3DXIMAGE_INFO* pInfo)
{
    // Capturing by reference is enough, since the lambda is called before LoadFromStorage returns
    // and the parameters outlive that call.
    return LoadFromStorage<IDirect3DTexture9>(
        strName, [&](CDeviceManager* pManager, const void* pData, UINT uSize, IDirect3DTexture9** ppTexture) {
            return pManager->CreateTextureFromFileInMemoryEx(pData, uSize, uWidth, uHeight, uLevels, format,
                                                             D3DX_DEFAULT, D3DX_DEFAULT, pInfo, ppTexture);
        });
}

IDirect3DCubeTexture9* LoadCubeTextureFromStorage(const std::string& strName)
{
    return LoadFromStorage<IDirect3DCubeTexture9>(
        strName, [](CDeviceManager* pManager, const void* pData, UINT uSize, IDirect3DCubeTexture9** ppTexture) {
            return pManager->CreateCubeTextureFromFileInMemory(pData, uSize, ppTexture);
        });
}
