/*
 * Runs a thread's message loop and keeps the table that maps each thread id to its loop. Run
 * alternates between idle turns while the queue is empty and a blocking fetch, and passes each
 * fetched message through the filters before dispatching it. The module's critical section guards
 * the instance handle and the table only; a loop's own filter and handler lists have no lock, so
 * they belong to the thread that runs it.
 */
#include "AppModule.h"

#include <algorithm>

namespace Ui
{
CAppModule g_Module;

namespace
{
template <class T>
BOOL AddOnce(std::vector<T*>& list, T* pItem)
{
    if (!pItem || std::find(list.begin(), list.end(), pItem) != list.end())
        return FALSE;
    list.push_back(pItem);
    return TRUE;
}

template <class T>
BOOL RemoveItem(std::vector<T*>& list, T* pItem)
{
    auto it = std::find(list.begin(), list.end(), pItem);
    if (it == list.end())
        return FALSE;
    // Erasing keeps the order of the rest, which decides the order of calls.
    list.erase(it);
    return TRUE;
}

class CLock
{
public:
    explicit CLock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
    ~CLock() { LeaveCriticalSection(&m_section); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CRITICAL_SECTION& m_section;
};
} // namespace

BOOL CMessageLoop::AddMessageFilter(CMessageFilter* pFilter) { return AddOnce(m_filters, pFilter); }
BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* pFilter) { return RemoveItem(m_filters, pFilter); }
BOOL CMessageLoop::AddIdleHandler(CIdleHandler* pIdleHandler) { return AddOnce(m_idleHandlers, pIdleHandler); }
BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* pIdleHandler) { return RemoveItem(m_idleHandlers, pIdleHandler); }

BOOL CMessageLoop::PreTranslateMessage(MSG* pMsg)
{
    // A copy: a filter may add or remove filters while it runs.
    const std::vector<CMessageFilter*> filters(m_filters.rbegin(), m_filters.rend());
    // A filter removed during this pass is still called from the copy, so it must stay alive until
    // the pass ends.
    for (CMessageFilter* pFilter : filters)
        if (pFilter->PreTranslateMessage(pMsg))
            return TRUE;
    return FALSE;
}

BOOL CMessageLoop::OnIdle(int /*nIdleCount*/)
{
    const std::vector<CIdleHandler*> handlers(m_idleHandlers);
    BOOL bMore = FALSE;
    // No early exit: one handler asking for more doesn't cost the others their turn.
    for (CIdleHandler* pHandler : handlers)
        if (pHandler->OnIdle())
            bMore = TRUE;
    return bMore;
}

bool CMessageLoop::IsIdleMessage(const MSG& msg)
{
    const UINT c_uSysTimer = 0x0118;
    // Were paints counted, an idle handler that invalidates a window would keep waking itself.
    return msg.message != WM_MOUSEMOVE && msg.message != WM_NCMOUSEMOVE && msg.message != WM_PAINT &&
           msg.message != c_uSysTimer;
}

int CMessageLoop::Run()
{
    bool bDoIdle = true;
    int nIdleCount = 0;
    MSG msg = {};
    for (;;)
    {
        // Peeking leaves the message queued for GetMessageA. With handlers returning TRUE, TRUE,
        // FALSE on an empty queue, OnIdle gets 0, 1, 2 and the loop then blocks.
        while (bDoIdle && !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
        {
            if (!OnIdle(nIdleCount++))
                bDoIdle = false;
        }
        BOOL bResult = ::GetMessageA(&msg, nullptr, 0, 0);
        if (bResult == -1)
            continue; // an invalid window filter; nothing to dispatch
        if (!bResult)
            break;
        if (!PreTranslateMessage(&msg))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        // Messages taken by a filter count here too.
        if (IsIdleMessage(msg))
        {
            bDoIdle = true;
            nIdleCount = 0;
        }
    }
    return int(msg.wParam);
}

CAppModule::CAppModule() { InitializeCriticalSection(&m_lock); }

CAppModule::~CAppModule() { DeleteCriticalSection(&m_lock); }

HRESULT CAppModule::Init(HINSTANCE hInstance)
{
    CLock lock(m_lock);
    m_hInstance = hInstance;
    return S_OK;
}

void CAppModule::Term()
{
    CLock lock(m_lock);
    // Drops the pointers only; the loops belong to their creators.
    m_loops.clear();
    m_hInstance = nullptr;
}

HINSTANCE CAppModule::GetModuleInstance() const
{
    CLock lock(m_lock);
    return m_hInstance ? m_hInstance : ::GetModuleHandleA(nullptr);
}

BOOL CAppModule::AddMessageLoop(CMessageLoop* pMsgLoop)
{
    CLock lock(m_lock);
    if (!pMsgLoop)
        return FALSE;
    // emplace leaves an existing entry untouched. Windows reuses thread ids, so a thread must
    // remove its loop before it ends.
    return m_loops.emplace(::GetCurrentThreadId(), pMsgLoop).second ? TRUE : FALSE;
}

BOOL CAppModule::RemoveMessageLoop()
{
    CLock lock(m_lock);
    return m_loops.erase(::GetCurrentThreadId()) ? TRUE : FALSE;
}

CMessageLoop* CAppModule::GetMessageLoop(DWORD dwThreadID) const
{
    CLock lock(m_lock);
    auto it = m_loops.find(dwThreadID);
    // The lock ends here and doesn't protect the returned loop.
    return it == m_loops.end() ? nullptr : it->second;
}
} // namespace Ui
