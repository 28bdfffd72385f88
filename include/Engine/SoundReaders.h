// Sound readers: a sound compiled in as an RT_RCDATA resource or lying on disk, turned into PCM
// bytes with the WAVEFORMATEX that describes them. CWaveSoundRead reads RIFF/WAVE through the
// multimedia I/O functions, COggSoundRead decodes Ogg Vorbis through vorbisfile (16-bit).
//
// A sound is looked up by resource id when the id is not 0, else by name, first as a resource of
// that name and then as a file. Resources are decoded in place. Sizes the data cannot hold are
// clamped (WAV) or refused (over MaxSoundBytes); a closed reader fails every read. A reader has no
// lock: a sound object uses its reader on the main thread, an Ogg stream under its own lock.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

// vorbisfile's ready-made stdio callbacks are not used (and would be unused statics here).
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

#include <cstdio>

class CSoundRead
{
public:
    // Sounds larger than this are refused: no sound of the product comes near it, and a forged
    // header must not decide how much memory a sound object allocates.
    static const DWORD MaxSoundBytes = 0x0FFFFFFF;

    CSoundRead() = default;
    CSoundRead(const CSoundRead&) = delete;
    CSoundRead& operator=(const CSoundRead&) = delete;
    virtual ~CSoundRead() = default;

    // iResourceId 0 looks the sound up by szName.
    virtual HRESULT Open(int iResourceId, const char* szName) = 0;
    // Back to the first byte of the sound data.
    virtual HRESULT Reset() = 0;
    // At most uBytes into pDest; fewer only at the end of the data.
    virtual HRESULT Read(UINT uBytes, BYTE* pDest, UINT* puDelivered) = 0;
    virtual HRESULT Close() = 0;
    // Bytes of sound data (see each reader).
    virtual DWORD GetSize() = 0;
    virtual WAVEFORMATEX GetFormat() = 0;
    // Sample frames still to come.
    virtual DWORD GetSamplesLeft() = 0;
};

class CWaveSoundRead : public CSoundRead
{
public:
    CWaveSoundRead() = default;
    ~CWaveSoundRead() override;

    HRESULT Open(int iResourceId, const char* szName) override;
    HRESULT Reset() override;
    HRESULT Read(UINT uBytes, BYTE* pDest, UINT* puDelivered) override;
    HRESULT Close() override;
    // The data bytes still unread: the whole data chunk after Open or Reset.
    DWORD GetSize() override { return m_ckData.cksize; }
    // The first 18 bytes of the format block; zero before Open.
    WAVEFORMATEX GetFormat() override;
    DWORD GetSamplesLeft() override { return 0; }
    // The whole format block (18 bytes plus cbSize extra bytes), null before Open.
    const WAVEFORMATEX* GetFormatBlock() const { return m_pwfx; }

private:
    HRESULT ReadHeader();

    WAVEFORMATEX* m_pwfx = nullptr;
    HMMIO m_hmmio = nullptr;
    MMCKINFO m_ckData = {};
    MMCKINFO m_ckRiff = {};
    // Bytes the file or resource holds, which bounds the data chunk.
    DWORD m_dwSourceBytes = 0;
    // A clamped data chunk is logged once an Open, not at every Reset.
    bool m_bClampLogged = false;
};

class COggSoundRead : public CSoundRead
{
public:
    COggSoundRead();
    ~COggSoundRead() override;

    HRESULT Open(int iResourceId, const char* szName) override;
    HRESULT Reset() override;
    HRESULT Read(UINT uBytes, BYTE* pDest, UINT* puDelivered) override;
    HRESULT Close() override;
    // Sample frames x block alignment, as computed by Open; it does not shrink while reading.
    DWORD GetSize() override { return m_dwTotalBytes; }
    WAVEFORMATEX GetFormat() override { return m_wfx; }
    DWORD GetSamplesLeft() override;
    // Seconds; 0 when nothing is open.
    float GetDuration();
    float GetPosition();
    // Sample frames: the next one to be decoded, and a jump to one (the Ogg stream's pause).
    DWORD GetFramePosition();
    HRESULT SeekToFrame(DWORD dwFrame);

private:
    HRESULT OpenDecoder();
    void Release();

    static size_t MemoryRead(void* pDest, size_t size, size_t count, void* pSource);
    static int MemorySeek(void* pSource, ogg_int64_t offset, int origin);
    static int MemoryClose(void* pSource);
    static long MemoryTell(void* pSource);

    OggVorbis_File m_vf = {};
    ov_callbacks m_callbacks = {};
    const BYTE* m_pData = nullptr;
    DWORD m_dwDataBytes = 0;
    DWORD m_dwReadPosition = 0;
    DWORD m_dwTotalBytes = 0;
    WAVEFORMATEX m_wfx = {};
    HGLOBAL m_hResource = nullptr;
    FILE* m_pFile = nullptr;
    bool m_bOpen = false;
};
