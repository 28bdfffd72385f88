// What the loading screen's progress reports cost the loaders, on Wine's device at 1024 x 768:
// one-step reports (the loaders' OnLoadingProgress) against a bare PeekMessage pump of the same
// length, taking turns. Prints the cost of a report that draws nothing (median and mean against the bare pump),
// the cost of a drawn frame, and the frames drawn a second (the throttle allows 20). Usage:
// LoadingReportBenchmark [reports | --short] (10,000 unless given; the short form makes 300).
#include "Engine/ScreensaverApp.h"

#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "Graphics/WineDevice.h"

#include "Engine/DeviceManager.h"
#include "Engine/RenderToTexture.h"
#include "Engine/Timer.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
const UINT Width = 1024, Height = 768;

// One pass of the same message pump without the loading screen.
double TimeBarePump()
{
    const double dBefore = Seconds();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return Seconds() - dBefore;
}

class CLoadingProduct : public CScreensaverApp
{
public:
    explicit CLoadingProduct(unsigned uReports) : CScreensaverApp("bench.exe"), m_uReports(uReports) {}
    HRESULT UpdateFrame() override { return S_OK; }
    int DeleteSceneObjects() override { return 0; }
    void RenderScene() override {}
    void LoadingScreenHook() override { ++m_uFrames; }
    HRESULT InitScene() override
    {
        m_uLoadingCount = m_uReports;
        m_drawn.reserve(m_uReports);
        m_idle.reserve(m_uReports);
        m_bare.reserve(m_uReports);
        // The bare pump takes turns with the reports, so that both meet the same system.
        double dSeconds = 0.0;
        const double dStart = Seconds();
        for (unsigned i = 0; i < m_uReports; ++i)
        {
            m_bare.push_back(TimeBarePump());
            const unsigned uFramesBefore = m_uFrames;
            const double dBefore = Seconds();
            OnLoadingProgress(0, 0);
            const double dTaken = Seconds() - dBefore;
            dSeconds += dTaken;
            (m_uFrames != uFramesBefore ? m_drawn : m_idle).push_back(dTaken);
        }
        m_dSeconds = dSeconds;
        m_dWallSeconds = Seconds() - dStart;
        return S_OK;
    }

    unsigned m_uReports;
    unsigned m_uFrames = 0;
    std::vector<double> m_drawn, m_idle, m_bare;
    double m_dSeconds = 0.0;     // in the reports
    double m_dWallSeconds = 0.0; // the whole loop, the bare pump's turns included
};


double Mean(const std::vector<double>& values)
{
    double dSum = 0.0;
    for (double d : values)
        dSum += d;
    return values.empty() ? 0.0 : dSum / double(values.size());
}
} // namespace

int main(int argc, char** argv)
{
    const int iReports = IsShortRun(argc, argv) ? 300 : (argc > 1 ? std::atoi(argv[1]) : 10000);
    if (iReports <= 0)
    {
        std::printf("usage: LoadingReportBenchmark [reports | --short]\n");
        return 1;
    }
    CWineDevice device;
    if (!device.Create(Width, Height))
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    int iResult = 0;
    {
        CLoadingProduct app{unsigned(iReports)};
        app.m_pd3dDevice = device.m_pDevice;
        app.m_PresentParams = device.m_parameters;
        app.m_pGlobalTimer = GetGlobalTimer();
        app.m_fScaleX = float(Width) / 1024.0f;
        app.m_fScaleY = float(Height) / 768.0f;
        app.InitDeviceObjects();
        const std::vector<double>& bare = app.m_bare;

        std::printf("%d one-step reports at %ux%u in %.3f s; bare pump %.3f s\n", iReports, Width, Height,
                    app.m_dSeconds, Mean(bare) * double(bare.size()));
        std::printf("report without a frame: median %.2f us, mean %.2f us (%zu reports)\n",
                    Median(app.m_idle) * 1e6, Mean(app.m_idle) * 1e6, app.m_idle.size());
        std::printf("bare pump: median %.2f us, mean %.2f us\n", Median(bare) * 1e6, Mean(bare) * 1e6);
        std::printf("report with a frame: median %.2f ms, mean %.2f ms (%zu frames)\n", Median(app.m_drawn) * 1e3,
                    Mean(app.m_drawn) * 1e3, app.m_drawn.size());
        // The throttle runs on the wall clock.
        const double dRate = app.m_dWallSeconds > 0.0 ? double(app.m_drawn.size()) / app.m_dWallSeconds : 0.0;
        std::printf("frames drawn a second: %.1f (at most 20 by the throttle, plus the full frame)\n", dRate);

        delete app.m_pSplash;
        app.m_pSplash = nullptr;
        app.m_pd3dDevice = nullptr;
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    }
    std::printf("benchmark complete\n");
    return iResult;
}
