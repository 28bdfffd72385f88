// The streaming ring buffer on Wine's DirectSound: sizes and bounds, and, recorded, the
// monitor's stop once everything queued has been heard.
#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundStream.h"
#include "Sound/SoundTestSupport.h"
#include "TestHelpers.h"

#include "../../tools/soundgen/SoundSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
WAVEFORMATEX StereoFormat()
{
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 176400;
    return wfx;
}

std::vector<BYTE> ToneBytes(double dFrequency, double dSeconds)
{
    const std::vector<int16_t> samples = SoundSynth::Tones({{dFrequency, dSeconds}}, 44100, 2, 0.5);
    const BYTE* p = reinterpret_cast<const BYTE*>(samples.data());
    return std::vector<BYTE>(p, p + samples.size() * 2);
}

bool WaitUntilFinished(DirectSoundStream& stream, DWORD dwMs = 10000)
{
    for (DWORD dwWaited = 0; dwWaited < dwMs; dwWaited += 10)
    {
        if (stream.IsFinished())
            return true;
        Sleep(10);
    }
    return false;
}
}

TEST(SoundStream, RingSizesAndBounds)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    DirectSoundStream stream;
    EXPECT_FALSE(stream.Create(nullptr, StereoFormat()));
    EXPECT_EQ(0u, stream.GetAvailableSize());
    CLogWatch log;
    EXPECT_FALSE(stream.Play());
    EXPECT_EQ(1, log.Count("DirectSoundStream == Can't play!\n"));
    ASSERT_TRUE(stream.Create(g_pDS, StereoFormat()));
    EXPECT_EQ(529200u, stream.GetBufferSize());
    EXPECT_EQ(529200u, stream.GetAvailableSize());
    EXPECT_EQ(17640u, stream.GetSilenceBytes());
    EXPECT_EQ(44100u, stream.GetFormat().nSamplesPerSec);

    const std::vector<BYTE> data = ToneBytes(440.0, 2.5);
    ASSERT_TRUE(stream.AddSoundData(data.data(), DWORD(data.size())));
    EXPECT_EQ(529200u - 441000u, stream.GetAvailableSize());
    // More than is free: refused, nothing changes.
    EXPECT_FALSE(stream.AddSoundData(data.data(), DWORD(data.size())));
    EXPECT_EQ(1, log.Count("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"));
    EXPECT_EQ(529200u - 441000u, stream.GetAvailableSize());
    EXPECT_FALSE(stream.AddSoundData(nullptr, 4));
    EXPECT_FALSE(stream.AddSoundData(data.data(), 0));
    ASSERT_TRUE(stream.AddSilence());
    EXPECT_EQ(529200u - 441000u - 17640u, stream.GetAvailableSize());
    EXPECT_EQ(441000u + 17640u, stream.GetUnplayedBytes());
    // Stop of a stream that does not play: false, the queued data stays.
    EXPECT_FALSE(stream.Stop());
    EXPECT_EQ(529200u - 441000u - 17640u, stream.GetAvailableSize());

    // Muted, a volume is only stored; unmuting applies it.
    EXPECT_TRUE(stream.SetVolume(100));
    stream.ToggleMute();
    EXPECT_EQ(0, stream.GetVolume());
    EXPECT_TRUE(stream.SetVolume(50));
    EXPECT_EQ(0, stream.GetVolume());
    stream.ToggleMute();
    EXPECT_EQ(50, stream.GetVolume());
}

TEST(SoundStream, PlayWithNothingQueuedFinishesAtOnce)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    DirectSoundStream stream;
    ASSERT_TRUE(stream.Create(g_pDS, StereoFormat()));
    ASSERT_TRUE(stream.Play());
    EXPECT_TRUE(WaitUntilFinished(stream, 2000));
    EXPECT_FALSE(stream.IsPlaying());
    EXPECT_EQ(529200u, stream.GetAvailableSize());
}

// A ring that held 1.5 s of 440 Hz is given 0.5 s of 880 Hz: the monitor stops it once the play
// cursor has passed the 880 Hz data, however fast the device drains, so little or none of the
// old data is heard; with silence added after the data, none at all.
TEST(SoundStream, AnExhaustedStreamStopsWithoutReplayingOldData)
{
    for (bool bSilence : {false, true})
    {
        SCOPED_TRACE(bSilence ? "with silence" : "without silence");
        CTestSoundDevice device;
        ASSERT_EQ(S_OK, device.GetResult());
        std::unique_ptr<DirectSoundStream> pStream(new DirectSoundStream);
        ASSERT_TRUE(pStream->Create(g_pDS, StereoFormat()));
        Wait(150);
        const std::vector<BYTE> old = ToneBytes(440.0, 1.5);
        ASSERT_TRUE(pStream->AddSoundData(old.data(), DWORD(old.size())));
        ASSERT_TRUE(pStream->Play());
        ASSERT_TRUE(WaitUntilFinished(*pStream));
        Wait(150);
        const std::vector<BYTE> fresh = ToneBytes(880.0, 0.5);
        ASSERT_TRUE(pStream->AddSoundData(fresh.data(), DWORD(fresh.size())));
        if (bSilence)
        {
            ASSERT_TRUE(pStream->AddSilence());
        }
        ASSERT_TRUE(pStream->Play());
        ASSERT_TRUE(WaitUntilFinished(*pStream));
        Wait(300);
        pStream.reset();
        device.Release();
        CRecording recording;
        ASSERT_TRUE(recording.Load());
        const std::string kinds = recording.Kinds();
        const size_t lastB = kinds.rfind('b');
        ASSERT_NE(std::string::npos, lastB) << kinds;
        const std::string after = kinds.substr(lastB + 1);
        const size_t nOld = size_t(std::count(after.begin(), after.end(), 'a'));
        EXPECT_LE(nOld, bSilence ? 0u : 5u) << kinds;
        EXPECT_GE(recording.Count('a'), 27) << kinds;
        EXPECT_GE(recording.Count('b'), 8) << kinds;
    }
}
