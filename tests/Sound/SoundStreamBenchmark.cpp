// What streaming costs: an Ogg sound (60 s unless told otherwise) played once through COggStream
// on Wine's DirectSound, against ov_read of the same file into memory. Prints, per round, the
// decoding time of ov_read per second of audio, the CPU time of the stream's worker and monitor
// threads per second of audio and their ratio to ov_read, the worker's share of a core while
// streaming, and the device's pace (seconds of audio per second of the clock).
//
//   SoundStreamBenchmark.exe [--rounds N] [--seconds S]
#include "Engine/SoundDevice.h"
#include "Engine/SoundOggStream.h"
#include "Engine/SoundStream.h"
#include "Sound/SoundTestSupport.h"

#include "../../tools/soundgen/SoundSynth.h"

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// CPU time, kernel plus user, that a thread has used since it began. FILETIME counts steps of 100
// ns, so 10,000,000 of them give 1.0. A thread that has ended can still be asked while its handle
// is open. A failed query counts as no time at all.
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

// Seconds from an arbitrary start, so just the difference of two calls means anything.
double Now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) / double(frequency.QuadPart);
}

// Something like music for the encoder: three drifting tones over a little noise.
std::vector<int16_t> MusicLike(int iSeconds)
{
    const int rate = 44100;
    std::vector<int16_t> samples;
    samples.reserve(size_t(iSeconds) * rate * 2);
    // The fixed seed makes the noise, and so the samples handed to the encoder, the same on every
    // run.
    uint32_t noise = 1;
    double phase[3] = {0, 0, 0};
    for (long i = 0; i < long(iSeconds) * rate; ++i)
    {
        const double t = double(i) / rate;
        const double freqs[3] = {220.0 + 30.0 * std::sin(t * 0.7), 554.0 + 80.0 * std::sin(t * 0.3),
                                 1320.0 + 200.0 * std::sin(t * 1.1)};
        double v = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            // The phase is summed up step by step because the frequency drifts; this keeps each
            // wave free of jumps.
            phase[k] += 2.0 * 3.14159265358979 * freqs[k] / rate;
            v += 0.18 * std::sin(phase[k]);
        }
        for (int c = 0; c < 2; ++c)
        {
            // The unsigned product wraps at 32 bits. The upper 16 bits give 0..65535, so n lies
            // from -0.03 to just under 0.03.
            noise = noise * 1103515245u + 12345u;
            const double n = (double(noise >> 16) / 32768.0 - 1.0) * 0.03;
            // The peak is at most 3 * 0.18 + 0.03 = 0.57 of full scale, about 18677, so the cast
            // to 16 bits cannot overflow.
            samples.push_back(int16_t(std::lround((v + n) * 32767.0)));
        }
    }
    return samples;
}

// Totals for one whole decode, in seconds. All three stay zero when the file cannot be opened, and
// main then takes the requested length as the audio's length.
struct TReference
{
    double dCpu;
    double dWall;
    double dAudioSeconds;
};

TReference DecodeIntoMemory(const std::string& strPath)
{
    TReference reference = {0, 0, 0};
    OggVorbis_File vf;
    if (ov_fopen(strPath.c_str(), &vf) != 0)
        return reference;
    std::vector<char> pcm;
    // ov_pcm_total counts frames, and a 16-bit stereo frame has 4 bytes. Reserving before the
    // clocks start keeps regrowth of the vector out of the measured time.
    pcm.reserve(size_t(ov_pcm_total(&vf, -1)) * 4);
    char step[4096];
    const double dCpu = ThreadCpuSeconds(GetCurrentThread());
    const double dWall = Now();
    int iBitstream = 0;
    // Asks for little-endian, 2-byte, signed samples. Zero ends the loop; a negative result marks
    // a hole or an error in the data, adds nothing and lets the loop go on.
    for (long n; (n = ov_read(&vf, step, sizeof(step), 0, 2, 1, &iBitstream)) != 0;)
        if (n > 0)
            pcm.insert(pcm.end(), step, step + n);
    reference.dCpu = ThreadCpuSeconds(GetCurrentThread()) - dCpu;
    reference.dWall = Now() - dWall;
    // 176400 bytes are one second: 44100 frames of 4 bytes. A full minute gives 10584000 bytes and
    // so 60.0.
    reference.dAudioSeconds = double(pcm.size()) / 176400.0;
    ov_clear(&vf);
    return reference;
}
}

int main(int argc, char** argv)
{
    int iRounds = 3;
    int iSeconds = 60;
    // Options come in pairs. An option at the end without its value is ignored, as is a pair with
    // an unknown name; a value that is no number becomes 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--rounds") == 0)
            iRounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seconds") == 0)
            iSeconds = std::max(1, std::atoi(argv[i + 1]));
    }
    // Encoding happens once, ahead of the rounds, so they all decode the same file and none of
    // them pays for it.
    const std::string strPath = WriteFixtureFile("Benchmark.ogg", SoundSynth::MakeOgg(MusicLike(iSeconds), 44100, 2));
    CTestSoundDevice device;
    if (FAILED(device.GetResult()))
    {
        std::printf("no sound device\n");
        return 1;
    }
    for (int iRound = 1; iRound <= iRounds; ++iRound)
    {
        const TReference reference = DecodeIntoMemory(strPath);
        // A new stream for each round, so its counts of thread time do not carry over from the
        // round before.
        COggStream stream;
        if (!stream.Init() || !stream.Open(0, strPath))
            return 1;
        const double dStart = Now();
        stream.Play(false);
        // The limit is ten times the sound's length, 600 s for 60 s of audio, so a stream that
        // hangs ends the program with an error.
        while (stream.IsPlaying() && Now() - dStart < 10.0 * iSeconds)
            Sleep(20);
        const double dWall = Now() - dStart;
        if (stream.IsPlaying())
        {
            std::printf("the stream did not end\n");
            return 1;
        }
        // Both handles belong to the stream, so they are read while it still exists, after playing
        // has ended and the totals are complete.
        const double dWorker = ThreadCpuSeconds(stream.GetHandle());
        const double dMonitor = ThreadCpuSeconds(stream.GetStream()->GetHandle());
        const double dAudio = reference.dAudioSeconds > 0 ? reference.dAudioSeconds : double(iSeconds);
        // Takes the larger of the two times: a short decode can show little or no CPU time on a
        // coarse thread clock, which would inflate the ratio or leave nothing to divide by.
        const double dReferencePerSecond = std::max(reference.dCpu, reference.dWall) / dAudio;
        std::printf("round %d: %.1f s of audio\n", iRound, dAudio);
        std::printf("  ov_read into memory: %.3f ms CPU, %.3f ms on the clock per second of audio\n",
                    1000.0 * reference.dCpu / dAudio, 1000.0 * reference.dWall / dAudio);
        std::printf("  worker %.3f ms, monitor %.3f ms CPU per second of audio\n", 1000.0 * dWorker / dAudio,
                    1000.0 * dMonitor / dAudio);
        std::printf("  worker and monitor per second of audio / ov_read: %.2f\n",
                    dReferencePerSecond > 0 ? (dWorker + dMonitor) / dAudio / dReferencePerSecond : 0.0);
        // 0.6 s of CPU time over 60 s on the clock prints as 1.00 %.
        std::printf("  worker's share of a core while streaming: %.2f %%\n", 100.0 * dWorker / dWall);
        std::printf("  device pace: %.2f s of audio per second (%.2f s to play it)\n", dAudio / dWall, dWall);
    }
    return 0;
}
