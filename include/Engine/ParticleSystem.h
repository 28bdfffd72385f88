// CPU particle systems: ParticleSystem emits textured particles at a jittered rate from a point
// (a fixed start position or an emitter node's world position), moves them by a start velocity
// and a constant acceleration, lets them grow in and optionally shrink away, and draws them as
// camera-facing, randomly turned squares with one indexed user-pointer draw, additively blended.
// Smoke adds a vertex colour with a per-particle alpha, so particles can fade instead of shrink,
// and offers alpha-blended drawing styles.
//
// A system is not a scene node: the application owns it, places it (transform, start position or
// emitter) and drives it once a frame by Update (seconds) and one drawing operation. Particles
// live in storage sized by Reserve, oldest first, so a frame allocates nothing. Drawing goes
// through the render device wrapper's device and caches and leaves no cached state behind. The
// emitter node is watched, not owned: once it is deleted the start position is used again.
// Main thread only.
#pragma once

#include "Engine/LifetimeToken.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

class CDiffuseEffect;
class DiffuseAlphaMap;
class Object;

class ParticleSystem
{
public:
    // 16-bit indices reach 65,536 vertices: four a particle.
    static constexpr unsigned MaxParticles = 16384;

    // Loads textureFile from the main storage as an A8R8G8B8 texture with a full mip chain (alpha
    // from colour for a ".jpg" name) and reserves trunc(particlesPerSecond x liveTime) particles.
    // Times in seconds; the matrices' fourth rows carry the start point, velocity and
    // acceleration. A file that cannot be loaded leaves a system that draws nothing (logged).
    ParticleSystem(IDirect3DDevice9* pDevice, const std::string& strTextureFile, float fParticlesPerSecond,
                   D3DXMATRIX startTransform, D3DXMATRIX startVelocity, D3DXMATRIX gravity, float fLiveTime,
                   float fBirthTime, float fHideTime);
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;
    virtual ~ParticleSystem();

    // Room for n live particles (at most MaxParticles; more is logged and cut). Nothing when n is
    // not above the capacity and the arrays exist. Below the live count the oldest particles
    // stay; drawing and emission keep within the arrays.
    virtual void Reserve(unsigned uMaxParticles);
    // Emission, ageing, motion and removal in steps of at most 0.1 s; 0 does nothing.
    virtual void Update(float fSeconds);
    // Additive camera-facing squares, WORLD = the system's transform.
    virtual void Render();

    // Deletes every particle; the emission clock starts again.
    void Reset();

    void SetTransform(const D3DXMATRIX& matrix) { m_transform = matrix; }
    const D3DXMATRIX& GetTransform() const { return m_transform; }
    void SetStartTransform(const D3DXMATRIX& matrix) { m_startTransform = matrix; }
    void SetStartPosition(float x, float y, float z);
    void SetStartVelocity(const D3DXMATRIX& matrix) { m_startVelocity = matrix; }
    void SetGravity(const D3DXMATRIX& matrix) { m_gravity = matrix; }
    void SetTimes(float fLive, float fBirth, float fHide, bool bReduceInTime);
    void SetTimes(float fLive, float fBirth, float fHide);
    void GetTimes(float& fLive, float& fBirth, float& fHide) const;
    void SetParticlesPerSecond(float fRate) { m_fParticlesPerSecond = fRate; }
    float GetParticlesPerSecond() const { return m_fParticlesPerSecond; }
    // The diagonal of a drawn square, in system units.
    void SetParticleSize(unsigned uSize) { m_uParticleSize = uSize; }
    unsigned GetParticleSize() const { return m_uParticleSize; }

    // Random spreads: each term of a new particle is base + RandSigned() x spread.
    void SetNoiseStartPos(float x, float y, float z) { m_noiseStartPos = D3DXVECTOR3(x, y, z); }
    void GetNoiseStartPos(float& x, float& y, float& z) const;
    void SetNoiseStartVel(float x, float y, float z) { m_noiseStartVel = D3DXVECTOR3(x, y, z); }
    void GetNoiseStartVel(float& x, float& y, float& z) const;
    void SetNoiseGravity(float x, float y, float z) { m_noiseGravity = D3DXVECTOR3(x, y, z); }
    void GetNoiseGravity(float& x, float& y, float& z) const;
    void SetNoiseParticleSize(float f) { m_fNoiseParticleSize = f; }
    float GetNoiseParticleSize() const { return m_fNoiseParticleSize; }
    void SetNoiseParticlesPerSecond(float f) { m_fNoiseParticlesPerSecond = f; }
    float GetNoiseParticlesPerSecond() const { return m_fNoiseParticlesPerSecond; }
    void SetNoiseLiveTime(float f) { m_fNoiseLiveTime = f; }
    float GetNoiseLiveTime() const { return m_fNoiseLiveTime; }
    void SetNoiseBirthTime(float f) { m_fNoiseBirthTime = f; }
    float GetNoiseBirthTime() const { return m_fNoiseBirthTime; }

    // Every later particle unrotated; the argument is not used.
    void ClearRotationRange(unsigned uIgnored = 0);
    // New particles start at the node's world position (its rotation is not applied).
    void SetEmitter(Object* pEmitter);
    void ClearEmitter() { SetEmitter(nullptr); }
    // Below fHeight (z) a particle's velocity is multiplied by the damping, once a step.
    void SetFloor(float fHeight, float fDampingX, float fDampingY, float fDampingZ);
    // Stretches the squares' up diagonal by 1 + amplitude x sin((r + phase) x frequency x pi),
    // r being the share of life after the birth still to come.
    void SetPulse(bool bOn, float fPhase, float fAmplitude, float fFrequency);

    unsigned GetMaxParticles() const { return m_uCapacity; }
    unsigned GetParticleCount() const { return m_uEnd - m_uFirst; }
    // A count set from outside is emitted at the next step instead of the rate (within the free
    // room).
    void SetEmitCount(int iCount) { m_iEmitCount = iCount; }
    int GetEmitCount() const { return m_iEmitCount; }

    DiffuseAlphaMap* GetMap() const { return m_pMap; }
    // The map's alpha byte, the texture factor's alpha of the draw.
    void SetAlpha(BYTE alpha);
    BYTE GetAlpha() const;
    // The picture's colour mean becomes the particle texture's alpha (its colour stays); a file
    // that cannot be loaded, or a system without a texture, changes nothing (logged).
    void SetAlphaTexture(const std::string& strFile);

    struct TParticle
    {
        float age;
        float life;
        float birth;
        float hide;
        float size;
        float startAngle;
        // Fixed at birth: the turn's cosine and sine, and 1 / (life - birth), 0 when that is not
        // positive.
        float cosAngle, sinAngle, invSpan;
        D3DXVECTOR3 position;
        D3DXVECTOR3 velocity;
        D3DXVECTOR3 acceleration;
    };
    // The GetParticleCount live particles, oldest first.
    const TParticle* GetParticles() const { return m_particles.data() + m_uFirst; }

protected:
    // The camera's right and up axes in system space, and the view axis the squares turn about.
    struct TFrameAxes
    {
        D3DXVECTOR3 right, up, axis;
        // axis x right, axis x up, axis . right, axis . up: the rotation about the axis.
        D3DXVECTOR3 axisCrossRight, axisCrossUp;
        float axisDotRight, axisDotUp;
        // Right and up perpendicular unit vectors: the turn needs neither product.
        bool bOrthonormal;
    };
    // The frame's axes from transform x the wrapper's cached VIEW.
    TFrameAxes ComputeFrameAxes() const;
    // The half-diagonals A (along right) and B (along up) of a particle, turned by its start
    // angle and scaled by fScale.
    void ComputeCorners(const TFrameAxes& axes, const TParticle& particle, float fScale, D3DXVECTOR3& a,
                        D3DXVECTOR3& b) const;
    // Grow-in factor in [0, 1]: 1 without a grow-in.
    float GrowInFactor(const TParticle& particle) const;
    // The particles a draw may write: the live ones that the vertex and index arrays hold.
    unsigned DrawableCount(size_t uVertices) const;
    // Fills the index pattern for m_uCapacity quads.
    void BuildIndices();
    // Whether a draw can bind a texture (a missing texture draws nothing).
    bool HasTexture() const;
    // The material and the effect's pass; inside the caller's state bracket.
    void ApplyMaterialAndEffect(IDirect3DDevice9* pDevice);
    // Particle storage for the capacity, the live particles kept.
    void ReserveParticleStorage();
    // Clamps a requested capacity to what 16-bit indices reach (logged).
    unsigned ClampCapacity(unsigned uCapacity) const;
    // Capacity from a rate and a life time: trunc, 0 for anything not positive.
    static unsigned CapacityFor(float fRate, float fLiveTime);

    D3DXMATRIX m_transform;
    // Storage for twice the capacity; the live particles are [m_uFirst, m_uEnd), oldest first.
    std::vector<TParticle> m_particles;
    unsigned m_uFirst = 0, m_uEnd = 0;
    std::vector<WORD> m_indices;
    unsigned m_uCapacity = 0;
    int m_iEmitCount = 0;
    DiffuseAlphaMap* m_pMap = nullptr;
    CDiffuseEffect* m_pEffect = nullptr;
    IDirect3DTexture9* m_pTexture = nullptr; // owned: loaded by the constructor
    std::string m_strTextureFile;
    float m_fEmitTime = 0.0f;
    unsigned m_uRotationRange = 360;
    bool m_bReduceInTime = false;
    unsigned m_uParticleSize = 0;
    float m_fParticlesPerSecond;
    D3DXMATRIX m_startTransform;
    D3DXMATRIX m_startVelocity;
    D3DXMATRIX m_gravity;
    float m_fLiveTime, m_fBirthTime, m_fHideTime;
    D3DXVECTOR3 m_noiseStartPos = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_noiseStartVel = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_noiseGravity = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    float m_fNoiseParticleSize = 0.0f;
    float m_fNoiseParticlesPerSecond = 0.0f;
    float m_fNoiseLiveTime = 0.0f;
    float m_fNoiseBirthTime = 0.0f;
    bool m_bPulse = false;
    float m_fPulsePhase = 0.0f, m_fPulseAmplitude = 0.0f, m_fPulseFrequency = 0.0f;
    Object* m_pEmitter = nullptr;
    CLifetimeToken::TWatch m_emitterWatch;
    bool m_bFloorEnabled = false;
    float m_fFloorHeight = 0.0f;
    D3DXVECTOR3 m_floorDamping = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    IDirect3DDevice9* m_pDevice;

private:
    struct TVertex
    {
        float x, y, z;
        float nx, ny, nz;
        float u, v;
    };
    static_assert(sizeof(TVertex) == 32, "particle vertex");

    void Step(float dt);
    void Emit();
    D3DXVECTOR3 EmissionPoint() const;

    std::vector<TVertex> m_vertices;
};

// Particles with a vertex colour: colour's red, green and blue with a per-particle alpha (1, the
// fade-out or the grow-in). Emission and motion are the base's. Its own vertex array is reserved
// at construction, so it can draw before the application's Reserve.
class Smoke : public ParticleSystem
{
public:
    Smoke(IDirect3DDevice9* pDevice, const std::string& strTextureFile, float fParticlesPerSecond,
          D3DXMATRIX startTransform, D3DXMATRIX startVelocity, D3DXMATRIX gravity, float fLiveTime, float fBirthTime,
          float fHideTime);

    void Reserve(unsigned uMaxParticles) override;
    // Additive: colour and fade-out alpha times the texture, added to the picture.
    void Render() override;
    // Alpha-blended, alpha = 2 x texture alpha x particle alpha.
    virtual void RenderBlended();
    // Alpha-blended with the particle alpha only; it also rises during the grow-in.
    virtual void RenderBlendedFadeIn();
    // The island smoke's draw: RenderBlended.
    void RenderLocal() { RenderBlended(); }

    // Only red, green and blue are used.
    void SetColor(D3DXCOLOR colour) { m_colour = colour; }
    const D3DXCOLOR& GetColor() const { return m_colour; }

    struct TSmokeVertex
    {
        float x, y, z;
        DWORD diffuse;
        DWORD specular;
        float u, v;
    };
    static_assert(sizeof(TSmokeVertex) == 28, "smoke vertex");

private:
    enum EStyle
    {
        StyleAdditive,
        StyleBlended,
        StyleBlendedFadeIn
    };
    void Draw(EStyle style);

    D3DXCOLOR m_colour;
    std::vector<TSmokeVertex> m_smokeVertices;
};

// A channel of a D3DXCOLOR as a byte: 255 from 1 up, 0 from 0 down, else trunc(c x 255 + 0.5).
BYTE PackColourChannel(float fChannel);
