// The table square root used for node distances and distance-dependent fading: one table read
// and a few integer operations, relative error below 2^-15 for positive finite values. Callers
// that sort by distance (the render queue) use a full square root instead.
//
// The table (256 KiB, 65536 mantissas) is computed by the compiler, so it is complete before any
// code runs, globals' constructors included. Any thread.
#pragma once

#include <cstdint>
#include <cstring>

struct TFastSqrtTable
{
    // Entry i < 32768: the mantissa of sqrt(2 + i / 16384); entry 32768 + i: the mantissa of
    // sqrt(1 + i / 32768), each rounded to nearest. The lowest exponent bit of the argument
    // picks the half.
    uint32_t mantissas[65536] = {};

    constexpr TFastSqrtTable()
    {
        for (uint32_t i = 0; i < 32768; ++i)
        {
            // sqrt(x) x 2^23 = sqrt(N) with N = (32768 + i) x 2^32 or x 2^31.
            mantissas[i] = RoundedRoot((uint64_t(32768 + i)) << 32) - (1u << 23);
            mantissas[32768 + i] = RoundedRoot((uint64_t(32768 + i)) << 31) - (1u << 23);
        }
    }

    // The nearest integer to sqrt(n), for n below 2^48.
    static constexpr uint32_t RoundedRoot(uint64_t n)
    {
        uint64_t x = uint64_t(1) << 24;
        for (uint64_t y = (x + n / x) / 2; y < x; y = (x + n / x) / 2)
            x = y;
        // Up when (x + 1/2)^2 < n, that is n - x^2 > x.
        return uint32_t(n - x * x > x ? x + 1 : x);
    }
};

extern const TFastSqrtTable g_fastSqrtTable;

// Square root by table; the lowest eight mantissa bits of x take no part. 0 for +0; negative
// and non-finite inputs give no meaningful result.
inline float FastSqrt(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    if (bits == 0)
        return 0.0f;
    const uint32_t one = 0x3F800000u;
    uint32_t result = ((((bits - one) >> 1) + one) & 0x7F800000u) | g_fastSqrtTable.mantissas[(bits >> 8) & 0xFFFFu];
    float value;
    std::memcpy(&value, &result, sizeof(value));
    return value;
}
