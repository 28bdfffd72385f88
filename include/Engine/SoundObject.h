// A sound effect held whole in memory: a static DirectSound secondary buffer filled once with the
// decoded sound, optionally with a 3-D buffer (always mono: a stereo source is mixed down) that
// places it in the scene. It keeps a volume percentage mapped into its own range, a mute flag, a
// repeat count, an optional scene node it follows every frame (watched: a deleted node is
// dropped) and an optional distance attenuation that pauses an inaudible sound and resumes it
// where it would have been.
//
// Every sound object is in g_SoundObjects (SoundDevice.h) from construction to destruction. Main
// thread only. Failures are logged with the sound's name and the DirectX error name and returned.
#pragma once

#include "Engine/LifetimeToken.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <d3dx9math.h>

#include <memory>
#include <string>

class CSoundRead;
class Object;

enum
{
    READER_WAVE = 0,
    READER_OGG = 1
};

class SoundObject
{
public:
    class CLoadingProgressHandler
    {
    public:
        virtual ~CLoadingProgressHandler() = default;
        // Called with (0, 0) after every decoded chunk, so that a loading screen stays alive.
        virtual int OnLoadingProgress(int iDone, int iTotal) = 0;
    };

    class CDistanceAttenuation
    {
    public:
        virtual ~CDistanceAttenuation() = default;
        // Distances in engine units; 0 means inaudible.
        virtual float GetGain(float fDistance, float fMinDistance, float fMaxDistance) = 0;
    };

    SoundObject();
    ~SoundObject();
    SoundObject(const SoundObject&) = delete;
    SoundObject& operator=(const SoundObject&) = delete;

    // iResourceId 0 looks the sound up by szName (resource, then file); an empty name makes the
    // name "Sound id <id>". The buffer is filled and the reader closed.
    HRESULT Create(int iResourceId, const char* szName, int iReaderKind, bool b3D, bool bFrequencyControl);
    // An Ogg resource as a 3-D sound without frequency control.
    HRESULT Create(int iResourceId);
    HRESULT CreateStaticBuffer(int iResourceId, const char* szName, int iReaderKind, bool b3D,
                               bool bFrequencyControl);
    HRESULT FillBuffer();
    // Restores a lost buffer (at most ten tries) and refills it from a reopened reader.
    HRESULT RestoreBuffers();

    HRESULT PlayBuffer(bool bLoop);
    // Plays the sound iPlays times in all, one after the other, while Update runs every frame.
    HRESULT PlayBufferOnce(int iPlays);
    HRESULT StopBuffer();
    bool IsPlaying();

    HRESULT SetVolume(int iPercent);
    // The level actually applied, in percent; 0 when muted or without a buffer.
    int GetVolume();
    void SetVolumeRange(int iMin, int iMax);
    void StoreVolumeRange(int iMin, int iMax);
    void ToggleMute();
    bool IsMuted() const { return m_bMuted != FALSE; }

    HRESULT SetObjectProperties(const D3DXVECTOR3& vPosition, const D3DXVECTOR3& vVelocity, float fMinDistance,
                                float fMaxDistance);
    // As DirectSound holds them (its axes).
    void GetObjectProperties(DS3DBUFFER* pParams);
    void SetDistances(const DS3DBUFFER* pParams);
    HRESULT SetMinMaxDistance(float fMinDistance, float fMaxDistance);
    void GetMinMaxDistance(float* pfMin, float* pfMax) const;
    void SetPosition(const D3DXVECTOR3& vPosition);
    D3DXVECTOR3 GetPosition();
    void SetVelocity(const D3DXVECTOR3& vVelocity);
    D3DXVECTOR3 GetVelocity();
    // The node is not owned; null is ignored. Runs Update at once.
    void SetPositionSource(Object* pSource);
    // Null once the node has been deleted.
    Object* GetPositionSource();
    void ClearPositionSource();
    void UpdatePosition();
    // Not owned.
    void SetAttenuation(CDistanceAttenuation* pAttenuation) { m_pAttenuation = pAttenuation; }
    // Degrees.
    void SetConeOutsideAngle(int iAngle);

    // Seconds.
    HRESULT SetPlayPosition(float fSeconds);
    float GetPlayPosition();
    float GetDuration() const { return m_fDuration; }
    DWORD GetFrequency();
    DWORD GetOriginalFrequency() const { return m_dwOriginalFrequency; }
    // Clamped to the device's secondary rates; needs a buffer created with frequency control.
    void SetFrequency(DWORD dwFrequency);
    DSBCAPS* GetCaps(DSBCAPS* pCaps);
    bool IsHardware();
    bool Is3D() const { return m_pDS3DBuffer != nullptr; }
    std::string GetName() const { return m_strName; }
    // Once a frame: position source, repeats, distance attenuation.
    void Update();

private:
    void SendPosition();
    // The source when it still lives; a deleted one is forgotten (logged).
    Object* LiveSource();
    void ApplyAttenuation();
    void ResumeFromDistancePause();
    HRESULT DecodeInto(BYTE* pBlock, DWORD dwBytes);

    IDirectSoundBuffer* m_pDSBuffer = nullptr;
    IDirectSound3DBuffer* m_pDS3DBuffer = nullptr;
    DS3DBUFFER m_dsBufferParams = {};
    DWORD m_dwBufferBytes = 0;
    float m_fDuration = 0.0f;
    std::unique_ptr<CSoundRead> m_pReader;
    BOOL m_bPlaying = FALSE;
    std::string m_strName;
    int m_nVolumeMin = 0;
    int m_nVolumeMax = 100;
    int m_nVolume = 100;
    BOOL m_bMuted = FALSE;
    int m_nRepeatCount = 0;
    D3DXVECTOR3 m_vPosition = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    Object* m_pPositionSource = nullptr;
    CLifetimeToken::TWatch m_sourceWatch;
    DWORD m_dwOriginalFrequency = 0;
    BOOL m_bLooping = FALSE;
    CDistanceAttenuation* m_pAttenuation = nullptr;
    float m_fGain = 1.0f;
    float m_fMinDistance = 0.0f;
    float m_fMaxDistance = 0.0f;
    BOOL m_bPausedByDistance = FALSE;
    float m_fPausedPosition = 0.0f;
    DWORD m_dwPauseTime = 0;
    // Where the sound came from, so that a refill after a buffer loss can reopen it.
    int m_iResourceId = 0;
    std::string m_strSource;
    // A 3-D buffer of a stereo source holds its mono mix-down.
    bool m_bMixDown = false;
    WORD m_wBlockAlign = 0;
};
