// Benchmark: the cost of reading tuning values by name each frame against reading
// them through held pointers, over 400 flat parameters plus the shell's compiled-in set. Prints
// nanoseconds per lookup, the ratio, and heap allocations per lookup (counted by the replaced
// global operator new).
#include "BenchmarkArgs.h"
#include "Engine/TuningControl.h"
#include "LiveAllocations.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Counter ticks over ticks per second; only differences between two calls are used.
double Seconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// Walks depth first, sub-branches before leaves, and joins the levels with dots: leaf "B" in
// branch "A" becomes "A.B".
void CollectNames(const TuningControl::CBranch& branch, const std::string& strPath, std::vector<std::string>& names)
{
    for (const auto& entry : branch.GetBranches())
        CollectNames(entry.second, strPath + entry.first + ".", names);
    for (const auto& entry : branch.GetLeaves())
        names.push_back(strPath + entry.first);
}
}

int main(int argc, char** argv)
{
    TuningControl control;
    control.LoadFromResource(106);
    // Called for its effect on the tree, so it has to come before the names are collected.
    for (int i = 0; i < 400; ++i)
        control.GetValuePtr("FlatParameter" + std::to_string(i));
    std::vector<std::string> names;
    CollectNames(control.GetRoot(), "", names);

    // 100 names a frame, spread over the whole set.
    std::vector<std::string> frame;
    // The stride wraps round the list: with 500 names, i = 14 gives 518 % 500 = 18.
    for (size_t i = 0; i < 100; ++i)
        frame.push_back(names[(i * 37) % names.size()]);
    // Fetched once, outside the timed loops, so the second loop measures the bare read.
    std::vector<float*> held;
    for (const std::string& strName : frame)
        held.push_back(control.GetValuePtr(strName));

    const int frames = IsShortRun(argc, argv) ? 200 : 20000;
    // Volatile keeps the compiler from dropping the reads as unused; both loops pay the same cost
    // for it.
    volatile float sink = 0.0f;
    // Counted around the lookup loop alone. The name strings exist already and are passed as they
    // are, so building them does not enter the count.
    const unsigned allocationsBefore = GetAllocationCount();
    double start = Seconds();
    for (int f = 0; f < frames; ++f)
        for (const std::string& strName : frame)
            sink = sink + *control.GetValuePtr(strName);
    const double lookupSeconds = Seconds() - start;
    const unsigned allocations = GetAllocationCount() - allocationsBefore;

    start = Seconds();
    for (int f = 0; f < frames; ++f)
        for (float* pValue : held)
            sink = sink + *pValue;
    const double heldSeconds = Seconds() - start;

    const double lookups = double(frames) * double(frame.size());
    // A full run makes 20000 * 100 = 2,000,000 lookups, so 0.2 seconds would come to 100 ns each.
    const double lookupNs = lookupSeconds / lookups * 1e9, heldNs = heldSeconds / lookups * 1e9;
    std::printf("parameters: %u (400 flat + the shell's set), lookups: %.0f\n", unsigned(names.size()), lookups);
    std::printf("GetValuePtr by name: %.1f ns per lookup\n", lookupNs);
    std::printf("held pointer read:   %.2f ns per read\n", heldNs);
    // The held loop may be too short for the counter to register, so a zero time prints 0 instead
    // of dividing.
    std::printf("ratio:               %.0f\n", heldNs > 0.0 ? lookupNs / heldNs : 0.0);
    std::printf("heap allocations per lookup: %.4f\n", double(allocations) / lookups);
    std::printf("per frame of 100 lookups: %.2f us\n", lookupNs * 100.0 / 1000.0);
    return 0;
}
