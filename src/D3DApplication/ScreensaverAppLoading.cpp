// The loading screen: logo, percentage, progress bar and hotkey list while the product loads,
// redrawn from the loaders' progress reports, which also keep the window's messages moving.
#include "Engine/ScreensaverApp.h"

#include "D3DApplication/TimerPeriod.h"
#include "Engine/DXCheck.h"
#include "Engine/DXUtil.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/RenderToTexture.h"
#include "Engine/WinUtils.h"

#include <cctype>
#include <cstdio>

namespace
{
// Used only when logo.jpg cannot be loaded.
const WORD c_wLogoResource = 103;
const float c_fShellTextScale = 1.0f;
// Caps progress below 100 percent at about 20 frames a second, so that drawing does not slow the
// loaders down.
const double c_dMinSecondsBetweenFrames = 0.05;
const D3DCOLOR c_BarBackground = 0xff0b2a49;
const D3DCOLOR c_BarFill = 0xfff21906;
const D3DCOLOR c_HotkeyColour = 0xff2e5e93;

// The translated text is data: it may hold one whole-number conversion and "%%", nothing else,
// or the English text is used.
bool IsLoadingFormat(const std::string& strFormat)
{
    // The accepted text goes to snprintf with a single int argument, so any other conversion would
    // read an argument that is not there or has another type.
    int iConversions = 0;
    for (size_t i = 0; i < strFormat.size(); ++i)
    {
        if (strFormat[i] != '%')
            continue;
        if (i + 1 < strFormat.size() && strFormat[i + 1] == '%')
        {
            ++i;
            continue;
        }
        // Skips flags, width and precision up to the conversion letter. In "%.1i%%" it passes
        // ".1", stops at "i", and the main loop then steps over "%%".
        size_t j = i + 1;
        while (j < strFormat.size() && (std::isdigit(static_cast<unsigned char>(strFormat[j])) || strFormat[j] == '.' ||
                                        strFormat[j] == '-' || strFormat[j] == '+' || strFormat[j] == ' '))
            ++j;
        // Rejects a lone "%" at the end, any letter but i or d, and more than five characters
        // between the sign and the letter. "%s", "%ld" and "%*d" all fail here.
        if (j >= strFormat.size() || (strFormat[j] != 'i' && strFormat[j] != 'd') || j - i > 6)
            return false;
        ++iConversions;
        i = j;
    }
    // A text with no conversion is refused too, as it would never show the percentage.
    return iConversions == 1;
}

std::string FormatLoadingText(const std::string& strFormat, unsigned uPercent)
{
    // The conditional yields a temporary string, and binding it to a const reference keeps it
    // alive until the function returns, so c_str() stays valid below.
    const std::string& strUsed = IsLoadingFormat(strFormat) ? strFormat : std::string("Loading... %.1i%%");
    char szText[256] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // 42 with the English text gives "Loading... 42%". A longer translation is cut at 255
    // characters and still terminated.
    snprintf(szText, sizeof(szText), strUsed.c_str(), int(uPercent));
#pragma GCC diagnostic pop
    return szText;
}

// The member order must match the FVF set in DrawLoadingBar: a transformed position of four
// floats, then the diffuse colour. Coordinates are therefore plain pixels.
struct TBarVertex
{
    float x, y, z, rhw;
    D3DCOLOR colour;
};

void DrawBarQuad(IDirect3DDevice9* pDevice, float x0, float y0, float x1, float y1, D3DCOLOR colour)
{
    const TBarVertex vertices[4] = {
        {x0, y0, 0.0f, 1.0f, colour}, {x1, y0, 0.0f, 1.0f, colour},
        {x1, y1, 0.0f, 1.0f, colour}, {x0, y1, 0.0f, 1.0f, colour}};
    // Two triangles share the diagonal from corner 0 to corner 2. Both run clockwise on screen,
    // which Direct3D's default culling keeps.
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    DX_CHECK(pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                             sizeof(TBarVertex)));
}
} // namespace

void CScreensaverApp::DrawLoadingScreen(unsigned uSteps)
{
    if (!m_pd3dDevice)
        return;
    // A device that can be reset is restored and this call goes on to draw. The case must come
    // first, because its code also counts as FAILED; a device that is still lost skips the frame.
    const HRESULT hrLevel = m_pd3dDevice->TestCooperativeLevel();
    if (hrLevel == D3DERR_DEVICENOTRESET)
    {
        g_log.Printf("DrawLoadingScreen: RestoreDeviceObjects\n");
        RestoreDeviceObjects();
    }
    else if (FAILED(hrLevel))
    {
        g_log.Printf("DrawLoadingScreen FAILED: %s\n", GetDXErrorName(hrLevel));
        return;
    }
    // Laid out in the back buffer's pixels, on an 800 x 600 reference.
    const UINT uWidth = m_PresentParams.BackBufferWidth, uHeight = m_PresentParams.BackBufferHeight;
    // A 1920 x 1080 back buffer gives 2.4 and 1.8, so the layout stretches with the screen's
    // shape.
    const float sx = float(uWidth) / 800.0f, sy = float(uHeight) / 600.0f;

    // Counted before the frame limit below, so steps whose drawing is skipped still move the
    // percentage.
    m_uLoadingIndex += uSteps;
    // A product that never set a count has nothing more to load.
    unsigned uPercent = 100;
    // 3 steps of 8 give 300 / 8 = 37, rounded down. The product is worked out in 64 bits so that a
    // large index cannot overflow.
    if (m_uLoadingCount > 0 && m_uLoadingIndex <= m_uLoadingCount)
        uPercent = unsigned(static_cast<unsigned long long>(m_uLoadingIndex) * 100u / m_uLoadingCount);
    // With a count of 8, the eighth step draws 100 percent and the ninth comes here: the loading
    // screen is finished and the logo can go.
    if (m_uLoadingIndex > m_uLoadingCount && m_bLoadingDrawn && m_uLastLoadingPercent >= 100)
    {
        ReleaseLoadingLogo();
        return;
    }

    const double dNow = double(GetTimerTickCount()) / 1000.0;
    // Puts the last draw one second back, so the time limit cannot hold up the first frame.
    if (!m_bLoadingDrawn)
        m_dLastLoadingDraw = dNow - 1.0;
    // 100 percent is always drawn. Anything less needs both a changed number and more than 0.05
    // seconds since the last frame.
    if (uPercent != 100 &&
        !(dNow - m_dLastLoadingDraw > c_dMinSecondsBetweenFrames && uPercent != m_uLastLoadingPercent))
        return;
    m_dLastLoadingDraw = dNow;
    m_uLastLoadingPercent = BYTE(uPercent);
    m_bLoadingDrawn = true;

    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // The final frame goes into the splash texture if there is one. BeginScene stands last in the
    // chain so that it runs only on a usable splash, and its success obliges the EndScene call
    // further down.
    const bool bIntoSplash = uPercent == 100 && m_pSplash && m_pSplash->IsValid() && m_pSplash->GetTexture() &&
                             SUCCEEDED(m_pSplash->BeginScene());
    // The overlay path reads its frames from the wallpaper's own target.
    if (!bIntoSplash)
        SetWallpaperRenderTarget();
    // Loaded by the first frame that gets this far, as the layout needs the back buffer's size.
    if (!m_bLoadingLogoTried)
        LoadLoadingLogo(uWidth, uHeight, sy);

    pManager->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    DX_CHECK(m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0));
    // Mask 7 lets red, green and blue through and keeps alpha writes out.
    pManager->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    // Remembered so that EndScene is called only if this succeeded.
    const bool bScene = SUCCEEDED(DX_CHECK(m_pd3dDevice->BeginScene()));
    if (m_pLoadingLogo)
        DXUtil::DrawTexturedQuadAlpha(m_pd3dDevice, m_rcLoadingLogo, m_pLoadingLogo, 255, TRUE, 0xffffffff);

    m_ShellText.Clear();
    const std::string strText = FormatLoadingText(Translate("Loading... %.1i%%"), uPercent);
    m_ShellText.AddTextAligned(strText.c_str(), D3DXVECTOR2(400.0f * sx, 470.0f * sy), D3DXVECTOR2(0.5f, 0.5f),
                               D3DXCOLOR(0.41960788f, 0.13725491f, 0.13725491f, 1.0f),
                               1.5f * c_fShellTextScale * m_ShellText.GetScale());
    if (!m_bWallpaperMode)
        DrawHotkeyList(c_HotkeyColour, 37, 645, 15);

    // Saves the states that the bar changes through the manager; PopStates at the end must match
    // it on every path, so there is no return in between.
    pManager->PushStates();
    DrawLoadingBar(sx, sy, uHeight, uPercent);
    LoadingScreenHook();
    // The text queued above is drawn only now, after the bar and the hook, so it lies on top of
    // them.
    m_ShellText.Draw();
    m_ShellText.Clear();
    if (bScene)
        DX_CHECK(m_pd3dDevice->EndScene());

    if (bIntoSplash)
        m_pSplash->EndScene();
    else
    {
        // The wallpaper's desktop output takes its frames once it exists; until then the
        // loading frames are presented like a screensaver's.
        if (m_bWallpaperMode && m_bWallpaperOutputReady && m_pRenderToDesktop)
            RenderWallpaper();
        else
        {
            CTimerPeriod period(m_nTimerPeriod);
            // The copy must come before Present, after which the back buffer's contents may no
            // longer be defined.
            if (m_bMultiMonitorMode)
                CopyToSecondaryMonitors();
            DX_CHECK(m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr));
            // The moment the user first sees the program, in the log for start-up timing.
            if (!m_bLoadingScreenShown)
                g_log.Printf("Loading screen: first frame presented\n");
            m_bLoadingScreenShown = true;
        }
    }
    pManager->PopStates();
}

// The logo is placed for the back buffer's height (or width on a tall screen) and never reaches
// below the text: it is raised when it would.
void CScreensaverApp::LoadLoadingLogo(UINT uWidth, UINT uHeight, float sy)
{
    // Set before the attempt, so a missing logo is not looked for again on each frame.
    m_bLoadingLogoTried = true;
    // The lowest edge allowed is 20 reference units above the loading text, whose anchor is at
    // 470.
    m_fLoadingLogoBottom = 450.0f * sy;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    D3DXIMAGE_INFO info = {};
    IDirect3DTexture9* pTexture = nullptr;
    // D3DX_DEFAULT_NONPOW2 keeps the picture's own size where the default would round it to a
    // power of two. The managed pool lets the texture survive a device reset.
    if (SUCCEEDED(D3DXCreateTextureFromFileExA(m_pd3dDevice, "logo.jpg", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                               1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               &info, nullptr, &pTexture)))
    {
        const DWORD dwBytes = GetTextureMemorySize(pTexture);
        pManager->AddLoadedTextureBytes(dwBytes);
    }
    else
    {
        pTexture = nullptr;
        // Clears anything the failed file load may have left, so the size used below comes from
        // the resource alone.
        info = D3DXIMAGE_INFO();
        if (FAILED(pManager->CreateTextureFromResourceEx(c_wLogoResource, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                                         &info, &pTexture)))
            pTexture = nullptr;
    }
    m_pLoadingLogo = pTexture;
    if (!pTexture)
    {
        g_log.Printf("DrawLoadingScreen: no logo (neither logo.jpg nor resource %u)\n", unsigned(c_wLogoResource));
        return;
    }
    // The logo is sized for a 1920 x 1080 screen. At 3840 x 2160 the factor is 2, so a 600 x 300
    // picture becomes 1200 x 600 and sits at left 1320, top 780.
    const float f = m_fAspectRatio > 1.0f ? float(uHeight) / 1080.0f : float(uWidth) / 1920.0f;
    const LONG w = LONG(float(info.Width) * f), h = LONG(float(info.Height) * f);
    m_rcLoadingLogo.left = LONG(float(LONG(uWidth) - w) * 0.5f);
    m_rcLoadingLogo.right = m_rcLoadingLogo.left + w;
    m_rcLoadingLogo.top = LONG(float(LONG(uHeight) - h) * 0.5f);
    m_rcLoadingLogo.bottom = m_rcLoadingLogo.top + h;
    // At 3840 x 2160 the limit is about 1620. A logo 1200 high would span 480 to 1680, so it moves
    // up to 420 to 1620 with its height unchanged.
    if (float(m_rcLoadingLogo.bottom) > m_fLoadingLogoBottom)
    {
        m_rcLoadingLogo.bottom = LONG(m_fLoadingLogoBottom);
        m_rcLoadingLogo.top = m_rcLoadingLogo.bottom - h;
    }
}

// Sets up the fixed pipeline to output the plain vertex colour: no textures, shaders, depth test
// or blending. DrawBarQuad depends on this setup.
void CScreensaverApp::DrawLoadingBar(float sx, float sy, UINT uHeight, unsigned uPercent)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    DX_CHECK(m_pd3dDevice->SetTexture(0, nullptr));
    DX_CHECK(m_pd3dDevice->SetTexture(1, nullptr));
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    DX_CHECK(m_pd3dDevice->SetVertexShader(nullptr));
    DX_CHECK(m_pd3dDevice->SetPixelShader(nullptr));
    DX_CHECK(m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
    // At 800 x 600 the bar runs from x 330 to 470, centred under the text at 400, and is 1.2
    // pixels high. At 50 percent the fill ends at x 400.
    const float x0 = 330.0f * sx, y0 = 499.0f * sy, y1 = y0 + 0.002f * float(uHeight);
    DrawBarQuad(m_pd3dDevice, x0, y0, 470.0f * sx, y1, c_BarBackground);
    DrawBarQuad(m_pd3dDevice, x0, y0, x0 + float(uPercent) / 100.0f * 140.0f * sx, y1, c_BarFill);
}

// m_bLoadingLogoTried stays set, so releasing the logo does not by itself cause it to be loaded
// again.
void CScreensaverApp::ReleaseLoadingLogo()
{
    DXRelease(m_pLoadingLogo);
}

// Each report counts as one step whatever its arguments say. The loaders run on this thread
// between calls, so the queue is emptied here to keep the window responding.
int CScreensaverApp::OnLoadingProgress(int, int)
{
    DrawLoadingScreen(1);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        // Ending here would leave the loaders half-way and skip the clean-up that puts the
        // desktop back: the close is held until the loading is over (InitDeviceObjects).
        if (msg.message == WM_CLOSE || msg.message == WM_QUIT)
        {
            HoldCloseUntilLoaded();
            continue;
        }
        // Dispatching can enter MsgProc while loading is still under way, which is why that method
        // holds back closes as well.
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
