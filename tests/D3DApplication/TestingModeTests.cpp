// Testing mode on Wine's device and the fixed-step clock: frame and present counts, animation
// steps, the shots, and the non-zero results of a failed shot or frame.
#include "D3DApplication/LoopTestApp.h"
#include "Graphics/WineDevice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Fixture that gives each test a fresh application on its own device, working inside a temporary
// folder so that shots with relative names land there. SetUp hands the device over and turns
// testing mode on; a test then picks its shot numbers, calls Run and reads the counters the
// application kept. The counters are read in the test body, before TearDown calls Cleanup once
// more.
class TestingModeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetCurrentDirectoryA(MAX_PATH, m_szOldDirectory);
        SetCurrentDirectoryA(m_folder.GetPath().c_str());
        m_pApp.reset(new CLoopTestApp);
        ASSERT_NE(m_pApp->MakeWindow(), nullptr);
        ASSERT_TRUE(m_device.Create()) << "no Direct3D 9 device";
        m_pApp->TakeDevice(m_device.m_pD3D, m_device.m_pDevice, m_device.m_parameters);
        m_pApp->m_bTestingMode = true;
    }
    void TearDown() override
    {
        // SetUp can stop at a failed ASSERT and TearDown still runs, so the application may hold
        // no device here. It is cleaned up and dropped before the device it was given is
        // destroyed.
        if (m_pApp)
            m_pApp->Cleanup();
        m_pApp.reset();
        m_device.Destroy();
        // Deleting a shot that was not written just fails, which suits the tests that produce
        // none.
        for (const char* szShot : {"LoopTest01.jpg", "LoopTest02.jpg"})
            DeleteFileA(m_folder.PathOf(szShot).c_str());
        // Windows does not remove a folder that is a process's current directory, so this leaves
        // it before m_folder goes away.
        SetCurrentDirectoryA(m_szOldDirectory);
    }
    void SetNumbers(int nShots, int nFirstDelay, int nInterval)
    {
        m_pApp->m_nTestShots = nShots;
        m_pApp->m_nTestFirstDelay = nFirstDelay;
        m_pApp->m_nTestInterval = nInterval;
    }
    bool Exists(const char* szName) const
    {
        return GetFileAttributesA(m_folder.PathOf(szName).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    char m_szOldDirectory[MAX_PATH] = {};
    CTempFolder m_folder{"MariveloTestingModeTests"};
    CWineDevice m_device;
    std::unique_ptr<CLoopTestApp> m_pApp;
};
}

TEST_F(TestingModeTest, FixedStepsPresentsAndShots)
{
    SetNumbers(2, 4, 3);
    EXPECT_EQ(m_pApp->Run(), 0);
    // The delays count in seconds at 0.04 s a frame: 4 / 0.04 = 100 frames to the first shot, 3 /
    // 0.04 = 75 more to the second.
    ASSERT_EQ(m_pApp->m_nRenders, 100 + 75);
    for (size_t i = 1; i < m_pApp->m_renderTimes.size(); ++i)
        EXPECT_NEAR(m_pApp->m_renderTimes[i] - m_pApp->m_renderTimes[i - 1], 0.04, 1e-6) << "frame " << i;
    // Each frame is presented once; before each shot two more presents bring it to the screen.
    for (size_t i = 0; i < 175; ++i)
        EXPECT_EQ(m_pApp->m_presentsAtRender[i], i < 100 ? i : i + 2) << "frame " << i;
    // The second shot's two extra presents follow the last render, so they show up only in this
    // total.
    EXPECT_EQ(m_pApp->m_uPresentsAtRelease, 175u + 4u);
    EXPECT_TRUE(Exists("LoopTest01.jpg"));
    EXPECT_TRUE(Exists("LoopTest02.jpg"));
    EXPECT_EQ(m_pApp->m_nCleanups, 1);
}

TEST_F(TestingModeTest, FailedShotCleansUpAndEndsNonZero)
{
    // A folder that does not exist: the shot cannot be written.
    m_pApp->m_strAppName = "NoSuchFolder\\LoopTest";
    SetNumbers(2, 1, 1);
    CLogWatch log;
    EXPECT_EQ(m_pApp->Run(), APPEXIT_TESTING_SHOT_FAILED);
    // The first shot is due after 1 s, 25 frames; its failure ends the run, so the second shot's
    // 25 frames are not drawn.
    EXPECT_EQ(m_pApp->m_nRenders, 25);
    EXPECT_EQ(m_pApp->m_uPresentsAtRelease, 25u + 2u);
    EXPECT_EQ(m_pApp->m_nCleanups, 1);
    EXPECT_EQ(log.Count("Testing mode: screenshot NoSuchFolder\\LoopTest01.jpg failed"), 1);
}

TEST_F(TestingModeTest, FailedFrameCleansUpAndEndsNonZero)
{
    // Frame 10 comes long before the first shot at frame 100, hence no screenshot line in the log.
    m_pApp->m_render = [this]() { return m_pApp->m_nRenders == 10 ? E_FAIL : S_OK; };
    SetNumbers(1, 4, 1);
    CLogWatch log;
    EXPECT_EQ(m_pApp->Run(), APPEXIT_TESTING_FRAME_FAILED);
    EXPECT_EQ(m_pApp->m_nRenders, 10);
    EXPECT_EQ(m_pApp->m_nCleanups, 1);
    EXPECT_EQ(log.Count("Testing mode: frame 10 not rendered: E_FAIL"), 1);
    EXPECT_EQ(log.Count("screenshot"), 0);
}

TEST_F(TestingModeTest, QuitMessageEndsTheRunWithOne)
{
    SetNumbers(1, 4, 1);
    // Queued before Run starts, so the quit is found before a frame is drawn. Run returns 1, not
    // the 0 posted here.
    PostQuitMessage(0);
    EXPECT_EQ(m_pApp->Run(), 1);
    EXPECT_EQ(m_pApp->m_nRenders, 0);
    // A quit that did not come through the close path still cleans up, once.
    EXPECT_EQ(m_pApp->m_nCleanups, 1);
    EXPECT_EQ(m_pApp->GetDevice(), nullptr);
}

TEST_F(TestingModeTest, CloseDuringTheRunCleansUpOnceAndEndsWithOne)
{
    SetNumbers(1, 4, 1);
    // Posted, not sent, so the message waits in the queue until Run takes it.
    PostMessageA(m_pApp->m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(m_pApp->Run(), 1);
    EXPECT_EQ(m_pApp->m_nCleanups, 1);
    EXPECT_FALSE(IsWindow(m_pApp->m_hWnd));
}
