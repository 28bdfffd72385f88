// Message maps of the launcher's window layer: a class lists the messages it handles between
// UI_BEGIN_MESSAGE_MAP and UI_END_MESSAGE_MAP, which together define its ProcessWindowMessage.
// Entries are tested in order; the first whose handler leaves bHandled TRUE ends the search and
// its result is the message's result. A handler that sets bHandled FALSE passes the message on
// to the next entries and then to the default processing.
//
// Handler forms:
//   message: LRESULT OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
//   command: LRESULT OnCommand(WORD wNotifyCode, WORD wID, HWND hWndCtl, BOOL& bHandled)
#pragma once

#include <windows.h>

namespace Ui
{
class CMessageMap
{
public:
    // TRUE when the map handled the message; lResult is then its result.
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID = 0) = 0;

protected:
    ~CMessageMap() = default;
};
} // namespace Ui

#define UI_BEGIN_MESSAGE_MAP(theClass)                                                                   \
public:                                                                                                  \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,     \
                              DWORD dwMsgMapID = 0) override                                             \
    {                                                                                                    \
        (void)hWnd;                                                                                      \
        (void)uMsg;                                                                                      \
        (void)lResult;                                                                                   \
        (void)wParam;                                                                                    \
        (void)lParam;                                                                                    \
        (void)dwMsgMapID;                                                                                \
        BOOL bHandled = TRUE;

#define UI_MESSAGE_HANDLER(msg, func)                                                                    \
    if (uMsg == UINT(msg))                                                                               \
    {                                                                                                    \
        bHandled = TRUE;                                                                                 \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                  \
        if (bHandled)                                                                                    \
            return TRUE;                                                                                 \
    }

// WM_COMMAND from control (or menu item) id with notification code.
#define UI_COMMAND_HANDLER(id, code, func)                                                               \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == WORD(id) && HIWORD(wParam) == WORD(code))                \
    {                                                                                                    \
        bHandled = TRUE;                                                                                 \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);        \
        if (bHandled)                                                                                    \
            return TRUE;                                                                                 \
    }

// WM_COMMAND from id, any notification code.
#define UI_COMMAND_ID_HANDLER(id, func)                                                                  \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == WORD(id))                                                \
    {                                                                                                    \
        bHandled = TRUE;                                                                                 \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);        \
        if (bHandled)                                                                                    \
            return TRUE;                                                                                 \
    }

// Hands the message to another map (a base class's).
#define UI_CHAIN_MESSAGE_MAP(theChainClass)                                                              \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID))            \
        return TRUE;

#define UI_END_MESSAGE_MAP()                                                                             \
    (void)bHandled;                                                                                      \
    return FALSE;                                                                                        \
    }
