/*
 * Two modifiers that shake a geometry object by overwriting the vertex positions in its meshes.
 * Both build per-vertex records on the first Apply and can weight vertices by their distance from
 * an origin. MaxNoiseModifier computes each position afresh from its rest position plus Perlin
 * noise, so displacement does not build up. RandomVertexModifier advances the current position
 * towards random targets, so it depends on what the mesh holds from the previous call. The records
 * describe the object they were built from, so an instance should serve one object.
 */
#include "Engine/MaxNoiseModifier.h"

#include "Engine/Camera.h"
#include "Engine/FastSqrt.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "Engine/NoiseModifiers.h"
#include "Engine/PerlinNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Shared by the MaxNoiseModifier instances and not owned here; while it is null, those with
// distance fade leave the vertices alone.
Camera* s_pNoiseCamera = nullptr;

// The format with at least two texture sets. The count is a field of the format, not a flag:
// OR-ing D3DFVF_TEX2 into a one-set format would make it three.
DWORD WithTwoTextureSets(DWORD dwFVF)
{
    const DWORD dwCount = (dwFVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (dwCount >= 2)
        return dwFVF;
    return (dwFVF & ~DWORD(D3DFVF_TEXCOUNT_MASK)) | D3DFVF_TEX2;
}

D3DXVECTOR3 PositionAt(const BYTE* pVertices, unsigned uStride, size_t i)
{
    D3DXVECTOR3 p;
    // The position is the first 12 bytes of a vertex; memcpy avoids reading floats through a byte
    // pointer.
    std::memcpy(&p, pVertices + i * uStride, sizeof(p));
    return p;
}
}  // namespace

void MaxNoiseModifier::SetCamera(Camera* pCamera)
{
    s_pNoiseCamera = pCamera;
}

Camera* MaxNoiseModifier::GetCamera()
{
    return s_pNoiseCamera;
}

void MaxNoiseModifier::SetParameters(float fScale, float fSpeed, float fTimeOffset, const D3DXVECTOR3& strength,
                                     bool bWeightByDistance)
{
    // Only these two values go into the records; scale, speed and strength are read afresh in
    // Apply.
    if (fTimeOffset != m_fTimeOffset || bWeightByDistance != m_bWeightByDistance)
        m_bPrepared = false;
    m_fScale = fScale;
    m_fSpeed = fSpeed;
    m_fTimeOffset = fTimeOffset;
    m_strength = strength;
    m_bWeightByDistance = bWeightByDistance;
}

void MaxNoiseModifier::SetTimeOffset(float fTimeOffset)
{
    m_fTimeOffset = fTimeOffset;
    m_bPrepared = false;
}

void MaxNoiseModifier::SetWeightByDistance(bool bWeight)
{
    m_bWeightByDistance = bWeight;
    m_bPrepared = false;
}

void MaxNoiseModifier::SetDistanceFade(bool bOn, float fNear, float fFar)
{
    m_bDistanceFade = bOn;
    m_fFadeNear = fNear;
    m_fFadeFar = fFar;
}

void MaxNoiseModifier::SetDrift(const D3DXVECTOR3& drift, float fDriftSpeed)
{
    m_drift = drift;
    m_fDriftSpeed = fDriftSpeed;
}

void MaxNoiseModifier::Prepare(Object* pObject)
{
    m_bPrepared = true;
    m_vertexRecords.clear();
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    // Rest positions are captured once. A later Prepare finds the vertices already displaced, and
    // reading them again would bake the noise into the rest shape.
    const bool bCapture = m_restPositions.empty();
    for (int m = 0; m < pGeom->GetMeshCount(); ++m)
    {
        Mesh* pMesh = pGeom->GetMesh(m);
        if (bCapture)
        {
            // Comes before the vertex pointer and stride are fetched, since a wider format has
            // another stride.
            pMesh->SetFVF(WithTwoTextureSets(pMesh->GetFVF()));
            std::vector<D3DXVECTOR3> rest(pMesh->GetVertexCount());
            const BYTE* pVertices = pMesh->GetVertices().data();
            for (size_t i = 0; i < rest.size(); ++i)
                rest[i] = PositionAt(pVertices, pMesh->GetStride(), i);
            m_restPositions.push_back(std::move(rest));
        }
        std::vector<TVertexRecord> records;
        // A mesh added after the capture has no rest positions; its empty record list makes Apply
        // leave it alone.
        if (size_t(m) < m_restPositions.size())
        {
            // Weights are the squared share of the largest distance from the mesh's own origin: 5
            // out of 10 gives 0.25.
            float fMaxDistance = -3.4028235e38f;
            for (const D3DXVECTOR3& r : m_restPositions[size_t(m)])
            {
                const float fDistance = m_bWeightByDistance ? D3DXVec3Length(&r) : 0.0f;
                fMaxDistance = std::max(fMaxDistance, fDistance);
                records.push_back(TVertexRecord{r.x, r.y, r.z, fDistance, 0.0f});
            }
            // All vertices at the origin: no vertex is away from it, so none is weighted.
            for (TVertexRecord& record : records)
                record.weight = fMaxDistance > 0.0f ? (record.distance / fMaxDistance) * (record.distance / fMaxDistance)
                                                    : 0.0f;
        }
        m_vertexRecords.push_back(std::move(records));
    }
}

void MaxNoiseModifier::Apply(Object* pObject)
{
    if (!pObject || pObject->GetTypeId() != Object::KindGeometry)
        return;
    if (!m_bPrepared)
        Prepare(pObject);
    const float fTime = float(m_timer.GetTime());
    // A second call at the same timer reading does nothing, so the phase does not advance twice.
    if (std::fabs(fTime - m_fLastTime) < 1.1920929e-7f)
        return;
    // Summing the speed over frames keeps the noise continuous when the speed changes. This
    // happens before the fade tests, so the phase also runs on while the object is out of range.
    m_fPhase += float(m_timer.GetFrameTime()) * m_fSpeed;
    m_fLastTime = fTime;
    float fWeight = 1.0f;
    if (m_bDistanceFade)
    {
        if (!s_pNoiseCamera)
            return;
        const D3DXVECTOR3 toCamera = *pObject->GetPosition() - *s_pNoiseCamera->GetPosition();
        const float d = D3DXVec3Length(&toCamera);
        if (d > m_fFadeNear)
        {
            // An object past the far limit keeps its last displacement. This return also covers a
            // far limit at or below the near one, which would spoil the division. Near 100 and far
            // 300 give 0.75 at distance 150.
            if (d >= m_fFadeFar)
                return;
            fWeight = (m_fFadeFar - d) / (m_fFadeFar - m_fFadeNear);
        }
    }
    m_offset += m_fDriftSpeed * m_drift;
    const float t = m_fTimeOffset + m_fPhase;
    const D3DXVECTOR3 amplitude = m_strength * fWeight;
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    const size_t uMeshes = std::min(size_t(pGeom->GetMeshCount()), m_vertexRecords.size());
    for (size_t m = 0; m < uMeshes; ++m)
    {
        Mesh* pMesh = pGeom->GetMesh(int(m));
        const std::vector<TVertexRecord>& records = m_vertexRecords[m];
        const size_t uCount = std::min(records.size(), size_t(pMesh->GetVertexCount()));
        const unsigned uStride = pMesh->GetStride();
        BYTE* pVertices = pMesh->GetVerticesForWriting();
        for (size_t i = 0; i < uCount; ++i)
        {
            const TVertexRecord& r = records[i];
            const float w = m_bWeightByDistance ? r.weight : 1.0f;
            // The drift offset slides the point where the noise is sampled, not the mesh. Each
            // axis is then displaced by noise of the other two coordinates and time, so one
            // function gives the three axes different patterns.
            const float px = m_fScale * r.x + m_offset.x, py = m_fScale * r.y + m_offset.y,
                        pz = m_fScale * r.z + m_offset.z;
            const float p[3] = {r.x + PerlinNoise3(py, pz, t) * amplitude.x * w,
                                r.y + PerlinNoise3(px, pz, t) * amplitude.y * w,
                                r.z + PerlinNoise3(px, py, t) * amplitude.z * w};
            std::memcpy(pVertices + i * uStride, p, sizeof(p));
        }
    }
}

// An amplitude of zero or less switches its axis off. Speeds are in units per millisecond, because
// Apply's clock counts milliseconds. Targets already drawn stay in force until they are reached.
void RandomVertexModifier::SetParameters(float fAmplitudeX, float fAmplitudeY, float fAmplitudeZ, float fMinSpeed,
                                         float fMaxSpeed)
{
    m_minAmplitude = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    m_maxAmplitude = D3DXVECTOR3(fAmplitudeX, fAmplitudeY, fAmplitudeZ);
    for (int a = 0; a < 3; ++a)
        m_bEnabled[a] = m_maxAmplitude[a] > 0.0f;
    m_minSpeed = D3DXVECTOR3(fMinSpeed, fMinSpeed, fMinSpeed);
    m_maxSpeed = D3DXVECTOR3(fMaxSpeed, fMaxSpeed, fMaxSpeed);
}

void RandomVertexModifier::DrawTarget(TVertexState& state, int a, float fWeight, bool bNegative)
{
    // The weight scales target and speed alike, so the time from rest to target does not depend on
    // it: 4 at speed 0.002 and, at half weight, 2 at 0.001 both take 2000 ms.
    const float fTarget = RandRange(m_minAmplitude[a], m_maxAmplitude[a]) * fWeight;
    state.target[a] = bNegative ? -fTarget : fTarget;
    state.speed[a] = RandRange(m_minSpeed[a], m_maxSpeed[a]) * fWeight;
}

// Zero targets would never move a vertex: each vertex heads for a first target at once.
void RandomVertexModifier::Prepare(Object* pObject, float fNow)
{
    m_bPrepared = true;
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    const D3DXVECTOR3 origin = *pObject->GetLocalPosition();
    for (int m = 0; m < pGeom->GetMeshCount(); ++m)
    {
        const Mesh* pMesh = pGeom->GetMesh(m);
        std::vector<TVertexRecord> records(pMesh->GetVertexCount());
        float fMaxDistance = 0.0f;
        for (size_t i = 0; i < records.size(); ++i)
        {
            records[i].rest = PositionAt(pMesh->GetVertices().data(), pMesh->GetStride(), i);
            const D3DXVECTOR3 d = records[i].rest - origin;
            records[i].distance = FastSqrt(D3DXVec3LengthSq(&d));
            fMaxDistance = std::max(fMaxDistance, records[i].distance);
        }
        std::vector<TVertexState> states(records.size());
        for (size_t i = 0; i < records.size(); ++i)
        {
            // Linear here, squared in MaxNoiseModifier. The farthest vertex gets 1, and one at the
            // origin gets 0 and stays still.
            records[i].weight = fMaxDistance > 0.0f ? records[i].distance / fMaxDistance : 0.0f;
            TVertexState& state = states[i];
            for (int a = 0; a < 3; ++a)
            {
                state.last[a] = fNow;
                state.target[a] = state.speed[a] = 0.0f;
                if (m_bEnabled[a])
                    DrawTarget(state, a, records[i].weight, std::rand() & 1);
            }
        }
        // Appended without clearing, so m_bPrepared has to keep Prepare from running twice.
        m_records.push_back(std::move(records));
        m_states.push_back(std::move(states));
    }
}

void RandomVertexModifier::Apply(Object* pObject)
{
    if (!pObject || pObject->GetTypeId() != Object::KindGeometry)
        return;
    const float fNow = std::trunc(float(GetGlobalTimer()->GetTime() * 1000.0));
    if (!m_bPrepared)
        Prepare(pObject, fNow);
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    const size_t uMeshes = std::min(size_t(pGeom->GetMeshCount()), m_records.size());
    for (size_t m = 0; m < uMeshes; ++m)
    {
        Mesh* pMesh = pGeom->GetMesh(int(m));
        const size_t uCount = std::min(m_records[m].size(), size_t(pMesh->GetVertexCount()));
        const unsigned uStride = pMesh->GetStride();
        BYTE* pVertices = pMesh->GetVerticesForWriting();
        for (size_t i = 0; i < uCount; ++i)
        {
            const TVertexRecord& record = m_records[m][i];
            TVertexState& state = m_states[m][i];
            float position[3];
            // Starts from the position now in the mesh, so a change made elsewhere since the last
            // call carries through.
            std::memcpy(position, pVertices + i * uStride, sizeof(position));
            for (int a = 0; a < 3; ++a)
            {
                if (!m_bEnabled[a])
                    continue;
                const float fDirection = state.target[a] >= 0.0f ? 1.0f : -1.0f;
                position[a] += (fNow - state.last[a]) * fDirection * state.speed[a];
                state.last[a] = fNow;
                const float fLimit = record.rest[a] + state.target[a];
                // The signs differ once the vertex has passed its limit: with rest 10 and target
                // 2, position 12.3 leaves -0.3. It is put back on 12, and the next target lies on
                // the other side of rest, so the vertex swings to and fro.
                if (Sign(fLimit - position[a]) != Sign(state.target[a]))
                {
                    position[a] = fLimit;
                    DrawTarget(state, a, record.weight, !(state.target[a] < 0.0f));
                }
            }
            std::memcpy(pVertices + i * uStride, position, sizeof(position));
        }
    }
}
