/*
 * Saves the picture on a monitor as a JPEG file. Both public overloads refuse a null device and
 * end in TakeShot, which sizes a surface to the adapter's desktop mode, fills it from the front
 * buffer, swaps in a GDI copy of the screen if the result is all black, and lets D3DX write the
 * file. GetScreenshotFileName supplies a free numbered name when the caller gives a prefix instead
 * of a path. Failures of the shot leave as exceptions, while the name search answers with false
 * and a log line.
 */
#include "Engine/Screenshot.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <d3dx9.h>
#include <shlobj.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace
{

// Holds the picture surface; released on every way out, the exceptions included.
class CSurfaceHolder
{
public:
    CSurfaceHolder() = default;
    ~CSurfaceHolder() { DXRelease(m_pSurface); }
    CSurfaceHolder(const CSurfaceHolder&) = delete;
    CSurfaceHolder& operator=(const CSurfaceHolder&) = delete;

    IDirect3DSurface9* m_pSurface = nullptr;
};

[[noreturn]] void Fail(const std::string& strWhat)
{
    throw std::runtime_error("Function \"Screenshot\": " + strWhat);
}

// The adapter's desktop size and where its monitor lies on the virtual screen.
void GetMonitorArea(IDirect3DDevice9* pDevice, UINT uAdapter, UINT& uWidth, UINT& uHeight, POINT& origin)
{
    IDirect3D9* pD3D = nullptr;
    if (FAILED(DX_CHECK(pDevice->GetDirect3D(&pD3D))) || !pD3D)
        Fail("IDirect3DDevice8::GetDirect3D failed.");
    D3DDISPLAYMODE mode = {};
    HRESULT hr = DX_CHECK(pD3D->GetAdapterDisplayMode(uAdapter, &mode));
    HMONITOR hMonitor = pD3D->GetAdapterMonitor(uAdapter);
    // GetDirect3D added a reference, so it is given back before the checks below can throw. The
    // monitor handle was fetched first because that needs the interface.
    DXRelease(pD3D);
    if (FAILED(hr) || mode.Width == 0 || mode.Height == 0)
        Fail("IDirect3D8::GetAdapterDisplayMode failed.");
    uWidth = mode.Width;
    uHeight = mode.Height;
    // Kept when the monitor cannot be queried. Otherwise a monitor to the right of a 1920 pixel
    // wide primary one has its left edge, and so origin.x, at 1920.
    origin = POINT{0, 0};
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (hMonitor && GetMonitorInfoA(hMonitor, &info))
        origin = POINT{info.rcMonitor.left, info.rcMonitor.top};
}

// Stops at the first pixel with any colour. A surface that cannot be locked counts as not black,
// so the caller keeps it as it is.
bool IsAllBlack(IDirect3DSurface9* pSurface, UINT uWidth, UINT uHeight)
{
    CSurfaceLock lock(pSurface, nullptr, D3DLOCK_READONLY);
    if (!lock.IsLocked())
        return false;
    for (UINT y = 0; y < uHeight; ++y)
    {
        const DWORD* pRow = reinterpret_cast<const DWORD*>(lock.GetBits() + size_t(y) * UINT(lock.GetPitch()));
        // The mask drops alpha: 0xFF000000 is black, 0xFF000001 is not.
        for (UINT x = 0; x < uWidth; ++x)
            if (pRow[x] & 0x00FFFFFF)
                return false;
    }
    return true;
}

// The monitor's rectangle as GDI sees the screen, top row first, as 0x00RRGGBB.
bool ReadScreen(const POINT& origin, UINT uWidth, UINT uHeight, std::vector<DWORD>& pixels)
{
    HDC hScreen = GetDC(nullptr);
    if (!hScreen)
        return false;
    HDC hMemory = CreateCompatibleDC(hScreen);
    HBITMAP hBitmap = hMemory ? CreateCompatibleBitmap(hScreen, int(uWidth), int(uHeight)) : nullptr;
    bool bRead = false;
    if (hBitmap)
    {
        HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
        bool bCopied = BitBlt(hMemory, 0, 0, int(uWidth), int(uHeight), hScreen, origin.x, origin.y, SRCCOPY) != 0;
        // GetDIBits requires that the bitmap is not selected into a device context, so the old one
        // goes back first.
        SelectObject(hMemory, hOld);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = LONG(uWidth);
        info.bmiHeader.biHeight = -LONG(uHeight); // top-down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        pixels.assign(size_t(uWidth) * uHeight, 0);
        bRead = bCopied && GetDIBits(hMemory, hBitmap, 0, uHeight, pixels.data(), &info, DIB_RGB_COLORS) != 0;
        DeleteObject(hBitmap);
    }
    if (hMemory)
        DeleteDC(hMemory);
    ReleaseDC(nullptr, hScreen);
    return bRead;
}

// Source rows are uWidth pixels apart, surface rows a pitch apart. Alpha is forced to opaque
// because GDI does not define the top byte of a 32-bit BI_RGB pixel: 0x00102030 becomes
// 0xFF102030.
void CopyToSurface(const std::vector<DWORD>& pixels, IDirect3DSurface9* pSurface, UINT uWidth, UINT uHeight)
{
    CSurfaceLock lock(pSurface, nullptr, 0);
    if (!lock.IsLocked())
        Fail("IDirect3DSurface8::LockRect failed.");
    for (UINT y = 0; y < uHeight; ++y)
    {
        DWORD* pRow = reinterpret_cast<DWORD*>(lock.GetBits() + size_t(y) * UINT(lock.GetPitch()));
        const DWORD* pSource = pixels.data() + size_t(y) * uWidth;
        for (UINT x = 0; x < uWidth; ++x)
            pRow[x] = pSource[x] | 0xFF000000;
    }
}

// Some drivers (Wine's among them) answer the front-buffer read with black while the frame is
// on the screen: the screen's own copy is then the picture.
void ReplaceBlackWithScreen(IDirect3DSurface9* pSurface, const POINT& origin, UINT uWidth, UINT uHeight)
{
    if (!IsAllBlack(pSurface, uWidth, uHeight))
        return;
    std::vector<DWORD> pixels;
    if (!ReadScreen(origin, uWidth, uHeight, pixels))
    {
        g_log.Printf("Screenshot: the front buffer is black and the screen cannot be read\n");
        return;
    }
    g_log.Printf("Screenshot: the front buffer is black; copying the screen at (%ld, %ld), %u x %u\n",
                 long(origin.x), long(origin.y), uWidth, uHeight);
    CopyToSurface(pixels, pSurface, uWidth, uHeight);
}

// The pictures folder with its closing backslash; "C:\\" without one.
std::string GetPicturesFolder()
{
    char szFolder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathA(nullptr, szFolder, CSIDL_MYPICTURES, FALSE) || !szFolder[0])
        return "C:\\";
    std::string strFolder(szFolder);
    if (strFolder.back() != '\\')
        strFolder += '\\';
    return strFolder;
}

bool NameExists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void TakeShot(const std::string& strFileName, UINT uAdapter, bool bUseAdapter, IDirect3DDevice9* pDevice)
{
    UINT uWidth = 0, uHeight = 0;
    POINT origin = {0, 0};
    GetMonitorArea(pDevice, uAdapter, uWidth, uHeight, origin);

    // Declared before the calls that can fail, so that the surface is released when Fail throws.
    CSurfaceHolder picture;
    // GetFrontBufferData delivers A8R8G8B8 pixels, and in windowed mode it copies the whole
    // desktop, hence the monitor's size rather than the back buffer's.
    if (FAILED(DX_CHECK(pDevice->CreateOffscreenPlainSurface(uWidth, uHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                             &picture.m_pSurface, nullptr))))
        Fail("IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
    // With bUseAdapter the adapter number doubles as the swap chain index; without it swap chain 0
    // is read, while the size still comes from uAdapter's mode.
    const UINT uSwapChain = bUseAdapter ? uAdapter : 0;
    if (FAILED(DX_CHECK(pDevice->GetFrontBufferData(uSwapChain, picture.m_pSurface))))
        Fail("IDirect3DDevice8::GetFrontBuffer failed.");
    ReplaceBlackWithScreen(picture.m_pSurface, origin, uWidth, uHeight);

    if (FAILED(DX_CHECK(D3DXSaveSurfaceToFileA(strFileName.c_str(), D3DXIFF_JPG, picture.m_pSurface, nullptr,
                                               nullptr))))
        Fail(FormatString("The file \"%s\" could not be created.", strFileName.c_str()));
}

// A missing device is the caller's mistake and throws invalid_argument, which a handler for the
// runtime_error of Fail does not catch.
[[noreturn]] void FailNoDevice()
{
    throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
}

} // namespace

// Takes the lowest free number from 1 up: with 01 and 03 taken the result is 02. On false strOut
// is empty. A null prefix counts as an empty one.
bool GetScreenshotFileName(std::string& strOut, const char* szPrefix)
{
    strOut.clear();
    // The prefix is appended, never used as format text: a '%' in it stays a '%'.
    const std::string strBase = GetPicturesFolder() + (szPrefix ? szPrefix : "") + " Screenshot ";
    // MAX_PATH, 260, counts the terminating zero. With an ending of six characters such as
    // "99.jpg" the base may have 253 characters, as 259 is below 260. The highest number is used
    // so that the later names fit too.
    if (strBase.size() + FormatString("%i.jpg", MaxScreenshotNumber).size() >= MAX_PATH)
    {
        g_log.Printf("Screenshot: the name \"%.200s...\" is too long for a path\n", strBase.c_str());
        return false;
    }
    for (int i = 1; i <= MaxScreenshotNumber; ++i)
    {
        const std::string strPath = strBase + FormatString("%02i.jpg", i);
        if (!NameExists(strPath))
        {
            strOut = strPath;
            return true;
        }
    }
    g_log.Printf("Screenshot: \"%s01.jpg\" to \"%i.jpg\" are all taken\n", strBase.c_str(), MaxScreenshotNumber);
    return false;
}

void Screenshot(const std::string& strFileName, UINT uMainAdapter, BOOL bMultiMonitor, IDirect3DDevice9* pDevice)
{
    if (!pDevice)
        FailNoDevice();
    TakeShot(strFileName, uMainAdapter, bMultiMonitor != FALSE, pDevice);
}

// A given file name wins over the prefix, and no check is made whether that file exists. The
// return value is 0 on success; failures are thrown.
int Screenshot(UINT uAdapter, bool bUseAdapter, IDirect3DDevice9* pDevice, const char* szPrefix,
               const char* szFileName)
{
    if (!pDevice)
        FailNoDevice();
    std::string strPath;
    if (szFileName)
        strPath = szFileName;
    else if (!szPrefix)
        throw std::invalid_argument("Function \"Screenshot\": neither a file name nor a prefix is given.");
    else if (!GetScreenshotFileName(strPath, szPrefix))
        Fail("No free file name for the prefix \"" + std::string(szPrefix) + "\".");
    TakeShot(strPath, uAdapter, bUseAdapter, pDevice);
    return 0;
}
