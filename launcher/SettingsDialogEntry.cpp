// The settings mode's entry. The settings dialog itself is not part of this build yet: until it
// is, the mode logs that and ends.
#include "Launcher.h"

#include "Engine/Log.h"

int ShowSettingsDialog(HWND /*hOwner*/)
{
    g_log.Printf("The settings dialog is not built into this launcher.\n");
    return 0;
}
