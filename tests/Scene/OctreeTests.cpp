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
