// The octree of a scene on the recording device: building over the scene's static geometry,
// collection, per-frame culling, leaving objects, exclusions, the dump and the statistics.
#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Mesh.h"
#include "Engine/NoiseModifiers.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/OctreeManager.h"
#include "Engine/Scene.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>

namespace
{
class OctreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pManager->SetDevice(&m_device);
        m_pScene.reset(new Scene(&m_device));
    }
    void TearDown() override
    {
        m_pScene.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // A flat square of side fSize at (x, y, z) (its low corner), one mesh, registered under the
    // parent (the root when null).
    GeomObject* AddSquare(const std::string& strName, float x, float y, float z, float fSize = 0.5f,
                          Object* pParent = nullptr, const char* szBone = nullptr)
    {
        GeomObject* pObject = new GeomObject(strName);
        ScenePack::Mesh message = MakeGridMessage(MakeGrid(1, 0.0f, 0.0f, fSize, 0.0f));
        if (szBone)
        {
            // Position, three weights, four bone bytes, normal, texture set: one bone for all.
            struct TSkinVertex
            {
                float x, y, z, weights[3];
                BYTE bones[4];
                float nx, ny, nz, u, v;
            };
            std::vector<TSkinVertex> vertices;
            for (int i = 0; i < 3; ++i)
                vertices.push_back(TSkinVertex{float(i % 2), float(i / 2), 0, {1, 0, 0}, {0, 255, 255, 255}, 0, 0, 1, 0, 0});
            message = MakeMeshMessage(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1,
                                      ToBytes(vertices), 3, {0, 1, 2});
            ScenePack::Bone* pBone = message.add_bone();
            pBone->set_name(szBone);
            pBone->set_index(0);
        }
        Mesh* pMesh = new Mesh(message, nullptr, pObject, 0, false);
        pMesh->SetUseMaterial(false);
        pObject->AddMesh(pMesh);
        D3DXMATRIX place;
        D3DXMatrixTranslation(&place, x, y, z);
        pObject->SetLocalMatrix(place);
        if (pParent)
            pParent->AddChild(pObject);
        m_pScene->AddObject(pObject);
        return pObject;
    }

    // A camera at the point looking along the direction (in the XY plane or down), made active.
    void PlaceCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& at)
    {
        if (!m_pCamera)
        {
            m_pCamera = new Camera("Eye");
            m_pCamera->SetFarPlane(1000.0f);
            m_pScene->AddObject(m_pCamera);
            m_pScene->SetActiveCamera(m_pCamera);
        }
        D3DXMATRIX view, world;
        const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
        D3DXMatrixLookAtRH(&view, &eye, &at, &up);
        D3DXMatrixInverse(&world, nullptr, &view);
        m_pCamera->SetLocalMatrix(world);
    }

    bool IsStaticRecord(const GeomObject* pObject) const
    {
        for (const TStaticObject* pRecord : m_pScene->GetOctreeManager()->GetStaticObjects())
            if (pRecord->pObject == pObject)
                return true;
        return false;
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    std::unique_ptr<Scene> m_pScene;
    Camera* m_pCamera = nullptr;
};
}  // namespace

TEST(OctreeNodeTest, ChildBoxesTakeTheirHalfOfEachAxis)
{
    COctreeNode node;
    node.SetMin(D3DXVECTOR3(0, 0, 0));
    node.SetMax(D3DXVECTOR3(2, 4, 8));
    const struct
    {
        int mode, index;
        D3DXVECTOR3 min, max;
    } cases[] = {
        {1, 0, {0, 2, 4}, {1, 4, 8}},  // x low, y high, z high
        {1, 1, {1, 2, 4}, {2, 4, 8}},
        {1, 2, {0, 0, 4}, {1, 2, 8}},  // bit 1: y low
        {1, 4, {0, 2, 0}, {1, 4, 4}},  // bit 2: z low
        {1, 7, {1, 0, 0}, {2, 2, 4}},
        {2, 0, {0, 2, 0}, {1, 4, 8}},  // quadrants keep the whole z range
        {2, 1, {1, 2, 0}, {2, 4, 8}},
        {2, 2, {0, 0, 0}, {1, 2, 8}},
        {2, 3, {1, 0, 0}, {2, 2, 8}},
    };
    for (const auto& c : cases)
    {
        D3DXVECTOR3 lo, hi;
        node.GetChildBox(c.mode, c.index, &hi, &lo);
        EXPECT_TRUE(lo == c.min && hi == c.max) << "mode " << c.mode << " child " << c.index;
    }
    EXPECT_EQ(8, COctreeNode::GetChildCount(1));
    EXPECT_EQ(4, COctreeNode::GetChildCount(2));
    EXPECT_EQ(0, COctreeNode::GetChildCount(3));
}

TEST_F(OctreeTest, OneBoxInEachOf64CellsMakesAFullTreeWithOneRecordALeaf)
{
    for (int i = 0; i < 64; ++i)
        AddSquare("Cell" + std::to_string(i), float(i % 4) + 0.25f, float(i / 4 % 4) + 0.25f, float(i / 16) + 0.5f);
    m_pScene->BuildOctree(2, 1);
    COctreeManager* pOctree = m_pScene->GetOctreeManager();
    ASSERT_EQ(64u, pOctree->GetStaticObjects().size());
    EXPECT_EQ(73, pOctree->GetRoot()->CountNodes());
    for (const COctreeNode* pChild : pOctree->GetRoot()->GetChildren())
        for (const COctreeNode* pLeaf : pChild->GetChildren())
        {
            EXPECT_EQ(1u, pLeaf->GetObjects().size());
            EXPECT_TRUE(pLeaf->GetChildren().empty());
        }

    // A second build starts again: one record per object, removed with one removal.
    m_pScene->BuildOctree(2, 1);
    EXPECT_EQ(64u, pOctree->GetStaticObjects().size());
    GeomObject* pFirst = m_pScene->GetGeomObject("Cell0");
    m_pScene->RemoveFromOctree(pFirst);
    EXPECT_FALSE(IsStaticRecord(pFirst));
    EXPECT_EQ(63u, pOctree->GetStaticObjects().size());
    EXPECT_EQ(63u, pOctree->GetRoot()->GetObjects().size());

    // Quadrants, and nodes without records get no children.
    m_pScene->BuildOctree(3, 2);
    EXPECT_EQ(1 + 4 + 16 + 64, pOctree->GetRoot()->CountNodes());
    // Below the third level no box holds a whole square: the split stops at the empty nodes (two
    // levels more would add 1,280).
    pOctree->Rebuild(2, 5);
    EXPECT_EQ(1 + 4 + 16 + 64, pOctree->GetRoot()->CountNodes());

    const size_t uLogBefore = g_log.GetText().size();
    m_pScene->BuildOctree(-1, 1);
    EXPECT_NE(std::string::npos, g_log.GetText().find("depth -1 is negative", uLogBefore));
}

TEST_F(OctreeTest, CullingFollowsTheCameraOnceBuilt)
{
    // Flat squares at the eye's height, the eye at the origin looking along +x.
    GeomObject* pAhead = AddSquare("Ahead", 40.0f, -5.0f, 0.0f, 10.0f);
    GeomObject* pBehind = AddSquare("Behind", -60.0f, -5.0f, 0.0f, 10.0f);
    GeomObject* pAcross = AddSquare("Across", -5.0f, -5.0f, 0.0f, 10.0f);  // around the eye
    GeomObject* pStraddling = AddSquare("Straddling", -20.0f, -40.0f, 0.0f, 40.0f);
    PlaceCamera(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
    m_pScene->Update();
    EXPECT_EQ(0, m_pScene->CountCulledStaticObjects()) << "nothing is culled before a build";

    m_pScene->BuildOctree(3, 1);
    m_pScene->Update();
    EXPECT_FALSE(pAhead->IsCulled());
    EXPECT_TRUE(pBehind->IsCulled());
    EXPECT_FALSE(pAcross->IsCulled()) << "crosses the near plane";
    EXPECT_FALSE(pStraddling->IsCulled()) << "stays in the partly visible root";
    const std::vector<TStaticObject*>& rootObjects = m_pScene->GetOctreeManager()->GetRoot()->GetObjects();
    EXPECT_EQ(4u, rootObjects.size());
    for (const COctreeNode* pChild : m_pScene->GetOctreeManager()->GetRoot()->GetChildren())
        for (const TStaticObject* pRecord : pChild->GetObjects())
            EXPECT_NE(pStraddling, pRecord->pObject);
    EXPECT_EQ(1, m_pScene->CountCulledStaticObjects());

    // Turned round, the other side is culled.
    PlaceCamera(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(-1, 0, 0));
    m_pScene->Update();
    EXPECT_TRUE(pAhead->IsCulled());
    EXPECT_FALSE(pBehind->IsCulled());

    m_pScene->SetOctreeCulling(false);
    EXPECT_EQ(0, m_pScene->CountCulledStaticObjects());
    m_pScene->Update();
    EXPECT_EQ(0, m_pScene->CountCulledStaticObjects());
}

TEST_F(OctreeTest, OnlyObjectsStaticUpToTheRootStay)
{
    Object* pGroup = new Object("Group");
    m_pScene->AddObject(pGroup);
    GeomObject* pUnderGroup = AddSquare("UnderGroup", 0, 0, 0, 1.0f, pGroup);
    // root -> static A -> plain B -> static C: C would stay frozen under a moving B.
    GeomObject* pA = AddSquare("A", 0, 0, 0);
    Object* pB = new Object("B");
    pA->AddChild(pB);
    m_pScene->AddObject(pB);
    GeomObject* pC = AddSquare("C", 1, 0, 0, 0.5f, pB);
    GeomObject* pBone = AddSquare("BoneObj", 3, 0, 0);
    GeomObject* pSkinned = AddSquare("Skinned", 4, 0, 0, 0.5f, nullptr, "BoneObj");
    GeomObject* pKeyed = AddSquare("Keyed", 5, 0, 0);
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    pKeyed->AddMatrixFrame(0.0f, m);
    pKeyed->AddMatrixFrame(1000.0f, m);
    pKeyed->PlayAnimation(0, 1000, 1.0f, 0.0f, -1, false, false);
    GeomObject* pMeshFramed = AddSquare("MeshFramed", 9, 0, 0);
    pMeshFramed->AddMeshFrameTime(0.0f);
    pMeshFramed->AddMeshFrameTime(1.0f);
    pMeshFramed->PlayMeshAnimation(0.0f, 1.0f, 0.0f, 1.0f, -1, false);
    GeomObject* pBillboard = AddSquare("bb_Sign", 6, 0, 0);
    GeomObject* pExcluded = AddSquare("Excluded", 7, 0, 0);
    GeomObject* pExcludedByName = AddSquare("ExcludedByName", 8, 0, 0);
    m_pScene->AddExcludedStaticObject(pExcluded);
    m_pScene->AddExcludedStaticObject("ExcludedByName");
    const size_t uLogBefore = g_log.GetText().size();
    m_pScene->AddExcludedStaticObject("Nobody");
    EXPECT_NE(std::string::npos,
              g_log.GetText().find("Error at function COctreeManager::AddExcludedStaticObject no object with name Nobody\n",
                                   uLogBefore));

    m_pScene->BuildOctree(1, 1);
    EXPECT_TRUE(IsStaticRecord(pA) && pA->IsStatic());
    const struct
    {
        const char* what;
        GeomObject* pObject;
    } dynamicOnes[] = {{"under a group", pUnderGroup},
                       {"under a plain node deeper down", pC},
                       {"a bone", pBone},
                       {"skinned", pSkinned},
                       {"playing key frames", pKeyed},
                       {"playing mesh frames", pMeshFramed},
                       {"a billboard", pBillboard},
                       {"excluded", pExcluded},
                       {"excluded by name", pExcludedByName}};
    for (const auto& c : dynamicOnes)
    {
        EXPECT_FALSE(IsStaticRecord(c.pObject)) << c.what;
        EXPECT_FALSE(c.pObject->IsStatic()) << c.what;
        EXPECT_EQ(m_pScene->GetOctreeManager(), c.pObject->GetOctree()) << c.what;
    }
}

TEST_F(OctreeTest, ObjectsThatMoveOrGoLeaveTheTree)
{
    GeomObject* pSwaying = AddSquare("Swaying", 0, 0, 0);
    GeomObject* pMoved = AddSquare("Moved", 1, 0, 0);
    GeomObject* pRemoved = AddSquare("Removed", 2, 0, 0);
    GeomObject* pDeleted = AddSquare("Deleted", 3, 0, 0);
    GeomObject* pExcluded = AddSquare("ExcludedThenDeleted", 4, 0, 0);
    m_pScene->AddExcludedStaticObject(pExcluded);
    m_pScene->BuildOctree(1, 1);
    ASSERT_EQ(4u, m_pScene->GetOctreeManager()->GetStaticObjects().size());

    CNoiseRotation sway;
    sway.SetStrength(0.1f);
    pSwaying->AddModifier(&sway);
    pMoved->SetLocalPosition(1.0f, 5.0f, 0.0f);
    m_pScene->RemoveObject(pRemoved);
    m_pScene->RemoveObject(pDeleted);
    delete pDeleted;
    m_pScene->RemoveObject(pExcluded);
    delete pExcluded;
    m_pScene->Update();
    pSwaying->RemoveModifier(&sway);

    EXPECT_FALSE(IsStaticRecord(pSwaying) || pSwaying->IsStatic());
    EXPECT_FALSE(IsStaticRecord(pMoved) || pMoved->IsStatic());
    EXPECT_FLOAT_EQ(5.0f, pMoved->GetWorldMatrix()->_42) << "a moved node updates again";
    EXPECT_FALSE(IsStaticRecord(pRemoved));
    EXPECT_TRUE(m_pScene->GetOctreeManager()->GetStaticObjects().empty());
    EXPECT_TRUE(m_pScene->GetOctreeManager()->GetExcludedObjects().empty());
    EXPECT_TRUE(m_pScene->GetOctreeManager()->GetRoot()->GetObjects().empty());
    delete pRemoved;
}

TEST_F(OctreeTest, RemovedAndDeletedOccludersLeaveTheCuller)
{
    GeomObject* pOccluder = AddSquare("WallOccluder", -5.0f, -5.0f, 0.0f, 10.0f);
    COcclusionCuller* pCuller = m_pScene->GetOcclusionCuller();
    PlaceCamera(D3DXVECTOR3(0, 0, 50), D3DXVECTOR3(0, 0.01f, 0));
    m_pScene->Update();
    ASSERT_EQ(1u, pCuller->GetActiveOccluders().size());
    m_pScene->RemoveObject(pOccluder);
    EXPECT_TRUE(pCuller->GetOccluders().empty());
    EXPECT_TRUE(pCuller->GetActiveOccluders().empty());
    delete pOccluder;

    // Deleted without leaving anything first: the destructor takes it out of the culler and the
    // octree's exclusions.
    GeomObject* pLoose = new GeomObject("LooseOccluder");
    Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(1)), nullptr, pLoose, 0, false);
    pMesh->SetOcclusionCuller(pCuller);
    pLoose->AddMesh(pMesh);
    pCuller->AddBoxOccluder(pLoose, D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, 1, 0));
    pLoose->SetOctree(m_pScene->GetOctreeManager());
    m_pScene->AddExcludedStaticObject(pLoose);
    m_pScene->Update();
    delete pLoose;
    EXPECT_TRUE(pCuller->GetOccluders().empty());
    EXPECT_TRUE(pCuller->GetActiveOccluders().empty());
    EXPECT_TRUE(m_pScene->GetOctreeManager()->GetExcludedObjects().empty());
    m_pScene->Update();
}

TEST_F(OctreeTest, TheDumpAndTheStatisticsReadAsGiven)
{
    AddSquare("Beta", 0, 5, 0);
    AddSquare("Alpha", 5, 0, 0);
    AddSquare("Gamma", -500, 0, 0);
    m_pScene->BuildOctree(1, 1);
    PlaceCamera(D3DXVECTOR3(0, -20, 0), D3DXVECTOR3(0, 0, 0));
    m_pScene->Update();
    const size_t uBefore = g_log.GetText().size();
    m_pScene->DumpStaticObjects();
    const std::string strLog = g_log.GetText().substr(uBefore);
    const char* lines[] = {"==================================================\n", "= Scene static objects (3)\n",
                           "(   1) Static object: \"Alpha\"\n", "(   2) Static object: \"Beta\"\n",
                           "(   3) Static object: \"Gamma\"\n", "==================================================\n"};
    size_t uAt = 0;
    for (const char* szLine : lines)
    {
        uAt = strLog.find(szLine, uAt);
        ASSERT_NE(std::string::npos, uAt) << szLine;
    }
    COctreeManager* pOctree = m_pScene->GetOctreeManager();
    EXPECT_EQ("Total object count: 3", pOctree->GetStatisticsText(0));
    EXPECT_EQ("Cctree occluded count: 1", pOctree->GetStatisticsText(1));

    CDebugInfo* pInfo = CDebugInfo::Instance();
    pInfo->Clear();
    m_pScene->DrawOctreeDebug();
    // 12 edges for each of the three records and for each of the empty octants.
    unsigned uEmpty = 0;
    for (const COctreeNode* pChild : pOctree->GetRoot()->GetChildren())
        uEmpty += pChild->GetObjects().empty() ? 1u : 0u;
    EXPECT_EQ(2u * 12u * (3u + uEmpty), pInfo->GetLines().GetVertexCount());
    pInfo->Clear();
}

TEST_F(OctreeTest, AnOccludedMeshDrawsTheFrameAfterOcclusionCullingIsSwitchedOff)
{
    AddSquare("WallOccluder", -5.0f, -5.0f, 0.0f, 10.0f);
    AddSquare("Hidden", -0.5f, -0.5f, -10.0f, 1.0f);
    PlaceCamera(D3DXVECTOR3(0, 0, 50), D3DXVECTOR3(0, 0.01f, 0));
    const auto drawsOfAFrame = [this] {
        const size_t uBefore = m_device.m_indexedDraws.size();
        m_pScene->Update();
        return m_device.m_indexedDraws.size() - uBefore;
    };
    ASSERT_EQ(0u, drawsOfAFrame()) << "behind the wall";
    // The switch stops the culler's updates; the occluders of the last one must go with it.
    m_pScene->SetOcclusionCulling(false);
    EXPECT_EQ(1u, drawsOfAFrame());
    m_pScene->SetOcclusionCulling(true);
    EXPECT_EQ(0u, drawsOfAFrame());
}

namespace
{
// The cull in its plainest form: every flag cleared, then from the root each node with records
// counts its 8 corners inside each plane; one wholly outside a plane culls its records, one with
// all 48 inside keeps them, one partly visible goes down to its children.
void PlainCull(const COctreeNode* pNode, const D3DXPLANE* pPlanes, std::map<const GeomObject*, bool>* pCulled)
{
    if (pNode->GetObjects().empty())
        return;
    const D3DXVECTOR3 &lo = pNode->GetMin(), &hi = pNode->GetMax();
    int iInside = 0;
    for (int p = 0; p < Camera::PlaneCount; ++p)
    {
        int iPlaneInside = 0;
        for (int k = 0; k < 8; ++k)
        {
            const D3DXVECTOR3 corner(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
            iPlaneInside += pPlanes[p].a * corner.x + pPlanes[p].b * corner.y + pPlanes[p].c * corner.z +
                                    pPlanes[p].d >
                                0.0f;
        }
        if (iPlaneInside == 0)
        {
            for (const TStaticObject* pRecord : pNode->GetObjects())
                (*pCulled)[pRecord->pObject] = true;
            return;
        }
        iInside += iPlaneInside;
    }
    if (iInside == 8 * Camera::PlaneCount)
    {
        for (const TStaticObject* pRecord : pNode->GetObjects())
            (*pCulled)[pRecord->pObject] = false;
        return;
    }
    for (const COctreeNode* pChild : pNode->GetChildren())
        PlainCull(pChild, pPlanes, pCulled);
}
}  // namespace

// The per-frame cull writes each flag once and skips corners and planes it can; whatever the
// boxes (straddling splits, lying on them, flat, inverted, infinite), the tree's shape and the
// view, the flags must come out as the plain walk leaves them, also after records leave.
TEST_F(OctreeTest, TheCullMarksWhatThePlainWalkMarks)
{
    const int iObjects = 400;
    std::vector<GeomObject*> objects;
    for (int i = 0; i < iObjects; ++i)
        objects.push_back(AddSquare("Box" + std::to_string(i), 0, 0, 0));
    PlaceCamera(D3DXVECTOR3(50, 50, 50), D3DXVECTOR3(100, 50, 50));
    const struct
    {
        D3DXVECTOR3 eye, at;
        float fFar;
    } views[] = {
        // The near plane culls the low half in x whole and cuts the high one; then it cuts a
        // record lying on that split (the fourth below) on both sides.
        {{50.01f, 37, 37}, {100, 37, 37}, 1000},  {{50, 24, 40}, {50, 100, 40}, 1000},
        {{50, 50, 50}, {100, 50, 50}, 1000},    {{50, 50, 50}, {0, 50, 50}, 1000},
        {{50, 50, 50}, {50, 100, 50}, 40},      {{50, 50, 50}, {60, 60, 0}, 1000},
        {{-80, -80, 50}, {50, 50, 50}, 1000},   {{-80, -80, 50}, {50, 50, 50}, 150},
        {{200, 50, 50}, {50, 50, 50}, 1000},    {{200, 50, 50}, {400, 50, 50}, 1000},
        {{50, 50, 300}, {50, 50.01f, 0}, 1000}, {{12.5f, 25, 37.5f}, {13, 90, 37.5f}, 30},
        {{25, 75, 100}, {75, 25, 0}, 1000},     {{0, 0, 0}, {100, 100, 100}, 1000},
        {{100, 0, 50}, {0, 100, 50}, 70},       {{50, -5, 50}, {50, 10, 50}, 1000},
    };
    unsigned uSeed = 12345u;
    auto random = [&uSeed](float fRange) {
        uSeed = uSeed * 1664525u + 1013904223u;
        return float(uSeed >> 8) / float(1u << 24) * fRange;
    };
    auto checkAllViews = [&](const char* szWhat, const std::vector<GeomObject*>& gone) {
        for (const auto& v : views)
        {
            m_pCamera->SetFarPlane(v.fFar);
            PlaceCamera(v.eye, v.at);
            m_pScene->Update();
            std::map<const GeomObject*, bool> expected;
            for (const TStaticObject* pRecord : m_pScene->GetOctreeManager()->GetStaticObjects())
                expected[pRecord->pObject] = false;
            PlainCull(m_pScene->GetOctreeManager()->GetRoot(), Camera::GetCurrentFrustumPlanes(), &expected);
            int iWrong = 0;
            for (const auto& entry : expected)
                iWrong += entry.first->IsCulled() != entry.second;
            for (const GeomObject* pGone : gone)
                iWrong += pGone->IsCulled();
            EXPECT_EQ(0, iWrong) << szWhat << ", eye (" << v.eye.x << ", " << v.eye.y << ", " << v.eye.z << ")";
        }
    };
    // Layout 0 keeps every box finite; layout 1 adds inverted and infinite ones, which make the
    // whole tree's boxes irregular.
    for (int iLayout = 0; iLayout < 2; ++iLayout)
    {
        m_pScene->BuildOctree(1, 1);
        const std::vector<TStaticObject*>& records = m_pScene->GetOctreeManager()->GetStaticObjects();
        ASSERT_EQ(size_t(iObjects), records.size());
        for (size_t i = 0; i < records.size(); ++i)
        {
            TStaticObject& record = *records[i];
            for (int a = 0; a < 3; ++a)
            {
                switch (i % 4)
                {
                case 0:  // anywhere, any size
                    record.min[a] = random(70.0f);
                    record.max[a] = record.min[a] + random(30.0f);
                    break;
                case 1:  // on the split planes of several levels, or between two of them
                    record.min[a] = 12.5f * float(int(random(8.0f)));
                    record.max[a] = record.min[a] + (i % 8 == 1 ? 0.0f : 12.5f);
                    break;
                case 2:  // small, often flat in one axis
                    record.min[a] = random(99.0f);
                    record.max[a] = record.min[a] + (a == int(i / 4 % 3) ? 0.0f : random(1.0f));
                    break;
                default:  // across the middle
                    record.min[a] = 50.0f - random(20.0f);
                    record.max[a] = 50.0f + random(20.0f);
                    break;
                }
            }
        }
        records[0]->min = D3DXVECTOR3(0, 0, 0);
        records[1]->max = D3DXVECTOR3(100, 100, 100);
        // Flat on the first split in x, so in two children; a point in all eight.
        records[4]->min = D3DXVECTOR3(50, 30, 30);
        records[4]->max = D3DXVECTOR3(50, 45, 45);
        records[6]->min = records[6]->max = D3DXVECTOR3(50, 50, 50);
        if (iLayout == 1)
        {
            std::swap(records[2]->min.y, records[2]->max.y);
            records[3]->max.x = std::numeric_limits<float>::infinity();
            records[5]->min.z = -std::numeric_limits<float>::infinity();
        }
        const struct
        {
            int mode, depth;
        } shapes[] = {{1, 0}, {1, 2}, {1, 4}, {2, 3}, {2, 6}, {3, 2}};
        for (const auto& s : shapes)
        {
            m_pScene->GetOctreeManager()->Rebuild(s.mode, s.depth);
            const std::string strWhat = "layout " + std::to_string(iLayout) + ", mode " + std::to_string(s.mode) +
                                        " depth " + std::to_string(s.depth);
            checkAllViews(strWhat.c_str(), {});
        }
        m_pScene->GetOctreeManager()->Rebuild(1, 4);
        std::vector<GeomObject*> gone;
        for (int i = 0; i < iObjects; i += 7)
        {
            m_pScene->RemoveFromOctree(objects[size_t(i)]);
            gone.push_back(objects[size_t(i)]);
        }
        checkAllViews(iLayout == 0 ? "layout 0 after removals" : "layout 1 after removals", gone);
    }
}
