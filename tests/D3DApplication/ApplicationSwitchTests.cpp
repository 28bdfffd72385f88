// The application object's construction and destruction: the testing switch, the manager's
// events and what the destructor leaves alone.
#include "Engine/D3DApplication.h"
#include "Engine/Log.h"
#include "TestHelpers.h"
#include "Utils/LiveAllocations.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace
{
// One command line and what the constructor makes of it. bLogsRefusal separates a switch that is
// there but malformed, which is logged, from a line without the switch, which passes in silence.
struct TTestingCase
{
    const char* szLine;
    bool bTesting;
    int iShots, iFirstDelay, iInterval;
    bool bLogsRefusal;
};

TEST(ApplicationSwitchTests, TestingSwitchNeedsExactlyThreeWholeNumbers)
{
    // Each number runs from 0 to 2147483647: one more is refused, leading zeros are fine ("007" is
    // 7) and signs are not. The switch is taken whole or not at all, so "3,10" leaves three zeros,
    // not 3 and 10.
    const TTestingCase cases[] = {
        {"/TESTINGMODE=3,1,2", true, 3, 1, 2, false},
        {"/s /TESTINGMODE=3,10,5", true, 3, 10, 5, false},
        {"/TESTINGMODE=0,0,0 /w", true, 0, 0, 0, false},
        {"/TESTINGMODE=2147483647,007,1", true, INT_MAX, 7, 1, false},
        {"/TESTINGMODE=3,10", false, 0, 0, 0, true},
        {"/TESTINGMODE=3,10,5,7", false, 0, 0, 0, true},
        {"/TESTINGMODE=2147483648,1,1", false, 0, 0, 0, true},
        {"/TESTINGMODE=1,99999999999999999999,1", false, 0, 0, 0, true},
        {"/TESTINGMODE=-1,2,3", false, 0, 0, 0, true},
        {"/TESTINGMODE=+1,2,3", false, 0, 0, 0, true},
        {"/TESTINGMODE=1,,3", false, 0, 0, 0, true},
        {"/TESTINGMODE=1,2,3x", false, 0, 0, 0, true},
        {"/TESTINGMODE=", false, 0, 0, 0, true},
        {"/testingmode=3,1,2", false, 0, 0, 0, false},
        {"x/TESTINGMODE=3,1,2", false, 0, 0, 0, false},
        {"", false, 0, 0, 0, false},
    };
    for (const TTestingCase& c : cases)
    {
        CLogWatch log;
        // Uses the framework's class directly, because CTestApplication sets m_bTestingMode itself
        // and would hide the result.
        CD3DApplication app(c.szLine);
        EXPECT_EQ(app.m_bTestingMode, c.bTesting) << c.szLine;
        EXPECT_EQ(app.m_nTestShots, c.iShots) << c.szLine;
        EXPECT_EQ(app.m_nTestFirstDelay, c.iFirstDelay) << c.szLine;
        EXPECT_EQ(app.m_nTestInterval, c.iInterval) << c.szLine;
        EXPECT_EQ(log.Count("Testing mode off: "), c.bLogsRefusal ? 1 : 0) << c.szLine << "\n" << log.GetNewText();
    }
}

// Fixed-step time is for good, so each case runs in a process of its own.
TEST(ApplicationSwitchTests, OnlyAMatchSwitchesTheProcessToFixedStepTime)
{
    // The child's objects cannot be read from here, so the verdict travels as the exit code.
    // std::exit does not destroy local objects, so the application's destructor does not run in
    // these cases.
    EXPECT_EXIT(
        {
            CD3DApplication app("/TESTINGMODE=3,1,2");
            const bool bFixed = IsFixedStepTimer() == 1 && app.m_pGlobalTimer == GetGlobalTimer() &&
                                dynamic_cast<CGlobalDebugTimer*>(app.m_pGlobalTimer) != nullptr;
            std::exit(bFixed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Real time can be expected here although other tests have switched this process to fixed
    // steps: on Windows a death test starts the program anew.
    EXPECT_EXIT(
        {
            CD3DApplication app("/TESTINGMODE=3,1");
            const bool bRealTime = IsFixedStepTimer() == 0 &&
                                   dynamic_cast<CGlobalDebugTimer*>(app.m_pGlobalTimer) == nullptr;
            std::exit(bRealTime ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ApplicationSwitchTests, ConstructionPublishesTheObjectWithItsDefaults)
{
    {
        CD3DApplication app("");
        EXPECT_EQ(g_pD3DApp, &app);
        EXPECT_EQ(app.m_pGlobalTimer, GetGlobalTimer());
        EXPECT_NE(app.m_pAppTimer, nullptr);
        EXPECT_EQ(app.m_nVideoMemory, -1);
        EXPECT_TRUE(app.m_bMonitorOn);
        EXPECT_EQ(app.m_hPowerNotify, nullptr);
        EXPECT_EQ(app.m_hMonitorDevice, nullptr);
        EXPECT_EQ(app.m_nAdapterCount, 0u);
        EXPECT_EQ(app.m_nMonitorCount, 0u);
        // Elements well inside the arrays are checked, so clearing only the first entry would not
        // pass.
        EXPECT_EQ(app.m_Monitors[8].hMonitor, nullptr);
        EXPECT_EQ(app.m_PresentParams.BackBufferWidth, 0u);
        EXPECT_EQ(app.m_pSwapChains[9], nullptr);
        EXPECT_STREQ(app.m_szDeviceDescription, "");
        EXPECT_FLOAT_EQ(app.m_fMaxFps, 100000.0f);
        // No manager runs in the test: its events are not there, and the framework never makes them.
        EXPECT_EQ(app.m_hMonitorPowerTimerStopEvent, nullptr);
        EXPECT_EQ(app.m_hMonitorPowerOffEvent, nullptr);
        // Opening never creates an event, so a null handle shows that the constructor did not make
        // one under this name either.
        EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Quorvantis screensaver manager event monitor power off"), nullptr);
    }
    // The destructor takes the published pointer back, so nobody can reach the dead object through
    // it.
    EXPECT_EQ(g_pD3DApp, nullptr);
}

TEST(ApplicationSwitchTests, OpensTheManagersEventsThatExistAndClosesThem)
{
    // The events must exist before the application is constructed, since its constructor opens
    // them. The start and restart events are left out on purpose, and their members must stay
    // null. Both events are manual-reset, so the wait further down does not clear the signal.
    HANDLE hStop = CreateEventA(nullptr, TRUE, FALSE, "Quorvantis screensaver manager event stop timer");
    HANDLE hOff = CreateEventA(nullptr, TRUE, FALSE, "Quorvantis screensaver manager event monitor power off");
    ASSERT_NE(hStop, nullptr);
    ASSERT_NE(hOff, nullptr);
    HANDLE hOpenedStop = nullptr;
    {
        CD3DApplication app("");
        // Copied out so that the handle can still be tried once the application is gone.
        hOpenedStop = app.m_hMonitorPowerTimerStopEvent;
        EXPECT_NE(hOpenedStop, nullptr);
        EXPECT_EQ(app.m_hMonitorPowerTimerStartEvent, nullptr);
        EXPECT_EQ(app.m_hMonitorPowerTimerRestartEvent, nullptr);
        ASSERT_NE(app.m_hMonitorPowerOffEvent, nullptr);
        // Modify access for the stop event: the loop signals it.
        EXPECT_TRUE(SetEvent(hOpenedStop));
        // hStop is a different handle to the same event, so a signal sent through the
        // application's handle shows here.
        EXPECT_EQ(WaitForSingleObject(hStop, 0), DWORD(WAIT_OBJECT_0));
        // Synchronize access for the power-off event: the loop waits on it.
        EXPECT_EQ(WaitForSingleObject(app.m_hMonitorPowerOffEvent, 0), DWORD(WAIT_TIMEOUT));
    }
    // Tried before anything else opens a handle, because the system may give the same value out
    // again.
    EXPECT_FALSE(SetEvent(hOpenedStop)) << "the destructor closes the handles it opened";
    CloseHandle(hStop);
    CloseHandle(hOff);
}

// The clock module keeps the global clock for the whole process; the application deletes only
// its own clocks.
TEST(ApplicationSwitchTests, DestructionLeavesTheGlobalClockAndFreesItsOwn)
{
    // Fetched before the allocations are counted, so anything this call may allocate stays out of
    // the comparison.
    CTimer* pGlobal = GetGlobalTimer();
    const double dBefore = pGlobal->GetTime();
    const std::ptrdiff_t nLive = GetLiveAllocations();
    {
        CD3DApplication app("");
    }
    EXPECT_EQ(GetLiveAllocations(), nLive);
    EXPECT_EQ(GetGlobalTimer(), pGlobal);
    // The clock is used again, not just compared by address. The time may be equal to the earlier
    // one, hence "at least".
    pGlobal->Update();
    EXPECT_GE(pGlobal->GetTime(), dBefore);
}
}
