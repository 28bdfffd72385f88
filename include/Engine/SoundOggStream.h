// COggStream: one Ogg Vorbis sound of any length, decoded chunk by chunk on its own worker thread
// into a three-second DirectSoundStream while it plays; once or looped (the reader rewinds inside
// the fill, without a gap), with pause and resume. The music back end for compiled-in Ogg music
// and Ogg files of a playlist.
//
// The owner's operations run on the main thread; the worker fills while more than two chunks of
// the ring are free and parks while stopped or paused. One critical section keeps play, resume,
// stop, pause and the worker's fills apart; the state word is read without it.
#pragma once

#include "Engine/SoundThread.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

class COggSoundRead;
class DirectSoundStream;

class COggStream : public CThreadImpl<COggStream, CThreadT<1>>
{
public:
    enum
    {
        OGG_NONE = 0,
        OGG_STOPPED = 1,
        OGG_PLAYING = 2,
        OGG_DRAINING = 3,
        OGG_LOOPING = 4,
        OGG_PAUSED = 5,
        OGG_PAUSED_LOOPING = 6
    };
    static const DWORD ChunkBytes = 40960;
    static const DWORD RefillThreshold = 81920;
    static const int MaxFailedFills = 10;

    COggStream();
    ~COggStream() override;

    bool Init();
    // iResourceId 0 opens szName as a resource of that name, else as a file.
    bool Open(int iResourceId, const std::string& strName);
    bool Play(bool bLoop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool Rewind();
    bool IsPlaying() const;
    int GetState() const { return m_nState.load(); }
    bool SetVolume(int iPercent);
    int GetVolume();
    void ToggleMute();
    // Seconds heard so far: the decoder's time less what is queued and not yet played.
    float GetPosition();
    float GetDuration();
    // Decodes and queues one chunk (under the lock).
    bool FillChunk();
    // The worker.
    int Run();
    // The streaming buffer, for the music track's volume; null before Open.
    DirectSoundStream* GetStream() { return m_pStream.get(); }

private:
    enum EFill
    {
        FillDone,
        FillFailed,
        FillStopped
    };
    // One chunk of a worker's run, unless Stop or Pause came first.
    EFill FillWhileRunning();
    void ResetReader();
    void AfterTurn();
    // How long the worker waits for room when the ring is full enough, in milliseconds.
    DWORD IdleWait(DWORD dwFree) const;
    static bool IsRunningState(int iState);

    std::unique_ptr<COggSoundRead> m_pOggStream;
    std::unique_ptr<DirectSoundStream> m_pStream;
    BYTE* m_pChunk = nullptr;
    HLOCAL m_hChunk = nullptr;
    CRITICAL_SECTION m_lock = {};
    bool m_bLockReady = false;
    std::atomic<int> m_nState{OGG_NONE};
    // Silence queued at the end of a once-played sound, which GetPosition does not count.
    DWORD m_dwSilenceBytes = 0;
};
