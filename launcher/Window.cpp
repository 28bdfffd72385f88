/*
 * Centres windows, registers window classes and routes messages for both plain windows and
 * dialogs. Dispatch offers a message to the object's map first and passes it to the default
 * procedure only for a plain window that left it unhandled. The object keeps the current message
 * and a nesting depth between calls, which lets the final notification wait until no handler is
 * running.
 */
#include "Window.h"

#include "Engine/Log.h"

namespace Ui
{
BOOL CWindow::CenterWindow(HWND hWndCenter)
{
    RECT window = {}, area = {};
    if (!::GetWindowRect(m_hWnd, &window))
        return FALSE;
    if (hWndCenter)
    {
        if (!::GetWindowRect(hWndCenter, &area))
            return FALSE;
    }
    else
    {
        MONITORINFO info = {};
        info.cbSize = sizeof(info);
        if (!::GetMonitorInfoA(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &info))
            return FALSE;
        area = info.rcWork;
    }
    const int nWidth = window.right - window.left, nHeight = window.bottom - window.top;
    // Screen coordinates: an area from 0 to 1920 and a width of 800 give x = 560.
    int x = (area.left + area.right - nWidth) / 2, y = (area.top + area.bottom - nHeight) / 2;
    // SetWindowPos places a child relative to its parent's client area, so the screen position is
    // converted.
    if (HWND hParent = (GetStyle() & WS_CHILD) ? ::GetParent(m_hWnd) : nullptr)
    {
        POINT origin = {x, y};
        ::ScreenToClient(hParent, &origin);
        x = origin.x;
        y = origin.y;
    }
    return ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

ATOM RegisterWindowClass(const char* szClassName, WNDPROC pfnWndProc, UINT uClassStyle, HBRUSH hBackground)
{
    HINSTANCE hInstance = ::GetModuleHandleA(nullptr);
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    // An existing class is returned as it is; the procedure, style and brush passed in are then
    // ignored.
    if (ATOM atom = ATOM(::GetClassInfoExA(hInstance, szClassName, &wc)))
        return atom;
    wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = uClassStyle;
    wc.lpfnWndProc = pfnWndProc;
    wc.hInstance = hInstance;
    wc.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // IDC_ARROW
    wc.hbrBackground = hBackground;
    wc.lpszClassName = szClassName;
    ATOM atom = ::RegisterClassExA(&wc);
    if (!atom)
        g_log.Printf("Error: The window class \"%s\" cannot be registered (error %lu).\n", szClassName,
                     ::GetLastError());
    return atom;
}

LRESULT CWindowImplRoot::Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandledByMap,
                                  bool bDialog)
{
    MSG msg = {hWnd, uMsg, wParam, lParam, 0, {0, 0}};
    // Kept on the stack so that a nested message restores the outer one when it returns.
    const MSG* pOuterMsg = m_pCurrentMsg;
    m_pCurrentMsg = &msg;
    ++m_nMessageDepth;
    LRESULT lResult = 0;
    bHandledByMap = ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0) != FALSE;
    if (!bHandledByMap && !bDialog)
        lResult = ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
    --m_nMessageDepth;
    m_pCurrentMsg = pOuterMsg;
    if (uMsg == WM_NCDESTROY)
    {
        ::SetWindowLongPtrA(hWnd, bDialog ? DWLP_USER : GWLP_USERDATA, 0);
        m_hWnd = nullptr;
        m_bFinalPending = true;
    }
    // Last: OnFinalMessage may delete the object.
    if (m_bFinalPending && m_nMessageDepth == 0)
    {
        // Cleared first, since no member may be touched after OnFinalMessage.
        m_bFinalPending = false;
        OnFinalMessage(hWnd);
    }
    return lResult;
}
} // namespace Ui
