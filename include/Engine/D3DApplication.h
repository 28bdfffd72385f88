// The Direct3D application framework: the reusable base of the renderer.
//
// One object owns the Direct3D 9 object and device, the windows of the class "Direct3D Window",
// the adapter and monitor tables, the frame timing and limiter, the monitor-power and suspend
// countdowns and the main loop. It knows nothing of screensavers or scenes: it calls virtual hooks
// at fixed points (initialise, create device objects, update, render, release, poll, video mode,
// power changes) that the screensaver layer and the product application override. Exactly one
// instance exists per process (g_pD3DApp), built on the stack of the entry function, which then
// calls Create and Run. Main thread only; the window procedure runs on it too.
#pragma once

#include "Engine/Timer.h"

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CManagedTexture;
class CRenderToTexture;
class GoogleAnalytics4;
class RenderToDesktop;
typedef HRESULT(WINAPI* TDirectDrawCreateEx)(GUID*, LPVOID*, REFIID, IUnknown*);
class CVideoMemoryQuery;

// The framework's own failure codes (ShowFatalError turns each into its message).
const HRESULT APPERR_NO_DIRECT3D = HRESULT(0x82000001);
const HRESULT APPERR_NO_COMPATIBLE_DEVICES = HRESULT(0x82000003);
const HRESULT APPERR_NO_WINDOWABLE_DEVICES = HRESULT(0x82000004);
const HRESULT APPERR_NO_HARDWARE_DEVICE = HRESULT(0x82000005);
const HRESULT APPERR_HAL_NOT_COMPATIBLE = HRESULT(0x82000006);
const HRESULT APPERR_NO_WINDOWED_HAL = HRESULT(0x82000007);
const HRESULT APPERR_NO_DESKTOP_HAL = HRESULT(0x82000008);
const HRESULT APPERR_NO_HAL_THIS_MODE = HRESULT(0x82000009);
const HRESULT APPERR_NONZERO_REFCOUNT = HRESULT(0x8200000A);
const HRESULT APPERR_MEDIA_NOT_FOUND = HRESULT(0x8200000B);
const HRESULT APPERR_RESET_FAILED = HRESULT(0x8200000C);
const HRESULT APPERR_WALLPAPER_FAILED = HRESULT(0x8200000D);

// Exit codes of the renderer program. Start-up failures that end the process never exit 0, so a
// script or test run can tell them apart from a clean end.
enum EAppExitCode
{
    APPEXIT_OK = 0,
    APPEXIT_QUIT_DURING_TEST = 1,        // WM_QUIT arrived while testing mode ran
    APPEXIT_TESTING_FRAME_FAILED = 2,    // testing mode: a frame failed (or the device stayed lost)
    APPEXIT_TESTING_SHOT_FAILED = 3,     // testing mode: a screenshot could not be saved
    APPEXIT_NO_HARDWARE_DEVICE = 10,     // no adapter offers a usable HAL device
    APPEXIT_NO_WINDOW = 11,              // no main window (no monitor of the main adapter)
    APPEXIT_DEVICE_CREATION_FAILED = 12, // every device-creation fallback failed
    APPEXIT_DEPTH_STENCIL_FAILED = 13,   // the depth buffer of multi-monitor mode
    APPEXIT_WALLPAPER_FAILED = 14,       // the wallpaper's desktop output
    APPEXIT_CREATE_FAILED = 15,          // Create returned a failure to the entry function
    APPEXIT_CRASHED = 16,                // testing mode: a crash (its minidump written)
};

// One usable full-screen mode of a device.
struct D3DModeInfo
{
    DWORD Width;
    DWORD Height;
    D3DFORMAT Format;
    DWORD BehaviorFlags;          // D3DCREATE_HARDWARE_ or D3DCREATE_SOFTWARE_VERTEXPROCESSING
    D3DFORMAT DepthStencilFormat; // 0 when the application uses no depth buffer
};

// The HAL device of an adapter with its modes.
struct D3DDeviceInfo
{
    static const unsigned MaxModes = 150;

    D3DDEVTYPE DeviceType;
    D3DCAPS9 Caps;
    const char* Description;
    BOOL CanDoWindowed;
    DWORD ModeCount;
    D3DModeInfo Modes[MaxModes];
    DWORD CurrentMode;
    BOOL Windowed;
    DWORD Reserved; // always 0
};

struct D3DAdapterInfo
{
    static const unsigned MaxDevices = 5;

    D3DADAPTER_IDENTIFIER9 AdapterIdentifier;
    D3DDISPLAYMODE DesktopDisplayMode;
    DWORD DeviceCount;
    D3DDeviceInfo Devices[MaxDevices]; // only the first (HAL) is ever filled
    DWORD CurrentDevice;
};

// A display attached to the desktop.
struct D3DMonitorInfo
{
    char AdapterDescription[128];
    char MonitorDescription[128];
    HMONITOR hMonitor; // null: the record is skipped everywhere
    RECT rcMonitor;    // the primary display starts at (0, 0)
    int AdapterOrdinal; // -1 when no Direct3D adapter drives it
    HWND hWnd;          // the window made on it, null when none
    DWORD RefreshRate;  // Hz
};

class CD3DApplication
{
public:
    static const unsigned MaxAdapters = 10;
    static const unsigned MaxMonitors = 9;
    static const unsigned MaxSwapChains = 10;

    // The whole command line as one text: reads "/TESTINGMODE=" and opens the screensaver
    // manager's events. Cannot fail.
    explicit CD3DApplication(const std::string& strCommandLine);
    CD3DApplication(const CD3DApplication&) = delete;
    CD3DApplication& operator=(const CD3DApplication&) = delete;

    // Hooks and the framework's operations, in this order.
    virtual HRESULT PrepareDeviceCreation() { return S_OK; }
    // A negative result rejects that vertex-processing choice for that back-buffer format.
    virtual HRESULT CheckDeviceCaps(const D3DCAPS9*, DWORD /*dwBehavior*/, D3DFORMAT /*format*/) { return S_OK; }
    virtual HRESULT InitApplication() { return S_OK; }
    virtual HRESULT InitDeviceObjects() { return S_OK; }
    virtual HRESULT RestoreDeviceObjects() { return S_OK; }
    virtual HRESULT UpdateFrame() { return S_OK; }
    virtual HRESULT Render() { return S_OK; }
    virtual HRESULT ReleaseDeviceObjects() { return S_OK; }
    virtual HRESULT DeleteResources() { return S_OK; }
    virtual HRESULT FinalCleanup() { return S_OK; }
    virtual bool IsTimeToRender();
    virtual bool CanRender();
    virtual void CheckMonitorPower();
    virtual void UserHook1() {}
    virtual void PollEvents() {}
    // Multi-monitor device creation, for every adapter of the group but the main one.
    virtual void SelectVideoMode(UINT /*uAdapter*/) {}
    virtual HRESULT Create(HINSTANCE hInstance);
    // Runs until WM_QUIT and returns its wParam (testing mode: RunTestingMode's result).
    virtual int Run();
    // Fixed-step frames and the shots of "/TESTINGMODE=", then Cleanup. 0 when every shot was
    // saved, 1 when WM_QUIT came first, else APPEXIT_TESTING_FRAME_FAILED or APPEXIT_TESTING_SHOT_FAILED.
    virtual int RunTestingMode();
    virtual LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual void UserHook2(DWORD) {}
    virtual ~CD3DApplication();
    virtual std::string Translate(const std::string& strText) { return strText; }
    virtual void OnMonitorPowerChange(bool /*bOn*/) {}
    virtual void OnResumeFromSuspend() {}
    virtual std::string GetAppName() { return "Undefined"; }
    virtual std::string GetAppNameLowercase() { return "Undefined"; }
    virtual std::string GetAppVersion() { return "0.0.0"; }
    virtual std::string GetLanguageCode() { return "en"; }
    virtual std::string GetBuildHash() { return std::string(); }

    // The class's window procedure: hands every message to g_pD3DApp->MsgProc.
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // Releases the device objects, the device and the Direct3D object; returns FinalCleanup's
    // result. Called by the close path of the window procedure (and by testing mode).
    HRESULT Cleanup();
    // Shows the message of a framework code (translated where it is the user's to read), then
    // posts WM_CLOSE to the main window when there is one; returns the code.
    HRESULT ShowFatalError(HRESULT hr);
    // The untranslated English message of a code, as the fatal-error box starts it.
    static std::string GetFatalErrorText(HRESULT hr);
    // The message box's whole text: the message (translated where the user reads it) and the
    // closing line.
    std::string BuildFatalErrorMessage(HRESULT hr);

    // Adapters, monitors and device creation.
    HRESULT EnumerateAdapters();
    void EnumerateMonitors();
    bool FindDepthStencilFormat(UINT uAdapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT* pFormat);
    static int CompareDisplayModes(const D3DModeInfo& a, const D3DModeInfo& b);
    DWORD FindModeIndex(DWORD dwAdapterRecord, DWORD dwWidth, DWORD dwHeight, DWORD dwRefreshRate, D3DFORMAT format);
    DWORD FindLargestModeIndex(DWORD dwAdapterRecord);
    static bool IsDepthFormatSupported(IDirect3D9* pD3D, D3DFORMAT adapterFormat, D3DFORMAT depthFormat);
    static bool IsTextureFormatSupported(IDirect3D9* pD3D, DWORD dwUsage, D3DFORMAT adapterFormat,
                                         D3DFORMAT textureFormat);
    HRESULT CreateDevice();
    // Writes the adapter's identifier to the log (driver, description, device name, versions).
    static void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& identifier);
    // The first adapter's identifier and one line per field of m_DeviceCaps (nothing without the
    // Direct3D object); LogCapabilities writes the field lines of any caps.
    void LogDeviceCaps();
    static void LogCapabilities(const D3DCAPS9& caps);
    // The usage-analytics client (no client without a client id), its user properties, the
    // start-up timing and the first screen view.
    void InitAnalytics();
    // The main loop's keep-alive: "supportSession" after 300 s without a hit on m_pAppTimer, a
    // screen view after 1800 s.
    void SendAnalyticsKeepAlive();
    // Bytes of video memory: the application's cached value when known (not -1 or 0), else
    // DirectDraw's total (asked once per application object); 0 when neither answers. The first
    // call after the main window exists takes the video-memory query's answer into the cache,
    // waiting for it when it is still out.
    static DWORD GetTotalVideoMemory();
    // Logs the name of each format of the fixed lists that adapter 0's HAL device offers on the
    // adapter format (textures of the usage; depth-stencil surfaces); returns how many.
    unsigned LogSupportedFormats(DWORD dwUsage, D3DFORMAT adapterFormat);
    unsigned LogSupportedDepthFormats(D3DFORMAT adapterFormat);

    // One frame and its present. RenderFrame answers S_FALSE when it drew nothing (the device is
    // lost, or was just reset and draws on the next call); a failure ends the program.
    HRESULT RenderFrame();
    HRESULT PresentFrame();
    HRESULT CopyToSecondaryMonitors();
    // One full-screen quad of the colour, alpha-blended.
    static void DrawColourOverlay(IDirect3DDevice9* pDevice, const D3DXCOLOR& colour, float fWidth, float fHeight);

    // Accessors the screensaver layer and the product read.
    IDirect3DDevice9* GetDevice() const { return m_pd3dDevice; }
    HWND GetMainWindow() const { return m_hMainWnd; }
    float GetFps() const { return m_fFps; }
    bool IsTestingMode() const { return m_bTestingMode; }

    // The folder of the program file with its final backslash ("C:\Apps\" for C:\Apps\x.exe);
    // empty when the path has no backslash.
    static std::string GetModuleDirectory();
    // Cuts szPath just after its last backslash; a path without one becomes empty.
    static void CutAfterLastBackslash(char* szPath);

protected:
    // Window class, main window and the windows of the other monitors (part of Create).
    HRESULT CreateWindows();
    HRESULT CreateMainWindows();
    void CreateBlankWindows();
    HRESULT CreateDeviceWithFallbacks(DWORD dwBehavior, D3DDEVTYPE deviceType, UINT uAdapter);
    HRESULT FinishDeviceCreation();
    // The system mouse: data format and Acquire once the device exists; logged either way.
    void AcquireMouse();
    void SetupScreensaverPower();
    void ReadPowerPolicies();
    // Parts of Create and of device creation.
    void ReadTestingSwitch(const std::string& strCommandLine);
    void OpenManagerEvents();
    void ChooseWallpaperWindowMode();
    [[noreturn]] void ExitWithoutHardwareDevice();
    [[noreturn]] void ExitAfterDeviceFailure(HRESULT hr);
    // Before a fatal start-up exit: the device reset to a window and released, the Direct3D
    // object released, the main window minimised.
    void LeaveDisplayAsFound();
    bool EnumerateAdapter(UINT uAdapter, D3DAdapterInfo& adapter);
    DWORD CollectCandidateModes(UINT uAdapter, D3DFORMAT desktopFormat, D3DModeInfo* pModes, DWORD dwCapacity,
                                D3DFORMAT* pFormats, DWORD& dwFormatCount);
    bool ChooseFormatBehavior(UINT uAdapter, const D3DCAPS9& caps, D3DFORMAT format, DWORD& dwBehavior,
                              D3DFORMAT& depthFormat);
    HWND CreateMainWindow(D3DMonitorInfo& monitor, const SIZE& frame);
    void FillPresentParams();
    void ChooseMultiSampling();
    HRESULT SetupMultiMonitorParams(DWORD& dwBehavior);
    HRESULT TryCreateDevice(UINT uAdapter, D3DDEVTYPE deviceType, DWORD dwBehavior, D3DPRESENT_PARAMETERS* pParams);
    HRESULT CreateMultiHeadFallbacks(HRESULT hr, DWORD& dwBehavior, D3DDEVTYPE deviceType);
    HRESULT CreateWindowedSwapChains();
    void BuildDeviceDescription(D3DDEVTYPE deviceType, DWORD dwBehavior);
    HRESULT SetupMultiMonitorTargets();
    int FindMonitorOfAdapter(int iAdapter) const;
    // The current device of an adapter record (the main adapter's when not told) and its mode.
    D3DDeviceInfo& CurrentDevice(DWORD dwAdapterRecord);
    D3DDeviceInfo& CurrentDevice() { return CurrentDevice(m_nMainAdapter); }
    D3DModeInfo& CurrentMode(DWORD dwAdapterRecord);
    D3DModeInfo& CurrentMode() { return CurrentMode(m_nMainAdapter); }
    // Seconds the user had been idle when Create started; the power countdowns start short by it.
    float m_fIdleSecondsAtStart = 0.0f;
    void SetupPower();
    // m_nVideoMemory from the query, for the main window's monitor, while it is not known.
    void TakeVideoMemoryAnswer();
    // The start-up is through (a frame is on the screen and the loop has time to spare): the
    // video-memory survey may enumerate the controllers now.
    void LetVideoMemorySurveyGo();
    void OnUserActivity(HWND hWnd);
    void OnPowerSettingChange(LPARAM lParam);
    LRESULT WallpaperChildProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    void RunMonitorCountdown();
    void RunSuspendCountdown();
    void TurnMonitorsOff();
    void SleepWithTimerPeriod(DWORD dwMilliseconds);
    // The main loop's and the testing loop's pieces.
    void RunFramePass();
    void PresentBlackFrame();
    void SetWallpaperRenderTarget();
    void DrawFadeOverlay();
    void CountFrameRate();
    // -1 when all nFrames were rendered and presented, else RunTestingMode's result.
    int RenderTestFrames(long long nFrames);
    // RunTestingMode's shots, while the frame-time file is open.
    int RunTestingShots();
    // One line a presented testing-mode frame: number, wall-clock start (the log's clock) and
    // milliseconds from the start of its render to the end of its present.
    void RecordTestFrame(const SYSTEMTIME& start, double dMilliseconds);
    HRESULT CopyToMonitor(UINT uAdapter, UINT uOther, IDirect3DSurface9* pMainBack, const D3DSURFACE_DESC& mainDesc);
    // The largest centred part of the source with the target's aspect ratio.
    static RECT GetCopySourceRect(UINT uSourceWidth, UINT uSourceHeight, UINT uTargetWidth, UINT uTargetHeight);
    // The window procedure's pieces; Close is the WM_CLOSE path (Cleanup, window gone, WM_QUIT 0).
    LRESULT OnSysCommand(HWND hWnd, WPARAM wParam, LPARAM lParam);
    void OnMouseMove(HWND hWnd, int nX, int nY);
    void Close(HWND hWnd);

public:
    // Wallpaper window and presentation.
    void FindWallpaperWindow(bool bForceProgman);
    HRESULT InitOverlayRenderer();
    // The YUV pass's target format: A8B8G8R8 where the device renders to it, else A8R8G8B8.
    D3DFORMAT ChooseOverlayFormat() const;
    void CreateOverlayShader();
    HRESULT RenderWallpaper();
    void ConvertWallpaperFrame();
    // The system-memory copies of the read-back (lockable and pending) in the given format; a
    // failure to make the lockable one is logged and ends the wallpaper output, one to make the
    // pending one only costs the overlap.
    HRESULT CreateWallpaperCopies(D3DFORMAT format);
    void SleepPrecise(unsigned uMilliseconds) { SleepWithTimerPeriod(uMilliseconds); }
    void ReleaseDeviceAndWindow();
    int FindAdapterByDeviceName(const char* szDeviceName) const;
    int FindMonitorByHandle(HMONITOR hMonitor) const;
    bool IsDisplayModeChanged(int iAdapter) const;
    // How the overlay's DirectDraw object is made (null: DDRAW.DLL's DirectDrawCreateEx).
    TDirectDrawCreateEx m_pfnDirectDrawCreate = nullptr;
    std::vector<BYTE> m_WallpaperFrame; // a read-back with padded rows, packed

    // Wallpaper presentation state (the wallpaper path owns it).
    bool m_bWallpaperErrorLogged = false;
    bool m_bWallpaperMode = false;
    bool m_bWallpaperOutputReady = false;
    bool m_bWallpaperWindowMode = false;
    bool m_bWallpaperInProgman = false;
    CManagedTexture* m_pWallpaperRenderTexture = nullptr;
    IDirect3DTexture9* m_pWallpaperLockableTexture = nullptr;
    // Receives a frame's read-back while the lockable texture, read back a frame earlier, is
    // handed over: the lock then need not wait for this frame's work (null: one texture, no wait
    // saved). The two change places every frame.
    IDirect3DTexture9* m_pWallpaperPendingTexture = nullptr;
    bool m_bWallpaperFramePending = false; // the lockable texture holds a frame not handed over
    bool m_bColourKeyApplied = false;
    RenderToDesktop* m_pRenderToDesktop = nullptr;
    CManagedTexture* m_pOverlayTargetTexture = nullptr;
    D3DFORMAT m_OverlayFormat = D3DFMT_A8R8G8B8; // of the target and, with the pass, its copies
    IDirect3DPixelShader9* m_pOverlayPixelShader = nullptr;
    HWND m_hWallpaperParent = nullptr;
    POINT m_ptVirtualOrigin = {0, 0}; // of the virtual desktop, in the wallpaper window mode

    DWORD m_nFrameCount = 0;
    float m_fRefreshRate = 30.0f;   // Hz of the main monitor
    float m_fMaxFps = 100000.0f;    // the frame limiter's rate
    bool m_bVSync = true;
    DWORD m_nMinPixelShaderVersion = 0; // major x 10 + minor
    int m_nAntialiasingMode = 0;        // 0 none, 1 non-maskable with quality, 2 by sample count
    int m_nAntialiasingLevel = 0;
    // The global frame clock: paused while the device is lost or the monitor is off. Not owned:
    // the clock module keeps it for the whole process.
    CTimer* m_pGlobalTimer = nullptr;
    CMultimediaTimer* m_pAppTimer = nullptr; // owned; wall-clock seconds
    D3DAdapterInfo m_Adapters[MaxAdapters];
    DWORD m_nAdapterCount = 0;
    DWORD m_nCurrentAdapterRecord = 0;
    BOOL m_bRenderActive = 0;
    BOOL m_bInitialized = 0;
    BOOL m_bWindowedDevice = 0;
    D3DMonitorInfo m_Monitors[MaxMonitors];
    DWORD m_nMonitorCount = 0;
    DWORD m_nMainAdapter = 0;
    BOOL m_bBlankOtherMonitors = 1;
    BOOL m_bMultiMonitorMode = 0;
    // Bytes of the main adapter's video memory; -1: not yet known. Read it as a DWORD: sizes of
    // 2 GB and more (DirectDraw answers 4,291,821,567 under Wine) do not fit an int. Filled from
    // the query when GetTotalVideoMemory first reads it.
    int m_nVideoMemory = -1;
    // Owned: the survey of the video memory that Create starts while m_nVideoMemory is -1 (made
    // by Create when nobody put one in before).
    CVideoMemoryQuery* m_pVideoMemoryQuery = nullptr;
    HMONITOR m_hVideoMemoryMonitor = nullptr; // the main window's monitor, whose memory is kept
    // DirectDraw's total, read once: under Wine each DirectDraw object sets up an adapter of its
    // own (about 0.35 s), and the total of the primary driver does not change while the process runs.
    bool m_bDirectDrawTotalRead = false;
    DWORD m_dwDirectDrawTotal = 0;
    BOOL m_bUpdateEnabled = 1;
    BOOL m_bUpdateOnce = 0;
    int m_nMonitorOffTimeout = 0; // seconds; 0 switches the countdown off
    float m_fMonitorOffCountdown = 0.0f;
    BOOL m_bMonitorOffByApp = 0;
    HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
    HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
    HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
    HANDLE m_hMonitorPowerOffEvent = nullptr;
    HPOWERNOTIFY m_hPowerNotify = nullptr;
    HANDLE m_hMonitorDevice = nullptr; // null: not opened
    bool m_bMonitorOn = true;
    int m_nSuspendTimeout = 0; // seconds; 0 switches the countdown off
    float m_fSuspendCountdown = 0.0f;
    bool m_bResetBeforeRelease = false;
    UINT m_nTimerPeriod = 0; // ms; every sleep and present raises the timer resolution to it
    bool m_bTestingMode = false;
    int m_nTestShots = 0;
    int m_nTestFirstDelay = 0; // seconds before the first shot
    int m_nTestInterval = 0;   // seconds between the others
    FILE* m_pTestFrameTimes = nullptr; // "<app name>-frames.txt" while a testing run renders
    long long m_nTestFrame = 0;        // frames presented so far by the testing run
    D3DPRESENT_PARAMETERS m_PresentParams;
    D3DPRESENT_PARAMETERS* m_pPresentParamsArray = nullptr; // m_PresentParams, or owned, one per adapter
    HWND m_hMainWnd = nullptr;
    HWND m_hFocusWnd = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pd3dDevice = nullptr;
    D3DCAPS9 m_DeviceCaps;
    D3DSURFACE_DESC m_BackBufferDesc;
    DWORD m_nWindowStyle = 0;
    RECT m_rcWindow;
    RECT m_rcClient;
    WORD m_nSwapChainCount = 0;
    IDirect3DSwapChain9* m_pSwapChains[MaxSwapChains];
    float m_fFps = 0.0f;
    char m_szDeviceDescription[90];
    float m_fScaleX = 0.0f; // back-buffer width / 1024
    float m_fScaleY = 0.0f; // back-buffer height / 768
    int m_nCreationWidth = 400;
    int m_nCreationHeight = 300;
    const char* m_szWindowTitle = "D3D9 Application";
    BOOL m_bUseDepthBuffer = 1;
    int m_nMinDepthBits = 16;
    int m_nMinStencilBits = 0;
    BOOL m_bShowCursorFullscreen = 0;
    BOOL m_bHwVertexProcessingNeedsShaders = 1;
    BOOL m_bDisableMonitorSleep = 0;
    CRenderToTexture* m_pSplash = nullptr; // owned
    D3DXCOLOR m_FadeColour = D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.0f);
    float m_fFadeIn = 1.0f; // scene visibility 0..1
    std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
    float m_fLastAnalyticsHit = 0.0f;
    std::string m_strScreenName;

protected:
    // The loop's and the window procedure's own values (one set per application object).
    bool m_bFrameAhead = true;
    CMultimediaTimer* m_pLimiterTimer = nullptr;   // owned, made on first use
    bool m_bMonitorClockStarted = false;
    float m_fMonitorClock = 0.0f;                  // seconds of DXUtil::AppTimer
    bool m_bSuspendClockStarted = false;
    DWORD m_dwSuspendClock = 0;                    // ms of timeGetTime
    CMultimediaTimer* m_pFrameRateTimer = nullptr; // owned, made on first use
    DWORD m_nFramesSinceRate = 0;
    float m_fLastRateTime = 0.0f;
    bool m_bFirstFrame = true;
    bool m_bMousePositionKnown = false;
    int m_nLastMouseX = 0;
    int m_nLastMouseY = 0;
};

// The one application object (set by its constructor) and the module instance handle.
extern CD3DApplication* g_pD3DApp;
extern HINSTANCE g_hInstance;
// Called, when set, after the framework logged an internal error (the crash-report request).
extern void (*g_pfnErrorHook)();
void SetInstanceHandle(HINSTANCE hInstance);

// Desktop composition through dwmapi (looked up at run time; absent means off). The switch is
// made only when the state differs; true when it was made.
bool SetDesktopComposition(bool bEnable);
bool IsDesktopCompositionEnabled();
// The composition switch the two above use (ordinal 102 of dwmapi.dll when null).
extern HRESULT(WINAPI* g_pfnEnableComposition)(UINT);
extern HRESULT(WINAPI* g_pfnIsCompositionEnabled)(BOOL*);
// Makes the shell's "Progman" window rebuild the worker window behind the icons (0x52C, 13, 1).
void NotifyProgman();
