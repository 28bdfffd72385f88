// Video memory of the adapter that drives a monitor, and the DirectDraw helpers of the wallpaper
// overlay.
//
// The adapter of a monitor is found through DirectDraw ("ddraw.dll", loaded at run time) and the
// display-device list; its memory is read from WMI (or DxDiag, which nothing uses). Every query
// initialises and uninitialises COM around itself and answers in bytes. The application shell
// runs the survey of all monitors on a worker thread of its own (VideoMemoryQuery.h) and the
// launcher asks WMI during its dialog set-up; the overlay renderer of the wallpaper mode uses the
// pixel-format analysis and the YUV overlay surface. The queries run on any thread, the DirectDraw
// surface helpers on the thread that owns the DirectDraw object.
#pragma once

#include <windows.h>
#include <ddraw.h>

#include <functional>
#include <vector>

struct PixelFormatInfo
{
    DDPIXELFORMAT format;
    BYTE redShift, greenShift, blueShift, alphaShift;
    BYTE redMax, greenMax, blueMax, alphaMax;
    // Right shift that reduces an 8-bit channel to the mask's width.
    BYTE redLoss, greenLoss, blueLoss, alphaLoss;
    DWORD bytesPerPixel;
};

// The DeviceID of the display device that drives the monitor (bus, vendor and device string),
// at most 512 wide characters with the terminator. S_OK or E_FAIL.
HRESULT GetMonitorDeviceId(HMONITOR hMonitor, WCHAR* szDeviceId);
// The value of a video-memory cache whose size is not known yet.
const DWORD VideoMemoryUnknown = 0xFFFFFFFF;

// Adapter RAM in bytes of the monitor's adapter, from WMI's Win32_VideoController (about 0.7 s).
// *pdwBytes is a cache, in and out. VideoMemoryUnknown (-1) or 0 asks WMI: S_OK with the size,
// or E_FAIL with 0. Any other value is a size found before: it is kept and S_OK returned without
// asking, so a caller asking for each of its monitors keeps the first answer. Never pass an
// uninitialised value.
HRESULT GetVideoMemoryViaWMI(HMONITOR hMonitor, DWORD* pdwBytes);
// The same from DxDiag's display devices (sizes of 4096 MB and more do not fit).
HRESULT GetVideoMemoryViaDxDiag(HMONITOR hMonitor, DWORD* pdwBytes);

// DirectDraw's total video memory in bytes (the primary display driver); E_FAIL with 0.
HRESULT GetVideoMemoryViaDirectDraw(DWORD* pdwBytes);
// The monitor's adapter memory in bytes: WMI first, DirectDraw's total when WMI has no answer
// (logged), 0 when neither answers.
DWORD GetMonitorVideoMemory(HMONITOR hMonitor);

// What WMI says of every monitor's adapter, gathered at once, so that it can be asked before the
// program knows which monitor it will use.
struct TVideoMemorySurvey
{
    struct TMonitor
    {
        HMONITOR hMonitor;
        DWORD dwBytes; // WMI's adapter RAM for the monitor's adapter; 0 without an answer
    };
    std::vector<TMonitor> monitors; // every monitor of the desktop
};

// The desktop's monitors with their adapters' device ids and WMI's video controllers matched to
// them, as GetVideoMemoryViaWMI matches them for one monitor. A monitor's display device is the
// one GetMonitorInfo names, the name DirectDraw's enumeration gives as the driver's, found
// without a DirectDraw enumeration (under Wine that alone costs as much as the WMI query). About
// 0.4 s under Wine, most of it in the enumeration of the controllers; goAhead, when given, is
// asked just before it (false: no answer). Initialises COM on the calling thread around WMI.
TVideoMemorySurvey SurveyVideoMemory(const std::function<bool()>& goAhead = std::function<bool()>());
// The monitor's bytes in a survey; 0 when WMI gave none or the monitor is not in it.
DWORD GetSurveyedVideoMemory(const TVideoMemorySurvey& survey, HMONITOR hMonitor);

// Shifts, maxima and losses of the surface's colour masks; the HRESULT of GetPixelFormat.
HRESULT AnalyzePixelFormatMasks(IDirectDrawSurface7* pSurface, PixelFormatInfo* pInfo);
// A flipping "UYVY" or else "YUY2" overlay surface in video memory, cleared to 0. Returns the
// index of the format used (0 "UYVY", 1 "YUY2") or -1.
int CreateYuvOverlaySurface(IDirectDraw7* pDirectDraw, DWORD dwWidth, DWORD dwHeight, IDirectDrawSurface7** ppSurface,
                            DDPIXELFORMAT* pFormat);

// Index of the lowest set bit (0 for an empty mask) and number of set bits.
BYTE GetLowestSetBit(DWORD dwMask);
BYTE CountSetBits(DWORD dwMask);
