#include "Engine/Material.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Scene/ScenePackConversion.h"

#include <nlohmann/json.hpp>

#include <map>

namespace
{
const char* const s_mapKindNames[] = {"Diffuse",      "Diffuse2", "Diffuse3",     "Bump",
                                      "Environment",  "Alpha",    "Light",        "DiffuseAlpha",
                                      "EnvAlpha",     "Projection", "Specular"};
// Kinds up to EnvAlpha have a loader; Projection, Specular and unknown names do not.
const int s_iLastLoadedKind = MaterialEffect::SlotEnvironmentAlpha;
static_assert(int(MaterialEffect::SlotSpecular) == int(MapIdSpecular) && int(MaterialEffect::SlotCount) == int(MapIdUnknown),
              "slots are numbered by map id");
bool s_bLightMapsEnabled = true;
std::map<int, bool> s_mapKindSwitches;
const nlohmann::json s_nullMetadata;
const char* const s_szOmniPass = "OmniPass";
}

MaterialEffect::MaterialEffect()
{
    m_slots[SlotDiffuse].pMap = std::make_shared<DiffuseMap>();
    m_slots[SlotDiffuse2].pMap = std::make_shared<DiffuseMap>();
    m_slots[SlotDiffuse3].pMap = std::make_shared<DiffuseMap>();
    m_slots[SlotBump].pMap = std::make_shared<DiffuseMap>();
    m_slots[SlotEnvironment].pMap = std::make_shared<EnvironmentMap>();
    m_slots[SlotAlpha].pMap = std::make_shared<AlphaMap>(MapIdAlpha);
    m_slots[SlotLight].pMap = std::make_shared<LightMap>();
    m_slots[SlotDiffuseAlpha].pMap = std::make_shared<DiffuseAlphaMap>();
    m_slots[SlotEnvironmentAlpha].pMap = std::make_shared<AlphaMap>(MapIdEnvironmentAlpha);
    m_slots[SlotProjection].pMap = std::make_shared<ProjectionMap>();
    m_slots[SlotSpecular].pMap = std::make_shared<EnvironmentMap>();
}

MaterialEffect::MaterialEffect(const MaterialEffect& other) : m_iTechnique(other.m_iTechnique)
{
    // Maps of their own: a copy's frame rate or scroll must not move the original's.
    for (int i = 0; i < SlotCount; ++i)
    {
        m_slots[i].bEnabled = other.m_slots[i].bEnabled;
        if (other.m_slots[i].pMap)
            m_slots[i].pMap = other.m_slots[i].pMap->Clone();
    }
    if (other.m_pEffect)
        m_pEffect = std::make_shared<Effect>(*other.m_pEffect);
    if (other.m_pAmbientEffect)
        m_pAmbientEffect = std::make_shared<Effect>(*other.m_pAmbientEffect);
}

int MaterialEffect::GetMapKind(const std::string& strTypeName)
{
    for (int i = 0; i < SlotCount; ++i)
        if (strTypeName == s_mapKindNames[i])
            return i;
    return SlotCount;
}

void MaterialEffect::SetLightMapsEnabled(bool bEnabled)
{
    s_bLightMapsEnabled = bEnabled;
}

bool MaterialEffect::AreLightMapsEnabled()
{
    return s_bLightMapsEnabled;
}

void MaterialEffect::LoadMaps(const ScenePack::Material& material, const TPackImageTable& images,
                              CTextureCache* pCache)
{
    for (int i = 0; i < material.texturemap_size(); ++i)
        LoadMap(material, i, images, pCache);
}

void MaterialEffect::LoadMap(const ScenePack::Material& material, int iMap, const TPackImageTable& images,
                             CTextureCache* pCache)
{
    const ScenePack::TextureMap& packMap = material.texturemap(iMap);
    const int iKind = GetMapKind(packMap.typename_());
    if (!Material::IsMapKindEnabled(iKind))
        return;
    if (iKind > s_iLastLoadedKind)
    {
        g_log.Printf("ERROR: material %s, unknown map id %s\n", material.name().c_str(), packMap.typename_().c_str());
        return;
    }
    if (iKind == SlotLight && !s_bLightMapsEnabled)
        return;
    if (iKind == SlotAlpha)
        LoadAlphaMap(packMap, images, pCache);
    else if (iKind == SlotDiffuseAlpha)
    {
        m_slots[SlotDiffuseAlpha].pMap->LoadCombined(packMap, images, pCache, nullptr);
        m_slots[SlotDiffuseAlpha].bEnabled = m_slots[SlotDiffuseAlpha].pMap->GetTextureCount() > 0;
    }
    else
        LoadIntoSlot(static_cast<ESlot>(iKind), packMap, images, pCache);
}

void MaterialEffect::LoadAlphaMap(const ScenePack::TextureMap& packMap, const TPackImageTable& images,
                                  CTextureCache* pCache)
{
    const Map* pDiffuse = GetMap(SlotDiffuse);
    if (!HasMap(SlotDiffuse) || !(pDiffuse->GetAddressModes() & 2u))
    {
        LoadIntoSlot(SlotAlpha, packMap, images, pCache);
        return;
    }
    // One texture with the diffuse colour and this image's alpha. Should the combination give no
    // texture, the plain diffuse map stays rather than leaving the material without either.
    Map* pCombined = m_slots[SlotDiffuseAlpha].pMap.get();
    pCombined->LoadCombined(packMap, images, pCache, pDiffuse);
    if (pCombined->GetTextureCount() == 0)
        return;
    m_slots[SlotDiffuseAlpha].bEnabled = true;
    m_slots[SlotDiffuse].bEnabled = false;
}

void MaterialEffect::LoadIntoSlot(ESlot slot, const ScenePack::TextureMap& packMap, const TPackImageTable& images,
                                  CTextureCache* pCache)
{
    Map* pMap = m_slots[slot].pMap.get();
    pMap->Load(packMap, images, pCache, std::string());
    // An environment map whose cube came whole from the shared cache holds no flat texture.
    m_slots[slot].bEnabled = pMap->GetTextureCount() > 0 || pMap->GetCurrentTexture() != nullptr;
}

bool MaterialEffect::HasMap(ESlot slot) const
{
    return m_slots[slot].bEnabled && m_slots[slot].pMap;
}

void MaterialEffect::SetMap(ESlot slot, const std::shared_ptr<Map>& pMap, bool bEnabled)
{
    m_slots[slot].pMap = pMap;
    m_slots[slot].bEnabled = bEnabled;
}

void MaterialEffect::SetEffect(const Effect& effect, int iTechnique)
{
    if (iTechnique < 0 || iTechnique >= effect.GetTechniqueCount())
    {
        g_log.Printf("Effect %s has no technique %d\n", effect.GetName().c_str(), iTechnique);
        m_pEffect.reset();
        m_iTechnique = -1;
        return;
    }
    m_pEffect = std::make_shared<Effect>(effect);
    m_iTechnique = iTechnique;
}

Technique* MaterialEffect::GetTechnique()
{
    return m_pEffect ? &m_pEffect->GetTechnique(m_iTechnique) : nullptr;
}

const Technique* MaterialEffect::GetTechnique() const
{
    return m_pEffect ? &m_pEffect->GetTechnique(m_iTechnique) : nullptr;
}

std::string MaterialEffect::GetEffectName() const
{
    return m_pEffect ? m_pEffect->GetName() : std::string();
}

std::string MaterialEffect::GetAmbientEffectName() const
{
    return m_pAmbientEffect ? m_pAmbientEffect->GetName() : std::string();
}

int MaterialEffect::GetAmbientPassCount() const
{
    if (!m_pAmbientEffect || m_pAmbientEffect->GetTechniqueCount() == 0)
        return 0;
    return m_pAmbientEffect->GetTechnique(0).GetPassCount();
}

void Material::SetMapKindEnabled(int iKind, bool bEnabled)
{
    s_mapKindSwitches[iKind] = bEnabled;
}

bool Material::IsMapKindEnabled(int iKind)
{
    auto it = s_mapKindSwitches.find(iKind);
    return it == s_mapKindSwitches.end() || it->second;
}

Material::Material()
{
    m_d3dMaterial.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    m_d3dMaterial.Ambient = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
}

Material::Material(const ScenePack::Material& material, const TPackImageTable& images, CTextureCache* pTextures)
    : m_strName(material.name()), m_bTwoSided(material.twosided()),
      m_dwAlphaRef(static_cast<DWORD>(material.has_alpharef() ? material.alpharef() : 0))
{
    m_d3dMaterial.Diffuse = ToD3DColorValue(material.diffuse());
    m_d3dMaterial.Ambient = ToD3DColorValue(material.ambient());
    m_d3dMaterial.Specular = ToD3DColorValue(material.specular());
    m_d3dMaterial.Emissive = ToD3DColorValue(material.emissive());
    m_d3dMaterial.Power = material.power();
    if (material.has_metadata())
    {
        try
        {
            m_pMetadata = std::make_shared<const nlohmann::json>(
                nlohmann::json::parse(material.metadata(), nullptr, true, false));
        }
        catch (const nlohmann::json::exception& error)
        {
            g_log.Printf("Material %s: metadata is not JSON, ignored (%s)\n", m_strName.c_str(), error.what());
        }
    }
    m_effect.LoadMaps(material, images, pTextures);
}

Material::Material(const Material& source, const std::string& strName)
    : EffectUpdateObserver(source), m_strName(strName), m_d3dMaterial(source.m_d3dMaterial),
      m_bTwoSided(source.m_bTwoSided), m_dwAlphaRef(source.m_dwAlphaRef), m_bDirty(source.m_bDirty),
      m_iPassCountOverride(source.m_iPassCountOverride), m_effect(source.m_effect), m_pMetadata(source.m_pMetadata)
{
}

Material::~Material() = default;

void Material::UpdateEffect()
{
    m_bDirty = false;
}

int Material::GetPassCount() const
{
    if (m_iPassCountOverride >= 0)
        return m_iPassCountOverride;
    const Technique* pTechnique = m_effect.GetTechnique();
    return pTechnique ? pTechnique->GetPassCount() : 0;
}

HRESULT Material::ApplyPass(IDirect3DDevice9* pDevice, int iPass)
{
    Technique* pTechnique = m_effect.GetTechnique();
    if (!pTechnique || !pDevice)
        return E_FAIL;
    HRESULT hr = DX_CHECK(pDevice->SetMaterial(&m_d3dMaterial));
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_ALPHAREF, m_dwAlphaRef);
    pManager->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
    pTechnique->ApplyPass(iPass);
    return hr;
}

bool Material::NeedsTangents() const
{
    const Technique* pTechnique = m_effect.GetTechnique();
    return pTechnique && pTechnique->NeedsTangents();
}

bool Material::IsTransparent() const
{
    return m_effect.HasMap(MaterialEffect::SlotAlpha) || m_effect.HasMap(MaterialEffect::SlotDiffuseAlpha);
}

bool Material::HasAmbientTechnique() const
{
    const Technique* pTechnique = m_effect.GetTechnique();
    return pTechnique && pTechnique->GetName() == s_szOmniPass;
}

const nlohmann::json& Material::GetMetadata() const
{
    return m_pMetadata ? *m_pMetadata : s_nullMetadata;
}

void Material::OnEffectUpdated(const EffectPtr& pEffect)
{
    if (pEffect && !m_effect.GetEffectName().empty() && pEffect->GetName() == m_effect.GetEffectName())
        m_bDirty = true;
}

Technique* Material::GetTunedTechnique()
{
    if (m_bDirty)
        UpdateEffect();
    return GetTechnique();
}

void Material::RegisterTuningParameters(TuningControl* pTuning, const std::string& strPrefix)
{
    if (m_bDirty)
        UpdateEffect();
    if (Technique* pTechnique = GetTechnique())
        pTechnique->RegisterTuningParameters(this, pTuning, strPrefix);
}
