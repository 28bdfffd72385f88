#include "Engine/DesktopComposition.h"

#include <windows.h>

namespace
{
typedef HRESULT(WINAPI* PFN_DwmIsCompositionEnabled)(BOOL*);
typedef HRESULT(WINAPI* PFN_DwmEnableComposition)(UINT);

// Loaded per call and let go again: the wallpaper asks only at its starts and stops.
HMODULE DwmLibrary()
{
    return LoadLibraryA("dwmapi.dll");
}
} // namespace

bool CDesktopComposition::IsEnabled()
{
    HMODULE hDwm = DwmLibrary();
    if (!hDwm)
        return false;
    auto pfn = reinterpret_cast<PFN_DwmIsCompositionEnabled>(
        reinterpret_cast<void*>(GetProcAddress(hDwm, "DwmIsCompositionEnabled")));
    BOOL bEnabled = FALSE;
    const bool bOn = pfn && SUCCEEDED(pfn(&bEnabled)) && bEnabled > 0;
    FreeLibrary(hDwm);
    return bOn;
}

void CDesktopComposition::Switch(bool bOn)
{
    HMODULE hDwm = DwmLibrary();
    if (!hDwm)
        return;
    auto pfn = reinterpret_cast<PFN_DwmEnableComposition>(
        reinterpret_cast<void*>(GetProcAddress(hDwm, MAKEINTRESOURCEA(102))));
    if (pfn)
        pfn(bOn ? 1u : 0u);
    FreeLibrary(hDwm);
}

void CDesktopComposition::TurnOff()
{
    if (!IsEnabled())
        return;
    Switch(false);
    m_bTurnedOff = true;
}

void CDesktopComposition::RestoreIfTurnedOff()
{
    if (!m_bTurnedOff)
        return;
    m_bTurnedOff = false;
    if (!IsEnabled())
        Switch(true);
}
