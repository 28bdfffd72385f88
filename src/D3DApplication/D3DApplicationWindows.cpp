// The window class "Direct3D Window", the main window on the main adapter's monitor and the
// black windows that cover the other monitors.
#include "D3DApplication/D3DApplicationInternal.h"

#include "Engine/Log.h"

namespace
{
const char* const g_szWindowClass = "Direct3D Window";
}

// The class registered here serves the main window and the blank ones alike. A failed registration
// is only logged; it shows up again as a failing CreateWindowExA in CreateMainWindow.
HRESULT CD3DApplication::CreateWindows()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = g_hInstance;
    wc.hIcon = LoadIconA(g_hInstance, MAKEINTRESOURCEA(100));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = g_szWindowClass;
    // An application object made before this one in the same process registered it already.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        g_log.Printf("RegisterClass \"%s\" failed: %u\n", g_szWindowClass, unsigned(GetLastError()));
    return CreateMainWindows();
}

HRESULT CD3DApplication::CreateMainWindows()
{
    // A hidden window when the desktop output shows the wallpaper's frames.
    m_nWindowStyle = (m_bWallpaperMode && !m_bWallpaperWindowMode) ? WS_POPUP : WS_POPUP | WS_VISIBLE;
    RECT rcFrame = {0, 0, m_nCreationWidth, m_nCreationHeight};
    // WS_POPUP has neither caption nor border, so a creation size of 800 x 600 stays 800 x 600.
    AdjustWindowRect(&rcFrame, m_nWindowStyle, FALSE);
    const SIZE frame = {rcFrame.right - rcFrame.left, rcFrame.bottom - rcFrame.top};

    if (m_bWindowedDevice && m_bWallpaperWindowMode)
    {
        // The search leaves its result in m_hWallpaperParent. Without a parent a WS_CHILD window
        // cannot be created, hence the early end.
        FindWallpaperWindow(false);
        if (!m_hWallpaperParent)
        {
            ShowFatalError(APPERR_WALLPAPER_FAILED);
            return E_FAIL;
        }
        m_nWindowStyle = WS_CHILD | WS_VISIBLE;
        // The parent covers the virtual desktop from its top-left corner.
        m_ptVirtualOrigin = POINT{0, 0};
        // Finds the smallest left and top of the monitors present. With the primary at x = 0 and a
        // second monitor at x = -1920 the origin is -1920, and CreateMainWindow then places a
        // window for the primary at 0 + 1920 inside the parent.
        for (DWORD i = 0; i < m_nMonitorCount; ++i)
        {
            if (!m_Monitors[i].hMonitor)
                continue;
            m_ptVirtualOrigin.x = std::min(m_ptVirtualOrigin.x, m_Monitors[i].rcMonitor.left);
            m_ptVirtualOrigin.y = std::min(m_ptVirtualOrigin.y, m_Monitors[i].rcMonitor.top);
        }
    }
    for (DWORD i = 0; i < m_nMonitorCount; ++i)
    {
        D3DMonitorInfo& monitor = m_Monitors[i];
        if (monitor.hMonitor && monitor.AdapterOrdinal == int(m_nMainAdapter))
            CreateMainWindow(monitor, frame);
    }
    return S_OK;
}

// Stores the new handle in the monitor entry and in m_hMainWnd and returns it, or null on failure.
HWND CD3DApplication::CreateMainWindow(D3DMonitorInfo& monitor, const SIZE& frame)
{
    RECT rc = monitor.rcMonitor;
    // Only a windowed device on adapter 0 outside wallpaper mode gets the creation size; in the
    // other cases the window covers the whole monitor.
    if (m_nMainAdapter == 0 && m_bWindowedDevice && !m_bWallpaperMode)
        rc = RECT{rc.left, rc.top, rc.left + frame.cx, rc.top + frame.cy};
    // Presents then fall on every second (or, for multiples of 25 Hz, every second or fourth)
    // retrace.
    m_fMaxFps = (monitor.RefreshRate != 0 && monitor.RefreshRate % 25 == 0) ? 25.0f : 30.0f;
    m_fRefreshRate = float(monitor.RefreshRate);
    DWORD dwExStyle = m_bWindowedDevice ? 0 : WS_EX_TOPMOST;
    HWND hParent = nullptr;
    const bool bWallpaperChild = m_bWindowedDevice && m_bWallpaperWindowMode && m_hWallpaperParent;
    if (bWallpaperChild)
    {
        hParent = m_hWallpaperParent;
        dwExStyle = m_bWallpaperInProgman ? WS_EX_LAYERED : 0;
        // A child's position counts from its parent's corner, whereas rcMonitor is in screen
        // coordinates.
        OffsetRect(&rc, -m_ptVirtualOrigin.x, -m_ptVirtualOrigin.y);
    }
    HWND hWnd = CreateWindowExA(dwExStyle, g_szWindowClass, m_szWindowTitle, m_nWindowStyle, rc.left, rc.top,
                                rc.right - rc.left, rc.bottom - rc.top, hParent, nullptr, g_hInstance, nullptr);
    // Both handles are set before the check, so a failed creation leaves null in them and not an
    // older handle.
    monitor.hWnd = hWnd;
    m_hMainWnd = hWnd;
    if (!hWnd)
    {
        g_log.Printf("CreateWindowEx failed: %u\n", unsigned(GetLastError()));
        return nullptr;
    }
    if (bWallpaperChild && m_bWallpaperInProgman)
    {
        // Opaque, right below the icons of the shell window it lives in.
        SetLayeredWindowAttributes(hWnd, 0, 255, LWA_ALPHA);
        // Naming the icon view as the window to insert after puts this one directly beneath it, so
        // the icons stay in front.
        if (HWND hView = FindWindowExA(hParent, nullptr, "SHELLDLL_DefView", nullptr))
            SetWindowPos(hWnd, hView, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        // A null window stands for the desktop; with RDW_ALLCHILDREN and RDW_UPDATENOW everything
        // on it repaints before the call returns.
        RedrawWindow(nullptr, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    }
    SendMessageA(hWnd, WM_SETICON, ICON_BIG, LPARAM(GetClassLongPtrA(hWnd, GCLP_HICON)));
    if (m_nVideoMemory == -1)
        m_hVideoMemoryMonitor = monitor.hMonitor;
    return hWnd;
}

// Relies on m_nWindowStyle as CreateMainWindows set it, so the main window comes first. The main
// adapter's monitor is left out, as its entry already holds the main window's handle; one failed
// cover is logged and the loop goes on.
void CD3DApplication::CreateBlankWindows()
{
    const int iMainMonitor = FindMonitorOfAdapter(int(m_nMainAdapter));
    for (DWORD i = 0; i < m_nMonitorCount; ++i)
    {
        D3DMonitorInfo& monitor = m_Monitors[i];
        if (!monitor.hMonitor || int(i) == iMainMonitor)
            continue;
        const RECT& rc = monitor.rcMonitor;
        monitor.hWnd = CreateWindowExA(WS_EX_TOPMOST, g_szWindowClass, m_szWindowTitle, m_nWindowStyle, rc.left, rc.top,
                                       rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, g_hInstance, nullptr);
        if (!monitor.hWnd)
            g_log.Printf("CreateWindowEx failed for monitor %u: %u\n", unsigned(i), unsigned(GetLastError()));
    }
}
