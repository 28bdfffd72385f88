// Benchmark. Prints what a whole product frame (CMariveloApp's FrameMove and RenderScene, inside
// a scene) costs on Wine's device under water, on the water and at an island, against a raw
// replay of the device calls that frame made (recorded once, see DeviceCallRecorder.h, locks with
// their bytes and queries with their waits included): the time
// ratio (frame and replay rounds alternate), the calls by kind and those that repeat a value the
// frame set already (and the replay's time without them), and the allocations of steady frames (those that enter no tour
// state). At the island each run of frames starts from the same point of the visit's path, so the
// tour stays in its state. It drives the real product object, so it measures whatever the frame
// does today.
// Generated packs, hidden window, the fixed-step clock (0.04 s frames).
#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "DeviceCallRecorder.h"
#include "Graphics/WineDevice.h"
#include "IslandTour.h"
#include "MariveloApp.h"
#include "Utils/LiveAllocations.h"

#include "Engine/DeviceManager.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"

#include <algorithm>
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

// One product frame; true when it entered no tour state (the frame after a change runs the new
// state's entry).
bool ProductFrame(CMariveloApp& app, IDirect3DDevice9* pDevice)
{
    const int iState = app.m_CameraState;
    const bool bEntering = app.m_bCameraStateChanged;
    GetGlobalTimer()->Update();
    app.FrameMove();
    if (SUCCEEDED(pDevice->BeginScene()))
    {
        app.RenderScene();
        pDevice->EndScene();
    }
    return !bEntering && app.m_CameraState == iState;
}

// One round of iFrames frames, ending with a present so that its queued work is not paid by the
// next round: microseconds a frame.
template <class Frame>
double MicrosecondsPerFrame(IDirect3DDevice9* pDevice, int iFrames, Frame frame)
{
    const double dStart = Seconds();
    for (int i = 0; i < iFrames; ++i)
        frame();
    pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    return (Seconds() - dStart) * 1e6 / iFrames;
}

// The tour put into iState, entered afresh, and run a few frames.
void EnterState(CMariveloApp& app, IDirect3DDevice9* pDevice, int iState)
{
    if (iState >= 0)
    {
        app.m_PreviousCameraState = app.m_CameraState;
        app.m_CameraState = iState;
        app.m_bCameraStateChanged = true;
    }
    for (int i = 0; i < 5; ++i)
        ProductFrame(app, pDevice);
}

void MeasurePlace(CMariveloApp& app, IDirect3DDevice9* pDevice, const char* szPlace, int iState, int iFrames,
                  int iRounds)
{
    EnterState(app, pDevice, iState);
    const int iShown = app.m_CameraState;
    // An island visit ends at its path's times: each run of frames starts again from the same
    // point of the path, so that every measured frame is of the visit.
    Island* pIsland = app.m_pIslandTour ? app.m_pIslandTour->GetCurrentIsland() : nullptr;
    const float fTourTime = pIsland ? pIsland->GetTourTime() : 0.0f;
    auto rewind = [&] {
        if (pIsland && app.m_pIslandTour->GetCurrentIsland() == pIsland)
            pIsland->SetTourTime(fTourTime);
    };
    rewind();
    // Steady frames' allocations (frames that change state are left out).
    unsigned uSteady = 0, uSteadyAllocations = 0, uMax = 0;
    for (int i = 0; i < iFrames; ++i)
    {
        const unsigned uBefore = GetAllocationCount();
        const bool bSteady = ProductFrame(app, pDevice);
        const unsigned uMade = GetAllocationCount() - uBefore;
        if (bSteady)
        {
            ++uSteady;
            uSteadyAllocations += uMade;
            uMax = std::max(uMax, uMade);
        }
    }
    rewind();
    DeviceCallRecorder::Start();
    ProductFrame(app, pDevice);
    DeviceCallRecorder::Stop();
    // Frame, replay and lean replay rounds alternate, so that a shared machine's changing load
    // falls on all alike, and their order turns from round to round, so that none always pays for
    // what the one before left queued; each round's ratio is taken against its own replay round.
    std::vector<double> frames, replays, ratios, lean;
    for (int r = 0; r < iRounds; ++r)
    {
        for (int k = 0; k < 3; ++k)
            switch ((r + k) % 3)
            {
            case 0:
                rewind();
                frames.push_back(MicrosecondsPerFrame(pDevice, iFrames, [&] { ProductFrame(app, pDevice); }));
                break;
            case 1: replays.push_back(MicrosecondsPerFrame(pDevice, iFrames, [] { DeviceCallRecorder::Replay(); })); break;
            default:
                lean.push_back(MicrosecondsPerFrame(pDevice, iFrames, [] { DeviceCallRecorder::Replay(true); }));
                break;
            }
        ratios.push_back(replays.back() > 0.0 ? frames.back() / replays.back() : 0.0);
    }
    const double dFrame = Median(frames);
    const double dReplay = Median(replays);

    std::printf("%s (tour state %d, now %d), median of %d rounds of %d frames:\n", szPlace, iShown, app.m_CameraState,
                iRounds, iFrames);
    std::printf("  product frame (FrameMove, RenderScene): %9.1f us\n", dFrame);
    std::printf("  raw replay of its device calls:         %9.1f us\n", dReplay);
    std::printf("  ratio frame / replay:                   %9.3f (rounds %.3f to %.3f)\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::printf("  device calls: %u (%zu bytes kept)\n", DeviceCallRecorder::CallCount(),
                DeviceCallRecorder::RecordedBytes());
    for (const DeviceCallRecorder::TKindCount& kind : DeviceCallRecorder::CountsByKind())
        std::printf("    %-26s %6u\n", kind.strKind.c_str(), kind.uCount);
    std::printf("  of them repeating the value last set in the frame:\n");
    for (const DeviceCallRecorder::TKindCount& kind : DeviceCallRecorder::RepeatsByKind())
        std::printf("    %-26s %6u\n", kind.strKind.c_str(), kind.uCount);
    std::printf("  replay without the repeats:              %9.1f us\n", Median(lean));
    std::printf("  allocations in %u steady frames: %u (at most %u a frame)\n", uSteady, uSteadyAllocations, uMax);
}
} // namespace

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    // Each frame waits for its occlusion queries, so on Wine's software renderer a frame takes
    // tens of milliseconds: the long form stays within the run wrapper's four minutes.
    const int iFrames = bShort ? 10 : 30;
    const int iRounds = bShort ? 2 : 7;
    GetGlobalTimer()->SetSpeed(FrameStep);
    srand(1);
    CWineDevice device;
    if (!device.Create(640, 480))
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    if (!DeviceCallRecorder::Install(device.m_pDevice))
    {
        std::printf("the device's entry points could not be reached\n");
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
    if (!app.m_pMainScene)
    {
        std::printf("no main scene\n");
        return 1;
    }
    // The tour starts at an island (state 5); then under water (0) and on the water (2).
    MeasurePlace(app, device.m_pDevice, "at an island", -1, iFrames, iRounds);
    // The visit is ended the tour's own way (its path run out), not cut off by the next state.
    if (app.m_pIslandTour)
        app.m_pIslandTour->SetTourTime(1e6f);
    for (int i = 0; i < 50 && app.m_CameraState != 0; ++i)
        ProductFrame(app, device.m_pDevice);
    MeasurePlace(app, device.m_pDevice, "under water", 0, iFrames, iRounds);
    MeasurePlace(app, device.m_pDevice, "on the water", 2, iFrames, iRounds);

    DeviceCallRecorder::ReleaseReplayObjects();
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
