#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Sound/SoundTestSupport.h"

#include <gtest/gtest.h>

TEST(SoundRecording, Smoke)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    SoundObject sound;
    ASSERT_EQ(S_OK, sound.Create(0, FixturePath("SINE440.WAV").c_str(), READER_WAVE, false, false));
    Wait(300);
    ASSERT_EQ(S_OK, sound.PlayBuffer(true));
    Wait(1000);
    sound.StopBuffer();
    Wait(300);
    device.Release();
    CRecording recording;
    ASSERT_TRUE(recording.Load());
    printf("%s\n%s\n L %f R %f\n", recording.Kinds().c_str(), recording.Runs().c_str(), recording.MedianLeft('a'), recording.MedianRight('a'));
    printf("%s\n", g_log.GetText().c_str());
}
