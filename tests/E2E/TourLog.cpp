// The run's log and frame-time file, the tour's states, the fog colours of the control files,
// and the small figures (percentiles, trends) of the report.
#include "TourRun.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace TourRun
{

namespace
{
// Turns the run's text files into values that the checks can compare. ReadRunLog stamps and joins
// the log's lines and then passes each to ParseEvent; TourStates reduces the events to a list of
// states, which CompareTourStates holds against ExpectedTourStates. Every clock time goes through
// Unwrap with the log's start, so the log has to be read before the frame times. CChecks gathers
// the verdicts; the fog colours, the percentile and the trend are worked out independently of the
// log.
const WallMs DayMs = 24LL * 3600 * 1000;

// "HH:MM:SS:mmmm - " at the start of a line: its milliseconds of the day, or -1.
WallMs ParseStamp(const std::string& strLine)
{
    unsigned h = 0, m = 0, s = 0, ms = 0;
    int iUsed = 0;
    // %n is not counted in sscanf's result. It is reached only when the " - " after the fourth
    // number has matched, so iUsed == 0 gives away a line that has the four numbers but no
    // separator.
    if (std::sscanf(strLine.c_str(), "%2u:%2u:%2u:%4u - %n", &h, &m, &s, &ms, &iUsed) != 4 || iUsed == 0)
        return -1;
    // "01:02:03:0045 - " gives ((1 * 60 + 2) * 60 + 3) * 1000 + 45 = 3723045.
    return ((WallMs(h) * 60 + m) * 60 + s) * 1000 + ms;
}

// Tries three wordings in a fixed order. For any other line it returns false, with the event
// holding only the line's time.
bool ParseEvent(const TLogLine& line, TTourEvent& event)
{
    const char* szText = line.strText.c_str();
    event = TTourEvent();
    event.wall = line.wall;
    int iFrom = 0, iTo = 0;
    double dSeconds = 0.0;
    if (std::sscanf(szText, "Camera tour: state %d -> %d at %lf s", &iFrom, &iTo, &dSeconds) == 3)
    {
        event.kind = TTourEvent::StateChange;
        event.iFrom = iFrom;
        event.iTo = iTo;
        event.dSeconds = dSeconds;
        return true;
    }
    // sscanf counts conversions, not the text after them, so "state 5 -> 6 at 12 s" would return 1
    // here as well: the state change has to be tried first.
    if (std::sscanf(szText, "Camera tour: state %d cuts to", &iTo) == 1)
    {
        event.kind = TTourEvent::Cut;
        event.iTo = iTo;
        // A cut's time is the number after the last comma; without a comma dSeconds stays 0.
        const char* szComma = std::strrchr(szText, ',');
        if (szComma)
            event.dSeconds = std::atof(szComma + 1);
        return true;
    }
    const char c_szVisit[] = "Island tour: visiting \"";
    if (std::strncmp(szText, c_szVisit, sizeof(c_szVisit) - 1) == 0)
    {
        event.kind = TTourEvent::Visit;
        event.strIsland = line.strText.substr(sizeof(c_szVisit) - 1);
        // Cuts at the closing quote: visiting "DEVore.SSS" along path 2 leaves DEVore.SSS. Without
        // a closing quote, find returns npos and the rest of the line is kept.
        event.strIsland = event.strIsland.substr(0, event.strIsland.find('"'));
        return true;
    }
    return false;
}

// "Name value ..." lines of a control file: the value of the name, or false.
bool ReadTuningValue(const std::string& strText, const std::string& strName, float& fValue)
{
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine))
    {
        // The name must be the whole first word of the line, and the first line with a readable
        // number wins. A matching name without a number is passed over and the search goes on.
        std::istringstream words(strLine);
        std::string strWord;
        if (words >> strWord && strWord == strName && words >> fValue)
            return true;
    }
    return false;
}

// Needs all three components and leaves dwColour alone when one is missing. Components 7.9, 25 and
// 300 become 7, 25 and 300 & 0xFF = 44, so 0x07192C.
bool ReadColour(const std::string& strText, const std::string& strPrefix, DWORD& dwColour)
{
    float r = 0, g = 0, b = 0;
    if (!ReadTuningValue(strText, strPrefix + "ColorR", r) || !ReadTuningValue(strText, strPrefix + "ColorG", g) ||
        !ReadTuningValue(strText, strPrefix + "ColorB", b))
        return false;
    // As the product makes a fog colour: each component truncated, its low byte.
    dwColour = ((DWORD(int(r)) & 0xFF) << 16) | ((DWORD(int(g)) & 0xFF) << 8) | (DWORD(int(b)) & 0xFF);
    return true;
}

// A file that cannot be opened gives an empty string, so callers notice it as missing values or
// lines. Binary mode keeps any "\r" at the line ends.
std::string ReadText(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace

// Drops the date, so the result has to go through Unwrap before it is compared with times of the
// log.
WallMs WallOf(const SYSTEMTIME& time)
{
    return ((WallMs(time.wHour) * 60 + time.wMinute) * 60 + time.wSecond) * 1000 + time.wMilliseconds;
}

// The hour of slack keeps a time slightly before the start on the same day. With a start of 23:50
// (85800000), 00:10 is 600000; adding 3600000 still falls short of the start, so it becomes
// 87000000, while 23:49 stays as it is.
WallMs Unwrap(WallMs msOfDay, WallMs start)
{
    // A run lasts hours, never a day: a time well before the start belongs to the next day.
    return msOfDay + 3600 * 1000 < start ? msOfDay + DayMs : msOfDay;
}

std::string FormatWall(WallMs wall)
{
    // Takes off the day Unwrap may have added: 87000000 prints as 00:10:00.000.
    wall %= DayMs;
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%02lld:%02lld:%02lld.%03lld", wall / 3600000, wall / 60000 % 60,
                  wall / 1000 % 60, wall % 1000);
    return szText;
}

void CChecks::Add(const std::string& strName, bool bPassed, const std::string& strDetail)
{
    m_checks.push_back({strName, bPassed, strDetail});
    std::printf("%s %s: %s\n", bPassed ? "PASS" : "FAIL", strName.c_str(), strDetail.c_str());
    std::fflush(stdout);
}

bool CChecks::AllPassed() const
{
    return std::all_of(m_checks.begin(), m_checks.end(), [](const TCheck& check) { return check.bPassed; });
}

void CChecks::Print() const
{
    size_t uFailed = 0;
    for (const TCheck& check : m_checks)
        uFailed += !check.bPassed;
    std::printf("Checks: %u passed, %u failed\n", unsigned(m_checks.size() - uFailed), unsigned(uFailed));
    for (const TCheck& check : m_checks)
        if (!check.bPassed)
            std::printf("  failed: %s: %s\n", check.strName.c_str(), check.strDetail.c_str());
    std::fflush(stdout);
}

TRunLog ReadRunLog(const std::string& strPath)
{
    TRunLog log;
    std::istringstream text(ReadText(strPath));
    std::string strLine;
    bool bStarted = false;
    while (std::getline(text, strLine))
    {
        // The text was read in binary mode, so "\r" has to go before the line is parsed or joined
        // to another.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        const WallMs stamp = ParseStamp(strLine);
        if (stamp < 0)
        {
            // Unstamped lines ahead of the first stamped one have nothing to continue and are
            // dropped.
            if (!log.lines.empty())
                log.lines.back().strText += "\n" + strLine;
            continue;
        }
        // A flag of its own is needed because 0, midnight, is a valid start.
        if (!bStarted)
            log.start = stamp;
        bStarted = true;
        TLogLine line;
        line.wall = Unwrap(stamp, log.start);
        line.strText = strLine.substr(strLine.find(" - ") + 3);
        log.lines.push_back(line);
    }
    // Events are parsed in a second pass, when each line has all its continuation lines.
    for (const TLogLine& line : log.lines)
    {
        TTourEvent event;
        if (ParseEvent(line, event))
            log.events.push_back(event);
    }
    return log;
}

// The start must be the log's, which puts both files on one clock. Reading ends at the first
// record that does not yield all six values; a missing file gives no frames.
std::vector<TFrame> ReadFrameTimes(const std::string& strPath, WallMs start)
{
    std::vector<TFrame> frames;
    std::FILE* pFile = std::fopen(strPath.c_str(), "r");
    if (!pFile)
        return frames;
    long long nIndex = 0;
    unsigned h = 0, m = 0, s = 0, ms = 0;
    double dMilliseconds = 0.0;
    while (std::fscanf(pFile, "%lld %u:%u:%u:%u %lf", &nIndex, &h, &m, &s, &ms, &dMilliseconds) == 6)
    {
        TFrame frame;
        frame.nIndex = nIndex;
        frame.start = Unwrap(((WallMs(h) * 60 + m) * 60 + s) * 1000 + ms, start);
        frame.dMilliseconds = dMilliseconds;
        frames.push_back(frame);
    }
    std::fclose(pFile);
    return frames;
}

const std::vector<int>& ExpectedTourStates()
{
    // Island start and tour, then under water; after that surface trips and island visits take
    // turns, each followed by the underwater state, up to the fourth visit's path cameras.
    static const std::vector<int> c_states = {5, 6, 0, 1, 2, 3, 0, 4, 5, 6, 0, 1, 2, 3, 0, 4, 5, 6, 0, 1, 2, 3, 0, 4};
    return c_states;
}

std::vector<int> TourStates(const TRunLog& log)
{
    std::vector<int> states;
    for (const TTourEvent& event : log.events)
        if (event.kind == TTourEvent::StateChange)
        {
            // Only the first change contributes its old state: 5 -> 6, then 6 -> 0 gives 5, 6, 0.
            if (states.empty())
                states.push_back(event.iFrom);
            states.push_back(event.iTo);
        }
    return states;
}

// States beyond the expected list are ignored. The index returned counts from 0 and the message
// from 1: for 5, 6, 1 it returns 2 and reports "state number 3 of the tour is 1, not 0".
int CompareTourStates(const std::vector<int>& states, std::string& strProblem)
{
    const std::vector<int>& expected = ExpectedTourStates();
    for (size_t i = 0; i < expected.size(); ++i)
    {
        char szText[160];
        if (i >= states.size())
        {
            std::snprintf(szText, sizeof(szText), "the log ends before state %d, number %u of the tour", expected[i],
                          unsigned(i + 1));
            strProblem = szText;
            return int(i);
        }
        if (states[i] != expected[i])
        {
            std::snprintf(szText, sizeof(szText), "state number %u of the tour is %d, not %d", unsigned(i + 1),
                          states[i], expected[i]);
            strProblem = szText;
            return int(i);
        }
    }
    strProblem.clear();
    return -1;
}

// Compares names without regard to case. An unknown pack must be recognised by the whole value
// 0xFFFFFFFF, because Near looks at the low 24 bits only.
DWORD TFogColours::Island(const std::string& strPack) const
{
    for (const auto& island : islands)
        if (_stricmp(island.first.c_str(), strPack.c_str()) == 0)
            return island.second;
    return 0xFFFFFFFF;
}

bool ReadFogColours(const std::string& strResources, TFogColours& fogs, std::string& strError)
{
    struct TSource
    {
        const char* szFile;
        const char* szPrefix;
        const char* szPack;
    };
    // The file names are appended directly to strResources, which therefore has to end in a
    // separator. The first colour not found ends the reading, and the islands added before it stay
    // in fogs.
    const TSource c_sources[] = {{"CoveTuning.txt", "DEVoreFog", "DEVore.SSS"},
                                 {"GalleonTuning.txt", "UWgalleonFog", "UWGalleon.SSS"},
                                 {"TowersTuning.txt", "UWtowersFog", "UWTowers.SSS"}};
    fogs = TFogColours();
    // The shell's shipped fogs: under water, and above it (whose lines the shell's control file
    // keeps commented out, so the product's own defaults must give it).
    fogs.dwUnderwater = (7u << 16) | (25u << 8) | 25u;
    fogs.dwAbove = (148u << 16) | (152u << 8) | 113u;
    for (const TSource& source : c_sources)
    {
        DWORD dwColour = 0;
        if (!ReadColour(ReadText(strResources + source.szFile), source.szPrefix, dwColour))
        {
            strError = std::string(source.szPrefix) + "Color in " + source.szFile;
            return false;
        }
        fogs.islands.emplace_back(source.szPack, dwColour);
    }
    return true;
}

// Takes a copy because it sorts. For 10 values, 50 percent is rank 5 and 95 percent is ceil(9.5) =
// 10, the largest.
double Percentile(std::vector<double> values, double dPercent)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    size_t uRank = size_t(std::ceil(dPercent / 100.0 * double(values.size())));
    // Keeps the rank within 1 to the count, so 0 percent gives the smallest value.
    uRank = std::min(std::max<size_t>(uRank, 1), values.size());
    return values[uRank - 1];
}

// Fits a line and returns its slope times the span of x, so x should ascend. For x = 0, 10, 20 and
// y = 1, 2, 3 the slope is (3 * 80 - 30 * 6) / (3 * 500 - 30 * 30) = 0.1 and the rise is 2.
double TrendRise(const std::vector<double>& x, const std::vector<double>& y)
{
    const size_t n = std::min(x.size(), y.size());
    if (n < 2)
        return 0.0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i)
    {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double dDenominator = double(n) * sxx - sx * sx;
    // With all x equal there is no slope to fit.
    if (dDenominator <= 0.0)
        return 0.0;
    const double dSlope = (double(n) * sxy - sx * sy) / dDenominator;
    return dSlope * (x[n - 1] - x[0]);
}

} // namespace TourRun
