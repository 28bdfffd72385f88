// The noise modifiers that move a whole node: CNoiseCoord, a three-axis generator of smooth
// Perlin noise on its own clocks, and the rotation, translation and scaling modifiers built on it
// (the spot boards sway by noise rotation). Beside them the small random helpers that particles
// and halos share. The modifiers change the finished world matrix of their node each frame and
// make a static node dynamic. Whoever creates a modifier deletes it. Main thread only.
#pragma once

#include "Engine/ObjectModifier.h"
#include "Engine/Timer.h"

#include <d3dx9math.h>

#include <string>

// rand() x 2 / 32767 - 1 in float: [-1, 1], exactly -1 for 0 and 1 for 32767.
float RandSigned();
// rand() / 32767 x (high - low) + low.
float RandRange(float fLow, float fHigh);
// -1 below 0, else 1.
float Sign(float x);

struct TNoiseOffsetParameters
{
    float speed;
    float scale;
    float strengthX, strengthY, strengthZ;
};
// p moved by noise of its own coordinates and the time t.
D3DXVECTOR3 NoiseOffsetPoint(const D3DXVECTOR3& p, float t, const TNoiseOffsetParameters& parameters);

class CNoiseCoord
{
public:
    CNoiseCoord();

    // The three noise values of now; the result is a vector of the generator that the next call
    // overwrites. Axes that are not enabled give 0, in both signed and unsigned output.
    const D3DXVECTOR3& GetValue();

    // Per-axis clock speeds.
    void SetFrequency(float f) { SetFrequency(f, f, f); }
    void SetFrequency(float x, float y, float z);
    void SetFrequency(const D3DXVECTOR3& f) { SetFrequency(f.x, f.y, f.z); }
    D3DXVECTOR3 GetFrequency();
    void SetScale(float f) { m_scale = D3DXVECTOR3(f, f, f); }
    void SetScale(const D3DXVECTOR3& scale) { m_scale = scale; }
    const D3DXVECTOR3& GetScale() const { return m_scale; }
    // Takes effect at the first evaluation only.
    void SetSeed(float f) { m_seed = D3DXVECTOR3(f, f, f); }
    void SetSeed(float x, float y, float z) { m_seed = D3DXVECTOR3(x, y, z); }
    void SetSeed(const D3DXVECTOR3& seed) { m_seed = seed; }
    void SetCoordinate(const D3DXVECTOR3& coordinate) { m_coordinate = coordinate; }
    // Signed output times strength; an axis above 1e-6 in magnitude becomes enabled (never
    // disabled here).
    void SetStrength(float f);
    void SetStrength(float x, float y, float z) { SetStrength(D3DXVECTOR3(x, y, z)); }
    void SetStrength(const D3DXVECTOR3& strength);
    const D3DXVECTOR3& GetStrength() const { return m_strength; }
    // Noise mapped to [0, 1], then to [low, high]; an axis with either end above 1e-6 becomes
    // enabled.
    void SetRange(const D3DXVECTOR3& high, const D3DXVECTOR3& low);
    void GetRange(D3DXVECTOR3* pLow, D3DXVECTOR3* pHigh) const;
    // Fades the multiplier of all three values to fTarget over fSeconds (at once below 2^-23).
    void FadeMultiplier(float fTarget, float fSeconds);
    float GetMultiplier() const { return m_fMultiplier; }
    bool IsAxisEnabled(int iAxis) const { return m_bEnabled[iAxis]; }

protected:
    CLocalTimer m_timerX, m_timerY, m_timerZ;
    float m_startOffset[3];
    D3DXVECTOR3 m_coordinate = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_scale = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_seed = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_strength = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_minimum = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    bool m_bSignedOutput = true;
    bool m_bRangeMode = false;
    bool m_bEnabled[3] = {false, false, false};
    float m_fMultiplier = 1.0f;
    bool m_bFading = false;
    CLocalTimer m_fadeTimer;
    float m_fFadeFrom = 0.0f;
    float m_fFadeTo = 0.0f;
    D3DXVECTOR3 m_value = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
};

// Turns the node in its own frame by the noise of its world position.
class CNoiseRotation : public ObjectModifier, public CNoiseCoord
{
public:
    void Apply(Object* pObject) override;
    std::string GetName() override { return "NoiseRotation"; }
};

// Moves the node along the world axes by the noise.
class CNoiseTranslation : public ObjectModifier, public CNoiseCoord
{
public:
    void Apply(Object* pObject) override;
    std::string GetName() override { return "NoiseTranslation"; }
};

// Scales the node in its own frame by the noise.
class CNoiseScaling : public ObjectModifier, public CNoiseCoord
{
public:
    void Apply(Object* pObject) override;
    std::string GetName() override { return "NoiseScaling"; }
};
