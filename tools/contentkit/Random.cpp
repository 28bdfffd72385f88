/*
 * Steps a 64-bit linear congruential state, scrambles the old state into 32 bits and builds the
 * other draws on that. Hash is separate and keeps no state.
 */
#include "Random.h"

namespace ContentKit {

Random::Random(uint64_t seed, uint64_t stream)
    : m_state(0), m_increment((stream << 1u) | 1u)
{
    NextU32();
    m_state += seed;
    NextU32();
}

uint32_t Random::NextU32()
{
    const uint64_t old = m_state;
    m_state = old * 6364136223846793005ull + m_increment;
    const uint32_t xorShifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = static_cast<uint32_t>(old >> 59u);
    // The mask keeps the shift below 32 when rot is 0.
    return (xorShifted >> rot) | (xorShifted << ((32u - rot) & 31u));
}

float Random::Uniform()
{
    return static_cast<float>(NextU32() >> 8) * (1.0f / 16777216.0f);
}

float Random::Range(float lo, float hi)
{
    return lo + (hi - lo) * Uniform();
}

uint32_t Random::Below(uint32_t count)
{
    if (count == 0)
        return 0;
    // This is 2^32 modulo count. For 10 it is 6: numbers 0 to 5 are drawn again, leaving a
    // multiple of 10.
    const uint32_t threshold = (0u - count) % count;
    for (;;) {
        const uint32_t r = NextU32();
        if (r >= threshold)
            return r % count;
    }
}

int Random::IntRange(int lo, int hi)
{
    if (hi <= lo)
        return lo;
    // The distance from lo to hi must fit an int.
    return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo) + 1u));
}

float Random::Bell()
{
    return (Uniform() + Uniform() + Uniform()) * (2.0f / 3.0f) - 1.0f;
}

uint32_t Hash(int32_t x, int32_t y, int32_t z, uint32_t seed)
{
    uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<uint32_t>(x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<uint32_t>(y) * 0xC2B2AE35u;
    h = (h << 11) | (h >> 21);
    h ^= static_cast<uint32_t>(z) * 0x27D4EB2Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

} // namespace ContentKit
