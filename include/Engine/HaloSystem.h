// Halo sprites: glow squares drawn in screen space over points of the world (the spot-light
// glasses). Each frame a halo's point is projected; a halo in the viewport and within its show
// radius asks the device by an occlusion query of that one point whether anything hides it, and
// fades towards full or towards nothing over its show and hide times. It shrinks with distance,
// may wobble, and turns with its horizontal screen position.
//
// The application owns one HaloSystem and calls Render once a frame after the scene, with fog
// off. The system owns its halos and its texture cache (one load per file name). A tracked node
// is watched, not owned: once deleted the halo keeps its last transform. Main thread only.
#pragma once

#include "Engine/LifetimeToken.h"
#include "Engine/Timer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <map>
#include <string>
#include <vector>

class Camera;
class CDiffuseEffect;
class DiffuseAlphaMap;
class Object;

// A screen vertex: D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1.
struct THaloVertex
{
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float u, v;
};
static_assert(sizeof(THaloVertex) == 32, "halo vertex");

class Halo
{
public:
    static constexpr DWORD VertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

    // pTexture (may be null: nothing is drawn) stays the caller's; the device is referenced.
    // Size in pixels at a display width of 1024, times in milliseconds.
    Halo(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTexture, unsigned uSize, const D3DXMATRIX& transform,
         unsigned uHideTime, unsigned uShowTime);
    Halo(const Halo&) = delete;
    Halo& operator=(const Halo&) = delete;
    ~Halo();

    // The drawn edge becomes trunc(size x width / 1024) and the show radius 10 x that edge.
    void SetSize(unsigned uSize);
    unsigned GetScaledSize() const { return m_uScaledSize; }
    void SetShowRadius(float fRadius) { m_fShowRadius = fRadius; }
    float GetShowRadius() const { return m_fShowRadius; }
    void SetTransform(const D3DXMATRIX& transform) { m_transform = transform; }
    const D3DXMATRIX& GetTransform() const { return m_transform; }
    // Its world matrix is copied into the transform every frame while it lives.
    void SetTrackedObject(Object* pObject);
    void ClearTrackedObject() { SetTrackedObject(nullptr); }
    void SetDistanceFade(bool bOn) { m_bDistanceFade = bOn; }
    bool GetDistanceFade() const { return m_bDistanceFade; }

    // Projects the point; true when it lies in the viewport and its depth range.
    bool UpdateScreenPosition();
    // Fades by the time since the last draw and draws the square (nothing below a pixel, beyond
    // the show radius, or without a texture).
    void Draw(Camera* pCamera);

    int GetAlpha() const { return m_iAlpha; }
    const THaloVertex& GetScreenVertex() const { return m_screenVertex; }
    const THaloVertex* GetVertices() const { return m_vertices; }

    int m_iVisible = 0;
    bool m_bEnabled = true;
    bool m_bJitter = true;
    int m_iMaxAlpha = 255;
    float m_fRotationSpeed = 0.0f; // degrees per pixel of horizontal screen position
    float m_fSizeJitterAmplitude = 20.0f;
    float m_fXJitterAmplitude = 1.0f, m_fYJitterAmplitude = 1.0f;

private:
    // One fade step towards full (visible) or nothing; the part of a step below one unit of
    // alpha is carried to the next frame, so long fade times still fade at a high frame rate.
    void Fade(double dElapsed);
    // The wobble's size offset; moves the screen vertex.
    float Jitter();
    bool HasTexture() const;

    THaloVertex m_screenVertex = {0, 0, 0, 1, 0, 0, 0, 0};
    THaloVertex m_pixelVertex = {0, 0, 0, 1, 0, 0, 0, 0};
    CLocalTimer m_timer;
    bool m_bDistanceFade = true;
    int m_iAlpha = 255;
    double m_dFadeCarry = 0.0;
    int m_iFadeDirection = 0;
    unsigned m_uHideTime, m_uShowTime;
    double m_dLastTime, m_dLastJitterTime; // milliseconds of the halo's clock
    float m_fShowRadius;
    float m_fWidthScale = 1.0f;
    float m_fSizeJitter = 0.0f, m_fPreviousSizeJitter = 0.0f;
    float m_fXJitter = 0.0f, m_fYJitter = 0.0f, m_fPreviousXJitter = 0.0f, m_fPreviousYJitter = 0.0f;
    float m_fJitterPhase = 0.0f;
    unsigned m_uScaledSize = 0;
    D3DXMATRIX m_transform;
    DiffuseAlphaMap* m_pMap;
    CDiffuseEffect* m_pEffect;
    THaloVertex m_vertices[4] = {};
    WORD m_indices[6] = {0, 1, 2, 3, 2, 1};
    IDirect3DDevice9* m_pDevice;
    Object* m_pTrackedObject = nullptr;
    CLifetimeToken::TWatch m_trackedWatch;
};

class HaloSystem
{
public:
    // The longest wait for an occlusion query's answer; then the point counts as hidden.
    static constexpr unsigned QueryTimeoutMs = 250;

    // The device is not owned; halos hold a reference of their own.
    explicit HaloSystem(IDirect3DDevice9* pDevice);
    HaloSystem(const HaloSystem&) = delete;
    HaloSystem& operator=(const HaloSystem&) = delete;
    ~HaloSystem();

    // The halo's index. The texture (A8R8G8B8, full mip chain; alpha from colour for ".jpg" and
    // ".bmp") is loaded once per file name; one that cannot be loaded gives a halo that draws
    // nothing (logged).
    unsigned AddHalo(const std::string& strFile, unsigned uSize, const D3DXMATRIX& transform, unsigned uHideTime,
                     unsigned uShowTime);
    // Visibility of every halo, then the draws, in index order.
    void Render(Camera* pCamera);
    // Deletes every halo and lets the textures go.
    void Clear();

    // Index setters: an index out of range is ignored (SetHaloSize logs it).
    void SetHaloSize(unsigned uIndex, unsigned uSize);
    void SetShowRadius(unsigned uIndex, float fRadius);
    float GetShowRadius(unsigned uIndex) const;
    void SetHaloEnabled(unsigned uIndex, bool bEnabled);
    void DisableJitter(unsigned uIndex);
    void SetJitterSize(unsigned uIndex, float fAmplitude);
    void EnableDistanceFade(unsigned uIndex);

    unsigned GetHaloCount() const { return unsigned(m_halos.size()); }
    Halo* GetHalo(unsigned uIndex) const { return uIndex < m_halos.size() ? m_halos[uIndex] : nullptr; }
    size_t GetTextureCount() const { return m_textures.size(); }

    // Whether at least one pixel of the halo's point passes the depth test. Any answer of the
    // query but "not yet" ends the wait, and so does QueryTimeoutMs: both count as hidden.
    static bool QueryVisibility(IDirect3DDevice9* pDevice, const Halo& halo);

private:
    std::vector<Halo*> m_halos;
    IDirect3DDevice9* m_pDevice;
    std::map<std::string, IDirect3DTexture9*> m_textures;
};
