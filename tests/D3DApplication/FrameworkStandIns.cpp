// Stand-ins for the framework's construction and tear-down while those are not
// in the engine yet; CMake leaves this file out as soon as they are. Only what the loop and
// window-procedure tests rely on: events opened by name, the timers, Cleanup's releases.
#include "Engine/D3DApplication.h"

#include <cstring>

CD3DApplication* g_pD3DApp = nullptr;
HINSTANCE g_hInstance = nullptr;
void (*g_pfnErrorHook)() = nullptr;

void SetInstanceHandle(HINSTANCE hInstance)
{
    g_hInstance = hInstance;
}

CD3DApplication::CD3DApplication(const std::string&)
{
    g_pD3DApp = this;
    std::memset(m_Adapters, 0, sizeof(m_Adapters));
    std::memset(m_Monitors, 0, sizeof(m_Monitors));
    std::memset(&m_PresentParams, 0, sizeof(m_PresentParams));
    std::memset(&m_DeviceCaps, 0, sizeof(m_DeviceCaps));
    std::memset(m_pSwapChains, 0, sizeof(m_pSwapChains));
    m_pGlobalTimer = GetGlobalTimer();
    m_pAppTimer = new CMultimediaTimer;
    m_hMonitorPowerTimerStopEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantis screensaver manager event stop timer");
    m_hMonitorPowerTimerStartEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantis screensaver manager event start timer");
    m_hMonitorPowerTimerRestartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantis screensaver manager event restart timer");
    m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, "Quorvantis screensaver manager event monitor power off");
}

CD3DApplication::~CD3DApplication()
{
    for (HANDLE h : {m_hMonitorPowerTimerStopEvent, m_hMonitorPowerTimerStartEvent, m_hMonitorPowerTimerRestartEvent,
                     m_hMonitorPowerOffEvent})
        if (h)
            CloseHandle(h);
    delete m_pAppTimer;
    delete m_pLimiterTimer;
    delete m_pFrameRateTimer;
    if (g_pD3DApp == this)
        g_pD3DApp = nullptr;
}

HRESULT CD3DApplication::Create(HINSTANCE)
{
    return E_NOTIMPL;
}

HRESULT CD3DApplication::Cleanup()
{
    m_bRenderActive = 0;
    m_bInitialized = 0;
    if (m_pd3dDevice)
    {
        ReleaseDeviceObjects();
        DeleteResources();
        m_pd3dDevice->Release();
        m_pd3dDevice = nullptr;
    }
    if (m_pD3D)
    {
        m_pD3D->Release();
        m_pD3D = nullptr;
    }
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    return FinalCleanup();
}
