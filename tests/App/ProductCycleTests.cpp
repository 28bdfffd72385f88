// The product's whole scene set-up and teardown repeated in one process on Wine's device, as a
// wallpaper that runs for days rebuilds its scene after a settings reload or a lost device: what
// a cycle leaves behind (heap blocks, device resources, committed memory) must not grow.
#include "MariveloApp.h"

#include "Graphics/WineDevice.h"
#include "Utils/LiveAllocations.h"

#include "Engine/DeviceManager.h"
#include "Engine/Scene.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdio>

namespace
{
class CCycleMarivelo : public CMariveloApp
{
public:
    CCycleMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
    using CScreensaverApp::ReleaseLoadingLogo;
};

// What the process holds after a cycle.
struct TFootprint
{
    std::ptrdiff_t iBlocks = 0;
    ULONG uDeviceRefs = 0;
    DWORD dwResourceBytes = 0;
    SIZE_T nCommitted = 0;
};

// The references on the device: Wine's resources each hold one, so what is left above the
// owner's own reference is resources still alive.
ULONG DeviceReferences(IDirect3DDevice9* pDevice)
{
    pDevice->AddRef();
    return pDevice->Release();
}

SIZE_T CommittedBytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PagefileUsage;
}

class ProductCycle : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.Create(256, 192)) << "no Direct3D 9 device";
        m_app.m_pd3dDevice = m_device.m_pDevice;
        m_app.m_pDeviceManager = CDeviceManager::GetInstance();
        m_app.m_pDeviceManager->SetDevice(m_device.m_pDevice);
        m_device.m_pDevice->GetDeviceCaps(&m_app.m_DeviceCaps);
        m_app.m_Adapters[0].AdapterIdentifier.DeviceId = 0x06CD;
        m_app.SetDefaultSettings();
        ASSERT_TRUE(m_app.m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH));
    }
    void TearDown() override
    {
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        m_app.m_pd3dDevice = nullptr;
    }

    // InitScene, a few frames, then what the shell's DeleteResources does with the scene.
    TFootprint Cycle()
    {
        m_app.InitScene();
        for (int i = 0; i < 3; ++i)
        {
            m_app.FrameMove();
            if (SUCCEEDED(m_device.m_pDevice->BeginScene()))
            {
                m_app.RenderScene();
                m_device.m_pDevice->EndScene();
            }
        }
        m_app.DeleteSceneObjects();
        delete m_app.m_pMainScene;
        m_app.m_pMainScene = nullptr;
        m_app.ReleaseLoadingLogo();
        TFootprint footprint;
        footprint.iBlocks = GetLiveAllocations();
        footprint.uDeviceRefs = DeviceReferences(m_device.m_pDevice);
        footprint.dwResourceBytes = CDeviceManager::GetInstance()->GetResourceBytes();
        footprint.nCommitted = CommittedBytes();
        return footprint;
    }

    CCycleMarivelo m_app;
    CWineDevice m_device;
};

TEST_F(ProductCycle, ASetUpAndTeardownLeavesNothingBehind)
{
    TFootprint cycles[6];
    for (int i = 1; i <= 5; ++i)
    {
        cycles[i] = Cycle();
        std::printf("cycle %d: %td blocks, %lu device references, %lu resource bytes, %.1f MB committed\n", i,
                    cycles[i].iBlocks, cycles[i].uDeviceRefs, cycles[i].dwResourceBytes,
                    double(cycles[i].nCommitted) / 1048576.0);
    }
    // The first cycle makes what the run keeps (effects, caches); later ones add nothing. Wine's
    // own heap settles over a few cycles, so committed memory is shown, not judged.
    EXPECT_EQ(cycles[5].iBlocks, cycles[2].iBlocks);
    EXPECT_EQ(cycles[5].uDeviceRefs, cycles[2].uDeviceRefs);
    EXPECT_EQ(cycles[5].dwResourceBytes, cycles[2].dwResourceBytes);
}

// A product object per device, as each test of the product makes one: once the object, its
// scene and the shell's device objects are gone, nothing holds the device, so Wine can free it
// whole (a device kept alive costs a 32-bit process well over 100 MB).
TEST(ProductObjectLifetime, AnObjectGoneLeavesNoReferenceOnItsDevice)
{
    for (int i = 1; i <= 2; ++i)
    {
        CWineDevice device;
        ASSERT_TRUE(device.Create(256, 192)) << "no Direct3D 9 device";
        {
            CCycleMarivelo app;
            app.m_pd3dDevice = device.m_pDevice;
            app.m_pDeviceManager = CDeviceManager::GetInstance();
            app.m_pDeviceManager->SetDevice(device.m_pDevice);
            device.m_pDevice->GetDeviceCaps(&app.m_DeviceCaps);
            app.m_Adapters[0].AdapterIdentifier.DeviceId = 0x06CD;
            app.SetDefaultSettings();
            ASSERT_TRUE(app.m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH));
            app.InitScene();
            if (SUCCEEDED(device.m_pDevice->BeginScene()))
            {
                app.RenderScene();
                device.m_pDevice->EndScene();
            }
            // What a test's teardown does; the loading screen's logo is the object's to give back.
            app.DeleteSceneObjects();
            delete app.m_pMainScene;
            app.m_pMainScene = nullptr;
            CDeviceManager::GetInstance()->ReleaseDeviceObjects();
            CDeviceManager::GetInstance()->SetDevice(nullptr);
            app.m_pd3dDevice = nullptr;
        }
        EXPECT_EQ(DeviceReferences(device.m_pDevice), 1u) << "round " << i;
        std::printf("round %d: %td blocks, %.1f MB committed\n", i, GetLiveAllocations(),
                    double(CommittedBytes()) / 1048576.0);
    }
}
} // namespace
