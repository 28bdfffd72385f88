// Read-ahead lists: the addresses of memory a later step will read, gathered once (when what the
// step reads is set up) so that the step's loads can all be started together instead of one
// pointer after another. Drawing code keeps one per drawn object: a frame reaches each object
// once, after the device has pushed its own data through the cache, and loads that wait on each
// other cost a full memory latency apiece. Loading ahead never changes what is read: a stale
// address only loads a line for nothing. Main thread only; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

class CReadAheadList
{
public:
    static const unsigned Capacity = 56;
    static const size_t LineSize = 64;

    // Lists the cache line holding p, once; null and addresses past a full list are dropped.
    void Add(const void* p)
    {
        if (!p)
            return;
        const uintptr_t uLine = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(LineSize - 1);
        for (unsigned i = 0; i < m_uCount; ++i)
            if (m_lines[i] == uLine)
                return;
        if (m_uCount < Capacity)
            m_lines[m_uCount++] = uLine;
    }
    // Every line of nBytes from p.
    void AddRange(const void* p, size_t nBytes)
    {
        const char* pByte = static_cast<const char*>(p);
        if (!pByte || nBytes == 0)
            return;
        const uintptr_t uLast = reinterpret_cast<uintptr_t>(pByte + nBytes - 1) & ~uintptr_t(LineSize - 1);
        for (uintptr_t uLine = reinterpret_cast<uintptr_t>(pByte) & ~uintptr_t(LineSize - 1); uLine <= uLast;
             uLine += LineSize)
            Add(reinterpret_cast<const void*>(uLine));
    }
    void Clear() { m_uCount = 0; }
    unsigned GetCount() const { return m_uCount; }
    bool IsFull() const { return m_uCount == Capacity; }
    uintptr_t GetLine(unsigned i) const { return m_lines[i]; }

    // Starts loading every line of nBytes from p, without listing them.
    static void LoadRange(const void* p, size_t nBytes)
    {
        const uintptr_t uFirst = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(LineSize - 1);
        for (uintptr_t uLine = uFirst; uLine < reinterpret_cast<uintptr_t>(p) + nBytes; uLine += LineSize)
            __builtin_prefetch(reinterpret_cast<const void*>(uLine));
    }
    // Starts loading every listed line.
    void Load() const
    {
        for (unsigned i = 0; i < m_uCount; ++i)
            __builtin_prefetch(reinterpret_cast<const void*>(m_lines[i]));
    }

private:
    unsigned m_uCount = 0;
    uintptr_t m_lines[Capacity] = {};
};
