/*
 * Turns heights and sampled points into the angles, wake alpha and sound level of one frame. The
 * functions keep no state of their own; only the emersion level carries timers and flags from
 * frame to frame, in the caller's TEmersionFade, so it has to be stepped once per frame. Divisions
 * are left unguarded where FiniteOrZero or a finite check catches the result.
 */
#include "WaterMotion.h"

#include <algorithm>
#include <cmath>

namespace
{
const float HalfPi = 1.5707964f;
const double TwoPi = 6.283185307179586;

float FiniteOrZero(float f)
{
    return std::isfinite(f) ? f : 0.0f;
}
} // namespace

float RollingAmplitude(float fValue, float fCentre, float fMaxRolling)
{
    if (fCentre > fValue)
        return 0.0f;
    return FiniteOrZero((1.0f - fValue / fCentre) * fMaxRolling);
}

float TiltAngle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float fAmplitude, bool bNegateRising)
{
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float h = std::sqrt(dx * dx + dy * dy);
    const float d = std::sqrt(h * h + dz * dz);
    // Written as a negated test so that a NaN distance also leaves here. The acos below gives 0 to
    // pi/2 without a sign, so the direction comes from dz alone.
    if (!(d > 0.0f))
        return 0.0f;
    // h / d can round a hair above 1, where acos has no answer.
    float fAngle = std::acos(std::min(1.0f, h / d)) * fAmplitude;
    if (bNegateRising ? dz > 0.0f : dz < 0.0f)
        fAngle = -fAngle;
    return FiniteOrZero(fAngle);
}

D3DXMATRIX TiltRotation(const D3DXVECTOR3& axis, float fAngle)
{
    D3DXMATRIX m;
    const float fLengthSq = D3DXVec3LengthSq(&axis);
    if (!(fLengthSq > 0.0f) || !std::isfinite(fLengthSq) || !std::isfinite(fAngle))
        return *D3DXMatrixIdentity(&m);
    return *D3DXMatrixRotationAxis(&m, &axis, fAngle);
}

BYTE WakeAlpha(float fHeight, float fCentre, float fMaxAlpha)
{
    if (!(fHeight > fCentre))
        return 0;
    const float fAlpha = FiniteOrZero((1.0f - fHeight / fCentre) * fMaxAlpha);
    // Clamped before the cast, since converting a float outside the BYTE range is undefined.
    // Height -1, centre -4 and maximum 200 give 150.
    return BYTE(std::max(0.0f, std::min(255.0f, fAlpha)));
}

float PropellerAngle(double dSeconds, float fSecondsPerTurn)
{
    return float(std::fmod(TwoPi / double(fSecondsPerTurn) * dSeconds, TwoPi));
}

bool StepEmersionLevel(TEmersionFade& fade, float fValue, float fCentre, float fBlendEnd, float fBlendTarget,
                       float fFrameTime, float* pLevel)
{
    // Only a frame below the centre arms the next dive fade-in, so each one plays once.
    if (fCentre > fValue)
        fade.bDiveArmed = true;
    if (!(fValue > fCentre))
        return false;
    float w = 0.0f;
    if (fCentre != 0.0f && fBlendEnd != 0.0f && fBlendTarget == 0.0f)
        w = std::cos(fValue / fCentre * HalfPi);
    else if (fCentre != 0.0f && fBlendEnd != 0.0f)
    {
        fade.bSurfaceArmed = true;
        bool bFadeIn = true;
        if (fade.fDiveFade <= 0.0f && fade.bDiveArmed)
        {
            fade.fDiveFade = 5.0f;
            fade.bDiveArmed = false;
        }
        else if (fade.fDiveFade == 0.0f)
            bFadeIn = false;
        if (bFadeIn)
        {
            fade.fDiveFade = std::max(0.0f, fade.fDiveFade - fFrameTime);
            w = std::cos(fade.fDiveFade / 5.0f * HalfPi);
            fade.fDiveReference = fValue;
        }
        else
        {
            // A fade-in that ended at the centre height leaves nothing to fall over.
            const float fSpan = fCentre - fade.fDiveReference;
            // 0 at the reference height, 1 at the centre. The factor 3 with the cap at the end
            // holds full level for most of the way: halfway gives 2.12, capped to 1.
            const float fRatio = (fValue - fade.fDiveReference) / fSpan;
            w = fSpan != 0.0f && std::isfinite(fRatio) ? 3.0f * std::cos(fRatio * HalfPi) : 0.0f;
        }
    }
    else if (fValue == 0.0f && fBlendEnd == 0.0f)
    {
        if (fade.fSurfaceFade <= 0.0f && fade.bSurfaceArmed)
        {
            fade.fSurfaceFade = 8.0f;
            fade.bSurfaceArmed = false;
        }
        // Taken before the timer is reduced, so the first frame plays at full level.
        w = std::cos((1.0f - fade.fSurfaceFade * 0.125f) * HalfPi);
        fade.fSurfaceFade = std::max(0.0f, fade.fSurfaceFade - fFrameTime);
    }
    *pLevel = std::min(1.0f, FiniteOrZero(w));
    return true;
}
