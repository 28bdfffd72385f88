// The scene's lights and materials as parameters of a tuning control, for editing tools.
#include "Engine/Scene.h"

#include "Engine/Light.h"
#include "Engine/LifetimeToken.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Storage.h"
#include "Engine/TuningControl.h"

#include <algorithm>

namespace
{
// Materials "Bump_Rock_01" and "bump_Rock_02" share "BumpMaterials.Rock.<variable>".
const char* const c_szBumpMaterialPattern = ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)";
// For "Materials.Bump_Rock_01.Gloss" the lazy first group stops at "Rock" and the second takes
// what follows the last dot, giving "BumpMaterials.Rock.Gloss".
const char* const c_szBumpMaterialFormat = "BumpMaterials.\\1.\\2";

// The handlers stay in the tuning control after the light: each asks the light's token first.
std::function<void(float)> LightHandler(Light* pLight, const std::function<void(Light&, float)>& apply)
{
    const CLifetimeToken::TWatch watch = pLight->GetLifetimeToken().Watch();
    // The watch and the setter are captured by value, because the handler outlives this call. The
    // light pointer is used only after the watch says it is alive.
    return [pLight, watch, apply](float value) {
        if (CLifetimeToken::IsAlive(watch))
            apply(*pLight, value);
    };
}

// Three-value form of LightHandler, for setters that take their values together.
std::function<void(float, float, float)> LightHandler3(Light* pLight,
                                                       const std::function<void(Light&, float, float, float)>& apply)
{
    const CLifetimeToken::TWatch watch = pLight->GetLifetimeToken().Watch();
    return [pLight, watch, apply](float a, float b, float c) {
        if (CLifetimeToken::IsAlive(watch))
            apply(*pLight, a, b, c);
    };
}

// Names each value with the light's present setting as its default, then binds handlers that write
// changes back to the light. The returned values are not used.
void BindLightValues(Light* pLight, const std::string& strBase, TuningControl& tuning)
{
    const D3DLIGHT9& light = *pLight->GetD3DLight();
    tuning.GetValueOrDefault(strBase + "AttenuationConst", light.Attenuation0);
    tuning.GetValueOrDefault(strBase + "AttenuationLinear", light.Attenuation1);
    tuning.GetValueOrDefault(strBase + "AttenuationQuadratic", light.Attenuation2);
    tuning.GetValueOrDefault(strBase + "Range", pLight->GetRange());
    // This default is fixed at 1 and does not reflect whether the light is enabled now.
    tuning.GetValueOrDefault(strBase + "Enable", 1.0f);
    // Bound as a group because SetAttenuation takes the three factors in one call.
    tuning.Bind3(strBase + "AttenuationConst", strBase + "AttenuationLinear", strBase + "AttenuationQuadratic",
                 LightHandler3(pLight, [](Light& target, float c, float l, float q) {
                     target.SetAttenuation(c, l, q);
                 }));
    tuning.Bind(strBase + "Range", LightHandler(pLight, [](Light& target, float v) { target.SetRange(v); }));
    tuning.Bind(strBase + "ShaderAttenuationSmooth",
                LightHandler(pLight, [](Light& target, float v) { target.SetShaderAttenuationSmooth(v); }));
    // The set keeps its numbers; the next Apply puts only enabled lights on the device.
    tuning.Bind(strBase + "Enable", LightHandler(pLight, [](Light& target, float v) {
                    // The switch is a float: 0.6 enables the light, while exactly 0.5 disables it.
                    if (v > 0.5f)
                        target.Enable();
                    else
                        target.Disable();
                }));
}

void BindLightColour(Light* pLight, const std::string& strBase, TuningControl& tuning)
{
    // Only the diffuse colour supplies the defaults.
    const D3DCOLORVALUE& diffuse = pLight->GetD3DLight()->Diffuse;
    const std::string strColour = strBase + "Color";
    tuning.GetValueOrDefault(strColour + ".r", diffuse.r);
    tuning.GetValueOrDefault(strColour + ".g", diffuse.g);
    tuning.GetValueOrDefault(strColour + ".b", diffuse.b);
    tuning.Bind3(strColour + ".r", strColour + ".g", strColour + ".b",
                 LightHandler3(pLight, [](Light& target, float r, float g, float b) {
                     // One tuned colour drives both diffuse and specular, so a change replaces a
                     // specular colour that differed.
                     target.SetDiffuse(r, g, b);
                     target.SetSpecular(r, g, b);
                 }));
}
}  // namespace

// Dots separate the parts of a tuning name, so an object name must not bring its own: "Lamp 1.a"
// becomes "Lamp_1_a". Different names can end up the same, as "a b" and "a.b" do.
std::string MakeTuningName(const std::string& strName)
{
    std::string strResult = strName;
    std::replace(strResult.begin(), strResult.end(), ' ', '_');
    std::replace(strResult.begin(), strResult.end(), '.', '_');
    return strResult;
}

// Remembers the control and prefix for OnEffectUpdated and registers what the scene holds now.
// Lights added afterwards are not tuned until this is called again.
void Scene::SetTuningControl(TuningControl* pTuning, const std::string& strPrefix)
{
    // Re-registering puts the scene after the materials it holds, so that a reloaded effect has
    // marked them out of date before the scene registers them again.
    EffectManager* pManager = EffectManager::GetInstance(Storage::CMainStorage::GetInstance());
    pManager->RemoveObserver(this);
    pManager->AddObserver(this);
    // Stored before the null check, so passing null makes OnEffectUpdated do nothing from then on.
    m_pTuningControl = pTuning;
    m_strTuningPrefix = strPrefix;
    if (!pTuning)
        return;
    RegisterLightTuning(strPrefix, pTuning);
    RegisterMaterialTuning(strPrefix, pTuning);
}

void Scene::RegisterLightTuning(const std::string& strPrefix, TuningControl* pTuning)
{
    if (!pTuning)
    {
        g_log.Printf("Scene: light tuning needs a tuning control, none registered\n");
        return;
    }
    for (Light* pLight : m_lights)
    {
        // With prefix "Scene." the light "Lamp 1" gets the base "Scene.Lamp_1.", and its range is
        // "Scene.Lamp_1.Range".
        const std::string strBase = strPrefix + MakeTuningName(pLight->GetName()) + ".";
        BindLightValues(pLight, strBase, *pTuning);
        BindLightColour(pLight, strBase, *pTuning);
    }
}

void Scene::RegisterMaterialTuning(const std::string& strPrefix, TuningControl* pTuning)
{
    if (!pTuning)
    {
        g_log.Printf("Scene: material tuning needs a tuning control, none registered\n");
        return;
    }
    // Material::RegisterTuningParameters brings an out-of-date material up to date first and
    // registers nothing for one without a technique.
    for (auto& entry : m_materials)
        entry.second->RegisterTuningParameters(pTuning, strPrefix + "Materials." + MakeTuningName(entry.first) + ".");
    // The pattern relies on the "Materials." part put into the names above; changing one means
    // changing the other.
    pTuning->BindPattern(c_szBumpMaterialPattern, c_szBumpMaterialFormat);
}

// Repeats the whole material registration, because that is where the bump pattern is bound.
void Scene::RenameBumpMaterials(const std::string& strPrefix, TuningControl* pTuning)
{
    RegisterMaterialTuning(strPrefix, pTuning);
}

// Only materials are registered again: the light handlers act on the lights and do not depend on
// an effect.
void Scene::OnEffectUpdated(const EffectPtr&)
{
    if (!m_pTuningControl)
        return;
    m_pTuningControl->ApplyBindings();
    RegisterMaterialTuning(m_strTuningPrefix, m_pTuningControl);
}
