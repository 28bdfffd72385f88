// Materials on the recording device with effect documents the effect manager finds: the lookups
// by present slots, the metadata's mix mode, technique selection, ordinary and per-light passes
// and the map variables that reach them.
#include "Engine/DeviceManager.h"
#include "Engine/Material.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Scene.pb.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const char* const s_szVertexShader = "<VertexShader><Code><![CDATA[vs.1.1\nmov oPos, v0]]></Code></VertexShader>";

// The four light values a light pass uploads, registers 0 to 3.
const std::string s_lightConstants = std::string(s_szVertexShader) + TunedConstant("LightPosition") +
                                     TunedConstant("LightMaterialDiffuse") + TunedConstant("LightRangeValues") +
                                     TunedConstant("LightAttenuations");

std::string Passes(int iCount, const std::string& strPass)
{
    std::string strText;
    for (int i = 0; i < iCount; ++i)
        strText += "<Pass>" + strPass + "</Pass>";
    return strText;
}

std::string TechniqueText(const std::string& strName, int iPasses, const std::string& strPass = "")
{
    return "<Technique><Name>" + strName + "</Name>" + Passes(iPasses, strPass) + "</Technique>\n";
}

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

class MaterialPassTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
            m_pManager->LightEnable(i, FALSE);
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // A material whose present slots are the given ones (maps without textures).
    std::unique_ptr<Material> MaterialWith(const std::vector<int>& slots, const std::string& strName = "Coral")
    {
        std::unique_ptr<Material> pMaterial(new Material());
        pMaterial->SetName(strName);
        for (int iSlot : slots)
            pMaterial->SetMapEnabled(iSlot, true);
        return pMaterial;
    }

    // The constant registers the last ApplyPass uploaded, as one float array of registers 0..3.
    std::vector<float> ConstantsSince(size_t nCalls) const
    {
        std::vector<float> values(16, -1.0f);
        for (size_t i = nCalls; i < m_device.m_constantCalls.size(); ++i)
        {
            const CRecordingDevice::TConstantCall& call = m_device.m_constantCalls[i];
            for (UINT r = 0; r < call.uCount && call.uRegister + r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    values[(call.uRegister + r) * 4 + c] = call.values[r * 4 + c];
        }
        return values;
    }

    CRecordingDevice m_device;
    // After the device: its effects hold shaders the device made.
    CMaterialEffectScope m_effects;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
};
} // namespace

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
        EXPECT_TRUE(pMaterial->IsDirty());
        ASSERT_NE(pMaterial->GetTechnique(), nullptr) << c.szEffect;
        EXPECT_EQ(pMaterial->GetEffect().GetName(), c.szEffect);
        EXPECT_FALSE(pMaterial->IsDirty());
    }

    // A failure after a success keeps the copy and names the slots present now.
    std::unique_ptr<Material> pMaterial = MaterialWith({MaterialEffect::SlotDiffuse});
    ASSERT_NE(pMaterial->GetTechnique(), nullptr);
    pMaterial->SetMapEnabled(MaterialEffect::SlotBump, true);
    EXPECT_TRUE(pMaterial->IsDirty());
    CLogWatch log;
    ASSERT_NE(pMaterial->GetTechnique(), nullptr);
    EXPECT_EQ(log.Count("Coral: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse Bump\n"), 1);
    EXPECT_EQ(pMaterial->GetEffect().GetName(), "BasicDiffuse");
    EXPECT_EQ(pMaterial->GetPassCount(), 1);

    // An equal value changes nothing; a slot outside the eleven is logged and ignored.
    pMaterial->SetMapEnabled(MaterialEffect::SlotBump, true);
    EXPECT_FALSE(pMaterial->IsDirty());
    pMaterial->SetMapEnabled(11, true);
    pMaterial->SetMapEnabled(-1, true);
    EXPECT_FALSE(pMaterial->IsDirty());
    EXPECT_EQ(log.Count("no map slot"), 2);

    // Nothing found at all: no technique, no passes.
    std::unique_ptr<Material> pLost = MaterialWith({MaterialEffect::SlotSpecular});
    EXPECT_EQ(pLost->GetTechnique(), nullptr);
    EXPECT_EQ(pLost->GetPassCount(), 0);
    EXPECT_EQ(pLost->ApplyPass(&m_device, 0), E_FAIL);
}

// Metadata in pack materials, with a meta "MatDiffMix" effect that keeps the overrides.
TEST_F(MaterialPassTest, MetadataSetsTheMixOverrides)
{
    m_effects.Add("BasicEmpty", {}, TechniqueText("Empty", 1));
    m_effects.AddText("MatDiffMixMeta.xml", "<Effect><Name>MatDiffMixMeta</Name><Condition></Condition>"
                                            "<lua>print('')</lua></Effect>");
    const DWORD dwUnset = 0xDEADBEEF;
    const struct
    {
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
        CLogWatch log;
        material.UpdateEffect();
        EXPECT_FALSE(material.IsDirty());
        const auto& overrides = material.GetVariableOverrides();
        auto itType = overrides.find("MatDiffMixType");
        auto itIndex = overrides.find("MatDiffMixIndex");
        if (c.dwType == dwUnset)
        {
            EXPECT_TRUE(overrides.empty());
            EXPECT_EQ(material.GetEffectFilter(), "Basic.*");
            continue;
        }
        EXPECT_EQ(material.GetEffect().GetName(), "MatDiffMixMeta");
        ASSERT_NE(itType, overrides.end());
        ASSERT_NE(itIndex, overrides.end());
        EXPECT_EQ(itType->second.dwValue, c.dwType);
        EXPECT_EQ(itIndex->second.dwValue, c.dwIndex);
        EXPECT_TRUE(itType->second.bMeta);
        EXPECT_EQ(log.Count("Reef"), c.iLogLines);
        // Steady after the first update: the same values do not mark it again.
        material.UpdateEffect();
        EXPECT_FALSE(material.IsDirty());
    }
}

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
    material.MarkDirty();
    material.UpdateEffect();
    EXPECT_EQ(log.Count("FAILED to find suitable effect \"MatDiffMix.*\""), 3);
    EXPECT_NE(material.GetTechnique(), nullptr);
}

TEST_F(MaterialPassTest, DirtyRulesCopiesReloadsAndDump)
{
    m_effects.Add("BasicEmpty", {}, TechniqueText("Empty", 1));
    m_effects.Add("BasicDiffuse", {"Diffuse"}, TechniqueText("One", 2));
    std::unique_ptr<Material> pSource = MaterialWith({MaterialEffect::SlotDiffuse});
    pSource->SetVariable("Plain", 7);
    EXPECT_TRUE(pSource->IsDirty());
    ASSERT_NE(pSource->GetTechnique(), nullptr);
    pSource->SetVariable("Plain", 8);
    EXPECT_FALSE(pSource->IsDirty()) << "an override without the meta flag never marks dirty";
    pSource->SetEffectFilter("Basic.*");
    EXPECT_TRUE(pSource->IsDirty());
    pSource->UpdateEffect();

    // The copy is dirty, looked its effect up, has maps of its own and the source's flags.
    Material copy(*pSource, "Coral_2");
    EXPECT_TRUE(copy.IsDirty());
    EXPECT_EQ(copy.GetEffect().GetName(), "BasicDiffuse");
    EXPECT_EQ(copy.GetEffect().GetOwner(), &copy);
    EXPECT_NE(copy.GetEffect().GetMap(MaterialEffect::SlotDiffuse), pSource->GetEffect().GetMap(MaterialEffect::SlotDiffuse));
    EXPECT_EQ(copy.GetMapMask(), pSource->GetMapMask());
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
        pSource->UpdateEffect();
        EffectPtr pEffect = std::make_shared<Effect>();
        pEffect->SetName(r.szName);
        pSource->OnEffectUpdated(pEffect);
        EXPECT_EQ(pSource->IsDirty(), r.bAffected) << r.szName;
    }

    CLogWatch log;
    std::unique_ptr<Material> pDump =
        MaterialWith({MaterialEffect::SlotSpecular, MaterialEffect::SlotEnvironmentAlpha, MaterialEffect::SlotDiffuse,
                      MaterialEffect::SlotEnvironment, MaterialEffect::SlotAlpha}, "Dumped");
    pDump->DumpInfo();
    EXPECT_EQ(log.Count("Material: Dumped\n"), 1);
    EXPECT_EQ(log.Count("Maps: Alpha, Diffuse, EnvAlpha, Environment, Specular\n"), 1);
}

TEST_F(MaterialPassTest, OmniPassesLightEachEnabledLightInTurn)
{
    m_effects.Add("BasicOmni", {}, TechniqueText("OmniPass", 2, s_lightConstants));
    const D3DLIGHT9 lights[8] = {PointLight(1, 0.5f, 1.0f), PointLight(9, 9, 9), PointLight(2, 0.25f, 0.5f),
                                 PointLight(9, 9, 9),        PointLight(9, 9, 9), PointLight(3, 0.125f, 0.25f)};
    for (DWORD i : {0u, 2u, 5u})
    {
        m_pManager->SetLight(i, &lights[i]);
        m_pManager->LightEnable(i, TRUE);
    }
    std::unique_ptr<Material> pMaterial = MaterialWith({});
    D3DMATERIAL9 colours = {};
    colours.Diffuse = D3DCOLORVALUE{0.5f, 1.0f, 2.0f, 1.0f};
    pMaterial->SetD3DMaterial(colours);
    g_fMultipassDepthBias = 0.001f;
    ASSERT_EQ(pMaterial->GetPassCount(), 6);
    EXPECT_TRUE(pMaterial->IsOmniLighting());

    const DWORD expectedLight[6] = {0, 0, 2, 2, 5, 5};
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const size_t nCalls = m_device.m_constantCalls.size();
        const unsigned uMaterialSets = m_device.m_uMaterialSets;
        m_pManager->PushStates();
        ASSERT_EQ(pMaterial->ApplyPass(&m_device, i), S_OK);
        EXPECT_EQ(m_device.m_uMaterialSets, uMaterialSets + 1);
        const D3DLIGHT9& light = lights[expectedLight[i]];
        const std::vector<float> values = ConstantsSince(nCalls);
        const float expected[16] = {light.Position.x, light.Position.y, light.Position.z, 0.0f,
                                    0.5f * light.Diffuse.r, 1.0f * light.Diffuse.g, 2.0f * light.Diffuse.b, 1.0f,
                                    1.0f, light.Attenuation1, 0.125f, float(0.04 / double(light.Attenuation1)),
                                    1.0f, light.Attenuation1, 0.125f, 0.0f};
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(values[size_t(k)], expected[k]) << "register " << k / 4 << "." << k % 4;
        EXPECT_EQ(m_device.m_renderStates[D3DRS_ZWRITEENABLE], DWORD(i == 0 ? TRUE : FALSE));
        EXPECT_EQ(m_device.m_renderStates[D3DRS_DEPTHBIAS], i == 0 ? 0u : FloatBits(0.001f));
        m_pManager->PopStates();
    }

    // A light pass whose light is gone logs and keeps the last light's values.
    m_pManager->LightEnable(5, FALSE);
    CLogWatch log;
    const size_t nCalls = m_device.m_constantCalls.size();
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 5), S_OK);
    EXPECT_EQ(log.Count("FAILED to setup advanced lighting technique: can't find any light source for material Coral.\n"), 1);
    EXPECT_EQ(ConstantsSince(nCalls)[0], lights[5].Position.x);
    EXPECT_EQ(pMaterial->GetPassCount(), 4);
}

TEST_F(MaterialPassTest, OrdinaryPassesSetColoursCullingAndAlphaReferenceEveryPass)
{
    m_effects.Add("BasicThree", {}, TechniqueText("Three", 3, "<RenderState State=\"FogEnable\" Value=\"False\"/>"));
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
        m_device.ClearCounts();
        for (int i = 0; i < 3; ++i)
        {
            m_pManager->PushStates();
            ASSERT_EQ(material.ApplyPass(&m_device, i), S_OK);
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
        EXPECT_EQ(pEmpty->GetPassCount(), 0);
        EXPECT_EQ(pEmpty->GetEffect().GetLightIndexForPass(0), -1);
        EXPECT_EQ(pEmpty->ApplyPass(&m_device, 0), S_OK);
    }
    std::unique_ptr<Material> pNone = MaterialWith({MaterialEffect::SlotBump});
    EXPECT_TRUE(pNone->IsOmniLighting() || pNone->GetPassCount() == 0);
    EXPECT_TRUE(pNone->IsOmniLighting());
    EXPECT_EQ(pNone->GetEffect().GetTechniquePassIndex(3), -1);

    // No technique in the effect: the message, E_FAIL and nothing set.
    CLogWatch log;
    std::unique_ptr<Material> pHollow = MaterialWith({MaterialEffect::SlotAlpha});
    EXPECT_EQ(pHollow->GetPassCount(), 0);
    EXPECT_EQ(log.Count("Can't find valid technique in selected effect BasicHollow\n"), 1);
    m_device.ClearCounts();
    EXPECT_EQ(pHollow->ApplyPass(&m_device, 0), E_FAIL);
    EXPECT_EQ(m_device.GetStateCalls(), 0u);
    EXPECT_EQ(m_device.m_uMaterialSets, 0u);
}

TEST_F(MaterialPassTest, MapVariablesReachThePassWhenChangedOrForced)
{
    const std::string strStage = "<Stage><TextureStageState State=\"TexCoordIndex\" Value=\"Variable:DiffuseTexCoordIndex\"/>"
                                 "<TextureStageState State=\"TextureTransformFlags\" Value=\"Variable:DiffuseTransformFlags\"/>"
                                 "<SamplerState State=\"AddressU\" Value=\"Variable:DiffuseAddressU\"/>"
                                 "<SamplerState State=\"AddressV\" Value=\"Variable:DiffuseAddressV\"/>"
                                 "<Texture Value=\"Variable:Diffuse\"/></Stage>"
                                 "<Transform State=\"Texture0\" Value=\"Variable:DiffuseTransformMatrix\"/>";
    m_effects.Add("BasicDiffuse", {"Diffuse"}, TechniqueText("One", 1, strStage));
    m_effects.Add("BasicTwice", {"Diffuse", "Diffuse"}, TechniqueText("Two", 1, strStage));
    IDirect3DBaseTexture9* pPlain = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);
    IDirect3DBaseTexture9* pAlpha = reinterpret_cast<IDirect3DBaseTexture9*>(0x2000);

    std::unique_ptr<Material> pMaterial = MaterialWith({MaterialEffect::SlotDiffuse});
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
    EXPECT_EQ(std::memcmp(&m_device.m_lastTransform, pMap->GetTransformMatrix(), sizeof(D3DMATRIX)), 0);
    m_pManager->PopStates();

    // Without animation an unchanged map is not pushed again; a change or a forced push (a new
    // selection) is.
    std::unique_ptr<Material> pStill = MaterialWith({MaterialEffect::SlotDiffuse});
    Map* pStillMap = pStill->GetEffect().GetMap(MaterialEffect::SlotDiffuse);
    pStillMap->AddTexture(pPlain);
    pStillMap->SetTexCoordIndex(2);
    EffectVariable* pIndex = pStill->GetTechnique()->GetVariable("DiffuseTexCoordIndex").get();
    EXPECT_EQ(pIndex->GetDWORD(), 2u);
    pIndex->SetDWORD(5);
    pStill->ApplyPass(&m_device, 0);
    EXPECT_EQ(pIndex->GetDWORD(), 5u) << "unchanged: not pushed";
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
    ASSERT_NE(pBoth->GetTechnique(), nullptr);
    m_pManager->PushStates();
    ASSERT_EQ(pBoth->ApplyPass(&m_device, 0), S_OK);
    EXPECT_EQ(m_device.m_pTextures[0], pAlpha);
    m_pManager->PopStates();
}
