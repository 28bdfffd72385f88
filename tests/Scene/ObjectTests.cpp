/*
 * Checks the maths helpers, the key frame playback and the update walk of the scene nodes against
 * small cases worked out by hand. The animation tests build nodes whose key i lies at x = 10 * i,
 * set the node's own clock and read the x translation, so an expected value gives the place on the
 * time line directly. The hierarchy tests link nodes under a root, run UpdateHierarchy and compare
 * world matrices or the order of calls. The billboard camera, the current camera and the log are
 * shared by the whole program, so the billboard fixture sets its camera before each test and
 * clears it afterwards.
 */
#include "Engine/Camera.h"
#include "Engine/FastSqrt.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Log.h"
#include "Engine/Object.h"
#include "Engine/ObjectModifier.h"
#include "Scene/SceneGraphTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <memory>

namespace
{
float NextFloatUp(float x)
{
    // Steps to the neighbouring float in the direction of 1e30, so it goes up only for values
    // below that.
    return std::nextafter(x, 1e30f);
}

D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

void ExpectMatrixNear(const D3DXMATRIX& expected, const D3DXMATRIX& actual, float tolerance = 1e-4f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << "element " << r << "," << c;
}

// Takes a bare float pointer so that a matrix row can be passed as well as a vector; the fourth
// element of a row is not looked at.
void ExpectVector(const D3DXVECTOR3& expected, const float* pActual)
{
    EXPECT_NEAR(expected.x, pActual[0], 1e-4f);
    EXPECT_NEAR(expected.y, pActual[1], 1e-4f);
    EXPECT_NEAR(expected.z, pActual[2], 1e-4f);
}

// Sets the node's clock and evaluates one frame of its animation.
float EvaluateAt(Object& node, float fSeconds)
{
    // The time is absolute and not a step, and it must be set before the update that reads it.
    // Only x is returned; a caller that needs y reads the local matrix afterwards.
    node.GetAnimationTimer()->SetTime(fSeconds);
    node.UpdateAnimation();
    return node.GetLocalMatrix()->_41;
}
}

TEST(FastSqrtTest, MatchesTheFloatRootOnTheTableGrid)
{
    EXPECT_EQ(0.0f, FastSqrt(0.0f));
    EXPECT_EQ(2.0f, FastSqrt(4.0f));
    EXPECT_EQ(std::sqrt(2.0f), FastSqrt(2.0f));
    // The lowest eight mantissa bits do not reach the table index.
    EXPECT_EQ(FastSqrt(2.0f), FastSqrt(NextFloatUp(2.0f)));
    double worst = 0.0;
    // Growing by a constant factor spreads about 43,000 samples evenly over the exponents from
    // 1e-6 to 1e7, where a constant step would hardly touch the small values.
    for (float x = 1e-6f; x < 1e7f; x *= 1.0007f)
        worst = std::max(worst, std::fabs(double(FastSqrt(x)) / std::sqrt(double(x)) - 1.0));
    // Dropping eight of the 23 mantissa bits changes x by less than one part in 2^15 = 32768, and
    // the root halves a small relative error, so the bound leaves some room.
    EXPECT_LT(worst, 1.0 / 32768.0);
}

TEST(FVFLayoutTest, OffsetsFollowTheFormatBits)
{
    const struct
    {
        DWORD fvf;
        bool normal, diffuse;
        // Offsets are in bytes: 12 for the position, 12 for a normal and 4 for each colour.
        // Position, diffuse and specular with two texture sets therefore put the diffuse colour at
        // 12 and the first set at 12 + 4 + 4 = 20.
        int textures, diffuseOffset, textureOffset;
    } cases[] = {
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, true, false, 1, 24, 24},
        // Without texture sets the colours are not looked at.
        {D3DFVF_XYZ | D3DFVF_DIFFUSE, false, false, 0, 12, 12},
        {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, false, true, 2, 12, 20},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, true, true, 1, 24, 28},
    };
    for (const auto& c : cases)
    {
        const TFVFLayout layout = GetFVFLayout(c.fvf);
        EXPECT_EQ(c.normal, layout.hasNormal) << std::hex << c.fvf;
        // The normal offset is 12 even for formats without a normal, so code has to look at
        // hasNormal before using it.
        EXPECT_EQ(12, layout.normalOffset);
        EXPECT_EQ(c.diffuse, layout.hasDiffuse) << std::hex << c.fvf;
        EXPECT_EQ(c.textures, layout.textureCount) << std::hex << c.fvf;
        EXPECT_EQ(c.diffuseOffset, layout.diffuseOffset) << std::hex << c.fvf;
        EXPECT_EQ(c.textureOffset, layout.textureOffset) << std::hex << c.fvf;
    }
}

TEST(MatrixHelpersTest, DecomposeSplitsColumnsIntoScaleAndRotation)
{
    D3DXMATRIX rotation, scale, translation;
    D3DXMatrixRotationZ(&rotation, 0.5f);
    D3DXMatrixScaling(&scale, 2.0f, 3.0f, 4.0f);
    D3DXMatrixTranslation(&translation, 1.0f, 2.0f, 3.0f);
    // Scale first in the row-vector convention keeps the columns' lengths the scale factors.
    const D3DXMATRIX m = rotation * scale * translation;
    D3DXMATRIX t, s, r;
    // Column j of rotation * scale is the rotation's column times factor j, so the column lengths
    // are 2, 3 and 4. Dividing them out gives back the rotation; row lengths would mix the three
    // factors.
    DecomposeMatrix(m, &t, &s, &r);
    ExpectMatrixNear(translation, t);
    ExpectMatrixNear(scale, s);
    ExpectMatrixNear(rotation, r);
    D3DXMATRIX half;
    // A quarter of the way from 0 to (10, 20, 30) is (2.5, 5, 7.5).
    MatrixLerp(Translation(0, 0, 0), Translation(10, 20, 30), 0.25f, &half);
    ExpectMatrixNear(Translation(2.5f, 5.0f, 7.5f), half);
}

// The three conversions of pack frames onto slots, and frame times that do not rise.
TEST(KeyFrameConversionTest, FramesLandOnAUniformGrid)
{
    const struct
    {
        std::vector<int> times;
        unsigned end;
        // For each step of the uniform grid, the index of the key in force there. Keys at 0, 40
        // and 120 ms on a 40 ms grid give steps at 0, 40, 80 and 120, and the one at 80 repeats
        // key 1.
        std::vector<unsigned> slots;
        // In milliseconds, like the frame times, while the key times below are in seconds.
        float frameDuration;
        std::vector<float> keyTimes;
    } cases[] = {
        {{0, 33, 67, 100}, 100, {0, 1, 2, 3}, 33.333332f, {0.0f, 0.033f, 0.067f, 0.1f}},
        {{0, 100, 200}, 200, {0, 1, 2}, 100.0f, {0.0f, 0.1f, 0.2f}},
        {{0, 40, 120}, 120, {0, 1, 1, 2}, 40.0f, {0.0f, 0.04f, 0.12f}},
        // A repeated and a decreasing time are dropped, leaving the second case.
        {{0, 100, 100, 50, 200}, 200, {0, 1, 2}, 100.0f, {0.0f, 0.1f, 0.2f}},
        // Nothing rises after the first frame: no animation.
        {{100, 50, 0}, 100, {0}, 0.0f, {0.0f}},
    };
    for (const auto& c : cases)
    {
        Object node(MakeNode("Node", c.times, c.end));
        EXPECT_EQ(c.slots, node.GetFrameSlots()) << c.times.size() << " frames";
        EXPECT_FLOAT_EQ(c.frameDuration, node.GetFrameDuration());
        ASSERT_EQ(c.keyTimes.size(), node.GetKeyTimes().size());
        for (size_t i = 0; i < c.keyTimes.size(); ++i)
            EXPECT_FLOAT_EQ(c.keyTimes[i], node.GetKeyTimes()[i]);
        // Before anything is played the node already stands in the pose of its first key.
        EXPECT_EQ(0.0f, node.GetLocalMatrix()->_41);
    }
    // The frame at 50 ms comes from the cases with decreasing times: the frame is dropped, and the
    // log says so.
    EXPECT_NE(std::string::npos, g_log.GetText().find("matrix frame at 50 ms is not later"));
}

TEST(KeyFrameAnimationTest, OnePassStopsAtTheEndOrStartPose)
{
    for (bool bReset : {false, true})
    {
        Object node(MakeNode("Node", {0, 100, 200}, 200));
        node.PlayAnimation(0, 200, 1.0f, 0.0f, 1, false, bReset);
        EXPECT_FLOAT_EQ(5.0f, EvaluateAt(node, 0.05f));
        EXPECT_TRUE(node.IsAnimationPlaying());
        // At 250 ms the single pass of 200 ms is over. Without reset the node keeps the last key,
        // x = 20; with reset it returns to the start key, x = 0.
        EXPECT_FLOAT_EQ(bReset ? 0.0f : 20.0f, EvaluateAt(node, 0.25f)) << "reset " << bReset;
        EXPECT_FALSE(node.IsAnimationPlaying());
        EXPECT_EQ(0.0f, node.GetAnimationProgress());
    }
}

TEST(KeyFrameAnimationTest, WrappedRangeHoldsTheLastKey)
{
    std::vector<int> times;
    for (int i = 0; i <= 10; ++i)
        times.push_back(i * 100);
    Object node(MakeNode("Node", times, 1000));
    // The start lies after the end, so the range wraps. Its length is (1000 - 800) + 200 = 400 ms.
    node.PlayAnimation(800, 200, 1.0f, 0.0f, -1, false, false);
    EXPECT_FLOAT_EQ(90.0f, EvaluateAt(node, 0.1f));
    // 800 + 300 = 1100 ms is past the last key, so the pose stays at x = 100 and does not go on
    // from the first keys.
    EXPECT_FLOAT_EQ(100.0f, EvaluateAt(node, 0.3f));
    // The pass lasts 0.4 s: from the last key (1 s) back to 0.2 s and then the start again.
    EXPECT_FLOAT_EQ(85.0f, EvaluateAt(node, 0.45f));
    EXPECT_NEAR(850.0f, node.GetAnimationTime(), 0.01f);

    // A range that wraps past the first key has no duration and is ignored like start = end.
    Object other(MakeNode("Other", times, 1000));
    // By the same sum the length is (1000 - 1000) + 0 = 0, and a pass of no length could not be
    // wrapped or turned into progress.
    other.PlayAnimation(1000, 0, 1.0f, 0.0f, -1, false, false);
    EXPECT_FALSE(other.IsAnimationPlaying());
    other.PlayAnimation(300, 300, 1.0f, 0.0f, -1, false, false);
    EXPECT_FALSE(other.IsAnimationPlaying());
}

// A 30 Hz grid whose last animation time lies past the last slot: the slot is held in the table.
TEST(KeyFrameAnimationTest, SlotIndexStaysInTheTable)
{
    Object node(MakeNode("Node", {0, 33, 66}, 500));
    node.PlayAnimation(0, 500, 1.0f, 0.0f, -1, false, false);
    // On a grid of 33.3 ms, 300 ms would ask for slot 9, well past the last key at 66 ms. The held
    // index gives that key's x = 20 where an unchecked one would read outside the table.
    EXPECT_FLOAT_EQ(20.0f, EvaluateAt(node, 0.3f));
}

TEST(KeyFrameAnimationTest, UnchangedTimerLeavesAWrittenLocalMatrixAlone)
{
    Object node(MakeNode("Node", {0, 100, 200}, 200));
    node.PlayAnimation(0, 200, 1.0f, 0.0f, -1, false, false);
    EXPECT_FLOAT_EQ(5.0f, EvaluateAt(node, 0.05f));
    node.SetLocalMatrix(Translation(77.0f, 0.0f, 0.0f));
    // The clock has moved by only 5 microseconds, which counts as unchanged: the keys are not
    // evaluated and the matrix written by hand survives. The later step of about 0.1 s evaluates
    // them again.
    EXPECT_FLOAT_EQ(77.0f, EvaluateAt(node, 0.050005f));
    EXPECT_FLOAT_EQ(15.0f, EvaluateAt(node, 0.15f));
}

TEST(KeyFrameAnimationTest, BlendedStartMovesFromTheCurrentPose)
{
    Object node(MakeNode("Node", {0, 100, 200}, 200));
    node.SetLocalMatrix(Translation(0.0f, 50.0f, 0.0f));
    node.PlayAnimationBlended(0, 200, 1.0f, 0.5f, 0.0f, -1, false, false);
    // The return value is ignored because the blend shows in both x and y: x goes from 0 towards
    // 10, y from 50 towards 0.
    EvaluateAt(node, 0.25f);
    // Half way through the blend: half the old pose, half the key after the start.
    EXPECT_FLOAT_EQ(5.0f, node.GetLocalMatrix()->_41);
    EXPECT_FLOAT_EQ(25.0f, node.GetLocalMatrix()->_42);
    // Past the blend the clock is taken back by the blend duration and the keys play.
    EXPECT_FLOAT_EQ(10.0f, EvaluateAt(node, 0.6f));
    EXPECT_FLOAT_EQ(0.0f, node.GetLocalMatrix()->_42);
    // The node's timer itself is rewritten: 0.6 - 0.5 = 0.1 s. Clock values set after a blend
    // therefore count from the start of the keys.
    EXPECT_NEAR(0.1, node.GetAnimationTimer()->GetTime(), 1e-6);
}

TEST(KeyFrameAnimationTest, CopiesShareKeysAndPlayRecursively)
{
    Object root("Root");
    Object parent(MakeNode("Parent", {0, 100, 200}, 200));
    Object child(MakeNode("Child", {0, 100, 200}, 200));
    Object off(MakeNode("Off", {0, 100, 200}, 200));
    root.AddChild(&parent);
    parent.AddChild(&child);
    parent.AddChild(&off);
    // Disabled on this node alone; the recursive play below has to pass it by.
    off.SetAnimationEnabled(false, false);
    parent.SetStatic(true);
    // Starting an animation clears the static flag set just before, since a static node would not
    // move. The speed of 2 is handed down to the child as well.
    parent.PlayAnimation(0, 200, 2.0f, 0.0f, -1, true, false);
    EXPECT_FALSE(parent.IsStatic());
    EXPECT_TRUE(child.IsAnimationRunning());
    EXPECT_FALSE(off.IsAnimationRunning());
    EXPECT_EQ(2.0f, child.GetAnimationSpeed());
    Object copy(child, "Copy");
    // Comparing addresses proves that there is one store of keys and not two equal ones. The
    // parent link is copied too, but the children are not.
    EXPECT_EQ(&child.GetKeyMatrices(), &copy.GetKeyMatrices());
    EXPECT_EQ(&parent, copy.GetParent());
    EXPECT_EQ(0, copy.GetChildCount());
    parent.StopAnimation(true, true);
    EXPECT_FALSE(parent.IsAnimationPlaying());
}

// Keys added at run time, and reversed, get frame slots of their own.
TEST(KeyFrameAnimationTest, RunTimeAndReversedKeysAreLookedUpAgain)
{
    Object node("Run");
    node.AddMatrixFrame(0.0f, Translation(0.0f, 0.0f, 0.0f));
    node.AddMatrixFrame(100.0f, Translation(10.0f, 0.0f, 0.0f));
    node.AddMatrixFrame(300.0f, Translation(30.0f, 0.0f, 0.0f));
    // 250 ms is not later than the last key at 300 ms, so this frame is refused and the count
    // stays at 3.
    node.AddMatrixFrame(250.0f, Translation(99.0f, 0.0f, 0.0f));
    EXPECT_EQ(3, node.GetMatrixFrameCount());
    EXPECT_EQ(300u, node.GetAnimTimeEnd());
    node.PlayAnimation(0, 300, 1.0f, 0.0f, -1, false, false);
    EXPECT_FLOAT_EQ(5.0f, EvaluateAt(node, 0.05f));
    // 200 ms lies half way between the keys at 100 and 300 ms, so x is half way from 10 to 30.
    EXPECT_FLOAT_EQ(20.0f, EvaluateAt(node, 0.2f));
    // Reversing mirrors the key times in the range: x = 30 at 0, 10 at 200 and 0 at 300 ms. At 100
    // ms that gives 20 and at 250 ms it gives 5.
    node.SetAnimationReversed(true);
    EXPECT_TRUE(node.IsAnimationReversed());
    EXPECT_FLOAT_EQ(20.0f, EvaluateAt(node, 0.1f));
    EXPECT_FLOAT_EQ(5.0f, EvaluateAt(node, 0.25f));
    EXPECT_FLOAT_EQ(30.0f, node.GetFirstMatrixFrame().matrix._41);
    Object sharing(node, "Sharing");
    sharing.PlayAnimation(0, 300, 1.0f, 0.0f, -1, false, false);
    // The keys are shared, so clearing them through one node takes them from the copy too,
    // although the copy is playing.
    node.ClearMatrixFrames();
    EXPECT_FALSE(node.HasAnimation());
    EXPECT_FALSE(sharing.HasAnimation());
    // A node that was playing when its keys vanished must still get through an update.
    EvaluateAt(sharing, 0.2f);
    EXPECT_FALSE(node.IsAnimationReversed());
    EXPECT_EQ(0.0f, node.GetFirstMatrixFrame().matrix._41);
}

TEST(KeyFrameAnimationTest, EventsFireOnceAsTheTimePassesThem)
{
    Object node(MakeNode("Node", {0, 100, 200}, 200));
    int iFired = 0;
    // The event time is in milliseconds, and the last argument comes back as the callback's first
    // one, so iFired counts the calls.
    node.AddAnimationEvent(150.0f, [&iFired](int iValue, Object*, float) { iFired += iValue; }, 1);
    node.PlayAnimation(0, 200, 1.0f, 0.0f, -1, false, false);
    EvaluateAt(node, 0.1f);
    EXPECT_EQ(0, iFired);
    // The step from 100 to 160 ms crosses 150 and fires the event. The next one, from 160 to 180,
    // does not cross it, so the count stays at 1.
    EvaluateAt(node, 0.16f);
    EvaluateAt(node, 0.18f);
    EXPECT_EQ(1, iFired);
    // Wrapped round past the end and to 0.05 s of the next pass: not again until 0.15 s.
    EvaluateAt(node, 0.25f);
    EXPECT_EQ(1, iFired);
    // 360 ms is 160 ms into the second pass, so the step from 50 ms crosses the event time again.
    EvaluateAt(node, 0.36f);
    EXPECT_EQ(2, iFired);
}

TEST(ObjectTest, PackMetadataThatIsNotJsonIsNullAndLogged)
{
    ScenePack::ObjectProperties properties = MakeNode("BadMeta", {0}, 0);
    properties.set_metadata("{\"spot\": tru");
    std::unique_ptr<Object> pNode;
    // The JSON parser throws on bad text by default; the constructor must not let that out, or one
    // bad node would stop the loading of a scene.
    ASSERT_NO_THROW(pNode.reset(new Object(properties)));
    EXPECT_TRUE(pNode->GetMetadata().is_null());
    EXPECT_NE(std::string::npos, g_log.GetText().find("Object BadMeta: metadata is not JSON"));
    properties.set_metadata("{\"spot\": 2}");
    Object good(properties);
    EXPECT_EQ(2, good.GetMetadata()["spot"].get<int>());
    // Comments are not JSON here.
    properties.set_metadata("{\"spot\": 2 /* two */}");
    EXPECT_TRUE(Object(properties).GetMetadata().is_null());
}

TEST(ObjectTest, NodesAre16ByteAligned)
{
    // The nodes are all kept alive so that sixteen different addresses are tested; freed ones
    // could be handed out again.
    std::vector<std::unique_ptr<Object>> nodes;
    for (int i = 0; i < 16; ++i)
    {
        nodes.emplace_back(i % 2 ? static_cast<Object*>(new Camera("Camera")) : new Object("Node"));
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(nodes.back().get()) % 16);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(nodes.back()->GetWorldMatrix()) % 16);
    }
    Object node(MakeNode("Node", {0, 100, 200}, 200));
    // The keys live in a block of their own, so the alignment of the node says nothing about
    // theirs.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(node.GetKeyMatrices().data()) % 16);
}

TEST(HierarchyTest, WorldMatricesComposeThroughThreeLevels)
{
    Object root("SceneRoot"), a("A"), b("B"), c("C");
    root.AddChild(&a);
    a.AddChild(&b);
    b.AddChild(&c);
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, 1.5707964f);
    a.SetLocalMatrix(Translation(1.0f, 0.0f, 0.0f));
    // With row vectors the left factor acts first: B turns its content and then shifts it by 2
    // along y. The other order would turn the shift as well.
    b.SetLocalMatrix(turn * Translation(0.0f, 2.0f, 0.0f));
    c.SetLocalMatrix(Translation(3.0f, 0.0f, 0.0f));
    // A large offset that must not show up in any world matrix below.
    root.SetLocalMatrix(Translation(100.0f, 0.0f, 0.0f));
    root.UpdateHierarchy();
    // The root itself is not updated: its world matrix stays identity.
    ExpectMatrixNear(Translation(0, 0, 0), *root.GetWorldMatrix());
    ExpectMatrixNear(*c.GetLocalMatrix() * *b.GetLocalMatrix() * *a.GetLocalMatrix(), *c.GetWorldMatrix());
    // C's X offset turned onto Y by B's rotation: (1 + 0, 2 + 3, 0).
    ExpectVector(D3DXVECTOR3(1.0f, 5.0f, 0.0f), *c.GetPosition());
    // The distance from the origin to (1, 5, 0) is sqrt(26) = 5.0990195.
    EXPECT_NEAR(5.0990195f, c.GetDistanceTo(D3DXVECTOR3(0, 0, 0)), 1e-3f);
}

TEST(HierarchyTest, StaticNodeKeepsItsWorldWhileChildrenMove)
{
    Object root("SceneRoot"), frozen(MakeNode("Frozen", {0, 100, 200}, 200)), child("Child");
    root.AddChild(&frozen);
    frozen.AddChild(&child);
    root.UpdateHierarchy();
    frozen.SetStatic(true);
    frozen.PlayAnimation(0, 200, 1.0f, 0.0f, -1, false, false);
    // PlayAnimation has just made the node dynamic, so the flag is set a second time to get a node
    // that is static and playing at once.
    frozen.SetStatic(true);
    frozen.GetAnimationTimer()->SetTime(0.1f);
    child.SetLocalPosition(0.0f, 7.0f, 0.0f);
    root.UpdateHierarchy();
    // At 0.1 s the keys would give x = 10. Both matrices staying at 0 shows that the animation was
    // not evaluated, while the walk still went on to the child.
    EXPECT_EQ(0.0f, frozen.GetWorldMatrix()->_41);
    EXPECT_EQ(0.0f, frozen.GetLocalMatrix()->_41);
    EXPECT_FLOAT_EQ(7.0f, child.GetWorldMatrix()->_42);
    // Setting the local matrix makes the subtree dynamic again.
    frozen.SetLocalMatrix(Translation(4.0f, 0.0f, 0.0f));
    EXPECT_FALSE(frozen.IsStatic());
}

TEST(HierarchyTest, ReparentedChildLeavesItsOldParent)
{
    Object root("SceneRoot"), first("First"), second("Second"), child("Child");
    root.AddChild(&first);
    root.AddChild(&second);
    first.AddChild(&child);
    // Adding to a new parent takes the child out of the old one's list; left in both, it would be
    // visited twice in a walk and end up with the world matrix of the later visit.
    second.AddChild(&child);
    EXPECT_EQ(0, first.GetChildCount());
    EXPECT_FALSE(first.HasChildren());
    EXPECT_TRUE(second.HasChild(&child));
    EXPECT_EQ(&second, child.GetParent());
    EXPECT_EQ("Second", child.GetParentName());
    second.SetLocalMatrix(Translation(0.0f, 0.0f, 9.0f));
    // A move of the old parent that would show as x = 5 if the child still followed it.
    first.SetLocalMatrix(Translation(5.0f, 0.0f, 0.0f));
    root.UpdateHierarchy();
    ExpectVector(D3DXVECTOR3(0.0f, 0.0f, 9.0f), *child.GetPosition());
}

namespace
{
// Moves its node's world matrix up one unit a frame, and once adds the deferred modifier.
class CRecordingModifier : public ObjectModifier
{
public:
    void Apply(Object* pObject) override
    {
        ++m_iRuns;
        // Kept so that a test can see whether the world matrix was already complete when the
        // modifier ran.
        m_seenX = pObject->GetWorldMatrix()->_41;
        pObject->GetWorldMatrix()->_43 += 1.0f;
        if (m_pDeferred)
        {
            pObject->AddModifierDeferred(m_pDeferred);
            // Cleared so that the modifier is handed over once and not again each frame. The
            // pointer is not owned.
            m_pDeferred = nullptr;
        }
    }
    // Each instance has the same name, which lets the search by name and index be tested.
    std::string GetName() override { return "Recording"; }

    int m_iRuns = 0;
    float m_seenX = 0.0f;
    ObjectModifier* m_pDeferred = nullptr;
};
}

TEST(HierarchyTest, ModifiersActOnTheFinishedWorldAndDeferredOnesWaitAFrame)
{
    Object root("SceneRoot"), node("Node"), child("Child");
    root.AddChild(&node);
    node.AddChild(&child);
    CRecordingModifier first, deferred;
    first.m_pDeferred = &deferred;
    node.AddModifier(&first);
    node.SetLocalPosition(3.0f, 0.0f, 0.0f);
    root.UpdateHierarchy();
    EXPECT_EQ(3.0f, first.m_seenX);
    // The modifier was added from inside the node's own modifier run, so it waits for the next
    // frame; the list does not change while it is being walked.
    EXPECT_EQ(0, deferred.m_iRuns);
    // The child sees the modified world matrix.
    EXPECT_EQ(1.0f, child.GetWorldMatrix()->_43);
    root.UpdateHierarchy();
    EXPECT_EQ(2, first.m_iRuns);
    EXPECT_EQ(1, deferred.m_iRuns);
    EXPECT_EQ(2, node.GetModifierCount());
    // The index counts from zero among modifiers of the same name, so 1 is the second match.
    EXPECT_EQ(&deferred, node.FindModifier("Recording", 1));
    EXPECT_EQ(nullptr, node.FindModifier("Undefined"));
    node.RemoveModifier(&first);
    // Removal closes the gap, so the second modifier moves to index 0. An index out of range gives
    // null.
    EXPECT_EQ(&deferred, node.GetModifier(0));
    EXPECT_EQ(nullptr, node.GetModifier(-1));
}

namespace
{
// Writes down the order of the calls the walk makes on it.
class COrderNode : public Object
{
public:
    explicit COrderNode(std::string* pTrace) : Object("Ordered"), m_pTrace(pTrace) {}
    void PreUpdate() override { *m_pTrace += "pre "; }
    void Update(const D3DXMATRIX* pParentWorld) override
    {
        *m_pTrace += "update ";
        // The base class has to do its work here, or the world matrix would not hold x = 4 when
        // the modifier writes it down.
        Object::Update(pParentWorld);
    }

private:
    std::string* m_pTrace;
};

class CTraceModifier : public ObjectModifier
{
public:
    explicit CTraceModifier(std::string* pTrace) : m_pTrace(pTrace) {}
    // The x position is cut to an integer to keep the trace text exact; it shows that Update had
    // finished before the modifier ran.
    void Apply(Object* pObject) override { *m_pTrace += "modifier@" + std::to_string(int(pObject->GetWorldMatrix()->_41)) + " "; }

private:
    std::string* m_pTrace;
};
}

TEST(HierarchyTest, EachNodeIsPreparedUpdatedThenModified)
{
    std::string trace;
    Object root("SceneRoot");
    COrderNode node(&trace);
    CTraceModifier modifier(&trace);
    root.AddChild(&node);
    node.AddModifier(&modifier);
    node.SetLocalPosition(4.0f, 0.0f, 0.0f);
    root.UpdateHierarchy();
    // Each entry ends with a space, the last one included.
    EXPECT_EQ("pre update modifier@4 ", trace);
}

namespace
{
class BillboardTest : public ::testing::Test
{
protected:
    void SetUp() override { Object::SetBillboardCamera(&m_camera); }
    void TearDown() override { Object::SetBillboardCamera(nullptr); }

    // One update of a billboard node under the root with the camera at a world position.
    const D3DXMATRIX& Turn(Object& node, const D3DXVECTOR3& camera)
    {
        m_camera.SetLocalPosition(camera.x, camera.y, camera.z);
        // The camera is not a child of the root, so the walk does not reach it. It is updated by
        // hand, and before the walk, because the node turns towards its position during that walk.
        m_camera.Update(m_root.GetWorldMatrix());
        m_root.AddChild(&node);
        node.SetBillboard(true);
        m_root.UpdateHierarchy();
        // This refers to the node's own matrix, so a later Turn of the same node also changes what
        // an earlier result shows. Check a result before the next call.
        return *node.GetWorldMatrix();
    }

    Object m_root{"SceneRoot"};
    Camera m_camera{"Camera"};
};
}

TEST_F(BillboardTest, AxisModeFacesItsYAxisToTheCamera)
{
    // The name prefix selects the mode: this one turns about z only, while a node without a
    // prefix, as in the next test, turns fully.
    Object node(MakeNode("bb_Board", {0}, 0));
    // The camera's height of 5 is left out of the direction: (10, 0, 5) becomes (1, 0, 0) for the
    // y axis, and z stays upright.
    const D3DXMATRIX& world = Turn(node, D3DXVECTOR3(10.0f, 0.0f, 5.0f));
    ExpectVector(D3DXVECTOR3(0.0f, -1.0f, 0.0f), world.m[0]);
    ExpectVector(D3DXVECTOR3(1.0f, 0.0f, 0.0f), world.m[1]);
    ExpectVector(D3DXVECTOR3(0.0f, 0.0f, 1.0f), world.m[2]);
    // Straight above: zero axes, never a division by zero.
    const D3DXMATRIX& above = Turn(node, D3DXVECTOR3(0.0f, 0.0f, 5.0f));
    ExpectVector(D3DXVECTOR3(0.0f, 0.0f, 0.0f), above.m[0]);
    ExpectVector(D3DXVECTOR3(0.0f, 0.0f, 0.0f), above.m[1]);
}

TEST_F(BillboardTest, FullModeKeepsPositionAndScale)
{
    Object node("Board");
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, 2.0f, 2.0f, 2.0f);
    node.SetLocalMatrix(scale * Translation(3.0f, 0.0f, 0.0f));
    // The direction to the camera is (10, 0, 0), made unit length and multiplied by the node's
    // scale of 2. Each axis row keeps length 2, and the fourth row keeps the position.
    const D3DXMATRIX& world = Turn(node, D3DXVECTOR3(13.0f, 0.0f, 0.0f));
    ExpectVector(D3DXVECTOR3(0.0f, 0.0f, 2.0f), world.m[0]);
    ExpectVector(D3DXVECTOR3(2.0f, 0.0f, 0.0f), world.m[1]);
    ExpectVector(D3DXVECTOR3(0.0f, 2.0f, 0.0f), world.m[2]);
    ExpectVector(D3DXVECTOR3(3.0f, 0.0f, 0.0f), world.m[3]);
}

TEST_F(BillboardTest, CameraUpModePointsYAgainstTheCameraUp)
{
    Object node(MakeNode("bb3Spot", {0}, 0));
    EXPECT_TRUE(node.IsCameraUpBillboard());
    // Called while the camera is still in its default pose, where up is (0, 1, 0); the node's y
    // axis is expected to be the opposite of that.
    m_camera.UpdateView();
    const D3DXMATRIX& world = Turn(node, D3DXVECTOR3(0.0f, -10.0f, 0.0f));
    ExpectVector(D3DXVECTOR3(-1.0f, 0.0f, 0.0f), world.m[0]);
    ExpectVector(D3DXVECTOR3(0.0f, -1.0f, 0.0f), world.m[1]);
    ExpectVector(D3DXVECTOR3(0.0f, 0.0f, 1.0f), world.m[2]);
}

TEST_F(BillboardTest, DestroyedCameraClearsTheCameraPointers)
{
    std::unique_ptr<Camera> pCamera(new Camera("Gone"));
    Object::SetBillboardCamera(pCamera.get());
    g_currentCamera = pCamera.get();
    // The camera's destructor has to clear both pointers, because the nodes and the renderer would
    // otherwise go on reading a deleted object.
    pCamera.reset();
    EXPECT_EQ(nullptr, Object::GetBillboardCamera());
    EXPECT_EQ(nullptr, Camera::GetCurrentCamera());
    // No camera: a billboard keeps the plain world matrix.
    Object node("bb_Board");
    node.SetBillboard(true);
    node.SetLocalPosition(1.0f, 2.0f, 3.0f);
    // Updated directly because the node has no parent; the root's identity matrix stands in for
    // the parent's world.
    node.Update(m_root.GetWorldMatrix());
    ExpectMatrixNear(Translation(1.0f, 2.0f, 3.0f), *node.GetWorldMatrix());
}

TEST(HierarchyTest, ADeletedNodeLeavesItsParentAndItsChildren)
{
    Object root("Root");
    Object* pMiddle = new Object("Middle");
    Object* pLeaf = new Object("Leaf");
    root.AddChild(pMiddle);
    pMiddle->AddChild(pLeaf);
    // Deleting a node unlinks it on both sides: the root loses the entry and the leaf loses its
    // parent. The leaf itself is not deleted, since a parent does not own its children.
    delete pMiddle;
    EXPECT_EQ(0, root.GetChildCount());
    EXPECT_EQ(nullptr, pLeaf->GetParent());
    root.AddChild(pLeaf);
    // The walk would run into a dangling entry here if the deleted node were still in the root's
    // list.
    root.UpdateHierarchy();
    delete pLeaf;
    EXPECT_EQ(0, root.GetChildCount());
}
