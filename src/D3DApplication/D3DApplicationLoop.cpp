// The main loop and one frame: render ahead, present on the limiter's tick (the present itself is
// in D3DApplicationPresent.cpp), the two power countdowns of screensaver mode, and the
// fixed-step testing loop.
#include "D3DApplication/TimerPeriod.h"
#include "Engine/D3DApplication.h"

#include "Engine/DXCheck.h"
#include "Engine/DXUtil.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/RenderToTexture.h"
#include "Engine/Screenshot.h"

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
            SendAnalyticsKeepAlive();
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
    {
        LetVideoMemorySurveyGo();
        SleepWithTimerPeriod(1);
    }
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
    // No rate (0, negative or not a number) is no limit: dividing by it would never present.
    if (!(m_fMaxFps > 0.0f))
        return true;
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
        // A reset that failed is tried again on the next pass: without a pause the loop would
        // spin on it at full speed for as long as it keeps failing.
        if (m_pd3dDevice->TestCooperativeLevel() != D3D_OK)
            SleepWithTimerPeriod(100);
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
        // The start-up's hits were sent just before: the keep-alive counts from here.
        m_fLastAnalyticsHit = 0.0f;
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
    {
        if (m_pSplash)
        {
            g_log.Printf("Deleting splash screen\n");
            delete m_pSplash;
            m_pSplash = nullptr;
        }
        return;
    }
    m_FadeColour.a = 1.0f - m_fFadeIn;
    if (m_pSplash && m_pSplash->IsValid())
    {
        D3DVIEWPORT9 viewport = {};
        DX_CHECK(m_pd3dDevice->GetViewport(&viewport));
        if (SUCCEEDED(DX_CHECK(m_pd3dDevice->BeginScene())))
        {
            IDirect3DTexture9* pTexture = m_pSplash->GetTexture();
            const RECT rect = {0, 0, LONG(viewport.Width - viewport.X), LONG(viewport.Height - viewport.Y)};
            if (pTexture)
                DXUtil::DrawTexturedQuadAlpha(m_pd3dDevice, rect, pTexture, DWORD(m_FadeColour.a * 255.0f), TRUE,
                                              0xFFFFFFFF);
            DX_CHECK(m_pd3dDevice->EndScene());
        }
        return;
    }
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

int CD3DApplication::RunTestingMode()
{
    m_pGlobalTimer->SetSpeed(1.0f / float(TestFramesPerSecond));
    // Long runs are judged by their frame times too. They go to a file of their own: the log
    // keeps its whole text in memory, and a line a frame would grow the process for ever.
    const std::string strFrameTimes = GetAppName() + "-frames.txt";
    m_pTestFrameTimes = fopen(strFrameTimes.c_str(), "w");
    if (!m_pTestFrameTimes)
        g_log.Printf("Testing mode: frame times cannot be written to %s\n", strFrameTimes.c_str());
    const int nResult = RunTestingShots();
    if (m_pTestFrameTimes)
        fclose(m_pTestFrameTimes);
    m_pTestFrameTimes = nullptr;
    return nResult;
}

int CD3DApplication::RunTestingShots()
{
    for (int nShot = 1; nShot <= m_nTestShots; ++nShot)
    {
        const int nSeconds = nShot == 1 ? m_nTestFirstDelay : m_nTestInterval;
        // Wide: seconds up to the largest int are accepted, and 25 times that does not fit one.
        const int nResult = RenderTestFrames(static_cast<long long>(nSeconds) * TestFramesPerSecond);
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
            return APPEXIT_TESTING_SHOT_FAILED;
        }
        // Testing mode has no time to spare: the first shot ends the start-up.
        LetVideoMemorySurveyGo();
    }
    Cleanup();
    return 0;
}

int CD3DApplication::RenderTestFrames(long long nFrames)
{
    int nLostPasses = 0;
    for (long long nFrame = 0; nFrame < nFrames;)
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
            {
                // The close path has cleaned up already; a quit from anywhere else has not, and
                // the screensaver flag would outlive the process.
                if (m_bInitialized)
                    Cleanup();
                return 1;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        SYSTEMTIME start;
        GetLocalTime(&start);
        LARGE_INTEGER startCount, endCount, frequency;
        QueryPerformanceCounter(&startCount);
        const HRESULT hr = RenderFrame();
        if (FAILED(hr) || (hr != S_OK && ++nLostPasses > TestMaxLostPasses))
        {
            g_log.Printf("Testing mode: frame %lld not rendered: %s\n", nFrame + 1,
                         FAILED(hr) ? GetDXErrorName(hr) : "the device stays lost");
            Cleanup();
            return APPEXIT_TESTING_FRAME_FAILED;
        }
        if (hr != S_OK)
            continue;
        PresentFrame();
        ++nFrame;
        QueryPerformanceCounter(&endCount);
        QueryPerformanceFrequency(&frequency);
        RecordTestFrame(start, double(endCount.QuadPart - startCount.QuadPart) * 1000.0 / double(frequency.QuadPart));
    }
    return -1;
}

void CD3DApplication::RecordTestFrame(const SYSTEMTIME& start, double dMilliseconds)
{
    ++m_nTestFrame;
    if (m_pTestFrameTimes)
        fprintf(m_pTestFrameTimes, "%lld %02u:%02u:%02u:%04u %.3f\n", m_nTestFrame, unsigned(start.wHour),
                unsigned(start.wMinute), unsigned(start.wSecond), unsigned(start.wMilliseconds), dMilliseconds);
}
