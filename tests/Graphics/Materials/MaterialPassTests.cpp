// Materials on the recording device with effect documents the effect manager finds: the lookups
// by present slots, the metadata's mix mode, technique selection, ordinary and per-light passes
// and the map variables that reach them.
#include "Engine/DeviceManager.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/TuningControl.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Scene.pb.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Shared start of the pass bodies that need a shader: it passes the position through unchanged.
// Constants appended after it take registers in document order, which the register checks below
// count on.
const char* const s_szVertexShader = "<VertexShader><Code><![CDATA[vs.1.1\nmov oPos, v0]]></Code></VertexShader>";

// The four light values a light pass uploads, registers 0 to 3.
const std::string s_lightConstants = std::string(s_szVertexShader) + TunedConstant("LightPosition") +
                                     TunedConstant("LightMaterialDiffuse") + TunedConstant("LightRangeValues") +
                                     TunedConstant("LightAttenuations");

// Repeats one pass body iCount times. A count of 0 gives an empty string, so the technique has no
// Pass element; the tests for empty techniques rely on that.
std::string Passes(int iCount, const std::string& strPass)
{
    std::string strText;
    for (int i = 0; i < iCount; ++i)
        strText += "<Pass>" + strPass + "</Pass>";
    return strText;
}

// With the default strPass the passes are empty elements, which is enough for tests that look just
// at which effect or technique was picked and how many passes it has.
std::string TechniqueText(const std::string& strName, int iPasses, const std::string& strPass = "")
{
    return "<Technique><Name>" + strName + "</Name>" + Passes(iPasses, strPass) + "</Technique>\n";
}

// The x argument also sets y to twice its value, so each x gives a recognisable position: 2
// becomes (2, 4, 3). The fixed values 1, 0.125 and the green and blue parts reappear in the
// expected registers of the omni test. fAttenuation1 is a divisor there, so an enabled light needs
// a non-zero one.
D3DLIGHT9 PointLight(float x, float fAttenuation1, float fRed)
{
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Position = D3DVECTOR{x, 2.0f * x, 3.0f};
    light.Diffuse = D3DCOLORVALUE{fRed, 0.5f, 0.25f, 1.0f};
    light.Attenuation0 = 1.0f;
    light.Attenuation1 = fAttenuation1;
    light.Attenuation2 = 0.125f;
    light.Range = 100.0f;
    return light;
}

// Connects the device manager singleton to a recording device for the length of one test. The
// manager outlives the fixture, so whatever a test leaves in it has to be undone in TearDown.
class MaterialPassTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // Lights are switched off while the device is still attached. The omni pass count follows
        // the lights enabled in the manager, so a light left on here could change the counts of a
        // later test.
        for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
            m_pManager->LightEnable(i, FALSE);
        // The device objects go before the manager lets go of the device, because m_device itself
        // is destroyed with the fixture right after.
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // A material whose present slots are the given ones (maps without textures).
    std::unique_ptr<Material> MaterialWith(const std::vector<int>& slots, const std::string& strName = "Coral")
    {
        // The material comes back dirty, with no lookup requested yet: the effect is searched when
        // a test first asks for the technique or pass count, or updates it. Effects must therefore
        // be added before that request, not before this call. The name turns up in the log lines
        // that tests count.
        std::unique_ptr<Material> pMaterial(new Material());
        pMaterial->SetName(strName);
        for (int iSlot : slots)
            pMaterial->SetMapEnabled(iSlot, true);
        return pMaterial;
    }

    // The constant registers the last ApplyPass uploaded, as one float array of registers 0..3.
    std::vector<float> ConstantsSince(size_t nCalls) const
    {
        // -1 marks a component that no call wrote, so a missing upload differs from an uploaded 0.
        // Take nCalls from m_constantCalls.size() just before the pass. Calls are replayed in
        // order, so a later write to the same register wins.
        std::vector<float> values(16, -1.0f);
        for (size_t i = nCalls; i < m_device.m_constantCalls.size(); ++i)
        {
            const CRecordingDevice::TConstantCall& call = m_device.m_constantCalls[i];
            // Cuts a call off at register 3: one that starts at register 2 with a count of 4 fills
            // values 8 to 15 and drops its last two registers.
            for (UINT r = 0; r < call.uCount && call.uRegister + r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    values[(call.uRegister + r) * 4 + c] = call.values[r * 4 + c];
        }
        return values;
    }

    CRecordingDevice m_device;
    // After the device: its effects hold shaders the device made.
    CMaterialEffectScope m_effects;
    // The singleton is borrowed, not owned; it is the same manager for each fixture instance.
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
};
} // namespace

// Each document differs in its list of map names, so the effect name found shows what the material
// asked for. SlotDiffuseAlpha asks for "Diffuse" just as SlotDiffuse does, so both together ask
// for that name twice. Enabling Alpha before Diffuse still finds the effect listed as Diffuse,
// Alpha: the order of enabling does not matter.
TEST_F(MaterialPassTest, LookupsAskWithThePresentSlotsNames)
{
    m_effects.Add("BasicEmpty", {}, TechniqueText("Empty", 1));
    m_effects.Add("BasicDiffuse", {"Diffuse"}, TechniqueText("One", 1));
    m_effects.Add("BasicTwice", {"Diffuse", "Diffuse"}, TechniqueText("Twice", 1));
    m_effects.Add("BasicDiffuseAlpha", {"Diffuse", "Alpha"}, TechniqueText("Two", 1));
    const struct
    {
        std::vector<int> slots;
        const char* szEffect;
    } cases[] = {
        {{}, "BasicEmpty"},
        {{MaterialEffect::SlotDiffuseAlpha}, "BasicDiffuse"},
        {{MaterialEffect::SlotAlpha, MaterialEffect::SlotDiffuse}, "BasicDiffuseAlpha"},
        {{MaterialEffect::SlotDiffuseAlpha, MaterialEffect::SlotDiffuse}, "BasicTwice"},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<Material> pMaterial = MaterialWith(c.slots);
        // GetTechnique performs the pending lookup, so the mark is set before it and gone after
        // it, with no explicit UpdateEffect.
        EXPECT_TRUE(pMaterial->IsDirty());
        ASSERT_NE(pMaterial->GetTechnique(), nullptr) << c.szEffect;
        EXPECT_EQ(pMaterial->GetEffect().GetName(), c.szEffect);
        EXPECT_FALSE(pMaterial->IsDirty());
    }

    // A failure after a success keeps the copy and names the slots present now.
    std::unique_ptr<Material> pMaterial = MaterialWith({MaterialEffect::SlotDiffuse});
    ASSERT_NE(pMaterial->GetTechnique(), nullptr);
    // No document lists Diffuse together with Bump, so the next lookup has to fail while an
    // earlier result is still held.
    pMaterial->SetMapEnabled(MaterialEffect::SlotBump, true);
    EXPECT_TRUE(pMaterial->IsDirty());
    CLogWatch log;
    ASSERT_NE(pMaterial->GetTechnique(), nullptr);
    EXPECT_EQ(log.Count("Coral: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse Bump\n"), 1);
    EXPECT_EQ(pMaterial->GetEffect().GetName(), "BasicDiffuse");
    EXPECT_EQ(pMaterial->GetPassCount(), 1);

    // An equal value changes nothing; a slot outside the eleven is logged and ignored.
    pMaterial->SetMapEnabled(MaterialEffect::SlotBump, true);
    // The failed lookup above has also cleared the mark, so this shows that the repeated value
    // leaves it clear.
    EXPECT_FALSE(pMaterial->IsDirty());
    // 11 is the first index past the slots 0 to 10 and -1 the first below them. Each call logs one
    // line, which makes the count of 2.
    pMaterial->SetMapEnabled(11, true);
    pMaterial->SetMapEnabled(-1, true);
    EXPECT_FALSE(pMaterial->IsDirty());
    EXPECT_EQ(log.Count("no map slot"), 2);

    // Nothing found at all: no technique, no passes.
    std::unique_ptr<Material> pLost = MaterialWith({MaterialEffect::SlotSpecular});
    // Unlike the Bump case there is no earlier successful lookup to fall back on, so the technique
    // is null and a pass reports E_FAIL.
    EXPECT_EQ(pLost->GetTechnique(), nullptr);
    EXPECT_EQ(pLost->GetPassCount(), 0);
    EXPECT_EQ(pLost->ApplyPass(&m_device, 0), E_FAIL);
}

// Metadata in pack materials, with a meta "MatDiffMix" effect that keeps the overrides.
TEST_F(MaterialPassTest, MetadataSetsTheMixOverrides)
{
    // This is what the rows without a mix mode find, as they stay on the "Basic.*" filter. The
    // rows with one must move on to MatDiffMixMeta.
    m_effects.Add("BasicEmpty", {}, TechniqueText("Empty", 1));
    // The blocks read both mix variables, so the compilation keeps them as meta variables.
    m_effects.AddText("MatDiffMixMeta.xml", "<Effect><Name>MatDiffMixMeta</Name><Condition></Condition>"
                                            "<lua>local n = Variable.MatDiffMixType + Variable.MatDiffMixIndex "
                                            "print('')</lua></Effect>");
    // Marks rows that expect no override at all. It has to differ from each expected value in the
    // table, which rules out 0, 0xFFFFFFFF and 0xFFFFFFFE.
    const DWORD dwUnset = 0xDEADBEEF;
    const struct
    {
        // Mode names are case sensitive: "overlay", like a number, falls back to type 1 with one
        // log line. An index is cut towards zero, so 2.7 gives 2 and -2.7 gives -2, stored as
        // 0xFFFFFFFE; true gives 1. 4294967295 still fits, while 4294967296, -1e30, a string or an
        // array gives 0 and one line. Metadata that is no object, or lacks the key, is ignored
        // silently.
        const char* szMetadata;
        DWORD dwType, dwIndex;
        int iLogLines;
    } cases[] = {
        {R"({"diffuseMixMode": "OVERLAY"})", 2, 0, 0},
        {R"({"diffuseMixMode": "overlay"})", 1, 0, 1},
        {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": 2.7})", 3, 2, 0},
        {R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": -2.7})", 5, 0xFFFFFFFE, 0},
        {R"({"diffuseMixMode": "COLOR", "diffuseMixIndex": true})", 4, 1, 0},
        {R"({"diffuseMixMode": "COLOR", "diffuseMixIndex": 4294967295})", 4, 0xFFFFFFFF, 0},
        {R"([1, 2])", dwUnset, dwUnset, 0},
        {R"("OVERLAY")", dwUnset, dwUnset, 0},
        {R"({"mode": "OVERLAY"})", dwUnset, dwUnset, 0},
        {R"({"diffuseMixMode": 2})", 1, 0, 1},
        {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": "3"})", 3, 0, 1},
        {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": [3]})", 3, 0, 1},
        {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": 4294967296})", 3, 0, 1},
        {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": -1e30})", 3, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szMetadata);
        ScenePack::Material message;
        message.set_name("Reef");
        message.set_metadata(c.szMetadata);
        Material material(message, TPackImageTable(), nullptr);
        // Opened after the material is built, so the expected line counts cover the updates and
        // not the construction.
        CLogWatch log;
        material.UpdateEffect();
        EXPECT_FALSE(material.IsDirty());
        const auto& overrides = material.GetVariableOverrides();
        // For the rows without overrides these iterators equal end(), so they may be dereferenced
        // only after the branch below and the two ASSERT_NE checks.
        auto itType = overrides.find("MatDiffMixType");
        auto itIndex = overrides.find("MatDiffMixIndex");
        if (c.dwType == dwUnset)
        {
            EXPECT_TRUE(overrides.empty());
            // Ignored metadata must leave the filter alone as well, otherwise the material would
            // go looking for a mix effect.
            EXPECT_EQ(material.GetEffectFilter(), "Basic.*");
            continue;
        }
        EXPECT_EQ(material.GetEffect().GetName(), "MatDiffMixMeta");
        ASSERT_NE(itType, overrides.end());
        ASSERT_NE(itIndex, overrides.end());
        EXPECT_EQ(itType->second.dwValue, c.dwType);
        EXPECT_EQ(itIndex->second.dwValue, c.dwIndex);
        // The meta flag matters beyond the value: an override without it does not mark the
        // material dirty when it changes, as the next but one test shows.
        EXPECT_TRUE(itType->second.bMeta);
        // Log lines are matched by the material's name, so each message about bad metadata has to
        // contain it.
        EXPECT_EQ(log.Count("Reef"), c.iLogLines);
        // Steady after the first update: the same values do not mark it again.
        material.UpdateEffect();
        EXPECT_FALSE(material.IsDirty());
    }
}

// With no MatDiffMix document the filter still moves to "MatDiffMix.*", but the effect found under
// the default filter stays in use. The failure lines add up: one after the first update and two
// more from the second, so 3 in all.
TEST_F(MaterialPassTest, MixMetadataWithoutAMixEffectFailsTwiceAnUpdateAndKeepsTheCopy)
{
    m_effects.Add("BasicEmpty", {}, TechniqueText("Empty", 1));
    ScenePack::Material message;
    message.set_name("Reef");
    message.set_metadata(R"({"diffuseMixMode": "OVERLAY"})");
    Material material(message, TPackImageTable(), nullptr);
    CLogWatch log;
    material.UpdateEffect();
    EXPECT_EQ(log.Count("FAILED to find suitable effect"), 1);
    EXPECT_EQ(material.GetEffect().GetName(), "BasicEmpty");
    EXPECT_EQ(material.GetEffectFilter(), "MatDiffMix.*");
    // A new mark is needed for a second full selection; the filter is "MatDiffMix.*" from its
    // start this time, which is why this update fails twice and not once.
    material.MarkDirty();
    material.UpdateEffect();
    EXPECT_EQ(log.Count("FAILED to find suitable effect \"MatDiffMix.*\""), 3);
    // Failing again must not cost the material the technique it already has.
    EXPECT_NE(material.GetTechnique(), nullptr);
}

TEST_F(MaterialPassTest, DirtyRulesCopiesReloadsAndDump)
{
    m_effects.Add("BasicEmpty", {}, TechniqueText("Empty", 1));
    // Two passes here against one in BasicEmpty, so a pass count alone tells which of the two
    // effects a material uses.
    m_effects.Add("BasicDiffuse", {"Diffuse"}, TechniqueText("One", 2));
    std::unique_ptr<Material> pSource = MaterialWith({MaterialEffect::SlotDiffuse});
    pSource->SetVariable("Plain", 7);
    // This mark comes from the material being new, not from the variable; the check after the
    // lookup isolates what SetVariable does.
    EXPECT_TRUE(pSource->IsDirty());
    ASSERT_NE(pSource->GetTechnique(), nullptr);
    pSource->SetVariable("Plain", 8);
    EXPECT_FALSE(pSource->IsDirty()) << "an override without the meta flag never marks dirty";
    // "Basic.*" is the filter the material already has, as the failure message in the lookup test
    // shows. Setting an equal filter still marks it dirty, unlike setting an equal map flag.
    pSource->SetEffectFilter("Basic.*");
    EXPECT_TRUE(pSource->IsDirty());
    pSource->UpdateEffect();

    // The copy is dirty, looked its effect up, has maps of its own and the source's flags.
    Material copy(*pSource, "Coral_2");
    EXPECT_TRUE(copy.IsDirty());
    EXPECT_EQ(copy.GetEffect().GetName(), "BasicDiffuse");
    // The owner has to be the new material. A copied owner pointer would still lead to the source
    // and dangle once the source is gone.
    EXPECT_EQ(copy.GetEffect().GetOwner(), &copy);
    EXPECT_NE(copy.GetEffect().GetMap(MaterialEffect::SlotDiffuse), pSource->GetEffect().GetMap(MaterialEffect::SlotDiffuse));
    EXPECT_EQ(copy.GetMapMask(), pSource->GetMapMask());
    // Switching the slot off in the copy must stay in the copy: its next lookup finds BasicEmpty
    // with 1 pass, while the source keeps its slot and the 2 passes of BasicDiffuse.
    copy.SetMapEnabled(MaterialEffect::SlotDiffuse, false);
    EXPECT_TRUE(pSource->IsMapEnabled(MaterialEffect::SlotDiffuse));
    EXPECT_EQ(copy.GetPassCount(), 1);
    EXPECT_EQ(copy.GetEffect().GetName(), "BasicEmpty");
    EXPECT_EQ(pSource->GetPassCount(), 2);

    // A plain effect keeps no override.
    EXPECT_TRUE(pSource->GetVariableOverrides().empty());

    // Reloads: the material's own effect marks it; others do not.
    const struct
    {
        const char* szName;
        bool bAffected;
    } reloads[] = {{"BasicDiffuse", true}, {"BasicEmpty", false}, {"Other", false}};
    for (const auto& r : reloads)
    {
        // Clears the mark the previous row left. Without it the "BasicEmpty" row would still be
        // dirty from the "BasicDiffuse" row and fail.
        pSource->UpdateEffect();
        // A fresh effect that has nothing but a name is enough to trigger the mark, so the match
        // goes by name and not by object identity.
        EffectPtr pEffect = std::make_shared<Effect>();
        pEffect->SetName(r.szName);
        pSource->OnEffectUpdated(pEffect);
        EXPECT_EQ(pSource->IsDirty(), r.bAffected) << r.szName;
    }

    CLogWatch log;
    std::unique_ptr<Material> pDump =
        MaterialWith({MaterialEffect::SlotSpecular, MaterialEffect::SlotEnvironmentAlpha, MaterialEffect::SlotDiffuse,
                      MaterialEffect::SlotEnvironment, MaterialEffect::SlotAlpha}, "Dumped");
    // The slots were enabled in a mixed order and the line lists them alphabetically. It is not
    // slot order either, since Diffuse is slot 0 and still comes after Alpha.
    pDump->DumpInfo();
    EXPECT_EQ(log.Count("Material: Dumped\n"), 1);
    EXPECT_EQ(log.Count("Maps: Alpha, Diffuse, EnvAlpha, Environment, Specular\n"), 1);
}

// A technique of 2 passes is repeated for each enabled light, so 3 lights give 6 passes. Each pass
// must upload the values of its own light, and passes after the first are drawn over the first
// with other depth states.
TEST_F(MaterialPassTest, OmniPassesLightEachEnabledLightInTurn)
{
    m_effects.Add("BasicOmni", {}, TechniqueText("OmniPass", 2, s_lightConstants));
    // The enabled lights sit at 0, 2 and 5 with gaps between them. Slots 1, 3 and 4 hold 9s and
    // stay off, so code that took the light number for the device slot would upload a wrong
    // position.
    const D3DLIGHT9 lights[8] = {PointLight(1, 0.5f, 1.0f), PointLight(9, 9, 9), PointLight(2, 0.25f, 0.5f),
                                 PointLight(9, 9, 9),        PointLight(9, 9, 9), PointLight(3, 0.125f, 0.25f)};
    for (DWORD i : {0u, 2u, 5u})
    {
        m_pManager->SetLight(i, &lights[i]);
        m_pManager->LightEnable(i, TRUE);
    }
    std::unique_ptr<Material> pMaterial = MaterialWith({});
    // Light passes only: no ambient effect is found.
    pMaterial->SetAmbientEffectFilter("NoAmbient");
    // Three different factors, so a swapped colour channel or a missing multiplication shows in
    // register 1.
    D3DMATERIAL9 colours = {};
    colours.Diffuse = D3DCOLORVALUE{0.5f, 1.0f, 2.0f, 1.0f};
    pMaterial->SetD3DMaterial(colours);
    // Sets a global that the passes after the first read for their depth bias.
    g_fMultipassDepthBias = 0.001f;
    ASSERT_EQ(pMaterial->GetPassCount(), 6);
    EXPECT_TRUE(pMaterial->IsOmniLighting());

    // Pass i belongs to the enabled light number i / 2. For pass 3 that is number 1, the second
    // enabled light, which sits in slot 2.
    const DWORD expectedLight[6] = {0, 0, 2, 2, 5, 5};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        // Both counters are read before the pass so that the checks see just what this ApplyPass
        // did.
        const size_t nCalls = m_device.m_constantCalls.size();
        const unsigned uMaterialSets = m_device.m_uMaterialSets;
        // Each pass is bracketed so that its render states are undone before the next one; the
        // states must be checked before PopStates.
        m_pManager->PushStates();
        ASSERT_EQ(pMaterial->ApplyPass(&m_device, i), S_OK);
        EXPECT_EQ(m_device.m_uMaterialSets, uMaterialSets + 1);
        const D3DLIGHT9& light = lights[expectedLight[i]];
        const std::vector<float> values = ConstantsSince(nCalls);
        // Registers 0 to 3 in turn: position, light diffuse times material diffuse, attenuations
        // with a derived last value, attenuations with 0. For light 0 register 1 is (0.5, 0.5,
        // 0.5, 1) and the derived value is 0.04 / 0.5 = 0.08. The division is done in double and
        // then narrowed, as the comparison below is exact.
        const float expected[16] = {light.Position.x, light.Position.y, light.Position.z, 0.0f,
                                    0.5f * light.Diffuse.r, 1.0f * light.Diffuse.g, 2.0f * light.Diffuse.b, 1.0f,
                                    1.0f, light.Attenuation1, 0.125f, float(0.04 / double(light.Attenuation1)),
                                    1.0f, light.Attenuation1, 0.125f, 0.0f};
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(values[size_t(k)], expected[k]) << "register " << k / 4 << "." << k % 4;
        // Depth writing and zero bias belong to pass 0 of the whole sequence, not to the first
        // pass of each light: pass 2 starts light 2 and is still biased.
        EXPECT_EQ(m_device.m_renderStates[D3DRS_ZWRITEENABLE], DWORD(i == 0 ? TRUE : FALSE));
        // The device takes the bias as a DWORD, so the float is compared by its bit pattern and
        // not by a converted number.
        EXPECT_EQ(m_device.m_renderStates[D3DRS_DEPTHBIAS], i == 0 ? 0u : FloatBits(0.001f));
        m_pManager->PopStates();
    }

    // A light pass whose light is gone logs and keeps the last light's values.
    m_pManager->LightEnable(5, FALSE);
    CLogWatch log;
    const size_t nCalls = m_device.m_constantCalls.size();
    // Pass 5 needs the third enabled light and just two are left. The pass still succeeds, so a
    // caller that holds an old pass count does not fail in the middle of a frame.
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 5), S_OK);
    EXPECT_EQ(log.Count("FAILED to setup advanced lighting technique: can't find any light source for material Coral.\n"), 1);
    EXPECT_EQ(ConstantsSince(nCalls)[0], lights[5].Position.x);
    // The count follows the lights at the time of the call: 2 lights times 2 passes.
    EXPECT_EQ(pMaterial->GetPassCount(), 4);
}

// Covers techniques that are not repeated per light, then the empty cases. Having a technique
// without passes and having no technique differ in the result: ApplyPass returns S_OK for the
// first and E_FAIL for the second.
TEST_F(MaterialPassTest, OrdinaryPassesSetColoursCullingAndAlphaReferenceEveryPass)
{
    m_effects.Add("BasicThree", {}, TechniqueText("Three", 3, "<RenderState State=\"FogEnable\" Value=\"False\"/>"));
    // The ordinary technique stands before OmniPass and must be picked although light 0 is enabled
    // below.
    m_effects.Add("BasicFirst", {"Diffuse"}, TechniqueText("Diffuse", 1) + TechniqueText("OmniPass", 2));
    m_effects.Add("BasicNone", {"Bump"}, TechniqueText("OmniPass", 0));
    m_effects.Add("BasicBare", {"Light"}, TechniqueText("Bare", 0));
    m_effects.AddText("BasicHollow.xml", MakeEffectDocument("BasicHollow", {"Alpha"}, " "));
    m_pManager->LightEnable(0, TRUE);

    for (bool bTwoSided : {true, false})
    {
        ScenePack::Material message;
        message.set_name("Hull");
        message.set_twosided(bTwoSided);
        message.set_alpharef(0x33);
        Material material(message, TPackImageTable(), nullptr);
        ASSERT_EQ(material.GetPassCount(), 3);
        // Resets the counter for each material, so the 3 expected after the loop means one
        // material set per pass.
        m_device.ClearCounts();
        for (int i = 0; i < 3; ++i)
        {
            m_pManager->PushStates();
            ASSERT_EQ(material.ApplyPass(&m_device, i), S_OK);
            // Checked inside the bracket for each pass, because PopStates undoes the state and the
            // next pass has to set it again.
            EXPECT_EQ(m_device.m_renderStates[D3DRS_CULLMODE], DWORD(bTwoSided ? D3DCULL_NONE : D3DCULL_CCW));
            EXPECT_EQ(m_device.m_renderStates[D3DRS_ALPHAREF], 0x33u);
            m_pManager->PopStates();
        }
        EXPECT_EQ(m_device.m_uMaterialSets, 3u);
    }

    std::unique_ptr<Material> pFirst = MaterialWith({MaterialEffect::SlotDiffuse});
    ASSERT_NE(pFirst->GetTechnique(), nullptr);
    EXPECT_EQ(pFirst->GetTechnique()->GetName(), "Diffuse");
    EXPECT_FALSE(pFirst->IsOmniLighting());

    // Techniques without passes: no light, no pass, no division; the omni count is A (0).
    for (int iSlot : {int(MaterialEffect::SlotBump), int(MaterialEffect::SlotLight)})
    {
        std::unique_ptr<Material> pEmpty = MaterialWith({iSlot});
        // Points the ambient lookup at a name no document has, so no ambient effect can add passes
        // to the expected 0.
        pEmpty->SetAmbientEffectFilter("NoAmbient");
        EXPECT_EQ(pEmpty->GetPassCount(), 0);
        // -1 is the answer for "no light"; callers must not use it as a device slot.
        EXPECT_EQ(pEmpty->GetEffect().GetLightIndexForPass(0), -1);
        EXPECT_EQ(pEmpty->ApplyPass(&m_device, 0), S_OK);
    }
    std::unique_ptr<Material> pNone = MaterialWith({MaterialEffect::SlotBump});
    pNone->SetAmbientEffectFilter("NoAmbient");
    EXPECT_TRUE(pNone->IsOmniLighting() || pNone->GetPassCount() == 0);
    // The OmniPass technique counts as omni lighting even with no passes, so this flag says
    // nothing about there being something to draw.
    EXPECT_TRUE(pNone->IsOmniLighting());
    // With 0 passes in the technique there is no index to map pass 3 to, hence -1.
    EXPECT_EQ(pNone->GetEffect().GetTechniquePassIndex(3), -1);

    // No technique in the effect: the message, E_FAIL and nothing set.
    CLogWatch log;
    std::unique_ptr<Material> pHollow = MaterialWith({MaterialEffect::SlotAlpha});
    // Asking for the count triggers the lookup, and the lookup logs the message; that is why the
    // log watch is created first.
    EXPECT_EQ(pHollow->GetPassCount(), 0);
    EXPECT_EQ(log.Count("Can't find valid technique in selected effect BasicHollow\n"), 1);
    // Cleared so that the two zero checks measure the failed ApplyPass alone: it must give up
    // before it touches the device.
    m_device.ClearCounts();
    EXPECT_EQ(pHollow->ApplyPass(&m_device, 0), E_FAIL);
    EXPECT_EQ(m_device.GetStateCalls(), 0u);
    EXPECT_EQ(m_device.m_uMaterialSets, 0u);
}

TEST_F(MaterialPassTest, MapVariablesReachThePassWhenChangedOrForced)
{
    // One stage that reads the Diffuse variables of a map, so each map setting ends in a device
    // state the recording device can show.
    const std::string strStage = "<Stage><TextureStageState State=\"TexCoordIndex\" Value=\"Variable:DiffuseTexCoordIndex\"/>"
                                 "<TextureStageState State=\"TextureTransformFlags\" Value=\"Variable:DiffuseTransformFlags\"/>"
                                 "<SamplerState State=\"AddressU\" Value=\"Variable:DiffuseAddressU\"/>"
                                 "<SamplerState State=\"AddressV\" Value=\"Variable:DiffuseAddressV\"/>"
                                 "<Texture Value=\"Variable:Diffuse\"/></Stage>"
                                 "<Transform State=\"Texture0\" Value=\"Variable:DiffuseTransformMatrix\"/>";
    m_effects.Add("BasicDiffuse", {"Diffuse"}, TechniqueText("One", 1, strStage));
    m_effects.Add("BasicTwice", {"Diffuse", "Diffuse"}, TechniqueText("Two", 1, strStage));
    // Made-up addresses that serve as identities to compare. Code on this path that called through
    // a texture pointer would crash here.
    IDirect3DBaseTexture9* pPlain = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);
    IDirect3DBaseTexture9* pAlpha = reinterpret_cast<IDirect3DBaseTexture9*>(0x2000);

    std::unique_ptr<Material> pMaterial = MaterialWith({MaterialEffect::SlotDiffuse});
    // The map exists and can be filled before the effect is looked up; the selection afterwards
    // pushes its values into the new technique's variables.
    Map* pMap = pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse);
    pMap->AddTexture(pPlain);
    pMap->SetTexCoordIndex(1);
    pMap->SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR);
    TexTransform scroll;
    scroll.fScrollSpeedU = 1.0f;
    pMap->SetTexTransform(scroll, 0.25f);
    ASSERT_EQ(pMaterial->GetPassCount(), 1);
    m_pManager->PushStates();
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
    EXPECT_EQ(m_device.m_pTextures[0], pPlain);
    EXPECT_EQ(m_device.m_textureStates[0][D3DTSS_TEXCOORDINDEX], 1u);
    EXPECT_EQ(m_device.m_textureStates[0][D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_COUNT2));
    EXPECT_EQ(m_device.m_samplerStates[0][D3DSAMP_ADDRESSU], DWORD(D3DTADDRESS_CLAMP));
    EXPECT_EQ(m_device.m_samplerStates[0][D3DSAMP_ADDRESSV], DWORD(D3DTADDRESS_MIRROR));
    // A byte comparison, so the matrix has to reach the device exactly as the map holds it.
    EXPECT_EQ(std::memcmp(&m_device.m_lastTransform, pMap->GetTransformMatrix(), sizeof(D3DMATRIX)), 0);
    m_pManager->PopStates();

    // Without animation an unchanged map is not pushed again; a change or a forced push (a new
    // selection) is.
    std::unique_ptr<Material> pStill = MaterialWith({MaterialEffect::SlotDiffuse});
    Map* pStillMap = pStill->GetEffect().GetMap(MaterialEffect::SlotDiffuse);
    pStillMap->AddTexture(pPlain);
    pStillMap->SetTexCoordIndex(2);
    // A plain pointer into the current technique's variables. It must not be used across a new
    // selection, which is why it is fetched again after MarkDirty below.
    EffectVariable* pIndex = pStill->GetTechnique()->GetVariable("DiffuseTexCoordIndex").get();
    EXPECT_EQ(pIndex->GetDWORD(), 2u);
    // A marker written behind the map's back: 5 survives a pass if the map was not pushed, and
    // turns back into 2 if it was.
    pIndex->SetDWORD(5);
    pStill->ApplyPass(&m_device, 0);
    EXPECT_EQ(pIndex->GetDWORD(), 5u) << "unchanged: not pushed";
    // The value is the same 2 as before, so the setter call itself counts as the change, not a
    // difference in value.
    pStillMap->SetTexCoordIndex(2);
    pStill->ApplyPass(&m_device, 0);
    EXPECT_EQ(pIndex->GetDWORD(), 2u) << "changed: pushed";
    pIndex->SetDWORD(5);
    pStill->MarkDirty();
    pIndex = pStill->GetTechnique()->GetVariable("DiffuseTexCoordIndex").get();
    EXPECT_EQ(pIndex->GetDWORD(), 2u) << "forced by the selection";

    // Slots 0 and 7 share the "Diffuse" names: slot 7, pushed later, wins.
    std::unique_ptr<Material> pBoth = MaterialWith({MaterialEffect::SlotDiffuse, MaterialEffect::SlotDiffuseAlpha});
    pBoth->GetEffect().GetMap(MaterialEffect::SlotDiffuse)->AddTexture(pPlain);
    pBoth->GetEffect().GetMap(MaterialEffect::SlotDiffuseAlpha)->AddTexture(pAlpha);
    // The selection happens after both textures are in place, so the pass has two candidates for
    // the one variable "Diffuse".
    ASSERT_NE(pBoth->GetTechnique(), nullptr);
    m_pManager->PushStates();
    ASSERT_EQ(pBoth->ApplyPass(&m_device, 0), S_OK);
    EXPECT_EQ(m_device.m_pTextures[0], pAlpha);
    m_pManager->PopStates();
}

// The per-pass refresh reads the slots as they are at the pass: a slot switched without an update,
// a map put into a slot, and a copy's own maps rather than its source's.
TEST_F(MaterialPassTest, PassRefreshReadsTheSlotsAsTheyAreNow)
{
    m_effects.Add("BasicDiffuse", {"Diffuse"},
                  TechniqueText("One", 1,
                                "<Stage><TextureStageState State=\"TexCoordIndex\" "
                                "Value=\"Variable:DiffuseTexCoordIndex\"/></Stage>"));
    const MaterialEffect::ESlot diffuse = MaterialEffect::SlotDiffuse;
    std::unique_ptr<Material> pMaterial = MaterialWith({diffuse});
    // Later calls go straight to the effect and not through the material, so they bypass the
    // material's own setter and the pass has to notice the slots itself.
    MaterialEffect& effect = pMaterial->GetEffect();
    effect.GetMap(diffuse)->SetTexCoordIndex(1);
    ASSERT_NE(pMaterial->GetTechnique(), nullptr);
    EffectVariable* pIndex = pMaterial->GetTechnique()->GetVariable("DiffuseTexCoordIndex").get();
    EXPECT_EQ(pIndex->GetDWORD(), 1u);

    effect.SetMapEnabled(diffuse, false);
    // Changed while the slot is off. The change is not lost: the pass after the slot comes back
    // pushes the 2.
    effect.GetMap(diffuse)->SetTexCoordIndex(2);
    pMaterial->ApplyPass(&m_device, 0);
    EXPECT_EQ(pIndex->GetDWORD(), 1u) << "an absent slot's map is not read";
    effect.SetMapEnabled(diffuse, true);
    pMaterial->ApplyPass(&m_device, 0);
    EXPECT_EQ(pIndex->GetDWORD(), 2u) << "present again";

    // A map created outside the material; the test keeps its own shared reference so that it can
    // change the map after it is in the slot.
    std::shared_ptr<Map> pOther = std::make_shared<DiffuseMap>();
    pOther->SetTexCoordIndex(3);
    effect.SetMap(diffuse, pOther, true);
    pMaterial->ApplyPass(&m_device, 0);
    EXPECT_EQ(pIndex->GetDWORD(), 3u) << "the map put into the slot";

    Material copy(*pMaterial, "Coral2");
    // Fetching the technique completes the copy's selection, which pushes the 3 its maps took over
    // from the source.
    ASSERT_NE(copy.GetTechnique(), nullptr);
    EffectVariable* pCopyIndex = copy.GetTechnique()->GetVariable("DiffuseTexCoordIndex").get();
    EXPECT_EQ(pCopyIndex->GetDWORD(), 3u);
    // pOther still sits in the source's slot. If the copy shared it, its next pass would push 4
    // instead of keeping 3.
    pOther->SetTexCoordIndex(4);
    copy.ApplyPass(&m_device, 0);
    EXPECT_EQ(pCopyIndex->GetDWORD(), 3u) << "the source's map";
    copy.GetEffect().GetMap(diffuse)->SetTexCoordIndex(5);
    copy.ApplyPass(&m_device, 0);
    EXPECT_EQ(pCopyIndex->GetDWORD(), 5u) << "the copy's own map";
}

namespace
{
// Position, three weights, four bone bytes, normal, texture set.
struct TSkinVertex
{
    // The fields must match the vertex format given to MakeMeshMessage below, in order and size,
    // because the vertices are passed on as raw bytes: 12 + 12 + 4 + 12 + 8 = 48 bytes. The four
    // bone bytes take the place of the format's last blend value.
    float x, y, z;
    float weights[3];
    BYTE bones[4];
    float nx, ny, nz, u, v;
};

// A strip whose vertices alternate between bones "Hip" (0) and "Knee" (1).
ScenePack::Mesh SkinnedStrip()
{
    const TGrid strip = MakeMirroredStrip(1);
    std::vector<TSkinVertex> skin;
    for (size_t i = 0; i < strip.vertices.size(); ++i)
    {
        const TVertex112& v = strip.vertices[i];
        // Vertex i hangs with full weight on bone i % 2: vertex 0 on bone 0, vertex 1 on bone 1.
        // The remaining entries carry weight 0 and the index 255.
        skin.push_back(TSkinVertex{v.x, v.y, v.z, {1, 0, 0}, {BYTE(i % 2), 255, 255, 255}, v.nx, v.ny, v.nz, v.u, v.v});
    }
    ScenePack::Mesh message = MakeMeshMessage(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1,
                                              ToBytes(skin), int(skin.size()), strip.indices);
    // The names have to equal those of the objects the skin test puts into the scene, and the
    // index j is the number the vertices' bone bytes refer to.
    const char* const names[] = {"Hip", "Knee"};
    for (int j = 0; j < 2; ++j)
    {
        ScenePack::Bone* pBone = message.add_bone();
        pBone->set_name(names[j]);
        pBone->set_index(j);
    }
    return message;
}

ScenePack::Light PointLightMessage(const std::string& strName, float fRange)
{
    ScenePack::Light message;
    message.mutable_object()->set_name(strName);
    message.set_type(ScenePack::Light::POINT);
    // The mutable accessors create the colours inside the message and return pointers into it, so
    // the loop fills them in place and nothing has to be freed.
    for (ScenePack::Color* pColour : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()})
    {
        pColour->set_r(1.0f);
        pColour->set_g(1.0f);
        pColour->set_b(1.0f);
        pColour->set_a(1.0f);
    }
    message.set_range(fRange);
    return message;
}

// Meshes of a scene and objects whose materials find their techniques among the documents.
class MaterialMeshTest : public MaterialPassTest
{
protected:
    void TearDown() override
    {
        // Objects go first because their meshes were built with a pointer to the scene. The
        // manager then drops its active lights, as the light set of a test is a local that is
        // already gone. The base part comes last, since it detaches the device.
        m_objects.clear();
        m_pScene.reset();
        m_pManager->SetActiveLights(nullptr);
        MaterialPassTest::TearDown();
    }

    // Builds a mesh under a new owner object and hands it over with AddMesh; tests keep the plain
    // pointer, valid until m_objects is cleared. Owners get the names Diver0, Diver1 and so on.
    // The effect is not looked up here, so the first render has to do it.
    Mesh* AddMesh(const ScenePack::Mesh& message, const std::string& strFilter)
    {
        m_objects.emplace_back(new GeomObject("Diver" + std::to_string(m_objects.size())));
        GeomObject* pOwner = m_objects.back().get();
        Mesh* pMesh = new Mesh(message, m_pScene.get(), pOwner, 0, false);
        // Keeps a visibility check from skipping draws that the tests count.
        pMesh->SetVisibilityTest(false);
        pMesh->GetMaterial()->SetEffectFilter(strFilter);
        pOwner->AddMesh(pMesh);
        return pMesh;
    }

    std::unique_ptr<Scene> m_pScene = std::make_unique<Scene>(&m_device);
    // Held through pointers, so the objects stay at their addresses when the vector grows.
    std::vector<std::unique_ptr<GeomObject>> m_objects;
};
} // namespace

// Draws tangent, plain, tangent. The middle draw shows that stream 1 does not leak into a mesh
// without tangents, the third that the buffer is bound again and not generated anew.
TEST_F(MaterialMeshTest, FoundTangentTechniqueBindsStreamOneOnceGeneratedAndOthersClearIt)
{
    m_effects.Add("Bumpy", {}, OnePassTechnique("Bump", TangentShader()));
    m_effects.Add("Flat", {}, OnePassTechnique("Flat", s_szVertexShader));
    Mesh* pBumpy = AddMesh(MakeGridMessage(MakeMirroredStrip(2)), "Bumpy");
    Mesh* pFlat = AddMesh(MakeGridMessage(MakeMirroredStrip(2)), "Flat");
    m_device.m_drawBindings.clear();

    pBumpy->Render(&m_device);
    // With false the call hands back an existing buffer without making one, as the last check on
    // the flat mesh needs. It is therefore empty until a render with a tangent technique has run.
    const std::shared_ptr<CManagedVertexBuffer> pTangents = pBumpy->GetTangentBuffer(false);
    ASSERT_TRUE(pTangents);
    const unsigned uVertices = pBumpy->GetVertexCount();
    pFlat->Render(&m_device);
    pBumpy->Render(&m_device);

    EXPECT_EQ(pBumpy->GetTangentBuffer(false), pTangents) << "generated once";
    EXPECT_EQ(pBumpy->GetVertexCount(), uVertices);
    ASSERT_EQ(m_device.m_drawBindings.size(), 3u);
    for (size_t i : {size_t(0), size_t(2)})
    {
        EXPECT_EQ(m_device.m_drawBindings[i].pStream1, pTangents->GetBuffer()) << i;
        EXPECT_EQ(m_device.m_drawBindings[i].uStream1Offset, pTangents->GetOffset()) << i;
        EXPECT_EQ(m_device.m_drawBindings[i].uStream1Stride, 32u) << i;
    }
    // Drawn after the tangent mesh: stream 1 is cleared, no frames are made.
    EXPECT_EQ(m_device.m_drawBindings[1].pStream1, nullptr);
    EXPECT_FALSE(pFlat->GetTangentBuffer(false));
}

// Bone info goes to the first stream after the tangents: stream 1 if the technique has none,
// stream 2 if it does. Two matrices of three registers each make an upload of 6.
TEST_F(MaterialMeshTest, FoundSkinTechniqueUploadsBoneRegistersAndBindsBoneInfoBehindTheTangents)
{
    const std::string strBones = "<VertexShaderConstant Type=\"MatrixArray4x3\" ArraySize=\"2\" Value=\"Variable:BoneMatrices\"/>";
    m_effects.Add("Skin", {}, OnePassTechnique("Skin", s_szVertexShader + strBones));
    m_effects.Add("SkinBumpy", {}, OnePassTechnique("Skin", TangentShader() + strBones));
    for (const char* szName : {"Hip", "Knee"})
        m_pScene->AddObject(new Object(szName));
    // Moves just Knee, so its matrix differs from Hip's identity and swapped or repeated bones
    // become visible.
    D3DXMatrixTranslation(m_pScene->GetObject("Knee", Object::KindNode)->GetWorldMatrix(), 5.0f, 0.0f, 0.0f);

    const struct
    {
        const char* szFilter;
        UINT uBoneStream;
    } cases[] = {{"Skin", 1}, {"SkinBumpy", 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szFilter);
        Mesh* pMesh = AddMesh(SkinnedStrip(), c.szFilter);
        pMesh->SetSkinned(true);
        m_device.ClearCounts();
        m_device.m_drawBindings.clear();
        m_device.m_drawStream2.clear();
        pMesh->Render(&m_device);

        const CRecordingDevice::TConstantCall* pRows = nullptr;
        // Keeps the last vertex shader upload that starts at register 0. The pointer leads into
        // the device's list, so nothing may be rendered while it is in use.
        for (const CRecordingDevice::TConstantCall& call : m_device.m_constantCalls)
            if (!call.bPixel && call.uRegister == 0)
                pRows = &call;
        ASSERT_NE(pRows, nullptr);
        ASSERT_EQ(pRows->uCount, 6u);
        // Each bone takes three rows of four with the translation in the fourth column. Hip is the
        // identity in rows 0 to 2; Knee fills rows 3 to 5, and its shift of 5 in x is value 15,
        // reported as row 3.3.
        const float expected[24] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0};
        for (int k = 0; k < 24; ++k)
            EXPECT_NEAR(pRows->values[size_t(k)], expected[k], 1e-5f) << "row " << k / 4 << "." << k % 4;

        ASSERT_EQ(m_device.m_drawBindings.size(), 1u);
        ASSERT_EQ(m_device.m_drawStream2.size(), 1u);
        const IDirect3DVertexBuffer9* pInfo = pMesh->GetBoneInfoBuffer()->GetBuffer();
        const CRecordingDevice::TDrawBindings& bindings = m_device.m_drawBindings[0];
        const CRecordingDevice::TStreamBinding& stream2 = m_device.m_drawStream2[0];
        if (c.uBoneStream == 1)
        {
            EXPECT_EQ(bindings.pStream1, pInfo);
            EXPECT_EQ(bindings.uStream1Stride, 16u);
            EXPECT_EQ(stream2.pBuffer, nullptr);
        }
        else
        {
            ASSERT_TRUE(pMesh->GetTangentBuffer(false));
            EXPECT_EQ(bindings.pStream1, pMesh->GetTangentBuffer(false)->GetBuffer());
            EXPECT_EQ(stream2.pBuffer, pInfo);
            EXPECT_EQ(stream2.uStride, 16u);
        }
    }
}

// Lamp and Lantern at the origin (range 40), Far at x = 1000 (range 5): device slots 0, 1, 2.
TEST_F(MaterialMeshTest, OmniObjectDrawsItsPassesWithoutTheOutOfRangeLightFromTheFirstFrame)
{
    // Both effects have 2 passes. The omni one draws them for the 2 lights in range, which gives 4
    // draws with slot 2 off, where 3 lights would give 6. The plain one draws 2 with all three
    // lights left on.
    m_effects.Add("LitOmni", {}, TechniqueText("OmniPass", 2, s_szVertexShader));
    m_effects.Add("LitPlain", {}, TechniqueText("Default", 2, s_szVertexShader));
    Object root("SceneRoot");
    Light lamp(PointLightMessage("Lamp", 40.0f)), lantern(PointLightMessage("Lantern", 40.0f)),
        distant(PointLightMessage("Far", 5.0f));
    LightSet lights;
    for (Light* pLight : {&lamp, &lantern, &distant})
    {
        root.AddChild(pLight);
        pLight->Enable();
        lights.Add(pLight, false);
    }
    distant.SetLocalPosition(1000.0f, 0.0f, 0.0f);
    // The order matters: the hierarchy update carries the new position into the world matrix, the
    // indices assign the device slots, and Apply then hands the lights over.
    root.UpdateHierarchy();
    lights.UpdateIndices();
    lights.Apply();

    const struct
    {
        const char* szFilter;
        size_t nDraws;
        std::array<WINBOOL, 3> on;
    } cases[] = {{"LitOmni", 4, {TRUE, TRUE, FALSE}}, {"LitPlain", 2, {TRUE, TRUE, TRUE}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szFilter);
        Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(1)), c.szFilter);
        // The technique is not chosen yet, so the very first render must select it before it
        // decides which lights to leave out.
        ASSERT_TRUE(pMesh->GetMaterial()->IsDirty());
        m_device.m_drawLights.clear();
        // Rendered through the object and not the mesh, since switching lights off and on again is
        // tested around the whole object.
        m_objects.back()->Render(&m_device, 0);
        ASSERT_EQ(m_device.m_drawLights.size(), c.nDraws);
        for (size_t i = 0; i < c.nDraws; ++i)
            for (size_t slot = 0; slot < 3; ++slot)
                EXPECT_EQ(m_device.m_drawLights[i][slot], c.on[slot]) << "draw " << i << ", slot " << slot;
        EXPECT_TRUE(m_pManager->IsLightEnabled(2)) << "on again after the object";
    }
}

// Pack materials "Bump_Rock_01" and "Bump_Rock_02" tuned through one shared name, before and
// after their document is saved again.
TEST_F(MaterialMeshTest, SharedBumpTuningReachesThePackMaterialsRegistersAlsoAfterAReload)
{
    // Ties the constant to the tunable "Gloss", so an edit of the shared value should end in a
    // vertex shader register.
    const std::string strGloss = std::string(s_szVertexShader) + TunedConstant("Gloss", "ParamX=\"Gloss\"");
    m_effects.Add("BasicGloss", {}, OnePassTechnique("Lit", strGloss));
    Material* pMaterials[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        ScenePack::Material message;
        // Both names have "Rock" between the prefix and the number; that part names the shared
        // entry BumpMaterials.Rock.Gloss.
        message.set_name("Bump_Rock_0" + std::to_string(i + 1));
        pMaterials[i] = new Material(message, TPackImageTable(), nullptr);
        m_pScene->AddMaterial(message.name(), pMaterials[i]);
    }
    TuningControl tuning;
    // Called after the materials are in the scene, so that their shared entries exist when the
    // test looks them up.
    m_pScene->SetTuningControl(&tuning, "Scene.");
    ASSERT_TRUE(tuning.Exists("BumpMaterials.Rock.Gloss"));
    *tuning.GetValuePtr("BumpMaterials.Rock.Gloss") = 0.7f;
    // Writing through the pointer tells no one; this call carries the new value to the materials.
    tuning.NotifyChange(0.7f, "BumpMaterials.Rock.Gloss");

    for (int iRound = 0; iRound < 2; ++iRound)
    {
        SCOPED_TRACE(iRound == 0 ? "edited" : "reloaded");
        if (iRound == 1)
        {
            // Saved again: the gloss moves to register 1, behind a literal.
            m_effects.Touch("BasicGloss", {},
                            OnePassTechnique("Relit", std::string(s_szVertexShader) +
                                                         "<VertexShaderConstant Type=\"Float4\" Value=\"(0, 0, 0, 0)\"/>" +
                                                         TunedConstant("Gloss", "ParamX=\"Gloss\"")));
            // The saved document is picked up when the manager checks for updated files. The
            // tuning is not announced again, so 0.7 has to survive the reload by itself.
            EffectManager::PeekInstance()->CheckForUpdatedFiles();
        }
        for (Material* pMaterial : pMaterials)
        {
            SCOPED_TRACE(pMaterial->GetName());
            const size_t nCalls = m_device.m_constantCalls.size();
            m_pManager->PushStates();
            ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
            m_pManager->PopStates();
            EXPECT_EQ(pMaterial->GetTechnique()->GetName(), iRound == 0 ? "Lit" : "Relit");
            // Picks the first component of register iRound: value 0 in the first round, value 4
            // once the literal occupies register 0.
            EXPECT_EQ(ConstantsSince(nCalls)[size_t(4 * iRound)], 0.7f);
        }
    }
}
