// Playing, volume, 3-D placement and the per-frame update of a sound object.
#include "Engine/SoundObject.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Engine/Object.h"
#include "Engine/SoundDevice.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// Swaps Y and Z between the program's axes and DirectSound's: (1, 2, 3) becomes (1, 3, 2).
// Positions and velocities both need it before they go into m_dsBufferParams.
D3DVECTOR ToDirectSoundAxes(const D3DXVECTOR3& v)
{
    D3DVECTOR out;
    out.x = v.x;
    out.y = v.z;
    out.z = v.y;
    return out;
}

D3DXVECTOR3 FromDirectSoundAxes(const D3DVECTOR& v)
{
    return D3DXVECTOR3(v.x, v.z, v.y);
}
}

HRESULT SoundObject::PlayBuffer(bool bLoop)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    HRESULT hr = RestoreBuffers();
    if (FAILED(hr))
        return hr;
    DWORD dwStatus = 0;
    hr = m_pDSBuffer->GetStatus(&dwStatus);
    if (FAILED(hr))
    {
        g_log.Printf("  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n", m_strName.c_str(),
                     GetDXErrorName(hr));
        return hr;
    }
    // During a distance pause the buffer stays stopped even though the sound counts as playing.
    // For a 3-D sound, SetPlayPosition then moves the remembered place to the start, and
    // ResumeFromDistancePause does the actual Play later.
    if (!m_bPausedByDistance && !(dwStatus & DSBSTATUS_PLAYING))
    {
        hr = m_pDSBuffer->Play(0, 0, bLoop ? DSBPLAY_LOOPING : 0);
        if (FAILED(hr))
            return hr;
    }
    else
        SetPlayPosition(0.0f);
    m_nRepeatCount = 1;
    m_bLooping = bLoop;
    m_bPlaying = TRUE;
    return S_OK;
}

// PlayBuffer sets the repeat count to 1, so the wanted number is stored after it.
HRESULT SoundObject::PlayBufferOnce(int iPlays)
{
    const HRESULT hr = PlayBuffer(false);
    if (SUCCEEDED(hr))
        m_nRepeatCount = iPlays;
    return hr;
}

// Clearing both flags matters as much as stopping: Update then drops the remaining repeats, and
// ApplyAttenuation does not start the buffer again.
HRESULT SoundObject::StopBuffer()
{
    if (!m_pDSBuffer)
        return E_FAIL;
    if (!m_bPausedByDistance)
    {
        const HRESULT hr = m_pDSBuffer->Stop();
        if (FAILED(hr))
            return hr;
    }
    m_bPlaying = FALSE;
    m_bPausedByDistance = FALSE;
    return m_pDSBuffer->SetCurrentPosition(0);
}

bool SoundObject::IsPlaying()
{
    if (!m_pDSBuffer)
        return false;
    if (m_bPlaying && m_bPausedByDistance)
        return true;
    DWORD dwStatus = 0;
    return SUCCEEDED(m_pDSBuffer->GetStatus(&dwStatus)) && (dwStatus & DSBSTATUS_PLAYING);
}

// The percentage is stored before any check, so a call made while muted or without a buffer still
// counts later. It is then fitted into the volume range and scaled by the gain: 25 in a range of
// 20 to 80 gives 35, and a gain of 0.5 makes that 17 after truncation.
HRESULT SoundObject::SetVolume(int iPercent)
{
    m_nVolume = iPercent;
    if (!m_pDSBuffer)
        return E_FAIL;
    int iLevel = iPercent;
    if (m_nVolumeMin != 0 || m_nVolumeMax != 100)
        iLevel = int(float(iPercent) * 0.01f * float(m_nVolumeMax - m_nVolumeMin) + float(m_nVolumeMin));
    if (m_pAttenuation)
        iLevel = int(float(iLevel) * m_fGain);
    if (m_bMuted)
        return E_FAIL;
    const HRESULT hr = m_pDSBuffer->SetVolume(PercentToDirectSoundVolume(iLevel));
    if (FAILED(hr))
        g_log.Printf("  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_strName.c_str(),
                     GetDXErrorName(hr));
    return hr;
}

// Reads the level back from the buffer, so the result includes the range and the gain and can
// differ from what SetVolume was given.
int SoundObject::GetVolume()
{
    if (m_bMuted || !m_pDSBuffer)
        return 0;
    LONG lVolume = 0;
    const HRESULT hr = m_pDSBuffer->GetVolume(&lVolume);
    if (FAILED(hr))
    {
        g_log.Printf("  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_strName.c_str(),
                     GetDXErrorName(hr));
        return 0;
    }
    return DirectSoundVolumeToPercent(lVolume);
}

void SoundObject::SetVolumeRange(int iMin, int iMax)
{
    StoreVolumeRange(iMin, iMax);
    SetVolume(m_nVolume);
}

void SoundObject::StoreVolumeRange(int iMin, int iMax)
{
    m_nVolumeMin = iMin;
    m_nVolumeMax = iMax;
}

void SoundObject::ToggleMute()
{
    if (m_bMuted)
    {
        // Must come before SetVolume, which leaves the buffer alone while the flag is set.
        m_bMuted = FALSE;
        SetVolume(m_nVolume);
        return;
    }
    // Goes past SetVolume, so m_nVolume keeps the level that unmuting brings back.
    if (m_pDSBuffer)
        m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    m_bMuted = TRUE;
}

HRESULT SoundObject::SetObjectProperties(const D3DXVECTOR3& vPosition, const D3DXVECTOR3& vVelocity,
                                         float fMinDistance, float fMaxDistance)
{
    m_vPosition = vPosition;
    m_dsBufferParams.vPosition = ToDirectSoundAxes(vPosition);
    m_dsBufferParams.vVelocity = ToDirectSoundAxes(vVelocity);
    // The minimum is kept above zero. These two members hold the real distances for
    // ApplyAttenuation, even when the DirectSound copies below are replaced by FLT_MAX.
    m_fMinDistance = std::max(fMinDistance, FLT_EPSILON);
    m_fMaxDistance = fMaxDistance;
    m_dsBufferParams.flMinDistance = m_fMinDistance;
    m_dsBufferParams.flMaxDistance = m_fMaxDistance;
    // The attenuation does the roll-off; DirectSound's own is switched off.
    if (m_pAttenuation)
        m_dsBufferParams.flMinDistance = m_dsBufferParams.flMaxDistance = FLT_MAX;
    if (!m_pDS3DBuffer)
        return E_FAIL;
    m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
    const HRESULT hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        g_log.Printf("  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                     m_strName.c_str(), GetDXErrorName(hr));
    return hr;
}

void SoundObject::GetObjectProperties(DS3DBUFFER* pParams)
{
    if (!m_pDS3DBuffer || !pParams)
        return;
    pParams->dwSize = sizeof(DS3DBUFFER);
    m_pDS3DBuffer->GetAllParameters(pParams);
}

// Uses just the two distances of pParams, yet sends the whole of m_dsBufferParams, so the position
// and velocity stored there have to be current.
void SoundObject::SetDistances(const DS3DBUFFER* pParams)
{
    if (!pParams)
        return;
    m_fMinDistance = std::max(pParams->flMinDistance, FLT_EPSILON);
    m_fMaxDistance = pParams->flMaxDistance;
    m_dsBufferParams.flMinDistance = m_fMinDistance;
    m_dsBufferParams.flMaxDistance = m_fMaxDistance;
    if (m_pAttenuation)
        m_dsBufferParams.flMinDistance = m_dsBufferParams.flMaxDistance = FLT_MAX;
    if (m_pDS3DBuffer)
    {
        m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
        m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
    }
}

HRESULT SoundObject::SetMinMaxDistance(float fMinDistance, float fMaxDistance)
{
    if (!m_pDS3DBuffer)
        return E_FAIL;
    m_pDS3DBuffer->GetPosition(&m_dsBufferParams.vPosition);
    m_pDS3DBuffer->GetVelocity(&m_dsBufferParams.vVelocity);
    return SetObjectProperties(FromDirectSoundAxes(m_dsBufferParams.vPosition),
                               FromDirectSoundAxes(m_dsBufferParams.vVelocity), fMinDistance, fMaxDistance);
}

void SoundObject::GetMinMaxDistance(float* pfMin, float* pfMax) const
{
    if (pfMin)
        *pfMin = m_fMinDistance;
    if (pfMax)
        *pfMax = m_fMaxDistance;
}

void SoundObject::SetPosition(const D3DXVECTOR3& vPosition)
{
    m_vPosition = vPosition;
    SendPosition();
}

void SoundObject::SendPosition()
{
    m_dsBufferParams.vPosition = ToDirectSoundAxes(m_vPosition);
    if (m_pDS3DBuffer)
        m_pDS3DBuffer->SetPosition(m_dsBufferParams.vPosition.x, m_dsBufferParams.vPosition.y,
                                   m_dsBufferParams.vPosition.z, DS3D_IMMEDIATE);
}

D3DXVECTOR3 SoundObject::GetPosition()
{
    D3DVECTOR v = {};
    if (!m_pDS3DBuffer || FAILED(m_pDS3DBuffer->GetPosition(&v)))
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return FromDirectSoundAxes(v);
}

void SoundObject::SetVelocity(const D3DXVECTOR3& vVelocity)
{
    m_dsBufferParams.vVelocity = ToDirectSoundAxes(vVelocity);
    if (m_pDS3DBuffer)
        m_pDS3DBuffer->SetVelocity(m_dsBufferParams.vVelocity.x, m_dsBufferParams.vVelocity.y,
                                   m_dsBufferParams.vVelocity.z, DS3D_IMMEDIATE);
}

D3DXVECTOR3 SoundObject::GetVelocity()
{
    D3DVECTOR v = {};
    if (!m_pDS3DBuffer || FAILED(m_pDS3DBuffer->GetVelocity(&v)))
        return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    return FromDirectSoundAxes(v);
}

// A null source is ignored and does not detach the current one; ClearPositionSource does that. The
// watch is taken together with the raw pointer, so LiveSource can tell when the object is gone.
void SoundObject::SetPositionSource(Object* pSource)
{
    if (!pSource)
        return;
    m_pPositionSource = pSource;
    m_sourceWatch = pSource->GetLifetimeToken().Watch();
    Update();
}

Object* SoundObject::GetPositionSource()
{
    return LiveSource();
}

void SoundObject::ClearPositionSource()
{
    m_pPositionSource = nullptr;
    m_sourceWatch.reset();
}

// The raw pointer must not be followed until the watch shows that its object still exists, so the
// updates get it from here. Clearing it on the first miss also makes the message appear once.
Object* SoundObject::LiveSource()
{
    if (m_pPositionSource && !CLifetimeToken::IsAlive(m_sourceWatch))
    {
        g_log.Printf("  SoundObject: the position source of %s was deleted; the sound stays where it is\n",
                     m_strName.c_str());
        ClearPositionSource();
    }
    return m_pPositionSource;
}

void SoundObject::UpdatePosition()
{
    if (Object* pSource = LiveSource())
        m_vPosition = *pSource->GetPosition();
    SendPosition();
}

void SoundObject::SetConeOutsideAngle(int iAngle)
{
    if (m_pDS3DBuffer)
        m_pDS3DBuffer->SetConeAngles(360, DWORD(iAngle), DS3D_IMMEDIATE);
}

HRESULT SoundObject::SetPlayPosition(float fSeconds)
{
    // The negated comparison also turns away NaN. A position equal to the duration is refused, so
    // a looping caller has to wrap it first.
    if (!m_pDS3DBuffer || !m_pDSBuffer || !(fSeconds < m_fDuration))
        return E_FAIL;
    DWORD dwCursor = fSeconds > 0.0f ? DWORD(fSeconds / m_fDuration * float(m_dwBufferBytes)) : 0;
    dwCursor = std::min(dwCursor, m_dwBufferBytes ? m_dwBufferBytes - 1 : 0);
    // DirectSound wants the cursor on a whole sample block. One second into 3 seconds of 1000
    // bytes gives 333, and a block of 4 bytes brings that down to 332.
    dwCursor -= dwCursor % std::max<WORD>(1, m_wBlockAlign);
    const HRESULT hr = m_pDSBuffer->SetCurrentPosition(dwCursor);
    if (m_bPausedByDistance)
    {
        // ResumeFromDistancePause counts from this pair, so a jump during the pause has to replace
        // both.
        m_fPausedPosition = fSeconds;
        m_dwPauseTime = timeGetTime();
    }
    return hr;
}

// Returns -1 when the place cannot be read. Otherwise it reverses the sum in SetPlayPosition, so
// byte 500 of 1000 in a 3-second sound is 1.5.
float SoundObject::GetPlayPosition()
{
    DWORD dwPlay = 0;
    if (!m_pDS3DBuffer || !m_pDSBuffer || m_dwBufferBytes == 0 ||
        FAILED(m_pDSBuffer->GetCurrentPosition(&dwPlay, nullptr)))
        return -1.0f;
    return float(dwPlay) / float(m_dwBufferBytes) * m_fDuration;
}

DWORD SoundObject::GetFrequency()
{
    DWORD dwFrequency = 0;
    if (!m_pDSBuffer || FAILED(m_pDSBuffer->GetFrequency(&dwFrequency)))
        return 0;
    return dwFrequency;
}

void SoundObject::SetFrequency(DWORD dwFrequency)
{
    if (!m_pDSBuffer)
        return;
    if (g_dsCaps.dwMinSecondarySampleRate <= g_dsCaps.dwMaxSecondarySampleRate)
        dwFrequency =
            std::max(g_dsCaps.dwMinSecondarySampleRate, std::min(g_dsCaps.dwMaxSecondarySampleRate, dwFrequency));
    m_pDSBuffer->SetFrequency(dwFrequency);
}

DSBCAPS* SoundObject::GetCaps(DSBCAPS* pCaps)
{
    *pCaps = {};
    pCaps->dwSize = sizeof(DSBCAPS);
    if (m_pDSBuffer)
        m_pDSBuffer->GetCaps(pCaps);
    return pCaps;
}

bool SoundObject::IsHardware()
{
    DSBCAPS caps;
    return m_pDSBuffer && (GetCaps(&caps)->dwFlags & DSBCAPS_LOCHARDWARE);
}

// Moves the sound first, so that the gain is worked out from this frame's position.
void SoundObject::Update()
{
    if (Object* pSource = LiveSource())
    {
        m_vPosition = *pSource->GetPosition();
        SendPosition();
    }
    // The count includes the play under way: with 3, the first two endings lower it to 2 and 1 and
    // start another play, and the third lowers it to 0. It passes to PlayBufferOnce by value, so
    // it survives the reset to 1 inside PlayBuffer.
    if (m_nRepeatCount != 0)
    {
        DWORD dwStatus = 0;
        const bool bSounding = (m_bPlaying && m_bPausedByDistance) ||
                               (m_pDSBuffer && SUCCEEDED(m_pDSBuffer->GetStatus(&dwStatus)) &&
                                (dwStatus & DSBSTATUS_PLAYING));
        // A stopped sound plays none of its remaining repeats.
        if (!bSounding && !m_bPlaying)
            m_nRepeatCount = 0;
        else if (!bSounding && --m_nRepeatCount != 0)
            PlayBufferOnce(m_nRepeatCount);
    }
    if (m_pAttenuation)
        ApplyAttenuation();
}

// A gain at or below FLT_MIN stops the buffer but leaves m_bPlaying set, so the sound can rejoin
// later at the place it would have reached.
void SoundObject::ApplyAttenuation()
{
    const D3DXVECTOR3 vOffset = m_vPosition - g_vListenerPosition;
    m_fGain = m_pAttenuation->GetGain(D3DXVec3Length(&vOffset), m_fMinDistance, m_fMaxDistance);
    if (m_fGain > FLT_MIN)
    {
        if (m_bPausedByDistance)
            ResumeFromDistancePause();
    }
    else if (!m_bPausedByDistance && m_bPlaying && m_pDSBuffer)
    {
        m_fPausedPosition = GetPlayPosition();
        m_bPausedByDistance = TRUE;
        m_dwPauseTime = timeGetTime();
        m_pDSBuffer->Stop();
    }
    // Runs on each call, both to apply the new gain and to lift the silence that
    // ResumeFromDistancePause leaves.
    SetVolume(m_nVolume);
}

void SoundObject::ResumeFromDistancePause()
{
    // Cleared first, because SetPlayPosition would otherwise record a new pause.
    m_bPausedByDistance = FALSE;
    if (!m_pDSBuffer)
        return;
    // The unsigned difference stays right when timeGetTime wraps round to 0.
    const float fElapsed = float(timeGetTime() - m_dwPauseTime) * 0.001f;
    // A loop paused at 2.5 of 3 seconds and silent for 4 resumes at 6.5 modulo 3, which is 0.5. A
    // single play paused at 1 and silent for 1.5 resumes at 2.5; after more than 2 it has ended.
    if (m_bLooping)
        SetPlayPosition(m_fDuration > 0.0f ? std::fmod(m_fPausedPosition + fElapsed, m_fDuration) : 0.0f);
    else if (fElapsed > m_fDuration - m_fPausedPosition)
    {
        // It would have ended meanwhile.
        m_bPlaying = FALSE;
        m_pDSBuffer->SetCurrentPosition(m_dwBufferBytes ? m_dwBufferBytes - 1 : 0);
        return;
    }
    else
        SetPlayPosition(m_fPausedPosition + fElapsed);
    // Starts silent, so nothing is heard at an old level before ApplyAttenuation sets the volume.
    m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    m_pDSBuffer->Play(0, 0, m_bLooping ? DSBPLAY_LOOPING : 0);
}
