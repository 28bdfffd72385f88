/*
 * Draws glowing screen-space sprites that fade in and out as their source point becomes visible or
 * hidden. Each frame HaloSystem::Render first projects the eligible halos and asks the GPU,
 * through an occlusion query, whether the point of each can be seen; then it has each halo draw
 * itself. The answer only sets the direction of the fade: alpha moves over time inside Halo::Draw,
 * so a halo that has just been hidden can go on drawing until it reaches zero. The system owns the
 * halos and a texture cache keyed by file name, and callers address halos by index in order of
 * creation.
 */
#include "Engine/HaloSystem.h"

#include "Engine/Camera.h"
#include "Engine/ControlEffect.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/NoiseModifiers.h"
#include "Engine/Object.h"
#include "Engine/ObjectInfoOverlay.h"
#include "Scene/ParticleTextures.h"

#include <cmath>
#include <cstdlib>

namespace
{
float DisplayWidthScale(IDirect3DDevice9* pDevice)
{
    D3DDISPLAYMODE mode = {};
    if (!pDevice || FAILED(DX_CHECK(pDevice->GetDisplayMode(0, &mode))) || mode.Width == 0)
        return 1.0f;
    // Sizes count as pixels on a display 1024 wide: a width of 2048 gives 2.0.
    return float(mode.Width) * 0.0009765625f;
}

double Milliseconds(CLocalTimer& timer)
{
    return timer.GetTime() * 1000.0;
}

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency)
{
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}
} // namespace

Halo::Halo(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTexture, unsigned uSize, const D3DXMATRIX& transform,
           unsigned uHideTime, unsigned uShowTime)
    : m_uHideTime(uHideTime), m_uShowTime(uShowTime), m_fShowRadius(30.0f * float(uSize)), m_transform(transform),
      m_pMap(new DiffuseAlphaMap()), m_pDevice(pDevice)
{
    if (pTexture)
        m_pMap->AddTexture(pTexture);
    m_pEffect = new CDiffuseEffect(pDevice, m_pMap);
    if (m_pDevice)
        m_pDevice->AddRef();
    m_fWidthScale = DisplayWidthScale(pDevice);
    m_uScaledSize = unsigned(float(uSize) * m_fWidthScale);
    m_dLastTime = m_dLastJitterTime = Milliseconds(m_timer);
}

Halo::~Halo()
{
    // The effect was built on the map, so it goes first.
    delete m_pEffect;
    delete m_pMap;
    DXRelease(m_pDevice);
}

void Halo::SetSize(unsigned uSize)
{
    m_uScaledSize = unsigned(float(uSize) * m_fWidthScale);
    // Overwrites the show radius, so a value given through SetShowRadius has to be set again after
    // a resize.
    m_fShowRadius = float(m_uScaledSize) * 10.0f;
}

void Halo::SetTrackedObject(Object* pObject)
{
    m_pTrackedObject = pObject;
    // The raw pointer does not keep the object alive; UpdateScreenPosition asks the watch before
    // it dereferences the pointer.
    m_trackedWatch = pObject ? pObject->GetLifetimeToken().Watch() : CLifetimeToken::TWatch();
}

bool Halo::HasTexture() const
{
    return m_pMap->GetCurrentTexture() != nullptr;
}

// Rebuilds the screen vertex from scratch, which also drops the jitter that Draw added to it in
// the previous frame. Only the copy used for the viewport test is rounded down to whole pixels.
bool Halo::UpdateScreenPosition()
{
    if (m_pTrackedObject)
    {
        if (CLifetimeToken::IsAlive(m_trackedWatch))
            m_transform = *m_pTrackedObject->GetWorldMatrix();
        else
            ClearTrackedObject();
    }
    D3DXVECTOR4 point;
    ProjectPointToViewport(m_pDevice, &m_transform, &point);
    const DWORD dwGrey = D3DCOLOR_ARGB(255, 120, 120, 120);
    m_screenVertex = {point.x, point.y, point.z, point.w, dwGrey, dwGrey, 0.0f, 0.0f};
    m_pixelVertex = m_screenVertex;
    m_pixelVertex.x = std::floor(m_pixelVertex.x);
    m_pixelVertex.y = std::floor(m_pixelVertex.y);
    const D3DXVECTOR4 pixel(m_pixelVertex.x, m_pixelVertex.y, m_pixelVertex.z, m_pixelVertex.rhw);
    return IsPointInViewport(m_pDevice, &pixel);
}

// dElapsed is in milliseconds, and the show and hide times stand for 255 steps of alpha: 16 ms out
// of 500 gives 8.16, so alpha moves by 8 and 0.16 is carried. Without the carry, short frames
// could round to no movement at all. A time of 0 jumps straight to the target.
void Halo::Fade(double dElapsed)
{
    const int iDirection = m_iVisible ? 1 : -1;
    const int iTarget = m_iVisible ? m_iMaxAlpha : 0;
    if (iDirection != m_iFadeDirection)
        m_dFadeCarry = 0.0;
    m_iFadeDirection = iDirection;
    if (m_iAlpha == iTarget)
    {
        m_dFadeCarry = 0.0;
        return;
    }
    const unsigned uTime = m_iVisible ? m_uShowTime : m_uHideTime;
    int iStep = 255;
    if (uTime > 0)
    {
        m_dFadeCarry += (dElapsed > 0.0 ? dElapsed : 0.0) / double(uTime) * 255.0;
        iStep = m_dFadeCarry < 255.0 ? int(m_dFadeCarry) : 255;
        m_dFadeCarry -= iStep;
    }
    m_iAlpha += iDirection * iStep;
    // Also catches a maximum lowered while the halo is visible: alpha is already past it and drops
    // to it at once.
    if ((iDirection > 0 && m_iAlpha >= iTarget) || (iDirection < 0 && m_iAlpha <= iTarget))
    {
        m_iAlpha = iTarget;
        m_dFadeCarry = 0.0;
    }
}

float Halo::Jitter()
{
    // Draws new offsets after 100 ms and keeps the old ones as the start of the blend: 40 ms later
    // t is 0.4, giving 0.4 of the new plus 0.6 of the old. The clock is m_dLastTime, which still
    // holds the previous frame's time here.
    if (m_dLastTime - m_dLastJitterTime > 100.0)
    {
        m_fPreviousSizeJitter = m_fSizeJitter;
        // With a RAND_MAX of 32767 the factor runs from -1 to 0, so a positive amplitude only
        // shrinks the halo.
        m_fSizeJitter = m_fSizeJitterAmplitude * m_fWidthScale * (float(rand()) / 32767.0f - 1.0f);
        m_fPreviousXJitter = m_fXJitter;
        m_fPreviousYJitter = m_fYJitter;
        m_fXJitter = m_fXJitterAmplitude * m_fWidthScale * RandSigned();
        m_fYJitter = m_fYJitterAmplitude * m_fWidthScale * RandSigned();
        m_dLastJitterTime = m_dLastTime;
    }
    const float t = float((m_dLastTime - m_dLastJitterTime) / 100.0);
    m_fJitterPhase = t;
    m_screenVertex.x += t * m_fXJitter + (1.0f - t) * m_fPreviousXJitter;
    m_screenVertex.y += t * m_fYJitter + (1.0f - t) * m_fPreviousYJitter;
    return t * m_fSizeJitter + (1.0f - t) * m_fPreviousSizeJitter;
}

void Halo::Draw(Camera* pCamera)
{
    const double dNow = Milliseconds(m_timer);
    Fade(dNow - m_dLastTime);
    if (m_bEnabled && m_iAlpha > 0)
    {
        float s = float(m_uScaledSize);
        if (m_bJitter)
            s += Jitter();
        if (m_bDistanceFade && pCamera)
        {
            const float d = pCamera->GetDistanceTo(D3DXVECTOR3(m_transform._41, m_transform._42, m_transform._43));
            if (d > m_fShowRadius)
                return; // the fade clock stands still out of range
            // Beyond half the radius the halo shrinks linearly to nothing: with radius 300, a
            // distance of 225 gives 2 - 1.5 = 0.5.
            const float fHalf = m_fShowRadius / 2.0f;
            if (d > fHalf)
                s *= 2.0f - d / fHalf;
        }
        IDirect3DDevice9* pDevice = m_pDevice;
        if (s >= 1.0f && HasTexture() && pDevice)
        {
            const float h = s / 2.0f;
            // The constant turns degrees into radians. The angle follows screen x, not time, so
            // the halo turns as it slides across the view: speed 0.5 at x = 200 is 100 degrees.
            const float fAngle = m_fRotationSpeed * 0.017444445f * m_screenVertex.x;
            const float c = std::cos(fAngle), sn = std::sin(fAngle);
            const float corners[4][4] = {{-h, -h, 0, 0}, {-h, h, 0, 1}, {h, -h, 1, 0}, {h, h, 1, 1}};
            for (int i = 0; i < 4; ++i)
            {
                const float dx = corners[i][0], dy = corners[i][1];
                m_vertices[i] = {m_screenVertex.x + dx * c - dy * sn, m_screenVertex.y + dx * sn + dy * c, 0.0f, 1.0f,
                                 0xFFFFFFFF, 0, corners[i][2], corners[i][3]};
            }
            m_pMap->SetAlpha(BYTE(m_iAlpha & 0xFF));
            CDeviceManager* pManager = CDeviceManager::GetInstance();
            pManager->PushStates();
            // The pass is applied before the render states, so the additive blend below wins over
            // whatever the pass sets. The depth test is off because the occlusion query has
            // already decided visibility; with it on, nearby geometry could cut into the quad.
            m_pEffect->ApplyPass(pDevice, 0);
            pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            pManager->SetRenderState(D3DRS_ZENABLE, FALSE);
            D3DXMATRIX identity;
            D3DXMatrixIdentity(&identity);
            pManager->SetTransform(D3DTS_WORLD, &identity);
            DX_CHECK(pDevice->SetFVF(VertexFormat));
            DX_CHECK(pDevice->SetVertexShader(nullptr));
            DX_CHECK(pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, m_indices, D3DFMT_INDEX16,
                                                     m_vertices, sizeof(THaloVertex)));
            pManager->PopStates();
        }
    }
    m_dLastTime = dNow;
}

HaloSystem::HaloSystem(IDirect3DDevice9* pDevice) : m_pDevice(pDevice) {}

HaloSystem::~HaloSystem()
{
    Clear();
}

void HaloSystem::Clear()
{
    // Halos go before the textures given to their maps. Each cached texture is released once,
    // however many halos share it, and indices handed out earlier are void afterwards.
    for (Halo* pHalo : m_halos)
        delete pHalo;
    m_halos.clear();
    for (auto& entry : m_textures)
        ReleaseParticleTexture(entry.second);
    m_textures.clear();
}

unsigned HaloSystem::AddHalo(const std::string& strFile, unsigned uSize, const D3DXMATRIX& transform,
                             unsigned uHideTime, unsigned uShowTime)
{
    // The reference stores the loaded texture straight in the cache. A null result leaves a null
    // entry, so the next halo with that name tries the load again.
    IDirect3DTexture9*& pTexture = m_textures[strFile];
    if (!pTexture)
        pTexture = LoadParticleTexture(strFile, true);
    m_halos.push_back(new Halo(m_pDevice, pTexture, uSize, transform, uHideTime, uShowTime));
    return unsigned(m_halos.size() - 1);
}

void HaloSystem::Render(Camera* pCamera)
{
    for (Halo* pHalo : m_halos)
    {
        // Starting from 0 means that an enabled halo skipped below fades out in Draw instead of
        // being cut off.
        pHalo->m_iVisible = 0;
        if (!pHalo->m_bEnabled || pHalo->GetScaledSize() <= 1 || !pHalo->UpdateScreenPosition())
            continue;
        if (pHalo->GetDistanceFade() && pCamera)
        {
            const D3DXMATRIX& m = pHalo->GetTransform();
            const float d = pCamera->GetDistanceTo(D3DXVECTOR3(m._41, m._42, m._43));
            if (!(d < pHalo->GetShowRadius()))
                continue;
        }
        pHalo->m_iVisible = QueryVisibility(m_pDevice, *pHalo) ? 1 : 0;
    }
    for (Halo* pHalo : m_halos)
        pHalo->Draw(pCamera);
}

bool HaloSystem::QueryVisibility(IDirect3DDevice9* pDevice, const Halo& halo)
{
    IDirect3DQuery9* pQuery = nullptr;
    if (!pDevice || FAILED(pDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &pQuery)) || !pQuery)
        return false;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // Pixels drawn between BEGIN and END are counted, so nothing but the test point may be drawn
    // there.
    DX_CHECK(pQuery->Issue(D3DISSUE_BEGIN));
    pManager->PushStates();
    DX_CHECK(pDevice->SetFVF(Halo::VertexFormat));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    // The point must leave no trace in the picture: it only counts.
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    DX_CHECK(pDevice->SetTexture(0, nullptr));
    DX_CHECK(pDevice->SetTexture(1, nullptr));
    DX_CHECK(pDevice->SetPixelShader(nullptr));
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    DX_CHECK(pDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &halo.GetScreenVertex(), sizeof(THaloVertex)));
    pManager->PopStates();
    DX_CHECK(pQuery->Issue(D3DISSUE_END));

    // A lost device answers D3DERR_DEVICELOST for ever: any answer but S_FALSE ends the wait, and
    // a device that never answers is given a bounded time, not a count of polls.
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    DWORD dwPixels = 0;
    HRESULT hr;
    for (;;)
    {
        // The flush pushes queued commands to the GPU; without it the wait could run to its time
        // limit. The CPU waits here once for each halo tested.
        hr = pQuery->GetData(&dwPixels, sizeof(dwPixels), D3DGETDATA_FLUSH);
        if (hr != S_FALSE)
            break;
        QueryPerformanceCounter(&now);
        if (Seconds(start, now, frequency) * 1000.0 > double(QueryTimeoutMs))
            break;
        Sleep(0);
    }
    pQuery->Release();
    // Running out of time leaves hr at S_FALSE and so counts as hidden.
    return hr == S_OK && dwPixels > 0;
}

void HaloSystem::SetHaloSize(unsigned uIndex, unsigned uSize)
{
    if (Halo* pHalo = GetHalo(uIndex))
        pHalo->SetSize(uSize);
    else
        g_log.Printf("HaloSystem::SetHaloSize: no halo %u (%u halos)\n", uIndex, GetHaloCount());
}

void HaloSystem::SetShowRadius(unsigned uIndex, float fRadius)
{
    if (Halo* pHalo = GetHalo(uIndex))
        pHalo->SetShowRadius(fRadius);
}

float HaloSystem::GetShowRadius(unsigned uIndex) const
{
    const Halo* pHalo = GetHalo(uIndex);
    // 0 also stands for an unknown index.
    return pHalo ? pHalo->GetShowRadius() : 0.0f;
}

void HaloSystem::SetHaloEnabled(unsigned uIndex, bool bEnabled)
{
    if (Halo* pHalo = GetHalo(uIndex))
        pHalo->m_bEnabled = bEnabled;
}

void HaloSystem::DisableJitter(unsigned uIndex)
{
    if (Halo* pHalo = GetHalo(uIndex))
        pHalo->m_bJitter = false;
}

void HaloSystem::SetJitterSize(unsigned uIndex, float fAmplitude)
{
    // Jitter multiplies this by the display width scale, so it is given in the same unscaled
    // pixels as the halo size.
    if (Halo* pHalo = GetHalo(uIndex))
        pHalo->m_fSizeJitterAmplitude = fAmplitude;
}

void HaloSystem::EnableDistanceFade(unsigned uIndex)
{
    // This has two effects: Render treats the halo as hidden from the show radius outward, and
    // Draw shrinks it over the outer half.
    if (Halo* pHalo = GetHalo(uIndex))
        pHalo->SetDistanceFade(true);
}
