// Counts the blocks that operator new has handed out and operator delete has not taken back, in
// the whole test program: a difference across a scope shows memory that the scope left behind.
#pragma once

#include <cstddef>

std::ptrdiff_t GetLiveAllocations();
