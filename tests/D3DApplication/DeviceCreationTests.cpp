// Device creation on Wine's Direct3D 9 through a forwarding object that fails chosen attempts:
// the fallback chain, multisampling, what a new device gets, and Create and Cleanup whole.
#include "D3DApplication/ApplicationTestHelpers.h"
#include "D3DApplication/ForwardingD3D.h"
#include "Engine/DeviceManager.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include "Engine/VideoMemory.h"
#include "Engine/VideoMemoryQuery.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

namespace
{
// Holds an application and a forwarding Direct3D object that follows m_script. Tests with a table
// call TearDown and SetUp themselves between rows, so both must work any number of times within
// one test.
class DeviceCreationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pApp.reset(new CTestApplication());
        m_script = TCreateDeviceScript();
        m_bHandedOver = false;
        IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        // Leaves SetUp with m_pD3D still null, which TearDown copes with.
        ASSERT_NE(pD3D, nullptr) << "no Direct3D 9 (is the 32-bit GL stack installed?)";
        m_pApp->m_bBlankOtherMonitors = 0;
        m_pApp->m_bVSync = false;
        // Known already: the slow video-memory query is not asked again for every window.
        m_pApp->m_nVideoMemory = 1;
        m_pD3D = new CForwardingD3D(pD3D, &m_script);
    }
    void TearDown() override
    {
        // The application goes first, since it may hold the device and its windows. The forwarding
        // object is released here only while the fixture still owns it; after Prepare that would
        // be one release too many.
        m_pApp.reset();
        if (m_pD3D && !m_bHandedOver)
            m_pD3D->Release();
        m_pD3D = nullptr;
        // Creating a device leaves the global clock paused, and the whole process shares that
        // clock. Without this the tests that follow would find it standing still.
        GetGlobalTimer()->Resume();
    }
    void Prepare(bool bWindowed)
    {
        m_pApp->PrepareForDevice(m_pD3D, bWindowed);
        // Set before the assertion below, because the application already has the pointer by then
        // even if no window was made. An ASSERT_ leaves only Prepare, not the test that called it.
        m_bHandedOver = true;
        ASSERT_NE(m_pApp->m_hMainWnd, nullptr);
    }

    std::unique_ptr<CTestApplication> m_pApp;
    CForwardingD3D* m_pD3D = nullptr; // owned by the application once handed over
    bool m_bHandedOver = false;
    TCreateDeviceScript m_script;
};

// One run of CreateDevice. failures maps the index of an attempt, counted from 0, to the error it
// returns; attempts not listed go through to Wine. hrResult is the result of the last attempt
// made.
struct TChainCase
{
    const char* szName;
    bool bWindowed;
    std::map<size_t, HRESULT> failures;
    size_t nCalls;
    HRESULT hrResult;
    std::vector<std::string> logLines; // in this order
    std::vector<std::string> absentLines;
};

const char* const g_szWindowedLine = "       Trying to create device in windowed mode\n";
const char* const g_szSmallLine = "       Trying to create device in 640x480x16 mode\n";

// Starting full screen, the chain goes on to a window of the same size and then to a 640 x 480
// window in 16 bits; a windowed start skips the middle step. With attempts 0 and 1 failing, a
// full-screen start succeeds on its third call. A lost device ends the chain at once, whichever
// step reports it.
TEST_F(DeviceCreationTest, FallbackChainAsksForLessAtEachStep)
{
    const TChainCase cases[] = {
        {"windowed at once", true, {}, 1, S_OK, {"Using device: HAL (hw vp): "}, {"ERROR"}},
        {"full screen at once", false, {}, 1, S_OK, {"Using device: HAL (hw vp): "}, {"ERROR"}},
        {"full screen, then a window",
         false,
         {{0, D3DERR_NOTAVAILABLE}},
         2,
         S_OK,
         {"ERROR: Failed to create device D3DERR_NOTAVAILABLE\n", g_szWindowedLine, "Using device: "},
         {g_szSmallLine}},
        {"full screen, window, then 640 x 480",
         false,
         {{0, D3DERR_NOTAVAILABLE}, {1, D3DERR_INVALIDCALL}},
         3,
         S_OK,
         {"ERROR: Failed to create device D3DERR_NOTAVAILABLE\n", g_szWindowedLine,
          "ERROR: Failed to create device D3DERR_INVALIDCALL\n", g_szSmallLine, "Using device: "},
         {}},
        {"a window needs no windowed retry",
         true,
         {{0, D3DERR_NOTAVAILABLE}},
         2,
         S_OK,
         {"ERROR: Failed to create device D3DERR_NOTAVAILABLE\n", g_szSmallLine},
         {g_szWindowedLine}},
        {"lost at once", false, {{0, D3DERR_DEVICELOST}}, 1, D3DERR_DEVICELOST,
         {"Can't CreateDevice: D3DERR_DEVICELOST!\n"}, {g_szWindowedLine, "Using device: "}},
        {"lost on the windowed retry",
         false,
         {{0, D3DERR_NOTAVAILABLE}, {1, D3DERR_DEVICELOST}},
         2,
         D3DERR_DEVICELOST,
         {g_szWindowedLine, "Can't CreateDevice: D3DERR_DEVICELOST!\n"},
         {g_szSmallLine}},
        {"every step fails",
         false,
         {{0, D3DERR_NOTAVAILABLE}, {1, D3DERR_NOTAVAILABLE}, {2, D3DERR_OUTOFVIDEOMEMORY}},
         3,
         D3DERR_OUTOFVIDEOMEMORY,
         {g_szWindowedLine, g_szSmallLine, "Can't CreateDevice: D3DERR_OUTOFVIDEOMEMORY!\n"},
         {"Using device: "}},
    };
    for (const TChainCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Gives every row a new application and an empty script. The first pass undoes the SetUp
        // that the test framework ran, and the framework's own TearDown clears up after the last
        // row.
        TearDown();
        SetUp();
        // Has to follow SetUp, which empties the script, and come before CreateDevice, which uses
        // it up.
        m_script.failures = c.failures;
        Prepare(c.bWindowed);
        CLogWatch log;
        EXPECT_EQ(m_pApp->CreateDevice(), c.hrResult);
        // Stops the test if the count is off, since the checks below index into the recorded
        // calls.
        ASSERT_EQ(m_script.calls.size(), c.nCalls);
        const std::string strLog = log.GetNewText();
        // Each search starts where the previous line was found, which is what checks the order. It
        // does not move past that line, so a row must not list the same line twice. After a miss
        // nAt is npos, and the remaining lines are reported as missing too.
        size_t nAt = 0;
        for (const std::string& strLine : c.logLines)
        {
            nAt = strLog.find(strLine, nAt);
            EXPECT_NE(nAt, std::string::npos) << "missing or out of order: " << strLine << "\n" << strLog;
        }
        for (const std::string& strLine : c.absentLines)
            EXPECT_EQ(strLog.find(strLine), std::string::npos) << strLine << "\n" << strLog;

        const TCreateDeviceCall& first = m_script.calls[0];
        EXPECT_EQ(first.uAdapter, 0u);
        EXPECT_EQ(first.deviceType, D3DDEVTYPE_HAL);
        EXPECT_EQ(first.hFocusWindow, m_pApp->m_hMainWnd);
        // Without D3DCREATE_FPU_PRESERVE Direct3D 9 switches the calling thread's floating-point
        // unit to single precision, which would coarsen calculations in double such as the
        // clock's.
        EXPECT_EQ(first.dwBehavior, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE));
        EXPECT_EQ(first.params.Windowed, BOOL(c.bWindowed));
        EXPECT_EQ(first.params.SwapEffect, D3DSWAPEFFECT_DISCARD);
        EXPECT_EQ(first.params.BackBufferFormat, D3DFMT_X8R8G8B8);
        // A window gets a back buffer of its client size, 400 x 300, and full screen takes the
        // 1024 x 768 of the desktop.
        EXPECT_EQ(first.params.BackBufferWidth, c.bWindowed ? 400u : 1024u);
        EXPECT_EQ(first.params.BackBufferHeight, c.bWindowed ? 300u : 768u);
        EXPECT_TRUE(first.params.EnableAutoDepthStencil);
        EXPECT_EQ(first.params.AutoDepthStencilFormat, D3DFMT_D24X8);
        // Follows from SetUp, which turns m_bVSync off.
        EXPECT_EQ(first.params.PresentationInterval, UINT(D3DPRESENT_INTERVAL_IMMEDIATE));
        EXPECT_EQ(first.params.hDeviceWindow, m_pApp->m_hMainWnd);
        for (size_t i = 1; i < m_script.calls.size(); ++i)
        {
            const D3DPRESENT_PARAMETERS& params = m_script.calls[i].params;
            EXPECT_TRUE(params.Windowed) << "call " << i;
            // The small mode is the third attempt of a full-screen start but already the second of
            // a windowed one. The other retry changes only to a window and keeps the first
            // attempt's size, format and swap effect.
            const bool bSmall = (i == 2) || (c.bWindowed && i == 1);
            EXPECT_EQ(params.BackBufferWidth, bSmall ? 640u : first.params.BackBufferWidth) << "call " << i;
            EXPECT_EQ(params.BackBufferHeight, bSmall ? 480u : first.params.BackBufferHeight) << "call " << i;
            EXPECT_EQ(params.BackBufferFormat, bSmall ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8) << "call " << i;
            EXPECT_EQ(params.SwapEffect, bSmall ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD) << "call " << i;
        }
        if (SUCCEEDED(c.hrResult))
        {
            ASSERT_NE(m_pApp->m_pd3dDevice, nullptr);
            EXPECT_EQ(CDeviceManager::GetInstance()->GetDevice(), m_pApp->m_pd3dDevice);
            EXPECT_TRUE(m_pApp->m_bRenderActive);
            EXPECT_EQ(m_pApp->m_BackBufferDesc.Width, m_script.calls.back().params.BackBufferWidth);
            // The scale is relative to a width of 1024 and follows the attempt that succeeded: 400
            // gives 0.390625, 640 gives 0.625.
            EXPECT_FLOAT_EQ(m_pApp->m_fScaleX, float(m_script.calls.back().params.BackBufferWidth) / 1024.0f);
            // Each hook appears once, however many attempts were needed: the retries do not
            // prepare again, and the objects are made only on the device that came out.
            EXPECT_EQ(m_pApp->m_hooks, (std::vector<std::string>{"PrepareDeviceCreation", "InitDeviceObjects"}));
        }
        else
        {
            EXPECT_EQ(m_pApp->m_pd3dDevice, nullptr);
            EXPECT_FALSE(m_pApp->m_bRenderActive);
        }
    }
}

TEST_F(DeviceCreationTest, NewDeviceStartsWithThePausedClockAtZero)
{
    Prepare(true);
    CTimer* pTimer = GetGlobalTimer();
    // Brings the clock up to date first, so that the zero below comes from CreateDevice and not
    // from a clock that has yet to run.
    pTimer->Update();
    ASSERT_EQ(m_pApp->CreateDevice(), S_OK);
    EXPECT_EQ(pTimer->GetTime(), 0.0);
    // Lets real time pass, so that a clock left running would show more than zero after the
    // update.
    Sleep(20);
    pTimer->Update();
    EXPECT_EQ(pTimer->GetTime(), 0.0) << "paused until the first rendered frame";
    EXPECT_STREQ(m_pApp->m_szDeviceDescription,
                 (std::string("HAL (hw vp): ") + m_pApp->m_Adapters[0].AdapterIdentifier.Description).c_str());
}

TEST_F(DeviceCreationTest, FailedDeviceObjectsReleaseTheDevice)
{
    Prepare(true);
    m_pApp->m_hrInitDeviceObjects = E_FAIL;
    CLogWatch log;
    EXPECT_EQ(m_pApp->CreateDevice(), E_FAIL);
    EXPECT_EQ(m_pApp->m_pd3dDevice, nullptr);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetDevice(), nullptr);
    EXPECT_FALSE(m_pApp->m_bRenderActive);
    EXPECT_EQ(log.Count("Error: InitDeviceObjects FAILED!\n"), 1);
    // Both release hooks run although InitDeviceObjects failed, so an application's hooks must
    // cope with objects that were made only in part or not at all.
    EXPECT_EQ(m_pApp->m_hooks, (std::vector<std::string>{"PrepareDeviceCreation", "InitDeviceObjects",
                                                         "ReleaseDeviceObjects", "DeleteResources"}));
}

// The antialiasing settings and the sample type that the first creation attempt should ask for.
struct TSampleCase
{
    int iMode, iLevel;
    D3DMULTISAMPLE_TYPE expected;
};

// llvmpipe offers 4 samples only: 2 and 8 step down (2 to none), else every attempt would fail.
TEST_F(DeviceCreationTest, MultisamplingStepsDownToAnOfferedCount)
{
    // Mode 0 ignores the level. In mode 2 level 0 asks for no samples, level 1 for 2, which falls
    // to none, and level 2 for the 4 on offer; levels 3 and 7 both end at 4. Mode 1 asks for the
    // non-maskable type, with its level 0 arriving as quality 0.
    const TSampleCase cases[] = {
        {0, 3, D3DMULTISAMPLE_NONE},    {2, 0, D3DMULTISAMPLE_NONE},     {2, 1, D3DMULTISAMPLE_NONE},
        {2, 2, D3DMULTISAMPLE_4_SAMPLES}, {2, 3, D3DMULTISAMPLE_4_SAMPLES}, {2, 7, D3DMULTISAMPLE_4_SAMPLES},
        {1, 0, D3DMULTISAMPLE_NONMASKABLE},
    };
    for (const TSampleCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.iMode) + "/" + testing::PrintToString(c.iLevel));
        TearDown();
        SetUp();
        Prepare(true);
        m_pApp->m_nAntialiasingMode = c.iMode;
        m_pApp->m_nAntialiasingLevel = c.iLevel;
        CLogWatch log;
        ASSERT_EQ(m_pApp->CreateDevice(), S_OK) << log.GetNewText();
        ASSERT_EQ(m_script.calls.size(), 1u) << "the first attempt succeeds";
        EXPECT_EQ(m_script.calls[0].params.MultiSampleType, c.expected);
        if (c.iMode == 1)
        {
            EXPECT_EQ(m_script.calls[0].params.MultiSampleQuality, 0u);
        }
        // The log mentions antialiasing only when the request had to be lowered. Level 2 is met as
        // asked and level 0 asks for nothing, so both stay silent.
        const bool bStepped = c.iMode == 2 && (c.iLevel == 1 || c.iLevel >= 3);
        EXPECT_EQ(log.Count("Antialiasing: "), bStepped ? 1 : 0) << log.GetNewText();
    }
}

// ------------------------------------------------------------------------------------------------
// The main window

struct TWindowCase
{
    DWORD dwRefreshRate;
    BOOL bWindowed;
    float fMaxFps;
};

// Presents on every second retrace, or for multiples of 25 Hz at 25 per second.
TEST(MainWindowTests, RefreshRateSetsTheFrameLimitAndTheDeviceKindThePlacement)
{
    // Only two limits come out: 50, 75 and 100 are multiples of 25 and give 25, while 60, 72 and
    // 120 give 30. Zero also divides evenly by 25, so its row makes sure that an absent rate still
    // gets 30.
    const TWindowCase cases[] = {
        {60, TRUE, 30.0f}, {50, TRUE, 25.0f},  {75, FALSE, 25.0f}, {100, TRUE, 25.0f},
        {72, FALSE, 30.0f}, {120, TRUE, 30.0f}, {0, TRUE, 30.0f},
    };
    for (const TWindowCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.dwRefreshRate) + (c.bWindowed ? " Hz windowed" : " Hz full screen"));
        CTestApplication app;
        app.m_nVideoMemory = 1;
        app.m_bWindowedDevice = c.bWindowed;
        app.m_nWindowStyle = WS_POPUP | WS_VISIBLE;
        // The monitor table is empty at this point, so the call succeeds without making a window.
        ASSERT_EQ(app.CreateWindows(), S_OK);
        ASSERT_EQ(app.m_hMainWnd, nullptr) << "no monitor recorded yet";
        // The record is filled by hand so that refresh rates which Wine's monitor does not have
        // can be tried.
        D3DMonitorInfo& monitor = app.m_Monitors[0];
        monitor.hMonitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
        monitor.rcMonitor = RECT{0, 0, 1024, 768};
        monitor.RefreshRate = c.dwRefreshRate;
        // Applies to windowed placement only; a full-screen window covers the monitor's rectangle
        // instead.
        const SIZE frame = {400, 300};
        HWND hWnd = app.CreateMainWindow(monitor, frame);
        ASSERT_NE(hWnd, nullptr);
        EXPECT_EQ(app.m_hMainWnd, hWnd);
        EXPECT_EQ(monitor.hWnd, hWnd);
        EXPECT_FLOAT_EQ(app.m_fMaxFps, c.fMaxFps);
        EXPECT_FLOAT_EQ(app.m_fRefreshRate, float(c.dwRefreshRate));
        RECT rc = {};
        GetWindowRect(hWnd, &rc);
        EXPECT_EQ(rc.right - rc.left, c.bWindowed ? 400 : 1024);
        EXPECT_EQ(rc.bottom - rc.top, c.bWindowed ? 300 : 768);
        const LONG lExStyle = GetWindowLongA(hWnd, GWL_EXSTYLE);
        // Only a full-screen window stays above all others.
        EXPECT_EQ((lExStyle & WS_EX_TOPMOST) != 0, !c.bWindowed);
        char szClass[64] = {};
        GetClassNameA(hWnd, szClass, sizeof(szClass));
        EXPECT_STREQ(szClass, "Direct3D Window");
    }
}

// ------------------------------------------------------------------------------------------------
// Create and Cleanup whole

BOOL IsScreensaverRunning()
{
    // Starts as FALSE, so a failed query reads as "not running".
    BOOL bRunning = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &bRunning, 0);
    return bRunning;
}

TEST(ApplicationCreateTests, CreateBuildsAReadyDeviceAndCleanupLetsGoOfEverything)
{
    CTestApplication app;
    // Beyond the monitors: the main adapter becomes 0. Blanking needs a second monitor.
    app.m_nMainAdapter = 5;
    app.m_bDisableMonitorSleep = 1;
    CLogWatch log;
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK) << log.GetNewText();
    EXPECT_EQ(app.m_nMainAdapter, 0u);
    EXPECT_EQ(g_hInstance, GetModuleHandleA(nullptr));
    EXPECT_TRUE(app.m_bInitialized);
    EXPECT_TRUE(app.m_bRenderActive);
    ASSERT_NE(app.m_pd3dDevice, nullptr);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetDevice(), app.m_pd3dDevice);
    EXPECT_EQ(app.m_hFocusWnd, app.m_hMainWnd);
    EXPECT_EQ(app.m_Monitors[0].hWnd, app.m_hMainWnd);
    EXPECT_EQ(app.m_rcClient.right, 400);
    EXPECT_EQ(app.m_rcClient.bottom, 300);
    EXPECT_FLOAT_EQ(app.m_fRefreshRate, 60.0f);
    EXPECT_FLOAT_EQ(app.m_fMaxFps, 30.0f);
    // The survey's answer comes in where the size is first read. Under Wine WMI finds no
    // controller for the monitor (the member keeps its 0) and DirectDraw answers 4,291,821,567
    // bytes, read as unsigned.
    EXPECT_EQ(app.m_hVideoMemoryMonitor, app.m_Monitors[0].hMonitor);
    EXPECT_EQ(CD3DApplication::GetTotalVideoMemory(), GetMonitorVideoMemory(app.m_Monitors[0].hMonitor));
    // Asks WMI directly for a value to compare with the member. The member is signed because -1
    // marks it as unread, hence the cast.
    DWORD dwWmi = 0;
    GetVideoMemoryViaWMI(app.m_Monitors[0].hMonitor, &dwWmi);
    EXPECT_EQ(DWORD(app.m_nVideoMemory), dwWmi);
    EXPECT_GT(app.m_nTimerPeriod, 0u);
    EXPECT_EQ(app.m_nMonitorOffTimeout, 0);
    EXPECT_EQ(app.m_nSuspendTimeout, 0);
    EXPECT_TRUE(IsScreensaverRunning());
    const std::string strLog = log.GetNewText();
    // Only the presence of each line is checked here, not the order.
    for (const char* szLine :
         {"Multimedia timer resolution: ", "Monitor 0 found. l: 0 r: 1024 t: 0 b: 768 60 Hz\n",
          "Using device: HAL (hw vp): ", "Available texture memory: ", "PM: current idle timeout: ",
          "PM: MonitorPowerOffTimeOut: 0\n", "PM: GetCurrentPowerPolicies call failed! Error code: ",
          "PM: Disabling monitor sleep mode\n"})
        EXPECT_NE(strLog.find(szLine), std::string::npos) << szLine << "\n" << strLog;
    EXPECT_EQ(app.m_hooks,
              (std::vector<std::string>{"InitApplication", "PrepareDeviceCreation", "InitDeviceObjects"}));

    // Emptied so that the list checked below holds just the hooks that Cleanup calls.
    app.m_hooks.clear();
    // S_FALSE is a success code other than S_OK, so finding it again shows that Cleanup passes on
    // the result of FinalCleanup.
    app.m_hrFinalCleanup = S_FALSE;
    CLogWatch cleanupLog;
    EXPECT_EQ(app.Cleanup(), S_FALSE);
    EXPECT_FALSE(app.m_bInitialized);
    EXPECT_FALSE(app.m_bRenderActive);
    // Nulled, so that nobody releases them again.
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    EXPECT_EQ(app.m_pD3D, nullptr);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetDevice(), nullptr);
    EXPECT_FALSE(IsScreensaverRunning()) << "the flag outlives the process under Wine";
    EXPECT_FALSE(IsWindowVisible(app.m_hMainWnd));
    EXPECT_EQ(app.m_hooks, (std::vector<std::string>{"ReleaseDeviceObjects", "DeleteResources", "FinalCleanup"}));
    const std::string strCleanup = cleanupLog.GetNewText();
    // The device is made from the Direct3D object, so it is let go first; FinalCleanup comes after
    // both, when nothing of Direct3D is left.
    const size_t nDevice = strCleanup.find("Release m_pd3dDevice\n");
    const size_t nD3D = strCleanup.find("Release m_pD3D\n");
    const size_t nFinal = strCleanup.find("FinalCleanup\n");
    EXPECT_NE(nDevice, std::string::npos) << strCleanup;
    EXPECT_LT(nDevice, nD3D) << strCleanup;
    EXPECT_LT(nD3D, nFinal) << strCleanup;

    // A second Cleanup finds nothing to release.
    EXPECT_EQ(app.Cleanup(), S_FALSE);
    // Create left the process-wide clock paused, and this test has no fixture to resume it.
    GetGlobalTimer()->Resume();
}

// The video-memory survey runs on a worker of its own and is waited for where the size is first
// read: the adapter's lines before the capability dump, which log the survey's answer; later
// reads take the cached size.
TEST(ApplicationCreateTests, VideoMemorySurveyRunsBesideCreateAndTheCapabilityDumpLogsItsAnswer)
{
    // Filled in on the worker thread and read here once Create has returned. It is declared
    // outside the application's block because the query refers to it and must not outlive it.
    struct TGate
    {
        DWORD dwThread;
        bool bLetGo;
    } gate = {0, false};
    const HMONITOR hPrimary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    // Differs from what WMI and DirectDraw report under Wine, so 96MB in the log can only come
    // from the query below.
    const DWORD dwBytes = 96u * 1048576u;
    {
        CTestApplication app;
        app.m_bBlankOtherMonitors = 0;
        app.m_bDisableMonitorSleep = 1;
        app.m_pVideoMemoryQuery = new CVideoMemoryQuery(
            [&gate, hPrimary, dwBytes](const CVideoMemoryQuery::TGoAhead& goAhead) {
                gate.dwThread = GetCurrentThreadId();
                gate.bLetGo = goAhead();
                TVideoMemorySurvey survey;
                survey.monitors.push_back({hPrimary, dwBytes});
                return survey;
            },
            20000);
        CLogWatch log;
        ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK) << log.GetNewText();
        // A query that never ran would pass this check too, with the thread id still 0; bLetGo
        // below would then still be false and give it away.
        EXPECT_NE(gate.dwThread, GetCurrentThreadId());
        EXPECT_TRUE(gate.bLetGo);
        const std::string strText = log.GetNewText();
        // The first and the last position being equal means that the line does not appear twice.
        EXPECT_EQ(strText.find("Adapter description: "), strText.rfind("Adapter description: ")) << strText;
        EXPECT_EQ(log.Count("Free video memory: 96MB\n"), 1) << strText;
        // The search is case-sensitive, so "Free video memory: " does not count here.
        EXPECT_EQ(log.Count("Video memory: "), 0) << strText;
        EXPECT_EQ(DWORD(app.m_nVideoMemory), dwBytes);
        EXPECT_EQ(CD3DApplication::GetTotalVideoMemory(), dwBytes);
        app.Cleanup();
    }
    GetGlobalTimer()->Resume();
}

TEST(ApplicationCreateTests, FailedInitApplicationReleasesDirect3DAndReportsAnInternalError)
{
    CTestApplication app;
    app.m_bBlankOtherMonitors = 0;
    app.m_hrInitApplication = E_ABORT;
    // Static because a lambda converts to a plain function pointer only if it captures nothing.
    // The separate reset matters when the test is repeated in one process, where the
    // initialisation happens just once.
    static int s_iHookCalls;
    s_iHookCalls = 0;
    g_pfnErrorHook = [] { ++s_iHookCalls; };
    CLogWatch log;
    EXPECT_EQ(app.Create(GetModuleHandleA(nullptr)), E_ABORT);
    // Taken out again before the checks, so that an error in a later test does not reach this
    // hook.
    g_pfnErrorHook = nullptr;
    EXPECT_EQ(app.m_pD3D, nullptr);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    EXPECT_FALSE(app.m_bInitialized);
    EXPECT_EQ(s_iHookCalls, 1);
    EXPECT_EQ(log.Count("Error in "), 1) << log.GetNewText();
}

// ------------------------------------------------------------------------------------------------
// A device that cannot be made ends the program

// Swaps Wine's object for the forwarding one in the hook that runs just before device creation.
class CFailingDeviceApplication : public CTestApplication
{
public:
    // Fails attempts 0 to 3. The fallback chain makes at most three, so none of them gets through
    // to Wine.
    explicit CFailingDeviceApplication(HRESULT hrFailure) : CTestApplication("/TESTINGMODE=1,0,0")
    {
        m_bBlankOtherMonitors = 0;
        for (size_t i = 0; i < 4; ++i)
            m_script.failures[i] = hrFailure;
    }
    HRESULT InitApplication() override
    {
        // Starts full screen, so that the chain has all three steps to go through before it gives
        // up.
        m_bWindowedDevice = 0;
        m_pD3D = new CForwardingD3D(m_pD3D, &m_script);
        return S_OK;
    }

    TCreateDeviceScript m_script;
};

// One error given to every attempt, with the log lines it must and must not leave behind.
struct TDeviceFailureCase
{
    HRESULT hr;
    std::vector<std::string> lines;
    std::vector<std::string> absentLines;
};

TEST(ApplicationDeathTests, DeviceThatCannotBeMadeExitsNonZero)
{
    // Running out of video memory is also explained by a fatal-error message, while an unavailable
    // mode gets none. A lost device ends the chain at once, so the windowed retry must not appear
    // in its log.
    const TDeviceFailureCase cases[] = {
        {D3DERR_NOTAVAILABLE, {"Can't CreateDevice: D3DERR_NOTAVAILABLE!\n", "Error in "}, {"Fatal error"}},
        {D3DERR_OUTOFVIDEOMEMORY,
         {"Can't CreateDevice: D3DERR_OUTOFVIDEOMEMORY!\n",
          "Fatal error 0x8876017C: Not enough video memory for selected mode.\n", "This screensaver will now exit."},
         {}},
        {D3DERR_DEVICELOST, {"Can't CreateDevice: D3DERR_DEVICELOST!\n"}, {"Fatal error", g_szWindowedLine}},
    };
    CTempFolder folder("MariveloDeviceDeath");
    for (const TDeviceFailureCase& c : cases)
    {
        SCOPED_TRACE(GetDXErrorName(c.hr));
        const std::string strLog = folder.PathOf("device.log");
        EXPECT_EXIT(
            {
                g_log.Open(strLog);
                CFailingDeviceApplication app(c.hr);
                app.Create(GetModuleHandleA(nullptr));
            },
            ::testing::ExitedWithCode(APPEXIT_DEVICE_CREATION_FAILED), "");
        // ReadFile drops the "\r" of each line end, which lets the expected lines above match with
        // "\n" alone.
        const std::string strText = ReadFile(strLog);
        // Every row logs to the same path, so the file is removed before the next child process
        // starts and cannot pass on old lines.
        DeleteFileA(strLog.c_str());
        for (const std::string& strLine : c.lines)
            EXPECT_NE(strText.find(strLine), std::string::npos) << strLine << "\n" << strText;
        for (const std::string& strLine : c.absentLines)
            EXPECT_EQ(strText.find(strLine), std::string::npos) << strLine << "\n" << strText;
        EXPECT_NE(strText.find("Exiting with code 12"), std::string::npos) << strText;
    }
}
}
