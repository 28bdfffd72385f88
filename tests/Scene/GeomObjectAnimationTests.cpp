// Mesh-frame animation and debug drawing of geometry objects on the recording device.
#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "Engine/SoftwareMesh.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
class GeomObjectAnimationTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        for (SoftwareMesh* pSnapshot : m_snapshots)
            pSnapshot->Release();
        m_object.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // iMeshes unit grids drawn without material passes or frustum test.
    GeomObject* MakeObject(int iMeshes)
    {
        m_object.reset(new GeomObject("Kelp"));
        for (int i = 0; i < iMeshes; ++i)
        {
            Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(1)), nullptr, m_object.get(), unsigned(i), false);
            pMesh->SetUseMaterial(false);
            pMesh->SetVisibilityTest(false);
            m_object->AddMesh(pMesh);
        }
        return m_object.get();
    }

    // The unit grid moved by dx along x, cut to uVertices vertices; the fixture keeps a reference.
    SoftwareMesh* Snapshot(float dx, unsigned uVertices = 4)
    {
        TGrid grid = MakeGrid(1);
        for (TVertex112& v : grid.vertices)
            v.x += dx;
        grid.vertices.resize(uVertices);
        SoftwareMesh* pSnapshot = new SoftwareMesh(
            MakeMeshMessage(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, ToBytes(grid.vertices), int(uVertices), {}));
        pSnapshot->AddRef();
        m_snapshots.push_back(pSnapshot);
        return pSnapshot;
    }

    // The x of vertex uVertex in mesh iMesh's vertex buffer.
    float BufferX(int iMesh, unsigned uVertex) const
    {
        const Mesh* pMesh = m_object->GetMesh(iMesh);
        return reinterpret_cast<const TVertex112*>(pMesh->GetVertexBuffer()->GetData(false))[uVertex].x;
    }

    void Step(float fSeconds)
    {
        m_object->GetMeshAnimationTimer()->SetTime(fSeconds);
        m_object->PreUpdate();
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    std::unique_ptr<GeomObject> m_object;
    std::vector<SoftwareMesh*> m_snapshots;
};
}

TEST_F(GeomObjectAnimationTest, FrameSearchGivesTheSpanAndFactorOfATime)
{
    const struct
    {
        std::vector<float> times;
        float m;
        int iFrame;
        float fFactor;
    } cases[] = {
        {{0, 1, 3}, 0.5f, 0, 0.5f}, {{0, 1, 3}, 2.0f, 1, 0.5f}, {{0, 1, 3}, 3.0f, 1, 1.0f},
        {{0, 1, 3}, 4.0f, 1, 1.0f}, {{0, 1, 3}, -1.0f, 0, 0.0f}, {{0, 1, 3}, 0.0f, 0, 0.0f},
        // No span between the first and the last time.
        {{2, 2}, 2.0f, 0, 0.0f},
        // A guess past the last span (times bunched at the end) steps back to it.
        {{0, 9, 9.5f, 10}, 5.0f, 0, 5.0f / 9.0f},
        // Unordered times end the search all the same.
        {{0, 3, 1, 2, 4}, 1.5f, 0, 0.5f},
    };
    for (const auto& c : cases)
    {
        GeomObject object("Kelp");
        for (float t : c.times)
            object.AddMeshFrameTime(t);
        int iFrame = -1;
        float fFactor = -1.0f;
        object.FindMeshFrame(c.m, &iFrame, &fFactor);
        EXPECT_EQ(c.iFrame, iFrame) << c.m;
        EXPECT_FLOAT_EQ(c.fFactor, fFactor) << c.m;
    }
}

// Only the millisecond form prepares the object for blending every frame; both need two frame
// times and a range going forwards.
TEST_F(GeomObjectAnimationTest, OnlyTheMillisecondFormMakesBuffersDynamic)
{
    GeomObject* pObject = MakeObject(1);
    pObject->SetStatic(true);
    Mesh* pMesh = pObject->GetMesh(0);
    pObject->AddMeshFrameTime(0.0f);
    EXPECT_FALSE(pObject->PlayMeshAnimation(0u, 1000u, 0.0f, 1.0f, -1, false));
    pObject->AddMeshFrameTime(1.0f);
    EXPECT_FALSE(pObject->PlayMeshAnimation(1.0f, 0.5f, 0.0f, 1.0f, -1, false));
    EXPECT_FALSE(pObject->PlayMeshAnimation(1.0f, 1.0f, 0.0f, 1.0f, -1, false));
    EXPECT_FALSE(pObject->PlayMeshAnimation(1000u, 1000u, 0.0f, 1.0f, -1, false));
    EXPECT_FALSE(pObject->IsMeshAnimationPlaying());

    ASSERT_TRUE(pObject->PlayMeshAnimation(0.25f, 1.0f, 0.5f, 2.0f, 3, false));
    EXPECT_TRUE(pObject->IsMeshAnimationPlaying());
    EXPECT_FLOAT_EQ(0.25f, pObject->GetMeshAnimationStart());
    EXPECT_FLOAT_EQ(0.75f, pObject->GetMeshAnimationDuration());
    EXPECT_TRUE(pObject->IsStatic());
    EXPECT_EQ(0u, pMesh->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);

    ASSERT_TRUE(pObject->PlayMeshAnimation(250u, 1000u, 500.0f, 1.0f, -1, false));
    EXPECT_FALSE(pObject->IsStatic());
    EXPECT_EQ(DWORD(D3DUSAGE_DYNAMIC), pMesh->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC);
    EXPECT_NEAR(0.5, pObject->GetMeshAnimationTimer()->GetTime(), 1e-6);
    pObject->StopMeshAnimation();
    EXPECT_FALSE(pObject->IsMeshAnimationPlaying());
}

// Frames at 0, 1 and 3 s, each part's grid 0, 4 and 8 units along x.
TEST_F(GeomObjectAnimationTest, PreUpdateBlendsTheFramesAroundTheTime)
{
    GeomObject* pObject = MakeObject(2);
    pObject->AddMeshFrame(0.0f, {Snapshot(0.0f), Snapshot(0.0f)});
    pObject->AddMeshFrame(1000.0f, {Snapshot(4.0f), Snapshot(4.0f)});
    pObject->AddMeshFrame(3000.0f, {Snapshot(8.0f), Snapshot(8.0f, 3)});
    {
        CLogWatch log;
        pObject->AddMeshFrame(4000.0f, {Snapshot(12.0f), nullptr});
        EXPECT_EQ(1, log.Count("GeomObject Kelp: mesh frame at 4000 ms with a missing snapshot left out"));
    }
    EXPECT_EQ(3, pObject->GetMeshFrameCount());
    EXPECT_EQ(3, pObject->GetMeshFrameTimeCount());
    EXPECT_FLOAT_EQ(3000.0f, pObject->GetMeshFrameTime(true));
    ASSERT_TRUE(pObject->PlayMeshAnimation(0u, 3000u, 0.0f, 1.0f, -1, false));
    const float x0 = BufferX(0, 3);

    Step(0.25f);
    EXPECT_FLOAT_EQ(x0 + 1.0f, BufferX(0, 3));
    EXPECT_FLOAT_EQ(x0 + 1.0f, BufferX(1, 3));
    // The second part's last snapshot lacks a vertex: that part keeps what it had, logged once.
    CLogWatch log;
    Step(2.0f);
    Step(2.5f);
    EXPECT_EQ(1, pObject->GetMeshFrameIndex());
    EXPECT_FLOAT_EQ(x0 + 7.0f, BufferX(0, 3));
    EXPECT_FLOAT_EQ(x0 + 1.0f, BufferX(1, 3));
    EXPECT_EQ(1, log.Count("GeomObject Kelp: part 1 has no fitting snapshots between frames 1 and 2"));
}

// A range of 3 s played twice: it ends after 6 s at its end, or at its start with the reset.
TEST_F(GeomObjectAnimationTest, RepeatCountEndsThePlayAtTheEndOrTheStart)
{
    const struct
    {
        int iCount;
        bool bReset;
        float t;
        bool bPlaying;
        int iFrame;
        float fFactor;
    } cases[] = {
        {2, false, 3.5f, true, 0, 0.5f}, {2, false, 6.5f, false, 1, 1.0f}, {2, true, 6.5f, false, 0, 0.0f},
        {-1, false, 62.0f, true, 1, 0.5f}, {0, false, 0.5f, false, 1, 1.0f},
    };
    for (const auto& c : cases)
    {
        GeomObject* pObject = MakeObject(1);
        for (float t : {0.0f, 1.0f, 3.0f})
            pObject->AddMeshFrameTime(t);
        ASSERT_TRUE(pObject->PlayMeshAnimation(0u, 3000u, 0.0f, 1.0f, c.iCount, c.bReset));
        Step(c.t);
        EXPECT_EQ(c.bPlaying, pObject->IsMeshAnimationPlaying()) << c.iCount << " " << c.t;
        EXPECT_EQ(c.iFrame, pObject->GetMeshFrameIndex()) << c.iCount << " " << c.t;
        EXPECT_NEAR(c.fFactor, pObject->GetMeshFrameFactor(), 1e-4f) << c.iCount << " " << c.t;
    }
}

TEST_F(GeomObjectAnimationTest, EventsFireOnceAsTheTimePassesThemAndAfterAWrap)
{
    GeomObject* pObject = MakeObject(1);
    for (float t : {0.0f, 1.0f, 3.0f})
        pObject->AddMeshFrameTime(t);
    std::vector<int> fired;
    const auto record = [&fired](int iValue, GeomObject*, float) { fired.push_back(iValue); };
    // Events at 0, 0.5, 1.5 and 2.5 s of a range of 0.. 3 s; one at 5 s lies outside it.
    for (int i : {0, 1, 3, 5, 10})
        pObject->AddMeshAnimationEvent(0.5f * float(i), record, i);
    ASSERT_TRUE(pObject->PlayMeshAnimation(0u, 3000u, 0.0f, 1.0f, -1, false));
    const struct
    {
        float t;
        std::vector<int> expected;
    } steps[] = {{1.0f, {0, 1}}, {1.0f, {}}, {1.5f, {3}}, {2.0f, {}}, {3.6f, {0, 1, 5}}};
    for (const auto& step : steps)
    {
        fired.clear();
        Step(step.t);
        EXPECT_EQ(step.expected, fired) << step.t;
    }
}

// Tangent frames split the strip's mirrored middle column: the copies blend like their sources.
TEST_F(GeomObjectAnimationTest, SplitVerticesBlendThroughTheVertexMap)
{
    m_object.reset(new GeomObject("Kelp"));
    const TGrid strip = MakeMirroredStrip(2);
    Mesh* pMesh = new Mesh(MakeGridMessage(strip), nullptr, m_object.get(), 0, false);
    m_object->AddMesh(pMesh);
    pMesh->EnsureTangents();
    ASSERT_GT(pMesh->GetVertexCount(), unsigned(strip.vertices.size()));
    TGrid moved = strip;
    for (TVertex112& v : moved.vertices)
        v.y += 10.0f * v.x;
    const int iCount = int(strip.vertices.size());
    const SoftwareMesh a(MakeMeshMessage(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, ToBytes(strip.vertices), iCount, {}));
    const SoftwareMesh b(MakeMeshMessage(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, ToBytes(moved.vertices), iCount, {}));
    ASSERT_TRUE(pMesh->InterpolateFrames(a, b, 0.5f));
    const TVertex112* pOut = reinterpret_cast<const TVertex112*>(pMesh->GetVertexBuffer()->GetData(false));
    for (unsigned i = 0; i < pMesh->GetVertexCount(); ++i)
    {
        const TVertex112& source = strip.vertices[pMesh->GetVertexMap()[i]];
        EXPECT_FLOAT_EQ(source.x, pOut[i].x) << i;
        EXPECT_FLOAT_EQ(source.y + 5.0f * source.x, pOut[i].y) << i;
    }
}

namespace
{
// The overlay on the recording device (no font texture there; text is still queued) and a camera
// 50 units down -z looking at the origin through a 200 x 100 viewport.
class GeomObjectDebugTest : public GeomObjectAnimationTest
{
protected:
    void SetUp() override
    {
        GeomObjectAnimationTest::SetUp();
        CDebugInfo::SetInstance(new CDebugInfo);
        m_device.m_viewport = D3DVIEWPORT9{0, 0, 200, 100, 0.0f, 1.0f};
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, -50), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 2.0f, 1.0f, 1000.0f);
        m_pManager->SetTransform(D3DTS_VIEW, &view);
        m_pManager->SetTransform(D3DTS_PROJECTION, &projection);
    }
    void TearDown() override
    {
        CDebugInfo::DestroyInstance();
        GeomObjectAnimationTest::TearDown();
    }

    // The overlay's lines from vertex pair i: start, end and colour.
    const DebugVertex& LineVertex(size_t i) const { return CDebugInfo::Instance()->GetLines().GetVertices()[i]; }
};
}

// A grid object scaled by 2 and moved to (3, 0, 0): axes of the set length along its unit world
// axes, its box's twelve edges in white around the scaled grid.
TEST_F(GeomObjectDebugTest, AxesAndBoxFollowTheWorldMatrix)
{
    GeomObject* pObject = MakeObject(1);
    D3DXMATRIX scale, translation;
    D3DXMatrixScaling(&scale, 2.0f, 2.0f, 2.0f);
    D3DXMatrixTranslation(&translation, 3.0f, 0.0f, 0.0f);
    *pObject->GetWorldMatrix() = scale * translation;
    GeomObject::SetDebugAxisLength(5.0f);
    pObject->SetDebugInfoFlags();
    pObject->SetVisible(false);
    pObject->Render(&m_device, 0);
    GeomObject::SetDebugAxisLength(10.0f);

    CDebugInfo* pDebug = CDebugInfo::Instance();
    const int iVertices = pDebug->GetLines().GetVertexCount();
    // The mesh's own normal lines come first; then the three axes, then the box.
    ASSERT_GE(iVertices, 2 * 15);
    const size_t first = size_t(iVertices) - 2 * 15;
    const DWORD axisColours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (size_t a = 0; a < 3; ++a)
    {
        const DebugVertex& from = LineVertex(first + 2 * a);
        const DebugVertex& to = LineVertex(first + 2 * a + 1);
        EXPECT_EQ(axisColours[a], from.colour);
        EXPECT_EQ(D3DXVECTOR3(3, 0, 0), D3DXVECTOR3(from.x, from.y, from.z));
        const D3DXVECTOR3 expected(a == 0 ? 8.0f : 3.0f, a == 1 ? 5.0f : 0.0f, a == 2 ? 5.0f : 0.0f);
        EXPECT_EQ(expected, D3DXVECTOR3(to.x, to.y, to.z)) << a;
    }
    float minX = 1e9f, maxX = -1e9f, minZ = 1e9f, maxZ = -1e9f;
    for (size_t i = first + 6; i < size_t(iVertices); ++i)
    {
        const DebugVertex& v = LineVertex(i);
        EXPECT_EQ(0xFFFFFFFFu, v.colour);
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minZ = std::min(minZ, v.z), maxZ = std::max(maxZ, v.z);
    }
    EXPECT_FLOAT_EQ(1.0f, minX);
    EXPECT_FLOAT_EQ(5.0f, maxX);
    EXPECT_FLOAT_EQ(1.0f, minZ);
    EXPECT_FLOAT_EQ(1.0f, maxZ);
    // Each box edge joins corners differing in one axis at most (the flat grid's box has no depth).
    for (size_t i = first + 6; i < size_t(iVertices); i += 2)
    {
        const DebugVertex& p = LineVertex(i);
        const DebugVertex& q = LineVertex(i + 1);
        EXPECT_GE(1, int(p.x != q.x) + int(p.y != q.y) + int(p.z != q.z)) << i;
    }
}

// The name is queued for an object in view and for one off to the side; behind the camera it is
// not; other parts than the first never write it.
TEST_F(GeomObjectDebugTest, NameLabelsInViewAtTheEdgeAndNotBehind)
{
    const struct
    {
        float x, z;
        int iPart;
        bool bLabel;
    } cases[] = {{0, 0, 0, true}, {500, 0, 0, true}, {0, -100, 0, false}, {0, 0, 1, false}};
    for (const auto& c : cases)
    {
        GeomObject* pObject = MakeObject(2);
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, c.x, 0.0f, c.z);
        *pObject->GetWorldMatrix() = world;
        pObject->SetDebugInfoFlags();
        const uint32_t uBefore = CDebugInfo::Instance()->GetText().GetQueuedCharacters();
        pObject->DrawDebugInfo(c.iPart);
        const uint32_t uAfter = CDebugInfo::Instance()->GetText().GetQueuedCharacters();
        EXPECT_EQ(c.bLabel ? 4u : 0u, uAfter - uBefore) << c.x << " " << c.z << " " << c.iPart;
    }
}

// A pack object's frames bring their times, so its animation plays without further set-up.
TEST_F(GeomObjectAnimationTest, PackMeshFramesPlayFromTheirOwnTimes)
{
    ScenePack::GeomObject message;
    message.mutable_object()->set_name("Anemone");
    for (int f = 0; f < 2; ++f)
    {
        ScenePack::MeshFrame* pFrame = message.add_meshframe();
        pFrame->set_time(500 * f);
        *pFrame->add_mesh() = MakeGridMessage(MakeGrid(1, -1.0f + 4.0f * float(f)));
    }
    m_object.reset(new GeomObject(message, nullptr));
    ASSERT_EQ(2, m_object->GetMeshFrameTimeCount());
    EXPECT_FLOAT_EQ(0.5f, m_object->GetMeshFrameTimeAt(1));
    m_object->GetMesh(0)->SetVisibilityTest(false);
    ASSERT_TRUE(m_object->PlayMeshAnimation(0u, 500u, 0.0f, 1.0f, -1, false));
    Step(0.125f);
    EXPECT_NEAR(2.0f, BufferX(0, 3), 1e-4f);
}

// A camera 50 units up z looking down at a 2 x 2 grid: the grid's rectangle lies around the
// viewport's centre; moved half out to the left it is cut at the edge; behind the camera or off
// to the side nothing is seen, even where the box's edges cross the top and bottom planes out
// there.
TEST_F(GeomObjectDebugTest, ScreenRectOfTheBoxSeenThroughACamera)
{
    Object root("SceneRoot");
    Camera camera("Eye");
    root.AddChild(&camera);
    camera.SetAspectRatio(2.0f);
    camera.SetFieldOfView(0.5f);
    camera.SetLocalPosition(0.0f, 0.0f, 50.0f);
    root.UpdateHierarchy();
    camera.Apply(&m_device);
    const struct
    {
        float x, z, sy;
        bool bSeen;
        bool bCentred;
        bool bAtLeftEdge;
    } cases[] = {{0, 0, 1, true, true, false}, {-25, 0, 1, true, false, true}, {0, 80, 1, false, false, false},
                 {200, 0, 20, false, false, false}};
    for (const auto& c : cases)
    {
        GeomObject* pObject = MakeObject(1);
        D3DXMATRIX world;
        D3DXMATRIX scale;
        D3DXMatrixScaling(&scale, 1.0f, c.sy, 1.0f);
        D3DXMatrixTranslation(&world, c.x, 0.0f, c.z);
        *pObject->GetWorldMatrix() = scale * world;
        float minX = 0, minY = 0, maxX = 0, maxY = 0;
        ASSERT_EQ(c.bSeen, pObject->GetScreenRect(&camera, &minX, &minY, &maxX, &maxY)) << c.x << " " << c.z;
        if (!c.bSeen)
        {
            EXPECT_EQ(FLT_MAX, minX);
            EXPECT_EQ(FLT_MIN, maxY);
            continue;
        }
        EXPECT_LT(minX, maxX);
        EXPECT_LT(minY, maxY);
        EXPECT_NEAR(100.0f, minY + maxY, 0.01f) << c.x;
        if (c.bCentred)
        {
            EXPECT_NEAR(200.0f, minX + maxX, 0.01f);
        }
        if (c.bAtLeftEdge)
        {
            EXPECT_EQ(0.0f, minX);
        }
    }
}
