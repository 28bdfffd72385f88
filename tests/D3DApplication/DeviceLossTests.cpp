// A full-screen device lost and got back on Wine: nothing is drawn while it is lost or while its
// reset fails, the reset goes through the render device (which lets go of the default-pool
// resources first), the picture comes back, and the loss is not in the animation time.
#include "D3DApplication/LoopTestApp.h"
#include "Engine/DeviceObject.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
const UINT Width = 1024, Height = 768;

// A default-pool vertex buffer that the render device releases before every reset, made again
// on its next use, as the product's objects keep theirs.
class CDefaultPoolBuffer : public CDeviceObject
{
public:
    ~CDefaultPoolBuffer() override { OnLostDevice(); }
    void OnLostDevice() override
    {
        if (m_pBuffer)
            m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    bool Use(IDirect3DDevice9* pDevice)
    {
        if (!m_pBuffer)
            pDevice->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &m_pBuffer, nullptr);
        return m_pBuffer != nullptr;
    }

private:
    IDirect3DVertexBuffer9* m_pBuffer = nullptr;
};

class DeviceLossTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pApp.reset(new CLoopTestApp);
        HWND hWnd = m_pApp->MakeWindow(true, int(Width), int(Height));
        ASSERT_NE(hWnd, nullptr);
        IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(pD3D, nullptr);
        D3DPRESENT_PARAMETERS parameters = {};
        parameters.Windowed = FALSE;
        parameters.BackBufferWidth = Width;
        parameters.BackBufferHeight = Height;
        parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
        parameters.BackBufferCount = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.EnableAutoDepthStencil = TRUE;
        parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
        parameters.hDeviceWindow = hWnd;
        parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        IDirect3DDevice9* pDevice = nullptr;
        HRESULT hr = pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hWnd, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                        &parameters, &pDevice);
        if (SUCCEEDED(hr))
        {
            m_pApp->TakeDevice(pD3D, pDevice, parameters);
            pDevice->Release();
        }
        pD3D->Release();
        ASSERT_EQ(hr, D3D_OK) << "no full-screen device";

        // The screensaver layer's restore: reset through the render device, the clock going on
        // only once the device is back.
        m_pApp->m_restore = [this]() {
            if (CDeviceManager::GetInstance()->Reset(&m_pApp->m_PresentParams))
            {
                m_pApp->m_pGlobalTimer->Resume();
                ++m_nResets;
            }
            return S_OK;
        };
        m_pApp->m_render = [this]() {
            IDirect3DDevice9* pAppDevice = m_pApp->GetDevice();
            EXPECT_TRUE(m_buffer.Use(pAppDevice));
            HRESULT hrClear = pAppDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            CD3DApplication::DrawColourOverlay(pAppDevice, m_colour, float(Width), float(Height));
            return hrClear;
        };
    }
    void TearDown() override
    {
        if (m_pApp)
            m_pApp->Cleanup();
        m_pApp.reset();
    }

    // The back buffer's centre pixel as 0x00RRGGBB; all ones when it cannot be read.
    DWORD CentrePixel()
    {
        IDirect3DDevice9* pDevice = m_pApp->m_pCounting->GetInner();
        IDirect3DSurface9* pBack = nullptr;
        IDirect3DSurface9* pCopy = nullptr;
        DWORD dwPixel = 0xFFFFFFFFu;
        if (SUCCEEDED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)) &&
            SUCCEEDED(pDevice->CreateOffscreenPlainSurface(Width, Height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &pCopy,
                                                           nullptr)) &&
            SUCCEEDED(pDevice->GetRenderTargetData(pBack, pCopy)))
        {
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            {
                const BYTE* pRow = static_cast<const BYTE*>(locked.pBits) + (Height / 2) * UINT(locked.Pitch);
                dwPixel = reinterpret_cast<const DWORD*>(pRow)[Width / 2] & 0x00FFFFFFu;
                pCopy->UnlockRect();
            }
        }
        if (pCopy)
            pCopy->Release();
        if (pBack)
            pBack->Release();
        return dwPixel;
    }
    HRESULT Cooperation() { return m_pApp->GetDevice()->TestCooperativeLevel(); }
    unsigned Drawing() const { return m_pApp->m_pCounting->m_uClears + m_pApp->m_pCounting->m_uDraws; }

    std::unique_ptr<CLoopTestApp> m_pApp;
    CDefaultPoolBuffer m_buffer;
    D3DXCOLOR m_colour = D3DXCOLOR(1.0f, 0.0f, 0.0f, 1.0f);
    int m_nResets = 0;
};
}

TEST_F(DeviceLossTest, LostDeviceIsWaitedOutResetThroughTheRenderDeviceAndDrawnAgain)
{
    ASSERT_EQ(m_pApp->RenderFrame(), S_OK);
    EXPECT_EQ(CentrePixel(), 0xFF0000u);
    const double dBefore = m_pApp->m_pGlobalTimer->GetTime();
    const DWORD dwLossStart = GetTickCount();

    SendMessageA(m_pApp->m_hWnd, WM_ACTIVATEAPP, FALSE, 0);
    ASSERT_EQ(Cooperation(), D3DERR_DEVICELOST);
    m_pApp->m_pCounting->ClearCounts();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_pApp->RenderFrame(), S_FALSE);
    EXPECT_EQ(m_pApp->m_nRestores, 0) << "a lost device is not reset";

    // A default-pool resource the render device does not know makes the reset fail; it is tried
    // again on every pass and nothing is drawn meanwhile (a Clear after a failed reset crashes
    // Wine).
    IDirect3DVertexBuffer9* pUnregistered = nullptr;
    ASSERT_EQ(m_pApp->m_pCounting->GetInner()->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &pUnregistered, nullptr),
              D3D_OK);
    SendMessageA(m_pApp->m_hWnd, WM_ACTIVATEAPP, TRUE, 0);
    ASSERT_EQ(Cooperation(), D3DERR_DEVICENOTRESET);
    CLogWatch log;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(m_pApp->RenderFrame(), S_FALSE);
    EXPECT_EQ(m_pApp->m_nRestores, 2);
    EXPECT_EQ(m_nResets, 0);
    EXPECT_EQ(log.Count("FAILED to reset device"), 2);
    EXPECT_EQ(m_pApp->m_nRenders, 1);
    EXPECT_EQ(Drawing(), 0u);
    pUnregistered->Release();

    EXPECT_EQ(m_pApp->RenderFrame(), S_FALSE) << "the reset pass draws nothing";
    EXPECT_EQ(m_nResets, 1);
    EXPECT_EQ(m_pApp->m_pCounting->m_uResets, 3u) << "every reset went through the render device";
    ASSERT_EQ(Cooperation(), D3D_OK);
    m_colour = D3DXCOLOR(0.0f, 1.0f, 0.0f, 1.0f);
    ASSERT_EQ(m_pApp->RenderFrame(), S_OK);
    EXPECT_EQ(CentrePixel(), 0x00FF00u);
    EXPECT_EQ(m_pApp->m_nRenders, 2);

    const double dLoss = (GetTickCount() - dwLossStart) * 0.001;
    const double dAnimation = m_pApp->m_pGlobalTimer->GetTime() - dBefore;
    EXPECT_GT(dLoss, 1.0);
    EXPECT_LT(dAnimation, 0.25) << "the loss entered the animation time";
}
