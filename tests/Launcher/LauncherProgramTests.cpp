// The launcher program under Wine: its switches, the renderer start from a scratch folder (the
// renderer beside it, never the one in the folder it was started from), the error box when there
// is none, and the preview over a host window of this process.
#include "ScopedRegistryValue.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace
{
// Differs from the launcher's name only in its extension, so both can lie in one folder.
const char c_szRenderer[] = "Marivelo 3D Screensaver.exe";
const char c_szLauncher[] = "Marivelo 3D Screensaver.scr";

// Wine shows the Unix root as drive Z:, so an absolute path such as /tmp/a becomes Z:\tmp\a.
std::string WindowsPath(std::string strUnixPath)
{
    std::replace(strUnixPath.begin(), strUnixPath.end(), '/', '\\');
    return "Z:" + strUnixPath;
}

// A file that cannot be opened gives an empty string, so the comparison in the test fails instead
// of the read.
std::string ReadText(const std::string& strPath)
{
    std::ifstream file(strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool Exists(const std::string& strPath) { return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Lower(std::string strText)
{
    std::transform(strText.begin(), strText.end(), strText.begin(), [](char c) { return char(tolower(c)); });
    while (!strText.empty() && strText.back() == '\\')
        strText.pop_back();
    return strText;
}

// A started launcher; the test waits for its end (and pumps this thread's messages meanwhile,
// which a child window made by the launcher inside a window of ours needs).
class CLauncherRun
{
public:
    CLauncherRun(const std::string& strProgram, const std::string& strArguments, const std::string& strFolder)
    {
        // The program's name contains blanks, so it must be quoted to stay one argument.
        std::string strLine = "\"" + strProgram + "\" " + strArguments;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        // With no separate program name, CreateProcessA takes it from the start of the line, which
        // it wants as a writable buffer. An empty folder lets the launcher inherit this process's
        // current folder.
        m_bStarted = CreateProcessA(nullptr, &strLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                    strFolder.empty() ? nullptr : strFolder.c_str(), &startup, &m_process) != FALSE;
    }
    ~CLauncherRun()
    {
        if (!m_bStarted)
            return;
        // A zero wait only asks whether the process still runs. Ending it here keeps a test that
        // stopped at a failed assertion from leaving a launcher behind.
        if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.hProcess, 99);
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
    CLauncherRun(const CLauncherRun&) = delete;
    CLauncherRun& operator=(const CLauncherRun&) = delete;

    bool Started() const { return m_bStarted; }
    // Means something only when Started() is true.
    DWORD GetProcessId() const { return m_process.dwProcessId; }

    // The exit code, or STILL_ACTIVE when it did not end in time.
    DWORD Wait(DWORD dwMilliseconds)
    {
        const DWORD dwEnd = GetTickCount() + dwMilliseconds;
        // Wakes for the end of the process, for a message, or after 50 ms, so the time limit is
        // looked at even when nothing happens. The wait can therefore run slightly past its limit.
        while (MsgWaitForMultipleObjects(1, &m_process.hProcess, FALSE, 50, QS_ALLINPUT) != WAIT_OBJECT_0)
        {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            // The signed difference stays right when the tick count wraps: with the end at 0x10
            // and the clock at 0xFFFFFFF0 it is -32, so time is left.
            if (int(GetTickCount() - dwEnd) > 0)
                return STILL_ACTIVE;
        }
        DWORD dwCode = STILL_ACTIVE;
        GetExitCodeProcess(m_process.hProcess, &dwCode);
        return dwCode;
    }

private:
    bool m_bStarted = false;
    PROCESS_INFORMATION m_process = {};
};

// A scratch folder with the launcher and, when asked, a stub renderer beside it; a second
// folder, the one the launcher is started from, always holds a stub of its own.
class LauncherProgram : public ::testing::Test
{
protected:
    void Place(bool bStubBeside)
    {
        Copy(MARIVELO_LAUNCHER_PATH, m_saverFolder.PathOf(c_szLauncher));
        if (bStubBeside)
            Copy(MARIVELO_STUB_PATH, m_saverFolder.PathOf(c_szRenderer));
        // A decoy: if the launcher picked the renderer from its current folder, this stub would
        // run and leave its record there, which the tests check for.
        Copy(MARIVELO_STUB_PATH, m_startFolder.PathOf(c_szRenderer));
        // The records do not exist yet. They are listed now so that TearDown deletes whatever a
        // stub writes later.
        m_made.push_back(BesideRecord());
        m_made.push_back(StartFolderRecord());
    }
    void Copy(const char* szUnixSource, const std::string& strTarget)
    {
        // Takes a Unix source path and a Windows target, and overwrites an old target. A failure
        // leaves this helper only, so Place carries on.
        ASSERT_TRUE(CopyFileA(WindowsPath(szUnixSource).c_str(), strTarget.c_str(), FALSE)) << strTarget;
        m_made.push_back(strTarget);
    }
    void TearDown() override
    {
        // Deleting a record that was never written simply fails, and the result is ignored.
        for (const std::string& strPath : m_made)
            DeleteFileA(strPath.c_str());
    }
    std::string Launcher() const { return m_saverFolder.PathOf(c_szLauncher); }
    // The stub leaves its record beside its own file and not in its working folder, so the
    // record's place tells which stub ran.
    std::string BesideRecord() const { return m_saverFolder.PathOf("stub-run.txt"); }
    std::string StartFolderRecord() const { return m_startFolder.PathOf("stub-run.txt"); }

    CInstallValues m_values;
    std::vector<std::string> m_made;
    CTempFolder m_saverFolder{"LauncherSaver"}, m_startFolder{"LauncherStart"}, m_workFolder{"LauncherWork"};
};

// Unknown letters such as /x and -z start the renderer just as /s does, while /t and /a must end
// with code 0 and start nothing.
TEST_F(LauncherProgram, SwitchesThatStartTheRendererAndThoseThatDoNot)
{
    Place(true);
    struct
    {
        const char* szArguments;
        bool bStarts;
    } const cases[] = {
        {"/s", true}, {"/S", true}, {"/x", true}, {"-z", true}, {"/t", false}, {"/a", false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.szArguments);
        // A record left by the pass before would look like a start in this one.
        DeleteFileA(BesideRecord().c_str());
        CLauncherRun run(Launcher(), test.szArguments, m_startFolder.GetPath());
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(60000), 0u);
        EXPECT_EQ(Exists(BesideRecord()), test.bStarts);
        EXPECT_FALSE(Exists(StartFolderRecord()));
    }
}

// The registry values choose only the working folder. The work folder holds no renderer, so in
// each pass the one beside the launcher must run.
TEST_F(LauncherProgram, RendererBesideRunsWithItsQuotedPathInItsWorkingFolder)
{
    Place(true);
    enum Source
    {
        AppPath,
        InstallLocation,
        OwnFolder
    };
    for (Source eSource : {AppPath, InstallLocation, OwnFolder})
    {
        SCOPED_TRACE(eSource);
        // A set of its own for each pass, so the location given for one source is out of scope
        // before the next is tried.
        CInstallValues values;
        if (eSource == AppPath)
            values.appPath.Set(m_workFolder.GetPath());
        if (eSource == InstallLocation)
            values.installLocation64.Set(m_workFolder.GetPath());
        DeleteFileA(BesideRecord().c_str());
        CLauncherRun run(Launcher(), "/s", m_startFolder.GetPath());
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(60000), 0u);
        // The stub's first line is its command line and the second its working folder.
        std::istringstream record(ReadText(BesideRecord()));
        std::string strCommandLine, strFolder;
        std::getline(record, strCommandLine);
        std::getline(record, strFolder);
        // The renderer gets its quoted path and nothing else; the launcher's /s is not passed on.
        EXPECT_EQ(Lower(strCommandLine), Lower("\"" + m_saverFolder.PathOf(c_szRenderer) + "\""));
        EXPECT_EQ(Lower(strFolder), Lower(eSource == OwnFolder ? m_saverFolder.GetPath() : m_workFolder.GetPath()));
        EXPECT_FALSE(Exists(StartFolderRecord()));
    }
}

// Copies the bytes by their size, so zeros inside binary data are kept and the text outlives the
// module. A missing resource gives an empty string.
std::string ResourceText(HMODULE hModule, LPCSTR szName, LPCSTR szType)
{
    HRSRC hInfo = FindResourceA(hModule, szName, szType);
    if (!hInfo)
        return std::string();
    const char* pData = static_cast<const char*>(LockResource(LoadResource(hModule, hInfo)));
    return pData ? std::string(pData, SizeofResource(hModule, hInfo)) : std::string();
}

TEST(LauncherResources, WhatWindowsAndTheLauncherLookUp)
{
    // Mapped as data only, so none of the launcher's code runs and its resources can still be
    // looked up.
    HMODULE hModule = LoadLibraryExA(WindowsPath(MARIVELO_LAUNCHER_PATH).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(hModule, nullptr);
    char szName[64] = {};
    // Windows shows string 1 of a screensaver as its name in the list of savers.
    LoadStringA(hModule, 1, szName, sizeof(szName));
    EXPECT_STREQ(szName, "Marivelo 3D Screensaver");
    EXPECT_NE(FindResourceA(hModule, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14)), nullptr); // RT_GROUP_ICON
    // A JPEG file begins with the bytes FF D8 FF.
    EXPECT_EQ(ResourceText(hModule, MAKEINTRESOURCEA(150), "JPEGFILE").substr(0, 3), "\xFF\xD8\xFF");
    // The launcher's own table number; the renderer's is not carried.
    EXPECT_NE(ResourceText(hModule, MAKEINTRESOURCEA(11), MAKEINTRESOURCEA(10)).find("Screensaver Settings Dialog"),
              std::string::npos);
    EXPECT_EQ(FindResourceA(hModule, MAKEINTRESOURCEA(111), MAKEINTRESOURCEA(10)), nullptr);
    // Type 24 is a manifest, and Windows reads number 1 as that of the program itself.
    const std::string strManifest = ResourceText(hModule, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    EXPECT_NE(strManifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(strManifest.find("asInvoker"), std::string::npos);
    EXPECT_NE(FindResourceA(hModule, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(16)), nullptr); // RT_VERSION
    FreeLibrary(hModule);
}

BOOL CALLBACK FindProcessBox(HWND hWnd, LPARAM lParam)
{
    // The pair carries the wanted process id in and the window found out. Returning FALSE ends the
    // enumeration at the first match.
    auto& search = *reinterpret_cast<std::pair<DWORD, HWND>*>(lParam);
    DWORD dwProcess = 0;
    GetWindowThreadProcessId(hWnd, &dwProcess);
    char szClass[64] = {};
    GetClassNameA(hWnd, szClass, sizeof(szClass));
    // #32770 is the class Windows gives to dialogs, message boxes included.
    if (dwProcess == search.first && std::string(szClass) == "#32770")
    {
        search.second = hWnd;
        return FALSE;
    }
    return TRUE;
}

// The bar after each text keeps a search from matching across the end of one control and the start
// of the next.
BOOL CALLBACK CollectTexts(HWND hWnd, LPARAM lParam)
{
    char szText[256] = {};
    GetWindowTextA(hWnd, szText, sizeof(szText));
    *reinterpret_cast<std::string*>(lParam) += std::string(szText) + "|";
    return TRUE;
}

// The code CreateProcess gives for a file that is no program, found the way the launcher meets it.
DWORD StartErrorOf(const std::string& strPath)
{
    std::string strLine = "\"" + strPath + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // If the file does start after all, the process is ended and 0 is returned, which the caller
    // treats as a failed precondition.
    if (CreateProcessA(nullptr, &strLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    {
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return 0;
    }
    return GetLastError();
}

TEST_F(LauncherProgram, ErrorBoxWhenTheRendererIsMissingOrCannotStart)
{
    char szProgramFiles[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, szProgramFiles, CSIDL_PROGRAM_FILES, FALSE);
    // A renderer installed in the usual program folder could be started instead of the error box
    // being shown, so the test does not go on with one there.
    ASSERT_FALSE(Exists(std::string(szProgramFiles) + "\\Marivelo 3D Screensaver\\" + c_szRenderer));
    Place(false);
    // The folder has no renderer in the first pass; the second puts a text file there under the
    // renderer's name, which is found but cannot be run.
    for (bool bBroken : {false, true})
    {
        SCOPED_TRACE(bBroken ? "a renderer file that is no program" : "no renderer");
        std::string strExpected = "Can't find the main file! Please reinstall screensaver.";
        if (bBroken)
        {
            const std::string strBroken = m_saverFolder.Write(c_szRenderer, "not a program");
            m_made.push_back(strBroken);
            // The expected code is asked of the system with the same kind of call, so the test
            // does not depend on a fixed number.
            const DWORD dwError = StartErrorOf(strBroken);
            ASSERT_NE(dwError, 0u);
            strExpected = "Can't start the screensaver! Error code: " + std::to_string(dwError) +
                          ". Please try to restart your computer.";
        }
        CLauncherRun run(Launcher(), "/s", m_startFolder.GetPath());
        ASSERT_TRUE(run.Started());
        // Read once the box is shown: it is made before its texts are set.
        std::pair<DWORD, HWND> search(run.GetProcessId(), nullptr);
        // Up to 600 tries with 50 ms between them, about 30 seconds. The handle is cleared on each
        // try, so a window that has gone is not kept.
        for (int i = 0; i < 600 && !(search.second && IsWindowVisible(search.second)); ++i)
        {
            search.second = nullptr;
            EnumWindows(FindProcessBox, reinterpret_cast<LPARAM>(&search));
            Sleep(50);
        }
        ASSERT_NE(search.second, nullptr);
        char szCaption[64] = {};
        GetWindowTextA(search.second, szCaption, sizeof(szCaption));
        EXPECT_STREQ(szCaption, "Error!");
        std::string strTexts;
        EnumChildWindows(search.second, CollectTexts, reinterpret_cast<LPARAM>(&strTexts));
        EXPECT_NE(strTexts.find(strExpected), std::string::npos) << strTexts;
        // Posted as a press of the OK button would report it; posting does not wait for the other
        // process. The launcher must then end with code 0 even though it showed an error.
        PostMessageA(search.second, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(run.Wait(60000), 0u);
        EXPECT_FALSE(Exists(StartFolderRecord()));
    }
}

// A visible window of this process that plays the part of the small preview area in the Windows
// settings.
class CHost
{
public:
    explicit CHost(SIZE size)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "LauncherPreviewHost";
        // Registering the class again for the second host fails, but the first registration still
        // serves.
        RegisterClassA(&wc);
        // A popup without a frame has a client area of the full size asked for.
        m_hWnd = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 30, 30, size.cx, size.cy, nullptr,
                                 nullptr, wc.hInstance, nullptr);
    }
    ~CHost()
    {
        // The test destroys the window itself to end the preview, so it may already be gone here.
        if (IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
    }
    CHost(const CHost&) = delete;
    CHost& operator=(const CHost&) = delete;
    HWND m_hWnd;
};

TEST_F(LauncherProgram, PreviewCoversTheHostAndEndsWithIt)
{
    Place(false);
    // One wide and one tall host, so a preview that kept a fixed shape would not cover both.
    for (SIZE size : {SIZE{304, 224}, SIZE{100, 300}})
    {
        SCOPED_TRACE(size.cx);
        // Declared before the run, so if the test stops early the launcher is ended before its
        // host window goes.
        CHost host(size);
        ASSERT_NE(host.m_hWnd, nullptr);
        // The window handle travels as a decimal number, the form the command line is read in.
        CLauncherRun run(Launcher(), "/p " + std::to_string(reinterpret_cast<UINT_PTR>(host.m_hWnd)),
                         m_startFolder.GetPath());
        ASSERT_TRUE(run.Started());
        // Found once it is made and shown (a window made with WS_VISIBLE is shown last).
        HWND hChild = nullptr;
        for (int i = 0; i < 300 && !(hChild && IsWindowVisible(hChild)); ++i)
        {
            // Used as a pause that handles messages: a plain sleep would leave unanswered those
            // that making a child in this window sends here. Up to 300 rounds of 50 ms give about
            // 15 seconds.
            run.Wait(50);
            hChild = GetWindow(host.m_hWnd, GW_CHILD);
        }
        ASSERT_NE(hChild, nullptr);
        DWORD dwProcess = 0;
        GetWindowThreadProcessId(hChild, &dwProcess);
        // The child has to belong to the launcher's own process.
        EXPECT_EQ(dwProcess, run.GetProcessId());
        RECT child = {}, client = {};
        GetWindowRect(hChild, &child);
        GetClientRect(host.m_hWnd, &client);
        // Turns both corners of the client area into screen coordinates, which GetWindowRect
        // already uses.
        MapWindowPoints(host.m_hWnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
        EXPECT_TRUE(EqualRect(&child, &client));
        EXPECT_TRUE(IsWindowVisible(hChild));
        EXPECT_EQ(GetWindowLongA(hChild, GWL_STYLE) & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
        // The preview must go on for as long as its host lives, so running out of time is the
        // expected result here.
        EXPECT_EQ(run.Wait(500), DWORD(STILL_ACTIVE));
        // Destroying the host takes the child window with it, and the launcher has to notice that
        // and end by itself with code 0.
        DestroyWindow(host.m_hWnd);
        EXPECT_EQ(run.Wait(60000), 0u);
    }
}
} // namespace
