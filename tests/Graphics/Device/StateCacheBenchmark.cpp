// Benchmark: a frame's worth of state sets through the wrapper's caches against Wine's device,
// and the same sets straight to the device. Prints times and device calls; passes or fails
// nothing. Run: build/wine-run build/tests/Graphics/Device/StateCacheBenchmark.exe [frames]
#include "BenchmarkArgs.h"
#include "Engine/DeviceManager.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// One state set as data, so that the cached and the direct path replay exactly the same list. For
// 'R' index is the render state and type stays 0; for 'T' and 'S' index is the stage or sampler
// and type the state in it.
struct TSet
{
    char kind; // 'R' render, 'T' texture stage, 'S' sampler
    DWORD index, type, value;
};

// 100 objects of a few materials, 20 sets each: most repeat what the object before set.
std::vector<TSet> MakeFrame()
{
    std::vector<TSet> sets;
    for (DWORD i = 0; i < 100; ++i)
    {
        // Objects 0, 10, ... 90 blend. Each of them changes four values (depth write, blend
        // enable, source and destination blend) and the object after it changes them back.
        const bool bBlend = i % 10 == 0;
        // ThroughCache finds the object borders with i % 20, so the number of entries here, the
        // pointer range in the insert below and the 20 and 19 there must change together.
        const TSet object[20] = {
            {'R', D3DRS_ZENABLE, 0, 1},
            {'R', D3DRS_ZWRITEENABLE, 0, bBlend ? 0u : 1u},
            {'R', D3DRS_ALPHABLENDENABLE, 0, bBlend ? 1u : 0u},
            {'R', D3DRS_SRCBLEND, 0, bBlend ? DWORD(D3DBLEND_SRCALPHA) : DWORD(D3DBLEND_ONE)},
            {'R', D3DRS_DESTBLEND, 0, bBlend ? DWORD(D3DBLEND_INVSRCALPHA) : DWORD(D3DBLEND_ZERO)},
            {'R', D3DRS_CULLMODE, 0, D3DCULL_CCW},
            {'R', D3DRS_LIGHTING, 0, 1},
            {'R', D3DRS_FOGENABLE, 0, 1},
            {'R', D3DRS_FOGCOLOR, 0, 0x00204060},
            {'R', D3DRS_AMBIENT, 0, 0x00303030},
            {'T', 0, D3DTSS_COLOROP, D3DTOP_MODULATE},
            {'T', 0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
            {'T', 0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
            {'T', 0, D3DTSS_ALPHAOP, i % 2 ? DWORD(D3DTOP_MODULATE) : DWORD(D3DTOP_SELECTARG1)},
            {'T', 1, D3DTSS_COLOROP, D3DTOP_DISABLE},
            {'S', 0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
            {'S', 0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
            {'S', 0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},
            {'S', 0, D3DSAMP_ADDRESSU, i % 4 == 0 ? DWORD(D3DTADDRESS_CLAMP) : DWORD(D3DTADDRESS_WRAP)},
            {'S', 0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
        };
        // 100 objects of 20 sets give a frame of 2000 sets.
        sets.insert(sets.end(), object, object + 20);
    }
    return sets;
}

// Replays the list through the manager. With bBrackets each run of 20 sets stands between
// PushStates and PopStates, so the cost of saving and restoring is in the figures too.
void ThroughCache(CDeviceManager& manager, const std::vector<TSet>& sets, bool bBrackets)
{
    for (size_t i = 0; i < sets.size(); ++i)
    {
        // Sets 0, 20, 40 ... open a bracket before they are made, and sets 19, 39, 59 ... close it
        // after. The pairs balance only because the list length is a multiple of 20.
        if (bBrackets && i % 20 == 0)
            manager.PushStates();
        const TSet& s = sets[i];
        if (s.kind == 'R')
            manager.SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.index), s.value);
        else if (s.kind == 'T')
            manager.SetTextureStageState(s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.type), s.value);
        else
            manager.SetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.type), s.value);
        if (bBrackets && i % 20 == 19)
            manager.PopStates();
    }
}

// The baseline. It picks the call by kind in the same way as ThroughCache, so loop and branches
// cost both alike and the difference in time comes from the manager.
void Direct(IDirect3DDevice9* pDevice, const std::vector<TSet>& sets)
{
    for (const TSet& s : sets)
    {
        if (s.kind == 'R')
            pDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.index), s.value);
        else if (s.kind == 'T')
            pDevice->SetTextureStageState(s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.type), s.value);
        else
            pDevice->SetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.type), s.value);
    }
}

// Takes a start value from QueryPerformanceCounter and gives the seconds since then: ticks passed
// divided by ticks per second, as doubles so that fractions of a second survive.
double Seconds(LARGE_INTEGER start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

// Device calls of one frame (after the first) through the cache, counted on the recording device.
unsigned CountCachedCalls(const std::vector<TSet>& sets, bool bBrackets)
{
    // Declared before the manager and so destroyed after it: the manager holds a pointer to this
    // device for its whole life.
    CRecordingDevice device;
    CDeviceManager manager;
    manager.SetDevice(&device);
    // The first pass only brings the cache to the state at the end of a frame. Its calls are
    // cleared, so the second pass counts a frame that follows another one, as in a running
    // program.
    ThroughCache(manager, sets, bBrackets);
    device.ClearCounts();
    ThroughCache(manager, sets, bBrackets);
    return device.GetStateCalls();
}
} // namespace

int main(int argc, char** argv)
{
    // A short run takes 20 frames whatever else is given; otherwise the first argument is the
    // number of frames, and without one it is 2000.
    const int iFrames = IsShortRun(argc, argv) ? 20 : argc > 1 ? atoi(argv[1]) : 2000;
    const std::vector<TSet> sets = MakeFrame();
    CWineDevice wine;
    // Without a device there is nothing to measure. The exit code stays 0 because the benchmark
    // never fails.
    if (!wine.Create())
    {
        printf("no Direct3D 9 device\n");
        return 0;
    }
    CDeviceManager manager;
    manager.SetDevice(wine.m_pDevice);

    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (int f = 0; f < iFrames; ++f)
        Direct(wine.m_pDevice, sets);
    const double dDirect = Seconds(start);

    double dTimes[2];
    // Pass 0 is plain and pass 1 bracketed; b is also the index into dTimes. Both use the same
    // manager, so the second starts with the cache as the first left it.
    for (int b = 0; b < 2; ++b)
    {
        QueryPerformanceCounter(&start);
        for (int f = 0; f < iFrames; ++f)
            ThroughCache(manager, sets, b != 0);
        dTimes[b] = Seconds(start);
    }

    // The calls are counted apart from the timed loops, on another device and manager, so the
    // counting adds nothing to the times above.
    const unsigned uPlain = CountCachedCalls(sets, false);
    const unsigned uBracketed = CountCachedCalls(sets, true);
    printf("%d frames of %u state sets on Wine's device\n", iFrames, static_cast<unsigned>(sets.size()));
    printf("straight to the device:        %8.1f us a frame, %u device calls a frame\n", dDirect * 1e6 / iFrames,
           static_cast<unsigned>(sets.size()));
    // The two ratios are against the direct run: below 1 means less time or fewer calls. With 2000
    // sets, 500 device calls would print as 0.250.
    printf("through the cache:             %8.1f us a frame, %u device calls a frame (time %.2f, calls %.3f)\n",
           dTimes[0] * 1e6 / iFrames, uPlain, dTimes[0] / dDirect, double(uPlain) / sets.size());
    printf("through the cache, bracketed:  %8.1f us a frame, %u device calls a frame (time %.2f, calls %.3f)\n",
           dTimes[1] * 1e6 / iFrames, uBracketed, dTimes[1] / dDirect, double(uBracketed) / sets.size());
    return 0;
}
