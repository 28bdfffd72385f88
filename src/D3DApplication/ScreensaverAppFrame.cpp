// The screensaver layer's device objects (emulation viewport, gamma, texture quality, hotkeys,
// frame limit, splash target) and its frame with the overlays.
#include "Engine/ScreensaverApp.h"

#include "Engine/DXCheck.h"
#include "Engine/DXUtil.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/RenderToDesktop.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/MusicPlayer.h"
#include "Engine/RenderToTexture.h"
#include "Engine/SoundDevice.h"
#include "Engine/WinUtils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace
{
// Read under HKEY_LOCAL_MACHINE for two optional values: EnableVideoRecording in RegisterHotkeys
// and CustomFPSLimit in SetupFrameLimit.
const char* const c_szMakerKey = "Software\\Quorvantis";
// About 3.56. A viewport wider than this is cut down to it; one of exactly 3840x1080 is not above
// the limit and stays whole.
const float c_fExtraWideRatio = 32.0f / 9.0f;
const double c_dBytesPerMegabyte = 1048576.0;
const float c_fShellTextScale = 1.0f;
// Below this ratio a desktop mode counts as not wide.
const float c_fWideRatio = 1.59f;
// Kept just under 1.6 so that the 16:10 choice, which GetMonitorAspectRatio returns as 1.6f,
// counts as wide after its conversion to double.
const double c_dNoWidescreenHotkeyRatio = 1.599999;
const float c_fDefaultMultipassDepthBias = -0.00001f;
// The launcher's range of "GammaControl".
const int c_iGammaMin = 0, c_iGammaMax = 100;

// The three values are on a 0-255 scale and a missing one counts as 255, so an unset colour is
// white. Only the low byte is kept: 256 wraps to 0 instead of stopping at 255.
D3DCOLOR TuningColour(TuningControl& tuning, const char* szR, const char* szG, const char* szB)
{
    const unsigned r = unsigned(int(*tuning.GetValueOrDefault(szR, 255.0f))) & 0xFF;
    const unsigned g = unsigned(int(*tuning.GetValueOrDefault(szG, 255.0f))) & 0xFF;
    const unsigned b = unsigned(int(*tuning.GetValueOrDefault(szB, 255.0f))) & 0xFF;
    return D3DCOLOR_ARGB(255, r, g, b);
}

// Unlike TuningColour, the components go in unscaled, so 1.0 is full intensity here. Missing ones
// give black, and alpha is fixed at 1.
D3DXCOLOR PanelColour(TuningControl& tuning, const std::string& strName)
{
    return D3DXCOLOR(*tuning.GetValueOrDefault(strName + ".r", 0.0f), *tuning.GetValueOrDefault(strName + ".g", 0.0f),
                     *tuning.GetValueOrDefault(strName + ".b", 0.0f), 1.0f);
}

// A whole number above 0 at the start of the text (strtol's rules); 0 for anything else.
long ParseFrameLimit(const std::string& strText)
{
    // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would make
    // a good number look too large.
    errno = 0;
    char* pEnd = nullptr;
    const long lValue = std::strtol(strText.c_str(), &pEnd, 10);
    // An unmoved end pointer means no digits were found. "60 fps" gives 60, while "fps", an empty
    // text, "-5" and a number too large for a long all give 0.
    if (pEnd == strText.c_str() || errno == ERANGE || lValue <= 0)
        return 0;
    return lValue;
}
} // namespace

// ------------------------------------------------------------------------------------------------
// CScreenMessages

CScreenMessages::CScreenMessages() : m_timer(1.0f, 0.0f, GetGlobalTimer())
{
    m_messages.reserve(64);
}

CScreenMessages& CScreenMessages::Instance()
{
    // Never destroyed: messages may be added by anything that runs until the process ends.
    static CScreenMessages* s_pInstance = new CScreenMessages();
    return *s_pInstance;
}

// Only queues the message; Draw shows it later. The start time lies fDelay seconds ahead on the
// same timer that Draw reads, and the duration counts from that start, not from this call.
void CScreenMessages::Add(const std::string& strText, float x, float y, const D3DXCOLOR& colour, float fScale,
                          float fDelay, float fDuration)
{
    Message message;
    message.strText = strText;
    message.fStart = float(m_timer.GetTime()) + fDelay;
    message.fDuration = fDuration;
    message.x = x;
    message.y = y;
    message.colour = colour;
    message.fScale = fScale;
    m_messages.push_back(message);
}

// Works in two passes: the first drops expired messages and closes the gaps, the second computes
// each remaining message's alpha and queues its text. The order of adding is kept, so later
// messages lie over earlier ones.
void CScreenMessages::Draw(CachedText& text)
{
    const float fNow = float(m_timer.GetTime());
    size_t nKept = 0;
    for (size_t i = 0; i < m_messages.size(); ++i)
    {
        // A message still waiting for its delay has a negative age here, so it is kept.
        if (fNow - m_messages[i].fStart > m_messages[i].fDuration)
            continue;
        // The test avoids moving a message onto itself, which could lose its text.
        if (nKept != i)
            m_messages[nKept] = std::move(m_messages[i]);
        ++nKept;
    }
    // Cuts off the tail, which holds only expired or moved-from entries.
    m_messages.resize(nKept);
    for (Message& message : m_messages)
    {
        const float t = fNow - message.fStart;
        // A delayed message stays in the list but is not drawn before its start, and its iAlpha is
        // left as it was.
        if (!(t > 0.0f && t < message.fDuration))
            continue;
        float a = message.colour.a;
        // With a fade-in of 0.5 s, an age of 0.1 s gives a fifth of the colour's own alpha. A fade
        // time of 0 never reaches the division, because t is above 0 here; the fade-out is
        // protected the same way by t being below the duration. In a message shorter than both
        // fades together, the two factors multiply.
        if (t < m_fFadeIn)
            a *= t / m_fFadeIn;
        if (t > message.fDuration - m_fFadeOut)
            a *= (message.fDuration - t) / m_fFadeOut;
        // Stored for GetFirstMessageAlpha, as 0-255 when the colour's alpha is within 0-1.
        message.iAlpha = int(a * 255.0f);
        // The black copy goes in first at the given position. The coloured one follows, moved back
        // by the shadow offset, so it is the text and not the shadow that shifts. Both share the
        // faded alpha.
        text.AddText(message.strText, message.x, message.y, D3DXCOLOR(0.0f, 0.0f, 0.0f, a), message.fScale);
        D3DXCOLOR colour = message.colour;
        colour.a = a;
        text.AddText(message.strText, message.x - m_fShadowX, message.y - m_fShadowY, colour, message.fScale);
    }
}

int CScreensaverApp::GetFirstMessageAlpha()
{
    // The front entry is the earliest added of those still in the list, which need not be the
    // first to become visible. Its alpha dates from the last Draw that showed it.
    const std::vector<CScreenMessages::Message>& messages = CScreenMessages::Instance().GetMessages();
    return messages.empty() ? 0 : messages.front().iAlpha;
}

// ------------------------------------------------------------------------------------------------
// Device objects

float CScreensaverApp::GetMonitorAspectRatio()
{
    // Maps the setting's choice number to width divided by height; choice 4 takes the recorded
    // desktop mode. An unknown choice returns the current m_fAspectRatio, so InitDeviceObjects,
    // which assigns this result to that same field, then leaves it unchanged.
    const NodeValue& value = m_Settings.Get("MonitorAspectRatio");
    switch (value.GetInt())
    {
    case 0:
        return 1.25f;
    case 1:
        return 4.0f / 3.0f;
    case 2:
        return 16.0f / 9.0f;
    case 3:
        return 1.6f;
    case 4:
    {
        // An adapter index outside the array falls back to the first adapter.
        const D3DDISPLAYMODE& mode = m_Adapters[m_nMainAdapter < MaxAdapters ? m_nMainAdapter : 0].DesktopDisplayMode;
        // No desktop mode recorded: an unknown choice.
        if (mode.Width == 0 || mode.Height == 0)
            return m_fAspectRatio;
        return float(mode.Width) / float(mode.Height);
    }
    case 5:
        return 7.0f / 3.0f;
    default:
        return m_fAspectRatio;
    }
}

// Prepares everything Render relies on. The order matters: the viewport and aspect ratio come
// first, since the hotkeys depend on flags found there, and the texture settings are in place
// before InitScene. A missing splash target or silent sound does not stop it; it returns S_OK in
// each case.
HRESULT CScreensaverApp::InitDeviceObjects()
{
    m_bLoadingInProgress = true;
    m_pDeviceManager = CDeviceManager::GetInstance();
    if (m_pDeviceManager->GetDevice() != m_pd3dDevice)
        m_pDeviceManager->SetDevice(m_pd3dDevice);

    CDebugInfo* pDebugInfo = CDebugInfo::Instance();
    // The callback keeps the raw pointer, so the debug info object has to outlive this binding.
    m_ShellTuning.Bind3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                        [pDebugInfo](float x, float y, float fLineHeight) {
                            pDebugInfo->SetConsoleArea(int(x), int(y), int(fLineHeight));
                        });
    m_ShellTuning.Bind("Debug.VectorsLength", [](float fLength) { Mesh::SetDebugVectorLength(fLength); });
    // The depth bias of the later passes of multi-pass materials, so that they win the depth test
    // against their own first pass.
    m_ShellTuning.GetValueOrDefault("MultipassDepthBias", c_fDefaultMultipassDepthBias);
    m_ShellTuning.Bind("MultipassDepthBias", [](float fBias) { g_fMultipassDepthBias = fBias; });

    SetSoundLoadingHandler(static_cast<SoundObject::CLoadingProgressHandler*>(this));

    // Zeroed first so that a failed GetViewport leaves no stale size; the height test below and
    // SetEmulationViewport both handle zero.
    m_FullViewport = D3DVIEWPORT9();
    DX_CHECK(m_pd3dDevice->GetViewport(&m_FullViewport));
    if (m_FullViewport.Height > 0 && float(m_FullViewport.Width) / float(m_FullViewport.Height) > c_fExtraWideRatio)
    {
        m_fEmulatedAspectRatio = c_fExtraWideRatio;
        m_bExtraWideScreen = true;
    }
    // Has to follow the extra-wide test, because the bars are computed from
    // m_fEmulatedAspectRatio.
    SetEmulationViewport();

    m_bWidescreenEmulation = 0;
    // Emulation is meant for narrow monitors: the 5:4 and 4:3 choices, a ratio setting not stored
    // as an integer, or choice 4 with a narrow desktop. A 1280x1024 desktop (1.25) turns it on, a
    // 1680x1050 one (1.6) does not.
    if (!m_bWallpaperMode && m_Settings.Get("WidescreenMode").GetInt() != 0)
    {
        const NodeValue& ratio = m_Settings.Get("MonitorAspectRatio");
        const int iRatio = ratio.GetInt();
        if (ratio.GetType() != NodeValue::TypeInt || iRatio == 0 || iRatio == 1)
            m_bWidescreenEmulation = 1;
        // The monitor number comes from the settings and is used as an array index, hence the
        // range check before it.
        const int iMonitor = m_Settings.Get("CurMonitor").GetInt();
        if (iRatio == 4 && iMonitor >= 0 && unsigned(iMonitor) < MaxAdapters)
        {
            const D3DDISPLAYMODE& mode = m_Adapters[iMonitor].DesktopDisplayMode;
            if (mode.Height > 0 && float(mode.Width) / float(mode.Height) < c_fWideRatio)
                m_bWidescreenEmulation = 1;
        }
    }
    // With bars, the scene is drawn into the emulation viewport and needs that area's ratio, not
    // the monitor's.
    m_fAspectRatio = (m_bWidescreenEmulation || m_bExtraWideScreen) ? m_fEmulatedAspectRatio : GetMonitorAspectRatio();
    if (double(GetMonitorAspectRatio()) > c_dNoWidescreenHotkeyRatio)
        m_bNoWidescreenHotkey = true;

    LoadShellFont();
    SetupGamma();

    // An integer GraphicsQuality takes priority, and 2 or more means high quality.
    // HighQualityTextures counts only when that setting is absent or of another type.
    if (m_Settings.Exists("GraphicsQuality", NodeValue::TypeInt))
        m_bHighQualityTextures = m_Settings.Get("GraphicsQuality").GetInt() >= 2;
    else
        m_bHighQualityTextures = m_Settings.Get("HighQualityTextures").GetInt();
    Map::SetTextureSizeModifier(static_cast<Map::CTextureSizeModifier*>(this));

    if (!m_bWallpaperMode && !m_bShowCursorFullscreen && !m_bWindowedDevice)
        SetCursor(nullptr);
    SetupTextureFiltering();
    RegisterHotkeys();
    SetupFrameLimit();
    // The overlay path's desktop shows the key bitmap from now on; the tray icon and the
    // desktop watch start with it.
    if (m_bWallpaperMode && m_bWallpaperOutputReady)
        StartWallpaperOutput();

    // The splash target has the back buffer's size. m_pSplash takes ownership only if Create
    // succeeds; otherwise the object is deleted here and the pointer is left as it was.
    CRenderToTexture* pSplash = new CRenderToTexture();
    if (SUCCEEDED(pSplash->Create(m_pd3dDevice, false, m_PresentParams.BackBufferWidth,
                                  m_PresentParams.BackBufferHeight, true)))
        m_pSplash = pSplash;
    else
        delete pSplash;

    InitScene();

    // InitSounds covers both effects and music, so it is skipped only when both are disabled.
    if (m_Settings.Get("DisableSound").GetInt() == 0 || m_Settings.Get("DisableMusic").GetInt() == 0)
    {
        g_log.Printf("Sound initialization...\n");
        InitSounds();
        g_log.Printf("Sound initialization completed\n");
    }
    // Both mute calls are toggles: they silence only what is audible at this point, and a second
    // call would undo the first.
    if (m_bWallpaperMode && m_bSoundsReady && !IsSoundsInWallpaper())
        ToggleMuteAllSounds();
    if (m_bWallpaperMode && m_bMusicReady && m_pMusicPlayer && !IsMusicInWallpaper())
        m_pMusicPlayer->ToggleMute();

    if (!m_bNoFpsHotkey)
        m_bShowFPS = m_Settings.Get("ShowFPS").GetInt() != 0;

    // The unsigned difference is cast to int so that a shortfall prints as negative: 95 of 100
    // shows -5.
    if (m_uLoadingIndex != m_uLoadingCount)
        g_log.Printf("Loading index: %u of %u (diff. %i)\n", m_uLoadingIndex, m_uLoadingCount,
                     int(m_uLoadingIndex - m_uLoadingCount));
    DrawLoadingScreen(100000);
    m_bLoadingInProgress = false;
    // A close asked for while loading ends the program the usual way, now that nothing is
    // half-made.
    if (m_bCloseAfterLoading && m_hMainWnd)
        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    return S_OK;
}

// The monitor's pixels are k times as wide as tall: k = its aspect ratio x H / W.
void CScreensaverApp::SetEmulationViewport()
{
    // Starting from the full viewport means that the early return below leaves no bars.
    m_EmulationViewport = m_FullViewport;
    const float fWidth = float(m_FullViewport.Width), fHeight = float(m_FullViewport.Height);
    if (fWidth <= 0.0f || fHeight <= 0.0f)
        return;
    const float fTarget = m_fEmulatedAspectRatio;
    // A 1280x1024 viewport on a 5:4 monitor has square pixels, k = 1. On a 4:3 monitor k is about
    // 1.07, and the bars are adjusted so that the picture keeps its shape on the glass.
    float k = GetMonitorAspectRatio() * fHeight / fWidth;
    // An aspect ratio of 0 (or worse) would make the bars infinitely wide: square pixels then.
    if (!(k > 0.0f) || k > 1e6f)
        k = 1.0f;
    if (fTarget > fWidth / fHeight)
    {
        m_EmulationViewport.Height = DWORD(fWidth / fTarget * k);
        // Stretched by k, the height could exceed the viewport. The offset below would then be
        // negative, which does not fit in a DWORD.
        if (m_EmulationViewport.Height > m_FullViewport.Height)
            m_EmulationViewport.Height = m_FullViewport.Height;
        m_EmulationViewport.Y = m_FullViewport.Y + DWORD((fHeight - float(m_EmulationViewport.Height)) * 0.5f);
    }
    else
    {
        m_EmulationViewport.Width = DWORD(fHeight * fTarget / k);
        if (m_EmulationViewport.Width > m_FullViewport.Width)
            m_EmulationViewport.Width = m_FullViewport.Width;
        m_EmulationViewport.X = m_FullViewport.X + DWORD((fWidth - float(m_EmulationViewport.Width)) * 0.5f);
    }
}

void CScreensaverApp::SetupGamma()
{
    int iGamma = m_Settings.Get("GammaControl").GetInt();
    if (iGamma < c_iGammaMin || iGamma > c_iGammaMax)
    {
        const int iClamped = iGamma < c_iGammaMin ? c_iGammaMin : c_iGammaMax;
        g_log.Printf("GammaControl %i is outside %i-%i: %i used\n", iGamma, c_iGammaMin, c_iGammaMax, iClamped);
        iGamma = iClamped;
    }
    // Maps 0-100 to 0.5-1.5. The middle value 50 gives exactly 1.0 and returns without touching
    // the device's ramp. Lower values use the scale mode (0 gives 0.5), higher ones the power mode
    // (80 gives 1.3).
    m_fGamma = float(iGamma) / 100.0f + 0.5f;
    if (iGamma == 50)
        return;
    if (m_fGamma <= 1.0f)
        DXUtil::SetGammaRamp(m_pd3dDevice, DXUtil::GammaScale, double(m_fGamma));
    else
        DXUtil::SetGammaRamp(m_pd3dDevice, DXUtil::GammaPower, double(m_fGamma));
}

void CScreensaverApp::RegisterHotkeys()
{
    // The last column is evaluated when this method runs, so the hotkey flags must be settled
    // before the call.
    const struct
    {
        int iKey;
        const char* szLabel;
        const char* szDescription;
        bool bOffered;
    } hotkeys[] = {
        {VK_F1, "F1", "- Help", true},
        {'W', "W", "- Widescreen emulation", !m_bNoWidescreenHotkey},
        {'F', "F", "- Show FPS", !m_bNoFpsHotkey},
        {'M', "M", "- Mute", true},
        {'P', "P", "- Take a screenshot to My Pictures", true},
        {'S', "S", "- Open settings", !m_bWallpaperMode},
        {VK_F9, "F9", "- Start/stop video recording", false},
    };
    // Only the exact text "1" turns video recording on; a failed read or any other text leaves it
    // off.
    const bool bVideoRecording = [] {
        std::string strValue;
        return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "EnableVideoRecording", strValue, true)) &&
               strValue == "1";
    }();
    for (const auto& hotkey : hotkeys)
    {
        // F9 is marked as not offered in the table and gets in only through the registry switch.
        if (!hotkey.bOffered && !(hotkey.iKey == VK_F9 && bVideoRecording))
            continue;
        // The key code travels as the user pointer, widened through INT_PTR, so one OnHotkey can
        // serve all the keys. The callback holds this, so it must not be called after the
        // application object is gone.
        AddHotkey(hotkey.iKey, 0, WM_KEYDOWN, hotkey.szLabel, Translate(hotkey.szDescription),
                  [this](void* pValue) { return OnHotkey(pValue); },
                  reinterpret_cast<void*>(static_cast<INT_PTR>(hotkey.iKey)));
    }
}

void CScreensaverApp::AddHotkey(int iKey, int, UINT uMessage, const std::string& strLabel,
                                const std::string& strDescription, const HotkeyCallback& callback, void* pUserValue)
{
    Hotkey hotkey;
    hotkey.iKey = iKey;
    hotkey.uMessage = uMessage;
    hotkey.callback = callback;
    hotkey.strLabel = strLabel;
    hotkey.strDescription = strDescription;
    hotkey.pUserValue = pUserValue;
    // Appended without a search for the same key, so registering a key twice makes two entries and
    // two rows in the list.
    m_Hotkeys.push_back(hotkey);
}

// Position and line height are in reference units. With both scales at 1.5 and a width class scale
// of 1, x = 10 puts the labels at 15 and the descriptions at 45, and a line height of 15 gives a
// step of 24 pixels.
void CScreensaverApp::DrawHotkeyList(D3DCOLOR colour, unsigned x, unsigned y, unsigned uLineHeight)
{
    const float s = GetWidthClassScale();
    const int iKeyX = int(float(x) * m_fScaleX);
    const int iDescriptionX = int(m_fScaleX * 20.0f + float(iKeyX));
    float fRow = float(int(float(y) * m_fScaleY));
    // The start row and the step are both cut to whole numbers, so each row begins on a whole
    // pixel.
    const int iStep = int(float(uLineHeight) * m_fScaleY + s * 2.0f);
    const D3DXCOLOR textColour(colour);
    // The font's own scale makes a line 15 reference pixels high.
    const float fScale = c_fShellTextScale * m_ShellText.GetScale();
    for (const Hotkey& hotkey : m_Hotkeys)
    {
        // An entry lacking either text is still a registered hotkey, but it takes no row here.
        if (hotkey.strLabel.empty() || hotkey.strDescription.empty())
            continue;
        m_ShellText.AddTextAligned(hotkey.strLabel.c_str(), D3DXVECTOR2(float(iKeyX), fRow), D3DXVECTOR2(0.0f, 1.0f),
                                   textColour, fScale);
        m_ShellText.AddTextAligned(hotkey.strDescription.c_str(), D3DXVECTOR2(float(iDescriptionX), fRow),
                                   D3DXVECTOR2(0.0f, 1.0f), textColour, fScale);
        fRow += float(iStep);
    }
}

// A usable registry number replaces the limit outright, even above the refresh rate. Wallpaper
// mode or an absent value leaves m_fMaxFps alone; unusable text falls back to a refresh rate above
// 1 and is logged.
void CScreensaverApp::SetupFrameLimit()
{
    std::string strLimit;
    if (m_bWallpaperMode ||
        FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "CustomFPSLimit", strLimit, true)))
        return;
    const long lLimit = ParseFrameLimit(strLimit);
    if (lLimit > 0)
    {
        m_fMaxFps = float(lLimit);
        g_log.Printf("Custom FPS limit: %ld\n", lLimit);
        return;
    }
    // 0 and 1 are the hardware default, no rate: the monitor-based limit stays.
    if (m_fRefreshRate > 1.0f)
        m_fMaxFps = m_fRefreshRate;
    g_log.Printf("CustomFPSLimit \"%s\" is no whole number above 0: the limit stays %.1f\n", strLimit.c_str(),
                 double(m_fMaxFps));
}

// ------------------------------------------------------------------------------------------------
// The frame

void CScreensaverApp::ClearFrame()
{
    // 0xF enables red, green, blue and alpha. The previous frame left alpha writes off, so they
    // have to be turned on again before the clear.
    m_pDeviceManager->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    DWORD dwFlags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    // A device without a depth buffer refuses the whole clear with its flag.
    if (!m_PresentParams.EnableAutoDepthStencil)
        dwFlags &= ~DWORD(D3DCLEAR_ZBUFFER);
    // The stencil flag is valid only when the depth format has stencil bits.
    if (m_nMinStencilBits > 0)
        dwFlags |= D3DCLEAR_STENCIL;
    // Clear affects only the current viewport, so the picture area gets its background colour
    // through its own viewport, on top of a clear to 0. When the background is itself 0, one clear
    // does both jobs.
    if ((m_bWidescreenEmulation || m_bExtraWideScreen) && m_BackgroundColor != 0)
    {
        DX_CHECK(m_pd3dDevice->Clear(0, nullptr, dwFlags, 0, 1.0f, 0));
        DX_CHECK(m_pd3dDevice->SetViewport(&m_EmulationViewport));
        DX_CHECK(m_pd3dDevice->Clear(0, nullptr, dwFlags, m_BackgroundColor, 1.0f, 0));
        DX_CHECK(m_pd3dDevice->SetViewport(&m_FullViewport));
    }
    else
        DX_CHECK(m_pd3dDevice->Clear(0, nullptr, dwFlags, m_BackgroundColor, 1.0f, 0));
    // Alpha keeps the cleared value: the wallpaper's colour key reads it.
    m_pDeviceManager->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
}

void CScreensaverApp::CountFrame()
{
    ++m_uFrameCount;
    // The frame is counted, but a rate of 1 or less is kept out of the extremes; otherwise it
    // would become the lowest value for good.
    if (m_fFps <= 1.0f)
        return;
    // Two zeros mean no rate has been recorded yet. The first one sets both ends, so a later rate
    // can pass only one of them and the else-if chain is enough.
    if (m_fLowestFps == 0.0f && m_fHighestFps == 0.0f)
    {
        m_fLowestFps = m_fFps;
        m_fHighestFps = m_fFps;
    }
    else if (m_fFps < m_fLowestFps)
        m_fLowestFps = m_fFps;
    else if (m_fFps > m_fHighestFps)
        m_fHighestFps = m_fFps;
}

void CScreensaverApp::LogMemoryUse()
{
    const CDeviceManager* pManager = m_pDeviceManager;
    g_log.Printf("Total video memory used: %.1f\n", pManager->GetResourceBytes() / c_dBytesPerMegabyte);
    g_log.Printf(" vertex buffers: %.1f\n", pManager->GetVertexBufferBytes() / c_dBytesPerMegabyte);
    g_log.Printf(" index buffers: %.1f\n", pManager->GetIndexBufferBytes() / c_dBytesPerMegabyte);
    g_log.Printf(" created textures: %.1f\n", pManager->GetCreatedTextureBytes() / c_dBytesPerMegabyte);
    g_log.Printf(" loaded textures: %.1f\n", pManager->GetLoadedTextureBytes() / c_dBytesPerMegabyte);
}

void CScreensaverApp::ReadOverlayValues()
{
    // The panel needs both switches above 0.5, and Render additionally asks for
    // m_bShowTuningPanel. Render calls this method on its first frame only and then uses the
    // stored values.
    m_bPanelEnabled = *m_ShellTuning.GetValueOrDefault("Tuning.EnableDraw", 0.0f) > 0.5f &&
                      *m_ShellTuning.GetValueOrDefault("EnableControl", 0.0f) > 0.5f;
    m_FpsColour = D3DXCOLOR(TuningColour(m_ShellTuning, "LogoColorR", "LogoColorG", "LogoColorB"));
    m_fShadowX = *m_ShellTuning.GetValueOrDefault("NamesTextShadowShiftX", 0.0f) * m_fScaleX;
    m_fShadowY = *m_ShellTuning.GetValueOrDefault("NamesTextShadowShiftY", 0.0f) * m_fScaleY;
}

void CScreensaverApp::DrawTuningPanel()
{
    // The style is looked up anew on each call, so a changed tuning value shows in the next frame
    // that draws the panel.
    TuningViewSettings style;
    style.ActiveAdd = PanelColour(m_ShellTuning, "Tuning.Colors.ActiveAdd");
    style.Branches = PanelColour(m_ShellTuning, "Tuning.Colors.Branches");
    style.Leaves = PanelColour(m_ShellTuning, "Tuning.Colors.Leaves");
    style.Values = PanelColour(m_ShellTuning, "Tuning.Colors.Values");
    style.Details = PanelColour(m_ShellTuning, "Tuning.Colors.Details");
    style.BackgroundColor = PanelColour(m_ShellTuning, "Tuning.Colors.BackgroundColor");
    style.Filter = PanelColour(m_ShellTuning, "Tuning.Colors.Filter");
    style.Path = PanelColour(m_ShellTuning, "Tuning.Colors.Path");
    style.EnableBackground = *m_ShellTuning.GetValueOrDefault("Tuning.EnableBackground", 0.0f) > 0.5f;
    style.BackgroundDispl = D3DXVECTOR2(*m_ShellTuning.GetValueOrDefault("Tuning.BackgroundDispl.x", 0.0f),
                                        *m_ShellTuning.GetValueOrDefault("Tuning.BackgroundDispl.y", 0.0f));
    style.TabShift = int(*m_ShellTuning.GetValueOrDefault("Tuning.TabShift", 0.0f));
    style.FontScale = *m_ShellTuning.GetValueOrDefault("Tuning.FontScale", 1.0f) * c_fShellTextScale;
    style.Pos = D3DXVECTOR2(*m_ShellTuning.GetValueOrDefault("Tuning.Pos.x", 0.0f),
                            *m_ShellTuning.GetValueOrDefault("Tuning.Pos.y", 0.0f));
    style.ShowedParametersDispl = int(*m_ShellTuning.GetValueOrDefault("Tuning.ShowedParametersDispl", 0.0f));
    // Unbinds any pixel shader left by the scene, which would otherwise apply to what is drawn
    // next.
    m_pd3dDevice->SetPixelShader(nullptr);
    m_ShellTuning.Draw(m_ShellText, style);
}

void CScreensaverApp::DrawFpsText()
{
    snprintf(m_szFpsText, sizeof(m_szFpsText), "FPS: %4.1f", double(m_fFps));
    const float x = 8.0f * m_fScaleX, y = 8.0f * m_fScaleY;
    // Same layering as the screen messages: black first, then the coloured text moved back by the
    // shadow offset.
    m_ShellText.AddText(m_szFpsText, x, y, D3DXCOLOR(0.0f, 0.0f, 0.0f, 1.0f), c_fShellTextScale);
    m_ShellText.AddText(m_szFpsText, x - m_fShadowX, y - m_fShadowY, m_FpsColour, c_fShellTextScale);
}

HRESULT CScreensaverApp::Render()
{
    // The old state is saved before the flag is set, because it is needed both here and after the
    // scene.
    const bool bFirst = !m_bFirstRenderDone;
    m_bFirstRenderDone = true;
    if (bFirst)
    {
        m_fFirstFrameTime = float(m_SceneTimer.GetTime());
        ReadOverlayValues();
    }
    if (!m_pDeviceManager)
        m_pDeviceManager = CDeviceManager::GetInstance();

    // If BeginScene fails, the whole body is skipped: sounds and music do not advance and the
    // frame is not counted, yet the method still returns S_OK.
    if (SUCCEEDED(DX_CHECK(m_pd3dDevice->BeginScene())))
    {
        ClearFrame();
        m_bFrameRendered = true;
        if (m_bWidescreenEmulation || m_bExtraWideScreen)
            DX_CHECK(m_pd3dDevice->SetViewport(&m_EmulationViewport));
        RenderScene();
        // With widescreen emulation the overlays may use the whole screen, bars included.
        if (m_bWidescreenEmulation)
            DX_CHECK(m_pd3dDevice->SetViewport(&m_FullViewport));
        if (m_bSoundsReady)
            UpdateSounds();
        // Fades and waits of the music advance only here, with or without sound effects.
        if (m_pMusicPlayer && m_bMusicReady)
            m_pMusicPlayer->ProcessCommands();
        if (m_bPanelEnabled && m_bShowTuningPanel)
            DrawTuningPanel();
        if (m_bShowFPS)
            DrawFpsText();
        CScreenMessages& messages = CScreenMessages::Instance();
        // Set before Draw, which places the coloured text with this offset.
        messages.SetShadowOffset(m_fShadowX, m_fShadowY);
        messages.Draw(m_ShellText);
        // The overlays above only queue their text in m_ShellText. It has to be drawn before
        // EndScene and then cleared, or the next frame would repeat it.
        m_ShellText.Draw();
        m_ShellText.Clear();
        DX_CHECK(m_pd3dDevice->EndScene());
        CountFrame();
    }
    // Logged after the first frame so that resources created while drawing it are included.
    if (bFirst)
        LogMemoryUse();
    if (m_bWallpaperMode)
        StopOnWallpaperChange();
    return S_OK;
}
