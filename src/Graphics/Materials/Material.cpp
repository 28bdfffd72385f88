/*
 * Turns a packed material into device state and a selected effect technique. Setters mostly record
 * a value and raise m_bDirty; the next request for a technique, pass count or pass then runs
 * UpdateEffect, which finds the effect, applies the JSON metadata and selects a technique. Named
 * values wait in m_overrides and are written into the technique's variables just before a pass is
 * applied. A draw asks for the pass count and then applies the passes by index.
 */
#include "Engine/Material.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Scene/ScenePackConversion.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace
{
// Shared by all materials. A kind that was never switched has no entry and counts as enabled.
std::map<int, bool> s_mapKindSwitches;
// Gives GetMetadata something to return by reference for a material that has none.
const nlohmann::json s_nullMetadata;
const char* const s_szMixType = "MatDiffMixType";
const char* const s_szMixIndex = "MatDiffMixIndex";
const char* const s_szMixEffect = "MatDiffMix";
}

void Material::SetMapKindEnabled(int iKind, bool bEnabled)
{
    s_mapKindSwitches[iKind] = bEnabled;
}

bool Material::IsMapKindEnabled(int iKind)
{
    // Uses find because operator[] would insert false for an unknown kind and so switch it off.
    auto it = s_mapKindSwitches.find(iKind);
    return it == s_mapKindSwitches.end() || it->second;
}

// Names are matched exactly, including case. An unknown name returns false and leaves *pdwMode
// untouched.
bool Material::GetDiffuseMixMode(const std::string& strName, DWORD* pdwMode)
{
    static const std::map<std::string, DWORD> s_modes = {{"MULTIPLY", DiffuseMixMultiply},
                                                         {"OVERLAY", DiffuseMixOverlay},
                                                         {"ADD", DiffuseMixAdd},
                                                         {"COLOR", DiffuseMixColor},
                                                         {"SCREEN", DiffuseMixScreen}};
    auto it = s_modes.find(strName);
    if (it == s_modes.end())
        return false;
    *pdwMode = it->second;
    return true;
}

Material::Material() : m_effect(this)
{
    m_d3dMaterial.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    m_d3dMaterial.Ambient = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
}

// Only loads maps and values; choosing the technique is left to UpdateEffect.
Material::Material(const ScenePack::Material& material, const TPackImageTable& images, CTextureCache* pTextures)
    : m_bTwoSided(material.has_twosided() && material.twosided()),
      m_dwAlphaRef(static_cast<DWORD>(material.has_alpharef() ? material.alpharef() : 0)), m_strName(material.name()),
      m_effect(this)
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
            // The arguments after the text ask for exceptions on bad input and refuse comments in
            // the JSON. A parse error leaves m_pMetadata null and the material loads without it.
            // The parsed document is const, so copies of the material can share it.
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

// Makes an independent material under a new name that shares the source's metadata and starts with
// the same values and overrides.
Material::Material(const Material& source, const std::string& strName)
    : EffectUpdateObserver(source), m_bTwoSided(source.m_bTwoSided), m_dwAlphaRef(source.m_dwAlphaRef),
      m_d3dMaterial(source.m_d3dMaterial), m_overrides(source.m_overrides), m_strName(source.m_strName),
      m_effect(source.m_effect), m_pMetadata(source.m_pMetadata)
{
    // The source's variables belong to its techniques: bound to them, this copy's values would
    // be written into the source's passes.
    for (auto& entry : m_overrides)
        entry.second.pVariable.reset();
    m_effect.FindEffectWithDevice();
    // Names this material as owner before the map slots are set up.
    m_effect.SetOwner(this);
    m_effect.InitMapSlots();
    m_strName = strName;
    // A pass count forced on the source is not carried over; -1 means that the technique's own
    // count applies.
    m_iPassCountOverride = -1;
    m_bDirty = true;
}

Material::~Material() = default;

// The order matters: the metadata may switch to another effect and set its variables, so it comes
// before compiling and before the technique is selected.
void Material::UpdateEffect()
{
    m_effect.FindEffectWithDevice();
    ApplyMetadata();
    CompileMetaEffect();
    if (!m_effect.IsReady())
        m_effect.SelectTechnique();
    // Cleared last because SetVariable, called through ApplyMetadata, can raise the flag again;
    // cleared first, it could stay set and cause another update.
    m_bDirty = false;
}

// Accepts booleans and numbers, dropping fractions: true gives 1, 2.9 gives 2, and -1 gives
// 4294967295, its 32-bit pattern. On failure it logs, returns false and leaves *pdwIndex alone.
bool Material::ReadMixIndex(const nlohmann::json& value, DWORD* pdwIndex) const
{
    if (value.is_boolean())
    {
        *pdwIndex = value.get<bool>() ? 1u : 0u;
        return true;
    }
    // The number kinds meet in a double, which holds every 32-bit integer exactly, so one range
    // test serves them all.
    double dValue = 0.0;
    // Has to be tested first, since the library counts unsigned numbers as integers too, and a
    // huge one read as int64_t would turn negative.
    if (value.is_number_unsigned())
    {
        const uint64_t u = value.get<uint64_t>();
        dValue = u > UINT32_MAX ? 1e20 : double(u);
    }
    else if (value.is_number_integer())
        dValue = double(value.get<int64_t>());
    else if (value.is_number_float())
        dValue = std::trunc(value.get<double>());
    else
    {
        g_log.Printf("Error: diffuseMixIndex of material %s is no number (%s), 0 used.\n", m_strName.c_str(),
                     value.type_name());
        return false;
    }
    // NaN fails both comparisons.
    if (!(dValue >= double(INT32_MIN) && dValue <= double(UINT32_MAX)))
    {
        g_log.Printf("Error: diffuseMixIndex of material %s lies outside 32 bits, 0 used.\n", m_strName.c_str());
        return false;
    }
    *pdwIndex = dValue < 0.0 ? DWORD(int32_t(dValue)) : DWORD(dValue);
    return true;
}

// Acts only on an object with a diffuseMixMode; a diffuseMixIndex alone has no effect.
void Material::ApplyMetadata()
{
    if (!m_pMetadata || !m_pMetadata->is_object())
        return;
    const nlohmann::json& metadata = *m_pMetadata;
    auto itMode = metadata.find("diffuseMixMode");
    if (itMode == metadata.end())
        return;
    const std::string strEffectName = m_effect.GetName();
    // An effect whose name already contains MatDiffMix is kept, so a more specific choice
    // survives. Otherwise the filter is changed and the search repeated at once, because the steps
    // after this work on the effect found.
    if (strEffectName.size() < 10 || strEffectName.find(s_szMixEffect) == std::string::npos)
    {
        m_effect.SetEffectFilter("MatDiffMix.*");
        m_effect.FindEffectWithDevice();
    }
    // Marked before the values are set: SetVariable raises m_bDirty and creates a variable for
    // marked entries alone.
    m_overrides[s_szMixType].bMeta = true;
    m_overrides[s_szMixIndex].bMeta = true;

    DWORD dwMode = DiffuseMixMultiply;
    // The type is checked first because get_ref throws when the value is not a string.
    if (!itMode->is_string())
        g_log.Printf("Error: diffuseMixMode of material %s is no string (%s), MULTIPLY used.\n", m_strName.c_str(),
                     itMode->type_name());
    else if (!GetDiffuseMixMode(itMode->get_ref<const std::string&>(), &dwMode))
    {
        g_log.Printf("Error: Unknown color mix mode: %s in material %s.\n",
                     itMode->get_ref<const std::string&>().c_str(), m_strName.c_str());
        dwMode = DiffuseMixMultiply;
    }
    SetVariable(s_szMixType, dwMode);

    DWORD dwIndex = 0;
    auto itIndex = metadata.find("diffuseMixIndex");
    if (itIndex != metadata.end() && !ReadMixIndex(*itIndex, &dwIndex))
        dwIndex = 0;
    SetVariable(s_szMixIndex, dwIndex);
}

// Brings the effect up to date if needed; null means that no usable effect was found.
Technique* Material::GetTechnique()
{
    if (m_bDirty)
        UpdateEffect();
    return m_effect.IsReady() ? m_effect.GetSelectedTechnique() : nullptr;
}

Technique* Material::GetAmbientTechnique()
{
    if (m_bDirty)
        UpdateEffect();
    return m_effect.IsReady() ? &m_effect.GetAmbientTechnique() : nullptr;
}

void Material::ReadAhead() const
{
    const char* pFirst = reinterpret_cast<const char*>(&m_bDirty);
    // Covers the members from m_bDirty up to, but not including, m_strName. This relies on their
    // declaration order: with m_strName placed ahead of m_bDirty the difference would be negative
    // and become an enormous size.
    CReadAheadList::LoadRange(pFirst, size_t(reinterpret_cast<const char*>(&m_strName) - pFirst));
    m_effect.ReadAhead();
}

int Material::GetPassCount()
{
    // Drawing asks for the count first, then applies the passes.
    ReadAhead();
    if (m_bDirty)
        UpdateEffect();
    // A forced count is returned even when the effect is not ready; 0 is a valid forced count.
    if (m_iPassCountOverride >= 0)
        return m_iPassCountOverride;
    return m_effect.IsReady() ? m_effect.GetPassCount() : 0;
}

// Returns E_FAIL before touching the device when there is no ready effect or no device. A failed
// SetMaterial does not change the S_OK result.
HRESULT Material::ApplyPass(IDirect3DDevice9* pDevice, int iPass)
{
    if (m_bDirty)
        UpdateEffect();
    if (!m_effect.IsReady() || !pDevice)
        return E_FAIL;
    if (iPass == 0)
        ReadAhead();
    DX_CHECK(pDevice->SetMaterial(&m_d3dMaterial));
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_ALPHAREF, m_dwAlphaRef);
    pManager->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
    // The overrides have to be in the variables before the pass that reads them is applied.
    UpdateVariables();
    m_effect.ApplyPass(iPass);
    if (m_effect.IsRecompileRequested())
    {
        // A recompile requested during the pass waits: the old result and the request are dropped
        // here, and the dirty flag makes the next call run UpdateEffect. The pass just applied
        // still used the old effect.
        m_effect.GetMetaText().ClearResult();
        m_effect.ClearRecompileRequest();
        m_bDirty = true;
    }
    return S_OK;
}

void Material::SetMapEnabled(int iSlot, bool bEnabled)
{
    if (iSlot < 0 || iSlot >= MaterialEffect::SlotCount)
    {
        g_log.Printf("Material %s: no map slot %d, not switched\n", m_strName.c_str(), iSlot);
        return;
    }
    // Setting the state a slot already has would otherwise cost a needless effect update.
    if (m_effect.IsMapEnabled(iSlot) == bEnabled)
        return;
    m_bDirty = true;
    m_effect.SetMapEnabled(iSlot, bEnabled);
}

void Material::SetEffectFilter(const std::string& strFilter)
{
    // Only recorded here; the search with the new filter runs in the next UpdateEffect.
    m_effect.SetEffectFilter(strFilter);
    m_bDirty = true;
}

void Material::SetAmbientEffectFilter(const std::string& strFilter)
{
    m_effect.SetAmbientEffectFilter(strFilter);
    m_bDirty = true;
}

// Never fails: without metadata the result is a JSON null, so callers can test its type. The
// reference should not be kept longer than the material.
const nlohmann::json& Material::GetMetadata() const
{
    return m_pMetadata ? *m_pMetadata : s_nullMetadata;
}

// Stores the value under its name, creating the entry on first use. A plain entry reaches the
// effect at the next UpdateVariables, while a changed metadata entry also calls for an effect
// update. Setting the same metadata value again does nothing, so repeated updates do not mark the
// material dirty anew.
void Material::SetVariable(const std::string& strName, DWORD dwValue)
{
    VariableOverride& entry = m_overrides[strName];
    const DWORD dwOld = entry.dwValue;
    entry.dwValue = dwValue;
    if (!entry.bMeta || dwValue == dwOld)
        return;
    m_bDirty = true;
    if (!entry.pVariable)
        entry.pVariable = std::make_shared<EffectVariable>("", "");
}

void Material::UpdateVariables()
{
    // Updating here rather than inside the walk: a plain effect found by the update empties the
    // overrides the walk would be standing on.
    if (m_bDirty)
        for (const auto& entry : m_overrides)
            if (!entry.second.pVariable)
            {
                // The loop must end right after this, as the update can change the map it is
                // walking; one update is enough in any case.
                UpdateEffect();
                break;
            }
    // Fetched after the possible update, which may have selected a different technique.
    Technique* pTechnique = m_effect.IsReady() ? m_effect.GetSelectedTechnique() : nullptr;
    for (auto& entry : m_overrides)
    {
        VariableOverride& value = entry.second;
        // The lookup by name is done once and its result kept until OnEffectUpdated drops it. An
        // entry still without a variable is tried again at the next call.
        if (!value.pVariable && pTechnique)
            value.pVariable = pTechnique->GetVariable(entry.first);
        if (value.pVariable)
            value.pVariable->SetDWORD(value.dwValue);
    }
}

// Reacts to an effect that bears the name of this material's main or ambient effect. Bound
// variables belong to the earlier technique, so they are released, while the stored values stay
// and are written to the new ones later.
void Material::OnEffectUpdated(const EffectPtr& pEffect)
{
    if (!pEffect)
        return;
    const std::string strName = pEffect->GetName();
    if (strName != m_effect.GetName() && strName != m_effect.GetAmbientEffectName())
        return;
    m_bDirty = true;
    for (auto& entry : m_overrides)
        entry.second.pVariable.reset();
}

void Material::DumpInfo() const
{
    struct TKind
    {
        const char* szName;
        MaterialEffect::ESlot slot;
    };
    static const TKind s_kinds[] = {
        {"Alpha", MaterialEffect::SlotAlpha},
        {"Bump", MaterialEffect::SlotBump},
        {"Diffuse", MaterialEffect::SlotDiffuse},
        {"Diffuse2", MaterialEffect::SlotDiffuse2},
        {"Diffuse3", MaterialEffect::SlotDiffuse3},
        {"DiffuseAlpha", MaterialEffect::SlotDiffuseAlpha},
        {"EnvAlpha", MaterialEffect::SlotEnvironmentAlpha},
        {"Environment", MaterialEffect::SlotEnvironment},
        {"Light", MaterialEffect::SlotLight},
        {"Projection", MaterialEffect::SlotProjection},
        {"Specular", MaterialEffect::SlotSpecular},
    };
    g_log.Printf("Material: %s\n", m_strName.c_str());
    std::string strMaps;
    for (const TKind& kind : s_kinds)
    {
        if (!m_effect.HasMap(kind.slot))
            continue;
        // The separator goes in front of each name but the first, giving for example "Diffuse,
        // Light"; a material without maps logs an empty list.
        if (!strMaps.empty())
            strMaps += ", ";
        strMaps += kind.szName;
    }
    g_log.Printf("Maps: %s\n", strMaps.c_str());
}

// The parameters come from the selected technique, so a pending update has to run first. Nothing
// is registered when no technique is available.
void Material::RegisterTuningParameters(TuningControl* pTuning, const std::string& strPrefix)
{
    if (m_bDirty)
        UpdateEffect();
    if (!m_effect.IsReady())
        return;
    if (Technique* pTechnique = m_effect.GetSelectedTechnique())
        pTechnique->RegisterTuningParameters(this, pTuning, strPrefix);
}
