// The content tools' own random numbers: a seeded PCG32 stream with its own conversions, so the
// same seed gives the same numbers with any compiler or standard library (the std distributions
// are implementation-defined). Build-machine code only; never used by the programs.
#pragma once

#include <cstdint>

namespace ContentKit {

class Random
{
public:
    // Streams with the same seed and different stream numbers do not overlap.
    explicit Random(uint64_t seed, uint64_t stream = 0);

    uint32_t NextU32();
    // [0, 1), 24 bits of the next number.
    float Uniform();
    // [lo, hi).
    float Range(float lo, float hi);
    // [0, count); 0 when count is 0. Unbiased (rejection).
    uint32_t Below(uint32_t count);
    // [lo, hi] inclusive.
    int IntRange(int lo, int hi);
    // A number in (-1, 1) shaped like a bell (the mean of three uniforms).
    float Bell();

private:
    uint64_t m_state;
    uint64_t m_increment;
};

// A 32-bit hash of integer coordinates and a seed, for lattice noise and per-item variations.
uint32_t Hash(int32_t x, int32_t y, int32_t z, uint32_t seed);

} // namespace ContentKit
