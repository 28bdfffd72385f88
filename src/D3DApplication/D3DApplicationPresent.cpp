// The present of a frame, the copy of the main monitor's picture to the others in multi-monitor
// mode, and the full-screen colour overlay of the fades.
#include "D3DApplication/TimerPeriod.h"
#include "Engine/D3DApplication.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

namespace
{
// The field order and the 20-byte size are the layout that D3DFVF_XYZRHW | D3DFVF_DIFFUSE
// describes in DrawColourOverlay: position in pixels with rhw, then the packed colour. A change
// here needs the same change in that FVF.
struct TOverlayVertex
{
    float x, y, z, rhw;
    D3DCOLOR colour;
};
}

// Frames of the wallpaper's desktop output go to the desktop output instead of the screen.
HRESULT CD3DApplication::PresentFrame()
{
    if (m_bWallpaperMode && m_bWallpaperOutputReady && m_pRenderToDesktop)
    {
        // The result is dropped, so a failed hand-over does not stop the loop; RenderWallpaper
        // logs its first failure itself.
        RenderWallpaper();
        return S_OK;
    }
    // The other monitors' swap chains present inside the same raised resolution.
    CTimerPeriod period(m_nTimerPeriod);
    // The copies read the main back buffer, so they come before its present, after which its
    // contents can no longer be relied on.
    if (m_bMultiMonitorMode)
        CopyToSecondaryMonitors();
    // On a device that drives a whole adapter group this one call also shows the group's other
    // swap chains, which CopyToMonitor fills but does not present. A failure is not returned: a
    // lost device is noticed by TestCooperativeLevel in the next RenderFrame.
    DX_CHECK(m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr));
    return S_OK;
}

// Shows what the back buffer holds; the clear to black is done by TurnMonitorsOff beforehand. It
// goes through the swap chain because the device's own Present takes no flags.
void CD3DApplication::PresentBlackFrame()
{
    IDirect3DSwapChain9* pSwapChain = nullptr;
    if (FAILED(DX_CHECK(m_pd3dDevice->GetSwapChain(0, &pSwapChain))))
        return;
    CTimerPeriod period(m_nTimerPeriod);
    HRESULT hr;
    // With D3DPRESENT_DONOTWAIT a busy device answers D3DERR_WASSTILLDRAWING at once, and the
    // present is tried again a millisecond later. Another result, an error included, ends the
    // loop.
    while ((hr = pSwapChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT)) ==
           D3DERR_WASSTILLDRAWING)
        Sleep(1); // the resolution is raised already
    DX_CHECK(hr);
    DXRelease(pSwapChain);
}

// Gives the largest centred part of the source that has the target's proportions, so the stretch
// crops the picture but does not distort it. The target's sides must not be 0, as both are
// divisors.
RECT CD3DApplication::GetCopySourceRect(UINT uSourceWidth, UINT uSourceHeight, UINT uTargetWidth,
                                        UINT uTargetHeight)
{
    const float fWs = float(uSourceWidth), fHs = float(uSourceHeight);
    const float fWt = float(uTargetWidth), fHt = float(uTargetHeight);
    RECT rc = {0, 0, LONG(uSourceWidth), LONG(uSourceHeight)};
    // The source width that fits the target's shape at full source height. From 1920x1080 to
    // 1280x1024 it is 1080 / 1024 * 1280 = 1350, less than 1920, so the sides are cut: left 285,
    // right 1635.
    const float fWidth = fHs / fHt * fWt;
    if (fWidth < fWs)
    {
        rc.left = LONG((fWs - fWidth) / 2.0f);
        rc.right = LONG((fWs - fWidth) / 2.0f + fWidth);
    }
    else
    {
        // The source is too narrow for that, so full width is kept and height is cut. From
        // 1280x1024 to 1920x1080 it is 1280 / 1920 * 1080 = 720: top 152, bottom 872. Equal
        // proportions also come here and keep the whole source.
        const float fHeight = fWs / fWt * fHt;
        rc.top = LONG((fHs - fHeight) / 2.0f);
        rc.bottom = LONG((fHs - fHeight) / 2.0f + fHeight);
    }
    return rc;
}

HRESULT CD3DApplication::CopyToSecondaryMonitors()
{
    // With swap chains of its own the device drives one adapter; otherwise the whole group.
    const bool bOwnChains = m_nSwapChainCount > 0;
    IDirect3DSwapChain9* pMainChain = nullptr;
    // With chains of its own the device has its main picture in chain 0; a group device has a
    // chain per adapter, picked by the adapter's number.
    HRESULT hr = DX_CHECK(m_pd3dDevice->GetSwapChain(bOwnChains ? 0 : m_nMainAdapter, &pMainChain));
    if (FAILED(hr))
    {
        g_log.Printf("m_pd3dDevice->GetSwapChain FAILED: \n");
        return hr;
    }
    IDirect3DSurface9* pMainBack = nullptr;
    hr = DX_CHECK(pMainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pMainBack));
    if (FAILED(hr))
    {
        g_log.Printf("pMainSwapChain->GetBackBuffer FAILED: \n");
        DXRelease(pMainChain);
        return hr;
    }
    D3DSURFACE_DESC mainDesc;
    pMainBack->GetDesc(&mainDesc);
    const UINT uCount = bOwnChains ? m_pD3D->GetAdapterCount() : m_DeviceCaps.NumberOfAdaptersInGroup;
    // Counts the other monitors without a gap for the main one, as the slots of m_pSwapChains do.
    // With main adapter 1 of three, adapters 0 and 2 get slots 0 and 1. A failed copy does not end
    // the loop, and a later monitor's result replaces it.
    UINT uOther = 0;
    for (UINT i = 0; i < uCount; ++i)
        if (i != m_nMainAdapter)
            hr = CopyToMonitor(i, uOther++, pMainBack, mainDesc);
    DXRelease(pMainBack);
    DXRelease(pMainChain);
    return hr;
}

HRESULT CD3DApplication::CopyToMonitor(UINT uAdapter, UINT uOther, IDirect3DSurface9* pMainBack,
                                       const D3DSURFACE_DESC& mainDesc)
{
    // An empty slot, or one past the array, means that the monitor is served by the device's own
    // chain.
    IDirect3DSwapChain9* pChain = uOther < MaxSwapChains ? m_pSwapChains[uOther] : nullptr;
    // Also decides ownership: a chain from GetSwapChain carries a reference to be released below,
    // while one from m_pSwapChains stays with the application.
    const bool bDeviceChain = pChain == nullptr;
    HRESULT hr = S_OK;
    if (bDeviceChain && FAILED(hr = DX_CHECK(m_pd3dDevice->GetSwapChain(uAdapter, &pChain))))
    {
        g_log.Printf("m_pd3dDevice->GetSwapChain FAILED: \n");
        return hr;
    }
    IDirect3DSurface9* pBack = nullptr;
    if (FAILED(hr = DX_CHECK(pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pBack))))
        g_log.Printf("pSwapChain->GetBackBuffer FAILED: \n");
    else
    {
        D3DSURFACE_DESC desc;
        pBack->GetDesc(&desc);
        const RECT rcSource = GetCopySourceRect(mainDesc.Width, mainDesc.Height, desc.Width, desc.Height);
        // Both filters are asked for, since the other monitor may be smaller or larger than the
        // source part.
        const DWORD dwLinear = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
        const D3DTEXTUREFILTERTYPE filter =
            (m_DeviceCaps.StretchRectFilterCaps & dwLinear) == dwLinear ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        // No target rectangle means the whole back buffer. A chain from m_pSwapChains is presented
        // right after the stretch; a device chain waits for the device's Present in PresentFrame.
        hr = DX_CHECK(m_pd3dDevice->StretchRect(pMainBack, &rcSource, pBack, nullptr, filter));
        if (FAILED(hr))
            g_log.Printf("m_pd3dDevice->StretchRect FAILED: \n");
        else if (!bDeviceChain)
            DX_CHECK(pChain->Present(nullptr, nullptr, nullptr, nullptr, 0));
        DXRelease(pBack);
    }
    if (bDeviceChain)
        DXRelease(pChain);
    return hr;
}

// Opens a scene of its own, so it must be called outside a BeginScene/EndScene pair.
void CD3DApplication::DrawColourOverlay(IDirect3DDevice9* pDevice, const D3DXCOLOR& colour, float fWidth,
                                        float fHeight)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    CStateBracket bracket(pManager);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // The result is colour * a + picture * (1 - a). DrawFadeOverlay passes a = 1 - m_fFadeIn, so
    // at a fade of 0.25 a quarter of the picture shows through.
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    const D3DCOLOR dwColour = colour;
    // The quad starts one pixel outside the left and top edges, so the edge rows and columns are
    // covered whatever the rasteriser's rounding.
    const TOverlayVertex vertices[4] = {{-1.0f, -1.0f, 0.0f, 1.0f, dwColour},
                                        {fWidth, -1.0f, 0.0f, 1.0f, dwColour},
                                        {fWidth, fHeight, 0.0f, 1.0f, dwColour},
                                        {-1.0f, fHeight, 0.0f, 1.0f, dwColour}};
    // Both triangles run clockwise on the screen; the cull mode is not set here, and Direct3D's
    // default keeps that winding.
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    // The scene may have left a smaller viewport, which would clip the overlay.
    const D3DVIEWPORT9 viewport = {0, 0, DWORD(fWidth), DWORD(fHeight), 0.0f, 1.0f};
    DX_CHECK(pDevice->SetViewport(&viewport));
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    if (FAILED(DX_CHECK(pDevice->BeginScene())))
        return;
    DX_CHECK(pDevice->SetTexture(0, nullptr));
    // Colour and alpha both come from the vertices alone, as no texture is bound.
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (DWORD dwStage = 1; dwStage <= 2; ++dwStage)
    {
        pManager->SetTextureStageState(dwStage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(dwStage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetPixelShader(nullptr));
    DX_CHECK(pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
    DX_CHECK(pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                             sizeof(TOverlayVertex)));
    DX_CHECK(pDevice->EndScene());
}
