// The normalisation cube map: one 256 x 256 X8R8G8B8 cube texture for the whole program whose
// texels hold the unit direction towards them packed as a colour (component x 0.5 + 0.5; red x,
// green y, blue z), so that bump effects normalise a direction with one texture lookup.
//
// Made on the first refresh of a bound "NormalizationCubeMap" variable, in the managed pool (a
// reset keeps it) on the render device wrapper's device, and counted in its created-texture
// bytes and the resource tally. When the wrapper is handed another device the texture is
// released (its bytes taken off again) and made on the new device at the next use. A refused
// creation or fill is logged once and not tried again on that device. Rendering thread only.
#pragma once

#include "Engine/DeviceObject.h"
#include "Engine/Singleton.h"

#include <d3d9.h>

class CNormalizationCubeMap : public CDeviceObject, public singleton<CNormalizationCubeMap>
{
public:
    static const UINT EdgeLength = 256;

    CNormalizationCubeMap();
    ~CNormalizationCubeMap() override;

    // The texture, made and filled when there is none yet; null while it cannot be had (no
    // device, or creation failed on this device). A face that did not fill keeps what creation
    // gave it and the texture is still handed out (HasFailed tells). Not referenced for the caller.
    IDirect3DCubeTexture9* Acquire();
    // The texture or null; creates nothing.
    IDirect3DCubeTexture9* GetTexture() const { return m_pTexture; }
    // Creation or fill failed on the present device: no further attempt until another device.
    bool HasFailed() const { return m_bFailed; }

    // Writes all six faces of the texture; true without a texture or when every face was
    // written, false (logged) when a face could not be had or locked.
    bool Fill();

    // Managed: a reset keeps it.
    void OnLostDevice() override {}
    // The texture belongs to the device that goes; a new device may succeed where it failed.
    void OnDeviceChanged() override;

private:
    void Release();

    IDirect3DCubeTexture9* m_pTexture = nullptr;
    DWORD m_dwDeviceBytes = 0;
    DWORD m_dwTallyBytes = 0;
    bool m_bFailed = false;
};

// Creates the texture when there is none and fills it; the result of the fill (true without a
// texture).
bool CreateNormalizationCubeMap();
bool FillNormalizationCubeMap();
// The shared texture, null while it does not exist.
IDirect3DCubeTexture9* GetNormalizationCubeMap();

// The packed texel of face iFace (D3DCUBEMAP_FACES order) at column x, row y of a 256 x 256 face.
DWORD NormalizationCubeTexel(int iFace, unsigned x, unsigned y);
