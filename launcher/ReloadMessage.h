// Tells a running renderer (typically the animated wallpaper) to read its settings again after
// the settings dialog saved them: the registered message "QuorvantisReloadRegInfoMessage" with
// both parameters 0, posted to the renderer's "Direct3D Window", or broadcast to the top-level
// windows when there is none. Posted, never sent: the launcher does not wait. Dialog thread.
#pragma once

#include <windows.h>

extern const char g_szReloadSettingsMessageName[];

struct RendererWindows
{
    HWND hProgman = nullptr;
    HWND hShellView = nullptr; // the desktop's "SHELLDLL_DefView"
    HWND hListView = nullptr;  // its "SysListView32"
    HWND hRenderer = nullptr;  // a "Direct3D Window", top-level or below another window
};

// Walks the top-level windows and their descendants. With several renderer windows (one per
// monitor) the one found last before the walk stops is taken.
void FindRendererWindows(HWND& hProgman, HWND& hShellView, HWND& hListView, HWND& hRenderer);
RendererWindows FindRendererWindows();

void PostReloadSettingsMessage();
