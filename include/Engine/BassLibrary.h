// The optional outside audio library "bass.dll": the entry points the music player resolves by
// name and the music tracks call, with the library's own calling convention (WINAPI), 64-bit
// byte positions and a double for seconds. Filled by CMusicPlayer's constructor, cleared by its
// destructor; main thread only. The library is looked for in the program's own folder only.
#pragma once

#include <windows.h>

#include <cstdint>

typedef BOOL(WINAPI* PFN_BASS_Init)(int iDevice, DWORD dwFrequency, DWORD dwFlags, HWND hWnd, const GUID* pClsid);
typedef BOOL(WINAPI* PFN_BASS_Free)();
typedef BOOL(WINAPI* PFN_BASS_SetConfig)(DWORD dwOption, DWORD dwValue);
typedef DWORD(WINAPI* PFN_BASS_GetConfig)(DWORD dwOption);
typedef DWORD(WINAPI* PFN_BASS_GetVersion)();
typedef DWORD(WINAPI* PFN_BASS_StreamCreateFile)(BOOL bMemory, const void* pFile, uint64_t qwOffset, uint64_t qwLength,
                                                 DWORD dwFlags);
typedef BOOL(WINAPI* PFN_BASS_StreamFree)(DWORD hStream);
typedef BOOL(WINAPI* PFN_BASS_ChannelPlay)(DWORD hChannel, BOOL bRestart);
typedef BOOL(WINAPI* PFN_BASS_ChannelStop)(DWORD hChannel);
typedef int(WINAPI* PFN_BASS_ErrorGetCode)();
typedef DWORD(WINAPI* PFN_BASS_ChannelIsActive)(DWORD hChannel);
typedef DWORD(WINAPI* PFN_BASS_ChannelFlags)(DWORD hChannel, DWORD dwFlags, DWORD dwMask);
typedef DWORD(WINAPI* PFN_BASS_PluginLoad)(const char* szFile, DWORD dwFlags);
typedef uint64_t(WINAPI* PFN_BASS_ChannelGetPosition)(DWORD hChannel, DWORD dwMode);
typedef double(WINAPI* PFN_BASS_ChannelBytes2Seconds)(DWORD hChannel, uint64_t qwBytes);
typedef uint64_t(WINAPI* PFN_BASS_ChannelGetLength)(DWORD hChannel, DWORD dwMode);

// The library's option numbers and flags that this program uses.
enum
{
    BASS_CONFIG_GVOL_STREAM = 5,
    BASS_SAMPLE_LOOP = 4,
    BASS_ACTIVE_PLAYING = 1
};

struct TBassEntryPoints
{
    PFN_BASS_Init pfnInit = nullptr;
    PFN_BASS_Free pfnFree = nullptr;
    PFN_BASS_SetConfig pfnSetConfig = nullptr;
    PFN_BASS_GetConfig pfnGetConfig = nullptr;
    PFN_BASS_GetVersion pfnGetVersion = nullptr;
    PFN_BASS_StreamCreateFile pfnStreamCreateFile = nullptr;
    PFN_BASS_StreamFree pfnStreamFree = nullptr;
    PFN_BASS_ChannelPlay pfnChannelPlay = nullptr;
    PFN_BASS_ChannelStop pfnChannelStop = nullptr;
    PFN_BASS_ErrorGetCode pfnErrorGetCode = nullptr;   // optional
    PFN_BASS_ChannelIsActive pfnChannelIsActive = nullptr;
    PFN_BASS_ChannelFlags pfnChannelFlags = nullptr;
    PFN_BASS_PluginLoad pfnPluginLoad = nullptr;   // optional
    PFN_BASS_ChannelGetPosition pfnChannelGetPosition = nullptr;
    PFN_BASS_ChannelBytes2Seconds pfnChannelBytes2Seconds = nullptr;
    PFN_BASS_ChannelGetLength pfnChannelGetLength = nullptr;

    // The last error code, -1 when the library does not offer one.
    int ErrorCode() const { return pfnErrorGetCode ? pfnErrorGetCode() : -1; }
};

// The process-wide entry points; all null while no player holds a usable library.
extern TBassEntryPoints g_Bass;
