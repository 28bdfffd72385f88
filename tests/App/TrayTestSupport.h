// Wine's notification area as the tray tests drive it: winex11 keeps one "__winex11_tray_icon"
// window per icon inside its tray window at the top left, a real right click there reaches the
// icon's owner, and the popup menu is the "#32768" window.
#pragma once

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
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


// The visible popup menu, or null. Menus that have closed can stay behind hidden, so the first
// window of the class is not enough.
inline HWND VisibleMenuWindow()
{
    for (HWND hWnd = FindWindowExA(nullptr, nullptr, "#32768", nullptr); hWnd;
         hWnd = FindWindowExA(nullptr, hWnd, "#32768", nullptr))
        if (IsWindowVisible(hWnd))
            return hWnd;
    return nullptr;
}

// The visible popup menu after a right click on the icon, or null (what each try met is then
// printed). A click can be lost while a new icon window is still being mapped or while another
// program's window lies over the tray: each try first waits for the icon to be the window under
// its centre.
inline HWND OpenTrayMenu(HWND hIcon)
{
    std::string strWhy;
    for (int iTry = 1; iTry <= 4; ++iTry)
    {
        RECT rc = {};
        GetWindowRect(hIcon, &rc);
        const POINT centre = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        HWND hUnder = nullptr;
        PumpUntil([&] { return (hUnder = WindowFromPoint(centre)) == hIcon; }, 2000);
        char szUnder[64] = "icon";
        if (hUnder != hIcon && !(hUnder && GetClassNameA(hUnder, szUnder, sizeof(szUnder))))
            szUnder[0] = 0;
        RightClick(hIcon);
        HWND hMenuWnd = nullptr;
        if (PumpUntil([&] { return (hMenuWnd = VisibleMenuWindow()) != nullptr; }, 3000))
            return hMenuWnd;
        strWhy += " try " + std::to_string(iTry) + ": \"" + szUnder + "\" under the click;";
    }
    std::printf("no tray menu:%s\n", strWhy.c_str());
    return nullptr;
}

// The item's gray state; the menu is readable only in the process that made it (-1 elsewhere).
inline bool IsMenuItemGray(HWND hMenuWnd, UINT uId)
{
    HMENU hMenu = reinterpret_cast<HMENU>(SendMessageA(hMenuWnd, MN_GETHMENU, 0, 0));
    const UINT uState = hMenu ? GetMenuState(hMenu, uId, MF_BYCOMMAND) : UINT(-1);
    return uState != UINT(-1) && (uState & MF_GRAYED) != 0;
}
