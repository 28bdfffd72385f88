// Tuning parameters of techniques: registration bound to a material and bound to the technique
// itself, the values reaching vector components, the bump-material pattern over such bindings,
// and handlers that outlive what they were bound to.
#include "Engine/Effect.h"
#include "Engine/Material.h"
#include "Engine/TuningControl.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <list>
#include <optional>

namespace
{
const char* const c_szBumpPattern = ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)";
const char* const c_szBumpFormat = "BumpMaterials.\\1.\\2";

// "Gloss" tunes x, "Tint" all four components through one name, "Shift" only y, "Count" x of a
// DWORD variable, "Plain" nothing.
Technique LitTechnique()
{
    Technique technique;
    technique.SetName("Lit");
    technique.DeclareVariable("Gloss", 0, "Gloss", "", "", "");
    technique.DeclareVariable("Tint", 0, "Tint", "Tint", "Tint", "Tint");
    technique.DeclareVariable("Shift", 0, "", "ShiftY", "", "");
    technique.DeclareVariable("Count", 0, "Count", "", "", "");
    technique.DeclareVariable("Plain", 0, "", "", "", "");
    technique.SetVariable("Shift", D3DXVECTOR4(1, 2, 3, 4));
    technique.SetVariable("Count", DWORD(3));
    return technique;
}

// LitTechnique as a document the effect manager finds for a material without maps.
std::string LitDocumentBody()
{
    return OnePassTechnique("Lit", TunedConstant("Gloss", "ParamX=\"Gloss\"") + TunedConstant("Tint", "Params=\"Tint\"") +
                                       TunedConstant("Shift", "ParamY=\"ShiftY\"") +
                                       TunedConstant("Count", "ParamX=\"Count\"") + TunedConstant("Plain"));
}

// Effects for materials: "BasicLit" (LitTechnique), "OtherLit" (a technique "Other" with an
// untuned "Gloss") and "BareLit" (a technique without variables).
void AddLitDocuments(CMaterialEffectScope& effects)
{
    effects.Add("BasicLit", {}, LitDocumentBody());
    effects.Add("OtherLit", {}, OnePassTechnique("Other", TunedConstant("Gloss")));
    effects.Add("BareLit", {}, OnePassTechnique("Bare"));
}

// The material's technique with LitTechnique's preset values.
Technique& PresetLit(Material& material)
{
    Technique& technique = *material.GetTechnique();
    technique.SetVariable("Shift", D3DXVECTOR4(1, 2, 3, 4));
    technique.SetVariable("Count", DWORD(3));
    return technique;
}

D3DXVECTOR4 VectorOf(Technique& technique, const char* szName)
{
    return *technique.GetVariable(szName)->GetVectorAddress();
}

void ExpectVector(const D3DXVECTOR4& expected, const D3DXVECTOR4& actual, const char* szWhat)
{
    EXPECT_EQ(expected.x, actual.x) << szWhat;
    EXPECT_EQ(expected.y, actual.y) << szWhat;
    EXPECT_EQ(expected.z, actual.z) << szWhat;
    EXPECT_EQ(expected.w, actual.w) << szWhat;
}

// Runs each case with the handlers bound to a material (true) and to the technique itself.
class TuningRegistrationTest : public ::testing::TestWithParam<bool>
{
protected:
    TuningRegistrationTest() { AddLitDocuments(m_effects); }

    // A new owner of LitTechnique registered under the prefix; the technique its handlers write.
    Technique& AddOwner(const std::string& strPrefix)
    {
        if (GetParam())
        {
            m_materials.emplace_back();
            Technique& technique = PresetLit(m_materials.back());
            m_materials.back().RegisterTuningParameters(&m_tuning, strPrefix);
            return technique;
        }
        m_techniques.push_back(LitTechnique());
        m_techniques.back().RegisterTuningParameters(&m_tuning, strPrefix);
        return m_techniques.back();
    }

    CMaterialEffectScope m_effects;
    TuningControl m_tuning;
    std::list<Material> m_materials;
    std::list<Technique> m_techniques;
};

std::string FormName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "BoundToMaterial" : "BoundToTechnique";
}
} // namespace

TEST_P(TuningRegistrationTest, ValuesReachTheirComponentsUnderPrefixedNames)
{
    m_tuning.GetValueOrDefault("P.Gloss", 0.5f);
    m_tuning.GetValueOrDefault("P.ShiftY", 0.5f);
    m_tuning.GetValueOrDefault("P.Tint", 0.25f);
    m_tuning.GetValueOrDefault("P.Count", 7.0f);
    Technique& technique = AddOwner("P.");

    // Registration applies the values at once; an undefined variable becomes a vector, a DWORD
    // variable keeps its kind and value, untuned components stay.
    ExpectVector(D3DXVECTOR4(0.5f, 0, 0, 0), VectorOf(technique, "Gloss"), "Gloss");
    EXPECT_EQ(technique.GetVariable("Gloss")->GetKind(), TVVector);
    ExpectVector(D3DXVECTOR4(1, 0.5f, 3, 4), VectorOf(technique, "Shift"), "Shift");
    ExpectVector(D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f), VectorOf(technique, "Tint"), "Tint");
    EXPECT_EQ(technique.GetVariable("Count")->GetKind(), TVDWORD);
    EXPECT_EQ(technique.GetVariable("Count")->GetDWORD(), 3u);

    // One parameter per tuning name, none for the untuned variable.
    const TuningControl::CBranch* pBranch = m_tuning.GetRoot().GetChildBranch("P");
    ASSERT_NE(pBranch, nullptr);
    EXPECT_EQ(pBranch->GetLeaves().size(), 4u);
    EXPECT_TRUE(pBranch->GetBranches().empty());

    m_tuning.NotifyChange(0.75f, "P.Tint");
    ExpectVector(D3DXVECTOR4(0.75f, 0.75f, 0.75f, 0.75f), VectorOf(technique, "Tint"), "Tint after the edit");
    *m_tuning.GetValuePtr("P.Gloss") = 2.0f;
    m_tuning.ApplyBindings();
    ExpectVector(D3DXVECTOR4(2.0f, 0, 0, 0), VectorOf(technique, "Gloss"), "Gloss after ApplyBindings");
    ExpectVector(D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f), VectorOf(technique, "Tint"), "Tint's stored value");
}

TEST_P(TuningRegistrationTest, BumpPatternSharesOneParameterPerKeyWord)
{
    m_tuning.GetValueOrDefault("Scene.Materials.Bump_Rock_01.Gloss", 4.0f);
    m_tuning.GetValueOrDefault("Scene.Materials.Stone.Gloss", 3.0f);
    Technique& first = AddOwner("Scene.Materials.Bump_Rock_01.");
    Technique& second = AddOwner("Scene.Materials.bump_Rock_02.");
    Technique& stone = AddOwner("Scene.Materials.Stone.");
    m_tuning.BindPattern(c_szBumpPattern, c_szBumpFormat);

    // The shared parameter did not exist: both take its new value 0; the old ones are hidden.
    EXPECT_EQ(VectorOf(first, "Gloss").x, 0.0f);
    EXPECT_TRUE(m_tuning.GetLeaf("Scene.Materials.Bump_Rock_01.Gloss")->IsHidden());
    EXPECT_TRUE(m_tuning.GetLeaf("Scene.Materials.bump_Rock_02.Tint")->IsHidden());
    EXPECT_TRUE(m_tuning.Exists("BumpMaterials.Rock.Gloss"));
    EXPECT_TRUE(m_tuning.Exists("BumpMaterials.Rock.Tint"));

    m_tuning.NotifyChange(0.7f, "BumpMaterials.Rock.Gloss");
    m_tuning.NotifyChange(0.2f, "BumpMaterials.Rock.Tint");
    for (Technique* pTechnique : {&first, &second})
    {
        EXPECT_EQ(VectorOf(*pTechnique, "Gloss").x, 0.7f);
        ExpectVector(D3DXVECTOR4(0.2f, 0.2f, 0.2f, 0.2f), VectorOf(*pTechnique, "Tint"), "shared Tint");
    }
    EXPECT_EQ(VectorOf(stone, "Gloss").x, 3.0f);
    EXPECT_FALSE(m_tuning.GetLeaf("Scene.Materials.Stone.Gloss")->IsHidden());
}

TEST_P(TuningRegistrationTest, HandlersOfADestroyedOwnerDoNothing)
{
    // The owner lives in place, so its successor is built at the same address: a handler that
    // only kept the owner's address would write into the successor.
    std::optional<Material> material;
    std::optional<Technique> technique;
    const void* pAddress = nullptr;
    EffectVariablePtr pOldGloss;
    if (GetParam())
    {
        material.emplace();
        PresetLit(*material);
        material->RegisterTuningParameters(&m_tuning, "P.");
        pOldGloss = material->GetTechnique()->GetVariable("Gloss");
        pAddress = &*material;
        material.reset();
        material.emplace();
        ASSERT_EQ(pAddress, &*material);
    }
    else
    {
        technique.emplace(LitTechnique());
        technique->RegisterTuningParameters(&m_tuning, "P.");
        pOldGloss = technique->GetVariable("Gloss");
        pAddress = &*technique;
        technique.reset();
        technique.emplace(LitTechnique());
        ASSERT_EQ(pAddress, &*technique);
    }
    Technique& successor = GetParam() ? *material->GetTechnique() : *technique;

    m_tuning.NotifyChange(5.0f, "P.Gloss");
    m_tuning.NotifyChange(5.0f, "P.Tint");
    m_tuning.ApplyBindings();
    m_tuning.BindPattern("P\\.(.+)", "Q.\\1");
    m_tuning.NotifyChange(6.0f, "Q.Gloss");
    EXPECT_EQ(successor.GetVariable("Gloss")->GetKind(), TVUndefined);
    EXPECT_EQ(successor.GetVariable("Tint")->GetKind(), TVUndefined);
    EXPECT_EQ(pOldGloss->GetVectorAddress()->x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Forms, TuningRegistrationTest, ::testing::Bool(), FormName);

TEST(MaterialTuningTest, HandlersFollowTheMaterialToItsCurrentTechnique)
{
    CMaterialEffectScope effects;
    AddLitDocuments(effects);
    TuningControl tuning;
    Material material;
    // Without a technique the material is brought up to date and registers nothing.
    material.SetEffectFilter("Missing");
    material.RegisterTuningParameters(&tuning, "M.");
    EXPECT_FALSE(material.IsDirty());
    EXPECT_TRUE(tuning.GetRoot().GetBranches().empty());

    material.SetEffectFilter("Basic.*");
    PresetLit(material);
    CLogWatch log;
    material.RegisterTuningParameters(nullptr, "M.");
    EXPECT_EQ(log.Count("Technique Lit: tuning parameters need a material and a tuning control"), 1);
    material.RegisterTuningParameters(&tuning, "M.");
    EXPECT_TRUE(tuning.Exists("M.Gloss"));

    // A new technique with the variable takes later values; one without it is left alone.
    material.SetEffectFilter("Other.*");
    tuning.NotifyChange(0.3f, "M.Gloss");
    EXPECT_FALSE(material.IsDirty()) << "the handler updates an out-of-date material first";
    EXPECT_EQ(VectorOf(*material.GetTechnique(), "Gloss").x, 0.3f);

    material.SetEffectFilter("Bare.*");
    tuning.NotifyChange(0.4f, "M.Gloss");
    EXPECT_EQ(material.GetTechnique()->FindVariable("Gloss"), nullptr);
    tuning.ApplyBindings();
}
