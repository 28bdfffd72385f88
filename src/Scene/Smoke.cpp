/*
 * Draws the particles of a ParticleSystem as textured quads, in one of three blending styles.
 * Reserve sizes a vertex array of four vertices for each particle, together with the storage and
 * indices of the base class. The public render methods differ just in the style they hand to Draw,
 * which rebuilds the vertices from the current particles, sets the states and submits them in a
 * single call.
 */
#include "Engine/ParticleSystem.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

Smoke::Smoke(IDirect3DDevice9* pDevice, const std::string& strTextureFile, float fParticlesPerSecond,
             D3DXMATRIX startTransform, D3DXMATRIX startVelocity, D3DXMATRIX gravity, float fLiveTime,
             float fBirthTime, float fHideTime)
    : ParticleSystem(pDevice, strTextureFile, fParticlesPerSecond, startTransform, startVelocity, gravity,
                     fLiveTime, fBirthTime, fHideTime),
      m_colour(1.0f, 1.0f, 1.0f, 1.0f)
{
    // The base constructor's sizing cannot reach this class's Reserve: a smoke drawn before the
    // application reserves must still have its own array.
    m_smokeVertices.resize(size_t(m_uCapacity) * 4);
}

// Capacity never shrinks here: a smaller request returns at once unless the vertex array is still
// empty. The clamped capacity is fixed first because the vertices, particle storage and indices
// must all be sized from the same number.
void Smoke::Reserve(unsigned uMaxParticles)
{
    if (uMaxParticles <= m_uCapacity && !m_smokeVertices.empty())
        return;
    m_uCapacity = ClampCapacity(uMaxParticles);
    m_smokeVertices.resize(size_t(m_uCapacity) * 4);
    ReserveParticleStorage();
    BuildIndices();
}

void Smoke::Render()
{
    Draw(StyleAdditive);
}

void Smoke::RenderBlended()
{
    Draw(StyleBlended);
}

void Smoke::RenderBlendedFadeIn()
{
    Draw(StyleBlendedFadeIn);
}

void Smoke::Draw(EStyle style)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // Through the wrapper, whose WORLD the next draw relies on, with its cached VIEW.
    pManager->SetTransform(D3DTS_WORLD, &m_transform);
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    // The count takes the size of the vertex array into account, because the loop below writes n *
    // 4 vertices into it.
    const unsigned n = DrawableCount(m_smokeVertices.size());
    if (n == 0 || !pDevice || !HasTexture())
        return;

    const TFrameAxes axes = ComputeFrameAxes();
    // The top byte stays free for the alpha, which differs from particle to particle.
    const DWORD dwColour = DWORD(PackColourChannel(m_colour.r)) << 16 | DWORD(PackColourChannel(m_colour.g)) << 8 |
                           DWORD(PackColourChannel(m_colour.b));
    for (unsigned i = 0; i < n; ++i)
    {
        const TParticle& particle = GetParticles()[i];
        // Scales the quad in each style and also serves as the alpha in the fade-in style.
        const float fGrow = GrowInFactor(particle);
        D3DXVECTOR3 a, b;
        ComputeCorners(axes, particle, fGrow, a, b);
        float fAlpha = style == StyleBlendedFadeIn ? fGrow : 1.0f;
        const float fLeft = particle.life - particle.age;
        // In its last stretch of life a particle fades out, and this value replaces the fade-in
        // alpha. With life 5, age 4.5 and hide 2, the remaining 0.5 gives an alpha of 0.25.
        if (m_bReduceInTime && fLeft < particle.hide)
        {
            // A hide time of 0 ends at 0 (-x / 0 and 0 / 0 both count as nothing).
            const float f = fLeft / particle.hide;
            fAlpha = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
        }
        const DWORD dwDiffuse = DWORD(PackColourChannel(fAlpha)) << 24 | dwColour;
        const D3DXVECTOR3& p = particle.position;
        TSmokeVertex* v = &m_smokeVertices[size_t(i) * 4];
        // a and b are the two half diagonals: corners 0 and 3 lie opposite each other, as do 1 and
        // 2. The indices rely on this order.
        v[0] = {p.x - a.x, p.y - a.y, p.z - a.z, dwDiffuse, 0, 0.0f, 0.0f};
        v[1] = {p.x + b.x, p.y + b.y, p.z + b.z, dwDiffuse, 0, 0.0f, 1.0f};
        v[2] = {p.x - b.x, p.y - b.y, p.z - b.z, dwDiffuse, 0, 1.0f, 0.0f};
        v[3] = {p.x + a.x, p.y + a.y, p.z + a.z, dwDiffuse, 0, 1.0f, 1.0f};
    }

    pManager->PushStates();
    ApplyMaterialAndEffect(pDevice);
    // Set after ApplyMaterialAndEffect, so that these values win over the ones from the material.
    switch (style)
    {
    // A destination factor of one adds the smoke to the picture, so it can brighten but not
    // darken.
    case StyleAdditive:
        pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        pManager->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
        pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        break;
    // Texture alpha times particle alpha, doubled: 0.5 and 0.5 give 0.5, and results above 1
    // saturate.
    case StyleBlended:
        pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        pManager->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE2X);
        pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        break;
    case StyleBlendedFadeIn:
        pManager->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        break;
    }
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Particles are still tested against depth written before, but do not hide one another.
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pManager->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
    pManager->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    pManager->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
    DX_CHECK(pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    if (style == StyleAdditive)
        DX_CHECK(pDevice->SetPixelShader(nullptr));
    // Two triangles for each particle, read straight from memory. Direct3D clears stream 0 and the
    // index buffer after this call, so a later draw has to set its own.
    DX_CHECK(pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n * 4, n * 2, m_indices.data(), D3DFMT_INDEX16,
                                             m_smokeVertices.data(), sizeof(TSmokeVertex)));
    pManager->PopStates();
}
