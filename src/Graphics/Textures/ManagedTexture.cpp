/*
 * Creates a texture on first request and again after a device loss. The parameters stay in the
 * object, so OnLostDevice just lets go and the next GetTexture makes an empty one. A failed
 * creation returns null, and the next call tries again.
 */
#include "Engine/ManagedTexture.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

CManagedTexture::CManagedTexture(UINT uWidth, UINT uHeight, D3DFORMAT format)
    : m_uWidth(uWidth), m_uHeight(uHeight), m_format(format)
{
}

CManagedTexture::~CManagedTexture()
{
    DXRelease(m_pTexture);
}

IDirect3DTexture9* CManagedTexture::GetTexture()
{
    if (!m_pTexture)
    {
        IDirect3DDevice9* pDevice = CDeviceManager::GetInstance()->GetDevice();
        m_hrCreate = pDevice ? DX_CHECK(pDevice->CreateTexture(m_uWidth, m_uHeight, m_uLevels, m_dwUsage, m_format,
                                                               m_pool, &m_pTexture, nullptr))
                             : D3DERR_INVALIDCALL;
        if (FAILED(m_hrCreate))
            m_pTexture = nullptr;  // a failed call hands back no object
    }
    return m_pTexture;
}

void CManagedTexture::OnLostDevice()
{
    DXRelease(m_pTexture);
}
