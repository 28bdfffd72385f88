// The overlay and GDI desktop renderers and the controller that swaps the user's desktop for the
// key bitmap and colour and gives it back.
#include "Engine/RenderToDesktop.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <cstring>

#include <emmintrin.h>

namespace
{
const char* const g_szDesktopKey = "Control Panel\\Desktop";
const char* const g_szStyleValue = "WallpaperStyle";
const char* const g_szKeyStyle = "2";
// Where the values to give back wait while the desktop holds the key: an abnormal end leaves
// them for the next start.
const char* const g_szRecordKey = "Software\\Quorvantis\\Marivelo 3D Screensaver\\SavedDesktop";

const char* BoolText(bool b)
{
    return b ? "true" : "false";
}

// The buffer starts zeroed, so a failed query yields an empty path.
std::string GetDeskWallpaper()
{
    char szPath[MAX_PATH] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, szPath, 0);
    szPath[MAX_PATH - 1] = 0;
    return szPath;
}

void SetDeskWallpaper(const std::string& strPath)
{
    // SPIF_SENDCHANGE announces the new wallpaper to the running programs; SPIF_UPDATEINIFILE is
    // not passed, so the call does not ask for the path to be stored in the user's profile.
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(strPath.c_str()), SPIF_SENDCHANGE);
}

// The user's own key: never the 64-bit-view helpers of the machine key.
bool ReadUserString(const char* szKey, const char* szValue, std::string& strText)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, szKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return false;
    char szBuffer[1024] = {};
    // One byte is held back for the terminator, because a registry string may be stored without
    // one. A text longer than 1023 bytes makes the query fail and counts as unreadable.
    DWORD dwType = 0, dwSize = sizeof(szBuffer) - 1;
    const LONG lResult = RegQueryValueExA(hKey, szValue, nullptr, &dwType, reinterpret_cast<BYTE*>(szBuffer), &dwSize);
    RegCloseKey(hKey);
    // On each failing path strText keeps what it held before, so callers that reuse a string clear
    // it first.
    if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return false;
    szBuffer[dwSize < sizeof(szBuffer) ? dwSize : sizeof(szBuffer) - 1] = 0;
    strText = szBuffer;
    return true;
}

void WriteUserString(const char* szKey, const char* szValue, const std::string& strText)
{
    HKEY hKey = nullptr;
    // Opens the key or creates it, so the record's key comes into being with its first value.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, szKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &hKey,
                        nullptr) != ERROR_SUCCESS)
        return;
    // The size of a REG_SZ includes the terminating null, hence the + 1.
    RegSetValueExA(hKey, szValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(strText.c_str()), DWORD(strText.size() + 1));
    // The registry is normally written to disk with a delay; the flush makes the value last even
    // if the process or the system ends abruptly right afterwards.
    RegFlushKey(hKey);
    RegCloseKey(hKey);
}

void DeleteUserValue(const char* szKey, const char* szValue)
{
    HKEY hKey = nullptr;
    // Opened, not created: deleting a value from a missing key must not leave an empty key behind.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, szKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(hKey, szValue);
    RegFlushKey(hKey);
    RegCloseKey(hKey);
}

// A style that was missing goes again; an empty text would be a style of its own.
void PutStyleBack(const std::string& strStyle, bool bMissing)
{
    if (bMissing)
        DeleteUserValue(g_szDesktopKey, g_szStyleValue);
    else
        WriteUserString(g_szDesktopKey, g_szStyleValue, strStyle);
}

// The rules of RestoreDesktop on given values: only what still shows the program's own values
// goes back, so the user's changes meanwhile stay.
void RestoreValues(const std::string& strStyle, bool bStyleMissing, const std::string& strWallpaper,
                   const std::string& strKeyBitmap, bool bManageColour, COLORREF savedColour, COLORREF key,
                   HRESULT& hr)
{
    // The style goes back before the wallpaper, because the system looks at the style when a
    // wallpaper is set; in the other order the user's picture would appear with the key's style.
    if (!IsWallpaperStyleChanged())
        PutStyleBack(strStyle, bStyleMissing);
    const std::string strCurrent = GetDeskWallpaper();
    // If the desktop still shows the key bitmap, the saved path returns. If the user has picked
    // another picture meanwhile, the paths differ and that choice stays.
    if (strCurrent == strKeyBitmap)
        SetDeskWallpaper(strWallpaper);
    else if (!IsWallpaperStyleChanged())
        SetDeskWallpaper(GetDeskWallpaper());
    // A background colour other than the key was set by someone else and is kept. hr is written on
    // failure only, so the caller has to start it with a success code.
    if (bManageColour && GetSysColor(COLOR_BACKGROUND) == key)
    {
        const INT element = COLOR_BACKGROUND;
        if (!SetSysColors(1, &element, &savedColour))
            hr = E_FAIL;
    }
}

std::string ModuleFolder()
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string strPath = szPath;
    const size_t slash = strPath.find_last_of('\\');
    // Keeps the trailing backslash so that a file name can be appended directly: "C:\Saver\a.scr"
    // gives "C:\Saver\". A path without a backslash gives an empty folder, and the name then
    // stands alone.
    return slash == std::string::npos ? std::string() : strPath.substr(0, slash + 1);
}
} // namespace

bool IsWallpaperStyleChanged()
{
    std::string strStyle;
    // A missing or unreadable style counts as changed too, since the program's own style would be
    // there as text. RestoreValues then leaves it alone.
    if (!ReadUserString(g_szDesktopKey, g_szStyleValue, strStyle))
        return true;
    return strStyle != g_szKeyStyle;
}

// ------------------------------------------------------------------------------------------------
// OverlayRenderer

HRESULT OverlayRenderer::Initialize(int nWidth, int nHeight)
{
    g_log.Printf("Initializing overlay desktop renderer.\n");
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    // Cleared first, so that a failure in either step leaves the renderer marked as unusable.
    m_bInitialized = false;
    // The DirectDraw object and the primary surface made here are needed by CreateOverlay and
    // later by SetColourKey, so this step comes first.
    HRESULT hr = InitDirectDraw();
    if (FAILED(hr))
        return hr;
    g_log.Printf("Direct draw initialized correctly.\n");
    hr = CreateOverlay();
    if (hr != S_OK)
        return hr;
    g_log.Printf("Overlay initialized correctly.\n");
    m_bInitialized = true;
    return hr;
}

HRESULT OverlayRenderer::InitDirectDraw()
{
    // A create function handed in by the owner takes the place of the one in the DLL, and the
    // library is then not loaded here.
    TDirectDrawCreateEx pfnCreate = m_pfnCreate;
    if (!pfnCreate)
    {
        // Stays loaded for the life of the process: the surfaces live in it.
        HMODULE hDirectDraw = LoadLibraryA("DDRAW.DLL");
        if (!hDirectDraw)
        {
            g_log.Printf("Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
            return E_FAIL;
        }
        pfnCreate = reinterpret_cast<TDirectDrawCreateEx>(
            reinterpret_cast<void*>(GetProcAddress(hDirectDraw, "DirectDrawCreateEx")));
        if (!pfnCreate)
        {
            g_log.Printf("Error failed to load function DirectDrawCreateEx from dll.\n");
            return E_FAIL;
        }
    }
    HRESULT hr = pfnCreate(nullptr, reinterpret_cast<LPVOID*>(&m_pDirectDraw), IID_IDirectDraw7, nullptr);
    // A success code with a null pointer is treated as a failure as well, and E_FAIL replaces the
    // misleading code. The primary surface below is checked the same way.
    if (FAILED(hr) || !m_pDirectDraw)
    {
        g_log.Printf("Error failed to creat IID_IDirectDraw7.\n");
        return FAILED(hr) ? hr : E_FAIL;
    }
    // DDSCL_NORMAL makes this an ordinary windowed client: the display mode and the other programs
    // on the desktop are left as they are.
    hr = m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
    if (FAILED(hr))
    {
        g_log.Printf("Error failed to set cooperative level to DDSCL_NORMAL.\n");
        return hr;
    }
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // The primary surface is the visible screen itself, so size and format come from the display
    // mode and only the caps are filled in.
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    hr = m_pDirectDraw->CreateSurface(&desc, &m_pPrimary, nullptr);
    if (FAILED(hr) || !m_pPrimary)
    {
        g_log.Printf("Failed to creat surface.\n");
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Describes the primary for now; CreateOverlay replaces the format member with the FourCC
    // format it settles on.
    hr = AnalyzePixelFormatMasks(m_pPrimary, &m_PixelFormat);
    if (FAILED(hr))
    {
        g_log.Printf("Failed to get pixel format from surface.\n");
        return hr;
    }
    return hr;
}

HRESULT OverlayRenderer::CreateOverlay()
{
    DDCAPS caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(caps);
    HRESULT hr = m_pDirectDraw->GetCaps(&caps, nullptr);
    if (FAILED(hr))
    {
        g_log.Printf("Failed to get overlay caps.\n");
        return hr;
    }
    m_bOverlaySupported = (caps.dwCaps & DDCAPS_OVERLAY) != 0;
    m_bOverlayStretch = (caps.dwCaps & DDCAPS_OVERLAYSTRETCH) != 0;
    m_bSrcKeyOverlay = (caps.dwCKeyCaps & DDCKEYCAPS_SRCOVERLAY) != 0;
    m_bDestKeyOverlay = (caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY) != 0;
    m_bColourControl = (caps.dwCaps2 & DDCAPS2_COLORCONTROLOVERLAY) != 0;
    m_bCopyFourCC = (caps.dwCaps2 & DDCAPS2_COPYFOURCC) != 0;
    // The driver reports stretch factors in thousandths: 1000 becomes 1.0 and 2500 becomes 2.5.
    m_fMinStretch = float(caps.dwMinOverlayStretch) * 0.001f;
    m_fMaxStretch = float(caps.dwMaxOverlayStretch) * 0.001f;
    m_bAlignBoundarySrc = (caps.dwCaps & DDCAPS_ALIGNBOUNDARYSRC) != 0;
    m_bAlignSizeSrc = (caps.dwCaps & DDCAPS_ALIGNSIZESRC) != 0;
    m_bAlignBoundaryDest = (caps.dwCaps & DDCAPS_ALIGNBOUNDARYDEST) != 0;
    m_bAlignSizeDest = (caps.dwCaps & DDCAPS_ALIGNSIZEDEST) != 0;
    m_dwAlignSizeDest = caps.dwAlignSizeDest;
    // These three decide: an overlay at all, stretching because the frame is spread over the whole
    // primary, and a destination key because the overlay may show only where the desktop has the
    // key colour. The other capabilities are merely recorded.
    if (!m_bOverlaySupported || !m_bOverlayStretch || !m_bDestKeyOverlay)
    {
        g_log.Printf("Bad overlay caps.\n");
        g_log.Printf("Overlay.Enabled (%s).\n", BoolText(m_bOverlaySupported));
        g_log.Printf("Overlay.Stretch(%s).\n", BoolText(m_bOverlayStretch));
        g_log.Printf("Overlay.DestCKey(%s).\n", BoolText(m_bDestKeyOverlay));
        return E_FAIL;
    }
    // Tried in this order, and the first format the driver accepts wins. Both store two pixels in
    // four bytes with shared U and V and differ in byte order alone, which is why the packing
    // functions take bUyvy.
    const DWORD codes[2] = {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')};
    for (DWORD dwCode : codes)
    {
        DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
        desc.dwWidth = DWORD(m_nWidth);
        desc.dwHeight = DWORD(m_nHeight);
        // One back buffer behind the visible surface: PackFrame fills the hidden one and Flip
        // exchanges the two, so a half-written frame is not shown.
        desc.dwBackBufferCount = 1;
        desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
        desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        desc.ddpfPixelFormat.dwFourCC = dwCode;
        IDirectDrawSurface7* pSurface = nullptr;
        if (FAILED(m_pDirectDraw->CreateSurface(&desc, &pSurface, nullptr)) || !pSurface)
            continue;
        // Drivers without colour fills of FourCC surfaces show the first frame a little late,
        // nothing worse: the fill's result does not decide.
        DDBLTFX fx;
        std::memset(&fx, 0, sizeof(fx));
        fx.dwSize = sizeof(fx);
        pSurface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
        // From here on the surface belongs to the renderer, and m_dwFourCC tells the render
        // methods which byte order to write.
        m_pOverlay = pSurface;
        m_dwFourCC = dwCode;
        m_PixelFormat.format = desc.ddpfPixelFormat;
        break;
    }
    if (!m_pOverlay)
    {
        g_log.Printf("Error while creating overlay no overlay formats support.\n");
        g_log.Printf("Failed to create overaly.\n");
        return E_FAIL;
    }
    DDSCAPS2 backCaps = {};
    backCaps.dwCaps = DDSCAPS_BACKBUFFER;
    // The back buffer was created along with the front surface and is only looked up. The result
    // of this call becomes that of Initialize.
    return m_pOverlay->GetAttachedSurface(&backCaps, &m_pBackBuffer);
}

HRESULT OverlayRenderer::SetColourKey(DWORD dwKey)
{
    if (!m_pOverlay || !m_pPrimary)
        return E_FAIL;
    // The source is the whole frame and the null destination the whole primary, so the hardware
    // stretches the one over the other.
    RECT rcSource = {0, 0, m_nWidth, m_nHeight};
    DDOVERLAYFX fx;
    std::memset(&fx, 0, sizeof(fx));
    fx.dwSize = sizeof(fx);
    // Equal low and high values make the key a single colour and not a range.
    fx.dckDestColorkey.dwColorSpaceLowValue = dwKey;
    fx.dckDestColorkey.dwColorSpaceHighValue = dwKey;
    // Kept for RestoreLostSurfaces, which has to show the overlay again with the same key.
    m_dwColourKey = dwKey;
    // DDOVER_KEYDESTOVERRIDE takes the key from fx and not from one attached to the primary. The
    // overlay appears where the primary holds that colour; icons and windows in other colours stay
    // in front.
    return m_pOverlay->UpdateOverlay(&rcSource, m_pPrimary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &fx);
}

HRESULT OverlayRenderer::RestoreLostSurfaces()
{
    bool bRestored = false;
    // The overlay comes before its back buffer because restoring the front surface of a chain
    // brings back the attached one too. Surfaces that do not exist are passed over.
    for (IDirectDrawSurface7* pSurface : {m_pPrimary, m_pOverlay, m_pBackBuffer})
    {
        if (pSurface && pSurface->IsLost() == DDERR_SURFACELOST)
        {
            if (pSurface->Restore() != DD_OK)
                return E_FAIL;
            bRestored = true;
        }
    }
    // A restored overlay is not displayed by itself; setting the key again makes it visible.
    if (bRestored)
        SetColourKey(m_dwColourKey);
    return S_OK;
}

// Converts pairs of four-byte pixels (blue, green, red, unused) with integer weights in 128ths.
// The loop needs a complete pair, so the last pixel of an odd width is not packed: a width of 5
// writes two pairs, 8 bytes.
void OverlayRenderer::PackRowRgb(const BYTE* pSource, BYTE* pDest, int nWidth, bool bUyvy)
{
    for (int x = 0; x + 1 < nWidth; x += 2, pSource += 8, pDest += 4)
    {
        const unsigned b0 = pSource[0], g0 = pSource[1], r0 = pSource[2];
        const unsigned b1 = pSource[4], g1 = pSource[5], r1 = pSource[6];
        // Black gives 16. White gives 129 + 25 + 63 + 16 = 233, so the sum fits a byte without
        // clamping.
        const BYTE y0 = BYTE((g0 * 65 >> 7) + (b0 * 13 >> 7) + (r0 >> 2) + 16);
        const BYTE y1 = BYTE((g1 * 65 >> 7) + (b1 * 13 >> 7) + (r1 >> 2) + 16);
        // The differences may wrap below zero in unsigned arithmetic, but adding 128 brings them
        // back into range: pure red gives 0 - 37 - 0 + 128 = 91 for U.
        const BYTE u0 = BYTE((b0 * 56 >> 7) - (r0 * 19 >> 7) - (g0 * 37 >> 7) + 128);
        const BYTE u1 = BYTE((b1 * 56 >> 7) - (r1 * 19 >> 7) - (g1 * 37 >> 7) + 128);
        const BYTE v0 = BYTE((r0 * 56 >> 7) - (g0 * 47 >> 7) - (b0 * 9 >> 7) + 128);
        const BYTE v1 = BYTE((r1 * 56 >> 7) - (g1 * 47 >> 7) - (b1 * 9 >> 7) + 128);
        // Two neighbours share one U and one V, so each is the mean of both pixels, rounded down.
        // The sum is formed as unsigned because two bytes can reach 510.
        const BYTE u = BYTE((unsigned(u0) + u1) >> 1);
        const BYTE v = BYTE((unsigned(v0) + v1) >> 1);
        if (bUyvy)
        {
            pDest[0] = u, pDest[1] = y0, pDest[2] = v, pDest[3] = y1;
        }
        else
        {
            pDest[0] = y0, pDest[1] = u, pDest[2] = y1, pDest[3] = v;
        }
    }
}

namespace
{
// iYShift and iUShift: where Y and U (Cb) lie in a pixel's 32-bit word (V, Cr, is always at 8).
template <int iYShift, int iUShift>
void PackYuvPairs(const BYTE* pSource, BYTE* pDest, int nWidth, bool bUyvy)
{
    // Four pairs a step: the even and the odd pixels gathered into a register each, every output
    // word built from one lane of both.
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    int x = 0;
    // Each step reads eight pixels (32 bytes) and writes 16 bytes. The condition keeps the loads
    // inside the row; what remains goes to the scalar loop below.
    for (; x + 8 <= nWidth; x += 8, pSource += 32, pDest += 16)
    {
        const __m128 first = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource)));
        const __m128 second = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pSource + 16)));
        // Lanes 0 and 2 of both halves give pixels 0, 2, 4 and 6, the next line pixels 1, 3, 5 and
        // 7. Lane n of the two registers thus holds one output pair.
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i y0 = _mm_and_si128(_mm_srli_epi32(even, iYShift), lowByte);
        const __m128i y1 = _mm_and_si128(_mm_srli_epi32(odd, iYShift), lowByte);
        // The sum of two bytes is at most 510 and has a whole 32-bit lane to itself, so nothing
        // spills over. The shift halves it rounding down: 200 and 101 give 150, just as in the
        // scalar loop.
        const __m128i u = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(_mm_srli_epi32(even, iUShift), lowByte),
                                                       _mm_and_si128(_mm_srli_epi32(odd, iUShift), lowByte)),
                                         1);
        const __m128i v = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(_mm_srli_epi32(even, 8), lowByte),
                                                       _mm_and_si128(_mm_srli_epi32(odd, 8), lowByte)),
                                         1);
        // The lowest byte of a lane comes first in memory, so the upper variant stores U, Y0, V,
        // Y1 and the lower one Y0, U, Y1, V.
        const __m128i packed =
            bUyvy ? _mm_or_si128(_mm_or_si128(u, _mm_slli_epi32(y0, 8)),
                                 _mm_or_si128(_mm_slli_epi32(v, 16), _mm_slli_epi32(y1, 24)))
                  : _mm_or_si128(_mm_or_si128(y0, _mm_slli_epi32(u, 8)),
                                 _mm_or_si128(_mm_slli_epi32(y1, 16), _mm_slli_epi32(v, 24)));
        // Unaligned loads and stores are used throughout, so neither the frame nor the surface's
        // rows have to start on a 16-byte boundary.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest), packed);
    }
    // A shift within the little-endian word becomes a byte index: shift 16 is byte 2, shift 0 is
    // byte 0.
    const int iY = iYShift / 8, iU = iUShift / 8;
    // Takes the pairs left over, with the same results as above. At a width of 14 the first loop
    // handles 8 pixels and this one 6; at a multiple of 8 it does not run.
    for (; x + 1 < nWidth; x += 2, pSource += 8, pDest += 4)
    {
        const BYTE y0 = pSource[iY], y1 = pSource[4 + iY];
        const BYTE u = BYTE((unsigned(pSource[iU]) + pSource[4 + iU]) >> 1);
        const BYTE v = BYTE((unsigned(pSource[1]) + pSource[5]) >> 1);
        if (bUyvy)
        {
            pDest[0] = u, pDest[1] = y0, pDest[2] = v, pDest[3] = y1;
        }
        else
        {
            pDest[0] = y0, pDest[1] = u, pDest[2] = y1, pDest[3] = v;
        }
    }
}
} // namespace

void OverlayRenderer::PackRowYuv(const BYTE* pSource, BYTE* pDest, int nWidth, bool bUyvy)
{
    // Source bytes here are U, V, Y; the conversion has already happened, so packing merely
    // averages and reorders.
    PackYuvPairs<16, 0>(pSource, pDest, nWidth, bUyvy);
}

void OverlayRenderer::PackRowYuvRedFirst(const BYTE* pSource, BYTE* pDest, int nWidth, bool bUyvy)
{
    // The same with the outer two swapped, so that the bytes are Y, V, U; V stays in the middle.
    PackYuvPairs<0, 16>(pSource, pDest, nWidth, bUyvy);
}

HRESULT OverlayRenderer::Render(const BYTE* pFrame)
{
    // The frame has four bytes per pixel on both paths; only the flag tells whether they hold
    // colours or finished YUV values.
    return m_bYuvInput ? RenderYuv(pFrame) : RenderRgb(pFrame);
}

namespace
{
HRESULT PackFrame(IDirectDrawSurface7* pBackBuffer, IDirectDrawSurface7* pOverlay, const BYTE* pFrame, int nWidth,
                  int nHeight, bool bUyvy, void (*pfnPackRow)(const BYTE*, BYTE*, int, bool))
{
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // Write-only access: the old contents of the buffer are undefined, so every row is written
    // anew.
    if (pBackBuffer->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr) != DD_OK || !desc.lpSurface)
        return E_FAIL;
    BYTE* pDest = static_cast<BYTE*>(desc.lpSurface);
    // Source rows follow each other without gaps, nWidth * 4 bytes each. Destination rows are
    // lPitch bytes apart, which may be more than the nWidth * 2 bytes a packed row takes.
    for (int y = 0; y < nHeight; ++y)
        pfnPackRow(pFrame + size_t(y) * nWidth * 4, pDest + size_t(y) * desc.lPitch, nWidth, bUyvy);
    // A locked surface cannot be flipped, so the unlock has to come first.
    pBackBuffer->Unlock(nullptr);
    pOverlay->Flip(nullptr, DDFLIP_WAIT);
    return 0;
}
} // namespace

HRESULT OverlayRenderer::RenderRgb(const BYTE* pFrame)
{
    // A back buffer implies an overlay, so this one test covers both pointers. Lost surfaces are
    // brought back before the lock, which would fail on them.
    if (!m_pBackBuffer || RestoreLostSurfaces() != S_OK)
        return E_FAIL;
    return PackFrame(m_pBackBuffer, m_pOverlay, pFrame, m_nWidth, m_nHeight, m_dwFourCC == MAKEFOURCC('U', 'Y', 'V', 'Y'),
                     PackRowRgb);
}

HRESULT OverlayRenderer::RenderYuv(const BYTE* pFrame)
{
    if (!m_pBackBuffer || RestoreLostSurfaces() != S_OK)
        return E_FAIL;
    // Both row functions do the same work; the flag picks the one that matches the channel order
    // of the rendered frame.
    return PackFrame(m_pBackBuffer, m_pOverlay, pFrame, m_nWidth, m_nHeight, m_dwFourCC == MAKEFOURCC('U', 'Y', 'V', 'Y'),
                     m_bYuvRedFirst ? PackRowYuvRedFirst : PackRowYuv);
}

// For frames whose first row is the bottom line of the picture. It writes into the visible overlay
// surface directly, without back buffer or flip.
HRESULT OverlayRenderer::RenderRgbBottomUp(const BYTE* pFrame)
{
    if (!m_pOverlay)
        return E_FAIL;
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    if (m_pOverlay->Lock(nullptr, &desc, DDLOCK_WRITEONLY, nullptr) != DD_OK || !desc.lpSurface)
        return E_FAIL;
    for (int r = 0; r < m_nHeight; ++r)
    {
        const BYTE* pSource = pFrame + size_t(r) * m_nWidth * 4;
        BYTE* pDest = static_cast<BYTE*>(desc.lpSurface) + size_t(m_nHeight - 1 - r) * desc.lPitch;
        for (int x = 0; x + 1 < m_nWidth; x += 2, pSource += 8, pDest += 4)
        {
            const float b0 = pSource[0], g0 = pSource[1], r0 = pSource[2];
            const float b1 = pSource[4], g1 = pSource[5], r1 = pSource[6];
            // The weights are half the usual size because the shares of both pixels are added up,
            // which yields their mean. Greys cancel out to 128, as 0.074 + 0.1455 = 0.2195.
            pDest[0] = BYTE(int(128.0f + (0.2195f * b0 - 0.074f * r0 - 0.1455f * g0) +
                                (0.2195f * b1 - 0.074f * r1 - 0.1455f * g1)));
            // Y runs from 16 for black to 0.859 * 255 + 16, about 235, for white.
            pDest[1] = BYTE(int(0.257f * r0 + 0.504f * g0 + 0.098f * b0 + 16.0f));
            pDest[2] = BYTE(int(128.0f + (0.2195f * r0 - 0.184f * g0 - 0.0355f * b0) +
                                (0.2195f * r1 - 0.184f * g1 - 0.0355f * b1)));
            pDest[3] = BYTE(int(0.257f * r1 + 0.504f * g1 + 0.098f * b1 + 16.0f));
        }
    }
    m_pOverlay->Unlock(nullptr);
    return 0;
}

void OverlayRenderer::ReleaseSurfaces()
{
    // The chain frees its back buffer with its front surface.
    m_pBackBuffer = nullptr;
    // The surfaces go before the DirectDraw object that made them.
    DXRelease(m_pOverlay);
    DXRelease(m_pPrimary);
    DXRelease(m_pDirectDraw);
}

// ------------------------------------------------------------------------------------------------
// BitBltRenderer

HWND BitBltRenderer::FindIconView()
{
    // Goes from the shell's main window to the icon view and on to its list control. If a step
    // finds nothing, as when the shell keeps the icon view under another window, the result is
    // null and InitDesktopDCs fails.
    HWND hProgman = FindWindowA("ProgMan", nullptr);
    HWND hView = hProgman ? FindWindowExA(hProgman, nullptr, "SHELLDLL_DefView", nullptr) : nullptr;
    return hView ? FindWindowExA(hView, nullptr, "SysListView32", nullptr) : nullptr;
}

// Describes the frame for both the DIB section and Render's copy into it, so the two agree on the
// layout. A positive height means that the first row in memory is the bottom line.
BITMAPINFOHEADER BitBltRenderer::FrameHeader() const
{
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = m_nWidth;
    header.biHeight = m_nHeight;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = DWORD(m_nWidth) * DWORD(m_nHeight) * 3;
    return header;
}

HRESULT BitBltRenderer::Initialize(int nWidth, int nHeight)
{
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_bInitialized = false;
    // Finds the icon view on whose size CreateFrameBitmap depends. Each of the two steps cleans up
    // behind itself on failure, so nothing has to be released here.
    HRESULT hr = InitDesktopDCs();
    if (FAILED(hr))
        return hr;
    hr = CreateFrameBitmap();
    if (FAILED(hr))
        return hr;
    m_bInitialized = true;
    return 0;
}

HRESULT BitBltRenderer::InitDesktopDCs()
{
    m_hIconView = FindIconView();
    HDC hWindowDC = m_hIconView ? GetWindowDC(m_hIconView) : nullptr;
    if (!hWindowDC)
        return E_FAIL;
    RECT rc = {};
    GetClientRect(m_hIconView, &rc);
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    bool bOk = true;
    // Two off-screen pictures of the view's size: one takes the icons, the other the mixture of
    // frame and icons.
    m_hSnapshotDC = CreateCompatibleDC(hWindowDC);
    m_hSnapshotBitmap = CreateCompatibleBitmap(hWindowDC, cx, cy);
    m_hComposeDC = CreateCompatibleDC(hWindowDC);
    m_hComposeBitmap = CreateCompatibleBitmap(hWindowDC, cx, cy);
    bOk = m_hSnapshotDC && m_hSnapshotBitmap && m_hComposeDC && m_hComposeBitmap;
    if (bOk)
    {
        // The DCs' original bitmaps are remembered, because a bitmap cannot be deleted while it is
        // selected into a DC.
        m_hSnapshotOld = SelectObject(m_hSnapshotDC, m_hSnapshotBitmap);
        m_hComposeOld = SelectObject(m_hComposeDC, m_hComposeBitmap);
    }
    // The window DC was only a pattern for the compatible objects; it is given back on success and
    // failure alike.
    ReleaseDC(m_hIconView, hWindowDC);
    if (!bOk)
    {
        // Copes with a partial set, as each handle is tested before it is freed.
        ReleaseDesktopDCs();
        return E_FAIL;
    }
    return 0;
}

HRESULT BitBltRenderer::CreateFrameBitmap()
{
    RECT rc = {};
    HDC hWindowDC = m_hIconView ? GetWindowDC(m_hIconView) : nullptr;
    if (m_hIconView)
        GetClientRect(m_hIconView, &rc);
    // The view has to hold the whole frame: 1280 x 720 on a view of 1024 x 768 is refused. The
    // desktop DCs made in the step before go too, so that no half-built state remains.
    if (!hWindowDC || rc.right - rc.left < m_nWidth || rc.bottom - rc.top < m_nHeight)
    {
        if (hWindowDC)
            ReleaseDC(m_hIconView, hWindowDC);
        ReleaseDesktopDCs();
        return E_FAIL;
    }
    m_hFrameDC = CreateCompatibleDC(hWindowDC);
    ReleaseDC(m_hIconView, hWindowDC);
    BITMAPINFO info = {};
    info.bmiHeader = FrameHeader();
    void* pBits = nullptr;
    // A null DC leads to a null bitmap, so the single check below covers both failures.
    m_hFrameBitmap = m_hFrameDC ? CreateDIBSection(m_hFrameDC, &info, DIB_RGB_COLORS, &pBits, nullptr, 0) : nullptr;
    if (!m_hFrameBitmap)
    {
        ReleaseFrameBitmap();
        ReleaseDesktopDCs();
        return E_FAIL;
    }
    m_hFrameOld = SelectObject(m_hFrameDC, m_hFrameBitmap);
    return 0;
}

HRESULT BitBltRenderer::Render(const BYTE* pFrame)
{
    // Fails as long as Initialize has not succeeded, and again after Release.
    if (!m_hFrameDC || !m_hIconView)
        return E_FAIL;
    BITMAPINFO info = {};
    info.bmiHeader = FrameHeader();
    SetDIBits(m_hFrameDC, m_hFrameBitmap, 0, UINT(m_nHeight), pFrame, &info, DIB_RGB_COLORS);
    RECT rc = {};
    GetClientRect(m_hIconView, &rc);
    HDC hWindowDC = GetWindowDC(m_hIconView);
    if (!hWindowDC)
        return E_FAIL;
    const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
    // The view draws itself into the snapshot, its empty areas in the desktop colour, which is
    // expected to be the key.
    PrintWindow(m_hIconView, m_hSnapshotDC, 0);
    // The frame goes in first as the backdrop; the icons are laid over it afterwards.
    BitBlt(m_hComposeDC, rc.left, rc.top, cx, cy, m_hFrameDC, 0, 0, SRCCOPY);
    // Pixels in the key colour are skipped, so the frame stays visible between the icons and all
    // other pixels of the snapshot cover it.
    TransparentBlt(m_hComposeDC, rc.left, rc.top, cx, cy, m_hSnapshotDC, rc.left, rc.top, cx, cy, g_dwDesktopColourKey);
    // The finished mixture reaches the screen in one copy; drawing frame and icons there one after
    // the other would flicker.
    BitBlt(hWindowDC, rc.left, rc.top, cx, cy, m_hComposeDC, 0, 0, SRCCOPY);
    ReleaseDC(m_hIconView, hWindowDC);
    return 0;
}

void BitBltRenderer::ReleaseDesktopDCs()
{
    // The original bitmaps go back in first, which frees the program's own bitmaps for deletion.
    if (m_hSnapshotDC && m_hSnapshotOld)
        SelectObject(m_hSnapshotDC, m_hSnapshotOld);
    if (m_hComposeDC && m_hComposeOld)
        SelectObject(m_hComposeDC, m_hComposeOld);
    for (HBITMAP* phBitmap : {&m_hSnapshotBitmap, &m_hComposeBitmap})
        if (*phBitmap)
            DeleteObject(*phBitmap), *phBitmap = nullptr;
    for (HDC* phDC : {&m_hSnapshotDC, &m_hComposeDC})
        if (*phDC)
            DeleteDC(*phDC), *phDC = nullptr;
    // Forgotten together with the DCs, so that a later call does not select stale objects.
    m_hSnapshotOld = m_hComposeOld = nullptr;
}

void BitBltRenderer::ReleaseFrameBitmap()
{
    if (m_hFrameDC && m_hFrameOld)
        SelectObject(m_hFrameDC, m_hFrameOld);
    if (m_hFrameBitmap)
        DeleteObject(m_hFrameBitmap), m_hFrameBitmap = nullptr;
    if (m_hFrameDC)
        DeleteDC(m_hFrameDC), m_hFrameDC = nullptr;
    m_hFrameOld = nullptr;
}

void BitBltRenderer::Release()
{
    // Both helpers test and clear their handles, so a second call, or one after a failed
    // Initialize, does nothing.
    ReleaseFrameBitmap();
    ReleaseDesktopDCs();
    m_bInitialized = false;
}

// ------------------------------------------------------------------------------------------------
// RenderToDesktop

RenderToDesktop::RenderToDesktop() : m_strKeyBitmapPath(ModuleFolder() + "Background.bmp")
{
}

HRESULT RenderToDesktop::InitOverlay(int nWidth, int nHeight, TDirectDrawCreateEx pfnCreate)
{
    m_bInitialized = false;
    // A renderer from an earlier call is replaced; deleting a null pointer is harmless.
    delete m_pOverlayRenderer;
    m_pOverlayRenderer = new OverlayRenderer(pfnCreate);
    const HRESULT hr = m_pOverlayRenderer->Initialize(nWidth, nHeight);
    if (FAILED(hr))
    {
        delete m_pOverlayRenderer;
        m_pOverlayRenderer = nullptr;
        // The active pointer may still refer to the renderer deleted above, so it is cleared along
        // with it.
        m_pActiveRenderer = nullptr;
    }
    else
    {
        m_pActiveRenderer = m_pOverlayRenderer;
        m_bInitialized = true;
    }
    // The overlay shows through the key colour, so the desktop's background colour has to be
    // saved, changed and restored too. SaveDesktopSettings reads this flag and therefore belongs
    // after this call.
    m_bManageBackgroundColour = true;
    return hr;
}

void RenderToDesktop::Release()
{
    delete m_pOverlayRenderer;
    m_pOverlayRenderer = nullptr;
    delete m_pBitBltRenderer;
    m_pBitBltRenderer = nullptr;
    // A second pointer to a renderer, so it is cleared and not deleted.
    m_pActiveRenderer = nullptr;
    m_bInitialized = false;
}

HRESULT RenderToDesktop::Render(const BYTE* pFrame)
{
    if (!m_bInitialized || !m_pActiveRenderer)
        return E_FAIL;
    return m_pActiveRenderer->Render(pFrame);
}

void RenderToDesktop::SetYuvInput()
{
    // The setting lives in the renderer, so it has no effect before one is active and has to be
    // made again after InitOverlay has built a new one. The same goes for SetYuvRedFirst.
    if (m_pActiveRenderer)
        m_pActiveRenderer->SetYuvInput(true);
}

void RenderToDesktop::SetYuvRedFirst(bool bRedFirst)
{
    if (m_pActiveRenderer)
        m_pActiveRenderer->SetYuvRedFirst(bRedFirst);
}

bool RenderToDesktop::IsKeyWallpaperReplaced() const
{
    // An exact text comparison: the same file under another spelling counts as replaced.
    return GetDeskWallpaper() != m_strKeyBitmapPath;
}

bool RenderToDesktop::IsBackgroundColourChanged() const
{
    // m_ColourKey is assigned in ApplyColourKey, so the answer means something only after that
    // call.
    return GetSysColor(COLOR_BACKGROUND) != m_ColourKey;
}

// Has to run before ShowKeyWallpaper and ApplyColourKey; afterwards it would take the key's values
// for the user's own.
HRESULT RenderToDesktop::SaveDesktopSettings()
{
    m_bSettingsSaved = false;
    if (m_bManageBackgroundColour)
        m_SavedBackgroundColour = GetSysColor(COLOR_BACKGROUND);
    // ReadUserString leaves the string alone when the value is missing, so the text of an earlier
    // save would otherwise survive.
    m_strSavedWallpaperStyle.clear();
    m_bSavedStyleMissing = !ReadUserString(g_szDesktopKey, g_szStyleValue, m_strSavedWallpaperStyle);
    m_strSavedWallpaper = GetDeskWallpaper();
    m_bSettingsSaved = true;
    return 0;
}

void RenderToDesktop::WriteRecord() const
{
    // An older record still holds the user's own values: the desktop shows the key since then.
    if (!m_bSettingsSaved || HasRecord())
        return;
    WriteUserString(g_szRecordKey, "WallpaperStyle", m_strSavedWallpaperStyle);
    // Keeps a missing style apart from an empty one, because PutStyleBack deletes the value in the
    // first case and writes it in the second.
    WriteUserString(g_szRecordKey, "StyleMissing", m_bSavedStyleMissing ? "1" : "0");
    WriteUserString(g_szRecordKey, "Wallpaper", m_strSavedWallpaper);
    WriteUserString(g_szRecordKey, "KeyBitmap", m_strKeyBitmapPath);
    // An empty text records that the background colour was not managed; RestoreFromRecord then
    // leaves the colour alone.
    WriteUserString(g_szRecordKey, "BackgroundColour",
                    m_bManageBackgroundColour ? std::to_string(unsigned(m_SavedBackgroundColour)) : std::string());
    // Written last: a record without it is incomplete and ignored.
    WriteUserString(g_szRecordKey, "ColourKey", std::to_string(unsigned(g_dwDesktopColourKey)));
}

void RenderToDesktop::ClearRecord()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, g_szRecordKey);
}

bool RenderToDesktop::HasRecord()
{
    std::string strKey;
    // Being written last, this value stands for the complete record.
    return ReadUserString(g_szRecordKey, "ColourKey", strKey);
}

HRESULT RenderToDesktop::RestoreFromRecord()
{
    std::string strStyle, strMissing, strWallpaper, strKeyBitmap, strColour, strKey;
    // The tests stop at the first missing value, and all six must be there before anything on the
    // desktop is touched.
    const bool bComplete = ReadUserString(g_szRecordKey, "ColourKey", strKey) &&
                           ReadUserString(g_szRecordKey, "WallpaperStyle", strStyle) &&
                           ReadUserString(g_szRecordKey, "StyleMissing", strMissing) &&
                           ReadUserString(g_szRecordKey, "Wallpaper", strWallpaper) &&
                           ReadUserString(g_szRecordKey, "KeyBitmap", strKeyBitmap) &&
                           ReadUserString(g_szRecordKey, "BackgroundColour", strColour);
    if (!bComplete)
    {
        // A record cut short was written before anything changed.
        ClearRecord();
        // Tells the caller that there was nothing to give back; it still passes SUCCEEDED, unlike
        // the E_FAIL of a failed restore.
        return S_FALSE;
    }
    HRESULT hr = S_OK;
    const bool bColour = !strColour.empty();
    // Key bitmap and key colour come from the record and not from this run, so they are compared
    // with what was really put on the desktop then. The numbers are decimal, as std::to_string
    // wrote them.
    RestoreValues(strStyle, strMissing == "1", strWallpaper, strKeyBitmap, bColour,
                  COLORREF(strtoul(strColour.c_str(), nullptr, 10)), COLORREF(strtoul(strKey.c_str(), nullptr, 10)), hr);
    // Removed even if the colour could not be set; otherwise each start would try again and
    // WriteRecord would keep refusing a new record.
    ClearRecord();
    return hr;
}

HRESULT RenderToDesktop::ShowKeyWallpaper()
{
    // Comes before the first change to the desktop, so that an abnormal end at any later point
    // finds the user's values on record.
    WriteRecord();
    // Written before the wallpaper is set, as the system applies the style at that moment.
    WriteUserString(g_szDesktopKey, g_szStyleValue, g_szKeyStyle);
    SetDeskWallpaper(m_strKeyBitmapPath);
    // A null window invalidates all windows on the screen, so the new background also shows where
    // they had covered it.
    InvalidateRect(nullptr, nullptr, TRUE);
    return 0;
}

HRESULT RenderToDesktop::ApplyColourKey()
{
    if (!m_pActiveRenderer || !m_bInitialized)
        return E_FAIL;
    // Does nothing if ShowKeyWallpaper has already left a record; it counts when the colour is
    // changed without the wallpaper.
    WriteRecord();
    m_ColourKey = g_dwDesktopColourKey;
    // The renderer takes the key before the desktop gets its colour. If it refuses, the user's
    // background colour has not been touched.
    const HRESULT hr = m_pActiveRenderer->SetColourKey(m_ColourKey);
    if (hr != 0 || !m_bManageBackgroundColour)
        return hr;
    const INT element = COLOR_BACKGROUND;
    const COLORREF colour = m_ColourKey;
    return SetSysColors(1, &element, &colour) ? 0 : E_FAIL;
}

HRESULT RenderToDesktop::RestoreDesktop()
{
    // Without saved settings the members hold nothing of the user's, and writing them would wipe
    // the real values.
    if (!m_bSettingsSaved)
        return E_FAIL;
    HRESULT hr = S_OK;
    RestoreValues(m_strSavedWallpaperStyle, m_bSavedStyleMissing, m_strSavedWallpaper, m_strKeyBitmapPath,
                  m_bManageBackgroundColour, m_SavedBackgroundColour, g_dwDesktopColourKey, hr);
    // The record goes last: should the process end during the restore, the next start can still
    // finish it.
    ClearRecord();
    return hr;
}
