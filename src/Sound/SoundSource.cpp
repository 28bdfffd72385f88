/*
 * Looks a sound up among the program's own resources and measures sound files for the readers.
 */
#include "Sound/SoundSource.h"

TSoundResource FindSoundResource(int iResourceId, const char* szName)
{
    TSoundResource resource;
    const HMODULE hModule = GetModuleHandleA(nullptr);
    HRSRC hInfo = nullptr;
    // A number other than 0 decides alone: if it is not found, the name is not tried.
    if (iResourceId != 0)
        hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(iResourceId), MAKEINTRESOURCEA(10));
    else if (szName && *szName)
        hInfo = FindResourceA(hModule, szName, MAKEINTRESOURCEA(10));
    if (!hInfo)
        return resource;
    resource.hResource = LoadResource(hModule, hInfo);
    resource.dwBytes = SizeofResource(hModule, hInfo);
    resource.pData = resource.hResource ? static_cast<const BYTE*>(LockResource(resource.hResource)) : nullptr;
    // Tells a resource that failed to load from one that does not exist.
    resource.bFoundUnusable = !resource.pData;
    return resource;
}

DWORD GetSoundFileBytes(const char* szName)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExA(szName, GetFileExInfoStandard, &data))
        return 0;
    // Larger files are only bounded by the readers' own limit.
    return data.nFileSizeHigh ? MAXDWORD : data.nFileSizeLow;
}
