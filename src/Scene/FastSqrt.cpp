#include "Engine/FastSqrt.h"

#include <cmath>

namespace
{
uint32_t MantissaOfRoot(uint32_t argumentBits)
{
    float argument;
    std::memcpy(&argument, &argumentBits, sizeof(argument));
    const float root = static_cast<float>(std::sqrt(static_cast<double>(argument)));
    uint32_t rootBits;
    std::memcpy(&rootBits, &root, sizeof(rootBits));
    return rootBits & 0x007FFFFFu;
}
}

TFastSqrtTable::TFastSqrtTable()
{
    for (uint32_t i = 0; i < 32768; ++i)
    {
        mantissas[i] = MantissaOfRoot(0x40000000u | (i << 8));
        mantissas[32768 + i] = MantissaOfRoot(0x3F800000u | (i << 8));
    }
}

// Built by the first caller, which may be a global's constructor in any translation unit: a
// namespace-scope table could still be empty then.
const TFastSqrtTable& GetFastSqrtTable()
{
    static const TFastSqrtTable s_table;
    return s_table;
}
