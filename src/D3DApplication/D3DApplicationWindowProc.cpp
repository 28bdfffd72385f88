// The window procedure of the class "Direct3D Window": user activity against the power
// countdowns, monitor-power and suspend notifications, system commands on a full-screen device,
// the passive wallpaper child and the close path.
#include "Engine/D3DApplication.h"

#include "Engine/DXUtil.h"
#include "Engine/Log.h"

#include <windowsx.h>

#include <cstring>

namespace
{
// GUID_MONITOR_POWER_ON, written out so that no GUID library is needed.
const GUID MonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

// SC_MONITORPOWER's lParam: 1 low power, 2 off; -1 (on) does not count.
bool IsMonitorOffRequest(LPARAM lParam)
{
    return lParam == 1 || lParam == 2;
}
}

LRESULT CALLBACK CD3DApplication::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Messages can arrive before the application object exists or after it is gone.
    if (!g_pD3DApp)
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    return g_pD3DApp->MsgProc(hWnd, uMsg, wParam, lParam);
}

LRESULT CD3DApplication::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (m_bWallpaperWindowMode)
        return WallpaperChildProc(hWnd, uMsg, wParam, lParam);
    const bool bFullScreen = !m_bWindowedDevice;
    switch (uMsg)
    {
    case WM_SETCURSOR:
        if (m_bRenderActive && m_bInitialized && bFullScreen)
        {
            if (!m_bWallpaperMode && !m_bShowCursorFullscreen)
                SetCursor(nullptr);
            return TRUE;
        }
        break;
    case WM_NCHITTEST:
        if (bFullScreen)
            return HTCLIENT;
        break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        OnUserActivity(hWnd);
        break;
    case WM_MOUSEMOVE:
        OnMouseMove(hWnd, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        break;
    case WM_SYSCOMMAND:
        return OnSysCommand(hWnd, wParam, lParam);
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMQUERYSUSPEND)
            return TRUE;
        if (wParam == PBT_APMRESUMESUSPEND)
        {
            OnResumeFromSuspend();
            return TRUE;
        }
        if (wParam == PBT_POWERSETTINGCHANGE)
            OnPowerSettingChange(lParam);
        break;
    case WM_CLOSE:
        Close(hWnd);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// The low four bits of a system command are the system's own, so commands are compared masked
// (a move started with the mouse arrives as SC_MOVE | 2).
LRESULT CD3DApplication::OnSysCommand(HWND hWnd, WPARAM wParam, LPARAM lParam)
{
    switch (wParam & 0xFFF0)
    {
    case SC_SIZE:
    case SC_MOVE:
    case SC_KEYMENU:
        if (!m_bWindowedDevice)
            return 1;
        break;
    case SC_MONITORPOWER:
        g_log.Printf("SC_MONITORPOWER received.\n");
        if (IsMonitorOffRequest(lParam))
            m_fMonitorOffCountdown = -1.0f;
        break;
    default:
        break;
    }
    return DefWindowProcA(hWnd, WM_SYSCOMMAND, wParam, lParam);
}

// Windows repeat the last position after a repaint; only a real move is activity.
void CD3DApplication::OnMouseMove(HWND hWnd, int nX, int nY)
{
    const bool bMoved = m_bMousePositionKnown && (nX != m_nLastMouseX || nY != m_nLastMouseY);
    m_bMousePositionKnown = true;
    m_nLastMouseX = nX;
    m_nLastMouseY = nY;
    if (bMoved)
        OnUserActivity(hWnd);
}

void CD3DApplication::OnUserActivity(HWND hWnd)
{
    m_fSuspendCountdown = float(m_nSuspendTimeout);
    m_fMonitorOffCountdown = float(m_nMonitorOffTimeout);
    if (!m_bMonitorOffByApp)
    {
        if (m_hMonitorPowerTimerRestartEvent)
            SetEvent(m_hMonitorPowerTimerRestartEvent);
        return;
    }
    g_log.Printf("PM: monitor power on\n");
    m_bRenderActive = 1;
    m_bMonitorOffByApp = 0;
    SendMessageA(hWnd, WM_USER, 0, 0);
    DXUtil::AppTimer(DXUtil::TIMER_START);
    m_pGlobalTimer->Resume();
    if (m_hMonitorPowerTimerStartEvent)
        SetEvent(m_hMonitorPowerTimerStartEvent);
}

void CD3DApplication::OnPowerSettingChange(LPARAM lParam)
{
    const POWERBROADCAST_SETTING* pSetting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
    if (!pSetting || pSetting->DataLength < sizeof(DWORD) ||
        std::memcmp(&pSetting->PowerSetting, &MonitorPowerOn, sizeof(GUID)) != 0)
        return;
    DWORD dwState;
    std::memcpy(&dwState, pSetting->Data, sizeof(dwState));
    if (dwState == 0 && m_bMonitorOn)
    {
        g_log.Printf("PBT_POWERSETTINGCHANGE received: Monitor Off\n");
        m_bMonitorOn = false;
        DXUtil::AppTimer(DXUtil::TIMER_STOP);
        m_pGlobalTimer->Pause();
        m_bRenderActive = 0;
        OnMonitorPowerChange(false);
    }
    else if (dwState == 1 && !m_bMonitorOn)
    {
        g_log.Printf("PBT_POWERSETTINGCHANGE received: Monitor On\n");
        m_bMonitorOn = true;
        DXUtil::AppTimer(DXUtil::TIMER_START);
        m_pGlobalTimer->Resume();
        m_bRenderActive = 1;
        OnMonitorPowerChange(true);
    }
}

// The wallpaper child lives behind the desktop icons: it never takes focus, activation, input or
// paint work from the desktop.
LRESULT CD3DApplication::WallpaperChildProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg)
    {
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_NCACTIVATE:
        return 0;
    case WM_PAINT:
        ValidateRect(hWnd, nullptr);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_WINDOWPOSCHANGING:
        if (lParam)
            reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
        return 0;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    case WM_CLOSE:
        Close(hWnd);
        return 0;
    default:
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
}

void CD3DApplication::Close(HWND hWnd)
{
    Cleanup();
    // The flag outlives the process under Wine; nothing else clears it once the program is gone.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    DestroyWindow(hWnd);
    // The entry function's tear-down and a late fatal error must not use the dead handle.
    if (hWnd == m_hMainWnd)
        m_hMainWnd = nullptr;
    PostQuitMessage(0);
}
