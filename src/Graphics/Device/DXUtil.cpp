#include "Engine/DXUtil.h"
#include "Engine/BufferManager.h"
#include "Engine/DeviceManager.h"

#include <mmsystem.h>

#include <cmath>
#include <cstring>
#include <memory>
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
        return float((dNow - t.dBase) / t.dFrequency);
    default:
        return -1.0f;
    }
}

WORD DXUtil::GammaScale(WORD wValue, double dParameter)
{
    return WORD(int(wValue * dParameter));
}

WORD DXUtil::GammaPower(WORD wValue, double dParameter)
{
    return WORD(int(std::pow(wValue / 65535.0, 1.0 / dParameter) * 65535.0));
}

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
    pixels.assign(size_t(iWidth) * iHeight, 0);
    return GetDIBits(hdc, hBitmap, 0, UINT(iHeight), pixels.data(), &info, DIB_RGB_COLORS) != 0;
}

// Row y counted from the top of a bottom-up DIB of the given height.
const DWORD* DibRow(const std::vector<DWORD>& pixels, int iWidth, int iHeight, int y)
{
    return pixels.data() + size_t(iHeight - 1 - y) * iWidth;
}
}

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
        if (SUCCEEDED(hr) && !pSurface)
            hr = E_FAIL;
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
                    const DWORD* pAnd = DibRow(maskPixels, iWidth, mask.bmHeight, y);
                    const DWORD* pColour = bColour ? DibRow(colourPixels, iWidth, iHeight, y)
                                                   : DibRow(maskPixels, iWidth, mask.bmHeight, y + iHeight);
                    DWORD* pOut = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + size_t(y) * locked.Pitch);
                    for (int x = 0; x < iWidth; ++x)
                        pOut[x] = pAnd[x] ? 0 : (pColour[x] | 0xFF000000u);
                }
                pSurface->UnlockRect();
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

// ------------------------------------------------------------------------------------------------
// Textured quads

namespace
{
struct TQuadVertex
{
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
};

struct TRectVertex
{
    float x, y, z, rhw;
    float u, v;
};

const DWORD c_dwQuadFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
const DWORD c_dwRectFVF = D3DFVF_XYZRHW | D3DFVF_TEX1;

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
        pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        pManager->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        pManager->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        pManager->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        return;
    }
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

// The pooled buffers of DrwaRect, made on first use and kept for the rest of the program.
struct TRectBuffers
{
    std::shared_ptr<CManagedVertexBuffer> pVertices;
    std::shared_ptr<CManagedIndexBuffer> pIndices;
};
TRectBuffers g_rectBuffers;

void CreateRectBuffers()
{
    const char* szName = "DXUtil::DrwaRect";
    g_rectBuffers.pVertices = CVertexBufferManager::GetInstance()->CreateBuffer(
        4 * sizeof(TRectVertex), c_dwRectFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, szName);
    g_rectBuffers.pIndices = CIndexBufferManager::GetInstance()->CreateBuffer(
        6 * sizeof(WORD), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, szName);
    const WORD indices[6] = {0, 1, 2, 1, 3, 2};
    memcpy(g_rectBuffers.pIndices->GetData(true), indices, sizeof(indices));
}
}

void DXUtil::DrawTexturedQuad(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DTexture9* pTexture, DWORD dwAlpha,
                              D3DBLEND srcBlend, D3DBLEND destBlend, BOOL bAlphaBlend, D3DCOLOR vertexColour)
{
    float l = float(rect.left) - 0.5f, t = float(rect.top) - 0.5f;
    float r = float(rect.right) - 0.5f, b = float(rect.bottom) - 0.5f;
    const TQuadVertex vertices[6] = {
        {l, t, 0, 1, vertexColour, 0, 0}, {r, t, 0, 1, vertexColour, 1, 0}, {r, b, 0, 1, vertexColour, 1, 1},
        {l, t, 0, 1, vertexColour, 0, 0}, {r, b, 0, 1, vertexColour, 1, 1}, {l, b, 0, 1, vertexColour, 0, 1},
    };

    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->PushStates();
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

    pDevice->SetTexture(0, pTexture);
    pDevice->SetFVF(c_dwQuadFVF);
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);
    pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(TQuadVertex));
    pManager->PopStates();
}

void DXUtil::DrawTexturedQuadAlpha(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DTexture9* pTexture,
                                   DWORD dwAlpha, BOOL bAlphaBlend, D3DCOLOR vertexColour)
{
    DrawTexturedQuad(pDevice, rect, pTexture, dwAlpha, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, bAlphaBlend,
                     vertexColour);
}

void DXUtil::DrwaRect(IDirect3DDevice9* pDevice, UINT uWidth, UINT uHeight, IDirect3DTexture9* pTexture)
{
    if (!pDevice)
        return;
    if (!g_rectBuffers.pVertices)
        CreateRectBuffers();

    float w = float(uWidth) - 0.5f, h = float(uHeight) - 0.5f;
    const TRectVertex vertices[4] = {
        {-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1}, {w, h, 0, 1, 1, 1}};
    memcpy(g_rectBuffers.pVertices->GetData(true), vertices, sizeof(vertices));

    IDirect3DVertexBuffer9* pVertexBuffer = g_rectBuffers.pVertices->GetBuffer();
    IDirect3DIndexBuffer9* pIndexBuffer = g_rectBuffers.pIndices->GetBuffer();
    if (!pVertexBuffer || !pIndexBuffer)
        return;
    pDevice->SetStreamSource(0, pVertexBuffer, g_rectBuffers.pVertices->GetOffset(), sizeof(TRectVertex));
    pDevice->SetIndices(pIndexBuffer);
    pDevice->SetFVF(c_dwRectFVF);
    pDevice->SetVertexShader(nullptr);
    pDevice->SetTexture(0, pTexture);
    pDevice->SetTexture(1, nullptr);
    pDevice->SetTexture(2, nullptr);

    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD dwStage : {1u, 2u})
    {
        pManager->SetTextureStageState(dwStage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(dwStage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    pManager->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 255, 255, 255));
    pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, g_rectBuffers.pIndices->GetStartIndex(), 2);
}

// ------------------------------------------------------------------------------------------------
// Fog and projection

void FogSettings::ApplyVertexFog() const
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_FOGENABLE, m_mode != D3DFOG_NONE);
    pManager->SetRenderState(D3DRS_FOGCOLOR, m_colour);
    pManager->SetRenderState(D3DRS_FOGVERTEXMODE, m_mode);
    ApplyDistances();
    if (m_bRangeFog)
        pManager->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

void FogSettings::ApplyTableFog() const
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    pManager->SetRenderState(D3DRS_FOGCOLOR, m_colour);
    pManager->SetRenderState(D3DRS_FOGTABLEMODE, m_mode);
    ApplyDistances();
}

void FogSettings::ApplyDistances() const
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    if (m_mode == D3DFOG_LINEAR)
    {
        pManager->SetRenderState(D3DRS_FOGSTART, FloatBits(m_fStart));
        pManager->SetRenderState(D3DRS_FOGEND, FloatBits(m_fEnd));
    }
    else
        pManager->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fDensity));
}

D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* pOut, const D3DXVECTOR3& point)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    D3DVIEWPORT9 viewport = {};
    if (IDirect3DDevice9* pDevice = pManager->GetDevice())
        pDevice->GetViewport(&viewport);
    D3DXMATRIX viewProjection = *pManager->GetTransform(D3DTS_VIEW) * *pManager->GetTransform(D3DTS_PROJECTION);
    const D3DXVECTOR4 homogeneous(point.x, point.y, point.z, 1.0f);
    D3DXVECTOR4 clip;
    D3DXVec4Transform(&clip, &homogeneous, &viewProjection);
    pOut->x = (clip.x / clip.w * 0.5f + 0.5f) * float(viewport.Width);
    pOut->y = (0.5f - clip.y / clip.w * 0.5f) * float(viewport.Height);
    pOut->z = clip.z;
    return pOut;
}
