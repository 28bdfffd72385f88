#include "Engine/WinUtils.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstdint>

namespace
{
const int c_iWaitMilliseconds = 50;
// Cycles per 50 000 microseconds divided by this are MHz.
const int64_t c_iCyclesPerMHz = 50000;
// CPUID leaf 1, EDX: the time-stamp counter (cpuid.h names the bits around it, not this one).
const unsigned int c_uCpuidTscBit = 1u << 4;

// GCC has no structured exception guard, so the counter is only read once CPUID has said that
// the processor has one; without CPUID (or without a time-stamp counter) nothing is measured.
bool HasTimeStampCounter()
{
    unsigned int uEax = 0, uEbx = 0, uEcx = 0, uEdx = 0;
    if (!__get_cpuid(1, &uEax, &uEbx, &uEcx, &uEdx))
        return false;
    return (uEdx & c_uCpuidTscBit) != 0;
}

// With bFullWait false it stops after its first counter reading: the cost of the set-up alone.
void BusyWait(bool bFullWait)
{
    LARGE_INTEGER frequency, start, now;
    if (!QueryPerformanceFrequency(&frequency))
        return;
    LONGLONG llTicks = frequency.QuadPart / 1000 * c_iWaitMilliseconds;
    QueryPerformanceCounter(&start);
    if (!bFullWait)
        return;
    do
        QueryPerformanceCounter(&now);
    while (now.QuadPart - start.QuadPart < llTicks);
}

int64_t CountCycles(bool bFullWait)
{
    uint64_t ullStart = __rdtsc();
    BusyWait(bFullWait);
    return int64_t(__rdtsc() - ullStart);
}
}

unsigned MeasureCpuSpeed()
{
    if (!HasTimeStampCounter())
        return 0;
    int64_t iCycles = CountCycles(true) - CountCycles(false);
    return iCycles > 0 ? unsigned(iCycles / c_iCyclesPerMHz) : 0;
}
