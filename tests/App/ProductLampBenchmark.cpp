// Benchmark. Prints what the lamps' and particle systems' set-up costs against the bare work it
// wraps (the same 23 systems constructed, reserved and pre-warmed, and five halos added, in a plain
// loop), the pre-warm's share of it, and the allocations of a frame's lamp, halo and particle
// steps with every system enabled. Wine's device, hidden window, the generated main pack.
#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "Graphics/WineDevice.h"
#include "MariveloApp.h"
#include "Utils/LiveAllocations.h"

#include "Engine/DeviceManager.h"
#include "Engine/HaloSystem.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"

#include <cstdio>
#include <vector>

namespace
{
class CBenchMarivelo : public CMariveloApp
{
public:
    CBenchMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
};

void DeleteSystems(CMariveloApp& app)
{
    for (Smoke*& pSmoke : app.m_pParticles)
    {
        delete pSmoke;
        pSmoke = nullptr;
    }
    delete app.m_pHaloSystem;
    app.m_pHaloSystem = nullptr;
}

// The bare work: the systems as the set-up made them (texture, placement, rate, times,
// capacity), pre-warmed for the same times, and five halos; fPreWarm gets the pre-warm's share.
double PlainLoop(CMariveloApp& app, const std::vector<std::string>& textures, double* pPreWarm)
{
    static const float c_preWarm[CMariveloApp::ParticleSlots] = {3, 3, 3, 3, 3, 4, 3, 4, 3, 3, 3, 3,
                                                                 3, 3, 3, 4, 3, 4, 3, 4, 3, 4, 25};
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    std::vector<Smoke*> systems;
    const double dStart = Seconds();
    double dPreWarm = 0.0;
    for (int i = 0; i < CMariveloApp::ParticleSlots; ++i)
    {
        const Smoke* pModel = app.m_pParticles[i];
        float fLive, fBirth, fHide;
        pModel->GetTimes(fLive, fBirth, fHide);
        Smoke* pSmoke = new Smoke(app.m_pd3dDevice, textures[i], pModel->GetParticlesPerSecond(), identity, identity,
                                  identity, fLive, fBirth, fHide);
        pSmoke->Reserve(pModel->GetMaxParticles());
        const double dWarm = Seconds();
        PreWarmParticles(pSmoke, c_preWarm[i]);
        dPreWarm += Seconds() - dWarm;
        systems.push_back(pSmoke);
    }
    HaloSystem halos(app.m_pd3dDevice);
    for (int i = 0; i < 5; ++i)
        halos.AddHalo("Spot_fx.jpg", 130, identity, 300, 300);
    const double dTime = Seconds() - dStart;
    for (Smoke* pSmoke : systems)
        delete pSmoke;
    *pPreWarm = dPreWarm;
    return dTime;
}
} // namespace

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    const int iRounds = bShort ? 1 : 9;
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
    app.SetDefaultSettings();
    app.m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH);
    for (const char* szSwitch : {"EnableGalleonIsland", "EnableTowersIsland", "EnableCoveIsland"})
        *app.m_ShellTuning.GetValuePtr(szSwitch) = 0.0f;
    app.InitScene();
    const std::vector<std::string> textures = {
        "splash.jpg", "splash.jpg", "splash.jpg", "bubble.jpg", "splash.jpg", "splash.jpg", "bubble.jpg", "bubble.jpg",
        "bubble.jpg", "bubble.jpg", "bubble.jpg", "bubble.jpg", "bubble.jpg", "bubble.jpg", "bubble2.jpg", "bubble2.jpg",
        "bubble.jpg", "bubble.jpg", "splash.jpg", "splash.jpg", "bubble.jpg", "bubble.jpg", "plankton.jpg"};
    std::vector<double> setups, plains, warms;
    for (int r = 0; r < iRounds; ++r)
    {
        double dWarm = 0.0;
        plains.push_back(PlainLoop(app, textures, &dWarm));
        warms.push_back(dWarm);
        DeleteSystems(app);
        const double dStart = Seconds();
        app.InitHaloSystem();
        app.InitParticleSystems();
        setups.push_back(Seconds() - dStart);
    }
    const double dSetup = Median(setups), dPlain = Median(plains), dWarm = Median(warms);

    for (bool& bEnabled : app.m_bParticlesEnabled)
        bEnabled = true;
    Camera* pCamera = app.m_pMainScene->GetActiveCamera();
    device.m_pDevice->BeginScene();
    app.RenderLampsHalosAndParticles(app.m_pDeviceManager, pCamera);
    const unsigned uBefore = GetAllocationCount();
    const int iFrames = bShort ? 3 : 50;
    for (int i = 0; i < iFrames; ++i)
        app.RenderLampsHalosAndParticles(app.m_pDeviceManager, pCamera);
    const unsigned uAllocations = GetAllocationCount() - uBefore;
    device.m_pDevice->EndScene();

    std::printf("lamps and particle systems set-up, median of %d rounds:\n", iRounds);
    std::printf("  set-up (halos and 23 systems):  %8.2f ms\n", dSetup * 1000.0);
    std::printf("  plain loop, same systems:       %8.2f ms (pre-warm %.2f ms, %.0f%%)\n", dPlain * 1000.0,
                dWarm * 1000.0, dPlain > 0.0 ? dWarm / dPlain * 100.0 : 0.0);
    std::printf("  ratio set-up / plain loop:      %8.3f\n", dPlain > 0.0 ? dSetup / dPlain : 0.0);
    std::printf("  allocations in %d frames of lamps, halos and 23 systems: %u\n", iFrames, uAllocations);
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
