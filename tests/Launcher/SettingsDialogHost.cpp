// Shows the settings dialog modally as the launcher does for "/c", with the same COM set-up, and
// ends with 0. The dialog tests start it and drive its dialog from their own process.
#include "SettingsDlg.h"

#include "AppModule.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <memory>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                         nullptr, EOAC_NONE, nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    Ui::g_Module.Init(hInstance);
    auto pDialog = std::make_unique<CSettingsDlg>();
    pDialog->DoModal(nullptr);
    pDialog.reset();
    Ui::g_Module.Term();
    return 0;
}
