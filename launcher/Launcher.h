// The launcher's entry: the screensaver command line decides which one thing the process does
// (settings dialog, preview, renderer start, password change, nothing). Main thread.
#pragma once

#include "ScreensaverCommandLine.h"

#include <windows.h>

// COM for the whole run, multithreaded, with default security; both results are ignored.
void InitCom();

// Runs the mode of the command line; always 0, the launcher's exit code.
int RunLauncher(HINSTANCE hInstance, const char* szCommandLine);

// The settings mode's dialog, owned by hOwner (may be null); its result is not used.
int ShowSettingsDialog(HWND hOwner);

// The system's screensaver-password dialog ("PwdChangePasswordA" of "MPR.DLL"); nothing when
// the library or the function is missing.
void ChangeScreensaverPassword();
