/*
 * Switches desktop composition off on request and remembers having done so, so that the restore
 * turns it on again only after a switch of its own.
 */
#include "Engine/DesktopComposition.h"

#include "Engine/D3DApplication.h"

bool CDesktopComposition::IsEnabled()
{
    return IsDesktopCompositionEnabled();
}

void CDesktopComposition::Switch(bool bOn)
{
    SetDesktopComposition(bOn);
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
