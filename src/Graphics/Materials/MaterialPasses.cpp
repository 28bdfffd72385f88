// Technique selection and pass application of a material effect: ordinary techniques pass by
// pass, "OmniPass" techniques once per enabled device light, and the map variables that carry
// the maps' values into the passes.
#include "Engine/Material.h"

#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/DXCheck.h"
#include "Engine/LightSet.h"
#include "Engine/Log.h"

#include <cstring>

// Selects a technique of the found effect and drives its passes. Selection binds the map, standard
// and light variables to the technique, and ApplyPass then refreshes their values before it
// applies a pass. For an "OmniPass" technique the pass numbers cover the ambient passes first and
// then the technique's own passes once per enabled light, so a pass number has to be translated
// into a technique pass and a light. The map bindings are raw pointers into the selected technique
// and must be reset or bound again before it is replaced.
float g_fMultipassDepthBias = 0.001f;

namespace
{
const char* const s_szOmniPass = "OmniPass";
// The order is shared with the Bit constants and the indices in MapVariables::Update. The empty
// first suffix makes the texture variable the slot name itself; entry 2 of slot Bump is
// "BumpTransformMatrix".
const char* const s_mapVariableSuffixes[6] = {"", "TexCoordIndex", "TransformMatrix",
                                              "TransformFlags", "AddressU", "AddressV"};
// Indexed by the light variable constants, so both orders must change together.
const char* const s_lightVariableNames[] = {"LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient",
                                            "LightMaterialSpecular", "LightRangeValues", "LightAttenuations",
                                            "LightRange",       "ShaderLightParameters"};

D3DXVECTOR4 Product(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b)
{
    return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
}
}

// Looks up the six variables of one slot and records in m_uPresent which of them the technique
// declares. If just "Bump" and "BumpTransformMatrix" exist, bits 0 and 2 are set and the mask is
// 5.
void MapVariables::Bind(Technique& technique, const std::string& strSlotName)
{
    m_uPresent = 0;
    std::string strName;
    for (unsigned i = 0; i < 6; ++i)
    {
        strName = strSlotName;
        strName += s_mapVariableSuffixes[i];
        m_pVariables[i] = nullptr;
        if (!technique.IsVariableDeclared(strName))
            continue;
        m_uPresent |= 1u << i;
        // A raw pointer that does not keep the variable alive, hence the need for Reset when the
        // technique goes.
        m_pVariables[i] = technique.GetVariable(strName).get();
    }
}

void MapVariables::Reset()
{
    m_uPresent = 0;
    for (EffectVariable*& pVariable : m_pVariables)
        pVariable = nullptr;
}

// Skips a map whose values have not changed. bForce is for a fresh binding, where the technique's
// variables have not yet received the values of an unchanged map. Undeclared variables have a null
// pointer, so the mask is tested before each one.
void MapVariables::Update(Map& map, bool bForce)
{
    if (!map.IsChanged() && !bForce)
        return;
    if (m_uPresent & BitTexture)
        m_pVariables[0]->SetTexture(map.GetCurrentTexture());
    if (m_uPresent & BitTexCoordIndex)
        m_pVariables[1]->SetDWORD(map.GetTexCoordIndex());
    if (m_uPresent & BitTransformMatrix)
        m_pVariables[2]->SetMatrix(*map.GetTransformMatrix());
    if (m_uPresent & BitTransformFlags)
        m_pVariables[3]->SetDWORD(map.GetTransformFlags());
    if (m_uPresent & BitAddressU)
        m_pVariables[4]->SetDWORD(map.GetAddressU());
    if (m_uPresent & BitAddressV)
        m_pVariables[5]->SetDWORD(map.GetAddressV());
}

void MaterialEffect::BindMapVariables()
{
    // The size doubles as a sign that binding has happened: until then it is 0 and UpdateVariables
    // pushes no map values.
    m_mapVariables.resize(SlotCount);
    for (int i = 0; i < SlotCount; ++i)
    {
        // Empty slots are bound too, so a map switched on later finds its pointers in place
        // without a new selection.
        m_mapVariables[size_t(i)].Bind(*m_pSelectedTechnique, m_slots[i].szName);
        if (!HasMap(ESlot(i)))
            continue;
        // The transform is brought up to date first because the forced update pushes the matrix
        // straight away.
        m_slots[i].pMap->UpdateTransform();
        m_mapVariables[size_t(i)].Update(*m_slots[i].pMap, true);
    }
}

void MaterialEffect::BindLightVariables()
{
    for (int i = 0; i < LightVariableCount; ++i)
        m_lightVariables[i] = m_pSelectedTechnique->GetVariable(s_lightVariableNames[i]);
}

void MaterialEffect::UpdateVariables(int iLight)
{
    // Slots 0 and 7 share the "Diffuse" variables: the later slot wins when both push (the
    // present list is in slot order).
    const size_t nBound = m_mapVariables.size();
    PrefetchStandardVariables();
    // Since the present slots ascend, the loop can stop at the first one without a binding.
    for (unsigned i = 0; i < m_uPresentCount && m_presentSlots[i] < nBound; ++i)
    {
        Map& map = *m_pPresentMaps[i];
        map.UpdateTransform();
        m_mapVariables[m_presentSlots[i]].Update(map, false);
    }
    UpdateStandardVariables(iLight);
}

// The list stores addresses, so it has to be rebuilt whenever the maps, the selection or the
// bindings change; otherwise it names memory that is no longer in use.
void MaterialEffect::ListReadMemory()
{
    m_readAhead.Clear();
    for (unsigned i = 0; i < m_uPresentCount; ++i)
        m_pPresentMaps[i]->ListReadMemory(m_readAhead);
    if (m_pSelectedTechnique)
        m_pSelectedTechnique->ListReadMemory(m_readAhead);
    // Every pass asks for the ambient pass count.
    m_readAhead.AddRange(&m_ambientTechnique, sizeof(int) + sizeof(std::vector<Pass>));
    if (!m_standardBindings.empty())
        m_readAhead.AddRange(m_standardBindings.data(), m_standardBindings.size() * sizeof(StandardVariableBinding));
    for (const StandardVariableBinding& binding : m_standardBindings)
        m_readAhead.Add(binding.pVariable->GetVectorAddress());
    if (m_bOmni)
    {
        m_readAhead.AddRange(m_lightVariables, sizeof(m_lightVariables));
        for (const EffectVariablePtr& pVariable : m_lightVariables)
            m_readAhead.Add(pVariable ? pVariable->GetVectorAddress() : nullptr);
        // The ambient passes look at these slots, present or not, and at the diffuse maps' textures.
        for (ESlot slot : {SlotDiffuse, SlotBump, SlotEnvironment, SlotLight, SlotDiffuseAlpha, SlotEnvironmentAlpha})
            m_readAhead.AddRange(&m_slots[slot], sizeof(TSlot));
        for (ESlot slot : {SlotDiffuse, SlotDiffuseAlpha})
            if (m_slots[slot].pMap)
                m_slots[slot].pMap->ListReadMemory(m_readAhead);
        m_readAhead.AddRange(m_ambientMapVariables, sizeof(m_ambientMapVariables));
        m_readAhead.Add(m_pAmbientTextureFactor ? m_pAmbientTextureFactor->GetDWORDAddress() : nullptr);
        m_ambientTechnique.ListReadMemory(m_readAhead);
    }
    // Last, so that a full list drops these first: the refresh's own state (the present slots' map
    // variables, the light arrays' lists; the inverses' caches are loaded by the refresh itself,
    // see PrefetchStandardVariables).
    for (unsigned i = 0; i < m_uPresentCount; ++i)
        if (m_presentSlots[i] < m_mapVariables.size())
            m_readAhead.AddRange(&m_mapVariables[m_presentSlots[i]], sizeof(MapVariables));
    // Takes the capacity rather than the size, so the whole buffer is listed even while the vector
    // holds fewer elements. Empty buffers have nothing to load.
    for (const StandardVariableBinding& binding : m_standardBindings)
        if (binding.scratch.capacity() > 0)
            m_readAhead.AddRange(binding.scratch.data(), binding.scratch.capacity() * sizeof(D3DXVECTOR4));
}

void MaterialEffect::ReadAhead() const
{
    // This object's per-pass members and the list lie together; reading the list waits for them.
    const char* pFirst = reinterpret_cast<const char*>(&m_pSelectedTechnique);
    // Covers the bytes from m_pSelectedTechnique to the end of m_readAhead, so the class must
    // declare m_readAhead after it and keep the per-pass members between the two.
    CReadAheadList::LoadRange(pFirst, size_t(reinterpret_cast<const char*>(&m_readAhead + 1) - pFirst));
    m_readAhead.Load();
}

// Takes the first technique of the effect, binds its variables and applies its passes once. Does
// nothing until FindEffect has succeeded, and sets m_bReady only at the very end, so an effect
// without techniques does not become ready.
void MaterialEffect::SelectTechnique()
{
    if (!m_bFound)
        return;
    CStateBracket bracket(m_pDeviceManager);
    if (GetTechniqueCount() == 0)
    {
        g_log.Printf("Can't find valid technique in selected effect %s\n%s", GetName().c_str(), "");
        return;
    }
    m_pSelectedTechnique = &GetTechnique(0);
    BindMapVariables();
    m_standardBindings.clear();
    BindStandardVariables(*m_pSelectedTechnique, m_standardBindings);
    if (m_pSelectedTechnique->GetName() == s_szOmniPass)
    {
        // FindEffect clears this flag again; SelectTechniqueByName leaves it as it is.
        m_bOmni = true;
        BindLightVariables();
        SelectAmbientEffect();
        DropPerLightBindings();
        const LightSet* pLights = m_pDeviceManager->GetActiveLights();
        // The warm-up below applies the technique's passes directly and not through ApplyOmniPass,
        // so the light variables need their values beforehand.
        if (pLights && pLights->GetAppliedLightCount() > 0)
            SetLightVariables(0);
    }
    else
    {
        // Removes what an earlier OmniPass selection left behind, so that no ambient passes or
        // bindings of it remain.
        m_ambientTechnique.Clear();
        for (MapVariables& variables : m_ambientMapVariables)
            variables.Reset();
    }
    UpdateStandardVariables(0);
    const int iCount = GetPassCount();
    UpdateVariables(0);
    // Once through every pass inside the bracket: the passes' first device work (shader
    // constants, textures) is done here rather than in the first frame.
    for (int i = 0; i < iCount; ++i)
        ApplyTechniquePass(i);
    m_bReady = true;
    ListReadMemory();
}

// Returns true only when the selection really changed: a name that is already selected and one
// that is not found both give false. Unlike SelectTechnique it applies no pass.
bool MaterialEffect::SelectTechniqueByName(const std::string& strName)
{
    if (!m_bFound || strName == m_strSelectedTechniqueName)
        return false;
    for (int i = 0; i < GetTechniqueCount(); ++i)
    {
        if (GetTechnique(i).GetName() != strName)
            continue;
        m_pSelectedTechnique = &GetTechnique(i);
        BindMapVariables();
        m_standardBindings.clear();
        BindStandardVariables(*m_pSelectedTechnique, m_standardBindings);
        if (m_bOmni)
            DropPerLightBindings();
        m_strSelectedTechniqueName = strName;
        ListReadMemory();
        return true;
    }
    return false;
}

int MaterialEffect::GetPassCount() const
{
    // Without a technique there is still one pass, in which ApplyPass sets the fallback stages.
    if (!m_pSelectedTechnique)
        return 1;
    const int iPasses = m_pSelectedTechnique->GetPassCount();
    if (!m_bOmni)
        return iPasses;
    // A technique of 2 passes with 3 enabled lights and 1 ambient pass gives 2 * 3 + 1 = 7.
    return iPasses * m_pDeviceManager->GetEnabledLightCount() + GetAmbientPassCount();
}

// Ambient passes and those of ordinary techniques keep their number. With 1 ambient pass and a
// technique of 2, pass 4 becomes (4 - 1) % 2 = 1. A technique without passes gives -1.
int MaterialEffect::GetTechniquePassIndex(int iPass) const
{
    const int iAmbient = GetAmbientPassCount();
    if (!m_bOmni || iPass < iAmbient)
        return iPass;
    const int iPasses = m_pSelectedTechnique ? m_pSelectedTechnique->GetPassCount() : 0;
    return iPasses > 0 ? (iPass - iAmbient) % iPasses : -1;
}

int MaterialEffect::GetLightIndexForPass(int iPass) const
{
    const int iPasses = m_pSelectedTechnique ? m_pSelectedTechnique->GetPassCount() : 0;
    // A technique without passes lights nothing (and must not divide by its count).
    if (iPasses <= 0)
        return -1;
    // All passes of one light come in a row. With 1 ambient pass and 2 technique passes, pass 3
    // falls into group (3 - 1) / 2 = 1, the second enabled light.
    const int iGroup = (iPass - GetAmbientPassCount()) / iPasses;
    if (iGroup < 0)
        return -1;
    const CDeviceManager::TLightSlot* pSlots = m_pDeviceManager->GetLightSlots();
    int iBefore = 0;
    for (unsigned i = 0; i < CDeviceManager::LightCount; ++i)
    {
        // Enabled lights need not be adjacent, so they are counted: with slots 0 and 3 enabled,
        // group 1 gives slot 3. Running out of enabled lights gives -1.
        if (!pSlots[i].enabled)
            continue;
        if (iBefore == iGroup)
            return int(i);
        ++iBefore;
    }
    return -1;
}

void MaterialEffect::SetLightVariables(int iLight)
{
    if (iLight < 0 || unsigned(iLight) >= CDeviceManager::LightCount)
        return;
    // Six writes into variables that lie apart: their loads overlap with the device's answer.
    for (const EffectVariablePtr& pVariable : m_lightVariables)
        if (pVariable)
            __builtin_prefetch(pVariable.get(), 1);
    const D3DLIGHT9 light = m_pDeviceManager->GetLightSlots()[iLight].light;
    // Zeroed so that the colour products below come out as 0 when there is no device to ask.
    D3DMATERIAL9 material = {};
    IDirect3DDevice9* pDevice = m_pDevice ? m_pDevice : m_pDeviceManager->GetDevice();
    if (pDevice)
        DX_CHECK(pDevice->GetMaterial(&material));
    if (EffectVariable* p = m_lightVariables[LightPosition].get())
        p->SetVector(light.Position.x, light.Position.y, light.Position.z, 0.0f);
    // Material and light colours are multiplied here, component by component, so the effect
    // receives one finished colour for each kind of light.
    if (EffectVariable* p = m_lightVariables[LightMaterialAmbient].get())
        p->SetVector(Product(material.Ambient, light.Ambient));
    if (EffectVariable* p = m_lightVariables[LightMaterialDiffuse].get())
        p->SetVector(Product(material.Diffuse, light.Diffuse));
    if (EffectVariable* p = m_lightVariables[LightMaterialSpecular].get())
        p->SetVector(Product(material.Specular, light.Specular));
    // The fourth component is derived from the linear attenuation: 0.01 gives 0.04 / 0.01 = 4.
    if (EffectVariable* p = m_lightVariables[LightRangeValues].get())
        p->SetVector(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                     float(0.04 / double(light.Attenuation1)));
    if (EffectVariable* p = m_lightVariables[LightAttenuations].get())
        p->SetVector(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0.0f);
}

void MaterialEffect::ApplyTechniquePass(int iPass)
{
    if (m_pSelectedTechnique)
        m_pSelectedTechnique->ApplyPass(iPass);
}

// Passes the interpolated diffuse colour and alpha through stage 0 without a texture. Disabling
// stage 1 ends the stage chain, so settings left in higher stages have no effect.
void MaterialEffect::ApplyFallbackStages()
{
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void MaterialEffect::RefreshTexCoordIndices()
{
    for (auto& tracked : m_trackedTexCoordIndices)
    {
        const int iCurrent = int(m_slots[tracked.first].pMap->GetTexCoordIndex());
        // The meta text was generated with the old index, so a different one calls for a new
        // compilation. If 1 is stored and the map now says 2, the request is raised once and 2 is
        // stored, so the next pass is quiet.
        if (iCurrent != tracked.second)
            m_bRecompileRequest = true;
        // Written in place, because the meta variables read the index through a pointer to this
        // very element.
        tracked.second = iCurrent;
    }
}

void MaterialEffect::ApplyPass(int iPass)
{
    // Logged on the first pass only; otherwise a material without an effect would fill the log
    // each time it is drawn.
    if (!m_bFound && m_bReportFailure)
    {
        LogFindFailure(m_pOwner ? m_pOwner->GetName() : std::string());
        m_bReportFailure = false;
    }
    if (!m_pSelectedTechnique)
    {
        ApplyFallbackStages();
        return;
    }
    // The pass is usually out of the cache by now; the map updates run while it loads.
    m_pSelectedTechnique->PrefetchPass(GetTechniquePassIndex(iPass));
    RefreshTexCoordIndices();
    // The values have to be in the variables before the pass is applied.
    UpdateVariables(GetLightIndexForPass(iPass));
    if (!m_bOmni)
    {
        ApplyTechniquePass(iPass);
        return;
    }
    ApplyOmniPass(iPass);
}

void MaterialEffect::ApplyOmniPass(int iPass)
{
    if (iPass < GetAmbientPassCount())
        ApplyAmbientPass(iPass);
    else
    {
        const int iLight = GetLightIndexForPass(iPass);
        // The pass is still applied in this case, with whatever values the light variables last
        // held.
        if (iLight < 0)
            g_log.Printf("FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                         m_pOwner ? m_pOwner->GetName().c_str() : "");
        else
            SetLightVariables(iLight);
        ApplyTechniquePass(GetTechniquePassIndex(iPass));
    }
    // Set after the pass so that these values replace any the pass itself has set. Pass 0 lays
    // down the depth; the later ones draw the same surface again with an offset and leave the
    // depth buffer alone.
    m_pDeviceManager->SetRenderState(D3DRS_ZWRITEENABLE, iPass == 0 ? TRUE : FALSE);
    // Direct3D expects the bit pattern of a float in this DWORD state; a plain conversion would
    // turn 0.001 into 0.
    m_pDeviceManager->SetRenderState(D3DRS_DEPTHBIAS, iPass == 0 ? 0u : FloatBits(g_fMultipassDepthBias));
}

