// The ambient base of omni lighting: the unlit passes an "OmniPass" material draws before its
// per-light passes, taken from a second effect found for a reduced set of the material's maps.
#include "Engine/DeviceManager.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/LuaMetaText.h"
#include "Engine/Material.h"
#include "Engine/Storage.h"

namespace
{
const char* const s_ambientIndexNames[] = {"BumpTexCoordIndex", "LightTexCoordIndex",
                                           "EnvironmentAlphaTexCoordIndex"};
}

void MaterialEffect::SelectAmbientEffect()
{
    // Bump and EnvironmentAlpha only take part together with Environment.
    std::vector<std::string> names;
    if (HasMap(SlotDiffuse) || HasMap(SlotDiffuseAlpha))
        names.push_back("Diffuse");
    if (HasMap(SlotLight))
        names.push_back("Light");
    if (HasMap(SlotEnvironment))
    {
        names.push_back("Environment");
        if (HasMap(SlotBump))
            names.push_back("Bump");
        if (HasMap(SlotEnvironmentAlpha))
            names.push_back("EnvironmentAlpha");
    }
    EffectManager* pManager = EffectManager::GetInstance(Storage::CMainStorage::GetInstance());
    const Effect* pFound = pManager->FindEffect(names, m_strAmbientFilter);
    m_strAmbientEffectName = pFound ? pFound->GetName() : std::string();
    const std::string strOwner = m_pOwner ? m_pOwner->GetName() : std::string();
    if (!pFound)
    {
        m_pAmbientEffect = nullptr;
        g_log.Printf("%s: FAILED to find suitable ambient effect \"%s\" with maps:", strOwner.c_str(),
                     m_strAmbientFilter.c_str());
        for (const std::string& strName : names)
            g_log.Printf(" %s", strName.c_str());
        g_log.Printf("\n");
        return;
    }
    if (pFound->IsMeta())
        pFound = BuildAmbientMetaEffect(*pFound);
    m_pAmbientEffect = pFound;
    if (!pFound || pFound->GetTechniqueCount() == 0)
    {
        g_log.Printf("%s: ambient effect %s holds no technique; no ambient passes\n", strOwner.c_str(),
                     m_strAmbientEffectName.c_str());
        m_ambientTechnique.Clear();
    }
    else
        m_ambientTechnique = pFound->GetTechnique(0);
    BindAmbientVariables();
}

const Effect* MaterialEffect::BuildAmbientMetaEffect(const Effect& source)
{
    const Map* maps[] = {GetMap(SlotBump), GetMap(SlotLight), GetMap(SlotEnvironmentAlpha)};
    int32_t indices[3];
    MetaVariableValues values;
    LuaVariableMap variables;
    for (int i = 0; i < 3; ++i)
    {
        indices[i] = maps[i] ? int32_t(maps[i]->GetTexCoordIndex()) : 0;
        values[s_ambientIndexNames[i]] = indices[i];
        variables[s_ambientIndexNames[i]] = &indices[i];
    }
    // The manager's effect stays as it was loaded: a material that finds the file as its main
    // effect must still compile it with its own values.
    EffectManager* pManager = EffectManager::GetInstance(Storage::CMainStorage::GetInstance());
    const std::string strSource = source.GetSource();
    if (const Effect* pCompiled = pManager->FindCompiledMetaEffect(strSource, values))
        return pCompiled;
    Effect built(source);
    built.GetMetaText().Parse();
    SetLuaEffectName(strSource);
    built.GetMetaText().Update(&variables);
    built.BuildFromMetaText();
    pManager->AddCompiledMetaEffect(strSource, values, built);
    return pManager->FindCompiledMetaEffect(strSource, values);
}

void MaterialEffect::BindAmbientVariables()
{
    // Records of absent slots would keep pointers into the technique just replaced.
    for (MapVariables& variables : m_ambientMapVariables)
        variables.Reset();
    if (HasMap(SlotDiffuse) || HasMap(SlotDiffuseAlpha))
        m_ambientMapVariables[AmbientDiffuse].Bind(m_ambientTechnique, "Diffuse");
    if (HasMap(SlotLight))
        m_ambientMapVariables[AmbientLight].Bind(m_ambientTechnique, "Light");
    if (m_ambientTechnique.IsVariableDeclared("TextureFactor"))
        m_pAmbientTextureFactor = m_ambientTechnique.GetVariable("TextureFactor");
    if (HasMap(SlotEnvironment))
    {
        m_ambientMapVariables[AmbientEnvironment].Bind(m_ambientTechnique, "Environment");
        if (HasMap(SlotBump))
            m_ambientMapVariables[AmbientBump].Bind(m_ambientTechnique, "Bump");
        if (HasMap(SlotEnvironmentAlpha))
            m_ambientMapVariables[AmbientEnvironmentAlpha].Bind(m_ambientTechnique, "EnvironmentAlpha");
    }
    BindStandardVariables(m_ambientTechnique, m_standardBindings);
}

void MaterialEffect::ApplyAmbientPass(int iPass)
{
    // The maps' textures decide here, not the slots' present flags.
    if (GetMap(SlotDiffuseAlpha)->GetTextureCount() > 0)
        m_ambientMapVariables[AmbientDiffuse].Update(*GetMap(SlotDiffuseAlpha), true);
    else if (GetMap(SlotDiffuse)->GetTextureCount() > 0)
        m_ambientMapVariables[AmbientDiffuse].Update(*GetMap(SlotDiffuse), true);
    if (HasMap(SlotLight))
        m_ambientMapVariables[AmbientLight].Update(*GetMap(SlotLight), true);
    if (HasMap(SlotEnvironment))
    {
        m_ambientMapVariables[AmbientEnvironment].Update(*GetMap(SlotEnvironment), true);
        if (HasMap(SlotBump))
            m_ambientMapVariables[AmbientBump].Update(*GetMap(SlotBump), true);
        if (HasMap(SlotEnvironmentAlpha))
            m_ambientMapVariables[AmbientEnvironmentAlpha].Update(*GetMap(SlotEnvironmentAlpha), true);
    }
    // After the standard refresh of the pass: the ambient "TextureFactor" is the ambient colour.
    if (m_pAmbientTextureFactor)
        m_pAmbientTextureFactor->SetDWORD(m_pDeviceManager->GetRenderState(D3DRS_AMBIENT));
    // The hook, then the pass when there is one of that index.
    m_ambientTechnique.ApplyPass(iPass);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    m_pDeviceManager->SetRenderState(D3DRS_LIGHTING, FALSE);
}
