// Start-up to the first present: "Marivelo 3D Screensaver.exe" against the bare Direct3D 9
// program (BareStartup.cpp), each started by CreateProcess from here, alternating, round by round.
//
// How it is measured, without anything added to the engine: the clock starts at the local time
// read just before CreateProcess; the children's moments are the time stamps of their log lines
// (local time in milliseconds, the same clock). The renderer makes a testing run
// "/TESTINGMODE=1,0,1": no frame is drawn before its first shot, so its first Present is the
// first of the shot's presents. It logs nothing between "Run" starting and its first
// "Screenshot:" line, which follows a second Present, the front-buffer read and the screen copy.
// So the renderer's first present lies between its last log line before "Screenshot:" (a lower
// bound) and that line (an upper bound). The bare program stamps right after its first Present
// and again after the same second Present, front-buffer read and screen copy: the ratio compares
// both programs at that same point, where the upper bound holds exactly; the renderer's two bounds
// against the bare program's first present are printed beside it.
//
// The renderer's video-memory survey (WMI) starts on a worker of its own at the start of Create
// and enumerates the video controllers where the size is first read, the adapter's lines before
// Create's capability dump, which wait for it (and for DirectDraw's total when WMI has no answer,
// as under Wine). The ratio is the renderer with that survey in. The survey is also timed here on its own, once a
// round, for comparison. Ratios: the median of the rounds' own ratios (a
// round's pair shares the machine's load of the moment) and the ratio of the medians. Times
// until each child's exit are shown too: both include about 2 s of Wine leaving full screen, the
// renderer's its JPEG, its clean-up and what is left of the survey.
//
// Run inside a display: StartupBenchmark [rounds] (11 by default); "--short" makes one round
// without the warm-up.
#include "BenchmarkArgs.h"
#include "Engine/VideoMemory.h"
#include "Engine/WinUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

const DWORD RunTimeoutMs = 120000;
const char* const c_szMakerKey = "Software\\Quorvantis";
const double DayMs = 86400000.0;

// The Windows path of a file of the build tree (its drive Z: is the Unix root).
std::string WindowsPath(std::string strUnixPath)
{
    std::replace(strUnixPath.begin(), strUnixPath.end(), '/', '\\');
    return "Z:" + strUnixPath;
}

double Seconds()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
}

// Milliseconds since local midnight, the clock of the log's "HH:MM:SS:0mmm - " stamps.
double LocalMs()
{
    FILETIME utc, local;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    const ULONGLONG ull = (ULONGLONG(local.dwHighDateTime) << 32) | local.dwLowDateTime;
    return double(ull % (ULONGLONG(DayMs) * 10000)) / 10000.0;
}

// The stamp of a log line in milliseconds since midnight, or -1.
double StampMs(const std::string& strLine)
{
    unsigned h, m, s, ms;
    if (sscanf(strLine.c_str(), "%2u:%2u:%2u:%4u - ", &h, &m, &s, &ms) != 4)
        return -1.0;
    return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
}

// Milliseconds from dStartMs to a stamp, across midnight too.
double Since(double dStartMs, double dStampMs)
{
    const double d = dStampMs - dStartMs;
    return d < -DayMs / 2 ? d + DayMs : d;
}

std::vector<std::string> ReadLines(const std::string& strPath)
{
    std::vector<std::string> lines;
    std::ifstream file(strPath);
    for (std::string strLine; std::getline(file, strLine);)
        lines.push_back(strLine);
    return lines;
}

struct TChild
{
    bool bOk = false;
    double dStartMs = 0.0; // local time before CreateProcess
    double dExitMs = 0.0;  // from CreateProcess to the end of the wait
};

TChild RunChild(const std::string& strCommand, const std::string& strFolder)
{
    TChild child;
    std::vector<char> command(strCommand.begin(), strCommand.end());
    command.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    child.dStartMs = LocalMs();
    const double dStart = Seconds();
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, strFolder.c_str(), &startup,
                        &process))
    {
        std::printf("CreateProcess failed (%lu): %s\n", GetLastError(), strCommand.c_str());
        return child;
    }
    DWORD dwCode = 1;
    if (WaitForSingleObject(process.hProcess, RunTimeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &dwCode);
    else
        TerminateProcess(process.hProcess, 99);
    child.dExitMs = (Seconds() - dStart) * 1000.0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    child.bOk = dwCode == 0;
    if (!child.bOk)
        std::printf("exit code %lu: %s\n", dwCode, strCommand.c_str());
    return child;
}

struct TSample
{
    double dFirstMs = -1.0;  // bare: first present; renderer: its last line before it (lower bound)
    double dScreenMs = -1.0; // after the second present, the front-buffer read and the screen copy
    double dExitMs = -1.0;
};

TSample RunBare(const std::string& strFolder)
{
    DeleteFileA((strFolder + "StartupBare.log").c_str());
    const TChild child = RunChild("\"" + WindowsPath(MARIVELO_BARE_PATH) + "\"", strFolder);
    TSample sample;
    for (const std::string& strLine : ReadLines(strFolder + "StartupBare.log"))
    {
        if (strLine.find(" - First present") != std::string::npos)
            sample.dFirstMs = Since(child.dStartMs, StampMs(strLine));
        else if (strLine.find(" - Screen read") != std::string::npos)
            sample.dScreenMs = Since(child.dStartMs, StampMs(strLine));
    }
    sample.dExitMs = child.bOk ? child.dExitMs : -1.0;
    return sample;
}

TSample RunRenderer(const std::string& strFolder)
{
    DeleteFileA((strFolder + "Marivelo.log").c_str());
    DeleteFileA((strFolder + "Marivelo01.jpg").c_str());
    const TChild child = RunChild("\"" + WindowsPath(MARIVELO_RENDERER_PATH) + "\" /TESTINGMODE=1,0,1", strFolder);
    TSample sample;
    double dLastMs = -1.0;
    for (const std::string& strLine : ReadLines(strFolder + "Marivelo.log"))
    {
        const double dStamp = StampMs(strLine);
        if (dStamp < 0.0)
            continue;
        if (strLine.find(" - Screenshot:") != std::string::npos)
        {
            sample.dFirstMs = dLastMs;
            sample.dScreenMs = Since(child.dStartMs, dStamp);
            break;
        }
        dLastMs = Since(child.dStartMs, dStamp);
    }
    sample.dExitMs = child.bOk ? child.dExitMs : -1.0;
    return sample;
}

double VideoMemorySurveyMs()
{
    const double dStart = Seconds();
    SurveyVideoMemory();
    return (Seconds() - dStart) * 1000.0;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The renderer's log goes to the benchmark's folder while it runs; the old state comes back.
class CLogsRootDir
{
public:
    explicit CLogsRootDir(const std::string& strFolder)
    {
        m_bHadValue = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "LogsRootDir", m_strOld, true));
        WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "LogsRootDir", strFolder, true);
    }
    ~CLogsRootDir()
    {
        if (m_bHadValue)
        {
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "LogsRootDir", m_strOld, true);
            return;
        }
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szMakerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, "LogsRootDir");
            RegCloseKey(hKey);
        }
    }
    CLogsRootDir(const CLogsRootDir&) = delete;
    CLogsRootDir& operator=(const CLogsRootDir&) = delete;

private:
    bool m_bHadValue = false;
    std::string m_strOld;
};

struct TSeries
{
    std::vector<double> first, screen, exit;

    void Add(const TSample& sample)
    {
        if (sample.dFirstMs >= 0.0)
            first.push_back(sample.dFirstMs);
        if (sample.dScreenMs >= 0.0)
            screen.push_back(sample.dScreenMs);
        if (sample.dExitMs >= 0.0)
            exit.push_back(sample.dExitMs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    const int nRounds = bShort ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    char szCurrent[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, szCurrent);
    const std::string strFolder = std::string(szCurrent) + "\\StartupBenchmark\\";
    CreateDirectoryA(strFolder.c_str(), nullptr);
    CLogsRootDir logs(strFolder);

    if (!bShort)
    {
        RunBare(strFolder); // warm-up: the first process start of a Wine server pays for loading
        RunRenderer(strFolder);
    }
    TSeries bare, renderer;
    std::vector<double> videoMemory, pairedRatios;
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        // Which program goes first changes every round, so a drifting machine favours neither.
        TSample bareSample;
        if (nRound % 2 == 0)
            bareSample = RunBare(strFolder);
        const TSample rendererSample = RunRenderer(strFolder);
        if (nRound % 2 == 1)
            bareSample = RunBare(strFolder);
        videoMemory.push_back(VideoMemorySurveyMs());
        bare.Add(bareSample);
        renderer.Add(rendererSample);
        // A round's pair shares the machine's load of the moment (other work on it comes and goes).
        if (bareSample.dScreenMs > 0.0 && rendererSample.dScreenMs > 0.0)
            pairedRatios.push_back(rendererSample.dScreenMs / bareSample.dScreenMs);
    }
    if (bare.screen.empty() || renderer.screen.empty())
    {
        std::printf("no complete run of %s\n", bare.screen.empty() ? "the bare program" : "the renderer");
        return 1;
    }

    const double dBareFirst = Median(bare.first), dBareScreen = Median(bare.screen);
    const double dRendererLower = Median(renderer.first), dRendererScreen = Median(renderer.screen);
    std::printf("Start-up to the first present, child processes from CreateProcess, alternating; medians of %d "
                "rounds (%zu bare, %zu renderer runs complete)\n",
                nRounds, bare.screen.size(), renderer.screen.size());
    std::printf("Times: local-clock stamps of the children's log lines against the clock read before CreateProcess "
                "(1 ms steps). The renderer runs \"/TESTINGMODE=1,0,1\"; its first present lies between its last log "
                "line before it and its first \"Screenshot:\" line, which comes after a second present, the "
                "front-buffer read and the screen copy. The bare program does the same steps and stamps after its "
                "first present and after them.\n\n");
    std::printf("bare Direct3D 9: first present %7.1f ms, after the screen copy %7.1f ms, exit %7.1f ms\n", dBareFirst,
                dBareScreen, Median(bare.exit));
    std::printf("renderer:        first present %7.1f .. %7.1f ms, after the screen copy %7.1f ms, exit %7.1f ms\n",
                dRendererLower, dRendererScreen, dRendererScreen, Median(renderer.exit));
    std::printf("video-memory survey on its own (SurveyVideoMemory, timed here): %7.1f ms\n\n",
                Median(videoMemory));
    std::printf("ratio renderer / bare, at the same point (after the screen copy): %.3f (of medians %.3f; goal: "
                "within 1.2)\n",
                Median(pairedRatios), dRendererScreen / dBareScreen);
    std::printf("first presents, renderer's bounds / bare:                         %.3f .. %.3f\n",
                dRendererLower / dBareFirst, dRendererScreen / dBareFirst);
    return 0;
}
