// DirectDraw helpers of the wallpaper overlay: pixel-format masks and YUV overlay surfaces.
#include "Engine/VideoMemory.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"

#include <cstring>

// Gives the shift of a channel: 0x07E0 yields 5. An empty mask yields 0, the same as a mask that
// starts at bit 0.
BYTE GetLowestSetBit(DWORD dwMask)
{
    for (BYTE i = 0; i < 32; ++i)
        if (dwMask & (1u << i))
            return i;
    return 0;
}

BYTE CountSetBits(DWORD dwMask)
{
    BYTE count = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit and not at all for 0.
    for (; dwMask; dwMask &= dwMask - 1)
        ++count;
    return count;
}

namespace
{
// Splits a channel mask into its shift, its largest value and the bits lost against 8. Green
// 0x07E0 has 6 bits: shift 5, maximum 63, loss 2. An empty mask gives 0, 0 and 8.
void AnalyzeMask(DWORD dwMask, BYTE& shift, BYTE& maximum, BYTE& loss)
{
    const BYTE bits = CountSetBits(dwMask);
    shift = GetLowestSetBit(dwMask);
    // Capping at 8 bits keeps the maximum within a BYTE: a 10-bit channel reports 255 and loss 0.
    maximum = static_cast<BYTE>((1u << (bits > 8 ? 8 : bits)) - 1);
    loss = static_cast<BYTE>(bits >= 8 ? 0 : 8 - bits);
}
} // namespace

HRESULT AnalyzePixelFormatMasks(IDirectDrawSurface7* pSurface, PixelFormatInfo* pInfo)
{
    std::memset(&pInfo->format, 0, sizeof(pInfo->format));
    // DirectDraw checks dwSize, so it must be set before the call.
    pInfo->format.dwSize = sizeof(DDPIXELFORMAT);
    const HRESULT hr = pSurface->GetPixelFormat(&pInfo->format);
    // On failure the shift, maximum and loss fields keep their former contents.
    if (FAILED(hr))
        return hr;
    const DDPIXELFORMAT& f = pInfo->format;
    pInfo->bytesPerPixel = f.dwRGBBitCount / 8;
    AnalyzeMask(f.dwRBitMask, pInfo->redShift, pInfo->redMax, pInfo->redLoss);
    AnalyzeMask(f.dwGBitMask, pInfo->greenShift, pInfo->greenMax, pInfo->greenLoss);
    AnalyzeMask(f.dwBBitMask, pInfo->blueShift, pInfo->blueMax, pInfo->blueLoss);
    AnalyzeMask(f.dwRGBAlphaBitMask, pInfo->alphaShift, pInfo->alphaMax, pInfo->alphaLoss);
    return hr;
}

namespace
{
// Makes a flippable overlay with one back buffer and fills it with 0. The caller may use the
// surface only on S_OK, and gets the request back in desc.
HRESULT CreateOverlay(IDirectDraw7* pDirectDraw, DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC,
                      IDirectDrawSurface7** ppSurface, DDSURFACEDESC2& desc)
{
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
    desc.dwWidth = dwWidth;
    desc.dwHeight = dwHeight;
    desc.dwBackBufferCount = 1;
    desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    desc.ddpfPixelFormat.dwFourCC = dwFourCC;
    HRESULT hr = pDirectDraw->CreateSurface(&desc, ppSurface, nullptr);
    // A success code without a surface is turned into a failure.
    if (FAILED(hr) || !*ppSurface)
        return FAILED(hr) ? hr : E_FAIL;
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof(fx));
    fx.dwSize = sizeof(fx);
    fx.dwFillColor = 0;
    hr = (*ppSurface)->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    // Tests for S_OK rather than FAILED, matching the caller, which also takes any other code as a
    // refusal.
    if (hr != S_OK)
    {
        // A surface that cannot be cleared is not handed out, and not left behind either.
        DXRelease(*ppSurface);
    }
    return hr;
}
} // namespace

// Returns the index of the first format the driver accepts, 0 for UYVY or 1 for YUY2, and -1 when
// it takes neither. The order of codes is therefore part of the result's meaning.
int CreateYuvOverlaySurface(IDirectDraw7* pDirectDraw, DWORD dwWidth, DWORD dwHeight, IDirectDrawSurface7** ppSurface,
                            DDPIXELFORMAT* pFormat)
{
    const DWORD codes[2] = {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')};
    for (int i = 0; i < 2; ++i)
    {
        DDSURFACEDESC2 desc;
        *ppSurface = nullptr;
        if (CreateOverlay(pDirectDraw, dwWidth, dwHeight, codes[i], ppSurface, desc) == S_OK)
        {
            // pFormat is optional and is written only on success.
            if (pFormat)
                *pFormat = desc.ddpfPixelFormat;
            return i;
        }
    }
    g_log.Printf("Error while creating overlay no overlay formats support.\n");
    return -1;
}
