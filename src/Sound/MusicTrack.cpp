/*
 * Plays one music track through whichever back end it holds: a sound object, a DirectShow object,
 * an Ogg stream or a BASS channel. Playback calls test these in the same order and go to the first
 * one set, so the BASS branch is reached only when the three pointers are null. BASS is called
 * through function pointers in g_Bass, and each is tested before use because the library may not
 * have supplied it. Release stops playback, frees the back end and clears its field.
 */
#include "Engine/MusicTrack.h"

#include "Engine/BassLibrary.h"
#include "Engine/DirectShowObject.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundOggStream.h"

namespace
{
const unsigned long long AllOnes = ~0ULL;
}

CMusicTrack::~CMusicTrack()
{
    Release();
}

void CMusicTrack::SetVolumeRange(int iMin, int iMax)
{
    // Only stored here: the volume already playing stays as it is until the next SetVolume maps a
    // percentage into this range.
    m_nMinVolume = iMin;
    m_nMaxVolume = iMax;
}

void CMusicTrack::Play(bool bLoop)
{
    if (m_pSound)
        m_pSound->PlayBuffer(bLoop);
    else if (m_pDirectShow)
        m_pDirectShow->Play(bLoop);
    else if (m_pOggStream)
        m_pOggStream->Play(bLoop);
    else if (m_hStream && g_Bass.pfnChannelFlags && g_Bass.pfnChannelPlay)
    {
        // The last argument is a mask, so only the loop flag changes; a zero value under that mask
        // switches looping off again.
        g_Bass.pfnChannelFlags(m_hStream, bLoop ? BASS_SAMPLE_LOOP : 0, BASS_SAMPLE_LOOP);
        // TRUE restarts the channel from its beginning instead of going on from where it was.
        g_Bass.pfnChannelPlay(m_hStream, TRUE);
    }
}

void CMusicTrack::Stop()
{
    if (m_pSound)
        m_pSound->StopBuffer();
    else if (m_pDirectShow)
        m_pDirectShow->Stop();
    else if (m_pOggStream)
        m_pOggStream->Stop();
    else if (m_hStream && g_Bass.pfnChannelStop)
        g_Bass.pfnChannelStop(m_hStream);
}

void CMusicTrack::SetVolume(int iPercent)
{
    int iValue = iPercent;
    // A range of 20 to 60 turns 50 percent into 40 * 0.5 + 20 = 40. The default range of 0 to 100
    // skips the float arithmetic, so the percentage passes through exactly.
    if (m_nMinVolume != 0 || m_nMaxVolume != 100)
        iValue = int(float(m_nMaxVolume - m_nMinVolume) * (float(iPercent) * 0.01f) + float(m_nMinVolume));
    m_nVolume = iValue;
    if (m_pSound)
        m_pSound->SetVolume(iValue);
    else if (m_pDirectShow)
        m_pDirectShow->SetVolume(iValue);
    else if (m_pOggStream)
        m_pOggStream->SetVolume(iValue);
    else if (m_hStream)
    {
        // BASS counts this volume from 0 to 10000, hence the factor 100. During a mute only the
        // saved value changes, so the music stays silent and unmuting brings in the new volume.
        // The setting covers all BASS streams, not just this one.
        if (m_bLibraryMuted)
            m_nSavedLibraryVolume = iValue * 100;
        else if (g_Bass.pfnSetConfig)
            g_Bass.pfnSetConfig(BASS_CONFIG_GVOL_STREAM, DWORD(iValue * 100));
    }
}

bool CMusicTrack::IsPlaying()
{
    if (m_pSound)
        return m_pSound->IsPlaying();
    if (m_pDirectShow)
        return m_pDirectShow->IsPlaying();
    if (m_pOggStream)
        return m_pOggStream->IsPlaying();
    if (m_hStream && g_Bass.pfnChannelIsActive)
        return g_Bass.pfnChannelIsActive(m_hStream) == BASS_ACTIVE_PLAYING;
    return false;
}

void CMusicTrack::ToggleMute()
{
    if (m_pSound)
        m_pSound->ToggleMute();
    else if (m_pDirectShow)
        m_pDirectShow->ToggleMute();
    else if (m_pOggStream)
        m_pOggStream->ToggleMute();
    else if (m_hStream && g_Bass.pfnSetConfig && g_Bass.pfnGetConfig)
    {
        if (m_bLibraryMuted)
        {
            m_bLibraryMuted = false;
            g_Bass.pfnSetConfig(BASS_CONFIG_GVOL_STREAM, DWORD(m_nSavedLibraryVolume));
        }
        else
        {
            // The volume must be read before it is set to zero, or unmuting would restore silence.
            m_nSavedLibraryVolume = int(g_Bass.pfnGetConfig(BASS_CONFIG_GVOL_STREAM));
            g_Bass.pfnSetConfig(BASS_CONFIG_GVOL_STREAM, 0);
            m_bLibraryMuted = true;
        }
    }
}

float CMusicTrack::StreamSeconds(unsigned long long qwBytes) const
{
    // All bits set is the library's error answer, not a length.
    if (qwBytes == AllOnes || !g_Bass.pfnChannelBytes2Seconds)
        return 0.0f;
    // BASS answers a failed conversion with a negative number, which becomes 0 seconds.
    const double dSeconds = g_Bass.pfnChannelBytes2Seconds(m_hStream, qwBytes);
    return dSeconds > 0.0 ? float(dSeconds) : 0.0f;
}

float CMusicTrack::GetPosition()
{
    if (m_pSound)
        return 0.0f;
    if (m_pDirectShow)
        return m_pDirectShow->GetPosition();
    if (m_pOggStream)
        return m_pOggStream->GetPosition();
    if (m_hStream && g_Bass.pfnChannelGetPosition)
        return StreamSeconds(g_Bass.pfnChannelGetPosition(m_hStream, 0));
    return 0.0f;
}

float CMusicTrack::GetDuration()
{
    if (m_pSound)
        return m_pSound->GetDuration();
    if (m_pDirectShow)
        return m_pDirectShow->GetDuration();
    if (m_pOggStream)
        return m_pOggStream->GetDuration();
    if (m_hStream && g_Bass.pfnChannelGetLength)
        return StreamSeconds(g_Bass.pfnChannelGetLength(m_hStream, 0));
    return 0.0f;
}

void CMusicTrack::Release()
{
    // Must come first, while the field that Stop uses to find its back end is still set.
    Stop();
    if (m_pSound)
    {
        delete m_pSound;
        m_pSound = nullptr;
    }
    else if (m_pDirectShow)
    {
        delete m_pDirectShow;   // stops it, ends its worker, releases the graph
        m_pDirectShow = nullptr;
    }
    else if (m_pOggStream)
    {
        delete m_pOggStream;
        m_pOggStream = nullptr;
    }
    else if (m_hStream)
    {
        if (g_Bass.pfnStreamFree)
            g_Bass.pfnStreamFree(m_hStream);
        m_hStream = 0;
    }
}
