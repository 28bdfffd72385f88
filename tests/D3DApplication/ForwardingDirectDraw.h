// An IDirectDraw7 that hands every call to Wine's object but reports the three overlay caps Wine
// lacks (overlay, stretch, destination colour key), and can refuse overlay surfaces of chosen
// FourCC codes: the overlay renderer then runs on Wine's real surfaces.
#pragma once

#include <windows.h>
#include <ddraw.h>

#include <set>

struct TDirectDrawScript
{
    std::set<DWORD> refusedFourCCs;
    IDirectDraw7* pLastCreated = nullptr; // Wine's object behind the last forwarding one (not held)
};

// Read by CreateForwardingDirectDraw; owned by the test.
extern TDirectDrawScript* g_pDirectDrawScript;

HRESULT WINAPI CreateForwardingDirectDraw(GUID* pGuid, LPVOID* ppObject, REFIID riid, IUnknown* pOuter);
