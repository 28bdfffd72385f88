// The C form of the Direct3D interfaces names every entry of a function table, which is what the
// patching needs; the rest of the program uses the C++ form of the same objects.
#define CINTERFACE
#include "DeviceCallRecorder.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <type_traits>

namespace DeviceCallRecorder
{
namespace
{
// The kind picks the case in Replay and indexes both c_kindNames and the counters, so a new kind
// goes before KindCount, with its name at the same position in the name table and a case in
// Replay.
enum EKind
{
    KSetRenderState, KSetTextureStageState, KSetSamplerState, KSetTransform, KMultiplyTransform, KSetTexture,
    KSetVertexShader, KSetPixelShader, KSetVSConstantF, KSetPSConstantF, KSetVSConstantI, KSetPSConstantI,
    KSetVSConstantB, KSetPSConstantB, KSetFVF, KSetVertexDeclaration, KSetStreamSource, KSetStreamSourceFreq,
    KSetIndices, KDrawPrimitive, KDrawIndexedPrimitive, KDrawPrimitiveUP, KDrawIndexedPrimitiveUP, KClear,
    KSetRenderTarget, KSetDepthStencilSurface, KSetViewport, KSetMaterial, KSetLight, KLightEnable,
    KSetClipPlane, KSetScissorRect, KBeginScene, KEndScene, KStretchRect, KCreateQuery, KQueryIssue, KQueryWait,
    KVertexBufferLock, KIndexBufferLock, KTextureLock, KSurfaceLock, KindCount
};
// Names in the order of EKind. The array is sized by KindCount: one name too many does not
// compile, but one too few leaves a null pointer at the end, and a swapped pair labels the counts
// wrongly without any error.
const char* const c_kindNames[KindCount] = {
    "SetRenderState", "SetTextureStageState", "SetSamplerState", "SetTransform", "MultiplyTransform", "SetTexture",
    "SetVertexShader", "SetPixelShader", "SetVertexShaderConstantF", "SetPixelShaderConstantF",
    "SetVertexShaderConstantI", "SetPixelShaderConstantI", "SetVertexShaderConstantB", "SetPixelShaderConstantB",
    "SetFVF", "SetVertexDeclaration", "SetStreamSource", "SetStreamSourceFreq", "SetIndices", "DrawPrimitive",
    "DrawIndexedPrimitive", "DrawPrimitiveUP", "DrawIndexedPrimitiveUP", "Clear", "SetRenderTarget",
    "SetDepthStencilSurface", "SetViewport", "SetMaterial", "SetLight", "LightEnable", "SetClipPlane",
    "SetScissorRect", "BeginScene", "EndScene", "StretchRect", "CreateQuery", "IDirect3DQuery9::Issue",
    "IDirect3DQuery9::GetData (waits)", "IDirect3DVertexBuffer9::Lock", "IDirect3DIndexBuffer9::Lock",
    "IDirect3DTexture9::LockRect", "IDirect3DSurface9::LockRect"};

// Arguments as 32-bit words (pointers, numbers, floats by their bits); pointed-to data in the
// byte store, at uData. For StretchRect a second block follows the first. A lock is one record
// (Lock, the bytes written, Unlock); a rectangle lock keeps its rows in a[7].
struct TRecord
{
    // Selects the meaning of the words in a: for KSetRenderState a[0] is the state and a[1] its
    // value, for KSetStreamSource they are stream, buffer, offset and stride. Each hook and its
    // case in Replay must agree on this layout.
    EKind kind;
    // The object the call was made on: the device, a buffer, a texture, a surface or a query. No
    // reference is taken on it or on the objects named in a, so they must still exist when the
    // recording is replayed.
    void* pObject;
    uint32_t a[8];
    // An offset into g_state.bytes rather than a pointer, since the store moves in memory as it
    // grows.
    uint32_t uData;
    // 0 means that the call had no data; Data then gives null, so a null argument is replayed as
    // null.
    uint32_t uSize;
};

// A lock between its Lock and its Unlock: the bytes are taken at the Unlock, when they are written.
struct TOpenLock
{
    // The key by which the Unlock finds its lock. For a texture it is the address plus the level,
    // used for comparison and never dereferenced.
    void* pObject;
    // An index, because other calls recorded between the Lock and the Unlock can move the records.
    size_t nRecord;
    const BYTE* pBits;
    // 0 for a read-only lock, which makes CloseLock store no bytes.
    size_t nRows;
    size_t nRowBytes;
    // The distance between rows in the locked memory. It may be larger than nRowBytes or negative;
    // buffers use one row and a pitch of 0.
    INT iPitch;
};

// Everything the hooks, the analysis and the replay share. The hooks are plain functions put in
// the interfaces' tables and get no context of their own, so this has to be global.
struct TState
{
    // Set once the device's table is patched. A second Install must not copy the tables again: the
    // copies would then hold the hooks, and a hook would call itself without end.
    bool bInstalled = false;
    bool bRecording = false;
    std::vector<TRecord> records;
    std::vector<BYTE> bytes;
    std::vector<TOpenLock> openLocks;
    // Queries created while recording, by creation: the replay makes its own in their place.
    std::vector<void*> createdQueries;
    // The replay's queries by creation slot. They outlive a Replay, and the next one releases and
    // remakes them slot by slot; ReleaseReplayObjects drops the rest.
    std::vector<IDirect3DQuery9*> replayQueries;
    // Per record, from Stop: it repeats a value (see RepeatFlags).
    std::vector<bool> repeats;
    // Inside a recorded resource call: Wine's texture lock locks its surface through the
    // surface's own table, which must not count twice.
    int iInside = 0;
};
TState g_state;

// Copies of the tables as they were before patching. The hooks forward through them, and Replay
// calls through them too, so that a replay neither runs the hooks nor adds to the recording it is
// reading.
IDirect3DDevice9Vtbl g_device;
IDirect3DVertexBuffer9Vtbl g_vertexBuffer;
IDirect3DIndexBuffer9Vtbl g_indexBuffer;
IDirect3DTexture9Vtbl g_texture;
IDirect3DSurface9Vtbl g_surface;
IDirect3DQuery9Vtbl g_query;

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float Float(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// Keeps a pointer in one argument word. The cast cuts it to 32 bits, so Pointer gives the same
// address back only where addresses fit into 32 bits.
uint32_t Word(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
template <class T>
T* Pointer(uint32_t u)
{
    return reinterpret_cast<T*>(uintptr_t(u));
}

// Appends one record and copies the pointed-to data at once, since the caller may change or free
// it after the call. args may hold at most the eight words of TRecord::a, and nothing checks this.
// The returned reference holds until the next record is added.
TRecord& Add(EKind kind, void* pObject, std::initializer_list<uint32_t> args, const void* pData = nullptr,
             size_t nSize = 0)
{
    TRecord record = {};
    record.kind = kind;
    record.pObject = pObject;
    size_t i = 0;
    for (uint32_t u : args)
        record.a[i++] = u;
    // The data begin where the store ends now, so this must be read before the insert below.
    record.uData = uint32_t(g_state.bytes.size());
    record.uSize = uint32_t(pData ? nSize : 0);
    if (pData && nSize)
    {
        const BYTE* p = static_cast<const BYTE*>(pData);
        g_state.bytes.insert(g_state.bytes.end(), p, p + nSize);
    }
    g_state.records.push_back(record);
    return g_state.records.back();
}
// The pointer holds until the byte store next grows. Replay can keep it during a call because its
// calls go past the hooks and add nothing.
const BYTE* Data(const TRecord& record)
{
    return record.uSize ? g_state.bytes.data() + record.uData : nullptr;
}

// How many vertices, or indices for an indexed draw, a number of primitives uses; the UP draws
// need it to know how much of the caller's memory to copy. Two triangles take 6 in a list, and 4
// in a strip or a fan, which both fall to the default.
UINT VertexCount(D3DPRIMITIVETYPE type, UINT uPrimitives)
{
    switch (type)
    {
    case D3DPT_POINTLIST: return uPrimitives;
    case D3DPT_LINELIST: return 2 * uPrimitives;
    case D3DPT_LINESTRIP: return uPrimitives + 1;
    case D3DPT_TRIANGLELIST: return 3 * uPrimitives;
    default: return uPrimitives + 2;
    }
}

// Read at every call: with recording off, a hook does nothing but forward to the saved table.
#define REC (g_state.bRecording)
typedef IDirect3DDevice9 D;

// The setting and draw hooks share one pattern: record the arguments first, then forward the call
// and return its result. The record is made whatever the result, so a call the device refuses is
// recorded and replayed too.
HRESULT WINAPI SetRenderState(D* p, D3DRENDERSTATETYPE s, DWORD v)
{ if (REC) Add(KSetRenderState, p, {uint32_t(s), v}); return g_device.SetRenderState(p, s, v); }
HRESULT WINAPI SetTextureStageState(D* p, DWORD st, D3DTEXTURESTAGESTATETYPE t, DWORD v)
{ if (REC) Add(KSetTextureStageState, p, {st, uint32_t(t), v}); return g_device.SetTextureStageState(p, st, t, v); }
HRESULT WINAPI SetSamplerState(D* p, DWORD st, D3DSAMPLERSTATETYPE t, DWORD v)
{ if (REC) Add(KSetSamplerState, p, {st, uint32_t(t), v}); return g_device.SetSamplerState(p, st, t, v); }
// The matrix is copied by value, as its 64 bytes. A null matrix is recorded with size 0 and so
// replayed as null.
HRESULT WINAPI SetTransform(D* p, D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m)
{ if (REC) Add(KSetTransform, p, {uint32_t(s)}, m, m ? sizeof(*m) : 0); return g_device.SetTransform(p, s, m); }
HRESULT WINAPI MultiplyTransform(D* p, D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m)
{ if (REC) Add(KMultiplyTransform, p, {uint32_t(s)}, m, m ? sizeof(*m) : 0); return g_device.MultiplyTransform(p, s, m); }
// The texture is kept as its address, and its contents are not copied; changes to them come back
// through the recorded locks.
HRESULT WINAPI SetTexture(D* p, DWORD st, IDirect3DBaseTexture9* t)
{ if (REC) Add(KSetTexture, p, {st, Word(t)}); return g_device.SetTexture(p, st, t); }
HRESULT WINAPI SetVertexShader(D* p, IDirect3DVertexShader9* s)
{ if (REC) Add(KSetVertexShader, p, {Word(s)}); return g_device.SetVertexShader(p, s); }
HRESULT WINAPI SetPixelShader(D* p, IDirect3DPixelShader9* s)
{ if (REC) Add(KSetPixelShader, p, {Word(s)}); return g_device.SetPixelShader(p, s); }
// A float or integer constant register holds four 32-bit values, hence 16 bytes a register: 4
// registers from r on make 64 bytes.
HRESULT WINAPI SetVSConstantF(D* p, UINT r, const float* d, UINT c)
{ if (REC) Add(KSetVSConstantF, p, {r, c}, d, d ? 16 * c : 0); return g_device.SetVertexShaderConstantF(p, r, d, c); }
HRESULT WINAPI SetPSConstantF(D* p, UINT r, const float* d, UINT c)
{ if (REC) Add(KSetPSConstantF, p, {r, c}, d, d ? 16 * c : 0); return g_device.SetPixelShaderConstantF(p, r, d, c); }
HRESULT WINAPI SetVSConstantI(D* p, UINT r, const int* d, UINT c)
{ if (REC) Add(KSetVSConstantI, p, {r, c}, d, d ? 16 * c : 0); return g_device.SetVertexShaderConstantI(p, r, d, c); }
HRESULT WINAPI SetPSConstantI(D* p, UINT r, const int* d, UINT c)
{ if (REC) Add(KSetPSConstantI, p, {r, c}, d, d ? 16 * c : 0); return g_device.SetPixelShaderConstantI(p, r, d, c); }
// A boolean register is a single 4-byte WINBOOL, unlike the 16 bytes of the float and integer
// registers.
HRESULT WINAPI SetVSConstantB(D* p, UINT r, const WINBOOL* d, UINT c)
{ if (REC) Add(KSetVSConstantB, p, {r, c}, d, d ? 4 * c : 0); return g_device.SetVertexShaderConstantB(p, r, d, c); }
HRESULT WINAPI SetPSConstantB(D* p, UINT r, const WINBOOL* d, UINT c)
{ if (REC) Add(KSetPSConstantB, p, {r, c}, d, d ? 4 * c : 0); return g_device.SetPixelShaderConstantB(p, r, d, c); }
HRESULT WINAPI SetFVF(D* p, DWORD f)
{ if (REC) Add(KSetFVF, p, {f}); return g_device.SetFVF(p, f); }
HRESULT WINAPI SetVertexDeclaration(D* p, IDirect3DVertexDeclaration9* v)
{ if (REC) Add(KSetVertexDeclaration, p, {Word(v)}); return g_device.SetVertexDeclaration(p, v); }
HRESULT WINAPI SetStreamSource(D* p, UINT n, IDirect3DVertexBuffer9* b, UINT o, UINT s)
{ if (REC) Add(KSetStreamSource, p, {n, Word(b), o, s}); return g_device.SetStreamSource(p, n, b, o, s); }
HRESULT WINAPI SetStreamSourceFreq(D* p, UINT n, UINT d)
{ if (REC) Add(KSetStreamSourceFreq, p, {n, d}); return g_device.SetStreamSourceFreq(p, n, d); }
HRESULT WINAPI SetIndices(D* p, IDirect3DIndexBuffer9* i)
{ if (REC) Add(KSetIndices, p, {Word(i)}); return g_device.SetIndices(p, i); }
HRESULT WINAPI DrawPrimitive(D* p, D3DPRIMITIVETYPE t, UINT s, UINT c)
{ if (REC) Add(KDrawPrimitive, p, {uint32_t(t), s, c}); return g_device.DrawPrimitive(p, t, s, c); }
// The base vertex index may be negative. It is kept by its bits and cast back to INT in Replay, so
// -4 returns as -4.
HRESULT WINAPI DrawIndexedPrimitive(D* p, D3DPRIMITIVETYPE t, INT b, UINT mi, UINT n, UINT s, UINT c)
{
    if (REC)
        Add(KDrawIndexedPrimitive, p, {uint32_t(t), uint32_t(b), mi, n, s, c});
    return g_device.DrawIndexedPrimitive(p, t, b, mi, n, s, c);
}
// The vertices come straight from the caller's memory, so all those the draw uses are copied: a
// strip of 3 triangles with a stride of 20 bytes takes 5 * 20 = 100 bytes.
HRESULT WINAPI DrawPrimitiveUP(D* p, D3DPRIMITIVETYPE t, UINT c, const void* v, UINT s)
{
    if (REC)
        Add(KDrawPrimitiveUP, p, {uint32_t(t), c, s}, v, v ? size_t(VertexCount(t, c)) * s : 0);
    return g_device.DrawPrimitiveUP(p, t, c, v, s);
}
// Both of the caller's arrays go into one data block, the indices first. Their size in bytes is
// kept in a[6], where Replay finds the start of the vertices.
HRESULT WINAPI DrawIndexedPrimitiveUP(D* p, D3DPRIMITIVETYPE t, UINT mi, UINT n, UINT c, const void* i, D3DFORMAT f,
                                      const void* v, UINT s)
{
    if (REC)
    {
        // The primitives give the index count, as they give the vertex count of a draw without
        // indices. Two triangles of a list with 16-bit indices make 6 * 2 = 12 bytes, so the
        // vertices start at byte 12.
        const size_t nIndexBytes = size_t(VertexCount(t, c)) * (f == D3DFMT_INDEX32 ? 4 : 2);
        // The indices count from the start of the vertex array, not from mi, so the mi vertices
        // before the used range are copied as well; without them each index would point at the
        // wrong vertex.
        const size_t nVertexBytes = size_t(mi + n) * s;
        std::vector<BYTE> both(nIndexBytes + nVertexBytes);
        if (i)
            std::memcpy(both.data(), i, nIndexBytes);
        if (v)
            std::memcpy(both.data() + nIndexBytes, v, nVertexBytes);
        Add(KDrawIndexedPrimitiveUP, p, {uint32_t(t), mi, n, c, uint32_t(f), s, uint32_t(nIndexBytes)}, both.data(),
            both.size());
    }
    return g_device.DrawIndexedPrimitiveUP(p, t, mi, n, c, i, f, v, s);
}
HRESULT WINAPI Clear(D* p, DWORD n, const D3DRECT* r, DWORD f, D3DCOLOR c, float z, DWORD s)
{
    // The depth is kept by its bits. Without rectangles no data are stored, and the replay passes
    // null, which clears the whole viewport.
    if (REC)
        Add(KClear, p, {n, f, c, Bits(z), s}, r, r ? n * sizeof(D3DRECT) : 0);
    return g_device.Clear(p, n, r, f, c, z, s);
}
HRESULT WINAPI SetRenderTarget(D* p, DWORD i, IDirect3DSurface9* s)
{ if (REC) Add(KSetRenderTarget, p, {i, Word(s)}); return g_device.SetRenderTarget(p, i, s); }
HRESULT WINAPI SetDepthStencilSurface(D* p, IDirect3DSurface9* s)
{ if (REC) Add(KSetDepthStencilSurface, p, {Word(s)}); return g_device.SetDepthStencilSurface(p, s); }
HRESULT WINAPI SetViewport(D* p, const D3DVIEWPORT9* v)
{ if (REC) Add(KSetViewport, p, {}, v, v ? sizeof(*v) : 0); return g_device.SetViewport(p, v); }
HRESULT WINAPI SetMaterial(D* p, const D3DMATERIAL9* m)
{ if (REC) Add(KSetMaterial, p, {}, m, m ? sizeof(*m) : 0); return g_device.SetMaterial(p, m); }
HRESULT WINAPI SetLight(D* p, DWORD i, const D3DLIGHT9* l)
{ if (REC) Add(KSetLight, p, {i}, l, l ? sizeof(*l) : 0); return g_device.SetLight(p, i, l); }
HRESULT WINAPI LightEnable(D* p, DWORD i, WINBOOL b)
{ if (REC) Add(KLightEnable, p, {i, uint32_t(b)}); return g_device.LightEnable(p, i, b); }
HRESULT WINAPI SetClipPlane(D* p, DWORD i, const float* f)
{ if (REC) Add(KSetClipPlane, p, {i}, f, f ? 16 : 0); return g_device.SetClipPlane(p, i, f); }
HRESULT WINAPI SetScissorRect(D* p, const RECT* r)
{ if (REC) Add(KSetScissorRect, p, {}, r, r ? sizeof(*r) : 0); return g_device.SetScissorRect(p, r); }
HRESULT WINAPI BeginScene(D* p)
{ if (REC) Add(KBeginScene, p, {}); return g_device.BeginScene(p); }
HRESULT WINAPI EndScene(D* p)
{ if (REC) Add(KEndScene, p, {}); return g_device.EndScene(p); }
HRESULT WINAPI StretchRect(D* p, IDirect3DSurface9* s, const RECT* sr, IDirect3DSurface9* d, const RECT* dr,
                           D3DTEXTUREFILTERTYPE f)
{
    if (REC)
    {
        // Both rectangles are stored even when one is missing, so that the second is at a fixed
        // place. The flags in a[3] and a[4] tell a missing rectangle, which means the whole
        // surface, from an empty one.
        RECT rects[2] = {sr ? *sr : RECT{}, dr ? *dr : RECT{}};
        Add(KStretchRect, p, {Word(s), Word(d), uint32_t(f), sr ? 1u : 0u, dr ? 1u : 0u}, rects, sizeof(rects));
    }
    return g_device.StretchRect(p, s, sr, d, dr, f);
}

// Queries: a query created while recording is named by its creation slot + 1 (0: one the program
// keeps, replayed as itself).
HRESULT WINAPI CreateQuery(D* p, D3DQUERYTYPE t, IDirect3DQuery9** q)
{
    // Forwarded before recording, unlike the settings: the new query's address is needed for
    // createdQueries, and a failed creation must take no slot.
    const HRESULT hr = g_device.CreateQuery(p, t, q);
    if (REC && q && SUCCEEDED(hr) && *q)
    {
        // The slot is the list's size before the push, so the first query made gets 0. QuerySlot
        // returns that slot plus 1, as 0 is kept for queries made outside the recording.
        Add(KCreateQuery, p, {uint32_t(t), uint32_t(g_state.createdQueries.size())});
        g_state.createdQueries.push_back(*q);
    }
    return hr;
}
uint32_t QuerySlot(IDirect3DQuery9* q)
{
    // A released query's address may come back with a later creation: the latest one is meant.
    for (size_t i = g_state.createdQueries.size(); i-- > 0;)
        if (g_state.createdQueries[i] == q)
            return uint32_t(i + 1);
    return 0;
}
HRESULT WINAPI QueryIssue(IDirect3DQuery9* q, DWORD f)
{ if (REC) Add(KQueryIssue, q, {f, QuerySlot(q)}); return g_query.Issue(q, f); }
// A wait is one record however often the program polled: the replay polls until its own answer.
HRESULT WINAPI QueryGetData(IDirect3DQuery9* q, void* d, DWORD n, DWORD f)
{
    if (REC)
    {
        const uint32_t uSlot = QuerySlot(q);
        // The record before this one is a wait on the same query, so this call is a further poll
        // of it. Any other recorded call in between begins a new wait.
        const bool bPolling = !g_state.records.empty() && g_state.records.back().kind == KQueryWait &&
                              g_state.records.back().pObject == q && g_state.records.back().a[2] == uSlot;
        if (!bPolling)
            Add(KQueryWait, q, {n, f, uSlot});
    }
    return g_query.GetData(q, d, n, f);
}

// Buffer locks: the record is completed with the written bytes at the Unlock.
void OpenLock(void* pObject, const BYTE* pBits, size_t nRows, size_t nRowBytes, INT iPitch)
{
    // Ties the lock to the newest record, so it must be called before anything else is recorded
    // after the lock's own Add.
    g_state.openLocks.push_back({pObject, g_state.records.size() - 1, pBits, nRows, nRowBytes, iPitch});
}
// Completes the record of the object's open lock with the bytes now in the locked memory. The
// hooks call it before the real Unlock, after which that memory may no longer be read. An object
// without an open lock, such as one locked before Start, is passed over.
void CloseLock(void* pObject)
{
    // From the newest on, so that an Unlock closes the last lock opened on the object when several
    // are open.
    for (size_t i = g_state.openLocks.size(); i-- > 0;)
    {
        // A copy, since the entry is erased before its values are used.
        const TOpenLock lock = g_state.openLocks[i];
        if (lock.pObject != pObject)
            continue;
        g_state.openLocks.erase(g_state.openLocks.begin() + ptrdiff_t(i));
        TRecord& record = g_state.records[lock.nRecord];
        // The bytes go to the end of the store, after the data of calls made while the lock was
        // open. The record itself keeps the place of the Lock in the sequence, so on replay the
        // write comes before those calls.
        record.uData = uint32_t(g_state.bytes.size());
        record.uSize = uint32_t(lock.nRows * lock.nRowBytes);
        for (size_t r = 0; r < lock.nRows; ++r)
        {
            // Steps by the pitch but copies only the row's own bytes, so the rows lie in the store
            // without padding. CopyRows spreads them again by the pitch it gets at the replay.
            const BYTE* pRow = lock.pBits + ptrdiff_t(r) * lock.iPitch;
            g_state.bytes.insert(g_state.bytes.end(), pRow, pRow + lock.nRowBytes);
        }
        return;
    }
}

// The shared lock hook of both buffer types; the kind, the saved table and the buffer's type make
// the difference. The real lock comes first because its pointer is what the Unlock will read from,
// and a failed lock leaves no record.
template <class Buffer, class Vtbl>
HRESULT BufferLock(EKind kind, const Vtbl& table, Buffer* b, UINT o, UINT n, void** pp, DWORD f)
{
    const HRESULT hr = table.Lock(b, o, n, pp, f);
    if (REC && !g_state.iInside && SUCCEEDED(hr) && pp && *pp)
    {
        // The size is recorded as given, 0 included, so that the replay makes the same call; the
        // size worked out below serves only for copying the bytes.
        Add(kind, b, {o, n, f});
        size_t nBytes = n;
        if (nBytes == 0)
        {
            // 0 locks the whole buffer from the offset on.
            UINT uSize = 0;
            // Decided at compile time: the two buffer types have different descriptions and
            // different tables, and the branch for the other type would not compile.
            if constexpr (std::is_same<Buffer, IDirect3DVertexBuffer9>::value)
            {
                D3DVERTEXBUFFER_DESC desc = {};
                if (SUCCEEDED(g_vertexBuffer.GetDesc(b, &desc)))
                    uSize = desc.Size;
            }
            else
            {
                D3DINDEXBUFFER_DESC desc = {};
                if (SUCCEEDED(g_indexBuffer.GetDesc(b, &desc)))
                    uSize = desc.Size;
            }
            // With 64 bytes and an offset of 16, 48 are taken. An offset at or past the end, or a
            // description that could not be read, gives 0 rather than a wrapped-around unsigned
            // number.
            nBytes = uSize > o ? uSize - o : 0;
        }
        // A read-only lock writes nothing to replay.
        OpenLock(b, static_cast<const BYTE*>(*pp), (f & D3DLOCK_READONLY) ? 0 : 1, nBytes, 0);
    }
    return hr;
}
HRESULT WINAPI VertexBufferLock(IDirect3DVertexBuffer9* b, UINT o, UINT n, void** pp, DWORD f)
{ return BufferLock(KVertexBufferLock, g_vertexBuffer, b, o, n, pp, f); }
// The bytes are taken first, while the buffer is still locked; after the real Unlock its pointer
// is no longer valid.
HRESULT WINAPI VertexBufferUnlock(IDirect3DVertexBuffer9* b)
{ if (REC && !g_state.iInside) CloseLock(b); return g_vertexBuffer.Unlock(b); }
HRESULT WINAPI IndexBufferLock(IDirect3DIndexBuffer9* b, UINT o, UINT n, void** pp, DWORD f)
{ return BufferLock(KIndexBufferLock, g_indexBuffer, b, o, n, pp, f); }
HRESULT WINAPI IndexBufferUnlock(IDirect3DIndexBuffer9* b)
{ if (REC && !g_state.iInside) CloseLock(b); return g_indexBuffer.Unlock(b); }

// Bytes of a row of the locked part, and its rows (blocks of four for compressed formats); 0 when
// a part of a surface is locked in a format not known here (nothing replayed then).
void LockedRows(const D3DSURFACE_DESC& desc, const RECT* pRect, INT iPitch, size_t* pRows, size_t* pRowBytes)
{
    // A null rectangle means the whole level.
    const UINT uWidth = pRect ? UINT(pRect->right - pRect->left) : desc.Width;
    const UINT uHeight = pRect ? UINT(pRect->bottom - pRect->top) : desc.Height;
    size_t nBlockBytes = 0, nBlock = 1;
    // Bytes per pixel, or per block of 4 by 4 pixels for the DXT formats. A locked part 10 pixels
    // wide in DXT1 spans (10 + 3) / 4 = 3 blocks, hence 24 bytes a row; 10 pixels of height make 3
    // rows.
    switch (desc.Format)
    {
    case D3DFMT_DXT1: nBlockBytes = 8; nBlock = 4; break;
    case D3DFMT_DXT2: case D3DFMT_DXT3: case D3DFMT_DXT4: case D3DFMT_DXT5: nBlockBytes = 16; nBlock = 4; break;
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A8B8G8R8: case D3DFMT_X8B8G8R8: case D3DFMT_R32F:
    case D3DFMT_G16R16: case D3DFMT_A2R10G10B10: nBlockBytes = 4; break;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8L8:
    case D3DFMT_V8U8: case D3DFMT_R16F: nBlockBytes = 2; break;
    case D3DFMT_L8: case D3DFMT_A8: case D3DFMT_P8: nBlockBytes = 1; break;
    case D3DFMT_A16B16G16R16F: nBlockBytes = 8; break;
    case D3DFMT_A32B32G32R32F: nBlockBytes = 16; break;
    default: break;
    }
    *pRows = (uHeight + nBlock - 1) / nBlock;
    // No more than the pitch's size is taken for a row. In an unknown format the whole pitch is
    // copied for a full lock, but for a part 0, since where a row ends cannot be told.
    if (nBlockBytes)
        *pRowBytes = std::min(size_t(iPitch < 0 ? -iPitch : iPitch), (uWidth + nBlock - 1) / nBlock * nBlockBytes);
    else
        *pRowBytes = pRect ? 0 : size_t(iPitch < 0 ? -iPitch : iPitch);
}
void OpenRectLock(void* pObject, const D3DSURFACE_DESC& desc, const D3DLOCKED_RECT& locked, const RECT* pRect,
                  DWORD dwFlags)
{
    size_t nRows = 0, nRowBytes = 0;
    LockedRows(desc, pRect, locked.Pitch, &nRows, &nRowBytes);
    // The lock's record has to be the newest one here, as in OpenLock. The row count goes to a[7]
    // because the stored bytes alone do not tell how they divide into rows.
    TRecord& record = g_state.records.back();
    record.a[7] = uint32_t(nRows);
    OpenLock(pObject, static_cast<const BYTE*>(locked.pBits), (dwFlags & D3DLOCK_READONLY) ? 0 : nRows, nRowBytes,
             locked.Pitch);
}
// One edge of the rectangle, in the order left, top, right, bottom, which RecordedRect reads back
// from a[3] to a[6]. A missing rectangle gives zeros; a[2] tells it from a real one.
uint32_t RectWord(const RECT* r, int i)
{
    if (!r)
        return 0;
    const LONG v[4] = {r->left, r->top, r->right, r->bottom};
    return uint32_t(v[i]);
}
HRESULT WINAPI TextureLockRect(IDirect3DTexture9* t, UINT l, D3DLOCKED_RECT* pl, const RECT* r, DWORD f)
{
    // While this is above 0 the surface hooks forward without recording, so a lock that the
    // texture passes on to its surface is counted once.
    ++g_state.iInside;
    const HRESULT hr = g_texture.LockRect(t, l, pl, r, f);
    --g_state.iInside;
    D3DSURFACE_DESC desc = {};
    if (REC && !g_state.iInside && SUCCEEDED(hr) && pl && pl->pBits && SUCCEEDED(g_texture.GetLevelDesc(t, l, &desc)))
    {
        // Seven words, in the layout that surface locks share: level, flags, whether there is a
        // rectangle, and its four edges. OpenRectLock adds the rows as the eighth.
        Add(KTextureLock, t, {l, f, r ? 1u : 0u, RectWord(r, 0), RectWord(r, 1), RectWord(r, 2), RectWord(r, 3)});
        // Each level is its own lock: the level goes with the object.
        OpenRectLock(t, desc, *pl, r, f);
        g_state.openLocks.back().pObject = reinterpret_cast<BYTE*>(t) + l;
    }
    return hr;
}
HRESULT WINAPI TextureUnlockRect(IDirect3DTexture9* t, UINT l)
{
    // Uses the key under which the lock was opened, address plus level, so that two levels of one
    // texture can be locked at the same time. It runs before the real unlock, while the bytes can
    // still be read.
    if (REC && !g_state.iInside)
        CloseLock(reinterpret_cast<BYTE*>(t) + l);
    ++g_state.iInside;
    const HRESULT hr = g_texture.UnlockRect(t, l);
    --g_state.iInside;
    return hr;
}
HRESULT WINAPI SurfaceLockRect(IDirect3DSurface9* s, D3DLOCKED_RECT* pl, const RECT* r, DWORD f)
{
    const HRESULT hr = g_surface.LockRect(s, pl, r, f);
    D3DSURFACE_DESC desc = {};
    if (REC && !g_state.iInside && SUCCEEDED(hr) && pl && pl->pBits && SUCCEEDED(g_surface.GetDesc(s, &desc)))
    {
        // The first word is 0 in place of a level, so that the flags and the rectangle sit where a
        // texture lock has them and RecordedRect serves both.
        Add(KSurfaceLock, s, {0, f, r ? 1u : 0u, RectWord(r, 0), RectWord(r, 1), RectWord(r, 2), RectWord(r, 3)});
        OpenRectLock(s, desc, *pl, r, f);
    }
    return hr;
}
HRESULT WINAPI SurfaceUnlockRect(IDirect3DSurface9* s)
{ if (REC && !g_state.iInside) CloseLock(s); return g_surface.UnlockRect(s); }

// Replaces one entry of an interface's function table. Every object that uses the table is
// affected, not just the one it was reached through. The compiler checks that the hook has the
// entry's exact type, calling convention included.
template <class Table, class Entry>
void Patch(Table* pTable, Entry Table::*pMember, Entry pHook)
{
    Entry* pEntry = &(pTable->*pMember);
    DWORD dwOld = 0;
    // Wine's d3d9 runs a thread of its own: a page of its image must never lose its execute right,
    // not even for the instant of the write.
    VirtualProtect(pEntry, sizeof(Entry), PAGE_EXECUTE_READWRITE, &dwOld);
    *pEntry = pHook;
    // Gives the page its former protection back. The call needs somewhere to write the protection
    // it replaces, and dwOld is no longer needed.
    VirtualProtect(pEntry, sizeof(Entry), dwOld, &dwOld);
}

// The resource tables are reached through one object of each kind, made for the purpose.
template <class Object, class Vtbl>
bool CopyTable(Object* pObject, Vtbl* pCopy, Vtbl** ppTable)
{
    // A null object means its creation failed; the caller then patches none of the resource
    // tables.
    if (!pObject)
        return false;
    *ppTable = const_cast<Vtbl*>(pObject->lpVtbl);
    *pCopy = **ppTable;
    return true;
}

// Makes one small object of each kind, saves and patches the table it points to, and releases it.
// The patches stay, as they are in the tables and not in the objects. Returns false if any of the
// objects could not be made.
bool InstallResourceHooks(IDirect3DDevice9* pDevice)
{
    IDirect3DVertexBuffer9* pVertexBuffer = nullptr;
    IDirect3DIndexBuffer9* pIndexBuffer = nullptr;
    IDirect3DTexture9* pTexture = nullptr;
    IDirect3DSurface9* pSurface = nullptr;
    IDirect3DQuery9* pQuery = nullptr;
    // Created through the saved device table, so these helper objects do not pass through the
    // hooks.
    g_device.CreateVertexBuffer(pDevice, 64, 0, 0, D3DPOOL_MANAGED, &pVertexBuffer, nullptr);
    g_device.CreateIndexBuffer(pDevice, 64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &pIndexBuffer, nullptr);
    g_device.CreateTexture(pDevice, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr);
    if (pTexture)
        pTexture->lpVtbl->GetSurfaceLevel(pTexture, 0, &pSurface);
    g_device.CreateQuery(pDevice, D3DQUERYTYPE_OCCLUSION, &pQuery);
    IDirect3DVertexBuffer9Vtbl* pVB = nullptr;
    IDirect3DIndexBuffer9Vtbl* pIB = nullptr;
    IDirect3DTexture9Vtbl* pT = nullptr;
    IDirect3DSurface9Vtbl* pS = nullptr;
    IDirect3DQuery9Vtbl* pQ = nullptr;
    // All five tables are copied before the first is patched, so no hook can run with its saved
    // table still empty. If one is missing, the resource tables stay as they were.
    const bool bAll = CopyTable(pVertexBuffer, &g_vertexBuffer, &pVB) && CopyTable(pIndexBuffer, &g_indexBuffer, &pIB) &&
                      CopyTable(pTexture, &g_texture, &pT) && CopyTable(pSurface, &g_surface, &pS) &&
                      CopyTable(pQuery, &g_query, &pQ);
    if (bAll)
    {
        Patch(pVB, &IDirect3DVertexBuffer9Vtbl::Lock, &VertexBufferLock);
        Patch(pVB, &IDirect3DVertexBuffer9Vtbl::Unlock, &VertexBufferUnlock);
        Patch(pIB, &IDirect3DIndexBuffer9Vtbl::Lock, &IndexBufferLock);
        Patch(pIB, &IDirect3DIndexBuffer9Vtbl::Unlock, &IndexBufferUnlock);
        Patch(pT, &IDirect3DTexture9Vtbl::LockRect, &TextureLockRect);
        Patch(pT, &IDirect3DTexture9Vtbl::UnlockRect, &TextureUnlockRect);
        Patch(pS, &IDirect3DSurface9Vtbl::LockRect, &SurfaceLockRect);
        Patch(pS, &IDirect3DSurface9Vtbl::UnlockRect, &SurfaceUnlockRect);
        Patch(pQ, &IDirect3DQuery9Vtbl::Issue, &QueryIssue);
        Patch(pQ, &IDirect3DQuery9Vtbl::GetData, &QueryGetData);
    }
    if (pQuery)
        pQuery->lpVtbl->Release(pQuery);
    if (pSurface)
        pSurface->lpVtbl->Release(pSurface);
    if (pTexture)
        pTexture->lpVtbl->Release(pTexture);
    if (pIndexBuffer)
        pIndexBuffer->lpVtbl->Release(pIndexBuffer);
    if (pVertexBuffer)
        pVertexBuffer->lpVtbl->Release(pVertexBuffer);
    return bAll;
}
} // namespace

// Saves the device's table, then puts the hooks in it. It must come before Start, since without
// hooks nothing is recorded; until Start the hooks just forward.
bool Install(IDirect3DDevice9* pDevice)
{
    if (g_state.bInstalled)
        return true;
    IDirect3DDevice9Vtbl* pD = const_cast<IDirect3DDevice9Vtbl*>(pDevice->lpVtbl);
    // Before the first Patch: this copy is what the hooks forward to, and taken later it would
    // hold the hooks themselves.
    g_device = *pD;
    typedef IDirect3DDevice9Vtbl T;
    Patch(pD, &T::SetRenderState, &SetRenderState);
    Patch(pD, &T::SetTextureStageState, &SetTextureStageState);
    Patch(pD, &T::SetSamplerState, &SetSamplerState);
    Patch(pD, &T::SetTransform, &SetTransform);
    Patch(pD, &T::MultiplyTransform, &MultiplyTransform);
    Patch(pD, &T::SetTexture, &SetTexture);
    Patch(pD, &T::SetVertexShader, &SetVertexShader);
    Patch(pD, &T::SetPixelShader, &SetPixelShader);
    Patch(pD, &T::SetVertexShaderConstantF, &SetVSConstantF);
    Patch(pD, &T::SetPixelShaderConstantF, &SetPSConstantF);
    Patch(pD, &T::SetVertexShaderConstantI, &SetVSConstantI);
    Patch(pD, &T::SetPixelShaderConstantI, &SetPSConstantI);
    Patch(pD, &T::SetVertexShaderConstantB, &SetVSConstantB);
    Patch(pD, &T::SetPixelShaderConstantB, &SetPSConstantB);
    Patch(pD, &T::SetFVF, &SetFVF);
    Patch(pD, &T::SetVertexDeclaration, &SetVertexDeclaration);
    Patch(pD, &T::SetStreamSource, &SetStreamSource);
    Patch(pD, &T::SetStreamSourceFreq, &SetStreamSourceFreq);
    Patch(pD, &T::SetIndices, &SetIndices);
    Patch(pD, &T::DrawPrimitive, &DrawPrimitive);
    Patch(pD, &T::DrawIndexedPrimitive, &DrawIndexedPrimitive);
    Patch(pD, &T::DrawPrimitiveUP, &DrawPrimitiveUP);
    Patch(pD, &T::DrawIndexedPrimitiveUP, &DrawIndexedPrimitiveUP);
    Patch(pD, &T::Clear, &Clear);
    Patch(pD, &T::SetRenderTarget, &SetRenderTarget);
    Patch(pD, &T::SetDepthStencilSurface, &SetDepthStencilSurface);
    Patch(pD, &T::SetViewport, &SetViewport);
    Patch(pD, &T::SetMaterial, &SetMaterial);
    Patch(pD, &T::SetLight, &SetLight);
    Patch(pD, &T::LightEnable, &LightEnable);
    Patch(pD, &T::SetClipPlane, &SetClipPlane);
    Patch(pD, &T::SetScissorRect, &SetScissorRect);
    Patch(pD, &T::BeginScene, &BeginScene);
    Patch(pD, &T::EndScene, &EndScene);
    Patch(pD, &T::StretchRect, &StretchRect);
    Patch(pD, &T::CreateQuery, &CreateQuery);
    g_state.bInstalled = true;
    return InstallResourceHooks(pDevice);
}

namespace
{
// Per record: a setting (state, transform, texture, stream, shader, material ...) that gives its
// slot the value the recording last gave it.
std::vector<bool> RepeatFlags()
{
    // A setting's identity (kind and slot) and the last value it was given in the recording.
    std::map<std::pair<int, uint64_t>, std::vector<uint32_t>> last;
    // One flag a record, in the same order; records that are not settings keep false.
    std::vector<bool> flags(g_state.records.size(), false);
    for (size_t n = 0; n < g_state.records.size(); ++n)
    {
        const TRecord& r = g_state.records[n];
        // The slot's words, then the value's words among the arguments (data follow as value).
        uint64_t slot = 0;
        // Which words of a form the value: from nFirst on, nWords of them. Kinds whose value is in
        // the data block, such as a transform, leave nWords at 0.
        size_t nFirst = 0, nWords = 0;
        switch (r.kind)
        {
        case KSetRenderState: case KSetTexture: case KSetStreamSourceFreq: case KLightEnable:
            slot = r.a[0]; nFirst = 1; nWords = 1; break;
        case KSetTransform: case KSetLight: slot = r.a[0]; break;
        case KSetTextureStageState: case KSetSamplerState:
            // Stage and type share one key, the stage in the upper half: stage 1 with type 5 gives
            // 0x100000005, which no other pair gives.
            slot = uint64_t(r.a[0]) << 32 | r.a[1]; nFirst = 2; nWords = 1; break;
        case KSetStreamSource: slot = r.a[0]; nFirst = 1; nWords = 3; break;
        case KSetFVF: case KSetVertexShader: case KSetPixelShader: case KSetIndices: case KSetVertexDeclaration:
            nWords = 1; break;
        case KSetMaterial: case KSetViewport: break;
        // Draws, clears, locks, queries, shader constants and the other kinds not listed are not
        // compared, so Replay(true) still carries them out.
        default: continue;
        }
        std::vector<uint32_t> value(r.a + nFirst, r.a + nFirst + nWords);
        const BYTE* pData = Data(r);
        // The data are compared word by word after the arguments, so two matrices match only if
        // all 16 words have the same bits. For floats this means that 0.0 and -0.0 differ.
        for (uint32_t i = 0; pData && i + 4 <= r.uSize; i += 4)
        {
            uint32_t u;
            std::memcpy(&u, pData + i, 4);
            value.push_back(u);
        }
        const auto key = std::make_pair(int(r.kind), slot);
        auto it = last.find(key);
        // The first setting of a slot is not a repeat, since the recording does not know what the
        // slot held before.
        if (it == last.end())
            last.emplace(key, std::move(value));
        else
        {
            // Compared with the latest value, which the swap then replaces. A state set to 1, 1,
            // 0, 1 gives the flags false, true, false, false: the last 1 is needed because of the
            // 0 before it.
            flags[n] = it->second == value;
            it->second.swap(value);
        }
    }
    return flags;
}
} // namespace

// Begins a new recording and drops the former one. The replay's queries stay, and so do the repeat
// flags until the next Stop.
void Start()
{
    g_state.records.clear();
    g_state.bytes.clear();
    g_state.openLocks.clear();
    g_state.createdQueries.clear();
    g_state.bRecording = true;
}

// Ends the recording and works out the repeat flags. Replay(true) reads one flag for each record,
// so it must come after this.
void Stop()
{
    g_state.bRecording = false;
    // A lock left open has no bytes to replay.
    g_state.openLocks.clear();
    g_state.repeats = RepeatFlags();
}

namespace
{
// The query to use in a replay: the replay's own one for a query made while recording, whose
// original may be gone, else the recorded one. The slot counts from 1, so slot 1 is
// replayQueries[0]. Null if the replay could not make it; the callers then skip the call.
IDirect3DQuery9* ReplayQuery(const TRecord& r, uint32_t uSlot)
{
    if (!uSlot)
        return static_cast<IDirect3DQuery9*>(r.pObject);
    return uSlot <= g_state.replayQueries.size() ? g_state.replayQueries[uSlot - 1] : nullptr;
}

// The same wait as the product's: poll with a flush, yielding between polls, for at most a second.
void ReplayWait(IDirect3DQuery9* pQuery, DWORD dwSize, DWORD dwFlags)
{
    BYTE answer[64];
    // Answers longer than the local buffer are not waited for.
    if (!pQuery || dwSize > sizeof(answer))
        return;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (;;)
    {
        // S_FALSE alone means not ready yet; an error ends the wait as an answer does, so a
        // failing query does not hold the loop.
        if (g_query.GetData(pQuery, dwSize ? answer : nullptr, dwSize, dwFlags) != S_FALSE)
            return;
        QueryPerformanceCounter(&now);
        // The frequency is the counter's ticks in a second, so this compares the time passed with
        // one second.
        if (now.QuadPart - start.QuadPart > frequency.QuadPart)
            return;
        Sleep(0);
    }
}

// A buffer lock replayed: the recorded range locked, the recorded bytes written, unlocked.
template <class TTable, class TBuffer>
void ReplayBufferLock(TTable& table, TBuffer* pBuffer, const TRecord& r, const BYTE* pData)
{
    void* pBits = nullptr;
    // The words are offset, size and flags, as BufferLock recorded them. A failed lock is left
    // without an Unlock.
    if (FAILED(table.Lock(pBuffer, r.a[0], r.a[1], &pBits, r.a[2])))
        return;
    // A read-only lock has no data, so it is locked and unlocked without a write.
    if (pBits && pData)
        std::memcpy(pBits, pData, r.uSize);
    table.Unlock(pBuffer);
}

// Spreads the stored rows over the memory locked now, whose pitch may differ from the recorded
// one. With 64 bytes in 4 rows each row has 16, written at 0, iPitch, 2 * iPitch and 3 * iPitch. A
// lock without stored bytes writes nothing.
void CopyRows(BYTE* pDest, INT iPitch, const TRecord& r, const BYTE* pData)
{
    const uint32_t uRows = r.a[7];
    if (!pDest || !pData || !uRows)
        return;
    const size_t nRowBytes = r.uSize / uRows;
    for (uint32_t i = 0; i < uRows; ++i)
        std::memcpy(pDest + ptrdiff_t(i) * iPitch, pData + i * nRowBytes, nRowBytes);
}

RECT RecordedRect(const TRecord& r)
{
    return RECT{LONG(r.a[3]), LONG(r.a[4]), LONG(r.a[5]), LONG(r.a[6])};
}
} // namespace

// Makes the recorded calls again in their order, through the saved tables, with results mostly
// ignored. It can run several times on one recording. With bSkipRepeats the settings that repeat
// their slot's value are left out, which needs the flags from Stop.
void Replay(bool bSkipRepeats)
{
    for (size_t n = 0; n < g_state.records.size(); ++n)
    {
        const TRecord& r = g_state.records[n];
        if (bSkipRepeats && g_state.repeats[n])
            continue;
        // Right for the device's calls; the cases for queries, buffers, textures and surfaces cast
        // pObject to their own type and leave p unused.
        D* p = static_cast<D*>(r.pObject);
        const BYTE* pData = Data(r);
        const float* pFloats = reinterpret_cast<const float*>(pData);
        switch (r.kind)
        {
        case KSetRenderState: g_device.SetRenderState(p, D3DRENDERSTATETYPE(r.a[0]), r.a[1]); break;
        case KSetTextureStageState:
            g_device.SetTextureStageState(p, r.a[0], D3DTEXTURESTAGESTATETYPE(r.a[1]), r.a[2]);
            break;
        case KSetSamplerState: g_device.SetSamplerState(p, r.a[0], D3DSAMPLERSTATETYPE(r.a[1]), r.a[2]); break;
        case KSetTransform:
            g_device.SetTransform(p, D3DTRANSFORMSTATETYPE(r.a[0]), reinterpret_cast<const D3DMATRIX*>(pData));
            break;
        case KMultiplyTransform:
            g_device.MultiplyTransform(p, D3DTRANSFORMSTATETYPE(r.a[0]), reinterpret_cast<const D3DMATRIX*>(pData));
            break;
        case KSetTexture: g_device.SetTexture(p, r.a[0], Pointer<IDirect3DBaseTexture9>(r.a[1])); break;
        case KSetVertexShader: g_device.SetVertexShader(p, Pointer<IDirect3DVertexShader9>(r.a[0])); break;
        case KSetPixelShader: g_device.SetPixelShader(p, Pointer<IDirect3DPixelShader9>(r.a[0])); break;
        case KSetVSConstantF: g_device.SetVertexShaderConstantF(p, r.a[0], pFloats, r.a[1]); break;
        case KSetPSConstantF: g_device.SetPixelShaderConstantF(p, r.a[0], pFloats, r.a[1]); break;
        case KSetVSConstantI:
            g_device.SetVertexShaderConstantI(p, r.a[0], reinterpret_cast<const int*>(pData), r.a[1]);
            break;
        case KSetPSConstantI:
            g_device.SetPixelShaderConstantI(p, r.a[0], reinterpret_cast<const int*>(pData), r.a[1]);
            break;
        case KSetVSConstantB:
            g_device.SetVertexShaderConstantB(p, r.a[0], reinterpret_cast<const WINBOOL*>(pData), r.a[1]);
            break;
        case KSetPSConstantB:
            g_device.SetPixelShaderConstantB(p, r.a[0], reinterpret_cast<const WINBOOL*>(pData), r.a[1]);
            break;
        case KSetFVF: g_device.SetFVF(p, r.a[0]); break;
        case KSetVertexDeclaration:
            g_device.SetVertexDeclaration(p, Pointer<IDirect3DVertexDeclaration9>(r.a[0]));
            break;
        case KSetStreamSource:
            g_device.SetStreamSource(p, r.a[0], Pointer<IDirect3DVertexBuffer9>(r.a[1]), r.a[2], r.a[3]);
            break;
        case KSetStreamSourceFreq: g_device.SetStreamSourceFreq(p, r.a[0], r.a[1]); break;
        case KSetIndices: g_device.SetIndices(p, Pointer<IDirect3DIndexBuffer9>(r.a[0])); break;
        case KDrawPrimitive: g_device.DrawPrimitive(p, D3DPRIMITIVETYPE(r.a[0]), r.a[1], r.a[2]); break;
        case KDrawIndexedPrimitive:
            g_device.DrawIndexedPrimitive(p, D3DPRIMITIVETYPE(r.a[0]), INT(r.a[1]), r.a[2], r.a[3], r.a[4], r.a[5]);
            break;
        case KDrawPrimitiveUP: g_device.DrawPrimitiveUP(p, D3DPRIMITIVETYPE(r.a[0]), r.a[1], pData, r.a[2]); break;
        case KDrawIndexedPrimitiveUP:
            // One block holds both arrays: the indices at its start, the vertices a[6] bytes
            // further on.
            g_device.DrawIndexedPrimitiveUP(p, D3DPRIMITIVETYPE(r.a[0]), r.a[1], r.a[2], r.a[3], pData,
                                            D3DFORMAT(r.a[4]), pData + r.a[6], r.a[5]);
            break;
        case KClear:
            g_device.Clear(p, r.a[0], reinterpret_cast<const D3DRECT*>(pData), r.a[1], r.a[2], Float(r.a[3]), r.a[4]);
            break;
        case KSetRenderTarget: g_device.SetRenderTarget(p, r.a[0], Pointer<IDirect3DSurface9>(r.a[1])); break;
        case KSetDepthStencilSurface: g_device.SetDepthStencilSurface(p, Pointer<IDirect3DSurface9>(r.a[0])); break;
        case KSetViewport: g_device.SetViewport(p, reinterpret_cast<const D3DVIEWPORT9*>(pData)); break;
        case KSetMaterial: g_device.SetMaterial(p, reinterpret_cast<const D3DMATERIAL9*>(pData)); break;
        case KSetLight: g_device.SetLight(p, r.a[0], reinterpret_cast<const D3DLIGHT9*>(pData)); break;
        case KLightEnable: g_device.LightEnable(p, r.a[0], WINBOOL(r.a[1])); break;
        case KSetClipPlane: g_device.SetClipPlane(p, r.a[0], pFloats); break;
        case KSetScissorRect: g_device.SetScissorRect(p, reinterpret_cast<const RECT*>(pData)); break;
        case KBeginScene: g_device.BeginScene(p); break;
        case KEndScene: g_device.EndScene(p); break;
        case KStretchRect:
        {
            const RECT* pRects = reinterpret_cast<const RECT*>(pData);
            // The flags decide whether null or the stored rectangle is passed, as the recorded
            // call had it.
            g_device.StretchRect(p, Pointer<IDirect3DSurface9>(r.a[0]), r.a[3] ? &pRects[0] : nullptr,
                                 Pointer<IDirect3DSurface9>(r.a[1]), r.a[4] ? &pRects[1] : nullptr,
                                 D3DTEXTUREFILTERTYPE(r.a[2]));
            break;
        }
        case KCreateQuery:
            // Grows the list to hold the slot, the new places being null.
            if (r.a[1] >= g_state.replayQueries.size())
                g_state.replayQueries.resize(r.a[1] + 1, nullptr);
            // A query left in the slot by an earlier replay is released first, else each further
            // replay would leak one.
            if (g_state.replayQueries[r.a[1]])
                g_state.replayQueries[r.a[1]]->lpVtbl->Release(g_state.replayQueries[r.a[1]]);
            // Cleared before the creation, so that a failure leaves null and not the query just
            // released.
            g_state.replayQueries[r.a[1]] = nullptr;
            g_device.CreateQuery(p, D3DQUERYTYPE(r.a[0]), &g_state.replayQueries[r.a[1]]);
            break;
        case KQueryIssue:
            if (IDirect3DQuery9* pQuery = ReplayQuery(r, r.a[1]))
                g_query.Issue(pQuery, r.a[0]);
            break;
        // The answer's size, the flags and the slot, as QueryGetData stored them; one record
        // stands for a whole polling loop.
        case KQueryWait: ReplayWait(ReplayQuery(r, r.a[2]), r.a[0], r.a[1]); break;
        case KVertexBufferLock:
            ReplayBufferLock(g_vertexBuffer, static_cast<IDirect3DVertexBuffer9*>(r.pObject), r, pData);
            break;
        case KIndexBufferLock:
            ReplayBufferLock(g_indexBuffer, static_cast<IDirect3DIndexBuffer9*>(r.pObject), r, pData);
            break;
        case KTextureLock:
        {
            IDirect3DTexture9* pTexture = static_cast<IDirect3DTexture9*>(r.pObject);
            const RECT rect = RecordedRect(r);
            D3DLOCKED_RECT locked = {};
            // Level, rectangle and flags as recorded. The rows are written and the level unlocked
            // only if the lock succeeds.
            if (SUCCEEDED(g_texture.LockRect(pTexture, r.a[0], &locked, r.a[2] ? &rect : nullptr, r.a[1])))
            {
                CopyRows(static_cast<BYTE*>(locked.pBits), locked.Pitch, r, pData);
                g_texture.UnlockRect(pTexture, r.a[0]);
            }
            break;
        }
        case KSurfaceLock:
        {
            IDirect3DSurface9* pSurface = static_cast<IDirect3DSurface9*>(r.pObject);
            const RECT rect = RecordedRect(r);
            D3DLOCKED_RECT locked = {};
            if (SUCCEEDED(g_surface.LockRect(pSurface, &locked, r.a[2] ? &rect : nullptr, r.a[1])))
            {
                CopyRows(static_cast<BYTE*>(locked.pBits), locked.Pitch, r, pData);
                g_surface.UnlockRect(pSurface);
            }
            break;
        }
        case KindCount: break;
        }
    }
}

// Releases the queries the replays made and still hold; those of the program are not in this list.
// A later Replay makes its own again.
void ReleaseReplayObjects()
{
    for (IDirect3DQuery9*& pQuery : g_state.replayQueries)
        if (pQuery)
        {
            pQuery->lpVtbl->Release(pQuery);
            pQuery = nullptr;
        }
    g_state.replayQueries.clear();
}

namespace
{
// The kinds counted, most frequent first, those never seen left out.
std::vector<TKindCount> SortedKinds(const unsigned (&counts)[KindCount])
{
    // Kinds with equal counts may come in any order, as the sort does not keep their former one.
    std::vector<TKindCount> result;
    for (int i = 0; i < KindCount; ++i)
        if (counts[i])
            result.push_back({c_kindNames[i], counts[i]});
    std::sort(result.begin(), result.end(),
              [](const TKindCount& a, const TKindCount& b) { return a.uCount > b.uCount; });
    return result;
}
}

std::vector<TKindCount> CountsByKind()
{
    unsigned counts[KindCount] = {};
    for (const TRecord& r : g_state.records)
        ++counts[r.kind];
    return SortedKinds(counts);
}

// How many records of each kind repeat their slot's value, which are the calls Replay(true) leaves
// out once Stop has run. The flags are worked out afresh here, over all records, at each call.
std::vector<TKindCount> RepeatsByKind()
{
    const std::vector<bool> flags = RepeatFlags();
    unsigned counts[KindCount] = {};
    for (size_t n = 0; n < flags.size(); ++n)
        if (flags[n])
            ++counts[g_state.records[n].kind];
    return SortedKinds(counts);
}

// Records rather than calls: a Lock and its Unlock count as one, and so does a run of polls on one
// query.
unsigned CallCount()
{
    return unsigned(g_state.records.size());
}

// The size of all copied data: matrices, constants, vertices and indices of the UP draws, and the
// bytes written under locks. The records themselves are not included.
size_t RecordedBytes()
{
    return g_state.bytes.size();
}
} // namespace DeviceCallRecorder
