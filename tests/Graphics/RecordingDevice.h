// A Direct3D 9 device for tests that records the calls the render device layer makes.
//
// It counts state sets, transforms, lights, clip planes, buffer creation, locks, draws and
// resets, keeps the render, texture-stage and sampler values so that reads answer like a real
// device, and can be told to fail a call or to lack stream offsets. Its buffers are small
// memory-backed fakes that live on after the device, as COM objects do. Every other method
// answers D3D_OK and does nothing. Marked destroyed, the device and its buffers list every call
// that still reaches them, so that a test can show that nothing uses a device that is gone.
// Textures, transforms, shader constants, shaders and declarations are recorded as well; the
// shaders and declarations it creates are counted fakes that it owns.
#pragma once

#include <d3d9.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TLockRecord
{
    const void* pBuffer;
    UINT uOffset;
    UINT uSize;
    DWORD dwFlags;
};

// What the device and the buffers it made write down; shared, because buffers outlive devices.
struct TDeviceRecord
{
    std::vector<TLockRecord> locks;
    unsigned uUnlocks = 0;
    unsigned uBuffersReleased = 0;
    HRESULT hrLock = D3D_OK;
    // Set by CRecordingDevice::MarkDestroyed; from then on every call on the device or on one of
    // its buffers is written down by name (buffer calls as "buffer <name>").
    bool bDestroyed = false;
    std::vector<std::string> callsAfterDestroyed;
};

// COM objects go through Release, never through a pointer to the interface, so the interfaces
// have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Shader and declaration fakes whose reference counts tests read. They never delete themselves:
// whoever made them (a test, or the device for the ones it created) owns them.
template <class Interface>
class CCountedFake : public Interface
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_uRefs; }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override
    {
        *ppDevice = nullptr;
        return D3DERR_INVALIDCALL;
    }
    // 1 after construction; every AddRef adds one, every Release takes one.
    ULONG GetRefs() const { return m_uRefs; }

private:
    ULONG m_uRefs = 1;
};

class CCountedVertexShader final : public CCountedFake<IDirect3DVertexShader9>
{
public:
    HRESULT STDMETHODCALLTYPE GetFunction(void*, UINT* pSize) override
    {
        *pSize = 0;
        return D3D_OK;
    }
};

class CCountedPixelShader final : public CCountedFake<IDirect3DPixelShader9>
{
public:
    HRESULT STDMETHODCALLTYPE GetFunction(void*, UINT* pSize) override
    {
        *pSize = 0;
        return D3D_OK;
    }
};

class CCountedDeclaration final : public CCountedFake<IDirect3DVertexDeclaration9>
{
public:
    HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9*, UINT* pCount) override
    {
        *pCount = 0;
        return D3D_OK;
    }
};

class CRecordingDevice : public IDirect3DDevice9
{
public:
    CRecordingDevice();
    virtual ~CRecordingDevice();

    // From now on the device and its buffers stand for a released device: they go on answering,
    // and every call that reaches them is listed in CallsAfterDestroyed.
    void MarkDestroyed();
    const std::vector<std::string>& CallsAfterDestroyed() const { return m_pRecord->callsAfterDestroyed; }

    // Every recorded device call since construction or the last ClearCounts.
    unsigned GetStateCalls() const { return m_uRenderStateSets + m_uTextureStageSets + m_uSamplerSets; }
    void ClearCounts();

    // Set by the test.
    bool m_bStreamOffset = true;
    HRESULT m_hrReset = D3D_OK;
    HRESULT m_hrCreateBuffer = D3D_OK;
    HRESULT m_hrLightEnable = D3D_OK;
    bool m_bShaderBound = false;
    // A render state and a texture-stage type (on every stage) whose sets the device ignores.
    DWORD m_dwStuckRenderState = 0xFFFFFFFF;
    DWORD m_dwStuckTextureStageType = 0xFFFFFFFF;
    // What ValidateDevice answers for the states the device holds at the call; empty: D3D_OK.
    std::function<HRESULT(const CRecordingDevice&)> m_validate;
    unsigned m_uValidations = 0;

    // One DrawIndexedPrimitive call, with the states the device held when it was made.
    struct TDrawCall
    {
        D3DPRIMITIVETYPE type;
        INT baseVertex;
        UINT uMinIndex, uVertices, uStartIndex, uPrimitives;
        DWORD renderStates[256];
        DWORD textureStates[8][33];
        DWORD samplerStates[16][14];
    };

    // Written by the device.
    unsigned m_uRenderStateSets = 0;
    unsigned m_uTextureStageSets = 0;
    unsigned m_uSamplerSets = 0;
    std::vector<std::pair<DWORD, DWORD>> m_renderStateCalls;  // state, value
    std::vector<std::pair<DWORD, DWORD>> m_textureStageCalls; // stage x 33 + type, value
    std::vector<std::pair<DWORD, DWORD>> m_samplerCalls;      // sampler x 14 + type, value
    std::vector<char> m_stateCallOrder;                       // 'R', 'T' or 'S' per call
    unsigned m_uTransformSets = 0;
    D3DMATRIX m_lastTransform = {};
    unsigned m_uClipPlaneSets = 0;
    float m_lastClipPlane[4] = {};
    // The six user clip planes as SetClipPlane left them (GetClipPlane answers them).
    float m_clipPlanes[6][4] = {};
    // CreateCubeTexture calls, every one of them refused.
    unsigned m_uRefusedCubeCreations = 0;
    unsigned m_uLightEnables = 0;
    unsigned m_uLightSets = 0;
    std::vector<UINT> m_vertexBufferLengths;
    std::vector<UINT> m_indexBufferLengths;
    unsigned m_uDraws = 0;
    // The vertex bytes of the last DrawPrimitiveUP or DrawIndexedPrimitiveUP, and the index bytes
    // of the last DrawIndexedPrimitiveUP.
    std::vector<BYTE> m_lastUserVertices;
    std::vector<BYTE> m_lastUserIndices;
    // What GetGammaRamp answers and SetGammaRamp stores.
    D3DGAMMARAMP m_gammaRamp = {};
    unsigned m_uGammaRampSets = 0;
    std::vector<TDrawCall> m_indexedDraws;
    unsigned m_uResets = 0;
    // The bindings as last set, and how many binding calls were made (textures, stream 0,
    // indices, FVF, shaders).
    IDirect3DBaseTexture9* m_pTextures[8] = {};
    IDirect3DVertexBuffer9* m_pStream0 = nullptr;
    UINT m_uStream0Offset = 0;
    UINT m_uStream0Stride = 0;
    IDirect3DIndexBuffer9* m_pIndices = nullptr;
    DWORD m_dwFVF = 0;
    bool m_bPixelShaderBound = false;
    unsigned m_uBindings = 0;
    std::shared_ptr<TDeviceRecord> m_pRecord;
    DWORD m_renderStates[256] = {};
    DWORD m_textureStates[8][33] = {};
    DWORD m_samplerStates[16][14] = {};
    // Declared after the state arrays so that it runs once they are zeroed: the device starts out
    // holding the wrapper's start state (its defaults table), as a device the wrapper has set up
    // before does, and SetDevice finds nothing to write.
    bool m_bHoldsStartState = LoadStartState();
    // Fills the state arrays with the wrapper's start state; true.
    bool LoadStartState();

    // Shader work, textures and transforms, in the order the calls came.
    struct TConstantCall
    {
        bool bPixel;
        UINT uRegister;
        UINT uCount;
        std::vector<float> values; // 4 x uCount
    };
    std::vector<TConstantCall> m_constantCalls;
    std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> m_textureCalls; // stage, texture
    std::vector<D3DTRANSFORMSTATETYPE> m_transformTypes;
    IDirect3DVertexShader9* m_pVertexShader = nullptr;
    IDirect3DPixelShader9* m_pPixelShader = nullptr;
    IDirect3DVertexDeclaration9* m_pVertexDeclaration = nullptr;
    // One letter per call: 'R', 'T', 'S' states, 'X' SetTexture, 'M' SetTransform, 'V' and 'P'
    // shaders, 'D' declaration, 'v' and 'p' constants.
    std::vector<char> m_callOrder;
    // What CreateVertexShader, CreatePixelShader and CreateVertexDeclaration made; the device owns it.
    std::vector<std::unique_ptr<CCountedVertexShader>> m_createdVertexShaders;
    std::vector<std::unique_ptr<CCountedPixelShader>> m_createdPixelShaders;
    std::vector<std::unique_ptr<CCountedDeclaration>> m_createdDeclarations;
    // Results the test wants from successive CreateVertexShader, CreatePixelShader and
    // CreateVertexDeclaration calls, in call order; D3D_OK once a list is used up. A refused call
    // creates nothing.
    std::vector<HRESULT> m_createVertexShaderResults;
    std::vector<HRESULT> m_createPixelShaderResults;
    // What GetViewport answers and SetViewport stores (all zero at the start).
    D3DVIEWPORT9 m_viewport = {};
    std::vector<HRESULT> m_createDeclarationResults;
    unsigned m_uVertexShaderCreations = 0;
    unsigned m_uPixelShaderCreations = 0;
    unsigned m_uDeclarationCreations = 0;
    // The elements of each CreateVertexDeclaration call, up to and including the end marker. A
    // list with no end marker within the longest declaration Direct3D takes (or no list) is
    // counted, refused with D3DERR_INVALIDCALL and not read further.
    std::vector<std::vector<D3DVERTEXELEMENT9>> m_declarationElements;
    unsigned m_uUnterminatedDeclarations = 0;
    // The result for call number uCall (counted from 0) of a results list.
    static HRESULT TakeCreationResult(const std::vector<HRESULT>& results, unsigned uCall);
    // Copies a declaration up to its end marker; false when there is none within reach.
    bool CopyDeclaration(const D3DVERTEXELEMENT9* pElements);
    // The bindings each DrawIndexedPrimitive saw, one record a call, in call order.
    struct TDrawBindings
    {
        IDirect3DVertexBuffer9* pStream0;
        UINT uStream0Offset, uStream0Stride;
        IDirect3DIndexBuffer9* pIndices;
        DWORD dwFVF;
        IDirect3DVertexShader9* pVertexShader;
        IDirect3DVertexBuffer9* pStream1;
        UINT uStream1Offset, uStream1Stride;
    };
    std::vector<TDrawBindings> m_drawBindings;
    IDirect3DVertexBuffer9* m_pStream1 = nullptr;
    // The light slots as accepted LightEnable calls left them, and as each DrawIndexedPrimitive
    // saw them (one record a call, in call order).
    WINBOOL m_lightsEnabled[8] = {};
    std::vector<std::array<WINBOOL, 8>> m_drawLights;
    UINT m_uStream1Offset = 0;
    UINT m_uStream1Stride = 0;
    // Stream 2 as the last SetStreamSource left it, and as each DrawIndexedPrimitive saw it.
    struct TStreamBinding
    {
        IDirect3DVertexBuffer9* pBuffer;
        UINT uOffset, uStride;
    };
    TStreamBinding m_stream2 = {};
    std::vector<TStreamBinding> m_drawStream2;
    // The material as SetMaterial left it (GetMaterial answers it), and how often it was set.
    D3DMATERIAL9 m_material = {};
    unsigned m_uMaterialSets = 0;
    // What GetDeviceCaps reports as the textures a pass can bind at once.
    DWORD m_dwMaxSimultaneousTextures = 8;
    // What GetDisplayMode answers.
    D3DDISPLAYMODE m_displayMode = {1024, 768, 60, D3DFMT_X8R8G8B8};

    /*** IDirect3DDevice9 ***/
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
    UINT STDMETHODCALLTYPE GetAvailableTextureMem() override;
    HRESULT STDMETHODCALLTYPE EvictManagedResources() override;
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT STDMETHODCALLTYPE GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                  IDirect3DSurface9* pCursorBitmap) override;
    void STDMETHODCALLTYPE SetCursorPosition(int X, int Y, DWORD Flags) override;
    WINBOOL STDMETHODCALLTYPE ShowCursor(WINBOOL bShow) override;
    HRESULT STDMETHODCALLTYPE CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                        IDirect3DSwapChain9** pSwapChain) override;
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
    UINT STDMETHODCALLTYPE GetNumberOfSwapChains() override;
    HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* src_rect, const RECT* dst_rect, HWND dst_window_override,
                                      const RGNDATA* dirty_region) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                            IDirect3DSurface9** ppBackBuffer) override;
    HRESULT STDMETHODCALLTYPE GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(WINBOOL bEnableDialogs) override;
    void STDMETHODCALLTYPE SetGammaRamp(UINT swapchain_idx, DWORD flags, const D3DGAMMARAMP* ramp) override;
    void STDMETHODCALLTYPE GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                            HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                                  D3DFORMAT Format, D3DPOOL Pool,
                                                  IDirect3DVolumeTexture9** ppVolumeTexture,
                                                  HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                                HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                 IDirect3DVertexBuffer9** ppVertexBuffer,
                                                 HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                 D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                 WINBOOL Lockable, IDirect3DSurface9** ppSurface,
                                                 HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                        D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                        WINBOOL Discard, IDirect3DSurface9** ppSurface,
                                                        HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* src_surface, const RECT* src_rect,
                                            IDirect3DSurface9* dst_surface, const POINT* dst_point) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                            IDirect3DBaseTexture9* pDestinationTexture) override;
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                  IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* src_surface, const RECT* src_rect,
                                          IDirect3DSurface9* dst_surface, const RECT* dst_rect,
                                          D3DTEXTUREFILTERTYPE filter) override;
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                          IDirect3DSurface9** ppSurface,
                                                          HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    HRESULT STDMETHODCALLTYPE BeginScene() override;
    HRESULT STDMETHODCALLTYPE EndScene() override;
    HRESULT STDMETHODCALLTYPE Clear(DWORD rect_count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                                    DWORD stencil) override;
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT STDMETHODCALLTYPE MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT STDMETHODCALLTYPE GetLight(DWORD Index, D3DLIGHT9*) override;
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD Index, WINBOOL Enable) override;
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD Index, WINBOOL* pEnable) override;
    HRESULT STDMETHODCALLTYPE SetClipPlane(DWORD index, const float* plane) override;
    HRESULT STDMETHODCALLTYPE GetClipPlane(DWORD Index, float* pPlane) override;
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
    HRESULT STDMETHODCALLTYPE BeginStateBlock() override;
    HRESULT STDMETHODCALLTYPE EndStateBlock(IDirect3DStateBlock9** ppSB) override;
    HRESULT STDMETHODCALLTYPE SetClipStatus(const D3DCLIPSTATUS9* clip_status) override;
    HRESULT STDMETHODCALLTYPE GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE ValidateDevice(DWORD* pNumPasses) override;
    HRESULT STDMETHODCALLTYPE SetPaletteEntries(UINT palette_idx, const PALETTEENTRY* entries) override;
    HRESULT STDMETHODCALLTYPE GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override;
    HRESULT STDMETHODCALLTYPE SetCurrentTexturePalette(UINT PaletteNumber) override;
    HRESULT STDMETHODCALLTYPE GetCurrentTexturePalette(UINT* PaletteNumber) override;
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* rect) override;
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override;
    HRESULT STDMETHODCALLTYPE SetSoftwareVertexProcessing(WINBOOL bSoftware) override;
    WINBOOL STDMETHODCALLTYPE GetSoftwareVertexProcessing() override;
    HRESULT STDMETHODCALLTYPE SetNPatchMode(float nSegments) override;
    float STDMETHODCALLTYPE GetNPatchMode() override;
    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                            UINT PrimitiveCount) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT BaseVertexIndex, UINT MinVertexIndex,
                                                   UINT NumVertices, UINT startIndex, UINT primCount) override;
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE primitive_type, UINT primitive_count, const void* data,
                                              UINT stride) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitive_type, UINT min_vertex_idx,
                                                     UINT vertex_count, UINT primitive_count, const void* index_data,
                                                     D3DFORMAT index_format, const void* data, UINT stride) override;
    HRESULT STDMETHODCALLTYPE ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                              IDirect3DVertexBuffer9* pDestBuffer,
                                              IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                      IDirect3DVertexDeclaration9** declaration) override;
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD FVF) override;
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* pFVF) override;
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* byte_code, IDirect3DVertexShader9** shader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT reg_idx, const float* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                                       UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT reg_idx, const int* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                                       UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT reg_idx, const WINBOOL* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, WINBOOL* pConstantData,
                                                       UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                              UINT OffsetInBytes, UINT Stride) override;
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                              UINT* OffsetInBytes, UINT* pStride) override;
    HRESULT STDMETHODCALLTYPE SetStreamSourceFreq(UINT StreamNumber, UINT Divider) override;
    HRESULT STDMETHODCALLTYPE GetStreamSourceFreq(UINT StreamNumber, UINT* Divider) override;
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* byte_code, IDirect3DPixelShader9** shader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT reg_idx, const float* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                                      UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT reg_idx, const int* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                                      UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT reg_idx, const WINBOOL* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, WINBOOL* pConstantData,
                                                      UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE DrawRectPatch(UINT handle, const float* segment_count,
                                            const D3DRECTPATCH_INFO* patch_info) override;
    HRESULT STDMETHODCALLTYPE DrawTriPatch(UINT handle, const float* segment_count,
                                           const D3DTRIPATCH_INFO* patch_info) override;
    HRESULT STDMETHODCALLTYPE DeletePatch(UINT Handle) override;
    HRESULT STDMETHODCALLTYPE CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

private:
    void NoteCall(const char* szCall);

    ULONG m_uRefs = 1;
};
#pragma GCC diagnostic pop

// The data behind a fake buffer.
std::vector<BYTE>& GetFakeVertexBufferData(IDirect3DVertexBuffer9* pBuffer);
std::vector<BYTE>& GetFakeIndexBufferData(IDirect3DIndexBuffer9* pBuffer);
