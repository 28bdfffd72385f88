// The WAV and Ogg readers on files made at test time and on the same sounds compiled in as
// resources; no device.
#include "Engine/SoundReaders.h"
#include "Sound/SoundTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
std::unique_ptr<CSoundRead> MakeReader(bool bOgg)
{
    if (bOgg)
        return std::unique_ptr<CSoundRead>(new COggSoundRead);
    return std::unique_ptr<CSoundRead>(new CWaveSoundRead);
}

// Reads everything in steps; false when a read fails.
bool ReadAll(CSoundRead& reader, std::vector<BYTE>* pOut, UINT uStep = 40960)
{
    std::vector<BYTE> step(uStep);
    for (int i = 0; i < 100000; ++i)
    {
        UINT uDelivered = 0;
        if (FAILED(reader.Read(uStep, step.data(), &uDelivered)))
            return false;
        if (uDelivered == 0)
            return true;
        pOut->insert(pOut->end(), step.begin(), step.begin() + uDelivered);
    }
    return false;
}

struct TSource
{
    const char* szLabel;
    bool bOgg;
    int iResourceId;
    bool bFile;
};
}

// The same sine as a file, as a numbered resource and as a named resource: 1 s, 44.1 kHz stereo.
TEST(SoundReaders, GoodSoundsFromFilesAndResources)
{
    const TSource sources[] = {
        {"WAV file", false, 0, true},  {"WAV resource 101", false, 101, false}, {"WAV by name", false, 0, false},
        {"Ogg file", true, 0, true},   {"Ogg resource 102", true, 102, false},  {"Ogg by name", true, 0, false},
    };
    for (const TSource& source : sources)
    {
        SCOPED_TRACE(source.szLabel);
        const char* szName = source.bOgg ? "SINE440.OGG" : "SINE440.WAV";
        const std::string strName = source.bFile ? FixturePath(szName) : std::string(source.iResourceId ? "" : szName);
        std::unique_ptr<CSoundRead> reader = MakeReader(source.bOgg);
        ASSERT_EQ(S_OK, reader->Open(source.iResourceId, strName.c_str()));
        const WAVEFORMATEX wfx = reader->GetFormat();
        EXPECT_EQ(WAVE_FORMAT_PCM, wfx.wFormatTag);
        EXPECT_EQ(2, wfx.nChannels);
        EXPECT_EQ(44100u, wfx.nSamplesPerSec);
        EXPECT_EQ(176400u, wfx.nAvgBytesPerSec);
        EXPECT_EQ(4, wfx.nBlockAlign);
        EXPECT_EQ(16, wfx.wBitsPerSample);
        EXPECT_EQ(176400u, reader->GetSize());
        std::vector<BYTE> data;
        ASSERT_TRUE(ReadAll(*reader, &data));
        EXPECT_EQ(176400u, data.size());
        // The WAV reader's size falls as it reads and comes back with Reset; the Ogg reader's stays.
        EXPECT_EQ(source.bOgg ? 176400u : 0u, reader->GetSize());
        UINT uDelivered = 1;
        EXPECT_EQ(S_OK, reader->Read(4096, data.data(), &uDelivered));
        EXPECT_EQ(0u, uDelivered);
        ASSERT_EQ(S_OK, reader->Reset());
        EXPECT_EQ(176400u, reader->GetSize());
        std::vector<BYTE> again;
        ASSERT_TRUE(ReadAll(*reader, &again, 10000));
        EXPECT_EQ(data, again);
        // A closed reader keeps its format and refuses to read.
        EXPECT_EQ(S_OK, reader->Close());
        EXPECT_EQ(2, reader->GetFormat().nChannels);
        CLogWatch log;
        EXPECT_EQ(E_FAIL, reader->Read(4096, data.data(), &uDelivered));
        EXPECT_EQ(0u, uDelivered);
        EXPECT_EQ(E_FAIL, reader->Reset());
        EXPECT_NE(std::string::npos, log.GetNewText().find("closed"));
    }
}

TEST(SoundReaders, AResourceWinsOverAFileOfTheSameName)
{
    // A file named like the resource, holding another sound, in the working folder.
    CTempFolder folder("MariveloSoundShadow");
    char szOld[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, szOld);
    folder.Write("SINE440.OGG", FixtureBytes("MONO880.OGG"));
    SetCurrentDirectoryA(folder.GetPath().c_str());
    COggSoundRead reader;
    const HRESULT hr = reader.Open(0, "SINE440.OGG");
    SetCurrentDirectoryA(szOld);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(2, reader.GetFormat().nChannels);
    EXPECT_NEAR(1.0f, reader.GetDuration(), 0.001f);
}

TEST(SoundReaders, MissingSoundsAreLogged)
{
    struct TCase
    {
        bool bOgg;
        const char* szName;
        const char* szLine;
    } cases[] = {
        {true, "", "  CCOggSoundRead::Open error: fopen call failed\n"},
        {true, "NoSuchSound.ogg", "  CCOggSoundRead::Open error: fopen call failed\n"},
        {false, "NoSuchSound.wav", "  WaveOpenFile error: mmioOpen returned NULL\n"},
    };
    for (const TCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        CLogWatch log;
        EXPECT_EQ(E_FAIL, MakeReader(test.bOgg)->Open(0, test.szName));
        EXPECT_EQ(1, log.Count(test.szLine));
    }
}

// Broken sounds, each as a file and as a resource: refused with the reader's line, or read for
// what they hold; nothing is read beyond the data.
TEST(SoundReaders, BrokenSoundsAreRefusedOrReadForWhatTheyHold)
{
    struct TCase
    {
        const char* szName;
        bool bOgg;
        bool bOpens;
        const char* szLine;
        DWORD dwSize;  // after Open, when it opens
    } cases[] = {
        {"NORIFF.WAV", false, false, "  ReadMMIO error: not RIFF/WAVE format\n", 0},
        {"SHORTFMT.WAV", false, false, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n", 0},
        // The header claims 1 MiB more than the file holds: clamped, so no allocation of the claim.
        {"PASTEND.WAV", false, true, "  WaveStartDataRead warning: the data chunk claims 1224976 bytes, the sound holds 176400\n",
         176400},
        {"NONPCM.WAV", false, true, "", 176400},
        {"HEADERONLY.OGG", true, true, "", 0},
        {"FORGED.OGG", true, false, "  CCOggSoundRead::Open error: 1099511627776 sample frames is more than a sound may hold\n",
         0},
    };
    for (const TCase& test : cases)
    {
        for (bool bResource : {false, true})
        {
            SCOPED_TRACE(std::string(test.szName) + (bResource ? " as a resource" : " as a file"));
            const std::string strName = bResource ? std::string(test.szName) : FixturePath(test.szName);
            std::unique_ptr<CSoundRead> reader = MakeReader(test.bOgg);
            CLogWatch log;
            const HRESULT hr = reader->Open(0, strName.c_str());
            if (*test.szLine)
            {
                EXPECT_EQ(1, log.Count(test.szLine)) << log.GetNewText();
            }
            if (!test.bOpens)
            {
                EXPECT_EQ(E_FAIL, hr);
                continue;
            }
            ASSERT_EQ(S_OK, hr);
            EXPECT_EQ(test.dwSize, reader->GetSize());
            std::vector<BYTE> data;
            EXPECT_TRUE(ReadAll(*reader, &data));
            EXPECT_EQ(test.dwSize, data.size());
        }
    }
}

TEST(SoundReaders, ANonPcmWaveKeepsItsExtraFormatBytes)
{
    CWaveSoundRead reader;
    ASSERT_EQ(S_OK, reader.Open(0, "NONPCM.WAV"));
    const WAVEFORMATEX* pwfx = reader.GetFormatBlock();
    ASSERT_NE(nullptr, pwfx);
    EXPECT_EQ(2, pwfx->wFormatTag);
    EXPECT_EQ(4, pwfx->cbSize);
    EXPECT_EQ(0, memcmp(pwfx + 1, "XTRA", 4));
}

// Damaged Ogg data decodes what it can and ends; a hole is logged and decoding goes on.
TEST(SoundReaders, DamagedOggDataEnds)
{
    for (const char* szName : {"GARBAGE.OGG", "CUTPAGE.OGG", "LONGCLAIM.OGG"})
        for (bool bResource : {false, true})
        {
            SCOPED_TRACE(std::string(szName) + (bResource ? " as a resource" : " as a file"));
            COggSoundRead reader;
            const std::string strName = bResource ? std::string(szName) : FixturePath(szName);
            if (FAILED(reader.Open(0, strName.c_str())))
                continue;
            std::vector<BYTE> data;
            ReadAll(reader, &data);
            EXPECT_LE(data.size(), reader.GetSize());
        }
}

TEST(SoundReaders, AHoleInTheStreamIsLoggedAndDecodingGoesOn)
{
    COggSoundRead reader;
    ASSERT_EQ(S_OK, reader.Open(0, "HOLE.OGG"));
    CLogWatch log;
    std::vector<BYTE> data;
    EXPECT_TRUE(ReadAll(reader, &data));
    EXPECT_EQ(1, log.Count("  COggSoundRead::Read error: error in the stream\n"));
    // Six seconds less the lost page.
    EXPECT_GT(data.size(), 4u * 176400u);
    EXPECT_LT(data.size(), 6u * 176400u);
}
