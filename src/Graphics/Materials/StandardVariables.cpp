// The standard variables of a material effect: their names, their binding to a technique and the
// refresh of their values from the device wrapper's caches, the device, the lights and the maps.
#include "Engine/StandardVariables.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/NormalizationCubeMap.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace
{
struct TStandardName
{
    const char* szName;
    StandardVariableId id;
};

// In ascending byte order of the names: binding visits them so.
const TStandardName s_standardNames[] = {
    {"Ambient", StdAmbient},
    {"AmbientColor", StdAmbientColor},
    {"ClipPlane", StdClipPlane},
    {"DepthBias", StdDepthBias},
    {"EnvironmentType", StdEnvironmentType},
    {"EyePosition", StdEyePosition},
    {"FogColor", StdFogColor},
    {"FogDensity", StdFogDensity},
    {"FogLinearParameters", StdFogLinearParameters},
    {"FogParams", StdFogParams},
    {"InverseTransposeViewMatrix", StdInverseTransposeViewMatrix},
    {"InverseTransposeWorldMatrix", StdInverseTransposeWorldMatrix},
    {"InverseTransposeWorldViewMatrix", StdInverseTransposeWorldViewMatrix},
    {"InverseWorldMatrix", StdInverseWorldMatrix},
    {"LightDirection", StdLightDirection},
    {"LightMaterialAmbient", StdLightMaterialAmbient},
    {"LightMaterialDiffuse", StdLightMaterialDiffuse},
    {"LightMaterialSpecular", StdLightMaterialSpecular},
    {"LightPosition", StdLightPosition},
    {"LightRange", StdLightRange},
    {"LightRangeValues", StdLightRangeValues},
    {"MaterialDiffuse", StdMaterialDiffuse},
    {"NormalizationCubeMap", StdNormalizationCubeMap},
    {"ProjectionMatrix", StdProjectionMatrix},
    {"ShaderLightParameters", StdShaderLightParameters},
    {"SpecularType", StdSpecularType},
    {"TextureFactor", StdTextureFactor},
    {"Time", StdTime},
    {"ViewMatrix", StdViewMatrix},
    {"ViewProjectionMatrix", StdViewProjectionMatrix},
    {"WorldMatrix", StdWorldMatrix},
    {"WorldViewMatrix", StdWorldViewMatrix},
    {"WorldViewProjectionMatrix", StdWorldViewProjectionMatrix},
};

const unsigned s_uMaxLights = CDeviceManager::LightCount;

float StateFloat(DWORD dwBits)
{
    float f;
    std::memcpy(&f, &dwBits, sizeof(f));
    return f;
}

D3DXVECTOR4 ColourFromState(DWORD dwColour)
{
    const float fScale = 1.0f / 255.0f;
    return D3DXVECTOR4(float((dwColour >> 16) & 0xFF) * fScale, float((dwColour >> 8) & 0xFF) * fScale,
                       float(dwColour & 0xFF) * fScale, float(dwColour >> 24) * fScale);
}

D3DXMATRIX Transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    return t;
}

D3DXMATRIX Inverted(const D3DXMATRIX& m)
{
    // A singular matrix leaves whatever D3DX wrote.
    D3DXMATRIX inverse = m;
    D3DXMatrixInverse(&inverse, nullptr, &m);
    return inverse;
}

D3DXVECTOR4 LightPositionOf(Light* pLight)
{
    const D3DXVECTOR3* pPosition = pLight->GetPosition();
    return D3DXVECTOR4(pPosition->x, pPosition->y, pPosition->z, pLight->GetWorldMatrix()->_44);
}

D3DXVECTOR4 RangeValues(const D3DLIGHT9& light)
{
    return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                       float(0.04 / double(light.Attenuation1)));
}

D3DXVECTOR4 LightParameters(const Light* pLight)
{
    const float r = pLight->GetRange();
    const float fInverseSmooth = 1.0f / pLight->GetShaderAttenuationSmooth();
    const float fEdge = fInverseSmooth * r + 1.0f;
    return D3DXVECTOR4(-1.0f / r, -fInverseSmooth, fEdge, 1.0f / fEdge);
}

// The byte alpha of a diffuse-family map; 255 for any other map.
BYTE MapAlpha(const Map* pMap)
{
    const DiffuseMap* pDiffuse = dynamic_cast<const DiffuseMap*>(pMap);
    return pDiffuse ? pDiffuse->GetAlpha() : 255;
}

bool HoldsCube(const Map* pMap)
{
    const EnvironmentMap* pEnvironment = dynamic_cast<const EnvironmentMap*>(pMap);
    return pEnvironment && pEnvironment->GetCubeTexture();
}
} // namespace

StandardVariableBinding::StandardVariableBinding(const EffectVariablePtr& pBound, StandardVariableId idBound)
    : pVariable(pBound), id(idBound)
{
}

const char* GetStandardVariableName(StandardVariableId id)
{
    for (const TStandardName& name : s_standardNames)
        if (name.id == id)
            return name.szName;
    return nullptr;
}

bool FindStandardVariableId(const char* szName, StandardVariableId* pId)
{
    for (const TStandardName& name : s_standardNames)
        if (std::strcmp(name.szName, szName) == 0)
        {
            *pId = name.id;
            return true;
        }
    return false;
}

bool GetFirstEnabledLight(const CDeviceManager* pManager, D3DLIGHT9* pLight)
{
    const CDeviceManager::TLightSlot* pSlots = pManager->GetLightSlots();
    for (unsigned i = 0; i < CDeviceManager::LightCount; ++i)
        if (pSlots[i].enabled)
        {
            *pLight = pSlots[i].light;
            return true;
        }
    return false;
}

void MaterialEffect::BindStandardVariables(Technique& technique, StandardVariableBindings& bindings)
{
    std::string strName;
    for (const TStandardName& name : s_standardNames)
    {
        strName = name.szName;
        if (!technique.IsVariableDeclared(strName))
            continue;
        bindings.emplace_back(technique.GetVariable(strName), name.id);
        StandardVariableBinding& binding = bindings.back();
        // The most any light array form hands over: its capacity, or every applied light.
        if (binding.pVariable->GetKind() == TVVectorArray)
            binding.scratch.reserve(std::max(binding.pVariable->GetArrayCapacity(), s_uMaxLights));
    }
}

// What one refresh reads, fetched once and only when a binding needs it.
struct MaterialEffect::TStandardInputs
{
    CDeviceManager* pManager;
    IDirect3DDevice9* pDevice;
    int iLight;
    LightSet* pLights;
    unsigned uLights;
    bool bMaterialRead = false;
    D3DMATERIAL9 material = {};
    bool bFirstLightRead = false;
    bool bFirstLight = false;
    D3DLIGHT9 firstLight = {};

    const D3DMATERIAL9& GetMaterial()
    {
        if (!bMaterialRead && pDevice)
            DX_CHECK(pDevice->GetMaterial(&material));
        bMaterialRead = true;
        return material;
    }
    // The first enabled light, or a zero light when none is (bFirstLight tells).
    const D3DLIGHT9& FirstLight()
    {
        if (!bFirstLightRead)
            bFirstLight = GetFirstEnabledLight(pManager, &firstLight);
        bFirstLightRead = true;
        return firstLight;
    }
    // The applied light at the light index, or null.
    Light* IndexedLight() const
    {
        if (!pLights || iLight < 0 || unsigned(iLight) >= uLights)
            return nullptr;
        return pLights->GetAppliedLight(iLight);
    }
    D3DXVECTOR4 Ambient() const { return ColourFromState(pManager->GetRenderState(D3DRS_AMBIENT)); }
};

void MaterialEffect::UpdateStandardVariables(int iLight)
{
    if (m_standardBindings.empty())
        return;
    TStandardInputs inputs;
    inputs.pManager = m_pDeviceManager;
    inputs.pDevice = m_pDevice ? m_pDevice : m_pDeviceManager->GetDevice();
    inputs.iLight = iLight;
    inputs.pLights = m_pDeviceManager->GetActiveLights();
    inputs.uLights = inputs.pLights ? std::min(unsigned(inputs.pLights->GetAppliedLightCount()), s_uMaxLights) : 0;
    for (StandardVariableBinding& binding : m_standardBindings)
    {
        if (binding.pVariable->GetKind() == TVVectorArray)
            UpdateLightArray(binding, inputs);
        else
            UpdateStandardVariable(binding, inputs);
    }
}

void MaterialEffect::UpdateStandardVariable(StandardVariableBinding& binding, TStandardInputs& inputs)
{
    EffectVariable& variable = *binding.pVariable;
    CDeviceManager* pManager = inputs.pManager;
    const D3DXMATRIX& W = *pManager->GetTransform(D3DTS_WORLD);
    const D3DXMATRIX& V = *pManager->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX& P = *pManager->GetTransform(D3DTS_PROJECTION);
    switch (binding.id)
    {
    case StdWorldViewProjectionMatrix: variable.SetMatrix(Transposed(W * V * P)); break;
    case StdViewProjectionMatrix: variable.SetMatrix(Transposed(V * P)); break;
    case StdWorldViewMatrix: variable.SetMatrix(Transposed(W * V)); break;
    case StdWorldMatrix: variable.SetMatrix(Transposed(W)); break;
    case StdInverseWorldMatrix: variable.SetMatrix(Transposed(Inverted(W))); break;
    case StdInverseTransposeWorldMatrix: variable.SetMatrix(Inverted(W)); break;
    case StdInverseTransposeWorldViewMatrix: variable.SetMatrix(Inverted(W * V)); break;
    case StdInverseTransposeViewMatrix: variable.SetMatrix(Inverted(V)); break;
    case StdProjectionMatrix: variable.SetMatrix(Transposed(P)); break;
    case StdViewMatrix: variable.SetMatrix(Transposed(V)); break;
    case StdEyePosition:
    {
        Camera* pCamera = Camera::GetCurrentCamera();
        const D3DXVECTOR3 eye = pCamera ? *pCamera->GetPosition() : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
        variable.SetVector(eye.x, eye.y, eye.z, 0.0f);
        break;
    }
    case StdTextureFactor:
    {
        const Map* pMap = HasMap(SlotDiffuse)      ? GetMap(SlotDiffuse)
                          : HasMap(SlotProjection) ? GetMap(SlotProjection)
                                                   : GetMap(SlotDiffuseAlpha);
        variable.SetDWORD(DWORD(MapAlpha(pMap)) << 24);
        break;
    }
    case StdNormalizationCubeMap:
    {
        CNormalizationCubeMap* pCube = CNormalizationCubeMap::GetInstance();
        if (pCube->GetTexture() || !pCube->HasFailed())
        {
            // The call in which creation fails still writes its (empty) texture.
            variable.SetTexture(pCube->Acquire());
        }
        break;
    }
    case StdMaterialDiffuse:
    {
        const D3DCOLORVALUE& d = inputs.GetMaterial().Diffuse;
        variable.SetVector(d.r, d.g, d.b, d.a);
        break;
    }
    case StdEnvironmentType: variable.SetDWORD(HoldsCube(GetMap(SlotEnvironment)) ? 3 : 2); break;
    case StdSpecularType: variable.SetDWORD(HoldsCube(GetMap(SlotSpecular)) ? 3 : 2); break;
    case StdFogColor: variable.SetVector(ColourFromState(pManager->GetRenderState(D3DRS_FOGCOLOR))); break;
    case StdFogDensity:
    {
        const float d = StateFloat(pManager->GetRenderState(D3DRS_FOGDENSITY));
        variable.SetVector(d, d, d, d);
        break;
    }
    case StdFogLinearParameters:
    {
        const float fStart = StateFloat(pManager->GetRenderState(D3DRS_FOGSTART));
        const float fEnd = StateFloat(pManager->GetRenderState(D3DRS_FOGEND));
        variable.SetVector(1.0f / (fEnd - fStart), fEnd, 0.0f, 0.0f);
        break;
    }
    case StdFogParams:
    {
        const float fStart = StateFloat(pManager->GetRenderState(D3DRS_FOGSTART));
        const float fEnd = StateFloat(pManager->GetRenderState(D3DRS_FOGEND));
        variable.SetVector(float(pManager->GetRenderState(D3DRS_FOGVERTEXMODE)),
                           StateFloat(pManager->GetRenderState(D3DRS_FOGDENSITY)), 1.0f / (fEnd - fStart), fEnd);
        break;
    }
    case StdAmbient: variable.SetDWORD(pManager->GetRenderState(D3DRS_AMBIENT)); break;
    case StdAmbientColor: variable.SetVector(inputs.Ambient()); break;
    case StdTime:
    {
        const float t = float(m_timer.GetTime());
        variable.SetVector(t, t, t, t);
        break;
    }
    case StdDepthBias: variable.SetVector(StateFloat(pManager->GetRenderState(D3DRS_DEPTHBIAS)), 0.0f, 0.0f, 0.0f); break;
    case StdClipPlane:
    {
        float plane[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if ((pManager->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && inputs.pDevice)
            DX_CHECK(inputs.pDevice->GetClipPlane(0, plane));
        variable.SetVector(plane[0], plane[1], plane[2], plane[3]);
        break;
    }
    default: UpdateSingleLightVariable(binding, inputs); break;
    }
}

void MaterialEffect::UpdateSingleLightVariable(StandardVariableBinding& binding, TStandardInputs& inputs)
{
    EffectVariable& variable = *binding.pVariable;
    switch (binding.id)
    {
    case StdLightRange:
        if (Light* pLight = inputs.IndexedLight())
        {
            const float r = pLight->GetRange();
            variable.SetVector(r, r, r, r);
        }
        return;
    case StdLightDirection:
        if (Light* pLight = inputs.IndexedLight())
        {
            const D3DVECTOR& d = pLight->GetDirection();
            variable.SetVector(d.x, d.y, d.z, 0.0f);
        }
        return;
    case StdShaderLightParameters:
        if (Light* pLight = inputs.IndexedLight())
            variable.SetVector(LightParameters(pLight));
        return;
    default: break;
    }
    // The per-light passes of omni lighting write these themselves.
    if (m_bOmni)
        return;
    const D3DLIGHT9& light = inputs.FirstLight();
    const D3DMATERIAL9& m = inputs.GetMaterial();
    switch (binding.id)
    {
    case StdLightPosition:
        if (inputs.bFirstLight)
            variable.SetVector(light.Position.x, light.Position.y, light.Position.z, 0.0f);
        break;
    case StdLightRangeValues:
        if (inputs.bFirstLight)
            variable.SetVector(RangeValues(light));
        break;
    case StdLightMaterialAmbient:
    {
        const D3DXVECTOR4 a = inputs.Ambient();
        variable.SetVector(m.Ambient.r * light.Ambient.r + a.x * m.Ambient.r,
                           m.Ambient.g * light.Ambient.g + a.y * m.Ambient.g,
                           m.Ambient.b * light.Ambient.b + a.z * m.Ambient.b, 0.0f);
        break;
    }
    case StdLightMaterialDiffuse:
        variable.SetVector(m.Diffuse.r * light.Diffuse.r, m.Diffuse.g * light.Diffuse.g, m.Diffuse.b * light.Diffuse.b,
                           1.0f);
        break;
    case StdLightMaterialSpecular:
        variable.SetVector(3.3f * (m.Specular.r * light.Specular.r), 3.3f * (m.Specular.g * light.Specular.g),
                           3.3f * (m.Specular.b * light.Specular.b), 3.3f * (m.Specular.a * light.Specular.a));
        break;
    default: break;
    }
}

void MaterialEffect::UpdateLightArray(StandardVariableBinding& binding, TStandardInputs& inputs)
{
    if (!inputs.pLights)
        return;
    EffectVariable& variable = *binding.pVariable;
    const unsigned uCapacity = variable.GetArrayCapacity();
    const unsigned n = inputs.uLights;
    const unsigned uComputed = std::min(uCapacity, n);
    std::vector<D3DXVECTOR4>& scratch = binding.scratch;
    unsigned uLength = 0;
    // Elements for i below uCount from the applied lights, the rest of uLength as fill.
    auto fill = [&](unsigned uCount, unsigned uTotal, const D3DXVECTOR4& rest, auto element) {
        scratch.resize(uTotal);
        for (unsigned i = 0; i < uCount; ++i)
            scratch[i] = element(inputs.pLights->GetAppliedLight(int(i)));
        for (unsigned i = uCount; i < uTotal; ++i)
            scratch[i] = rest;
        uLength = uTotal;
    };
    const D3DXVECTOR4 zero(0.0f, 0.0f, 0.0f, 0.0f);
    switch (binding.id)
    {
    case StdLightPosition:
        fill(uComputed, uCapacity, D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0.0f),
             [](Light* p) { return LightPositionOf(p); });
        break;
    case StdLightRangeValues:
        if (n == 0)
            return;
        fill(n, n, zero, [](Light* p) { return RangeValues(*p->GetD3DLight()); });
        break;
    case StdLightMaterialAmbient:
    {
        const D3DCOLORVALUE& m = inputs.GetMaterial().Ambient;
        const D3DXVECTOR4 a = inputs.Ambient();
        fill(n, n, zero, [&](Light* p) {
            const D3DCOLORVALUE& l = p->GetD3DLight()->Ambient;
            return D3DXVECTOR4(m.r * l.r + a.x * m.r, m.g * l.g + a.y * m.g, m.b * l.b + a.z * m.b, 0.0f);
        });
        break;
    }
    case StdLightMaterialDiffuse:
    {
        const D3DCOLORVALUE& m = inputs.GetMaterial().Diffuse;
        fill(uComputed, uCapacity, zero, [&](Light* p) {
            const D3DCOLORVALUE& l = p->GetD3DLight()->Diffuse;
            return D3DXVECTOR4(m.r * l.r, m.g * l.g, m.b * l.b, 1.0f);
        });
        break;
    }
    case StdLightMaterialSpecular:
    {
        const D3DCOLORVALUE& m = inputs.GetMaterial().Specular;
        fill(uComputed, uComputed, zero, [&](Light* p) {
            const D3DCOLORVALUE& l = p->GetD3DLight()->Specular;
            return D3DXVECTOR4(m.r * l.r, m.g * l.g, m.b * l.b, m.a * l.a);
        });
        break;
    }
    case StdLightRange:
        fill(uComputed, uCapacity, zero, [](Light* p) {
            const float r = p->GetRange();
            return D3DXVECTOR4(r, r, r, 0.0f);
        });
        break;
    case StdLightDirection:
        fill(uComputed, uCapacity, zero, [](Light* p) {
            const D3DVECTOR& d = p->GetDirection();
            return D3DXVECTOR4(d.x, d.y, d.z, 0.0f);
        });
        break;
    case StdShaderLightParameters:
        fill(uComputed, uComputed, zero, [](Light* p) { return LightParameters(p); });
        break;
    default:
        // Not a light name: an array kind the effect gave it is left alone.
        return;
    }
    // Arrays of more lights than they hold are reported once; then they clip quietly.
    if (uLength > uCapacity)
    {
        if (binding.bOverflowReported)
            uLength = uCapacity;
        binding.bOverflowReported = true;
    }
    variable.SetVectorArray(scratch.data(), uLength);
}
