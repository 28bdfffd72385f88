// Benchmark. Prints what one frame of a camera state costs on the CPU: a camera switcher's step
// over six animated cameras (cutting every few seconds) and the camera path's evaluation of an
// eight-point visit, against the bare frame-clock advance they ride on; and the allocations all
// those frames made. Runs on the fixed-step clock (0.04 s frames), without a device.
#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "CameraPath.h"
#include "CameraSwitcher.h"
#include "Engine/Camera.h"
#include "Engine/Timer.h"
#include "Utils/LiveAllocations.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The comma operator runs EnableFixedStepTimer() while this constant is initialised, ahead of the
// first GetGlobalTimer() call in main.
const bool g_bFixedStep = (EnableFixedStepTimer(), true);
const float FrameStep = 0.04f;

// The tour owns its cameras, while the switcher's records hold raw pointers to them. Members are
// destroyed in reverse order, so the switcher goes before the cameras it points at.
struct TTour
{
    std::vector<std::unique_ptr<Camera>> cameras;
    CameraSwitcher switcher;
    CameraPath path;
    float fPathTime = 0.0f;
};

void BuildTour(TTour& tour)
{
    for (int i = 0; i < 6; ++i)
    {
        tour.cameras.emplace_back(new Camera("Camera_u_0" + std::to_string(i + 1)));
        Camera* pCamera = tour.cameras.back().get();
        // 301 keys 33 ms apart: the last is at 9900 ms, with x at 3000.
        for (int k = 0; k <= 300; ++k)
        {
            D3DXMATRIX m;
            D3DXMatrixTranslation(&m, float(k * 10), float(i * 100), -1000.0f);
            pCamera->AddMatrixFrame(float(k * 33), m);
        }
        CameraRecord record;
        record.pCamera = pCamera;
        // Speeds run from 1.0 to 2.25, so the flights end at different times against the 7 s
        // period. Camera 0 needs 9.9 s and is cut by the period; camera 2, at 1.5, reaches its
        // last key after 6.6 s and is cut there.
        record.fSpeed = 1.0f + 0.25f * float(i);
        record.iSwitchPeriod = 7;
        record.bContinuous = i % 2 == 1;
        record.bHoldHeight = i % 3 == 0;
        tour.switcher.Add(record);
    }
    for (int p = 0; p < 8; ++p)
    {
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, float(p * 2000), float((p % 3) * 700), -1500.0f + float(p * 50));
        tour.path.AddPoint(float(p * 10), m);
    }
    // Called once all eight points are in, before the first GetMatrix.
    tour.path.BuildSegments();
}

// One frame of the tour's camera work; the sink keeps the results alive.
float TourFrame(TTour& tour, bool bSwitcher, bool bPath)
{
    // The clock advances in every variant, so subtracting the bare run leaves only the cost of the
    // switcher or the path.
    GetGlobalTimer()->Update();
    float fSink = 0.0f;
    if (bSwitcher)
    {
        Camera* pCamera = tour.switcher.Step(false, 9999999.0f);
        fSink += tour.switcher.GetBlend() + (pCamera ? pCamera->GetAnimationTime() : 0.0f);
    }
    if (bPath)
    {
        tour.fPathTime += FrameStep;
        // 70 is the time of the last point (p = 7), so the visit starts over there.
        if (tour.fPathTime > 70.0f)
            tour.fPathTime = 0.0f;
        fSink += tour.path.GetMatrix(tour.fPathTime)._41;
    }
    return fSink;
}

// Times each round as a whole and returns the median, so a few disturbed rounds barely matter. The
// tour is not reset between rounds or calls.
double NanosecondsPerFrame(TTour& tour, bool bSwitcher, bool bPath, int iFrames, int iRounds, float* pSink)
{
    std::vector<double> rounds;
    for (int r = 0; r < iRounds; ++r)
    {
        const double dStart = Seconds();
        for (int i = 0; i < iFrames; ++i)
            *pSink += TourFrame(tour, bSwitcher, bPath);
        rounds.push_back((Seconds() - dStart) * 1e9 / iFrames);
    }
    return Median(rounds);
}
}

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    // A short round covers 2000 * 0.04 = 80 s of tour time, enough for several cuts at a 7 s
    // period.
    const int iFrames = bShort ? 2000 : 50000;
    const int iRounds = bShort ? 3 : 15;
    GetGlobalTimer()->SetSpeed(FrameStep);
    srand(1);
    TTour tour;
    BuildTour(tour);
    float fSink = 0.0f;
    // Enters the switcher outside the timed rounds; TourFrame always passes false.
    tour.switcher.Step(true, 9999999.0f);

    const double dBare = NanosecondsPerFrame(tour, false, false, iFrames, iRounds, &fSink);
    const double dSwitcher = NanosecondsPerFrame(tour, true, false, iFrames, iRounds, &fSink);
    const double dPath = NanosecondsPerFrame(tour, false, true, iFrames, iRounds, &fSink);
    const double dBoth = NanosecondsPerFrame(tour, true, true, iFrames, iRounds, &fSink);
    // Counted in a loop of its own, which keeps the rounds vector's allocations out of the figure.
    const unsigned uBefore = GetAllocationCount();
    for (int i = 0; i < iFrames; ++i)
        fSink += TourFrame(tour, true, true);
    const unsigned uAllocations = GetAllocationCount() - uBefore;

    std::printf("camera tour frame, median of %d rounds of %d frames (%.2f s of tour time a round):\n", iRounds,
                iFrames, double(iFrames) * FrameStep);
    std::printf("  bare clock advance:        %8.1f ns\n", dBare);
    std::printf("  switcher step:             %8.1f ns (%.1f ns over the bare frame)\n", dSwitcher, dSwitcher - dBare);
    std::printf("  path evaluation:           %8.1f ns (%.1f ns over the bare frame)\n", dPath, dPath - dBare);
    std::printf("  switcher and path:         %8.1f ns (%.1f ns over the bare frame)\n", dBoth, dBoth - dBare);
    std::printf("  allocations in %d frames with cuts: %u\n", iFrames, uAllocations);
    // Printing the sum makes the results observable, so the compiler can't drop the measured work.
    std::printf("(sink %.3f)\n", double(fSink));
    return 0;
}
