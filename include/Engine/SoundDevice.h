// The one DirectSound 8 device of the renderer: the device, its primary buffer (44.1 kHz, 16-bit
// stereo), the 3-D listener with its parameter block, the device capabilities, the list of every
// sound object and the operations that act on all of them, and the volume law that turns a
// percentage into hundredths of a decibel and back.
//
// The shell creates the device on its window (InitDirectSound), moves the listener with the
// camera every frame (UpdateAllSounds, then UpdateListener) and releases it at shutdown after its
// sound objects (FreeDirectSound). Everything here is main-thread state, unlocked; the streaming
// workers never touch it. Vectors are in the engine's axes (Z up); DirectSound gets (x, z, y).
#pragma once

#include "Engine/SoundObject.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

class Object;

extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener* g_pDSListener;
// The listener's whole parameter set as last sent (DirectSound axes).
extern DS3DLISTENER g_dsListenerParams;
// Engine axes; the sound objects measure their distance to it.
extern D3DXVECTOR3 g_vListenerPosition;
extern DSCAPS g_dsCaps;
// Hundredths of a decibel, read at the end of InitDirectSound.
extern LONG g_lPrimaryVolume;
extern BOOL g_bPrimaryMuted;
extern SoundObject::CLoadingProgressHandler* g_pSoundLoadingHandler;
// Every live sound object in construction order; not owning.
extern std::vector<SoundObject*> g_SoundObjects;
extern float g_fDistanceScale;

// Creates the device, the primary buffer and the listener; a failing step is logged and its code
// returned, leaving the earlier steps in place. A second call first releases what a first one
// left behind.
HRESULT InitDirectSound(HWND hWnd);
// Restores a muted primary volume and releases the primary buffer, listener and device. Always 0.
HRESULT FreeDirectSound();
IDirectSound8* GetDirectSound();

HRESULT SetRolloffFactor(float fFactor);
// Metres per engine unit.
HRESULT SetDistanceFactor(float fFactor);
// 0 without a listener or on failure.
float GetDistanceFactor();
// Sent at once; E_FAIL without a listener (the listener position is kept all the same).
HRESULT UpdateListener(const D3DXVECTOR3& vPosition, const D3DXVECTOR3& vVelocity, const D3DXVECTOR3& vFront,
                       const D3DXVECTOR3& vTop, float fDopplerFactor);

DSCAPS GetSoundDeviceBufferCaps();
// The speaker configuration as a sentence; "unknown speaker config" without a device.
std::string GetSoundDeviceSpeakerConfig();

void ToggleMutePrimary();
void ToggleMuteAllSounds();
// Update of every sound object, once a frame.
void UpdateAllSounds();
// Stores the scale and sends every sound's position again.
void SetDistanceScale(float fScale);
D3DXVECTOR3 ScaleByDistanceScale(const D3DXVECTOR3& v);
// The first sound following pObject; null when none.
SoundObject* FindSoundByPositionSource(const Object* pObject);
void SetSoundLoadingHandler(SoundObject::CLoadingProgressHandler* pHandler);

// Percent (clamped to 0..100) to hundredths of a decibel (-10000..0): 0 % is -10000, else
// floor(5000 log10(p / 100) + 0.5); halving the percentage lowers the level by about 15 dB.
LONG PercentToDirectSoundVolume(int iPercent);
// The inverse; volumes are clamped to -10000..0 first, -10000 giving 0 %.
int DirectSoundVolumeToPercent(LONG lVolume);
