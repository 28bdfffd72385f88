// How a monitor's adapter and its memory are picked from what the display-device list and WMI
// enumerate. The choice is kept apart from the enumeration so that it can be proved with made-up
// lists: on a test machine the monitor's device id matches no video controller. Main thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One entry of the display-device list (EnumDisplayDevicesA).
struct TDisplayDeviceRecord
{
    std::string strDeviceName;   // "\\.\DISPLAY1": the name DirectDraw reports as the driver's
    std::string strDeviceId;     // bus, vendor and device identification of the adapter
    DWORD dwStateFlags;          // DISPLAY_DEVICE_*: attached to the desktop, mirroring driver
};

// One Win32_VideoController as WMI lists it.
struct TVideoControllerRecord
{
    std::wstring strPnpDeviceId;   // empty when WMI gave no text
    bool bHasAdapterRam;
    LONG lAdapterRam;              // WMI hands the unsigned 32-bit property over signed
};

// The device id of the first device named strDriverName (case ignored) that is attached to the
// desktop and is not a mirroring driver. False, strDeviceId untouched, when there is none.
bool SelectDisplayDeviceId(const std::vector<TDisplayDeviceRecord>& devices, const std::string& strDriverName,
                           std::string& strDeviceId);

// Adapter RAM in bytes of the first controller with a RAM value whose PNPDeviceID contains the
// device id, read as the raw 32 bits (a 4 GB card is negative as WMI gives it). False, pdwBytes
// untouched, when none matches; an empty device id matches no controller.
bool SelectControllerMemory(const std::vector<TVideoControllerRecord>& controllers, const std::wstring& strDeviceId,
                            DWORD* pdwBytes);
