/*
 * Gives the program a pausable timer, a gamma adjustment and a device cursor made from a Windows
 * icon. The timer and the gamma code each keep program-wide state, set up on first use and kept
 * between calls. The cursor code keeps none: it reads the icon's bitmaps, turns them into an ARGB
 * surface, hands that to the device and frees what it created.
 */
#include "Engine/DXUtil.h"

#include <mmsystem.h>

#include <cmath>
#include <vector>

namespace
{
// The application timer's program-wide state; in counts with the performance counter, in
// seconds without it.
struct TAppTimerState
{
    bool bInitialised = false;
    bool bUsesCounter = false;
    double dFrequency = 1.0;
    double dBase = 0.0;
    double dStop = 0.0;
    double dLastElapsed = 0.0;
};
TAppTimerState g_appTimer;

// The ramp read from the device at the first SetGammaRamp of the program.
struct TSavedGamma
{
    bool bSaved = false;
    D3DGAMMARAMP ramp;
};
TSavedGamma g_savedGamma;

double AppTimerNow()
{
    if (g_appTimer.bUsesCounter)
    {
        LARGE_INTEGER count;
        QueryPerformanceCounter(&count);
        return double(count.QuadPart);
    }
    return timeGetTime() * 0.001;
}
}

// A nonzero dStop means the timer is stopped. Restarting adds the pause to dBase, so app time
// leaves pauses out: stopped at 100 s and started at 130 s, it reads 110 at 140 s. Unknown
// commands return -1.
float DXUtil::AppTimer(int iCommand)
{
    TAppTimerState& t = g_appTimer;
    if (!t.bInitialised)
    {
        LARGE_INTEGER frequency;
        t.bUsesCounter = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
        t.dFrequency = t.bUsesCounter ? double(frequency.QuadPart) : 1.0;
        t.bInitialised = true;
    }
    // While stopped, time stands at dStop, so a second stop doesn't move the stopping point. A
    // start needs the real clock to measure the pause.
    double dNow = (t.dStop != 0.0 && iCommand != TIMER_START) ? t.dStop : AppTimerNow();
    switch (iCommand)
    {
    case TIMER_START:
        if (t.dStop != 0.0)
            t.dBase += dNow - t.dStop;
        t.dLastElapsed = dNow;
        t.dStop = 0.0;
        return 0.0f;
    case TIMER_STOP:
        t.dStop = dNow;
        t.dLastElapsed = dNow;
        return 0.0f;
    case TIMER_GETAPPTIME:
        return float((dNow - t.dBase) / t.dFrequency);
    default:
        return -1.0f;
    }
}

// Truncates the product; a parameter from 0 to 1 keeps it within a WORD. 32768 at 0.5 gives 16384.
WORD DXUtil::GammaScale(WORD wValue, double dParameter)
{
    return WORD(int(wValue * dParameter));
}

// Works on the value scaled to 0..1, so 0 and 65535 stay fixed for a positive parameter. Above 1
// it brightens: 16384 with 2.0 gives 32767. The parameter must not be 0.
WORD DXUtil::GammaPower(WORD wValue, double dParameter)
{
    return WORD(int(std::pow(wValue / 65535.0, 1.0 / dParameter) * 65535.0));
}

// Starts from the saved ramp at each call, so adjustments don't add up: scaling by 0.5 twice still
// gives half. The device's ramp calls return nothing, so there is no failure to pass on.
HRESULT DXUtil::SetGammaRamp(IDirect3DDevice9* pDevice, PFN_GammaTransfer pfnTransfer, double dParameter)
{
    if (!g_savedGamma.bSaved)
    {
        pDevice->GetGammaRamp(0, &g_savedGamma.ramp);
        // The saved ramp keeps each entry's low byte as its high byte.
        for (WORD* channel : {g_savedGamma.ramp.red, g_savedGamma.ramp.green, g_savedGamma.ramp.blue})
            for (int i = 0; i < 256; ++i)
                channel[i] = WORD(channel[i] << 8);
        g_savedGamma.bSaved = true;
    }
    D3DGAMMARAMP ramp = g_savedGamma.ramp;
    // Entries 0 and 1 keep their saved values.
    for (WORD* channel : {ramp.red, ramp.blue, ramp.green})
        for (int i = 2; i < 256; ++i)
            channel[i] = pfnTransfer(channel[i], dParameter);
    pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    return D3D_OK;
}

namespace
{
// The 32-bit top-down-addressable pixels of a bitmap, read as a bottom-up DIB.
bool ReadBitmap32(HDC hdc, HBITMAP hBitmap, int iWidth, int iHeight, std::vector<DWORD>& pixels)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = iWidth;
    info.bmiHeader.biHeight = iHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so the stride is exactly iWidth, which DibRow relies
    // on.
    pixels.assign(size_t(iWidth) * iHeight, 0);
    return GetDIBits(hdc, hBitmap, 0, UINT(iHeight), pixels.data(), &info, DIB_RGB_COLORS) != 0;
}

// Row y counted from the top of a bottom-up DIB of the given height.
const DWORD* DibRow(const std::vector<DWORD>& pixels, int iWidth, int iHeight, int y)
{
    return pixels.data() + size_t(iHeight - 1 - y) * iWidth;
}
}

// GetIconInfo creates copies of the icon's bitmaps that the caller owns, so both are deleted at
// the end whether or not the cursor was set.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HICON hIcon)
{
    ICONINFO iconInfo = {};
    if (!GetIconInfo(hIcon, &iconInfo))
        return E_FAIL;

    HRESULT hr = E_FAIL;
    IDirect3DSurface9* pSurface = nullptr;
    HDC hdcScreen = nullptr;
    HDC hdcMemory = nullptr;
    BITMAP mask = {};
    if (GetObjectA(iconInfo.hbmMask, sizeof(mask), &mask) && (hdcScreen = GetDC(nullptr)) &&
        (hdcMemory = CreateCompatibleDC(hdcScreen)))
    {
        int iWidth = mask.bmWidth;
        bool bColour = iconInfo.hbmColor != nullptr;
        // A monochrome cursor's mask holds the AND half above the XOR half.
        int iHeight = bColour ? mask.bmHeight : mask.bmHeight / 2;
        hr = pDevice->CreateOffscreenPlainSurface(UINT(iWidth), UINT(iHeight), D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                  &pSurface, nullptr);
        std::vector<DWORD> maskPixels, colourPixels;
        if (SUCCEEDED(hr) && ReadBitmap32(hdcMemory, iconInfo.hbmMask, iWidth, mask.bmHeight, maskPixels) &&
            (!bColour || ReadBitmap32(hdcMemory, iconInfo.hbmColor, iWidth, iHeight, colourPixels)))
        {
            D3DLOCKED_RECT locked;
            hr = pSurface->LockRect(&locked, nullptr, 0);
            if (SUCCEEDED(hr))
            {
                for (int y = 0; y < iHeight; ++y)
                {
                    // The flip uses the full mask height. For a monochrome mask 64 rows high, y =
                    // 0 takes the AND row 0 and the XOR row 32.
                    const DWORD* pAnd = DibRow(maskPixels, iWidth, mask.bmHeight, y);
                    const DWORD* pColour = bColour ? DibRow(colourPixels, iWidth, iHeight, y)
                                                   : DibRow(maskPixels, iWidth, mask.bmHeight, y + iHeight);
                    // Pitch is in bytes and may exceed the width of a row, so rows are stepped as
                    // bytes.
                    DWORD* pOut = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + size_t(y) * locked.Pitch);
                    // A set AND bit reads as nonzero and gives a fully transparent pixel.
                    // Otherwise the colour becomes opaque: 0x00FFFFFF turns into 0xFFFFFFFF.
                    for (int x = 0; x < iWidth; ++x)
                        pOut[x] = pAnd[x] ? 0 : (pColour[x] | 0xFF000000u);
                }
                pSurface->UnlockRect();
                // The surface must be unlocked before the device reads it. The device copies the
                // image, so the surface can be released below.
                hr = pDevice->SetCursorProperties(iconInfo.xHotspot, iconInfo.yHotspot, pSurface);
            }
        }
        else if (SUCCEEDED(hr))
            hr = E_FAIL;
    }
    if (pSurface)
        pSurface->Release();
    if (hdcMemory)
        DeleteDC(hdcMemory);
    if (hdcScreen)
        ReleaseDC(nullptr, hdcScreen);
    DeleteObject(iconInfo.hbmMask);
    if (iconInfo.hbmColor)
        DeleteObject(iconInfo.hbmColor);
    return hr;
}
