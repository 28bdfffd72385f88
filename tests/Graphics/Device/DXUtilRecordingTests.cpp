#include "Engine/DXUtil.h"
#include "Engine/DeviceManager.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class DXUtilRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override { m_pManager->SetDevice(nullptr); }

    DWORD LastRenderState(D3DRENDERSTATETYPE state, bool* pFound)
    {
        *pFound = false;
        DWORD dwValue = 0;
        for (const auto& call : m_device.m_renderStateCalls)
            if (call.first == DWORD(state))
            {
                dwValue = call.second;
                *pFound = true;
            }
        return dwValue;
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
};

float AsFloat(DWORD dw)
{
    float f;
    memcpy(&f, &dw, sizeof(f));
    return f;
}
}

TEST_F(DXUtilRecordingTest, GammaRampScalesTheSavedRampFromEntryTwo)
{
    for (int i = 0; i < 256; ++i)
        m_device.m_gammaRamp.red[i] = m_device.m_gammaRamp.green[i] = m_device.m_gammaRamp.blue[i] = WORD(i * 257);
    DXUtil::SetGammaRamp(&m_device, DXUtil::GammaScale, 1.0);
    const D3DGAMMARAMP& ramp = m_device.m_gammaRamp;
    EXPECT_EQ(ramp.red[0], 0);
    EXPECT_EQ(ramp.red[1], 256);
    for (int i = 2; i < 256; ++i)
    {
        EXPECT_EQ(ramp.red[i], WORD(i * 256)) << i;
        EXPECT_EQ(ramp.green[i], WORD(i * 256)) << i;
        EXPECT_EQ(ramp.blue[i], WORD(i * 256)) << i;
    }
    // The ramp is read from the device once: a later call starts from the saved copy.
    DXUtil::SetGammaRamp(&m_device, DXUtil::GammaScale, 0.5);
    EXPECT_EQ(m_device.m_gammaRamp.red[200], WORD(200 * 128));
    EXPECT_EQ(m_device.m_gammaRamp.red[1], 256);
    EXPECT_EQ(m_device.m_uGammaRampSets, 2u);
}

TEST_F(DXUtilRecordingTest, QuadVerticesSitHalfAPixelUpAndLeft)
{
    RECT rect = {0, 0, 640, 480};
    DXUtil::DrawTexturedQuadAlpha(&m_device, rect, nullptr, 255, TRUE, 0xFF102030);
    ASSERT_EQ(m_device.m_lastUserVertices.size(), 6u * 28u);
    struct TVertex
    {
        float x, y, z, rhw;
        DWORD colour;
        float u, v;
    } v[6];
    memcpy(v, m_device.m_lastUserVertices.data(), sizeof(v));
    EXPECT_EQ(v[0].x, -0.5f);
    EXPECT_EQ(v[0].y, -0.5f);
    EXPECT_EQ(v[2].x, 639.5f);
    EXPECT_EQ(v[2].y, 479.5f);
    EXPECT_EQ(v[2].u, 1.0f);
    EXPECT_EQ(v[5].v, 1.0f);
    EXPECT_EQ(v[5].u, 0.0f);
    EXPECT_EQ(v[3].colour, 0xFF102030u);
    EXPECT_EQ(m_pManager->GetNestingLevel(), 0u);
    // Everything the quad changed is back at its previous value.
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
}

TEST_F(DXUtilRecordingTest, VertexFogWithModeNoneStillSetsItsValues)
{
    FogSettings fog(0xFF336699, D3DFOG_NONE, FALSE, 0.25f, 10.0f, 20.0f);
    m_device.ClearCounts();
    m_device.m_renderStateCalls.clear();
    m_pManager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    fog.ApplyVertexFog();
    bool bFound = false;
    EXPECT_EQ(LastRenderState(D3DRS_FOGENABLE, &bFound), DWORD(FALSE));
    EXPECT_TRUE(bFound);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGCOLOR), 0xFF336699u);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGVERTEXMODE), DWORD(D3DFOG_NONE));
    EXPECT_EQ(AsFloat(m_pManager->GetRenderState(D3DRS_FOGDENSITY)), 0.25f);
    LastRenderState(D3DRS_FOGSTART, &bFound);
    EXPECT_FALSE(bFound);

    FogSettings linear(0, D3DFOG_LINEAR, TRUE, 0.0f, 10.0f, 20.0f);
    linear.ApplyVertexFog();
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGENABLE), DWORD(TRUE));
    EXPECT_EQ(AsFloat(m_pManager->GetRenderState(D3DRS_FOGSTART)), 10.0f);
    EXPECT_EQ(AsFloat(m_pManager->GetRenderState(D3DRS_FOGEND)), 20.0f);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_RANGEFOGENABLE), DWORD(TRUE));
    // Range fog is never switched off here.
    fog.ApplyVertexFog();
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_RANGEFOGENABLE), DWORD(TRUE));

    linear.ApplyTableFog();
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGTABLEMODE), DWORD(D3DFOG_LINEAR));
}
