// Texture-map animation on the fixed-step clock, without a device: flip-book frames, texture
// matrices of the plain, sphere-map and projection kinds, the changed flag, long runs and the
// maps of copied materials. The textures are stand-in pointers: maps never look inside them.
#include "Engine/Camera.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Timer.h"

#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace
{
// One byte stands for one texture and only its address counts, so the array must be at least as
// long as the longest list a test adds, which is 7.
char g_frames[8];

IDirect3DBaseTexture9* Frame(int i)
{
    return reinterpret_cast<IDirect3DBaseTexture9*>(&g_frames[i]);
}

// Appends Frame(0), Frame(1) and so on in order, so a map's list position n holds Frame(n) and a
// test can compare the current texture with Frame(index) directly.
void AddFrames(Map& map, int iCount)
{
    for (int i = 0; i < iCount; ++i)
        map.AddTexture(Frame(i));
}

// Moves the global fixed-step clock on by one frame of the given length.
void Advance(float fSeconds)
{
    // The speed is the length of the next step, so it must be set before Update. The clock is
    // global and keeps running from case to case and test to test, which is why expected values
    // count from a map's own setup and not from zero.
    GetGlobalTimer()->SetSpeed(fSeconds);
    GetGlobalTimer()->Update();
}

// A texture point (u, v) through the matrix as the device moves two-component coordinates.
D3DXVECTOR2 Through(const D3DXMATRIX& m, float u, float v)
{
    // Two-component coordinates reach the matrix as (u, v, 1), so the third row does the moving
    // here and the fourth has no effect.
    return D3DXVECTOR2(u * m._11 + v * m._21 + m._31, u * m._12 + v * m._22 + m._32);
}

// d brought into (-period / 2, period / 2].
double Wrapped(double d, double dPeriod)
{
    // Takes away whole periods, so two readings on either side of a reduction still give the true
    // step: with a period of 2, a difference of -1.98 becomes -1.98 + 2 = 0.02.
    return d - dPeriod * std::round(d / dPeriod);
}

// Speeds are in texture widths and heights a second. The remaining fields keep the defaults of
// TexTransform.
TexTransform Scroll(float fU, float fV)
{
    TexTransform transform;
    transform.fScrollSpeedU = fU;
    transform.fScrollSpeedV = fV;
    return transform;
}
} // namespace

TEST(MapFrames, FlipBookFollowsTheFrameClock)
{
    struct TCase
    {
        const char* szName;
        int iTextures;
        float fRate;
        float fOffsetBefore;   // SetAnimationOffset before SetFrameRate
        float fOffsetAfter;    // and after it
        // -1 lets the flip-book run; any other value is reported as the frame index as it stands,
        // even past the end of the list.
        int iFixed;
        float fSeconds;
        // Kept apart from the texture because the two can disagree: fixed frame 3 of 3 textures is
        // reported as 3 but has no texture, and an empty list reports 0.
        int iFrame;
        int iTexture;          // -1: no current texture
    } cases[] = {
        {"rate 2 at 0 s", 3, 2.0f, 0.0f, 0.0f, -1, 0.0f, 0, 0},
        {"rate 2 at 0.5 s", 3, 2.0f, 0.0f, 0.0f, -1, 0.5f, 1, 1},
        {"rate 2 at 1.5 s", 3, 2.0f, 0.0f, 0.0f, -1, 1.5f, 0, 0},
        {"fixed frame 2", 3, 2.0f, 0.0f, 0.0f, 2, 0.5f, 2, 2},
        {"fixed frame past the list", 3, 2.0f, 0.0f, 0.0f, 3, 0.0f, 3, -1},
        {"p = -1.5", 2, 1.0f, 0.0f, 1.5f, -1, 0.0f, 1, 1},
        {"p = -0.5", 2, 1.0f, 0.0f, 1.5f, -1, 1.0f, 0, 0},
        {"offset before the rate is lost", 2, 1.0f, 1.5f, 0.0f, -1, 0.0f, 0, 0},
        {"no rate", 3, 0.0f, 0.0f, 0.0f, -1, 1.5f, 0, 0},
        {"empty list", 0, 2.0f, 0.0f, 0.0f, -1, 0.5f, 0, -1},
    };
    for (const TCase& c : cases)
    {
        DiffuseMap map;
        AddFrames(map, c.iTextures);
        if (c.fOffsetBefore != 0.0f)
            map.SetAnimationOffset(c.fOffsetBefore);
        // Setting the rate restarts the animation and drops an earlier offset, so only an offset
        // set afterwards counts.
        map.SetFrameRate(c.fRate);
        if (c.fOffsetAfter != 0.0f)
            map.SetAnimationOffset(c.fOffsetAfter);
        map.SetFixedFrame(c.iFixed);
        // Halves are exact in float, so the loop makes exactly fSeconds / 0.5 steps, three of them
        // for 1.5 s.
        for (float t = 0.0f; t < c.fSeconds; t += 0.5f)
            Advance(0.5f);
        EXPECT_EQ(map.GetFrameIndex(), c.iFrame) << c.szName;
        // Frame(-1) would point outside the array, so the case without a texture is compared with
        // null.
        EXPECT_EQ(map.GetCurrentTexture(), c.iTexture < 0 ? nullptr : Frame(c.iTexture)) << c.szName;
    }
}

// Converting a float that is out of range or NaN to an integer is undefined in C++, so these
// positions need a result of their own: finite ones wrap modulo 2^32, NaN and infinity count as 0.
// FLT_MAX is a multiple of 2^32 and therefore also wraps to 0.
TEST(MapFrames, PositionsBeyond32BitsAndNaNHaveDefinedFrames)
{
    struct TCase
    {
        const char* szName;
        float fRate;
        float fOffset;
        unsigned uPosition;   // the expected position, modulo 2^32
    } cases[] = {
        {"3e10", 3.0e10f, -1.0f, unsigned(uint64_t(3.0e10f) % 4294967296ull)},
        {"FLT_MAX", FLT_MAX, -1.0f, 0u},
        {"NaN", 1.0f, std::numeric_limits<float>::quiet_NaN(), 0u},
        {"infinity", 1.0f, -std::numeric_limits<float>::infinity(), 0u},
    };
    for (const TCase& c : cases)
    {
        DiffuseMap map;
        // Seven does not divide 2^32, so the wrap shows in the frame. As a float 3e10 is
        // 30000001024; modulo 2^32 that is 4230197248, which is frame 4, while the unwrapped
        // number would give frame 0.
        AddFrames(map, 7);
        map.SetFrameRate(c.fRate);
        // No time passes in this test, so an offset of -1 makes the position equal to the rate.
        map.SetAnimationOffset(c.fOffset);
        EXPECT_EQ(map.GetFrameIndex(), int(c.uPosition % 7)) << c.szName;
    }
}

TEST(MapTransforms, ScrollRotationAndScaleGiveTheTextureMatrix)
{
    DiffuseMap plain;
    AddFrames(plain, 1);
    plain.UpdateTransform();
    // A map that was given no transform stays disabled with an identity matrix, even after an
    // update.
    EXPECT_EQ(plain.GetTransformFlags(), DWORD(D3DTTFF_DISABLE));
    EXPECT_EQ(*plain.GetTransformMatrix(), D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));

    // Each expected point can be worked out by hand. With base offset and scale, u is 0.25 * 2 +
    // 0.25 + 0.5 * 2 = 1.75. In the quarter turn (1, 0.5) lies (0.5, 0) from the centre, turns to
    // (0, 0.5) and lands on (0.5, 1).
    struct TCase
    {
        const char* szName;
        TexTransform transform;
        float fSeconds;
        float fOffsetU, fScaleU;
        D3DXVECTOR2 in, out;
    } cases[] = {
        {"scroll 0.5 for 2 s", Scroll(0.5f, 0.0f), 2.0f, 0.0f, 1.0f, {0.25f, 0.5f}, {1.25f, 0.5f}},
        {"base offset and scale", Scroll(0.5f, 0.0f), 2.0f, 0.25f, 2.0f, {0.25f, 0.5f}, {1.75f, 0.5f}},
        {"quarter turn about the centre", {float(D3DX_PI / 2), 0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f}, 1.0f, 0.0f, 1.0f,
         {1.0f, 0.5f}, {0.5f, 1.0f}},
    };
    for (const TCase& c : cases)
    {
        DiffuseMap map;
        AddFrames(map, 1);
        map.SetTexTransform(c.transform, 0.0f);
        map.SetTextureOffset(c.fOffsetU, 0.0f);
        map.SetTextureScale(c.fScaleU, 1.0f);
        for (float t = 0.0f; t < c.fSeconds; t += 0.5f)
            Advance(0.5f);
        // One update after several clock steps must give the whole movement, so the matrix has to
        // come from the elapsed time and not from a fixed amount per call.
        map.UpdateTransform();
        const D3DXMATRIX& m = *map.GetTransformMatrix();
        EXPECT_EQ(map.GetTransformFlags(), DWORD(D3DTTFF_COUNT2)) << c.szName;
        // The translation stands in the fourth row and is repeated in the third, the row that
        // moves two-component coordinates.
        EXPECT_FLOAT_EQ(m._31, m._41) << c.szName;
        EXPECT_FLOAT_EQ(m._32, m._42) << c.szName;
        const D3DXVECTOR2 out = Through(m, c.in.x, c.in.y);
        EXPECT_NEAR(out.x, c.out.x, 1e-5f) << c.szName;
        EXPECT_NEAR(out.y, c.out.y, 1e-5f) << c.szName;
    }

    // Without textures the animation writes nothing and reports no transform.
    DiffuseMap empty;
    // Starting at 2 s, this scroll would put 0.5 * 2 = 1 into _41 if it were written, so the 0
    // below proves that the matrix was left alone.
    empty.SetTexTransform(Scroll(0.5f, 0.0f), 2.0f);
    empty.UpdateTransform();
    EXPECT_EQ(empty.GetTransformMatrix()->_41, 0.0f);
    EXPECT_EQ(empty.GetTransformFlags(), DWORD(D3DTTFF_DISABLE));
}

// After 604800 s a scroll of 0.37 a second has reached 223776, where neighbouring floats lie 1/64
// apart, more than the 0.0148 of one frame. Unreduced float values would stand still or jump, so
// the late step is compared with the same step taken near the start.
TEST(MapTransforms, AWeekLongRunStillMovesByEachFramesStep)
{
    TexTransform transform;
    transform.fRotationSpeed = 0.9f;
    transform.fScrollSpeedU = 0.37f;
    transform.fScrollSpeedV = -0.11f;
    // Two readings 0.04 s apart, starting at fStart seconds of the transform clock.
    auto steps = [&](float fStart, TexTransform& first, TexTransform& second) {
        DiffuseMap map;
        AddFrames(map, 1);
        map.SetTexTransform(transform, fStart);
        map.UpdateTransform();
        // In a reading the speed fields hold the scroll and angle reached so far, not speeds; the
        // scroll is the same number as the matrix's _41.
        first = map.GetCurrentTransform();
        Advance(0.04f);
        map.UpdateTransform();
        second = map.GetCurrentTransform();
        EXPECT_FLOAT_EQ(map.GetTransformMatrix()->_41, second.fScrollSpeedU);
    };
    TexTransform early1, early2, late1, late2;
    steps(10.0f, early1, early2);
    steps(604800.0f, late1, late2);
    const double dTwoPi = 2.0 * D3DX_PI;
    // Late readings are reduced by whole turns, so a turn may end between the two; wrapping both
    // differences leaves only the step.
    EXPECT_NEAR(Wrapped(late2.fRotationSpeed - late1.fRotationSpeed, dTwoPi),
                Wrapped(early2.fRotationSpeed - early1.fRotationSpeed, dTwoPi), 1e-5);
    EXPECT_NEAR(Wrapped(late2.fScrollSpeedU - late1.fScrollSpeedU, 2.0), early2.fScrollSpeedU - early1.fScrollSpeedU,
                1e-5);
    // -0.11 * 604800 is -66528, a multiple of the period 2, so the late readings lie right at the
    // seam. A step across it can appear as about 1.9956, which Wrapped turns back into -0.0044.
    // The early pair, near -1.1, crosses no seam and needs no wrapping.
    EXPECT_NEAR(Wrapped(late2.fScrollSpeedV - late1.fScrollSpeedV, 2.0), early2.fScrollSpeedV - early1.fScrollSpeedV,
                1e-5);
    // Reduced, the values stay small enough for float precision.
    EXPECT_LT(std::fabs(late2.fScrollSpeedU), 2.0f);
    EXPECT_LT(std::fabs(late2.fRotationSpeed), float(dTwoPi));
}

// Reading the flag clears it, so callers get one true answer per change. A flip-book or fixed
// frame answers true every time, whatever the flag holds.
TEST(MapTransforms, ChangedFlagIsRaisedOnceUnlessTheMapAnimates)
{
    DiffuseMap still;
    EXPECT_FALSE(still.IsChanged());
    AddFrames(still, 2);
    EXPECT_TRUE(still.IsChanged());
    EXPECT_FALSE(still.IsChanged());
    still.SetFixedFrame(1);   // does not raise the flag, but a fixed frame is a flip-book
    EXPECT_TRUE(still.IsChanged());
    EXPECT_TRUE(still.IsChanged());
    // Back to -1 the map is no flip-book any more, so the next true answer comes from the address
    // modes and the one after it is false again.
    still.SetFixedFrame(-1);
    still.SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP);
    EXPECT_TRUE(still.IsChanged());
    EXPECT_FALSE(still.IsChanged());

    DiffuseMap flipBook;
    AddFrames(flipBook, 2);
    flipBook.SetFrameRate(4.0f);
    for (int iFrame = 0; iFrame < 3; ++iFrame)
    {
        // A quarter second at rate 4 is exactly one frame.
        Advance(0.25f);
        EXPECT_TRUE(flipBook.IsChanged()) << iFrame;
        EXPECT_TRUE(flipBook.IsChanged()) << iFrame;
    }

    DiffuseMap scrolling;
    AddFrames(scrolling, 1);
    scrolling.SetTexTransform(Scroll(0.1f, 0.0f), 0.0f);
    for (int iFrame = 0; iFrame < 3; ++iFrame)
    {
        // The update raises the flag and the first reading takes it down. The clock is not
        // advanced in this loop, so the flag does not depend on the matrix having new values.
        scrolling.UpdateTransform();
        EXPECT_TRUE(scrolling.IsChanged()) << iFrame;
        EXPECT_FALSE(scrolling.IsChanged()) << iFrame;
    }
}

TEST(MapTransforms, SphereMapTakesCameraSpaceNormals)
{
    EnvironmentMap map;
    AddFrames(map, 1);
    // Unlike a diffuse map, this one reports its transform before the first update, since
    // generated normals need the matrix to become texture coordinates.
    EXPECT_EQ(map.GetTransformFlags(), DWORD(D3DTTFF_COUNT2));
    EXPECT_EQ(map.GetTexCoordIndex(), unsigned(D3DTSS_TCI_CAMERASPACENORMAL));
    map.UpdateTransform();
    const D3DXVECTOR2 centre = Through(*map.GetTransformMatrix(), 0.0f, 0.0f);
    const D3DXVECTOR2 corner = Through(*map.GetTransformMatrix(), 1.0f, 1.0f);
    // The sphere map's matrix moves by its fourth row, the generated normal's w being 1.
    const D3DXMATRIX& m = *map.GetTransformMatrix();
    EXPECT_EQ(D3DXVECTOR2(m._41, m._42), D3DXVECTOR2(0.5f, 0.5f));
    // The difference cancels whatever Through adds from the third row and leaves the scaling. With
    // the centre at 0.5, a normal of (1, 1) lands on u = 1 and v = 0; v is negated because it runs
    // down the texture.
    EXPECT_EQ(corner - centre, D3DXVECTOR2(0.5f, -0.5f));
    EXPECT_EQ(map.GetCurrentTexture(), Frame(0));
}

namespace
{
// Gives each test a view camera and a projector with unrelated rotations and positions, so a
// missing inverse or swapped matrix order would move the results.
class ProjectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        D3DXMATRIX rotation, translation;
        D3DXMatrixRotationYawPitchRoll(&rotation, 0.3f, -0.7f, 0.2f);
        D3DXMatrixTranslation(&translation, 3.0f, -2.0f, 5.0f);
        *m_view.GetWorldMatrix() = rotation * translation;
        D3DXMatrixRotationYawPitchRoll(&rotation, -1.1f, 0.4f, 0.0f);
        D3DXMatrixTranslation(&translation, -40.0f, 25.0f, 60.0f);
        *m_projector.GetWorldMatrix() = rotation * translation;
        // Both cameras are static to ProjectionMap and so shared by every projection map in the
        // program.
        ProjectionMap::SetViewCamera(&m_view);
        ProjectionMap::SetProjectorCamera(&m_projector);
        m_map.SetProjectionSize(400.0f, 300.0f);
        AddFrames(m_map, 1);
    }
    void TearDown() override
    {
        // The cameras are members of the fixture and die right after this, so the static pointers
        // must be cleared or later tests would find them dangling.
        ProjectionMap::SetViewCamera(nullptr);
        ProjectionMap::SetProjectorCamera(nullptr);
    }

    // Where a point of the view camera's space lands on the projection area, by hand.
    D3DXVECTOR2 Expected(const D3DXVECTOR3& point, float fScrollU, float fScrollV)
    {
        D3DXMATRIX inverseView;
        D3DXMatrixInverse(&inverseView, nullptr, m_view.GetViewMatrix());
        D3DXVECTOR3 world, projector;
        D3DXVec3TransformCoord(&world, &point, &inverseView);
        D3DXVec3TransformCoord(&projector, &world, m_projector.GetViewMatrix());
        // The size is half the width and height covered: at 400, projector x from -400 to 400
        // becomes u from 0 to 1. Projector y points up and v down, hence the minus.
        return D3DXVECTOR2(0.5f + projector.x / (2.0f * 400.0f) + fScrollU, 0.5f - projector.y / (2.0f * 300.0f) + fScrollV);
    }
    D3DXVECTOR2 Actual(const D3DXVECTOR3& point)
    {
        D3DXVECTOR4 out;
        // D3DXVec3Transform takes w as 1, so the fourth row does the moving, as it does for
        // generated camera-space positions.
        D3DXVec3Transform(&out, &point, m_map.GetTransformMatrix());
        return D3DXVECTOR2(out.x, out.y);
    }

    Camera m_view{"Eye"};
    Camera m_projector{"Sun"};
    ProjectionMap m_map;
};
} // namespace

TEST_F(ProjectionTest, CameraSpacePointsLandOnTheProjectionArea)
{
    const D3DXVECTOR3 points[] = {{0.0f, 0.0f, 10.0f}, {12.0f, -7.0f, 30.0f}, {-150.0f, 80.0f, 2.0f}};
    // Without the animation every update starts from no scroll, not from the last product.
    for (int iUpdate = 0; iUpdate < 2; ++iUpdate)
    {
        m_map.UpdateTransform();
        for (const D3DXVECTOR3& point : points)
        {
            const D3DXVECTOR2 expected = Expected(point, 0.0f, 0.0f), actual = Actual(point);
            EXPECT_NEAR(actual.x, expected.x, 1e-4f) << iUpdate;
            EXPECT_NEAR(actual.y, expected.y, 1e-4f) << iUpdate;
        }
    }
    // With it, the scroll the animation wrote this frame moves the projection.
    m_map.SetTexTransform(Scroll(0.25f, -0.125f), 1.0f);
    // The start time of 1 s alone yields the scroll of 0.25 and -0.125. The clock stands still, so
    // the second pass must repeat the first and not add the scroll again.
    for (int iUpdate = 0; iUpdate < 2; ++iUpdate)
    {
        m_map.UpdateTransform();
        for (const D3DXVECTOR3& point : points)
        {
            const D3DXVECTOR2 expected = Expected(point, 0.25f, -0.125f), actual = Actual(point);
            EXPECT_NEAR(actual.x, expected.x, 1e-4f) << iUpdate;
            EXPECT_NEAR(actual.y, expected.y, 1e-4f) << iUpdate;
        }
    }
}

TEST_F(ProjectionTest, WithoutAProjectorTheMapKeepsThePlainMatrix)
{
    ProjectionMap::SetProjectorCamera(nullptr);
    m_map.SetTexTransform(Scroll(0.25f, 0.0f), 1.0f);
    m_map.UpdateTransform();
    const D3DXMATRIX& m = *m_map.GetTransformMatrix();
    // With no projector the map falls back to the ordinary texture matrix, with the scroll in both
    // the third and fourth rows.
    EXPECT_EQ(D3DXVECTOR4(m._31, m._32, m._41, m._42), D3DXVECTOR4(0.25f, 0.0f, 0.25f, 0.0f));
    EXPECT_EQ(D3DXVECTOR2(m._11, m._22), D3DXVECTOR2(1.0f, 1.0f));

    // A projection size of 0 would divide by zero: refused, the old size kept.
    m_map.SetProjectionSize(0.0f, 768.0f);
    EXPECT_EQ(m_map.GetProjectionWidth(), 400.0f);
}

// A copied material gets map objects of its own with the same settings and texture pointers, so
// animating one leaves the other alone.
TEST(MaterialMaps, CopiesAnimateTheirOwnMapsOverTheSameTextures)
{
    Material original;
    MaterialEffect& effect = original.GetEffect();
    Map* pDiffuse = effect.GetMap(MaterialEffect::SlotDiffuse);
    AddFrames(*pDiffuse, 3);
    pDiffuse->SetFrameRate(2.0f);
    static_cast<DiffuseMap*>(pDiffuse)->SetAlpha(90);
    Advance(0.5f);
    // Makes one slot differ from the others, so the HasMap comparison below checks more than equal
    // defaults.
    effect.SetMapEnabled(MaterialEffect::SlotDiffuse, true);

    Material copy(original, "Copy");
    const MaterialEffect& copied = copy.GetEffect();
    for (int i = 0; i < MaterialEffect::SlotCount; ++i)
    {
        const MaterialEffect::ESlot slot = MaterialEffect::ESlot(i);
        // Stops the test here if a map is shared, since the changes made to the copy further down
        // would then reach the original too.
        ASSERT_NE(copied.GetMap(slot), effect.GetMap(slot)) << i;
        EXPECT_EQ(copied.GetMap(slot)->GetMapId(), effect.GetMap(slot)->GetMapId()) << i;
        EXPECT_EQ(copied.HasMap(slot), effect.HasMap(slot)) << i;
    }
    Map* pCopied = copied.GetMap(MaterialEffect::SlotDiffuse);
    EXPECT_EQ(pCopied->GetTextures(), pDiffuse->GetTextures());
    EXPECT_EQ(static_cast<DiffuseMap*>(pCopied)->GetAlpha(), 90);
    // The clock came along: both show frame 1 now.
    EXPECT_EQ(pCopied->GetFrameIndex(), 1);

    // The new rate restarts the copy's animation, while the original runs on from its own start.
    pCopied->SetFrameRate(10.0f);
    pCopied->SetTexTransform(Scroll(1.0f, 0.0f), 0.0f);
    EXPECT_EQ(pDiffuse->GetFrameRate(), 2.0f);
    EXPECT_EQ(pDiffuse->GetTransformFlags(), DWORD(D3DTTFF_DISABLE));
    Advance(0.5f);
    EXPECT_EQ(pDiffuse->GetFrameIndex(), 2);
    // Half a second at rate 10 is position 5. Had the clock not restarted, a full second would
    // give position 10 and frame 1 instead of 2. The original reaches frame 2 by another way, 1 s
    // at rate 2.
    EXPECT_EQ(pCopied->GetFrameIndex(), 5 % 3);
}
