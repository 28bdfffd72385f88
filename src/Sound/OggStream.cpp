#include "Engine/SoundOggStream.h"

#include "SoundLock.h"

#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundReaders.h"
#include "Engine/SoundStream.h"

#include <algorithm>
#include <cmath>

namespace
{
const DWORD IdleWaitMs = 10;
const DWORD LongestIdleWaitMs = 50;
}

COggStream::COggStream()
{
    // Ready from the start, so that every operation may take it even when Init failed.
    InitializeCriticalSection(&m_lock);
}

COggStream::~COggStream()
{
    {
        CSoundLockGuard guard(m_lock);
        m_nState = OGG_NONE;
        if (m_pStream)
            m_pStream->Stop();
        ResetReader();
        m_nState = OGG_STOPPED;
    }
    // The worker returns from wherever it waits; only then go the reader, the stream and the
    // chunk memory it uses.
    End();
    if (m_pOggStream)
        m_pOggStream->Close();
    m_pOggStream.reset();
    m_pStream.reset();
    if (m_hChunk)
    {
        LocalUnlock(m_hChunk);
        LocalFree(m_hChunk);
    }
    m_hChunk = nullptr;
    m_pChunk = nullptr;
    DeleteCriticalSection(&m_lock);
}

bool COggStream::Init()
{
    CSoundLockGuard guard(m_lock);
    if (!m_hChunk)
    {
        m_hChunk = LocalAlloc(LMEM_FIXED, ChunkBytes);
        if (!m_hChunk)
        {
            g_log.Printf("m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
            return false;
        }
        m_pChunk = static_cast<BYTE*>(LocalLock(m_hChunk));
        if (!m_pChunk)
        {
            g_log.Printf("m_pOggStream->Init FAILED, LocalLock returned NULL\n");
            LocalFree(m_hChunk);
            m_hChunk = nullptr;
            return false;
        }
    }
    m_nState = OGG_STOPPED;
    return true;
}

bool COggStream::Open(int iResourceId, const std::string& strName)
{
    CSoundLockGuard guard(m_lock);
    if (m_pStream)
        m_pStream->Stop();
    m_pStream.reset();
    m_pOggStream.reset(new COggSoundRead);
    const HRESULT hr = m_pOggStream->Open(iResourceId, strName.c_str());
    if (FAILED(hr))
    {
        g_log.Printf("m_pOggStream->Open %u %s FAILED: %x\n", unsigned(iResourceId), strName.c_str(), unsigned(hr));
        m_pOggStream.reset();
        return false;
    }
    const WAVEFORMATEX wfx = m_pOggStream->GetFormat();
    m_pStream.reset(new DirectSoundStream);
    if (!g_pDS)
        return false;
    return m_pStream->Create(g_pDS, wfx);
}

void COggStream::ResetReader()
{
    m_dwSilenceBytes = 0;
    if (m_pOggStream && FAILED(m_pOggStream->Reset()))
        g_log.Printf("m_pOggStream->Reset FAILED: %x\n", unsigned(E_FAIL));
}

bool COggStream::Rewind()
{
    CSoundLockGuard guard(m_lock);
    if (!m_pOggStream)
        return false;
    const HRESULT hr = m_pOggStream->Reset();
    if (FAILED(hr))
    {
        g_log.Printf("m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_dwSilenceBytes = 0;
    return true;
}

bool COggStream::IsRunningState(int iState)
{
    return iState == OGG_PLAYING || iState == OGG_DRAINING || iState == OGG_LOOPING;
}

bool COggStream::IsPlaying() const
{
    return IsRunningState(m_nState);
}

bool COggStream::FillChunk()
{
    CSoundLockGuard guard(m_lock);
    if (!m_pStream || !m_pOggStream || !m_pChunk || m_pStream->GetAvailableSize() < ChunkBytes)
        return false;
    if (m_pOggStream->GetSamplesLeft() == 0)
    {
        if (m_nState != OGG_LOOPING)
        {
            if (m_pStream->AddSilence())
                m_dwSilenceBytes += m_pStream->GetSilenceBytes();
            else
                g_log.Printf("AddSilence::malloc FAILED\n");
            m_nState = OGG_DRAINING;
            return true;
        }
        ResetReader();
    }
    UINT uRead = 0;
    const HRESULT hr = m_pOggStream->Read(ChunkBytes, m_pChunk, &uRead);
    if (FAILED(hr))
    {
        g_log.Printf("m_pOggStream->Read FAILED: %x\n", unsigned(hr));
        return false;
    }
    if (!m_pStream->GetBufferSize() || uRead == 0)
        return false;
    return m_pStream->AddSoundData(m_pChunk, uRead);
}

// Two chunks wait in the ring before it starts. A sound that ends within them gets its silence
// and OGG_DRAINING here, which the caller's state then replaces.
bool COggStream::Play(bool bLoop)
{
    CSoundLockGuard guard(m_lock);
    if (!m_pOggStream || !m_pStream)
        return false;
    if (IsRunningState(m_nState))
    {
        m_pStream->Stop();
        ResetReader();
        m_nState = OGG_STOPPED;
    }
    ResetReader();
    FillChunk();
    FillChunk();
    m_nState = bLoop ? OGG_LOOPING : OGG_PLAYING;
    m_pStream->Play();
    CThreadT<1>::Resume();
    return true;
}

bool COggStream::Stop()
{
    CSoundLockGuard guard(m_lock);
    if (m_pStream)
        m_pStream->Stop();
    ResetReader();
    m_nState = OGG_STOPPED;
    return true;
}

bool COggStream::Pause()
{
    CSoundLockGuard guard(m_lock);
    const int iState = m_nState;
    if (IsRunningState(iState) && m_pOggStream && m_pStream)
    {
        // Stopping empties the ring, so the decoder goes back to what has been heard.
        const WAVEFORMATEX wfx = m_pOggStream->GetFormat();
        const DWORD dwTotalFrames = wfx.nBlockAlign ? m_pOggStream->GetSize() / wfx.nBlockAlign : 0;
        DWORD dwUnplayed = m_pStream->GetUnplayedBytes();
        dwUnplayed = dwUnplayed > m_dwSilenceBytes ? dwUnplayed - m_dwSilenceBytes : 0;
        const DWORD dwUnplayedFrames = wfx.nBlockAlign ? dwUnplayed / wfx.nBlockAlign : 0;
        const DWORD dwDecoded = m_pOggStream->GetFramePosition();
        DWORD dwHeard = dwDecoded >= dwUnplayedFrames ? dwDecoded - dwUnplayedFrames : 0;
        if (dwDecoded < dwUnplayedFrames && iState == OGG_LOOPING && dwTotalFrames > dwUnplayedFrames - dwDecoded)
            dwHeard = dwTotalFrames - (dwUnplayedFrames - dwDecoded);
        m_pStream->Stop();
        if (FAILED(m_pOggStream->SeekToFrame(dwHeard)))
            ResetReader();
        m_dwSilenceBytes = 0;
    }
    else if (m_pStream)
        m_pStream->Stop();
    m_nState = iState == OGG_LOOPING ? OGG_PAUSED_LOOPING : OGG_PAUSED;
    return true;
}

bool COggStream::Resume()
{
    CSoundLockGuard guard(m_lock);
    const int iTarget = m_nState == OGG_PAUSED_LOOPING ? OGG_LOOPING : OGG_PLAYING;
    // Pause emptied the ring: it gets its two chunks again before it plays.
    if (m_pStream && !m_pStream->IsPlaying())
    {
        m_nState = OGG_STOPPED;
        FillChunk();
        FillChunk();
    }
    m_nState = iTarget;
    if (m_pStream)
        m_pStream->Play();
    CThreadT<1>::Resume();
    return true;
}

bool COggStream::SetVolume(int iPercent)
{
    return m_pStream && m_pStream->SetVolume(iPercent);
}

int COggStream::GetVolume()
{
    return m_pStream ? m_pStream->GetVolume() : 0;
}

void COggStream::ToggleMute()
{
    if (m_pStream)
        m_pStream->ToggleMute();
}

float COggStream::GetPosition()
{
    CSoundLockGuard guard(m_lock);
    if (!m_pOggStream)
        return 0.0f;
    const WAVEFORMATEX wfx = m_pOggStream->GetFormat();
    float fPosition = m_pOggStream->GetPosition();
    if (m_pStream && wfx.nAvgBytesPerSec)
    {
        // The decoder runs up to a ring ahead of the ear.
        DWORD dwUnplayed = m_pStream->GetUnplayedBytes();
        dwUnplayed = dwUnplayed > m_dwSilenceBytes ? dwUnplayed - m_dwSilenceBytes : 0;
        fPosition -= float(dwUnplayed) / float(wfx.nAvgBytesPerSec);
    }
    const float fDuration = m_pOggStream->GetDuration();
    if (fPosition < 0.0f)
        fPosition = m_nState == OGG_LOOPING && fDuration > 0.0f ? std::fmod(fPosition + fDuration, fDuration) : 0.0f;
    return fPosition < 0.0f ? 0.0f : fPosition;
}

float COggStream::GetDuration()
{
    CSoundLockGuard guard(m_lock);
    return m_pOggStream ? m_pOggStream->GetDuration() : 0.0f;
}

COggStream::EFill COggStream::FillWhileRunning()
{
    CSoundLockGuard guard(m_lock);
    // Stop or Pause may have come since the run began: nothing more goes into the ring then.
    if (!IsRunningState(m_nState) || IsEnding())
        return FillStopped;
    const bool bFilled = FillChunk();
    // A stream that ran dry while data was still to come starts again once it has some.
    if (m_pStream->IsFinished() && !m_pStream->IsPlaying() &&
        m_pStream->GetBufferSize() - m_pStream->GetAvailableSize() > RefillThreshold)
        m_pStream->Play();
    return bFilled ? FillDone : FillFailed;
}

void COggStream::AfterTurn()
{
    CSoundLockGuard guard(m_lock);
    if (!IsRunningState(m_nState) || !m_pStream || m_pStream->IsPlaying())
        return;
    if (!m_pOggStream || m_pOggStream->GetSamplesLeft() == 0 || !m_pStream->IsFinished())
        m_nState = OGG_STOPPED;
}

// Until the free room passes the refill threshold at the sound's own rate, 10 to 50 ms: the
// ring then still holds more than two seconds, even on a device that drains several times
// faster than the clock, and the worker wakes a fifth as often as every 10 ms.
DWORD COggStream::IdleWait(DWORD dwFree) const
{
    const DWORD dwRate = m_pOggStream ? m_pOggStream->GetFormat().nAvgBytesPerSec : 0;
    if (m_nState == OGG_DRAINING || dwRate == 0 || dwFree > RefillThreshold)
        return IdleWaitMs;
    const DWORD dwMs = DWORD(ULONGLONG(RefillThreshold - dwFree + 1) * 1000 / dwRate);
    return std::max(IdleWaitMs, std::min(LongestIdleWaitMs, dwMs));
}

int COggStream::Run()
{
    int iFails = 0;
    while (iFails < MaxFailedFills && !IsEnding())
    {
        const int iState = m_nState;
        if (!IsRunningState(iState))
        {
            // Play and Resume set the wake-up before they resume the thread, so a play that
            // comes between this look and the park ends the park at once.
            Park();
            continue;
        }
        if (!m_pStream)
        {
            if (Nap(IdleWaitMs))
                break;
            continue;
        }
        const DWORD dwFree = m_pStream->GetAvailableSize();
        if (iState == OGG_DRAINING || dwFree <= RefillThreshold)
        {
            if (Nap(IdleWait(dwFree)))
                break;
        }
        else
        {
            while (iFails < MaxFailedFills && m_pStream->GetAvailableSize() > RefillThreshold)
            {
                const EFill fill = FillWhileRunning();
                if (fill == FillStopped)
                    break;
                if (fill == FillFailed)
                    ++iFails;
            }
        }
        AfterTurn();
    }
    if (iFails >= MaxFailedFills)
    {
        g_log.Printf("OggStream::Run NumFails >= 10\n");
        CSoundLockGuard guard(m_lock);
        if (m_pStream)
            m_pStream->Stop();
        ResetReader();
        m_nState = OGG_STOPPED;
    }
    return 0;
}
