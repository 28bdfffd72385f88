// The screensaver layer with a product of the test's own, on Wine's real device handed to it as
// the framework would: the frame's clear and bracket, the reset path and the final teardown.
#include "Engine/ScreensaverApp.h"

#include "Graphics/WineDevice.h"

#include "Engine/BufferManager.h"
#include "Engine/DeviceManager.h"
#include "Engine/DeviceObject.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Started as the settings program, this test program writes the command line it was given into
// the file that the variable names, and ends before any test runs.
const char* const c_szRecordVariable = "MARIVELO_RECORD_COMMAND_LINE";
// A namespace-scope initialiser runs before main, so a process started with the variable set never
// reaches Google Test. In an ordinary run the variable is absent, the lambda returns false and the
// tests go on.
const bool g_bRecordedCommandLine = [] {
    char szFile[MAX_PATH] = {};
    if (!GetEnvironmentVariableA(c_szRecordVariable, szFile, MAX_PATH))
        return false;
    // Binary mode keeps the bytes as they were given, because the launch test compares the whole
    // line exactly.
    if (FILE* pFile = fopen(szFile, "wb"))
    {
        fputs(GetCommandLineA(), pFile);
        fclose(pFile);
    }
    // Outside the if on purpose: even when the file cannot be opened the process must end here, or
    // the child would run the whole test program again.
    ExitProcess(0);
}();

// A product whose hooks only count their calls and note the state they find, so a test can tell
// which hooks the base class ran and when. The using lines make base members public for the tests.
class CTestProduct : public CScreensaverApp
{
public:
    CTestProduct() : CScreensaverApp("\"C:\\Program Files\\Test Saver.exe\"") {}

    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override
    {
        ++m_nInitScene;
        return S_OK;
    }
    int DeleteSceneObjects() override
    {
        // The log is copied at the moment of deletion, so the test can prove what had been written
        // before the scene went.
        m_strLogAtDelete = g_log.GetText();
        ++m_nDeleteScene;
        return 0;
    }
    void RenderScene() override
    {
        ++m_nRenderScene;
        // Read during the scene because Render may change the state around it. The test expects 7:
        // red (1), green (2) and blue (4) without alpha (8).
        m_dwColourWritesInScene = m_pDeviceManager->GetRenderState(D3DRS_COLORWRITEENABLE);
    }
    void SetupTextureFiltering() override { ++m_nTextureFiltering; }

    using CScreensaverApp::m_BackgroundColor;
    using CScreensaverApp::m_EmulationViewport;
    using CScreensaverApp::m_FullViewport;
    using CScreensaverApp::m_bExtraWideScreen;
    using CScreensaverApp::m_bFrameRendered;
    using CScreensaverApp::m_strAppName;
    using CScreensaverApp::m_strScreensaverName;
    using CScreensaverApp::m_uFrameCount;
    using CScreensaverApp::OpenSettingsProgram;

    int m_nInitScene = 0;
    int m_nDeleteScene = 0;
    int m_nRenderScene = 0;
    int m_nTextureFiltering = 0;
    DWORD m_dwColourWritesInScene = 0;
    std::string m_strLogAtDelete;
};

// No test registers this object by hand, yet one loss is expected to be counted: constructing it
// is enough. The tests make it after Start, so the count covers only the call being tested.
class CCountingDeviceObject : public CDeviceObject
{
public:
    void OnLostDevice() override { ++m_nLost; }
    int m_nLost = 0;
};

class ScreensaverAppTest : public ::testing::Test
{
protected:
    // The product on a device of the given back-buffer size, its device objects started.
    void Start(UINT uWidth, UINT uHeight)
    {
        ASSERT_TRUE(m_device.Create(uWidth, uHeight)) << "no Direct3D 9 device";
        // The device, its parameters and the timer must be in place before InitDeviceObjects.
        // Settings that shape the start, such as the monitor's mode, have to be changed before
        // Start is called.
        m_app.m_pd3dDevice = m_device.m_pDevice;
        m_app.m_PresentParams = m_device.m_parameters;
        m_app.m_pGlobalTimer = GetGlobalTimer();
        ASSERT_EQ(m_app.InitDeviceObjects(), S_OK);
    }
    void TearDown() override
    {
        // The device manager is shared by all tests in the process: its objects are released while
        // the device still exists, then it is detached so that no later test finds this fixture's
        // device in it.
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        // The device belongs to the fixture, not to the framework's clean-up.
        m_app.m_pd3dDevice = nullptr;
    }
    // A colour as 0x00RRGGBB. A failed read gives 0xFFFFFFFF, which no expected colour can equal,
    // since the mask clears the top byte of every real result.
    DWORD Pixel(UINT x, UINT y)
    {
        std::vector<DWORD> pixels;
        if (!m_device.ReadBackBuffer(pixels))
            return 0xFFFFFFFFu;
        // Rows lie one after another from the top: in a 64 x 64 buffer, pixel (63, 63) is entry 63
        // * 64 + 63 = 4095, the last one.
        return pixels[size_t(y) * m_device.m_parameters.BackBufferWidth + x] & 0x00FFFFFFu;
    }

    // Members are destroyed in reverse order, so m_device goes before m_app; that is why TearDown
    // must already have cleared the product's device pointer.
    CTestProduct m_app;
    CWineDevice m_device;
};

TEST_F(ScreensaverAppTest, StartsWithTheDefaultNamesAndNoBuildHash)
{
    EXPECT_EQ(m_app.GetAppName(), "Simple");
    EXPECT_EQ(m_app.m_strScreensaverName, "Simple 3D Screensaver");
    EXPECT_EQ(m_app.GetAppNameLowercase(), "simple");
    EXPECT_EQ(m_app.GetDisplayName(), "Simple 3D Screensaver");
    // This test program carries no "BUILDHASH" resource.
    EXPECT_EQ(m_app.GetBuildHash(), "");
    EXPECT_EQ(m_app.m_nCreationWidth, GetSystemMetrics(SM_CXSCREEN));
}

TEST_F(ScreensaverAppTest, FrameClearsToTheBackgroundAndTheSceneWritesColourOnly)
{
    Start(64, 64);
    EXPECT_EQ(m_app.m_nInitScene, 1);
    EXPECT_EQ(m_app.m_nTextureFiltering, 1);
    EXPECT_FALSE(m_app.m_bExtraWideScreen);
    m_app.m_BackgroundColor = D3DCOLOR_XRGB(10, 200, 90);

    EXPECT_EQ(m_app.Render(), S_OK);
    EXPECT_EQ(m_app.m_nRenderScene, 1);
    EXPECT_TRUE(m_app.m_bFrameRendered);
    EXPECT_EQ(m_app.m_uFrameCount, 1u);
    // The scene writes colour only: alpha keeps the cleared value.
    EXPECT_EQ(m_app.m_dwColourWritesInScene, 7u);
    // RenderScene draws nothing, so the clear alone decides the picture: 10, 200, 90 is 0A, C8,
    // 5A. Two opposite corners show that it covers the whole buffer.
    EXPECT_EQ(Pixel(0, 0), 0x0AC85Au);
    EXPECT_EQ(Pixel(63, 63), 0x0AC85Au);
}

TEST_F(ScreensaverAppTest, ExtraWideBackBufferIsPillarboxedToThirtyTwoByNine)
{
    // The monitor's own mode is the back buffer's: square pixels.
    m_app.m_Settings.Get("MonitorAspectRatio") = NodeValue(4);
    m_app.m_Adapters[0].DesktopDisplayMode.Width = 256;
    m_app.m_Adapters[0].DesktopDisplayMode.Height = 64;
    Start(256, 64);
    // 256 x 64 is 4:1, wider than 32:9 (about 3.56:1), so the bars are needed.
    ASSERT_TRUE(m_app.m_bExtraWideScreen);
    // 64 x 32/9 = 227.6 columns, centred.
    EXPECT_EQ(m_app.m_EmulationViewport.Width, 227u);
    // The 256 - 227 = 29 spare columns halve to 14 on the left, which leaves 15 on the right.
    EXPECT_EQ(m_app.m_EmulationViewport.X, 14u);
    EXPECT_EQ(m_app.m_EmulationViewport.Height, 64u);
    m_app.m_BackgroundColor = D3DCOLOR_XRGB(0, 0, 255);

    m_app.Render();
    // The picture covers columns 14 to 240, so 5 and 250 fall in the bars while 20 and 235 lie
    // inside.
    EXPECT_EQ(Pixel(5, 30), 0u) << "the bars are black";
    EXPECT_EQ(Pixel(250, 30), 0u);
    EXPECT_EQ(Pixel(20, 30), 0x0000FFu);
    EXPECT_EQ(Pixel(235, 30), 0x0000FFu);
}

TEST_F(ScreensaverAppTest, RestoreResetsThroughTheDeviceWrapperAndReleasesDeviceObjectsFirst)
{
    Start(64, 64);
    CCountingDeviceObject object;
    // Direct3D 9 refuses a reset while default-pool resources are still held, so device objects
    // must hear of the loss first.
    EXPECT_EQ(m_app.RestoreDeviceObjects(), S_OK);
    EXPECT_EQ(object.m_nLost, 1);
    // Once from Start and once more here: a reset puts the sampler states back to their defaults,
    // so the filtering has to be set again.
    EXPECT_EQ(m_app.m_nTextureFiltering, 2);
    EXPECT_EQ(m_device.m_pDevice->TestCooperativeLevel(), D3D_OK);
    m_app.Render();
    EXPECT_EQ(m_app.m_nRenderScene, 1);
}

TEST_F(ScreensaverAppTest, DeleteResourcesDeletesTheSceneThenTheManagers)
{
    Start(64, 64);
    // The managers are created first so that there is something to delete; the PeekInstance calls
    // below then look without creating them anew.
    CVertexBufferManager::GetInstance();
    CIndexBufferManager::GetInstance();
    EffectManager::GetInstance(Storage::CMainStorage::GetInstance());
    CCountingDeviceObject object;
    // The log is shared by the whole process, so the searches start here and cannot match lines
    // left by earlier tests.
    const size_t nLogBefore = g_log.GetText().size();

    EXPECT_EQ(m_app.DeleteResources(), S_OK);
    EXPECT_EQ(m_app.m_nDeleteScene, 1);
    EXPECT_NE(m_app.m_strLogAtDelete.find("Deleting resources...\n", nLogBefore), std::string::npos);
    EXPECT_EQ(CVertexBufferManager::PeekInstance(), nullptr);
    EXPECT_EQ(CIndexBufferManager::PeekInstance(), nullptr);
    EXPECT_EQ(EffectManager::PeekInstance(), nullptr);
    EXPECT_EQ(object.m_nLost, 1);
    const std::string strLog = g_log.GetText().substr(nLogBefore);
    const size_t nManagers = strLog.find("Releasing managers\n");
    ASSERT_NE(nManagers, std::string::npos);
    // Searching on from nManagers proves the order of the two lines, not just their presence.
    EXPECT_NE(strLog.find("Deleting resources completed\n", nManagers), std::string::npos);
}

// The stand-in for another renderer: this program started again with only this test, which holds
// a hidden window of the renderer's class, titled from the environment, until it is ended.
const char* const c_szStandInTitleVariable = "MARIVELO_STANDIN_TITLE";

// Google Test skips names starting with DISABLED_ unless told otherwise, so only the command line
// built in StartStandIn runs this one.
TEST(InstanceStandIn, DISABLED_HoldsARendererWindow)
{
    char szTitle[256] = {};
    if (!GetEnvironmentVariableA(c_szStandInTitleVariable, szTitle, sizeof(szTitle)))
        GTEST_SKIP() << "only started by the instance tests";
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "Direct3D Window";
    RegisterClassA(&windowClass);
    ASSERT_TRUE(CreateWindowExA(0, "Direct3D Window", szTitle, WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                                windowClass.hInstance, nullptr));
    for (int i = 0; i < 1200; ++i)
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(50);
    }
}

std::string OwnProgramPath()
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    return szPath;
}

// lParam points to the process ID looked for. On a match the callback overwrites it with 0 and
// returns FALSE to stop the enumeration, so the caller reads 0 as "found".
BOOL CALLBACK FindProcessWindow(HWND hWnd, LPARAM lParam)
{
    DWORD dwOwner = 0;
    GetWindowThreadProcessId(hWnd, &dwOwner);
    return dwOwner == *reinterpret_cast<DWORD*>(lParam) ? (*reinterpret_cast<DWORD*>(lParam) = 0, FALSE) : TRUE;
}

// Starts the stand-in from strProgram with its window title; its window is waited for.
bool StartStandIn(const std::string& strProgram, const std::string& strTitle, PROCESS_INFORMATION& process)
{
    // The child inherits this environment, so the title is set before the start and removed
    // straight after it, keeping it from later children.
    SetEnvironmentVariableA(c_szStandInTitleVariable, strTitle.c_str());
    std::string strCommand = "\"" + strProgram +
                             "\" --gtest_also_run_disabled_tests --gtest_filter=InstanceStandIn.DISABLED_HoldsARendererWindow";
    std::vector<char> command(strCommand.begin(), strCommand.end());
    command.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    const bool bStarted = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                                         nullptr, &startup, &process) != FALSE;
    SetEnvironmentVariableA(c_szStandInTitleVariable, nullptr);
    for (int i = 0; bStarted && i < 300; ++i)
    {
        // A fresh copy each round, because the callback zeroes it on success.
        DWORD dwProcessId = process.dwProcessId;
        EnumWindows(FindProcessWindow, reinterpret_cast<LPARAM>(&dwProcessId));
        if (dwProcessId == 0)
            return true;
        // The wait is also the pause between looks, up to 300 times 100 ms or 30 s, and it gives
        // up early if the child has ended.
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            break;
    }
    return false;
}

TEST(ShellInstanceTest, OnlyRenderersOfTheSameFileAndModeAreTerminated)
{
    // The same program under another folder, with a name that looks like a screensaver's.
    char szCurrent[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, szCurrent);
    const std::string strFolder = std::string(szCurrent) + "\\Instance Stand-in";
    CreateDirectoryA(strFolder.c_str(), nullptr);
    const std::string strCopy = strFolder + "\\Simple 3D Screensaver.exe";
    ASSERT_TRUE(CopyFileA(OwnProgramPath().c_str(), strCopy.c_str(), FALSE));

    const std::string strTitle = "Simple 3D Screensaver - Copyright (c) 2026 Quorvantis";
    const struct
    {
        std::string strProgram, strTitle;
        bool bTerminated;
        const char* szWhat;
    } cases[] = {
        {OwnProgramPath(), strTitle, true, "this program with this mode's window"},
        {OwnProgramPath(), "Simple 3D Screensavers", false, "this program with another window"},
        {strCopy, strTitle, false, "a copy under another path"},
    };
    std::vector<PROCESS_INFORMATION> processes;
    for (const auto& instance : cases)
    {
        // Zeroed so that a failed start leaves a null handle, which the clean-up loop skips. It is
        // stored even then, to keep processes[i] in step with cases[i].
        PROCESS_INFORMATION process = {};
        EXPECT_TRUE(StartStandIn(instance.strProgram, instance.strTitle, process)) << instance.szWhat;
        processes.push_back(process);
    }
    // Sets the system-wide flag as a running screensaver would; a killed process cannot clear it
    // itself.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);

    CTestProduct app;
    app.TerminateOtherInstances();

    // Starts as TRUE, so a query that fails cannot pass for a cleared flag.
    BOOL bRunning = TRUE;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &bRunning, 0));
    EXPECT_FALSE(bRunning) << "the killed screensaver's flag was left on";
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    for (size_t i = 0; i < processes.size(); ++i)
    {
        if (!processes[i].hProcess)
            continue;
        DWORD dwCode = 0;
        // Termination is asynchronous, so the victim gets up to 5 s; for the others a wait of 0
        // only asks whether they are still running.
        const bool bEnded = WaitForSingleObject(processes[i].hProcess, cases[i].bTerminated ? 5000 : 0) == WAIT_OBJECT_0;
        GetExitCodeProcess(processes[i].hProcess, &dwCode);
        EXPECT_EQ(bEnded, cases[i].bTerminated) << cases[i].szWhat;
        if (bEnded)
            EXPECT_EQ(dwCode, 9u) << cases[i].szWhat;
        else
            TerminateProcess(processes[i].hProcess, 0);
        // The process must be gone before its program file can be deleted below.
        WaitForSingleObject(processes[i].hProcess, 5000);
        CloseHandle(processes[i].hThread);
        CloseHandle(processes[i].hProcess);
    }
    DeleteFileA(strCopy.c_str());
}

TEST(ShellLaunchTest, SettingsProgramWithBlanksInItsPathGetsItsQuotedPath)
{
    char szSystem[MAX_PATH] = {};
    ASSERT_TRUE(GetSystemDirectoryA(szSystem, MAX_PATH));
    const std::string strProgram = std::string(szSystem) + "\\Simple 3D Screensaver.scr";
    ASSERT_TRUE(CopyFileA(OwnProgramPath().c_str(), strProgram.c_str(), FALSE));
    // What an unquoted line would start instead: its first word with ".exe".
    const std::string strDecoy = std::string(szSystem) + "\\Simple.exe";
    ASSERT_TRUE(CopyFileA(OwnProgramPath().c_str(), strDecoy.c_str(), FALSE));
    char szCurrent[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, szCurrent);
    const std::string strRecord = std::string(szCurrent) + "\\SettingsCommandLine.txt";
    // A record left by an earlier run must not pass for this one's.
    DeleteFileA(strRecord.c_str());

    SetEnvironmentVariableA(c_szRecordVariable, strRecord.c_str());
    {
        CTestProduct app;
        app.OpenSettingsProgram();
    }
    // Cleared at once, since any later child of this program would otherwise record its command
    // line and quit.
    SetEnvironmentVariableA(c_szRecordVariable, nullptr);
    DeleteFileA(strProgram.c_str());
    DeleteFileA(strDecoy.c_str());

    // Stays empty when no program wrote the record, which fails the comparison. The decoy fails it
    // too, because it would record a line without the quotes.
    std::string strLine;
    if (FILE* pFile = fopen(strRecord.c_str(), "rb"))
    {
        char szLine[1024] = {};
        strLine.assign(szLine, fread(szLine, 1, sizeof(szLine) - 1, pFile));
        fclose(pFile);
    }
    EXPECT_EQ(strLine, "\"" + strProgram + "\"");
}

} // namespace
