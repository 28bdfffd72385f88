// An IDirect3D9 that hands every call to Wine's object and fails the CreateDevice calls a test
// chooses, recording what each call asked for (and giving the devices it makes a gamma ramp or
// a wrapper).
// Set into m_pD3D, it shows the device-creation fallbacks their failures; the application
// releases it like its own object.
#pragma once

#include <d3d9.h>

#include <map>
#include <vector>

struct TCreateDeviceCall
{
    UINT uAdapter;
    D3DDEVTYPE deviceType;
    HWND hFocusWindow;
    DWORD dwBehavior;
    D3DPRESENT_PARAMETERS params;
    HRESULT hrAnswer;
};

// Owned by the test; outlives the forwarding object.
struct TCreateDeviceScript
{
    // Call number (from 0) to the failure it answers; calls not listed go to Wine.
    std::map<size_t, HRESULT> failures;
    std::vector<TCreateDeviceCall> calls;
    // Given to every device Wine makes, as a program that sets its own ramp would.
    const D3DGAMMARAMP* pGammaRamp = nullptr;
    // Wine makes no adapter-group devices: this takes a group of one head as a driver would, as
    // a plain device of its first record.
    bool bOneHeadGroups = false;
    // Puts a device of the test's own around each device Wine makes (takes over its reference).
    IDirect3DDevice9* (*pfnWrapDevice)(IDirect3DDevice9* pDevice) = nullptr;
    // Render-target formats CheckDeviceFormat refuses, as a driver without them would.
    std::vector<D3DFORMAT> refusedTargetFormats;
};

// COM objects are deleted by their own Release only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CForwardingD3D final : public IDirect3D9
{
public:
    CForwardingD3D(IDirect3D9* pInner, TCreateDeviceScript* pScript) : m_pInner(pInner), m_pScript(pScript) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return m_pInner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++m_lRefs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG lRefs = --m_lRefs;
        if (lRefs == 0)
        {
            m_pInner->Release();
            delete this;
        }
        return ULONG(lRefs);
    }
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void* pInit) override
    {
        return m_pInner->RegisterSoftwareDevice(pInit);
    }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return m_pInner->GetAdapterCount(); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD f, D3DADAPTER_IDENTIFIER9* p) override
    {
        return m_pInner->GetAdapterIdentifier(a, f, p);
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override
    {
        return m_pInner->GetAdapterModeCount(a, f);
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT m, D3DDISPLAYMODE* p) override
    {
        return m_pInner->EnumAdapterModes(a, f, m, p);
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* p) override
    {
        return m_pInner->GetAdapterDisplayMode(a, p);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT d, D3DFORMAT b, BOOL w) override
    {
        return m_pInner->CheckDeviceType(a, t, d, b, w);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT af, DWORD u, D3DRESOURCETYPE r,
                                                D3DFORMAT f) override
    {
        if (m_pScript && (u & D3DUSAGE_RENDERTARGET))
            for (D3DFORMAT refused : m_pScript->refusedTargetFormats)
                if (refused == f)
                    return D3DERR_NOTAVAILABLE;
        return m_pInner->CheckDeviceFormat(a, t, af, u, r, f);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE t, D3DFORMAT f, BOOL w,
                                                         D3DMULTISAMPLE_TYPE m, DWORD* q) override
    {
        return m_pInner->CheckDeviceMultiSampleType(a, t, f, w, m, q);
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT a, D3DDEVTYPE t, D3DFORMAT af, D3DFORMAT rf,
                                                     D3DFORMAT df) override
    {
        return m_pInner->CheckDepthStencilMatch(a, t, af, rf, df);
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT a, D3DDEVTYPE t, D3DFORMAT s, D3DFORMAT d) override
    {
        return m_pInner->CheckDeviceFormatConversion(a, t, s, d);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* p) override
    {
        return m_pInner->GetDeviceCaps(a, t, p);
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT a) override { return m_pInner->GetAdapterMonitor(a); }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT a, D3DDEVTYPE t, HWND hFocus, DWORD dwBehavior,
                                           D3DPRESENT_PARAMETERS* pParams, IDirect3DDevice9** ppDevice) override
    {
        const size_t nCall = m_pScript->calls.size();
        m_pScript->calls.push_back(TCreateDeviceCall{a, t, hFocus, dwBehavior, *pParams, S_OK});
        if (m_pScript->bOneHeadGroups)
            dwBehavior &= ~DWORD(D3DCREATE_ADAPTERGROUP_DEVICE);
        auto it = m_pScript->failures.find(nCall);
        const HRESULT hr = it != m_pScript->failures.end()
                               ? it->second
                               : m_pInner->CreateDevice(a, t, hFocus, dwBehavior, pParams, ppDevice);
        if (SUCCEEDED(hr) && m_pScript->pGammaRamp)
            (*ppDevice)->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, m_pScript->pGammaRamp);
        if (SUCCEEDED(hr) && m_pScript->pfnWrapDevice)
            *ppDevice = m_pScript->pfnWrapDevice(*ppDevice);
        m_pScript->calls.back().hrAnswer = hr;
        return hr;
    }

private:
    IDirect3D9* m_pInner;
    TCreateDeviceScript* m_pScript;
    LONG m_lRefs = 1;
};
#pragma GCC diagnostic pop
