// The C form of the Direct3D interfaces names every entry of a function table, which is what the
// patching needs; the rest of the program uses the C++ form of the same objects.
#define CINTERFACE
#include "DeviceCallRecorder.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace DeviceCallRecorder
{
namespace
{
enum EKind
{
    KSetRenderState, KSetTextureStageState, KSetSamplerState, KSetTransform, KMultiplyTransform, KSetTexture,
    KSetVertexShader, KSetPixelShader, KSetVSConstantF, KSetPSConstantF, KSetVSConstantI, KSetPSConstantI,
    KSetVSConstantB, KSetPSConstantB, KSetFVF, KSetVertexDeclaration, KSetStreamSource, KSetStreamSourceFreq,
    KSetIndices, KDrawPrimitive, KDrawIndexedPrimitive, KDrawPrimitiveUP, KDrawIndexedPrimitiveUP, KClear,
    KSetRenderTarget, KSetDepthStencilSurface, KSetViewport, KSetMaterial, KSetLight, KLightEnable,
    KSetClipPlane, KSetScissorRect, KBeginScene, KEndScene, KStretchRect, KindCount
};
const char* const c_kindNames[KindCount] = {
    "SetRenderState", "SetTextureStageState", "SetSamplerState", "SetTransform", "MultiplyTransform", "SetTexture",
    "SetVertexShader", "SetPixelShader", "SetVertexShaderConstantF", "SetPixelShaderConstantF",
    "SetVertexShaderConstantI", "SetPixelShaderConstantI", "SetVertexShaderConstantB", "SetPixelShaderConstantB",
    "SetFVF", "SetVertexDeclaration", "SetStreamSource", "SetStreamSourceFreq", "SetIndices", "DrawPrimitive",
    "DrawIndexedPrimitive", "DrawPrimitiveUP", "DrawIndexedPrimitiveUP", "Clear", "SetRenderTarget",
    "SetDepthStencilSurface", "SetViewport", "SetMaterial", "SetLight", "LightEnable", "SetClipPlane",
    "SetScissorRect", "BeginScene", "EndScene", "StretchRect"};

// Arguments as 32-bit words (pointers, numbers, floats by their bits); pointed-to data in the
// byte store, at uData. For StretchRect a second block follows the first.
struct TRecord
{
    EKind kind;
    void* pObject;
    uint32_t a[8];
    uint32_t uData;
    uint32_t uSize;
};

struct TState
{
    bool bInstalled = false;
    bool bRecording = false;
    std::vector<TRecord> records;
    std::vector<BYTE> bytes;
};
TState g_state;

IDirect3DDevice9Vtbl g_device;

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
uint32_t Word(const void* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
template <class T>
T* Pointer(uint32_t u)
{
    return reinterpret_cast<T*>(uintptr_t(u));
}

TRecord& Add(EKind kind, void* pObject, std::initializer_list<uint32_t> args, const void* pData = nullptr,
             size_t nSize = 0)
{
    TRecord record = {};
    record.kind = kind;
    record.pObject = pObject;
    size_t i = 0;
    for (uint32_t u : args)
        record.a[i++] = u;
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
const BYTE* Data(const TRecord& record)
{
    return record.uSize ? g_state.bytes.data() + record.uData : nullptr;
}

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

#define REC (g_state.bRecording)
typedef IDirect3DDevice9 D;

HRESULT WINAPI SetRenderState(D* p, D3DRENDERSTATETYPE s, DWORD v)
{ if (REC) Add(KSetRenderState, p, {uint32_t(s), v}); return g_device.SetRenderState(p, s, v); }
HRESULT WINAPI SetTextureStageState(D* p, DWORD st, D3DTEXTURESTAGESTATETYPE t, DWORD v)
{ if (REC) Add(KSetTextureStageState, p, {st, uint32_t(t), v}); return g_device.SetTextureStageState(p, st, t, v); }
HRESULT WINAPI SetSamplerState(D* p, DWORD st, D3DSAMPLERSTATETYPE t, DWORD v)
{ if (REC) Add(KSetSamplerState, p, {st, uint32_t(t), v}); return g_device.SetSamplerState(p, st, t, v); }
HRESULT WINAPI SetTransform(D* p, D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m)
{ if (REC) Add(KSetTransform, p, {uint32_t(s)}, m, m ? sizeof(*m) : 0); return g_device.SetTransform(p, s, m); }
HRESULT WINAPI MultiplyTransform(D* p, D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m)
{ if (REC) Add(KMultiplyTransform, p, {uint32_t(s)}, m, m ? sizeof(*m) : 0); return g_device.MultiplyTransform(p, s, m); }
HRESULT WINAPI SetTexture(D* p, DWORD st, IDirect3DBaseTexture9* t)
{ if (REC) Add(KSetTexture, p, {st, Word(t)}); return g_device.SetTexture(p, st, t); }
HRESULT WINAPI SetVertexShader(D* p, IDirect3DVertexShader9* s)
{ if (REC) Add(KSetVertexShader, p, {Word(s)}); return g_device.SetVertexShader(p, s); }
HRESULT WINAPI SetPixelShader(D* p, IDirect3DPixelShader9* s)
{ if (REC) Add(KSetPixelShader, p, {Word(s)}); return g_device.SetPixelShader(p, s); }
HRESULT WINAPI SetVSConstantF(D* p, UINT r, const float* d, UINT c)
{ if (REC) Add(KSetVSConstantF, p, {r, c}, d, d ? 16 * c : 0); return g_device.SetVertexShaderConstantF(p, r, d, c); }
HRESULT WINAPI SetPSConstantF(D* p, UINT r, const float* d, UINT c)
{ if (REC) Add(KSetPSConstantF, p, {r, c}, d, d ? 16 * c : 0); return g_device.SetPixelShaderConstantF(p, r, d, c); }
HRESULT WINAPI SetVSConstantI(D* p, UINT r, const int* d, UINT c)
{ if (REC) Add(KSetVSConstantI, p, {r, c}, d, d ? 16 * c : 0); return g_device.SetVertexShaderConstantI(p, r, d, c); }
HRESULT WINAPI SetPSConstantI(D* p, UINT r, const int* d, UINT c)
{ if (REC) Add(KSetPSConstantI, p, {r, c}, d, d ? 16 * c : 0); return g_device.SetPixelShaderConstantI(p, r, d, c); }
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
HRESULT WINAPI DrawIndexedPrimitive(D* p, D3DPRIMITIVETYPE t, INT b, UINT mi, UINT n, UINT s, UINT c)
{
    if (REC)
        Add(KDrawIndexedPrimitive, p, {uint32_t(t), uint32_t(b), mi, n, s, c});
    return g_device.DrawIndexedPrimitive(p, t, b, mi, n, s, c);
}
HRESULT WINAPI DrawPrimitiveUP(D* p, D3DPRIMITIVETYPE t, UINT c, const void* v, UINT s)
{
    if (REC)
        Add(KDrawPrimitiveUP, p, {uint32_t(t), c, s}, v, v ? size_t(VertexCount(t, c)) * s : 0);
    return g_device.DrawPrimitiveUP(p, t, c, v, s);
}
HRESULT WINAPI DrawIndexedPrimitiveUP(D* p, D3DPRIMITIVETYPE t, UINT mi, UINT n, UINT c, const void* i, D3DFORMAT f,
                                      const void* v, UINT s)
{
    if (REC)
    {
        const size_t nIndexBytes = size_t(VertexCount(t, c)) * (f == D3DFMT_INDEX32 ? 4 : 2);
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
        RECT rects[2] = {sr ? *sr : RECT{}, dr ? *dr : RECT{}};
        Add(KStretchRect, p, {Word(s), Word(d), uint32_t(f), sr ? 1u : 0u, dr ? 1u : 0u}, rects, sizeof(rects));
    }
    return g_device.StretchRect(p, s, sr, d, dr, f);
}

template <class Table, class Entry>
void Patch(Table* pTable, Entry Table::*pMember, Entry pHook)
{
    Entry* pEntry = &(pTable->*pMember);
    DWORD dwOld = 0;
    VirtualProtect(pEntry, sizeof(Entry), PAGE_READWRITE, &dwOld);
    *pEntry = pHook;
    VirtualProtect(pEntry, sizeof(Entry), dwOld, &dwOld);
}
} // namespace

bool Install(IDirect3DDevice9* pDevice)
{
    if (g_state.bInstalled)
        return true;
    IDirect3DDevice9Vtbl* pD = const_cast<IDirect3DDevice9Vtbl*>(pDevice->lpVtbl);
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
    g_state.bInstalled = true;
    return true;
}

void Start()
{
    g_state.records.clear();
    g_state.bytes.clear();
    g_state.bRecording = true;
}

void Stop()
{
    g_state.bRecording = false;
}

void Replay()
{
    for (const TRecord& r : g_state.records)
    {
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
            g_device.StretchRect(p, Pointer<IDirect3DSurface9>(r.a[0]), r.a[3] ? &pRects[0] : nullptr,
                                 Pointer<IDirect3DSurface9>(r.a[1]), r.a[4] ? &pRects[1] : nullptr,
                                 D3DTEXTUREFILTERTYPE(r.a[2]));
            break;
        }
        case KindCount: break;
        }
    }
}

std::vector<TKindCount> CountsByKind()
{
    unsigned counts[KindCount] = {};
    for (const TRecord& r : g_state.records)
        ++counts[r.kind];
    std::vector<TKindCount> result;
    for (int i = 0; i < KindCount; ++i)
        if (counts[i])
            result.push_back({c_kindNames[i], counts[i]});
    std::sort(result.begin(), result.end(),
              [](const TKindCount& a, const TKindCount& b) { return a.uCount > b.uCount; });
    return result;
}

unsigned CallCount()
{
    return unsigned(g_state.records.size());
}

size_t RecordedBytes()
{
    return g_state.bytes.size();
}
} // namespace DeviceCallRecorder
