// What the music costs a frame: CMusicPlayer::ProcessCommands in a fade on stand-in library tracks
// (the stand-in "bass.dll" beside this program) against a bare loop of CMusicTrack::SetVolume on
// the same track, with the heap allocations each makes a frame; and the CPU time a second of
// wall-clock time of the DirectShow worker while a 1 s WAV plays looped (a worker that spins on
// its wait shows here).
//
//   MusicBenchmark.exe [--rounds N] [--frames F] [--seconds S]
#include "Engine/DirectShowObject.h"
#include "Engine/MusicPlayer.h"
#include "Engine/MusicTrack.h"
#include "Sound/SoundTestSupport.h"

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
std::atomic<long> g_lAllocations{0};

double Now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

double ThreadCpuSeconds(HANDLE hThread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(hThread, &created, &exited, &kernel, &user))
        return 0.0;
    const auto toSeconds = [](const FILETIME& t) {
        return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return toSeconds(kernel) + toSeconds(user);
}

struct TFrameCost
{
    double dMicroseconds;
    double dAllocations;
};

TFrameCost FadeFrames(int iFrames)
{
    CMusicPlayer player;
    for (int i = 0; i < 3; ++i)
        player.AddTrack("track.ogg", MUSIC_TRACK_OGG_STREAM, 0, 100);
    // A fade that lasts the whole run: every frame computes and sets a volume.
    player.SetFadeInTime(1.0e6f);
    player.Play(false, true);
    const long lBefore = g_lAllocations.load();
    const double dStart = Now();
    for (int i = 0; i < iFrames; ++i)
        player.ProcessCommands();
    const double dSeconds = Now() - dStart;
    const TFrameCost cost = {dSeconds / iFrames * 1e6, double(g_lAllocations.load() - lBefore) / iFrames};
    if (player.GetState() != CMusicPlayer::CMD_FADE_IN)
        std::printf("warning: the player left its fade (state %d)\n", player.GetState());
    return cost;
}

TFrameCost BareFrames(int iFrames)
{
    CMusicPlayer player;
    player.AddTrack("track.ogg", MUSIC_TRACK_OGG_STREAM, 0, 100);
    CMusicTrack* pTrack = player.GetTrack(0);
    pTrack->Play(false);
    const long lBefore = g_lAllocations.load();
    const double dStart = Now();
    for (int i = 0; i < iFrames; ++i)
        pTrack->SetVolume(i % 100);
    const double dSeconds = Now() - dStart;
    return {dSeconds / iFrames * 1e6, double(g_lAllocations.load() - lBefore) / iFrames};
}

// CPU seconds of the worker a second, or a negative value when the file does not play.
double WorkerCpuPerSecond(double dSeconds)
{
    DirectShowObject player;
    if (!player.Init() || !player.Open(FixturePath("SINE440.WAV")) || !player.Play(true))
        return -1.0;
    const double dCpuStart = ThreadCpuSeconds(player.GetHandle());
    const double dStart = Now();
    while (Now() - dStart < dSeconds)
        Sleep(50);
    const double dCpu = ThreadCpuSeconds(player.GetHandle()) - dCpuStart;
    const double dWall = Now() - dStart;
    std::printf("  DirectShow: %d completions in %.2f s\n", player.GetCompletionCount(), dWall);
    player.Stop();
    return dCpu / dWall;
}
}

void* operator new(std::size_t size)
{
    ++g_lAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    int iRounds = 3;
    int iFrames = 200000;
    double dSeconds = 5.0;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (!std::strcmp(argv[i], "--rounds"))
            iRounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--frames"))
            iFrames = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seconds"))
            dSeconds = std::atof(argv[i + 1]);
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    for (int iRound = 1; iRound <= iRounds; ++iRound)
    {
        const TFrameCost fade = FadeFrames(iFrames);
        const TFrameCost bare = BareFrames(iFrames);
        std::printf("round %d: ProcessCommands in a fade %.3f us a frame (%.2f allocations), bare SetVolume "
                    "%.3f us (%.2f allocations), ratio %.2f\n",
                    iRound, fade.dMicroseconds, fade.dAllocations, bare.dMicroseconds, bare.dAllocations,
                    fade.dMicroseconds / bare.dMicroseconds);
        const double dWorker = WorkerCpuPerSecond(dSeconds);
        if (dWorker < 0.0)
        {
            std::printf("round %d: the DirectShow file did not play\n", iRound);
            return 1;
        }
        std::printf("round %d: DirectShow worker CPU %.4f s a second while looping\n", iRound, dWorker);
    }
    CoUninitialize();
    return 0;
}
