// The launcher's application module and message loop. g_Module holds the instance the program
// started with (dialog templates and icons come from it) and each thread's message loop;
// CMessageLoop translates and dispatches until WM_QUIT, giving idle handlers their turn when the
// queue is empty and message filters the first look at every message.
#pragma once

#include <windows.h>

#include <map>
#include <vector>

namespace Ui
{
class CMessageFilter
{
public:
    // TRUE when the message was dealt with and must not be translated and dispatched.
    virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
    virtual ~CMessageFilter() = default;
};

class CIdleHandler
{
public:
    // TRUE asks for another idle turn before the loop blocks for the next message.
    virtual BOOL OnIdle() = 0;
    virtual ~CIdleHandler() = default;
};

class CMessageLoop
{
public:
    virtual ~CMessageLoop() = default;

    // Filters and idle handlers are not owned; each may be added once.
    BOOL AddMessageFilter(CMessageFilter* pFilter);
    BOOL RemoveMessageFilter(CMessageFilter* pFilter);
    BOOL AddIdleHandler(CIdleHandler* pIdleHandler);
    BOOL RemoveIdleHandler(CIdleHandler* pIdleHandler);

    // Until WM_QUIT; its wParam is the result.
    int Run();

    // The filters, last added first.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Every idle handler; TRUE when one asked for more.
    virtual BOOL OnIdle(int nIdleCount);

protected:
    // Messages after which the idle handlers run again (not mouse moves, paints or the caret timer).
    static bool IsIdleMessage(const MSG& msg);

private:
    std::vector<CMessageFilter*> m_filters;
    std::vector<CIdleHandler*> m_idleHandlers;
};

class CAppModule
{
public:
    CAppModule();
    ~CAppModule();
    CAppModule(const CAppModule&) = delete;
    CAppModule& operator=(const CAppModule&) = delete;

    HRESULT Init(HINSTANCE hInstance);
    // Forgets the loops and the instance; Init may run again.
    void Term();

    // The program's own module until Init is given another instance.
    HINSTANCE GetModuleInstance() const;
    HINSTANCE GetResourceInstance() const { return GetModuleInstance(); }

    // One loop per thread: FALSE when the calling thread has one already.
    BOOL AddMessageLoop(CMessageLoop* pMsgLoop);
    BOOL RemoveMessageLoop();
    CMessageLoop* GetMessageLoop(DWORD dwThreadID = ::GetCurrentThreadId()) const;

private:
    HINSTANCE m_hInstance = nullptr;
    mutable CRITICAL_SECTION m_lock;
    std::map<DWORD, CMessageLoop*> m_loops;
};

extern CAppModule g_Module;
} // namespace Ui
