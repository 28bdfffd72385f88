// Direct3D result checking and COM release, shared by every subsystem that calls a device.
//
// DX_CHECK logs a failed call as "Error in <source path>, line <n>" and hands the HRESULT back, so
// that callers keep their own control flow; GetDXErrorName gives the DirectX name of a result for
// log texts. Main thread and audio threads alike (the log is thread-safe).
#pragma once

#include <windows.h>

// Writes the "Error in" line of a failed call; DXCheck calls it only on failure.
void LogDXFailure(const char* szFile, unsigned uLine);

// Inline so that the checked state sets of the device wrapper cost one test on success.
inline HRESULT DXCheck(HRESULT hr, const char* szFile, unsigned uLine)
{
    if (FAILED(hr))
        LogDXFailure(szFile, uLine);
    return hr;
}
#define DX_CHECK(expr) DXCheck((expr), __FILE__, __LINE__)

// The DirectX name of a result ("D3DERR_INVALIDCALL", "E_OUTOFMEMORY" ...); never null.
const char* GetDXErrorName(HRESULT hr);

// Releases a COM pointer and nulls it; a null pointer is left alone.
template <class T>
inline void DXRelease(T*& p)
{
    if (p)
    {
        p->Release();
        p = nullptr;
    }
}
