/*
 * Keeps a Direct3D light description in step with a scene object. The constructor fills it from a
 * scene message, Update moves it with the object's world matrix, and the setters change the stored
 * copy only. LightSet::Apply sends the description to the device and assigns the slot that
 * SetDeviceLightEnabled switches.
 */
#include "Engine/Light.h"

#include "Engine/DeviceManager.h"
#include "Scene/ScenePackConversion.h"

#include <algorithm>

Light::Light(const ScenePack::Light& message)
    : Object(message.object()), m_excludedObjects(message.excludedobject().begin(), message.excludedobject().end()),
      m_pDeviceManager(CDeviceManager::GetInstance())
{
    m_light.Diffuse = ToD3DColorValue(message.diffuse());
    m_light.Specular = ToD3DColorValue(message.specular());
    m_light.Ambient = ToD3DColorValue(message.ambient());
    // Directional lights stop here, as Direct3D uses no range or attenuation for them; a spot
    // takes the point light's values and adds its cone.
    if (message.type() == ScenePack::Light::DIRECTIONAL)
    {
        m_light.Type = D3DLIGHT_DIRECTIONAL;
        return;
    }
    m_light.Attenuation0 = message.attenconst();
    m_light.Attenuation1 = message.attenlinear();
    m_light.Attenuation2 = message.attenquad();
    m_light.Range = m_fRange = message.range();
    m_light.Type = D3DLIGHT_POINT;
    if (message.type() != ScenePack::Light::SPOT)
        return;
    m_light.Type = D3DLIGHT_SPOT;
    m_light.Falloff = message.falloff();
    m_light.Theta = message.theta();
    m_light.Phi = message.phi();
}

void Light::Update(const D3DXMATRIX* pParentWorld)
{
    if (!m_bEnabled)
        return;
    // Refreshes the world matrix read below. Row 4 is the position, and the light shines along the
    // object's negative z axis, hence the minus signs on row 3.
    Object::Update(pParentWorld);
    const D3DXMATRIX& world = *GetWorldMatrix();
    m_light.Position = D3DVECTOR{world._41, world._42, world._43};
    m_light.Direction = D3DVECTOR{-world._31, -world._32, -world._33};
}

void Light::SetDeviceLightEnabled(bool bOn)
{
    if (m_bEnabled && m_iDeviceIndex >= 0 && m_iDeviceIndex < int(CDeviceManager::LightCount))
        m_pDeviceManager->LightEnable(DWORD(m_iDeviceIndex), bOn ? TRUE : FALSE);
}

bool Light::IsObjectExcluded(const std::string& strName) const
{
    return std::find(m_excludedObjects.begin(), m_excludedObjects.end(), strName) != m_excludedObjects.end();
}

void Light::SetDiffuse(float r, float g, float b)
{
    m_light.Diffuse = D3DCOLORVALUE{r, g, b, 1.0f};
}

void Light::SetSpecular(float r, float g, float b)
{
    m_light.Specular = D3DCOLORVALUE{r, g, b, 1.0f};
}

void Light::SetAttenuation(float fConstant, float fLinear, float fQuadratic)
{
    m_light.Attenuation0 = fConstant;
    m_light.Attenuation1 = fLinear;
    m_light.Attenuation2 = fQuadratic;
}
