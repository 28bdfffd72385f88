// The screensaver layer's window messages, keys, hotkey actions, mouse, F1 help and the
// wallpaper's run-at-start-up value.
#include "Engine/ScreensaverApp.h"

#include "Engine/Camera.h"
#include "Engine/ControlledCamera.h"
#include "Engine/GeomObject.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Log.h"
#include "Engine/MusicPlayer.h"
#include "Engine/MusicTrack.h"
#include "Engine/Scene.h"
#include "Engine/Screenshot.h"
#include "Engine/SoundDevice.h"
#include "Engine/WinUtils.h"

#include <windowsx.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace
{
// Windows runs each value under this per-user key at logon, which is why both the read and the
// write go through HKEY_CURRENT_USER.
const char* const c_szRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const float c_fShellTextScale = 1.0f;
// Serves twice in ToggleHelp: as the life of the first help row and as the age in seconds past
// which F1 starts a new list.
const float c_fHelpDuration = 7.0f;

// Works byte by byte on its own copy. The cast to unsigned char matters, because tolower is
// undefined for negative values and a plain char may be negative.
std::string Lowercase(std::string strText)
{
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    return strText;
}

// GetKeyState sets the top bit while the key is held and the low bit for a toggled key. The mask
// drops the low bit, so a lock state is not taken for a press.
bool IsKeyDown(int iKey)
{
    return (static_cast<unsigned short>(GetKeyState(iKey)) & 0xF000) != 0;
}
} // namespace

// The value's name is fixed before the program's entry runs.
const char* const g_szRunAtStartupValue = "QuorvantisAnimatedWallpaper";

// ------------------------------------------------------------------------------------------------
// Window messages

LRESULT CScreensaverApp::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (!m_pd3dDevice)
    {
        // Without a device the framework's close path still has to end the loop.
        if (uMsg == WM_CLOSE)
            return CD3DApplication::MsgProc(hWnd, uMsg, wParam, lParam);
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    // A close sent while the product loads would pull the scene from under its loaders.
    if (uMsg == WM_CLOSE && m_bLoadingInProgress)
    {
        // Returning here keeps the base class from seeing the close. OnLoadingProgress makes the
        // same call for closes it finds in the queue; this covers those that reach the window
        // directly.
        HoldCloseUntilLoaded();
        return 0;
    }
    if (m_bWallpaperMode && m_bWallpaperOutputReady)
    {
        // Does not return: the shell handler and the base class get the composition change as
        // well.
        if (uMsg == WM_DWMCOMPOSITIONCHANGED)
            OnCompositionChanged();
        // A high word of zero marks a menu choice; an accelerator would carry 1 there.
        if (uMsg == WM_COMMAND && HIWORD(wParam) == 0)
        {
            OnTrayCommand(LOWORD(wParam));
            return 0;
        }
        // Zero means the shell handler has dealt with the message. Any other result is dropped and
        // the message goes on through the rest of the method.
        if (OnShellMessage(hWnd, uMsg, wParam, lParam) == 0)
            return 0;
    }
    // In this mode keys, mouse, activation and cursor messages skip the switch below and go
    // straight to the reload check and the base class.
    if (m_bWallpaperWindowMode)
    {
        if (uMsg == WM_DESTROY)
        {
            m_bRenderActive = 0;
            PostMessageA(hWnd, WM_CLOSE, 0, 0);
        }
    }
    else
    {
        switch (uMsg)
        {
        case WM_DESTROY:
            m_bRenderActive = 0;
            PostMessageA(hWnd, WM_CLOSE, 0, 0);
            break;
        case WM_ACTIVATEAPP:
            // A wParam of zero means another program has come to the front. A wallpaper whose
            // output is ready carries on, as it normally runs behind other programs; everything
            // else closes.
            if (wParam == 0 && (!m_bWallpaperMode || !m_bWallpaperOutputReady))
            {
                char szTitle[2048] = {};
                if (GetWindowTextA(GetForegroundWindow(), szTitle, sizeof(szTitle)) > 0)
                    g_log.Printf("WM_ACTIVATE received. New foreground window: %s\n", szTitle);
                m_bRenderActive = 0;
                PostMessageA(hWnd, WM_CLOSE, 0, 0);
            }
            break;
        case WM_SETCURSOR:
            if (!m_bWallpaperMode && !m_bShowCursorFullscreen && !m_bWindowedDevice)
                SetCursor(nullptr);
            // TRUE is returned whether or not the cursor was hidden, so the base class never gets
            // to choose a cursor in this mode.
            return TRUE;
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            // The product's tuning keys come before anything that could end the screensaver.
            if (uMsg == WM_KEYDOWN && ReloadTuningFile(hWnd, uMsg, wParam, lParam))
                break;
            // The results of OnKeyDown and OnMouseMove are ignored, so the message still reaches
            // the base class after either of them.
            if (!m_bWallpaperMode)
                OnKeyDown(hWnd, uMsg, wParam, lParam);
            break;
        case WM_MOUSEMOVE:
            if (!m_bWallpaperMode)
                OnMouseMove(hWnd, uMsg, wParam, lParam);
            break;
        // Returning 0 swallows the command, so the system menu cannot close the window and the
        // system cannot start a screensaver over this one. For example 0xF063 masks to 0xF060,
        // which is SC_CLOSE.
        case WM_SYSCOMMAND:
            // The low four bits are the system's own.
            if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE)
                return 0;
            break;
        case WM_USER:
            ToggleMute(hWnd, uMsg, wParam, lParam);
            break;
        default:
            break;
        }
    }
    // The number is only known at run time, so it cannot be a case label. Zero means there is
    // none; without that test WM_NULL, which is 0, would trigger a reload.
    if (m_uReloadMessage != 0 && uMsg == m_uReloadMessage)
    {
        g_log.Printf("Reload message received\n");
        LoadSettings();
        ReadRunAtStartup();
    }
    return CD3DApplication::MsgProc(hWnd, uMsg, wParam, lParam);
}

// ------------------------------------------------------------------------------------------------
// Run at start-up

void CScreensaverApp::ReadRunAtStartup()
{
    // The option counts as on only if the stored command is this program's own, compared without
    // regard to case as Windows paths are. An empty value means off, which is what SetRunAtStartup
    // stores for off. A failed read leaves m_bRunAtStartup as it was.
    std::string strValue;
    if (FAILED(ReadRegistryString(HKEY_CURRENT_USER, c_szRunKey, g_szRunAtStartupValue, strValue, true)))
        return;
    m_bRunAtStartup = !strValue.empty() && Lowercase(strValue) == Lowercase(GetRunAtStartupCommand());
}

// Touches the registry only when the option was changed. Switching it off overwrites the value
// with an empty string and does not delete it, and ReadRunAtStartup relies on reading that as off.
void CScreensaverApp::SetRunAtStartup()
{
    if (!m_bRunAtStartupChanged)
        return;
    const std::string strText = m_bRunAtStartup ? GetRunAtStartupCommand() : std::string();
    // A program path that did not fit its buffer is no path to start at logon.
    if (m_bRunAtStartup && strText.compare(0, 2, "\"\"") == 0)
    {
        // Whatever command was stored before stays in place.
        g_log.Printf("Run at start-up: the program path is not known, nothing written\n");
        return;
    }
    HKEY hKey = nullptr;
    // Under WOW64 a 32-bit process asks for the 64-bit view of the registry explicitly.
    const REGSAM access = KEY_SET_VALUE | (IsWow64() ? KEY_WOW64_64KEY : 0);
    if (RegCreateKeyExA(HKEY_CURRENT_USER, c_szRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &hKey,
                        nullptr) != ERROR_SUCCESS)
        return;
    // REG_SZ data includes its terminating null, hence the extra byte; an empty command is written
    // as one byte.
    RegSetValueExA(hKey, g_szRunAtStartupValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(strText.c_str()),
                   DWORD(strText.size() + 1));
    RegFlushKey(hKey);
    RegCloseKey(hKey);
}

// ------------------------------------------------------------------------------------------------
// Keys and mouse

void CScreensaverApp::EndScreensaver(HWND hWnd)
{
    // A wallpaper with its output ready is not ended by input. In other cases drawing stops at
    // once, while the close is posted, so the handler now running finishes before the window sees
    // it.
    if (m_bWallpaperMode && m_bWallpaperOutputReady)
        return;
    m_bRenderActive = 0;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
}

// Also receives mouse buttons, whose wParam is a set of flags and not a key. The order decides who
// gets the input: hotkeys, then the controlled camera, and only what neither takes ends the
// screensaver.
bool CScreensaverApp::OnKeyDown(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM)
{
    // With either Ctrl key held the hotkeys are passed over, so the same key can reach the camera
    // or end the screensaver.
    if (!IsKeyDown(VK_LCONTROL) && !IsKeyDown(VK_RCONTROL))
    {
        // The message is compared as well as the code, so a button whose flags equal a key code
        // does not fire that key's hotkey. A callback that returns false has not consumed the key:
        // the search goes on, and the key may still end the screensaver.
        for (const Hotkey& hotkey : m_Hotkeys)
        {
            if (WPARAM(hotkey.iKey) == wParam && hotkey.uMessage == uMsg && hotkey.callback &&
                hotkey.callback(hotkey.pUserValue))
                return true;
        }
    }
    // The camera's keys are reserved only while it is the scene's active camera; otherwise they
    // end the screensaver like other keys.
    CControlledCamera* pControlled = CControlledCamera::GetInstance();
    if (m_pMainScene && pControlled && m_pMainScene->GetActiveCamera() == pControlled &&
        pControlled->IsControlKey(int(wParam)))
        return true;
    // Input that arrives before the first frame, such as the key press that launched the program,
    // must not close it.
    if (!m_bFrameRendered)
        return true;
    // A button's wParam holds its modifier flags, which may spell the same number.
    if (uMsg == WM_KEYDOWN && wParam == VK_SNAPSHOT)
        return false;
    EndScreensaver(hWnd);
    return false;
}

bool CScreensaverApp::OnMouseMove(HWND hWnd, UINT, WPARAM, LPARAM lParam)
{
    // Moves before the first frame are not even recorded, so the starting position is taken from a
    // later one.
    if (!m_bFrameRendered)
        return true;
    if (m_Settings.Get("DisableOnMouseActivate").GetInt() != 0 || (m_bWallpaperMode && m_bWallpaperOutputReady))
        return false;
    // These macros keep the sign. On a monitor to the left of the origin x may be -20, which
    // LOWORD would turn into 65516.
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    // -1 stands for not recorded yet. Windows can send a move without any motion, so the first one
    // only sets the start: (640, 400) is stored and matches itself, then (641, 400) ends the
    // screensaver. The start is not moved afterwards, so a single pixel is enough.
    if (m_nMouseX == -1)
        m_nMouseX = x;
    if (m_nMouseY == -1)
        m_nMouseY = y;
    if (x == m_nMouseX && y == m_nMouseY)
        return false;
    EndScreensaver(hWnd);
    return false;
}

// Sets a state and does not flip it: a wParam other than zero silences, zero restores. With
// MusicVolumePercentage at 60, restoring puts sounds at 100 and music at 60.
bool CScreensaverApp::ToggleMute(HWND, UINT, WPARAM wParam, LPARAM)
{
    const bool bSilent = wParam != 0;
    SetSoundsVolume(bSilent ? 0 : 100, false);
    if (m_pMusicPlayer)
    {
        const int iVolume = bSilent ? 0 : m_Settings.Get("MusicVolumePercentage").GetInt();
        m_pMusicPlayer->SetVolume(iVolume);
        const int iPlaying = m_pMusicPlayer->GetPlayingTrack();
        // A negative index means nothing is playing and must be caught before the cast to
        // unsigned. The current track gets the volume itself, besides the player.
        if (CMusicTrack* pTrack = iPlaying >= 0 ? m_pMusicPlayer->GetTrack(unsigned(iPlaying)) : nullptr)
            pTrack->SetVolume(iVolume);
    }
    return false;
}

// True means the key was taken, which holds for F1 and F2 even when there is no scene to act on.
bool CScreensaverApp::OnDebugKey(HWND, UINT uMsg, WPARAM wParam, LPARAM)
{
    if (uMsg != WM_KEYDOWN || (wParam != VK_F1 && wParam != VK_F2))
        return false;
    if (!m_pMainScene)
        return true;
    if (wParam == VK_F2)
    {
        m_pMainScene->UseControlledCamera();
        return true;
    }
    Camera* pFound = nullptr;
    bool bStarted = false;
    m_pMainScene->ForEachObject(".*", [&](Object* pObject) {
        // Picks the first camera at or after the object named Camera01, in the scene's own order.
        // The start flag is set before the type test, so Camera01 itself qualifies if it is a
        // camera. With no match, pFound stays null and is passed on as such.
        if (!bStarted && pObject->GetName() == "Camera01")
            bStarted = true;
        if (bStarted && !pFound && pObject->GetTypeId() == Object::KindCamera)
            pFound = static_cast<Camera*>(pObject);
    });
    m_pMainScene->SetActiveCamera(pFound);
    return true;
}

// While EnableControl is above zero the panel claims everything it is given: messages other than
// key presses return true with no action.
bool CScreensaverApp::OnTuningPanelKey(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM)
{
    if (!(*m_ShellTuning.GetValueOrDefault("EnableControl", 0.0f) > 0.0f))
        return false;
    if (uMsg != WM_KEYDOWN)
        return true;
    // Escape posts the close directly and not through EndScreensaver, so it also closes a
    // wallpaper whose output is ready. Changed values are saved first.
    if (wParam == VK_ESCAPE)
    {
        if (m_ShellTuning.IsModified())
            m_ShellTuning.Save("values.txt");
        m_bRenderActive = 0;
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
    }
    m_ShellTuning.OnKeyDown(unsigned(wParam));
    return true;
}

// ------------------------------------------------------------------------------------------------
// Hotkey actions

bool CScreensaverApp::OnHotkey(void* pUserValue)
{
    // The pointer carries the key code itself and must never be dereferenced. INT_PTR is as wide
    // as a pointer, so the first cast loses nothing.
    switch (static_cast<int>(reinterpret_cast<INT_PTR>(pUserValue)))
    {
    case VK_F1:
        ToggleHelp();
        return true;
    case 'W':
        // The key is declined when the product disables it, when Tuning.EnableDraw is 0.5 or more,
        // or on an extra wide screen.
        if (m_bNoWidescreenHotkey || !(*m_ShellTuning.GetValueOrDefault("Tuning.EnableDraw", 0.0f) < 0.5f) ||
            m_bExtraWideScreen)
            return false;
        ToggleWidescreenEmulation();
        return true;
    case 'F':
        if (m_bNoFpsHotkey)
            return false;
        m_bShowFPSChanged = 1;
        m_bShowFPS = !m_bShowFPS;
        return true;
    case 'M':
        ToggleMuteAllSounds();
        if (m_pMusicPlayer)
            m_pMusicPlayer->ToggleMute();
        return true;
    case 'P':
        TakeScreenshot();
        return true;
    case 'S':
        // Only leaves notes for the exit. Returning false reports the key as not consumed, so
        // OnKeyDown can go on to end the screensaver.
        m_bResetBeforeRelease = true;
        m_bOpenSettingsOnExit = 1;
        return false;
    // Reported as consumed although nothing is done, so the key does not end the screensaver.
    case VK_F9:
        return true;
    default:
        return false;
    }
}

void CScreensaverApp::ToggleWidescreenEmulation()
{
    m_bWidescreenEmulation = !m_bWidescreenEmulation;
    // The new ratio has to be stored before the loop below, which hands cameras the address of
    // this member.
    m_fAspectRatio = m_bWidescreenEmulation ? m_fEmulatedAspectRatio : GetMonitorAspectRatio();
    if (m_pMainScene)
    {
        // The callback takes one integer parameter, so the address of m_fAspectRatio travels in
        // it. Inactive cameras are updated too, so a later camera switch keeps the right shape.
        m_pMainScene->ForEachObjectWithParam(
            ".*",
            [](Object* pObject, intptr_t param) {
                if (pObject->GetTypeId() == Object::KindCamera)
                    static_cast<Camera*>(pObject)->SetAspectRatio(*reinterpret_cast<const float*>(param));
            },
            reinterpret_cast<intptr_t>(&m_fAspectRatio));
    }
    m_bWidescreenChanged = 1;
}

// The screenshot's failures are the user's bad luck, not the screensaver's end: logged, and the
// clock goes on.
void CScreensaverApp::TakeScreenshot()
{
    // The clock stands still during the capture, so the animation does not jump by the time it
    // took. Resume comes after the try block and so also runs when a logged failure was caught.
    if (m_pGlobalTimer)
        m_pGlobalTimer->Pause();
    try
    {
        Screenshot(m_nMainAdapter, m_bMultiMonitorMode != 0, m_pd3dDevice, m_strAppName.c_str(), nullptr);
    }
    catch (const std::exception& error)
    {
        g_log.Printf("Screenshot failed: %s\n", error.what());
    }
    if (m_pGlobalTimer)
        m_pGlobalTimer->Resume();
}

// ------------------------------------------------------------------------------------------------
// Scene-object operations

namespace
{
// The type id is checked before the static_cast, which does no check of its own. Null or another
// kind of object gives null, so callers can pass in whatever they hold.
GeomObject* AsGeometry(Object* pObject)
{
    return pObject && pObject->GetTypeId() == Object::KindGeometry ? static_cast<GeomObject*>(pObject) : nullptr;
}

// Switches the projection map on the material of each mesh of the object; meshes without a
// material are skipped.
void SetProjectionMap(Object* pObject, bool bEnabled)
{
    GeomObject* pGeometry = AsGeometry(pObject);
    if (!pGeometry)
        return;
    for (int i = 0; i < pGeometry->GetMeshCount(); ++i)
    {
        Mesh* pMesh = pGeometry->GetMesh(i);
        if (Material* pMaterial = pMesh ? pMesh->GetMaterial() : nullptr)
            pMaterial->SetMapEnabled(MapIdProjection, bEnabled);
    }
}
} // namespace

void CScreensaverApp::ShowGeomObject(Object* pObject)
{
    if (GeomObject* pGeometry = AsGeometry(pObject))
        pGeometry->SetVisible(true, true);
}

void CScreensaverApp::ClearAmbientOverride(Object* pObject)
{
    if (GeomObject* pGeometry = AsGeometry(pObject))
        pGeometry->ClearAmbientOverride();
}

void CScreensaverApp::EnableProjectionMap(Object* pObject)
{
    SetProjectionMap(pObject, true);
}

void CScreensaverApp::DisableProjectionMap(Object* pObject)
{
    SetProjectionMap(pObject, false);
}

// ------------------------------------------------------------------------------------------------
// F1 help

void CScreensaverApp::ToggleHelp()
{
    if (!m_pHelpTimer)
        m_pHelpTimer.reset(new CLocalTimer(1.0f, 0.0f, GetGlobalTimer()));
    CScreenMessages& messages = CScreenMessages::Instance();
    const float s = GetWidthClassScale();
    const float t = float(m_pHelpTimer->GetTime());
    // Starts a new list on the first press or once the old one has run its 7 seconds. A press in
    // between tries to shorten the list on screen instead.
    if (m_bHelpFirstTime || t > c_fHelpDuration)
    {
        m_bHelpFirstTime = false;
        // With m_fScaleX at 2 the keys start at x 74 and the descriptions at 114, 40 pixels
        // further on.
        const int iKeyX = int(m_fScaleX * 37.0f);
        const int iDescriptionX = int(m_fScaleX * 20.0f + float(iKeyX));
        int iRow = int(100.0f * m_fScaleY);
        const int iStep = int(m_fScaleY * 15.0f + s * 2.0f);
        // The mask keeps each channel within one byte, so a tuned value of 300 wraps to 44 and
        // does not spill into its neighbour.
        const D3DXCOLOR colour(D3DCOLOR_ARGB(255, unsigned(int(*m_ShellTuning.GetValueOrDefault("LogoColorR", 255.0f))) & 0xFF,
                                             unsigned(int(*m_ShellTuning.GetValueOrDefault("LogoColorG", 255.0f))) & 0xFF,
                                             unsigned(int(*m_ShellTuning.GetValueOrDefault("LogoColorB", 255.0f))) & 0xFF));
        float fDelay = 0.0f, fDuration = c_fHelpDuration;
        for (const Hotkey& hotkey : m_Hotkeys)
        {
            // A hotkey lacking either text still works but is not listed, and it takes up no row
            // or delay.
            if (hotkey.strLabel.empty() || hotkey.strDescription.empty())
                continue;
            const float fScale = c_fShellTextScale * m_ShellText.GetScale();
            messages.Add(hotkey.strLabel, float(iKeyX), float(iRow), colour, fScale, fDelay, fDuration);
            messages.Add(hotkey.strDescription, float(iDescriptionX), float(iRow), colour, fScale, fDelay, fDuration);
            // Rows appear one after another and vanish from the bottom up. Row one shows from 0 to
            // 7.0 seconds, row two from 0.1 to 6.85, row three from 0.2 to 6.7.
            fDelay += 0.1f;
            iRow += iStep;
            fDuration -= 0.25f;
        }
        // These are one step past the last row: after four rows the delay is 0.4 and the duration
        // 6.0.
        m_fHelpLastDelay = fDelay;
        m_fHelpLastDuration = fDuration;
        m_pHelpTimer->SetTime(0.0f);
        return;
    }
    // Only a list that has fully faded in and not begun to fade out is cut short.
    const float i = messages.GetFadeIn(), o = messages.GetFadeOut();
    // With four rows, a fade-in of 0.5 and a fade-out of 1, F1 acts only between 0.9 and 5.4
    // seconds.
    if (!(t > i + m_fHelpLastDelay && m_fHelpLastDuration + m_fHelpLastDelay - o > t))
        return;
    // This is the time to skip. In the same example at t = 2, c is 6.0 - 1.1 - 1 = 3.9. Moving the
    // starts back ages the messages by 3.9 seconds, and the timer moves on to 5.9, past the window
    // above, so another press cannot skip twice. The shift applies to all that GetMessages
    // returns, not only to help rows.
    const float c = m_fHelpLastDuration - (t - i - m_fHelpLastDelay) - o;
    for (CScreenMessages::Message& message : messages.GetMessages())
        message.fStart -= c;
    m_pHelpTimer->SetTime(t + c);
}
