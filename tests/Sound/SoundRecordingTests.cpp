// What sound objects play on Wine's DirectSound, recorded by ALSA (one device a recording) and
// found by content: the fixture tone is 440 Hz at half of full scale, an RMS of 11585.
#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Sound/SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
const double ToneRms = 0.5 * 32767.0 / std::sqrt(2.0);

// One segment of a recording: the sound loops for a while, then stops, and silence follows.
void PlaySegment(SoundObject& sound, DWORD dwMs = 250)
{
    sound.PlayBuffer(true);
    Wait(dwMs);
    sound.StopBuffer();
    Wait(150);
}

// Sounds go before the device, as at the shell's shutdown: the device's release frees their buffers.
CRecording Finish(CTestSoundDevice& device, std::unique_ptr<SoundObject>& pSound)
{
    pSound.reset();
    device.Release();
    CRecording recording;
    EXPECT_TRUE(recording.Load());
    return recording;
}
}

// Sine WAV and Ogg, from files and resources: the tone at its level, looped without a break for
// as long as it plays, then silence.
TEST(SoundRecording, LoopsPlayWholeUntilStopped)
{
    struct TCase
    {
        const char* szLabel;
        int iResourceId;
        const char* szFixture;
        int iKind;
    } cases[] = {
        {"WAV file", 0, "SINE440.WAV", READER_WAVE},
        {"WAV resource", 101, nullptr, READER_WAVE},
        {"Ogg file", 0, "SINE440.OGG", READER_OGG},
        {"Ogg resource", 102, nullptr, READER_OGG},
    };
    for (const TCase& test : cases)
    {
        SCOPED_TRACE(test.szLabel);
        CTestSoundDevice device;
        ASSERT_EQ(S_OK, device.GetResult());
        std::unique_ptr<SoundObject> pSound(new SoundObject);
        SoundObject& sound = *pSound;
        const std::string strName = test.szFixture ? FixturePath(test.szFixture) : std::string();
        ASSERT_EQ(S_OK, sound.Create(test.iResourceId, strName.c_str(), test.iKind, false, false));
        Wait(150);
        sound.PlayBuffer(true);
        Wait(800);
        sound.StopBuffer();
        Wait(300);
        const CRecording recording = Finish(device, pSound);
        EXPECT_EQ("sas", recording.Runs()) << recording.Kinds();
        // About three seconds of tone (the device drains faster than the clock), in one piece.
        EXPECT_GT(recording.LongestRun('a'), 40) << recording.Kinds();
        EXPECT_EQ(recording.LongestRun('a'), recording.Count('a')) << recording.Kinds();
        EXPECT_NEAR(0.0, ToDecibels(recording.MedianLeft('a') / ToneRms), 0.3);
        EXPECT_NEAR(0.0, ToDecibels(recording.MedianRight('a') / ToneRms), 0.3);
    }
}

// PlayBufferOnce (3) with Update every 10 ms: three lengths of the one-second sound.
TEST(SoundRecording, PlayOnceThreeTimesGivesThreeLengths)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    std::unique_ptr<SoundObject> pSound(new SoundObject);
    SoundObject& sound = *pSound;
    ASSERT_EQ(S_OK, sound.Create(0, FixturePath("SINE440.OGG").c_str(), READER_OGG, false, false));
    Wait(150);
    ASSERT_EQ(S_OK, sound.PlayBufferOnce(3));
    for (int i = 0; i < 1000; ++i)
    {
        Sleep(10);
        sound.Update();
        if (!sound.IsPlaying())
            break;
    }
    EXPECT_FALSE(sound.IsPlaying());
    Wait(300);
    const CRecording recording = Finish(device, pSound);
    // 60 blocks of 50 ms; the edges of each play and the short waits between them cost a few.
    // A play that starts inside a block touches 21 blocks, and each wait between two plays can
    // touch one more: at most 65, while a fourth length would give 80.
    EXPECT_GE(recording.Count('a'), 54) << recording.Kinds();
    EXPECT_LE(recording.Count('a') + recording.Count('?'), 65) << recording.Kinds();
}

// Levels: 100 %, then 50 % and 50 % of the range 20..80 (both -15.05 dB), muted, unmuted, and
// muted and unmuted again through all sounds.
TEST(SoundRecording, VolumeAndMuteAreHeard)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    std::unique_ptr<SoundObject> pSound(new SoundObject);
    SoundObject& sound = *pSound;
    ASSERT_EQ(S_OK, sound.Create(101, "", READER_WAVE, false, false));
    Wait(150);
    PlaySegment(sound);
    sound.SetVolume(50);
    PlaySegment(sound);
    sound.SetVolumeRange(20, 80);
    PlaySegment(sound);
    sound.ToggleMute();
    PlaySegment(sound);
    sound.ToggleMute();
    PlaySegment(sound);
    ToggleMuteAllSounds();
    ToggleMuteAllSounds();
    PlaySegment(sound);
    const CRecording recording = Finish(device, pSound);
    const std::vector<CRecording::TLevel> levels = recording.RunLevels('a');
    ASSERT_EQ(5u, levels.size()) << recording.Kinds();
    EXPECT_NEAR(0.0, ToDecibels(levels[0].dLeft / ToneRms), 0.3);
    for (size_t i = 1; i < levels.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NEAR(-15.05, ToDecibels(levels[i].dLeft / levels[0].dLeft), 0.3);
        EXPECT_NEAR(-15.05, ToDecibels(levels[i].dRight / levels[0].dRight), 0.3);
    }
}

// 3-D sounds in the engine's axes (Z up): the listener faces +y, then +x.
TEST(SoundRecording, ThreeDSoundsArePannedAndAttenuatedInEngineAxes)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    std::unique_ptr<SoundObject> pSound(new SoundObject);
    SoundObject& sound = *pSound;
    ASSERT_EQ(S_OK, sound.Create(103));
    const D3DXVECTOR3 zero(0, 0, 0), up(0, 0, 1);
    ASSERT_EQ(S_OK, UpdateListener(zero, zero, D3DXVECTOR3(0, 1, 0), up, 1.0f));
    Wait(150);
    const D3DXVECTOR3 positions[] = {D3DXVECTOR3(-5, 0, 0), D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(0, 0, 5),
                                     D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(0, 5, 0)};
    for (const D3DXVECTOR3& position : positions)
    {
        sound.SetObjectProperties(position, zero, 1.0f, 1000.0f);
        PlaySegment(sound);
    }
    UpdateListener(zero, zero, D3DXVECTOR3(1, 0, 0), up, 1.0f);
    sound.SetObjectProperties(D3DXVECTOR3(0, 5, 0), zero, 1.0f, 1000.0f);
    PlaySegment(sound);
    const CRecording recording = Finish(device, pSound);
    const std::vector<CRecording::TLevel> levels = recording.RunLevels('a');
    ASSERT_EQ(6u, levels.size()) << recording.Kinds();
    const double dQuiet = 0.01;
    EXPECT_LT(levels[0].dRight, dQuiet * levels[0].dLeft);  // x = -5: left only
    EXPECT_LT(levels[1].dLeft, dQuiet * levels[1].dRight);  // x = +5: right only
    EXPECT_NEAR(0.0, ToDecibels(levels[2].dLeft / levels[2].dRight), 0.5);  // z = +5: centred
    // Five units against one, at minimum distance 1: -14 dB.
    EXPECT_NEAR(-14.0, ToDecibels((levels[4].dLeft + levels[4].dRight) / (levels[3].dLeft + levels[3].dRight)), 0.5);
    EXPECT_LT(levels[5].dRight, dQuiet * levels[5].dLeft);  // facing +x, y = +5: left only
}
