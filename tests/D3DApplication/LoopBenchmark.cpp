// The main loop's cost per frame: Run with a clear-only frame, limiter and v-sync off, against a
// bare loop of PeekMessage, Clear and Present on the same device. Both go through the counting
// device, so they pay the same forwarding and the device calls per frame can be compared.
// Rounds alternate between the two; medians are printed, and the median of the paired ratios.
#include "BenchmarkArgs.h"
#include "D3DApplication/CountingDevice.h"
#include "Engine/D3DApplication.h"
#include "Engine/DeviceManager.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// Fewer for "--short".
int Frames = 2000;
int Rounds = 11;

double Seconds()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
}

struct TResult
{
    double dSeconds;
    unsigned uCalls;
};

class CBenchApp : public CD3DApplication
{
public:
    CBenchApp(IDirect3D9* pD3D, CCountingDevice* pDevice, HWND hWnd, const D3DPRESENT_PARAMETERS& parameters)
        : CD3DApplication(std::string()), m_pCounting(pDevice)
    {
        pD3D->AddRef();
        pDevice->AddRef();
        m_pD3D = pD3D;
        m_pd3dDevice = pDevice;
        m_hMainWnd = m_hFocusWnd = hWnd;
        m_PresentParams = parameters;
        m_bWindowedDevice = TRUE;
        m_bInitialized = m_bRenderActive = 1;
        CDeviceManager::GetInstance()->SetDevice(pDevice);
    }

    bool IsTimeToRender() override { return true; }
    HRESULT Render() override
    {
        // Frame 1 starts the clock and frame Frames + 1 stops it: Frames whole passes between.
        if (++m_nFrames == 1)
        {
            m_pCounting->ClearCounts();
            m_dStart = Seconds();
        }
        else if (m_nFrames == Frames + 1)
        {
            m_result = {Seconds() - m_dStart, m_pCounting->m_uCalls};
            PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
        }
        return m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 64), 1.0f, 0);
    }
    HRESULT ReleaseDeviceObjects() override
    {
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        return S_OK;
    }

    TResult m_result = {};

private:
    CCountingDevice* m_pCounting;
    int m_nFrames = 0;
    double m_dStart = 0.0;
};

WNDCLASSA MakeClass()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CD3DApplication::WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "MariveloLoopBenchmark";
    RegisterClassA(&wc);
    return wc;
}

TResult RunFramework(IDirect3D9* pD3D, CCountingDevice* pDevice, const D3DPRESENT_PARAMETERS& parameters)
{
    // The close path destroys the main window: a window of its own for every round.
    const WNDCLASSA wc = MakeClass();
    HWND hWnd = CreateWindowA(wc.lpszClassName, "Run", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, wc.hInstance, nullptr);
    CBenchApp app(pD3D, pDevice, hWnd, parameters);
    app.Run();
    return app.m_result;
}

TResult RunBare(CCountingDevice* pDevice)
{
    pDevice->ClearCounts();
    const double dStart = Seconds();
    MSG msg;
    for (int i = 0; i < Frames; ++i)
    {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 64), 1.0f, 0);
        pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }
    return {Seconds() - dStart, pDevice->m_uCalls};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
}

int main(int argc, char** argv)
{
    if (IsShortRun(argc, argv))
    {
        Frames = 50;
        Rounds = 1;
    }
    const WNDCLASSA wc = MakeClass();
    HWND hDeviceWnd =
        CreateWindowA(wc.lpszClassName, "device", WS_POPUP, 0, 0, 256, 256, nullptr, nullptr, wc.hInstance, nullptr);
    IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = 256;
    parameters.BackBufferHeight = 256;
    parameters.hDeviceWindow = hDeviceWnd;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* pInner = nullptr;
    if (!pD3D || FAILED(pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hDeviceWnd,
                                           D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &pInner)))
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    CCountingDevice* pDevice = new CCountingDevice(pInner);
    pInner->Release();

    RunBare(pDevice); // warm-up
    std::vector<double> runTimes, bareTimes, ratios;
    unsigned uRunCalls = 0, uBareCalls = 0;
    for (int nRound = 0; nRound < Rounds; ++nRound)
    {
        const TResult bare = RunBare(pDevice);
        const TResult run = RunFramework(pD3D, pDevice, parameters);
        bareTimes.push_back(bare.dSeconds);
        runTimes.push_back(run.dSeconds);
        ratios.push_back(run.dSeconds / bare.dSeconds);
        uBareCalls = bare.uCalls;
        uRunCalls = run.uCalls;
    }
    const double dRun = Median(runTimes) / Frames, dBare = Median(bareTimes) / Frames;
    std::printf("frames per round: %d, rounds: %d (medians)\n", Frames, Rounds);
    std::printf("Run:       %8.1f us/frame, %.2f device calls/frame\n", dRun * 1e6, double(uRunCalls) / Frames);
    std::printf("bare loop: %8.1f us/frame, %.2f device calls/frame\n", dBare * 1e6, double(uBareCalls) / Frames);
    // The median of the paired rounds' ratios: a round next to its pair shares the machine's load.
    std::printf("ratio Run / bare: %.3f (medians %.3f; goal at most 1.05)\n", Median(ratios), dRun / dBare);
    pDevice->Release();
    pD3D->Release();
    DestroyWindow(hDeviceWnd);
    return 0;
}
