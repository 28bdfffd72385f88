// The wallpaper's two ways to the desktop: the window behind the icons (its parent search) and
// the overlay path (set-up and the per-frame hand-over to the desktop output), with the
// framework's small helpers around them.
#include "D3DApplication/TimerPeriod.h"
#include "Engine/D3DApplication.h"

#include "Engine/DXCheck.h"
#include "Engine/DXUtil.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/RenderToDesktop.h"

#include <cstring>
#include <utility>

// When set, these two are used in place of the functions looked up in dwmapi.dll; while null, the
// lookup is made at each call.
HRESULT(WINAPI* g_pfnEnableComposition)(UINT) = nullptr;
HRESULT(WINAPI* g_pfnIsCompositionEnabled)(BOOL*) = nullptr;

namespace
{
const UINT g_uProgmanSpawnWorker = 0x52C;
// The colour key goes to the desktop with the second frame that reaches it.
bool g_bFirstWallpaperFrame = true;
// A failed load is remembered too: the handle then stays null for the rest of the process, and the
// callers test it before each lookup.
HMODULE DwmLibrary()
{
    // Kept loaded: looked up again at every switch.
    static HMODULE s_hDwm = LoadLibraryA("dwmapi.dll");
    return s_hDwm;
}
} // namespace

// A missing library, a missing function and a failed call all count as composition being off.
bool IsDesktopCompositionEnabled()
{
    auto pfnEnabled = g_pfnIsCompositionEnabled;
    if (!pfnEnabled && DwmLibrary())
        pfnEnabled = reinterpret_cast<HRESULT(WINAPI*)(BOOL*)>(
            reinterpret_cast<void*>(GetProcAddress(DwmLibrary(), "DwmIsCompositionEnabled")));
    BOOL bEnabled = FALSE;
    if (!pfnEnabled || FAILED(pfnEnabled(&bEnabled)))
        return false;
    return bEnabled > 0;
}

// True means that a switch was requested, not that it worked: the result of the call is not looked
// at. False means that the state was already the wanted one or that no switch function was found.
bool SetDesktopComposition(bool bEnable)
{
    if (IsDesktopCompositionEnabled() == bEnable)
        return false;
    auto pfnSwitch = g_pfnEnableComposition;
    // This function is fetched by its ordinal, not by a name, so the number is passed in place of
    // the string.
    if (!pfnSwitch && DwmLibrary())
        pfnSwitch = reinterpret_cast<HRESULT(WINAPI*)(UINT)>(
            reinterpret_cast<void*>(GetProcAddress(DwmLibrary(), MAKEINTRESOURCEA(102))));
    if (!pfnSwitch)
        return false;
    pfnSwitch(bEnable ? 1 : 0);
    return true;
}

void NotifyProgman()
{
    // SendMessageA returns once Progman has handled the message; FindWallpaperWindow sends its own
    // with a time limit.
    if (HWND hProgman = FindWindowA("Progman", "Program Manager"))
        SendMessageA(hProgman, g_uProgmanSpawnWorker, 13, 1);
}

// ------------------------------------------------------------------------------------------------
// The window behind the icons

void CD3DApplication::FindWallpaperWindow(bool bForceProgman)
{
    // Once forced, the choice sticks: later searches also end at Progman without looking for a
    // WorkerW.
    m_bWallpaperInProgman = m_bWallpaperInProgman || bForceProgman;
    HWND hProgman = FindWindowA("Progman", "Program Manager");
    if (!hProgman)
        return;
    DWORD_PTR dwResult = 0;
    // Asks Progman to create the WorkerW searched for below. The limit of 1000 ms a message keeps
    // a hanging shell from blocking the program.
    SendMessageTimeoutA(hProgman, g_uProgmanSpawnWorker, 13, 0, SMTO_NORMAL, 1000, &dwResult);
    SendMessageTimeoutA(hProgman, g_uProgmanSpawnWorker, 13, 1, SMTO_NORMAL, 1000, &dwResult);
    if (m_bWallpaperInProgman)
    {
        m_hWallpaperParent = hProgman;
        return;
    }

    HWND hPrevious = nullptr;
    HWND hCandidate = nullptr;
    bool bSeenView = false;
    const DWORD dwStart = GetTickCount();
    // The unsigned difference stays right when the tick count wraps to 0. The search needs its
    // time because the shell may create the windows after the messages return.
    while (GetTickCount() - dwStart < 5000)
    {
        SleepWithTimerPeriod(10);
        // Each pass steps to the next top-level WorkerW after the previous one. At the end of the
        // list the result is null, which makes the next pass start from the top again.
        HWND hWorker = FindWindowExA(nullptr, hPrevious, "WorkerW", nullptr);
        hPrevious = hWorker;
        if (!hWorker)
            continue;
        if (!FindWindowExA(hWorker, nullptr, "SHELLDLL_DefView", nullptr))
            continue;
        bSeenView = true;
        // The WorkerW that holds the icon view is not the one wanted: the next one after it in the
        // window order lies behind the icons. If there is none yet, the search goes on.
        hCandidate = FindWindowExA(nullptr, hWorker, "WorkerW", nullptr);
        if (hCandidate)
            break;
    }
    if (bSeenView && hCandidate)
    {
        // Asks for Windows 8 (6.2) or later. The parts are compared from the major version down:
        // 6.1 fails, while 10.0 passes although its minor number is below 2.
        OSVERSIONINFOEXW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        version.dwMajorVersion = 6;
        version.dwMinorVersion = 2;
        version.wServicePackMajor = 0;
        DWORDLONG mask = 0;
        mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
        mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
        mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
        if (VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask))
            m_hWallpaperParent = hCandidate;
        else
        {
            // On older systems the wallpaper goes into Progman itself, and the WorkerW lying over
            // it has to be hidden.
            ShowWindow(hCandidate, SW_HIDE);
            m_hWallpaperParent = hProgman;
        }
    }
    // Falls back to Progman when no parent was found. The forced call sets m_bWallpaperInProgman,
    // so it cannot come back here for a third round.
    if (!m_hWallpaperParent && !m_bWallpaperInProgman)
        FindWallpaperWindow(true);
}

// Returns an index into m_Adapters, or -1 when no name matches. The comparison is exact, letter
// case included.
int CD3DApplication::FindAdapterByDeviceName(const char* szDeviceName) const
{
    for (DWORD i = 0; i < m_nAdapterCount; ++i)
        if (std::strcmp(m_Adapters[i].AdapterIdentifier.DeviceName, szDeviceName) == 0)
            return int(i);
    return -1;
}

// The index is one into m_Monitors, not an adapter number; -1 means not found.
int CD3DApplication::FindMonitorByHandle(HMONITOR hMonitor) const
{
    for (DWORD i = 0; i < m_nMonitorCount; ++i)
        if (m_Monitors[i].hMonitor == hMonitor)
            return int(i);
    return -1;
}

// Compares the current size with the desktop mode stored for the adapter. A change of refresh rate
// or format does not count, and a mode that cannot be read is reported as unchanged.
bool CD3DApplication::IsDisplayModeChanged(int iAdapter) const
{
    // The -1 of a failed adapter search is accepted here. The sign is tested before the cast,
    // which would turn -1 into a huge number.
    if (!m_pD3D || iAdapter < 0 || DWORD(iAdapter) >= m_nAdapterCount)
        return false;
    D3DDISPLAYMODE mode = {};
    if (FAILED(DX_CHECK(m_pD3D->GetAdapterDisplayMode(UINT(iAdapter), &mode))))
        return false;
    const D3DDISPLAYMODE& desktop = m_Adapters[iAdapter].DesktopDisplayMode;
    return mode.Width != desktop.Width || mode.Height != desktop.Height;
}

void CD3DApplication::ReleaseDeviceAndWindow()
{
    // A device for several adapters needs one parameter block per adapter, hence the array when
    // there is one. The release below goes ahead even if this reset fails.
    if (m_pd3dDevice && m_bResetBeforeRelease)
        DX_CHECK(m_pd3dDevice->Reset(m_pPresentParamsArray ? m_pPresentParamsArray : &m_PresentParams));
    if (m_hMainWnd)
    {
        // The window is hidden before Progman is told to redraw, and destroyed last, after the
        // device that draws into it.
        ShowWindow(m_hMainWnd, SW_HIDE);
        UpdateWindow(m_hMainWnd);
    }
    // Makes the desktop draw its own wallpaper again.
    if (m_bWallpaperMode && m_bWallpaperWindowMode)
        NotifyProgman();
    // Cleanup normally released both already; a start-up that failed half-way leaves them here.
    if (m_pd3dDevice)
    {
        g_log.Printf("Release m_pd3dDevice\n");
        DXRelease(m_pd3dDevice);
    }
    if (m_pD3D)
    {
        g_log.Printf("Release m_pD3D\n");
        DXRelease(m_pD3D);
    }
    if (m_hMainWnd)
        DestroyWindow(m_hMainWnd);
    m_hMainWnd = nullptr;
}

// ------------------------------------------------------------------------------------------------
// The overlay path

D3DFORMAT CD3DApplication::ChooseOverlayFormat() const
{
    // The YUV pass's target, and the copies read back from it, have an alpha channel (the pass
    // writes 1): a read-back is then a copy of the bytes, where an X8R8G8B8 surface is rebuilt
    // pixel by pixel on the way out. Red first where the device renders to it: OpenGL devices
    // keep their targets in that order and read the other one back by swapping every pixel.
    D3DDEVICE_CREATION_PARAMETERS creation = {};
    D3DDISPLAYMODE mode = {};
    // The adapter, device type and display format are what CheckDeviceFormat needs to answer for
    // this very device. If a step fails, the method falls through to A8R8G8B8.
    if (m_pD3D && m_pd3dDevice && SUCCEEDED(m_pd3dDevice->GetCreationParameters(&creation)) &&
        SUCCEEDED(m_pd3dDevice->GetDisplayMode(0, &mode)) &&
        SUCCEEDED(m_pD3D->CheckDeviceFormat(creation.AdapterOrdinal, creation.DeviceType, mode.Format,
                                            D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8B8G8R8)))
        return D3DFMT_A8B8G8R8;
    return D3DFMT_A8R8G8B8;
}

// Builds the chain a frame runs through: scene texture, conversion target, read-back copies,
// desktop output. It can run again, as the earlier objects are released or deleted on the way.
HRESULT CD3DApplication::InitOverlayRenderer()
{
    // Set before the steps below because a failing one clears it again; PresentFrame and
    // SetWallpaperRenderTarget then leave the overlay path.
    m_bWallpaperOutputReady = true;
    const UINT uWidth = m_BackBufferDesc.Width, uHeight = m_BackBufferDesc.Height;
    if (m_pWallpaperRenderTexture)
        m_pWallpaperRenderTexture->Release();
    // SetWallpaperRenderTarget makes this texture the target, so the scene is drawn into it
    // instead of the back buffer.
    m_pWallpaperRenderTexture = new CManagedTexture(uWidth, uHeight, D3DFMT_X8R8G8B8);
    m_OverlayFormat = ChooseOverlayFormat();
    // The copies take the YUV pass's format; without the pass they are made again in the scene
    // texture's (see CreateOverlayShader).
    HRESULT hr = CreateWallpaperCopies(m_OverlayFormat);
    if (FAILED(hr))
        return hr;
    if (m_pOverlayTargetTexture)
        m_pOverlayTargetTexture->Release();
    m_pOverlayTargetTexture = new CManagedTexture(uWidth, uHeight, m_OverlayFormat);
    delete m_pRenderToDesktop;
    m_pRenderToDesktop = new RenderToDesktop();
    m_pRenderToDesktop->SetManageBackgroundColour(true);
    // Composition goes off before the overlay is set up: hardware overlays do not work together
    // with it.
    SetDesktopComposition(false);
    m_pRenderToDesktop->SaveDesktopSettings();
    hr = m_pRenderToDesktop->InitOverlay(int(uWidth), int(uHeight), m_pfnDirectDrawCreate);
    if (FAILED(hr))
    {
        m_bWallpaperOutputReady = false;
        g_log.Printf("Failed to initialize RenderToDesktop object: %s\n", GetDXErrorName(hr));
        return hr;
    }
    // Comes after InitOverlay because it tells the desktop output which pixel layout to expect. A
    // missing shader is no failure: frames are then read back straight from the scene texture.
    if (m_pOverlayTargetTexture)
        CreateOverlayShader();
    return S_OK;
}

void CD3DApplication::CreateOverlayShader()
{
    DXRelease(m_pOverlayPixelShader);
    ID3DXBuffer* pCode = nullptr;
    ID3DXBuffer* pErrors = nullptr;
    // A shader file on disk takes precedence over the copy in the program's resources.
    if (FAILED(D3DXAssembleShaderFromFileA("Overlay.psh", nullptr, nullptr, 0, &pCode, &pErrors)))
    {
        // The second attempt writes to the same two pointers, so what the first one left must be
        // released before it.
        DXRelease(pCode);
        DXRelease(pErrors);
        if (FAILED(D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), "Overlay.psh", nullptr, nullptr, 0, &pCode,
                                                   &pErrors)) &&
            pErrors)
        {
            g_log.Printf("%s\n", std::string(static_cast<const char*>(pErrors->GetBufferPointer()),
                                             pErrors->GetBufferSize()).c_str());
        }
    }
    if (pCode)
    {
        if (FAILED(DX_CHECK(m_pd3dDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()),
                                                            &m_pOverlayPixelShader))))
        {
            // Null is what the later code tests to leave out the conversion pass.
            m_pOverlayPixelShader = nullptr;
            g_log.Printf("Failed to create pixel shader.\n");
        }
    }
    else
    {
        g_log.Printf("Failed to assemble overlay shader.\n");
        if (pErrors)
            g_log.Printf("%s\n", std::string(static_cast<const char*>(pErrors->GetBufferPointer()),
                                             pErrors->GetBufferSize()).c_str());
    }
    DXRelease(pCode);
    DXRelease(pErrors);
    // The output is switched to YUV input only when a shader exists to produce it; otherwise it
    // goes on receiving the scene's RGB pixels.
    if (m_pOverlayPixelShader && m_pRenderToDesktop)
    {
        m_pRenderToDesktop->SetYuvInput();
        m_pRenderToDesktop->SetYuvRedFirst(m_OverlayFormat == D3DFMT_A8B8G8R8);
    }
    // The read-back copies must have the format of the surface read back.
    D3DSURFACE_DESC desc = {};
    // GetRenderTargetData copies without conversion and fails on different formats.
    // InitOverlayRenderer made the copies in m_OverlayFormat, so without the shader they are made
    // again as X8R8G8B8, the scene texture's format.
    const D3DFORMAT wanted = m_pOverlayPixelShader && m_pOverlayTargetTexture ? m_OverlayFormat : D3DFMT_X8R8G8B8;
    if (m_pWallpaperLockableTexture && SUCCEEDED(m_pWallpaperLockableTexture->GetLevelDesc(0, &desc)) &&
        desc.Format != wanted)
        CreateWallpaperCopies(wanted);
}

// Makes the system-memory textures that GetRenderTargetData fills and the processor reads. The
// first is required, and its failure turns the overlay path off; the second only lets a frame be
// read back while the previous one is handed over.
HRESULT CD3DApplication::CreateWallpaperCopies(D3DFORMAT format)
{
    const UINT uWidth = m_BackBufferDesc.Width, uHeight = m_BackBufferDesc.Height;
    DXRelease(m_pWallpaperLockableTexture);
    DXRelease(m_pWallpaperPendingTexture);
    // The new copies hold no picture yet, so the next frame must wait for its own read-back.
    m_bWallpaperFramePending = false;
    const HRESULT hr = m_pd3dDevice->CreateTexture(uWidth, uHeight, 1, 0, format, D3DPOOL_SYSTEMMEM,
                                                   &m_pWallpaperLockableTexture, nullptr);
    if (FAILED(hr))
    {
        m_pWallpaperLockableTexture = nullptr;
        m_bWallpaperOutputReady = false;
        g_log.Printf("Failed to create wallpaper lockable texture: %s\n", GetDXErrorName(hr));
        return hr;
    }
    // Without the second copy every frame waits for its own read-back, which still works.
    if (FAILED(m_pd3dDevice->CreateTexture(uWidth, uHeight, 1, 0, format, D3DPOOL_SYSTEMMEM,
                                           &m_pWallpaperPendingTexture, nullptr)))
        m_pWallpaperPendingTexture = nullptr;
    return S_OK;
}

// Draws the scene texture through the overlay shader onto the current target, which
// RenderWallpaper has set to the overlay surface. There must be no return between PushStates and
// PopStates.
void CD3DApplication::ConvertWallpaperFrame()
{
    struct TVertex
    {
        float x, y, z, rhw, u, v;
    };
    // Direct3D 9 has pixel centres at whole numbers and texel centres at halves, so the quad is
    // moved by half a pixel. At a width of 1920 it spans -0.5 to 1919.5, and pixel 0 reads u = 0.5
    // / 1920, the middle of texel 0.
    const float w = float(m_BackBufferDesc.Width) - 0.5f, h = float(m_BackBufferDesc.Height) - 0.5f;
    const TVertex corners[4] = {
        {-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1}, {w, h, 0, 1, 1, 1}};
    CDeviceManager& manager = *CDeviceManager::GetInstance();
    manager.PushStates();
    // One texel a pixel and the shader's alpha of 1: neither blending nor filtering changes a
    // pixel of the pass, and a software rasteriser spends most of the pass's time on them.
    manager.SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    manager.SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    manager.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    manager.SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager.SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    manager.SetRenderState(D3DRS_FOGENABLE, FALSE);
    manager.SetRenderState(D3DRS_STENCILENABLE, FALSE);
    // A scene's sRGB write or read left on would change the converted values.
    manager.SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
    manager.SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
    manager.SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    manager.SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    manager.SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    m_pd3dDevice->BeginScene();
    m_pd3dDevice->SetTexture(0, m_pWallpaperRenderTexture ? m_pWallpaperRenderTexture->GetTexture() : nullptr);
    m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetPixelShader(m_pOverlayPixelShader);
    DX_CHECK(m_pd3dDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, corners, sizeof(TVertex)));
    m_pd3dDevice->EndScene();
    manager.PopStates();
}

// Converts the scene if there is a shader, starts the read-back, hands a finished frame to the
// desktop output and puts the scene's target back.
HRESULT CD3DApplication::RenderWallpaper()
{
    IDirect3DSurface9* pDest = nullptr;
    IDirect3DSurface9* pCopy = nullptr;
    IDirect3DSurface9* pDepth = nullptr;
    IDirect3DSurface9* pTarget = nullptr;
    HRESULT hr = S_OK;
    bool bYuvPass = false;
    // The shared way out on errors: it releases whatever is held at that point, so pointers
    // already released must be null. The message is logged once, not at every frame.
    auto fail = [&](HRESULT hrFail, const char* szMessage) {
        if (!m_bWallpaperErrorLogged)
            g_log.Printf("%s", szMessage);
        m_bWallpaperErrorLogged = true;
        DXRelease(pTarget);
        DXRelease(pDest);
        DXRelease(pCopy);
        DXRelease(pDepth);
        return hrFail;
    };

    if (FAILED(hr = m_pd3dDevice->TestCooperativeLevel()))
        return fail(hr, "Wallpaper render error: failed to test cooperative level.\n");
    if (!m_pRenderToDesktop || !m_pRenderToDesktop->IsInitialized())
        return fail(E_FAIL, "Wallpaper render error: render to desktop is not initialized.\n");
    if (!m_pWallpaperLockableTexture || FAILED(hr = m_pWallpaperLockableTexture->GetSurfaceLevel(0, &pDest)) ||
        (m_pWallpaperPendingTexture && FAILED(hr = m_pWallpaperPendingTexture->GetSurfaceLevel(0, &pCopy))))
        return fail(FAILED(hr) ? hr : E_FAIL, "Wallpaper render error: failed to lock wallpaper lockable texture.\n");
    // This frame's read-back goes to the pending copy; the frame read back a frame earlier is
    // handed over meanwhile (a frame late, which a wallpaper does not show). The first frame has
    // none yet and waits for its own.
    if (!pCopy)
        pCopy = pDest, pDest->AddRef();
    else if (!m_bWallpaperFramePending)
    {
        // Both pointers now mean the pending copy, so this frame is read back and handed over in
        // one pass. The extra reference balances the two releases below.
        DXRelease(pDest);
        pDest = pCopy, pDest->AddRef();
    }

    IDirect3DTexture9* pOverlayTexture = m_pOverlayTargetTexture ? m_pOverlayTargetTexture->GetTexture() : nullptr;
    if (m_pOverlayTargetTexture && m_pOverlayPixelShader)
    {
        IDirect3DSurface9* pOverlaySurface = nullptr;
        if (!pOverlayTexture || FAILED(hr = pOverlayTexture->GetSurfaceLevel(0, &pOverlaySurface)))
            return fail(FAILED(hr) ? hr : E_FAIL, "Wallpaper render error: filed to get overlay render target surface.\n");
        // The same depth surface is bound again with the overlay target here and with the scene's
        // target at the end.
        if (FAILED(hr = m_pd3dDevice->GetDepthStencilSurface(&pDepth)))
        {
            DXRelease(pOverlaySurface);
            return fail(hr, "Wallpaper render error: failed to get depth stencil surface.\n");
        }
        if (FAILED(hr = m_pd3dDevice->SetRenderTarget(0, pOverlaySurface)) ||
            FAILED(hr = m_pd3dDevice->SetDepthStencilSurface(pDepth)))
        {
            DXRelease(pOverlaySurface);
            return fail(hr, "Wallpaper render error: failed to set render target or set depth stencil surface.\n");
        }
        DXRelease(pOverlaySurface);
        // From here on the target is not the scene's, and the end of the method has to restore it.
        bYuvPass = true;
        ConvertWallpaperFrame();
    }
    if (FAILED(hr = m_pd3dDevice->GetRenderTarget(0, &pTarget)))
        return fail(hr, "Wallpaper render error: failed to get render target.\n");
    // The source is the overlay surface after a conversion, otherwise the scene texture. Size and
    // format must equal those of the copy.
    hr = m_pd3dDevice->GetRenderTargetData(pTarget, pCopy);
    DXRelease(pTarget);
    DXRelease(pCopy);
    if (FAILED(hr))
        return fail(hr, "Wallpaper render error: failed to get render target data.\n");
    D3DLOCKED_RECT locked = {};
    // When this is the copy just requested, the lock waits for the read-back to finish; with the
    // older copy that wait is avoided.
    if (FAILED(hr = pDest->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return fail(hr, "Wallpaper render error: failed to lock rect.\n");
    // The frame is handed over as rows of exactly width pixels; a padded read-back is packed.
    const BYTE* pFrame = static_cast<const BYTE*>(locked.pBits);
    // Both overlay formats and X8R8G8B8 take 4 bytes a pixel. A width of 1366 makes 5464 bytes a
    // row; with a pitch of 5504 the 40 spare bytes of each row are dropped.
    if (UINT(locked.Pitch) != m_BackBufferDesc.Width * 4)
    {
        m_WallpaperFrame.resize(size_t(m_BackBufferDesc.Width) * m_BackBufferDesc.Height * 4);
        for (UINT y = 0; y < m_BackBufferDesc.Height; ++y)
            std::memcpy(&m_WallpaperFrame[size_t(y) * m_BackBufferDesc.Width * 4], pFrame + size_t(y) * locked.Pitch,
                        size_t(m_BackBufferDesc.Width) * 4);
        pFrame = m_WallpaperFrame.data();
    }
    // pFrame may point straight into the locked surface, so the hand-over must be over before
    // UnlockRect.
    if (m_pRenderToDesktop->GetActiveRenderer() && m_pRenderToDesktop->IsInitialized())
        m_pRenderToDesktop->Render(pFrame);
    pDest->UnlockRect();
    DXRelease(pDest);
    if (m_pWallpaperPendingTexture)
    {
        // The copy just filled becomes the one handed over next time. The first frame was handed
        // over at once and is sent again with the second pass, so the output receives frames 1, 1,
        // 2, 3.
        std::swap(m_pWallpaperLockableTexture, m_pWallpaperPendingTexture);
        m_bWallpaperFramePending = true;
    }

    if (!m_bColourKeyApplied)
    {
        // This flag belongs to the process and m_bColourKeyApplied to the object: the first frame
        // clears the one, the second applies the key and sets the other.
        if (g_bFirstWallpaperFrame)
            g_bFirstWallpaperFrame = false;
        else
        {
            m_pRenderToDesktop->ApplyColourKey();
            m_bColourKeyApplied = true;
        }
    }
    // Without this, drawing that follows would land in the overlay surface. A failure here is
    // returned although the frame has already been handed over.
    if (bYuvPass)
    {
        IDirect3DTexture9* pSceneTexture = m_pWallpaperRenderTexture ? m_pWallpaperRenderTexture->GetTexture() : nullptr;
        IDirect3DSurface9* pScene = nullptr;
        if (!pSceneTexture || FAILED(hr = pSceneTexture->GetSurfaceLevel(0, &pScene)))
            return fail(FAILED(hr) ? hr : E_FAIL, "Wallpaper render error: failed to get wallpaper render texture surface.\n");
        if (FAILED(hr = m_pd3dDevice->SetRenderTarget(0, pScene)) || FAILED(hr = m_pd3dDevice->SetDepthStencilSurface(pDepth)))
        {
            DXRelease(pScene);
            return fail(hr, "Wallpaper render error: failed to restore render target or depth stencil surface.\n");
        }
        DXRelease(pScene);
    }
    DXRelease(pDepth);
    return hr;
}
