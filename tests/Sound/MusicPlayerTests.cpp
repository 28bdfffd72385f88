// The music player and its tracks over the stand-in "bass.dll" beside this program, on the
// fixed-step clock (0.04 s a frame): every stream advances by the frame, so fades and waits land
// on exact frames. The stand-in records each call; the cases read that timeline.
#include "Engine/BassLibrary.h"
#include "Engine/Log.h"
#include "Engine/MusicPlayer.h"
#include "Engine/MusicTrack.h"
#include "Engine/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const bool g_bFixedStep = (EnableFixedStepTimer(), true);
const float Step = 0.04f;

struct TStandIn
{
    HMODULE hModule = nullptr;
    void (*pfnReset)() = nullptr;
    const char* (*pfnCalls)() = nullptr;
    void (*pfnClearCalls)() = nullptr;
    void (*pfnFail)(const char*) = nullptr;
    void (*pfnSetErrorCode)(int) = nullptr;
    void (*pfnQueueLength)(double) = nullptr;
    void (*pfnAdvance)(double) = nullptr;
    DWORD (*pfnVolume)() = nullptr;

    template <class T>
    void Get(const char* szName, T& pfn)
    {
        pfn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(hModule, szName)));
        ASSERT_NE(pfn, nullptr) << szName;
    }
    void Load()
    {
        char szPath[MAX_PATH] = {};
        GetModuleFileNameA(nullptr, szPath, MAX_PATH);
        std::string strPath(szPath);
        strPath = strPath.substr(0, strPath.find_last_of('\\') + 1) + "bass.dll";
        hModule = LoadLibraryA(strPath.c_str());
        ASSERT_NE(hModule, nullptr) << strPath;
        Get("StandIn_Reset", pfnReset);
        Get("StandIn_Calls", pfnCalls);
        Get("StandIn_ClearCalls", pfnClearCalls);
        Get("StandIn_Fail", pfnFail);
        Get("StandIn_SetErrorCode", pfnSetErrorCode);
        Get("StandIn_QueueLength", pfnQueueLength);
        Get("StandIn_Advance", pfnAdvance);
        Get("StandIn_Volume", pfnVolume);
    }
};

TStandIn& StandIn()
{
    static TStandIn s_standIn;
    if (!s_standIn.hModule)
        s_standIn.Load();
    return s_standIn;
}

std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream stream(strText);
    for (std::string strLine; std::getline(stream, strLine);)
        lines.push_back(strLine);
    return lines;
}

struct TEvent
{
    double dTime;
    std::string strCall;
};

class MusicPlayerFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        StandIn().pfnReset();
        GetGlobalTimer()->SetSpeed(Step);
        m_strLogStart = g_log.GetText().size();
    }

    std::string NewLog() { return g_log.GetText().substr(m_strLogStart); }

    // Three tracks of 6, 5 and 0 seconds.
    void AddTracks(CMusicPlayer& player, std::initializer_list<double> lengths = {6.0, 5.0, 0.0})
    {
        for (double dLength : lengths)
        {
            StandIn().pfnQueueLength(dLength);
            ASSERT_TRUE(player.AddTrack("track.ogg", MUSIC_TRACK_OGG_STREAM, 0, 100));
        }
        StandIn().pfnClearCalls();
    }

    double Now() { return GetGlobalTimer()->GetTime() - m_dStart; }

    // Calls since the last collection, stamped with the time.
    void Collect()
    {
        for (const std::string& strLine : Lines(StandIn().pfnCalls()))
            m_events.push_back({Now(), strLine});
        StandIn().pfnClearCalls();
    }

    void Start(const std::function<void()>& request)
    {
        m_dStart = GetGlobalTimer()->GetTime();
        m_events.clear();
        request();
        Collect();
    }

    // Frames until fSeconds after the start; pAt runs at its time, once.
    void RunUntil(CMusicPlayer& player, double dSeconds)
    {
        while (Now() < dSeconds - Step / 2)
        {
            GetGlobalTimer()->Update();
            StandIn().pfnAdvance(Step);
            player.ProcessCommands();
            Collect();
        }
    }

    // Times at which a call that starts with strCall came.
    std::vector<double> TimesOf(const std::string& strCall) const
    {
        std::vector<double> times;
        for (const TEvent& event : m_events)
            if (event.strCall.rfind(strCall, 0) == 0)
                times.push_back(std::round(event.dTime * 100.0) / 100.0);
        return times;
    }

    // The stream volume, in percent, last set at or before dTime.
    int VolumeAt(double dTime) const
    {
        int iVolume = -1;
        for (const TEvent& event : m_events)
            if (event.dTime <= dTime + 1e-3 && event.strCall.rfind("BASS_SetConfig 5 ", 0) == 0)
                iVolume = std::stoi(event.strCall.substr(17)) / 100;
        return iVolume;
    }

    size_t m_strLogStart = 0;
    double m_dStart = 0.0;
    std::vector<TEvent> m_events;
};

struct TPlayerCase
{
    const char* szName;
    std::function<void(CMusicPlayer&)> start;
    // Something done at a time after the start, or nothing.
    double dActionTime;
    std::function<void(CMusicPlayer&)> action;
    double dRunSeconds;
    std::vector<double> playTimes[3];   // BASS_ChannelPlay of streams 1, 2, 3
    std::vector<double> stopTimes[3];   // BASS_ChannelStop of streams 1, 2, 3
    std::vector<std::pair<double, int>> volumes;
    int iFinalState;
};

// Track 1 (6 s) with fade: rises 0..100 over 1 s, waits until its position passes 4 s (found at
// 4.04), falls over 2 s from 4.08 (over at 6.08), stops on the frame after (6.12), and the next
// track starts on that frame. Track 3 lasts 0 s: its near-end wait ends at once. A waiting state
// that ends only becomes idle: the next command comes a frame later.
const TPlayerCase g_playerCases[] = {
    {"WithFadeSequenceWraps", [](CMusicPlayer& p) { p.Play(false, true); }, -1, nullptr, 15.0,
     {{0.0, 14.36}, {6.12}, {11.24}},
     {{6.12}, {11.24}, {14.36}},
     {{0.0, 0}, {0.52, 52}, {1.0, 96}, {1.04, 100}, {4.04, 100}, {5.04, 52}, {6.04, 2}, {6.08, 2}, {6.12, 0}, {6.64, 52}},
     CMusicPlayer::CMD_FADE_IN},
    // Without fade: full volume to the end (6.00, found then); the next frame stops it and starts
    // the next. The 0 s track is found stopped a frame after its start.
    {"WithoutFadeFullVolumeToTheEnd", [](CMusicPlayer& p) { p.Play(false, false); }, -1, nullptr, 12.0,
     {{0.0, 11.16}, {6.04}, {11.08}},
     {{6.04}, {11.08}, {11.16}},
     {{0.0, 100}, {5.0, 100}, {11.0, 100}},
     CMusicPlayer::CMD_WAIT_END},
    {"LoopedStaysOnItsTrack", [](CMusicPlayer& p) { p.Play(true, false); }, -1, nullptr, 20.0,
     {{0.0}, {}, {}},
     {{}, {}, {}},
     {{0.0, 100}, {19.0, 100}},
     CMusicPlayer::CMD_IDLE},
    {"StopWithFadeInTheNearEndWait", [](CMusicPlayer& p) { p.Play(false, true); }, 2.0,
     [](CMusicPlayer& p) { p.Stop(true); }, 8.0,
     {{0.0}, {}, {}},
     {{4.04}, {}, {}},
     {{2.0, 100}, {3.0, 50}, {4.04, 0}},
     CMusicPlayer::CMD_IDLE},
    {"StopIgnoredInAFadeIn", [](CMusicPlayer& p) { p.Play(false, true); }, 0.4,
     [](CMusicPlayer& p) { p.Stop(true); }, 3.0,
     {{0.0}, {}, {}},
     {{}, {}, {}},
     {{0.52, 52}, {2.0, 100}},
     CMusicPlayer::CMD_WAIT_NEAR_END},
    {"NextTrackOnTheLastWraps",
     [](CMusicPlayer& p) {
         p.SetCurrentTrack(2);
         p.NextTrack(true, false);
     },
     -1, nullptr, 1.0,
     {{0.0}, {}, {}},
     {{}, {}, {}},
     {{0.0, 100}},
     CMusicPlayer::CMD_IDLE},
    // The track that plays is stopped before the next starts, also where Stop does nothing: a
    // looped track leaves the player idle, and a fade-in ignores Stop.
    {"NextTrackStopsALoopedTrack", [](CMusicPlayer& p) { p.Play(true, false); }, 2.0,
     [](CMusicPlayer& p) { p.NextTrack(true, false); }, 4.0,
     {{0.0}, {2.0}, {}},
     {{2.0}, {}, {}},
     {{0.0, 100}, {2.0, 100}},
     CMusicPlayer::CMD_IDLE},
    {"NextTrackInAFadeInStopsTheTrack", [](CMusicPlayer& p) { p.Play(false, true); }, 0.4,
     [](CMusicPlayer& p) { p.NextTrack(false, false); }, 2.0,
     {{0.0}, {0.4}, {}},
     {{0.4}, {}, {}},
     {{0.4, 100}},
     CMusicPlayer::CMD_WAIT_END},
    // The new volume enters the next fade step: 0.52 of 50.
    {"SetVolumeInAFade", [](CMusicPlayer& p) { p.Play(false, true); }, 0.48,
     [](CMusicPlayer& p) { p.SetVolume(50); }, 2.0,
     {{0.0}, {}, {}},
     {{}, {}, {}},
     {{0.48, 50}, {0.52, 26}, {1.04, 50}},
     CMusicPlayer::CMD_WAIT_NEAR_END},
};

class MusicPlayerCases : public MusicPlayerFixture, public testing::WithParamInterface<TPlayerCase>
{
};

TEST_P(MusicPlayerCases, Timeline)
{
    const TPlayerCase& c = GetParam();
    CMusicPlayer player;
    ASSERT_TRUE(player.IsLibraryUsable());
    AddTracks(player);
    Start([&] { c.start(player); });
    if (c.action)
    {
        RunUntil(player, c.dActionTime);
        c.action(player);
        Collect();
    }
    RunUntil(player, c.dRunSeconds);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(TimesOf("BASS_ChannelPlay " + std::to_string(i + 1) + " 1"), c.playTimes[i]) << "stream " << i + 1;
        EXPECT_EQ(TimesOf("BASS_ChannelStop " + std::to_string(i + 1)), c.stopTimes[i]) << "stream " << i + 1;
    }
    for (const auto& volume : c.volumes)
        EXPECT_EQ(VolumeAt(volume.first), volume.second) << "at " << volume.first;
    EXPECT_EQ(player.GetState(), c.iFinalState);
    if (HasFailure() || getenv("MUSIC_DUMP"))
        for (const TEvent& event : m_events)
            std::printf("%.2f %s\n", event.dTime, event.strCall.c_str());
}

INSTANTIATE_TEST_SUITE_P(Player, MusicPlayerCases, testing::ValuesIn(g_playerCases),
                         [](const testing::TestParamInfo<TPlayerCase>& paramInfo) { return paramInfo.param.szName; });

TEST_F(MusicPlayerFixture, TrackCallsReachTheLibraryAsTheyShould)
{
    CMusicPlayer player;
    AddTracks(player, {6.0});
    CMusicTrack* pTrack = player.GetTrack(0);
    ASSERT_NE(pTrack, nullptr);
    EXPECT_EQ(player.GetTrack(1), nullptr);

    pTrack->Play(true);
    pTrack->Play(false);
    pTrack->SetVolume(37);
    EXPECT_EQ(pTrack->GetVolume(), 37);
    pTrack->ToggleMute();
    pTrack->SetVolume(20);   // muted: only kept
    pTrack->ToggleMute();
    EXPECT_EQ(StandIn().pfnCalls(), std::string("BASS_ChannelFlags 1 4 4\nBASS_ChannelPlay 1 1\n"
                                                "BASS_ChannelFlags 1 0 4\nBASS_ChannelPlay 1 1\n"
                                                "BASS_SetConfig 5 3700\nBASS_GetConfig 5\nBASS_SetConfig 5 0\n"
                                                "BASS_SetConfig 5 2000\n"));
    pTrack->SetVolumeRange(20, 80);
    StandIn().pfnClearCalls();
    for (int iPercent : {0, 50, 100})
        pTrack->SetVolume(iPercent);
    EXPECT_EQ(StandIn().pfnCalls(), std::string("BASS_SetConfig 5 2000\nBASS_SetConfig 5 5000\nBASS_SetConfig 5 8000\n"));

    StandIn().pfnAdvance(2.5);
    EXPECT_FLOAT_EQ(pTrack->GetPosition(), 2.5f);
    EXPECT_FLOAT_EQ(pTrack->GetDuration(), 6.0f);
    // All bits set is an error, read as 0 s.
    StandIn().pfnFail("BASS_ChannelGetPosition");
    StandIn().pfnFail("BASS_ChannelGetLength");
    EXPECT_EQ(pTrack->GetPosition(), 0.0f);
    EXPECT_EQ(pTrack->GetDuration(), 0.0f);

    StandIn().pfnClearCalls();
    pTrack->Release();
    pTrack->Play(false);
    pTrack->SetVolume(50);
    EXPECT_FALSE(pTrack->IsPlaying());
    EXPECT_EQ(StandIn().pfnCalls(), std::string("BASS_ChannelStop 1\nBASS_StreamFree 1\n"));
}

TEST_F(MusicPlayerFixture, EmptyPlayerAndBadArgumentsChangeNothing)
{
    CMusicPlayer player;
    player.Play(false, true);
    player.NextTrack(false, true);
    player.ProcessCommands();
    EXPECT_EQ(player.GetState(), 0);
    EXPECT_EQ(player.GetCurrentTrack(), -1);

    AddTracks(player, {6.0});
    player.SetCurrentTrack(1);
    EXPECT_EQ(player.GetCurrentTrack(), -1);
    EXPECT_NE(NewLog().find("CMusicPlayer::SetCurrentTrack: index 1 out of range (1 tracks)"), std::string::npos);

    // Fades of no length end at once instead of setting a volume that is not a number.
    player.SetFadeInTime(0.0f);
    player.SetFadeOutTime(-1.0f);
    Start([&] { player.Play(false, true); });
    RunUntil(player, 0.08);
    EXPECT_EQ(VolumeAt(0.08), 100);
    for (const TEvent& event : m_events)
        EXPECT_EQ(event.strCall.find("BASS_SetConfig 5 4294967"), std::string::npos) << event.strCall;

    // A volume from a damaged setting stays within the track's range.
    player.SetVolume(-5);
    EXPECT_EQ(player.GetVolume(), 0);
    player.SetVolume(250);
    EXPECT_EQ(player.GetVolume(), 100);
}

TEST_F(MusicPlayerFixture, ResourcesBecomeMemoryStreamsElseFiles)
{
    {
        CMusicPlayer player;
        StandIn().pfnClearCalls();
        // SINE440.OGG is compiled in; "x.ogg" is not.
        ASSERT_TRUE(player.AddTrack("SINE440.OGG", MUSIC_TRACK_OGG_STREAM, 0, 100));
        ASSERT_TRUE(player.AddTrack("x.ogg", MUSIC_TRACK_OGG_STREAM, 0, 100));
        HRSRC hInfo = FindResourceA(nullptr, "SINE440.OGG", MAKEINTRESOURCEA(10));
        ASSERT_NE(hInfo, nullptr);
        const std::string strSize = std::to_string(SizeofResource(nullptr, hInfo));
        EXPECT_EQ(StandIn().pfnCalls(), "BASS_StreamCreateFile 1 OggS 0 " + strSize +
                                            " 0\nBASS_SetConfig 5 0\nBASS_StreamCreateFile 0 x.ogg 0 0 0\n"
                                            "BASS_SetConfig 5 0\n");
        // A failed memory stream falls back to the file; a failed file to the built-in back ends.
        StandIn().pfnFail("BASS_StreamCreateFile memory");
        StandIn().pfnFail("BASS_StreamCreateFile file");
        StandIn().pfnSetErrorCode(41);
        StandIn().pfnClearCalls();
        EXPECT_FALSE(player.AddTrack("SINE440.OGG", 0, MUSIC_TRACK_DIRECTSHOW + 1, 0, 100));
        EXPECT_EQ(StandIn().pfnCalls(), std::string("BASS_StreamCreateFile 1 OggS 0 " + strSize +
                                                    " 0\nBASS_StreamCreateFile 0 SINE440.OGG 0 0 0\n"));
        EXPECT_NE(NewLog().find("BASS_StreamCreateFile FAILED with error: 41!\n"), std::string::npos);
        EXPECT_EQ(player.GetTrackCount(), 2);
        StandIn().pfnClearCalls();
    }
    // The destructor frees the streams, then the library.
    EXPECT_EQ(StandIn().pfnCalls(), std::string("BASS_ChannelStop 1\nBASS_StreamFree 1\nBASS_ChannelStop 2\nBASS_StreamFree 2\n"
                                                "BASS_Free\n"));
}

TEST_F(MusicPlayerFixture, InitAndPluginFailuresAreLogged)
{
    StandIn().pfnSetErrorCode(7);
    StandIn().pfnFail("bassmidi.dll");
    {
        CMusicPlayer player;
        EXPECT_TRUE(player.IsLibraryUsable());
    }
    std::string strCalls = StandIn().pfnCalls();
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string strFolder(szPath);
    strFolder = strFolder.substr(0, strFolder.find_last_of('\\') + 1);
    EXPECT_EQ(strCalls, "BASS_Init -1 44100 0 0 0\nBASS_PluginLoad " + strFolder + "basswma.dll 0\nBASS_PluginLoad " +
                            strFolder + "bassmidi.dll 0\nBASS_PluginLoad " + strFolder +
                            "bassflac.dll 0\nBASS_PluginLoad " + strFolder + "bass_aac.dll 0\nBASS_Free\n");
    EXPECT_NE(NewLog().find("Using bass library 2041100\n"), std::string::npos);
    EXPECT_NE(NewLog().find("Bass: FAILED to load bassmidi.dll with error: 7!\n"), std::string::npos);
    EXPECT_EQ(NewLog().find("basswma.dll with"), std::string::npos);

    StandIn().pfnReset();
    StandIn().pfnSetErrorCode(3);
    StandIn().pfnFail("BASS_Init");
    {
        CMusicPlayer player;
        EXPECT_FALSE(player.IsLibraryUsable());
        // Built-in back ends then: a WAV track of a missing file fails without the library.
        EXPECT_FALSE(player.AddTrack("missing.wav", MUSIC_TRACK_WAVE, 0, 100));
    }
    EXPECT_NE(NewLog().find("Bass init FAILED with error: 3!\n"), std::string::npos);
    EXPECT_EQ(StandIn().pfnCalls(), std::string("BASS_Init -1 44100 0 0 0\n"));
}
}
