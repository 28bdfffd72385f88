// The renderer's single-instance contract between real processes: a new instance of a mode asks
// the running one to close, waits for it, terminates only a renderer of its own program file, and
// leaves the system's screensaver flag as it found it.
#include "RendererRun.h"

#include "Engine/D3DApplication.h"

namespace
{
using namespace RendererRun;

const DWORD c_dwStartTimeoutMs = 60000;
// A second instance waits 6 s for the first, then 5 s for the mutex after terminating it.
const DWORD c_dwSecondRunTimeoutMs = 90000;
// Testing runs whose first shot lies far ahead: they render until they are stopped and never
// look at the quit event.
const char* const c_szEndlessTestingRun = "/TESTINGMODE=1,100000,1";

// Wine keeps the system parameters that a process has read in that process: the flag that
// another program set is read by a fresh process, this program started again, which ends with the
// flag as its exit code before any test runs.
const char* const c_szFlagVariable = "MARIVELO_READ_SCREENSAVER_FLAG";
const bool g_bFlagReader = [] {
    if (!GetEnvironmentVariableA(c_szFlagVariable, nullptr, 0))
        return false;
    BOOL bRunning = FALSE;
    ExitProcess(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &bRunning, 0) ? (bRunning ? 1 : 0) : 2);
}();

bool IsScreensaverFlagOn()
{
    char szProgram[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szProgram, MAX_PATH);
    std::string strCommand = "\"" + std::string(szProgram) + "\"";
    std::vector<char> command(strCommand.begin(), strCommand.end());
    command.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    SetEnvironmentVariableA(c_szFlagVariable, "1");
    const BOOL bStarted =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableA(c_szFlagVariable, nullptr);
    EXPECT_TRUE(bStarted);
    DWORD dwCode = 2;
    if (bStarted)
    {
        WaitForSingleObject(process.hProcess, 30000);
        GetExitCodeProcess(process.hProcess, &dwCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    EXPECT_NE(dwCode, 2u) << "the flag could not be read";
    return dwCode == 1;
}

struct TWindowQuery
{
    DWORD dwProcessId;
    const char* szClass;
    HWND hFound;
};

BOOL CALLBACK MatchWindow(HWND hWnd, LPARAM lParam)
{
    TWindowQuery& query = *reinterpret_cast<TWindowQuery*>(lParam);
    DWORD dwOwner = 0;
    GetWindowThreadProcessId(hWnd, &dwOwner);
    char szClass[64] = {};
    GetClassNameA(hWnd, szClass, sizeof(szClass));
    if (dwOwner == query.dwProcessId && IsWindowVisible(hWnd) && strcmp(szClass, query.szClass) == 0)
    {
        query.hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of the class that the process owns, waited for; null when none came
// or the process ended first.
HWND WaitForWindow(const PROCESS_INFORMATION& process, const char* szClass, DWORD dwTimeoutMs = c_dwStartTimeoutMs)
{
    for (DWORD dwWaited = 0; dwWaited < dwTimeoutMs; dwWaited += 100)
    {
        TWindowQuery query = {process.dwProcessId, szClass, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&query));
        if (query.hFound)
            return query.hFound;
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
            return nullptr;
    }
    return nullptr;
}

// A started renderer that is stopped when the test ends early.
class CRendererProcess
{
public:
    ~CRendererProcess()
    {
        if (m_process.hProcess)
            RendererPictureTest::WaitForRenderer(m_process, 0);
    }
    PROCESS_INFORMATION m_process = {};
};

class ScreensaverContractTest : public RendererPictureTest
{
protected:
    void SetUp() override { SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0); }
    void TearDown() override { SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0); }

    // Starts the renderer and waits for its window (and, for a screensaver, the flag).
    static HWND StartAndWait(const std::string& strFolder, const std::string& strSwitches, CRendererProcess& renderer,
                             const std::string& strProgram = WindowsPath(MARIVELO_RENDERER_PATH))
    {
        // The log is opened before the window is made.
        CLogsRootDir logs(strFolder);
        if (!StartRenderer(strFolder, strSwitches, renderer.m_process, strProgram))
            return nullptr;
        HWND hWnd = WaitForWindow(renderer.m_process, "Direct3D Window");
        for (DWORD dwWaited = 0; hWnd && !IsScreensaverFlagOn() && dwWaited < 20000; dwWaited += 500)
            Sleep(500);
        return hWnd;
    }
};

bool FileExists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST_F(ScreensaverContractTest, TestingRunClosesTheRunningScreensaverAndTakesItsPlace)
{
    const std::string strFirst = MakeRunFolder("ContractScreensaver");
    const std::string strSecond = MakeRunFolder("ContractTestingRun");
    CRendererProcess screensaver;
    // What the launcher starts for "/s": no switches.
    HWND hWnd = StartAndWait(strFirst, "", screensaver);
    ASSERT_TRUE(hWnd) << "the screensaver showed no window";
    EXPECT_TRUE(IsScreensaverFlagOn());
    RECT rcWindow = {};
    GetWindowRect(hWnd, &rcWindow);
    EXPECT_TRUE(rcWindow.left == 0 && rcWindow.top == 0 && rcWindow.right == GetSystemMetrics(SM_CXSCREEN) &&
                rcWindow.bottom == GetSystemMetrics(SM_CYSCREEN))
        << rcWindow.left << ", " << rcWindow.top << ", " << rcWindow.right << ", " << rcWindow.bottom;
    EXPECT_TRUE(GetWindowLongA(hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST) << "not a full-screen window";

    EXPECT_EQ(RunRenderer(strSecond, "/TESTINGMODE=1,1,1", c_dwSecondRunTimeoutMs), 0) << ReadFile(strSecond + "Marivelo.log");
    // 9 would mean it was terminated instead of closing by itself.
    EXPECT_EQ(WaitForRenderer(screensaver.m_process, 30000), 0);
    EXPECT_TRUE(FileExists(strSecond + "Marivelo01.jpg"));
    EXPECT_FALSE(IsScreensaverFlagOn());
    const std::string strLog = ReadFile(strFirst + "Marivelo.log");
    EXPECT_EQ(strLog.find("Switching to windowed mode"), std::string::npos) << strLog;
}

TEST_F(ScreensaverContractTest, InstanceThatIgnoresTheQuitEventIsTerminated)
{
    const std::string strFirst = MakeRunFolder("ContractEndless");
    const std::string strSecond = MakeRunFolder("ContractTerminating");
    CRendererProcess endless;
    ASSERT_TRUE(StartAndWait(strFirst, c_szEndlessTestingRun, endless)) << "the first run showed no window";

    EXPECT_EQ(RunRenderer(strSecond, "/TESTINGMODE=1,1,1", c_dwSecondRunTimeoutMs), 0) << ReadFile(strSecond + "Marivelo.log");
    EXPECT_EQ(WaitForRenderer(endless.m_process, 10000), 9);
    EXPECT_TRUE(FileExists(strSecond + "Marivelo01.jpg"));
    EXPECT_FALSE(IsScreensaverFlagOn());
}

TEST_F(ScreensaverContractTest, MutexOfAnotherProgramFileIsLeftAlone)
{
    // The same program under another folder: the same file name and window, another image path.
    const std::string strOther = MakeRunFolder("Contract Other Copy");
    const std::string strCopy = strOther + "Marivelo 3D Screensaver.exe";
    ASSERT_TRUE(CopyFileA(WindowsPath(MARIVELO_RENDERER_PATH).c_str(), strCopy.c_str(), FALSE));
    const std::string strSecond = MakeRunFolder("ContractRefused");
    CRendererProcess other;
    ASSERT_TRUE(StartAndWait(strOther, c_szEndlessTestingRun, other, strCopy))
        << "the copy showed no window: " << ReadFile(strOther + "Marivelo.log");

    EXPECT_EQ(RunRenderer(strSecond, "/TESTINGMODE=1,1,1", c_dwSecondRunTimeoutMs), long(APPEXIT_CREATE_FAILED));
    EXPECT_EQ(WaitForSingleObject(other.m_process.hProcess, 0), DWORD(WAIT_TIMEOUT)) << "the copy was terminated";
    EXPECT_FALSE(FileExists(strSecond + "Marivelo01.jpg"));
}

BOOL CALLBACK CollectText(HWND hWnd, LPARAM lParam)
{
    char szText[512] = {};
    GetWindowTextA(hWnd, szText, sizeof(szText));
    *reinterpret_cast<std::string*>(lParam) += std::string(szText) + "\n";
    return TRUE;
}

TEST_F(ScreensaverContractTest, MissingResourceSwitchShowsItsBoxAndEndsWithZero)
{
    const std::string strFolder = MakeRunFolder("ContractNoResources");
    CRendererProcess renderer;
    ASSERT_TRUE(StartRenderer(strFolder, "/SHOWNORES", renderer.m_process));
    HWND hBox = WaitForWindow(renderer.m_process, "#32770");
    ASSERT_TRUE(hBox) << "no message box";
    char szCaption[64] = {};
    GetWindowTextA(hBox, szCaption, sizeof(szCaption));
    EXPECT_STREQ(szCaption, "Error!");
    std::string strText;
    EnumChildWindows(hBox, CollectText, reinterpret_cast<LPARAM>(&strText));
    EXPECT_NE(strText.find("Can't find the resource file! Please reinstall screensaver."), std::string::npos)
        << strText;
    EXPECT_EQ(WaitForSingleObject(renderer.m_process.hProcess, 500), DWORD(WAIT_TIMEOUT))
        << "the box did not keep the program";
    PostMessageA(hBox, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForRenderer(renderer.m_process, 30000), 0);
}

} // namespace
