// The command line of the benchmark programs: "--short" asks for the form ctest runs (see
// marivelo_benchmark in tests/CMakeLists.txt), a few rounds that print the same figures and end
// with exit 0 whatever the figures say. Without it a program runs its full measurement.
#pragma once

#include <cstring>

inline bool IsShortRun(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0)
            return true;
    return false;
}
