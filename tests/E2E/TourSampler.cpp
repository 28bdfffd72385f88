// The long testing run of "Marivelo 3D Screensaver.exe": starts the renderer in testing mode
// (a shot every few seconds of animation), reads its committed memory and counts its handles
// every few seconds while it renders, and once it has ended checks the log, the shots, the frame
// times and the sound capture. Prints every check and figure; exit 0 only when all checks pass.
//
//   TourSampler --renderer EXE --folder DIR --resources DIR --shots N [--interval S]
//               [--sample-seconds S] [--capture WAV] [--state-times I,E,O,D] [--timeout-seconds S]
//
// With --state-times the run uses a copy of the renderer in DIR whose shell control file (106)
// holds those state times (underwater, emersion, on water, diving): a shortened tour.
#include "TourRun.h"
#include "Utils/ProcessHandles.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace TourRun;

namespace
{
// Drives one run of the renderer from the command line to an exit code. RunRenderer blocks until
// the process has ended and gathers samples meanwhile; only then are the log and the frame times
// read, the log first, as its start places the other times. CTimeline joins the two and tells
// which state, island and cuts belong to a frame number, and the shot checks and the frame report
// rest on it. The verdicts meet in one CChecks, which decides between exit codes 0 and 1; unusable
// options end with 2.
const int TestFramesPerSecond = 25;
// A shot this close to a cut or a state change may show a fade.
const int CutMarginFrames = TestFramesPerSecond;
// The far sea in the above-water fog is a band of a few rows between the sea and the sky: the
// shots' JPEG compression smears both neighbours' colours into it by up to about 10 levels a
// channel, where the broad fog areas under water stay within 4.
const int FarSeaTolerance = 12;

// After ParseOptions both folders end in a backslash, so file names can be appended directly.
// iShots has no usable default: its 0 is refused.
struct TOptions
{
    std::string strRenderer, strFolder, strResources, strCapture, strStateTimes;
    int iShots = 0;
    int iInterval = 5;
    int iSampleSeconds = 10;
    int iTimeoutSeconds = 7200;
};

// An empty folder stays empty, so that ParseOptions can still tell that it was not given.
std::string WithSlash(std::string strFolder)
{
    if (!strFolder.empty() && strFolder.back() != '\\')
        strFolder += '\\';
    return strFolder;
}

bool ParseOptions(int argc, char** argv, TOptions& options)
{
    // Arguments are taken as pairs of name and value, so i moves by two; an unknown name ends the
    // parsing with false.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string strName = argv[i], strValue = argv[i + 1];
        if (strName == "--renderer")
            options.strRenderer = strValue;
        else if (strName == "--folder")
            options.strFolder = WithSlash(strValue);
        else if (strName == "--resources")
            options.strResources = WithSlash(strValue);
        else if (strName == "--capture")
            options.strCapture = strValue;
        else if (strName == "--state-times")
            options.strStateTimes = strValue;
        else if (strName == "--shots")
            options.iShots = std::atoi(strValue.c_str());
        else if (strName == "--interval")
            options.iInterval = std::atoi(strValue.c_str());
        else if (strName == "--sample-seconds")
            options.iSampleSeconds = std::atoi(strValue.c_str());
        else if (strName == "--timeout-seconds")
            options.iTimeoutSeconds = std::atoi(strValue.c_str());
        else
            return false;
    }
    // atoi returns 0 for text that is no number, so the tests for > 0 also refuse a mistyped count
    // of shots, interval or sample period.
    return !options.strRenderer.empty() && !options.strFolder.empty() && !options.strResources.empty() &&
           options.iShots > 0 && options.iInterval > 0 && options.iSampleSeconds > 0;
}

// pList carries the address of the caller's vector through the Windows callback. Returning TRUE
// keeps the enumeration going, so all languages are gathered.
BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD wLanguage, LONG_PTR pList)
{
    reinterpret_cast<std::vector<WORD>*>(pList)->push_back(wLanguage);
    return TRUE;
}

// The shell control file of the copy gets the shortened state times; false with a reason.
bool PatchStateTimes(const TOptions& options, const std::string& strCopy, std::string& strError)
{
    // Loaded as a data file, the renderer is mapped for its resources and none of its code runs.
    // Each following step passes a null on, so a single test of pText covers them all.
    HMODULE hModule = LoadLibraryExA(options.strRenderer.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC hInfo = hModule ? FindResourceA(hModule, MAKEINTRESOURCEA(106), "CONTROLFILE") : nullptr;
    HGLOBAL hData = hInfo ? LoadResource(hModule, hInfo) : nullptr;
    const char* pText = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    if (!pText)
    {
        strError = "control file 106 not found in " + options.strRenderer;
        if (hModule)
            FreeLibrary(hModule);
        return false;
    }
    // The text has to be copied before FreeLibrary, because pText points into the mapped module.
    // Its length comes from the resource size, not from a terminating zero.
    std::string strText(pText, SizeofResource(hModule, hInfo));
    std::vector<WORD> languages;
    // A resource is identified by its language too. Writing under another language would add a
    // second control file beside the old one, so the languages in use are collected first.
    EnumResourceLanguagesA(hModule, "CONTROLFILE", MAKEINTRESOURCEA(106), AddLanguage, LONG_PTR(&languages));
    FreeLibrary(hModule);

    // Their order is the order of the values in --state-times: with 20,5,30,6 OnWaterStateTime
    // gets 30.
    const char* const c_szNames[] = {"InitialStateTime", "EmersionStateTime", "OnWaterStateTime", "DivingStateTime"};
    std::istringstream times(options.strStateTimes);
    for (const char* szName : c_szNames)
    {
        std::string strValue;
        if (!std::getline(times, strValue, ','))
        {
            strError = "--state-times needs four values";
            return false;
        }
        // The newline before and the space after make the name match only as a whole word at the
        // start of a line. It cannot match on the very first line of the text, which has no
        // newline before it.
        const std::string strStart = std::string("\n") + szName + " ";
        const size_t uLine = strText.find(strStart);
        if (uLine == std::string::npos)
        {
            strError = std::string(szName) + " is not in control file 106";
            return false;
        }
        const size_t uValue = uLine + strStart.size();
        const size_t uEnd = strText.find(' ', uValue);
        // Replaces the value up to the next space and keeps the rest of the line: with 5,
        // "EmersionStateTime 12 x" becomes "EmersionStateTime 5 x". Each name is searched afresh,
        // so a change of length does no harm to the next one.
        strText.replace(uValue, uEnd - uValue, strValue);
    }
    // FALSE lets the copy overwrite one left by an earlier run. The copy is made only after all
    // four values have found their place.
    if (!CopyFileA(options.strRenderer.c_str(), strCopy.c_str(), FALSE))
    {
        strError = "the renderer could not be copied to " + strCopy;
        return false;
    }
    // FALSE keeps the copy's other resources; only control file 106 is replaced.
    HANDLE hUpdate = BeginUpdateResourceA(strCopy.c_str(), FALSE);
    // Without a language the loop below would change nothing and still look successful, so an
    // empty list counts as a failure.
    bool bUpdated = hUpdate != nullptr && !languages.empty();
    for (WORD wLanguage : languages)
        bUpdated = bUpdated && UpdateResourceA(hUpdate, "CONTROLFILE", MAKEINTRESOURCEA(106), wLanguage,
                                               &strText[0], DWORD(strText.size()));
    // EndUpdateResource must be called after a failed update too, since it releases the handle;
    // TRUE then discards the changes. The file is written only in this call, so its result counts
    // as well.
    if (hUpdate && !EndUpdateResourceA(hUpdate, bUpdated ? FALSE : TRUE))
        bUpdated = false;
    if (!bUpdated)
        strError = "control file 106 of " + strCopy + " could not be replaced";
    return bUpdated;
}

struct TRun
{
    // Stays -1 when the exit code cannot be read, which fails the check for exit code 0.
    long lExitCode = -1;
    double dWallSeconds = 0.0;
    std::vector<TSample> samples;
};

// Returns false only when the process could not be started. A run cut off by the timeout still
// returns true, with its samples, and shows by its exit code.
bool RunRenderer(const TOptions& options, const std::string& strProgram, TRun& run)
{
    char szSwitches[64];
    // The interval is passed twice: 10 shots every 5 s give " /TESTINGMODE=10,5,5".
    std::snprintf(szSwitches, sizeof(szSwitches), " /TESTINGMODE=%d,%d,%d", options.iShots, options.iInterval,
                  options.iInterval);
    // The quotes keep a path with spaces together, as CreateProcess takes the program from the
    // command line here. It wants a writable buffer, hence the std::string.
    std::string strCommand = "\"" + strProgram + "\"" + szSwitches;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    const DWORD dwStart = GetTickCount();
    // The folder becomes the renderer's current directory; the log, the frame times and the shots
    // are read from that folder afterwards.
    if (!CreateProcessA(nullptr, &strCommand[0], nullptr, nullptr, FALSE, 0, nullptr, options.strFolder.c_str(),
                        &startup, &process))
        return false;
    for (;;)
    {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof(counters);
        TSample sample;
        SYSTEMTIME now;
        GetLocalTime(&now);
        sample.wall = WallOf(now);
        // PagefileUsage is the memory the process has committed, in bytes. When the call fails the
        // sample keeps 0 MB.
        if (GetProcessMemoryInfo(process.hProcess, &counters, sizeof(counters)))
            sample.dPagefileMB = double(counters.PagefileUsage) / (1024.0 * 1024.0);
        sample.lHandles = CountProcessHandles(process.hProcess);
        // Asks again, without waiting, after the figures were taken: had the process ended in
        // between, they would not describe a running renderer.
        if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0)
            run.samples.push_back(sample);
        // This wait is also the pause between samples, and it ends early when the renderer exits.
        if (WaitForSingleObject(process.hProcess, DWORD(options.iSampleSeconds) * 1000) == WAIT_OBJECT_0)
            break;
        // The unsigned difference stays right when GetTickCount wraps past 2^32 ms. The limit is
        // looked at once per sample, so with 10 s samples a run may go on for about 10 s past it.
        if (GetTickCount() - dwStart > DWORD(options.iTimeoutSeconds) * 1000)
        {
            std::printf("The renderer did not end within %d s: terminated\n", options.iTimeoutSeconds);
            TerminateProcess(process.hProcess, 99);
            // TerminateProcess only starts the ending. Waiting lets the exit code become 99 and
            // the process close its files before they are read.
            WaitForSingleObject(process.hProcess, 10000);
            break;
        }
    }
    run.dWallSeconds = double(GetTickCount() - dwStart) / 1000.0;
    DWORD dwCode = 0;
    if (GetExitCodeProcess(process.hProcess, &dwCode))
        run.lExitCode = long(dwCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// What the checks know of the run's timeline: frames by wall clock, and the tour state of each.
class CTimeline
{
public:
    // Keeps references only, so the log and the frames have to outlive the timeline.
    CTimeline(const TRunLog& log, const std::vector<TFrame>& frames) : m_log(log), m_frames(frames) {}

    // The frame (1-based) during or after whose start a wall time falls; 0 before the first.
    long long FrameAt(WallMs wall) const
    {
        // Finds the first frame starting after the time and steps back one, which needs frames in
        // order of start. With starts at 1000, 1040 and 1080, the time 1040 gives frame 2, 1039
        // gives frame 1 and 999 gives 0.
        auto it = std::upper_bound(m_frames.begin(), m_frames.end(), wall,
                                   [](WallMs w, const TFrame& frame) { return w < frame.start; });
        return it == m_frames.begin() ? 0 : std::prev(it)->nIndex;
    }
    WallMs FrameEnd(long long nFrame) const
    {
        // The number is used as a position in the list, counted from 1. A frame that was never
        // recorded gives -1, which lies before every event.
        if (nFrame < 1 || nFrame > static_cast<long long>(m_frames.size()))
            return -1;
        const TFrame& frame = m_frames[size_t(nFrame - 1)];
        // Rounds up so that an event in the frame's last part of a millisecond still counts: 5000
        // plus 40.2 ms ends at 5041.
        return frame.start + WallMs(std::ceil(frame.dMilliseconds));
    }
    // The state shown up to the end of the frame.
    int StateAt(long long nFrame) const
    {
        const WallMs end = FrameEnd(nFrame);
        // Until a change is logged the tour is in state 5, the first entry of ExpectedTourStates.
        // Events stand in log order, so the last one up to the frame's end decides.
        int iState = 5;
        for (const TTourEvent& event : m_log.events)
            if (event.kind == TTourEvent::StateChange && event.wall <= end)
                iState = event.iTo;
        return iState;
    }
    std::string IslandAt(long long nFrame) const
    {
        const WallMs end = FrameEnd(nFrame);
        // Stays empty until the first visit is logged; after that the latest visit up to the
        // frame's end gives the pack.
        std::string strIsland;
        for (const TTourEvent& event : m_log.events)
            if (event.kind == TTourEvent::Visit && event.wall <= end)
                strIsland = event.strIsland;
        return strIsland;
    }
    // Within a second of a logged cut, or of the run's last frame: the switcher fades towards
    // its next cut, and a cut the run ends before is never logged.
    bool NearCut(long long nFrame) const
    {
        // With 1000 frames, frame 976 counts as near the end (976 + 25 > 1000) and frame 975 does
        // not. Frames past the end are caught as well.
        if (nFrame + CutMarginFrames > static_cast<long long>(m_frames.size()))
            return true;
        // State changes count like cuts here; visits do not. The distance is measured in frames,
        // both before and after the event.
        for (const TTourEvent& event : m_log.events)
            if (event.kind != TTourEvent::Visit && std::llabs(FrameAt(event.wall) - nFrame) <= CutMarginFrames)
                return true;
        return false;
    }
    const std::vector<TFrame>& Frames() const { return m_frames; }

private:
    const TRunLog& m_log;
    const std::vector<TFrame>& m_frames;
};

std::string Percent(double dShare)
{
    char szText[32];
    std::snprintf(szText, sizeof(szText), "%.2f%%", dShare * 100.0);
    return szText;
}

std::string Rgb(DWORD dwColour)
{
    char szText[32];
    std::snprintf(szText, sizeof(szText), "(%u, %u, %u)", unsigned(dwColour >> 16 & 0xFF),
                  unsigned(dwColour >> 8 & 0xFF), unsigned(dwColour & 0xFF));
    return szText;
}

// Collects the failures of one check over many shots; the first few are named.
class CShotVerdict
{
public:
    explicit CShotVerdict(const char* szName) : m_strName(szName) {}
    void Judge(bool bPassed, const std::string& strShot)
    {
        ++m_iJudged;
        if (bPassed)
            return;
        // Every failure is counted, but only the first six are named, which keeps the line
        // readable on a long run.
        if (++m_iFailed <= 6)
            m_strFailures += (m_iFailed > 1 ? "; " : "") + strShot;
    }
    void Report(CChecks& checks, const std::string& strRule) const
    {
        char szText[96];
        std::snprintf(szText, sizeof(szText), "%d of %d shots fail", m_iFailed, m_iJudged);
        // A rule that had no shot to judge fails: a state the tour never showed must not pass for
        // a good one.
        checks.Add(m_strName, m_iJudged > 0 && m_iFailed == 0,
                   strRule + ": " + (m_iJudged == 0 ? std::string("no shot to judge") : szText) +
                       (m_iFailed ? " (" + m_strFailures + (m_iFailed > 6 ? "; ..." : "") + ")" : ""));
    }

private:
    std::string m_strName;
    std::string m_strFailures;
    int m_iJudged = 0, m_iFailed = 0;
};

// Matches each shot to a frame by its number, asks the timeline for the state and applies the fog
// rules of that state. Each rule has its own verdict, reported once after the loop.
void CheckShots(const TOptions& options, const CTimeline& timeline, const TFogColours& fogs, CChecks& checks)
{
    CShotReader reader;
    CShotVerdict notFlat("shots not flat"), differ("shots differ from the one before"),
        underwater("under water: underwater fog"), island("at an island: its fog"),
        onWater("on the water: no underwater or island fog"), farSea("on the water: far sea in the above-water fog");
    std::map<int, int> shotsByState;
    int iSkipped = 0, iMissing = 0;
    TImage previous;
    for (int k = 1; k <= options.iShots; ++k)
    {
        char szName[32];
        // Pads to at least two digits: Marivelo01.jpg, Marivelo12.jpg, Marivelo100.jpg.
        std::snprintf(szName, sizeof(szName), "Marivelo%.2i.jpg", k);
        TImage image;
        if (!reader.Decode(options.strFolder + szName, image))
        {
            ++iMissing;
            // Clears the picture so that the next shot is not compared across the gap.
            previous = TImage();
            continue;
        }
        // Shot k belongs to the frame at k intervals of animation: the third shot at 5 s is frame
        // 3 * 5 * 25 = 375.
        const long long nFrame = static_cast<long long>(k) * options.iInterval * TestFramesPerSecond;
        const int iState = timeline.StateAt(nFrame);
        // Counted before the skip below, so the totals by state cover all decoded shots, judged or
        // not.
        ++shotsByState[iState];
        char szShot[96];
        std::snprintf(szShot, sizeof(szShot), "%s, state %d", szName, iState);
        if (timeline.FrameEnd(nFrame) < 0 || timeline.NearCut(nFrame))
        {
            ++iSkipped;
            // A skipped shot still serves as the one before, so the next comparison is with its
            // direct neighbour.
            previous = image;
            continue;
        }
        const double dSpread = BrightnessSpread(image);
        // A single-coloured picture has a spread of 0; a judged shot has to vary by more than 4
        // brightness levels.
        notFlat.Judge(dSpread > 4.0, std::string(szShot) + ": spread " + std::to_string(dSpread));
        if (!previous.pixels.empty())
        {
            const double dDiffering = ShareDiffering(image, previous);
            differ.Judge(dDiffering >= 0.01, std::string(szShot) + ": " + Percent(dDiffering) + " differ");
        }
        // States 0, 1 and 3 are judged as under water, 4 and above as at an island; of the tour's
        // states this leaves 2 for the water's surface.
        if (iState == 0 || iState == 1 || iState == 3)
        {
            const double dShare = ShareNear(image, fogs.dwUnderwater);
            underwater.Judge(dShare >= 0.10, std::string(szShot) + ": " + Percent(dShare));
        }
        else if (iState >= 4)
        {
            const std::string strIsland = timeline.IslandAt(nFrame);
            const double dShare = ShareNear(image, fogs.Island(strIsland));
            island.Judge(dShare >= 0.10, std::string(szShot) + " at " + strIsland + ": " + Percent(dShare));
        }
        else
        {
            // Takes the largest share among the fogs that must not show, so one limit of 1% holds
            // for each of them.
            double dWorst = ShareNear(image, fogs.dwUnderwater);
            for (const auto& other : fogs.islands)
                dWorst = std::max(dWorst, ShareNear(image, other.second));
            onWater.Judge(dWorst < 0.01, std::string(szShot) + ": " + Percent(dWorst));
            // The far sea covers only a few rows, so half a percent of the pixels is enough,
            // within the wider tolerance.
            const double dFar = ShareNear(image, fogs.dwAbove, FarSeaTolerance);
            farSea.Judge(dFar >= 0.005, std::string(szShot) + ": " + Percent(dFar));
        }
        previous = image;
    }
    std::string strByState;
    for (const auto& entry : shotsByState)
        strByState += " state " + std::to_string(entry.first) + ": " + std::to_string(entry.second);
    // Missing shots fail only this check; the other verdicts never see them.
    checks.Add("shots written", iMissing == 0,
               std::to_string(options.iShots - iMissing) + " of " + std::to_string(options.iShots) + " decoded, " +
                   std::to_string(iSkipped) + " within 1 s of a cut or of the run's end left out;" + strByState);
    notFlat.Report(checks, "brightness spread over 4");
    differ.Report(checks, "at least 1% of samples differ by over 8 levels");
    underwater.Report(checks, "at least 10% of pixels within 4 of " + Rgb(fogs.dwUnderwater));
    std::string strIslands;
    for (const auto& other : fogs.islands)
        strIslands += " " + other.first + " " + Rgb(other.second);
    island.Report(checks, "at least 10% of pixels within 4 of the island's fog colour:" + strIslands);
    onWater.Report(checks, "under 1% of pixels within 4 of the underwater or an island fog colour");
    farSea.Report(checks, "at least 0.5% of pixels within " + std::to_string(FarSeaTolerance) + " of " + Rgb(fogs.dwAbove));
}

void CheckLog(const TRunLog& log, CChecks& checks)
{
    std::string strErrors, strMismatch;
    int iErrors = 0;
    for (const TLogLine& line : log.lines)
    {
        // The && raises the count only for matching lines. All are counted, the first three are
        // quoted, each cut to 120 characters.
        if (line.strText.find("Error in ") != std::string::npos && ++iErrors <= 3)
            strErrors += " [" + line.strText.substr(0, 120) + "]";
        // 15 is the length of "Loading index: ", so only lines that begin with it match. One is
        // enough to fail the check, and the last one found is quoted.
        if (line.strText.compare(0, 15, "Loading index: ") == 0)
            strMismatch = line.strText;
    }
    // An empty log has no error lines either, so it has to be refused explicitly.
    checks.Add("no \"Error in \"", log.lines.size() > 0 && iErrors == 0,
               log.lines.empty() ? "no log" : std::to_string(iErrors) + " line(s)" + strErrors);
    checks.Add("no loading step mismatch", log.lines.size() > 0 && strMismatch.empty(),
               strMismatch.empty() ? "the steps reported match the total" : strMismatch);

    std::string strProblem;
    const std::vector<int> states = TourStates(log);
    std::string strStates;
    for (int iState : states)
        strStates += std::to_string(iState) + " ";
    // CompareTourStates returns -1 when the whole list was reached; an index of 0 or more is the
    // place where it broke off.
    const bool bWhole = CompareTourStates(states, strProblem) < 0;
    checks.Add("the tour reaches its fourth island visit", bWhole,
               (bWhole ? std::string("states ") : strProblem + "; states ") + strStates);

    std::vector<std::string> visits;
    for (const TTourEvent& event : log.events)
        if (event.kind == TTourEvent::Visit)
            visits.push_back(event.strIsland);
    std::set<std::string> firstCycle;
    std::string strCycle;
    for (size_t i = 0; i < visits.size() && i < 3; ++i)
    {
        // The set drops repeats: visits to A, B and A leave two entries, and the check below wants
        // three.
        firstCycle.insert(visits[i]);
        strCycle += " " + visits[i];
    }
    checks.Add("each island once in the first cycle", visits.size() >= 3 && firstCycle.size() == 3,
               std::to_string(visits.size()) + " visit(s), the first three:" + strCycle);
}

// The end of the first island cycle: the fourth visit's start. The states after the third visit
// belong to the cycle too; the renderer's committed memory settles only once it has run through
// them after every island (a few MB in the soak, flat for the hour after).
WallMs FirstCycleEnd(const TRunLog& log)
{
    int iVisits = 0;
    // The && counts visits only, so the fourth one ends the search; with fewer than four the
    // result is -1.
    for (const TTourEvent& event : log.events)
        if (event.kind == TTourEvent::Visit && ++iVisits == 4)
            return event.wall;
    return -1;
}

// The last visit's start after the first cycle's end, or -1. Memory swings by a few MB within a
// visit (its island's textures and particles), so a window from one visit's start to a later one's
// holds whole rounds of the tour: its fit measures growth from round to round, not where in a
// visit the run happened to stop.
WallMs LastVisitStartAfter(const TRunLog& log, WallMs after)
{
    // The comparison is strict, so the visit that ends the first cycle is not taken as a later
    // one, and a tour with just four visits gives -1.
    WallMs last = -1;
    for (const TTourEvent& event : log.events)
        if (event.kind == TTourEvent::Visit && event.wall > after)
            last = event.wall;
    return last;
}

void CheckSamples(const TRun& run, const TRunLog& log, const std::vector<TFrame>& frames, CChecks& checks)
{
    // Once the last frame is drawn the renderer releases its objects: those samples tell nothing.
    WallMs lastFrame = frames.empty() ? LLONG_MAX : frames.back().start;
    // Prints all samples, including those outside the window judged below, so the figures are
    // there even when the check stops early.
    std::printf("Samples (wall clock, committed MB, handles):\n");
    for (const TSample& sample : run.samples)
        std::printf("  %s %.2f %ld\n", FormatWall(Unwrap(sample.wall, log.start)).c_str(), sample.dPagefileMB,
                    sample.lHandles);
    const WallMs cycleEnd = FirstCycleEnd(log);
    // The window runs from the end of the first cycle to the start of the last later visit.
    // Without such a visit it runs to the last frame.
    const WallMs roundEnd = cycleEnd < 0 ? -1 : LastVisitStartAfter(log, cycleEnd);
    if (roundEnd >= 0)
        lastFrame = std::min(lastFrame, roundEnd);
    std::vector<double> x, memory;
    long lMinHandles = LONG_MAX, lMaxHandles = LONG_MIN;
    for (const TSample& sample : run.samples)
    {
        const WallMs wall = Unwrap(sample.wall, log.start);
        // Without a finished first cycle every sample is left out, and the check then fails for
        // want of samples.
        if (cycleEnd < 0 || wall < cycleEnd || wall > lastFrame)
            continue;
        // Seconds since the window's start keep the sums of squares in TrendRise small, which
        // suits their precision.
        x.push_back(double(wall - cycleEnd) / 1000.0);
        memory.push_back(sample.dPagefileMB);
        lMinHandles = std::min(lMinHandles, sample.lHandles);
        lMaxHandles = std::max(lMaxHandles, sample.lHandles);
    }
    // A trend needs two points. With fewer the check fails instead of being left out, so a run
    // that was too short cannot pass.
    if (x.size() < 2)
    {
        checks.Add("no memory or handle trend after the first island cycle", false,
                   std::to_string(x.size()) + " sample(s) after the first cycle" +
                       (cycleEnd < 0 ? " (the log never ends it)" : ""));
        return;
    }
    // The fit uses all samples, so a single high first or last value weighs less than in a plain
    // difference.
    const double dRise = TrendRise(x, memory);
    char szText[200];
    std::snprintf(szText, sizeof(szText),
                  "%u samples over %.0f s (to %s): committed memory %.2f to %.2f MB, fitted rise %.3f MB; handles %ld to %ld",
                  unsigned(x.size()), x.back() - x.front(), roundEnd >= 0 ? "a later visit's start" : "the last frame",
                  memory.front(), memory.back(), dRise, lMinHandles, lMaxHandles);
    // Allows a fitted rise below 1 MB and a range of 4 handles: 210 to 214 passes, 210 to 215
    // fails. A negative handle count anywhere in the window fails too.
    checks.Add("no memory or handle trend after the first island cycle",
               dRise < 1.0 && lMinHandles >= 0 && lMaxHandles - lMinHandles <= 4, szText);
}

void CheckCapture(const TOptions& options, CChecks& checks)
{
    // Without a capture no check is added, so the outcome of the run does not depend on it.
    if (options.strCapture.empty())
    {
        std::printf("No sound capture asked for\n");
        return;
    }
    const TCaptureFigures figures = MeasureCapture(options.strCapture);
    char szText[256];
    if (!figures.bRead)
    {
        checks.Add("sound capture without silence over 1 s", false, figures.strError);
        return;
    }
    std::snprintf(szText, sizeof(szText),
                  "%.1f s of recording at %u Hz; first sound at %.2f s, last at %.2f s; longest silence between "
                  "%.2f s at %.2f s",
                  figures.dSeconds, figures.uRate, figures.dFirstSound, figures.dLastSound, figures.dLongestSilence,
                  figures.dSilenceAt);
    // A silent recording has a longest silence of 0, as there are no two sounds to measure
    // between. Only the first sound, -1 in that case, gives it away.
    checks.Add("sound capture without silence over 1 s", figures.dFirstSound >= 0.0 && figures.dLongestSilence <= 1.0,
               figures.dFirstSound < 0.0 ? std::string("silent throughout; ") + szText : szText);
}

void ReportFrameTimes(const TOptions& options, const CTimeline& timeline, const TRunLog& log, CChecks& checks)
{
    const std::vector<TFrame>& frames = timeline.Frames();
    // 10 shots every 5 s make 10 * 5 * 25 = 1250 frames; one more or one fewer fails the check.
    const long long nExpected = static_cast<long long>(options.iShots) * options.iInterval * TestFramesPerSecond;
    checks.Add("frame times recorded", static_cast<long long>(frames.size()) == nExpected,
               std::to_string(frames.size()) + " of " + std::to_string(nExpected) + " frames");
    if (frames.empty())
        return;
    std::vector<double> times;
    times.reserve(frames.size());
    for (const TFrame& frame : frames)
        times.push_back(frame.dMilliseconds);
    // The 100th percentile has the last rank, so it is the maximum.
    const double p50 = Percentile(times, 50), p95 = Percentile(times, 95), p99 = Percentile(times, 99),
                 dMax = Percentile(times, 100);
    std::printf("Frame times: %u frames, p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                unsigned(frames.size()), p50, p95, p99, dMax);
    int iSlow = 0;
    size_t uLine = 0;
    for (const TFrame& frame : frames)
    {
        // Slow means more than three times the median: with a p50 of 20 ms, a frame of 60 ms is
        // passed over and one of 61 ms is listed.
        if (frame.dMilliseconds <= 3.0 * p50)
            continue;
        ++iSlow;
        const WallMs end = frame.start + WallMs(std::ceil(frame.dMilliseconds));
        std::string strEvents;
        // Frames and log lines both ascend in time, so uLine only moves forward and the log is not
        // searched from its start for each slow frame. The inner loop uses its own index, leaving
        // uLine at the first line of this frame.
        while (uLine < log.lines.size() && log.lines[uLine].wall < frame.start)
            ++uLine;
        for (size_t i = uLine; i < log.lines.size() && log.lines[i].wall <= end; ++i)
            strEvents += " | " + log.lines[i].strText.substr(0, 100);
        // With 5 s between shots the remainder is 1 for frames 126, 251 and so on, each following
        // a shot at 125, 250 and so on. Frame 1 has the same remainder but no shot before it.
        std::printf("  slow frame %lld (%.2f s of animation): %.2f ms, state %d%s%s\n", frame.nIndex,
                    double(frame.nIndex) / TestFramesPerSecond, frame.dMilliseconds, timeline.StateAt(frame.nIndex),
                    frame.nIndex % (options.iInterval * TestFramesPerSecond) == 1 && frame.nIndex > 1
                        ? ", first after a shot"
                        : "",
                    strEvents.empty() ? ", no event logged" : strEvents.c_str());
    }
    std::printf("Frames over 3 x p50: %d\n", iSlow);
}
} // namespace

int main(int argc, char** argv)
{
    // Without buffering each line appears at once, so a run of hours can be followed as it goes.
    setvbuf(stdout, nullptr, _IONBF, 0);
    TOptions options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr, "usage: TourSampler --renderer EXE --folder DIR --resources DIR --shots N [--interval S] "
                             "[--sample-seconds S] [--capture WAV] [--state-times I,E,O,D] [--timeout-seconds S]\n");
        return 2;
    }
    CChecks checks;
    std::string strProgram = options.strRenderer;
    if (!options.strStateTimes.empty())
    {
        // The patched copy goes into the run's folder and is started in place of the original,
        // which is only read.
        strProgram = options.strFolder + "Marivelo 3D Screensaver.exe";
        std::string strError;
        if (!PatchStateTimes(options, strProgram, strError))
        {
            std::printf("FAIL shortened tour: %s\n", strError.c_str());
            return 1;
        }
        std::printf("Shortened tour: state times %s (underwater, emersion, on water, diving)\n",
                    options.strStateTimes.c_str());
    }
    // Read before the start, so a wrong resources folder ends the program at once and not after
    // the whole run.
    TFogColours fogs;
    std::string strError;
    if (!ReadFogColours(options.strResources, fogs, strError))
    {
        std::printf("FAIL fog colours: %s not found\n", strError.c_str());
        return 1;
    }

    TRun run;
    std::printf("Renderer: %s, %d shots every %d s, samples every %d s\n", strProgram.c_str(), options.iShots,
                options.iInterval, options.iSampleSeconds);
    if (!RunRenderer(options, strProgram, run))
    {
        std::printf("FAIL the renderer could not be started\n");
        return 1;
    }
    std::printf("Renderer wall time: %.1f s\n", run.dWallSeconds);
    checks.Add("renderer exit code 0", run.lExitCode == 0, "exit code " + std::to_string(run.lExitCode));

    // Read only now that the renderer has ended, when nothing more is added to its files.
    const TRunLog log = ReadRunLog(options.strFolder + "Marivelo.log");
    // log.start moves frames after midnight to the next day just as it did the log's lines;
    // without it CTimeline could not compare the two.
    const std::vector<TFrame> frames = ReadFrameTimes(options.strFolder + "Marivelo-frames.txt", log.start);
    const CTimeline timeline(log, frames);
    // The rate divides by the time between the first and the last frame's start; the minimum of 1
    // ms avoids a division by zero for a single frame.
    if (!frames.empty())
        std::printf("Frames: %u in %.1f s of wall clock, %.1f a second\n", unsigned(frames.size()),
                    double(frames.back().start - frames.front().start) / 1000.0,
                    double(frames.size()) * 1000.0 / double(std::max<WallMs>(1, frames.back().start - frames.front().start)));
    CheckLog(log, checks);
    CheckShots(options, timeline, fogs, checks);
    CheckSamples(run, log, frames, checks);
    CheckCapture(options, checks);
    ReportFrameTimes(options, timeline, log, checks);
    checks.Print();
    // One failed check is enough for exit code 1, the same code as for a run that could not be set
    // up.
    return checks.AllPassed() ? 0 : 1;
}
