// JPEG images made at test time on a real device, so that no binary image is kept in the tree.
#pragma once

#include <d3dx9.h>

#include <cstring>
#include <string>

// The bytes of a square JPEG of uSize pixels whose pixel (x, y) is colour(x, y) (0x00RRGGBB);
// empty when the device cannot make or save the texture.
template <typename TColour>
std::string MakeTestJpeg(IDirect3DDevice9* pDevice, UINT uSize, TColour colour)
{
    IDirect3DTexture9* pTexture = nullptr;
    if (FAILED(D3DXCreateTexture(pDevice, uSize, uSize, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &pTexture)))
        return std::string();
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(pTexture->LockRect(0, &locked, nullptr, 0)))
    {
        for (UINT y = 0; y < uSize; ++y)
            for (UINT x = 0; x < uSize; ++x)
            {
                const DWORD dw = colour(x, y);
                std::memcpy(static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, &dw, 4);
            }
        pTexture->UnlockRect(0);
    }
    ID3DXBuffer* pBuffer = nullptr;
    const HRESULT hr = D3DXSaveTextureToFileInMemory(&pBuffer, D3DXIFF_JPG, pTexture, nullptr);
    pTexture->Release();
    std::string strBytes;
    if (SUCCEEDED(hr) && pBuffer)
        strBytes.assign(static_cast<const char*>(pBuffer->GetBufferPointer()), pBuffer->GetBufferSize());
    if (pBuffer)
        pBuffer->Release();
    return strBytes;
}

// A JPEG whose left half is one colour and whose right half another.
inline std::string MakeHalvesJpeg(IDirect3DDevice9* pDevice, DWORD dwLeft, DWORD dwRight, UINT uSize)
{
    return MakeTestJpeg(pDevice, uSize, [=](UINT x, UINT) { return x < uSize / 2 ? dwLeft : dwRight; });
}
