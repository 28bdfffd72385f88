// The screensaver layer between the Direct3D application framework and the product.
//
// It reads the mode from the command line (screensaver, or wallpaper with "/w"), keeps one
// renderer of each mode through named mutexes and events, pauses a running wallpaper while a
// screensaver runs, opens the log with its banner, owns the user's settings tree and the shell's
// tuning set, translates the shell's texts into the user's language, sets up the device objects
// (widescreen emulation, gamma, texture quality, hotkeys, frame limit, splash target), clears and
// brackets every frame around the product's scene, draws the FPS text, the tuning panel and the
// timed screen messages over it, and takes everything down in a fixed order at the end. The
// product derives from it, sets its names in its constructor and fills the scene hooks
// (InitScene, UpdateFrame, RenderScene, DeleteSceneObjects). One instance per process, on the
// entry function's stack; main thread only.
#pragma once

#include "Engine/BitmapFont.h"
#include "Engine/CachedText.h"
#include "Engine/D3DApplication.h"
#include "Engine/DesktopComposition.h"
#include "Engine/Map.h"
#include "Engine/Node.h"
#include "Engine/Scene.h"
#include "Engine/SoundObject.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"

#include <d3d9.h>
#include <shellapi.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDeviceManager;
class CMusicPlayer;

// Timed texts over the frame, faded in and out on a clock of their own. A process-wide list made
// on first use and never destroyed; main thread only.
class CScreenMessages
{
public:
    struct Message
    {
        std::string strText;
        float fStart = 0.0f; // seconds on the list's timer
        float fDuration = 0.0f;
        float x = 0.0f, y = 0.0f;
        D3DXCOLOR colour;
        float fScale = 1.0f;
        int iAlpha = 0; // 0 to 255, as last drawn
    };

    static CScreenMessages& Instance();

    void Add(const std::string& strText, float x, float y, const D3DXCOLOR& colour, float fScale, float fDelay,
             float fDuration);
    // Removes the expired messages and queues the visible ones (shadow, then text) into text.
    void Draw(CachedText& text);
    void SetShadowOffset(float x, float y)
    {
        m_fShadowX = x;
        m_fShadowY = y;
    }
    void Clear() { m_messages.clear(); }

    std::vector<Message>& GetMessages() { return m_messages; }
    CLocalTimer& GetTimer() { return m_timer; }
    float GetFadeIn() const { return m_fFadeIn; }
    float GetFadeOut() const { return m_fFadeOut; }

private:
    CScreenMessages();

    float m_fFadeIn = 0.25f;
    float m_fFadeOut = 0.25f;
    float m_fShadowX = 0.8f;
    float m_fShadowY = 0.9f;
    CLocalTimer m_timer;
    std::vector<Message> m_messages;
};

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier
{
public:
    typedef std::function<bool(void*)> HotkeyCallback;
    struct Hotkey
    {
        int iKey = 0;
        UINT uMessage = 0;
        HotkeyCallback callback;
        std::string strLabel;
        std::string strDescription;
        void* pUserValue = nullptr;
    };

    // strCommandLine: GetCommandLineA's text (program path included); "/w" picks wallpaper mode.
    explicit CScreensaverApp(const std::string& strCommandLine);
    ~CScreensaverApp() override;

    // Framework hooks.
    HRESULT InitApplication() override;
    HRESULT InitDeviceObjects() override;
    HRESULT RestoreDeviceObjects() override;
    HRESULT UpdateFrame() override = 0;
    HRESULT Render() override;
    HRESULT DeleteResources() override;
    void PollEvents() override;
    void SelectVideoMode(UINT uAdapter) override;
    HRESULT Create(HINSTANCE hInstance) override;
    int Run() override;
    std::string Translate(const std::string& strText) override;
    std::string GetAppName() override { return m_strAppName; }
    std::string GetAppNameLowercase() override { return m_strAppNameLower; }
    std::string GetAppVersion() override { return m_strVersion; }
    // "en", "de", "fr" or "ru" from the product key's "Language", read at every call.
    std::string GetLanguageCode() override;
    // The program's RCDATA "BUILDHASH" (read once); empty without it.
    std::string GetBuildHash() override;
    // The screensaver's and wallpaper's handling in front of the framework's: input and lost
    // activation end a screensaver, the reload message re-reads the settings.
    LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // The shell's own hooks, in this order.
    virtual void LoadingScreenHook() {}
    // Adds the steps and redraws the loading screen, at most once per 50 ms unless at 100 %.
    virtual void DrawLoadingScreen(unsigned uSteps);
    // The hotkey list in two columns (label, description) into the shell text; reference pixels
    // of a 1024 x 768 frame.
    virtual void DrawHotkeyList(D3DCOLOR colour, unsigned x, unsigned y, unsigned uLineHeight);
    virtual void UserHook3() {}
    // The current alpha of the oldest screen message; 0 without one.
    virtual int GetFirstMessageAlpha();
    // F1: shows the hotkey list line by line, or lets a shown list end early from its last line.
    virtual void ToggleHelp();
    // The full path of the first place of the installation that holds the file; empty when none.
    virtual std::string FindInstallPaths(const std::string& strFileName);
    // The folder (with its final "\") of the external scene pack m_strAppNameLower + ".sss";
    // without one, the program is started again with "/SHOWNORES" and this process ends (exit
    // code 1), or, when that start fails, the text is empty.
    virtual std::string CheckExternalScenePack();
    // Keys and buttons: hotkeys, the controlled camera's keys, else the screensaver ends (not
    // before the first frame, never on Print Screen). True when the input was taken.
    virtual bool OnKeyDown(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // A move to another place than the first one seen ends the screensaver, unless
    // "DisableOnMouseActivate" is set.
    virtual bool OnMouseMove(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // wParam non-zero: sounds and music silent; zero: back to the settings' volumes.
    virtual bool ToggleMute(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Developer keys: F1 the first scene camera from "Camera01" on, F2 the controlled camera.
    virtual bool OnDebugKey(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The tuning panel's keys while "EnableControl" is on (Escape saves and ends).
    virtual bool OnTuningPanelKey(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The product's developer keys for its tuning sets; true when the key was taken.
    virtual bool ReloadTuningFile(HWND, UINT, WPARAM, LPARAM) { return false; }
    // The product's scene: built once after the device exists, drawn once per frame between the
    // clear and the overlays, deleted while the device still exists.
    virtual HRESULT InitScene() = 0;
    // Starts DirectSound for the effects unless "DisableSound" and for the music unless
    // "DisableMusic" (a failed start turns the setting on); the music player exists afterwards.
    virtual void InitSounds();
    virtual int LoadSettings();
    virtual void SetDefaultSettings();
    // Every sound of m_Sounds (only the 3-D ones when asked) at iPercent of "SoundsVolumePercentage".
    virtual void SetSoundsVolume(int iPercent, bool bOnly3D);
    virtual void ReleaseSounds();
    virtual int DeleteSceneObjects() = 0;
    virtual void UpdateSounds();
    // The listener's distance factor from the main scene's two metre markers, when both exist.
    void ApplyMeterMarkers();
    virtual void RenderScene() = 0;
    // Sampler filters by the device's caps and the settings, the fixed render states and the mip
    // levels of the maps; again after every device reset.
    virtual void SetupTextureFiltering();
    // Scene-object operations for the product's walks; each changes geometry objects (kind 0)
    // only. Visible with the geometry subtree; the ambient override off (its colour kept); the
    // "Projection" map slot of every mesh's material on or off.
    static void ShowGeomObject(Object* pObject);
    static void ClearAmbientOverride(Object* pObject);
    static void EnableProjectionMap(Object* pObject);
    static void DisableProjectionMap(Object* pObject);
    // The shell's hotkey actions; pUserValue is the key code.
    virtual bool OnHotkey(void* pUserValue);
    virtual void AddHotkey(int iKey, int iUnused, UINT uMessage, const std::string& strLabel,
                           const std::string& strDescription, const HotkeyCallback& callback, void* pUserValue);

    // The four interfaces.
    void OnTuningValueChanged(const std::string& /*strName*/, const float& /*value*/) override {}
    int OnLoadingProgress(int, int) override;
    // Halves both sizes unless the textures are to keep their full size.
    void ModifyTextureSize(const std::string& strFileName, UINT* puWidth, UINT* puHeight) override;

    // Starts a new wallpaper instance and closes this one.
    void RestartSelf();
    void Quit();
    // Closes every other renderer of this mode: same program file, a window titled for this mode.
    void RestoreDesktopLeftBehind();
    // A wallpaper that holds its mutex gives the desktop back from its record at once: after a
    // crash, and on a close taken while loading, whose usual end may never come.
    void RestoreDesktopFromRecord();
    // A close taken while the product loads: held until the loading is over.
    void HoldCloseUntilLoaded();
    void TerminateOtherInstances();
    void ResizeToClientRect();
    // The program's path in quotes followed by " /w".
    std::string GetRunAtStartupCommand();
    bool GetRunAtStartup() const { return m_bRunAtStartup != 0; }
    // m_bRunAtStartup from HKCU's Run value (compared without case); unchanged when unreadable.
    void ReadRunAtStartup();
    // Writes the Run value (the command, or "" for off) when the user chose a state.
    void SetRunAtStartup();
    void SetRunAtStartupFlag(bool bOn) { m_bRunAtStartup = bOn; }
    void MarkRunAtStartupChanged() { m_bRunAtStartupChanged = 1; }
    HWND GetTrayCommandWindow() const { return m_hTrayMenuOwner ? m_hTrayMenuOwner : m_hMainWnd; }

    // The wallpaper's tray icon (id 15 on the main window, callback WM_USER + 1000) and its
    // menu. Added once the desktop output is ready, removed when the wallpaper ends; failures of
    // the notification area are not reported.
    void AddTrayIcon();
    // Modifies the icon, adding it again when the notification area lost it.
    void UpdateTrayIcon();
    void RemoveTrayIcon();
    // A balloon on the icon: strText through Translate, the wallpaper's name as its title.
    void ShowBalloon(const std::string& strText, float fSeconds);
    // The tray callback, the desktop wallpaper's change and the re-created taskbar: 0 when the
    // message was handled, -1 when the window procedure goes on with it.
    LRESULT OnShellMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // One thread per right click: shows the menu and posts the chosen command (0 when dismissed)
    // to the menu's owner. pApp is the application.
    static DWORD WINAPI TrayMenuThread(LPVOID pApp);
    // The menu as the state of the moment shows it; the caller destroys it. Null on failure.
    HMENU CreateTrayMenu();
    // A tray command on the main thread; other identifiers (0 for a dismissed menu) do nothing.
    void OnTrayCommand(WORD wId);
    // The settings program "<screensaver name>.scr /c" from the system folder.
    void StartSettingsProgram();

    // The animated wallpaper stopped from the tray or by the user's new desktop wallpaper, and
    // started again (a new instance when the display mode or composition no longer fits).
    void StopWallpaper();
    void StartWallpaper();
    // True when the desktop's "WallPaper" text differs from the last one seen; consumes the
    // registry notification and arms it again. False without a notification.
    bool WatchWallpaperSetting();
    bool IsWallpaperStopped() const { return !m_bRenderActive; }
    // The path as it is now and the first armed notification on HKCU "Control Panel\Desktop".
    void StartWallpaperWatch();
    // The wallpaper's end after the loop: the Run value, the icon, the desktop, composition.
    void EndWallpaper();
    // Stops a running wallpaper with a balloon when the watch saw the user's new wallpaper; the
    // watch runs while stopped too, so that the path seen stays current.
    void StopOnWallpaperChange();
    // InitDeviceObjects' wallpaper step: the key wallpaper, the Run value, the tray icon and the
    // watch.
    void StartWallpaperOutput();
    // A composition change that no longer fits the output path stops the wallpaper.
    void OnCompositionChanged();

    // The monitor's aspect ratio as the user set it ("MonitorAspectRatio"); m_fAspectRatio for an
    // unknown choice.
    float GetMonitorAspectRatio();
    // The overlay text factor of the back buffer's width class.
    float GetWidthClassScale() const;
    void LoadShellFont();
    bool IsSoundsInWallpaper() { return m_Settings.Get("SoundsInWallpaper").GetInt() > 0; }
    bool IsMusicInWallpaper() { return m_Settings.Get("MusicInWallpaper").GetInt() > 0; }
    // The tray's two switches: the setting flips and is written to the registry at once; an
    // active application toggles the mute now, a stopped or paused one at its next resume.
    void ToggleSoundsInWallpaper();
    void ToggleMusicInWallpaper();
    bool IsSoundsItemOffered() const { return m_bOfferSoundsItem; }
    bool IsMusicItemOffered() const { return m_bOfferMusicItem; }
    // A sound object of the application's own list, read from a resource or file of that name
    // (WAV for ".wav" and ".WAV", else Ogg) once sounds are ready; kept in the list even when its
    // creation failed.
    SoundObject* AddSound(const char* szFileName, bool b3D, bool bFrequencyControl);
    SoundObject* AddSound(const std::string& strFileName, bool b3D, bool bFrequencyControl)
    {
        return AddSound(strFileName.c_str(), b3D, bFrequencyControl);
    }
    CMusicPlayer* GetMusicPlayer() const { return m_pMusicPlayer; }

    // The display name of the running mode (the wallpaper's or the screensaver's).
    const std::string& GetDisplayName() const { return m_bWallpaperMode ? m_strWallpaperName : m_strScreensaverName; }
    // "Software\Quorvantis\" + the screensaver's name.
    std::string GetProductKey() const;

    // The names of the mode's kernel objects.
    static const char* const ScreensaverMutexName;
    static const char* const ScreensaverEventName;
    static const char* const WallpaperMutexName;
    static const char* const WallpaperEventName;
    static const char* const PauseEventName;

protected:
    // "%u.%u" of the program file's version resource; strVersion is kept without one.
    static void ReadFileVersion(std::string& strVersion);
    // The centred part of m_FullViewport with the aspect ratio m_fEmulatedAspectRatio, for the
    // monitor's pixel shape.
    void SetEmulationViewport();
    HRESULT CreateInstanceObjects();
    // The settings the framework reads at device creation, from m_Settings.
    void CopySettingsToFramework();
    // "/SHOWEXCEPTION": the crash-report dialog for the crashed instance's files; never returns.
    [[noreturn]] void ShowCrashReport();
    void InstallCrashHandling();
    void SetupGamma();
    void SetupFrameLimit();
    void RegisterHotkeys();
    void ClearFrame();
    void CountFrame();
    void LogMemoryUse();
    void DrawTuningPanel();
    void DrawFpsText();
    void ReadOverlayValues();
    void OpenSettingsProgram();
    // The loading screen's parts.
    void LoadLoadingLogo(UINT uWidth, UINT uHeight, float sy);
    void DrawLoadingBar(float sx, float sy, UINT uHeight, unsigned uPercent);
    void ReleaseLoadingLogo();
    // Closes a screensaver (a wallpaper with its desktop output keeps running).
    void EndScreensaver(HWND hWnd);
    void ToggleWidescreenEmulation();
    void TakeScreenshot();
    // The overlay path's desktop output controller exists and is set up.
    bool IsDesktopOutputSetUp();

public:
    std::string m_strAppName;
    std::string m_strScreensaverName;
    std::string m_strWallpaperName;
    std::string m_strAppNameLower;
    std::string m_strVersion;
    std::string m_strBuildHash;
    std::string m_strWindowTitle; // m_szWindowTitle points into it
    HANDLE m_hInstanceMutex = nullptr;
    HANDLE m_hQuitEvent = nullptr;
    HANDLE m_hPauseEvent = nullptr;
    int m_bPausedByScreensaver = 0;
    BitmapFont m_ShellFont;
    CachedText m_ShellText;
    Scene* m_pMainScene = nullptr;
    CMusicPlayer* m_pMusicPlayer = nullptr;
    std::vector<SoundObject*> m_Sounds;
    bool m_bMusicInitPending = true;
    bool m_bMusicReady = false;
    bool m_bSoundsInitPending = true;
    bool m_bSoundsReady = false;
    bool m_bSoundsMutedByPause = false;
    bool m_bMusicMutedByPause = false;
    bool m_bOfferSoundsItem = true;
    bool m_bOfferMusicItem = true;
    Node m_Settings;
    CDeviceManager* m_pDeviceManager = nullptr; // not owned; set when the device objects start
    // The product's animation clock: speed 1 from 0 on the global frame clock.
    CLocalTimer m_SceneTimer;
    int m_bShowFPS = 0;
    BYTE m_bShowFPSChanged = 0;
    BYTE m_bWidescreenChanged = 0;
    BYTE m_bNoFpsHotkey = 1;
    BYTE m_bWidescreenEmulation = 0;
    float m_fWidthClassScale[4] = {1.5f, 1.35f, 1.2f, 1.1f};
    int m_bHighQualityTextures = 1;
    BYTE m_bOpenSettingsOnExit = 0;
    UINT m_uReloadMessage = 0;
    TuningControl m_ShellTuning;
    std::vector<Hotkey> m_Hotkeys;
    unsigned m_uFrameCount = 0;
    float m_fLowestFps = 0.0f;
    float m_fHighestFps = 0.0f;
    float m_fFirstFrameTime = 0.0f;
    NOTIFYICONDATAA m_TrayIconData;
    BYTE m_bRunAtStartup = 0;
    BYTE m_bRunAtStartupChanged = 0;
    int m_nMouseX = -1;
    int m_nMouseY = -1;
    bool m_bAutostartSwitch = false; // "/a" was given

    // Device-object and overlay state.
    D3DCOLOR m_BackgroundColor = 0xff000000;
    D3DVIEWPORT9 m_FullViewport = {};
    D3DVIEWPORT9 m_EmulationViewport = {};
    float m_fEmulatedAspectRatio = 1.6f;
    bool m_bExtraWideScreen = false;
    float m_fAspectRatio = 4.0f / 3.0f;
    bool m_bNoWidescreenHotkey = false;
    float m_fGamma = 1.0f;
    bool m_bFrameRendered = false;
    bool m_bShowTuningPanel = true;
    HANDLE m_hWallpaperWatchEvent = nullptr;
    HKEY m_hDesktopKey = nullptr;
    std::string m_WallpaperPath;
    UINT m_uTaskbarCreatedMessage = 0;
    HWND m_hTrayMenuOwner = nullptr;
    // The composition switch the wallpaper uses; tests put their own in its place.
    CDesktopComposition m_DesktopComposition;
    CDesktopComposition* m_pDesktopComposition = &m_DesktopComposition;
    bool m_bCompositionAtStart = false; // read before the framework's set-up
    unsigned m_uLoadingIndex = 0;
    unsigned m_uLoadingCount = 0;
    // The loading screen's logo (from the first drawn frame until loading is over) and where it
    // goes; the throttle's last frame.
    IDirect3DTexture9* m_pLoadingLogo = nullptr;
    bool m_bLoadingLogoTried = false;
    bool m_bLoadingScreenShown = false; // its first frame was presented (and logged)
    RECT m_rcLoadingLogo = {};
    float m_fLoadingLogoBottom = 0.0f;
    BYTE m_uLastLoadingPercent = 255;
    bool m_bLoadingDrawn = false;
    double m_dLastLoadingDraw = 0.0;
    // A WM_CLOSE (or WM_QUIT) taken by the loading pump: the close waits for the end of
    // InitDeviceObjects and then goes through the window procedure like any other.
    bool m_bCloseAfterLoading = false;
    bool m_bLoadingInProgress = false; // inside InitDeviceObjects
    // The F1 help: shown once, its clock, and the timing of the last list shown.
    bool m_bHelpFirstTime = true;
    std::unique_ptr<CLocalTimer> m_pHelpTimer;
    float m_fHelpLastDelay = 0.0f;
    float m_fHelpLastDuration = 7.0f;

protected:
    // One-time reads of the first frame.
    bool m_bFirstRenderDone = false;
    bool m_bPanelEnabled = false;
    D3DXCOLOR m_FpsColour = D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f);
    float m_fShadowX = 0.0f;
    float m_fShadowY = 0.0f;
    char m_szFpsText[32] = {};
    // The wallpaper's pause poll.
    bool m_bPausePollStarted = false;
    DWORD m_dwLastPausePoll = 0;
};

// The name of the wallpaper's value under HKCU's Run key.
extern const char* const g_szRunAtStartupValue;

// The display name of the screensaver, from the start of Create (crash callbacks read it).
extern std::string g_strAppDisplayName;
