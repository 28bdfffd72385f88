/*
 * Gives the sound tests a DirectSound device, generated sound files and a way to judge what was
 * recorded. A test opens the device, plays, releases the device and only then loads the recording,
 * since the capture is complete only after the release. Loading cuts the 16-bit stereo samples
 * into blocks and keeps each block's level per side and its share of 440 Hz and 880 Hz. The
 * queries turn these into one letter per block and count, group or measure the letters. The sound
 * files sit in one folder per process, filled on first use and shared by the helpers that give
 * paths, read and write.
 */
#include "Sound/SoundTestSupport.h"

#include "Engine/SoundDevice.h"
#include "TestHelpers.h"

#include "../../tools/soundgen/SoundSynth.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

namespace
{
const double Pi = 3.14159265358979323846;

// Built on the first call and kept until the program ends. The process id in the name keeps test
// programs that run side by side out of each other's files.
CTempFolder& FixtureFolder()
{
    static std::unique_ptr<CTempFolder> s_pFolder;
    if (!s_pFolder)
    {
        s_pFolder.reset(new CTempFolder("MariveloSoundFixtures" + std::to_string(GetCurrentProcessId())));
        for (const SoundSynth::TFixture& fixture : SoundSynth::MakeFixtures())
            s_pFolder->Write(fixture.szName, fixture.bytes);
    }
    return *s_pFolder;
}

// Correlates the mono mix with a cosine and a sine, so the tone's phase does not matter. dPower
// must be the mean square of that same mix. A pure tone gives about 1, another frequency about 0.
// In 50 ms, 440 Hz makes 22 whole cycles and 880 Hz makes 44, so neither leaks into the other.
double ToneShare(const int16_t* pFrames, int iFrames, double dFrequency, double dPower)
{
    if (dPower <= 0.0)
        return 0.0;
    double re = 0.0;
    double im = 0.0;
    for (int i = 0; i < iFrames; ++i)
    {
        const double x = 0.5 * (double(pFrames[2 * i]) + double(pFrames[2 * i + 1]));
        const double w = 2.0 * Pi * dFrequency * i / 44100.0;
        re += x * std::cos(w);
        im += x * std::sin(w);
    }
    // |X|^2 * 2 / N^2 is the power of the tone (half its squared amplitude).
    const double dTonePower = (re * re + im * im) * 2.0 / (double(iFrames) * iFrames);
    return dTonePower / dPower;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
}

// The window must exist before DirectSound is started on it. Members are initialised in the order
// the class declares them, so m_hWnd has to stay declared ahead of m_hr. STATIC is a class Windows
// provides, so none needs registering.
CTestSoundDevice::CTestSoundDevice()
    : m_hWnd(CreateWindowExA(0, "STATIC", "sound test", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr)),
      m_hr(InitDirectSound(m_hWnd))
{
}

CTestSoundDevice::~CTestSoundDevice()
{
    Release();
    if (m_hWnd)
        DestroyWindow(m_hWnd);
}

// Tests call this early to complete the recording, and the destructor calls it again; the flag
// makes the second call do nothing.
void CTestSoundDevice::Release()
{
    if (m_bReleased)
        return;
    m_bReleased = true;
    FreeDirectSound();
}

std::string FixturePath(const std::string& strName)
{
    return FixtureFolder().PathOf(strName);
}

// Binary mode keeps Windows from translating line ends inside the sound data. A file that cannot
// be opened gives an empty string.
std::string FixtureBytes(const std::string& strName)
{
    std::ifstream in(FixturePath(strName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WriteFixtureFile(const std::string& strName, const std::string& strBytes)
{
    return FixtureFolder().Write(strName, strBytes);
}

std::string CRecording::CaptureFile()
{
    const char* szPath = std::getenv("MARIVELO_SOUND_CAPTURE");
    // ALSA sees the Unix path; Wine's drive Z: is the Unix root.
    return szPath && *szPath ? std::string("Z:") + szPath : std::string();
}

// False without a capture path, without a data chunk, or when less than one whole block was
// recorded.
bool CRecording::Load()
{
    const std::string strPath = CaptureFile();
    if (strPath.empty())
        return false;
    std::string bytes;
    // The header's sizes are written when ALSA closes the file, shortly after the release.
    for (int iTry = 0; iTry < 100; ++iTry)
    {
        std::ifstream in(strPath, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A plain WAV header takes 44 bytes, so anything longer holds samples.
        if (bytes.size() > 44)
        {
            const uint32_t riffBytes = uint32_t(uint8_t(bytes[4])) | uint32_t(uint8_t(bytes[5])) << 8 |
                                       uint32_t(uint8_t(bytes[6])) << 16 | uint32_t(uint8_t(bytes[7])) << 24;
            // The RIFF size leaves out the first 8 bytes: a finished file of 176444 bytes says
            // 176436. Until then the file is read again, for about 5 s at most, after which the
            // last bytes read are used as they are.
            if (riffBytes != 0 && riffBytes + 8 >= bytes.size())
                break;
        }
        Sleep(50);
    }
    const size_t data = bytes.find("data");
    if (data == std::string::npos)
        return false;
    // Skips the chunk's 4-byte name and 4-byte size; the samples are taken up to the end of the
    // file.
    const size_t first = data + 8;
    const size_t frames = (bytes.size() - first) / 4;
    m_samples.resize(frames * 2);
    std::memcpy(m_samples.data(), bytes.data() + first, frames * 4);

    m_blocks.clear();
    // A last block that is not full is dropped, since its level and tone shares would not compare
    // with the others.
    for (size_t at = 0; at + BlockFrames <= frames; at += BlockFrames)
    {
        const int16_t* p = &m_samples[at * 2];
        double dLeft = 0.0, dRight = 0.0, dMix = 0.0;
        for (int i = 0; i < BlockFrames; ++i)
        {
            dLeft += double(p[2 * i]) * p[2 * i];
            dRight += double(p[2 * i + 1]) * p[2 * i + 1];
            const double x = 0.5 * (double(p[2 * i]) + double(p[2 * i + 1]));
            dMix += x * x;
        }
        dMix /= BlockFrames;
        m_blocks.push_back(TSoundBlock{std::sqrt(dLeft / BlockFrames), std::sqrt(dRight / BlockFrames),
                                       ToneShare(p, BlockFrames, 440.0, dMix), ToneShare(p, BlockFrames, 880.0, dMix)});
    }
    return !m_blocks.empty();
}

// One letter per block, in step with m_blocks. The louder side decides on silence, so a sound
// panned to one side still counts. A steady tone that fills only part of a block gets about that
// part as its share: 80 % filled gives 0.8, which is '?' and not 'a'.
std::string CRecording::Kinds() const
{
    std::string kinds;
    for (const TSoundBlock& block : m_blocks)
    {
        const double dLoud = std::max(block.dLeft, block.dRight);
        if (dLoud < SilenceRms)
            kinds += 's';
        else if (block.dTone440 > 0.9)
            kinds += 'a';
        else if (block.dTone880 > 0.9)
            kinds += 'b';
        else
            kinds += '?';
    }
    return kinds;
}

// Drops short runs and '?' and joins equal neighbours: with a minimum of 3, "sssaaa?aaasss"
// becomes "sas". A short break is therefore hidden here, but LongestRun shows it.
std::string CRecording::Runs(int iMinBlocks) const
{
    const std::string kinds = Kinds();
    std::string runs;
    for (size_t i = 0; i < kinds.size();)
    {
        size_t j = i;
        while (j < kinds.size() && kinds[j] == kinds[i])
            ++j;
        if (int(j - i) >= iMinBlocks && kinds[i] != '?' && (runs.empty() || runs.back() != kinds[i]))
            runs += kinds[i];
        i = j;
    }
    return runs;
}

int CRecording::Count(char cKind) const
{
    const std::string kinds = Kinds();
    return int(std::count(kinds.begin(), kinds.end(), cKind));
}

double CRecording::MedianLeft(char cKind) const
{
    const std::string kinds = Kinds();
    std::vector<double> values;
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == cKind)
            values.push_back(m_blocks[i].dLeft);
    return Median(values);
}

double CRecording::MedianRight(char cKind) const
{
    const std::string kinds = Kinds();
    std::vector<double> values;
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == cKind)
            values.push_back(m_blocks[i].dRight);
    return Median(values);
}

std::vector<CRecording::TLevel> CRecording::RunLevels(char cKind) const
{
    const std::string kinds = Kinds();
    std::vector<TLevel> levels;
    for (size_t i = 0; i < kinds.size();)
    {
        size_t j = i;
        while (j < kinds.size() && kinds[j] == kinds[i])
            ++j;
        if (kinds[i] == cKind && j - i >= 3)
        {
            std::vector<double> left, right;
            // The first and last block of a run may hold the edge of the sound, so they are left
            // out; the minimum of 3 blocks leaves at least one to measure.
            for (size_t k = i + 1; k + 1 < j; ++k)
            {
                left.push_back(m_blocks[k].dLeft);
                right.push_back(m_blocks[k].dRight);
            }
            levels.push_back(TLevel{Median(left), Median(right), int(j - i)});
        }
        i = j;
    }
    return levels;
}

int CRecording::LongestRun(char cKind) const
{
    const std::string kinds = Kinds();
    int iLongest = 0;
    for (size_t i = 0; i < kinds.size();)
    {
        size_t j = i;
        while (j < kinds.size() && kinds[j] == kinds[i])
            ++j;
        if (kinds[i] == cKind)
            iLongest = std::max(iLongest, int(j - i));
        i = j;
    }
    return iLongest;
}

// For ratios of amplitude, not of power: 0.5 gives about -6.02. A ratio of 0 gives minus infinity,
// which fails a comparison with any finite level.
double ToDecibels(double dRatio)
{
    return 20.0 * std::log10(dRatio);
}

// Handles this thread's window messages while waiting, which a plain Sleep would leave in the
// queue. The signed difference holds across the tick counter's wrap: from 0xFFFFFFF0, 150 ms end
// at 134, and the difference is still 150.
void Wait(DWORD dwMs)
{
    const DWORD dwEnd = GetTickCount() + dwMs;
    while (int(dwEnd - GetTickCount()) > 0)
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(5);
    }
}
