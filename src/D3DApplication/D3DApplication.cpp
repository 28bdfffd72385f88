/*
 * Brings a Direct3D 9 screensaver or wallpaper application up and takes it down again. The
 * constructor reads the testing switch and publishes the object in g_pD3DApp; Create then surveys
 * adapters and monitors, makes the window and the device, and sets up power handling, each step
 * relying on the ones before it. The device can be released by Cleanup, by LeaveDisplayAsFound on
 * a fatal error, or by the destructor; each nulls the pointers it releases, so a later one finds
 * nothing left to do. Fatal errors are turned into text from one table and may end the process on
 * the spot.
 */
#include "D3DApplication/D3DApplicationInternal.h"

#include "Engine/AnalyticsIdentity.h"
#include "Engine/CommandLine.h"
#include "Engine/DXCheck.h"
#include "Engine/DXUtil.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/RenderToDesktop.h"
#include "Engine/SystemDescription.h"
#include "Engine/VideoMemoryQuery.h"

#include <mmsystem.h>
#include <powrprof.h>

#include <algorithm>
#include <climits>
#include <cstring>

// Set by the constructor and cleared by the destructor, so it is null outside the object's life
// and its users test it first.
CD3DApplication* g_pD3DApp = nullptr;
HINSTANCE g_hInstance = nullptr;
// Optional callback that ReportInternalError runs after logging; null means there is none.
void (*g_pfnErrorHook)() = nullptr;

namespace
{
// Where the messages for missing hardware and a failed wallpaper send the user.
const char* const g_szHelpAddress = "https://www.marivelo.com/help";
const char* const g_szSupportMail = "support@marivelo.com";

// The three numbers follow the equals sign directly: /TESTINGMODE=3,10,5 asks for 3 shots, the
// first after 10 s and the others 5 s apart.
const char* const g_szTestingSwitch = "/TESTINGMODE=";

// A run of decimal digits that fits an int; signs, blanks and empty text are refused.
bool ParseWholeNumber(const std::string& strText, int& iValue)
{
    // The loop below would not run at all for empty text, which would then pass as 0.
    if (strText.empty())
        return false;
    long long llValue = 0;
    for (char c : strText)
    {
        if (c < '0' || c > '9')
            return false;
        // The limit is tested after each digit, so llValue is at most INT_MAX before the
        // multiplication and a long long cannot overflow, however many digits come. 2147483647 is
        // accepted, 2147483648 is refused.
        llValue = llValue * 10 + (c - '0');
        if (llValue > INT_MAX)
            return false;
    }
    // Written on success only; a refused text leaves the caller's value as it was.
    iValue = int(llValue);
    return true;
}

// Exactly three numbers separated by single commas.
bool ParseThreeNumbers(const std::string& strText, int values[3])
{
    size_t nStart = 0;
    for (int i = 0; i < 3; ++i)
    {
        // The third number takes all the remaining text, so a surplus comma lands inside it and is
        // refused: "1,2,3,4" yields "3,4" as its last part. "1,2" fails earlier, because no comma
        // follows the 2. Values parsed before the failure stay written in the array.
        size_t nEnd = (i < 2) ? strText.find(',', nStart) : strText.size();
        if (nEnd == std::string::npos || !ParseWholeNumber(strText.substr(nStart, nEnd - nStart), values[i]))
            return false;
        nStart = nEnd + 1;
    }
    return true;
}

// Seconds since the last user input in this session. A failed query gives 0, which counts as a
// user who has only just stopped.
float MeasureIdleSeconds()
{
    LASTINPUTINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetLastInputInfo(&info))
    {
        g_log.Printf("PM: GetLastInputInfo call failed! Error code: %u\n", unsigned(GetLastError()));
        return 0.0f;
    }
    // The unsigned subtraction stays right when the tick counter wraps after about 49.7 days:
    // 0x00000010 - 0xFFFFFFF0 is 0x20, so 32 ms or 0.032 s.
    return float(DWORD(GetTickCount() - info.dwTime)) * 0.001f;
}

// One fatal error code and what the user reads for it. BuildFatalErrorMessage joins the parts;
// GetFatalErrorText returns szText alone.
struct TFatalMessage
{
    HRESULT hr;
    const char* szText;
    // Whether szText goes through Translate; rows with false are shown as written here.
    bool bTranslate;
    // Follows the text, for the codes that send the user somewhere.
    const char* szAddress = nullptr;
};

// A row with an address ends its text in a space, because the address is appended directly to it.
// A code missing from this table gets the generic message.
const TFatalMessage g_fatalMessages[] = {
    {E_OUTOFMEMORY, "Not enough memory.", true},
    {APPERR_NO_DIRECT3D,
     "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
     "installed on your\nsystem",
     false},
    {APPERR_NO_COMPATIBLE_DEVICES, "Could not find any compatible Direct3D devices.\nPlease refer to ", true,
     g_szHelpAddress},
    {APPERR_NO_WINDOWABLE_DEVICES,
     "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your desktop "
     "settings to a\n16- or 32-bit display mode and re-run this\nsample.",
     false},
    {APPERR_NO_HARDWARE_DEVICE, "No hardware-accelerated Direct3D devices were found.\nPlease refer to ", true,
     g_szHelpAddress},
    {APPERR_HAL_NOT_COMPATIBLE,
     "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.", false},
    {APPERR_NO_WINDOWED_HAL, "Your Direct3D hardware accelerator cannot\nrender into a window.\n", false},
    {APPERR_NO_DESKTOP_HAL,
     "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display settings.\n",
     false},
    {APPERR_NO_HAL_THIS_MODE,
     "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with the "
     "current desktop display\nsettings.\n",
     false},
    {APPERR_NONZERO_REFCOUNT,
     "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).", false},
    {APPERR_MEDIA_NOT_FOUND, "Could not load required media.", false},
    {APPERR_RESET_FAILED, "Could not reset the Direct3D device.", false},
    {APPERR_WALLPAPER_FAILED, "Could not initialize wallpaper mode. Please write us at ", true, g_szSupportMail},
    {D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory for selected mode.", true},
};

// Shown untranslated, since translation is switched on by a table row and these codes have none.
const char* const g_szGenericFatalMessage =
    "Generic application error. Enable\ndebug output for detailed information.";

// The table's row of a code; null for the codes without one.
const TFatalMessage* FindFatalMessage(HRESULT hr)
{
    for (const TFatalMessage& message : g_fatalMessages)
        if (message.hr == hr)
            return &message;
    return nullptr;
}

// Takes the handle by reference to null it, so a second call does nothing. Null is accepted
// because OpenEventA returns it for an event that does not exist.
void CloseEvent(HANDLE& hEvent)
{
    if (hEvent)
        CloseHandle(hEvent);
    hEvent = nullptr;
}
}

// Does not return. ExitProcess unwinds no stack and runs no destructor of the callers' objects, so
// whatever has to be given back, such as the display mode, must be given back before this call.
void EndProcessAfterFatalError(EAppExitCode code)
{
    g_log.Printf("Exiting with code %d\n", int(code));
    g_log.SetMaxLines(-1);
    // The flag outlives the process under Wine.
    if (g_pD3DApp && !g_pD3DApp->m_bWallpaperMode)
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    ExitProcess(UINT(code));
}

// The failure is logged before the hook runs, so the entry exists whatever the hook does.
void ReportInternalError(const char* szFile, unsigned uLine)
{
    LogDXFailure(szFile, uLine);
    if (g_pfnErrorHook)
        g_pfnErrorHook();
}

void SetInstanceHandle(HINSTANCE hInstance)
{
    g_hInstance = hInstance;
}

// ------------------------------------------------------------------------------------------------
// Construction and destruction

CD3DApplication::CD3DApplication(const std::string& strCommandLine)
{
    g_pD3DApp = this;
    // Zeroed tables have device and mode counts of 0, so the searches over them end at once until
    // EnumerateAdapters has run.
    memset(m_Adapters, 0, sizeof(m_Adapters));
    memset(m_Monitors, 0, sizeof(m_Monitors));
    memset(&m_PresentParams, 0, sizeof(m_PresentParams));
    memset(&m_DeviceCaps, 0, sizeof(m_DeviceCaps));
    memset(&m_BackBufferDesc, 0, sizeof(m_BackBufferDesc));
    memset(&m_rcWindow, 0, sizeof(m_rcWindow));
    memset(&m_rcClient, 0, sizeof(m_rcClient));
    // The release loops walk the whole array, however many chains were made, and rely on unused
    // entries being null.
    memset(m_pSwapChains, 0, sizeof(m_pSwapChains));
    memset(m_szDeviceDescription, 0, sizeof(m_szDeviceDescription));

    // The fixed-step clock must be chosen before the global clock is first obtained.
    ReadTestingSwitch(strCommandLine);
    m_pGlobalTimer = GetGlobalTimer();
    m_pAppTimer = new CMultimediaTimer();
    OpenManagerEvents();
}

// Turns testing mode on only when all three numbers parse. They go into a local array first, so a
// malformed switch is logged and leaves the members alone. FindPrefixed stops at the first
// argument with this prefix; a correct one after a malformed one is not looked at.
void CD3DApplication::ReadTestingSwitch(const std::string& strCommandLine)
{
    std::string strNumbers;
    if (!CCommandLine(strCommandLine).FindPrefixed(g_szTestingSwitch, strNumbers))
        return;
    int values[3] = {};
    if (!ParseThreeNumbers(strNumbers, values))
    {
        g_log.Printf("Testing mode off: \"%s%s\" needs three comma-separated whole numbers\n", g_szTestingSwitch,
                     strNumbers.c_str());
        return;
    }
    m_bTestingMode = true;
    m_nTestShots = values[0];
    m_nTestFirstDelay = values[1];
    m_nTestInterval = values[2];
    EnableFixedStepTimer();
    g_log.Printf("Testing mode: %d shots, the first after %d s, then every %d s\n", m_nTestShots, m_nTestFirstDelay,
                 m_nTestInterval);
}

// The outside screensaver manager creates these; a missing one simply stays null.
void CD3DApplication::OpenManagerEvents()
{
    m_hMonitorPowerTimerStopEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantis screensaver manager event stop timer");
    m_hMonitorPowerTimerStartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantis screensaver manager event start timer");
    m_hMonitorPowerTimerRestartEvent =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantis screensaver manager event restart timer");
    // Opened with the right to wait on it, whereas the three events above are opened with the
    // right to signal them.
    m_hMonitorPowerOffEvent = OpenEventA(SYNCHRONIZE, FALSE, "Quorvantis screensaver manager event monitor power off");
}

// Has to cope with an object in any state: after Cleanup, after a Create that stopped half-way, or
// without a Create at all. Textures and the shader go before the device that made them, and the
// device before the Direct3D object.
CD3DApplication::~CD3DApplication()
{
    CloseEvent(m_hMonitorPowerTimerStopEvent);
    CloseEvent(m_hMonitorPowerTimerStartEvent);
    CloseEvent(m_hMonitorPowerTimerRestartEvent);
    CloseEvent(m_hMonitorPowerOffEvent);
    if (m_hPowerNotify && UnregisterPowerSettingNotification(m_hPowerNotify))
        m_hPowerNotify = nullptr;
    // Null and INVALID_HANDLE_VALUE both stand for "no handle"; the second is what a failed
    // CreateFileA in SetupPower leaves behind.
    if (m_hMonitorDevice && m_hMonitorDevice != INVALID_HANDLE_VALUE)
        CloseHandle(m_hMonitorDevice);
    m_hMonitorDevice = INVALID_HANDLE_VALUE;
    m_pAnalytics.reset();
    delete m_pVideoMemoryQuery;
    m_pVideoMemoryQuery = nullptr;

    // The global clock belongs to the clock module for the whole process: only our pointer goes.
    m_pGlobalTimer = nullptr;
    delete m_pAppTimer;
    delete m_pLimiterTimer;
    delete m_pFrameRateTimer;
    m_pAppTimer = m_pLimiterTimer = m_pFrameRateTimer = nullptr;

    if (m_pWallpaperRenderTexture)
        m_pWallpaperRenderTexture->Release();
    if (m_pOverlayTargetTexture)
        m_pOverlayTargetTexture->Release();
    m_pWallpaperRenderTexture = m_pOverlayTargetTexture = nullptr;
    delete m_pRenderToDesktop;
    m_pRenderToDesktop = nullptr;
    DXRelease(m_pWallpaperLockableTexture);
    DXRelease(m_pWallpaperPendingTexture);
    DXRelease(m_pOverlayPixelShader);

    // Without a Cleanup (a start-up that failed half-way, a test) the Direct3D objects still
    // live; Cleanup nulls them, so nothing is released twice.
    for (IDirect3DSwapChain9*& pSwapChain : m_pSwapChains)
        DXRelease(pSwapChain);
    // The manager is cleared only while it still holds this object's device; a device set by
    // someone else stays in place.
    if (m_pd3dDevice && CDeviceManager::GetInstance()->GetDevice() == m_pd3dDevice)
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    DXRelease(m_pd3dDevice);
    DXRelease(m_pD3D);
    // The array pointer may point at the single member structure, which must not be passed to
    // delete[]. A null pointer may.
    if (m_pPresentParamsArray != &m_PresentParams)
        delete[] m_pPresentParamsArray;
    m_pPresentParamsArray = nullptr;
    // A newer application object may have taken the global over, and then it must keep it.
    if (g_pD3DApp == this)
        g_pD3DApp = nullptr;
}

// ------------------------------------------------------------------------------------------------
// Create

HRESULT CD3DApplication::Create(HINSTANCE hInstance)
{
    // Failure ends in one of two ways. Missing Direct3D, a failed CreateWindows or a failed
    // InitApplication return an error to the caller; no usable adapter, a window handle that is
    // still null or a failed device end the process from inside this method.
    g_hInstance = hInstance;
    // The slow survey of the video memory starts beside the rest of the start-up; its answer is
    // taken where the size is first read (GetTotalVideoMemory).
    if (m_nVideoMemory == -1)
    {
        if (!m_pVideoMemoryQuery)
            m_pVideoMemoryQuery = new CVideoMemoryQuery();
        m_pVideoMemoryQuery->Start();
    }
    // Measured once, ahead of the slow steps, and kept: both countdown calculations in the power
    // set-up subtract this same value.
    m_fIdleSecondsAtStart = MeasureIdleSeconds();
    TIMECAPS caps = {};
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR)
    {
        // The shortest period the timer supports, in milliseconds; 0 records that the query
        // failed.
        m_nTimerPeriod = caps.wPeriodMin;
        g_log.Printf("Multimedia timer resolution: %u\n", m_nTimerPeriod);
    }
    else
        m_nTimerPeriod = 0;
    LogSystemDescription();

    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_pD3D)
    {
        ShowFatalError(APPERR_NO_DIRECT3D);
        return E_FAIL;
    }
    // ExitWithoutHardwareDevice ends the process, so beyond this point record 0 describes a usable
    // adapter and its caps can be read below.
    if (EnumerateAdapters() == APPERR_NO_COMPATIBLE_DEVICES)
        ExitWithoutHardwareDevice();
    // Comes after the adapters because each monitor looks for its adapter's record by device name.
    EnumerateMonitors();
    m_DeviceCaps = m_Adapters[0].Devices[0].Caps;
    if (m_bWallpaperMode)
        ChooseWallpaperWindowMode();
    // A group of fewer than two adapters has no second output for one device to drive.
    if (m_DeviceCaps.NumberOfAdaptersInGroup < 2)
        m_bMultiMonitorMode = 0;
    // An index beyond the monitors found falls back to the first: with two monitors, 2 becomes 0.
    if (m_nMainAdapter >= m_nMonitorCount)
        m_nMainAdapter = 0;

    // A window that is already set is kept, and CreateWindows is skipped.
    if (!m_hMainWnd)
    {
        HRESULT hr = CreateWindows();
        if (FAILED(hr))
            return hr;
    }
    LogDeviceCaps();

    if (!m_hFocusWnd)
        m_hFocusWnd = m_hMainWnd;
    // Catches a handle that is still null although no error was returned; the style and rectangle
    // calls below need a real window.
    if (!m_hMainWnd)
    {
        g_log.Printf("Failed to create window.\n");
        EndProcessAfterFatalError(APPEXIT_NO_WINDOW);
    }
    m_nWindowStyle = DWORD(GetWindowLongA(m_hMainWnd, GWL_STYLE));
    GetWindowRect(m_hMainWnd, &m_rcWindow);
    GetClientRect(m_hMainWnd, &m_rcClient);

    HRESULT hr = InitApplication();
    if (FAILED(hr))
    {
        DXRelease(m_pD3D);
        REPORT_INTERNAL_ERROR();
        return hr;
    }
    hr = CreateDevice();
    // Does not return, so analytics, power handling and the timer start only with a working
    // device.
    if (FAILED(hr))
        ExitAfterDeviceFailure(hr);
    if (!IsAnalyticsDisabled())
        InitAnalytics();

    // Needs the main window, which is the target of the power notifications in wallpaper mode.
    SetupPower();
    DXUtil::AppTimer(DXUtil::TIMER_START);
    m_bInitialized = 1;
    return S_OK;
}

// Logs every adapter Direct3D reports and then ends the process. The identifiers are queried
// afresh because rejected adapters keep no record in m_Adapters.
void CD3DApplication::ExitWithoutHardwareDevice()
{
    g_log.Printf("\nNo hardware-accelerated Direct3D devices");
    const UINT uCount = m_pD3D->GetAdapterCount();
    for (UINT uAdapter = 0; uAdapter < uCount; ++uAdapter)
    {
        D3DADAPTER_IDENTIFIER9 identifier = {};
        g_log.Printf("\n");
        g_log.Printf("\nDevice %u:", uAdapter);
        g_log.Printf("\n");
        if (SUCCEEDED(DX_CHECK(m_pD3D->GetAdapterIdentifier(uAdapter, 0, &identifier))))
            LogAdapterIdentifier(identifier);
    }
    DXRelease(m_pD3D);
    ShowFatalError(APPERR_NO_HARDWARE_DEVICE);
    EndProcessAfterFatalError(APPEXIT_NO_HARDWARE_DEVICE);
}

// The display is restored first, so the message box appears on an ordinary desktop and not behind
// a full-screen device. The two out-of-memory codes have texts of their own, a lost device ends
// without any message, and the rest go to the internal error report.
void CD3DApplication::ExitAfterDeviceFailure(HRESULT hr)
{
    LeaveDisplayAsFound();
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY)
        ShowFatalError(hr);
    else if (hr != D3DERR_DEVICELOST)
        REPORT_INTERNAL_ERROR();
    EndProcessAfterFatalError(APPEXIT_DEVICE_CREATION_FAILED);
}

// A process that ends with a full-screen device may leave the desktop in the device's mode and
// gamma ramp: the device goes back to a window, which gives the desktop its mode back, and is
// released, which gives the ramp back. Additional swap chains would make the reset fail, so
// they go first.
void CD3DApplication::LeaveDisplayAsFound()
{
    for (IDirect3DSwapChain9*& pSwapChain : m_pSwapChains)
        DXRelease(pSwapChain);
    m_nSwapChainCount = 0;
    m_PresentParams.Windowed = TRUE;
    // The array pointer is still null when the failure came before the array was set up.
    D3DPRESENT_PARAMETERS* pParams = m_pPresentParamsArray ? m_pPresentParamsArray : &m_PresentParams;
    if (pParams != &m_PresentParams)
    {
        // A device that spans an adapter group takes one parameter structure per adapter, and all
        // of them have to say windowed. The count is held between 1 and MaxAdapters, so caps that
        // are still zero give 1.
        const UINT uGroup = std::min(std::max(m_DeviceCaps.NumberOfAdaptersInGroup, 1u), UINT(MaxAdapters));
        for (UINT i = 0; i < uGroup; ++i)
            pParams[i].Windowed = TRUE;
    }
    if (m_pd3dDevice)
    {
        // The release below follows whether or not the reset succeeds.
        DX_CHECK(m_pd3dDevice->Reset(pParams));
        if (CDeviceManager::GetInstance()->GetDevice() == m_pd3dDevice)
            CDeviceManager::GetInstance()->SetDevice(nullptr);
        DXRelease(m_pd3dDevice);
    }
    DXRelease(m_pD3D);
    // CloseWindow only minimizes the window; it does not destroy it.
    if (m_hMainWnd)
        CloseWindow(m_hMainWnd);
}

// Wallpaper drawn by a child window behind the icons needs Windows 7 or later with desktop
// composition; dwmapi is looked up at run time, so its absence only means "no composition".
void CD3DApplication::ChooseWallpaperWindowMode()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Major and minor version are folded into one number: Windows 7 is 6.1 and gives 601, Vista is
    // 6.0 and gives 600, which is too low.
    const bool bWindows7 = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                           version.dwMajorVersion * 100 + version.dwMinorVersion >= 601;
#pragma GCC diagnostic pop
    BOOL bComposition = FALSE;
    if (HMODULE hDwm = LoadLibraryA("dwmapi.dll"))
    {
        typedef HRESULT(WINAPI * PFN_DwmIsCompositionEnabled)(BOOL*);
        void* pAddress = reinterpret_cast<void*>(GetProcAddress(hDwm, "DwmIsCompositionEnabled"));
        auto pfnEnabled = reinterpret_cast<PFN_DwmIsCompositionEnabled>(pAddress);
        // A missing function or a failed call counts as no composition, whatever the call may have
        // written to the variable.
        if (!pfnEnabled || FAILED(pfnEnabled(&bComposition)))
            bComposition = FALSE;
        FreeLibrary(hDwm);
    }
    m_bWallpaperWindowMode = bWindows7 && bComposition;
    // Without the child window behind the icons, the wallpaper keeps to the first adapter.
    if (!m_bWallpaperWindowMode)
        m_nMainAdapter = 0;
    // Both options go off for wallpaper in either window mode, overriding earlier settings.
    m_bMultiMonitorMode = 0;
    m_bBlankOtherMonitors = 0;
}

// ------------------------------------------------------------------------------------------------
// Power

void CD3DApplication::SetupPower()
{
    // A screensaver counts down to monitor power-off by itself. A wallpaper asks Windows for
    // monitor power notifications and opens the LCD device only if that registration fails.
    if (!m_bWallpaperMode)
    {
        SetupScreensaverPower();
        return;
    }
    // The notifications arrive at the main window as WM_POWERBROADCAST messages.
    m_hPowerNotify = RegisterPowerSettingNotification(m_hMainWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    g_log.Printf(m_hPowerNotify ? "Register power setting notifications SUCCESSFUL\n"
                                : "Register power setting notifications FAILED\n");
    if (m_hPowerNotify)
        return;
    m_hMonitorDevice = CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    g_log.Printf(m_hMonitorDevice != INVALID_HANDLE_VALUE ? "Get monitor device handle SUCCESSFUL\n"
                                                           : "Get monitor device handle FAILED\n");
}

void CD3DApplication::SetupScreensaverPower()
{
    const float fIdleSeconds = m_fIdleSecondsAtStart;
    // Tells Windows that a screensaver is running. Cleanup and EndProcessAfterFatalError take this
    // back.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    // The call can fail and leave its output alone (Wine does): the timeout then stays 0, off.
    int iTimeout = 0;
    SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &iTimeout, 0);
    m_nMonitorOffTimeout = iTimeout;
    // Time the user was already idle counts towards the timeout: 600 s with 240 s idle leaves 360
    // s. A timeout of 0 means the monitor is never switched off, and the countdown stays 0 with
    // it.
    m_fMonitorOffCountdown = m_nMonitorOffTimeout ? float(m_nMonitorOffTimeout) - fIdleSeconds : 0.0f;
    g_log.Printf("PM: current idle timeout: %f\n", double(fIdleSeconds));
    g_log.Printf("PM: MonitorPowerOffTimeOut: %i\n", m_nMonitorOffTimeout);
    if (m_hMonitorPowerTimerStopEvent)
        g_log.Printf("PM: Found m_hMonitorPowerTimerStopEvent\n");
    if (m_hMonitorPowerTimerStartEvent)
        g_log.Printf("PM: Found m_hMonitorPowerTimerStartEvent\n");
    if (m_hMonitorPowerTimerRestartEvent)
        g_log.Printf("PM: Found m_hMonitorPowerTimerRestartEvent\n");
    if (m_hMonitorPowerOffEvent)
        g_log.Printf("PM: Found m_hMonitorPowerOffEvent\n");
    // Runs after the system parameter was read, because a power policy replaces that timeout and
    // its countdown.
    ReadPowerPolicies();
    // Comes last so that it wins over both sources. The suspend timeout and countdown are left as
    // the policy set them.
    if (m_bDisableMonitorSleep)
    {
        m_nMonitorOffTimeout = 0;
        m_fMonitorOffCountdown = 0.0f;
        g_log.Printf("PM: Disabling monitor sleep mode\n");
    }
}

// The user's power policy, when there is one, decides both countdowns (the battery's timeouts
// while on battery); without one the monitor timeout of SPI_GETPOWEROFFTIMEOUT stays.
void CD3DApplication::ReadPowerPolicies()
{
    const float fIdleSeconds = m_fIdleSecondsAtStart;
    GLOBAL_POWER_POLICY global = {};
    POWER_POLICY policy = {};
    if (!GetCurrentPowerPolicies(&global, &policy))
    {
        g_log.Printf("PM: GetCurrentPowerPolicies call failed! Error code: %u\n", unsigned(GetLastError()));
        return;
    }
    const USER_POWER_POLICY& user = policy.user;
    g_log.Printf("PM: IdleAc.Action: %u\n", unsigned(user.IdleAc.Action));
    g_log.Printf("PM: IdleDc.Action: %u\n", unsigned(user.IdleDc.Action));
    g_log.Printf("PM: IdleAc.Flags: %u\n", unsigned(user.IdleAc.Flags));
    g_log.Printf("PM: IdleDc.Flags: %u\n", unsigned(user.IdleDc.Flags));
    g_log.Printf("PM: IdleAc.EventCode: %u\n", unsigned(user.IdleAc.EventCode));
    g_log.Printf("PM: IdleDc.EventCode: %u\n", unsigned(user.IdleDc.EventCode));
    g_log.Printf("PM: IdleTimeoutAc: %u\n", unsigned(user.IdleTimeoutAc));
    g_log.Printf("PM: IdleTimeoutDc: %u\n", unsigned(user.IdleTimeoutDc));
    g_log.Printf("PM: VideoTimeoutAc: %u\n", unsigned(user.VideoTimeoutAc));
    g_log.Printf("PM: VideoTimeoutDc: %u\n", unsigned(user.VideoTimeoutDc));
    // The mains values are the default. They also stay when the power status cannot be read or the
    // line state is unknown.
    m_nMonitorOffTimeout = int(user.VideoTimeoutAc);
    m_nSuspendTimeout = int(user.IdleTimeoutAc);
    SYSTEM_POWER_STATUS status = {};
    if (GetSystemPowerStatus(&status))
    {
        g_log.Printf("PM: ACLineStatus: %u\n", unsigned(status.ACLineStatus));
        // 0 means running on battery; 1 is mains and 255 unknown.
        if (status.ACLineStatus == 0)
        {
            m_nMonitorOffTimeout = int(user.VideoTimeoutDc);
            m_nSuspendTimeout = int(user.IdleTimeoutDc);
        }
    }
    else
        g_log.Printf("PM: GetSystemPowerStatus call failed! Error code: %u\n", unsigned(GetLastError()));
    // Worked out after the choice between mains and battery: a battery video timeout of 300 s with
    // 120 s idle starts the monitor countdown at 180 s.
    m_fMonitorOffCountdown = m_nMonitorOffTimeout ? float(m_nMonitorOffTimeout) - fIdleSeconds : 0.0f;
    m_fSuspendCountdown = m_nSuspendTimeout ? float(m_nSuspendTimeout) - fIdleSeconds : 0.0f;
}

// ------------------------------------------------------------------------------------------------
// Cleanup and fatal errors

HRESULT CD3DApplication::Cleanup()
{
    // Each block below is skipped when its object is null, so a Cleanup without a device still
    // clears the screensaver flag and calls FinalCleanup.
    g_log.SetMaxLines(-1);
    m_bRenderActive = 0;
    m_bInitialized = 0;
    if (m_pd3dDevice)
    {
        // The resources go while the device that made them still exists.
        ReleaseDeviceObjects();
        DeleteResources();
        if (m_bResetBeforeRelease)
            DX_CHECK(m_pd3dDevice->Reset(&m_PresentParams));
        ShowWindow(m_hMainWnd, SW_HIDE);
        UpdateWindow(m_hMainWnd);
        for (IDirect3DSwapChain9*& pSwapChain : m_pSwapChains)
            DXRelease(pSwapChain);
        m_nSwapChainCount = 0;
        // The wrapper must not keep a pointer to the device about to go.
        if (CDeviceManager::GetInstance()->GetDevice() == m_pd3dDevice)
            CDeviceManager::GetInstance()->SetDevice(nullptr);
        g_log.Printf("Release m_pd3dDevice\n");
        DXRelease(m_pd3dDevice);
    }
    if (m_pD3D)
    {
        g_log.Printf("Release m_pD3D\n");
        DXRelease(m_pD3D);
    }
    // Testing mode never takes the close path that also does this, and under Wine the flag
    // outlives the process.
    if (!m_bWallpaperMode)
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    g_log.Printf("FinalCleanup\n");
    // The caller gets FinalCleanup's result; failures in the steps above do not change it.
    return FinalCleanup();
}

// The bare text of a code, neither translated nor followed by an address. BuildFatalErrorMessage
// adds both.
std::string CD3DApplication::GetFatalErrorText(HRESULT hr)
{
    const TFatalMessage* pMessage = FindFatalMessage(hr);
    return pMessage ? pMessage->szText : g_szGenericFatalMessage;
}

// Builds the complete message: the text, translated where its row allows, the address if there is
// one, and a closing line that every code gets.
std::string CD3DApplication::BuildFatalErrorMessage(HRESULT hr)
{
    const TFatalMessage* pMessage = FindFatalMessage(hr);
    std::string strText = GetFatalErrorText(hr);
    if (pMessage && pMessage->bTranslate)
        strText = Translate(strText);
    // Appended after the translation, so Translate receives exactly the table's text without the
    // address.
    if (pMessage && pMessage->szAddress)
        strText += pMessage->szAddress;
    return strText + "\n\n" + Translate("This screensaver will now exit.");
}

// Returns hr unchanged, so a caller can report an error and pass it on in one statement. Before a
// window exists, the log entry and the message box are all that happens.
HRESULT CD3DApplication::ShowFatalError(HRESULT hr)
{
    const std::string strMessage = BuildFatalErrorMessage(hr);
    g_log.Printf("Fatal error 0x%08lX: %s\n", static_cast<unsigned long>(hr), strMessage.c_str());
    // A message box would wait for a user who is not there in a testing run.
    if (!m_bTestingMode)
        MessageBoxA(nullptr, strMessage.c_str(), m_szWindowTitle, MB_ICONERROR);
    if (m_hMainWnd)
    {
        m_bRenderActive = 0;
        // Posted, not sent: the close is handled when the message loop next runs, after this
        // method has returned. Rendering is switched off before that, so no frame is due in
        // between.
        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    }
    return hr;
}

// ------------------------------------------------------------------------------------------------
// Process helpers

std::string CD3DApplication::GetModuleDirectory()
{
    // The buffer is zeroed and one character longer than the size passed on, so the path is
    // terminated even if it gets cut, and a failed call leaves an empty string.
    char szPath[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    CutAfterLastBackslash(szPath);
    return szPath;
}

// Works in place and keeps the backslash: "C:\Apps\Saver.exe" becomes "C:\Apps\", and a bare
// "Saver.exe" becomes empty. Writing behind the backslash stays inside the string, since at worst
// the terminator is there.
void CD3DApplication::CutAfterLastBackslash(char* szPath)
{
    char* pLast = strrchr(szPath, '\\');
    if (pLast)
        pLast[1] = '\0';
    else
        szPath[0] = '\0';
}
