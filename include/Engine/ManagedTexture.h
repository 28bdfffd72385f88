// A one-level render-target texture in the default pool that survives device loss: it lets go of
// its texture when the device is lost and creates it again on its next use. Shared through the
// intrusive reference count. Main thread only.
#pragma once

#include "Engine/DeviceObject.h"
#include "Engine/RefCounter.h"

#include <d3d9.h>

class CManagedTexture : public CDeviceObject, public RefCounter
{
public:
    CManagedTexture(UINT uWidth, UINT uHeight, D3DFORMAT format);
    ~CManagedTexture() override;

    // Creates the texture when there is none; null while creation fails (tried again next call).
    // No reference is added for the caller.
    IDirect3DTexture9* GetTexture();
    // The result of the last creation attempt (0 before the first).
    HRESULT GetCreateResult() const { return m_hrCreate; }
    void OnLostDevice() override;

private:
    IDirect3DTexture9* m_pTexture = nullptr;
    UINT m_uWidth;
    UINT m_uHeight;
    UINT m_uLevels = 1;
    D3DFORMAT m_format;
    DWORD m_dwUsage = D3DUSAGE_RENDERTARGET;
    D3DPOOL m_pool = D3DPOOL_DEFAULT;
    HRESULT m_hrCreate = S_OK;
};
