// The table square root used for node distances and distance-dependent fading: one table read
// and a few integer operations, relative error below 2^-15 for positive finite values. Callers
// that sort by distance (the render queue) use a full square root instead.
//
// The table (256 KiB, 65536 mantissas) is filled on the first call, so a caller in a global's
// constructor finds it complete. Main thread and any other thread alike once filled.
#pragma once

#include <cstdint>
#include <cstring>

struct TFastSqrtTable
{
    // Entry i < 32768: the mantissa of sqrt(2 + i / 16384); entry 32768 + i: the mantissa of
    // sqrt(1 + i / 32768). The lowest exponent bit of the argument picks the half.
    uint32_t mantissas[65536];

    TFastSqrtTable();
};

// The filled table.
const TFastSqrtTable& GetFastSqrtTable();

// Square root by table; the lowest eight mantissa bits of x take no part. 0 for +0; negative
// and non-finite inputs give no meaningful result.
inline float FastSqrt(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    if (bits == 0)
        return 0.0f;
    const uint32_t one = 0x3F800000u;
    uint32_t result = ((((bits - one) >> 1) + one) & 0x7F800000u) | GetFastSqrtTable().mantissas[(bits >> 8) & 0xFFFFu];
    float value;
    std::memcpy(&value, &result, sizeof(value));
    return value;
}
