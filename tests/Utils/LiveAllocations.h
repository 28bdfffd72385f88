// Counts the blocks that operator new hands out in the whole test program. GetLiveAllocations:
// those operator delete has not taken back, so a difference across a scope shows memory the scope
// left behind. GetAllocationCount: every block handed out, freed or not, so an unchanged count
// across a call shows that the call allocated nothing.
#pragma once

#include <cstddef>

std::ptrdiff_t GetLiveAllocations();
unsigned GetAllocationCount();
