// Start-up to the first present: "Marivelo 3D Screensaver.exe" against the bare Direct3D 9
// program (BareStartup.cpp), each started by CreateProcess from here, alternating, round by round.
//
// How it is measured, without anything added to the engine: the clock starts at the local time
// read just before CreateProcess; the children's moments are the time stamps of their log lines
// (local time in milliseconds, the same clock). The renderer's first present is its loading
// screen's first frame, which it logs right after that Present ("Loading screen: first frame
// presented"); the bare program stamps right after its first Present. The renderer makes a
// testing run "/TESTINGMODE=1,0,1", whose first "Screenshot:" line follows the whole scene set-up,
// a second Present, the front-buffer read and the screen copy; the bare program stamps after the
// same steps, and that later point is shown too.
//
// WMI apart: the renderer's video-memory survey asks WMI on a worker of its own; the main thread
// waits for its answer before the capability dump, and the renderer logs how long it waited
// ("Waited %u ms for WMI's answer on the video memory"). That wait is taken off the renderer's
// times for the ratios marked so. The survey is also timed here on its own, once a round.
//
// Analytics are on, as for a user: the maker key's "DisableAnalytics" is taken out and
// "AnalyticsServer" points at a loopback collector of this program that holds each answer for
// 2 s. A start-up that waited for a hit would show it in the exit times and in the moment of the
// screen copy against the hits' arrival; the lines printed say when the hits came and whether
// the screen copy came before any answer went out. The old values come back at the end.
//
// Ratios: the median of the rounds' own ratios (a round's pair shares the machine's load of the
// moment) and the ratio of the medians. Times until each child's exit are shown too: both include
// about 2 s of Wine leaving full screen, the renderer's its JPEG and its clean-up.
//
// Run inside a display: StartupBenchmark [rounds] (11 by default); "--short" makes one round
// without the warm-up.
#include "BenchmarkArgs.h"
#include "Engine/VideoMemory.h"
#include "Engine/WinUtils.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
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
    double dFirstMs = -1.0;  // the first present
    double dScreenMs = -1.0; // after the second present, the front-buffer read and the screen copy
    double dWmiMs = 0.0;     // the renderer's wait for WMI's answer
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
    for (const std::string& strLine : ReadLines(strFolder + "Marivelo.log"))
    {
        const double dStamp = StampMs(strLine);
        if (dStamp < 0.0)
            continue;
        unsigned uWaited = 0;
        const size_t nWait = strLine.find(" - Waited ");
        if (nWait != std::string::npos && sscanf(strLine.c_str() + nWait, " - Waited %u ms for WMI", &uWaited) == 1)
            sample.dWmiMs += uWaited;
        if (sample.dFirstMs < 0.0 && strLine.find(" - Loading screen: first frame presented") != std::string::npos)
            sample.dFirstMs = Since(child.dStartMs, dStamp);
        if (strLine.find(" - Screenshot:") != std::string::npos)
        {
            sample.dScreenMs = Since(child.dStartMs, dStamp);
            break;
        }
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

// One value of the maker key set (or taken out, with a null text) while the benchmark runs; the
// old state comes back.
class CMakerValue
{
public:
    CMakerValue(const char* szName, const char* szValue) : m_strName(szName)
    {
        m_bHadValue = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, szName, m_strOld, true));
        if (szValue)
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, szName, szValue, true);
        else
            Delete();
    }
    ~CMakerValue()
    {
        if (m_bHadValue)
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, m_strName.c_str(), m_strOld, true);
        else
            Delete();
    }
    CMakerValue(const CMakerValue&) = delete;
    CMakerValue& operator=(const CMakerValue&) = delete;

private:
    void Delete()
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szMakerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, m_strName.c_str());
            RegCloseKey(hKey);
        }
    }

    std::string m_strName;
    bool m_bHadValue = false;
    std::string m_strOld;
};

// A loopback HTTP collector that answers every request only after HoldMs: a sender that waited
// for its answer would be held that long. Records the local time each request arrived.
class CSlowCollector
{
public:
    static const DWORD HoldMs = 2000;

    CSlowCollector()
    {
        WSADATA data;
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int nLength = sizeof(address);
        if (m_listener == INVALID_SOCKET || bind(m_listener, reinterpret_cast<sockaddr*>(&address), nLength) != 0 ||
            listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &nLength) != 0)
            return;
        m_nPort = ntohs(address.sin_port);
        m_thread = std::thread([this] { Accept(); });
    }
    ~CSlowCollector()
    {
        m_bStop = true;
        if (m_listener != INVALID_SOCKET)
            closesocket(m_listener);
        if (m_thread.joinable())
            m_thread.join();
        for (std::thread& answer : m_answers)
            answer.join();
        if (m_bStarted)
            WSACleanup();
    }
    CSlowCollector(const CSlowCollector&) = delete;
    CSlowCollector& operator=(const CSlowCollector&) = delete;

    unsigned GetPort() const { return m_nPort; }
    // Local times (ms since midnight) of the requests that arrived since the last call.
    std::vector<double> TakeArrivals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> arrivals;
        arrivals.swap(m_arrivals);
        return arrivals;
    }

private:
    void Accept()
    {
        while (!m_bStop)
        {
            const SOCKET connection = accept(m_listener, nullptr, nullptr);
            if (connection == INVALID_SOCKET)
                return;
            m_answers.emplace_back([this, connection] { Answer(connection); });
        }
    }
    // One connection may carry several requests (keep-alive): each is answered after the hold.
    void Answer(SOCKET connection)
    {
        std::string strPending;
        char buffer[4096];
        for (int nRead; (nRead = recv(connection, buffer, sizeof(buffer), 0)) > 0;)
        {
            strPending.append(buffer, size_t(nRead));
            for (size_t nEnd; (nEnd = strPending.find("\r\n\r\n")) != std::string::npos;)
            {
                size_t nBody = 0;
                const size_t nField = strPending.find("Content-Length:");
                if (nField != std::string::npos && nField < nEnd)
                    nBody = size_t(std::strtoul(strPending.c_str() + nField + 15, nullptr, 10));
                if (strPending.size() < nEnd + 4 + nBody)
                    break;
                strPending.erase(0, nEnd + 4 + nBody);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_arrivals.push_back(LocalMs());
                }
                Sleep(HoldMs);
                const char szAnswer[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
                send(connection, szAnswer, int(sizeof(szAnswer) - 1), 0);
            }
        }
        closesocket(connection);
    }

    bool m_bStarted = false;
    SOCKET m_listener = INVALID_SOCKET;
    unsigned m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
    std::vector<std::thread> m_answers; // touched by the accepting thread, joined after it
    std::mutex m_mutex;
    std::vector<double> m_arrivals;
};

struct TSeries
{
    std::vector<double> first, screen, exit, wmi, firstWithoutWmi, screenWithoutWmi;

    void Add(const TSample& sample)
    {
        if (sample.dFirstMs >= 0.0)
        {
            first.push_back(sample.dFirstMs);
            firstWithoutWmi.push_back(sample.dFirstMs - sample.dWmiMs);
        }
        if (sample.dScreenMs >= 0.0)
        {
            screen.push_back(sample.dScreenMs);
            screenWithoutWmi.push_back(sample.dScreenMs - sample.dWmiMs);
        }
        if (sample.dExitMs >= 0.0)
            exit.push_back(sample.dExitMs);
        wmi.push_back(sample.dWmiMs);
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
    CSlowCollector collector;
    if (!collector.GetPort())
    {
        std::printf("no loopback collector (socket error %d)\n", WSAGetLastError());
        return 1;
    }
    const std::string strServer = FormatString("http://localhost:%u", collector.GetPort());
    CMakerValue logs("LogsRootDir", strFolder.c_str()), server("AnalyticsServer", strServer.c_str()),
        analytics("DisableAnalytics", nullptr), sessions("SessionCount", nullptr),
        guid("ClientGuid", nullptr);

    if (!bShort)
    {
        RunBare(strFolder); // warm-up: the first process start of a Wine server pays for loading
        RunRenderer(strFolder);
    }
    TSeries bare, renderer;
    std::vector<double> videoMemory, pairedRatios, pairedScreenRatios, hitDelays;
    int nHits = 0, nScreenBeforeAnswer = 0, nRendererRuns = 0;
    for (int nRound = 0; nRound < nRounds; ++nRound)
    {
        // Which program goes first changes every round, so a drifting machine favours neither.
        TSample bareSample;
        if (nRound % 2 == 0)
            bareSample = RunBare(strFolder);
        collector.TakeArrivals();
        const double dRendererStartMs = LocalMs();
        const TSample rendererSample = RunRenderer(strFolder);
        const std::vector<double> arrivals = collector.TakeArrivals();
        if (nRound % 2 == 1)
            bareSample = RunBare(strFolder);
        videoMemory.push_back(VideoMemorySurveyMs());
        bare.Add(bareSample);
        renderer.Add(rendererSample);
        ++nRendererRuns;
        nHits += int(arrivals.size());
        if (!arrivals.empty())
        {
            hitDelays.push_back(Since(dRendererStartMs, arrivals.front()));
            if (rendererSample.dScreenMs >= 0.0 &&
                rendererSample.dScreenMs < Since(dRendererStartMs, arrivals.front()) + CSlowCollector::HoldMs)
                ++nScreenBeforeAnswer;
        }
        // A round's pair shares the machine's load of the moment (other work on it comes and goes).
        if (bareSample.dFirstMs > 0.0 && rendererSample.dFirstMs > 0.0)
            pairedRatios.push_back((rendererSample.dFirstMs - rendererSample.dWmiMs) / bareSample.dFirstMs);
        if (bareSample.dScreenMs > 0.0 && rendererSample.dScreenMs > 0.0)
            pairedScreenRatios.push_back((rendererSample.dScreenMs - rendererSample.dWmiMs) / bareSample.dScreenMs);
    }
    if (bare.first.empty() || renderer.first.empty())
    {
        std::printf("no complete run of %s\n", bare.first.empty() ? "the bare program" : "the renderer");
        return 1;
    }

    const double dBareFirst = Median(bare.first), dRendererFirst = Median(renderer.first);
    std::printf("Start-up to the first present, child processes from CreateProcess, alternating; medians of %d "
                "rounds (%zu bare, %zu renderer runs complete)\n",
                nRounds, bare.first.size(), renderer.first.size());
    std::printf("Times: local-clock stamps of the children's log lines against the clock read before CreateProcess "
                "(1 ms steps). The renderer's first present is its loading screen's first frame; it runs "
                "\"/TESTINGMODE=1,0,1\" with analytics on (loopback collector, answers held %u ms). \"WMI apart\": "
                "less the renderer's logged wait for WMI's answer.\n\n",
                unsigned(CSlowCollector::HoldMs));
    std::printf("bare Direct3D 9: first present %7.1f ms, after the screen copy %7.1f ms, exit %7.1f ms\n", dBareFirst,
                Median(bare.screen), Median(bare.exit));
    std::printf("renderer:        first present %7.1f ms (WMI apart %7.1f), after the scene set-up and the screen "
                "copy %7.1f ms (WMI apart %7.1f), exit %7.1f ms\n",
                dRendererFirst, Median(renderer.firstWithoutWmi), Median(renderer.screen),
                Median(renderer.screenWithoutWmi), Median(renderer.exit));
    std::printf("renderer's wait for WMI's answer: %7.1f ms; video-memory survey on its own (SurveyVideoMemory, "
                "timed here): %7.1f ms\n",
                Median(renderer.wmi), Median(videoMemory));
    std::printf("analytics: %d hits in %d renderer runs, the first %7.1f ms after the start (median); the screen copy "
                "came before the first answer in %d of %d runs with hits\n\n",
                nHits, nRendererRuns, Median(hitDelays), nScreenBeforeAnswer, int(hitDelays.size()));
    std::printf("ratio renderer / bare, first present, WMI apart: %.3f (of medians %.3f; goal: within 1.2); with "
                "WMI: %.3f\n",
                Median(pairedRatios), Median(renderer.firstWithoutWmi) / dBareFirst, dRendererFirst / dBareFirst);
    std::printf("ratio after the screen copy (the renderer's whole scene set-up in), WMI apart: %.3f\n",
                Median(pairedScreenRatios));
    return 0;
}
