// Benchmark. Prints what the lamps' and particle systems' set-up costs against the bare work it
// wraps (the same 23 systems constructed, reserved and pre-warmed, and five halos added, in a plain
// loop), the pre-warm's share of it, the allocations of a frame's lamp, halo and particle steps
// with every system enabled and of each island visit's particle and halo work, and the halo pass's
// occlusion queries read one before the next against all five issued, then read. Wine's device,
// hidden window, the generated packs.
#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "Graphics/WineDevice.h"
#include "MariveloApp.h"
#include "Utils/LiveAllocations.h"

#include "Engine/DeviceManager.h"
#include "Engine/HaloSystem.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"

#include <algorithm>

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
// One island visit's particle work of a frame, as the island's update does it, and the halos.
void IslandParticleAndHaloFrame(CMariveloApp& app, Island* pIsland, Camera* pCamera)
{
    pIsland->StepParticles(0.04f);
    if (app.m_pHaloSystem)
        app.m_pHaloSystem->Render(pCamera);
}

// The five halo points' queries issued together, then read: the form the halo pass does not use
// (it reads each before issuing the next), for comparison. The states are the pass's own.
void QueryAllThenRead(IDirect3DDevice9* pDevice, const HaloSystem& halos)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DQuery9* queries[8] = {};
    const unsigned uCount = std::min(8u, halos.GetHaloCount());
    pManager->PushStates();
    pDevice->SetFVF(Halo::VertexFormat);
    pDevice->SetVertexShader(nullptr);
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    pDevice->SetTexture(0, nullptr);
    pDevice->SetTexture(1, nullptr);
    pDevice->SetPixelShader(nullptr);
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    for (unsigned i = 0; i < uCount; ++i)
    {
        if (FAILED(pDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &queries[i])))
            continue;
        queries[i]->Issue(D3DISSUE_BEGIN);
        pDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &halos.GetHalo(i)->GetScreenVertex(), sizeof(THaloVertex));
        queries[i]->Issue(D3DISSUE_END);
    }
    pManager->PopStates();
    for (unsigned i = 0; i < uCount; ++i)
    {
        if (!queries[i])
            continue;
        DWORD dwPixels = 0;
        const double dStart = Seconds();
        while (queries[i]->GetData(&dwPixels, sizeof(dwPixels), D3DGETDATA_FLUSH) == S_FALSE &&
               Seconds() - dStart < HaloSystem::QueryTimeoutMs / 1000.0)
        {
        }
        queries[i]->Release();
    }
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

    // Each island's visit: its systems and the halos, once to settle, then counted.
    std::vector<std::pair<std::string, unsigned>> islandAllocations;
    for (const char* szPack : {"UWGalleon.SSS", "DEVore.SSS", "UWTowers.SSS"})
    {
        for (int i = 0; i < 10 && app.m_pIslandTour->GetCurrentName() != szPack; ++i)
            app.m_pIslandTour->NextIsland();
        Island* pIsland = app.m_pIslandTour->GetIsland(szPack);
        if (!pIsland || app.m_pIslandTour->GetCurrentName() != szPack)
        {
            std::printf("island %s not visited\n", szPack);
            return 1;
        }
        IslandParticleAndHaloFrame(app, pIsland, pCamera);
        const unsigned uIslandBefore = GetAllocationCount();
        for (int i = 0; i < iFrames; ++i)
            IslandParticleAndHaloFrame(app, pIsland, pCamera);
        islandAllocations.emplace_back(szPack, GetAllocationCount() - uIslandBefore);
    }

    // The halo pass's queries: the five points read one before the next, as the pass does, and
    // all issued, then read. Every halo close enough to query.
    std::vector<double> oneByOne, allThenRead;
    const unsigned uHalos = app.m_pHaloSystem ? app.m_pHaloSystem->GetHaloCount() : 0;
    if (uHalos)
    {
        app.m_pHaloSystem->Render(pCamera);
        const int iQueryRounds = bShort ? 3 : 40;
        for (int r = 0; r < iQueryRounds; ++r)
        {
            double dStart = Seconds();
            for (unsigned i = 0; i < uHalos; ++i)
                HaloSystem::QueryVisibility(device.m_pDevice, *app.m_pHaloSystem->GetHalo(i));
            oneByOne.push_back(Seconds() - dStart);
            dStart = Seconds();
            QueryAllThenRead(device.m_pDevice, *app.m_pHaloSystem);
            allThenRead.push_back(Seconds() - dStart);
        }
    }
    device.m_pDevice->EndScene();

    std::printf("lamps and particle systems set-up, median of %d rounds:\n", iRounds);
    std::printf("  set-up (halos and 23 systems):  %8.2f ms\n", dSetup * 1000.0);
    std::printf("  plain loop, same systems:       %8.2f ms (pre-warm %.2f ms, %.0f%%)\n", dPlain * 1000.0,
                dWarm * 1000.0, dPlain > 0.0 ? dWarm / dPlain * 100.0 : 0.0);
    std::printf("  ratio set-up / plain loop:      %8.3f\n", dPlain > 0.0 ? dSetup / dPlain : 0.0);
    std::printf("  allocations in %d frames of lamps, halos and 23 systems: %u\n", iFrames, uAllocations);
    for (const auto& entry : islandAllocations)
        std::printf("  allocations in %d frames of %s's systems and the halos: %u\n", iFrames, entry.first.c_str(),
                    entry.second);
    if (uHalos)
    {
        std::printf("halo queries of %u halos, median of %u rounds:\n", uHalos, unsigned(oneByOne.size()));
        std::printf("  each read before the next:      %8.2f ms\n", Median(oneByOne) * 1000.0);
        std::printf("  all issued, then read:          %8.2f ms\n", Median(allThenRead) * 1000.0);
    }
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
