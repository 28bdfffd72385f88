// The fade of the five lamp billboards: a CSpotDisappearModifier on each "bb_Spot_light0N" sets
// the alpha of its billboard's diffuse-alpha map from the angle between the line of sight and the
// lamp's axis, so that a lamp seen along its beam shows no flare.
//
// All modifiers share one camera, set by the render pass every frame. The camera is watched, not
// owned: once it is destroyed the modifiers do nothing until another is set. Main thread only.
#pragma once

#include "Engine/ObjectModifier.h"

class Camera;

class CSpotDisappearModifier : public ObjectModifier
{
public:
    // Radians: at or above the maximum the billboard is opaque, at or below the minimum invisible.
    void SetLimits(float fMaxAngle, float fMinAngle)
    {
        m_fMaxAngle = fMaxAngle;
        m_fMinAngle = fMinAngle;
    }
    float GetMaxAngle() const { return m_fMaxAngle; }
    float GetMinAngle() const { return m_fMinAngle; }
    // Called by the node's hierarchy update; geometry only, and only while a camera is set.
    void Apply(Object* pObject) override;
    // The alpha for an angle in radians (0 to pi/2) between the limits.
    static int AlphaForAngle(float fAngle, float fMaxAngle, float fMinAngle);

private:
    float m_fMaxAngle = 0.5235988f;
    float m_fMinAngle = 0.2617994f;
};

// The camera all spot-disappear modifiers look from; null switches them off.
void SetSpotDisappearCamera(Camera* pCamera);
// Null once the camera set last is destroyed.
Camera* GetSpotDisappearCamera();
