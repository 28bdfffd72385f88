// The vertex modifiers: object modifiers that deform the meshes of a geometry node in place.
// MaxNoiseModifier displaces every vertex from its rest position by Perlin noise drifting with
// time, optionally weighted by the vertex's distance from the mesh origin and faded out with the
// node's distance from the noise camera; RandomVertexModifier lets every vertex wander towards
// random targets at random speeds. Both write the meshes' vertex data (taken for writing, so the
// next draw uploads it once) and leave other node kinds alone. The noise camera is process-wide:
// the scene sets it to its active camera each frame before the hierarchy update, so modifiers
// fade against the camera of this frame; it is not owned. Main thread only.
#pragma once

#include "Engine/ObjectModifier.h"
#include "Engine/Timer.h"

#include <d3dx9math.h>

#include <vector>

class Camera;
class Object;

class MaxNoiseModifier : public ObjectModifier
{
public:
    struct TVertexRecord
    {
        float x, y, z;   // rest position
        float distance;  // from the mesh origin (with weightByDistance)
        float weight;    // (distance / largest distance of the mesh) squared
    };

    // Null fades nothing: with distance fading on, the modifier then does nothing.
    static void SetCamera(Camera* pCamera);
    static Camera* GetCamera();

    MaxNoiseModifier() = default;

    // Runs at most once per clock tick.
    void Apply(Object* pObject) override;

    void SetParameters(float fScale, float fSpeed, float fTimeOffset, const D3DXVECTOR3& strength,
                       bool bWeightByDistance);
    void SetScale(float fScale) { m_fScale = fScale; }
    void SetSpeed(float fSpeed) { m_fSpeed = fSpeed; }
    void SetStrength(const D3DXVECTOR3& strength) { m_strength = strength; }
    void SetTimeOffset(float fTimeOffset);
    void SetWeightByDistance(bool bWeight);
    // Full effect up to fNear from the camera, none from fFar on.
    void SetDistanceFade(bool bOn, float fNear, float fFar);
    // The noise input drifts by driftSpeed x drift every update.
    void SetDrift(const D3DXVECTOR3& drift, float fDriftSpeed);

    // Captures the rest positions once (the meshes first get at least two texture sets), then
    // the vertex records.
    void Prepare(Object* pObject);
    bool IsPrepared() const { return m_bPrepared; }
    const std::vector<std::vector<TVertexRecord>>& GetVertexRecords() const { return m_vertexRecords; }
    float GetPhase() const { return m_fPhase; }
    CLocalTimer* GetTimer() { return &m_timer; }

private:
    float m_fScale = 1.0f;
    float m_fSpeed = 1.0f;
    float m_fTimeOffset = 0.0f;
    D3DXVECTOR3 m_strength = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    std::vector<std::vector<TVertexRecord>> m_vertexRecords;
    std::vector<std::vector<D3DXVECTOR3>> m_restPositions;
    bool m_bPrepared = false;
    bool m_bWeightByDistance = false;
    float m_fPhase = 0.0f;
    CLocalTimer m_timer;
    bool m_bDistanceFade = false;
    float m_fFadeNear = 0.0f;
    float m_fFadeFar = 100.0f;
    float m_fLastTime = 0.0f;
    D3DXVECTOR3 m_offset = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_drift = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    float m_fDriftSpeed = 0.0f;
};

class RandomVertexModifier : public ObjectModifier
{
public:
    struct TVertexRecord
    {
        D3DXVECTOR3 rest;
        float weight;    // distance / largest distance of the mesh, from the node's local position
        float distance;
    };
    struct TVertexState
    {
        float target[3];  // offset from rest the vertex heads for
        float last[3];    // milliseconds of the last move
        float speed[3];   // position units a millisecond
    };

    // Amplitudes per axis (an axis moves when its amplitude is above 0) and speeds in position
    // units a millisecond.
    void SetParameters(float fAmplitudeX, float fAmplitudeY, float fAmplitudeZ, float fMinSpeed, float fMaxSpeed);
    // The first call records the rest positions and draws each vertex's first targets.
    void Apply(Object* pObject) override;
    const std::vector<std::vector<TVertexState>>& GetStates() const { return m_states; }
    bool IsPrepared() const { return m_bPrepared; }

private:
    void Prepare(Object* pObject, float fNow);
    void DrawTarget(TVertexState& state, int iAxis, float fWeight, bool bNegative);

    bool m_bEnabled[3] = {false, false, false};
    D3DXVECTOR3 m_minAmplitude = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_maxAmplitude = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_minSpeed = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_maxSpeed = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    std::vector<std::vector<TVertexRecord>> m_records;
    std::vector<std::vector<TVertexState>> m_states;
    bool m_bPrepared = false;
};
