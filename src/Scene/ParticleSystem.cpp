/*
 * Simulates a system of particles and draws them as camera-facing textured quads with additive
 * blending. Update cuts the elapsed time into steps; a Step gives birth through Emit, then ages
 * and moves the live particles. These form one run from m_uFirst to m_uEnd, so births append at
 * its end and deaths at the front only advance its start. Render turns the run into m_vertices,
 * four per particle, and draws them with the list from BuildIndices. Capacity, vertices, indices
 * and particle storage have to grow together, which Reserve does.
 */
#include "Engine/ParticleSystem.h"

#include "Engine/ControlEffect.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/NoiseModifiers.h"
#include "Engine/Object.h"
#include "Scene/ParticleTextures.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>

#include <emmintrin.h>

namespace
{
const float c_fMaxStep = 0.1f;

// The vertex loop reads a position as four lanes, the fourth being the velocity's x (masked).
static_assert(offsetof(ParticleSystem::TParticle, velocity) == offsetof(ParticleSystem::TParticle, position) + 12,
              "velocity follows position");

__m128 Lanes(const D3DXVECTOR3& v)
{
    return _mm_set_ps(0.0f, v.z, v.y, v.x);
}

float Clamp01(float f)
{
    // NaN (0 / 0 and the like) counts as nothing.
    return f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
}
} // namespace

ParticleSystem::ParticleSystem(IDirect3DDevice9* pDevice, const std::string& strTextureFile,
                               float fParticlesPerSecond, D3DXMATRIX startTransform, D3DXMATRIX startVelocity,
                               D3DXMATRIX gravity, float fLiveTime, float fBirthTime, float fHideTime)
    : m_strTextureFile(strTextureFile), m_fParticlesPerSecond(fParticlesPerSecond), m_startTransform(startTransform),
      m_startVelocity(startVelocity), m_gravity(gravity), m_fLiveTime(fLiveTime), m_fBirthTime(fBirthTime),
      m_fHideTime(fHideTime), m_pDevice(pDevice)
{
    D3DXMatrixIdentity(&m_transform);
    m_pTexture = LoadParticleTexture(strTextureFile, false);
    m_pMap = new DiffuseAlphaMap();
    if (m_pTexture)
        m_pMap->AddTexture(m_pTexture);
    m_pEffect = new CDiffuseEffect(pDevice, m_pMap);
    // The base's own arrays; a derived class reserves its own in its constructor.
    m_uCapacity = ClampCapacity(CapacityFor(fParticlesPerSecond, fLiveTime));
    m_vertices.resize(size_t(m_uCapacity) * 4);
    ReserveParticleStorage();
    BuildIndices();
}

ParticleSystem::~ParticleSystem()
{
    // The effect was built on the map and the map was given the texture, so they go in the reverse
    // order of their making.
    delete m_pEffect;
    delete m_pMap;
    ReleaseParticleTexture(m_pTexture);
}

unsigned ParticleSystem::CapacityFor(float fRate, float fLiveTime)
{
    // Particles alive at once are rate times life: 100 a second living 2.5 s need 250. The negated
    // test sends NaN and negative products to 0, and the upper bound avoids converting a double
    // too large for unsigned, which is undefined. Noise spreads are not counted; Step holds births
    // to the free room.
    const double dCount = double(fRate) * double(fLiveTime);
    if (!(dCount >= 1.0))
        return 0;
    return dCount >= double(UINT_MAX) ? UINT_MAX : unsigned(dCount);
}

unsigned ParticleSystem::ClampCapacity(unsigned uCapacity) const
{
    if (uCapacity <= MaxParticles)
        return uCapacity;
    g_log.Printf("ParticleSystem \"%s\": %u particles asked, 16-bit indices draw at most %u\n",
                 m_strTextureFile.c_str(), uCapacity, MaxParticles);
    return MaxParticles;
}

void ParticleSystem::BuildIndices()
{
    m_indices.resize(size_t(m_uCapacity) * 6);
    for (unsigned k = 0; k < m_uCapacity; ++k)
    {
        // Particle k owns vertices 4k to 4k + 3: k = 2 gives the triangles 8, 9, 10 and 11, 10, 9,
        // sharing the edge 9-10. WORD holds 4k + 3 only while k is below 16384, so the capacity
        // has to pass through ClampCapacity first.
        const WORD w = WORD(4 * k);
        WORD* p = &m_indices[size_t(k) * 6];
        p[0] = w;
        p[1] = WORD(w + 1);
        p[2] = WORD(w + 2);
        p[3] = WORD(w + 3);
        p[4] = WORD(w + 2);
        p[5] = WORD(w + 1);
    }
}

void ParticleSystem::Reserve(unsigned uMaxParticles)
{
    if (uMaxParticles <= m_uCapacity && !m_vertices.empty())
        return;
    // The capacity is set first because the storage and the index list are sized from it.
    m_uCapacity = ClampCapacity(uMaxParticles);
    m_vertices.resize(size_t(m_uCapacity) * 4);
    ReserveParticleStorage();
    BuildIndices();
}

void ParticleSystem::ReserveParticleStorage()
{
    // Twice the capacity: the oldest die at the front, which only moves the first index, and the
    // live run is moved back to the start once the end is reached, one copy a birth at most.
    const size_t uSize = size_t(m_uCapacity) * 2;
    if (m_particles.size() >= uSize)
        return;
    // The live run moves to the start of the new vector and the indices follow: with first 30 and
    // end 80, the 50 particles land in slots 0 to 49 and the indices become 0 and 50.
    std::vector<TParticle> storage(uSize);
    std::copy(m_particles.begin() + m_uFirst, m_particles.begin() + m_uEnd, storage.begin());
    m_uEnd -= m_uFirst;
    m_uFirst = 0;
    m_particles.swap(storage);
}

void ParticleSystem::Reset()
{
    m_uFirst = m_uEnd = 0;
    m_fEmitTime = 0.0f;
}

void ParticleSystem::SetStartPosition(float x, float y, float z)
{
    m_startTransform._41 = x;
    m_startTransform._42 = y;
    m_startTransform._43 = z;
}

void ParticleSystem::SetTimes(float fLive, float fBirth, float fHide, bool bReduceInTime)
{
    SetTimes(fLive, fBirth, fHide);
    m_bReduceInTime = bReduceInTime;
}

void ParticleSystem::SetTimes(float fLive, float fBirth, float fHide)
{
    // Emit copies these times into each particle, so particles already alive keep their own life.
    // The capacity is not recomputed here: a longer life may need a call to Reserve to sustain the
    // full rate.
    m_fLiveTime = fLive;
    m_fBirthTime = fBirth;
    m_fHideTime = fHide;
}

void ParticleSystem::GetTimes(float& fLive, float& fBirth, float& fHide) const
{
    fLive = m_fLiveTime;
    fBirth = m_fBirthTime;
    fHide = m_fHideTime;
}

void ParticleSystem::GetNoiseStartPos(float& x, float& y, float& z) const
{
    x = m_noiseStartPos.x;
    y = m_noiseStartPos.y;
    z = m_noiseStartPos.z;
}

void ParticleSystem::GetNoiseStartVel(float& x, float& y, float& z) const
{
    x = m_noiseStartVel.x;
    y = m_noiseStartVel.y;
    z = m_noiseStartVel.z;
}

void ParticleSystem::GetNoiseGravity(float& x, float& y, float& z) const
{
    x = m_noiseGravity.x;
    y = m_noiseGravity.y;
    z = m_noiseGravity.z;
}

void ParticleSystem::ClearRotationRange(unsigned)
{
    m_uRotationRange = 0;
}

void ParticleSystem::SetEmitter(Object* pEmitter)
{
    // The watch is taken together with the pointer, so that EmissionPoint can tell that the object
    // is gone before touching it.
    m_pEmitter = pEmitter;
    m_emitterWatch = pEmitter ? pEmitter->GetLifetimeToken().Watch() : CLifetimeToken::TWatch();
}

void ParticleSystem::SetFloor(float fHeight, float fDampingX, float fDampingY, float fDampingZ)
{
    // The height is along z. The factors multiply the velocity on each step that ends below the
    // floor, so a z factor of -0.5 turns a fall of -4 into a rise of 2. The position itself is not
    // corrected.
    m_bFloorEnabled = true;
    m_fFloorHeight = fHeight;
    m_floorDamping = D3DXVECTOR3(fDampingX, fDampingY, fDampingZ);
}

void ParticleSystem::SetPulse(bool bOn, float fPhase, float fAmplitude, float fFrequency)
{
    m_bPulse = bOn;
    m_fPulsePhase = fPhase;
    m_fPulseAmplitude = fAmplitude;
    m_fPulseFrequency = fFrequency;
}

void ParticleSystem::SetAlpha(BYTE alpha)
{
    m_pMap->SetAlpha(alpha);
}

BYTE ParticleSystem::GetAlpha() const
{
    return m_pMap->GetAlpha();
}

void ParticleSystem::SetAlphaTexture(const std::string& strFile)
{
    if (!m_pTexture)
    {
        g_log.Printf("ParticleSystem \"%s\": no texture to take the alpha of \"%s\"\n", m_strTextureFile.c_str(),
                     strFile.c_str());
        return;
    }
    WriteAlphaFromPicture(m_pTexture, strFile);
}

void ParticleSystem::Update(float fSeconds)
{
    if (fSeconds == 0.0f)
        return;
    // A step never exceeds 0.1 s, so a long frame cannot throw particles through the floor.
    while (fSeconds > c_fMaxStep)
    {
        // A frame of 0.25 s runs as steps of 0.1, 0.1 and 0.05 s, each with its own births and
        // removals.
        Step(c_fMaxStep);
        fSeconds -= c_fMaxStep;
    }
    Step(fSeconds);
}

void ParticleSystem::Step(float dt)
{
    // Time adds up until it yields a whole birth: at 4 a second without noise and steps of 0.0625
    // s, the count goes 0.25, 0.5, 0.75 and reaches 1 on the fourth step.
    m_fEmitTime += dt;
    if (m_iEmitCount < 0)
        m_iEmitCount = 0;
    // A count that is already positive is used as it is and bypasses the rate.
    if (m_iEmitCount == 0)
    {
        const float fCount = (m_fParticlesPerSecond + RandSigned() * m_fNoiseParticlesPerSecond) * m_fEmitTime;
        // A rate pushed below zero by its noise, or NaN, fails the first test and gives 0; a huge
        // product is cut so that the conversion to int cannot overflow.
        m_iEmitCount = fCount >= 1.0f ? (fCount < float(INT_MAX / 2) ? int(fCount) : INT_MAX / 2) : 0;
    }
    const unsigned uLive = GetParticleCount();
    const unsigned uFree = m_uCapacity > uLive ? m_uCapacity - uLive : 0;
    if (unsigned(m_iEmitCount) > uFree)
        m_iEmitCount = int(uFree);
    if (m_iEmitCount > 0)
    {
        // The clock restarts only when something is born, and any fraction of a birth is dropped
        // with it. A full system keeps adding time, so it can fill freed room at once.
        m_fEmitTime = 0.0f;
        for (; m_iEmitCount > 0; --m_iEmitCount)
            Emit();
    }

    // Oldest first; the dead at the front only move the first index, the others are closed up in
    // place.
    TParticle* pParticles = m_particles.data();
    size_t uFirst = m_uFirst;
    const size_t uEnd = m_uEnd;
    while (uFirst < uEnd && pParticles[uFirst].age > pParticles[uFirst].life)
        ++uFirst;
    const bool bFloor = m_bFloorEnabled;
    // Noise gives particles different lives, so one may die behind an older one. With dead, live,
    // dead, live in slots 0 to 3, uFirst becomes 1, slot 1 stays, slot 3 moves to slot 2 and the
    // end becomes 3.
    size_t uKept = uFirst;
    for (size_t i = uFirst; i < uEnd; ++i)
    {
        TParticle& p = pParticles[i];
        if (p.age > p.life)
            continue;
        // The new velocity feeds the position in the same step, and particles born in this step
        // move too. Age is tested before it advances, so a particle that passes its life here
        // stays in the run until the next step.
        p.age += dt;
        p.velocity.x += dt * p.acceleration.x;
        p.velocity.y += dt * p.acceleration.y;
        p.velocity.z += dt * p.acceleration.z;
        p.position.x += dt * p.velocity.x;
        p.position.y += dt * p.velocity.y;
        p.position.z += dt * p.velocity.z;
        if (bFloor && m_fFloorHeight > p.position.z)
        {
            p.velocity.x *= m_floorDamping.x;
            p.velocity.y *= m_floorDamping.y;
            p.velocity.z *= m_floorDamping.z;
        }
        if (uKept != i)
            pParticles[uKept] = p;
        ++uKept;
    }
    m_uFirst = unsigned(uFirst);
    m_uEnd = unsigned(uKept);
}

D3DXVECTOR3 ParticleSystem::EmissionPoint() const
{
    // Once the emitter is gone, births carry on from the start transform. Only the translation row
    // is read, so the emitter's rotation has no effect.
    if (m_pEmitter && CLifetimeToken::IsAlive(m_emitterWatch))
    {
        const D3DXMATRIX* pWorld = m_pEmitter->GetWorldMatrix();
        return D3DXVECTOR3(pWorld->_41, pWorld->_42, pWorld->_43);
    }
    return D3DXVECTOR3(m_startTransform._41, m_startTransform._42, m_startTransform._43);
}

void ParticleSystem::Emit()
{
    // Each term draws its own rand() whatever its spread, in this order, so that a deterministic
    // run takes the same random sequence with any spreads set.
    TParticle p;
    p.age = 0.0f;
    p.life = m_fLiveTime + RandSigned() * m_fNoiseLiveTime;
    p.birth = m_fBirthTime + RandSigned() * m_fNoiseBirthTime;
    p.hide = m_fHideTime;
    p.size = float(m_uParticleSize) + RandSigned() * m_fNoiseParticleSize;
    p.startAngle = RandSigned() * float(m_uRotationRange);
    // Step does not change the angle, so its cosine and sine are computed once here rather than
    // for each frame.
    p.cosAngle = std::cos(p.startAngle);
    p.sinAngle = std::sin(p.startAngle);
    // Life and birth equal (or crossed): no shrink rather than 0 / 0.
    p.invSpan = p.life - p.birth > 0.0f ? 1.0f / (p.life - p.birth) : 0.0f;
    const D3DXVECTOR3 point = EmissionPoint();
    p.position.x = point.x + RandSigned() * m_noiseStartPos.x;
    p.position.y = point.y + RandSigned() * m_noiseStartPos.y;
    p.position.z = point.z + RandSigned() * m_noiseStartPos.z;
    p.velocity.x = m_startVelocity._41 + RandSigned() * m_noiseStartVel.x;
    p.velocity.y = m_startVelocity._42 + RandSigned() * m_noiseStartVel.y;
    p.velocity.z = m_startVelocity._43 + RandSigned() * m_noiseStartVel.z;
    p.acceleration.x = m_gravity._41 + RandSigned() * m_noiseGravity.x;
    p.acceleration.y = m_gravity._42 + RandSigned() * m_noiseGravity.y;
    p.acceleration.z = m_gravity._43 + RandSigned() * m_noiseGravity.z;
    // The run has reached the end of the storage. With the live count within the capacity, at
    // least half the slots lie free in front of it, so moving it down makes room. The ranges may
    // overlap, which std::copy allows when the destination starts before the source.
    if (m_uEnd == m_particles.size())
    {
        if (m_uFirst == 0)
            return; // no room at all (never with the capacity respected)
        std::copy(m_particles.begin() + m_uFirst, m_particles.begin() + m_uEnd, m_particles.begin());
        m_uEnd -= m_uFirst;
        m_uFirst = 0;
    }
    m_particles[m_uEnd++] = p;
}

ParticleSystem::TFrameAxes ParticleSystem::ComputeFrameAxes() const
{
    D3DXMATRIX worldView;
    // The columns of world times view are the camera's axes expressed in the system's own space.
    // The device applies m_transform to the vertices later, so quads built on these axes end up
    // facing the camera.
    D3DXMatrixMultiply(&worldView, &m_transform, CDeviceManager::GetInstance()->GetTransform(D3DTS_VIEW));
    TFrameAxes axes;
    D3DXVECTOR3 right(worldView._11, worldView._21, worldView._31);
    D3DXVECTOR3 up(worldView._12, worldView._22, worldView._32);
    D3DXVec3Normalize(&axes.right, &right);
    D3DXVec3Normalize(&axes.up, &up);
    D3DXVECTOR3 axis;
    D3DXVec3Cross(&axis, &axes.right, &axes.up);
    // The turn about the axis as a rotation matrix about it would make it (the axis normalised),
    // split into terms fixed for the frame and the particle's cosine and sine.
    D3DXVec3Normalize(&axes.axis, &axis);
    D3DXVec3Cross(&axes.axisCrossRight, &axes.axis, &axes.right);
    D3DXVec3Cross(&axes.axisCrossUp, &axes.axis, &axes.up);
    axes.axisDotRight = D3DXVec3Dot(&axes.axis, &axes.right);
    axes.axisDotUp = D3DXVec3Dot(&axes.axis, &axes.up);
    // A camera without shear or uneven scale (the usual case): the turn reduces to right and up.
    const float e = 1e-6f;
    // For perpendicular unit axes, the axis crossed with right is up and crossed with up is minus
    // right, so both differences vanish. The tolerance is squared because the lengths are.
    const D3DXVECTOR3 dr = axes.axisCrossRight - axes.up, du = axes.axisCrossUp + axes.right;
    axes.bOrthonormal = std::fabs(axes.axisDotRight) < e && std::fabs(axes.axisDotUp) < e &&
                        D3DXVec3LengthSq(&dr) < e * e && D3DXVec3LengthSq(&du) < e * e;
    return axes;
}

void ParticleSystem::ComputeCorners(const TFrameAxes& axes, const TParticle& particle, float fScale,
                                    D3DXVECTOR3& a, D3DXVECTOR3& b) const
{
    // Scalar terms: the vector operators of the maths header are calls, and this runs four times
    // a particle a frame.
    const float h = particle.size * 0.5f * fScale;
    // a and b are the quad's half diagonals. Size 4 at scale 1 gives h = 2: at angle 0, a is 2
    // right and b is 2 up; after a quarter turn c = 0 and s = 2, so with orthonormal axes a is 2
    // up and b is -2 right.
    const float c = h * particle.cosAngle, s = h * particle.sinAngle, t = h - c;
    const float ta = t * axes.axisDotRight, tb = t * axes.axisDotUp;
    a.x = c * axes.right.x + s * axes.axisCrossRight.x + ta * axes.axis.x;
    a.y = c * axes.right.y + s * axes.axisCrossRight.y + ta * axes.axis.y;
    a.z = c * axes.right.z + s * axes.axisCrossRight.z + ta * axes.axis.z;
    b.x = c * axes.up.x + s * axes.axisCrossUp.x + tb * axes.axis.x;
    b.y = c * axes.up.y + s * axes.axisCrossUp.y + tb * axes.axis.y;
    b.z = c * axes.up.z + s * axes.axisCrossUp.z + tb * axes.axis.z;
}

// The system's current birth time decides whether growth applies, but the particle's own one
// divides the age: age 0.2 with own birth 0.5 gives 0.4. An age past its own birth is clamped to
// 1.
float ParticleSystem::GrowInFactor(const TParticle& particle) const
{
    // A particle whose own birth is not positive has no grow-in (no 0 / 0).
    if (particle.age < m_fBirthTime && particle.birth > 0.0f)
        return Clamp01(particle.age / particle.birth);
    return 1.0f;
}

unsigned ParticleSystem::DrawableCount(size_t uVertices) const
{
    // The smallest of three limits, so that a draw cannot run past either array: 10 particles with
    // 32 vertices give at most 8.
    return unsigned(std::min(std::min(size_t(GetParticleCount()), uVertices / 4), m_indices.size() / 6));
}

bool ParticleSystem::HasTexture() const
{
    return m_pMap->GetCurrentTexture() != nullptr;
}

void ParticleSystem::ApplyMaterialAndEffect(IDirect3DDevice9* pDevice)
{
    D3DMATERIAL9 material = {};
    material.Diffuse = material.Ambient = material.Specular = material.Emissive = D3DXCOLOR(1.0f, 1.0f, 1.0f, 0.0f);
    material.Power = 0.0f;
    DX_CHECK(pDevice->SetMaterial(&material));
    m_pEffect->ApplyPass(pDevice, 0);
}

void ParticleSystem::Render()
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // This comes before the early return, so the world transform changes even when nothing is
    // drawn.
    pManager->SetTransform(D3DTS_WORLD, &m_transform);
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    const unsigned n = DrawableCount(m_vertices.size());
    if (n == 0 || !pDevice || !HasTexture())
        return;

    const TFrameAxes axes = ComputeFrameAxes();
    const float fPi = 3.1415927f;
    const float fBirthTime = m_fBirthTime;
    const bool bReduce = m_bReduceInTime, bPulse = m_bPulse;
    const TParticle* pParticles = GetParticles();
    TVertex* pVertices = m_vertices.data();
    // Four lanes at a time: this runs for every particle every frame. Lane 3 stays 0.
    const __m128 right = Lanes(axes.right), up = Lanes(axes.up), axis = Lanes(axes.axis);
    const __m128 crossRight = Lanes(axes.axisCrossRight), crossUp = Lanes(axes.axisCrossUp);
    const __m128 xyzMask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    // Normal y and z, then u and v of each corner.
    const __m128 tail0 = _mm_set_ps(0.0f, 0.0f, 1.0f, 0.0f), tail1 = _mm_set_ps(1.0f, 0.0f, 1.0f, 0.0f);
    const __m128 tail2 = _mm_set_ps(0.0f, 1.0f, 1.0f, 0.0f), tail3 = _mm_set_ps(1.0f, 1.0f, 1.0f, 0.0f);
    for (unsigned i = 0; i < n; ++i)
    {
        const TParticle& q = pParticles[i];
        float k = 1.0f;
        // A particle whose own birth is not positive has no grow-in (no 0 / 0).
        if (q.age < fBirthTime && q.birth > 0.0f)
            k = Clamp01(q.age / q.birth);
        const float fLater = q.age - q.birth;
        // r falls from 1 at the end of birth to 0 at the end of life: birth 1, life 3 and age 2
        // give invSpan 0.5 and r 0.5. A zero invSpan holds r at 1, so nothing shrinks.
        const float r = 1.0f - fLater * q.invSpan;
        if (bReduce && fLater > 0.0f)
            k *= Clamp01(r);
        const float h = q.size * 0.5f * k;
        const float c = h * q.cosAngle, s = h * q.sinAngle;
        const __m128 vc = _mm_set1_ps(c), vs = _mm_set1_ps(s);
        __m128 a = _mm_add_ps(_mm_mul_ps(vc, right), _mm_mul_ps(vs, crossRight));
        __m128 b = _mm_add_ps(_mm_mul_ps(vc, up), _mm_mul_ps(vs, crossUp));
        if (!axes.bOrthonormal)
        {
            const float t = h - c;
            a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(t * axes.axisDotRight), axis));
            b = _mm_add_ps(b, _mm_mul_ps(_mm_set1_ps(t * axes.axisDotUp), axis));
        }
        if (bPulse)
        {
            // Half a sine wave stretches the quad along b only. With phase 0 and frequency 2 it
            // acts while r is between 0.5 and 0 and peaks at r = 0.25, where an amplitude of 0.4
            // makes b 1.4 times as long.
            const float x = (r + m_fPulsePhase) * m_fPulseFrequency * fPi;
            if (x > 0.0f && x < fPi)
                b = _mm_mul_ps(b, _mm_set1_ps(1.0f + m_fPulseAmplitude * std::sin(x)));
        }
        // x, y, z and a 0 that is the normal's x; the rest of each vertex is fixed.
        const __m128 p = _mm_and_ps(_mm_loadu_ps(&q.position.x), xyzMask);
        // Each particle gets 32 floats, so TVertex must stay eight packed floats: position,
        // normal, texture coordinates. The corners are -a, +b, -b and +a, and the middle two form
        // the edge shared by the two triangles.
        float* v = &pVertices[size_t(i) * 4].x;
        _mm_storeu_ps(v, _mm_sub_ps(p, a));
        _mm_storeu_ps(v + 4, tail0);
        _mm_storeu_ps(v + 8, _mm_add_ps(p, b));
        _mm_storeu_ps(v + 12, tail1);
        _mm_storeu_ps(v + 16, _mm_sub_ps(p, b));
        _mm_storeu_ps(v + 20, tail2);
        _mm_storeu_ps(v + 24, _mm_add_ps(p, a));
        _mm_storeu_ps(v + 28, tail3);
    }

    // The effect's pass inside the bracket too, so that nothing of the draw stays on the device.
    pManager->PushStates();
    ApplyMaterialAndEffect(pDevice);
    // Additive blending gives the same sum in any order, so the particles need no sorting; with
    // depth writes off, they do not hide one another.
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    DX_CHECK(pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n * 4, n * 2, m_indices.data(), D3DFMT_INDEX16,
                                             m_vertices.data(), sizeof(TVertex)));
    pManager->PopStates();
}

BYTE PackColourChannel(float fChannel)
{
    if (fChannel >= 1.0f)
        return 255;
    // Negated so that NaN also gives 0. Values between are rounded: 0.5 gives 127.5 + 0.5, stored
    // as 128.
    if (!(fChannel > 0.0f))
        return 0;
    return BYTE(fChannel * 255.0f + 0.5f);
}
