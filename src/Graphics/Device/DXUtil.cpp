/*
 * Keeps a stoppable clock, reshapes the display's gamma, turns icons into device cursors, draws
 * textured quads, sets fog states and projects points to the screen. The clock and the gamma code
 * each hold one program-wide state without a lock, so they expect calls from one thread. A cursor
 * travels from the icon's bitmaps through pixel arrays in memory into a surface that the device
 * reads. Quads and fog set their render states through CDeviceManager, while DrawTexturedQuad
 * gives its texture, shaders and vertices straight to the device.
 */
#include "Engine/DXUtil.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Graphics/Device/ScreenRectDrawer.h"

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
    // Stays 1 without the performance counter, so that the same division serves both units.
    double dFrequency = 1.0;
    // The clock value that reads as time zero; a start after a stop moves it forward by the length
    // of the pause.
    double dBase = 0.0;
    // The moment at which the clock was frozen; zero means that it is not frozen.
    double dStop = 0.0;
    double dLastElapsed = 0.0;
    // Until the first start the clock counts from the counter's origin; that start, like every
    // start after a stop, moves the base so that the time goes on from there. A start while
    // running changes nothing.
    bool bStopped = true;
};
TAppTimerState g_appTimer;

// The ramp read from the device at the first SetGammaRamp of the program.
struct TSavedGamma
{
    bool bSaved = false;
    D3DGAMMARAMP ramp;
};
TSavedGamma g_savedGamma;

// Depends on bUsesCounter, so AppTimer settles the time source before its first call here.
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

// Pauses are hidden by moving the base, not by adding up running time. With a first start at count
// 5000 the base becomes 5000; a stop at 8000 freezes the reading at 3000 counts. A start at 10000
// adds the pause of 2000 to the base, and 10000 - 7000 gives 3000 again, so the time continues
// without a jump.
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
    // A start needs the live clock to measure the pause. Other commands use the frozen moment if
    // there is one, so a second stop in a row keeps the first stop's time.
    double dNow = (t.dStop != 0.0 && iCommand != TIMER_START) ? t.dStop : AppTimerNow();
    switch (iCommand)
    {
    case TIMER_START:
        if (t.bStopped)
            t.dBase += dNow - t.dStop;
        t.dLastElapsed = dNow;
        t.dStop = 0.0;
        t.bStopped = false;
        return 0.0f;
    case TIMER_STOP:
        t.dStop = dNow;
        t.dLastElapsed = dNow;
        t.bStopped = true;
        return 0.0f;
    case TIMER_GETAPPTIME:
        // The subtraction is done in double before narrowing, because a large raw count would lose
        // its low digits in a float.
        return float((dNow - t.dBase) / t.dFrequency);
    default:
        return -1.0f;
    }
}

// The fraction is cut off, not rounded: 32768 with 1.5 gives 49152. The product has to stay within
// 65535, as the cast to WORD keeps the low 16 bits.
WORD DXUtil::GammaScale(WORD wValue, double dParameter)
{
    return WORD(int(wValue * dParameter));
}

WORD DXUtil::GammaPower(WORD wValue, double dParameter)
{
    return WORD(int(std::pow(wValue / 65535.0, 1.0 / dParameter) * 65535.0));
}

// Each call starts from the saved ramp and not from the one now on the device, so settings replace
// each other: scaling by 0.5 twice leaves half brightness, not a quarter. The result is D3D_OK in
// every case, since the device's two gamma calls return nothing to check.
HRESULT DXUtil::SetGammaRamp(IDirect3DDevice9* pDevice, PFN_GammaTransfer pfnTransfer, double dParameter)
{
    if (!g_savedGamma.bSaved)
    {
        pDevice->GetGammaRamp(0, &g_savedGamma.ramp);
        // The saved ramp keeps each entry's high byte only: an identity ramp (i x 257) becomes
        // i x 256, and a calibrated one keeps its shape.
        for (WORD* channel : {g_savedGamma.ramp.red, g_savedGamma.ramp.green, g_savedGamma.ramp.blue})
            for (int i = 0; i < 256; ++i)
                channel[i] = WORD(channel[i] & 0xFF00);
        g_savedGamma.bSaved = true;
    }
    // Works on a copy, because the saved ramp must stay unchanged for later calls.
    D3DGAMMARAMP ramp = g_savedGamma.ramp;
    for (WORD* channel : {ramp.red, ramp.blue, ramp.green})
        for (int i = 2; i < 256; ++i)
            channel[i] = pfnTransfer(channel[i], dParameter);
    pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    return D3D_OK;
}

namespace
{
// The bitmaps GetIconInfo hands to its caller, deleted with this.
struct TIconBitmaps
{
    explicit TIconBitmaps(HICON hIcon) : bValid(GetIconInfo(hIcon, &info) != FALSE) {}
    ~TIconBitmaps()
    {
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
    }
    // A copy would own the same handles and delete them a second time.
    TIconBitmaps(const TIconBitmaps&) = delete;
    TIconBitmaps& operator=(const TIconBitmaps&) = delete;

    // Must stay declared before bValid: members are initialised in declaration order, so info is
    // zeroed first and then filled by the GetIconInfo call that sets bValid.
    ICONINFO info = {};
    bool bValid;
};

// A memory device context compatible with the screen, for reading bitmaps.
class CMemoryDC
{
public:
    CMemoryDC() : m_hScreen(GetDC(nullptr)), m_hMemory(m_hScreen ? CreateCompatibleDC(m_hScreen) : nullptr) {}
    ~CMemoryDC()
    {
        if (m_hMemory)
            DeleteDC(m_hMemory);
        if (m_hScreen)
            ReleaseDC(nullptr, m_hScreen);
    }
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;
    HDC Get() const { return m_hMemory; }

private:
    // Must stay declared before m_hMemory, whose initialiser already uses it.
    HDC m_hScreen;
    HDC m_hMemory;
};

// The 32-bit pixels of a bitmap, read as a bottom-up DIB.
bool ReadBitmap32(HDC hdc, HBITMAP hBitmap, int iWidth, int iHeight, std::vector<DWORD>& pixels)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = iWidth;
    // A positive height asks GetDIBits for the bottom row first, the order that DibRow undoes.
    info.bmiHeader.biHeight = iHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so width times height values hold the whole image.
    pixels.assign(size_t(iWidth) * iHeight, 0);
    return GetDIBits(hdc, hBitmap, 0, UINT(iHeight), pixels.data(), &info, DIB_RGB_COLORS) != 0;
}

// Row y counted from the top of a bottom-up DIB of the given height.
const DWORD* DibRow(const std::vector<DWORD>& pixels, int iWidth, int iHeight, int y)
{
    // In a bitmap 32 rows high, y = 0 is the last stored row, 31, and y = 31 is row 0.
    return pixels.data() + size_t(iHeight - 1 - y) * iWidth;
}

// A cursor's image as A8R8G8B8, top row first: transparent where the AND mask is set, else the
// colour (a monochrome cursor's XOR half, below its AND half in the mask) made opaque.
class CCursorImage
{
public:
    bool Read(const ICONINFO& info);
    int GetWidth() const { return m_iWidth; }
    int GetHeight() const { return m_iHeight; }
    void CopyTo(BYTE* pBits, INT iPitch) const;

private:
    int m_iWidth = 0;
    int m_iHeight = 0;
    // Twice m_iHeight for a monochrome cursor, as the mask then holds both halves; equal to it for
    // a colour one.
    int m_iMaskHeight = 0;
    bool m_bColour = false;
    std::vector<DWORD> m_mask;
    std::vector<DWORD> m_colour;
};

// The size comes from the mask, which colour and monochrome cursors both have. A monochrome mask
// of 32 x 64 describes a 32 x 32 image, hence the halving. The image may be copied only after this
// has returned true, because a failure can leave the pixel arrays empty.
bool CCursorImage::Read(const ICONINFO& info)
{
    BITMAP mask = {};
    if (!GetObjectA(info.hbmMask, sizeof(mask), &mask))
        return false;
    m_iWidth = mask.bmWidth;
    m_iMaskHeight = mask.bmHeight;
    m_bColour = info.hbmColor != nullptr;
    m_iHeight = m_bColour ? m_iMaskHeight : m_iMaskHeight / 2;
    CMemoryDC dc;
    return dc.Get() && ReadBitmap32(dc.Get(), info.hbmMask, m_iWidth, m_iMaskHeight, m_mask) &&
           (!m_bColour || ReadBitmap32(dc.Get(), info.hbmColor, m_iWidth, m_iHeight, m_colour));
}

// The caller provides room for m_iHeight rows of iPitch bytes. The pitch may exceed the width
// times four, so each output row is found from it and not by running on from the previous row.
void CCursorImage::CopyTo(BYTE* pBits, INT iPitch) const
{
    for (int y = 0; y < m_iHeight; ++y)
    {
        const DWORD* pAnd = DibRow(m_mask, m_iWidth, m_iMaskHeight, y);
        // The XOR half starts m_iHeight rows down the mask. For a 32 x 64 mask, image row 0 takes
        // its AND bits from stored row 63 and its colour from stored row 31.
        const DWORD* pColour = m_bColour ? DibRow(m_colour, m_iWidth, m_iHeight, y)
                                         : DibRow(m_mask, m_iWidth, m_iMaskHeight, y + m_iHeight);
        DWORD* pOut = reinterpret_cast<DWORD*>(pBits + size_t(y) * iPitch);
        for (int x = 0; x < m_iWidth; ++x)
            pOut[x] = pAnd[x] ? 0 : (pColour[x] | 0xFF000000u);
    }
}
} // namespace

// The surface serves only to pass the image to SetCursorProperties and is released whether or not
// that succeeds. The hotspot is taken from the icon, and the first failing step decides the
// returned HRESULT.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HICON hIcon)
{
    TIconBitmaps bitmaps(hIcon);
    CCursorImage image;
    if (!bitmaps.bValid || !image.Read(bitmaps.info))
        return E_FAIL;
    IDirect3DSurface9* pSurface = nullptr;
    HRESULT hr = DX_CHECK(pDevice->CreateOffscreenPlainSurface(UINT(image.GetWidth()), UINT(image.GetHeight()),
                                                               D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &pSurface, nullptr));
    if (SUCCEEDED(hr) && !pSurface)
        hr = E_FAIL;
    if (FAILED(hr))
        return hr;
    {
        // The inner block ends the lock's life before the surface is handed to the device as the
        // cursor image.
        CSurfaceLock lock(pSurface, nullptr, 0);
        hr = lock.GetResult();
        if (lock.IsLocked())
            image.CopyTo(lock.GetBits(), lock.GetPitch());
    }
    if (SUCCEEDED(hr))
        hr = DX_CHECK(pDevice->SetCursorProperties(bitmaps.info.xHotspot, bitmaps.info.yHotspot, pSurface));
    DXRelease(pSurface);
    return hr;
}

// ------------------------------------------------------------------------------------------------
// Textured quads

namespace
{
// The field order follows c_dwQuadFVF: position with rhw, then diffuse colour, then texture
// coordinates. Its size is also the stride of the draw call, so a change here needs a matching
// change in the format.
struct TQuadVertex
{
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};

// Matches c_dwRectFVF, which has no diffuse colour; the drawer receives this size along with the
// format.
struct TRectVertex
{
    float x, y, z, rhw;
    float u, v;
};

const DWORD c_dwQuadFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
const DWORD c_dwRectFVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

// The blend pair selects the setup. In both, the texture's alpha is multiplied by the low byte of
// dwAlpha, carried in the texture factor.
void SetQuadTextureStages(CDeviceManager* pManager, DWORD dwAlpha, D3DBLEND srcBlend, D3DBLEND destBlend)
{
    if (srcBlend == D3DBLEND_DESTCOLOR && destBlend == D3DBLEND_SRCCOLOR)
    {
        // Modulate-2x: where the quad is transparent the source is grey 127 and the frame keeps its
        // colour; where it is opaque the frame is multiplied by twice the texture and vertex colour.
        pManager->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(dwAlpha & 0xFF, 127, 127, 127));
        pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        pManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        pManager->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        pManager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        // Mixes the stage 0 colour with the factor's grey by the combined alpha. At alpha 0 the
        // source is 127/255, and the blend sum of 2 x source x frame returns about 0.996 of the
        // frame.
        pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        pManager->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        pManager->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        pManager->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        return;
    }
    // Here only the factor's alpha is used and the colour is the texture's own. A texel alpha of
    // 255 with a dwAlpha of 128 gives an output alpha of 128.
    pManager->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(dwAlpha & 0xFF, 0, 0, 0));
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    pManager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Depth testing, fog and alpha testing are switched off so that the quad covers the frame whatever
// was drawn before. Clamping keeps the filter from pulling in texels from the opposite edge of the
// texture.
void SetQuadStates(CDeviceManager* pManager, DWORD dwAlpha, D3DBLEND srcBlend, D3DBLEND destBlend, BOOL bAlphaBlend)
{
    pManager->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    pManager->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pManager->SetRenderState(D3DRS_DEPTHBIAS, 0);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, bAlphaBlend);
    pManager->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    pManager->SetRenderState(D3DRS_DESTBLEND, destBlend);
    pManager->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    SetQuadTextureStages(pManager, dwAlpha, srcBlend, destBlend);
}

// The arrays of DrwaRect, made on its first call and kept for the program's life.
CScreenRectDrawer g_rectDrawer({c_dwRectFVF, sizeof(TRectVertex), true, "DXUtil::DrwaRect", D3DTA_TEXTURE, FALSE});
} // namespace

void DXUtil::DrawTexturedQuad(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DTexture9* pTexture, DWORD dwAlpha,
                              D3DBLEND srcBlend, D3DBLEND destBlend, BOOL bAlphaBlend, D3DCOLOR vertexColour)
{
    // Direct3D 9 puts pixel centres on whole coordinates but texel centres on halves. Moving the
    // quad by half a pixel lines them up: a rect from 0 to 256 becomes -0.5 to 255.5 and a
    // 256-texel texture maps one to one.
    float l = float(rect.left) - 0.5f, t = float(rect.top) - 0.5f;
    float r = float(rect.right) - 0.5f, b = float(rect.bottom) - 0.5f;
    const TQuadVertex vertices[6] = {
        {l, t, 0, 1, vertexColour, 0, 0}, {r, t, 0, 1, vertexColour, 1, 0}, {r, b, 0, 1, vertexColour, 1, 1},
        {l, t, 0, 1, vertexColour, 0, 0}, {r, b, 0, 1, vertexColour, 1, 1}, {l, b, 0, 1, vertexColour, 0, 1},
    };

    CDeviceManager* pManager = CDeviceManager::GetInstance();
    CStateBracket bracket(pManager);
    SetQuadStates(pManager, dwAlpha, srcBlend, destBlend, bAlphaBlend);
    DX_CHECK(pDevice->SetTexture(0, pTexture));
    DX_CHECK(pDevice->SetFVF(c_dwQuadFVF));
    // The vertices are already in screen space and the stages above do the colouring, so both
    // shaders must be off.
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetPixelShader(nullptr));
    DX_CHECK(pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(TQuadVertex)));
}

void DXUtil::DrawTexturedQuadAlpha(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DTexture9* pTexture,
                                   DWORD dwAlpha, BOOL bAlphaBlend, D3DCOLOR vertexColour)
{
    DrawTexturedQuad(pDevice, rect, pTexture, dwAlpha, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, bAlphaBlend,
                     vertexColour);
}

// Covers the area from the top left corner of the target to uWidth by uHeight, with the same
// half-pixel shift as DrawTexturedQuad. A null device draws nothing.
void DXUtil::DrwaRect(IDirect3DDevice9* pDevice, UINT uWidth, UINT uHeight, IDirect3DTexture9* pTexture)
{
    if (!pDevice)
        return;
    const float w = float(uWidth) - 0.5f, h = float(uHeight) - 0.5f;
    const TRectVertex corners[4] = {
        {-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1}, {w, h, 0, 1, 1, 1}};
    CDeviceManager::GetInstance()->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 255, 255, 255));
    g_rectDrawer.Draw(pDevice, corners, pTexture);
}

// ------------------------------------------------------------------------------------------------
// Fog and projection

namespace
{
// Start and end for linear fog, else the density.
void ApplyFogDistances(CDeviceManager* pManager, const FogParams& fog)
{
    if (fog.m_mode == D3DFOG_LINEAR)
    {
        // Render states are DWORDs, and Direct3D expects these ones to hold the bit pattern of a
        // float; a plain conversion would turn 0.5 into 0.
        pManager->SetRenderState(D3DRS_FOGSTART, FloatBits(fog.m_fStart));
        pManager->SetRenderState(D3DRS_FOGEND, FloatBits(fog.m_fEnd));
    }
    else
        pManager->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog.m_fDensity));
}
} // namespace

// D3DFOG_NONE switches fog off, but the colour, mode and density are still written.
void ApplyVertexFog(const FogParams& fog)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_FOGENABLE, fog.m_mode != D3DFOG_NONE);
    pManager->SetRenderState(D3DRS_FOGCOLOR, fog.m_colour);
    pManager->SetRenderState(D3DRS_FOGVERTEXMODE, fog.m_mode);
    ApplyFogDistances(pManager, fog);
    if (fog.m_bRangeFog)
        pManager->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

// Enables fog whatever the mode, unlike ApplyVertexFog, and leaves the vertex fog mode as it
// stands.
void ApplyTableFog(const FogParams& fog)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    pManager->SetRenderState(D3DRS_FOGCOLOR, fog.m_colour);
    pManager->SetRenderState(D3DRS_FOGTABLEMODE, fog.m_mode);
    ApplyFogDistances(pManager, fog);
}

// Uses the manager's current view and projection, so both must be set before the call. With a clip
// position of x = 1, y = 1, w = 2 and an 800 x 600 viewport, x becomes 0.75 x 800 = 600 and y
// becomes 0.25 x 600 = 150. Screen y grows downwards, hence the subtraction.
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* pOut, const D3DXVECTOR3& point)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    D3DVIEWPORT9 viewport = {};
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    // Without a device, or when the query fails, the viewport's size is zero and so x and y
    // collapse to 0.
    if (pDevice && FAILED(DX_CHECK(pDevice->GetViewport(&viewport))))
        viewport = D3DVIEWPORT9{};
    D3DXMATRIX viewProjection = *pManager->GetTransform(D3DTS_VIEW) * *pManager->GetTransform(D3DTS_PROJECTION);
    const D3DXVECTOR4 homogeneous(point.x, point.y, point.z, 1.0f);
    D3DXVECTOR4 clip;
    D3DXVec4Transform(&clip, &homogeneous, &viewProjection);
    pOut->x = (clip.x / clip.w * 0.5f + 0.5f) * float(viewport.Width);
    pOut->y = (0.5f - clip.y / clip.w * 0.5f) * float(viewport.Height);
    // Depth is left undivided by w, so it is a clip-space value and not a depth-buffer one.
    pOut->z = clip.z;
    return pOut;
}
