// The wallpaper window's parent search and creation against the stand-in shell (Wine has no
// desktop shell windows), and the GDI desktop renderer against its icon view.
#include "D3DApplication/ApplicationTestHelpers.h"

#include "Engine/RenderToDesktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The stand-in shell in a process of its own, gone with this object.
class CStandInShell
{
public:
    // Starts StandInShell.exe from the folder of this test program, with szMode as its only
    // argument, and blocks until the shell's windows exist. A failed launch, or a view that does
    // not show up in time, throws nothing: Progman() just stays null, so a test should check it
    // before relying on the shell.
    explicit CStandInShell(const char* szMode)
    {
        char szPath[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, szPath, MAX_PATH);
        std::string strPath = szPath;
        // The +1 keeps the backslash. Without any backslash find_last_of gives npos, npos + 1
        // wraps to 0, and the name is left relative.
        strPath = strPath.substr(0, strPath.find_last_of('\\') + 1) + "StandInShell.exe";
        std::string strCommand = "\"" + strPath + "\" " + szMode;
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        // CreateProcessA takes the command line as a non-const char pointer, so it gets a writable
        // copy with its own terminating zero.
        std::vector<char> command(strCommand.begin(), strCommand.end());
        command.push_back(0);
        if (!CreateProcessA(strPath.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &m_process))
            return;
        // Ready once the icon view holds its list.
        for (int i = 0; i < 500 && !m_hProgman; ++i)
        {
            // 500 rounds of 10 ms bound the wait to roughly 5 s. The searches go by class and
            // title over the whole desktop, not by the process just started.
            Sleep(10);
            HWND hProgman = FindWindowA("Progman", "Program Manager");
            HWND hView = hProgman ? FindWindowExA(hProgman, nullptr, "SHELLDLL_DefView", nullptr) : nullptr;
            if (hView && FindWindowExA(hView, nullptr, "SysListView32", nullptr))
                m_hProgman = hProgman;
        }
    }
    ~CStandInShell()
    {
        if (m_hProgman)
            PostMessageA(m_hProgman, WM_CLOSE, 0, 0);
        if (m_process.hProcess)
        {
            if (WaitForSingleObject(m_process.hProcess, 5000) != WAIT_OBJECT_0)
                TerminateProcess(m_process.hProcess, 1);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
    }
    HWND Progman() const { return m_hProgman; }
    // The 0x52C messages the stand-in received.
    int SpawnMessages() const
    {
        HWND hView = View();
        char sz[32] = {};
        GetWindowTextA(hView, sz, sizeof(sz));
        return atoi(sz);
    }
    // The icon view may hang under Progman or under a top-level WorkerW, depending on the mode, so
    // Progman is tried first and the workers after it.
    static HWND View()
    {
        HWND hView = FindWindowExA(FindWindowA("Progman", "Program Manager"), nullptr, "SHELLDLL_DefView", nullptr);
        // Passing the last worker back as the starting point makes each search go on behind it;
        // the loop ends at the first worker with a view or when no worker is left.
        for (HWND hWorker = nullptr; !hView && (hWorker = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr));)
            hView = FindWindowExA(hWorker, nullptr, "SHELLDLL_DefView", nullptr);
        return hView;
    }

private:
    PROCESS_INFORMATION m_process = {};
    HWND m_hProgman = nullptr;
};

// True from version 6.2 on. The major number is compared first and the minor only when the majors
// are equal, so 10.0 passes although its minor 0 is below 2.
bool IsWindows8OrLater()
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 2;
    DWORDLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION, mask);
}

class CWallpaperApplication : public CTestApplication
{
public:
    CWallpaperApplication()
    {
        // Both flags are set at construction, so FindWallpaperWindow and PrepareForDevice run as
        // for a wallpaper window in every test here.
        m_bWallpaperMode = true;
        m_bWallpaperWindowMode = true;
    }
};

// Each block has a shell of its own, which has to be gone before the next one starts; the braces
// see to that through the destructor.
TEST(WallpaperWindow, ParentIsTheWorkerBehindTheIconsOrProgman)
{
    {
        CStandInShell shell("answer");
        ASSERT_TRUE(shell.Progman());
        CWallpaperApplication app;
        app.FindWallpaperWindow(false);
        // The worker that holds the icons is the front one, so any other WorkerW found below
        // counts as the one behind them.
        HWND hFront = GetParent(CStandInShell::View());
        HWND hBack = nullptr;
        for (HWND hWorker = nullptr; (hWorker = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr));)
            if (hWorker != hFront)
                hBack = hWorker;
        ASSERT_TRUE(hBack);
        EXPECT_FALSE(app.m_bWallpaperInProgman);
        if (IsWindows8OrLater())
            EXPECT_EQ(hBack, app.m_hWallpaperParent);
        else
        {
            // Windows 7 draws Progman over the worker: the worker goes, Progman takes the window.
            EXPECT_EQ(shell.Progman(), app.m_hWallpaperParent);
            EXPECT_FALSE(IsWindowVisible(hBack));
        }
        EXPECT_EQ(2, shell.SpawnMessages());
    }
    {
        // No worker window ever holds the view: after the search's 5 s, Progman itself.
        CStandInShell shell("ignore");
        ASSERT_TRUE(shell.Progman());
        CWallpaperApplication app;
        app.FindWallpaperWindow(false);
        EXPECT_EQ(shell.Progman(), app.m_hWallpaperParent);
        EXPECT_TRUE(app.m_bWallpaperInProgman);
        // Twice the count of the answered search above: with no worker appearing, the messages go
        // out a second time.
        EXPECT_EQ(4, shell.SpawnMessages());
    }
    {
        CStandInShell shell("answer");
        CWallpaperApplication app;
        app.FindWallpaperWindow(true);
        EXPECT_EQ(shell.Progman(), app.m_hWallpaperParent);
        // Both messages still go out, though the worker they make is not looked for.
        EXPECT_EQ(2, shell.SpawnMessages());
        EXPECT_TRUE(app.m_bWallpaperInProgman);
    }
    // The last shell has ended with its block, so there is no Progman to find and the parent must
    // stay null.
    CWallpaperApplication app;
    app.FindWallpaperWindow(false);
    EXPECT_EQ(nullptr, app.m_hWallpaperParent);
}

TEST(WallpaperWindow, InProgmanTheWindowIsALayeredChildBelowTheIcons)
{
    CStandInShell shell("ignore");
    ASSERT_TRUE(shell.Progman());
    CWallpaperApplication app;
    // Set by hand in place of a FindWallpaperWindow call, so the test does not sit through the 5 s
    // search.
    app.m_bWallpaperInProgman = true;
    app.m_bWindowedDevice = 1;
    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_TRUE(app.m_pD3D);
    app.PrepareForDevice(app.m_pD3D, true);
    ASSERT_TRUE(app.m_hMainWnd);
    EXPECT_EQ(shell.Progman(), GetParent(app.m_hMainWnd));
    EXPECT_TRUE(GetWindowLongA(app.m_hMainWnd, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_TRUE(GetWindowLongA(app.m_hMainWnd, GWL_STYLE) & WS_CHILD);
    // Starts at 0, so the 255 checked below can only come from the window's real attributes.
    BYTE alpha = 0;
    DWORD dwFlags = 0;
    EXPECT_TRUE(GetLayeredWindowAttributes(app.m_hMainWnd, nullptr, &alpha, &dwFlags));
    EXPECT_EQ(255, alpha);
    // GW_HWNDNEXT is the next sibling down in the Z order: the wallpaper has to lie directly
    // beneath the icon view, with nothing between them.
    EXPECT_EQ(app.m_hMainWnd, GetWindow(CStandInShell::View(), GW_HWNDNEXT));
}

TEST(BitBltRendererStandIn, ComposesIntoTheIconView)
{
    // Declared before the renderer and so destroyed after it; the view outlives the object drawing
    // into it.
    CStandInShell shell("ignore");
    ASSERT_TRUE(shell.Progman());
    BitBltRenderer renderer;
    ASSERT_EQ(S_OK, renderer.Initialize(64, 32));
    EXPECT_TRUE(renderer.IsInitialized());
    // Three bytes a pixel, 6144 in all. A row of 64 * 3 = 192 bytes is already a multiple of 4, so
    // no row padding is needed.
    std::vector<BYTE> frame(64 * 32 * 3, 0x80);
    EXPECT_EQ(S_OK, renderer.Render(frame.data()));
    // Larger than the view: refused.
    BitBltRenderer tooLarge;
    EXPECT_EQ(E_FAIL, tooLarge.Initialize(4096, 32));
}
} // namespace
