// The renderer program as an animated wallpaper on the window path (Windows 10 for its run), in
// a stand-in shell whose "Progman" ignores the request for a worker window: the program's window
// becomes a layered child of "Progman", its icon appears in Wine's tray, and the tray menu stops,
// starts, writes the Run value and exits it.
#include "App/TrayTestSupport.h"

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
// (0x52C with 13 and 1) and answers none of them.
class CStandInShell
{
public:
    CStandInShell()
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
    int GetRefreshes() const { return m_nRefreshes.load(); }

private:
    static LRESULT CALLBACK Proc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* pThis = reinterpret_cast<CStandInShell*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        if (pThis && uMsg == 0x52C && wParam == 13 && lParam == 1)
            ++pThis->m_nRefreshes;
        if (uMsg == WM_CLOSE)
        {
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
        // Visible, as the desktop is, but clear of the tray at the top left so that clicks reach
        // the icons.
        HWND hProgman = CreateWindowA("Progman", "Program Manager", WS_POPUP | WS_VISIBLE, 300, 200, 400, 300, nullptr,
                                      nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrA(hProgman, GWLP_USERDATA, LONG_PTR(this));
        CreateWindowA("SHELLDLL_DefView", "", WS_CHILD, 0, 0, 8, 8, hProgman, nullptr, wc.hInstance, nullptr);
        m_hProgman = hProgman;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        UnregisterClassA("Progman", wc.hInstance);
        UnregisterClassA("SHELLDLL_DefView", wc.hInstance);
    }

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

    std::string strCommand = "\"" + RendererPath() + "\" /w";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    CloseHandle(process.hThread);
    auto running = [&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; };
    // A failed check ends the test early: the wallpaper must not outlive it (it would keep its
    // icon and hold the next tests and the program's end).
    struct TEndRenderer
    {
        HANDLE hProcess;
        ~TEndRenderer()
        {
            if (WaitForSingleObject(hProcess, 0) == WAIT_TIMEOUT)
            {
                TerminateProcess(hProcess, 1);
                WaitForSingleObject(hProcess, 10000);
            }
            CloseHandle(hProcess);
        }
    } endRenderer{process.hProcess};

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
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0) << "Exit did not end the program";
    DWORD dwExit = 1;
    GetExitCodeProcess(process.hProcess, &dwExit);
    EXPECT_EQ(dwExit, 0u);
    EXPECT_TRUE(PumpUntil([] { return TrayIconWindows().empty(); }, 5000)) << "the icon stays";
}
} // namespace
