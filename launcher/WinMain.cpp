// The entry of "Marivelo 3D Screensaver.scr". Its command-line argument is not used: the whole
// line is read, since Windows may quote the program path and put the switch anywhere after it.
#include "Launcher.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    return RunLauncher(hInstance, GetCommandLineA());
}
