// The dialog host's reload message: the registered message to the first "Direct3D Window", else
// a broadcast, both parameters 0.
#include <windows.h>

void PostReloadSettingsMessage()
{
    const UINT uMessage = RegisterWindowMessageA("QuorvantisReloadRegInfoMessage");
    HWND hRenderer = FindWindowA("Direct3D Window", nullptr);
    PostMessageA(hRenderer ? hRenderer : HWND_BROADCAST, uMessage, 0, 0);
}
