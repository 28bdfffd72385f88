// The wallpaper's tray menu and commands, its stop and start, the desktop-wallpaper watch on
// Wine's registry, the composition switch through the application's own switch object, the
// restart after a display-mode change (a real second process of this program), and a real right
// click on the icon in Wine's system tray.
#include "Engine/ScreensaverApp.h"

#include "TestHelpers.h"
#include "App/TrayTestSupport.h"

#include "Graphics/WineDevice.h"

#include "Engine/Timer.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
const char* const c_szDesktopKey = "Control Panel\\Desktop";
// The name is all that the test and the second process share: the restart test creates the event
// under it, and main in the new process opens and sets it.
const char* const c_szRestartEvent = "Marivelo tray tests restarted";
const UINT c_uProgmanRefresh = 0x52C;

// Replaces only the query and the switch itself. TurnOff and RestoreIfTurnedOff are inherited, so
// the tests run the application's real bookkeeping while the desktop stays untouched.
class CFakeComposition : public CDesktopComposition
{
public:
    bool IsEnabled() override { return m_bOn; }
    void Switch(bool bOn) override
    {
        // Each call is kept, even one that asks for the state already in force, so a superfluous
        // switch is noticed too.
        m_switches.push_back(bOn);
        m_bOn = bOn;
    }
    bool m_bOn = false;
    std::vector<bool> m_switches;
};

// The drawing overrides are empty: the wallpaper tests work on window, menu, registry and log,
// never on a picture.
class CTrayProduct : public CScreensaverApp
{
public:
    CTrayProduct() : CScreensaverApp("\"C:\\Tray Test.exe\" /w") { m_strWallpaperName = "Tray Test Wallpaper"; }
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override { return S_OK; }
    int DeleteSceneObjects() override { return 0; }
    void RenderScene() override {}
};

// The shell's desktop window as far as the wallpaper talks to it: it records what it is sent.
class CProgmanStandIn
{
public:
    CProgmanStandIn()
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "Progman";
        RegisterClassA(&wc);
        m_hWnd = CreateWindowA("Progman", "Program Manager", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, wc.hInstance,
                               nullptr);
        // Messages sent during CreateWindowA arrive before this pointer is set, which is why Proc
        // checks it for null. The window keeps the object's address, so the object must stay where
        // it is.
        SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, LONG_PTR(this));
    }
    ~CProgmanStandIn()
    {
        DestroyWindow(m_hWnd);
        UnregisterClassA("Progman", GetModuleHandleA(nullptr));
    }
    // Reading resets the count, so each check sees only the refreshes since the one before.
    int TakeRefreshes()
    {
        const int n = m_nRefreshes;
        m_nRefreshes = 0;
        return n;
    }

private:
    static LRESULT CALLBACK Proc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        auto* pThis = reinterpret_cast<CProgmanStandIn*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        // Counted only with exactly these parameters; the same message with others is passed on
        // without being noted.
        if (pThis && uMsg == c_uProgmanRefresh && wParam == 13 && lParam == 1)
            ++pThis->m_nRefreshes;
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    HWND m_hWnd = nullptr;
    int m_nRefreshes = 0;
};

// A value under HKCU "Control Panel\Desktop", given back (or deleted) at the end.
class CDesktopValue
{
public:
    explicit CDesktopValue(const char* szName) : m_strName(szName)
    {
        // A failed read counts as "was not there", and the destructor then deletes the value
        // instead of writing an empty one.
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, c_szDesktopKey, m_strName, m_strOld, false));
    }
    ~CDesktopValue()
    {
        if (m_bHad)
            Set(m_strOld);
        else
            RegDeleteKeyValueA(HKEY_CURRENT_USER, c_szDesktopKey, m_strName.c_str());
    }
    void Set(const std::string& strText)
    {
        WriteRegistryString(HKEY_CURRENT_USER, c_szDesktopKey, m_strName, strText, false);
    }

private:
    std::string m_strName;
    std::string m_strOld;
    bool m_bHad = false;
};

// Finds posted WM_CLOSE messages only and removes all that wait, so several count as one. Taking
// them off the queue also keeps them from being dispatched, and the window survives a requested
// close for the steps that follow.
bool TakeClose(HWND hWnd)
{
    MSG msg;
    bool bFound = false;
    while (PeekMessageA(&msg, hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE))
        bFound = true;
    return bFound;
}

// The window procedure is a plain function and reaches the application through this pointer. While
// it is null, messages get the default handling.
CScreensaverApp* g_pWindowApp = nullptr;
std::vector<WPARAM> g_commands; // WM_COMMAND wParams that reached the window

LRESULT CALLBACK ForwardingProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Noted before the application sees it, so the command 0 of a dismissed menu is on record too.
    if (uMsg == WM_COMMAND)
        g_commands.push_back(wParam);
    // The messages of closing and destruction are kept from the application, since the window
    // belongs to the test's device object.
    if (g_pWindowApp && uMsg != WM_CLOSE && uMsg != WM_DESTROY && uMsg != WM_NCDESTROY)
        return g_pWindowApp->MsgProc(hWnd, uMsg, wParam, lParam);
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// Sets by hand the state of a running wallpaper on the window path, so the tests begin at the
// commands and messages without going through the wallpaper's own set-up.
class ShellTrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.Create()) << "no Direct3D 9 device";
        m_app.m_pd3dDevice = m_device.m_pDevice;
        m_app.m_hMainWnd = m_device.m_hWnd;
        m_app.m_pGlobalTimer = GetGlobalTimer();
        m_app.m_bWallpaperOutputReady = true;
        m_app.m_bWallpaperWindowMode = true;
        m_app.m_bRenderActive = 1;
        m_app.m_pDesktopComposition = &m_composition;
        m_composition.m_bOn = true;
        // The device object created the window with its own procedure; from here on its messages
        // go through ForwardingProc to the application.
        SetWindowLongPtrA(m_device.m_hWnd, GWLP_WNDPROC, LONG_PTR(ForwardingProc));
        g_pWindowApp = &m_app;
        // The list is global and would otherwise still hold the commands of an earlier test.
        g_commands.clear();
        ShowWindow(m_device.m_hWnd, SW_SHOWNA);
        // Drops a close request that is already waiting, which a test would take for its own.
        TakeClose(m_device.m_hWnd);
    }
    void TearDown() override
    {
        // Cut first, so that no message arriving during the clean-up reaches the application any
        // more.
        g_pWindowApp = nullptr;
        // Key and event are open only where a test started the wallpaper watch, hence the checks.
        if (m_app.m_hDesktopKey)
            RegCloseKey(m_app.m_hDesktopKey);
        if (m_app.m_hWallpaperWatchEvent)
            CloseHandle(m_app.m_hWallpaperWatchEvent);
        if (m_app.m_pD3D)
            m_app.m_pD3D->Release();
        m_app.m_pD3D = nullptr;
        // Cleared without a release: the device belongs to m_device, whereas the Direct3D object
        // above was created by the test through the application's member.
        m_app.m_pd3dDevice = nullptr;
        SetWindowLongPtrA(m_device.m_hWnd, GWLP_WNDPROC, LONG_PTR(DefWindowProcA));
    }
    LRESULT Send(UINT uMsg, WPARAM wParam, LPARAM lParam = 0)
    {
        // Calls the handler directly and not through the window, so commands sent this way never
        // appear in g_commands.
        return m_app.MsgProc(m_device.m_hWnd, uMsg, wParam, lParam);
    }
    bool Shown() const { return IsWindowVisible(m_device.m_hWnd) != FALSE; }

    CWineDevice m_device;
    CTrayProduct m_app;
    CFakeComposition m_composition;
    // Stands in for the whole of each test, so a stop or start always finds a "Progman" window
    // whose refreshes can be counted.
    CProgmanStandIn m_progman;
};

// The menu as text: ids in order, "g" grayed, "c" checked, "-" a separator.
std::string DescribeMenu(HMENU hMenu)
{
    std::string strText;
    for (int i = 0; i < GetMenuItemCount(hMenu); ++i)
    {
        if (!strText.empty())
            strText += ' ';
        const UINT uState = GetMenuState(hMenu, UINT(i), MF_BYPOSITION);
        // A separator has no command id to print, so the loop moves on before the id is read.
        if (uState & MF_SEPARATOR)
        {
            strText += '-';
            continue;
        }
        strText += std::to_string(GetMenuItemID(hMenu, i));
        if (uState & MF_GRAYED)
            strText += 'g';
        if (uState & MF_CHECKED)
            strText += 'c';
    }
    return strText;
}

TEST_F(ShellTrayTest, MenuShowsTheStateOfTheMoment)
{
    const struct
    {
        const char* szName;
        bool bRunning, bOfferSounds, bOfferMusic;
        int iSounds, iMusic;
        bool bRunAtStartup;
        // Start (1002) and Stop (1003) are gray in turn. Without sound items the separators around
        // them stay, giving "- -", and a setting of 1 does not bring an item back that is not
        // offered.
        const char* szMenu;
    } cases[] = {
        {"running", true, true, true, 0, 0, false, "1002g 1003 - 1007 - 1008 1009 - 1004 - 1006 - 1001"},
        {"stopped", false, true, true, 0, 0, false, "1002 1003g - 1007 - 1008 1009 - 1004 - 1006 - 1001"},
        {"checks", true, true, true, 1, 1, true, "1002g 1003 - 1007 - 1008c 1009c - 1004 - 1006c - 1001"},
        {"no sound items", true, false, false, 1, 1, false, "1002g 1003 - 1007 - - 1004 - 1006 - 1001"},
        {"music alone", false, false, true, 0, 1, false, "1002 1003g - 1007 - 1009c - 1004 - 1006 - 1001"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        m_app.m_bRenderActive = c.bRunning;
        m_app.m_bOfferSoundsItem = c.bOfferSounds;
        m_app.m_bOfferMusicItem = c.bOfferMusic;
        m_app.m_Settings.Get("SoundsInWallpaper") = NodeValue(c.iSounds);
        m_app.m_Settings.Get("MusicInWallpaper") = NodeValue(c.iMusic);
        m_app.m_bRunAtStartup = c.bRunAtStartup;
        // Built anew for every case, because the states are fixed when the menu is created; the
        // test owns the handle and destroys it.
        HMENU hMenu = m_app.CreateTrayMenu();
        ASSERT_NE(hMenu, nullptr);
        EXPECT_EQ(DescribeMenu(hMenu), c.szMenu);
        char szText[64] = {};
        GetMenuStringA(hMenu, 1006, szText, sizeof(szText), MF_BYCOMMAND);
        EXPECT_STREQ(szText, "Run at Windows startup");
        DestroyMenu(hMenu);
    }
}

TEST_F(ShellTrayTest, CommandsRunOnTheWindowAndStopStartTheWindowPath)
{
    // Stop hides the window and has the desktop redraw behind the icons; Start the opposite.
    EXPECT_EQ(Send(WM_COMMAND, 1003), 0);
    EXPECT_FALSE(m_app.m_bRenderActive);
    EXPECT_TRUE(m_app.IsWallpaperStopped());
    EXPECT_FALSE(Shown());
    EXPECT_EQ(m_progman.TakeRefreshes(), 1);

    // The watch begins after the stop, so it counts only what the start logs.
    CLogWatch log;
    EXPECT_EQ(Send(WM_COMMAND, 1002), 0);
    EXPECT_TRUE(m_app.m_bRenderActive);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(m_progman.TakeRefreshes(), 1);
    EXPECT_EQ(log.Count("Start wallpaper: composition Enabled\n"), 1);
    EXPECT_FALSE(TakeClose(m_device.m_hWnd)) << "a resume is no restart";

    // A dismissed menu and an unknown command change nothing.
    for (WPARAM wId : {WPARAM(0), WPARAM(1005)})
    {
        // 0 is what a dismissed menu sends, and 1005 is an id between the menu's own that no item
        // uses.
        EXPECT_EQ(Send(WM_COMMAND, wId), 0);
        EXPECT_TRUE(m_app.m_bRenderActive);
        EXPECT_FALSE(TakeClose(m_device.m_hWnd));
    }

    // Exit stops the wallpaper and posts the close request rather than destroying the window
    // inside the handler.
    EXPECT_EQ(Send(WM_COMMAND, 1001), 0);
    EXPECT_FALSE(m_app.m_bRenderActive);
    EXPECT_TRUE(TakeClose(m_device.m_hWnd));
}

TEST_F(ShellTrayTest, CompositionChangeStopsOnlyWhenThePathCannotShowItsFrames)
{
    const struct
    {
        const char* szName;
        bool bWindowPath;
        bool bCompositionNow;
        bool bStops;
    } cases[] = {
        {"window path, composition turned off", true, false, true},
        {"window path, composition back on", true, true, false},
        // The overlay path's own switch at each start broadcasts the change as well.
        {"overlay path, its own switch off", false, false, false},
        {"overlay path, composition turned on", false, true, true},
    };
    // The wallpaper stops exactly when path and composition disagree: the window path needs it on,
    // the overlay path needs it off.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        m_app.m_bWallpaperWindowMode = c.bWindowPath;
        m_app.m_bRenderActive = 1;
        // An earlier case may have hidden the window and left a refresh uncounted, so both are put
        // back before the message.
        ShowWindow(m_device.m_hWnd, SW_SHOWNA);
        m_progman.TakeRefreshes();
        // Set before the message is sent, because the handler asks the switch object for the
        // current state.
        m_composition.m_bOn = c.bCompositionNow;
        Send(WM_DWMCOMPOSITIONCHANGED, 0);
        EXPECT_EQ(m_app.m_bRenderActive == 0, c.bStops);
        EXPECT_EQ(!Shown(), c.bStops);
        EXPECT_EQ(m_progman.TakeRefreshes(), c.bStops ? 1 : 0);
        EXPECT_FALSE(TakeClose(m_device.m_hWnd)) << "the program goes on running";
    }
}

TEST_F(ShellTrayTest, CompositionComesBackOnlyWhereTheProgramTookItAway)
{
    const struct
    {
        const char* szName;
        bool bOnAtFirst;
        bool bUserTurnsItOnAgain;
        std::vector<bool> switches; // every call of the switch, through the end
    } cases[] = {
        {"the user had it off", false, false, {}},
        {"the program turned it off", true, false, {false, true}},
        {"the user turned it on again meanwhile", true, true, {false}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // A fresh object for each case, so its list holds the calls of this case alone.
        CFakeComposition composition;
        composition.m_bOn = c.bOnAtFirst;
        m_app.m_pDesktopComposition = &composition;
        // Calls the switch only if composition is on, and remembers having done so. That memory
        // decides whether EndWallpaper turns it on again.
        composition.TurnOff();
        if (c.bUserTurnsItOnAgain)
            composition.m_bOn = true;
        m_app.EndWallpaper();
        // When the user has turned composition on meanwhile, the list stays at the single false:
        // restoring finds it on already and does not switch.
        EXPECT_EQ(composition.m_switches, c.switches);
        // A second end (or stop) switches nothing more.
        composition.RestoreIfTurnedOff();
        EXPECT_EQ(composition.m_switches, c.switches);
        // The local object dies at the end of this pass, so the application must not keep pointing
        // at it.
        m_app.m_pDesktopComposition = &m_composition;
    }
}

TEST_F(ShellTrayTest, StartRestartsWhenTheSetUpNoLongerFits)
{
    // The start needs a Direct3D object to ask for the present display mode. The other tests leave
    // it null, and their starts simply resume. TearDown releases it.
    m_app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_app.m_pD3D, nullptr);
    D3DDISPLAYMODE current = {};
    ASSERT_EQ(m_app.m_pD3D->GetAdapterDisplayMode(0, &current), D3D_OK);
    // Manual reset and not signalled at first: once the second process has set it, it stays set
    // until the next case resets it.
    HANDLE hRestarted = CreateEventA(nullptr, TRUE, FALSE, c_szRestartEvent);
    const struct
    {
        const char* szName;
        UINT uRecordedWidth, uRecordedHeight;
        bool bWindowPath;
        bool bComposition;
        bool bRestarts;
    } cases[] = {
        {"same mode", current.Width, current.Height, true, true, false},
        {"other width", current.Width / 2, current.Height, true, true, true},
        {"other height", current.Width, current.Height / 2, false, false, true},
        {"window path without composition", current.Width, current.Height, true, false, true},
        {"overlay path without composition", current.Width, current.Height, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        ResetEvent(hRestarted);
        // Pretends that the wallpaper was set up under another mode: on a screen 1920 wide the
        // halved record says 960, and the start sees a difference without any real mode change.
        m_app.m_Adapters[0].DesktopDisplayMode.Width = c.uRecordedWidth;
        m_app.m_Adapters[0].DesktopDisplayMode.Height = c.uRecordedHeight;
        m_app.m_bWallpaperWindowMode = c.bWindowPath;
        m_composition.m_bOn = c.bComposition;
        m_app.m_bRenderActive = 0;
        CLogWatch log;
        m_app.StartWallpaper();
        // A start that restarts leaves this instance stopped, asks its window to close and logs
        // the restart once; a resume does none of the three.
        EXPECT_EQ(m_app.m_bRenderActive == 0, c.bRestarts);
        EXPECT_EQ(TakeClose(m_device.m_hWnd), c.bRestarts);
        EXPECT_EQ(log.Count("Restarting "), c.bRestarts ? 1 : 0);
        if (c.bRestarts)
        {
            // The wait also keeps the cases apart: a process still on its way could otherwise set
            // the event after the next case has reset it.
            EXPECT_EQ(WaitForSingleObject(hRestarted, 30000), WAIT_OBJECT_0) << "the new instance never ran";
        }
    }
    CloseHandle(hRestarted);
}

class ShellWatchTest : public ShellTrayTest
{
protected:
    // The notification arrives from the registry; a change shows within a short wait.
    bool WatchSees(bool bExpected)
    {
        // Calls the watch again and again while messages are pumped, for up to 3 s, and ends at
        // the first change. That call also takes the change, so the next one reports nothing new.
        if (bExpected)
            return PumpUntil([this] { return m_app.WatchWallpaperSetting(); }, 3000);
        // To show that nothing changed, a notification is first given time to arrive; then a
        // single call has to say no.
        Sleep(200);
        return m_app.WatchWallpaperSetting();
    }
    // Both values are restored in their destructors, which run after TearDown has closed the
    // watch, so the restoring write is never seen as a change.
    CDesktopValue m_wallpaper{"WallPaper"};
    CDesktopValue m_style{"WallpaperStyle"};
};

TEST_F(ShellWatchTest, OnlyAnotherPictureCountsAsAChange)
{
    // Written before the watch starts, so the path it begins with is known whatever the machine
    // had.
    m_wallpaper.Set("C:\\first.bmp");
    m_app.StartWallpaperWatch();
    ASSERT_NE(m_app.m_hWallpaperWatchEvent, nullptr);
    ASSERT_NE(m_app.m_hDesktopKey, nullptr);
    EXPECT_EQ(m_app.m_WallpaperPath, "C:\\first.bmp");
    const struct
    {
        const char* szName;
        const char* szValue; // null: nothing written
        const char* szText;
        bool bChanged;
    } steps[] = {
        {"nothing written", nullptr, nullptr, false},
        {"another picture", "WallPaper", "C:\\second.bmp", true},
        {"the same text again", "WallPaper", "C:\\second.bmp", false},
        {"the notification was taken", nullptr, nullptr, false},
        {"the program's own style", "WallpaperStyle", "2", false},
        {"a picture differing in case", "WallPaper", "C:\\SECOND.bmp", true},
        {"armed again after that", "WallPaper", "C:\\first.bmp", true},
    };
    // The steps build on each other, so their order matters: each value is judged against the path
    // the step before left. A style write changes the same key but not the path and must not
    // count, while a path differing only in case does.
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.szName);
        if (step.szValue)
            WriteRegistryString(HKEY_CURRENT_USER, c_szDesktopKey, step.szValue, step.szText, false);
        EXPECT_EQ(WatchSees(step.bChanged), step.bChanged);
    }
    EXPECT_EQ(m_app.m_WallpaperPath, "C:\\first.bmp");
}

TEST_F(ShellWatchTest, TheUsersPictureStopsARunningWallpaperOnce)
{
    m_wallpaper.Set("C:\\first.bmp");
    m_app.StartWallpaperWatch();

    // Running: the user's new picture stops it, window hidden, desktop redrawn.
    m_wallpaper.Set("C:\\users choice.bmp");
    // Gives the registry notification time to arrive, since the handler of the next message looks
    // for it.
    Sleep(200);
    EXPECT_EQ(Send(WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER), 0);
    EXPECT_FALSE(m_app.m_bRenderActive);
    EXPECT_FALSE(Shown());
    EXPECT_EQ(m_progman.TakeRefreshes(), 1);

    // Stopped: another picture stops nothing, but the watch keeps its path.
    m_wallpaper.Set("C:\\later choice.bmp");
    Sleep(200);
    EXPECT_EQ(Send(WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER), 0);
    // Keeping the path up to date while stopped is what lets the restarted wallpaper survive the
    // style write below.
    EXPECT_EQ(m_app.m_WallpaperPath, "C:\\later choice.bmp");
    EXPECT_EQ(m_progman.TakeRefreshes(), 0);

    // Started again, the program's own style write is no reason to stop: the picture chosen while
    // stopped was already seen.
    Send(WM_COMMAND, 1002);
    ASSERT_TRUE(m_app.m_bRenderActive);
    m_style.Set("2");
    Sleep(200);
    m_app.StopOnWallpaperChange();
    EXPECT_TRUE(m_app.m_bRenderActive);
    EXPECT_TRUE(Shown());
}

TEST_F(ShellTrayTest, RightClickOnTheIconOpensTheMenu)
{
    // The waits below count the icons in the tray, so one left by something else would spoil them.
    ASSERT_TRUE(TrayIconWindows().empty()) << "another icon is in the tray";
    m_app.AddTrayIcon();
    ASSERT_NE(m_app.m_uTaskbarCreatedMessage, 0u);
    // The tray shows the icon in its own time, so the test pumps messages until exactly one
    // visible icon window exists.
    ASSERT_TRUE(PumpUntil([] { return TrayIconWindows().size() == 1 && IsWindowVisible(TrayIconWindows().front()); },
                          5000))
        << "no icon in the tray";
    // The condition is never true, so this simply pumps messages for half a second before the
    // first click.
    PumpUntil([] { return false; }, 500);

    // Each click opens the menu on a thread of its own; the key chooses, the command comes back.
    const struct
    {
        const char* szName;
        bool bStartGray, bStopGray;
        // Keys sent to the open menu: for Stop the first Down lands on the gray Start, the second
        // on Stop, and Return then sends 1003. Return on the gray item gives 0, like Escape.
        std::vector<WPARAM> keys;
        WPARAM command;
        bool bRunningAfter;
    } clicks[] = {
        {"dismissed", true, false, {VK_ESCAPE}, 0, true},
        {"gray Start chosen", true, false, {VK_DOWN, VK_RETURN}, 0, true},
        // Wine's menu steps onto the gray "Start" first.
        {"Stop chosen", true, false, {VK_DOWN, VK_DOWN, VK_RETURN}, 1003, false},
        {"the next menu shows the opposite", false, true, {VK_ESCAPE}, 0, false},
    };
    // The rows follow on from each other: the third stops the wallpaper, and only therefore does
    // the fourth find Start enabled and Stop gray.
    for (const auto& click : clicks)
    {
        SCOPED_TRACE(click.szName);
        g_commands.clear();
        HWND hMenuWnd = OpenTrayMenu(TrayIconWindows().front());
        ASSERT_NE(hMenuWnd, nullptr) << "no menu";
        EXPECT_EQ(IsMenuItemGray(hMenuWnd, 1002), click.bStartGray);
        EXPECT_EQ(IsMenuItemGray(hMenuWnd, 1003), click.bStopGray);
        for (WPARAM key : click.keys)
            PostMessageA(hMenuWnd, WM_KEYDOWN, key, 0);
        // A command arrives in every case, since a dismissed menu sends 0. Waiting for it means
        // that the menu's choice has reached the window before the state is checked.
        ASSERT_TRUE(PumpUntil([] { return !g_commands.empty(); }, 5000)) << "no command came back";
        EXPECT_EQ(g_commands.front(), click.command);
        EXPECT_EQ(m_app.m_bRenderActive != 0, click.bRunningAfter);
        // The next click must not find the old menu still on the screen.
        PumpUntil([] { return !VisibleMenuWindow(); }, 2000);
    }

    // The taskbar came back without the icon: the icon is added again.
    Shell_NotifyIconA(NIM_DELETE, &m_app.m_TrayIconData);
    ASSERT_TRUE(PumpUntil([] { return TrayIconWindows().empty(); }, 5000));
    // The message the shell broadcasts when its taskbar is created anew; AddTrayIcon has looked up
    // its number.
    Send(m_app.m_uTaskbarCreatedMessage, 0);
    EXPECT_TRUE(PumpUntil([] { return TrayIconWindows().size() == 1; }, 5000)) << "the icon did not come back";

    m_app.RemoveTrayIcon();
    EXPECT_TRUE(PumpUntil([] { return TrayIconWindows().empty(); }, 5000)) << "the icon stays";
}
} // namespace

// The restart test starts this program again with " /w": that instance only reports that it ran.
int main(int argc, char** argv)
{
    // Decided before GoogleTest is set up, so the second process never runs the tests, which would
    // start further processes in turn.
    if (strstr(GetCommandLineA(), " /w") != nullptr)
    {
        // SetEvent needs exactly this access right. If no test has created the event, opening
        // fails and the process just ends with 0.
        if (HANDLE hEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, c_szRestartEvent))
        {
            SetEvent(hEvent);
            CloseHandle(hEvent);
        }
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
