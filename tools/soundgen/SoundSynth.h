// Test and content sounds made from nothing: sine tones as 16-bit PCM, written as RIFF/WAVE or
// encoded as Ogg Vorbis, and the broken variants the readers must survive. Plain C++ over
// libvorbisenc and libogg, so that the native tool soundgen (build time) and the test programs
// (run time, under Wine) make the same bytes from the same code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SoundSynth
{
struct TTone
{
    double frequency;  // Hz; 0 is silence
    double seconds;
};

// Interleaved 16-bit samples of the tones one after the other, amplitude 0..1 of full scale.
// Each tone starts at phase 0, so a tone of whole periods loops without a click.
std::vector<int16_t> Tones(const std::vector<TTone>& tones, int iRate, int iChannels, double dAmplitude);

std::string MakeWav(const std::vector<int16_t>& samples, int iRate, int iChannels);
// Vorbis at quality -0.1..1 (0.5 keeps a tone's level within a few hundredths of a decibel). The
// stream's serial number is fixed, so the same samples always give the same bytes.
std::string MakeOgg(const std::vector<int16_t>& samples, int iRate, int iChannels, float fQuality = 0.5f,
                    uint32_t uSerial = 0x4D56);

// Broken WAV files made from a good one.
std::string WavWithoutRiff(const std::string& wav);
std::string WavShortFormat(const std::string& wav);     // a 14-byte "fmt " chunk
std::string WavDataPastEnd(const std::string& wav);     // the data chunk claims 1 MiB more
std::string WavNonPcm(const std::string& wav);          // format tag 2 with four extra bytes

// Broken Ogg files made from a good one.
std::string OggHeaderOnly(const std::string& ogg);           // the header pages alone
std::string OggGarbageAfterHeaders(const std::string& ogg);  // header pages, then noise
std::string OggCutPage(const std::string& ogg);              // ends in the middle of a page
std::string OggMissingPage(const std::string& ogg);          // a page in the middle left out
std::string OggForgedGranule(const std::string& ogg);        // last page claims 2^40 frames
std::string OggLongClaim(const std::string& ogg);            // last page claims four times its length

// Every fixture by file name, as soundgen writes them and the sound tests read them.
struct TFixture
{
    const char* szName;
    std::string bytes;
};
std::vector<TFixture> MakeFixtures();
}
