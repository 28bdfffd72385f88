// DirectShow playback of a 1 s WAV fixture through Wine's filter graph (GStreamer decodes). The
// graph feeds its renderer in real time, so each play lasts about a second of wall-clock time;
// the tests wait for states and completions, never for a time.
#include "SoundTestSupport.h"

#include "Engine/DirectShowObject.h"
#include "Engine/Log.h"
#include "Engine/MusicTrack.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>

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
