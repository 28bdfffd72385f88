// A stand-in for the outside audio library "bass.dll", for the music tests: it exports the
// sixteen entry points the player resolves, records every call as a text line and answers what
// the test scripts through the StandIn_* exports. Streams have 1000 bytes a second and advance
// only when the test says so (StandIn_Advance), so the player's waits are exact. When
// MARIVELO_BASS_CALLS names a file, every line is appended there too, and so is "unload" when the
// library leaves the process.
#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
// Positions in whole milliseconds (bytes), so that a frame's step never drifts.
struct TStream
{
    long long llLength = 10000;
    long long llPosition = 0;
    bool bPlaying = false;
    bool bLoop = false;
};

struct TState
{
    std::string calls;
    std::set<std::string> failing;
    std::vector<long long> nextLengths;
    std::vector<TStream> streams;
    int iErrorCode = 0;
    DWORD dwVolume = 10000;
};

TState& State()
{
    static TState s_state;
    return s_state;
}

void Record(const std::string& strLine)
{
    State().calls += strLine + "\n";
    char szFile[MAX_PATH] = {};
    if (GetEnvironmentVariableA("MARIVELO_BASS_CALLS", szFile, MAX_PATH))
        if (FILE* pFile = std::fopen(szFile, "ab"))
        {
            std::fprintf(pFile, "%s\n", strLine.c_str());
            std::fclose(pFile);
        }
}

std::string Format(const char* szFormat, ...) __attribute__((format(gnu_printf, 1, 2)));
std::string Format(const char* szFormat, ...)
{
    char szLine[1024];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(szLine, sizeof(szLine), szFormat, args);
    va_end(args);
    return szLine;
}

bool Fails(const char* szName)
{
    return State().failing.count(szName) != 0;
}

TStream* Find(DWORD hStream)
{
    std::vector<TStream>& streams = State().streams;
    return hStream >= 1 && hStream <= streams.size() ? &streams[hStream - 1] : nullptr;
}
}

extern "C" {
BOOL WINAPI BASS_Init(int iDevice, DWORD dwFrequency, DWORD dwFlags, HWND hWnd, const GUID* pClsid)
{
    Record(Format("BASS_Init %d %lu %lu %d %d", iDevice, dwFrequency, dwFlags, hWnd != nullptr, pClsid != nullptr));
    return !Fails("BASS_Init");
}
BOOL WINAPI BASS_Free()
{
    Record("BASS_Free");
    return TRUE;
}
BOOL WINAPI BASS_SetConfig(DWORD dwOption, DWORD dwValue)
{
    Record(Format("BASS_SetConfig %lu %lu", dwOption, dwValue));
    if (dwOption == 5)
        State().dwVolume = dwValue;
    return TRUE;
}
DWORD WINAPI BASS_GetConfig(DWORD dwOption)
{
    Record(Format("BASS_GetConfig %lu", dwOption));
    return dwOption == 5 ? State().dwVolume : 0;
}
DWORD WINAPI BASS_GetVersion()
{
    return 0x02041100;
}
DWORD WINAPI BASS_StreamCreateFile(BOOL bMemory, const void* pFile, uint64_t qwOffset, uint64_t qwLength,
                                   DWORD dwFlags)
{
    // From memory the first bytes name the data; from a file, its name.
    const std::string strWhat =
        bMemory ? std::string(static_cast<const char*>(pFile), 4) : std::string(static_cast<const char*>(pFile));
    Record(Format("BASS_StreamCreateFile %d %s %llu %llu %lu", bMemory, strWhat.c_str(),
                  static_cast<unsigned long long>(qwOffset), static_cast<unsigned long long>(qwLength), dwFlags));
    if (Fails(bMemory ? "BASS_StreamCreateFile memory" : "BASS_StreamCreateFile file"))
        return 0;
    TStream stream;
    if (!State().nextLengths.empty())
    {
        stream.llLength = State().nextLengths.front();
        State().nextLengths.erase(State().nextLengths.begin());
    }
    State().streams.push_back(stream);
    return DWORD(State().streams.size());
}
BOOL WINAPI BASS_StreamFree(DWORD hStream)
{
    Record(Format("BASS_StreamFree %lu", hStream));
    return TRUE;
}
BOOL WINAPI BASS_ChannelPlay(DWORD hStream, BOOL bRestart)
{
    Record(Format("BASS_ChannelPlay %lu %d", hStream, bRestart));
    if (TStream* pStream = Find(hStream))
    {
        pStream->bPlaying = true;
        if (bRestart)
            pStream->llPosition = 0;
    }
    return TRUE;
}
BOOL WINAPI BASS_ChannelStop(DWORD hStream)
{
    Record(Format("BASS_ChannelStop %lu", hStream));
    if (TStream* pStream = Find(hStream))
        pStream->bPlaying = false;
    return TRUE;
}
int WINAPI BASS_ErrorGetCode()
{
    return State().iErrorCode;
}
DWORD WINAPI BASS_ChannelIsActive(DWORD hStream)
{
    const TStream* pStream = Find(hStream);
    return pStream && pStream->bPlaying ? 1 : 0;
}
DWORD WINAPI BASS_ChannelFlags(DWORD hStream, DWORD dwFlags, DWORD dwMask)
{
    Record(Format("BASS_ChannelFlags %lu %lu %lu", hStream, dwFlags, dwMask));
    if (TStream* pStream = Find(hStream))
        pStream->bLoop = (dwFlags & dwMask & 4) != 0;
    return dwFlags;
}
DWORD WINAPI BASS_PluginLoad(const char* szFile, DWORD dwFlags)
{
    Record(Format("BASS_PluginLoad %s %lu", szFile, dwFlags));
    const char* szBase = std::strrchr(szFile, '\\');
    return Fails(szBase ? szBase + 1 : szFile) ? 0 : 1;
}
uint64_t WINAPI BASS_ChannelGetPosition(DWORD hStream, DWORD)
{
    const TStream* pStream = Find(hStream);
    if (!pStream || Fails("BASS_ChannelGetPosition"))
        return ~uint64_t(0);
    return uint64_t(pStream->llPosition);
}
double WINAPI BASS_ChannelBytes2Seconds(DWORD, uint64_t qwBytes)
{
    return double(qwBytes) / 1000.0;
}
uint64_t WINAPI BASS_ChannelGetLength(DWORD hStream, DWORD)
{
    const TStream* pStream = Find(hStream);
    if (!pStream || Fails("BASS_ChannelGetLength"))
        return ~uint64_t(0);
    return uint64_t(pStream->llLength);
}

// The test's side.
void StandIn_Reset()
{
    State() = TState();
}
const char* StandIn_Calls()
{
    return State().calls.c_str();
}
void StandIn_ClearCalls()
{
    State().calls.clear();
}
// An entry point name, "BASS_StreamCreateFile memory"/"file", or a plug-in's file name.
void StandIn_Fail(const char* szName)
{
    State().failing.insert(szName);
}
void StandIn_SetErrorCode(int iCode)
{
    State().iErrorCode = iCode;
}
// The lengths in seconds of the next streams created.
void StandIn_QueueLength(double dSeconds)
{
    State().nextLengths.push_back(std::llround(dSeconds * 1000.0));
}
// Plays every playing stream on by dSeconds: at its end a looped one wraps, another stops.
void StandIn_Advance(double dSeconds)
{
    const long long llStep = std::llround(dSeconds * 1000.0);
    for (TStream& stream : State().streams)
    {
        if (!stream.bPlaying)
            continue;
        stream.llPosition += llStep;
        if (stream.llPosition < stream.llLength)
            continue;
        if (stream.bLoop && stream.llLength > 0)
            stream.llPosition %= stream.llLength;
        else
        {
            stream.llPosition = stream.llLength;
            stream.bPlaying = false;
        }
    }
}
double StandIn_Position(DWORD hStream)
{
    const TStream* pStream = Find(hStream);
    return pStream ? double(pStream->llPosition) / 1000.0 : -1.0;
}
DWORD StandIn_Volume()
{
    return State().dwVolume;
}
}

BOOL WINAPI DllMain(HINSTANCE, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_DETACH)
        Record("unload");
    return TRUE;
}
