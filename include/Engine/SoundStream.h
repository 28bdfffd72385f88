// DirectSoundStream: a three-second DirectSound secondary buffer played as a ring. A producer
// (the Ogg stream's worker) appends PCM behind the last data it wrote while the buffer loops; the
// stream's own monitor thread follows the play cursor every 50 ms and stops the buffer once
// everything queued has been played, so that an under-fed stream falls silent instead of
// repeating old data. Silence written by AddSilence also clears the rest of the free room, so
// the monitor's lateness plays zeros.
//
// One lock keeps the producer's adds, the monitor's stop and the owner's play and stop apart;
// any thread may call in. Messages print the HRESULT in hexadecimal.
#pragma once

#include "Engine/SoundThread.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <atomic>

class DirectSoundStream : public CThreadImpl<DirectSoundStream, CThreadT<1>>
{
public:
    enum
    {
        STREAM_NONE = 0,
        STREAM_STOPPED = 1,
        STREAM_PLAYING = 2
    };

    DirectSoundStream();
    ~DirectSoundStream() override;

    // A ring of three seconds of the format; false for a null device or a failed creation.
    bool Create(IDirectSound8* pDirectSound, WAVEFORMATEX wfx);
    // Free room in bytes; equal cursors mean an empty ring. 0 without a buffer.
    DWORD GetAvailableSize();
    DWORD GetBufferSize() const { return m_dsbCaps.dwBufferBytes; }
    bool AddSoundData(const BYTE* pData, DWORD dwSize);
    // A tenth of a second of silence, and zeros over the rest of the free room.
    bool AddSilence();
    // What one AddSilence queues: a tenth of a second in whole sample frames.
    DWORD GetSilenceBytes() const;
    WAVEFORMATEX GetFormat();
    bool Play();
    // Stops and empties the ring (cursors 0); false unless playing.
    bool Stop();
    bool IsPlaying() const;
    // The monitor stopped the buffer because everything queued had been played.
    bool IsFinished() const;
    // Bytes queued since the last play or stop that the play cursor has not passed yet.
    DWORD GetUnplayedBytes();
    bool SetVolume(int iPercent);
    int GetVolume();
    void ToggleMute();
    bool IsMuted() const { return m_bMuted; }

    // The monitor, on the stream's own thread.
    int Run();

private:
    bool WriteAt(DWORD dwOffset, const BYTE* pData, DWORD dwSize, bool bZeros);
    // Adds the play cursor's advance since the last look to the played count (under the lock).
    void AdvancePlayed();

    IDirectSoundBuffer* m_pSoundBuffer = nullptr;
    DSBCAPS m_dsbCaps = {};
    DSBUFFERDESC m_dsbDesc = {};
    WAVEFORMATEX m_wfx = {};
    DWORD m_dwWriteCursor = 0;
    int m_nSavedVolume = 0;
    bool m_bMuted = false;
    std::atomic<bool> m_bFinished{false};
    DWORD m_dwQueuedBytes = 0;
    DWORD m_dwPlayStart = 0;
    std::atomic<int> m_nState{STREAM_NONE};
    // Bytes the play cursor has passed since the last play, and where it stood at the last look.
    DWORD m_dwPlayedBytes = 0;
    DWORD m_dwLastPlayCursor = 0;
    CRITICAL_SECTION m_lock;
};
