// The main loop on Wine's device: render ahead, present once, close on failure, and the monitor
// countdown with and without the outside manager's event.
#include "D3DApplication/LoopTestApp.h"
#include "Graphics/WineDevice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Builds a window and a device for each test and hands both to the application under test. The
// manager's events are a member, so they exist before SetUp creates the application.
class RunLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pApp.reset(new CLoopTestApp);
        ASSERT_NE(m_pApp->MakeWindow(), nullptr);
        ASSERT_TRUE(m_device.Create()) << "no Direct3D 9 device";
        m_pApp->TakeDevice(m_device.m_pD3D, m_device.m_pDevice, m_device.m_parameters);
    }
    // The application cleans up while its device still exists, and the device goes last. The null
    // check covers a SetUp that did not get as far as an application.
    void TearDown() override
    {
        if (m_pApp)
            m_pApp->Cleanup();
        m_pApp.reset();
        m_device.Destroy();
    }

    CManagerEvents m_events;
    CWineDevice m_device;
    std::unique_ptr<CLoopTestApp> m_pApp;
};

// Rendering ends by WM_CLOSE from inside the frame after nFrames frames.
void CloseAfter(CLoopTestApp& app, int nFrames, HRESULT hrLast = S_OK)
{
    // The frame counter already includes the running frame, so the condition holds inside frame
    // nFrames itself. The application is captured by reference and must outlive the callback it
    // stores.
    app.m_render = [&app, nFrames, hrLast]() {
        HRESULT hr = app.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        if (app.m_nRenders == nFrames)
        {
            // Posted, not sent: the message waits in the queue until the current frame has
            // returned its result to the loop.
            PostMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
            hr = hrLast;
        }
        return hr;
    };
}
}

TEST_F(RunLoopTest, EveryRenderedFrameIsPresentedOnceBeforeTheNext)
{
    // At most 200 frames a second keeps twenty frames near a tenth of a second.
    m_pApp->m_fMaxFps = 200.0f;
    CloseAfter(*m_pApp, 20);
    EXPECT_EQ(m_pApp->Run(), 0);
    EXPECT_EQ(m_pApp->m_nRenders, 20);
    EXPECT_EQ(m_pApp->m_nCleanups, 1);
    // Just before frame i exactly i presents have happened: a skipped present would make the
    // number smaller, a doubled one larger.
    for (size_t i = 0; i < m_pApp->m_presentsAtRender.size(); ++i)
        EXPECT_EQ(m_pApp->m_presentsAtRender[i], i) << "frame " << i;
    EXPECT_EQ(m_pApp->m_nFrameCount, 20u);
}

TEST_F(RunLoopTest, FailedFrameClosesTheProgram)
{
    m_pApp->m_render = []() { return E_FAIL; };
    EXPECT_EQ(m_pApp->Run(), 0);
    EXPECT_EQ(m_pApp->m_nRenders, 1);
    EXPECT_EQ(m_pApp->m_nCleanups, 1);
    EXPECT_EQ(m_pApp->m_bRenderActive, 0);
}

TEST_F(RunLoopTest, MonitorCountdownTurnsMonitorsOffUnlessTheManagerDecidesOtherwise)
{
    struct
    {
        const char* szName;
        bool bManagerEvent, bEventSet, bTurnedOff;
    } cases[] = {{"own countdown", false, false, true},
                 {"manager's event unset", true, false, false},
                 {"manager's event set", true, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // The fixture is rebuilt by hand so that each case starts with a new application, free of
        // the last one's countdown and messages.
        TearDown();
        SetUp();
        CLoopTestApp& app = *m_pApp;
        if (!c.bManagerEvent)
        {
            // Without the event handle the application has to go by its own countdown.
            CloseHandle(app.m_hMonitorPowerOffEvent);
            app.m_hMonitorPowerOffEvent = nullptr;
        }
        if (c.bEventSet)
            SetEvent(m_events.m_hPowerOff);
        // Cleared beforehand, so finding it set after Run can only come from this case.
        ResetEvent(m_events.m_hStop);
        app.m_nMonitorOffTimeout = 60;
        // Already below zero, so the countdown has run out at the first frame and the test need
        // not wait the 60.
        app.m_fMonitorOffCountdown = -0.5f;
        // Ends the case in which the monitors stay on; where they are switched off, the power
        // callback asks for the close.
        CloseAfter(app, 5);
        app.m_onPowerChange = [&app](bool) { PostMessageA(app.m_hWnd, WM_CLOSE, 0, 0); };
        CLogWatch log;
        EXPECT_EQ(app.Run(), 0);
        EXPECT_EQ(app.m_bMonitorOffByApp, c.bTurnedOff ? 1 : 0);
        EXPECT_EQ(CManagerEvents::IsSet(m_events.m_hStop), c.bTurnedOff);
        EXPECT_EQ(app.m_powerChanges, c.bTurnedOff ? std::vector<bool>{false} : std::vector<bool>{});
        ASSERT_EQ(app.m_userMessages.size(), c.bTurnedOff ? 1u : 0u);
        if (c.bTurnedOff)
        {
            EXPECT_EQ(app.m_userMessages[0], std::make_pair(WPARAM(1), LPARAM(0)));
        }
        EXPECT_EQ(log.Count("PM: sending SC_MONITORPOWER\n"), c.bTurnedOff ? 1 : 0);
        EXPECT_EQ(log.Count("PM: m_hMonitorPowerOffEvent is signaling\n") > 0, c.bEventSet);
        ResetEvent(m_events.m_hPowerOff);
    }
}

// The source keeps its full extent on one axis and is cut equally on both sides of the other. For
// 1920x1080 to 1280x1024 the width is 1080 * 1280 / 1024 = 1350, leaving (1920 - 1350) / 2 = 285
// on the left. The second case cuts the height to 720 with 152 above; the third has equal shapes
// and is not cut.
TEST(CopySourceRect, LargestCentredPartOfTheTargetsShape)
{
    struct
    {
        UINT ws, hs, wt, ht;
        RECT expected;
    } cases[] = {{1920, 1080, 1280, 1024, {285, 0, 1635, 1080}},
                 {1280, 1024, 1920, 1080, {0, 152, 1280, 872}},
                 {1024, 768, 800, 600, {0, 0, 1024, 768}}};
    for (const auto& c : cases)
    {
        const RECT rc = CLoopTestApp::GetCopySourceRect(c.ws, c.hs, c.wt, c.ht);
        EXPECT_EQ(rc.left, c.expected.left);
        EXPECT_EQ(rc.top, c.expected.top);
        EXPECT_EQ(rc.right, c.expected.right);
        EXPECT_EQ(rc.bottom, c.expected.bottom);
    }
}
