// Helpers of the sound tests: Wine's DirectSound device on a hidden window, the fixture sounds
// written at test time, and what ALSA recorded of the device's mix.
//
// ALSA's configuration (tests/alsa-null.conf) writes everything a device plays as a 44.1 kHz
// 16-bit stereo WAV file named by MARIVELO_SOUND_CAPTURE; each device opened starts the file
// afresh, so a recording is one device from InitDirectSound to FreeDirectSound. Wine's device
// drains audio faster than the clock, so sounds are found by their content, never by time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A hidden window and InitDirectSound on it; FreeDirectSound when it goes.
class CTestSoundDevice
{
public:
    CTestSoundDevice();
    ~CTestSoundDevice();
    CTestSoundDevice(const CTestSoundDevice&) = delete;
    CTestSoundDevice& operator=(const CTestSoundDevice&) = delete;

    HRESULT GetResult() const { return m_hr; }
    HWND GetWindow() const { return m_hWnd; }
    // Releases the device now (the recording is then complete).
    void Release();

private:
    HWND m_hWnd;
    HRESULT m_hr;
    bool m_bReleased = false;
};

// The path of a fixture sound (tools/soundgen/SoundSynth.h), written once per process into a
// temporary folder; the same bytes are compiled into the test programs as resources.
std::string FixturePath(const std::string& strName);
std::string FixtureBytes(const std::string& strName);
// Writes bytes as a file of the fixture folder and returns its path.
std::string WriteFixtureFile(const std::string& strName, const std::string& strBytes);

// One 50 ms block of a recording (2205 frames: whole periods of 440 Hz and 880 Hz).
struct TSoundBlock
{
    double dLeft;   // RMS of each channel, in sample units (full scale 32767)
    double dRight;
    double dTone440;  // share of the block's power at that frequency (1 for a pure tone)
    double dTone880;
};

class CRecording
{
public:
    static const int BlockFrames = 2205;
    // A block quieter than this (about -56 dB of full scale) is silence.
    static constexpr double SilenceRms = 50.0;

    // Waits until the released device's file is complete (at most a few seconds) and reads it to
    // its end, whatever its header says.
    bool Load();
    const std::vector<TSoundBlock>& GetBlocks() const { return m_blocks; }
    const std::vector<int16_t>& GetSamples() const { return m_samples; }

    // Block kinds: 's' silence, 'a' 440 Hz, 'b' 880 Hz, '?' anything else (edges, noise).
    std::string Kinds() const;
    // Kinds with runs merged: "sasbs" for silence, 440, silence, 880, silence; runs of fewer
    // than iMinBlocks blocks are left out (edges between two sounds).
    std::string Runs(int iMinBlocks = 2) const;
    // Number of blocks of a kind.
    int Count(char cKind) const;
    // Median RMS of the blocks of a kind, each channel.
    double MedianLeft(char cKind) const;
    double MedianRight(char cKind) const;

    // The median levels of each run of a kind (at least three blocks; its edge blocks left out).
    struct TLevel
    {
        double dLeft;
        double dRight;
        int iBlocks;
    };
    std::vector<TLevel> RunLevels(char cKind) const;
    // The longest run of a kind, in blocks.
    int LongestRun(char cKind) const;

    static std::string CaptureFile();

private:
    std::vector<int16_t> m_samples;
    std::vector<TSoundBlock> m_blocks;
};

double ToDecibels(double dRatio);
// Pumps the window messages for a while (DirectSound keeps working on its own threads).
void Wait(DWORD dwMs);
