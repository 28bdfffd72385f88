#include "Engine/LightSet.h"

#include "Engine/DeviceManager.h"
#include "Engine/Light.h"

#include <algorithm>

LightSet::LightSet() : m_pDeviceManager(CDeviceManager::GetInstance()) {}

// The wrapper must not hand the per-light passes a set that is gone; at exit it may be gone first.
LightSet::~LightSet()
{
    CDeviceManager* pManager = CDeviceManager::PeekInstance();
    if (pManager && pManager->GetActiveLights() == this)
        pManager->SetActiveLights(nullptr);
}

void LightSet::Add(Light* pLight, bool bRenumber)
{
    m_lights.push_back(pLight);
    if (bRenumber)
        UpdateIndices();
}

void LightSet::Remove(Light* pLight)
{
    m_lights.erase(std::remove(m_lights.begin(), m_lights.end(), pLight), m_lights.end());
    m_appliedLights.erase(std::remove(m_appliedLights.begin(), m_appliedLights.end(), pLight), m_appliedLights.end());
}

int LightSet::UpdateIndices()
{
    int iCount = 0;
    for (Light* pLight : m_lights)
        pLight->SetDeviceIndex(pLight->IsEnabled() ? iCount++ : -1);
    return iCount;
}

// Every slot the wrapper records on is switched off first, so an unchanged set still makes its
// off and on calls every frame.
void LightSet::Apply()
{
    m_pDeviceManager->SetActiveLights(this);
    for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
        if (m_pDeviceManager->IsLightEnabled(i))
            m_pDeviceManager->LightEnable(i, FALSE);
    m_appliedLights.clear();
    int iIndex = 0;
    for (Light* pLight : m_lights)
    {
        if (iIndex >= int(CDeviceManager::LightCount))
            break;
        if (!pLight->IsEnabled())
            continue;
        pLight->SetDeviceIndex(iIndex);
        const D3DXVECTOR3& position = *pLight->GetPosition();
        D3DLIGHT9* pDescription = pLight->GetD3DLight();
        pDescription->Position = D3DVECTOR{position.x, position.y, position.z};
        m_pDeviceManager->SetLight(DWORD(iIndex), pDescription);
        m_pDeviceManager->LightEnable(DWORD(iIndex), TRUE);
        m_appliedLights.push_back(pLight);
        ++iIndex;
    }
}

Light* LightSet::GetLight(int iIndex) const
{
    return iIndex >= 0 && iIndex < GetLightCount() ? m_lights[iIndex] : nullptr;
}

Light* LightSet::GetAppliedLight(int iIndex) const
{
    return iIndex >= 0 && iIndex < GetAppliedLightCount() ? m_appliedLights[iIndex] : nullptr;
}
