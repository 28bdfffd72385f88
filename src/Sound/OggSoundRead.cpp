/*
 * Decodes Ogg Vorbis sound into 16-bit PCM through vorbisfile, from a resource in memory or from a
 * file on disk. Open chooses the source and OpenDecoder checks the stream and fills in the wave
 * format; after that Read, Reset and SeekToFrame all move the one decoder state in m_vf. For a
 * resource, vorbisfile reads through the Memory callbacks, which share m_dwReadPosition. m_bOpen
 * records that m_vf is live: the reading and query methods refuse to touch it otherwise, and
 * Release uses it to decide whether to clear it.
 */
#include "Engine/SoundReaders.h"

#include "Engine/Log.h"
#include "Sound/SoundSource.h"

#include <algorithm>
#include <cstring>

namespace
{
// vorbisfile's own step; larger requests are split.
const UINT MaxDecodeStep = 4096;
}

COggSoundRead::COggSoundRead()
{
    m_callbacks.read_func = MemoryRead;
    // A working seek callback makes vorbisfile treat the memory as seekable, which the total
    // length and the seeks below depend on.
    m_callbacks.seek_func = MemorySeek;
    m_callbacks.close_func = MemoryClose;
    m_callbacks.tell_func = MemoryTell;
}

COggSoundRead::~COggSoundRead()
{
    Release();
}

size_t COggSoundRead::MemoryRead(void* pDest, size_t size, size_t count, void* pSource)
{
    COggSoundRead* pThis = static_cast<COggSoundRead*>(pSource);
    // This test keeps the unsigned subtraction below from wrapping. With 100 bytes of data and the
    // position at 90, a request for 64 bytes gets 10.
    if (pThis->m_dwReadPosition >= pThis->m_dwDataBytes)
        return 0;
    const size_t bytes = std::min<size_t>(size * count, pThis->m_dwDataBytes - pThis->m_dwReadPosition);
    std::memcpy(pDest, pThis->m_pData + pThis->m_dwReadPosition, bytes);
    pThis->m_dwReadPosition += DWORD(bytes);
    return bytes;
}

int COggSoundRead::MemorySeek(void* pSource, ogg_int64_t offset, int origin)
{
    COggSoundRead* pThis = static_cast<COggSoundRead*>(pSource);
    ogg_int64_t position = pThis->m_dwReadPosition;
    if (origin == SEEK_SET)
        position = offset;
    else if (origin == SEEK_END)
        position = ogg_int64_t(pThis->m_dwDataBytes) + offset;
    else if (origin == SEEK_CUR)
        position += offset;
    // Only -1 means failure to vorbisfile, so returning the new position counts as success. With
    // 100 bytes, SEEK_END and -10 lead to 90, while SEEK_SET and 500 stop at 100.
    if (position < 0)
        return -1;
    // A position past the end reads nothing.
    pThis->m_dwReadPosition = DWORD(std::min<ogg_int64_t>(position, pThis->m_dwDataBytes));
    return int(pThis->m_dwReadPosition);
}

int COggSoundRead::MemoryClose(void*)
{
    // Nothing to close here: Release gives the resource back after the decoder is done with it.
    return 0;
}

long COggSoundRead::MemoryTell(void* pSource)
{
    return long(static_cast<COggSoundRead*>(pSource)->m_dwReadPosition);
}

HRESULT COggSoundRead::Open(int iResourceId, const char* szName)
{
    Release();
    // A resource is preferred. One that is found but unusable ends the call, and only when there
    // is none is the name tried as a file path.
    const TSoundResource resource = FindSoundResource(iResourceId, szName);
    if (resource.bFoundUnusable)
    {
        g_log.Printf("  CCOggSoundRead::LockResource error: returned NULL\n");
        return E_FAIL;
    }
    if (resource.pData)
    {
        // These fields must be filled before ov_open_callbacks, which already reads the headers
        // through the callbacks with this object as its source.
        m_hResource = resource.hResource;
        m_pData = resource.pData;
        m_dwDataBytes = resource.dwBytes;
        m_dwReadPosition = 0;
        const int iResult = ov_open_callbacks(this, &m_vf, nullptr, 0, m_callbacks);
        if (iResult < 0)
        {
            g_log.Printf("  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", iResult);
            // m_bOpen is still false, so this frees the resource without calling ov_clear on a
            // decoder that never opened.
            Release();
            return E_FAIL;
        }
    }
    else
    {
        m_pFile = (szName && *szName) ? std::fopen(szName, "rb") : nullptr;
        if (!m_pFile)
        {
            g_log.Printf("  CCOggSoundRead::Open error: fopen call failed\n");
            return E_FAIL;
        }
        const int iResult = ov_open(m_pFile, &m_vf, nullptr, 0);
        if (iResult < 0)
        {
            // A failed ov_open leaves the file to its caller.
            g_log.Printf("  CCOggSoundRead::Open error: ov_open returned %i\n", iResult);
            std::fclose(m_pFile);
            // Cleared so that Release does not close the same file a second time.
            m_pFile = nullptr;
            Release();
            return E_FAIL;
        }
    }
    // Set before OpenDecoder, whose failure paths call Release and need it to clear the decoder
    // that is now open.
    m_bOpen = true;
    return OpenDecoder();
}

HRESULT COggSoundRead::OpenDecoder()
{
    const vorbis_info* pInfo = ov_info(&m_vf, -1);
    // The length is in sample frames, one sample for every channel, and is negative when
    // vorbisfile cannot tell it.
    const ogg_int64_t frames = ov_pcm_total(&m_vf, -1);
    if (!pInfo || pInfo->channels <= 0 || pInfo->channels > 8 || pInfo->rate <= 0 || frames < 0)
    {
        g_log.Printf("  CCOggSoundRead::Open error: the stream has no usable format\n");
        Release();
        return E_FAIL;
    }
    // Two bytes for each channel's 16-bit sample: a stereo frame takes 4.
    const WORD wBlockAlign = WORD(pInfo->channels * 2);
    // The last page's granule decides the length: a forged one must not decide an allocation.
    if (frames > ogg_int64_t(MaxSoundBytes / wBlockAlign))
    {
        g_log.Printf("  CCOggSoundRead::Open error: %lld sample frames is more than a sound may hold\n",
                     static_cast<long long>(frames));
        Release();
        return E_FAIL;
    }
    m_wfx = {};
    m_wfx.wFormatTag = WAVE_FORMAT_PCM;
    m_wfx.nChannels = WORD(pInfo->channels);
    m_wfx.nSamplesPerSec = DWORD(pInfo->rate);
    m_wfx.wBitsPerSample = 16;
    m_wfx.nBlockAlign = wBlockAlign;
    m_wfx.nAvgBytesPerSec = m_wfx.nSamplesPerSec * wBlockAlign;
    m_wfx.cbSize = 0;
    // The check above keeps this product within MaxSoundBytes. One second of stereo at 44100 Hz
    // gives 44100 * 4 = 176400 bytes.
    m_dwTotalBytes = DWORD(frames) * wBlockAlign;
    return S_OK;
}

HRESULT COggSoundRead::Reset()
{
    if (!m_bOpen)
    {
        g_log.Printf("  COggSoundRead::Reset error: the sound is closed\n");
        return E_FAIL;
    }
    m_dwReadPosition = 0;
    if (m_pFile)
        std::fseek(m_pFile, 0, SEEK_SET);
    // The target is a byte offset in the compressed data, not a frame number; zero is the start of
    // the stream.
    const int iResult = ov_raw_seek(&m_vf, 0);
    if (iResult < 0)
    {
        g_log.Printf("  COggSoundRead::Reset error: ov_raw_seek returned %i\n", iResult);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT COggSoundRead::Read(UINT uBytes, BYTE* pDest, UINT* puDelivered)
{
    *puDelivered = 0;
    if (!m_bOpen)
    {
        g_log.Printf("  COggSoundRead::Read error: the sound is closed\n");
        return E_FAIL;
    }
    // Whole sample frames only, so that a caller's buffer never ends inside a frame.
    uBytes -= uBytes % std::max<UINT>(1, m_wfx.nBlockAlign);
    // ov_read often returns less than it was asked for, so the loop goes on until the request is
    // met or the stream ends. S_OK with fewer bytes than the whole frames asked for therefore
    // means the end was reached.
    while (uBytes > 0)
    {
        int iBitstream = 0;
        // The constants ask for little-endian, two-byte, signed samples, matching the format that
        // OpenDecoder fills in.
        const long lResult = ov_read(&m_vf, reinterpret_cast<char*>(pDest), int(std::min(uBytes, MaxDecodeStep)), 0,
                                     2, 1, &iBitstream);
        if (lResult == 0)
            break;
        if (lResult == OV_HOLE)
        {
            // Lost or damaged pages: vorbisfile goes on at the next good one.
            g_log.Printf("  COggSoundRead::Read error: error in the stream\n");
            continue;
        }
        if (lResult < 0)
        {
            // Bytes decoded before the error stay counted in *puDelivered, although the call
            // fails.
            g_log.Printf("  COggSoundRead::Read error: error in the stream\n");
            return E_FAIL;
        }
        *puDelivered += UINT(lResult);
        pDest += lResult;
        uBytes -= UINT(lResult);
    }
    return S_OK;
}

HRESULT COggSoundRead::Close()
{
    Release();
    return S_OK;
}

void COggSoundRead::Release()
{
    if (m_bOpen)
    {
        // ov_clear also closes a file opened through ov_open.
        ov_clear(&m_vf);
        m_pFile = nullptr;
        m_bOpen = false;
    }
    m_vf = {};
    if (m_pFile)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    // Freed only after ov_clear, since the decoder's source is this memory.
    if (m_hResource)
    {
        FreeResource(m_hResource);
        m_hResource = nullptr;
    }
    m_pData = nullptr;
    m_dwDataBytes = 0;
    m_dwReadPosition = 0;
}

DWORD COggSoundRead::GetSamplesLeft()
{
    if (!m_bOpen)
        return 0;
    const ogg_int64_t total = ov_pcm_total(&m_vf, -1);
    const ogg_int64_t told = ov_pcm_tell(&m_vf);
    // Counts frames, not single samples: a remaining second of 44100 Hz stereo gives 44100, not
    // 88200. Errors come back negative and count as nothing left.
    return (total < 0 || told < 0 || told >= total) ? 0 : DWORD(total - told);
}

float COggSoundRead::GetDuration()
{
    if (!m_bOpen)
        return 0.0f;
    const double dSeconds = ov_time_total(&m_vf, -1);
    // A negative error code from vorbisfile becomes a length of 0.
    return dSeconds > 0.0 ? float(dSeconds) : 0.0f;
}

float COggSoundRead::GetPosition()
{
    if (!m_bOpen)
        return 0.0f;
    const double dSeconds = ov_time_tell(&m_vf);
    return dSeconds > 0.0 ? float(dSeconds) : 0.0f;
}

DWORD COggSoundRead::GetFramePosition()
{
    if (!m_bOpen)
        return 0;
    const ogg_int64_t told = ov_pcm_tell(&m_vf);
    return told > 0 ? DWORD(told) : 0;
}

HRESULT COggSoundRead::SeekToFrame(DWORD dwFrame)
{
    if (!m_bOpen)
        return E_FAIL;
    // This seek is exact to the frame, so the next Read starts with dwFrame itself.
    const int iResult = ov_pcm_seek(&m_vf, dwFrame);
    if (iResult < 0)
    {
        g_log.Printf("  COggSoundRead::SeekToFrame error: ov_pcm_seek returned %i\n", iResult);
        return E_FAIL;
    }
    return S_OK;
}
