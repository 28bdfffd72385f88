/*
 * Checks the gamma, quad, fog and rectangle helpers by what they send to a recording device, not
 * by rendered pixels. The fixture lends its device to the shared device manager for one test at a
 * time, so a test can compare the manager's cached states with the device's logs. Vertex and index
 * contents are copied out as raw bytes and read through local structs that must match the helpers'
 * layouts. The saved gamma ramp and the buffer managers live longer than a single test, which is
 * why the tests that touch them control exactly when they are first used or destroyed.
 */
#include "Engine/BufferManager.h"
#include "Engine/DXUtil.h"
#include "Engine/DeviceManager.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
class DXUtilRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override { m_pManager->SetDevice(nullptr); }

    // Scans the whole log without stopping at the first match, so the last write of the state
    // wins. pFound tells a logged 0 from a state that was never written; both return 0.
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
    // Copies the bits instead of converting the number: 0x3F800000 becomes 1.0f, not
    // 1065353216.0f.
    memcpy(&f, &dw, sizeof(f));
    return f;
}
}

// The ramp is read from the device once a program, so this is the one test that sets it; each
// channel holds a ramp of its own: identity (i x 257), i x 256 and a calibrated curve.
TEST_F(DXUtilRecordingTest, GammaRampStartsFromTheHighBytesOfTheSavedRamp)
{
    D3DGAMMARAMP& device = m_device.m_gammaRamp;
    for (int i = 0; i < 256; ++i)
    {
        // i x 257 repeats the byte i in both halves, so 255 gives 65535 and the high byte alone is
        // i x 256.
        device.red[i] = WORD(i * 257);
        device.green[i] = WORD(i * 256);
        device.blue[i] = WORD(std::pow(i / 255.0, 0.8) * 65535.0 + 0.5);
    }
    // A copy, because device refers to the recorder's own ramp, which the next call overwrites.
    const D3DGAMMARAMP original = device;
    DXUtil::SetGammaRamp(&m_device, DXUtil::GammaScale, 1.0);
    const struct
    {
        const char* szName;
        const WORD* pSet;
        const WORD* pOriginal;
    } channels[] = {{"red", device.red, original.red},
                    {"green", device.green, original.green},
                    {"blue", device.blue, original.blue}};
    for (const auto& channel : channels)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(channel.pSet[i], channel.pOriginal[i] & 0xFF00) << channel.szName << " " << i;
    // 257 & 0xFF00 is 256: the low byte is dropped even at a scale of 1.0.
    EXPECT_EQ(device.red[1], 256);
    EXPECT_EQ(device.green[255], 255 * 256);

    // A later call starts from the saved copy, not from what the device holds now; entries 0 and
    // 1 keep their saved values.
    DXUtil::SetGammaRamp(&m_device, 0.5, DXUtil::GammaScale);
    // The saved entry is 200 x 256 = 51200 and half of it is 25600, or 200 x 128. Starting from
    // blue's or an already scaled ramp would give another number.
    EXPECT_EQ(device.red[200], WORD(200 * 128));
    EXPECT_EQ(device.green[200], WORD(200 * 128));
    // Scaling entry 1 would have given 128.
    EXPECT_EQ(device.red[1], 256);
    EXPECT_EQ(m_device.m_uGammaRampSets, 2u);
}

TEST_F(DXUtilRecordingTest, QuadVerticesSitHalfAPixelUpAndLeft)
{
    RECT rect = {0, 0, 640, 480};
    DXUtil::DrawTexturedQuadAlpha(&m_device, rect, nullptr, 255, TRUE, 0xFF102030);
    // Six vertices of seven 4-byte fields: four floats of position, one colour and two texture
    // coordinates, 28 bytes each.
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
    // The right edge 640 less the half pixel that lines texels up with pixel centres in Direct3D
    // 9.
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
    // Turned on first so that the FALSE from the fog call is a real change; the manager drops a
    // set that equals its cached value, and nothing would be logged.
    m_pManager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    fog.ApplyVertexFog();
    bool bFound = false;
    EXPECT_EQ(LastRenderState(D3DRS_FOGENABLE, &bFound), DWORD(FALSE));
    EXPECT_TRUE(bFound);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGCOLOR), 0xFF336699u);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGVERTEXMODE), DWORD(D3DFOG_NONE));
    EXPECT_EQ(AsFloat(m_pManager->GetRenderState(D3DRS_FOGDENSITY)), 0.25f);
    // Mode none writes colour, mode and density but leaves the start distance alone.
    LastRenderState(D3DRS_FOGSTART, &bFound);
    EXPECT_FALSE(bFound);

    // The plain record with the free call: mode and range flag as plain integers.
    const FogParams linear(0, 3, 1, 0.0f, 10.0f, 20.0f);
    // The 3 is D3DFOG_LINEAR and the 1 asks for range fog; this time the start and end distances
    // must arrive.
    ApplyVertexFog(linear);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGENABLE), DWORD(TRUE));
    EXPECT_EQ(AsFloat(m_pManager->GetRenderState(D3DRS_FOGSTART)), 10.0f);
    EXPECT_EQ(AsFloat(m_pManager->GetRenderState(D3DRS_FOGEND)), 20.0f);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_RANGEFOGENABLE), DWORD(TRUE));
    // Range fog is never switched off here.
    fog.ApplyVertexFog();
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_RANGEFOGENABLE), DWORD(TRUE));

    ApplyTableFog(linear);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGTABLEMODE), DWORD(D3DFOG_LINEAR));
}

namespace
{
struct TRectVertex
{
    float x, y, z, rhw;
    float u, v;
};
} // namespace

// The wallpaper output draws the frame over the whole target; after the shell's final clean-up
// deleted the buffer managers it still draws from live buffers, those of the new pools.
TEST_F(DXUtilRecordingTest, DrwaRectDrawsFromThePoolsOfTheMoment)
{
    DXUtil::DrwaRect(nullptr, 64, 32, nullptr);
    EXPECT_EQ(m_device.m_uBindings, 0u);
    EXPECT_EQ(m_device.GetStateCalls(), 0u);
    EXPECT_TRUE(m_device.m_indexedDraws.empty());

    // The second pass runs after both managers were destroyed at the end of the first, so it must
    // build new pools and bind their buffers.
    for (int pass = 0; pass < 2; ++pass)
    {
        m_device.ClearCounts();
        DXUtil::DrwaRect(&m_device, 64, 32, nullptr);
        ASSERT_EQ(m_device.m_indexedDraws.size(), 1u) << pass;
        const auto& vertexPools = CVertexBufferManager::GetInstance()->GetPools();
        const auto& indexPools = CIndexBufferManager::GetInstance()->GetPools();
        ASSERT_EQ(vertexPools.size(), 1u) << pass;
        ASSERT_EQ(indexPools.size(), 1u) << pass;
        ASSERT_EQ(m_device.m_pStream0, vertexPools[0]->pBuffer) << pass;
        ASSERT_EQ(m_device.m_pIndices, indexPools[0]->pBuffer) << pass;
        EXPECT_EQ(m_device.m_uStream0Stride, 24u);
        EXPECT_EQ(m_device.m_dwFVF, DWORD(D3DFVF_XYZRHW | D3DFVF_TEX1));

        TRectVertex corners[4];
        // The stream offset is added because the corners need not lie at the start of the pooled
        // buffer.
        memcpy(corners, GetFakeVertexBufferData(m_device.m_pStream0).data() + m_device.m_uStream0Offset,
               sizeof(corners));
        EXPECT_EQ(corners[0].x, -0.5f);
        EXPECT_EQ(corners[3].x, 63.5f);
        EXPECT_EQ(corners[3].y, 31.5f);
        EXPECT_EQ(corners[3].u, 1.0f);
        const std::vector<BYTE>& indexData = GetFakeIndexBufferData(m_device.m_pIndices);
        const WORD* pIndices =
            reinterpret_cast<const WORD*>(indexData.data()) + m_device.m_indexedDraws[0].uStartIndex;
        // Counted from the draw's own start index, not from the start of the index buffer.
        EXPECT_EQ(pIndices[4], 3u);
        EXPECT_EQ(pIndices[5], 2u);

        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
    }
}
