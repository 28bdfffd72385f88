// The main loop and one frame: render ahead, present on the limiter's tick, the two power
// countdowns of screensaver mode, and the fixed-step testing loop.
#include "Engine/D3DApplication.h"

#include "Engine/DXCheck.h"
#include "Engine/DXUtil.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/Screenshot.h"

#include <mmsystem.h>
#include <powrprof.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace
{
// The fade overlay is drawn until the scene is fully visible.
const float FullyVisible = 254.0f / 255.0f;
// Frames of animation time per second in testing mode.
const int TestFramesPerSecond = 25;
// Lost-device passes of testing mode (100 ms each) before it gives up.
const int TestMaxLostPasses = 600;

// The system timer resolution raised for one sleep or present; a zero period leaves it alone.
class CTimerPeriod
{
public:
    explicit CTimerPeriod(UINT uPeriod) : m_uPeriod(uPeriod)
    {
        if (m_uPeriod)
            timeBeginPeriod(m_uPeriod);
    }
    ~CTimerPeriod()
    {
        if (m_uPeriod)
            timeEndPeriod(m_uPeriod);
    }
    CTimerPeriod(const CTimerPeriod&) = delete;
    CTimerPeriod& operator=(const CTimerPeriod&) = delete;

private:
    UINT m_uPeriod;
};

struct TOverlayVertex
{
    float x, y, z, rhw;
    D3DCOLOR colour;
};
}

void CD3DApplication::SleepWithTimerPeriod(DWORD dwMilliseconds)
{
    CTimerPeriod period(m_nTimerPeriod);
    Sleep(dwMilliseconds);
}

int CD3DApplication::Run()
{
    if (m_bTestingMode)
        return RunTestingMode();

    MSG msg = {};
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    msg.message = 0;
    while (msg.message != WM_QUIT)
    {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        else
        {
            PollEvents();
            CheckMonitorPower();
            if (m_bRenderActive && m_bInitialized)
            {
                RunFramePass();
                RunMonitorCountdown();
            }
            else
                SleepWithTimerPeriod(100);
            RunSuspendCountdown();
        }
        if (m_bMonitorOffByApp)
            SleepWithTimerPeriod(500);
    }
    return int(msg.wParam);
}

// One frame is rendered ahead and waits, in 1 ms sleeps, for the limiter; a pass that drew
// nothing (the device lost or just reset) presents nothing, so no stale or failed frame reaches
// the screen.
void CD3DApplication::RunFramePass()
{
    if (m_bFrameAhead)
    {
        const HRESULT hr = RenderFrame();
        if (FAILED(hr))
        {
            m_bRenderActive = 0;
            PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
            return;
        }
        if (hr != S_OK)
            return;
        m_bFrameAhead = false;
    }
    if (IsTimeToRender() && CanRender())
    {
        PresentFrame();
        m_bFrameAhead = true;
    }
    else
        SleepWithTimerPeriod(1);
}

void CD3DApplication::RunMonitorCountdown()
{
    if (m_nMonitorOffTimeout == 0)
        return;
    const float fNow = DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME);
    if (!m_bMonitorClockStarted)
    {
        m_fMonitorClock = fNow;
        m_bMonitorClockStarted = true;
    }
    if (m_hMonitorPowerOffEvent)
    {
        // The outside manager alone decides while its event exists.
        if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0)
        {
            m_fMonitorOffCountdown = -1.0f;
            g_log.Printf("PM: m_hMonitorPowerOffEvent is signaling\n");
        }
        else
            m_fMonitorOffCountdown = 1.0f;
    }
    else
        m_fMonitorOffCountdown -= fNow - m_fMonitorClock;
    m_fMonitorClock = fNow;
    if (!m_bMonitorOffByApp && m_fMonitorOffCountdown < 0.0f)
        TurnMonitorsOff();
}

void CD3DApplication::TurnMonitorsOff()
{
    g_log.Printf("PM: sending SC_MONITORPOWER\n");
    m_bMonitorOffByApp = 1;
    // Black on the screen before it goes dark; a lost device is not drawn on (Wine crashes).
    if (m_pd3dDevice && m_pd3dDevice->TestCooperativeLevel() == D3D_OK)
    {
        DX_CHECK(m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
        if (m_bMultiMonitorMode)
            CopyToSecondaryMonitors();
        PresentBlackFrame();
    }
    SendMessageA(m_hMainWnd, WM_USER, 1, 0);
    DXUtil::AppTimer(DXUtil::TIMER_STOP);
    m_pGlobalTimer->Pause();
    SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    m_bRenderActive = 0;
    if (m_hMonitorPowerTimerStopEvent)
        SetEvent(m_hMonitorPowerTimerStopEvent);
    OnMonitorPowerChange(false);
}

void CD3DApplication::PresentBlackFrame()
{
    IDirect3DSwapChain9* pSwapChain = nullptr;
    if (FAILED(DX_CHECK(m_pd3dDevice->GetSwapChain(0, &pSwapChain))))
        return;
    CTimerPeriod period(m_nTimerPeriod);
    HRESULT hr;
    while ((hr = pSwapChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT)) ==
           D3DERR_WASSTILLDRAWING)
        SleepWithTimerPeriod(1);
    DX_CHECK(hr);
    DXRelease(pSwapChain);
}

void CD3DApplication::RunSuspendCountdown()
{
    if (m_nSuspendTimeout == 0)
        return;
    if (m_bMonitorOffByApp)
        SleepWithTimerPeriod(500);
    const DWORD dwNow = timeGetTime();
    if (!m_bSuspendClockStarted)
    {
        m_dwSuspendClock = dwNow;
        m_bSuspendClockStarted = true;
    }
    m_fSuspendCountdown -= float(dwNow - m_dwSuspendClock) * 0.001f;
    m_dwSuspendClock = dwNow;
    if (m_fSuspendCountdown >= 0.0f)
        return;
    m_bRenderActive = 0;
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    g_log.Printf("PM: executing SetSuspendState\n");
    if (!SetSuspendState(FALSE, FALSE, FALSE))
    {
        g_log.Printf("PM: SetSuspendState call failed! Error code: %u\n", unsigned(GetLastError()));
        if (!SetSystemPowerState(FALSE, FALSE))
            g_log.Printf("PM: SetSystemPowerState call failed! Error code: %u\n", unsigned(GetLastError()));
    }
    // One attempt a run: the program is closing either way, and the passes before the close
    // arrives must not suspend the computer again.
    m_nSuspendTimeout = 0;
}

bool CD3DApplication::IsTimeToRender()
{
    if (!m_pLimiterTimer)
        m_pLimiterTimer = new CMultimediaTimer;
    const double dInterval = 1.0 / m_fMaxFps;
    const double dTime = m_pLimiterTimer->GetTime();
    if (dTime < dInterval)
        return false;
    // Lateness below one interval is kept, so the long-run rate holds; more is dropped, so a late
    // pass gives no burst of catch-up frames.
    m_pLimiterTimer->SetTime(float(std::fmod(dTime, dInterval)));
    return true;
}

bool CD3DApplication::CanRender()
{
    if (!m_bWallpaperMode)
        return true;
    if (!m_bMonitorOn)
        return false;
    BOOL bRunning = FALSE;
    if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &bRunning, 0))
        return true;
    return !bRunning;
}

void CD3DApplication::CheckMonitorPower()
{
    if (m_hPowerNotify || !m_hMonitorDevice || m_hMonitorDevice == INVALID_HANDLE_VALUE)
        return;
    BOOL bOn = FALSE;
    if (!GetDevicePowerState(m_hMonitorDevice, &bOn))
        return;
    if (bOn && !m_bMonitorOn)
    {
        m_bMonitorOn = true;
        DXUtil::AppTimer(DXUtil::TIMER_START);
        m_pGlobalTimer->Resume();
        m_bRenderActive = 1;
        g_log.Printf("GetDevicePowerState: Monitor On\n");
    }
    else if (!bOn && m_bMonitorOn)
    {
        m_bMonitorOn = false;
        DXUtil::AppTimer(DXUtil::TIMER_STOP);
        m_pGlobalTimer->Pause();
        m_bRenderActive = 0;
        g_log.Printf("GetDevicePowerState: Monitor Off\n");
    }
}

HRESULT CD3DApplication::RenderFrame()
{
    if (!m_pd3dDevice)
        return E_POINTER;
    // Nothing is drawn unless the device is usable: a Clear after a failed Reset crashes Wine.
    HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
    if (hr == D3DERR_DEVICELOST)
    {
        m_pGlobalTimer->Pause();
        SleepWithTimerPeriod(100);
        return S_FALSE;
    }
    if (hr == D3DERR_DEVICENOTRESET)
    {
        // Wine can skip the lost state, and a failing reset retries for a while: the clock stays
        // paused until the restore brings the device back and resumes it.
        m_pGlobalTimer->Pause();
        RestoreDeviceObjects();
        return S_FALSE;
    }
    if (FAILED(hr))
    {
        g_log.Printf("TestCooperativeLevel FAILED: %s\n", GetDXErrorName(hr));
        return hr;
    }
    m_pGlobalTimer->Update();
    if (m_bUpdateEnabled || m_bUpdateOnce)
    {
        if (FAILED(hr = UpdateFrame()))
            return hr;
        m_bUpdateOnce = 0;
    }
    SetWallpaperRenderTarget();
    if (FAILED(hr = Render()))
        return hr;
    DrawFadeOverlay();
    CountFrameRate();
    if (m_bFirstFrame)
    {
        // The clock was reset and paused after device creation: animation starts with the
        // first picture.
        m_bFirstFrame = false;
        m_pGlobalTimer->Resume();
        m_pAppTimer->SetTime(0.0f);
    }
    return S_OK;
}

void CD3DApplication::SetWallpaperRenderTarget()
{
    if (!m_bWallpaperMode || !m_bWallpaperOutputReady || !m_pRenderToDesktop || !m_pWallpaperRenderTexture)
        return;
    IDirect3DSurface9* pTarget = nullptr;
    IDirect3DSurface9* pDepth = nullptr;
    IDirect3DTexture9* pTexture = m_pWallpaperRenderTexture->GetTexture();
    HRESULT hr = pTexture ? DX_CHECK(pTexture->GetSurfaceLevel(0, &pTarget)) : E_POINTER;
    if (SUCCEEDED(hr))
        hr = DX_CHECK(m_pd3dDevice->SetRenderTarget(0, pTarget));
    if (SUCCEEDED(hr) && SUCCEEDED(hr = DX_CHECK(m_pd3dDevice->GetDepthStencilSurface(&pDepth))))
        hr = DX_CHECK(m_pd3dDevice->SetDepthStencilSurface(pDepth));
    if (FAILED(hr))
    {
        m_bWallpaperOutputReady = false;
        g_log.Printf("Failed to set render target: %s\n", GetDXErrorName(hr));
    }
    DXRelease(pDepth);
    DXRelease(pTarget);
}

// The splash picture's cross-fade joins this overlay when the splash screen exists.
void CD3DApplication::DrawFadeOverlay()
{
    if (m_fFadeIn >= FullyVisible)
        return;
    m_FadeColour.a = 1.0f - m_fFadeIn;
    DrawColourOverlay(m_pd3dDevice, m_FadeColour, float(m_PresentParams.BackBufferWidth),
                      float(m_PresentParams.BackBufferHeight));
}

void CD3DApplication::CountFrameRate()
{
    if (!m_pFrameRateTimer)
        m_pFrameRateTimer = new CMultimediaTimer;
    ++m_nFrameCount;
    ++m_nFramesSinceRate;
    const float fNow = float(m_pFrameRateTimer->GetTime());
    if (fNow - m_fLastRateTime > 1.0f)
    {
        m_fFps = float(m_nFramesSinceRate) / (fNow - m_fLastRateTime);
        m_fLastRateTime = fNow;
        m_nFramesSinceRate = 0;
    }
}

void CD3DApplication::DrawColourOverlay(IDirect3DDevice9* pDevice, const D3DXCOLOR& colour, float fWidth,
                                        float fHeight)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    CStateBracket bracket(pManager);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    const D3DCOLOR dwColour = colour;
    const TOverlayVertex vertices[4] = {{-1.0f, -1.0f, 0.0f, 1.0f, dwColour},
                                        {fWidth, -1.0f, 0.0f, 1.0f, dwColour},
                                        {fWidth, fHeight, 0.0f, 1.0f, dwColour},
                                        {-1.0f, fHeight, 0.0f, 1.0f, dwColour}};
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    const D3DVIEWPORT9 viewport = {0, 0, DWORD(fWidth), DWORD(fHeight), 0.0f, 1.0f};
    DX_CHECK(pDevice->SetViewport(&viewport));
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    if (FAILED(DX_CHECK(pDevice->BeginScene())))
        return;
    DX_CHECK(pDevice->SetTexture(0, nullptr));
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (DWORD dwStage = 1; dwStage <= 2; ++dwStage)
    {
        pManager->SetTextureStageState(dwStage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(dwStage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetPixelShader(nullptr));
    DX_CHECK(pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
    DX_CHECK(pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                             sizeof(TOverlayVertex)));
    DX_CHECK(pDevice->EndScene());
}

// Frames of the wallpaper's desktop output are handed over by the wallpaper presentation, which
// takes this place when it exists.
HRESULT CD3DApplication::PresentFrame()
{
    // The other monitors' swap chains present inside the same raised resolution.
    CTimerPeriod period(m_nTimerPeriod);
    if (m_bMultiMonitorMode)
        CopyToSecondaryMonitors();
    DX_CHECK(m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr));
    return S_OK;
}

RECT CD3DApplication::GetCopySourceRect(UINT uSourceWidth, UINT uSourceHeight, UINT uTargetWidth,
                                        UINT uTargetHeight)
{
    const float fWs = float(uSourceWidth), fHs = float(uSourceHeight);
    const float fWt = float(uTargetWidth), fHt = float(uTargetHeight);
    RECT rc = {0, 0, LONG(uSourceWidth), LONG(uSourceHeight)};
    const float fWidth = fHs / fHt * fWt;
    if (fWidth < fWs)
    {
        rc.left = LONG((fWs - fWidth) / 2.0f);
        rc.right = LONG((fWs - fWidth) / 2.0f + fWidth);
    }
    else
    {
        const float fHeight = fWs / fWt * fHt;
        rc.top = LONG((fHs - fHeight) / 2.0f);
        rc.bottom = LONG((fHs - fHeight) / 2.0f + fHeight);
    }
    return rc;
}

HRESULT CD3DApplication::CopyToSecondaryMonitors()
{
    // With swap chains of its own the device drives one adapter; otherwise the whole group.
    const bool bOwnChains = m_nSwapChainCount > 0;
    IDirect3DSwapChain9* pMainChain = nullptr;
    HRESULT hr = DX_CHECK(m_pd3dDevice->GetSwapChain(bOwnChains ? 0 : m_nMainAdapter, &pMainChain));
    if (FAILED(hr))
    {
        g_log.Printf("m_pd3dDevice->GetSwapChain FAILED: \n");
        return hr;
    }
    IDirect3DSurface9* pMainBack = nullptr;
    hr = DX_CHECK(pMainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pMainBack));
    if (FAILED(hr))
    {
        g_log.Printf("pMainSwapChain->GetBackBuffer FAILED: \n");
        DXRelease(pMainChain);
        return hr;
    }
    D3DSURFACE_DESC mainDesc;
    pMainBack->GetDesc(&mainDesc);
    const UINT uCount = bOwnChains ? m_pD3D->GetAdapterCount() : m_DeviceCaps.NumberOfAdaptersInGroup;
    UINT uOther = 0;
    for (UINT i = 0; i < uCount; ++i)
        if (i != m_nMainAdapter)
            hr = CopyToMonitor(i, uOther++, pMainBack, mainDesc);
    DXRelease(pMainBack);
    DXRelease(pMainChain);
    return hr;
}

HRESULT CD3DApplication::CopyToMonitor(UINT uAdapter, UINT uOther, IDirect3DSurface9* pMainBack,
                                       const D3DSURFACE_DESC& mainDesc)
{
    IDirect3DSwapChain9* pChain = uOther < MaxSwapChains ? m_pSwapChains[uOther] : nullptr;
    const bool bDeviceChain = pChain == nullptr;
    HRESULT hr = S_OK;
    if (bDeviceChain && FAILED(hr = DX_CHECK(m_pd3dDevice->GetSwapChain(uAdapter, &pChain))))
    {
        g_log.Printf("m_pd3dDevice->GetSwapChain FAILED: \n");
        return hr;
    }
    IDirect3DSurface9* pBack = nullptr;
    if (FAILED(hr = DX_CHECK(pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pBack))))
        g_log.Printf("pSwapChain->GetBackBuffer FAILED: \n");
    else
    {
        D3DSURFACE_DESC desc;
        pBack->GetDesc(&desc);
        const RECT rcSource = GetCopySourceRect(mainDesc.Width, mainDesc.Height, desc.Width, desc.Height);
        const DWORD dwLinear = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
        const D3DTEXTUREFILTERTYPE filter =
            (m_DeviceCaps.StretchRectFilterCaps & dwLinear) == dwLinear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        hr = DX_CHECK(m_pd3dDevice->StretchRect(pMainBack, &rcSource, pBack, nullptr, filter));
        if (FAILED(hr))
            g_log.Printf("m_pd3dDevice->StretchRect FAILED: \n");
        else if (!bDeviceChain)
            DX_CHECK(pChain->Present(nullptr, nullptr, nullptr, nullptr, 0));
        DXRelease(pBack);
    }
    if (bDeviceChain)
        DXRelease(pChain);
    return hr;
}

int CD3DApplication::RunTestingMode()
{
    m_pGlobalTimer->SetSpeed(1.0f / float(TestFramesPerSecond));
    for (int nShot = 1; nShot <= m_nTestShots; ++nShot)
    {
        const int nSeconds = nShot == 1 ? m_nTestFirstDelay : m_nTestInterval;
        const int nResult = RenderTestFrames(nSeconds * TestFramesPerSecond);
        if (nResult >= 0)
            return nResult;
        // Wine puts a frame on the screen two presents after it was drawn.
        PresentFrame();
        PresentFrame();
        char szName[MAX_PATH];
        snprintf(szName, sizeof(szName), "%s%.2i.jpg", GetAppName().c_str(), nShot);
        try
        {
            Screenshot(szName, m_nMainAdapter, m_bMultiMonitorMode, m_pd3dDevice);
        }
        catch (const std::exception& e)
        {
            g_log.Printf("Testing mode: screenshot %s failed: %s\n", szName, e.what());
            Cleanup();
            return TestingScreenshotFailed;
        }
    }
    Cleanup();
    return 0;
}

int CD3DApplication::RenderTestFrames(int nFrames)
{
    int nLostPasses = 0;
    for (int nFrame = 0; nFrame < nFrames;)
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
                return 1;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        const HRESULT hr = RenderFrame();
        if (FAILED(hr) || (hr != S_OK && ++nLostPasses > TestMaxLostPasses))
        {
            g_log.Printf("Testing mode: frame %d not rendered: %s\n", nFrame + 1,
                         FAILED(hr) ? GetDXErrorName(hr) : "the device stays lost");
            Cleanup();
            return TestingFrameFailed;
        }
        if (hr != S_OK)
            continue;
        PresentFrame();
        ++nFrame;
    }
    return -1;
}
