// The video-memory survey (VideoMemory.h) on a worker thread of its own.
//
// The application shell starts the survey first thing in Create and takes its answer only where
// the size is first read. The survey connects to WMI at once; its enumeration of the video
// controllers waits until the shell lets it go (its first frame is on the screen and the loop has
// time to spare) or a read needs the answer: under Wine that enumeration sets up a Direct3D
// adapter of its own (about 0.35 s), and running beside the shell's Direct3D start-up it held
// that start-up up by about as long. A read waits at most the bound; a survey that has not answered by
// then is logged and counts as no answer, and the shell then uses DirectDraw's total as it does
// when WMI knows no controller for the monitor. The object belongs to one thread; only the
// survey runs on the worker.
#pragma once

#include "Engine/VideoMemory.h"

#include <windows.h>

#include <functional>
#include <memory>

class CVideoMemoryQuery
{
public:
    // The survey calls it before its slow part: true once it may go on, false when it is to give
    // up (its owner went without asking for the answer).
    typedef std::function<bool()> TGoAhead;
    typedef std::function<TVideoMemorySurvey(const TGoAhead&)> TSurveyFunction;
    // Milliseconds a read waits for the answer at most: WMI's enumeration alone may take 5 s.
    static const DWORD DefaultBoundMs = 8000;

    explicit CVideoMemoryQuery(TSurveyFunction survey = SurveyVideoMemory, DWORD dwBoundMs = DefaultBoundMs);
    // Tells a survey still waiting to give up and waits, within the bound, for the worker to end;
    // one still running after that ends on its own (it keeps what it writes to).
    ~CVideoMemoryQuery();
    CVideoMemoryQuery(const CVideoMemoryQuery&) = delete;
    CVideoMemoryQuery& operator=(const CVideoMemoryQuery&) = delete;

    // Starts the survey on its worker; later calls do nothing.
    void Start();
    bool IsStarted() const { return m_hThread != nullptr; }
    // Lets the survey go on with its slow part.
    void LetGo();
    // WMI's bytes for the monitor's adapter (GetSurveyedVideoMemory); 0 without an answer. Starts
    // the survey and lets it go when nobody did; without a worker thread it runs here.
    DWORD GetMonitorVideoMemory(HMONITOR hMonitor);

private:
    struct TShared
    {
        TShared();
        ~TShared();
        TSurveyFunction survey;
        TVideoMemorySurvey answer;
        HANDLE hGo;       // set by LetGo
        HANDLE hAbandon;  // set when the owner goes
        HANDLE hAnswered; // set by the worker once the answer is written
    };
    static unsigned __stdcall RunSurvey(void* pArgument);

    std::shared_ptr<TShared> m_pShared; // the worker holds a reference of its own
    HANDLE m_hThread = nullptr;
    DWORD m_dwBoundMs;
    bool m_bLetGo = false;
    bool m_bAnswered = false; // the survey ended and its answer may be read
    bool m_bGaveUp = false;   // a read waited the whole bound
};
