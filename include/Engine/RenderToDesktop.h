// The desktop output of the overlay wallpaper path: a renderer that shows each frame behind the
// desktop icons without a window of the program (a DirectDraw overlay keyed to the desktop's
// background colour, or a GDI composition with the icon view), and the controller that prepares
// the desktop for it and gives the user's desktop back. Main thread only.
#pragma once

#include "Engine/VideoMemory.h"

#include <windows.h>
#include <ddraw.h>

#include <string>

// Red 16, green 0, blue 16: the same value read as a COLORREF or as 0x00RRGGBB.
const DWORD g_dwDesktopColourKey = 0x100010;

// The frame given to Render is width x height pixels of 4 bytes (blue, green, red, ignored), top
// row first, rows contiguous; with YUV input red holds Y, green Cr and blue Cb. YUV input may
// instead come red first (Y, Cr, Cb, ignored): the byte order of a red-first render target, which
// some devices read back as a plain copy where the other order is swapped pixel by pixel.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class DesktopRenderer
{
public:
    virtual HRESULT Render(const BYTE* pFrame) = 0;
    virtual HRESULT SetColourKey(DWORD /*dwKey*/) { return 0; }
    virtual bool IsInitialized() { return m_bInitialized; }
    virtual void SetYuvInput(bool bYuv) { m_bYuvInput = bYuv; }
    // YUV input's byte order: Y, Cr, Cb (true) or Cb, Cr, Y (false, the default).
    void SetYuvRedFirst(bool bRedFirst) { m_bYuvRedFirst = bRedFirst; }
    bool IsYuvRedFirst() const { return m_bYuvRedFirst; }

protected:
    bool m_bInitialized = false;
    bool m_bYuvInput = false;
    bool m_bYuvRedFirst = false;
};

// DirectDrawCreateEx's signature: the overlay renderer's way to its DirectDraw object.
typedef HRESULT(WINAPI* TDirectDrawCreateEx)(GUID*, LPVOID*, REFIID, IUnknown*);

class OverlayRenderer final : public DesktopRenderer
{
public:
    // pfnCreate null: "DirectDrawCreateEx" of "DDRAW.DLL".
    explicit OverlayRenderer(TDirectDrawCreateEx pfnCreate = nullptr) : m_pfnCreate(pfnCreate) {}
    ~OverlayRenderer() { ReleaseSurfaces(); }

    HRESULT Initialize(int nWidth, int nHeight);
    HRESULT InitDirectDraw();
    HRESULT CreateOverlay();
    HRESULT Render(const BYTE* pFrame) override;
    HRESULT RenderRgb(const BYTE* pFrame);
    HRESULT RenderYuv(const BYTE* pFrame);
    HRESULT RenderRgbBottomUp(const BYTE* pFrame);
    HRESULT SetColourKey(DWORD dwKey) override;
    void ReleaseSurfaces();

    DWORD GetFourCC() const { return m_dwFourCC; }
    IDirectDrawSurface7* GetOverlaySurface() const { return m_pOverlay; }

    // One row of pixel pairs packed into the overlay's 4:2:2 order (bPackUyvy: U Y0 V Y1, else
    // Y0 U Y1 V); an odd last pixel is dropped.
    static void PackRowRgb(const BYTE* pSource, BYTE* pDest, int nWidth, bool bUyvy);
    static void PackRowYuv(const BYTE* pSource, BYTE* pDest, int nWidth, bool bUyvy);
    // The same from red-first YUV input (Y, Cr, Cb, ignored).
    static void PackRowYuvRedFirst(const BYTE* pSource, BYTE* pDest, int nWidth, bool bUyvy);

private:
    HRESULT RestoreLostSurfaces();

    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bOverlaySupported = false;
    bool m_bOverlayStretch = false;
    bool m_bSrcKeyOverlay = false;
    bool m_bDestKeyOverlay = false;
    bool m_bColourControl = false;
    bool m_bCopyFourCC = false;
    float m_fMinStretch = 0.0f;
    float m_fMaxStretch = 0.0f;
    bool m_bAlignBoundarySrc = false;
    bool m_bAlignSizeSrc = false;
    bool m_bAlignBoundaryDest = false;
    bool m_bAlignSizeDest = false;
    DWORD m_dwAlignSizeDest = 0;
    PixelFormatInfo m_PixelFormat = {};
    DWORD m_dwFourCC = 0;
    IDirectDraw7* m_pDirectDraw = nullptr;
    IDirectDrawSurface7* m_pPrimary = nullptr;
    IDirectDrawSurface7* m_pOverlay = nullptr;
    IDirectDrawSurface7* m_pBackBuffer = nullptr; // owned by the chain
    DWORD m_dwColourKey = 0;
    TDirectDrawCreateEx m_pfnCreate;
};

// Takes 24-bit bottom-up frames (width x height x 3 bytes, rows of width x 3 bytes), the format
// it describes to GDI.
class BitBltRenderer final : public DesktopRenderer
{
public:
    ~BitBltRenderer() { Release(); }

    HRESULT Initialize(int nWidth, int nHeight);
    HRESULT InitDesktopDCs();
    HRESULT CreateFrameBitmap();
    void ReleaseDesktopDCs();
    void ReleaseFrameBitmap();
    void Release();
    HRESULT Render(const BYTE* pFrame) override;

    // The icon view: "SysListView32" in "SHELLDLL_DefView" in "Progman"; null without one.
    static HWND FindIconView();

private:
    BITMAPINFOHEADER FrameHeader() const;

    int m_nWidth = 0;
    int m_nHeight = 0;
    HWND m_hIconView = nullptr;
    HDC m_hSnapshotDC = nullptr;
    HBITMAP m_hSnapshotBitmap = nullptr;
    HGDIOBJ m_hSnapshotOld = nullptr;
    HDC m_hComposeDC = nullptr;
    HBITMAP m_hComposeBitmap = nullptr;
    HGDIOBJ m_hComposeOld = nullptr;
    HDC m_hFrameDC = nullptr;
    HBITMAP m_hFrameBitmap = nullptr;
    HGDIOBJ m_hFrameOld = nullptr;
};
#pragma GCC diagnostic pop

class RenderToDesktop
{
public:
    RenderToDesktop();
    ~RenderToDesktop() { Release(); }

    HRESULT InitOverlay(int nWidth, int nHeight, TDirectDrawCreateEx pfnCreate = nullptr);
    void Release();
    HRESULT Render(const BYTE* pFrame);
    bool IsInitialized() const { return m_bInitialized; }
    // Frames arrive as YUV; SetYuvRedFirst gives their byte order (see DesktopRenderer).
    void SetYuvInput();
    void SetYuvRedFirst(bool bRedFirst);
    bool IsKeyWallpaperReplaced() const;
    bool IsBackgroundColourChanged() const;
    HRESULT SaveDesktopSettings();
    HRESULT ShowKeyWallpaper();
    HRESULT ApplyColourKey();
    HRESULT RestoreDesktop();

    void SetManageBackgroundColour(bool bManage) { m_bManageBackgroundColour = bManage; }
    const std::string& GetKeyBitmapPath() const { return m_strKeyBitmapPath; }
    DesktopRenderer* GetActiveRenderer() const { return m_pActiveRenderer; }
    OverlayRenderer* GetOverlayRenderer() const { return m_pOverlayRenderer; }

    // The record of the desktop values an abnormal end would leave changed: written before the
    // first change, cleared by RestoreDesktop. RestoreFromRecord gives them back (by the rules of
    // RestoreDesktop) and clears it; S_FALSE when there is no record.
    static HRESULT RestoreFromRecord();
    static bool HasRecord();

private:
    void WriteRecord() const;
    static void ClearRecord();

    bool m_bInitialized = false;
    DesktopRenderer* m_pActiveRenderer = nullptr;
    OverlayRenderer* m_pOverlayRenderer = nullptr;
    BitBltRenderer* m_pBitBltRenderer = nullptr;
    bool m_bSettingsSaved = false;
    COLORREF m_SavedBackgroundColour = 0;
    std::string m_strSavedWallpaper;
    std::string m_strKeyBitmapPath;
    std::string m_strSavedWallpaperStyle;
    bool m_bSavedStyleMissing = false;
    COLORREF m_ColourKey = 0;
    bool m_bManageBackgroundColour = false;
};

// "WallpaperStyle" under HKCU "Control Panel\Desktop" is anything but exactly "2" (missing too).
bool IsWallpaperStyleChanged();
