// The Ogg stream on Wine's DirectSound, recorded: TWOTONES.OGG is 3 s of 440 Hz, then 3 s of
// 880 Hz (60 blocks of 50 ms each).
#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundOggStream.h"
#include "Engine/SoundStream.h"
#include "Sound/SoundTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
bool WaitUntilStopped(COggStream& stream, DWORD dwMs = 20000)
{
    for (DWORD dwWaited = 0; dwWaited < dwMs; dwWaited += 10)
    {
        if (!stream.IsPlaying())
            return true;
        Sleep(10);
    }
    return false;
}

bool WaitForPosition(COggStream& stream, float fSeconds)
{
    for (int i = 0; i < 2000; ++i)
    {
        if (stream.GetPosition() >= fSeconds)
            return true;
        Sleep(1);
    }
    return false;
}

class OggStreams : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, m_device.GetResult());
        m_pStream.reset(new COggStream);
        ASSERT_TRUE(m_pStream->Init());
        ASSERT_TRUE(m_pStream->Open(104, ""));
        Wait(150);
    }
    // The stream goes before the device; the recording is complete once the device is released.
    CRecording Finish()
    {
        m_pStream.reset();
        m_device.Release();
        CRecording recording;
        EXPECT_TRUE(recording.Load());
        return recording;
    }

    CTestSoundDevice m_device;
    std::unique_ptr<COggStream> m_pStream;
};

// Blocks of a kind between the first and the last tone block.
int CountInsideTones(const std::string& kinds, char cKind)
{
    const size_t first = kinds.find_first_of("ab");
    const size_t last = kinds.find_last_of("ab");
    if (first == std::string::npos)
        return 0;
    return int(std::count(kinds.begin() + long(first), kinds.begin() + long(last), cKind));
}
}

TEST_F(OggStreams, PlayedOnceIsHeardWholeInOrderThenSilent)
{
    EXPECT_FLOAT_EQ(6.0f, m_pStream->GetDuration());
    ASSERT_TRUE(m_pStream->Play(false));
    // The decoder is two chunks ahead; what has been heard is next to nothing yet.
    EXPECT_LT(m_pStream->GetPosition(), 0.3f);
    ASSERT_TRUE(WaitUntilStopped(*m_pStream));
    EXPECT_EQ(COggStream::OGG_STOPPED, m_pStream->GetState());
    EXPECT_TRUE(m_pStream->GetStream()->IsFinished());
    EXPECT_NEAR(6.0f, m_pStream->GetPosition(), 0.05f);
    Wait(300);
    const CRecording recording = Finish();
    const std::string kinds = recording.Kinds();
    EXPECT_EQ("sabs", recording.Runs()) << kinds;
    EXPECT_NEAR(60, recording.Count('a'), 2) << kinds;
    EXPECT_NEAR(60, recording.Count('b'), 2) << kinds;
    EXPECT_EQ(0, CountInsideTones(kinds, 's')) << kinds;
}

TEST_F(OggStreams, LoopedPlaysOnWithoutAGap)
{
    ASSERT_TRUE(m_pStream->Play(true));
    Wait(4000);
    EXPECT_EQ(COggStream::OGG_LOOPING, m_pStream->GetState());
    EXPECT_TRUE(m_pStream->IsPlaying());
    m_pStream->Stop();
    Wait(300);
    const CRecording recording = Finish();
    const std::string kinds = recording.Kinds();
    // Two laps at least, tone after tone.
    EXPECT_EQ(0u, recording.Runs().find("sababa")) << kinds;
    EXPECT_EQ(0, CountInsideTones(kinds, 's')) << kinds;
    EXPECT_LE(CountInsideTones(kinds, '?'), 2 * 5) << kinds;
}

TEST_F(OggStreams, PlayWhilePlayingStartsAgain)
{
    ASSERT_TRUE(m_pStream->Play(false));
    ASSERT_TRUE(WaitForPosition(*m_pStream, 1.0f));
    ASSERT_TRUE(m_pStream->Play(false));
    EXPECT_LT(m_pStream->GetPosition(), 0.3f);
    ASSERT_TRUE(WaitUntilStopped(*m_pStream));
    Wait(300);
    const CRecording recording = Finish();
    // About one second of 440 Hz, then the whole sound.
    EXPECT_EQ("sabs", recording.Runs()) << recording.Kinds();
    EXPECT_GE(recording.Count('a'), 60 + 15) << recording.Kinds();
    EXPECT_NEAR(60, recording.Count('b'), 2) << recording.Kinds();
}

TEST_F(OggStreams, PauseAndResumeKeepThePlace)
{
    ASSERT_TRUE(m_pStream->Play(false));
    ASSERT_TRUE(WaitForPosition(*m_pStream, 1.5f));
    ASSERT_TRUE(m_pStream->Pause());
    EXPECT_EQ(COggStream::OGG_PAUSED, m_pStream->GetState());
    const float fPaused = m_pStream->GetPosition();
    EXPECT_NEAR(1.5f, fPaused, 0.3f);
    Wait(300);
    ASSERT_TRUE(m_pStream->Resume());
    EXPECT_NEAR(fPaused, m_pStream->GetPosition(), 0.1f);
    ASSERT_TRUE(WaitUntilStopped(*m_pStream));
    Wait(300);
    const CRecording recording = Finish();
    // The pause is a silence inside the 440 Hz part; nothing of the sound is lost or doubled.
    EXPECT_EQ("sasabs", recording.Runs()) << recording.Kinds();
    EXPECT_NEAR(60, recording.Count('a'), 3) << recording.Kinds();
    EXPECT_NEAR(60, recording.Count('b'), 2) << recording.Kinds();
}

// Broken Ogg data, streamed from files and resources: refused, or played for what decodes; it
// always ends.
TEST(OggStreamBadInput, BrokenStreamsEnd)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    for (const char* szName : {"HEADERONLY.OGG", "GARBAGE.OGG", "CUTPAGE.OGG", "HOLE.OGG", "LONGCLAIM.OGG", "FORGED.OGG"})
        for (bool bResource : {false, true})
        {
            SCOPED_TRACE(std::string(szName) + (bResource ? " as a resource" : " as a file"));
            CLogWatch log;
            COggStream stream;
            ASSERT_TRUE(stream.Init());
            if (!stream.Open(0, bResource ? std::string(szName) : FixturePath(szName)))
            {
                EXPECT_EQ(1, log.Count("m_pOggStream->Open 0 ")) << log.GetNewText();
                EXPECT_FALSE(stream.Play(false));
                continue;
            }
            stream.Play(false);
            EXPECT_TRUE(WaitUntilStopped(stream)) << log.GetNewText();
        }
}

TEST(OggStreamBadInput, WithoutAReaderOrStreamOperationsFail)
{
    COggStream stream;
    EXPECT_TRUE(stream.Init());
    EXPECT_FALSE(stream.Play(true));
    EXPECT_FALSE(stream.Rewind());
    EXPECT_FALSE(stream.SetVolume(50));
    EXPECT_EQ(0, stream.GetVolume());
    EXPECT_EQ(0.0f, stream.GetPosition());
    EXPECT_EQ(0.0f, stream.GetDuration());
    EXPECT_TRUE(stream.Stop());
}
