// The program's normalisation cube texture: made on demand on the wrapper's device, filled on the
// CPU once, dropped when the wrapper's device changes.
#include "Engine/NormalizationCubeMap.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ResourceManager.h"

#include <cmath>

namespace
{
BYTE PackComponent(float c)
{
    const float f = c * 0.5f + 0.5f;
    if (f >= 1.0f)
        return 255;
    if (f <= 0.0f)
        return 0;
    return BYTE(f * 255.0f + 0.5f);
}
} // namespace

DWORD NormalizationCubeTexel(int iFace, unsigned x, unsigned y)
{
    // Texel corners, not centres: u and v run from -1 to 1 - 1/128.
    const float u = float(x) * (1.0f / 256.0f) * 2.0f - 1.0f;
    const float v = float(y) * (1.0f / 256.0f) * 2.0f - 1.0f;
    float d[3];
    switch (iFace)
    {
    case D3DCUBEMAP_FACE_POSITIVE_X: d[0] = 1.0f, d[1] = -v, d[2] = -u; break;
    case D3DCUBEMAP_FACE_NEGATIVE_X: d[0] = -1.0f, d[1] = -v, d[2] = u; break;
    case D3DCUBEMAP_FACE_POSITIVE_Y: d[0] = u, d[1] = 1.0f, d[2] = v; break;
    case D3DCUBEMAP_FACE_NEGATIVE_Y: d[0] = u, d[1] = -1.0f, d[2] = -v; break;
    case D3DCUBEMAP_FACE_POSITIVE_Z: d[0] = u, d[1] = -v, d[2] = 1.0f; break;
    default: d[0] = -u, d[1] = -v, d[2] = -1.0f; break;
    }
    const float fScale = 1.0f / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return DWORD(PackComponent(d[0] * fScale)) << 16 | DWORD(PackComponent(d[1] * fScale)) << 8 |
           DWORD(PackComponent(d[2] * fScale));
}

CNormalizationCubeMap::CNormalizationCubeMap()
{
    // The tally must outlive this singleton, which takes its bytes off when it goes at exit.
    CResourceManager::GetInstance();
}

CNormalizationCubeMap::~CNormalizationCubeMap()
{
    Release();
}

void CNormalizationCubeMap::Release()
{
    if (!m_pTexture)
        return;
    DXRelease(m_pTexture);
    CDeviceManager::GetInstance()->OnCreatedTextureReleased(m_dwDeviceBytes);
    CResourceManager::GetInstance()->OnTextureReleased(m_dwTallyBytes);
    m_dwDeviceBytes = m_dwTallyBytes = 0;
}

void CNormalizationCubeMap::OnDeviceChanged()
{
    Release();
    m_bFailed = false;
}

IDirect3DCubeTexture9* CNormalizationCubeMap::Acquire()
{
    if (m_pTexture || m_bFailed)
        return m_pTexture;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    if (!pDevice)
        return nullptr;
    // Straight on the device: the wrapper's own cube creation goes through D3DX, which fills the
    // faces with a generated image first.
    const HRESULT hr =
        pDevice->CreateCubeTexture(EdgeLength, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &m_pTexture, nullptr);
    if (FAILED(hr) || !m_pTexture)
    {
        g_log.Printf("Failed to create normalization cube map: %s\n", GetDXErrorName(FAILED(hr) ? hr : E_FAIL));
        m_pTexture = nullptr;
        m_bFailed = true;
        return nullptr;
    }
    m_dwDeviceBytes = 6 * GetTextureMemorySize(m_pTexture);
    pManager->AddCreatedTextureBytes(m_dwDeviceBytes);
    m_dwTallyBytes = CResourceManager::GetInstance()->AddTexture(m_pTexture);
    // Faces that did not fill keep what creation gave them; the texture is still handed out.
    if (!Fill())
        m_bFailed = true;
    return m_pTexture;
}

bool CNormalizationCubeMap::Fill()
{
    if (!m_pTexture)
        return true;
    for (int iFace = 0; iFace < 6; ++iFace)
    {
        IDirect3DSurface9* pSurface = nullptr;
        HRESULT hr = m_pTexture->GetCubeMapSurface(D3DCUBEMAP_FACES(iFace), 0, &pSurface);
        D3DLOCKED_RECT locked = {};
        if (SUCCEEDED(hr) && pSurface)
            hr = pSurface->LockRect(&locked, nullptr, 0);
        if (FAILED(hr) || !pSurface)
        {
            g_log.Printf("Failed to lock face %d of the normalization cube map: %s\n", iFace,
                         GetDXErrorName(FAILED(hr) ? hr : E_FAIL));
            DXRelease(pSurface);
            return false;
        }
        for (unsigned y = 0; y < EdgeLength; ++y)
        {
            DWORD* pRow = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + size_t(y) * size_t(locked.Pitch));
            for (unsigned x = 0; x < EdgeLength; ++x)
                pRow[x] = NormalizationCubeTexel(iFace, x, y);
        }
        pSurface->UnlockRect();
        DXRelease(pSurface);
    }
    return true;
}

bool CreateNormalizationCubeMap()
{
    CNormalizationCubeMap* pCube = CNormalizationCubeMap::GetInstance();
    if (pCube->GetTexture())
        return pCube->Fill();
    pCube->Acquire();
    return !pCube->HasFailed();
}

bool FillNormalizationCubeMap()
{
    return CNormalizationCubeMap::GetInstance()->Fill();
}

IDirect3DCubeTexture9* GetNormalizationCubeMap()
{
    CNormalizationCubeMap* pCube = CNormalizationCubeMap::PeekInstance();
    return pCube ? pCube->GetTexture() : nullptr;
}
