// Where the readers find a sound: a compiled-in RT_RCDATA resource of the program by number, or
// by name, else a file of that name.
#pragma once

#include <windows.h>

struct TSoundResource
{
    HGLOBAL hResource = nullptr;
    const BYTE* pData = nullptr;
    DWORD dwBytes = 0;
    // The resource exists but could not be loaded or locked.
    bool bFoundUnusable = false;
};

// The resource iResourceId (when not 0) or szName; pData null when there is none.
TSoundResource FindSoundResource(int iResourceId, const char* szName);
// The size of a file, 0 when it cannot be read.
DWORD GetSoundFileBytes(const char* szName);
