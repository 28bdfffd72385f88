// Device creation: the present parameters, multisampling, the multi-monitor set-up and the
// chain of ever more modest attempts, then what a new device needs before the first frame.
#include "D3DApplication/D3DApplicationInternal.h"

#include "Engine/DXCheck.h"
#include "Engine/DXUtil.h"
#include "Engine/DeviceManager.h"
#include "Engine/DirectInputMouse.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Sample count asked for by the antialiasing level of mode 2.
DWORD SamplesOfLevel(int iLevel)
{
    // Zero or a negative level asks for no multisampling, and the search in ChooseMultiSampling
    // then never starts.
    if (iLevel <= 0)
        return 0;
    if (iLevel == 1)
        return 2;
    // Level 2 gives 4 samples; level 3 and everything above it gives 8.
    return iLevel == 2 ? 4 : 8;
}

// 1048576 is 1024 * 1024, so 268435456 bytes are reported as 256. The value is used for log lines
// only.
float AvailableTextureMegabytes(IDirect3DDevice9* pDevice)
{
    return float(pDevice->GetAvailableTextureMem()) / 1048576.0f;
}
}

// Order matters throughout: the present parameters are filled first, multisampling is chosen from
// them, and the multi-monitor array is copied from the result. Only then do the creation attempts
// start, and FinishDeviceCreation runs only once one of them has succeeded.
HRESULT CD3DApplication::CreateDevice()
{
    PrepareDeviceCreation();
    // Has to come before FillPresentParams, which turns m_bVSync into the presentation interval.
    if (m_bMultiMonitorMode)
        m_bVSync = false;
    // ChooseMultiSampling reads the format, the windowed flag and the depth buffer setting written
    // here, so the two calls cannot be swapped.
    FillPresentParams();
    ChooseMultiSampling();

    UINT uAdapter = m_nMainAdapter;
    D3DDEVTYPE deviceType = CurrentDevice().DeviceType;
    DWORD dwBehavior = CurrentMode().BehaviorFlags;
    // NVIDIA's performance tool hands its adapter out only to reference devices.
    for (DWORD a = 0; a < m_nAdapterCount; ++a)
        if (strstr(m_Adapters[a].AdapterIdentifier.Description, "PerfHUD"))
        {
            // The loop does not stop at a match, so with several matching adapters the last one is
            // used. The configured behaviour flags are replaced, not extended.
            uAdapter = a;
            deviceType = D3DDEVTYPE_REF;
            dwBehavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        }
    // SetupMultiMonitorParams reads window handles from m_Monitors, so the blank windows come
    // first.
    if (m_bBlankOtherMonitors || m_bMultiMonitorMode)
        CreateBlankWindows();
    // m_pPresentParamsArray either points at m_PresentParams itself or at an array from new[].
    // Code that frees it has to tell the two apart, as SetupMultiMonitorParams does. That method
    // also adds the adapter group flag to dwBehavior through its reference.
    if (m_bMultiMonitorMode)
        SetupMultiMonitorParams(dwBehavior);
    else
        m_pPresentParamsArray = &m_PresentParams;

    HRESULT hr = CreateDeviceWithFallbacks(dwBehavior, deviceType, uAdapter);
    if (FAILED(hr))
    {
        g_log.Printf("Can't CreateDevice: %s!\n", GetDXErrorName(hr));
        return hr;
    }
    return FinishDeviceCreation();
}

void CD3DApplication::FillPresentParams()
{
    const D3DAdapterInfo& adapter = m_Adapters[m_nMainAdapter];
    const D3DModeInfo& mode = CurrentMode();
    D3DPRESENT_PARAMETERS& pp = m_PresentParams;
    // Fields not set below rely on this zero; a full-screen refresh rate of 0, for instance,
    // leaves the choice to Direct3D.
    memset(&pp, 0, sizeof(pp));
    pp.BackBufferCount = 1;
    // Direct3D 9 accepts multisampling only with the discard swap effect.
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = m_bWindowedDevice;
    pp.hDeviceWindow = m_hMainWnd;
    // In multi-monitor mode SetupMultiMonitorTargets creates the depth buffer by hand after the
    // device exists.
    pp.EnableAutoDepthStencil = m_bMultiMonitorMode ? FALSE : m_bUseDepthBuffer;
    pp.AutoDepthStencilFormat = mode.DepthStencilFormat;
    pp.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    // The ready flag is set in FinishDeviceCreation for the wallpaper window mode, after a device
    // has been made. Until it is set, wallpaper mode takes its size from one of the branches
    // below.
    if (m_bWallpaperMode && m_bWallpaperOutputReady)
    {
        pp.BackBufferWidth = adapter.DesktopDisplayMode.Width;
        pp.BackBufferHeight = adapter.DesktopDisplayMode.Height;
        pp.BackBufferFormat = adapter.DesktopDisplayMode.Format;
    }
    else if (pp.Windowed)
    {
        pp.BackBufferWidth = UINT(m_rcClient.right - m_rcClient.left);
        pp.BackBufferHeight = UINT(m_rcClient.bottom - m_rcClient.top);
        pp.BackBufferFormat = adapter.DesktopDisplayMode.Format;
    }
    else
    {
        // A full-screen back buffer has to match a display mode exactly, so size and format all
        // come from the same enumerated mode.
        pp.BackBufferWidth = mode.Width;
        pp.BackBufferHeight = mode.Height;
        pp.BackBufferFormat = mode.Format;
    }
}

// A sample count the device does not offer fails every creation attempt, so mode 2 steps down
// to the largest offered count at or below the one asked for (llvmpipe offers 4 only).
void CD3DApplication::ChooseMultiSampling()
{
    D3DPRESENT_PARAMETERS& pp = m_PresentParams;
    const D3DDEVTYPE deviceType = CurrentDevice().DeviceType;
    // Stays in force for modes other than 1 and 2 and whenever no offered type is found.
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.MultiSampleQuality = 0;
    if (m_nAntialiasingMode == 1)
    {
        DWORD dwLevels = 0;
        if (SUCCEEDED(m_pD3D->CheckDeviceMultiSampleType(m_nMainAdapter, deviceType,
                                                         m_Adapters[m_nMainAdapter].DesktopDisplayMode.Format,
                                                         pp.Windowed, D3DMULTISAMPLE_NONMASKABLE, &dwLevels)) &&
            dwLevels > 0)
        {
            pp.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
            // Valid qualities run from 0 to dwLevels - 1. With 2 levels offered, a setting of 3
            // becomes 1; a negative setting becomes 0.
            pp.MultiSampleQuality = std::min(DWORD(std::max(m_nAntialiasingLevel, 0)), dwLevels - 1);
        }
        return;
    }
    if (m_nAntialiasingMode != 2)
        return;
    const DWORD dwWanted = SamplesOfLevel(m_nAntialiasingLevel);
    // The enum value equals the sample count, so the counter can be cast directly. A wish for 8
    // tries 8, 7, 6 and so on down to 2; a wish for 0 skips the loop.
    for (DWORD dwSamples = dwWanted; dwSamples >= 2; --dwSamples)
    {
        const D3DMULTISAMPLE_TYPE type = static_cast<D3DMULTISAMPLE_TYPE>(dwSamples);
        if (FAILED(m_pD3D->CheckDeviceMultiSampleType(m_nMainAdapter, deviceType, pp.BackBufferFormat, pp.Windowed,
                                                      type, nullptr)))
            continue;
        // Colour and depth surfaces used together need the same sample type, so a count counts as
        // offered only if both formats support it.
        if (pp.EnableAutoDepthStencil &&
            FAILED(m_pD3D->CheckDeviceMultiSampleType(m_nMainAdapter, deviceType, pp.AutoDepthStencilFormat,
                                                      pp.Windowed, type, nullptr)))
            continue;
        pp.MultiSampleType = type;
        break;
    }
    // With nothing found the type is still D3DMULTISAMPLE_NONE, which is 0, and the line says
    // "using 0". Level 0 also ends at 0 and logs nothing.
    if (DWORD(pp.MultiSampleType) != dwWanted)
        g_log.Printf("Antialiasing: %u samples are not offered, using %u\n", unsigned(dwWanted),
                     unsigned(pp.MultiSampleType));
}

HRESULT CD3DApplication::SetupMultiMonitorParams(DWORD& dwBehavior)
{
    // With this flag one device drives all heads of the adapter group, and CreateDevice reads one
    // parameter block per head instead of a single one.
    dwBehavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
    // Keeps the count between 1 and MaxAdapters, so a reported 0 still gives one entry.
    // m_DeviceCaps has to be filled before this point.
    const UINT uGroup = std::min(std::max(m_DeviceCaps.NumberOfAdaptersInGroup, 1u), UINT(MaxAdapters));
    // Frees the array of an earlier call, but not the member, which was never allocated with
    // new[].
    if (m_pPresentParamsArray != &m_PresentParams)
        delete[] m_pPresentParamsArray;
    m_pPresentParamsArray = new D3DPRESENT_PARAMETERS[uGroup];
    for (UINT i = 0; i < uGroup; ++i)
    {
        D3DPRESENT_PARAMETERS& pp = m_pPresentParamsArray[i];
        // Each entry starts as a copy, so swap effect, interval and multisampling are shared; the
        // other adapters then replace only window, size and format. The main adapter keeps the
        // copy unchanged.
        pp = m_PresentParams;
        if (i == m_nMainAdapter)
            continue;
        // The mode is selected before CurrentMode(i) reads it below.
        SelectVideoMode(i);
        // An adapter without a recorded monitor presents into the main window.
        const int iMonitor = FindMonitorOfAdapter(int(i));
        pp.hDeviceWindow = iMonitor >= 0 ? m_Monitors[iMonitor].hWnd : m_hMainWnd;
        const D3DModeInfo& mode = CurrentMode(i);
        pp.BackBufferWidth = mode.Width;
        pp.BackBufferHeight = mode.Height;
        pp.BackBufferFormat = mode.Format;
    }
    // TryCreateDevice passes m_hFocusWnd to Direct3D. For the group it is the window on adapter
    // 0's monitor, which need not be the main window.
    const int iFirst = FindMonitorOfAdapter(0);
    m_hFocusWnd = iFirst >= 0 ? m_Monitors[iFirst].hWnd : m_hMainWnd;
    return S_OK;
}

// Every creation attempt goes through here and so gets the same extra flag. Without
// D3DCREATE_FPU_PRESERVE, Direct3D 9 may switch the x87 unit to single precision, and double
// arithmetic on that thread would lose accuracy. On success the device is in m_pd3dDevice.
HRESULT CD3DApplication::TryCreateDevice(UINT uAdapter, D3DDEVTYPE deviceType, DWORD dwBehavior,
                                         D3DPRESENT_PARAMETERS* pParams)
{
    const DWORD dwFlags = dwBehavior | D3DCREATE_FPU_PRESERVE;
    return DX_CHECK(m_pD3D->CreateDevice(uAdapter, deviceType, m_hFocusWnd, dwFlags, pParams, &m_pd3dDevice));
}

// Each attempt asks for less: the multi-monitor forms first, then a window, then 640 x 480 in
// 16-bit colour. A lost device fails every attempt alike, so it ends the chain.
HRESULT CD3DApplication::CreateDeviceWithFallbacks(DWORD dwBehavior, D3DDEVTYPE deviceType, UINT uAdapter)
{
    HRESULT hr = TryCreateDevice(uAdapter, deviceType, dwBehavior, m_pPresentParamsArray);
    if (SUCCEEDED(hr) || hr == D3DERR_DEVICELOST)
        return hr;
    if (m_bMultiMonitorMode)
    {
        // dwBehavior goes in by reference and comes back without the adapter group flag, so the
        // later attempts here ask for an ordinary device.
        hr = CreateMultiHeadFallbacks(hr, dwBehavior, deviceType);
        if (SUCCEEDED(hr) || hr == D3DERR_DEVICELOST)
            return hr;
    }
    // Skipped after the multi-monitor fallbacks, since they have already set Windowed; the chain
    // then goes straight to 640 x 480.
    if (!m_PresentParams.Windowed)
    {
        g_log.Printf("ERROR: Failed to create device %s\n", GetDXErrorName(hr));
        g_log.Printf("       Trying to create device in windowed mode\n");
        m_PresentParams.Windowed = TRUE;
        hr = TryCreateDevice(uAdapter, deviceType, dwBehavior, &m_PresentParams);
        if (SUCCEEDED(hr) || hr == D3DERR_DEVICELOST)
            return hr;
    }
    g_log.Printf("ERROR: Failed to create device %s\n", GetDXErrorName(hr));
    g_log.Printf("       Trying to create device in 640x480x16 mode\n");
    m_PresentParams.BackBufferWidth = 640;
    m_PresentParams.BackBufferHeight = 480;
    m_PresentParams.BackBufferFormat = D3DFMT_R5G6B5;
    m_PresentParams.SwapEffect = D3DSWAPEFFECT_COPY;
    // Returns to the configured adapter, device type and flags, dropping any override CreateDevice
    // made for the performance tool.
    hr = TryCreateDevice(m_nMainAdapter, CurrentDevice().DeviceType, CurrentMode().BehaviorFlags, &m_PresentParams);
    // Records the reduced mode as the current one, so that the stored index agrees with the back
    // buffer just created.
    if (SUCCEEDED(hr))
        m_Adapters[m_nMainAdapter].Devices[0].CurrentMode = FindModeIndex(m_nMainAdapter, 640, 480, 0, D3DFMT_R5G6B5);
    return hr;
}

// Makes two attempts: one windowed device on the main adapter with an extra swap chain for each
// other monitor, then the same device with multi-monitor mode switched off. The members changed on
// the way keep their new values even if both fail.
HRESULT CD3DApplication::CreateMultiHeadFallbacks(HRESULT hr, DWORD& dwBehavior, D3DDEVTYPE deviceType)
{
    g_log.Printf("ERROR: Failed to create multihead device %s\n", GetDXErrorName(hr));
    // Kept beyond this call: a later FillPresentParams will ask for a windowed device too.
    m_bWindowedDevice = 1;
    MSG msg;
    // Handles the messages already waiting before the monitor windows are resized.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    const UINT uGroup = std::min(std::max(m_DeviceCaps.NumberOfAdaptersInGroup, 1u), UINT(MaxAdapters));
    for (UINT i = 0; i < uGroup; ++i)
    {
        const D3DModeInfo& mode = CurrentMode(i);
        const int iMonitor = FindMonitorOfAdapter(int(i));
        // Only the size changes; SWP_NOMOVE makes Direct3D's host window keep its position despite
        // the zeros passed.
        if (iMonitor >= 0 && m_Monitors[iMonitor].hWnd)
            SetWindowPos(m_Monitors[iMonitor].hWnd, nullptr, 0, 0, int(mode.Width), int(mode.Height),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                             SWP_NOSENDCHANGING);
        D3DPRESENT_PARAMETERS& pp = m_pPresentParamsArray[i];
        // These entries are not used for the device below but for the additional swap chains in
        // CreateWindowedSwapChains. A windowed chain requires a refresh rate of 0.
        pp.Windowed = TRUE;
        pp.BackBufferWidth = mode.Width;
        pp.BackBufferHeight = mode.Height;
        pp.BackBufferFormat = mode.Format;
        pp.FullScreen_RefreshRateInHz = 0;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    }
    RECT rcClient = {};
    // Measured afresh, because a windowed back buffer should fit the client area as it is now.
    GetClientRect(m_hMainWnd, &rcClient);
    D3DPRESENT_PARAMETERS& pp = m_PresentParams;
    pp.Windowed = TRUE;
    pp.BackBufferWidth = UINT(rcClient.right - rcClient.left);
    pp.BackBufferHeight = UINT(rcClient.bottom - rcClient.top);
    pp.BackBufferFormat = m_Adapters[m_nMainAdapter].DesktopDisplayMode.Format;
    pp.FullScreen_RefreshRateInHz = 0;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    pp.MultiSampleType = D3DMULTISAMPLE_NONE;
    pp.MultiSampleQuality = 0;
    pp.EnableAutoDepthStencil = m_bUseDepthBuffer;
    // A single parameter block is passed from here on, which does not go with an adapter group
    // device. The focus window returns to the main window for the same reason.
    dwBehavior &= ~DWORD(D3DCREATE_ADAPTERGROUP_DEVICE);
    m_hFocusWnd = m_hMainWnd;
    hr = TryCreateDevice(m_nMainAdapter, deviceType, dwBehavior, &m_PresentParams);
    if (SUCCEEDED(hr))
        return CreateWindowedSwapChains();
    if (hr == D3DERR_DEVICELOST)
        return hr;

    g_log.Printf("ERROR: Failed to create device in multi head mode: %s\n", GetDXErrorName(hr));
    g_log.Printf("       Trying to create device when multi head mode is disabled\n");
    // With the mode off, FinishDeviceCreation skips SetupMultiMonitorTargets, so depth now depends
    // on the automatic buffer requested in the next line.
    m_bMultiMonitorMode = 0;
    pp.EnableAutoDepthStencil = m_bUseDepthBuffer;
    m_hFocusWnd = m_hMainWnd;
    return TryCreateDevice(m_nMainAdapter, deviceType, dwBehavior, &m_PresentParams);
}

// One swap chain per other adapter of the group on the single windowed device; when one cannot
// be made, none is kept and the copy to the other monitors uses the device's own chains.
HRESULT CD3DApplication::CreateWindowedSwapChains()
{
    // The same limits as in SetupMultiMonitorParams, so the index stays inside the array allocated
    // there.
    const UINT uGroup = std::min(std::max(m_DeviceCaps.NumberOfAdaptersInGroup, 1u), UINT(MaxAdapters));
    m_nSwapChainCount = 0;
    for (UINT i = 0; i < uGroup && m_nSwapChainCount < MaxSwapChains; ++i)
    {
        if (i == m_nMainAdapter)
            continue;
        // Slots are filled without gaps, so a slot number is not an adapter number: with main
        // adapter 1 in a group of 3, adapters 0 and 2 use slots 0 and 1.
        if (FAILED(DX_CHECK(m_pd3dDevice->CreateAdditionalSwapChain(&m_pPresentParamsArray[i],
                                                                     &m_pSwapChains[m_nSwapChainCount]))))
        {
            g_log.Printf("ERROR: Failed to create additional swap chain\n");
            for (IDirect3DSwapChain9*& pSwapChain : m_pSwapChains)
                DXRelease(pSwapChain);
            m_nSwapChainCount = 0;
            break;
        }
        ++m_nSwapChainCount;
    }
    // Missing chains do not count as a failure, since the device itself exists and can be used.
    return S_OK;
}

// ------------------------------------------------------------------------------------------------
// After creation

// The controlled cameras read the system mouse from here on; without it they move by keys only.
void CD3DApplication::AcquireMouse()
{
    CDirectInputMouse* pMouse = CDirectInputMouse::Instance();
    if (!pMouse->GetDevice())
    {
        g_log.Printf("DirectInput mouse: none, the controlled cameras move by keys only\n");
        return;
    }
    // DirectInput needs the data format before Acquire. A failed Acquire is only logged and does
    // not stop device creation.
    pMouse->SetDataFormat();
    const HRESULT hr = pMouse->Acquire();
    if (FAILED(hr))
        g_log.Printf("DirectInput mouse: Acquire failed: %s\n", GetDXErrorName(hr));
    else
        g_log.Printf("DirectInput mouse acquired\n");
}

HRESULT CD3DApplication::FinishDeviceCreation()
{
    for (DWORD i = 0; i < m_nMonitorCount; ++i)
        if (m_Monitors[i].hWnd && m_Monitors[i].hWnd != m_hMainWnd)
            ShowWindow(m_Monitors[i].hWnd, SW_SHOWMAXIMIZED);
    // Registered before InitDeviceObjects runs; the failure path below takes the pointer back
    // before releasing the device.
    CDeviceManager::GetInstance()->SetDevice(m_pd3dDevice);
    AcquireMouse();

    // Replaces the stored capabilities with those of the device actually created, which may differ
    // after a fallback.
    DX_CHECK(m_pd3dDevice->GetDeviceCaps(&m_DeviceCaps));
    // Scales relative to a 1024 x 768 layout: a 1920 x 1080 back buffer gives 1.875 and 1.40625.
    // They are computed here because a fallback may have changed the size.
    m_fScaleX = float(m_PresentParams.BackBufferWidth) / 1024.0f;
    m_fScaleY = float(m_PresentParams.BackBufferHeight) / 768.0f;
    D3DDEVICE_CREATION_PARAMETERS creation = {};
    DX_CHECK(m_pd3dDevice->GetCreationParameters(&creation));
    BuildDeviceDescription(creation.DeviceType, creation.BehaviorFlags);
    g_log.Printf("Using device: %s\n", m_szDeviceDescription);
    g_log.Printf("Available texture memory: %.2f MB\n", double(AvailableTextureMegabytes(m_pd3dDevice)));
    g_log.Printf("\n");

    // GetBackBuffer adds a reference, so the surface is released as soon as its description is
    // copied; a reference left open would make a later device Reset fail.
    IDirect3DSurface9* pBackBuffer = nullptr;
    if (SUCCEEDED(DX_CHECK(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer))))
    {
        DX_CHECK(pBackBuffer->GetDesc(&m_BackBufferDesc));
        DXRelease(pBackBuffer);
    }
    if (m_bMultiMonitorMode)
        SetupMultiMonitorTargets();
    if (m_bWallpaperMode)
    {
        // The window mode needs no overlay and is ready at once; otherwise a failed
        // InitOverlayRenderer ends the process. The display is put back before the message box,
        // which waits for the user and is left out in testing mode.
        if (m_bWallpaperWindowMode)
            m_bWallpaperOutputReady = true;
        else if (FAILED(InitOverlayRenderer()))
        {
            g_log.Printf("Failed to setup wallpaper\n");
            LeaveDisplayAsFound();
            if (!m_bTestingMode)
                MessageBoxA(nullptr, "Failed to setup wallpaper", "Error", MB_ICONERROR);
            EndProcessAfterFatalError(APPEXIT_WALLPAPER_FAILED);
        }
    }
    if (m_bShowCursorFullscreen && !m_PresentParams.Windowed)
    {
        SetDeviceCursorFromIcon(m_pd3dDevice, reinterpret_cast<HICON>(GetClassLongPtrA(m_hMainWnd, GCLP_HCURSOR)));
        m_pd3dDevice->ShowCursor(TRUE);
    }

    const HRESULT hr = InitDeviceObjects();
    // Set to zero and paused whatever InitDeviceObjects returned, so the time spent loading does
    // not show in this timer.
    m_pGlobalTimer->SetTime(0.0f);
    m_pGlobalTimer->Pause();
    // The difference from the first reading shows roughly how much texture memory
    // InitDeviceObjects took.
    g_log.Printf("Available texture memory: %.2f MB\n", double(AvailableTextureMegabytes(m_pd3dDevice)));
    if (FAILED(hr))
    {
        g_log.Printf("Error: InitDeviceObjects FAILED!\n");
        // Goes from the dependent to the basic: objects and resources need a live device for their
        // release, so the device itself goes last.
        ReleaseDeviceObjects();
        DeleteResources();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        DXRelease(m_pd3dDevice);
        return hr;
    }
    // Reached only when every step succeeded; the failure path leaves the flag as it was.
    m_bRenderActive = 1;
    return S_OK;
}

// Produces texts such as "HAL (hw vp): " followed by the adapter's description, or "REF (simulated
// hw vp)" with no adapter name.
void CD3DApplication::BuildDeviceDescription(D3DDEVTYPE deviceType, DWORD dwBehavior)
{
    const bool bHal = deviceType == D3DDEVTYPE_HAL;
    const char* szType = bHal ? "HAL" : (deviceType == D3DDEVTYPE_REF ? "REF" : "SW");
    const char* szProcessing = "";
    // Tested first because a pure device also carries the hardware flag and would otherwise match
    // the next branch.
    if ((dwBehavior & D3DCREATE_PUREDEVICE) && (dwBehavior & D3DCREATE_HARDWARE_VERTEXPROCESSING))
        szProcessing = bHal ? " (pure hw vp)" : " (simulated pure hw vp)";
    else if (dwBehavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
        szProcessing = bHal ? " (hw vp)" : " (simulated hw vp)";
    else if (dwBehavior & D3DCREATE_MIXED_VERTEXPROCESSING)
        szProcessing = bHal ? " (mixed vp)" : " (simulated mixed vp)";
    else if (dwBehavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
        szProcessing = " (sw vp)";
    // snprintf cuts a long adapter description to fit the buffer and still terminates it.
    snprintf(m_szDeviceDescription, sizeof(m_szDeviceDescription), "%s%s%s%s", szType, szProcessing,
             bHal ? ": " : "", bHal ? m_Adapters[m_nMainAdapter].AdapterIdentifier.Description : "");
}

// Multi-monitor mode has no automatic depth buffer: one of the main monitor's size serves every
// chain. A main adapter other than 0 also needs its own chain's back buffer as the target.
HRESULT CD3DApplication::SetupMultiMonitorTargets()
{
    if (m_bUseDepthBuffer)
    {
        const int iMonitor = FindMonitorOfAdapter(int(m_nMainAdapter));
        // Without a recorded monitor the client area of the main window gives the size.
        const RECT rc = iMonitor >= 0 ? m_Monitors[iMonitor].rcMonitor : m_rcClient;
        IDirect3DSurface9* pDepth = nullptr;
        HRESULT hr = DX_CHECK(m_pd3dDevice->CreateDepthStencilSurface(
            UINT(rc.right - rc.left), UINT(rc.bottom - rc.top), CurrentMode().DepthStencilFormat,
            m_PresentParams.MultiSampleType, m_PresentParams.MultiSampleQuality, TRUE, &pDepth, nullptr));
        if (FAILED(hr))
        {
            g_log.Printf("ERROR: Failed to create depth stencil surface: %s\n", GetDXErrorName(hr));
            LeaveDisplayAsFound();
            EndProcessAfterFatalError(APPEXIT_DEPTH_STENCIL_FAILED);
        }
        // The device holds its own reference to the surface, so the local one can be released
        // straight away.
        DX_CHECK(m_pd3dDevice->SetDepthStencilSurface(pDepth));
        DXRelease(pDepth);
    }
    // A new device already renders to the back buffer of chain 0, so main adapter 0 needs no
    // change.
    if (m_nMainAdapter == 0)
        return S_OK;
    IDirect3DSwapChain9* pSwapChain = nullptr;
    // With additional chains in place the device was made on the main adapter alone, and its own
    // chain is number 0. Otherwise it is an adapter group device, whose chains are numbered by
    // head.
    HRESULT hr = DX_CHECK(m_pd3dDevice->GetSwapChain(m_nSwapChainCount ? 0 : m_nMainAdapter, &pSwapChain));
    if (FAILED(hr))
    {
        g_log.Printf("ERROR: Failed to get main swap chain: %s\n", GetDXErrorName(hr));
        return hr;
    }
    IDirect3DSurface9* pBackBuffer = nullptr;
    hr = DX_CHECK(pSwapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer));
    if (FAILED(hr))
        g_log.Printf("ERROR: Failed to get main swap chain back buffer: %s\n", GetDXErrorName(hr));
    else if (FAILED(hr = DX_CHECK(m_pd3dDevice->SetRenderTarget(0, pBackBuffer))))
        g_log.Printf("ERROR: Failed to set render target for main chain: %s\n", GetDXErrorName(hr));
    // Runs after success and failure alike; a back buffer set as the target stays alive through
    // the device's reference.
    DXRelease(pBackBuffer);
    DXRelease(pSwapChain);
    return hr;
}
