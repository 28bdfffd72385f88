// An IDirect3D9 that answers from a script of adapters instead of a driver: their desktop modes,
// mode lists per format, caps, the formats a HAL device passes and the depth formats it has.
// Devices cannot be made. Every adapter reports the primary monitor, so monitor information is
// real. Owned by the test (on its stack); Release does not delete it.
#pragma once

#include <d3d9.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Stands in for the Direct3D 9 object with answers taken from plain data. A test fills in
// adapters, builds a CScriptedD3D from them and hands it to the code that surveys displays. The
// object keeps its own copy, so later changes to the test's structures do not reach it. Queries
// that read an adapter's data check its index first, and mode count and mode enumeration share one
// filter, so they agree.
struct TScriptedAdapter
{
    std::string strDescription = "Scripted adapter";
    // The order is width, height, refresh rate, format.
    D3DDISPLAYMODE desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    // Every mode the adapter lists, of any format (EnumAdapterModes picks those of the asked one).
    std::vector<D3DDISPLAYMODE> modes;
    // Zero until the test fills it in, so a test must set the fields its code depends on.
    D3DCAPS9 caps = {};
    // Formats for which CheckDeviceType succeeds (display and back buffer the same, full screen).
    std::vector<D3DFORMAT> deviceFormats = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
    // Serves both CheckDeviceFormat and CheckDepthStencilMatch, so a format listed here passes the
    // depth part of either.
    std::vector<D3DFORMAT> depthFormats = {D3DFMT_D24X8, D3DFMT_D16};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The interface has no virtual destructor, which is why the warning is switched off around the
// class. Destroy the object as its own type, not through an IDirect3D9 pointer.
class CScriptedD3D final : public IDirect3D9
{
public:
    explicit CScriptedD3D(std::vector<TScriptedAdapter> adapters) : m_adapters(std::move(adapters)) {}

    // COM asks for a null result pointer whenever the interface is refused.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed and have no effect on lifetime, so the object must outlive the code
    // that holds a pointer to it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void*) override { return E_NOTIMPL; }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return UINT(m_adapters.size()); }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* p) override
    {
        if (a >= m_adapters.size())
            return D3DERR_INVALIDCALL;
        // Zeroing first and copying at most one character less than the field holds keeps the text
        // terminated, even when a description is too long.
        std::memset(p, 0, sizeof(*p));
        std::strncpy(p->Description, m_adapters[a].strDescription.c_str(), sizeof(p->Description) - 1);
        return S_OK;
    }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT a, D3DFORMAT f) override
    {
        // The index test must come first, because ModesOf reads the adapter without checking it.
        return a < m_adapters.size() ? UINT(ModesOf(a, f).size()) : 0;
    }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT a, D3DFORMAT f, UINT m, D3DDISPLAYMODE* p) override
    {
        if (a >= m_adapters.size())
            return D3DERR_INVALIDCALL;
        // The mode number counts within the asked format only. With modes listed as X8R8G8B8,
        // R5G6B5, X8R8G8B8, number 1 of X8R8G8B8 is the third entry.
        std::vector<D3DDISPLAYMODE> modes = ModesOf(a, f);
        if (m >= modes.size())
            return D3DERR_INVALIDCALL;
        *p = modes[m];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* p) override
    {
        if (a >= m_adapters.size())
            return D3DERR_INVALIDCALL;
        *p = m_adapters[a].desktop;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT d, D3DFORMAT b, BOOL) override
    {
        // An A8R8G8B8 back buffer on an X8R8G8B8 display fails here, since the two must be equal.
        // The windowed flag is ignored.
        return a < m_adapters.size() && t == D3DDEVTYPE_HAL && d == b && Has(m_adapters[a].deviceFormats, d)
                   ? S_OK
                   : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT a, D3DDEVTYPE, D3DFORMAT, DWORD u, D3DRESOURCETYPE r,
                                                D3DFORMAT f) override
    {
        // Answers only for depth-stencil surfaces; a query about textures or render targets is
        // refused whatever the format.
        return a < m_adapters.size() && u == D3DUSAGE_DEPTHSTENCIL && r == D3DRTYPE_SURFACE &&
                       Has(m_adapters[a].depthFormats, f)
                   ? S_OK
                   : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE,
                                                         DWORD*) override
    {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT a, D3DDEVTYPE, D3DFORMAT af, D3DFORMAT rf,
                                                     D3DFORMAT df) override
    {
        // Compares the two colour formats only with each other, not with deviceFormats.
        return a < m_adapters.size() && af == rf && Has(m_adapters[a].depthFormats, df) ? S_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override
    {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT a, D3DDEVTYPE, D3DCAPS9* p) override
    {
        // The device type is not looked at, so a HAL and a reference device report the same caps.
        if (a >= m_adapters.size())
            return D3DERR_INVALIDCALL;
        *p = m_adapters[a].caps;
        return S_OK;
    }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override
    {
        POINT origin = {0, 0};
        return MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                                           IDirect3DDevice9**) override
    {
        return D3DERR_NOTAVAILABLE;
    }

private:
    static bool Has(const std::vector<D3DFORMAT>& formats, D3DFORMAT f)
    {
        return std::find(formats.begin(), formats.end(), f) != formats.end();
    }
    std::vector<D3DDISPLAYMODE> ModesOf(UINT a, D3DFORMAT f) const
    {
        std::vector<D3DDISPLAYMODE> modes;
        // Keeps the order of the script, so a test can predict which index a mode gets.
        for (const D3DDISPLAYMODE& mode : m_adapters[a].modes)
            if (mode.Format == f)
                modes.push_back(mode);
        return modes;
    }

    std::vector<TScriptedAdapter> m_adapters;
};
#pragma GCC diagnostic pop
