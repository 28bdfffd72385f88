// The boat on the waves: the pieces of the per-frame water motion that are plain arithmetic, so
// that their edge cases are checked without a scene. Heights are world z; the centre height is
// where the boat stops counting as surfaced (below 0). Every function gives a finite result for
// any finite input: a single NaN written into "Dummy_waterline01" would blank every later frame,
// since the cameras hold its height.
#pragma once

#include <windows.h>
#include <d3dx9math.h>

// Rolling amplitude: full (fMaxRolling) at the surface, none at the centre height or below it;
// 0 where the ratio is not finite (a centre at 0).
float RollingAmplitude(float fValue, float fCentre, float fMaxRolling);

// The tilt between two sampled water points, as acos(horizontal / full distance) times the
// amplitude; negated when the rise from a to b has the sign bNegateRising names (true: a rise
// is negative). Points at one place tilt nothing.
float TiltAngle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float fAmplitude, bool bNegateRising);

// A rotation about the axis; the identity for a zero or broken axis or angle.
D3DXMATRIX TiltRotation(const D3DXVECTOR3& axis, float fAngle);

// The wake's alpha: (1 - h / centre) x fMaxAlpha above the centre, held to 0 to 255.
BYTE WakeAlpha(float fHeight, float fCentre, float fMaxAlpha);

// The propeller's angle after dSeconds at one turn every fSecondsPerTurn, reduced to [0, 2 pi)
// before it becomes a float: a float of the raw product moves in half-radian steps after a week.
float PropellerAngle(double dSeconds, float fSecondsPerTurn);

// What the emersion sound's level remembers between frames.
struct TEmersionFade
{
    bool bStopped = true;
    float fSurfaceFade = 0.0f; // seconds left of the fade-out at rest on the surface
    bool bSurfaceArmed = true;
    float fDiveFade = 0.0f; // seconds left of the fade-in of a dive
    bool bDiveArmed = true;
    float fDiveReference = 0.0f; // the height where the dive's fade-in ended
};

// One frame of the emersion sound's level from the boat's height (fValue), the centre height,
// the height blend's end time and target, and the frame time. False when the boat is not above
// the centre (the sound is left as it is); else *pLevel is the level, 0 to 1.
bool StepEmersionLevel(TEmersionFade& fade, float fValue, float fCentre, float fBlendEnd, float fBlendTarget,
                       float fFrameTime, float* pLevel);
