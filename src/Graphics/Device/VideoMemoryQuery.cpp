// The video-memory survey on its own worker thread, let go by its owner and waited for where its
// answer is read.
#include "Engine/VideoMemoryQuery.h"

#include "Engine/Log.h"

#include <process.h>

namespace
{
HANDLE MakeEvent()
{
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}
} // namespace

CVideoMemoryQuery::TShared::TShared() : hGo(MakeEvent()), hAbandon(MakeEvent()), hAnswered(MakeEvent())
{
}

CVideoMemoryQuery::TShared::~TShared()
{
    for (HANDLE hEvent : {hGo, hAbandon, hAnswered})
        if (hEvent)
            CloseHandle(hEvent);
}

CVideoMemoryQuery::CVideoMemoryQuery(TSurveyFunction survey, DWORD dwBoundMs)
    : m_pShared(std::make_shared<TShared>()), m_dwBoundMs(dwBoundMs)
{
    m_pShared->survey = std::move(survey);
}

CVideoMemoryQuery::~CVideoMemoryQuery()
{
    if (!m_hThread)
        return;
    SetEvent(m_pShared->hAbandon);
    // A worker killed by the process's exit in the middle of COM or a driver call may leave
    // their locks taken for the exit's own clean-up.
    WaitForSingleObject(m_hThread, m_dwBoundMs);
    CloseHandle(m_hThread);
}

unsigned __stdcall CVideoMemoryQuery::RunSurvey(void* pArgument)
{
    std::unique_ptr<std::shared_ptr<TShared>> pHeld(static_cast<std::shared_ptr<TShared>*>(pArgument));
    TShared& shared = **pHeld;
    const TGoAhead goAhead = [&shared] {
        const HANDLE events[2] = {shared.hGo, shared.hAbandon};
        return WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0;
    };
    try
    {
        shared.answer = shared.survey(goAhead);
    }
    catch (...)
    {
        // An exception would end the process from this thread: no answer is what it means.
        shared.answer = TVideoMemorySurvey();
    }
    SetEvent(shared.hAnswered);
    return 0;
}

void CVideoMemoryQuery::Start()
{
    if (m_hThread)
        return;
    std::shared_ptr<TShared>* pHeld = new std::shared_ptr<TShared>(m_pShared);
    m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunSurvey, pHeld, 0, nullptr));
    if (m_hThread)
        return;
    delete pHeld;
    g_log.Printf("Video memory: no worker thread (error %u)\n", unsigned(GetLastError()));
}

void CVideoMemoryQuery::LetGo()
{
    if (m_bLetGo)
        return;
    m_bLetGo = true;
    SetEvent(m_pShared->hGo);
}

DWORD CVideoMemoryQuery::GetMonitorVideoMemory(HMONITOR hMonitor)
{
    Start();
    LetGo();
    if (!m_hThread && !m_bAnswered)
    {
        m_pShared->answer = m_pShared->survey([] { return true; });
        m_bAnswered = true;
    }
    if (!m_bAnswered)
    {
        // After one read has waited the whole bound, later ones only look.
        const DWORD dwWaitMs = m_bGaveUp ? 0 : m_dwBoundMs;
        m_bAnswered = WaitForSingleObject(m_pShared->hAnswered, dwWaitMs) == WAIT_OBJECT_0;
        if (!m_bAnswered && !m_bGaveUp)
            g_log.Printf("Video memory: the query gave no answer within %u ms\n", unsigned(m_dwBoundMs));
        m_bGaveUp = !m_bAnswered;
    }
    return m_bAnswered ? GetSurveyedVideoMemory(m_pShared->answer, hMonitor) : 0;
}
