// The renderer program as an animated wallpaper. On the window path (Windows 10 for its run), in
// a stand-in shell: with a "Progman" that answers the request for a worker window the program's
// window becomes a child of the empty worker window behind the icons; with one that ignores it, a
// layered child of "Progman", whose icon appears in Wine's tray and whose tray menu stops, starts,
// writes the Run value and exits it; with no shell at all it tells the user and ends. On Wine's
// own overlay path (no overlay caps) it fails without touching the desktop. A wallpaper killed,
// crashed or closed while loading after it keyed the desktop leaves the user's desktop to be
// given back: at once by the crash callback and the loading screen's close, else by the next start.
#include "App/RendererRun.h"
#include "App/TrayTestSupport.h"
#include "D3DApplication/DesktopValues.h"

#include "Engine/RenderToDesktop.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>

namespace
{
const char* const c_szRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const c_szRunValue = "QuorvantisAnimatedWallpaper";
const char* const c_szAppDefaults = "Software\\Wine\\AppDefaults\\Marivelo 3D Screensaver.exe";

// The renderer beside the build, as a Windows path.
std::string RendererPath()
{
    std::string strPath = MARIVELO_RENDERER_PATH;
    std::replace(strPath.begin(), strPath.end(), '/', '\\');
    return "Z:" + strPath;
}

std::string Lower(std::string strText)
{
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    return strText;
}

// "Progman" with its icon view, on a thread of its own; it counts the desktop refresh requests
// (0x52C with 13 and 1). With bAnswer the first request for a worker window (0x52C with 13) moves
// the view into a new "WorkerW" with an empty one behind it, as the shell does; otherwise none is
// answered. Its windows keep clear of the tray at the top left so that clicks reach the icons.
class CStandInShell
{
public:
    explicit CStandInShell(bool bAnswer = false) : m_bAnswer(bAnswer)
    {
        m_thread = std::thread([this] { Run(); });
        while (!m_hProgman.load())
            Sleep(10);
    }
    ~CStandInShell()
    {
        PostMessageA(m_hProgman.load(), WM_CLOSE, 0, 0);
        m_thread.join();
    }
    HWND GetProgman() const { return m_hProgman.load(); }
    HWND GetBackWorker() const { return m_hBackWorker.load(); }
    int GetRefreshes() const { return m_nRefreshes.load(); }

private:
    static LRESULT CALLBACK Proc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* pThis = reinterpret_cast<CStandInShell*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        if (pThis && uMsg == 0x52C && wParam == 13 && lParam == 1)
            ++pThis->m_nRefreshes;
        if (pThis && uMsg == 0x52C && wParam == 13 && pThis->m_bAnswer && !pThis->m_hBackWorker.load())
        {
            // Made first, so lower in z-order.
            HWND hBack = CreateWindowA("WorkerW", "", WS_POPUP | WS_VISIBLE, 300, 200, 400, 300, nullptr, nullptr,
                                       nullptr, nullptr);
            HWND hFront = CreateWindowA("WorkerW", "", WS_POPUP | WS_VISIBLE, 300, 200, 400, 300, nullptr, nullptr,
                                        nullptr, nullptr);
            SetParent(FindWindowExA(hWnd, nullptr, "SHELLDLL_DefView", nullptr), hFront);
            pThis->m_hBackWorker = hBack;
            pThis->m_hFrontWorker = hFront;
        }
        if (uMsg == WM_CLOSE)
        {
            if (pThis)
                for (HWND hWorker : {pThis->m_hFrontWorker.load(), pThis->m_hBackWorker.load()})
                    if (hWorker)
                        DestroyWindow(hWorker);
            DestroyWindow(hWnd);
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    void Run()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "Progman";
        RegisterClassA(&wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "SHELLDLL_DefView";
        RegisterClassA(&wc);
        wc.lpszClassName = "WorkerW";
        RegisterClassA(&wc);
        HWND hProgman = CreateWindowA("Progman", "Program Manager", WS_POPUP | WS_VISIBLE, 300, 200, 400, 300, nullptr,
                                      nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrA(hProgman, GWLP_USERDATA, LONG_PTR(this));
        CreateWindowA("SHELLDLL_DefView", "", WS_CHILD, 0, 0, 8, 8, hProgman, nullptr, wc.hInstance, nullptr);
        m_hProgman = hProgman;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        for (const char* szClass : {"Progman", "SHELLDLL_DefView", "WorkerW"})
            UnregisterClassA(szClass, wc.hInstance);
    }

    const bool m_bAnswer;
    std::atomic<HWND> m_hBackWorker{nullptr};
    std::atomic<HWND> m_hFrontWorker{nullptr};
    std::thread m_thread;
    std::atomic<HWND> m_hProgman{nullptr};
    std::atomic<int> m_nRefreshes{0};
};

// A registry value given back (or deleted) at the end.
class CSavedValue
{
public:
    CSavedValue(const char* szKey, const char* szName) : m_strKey(szKey), m_strName(szName)
    {
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, m_strKey, m_strName, m_strOld, false));
    }
    ~CSavedValue()
    {
        if (m_bHad)
            WriteRegistryString(HKEY_CURRENT_USER, m_strKey, m_strName, m_strOld, false);
        else
            RegDeleteKeyValueA(HKEY_CURRENT_USER, m_strKey.c_str(), m_strName.c_str());
    }

private:
    std::string m_strKey, m_strName, m_strOld;
    bool m_bHad = false;
};

// The renderer started with the switches; a failed check ends the test early, and the renderer
// must not outlive it (a wallpaper would keep its icon and hold the next tests and the program's
// end): it is terminated then.
class CRendererProcess
{
public:
    explicit CRendererProcess(const std::string& strSwitches, const std::string& strFolder = std::string())
    {
        std::string strCommand = "\"" + RendererPath() + "\" " + strSwitches;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, FALSE, 0, nullptr,
                           strFolder.empty() ? nullptr : strFolder.c_str(), &startup, &process))
        {
            CloseHandle(process.hThread);
            m_hProcess = process.hProcess;
            m_dwId = process.dwProcessId;
        }
    }
    ~CRendererProcess()
    {
        if (Running())
        {
            TerminateProcess(m_hProcess, 1);
            WaitForSingleObject(m_hProcess, 10000);
        }
        if (m_hProcess)
            CloseHandle(m_hProcess);
    }
    CRendererProcess(const CRendererProcess&) = delete;
    CRendererProcess& operator=(const CRendererProcess&) = delete;

    bool Started() const { return m_hProcess != nullptr; }
    bool Running() const { return m_hProcess && WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT; }
    DWORD Id() const { return m_dwId; }
    // The exit code, or -1 when it did not end in time.
    long WaitForExit(DWORD dwMilliseconds)
    {
        DWORD dwCode = 0;
        if (!PumpUntil([&] { return !Running(); }, dwMilliseconds) || !GetExitCodeProcess(m_hProcess, &dwCode))
            return -1;
        return long(dwCode);
    }

private:
    HANDLE m_hProcess = nullptr;
    DWORD m_dwId = 0;
};

struct TBoxSearch
{
    DWORD dwProcess;
    HWND hBox;
};

BOOL CALLBACK FindBoxOfProcess(HWND hWnd, LPARAM lParam)
{
    auto* pSearch = reinterpret_cast<TBoxSearch*>(lParam);
    char szClass[16] = {};
    DWORD dwProcess = 0;
    GetWindowThreadProcessId(hWnd, &dwProcess);
    if (dwProcess != pSearch->dwProcess || !IsWindowVisible(hWnd) || !GetClassNameA(hWnd, szClass, sizeof(szClass)) ||
        std::string(szClass) != "#32770")
        return TRUE;
    pSearch->hBox = hWnd;
    return FALSE;
}

// Waits for the renderer's message box, takes its text and closes it with OK; the text, or
// "(no box)" when none came while it ran.
std::string CloseMessageBox(CRendererProcess& renderer, DWORD dwMilliseconds)
{
    TBoxSearch search{renderer.Id(), nullptr};
    if (!PumpUntil(
            [&] {
                EnumWindows(FindBoxOfProcess, LPARAM(&search));
                return search.hBox != nullptr || !renderer.Running();
            },
            dwMilliseconds) ||
        !search.hBox)
        return "(no box)";
    char szText[512] = {};
    // The text's control in a message box.
    SendMessageA(GetDlgItem(search.hBox, 0xFFFF), WM_GETTEXT, sizeof(szText), LPARAM(szText));
    PostMessageA(search.hBox, WM_COMMAND, IDOK, 0);
    return szText;
}

// Chooses a menu item by keys and waits for the menu to close (a gray item closes it too, with
// no command).
bool ChooseByKeys(HWND hMenuWnd, std::initializer_list<WPARAM> keys)
{
    for (WPARAM key : keys)
        PostMessageA(hMenuWnd, WM_KEYDOWN, key, 0);
    return PumpUntil([hMenuWnd] { return !IsWindow(hMenuWnd) || !IsWindowVisible(hMenuWnd); }, 5000);
}

TEST(WallpaperRun, TrayMenuStopsStartsAndEndsTheWindowPath)
{
    CSavedValue version(c_szAppDefaults, "Version");
    WriteRegistryString(HKEY_CURRENT_USER, c_szAppDefaults, "Version", "win10", false);
    CSavedValue run(c_szRunKey, c_szRunValue);
    WriteRegistryString(HKEY_CURRENT_USER, c_szRunKey, c_szRunValue, "", false);
    ASSERT_TRUE(TrayIconWindows().empty()) << "another icon is in the tray";
    CStandInShell shell;

    CRendererProcess renderer("/w");
    ASSERT_TRUE(renderer.Started());
    auto running = [&] { return renderer.Running(); };

    // The search waits 5 s for a worker window that never comes, then takes "Progman".
    HWND hWallpaper = nullptr;
    EXPECT_TRUE(PumpUntil(
        [&] {
            hWallpaper = FindWindowExA(shell.GetProgman(), nullptr, "Direct3D Window", nullptr);
            return hWallpaper != nullptr || !running();
        },
        60000));
    ASSERT_NE(hWallpaper, nullptr) << "no wallpaper window in Progman";
    EXPECT_NE(GetWindowLongA(hWallpaper, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
    ASSERT_TRUE(PumpUntil([&] { return TrayIconWindows().size() == 1 || !running(); }, 60000)) << "no tray icon";
    ASSERT_TRUE(running());
    PumpUntil([] { return false; }, 2000);
    EXPECT_TRUE(IsWindowVisible(hWallpaper));

    // Another process cannot read the menu's states: a gray item shows by doing nothing when
    // chosen (Wine's menu steps onto gray items too). A running wallpaper's "Start", then "Stop"; a
    // stopped one's "Stop", then "Start".
    const struct
    {
        const char* szName;
        std::initializer_list<WPARAM> keys;
        bool bVisibleAfter;
        bool bRefreshes;
    } choices[] = {
        {"Start while running is gray", {VK_DOWN, VK_RETURN}, true, false},
        {"Stop hides the window", {VK_DOWN, VK_DOWN, VK_RETURN}, false, true},
        {"Stop while stopped is gray", {VK_DOWN, VK_DOWN, VK_RETURN}, false, false},
        {"Start shows it again", {VK_DOWN, VK_RETURN}, true, true},
    };
    for (const auto& choice : choices)
    {
        SCOPED_TRACE(choice.szName);
        const int nRefreshes = shell.GetRefreshes();
        HWND hMenuWnd = OpenTrayMenu(TrayIconWindows().front());
        ASSERT_NE(hMenuWnd, nullptr) << "no menu";
        EXPECT_TRUE(ChooseByKeys(hMenuWnd, choice.keys)) << "the menu stays open";
        if (choice.bRefreshes)
            EXPECT_TRUE(PumpUntil([&] { return shell.GetRefreshes() > nRefreshes; }, 5000)) << "no refresh";
        else
            PumpUntil([] { return false; }, 1000);
        EXPECT_EQ(IsWindowVisible(hWallpaper) != FALSE, choice.bVisibleAfter);
    }

    // From the end of the menu: "Run at Windows startup" is the second item, "Exit" the last.
    HWND hMenuWnd = OpenTrayMenu(TrayIconWindows().front());
    ASSERT_NE(hMenuWnd, nullptr) << "no menu";
    EXPECT_TRUE(ChooseByKeys(hMenuWnd, {VK_UP, VK_UP, VK_RETURN}));
    std::string strRun;
    EXPECT_TRUE(PumpUntil(
        [&] {
            strRun.clear();
            ReadRegistryString(HKEY_CURRENT_USER, c_szRunKey, c_szRunValue, strRun, false);
            return !strRun.empty();
        },
        5000));
    EXPECT_EQ(Lower(strRun), Lower("\"" + RendererPath() + "\" /w"));

    hMenuWnd = OpenTrayMenu(TrayIconWindows().front());
    ASSERT_NE(hMenuWnd, nullptr) << "no menu";
    EXPECT_TRUE(ChooseByKeys(hMenuWnd, {VK_UP, VK_RETURN}));
    EXPECT_EQ(renderer.WaitForExit(60000), 0) << "Exit did not end the program";
    EXPECT_TRUE(PumpUntil([] { return TrayIconWindows().empty(); }, 5000)) << "the icon stays";
}

// Windows 10 (composition on) for the renderer's runs of a test, Wine's default otherwise.
class CRendererVersion
{
public:
    explicit CRendererVersion(bool bWindows10) : m_saved(c_szAppDefaults, "Version")
    {
        if (bWindows10)
            WriteRegistryString(HKEY_CURRENT_USER, c_szAppDefaults, "Version", "win10", false);
        else
            RegDeleteKeyValueA(HKEY_CURRENT_USER, c_szAppDefaults, "Version");
    }

private:
    CSavedValue m_saved;
};

TEST(WallpaperRun, WindowPathInAnAnsweringShellIsAChildOfTheEmptyWorker)
{
    CRendererVersion version(true);
    CSavedValue run(c_szRunKey, c_szRunValue);
    CStandInShell shell(true);
    CRendererProcess renderer("/w");
    ASSERT_TRUE(renderer.Started());
    HWND hWallpaper = nullptr;
    PumpUntil(
        [&] {
            if (HWND hBack = shell.GetBackWorker())
                hWallpaper = FindWindowExA(hBack, nullptr, "Direct3D Window", nullptr);
            return hWallpaper != nullptr || !renderer.Running();
        },
        60000);
    ASSERT_NE(hWallpaper, nullptr) << "no wallpaper window in the empty worker window";
    EXPECT_EQ(FindWindowExA(shell.GetProgman(), nullptr, "Direct3D Window", nullptr), nullptr);
    EXPECT_TRUE(PumpUntil([] { return TrayIconWindows().size() == 1; }, 60000)) << "no tray icon";

    // What a second wallpaper does to the running one.
    HANDLE hQuit = OpenEventA(EVENT_MODIFY_STATE, FALSE, CScreensaverApp::WallpaperEventName);
    ASSERT_NE(hQuit, nullptr);
    SetEvent(hQuit);
    CloseHandle(hQuit);
    EXPECT_EQ(renderer.WaitForExit(60000), 0);
    EXPECT_TRUE(PumpUntil([] { return TrayIconWindows().empty(); }, 5000)) << "the icon stays";
}

TEST(WallpaperRun, WindowPathWithoutAShellTellsTheUserAndEnds)
{
    CRendererVersion version(true);
    CRendererProcess renderer("/w");
    ASSERT_TRUE(renderer.Started());
    EXPECT_EQ(CloseMessageBox(renderer, 60000).rfind("Could not initialize wallpaper mode.", 0), 0u);
    EXPECT_EQ(renderer.WaitForExit(60000), 15);
}

const TDesktop c_userDesktop{false, "", "C:\\windows\\user.bmp", RGB(1, 2, 3)};

// The user's desktop for the test; the desktop as it was, and no record, afterwards.
class CUserDesktop
{
public:
    CUserDesktop() : m_original(ReadDesktop()) { WriteDesktop(c_userDesktop); }
    ~CUserDesktop()
    {
        RenderToDesktop::RestoreFromRecord();
        WriteDesktop(m_original);
    }

private:
    TDesktop m_original;
};

// The renderer as a wallpaper on Wine's own overlay path, which has no overlay caps: it tells the
// user and ends with 14. Its log is read back.
struct TOverlayRun
{
    long lExit;
    std::string strBox;
    std::string strLog;
};

TOverlayRun RunOverlayWallpaper(const char* szFolder)
{
    CRendererVersion version(false);
    const std::string strFolder = RendererRun::RendererPictureTest::MakeRunFolder(szFolder);
    RendererRun::CLogsRootDir logs(strFolder);
    CRendererProcess renderer("/w", strFolder);
    TOverlayRun run{-1, "(not started)", std::string()};
    if (!renderer.Started())
        return run;
    run.strBox = CloseMessageBox(renderer, 60000);
    run.lExit = renderer.WaitForExit(60000);
    run.strLog = RendererRun::ReadFile(strFolder + "Marivelo.log");
    return run;
}

TEST(WallpaperRun, WinesOverlayPathFailsAndLeavesTheDesktopAsItWas)
{
    CUserDesktop desktop;
    const TOverlayRun run = RunOverlayWallpaper("Overlay Run");
    EXPECT_EQ(run.strBox, "Failed to setup wallpaper");
    EXPECT_EQ(run.lExit, 14);
    for (const char* szLine : {"Bad overlay caps.", "Overlay.Stretch(false).", "Failed to setup wallpaper"})
        EXPECT_NE(run.strLog.find(szLine), std::string::npos) << szLine << " not in the log:\n" << run.strLog;
    ExpectDesktop(c_userDesktop, "after the failed overlay run");
    EXPECT_FALSE(RenderToDesktop::HasRecord());
}

// The end tests' wallpaper (WallpaperEndChild): it keys the desktop, then ends as told; or, with
// "read", prints the desktop's wallpaper and colour as a fresh process sees them.
class CEndChildProcess
{
public:
    explicit CEndChildProcess(const char* szMode)
    {
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE hWrite = nullptr;
        if (!CreatePipe(&m_hOutput, &hWrite, &inherit, 0))
            return;
        SetHandleInformation(m_hOutput, HANDLE_FLAG_INHERIT, 0);
        std::string strCommand = "\"" + RendererRun::WindowsPath(MARIVELO_END_CHILD_PATH) + "\" " + szMode;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = hWrite;
        startup.hStdError = hWrite;
        PROCESS_INFORMATION process = {};
        if (CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        {
            CloseHandle(process.hThread);
            m_hProcess = process.hProcess;
        }
        CloseHandle(hWrite);
    }
    ~CEndChildProcess()
    {
        if (m_hProcess)
        {
            Kill();
            CloseHandle(m_hProcess);
        }
        if (m_hOutput)
            CloseHandle(m_hOutput);
    }
    CEndChildProcess(const CEndChildProcess&) = delete;
    CEndChildProcess& operator=(const CEndChildProcess&) = delete;

    bool Running() const { return m_hProcess && WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT; }
    void Kill()
    {
        if (Running())
            TerminateProcess(m_hProcess, 9);
        WaitForSingleObject(m_hProcess, 10000);
    }
    long WaitForExit(DWORD dwMilliseconds)
    {
        DWORD dwCode = 0;
        if (!m_hProcess || WaitForSingleObject(m_hProcess, dwMilliseconds) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(m_hProcess, &dwCode))
            return -1;
        Read();
        return long(dwCode);
    }
    // Waits until the output holds the text (or the child ended without it).
    bool WaitForOutput(const std::string& strText, DWORD dwMilliseconds)
    {
        return PumpUntil(
            [&] {
                Read();
                return m_strOutput.find(strText) != std::string::npos || !Running();
            },
            dwMilliseconds) &&
               (Read(), m_strOutput.find(strText) != std::string::npos);
    }
    const std::string& Output() const { return m_strOutput; }

private:
    void Read()
    {
        DWORD dwAvailable = 0;
        while (m_hOutput && PeekNamedPipe(m_hOutput, nullptr, 0, nullptr, &dwAvailable, nullptr) && dwAvailable > 0)
        {
            char szBuffer[512];
            DWORD dwRead = 0;
            if (!ReadFile(m_hOutput, szBuffer, sizeof(szBuffer), &dwRead, nullptr) || dwRead == 0)
                return;
            m_strOutput.append(szBuffer, dwRead);
        }
    }

    HANDLE m_hProcess = nullptr;
    HANDLE m_hOutput = nullptr;
    std::string m_strOutput;
};

// The desktop as a process started now sees it: this long-lived process may go on reading its
// own copy of a wallpaper path or colour that another process changed (the style is read from
// the registry).
TDesktop ReadDesktopFresh()
{
    TDesktop desktop = ReadDesktop();
    CEndChildProcess reader("read");
    reader.WaitForExit(60000);
    const std::string& strOutput = reader.Output();
    const size_t path = strOutput.find("wallpaper="), colour = strOutput.find(" colour=");
    if (path == std::string::npos || colour == std::string::npos)
    {
        ADD_FAILURE() << "no desktop from the reader: " << strOutput;
        return desktop;
    }
    desktop.strWallpaper = strOutput.substr(path + 10, colour - path - 10);
    desktop.colour = COLORREF(strtoul(strOutput.c_str() + colour + 8, nullptr, 10));
    return desktop;
}

void ExpectFreshDesktop(const TDesktop& expected, const char* szWhen)
{
    const TDesktop now = ReadDesktopFresh();
    EXPECT_EQ(expected.bStyle, now.bStyle) << szWhen;
    EXPECT_EQ(expected.strStyle, now.strStyle) << szWhen;
    EXPECT_EQ(expected.strWallpaper, now.strWallpaper) << szWhen;
    EXPECT_EQ(expected.colour, now.colour) << szWhen;
}

TEST(WallpaperEnd, AKeyedDesktopIsGivenBackAfterAnAbnormalEnd)
{
    const struct
    {
        const char* szName;
        const char* szMode;
        long lExit;            // 9: killed (by the test or by itself)
        bool bGivenBackAtOnce; // else by the next start
    } cases[] = {
        {"killed", "hang", 9, false},
        {"crashed: the crash callback", "crash", 1, true},
        {"closed while loading, then ended without clean-up", "loadingclose", 9, true},
    };
    CUserDesktop desktop;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        WriteDesktop(c_userDesktop);
        CEndChildProcess child(c.szMode);
        ASSERT_TRUE(child.WaitForOutput("keyed", 60000)) << child.Output();
        if (!c.bGivenBackAtOnce)
        {
            EXPECT_EQ(ReadDesktopFresh().strStyle, "2");
            child.Kill();
        }
        EXPECT_EQ(child.WaitForExit(60000), c.lExit) << child.Output();
        if (c.bGivenBackAtOnce)
        {
            ExpectFreshDesktop(c_userDesktop, c.szName);
            EXPECT_FALSE(RenderToDesktop::HasRecord());
            continue;
        }
        ASSERT_TRUE(RenderToDesktop::HasRecord());
        EXPECT_EQ(ReadDesktop().strStyle, "2");
        const TOverlayRun run = RunOverlayWallpaper("Overlay Run After Kill");
        EXPECT_EQ(run.lExit, 14);
        ExpectFreshDesktop(c_userDesktop, "after the next start");
        EXPECT_FALSE(RenderToDesktop::HasRecord());
    }
}
} // namespace
