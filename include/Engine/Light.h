// A scene light: a node carrying one Direct3D 9 fixed-function light. Colours, range and
// attenuation come from the scene pack; position and direction follow the node's world matrix
// (it shines along the node's negative Z). Its light set numbers it; the number lets geometry
// switch single lights off while it draws. Main thread only.
#pragma once

#include "Engine/Object.h"

#include <d3d9.h>

#include <string>
#include <vector>

namespace ScenePack
{
class Light;
}

class CDeviceManager;

class Light : public Object
{
public:
    // Disabled, device index 0, until a scene enables and numbers it.
    explicit Light(const ScenePack::Light& message);

    int GetTypeId() override { return KindLight; }
    // A disabled light keeps its last world matrix, position and direction.
    void Update(const D3DXMATRIX* pParentWorld) override;

    void Enable() { m_bEnabled = true; }
    void Disable() { m_bEnabled = false; }
    bool IsEnabled() const { return m_bEnabled; }
    // Switches the device light of this light's number, when enabled and numbered below 8.
    void SetDeviceLightEnabled(bool bOn);
    bool IsObjectExcluded(const std::string& strName) const;
    const std::vector<std::string>& GetExcludedObjects() const { return m_excludedObjects; }

    void SetDiffuse(const D3DCOLORVALUE& colour) { m_light.Diffuse = colour; }
    void SetDiffuse(float r, float g, float b);
    void SetSpecular(const D3DCOLORVALUE& colour) { m_light.Specular = colour; }
    void SetSpecular(float r, float g, float b);
    void SetAttenuation(float fConstant, float fLinear, float fQuadratic);
    // The description's Range, which the device uses.
    void SetD3DRange(float fRange) { m_light.Range = fRange; }
    // The range as loaded, for light-range culling and the per-light passes.
    void SetRange(float fRange) { m_fRange = fRange; }
    float GetRange() const { return m_fRange; }
    void SetShaderAttenuationSmooth(float fSmooth) { m_fShaderAttenuationSmooth = fSmooth; }
    float GetShaderAttenuationSmooth() const { return m_fShaderAttenuationSmooth; }
    // -1 while disabled once the set has been numbered; 8 or more beyond the device's lights.
    void SetDeviceIndex(int iIndex) { m_iDeviceIndex = iIndex; }
    int GetDeviceIndex() const { return m_iDeviceIndex; }
    const D3DVECTOR& GetDirection() const { return m_light.Direction; }
    void SetD3DLight(const D3DLIGHT9& light) { m_light = light; }
    D3DLIGHT9* GetD3DLight() { return &m_light; }

private:
    D3DLIGHT9 m_light = {};
    bool m_bEnabled = false;
    int m_iDeviceIndex = 0;
    std::vector<std::string> m_excludedObjects;
    CDeviceManager* m_pDeviceManager;
    float m_fShaderAttenuationSmooth = 0.0f;
    float m_fRange = 0.0f;
};
