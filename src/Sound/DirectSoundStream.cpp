/*
 * Streams PCM data through a looping DirectSound buffer used as a ring three seconds long.
 * AddSoundData and AddSilence write at m_dwWriteCursor and count m_dwQueuedBytes; the monitor
 * thread in Run follows the play cursor, counts m_dwPlayedBytes and stops the buffer once that
 * reaches the queued count. m_lock keeps cursors and counts consistent between callers and
 * monitor, and nested calls such as Run to Stop enter it again, which a critical section allows.
 * Create has to succeed before data is added or played.
 */
#include "Engine/SoundStream.h"

#include "Engine/DXCheck.h"
#include "SoundLock.h"

#include "Engine/Log.h"
#include "Engine/SoundDevice.h"

#include <algorithm>
#include <cstring>

namespace
{
const DWORD MonitorPeriodMs = 50;
}

DirectSoundStream::DirectSoundStream()
{
    InitializeCriticalSection(&m_lock);
}

DirectSoundStream::~DirectSoundStream()
{
    // The monitor must be gone before the buffer it watches.
    End();
    DXRelease(m_pSoundBuffer);
    DeleteCriticalSection(&m_lock);
}

bool DirectSoundStream::Create(IDirectSound8* pDirectSound, WAVEFORMATEX wfx)
{
    if (!pDirectSound)
        return false;
    CSoundLockGuard guard(m_lock);
    DXRelease(m_pSoundBuffer);
    m_wfx = wfx;
    m_dsbDesc = {};
    m_dsbDesc.dwSize = sizeof(DSBUFFERDESC);
    m_dsbDesc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
    // Three seconds of sound: 44100 Hz, 16-bit stereo is 176400 bytes a second, so the ring is
    // 529200 bytes.
    m_dsbDesc.dwBufferBytes = 3 * m_wfx.nAvgBytesPerSec;
    m_dsbDesc.lpwfxFormat = &m_wfx;
    m_dsbDesc.guid3DAlgorithm = GUID_NULL;
    HRESULT hr = pDirectSound->CreateSoundBuffer(&m_dsbDesc, &m_pSoundBuffer, nullptr);
    if (FAILED(hr))
    {
        m_pSoundBuffer = nullptr;
        g_log.Printf("pDirectSound->CreateSoundBuffer FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_dsbCaps = {};
    m_dsbCaps.dwSize = sizeof(DSBCAPS);
    // The size reported here, not the one asked for, is the ring size in the cursor arithmetic.
    hr = m_pSoundBuffer->GetCaps(&m_dsbCaps);
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->GetCaps FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_dwWriteCursor = m_dwQueuedBytes = m_dwPlayedBytes = m_dwLastPlayCursor = 0;
    m_nState = STREAM_STOPPED;
    return true;
}

// Free space runs from the write cursor round to the play cursor. In a ring of 529200 bytes, write
// 400000 and play 100000 leave 229200; write 50000 and play 200000 leave 150000. Equal cursors
// count as an empty ring. Without a buffer, or when the position can't be read, the answer is 0,
// so AddSoundData refuses the block.
DWORD DirectSoundStream::GetAvailableSize()
{
    CSoundLockGuard guard(m_lock);
    if (!m_pSoundBuffer)
        return 0;
    DWORD dwPlay = 0;
    const HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&dwPlay, nullptr);
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", unsigned(hr));
        return 0;
    }
    const DWORD dwRing = m_dsbCaps.dwBufferBytes;
    if (m_dwWriteCursor > dwPlay)
        return dwRing - m_dwWriteCursor + dwPlay;
    if (m_dwWriteCursor < dwPlay)
        return dwPlay - m_dwWriteCursor;
    return dwRing;
}

// The caller holds m_lock and has checked that dwSize fits. Lock hands back two regions when the
// range passes the end of the ring: 50000 bytes at offset 500000 of 529200 are split into 29200
// and 20800. pData is not read when bZeros is set, so it may be null then.
bool DirectSoundStream::WriteAt(DWORD dwOffset, const BYTE* pData, DWORD dwSize, bool bZeros)
{
    void* pRegion1 = nullptr;
    void* pRegion2 = nullptr;
    DWORD dwRegion1 = 0;
    DWORD dwRegion2 = 0;
    HRESULT hr = m_pSoundBuffer->Lock(dwOffset, dwSize, &pRegion1, &dwRegion1, &pRegion2, &dwRegion2, 0);
    if (hr == DSERR_BUFFERLOST)
    {
        m_pSoundBuffer->Restore();
        hr = m_pSoundBuffer->Lock(0, dwSize, &pRegion1, &dwRegion1, &pRegion2, &dwRegion2, DSBLOCK_FROMWRITECURSOR);
    }
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->Lock FAILED: %x\n", unsigned(hr));
        return false;
    }
    const DWORD dwFirst = std::min(dwRegion1, dwSize);
    const DWORD dwSecond = pRegion2 ? std::min(dwRegion2, dwSize - dwFirst) : 0;
    if (bZeros)
    {
        std::memset(pRegion1, 0, dwFirst);
        if (dwSecond)
            std::memset(pRegion2, 0, dwSecond);
    }
    else
    {
        std::memcpy(pRegion1, pData, dwFirst);
        if (dwSecond)
            std::memcpy(pRegion2, pData + dwFirst, dwSecond);
    }
    hr = m_pSoundBuffer->Unlock(pRegion1, dwRegion1, pRegion2, dwRegion2);
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->Unlock FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

bool DirectSoundStream::AddSoundData(const BYTE* pData, DWORD dwSize)
{
    CSoundLockGuard guard(m_lock);
    if (!m_pSoundBuffer || !pData || dwSize == 0)
        return false;
    if (GetAvailableSize() < dwSize)
    {
        g_log.Printf("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
        return false;
    }
    if (!WriteAt(m_dwWriteCursor, pData, dwSize, false))
        return false;
    // Count and cursor move only after a successful write, so a refused block leaves both as they
    // were. The cursor wraps: (500000 + 50000) % 529200 is 20800.
    m_dwQueuedBytes += dwSize;
    m_dwWriteCursor = (m_dwWriteCursor + dwSize) % m_dsbCaps.dwBufferBytes;
    return true;
}

DWORD DirectSoundStream::GetSilenceBytes() const
{
    // A tenth of a second. At 11025 Hz, 16-bit stereo, that is 4410 bytes; the remainder of 2 by
    // the 4-byte frame is cut, leaving 4408. std::max prevents a division by a zero block size.
    const DWORD dwBytes = DWORD(float(m_wfx.nAvgBytesPerSec) * 0.1f);
    // Whole sample frames, so that data added later stays aligned.
    return dwBytes - dwBytes % std::max<WORD>(1, m_wfx.nBlockAlign);
}

bool DirectSoundStream::AddSilence()
{
    CSoundLockGuard guard(m_lock);
    if (!m_pSoundBuffer)
        return false;
    const DWORD dwSilence = GetSilenceBytes();
    if (GetAvailableSize() < dwSilence)
        g_log.Printf("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
    else if (dwSilence && WriteAt(m_dwWriteCursor, nullptr, dwSilence, true))
    {
        m_dwQueuedBytes += dwSilence;
        m_dwWriteCursor = (m_dwWriteCursor + dwSilence) % m_dsbCaps.dwBufferBytes;
    }
    // The ring behind the queued data holds an earlier lap: whatever plays before the monitor's
    // next look must be silence, not that.
    const DWORD dwFree = GetAvailableSize();
    // This filler is not counted as queued and does not move the write cursor, so later data
    // overwrites it and the monitor still stops at the end of the queued data.
    if (dwFree > 0)
        WriteAt(m_dwWriteCursor, nullptr, dwFree, true);
    return true;
}

WAVEFORMATEX DirectSoundStream::GetFormat()
{
    WAVEFORMATEX wfx = {};
    if (!m_pSoundBuffer)
        return wfx;
    const HRESULT hr = m_pSoundBuffer->GetFormat(&wfx, sizeof(wfx), nullptr);
    if (FAILED(hr))
        g_log.Printf("m_pSoundBuffer->GetFormat FAILED: %x\n", unsigned(hr));
    return wfx;
}

bool DirectSoundStream::Play()
{
    CSoundLockGuard guard(m_lock);
    if (!m_pSoundBuffer)
    {
        g_log.Printf("DirectSoundStream == Can't play!\n");
        return false;
    }
    const HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->Play FAILED: %x\n", unsigned(hr));
        return false;
    }
    // Starts a new count from where the cursor stands, while m_dwQueuedBytes keeps what was added
    // before the start. A call while already playing must not reset the count, or data already
    // heard would be counted as still to come.
    if (m_nState != STREAM_PLAYING)
    {
        DWORD dwPlay = 0;
        m_pSoundBuffer->GetCurrentPosition(&dwPlay, nullptr);
        m_dwLastPlayCursor = dwPlay;
        m_dwPlayedBytes = 0;
    }
    m_bFinished = false;
    m_dwPlayStart = timeGetTime();
    m_nState = STREAM_PLAYING;
    Resume();
    return true;
}

bool DirectSoundStream::Stop()
{
    CSoundLockGuard guard(m_lock);
    if (!m_pSoundBuffer || m_nState != STREAM_PLAYING)
        return false;
    HRESULT hr = m_pSoundBuffer->Stop();
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->Stop FAILED: %x\n", unsigned(hr));
        return false;
    }
    hr = m_pSoundBuffer->SetCurrentPosition(0);
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", unsigned(hr));
        return false;
    }
    // Stopping drops what was queued: cursors and counts return to 0, and data has to be added
    // again before the next Play.
    m_dwWriteCursor = m_dwQueuedBytes = m_dwPlayedBytes = m_dwLastPlayCursor = 0;
    m_nState = STREAM_STOPPED;
    return true;
}

bool DirectSoundStream::IsPlaying() const
{
    return m_pSoundBuffer && m_nState == STREAM_PLAYING;
}

// Tells a stream that ran out from one that was stopped by a caller: Stop leaves m_bFinished
// alone, and the monitor sets it.
bool DirectSoundStream::IsFinished() const
{
    return m_bFinished && !IsPlaying();
}

void DirectSoundStream::AdvancePlayed()
{
    DWORD dwPlay = 0;
    if (!m_pSoundBuffer || FAILED(m_pSoundBuffer->GetCurrentPosition(&dwPlay, nullptr)))
        return;
    // The cursor moves less than a lap between two looks (a lap is three seconds).
    const DWORD dwRing = m_dsbCaps.dwBufferBytes;
    // Adding the ring size before subtracting keeps the unsigned difference right across the wrap:
    // from 500000 to 20000 in 529200 it is 49200.
    m_dwPlayedBytes += (dwPlay + dwRing - m_dwLastPlayCursor) % dwRing;
    m_dwLastPlayCursor = dwPlay;
}

DWORD DirectSoundStream::GetUnplayedBytes()
{
    CSoundLockGuard guard(m_lock);
    if (m_nState == STREAM_PLAYING)
        AdvancePlayed();
    // The played count can pass the queued one before the monitor stops the buffer, and the
    // unsigned difference would then wrap.
    return m_dwQueuedBytes > m_dwPlayedBytes ? m_dwQueuedBytes - m_dwPlayedBytes : 0;
}

bool DirectSoundStream::SetVolume(int iPercent)
{
    if (!m_pSoundBuffer)
        return false;
    if (m_bMuted)
    {
        m_nSavedVolume = iPercent;
        return true;
    }
    const HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDirectSoundVolume(iPercent));
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

int DirectSoundStream::GetVolume()
{
    if (!m_pSoundBuffer)
        return 0;
    LONG lVolume = 0;
    const HRESULT hr = m_pSoundBuffer->GetVolume(&lVolume);
    if (FAILED(hr))
    {
        g_log.Printf("m_pSoundBuffer->GetVolume FAILED: %x\n", unsigned(hr));
        return 0;
    }
    return DirectSoundVolumeToPercent(lVolume);
}

void DirectSoundStream::ToggleMute()
{
    if (!m_bMuted)
    {
        // Read before the buffer is silenced, or unmuting would restore silence.
        m_nSavedVolume = GetVolume();
        const HRESULT hr = m_pSoundBuffer ? m_pSoundBuffer->SetVolume(DSBVOLUME_MIN) : S_OK;
        if (FAILED(hr))
            g_log.Printf("m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
        m_bMuted = true;
        return;
    }
    m_bMuted = false;
    if (m_pSoundBuffer)
    {
        const HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDirectSoundVolume(m_nSavedVolume));
        if (FAILED(hr))
            g_log.Printf("m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
    }
}

int DirectSoundStream::Run()
{
    if (!m_pSoundBuffer)
        return 1;
    while (!IsEnding() && m_pSoundBuffer)
    {
        if (m_nState != STREAM_PLAYING)
        {
            // Play sets the wake-up before it resumes: a play between the look and the park
            // ends the park at once.
            Park();
            continue;
        }
        {
            CSoundLockGuard guard(m_lock);
            // The state is looked at again under the lock, because a Stop may have come in since
            // the test above.
            if (m_nState == STREAM_PLAYING && !m_bFinished)
            {
                // Counted from the play cursor, not the clock: a device that drains faster or
                // slower than the clock would otherwise be stopped early or replay old data.
                AdvancePlayed();
                if (m_dwPlayedBytes >= m_dwQueuedBytes)
                {
                    m_bFinished = true;
                    Stop();
                }
            }
        }
        if (Nap(MonitorPeriodMs))
            break;
    }
    return 0;
}
