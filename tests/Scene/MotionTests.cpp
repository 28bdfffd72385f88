// Noise generators and modifiers on the fixed-step clock, and the vertex noise modifier on the
// recording device.
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/MaxNoiseModifier.h"
#include "Engine/Mesh.h"
#include "Engine/NoiseModifiers.h"
#include "Engine/PerlinNoise.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace
{
// Advances the fixed-step frame clock by steps of fStep seconds.
void Advance(float fSeconds, float fStep = 0.05f)
{
    // The speed is set before the first update because it is the clock time that each Update adds.
    // It stays in force after the call, since the timer is shared by the whole test program.
    GetGlobalTimer()->SetSpeed(fStep);
    // The small slack absorbs the rounding error of the summed t, which could otherwise add a
    // step. Advance(0.1f) gives updates at t = 0 and 0.05 and stops at 0.1, so two steps.
    for (float t = 0.0f; t < fSeconds - 0.0001f; t += fStep)
        GetGlobalTimer()->Update();
}
}  // namespace

TEST(NoiseCoordTest, StrengthRangeAndFade)
{
    // With neither strength nor range set, the value has to stay zero however far the clock has
    // moved.
    CNoiseCoord unset;
    Advance(0.3f);
    EXPECT_TRUE(unset.GetValue() == D3DXVECTOR3(0, 0, 0));

    CNoiseCoord onlyY;
    onlyY.SetFrequency(1.3f);
    onlyY.SetSeed(0.37f);
    onlyY.SetStrength(0.0f, 2.0f, 0.0f);
    EXPECT_FALSE(onlyY.IsAxisEnabled(0));
    EXPECT_TRUE(onlyY.IsAxisEnabled(1));
    // The non-zero check on y needs a sample where the noise is not itself zero, so frequency,
    // seed and elapsed time belong together; changing one of them can break the check.
    Advance(0.35f);
    const D3DXVECTOR3 v = onlyY.GetValue();
    EXPECT_EQ(0.0f, v.x);
    EXPECT_NE(0.0f, v.y);
    EXPECT_EQ(0.0f, v.z);
    // The zero now comes from the strength alone, because the axis stays enabled.
    onlyY.SetStrength(0.0f, 0.0f, 0.0f);
    EXPECT_TRUE(onlyY.IsAxisEnabled(1)) << "an axis is never disabled";
    EXPECT_EQ(0.0f, onlyY.GetValue().y);

    // Range mode maps into [low, high]; an axis nobody set stays 0, not 0.5.
    CNoiseCoord ranged;
    ranged.SetFrequency(2.1f);
    ranged.SetSeed(0.2f, 5.7f, 0.0f);
    // The upper bounds come first and the lower ones second: x runs over [0, 1] and y over [2, 3].
    // For z both bounds are 0.
    ranged.SetRange(D3DXVECTOR3(1, 3, 0), D3DXVECTOR3(0, 2, 0));
    // Forty single steps sample two seconds of the noise, so the bounds are checked along a
    // stretch of the curve and not at one point.
    for (int i = 0; i < 40; ++i)
    {
        Advance(0.05f);
        const D3DXVECTOR3 r = ranged.GetValue();
        EXPECT_TRUE(r.x >= 0.0f && r.x <= 1.0f) << r.x;
        EXPECT_TRUE(r.y >= 2.0f && r.y <= 3.0f) << r.y;
        EXPECT_EQ(0.0f, r.z);
    }

    CNoiseCoord faded;
    // Frequency zero keeps the noise from changing with time, so any change in the value below
    // comes from the multiplier.
    faded.SetFrequency(0.0f);
    faded.SetSeed(0.5f);
    faded.SetStrength(1.0f);
    const float fBase = faded.GetValue().x;
    // With a base of zero the comparisons below would hold for every multiplier.
    ASSERT_NE(0.0f, fBase);
    faded.FadeMultiplier(2.0f, 0.5f);
    // Half of the 0.5 s fade has passed, so the multiplier is half way from 1 to 2, which is 1.5.
    Advance(0.25f);
    EXPECT_NEAR(1.5f * fBase, faded.GetValue().x, 1e-4f);
    Advance(0.25f);
    EXPECT_NEAR(2.0f * fBase, faded.GetValue().x, 1e-5f);
    // A fade of zero length takes effect at once, without an update of the clock.
    faded.FadeMultiplier(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(0.5f, faded.GetMultiplier());
}

TEST(NoiseCoordTest, RandSignedSpansTheWholeRange)
{
    // A fixed seed makes the draws, and so the extremes found below, the same on each run with a
    // given C library.
    std::srand(1);
    std::set<float> seen;
    float fLow = 1.0f, fHigh = -1.0f;
    for (int i = 0; i < 20000; ++i)
    {
        const float r = RandSigned();
        fLow = std::min(fLow, r);
        fHigh = std::max(fHigh, r);
        seen.insert(r);
    }
    EXPECT_GE(fLow, -1.0f);
    EXPECT_LE(fHigh, 1.0f);
    EXPECT_LT(fLow, -0.99f);
    EXPECT_GT(fHigh, 0.99f);
    EXPECT_GT(seen.size(), 1000u) << "integer arithmetic would give -1, 0 and 1 only";
    EXPECT_EQ(-1.0f, Sign(-0.5f));
    // Zero counts as positive, so Sign gives no third value.
    EXPECT_EQ(1.0f, Sign(0.0f));
}

TEST(NoiseRotationTest, TurnsTheWorldMatrixInTheNodesFrameAndSkipsTinyAngles)
{
    Object root("SceneRoot");
    Object node("Board");
    root.AddChild(&node);
    D3DXMATRIX place;
    D3DXMatrixTranslation(&place, 3.0f, 4.0f, 5.0f);
    node.SetLocalMatrix(place);
    root.UpdateHierarchy();
    CNoiseRotation rotation;
    EXPECT_EQ("NoiseRotation", rotation.GetName());
    rotation.SetFrequency(1.0f);
    rotation.SetSeed(0.3f);
    // Strength on z alone gives a turn about one axis, which leaves _33 at 1 and changes _11.
    rotation.SetStrength(0.0f, 0.0f, 0.5f);
    node.AddModifier(&rotation);
    Advance(0.4f);
    root.UpdateHierarchy();
    const D3DXMATRIX& w = *node.GetWorldMatrix();
    // The translation survives because the turn is applied in the node's own frame, ahead of its
    // placement. Applied after it, the turn would swing the node round the world origin.
    EXPECT_FLOAT_EQ(3.0f, w._41);
    EXPECT_FLOAT_EQ(5.0f, w._43);
    EXPECT_FLOAT_EQ(1.0f, w._33) << "a turn about z alone";
    EXPECT_NE(1.0f, w._11);
    // The modifier is declared after the node and so is destroyed first; taking it out here leaves
    // the node no pointer to a dead object.
    node.RemoveModifier(&rotation);
    root.RemoveChild(&node);
}

namespace
{
// A geometry object of one 10,000-vertex-style grid (here n x n quads) on the recording device.
class MaxNoiseTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // The camera is a local of the test body and is already gone at this point, so the
        // modifier's static pointer has to be cleared before another test runs.
        MaxNoiseModifier::SetCamera(nullptr);
        if (m_pObject)
            m_root.RemoveChild(m_pObject.get());
        // The object goes while the manager still has its device; only then are the device objects
        // released and the device detached.
        m_pObject.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // Builds a grid of n x n quads from (x0, x0) in the z = 0 plane and places it fDistance along
    // y. Each call destroys the object of the call before, so a reference returned earlier must
    // not be used afterwards.
    GeomObject& MakeObject(unsigned n, float x0, float fSize, float fDistance)
    {
        if (m_pObject)
            m_root.RemoveChild(m_pObject.get());
        m_pObject.reset(new GeomObject("Weed"));
        m_root.AddChild(m_pObject.get());
        Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(n, x0, x0, fSize, 0.0f)), nullptr, m_pObject.get(), 0, false);
        pMesh->SetUseMaterial(false);
        m_pObject->AddMesh(pMesh);
        D3DXMATRIX place;
        D3DXMatrixTranslation(&place, 0.0f, fDistance, 0.0f);
        m_pObject->SetLocalMatrix(place);
        // Brings the world matrix up to date, so that a modifier called directly, without a walk
        // of the tree, finds the object in its place.
        m_root.UpdateHierarchy();
        return *m_pObject;
    }

    // Reads the mesh's own vertex bytes, stepping by the current stride because a modifier may
    // have widened the format. The position is the first three floats of a vertex; i is not
    // checked against the vertex count.
    D3DXVECTOR3 Position(unsigned i) const
    {
        const Mesh* pMesh = m_pObject->GetMesh(0);
        D3DXVECTOR3 p;
        std::memcpy(&p, pMesh->GetVertices().data() + size_t(i) * pMesh->GetStride(), sizeof(p));
        return p;
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    Object m_root{"SceneRoot"};
    std::unique_ptr<GeomObject> m_pObject;
};
}  // namespace

TEST_F(MaxNoiseTest, TwoTextureSetsRestPositionsAndOneRunAFrame)
{
    GeomObject& object = MakeObject(3, 0.0f, 3.0f, 0.0f);
    MaxNoiseModifier modifier;
    modifier.SetParameters(0.7f, 1.0f, 0.3f, D3DXVECTOR3(0.5f, 0.5f, 0.5f), false);
    object.AddModifier(&modifier);
    Advance(0.1f);
    m_root.UpdateHierarchy();
    const Mesh* pMesh = object.GetMesh(0);
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2), pMesh->GetFVF()) << "one set raised to two, not three";
    // Position and normal take 12 bytes each and two texture sets of two floats take 16, which
    // makes 40.
    EXPECT_EQ(40u, pMesh->GetStride());
    const D3DXVECTOR3 moved = Position(5);
    EXPECT_TRUE(pMesh->AreVerticesChanged());
    // A second run in the same frame changes nothing.
    m_root.UpdateHierarchy();
    EXPECT_TRUE(moved == Position(5));
    const float fPhase = modifier.GetPhase();
    // Only a step of the clock lets the modifier run again; the walk above, in the same frame,
    // left both vertices and phase as they were.
    Advance(0.1f);
    m_root.UpdateHierarchy();
    EXPECT_GT(modifier.GetPhase(), fPhase);
    EXPECT_FALSE(moved == Position(5));
    object.RemoveModifier(&modifier);

    // Other kinds are left alone.
    Object node("Group");
    // There is no value to compare: a plain Object has no meshes, and the call just has to return.
    modifier.Apply(&node);
}

TEST_F(MaxNoiseTest, WeightsGrowWithTheSquaredDistanceAndAllAtTheOriginGiveZero)
{
    GeomObject& object = MakeObject(2, 0.0f, 2.0f, 0.0f);
    MaxNoiseModifier modifier;
    modifier.SetParameters(1.0f, 1.0f, 0.0f, D3DXVECTOR3(1, 1, 1), true);
    // Prepare alone fills the records, one list for each mesh, so the weights can be read without
    // a frame being run.
    modifier.Prepare(&object);
    const std::vector<MaxNoiseModifier::TVertexRecord>& records = modifier.GetVertexRecords()[0];
    float fMax = 0.0f;
    for (const auto& r : records)
        fMax = std::max(fMax, r.distance);
    for (const auto& r : records)
        EXPECT_NEAR((r.distance / fMax) * (r.distance / fMax), r.weight, 1e-6f);
    // The far corner (2, 2) has weight 1, the point (1, 1) half as far a quarter.
    for (const auto& r : records)
    {
        if (r.x == 1.0f && r.y == 1.0f)
        {
            // The distances are sqrt(2) and sqrt(8), a ratio of 0.5, and its square is 0.25.
            EXPECT_NEAR(0.25f, r.weight, 1e-6f);
        }
    }

    // A grid of size zero puts each vertex at the origin. The greatest distance is then 0, and
    // dividing by it would give NaN weights.
    GeomObject& point = MakeObject(1, 0.0f, 0.0f, 0.0f);
    MaxNoiseModifier atOrigin;
    atOrigin.SetParameters(1.0f, 1.0f, 0.0f, D3DXVECTOR3(1, 1, 1), true);
    atOrigin.Prepare(&point);
    for (const auto& r : atOrigin.GetVertexRecords()[0])
        EXPECT_EQ(0.0f, r.weight);
}

TEST_F(MaxNoiseTest, TheCameraDistanceFadesTheDisplacement)
{
    Camera camera("Eye");
    camera.UpdateHierarchy();
    MaxNoiseModifier::SetCamera(&camera);
    const struct
    {
        // Along y from the camera at the origin. With the fade from 10 to 30, distance 20 gives
        // (30 - 20) / (30 - 10) = 0.5, and 30 itself already counts as out of reach.
        float distance;
        float scale;  // of the full displacement; < 0: not updated
    } cases[] = {{5.0f, 1.0f}, {20.0f, 0.5f}, {30.0f, -1.0f}, {45.0f, -1.0f}};
    for (const auto& c : cases)
    {
        GeomObject& object = MakeObject(2, 0.0f, 2.0f, c.distance);
        const D3DXVECTOR3 rest = Position(4);
        MaxNoiseModifier full, faded;
        // Equal parameters and one shared clock step give both modifiers the same noise, so the
        // fade is the only difference between the offsets.
        full.SetParameters(0.7f, 1.0f, 0.3f, D3DXVECTOR3(1, 1, 1), false);
        faded.SetParameters(0.7f, 1.0f, 0.3f, D3DXVECTOR3(1, 1, 1), false);
        faded.SetDistanceFade(true, 10.0f, 30.0f);
        // Both take their rest positions before either moves a vertex.
        full.Prepare(&object);
        faded.Prepare(&object);
        Advance(0.1f);
        faded.Apply(&object);
        const D3DXVECTOR3 fadedOffset = Position(4) - rest;
        // This run starts from the stored rest positions and overwrites the faded offset instead
        // of adding to it.
        full.Apply(&object);
        const D3DXVECTOR3 fullOffset = Position(4) - rest;
        if (c.scale < 0.0f)
        {
            EXPECT_TRUE(fadedOffset == D3DXVECTOR3(0, 0, 0)) << c.distance;
            continue;
        }
        // An offset of zero would satisfy the scaled comparison for any factor.
        EXPECT_NE(0.0f, fullOffset.x);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(fullOffset[a] * c.scale, fadedOffset[a], 1e-5f) << c.distance;
    }
}

TEST_F(MaxNoiseTest, RandomVerticesMoveFromTheFirstFrame)
{
    GeomObject& object = MakeObject(2, 0.0f, 2.0f, 0.0f);
    // Seeded before the modifier draws its random targets, so the movement is repeatable.
    std::srand(7);
    RandomVertexModifier modifier;
    modifier.SetParameters(0.5f, 0.5f, 0.0f, 0.001f, 0.002f);
    modifier.Apply(&object);
    // Taken after the first Apply, so the comparison shows movement between two frames and not the
    // step away from the rest position.
    const D3DXVECTOR3 start = Position(8);
    Advance(0.2f);
    modifier.Apply(&object);
    const D3DXVECTOR3 later = Position(8);
    EXPECT_FALSE(start == later) << "zero first targets would keep every vertex still";
    EXPECT_EQ(start.z, later.z) << "an axis without amplitude stays";
}
