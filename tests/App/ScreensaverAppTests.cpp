// The screensaver layer with a product of the test's own, on Wine's real device handed to it as
// the framework would: the frame's clear and bracket, the reset path and the final teardown.
#include "Engine/ScreensaverApp.h"

#include "Graphics/WineDevice.h"

#include "Engine/BufferManager.h"
#include "Engine/DeviceManager.h"
#include "Engine/DeviceObject.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

class CTestProduct : public CScreensaverApp
{
public:
    CTestProduct() : CScreensaverApp("\"C:\\Program Files\\Test Saver.exe\"") {}

    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override
    {
        ++m_nInitScene;
        return S_OK;
    }
    int DeleteSceneObjects() override
    {
        m_strLogAtDelete = g_log.GetText();
        ++m_nDeleteScene;
        return 0;
    }
    void RenderScene() override
    {
        ++m_nRenderScene;
        m_dwColourWritesInScene = m_pDeviceManager->GetRenderState(D3DRS_COLORWRITEENABLE);
    }
    void SetupTextureFiltering() override { ++m_nTextureFiltering; }

    using CScreensaverApp::m_BackgroundColor;
    using CScreensaverApp::m_EmulationViewport;
    using CScreensaverApp::m_FullViewport;
    using CScreensaverApp::m_bExtraWideScreen;
    using CScreensaverApp::m_bFrameRendered;
    using CScreensaverApp::m_strAppName;
    using CScreensaverApp::m_strScreensaverName;
    using CScreensaverApp::m_uFrameCount;

    int m_nInitScene = 0;
    int m_nDeleteScene = 0;
    int m_nRenderScene = 0;
    int m_nTextureFiltering = 0;
    DWORD m_dwColourWritesInScene = 0;
    std::string m_strLogAtDelete;
};

class CCountingDeviceObject : public CDeviceObject
{
public:
    void OnLostDevice() override { ++m_nLost; }
    int m_nLost = 0;
};

class ScreensaverAppTest : public ::testing::Test
{
protected:
    // The product on a device of the given back-buffer size, its device objects started.
    void Start(UINT uWidth, UINT uHeight)
    {
        ASSERT_TRUE(m_device.Create(uWidth, uHeight)) << "no Direct3D 9 device";
        m_app.m_pd3dDevice = m_device.m_pDevice;
        m_app.m_PresentParams = m_device.m_parameters;
        m_app.m_pGlobalTimer = GetGlobalTimer();
        ASSERT_EQ(m_app.InitDeviceObjects(), S_OK);
    }
    void TearDown() override
    {
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        // The device belongs to the fixture, not to the framework's clean-up.
        m_app.m_pd3dDevice = nullptr;
    }
    DWORD Pixel(UINT x, UINT y)
    {
        std::vector<DWORD> pixels;
        if (!m_device.ReadBackBuffer(pixels))
            return 0xFFFFFFFFu;
        return pixels[size_t(y) * m_device.m_parameters.BackBufferWidth + x] & 0x00FFFFFFu;
    }

    CTestProduct m_app;
    CWineDevice m_device;
};

TEST_F(ScreensaverAppTest, StartsWithTheDefaultNamesAndNoBuildHash)
{
    EXPECT_EQ(m_app.GetAppName(), "Simple");
    EXPECT_EQ(m_app.m_strScreensaverName, "Simple 3D Screensaver");
    EXPECT_EQ(m_app.GetAppNameLowercase(), "simple");
    EXPECT_EQ(m_app.GetDisplayName(), "Simple 3D Screensaver");
    // This test program carries no "BUILDHASH" resource.
    EXPECT_EQ(m_app.GetBuildHash(), "");
    EXPECT_EQ(m_app.m_nCreationWidth, GetSystemMetrics(SM_CXSCREEN));
}

TEST_F(ScreensaverAppTest, FrameClearsToTheBackgroundAndTheSceneWritesColourOnly)
{
    Start(64, 64);
    EXPECT_EQ(m_app.m_nInitScene, 1);
    EXPECT_EQ(m_app.m_nTextureFiltering, 1);
    EXPECT_FALSE(m_app.m_bExtraWideScreen);
    m_app.m_BackgroundColor = D3DCOLOR_XRGB(10, 200, 90);

    EXPECT_EQ(m_app.Render(), S_OK);
    EXPECT_EQ(m_app.m_nRenderScene, 1);
    EXPECT_TRUE(m_app.m_bFrameRendered);
    EXPECT_EQ(m_app.m_uFrameCount, 1u);
    // The scene writes colour only: alpha keeps the cleared value.
    EXPECT_EQ(m_app.m_dwColourWritesInScene, 7u);
    EXPECT_EQ(Pixel(0, 0), 0x0AC85Au);
    EXPECT_EQ(Pixel(63, 63), 0x0AC85Au);
}

TEST_F(ScreensaverAppTest, ExtraWideBackBufferIsPillarboxedToThirtyTwoByNine)
{
    // The monitor's own mode is the back buffer's: square pixels.
    m_app.m_Settings.Get("MonitorAspectRatio") = NodeValue(4);
    m_app.m_Adapters[0].DesktopDisplayMode.Width = 256;
    m_app.m_Adapters[0].DesktopDisplayMode.Height = 64;
    Start(256, 64);
    ASSERT_TRUE(m_app.m_bExtraWideScreen);
    // 64 x 32/9 = 227.6 columns, centred.
    EXPECT_EQ(m_app.m_EmulationViewport.Width, 227u);
    EXPECT_EQ(m_app.m_EmulationViewport.X, 14u);
    EXPECT_EQ(m_app.m_EmulationViewport.Height, 64u);
    m_app.m_BackgroundColor = D3DCOLOR_XRGB(0, 0, 255);

    m_app.Render();
    EXPECT_EQ(Pixel(5, 30), 0u) << "the bars are black";
    EXPECT_EQ(Pixel(250, 30), 0u);
    EXPECT_EQ(Pixel(20, 30), 0x0000FFu);
    EXPECT_EQ(Pixel(235, 30), 0x0000FFu);
}

TEST_F(ScreensaverAppTest, RestoreResetsThroughTheDeviceWrapperAndReleasesDeviceObjectsFirst)
{
    Start(64, 64);
    CCountingDeviceObject object;
    EXPECT_EQ(m_app.RestoreDeviceObjects(), S_OK);
    EXPECT_EQ(object.m_nLost, 1);
    EXPECT_EQ(m_app.m_nTextureFiltering, 2);
    EXPECT_EQ(m_device.m_pDevice->TestCooperativeLevel(), D3D_OK);
    m_app.Render();
    EXPECT_EQ(m_app.m_nRenderScene, 1);
}

TEST_F(ScreensaverAppTest, DeleteResourcesDeletesTheSceneThenTheManagers)
{
    Start(64, 64);
    CVertexBufferManager::GetInstance();
    CIndexBufferManager::GetInstance();
    EffectManager::GetInstance(Storage::CMainStorage::GetInstance());
    CCountingDeviceObject object;
    const size_t nLogBefore = g_log.GetText().size();

    EXPECT_EQ(m_app.DeleteResources(), S_OK);
    EXPECT_EQ(m_app.m_nDeleteScene, 1);
    EXPECT_NE(m_app.m_strLogAtDelete.find("Deleting resources...\n", nLogBefore), std::string::npos);
    EXPECT_EQ(CVertexBufferManager::PeekInstance(), nullptr);
    EXPECT_EQ(CIndexBufferManager::PeekInstance(), nullptr);
    EXPECT_EQ(EffectManager::PeekInstance(), nullptr);
    EXPECT_EQ(object.m_nLost, 1);
    const std::string strLog = g_log.GetText().substr(nLogBefore);
    const size_t nManagers = strLog.find("Releasing managers\n");
    ASSERT_NE(nManagers, std::string::npos);
    EXPECT_NE(strLog.find("Deleting resources completed\n", nManagers), std::string::npos);
}

} // namespace
