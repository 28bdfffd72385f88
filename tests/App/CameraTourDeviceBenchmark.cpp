// Benchmark. Prints what a frame of the camera tour costs at an island on Wine's device, against
// the bare Scene::Update of the same island with a fixed camera: the tour frame is the tour's part
// of the product's FrameMove (state step with its switcher, height blend) and IslandTour::Update
// (path, land placement, the island's update and its particle systems). FrameMove's other steps
// (propellers, water motion, music, lamp fade limits) are not the tour's and are left out.
// The bare update runs right after each tour frame on the island as that frame left it and with
// the camera it shows, and each frame waits for the device's work: a bare update timed elsewhere
// on the path draws another picture, and the device's queue would carry one frame's drawing into
// the next. Also the allocations of the tour's frames that entered no state (and of those among
// them that cut to another camera), and of those that did. Generated packs, hidden window, the
// fixed-step clock (0.04 s frames), a camera cut every 2 s.
// On Wine's software rasteriser the waits hold the drawing the tour does and the bare update does
// not: the island's water mix (a target the island then samples in the same frame, which makes
// the rasteriser finish it first) and the island's particle systems and smoke, which
// Island::Update steps and draws after the scene. Hence also the bare update after that mix, the
// mix alone, the island's own frame (the mix, Scene::Update, its particles and smoke stepped and
// drawn: all Island::Update draws, with the camera held, none of the tour's steps) and each side's
// main-thread time up to its wait. Tour over the island's own frame is the tour's own cost: its
// median over the frames, the own frame run before the tour frame in every other frame.
#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "Graphics/WineDevice.h"
#include "IslandTour.h"
#include "MariveloApp.h"
#include "Utils/LiveAllocations.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/Scene.h"
#include "Engine/TextureMixer.h"
#include "Engine/Timer.h"

#include <cstdio>
#include <vector>

namespace
{
const bool g_bFixedStep = (EnableFixedStepTimer(), true);
const float FrameStep = 0.04f;
const int CutPeriod = 2;

class CBenchMarivelo : public CMariveloApp
{
public:
    CBenchMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
};

// Waits until the device has done the work queued so far, so that a frame's time holds its
// drawing. Without an event query a present stands in.
class CDeviceFence
{
public:
    explicit CDeviceFence(IDirect3DDevice9* pDevice) : m_pDevice(pDevice)
    {
        if (FAILED(pDevice->CreateQuery(D3DQUERYTYPE_EVENT, &m_pQuery)))
            m_pQuery = nullptr;
    }
    ~CDeviceFence()
    {
        if (m_pQuery)
            m_pQuery->Release();
    }
    void Wait()
    {
        if (!m_pQuery)
        {
            m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
            return;
        }
        m_pQuery->Issue(D3DISSUE_END);
        while (m_pQuery->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
        {
        }
    }

private:
    IDirect3DDevice9* m_pDevice;
    IDirect3DQuery9* m_pQuery = nullptr;
};

struct TAllocations
{
    unsigned uSteadyFrames = 0;
    unsigned uSteadyMax = 0;
    unsigned uSteadyTotal = 0;
    // Of the frames entering no state, those that cut to another camera (and log it).
    unsigned uCutFrames = 0;
    unsigned uCutTotal = 0;
    unsigned uEnteringFrames = 0;
    unsigned uEnteringTotal = 0;
};

// The seconds of one frame's pieces.
struct TFrameTimes
{
    double dTour = 0.0;
    double dStates = 0.0;
    double dIslandStep = 0.0;
    double dBare = 0.0;
    double dBareMixed = 0.0;
    double dIslandOwn = 0.0;
    // The main thread's part, up to the wait: what a device that queues its work would cost.
    double dTourSubmit = 0.0;
    double dBareSubmit = 0.0;
    double dIslandOwnSubmit = 0.0;
    // Each frame's tour time over its island's own frame.
    std::vector<double> ownRatios;
};

// The tour's steps of FrameMove, in its order.
void TourSteps(CMariveloApp& app)
{
    app.UpdateCameraState();
    app.StepHeightBlend();
}

// The island's own frame: what Island::Update draws, in its order, with the camera held and
// none of the tour's steps (path, the boat's and the land's placement, the fog's choice). The
// particles take a step of a frame (a second one in this frame, which their drawing does not
// notice). Its seconds, waited for; dSubmit: the main thread's part.
double IslandOwnFrame(CMariveloApp& app, IDirect3DDevice9* pDevice, CDeviceFence& fence, double& dSubmit)
{
    Island* pIsland = app.m_pIslandTour ? app.m_pIslandTour->GetCurrentIsland() : nullptr;
    TextureMixer* pMixer = pIsland ? pIsland->GetWaterTexAnim().pMixer : nullptr;
    fence.Wait();
    const double dStart = Seconds();
    if (pIsland && SUCCEEDED(pDevice->BeginScene()))
    {
        if (pMixer)
            pMixer->Render(pDevice);
        pIsland->GetScene()->Update();
        pIsland->StepParticles(FrameStep);
        pDevice->EndScene();
    }
    dSubmit = Seconds() - dStart;
    fence.Wait();
    return Seconds() - dStart;
}

// One tour frame and, after it, the bare update of its island with the camera it shows; the
// allocations of the tour frame go to the steady or the entering count. The island's own frame
// runs before the tour frame when bOwnFirst (with the island as the frame before left it), else
// last: whichever runs first after a wait is the slower by a few per cent on Wine's device.
void MeasuredFrame(CMariveloApp& app, IDirect3DDevice9* pDevice, CDeviceFence& fence, TAllocations* pAllocations,
                   TFrameTimes* pTimes, bool bOwnFirst)
{
    double dOwn = 0.0, dOwnSubmit = 0.0;
    if (bOwnFirst)
        dOwn = IslandOwnFrame(app, pDevice, fence, dOwnSubmit);
    const int iState = app.m_CameraState;
    // The frame after a change runs the new state's entry.
    const bool bEntering = app.m_bCameraStateChanged;
    const Camera* pShown = app.m_pMainScene->GetActiveCamera();
    fence.Wait();
    GetGlobalTimer()->Update();
    const unsigned uBefore = GetAllocationCount();
    const double dStart = Seconds();
    TourSteps(app);
    const double dStates = Seconds();
    if (SUCCEEDED(pDevice->BeginScene()))
    {
        if (app.m_pIslandTour)
            app.m_pIslandTour->Update(FrameStep, app.m_pMainScene->GetActiveCamera());
        pDevice->EndScene();
    }
    const double dTourSubmitted = Seconds();
    const unsigned uMade = GetAllocationCount() - uBefore;
    fence.Wait();
    const double dTourEnd = Seconds();
    Island* pIsland = app.m_pIslandTour ? app.m_pIslandTour->GetCurrentIsland() : nullptr;
    if (pIsland && SUCCEEDED(pDevice->BeginScene()))
    {
        pIsland->GetScene()->SetActiveCamera(app.m_pMainScene->GetActiveCamera());
        pIsland->GetScene()->Update();
        pDevice->EndScene();
    }
    const double dBareSubmitted = Seconds();
    fence.Wait();
    const double dBareEnd = Seconds();
    // The bare update again, after the island's water mix as Island::Update draws it: the pass a
    // hardware device queues in microseconds is the software rasteriser's work here. It scrolls
    // the water a second time a frame, which costs what the first does.
    TextureMixer* pMixer = pIsland ? pIsland->GetWaterTexAnim().pMixer : nullptr;
    if (pMixer && SUCCEEDED(pDevice->BeginScene()))
    {
        pMixer->Render(pDevice);
        pIsland->GetScene()->Update();
        pDevice->EndScene();
    }
    fence.Wait();
    const double dBareMixedEnd = Seconds();
    if (!bOwnFirst)
        dOwn = IslandOwnFrame(app, pDevice, fence, dOwnSubmit);
    if (pTimes)
    {
        pTimes->dTour += dTourEnd - dStart;
        pTimes->dStates += dStates - dStart;
        pTimes->dIslandStep += dTourEnd - dStates;
        pTimes->dBare += dBareEnd - dTourEnd;
        pTimes->dBareMixed += dBareMixedEnd - dBareEnd;
        pTimes->dIslandOwn += dOwn;
        pTimes->dIslandOwnSubmit += dOwnSubmit;
        pTimes->ownRatios.push_back((dTourEnd - dStart) / dOwn);
        pTimes->dTourSubmit += dTourSubmitted - dStart;
        pTimes->dBareSubmit += dBareSubmitted - dTourEnd;
    }
    if (!pAllocations)
        return;
    if (!bEntering && app.m_CameraState == iState)
    {
        ++pAllocations->uSteadyFrames;
        pAllocations->uSteadyTotal += uMade;
        pAllocations->uSteadyMax = std::max(pAllocations->uSteadyMax, uMade);
        if (app.m_pMainScene->GetActiveCamera() != pShown)
        {
            ++pAllocations->uCutFrames;
            pAllocations->uCutTotal += uMade;
        }
    }
    else
    {
        ++pAllocations->uEnteringFrames;
        pAllocations->uEnteringTotal += uMade;
    }
}

double MedianMicroseconds(std::vector<double> values, int iFrames)
{
    return Median(values) * 1e6 / iFrames;
}

// The seconds of iFrames renders of the island's water mix on their own, each waited for.
double MixSeconds(IDirect3DDevice9* pDevice, CDeviceFence& fence, TextureMixer* pMixer, int iFrames)
{
    double dTotal = 0.0;
    for (int i = 0; i < iFrames; ++i)
    {
        fence.Wait();
        GetGlobalTimer()->Update();
        const double dStart = Seconds();
        if (SUCCEEDED(pDevice->BeginScene()))
        {
            pMixer->Render(pDevice);
            pDevice->EndScene();
        }
        fence.Wait();
        dTotal += Seconds() - dStart;
    }
    return dTotal;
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
    // Cuts every few seconds rather than the shipped 15, so that a run holds several logged cuts.
    app.m_Settings.Get("SwitchPeriod") = NodeValue(CutPeriod);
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
    CDeviceFence fence(device.m_pDevice);
    // A few frames first: effects and buffers are made on first use.
    for (int i = 0; i < 10; ++i)
        MeasuredFrame(app, device.m_pDevice, fence, nullptr, nullptr, (i & 1) != 0);

    TAllocations allocations;
    std::vector<double> tour, states, islandStep, bare, bareMixed, islandOwn, tourSubmit, bareSubmit, islandOwnSubmit;
    std::vector<double> ownRatios;
    for (int r = 0; r < iRounds; ++r)
    {
        TFrameTimes times;
        times.ownRatios.reserve(size_t(iFrames));
        for (int i = 0; i < iFrames; ++i)
            MeasuredFrame(app, device.m_pDevice, fence, &allocations, &times, (i & 1) != 0);
        ownRatios.insert(ownRatios.end(), times.ownRatios.begin(), times.ownRatios.end());
        tour.push_back(times.dTour);
        states.push_back(times.dStates);
        islandStep.push_back(times.dIslandStep);
        bare.push_back(times.dBare);
        bareMixed.push_back(times.dBareMixed);
        islandOwn.push_back(times.dIslandOwn);
        tourSubmit.push_back(times.dTourSubmit);
        bareSubmit.push_back(times.dBareSubmit);
        islandOwnSubmit.push_back(times.dIslandOwnSubmit);
    }
    // After the tour's rounds, so that the extra renders leave the measured frames' scroll alone.
    std::vector<double> mix;
    Island* pLast = app.m_pIslandTour->GetCurrentIsland();
    TextureMixer* pMixer = pLast ? pLast->GetWaterTexAnim().pMixer : nullptr;
    for (int r = 0; pMixer && r < iRounds; ++r)
        mix.push_back(MixSeconds(device.m_pDevice, fence, pMixer, iFrames));
    const double dTour = MedianMicroseconds(tour, iFrames);
    const double dBare = MedianMicroseconds(bare, iFrames);
    std::printf("camera tour frame at an island, median of %d rounds of %d frames:\n", iRounds, iFrames);
    std::printf("  tour frame (state step, blend, IslandTour::Update): %9.1f us\n", dTour);
    std::printf("  bare island Scene::Update, fixed camera:            %9.1f us\n", dBare);
    std::printf("    of the tour frame, state step and blend:          %9.1f us\n", MedianMicroseconds(states, iFrames));
    std::printf("    of the tour frame, IslandTour::Update:            %9.1f us\n",
                MedianMicroseconds(islandStep, iFrames));
    if (!mix.empty())
        std::printf("  the island's water mix alone (Render, waited):      %9.1f us\n", MedianMicroseconds(mix, iFrames));
    std::printf("  ratio tour / bare:                                  %9.3f\n", dBare > 0.0 ? dTour / dBare : 0.0);
    const double dBareMixed = MedianMicroseconds(bareMixed, iFrames);
    std::printf("  bare update after the island's water mix:           %9.1f us\n", dBareMixed);
    std::printf("  ratio tour / bare after the mix:                    %9.3f\n",
                dBareMixed > 0.0 ? dTour / dBareMixed : 0.0);
    const double dIslandOwn = MedianMicroseconds(islandOwn, iFrames);
    std::printf("  the island's own frame (mix, Scene::Update, particles): %5.1f us\n", dIslandOwn);
    std::printf("  ratio tour / the island's own frame, frame by frame: %8.3f (goal under 1.05; of the medians %.3f)\n",
                ownRatios.empty() ? 0.0 : Median(ownRatios), dIslandOwn > 0.0 ? dTour / dIslandOwn : 0.0);
    std::printf("  main thread up to the wait, tour frame:             %9.1f us\n", MedianMicroseconds(tourSubmit, iFrames));
    std::printf("  main thread up to the wait, bare update:            %9.1f us\n", MedianMicroseconds(bareSubmit, iFrames));
    std::printf("  main thread up to the wait, the island's own frame: %9.1f us\n",
                MedianMicroseconds(islandOwnSubmit, iFrames));
    std::printf("  allocations in %u frames entering no state: %u (at most %u a frame)\n", allocations.uSteadyFrames,
                allocations.uSteadyTotal, allocations.uSteadyMax);
    std::printf("    of them %u frames with a cut (every %d s): %u\n", allocations.uCutFrames, CutPeriod,
                allocations.uCutTotal);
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
