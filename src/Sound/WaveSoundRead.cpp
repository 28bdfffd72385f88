/*
 * Reads RIFF wave data through the Windows mmio functions, from a resource in memory or from a
 * file. Open picks the source, has ReadHeader store the format in a heap block, and ends with
 * Reset, which places the reader at the data chunk. From there m_ckData.cksize is the number of
 * bytes still to come: Read counts it down and Reset sets it anew. Close ends access to the source
 * but keeps the format, which the next Open or the destructor frees.
 */
#include "Engine/SoundReaders.h"

#include "Engine/Log.h"
#include "Sound/SoundSource.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

CWaveSoundRead::~CWaveSoundRead()
{
    Close();
    std::free(m_pwfx);
}

HRESULT CWaveSoundRead::Open(int iResourceId, const char* szName)
{
    Close();
    std::free(m_pwfx);
    m_pwfx = nullptr;
    m_ckData = {};
    m_ckRiff = {};
    // Reset may run many times per Open; this flag lets its size warning through once.
    m_bClampLogged = false;

    const TSoundResource resource = FindSoundResource(iResourceId, szName);
    if (resource.pData)
    {
        MMIOINFO info = {};
        info.fccIOProc = FOURCC_MEM;
        // mmio reads straight from the resource here, so this memory has to stay valid until
        // Close.
        info.pchBuffer = reinterpret_cast<HPSTR>(const_cast<BYTE*>(resource.pData));
        info.cchBuffer = LONG(resource.dwBytes);
        // Read only: the resource's pages are not writable.
        m_hmmio = mmioOpenA(nullptr, &info, MMIO_READ);
        m_dwSourceBytes = resource.dwBytes;
    }
    else if (szName && *szName)
    {
        m_dwSourceBytes = GetSoundFileBytes(szName);
        m_hmmio = mmioOpenA(const_cast<LPSTR>(szName), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    }
    if (!m_hmmio)
    {
        g_log.Printf("  WaveOpenFile error: mmioOpen returned NULL\n");
        return E_FAIL;
    }
    const HRESULT hr = ReadHeader();
    if (FAILED(hr))
    {
        Close();
        return hr;
    }
    return Reset();
}

// Expects a freshly opened handle at the very start of the source. On success m_ckRiff bounds the
// later chunk searches and m_pwfx owns the format.
HRESULT CWaveSoundRead::ReadHeader()
{
    MMRESULT mr = mmioDescend(m_hmmio, &m_ckRiff, nullptr, 0);
    if (mr != MMSYSERR_NOERROR)
    {
        g_log.Printf("  ReadMMIO error: mmioDescend returned %x\n", unsigned(mr));
        return E_FAIL;
    }
    if (m_ckRiff.ckid != FOURCC_RIFF || m_ckRiff.fccType != mmioFOURCC('W', 'A', 'V', 'E'))
    {
        g_log.Printf("  ReadMMIO error: not RIFF/WAVE format\n");
        return E_FAIL;
    }
    MMCKINFO ckIn = {};
    ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
    mr = mmioDescend(m_hmmio, &ckIn, &m_ckRiff, MMIO_FINDCHUNK);
    if (mr != MMSYSERR_NOERROR)
    {
        g_log.Printf("  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", unsigned(mr));
        return E_FAIL;
    }
    PCMWAVEFORMAT pcm = {};
    if (ckIn.cksize < sizeof(PCMWAVEFORMAT))
    {
        g_log.Printf("  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != LONG(sizeof(pcm)))
    {
        g_log.Printf("  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    // Plain PCM has no extra part; other format tags are followed by a count and that many bytes.
    WORD cbExtraBytes = 0;
    if (pcm.wf.wFormatTag != WAVE_FORMAT_PCM &&
        mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&cbExtraBytes), sizeof(WORD)) != LONG(sizeof(WORD)))
    {
        g_log.Printf("  ReadMMIO error: mmioRead returned != size of WORD\n");
        return E_FAIL;
    }
    // Room for the fixed 18 bytes plus the extra part, so 32 extra bytes make 50. Zeroed memory
    // matters because pcm fills just the first 16.
    m_pwfx = static_cast<WAVEFORMATEX*>(std::calloc(1, sizeof(WAVEFORMATEX) + cbExtraBytes));
    if (!m_pwfx)
        return E_OUTOFMEMORY;
    std::memcpy(m_pwfx, &pcm, sizeof(pcm));
    m_pwfx->cbSize = cbExtraBytes;
    if (cbExtraBytes &&
        mmioRead(m_hmmio, reinterpret_cast<HPSTR>(m_pwfx + 1), cbExtraBytes) != LONG(cbExtraBytes))
    {
        g_log.Printf("  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
        // Dropped so that GetFormat does not hand out a half-read format.
        std::free(m_pwfx);
        m_pwfx = nullptr;
        return E_FAIL;
    }
    mr = mmioAscend(m_hmmio, &ckIn, 0);
    if (mr != MMSYSERR_NOERROR)
    {
        g_log.Printf("  ReadMMIO error: mmioAscend returned %x\n", unsigned(mr));
        std::free(m_pwfx);
        m_pwfx = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CWaveSoundRead::Reset()
{
    if (!m_hmmio)
    {
        g_log.Printf("  WaveStartDataRead error: the sound is closed\n");
        return E_FAIL;
    }
    // Skips the WAVE form type to reach the first inner chunk: with the RIFF header at 0, its data
    // starts at 8 and the seek goes to 12.
    if (mmioSeek(m_hmmio, LONG(m_ckRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1)
    {
        g_log.Printf("  WaveStartDataRead error: mmioSeek returned -1\n");
        return E_FAIL;
    }
    m_ckData = {};
    m_ckData.ckid = mmioFOURCC('d', 'a', 't', 'a');
    const MMRESULT mr = mmioDescend(m_hmmio, &m_ckData, &m_ckRiff, MMIO_FINDCHUNK);
    if (mr != MMSYSERR_NOERROR)
    {
        m_ckData.cksize = 0;
        g_log.Printf("  WaveStartDataRead error: mmioDescend returned %x\n", unsigned(mr));
        return E_FAIL;
    }
    // The header's size is only a claim: a sound object allocates what it says.
    const DWORD dwHeld = m_ckData.dwDataOffset < m_dwSourceBytes ? m_dwSourceBytes - m_ckData.dwDataOffset : 0;
    // A source of 1000 bytes with its data at 44 holds 956, so a claim of 5000 is cut to 956.
    if (m_ckData.cksize > dwHeld)
    {
        if (!m_bClampLogged)
            g_log.Printf("  WaveStartDataRead warning: the data chunk claims %u bytes, the sound holds %u\n",
                         unsigned(m_ckData.cksize), unsigned(dwHeld));
        m_bClampLogged = true;
        m_ckData.cksize = dwHeld;
    }
    if (m_ckData.cksize > MaxSoundBytes)
    {
        g_log.Printf("  WaveStartDataRead error: %u bytes of data is more than a sound may hold\n",
                     unsigned(m_ckData.cksize));
        // Zero makes a later Read deliver nothing.
        m_ckData.cksize = 0;
        return E_FAIL;
    }
    return S_OK;
}

// At the end of the data this succeeds with 0 bytes delivered, which SoundObject::DecodeInto takes
// as the end. On an error the count is 0 too, so the result code has to be checked.
HRESULT CWaveSoundRead::Read(UINT uBytes, BYTE* pDest, UINT* puDelivered)
{
    *puDelivered = 0;
    if (!m_hmmio)
    {
        g_log.Printf("  WaveReadFile error: the sound is closed\n");
        return E_FAIL;
    }
    MMIOINFO info = {};
    MMRESULT mr = mmioGetInfo(m_hmmio, &info, 0);
    if (mr != MMSYSERR_NOERROR)
    {
        g_log.Printf("  WaveReadFile error: mmioGetInfo returned %x\n", unsigned(mr));
        return E_FAIL;
    }
    const UINT uTotal = std::min<UINT>(uBytes, m_ckData.cksize);
    m_ckData.cksize -= uTotal;
    for (UINT uDone = 0; uDone < uTotal;)
    {
        // The copy runs directly on mmio's own buffer, and mmioAdvance refills it when it is used
        // up. If it is still empty after that, the source ended before the data chunk did.
        if (info.pchNext == info.pchEndRead)
        {
            mr = mmioAdvance(m_hmmio, &info, MMIO_READ);
            if (mr != MMSYSERR_NOERROR)
            {
                g_log.Printf("  WaveReadFile error: mmioAdvance returned %x\n", unsigned(mr));
                return E_FAIL;
            }
            if (info.pchNext == info.pchEndRead)
            {
                g_log.Printf("  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
                return E_FAIL;
            }
        }
        const UINT uStep = std::min<UINT>(uTotal - uDone, UINT(info.pchEndRead - info.pchNext));
        std::memcpy(pDest + uDone, info.pchNext, uStep);
        info.pchNext += uStep;
        uDone += uStep;
    }
    // Hands the moved pchNext back; without it the next Read would start at the old place.
    mr = mmioSetInfo(m_hmmio, &info, 0);
    if (mr != MMSYSERR_NOERROR)
    {
        g_log.Printf("  WaveReadFile error: mmioSetInfo returned %x\n", unsigned(mr));
        return E_FAIL;
    }
    *puDelivered = uTotal;
    return S_OK;
}

// May be called again on a closed reader.
HRESULT CWaveSoundRead::Close()
{
    if (m_hmmio)
    {
        mmioClose(m_hmmio, 0);
        m_hmmio = nullptr;
    }
    return S_OK;
}

// The result is all zero until a format has been read.
WAVEFORMATEX CWaveSoundRead::GetFormat()
{
    WAVEFORMATEX wfx = {};
    if (m_pwfx)
        std::memcpy(&wfx, m_pwfx, sizeof(WAVEFORMATEX));
    return wfx;
}
