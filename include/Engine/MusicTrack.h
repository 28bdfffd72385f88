// CMusicTrack: one piece of music with exactly one playback back end (a whole WAV sound object,
// a DirectShow graph, a streamed Ogg or a stream of the outside library "bass.dll"), driven in
// percent within the track's own volume range. The track owns its back end; it reports nothing
// itself, the back ends log their failures. Main thread only.
#pragma once

#include <windows.h>

class SoundObject;
class DirectShowObject;
class COggStream;

class CMusicTrack
{
public:
    CMusicTrack() = default;
    ~CMusicTrack();
    CMusicTrack(const CMusicTrack&) = delete;
    CMusicTrack& operator=(const CMusicTrack&) = delete;

    // The track takes ownership.
    void SetSoundObject(SoundObject* pSound) { m_pSound = pSound; }
    void SetDirectShowObject(DirectShowObject* pDirectShow) { m_pDirectShow = pDirectShow; }
    void SetOggStream(COggStream* pOggStream) { m_pOggStream = pOggStream; }
    void SetStreamHandle(DWORD hStream) { m_hStream = hStream; }
    // The back-end volumes (percent of the back end) that 0 and 100 percent map to.
    void SetVolumeRange(int iMin, int iMax);

    void Play(bool bLoop);
    void Stop();
    void SetVolume(int iPercent);
    // The last volume given to the back end, after mapping.
    int GetVolume() const { return m_nVolume; }
    bool IsPlaying();
    void ToggleMute();
    // Seconds.
    float GetPosition();
    float GetDuration();
    // Stops and destroys the back end; the track then does nothing.
    void Release();

    DirectShowObject* GetDirectShowObject() const { return m_pDirectShow; }
    COggStream* GetOggStream() const { return m_pOggStream; }
    DWORD GetStreamHandle() const { return m_hStream; }

private:
    float StreamSeconds(unsigned long long qwBytes) const;

    SoundObject* m_pSound = nullptr;
    DirectShowObject* m_pDirectShow = nullptr;
    COggStream* m_pOggStream = nullptr;
    DWORD m_hStream = 0;
    int m_nSavedLibraryVolume = 0;
    bool m_bLibraryMuted = false;
    int m_nMinVolume = 0;
    int m_nMaxVolume = 100;
    int m_nVolume = 100;
};
