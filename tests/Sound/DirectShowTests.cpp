// DirectShow playback of a 1 s WAV fixture through Wine's filter graph (GStreamer decodes). The
// graph feeds its renderer in real time, so each play lasts about a second of wall-clock time;
// the tests wait for states and completions, never for a time.
#include "SoundTestSupport.h"

#include "Engine/DirectShowObject.h"
#include "Engine/Log.h"
#include "Engine/MusicTrack.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
class DirectShowFixture : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

// Polls up to 20 s.
bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (condition())
            return true;
        Sleep(10);
    }
    return condition();
}

double ThreadSeconds(HANDLE hThread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(hThread, &created, &exited, &kernel, &user))
        return -1.0;
    auto seconds = [](const FILETIME& ft) {
        return double((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}
}

TEST_F(DirectShowFixture, PlaysEndsPlaysAgainAndLoops)
{
    DirectShowObject player;
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(player.Open(FixturePath("SINE440.WAV")));
    EXPECT_NEAR(player.GetDuration(), 1.0f, 0.01f);

    EXPECT_TRUE(player.SetVolume(50));
    EXPECT_EQ(player.GetVolume(), 50);
    EXPECT_TRUE(player.Stop());   // already stopped: nothing to do

    // Once: it ends by itself, rewound; a second play plays it again from the start (a worker
    // that trusted WaitForCompletion would stop the replay at once).
    for (int iRound = 1; iRound <= 2; ++iRound)
    {
        ASSERT_TRUE(player.Play(false));
        EXPECT_TRUE(player.IsPlaying());
        ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); })) << "round " << iRound;
        EXPECT_EQ(player.GetCompletionCount(), iRound);
        EXPECT_EQ(player.GetState(), DSHOW_STOPPED);
    }
    EXPECT_GT(player.GetCompletionCount(), 0);

    // Looped: completions go on and it keeps playing; its worker waits without spinning.
    const double dCpuBefore = ThreadSeconds(player.GetHandle());
    ASSERT_TRUE(player.Play(true));
    ASSERT_TRUE(WaitFor([&] { return player.GetCompletionCount() >= 4; }));
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_LT(ThreadSeconds(player.GetHandle()) - dCpuBefore, 0.5);
    EXPECT_TRUE(player.Stop());
    EXPECT_FALSE(player.IsPlaying());
    const int iCompletions = player.GetCompletionCount();
    Sleep(1500);
    EXPECT_EQ(player.GetCompletionCount(), iCompletions);
}

TEST_F(DirectShowFixture, MuteAndRangeThroughTheTrack)
{
    DirectShowObject* pObject = new DirectShowObject();
    ASSERT_TRUE(pObject->Init());
    ASSERT_TRUE(pObject->Open(FixturePath("SINE440.WAV")));
    CMusicTrack track;
    track.SetDirectShowObject(pObject);
    track.SetVolume(50);
    track.ToggleMute();
    EXPECT_EQ(pObject->GetVolume(), 0);
    track.ToggleMute();
    EXPECT_EQ(pObject->GetVolume(), 50);
    // 0 % of 20..80 is 20 %: -34.95 dB.
    track.SetVolumeRange(20, 80);
    track.SetVolume(0);
    EXPECT_EQ(track.GetVolume(), 20);
    EXPECT_EQ(pObject->GetVolume(), 20);
    // The track owns the object and releases it while it plays.
    track.Play(true);
    EXPECT_TRUE(track.IsPlaying());
    track.Release();
    EXPECT_FALSE(track.IsPlaying());
    EXPECT_EQ(track.GetDuration(), 0.0f);
}

TEST_F(DirectShowFixture, UnrenderableFileIsLogged)
{
    const std::string strPath = WriteFixtureFile("notmusic.mp3", "this is not a sound file at all");
    DirectShowObject player;
    ASSERT_TRUE(player.Init());
    const size_t nLogStart = g_log.GetText().size();
    EXPECT_FALSE(player.Open(strPath));
    EXPECT_NE(g_log.GetText().find("m_pGraphBuilder->RenderFile FAILED: ", nLogStart), std::string::npos);
}

// The graph opens a DirectSound device of its own: recorded alone, the fixture's 440 Hz (half of
// full scale) comes at the volume set: 50 % is -1505 hundredths, -15.05 dB.
TEST_F(DirectShowFixture, RecordedAtItsVolume)
{
    {
        DirectShowObject player;
        ASSERT_TRUE(player.Init());
        ASSERT_TRUE(player.Open(FixturePath("SINE440.WAV")));
        ASSERT_TRUE(player.SetVolume(50));
        ASSERT_TRUE(player.Play(false));
        ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    }
    CRecording recording;
    ASSERT_TRUE(recording.Load());
    // The recording comes in bursts of about 0.1 s (the device drains faster than the graph
    // feeds it): the tone and its level are read in windows of four periods (401 frames).
    const std::vector<int16_t>& samples = recording.GetSamples();
    const size_t nWindow = 401;
    for (int iChannel = 0; iChannel < 2; ++iChannel)
    {
        std::vector<double> levels;
        for (size_t nFrame = 0; (nFrame + nWindow) * 2 <= samples.size(); nFrame += nWindow)
        {
            double dPower = 0.0, dReal = 0.0, dImaginary = 0.0;
            for (size_t i = 0; i < nWindow; ++i)
            {
                const double dSample = samples[(nFrame + i) * 2 + size_t(iChannel)];
                const double dPhase = 2.0 * 3.14159265358979 * 440.0 * double(i) / 44100.0;
                dPower += dSample * dSample;
                dReal += dSample * std::cos(dPhase);
                dImaginary += dSample * std::sin(dPhase);
            }
            const double dShare = dPower > 0.0 ? 2.0 * (dReal * dReal + dImaginary * dImaginary) / (double(nWindow) * dPower) : 0.0;
            if (dShare > 0.95 && std::sqrt(dPower / double(nWindow)) > CRecording::SilenceRms)
                levels.push_back(std::sqrt(dPower / double(nWindow)));
        }
        ASSERT_GE(levels.size(), 10u) << "channel " << iChannel;
        std::nth_element(levels.begin(), levels.begin() + long(levels.size() / 2), levels.end());
        const double dFullRms = 0.5 * 32767.0 / std::sqrt(2.0);
        EXPECT_NEAR(ToDecibels(levels[levels.size() / 2] / dFullRms), -15.05, 0.3) << "channel " << iChannel;
    }
}
