/*
 * Holds one whole sound in a DirectSound buffer and refills it when the buffer's memory is lost.
 * Create opens a reader of the wanted kind, makes a buffer sized from the reader's format, decodes
 * into it by way of heap memory and closes the reader again. The resource number and source name
 * are kept, because RestoreBuffers opens the same reader a second time and runs the same fill.
 * That fill relies on what the creation step leaves behind: the buffer size, and the flag that
 * says stereo must be mixed down. Objects enter g_SoundObjects when constructed and leave it when
 * destroyed.
 */
#include "Engine/SoundObject.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Engine/Object.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundReaders.h"
#include "Engine/WinUtils.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
const DWORD DecodeStepBytes = 100000;
const int MaxRestoreTries = 10;

// Averages the two channels of 8- or 16-bit PCM in place; returns the mono byte count.
DWORD MixDownToMono(BYTE* pData, DWORD dwBytes, WORD wBitsPerSample)
{
    if (wBitsPerSample == 16)
    {
        const DWORD dwFrames = dwBytes / 4;
        short* pSamples = reinterpret_cast<short*>(pData);
        // Frame i is written at index i and read from 2i and 2i + 1, so no sample is overwritten
        // before it is read. The sum needs an int because two shorts can overflow a short: 30000
        // and 20000 give 25000.
        for (DWORD i = 0; i < dwFrames; ++i)
            pSamples[i] = short((int(pSamples[2 * i]) + int(pSamples[2 * i + 1])) / 2);
        return dwFrames * 2;
    }
    // A trailing odd byte is dropped: 7 bytes hold 3 frames.
    const DWORD dwFrames = dwBytes / 2;
    for (DWORD i = 0; i < dwFrames; ++i)
        pData[i] = BYTE((unsigned(pData[2 * i]) + unsigned(pData[2 * i + 1])) / 2);
    return dwFrames;
}
}

SoundObject::SoundObject()
{
    m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
    g_SoundObjects.push_back(this);
}

SoundObject::~SoundObject()
{
    // Taken out first, so the list keeps no pointer to an object that is being destroyed.
    g_SoundObjects.erase(std::remove(g_SoundObjects.begin(), g_SoundObjects.end(), this), g_SoundObjects.end());
    m_pReader.reset();
    DXRelease(m_pDS3DBuffer);
    DXRelease(m_pDSBuffer);
}

HRESULT SoundObject::Create(int iResourceId, const char* szName, int iReaderKind, bool b3D, bool bFrequencyControl)
{
    if (!g_pDS)
    {
        g_log.Printf("  SoundObject error: No DirectSound interface\n");
        return E_FAIL;
    }
    const HRESULT hr = CreateStaticBuffer(iResourceId, szName, iReaderKind, b3D, bFrequencyControl);
    if (FAILED(hr))
        return hr;
    FillBuffer();
    DSBCAPS caps;
    GetCaps(&caps);
    m_pReader->Close();
    m_strName = (szName && *szName) ? std::string(szName) : FormatString("Sound id %u", unsigned(iResourceId));
    return S_OK;
}

HRESULT SoundObject::Create(int iResourceId)
{
    return Create(iResourceId, "", READER_OGG, true, false);
}

HRESULT SoundObject::CreateStaticBuffer(int iResourceId, const char* szName, int iReaderKind, bool b3D,
                                        bool bFrequencyControl)
{
    if (!g_pDS || !g_pDSListener)
    {
        g_log.Printf("  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
        return E_FAIL;
    }
    m_pReader.reset();
    DXRelease(m_pDS3DBuffer);
    DXRelease(m_pDSBuffer);
    if (iReaderKind == READER_WAVE)
        m_pReader.reset(new CWaveSoundRead);
    else if (iReaderKind == READER_OGG)
        m_pReader.reset(new COggSoundRead);
    else
        return E_FAIL;
    m_iResourceId = iResourceId;
    // Kept apart from m_strName, which may be a made-up label such as "Sound id 12" and could not
    // be opened again.
    m_strSource = szName ? szName : "";
    HRESULT hr = m_pReader->Open(iResourceId, m_strSource.c_str());
    if (FAILED(hr))
        return hr;

    WAVEFORMATEX wfx = m_pReader->GetFormat();
    DWORD dwBytes = m_pReader->GetSize();
    m_bMixDown = false;
    // DirectSound places only mono buffers in 3-D; a stereo source is mixed down as it is filled.
    if (b3D && wfx.wFormatTag == WAVE_FORMAT_PCM && wfx.nChannels == 2 &&
        (wfx.wBitsPerSample == 8 || wfx.wBitsPerSample == 16))
    {
        wfx.nChannels = 1;
        wfx.nBlockAlign = WORD(wfx.nBlockAlign / 2);
        wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
        // Half the stereo size, rounded down to whole mono blocks. For 1002 bytes of 16-bit
        // stereo, 501 becomes 500, which matches the 250 frames MixDownToMono makes.
        dwBytes = dwBytes / 2 - (dwBytes / 2) % std::max<WORD>(1, wfx.nBlockAlign);
        m_bMixDown = true;
    }
    m_wBlockAlign = wfx.nBlockAlign;

    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(DSBUFFERDESC);
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    if (b3D)
        desc.dwFlags |= DSBCAPS_CTRL3D;
    // SetFrequency depends on this flag, as DirectSound refuses a rate change on a buffer made
    // without it.
    if (bFrequencyControl)
        desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
    desc.dwBufferBytes = dwBytes;
    desc.lpwfxFormat = &wfx;
    desc.guid3DAlgorithm = GUID_NULL;
    hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
    if (FAILED(hr))
    {
        m_pDSBuffer = nullptr;
        g_log.Printf("  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
                     m_strName.c_str(), GetDXErrorName(hr));
        return hr;
    }
    m_dwBufferBytes = dwBytes;
    m_fDuration = wfx.nAvgBytesPerSec ? float(dwBytes) / float(wfx.nAvgBytesPerSec) : 0.0f;
    m_pDSBuffer->GetFrequency(&m_dwOriginalFrequency);
    if (!b3D)
        return S_OK;

    // hr still holds the result of CreateSoundBuffer. This code counts as success, so the FAILED
    // test above lets it through.
    if (hr == DS_NO_VIRTUALIZATION)
        g_log.Printf("  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned DS_NO_VIRTUALIZATION\n");
    hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_pDS3DBuffer));
    if (FAILED(hr))
    {
        m_pDS3DBuffer = nullptr;
        g_log.Printf("  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n",
                     m_strName.c_str(), GetDXErrorName(hr));
        return hr;
    }
    m_dsBufferParams.dwSize = sizeof(DS3DBUFFER);
    hr = m_pDS3DBuffer->GetAllParameters(&m_dsBufferParams);
    if (FAILED(hr))
        g_log.Printf("  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n",
                     m_strName.c_str(), GetDXErrorName(hr));
    // Normal mode takes positions as world coordinates, not relative to the listener. The
    // parameters read above are sent back with just this field changed.
    m_dsBufferParams.dwMode = DS3DMODE_NORMAL;
    hr = m_pDS3DBuffer->SetAllParameters(&m_dsBufferParams, DS3D_IMMEDIATE);
    if (FAILED(hr))
        g_log.Printf("  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n",
                     m_strName.c_str(), GetDXErrorName(hr));
    return S_OK;
}

// Reads until dwBytes are there, the reader delivers nothing, or it fails. If each read is served
// in full, 250000 bytes take steps of 100000, 100000 and 50000, with a call to the loading handler
// after each.
HRESULT SoundObject::DecodeInto(BYTE* pBlock, DWORD dwBytes)
{
    DWORD dwDone = 0;
    while (dwDone < dwBytes)
    {
        UINT uDelivered = 0;
        const HRESULT hr = m_pReader->Read(std::min(DecodeStepBytes, dwBytes - dwDone), pBlock + dwDone, &uDelivered);
        if (FAILED(hr))
            return hr;
        if (g_pSoundLoadingHandler)
            g_pSoundLoadingHandler->OnLoadingProgress(0, 0);
        if (uDelivered == 0)
        {
            // A reader that ends before its announced size: the rest stays silent.
            g_log.Printf("  SoundObject::FillBuffer warning: %s ended after %u of %u bytes\n", m_strName.c_str(),
                         unsigned(dwDone), unsigned(dwBytes));
            break;
        }
        dwDone += uDelivered;
    }
    return S_OK;
}

// Expects a created buffer and an open reader at the start of its data. RestoreBuffers runs it
// again after a loss.
HRESULT SoundObject::FillBuffer()
{
    if (!m_pReader || !m_pDSBuffer)
        return E_FAIL;
    // This is the reader's size before any mix-down, so for mixed stereo it is about twice
    // m_dwBufferBytes.
    const DWORD dwBytes = m_pReader->GetSize();
    const WAVEFORMATEX wfx = m_pReader->GetFormat();
    // Zeroed, so that a sound shorter than announced ends in silence, not in old heap bytes.
    BYTE* pBlock = new (std::nothrow) BYTE[std::max<DWORD>(dwBytes, 1)]();
    if (!pBlock)
    {
        g_log.Printf("  SoundObject::FillBuffer error: new() returned NULL\n");
        return E_OUTOFMEMORY;
    }
    HRESULT hr = DecodeInto(pBlock, dwBytes);
    if (FAILED(hr))
    {
        delete[] pBlock;
        return hr;
    }
    m_pReader->Reset();
    DWORD dwFilled = dwBytes;
    if (m_bMixDown)
        dwFilled = MixDownToMono(pBlock, dwBytes, wfx.wBitsPerSample);

    void* pRegion1 = nullptr;
    void* pRegion2 = nullptr;
    DWORD dwRegion1 = 0;
    DWORD dwRegion2 = 0;
    // A lock from offset 0 over the whole buffer does not wrap round, so the first region covers
    // it all.
    hr = m_pDSBuffer->Lock(0, m_dwBufferBytes, &pRegion1, &dwRegion1, &pRegion2, &dwRegion2, 0);
    if (FAILED(hr))
    {
        g_log.Printf("  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n", m_strName.c_str(),
                     GetDXErrorName(hr));
        delete[] pBlock;
        return hr;
    }
    std::memcpy(pRegion1, pBlock, std::min(std::min(dwRegion1, m_dwBufferBytes), dwFilled));
    m_pDSBuffer->Unlock(pRegion1, dwRegion1, pRegion2, dwRegion2);
    delete[] pBlock;
    return S_OK;
}

// A lost buffer gets its memory back from Restore but not its contents, so the sound is decoded
// again. Without a buffer, or with one that is not lost, nothing is done and the result is S_OK.
HRESULT SoundObject::RestoreBuffers()
{
    if (!m_pDSBuffer)
        return S_OK;
    DWORD dwStatus = 0;
    HRESULT hr = m_pDSBuffer->GetStatus(&dwStatus);
    if (FAILED(hr))
    {
        g_log.Printf("  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
                     m_strName.c_str(), GetDXErrorName(hr));
        return hr;
    }
    if (!(dwStatus & DSBSTATUS_BUFFERLOST))
        return S_OK;
    // Another program may hold the device for a long time: the play fails instead of waiting.
    for (int iTry = 0; iTry < MaxRestoreTries; ++iTry)
    {
        hr = m_pDSBuffer->Restore();
        if (SUCCEEDED(hr))
            break;
        // Ten tries with 10 ms each keep these sleeps to about 100 ms in total; other errors are
        // retried at once.
        if (hr == DSERR_BUFFERLOST)
            Sleep(10);
    }
    if (FAILED(hr))
    {
        g_log.Printf("  SoundObject::RestoreBuffers error: m_pDSBuffer->Restore for %s returned %s\n",
                     m_strName.c_str(), GetDXErrorName(hr));
        return hr;
    }
    // Create closed the reader after the first fill.
    if (!m_pReader)
        return E_FAIL;
    hr = m_pReader->Open(m_iResourceId, m_strSource.c_str());
    if (FAILED(hr))
        return hr;
    hr = FillBuffer();
    m_pReader->Close();
    return hr;
}
