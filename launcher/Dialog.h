// Modal and modeless dialogs of the launcher's window layer, from a dialog template of the
// module (T declares enum { IDD = template id }). The object rides in DWLP_USER from
// WM_INITDIALOG, whose lParam the map sees as the start parameter given to DoModal or Create.
#pragma once

#include "AppModule.h"
#include "Window.h"

#include <type_traits>

namespace Ui
{
template <class T, class TBase = CWindow>
class CDialogImpl : public CWindowImplRoot
{
    static_assert(std::is_same<TBase, CWindow>::value, "dialogs sit on CWindow");

public:
    virtual DLGPROC GetDialogProc() { return DialogProc; }

    // The value given to EndDialog, or -1 when the dialog could not be made (no template, say).
    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0)
    {
        if (m_hWnd)
            return -1;
        m_lInitParam = dwInitParam;
        return ::DialogBoxParamA(g_Module.GetResourceInstance(), MAKEINTRESOURCEA(T::IDD), hWndParent,
                                 DialogProc, LPARAM(static_cast<CWindowImplRoot*>(this)));
    }
    // Ends a modal dialog; DoModal returns nRetCode.
    BOOL EndDialog(int nRetCode) { return ::EndDialog(m_hWnd, nRetCode); }

    // Modeless: null on failure. DestroyWindow ends it.
    HWND Create(HWND hWndParent, LPARAM dwInitParam = 0)
    {
        if (m_hWnd)
            return nullptr;
        m_lInitParam = dwInitParam;
        HWND hWnd = ::CreateDialogParamA(g_Module.GetResourceInstance(), MAKEINTRESOURCEA(T::IDD), hWndParent,
                                         DialogProc, LPARAM(static_cast<CWindowImplRoot*>(this)));
        return hWnd ? m_hWnd : nullptr;
    }

    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        if (uMsg == WM_INITDIALOG && lParam)
        {
            auto* pRoot = reinterpret_cast<CWindowImplRoot*>(lParam);
            pRoot->m_hWnd = hWnd;
            ::SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
            lParam = static_cast<CDialogImpl*>(pRoot)->m_lInitParam;
        }
        auto* pRoot = reinterpret_cast<CWindowImplRoot*>(::GetWindowLongPtrA(hWnd, DWLP_USER));
        if (!pRoot)
            return FALSE;
        bool bHandled = false;
        LRESULT lResult = static_cast<CDialogImpl*>(pRoot)->Dispatch(hWnd, uMsg, wParam, lParam, bHandled, true);
        if (!bHandled)
            return FALSE;
        switch (uMsg)
        {
        // These answer through the procedure's own result, not DWLP_MSGRESULT.
        case WM_INITDIALOG:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return INT_PTR(lResult);
        case WM_NCDESTROY:
            return TRUE;
        default:
            ::SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, lResult);
            return TRUE;
        }
    }

private:
    LPARAM m_lInitParam = 0;
};
} // namespace Ui
