// The audio worker threads: one Windows thread per owning object (the Ogg stream's decoder, the
// streaming buffer's monitor, later the DirectShow waiter).
//
// CThreadImpl<T> creates the thread suspended while T is being built; T's first play resumes it
// and it runs T::Run on that thread. A worker with nothing to do parks with Park, which waits on
// an event that Resume also sets: a Resume that comes between the worker's last look at its
// owner's state and its park is never lost. The owner's destructor calls End, which asks the
// worker to return, wakes it and waits a bounded time; only a worker that does not come back is
// terminated (logged). Park, Nap and IsEnding are for the worker thread, the rest for the owner.
#pragma once

#include <windows.h>

#include <atomic>

template <int t_nOwnsHandle>
class CThreadT
{
public:
    CThreadT()
        : m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)), m_hQuit(CreateEventA(nullptr, TRUE, FALSE, nullptr))
    {
    }
    CThreadT(const CThreadT&) = delete;
    CThreadT& operator=(const CThreadT&) = delete;
    virtual ~CThreadT()
    {
        if (t_nOwnsHandle && m_hThread)
            CloseHandle(m_hThread);
        if (m_hWake)
            CloseHandle(m_hWake);
        if (m_hQuit)
            CloseHandle(m_hQuit);
    }

    virtual HANDLE GetHandle() { return m_hThread; }

    // Starts a thread that was created suspended and wakes a parked one; on a running thread it
    // only leaves the wake-up for its next park. Returns ResumeThread's result.
    DWORD Resume()
    {
        if (m_hWake)
            SetEvent(m_hWake);
        return m_hThread ? ResumeThread(m_hThread) : DWORD(-1);
    }
    DWORD Suspend() { return m_hThread ? SuspendThread(m_hThread) : DWORD(-1); }
    BOOL Terminate() { return m_hThread ? TerminateThread(m_hThread, 0) : FALSE; }

    // Asks the worker to end, wakes it and waits up to dwTimeoutMs for it. A thread that never
    // ran returns at once without running T::Run. Returns false when it had to be terminated.
    bool End(DWORD dwTimeoutMs = 5000);

protected:
    // Worker side: waits for the next Resume or End. The caller re-checks its state afterwards.
    void Park()
    {
        HANDLE handles[2] = {m_hWake, m_hQuit};
        WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    }
    // Worker side: sleeps dwMs, cut short by End; true when the worker should return.
    bool Nap(DWORD dwMs) { return WaitForSingleObject(m_hQuit, dwMs) == WAIT_OBJECT_0 || IsEnding(); }
    bool IsEnding() const { return m_bEnding.load(); }
    // Worker side: set once End is asked for, for a worker that waits on handles of its own.
    HANDLE GetQuitEvent() const { return m_hQuit; }

    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;

private:
    HANDLE m_hWake;
    HANDLE m_hQuit;
    std::atomic<bool> m_bEnding{false};
};

// Logs a worker that had to be terminated; kept out of the template so that it needs no log here.
void LogWorkerTerminated(DWORD dwThreadId);

template <int t_nOwnsHandle>
bool CThreadT<t_nOwnsHandle>::End(DWORD dwTimeoutMs)
{
    if (!m_hThread)
        return true;
    m_bEnding.store(true);
    if (m_hQuit)
        SetEvent(m_hQuit);
    // Undo every suspension, the creation's and any from outside, so that the worker can see
    // the request.
    for (DWORD dwCount = ResumeThread(m_hThread); dwCount != DWORD(-1) && dwCount > 1;)
        dwCount = ResumeThread(m_hThread);
    if (WaitForSingleObject(m_hThread, dwTimeoutMs) == WAIT_OBJECT_0)
        return true;
    LogWorkerTerminated(m_dwThreadId);
    TerminateThread(m_hThread, 0);
    WaitForSingleObject(m_hThread, dwTimeoutMs);
    return false;
}

template <class T, class TBase = CThreadT<1>>
class CThreadImpl : public TBase
{
public:
    CThreadImpl()
    {
        this->m_hThread = CreateThread(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, &this->m_dwThreadId);
    }

    static DWORD WINAPI ThreadProc(LPVOID pParameter)
    {
        CThreadImpl* pThis = static_cast<CThreadImpl*>(pParameter);
        if (pThis->IsEnding())
            return 0;
        return static_cast<DWORD>(static_cast<T*>(pThis)->Run());
    }
};
