// Wine's notification area as the tray tests drive it: winex11 keeps one "__winex11_tray_icon"
// window per icon inside its tray window at the top left, a real right click there reaches the
// icon's owner, and the popup menu is the "#32768" window.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#ifndef MN_GETHMENU
#define MN_GETHMENU 0x01E1
#endif

// Pumps this thread's messages until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& condition, DWORD dwMilliseconds)
{
    const DWORD dwStart = GetTickCount();
    while (!condition())
    {
        if (GetTickCount() - dwStart > dwMilliseconds)
            return false;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
    return true;
}

inline BOOL CALLBACK CollectTrayIcons(HWND hWnd, LPARAM lParam)
{
    for (HWND hIcon = FindWindowExA(hWnd, nullptr, "__winex11_tray_icon", nullptr); hIcon;
         hIcon = FindWindowExA(hWnd, hIcon, "__winex11_tray_icon", nullptr))
        reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hIcon);
    return TRUE;
}

// Wine's tray: the icon windows winex11 puts into its own tray window at the top left.
inline std::vector<HWND> TrayIconWindows()
{
    std::vector<HWND> icons;
    EnumWindows(CollectTrayIcons, LPARAM(&icons));
    return icons;
}

inline void RightClick(HWND hIcon)
{
    RECT rc = {};
    GetWindowRect(hIcon, &rc);
    SetCursorPos((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
    SendInput(2, inputs, sizeof(INPUT));
}


// The visible popup menu after a right click on the icon, or null. A click can be lost while a
// new icon window is still being mapped: it is tried twice.
inline HWND OpenTrayMenu(HWND hIcon)
{
    HWND hMenuWnd = nullptr;
    auto shown = [&] {
        hMenuWnd = FindWindowA("#32768", nullptr);
        return hMenuWnd && IsWindowVisible(hMenuWnd);
    };
    for (int iTry = 0; iTry < 2; ++iTry)
    {
        RightClick(hIcon);
        if (PumpUntil(shown, 3000))
            return hMenuWnd;
    }
    return nullptr;
}

// The item's gray state; the menu is readable only in the process that made it (-1 elsewhere).
inline bool IsMenuItemGray(HWND hMenuWnd, UINT uId)
{
    HMENU hMenu = reinterpret_cast<HMENU>(SendMessageA(hMenuWnd, MN_GETHMENU, 0, 0));
    const UINT uState = hMenu ? GetMenuState(hMenu, uId, MF_BYCOMMAND) : UINT(-1);
    return uState != UINT(-1) && (uState & MF_GRAYED) != 0;
}
