// The settings mode's entry: the one settings dialog of the run, shown modally.
#include "Launcher.h"

#include "SettingsDlg.h"

int ShowSettingsDialog(HWND hOwner)
{
    // Built on first use and destroyed at exit, as the launcher's other mode objects.
    static CSettingsDlg s_dialog;
    s_dialog.DoModal(hOwner);
    return 0;
}
