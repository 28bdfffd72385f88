/*
 * Finds the desktop's list view and a renderer window, and posts the reload message to the
 * renderer. FindRendererWindows passes one RendererWindows record through both enumeration
 * callbacks, which fill it in as they meet matching window classes. A callback returns FALSE to
 * stop its own enumeration once nothing more is wanted.
 */
#include "ReloadMessage.h"

#include <cstring>

const char g_szReloadSettingsMessageName[] = "QuorvantisReloadRegInfoMessage";

namespace
{
const char c_szRendererClass[] = "Direct3D Window";

bool HasClass(HWND hWnd, const char* szClass)
{
    // Stays an empty string when GetClassNameA fails, for instance because the window has just
    // gone, and then matches no class.
    char szName[1025] = {};
    GetClassNameA(hWnd, szName, 1024);
    return std::strcmp(szName, szClass) == 0;
}

BOOL CALLBACK VisitDescendant(HWND hWnd, LPARAM lParam)
{
    RendererWindows& found = *reinterpret_cast<RendererWindows*>(lParam);
    if (HasClass(hWnd, "SysListView32"))
    {
        HWND hParent = GetParent(hWnd);
        // Other programs use SysListView32 too; only one directly inside a SHELLDLL_DefView is
        // taken.
        if (hParent && HasClass(hParent, "SHELLDLL_DefView"))
        {
            found.hShellView = hParent;
            found.hListView = hWnd;
            return found.hRenderer ? FALSE : TRUE;
        }
    }
    else if (HasClass(hWnd, c_szRendererClass))
    {
        found.hRenderer = hWnd;
        return found.hListView ? FALSE : TRUE;
    }
    return TRUE;
}

BOOL CALLBACK VisitTopLevel(HWND hWnd, LPARAM lParam)
{
    RendererWindows& found = *reinterpret_cast<RendererWindows*>(lParam);
    if (HasClass(hWnd, c_szRendererClass))
    {
        found.hRenderer = hWnd;
        return found.hListView && found.hShellView ? FALSE : TRUE;
    }
    // Covers all descendants, not just direct children. A FALSE from VisitDescendant ends only
    // this inner walk, so the record is tested again below to end the outer one.
    EnumChildWindows(hWnd, VisitDescendant, lParam);
    return found.hShellView && found.hListView && found.hRenderer ? FALSE : TRUE;
}
} // namespace

RendererWindows FindRendererWindows()
{
    RendererWindows found;
    found.hProgman = FindWindowA("Progman", nullptr);
    EnumWindows(VisitTopLevel, reinterpret_cast<LPARAM>(&found));
    return found;
}

void FindRendererWindows(HWND& hProgman, HWND& hShellView, HWND& hListView, HWND& hRenderer)
{
    const RendererWindows found = FindRendererWindows();
    hProgman = found.hProgman;
    hShellView = found.hShellView;
    hListView = found.hListView;
    hRenderer = found.hRenderer;
}

void PostReloadSettingsMessage()
{
    const RendererWindows found = FindRendererWindows();
    const UINT uMessage = RegisterWindowMessageA(g_szReloadSettingsMessageName);
    PostMessageA(found.hRenderer ? found.hRenderer : HWND_BROADCAST, uMessage, 0, 0);
}
