// Desktop composition as the animated wallpaper's stop, start and end switch it: the overlay
// path runs with composition off, the window path needs it on. The state and the switch are the
// framework's (IsDesktopCompositionEnabled, SetDesktopComposition); this object remembers whether
// this program turned composition off, so that only that switch is undone: a user who had it off
// keeps it off. Main thread only.
#pragma once

class CDesktopComposition
{
public:
    virtual ~CDesktopComposition() = default;

    // False without dwmapi or when the query fails.
    virtual bool IsEnabled();
    // One call of the switch; failures are not reported (the desktop stays as it is).
    virtual void Switch(bool bOn);

    // Off when it is on, and remembered as this program's doing.
    void TurnOff();
    // On again only when this program turned it off and it is still off.
    void RestoreIfTurnedOff();
    // For a switch made elsewhere (the overlay set-up turns composition off before the device
    // objects exist).
    void NoteTurnedOff() { m_bTurnedOff = true; }
    bool WasTurnedOff() const { return m_bTurnedOff; }

private:
    bool m_bTurnedOff = false;
};
