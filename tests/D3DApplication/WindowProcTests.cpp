// The framework's window procedure, driven by messages sent to a real window of its class.
#include "D3DApplication/LoopTestApp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
// The default id in SendMonitorPower. The window procedure has to react to this setting and ignore
// a notification that carries another id.
const GUID MonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

// Each test gets a fresh application with a real window. Messages are sent, not posted, so the
// handler has finished when Send returns and its effects on the application's fields and the
// manager's events can be checked on the next line.
class WindowProcTest : public ::testing::Test
{
protected:
    // Puts the application into a running full-screen state. The countdowns start at 5, well away
    // from their timeouts of 60 and 120, so a reload cannot be confused with the starting values.
    void SetUp() override
    {
        m_pApp.reset(new CLoopTestApp);
        ASSERT_NE(m_pApp->MakeWindow(), nullptr);
        ASSERT_NE(m_pApp->m_hMonitorPowerTimerStartEvent, nullptr) << "the manager's events were not opened";
        m_pApp->m_bWindowedDevice = 0;
        m_pApp->m_bInitialized = 1;
        m_pApp->m_bRenderActive = 1;
        m_pApp->m_nMonitorOffTimeout = 60;
        m_pApp->m_nSuspendTimeout = 120;
        m_pApp->m_fMonitorOffCountdown = 5.0f;
        m_pApp->m_fSuspendCountdown = 5.0f;
    }
    // Destroys the application, and with it the window, while the events in m_events still exist.
    void TearDown() override { m_pApp.reset(); }

    // For a window of the same thread SendMessage calls the window procedure directly, and the
    // return value is the handler's own.
    LRESULT Send(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return SendMessageA(m_pApp->m_hWnd, uMsg, wParam, lParam);
    }
    // Builds the notification Windows sends on a power setting change. The structure lives on the
    // stack, which is enough because Send does not return before the message is handled.
    LRESULT SendMonitorPower(DWORD dwState, const GUID& guid = MonitorPowerOn)
    {
        struct
        {
            // Data is declared as an array of one byte, but a DWORD is copied to it; the member
            // after it guarantees storage behind the declared end.
            POWERBROADCAST_SETTING setting;
            DWORD dwPadding;
        } data = {};
        data.setting.PowerSetting = guid;
        data.setting.DataLength = sizeof(DWORD);
        std::memcpy(data.setting.Data, &dwState, sizeof(dwState));
        return Send(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, LPARAM(&data.setting));
    }
    bool CountdownsReloaded() const
    {
        // Exact float comparison works here: 60 and 120 have exact float values and a reload
        // copies them without arithmetic.
        return m_pApp->m_fMonitorOffCountdown == 60.0f && m_pApp->m_fSuspendCountdown == 120.0f;
    }

    // Must stay above m_pApp: members are destroyed in reverse order, so the events outlive the
    // application that opened them.
    CManagerEvents m_events;
    std::unique_ptr<CLoopTestApp> m_pApp;
};

struct TInputCase
{
    const char* szName;
    UINT uMsg;
};

// The inputs that count as activity by themselves. Mouse moves are left out because they count
// only when the position changes, which has its own test.
const TInputCase InputCases[] = {
    {"key", WM_KEYDOWN}, {"left", WM_LBUTTONDOWN}, {"right", WM_RBUTTONDOWN}, {"middle", WM_MBUTTONDOWN}};
}

TEST_F(WindowProcTest, InputWhileMonitorsOnReloadsCountdownsAndSignalsRestart)
{
    for (const TInputCase& input : InputCases)
    {
        SCOPED_TRACE(input.szName);
        // Countdowns and event are put back every round; otherwise the result of the first input
        // would satisfy the checks for the others.
        m_pApp->m_fMonitorOffCountdown = m_pApp->m_fSuspendCountdown = 5.0f;
        ResetEvent(m_events.m_hRestart);
        Send(input.uMsg);
        EXPECT_TRUE(CountdownsReloaded());
        EXPECT_TRUE(CManagerEvents::IsSet(m_events.m_hRestart));
        EXPECT_FALSE(CManagerEvents::IsSet(m_events.m_hStart));
        EXPECT_TRUE(m_pApp->m_userMessages.empty());
    }
}

TEST_F(WindowProcTest, InputWhileLoopTurnedMonitorsOffBringsThemBack)
{
    for (const TInputCase& input : InputCases)
    {
        SCOPED_TRACE(input.szName);
        // The state after the loop has switched the monitors off: flag set and rendering stopped.
        // Input must undo both, and it signals the start event here where the previous test
        // expects the restart event.
        m_pApp->m_bMonitorOffByApp = 1;
        m_pApp->m_bRenderActive = 0;
        m_pApp->m_userMessages.clear();
        ResetEvent(m_events.m_hStart);
        ResetEvent(m_events.m_hRestart);
        Send(input.uMsg);
        EXPECT_TRUE(CountdownsReloaded());
        EXPECT_EQ(m_pApp->m_bMonitorOffByApp, 0);
        EXPECT_EQ(m_pApp->m_bRenderActive, 1);
        // An assertion, not an expectation, since the next line reads element 0.
        ASSERT_EQ(m_pApp->m_userMessages.size(), 1u);
        EXPECT_EQ(m_pApp->m_userMessages[0], std::make_pair(WPARAM(0), LPARAM(0)));
        EXPECT_TRUE(CManagerEvents::IsSet(m_events.m_hStart));
        EXPECT_FALSE(CManagerEvents::IsSet(m_events.m_hRestart));
    }
}

TEST_F(WindowProcTest, OnlyRealMouseMovesAreActivity)
{
    // With the flag set, a move taken for activity would show twice: in the countdowns and in this
    // flag going back to 0.
    m_pApp->m_bMonitorOffByApp = 1;
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    EXPECT_FALSE(CountdownsReloaded()) << "the first move only records its position";
    EXPECT_TRUE(m_pApp->m_bMousePositionKnown);
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    EXPECT_FALSE(CountdownsReloaded()) << "a repeated position is no move";
    EXPECT_EQ(m_pApp->m_bMonitorOffByApp, 1);
    // Signed coordinates: a monitor left of the primary one gives negative x.
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(-3, 20));
    // -3 travels as the 16-bit word 0xFFFD. Read without a sign it would come out as 65533, which
    // the check on m_nLastMouseX rules out.
    EXPECT_TRUE(CountdownsReloaded());
    EXPECT_EQ(m_pApp->m_bMonitorOffByApp, 0);
    EXPECT_EQ(m_pApp->m_nLastMouseX, -3);
    EXPECT_EQ(m_pApp->m_nLastMouseY, 20);
}

TEST_F(WindowProcTest, MoveSizeAndMenuBlockedOnlyFullScreen)
{
    // Masked compare: a move started with the mouse arrives as SC_MOVE | 2.
    for (WPARAM command : {WPARAM(SC_SIZE), WPARAM(SC_MOVE), WPARAM(SC_MOVE | 2), WPARAM(SC_KEYMENU)})
    {
        SCOPED_TRACE(command);
        m_pApp->m_bWindowedDevice = 0;
        // 1 means the command was swallowed before the default procedure could start a move, a
        // resize or the menu.
        EXPECT_EQ(Send(WM_SYSCOMMAND, command), 1);
        m_pApp->m_bWindowedDevice = 1;
        EXPECT_EQ(Send(WM_SYSCOMMAND, command), 0) << "windowed: the system's own handling";
    }
}

TEST_F(WindowProcTest, MonitorPowerCommandCountsOnlyLowPowerAndOff)
{
    // In lParam 2 means off, 1 low power and -1 on. The last case sets low bits in the command,
    // which the system may use for itself, so the handler has to mask them away before comparing.
    struct
    {
        LPARAM lParam;
        WPARAM wParam;
        bool bCountdownForced;
    } cases[] = {{2, SC_MONITORPOWER, true},
                 {1, SC_MONITORPOWER, true},
                 {-1, SC_MONITORPOWER, false},
                 {2, SC_MONITORPOWER | 3, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lParam);
        m_pApp->m_fMonitorOffCountdown = 5.0f;
        Send(WM_SYSCOMMAND, c.wParam, c.lParam);
        // -1 is already past zero, so the countdown counts as run out; a command that is not
        // counted leaves the 5 alone.
        EXPECT_EQ(m_pApp->m_fMonitorOffCountdown, c.bCountdownForced ? -1.0f : 5.0f);
    }
}

// Each state is sent twice, and m_powerChanges must record just one entry a change: the first 0
// gives false, the first 1 gives true, the repeats nothing.
TEST_F(WindowProcTest, MonitorPowerNotificationsChangeStateOnce)
{
    SendMonitorPower(0);
    SendMonitorPower(0);
    EXPECT_FALSE(m_pApp->m_bMonitorOn);
    EXPECT_EQ(m_pApp->m_bRenderActive, 0);
    // Carries the state 1 under a foreign id; a handler that skipped the id check would turn the
    // monitor on here.
    SendMonitorPower(1, GUID_NULL);
    EXPECT_FALSE(m_pApp->m_bMonitorOn) << "another setting is not the monitor's";
    SendMonitorPower(1);
    SendMonitorPower(1);
    EXPECT_TRUE(m_pApp->m_bMonitorOn);
    EXPECT_EQ(m_pApp->m_bRenderActive, 1);
    EXPECT_EQ(m_pApp->m_powerChanges, (std::vector<bool>{false, true}));
}

TEST_F(WindowProcTest, SuspendAllowedAndResumeReported)
{
    // TRUE grants the request to suspend. It is not a resume, so the counter stays at 0 until the
    // second message.
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND), TRUE);
    EXPECT_EQ(m_pApp->m_nResumes, 0);
    EXPECT_EQ(Send(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND), TRUE);
    EXPECT_EQ(m_pApp->m_nResumes, 1);
}

TEST_F(WindowProcTest, CursorHiddenFullScreenUnlessAskedOrWallpaper)
{
    // Full screen answers 1, meaning handled, and removes the cursor unless it was asked for or
    // wallpaper mode is on. Windowed falls through with 0 and the cursor stays.
    struct
    {
        BOOL bWindowed, bShowCursor;
        bool bWallpaper;
        LRESULT expected;
        bool bHidden;
    } cases[] = {{0, 0, false, 1, true}, {0, 1, false, 1, false}, {0, 0, true, 1, false}, {1, 0, false, 0, false}};
    HCURSOR hArrow = LoadCursorA(nullptr, IDC_ARROW);
    for (const auto& c : cases)
    {
        // The arrow is set again every round, so a null cursor afterwards was caused by this
        // round's message.
        SetCursor(hArrow);
        m_pApp->m_bWindowedDevice = c.bWindowed;
        m_pApp->m_bShowCursorFullscreen = c.bShowCursor;
        m_pApp->m_bWallpaperMode = c.bWallpaper;
        // WM_SETCURSOR packs the hit-test code into the low word and the triggering mouse message
        // into the high word.
        EXPECT_EQ(Send(WM_SETCURSOR, WPARAM(m_pApp->m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), c.expected);
        EXPECT_EQ(GetCursor() == nullptr, c.bHidden);
    }
    m_pApp->m_bWindowedDevice = 0;
    // Full screen, even a point far from the window's corner counts as client area, so no border
    // or caption can be hit.
    EXPECT_EQ(Send(WM_NCHITTEST, 0, MAKELPARAM(5000, 5000)), HTCLIENT);
}

TEST_F(WindowProcTest, WallpaperChildStaysPassive)
{
    // The monitor-off flag set below serves as a probe: ordinary input would clear it, as the
    // earlier tests show, and here it has to survive.
    m_pApp->m_bWallpaperWindowMode = true;
    m_pApp->m_bMonitorOffByApp = 1;
    // Zeroed, so the flags found in it after the loop were added by the WM_WINDOWPOSCHANGING
    // handler.
    WINDOWPOS pos = {};
    struct
    {
        UINT uMsg;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT expected;
    } cases[] = {{WM_ACTIVATE, WA_ACTIVE, 0, 0},
                 {WM_SETFOCUS, 0, 0, 0},
                 {WM_NCACTIVATE, TRUE, 0, 0},
                 {WM_PAINT, 0, 0, 0},
                 {WM_ERASEBKGND, 0, 0, 1},
                 {WM_MOUSEACTIVATE, 0, 0, MA_NOACTIVATE},
                 {WM_NCHITTEST, 0, 0, HTTRANSPARENT},
                 {WM_WINDOWPOSCHANGING, 0, LPARAM(&pos), 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.uMsg);
        EXPECT_EQ(Send(c.uMsg, c.wParam, c.lParam), c.expected);
    }
    // The handler adds these two flags to the caller's structure, which keeps the child in its
    // place in the Z order and inactive. Other flags are not examined.
    EXPECT_EQ(pos.flags & (SWP_NOZORDER | SWP_NOACTIVATE), UINT(SWP_NOZORDER | SWP_NOACTIVATE));
    // Input, power commands and suspend queries get no framework handling.
    Send(WM_KEYDOWN, VK_SPACE);
    Send(WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    EXPECT_EQ(m_pApp->m_fMonitorOffCountdown, 5.0f);
    EXPECT_EQ(m_pApp->m_bMonitorOffByApp, 1);
    Send(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND);
    EXPECT_EQ(m_pApp->m_nResumes, 0);
}

TEST_F(WindowProcTest, CloseCleansUpDestroysTheWindowAndQuitsWithZero)
{
    // Runs once as a normal window and once as a wallpaper child, which ignores most messages but
    // must still close completely.
    for (bool bWallpaperChild : {false, true})
    {
        SCOPED_TRACE(bWallpaperChild);
        if (bWallpaperChild)
        {
            // The first round destroyed its window, so the second needs a new application and a
            // new window.
            m_pApp.reset(new CLoopTestApp);
            m_pApp->MakeWindow();
            m_pApp->m_bWallpaperWindowMode = true;
        }
        m_pApp->m_bInitialized = 1;
        // Switches the system-wide flag on so that the close has something to clear.
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
        EXPECT_EQ(Send(WM_CLOSE), 0);
        EXPECT_EQ(m_pApp->m_nCleanups, 1);
        EXPECT_EQ(m_pApp->m_bInitialized, 0);
        EXPECT_FALSE(IsWindow(m_pApp->m_hWnd));
        EXPECT_EQ(m_pApp->GetMainWindow(), nullptr) << "the dead window stays the main one";
        // Starts as TRUE, so a query that fails also fails the test.
        BOOL bRunning = TRUE;
        SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &bRunning, 0);
        EXPECT_FALSE(bRunning);
        MSG msg = {};
        bool bQuit = false;
        // Empties the thread's queue down to the quit message. Left there, a WM_QUIT would satisfy
        // the next round's check or end a later message loop.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == WM_QUIT)
            {
                bQuit = true;
                EXPECT_EQ(msg.wParam, 0u);
            }
        EXPECT_TRUE(bQuit);
    }
}
