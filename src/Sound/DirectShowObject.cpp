/*
 * Plays a media file through a DirectShow filter graph and watches it from a worker thread. Init
 * builds the graph, Open renders a file into it, and Play, Pause, Resume and Stop drive it and
 * record the outcome in m_nState. Run, on the worker, reads that state: it waits on the graph's
 * event handle while the file is playing or paused, and parks otherwise. A completion rewinds the
 * graph and, unless the file loops, stops it. Release ends the worker before the interfaces go,
 * because Run calls into them.
 */
#include "Engine/DirectShowObject.h"

#include "Engine/Log.h"
#include "Engine/SoundDevice.h"

#include <dshow.h>

namespace
{
// Takes the pointer by reference, so the member itself becomes null; the methods below test for
// null, and a second release then does nothing.
template <class T>
void ReleaseInterface(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// The worker parks while the file is stopped, so only playing and paused files keep it waiting.
bool IsRunningState(int iState)
{
    return iState == DSHOW_PLAYING || iState == DSHOW_PAUSED;
}
}

// An auto-reset event, not signaled at first: a single SetEvent in Stop ends a single wait of the
// worker.
DirectShowObject::DirectShowObject() : m_hWorkerEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

DirectShowObject::~DirectShowObject()
{
    if (IsPlaying())
        Stop();
    Release();
    // The event goes last, because the worker may wait on it until Release has ended the worker.
    if (m_hWorkerEvent)
        CloseHandle(m_hWorkerEvent);
}

// COM has to be initialised on the calling thread first, or CoCreateInstance fails. Once a graph
// exists, a further call returns true and keeps it.
bool DirectShowObject::Init()
{
    if (m_nState != DSHOW_NONE)
        return true;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_pGraphBuilder));
    if (FAILED(hr))
    {
        m_pGraphBuilder = nullptr;
        g_log.Printf("CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", unsigned(hr));
        return false;
    }
    struct TQuery
    {
        REFIID riid;
        void** ppOut;
        const char* szName;
    };
    // Each row pairs an interface id with the address of the member to fill, so the loop below
    // treats the four alike. A refused interface is logged and left null but does not fail Init:
    // without IBasicAudio, for example, a file can still play and GetVolume returns 0.
    const TQuery queries[] = {
        {IID_IMediaControl, reinterpret_cast<void**>(&m_pMediaControl),
         "IID_IMediaControl"},
        {IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent),
         "IID_IMediaEvent"},
        {IID_IMediaPosition, reinterpret_cast<void**>(&m_pMediaPosition),
         "IID_IMediaPosition"},
        {IID_IBasicAudio, reinterpret_cast<void**>(&m_pBasicAudio),
         "IID_IBasicAudio"},
    };
    for (const TQuery& query : queries)
    {
        hr = m_pGraphBuilder->QueryInterface(query.riid, query.ppOut);
        if (FAILED(hr))
        {
            *query.ppOut = nullptr;
            g_log.Printf("m_pGraphBuilder->QueryInterface(%s) FAILED: %x\n", query.szName, unsigned(hr));
        }
    }
    m_nState = DSHOW_STOPPED;
    return true;
}

bool DirectShowObject::Open(const std::string& strFileName)
{
    if (!m_pGraphBuilder)
        return false;
    WCHAR wszName[MAX_PATH + 1] = {};
    if (!MultiByteToWideChar(CP_ACP, 0, strFileName.c_str(), -1, wszName, MAX_PATH + 1))
    {
        // Too long for the buffer: nothing the graph could open.
        g_log.Printf("m_pGraphBuilder->RenderFile FAILED: %x\n", unsigned(HRESULT_FROM_WIN32(GetLastError())));
        return false;
    }
    const HRESULT hr = m_pGraphBuilder->RenderFile(wszName, nullptr);
    if (FAILED(hr))
    {
        g_log.Printf("m_pGraphBuilder->RenderFile FAILED: %x\n", unsigned(hr));
        return false;
    }
    IVideoWindow* pVideoWindow = nullptr;
    if (SUCCEEDED(m_pGraphBuilder->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&pVideoWindow))) &&
        pVideoWindow)
    {
        // An audio-only graph answers E_NOINTERFACE here; only a picture would need it.
        pVideoWindow->put_AutoShow(OAFALSE);
        pVideoWindow->Release();
    }
    return true;
}

// A timeout of 0 makes GetEvent fail at once on an empty queue, which ends the loop. The
// parameters of each event have to be freed, since some carry allocated data.
void DirectShowObject::DrainEvents()
{
    if (!m_pMediaEvent)
        return;
    long lCode = 0;
    LONG_PTR lParam1 = 0, lParam2 = 0;
    while (SUCCEEDED(m_pMediaEvent->GetEvent(&lCode, &lParam1, &lParam2, 0)))
        m_pMediaEvent->FreeEventParams(lCode, lParam1, lParam2);
}

bool DirectShowObject::Play(bool bLoop)
{
    if (!m_pMediaControl)
        return false;
    // Stop rewinds, so playing a file that already plays starts it over, while a paused file goes
    // on from its position.
    if (m_nState == DSHOW_PLAYING)
        Stop();
    // An EC_COMPLETE left from an earlier run would otherwise be taken for the end of this one and
    // stop it.
    if (m_nState == DSHOW_STOPPED)
        DrainEvents();
    const HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr))
    {
        g_log.Printf("m_pMediaControl->Run FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_bLoop = bLoop;
    // The state is set before the worker is resumed; a worker that still saw DSHOW_STOPPED would
    // park again.
    m_nState = DSHOW_PLAYING;
    CThreadT<1>::Resume();
    return true;
}

bool DirectShowObject::Stop()
{
    if (!m_pMediaControl)
        return false;
    if (m_nState == DSHOW_STOPPED)
        return true;
    const HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr))
    {
        g_log.Printf("m_pMediaControl->Stop FAILED: %x\n", unsigned(hr));
        return false;
    }
    Rewind();
    m_nState = DSHOW_STOPPED;
    // The worker sees the state and parks by itself.
    if (m_hWorkerEvent)
        SetEvent(m_hWorkerEvent);
    return true;
}

bool DirectShowObject::Pause()
{
    if (!m_pMediaControl)
        return false;
    const HRESULT hr = m_pMediaControl->Pause();
    if (FAILED(hr))
    {
        g_log.Printf("m_pMediaControl->Pause FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_nState = DSHOW_PAUSED;
    return true;
}

bool DirectShowObject::Resume()
{
    if (!m_pMediaControl)
        return false;
    const HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr))
    {
        g_log.Printf("m_pMediaControl->Run FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_nState = DSHOW_PLAYING;
    // A worker parked by an earlier stop waits again for this run's end.
    CThreadT<1>::Resume();
    return true;
}

bool DirectShowObject::Rewind()
{
    if (!m_pMediaPosition)
        return false;
    const HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
    if (FAILED(hr))
        g_log.Printf("m_pMediaPosition->put_CurrentPosition FAILED: %x\n", unsigned(hr));
    return true;
}

float DirectShowObject::GetDuration()
{
    if (!m_pMediaPosition)
        return 0.0f;
    REFTIME dDuration = 0.0;
    const HRESULT hr = m_pMediaPosition->get_Duration(&dDuration);
    if (FAILED(hr))
    {
        g_log.Printf("m_pMediaPosition->get_Duration FAILED: %x\n", unsigned(hr));
        return 0.0f;
    }
    return float(dDuration);
}

float DirectShowObject::GetPosition()
{
    if (!m_pMediaPosition)
        return 0.0f;
    REFTIME dPosition = 0.0;
    const HRESULT hr = m_pMediaPosition->get_CurrentPosition(&dPosition);
    if (FAILED(hr))
    {
        g_log.Printf("m_pMediaPosition->get_CurrentPosition FAILED: %x\n", unsigned(hr));
        return 0.0f;
    }
    return float(dPosition);
}

int DirectShowObject::GetVolume()
{
    if (!m_pBasicAudio)
        return 0;
    long lVolume = 0;
    const HRESULT hr = m_pBasicAudio->get_Volume(&lVolume);
    if (FAILED(hr))
        g_log.Printf("m_pBasicAudio->get_Volume FAILED: %x\n", unsigned(hr));
    return DirectSoundVolumeToPercent(lVolume);
}

// While muted the value is only remembered, so a volume change cannot break the mute; ToggleMute
// applies it later.
bool DirectShowObject::SetVolume(int iPercent)
{
    if (m_bMuted)
    {
        m_nSavedVolume = iPercent;
        return true;
    }
    if (!m_pBasicAudio)
        return false;
    const HRESULT hr = m_pBasicAudio->put_Volume(PercentToDirectSoundVolume(iPercent));
    if (FAILED(hr))
    {
        g_log.Printf("m_pBasicAudio->put_Volume FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

void DirectShowObject::ToggleMute()
{
    if (!m_bMuted)
    {
        m_nSavedVolume = GetVolume();
        if (m_pBasicAudio)
        {
            // -10000 is the lowest IBasicAudio volume, in hundredths of a decibel, and is silence.
            const HRESULT hr = m_pBasicAudio->put_Volume(-10000);
            if (FAILED(hr))
                g_log.Printf("m_pBasicAudio->put_Volume FAILED: %x\n", unsigned(hr));
        }
        m_bMuted = true;
        return;
    }
    // Cleared first, because SetVolume only stores the value while the flag is set.
    m_bMuted = false;
    SetVolume(m_nSavedVolume);
}

// Runs on the worker. A graph stays in the running state after EC_COMPLETE, so for a looping file
// the seek to 0 alone makes it play again; otherwise the graph is stopped here. DSHOW_STOPPED
// means that a Stop call got there first.
void DirectShowObject::OnComplete()
{
    ++m_nCompletions;
    if (m_pMediaPosition)
    {
        const HRESULT hr = m_pMediaPosition->put_CurrentPosition(0.0);
        if (FAILED(hr))
            g_log.Printf("m_pMediaPosition->put_CurrentPosition FAILED: %x\n", unsigned(hr));
    }
    if (m_bLoop || !m_pMediaControl || m_nState == DSHOW_STOPPED)
        return;
    const HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr))
    {
        g_log.Printf("m_pMediaControl->Stop FAILED: %x\n", unsigned(hr));
        return;
    }
    Rewind();
    m_nState = DSHOW_STOPPED;
}

// Empties the queue, because the graph's event handle stays signaled while events remain. A
// completion that arrives while stopped is dropped. True reports an abort, on which Run ends the
// worker.
bool DirectShowObject::ReadEvents()
{
    long lCode = 0;
    LONG_PTR lParam1 = 0, lParam2 = 0;
    bool bAbort = false;
    while (!bAbort && SUCCEEDED(m_pMediaEvent->GetEvent(&lCode, &lParam1, &lParam2, 0)))
    {
        m_pMediaEvent->FreeEventParams(lCode, lParam1, lParam2);
        if (lCode == EC_COMPLETE && IsRunningState(m_nState))
            OnComplete();
        else if (lCode == EC_USERABORT || lCode == EC_ERRORABORT || lCode == EC_ERRORABORTEX)
            bAbort = true;
    }
    return bAbort;
}

int DirectShowObject::Run()
{
    if (!m_pMediaEvent)
        return 1;
    // WaitForCompletion cannot be used: on Wine it answers EC_COMPLETE at once for ever after the
    // first completion, and a stop never wakes it. The event queue reports each completion once.
    OAEVENT hGraphEvent = 0;
    // The handle belongs to the graph and must not be closed here.
    const HRESULT hr = m_pMediaEvent->GetEventHandle(&hGraphEvent);
    if (FAILED(hr) || !hGraphEvent)
    {
        g_log.Printf("m_pMediaEvent->GetEventHandle FAILED: %x\n", unsigned(hr));
        return 1;
    }
    // The graph's event comes first, so WAIT_OBJECT_0 means events to read. The other two only
    // wake the wait: the loop then looks at IsEnding and the state again.
    HANDLE handles[3] = {reinterpret_cast<HANDLE>(hGraphEvent), m_hWorkerEvent, GetQuitEvent()};
    while (!IsEnding())
    {
        if (!IsRunningState(m_nState))
        {
            Park();
            continue;
        }
        const DWORD dwWait = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (IsEnding())
            break;
        if (dwWait == WAIT_OBJECT_0 && ReadEvents())
            return 0;
        if (dwWait == WAIT_FAILED)
        {
            g_log.Printf("DirectShowObject: WaitForMultipleObjects FAILED: %x\n", unsigned(GetLastError()));
            return 1;
        }
    }
    return 0;
}

void DirectShowObject::Release()
{
    // End wakes the worker wherever it waits; it returns outside any call into the graph.
    End();
    ReleaseInterface(m_pBasicAudio);
    ReleaseInterface(m_pMediaPosition);
    ReleaseInterface(m_pMediaEvent);
    ReleaseInterface(m_pMediaControl);
    ReleaseInterface(m_pGraphBuilder);
    m_nState = DSHOW_NONE;
}
