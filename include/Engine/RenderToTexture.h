// Render-to-texture targets: a default-pool texture that scenes are drawn into.
//
// BeginScene saves the device's render target, depth-stencil surface and viewport, points the
// device at the texture (and at a depth-stencil surface of the texture's size when depth is
// wanted) and clears it; EndScene puts everything back. Depth-stencil surfaces are shared by all
// targets of one size and format through a process-wide cache; each target holds one reference
// of the surface it uses, and a surface leaves the cache when its last target lets go. As a device
// object the target releases its texture and depth surface when the device is lost and makes them
// again on its next use; a re-creation that fails is tried again at the next use. Textures and
// surfaces are created through the render device wrapper, which counts their bytes; releasing
// them takes the bytes off again. Used by the sea's reflection, the scene application's texture
// mixers and the application shell's splash picture. Main thread only.
#pragma once

#include "Engine/DeviceObject.h"

#include <d3d9.h>

class CRenderToTexture : public CDeviceObject
{
public:
    CRenderToTexture() = default;
    ~CRenderToTexture() override;

    // Makes the target on pDevice, which must be the render device wrapper's device: a texture of
    // uWidth x uHeight pixels (0: the device's render target's size) in the render target's
    // format, rounded to powers of two where the device needs them or non-power-of-two sizes are
    // not allowed, and a depth surface of its size when bDepth (the device's depth format, else
    // D16). A second Create lets go of everything the first made. The target keeps a reference of
    // the device until it is destroyed or created again.
    HRESULT Create(IDirect3DDevice9* pDevice, bool bDepth, UINT uWidth, UINT uHeight, bool bAllowNonPowerOfTwo);
    // Redirects rendering into the texture and clears it; the result is that of setting the
    // viewport. E_FAIL (logged) after a failed Create or a failed scene bracket; the code of a
    // failed re-creation of the texture or depth surface, which touches no device state and is
    // tried again at the next call.
    HRESULT BeginScene();
    // Restores the render target, depth surface and viewport saved by BeginScene. E_FAIL without
    // a message on an invalid target or without an open scene.
    HRESULT EndScene();
    // The render texture, made first when the device was lost; null while that fails. The target
    // keeps its reference.
    IDirect3DTexture9* GetTexture();
    // Closes an open scene (the saved surfaces are set back and released), releases the texture
    // and the depth surface and empties the depth-surface cache.
    void OnLostDevice() override;
    // The render device is given another device: as on device loss, and the target lets go of
    // the device it was made on and becomes invalid (logged) until it is created again on the
    // new one, so that nothing reaches the device that goes.
    void OnDeviceChanged() override;

    // The viewport BeginScene sets; Create sets the whole texture.
    void SetViewport(const D3DVIEWPORT9& viewport) { m_viewport = viewport; }
    // The target's depth surface, found or made on demand; null without depth.
    IDirect3DSurface9* GetDepthSurface();
    // Clears the texture (and its depth buffer) to colour 0, depth 1 and stencil 0; E_FAIL when
    // invalid.
    HRESULT Clear();
    // Releases the texture and the depth surface (made again on next use).
    void ReleaseResources();
    // For a non-power-of-two texture on stage dwStage: clamped addressing, no mip or min filter,
    // no coordinate wrapping.
    void ApplySamplerStates(DWORD dwStage);
    // The colour BeginScene clears to, channels 0 to 1 (0, 0, 0, 1 unless set).
    void SetClearColour(float fRed, float fGreen, float fBlue, float fAlpha);
    D3DCOLOR GetClearColour() const;
    // The first of X8R8G8B8, A8R8G8B8, X1R5G5B5 and R5G6B5 that the Direct3D object takes as a
    // render-target texture for the current display format; D3DFMT_UNKNOWN without one.
    D3DFORMAT ChooseRenderTargetFormat() const;

    bool IsNonPowerOfTwo() const { return m_bNonPowerOfTwo; }
    bool IsValid() const { return m_bValid; }
    bool UsesDeviceDepth() const { return m_bUseDeviceDepth; }
    bool HasStencil() const { return m_bDepthHasStencil; }
    UINT GetWidth() const { return m_uWidth; }
    UINT GetHeight() const { return m_uHeight; }
    D3DFORMAT GetFormat() const { return m_renderTargetFormat; }

    // Depth surfaces in the process-wide cache at present.
    static size_t GetDepthCacheSize();

private:
    HRESULT CreateTexture();
    HRESULT CreateD3DXTexture(UINT uWidth, UINT uHeight);
    HRESULT FindOrCreateDepthBuffer(UINT uWidth, UINT uHeight, D3DFORMAT format, IDirect3DSurface9** ppSurface);
    void ReleaseTexture();
    void ReleaseDepthSurface();
    // Sets the saved surfaces (and the viewport) back on the device; the device's own results are
    // not reported.
    void RestoreSaved(bool bViewport);
    void ReleaseSaved();
    // Logs the failure with its line, makes the target invalid and returns hr.
    HRESULT Fail(HRESULT hr, unsigned uLine);

    bool m_bValid = false;
    bool m_bDepth = false;
    bool m_bDepthHasStencil = false;
    bool m_bCapsRead = false;
    bool m_bPowerOfTwoRequired = false;
    bool m_bNonPowerOfTwo = false;
    bool m_bAllowNonPowerOfTwo = false;
    UINT m_uWidth = 0;
    UINT m_uHeight = 0;
    D3DFORMAT m_renderTargetFormat = D3DFMT_UNKNOWN;
    D3DSURFACE_DESC m_renderTargetDesc = {};
    bool m_bNoDepthClear = false;
    IDirect3DTexture9* m_pTexture = nullptr;
    DWORD m_dwTextureBytes = 0;
    DWORD m_dwTalliedBytes = 0;   // what the resource tally counted of the texture
    IDirect3DSurface9* m_pSavedTarget = nullptr;
    IDirect3DSurface9* m_pSavedDepth = nullptr;
    IDirect3DSurface9* m_pDepthSurface = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    bool m_bDepthParametersSet = false;
    UINT m_uDepthWidth = 0;
    UINT m_uDepthHeight = 0;
    D3DFORMAT m_depthFormat = D3DFMT_UNKNOWN;
    D3DVIEWPORT9 m_savedViewport = {};
    D3DVIEWPORT9 m_viewport = {};
    bool m_bUseDeviceDepth = false;
    float m_clearColour[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// The Direct3D 9 name of a format ("D3DFMT_DXT5"); "UNKNOWN FORMAT" for one without a name here.
const char* GetFormatName(D3DFORMAT format);
// Powers of two, exact in integers: Nearest rounds the base-2 logarithm half up (800 gives 1024,
// 600 gives 512), Floor rounds it down. Both stay at 2^31 above it; Nearest(0) is 1, Floor(0) is
// 0, and 0 is no power of two.
UINT NearestPowerOfTwo(UINT n);
UINT FloorPowerOfTwo(UINT n);
bool IsPowerOfTwo(UINT n);
