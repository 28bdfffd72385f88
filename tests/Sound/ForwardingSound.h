// A DirectSound device and sound buffers that hand every call to Wine's objects, except what a
// test scripts: paths Wine's DirectSound never takes (a primary buffer refusing volume control,
// other speaker configurations, lost buffers, failing Lock or Restore). Set into g_pDS, or handed
// to InitDirectSound through its creation call, they are released like the real objects.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

// Owned by the test; outlives the objects.
struct TSoundScript
{
    // Refuses just the primary requests that carry DSBCAPS_CTRLVOLUME; a request without that flag
    // still reaches the device, so a caller's second try without volume control can succeed.
    bool bRefusePrimaryVolume = false;
    // Refuses every primary request whatever its flags, with the same DSERR_CONTROLUNAVAIL, so it
    // outweighs bRefusePrimaryVolume.
    bool bRefusePrimary = false;
    bool bOverrideSpeakers = false;
    // Handed out unchecked, 0 included, but ignored while bOverrideSpeakers is false.
    DWORD dwSpeakerConfig = 0;
    // Secondary buffers: reported lost until Restore has succeeded; Restore fails this many
    // times with hrRestoreFailure first.
    bool bLoseBuffers = false;
    // Counts down by one on each failed Restore and is shared by the buffers of this script: with
    // 2, the first two calls fail, on whichever buffers, and the third succeeds.
    int iRestoreFailures = 0;
    HRESULT hrRestoreFailure = DSERR_BUFFERLOST;
    // Has no countdown, unlike iRestoreFailures: while it holds a failure code every Lock returns
    // it, and a success code lets the calls through.
    HRESULT hrLockFailure = S_OK;
    // Secondary buffers report themselves located in hardware (Wine's never are).
    bool bReportHardware = false;
    // What the objects saw.
    int iRestoreCalls = 0;
    // Includes the calls that hrLockFailure turns away.
    int iLockCalls = 0;
    // Includes refused requests, so a refusal followed by a granted retry counts 2.
    int iPrimaryRequests = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Takes over the caller's reference to pInner without an AddRef and gives it back in the last
// Release. The script is only pointed to, so changes a test makes to it later take effect on
// existing buffers, except for bLoseBuffers.
class CForwardingSoundBuffer final : public IDirectSoundBuffer
{
public:
    // bLoseBuffers is copied here, once: setting it later loses only buffers created after that,
    // and clearing it does not bring back a buffer that is already lost.
    CForwardingSoundBuffer(IDirectSoundBuffer* pInner, TSoundScript* pScript)
        : m_pInner(pInner), m_pScript(pScript), m_bLost(pScript->bLoseBuffers)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return m_pInner->QueryInterface(riid, ppv);
    }
    // References are counted on the wrapper alone; the inner buffer keeps its single reference
    // however many the callers hold.
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++m_lRefs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because m_lRefs is gone after delete this, yet the new
        // count must still be returned.
        const LONG lRefs = --m_lRefs;
        if (lRefs == 0)
        {
            m_pInner->Release();
            delete this;
        }
        return ULONG(lRefs);
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS p) override
    {
        const HRESULT hr = m_pInner->GetCaps(p);
        // The software bit is cleared as the hardware bit is set, so that the two locations are
        // never reported together; the other flags stay as the inner buffer gave them.
        if (SUCCEEDED(hr) && m_pScript->bReportHardware)
            p->dwFlags = (p->dwFlags & ~DWORD(DSBCAPS_LOCSOFTWARE)) | DSBCAPS_LOCHARDWARE;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD p, LPDWORD w) override
    {
        return m_pInner->GetCurrentPosition(p, w);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX p, DWORD n, LPDWORD w) override
    {
        return m_pInner->GetFormat(p, n, w);
    }
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG p) override { return m_pInner->GetVolume(p); }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG p) override { return m_pInner->GetPan(p); }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD p) override { return m_pInner->GetFrequency(p); }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD p) override
    {
        const HRESULT hr = m_pInner->GetStatus(p);
        // Replaces the whole status, so a lost buffer shows neither the playing nor the looping
        // bit.
        if (SUCCEEDED(hr) && m_bLost)
            *p = DSBSTATUS_BUFFERLOST;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND d, LPCDSBUFFERDESC p) override
    {
        return m_pInner->Initialize(d, p);
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD o, DWORD n, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2, DWORD f) override
    {
        ++m_pScript->iLockCalls;
        // On a scripted failure the inner buffer is not locked and the output pointers are left
        // unwritten, so there is nothing to Unlock.
        if (FAILED(m_pScript->hrLockFailure))
            return m_pScript->hrLockFailure;
        return m_pInner->Lock(o, n, p1, n1, p2, n2, f);
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD r1, DWORD r2, DWORD f) override
    {
        // Only Play and GetStatus look at m_bLost; the other calls reach the inner buffer even
        // while this one counts as lost.
        return m_bLost ? DSERR_BUFFERLOST : m_pInner->Play(r1, r2, f);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD p) override { return m_pInner->SetCurrentPosition(p); }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX p) override { return m_pInner->SetFormat(p); }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override { return m_pInner->SetVolume(v); }
    HRESULT STDMETHODCALLTYPE SetPan(LONG v) override { return m_pInner->SetPan(v); }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD v) override { return m_pInner->SetFrequency(v); }
    HRESULT STDMETHODCALLTYPE Stop() override { return m_pInner->Stop(); }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override
    {
        return m_pInner->Unlock(p1, n1, p2, n2);
    }
    HRESULT STDMETHODCALLTYPE Restore() override
    {
        ++m_pScript->iRestoreCalls;
        // A failed attempt leaves m_bLost as it was, so the caller has to call Restore again.
        if (m_pScript->iRestoreFailures > 0)
        {
            --m_pScript->iRestoreFailures;
            return m_pScript->hrRestoreFailure;
        }
        // The loss exists only in this flag, so clearing it is the whole recovery and the inner
        // Restore is not called.
        m_bLost = false;
        return S_OK;
    }

private:
    IDirectSoundBuffer* m_pInner;
    TSoundScript* m_pScript;
    bool m_bLost;
    // Starts at 1 for the creator, so a single Release without any AddRef destroys the wrapper.
    LONG m_lRefs = 1;
};

// Owns one reference to the inner device, as the buffers do to theirs, and passes its script on to
// each secondary buffer it creates.
class CForwardingDirectSound final : public IDirectSound8
{
public:
    CForwardingDirectSound(IDirectSound8* pInner, TSoundScript* pScript) : m_pInner(pInner), m_pScript(pScript) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        return m_pInner->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++m_lRefs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG lRefs = --m_lRefs;
        if (lRefs == 0)
        {
            m_pInner->Release();
            delete this;
        }
        return ULONG(lRefs);
    }
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC pDesc, LPLPDIRECTSOUNDBUFFER ppBuffer,
                                                IUnknown* pOuter) override
    {
        if (pDesc->dwFlags & DSBCAPS_PRIMARYBUFFER)
        {
            ++m_pScript->iPrimaryRequests;
            if (m_pScript->bRefusePrimary || (m_pScript->bRefusePrimaryVolume && (pDesc->dwFlags & DSBCAPS_CTRLVOLUME)))
                return DSERR_CONTROLUNAVAIL;
            // A granted primary buffer is handed out unwrapped, so the scripted losses, Lock
            // failures and call counts concern secondary buffers alone.
            return m_pInner->CreateSoundBuffer(pDesc, ppBuffer, pOuter);
        }
        // Receives the inner buffer in a local, so a failed creation leaves the caller's ppBuffer
        // untouched.
        IDirectSoundBuffer* pInnerBuffer = nullptr;
        const HRESULT hr = m_pInner->CreateSoundBuffer(pDesc, &pInnerBuffer, pOuter);
        // The wrapper starts with one reference, which becomes the caller's, and takes over the
        // one on pInnerBuffer.
        if (SUCCEEDED(hr))
            *ppBuffer = new CForwardingSoundBuffer(pInnerBuffer, m_pScript);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS p) override { return m_pInner->GetCaps(p); }
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER a, LPLPDIRECTSOUNDBUFFER b) override
    {
        return m_pInner->DuplicateSoundBuffer(a, b);
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND h, DWORD l) override
    {
        return m_pInner->SetCooperativeLevel(h, l);
    }
    HRESULT STDMETHODCALLTYPE Compact() override { return m_pInner->Compact(); }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD p) override
    {
        // Read at each call, so a test can switch speaker configurations on a device that already
        // exists.
        if (!m_pScript->bOverrideSpeakers)
            return m_pInner->GetSpeakerConfig(p);
        *p = m_pScript->dwSpeakerConfig;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD c) override { return m_pInner->SetSpeakerConfig(c); }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID g) override { return m_pInner->Initialize(g); }
    HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD p) override { return m_pInner->VerifyCertification(p); }

private:
    IDirectSound8* m_pInner;
    TSoundScript* m_pScript;
    LONG m_lRefs = 1;
};
#pragma GCC diagnostic pop

// While it lives, InitDirectSound's DirectSoundCreate8 hands out Wine's device inside a
// forwarding device of the script: the program's import of DirectSoundCreate8 is redirected.
class CForwardingDeviceCreation
{
public:
    explicit CForwardingDeviceCreation(TSoundScript* pScript);
    ~CForwardingDeviceCreation();
    CForwardingDeviceCreation(const CForwardingDeviceCreation&) = delete;
    CForwardingDeviceCreation& operator=(const CForwardingDeviceCreation&) = delete;
};
