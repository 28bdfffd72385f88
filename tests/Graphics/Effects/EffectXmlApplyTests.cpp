// Documents like the shipped ones applied on the recording device: the calls a loaded pass makes.
#include "Graphics/Effects/EffectXmlLoad.h"

#include "Engine/DeviceManager.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>

namespace
{
// The diffuse-and-alpha-map document: texture factor and maps from variables.
const char* const DiffuseAlphaDocument = R"(<Effect>
  <Name>BasicDiffuseAlpha</Name>
  <Condition><Texture>Diffuse</Texture><Texture>Alpha</Texture></Condition>
  <Technique>
    <Name>Simple</Name>
    <Pass>
      <RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
      <Stage>
        <TextureStageState State="ColorOp" Value="Modulate"/>
        <TextureStageState State="ColorArg1" Value="Texture"/>
        <TextureStageState State="ColorArg2" Value="Current"/>
        <TextureStageState State="AlphaOp" Value="Modulate"/>
        <TextureStageState State="AlphaArg1" Value="TFactor"/>
        <TextureStageState State="AlphaArg2" Value="Texture"/>
        <TextureStageState State="TexCoordIndex" Value="Variable:DiffuseTexCoordIndex"/>
        <TextureStageState State="TextureTransformFlags" Value="Variable:DiffuseTransformFlags"/>
        <SamplerState State="AddressU" Value="Variable:DiffuseAddressU"/>
        <SamplerState State="AddressV" Value="Variable:DiffuseAddressV"/>
        <Texture Value="Variable:DiffuseMap"/>
      </Stage>
      <Stage>
        <TextureStageState State="ColorOp" Value="SelectArg1"/>
        <TextureStageState State="ColorArg1" Value="Current"/>
        <TextureStageState State="AlphaOp" Value="Modulate"/>
        <TextureStageState State="AlphaArg1" Value="Texture"/>
        <TextureStageState State="AlphaArg2" Value="Current"/>
        <TextureStageState State="TexCoordIndex" Value="Variable:AlphaTexCoordIndex"/>
        <TextureStageState State="TextureTransformFlags" Value="Variable:AlphaTransformFlags"/>
        <SamplerState State="AddressU" Value="Variable:AlphaAddressU"/>
        <SamplerState State="AddressV" Value="Variable:AlphaAddressV"/>
        <Texture Value="Variable:AlphaMap"/>
      </Stage>
      <Transform State="Texture0" Value="Variable:DiffuseTransformMatrix"/>
      <Transform State="Texture1" Value="Variable:AlphaTransformMatrix"/>
    </Pass>
  </Technique>
</Effect>)";

// A document without a map: colour passes through from Current and alpha comes from the texture
// factor. The texture value "0" names no variable, which the loader answers with a warning instead
// of a failure.
const char* const EmptyDocument = R"(<Effect>
  <Name>BasicEmpty</Name>
  <Technique><Name>Simple</Name><Pass>
    <RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
    <Stage>
      <TextureStageState State="ColorOp" Value="SelectArg1"/>
      <TextureStageState State="ColorArg1" Value="Current"/>
      <TextureStageState State="AlphaOp" Value="SelectArg1"/>
      <TextureStageState State="AlphaArg1" Value="TFactor"/>
      <Texture Value="0"/>
    </Stage>
  </Pass></Technique>
</Effect>)";

// Gives distinct addresses for comparison, 0x1000 for 1 and 0x2000 for 2, with no object behind
// them. Pass 1 or more, since 0 would give null, which is what an unbound stage holds.
IDirect3DBaseTexture9* FakeTexture(int i)
{
    return reinterpret_cast<IDirect3DBaseTexture9*>(0x1000 * i);
}

// Folds stage and type into the single key under which the recording device lists a stage call, so
// the two must use the same formula. The highest stage state type is 32, so 33 keys a stage keep
// stages apart: D3DTSS_COLOROP (1) of stage 1 becomes 34.
DWORD TextureStage(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type)
{
    return dwStage * 33 + type;
}

// The same folding for samplers, whose highest state type is 13: D3DSAMP_ADDRESSU (1) of sampler 1
// becomes 15.
DWORD Sampler(DWORD dwSampler, D3DSAMPLERSTATETYPE type)
{
    return dwSampler * 14 + type;
}

// The recording device as the render device's device, every state a document writes set away
// from what it writes, so that each record shows as one call.
class EffectXmlApplyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come first, as the writes below go through the manager to whichever device it
        // holds.
        m_pManager->SetDevice(&m_device);
        m_pManager->SetRenderState(D3DRS_TEXTUREFACTOR, 0x12345678);
        for (DWORD dwStage = 0; dwStage < 8; ++dwStage)
        {
            // The documents use Modulate and SelectArg1, and a pass writes Disable to the stage
            // after its last, so SELECTARG2 differs from each of them.
            for (D3DTEXTURESTAGESTATETYPE type : {D3DTSS_COLOROP, D3DTSS_ALPHAOP})
                m_pManager->SetTextureStageState(dwStage, type, D3DTOP_SELECTARG2);
            for (D3DTEXTURESTAGESTATETYPE type : {D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
                m_pManager->SetTextureStageState(dwStage, type, D3DTA_SPECULAR);
            // Differs from the indices 0 and 1 that the tests give their variables, just as COUNT4
            // and MIRROR below differ from the flags and address modes used.
            m_pManager->SetTextureStageState(dwStage, D3DTSS_TEXCOORDINDEX, 7);
            m_pManager->SetTextureStageState(dwStage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4);
            m_pManager->SetSamplerState(dwStage, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
            m_pManager->SetSamplerState(dwStage, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
        }
        // The writes above were recorded as well. They are dropped last, so that the lists start
        // empty and hold only what the test's pass sends.
        m_device.ClearCounts();
        m_device.m_renderStateCalls.clear();
        m_device.m_textureStageCalls.clear();
        m_device.m_samplerCalls.clear();
        m_device.m_textureCalls.clear();
        m_device.m_transformTypes.clear();
    }
    // The manager is reached through GetInstance and is not owned by the fixture, while m_device
    // dies with it. Without this the manager would keep a dangling pointer.
    void TearDown() override { m_pManager->SetDevice(nullptr); }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
};
} // namespace

// Loads the document, gives each of its thirteen variables a value and applies the pass once. The
// call lists are compared whole, so a missing, extra, repeated or reordered call fails the test.
TEST_F(EffectXmlApplyTest, DiffuseAlphaSetsExactlyItsStatesTexturesAndTransforms)
{
    TEffectLoad load;
    LoadEffectText(DiffuseAlphaDocument, load);
    ASSERT_TRUE(load.bResult);
    EXPECT_TRUE(load.messages.empty());
    ASSERT_EQ(load.effect.GetTechniqueCount(), 1);
    // A reference into load.effect, so load has to outlive its use.
    Technique& technique = load.effect.GetTechnique(0);
    EXPECT_EQ(technique.GetEffectName(), "BasicDiffuseAlpha");

    D3DXMATRIX diffuseMatrix, alphaMatrix;
    // A scaling for one map and a translation for the other, so that exchanged matrices would show
    // in the comparisons at the end.
    D3DXMatrixScaling(&diffuseMatrix, 2, 2, 1);
    D3DXMatrixTranslation(&alphaMatrix, 0.5f, 0, 0);
    technique.SetVariable("TextureFactor", DWORD(0x80FFFFFF));
    // The cast settles the kind of the value: a bare 0 could also convert to a null texture
    // pointer.
    technique.SetVariable("DiffuseTexCoordIndex", DWORD(0));
    technique.SetVariable("DiffuseTransformFlags", DWORD(D3DTTFF_COUNT2));
    // Wrap and clamp are the other way round for the alpha map below, so values sent to the wrong
    // stage or the wrong axis would show.
    technique.SetVariable("DiffuseAddressU", DWORD(D3DTADDRESS_WRAP));
    technique.SetVariable("DiffuseAddressV", DWORD(D3DTADDRESS_CLAMP));
    technique.SetVariable("DiffuseMap", FakeTexture(1));
    technique.SetVariable("DiffuseTransformMatrix", diffuseMatrix);
    technique.SetVariable("AlphaTexCoordIndex", DWORD(1));
    technique.SetVariable("AlphaTransformFlags", DWORD(D3DTTFF_DISABLE));
    technique.SetVariable("AlphaAddressU", DWORD(D3DTADDRESS_CLAMP));
    technique.SetVariable("AlphaAddressV", DWORD(D3DTADDRESS_WRAP));
    technique.SetVariable("AlphaMap", FakeTexture(2));
    technique.SetVariable("AlphaTransformMatrix", alphaMatrix);
    technique.ApplyPass(0);

    typedef std::vector<std::pair<DWORD, DWORD>> Calls;
    EXPECT_EQ(m_device.m_renderStateCalls, (Calls{{D3DRS_TEXTUREFACTOR, 0x80FFFFFF}}));
    // The fifteen records come in document order, all of stage 0 before stage 1. The last two
    // calls stand in no record: the highest stage used is 1, so the pass switches off colour and
    // alpha of stage 2.
    EXPECT_EQ(m_device.m_textureStageCalls,
              (Calls{{TextureStage(0, D3DTSS_COLOROP), D3DTOP_MODULATE},
                     {TextureStage(0, D3DTSS_COLORARG1), D3DTA_TEXTURE},
                     {TextureStage(0, D3DTSS_COLORARG2), D3DTA_CURRENT},
                     {TextureStage(0, D3DTSS_ALPHAOP), D3DTOP_MODULATE},
                     {TextureStage(0, D3DTSS_ALPHAARG1), D3DTA_TFACTOR},
                     {TextureStage(0, D3DTSS_ALPHAARG2), D3DTA_TEXTURE},
                     {TextureStage(0, D3DTSS_TEXCOORDINDEX), 0},
                     {TextureStage(0, D3DTSS_TEXTURETRANSFORMFLAGS), D3DTTFF_COUNT2},
                     {TextureStage(1, D3DTSS_COLOROP), D3DTOP_SELECTARG1},
                     {TextureStage(1, D3DTSS_COLORARG1), D3DTA_CURRENT},
                     {TextureStage(1, D3DTSS_ALPHAOP), D3DTOP_MODULATE},
                     {TextureStage(1, D3DTSS_ALPHAARG1), D3DTA_TEXTURE},
                     {TextureStage(1, D3DTSS_ALPHAARG2), D3DTA_CURRENT},
                     {TextureStage(1, D3DTSS_TEXCOORDINDEX), 1},
                     {TextureStage(1, D3DTSS_TEXTURETRANSFORMFLAGS), D3DTTFF_DISABLE},
                     {TextureStage(2, D3DTSS_COLOROP), D3DTOP_DISABLE},
                     {TextureStage(2, D3DTSS_ALPHAOP), D3DTOP_DISABLE}}));
    // The cut-off after the last stage touches no sampler, so only the four documented states
    // appear.
    EXPECT_EQ(m_device.m_samplerCalls, (Calls{{Sampler(0, D3DSAMP_ADDRESSU), D3DTADDRESS_WRAP},
                                              {Sampler(0, D3DSAMP_ADDRESSV), D3DTADDRESS_CLAMP},
                                              {Sampler(1, D3DSAMP_ADDRESSU), D3DTADDRESS_CLAMP},
                                              {Sampler(1, D3DSAMP_ADDRESSV), D3DTADDRESS_WRAP}}));
    // Stage 2, which the pass disables, also has its texture unbound; hence the third call with
    // null.
    EXPECT_EQ(m_device.m_textureCalls,
              (std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>>{
                  {0, FakeTexture(1)}, {1, FakeTexture(2)}, {2, nullptr}}));
    // This list holds only which transforms were set, in order. The matrices themselves are read
    // back from the manager below.
    EXPECT_EQ(m_device.m_transformTypes, (std::vector<D3DTRANSFORMSTATETYPE>{D3DTS_TEXTURE0, D3DTS_TEXTURE1}));
    EXPECT_EQ(*m_pManager->GetTransform(D3DTS_TEXTURE0), diffuseMatrix);
    EXPECT_EQ(*m_pManager->GetTransform(D3DTS_TEXTURE1), alphaMatrix);
    EXPECT_EQ(m_device.m_pPixelShader, nullptr);
}

// Each round uses a new loader and a new effect, so exactly one warning in the second round shows
// that messages do not pile up across loads. The device is not reset between rounds and already
// holds the first round's values in the second, so the test checks the states it ends up with, not
// the calls made.
TEST_F(EffectXmlApplyTest, EmptyLeavesOneWarningPerLoadAndSelectsTheTextureFactor)
{
    for (int iLoad = 0; iLoad < 2; ++iLoad)
    {
        SCOPED_TRACE(iLoad);
        EffectXmlLoader loader;
        Effect effect;
        // The load succeeds in spite of the warning; only the texture record is left out.
        ASSERT_TRUE(loader.LoadFromText(EmptyDocument, strlen(EmptyDocument), &effect));
        EXPECT_EQ(loader.GetMessages(), std::vector<std::string>{"Warning: Texture value is not a variable(\"0\")."});
        Technique& technique = effect.GetTechnique(0);
        // The value "0" is dropped altogether and is not kept as a record that binds null.
        EXPECT_TRUE(technique.GetPass(0).GetTextures().empty());
        technique.SetVariable("TextureFactor", DWORD(0x40FFFFFF));
        technique.ApplyPass(0);
        EXPECT_EQ(m_device.m_textureStates[0][D3DTSS_ALPHAARG1], DWORD(D3DTA_TFACTOR));
        // Stage 0 counts as used through its stage states even without a texture, so the cut-off
        // falls on stage 1.
        EXPECT_EQ(m_device.m_textureStates[1][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE));
        EXPECT_EQ(m_device.m_renderStates[D3DRS_TEXTUREFACTOR], 0x40FFFFFFu);
    }
}
