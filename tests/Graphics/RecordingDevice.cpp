/*
 * Implements a Direct3D 9 device for tests that draws nothing and instead records what it is told.
 * Setters count and log each call and, where the state is emulated, store it in plain arrays that
 * the getters and the indexed draw snapshots read. Buffers are real byte arrays behind the vertex
 * and index buffer interfaces, so tests can check what was written through Lock. Device and
 * buffers share one TDeviceRecord, which collects locks, releases and calls made after
 * MarkDestroyed. Tests prepare failures through result members, run the code under test, then
 * inspect the logs, with ClearCounts separating phases.
 */
#include "Graphics/RecordingDevice.h"

#include "Engine/DeviceManager.h"

#include <algorithm>
#include <cstring>

// Most methods ignore their arguments.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace
{
// One template serves both buffer kinds because their interfaces differ only in the base class and
// the description struct. The bytes live in m_data, which never changes size after construction,
// so a pointer given out by Lock stays valid until the buffer is deleted.
template <class Interface, class Desc>
class CFakeBuffer : public Interface
{
public:
    // The storage starts zero-filled, so a test can tell bytes that were written from bytes that
    // were not, as long as the written data is not itself zero.
    CFakeBuffer(UINT uLength, DWORD dwUsage, D3DPOOL pool, std::shared_ptr<TDeviceRecord> pRecord)
        : m_data(uLength, 0), m_dwUsage(dwUsage), m_pool(pool), m_pRecord(std::move(pRecord))
    {
    }
    virtual ~CFakeBuffer() = default;

    // Public because GetFakeVertexBufferData and GetFakeIndexBufferData hand it to tests directly,
    // without adding a lock to the record.
    std::vector<BYTE> m_data;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        Note(__func__);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        Note(__func__);
        return ++m_uRefs;
    }
    // Deletes the buffer when the count reaches zero, unlike the device and the shader below,
    // which only count. A new buffer holds one reference, so one Release without a prior AddRef
    // destroys it.
    ULONG STDMETHODCALLTYPE Release() override
    {
        Note(__func__);
        // The new count is kept in a local because m_uRefs no longer exists once the object has
        // deleted itself, yet the value must still be returned.
        const ULONG uRefs = --m_uRefs;
        if (uRefs == 0)
        {
            // Must come before the delete, since m_pRecord is a member of this object. Tests can
            // compare this count with the number of created buffers to find leaks.
            ++m_pRecord->uBuffersReleased;
            delete this;
        }
        return uRefs;
    }
    // The buffer knows only the shared record and not the device that made it, so there is no
    // device to return.
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override
    {
        Note(__func__);
        *ppDevice = nullptr;
        return D3DERR_INVALIDCALL;
    }
    // Accepts the data but stores nothing, which is why GetPrivateData reports that nothing was
    // found even after a successful call here.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override
    {
        Note(__func__);
        return D3D_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override
    {
        Note(__func__);
        return D3DERR_NOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override
    {
        Note(__func__);
        return D3D_OK;
    }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD) override
    {
        Note(__func__);
        return 0;
    }
    DWORD STDMETHODCALLTYPE GetPriority() override
    {
        Note(__func__);
        return 0;
    }
    void STDMETHODCALLTYPE PreLoad() override { Note(__func__); }
    // Desc() is value-initialised, so the type is zero, the same value that GetDesc leaves in the
    // Type field.
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override
    {
        Note(__func__);
        return Desc().Type;
    }
    // Returns a pointer straight into m_data, so writes by the caller are visible to the test at
    // once and Unlock has nothing to copy. The flags are recorded but have no effect: a discard
    // lock keeps the old contents, for example.
    HRESULT STDMETHODCALLTYPE Lock(UINT uOffset, UINT uSize, void** ppData, DWORD dwFlags) override
    {
        Note(__func__);
        // Recorded before any check, so refused locks appear in the list too. Entries stay there
        // after the buffer is deleted, so the stored buffer address serves to identify it and must
        // not be followed blindly.
        m_pRecord->locks.push_back(TLockRecord{this, uOffset, uSize, dwFlags});
        *ppData = nullptr;
        // A failure code set by the test in the shared record makes locks fail on all buffers of
        // this device, including those created earlier.
        if (FAILED(m_pRecord->hrLock))
            return m_pRecord->hrLock;
        // The offset is tested first so that the unsigned subtraction cannot wrap. With 100 bytes,
        // offset 60 and size 40 pass, size 41 fails, and offset 101 fails before the subtraction.
        // Size 0 passes for an offset up to 100 and yields the pointer at that offset.
        if (uOffset > m_data.size() || uSize > m_data.size() - uOffset)
            return D3DERR_INVALIDCALL;
        *ppData = m_data.data() + uOffset;
        return D3D_OK;
    }
    // Only counts. Calls are not matched with locks here, so a test that cares about pairing
    // compares uUnlocks with the successful entries in the lock list.
    HRESULT STDMETHODCALLTYPE Unlock() override
    {
        Note(__func__);
        ++m_pRecord->uUnlocks;
        return D3D_OK;
    }
    // Reports the size, usage and pool given at creation. The remaining fields stay zero, as the
    // format or FVF passed to the create call is not kept.
    HRESULT STDMETHODCALLTYPE GetDesc(Desc* pDesc) override
    {
        Note(__func__);
        std::memset(pDesc, 0, sizeof(*pDesc));
        pDesc->Size = static_cast<UINT>(m_data.size());
        pDesc->Usage = m_dwUsage;
        pDesc->Pool = m_pool;
        return D3D_OK;
    }

private:
    // A buffer of a destroyed device is as dead as the device.
    void Note(const char* szCall)
    {
        // The call is only logged, never blocked: the method carries on and returns its usual
        // result. The prefix separates a buffer's call from one on the device, for example "buffer
        // Lock".
        if (m_pRecord->bDestroyed)
            m_pRecord->callsAfterDestroyed.push_back(std::string("buffer ") + szCall);
    }

    // Starts at one because the create call passes this first reference to its caller.
    ULONG m_uRefs = 1;
    DWORD m_dwUsage;
    D3DPOOL m_pool;
    // Shared ownership lets a buffer outlive the CRecordingDevice object: a late Release can still
    // log itself and raise uBuffersReleased after the device object is gone.
    std::shared_ptr<TDeviceRecord> m_pRecord;
};

typedef CFakeBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> CFakeVertexBuffer;
typedef CFakeBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> CFakeIndexBuffer;

// A shader object with no code, used only as something non-null for GetVertexShader to return. It
// has no link to a device record, so its calls are never logged.
class CFakeVertexShader : public IDirect3DVertexShader9
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_uRefs; }
    // Never deletes, because the one instance is a global object and not allocated on the heap.
    ULONG STDMETHODCALLTYPE Release() override { return --m_uRefs; }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override
    {
        *ppDevice = nullptr;
        return D3DERR_INVALIDCALL;
    }
    HRESULT STDMETHODCALLTYPE GetFunction(void*, UINT* pSize) override
    {
        *pSize = 0;
        return D3D_OK;
    }
    ULONG m_uRefs = 1;
};

// Shared by all recording devices in the process, so its reference count carries over from one
// test to the next. Compare the count before and after an operation and not with a fixed number.
CFakeVertexShader g_fakeShader;
} // namespace

// The cast is unchecked, so the buffer must come from CreateVertexBuffer of a recording device.
// The returned reference is valid only until the last Release of that buffer.
std::vector<BYTE>& GetFakeVertexBufferData(IDirect3DVertexBuffer9* pBuffer)
{
    return static_cast<CFakeVertexBuffer*>(pBuffer)->m_data;
}

// The same precondition as for vertex buffers applies: the argument must have been made by
// CreateIndexBuffer of this class, and must still be alive.
std::vector<BYTE>& GetFakeIndexBufferData(IDirect3DIndexBuffer9* pBuffer)
{
    return static_cast<CFakeIndexBuffer*>(pBuffer)->m_data;
}

// The record is created here and then passed to each buffer the device makes, so all of them
// report to the same place.
CRecordingDevice::CRecordingDevice() : m_pRecord(std::make_shared<TDeviceRecord>()) {}

CRecordingDevice::~CRecordingDevice() = default;

// Sets a flag in the shared record, so the device and all its buffers, even those already handed
// out, begin to log their calls. No object is freed and no call starts to fail.
void CRecordingDevice::MarkDestroyed()
{
    m_pRecord->bDestroyed = true;
}

// Each interface method of the device calls this first with __func__, which is the bare method
// name, such as "SetTexture". Logging at the top means that calls which later return an error are
// caught as well. A new interface method needs the same first line, or its use after destruction
// goes unnoticed.
void CRecordingDevice::NoteCall(const char* szCall)
{
    if (m_pRecord->bDestroyed)
        m_pRecord->callsAfterDestroyed.push_back(szCall);
}

// Resets the counters and logs listed here so that a test can look at one phase alone. The
// emulated state is kept: render, texture stage and sampler states, enabled lights and current
// bindings remain, just as a real device keeps its state between frames.
void CRecordingDevice::ClearCounts()
{
    m_uRenderStateSets = m_uTextureStageSets = m_uSamplerSets = 0;
    m_renderStateCalls.clear();
    m_textureStageCalls.clear();
    m_samplerCalls.clear();
    m_stateCallOrder.clear();
    m_uTransformSets = m_uClipPlaneSets = m_uLightEnables = m_uLightSets = m_uMaterialSets = 0;
    m_vertexBufferLengths.clear();
    m_indexBufferLengths.clear();
    m_uDraws = m_uResets = 0;
    m_indexedDraws.clear();
    m_uBindings = 0;
    // These two belong to the shared record, so locks of every buffer of this device are
    // forgotten. The release count and the list of calls after destruction are left alone.
    m_pRecord->locks.clear();
    m_pRecord->uUnlocks = 0;
    m_constantCalls.clear();
    m_textureCalls.clear();
    m_transformTypes.clear();
    m_callOrder.clear();
}

// Refuses every interface, IUnknown included, and clears the output as COM requires on failure.
HRESULT STDMETHODCALLTYPE CRecordingDevice::QueryInterface(REFIID riid, void** ppvObject)
{
    NoteCall(__func__);
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CRecordingDevice::AddRef()
{
    NoteCall(__func__);
    return ++m_uRefs;
}

ULONG STDMETHODCALLTYPE CRecordingDevice::Release()
{
    NoteCall(__func__);
    // Owned by the test, never deleted through COM.
    return --m_uRefs;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::TestCooperativeLevel()
{
    NoteCall(__func__);
    return D3D_OK;
}

// Starts from zeroed caps, so each capability not set below reads as unsupported. Code under test
// that checks another cap takes its fallback path unless that cap is added here.
HRESULT STDMETHODCALLTYPE CRecordingDevice::GetDeviceCaps(D3DCAPS9* pCaps)
{
    NoteCall(__func__);
    std::memset(pCaps, 0, sizeof(*pCaps));
    pCaps->DeviceType = D3DDEVTYPE_HAL;
    pCaps->MaxStreams = 16;
    // Matches the eight entries that LightEnable can store. The six clip planes on the next line
    // likewise match the bound in SetClipPlane and GetClipPlane, so limits and arrays must change
    // together.
    pCaps->MaxActiveLights = 8;
    pCaps->MaxUserClipPlanes = 6;
    // The texture count and the stream offset support are members so that a test can play a weaker
    // or stronger card. They are read on each call, so they must be set before the code under test
    // queries the caps.
    pCaps->MaxSimultaneousTextures = m_dwMaxSimultaneousTextures;
    pCaps->DevCaps2 = m_bStreamOffset ? D3DDEVCAPS2_STREAMOFFSET : 0;
    return D3D_OK;
}

// Returns the result chosen by the test and counts the attempt either way. States and bindings are
// not put back to defaults, even on success, so a test that needs default state afterwards must
// load it itself.
HRESULT STDMETHODCALLTYPE CRecordingDevice::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters)
{
    NoteCall(__func__);
    ++m_uResets;
    return m_hrReset;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                               IDirect3DVertexBuffer9** ppVertexBuffer,
                                                               HANDLE* pSharedHandle)
{
    NoteCall(__func__);
    // The requested length is logged before the failure check, so a test sees refused attempts as
    // well as successful ones.
    m_vertexBufferLengths.push_back(Length);
    *ppVertexBuffer = nullptr;
    // The same member controls vertex and index buffers, and *ppVertexBuffer is already null here,
    // so the caller never sees an old pointer after a failure.
    if (FAILED(m_hrCreateBuffer))
        return m_hrCreateBuffer;
    *ppVertexBuffer = new CFakeVertexBuffer(Length, Usage, Pool, m_pRecord);
    return D3D_OK;
}

// Follows the same steps as CreateVertexBuffer but logs into its own length list. The caller owns
// the single reference of the new buffer.
HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                              IDirect3DIndexBuffer9** ppIndexBuffer,
                                                              HANDLE* pSharedHandle)
{
    NoteCall(__func__);
    m_indexBufferLengths.push_back(Length);
    *ppIndexBuffer = nullptr;
    if (FAILED(m_hrCreateBuffer))
        return m_hrCreateBuffer;
    *ppIndexBuffer = new CFakeIndexBuffer(Length, Usage, Pool, m_pRecord);
    return D3D_OK;
}

// Keeps the type of each call but only the matrix of the latest one, so to check several matrices
// a test must look between the calls. The matrix is copied without a null check and must be valid.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    NoteCall(__func__);
    ++m_uTransformSets;
    m_lastTransform = *matrix;
    m_transformTypes.push_back(state);
    // m_callOrder holds one letter per recorded call, across categories: M transform, R render
    // state, T texture stage, S sampler, X texture, V and P shader binding, v and p float
    // constants, D vertex declaration. A transform followed by a vertex shader reads "MV".
    m_callOrder.push_back('M');
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetLight(DWORD index, const D3DLIGHT9* light)
{
    NoteCall(__func__);
    ++m_uLightSets;
    return D3D_OK;
}

// With a failing m_hrLightEnable the attempt is counted but the light keeps its old state, like a
// driver that rejects the call. Indices of 8 and above are counted too, change nothing, and still
// get the configured result.
HRESULT STDMETHODCALLTYPE CRecordingDevice::LightEnable(DWORD Index, WINBOOL Enable)
{
    NoteCall(__func__);
    ++m_uLightEnables;
    if (Index < 8 && SUCCEEDED(m_hrLightEnable))
        m_lightsEnabled[Index] = Enable;
    return m_hrLightEnable;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetClipPlane(DWORD index, const float* plane)
{
    NoteCall(__func__);
    ++m_uClipPlaneSets;
    // The last plane is kept for any index, while the per-index copy below exists only for 0 to 5.
    // The caller must supply four floats, as the interface demands.
    std::memcpy(m_lastClipPlane, plane, sizeof(m_lastClipPlane));
    if (index < 6)
        std::memcpy(m_clipPlanes[index], plane, sizeof(m_clipPlanes[index]));
    return D3D_OK;
}

// Each call is counted and logged, even when the value is already set, which lets tests prove that
// a caching layer filters out redundant calls.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value)
{
    NoteCall(__func__);
    ++m_uRenderStateSets;
    m_renderStateCalls.emplace_back(State, Value);
    // m_stateCallOrder takes only R, T and S, so the order among the three kinds of state can be
    // checked without the other letters of m_callOrder in between.
    m_stateCallOrder.push_back('R');
    m_callOrder.push_back('R');
    // The stuck state imitates a driver that reports success but ignores the write: the call is
    // logged and returns D3D_OK, yet GetRenderState and later draw snapshots show the old value.
    // The bound protects the 256-entry array.
    if (State < 256 && State != m_dwStuckRenderState)
        m_renderStates[State] = Value;
    return D3D_OK;
}

// Reads the stored array, so it reflects what took effect and not merely what was requested. An
// index of 256 or more gives zero with success.
HRESULT STDMETHODCALLTYPE CRecordingDevice::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue)
{
    NoteCall(__func__);
    *pValue = State < 256 ? m_renderStates[State] : 0;
    return D3D_OK;
}

// The type is used directly as an index. Direct3D 9 numbers these types from 1 to 32, hence 33
// entries per stage with entry 0 unused.
HRESULT STDMETHODCALLTYPE CRecordingDevice::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                                 DWORD* pValue)
{
    NoteCall(__func__);
    *pValue = Stage < 8 && Type < 33 ? m_textureStates[Stage][Type] : 0;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                                 DWORD Value)
{
    NoteCall(__func__);
    ++m_uTextureStageSets;
    // Stage and type are packed into one number: stage 2 with type 4 gives 2 * 33 + 4 = 70.
    // Dividing by 33 gives the stage back and the remainder gives the type, provided the type is
    // below 33.
    m_textureStageCalls.emplace_back(Stage * 33 + Type, Value);
    m_stateCallOrder.push_back('T');
    m_callOrder.push_back('T');
    // The stuck type applies to all stages. As with the stuck render state, the call is logged and
    // succeeds but the stored value stays.
    if (Stage < 8 && Type < 33 && Type != m_dwStuckTextureStageType)
        m_textureStates[Stage][Type] = Value;
    return D3D_OK;
}

// Sampler types run from 1 to 13 in Direct3D 9, so 14 entries per sampler allow direct indexing.
HRESULT STDMETHODCALLTYPE CRecordingDevice::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue)
{
    NoteCall(__func__);
    *pValue = Sampler < 16 && Type < 14 ? m_samplerStates[Sampler][Type] : 0;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value)
{
    NoteCall(__func__);
    ++m_uSamplerSets;
    // Packed like the texture stage calls but with a factor of 14: sampler 1 with type 5 gives 19.
    // The two factors differ, so a key must be decoded with the one of its own list.
    m_samplerCalls.emplace_back(Sampler * 14 + Type, Value);
    m_stateCallOrder.push_back('S');
    m_callOrder.push_back('S');
    if (Sampler < 16 && Type < 14)
        m_samplerStates[Sampler][Type] = Value;
    return D3D_OK;
}

// Only counted. The arguments, states and bindings of the draw are not captured, unlike in
// DrawIndexedPrimitive.
HRESULT STDMETHODCALLTYPE CRecordingDevice::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                                          UINT PrimitiveCount)
{
    NoteCall(__func__);
    ++m_uDraws;
    return D3D_OK;
}

// Takes a full copy of the state at the moment of the draw, because later setters overwrite the
// live arrays. A test can thus run a whole frame and afterwards examine what each indexed draw
// would have used.
HRESULT STDMETHODCALLTYPE CRecordingDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT BaseVertexIndex,
                                                                 UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                                 UINT primCount)
{
    NoteCall(__func__);
    ++m_uDraws;
    // The entry is built in place, which avoids copying the large state arrays a second time. The
    // reference is good only until the vector grows again, so it must not be kept beyond this
    // call.
    m_indexedDraws.emplace_back();
    TDrawCall& draw = m_indexedDraws.back();
    draw.type = type;
    draw.baseVertex = BaseVertexIndex;
    draw.uMinIndex = MinVertexIndex;
    draw.uVertices = NumVertices;
    draw.uStartIndex = startIndex;
    draw.uPrimitives = primCount;
    // The sizes are those of the device arrays, so the arrays in TDrawCall must have the same
    // dimensions. Enlarge both sides together.
    std::memcpy(draw.renderStates, m_renderStates, sizeof(m_renderStates));
    std::memcpy(draw.textureStates, m_textureStates, sizeof(m_textureStates));
    std::memcpy(draw.samplerStates, m_samplerStates, sizeof(m_samplerStates));
    // The initialisers follow the field order of TDrawBindings, so reordering that struct would
    // silently mix up values of the same type, such as offset and stride.
    m_drawBindings.push_back(
        TDrawBindings{m_pStream0, m_uStream0Offset, m_uStream0Stride, m_pIndices, m_dwFVF, m_pVertexShader, m_pStream1,
                      m_uStream1Offset, m_uStream1Stride});
    m_drawLights.emplace_back();
    std::copy(m_lightsEnabled, m_lightsEnabled + 8, m_drawLights.back().begin());
    m_drawStream2.push_back(m_stream2);
    return D3D_OK;
}

// Copies the vertices because the caller's memory need not live beyond the call. Only triangle
// lists are captured: 2 triangles with a stride of 24 give 6 vertices and 144 bytes. Any other
// primitive type leaves m_lastUserVertices empty, though the draw is still counted.
HRESULT STDMETHODCALLTYPE CRecordingDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE primitive_type, UINT primitive_count,
                                                            const void* data, UINT stride)
{
    NoteCall(__func__);
    ++m_uDraws;
    UINT uVertices = primitive_type == D3DPT_TRIANGLELIST ? primitive_count * 3 : 0;
    const BYTE* pBytes = static_cast<const BYTE*>(data);
    m_lastUserVertices.assign(pBytes, pBytes + size_t(uVertices) * stride);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE primitive_type, UINT min_vertex_idx,
                                                                   UINT vertex_count, UINT primitive_count,
                                                                   const void* index_data, D3DFORMAT index_format,
                                                                   const void* data, UINT stride)
{
    NoteCall(__func__);
    ++m_uDraws;
    // The vertices are those the indices reach: min_vertex_idx .. min_vertex_idx + vertex_count.
    const BYTE* pBytes = static_cast<const BYTE*>(data);
    // Indices count from the start of data, so the copy begins at vertex 0 and not at the minimum
    // index. With a minimum of 2, 4 vertices and a stride of 20, it takes (2 + 4) * 20 = 120
    // bytes, and the captured indices fit the captured vertices unchanged.
    m_lastUserVertices.assign(pBytes, pBytes + size_t(min_vertex_idx + vertex_count) * stride);
    // Indices are captured for triangle lists only, while the vertices above are captured for
    // every type. Other primitive types clear m_lastUserIndices.
    const UINT uIndices = primitive_type == D3DPT_TRIANGLELIST ? primitive_count * 3 : 0;
    const BYTE* pIndices = static_cast<const BYTE*>(index_data);
    // Every format except D3DFMT_INDEX32 is treated as 16-bit. Two triangles then take 6 * 2 = 12
    // bytes, or 24 bytes with 32-bit indices.
    const size_t uIndexSize = index_format == D3DFMT_INDEX32 ? 4 : 2;
    m_lastUserIndices.assign(pIndices, pIndices + uIndices * uIndexSize);
    return D3D_OK;
}

// Tells whether a shader is bound, not which one: the result is the shared g_fakeShader, whatever
// pointer SetVertexShader received. To check the identity of the shader, use m_pVertexShader or
// the bindings of a draw.
HRESULT STDMETHODCALLTYPE CRecordingDevice::GetVertexShader(IDirect3DVertexShader9** ppShader)
{
    NoteCall(__func__);
    *ppShader = nullptr;
    if (m_bShaderBound)
    {
        // COM getters return an owned reference, so the count goes up here and the caller is
        // expected to release it.
        g_fakeShader.AddRef();
        *ppShader = &g_fakeShader;
    }
    return D3D_OK;
}

// Null unbinds the shader and is logged and counted like any other binding.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetVertexShader(IDirect3DVertexShader9* pShader)
{
    NoteCall(__func__);
    ++m_uBindings;
    m_bShaderBound = pShader != nullptr;
    m_pVertexShader = pShader;
    m_callOrder.push_back('V');
    return D3D_OK;
}

// Keeps the bindings of streams 0 to 2. Higher streams are counted in m_uBindings but their
// arguments are dropped, although the caps announce 16 streams. A null buffer simply overwrites
// the earlier binding.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                                            UINT OffsetInBytes, UINT Stride)
{
    NoteCall(__func__);
    ++m_uBindings;
    if (StreamNumber == 0)
    {
        m_pStream0 = pStreamData;
        m_uStream0Offset = OffsetInBytes;
        m_uStream0Stride = Stride;
    }
    if (StreamNumber == 1)
    {
        m_pStream1 = pStreamData;
        m_uStream1Offset = OffsetInBytes;
        m_uStream1Stride = Stride;
    }
    if (StreamNumber == 2)
        m_stream2 = TStreamBinding{pStreamData, OffsetInBytes, Stride};
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetIndices(IDirect3DIndexBuffer9* pIndexData)
{
    NoteCall(__func__);
    ++m_uBindings;
    m_pIndices = pIndexData;
    return D3D_OK;
}

// m_textureCalls receives each call with its stage, while only the first eight stages have a slot
// for the current texture. Null is recorded in the same way, so unbinding is visible to tests.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture)
{
    NoteCall(__func__);
    ++m_uBindings;
    if (Stage < 8)
        m_pTextures[Stage] = pTexture;
    m_textureCalls.emplace_back(Stage, pTexture);
    m_callOrder.push_back('X');
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetFVF(DWORD FVF)
{
    NoteCall(__func__);
    ++m_uBindings;
    m_dwFVF = FVF;
    return D3D_OK;
}

// Keeps both a flag and the pointer, and logs a capital P, which differs from the small p of pixel
// shader constants.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetPixelShader(IDirect3DPixelShader9* pShader)
{
    NoteCall(__func__);
    ++m_uBindings;
    m_bPixelShaderBound = pShader != nullptr;
    m_pPixelShader = pShader;
    m_callOrder.push_back('P');
    return D3D_OK;
}

// Everything below does nothing.

UINT STDMETHODCALLTYPE CRecordingDevice::GetAvailableTextureMem()
{
    NoteCall(__func__);
    return 0;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::EvictManagedResources()
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetDirect3D(IDirect3D9** ppD3D9)
{
    NoteCall(__func__);
    // Not emulated: D3DX helpers that ask for it fail instead of using a null object.
    if (ppD3D9)
        *ppD3D9 = nullptr;
    return D3DERR_INVALIDCALL;
}

// Reports the mode that the test stored in m_displayMode, whichever swap chain is asked for.
HRESULT STDMETHODCALLTYPE CRecordingDevice::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode)
{
    NoteCall(__func__);
    if (pMode)
        *pMode = m_displayMode;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetCursorProperties(UINT XHotSpot, UINT YHotSpot,
                                                                IDirect3DSurface9* pCursorBitmap)
{
    NoteCall(__func__);
    return D3D_OK;
}

void STDMETHODCALLTYPE CRecordingDevice::SetCursorPosition(int X, int Y, DWORD Flags)
{
    NoteCall(__func__);
}

WINBOOL STDMETHODCALLTYPE CRecordingDevice::ShowCursor(WINBOOL bShow)
{
    NoteCall(__func__);
    return 0;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                                                      IDirect3DSwapChain9** pSwapChain)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (pSwapChain)
        *pSwapChain = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (pSwapChain)
        *pSwapChain = nullptr;
    return D3DERR_NOTAVAILABLE;
}

// Zero agrees with GetSwapChain, which refuses every index.
UINT STDMETHODCALLTYPE CRecordingDevice::GetNumberOfSwapChains()
{
    NoteCall(__func__);
    return 0;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::Present(const RECT* src_rect, const RECT* dst_rect,
                                                    HWND dst_window_override, const RGNDATA* dirty_region)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                                          IDirect3DSurface9** ppBackBuffer)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppBackBuffer)
        *ppBackBuffer = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetDialogBoxMode(WINBOOL bEnableDialogs)
{
    NoteCall(__func__);
    return D3D_OK;
}

// Copies the ramp so that GetGammaRamp can return it later, as code that saves and restores the
// ramp expects. The swap chain and flags are ignored, and the pointer must be valid.
void STDMETHODCALLTYPE CRecordingDevice::SetGammaRamp(UINT swapchain_idx, DWORD flags, const D3DGAMMARAMP* ramp)
{
    NoteCall(__func__);
    m_gammaRamp = *ramp;
    ++m_uGammaRampSets;
}

void STDMETHODCALLTYPE CRecordingDevice::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp)
{
    NoteCall(__func__);
    *pRamp = m_gammaRamp;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                                          D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                                          HANDLE* pSharedHandle)
{
    NoteCall(__func__);
    // Not emulated: callers see a failed creation and a null result.
    if (ppTexture)
        *ppTexture = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels,
                                                                DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                                IDirect3DVolumeTexture9** ppVolumeTexture,
                                                                HANDLE* pSharedHandle)
{
    NoteCall(__func__);
    // Not emulated: callers see a failed creation and a null result.
    if (ppVolumeTexture)
        *ppVolumeTexture = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage,
                                                              D3DFORMAT Format, D3DPOOL Pool,
                                                              IDirect3DCubeTexture9** ppCubeTexture,
                                                              HANDLE* pSharedHandle)
{
    NoteCall(__func__);
    // Counted so that a test can prove that the code under test tried to create a cube texture and
    // then coped with the refusal. The other texture creations fail without being counted.
    ++m_uRefusedCubeCreations;
    // Not emulated: callers see a failed creation and a null result.
    if (ppCubeTexture)
        *ppCubeTexture = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                               D3DMULTISAMPLE_TYPE MultiSample,
                                                               DWORD MultisampleQuality, WINBOOL Lockable,
                                                               IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppSurface)
        *ppSurface = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                      D3DMULTISAMPLE_TYPE MultiSample,
                                                                      DWORD MultisampleQuality, WINBOOL Discard,
                                                                      IDirect3DSurface9** ppSurface,
                                                                      HANDLE* pSharedHandle)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppSurface)
        *ppSurface = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::UpdateSurface(IDirect3DSurface9* src_surface, const RECT* src_rect,
                                                          IDirect3DSurface9* dst_surface, const POINT* dst_point)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                                          IDirect3DBaseTexture9* pDestinationTexture)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                                IDirect3DSurface9* pDestSurface)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::StretchRect(IDirect3DSurface9* src_surface, const RECT* src_rect,
                                                        IDirect3DSurface9* dst_surface, const RECT* dst_rect,
                                                        D3DTEXTUREFILTERTYPE filter)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                                        D3DPOOL Pool, IDirect3DSurface9** ppSurface,
                                                                        HANDLE* pSharedHandle)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppSurface)
        *ppSurface = nullptr;
    return D3DERR_NOTAVAILABLE;
}

// Succeeds without remembering the surface, which is why GetRenderTarget has nothing to return and
// reports a failure.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppRenderTarget)
        *ppRenderTarget = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppZStencilSurface)
        *ppZStencilSurface = nullptr;
    return D3DERR_NOTAVAILABLE;
}

// Scene calls leave no trace in the logs, and draws are accepted outside a scene as well, so begin
// and end pairing is not checked here.
HRESULT STDMETHODCALLTYPE CRecordingDevice::BeginScene()
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::EndScene()
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::Clear(DWORD rect_count, const D3DRECT* rects, DWORD flags, D3DCOLOR color,
                                                  float z, DWORD stencil)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix)
{
    NoteCall(__func__);
    return D3D_OK;
}

// Does not change m_lastTransform or raise m_uTransformSets, so only matrices passed to
// SetTransform show up in the records.
HRESULT STDMETHODCALLTYPE CRecordingDevice::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix)
{
    NoteCall(__func__);
    return D3D_OK;
}

// Stores the viewport for GetViewport. Null is ignored and still reported as success, whereas
// SetMaterial rejects it.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetViewport(const D3DVIEWPORT9* viewport)
{
    NoteCall(__func__);
    if (viewport)
        m_viewport = *viewport;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetViewport(D3DVIEWPORT9* pViewport)
{
    NoteCall(__func__);
    if (pViewport)
        *pViewport = m_viewport;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetMaterial(const D3DMATERIAL9* material)
{
    NoteCall(__func__);
    // A rejected null material leaves the stored one intact and is not counted, so m_uMaterialSets
    // holds only the accepted calls.
    if (!material)
        return D3DERR_INVALIDCALL;
    m_material = *material;
    ++m_uMaterialSets;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetMaterial(D3DMATERIAL9* pMaterial)
{
    NoteCall(__func__);
    if (!pMaterial)
        return D3DERR_INVALIDCALL;
    *pMaterial = m_material;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetLight(DWORD Index, D3DLIGHT9*)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetLightEnable(DWORD Index, WINBOOL* pEnable)
{
    NoteCall(__func__);
    return D3D_OK;
}

// Returns the plane last set for that index, from the per-index copies and not from
// m_lastClipPlane. Indices from 6 upwards are refused here although SetClipPlane accepts them with
// success.
HRESULT STDMETHODCALLTYPE CRecordingDevice::GetClipPlane(DWORD Index, float* pPlane)
{
    NoteCall(__func__);
    if (!pPlane || Index >= 6)
        return D3DERR_INVALIDCALL;
    std::memcpy(pPlane, m_clipPlanes[Index], sizeof(m_clipPlanes[Index]));
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppSB)
        *ppSB = nullptr;
    return D3DERR_NOTAVAILABLE;
}

// Does not switch the device into a recording mode: states set after this call still change the
// live arrays at once. The matching EndStateBlock then fails, so callers get no block.
HRESULT STDMETHODCALLTYPE CRecordingDevice::BeginStateBlock()
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::EndStateBlock(IDirect3DStateBlock9** ppSB)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppSB)
        *ppSB = nullptr;
    return D3DERR_NOTAVAILABLE;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetClipStatus(const D3DCLIPSTATUS9* clip_status)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetClipStatus(D3DCLIPSTATUS9* pClipStatus)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture)
{
    NoteCall(__func__);
    // Nothing is bound on this device.
    if (ppTexture)
        *ppTexture = nullptr;
    return D3D_OK;
}

// Lets a test decide whether the current state is acceptable. The callback receives this device
// and can read its stored states and bindings, then returns the result for the caller. Without a
// callback every state passes.
HRESULT STDMETHODCALLTYPE CRecordingDevice::ValidateDevice(DWORD* pNumPasses)
{
    NoteCall(__func__);
    ++m_uValidations;
    // The count is written before the callback runs, so the caller gets one pass even when
    // validation fails.
    if (pNumPasses)
        *pNumPasses = 1;
    return m_validate ? m_validate(*this) : D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetPaletteEntries(UINT palette_idx, const PALETTEENTRY* entries)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetCurrentTexturePalette(UINT PaletteNumber)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetCurrentTexturePalette(UINT* PaletteNumber)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetScissorRect(const RECT* rect)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetScissorRect(RECT* pRect)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetSoftwareVertexProcessing(WINBOOL bSoftware)
{
    NoteCall(__func__);
    return D3D_OK;
}

WINBOOL STDMETHODCALLTYPE CRecordingDevice::GetSoftwareVertexProcessing()
{
    NoteCall(__func__);
    return 0;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetNPatchMode(float nSegments)
{
    NoteCall(__func__);
    return D3D_OK;
}

float STDMETHODCALLTYPE CRecordingDevice::GetNPatchMode()
{
    NoteCall(__func__);
    return 0;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::ProcessVertices(UINT SrcStartIndex, UINT DestIndex, UINT VertexCount,
                                                            IDirect3DVertexBuffer9* pDestBuffer,
                                                            IDirect3DVertexDeclaration9* pVertexDecl, DWORD Flags)
{
    NoteCall(__func__);
    return D3D_OK;
}

// Outcomes can be scripted per call, and the elements are kept for inspection. The device stores
// the new object in m_createdDeclarations and gives out the plain pointer. On failure the output
// parameter is not written.
HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                                    IDirect3DVertexDeclaration9** declaration)
{
    NoteCall(__func__);
    // The scripted result is taken first, so a malformed declaration also uses up one entry and
    // later entries stay matched to the call number. The counter thus includes failed attempts.
    const HRESULT hr = TakeCreationResult(m_createDeclarationResults, m_uDeclarationCreations++);
    // Copying comes before the scripted failure is returned, so the elements of a refused but
    // well-formed declaration are still available to the test.
    if (!CopyDeclaration(elements))
        return D3DERR_INVALIDCALL;
    if (FAILED(hr))
        return hr;
    m_createdDeclarations.emplace_back(new CCountedDeclaration());
    *declaration = m_createdDeclarations.back().get();
    return D3D_OK;
}

// Logged as D but not added to m_uBindings, unlike SetFVF, which is counted there and leaves no
// letter in the order.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl)
{
    NoteCall(__func__);
    m_pVertexDeclaration = pDecl;
    m_callOrder.push_back('D');
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl)
{
    NoteCall(__func__);
    // Nothing is bound on this device.
    if (ppDecl)
        *ppDecl = nullptr;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetFVF(DWORD* pFVF)
{
    NoteCall(__func__);
    return D3D_OK;
}

// The byte code is not examined, so any pointer works. Success or failure comes only from
// m_createVertexShaderResults, indexed by the number of earlier creations. The device keeps the
// object in m_createdVertexShaders, and a failure leaves the output untouched.
HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateVertexShader(const DWORD* byte_code, IDirect3DVertexShader9** shader)
{
    NoteCall(__func__);
    const HRESULT hr = TakeCreationResult(m_createVertexShaderResults, m_uVertexShaderCreations++);
    if (FAILED(hr))
        return hr;
    m_createdVertexShaders.emplace_back(new CCountedVertexShader());
    *shader = m_createdVertexShaders.back().get();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetVertexShaderConstantF(UINT reg_idx, const float* data, UINT count)
{
    NoteCall(__func__);
    // Each register holds four floats, so a count of 2 copies 8 values. The leading false marks
    // vertex shader constants, while SetPixelShaderConstantF puts true into the same list. The
    // data is copied because the caller may reuse its array right away.
    m_constantCalls.push_back({false, reg_idx, count, std::vector<float>(data, data + size_t(count) * 4)});
    m_callOrder.push_back('v');
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                                                     UINT Vector4fCount)
{
    NoteCall(__func__);
    return D3D_OK;
}

// Integer and boolean constants are accepted but not recorded. m_constantCalls therefore contains
// float constants only, for both shader kinds.
HRESULT STDMETHODCALLTYPE CRecordingDevice::SetVertexShaderConstantI(UINT reg_idx, const int* data, UINT count)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                                                     UINT Vector4iCount)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetVertexShaderConstantB(UINT reg_idx, const WINBOOL* data, UINT count)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetVertexShaderConstantB(UINT StartRegister, WINBOOL* pConstantData,
                                                                     UINT BoolCount)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                                            UINT* OffsetInBytes, UINT* pStride)
{
    NoteCall(__func__);
    // Nothing is bound on this device.
    if (ppStreamData)
        *ppStreamData = nullptr;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetStreamSourceFreq(UINT StreamNumber, UINT Divider)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetStreamSourceFreq(UINT StreamNumber, UINT* Divider)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetIndices(IDirect3DIndexBuffer9** ppIndexData)
{
    NoteCall(__func__);
    // Nothing is bound on this device.
    if (ppIndexData)
        *ppIndexData = nullptr;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreatePixelShader(const DWORD* byte_code, IDirect3DPixelShader9** shader)
{
    NoteCall(__func__);
    // Pixel shaders have their own script and counter, so a test can fail one kind of shader while
    // the other kind still succeeds.
    const HRESULT hr = TakeCreationResult(m_createPixelShaderResults, m_uPixelShaderCreations++);
    if (FAILED(hr))
        return hr;
    m_createdPixelShaders.emplace_back(new CCountedPixelShader());
    *shader = m_createdPixelShaders.back().get();
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetPixelShader(IDirect3DPixelShader9** ppShader)
{
    NoteCall(__func__);
    // Nothing is bound on this device.
    if (ppShader)
        *ppShader = nullptr;
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetPixelShaderConstantF(UINT reg_idx, const float* data, UINT count)
{
    NoteCall(__func__);
    // Shares m_constantCalls with the vertex shader version, which keeps the relative order of
    // both kinds. The leading true marks the pixel side.
    m_constantCalls.push_back({true, reg_idx, count, std::vector<float>(data, data + size_t(count) * 4)});
    m_callOrder.push_back('p');
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                                                    UINT Vector4fCount)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetPixelShaderConstantI(UINT reg_idx, const int* data, UINT count)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                                                    UINT Vector4iCount)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::SetPixelShaderConstantB(UINT reg_idx, const WINBOOL* data, UINT count)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::GetPixelShaderConstantB(UINT StartRegister, WINBOOL* pConstantData,
                                                                    UINT BoolCount)
{
    NoteCall(__func__);
    return D3D_OK;
}

// Patch draws are not counted in m_uDraws and leave no snapshot.
HRESULT STDMETHODCALLTYPE CRecordingDevice::DrawRectPatch(UINT handle, const float* segment_count,
                                                          const D3DRECTPATCH_INFO* patch_info)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::DrawTriPatch(UINT handle, const float* segment_count,
                                                         const D3DTRIPATCH_INFO* patch_info)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::DeletePatch(UINT Handle)
{
    NoteCall(__func__);
    return D3D_OK;
}

HRESULT STDMETHODCALLTYPE CRecordingDevice::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery)
{
    NoteCall(__func__);
    // Not emulated: callers see a failure and a null result.
    if (ppQuery)
        *ppQuery = nullptr;
    return D3DERR_NOTAVAILABLE;
}

// Fills the state arrays with the values CDeviceManager assumes at start, so device and wrapper
// agree before a test begins. The arrays are written directly and not through the setters, so no
// counter or log changes and the stuck states do not get in the way.
bool CRecordingDevice::LoadStartState()
{
    // A wrapper without a device holds the start state and zero for every other state.
    CDeviceManager manager;
    manager.SetDevice(nullptr);
    // The loops run to the wrapper's limits, so those constants must not exceed the array sizes
    // used by the setters above.
    for (DWORD r = 0; r < CDeviceManager::RenderStateCount; ++r)
        m_renderStates[r] = manager.GetRenderState(static_cast<D3DRENDERSTATETYPE>(r));
    for (DWORD s = 0; s < CDeviceManager::TextureStageCount; ++s)
    {
        for (DWORD t = 0; t < CDeviceManager::TextureStateTypeCount; ++t)
            m_textureStates[s][t] = manager.GetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(t));
        // Samplers share the outer loop with the texture stages, so only those below
        // TextureStageCount are loaded. Any sampler beyond that keeps its present values.
        for (DWORD t = 0; t < CDeviceManager::SamplerStateTypeCount; ++t)
            m_samplerStates[s][t] = manager.GetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t));
    }
    return true;
}

// Gives the scripted result for a call number that starts at zero, and success once the script has
// ended. With { D3D_OK, E_FAIL } the first creation works, the second fails and all later ones
// work. An empty script means that nothing fails.
HRESULT CRecordingDevice::TakeCreationResult(const std::vector<HRESULT>& results, unsigned uCall)
{
    return uCall < results.size() ? results[uCall] : D3D_OK;
}

// Copies the elements up to and including the end marker, so two real elements give a stored list
// of three. Returns false and raises m_uUnterminatedDeclarations when the pointer is null or no
// marker turns up, and then nothing is stored.
bool CRecordingDevice::CopyDeclaration(const D3DVERTEXELEMENT9* pElements)
{
    std::vector<D3DVERTEXELEMENT9> copy;
    // The marker is not part of the allowed length, so the limit is inclusive: with a maximum of
    // 64 elements, up to 65 entries are read. The bound stops the scan from running on through
    // memory when the marker is absent.
    for (size_t i = 0; pElements && i <= MAXD3DDECLLENGTH; ++i)
    {
        copy.push_back(pElements[i]);
        // Both fields must match, as in the D3DDECL_END macro, which sets stream 0xFF together
        // with the unused type.
        if (pElements[i].Stream == 0xFF && pElements[i].Type == D3DDECLTYPE_UNUSED)
        {
            m_declarationElements.push_back(copy);
            return true;
        }
    }
    ++m_uUnterminatedDeclarations;
    return false;
}
