// The launcher's own picture of the display hardware: which adapters can render, the modes of at
// least 640 x 480 the renderer may use on each, and a readable name for each adapter's monitor.
#include "LauncherSettings.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cstring>

namespace
{
// The order is the preference: ChooseDepthStencilFormat takes the first entry that fits, so moving
// an entry changes the depth format given to the modes.
const D3DFORMAT DepthFormats[] = {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D16};

// Only the first entry is ever examined; REF stays in the table as the renderer's has it.
const struct
{
    D3DDEVTYPE type;
    const char* szName;
} DeviceTypes[] = {{D3DDEVTYPE_HAL, "HAL"}, {D3DDEVTYPE_REF, "REF"}};

// Direct3D lists a mode once per refresh rate. The rate is not compared here, so 1024 x 768 at 60
// Hz and at 75 Hz in one format counts as a single mode.
bool HasGatheredMode(const DisplayModeInfo* pModes, unsigned nModes, const D3DDISPLAYMODE& mode)
{
    for (unsigned i = 0; i < nModes; ++i)
        if (pModes[i].Width == mode.Width && pModes[i].Height == mode.Height && pModes[i].Format == mode.Format)
            return true;
    return false;
}

// The verdict on one adapter format; RecordAdapter keeps these in an array parallel to its format
// list. A zeroed entry means unusable, and dwBehavior may be set while bUsable is still false,
// when no depth format fits.
struct TFormatCheck
{
    bool bUsable;
    DWORD dwBehavior;
    D3DFORMAT depthFormat;
};
}

// Compares instead of subtracting because the sizes are unsigned and a difference would wrap. 1024
// x 768 against 800 x 600 gives -1, so the larger goes first; 0 comes back only when size and
// format all agree.
int CompareDisplayModes(const DisplayModeInfo& a, const DisplayModeInfo& b)
{
    if (a.Width != b.Width)
        return a.Width > b.Width ? -1 : 1;
    if (a.Height != b.Height)
        return a.Height > b.Height ? -1 : 1;
    if (a.Format != b.Format)
        return a.Format < b.Format ? -1 : 1;
    return 0;
}

// The adapter format is also passed as the render target format, since the back buffer shares it.
// On false the output is left untouched.
bool ChooseDepthStencilFormat(IDirect3D9* pD3D, UINT uAdapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                              D3DFORMAT* pDepthStencilFormat)
{
    for (D3DFORMAT depth : DepthFormats)
    {
        if (SUCCEEDED(pD3D->CheckDeviceFormat(uAdapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                              D3DRTYPE_SURFACE, depth)) &&
            SUCCEEDED(pD3D->CheckDepthStencilMatch(uAdapter, deviceType, adapterFormat, adapterFormat, depth)))
        {
            *pDepthStencilFormat = depth;
            return true;
        }
    }
    return false;
}

HRESULT CLauncherSettings::EnumerateDisplayModes()
{
    IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!pD3D)
    {
        g_log.Printf("Direct3D 9 is not available: no display modes\n");
        return E_FAIL;
    }
    // The counts are reset only in this overload, so when Direct3D is missing the records of an
    // earlier survey stay.
    HRESULT hr = EnumerateDisplayModes(pD3D);
    DXRelease(pD3D);
    return hr;
}

HRESULT CLauncherSettings::EnumerateDisplayModes(IDirect3D9* pD3D)
{
    if (!pD3D)
        return E_FAIL;
    // A second survey starts the records again rather than appending to them.
    m_AdapterCount = 0;
    m_MonitorCount = 0;
    DX_CHECK(pD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_D3DCaps));
    for (UINT uAdapter = 0; uAdapter < pD3D->GetAdapterCount(); ++uAdapter)
    {
        // The limit counts accepted adapters, not uAdapter: with 12 adapters of which 3 are
        // rejected, all 9 others are recorded. It also keeps the slot RecordAdapter writes to
        // inside the array.
        if (m_AdapterCount >= MaxAdapterRecords)
        {
            g_log.Printf("More than %u adapters: the others are not offered\n", MaxAdapterRecords);
            break;
        }
        RecordAdapter(pD3D, uAdapter);
    }
    if (m_AdapterCount == 0)
        return E_FAIL;
    // The number is unsigned, so a stored -1 is past the count as well and becomes 0.
    if (GetCurMonitor() >= m_MonitorCount)
        m_Settings.Get("CurMonitor") = NodeValue(0);
    if (!IsAnalyticsDisabled())
        SendUsageReport();
    return S_OK;
}

// Fills pModes, which needs room for MaxGatheredModes, and returns how many it holds. pFormats
// arrives with the caller's desktop format in it and is only appended to, so that format keeps
// index 0.
unsigned CLauncherSettings::GatherModes(IDirect3D9* pD3D, UINT uAdapter, DisplayModeInfo* pModes,
                                        D3DFORMAT* pFormats, unsigned& nFormats)
{
    unsigned nModes = 0;
    bool bFull = false;
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
    {
        // 16-bit modes only where the adapter offers no 32-bit one.
        if (format == D3DFMT_R5G6B5 && nModes > 0)
            break;
        const UINT uCount = pD3D->GetAdapterModeCount(uAdapter, format);
        for (UINT uMode = 0; uMode < uCount && !bFull; ++uMode)
        {
            D3DDISPLAYMODE mode = {};
            // One mode that cannot be read is skipped; the rest are still examined.
            if (FAILED(DX_CHECK(pD3D->EnumAdapterModes(uAdapter, format, uMode, &mode))))
                continue;
            if (mode.Width < 640 || mode.Height < 480 || HasGatheredMode(pModes, nModes, mode))
                continue;
            // Tested after the size and duplicate checks, so the message appears only when a new
            // mode is really left out. The 16-bit pass is then skipped too, as nModes is no longer
            // 0.
            if (nModes >= MaxGatheredModes)
            {
                g_log.Printf("Adapter %u offers more than %u modes: the others are not offered\n", uAdapter,
                             MaxGatheredModes);
                bFull = true;
                break;
            }
            pModes[nModes++] = DisplayModeInfo{mode.Width, mode.Height, mode.Format, 0, D3DFMT_UNKNOWN};
            // Keeps the formats unique. With an R5G6B5 desktop and 32-bit modes the list becomes
            // R5G6B5, X8R8G8B8; with an X8R8G8B8 desktop it stays at one entry.
            if (std::find(pFormats, pFormats + nFormats, mode.Format) == pFormats + nFormats)
            {
                if (nFormats < MaxAdapterFormats)
                    pFormats[nFormats++] = mode.Format;
                else
                    g_log.Printf("Adapter %u: more than %u formats, format %d left out\n", uAdapter,
                                 MaxAdapterFormats, static_cast<int>(mode.Format));
            }
        }
    }
    std::sort(pModes, pModes + nModes,
              [](const DisplayModeInfo& a, const DisplayModeInfo& b) { return CompareDisplayModes(a, b) < 0; });
    return nModes;
}

// Gathers the modes, checks each format once, then copies the modes whose format passed into the
// adapter's single device. The adapter and monitor counts go up only at the end, so false leaves
// them as they were.
bool CLauncherSettings::RecordAdapter(IDirect3D9* pD3D, UINT uAdapter)
{
    // A rejected adapter leaves its record to the next one.
    DisplayAdapterInfo& adapter = m_Adapters[m_AdapterCount];
    DX_CHECK(pD3D->GetAdapterIdentifier(uAdapter, 0, &adapter.Identifier));
    DX_CHECK(pD3D->GetAdapterDisplayMode(uAdapter, &adapter.DesktopMode));
    adapter.NumDevices = 0;
    adapter.CurrentDevice = 0;

    // The desktop format goes first, so checks[0] is its verdict; the windowed decision further
    // down relies on that.
    D3DFORMAT formats[MaxAdapterFormats] = {adapter.DesktopMode.Format};
    unsigned nFormats = 1;
    DisplayModeInfo modes[MaxGatheredModes];
    const unsigned nModes = GatherModes(pD3D, uAdapter, modes, formats, nFormats);

    DisplayDeviceInfo& device = adapter.Devices[adapter.NumDevices];
    device.DeviceType = DeviceTypes[0].type;
    // Cleared first so that caps which cannot be read show no hardware transform bit, and the
    // format check then tries software vertex processing.
    std::memset(&device.Caps, 0, sizeof(device.Caps));
    DX_CHECK(pD3D->GetDeviceCaps(uAdapter, device.DeviceType, &device.Caps));
    device.Name = DeviceTypes[0].szName;
    device.NumModes = 0;
    device.CurrentMode = 0;
    device.CanDoWindowed = 0;
    device.Windowed = 0;
    device.MultiSampleType = D3DMULTISAMPLE_NONE;

    TFormatCheck checks[MaxAdapterFormats] = {};
    for (unsigned i = 0; i < nFormats; ++i)
    {
        TFormatCheck& check = checks[i];
        const D3DFORMAT f = formats[i];
        // The same format serves as display and back buffer, and FALSE asks about full-screen use.
        if (FAILED(pD3D->CheckDeviceType(uAdapter, device.DeviceType, f, f, FALSE)))
            continue;
        // Hardware vertex processing is preferred. When the caps lack it or ConfirmDevice refuses
        // it, software is tried; when that is refused too, the format stays unusable.
        if ((device.Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
            SUCCEEDED(ConfirmDevice(&device.Caps, D3DCREATE_HARDWARE_VERTEXPROCESSING, f)))
            check.dwBehavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        else if (SUCCEEDED(ConfirmDevice(&device.Caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, f)))
            check.dwBehavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        else
            continue;
        check.bUsable = ChooseDepthStencilFormat(pD3D, uAdapter, device.DeviceType, f, &check.depthFormat);
    }

    // The modes form the outer loop so that the device's list keeps their sorted order, largest
    // first.
    for (unsigned m = 0; m < nModes; ++m)
        for (unsigned i = 0; i < nFormats; ++i)
        {
            if (!checks[i].bUsable || formats[i] != modes[m].Format)
                continue;
            // Formats are unique, so each gathered mode adds at most one entry: 100 at most
            // against room for 150. The guard matters once those limits change.
            if (device.NumModes >= MaxModesPerDevice)
            {
                g_log.Printf("Adapter %u: more than %u modes on the device, the others are not offered\n", uAdapter,
                             MaxModesPerDevice);
                // Ends the outer loop as well; the break alone would leave only the inner one.
                m = nModes;
                break;
            }
            device.Modes[device.NumModes++] =
                DisplayModeInfo{modes[m].Width, modes[m].Height, modes[m].Format, checks[i].dwBehavior,
                                checks[i].depthFormat};
        }
    // A window shares the desktop's format, so windowed use depends on that format alone.
    if (checks[0].bUsable)
    {
        device.CanDoWindowed = 1;
        device.Windowed = 1;
    }
    if (device.NumModes == 0)
    {
        g_log.Printf("Adapter %u has no usable mode\n", uAdapter);
        return false;
    }
    // FindModeIndex searches counted devices only, so the device must be counted before the saved
    // mode is looked up.
    ++adapter.NumDevices;
    device.CurrentMode = FindModeIndex(GetCurMonitor(), m_Settings.Get("ModeWidth").GetInt(),
                                       m_Settings.Get("ModeHeight").GetInt(),
                                       static_cast<D3DFORMAT>(m_Settings.Get("ModeFormat").GetInt()));
    // RecordMonitor writes to the slot at m_MonitorCount, so it runs before the increment. Both
    // counts rise together, which keeps m_Monitors[i] and m_Adapters[i] on the same adapter.
    RecordMonitor(pD3D, uAdapter, adapter);
    ++m_MonitorCount;
    ++m_AdapterCount;
    return true;
}

// The name improves in steps: first the display's device name, then, for an active monitor, the
// WMI name or, if that is empty, the device string. Without monitor information the entry keeps
// only the adapter description and a null handle, yet the caller still counts it.
void CLauncherSettings::RecordMonitor(IDirect3D9* pD3D, UINT uAdapter, const DisplayAdapterInfo& adapter)
{
    MonitorEntry& monitor = m_Monitors[m_MonitorCount];
    std::memset(&monitor, 0, sizeof(monitor));
    CopyCut(monitor.AdapterDescription, sizeof(monitor.AdapterDescription), adapter.Identifier.Description);

    const HMONITOR hMonitor = pD3D->GetAdapterMonitor(uAdapter);
    MONITORINFOEXA info = {};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoA(hMonitor, &info))
    {
        g_log.Printf("Adapter %u: no monitor information\n", uAdapter);
        return;
    }
    CopyCut(monitor.MonitorName, sizeof(monitor.MonitorName), info.szDevice);
    DISPLAY_DEVICEA device = {};
    device.cb = sizeof(device);
    // Given a display's name, EnumDisplayDevicesA lists the monitors attached to it; the first
    // active one supplies the name.
    for (DWORD k = 0; EnumDisplayDevicesA(info.szDevice, k, &device, 0); ++k)
    {
        if (device.StateFlags & DISPLAY_DEVICE_ACTIVE)
        {
            std::string strName = ReadMonitorNamesWmi(device);
            CopyCut(monitor.MonitorName, sizeof(monitor.MonitorName), strName.empty() ? device.DeviceString : strName);
            break;
        }
        device.cb = sizeof(device);
    }
    monitor.hMonitor = hMonitor;
    monitor.MonitorRect = info.rcMonitor;
}

// With 1920 x 1080, 1024 x 768 and 800 x 600 recorded in one format, 800 x 600 gives 2 and 640 x
// 480 gives 0. A miss therefore selects the largest mode and cannot be told from a match at index
// 0.
uint32_t CLauncherSettings::FindModeIndex(unsigned n, unsigned uWidth, unsigned uHeight, D3DFORMAT format) const
{
    if (n >= MaxAdapterRecords)
        return 0;
    const DisplayAdapterInfo& adapter = m_Adapters[n];
    for (uint32_t d = 0; d < adapter.NumDevices && d < MaxDevicesPerAdapter; ++d)
    {
        const DisplayDeviceInfo& device = adapter.Devices[d];
        for (uint32_t j = 0; j < device.NumModes; ++j)
            if (device.Modes[j].Width == uWidth && device.Modes[j].Height == uHeight && device.Modes[j].Format == format)
                return j;
    }
    return 0;
}
