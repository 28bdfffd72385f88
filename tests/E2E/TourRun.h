// The long testing run of the whole renderer: what its log, frame-time file, shots and sound
// capture hold, and the checks made on them once the run has ended. TourSampler.cpp starts the
// run and samples the process while it renders; everything here reads files afterwards.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace TourRun
{

// Milliseconds since the run's first midnight: the log's clock, unwrapped past midnight.
typedef long long WallMs;

// One verdict of the run, printed as "PASS name: detail" or "FAIL name: detail".
struct TCheck
{
    std::string strName;
    bool bPassed = false;
    std::string strDetail;
};

class CChecks
{
public:
    void Add(const std::string& strName, bool bPassed, const std::string& strDetail);
    bool AllPassed() const;
    void Print() const;

private:
    std::vector<TCheck> m_checks;
};

// A tour event of the log: a state change ("Camera tour: state A -> B at T s"), a cut ("Camera
// tour: state S cuts to ..."), or the start of an island visit ("Island tour: visiting \"pack\" along path N").
struct TTourEvent
{
    enum EKind
    {
        StateChange,
        Cut,
        Visit
    };
    EKind kind = StateChange;
    WallMs wall = 0;
    int iFrom = -1, iTo = -1; // state change: the states; cut: the state in iTo
    double dSeconds = 0.0;     // the tour's own clock
    std::string strIsland;     // visit: the pack
};

struct TLogLine
{
    WallMs wall = 0;
    std::string strText;
};

struct TFrame
{
    long long nIndex = 0;
    WallMs start = 0;
    double dMilliseconds = 0.0;
};

struct TRunLog
{
    WallMs start = 0; // the first line's stamp
    std::vector<TLogLine> lines;
    std::vector<TTourEvent> events;
};

// The log's lines with their wall-clock stamps ("HH:MM:SS:mmmm - "), midnight unwrapped from the
// first line on; lines without a stamp continue the line before.
TRunLog ReadRunLog(const std::string& strPath);
// "<n> HH:MM:SS:mmmm <ms>" lines of the renderer's frame-time file.
std::vector<TFrame> ReadFrameTimes(const std::string& strPath, WallMs start);

// The states the tour passes through from its start until its fourth island visit has begun.
const std::vector<int>& ExpectedTourStates();
// The tour states of the log, the first state included. Returns the index of the first missing
// or unexpected state of ExpectedTourStates, or -1 when the whole list was reached in order.
int CompareTourStates(const std::vector<int>& states, std::string& strProblem);
std::vector<int> TourStates(const TRunLog& log);

// Fog colours (0xRRGGBB): the shipped underwater and above-water fogs, and each island's fog read
// from its control file in the resources, by pack name.
struct TFogColours
{
    DWORD dwUnderwater = 0;
    DWORD dwAbove = 0;
    std::vector<std::pair<std::string, DWORD>> islands;
    DWORD Island(const std::string& strPack) const;
};
bool ReadFogColours(const std::string& strResources, TFogColours& fogs, std::string& strError);

struct TImage
{
    UINT uWidth = 0;
    UINT uHeight = 0;
    std::vector<DWORD> pixels; // 0x00RRGGBB, top row first
};

// The shots of the run, decoded; false when a device for D3DX could not be made.
class CShotReader
{
public:
    CShotReader();
    ~CShotReader();
    CShotReader(const CShotReader&) = delete;
    CShotReader& operator=(const CShotReader&) = delete;
    bool Decode(const std::string& strPath, TImage& image);

private:
    struct TDevice;
    TDevice* m_pDevice;
};

// The share of pixels within iTolerance of the colour in every channel.
double ShareNear(const TImage& image, DWORD dwColour, int iTolerance = 4);
// The spread (standard deviation) of brightness over a grid of samples.
double BrightnessSpread(const TImage& image);
// The share of grid samples whose brightness differs by more than 8 levels.
double ShareDiffering(const TImage& a, const TImage& b);

// The capture: the longest silent stretch between the first and the last sound.
struct TCaptureFigures
{
    bool bRead = false;
    std::string strError;
    unsigned uRate = 0;
    double dSeconds = 0.0;      // of recording
    double dFirstSound = -1.0;  // seconds of recording, -1: silent throughout
    double dLastSound = -1.0;
    double dLongestSilence = 0.0; // between the first and the last sound
    double dSilenceAt = 0.0;      // where that stretch begins
};
TCaptureFigures MeasureCapture(const std::string& strPath);

// Nearest-rank percentile of the frame times (ms).
double Percentile(std::vector<double> values, double dPercent);

// The memory and handle samples of the running renderer.
struct TSample
{
    WallMs wall = 0;
    double dPagefileMB = 0.0;
    long lHandles = -1;
};
// The least-squares rise of y over the samples' span.
double TrendRise(const std::vector<double>& x, const std::vector<double>& y);

// Milliseconds of the day of a time, and the same unwrapped past midnight after the run's start.
WallMs WallOf(const SYSTEMTIME& time);
WallMs Unwrap(WallMs msOfDay, WallMs start);
std::string FormatWall(WallMs wall);

} // namespace TourRun
