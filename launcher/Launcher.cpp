/*
 * Turns the parsed screensaver command line into one action and returns 0 whatever its outcome.
 * The settings dialog and the preview run between a setup of COM, common controls and the window
 * module and the matching teardown, while the renderer start and the password change run without
 * either.
 */
#include "Launcher.h"

#include "AppModule.h"
#include "PreviewWnd.h"
#include "RendererStart.h"

#include <commctrl.h>
#include <objbase.h>

namespace
{
// Widened to pointer size before the cast, so the upper half is zero in a 64-bit process; 0 gives
// a null window.
HWND WindowFromNumber(unsigned uWindow) { return reinterpret_cast<HWND>(static_cast<UINT_PTR>(uWindow)); }

// What the settings and the preview share before their window exists.
void InitWindowedMode(HINSTANCE hInstance)
{
    InitCom();
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
    Ui::g_Module.Init(hInstance);
}

void EndWindowedMode()
{
    // Reverse order of the setup: the window module ends while COM is still up.
    Ui::g_Module.Term();
    CoUninitialize();
}
} // namespace

void InitCom()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                         nullptr, EOAC_NONE, nullptr);
}

void ChangeScreensaverPassword()
{
    // The calling convention must match the library's, since under 32-bit stdcall the callee
    // clears the stack.
    typedef DWORD(WINAPI * PwdChangePasswordFn)(LPCSTR, HWND, DWORD, DWORD);
    HMODULE hLibrary = LoadLibraryA("MPR.DLL");
    if (!hLibrary)
        return;
    auto pfnChange = reinterpret_cast<PwdChangePasswordFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(hLibrary, "PwdChangePasswordA")));
    if (pfnChange)
        pfnChange("SCRSAVE", nullptr, 0, 0);
    // The function pointer is valid only while the library is loaded, so this waits for the call
    // to return.
    FreeLibrary(hLibrary);
}

int RunLauncher(HINSTANCE hInstance, const char* szCommandLine)
{
    const ScreensaverCommand command = ParseScreensaverCommandLine(szCommandLine);
    switch (command.eMode)
    {
    case ModeSettings:
        InitWindowedMode(hInstance);
        ShowSettingsDialog(WindowFromNumber(command.uWindow));
        EndWindowedMode();
        break;
    case ModePreview:
        InitWindowedMode(hInstance);
        RunPreview(command.uWindow);
        EndWindowedMode();
        break;
    case ModeRun:
        RunRenderer();
        break;
    case ModeChangePassword:
        ChangeScreensaverPassword();
        break;
    case ModeNothing:
        break;
    }
    return 0;
}
