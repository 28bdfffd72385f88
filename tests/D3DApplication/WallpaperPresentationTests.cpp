// The overlay path's per-frame hand-over on Wine's device: the YUV pass of "Overlay.psh", the
// packed frame on the overlay, the colour key's one hand-over and the once-only error line.
#include "D3DApplication/WallpaperRig.h"

#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t n = 0;
    for (size_t at = strText.find(strPart); at != std::string::npos; at = strText.find(strPart, at + 1))
        ++n;
    return n;
}

// Red, green and blue of the overlay target's top-left pixel, in the target's byte order.
bool ReadOverlayTarget(CWallpaperRig& rig, BYTE rgb[3])
{
    IDirect3DSurface9* pTarget = nullptr;
    IDirect3DSurface9* pCopy = nullptr;
    rig.m_pOverlayTargetTexture->GetTexture()->GetSurfaceLevel(0, &pTarget);
    D3DSURFACE_DESC desc = {};
    if (pTarget)
        pTarget->GetDesc(&desc);
    rig.m_pd3dDevice->CreateOffscreenPlainSurface(rig.m_BackBufferDesc.Width, rig.m_BackBufferDesc.Height,
                                                  desc.Format, D3DPOOL_SYSTEMMEM, &pCopy, nullptr);
    bool bOk = pTarget && pCopy && SUCCEEDED(rig.m_pd3dDevice->GetRenderTargetData(pTarget, pCopy));
    D3DLOCKED_RECT locked = {};
    if (bOk && SUCCEEDED(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    {
        const BYTE* p = static_cast<const BYTE*>(locked.pBits);
        const bool bRedFirst = desc.Format == D3DFMT_A8B8G8R8;
        rgb[0] = p[bRedFirst ? 0 : 2], rgb[1] = p[1], rgb[2] = p[bRedFirst ? 2 : 0];
        pCopy->UnlockRect();
    }
    else
        bOk = false;
    DXRelease(pTarget);
    DXRelease(pCopy);
    return bOk;
}

TEST(WallpaperPresentation, RedReachesTheOverlayAsYuvAndTheKeyGoesOnceOnTheSecondFrame)
{
    const COLORREF before = GetSysColor(COLOR_BACKGROUND);
    CWallpaperRig rig;
    ASSERT_TRUE(rig.Start(64, 32));
    ASSERT_TRUE(rig.m_pOverlayPixelShader) << "Overlay.psh did not assemble";

    rig.DrawFrame(D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(S_OK, rig.RenderWallpaper());
    EXPECT_FALSE(rig.m_bColourKeyApplied);
    EXPECT_EQ(before, GetSysColor(COLOR_BACKGROUND));

    BYTE rgb[3] = {};
    ASSERT_TRUE(ReadOverlayTarget(rig, rgb));
    // Y, Cr, Cb of pure red in the studio range.
    EXPECT_NEAR(81, rgb[0], 2);
    EXPECT_NEAR(239, rgb[1], 2);
    EXPECT_NEAR(90, rgb[2], 2);

    IDirectDrawSurface7* pOverlay = rig.m_pRenderToDesktop->GetOverlayRenderer()->GetOverlaySurface();
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    ASSERT_EQ(DD_OK, pOverlay->Lock(nullptr, &desc, DDLOCK_READONLY | DDLOCK_WAIT, nullptr));
    const BYTE* p = static_cast<const BYTE*>(desc.lpSurface);
    const BYTE uyvy[4] = {p[0], p[1], p[2], p[3]};
    pOverlay->Unlock(nullptr);
    EXPECT_NEAR(90, uyvy[0], 2);
    EXPECT_NEAR(81, uyvy[1], 2);
    EXPECT_NEAR(239, uyvy[2], 2);
    EXPECT_NEAR(81, uyvy[3], 2);

    rig.DrawFrame(D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(S_OK, rig.RenderWallpaper());
    EXPECT_TRUE(rig.m_bColourKeyApplied);
    EXPECT_EQ(COLORREF(g_dwDesktopColourKey), GetSysColor(COLOR_BACKGROUND));

    // Once applied, a user's colour stays.
    const INT element = COLOR_BACKGROUND;
    const COLORREF user = RGB(1, 2, 3);
    SetSysColors(1, &element, &user);
    rig.DrawFrame(D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(S_OK, rig.RenderWallpaper());
    EXPECT_EQ(user, GetSysColor(COLOR_BACKGROUND));
    SetSysColors(1, &element, &before);
}

// An sRGB write a scene's frame leaves on does not reach the YUV pass: the frame keeps the
// shader's values.
TEST(WallpaperPresentation, TheYuvPassIgnoresAnSrgbWriteLeftOnByTheScene)
{
    CWallpaperRig rig;
    ASSERT_TRUE(rig.Start(64, 32));
    ASSERT_TRUE(rig.m_pOverlayPixelShader) << "Overlay.psh did not assemble";
    CDeviceManager& manager = *CDeviceManager::GetInstance();
    rig.DrawFrame(D3DCOLOR_XRGB(255, 0, 0));
    manager.SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
    EXPECT_EQ(S_OK, rig.RenderWallpaper());
    EXPECT_EQ(DWORD(TRUE), manager.GetRenderState(D3DRS_SRGBWRITEENABLE)) << "the scene's state is put back";
    manager.SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
    BYTE rgb[3] = {};
    ASSERT_TRUE(ReadOverlayTarget(rig, rgb));
    EXPECT_NEAR(81, rgb[0], 2);
    EXPECT_NEAR(239, rgb[1], 2);
    EXPECT_NEAR(90, rgb[2], 2);
}

// The first UYVY quadruple on the overlay's front surface.
bool ReadOverlayFront(CWallpaperRig& rig, BYTE uyvy[4])
{
    IDirectDrawSurface7* pOverlay = rig.m_pRenderToDesktop->GetOverlayRenderer()->GetOverlaySurface();
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    if (pOverlay->Lock(nullptr, &desc, DDLOCK_READONLY | DDLOCK_WAIT, nullptr) != DD_OK)
        return false;
    std::memcpy(uyvy, desc.lpSurface, 4);
    pOverlay->Unlock(nullptr);
    return true;
}

// The read-back of a frame is handed over while the next one is drawn: each frame reaches the
// overlay once and in order, the first at once and every later one a frame late. Both byte
// orders of the YUV pass's target give the same overlay: red first where the device renders to
// it (Wine's does), the other order on a device that refuses it.
TEST(WallpaperPresentation, FramesReachTheOverlayInOrderTheFirstAtOnceInEitherTargetOrder)
{
    for (const bool bRefuseRedFirst : {false, true})
    {
        SCOPED_TRACE(bRefuseRedFirst ? "A8B8G8R8 targets refused" : "A8B8G8R8 targets offered");
        TCreateDeviceScript script;
        if (bRefuseRedFirst)
            script.refusedTargetFormats.push_back(D3DFMT_A8B8G8R8);
        CWallpaperRig rig;
        ASSERT_TRUE(rig.Start(64, 32, &script));
        ASSERT_TRUE(rig.m_pOverlayPixelShader) << "Overlay.psh did not assemble";
        const D3DFORMAT expected = bRefuseRedFirst ? D3DFMT_A8R8G8B8 : D3DFMT_A8B8G8R8;
        D3DSURFACE_DESC desc = {};
        ASSERT_EQ(D3D_OK, rig.m_pOverlayTargetTexture->GetTexture()->GetLevelDesc(0, &desc));
        EXPECT_EQ(expected, desc.Format);
        ASSERT_EQ(D3D_OK, rig.m_pWallpaperLockableTexture->GetLevelDesc(0, &desc));
        EXPECT_EQ(expected, desc.Format) << "the copies take the target's format";
        EXPECT_EQ(!bRefuseRedFirst, rig.m_pRenderToDesktop->GetOverlayRenderer()->IsYuvRedFirst());
        struct
        {
            D3DCOLOR drawn;
            BYTE uyvy[4]; // of the frame the overlay shows afterwards
        } const frames[] = {
            {D3DCOLOR_XRGB(255, 0, 0), {90, 81, 239, 81}},        // red, shown at once
            {D3DCOLOR_XRGB(0, 255, 0), {90, 81, 239, 81}},        // green, red still shown
            {D3DCOLOR_XRGB(0, 0, 255), {53, 144, 34, 144}},       // blue, green shown
            {D3DCOLOR_XRGB(255, 255, 255), {239, 41, 109, 41}},   // white, blue shown
            {D3DCOLOR_XRGB(255, 255, 255), {128, 235, 128, 235}}, // white shown
        };
        for (size_t i = 0; i < sizeof(frames) / sizeof(frames[0]); ++i)
        {
            rig.DrawFrame(frames[i].drawn);
            EXPECT_EQ(S_OK, rig.RenderWallpaper());
            BYTE uyvy[4] = {};
            ASSERT_TRUE(ReadOverlayFront(rig, uyvy));
            for (int n = 0; n < 4; ++n)
                EXPECT_NEAR(frames[i].uyvy[n], uyvy[n], 2) << "frame " << i << ", byte " << n;
        }
    }
}

// A loose "Overlay.psh" that assembles but is no pixel shader leaves the YUV pass out: the scene's
// own texture is read back, into copies of its format, and converted by the processor.
TEST(WallpaperPresentation, WithoutTheShaderTheFrameIsReadBackAndConvertedByTheProcessor)
{
    char szWorking[MAX_PATH] = {}, szTemp[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, szWorking);
    GetTempPathA(MAX_PATH, szTemp);
    const std::string strFolder = std::string(szTemp) + "WallpaperNoShader";
    CreateDirectoryA(strFolder.c_str(), nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(strFolder.c_str()));
    FILE* pFile = std::fopen("Overlay.psh", "w");
    ASSERT_TRUE(pFile);
    std::fputs("vs.1.1\nmov oPos, v0\n", pFile);
    std::fclose(pFile);
    {
        CWallpaperRig rig;
        const bool bStarted = rig.Start(64, 32);
        DeleteFileA("Overlay.psh");
        SetCurrentDirectoryA(szWorking);
        ASSERT_TRUE(bStarted);
        ASSERT_FALSE(rig.m_pOverlayPixelShader);
        EXPECT_NE(std::string::npos, g_log.GetText().find("Failed to create pixel shader.\n"));
        D3DSURFACE_DESC desc = {};
        ASSERT_EQ(D3D_OK, rig.m_pWallpaperLockableTexture->GetLevelDesc(0, &desc));
        EXPECT_EQ(D3DFMT_X8R8G8B8, desc.Format) << "the copies take the scene texture's format";
        rig.DrawFrame(D3DCOLOR_XRGB(255, 0, 0));
        EXPECT_EQ(S_OK, rig.RenderWallpaper());
        BYTE uyvy[4] = {};
        ASSERT_TRUE(ReadOverlayFront(rig, uyvy));
        const BYTE red[4] = {91, 79, 239, 79}; // U Y0 V Y1 of red, converted by the processor
        for (int n = 0; n < 4; ++n)
            EXPECT_NEAR(red[n], uyvy[n], 2) << "byte " << n;
    }
    RemoveDirectoryA(strFolder.c_str());
}

TEST(WallpaperPresentation, TwoFailingFramesLogOneLine)
{
    CWallpaperRig rig;
    ASSERT_TRUE(rig.Start(64, 32));
    rig.m_pRenderToDesktop->Release();
    const size_t nBefore = CountOf(g_log.GetText(), "Wallpaper render error");
    for (int i = 0; i < 2; ++i)
    {
        rig.DrawFrame(D3DCOLOR_XRGB(0, 0, 255));
        EXPECT_EQ(E_FAIL, rig.RenderWallpaper());
    }
    EXPECT_EQ(nBefore + 1, CountOf(g_log.GetText(), "Wallpaper render error: render to desktop is not initialized.\n"));
}
} // namespace
