// Device and drawing utilities around the render device: the application timer, full-screen and
// rectangle texture drawing with pre-transformed vertices, the device gamma ramp, fixed-function
// fog, projection of a point to screen pixels and a device cursor made from a Windows icon.
// Main thread only. Device states go through the render device's cache.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

namespace DXUtil
{
enum EAppTimerCommand
{
    TIMER_START = 1,
    TIMER_STOP = 2,
    TIMER_GETAPPTIME = 5,
};

// Program-wide application clock in seconds; a stopped interval is not counted. Returns the time
// for TIMER_GETAPPTIME, 0 for start and stop, -1 for any other command.
float AppTimer(int iCommand);

typedef WORD (*PFN_GammaTransfer)(WORD wValue, double dParameter);
// The two transfer functions of SetGammaRamp.
WORD GammaScale(WORD wValue, double dParameter);
WORD GammaPower(WORD wValue, double dParameter);
// Sets the device gamma ramp from the ramp saved at the program's first call, passed through
// pfnTransfer (entries 0 and 1 of each channel are kept).
HRESULT SetGammaRamp(IDirect3DDevice9* pDevice, PFN_GammaTransfer pfnTransfer, double dParameter);
}

// Makes the device's cursor from an icon or cursor; E_FAIL when its bitmaps cannot be read.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HICON hIcon);
