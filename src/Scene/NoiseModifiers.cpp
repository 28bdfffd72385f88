/*
 * Drives scene nodes with Perlin noise. CNoiseCoord samples three noise values on three clocks,
 * maps them to a signed or a low-to-high range and scales them by a multiplier that can fade over
 * time. Each Apply turns that vector into a matrix and multiplies it into the node's world matrix,
 * then makes a static node dynamic. The local matrix is left alone, so the effect lasts until the
 * world matrix is next rebuilt.
 */
#include "Engine/NoiseModifiers.h"

#include "Engine/Object.h"
#include "Engine/PerlinNoise.h"

#include <cmath>
#include <cstdlib>

namespace
{
// The smallest normal float: a generator whose start offsets still hold it was never evaluated.
const float s_fUnseeded = 1.1754944e-38f;
const float s_fTiny = 1.1920929e-7f;

// Object::Update skips static nodes, so without this the world matrix would not be rebuilt and
// each Apply would pile onto the last.
void MakeDynamicIfStatic(Object* pObject)
{
    if (pObject->IsStatic())
        pObject->MakeDynamic();
}
}  // namespace

float RandSigned()
{
    return float(std::rand()) * 2.0f / 32767.0f - 1.0f;
}

float RandRange(float fLow, float fHigh)
{
    return float(std::rand()) * (1.0f / 32767.0f) * (fHigh - fLow) + fLow;
}

float Sign(float x)
{
    return x < 0.0f ? -1.0f : 1.0f;
}

// Each shift is sampled from the other two coordinates and time, so moving a point along x leaves
// its x shift unchanged.
D3DXVECTOR3 NoiseOffsetPoint(const D3DXVECTOR3& p, float t, const TNoiseOffsetParameters& parameters)
{
    const float s = parameters.scale, time = parameters.speed * t;
    return p + D3DXVECTOR3(parameters.strengthX * PerlinNoise3(s * p.y, s * p.z, time),
                           parameters.strengthY * PerlinNoise3(s * p.x, s * p.z, time),
                           parameters.strengthZ * PerlinNoise3(s * p.x, s * p.y, time));
}

CNoiseCoord::CNoiseCoord() : m_startOffset{s_fUnseeded, s_fUnseeded, s_fUnseeded} {}

const D3DXVECTOR3& CNoiseCoord::GetValue()
{
    // Copying waits for the first evaluation, so a seed set after construction still counts.
    if (m_startOffset[0] == s_fUnseeded)
    {
        m_startOffset[0] = m_seed.x;
        m_startOffset[1] = m_seed.y;
        m_startOffset[2] = m_seed.z;
    }
    const float tx = float(m_timerX.GetTime()), ty = float(m_timerY.GetTime()), tz = float(m_timerZ.GetTime());
    const float ax = m_coordinate.x * m_scale.x, ay = m_coordinate.y * m_scale.y, az = m_coordinate.z * m_scale.z;
    float value[3] = {0.0f, 0.0f, 0.0f};
    if (m_bEnabled[0])
        value[0] = PerlinNoise3(ay, az, tx + m_startOffset[0]);
    if (m_bEnabled[1])
        value[1] = PerlinNoise3(ax, ty + m_startOffset[1], az);
    if (m_bEnabled[2])
        value[2] = PerlinNoise3(tz + m_startOffset[2], ax, ay);
    for (int i = 0; i < 3; ++i)
    {
        // A disabled axis stays 0 in unsigned output too: 0.5 there would turn the node about an
        // axis nobody asked for.
        if (!m_bEnabled[i])
            continue;
        // Noise of -0.5 becomes 0.25, which a range of 2 to 6 then turns into 3.
        if (!m_bSignedOutput)
            value[i] = (value[i] + 1.0f) * 0.5f;
        if (m_bRangeMode)
            value[i] = m_minimum[i] + (m_strength[i] - m_minimum[i]) * value[i];
        else
            value[i] *= m_strength[i];
    }
    if (m_bFading)
    {
        // The clock runs at one over the fade time, so 1 means done: at 0.25 a fade from 1 to 3
        // gives 1.5.
        const float f = float(m_fadeTimer.GetTime());
        if (f < 1.0f)
            m_fMultiplier = m_fFadeFrom + (m_fFadeTo - m_fFadeFrom) * f;
        else
        {
            m_bFading = false;
            m_fMultiplier = m_fFadeTo;
        }
    }
    m_value = D3DXVECTOR3(value[0], value[1], value[2]) * m_fMultiplier;
    return m_value;
}

void CNoiseCoord::SetFrequency(float x, float y, float z)
{
    m_timerX.SetSpeed(x);
    m_timerY.SetSpeed(y);
    m_timerZ.SetSpeed(z);
}

D3DXVECTOR3 CNoiseCoord::GetFrequency()
{
    return D3DXVECTOR3(m_timerX.GetSpeed(), m_timerY.GetSpeed(), m_timerZ.GetSpeed());
}

void CNoiseCoord::SetStrength(float f)
{
    SetStrength(D3DXVECTOR3(f, f, f));
}

// Axes are only switched on here: a strength near 0 leaves the flag as it was.
void CNoiseCoord::SetStrength(const D3DXVECTOR3& strength)
{
    m_strength = strength;
    m_bSignedOutput = true;
    m_bRangeMode = false;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(strength[i]) > 1e-6f)
            m_bEnabled[i] = true;
}

// The high end shares m_strength with SetStrength, so a later SetStrength replaces it and leaves
// range mode.
void CNoiseCoord::SetRange(const D3DXVECTOR3& high, const D3DXVECTOR3& low)
{
    m_strength = high;
    m_minimum = low;
    m_bSignedOutput = false;
    m_bRangeMode = true;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(high[i]) > 1e-6f || std::fabs(low[i]) > 1e-6f)
            m_bEnabled[i] = true;
}

void CNoiseCoord::GetRange(D3DXVECTOR3* pLow, D3DXVECTOR3* pHigh) const
{
    *pLow = m_minimum;
    *pHigh = m_strength;
}

void CNoiseCoord::FadeMultiplier(float fTarget, float fSeconds)
{
    // Zero and negative times also land here, which keeps the division below away from zero.
    if (fSeconds < s_fTiny)
    {
        m_fMultiplier = fTarget;
        m_bFading = false;
        return;
    }
    m_fFadeFrom = m_fMultiplier;
    m_fFadeTo = fTarget;
    m_bFading = true;
    m_fadeTimer.SetTime(0.0f);
    m_fadeTimer.SetSpeed(1.0f / fSeconds);
}

// The node's position picks the noise, and the rotation goes in front of the world matrix, so the
// node turns about its own origin and stays in place.
void CNoiseRotation::Apply(Object* pObject)
{
    D3DXMATRIX* pWorld = pObject->GetWorldMatrix();
    SetCoordinate(D3DXVECTOR3(pWorld->_41, pWorld->_42, pWorld->_43));
    const D3DXVECTOR3 n = GetValue();
    D3DXMATRIX rx, ry, rz;
    D3DXMatrixIdentity(&rx);
    D3DXMatrixIdentity(&ry);
    D3DXMatrixIdentity(&rz);
    if (std::fabs(n.x) > s_fTiny)
        D3DXMatrixRotationX(&rx, n.x);
    if (std::fabs(n.y) > s_fTiny)
        D3DXMatrixRotationY(&ry, n.y);
    if (std::fabs(n.z) > s_fTiny)
        D3DXMatrixRotationZ(&rz, n.z);
    *pWorld = ry * rx * rz * *pWorld;
    MakeDynamicIfStatic(pObject);
}

// Multiplied behind the world matrix, the shift runs along world axes and ignores the node's
// rotation and scale.
void CNoiseTranslation::Apply(Object* pObject)
{
    const D3DXVECTOR3 n = GetValue();
    D3DXMATRIX t;
    D3DXMatrixTranslation(&t, n.x, n.y, n.z);
    D3DXMATRIX* pWorld = pObject->GetWorldMatrix();
    *pWorld = *pWorld * t;
    MakeDynamicIfStatic(pObject);
}

// The noise is the scale factor itself, so a disabled axis, which gives 0, flattens the node.
void CNoiseScaling::Apply(Object* pObject)
{
    const D3DXVECTOR3 n = GetValue();
    D3DXMATRIX s;
    D3DXMatrixScaling(&s, n.x, n.y, n.z);
    D3DXMATRIX* pWorld = pObject->GetWorldMatrix();
    *pWorld = s * *pWorld;
    MakeDynamicIfStatic(pObject);
}
