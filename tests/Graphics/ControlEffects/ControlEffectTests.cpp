// The diffuse and sea control effects on the recording device. The diffuse effect's choice of
// technique lives for the whole process, so each test of it runs in a program run of its own
// (ctest runs this program once per test, by filter).
#include "Engine/ControlEffect.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Runs the diffuse and sea effects against a recording device and checks what reaches it. Each
// test fills DiffuseMap objects, constructs effects on them, which picks a technique by validating
// against the device, and then calls ApplyPass and reads back the recorded states, textures and
// call lists. The fixture installs the device in the CDeviceManager singleton first, since the
// tests read states through that manager too. Textures are only compared by address, so a made-up
// pointer serves as one.
IDirect3DBaseTexture9* const g_pFakeTexture = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);

size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t uCount = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t i = strText.find(strPart); i != std::string::npos; i = strText.find(strPart, i + 1))
        ++uCount;
    return uCount;
}

// Searches the recorded calls, not the current values, so a state set again to the value it
// already had still counts. Clear m_renderStateCalls first to look at one step alone.
bool RenderStateWasSet(const CRecordingDevice& device, D3DRENDERSTATETYPE state)
{
    for (const auto& call : device.m_renderStateCalls)
        if (call.first == DWORD(state))
            return true;
    return false;
}

class ControlEffectTest : public ::testing::Test
{
protected:
    void SetUp() override { CDeviceManager::GetInstance()->SetDevice(&m_device); }
    // The manager is a singleton and outlives the fixture, so it must let go of m_device before
    // that member is destroyed.
    void TearDown() override { CDeviceManager::GetInstance()->SetDevice(nullptr); }

    CRecordingDevice m_device;
};
} // namespace

TEST_F(ControlEffectTest, DiffuseChoiceTwoEffectsValidateOnce)
{
    DiffuseMap map, empty;
    map.AddTexture(g_pFakeTexture);
    map.SetTexCoordIndex(1);
    map.SetAlpha(0x40);
    CDiffuseEffect first(&m_device, &map);
    CDiffuseEffect second(&m_device, &empty);
    // The first construction validates t0 and it passes; the second reuses that choice without
    // asking the device.
    EXPECT_EQ(m_device.m_uValidations, 1u);
    EXPECT_EQ(CDiffuseEffect::GetChosenTechnique().GetName(), "t0");
    ASSERT_EQ(first.GetPassCount(), 1);

    // Validation left the texture factor alone; the pass puts the map's alpha into it.
    EXPECT_EQ(CDeviceManager::GetInstance()->GetRenderState(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
    first.ApplyPass(&m_device, 0);
    // The alpha goes into the top byte with the colour bytes zero: 0x40 << 24 is 0x40000000.
    EXPECT_EQ(m_device.m_renderStates[D3DRS_TEXTUREFACTOR], 0x40000000u);
    EXPECT_EQ(m_device.m_pTextures[0], g_pFakeTexture);
    EXPECT_EQ(m_device.m_textureStates[0][D3DTSS_TEXCOORDINDEX], 1u);
    EXPECT_EQ(m_device.m_textureStates[0][D3DTSS_ALPHAOP], DWORD(D3DTOP_MODULATE));
    // A map with no texture binds none.
    second.ApplyPass(&m_device, 0);
    EXPECT_EQ(m_device.m_pTextures[0], nullptr);
    // This map's alpha was never set, and its default of 0xFF gives 0xFF000000.
    EXPECT_EQ(m_device.m_renderStates[D3DRS_TEXTUREFACTOR], 0xFF000000u);
}

TEST_F(ControlEffectTest, DiffuseChoiceOneSimultaneousTextureValidatesNothing)
{
    m_device.m_dwMaxSimultaneousTextures = 1;
    DiffuseMap map;
    map.AddTexture(g_pFakeTexture);
    // The log is shared, so only the increase counts. It is two because a failed choice is not
    // kept: each construction tries again and logs again.
    const size_t uBefore = CountOf(g_log.GetText(), "DiffuseEffect: no techniques were validated!");
    CDiffuseEffect first(&m_device, &map);
    CDiffuseEffect second(&m_device, &map);
    EXPECT_EQ(CountOf(g_log.GetText(), "DiffuseEffect: no techniques were validated!"), uBefore + 2);
    // The techniques use two textures each, more than the one allowed here, so they are refused
    // before the device is asked.
    EXPECT_EQ(m_device.m_uValidations, 0u);
    EXPECT_EQ(first.GetPassCount(), 0);
    m_device.ClearCounts();
    m_device.m_textureCalls.clear();
    first.ApplyPass(&m_device, 0);
    EXPECT_EQ(m_device.GetStateCalls(), 0u);
    EXPECT_TRUE(m_device.m_textureCalls.empty());

    // A device that can: the next construction chooses.
    m_device.m_dwMaxSimultaneousTextures = 8;
    CDiffuseEffect third(&m_device, &map);
    EXPECT_EQ(third.GetPassCount(), 1);
}

TEST_F(ControlEffectTest, DiffuseChoiceWithoutDeviceTriesAgainLater)
{
    DiffuseMap map;
    CDiffuseEffect first(nullptr, &map);
    EXPECT_EQ(first.GetPassCount(), 0);
    CDiffuseEffect second(&m_device, &map);
    EXPECT_EQ(second.GetPassCount(), 1);
    EXPECT_EQ(CDiffuseEffect::GetChosenTechnique().GetName(), "t0");
}

TEST_F(ControlEffectTest, DiffuseChoiceFallsBackToT1WithoutTextureFactor)
{
    // The device refuses a texture factor in stage 0's alpha.
    m_device.m_validate = [](const CRecordingDevice& device) {
        // The hook sees the states a technique has set while it is being validated. Modulate in
        // stage 0's alpha marks t0, so t0 fails and t1 is tried next.
        return device.m_textureStates[0][D3DTSS_ALPHAOP] == D3DTOP_MODULATE ? D3DERR_UNSUPPORTEDALPHAOPERATION
                                                                            : D3D_OK;
    };
    DiffuseMap map;
    map.AddTexture(g_pFakeTexture);
    map.SetAlpha(0x40);
    CDiffuseEffect effect(&m_device, &map);
    EXPECT_EQ(CDiffuseEffect::GetChosenTechnique().GetName(), "t1");
    // Drops the calls made during construction, so the check below sees only those of ApplyPass.
    m_device.m_renderStateCalls.clear();
    effect.ApplyPass(&m_device, 0);
    EXPECT_FALSE(RenderStateWasSet(m_device, D3DRS_TEXTUREFACTOR));
    EXPECT_EQ(m_device.m_pTextures[0], g_pFakeTexture);
    EXPECT_EQ(m_device.m_textureStates[1][D3DTSS_ALPHAARG2], DWORD(D3DTA_TFACTOR));
}

TEST_F(ControlEffectTest, SeaEffectTakesTheEnvironmentAlpha)
{
    DiffuseMap diffuse, environment;
    diffuse.AddTexture(g_pFakeTexture);
    environment.SetAlpha(128);
    environment.SetTexCoordIndex(1);
    CSeaEffect sea(&m_device, &diffuse, &environment);
    CSeaEffect other(&m_device, &diffuse, &environment);
    EXPECT_EQ(m_device.m_uValidations, 2u); // chosen for each object
    EXPECT_EQ(sea.GetTechnique().GetName(), "t0");
    sea.ApplyPass(&m_device, 0);
    // The environment's alpha of 128 gives 128 << 24 = 2147483648; the diffuse map's default would
    // have given 0xFF000000.
    EXPECT_EQ(m_device.m_renderStates[D3DRS_TEXTUREFACTOR], 2147483648u);
    EXPECT_EQ(m_device.m_pTextures[0], g_pFakeTexture);
    EXPECT_EQ(m_device.m_pTextures[1], nullptr);
    EXPECT_EQ(m_device.m_textureStates[1][D3DTSS_TEXCOORDINDEX], 1u);
    EXPECT_EQ(m_device.m_textureStates[0][D3DTSS_ALPHAARG2], DWORD(D3DTA_TFACTOR));
}
