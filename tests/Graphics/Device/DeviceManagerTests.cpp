// The render device wrapper against the recording device: caches, nesting, transforms, clip
// plane, lights, device objects, resets and byte counters.
#include <gtest/gtest.h>

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/DeviceObject.h"
#include "Engine/Log.h"
#include "Graphics/RecordingDevice.h"

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
// Whether the log got szText after the mark taken at the start of a test.
class CLogWatch
{
public:
    // Marks the current end of the log. The log is shared by the whole program, so without the
    // mark a message from an earlier test could satisfy a later one.
    CLogWatch() : m_uMark(g_log.GetText().size()) {}
    bool Contains(const std::string& strText) const
    {
        return g_log.GetText().find(strText, m_uMark) != std::string::npos;
    }

private:
    size_t m_uMark;
};

// Uses a manager of its own, not the shared instance, so cached states and nesting levels begin
// fresh in each test.
class DeviceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_manager.SetDevice(&m_device);
        // Taking a device may write states to it; clearing afterwards leaves only the calls the
        // test itself causes.
        m_device.ClearCounts();
    }

    // Declared before the manager, so it is destroyed after it and the manager's pointer stays
    // valid for the manager's whole life.
    CRecordingDevice m_device;
    CDeviceManager m_manager;
};
} // namespace

TEST_F(DeviceManagerTest, CachedValueMakesNoDeviceCallChangedValueMakesOne)
{
    // One row is one set call. For kind 'R' dwIndex is the render state and dwType is unused; for
    // 'T' and 'S' dwIndex is the stage or sampler and dwType the state within it.
    struct TCase
    {
        const char* szWhat;
        char kind;
        DWORD dwIndex, dwType, dwValue;
        unsigned uCalls;
    } cases[] = {
        {"ZENABLE already 1", 'R', D3DRS_ZENABLE, 0, 1, 0},
        {"FOGSTART 0.0 against cached 1.0", 'R', D3DRS_FOGSTART, 0, FloatBits(0.0f), 1},
        {"CULLMODE CCW already", 'R', D3DRS_CULLMODE, 0, D3DCULL_CCW, 0},
        {"CULLMODE NONE", 'R', D3DRS_CULLMODE, 0, D3DCULL_NONE, 1},
        {"CULLMODE NONE again", 'R', D3DRS_CULLMODE, 0, D3DCULL_NONE, 0},
        {"stage 0 COLOROP MODULATE already", 'T', 0, D3DTSS_COLOROP, D3DTOP_MODULATE, 0},
        {"stage 1 COLOROP MODULATE", 'T', 1, D3DTSS_COLOROP, D3DTOP_MODULATE, 1},
        {"stage 5 TEXCOORDINDEX 5 already", 'T', 5, D3DTSS_TEXCOORDINDEX, 5, 0},
        {"sampler 0 MAXANISOTROPY integer 1 already", 'S', 0, D3DSAMP_MAXANISOTROPY, 1, 0},
        {"sampler 0 MAXANISOTROPY 4", 'S', 0, D3DSAMP_MAXANISOTROPY, 4, 1},
        {"sampler 7 MAGFILTER POINT already", 'S', 7, D3DSAMP_MAGFILTER, D3DTEXF_POINT, 0},
        {"sampler 7 MAGFILTER LINEAR", 'S', 7, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR, 1},
    };
    for (const TCase& c : cases)
    {
        // Only the counters are cleared between rows, not the cache, so the order of rows matters:
        // CULLMODE NONE costs one call the first time and none the second.
        m_device.ClearCounts();
        if (c.kind == 'R')
            m_manager.SetRenderState(static_cast<D3DRENDERSTATETYPE>(c.dwIndex), c.dwValue);
        else if (c.kind == 'T')
            m_manager.SetTextureStageState(c.dwIndex, static_cast<D3DTEXTURESTAGESTATETYPE>(c.dwType), c.dwValue);
        else
            m_manager.SetSamplerState(c.dwIndex, static_cast<D3DSAMPLERSTATETYPE>(c.dwType), c.dwValue);
        EXPECT_EQ(m_device.GetStateCalls(), c.uCalls) << c.szWhat;
    }
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(m_device.m_renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
}

TEST_F(DeviceManagerTest, SetDeviceGivesTheDeviceTheTableAndTakesEveryOtherStateFromIt)
{
    // A device whose own defaults differ from the table in places, as Wine's does, and that
    // holds values of its own outside the table.
    CRecordingDevice device;
    // The table holds 1.0 for this state, so this is the one render state the manager has to
    // write.
    device.m_renderStates[D3DRS_FOGSTART] = FloatBits(0.0f);
    // This state and the two below are outside the table; the manager must adopt the device's
    // values, not overwrite them.
    device.m_renderStates[D3DRS_SCISSORTESTENABLE] = TRUE;
    device.m_renderStates[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    device.m_textureStates[2][D3DTSS_CONSTANT] = 0x11223344;
    // The table wants 1 here, which makes this the only sampler write.
    device.m_samplerStates[5][D3DSAMP_MAXANISOTROPY] = 8;
    device.m_renderStates[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
    // Cached on the old device only. The new device holds 0, and the cache must follow it, or a
    // later set to D3DBLEND_SRCALPHA would be dropped as redundant.
    m_manager.SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_SRCALPHA); // left from the last device
    m_manager.SetDevice(&device);

    // Only what the device lacked was written, once.
    ASSERT_EQ(device.m_renderStateCalls.size(), 1u);
    EXPECT_EQ(device.m_renderStateCalls[0], std::make_pair(DWORD(D3DRS_FOGSTART), FloatBits(1.0f)));
    ASSERT_EQ(device.m_samplerCalls.size(), 1u);
    // The recorder packs sampler and type into one number, 14 types to a sampler: sampler 5 with
    // type 10 is logged as 80.
    EXPECT_EQ(device.m_samplerCalls[0], std::make_pair(DWORD(5 * 14 + D3DSAMP_MAXANISOTROPY), DWORD(1)));
    EXPECT_EQ(device.m_uTextureStageSets, 0u);

    // The three sweeps compare every slot, including those nobody wrote, since one slot that
    // disagrees is enough for a needed set to be swallowed later.
    for (DWORD r = 0; r < CDeviceManager::RenderStateCount; ++r)
        EXPECT_EQ(m_manager.GetRenderState(static_cast<D3DRENDERSTATETYPE>(r)), device.m_renderStates[r]) << r;
    for (DWORD s = 0; s < CDeviceManager::TextureStageCount; ++s)
        for (DWORD t = 0; t < CDeviceManager::TextureStateTypeCount; ++t)
            EXPECT_EQ(m_manager.GetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(t)),
                      device.m_textureStates[s][t])
                << s << " " << t;
    for (DWORD s = 0; s < CDeviceManager::SamplerCount; ++s)
        for (DWORD t = 0; t < CDeviceManager::SamplerStateTypeCount; ++t)
            EXPECT_EQ(m_manager.GetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t)), device.m_samplerStates[s][t])
                << s << " " << t;
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_SCISSORTESTENABLE), static_cast<DWORD>(TRUE));
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_SRCBLENDALPHA), 0u);
    EXPECT_EQ(m_manager.GetTextureStageState(2, D3DTSS_CONSTANT), 0x11223344u);
    // The table's POINTSIZE_MAX of 0.0 would clamp every point: the device keeps its own.
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_POINTSIZE_MAX), FloatBits(64.0f));

    // Without a device the table comes back and the rest stays as it was.
    m_manager.SetRenderState(D3DRS_LIGHTING, FALSE);
    // Also detaches the local device, which is destroyed before the fixture's manager.
    m_manager.SetDevice(nullptr);
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_LIGHTING), 1u);
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_SCISSORTESTENABLE), static_cast<DWORD>(TRUE));
}

TEST_F(DeviceManagerTest, NestedBracketsRestoreExactlyWhatChangedInside)
{
    // A push followed at once by a pop costs nothing.
    m_manager.PushStates();
    m_manager.PopStates();
    EXPECT_EQ(m_device.GetStateCalls(), 0u);

    // Set and set back inside one bracket: nothing to restore.
    m_manager.PushStates();
    m_manager.SetRenderState(D3DRS_ZENABLE, 0);
    // Both sets reach the device, but at the pop the value equals the one saved at the push, so
    // the restore has nothing to send.
    m_manager.SetRenderState(D3DRS_ZENABLE, 1);
    m_device.ClearCounts();
    m_manager.PopStates();
    EXPECT_EQ(m_device.GetStateCalls(), 0u);

    // Two changes of one state come back with one call and the value from before the first.
    m_manager.PushStates();
    // The cache starts this colour at 0. Only that first value is worth saving; a restore to
    // 0x112233 would bring back a value from inside the bracket.
    m_manager.SetRenderState(D3DRS_FOGCOLOR, 0x112233);
    m_manager.SetRenderState(D3DRS_FOGCOLOR, 0x445566);
    m_device.ClearCounts();
    m_manager.PopStates();
    ASSERT_EQ(m_device.m_renderStateCalls.size(), 1u);
    EXPECT_EQ(m_device.m_renderStateCalls[0], std::make_pair(DWORD(D3DRS_FOGCOLOR), DWORD(0)));

    // Each level restores its own layer.
    m_manager.PushStates();
    m_manager.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_manager.PushStates();
    // The inner bracket saves NONE, not CCW, since that is the value at its own first change. Its
    // pop returns NONE and lighting 1, and only the outer pop returns CCW.
    m_manager.SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    m_manager.SetRenderState(D3DRS_LIGHTING, FALSE);
    m_manager.PopStates();
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_LIGHTING), 1u);
    m_manager.PopStates();
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
    EXPECT_EQ(m_device.m_renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_CCW));

    // All three kinds come back, render states first, then stages, then samplers; a state
    // changed outside the bracket is left alone.
    m_manager.SetRenderState(D3DRS_AMBIENT, 0x808080);
    m_manager.PushStates();
    // Set in the order sampler, stage, render state, the reverse of the expected "RTS", so the
    // result shows the order of the restore and not that of the sets.
    m_manager.SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    m_manager.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    m_manager.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_device.ClearCounts();
    m_manager.PopStates();
    EXPECT_EQ(std::string(m_device.m_stateCallOrder.begin(), m_device.m_stateCallOrder.end()), "RTS");
    EXPECT_EQ(m_manager.GetSamplerState(0, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_POINT));
    EXPECT_EQ(m_manager.GetTextureStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_AMBIENT), 0x808080u);
    EXPECT_EQ(m_manager.GetNestingLevel(), 0u);
}

// Going over the limit must not unbalance callers: each push still needs its pop, and the pops
// together must end at the state from before the first push.
TEST_F(DeviceManagerTest, TooManyPushesAndStrayPopsAreLoggedAndKeepBracketsMatched)
{
    CLogWatch log;
    // Two pushes beyond the limit. The value differs at each level, so each set is a real change
    // and none is dropped as redundant.
    for (unsigned i = 0; i < CDeviceManager::MaxNestingLevels + 2; ++i)
    {
        m_manager.PushStates();
        m_manager.SetRenderState(D3DRS_FOGCOLOR, i + 1);
    }
    EXPECT_TRUE(
        log.Contains("PushStates: more than " + std::to_string(CDeviceManager::MaxNestingLevels) + " levels open"));
    // The level counts the pushes over the limit as well. Without that the matching pops would
    // close outer brackets too early.
    EXPECT_EQ(m_manager.GetNestingLevel(), CDeviceManager::MaxNestingLevels + 2);
    for (unsigned i = 0; i < CDeviceManager::MaxNestingLevels + 2; ++i)
        m_manager.PopStates();
    // The colour was 0 before the first push; cache and device must both be back there.
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_FOGCOLOR), 0u);
    EXPECT_EQ(m_device.m_renderStates[D3DRS_FOGCOLOR], 0u);

    // A pop without a push is logged and leaves the level at 0; the bracket opened next must still
    // save and restore normally.
    m_manager.PopStates();
    EXPECT_TRUE(log.Contains("PopStates: no open level"));
    EXPECT_EQ(m_manager.GetNestingLevel(), 0u);
    m_manager.PushStates();
    m_manager.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_manager.PopStates();
    EXPECT_EQ(m_manager.GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
}

TEST_F(DeviceManagerTest, ElevenOpenBracketsEachRestoreTheirOwnLayer)
{
    // Callers nest up to eleven brackets: each one's value must come back at its own pop.
    CLogWatch log;
    // Level i sets the value i over i - 1, so the value after a pop names the layer that was
    // restored: popping level 11 gives 10, popping level 1 gives the starting 0.
    for (DWORD i = 1; i <= 11; ++i)
    {
        m_manager.PushStates();
        m_manager.SetRenderState(D3DRS_FOGCOLOR, i);
    }
    EXPECT_EQ(m_manager.GetNestingLevel(), 11u);
    // The counter is unsigned; counting down to 1 ends cleanly, where a condition of i >= 0 would
    // never become false.
    for (DWORD i = 11; i >= 1; --i)
    {
        m_manager.PopStates();
        EXPECT_EQ(m_manager.GetRenderState(D3DRS_FOGCOLOR), i - 1) << "pop of level " << i;
        EXPECT_EQ(m_device.m_renderStates[D3DRS_FOGCOLOR], i - 1) << "pop of level " << i;
    }
    // No message from PushStates means that eleven levels fit within the limit, so the restores
    // above are the regular ones.
    EXPECT_FALSE(log.Contains("PushStates"));
}

TEST_F(DeviceManagerTest, IndicesOutsideTheCachesAreLoggedAndIgnored)
{
    CLogWatch log;
    // Direct3D 9's render states end at 209, its texture stage types at 32 and its sampler types
    // at 13, so 210, 33 and 14 are the first values past each end. Stages and samplers 0 to 7 are
    // cached, which makes 8 the first bad index.
    m_manager.SetRenderState(static_cast<D3DRENDERSTATETYPE>(210), 5);
    // The largest DWORD catches a range check done in signed arithmetic, where it would pass as
    // -1.
    m_manager.SetRenderState(static_cast<D3DRENDERSTATETYPE>(0xFFFFFFFF), 5);
    m_manager.SetTextureStageState(8, D3DTSS_COLOROP, 5);
    m_manager.SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(33), 5);
    m_manager.SetSamplerState(8, D3DSAMP_MINFILTER, 5);
    m_manager.SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(14), 5);
    EXPECT_EQ(m_device.GetStateCalls(), 0u);
    // A getter with a bad index answers 0 instead of reading beyond its array. The caller can't
    // tell that from a state whose value is 0.
    EXPECT_EQ(m_manager.GetRenderState(static_cast<D3DRENDERSTATETYPE>(210)), 0u);
    EXPECT_EQ(m_manager.GetTextureStageState(9, D3DTSS_COLOROP), 0u);
    EXPECT_EQ(m_manager.GetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(99)), 0u);
    EXPECT_TRUE(log.Contains("SetRenderState: state 210 out of range"));
    EXPECT_TRUE(log.Contains("SetTextureStageState: stage 8, type 1 out of range"));
    EXPECT_TRUE(log.Contains("SetSamplerState: sampler 0, type 14 out of range"));

    D3DLIGHT9 light = {};
    // Lights have slots 0 to 7. Index 8 is refused by the manager itself, which the zero counters
    // below confirm: the device was not asked.
    EXPECT_EQ(m_manager.LightEnable(8, TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_manager.SetLight(8, &light), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_manager.GetLight(8, &light), D3DERR_INVALIDCALL);
    EXPECT_FALSE(m_manager.IsLightEnabled(8));
    EXPECT_EQ(m_device.m_uLightEnables + m_device.m_uLightSets, 0u);
}

TEST_F(DeviceManagerTest, TransformCacheAndNearPlaneBias)
{
    // These compare addresses, not contents: equal pointers mean one shared cache slot.
    EXPECT_EQ(m_manager.GetTransform(D3DTS_WORLD), m_manager.GetTransform(D3DTS_WORLDMATRIX(0)));
    // World matrices 7 and 200 share a slot, so setting one replaces what the cache returns for
    // the other. The next check keeps that slot apart from texture matrix 7.
    EXPECT_EQ(m_manager.GetTransform(D3DTS_WORLDMATRIX(7)), m_manager.GetTransform(D3DTS_WORLDMATRIX(200)));
    EXPECT_NE(m_manager.GetTransform(D3DTS_TEXTURE7), m_manager.GetTransform(D3DTS_WORLDMATRIX(7)));

    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.5f, 2.0f, 500.0f);
    m_manager.SetTransform(D3DTS_PROJECTION, &projection);
    // With no bias the device gets the caller's matrix bit for bit, hence memcmp and no tolerance.
    EXPECT_EQ(memcmp(&m_device.m_lastTransform, &projection, sizeof(projection)), 0);
    // The result tells whether the plane was computed anew. The first call uses up the change made
    // by SetTransform, so the second has nothing to do.
    EXPECT_TRUE(m_manager.TransformClipPlane());
    EXPECT_FALSE(m_manager.TransformClipPlane());

    // With a bias the device gets the near plane pushed out; the cache keeps the caller's matrix.
    m_manager.SetNearPlaneBias(0.5f);
    D3DXMATRIX expected;
    // A near plane of 2.0 with a bias of 0.5 becomes 3.0, that is 2.0 x 1.5 and not 2.0 + 0.5. The
    // far plane stays at 500.
    D3DXMatrixPerspectiveFovLH(&expected, 0.8f, 1.5f, 3.0f, 500.0f);
    const float* pGot = &m_device.m_lastTransform._11;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(pGot[i], static_cast<const float*>(expected)[i], 1e-3f) << i;
    // Callers who read the projection back must not see the bias, or setting that matrix again
    // would apply it twice.
    EXPECT_EQ(memcmp(m_manager.GetTransform(D3DTS_PROJECTION), &projection, sizeof(projection)), 0);
    // A new bias changes the projection the device uses, so it marks the clip plane for
    // recomputing just as a new matrix does.
    EXPECT_TRUE(m_manager.TransformClipPlane());
    m_manager.SetNearPlaneBias(0.0f);
}

TEST_F(DeviceManagerTest, ClipPlaneGoesToTheDeviceInTheSpaceThePipelineNeeds)
{
    // Keeps the points with z >= 5, from 0x + 0y + 1z - 5 >= 0.
    const float plane[4] = {0.0f, 0.0f, 1.0f, -5.0f};
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m_manager.SetTransform(D3DTS_VIEW, &identity);
    m_manager.SetTransform(D3DTS_PROJECTION, &identity);
    m_manager.SetClipPlane(0, plane);
    // Cleared after SetClipPlane, so the counts below belong to UpdateClipPlane alone.
    m_device.ClearCounts();

    // While the clip plane is not enabled, an update sends nothing and returns false.
    EXPECT_FALSE(m_manager.UpdateClipPlane());
    EXPECT_EQ(m_device.m_uClipPlaneSets, 0u);

    m_manager.SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    // Direct3D 9 takes clip planes in world space for fixed-function vertices but in clip space
    // when a vertex shader is bound, so the bound shader decides which form is needed.
    m_device.m_bShaderBound = true;
    EXPECT_TRUE(m_manager.UpdateClipPlane()); // the device held the world plane until now
    // False means no switch from world to clip space took place, not that nothing was sent: the
    // two updates account for two sets on the device.
    EXPECT_FALSE(m_manager.UpdateClipPlane());
    EXPECT_EQ(m_device.m_uClipPlaneSets, 2u);
    // With identity view and projection the clip-space plane is the world plane.
    EXPECT_NEAR(m_device.m_lastClipPlane[3], -5.0f, 1e-5f);

    m_device.m_bShaderBound = false;
    // Without the shader the world plane goes back to the device. That is the third set, though
    // the result is false.
    EXPECT_FALSE(m_manager.UpdateClipPlane());
    EXPECT_EQ(m_device.m_uClipPlaneSets, 3u);
    m_device.m_bShaderBound = true;
    // True again, because the update before this one left the world plane on the device.
    EXPECT_TRUE(m_manager.UpdateClipPlane());
}

namespace
{
// What D3DX makes of a world-space plane for clip space: the plane times the inverse transpose of
// view x projection.
D3DXPLANE ClipSpacePlane(const D3DXPLANE& world, const D3DXMATRIX& view, const D3DXMATRIX& projection)
{
    // Points are row vectors, p' = p x M. A plane must go through the inverse transpose of M so
    // that the product of point and plane, and with it the side the point lies on, stays the same.
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, &view, &projection);
    D3DXMatrixInverse(&m, nullptr, &m);
    D3DXMatrixTranspose(&m, &m);
    D3DXPLANE plane;
    D3DXPlaneTransform(&plane, &world, &m);
    return plane;
}

// The plane's value at a world point carried into clip space (x, y, z, w).
float ClipSpaceSide(const float* pPlane, const D3DXVECTOR3& point, const D3DXMATRIX& view, const D3DXMATRIX& projection)
{
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, &view, &projection);
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &point, &m);
    // Uses all four components without dividing by w. A division by a negative w, for a point
    // behind the camera, would flip the sign and report the wrong side.
    return pPlane[0] * clip.x + pPlane[1] * clip.y + pPlane[2] * clip.z + pPlane[3] * clip.w;
}
} // namespace

TEST_F(DeviceManagerTest, ClipPlaneUnderARealCameraMatchesD3DXAndKeepsItsSides)
{
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(3.0f, 4.0f, -10.0f), at(0.0f, 1.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3.0f, 4.0f / 3.0f, 0.5f, 200.0f);
    m_manager.SetTransform(D3DTS_VIEW, &view);
    m_manager.SetTransform(D3DTS_PROJECTION, &projection);
    // The water surface y = 1, kept above: 0x + 1y + 0z - 1 >= 0.
    const D3DXPLANE world(0.0f, 1.0f, 0.0f, -1.0f);
    m_manager.SetClipPlane(0, world);
    m_manager.SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    // A bound shader makes the update send the clip-space plane; without it the device would
    // receive the world plane and the comparison with D3DX would fail.
    m_device.m_bShaderBound = true;
    m_manager.UpdateClipPlane();

    const D3DXPLANE expected = ClipSpacePlane(world, view, projection);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(m_device.m_lastClipPlane[i], static_cast<const float*>(expected)[i], 1e-4f) << i;
    // Points on, above and below the plane keep their side in clip space.
    EXPECT_NEAR(ClipSpaceSide(m_device.m_lastClipPlane, D3DXVECTOR3(5.0f, 1.0f, 7.0f), view, projection), 0.0f, 1e-3f);
    // In the world this point gives 3 - 1 = 2 and the next one -2 - 1 = -3; the transform must
    // keep those signs.
    EXPECT_GT(ClipSpaceSide(m_device.m_lastClipPlane, D3DXVECTOR3(-2.0f, 3.0f, 4.0f), view, projection), 0.0f);
    EXPECT_LT(ClipSpaceSide(m_device.m_lastClipPlane, D3DXVECTOR3(1.0f, -2.0f, 9.0f), view, projection), 0.0f);

    // A new view is picked up at the next update.
    const D3DXVECTOR3 eye2(-6.0f, 2.0f, 5.0f);
    // Only the view changes here. The world plane is not set again, so the manager has to derive
    // the new clip-space plane from the one it stored.
    D3DXMatrixLookAtLH(&view, &eye2, &at, &up);
    m_manager.SetTransform(D3DTS_VIEW, &view);
    m_manager.UpdateClipPlane();
    const D3DXPLANE moved = ClipSpacePlane(world, view, projection);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(m_device.m_lastClipPlane[i], static_cast<const float*>(moved)[i], 1e-4f) << i;

    // A caller that changes a cached matrix in place marks the plane itself.
    D3DXMatrixTranslation(m_manager.GetTransform(D3DTS_VIEW), 0.0f, -3.0f, 0.0f);
    // Writing through the returned pointer bypasses SetTransform, so the manager doesn't notice
    // the change and keeps its old plane.
    EXPECT_FALSE(m_manager.TransformClipPlane());
    m_manager.m_bTransformsChanged = true;
    EXPECT_TRUE(m_manager.TransformClipPlane());
    // Recomputing clears the mark, so a caller has to set it again after each later change in
    // place.
    EXPECT_FALSE(m_manager.m_bTransformsChanged);
    const D3DXPLANE shifted = ClipSpacePlane(world, *m_manager.GetTransform(D3DTS_VIEW), projection);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(static_cast<const float*>(m_manager.GetClipSpaceClipPlane())[i],
                    static_cast<const float*>(shifted)[i], 1e-4f)
            << i;
}

TEST_F(DeviceManagerTest, LightSlotsMirrorWhatTheDeviceAccepted)
{
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse.r = 0.5f;
    EXPECT_EQ(m_manager.SetLight(2, &light), D3D_OK);
    D3DLIGHT9 copy = {};
    // The failure code reports the disabled state, not an untouched output; the next line relies
    // on the description having been filled in.
    EXPECT_EQ(m_manager.GetLight(2, &copy), E_FAIL); // disabled, but copied out
    EXPECT_EQ(copy.Type, D3DLIGHT_DIRECTIONAL);

    EXPECT_EQ(m_manager.LightEnable(2, TRUE), D3D_OK);
    // Repeating the cached value is answered by the manager alone, so the device still counts one
    // call.
    EXPECT_EQ(m_manager.LightEnable(2, TRUE), S_OK);
    EXPECT_EQ(m_device.m_uLightEnables, 1u);
    EXPECT_EQ(m_manager.GetEnabledLightCount(), 1);
    EXPECT_EQ(m_manager.GetLight(2, &copy), S_OK);
    EXPECT_TRUE(m_manager.GetLightSlots()[2].enabled);
    EXPECT_EQ(m_manager.GetLightSlots()[2].light.Diffuse.r, 0.5f);
    EXPECT_FALSE(m_manager.GetLightSlots()[3].enabled);

    // Another non-zero value reaches the device, but the light was already on.
    EXPECT_EQ(m_manager.LightEnable(2, 2), D3D_OK);
    EXPECT_EQ(m_manager.GetEnabledLightCount(), 1);

    // When the device refuses, the slot must keep its old value. Otherwise the cache would say off
    // while the light still burns, and a retry would be dropped as redundant.
    m_device.m_hrLightEnable = D3DERR_INVALIDCALL;
    EXPECT_EQ(m_manager.LightEnable(2, FALSE), D3DERR_INVALIDCALL);
    EXPECT_TRUE(m_manager.IsLightEnabled(2));
    m_device.m_hrLightEnable = D3D_OK;
    EXPECT_EQ(m_manager.LightEnable(2, FALSE), D3D_OK);
    // One accepted switch-off brings the count to 0, however many enabling calls came before it.
    EXPECT_EQ(m_manager.GetEnabledLightCount(), 0);
}

TEST(ResourceBytes, SizeRulesPerFormat)
{
    // Rows fix the byte rules: 256 x 256 in A8R8G8B8 is 65536 x 4 = 262144, in DXT1 half a byte a
    // texel, in DXT5 one byte. Small sizes differ: DXT1 at 4 x 2 gives 0 and not 4, while DXT3 at
    // 2 x 2 gives 4. L8, A8 and A16B16G16R16F count as 0 bytes, so totals leave such surfaces out.
    struct TCase
    {
        UINT w, h;
        D3DFORMAT format;
        DWORD dwBytes;
    } cases[] = {
        {256, 256, D3DFMT_A8R8G8B8, 262144},
        {256, 256, D3DFMT_DXT1, 32768},
        {256, 256, D3DFMT_DXT5, 65536},
        {4, 2, D3DFMT_DXT1, 0},
        {2, 2, D3DFMT_DXT3, 4},
        {64, 64, D3DFMT_L8, 0},
        {64, 64, D3DFMT_A8, 0},
        {16, 16, D3DFMT_R5G6B5, 512},
        {16, 16, D3DFMT_D24S8, 1024},
        {16, 16, D3DFMT_G16R16F, 1024},
        {16, 16, D3DFMT_R16F, 512},
        {16, 16, D3DFMT_A16B16G16R16F, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(GetSurfaceBytes(c.w, c.h, c.format), c.dwBytes) << c.w << "x" << c.h << " format " << c.format;
    // A null resource counts as 0 bytes, so the result of a failed creation can be measured
    // without a check first.
    EXPECT_EQ(GetTextureMemorySize(static_cast<IDirect3DTexture9*>(nullptr)), 0u);
    EXPECT_EQ(GetCubeTextureMemorySize(nullptr), 0u);
    EXPECT_EQ(GetSurfaceMemorySize(nullptr), 0u);
}

TEST_F(DeviceManagerTest, BufferBytesCountOnlyCreatedBuffersAndComeOffOnRelease)
{
    IDirect3DVertexBuffer9* pBuffer = nullptr;
    ASSERT_EQ(m_manager.CreateVertexBuffer(1000, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &pBuffer, nullptr), D3D_OK);
    EXPECT_EQ(m_manager.GetVertexBufferBytes(), 1000u);
    EXPECT_EQ(m_manager.GetResourceBytes(), 1000u);
    // Releasing the buffer does not tell the manager anything. The owner must report the size
    // itself, and it must be the size given at creation, or the totals drift.
    pBuffer->Release();
    EXPECT_EQ(m_manager.OnVertexBufferReleased(1000), 1000u);
    EXPECT_EQ(m_manager.GetVertexBufferBytes(), 0u);
    EXPECT_EQ(m_manager.GetResourceBytes(), 0u);

    // A refused creation must leave both totals alone, since no release would ever come to take
    // the bytes off again.
    m_device.m_hrCreateBuffer = E_OUTOFMEMORY;
    IDirect3DIndexBuffer9* pIndices = nullptr;
    EXPECT_EQ(m_manager.CreateIndexBuffer(600, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &pIndices, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(m_manager.GetIndexBufferBytes(), 0u);
    EXPECT_EQ(m_manager.GetResourceBytes(), 0u);
}

TEST(DXErrorNames, KnownResultsHaveTheirDirectXNames)
{
    EXPECT_STREQ(GetDXErrorName(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
    EXPECT_STREQ(GetDXErrorName(D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
    EXPECT_STREQ(GetDXErrorName(E_OUTOFMEMORY), "E_OUTOFMEMORY");
    CLogWatch log;
    // The macro hands back the result it was given, so it can wrap a call inside an expression,
    // and logs the failure on the way.
    EXPECT_EQ(DX_CHECK(E_FAIL), E_FAIL);
    EXPECT_TRUE(log.Contains("Error in "));
    // The message names the source file of the check, so this expectation depends on the name of
    // this very file.
    EXPECT_TRUE(log.Contains("DeviceManagerTests.cpp, line "));
}

namespace
{
// Appends its letter on each loss, so the shared string reads as the order in which objects were
// called. It holds the string by reference; the string must be declared before the objects.
class COrderObject : public CDeviceObject
{
public:
    COrderObject(std::string& strOrder, char name) : m_strOrder(strOrder), m_name(name) {}
    void OnLostDevice() override { m_strOrder += m_name; }

private:
    std::string& m_strOrder;
    char m_name;
};

// Releases more when the device changes than when it is lost, and notes which device the wrapper
// still held then.
class CChangeObject : public COrderObject
{
public:
    // Keeps its own reference to the same string because the base class holds its one privately.
    CChangeObject(std::string& strOrder, char name) : COrderObject(strOrder, name), m_strChanges(strOrder) {}
    // Replaces the inherited behaviour, which is to do the same as on a lost device: a plain
    // COrderObject logs its letter for a device change, this one logs only '*'.
    void OnDeviceChanged() override
    {
        m_strChanges += '*';
        // Records the device at the moment of the call, which shows whether the announcement came
        // before or after the switch.
        heldDevices.push_back(CDeviceManager::GetInstance()->GetDevice());
    }
    std::vector<IDirect3DDevice9*> heldDevices;

private:
    std::string& m_strChanges;
};

// Works on the shared manager, whose resets reach the device objects created in these tests.
class DeviceResetTest : public ::testing::Test
{
protected:
    void SetUp() override { CDeviceManager::GetInstance()->SetDevice(&m_device); }
    // The shared manager outlives the test, so it must let go of the fixture's device before that
    // is destroyed.
    void TearDown() override { CDeviceManager::GetInstance()->SetDevice(nullptr); }
    CRecordingDevice m_device;
};
} // namespace

TEST_F(DeviceResetTest, ObjectsReleaseInRegistrationOrderAndDestroyedOnesAreForgotten)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    std::string strOrder;
    // Lives to the end of the test, while the two objects in the inner scope are gone by the
    // second release.
    COrderObject a(strOrder, 'A');
    {
        COrderObject b(strOrder, 'B');
        COrderObject c(strOrder, 'C');
        D3DPRESENT_PARAMETERS pp = {};
        EXPECT_TRUE(pManager->Reset(&pp));
    }
    // One letter each, in the order of construction.
    EXPECT_EQ(strOrder, "ABC");
    pManager->ReleaseDeviceObjects();
    // Only 'A' is added. The destructors took the other two off the list; otherwise this release
    // would call into destroyed objects.
    EXPECT_EQ(strOrder, "ABCA");
}

// What was made on a device must go while that device lives: another device (or none) is
// announced to every device object before the wrapper takes it; the same device again is not,
// nor is a reset.
TEST_F(DeviceResetTest, AnotherDeviceIsAnnouncedBeforeItIsTaken)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    std::string strOrder;
    COrderObject plain(strOrder, 'A');
    CChangeObject changing(strOrder, 'B');
    CRecordingDevice other;
    // The same device again, so the string stays empty; the check after the reset would show any
    // extra letter.
    pManager->SetDevice(&m_device);
    D3DPRESENT_PARAMETERS pp = {};
    EXPECT_TRUE(pManager->Reset(&pp));
    // A reset calls the lost-device handler of both objects, so the second logs 'B' and not '*':
    // its device stays the same.
    EXPECT_EQ(strOrder, "AB");
    pManager->SetDevice(&other);
    EXPECT_EQ(strOrder, "ABA*");
    pManager->SetDevice(nullptr);
    // Going from no device to no device is not a change, so the string gets only one more "A*"
    // from these two calls.
    pManager->SetDevice(nullptr);
    EXPECT_EQ(strOrder, "ABA*A*");
    // Each entry is the device being left: m_device when other comes in, other when it is taken
    // away. At both moments the objects could still release what they had made on it.
    EXPECT_EQ(changing.heldDevices, (std::vector<IDirect3DDevice9*>{&m_device, &other}));
}

TEST_F(DeviceResetTest, SuccessfulResetReloadsDefaultsFailedResetKeepsCachesAndPauses)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // Both values differ from the table's, so a reload of the defaults can be told from a cache
    // that was kept.
    pManager->SetRenderState(D3DRS_FOGSTART, FloatBits(3.0f));
    pManager->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);

    CLogWatch log;
    m_device.m_hrReset = D3DERR_DEVICELOST;
    D3DPRESENT_PARAMETERS pp = {};
    // The performance counter, not GetTickCount: Wine's tick count can lag under load.
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    EXPECT_FALSE(pManager->Reset(&pp));
    QueryPerformanceCounter(&end);
    // A failed reset waits before it returns, which keeps a caller that retries in a loop from
    // spinning. Only a lower limit is checked, a little under half a second, since a busy machine
    // may take longer.
    EXPECT_GE(double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart), 0.45);
    EXPECT_TRUE(log.Contains("FAILED to reset device: D3DERR_DEVICELOST\n"));
    // After the failure the cache still holds the caller's values.
    EXPECT_EQ(pManager->GetRenderState(D3DRS_FOGSTART), FloatBits(3.0f));
    EXPECT_EQ(pManager->GetSamplerState(1, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_CLAMP));

    m_device.m_hrReset = D3D_OK;
    EXPECT_TRUE(pManager->Reset(&pp));
    // Both attempts reached the device: the earlier failure does not stop the manager from trying
    // again.
    EXPECT_EQ(m_device.m_uResets, 2u);
    // The success puts the table's values back, so settings made before a reset have to be made
    // again by the caller.
    EXPECT_EQ(pManager->GetRenderState(D3DRS_FOGSTART), FloatBits(1.0f));
    EXPECT_EQ(pManager->GetSamplerState(1, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_WRAP));
}

TEST_F(DeviceResetTest, AfterAResetCacheAndDeviceAgreeSoRedundantSetsStayFree)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // Two of these states, this one and the stage constant, are outside the table and ZENABLE is
    // in it; a reset has to bring both kinds back in step with the device.
    pManager->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    pManager->SetRenderState(D3DRS_ZENABLE, FALSE);
    pManager->SetTextureStageState(0, D3DTSS_CONSTANT, 0x00FF00FF);
    // What a reset does to a real device: every state back to the device's own default.
    m_device.m_renderStates[D3DRS_SCISSORTESTENABLE] = FALSE;
    // Written straight into the recorder's arrays, past the manager, so until the reset its cache
    // still holds the old values.
    m_device.m_renderStates[D3DRS_ZENABLE] = TRUE;
    // The device's own default differs from the table's 1.0, which the reset must therefore write.
    m_device.m_renderStates[D3DRS_FOGSTART] = FloatBits(0.0f);
    m_device.m_textureStates[0][D3DTSS_CONSTANT] = 0;
    D3DPRESENT_PARAMETERS pp = {};
    ASSERT_TRUE(pManager->Reset(&pp));
    EXPECT_EQ(m_device.m_renderStates[D3DRS_FOGSTART], FloatBits(1.0f));

    m_device.ClearCounts();
    // These four repeat what the device holds now. A cache left at its values from before the
    // reset would see changes and send calls.
    pManager->SetRenderState(D3DRS_ZENABLE, TRUE);
    pManager->SetRenderState(D3DRS_FOGSTART, FloatBits(1.0f));
    pManager->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    pManager->SetTextureStageState(0, D3DTSS_CONSTANT, 0);
    EXPECT_EQ(m_device.GetStateCalls(), 0u) << "redundant sets after the reset";
    // The states outside the table were set before the reset; setting them again must reach the
    // device, which lost them.
    pManager->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    pManager->SetTextureStageState(0, D3DTSS_CONSTANT, 0x00FF00FF);
    // One call for each of the two. A cache that still remembered the old TRUE and colour would
    // have dropped both and left the device without them.
    EXPECT_EQ(m_device.GetStateCalls(), 2u);
    EXPECT_EQ(m_device.m_renderStates[D3DRS_SCISSORTESTENABLE], static_cast<DWORD>(TRUE));
}

namespace
{
// Refuses every state set, as a lost device may.
class CRefusingDevice : public CRecordingDevice
{
public:
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD dwValue) override
    {
        // The base class still records the call and only the answer is replaced, so the override
        // changes what the manager is told, not what is logged.
        CRecordingDevice::SetRenderState(state, dwValue);
        return m_hrSet;
    }
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue) override
    {
        CRecordingDevice::SetTextureStageState(dwStage, type, dwValue);
        return m_hrSet;
    }
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue) override
    {
        CRecordingDevice::SetSamplerState(dwSampler, type, dwValue);
        return m_hrSet;
    }
    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* pMatrix) override
    {
        CRecordingDevice::SetTransform(type, pMatrix);
        return m_hrSet;
    }
    // Starts as success, so a test can hand the device over normally and choose the moment from
    // which sets are refused.
    HRESULT m_hrSet = D3D_OK;
};
} // namespace

TEST(DeviceManagerChecks, RefusedSetsAreLoggedAndTheCacheStillTakesTheValue)
{
    CRefusingDevice device;
    CDeviceManager manager;
    manager.SetDevice(&device);
    // Switched on after SetDevice, so that the manager takes the device without errors and only
    // the sets below fail.
    device.m_hrSet = D3DERR_INVALIDCALL;
    struct TCase
    {
        const char* szWhat;
        std::function<void()> set;
        // The log names the source file where the failed call was made. Moving a setter to another
        // file means changing its row here.
        const char* szSource;
    } cases[] = {
        {"render state", [&] { manager.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE); }, "DeviceManager.cpp, line "},
        {"texture stage", [&] { manager.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD); },
         "DeviceManager.cpp, line "},
        {"sampler", [&] { manager.SetSamplerState(2, D3DSAMP_MINFILTER, D3DTEXF_LINEAR); }, "DeviceManager.cpp, line "},
        {"restore at a pop",
         [&] {
             // The set inside the bracket is accepted and the refusal begins just before the
             // lambda ends, so the only failing call is the restore made by the bracket's
             // destructor.
             device.m_hrSet = D3D_OK;
             CStateBracket bracket(&manager);
             manager.SetRenderState(D3DRS_LIGHTING, FALSE);
             // Stays in force after the lambda; the transform row that follows depends on it.
             device.m_hrSet = D3DERR_INVALIDCALL;
         },
         "DeviceManager.cpp, line "},
        {"transform",
         [&] {
             D3DMATRIX identity = {};
             identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
             manager.SetTransform(D3DTS_WORLD, &identity);
         },
         "DeviceTransforms.cpp, line "},
    };
    for (const TCase& c : cases)
    {
        // A new watch for each row, so an error logged by the row before can't pass for this
        // one's.
        CLogWatch log;
        c.set();
        EXPECT_TRUE(log.Contains("Error in ")) << c.szWhat;
        EXPECT_TRUE(log.Contains(c.szSource)) << c.szWhat;
    }
    // The cache takes the value although the device refused it, so repeating the same set is
    // dropped as redundant and does not retry the device.
    EXPECT_EQ(manager.GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(manager.GetTextureStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_ADD));
    EXPECT_EQ(manager.GetSamplerState(2, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
    // The refused restore at the pop also updated the cache, which is back at 1 after the FALSE
    // inside the bracket.
    EXPECT_EQ(manager.GetRenderState(D3DRS_LIGHTING), 1u);
}

TEST(DeviceManagerChecks, EveryCreationWithoutADeviceIsLoggedAndFails)
{
    // No device is ever handed to this manager, so each creation has to stop before it calls one.
    CDeviceManager manager;
    const BYTE data[16] = {};
    IDirect3DTexture9* pTexture = nullptr;
    IDirect3DCubeTexture9* pCube = nullptr;
    IDirect3DSurface9* pSurface = nullptr;
    IDirect3DVertexBuffer9* pVertices = nullptr;
    IDirect3DIndexBuffer9* pIndices = nullptr;
    struct TCase
    {
        // Doubles as the start of the expected log line, so it must match the method's name
        // exactly.
        const char* szName;
        std::function<HRESULT()> create;
    } cases[] = {
        {"CreateTextureFromResourceEx",
         [&] {
             return manager.CreateTextureFromResourceEx(103, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, nullptr,
                                                        &pTexture);
         }},
        {"CreateTextureFromResource",
         [&] { return manager.CreateTextureFromResource(GetModuleHandleA(nullptr), "Pattern", &pTexture); }},
        {"CreateTextureFromFileEx",
         [&] { return manager.CreateTextureFromFileEx("logo.jpg", D3DX_DEFAULT, D3DX_DEFAULT, nullptr, &pTexture); }},
        {"CreateTextureFromFile", [&] { return manager.CreateTextureFromFile("logo.jpg", &pTexture); }},
        {"CreateTextureFromFileInMemoryEx",
         [&] {
             return manager.CreateTextureFromFileInMemoryEx(data, sizeof(data), D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                                            D3DFMT_UNKNOWN, D3DX_DEFAULT, D3DX_DEFAULT, nullptr,
                                                            &pTexture);
         }},
        {"CreateTextureFromFileInMemory",
         [&] { return manager.CreateTextureFromFileInMemory(data, sizeof(data), &pTexture); }},
        {"CreateCubeTextureFromFileInMemory",
         [&] { return manager.CreateCubeTextureFromFileInMemory(data, sizeof(data), &pCube); }},
        {"CreateRenderTarget", [&] { return manager.CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, &pTexture); }},
        {"CreateRenderTargetD3DX", [&] { return manager.CreateRenderTargetD3DX(64, 64, D3DFMT_A8R8G8B8, &pTexture); }},
        {"CreateDepthStencilSurface",
         [&] { return manager.CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, &pSurface); }},
        {"CreateCubeTexture", [&] { return manager.CreateCubeTexture(32, D3DFMT_X8R8G8B8, &pCube); }},
        {"CreateDefaultCubeTexture", [&] { return manager.CreateDefaultCubeTexture(); }},
        {"CreateVertexBuffer",
         [&] { return manager.CreateVertexBuffer(64, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &pVertices, nullptr); }},
        {"CreateIndexBuffer",
         [&] { return manager.CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &pIndices, nullptr); }},
    };
    for (const TCase& c : cases)
    {
        CLogWatch log;
        // The fixed result matters for the file and memory rows: the check for a device comes
        // before any loading, so neither the file name nor the zero bytes influence the answer.
        EXPECT_EQ(c.create(), D3DERR_INVALIDCALL) << c.szName;
        EXPECT_TRUE(log.Contains(std::string(c.szName) + ": no device\n")) << c.szName;
    }
    // The output pointers stay null, so a caller that tests the pointer instead of the result also
    // sees the failure.
    EXPECT_EQ(pTexture, nullptr);
    EXPECT_EQ(pCube, nullptr);
    EXPECT_EQ(pSurface, nullptr);
    EXPECT_EQ(g_pDefaultCubeTexture, nullptr);
    // Nothing was created, so nothing may be added to the byte totals.
    EXPECT_EQ(manager.GetResourceBytes(), 0u);
}

TEST(DeviceManagerChecks, SettersWithoutADeviceKeepTheCacheAndCallNothing)
{
    // Drawing helpers may run before the shell hands over a device (or after it took it back).
    CDeviceManager manager;
    manager.SetDevice(nullptr);
    D3DXMATRIX view;
    // Not the identity, so a matrix the cache really kept can be told from a starting value.
    D3DXMatrixTranslation(&view, 1.0f, 2.0f, 3.0f);
    const float plane[4] = {0.0f, 0.0f, 1.0f, -5.0f};
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;

    manager.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    manager.SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    manager.SetSamplerState(2, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    {
        // Brackets work on the cache alone as well: lighting is FALSE inside and back at 1 after
        // the scope, with no device to restore it on.
        CStateBracket bracket(&manager);
        manager.SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    manager.SetTransform(D3DTS_VIEW, &view);
    manager.SetNearPlaneBias(0.5f);
    // Clip plane and light calls return a result and report the missing device, unlike the state
    // and transform setters around them, which just keep the value.
    EXPECT_EQ(manager.SetClipPlane(0, plane), D3DERR_INVALIDCALL);
    manager.SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    // Even with the plane enabled there is no device to send it to, so the update returns false.
    EXPECT_FALSE(manager.UpdateClipPlane());
    EXPECT_EQ(manager.SetLight(0, &light), D3DERR_INVALIDCALL);
    EXPECT_EQ(manager.LightEnable(0, TRUE), D3DERR_INVALIDCALL);

    EXPECT_EQ(manager.GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(manager.GetTextureStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_ADD));
    EXPECT_EQ(manager.GetSamplerState(2, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
    EXPECT_EQ(manager.GetRenderState(D3DRS_LIGHTING), 1u);
    EXPECT_EQ(*manager.GetTransform(D3DTS_VIEW), view);
    // The refused LightEnable must not count, as a light counts only once a device has accepted
    // it.
    EXPECT_EQ(manager.GetEnabledLightCount(), 0);
}

TEST(DeviceStateNames, EveryTableStateHasItsNameAndOthersNone)
{
    // States without a name in the table give an empty string. That covers real states such as
    // D3DRS_SCISSORTESTENABLE as well as 0 and numbers beyond the range, so callers need no range
    // check.
    struct TCase
    {
        DWORD dwState;
        const char* szName;
    } renderCases[] = {
        {D3DRS_ZENABLE, "ZEnable"},
        {D3DRS_DEPTHBIAS, "DepthBias"},
        {D3DRS_WRAP7, "Wrap7"},
        {D3DRS_POINTSIZE_MAX, "PointSizeMax"},
        {D3DRS_BLENDOP, "BlendOp"},
        {D3DRS_SCISSORTESTENABLE, ""},
        {0, ""},
        {209, ""},
        {0xFFFFFFFF, ""},
    };
    for (const TCase& c : renderCases)
        EXPECT_EQ(GetRenderStateName(static_cast<D3DRENDERSTATETYPE>(c.dwState)), c.szName) << c.dwState;
    EXPECT_EQ(GetTextureStageStateName(D3DTSS_COLOROP), "ColorOp");
    EXPECT_EQ(GetTextureStageStateName(D3DTSS_RESULTARG), "ResultArg");
    EXPECT_EQ(GetTextureStageStateName(D3DTSS_CONSTANT), "");
    EXPECT_EQ(GetTextureStageStateName(static_cast<D3DTEXTURESTAGESTATETYPE>(0)), "");

    // 69 render and 17 texture-stage states have names, each its own.
    std::set<std::string> renderNames, stageNames;
    // Names go into a set, so two states sharing one name would collapse into a single entry and
    // leave the count short.
    for (DWORD r = 0; r < CDeviceManager::RenderStateCount; ++r)
        if (!GetRenderStateName(static_cast<D3DRENDERSTATETYPE>(r)).empty())
            renderNames.insert(GetRenderStateName(static_cast<D3DRENDERSTATETYPE>(r)));
    for (DWORD t = 0; t < CDeviceManager::TextureStateTypeCount; ++t)
        if (!GetTextureStageStateName(static_cast<D3DTEXTURESTAGESTATETYPE>(t)).empty())
            stageNames.insert(GetTextureStageStateName(static_cast<D3DTEXTURESTAGESTATETYPE>(t)));
    EXPECT_EQ(renderNames.size(), 69u);
    EXPECT_EQ(stageNames.size(), 17u);
}

TEST_F(DeviceManagerTest, SelfTestFindsNoDifferenceOnAConsistentDevice)
{
    // The recording device starts from the cached defaults, so any logged difference is a fault of
    // the cache itself.
    for (DWORD s = 0; s < 8; ++s)
        for (DWORD t = 0; t < 33; ++t)
            m_device.m_textureStates[s][t] =
                m_manager.GetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(t));
    // Copies the cache into the recorder's arrays directly, so both sides begin equal without a
    // single set call.
    for (DWORD r = 0; r < CDeviceManager::RenderStateCount; ++r)
        m_device.m_renderStates[r] = m_manager.GetRenderState(static_cast<D3DRENDERSTATETYPE>(r));
    CLogWatch log;
    m_manager.TestStateCache(20);
    EXPECT_FALSE(log.Contains("values not equal"));
    // The self-test must close each bracket it opens, or the states changed during the test would
    // stay in force.
    EXPECT_EQ(m_manager.GetNestingLevel(), 0u);
}

TEST_F(DeviceManagerTest, SelfTestLogsEveryStateTheDeviceDisagreesOn)
{
    m_device.m_dwStuckRenderState = D3DRS_ZENABLE;
    // Written past the manager, so cache and device disagree from the start. The log must show
    // this 7 as the device's value, which proves the test asks the device and not the cache.
    m_device.m_renderStates[D3DRS_ZENABLE] = 7;
    // Named by its type alone, so the disagreement is not tied to one stage; the expected message
    // below leaves the stage number open.
    m_device.m_dwStuckTextureStageType = D3DTSS_TEXCOORDINDEX;
    CLogWatch log;
    m_manager.TestStateCache(2);
    // The expectation stops before the manager's value, which depends on what the self-test set;
    // the device's value is checked as a separate piece of text.
    EXPECT_TRUE(log.Contains("Error: RenderState values not equal(State: ZEnable; ManagerValue: "));
    EXPECT_TRUE(log.Contains("; DeviceValue: 7)\n"));
    EXPECT_TRUE(log.Contains("Error: TextureStageState values not equal(Stage: "));
    EXPECT_TRUE(log.Contains("; State: TexCoordIndex; ManagerValue: "));
    // A state on which both sides agree must not be reported, so the log names only the real
    // differences.
    EXPECT_FALSE(log.Contains("State: ColorOp;"));
}
