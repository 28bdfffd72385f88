// The texture mixer on Wine's device, fixed function only, with real textures: what it draws
// into its target, how its coordinates scroll and wrap, and its choice of technique (the
// forwarding device refuses validations). Runs on the fixed-step clock, whose step is the frame
// time.
#include "Engine/DeviceManager.h"
#include "Engine/TextureMixer.h"
#include "Engine/Timer.h"
#include "Graphics/ControlEffects/MixerTestSupport.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/WineDeviceTest.h"

#include <gtest/gtest.h>

namespace
{
const DWORD Layer0Colour = 0xC86432; // 200, 100, 50
const DWORD Layer1Colour = 0x80FF40; // 128, 255, 64

class TextureMixerTest : public WineDeviceTest
{
protected:
    void SetUp() override
    {
        WineDeviceTest::SetUp();
        m_pLayer0 = MakePaintedTexture(m_pDevice, 16, 16, [](UINT, UINT) { return Layer0Colour; });
        m_pLayer1 = MakePaintedTexture(m_pDevice, 16, 16, [](UINT, UINT) { return Layer1Colour; });
        m_pTarget = MakeTarget(m_pDevice, 64, 32);
        ASSERT_TRUE(m_pLayer0 && m_pLayer1 && m_pTarget);
        GetGlobalTimer()->SetSpeed(0.1f);
    }
    void TearDown() override
    {
        for (IDirect3DTexture9* p : {m_pLayer0, m_pLayer1, m_pTarget})
            if (p)
                p->Release();
        WineDeviceTest::TearDown();
    }
    HRESULT RenderOnce(TextureMixer& mixer, IDirect3DDevice9* pDevice = nullptr)
    {
        GetGlobalTimer()->Update();
        m_pDevice->BeginScene();
        const HRESULT hr = mixer.Render(pDevice ? pDevice : m_pDevice);
        m_pDevice->EndScene();
        return hr;
    }

    IDirect3DTexture9* m_pLayer0 = nullptr;
    IDirect3DTexture9* m_pLayer1 = nullptr;
    IDirect3DTexture9* m_pTarget = nullptr;
};
} // namespace

const bool g_bFixedStep = (EnableFixedStepTimer(), true);

// Technique 1 draws the layers' product, within the steps of the target's format.
TEST_F(TextureMixerTest, MixIsTheLayersProduct)
{
    const struct
    {
        D3DFORMAT format;
        int iTolerance;
        const char* szShot;
    } cases[] = {{D3DFMT_X8R8G8B8, 2, "MixerProduct.png"}, {D3DFMT_R5G6B5, 9, "MixerProduct565.png"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szShot);
        IDirect3DTexture9* pTarget = MakeTarget(m_pDevice, 64, 32, c.format);
        ASSERT_NE(pTarget, nullptr);
        TextureMixer mixer(m_pLayer0, m_pLayer1, pTarget, 1.0f, 1.0f, false);
        ASSERT_EQ(RenderOnce(mixer), S_OK);
        EXPECT_EQ(mixer.GetTechnique(), 1);
        EXPECT_EQ(mixer.GetTarget(), pTarget);
        SaveShot(pTarget, c.szShot);
        const std::vector<DWORD> pixels = ReadTarget(m_pDevice, pTarget);
        ASSERT_EQ(pixels.size(), 64u * 32u);
        const DWORD dwProduct = (200 * 128 / 255) << 16 | (100 * 255 / 255) << 8 | (50 * 64 / 255);
        for (size_t i : {size_t(0), size_t(64 * 16 + 31), pixels.size() - 1})
            EXPECT_TRUE(Near(pixels[i], dwProduct, c.iTolerance)) << std::hex << pixels[i];
        pTarget->Release();
    }
    // The device's own target and viewport are back.
    D3DVIEWPORT9 viewport;
    m_pDevice->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 64u);
    EXPECT_EQ(viewport.Height, 64u);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetNestingLevel(), 0u);
}

// A layer whose left half is white and right half black moves a quarter of the target's width
// after a quarter unit of scroll.
TEST_F(TextureMixerTest, EdgeMovesWithTheScroll)
{
    IDirect3DTexture9* pHalves =
        MakePaintedTexture(m_pDevice, 16, 16, [](UINT x, UINT) { return x < 8 ? 0xFFFFFFu : 0u; });
    IDirect3DTexture9* pWhite = MakePaintedTexture(m_pDevice, 16, 16, [](UINT, UINT) { return 0xFFFFFFu; });
    TextureMixer mixer(pHalves, pWhite, m_pTarget, 1.0f, 1.0f, false);
    auto edge = [&]() {
        const std::vector<DWORD> pixels = ReadTarget(m_pDevice, m_pTarget);
        int iEdge = -1;
        for (int x = 1; x < 64 && pixels.size() == 64u * 32u; ++x)
            if ((pixels[size_t(16 * 64 + x - 1)] & 0xFF) > 128 && (pixels[size_t(16 * 64 + x)] & 0xFF) < 128)
                iEdge = x;
        return iEdge;
    };
    GetGlobalTimer()->SetSpeed(0.25f);
    ASSERT_EQ(RenderOnce(mixer), S_OK);
    SaveShot(m_pTarget, "MixerEdgeBefore.png");
    EXPECT_EQ(edge(), 32);
    mixer.m_fSpeedU0 = 1.0f; // 0.25 units in the next 0.25 s frame
    ASSERT_EQ(RenderOnce(mixer), S_OK);
    SaveShot(m_pTarget, "MixerEdgeAfter.png");
    EXPECT_EQ(edge(), 16);
    pHalves->Release();
    pWhite->Release();
}

// Advance scrolls as Render does and leaves the target as it was: an Advance and a Render give
// the picture and the coordinates of two Renders.
TEST_F(TextureMixerTest, AdvanceScrollsWithoutDrawing)
{
    IDirect3DTexture9* pHalves =
        MakePaintedTexture(m_pDevice, 16, 16, [](UINT x, UINT) { return x < 8 ? 0xFFFFFFu : 0u; });
    IDirect3DTexture9* pWhite = MakePaintedTexture(m_pDevice, 16, 16, [](UINT, UINT) { return 0xFFFFFFu; });
    IDirect3DTexture9* pTwiceTarget = MakeTarget(m_pDevice, 64, 32);
    ASSERT_TRUE(pHalves && pWhite && pTwiceTarget);
    auto edge = [&](IDirect3DTexture9* pTarget) {
        const std::vector<DWORD> pixels = ReadTarget(m_pDevice, pTarget);
        int iEdge = -1;
        for (int x = 1; x < 64 && pixels.size() == 64u * 32u; ++x)
            if ((pixels[size_t(16 * 64 + x - 1)] & 0xFF) > 128 && (pixels[size_t(16 * 64 + x)] & 0xFF) < 128)
                iEdge = x;
        return iEdge;
    };
    GetGlobalTimer()->SetSpeed(0.125f);
    TextureMixer advanced(pHalves, pWhite, m_pTarget, 1.0f, 1.0f, false);
    TextureMixer twice(pHalves, pWhite, pTwiceTarget, 1.0f, 1.0f, false);
    ASSERT_EQ(RenderOnce(advanced), S_OK);
    ASSERT_EQ(RenderOnce(twice), S_OK);
    advanced.m_fSpeedU0 = twice.m_fSpeedU0 = 1.0f; // 0.125 units (8 of 64 pixels) a frame

    GetGlobalTimer()->Update();
    m_pDevice->BeginScene();
    EXPECT_EQ(advanced.Advance(m_pDevice), S_OK);
    EXPECT_EQ(twice.Render(m_pDevice), S_OK);
    m_pDevice->EndScene();
    EXPECT_EQ(edge(m_pTarget), 32); // not drawn
    EXPECT_EQ(edge(pTwiceTarget), 24);

    ASSERT_EQ(RenderOnce(advanced), S_OK);
    ASSERT_EQ(RenderOnce(twice), S_OK);
    SaveShot(m_pTarget, "MixerAdvanced.png");
    EXPECT_EQ(edge(m_pTarget), 16);
    EXPECT_EQ(ReadTarget(m_pDevice, m_pTarget), ReadTarget(m_pDevice, pTwiceTarget));
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(advanced.GetVertices()[i].u0, twice.GetVertices()[i].u0) << i;
        EXPECT_EQ(advanced.GetVertices()[i].v0, twice.GetVertices()[i].v0) << i;
    }
    // Without a target there is nothing to scroll for, as with Render.
    TextureMixer empty(pHalves, pWhite, nullptr, 1.0f, 1.0f, false);
    EXPECT_EQ(empty.Advance(m_pDevice), E_FAIL);
    for (IDirect3DTexture9* p : {pHalves, pWhite, pTwiceTarget})
        p->Release();
}

// Coordinates wrap by whole repeats of 5 once past 5 (or below -5), all four vertices together.
TEST_F(TextureMixerTest, CoordinatesWrapByFive)
{
    const struct
    {
        float fSpeed;
        size_t uWatched;
    } cases[] = {{0.5f, 1}, {-0.5f, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fSpeed);
        TextureMixer mixer(m_pLayer0, m_pLayer1, m_pTarget, 1.0f, 1.0f, false);
        mixer.m_fSpeedU0 = c.fSpeed;
        unsigned uShifts = 0;
        for (int i = 0; i < 250; ++i)
        {
            const float fBefore = mixer.GetVertices()[c.uWatched].u0;
            ASSERT_EQ(RenderOnce(mixer), S_OK);
            const float fAfter = mixer.GetVertices()[c.uWatched].u0;
            const bool bShift = c.fSpeed > 0 ? fBefore > 5.0f : fBefore < -5.0f;
            const float fExpected = fBefore + 0.05f * (c.fSpeed > 0 ? 1.0f : -1.0f) + (bShift ? (c.fSpeed > 0 ? -5.0f : 5.0f) : 0.0f);
            EXPECT_NEAR(fAfter, fExpected, 1e-4f);
            uShifts += bShift;
            EXPECT_NEAR(mixer.GetVertices()[1].u0 - mixer.GetVertices()[0].u0, 1.0f, 1e-4f);
            EXPECT_NEAR(mixer.GetVertices()[2].u0 - mixer.GetVertices()[3].u0, 1.0f, 1e-4f);
            // Layer 1 does not move.
            EXPECT_EQ(mixer.GetVertices()[1].u1, 1.0f);
        }
        EXPECT_GE(uShifts, 1u);
    }
}

TEST_F(TextureMixerTest, TargetsComeAndKeepTheScroll)
{
    TextureMixer mixer(m_pLayer0, m_pLayer1, nullptr, 1.0f, 1.0f, false);
    EXPECT_EQ(RenderOnce(mixer), E_FAIL);
    EXPECT_EQ(RenderOnce(mixer), E_FAIL);
    mixer.SetTarget(m_pTarget);
    mixer.m_fSpeedV1 = 1.0f;
    ASSERT_EQ(RenderOnce(mixer), S_OK);
    const float fScrolled = mixer.GetVertices()[3].v1;
    EXPECT_NEAR(fScrolled, 1.1f, 1e-5f);
    IDirect3DTexture9* pSame = MakeTarget(m_pDevice, 64, 32);
    IDirect3DTexture9* pOther = MakeTarget(m_pDevice, 32, 32);
    mixer.SetTarget(pSame);
    EXPECT_EQ(mixer.GetVertices()[3].v1, fScrolled);
    mixer.SetTarget(pOther);
    EXPECT_EQ(mixer.GetVertices()[3].v1, 1.0f);
    EXPECT_EQ(mixer.GetVertices()[1].x, 32.0f);
    pSame->Release();
    pOther->Release();
}

// A device that refuses technique 1 gets technique 2, two passes of half weight each, and keeps
// it without asking again.
TEST_F(TextureMixerTest, TechniqueTwoIsKept)
{
    CForwardingDevice* pForwarding = new CForwardingDevice(m_pDevice);
    pForwarding->FailCall("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION, 1);
    TextureMixer mixer(m_pLayer0, m_pLayer1, m_pTarget, 1.0f, 1.0f, false);
    ASSERT_EQ(RenderOnce(mixer, pForwarding), S_OK);
    EXPECT_EQ(mixer.GetTechnique(), 2);
    SaveShot(m_pTarget, "MixerTechnique2.png");
    const std::vector<DWORD> pixels = ReadTarget(m_pDevice, m_pTarget);
    ASSERT_FALSE(pixels.empty());
    const DWORD dwHalf = ((200 + 128) / 2) << 16 | ((100 + 255) / 2) << 8 | ((50 + 64) / 2);
    EXPECT_TRUE(Near(pixels[0], dwHalf, 3)) << std::hex << pixels[0];
    pForwarding->ClearFailures();
    pForwarding->FailCall("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION);
    EXPECT_EQ(RenderOnce(mixer, pForwarding), S_OK);
    EXPECT_EQ(mixer.GetTechnique(), 2);
    EXPECT_EQ(pForwarding->m_uRefused, 1u);
    pForwarding->Release();
}

// No valid technique: E_FAIL, tried again at the next call.
TEST_F(TextureMixerTest, RefusedEverywhereFailsAndTriesAgain)
{
    CForwardingDevice* pForwarding = new CForwardingDevice(m_pDevice);
    pForwarding->FailCall("ValidateDevice", D3DERR_UNSUPPORTEDCOLOROPERATION, 3);
    TextureMixer mixer(m_pLayer0, m_pLayer1, m_pTarget, 1.0f, 1.0f, false);
    EXPECT_EQ(RenderOnce(mixer, pForwarding), E_FAIL);
    EXPECT_EQ(mixer.GetTechnique(), 0);
    // Technique 1 and technique 2's first pass were refused; the next call finds technique 1 refused
    // once more and technique 2 valid.
    EXPECT_EQ(RenderOnce(mixer, pForwarding), S_OK);
    EXPECT_EQ(mixer.GetTechnique(), 2);
    pForwarding->Release();
}
