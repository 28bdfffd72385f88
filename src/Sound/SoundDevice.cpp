/*
 * Sets up DirectSound and holds its device, primary buffer and 3-D listener in globals.
 * InitDirectSound creates them in that order, each from the one before, and FreeDirectSound
 * releases them and closes COM. Listener changes go through g_dsListenerParams, a local copy that
 * UpdateListener sends as a whole. The rest acts on the sounds in g_SoundObjects, applies the
 * distance scale, and converts between percentages and DirectSound's volume units.
 */
#include "Engine/SoundDevice.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Engine/Object.h"

#include <algorithm>
#include <cmath>

// Null while there is no device; the query functions below test it before use.
IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener* g_pDSListener = nullptr;
// Holds vectors in DirectSound's axes, while g_vListenerPosition keeps the position in the
// caller's axes.
DS3DLISTENER g_dsListenerParams = {};
D3DXVECTOR3 g_vListenerPosition(0.0f, 0.0f, 0.0f);
DSCAPS g_dsCaps = {};
// Read from the primary buffer at the end of initialisation and restored whenever a mute ends;
// muting does not update it.
LONG g_lPrimaryVolume = 0;
BOOL g_bPrimaryMuted = FALSE;
SoundObject::CLoadingProgressHandler* g_pSoundLoadingHandler = nullptr;
std::vector<SoundObject*> g_SoundObjects;
float g_fDistanceScale = 1.0f;

namespace
{
// Swaps y and z, so (1, 2, 3) becomes (1, 3, 2). DirectSound's y axis points up, so the caller's z
// becomes the height. Every vector handed to the listener needs the same swap, or position and
// orientation would disagree.
D3DVECTOR ToDirectSoundAxes(const D3DXVECTOR3& v)
{
    D3DVECTOR out;
    out.x = v.x;
    out.y = v.z;
    out.z = v.y;
    return out;
}

BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR szDescription, LPCSTR szModule, LPVOID)
{
    g_log.Printf(" Sound device: %s\n", szDescription ? szDescription : "");
    g_log.Printf(" Device module: %s\n", szModule ? szModule : "");
    // TRUE keeps the enumeration going; FALSE would end it after this device.
    return TRUE;
}

void LogCaps(const DSCAPS& caps)
{
    g_log.Printf(" Sound device parameters:\n");
    static const struct
    {
        DWORD dwFlag;
        const char* szText;
    } flags[] = {
        {DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n"},
        {DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n"},
        {DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n"},
        {DSCAPS_SECONDARY16BIT, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n"},
        {DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n"},
    };
    for (const auto& flag : flags)
        if (caps.dwFlags & flag.dwFlag)
            g_log.Printf("%s", flag.szText);
    g_log.Printf("  supports sample rates from %u Hz to %u Hz\n", unsigned(caps.dwMinSecondarySampleRate),
                 unsigned(caps.dwMaxSecondarySampleRate));
    g_log.Printf("  number of unallocated static buffers %u\n", unsigned(caps.dwFreeHwMixingStaticBuffers));
    g_log.Printf("  maximum number of static buffers %u\n", unsigned(caps.dwMaxHwMixingStaticBuffers));
    g_log.Printf("  number of unallocated 3-D buffers %u\n", unsigned(caps.dwFreeHw3DStaticBuffers));
    g_log.Printf("  maximum number of static 3-D buffers %u\n", unsigned(caps.dwMaxHw3DStaticBuffers));
}

// What a failed earlier initialisation left behind, so that a second one starts afresh.
void ReleaseDevice()
{
    DXRelease(g_pDSListener);
    DXRelease(g_pDSBPrimary);
    DXRelease(g_pDS);
    g_bPrimaryMuted = FALSE;
}

HRESULT CreatePrimaryBuffer()
{
    // Zeroing matters beyond tidiness: a primary buffer must be described with no size and no
    // format, and its format is set later through SetFormat.
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSBUFFERDESC);
    // 3-D control is required for the listener interface, so both attempts ask for it.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    desc.guid3DAlgorithm = GUID_NULL;
    HRESULT hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (SUCCEEDED(hr))
        return hr;
    g_log.Printf("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n", GetDXErrorName(hr));
    // Second attempt without volume control. The sound still works, but DirectSound then refuses
    // volume calls on the primary buffer, so muting through it has no effect.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr))
        g_log.Printf("  InitDirectSound error: CreateSoundBuffer returned %s\n", GetDXErrorName(hr));
    return hr;
}
}

HRESULT InitDirectSound(HWND hWnd)
{
    // On a thread where COM is already initialised this returns S_FALSE, which passes as success.
    // FreeDirectSound makes the matching CoUninitialize call.
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr))
    {
        g_log.Printf("  InitDirectSound error: CoInitialize returned %s\n", GetDXErrorName(hr));
        return hr;
    }
    ReleaseDevice();
    DirectSoundEnumerateA(LogSoundDevice, nullptr);

    hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
    if (FAILED(hr))
    {
        g_pDS = nullptr;
        g_log.Printf("  InitDirectSound error: DirectSoundCreate8 returned %s\n", GetDXErrorName(hr));
        return hr;
    }
    g_dsCaps = GetSoundDeviceBufferCaps();
    LogCaps(g_dsCaps);
    g_log.Printf("%s\n", GetSoundDeviceSpeakerConfig().c_str());

    // Priority level is what permits the SetFormat call on the primary buffer further down.
    hr = g_pDS->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
    if (FAILED(hr))
    {
        g_log.Printf("  InitDirectSound error: SetCooperativeLevel returned %s\n", GetDXErrorName(hr));
        return hr;
    }
    hr = CreatePrimaryBuffer();
    if (FAILED(hr))
        return hr;
    // The listener is an interface of the primary buffer, so it can only be fetched once that
    // buffer exists.
    hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&g_pDSListener));
    if (FAILED(hr))
    {
        g_pDSListener = nullptr;
        g_log.Printf("  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
                     GetDXErrorName(hr));
        return hr;
    }
    g_dsListenerParams = {};
    // DirectSound checks the size field, so it must be set before GetAllParameters. That call then
    // loads the device's values, replacing any factors stored earlier.
    g_dsListenerParams.dwSize = sizeof(DS3DLISTENER);
    g_pDSListener->GetAllParameters(&g_dsListenerParams);
    g_vListenerPosition = D3DXVECTOR3(0.0f, 0.0f, 0.0f);

    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    // 44100 frames a second times 4 bytes, where 4 is two channels of two bytes each.
    wfx.nAvgBytesPerSec = 176400;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    hr = g_pDSBPrimary->SetFormat(&wfx);
    if (FAILED(hr))
    {
        g_log.Printf("  InitDirectSound error: SetFormat returned %s\n", GetDXErrorName(hr));
        return hr;
    }
    g_pDSBPrimary->GetVolume(&g_lPrimaryVolume);
    return S_OK;
}

HRESULT FreeDirectSound()
{
    // Ends a mute before the buffer goes, while its volume can still be set.
    if (g_bPrimaryMuted && g_pDSBPrimary)
        g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
    g_bPrimaryMuted = FALSE;
    if (g_pDSBPrimary)
    {
        g_log.Printf(" Release g_pDSBPrimary\n");
        DXRelease(g_pDSBPrimary);
    }
    if (g_pDSListener)
    {
        g_log.Printf(" Release g_pDSListener\n");
        DXRelease(g_pDSListener);
    }
    if (g_pDS)
    {
        g_log.Printf(" Release g_pDS\n");
        DXRelease(g_pDS);
    }
    // Comes last, after the DirectSound interfaces have been released.
    CoUninitialize();
    return S_OK;
}

IDirectSound8* GetDirectSound()
{
    return g_pDS;
}

HRESULT SetRolloffFactor(float fFactor)
{
    // Stored first because UpdateListener sends the whole block: without this, its next call would
    // put the old factor back.
    g_dsListenerParams.flRolloffFactor = fFactor;
    if (!g_pDSListener)
        return E_FAIL;
    const HRESULT hr = g_pDSListener->SetRolloffFactor(fFactor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        g_log.Printf("  SetRolloffFactor error: SetRolloffFactor returned %s\n", GetDXErrorName(hr));
    return hr;
}

HRESULT SetDistanceFactor(float fFactor)
{
    // Kept in the shared block for the same reason as the rolloff factor, even when there is no
    // listener to receive it.
    g_dsListenerParams.flDistanceFactor = fFactor;
    if (!g_pDSListener)
        return E_FAIL;
    const HRESULT hr = g_pDSListener->SetDistanceFactor(fFactor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        g_log.Printf("  SetDistanceFactor error: SetDistanceFactor returned %s\n", GetDXErrorName(hr));
    return hr;
}

float GetDistanceFactor()
{
    // A result of 0 stands for a missing listener or a failed query.
    if (!g_pDSListener)
        return 0.0f;
    float fFactor = 0.0f;
    const HRESULT hr = g_pDSListener->GetDistanceFactor(&fFactor);
    if (FAILED(hr))
    {
        g_log.Printf("  GetDistanceFactor error: GetDistanceFactor returned %s\n", GetDXErrorName(hr));
        return 0.0f;
    }
    return fFactor;
}

HRESULT UpdateListener(const D3DXVECTOR3& vPosition, const D3DXVECTOR3& vVelocity, const D3DXVECTOR3& vFront,
                       const D3DXVECTOR3& vTop, float fDopplerFactor)
{
    g_vListenerPosition = vPosition;
    // The block is filled even without a listener. Rolloff and distance factors are not touched
    // here and go out with the values it already holds.
    g_dsListenerParams.vPosition = ToDirectSoundAxes(vPosition);
    g_dsListenerParams.vVelocity = ToDirectSoundAxes(vVelocity);
    g_dsListenerParams.vOrientFront = ToDirectSoundAxes(vFront);
    g_dsListenerParams.vOrientTop = ToDirectSoundAxes(vTop);
    g_dsListenerParams.flDopplerFactor = fDopplerFactor;
    if (!g_pDSListener)
        return E_FAIL;
    return g_pDSListener->SetAllParameters(&g_dsListenerParams, DS3D_IMMEDIATE);
}

DSCAPS GetSoundDeviceBufferCaps()
{
    DSCAPS caps = {};
    // GetCaps needs the size filled in beforehand. Without a device the caller gets a structure
    // that is zero apart from this field.
    caps.dwSize = sizeof(DSCAPS);
    if (!g_pDS)
        return caps;
    const HRESULT hr = g_pDS->GetCaps(&caps);
    if (FAILED(hr))
        g_log.Printf("  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", GetDXErrorName(hr));
    return caps;
}

std::string GetSoundDeviceSpeakerConfig()
{
    static const char* const szUnknown = "unknown speaker config";
    if (!g_pDS)
        return szUnknown;
    DWORD dwConfig = 0;
    const HRESULT hr = g_pDS->GetSpeakerConfig(&dwConfig);
    if (FAILED(hr))
    {
        g_log.Printf("  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n", GetDXErrorName(hr));
        return szUnknown;
    }
    // The order must follow the DSSPEAKER_ constants, from DSSPEAKER_DIRECTOUT at 0 to
    // DSSPEAKER_7POINT1 at 7, because the kind is used as the index.
    static const char* const sentences[] = {
        "The audio is passed through directly, without being configured for speakers.",
        "The audio is played through headphones.",
        "The audio is played through a single speaker.",
        "The audio is played through quadraphonic speakers.",
        "The audio is played through stereo speakers.\n",
        "The audio is played through surround speakers.",
        "The audio is played through a speaker arrangement of five surround speakers with a subwoofer.",
        "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer.",
    };
    // The low byte holds the speaker kind and the third byte the stereo arc: 0x00140004 means
    // stereo over 20 degrees. Kinds beyond the table are reported as unknown.
    const DWORD dwKind = dwConfig & 0xFF;
    if (dwKind >= sizeof(sentences) / sizeof(sentences[0]))
        return szUnknown;
    std::string strSentence = sentences[dwKind];
    if (dwKind == DSSPEAKER_STEREO)
    {
        const DWORD dwArc = (dwConfig >> 16) & 0xFF;
        // These are DirectSound's four named stereo arcs; with another value the sentence goes
        // without an angle.
        if (dwArc == 5 || dwArc == 10 || dwArc == 20 || dwArc == 180)
            strSentence += "The speakers are directed over an arc of " + std::to_string(dwArc) + " degrees.";
    }
    return strSentence;
}

void ToggleMutePrimary()
{
    if (!g_pDSBPrimary)
        return;
    if (g_bPrimaryMuted)
    {
        // Returns to the volume read at initialisation. The flag set by the other branch also
        // tells FreeDirectSound that there is a mute to undo.
        g_pDSBPrimary->SetVolume(g_lPrimaryVolume);
        g_bPrimaryMuted = FALSE;
    }
    else
    {
        g_pDSBPrimary->SetVolume(DSBVOLUME_MIN);
        g_bPrimaryMuted = TRUE;
    }
}

void ToggleMuteAllSounds()
{
    // Each sound is toggled on its own, with no common mute flag kept here. The iteration relies
    // on ToggleMute leaving the list unchanged.
    for (SoundObject* pSound : g_SoundObjects)
        pSound->ToggleMute();
}

void UpdateAllSounds()
{
    // By index: an update may add sounds to the list.
    for (size_t i = 0; i < g_SoundObjects.size(); ++i)
        g_SoundObjects[i]->Update();
}

void SetDistanceScale(float fScale)
{
    // ScaleByDistanceScale reads this global, so the new value has to be in place before the
    // positions are refreshed.
    g_fDistanceScale = fScale;
    for (SoundObject* pSound : g_SoundObjects)
        pSound->UpdatePosition();
}

D3DXVECTOR3 ScaleByDistanceScale(const D3DXVECTOR3& v)
{
    return v * g_fDistanceScale;
}

SoundObject* FindSoundByPositionSource(const Object* pObject)
{
    // Without this check, a null argument would match the first sound whose position source is
    // null.
    if (!pObject)
        return nullptr;
    for (SoundObject* pSound : g_SoundObjects)
        if (pSound->GetPositionSource() == pObject)
            return pSound;
    return nullptr;
}

void SetSoundLoadingHandler(SoundObject::CLoadingProgressHandler* pHandler)
{
    // Stored as a bare pointer and not deleted here, so the handler has to stay alive for as long
    // as it is set.
    g_pSoundLoadingHandler = pHandler;
}

LONG PercentToDirectSoundVolume(int iPercent)
{
    // log10 of a negative share would be NaN, and DirectSound refuses anything outside -10000..0.
    iPercent = std::max(0, std::min(100, iPercent));
    // log10 of 0 is minus infinity, which cannot be converted to a LONG, so silence is handled
    // separately.
    if (iPercent == 0)
        return DSBVOLUME_MIN;
    // The unit is a hundredth of a decibel. 100 percent gives 0 and 50 percent gives 5000 *
    // log10(0.5), rounded to -1505, or about -15 dB. One percent already reaches -10000, the same
    // as silence.
    const LONG lVolume = LONG(std::floor(5000.0f * std::log10(float(iPercent) * 0.01f) + 0.5f));
    return std::max<LONG>(DSBVOLUME_MIN, lVolume);
}

int DirectSoundVolumeToPercent(LONG lVolume)
{
    lVolume = std::max<LONG>(DSBVOLUME_MIN, std::min<LONG>(DSBVOLUME_MAX, lVolume));
    if (lVolume == DSBVOLUME_MIN)
        return 0;
    // Inverse of the conversion above, as 0.0002 is 1 / 5000: -1505 gives 10 to the power -0.301,
    // which rounds to 50 percent. One percent does not survive the round trip, since its -10000 is
    // reported as 0.
    return int(std::floor(std::pow(10.0f, float(lVolume) * 0.0002f) * 100.0f + 0.5f));
}
