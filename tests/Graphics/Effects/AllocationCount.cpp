/*
 * Replaces the global operator new and delete with malloc and free, counting successful blocks in
 * an atomic.
 */
#include "Graphics/Effects/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<unsigned> g_uAllocations{0};
}

unsigned GetAllocationCount()
{
    return g_uAllocations.load();
}

void* operator new(std::size_t nSize)
{
    // malloc(0) may return null, which would be taken for failure here.
    void* p = std::malloc(nSize ? nSize : 1);
    if (!p)
        throw std::bad_alloc();
    ++g_uAllocations;
    return p;
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
