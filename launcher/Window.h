// The launcher's window layer: a window handle with the thin calls the launcher makes (CWindow),
// window classes with message maps (CWindowImpl) and dialogs (CDialogImpl, Dialog.h). Plain
// Win32 underneath, ANSI calls. No code thunk: the object rides in the window's GWLP_USERDATA
// (a dialog's DWLP_USER), set from WM_NCCREATE (WM_INITDIALOG), so those slots belong to the
// layer. Messages that arrive before that go to the default procedure. The thread that creates
// a window owns it and the object.
#pragma once

#include "MessageMap.h"

#include <windows.h>

#include <cstdio>

namespace Ui
{
// An HWND and the calls the launcher makes on it. Copying copies the handle; nothing is owned.
class CWindow
{
public:
    HWND m_hWnd;

    CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
    CWindow& operator=(HWND hWnd)
    {
        m_hWnd = hWnd;
        return *this;
    }
    operator HWND() const { return m_hWnd; }

    void Attach(HWND hWnd) { m_hWnd = hWnd; }
    HWND Detach()
    {
        HWND hWnd = m_hWnd;
        m_hWnd = nullptr;
        return hWnd;
    }

    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    // A CWindowImpl's handle goes null with WM_NCDESTROY; a bare CWindow keeps the stale one.
    BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageA(m_hWnd, uMsg, wParam, lParam);
    }
    BOOL PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageA(m_hWnd, uMsg, wParam, lParam);
    }

    HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    LRESULT SendDlgItemMessage(int nID, UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendDlgItemMessageA(m_hWnd, nID, uMsg, wParam, lParam);
    }
    BOOL CheckDlgButton(int nID, UINT uCheck) { return ::CheckDlgButton(m_hWnd, nID, uCheck); }
    UINT IsDlgButtonChecked(int nID) const { return ::IsDlgButtonChecked(m_hWnd, nID); }

    BOOL SetWindowText(const char* szText) { return ::SetWindowTextA(m_hWnd, szText); }
    BOOL SetWindowTextW(const wchar_t* szText) { return ::SetWindowTextW(m_hWnd, szText); }
    int GetWindowText(char* szText, int nMaxCount) const { return ::GetWindowTextA(m_hWnd, szText, nMaxCount); }
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    BOOL SetDlgItemText(int nID, const char* szText) { return ::SetDlgItemTextA(m_hWnd, nID, szText); }

    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    BOOL Invalidate(BOOL bErase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, bErase); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }

    BOOL GetClientRect(RECT* pRect) const { return ::GetClientRect(m_hWnd, pRect); }
    BOOL GetWindowRect(RECT* pRect) const { return ::GetWindowRect(m_hWnd, pRect); }
    BOOL MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE)
    {
        return ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT uFlags)
    {
        return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, uFlags);
    }
    // Centres the window over hWndCenter, or over the work area of the window's monitor when null.
    BOOL CenterWindow(HWND hWndCenter = nullptr);

    LONG_PTR GetWindowLongPtr(int nIndex) const { return ::GetWindowLongPtrA(m_hWnd, nIndex); }
    LONG_PTR SetWindowLongPtr(int nIndex, LONG_PTR lValue) { return ::SetWindowLongPtrA(m_hWnd, nIndex, lValue); }
    DWORD GetStyle() const { return DWORD(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return DWORD(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)); }

    // The previous icon of that size.
    HICON SetIcon(HICON hIcon, BOOL bBigIcon = TRUE)
    {
        return HICON(::SendMessageA(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, LPARAM(hIcon)));
    }
};

// Styles a window class is created with when Create is given none.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
struct CWinTraits
{
    static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};

typedef CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0> CControlWinTraits;
typedef CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>
    CFrameWinTraits;

// What CWindowImpl and CDialogImpl share: the message map first, then the default processing,
// and OnFinalMessage once the window is gone. A message handled while another message of the
// same window is being handled (DestroyWindow inside a handler) nests; OnFinalMessage waits for
// the outermost one to return, so it may delete the object.
class CWindowImplRoot : public CWindow, public CMessageMap
{
public:
    CWindowImplRoot() = default;
    CWindowImplRoot(const CWindowImplRoot&) = delete;
    CWindowImplRoot& operator=(const CWindowImplRoot&) = delete;
    virtual ~CWindowImplRoot() = default;

    // After WM_NCDESTROY: m_hWnd is null by then. Does nothing unless overridden.
    virtual void OnFinalMessage(HWND /*hWnd*/) {}

    // The message being handled, for handlers that want the whole of it; null outside.
    const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

protected:
    // Runs the map, then pfnDefault where the map leaves the message (pfnDefault null: the
    // result is 0 and bHandledByMap false, as a dialog procedure wants).
    LRESULT Dispatch(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandledByMap, bool bDialog);

private:
    const MSG* m_pCurrentMsg = nullptr;
    int m_nMessageDepth = 0;
    bool m_bFinalPending = false;
};

// Registers the window class once per process; 0 on failure (logged).
ATOM RegisterWindowClass(const char* szClassName, WNDPROC pfnWndProc, UINT uClassStyle, HBRUSH hBackground);

// A window of class T (T derives from CWindowImpl<T, ...> and has a message map). T may name its
// class with UI_DECLARE_WND_CLASS(name, style, background); by default it gets one of its own.
template <class T, class TWinTraits = CControlWinTraits>
class CWindowImpl : public CWindowImplRoot
{
public:
    static const char* GetWndClassName() { return nullptr; }
    static UINT GetWndClassStyle() { return CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS; }
    static HBRUSH GetWndClassBackground() { return nullptr; }

    static DWORD GetWndStyle(DWORD dwStyle) { return TWinTraits::GetWndStyle(dwStyle); }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return TWinTraits::GetWndExStyle(dwExStyle); }

    virtual WNDPROC GetWindowProc() { return WindowProc; }

    // Null on failure. lpCreateParam reaches WM_CREATE's CREATESTRUCT through GetCreateParam.
    HWND Create(HWND hWndParent, const RECT& rect, const char* szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, HMENU hMenuOrID = nullptr, void* lpCreateParam = nullptr)
    {
        if (m_hWnd)
            return nullptr;
        char szGenerated[40];
        const char* szClass = T::GetWndClassName();
        if (!szClass)
        {
            // One class per window type, named after its procedure's address.
            std::snprintf(szGenerated, sizeof(szGenerated), "MariveloUi:%p", reinterpret_cast<void*>(&WindowProc));
            szClass = szGenerated;
        }
        if (!RegisterWindowClass(szClass, WindowProc, T::GetWndClassStyle(), T::GetWndClassBackground()))
            return nullptr;
        m_pCreateParam = lpCreateParam;
        HWND hWnd = ::CreateWindowExA(T::GetWndExStyle(dwExStyle), szClass, szWindowName ? szWindowName : "",
                                      T::GetWndStyle(dwStyle), rect.left, rect.top, rect.right - rect.left,
                                      rect.bottom - rect.top, hWndParent, hMenuOrID, ::GetModuleHandleA(nullptr),
                                      static_cast<CWindowImplRoot*>(this));
        m_pCreateParam = nullptr;
        // A window destroyed during its own creation (WM_CREATE returning -1) is gone already.
        return hWnd ? m_hWnd : nullptr;
    }

    void* GetCreateParam() const { return m_pCreateParam; }

    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        if (uMsg == WM_NCCREATE)
        {
            const CREATESTRUCTA* pCreate = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            auto* pRoot = static_cast<CWindowImplRoot*>(pCreate->lpCreateParams);
            if (pRoot && !::GetWindowLongPtrA(hWnd, GWLP_USERDATA))
            {
                pRoot->m_hWnd = hWnd;
                ::SetWindowLongPtrA(hWnd, GWLP_USERDATA, LONG_PTR(pRoot));
            }
        }
        auto* pRoot = reinterpret_cast<CWindowImplRoot*>(::GetWindowLongPtrA(hWnd, GWLP_USERDATA));
        if (!pRoot)
            return ::DefWindowProcA(hWnd, uMsg, wParam, lParam);
        bool bHandledByMap = false;
        return static_cast<CWindowImpl*>(pRoot)->Dispatch(hWnd, uMsg, wParam, lParam, bHandledByMap, false);
    }

private:
    void* m_pCreateParam = nullptr;
};
} // namespace Ui

// Names the window class of T and its class style and background brush.
#define UI_DECLARE_WND_CLASS(name, style, background)           \
    static const char* GetWndClassName() { return name; }       \
    static UINT GetWndClassStyle() { return style; }            \
    static HBRUSH GetWndClassBackground() { return background; }
