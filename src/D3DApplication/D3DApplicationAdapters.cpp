// The adapter and monitor tables: which HAL modes each adapter offers the application, and
// which desktop monitor each adapter drives.
#include "D3DApplication/D3DApplicationInternal.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Engine/VideoMemory.h"
#include "Engine/VideoMemoryQuery.h"

#include <algorithm>
#include <cstring>

namespace
{
// More candidates than this (modes of the two formats at 640 x 480 or more, one per size) do not
// occur on real adapters; the list simply stops filling.
const DWORD MaxCandidateModes = 512;
// Slots for the desktop format and the formats met while listing modes. Once they are full no
// format is added, and EnumerateAdapter passes over modes whose format has no slot.
const DWORD MaxFormats = 4;

// A depth format with its bit counts, which FindDepthStencilFormat compares with the application's
// minimums.
struct TDepthFormat
{
    D3DFORMAT format;
    int iDepthBits;
    int iStencilBits;
};

// In the order of preference: the deepest depth first, stencil only where asked for.
const TDepthFormat g_depthFormats[] = {
    {D3DFMT_D32, 32, 0},   {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
    {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D16, 16, 0},  {D3DFMT_D15S1, 15, 1},
};

bool HasFormat(const D3DFORMAT* pFormats, DWORD dwCount, D3DFORMAT format)
{
    return std::find(pFormats, pFormats + dwCount, format) != pFormats + dwCount;
}

// The refresh rate is left out of the comparison, so 1024 x 768 at 60 Hz and at 75 Hz count as one
// mode.
bool HasMode(const D3DModeInfo* pModes, DWORD dwCount, const D3DDISPLAYMODE& mode)
{
    for (DWORD i = 0; i < dwCount; ++i)
        if (pModes[i].Width == mode.Width && pModes[i].Height == mode.Height && pModes[i].Format == mode.Format)
            return true;
    return false;
}
}

// ------------------------------------------------------------------------------------------------
// Adapters

HRESULT CD3DApplication::EnumerateAdapters()
{
    // Counts filled records, not Direct3D's adapter numbers: if adapter 0 is refused, adapter 1
    // lands in record 0.
    m_nAdapterCount = 0;
    const UINT uCount = m_pD3D->GetAdapterCount();
    for (UINT uAdapter = 0; uAdapter < uCount && m_nAdapterCount < MaxAdapters; ++uAdapter)
    {
        // An unusable adapter leaves its record to the next one.
        if (EnumerateAdapter(uAdapter, m_Adapters[m_nAdapterCount]))
            ++m_nAdapterCount;
    }
    if (m_nAdapterCount == 0)
        return APPERR_NO_COMPATIBLE_DEVICES;

    D3DDISPLAYMODE desktop = {};
    DX_CHECK(m_pD3D->GetAdapterDisplayMode(0, &desktop));
    m_nCurrentAdapterRecord = 0;
    m_Adapters[0].CurrentDevice = 0;
    // A desktop mode that is not in the list, for example one below 640 x 480, selects index 0,
    // the first of the sorted modes.
    m_Adapters[0].Devices[0].CurrentMode = FindModeIndex(0, desktop.Width, desktop.Height, 0, desktop.Format);
    m_bWindowedDevice = 1;
    return S_OK;
}

// Fills one record in three steps: list the candidate modes, decide once per format whether and
// how the HAL can use it, then copy the modes of the usable formats. A refusal may leave the
// record partly filled, which does no harm because the next call zeroes it first and DeviceCount
// is set only at the very end.
bool CD3DApplication::EnumerateAdapter(UINT uAdapter, D3DAdapterInfo& adapter)
{
    memset(&adapter, 0, sizeof(adapter));
    DX_CHECK(m_pD3D->GetAdapterIdentifier(uAdapter, 0, &adapter.AdapterIdentifier));
    DX_CHECK(m_pD3D->GetAdapterDisplayMode(uAdapter, &adapter.DesktopDisplayMode));

    D3DModeInfo candidates[MaxCandidateModes];
    D3DFORMAT formats[MaxFormats];
    DWORD dwFormatCount = 0;
    const DWORD dwCandidates = CollectCandidateModes(uAdapter, adapter.DesktopDisplayMode.Format, candidates,
                                                     MaxCandidateModes, formats, dwFormatCount);

    D3DDeviceInfo& device = adapter.Devices[0];
    device.DeviceType = D3DDEVTYPE_HAL;
    device.Description = "HAL";
    if (FAILED(DX_CHECK(m_pD3D->GetDeviceCaps(uAdapter, D3DDEVTYPE_HAL, &device.Caps))))
        return false;
    const DWORD dwShader = device.Caps.PixelShaderVersion;
    // Puts the version on the scale of m_nMinPixelShaderVersion: shader model 2.0 becomes 20 and
    // 1.4 becomes 14.
    const DWORD dwPixelShader = D3DSHADER_VERSION_MAJOR(dwShader) * 10 + D3DSHADER_VERSION_MINOR(dwShader);
    if (dwPixelShader < m_nMinPixelShaderVersion)
        return false;

    // These arrays run parallel to formats: slot f holds the verdict, vertex processing and depth
    // buffer for formats[f].
    bool bUsable[MaxFormats] = {};
    DWORD dwBehavior[MaxFormats] = {};
    D3DFORMAT depthFormat[MaxFormats] = {};
    for (DWORD f = 0; f < dwFormatCount; ++f)
        bUsable[f] = ChooseFormatBehavior(uAdapter, device.Caps, formats[f], dwBehavior[f], depthFormat[f]);

    for (DWORD m = 0; m < dwCandidates && device.ModeCount < D3DDeviceInfo::MaxModes; ++m)
    {
        // std::find returns the end for an unknown format, which makes f equal to dwFormatCount;
        // the test below has to catch that before bUsable is read.
        const DWORD f = DWORD(std::find(formats, formats + dwFormatCount, candidates[m].Format) - formats);
        if (f >= dwFormatCount || !bUsable[f])
            continue;
        D3DModeInfo& mode = device.Modes[device.ModeCount++];
        mode = candidates[m];
        // The candidates arrive with no behavior flags and an unknown depth format, so both are
        // filled in from their format's slot.
        mode.BehaviorFlags = dwBehavior[f];
        mode.DepthStencilFormat = depthFormat[f];
    }
    // Slot 0 is the desktop format, the one a window has to share, so its verdict decides on
    // windowed use.
    if (bUsable[0])
        device.CanDoWindowed = device.Windowed = TRUE;
    // An adapter without a single full-screen mode is refused, even if windowed use would be
    // possible.
    if (device.ModeCount == 0)
        return false;
    adapter.DeviceCount = 1;
    return true;
}

// The full-screen candidates of R5G6B5 and X8R8G8B8, one per size and format (refresh rates are
// not kept), sorted; pFormats starts with the desktop format and gains each format that gave one.
DWORD CD3DApplication::CollectCandidateModes(UINT uAdapter, D3DFORMAT desktopFormat, D3DModeInfo* pModes,
                                             DWORD dwCapacity, D3DFORMAT* pFormats, DWORD& dwFormatCount)
{
    dwFormatCount = 0;
    // Goes in first and unconditionally, even if no mode uses it, because EnumerateAdapter reads
    // slot 0 as the desktop format.
    pFormats[dwFormatCount++] = desktopFormat;
    DWORD dwCount = 0;
    for (D3DFORMAT format : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8})
    {
        const UINT uModes = m_pD3D->GetAdapterModeCount(uAdapter, format);
        for (UINT i = 0; i < uModes && dwCount < dwCapacity; ++i)
        {
            D3DDISPLAYMODE mode = {};
            if (FAILED(DX_CHECK(m_pD3D->EnumAdapterModes(uAdapter, format, i, &mode))))
                continue;
            // Both minimums have to be met: 800 x 400 is dropped for its height.
            if (mode.Width < 640 || mode.Height < 480 || HasMode(pModes, dwCount, mode))
                continue;
            pModes[dwCount++] = D3DModeInfo{mode.Width, mode.Height, mode.Format, 0, D3DFMT_UNKNOWN};
            if (!HasFormat(pFormats, dwFormatCount, mode.Format) && dwFormatCount < MaxFormats)
                pFormats[dwFormatCount++] = mode.Format;
        }
    }
    // std::sort needs a strict order; equal modes compare as 0, so the lambda returns false for
    // them as required.
    std::sort(pModes, pModes + dwCount,
              [](const D3DModeInfo& a, const D3DModeInfo& b) { return CompareDisplayModes(a, b) < 0; });
    return dwCount;
}

// Whether the HAL can show this format full screen, with which vertex processing (hardware
// where the caps allow it and the application accepts it) and which depth buffer. Format
// queries answer by failing, so they do not go through the error log.
bool CD3DApplication::ChooseFormatBehavior(UINT uAdapter, const D3DCAPS9& caps, D3DFORMAT format, DWORD& dwBehavior,
                                           D3DFORMAT& depthFormat)
{
    // The format serves as display and back buffer format alike, and FALSE asks about full-screen
    // use.
    if (FAILED(m_pD3D->CheckDeviceType(uAdapter, D3DDEVTYPE_HAL, format, format, FALSE)))
        return false;
    dwBehavior = 0;
    // Hardware processing needs three things: transform and lighting in hardware, vertex shaders
    // if the application insists on them, and the application's own consent through
    // CheckDeviceCaps.
    if ((caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) &&
        (!m_bHwVertexProcessingNeedsShaders || D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion) > 0) &&
        SUCCEEDED(CheckDeviceCaps(&caps, D3DCREATE_HARDWARE_VERTEXPROCESSING, format)))
        dwBehavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    // The application is asked again with the software flag, as it may refuse that too. A
    // dwBehavior still at 0 then means that neither kind will do.
    if (!dwBehavior && SUCCEEDED(CheckDeviceCaps(&caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, format)))
        dwBehavior = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (!dwBehavior)
        return false;
    // Stays unknown when no depth buffer is wanted. When one is wanted and none fits, the whole
    // format is refused.
    depthFormat = D3DFMT_UNKNOWN;
    return !m_bUseDepthBuffer || FindDepthStencilFormat(uAdapter, D3DDEVTYPE_HAL, format, &depthFormat);
}

// Takes the first entry of g_depthFormats that meets the minimums and that the adapter supports.
// *pFormat is written only on success.
bool CD3DApplication::FindDepthStencilFormat(UINT uAdapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                             D3DFORMAT* pFormat)
{
    for (const TDepthFormat& depth : g_depthFormats)
    {
        // With minimums of 16 depth bits and 8 stencil bits, only D24S8 gets past this test; with
        // a stencil minimum of 0, D32 is the first to be tried.
        if (m_nMinDepthBits > depth.iDepthBits || m_nMinStencilBits > depth.iStencilBits)
            continue;
        // Two questions: whether the format exists as a depth-stencil surface in this display
        // mode, and whether it can be paired with a render target of the adapter's format.
        if (SUCCEEDED(m_pD3D->CheckDeviceFormat(uAdapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                                depth.format)) &&
            SUCCEEDED(m_pD3D->CheckDepthStencilMatch(uAdapter, type, adapterFormat, adapterFormat, depth.format)))
        {
            *pFormat = depth.format;
            return true;
        }
    }
    return false;
}

// Orders by width, then height, both ascending, then by format with the larger enumerator first.
// At equal size R5G6B5 (23) therefore comes before X8R8G8B8 (22).
int CD3DApplication::CompareDisplayModes(const D3DModeInfo& a, const D3DModeInfo& b)
{
    if (a.Width != b.Width)
        return a.Width < b.Width ? -1 : 1;
    if (a.Height != b.Height)
        return a.Height < b.Height ? -1 : 1;
    if (a.Format != b.Format)
        return a.Format > b.Format ? -1 : 1;
    return 0;
}

// The refresh rate is ignored because the table holds one mode per size and format. The result 0
// can mean the first mode or no match at all, so callers cannot tell the two apart.
DWORD CD3DApplication::FindModeIndex(DWORD dwAdapterRecord, DWORD dwWidth, DWORD dwHeight, DWORD /*dwRefreshRate*/,
                                     D3DFORMAT format)
{
    if (dwAdapterRecord >= MaxAdapters)
        return 0;
    const D3DAdapterInfo& adapter = m_Adapters[dwAdapterRecord];
    for (DWORD d = 0; d < adapter.DeviceCount && d < D3DAdapterInfo::MaxDevices; ++d)
    {
        const D3DDeviceInfo& device = adapter.Devices[d];
        for (DWORD m = 0; m < device.ModeCount && m < D3DDeviceInfo::MaxModes; ++m)
        {
            const D3DModeInfo& mode = device.Modes[m];
            if (mode.Width == dwWidth && mode.Height == dwHeight && mode.Format == format)
                return m;
        }
    }
    return 0;
}

// A mode takes over only if it is both wider and higher than the best so far. After 1280 x 1024,
// 1600 x 900 is passed over and 1920 x 1200 is taken. Among formats of the same size the first one
// listed stays.
DWORD CD3DApplication::FindLargestModeIndex(DWORD dwAdapterRecord)
{
    if (dwAdapterRecord >= MaxAdapters)
        return 0;
    const D3DAdapterInfo& adapter = m_Adapters[dwAdapterRecord];
    DWORD dwBest = 0, dwBestWidth = 0, dwBestHeight = 0;
    for (DWORD d = 0; d < adapter.DeviceCount && d < D3DAdapterInfo::MaxDevices; ++d)
    {
        const D3DDeviceInfo& device = adapter.Devices[d];
        for (DWORD m = 0; m < device.ModeCount && m < D3DDeviceInfo::MaxModes; ++m)
            if (device.Modes[m].Width > dwBestWidth && device.Modes[m].Height > dwBestHeight)
            {
                dwBest = m;
                dwBestWidth = device.Modes[m].Width;
                dwBestHeight = device.Modes[m].Height;
            }
    }
    return dwBest;
}

// Asks the default adapter, number 0, and checks the surface alone, without the render target
// match that FindDepthStencilFormat also demands.
bool CD3DApplication::IsDepthFormatSupported(IDirect3D9* pD3D, D3DFORMAT adapterFormat, D3DFORMAT depthFormat)
{
    return SUCCEEDED(pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                             depthFormat));
}

// dwUsage narrows the question: with D3DUSAGE_RENDERTARGET it is whether the texture can be drawn
// into, with 0 whether it can be used as a plain texture. It too asks adapter 0.
bool CD3DApplication::IsTextureFormatSupported(IDirect3D9* pD3D, DWORD dwUsage, D3DFORMAT adapterFormat,
                                               D3DFORMAT textureFormat)
{
    return SUCCEEDED(
        pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, dwUsage, D3DRTYPE_TEXTURE, textureFormat));
}

// ------------------------------------------------------------------------------------------------
// Monitors

void CD3DApplication::EnumerateMonitors()
{
    m_nMonitorCount = 0;
    DISPLAY_DEVICEA adapterDevice = {};
    adapterDevice.cb = sizeof(adapterDevice);
    for (DWORD i = 0; m_nMonitorCount < MaxMonitors && EnumDisplayDevicesA(nullptr, i, &adapterDevice, 0); ++i)
    {
        // Mirroring drivers are pseudo devices that copy drawing and have no monitor of their own.
        if (adapterDevice.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER)
            continue;
        DISPLAY_DEVICEA monitorDevice = {};
        monitorDevice.cb = sizeof(monitorDevice);
        // Given an adapter's device name, the same call describes the monitor on it. If it fails,
        // the zeroed structure gives an empty description.
        EnumDisplayDevicesA(adapterDevice.DeviceName, 0, &monitorDevice, 0);

        D3DMonitorInfo& monitor = m_Monitors[m_nMonitorCount];
        memset(&monitor, 0, sizeof(monitor));
        lstrcpynA(monitor.AdapterDescription, adapterDevice.DeviceString, sizeof(monitor.AdapterDescription));
        lstrcpynA(monitor.MonitorDescription, monitorDevice.DeviceString, sizeof(monitor.MonitorDescription));
        // Stays -1 when no usable adapter record carries this device name.
        monitor.AdapterOrdinal = -1;
        for (DWORD a = 0; a < m_nAdapterCount; ++a)
            if (strcmp(m_Adapters[a].AdapterIdentifier.DeviceName, adapterDevice.DeviceName) == 0)
            {
                monitor.AdapterOrdinal = int(a);
                break;
            }
        // A device off the desktop leaves its record to the next one.
        if (!(adapterDevice.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
            continue;
        DEVMODEA settings = {};
        settings.dmSize = sizeof(settings);
        EnumDisplaySettingsA(adapterDevice.DeviceName, ENUM_CURRENT_SETTINGS, &settings);
        const bool bPrimary = (adapterDevice.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
        // The primary monitor defines the origin of the desktop, and others may lie at negative
        // coordinates: a 1920-pixel-wide monitor to its left starts at x = -1920 and ends at 0.
        const LONG x = bPrimary ? 0 : settings.dmPosition.x, y = bPrimary ? 0 : settings.dmPosition.y;
        monitor.rcMonitor = RECT{x, y, x + LONG(settings.dmPelsWidth), y + LONG(settings.dmPelsHeight)};
        // Null when no monitor touches the rectangle; FindMonitorOfAdapter skips such records.
        monitor.hMonitor = MonitorFromRect(&monitor.rcMonitor, MONITOR_DEFAULTTONULL);
        monitor.RefreshRate = settings.dmDisplayFrequency;
        g_log.Printf("Monitor %u found. l: %i r: %i t: %i b: %i %u Hz\n", unsigned(m_nMonitorCount),
                     int(monitor.rcMonitor.left), int(monitor.rcMonitor.right), int(monitor.rcMonitor.top),
                     int(monitor.rcMonitor.bottom), unsigned(monitor.RefreshRate));
        // Raised only for a completed record, so the index in the log line above is the record's
        // own.
        ++m_nMonitorCount;
    }
}

// An index out of range falls back to 0 for the record and for the device, so the reference
// returned lies inside the table.
D3DDeviceInfo& CD3DApplication::CurrentDevice(DWORD dwAdapterRecord)
{
    D3DAdapterInfo& adapter = m_Adapters[dwAdapterRecord < MaxAdapters ? dwAdapterRecord : 0];
    return adapter.Devices[adapter.CurrentDevice < D3DAdapterInfo::MaxDevices ? adapter.CurrentDevice : 0];
}

D3DModeInfo& CD3DApplication::CurrentMode(DWORD dwAdapterRecord)
{
    D3DDeviceInfo& device = CurrentDevice(dwAdapterRecord);
    return device.Modes[device.CurrentMode < D3DDeviceInfo::MaxModes ? device.CurrentMode : 0];
}

// iAdapter is an index into m_Adapters, as EnumerateMonitors stored it. Returns -1 when no monitor
// with a handle belongs to that adapter.
int CD3DApplication::FindMonitorOfAdapter(int iAdapter) const
{
    for (DWORD i = 0; i < m_nMonitorCount; ++i)
        if (m_Monitors[i].hMonitor && m_Monitors[i].AdapterOrdinal == iAdapter)
            return int(i);
    return -1;
}

// ------------------------------------------------------------------------------------------------
// The adapter's identity in the log

void CD3DApplication::TakeVideoMemoryAnswer()
{
    // -1 means not asked yet, 0 means no answer. Without a monitor handle the question stays open
    // and a later call can still ask it.
    if (m_nVideoMemory != -1 || !m_hVideoMemoryMonitor)
        return;
    // Create normally makes and starts the query; this covers a call without one.
    if (!m_pVideoMemoryQuery)
        m_pVideoMemoryQuery = new CVideoMemoryQuery();
    const DWORD dwStart = GetTickCount();
    m_nVideoMemory = int(m_pVideoMemoryQuery->GetMonitorVideoMemory(m_hVideoMemoryMonitor));
    // Nearly all of the survey's time is WMI's: the start-up figures count it apart.
    g_log.Printf("Waited %u ms for WMI's answer on the video memory\n", unsigned(GetTickCount() - dwStart));
    if (m_nVideoMemory == 0)
        g_log.Printf("Video memory: no answer from WMI, DirectDraw's total counts\n");
}

void CD3DApplication::LetVideoMemorySurveyGo()
{
    if (m_pVideoMemoryQuery)
        m_pVideoMemoryQuery->LetGo();
}

// Prefers WMI's answer and otherwise uses DirectDraw's total. The first call with a monitor handle
// may have to wait for the survey.
DWORD CD3DApplication::GetTotalVideoMemory()
{
    if (g_pD3DApp)
        g_pD3DApp->TakeVideoMemoryAnswer();
    // The size is held in an int, so 3 GB is stored as a negative number; the cast turns it back
    // into 3221225472.
    if (g_pD3DApp && g_pD3DApp->m_nVideoMemory != -1 && g_pD3DApp->m_nVideoMemory != 0)
        return DWORD(g_pD3DApp->m_nVideoMemory);
    DWORD dwBytes = 0;
    // With no application object there is nowhere to keep the result, so DirectDraw is asked on
    // each such call.
    if (!g_pD3DApp)
        return SUCCEEDED(GetVideoMemoryViaDirectDraw(&dwBytes)) ? dwBytes : 0;
    // A flag of its own marks the total as read, so a failed query, kept as 0, is not repeated
    // either.
    if (!g_pD3DApp->m_bDirectDrawTotalRead)
    {
        g_pD3DApp->m_dwDirectDrawTotal = SUCCEEDED(GetVideoMemoryViaDirectDraw(&dwBytes)) ? dwBytes : 0;
        g_pD3DApp->m_bDirectDrawTotalRead = true;
    }
    return g_pD3DApp->m_dwDirectDrawTotal;
}

void CD3DApplication::LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& identifier)
{
    g_log.Printf("Adapter description: %s\n", identifier.Description);
    // Fetching the size can wait for the video memory survey. Bytes become megabytes with the
    // fraction cut off: 268435456 is logged as 256MB.
    g_log.Printf("Free video memory: %uMB\n", unsigned(float(GetTotalVideoMemory()) / 1048576.0f));
    g_log.Printf("Chipset VendorId: %u(%x)\n", unsigned(identifier.VendorId), unsigned(identifier.VendorId));
    g_log.Printf("Chipset DeviceId: %u(%x)\n", unsigned(identifier.DeviceId), unsigned(identifier.DeviceId));
    g_log.Printf("Chipset SubSysId: %u(%x)\n", unsigned(identifier.SubSysId), unsigned(identifier.SubSysId));
    g_log.Printf("Chipset Revision: %u(%x)\n", unsigned(identifier.Revision), unsigned(identifier.Revision));
    g_log.Printf("Driver description: %s\n", identifier.Driver);
    g_log.Printf("Driver WHQLLevel: %u\n", unsigned(identifier.WHQLLevel));
    // The driver version packs four 16-bit numbers into two halves. 8.15.11.3101 has the high part
    // 0x0008000F and the low part 0x000B0C1D, and is logged as product 8, version 15.11, build
    // 3101.
    const DWORD dwHigh = DWORD(identifier.DriverVersion.HighPart), dwLow = identifier.DriverVersion.LowPart;
    g_log.Printf("Product ID: %u\n", unsigned(HIWORD(dwHigh)));
    g_log.Printf("Version: %u.%u\n", unsigned(LOWORD(dwHigh)), unsigned(HIWORD(dwLow)));
    g_log.Printf("Build: %u\n", unsigned(LOWORD(dwLow)));
}
