// What the screensaver layer's overlays cost a frame on Wine's device (through the forwarding
// device that counts the calls), on a 1024 x 768 back buffer with an empty scene. Three frames
// take turns each round: Render without overlays, Render with the FPS text and 14 screen
// messages, and Render with the tuning panel of the shell's control file. Prints the main
// thread's time in Render (median, mean, 90th and 99th percentiles), the device calls and draw
// calls a frame, and the allocations a frame once the first frame is done. Each frame is
// presented and waited for. Usage: ShellOverlayBenchmark [rounds | --short] (300 rounds unless
// given; the short form makes 5).
#include "Engine/ScreensaverApp.h"

#include "BenchmarkArgs.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/WineDevice.h"
#include "Utils/LiveAllocations.h"

#include "Engine/DeviceManager.h"
#include "Engine/Timer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
const UINT Width = 1024, Height = 768;
const int Messages = 14;

// The value below which the given share of the values lie.
double Quantile(std::vector<double> values, double dShare)
{
    if (values.empty())
        return 0.0;
    const size_t n = std::min(values.size() - 1, size_t(dShare * double(values.size())));
    std::nth_element(values.begin(), values.begin() + n, values.end());
    return values[n];
}

double Mean(const std::vector<double>& values)
{
    double dSum = 0.0;
    for (double d : values)
        dSum += d;
    return values.empty() ? 0.0 : dSum / double(values.size());
}

class CBenchProduct : public CScreensaverApp
{
public:
    CBenchProduct() : CScreensaverApp("\"C:\\Shell Bench.exe\"") {}
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override { return S_OK; }
    int DeleteSceneObjects() override { return 0; }
    void RenderScene() override {}

    void SetScale()
    {
        m_fScaleX = float(m_PresentParams.BackBufferWidth) / 1024.0f;
        m_fScaleY = float(m_PresentParams.BackBufferHeight) / 768.0f;
        m_fFps = 25.0f;
    }
    void SetPanel(bool bOn) { m_bPanelEnabled = bOn; }
};

// One kind of frame: its times and the most calls, draws and allocations seen once warm.
struct TFrames
{
    std::vector<double> times;
    unsigned uCalls = 0, uDraws = 0, uAllocations = 0, uFirstAllocations = 0;
};

// Shows the frame as the main loop does, then waits until the device has done it (an event
// query, not a read of the back buffer: under Wine each read took address space that did not come
// back), so that no timing holds an earlier frame's work.
void Finish(IDirect3DDevice9* pDevice, IDirect3DQuery9* pQuery)
{
    pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    if (!pQuery || FAILED(pQuery->Issue(D3DISSUE_END)))
        return;
    while (pQuery->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
        Sleep(0);
}

void RenderFrame(CBenchProduct& app, CForwardingDevice* pDevice, IDirect3DQuery9* pQuery, TFrames& frames, bool bWarm)
{
    pDevice->ClearCounts();
    const unsigned uAllocations = GetAllocationCount();
    const double t0 = Seconds();
    app.Render();
    const double dTime = Seconds() - t0;
    const unsigned uAllocated = GetAllocationCount() - uAllocations;
    Finish(pDevice, pQuery);
    if (!bWarm)
    {
        frames.uFirstAllocations = std::max(frames.uFirstAllocations, uAllocated);
        return;
    }
    frames.times.push_back(dTime);
    frames.uCalls = std::max(frames.uCalls, pDevice->m_uCalls);
    frames.uDraws = std::max(frames.uDraws, pDevice->m_uDraws);
    frames.uAllocations = std::max(frames.uAllocations, uAllocated);
}

void Print(const char* szWhat, const TFrames& frames, const TFrames& base)
{
    const double dMedian = Median(frames.times), dBase = Median(base.times);
    std::printf("  %s: %.4f ms a frame (median; mean %.4f ms, 90%% %.4f ms, 99%% %.4f ms), %+.4f ms against none\n",
                szWhat, dMedian * 1e3, Mean(frames.times) * 1e3, Quantile(frames.times, 0.9) * 1e3,
                Quantile(frames.times, 0.99) * 1e3, (dMedian - dBase) * 1e3);
    std::printf("    device calls %u (%+d), draw calls %u (%+d); allocations in the first frame %u, "
                "a frame after it %u\n",
                frames.uCalls, int(frames.uCalls) - int(base.uCalls), frames.uDraws,
                int(frames.uDraws) - int(base.uDraws), frames.uFirstAllocations, frames.uAllocations);
}
} // namespace

int main(int argc, char** argv)
{
    const int iRounds = IsShortRun(argc, argv) ? 5 : (argc > 1 ? std::atoi(argv[1]) : 300);
    if (iRounds <= 0)
    {
        std::printf("usage: ShellOverlayBenchmark [rounds | --short]\n");
        return 1;
    }
    CWineDevice wine;
    if (!wine.Create(Width, Height))
    {
        std::printf("no Direct3D 9 device\n");
        return 2;
    }
    CForwardingDevice* pDevice = new CForwardingDevice(wine.m_pDevice);
    int iResult = 0;
    {
        CBenchProduct app;
        if (!app.m_ShellTuning.LoadFromFile("Z:" MARIVELO_SHELL_TUNING_PATH))
            std::printf("the shell's control file could not be read: no panel lines\n");
        app.m_pd3dDevice = pDevice;
        app.m_PresentParams = wine.m_parameters;
        app.m_pGlobalTimer = GetGlobalTimer();
        app.SetScale();
        if (FAILED(app.InitDeviceObjects()))
        {
            std::printf("the device objects did not start\n");
            iResult = 3;
        }

        // The messages' clock stands still inside their span, so that all of them stay visible.
        CScreenMessages& messages = CScreenMessages::Instance();
        messages.Clear();
        messages.GetTimer().SetSpeed(0.0f);
        messages.GetTimer().SetTime(10.0f);
        for (int i = 0; i < Messages; ++i)
            messages.Add("Screen message number " + std::to_string(i + 1) + " of the benchmark", 40.0f,
                         100.0f + 40.0f * float(i), D3DXCOLOR(1.0f, 0.8f, 0.3f, 1.0f), 1.0f, 0.0f, 1e6f);
        messages.GetTimer().SetTime(20.0f);
        // Kept aside while the other frames render; swapping vectors allocates nothing.
        std::vector<CScreenMessages::Message> shown;
        shown.swap(messages.GetMessages());

        // Made on the inner device: the counts are the engine's calls only.
        IDirect3DQuery9* pQuery = nullptr;
        if (FAILED(wine.m_pDevice->CreateQuery(D3DQUERYTYPE_EVENT, &pQuery)))
            pQuery = nullptr;
        TFrames bare, overlays, panel;
        for (int round = -1; iResult == 0 && round < iRounds; ++round)
        {
            const bool bWarm = round >= 0;
            app.m_bShowFPS = 0;
            app.SetPanel(false);
            RenderFrame(app, pDevice, pQuery, bare, bWarm);

            app.m_bShowFPS = 1;
            messages.GetMessages().swap(shown);
            RenderFrame(app, pDevice, pQuery, overlays, bWarm);
            messages.GetMessages().swap(shown);

            app.m_bShowFPS = 0;
            app.SetPanel(true);
            app.m_bShowTuningPanel = true;
            RenderFrame(app, pDevice, pQuery, panel, bWarm);
        }
        if (pQuery)
            pQuery->Release();
        if (shown.size() != size_t(Messages))
        {
            std::printf("messages expired during the benchmark: %u left\n", unsigned(shown.size()));
            iResult = 4;
        }
        if (iResult == 0)
        {
            std::printf("screensaver overlays on Wine's device, %u x %u, %d rounds\n", Width, Height, iRounds);
            std::printf("  no overlays: %.4f ms a frame (median; mean %.4f ms, 90%% %.4f ms, 99%% %.4f ms), device "
                        "calls %u, draw calls %u\n",
                        Median(bare.times) * 1e3, Mean(bare.times) * 1e3, Quantile(bare.times, 0.9) * 1e3,
                        Quantile(bare.times, 0.99) * 1e3, bare.uCalls, bare.uDraws);
            Print("FPS text and 14 messages", overlays, bare);
            Print("tuning panel", panel, bare);
        }
        messages.Clear();
        messages.GetTimer().SetSpeed(1.0f);
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        // The device belongs to the benchmark, not to the framework's clean-up.
        app.m_pd3dDevice = nullptr;
    }
    pDevice->Release();
    // The short ctest form matches this line (a pass pattern alone would not see the exit code).
    if (iResult == 0)
        std::printf("benchmark complete\n");
    return iResult;
}
