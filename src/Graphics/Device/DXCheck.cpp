/*
 * Logs the source position of a failure and names HRESULTs, falling back to "Unknown".
 */
#include "Engine/DXCheck.h"

#include "Engine/Log.h"

#include <dxerr9.h>

void LogDXFailure(const char* szFile, unsigned uLine)
{
    g_log.Printf("Error in %s, line %u\n", szFile, uLine);
}

const char* GetDXErrorName(HRESULT hr)
{
    const char* szName = DXGetErrorString9A(hr);
    return szName ? szName : "Unknown";
}
