// A scene's lights and materials in a tuning control: names, defaults, handlers, the shared bump
// materials, reloaded effects, and handlers that outlive their lights, materials and scene.
#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Engine/TuningControl.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{
// "Gloss" tunes x, "Tint" all four components through one name: the technique "Lit" of
// "BasicGloss", and of "SheenGloss" with "Sheen" tuned as well.
void AddGlossDocuments(CMaterialEffectScope& effects)
{
    const std::string strGloss = TunedConstant("Gloss", "ParamX=\"Gloss\"") + TunedConstant("Tint", "Params=\"Tint\"");
    effects.Add("BasicGloss", {}, OnePassTechnique("Lit", strGloss));
    // SheenGloss repeats Gloss and Tint and adds only Sheen, so a Sheen parameter shows that a
    // material was registered with this document's technique and not with that of BasicGloss.
    effects.Add("SheenGloss", {}, OnePassTechnique("Lit", strGloss + TunedConstant("Sheen", "ParamX=\"Sheen\"")));
}

// The message is returned by value because pLight points into the local pack, which ends with the
// function. The three attenuation factors and the colour channels all differ, so a parameter bound
// to the wrong field shows up in a comparison.
ScenePack::Light LightMessage(const std::string& strName)
{
    ScenePack::Scene pack;
    ScenePack::Light* pLight = AddPackLight(pack, strName);
    pLight->set_attenconst(1.0f);
    pLight->set_attenlinear(0.5f);
    pLight->set_attenquad(0.25f);
    pLight->set_range(800.0f);
    SetPackColor(pLight->mutable_diffuse(), 0.2f, 0.4f, 0.6f);
    return *pLight;
}

float Value(TuningControl& tuning, const std::string& strName)
{
    EXPECT_TRUE(tuning.Exists(strName)) << strName;
    return *tuning.GetValuePtr(strName);
}

class SceneTuningTest : public ::testing::Test
{
protected:
    // The members are already built when this body runs, so the scene exists before the documents
    // do. The documents only have to be there before a test adds its first material.
    SceneTuningTest() { AddGlossDocuments(m_effects); }
    // As the panel edits: the value is stored, then its bindings are told.
    void Edit(const std::string& strName, float value)
    {
        *m_tuning.GetValuePtr(strName) = value;
        m_tuning.NotifyChange(value, strName);
    }
    // The returned pointer is for use while the scene lives; no test deletes it.
    Light* AddLight(const std::string& strName)
    {
        Light* pLight = new Light(LightMessage(strName));
        EXPECT_TRUE(m_pScene->AddObject(pLight));
        return pLight;
    }
    Material* AddMaterial(const std::string& strName, bool bWithTechnique = true)
    {
        Material* pMaterial = new Material;
        pMaterial->SetName(strName);
        // The filter matches neither document of the fixture, which leaves the material without a
        // technique. It is set before the material joins the scene.
        if (!bWithTechnique)
            pMaterial->SetEffectFilter("Missing");
        m_pScene->AddMaterial(strName, pMaterial);
        return pMaterial;
    }

    CMaterialEffectScope m_effects;
    TuningControl m_tuning;
    // Declared last and therefore destroyed first: the control and the effects are still alive
    // while the scene and its materials go away.
    std::unique_ptr<Scene> m_pScene{new Scene(nullptr)};
};
}  // namespace

TEST(MakeTuningNameTest, SpacesAndPointsBecomeUnderscores)
{
    // Each space or point gives one underscore and runs are not merged, so the three characters of
    // ". ." give "___". Hyphens, tabs and existing underscores stay as they are.
    const struct
    {
        const char* szName;
        const char* szExpected;
    } cases[] = {
        {"Omni 03.back", "Omni_03_back"},
        {"Omni03", "Omni03"},
        {"", ""},
        {". .", "___"},
        {"a-b_c\tD", "a-b_c\tD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeTuningName(c.szName), c.szExpected) << c.szName;
}

TEST_F(SceneTuningTest, LightParametersStartFromTheLightAndDriveIt)
{
    Light* pOmni = AddLight("Omni03");
    Light* pDotted = AddLight("Spot 1.a");
    m_pScene->SetTuningControl(&m_tuning, "Scene.");
    EXPECT_EQ(m_pScene->GetTuningControl(), &m_tuning);

    // Points separate the levels of the tree. Left unchanged, "Spot 1.a" would give a branch "Spot
    // 1" with a child "a"; as "Spot_1_a" it stays a single branch below "Scene".
    TuningControl::CBranch* pScene = m_tuning.GetRoot().GetChildBranch("Scene");
    ASSERT_NE(pScene, nullptr);
    EXPECT_NE(pScene->GetChildBranch("Spot_1_a"), nullptr) << "a light name adds one level only";
    EXPECT_EQ(Value(m_tuning, "Scene.Spot_1_a.Range"), 800.0f);
    const struct
    {
        const char* szName;
        float expected;
    } defaults[] = {
        {"AttenuationConst", 1.0f}, {"AttenuationLinear", 0.5f}, {"AttenuationQuadratic", 0.25f},
        {"Range", 800.0f},          {"Enable", 1.0f},            {"ShaderAttenuationSmooth", 0.0f},
        {"Color.r", 0.2f},          {"Color.g", 0.4f},           {"Color.b", 0.6f},
    };
    for (const auto& d : defaults)
        EXPECT_EQ(Value(m_tuning, std::string("Scene.Omni03.") + d.szName), d.expected) << d.szName;
    EXPECT_TRUE(pOmni->IsEnabled());

    // Only the linear factor, the range, the smoothing and green are edited. The constant and
    // quadratic factors, red and blue must keep the message's values, which shows that each
    // handler writes its own field alone.
    Edit("Scene.Omni03.AttenuationLinear", 2.0f);
    Edit("Scene.Omni03.Range", 300.0f);
    Edit("Scene.Omni03.ShaderAttenuationSmooth", 0.7f);
    Edit("Scene.Omni03.Color.g", 0.9f);
    const D3DLIGHT9& light = *pOmni->GetD3DLight();
    EXPECT_EQ(light.Attenuation0, 1.0f);
    EXPECT_EQ(light.Attenuation1, 2.0f);
    EXPECT_EQ(light.Attenuation2, 0.25f);
    EXPECT_EQ(pOmni->GetRange(), 300.0f);
    EXPECT_EQ(light.Range, 800.0f) << "the device range is not tuned";
    EXPECT_EQ(pOmni->GetShaderAttenuationSmooth(), 0.7f);
    // One Color parameter drives both the diffuse and the specular colour. Alpha has no parameter
    // of its own here and stays 1.
    for (const D3DCOLORVALUE& colour : {light.Diffuse, light.Specular})
    {
        EXPECT_EQ(colour.r, 0.2f);
        EXPECT_EQ(colour.g, 0.9f);
        EXPECT_EQ(colour.b, 0.6f);
        EXPECT_EQ(colour.a, 1.0f);
    }
    EXPECT_EQ(pDotted->GetD3DLight()->Attenuation1, 0.5f) << "another light keeps its values";
}

TEST_F(SceneTuningTest, ValuesAlreadyInTheControlWinAtRegistration)
{
    // The switch lies above one half: 0.5 still disables the light and 0.6 enables it.
    const struct
    {
        float enable;
        bool bEnabled;
    } cases[] = {{0.0f, false}, {0.5f, false}, {0.6f, true}, {1.0f, true}};
    for (const auto& c : cases)
    {
        // Each case needs its own control, since a value left by the case before would win over
        // the new one. The scene is declared after the control and so is destroyed before it.
        TuningControl tuning;
        Scene scene(nullptr);
        Light* pLight = new Light(LightMessage("Omni03"));
        scene.AddObject(pLight);
        // The name is not in the control yet, so this call creates it with the given value. It
        // must come before SetTuningControl, which then finds 3 for the constant factor and
        // applies it in place of the light's own 1.
        tuning.GetValueOrDefault("Scene.Omni03.Enable", c.enable);
        tuning.GetValueOrDefault("Scene.Omni03.AttenuationConst", 3.0f);
        scene.SetTuningControl(&tuning, "Scene.");
        EXPECT_EQ(pLight->IsEnabled(), c.bEnabled) << c.enable;
        EXPECT_EQ(*tuning.GetValuePtr("Scene.Omni03.Enable"), c.enable);
        EXPECT_EQ(pLight->GetD3DLight()->Attenuation0, 3.0f);
    }
}

TEST_F(SceneTuningTest, BumpMaterialsShareOneParameterPerKeyWord)
{
    // The key word is the part between the underscores: both names give "Rock", whatever the case
    // of the "Bump" prefix, and so share BumpMaterials.Rock.
    Material* pFirst = AddMaterial("Bump_Rock_01");
    Material* pSecond = AddMaterial("bump_Rock_02");
    Material* pStone = AddMaterial("Stone 2.x");
    AddMaterial("Plain", false);
    m_tuning.GetValueOrDefault("Scene.Materials.Stone_2_x.Gloss", 3.0f);
    m_pScene->SetTuningControl(&m_tuning, "Scene.");

    // A bump material still has a leaf under its own name, but it is hidden because the shared
    // parameter is the one to edit.
    EXPECT_TRUE(m_tuning.GetLeaf("Scene.Materials.Bump_Rock_01.Gloss")->IsHidden());
    Edit("BumpMaterials.Rock.Gloss", 0.7f);
    Edit("BumpMaterials.Rock.Tint", 0.2f);
    for (Material* pMaterial : {pFirst, pSecond})
    {
        EXPECT_EQ(pMaterial->GetTechnique()->GetVariable("Gloss")->GetVectorAddress()->x, 0.7f);
        // Tint was edited once as a single value; reading w, the last component, shows that it
        // reached the whole vector.
        EXPECT_EQ(pMaterial->GetTechnique()->GetVariable("Tint")->GetVectorAddress()->w, 0.2f);
    }
    EXPECT_EQ(pStone->GetTechnique()->GetVariable("Gloss")->GetVectorAddress()->x, 3.0f);
    EXPECT_FALSE(m_tuning.GetLeaf("Scene.Materials.Stone_2_x.Gloss")->IsHidden());
    TuningControl::CBranch* pMaterials = m_tuning.GetRoot().GetChildBranch("Scene")->GetChildBranch("Materials");
    EXPECT_EQ(pMaterials->GetChildBranch("Plain"), nullptr) << "a material without a technique registers nothing";
}

TEST_F(SceneTuningTest, AReloadedEffectAppliesTheBindingsAndRegistersTheMaterialsAgain)
{
    Light* pLight = AddLight("Omni03");
    Material* pStone = AddMaterial("Stone");
    // Without a control a reload changes nothing.
    m_pScene->OnEffectUpdated(EffectPtr());
    // A prefix other than the "Scene." of the other tests exposes a reload that registers under a
    // fixed name.
    m_pScene->SetTuningControl(&m_tuning, "Editor.");
    const std::list<EffectUpdateObserver*>& observers =
        EffectManager::GetInstance(Storage::CMainStorage::GetInstance())->GetObservers();
    // Registration reads the variables of the materials' techniques, so the materials have to be
    // up to date before the scene reacts.
    EXPECT_EQ(observers.back(), m_pScene.get()) << "the scene hears of a reload after its materials";

    *m_tuning.GetValuePtr("Editor.Omni03.AttenuationQuadratic") = 4.0f;
    // The quadratic factor above was stored without NotifyChange, so only the reload can carry it
    // to the light. The new filter moves the material to SheenGloss, whose Sheen parameter takes
    // the 0.125 stored beforehand.
    pStone->SetEffectFilter("Sheen.*");
    m_tuning.GetValueOrDefault("Editor.Materials.Stone.Sheen", 0.125f);
    m_pScene->OnEffectUpdated(EffectPtr());
    EXPECT_EQ(pLight->GetD3DLight()->Attenuation2, 4.0f);
    EXPECT_EQ(pStone->GetTechnique()->GetVariable("Sheen")->GetVectorAddress()->x, 0.125f)
        << "the reload registers under the prefix the control was attached with";
    EXPECT_FALSE(m_tuning.Exists("Scene.Materials.Stone.Sheen"));
}

TEST_F(SceneTuningTest, HandlersOutlivingTheirLightAndSceneDoNothing)
{
    Light* pLight = AddLight("Omni03");
    AddMaterial("Bump_Rock_01");
    AddMaterial("Stone");
    // The light lives in place, so its successor is built at the same address: a handler that
    // only kept the address would write into the successor.
    alignas(16) unsigned char storage[sizeof(Light)];
    Light* pPlaced = ::new (storage) Light(LightMessage("Placed"));
    m_pScene->AddObject(pPlaced);
    m_pScene->SetTuningControl(&m_tuning, "Scene.");
    // The light is taken out of the scene, its parent node and the light set before its destructor
    // runs, so that none of them keeps a pointer into the reused storage.
    m_pScene->RemoveObject(pPlaced);
    pPlaced->GetParent()->RemoveChild(pPlaced);
    m_pScene->GetLightSet()->Remove(pPlaced);
    pPlaced->~Light();
    Light* pSuccessor = ::new (storage) Light(LightMessage("Successor"));
    // The checks below prove something only if the successor really has the old address.
    ASSERT_EQ(pSuccessor, pPlaced);

    // Each edit differs from the successor's state: 9 against 1, enabled against disabled, red 0
    // against 0.2. A stale handler would therefore be noticed.
    Edit("Scene.Placed.AttenuationConst", 9.0f);
    Edit("Scene.Placed.Enable", 1.0f);
    Edit("Scene.Placed.Color.r", 0.0f);
    EXPECT_EQ(pSuccessor->GetD3DLight()->Attenuation0, 1.0f);
    EXPECT_FALSE(pSuccessor->IsEnabled());
    EXPECT_EQ(pSuccessor->GetD3DLight()->Diffuse.r, 0.2f);
    Edit("Scene.Omni03.AttenuationConst", 9.0f);
    EXPECT_EQ(pLight->GetD3DLight()->Attenuation0, 9.0f) << "the other light is still tuned";

    // The control now outlives the scene. The names below cover a plain light value, a colour
    // channel, a shared bump parameter and a material's own parameter; their handlers must run
    // without touching the destroyed objects.
    m_pScene.reset();
    m_tuning.ApplyBindings();
    for (const char* szName : {"Scene.Omni03.Range", "Scene.Omni03.Color.b", "BumpMaterials.Rock.Gloss",
                               "Scene.Materials.Stone.Tint"})
        Edit(szName, 5.0f);
    EXPECT_EQ(pSuccessor->GetD3DLight()->Attenuation0, 1.0f);
    // The successor lives in a local byte array and never joined a scene, so its destructor has to
    // be called by hand.
    pSuccessor->~Light();
}
