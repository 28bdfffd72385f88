// Sound objects on Wine's device, without recording: volumes, 3-D parameters, repeats, the
// position source, the distance pause, and through forwarding buffers the losses and failures
// Wine's device never shows.
#include "Engine/Log.h"
#include "Engine/Object.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Sound/ForwardingSound.h"
#include "Sound/SoundTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// The tests create sounds by number, resource name or file on a device the fixture makes afresh,
// then read back what reached the DirectSound buffer. A buffer comes from whatever g_pDS holds at
// creation, so Forward has to run before the sounds whose failures are scripted. TearDown puts
// Wine's device back before m_device is destroyed. Nothing updates the sounds in the background of
// a test: repeats, position sources and the distance pause are driven by explicit Update calls
// between real waits.
class SoundObjects : public testing::Test
{
protected:
    // A failed assertion here makes GoogleTest skip the test body, so no test works on a missing
    // device. TearDown still runs.
    void SetUp() override { ASSERT_EQ(S_OK, m_device.GetResult()); }

    // Wine's device behind a forwarding one, for the sounds created while it is set.
    void Forward()
    {
        m_pWine = g_pDS;
        m_pForwarding = new CForwardingDirectSound(m_pWine, &m_script);
        // The forwarding device gets a reference of its own, beside the one that g_pDS already
        // stood for.
        m_pWine->AddRef();
        g_pDS = m_pForwarding;
    }
    void TearDown() override
    {
        // Null unless the test called Forward. The global is switched back first, because m_device
        // is destroyed after TearDown and must find Wine's device there.
        if (m_pForwarding)
        {
            g_pDS = m_pWine;
            m_pForwarding->Release();
        }
    }

    CTestSoundDevice m_device;
    TSoundScript m_script;
    IDirectSound8* m_pWine = nullptr;
    CForwardingDirectSound* m_pForwarding = nullptr;
};

LONG BufferVolume(SoundObject& sound)
{
    // GetVolume converts back; the applied level is checked through the percentage it maps to.
    return PercentToDirectSoundVolume(sound.GetVolume());
}

// A hard step instead of a roll-off: at a distance of exactly 100 the sound is still at full gain,
// beyond it silent. A test can so switch a sound off and on by moving it from 5 to 500.
class CFarIsSilent : public SoundObject::CDistanceAttenuation
{
public:
    float GetGain(float fDistance, float, float) override { return fDistance > 100.0f ? 0.0f : 1.0f; }
};
}

TEST_F(SoundObjects, CreationNamesAndListsTheSound)
{
    // Counted relative to the start, as the list is global and may already hold other sounds.
    const size_t nBefore = g_SoundObjects.size();
    {
        SoundObject sound;
        EXPECT_EQ(nBefore + 1, g_SoundObjects.size());
        ASSERT_EQ(S_OK, sound.Create(102));
        // A sound created by number is named after the number; one created from a file, as below,
        // keeps the path as its name.
        EXPECT_EQ("Sound id 102", sound.GetName());
        EXPECT_TRUE(sound.Is3D());
        EXPECT_FLOAT_EQ(1.0f, sound.GetDuration());
        EXPECT_EQ(44100u, sound.GetOriginalFrequency());
        SoundObject named;
        ASSERT_EQ(S_OK, named.Create(0, FixturePath("SINE440.WAV").c_str(), READER_WAVE, false, true));
        EXPECT_EQ(FixturePath("SINE440.WAV"), named.GetName());
        EXPECT_FALSE(named.Is3D());
        // 500000 Hz is more than the device supports, so the frequency is cut to the device's
        // maximum instead of being refused.
        named.SetFrequency(500000);
        EXPECT_EQ(g_dsCaps.dwMaxSecondarySampleRate, named.GetFrequency());
    }
    // The destructor leaves the list, so no later walk reaches a deleted sound.
    EXPECT_EQ(nBefore, g_SoundObjects.size());
    UpdateAllSounds();
    // Toggled twice, so that the mute is back where it was for the tests that follow.
    ToggleMuteAllSounds();
    ToggleMuteAllSounds();
}

// A stereo source asked for in 3-D gets a mono buffer of the same length (DirectSound places
// only mono buffers).
TEST_F(SoundObjects, AStereoSourceIn3DIsMixedDownToMono)
{
    SoundObject sound;
    ASSERT_EQ(S_OK, sound.Create(0, FixturePath("SINE440.OGG").c_str(), READER_OGG, true, false));
    EXPECT_TRUE(sound.Is3D());
    EXPECT_FLOAT_EQ(1.0f, sound.GetDuration());
    DSBCAPS caps;
    // One second at 44100 Hz with 2 bytes per sample is 88200 bytes for one channel; a stereo
    // buffer would need 176400.
    EXPECT_EQ(88200u, sound.GetCaps(&caps)->dwBufferBytes);
}

TEST_F(SoundObjects, VolumesMapThroughTheRangeAndTheMute)
{
    SoundObject sound;
    ASSERT_EQ(S_OK, sound.Create(101, "", READER_WAVE, false, false));
    struct TCase
    {
        // The percentage is spread over the range: with 20 to 80, 50 percent gives 20 + 60 * 50 /
        // 100 = 50, and with 0 to 50, 100 percent gives 50. A request of 150 is held at the top of
        // the range.
        int iMin, iMax, iPercent, iApplied;
    } cases[] = {{20, 80, 50, 50}, {0, 100, 0, 0}, {0, 100, 50, 50}, {0, 50, 100, 50}, {0, 100, 150, 100}};
    for (const TCase& test : cases)
    {
        SCOPED_TRACE(test.iPercent);
        sound.StoreVolumeRange(test.iMin, test.iMax);
        EXPECT_EQ(S_OK, sound.SetVolume(test.iPercent));
        EXPECT_EQ(test.iApplied, sound.GetVolume());
        EXPECT_EQ(PercentToDirectSoundVolume(test.iApplied), BufferVolume(sound));
    }
    sound.SetVolumeRange(0, 100);
    sound.SetVolume(50);
    sound.ToggleMute();
    EXPECT_EQ(0, sound.GetVolume());
    // Setting a volume while muted reports failure but still stores the percentage: after the
    // unmute the sound is at 10, not at the 50 it had before.
    EXPECT_EQ(E_FAIL, sound.SetVolume(10));
    sound.ToggleMute();
    EXPECT_EQ(10, sound.GetVolume());
    // Twice over all sounds: each back at its stored percentage.
    ToggleMuteAllSounds();
    EXPECT_EQ(0, sound.GetVolume());
    ToggleMuteAllSounds();
    EXPECT_EQ(10, sound.GetVolume());
}

// As with the listener, y and z are swapped for DirectSound: (1, 2, 3) reaches the buffer as (1,
// 3, 2), while the sound's own getters answer in the program's axes.
TEST_F(SoundObjects, ThreeDParametersGoInDirectSoundAxes)
{
    SoundObject sound;
    ASSERT_EQ(S_OK, sound.Create(103));
    EXPECT_EQ(S_OK, sound.SetObjectProperties(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(4, 5, 6), 0.0f, 50.0f));
    DS3DBUFFER params = {};
    sound.GetObjectProperties(&params);
    EXPECT_FLOAT_EQ(3.0f, params.vPosition.y);
    EXPECT_FLOAT_EQ(2.0f, params.vPosition.z);
    EXPECT_FLOAT_EQ(6.0f, params.vVelocity.y);
    // A minimum distance of 0 is not passed on; the smallest step FLT_EPSILON takes its place.
    EXPECT_FLOAT_EQ(FLT_EPSILON, params.flMinDistance);
    EXPECT_FLOAT_EQ(50.0f, params.flMaxDistance);
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), sound.GetPosition());
    EXPECT_EQ(D3DXVECTOR3(4, 5, 6), sound.GetVelocity());
    EXPECT_EQ(S_OK, sound.SetMinMaxDistance(2.0f, 20.0f));
    float fMin = 0, fMax = 0;
    sound.GetMinMaxDistance(&fMin, &fMax);
    EXPECT_FLOAT_EQ(2.0f, fMin);
    EXPECT_FLOAT_EQ(20.0f, fMax);
    // Changing the distances alone must leave the position as it was.
    EXPECT_EQ(D3DXVECTOR3(1, 2, 3), sound.GetPosition());
    // With an attenuation DirectSound's own roll-off is off.
    CFarIsSilent attenuation;
    sound.SetAttenuation(&attenuation);
    sound.SetObjectProperties(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 0, 0), 1.0f, 50.0f);
    sound.GetObjectProperties(&params);
    // DirectSound keeps full volume inside the minimum distance. With both limits at FLT_MAX every
    // real distance lies inside, so the attenuation object's gain is not reduced a second time.
    EXPECT_FLOAT_EQ(FLT_MAX, params.flMinDistance);
    EXPECT_FLOAT_EQ(FLT_MAX, params.flMaxDistance);
}

TEST_F(SoundObjects, PlayingAgainRestartsOnly3DSounds)
{
    SoundObject sound3D, plain;
    ASSERT_EQ(S_OK, sound3D.Create(0, "TWOTONES.OGG", READER_OGG, true, false));
    ASSERT_EQ(S_OK, plain.Create(0, "TWOTONES.OGG", READER_OGG, false, false));
    ASSERT_EQ(S_OK, sound3D.PlayBuffer(false));
    ASSERT_EQ(S_OK, plain.PlayBuffer(false));
    Wait(400);
    EXPECT_GT(sound3D.GetPlayPosition(), 0.5f);
    // A second play during the first sends the 3-D sound back to its start, which the position
    // just after it shows.
    ASSERT_EQ(S_OK, sound3D.PlayBuffer(false));
    EXPECT_LT(sound3D.GetPlayPosition(), 0.2f);
    EXPECT_TRUE(sound3D.IsPlaying());
    EXPECT_EQ(S_OK, plain.PlayBuffer(false));
    EXPECT_TRUE(plain.IsPlaying());
}

// A stopped sound plays none of the plays it had still to go.
TEST_F(SoundObjects, AStoppedRepeatStaysStopped)
{
    SoundObject sound;
    ASSERT_EQ(S_OK, sound.Create(103));
    ASSERT_EQ(S_OK, sound.PlayBufferOnce(3));
    Wait(50);
    EXPECT_EQ(S_OK, sound.StopBuffer());
    // Five updates over about 100 ms give a repeat left over from the three plays the chance to
    // start.
    for (int i = 0; i < 5; ++i)
    {
        sound.Update();
        Wait(20);
    }
    EXPECT_FALSE(sound.IsPlaying());
}

TEST_F(SoundObjects, ADeletedPositionSourceIsDropped)
{
    SoundObject sound;
    ASSERT_EQ(S_OK, sound.Create(103));
    // On the heap, so that the test can delete it while the sound still refers to it.
    Object* pNode = new Object("bubbles");
    // Elements _41 to _43 are the translation row of a Direct3D matrix, which gives the node the
    // world position (4, 5, 6).
    pNode->GetWorldMatrix()->_41 = 4.0f;
    pNode->GetWorldMatrix()->_42 = 5.0f;
    pNode->GetWorldMatrix()->_43 = 6.0f;
    sound.SetPositionSource(pNode);
    // A null source is ignored: the node stays set, as the next check shows.
    sound.SetPositionSource(nullptr);
    EXPECT_EQ(pNode, sound.GetPositionSource());
    EXPECT_EQ(&sound, FindSoundByPositionSource(pNode));
    // No Update has run yet, so the sound takes the position from its source when asked.
    EXPECT_EQ(D3DXVECTOR3(4, 5, 6), sound.GetPosition());
    delete pNode;
    CLogWatch log;
    sound.Update();
    // A second call after the deletion: the log count of 1 below shows that the loss is reported
    // once and not again.
    SetDistanceScale(1.0f);
    EXPECT_EQ(nullptr, sound.GetPositionSource());
    EXPECT_EQ(1, log.Count("the position source of Sound id 103 was deleted"));
    // The last position read from the node outlives it, so the sound stays in place instead of
    // jumping to the origin.
    EXPECT_EQ(D3DXVECTOR3(4, 5, 6), sound.GetPosition());
}

// The distance pause: stopped while inaudible, resumed where it would have been by the time the
// test measured between the two updates.
TEST_F(SoundObjects, DistancePauseResumesWhereTheSoundWouldBe)
{
    // The sound lasts 2 seconds. The loop paused at 0.5 for 1.5 seconds comes round to about 0;
    // the single play goes on at about 0.8; paused at 1.0 for 1.3 seconds it would be at 2.3, past
    // its end, so it must not start again.
    struct TCase
    {
        bool bLoop;
        float fPause;
        DWORD dwAway;
        bool bEnded;
    } cases[] = {{true, 0.5f, 1500, false}, {false, 0.5f, 300, false}, {false, 1.0f, 1300, true}};
    for (const TCase& test : cases)
    {
        SCOPED_TRACE(test.dwAway);
        // Declared before the sound, so it is destroyed after the sound that holds a pointer to
        // it.
        CFarIsSilent attenuation;
        SoundObject sound;
        ASSERT_EQ(S_OK, sound.Create(0, "MONO2S.OGG", READER_OGG, true, false));
        sound.SetAttenuation(&attenuation);
        sound.SetObjectProperties(D3DXVECTOR3(0, 5, 0), D3DXVECTOR3(0, 0, 0), 1.0f, 100.0f);
        ASSERT_EQ(S_OK, sound.PlayBuffer(test.bLoop));
        sound.SetPlayPosition(test.fPause);
        sound.SetPosition(D3DXVECTOR3(0, 500, 0));
        // Read back instead of taking fPause, because the sound has been running on since the
        // position was set.
        const float fPaused = sound.GetPlayPosition();
        const DWORD dwPause = timeGetTime();
        sound.Update();
        // A sound paused for distance still counts as playing, although its buffer is stopped.
        EXPECT_TRUE(sound.IsPlaying());
        Wait(test.dwAway);
        sound.SetPosition(D3DXVECTOR3(0, 5, 0));
        // The measured time is used, not dwAway: a wait may overrun, and the sound resumes by the
        // time that really passed.
        const float fElapsed = float(timeGetTime() - dwPause) * 0.001f;
        sound.Update();
        const float fAt = sound.GetPlayPosition();
        if (test.bEnded)
        {
            EXPECT_FALSE(sound.IsPlaying());
            // A sound that ended while out of earshot stands at its end, 2 seconds, not at the
            // place of the pause.
            EXPECT_NEAR(2.0f, fAt, 0.01f);
            continue;
        }
        EXPECT_TRUE(sound.IsPlaying());
        // The loop wraps at the length: 0.52 + 1.51 = 2.03 is expected at 0.03. A single play
        // needs no wrap, since the case that passes its end has left the loop above.
        const float fExpected = test.bLoop ? std::fmod(fPaused + fElapsed, 2.0f) : fPaused + fElapsed;
        EXPECT_NEAR(fExpected, fAt, 0.1f) << fPaused << " " << fElapsed;
    }
}

TEST_F(SoundObjects, ALostBufferIsRestoredAndRefilledFromAReopenedReader)
{
    Forward();
    m_script.bLoseBuffers = true;
    m_script.iRestoreFailures = 3;
    for (const char* szName : {"SINE440.OGG", "SINE440.WAV"})
    {
        SCOPED_TRACE(szName);
        SoundObject sound;
        // The ninth character is the first of the extension: 'O' in SINE440.OGG, 'W' in
        // SINE440.WAV.
        ASSERT_EQ(S_OK, sound.Create(0, szName, szName[8] == 'O' ? READER_OGG : READER_WAVE, false, false));
        // Reset after the creation, which locks the buffer for its own first fill; from here only
        // the work of the play is counted.
        m_script.iRestoreCalls = m_script.iLockCalls = 0;
        m_script.iRestoreFailures = 3;
        CLogWatch log;
        EXPECT_EQ(S_OK, sound.PlayBuffer(false));
        // Three refused restores and the one that succeeds; the single lock is then the refill. A
        // loss that is made good leaves nothing in the log.
        EXPECT_EQ(4, m_script.iRestoreCalls);
        EXPECT_EQ(1, m_script.iLockCalls);
        EXPECT_EQ("", log.GetNewText());
        EXPECT_TRUE(sound.IsPlaying());
    }
}

// Restore failing for good: the play fails after ten tries instead of waiting for ever.
TEST_F(SoundObjects, RestoreIsTriedTenTimes)
{
    Forward();
    m_script.bLoseBuffers = true;
    // Far more failures than the ten tries, so no attempt can succeed.
    m_script.iRestoreFailures = 1000000;
    // Both codes must use up the same ten tries, and the play must return the code it met, not a
    // general failure.
    for (HRESULT hrFailure : {DSERR_BUFFERLOST, DSERR_GENERIC})
    {
        m_script.hrRestoreFailure = hrFailure;
        m_script.iRestoreCalls = 0;
        SoundObject sound;
        ASSERT_EQ(S_OK, sound.Create(103));
        CLogWatch log;
        EXPECT_EQ(hrFailure, sound.PlayBuffer(false));
        EXPECT_EQ(10, m_script.iRestoreCalls);
        // One line for the whole failed play, not one for each try.
        EXPECT_EQ(1, log.Count("  SoundObject::RestoreBuffers error: m_pDSBuffer->Restore for Sound id 103 returned "));
    }
}

TEST_F(SoundObjects, AFailingLockIsLoggedAndTheSoundStillCreated)
{
    Forward();
    m_script.hrLockFailure = DSERR_INVALIDCALL;
    SoundObject sound;
    CLogWatch log;
    EXPECT_EQ(S_OK, sound.Create(103));
    // The name in the line is empty, hence the two spaces: the buffer is filled before the sound
    // is given its name, which the next check finds in place.
    EXPECT_EQ(1, log.Count("  SoundObject::FillBuffer error: m_pDSBuffer->Lock for  returned DSERR_INVALIDCALL\n"));
    EXPECT_EQ("Sound id 103", sound.GetName());
}

// Bad sounds: the reader's line and no sound, or what decodes; a reader that delivers less than
// it announced ends the fill.
TEST_F(SoundObjects, BrokenSoundsAreLoggedAndSkipped)
{
    // Each line is a piece of log text that must appear exactly once. Here too the double spaces
    // stand for the name the sound does not have yet.
    struct TCase
    {
        const char* szName;
        int iKind;
        bool bCreated;
        const char* szLine;
    } cases[] = {
        {"NORIFF.WAV", READER_WAVE, false, "  ReadMMIO error: not RIFF/WAVE format\n"},
        {"SHORTFMT.WAV", READER_WAVE, false, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
        {"PASTEND.WAV", READER_WAVE, true, "  WaveStartDataRead warning: the data chunk claims"},
        {"NONPCM.WAV", READER_WAVE, false, "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for  returned "},
        {"HEADERONLY.OGG", READER_OGG, false, "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for  returned "},
        {"FORGED.OGG", READER_OGG, false, "sample frames is more than a sound may hold\n"},
        {"LONGCLAIM.OGG", READER_OGG, true, "  SoundObject::FillBuffer warning:  ended after "},
        {"GARBAGE.OGG", READER_OGG, false, "  SoundObject::CreateStaticBuffer error"},
    };
    for (const TCase& test : cases)
        for (bool bResource : {false, true})
        {
            SCOPED_TRACE(std::string(test.szName) + (bResource ? " as a resource" : " as a file"));
            // A bare name is looked up as a resource, a full path opens the file, so each broken
            // sound goes through both ways of reading.
            const std::string strName = bResource ? std::string(test.szName) : FixturePath(test.szName);
            CLogWatch log;
            SoundObject sound;
            const HRESULT hr = sound.Create(0, strName.c_str(), test.iKind, false, false);
            EXPECT_EQ(test.bCreated, SUCCEEDED(hr)) << log.GetNewText();
            EXPECT_EQ(1, log.Count(test.szLine)) << log.GetNewText();
            // A sound that is accepted despite its damage has to be playable too, not merely
            // created.
            if (test.bCreated)
            {
                EXPECT_EQ(S_OK, sound.PlayBuffer(false));
                sound.StopBuffer();
            }
        }
}
