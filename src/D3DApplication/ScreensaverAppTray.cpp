// The wallpaper's tray icon, its balloons, the popup menu on its own thread, the menu's commands
// on the main thread and the start of the settings program.
#include "Engine/ScreensaverApp.h"

#include "Engine/ExtraUtils.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace
{
const UINT c_uTrayIconId = 15;
const UINT c_uTrayCallbackMessage = WM_USER + 1000;
// The full structure with balloon, GUID and balloon-icon fields, as the icon was always given.
const DWORD c_dwTrayIconDataSize = 508;

// These numbers serve as menu item ids and come back in WM_COMMAND. None may be 0, since
// TrackPopupMenu returns 0 when the menu closes without a choice.
enum TrayCommand : WORD
{
    TrayExit = 1001,
    TrayStart = 1002,
    TrayStop = 1003,
    TraySettings = 1004,
    TrayRunAtStartup = 1006,
    TrayRestart = 1007,
    TraySounds = 1008,
    TrayMusic = 1009,
};

// Cuts text that does not fit and terminates it in either case: 200 characters into a 128-byte
// field leave 127 and the zero. uSize must be at least 1, or uSize - 1 wraps round.
void CopyText(char* pDest, size_t uSize, const std::string& strText)
{
    const size_t uLength = std::min(strText.size(), uSize - 1);
    memcpy(pDest, strText.data(), uLength);
    pDest[uLength] = '\0';
}
} // namespace

static_assert(sizeof(NOTIFYICONDATAA) >= c_dwTrayIconDataSize, "the icon data holds the balloon fields");

// Fills m_TrayIconData, which the later calls reuse: the window and icon id in it tell the shell
// which icon is meant, so it has to stay filled until RemoveTrayIcon.
void CScreensaverApp::AddTrayIcon()
{
    memset(&m_TrayIconData, 0, sizeof(m_TrayIconData));
    m_TrayIconData.cbSize = c_dwTrayIconDataSize;
    m_TrayIconData.hWnd = m_hMainWnd;
    m_TrayIconData.uID = c_uTrayIconId;
    m_TrayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_TrayIconData.uCallbackMessage = c_uTrayCallbackMessage;
    m_TrayIconData.hIcon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    CopyText(m_TrayIconData.szTip, 128, m_strWallpaperName);
    m_TrayIconData.uVersion = 3;
    Shell_NotifyIconA(NIM_ADD, &m_TrayIconData);
    // The shell broadcasts this message when it creates a new taskbar, for example after Explorer
    // restarts. Its number is assigned at run time, so it is kept for OnShellMessage to compare.
    m_uTaskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
}

// Changing the icon fails when the shell no longer knows it, as with a newly created taskbar;
// adding it again from the stored data then brings it back.
void CScreensaverApp::UpdateTrayIcon()
{
    if (!Shell_NotifyIconA(NIM_MODIFY, &m_TrayIconData))
        Shell_NotifyIconA(NIM_ADD, &m_TrayIconData);
}

void CScreensaverApp::RemoveTrayIcon()
{
    Shell_NotifyIconA(NIM_DELETE, &m_TrayIconData);
}

void CScreensaverApp::ShowBalloon(const std::string& strText, float fSeconds)
{
    // Works on a copy because the stored flags must keep naming the message, icon and tip for a
    // later re-add. uTimeout also shares its storage with uVersion, so writing it in the member
    // would overwrite the version.
    NOTIFYICONDATAA balloon = m_TrayIconData;
    balloon.uFlags = NIF_INFO;
    balloon.dwInfoFlags = NIIF_INFO;
    // Seconds become milliseconds: 3.0 gives 3000.
    balloon.uTimeout = UINT(fSeconds * 1000.0f);
    CopyText(balloon.szInfoTitle, 64, m_strWallpaperName);
    CopyText(balloon.szInfo, 256, Translate(strText));
    Shell_NotifyIconA(NIM_MODIFY, &balloon);
}

// Returns 0 for a message dealt with here and -1 for the rest. The taskbar message also ends in -1
// although the icon is refreshed, so the caller sees it as not consumed.
LRESULT CScreensaverApp::OnShellMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == c_uTrayCallbackMessage)
    {
        if (LOWORD(lParam) == WM_RBUTTONUP)
        {
            // Must be set before the thread starts, since the thread posts the chosen command to
            // this window. Closing the handle below does not end the thread.
            m_hTrayMenuOwner = hWnd;
            // Nobody waits for the menu: its command comes back as a posted message.
            if (HANDLE hThread = CreateThread(nullptr, 0, TrayMenuThread, this, 0, nullptr))
                CloseHandle(hThread);
        }
        return 0;
    }
    if (uMsg == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER)
    {
        StopOnWallpaperChange();
        return 0;
    }
    // A failed registration leaves 0, which is also the number of WM_NULL; without the first test
    // such a message would refresh the icon.
    if (m_uTaskbarCreatedMessage != 0 && uMsg == m_uTaskbarCreatedMessage)
        UpdateTrayIcon();
    return -1;
}

// Builds a new menu from the present state each time, so ticks and greyed items are right when it
// opens. The caller owns the result and must destroy it; null means that no menu could be created.
HMENU CScreensaverApp::CreateTrayMenu()
{
    HMENU hMenu = CreatePopupMenu();
    if (!hMenu)
        return nullptr;
    // Start and Stop are enabled in turn: while rendering is active Start is grey and Stop can be
    // chosen.
    const UINT uRunning = m_bRenderActive ? MF_GRAYED : MF_ENABLED;
    const UINT uStopped = m_bRenderActive ? MF_ENABLED : MF_GRAYED;
    auto item = [&](UINT uFlags, WORD wId, const char* szText) {
        AppendMenuA(hMenu, MF_STRING | uFlags, wId, Translate(szText).c_str());
    };
    auto checked = [](bool bOn) { return bOn ? UINT(MF_CHECKED) : UINT(MF_UNCHECKED); };
    item(uRunning, TrayStart, "Start");
    item(uStopped, TrayStop, "Stop");
    AppendMenuA(hMenu, MF_SEPARATOR, 0, nullptr);
    item(0, TrayRestart, "Restart");
    AppendMenuA(hMenu, MF_SEPARATOR, 0, nullptr);
    if (m_bOfferSoundsItem)
        item(checked(IsSoundsInWallpaper()), TraySounds, "Enable sounds");
    if (m_bOfferMusicItem)
        item(checked(IsMusicInWallpaper()), TrayMusic, "Enable music");
    AppendMenuA(hMenu, MF_SEPARATOR, 0, nullptr);
    item(0, TraySettings, "Settings...");
    AppendMenuA(hMenu, MF_SEPARATOR, 0, nullptr);
    item(checked(m_bRunAtStartup != 0), TrayRunAtStartup, "Run at Windows startup");
    AppendMenuA(hMenu, MF_SEPARATOR, 0, nullptr);
    item(0, TrayExit, "Exit");
    return hMenu;
}

// Runs the menu's modal loop away from the main thread, so rendering can go on while it is open.
// TrackPopupMenu needs a window belonging to the calling thread, hence the small helper window.
// The application object must outlive this thread, as it is read again after the menu closes.
DWORD WINAPI CScreensaverApp::TrayMenuThread(LPVOID pParameter)
{
    CScreensaverApp* pApp = static_cast<CScreensaverApp*>(pParameter);
    HWND hHelper = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    HMENU hMenu = pApp->CreateTrayMenu();
    if (!hMenu)
    {
        if (hHelper)
            DestroyWindow(hHelper);
        return 0;
    }
    // The menu is shown where the click was even when the system refuses the foreground: the
    // foreground only lets a click elsewhere close it.
    POINT cursor = {};
    if (!SetForegroundWindow(hHelper))
        g_log.Printf("The tray menu could not take the foreground: a click elsewhere may not close it\n");
    if (GetCursorPos(&cursor))
    {
        // TPM_RETURNCMD makes the call return the chosen id instead of sending a command to the
        // helper window, which has no use for it.
        const int iCommand = TrackPopupMenu(hMenu, TPM_RIGHTALIGN | TPM_NONOTIFY | TPM_RETURNCMD, cursor.x, cursor.y, 0,
                                            hHelper, nullptr);
        // Without it the menu does not close properly when the user clicks elsewhere next time.
        PostMessageA(hHelper, WM_NULL, 0, 0);
        // Posting hands the work to the thread that owns the main window, so the command does not
        // run here. A menu closed without a choice posts id 0, which OnTrayCommand ignores.
        PostMessageA(pApp->m_hTrayMenuOwner, WM_COMMAND, WPARAM(WORD(iCommand)), 0);
    }
    DestroyMenu(hMenu);
    if (hHelper)
        DestroyWindow(hHelper);
    return 0;
}

void CScreensaverApp::OnTrayCommand(WORD wId)
{
    switch (wId)
    {
    case TrayExit:
        Quit();
        break;
    case TrayStart:
        StartWallpaper();
        break;
    case TrayStop:
        StopWallpaper();
        break;
    case TraySettings:
        StartSettingsProgram();
        break;
    case TrayRunAtStartup:
        // Both fields are updated before SetRunAtStartup, which takes no argument. The next menu
        // reads its tick from m_bRunAtStartup.
        m_bRunAtStartup = m_bRunAtStartup ? 0 : 1;
        m_bRunAtStartupChanged = 1;
        SetRunAtStartup();
        break;
    case TrayRestart:
        RestartSelf();
        break;
    case TraySounds:
        ToggleSoundsInWallpaper();
        break;
    case TrayMusic:
        ToggleMusicInWallpaper();
        break;
    default:
        break;
    }
}

// The screensaver may be installed under its name with spaces or with underscores. For "Blue Lake"
// the underscore form Blue_Lake.scr is used when the volume is NTFS and that file exists;
// otherwise the path becomes "Blue Lake.scr", without a check that it is there.
void CScreensaverApp::StartSettingsProgram()
{
    char szFileSystem[32] = {};
    GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, szFileSystem, sizeof(szFileSystem));
    std::string strFileSystem = szFileSystem;
    for (char& c : strFileSystem)
        c = char(toupper(static_cast<unsigned char>(c)));
    char szSystem[MAX_PATH] = {};
    GetSystemDirectoryA(szSystem, MAX_PATH);
    const std::string strName = m_strScreensaverName + ".scr";
    std::string strName2 = strName;
    std::replace(strName2.begin(), strName2.end(), ' ', '_');
    std::string strPath = std::string(szSystem) + "\\" + strName2;
    if (strFileSystem != "NTFS" || GetFileAttributesA(strPath.c_str()) == INVALID_FILE_ATTRIBUTES)
        strPath = std::string(szSystem) + "\\" + strName;
    // The quotes keep a path with spaces together as one argument; /c is the standard switch that
    // asks a screensaver for its settings dialog.
    const std::string strCommand = "\"" + strPath + "\" /c";
    g_log.Printf("Starting settings program: %s ... ", strCommand.c_str());
    if (StartProcess(nullptr, strCommand))
        g_log.Printf("succeeded\n");
    else
        g_log.Printf("failed (%u)\n", unsigned(GetLastError()));
}
