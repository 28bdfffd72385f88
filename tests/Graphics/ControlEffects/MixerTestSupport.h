// Textures for the mixer and sea tests on Wine's device: managed textures painted by a function,
// render targets read back as pixels, and PNG shots of them.
#pragma once

#include <d3dx9.h>

#include <cstring>
#include <string>
#include <vector>

// A managed X8R8G8B8 texture whose pixel (x, y) is colour(x, y) (0x00RRGGBB); null on failure.
template <typename TColour>
IDirect3DTexture9* MakePaintedTexture(IDirect3DDevice9* pDevice, UINT uWidth, UINT uHeight, TColour colour)
{
    IDirect3DTexture9* pTexture = nullptr;
    if (FAILED(pDevice->CreateTexture(uWidth, uHeight, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(pTexture->LockRect(0, &locked, nullptr, 0)))
    {
        for (UINT y = 0; y < uHeight; ++y)
            for (UINT x = 0; x < uWidth; ++x)
            {
                const DWORD dw = colour(x, y) | 0xFF000000u;
                std::memcpy(static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, &dw, 4);
            }
        pTexture->UnlockRect(0);
    }
    return pTexture;
}

inline IDirect3DTexture9* MakeTarget(IDirect3DDevice9* pDevice, UINT uWidth, UINT uHeight,
                                     D3DFORMAT format = D3DFMT_X8R8G8B8)
{
    IDirect3DTexture9* pTexture = nullptr;
    pDevice->CreateTexture(uWidth, uHeight, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &pTexture, nullptr);
    return pTexture;
}

// Level 0 of a render-target texture as 0x00RRGGBB pixels, row by row; empty when unreadable.
inline std::vector<DWORD> ReadTarget(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTarget)
{
    std::vector<DWORD> pixels;
    D3DSURFACE_DESC desc;
    IDirect3DSurface9* pSurface = nullptr;
    IDirect3DSurface9* pCopy = nullptr;
    if (SUCCEEDED(pTarget->GetLevelDesc(0, &desc)) && SUCCEEDED(pTarget->GetSurfaceLevel(0, &pSurface)) &&
        SUCCEEDED(pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                       &pCopy, nullptr)))
    {
        // A 16-bit target is converted into the 32-bit copy on the way.
        IDirect3DSurface9* pSource = pSurface;
        IDirect3DSurface9* pConverted = nullptr;
        if (desc.Format != D3DFMT_X8R8G8B8 &&
            SUCCEEDED(pDevice->CreateRenderTarget(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0,
                                                  FALSE, &pConverted, nullptr)) &&
            SUCCEEDED(pDevice->StretchRect(pSurface, nullptr, pConverted, nullptr, D3DTEXF_NONE)))
            pSource = pConverted;
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(pDevice->GetRenderTargetData(pSource, pCopy)) &&
            SUCCEEDED(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x)
                    pixels.push_back(*reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) +
                                                                     y * UINT(locked.Pitch) + x * 4) &
                                     0x00FFFFFFu);
            pCopy->UnlockRect();
        }
        if (pConverted)
            pConverted->Release();
    }
    if (pCopy)
        pCopy->Release();
    if (pSurface)
        pSurface->Release();
    return pixels;
}

inline void SaveShot(IDirect3DTexture9* pTexture, const char* szFile)
{
    D3DXSaveTextureToFileA(szFile, D3DXIFF_PNG, pTexture, nullptr);
}

// Whether every channel of two 0x00RRGGBB colours differs by at most iTolerance.
inline bool Near(DWORD a, DWORD b, int iTolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
    {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        if (d > iTolerance || d < -iTolerance)
            return false;
    }
    return true;
}
