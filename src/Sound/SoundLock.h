// The scoped hold of a critical section that the streaming classes share between the main thread
// and their worker and monitor threads.
#pragma once

#include <windows.h>

class CSoundLockGuard
{
public:
    explicit CSoundLockGuard(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
    ~CSoundLockGuard() { LeaveCriticalSection(&m_lock); }
    CSoundLockGuard(const CSoundLockGuard&) = delete;
    CSoundLockGuard& operator=(const CSoundLockGuard&) = delete;

private:
    CRITICAL_SECTION& m_lock;
};
