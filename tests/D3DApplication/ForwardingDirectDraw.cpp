/*
 * Puts a counted wrapper around the DirectDraw object that the system's DDRAW.DLL creates.
 * CreateForwardingDirectDraw has the signature of DirectDrawCreateEx, loads the real function at
 * run time and hands its result to the wrapper, which holds that one reference until its own count
 * reaches zero. Most methods pass their arguments straight through; GetCaps edits the answer on
 * the way back, and CreateSurface can answer before the inner object is asked. The factory and
 * CreateSurface share the script pointer, which may be null.
 */
#include "D3DApplication/ForwardingDirectDraw.h"

// Looked up again at each use, so a script set or changed later also affects wrappers that already
// exist. With null no surface is refused, but the overlay caps are still added.
TDirectDrawScript* g_pDirectDrawScript = nullptr;

namespace
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CForwardingDirectDraw final : public IDirectDraw7
{
public:
    // Takes over the caller's reference to pInner without an AddRef; the last Release gives it
    // back.
    explicit CForwardingDirectDraw(IDirectDraw7* pInner) : m_pInner(pInner) {}

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return m_pInner->QueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_uRefs; }
    STDMETHOD_(ULONG, Release)() override
    {
        // The count is kept in a local because the object is gone by the time it is returned.
        const ULONG uRefs = --m_uRefs;
        if (uRefs == 0)
        {
            m_pInner->Release();
            delete this;
        }
        return uRefs;
    }
    STDMETHOD(Compact)() override { return m_pInner->Compact(); }
    STDMETHOD(CreateClipper)(DWORD f, LPDIRECTDRAWCLIPPER* pp, IUnknown* o) override
    {
        return m_pInner->CreateClipper(f, pp, o);
    }
    STDMETHOD(CreatePalette)(DWORD f, LPPALETTEENTRY e, LPDIRECTDRAWPALETTE* pp, IUnknown* o) override
    {
        return m_pInner->CreatePalette(f, e, pp, o);
    }
    STDMETHOD(CreateSurface)(LPDDSURFACEDESC2 pDesc, LPDIRECTDRAWSURFACE7* pp, IUnknown* o) override
    {
        // A refusal needs the overlay cap, a FourCC pixel format and a listed code together. With
        // YUY2 listed, a YUY2 overlay is refused while a plain off-screen YUY2 surface still
        // reaches the inner object. The flag is tested first because dwFourCC holds a code only
        // when DDPF_FOURCC is set.
        if (g_pDirectDrawScript && (pDesc->ddsCaps.dwCaps & DDSCAPS_OVERLAY) &&
            (pDesc->ddpfPixelFormat.dwFlags & DDPF_FOURCC) &&
            g_pDirectDrawScript->refusedFourCCs.count(pDesc->ddpfPixelFormat.dwFourCC))
            return DDERR_INVALIDPIXELFORMAT;
        return m_pInner->CreateSurface(pDesc, pp, o);
    }
    STDMETHOD(DuplicateSurface)(LPDIRECTDRAWSURFACE7 s, LPDIRECTDRAWSURFACE7* pp) override
    {
        return m_pInner->DuplicateSurface(s, pp);
    }
    STDMETHOD(EnumDisplayModes)(DWORD f, LPDDSURFACEDESC2 d, LPVOID c, LPDDENUMMODESCALLBACK2 cb) override
    {
        return m_pInner->EnumDisplayModes(f, d, c, cb);
    }
    STDMETHOD(EnumSurfaces)(DWORD f, LPDDSURFACEDESC2 d, LPVOID c, LPDDENUMSURFACESCALLBACK7 cb) override
    {
        return m_pInner->EnumSurfaces(f, d, c, cb);
    }
    STDMETHOD(FlipToGDISurface)() override { return m_pInner->FlipToGDISurface(); }
    STDMETHOD(GetCaps)(LPDDCAPS pDriver, LPDDCAPS pHel) override
    {
        const HRESULT hr = m_pInner->GetCaps(pDriver, pHel);
        // The bits are ORed in, so the driver's own caps survive. A caller may pass null for
        // pDriver to ask for the emulation caps alone, and those stay unedited.
        if (SUCCEEDED(hr) && pDriver)
        {
            pDriver->dwCaps |= DDCAPS_OVERLAY | DDCAPS_OVERLAYSTRETCH;
            pDriver->dwCKeyCaps |= DDCKEYCAPS_DESTOVERLAY;
        }
        return hr;
    }
    STDMETHOD(GetDisplayMode)(LPDDSURFACEDESC2 d) override { return m_pInner->GetDisplayMode(d); }
    // The list is not filtered by the script: a refused code can still appear here and fails only
    // in CreateSurface.
    STDMETHOD(GetFourCCCodes)(LPDWORD n, LPDWORD c) override { return m_pInner->GetFourCCCodes(n, c); }
    STDMETHOD(GetGDISurface)(LPDIRECTDRAWSURFACE7* pp) override { return m_pInner->GetGDISurface(pp); }
    STDMETHOD(GetMonitorFrequency)(LPDWORD p) override { return m_pInner->GetMonitorFrequency(p); }
    STDMETHOD(GetScanLine)(LPDWORD p) override { return m_pInner->GetScanLine(p); }
    STDMETHOD(GetVerticalBlankStatus)(WINBOOL* p) override { return m_pInner->GetVerticalBlankStatus(p); }
    STDMETHOD(Initialize)(GUID* g) override { return m_pInner->Initialize(g); }
    STDMETHOD(RestoreDisplayMode)() override { return m_pInner->RestoreDisplayMode(); }
    STDMETHOD(SetCooperativeLevel)(HWND h, DWORD f) override { return m_pInner->SetCooperativeLevel(h, f); }
    STDMETHOD(SetDisplayMode)(DWORD w, DWORD h, DWORD b, DWORD r, DWORD f) override
    {
        return m_pInner->SetDisplayMode(w, h, b, r, f);
    }
    STDMETHOD(WaitForVerticalBlank)(DWORD f, HANDLE h) override { return m_pInner->WaitForVerticalBlank(f, h); }
    STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 c, LPDWORD t, LPDWORD f) override
    {
        return m_pInner->GetAvailableVidMem(c, t, f);
    }
    STDMETHOD(GetSurfaceFromDC)(HDC h, LPDIRECTDRAWSURFACE7* pp) override { return m_pInner->GetSurfaceFromDC(h, pp); }
    STDMETHOD(RestoreAllSurfaces)() override { return m_pInner->RestoreAllSurfaces(); }
    STDMETHOD(TestCooperativeLevel)() override { return m_pInner->TestCooperativeLevel(); }
    STDMETHOD(GetDeviceIdentifier)(LPDDDEVICEIDENTIFIER2 p, DWORD f) override
    {
        return m_pInner->GetDeviceIdentifier(p, f);
    }
    STDMETHOD(StartModeTest)(LPSIZE m, DWORD n, DWORD f) override { return m_pInner->StartModeTest(m, n, f); }
    STDMETHOD(EvaluateMode)(DWORD f, DWORD* t) override { return m_pInner->EvaluateMode(f, t); }

private:
    IDirectDraw7* m_pInner;
    // Starts at one, the reference that the creating caller receives.
    ULONG m_uRefs = 1;
};
#pragma GCC diagnostic pop
} // namespace

// riid has to name IDirectDraw7, since the result is stored and wrapped as that interface. On
// failure ppObject is left unwritten.
HRESULT WINAPI CreateForwardingDirectDraw(GUID* pGuid, LPVOID* ppObject, REFIID riid, IUnknown* pOuter)
{
    HMODULE hDirectDraw = LoadLibraryA("DDRAW.DLL");
    typedef HRESULT(WINAPI * TCreate)(GUID*, LPVOID*, REFIID, IUnknown*);
    // The step through void* keeps GCC from warning about a cast between unlike function types.
    auto pfnCreate = hDirectDraw ? reinterpret_cast<TCreate>(reinterpret_cast<void*>(
                                       GetProcAddress(hDirectDraw, "DirectDrawCreateEx")))
                                 : nullptr;
    IDirectDraw7* pInner = nullptr;
    if (!pfnCreate)
        return E_FAIL;
    const HRESULT hr = pfnCreate(pGuid, reinterpret_cast<LPVOID*>(&pInner), riid, pOuter);
    if (FAILED(hr))
        return hr;
    *ppObject = static_cast<IDirectDraw7*>(new CForwardingDirectDraw(pInner));
    if (g_pDirectDrawScript)
        g_pDirectDrawScript->pLastCreated = pInner;
    return hr;
}
