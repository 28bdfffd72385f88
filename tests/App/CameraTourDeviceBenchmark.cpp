// Benchmark. Prints what a frame of the camera tour costs at an island on Wine's device, against
// the bare Scene::Update of the same island with a fixed camera: the tour frame is the product's
// FrameMove (state step, switcher, height blend, boat height) and IslandTour::Update (path, land
// placement, the island's update and its particle systems). Also the allocations of the tour's
// frames that entered no state, and of those that did. Generated packs, hidden window, the
// fixed-step clock (0.04 s frames).
#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "Graphics/WineDevice.h"
#include "IslandTour.h"
#include "MariveloApp.h"
#include "Utils/LiveAllocations.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"

#include <cstdio>
#include <vector>

namespace
{
const bool g_bFixedStep = (EnableFixedStepTimer(), true);
const float FrameStep = 0.04f;

class CBenchMarivelo : public CMariveloApp
{
public:
    CBenchMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
};

struct TAllocations
{
    unsigned uSteadyFrames = 0;
    unsigned uSteadyMax = 0;
    unsigned uSteadyTotal = 0;
    unsigned uEnteringFrames = 0;
    unsigned uEnteringTotal = 0;
};

// One tour frame; its allocations go to the steady or the entering count.
void TourFrame(CMariveloApp& app, IDirect3DDevice9* pDevice, TAllocations* pAllocations)
{
    const int iState = app.m_CameraState;
    const unsigned uBefore = GetAllocationCount();
    GetGlobalTimer()->Update();
    app.FrameMove();
    if (SUCCEEDED(pDevice->BeginScene()))
    {
        if (app.m_pIslandTour)
            app.m_pIslandTour->Update(FrameStep, app.m_pMainScene->GetActiveCamera());
        pDevice->EndScene();
    }
    if (!pAllocations)
        return;
    const unsigned uMade = GetAllocationCount() - uBefore;
    if (app.m_CameraState == iState)
    {
        ++pAllocations->uSteadyFrames;
        pAllocations->uSteadyTotal += uMade;
        pAllocations->uSteadyMax = std::max(pAllocations->uSteadyMax, uMade);
    }
    else
    {
        ++pAllocations->uEnteringFrames;
        pAllocations->uEnteringTotal += uMade;
    }
}

void BareFrame(Scene* pIslandScene, Camera* pCamera, IDirect3DDevice9* pDevice)
{
    GetGlobalTimer()->Update();
    if (SUCCEEDED(pDevice->BeginScene()))
    {
        pIslandScene->SetActiveCamera(pCamera);
        pIslandScene->Update();
        pDevice->EndScene();
    }
}

// Frames are flushed by a present at the end of each round, so that the device's queue of one
// loop is not paid by the next.
template <class Frame>
double MicrosecondsPerFrame(IDirect3DDevice9* pDevice, int iFrames, int iRounds, Frame frame)
{
    std::vector<double> rounds;
    for (int r = 0; r < iRounds; ++r)
    {
        const double dStart = Seconds();
        for (int i = 0; i < iFrames; ++i)
            frame();
        pDevice->Present(nullptr, nullptr, nullptr, nullptr);
        rounds.push_back((Seconds() - dStart) * 1e6 / iFrames);
    }
    return Median(rounds);
}
} // namespace

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    const int iFrames = bShort ? 20 : 25;
    const int iRounds = bShort ? 2 : 11;
    GetGlobalTimer()->SetSpeed(FrameStep);
    srand(1);
    CWineDevice device;
    if (!device.Create(256, 192))
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    CBenchMarivelo app;
    app.m_pd3dDevice = device.m_pDevice;
    app.m_pDeviceManager = CDeviceManager::GetInstance();
    app.m_pDeviceManager->SetDevice(device.m_pDevice);
    device.m_pDevice->GetDeviceCaps(&app.m_DeviceCaps);
    app.m_Adapters[0].AdapterIdentifier.DeviceId = 0x06CD;
    app.SetDefaultSettings();
    app.m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH);
    app.InitScene();
    Island* pIsland = app.m_pIslandTour ? app.m_pIslandTour->GetCurrentIsland() : nullptr;
    Camera* pCamera = app.m_pMainScene ? app.m_pMainScene->GetActiveCamera() : nullptr;
    if (!pIsland || !pCamera)
    {
        std::printf("the tour did not start at an island\n");
        return 1;
    }
    std::printf("tour at \"%s\", state %d, camera \"%s\"\n", app.m_pIslandTour->GetCurrentName().c_str(),
                app.m_CameraState, pCamera->GetName().c_str());
    // A few frames first: effects and buffers are made on first use.
    for (int i = 0; i < 10; ++i)
        TourFrame(app, device.m_pDevice, nullptr);

    // The bare update first, while the tour is at its first island: the tour's frames then move
    // it on along the island's path (a round is 1 s of tour time).
    const double dBare = MicrosecondsPerFrame(device.m_pDevice, iFrames, iRounds,
                                              [&] { BareFrame(pIsland->GetScene(), pCamera, device.m_pDevice); });
    // The tour's island step alone, on the camera the tour shows (no state step, no switcher).
    const double dIslandStep = MicrosecondsPerFrame(device.m_pDevice, iFrames, iRounds, [&] {
        GetGlobalTimer()->Update();
        if (SUCCEEDED(device.m_pDevice->BeginScene()))
        {
            app.m_pIslandTour->Update(FrameStep, app.m_pMainScene->GetActiveCamera());
            device.m_pDevice->EndScene();
        }
    });
    TAllocations allocations;
    const double dTour = MicrosecondsPerFrame(device.m_pDevice, iFrames, iRounds,
                                              [&] { TourFrame(app, device.m_pDevice, &allocations); });
    std::printf("camera tour frame at an island, median of %d rounds of %d frames:\n", iRounds, iFrames);
    std::printf("  tour frame (FrameMove, IslandTour::Update): %9.1f us\n", dTour);
    std::printf("  bare island Scene::Update, fixed camera:    %9.1f us\n", dBare);
    std::printf("  IslandTour::Update alone:                   %9.1f us\n", dIslandStep);
    std::printf("  ratio tour / bare:                          %9.3f\n", dBare > 0.0 ? dTour / dBare : 0.0);
    std::printf("  allocations in %u frames entering no state: %u (at most %u a frame)\n", allocations.uSteadyFrames,
                allocations.uSteadyTotal, allocations.uSteadyMax);
    std::printf("  allocations in %u frames entering a state:  %u\n", allocations.uEnteringFrames,
                allocations.uEnteringTotal);
    std::printf("  tour state at the end: %d\n", app.m_CameraState);

    app.DeleteSceneObjects();
    delete app.m_pMainScene;
    app.m_pMainScene = nullptr;
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    CDeviceManager::GetInstance()->SetDevice(nullptr);
    // The device is the window's: the shell's destructor must not release it.
    app.m_pd3dDevice = nullptr;
    std::printf("benchmark complete\n");
    return 0;
}
