// Benchmark: 2000 short strings a frame through CachedText with the carried Latin font on Wine's
// device, queued anew every frame (text that changes) and drawn again from the built quads (text
// that stays). Prints CPU time a frame and the device calls of one frame, counted on the
// recording device; passes or fails nothing.
// Run: build/wine-run build/tests/Graphics/TextBenchmark.exe [frames]
#include "BenchmarkArgs.h"
#include "Engine/BitmapFont.h"
#include "Engine/CachedText.h"
#include "Engine/DeviceManager.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"

#include <cstdio>
#include <cstdlib>

namespace
{
const int Strings = 2000;
const UINT ScreenWidth = 1024;
const UINT ScreenHeight = 768;

// 2000 strings of 8 characters in 20 columns of 100 rows, changing with the frame: 16000
// characters, within the 16384 that 16-bit indices reach.
void QueueFrame(CachedText& text, int iFrame)
{
    text.Clear();
    char szText[32];
    const D3DXCOLOR color(0.9f, 1.0f, 0.8f, 1.0f);
    for (int i = 0; i < Strings; ++i)
    {
        std::snprintf(szText, sizeof(szText), "Item%04d", (i * 7 + iFrame) % 10000);
        text.AddText(szText, D3DXVECTOR2(float(i % 20) * 51.2f, float(i / 20) * 7.6f), color, 0.18f);
    }
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

// User and kernel time of the whole process (Wine's own threads included), seconds.
double ProcessSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto toSeconds = [](const FILETIME& t) {
        return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return toSeconds(kernel) + toSeconds(user);
}

struct TTimes
{
    double dQueue = 0.0;    // Clear and AddText, wall time
    double dBuild = 0.0;    // the quads written into the vertex array, wall time
    double dSubmit = 0.0;   // queueing and Draw, wall time
    double dFrame = 0.0;    // the whole frame with Present, wall time
    double dProcess = 0.0;  // process CPU time over the frames
};

TTimes RunFrames(IDirect3DDevice9* pDevice, CachedText& text, int iFrames, bool bRequeue)
{
    TTimes times;
    const double dProcessStart = ProcessSeconds();
    for (int f = 0; f < iFrames; ++f)
    {
        LARGE_INTEGER start, queued, built, submitted, presented;
        QueryPerformanceCounter(&start);
        if (bRequeue)
            QueueFrame(text, f);
        QueryPerformanceCounter(&queued);
        text.Build();
        QueryPerformanceCounter(&built);
        pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
        pDevice->BeginScene();
        text.Draw();
        QueryPerformanceCounter(&submitted);
        pDevice->EndScene();
        pDevice->Present(nullptr, nullptr, nullptr, nullptr);
        QueryPerformanceCounter(&presented);
        times.dQueue += Seconds(start, queued);
        times.dBuild += Seconds(queued, built);
        times.dSubmit += Seconds(start, submitted);
        times.dFrame += Seconds(start, presented);
    }
    times.dProcess = ProcessSeconds() - dProcessStart;
    return times;
}

// Device calls of the second frame of each kind, on the recording device.
void CountCalls(CachedText& text, unsigned& uDraws, unsigned& uStates, unsigned& uBuffers, bool bRequeue)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pWine = pManager->GetDevice();
    CRecordingDevice device;
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(&device);
    QueueFrame(text, 0);
    text.Draw();
    device.ClearCounts();
    if (bRequeue)
        QueueFrame(text, 1);
    text.Draw();
    uDraws = device.m_uDraws;
    uStates = device.GetStateCalls();
    uBuffers = unsigned(device.m_vertexBufferLengths.size() + device.m_indexBufferLengths.size());
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(pWine);
}

void Report(const char* szKind, const TTimes& times, int iFrames, unsigned uDraws, unsigned uStates,
            unsigned uBuffers)
{
    const double dUs = 1e6 / iFrames;
    std::printf("%s\n    %7.1f us queueing + %7.1f us building + %7.1f us Draw (upload and submit) = %7.1f us\n"
                "    %7.1f us the whole frame with Present; %7.1f us process CPU (Wine's threads too)\n"
                "    %u draw call(s), %u state sets, %u buffers made a frame\n",
                szKind, times.dQueue * dUs, times.dBuild * dUs, (times.dSubmit - times.dQueue - times.dBuild) * dUs,
                times.dSubmit * dUs, times.dFrame * dUs, times.dProcess * dUs, uDraws, uStates, uBuffers);
}
} // namespace

int main(int argc, char** argv)
{
    const int iFrames = IsShortRun(argc, argv) ? 3 : argc > 1 ? std::atoi(argv[1]) : 300;
    CWineDevice wine;
    if (!wine.Create(ScreenWidth, ScreenHeight))
    {
        std::printf("no Direct3D 9 device\n");
        return 0;
    }
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(wine.m_pDevice);
    BitmapFont font;
    if (!font.LoadFromResource("NEWFONT.FNT"))
    {
        std::printf("NEWFONT.FNT did not load\n");
        return 0;
    }
    CachedText text;
    text.SetFont(&font);

    unsigned uDraws[2], uStates[2], uBuffers[2];
    CountCalls(text, uDraws[0], uStates[0], uBuffers[0], true);
    CountCalls(text, uDraws[1], uStates[1], uBuffers[1], false);

    // One frame first, so that buffers and Wine's shaders exist before timing.
    QueueFrame(text, 0);
    RunFrames(wine.m_pDevice, text, 1, false);
    const TTimes requeued = RunFrames(wine.m_pDevice, text, iFrames, true);
    const TTimes cached = RunFrames(wine.m_pDevice, text, iFrames, false);

    std::printf("%d frames of %d strings (%u characters) on Wine's %u x %u device\n", iFrames, Strings,
                text.GetQueuedCharacters(), ScreenWidth, ScreenHeight);
    Report("queued anew and built every frame:", requeued, iFrames, uDraws[0], uStates[0], uBuffers[0]);
    Report("drawn again from the built quads:", cached, iFrames, uDraws[1], uStates[1], uBuffers[1]);

    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    return 0;
}
