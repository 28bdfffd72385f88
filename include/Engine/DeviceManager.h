// The render device wrapper: the one object through which the renderer talks to its Direct3D 9
// device.
//
// It mirrors the device's render, texture-stage and sampler states so that setting a value the
// device already has costs no device call, and records every forwarded change for the nested
// PushStates/PopStates brackets around drawing routines. Cache and device agree from SetDevice
// on: the defaults table is given to the device, every other cached state is read from it. It
// caches the transforms (with an optional pushed-out near plane), user clip plane 0 in world and
// clip space and the eight fixed-function light slots, keeps the list of device objects released
// before a reset, and counts the bytes of the resources created through it. It neither owns nor
// reference-counts the device. Every drawing subsystem reaches it through GetInstance; the
// application shell hands it the device after creation, and Reset sets it up again after every
// reset. Main thread only, no locks.
#pragma once

#include "Engine/Singleton.h"

#include <d3d9.h>
#include <d3dx9.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

class CDeviceObject;
class LightSet;

class CDeviceManager : public singleton<CDeviceManager>
{
public:
    static const unsigned RenderStateCount = 210;
    static const unsigned TextureStageCount = 8;
    static const unsigned TextureStateTypeCount = 33;
    static const unsigned SamplerCount = 8;
    static const unsigned SamplerStateTypeCount = 14;
    static const unsigned LightCount = 8;
    // Brackets that may be open above the base level at one time (callers open up to 11).
    static const unsigned MaxNestingLevels = 11;

    struct TLightSlot
    {
        BOOL enabled;
        D3DLIGHT9 light;
    };

    // One saved state: render states use only the first field; texture-stage and sampler
    // records are {stage or sampler, type, previous value}.
    struct TStateRecord
    {
        DWORD index;
        DWORD type;
        DWORD value;
    };

    // The process uses GetInstance (created on the first call, deleted at exit after every device
    // object made during the run); a wrapper of one's own starts empty like the first instance.
    CDeviceManager();
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;
    ~CDeviceManager();

    // Stores the device and brings caches and device into agreement: every state of the defaults
    // table is written to the device unless the device holds it already, and every other cached
    // state (and POINTSIZE_MAX, whose table value 0.0 would clamp every point) is read from the
    // device. A null device leaves the table values in the caches and the other entries as they
    // were. The light slots start again all off, as on a created or reset device. Another device
    // than the one held (null included) is first announced to every device object
    // (OnDeviceChanged), so that the old device's resources go while it still lives.
    void SetDevice(IDirect3DDevice9* pDevice);
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }
    // Refreshes the process-wide capabilities record from the device and returns it.
    D3DCAPS9* GetDeviceCaps();

    // Cached setters: a value equal to the cached one makes no device call. Most calls of a
    // drawn pass are such repeats, so their test is inline.
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD dwValue)
    {
        if (unsigned(state) < RenderStateCount && m_renderStates.values[unsigned(state)] == dwValue)
            return;
        ChangeRenderState(state, dwValue);
    }
    void SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue)
    {
        if (dwStage < TextureStageCount && unsigned(type) < TextureStateTypeCount &&
            m_textureStates.values[dwStage * TextureStateTypeCount + unsigned(type)] == dwValue)
            return;
        ChangeTextureStageState(dwStage, type, dwValue);
    }
    void SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue)
    {
        if (dwSampler < SamplerCount && unsigned(type) < SamplerStateTypeCount &&
            m_samplerStates.values[dwSampler * SamplerStateTypeCount + unsigned(type)] == dwValue)
            return;
        ChangeSamplerState(dwSampler, type, dwValue);
    }
    DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
    DWORD GetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type) const;
    DWORD GetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type) const;

    // Opens a bracket; the matching PopStates puts every state changed inside it back.
    void PushStates();
    void PopStates();
    // Brackets open above the base level.
    unsigned GetNestingLevel() const { return m_uLevel + m_uExcessPushes; }

    // The cached matrix of a type; every type without a slot of its own shares one spare matrix.
    D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type);
    void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* pMatrix);
    // Relative push-out of the near plane given to the device (0: none).
    void SetNearPlaneBias(float fBias);
    float GetNearPlaneBias() const { return m_fNearPlaneBias; }

    // Clip plane 0, kept in world space and handed to the device in world or clip space. The
    // clip-space plane is computed again at the next TransformClipPlane after VIEW, PROJECTION
    // or the world plane changed, or after a caller set m_bTransformsChanged itself.
    HRESULT SetClipPlane(DWORD dwIndex, const float* pPlane);
    bool TransformClipPlane();
    bool UpdateClipPlane();
    bool IsClipPlaneEnabled() const;
    void SetWorldClipPlane();
    bool SetShaderClipPlane();
    void MarkWorldClipPlaneSet() { m_bWorldPlaneOnDevice = true; }
    const D3DXPLANE& GetWorldClipPlane() const { return m_worldClipPlane; }
    const D3DXPLANE& GetClipSpaceClipPlane() const { return m_clipSpaceClipPlane; }

    HRESULT LightEnable(DWORD dwIndex, BOOL bEnable);
    HRESULT SetLight(DWORD dwIndex, const D3DLIGHT9* pLight);
    HRESULT GetLight(DWORD dwIndex, D3DLIGHT9* pLight) const;
    bool IsLightEnabled(DWORD dwIndex) const;
    int GetEnabledLightCount() const { return m_iEnabledLights; }
    // The eight slots in device order, as last accepted by the device.
    const TLightSlot* GetLightSlots() const { return m_lights; }
    void SetActiveLights(LightSet* pLights) { m_pActiveLights = pLights; }
    LightSet* GetActiveLights() const { return m_pActiveLights; }

    // Sets random states through the caches and compares each with the device's own value,
    // logging every difference. Needs a device that answers GetRenderState.
    void TestStateCache(unsigned uPasses = 1000);

    // Resource creation: the creating call's result is passed back unchanged, and only a
    // created object is counted. Counters are in bytes. Without a device each logs
    // "<operation>: no device" and answers D3DERR_INVALIDCALL.
    HRESULT CreateVertexBuffer(UINT uLength, DWORD dwUsage, DWORD dwFVF, D3DPOOL pool,
                               IDirect3DVertexBuffer9** ppBuffer, HANDLE* pSharedHandle);
    HRESULT CreateIndexBuffer(UINT uLength, DWORD dwUsage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** ppBuffer, HANDLE* pSharedHandle);
    // The caller releases the buffer itself; these take its length off the counters.
    DWORD OnVertexBufferReleased(DWORD dwLength);
    DWORD OnIndexBufferReleased(DWORD dwLength);
    // The owner of a loaded texture that it counted (a font) lets go of it: its bytes come off the
    // loaded-texture and total counters.
    DWORD OnLoadedTextureReleased(DWORD dwBytes);
    HRESULT CreateRenderTarget(UINT uWidth, UINT uHeight, D3DFORMAT format, IDirect3DTexture9** ppTexture);
    HRESULT CreateRenderTargetD3DX(UINT uWidth, UINT uHeight, D3DFORMAT format, IDirect3DTexture9** ppTexture);
    HRESULT CreateDepthStencilSurface(UINT uWidth, UINT uHeight, D3DFORMAT format, IDirect3DSurface9** ppSurface);
    HRESULT CreateCubeTexture(UINT uEdge, D3DFORMAT format, IDirect3DCubeTexture9** ppTexture);
    HRESULT CreateTextureFromFileEx(const char* szFile, UINT uWidth, UINT uHeight, D3DXIMAGE_INFO* pInfo,
                                    IDirect3DTexture9** ppTexture);
    HRESULT CreateTextureFromFile(const char* szFile, IDirect3DTexture9** ppTexture);
    HRESULT CreateTextureFromFileInMemoryEx(const void* pData, UINT uSize, UINT uWidth, UINT uHeight, UINT uLevels,
                                            D3DFORMAT format, DWORD dwFilter, DWORD dwMipFilter, D3DXIMAGE_INFO* pInfo,
                                            IDirect3DTexture9** ppTexture);
    HRESULT CreateTextureFromFileInMemory(const void* pData, UINT uSize, IDirect3DTexture9** ppTexture);
    HRESULT CreateCubeTextureFromFileInMemory(const void* pData, UINT uSize, IDirect3DCubeTexture9** ppTexture);
    // From a resource of the program's own module, by name or by number; width and height may be
    // D3DX_DEFAULT or D3DX_DEFAULT_NONPOW2.
    HRESULT CreateTextureFromResourceEx(const char* szResource, UINT uWidth, UINT uHeight, D3DXIMAGE_INFO* pInfo,
                                        IDirect3DTexture9** ppTexture);
    HRESULT CreateTextureFromResourceEx(UINT uResourceId, UINT uWidth, UINT uHeight, D3DXIMAGE_INFO* pInfo,
                                        IDirect3DTexture9** ppTexture);
    HRESULT CreateTextureFromResource(HMODULE hModule, const char* szResource, IDirect3DTexture9** ppTexture);
    // One 256 x 256 X8R8G8B8 cube texture in g_pDefaultCubeTexture (a previous one is released).
    HRESULT CreateDefaultCubeTexture();

    DWORD GetResourceBytes() const { return m_dwTotalBytes; }
    DWORD GetVertexBufferBytes() const { return m_dwVertexBufferBytes; }
    DWORD GetIndexBufferBytes() const { return m_dwIndexBufferBytes; }
    DWORD GetLoadedTextureBytes() const { return m_dwLoadedTextureBytes; }
    DWORD GetCreatedTextureBytes() const { return m_dwCreatedTextureBytes; }
    // For resources created elsewhere (texture loading, fonts, render targets).
    void AddLoadedTextureBytes(DWORD dwBytes);
    void AddCreatedTextureBytes(DWORD dwBytes);
    // A created texture or surface its owner released (render targets, their depth surfaces):
    // the bytes its creation counted come off again.
    void OnCreatedTextureReleased(DWORD dwBytes);

    void RegisterDeviceObject(CDeviceObject* pObject);
    void UnregisterDeviceObject(CDeviceObject* pObject);
    // OnLostDevice of every registered object, first registered first.
    void ReleaseDeviceObjects();
    // Releases the device objects and resets the device; on success the caches hold the
    // defaults of a fresh device again. A failure is logged and costs a 500 ms pause.
    bool Reset(D3DPRESENT_PARAMETERS* pParameters);

private:
    // One kind of cached state: the values and, per nesting level, change flags and undo list.
    struct TStateKind
    {
        TStateKind(unsigned uEntries);
        unsigned uEntries;
        std::vector<DWORD> values;
        std::vector<BYTE> changed;      // (MaxNestingLevels + 1) x entries
        std::vector<TStateRecord> undo; // (MaxNestingLevels + 1) x (entries + 1)
        unsigned fill[MaxNestingLevels + 1];
    };

    // The setters' other cases: a number out of range (logged) or a new value.
    void ChangeRenderState(D3DRENDERSTATETYPE state, DWORD dwValue);
    void ChangeTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue);
    void ChangeSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue);
    void Record(TStateKind& kind, unsigned uEntry, DWORD dwIndex, DWORD dwType);
    void ClearLevel(TStateKind& kind);
    void PopRenderStates();
    void PopTextureStageStates();
    void PopSamplerStates();
    // The one place where a cached state reaches the device.
    void ForwardRenderState(DWORD dwState, DWORD dwValue);
    void ForwardTextureStageState(DWORD dwStage, DWORD dwType, DWORD dwValue);
    void ForwardSamplerState(DWORD dwSampler, DWORD dwType, DWORD dwValue);
    void LoadRenderStates();
    void LoadTextureStageStates();
    void LoadSamplerStates();
    void ClearLightSlots();
    // OnDeviceChanged of every registered object, first registered first.
    void ChangeDeviceObjects();
    bool HasDevice(const char* szOperation) const;
    void SetDeviceProjection(const D3DXMATRIX& projection);
    void CountBuffer(DWORD& dwCounter, DWORD dwBytes);
    void TestTextureStageState();
    void TestRenderState();

    IDirect3DDevice9* m_pDevice = nullptr;
    TStateKind m_textureStates;
    TStateKind m_samplerStates;
    TStateKind m_renderStates;
    unsigned m_uLevel = 0;
    // Pushes refused beyond the deepest level; their pops only count down.
    unsigned m_uExcessPushes = 0;

    D3DXMATRIX m_transforms[16];
    float m_fNearPlaneBias = 0.0f;

    DWORD m_dwTotalBytes = 0;
    DWORD m_dwVertexBufferBytes = 0;
    DWORD m_dwIndexBufferBytes = 0;
    DWORD m_dwLoadedTextureBytes = 0;
    DWORD m_dwCreatedTextureBytes = 0;

    TLightSlot m_lights[LightCount];
    int m_iEnabledLights = 0;
    std::list<CDeviceObject*> m_deviceObjects;
    LightSet* m_pActiveLights = nullptr;
    D3DXPLANE m_clipSpaceClipPlane;
    D3DXPLANE m_worldClipPlane;
    bool m_bWorldPlaneOnDevice = true;

public:
    // Set: the clip-space plane is out of date and TransformClipPlane computes it again. Callers
    // that change what the plane depends on behind the wrapper's back set it themselves. Declared
    // last so that the device stays the first member.
    bool m_bTransformsChanged = true;
};

// Names of the render and texture-stage states the wrapper knows by default; an unknown number
// gives an empty name.
std::string GetRenderStateName(D3DRENDERSTATETYPE state);
std::string GetTextureStageStateName(D3DTEXTURESTAGESTATETYPE type);

// Size estimates in bytes, from the resources' descriptions: formats other than the DXT ones and
// those with a known pixel size count 0. For a cube texture GetTextureMemorySize gives one face,
// GetCubeTextureMemorySize all six.
DWORD GetFormatBytesPerPixel(D3DFORMAT format);
DWORD GetSurfaceBytes(UINT uWidth, UINT uHeight, D3DFORMAT format);
DWORD GetTextureMemorySize(IDirect3DTexture9* pTexture);
DWORD GetTextureMemorySize(IDirect3DCubeTexture9* pTexture);
DWORD GetCubeTextureMemorySize(IDirect3DCubeTexture9* pTexture);
DWORD GetSurfaceMemorySize(IDirect3DSurface9* pSurface);

extern IDirect3DCubeTexture9* g_pDefaultCubeTexture;

// The bit pattern of a float, as float-valued states (fog distances, point sizes) are set.
inline DWORD FloatBits(float f)
{
    DWORD dw;
    memcpy(&dw, &f, sizeof(dw));
    return dw;
}
