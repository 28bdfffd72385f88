/*
 * Loads particle textures, derives their alpha from colour where needed, and keeps the device
 * manager's count of texture bytes right when they are released. Alpha comes either from the
 * texture's own colour, chosen by the end of its name at loading, or later from a second picture.
 * In the second case the picture is locked once and sampled for each mip level of the destination,
 * then released again.
 */
#include "Scene/ParticleTextures.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/TextureUtils.h"

#include <algorithm>
#include <cctype>

namespace
{
// The last three characters, upper-cased; empty for shorter names.
std::string UpperExtension(const std::string& strName)
{
    if (strName.size() < 3)
        return std::string();
    std::string strEnd = strName.substr(strName.size() - 3);
    // The cast matters: std::toupper is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : strEnd)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return strEnd;
}

// Alpha from the colour mean of level 0 of pSource into one level of pDestination.
bool WriteAlphaLevel(IDirect3DTexture9* pDestination, UINT uLevel, const D3DSURFACE_DESC& sourceDesc,
                     const D3DLOCKED_RECT& source)
{
    D3DSURFACE_DESC desc;
    // The loop below writes the fourth byte of four-byte pixels, so any other format is refused
    // before the lock.
    if (FAILED(DX_CHECK(pDestination->GetLevelDesc(uLevel, &desc))) || desc.Format != D3DFMT_A8R8G8B8)
        return false;
    D3DLOCKED_RECT locked;
    if (FAILED(DX_CHECK(pDestination->LockRect(uLevel, &locked, nullptr, 0))))
        return false;
    for (UINT y = 0; y < desc.Height; ++y)
    {
        // Nearest sampling scales the row: with a source 256 high and a level 64 high, y = 10
        // reads row 40. The product is taken in 64 bits so that it cannot overflow.
        const UINT uSourceY = UINT(static_cast<unsigned long long>(y) * sourceDesc.Height / desc.Height);
        const BYTE* pSourceRow = static_cast<const BYTE*>(source.pBits) + size_t(uSourceY) * source.Pitch;
        BYTE* pRow = static_cast<BYTE*>(locked.pBits) + size_t(y) * locked.Pitch;
        for (UINT x = 0; x < desc.Width; ++x)
        {
            const UINT uSourceX = UINT(static_cast<unsigned long long>(x) * sourceDesc.Width / desc.Width);
            D3DXCOLOR colour(0.0f, 0.0f, 0.0f, 0.0f);
            ReadPixelColor(pSourceRow, sourceDesc.Format, uSourceX, colour);
            const float fMean = (colour.r + colour.g + colour.b) / 3.0f;
            // In memory A8R8G8B8 lies as blue, green, red, alpha, so offset 3 is alpha and the
            // colour stays as it was. A mean of 0.5 is stored as 128.
            pRow[size_t(x) * 4 + 3] = BYTE(std::min(255.0f, std::max(0.0f, fMean * 255.0f + 0.5f)));
        }
    }
    pDestination->UnlockRect(uLevel);
    return true;
}
} // namespace

IDirect3DTexture9* LoadParticleTexture(const std::string& strName, bool bBmpToo)
{
    IDirect3DTexture9* pTexture =
        LoadTextureFromStorageEx(strName, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8);
    if (!pTexture)
    {
        g_log.Printf("Can't load particle texture \"%s\"\n", strName.c_str());
        return nullptr;
    }
    const std::string strEnd = UpperExtension(strName);
    if (strEnd == "JPG" || (bBmpToo && strEnd == "BMP"))
        SetTextureAlphaFromColor(pTexture);
    return pTexture;
}

void ReleaseParticleTexture(IDirect3DTexture9*& pTexture)
{
    if (!pTexture)
        return;
    // The size has to be read while the texture still exists; after the release only the number is
    // left to report.
    const DWORD dwBytes = GetTextureMemorySize(pTexture);
    DXRelease(pTexture);
    // The wrapper may be gone already when an owner goes at exit.
    if (CDeviceManager* pManager = CDeviceManager::PeekInstance())
        pManager->OnLoadedTextureReleased(dwBytes);
}

bool WriteAlphaFromPicture(IDirect3DTexture9* pTexture, const std::string& strPicture)
{
    IDirect3DTexture9* pPicture = LoadTextureFromStorage(strPicture);
    if (!pPicture)
    {
        g_log.Printf("Can't load alpha texture \"%s\"\n", strPicture.c_str());
        return false;
    }
    bool bWritten = false;
    D3DSURFACE_DESC sourceDesc;
    D3DLOCKED_RECT source;
    if (SUCCEEDED(DX_CHECK(pPicture->GetLevelDesc(0, &sourceDesc))) &&
        SUCCEEDED(DX_CHECK(pPicture->LockRect(0, &source, nullptr, D3DLOCK_READONLY))))
    {
        bWritten = true;
        // WriteAlphaLevel stands first in the condition, so the remaining levels are still written
        // after one has failed, while a single failure makes the result false.
        for (UINT uLevel = 0, uLevels = pTexture->GetLevelCount(); uLevel < uLevels; ++uLevel)
            bWritten = WriteAlphaLevel(pTexture, uLevel, sourceDesc, source) && bWritten;
        pPicture->UnlockRect(0);
    }
    if (!bWritten)
        g_log.Printf("Can't write the alpha of \"%s\"\n", strPicture.c_str());
    ReleaseParticleTexture(pPicture);
    return bWritten;
}
