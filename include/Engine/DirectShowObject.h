// DirectShowObject: one media file played through a DirectShow filter graph, the music back end
// for playlist files that are not Ogg. The graph decodes and plays by itself; this object starts,
// stops and pauses it, reads its position and duration and sets its volume in percent.
//
// A worker thread waits for the end of the file on the graph's event handle and either rewinds it
// (looping) or stops it. It is never suspended or terminated from outside while it may be inside
// the graph: stopping and ending go through an event of its own, and it parks itself when the file
// is stopped. COM must be initialised on the main thread (the DirectSound start-up does it); all
// operations but the worker's run on the main thread.
#pragma once

#include "Engine/SoundThread.h"

#include <windows.h>

#include <atomic>
#include <string>

struct IGraphBuilder;
struct IMediaControl;
struct IMediaPosition;
struct IMediaEvent;
struct IBasicAudio;

enum
{
    DSHOW_NONE = 0,
    DSHOW_STOPPED = 1,
    DSHOW_PLAYING = 2,
    DSHOW_PAUSED = 3
};

class DirectShowObject : public CThreadImpl<DirectShowObject, CThreadT<1>>
{
public:
    DirectShowObject();
    ~DirectShowObject() override;

    bool Init();
    // An ANSI path, rendered into the graph.
    bool Open(const std::string& strFileName);
    // From the start unless paused.
    bool Play(bool bLoop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool Rewind();
    // Seconds; 0 on failure.
    float GetDuration();
    float GetPosition();
    // Percent through the volume law.
    int GetVolume();
    bool SetVolume(int iPercent);
    void ToggleMute();
    bool IsMuted() const { return m_bMuted; }
    bool IsPlaying() const { return m_nState.load() == DSHOW_PLAYING; }
    int GetState() const { return m_nState.load(); }
    // Completions seen by the worker since Open, looped or not.
    int GetCompletionCount() const { return m_nCompletions.load(); }
    // The worker.
    int Run();
    // Ends the worker and releases the graph; the object is back at DSHOW_NONE.
    void Release();

private:
    // Worker side: one completion of the file.
    void OnComplete();
    // Drops events left in the graph's queue from an earlier run.
    void DrainEvents();
    // Worker side: true when the graph reported an abort or error, which ends the worker.
    bool ReadEvents();

    IGraphBuilder* m_pGraphBuilder = nullptr;
    IMediaControl* m_pMediaControl = nullptr;
    IMediaPosition* m_pMediaPosition = nullptr;
    IMediaEvent* m_pMediaEvent = nullptr;
    IBasicAudio* m_pBasicAudio = nullptr;
    int m_nSavedVolume = 0;
    bool m_bMuted = false;
    std::atomic<bool> m_bLoop{false};
    std::atomic<int> m_nState{DSHOW_NONE};
    std::atomic<int> m_nCompletions{0};
    // Set by the main thread when the state changes under the worker, or when it must end.
    HANDLE m_hWorkerEvent = nullptr;
};
