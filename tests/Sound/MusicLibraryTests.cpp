// How the music player finds the outside library "bass.dll". The same program runs from several
// folders (tests/Sound/CMakeLists.txt): one without the library (also started from a current
// folder that holds the stand-in), and one beside each stand-in variant, which lacks a required
// entry point or BASS_PluginLoad. Each run picks its suite by filter. The stand-in writes its
// calls to the file that MARIVELO_BASS_CALLS names, and "unload" when it leaves the process.
#include "SoundTestSupport.h"
#include "TestHelpers.h"

#include "Engine/BassLibrary.h"
#include "Engine/MusicPlayer.h"
#include "Engine/MusicTrack.h"

#include "../../tools/soundgen/SoundSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
class BassLoading : public testing::Test
{
protected:
    void SetUp() override
    {
        m_strCalls = m_folder.PathOf("calls.txt");
        m_folder.Write("calls.txt", "");
        ASSERT_TRUE(SetEnvironmentVariableA("MARIVELO_BASS_CALLS", m_strCalls.c_str()));
    }
    void TearDown() override { SetEnvironmentVariableA("MARIVELO_BASS_CALLS", nullptr); }

    std::string Calls() const
    {
        std::ifstream file(m_strCalls, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static bool EntryPointsCleared()
    {
        return !g_Bass.pfnInit && !g_Bass.pfnFree && !g_Bass.pfnStreamCreateFile && !g_Bass.pfnPluginLoad;
    }

    // One folder a process: ctest runs copies of this program side by side in several folders.
    CTempFolder m_folder{"MariveloBassLoading" + std::to_string(GetCurrentProcessId())};
    std::string m_strCalls;
    CLogWatch m_log;
};

bool HasFile(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The share of a block's power (left channel) at one frequency: 1 for a pure tone.
double ToneShare(const std::vector<int16_t>& samples, size_t nFirstFrame, int iFrames, double dFrequency)
{
    double dPower = 0.0, dReal = 0.0, dImaginary = 0.0;
    for (int i = 0; i < iFrames; ++i)
    {
        const double dSample = samples[(nFirstFrame + size_t(i)) * 2];
        const double dPhase = 2.0 * 3.14159265358979 * dFrequency * i / 44100.0;
        dPower += dSample * dSample;
        dReal += dSample * std::cos(dPhase);
        dImaginary += dSample * std::sin(dPhase);
    }
    return dPower > 0.0 ? 2.0 * (dReal * dReal + dImaginary * dImaginary) / (double(iFrames) * dPower) : 0.0;
}

// The tones of a recording in the order they come: runs of at least two blocks of 440 ('a'),
// 660 ('m') or 880 Hz ('b'); silence and blocks of anything else are left out.
std::string ToneSequence(const std::vector<int16_t>& samples)
{
    const int iFrames = CRecording::BlockFrames;
    std::string strKinds;
    for (size_t nFrame = 0; (nFrame + size_t(iFrames)) * 2 <= samples.size(); nFrame += size_t(iFrames))
    {
        char cKind = '?';
        for (const auto& tone : {std::make_pair('a', 440.0), std::make_pair('m', 660.0), std::make_pair('b', 880.0)})
            if (ToneShare(samples, nFrame, iFrames, tone.second) > 0.8)
                cKind = tone.first;
        strKinds += cKind;
    }
    std::string strSequence;
    for (size_t i = 0; i < strKinds.size();)
    {
        size_t nEnd = i;
        while (nEnd < strKinds.size() && strKinds[nEnd] == strKinds[i])
            ++nEnd;
        if (strKinds[i] != '?' && nEnd - i >= 2 && (strSequence.empty() || strSequence.back() != strKinds[i]))
            strSequence += strKinds[i];
        i = nEnd;
    }
    return strSequence;
}
}

// No library beside the program: the built-in back ends, chosen by the entry's ending.
TEST_F(BassLoading, AbsentGivesTheBuiltInBackEnds)
{
    CTestSoundDevice device;
    ASSERT_GE(device.GetResult(), 0);
    CMusicPlayer player;
    EXPECT_FALSE(player.IsLibraryUsable());
    EXPECT_TRUE(EntryPointsCleared());
    EXPECT_EQ(m_log.Count("Loading bass library FAILED!\n"), 1);

    // Only "ogg" in lower case is an Ogg stream; the same file as "x.OGG" goes to DirectShow.
    m_folder.MakeFolder("lower");
    m_folder.MakeFolder("upper");
    const std::string strOgg = FixtureBytes("SINE440.OGG");
    const std::string strLower = m_folder.Write("lower\\x.ogg", strOgg);
    const std::string strUpper = m_folder.Write("upper\\x.OGG", strOgg);
    const std::string strList = m_folder.Write("list.txt", strLower + "\n" + strUpper + "\n");
    ASSERT_TRUE(player.LoadPlaylist(strList, 0, 100));
    ASSERT_EQ(player.GetTrackCount(), 2);
    EXPECT_NE(player.GetTrack(0)->GetOggStream(), nullptr);
    EXPECT_EQ(player.GetTrack(0)->GetDirectShowObject(), nullptr);
    EXPECT_NE(player.GetTrack(1)->GetDirectShowObject(), nullptr);
    EXPECT_EQ(player.GetTrack(1)->GetOggStream(), nullptr);
    EXPECT_EQ(player.GetTrack(0)->GetStreamHandle(), 0u);
    EXPECT_EQ(player.GetTrack(1)->GetStreamHandle(), 0u);

    // A file that does not open is no track.
    EXPECT_FALSE(player.AddTrack(m_folder.PathOf("missing.ogg"), MUSIC_TRACK_OGG_STREAM, 0, 100));
    EXPECT_EQ(player.GetTrackCount(), 2);
}

// Three Ogg tracks of 440, 660 and 880 Hz without the library, recorded: they come in that order
// and the player wraps to the first.
TEST_F(BassLoading, AbsentOggTracksPlayInOrderAndWrap)
{
    CTestSoundDevice device;
    ASSERT_GE(device.GetResult(), 0);
    {
        CMusicPlayer player;
        for (int iFrequency : {440, 660, 880})
        {
            const std::string strOgg =
                SoundSynth::MakeOgg(SoundSynth::Tones({{double(iFrequency), 1.0}}, 44100, 2, 0.5), 44100, 2);
            const std::string strPath = WriteFixtureFile("tone" + std::to_string(iFrequency) + ".ogg", strOgg);
            ASSERT_TRUE(player.AddTrack(strPath, MUSIC_TRACK_OGG_STREAM, 0, 100)) << strPath;
        }
        player.Play(false, false);
        // The fourth start is the first track again; it plays a while before the stop.
        std::string strStarts;
        int iLast = -1;
        for (int i = 0; i < 2000 && strStarts.size() < 4; ++i)
        {
            player.ProcessCommands();
            if (player.GetPlayingTrack() != iLast && player.GetPlayingTrack() >= 0)
                strStarts += char('0' + player.GetPlayingTrack());
            iLast = player.GetPlayingTrack();
            Wait(10);
        }
        EXPECT_EQ(strStarts, "0120");
        Wait(400);
        player.StopImmediately();
    }
    device.Release();
    CRecording recording;
    ASSERT_TRUE(recording.Load());
    const std::string strSequence = ToneSequence(recording.GetSamples());
    EXPECT_EQ(strSequence.substr(0, 4), "amba") << strSequence;
}

// Started from a folder that holds the stand-in: a library planted there is never loaded.
TEST_F(BassLoading, OnlyInTheCurrentFolderIsNotLoaded)
{
    ASSERT_TRUE(HasFile("bass.dll")) << "the run's current folder should hold the stand-in";
    {
        CMusicPlayer player;
        EXPECT_FALSE(player.IsLibraryUsable());
        EXPECT_TRUE(EntryPointsCleared());
    }
    EXPECT_EQ(m_log.Count("Loading bass library FAILED!\n"), 1);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(GetModuleHandleA("bass.dll"), nullptr);
}

// Beside a library without BASS_ChannelGetLength: its version is logged and it is not used.
TEST_F(BassLoading, MissingEntryPointIsNotUsed)
{
    {
        CMusicPlayer player;
        EXPECT_FALSE(player.IsLibraryUsable());
        EXPECT_TRUE(EntryPointsCleared());
        EXPECT_FALSE(player.AddTrack("missing.wav", MUSIC_TRACK_WAVE, 0, 100));
    }
    EXPECT_EQ(m_log.Count("Can't use bass library 2041100\n"), 1);
    EXPECT_EQ(m_log.Count("Using bass library"), 0);
    EXPECT_EQ(Calls(), "unload\n");
}

// Beside a library without BASS_PluginLoad: used without plug-ins, freed before it is unloaded.
TEST_F(BassLoading, NoPluginLoaderUsesTheLibraryAlone)
{
    {
        CMusicPlayer player;
        EXPECT_TRUE(player.IsLibraryUsable());
        EXPECT_NE(g_Bass.pfnInit, nullptr);
        EXPECT_EQ(g_Bass.pfnPluginLoad, nullptr);
    }
    EXPECT_TRUE(EntryPointsCleared());
    EXPECT_EQ(m_log.Count("Using bass library 2041100\n"), 1);
    EXPECT_EQ(m_log.Count("Bass: no BASS_PluginLoad function found!\n"), 1);
    EXPECT_EQ(Calls(), "BASS_Init -1 44100 0 0 0\nBASS_Free\nunload\n");
}
