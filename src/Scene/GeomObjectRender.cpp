// Drawing of geometry objects: the per-part render with its states and lights.
#include "Engine/GeomObject.h"

#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"

#include <algorithm>

namespace
{
GeomObject* s_pRenderingObject = nullptr;
}

GeomObject* GeomObject::GetRenderingObject()
{
    return s_pRenderingObject;
}

void GeomObject::ForgetRenderingObject(const GeomObject* pObject)
{
    if (s_pRenderingObject == pObject)
        s_pRenderingObject = nullptr;
}

void GeomObject::Render(IDirect3DDevice9* pDevice, int iPart)
{
    Mesh* pMesh = GetMesh(iPart);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    if (!pMesh || !m_bVisible || m_bCulled)
    {
        // A hidden object still shows where it is.
        if (m_iDebugInfoFlags)
        {
            CStateBracket debugBracket(pManager);
            pManager->SetTransform(D3DTS_WORLD, GetWorldMatrix());
            DrawDebugInfo(iPart);
        }
        return;
    }
    s_pRenderingObject = this;
    pManager->SetTransform(D3DTS_WORLD, GetWorldMatrix());
    if (pMesh->GetVisibilityTest())
    {
        if (!pMesh->IsInFrustum(true))
            return;
        pMesh->TestOccluded();
        if (pMesh->WasOccluded())
            return;
    }
    // The world transform stays set after the bracket: the next part sets its own.
    CStateBracket bracket(pManager);
    ApplyRenderStates(pManager);
    m_switchedOff.clear();
    DisableExcludedLights(m_switchedOff);
    pMesh->Render(pDevice);
    if (m_iDebugInfoFlags)
        DrawDebugInfo(iPart);
    for (Light* pLight : m_switchedOff)
        pLight->SetDeviceLightEnabled(true);
}

void GeomObject::ApplyRenderStates(CDeviceManager* pManager)
{
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, m_dwZWrite);
    if (m_bAmbientOverride)
        pManager->SetRenderState(D3DRS_AMBIENT, m_dwAmbient);
    if (m_bSrcBlendOverride)
        pManager->SetRenderState(D3DRS_SRCBLEND, DWORD(m_srcBlend));
    if (m_bDestBlendOverride)
        pManager->SetRenderState(D3DRS_DESTBLEND, DWORD(m_destBlend));
    if (m_bFogColourOverride)
        pManager->SetRenderState(D3DRS_FOGCOLOR, m_dwFogColour);
    if (m_bAlphaTestOverride)
        pManager->SetRenderState(D3DRS_ALPHATESTENABLE, m_dwAlphaTest);
    if (m_bFogEnableOverride)
        pManager->SetRenderState(D3DRS_FOGENABLE, m_bFogEnable ? TRUE : FALSE);
    if (m_bDepthBiasOverride)
        pManager->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(m_fDepthBias));
    if (m_bAlphaBlendOverride)
        pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bAlphaBlend ? 1u : 0u);
    if (m_bFogDensityOverride)
        pManager->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fFogDensity));
    ApplyExtraRenderStates(pManager);
}

void GeomObject::ApplyExtraRenderStates(CDeviceManager* pManager)
{
    for (const auto& state : m_extraStates)
        pManager->SetRenderState(state.first, state.second);
}

void GeomObject::DisableExcludedLights(std::vector<Light*>& switchedOff)
{
    if (m_bExcludeLights)
        for (Light* pLight : m_excludedLights)
            if (pLight && pLight->IsEnabled())
                SwitchOff(pLight, switchedOff);
    LightSet* pLights = CDeviceManager::GetInstance()->GetActiveLights();
    if (!pLights || !RangeCullingApplies())
        return;
    for (int i = 0; i < pLights->GetLightCount(); ++i)
    {
        Light* pLight = pLights->GetLight(i);
        // A directional light has no range: it reaches everything.
        if (!pLight || !pLight->IsEnabled() || pLight->GetD3DLight()->Type == D3DLIGHT_DIRECTIONAL)
            continue;
        if (!SphereIntersectsTransformedBox(m_localMin, m_localMax, pLight->GetRange(), *GetWorldMatrix(),
                                            *pLight->GetPosition()))
            SwitchOff(pLight, switchedOff);
    }
}

// Range culling only pays where every light is a pass of its own: one material drawing all
// lights at once needs them all on. This runs before the meshes update their materials, so a
// dirty material is brought up to date here: before its first update it has no technique.
bool GeomObject::RangeCullingApplies() const
{
    if (!m_bLightRangeCulling)
        return false;
    return std::all_of(m_meshes.begin(), m_meshes.end(), [](const Mesh* pMesh) {
        Material* pMaterial = pMesh->GetMaterial();
        if (pMaterial && pMaterial->IsDirty())
            pMaterial->UpdateEffect();
        return !pMaterial || pMaterial->IsOmniLighting();
    });
}

void GeomObject::SwitchOff(Light* pLight, std::vector<Light*>& switchedOff)
{
    if (std::find(switchedOff.begin(), switchedOff.end(), pLight) != switchedOff.end())
        return;
    switchedOff.push_back(pLight);
    pLight->SetDeviceLightEnabled(false);
}
