#include "Engine/DXCheck.h"

#include "Engine/Log.h"

#include <dxerr9.h>

HRESULT DXCheck(HRESULT hr, const char* szFile, unsigned uLine)
{
    if (FAILED(hr))
        g_log.Printf("Error in %s, line %u\n", szFile, uLine);
    return hr;
}

const char* GetDXErrorName(HRESULT hr)
{
    const char* szName = DXGetErrorString9A(hr);
    return szName ? szName : "Unknown";
}
