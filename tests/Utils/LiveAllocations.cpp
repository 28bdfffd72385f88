/*
 * Replaces the program's global operator new and delete, plain and aligned. A successful new
 * raises both counters; deleting a non-null block lowers only the live one. The counters are
 * atomic, so allocations from several threads are not miscounted.
 */
#include "LiveAllocations.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
std::atomic<std::ptrdiff_t> g_liveAllocations{0};
std::atomic<unsigned> g_uAllocations{0};
}

std::ptrdiff_t GetLiveAllocations()
{
    return g_liveAllocations.load();
}

unsigned GetAllocationCount()
{
    return g_uAllocations.load();
}

void* operator new(std::size_t nSize)
{
    // malloc(0) may return null, which would pass for lack of memory, so an empty request asks for
    // one byte.
    void* p = std::malloc(nSize ? nSize : 1);
    if (!p)
        throw std::bad_alloc();
    ++g_liveAllocations;
    ++g_uAllocations;
    return p;
}

void operator delete(void* p) noexcept
{
    if (!p)
        return;
    --g_liveAllocations;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

// Scene objects and the buffer managers' system copies come through the aligned forms.
void* operator new(std::size_t nSize, std::align_val_t alignment)
{
    void* p = _aligned_malloc(nSize ? nSize : 1, std::size_t(alignment));
    if (!p)
        throw std::bad_alloc();
    ++g_liveAllocations;
    ++g_uAllocations;
    return p;
}

void operator delete(void* p, std::align_val_t) noexcept
{
    if (!p)
        return;
    --g_liveAllocations;
    // A block from _aligned_malloc must go back through _aligned_free, not free.
    _aligned_free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept
{
    operator delete(p, alignment);
}
