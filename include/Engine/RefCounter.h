// The intrusive reference count of meshes, vertex snapshots and managed textures.
//
// A new object starts at 0. Every owner calls AddRef when it takes a pointer and Release when it
// drops it; the Release that brings the count to 0 deletes the object through its virtual
// destructor. Plain counting, not atomic: these objects live on the main thread. A copy never
// takes the count over: it keeps its own.
#pragma once

class RefCounter
{
public:
    RefCounter() = default;
    RefCounter(const RefCounter&) : m_iRefCount(0) {}
    RefCounter& operator=(const RefCounter&) { return *this; }
    virtual ~RefCounter() = default;

    void AddRef() { ++m_iRefCount; }
    // Deletes the object when the count reaches 0; the caller's pointer is then dangling. Never
    // inlined: the deleting destructor is reached through the virtual table, and inlined into a
    // class with this base at an offset GCC takes the delete for a mismatched pointer.
    __attribute__((noinline)) void Release()
    {
        if (--m_iRefCount <= 0)
            delete this;
    }
    int GetRefCount() const { return m_iRefCount; }

private:
    int m_iRefCount = 0;
};
