// The animated wallpaper's stop and start from the tray, the watch on the user's desktop
// wallpaper, and the wallpaper's end after the main loop.
#include "Engine/ScreensaverApp.h"

#include "Engine/Log.h"
#include "Engine/MusicPlayer.h"
#include "Engine/SoundDevice.h"
#include "Engine/RenderToDesktop.h"
#include "Engine/WinUtils.h"

namespace
{
const char* const c_szDesktopKey = "Control Panel\\Desktop";

std::string ReadDesktopWallpaper()
{
    std::string strPath;
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, c_szDesktopKey, "WallPaper", strPath, false)))
        strPath.clear();
    return strPath;
}
} // namespace

bool CScreensaverApp::IsDesktopOutputSetUp()
{
    return m_pRenderToDesktop && m_pRenderToDesktop->IsInitialized();
}

void CScreensaverApp::StopWallpaper()
{
    m_bRenderActive = 0;
    if (IsDesktopOutputSetUp())
    {
        m_pRenderToDesktop->RestoreDesktop();
        m_pDesktopComposition->RestoreIfTurnedOff();
    }
    else if (m_bWallpaperWindowMode)
    {
        ShowWindow(m_hMainWnd, SW_HIDE);
        NotifyProgman();
    }
    if (m_bSoundsReady && IsSoundsInWallpaper())
    {
        ToggleMuteAllSounds();
        m_bSoundsMutedByPause = true;
    }
    if (m_pMusicPlayer && IsMusicInWallpaper())
    {
        m_pMusicPlayer->ToggleMute();
        m_bMusicMutedByPause = true;
    }
}

void CScreensaverApp::StartWallpaper()
{
    const bool bComposition = m_pDesktopComposition->IsEnabled();
    g_log.Printf("Start wallpaper: composition %s\n", bComposition ? "Enabled" : "Disabled");
    D3DDISPLAYMODE mode = {};
    const DWORD nAdapter = m_nMainAdapter < MaxAdapters ? m_nMainAdapter : 0;
    const D3DDISPLAYMODE& recorded = m_Adapters[nAdapter].DesktopDisplayMode;
    const bool bModeRead = m_pD3D && SUCCEEDED(m_pD3D->GetAdapterDisplayMode(nAdapter, &mode));
    if ((bModeRead && (mode.Width != recorded.Width || mode.Height != recorded.Height)) ||
        (m_bWallpaperWindowMode && !bComposition))
    {
        RestartSelf();
    }
    else
    {
        if (m_pGlobalTimer)
            m_pGlobalTimer->SetTime(float(m_pGlobalTimer->GetTime()));
        m_bRenderActive = 1;
        if (IsDesktopOutputSetUp())
        {
            m_pRenderToDesktop->ShowKeyWallpaper();
            m_pRenderToDesktop->ApplyColourKey();
            m_pDesktopComposition->TurnOff();
        }
        else if (m_bWallpaperWindowMode)
        {
            ShowWindow(m_hMainWnd, SW_SHOWNA);
            NotifyProgman();
        }
    }
    if (m_bSoundsReady && IsSoundsInWallpaper() && m_bSoundsMutedByPause)
    {
        ToggleMuteAllSounds();
        m_bSoundsMutedByPause = false;
    }
    if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicMutedByPause)
    {
        m_pMusicPlayer->ToggleMute();
        m_bMusicMutedByPause = false;
    }
}

bool CScreensaverApp::WatchWallpaperSetting()
{
    if (!m_hWallpaperWatchEvent || WaitForSingleObject(m_hWallpaperWatchEvent, 0) != WAIT_OBJECT_0)
        return false;
    if (m_hDesktopKey)
        RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperWatchEvent, TRUE);
    const std::string strPath = ReadDesktopWallpaper();
    // Any write under the key signals, the program's own "WallpaperStyle" among them: only
    // another picture counts.
    const bool bChanged = strPath != m_WallpaperPath;
    m_WallpaperPath = strPath;
    return bChanged;
}

void CScreensaverApp::StartWallpaperWatch()
{
    m_WallpaperPath = ReadDesktopWallpaper();
    m_hWallpaperWatchEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (RegOpenKeyExA(HKEY_CURRENT_USER, c_szDesktopKey, 0, KEY_NOTIFY, &m_hDesktopKey) != ERROR_SUCCESS)
        m_hDesktopKey = nullptr;
    if (m_hDesktopKey && m_hWallpaperWatchEvent)
        RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWallpaperWatchEvent, TRUE);
}

void CScreensaverApp::StopOnWallpaperChange()
{
    // The watch runs while stopped as well: a picture chosen then is no reason to stop the next
    // start.
    if (WatchWallpaperSetting() && m_bRenderActive)
    {
        StopWallpaper();
        ShowBalloon("Wallpaper has been stopped.", 3.0f);
    }
}

void CScreensaverApp::EndWallpaper()
{
    SetRunAtStartup();
    RemoveTrayIcon();
    if (IsDesktopOutputSetUp())
    {
        m_pRenderToDesktop->RestoreDesktop();
        m_pRenderToDesktop->Release();
    }
    // Composition comes back only where this program took it away; a user's choice of no
    // composition stays.
    m_pDesktopComposition->RestoreIfTurnedOff();
}

void CScreensaverApp::RestoreDesktopFromRecord()
{
    // Without the mutex the record may be another running wallpaper's.
    if (!m_bWallpaperMode || !m_hInstanceMutex || !RenderToDesktop::HasRecord())
        return;
    g_log.Printf("Restoring the desktop from its record.\n");
    RenderToDesktop::RestoreFromRecord();
}

void CScreensaverApp::HoldCloseUntilLoaded()
{
    if (!m_bCloseAfterLoading && m_bWallpaperMode)
    {
        // The wallpaper is ending, but the loading may outlast the next instance's wait for it
        // (which then terminates this one): the desktop goes back now, and the loading frames
        // that follow apply no key.
        m_bColourKeyApplied = true;
        RestoreDesktopFromRecord();
    }
    m_bCloseAfterLoading = true;
    m_bRenderActive = 0;
}

void CScreensaverApp::StartWallpaperOutput()
{
    if (IsDesktopOutputSetUp())
    {
        // The overlay set-up turned composition off before this point when it was on at start.
        if (m_bCompositionAtStart && !m_pDesktopComposition->IsEnabled())
            m_pDesktopComposition->NoteTurnedOff();
        m_pRenderToDesktop->ShowKeyWallpaper();
    }
    ReadRunAtStartup();
    AddTrayIcon();
    StartWallpaperWatch();
}

void CScreensaverApp::OnCompositionChanged()
{
    g_log.Printf("WM_DWMCOMPOSITIONCHANGED\n");
    // The overlay path's own switch (off at each start) broadcasts this too: only a state that
    // the path cannot show its frames in stops the wallpaper.
    const bool bOn = m_pDesktopComposition->IsEnabled();
    if (m_bWallpaperWindowMode ? bOn : !bOn)
        return;
    ShowBalloon("Wallpaper has been stopped.", 3.0f);
    m_bRenderActive = 0;
    ShowWindow(m_hMainWnd, SW_HIDE);
    NotifyProgman();
}
