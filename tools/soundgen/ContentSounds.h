// The renderer's own sounds and music, synthesised from seeded sources on the build machine:
// the positional effects (RCDATA 200 to 227, mono, for DirectSound's 3-D buffers) and the four
// music loops (228 to 231, stereo, 44.1 kHz). Every sound is a seamless loop: its tones have
// whole periods over the loop, its noise is filtered round the loop and its events wrap past
// the end into the start. Native only (uses the content kit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ContentSounds
{
struct TSound
{
    int id;            // RCDATA number
    const char* szWhat;
    int channels;
    int rate;          // Hz
    long frames;       // loop length in sample frames
};

// Every content sound, by number.
const std::vector<TSound>& Table();
const TSound* Find(int id);

// The numbers of the sounds a full load creates, in the product's order (one resource four times).
const std::vector<int>& FullLoad();
// Reads of at most 100,000 bytes of 16-bit PCM that decoding the sound takes, and the sum over
// the full load, which the loading screen's total counts as 84.
long LoadingReads(const TSound& sound);
constexpr long FullLoadReads = 84;

// Empty when the table keeps its rules, else a message naming the sound and the rule.
std::string CheckRules();

// Interleaved 16-bit samples of one loop.
std::vector<int16_t> Synthesize(const TSound& sound);
// The Ogg Vorbis file, with a serial number of its own.
std::string Encode(const TSound& sound);
}
