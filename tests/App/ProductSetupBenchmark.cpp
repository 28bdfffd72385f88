// The product's scene set-up on Wine's device: InitScene with the generated packs up to the end of
// its first frame, against the bare Scene::Load of the four packs and against the main pack alone
// (what the interim loader did). Prints the median times, the set-up's own work (set-up minus
// the four loads) as a share of the loads, and the peak committed memory of each: the program
// runs itself once per variant ("--peak=N") so that each starts from a fresh heap, and the child
// reports its peak committed size above what it had before the variant. "--short": one round.
// Run it inside a display.
#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "Graphics/WineDevice.h"
#include "MariveloApp.h"

#include "Engine/DeviceManager.h"
#include "Engine/Scene.h"

#include <psapi.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
const char* const c_packs[] = {"Marivelo.sss", "UWGalleon.SSS", "UWTowers.SSS", "DEVore.SSS"};

double Time(const std::function<void()>& work)
{
    const double dStart = Seconds();
    work();
    return Seconds() - dStart;
}

SIZE_T PeakCommittedBytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakPagefileUsage;
}

// Runs this program again with "--peak=N" and reads the megabytes it prints; -1 on failure.
double ChildPeakMB(int iVariant)
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    char szOut[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, szOut);
    const std::string strOut = std::string(szOut) + "ProductSetupPeak.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE hOut = CreateFileA(strOut.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = hOut;
    startup.hStdError = hOut;
    PROCESS_INFORMATION process = {};
    std::string strCommand = std::string("\"") + szPath + "\" --peak=" + std::to_string(iVariant);
    const BOOL bStarted = CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(hOut);
    if (!bStarted)
        return -1.0;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    double dMB = -1.0;
    if (FILE* pFile = fopen(strOut.c_str(), "r"))
    {
        char szLine[256];
        while (fgets(szLine, sizeof(szLine), pFile))
            sscanf(szLine, "peak %lf", &dMB);
        fclose(pFile);
    }
    DeleteFileA(strOut.c_str());
    return dMB;
}

class CBenchMarivelo : public CMariveloApp
{
public:
    CBenchMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
};
} // namespace

// The variants: 0 the main pack alone, 1 the four packs, 2 the product's set-up to the end of its
// first frame, 3 the set-up alone. Each leaves nothing behind once its clean-up has run;
// pdFrameSeconds receives the first frame's share of variant 2.
void RunVariant(int iVariant, CWineDevice& device, double* pdFrameSeconds = nullptr)
{
    if (iVariant == 0)
    {
        Scene* pMain = new Scene(device.m_pDevice);
        pMain->Load(c_packs[0], nullptr);
        delete pMain;
        return;
    }
    if (iVariant == 1)
    {
        std::vector<Scene*> scenes;
        for (const char* szPack : c_packs)
        {
            scenes.push_back(new Scene(device.m_pDevice));
            scenes.back()->Load(szPack, nullptr);
        }
        for (Scene* pScene : scenes)
            delete pScene;
        return;
    }
    CBenchMarivelo* pApp = new CBenchMarivelo;
    pApp->m_pd3dDevice = device.m_pDevice;
    pApp->m_pDeviceManager = CDeviceManager::GetInstance();
    device.m_pDevice->GetDeviceCaps(&pApp->m_DeviceCaps);
    pApp->m_Settings.Get("EnableProjTextures") = NodeValue(int(pApp->m_DeviceCaps.TextureCaps & D3DPTEXTURECAPS_PROJECTED));
    pApp->m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH);
    pApp->InitScene();
    if (iVariant == 2)
    {
        const double dStart = Seconds();
        device.m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        device.m_pDevice->BeginScene();
        pApp->RenderScene();
        device.m_pDevice->EndScene();
        device.m_pDevice->Present(nullptr, nullptr, nullptr, nullptr);
        if (pdFrameSeconds)
            *pdFrameSeconds = Seconds() - dStart;
    }
    pApp->DeleteSceneObjects();
    delete pApp->m_pMainScene;
    pApp->m_pMainScene = nullptr;
    pApp->m_pd3dDevice = nullptr;
    delete pApp;
}

int main(int argc, char** argv)
{
    int iPeakVariant = -1;
    for (int i = 1; i < argc; ++i)
        sscanf(argv[i], "--peak=%d", &iPeakVariant);
    const int iRounds = IsShortRun(argc, argv) ? 1 : 5;
    CWineDevice device;
    if (!device.Create(1024, 768))
    {
        printf("no Direct3D 9 device\n");
        return 1;
    }
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(device.m_pDevice);
    if (iPeakVariant >= 0)
    {
        const SIZE_T before = PeakCommittedBytes();
        RunVariant(iPeakVariant, device);
        printf("peak %.2f\n", double(PeakCommittedBytes() - before) / 1048576.0);
        pManager->ReleaseDeviceObjects();
        pManager->SetDevice(nullptr);
        return 0;
    }
    std::vector<double> times[4], frames;
    for (int iRound = 0; iRound < iRounds; ++iRound)
        for (int iVariant = 0; iVariant < 4; ++iVariant)
        {
            double dFrame = 0.0;
            times[iVariant].push_back(Time([&] { RunVariant(iVariant, device, &dFrame); }));
            if (iVariant == 2)
                frames.push_back(dFrame);
        }
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    const double dMain = Median(times[0]) * 1000.0, dFour = Median(times[1]) * 1000.0, dSetUp = Median(times[3]) * 1000.0;
    printf("rounds: %d (times include each variant's clean-up)\n", iRounds);
    printf("main pack alone (Scene::Load):        %8.1f ms, peak +%.1f MB committed\n", dMain, ChildPeakMB(0));
    printf("four packs (bare Scene::Load each):   %8.1f ms, peak +%.1f MB committed\n", dFour, ChildPeakMB(1));
    printf("InitScene to the first frame:         %8.1f ms (the frame %.1f ms), peak +%.1f MB committed\n",
           Median(times[2]) * 1000.0, Median(frames) * 1000.0, ChildPeakMB(2));
    printf("InitScene alone:                      %8.1f ms, peak +%.1f MB committed\n", dSetUp, ChildPeakMB(3));
    printf("set-up's own work (InitScene - loads):%8.1f ms, %.1f %% of the four loads\n", dSetUp - dFour,
           dFour > 0.0 ? 100.0 * (dSetUp - dFour) / dFour : 0.0);
    // Each round's InitScene against that same round's four loads: the two ran back to back, so a
    // busy machine slows both alike.
    std::vector<double> shares;
    for (size_t i = 0; i < times[1].size(); ++i)
        if (times[1][i] > 0.0)
            shares.push_back(100.0 * (times[3][i] - times[1][i]) / times[1][i]);
    if (!shares.empty())
        printf("set-up's own work, round by round:     %.1f %% of that round's four loads (median)\n", Median(shares));
    printf("benchmark complete\n");
    return 0;
}
