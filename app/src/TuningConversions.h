// Tuning values are floats; the set-ups pass many of them on as integers. A value out of the int
// range, or not a number, is undefined to convert, so it is held to the range first.
#pragma once

#include <climits>
#include <cmath>

// Truncated toward zero; 0 for not a number.
inline int TuningToInt(float f)
{
    if (std::isnan(f))
        return 0;
    if (f >= 2147483520.0f)
        return INT_MAX;
    if (f <= -2147483648.0f)
        return INT_MIN;
    return int(f);
}

// A size, time or count: truncated, and 0 for anything not positive.
inline unsigned TuningToCount(float f)
{
    const int i = TuningToInt(f);
    return i > 0 ? unsigned(i) : 0u;
}
