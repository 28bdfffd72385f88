// Render-to-texture targets on Wine's device, reached through a forwarding device that fails the
// calls a test names and edits the texture capabilities; the power-of-two helpers and format names.
#include "Engine/DeviceManager.h"
#include "Engine/RenderToTexture.h"
#include "Engine/ResourceManager.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/WineDevice.h"
#include "TestHelpers.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// The nearest power is chosen by ratio, not by difference: 725 lies 213 above 512 and 299 below
// 1024, yet the table expects 1024, because 725 is past 512 times the square root of two. The
// floor ignores that midpoint and gives 512 for both 724 and 725.
TEST(RenderTargetHelpers, PowersOfTwoAreExactForEveryUnsignedSize)
{
    struct TCase
    {
        // Zero has no power of two at or below it, so its floor stays 0 while its nearest is 1,
        // and it doesn't count as a power itself.
        UINT n, uNearest, uFloor;
        bool bPower;
    } cases[] = {
        {0, 1, 0, false},
        {1, 1, 1, true},
        {3, 4, 2, false},
        {5, 4, 4, false},
        {6, 8, 4, false},
        {600, 512, 512, false},
        {724, 512, 512, false},          // 512 sqrt(2) = 724.08: below, down
        {725, 1024, 512, false},
        {800, 1024, 512, false},
        {1024, 1024, 1024, true},
        {16777217, 16777216, 16777216, false},   // 2^24 + 1, which a float takes for 2^24
        {0x80000000u, 0x80000000u, 0x80000000u, true},
        {0xFFFFFFFFu, 0x80000000u, 0x80000000u, false},   // 2^32 does not fit
    };
    for (const TCase& c : cases)
    {
        EXPECT_EQ(NearestPowerOfTwo(c.n), c.uNearest) << c.n;
        EXPECT_EQ(FloorPowerOfTwo(c.n), c.uFloor) << c.n;
        EXPECT_EQ(IsPowerOfTwo(c.n), c.bPower) << c.n;
    }
    EXPECT_STREQ(GetFormatName(D3DFMT_DXT5), "D3DFMT_DXT5");
    EXPECT_STREQ(GetFormatName(D3DFMT_CxV8U8), "D3DFMT_CxV8U8");
    EXPECT_STREQ(GetFormatName(D3DFMT_UNKNOWN), "D3DFMT_UNKNOWN");
    // A value outside the known formats still yields a printable string, distinct from the name of
    // D3DFMT_UNKNOWN, which is a format value in its own right.
    EXPECT_STREQ(GetFormatName(D3DFORMAT(12345)), "UNKNOWN FORMAT");
}

// Each channel is clamped to 0..1, scaled by 255 and rounded, then packed with alpha in the top
// byte. So 0.5 gives 127.5 and becomes 0x80, 0.25 gives 63.75 and becomes 0x40, and 0.998 gives
// 254.49 and becomes 0xFE. A NaN ends up as 0, like a negative value.
TEST(RenderTargetHelpers, ClearColourChannelsArePackedAsTheyAreClamped)
{
    struct TCase
    {
        float r, g, b, a;
        D3DCOLOR colour;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 1.0f, 0xFF000000u},
        {0.5f, 0.0f, 0.0f, 1.0f, 0xFF800000u},
        {2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.25f, 0x40FF0000u},
        {0.001f, 0.998f, 1.0f, 0.0f, 0x0000FEFFu},
    };
    // No Create is needed for the clear colour: the setter and getter work on a target that has no
    // device yet.
    CRenderToTexture target;
    for (const TCase& c : cases)
    {
        target.SetClearColour(c.r, c.g, c.b, c.a);
        EXPECT_EQ(target.GetClearColour(), c.colour) << std::hex << c.colour;
    }
}

namespace
{
// The field order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE, and the struct's size is passed as
// the vertex stride. Positions are already in pixels, so no transform applies to them.
struct TPretransformed
{
    float x, y, z, rhw;
    D3DCOLOR colour;
};

// Laid out for D3DFVF_XYZRHW | D3DFVF_TEX1: a position in pixels, then one pair of texture
// coordinates.
struct TTextured
{
    float x, y, z, rhw;
    float u, v;
};

// Puts a forwarding device in front of the real one and hands the wrapper to the device manager.
// Tests make targets through m_pDevice, so failures and counts apply to them, while the checking
// helpers ask m_wine.m_pDevice directly and neither trip an armed failure nor add to the wrapper's
// call count. The manager is a singleton that outlives each test, so byte counts are compared with
// values taken at the start.
class RenderTargetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion leaves SetUp at once, but googletest still runs TearDown, which is
        // why m_pDevice starts as null and is tested there.
        ASSERT_TRUE(m_wine.Create(128, 128)) << "no Direct3D 9 device (is the 32-bit GL stack installed?)";
        m_pDevice = new CForwardingDevice(m_wine.m_pDevice);
        Manager()->SetDevice(m_pDevice);
        // Read after SetDevice, so a reference taken by the manager is part of the baseline and a
        // later difference comes from the targets.
        m_uStartRefs = m_pDevice->GetRefs();
        m_dwStartBytes = Manager()->GetCreatedTextureBytes();
        m_dwStartTotal = Manager()->GetResourceBytes();
    }
    void TearDown() override
    {
        // The manager lets go of its device objects while the wrapper is still set, then of the
        // wrapper itself, and only then does the fixture drop its own reference. Targets are
        // locals of the test bodies and are already destroyed by now.
        Manager()->ReleaseDeviceObjects();
        Manager()->SetDevice(nullptr);
        if (m_pDevice)
            m_pDevice->Release();
    }

    static CDeviceManager* Manager() { return CDeviceManager::GetInstance(); }
    bool Reset() { return Manager()->Reset(&m_wine.m_parameters); }

    // Render target 0 and the depth surface are the device's own.
    bool BackBufferBound()
    {
        // Each of these getters adds a reference to the surface it returns, so all three are
        // released below; a leak here would upset SurfaceRefs and block a later Reset.
        IDirect3DSurface9 *pBack = nullptr, *pTarget = nullptr, *pDepth = nullptr;
        m_wine.m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
        m_wine.m_pDevice->GetRenderTarget(0, &pTarget);
        m_wine.m_pDevice->GetDepthStencilSurface(&pDepth);
        D3DSURFACE_DESC depth = {};
        if (pDepth)
            pDepth->GetDesc(&depth);
        const bool bBound = pBack && pBack == pTarget && depth.Width == 128;
        for (IDirect3DSurface9* p : {pBack, pTarget, pDepth})
            if (p)
                p->Release();
        return bBound;
    }

    // References on the device's back buffer and depth surface besides the device's own.
    ULONG SurfaceRefs()
    {
        IDirect3DSurface9 *pBack = nullptr, *pDepth = nullptr;
        m_wine.m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
        m_wine.m_pDevice->GetDepthStencilSurface(&pDepth);
        // Release returns the count left after the getter's own reference is gone. A missing
        // surface adds 1000, so it can't pass for a low count. The sum means something only when
        // compared with an earlier call.
        return (pBack ? pBack->Release() : 1000) + (pDepth ? pDepth->Release() : 1000);
    }

    // Into the target: a green triangle over its upper left half, on its clear colour.
    void DrawIntoTarget(CRenderToTexture& target)
    {
        // A fatal assertion returns from this helper only, so the calling test carries on after a
        // failure here. Such assertions also require the function to return void.
        ASSERT_EQ(target.BeginScene(), D3D_OK);
        const float w = float(target.GetWidth()), h = float(target.GetHeight());
        // Direct3D 9 puts pixel centres on whole coordinates, so the half pixel shift lines the
        // corners up with the outer edges of the target. Nothing is cleared here: the pixels
        // outside the triangle rely on BeginScene having applied the clear colour.
        const TPretransformed triangle[] = {{-0.5f, -0.5f, 0.5f, 1.0f, 0xFF00FF00u},
                                            {w - 0.5f, -0.5f, 0.5f, 1.0f, 0xFF00FF00u},
                                            {-0.5f, h - 0.5f, 0.5f, 1.0f, 0xFF00FF00u}};
        // These states are set on every call because a Reset puts the device back to its defaults,
        // with culling and lighting switched on.
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        m_pDevice->SetTexture(0, nullptr);
        m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(TPretransformed));
        ASSERT_EQ(target.EndScene(), D3D_OK);
    }

    // One frame: the target drawn, then sampled over the whole back buffer; its pixels read back.
    std::vector<DWORD> RenderFrame(CRenderToTexture& target)
    {
        std::vector<DWORD> pixels;
        m_pDevice->BeginScene();
        DrawIntoTarget(target);
        // Runs after the target's EndScene, so it must hit the back buffer and not the texture.
        // Blue matches none of the probed colours, so a pixel missed by the quad shows up as an
        // error.
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FFu, 1.0f, 0);
        const TTextured quad[] = {{-0.5f, -0.5f, 0.5f, 1.0f, 0.0f, 0.0f},
                                  {127.5f, -0.5f, 0.5f, 1.0f, 1.0f, 0.0f},
                                  {-0.5f, 127.5f, 0.5f, 1.0f, 0.0f, 1.0f},
                                  {127.5f, 127.5f, 0.5f, 1.0f, 1.0f, 1.0f}};
        m_pDevice->SetTexture(0, target.GetTexture());
        m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TTextured));
        // Unbound so that the texture isn't still set for sampling when the next frame renders
        // into it.
        m_pDevice->SetTexture(0, nullptr);
        m_pDevice->EndScene();
        m_wine.ReadBackBuffer(pixels);
        // The top byte is dropped so that comparisons look at red, green and blue alone.
        for (DWORD& pixel : pixels)
            pixel &= 0x00FFFFFFu;
        return pixels;
    }

    // Writes a picture for looking at by hand. A failure to save is ignored and doesn't affect the
    // test's result.
    void SaveBackBuffer(const char* szFile)
    {
        IDirect3DSurface9* pBack = nullptr;
        if (SUCCEEDED(m_wine.m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
        {
            D3DXSaveSurfaceToFileA(szFile, D3DXIFF_PNG, pBack, nullptr, nullptr);
            pBack->Release();
        }
    }

    CWineDevice m_wine;
    // The fixture owns one reference, from the construction in SetUp until the Release in
    // TearDown.
    CForwardingDevice* m_pDevice = nullptr;
    ULONG m_uStartRefs = 0;
    DWORD m_dwStartBytes = 0;
    DWORD m_dwStartTotal = 0;
};

// For a null surface the zeroed description is returned, whose format reads as D3DFMT_UNKNOWN, so
// a missing surface fails a comparison instead of crashing the test.
D3DFORMAT FormatOf(IDirect3DSurface9* pSurface)
{
    D3DSURFACE_DESC desc = {};
    if (pSurface)
        pSurface->GetDesc(&desc);
    return desc.Format;
}
} // namespace

TEST_F(RenderTargetTest, ADrawnTargetIsSampledOnTheBackBufferBeforeAndAfterAReset)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, false), D3D_OK);
    EXPECT_EQ(target.GetWidth(), 128u);
    EXPECT_EQ(target.GetHeight(), 64u);
    EXPECT_TRUE(target.HasStencil());
    // Set once, before the loop: the second pass expects the same 0x800000 background, so the
    // colour has to survive the Reset.
    target.SetClearColour(0.5f, 0.0f, 0.0f, 1.0f);
    for (int iPass = 0; iPass < 2; ++iPass)
    {
        const std::vector<DWORD> pixels = RenderFrame(target);
        ASSERT_EQ(pixels.size(), 128u * 128u);
        if (iPass == 0)
            SaveBackBuffer("RenderToTexture.png");
        // The quad stretches the 128 x 64 texture over 128 x 128 pixels: texel (x, y / 2).
        struct TProbe
        {
            UINT x, y;
            DWORD colour;
        } probes[] = {{10, 10, 0x00FF00u}, {100, 20, 0x00FF00u}, {20, 100, 0x00FF00u},
                      {100, 100, 0x800000u}, {126, 40, 0x800000u}, {70, 70, 0x800000u}};
        for (const TProbe& probe : probes)
            EXPECT_EQ(pixels[probe.y * 128 + probe.x], probe.colour)
                << iPass << " at " << probe.x << ", " << probe.y << ": " << std::hex << pixels[probe.y * 128 + probe.x];
        EXPECT_TRUE(BackBufferBound());
        if (iPass == 0)
        {
            ASSERT_TRUE(Reset());
        }
    }
}

// Two targets of equal size use one depth surface through a shared cache. Reset empties that cache
// and doesn't refill it; the surface comes back when a target is next drawn.
TEST_F(RenderTargetTest, TargetsOfOneSizeShareTheirDepthSurfaceAcrossResets)
{
    CRenderToTexture first, second;
    ASSERT_EQ(first.Create(m_pDevice, true, 128, 64, false), D3D_OK);
    ASSERT_EQ(second.Create(m_pDevice, true, 128, 64, false), D3D_OK);
    EXPECT_EQ(first.GetDepthSurface(), second.GetDepthSurface());
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);

    ASSERT_TRUE(Reset());
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
    // Started after the Reset, so it sees only the re-creation: the first target makes the surface
    // and the second finds it, hence exactly one cache line.
    CLogWatch log;
    DrawIntoTarget(first);
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);
    DrawIntoTarget(second);
    EXPECT_EQ(log.Count("found in cache\n"), 1);
    EXPECT_EQ(first.GetDepthSurface(), second.GetDepthSurface());
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);
}

TEST_F(RenderTargetTest, AHundredResetsLeaveTheDeviceAsOneDid)
{
    CRenderToTexture first, second;
    ASSERT_EQ(first.Create(m_pDevice, true, 128, 64, false), D3D_OK);
    // Made without a depth buffer, so the cache holds a single entry, the first target's, however
    // many cycles run.
    ASSERT_EQ(second.Create(m_pDevice, false, 64, 64, false), D3D_OK);
    auto cycle = [&]() {
        ASSERT_TRUE(Reset());
        DrawIntoTarget(first);
        DrawIntoTarget(second);
    };
    // One full cycle runs before the baselines are read, since resources are made again at the
    // first use after a Reset. The hundred that follow must then add nothing.
    cycle();
    const ULONG uRefs = m_pDevice->GetRefs();
    // The matching AddRef and Release leave the count as it was; Release is used for the number it
    // returns.
    m_wine.m_pDevice->AddRef();
    const ULONG uInnerRefs = m_wine.m_pDevice->Release();
    const DWORD dwBytes = Manager()->GetCreatedTextureBytes(), dwTotal = Manager()->GetResourceBytes();
    const DWORD dwTally = CResourceManager::GetInstance()->GetTotalTextureBytes();
    for (int i = 0; i < 100; ++i)
        cycle();
    EXPECT_EQ(m_pDevice->GetRefs(), uRefs);
    m_wine.m_pDevice->AddRef();
    EXPECT_EQ(m_wine.m_pDevice->Release(), uInnerRefs);
    EXPECT_EQ(Manager()->GetCreatedTextureBytes(), dwBytes);
    EXPECT_EQ(Manager()->GetResourceBytes(), dwTotal);
    EXPECT_EQ(CResourceManager::GetInstance()->GetTotalTextureBytes(), dwTally);
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);
}

// With the power-of-two restriction reported, sizes go to the nearest power by ratio: 800 x 600
// becomes 1024 x 512, even where other sizes are allowed. Without it the requested size is kept,
// and the target is marked as non-power-of-two only if the caller allowed that.
TEST_F(RenderTargetTest, SizesFollowTheTextureCapabilities)
{
    struct TCase
    {
        bool bPowersOfTwo;   // the device reports D3DPTEXTURECAPS_POW2
        bool bAllow;
        UINT uWidth, uHeight;
        UINT uMadeWidth, uMadeHeight;
        bool bNonPowerOfTwo;
        const char* szLog;
    } cases[] = {
        {true, true, 800, 600, 1024, 512, false, " RenderToTexture: Creating render target 1024 x 512 x D3DFMT_X8R8G8B8... "},
        {false, true, 1000, 500, 1000, 500, true,
         " RenderToTexture: Creating render target (NONPOW2CONDITIONAL) 1000 x 500 x D3DFMT_X8R8G8B8... "},
        {false, false, 1000, 500, 1000, 500, false, " RenderToTexture: Creating render target 1000 x 500 x D3DFMT_X8R8G8B8... "},
        {true, true, 0, 0, 128, 128, false, "real params 128 x 128\n"},   // the back buffer's size
    };
    for (const TCase& c : cases)
    {
        const bool bPow2 = c.bPowersOfTwo;
        // Both bits are cleared first, so the outcome doesn't depend on what the real device
        // reports. The flag is captured by value because the editor stays installed after this
        // iteration's variables are gone.
        m_pDevice->SetCapsEditor([bPow2](D3DCAPS9& caps) {
            caps.TextureCaps &= ~DWORD(D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
            if (bPow2)
                caps.TextureCaps |= D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
        });
        CLogWatch log;
        CRenderToTexture target;
        ASSERT_EQ(target.Create(m_pDevice, false, c.uWidth, c.uHeight, c.bAllow), D3D_OK) << c.uWidth;
        EXPECT_EQ(target.GetWidth(), c.uMadeWidth) << c.uWidth;
        EXPECT_EQ(target.GetHeight(), c.uMadeHeight) << c.uWidth;
        EXPECT_EQ(target.IsNonPowerOfTwo(), c.bNonPowerOfTwo) << c.uWidth;
        D3DSURFACE_DESC desc = {};
        target.GetTexture()->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, c.uMadeWidth) << c.uWidth;
        EXPECT_EQ(log.Count(c.szLog), 1) << c.uWidth << log.GetNewText();
        // X8R8G8B8 takes 4 bytes a pixel, so 1000 x 500 adds 2,000,000 bytes. The target dies at
        // the end of each iteration, which brings the count back to the baseline for the next row.
        EXPECT_EQ(Manager()->GetCreatedTextureBytes(), m_dwStartBytes + c.uMadeWidth * c.uMadeHeight * 4) << c.uWidth;
    }
    m_pDevice->SetCapsEditor(nullptr);
    EXPECT_EQ(Manager()->GetCreatedTextureBytes(), m_dwStartBytes);
}

TEST_F(RenderTargetTest, ARefusedDepthFormatFallsBackToD16)
{
    // The last argument is how many calls fail: one refuses D24S8 and lets the D16 attempt
    // through, while two, further down, refuse both.
    m_pDevice->FailCall("CreateDepthStencilSurface", E_OUTOFMEMORY, 1);
    CLogWatch log;
    CRenderToTexture target;
    ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, false), D3D_OK);
    EXPECT_EQ(log.Count(" RenderToTexture:  creating depth buffer 128 x 64 x D3DFMT_D24S8... "), 1);
    EXPECT_EQ(log.Count("error 8007000e\n"), 1);
    EXPECT_EQ(FormatOf(target.GetDepthSurface()), D3DFMT_D16);
    EXPECT_FALSE(target.HasStencil());
    DrawIntoTarget(target);   // cleared without stencil bits, which D16 has none of

    // Neither format: no target, and nothing of it stays.
    m_pDevice->FailCall("CreateDepthStencilSurface", E_OUTOFMEMORY, 2);
    // A width of 256 matches no cached surface, so creation is really attempted. The one entry
    // left in the cache belongs to the first target, which is still alive.
    CRenderToTexture refused;
    EXPECT_EQ(refused.Create(m_pDevice, true, 256, 64, false), E_OUTOFMEMORY);
    EXPECT_FALSE(refused.IsValid());
    EXPECT_EQ(refused.GetTexture(), nullptr);
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);
}

TEST_F(RenderTargetTest, AfterAFailedCreateBeginFailsWithItsLineAndEndSilently)
{
    m_pDevice->FailCall("GetRenderTarget", D3DERR_INVALIDCALL, 1);
    CRenderToTexture target;
    EXPECT_EQ(target.Create(m_pDevice, false, 64, 64, false), D3DERR_INVALIDCALL);
    EXPECT_FALSE(target.IsValid());
    CLogWatch log;
    EXPECT_EQ(target.BeginScene(), E_FAIL);
    EXPECT_EQ(log.Count("RenderToTexture.cpp, line "), 1) << log.GetNewText();
    // A fresh watch, because the first one already holds the line logged by BeginScene.
    CLogWatch end;
    EXPECT_EQ(target.EndScene(), E_FAIL);
    EXPECT_EQ(end.GetNewText(), "");
    EXPECT_TRUE(BackBufferBound());

    // Another device than the render device's is refused.
    CRenderToTexture other;
    // The manager was given the wrapper, so the inner device counts as a different one even though
    // it does the real work.
    EXPECT_EQ(other.Create(m_wine.m_pDevice, false, 64, 64, false), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_pDevice->GetRefs(), m_uStartRefs + 1);   // the failed target's, until it goes
}

// A failed re-creation after a Reset is treated as temporary: the target stays valid without a
// texture, and a later BeginScene builds it. That differs from a failing device call while a scene
// is being set up, which makes the target invalid.
TEST_F(RenderTargetTest, AFailedReCreationIsTriedAgainAtTheNextUse)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, false), D3D_OK);
    ASSERT_TRUE(Reset());
    m_pDevice->FailCall("CreateTexture", E_OUTOFMEMORY, 2);
    D3DVIEWPORT9 before = {}, after = {};
    m_pDevice->GetViewport(&before);
    EXPECT_TRUE(FAILED(target.BeginScene()));
    m_pDevice->GetViewport(&after);
    EXPECT_TRUE(target.IsValid());
    EXPECT_TRUE(BackBufferBound());
    EXPECT_EQ(after.Width, before.Width);
    EXPECT_EQ(target.GetTexture(), nullptr);
    EXPECT_EQ(target.EndScene(), E_FAIL);   // no scene is open
    EXPECT_TRUE(target.IsValid());

    DrawIntoTarget(target);
    EXPECT_NE(target.GetTexture(), nullptr);
    EXPECT_TRUE(BackBufferBound());
}

// Fails each device call that BeginScene depends on, one at a time. Whatever was already saved or
// bound by then has to be undone, and the error code must reach the caller unchanged.
TEST_F(RenderTargetTest, AFailingSceneCallLeavesTheBackBufferBoundAndNothingHeld)
{
    const char* methods[] = {"GetRenderTarget", "GetDepthStencilSurface", "SetRenderTarget",
                             "SetDepthStencilSurface", "SetViewport"};
    const ULONG uRefs = SurfaceRefs();
    for (const char* szMethod : methods)
    {
        CRenderToTexture target;
        ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, false), D3D_OK) << szMethod;
        // Armed only after Create, which calls GetRenderTarget itself and would otherwise use up
        // the failure.
        m_pDevice->FailCall(szMethod, D3DERR_INVALIDCALL, 1);
        CLogWatch log;
        EXPECT_EQ(target.BeginScene(), D3DERR_INVALIDCALL) << szMethod;
        EXPECT_EQ(log.Count("RenderToTexture.cpp, line "), 1) << szMethod;
        EXPECT_FALSE(target.IsValid()) << szMethod;
        EXPECT_TRUE(BackBufferBound()) << szMethod;
        EXPECT_EQ(SurfaceRefs(), uRefs) << szMethod;
        // Direct3D 9 refuses a Reset while default-pool surfaces are still held, so success here
        // also shows that the failed target kept none.
        EXPECT_TRUE(Reset()) << szMethod;
        // Keeps a failure that was never reached from carrying over into the next method's turn.
        m_pDevice->ClearFailures();
    }
    EXPECT_EQ(m_pDevice->GetRefs(), m_uStartRefs);
}

TEST_F(RenderTargetTest, ALossInsideASceneReleasesWhatTheSceneSaved)
{
    CRenderToTexture target;
    ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, false), D3D_OK);
    // Taken before BeginScene, which holds on to the back buffer and depth surface so that
    // EndScene can put them back.
    const ULONG uRefs = SurfaceRefs();
    ASSERT_EQ(target.BeginScene(), D3D_OK);
    EXPECT_FALSE(BackBufferBound());
    ASSERT_TRUE(Reset());
    EXPECT_TRUE(BackBufferBound());
    EXPECT_EQ(SurfaceRefs(), uRefs);
    // The Reset has closed the scene, so there is nothing left to restore. The target itself
    // remains valid and is built again by the draw below.
    EXPECT_EQ(target.EndScene(), E_FAIL);
    EXPECT_TRUE(target.IsValid());
    DrawIntoTarget(target);
}

TEST_F(RenderTargetTest, AnotherRenderDeviceLeavesNothingOnTheFirstUntilTheTargetIsMadeAgain)
{
    // A second wrapper round the same real device: references and calls are counted separately,
    // which shows which of the two a target is using.
    CForwardingDevice* pOther = new CForwardingDevice(m_wine.m_pDevice);
    {
        CRenderToTexture target;
        ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, false), D3D_OK);
        DrawIntoTarget(target);
        CLogWatch log;
        Manager()->SetDevice(pOther);
        // The first device may go now: the target holds no reference of it and calls it no more.
        EXPECT_EQ(m_pDevice->GetRefs(), m_uStartRefs);
        EXPECT_EQ(log.Count("the target is made again by its next Create\n"), 1);
        EXPECT_EQ(Manager()->GetCreatedTextureBytes(), m_dwStartBytes);
        // The calls below must all give up before reaching the device, so this count has to stay
        // the same, also after the target has moved to the other one.
        const unsigned uCalls = m_pDevice->m_uCalls;
        EXPECT_FALSE(target.IsValid());
        EXPECT_EQ(target.BeginScene(), E_FAIL);
        EXPECT_EQ(target.EndScene(), E_FAIL);
        EXPECT_EQ(target.GetTexture(), nullptr);
        EXPECT_EQ(target.Clear(), E_FAIL);
        EXPECT_EQ(m_pDevice->m_uCalls, uCalls);
        // Made again on the new device, its scene goes there.
        ASSERT_EQ(target.Create(pOther, true, 128, 64, false), D3D_OK);
        const unsigned uOtherCalls = pOther->m_uCalls;
        ASSERT_EQ(target.BeginScene(), D3D_OK);
        EXPECT_EQ(target.EndScene(), D3D_OK);
        EXPECT_GT(pOther->m_uCalls, uOtherCalls);
        EXPECT_EQ(m_pDevice->m_uCalls, uCalls);
        // Switching back while the target is still alive makes it drop its hold on pOther, and
        // gives TearDown the device it expects to be set.
        Manager()->SetDevice(m_pDevice);
    }
    // Zero means that this was the last reference: neither the manager nor the target kept one.
    EXPECT_EQ(pOther->Release(), 0u);
}

TEST_F(RenderTargetTest, ADestroyedTargetLeavesNoCacheEntryBytesOrDeviceReference)
{
    {
        CRenderToTexture target;
        ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, false), D3D_OK);
        // A second Create lets go of the first one's device reference and resources.
        ASSERT_EQ(target.Create(m_pDevice, true, 128, 64, false), D3D_OK);
        // One reference above the baseline, not two, although Create ran twice.
        EXPECT_EQ(m_pDevice->GetRefs(), m_uStartRefs + 1);
        EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 1u);
        EXPECT_GT(Manager()->GetCreatedTextureBytes(), m_dwStartBytes);
    }
    EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
    EXPECT_EQ(Manager()->GetCreatedTextureBytes(), m_dwStartBytes);
    EXPECT_EQ(Manager()->GetResourceBytes(), m_dwStartTotal);
    EXPECT_EQ(m_pDevice->GetRefs(), m_uStartRefs);

    // The same size again gets a surface of its own rather than the released one's entry.
    CLogWatch log;
    CRenderToTexture again;
    ASSERT_EQ(again.Create(m_pDevice, true, 128, 64, false), D3D_OK);
    EXPECT_EQ(log.Count("found in cache"), 0);
    // D24S8 is the first choice, so the surface was newly made without falling back to D16.
    EXPECT_EQ(FormatOf(again.GetDepthSurface()), D3DFMT_D24S8);
    DrawIntoTarget(again);
}
