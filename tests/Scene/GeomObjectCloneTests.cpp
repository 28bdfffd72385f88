// Clones of geometry objects in a scene on the recording device: where they hang, who owns them,
// their materials and their subtrees.
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// A scene holding "Hull" (two meshes of material "Wood") under its root, with a geometry child
// "Keel" and a plain node "Lamp"; "Mast" (material "Wood") beside it.
class GeomObjectCloneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pManager->SetDevice(&m_device);
        m_pScene.reset(new Scene(&m_device));
        m_pWood = new Material();
        m_pWood->SetName("Wood");
        m_pScene->AddMaterial("Wood", m_pWood);
        m_pHull = AddObject("Hull", 2, nullptr);
        m_pKeel = AddObject("Keel", 1, m_pHull);
        m_pMast = AddObject("Mast", 1, nullptr);
        Object* pLamp = new Object("Lamp");
        m_pHull->AddChild(pLamp);
        m_pScene->AddObject(pLamp);
    }
    void TearDown() override
    {
        m_pScene.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    GeomObject* AddObject(const std::string& strName, int iMeshes, Object* pParent)
    {
        GeomObject* pObject = new GeomObject(strName);
        for (int i = 0; i < iMeshes; ++i)
            pObject->AddMesh(new Mesh(MakeGridMessage(MakeGrid(1), "Wood"), m_pScene.get(), pObject, unsigned(i), false));
        if (pParent)
            pParent->AddChild(pObject);
        m_pScene->AddObject(pObject);
        return pObject;
    }
    int RootChildren() const { return m_pScene->GetRoot()->GetChildCount(); }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    std::unique_ptr<Scene> m_pScene;
    Material* m_pWood = nullptr;
    GeomObject* m_pHull = nullptr;
    GeomObject* m_pKeel = nullptr;
    GeomObject* m_pMast = nullptr;
};
}

TEST_F(GeomObjectCloneTest, AnAttachedCloneJoinsTheSceneWithItsGeometrySubtreeAndMaterials)
{
    CLogWatch log;
    GeomObject* pCopy = m_pHull->Clone("_2", m_pScene.get(), nullptr, true, true, true, true);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy, m_pScene->GetGeomObject("Hull_2"));
    EXPECT_EQ(pCopy->GetParent(), m_pScene->GetRoot());
    // The geometry child is cloned under the copy; the plain node is not.
    ASSERT_EQ(pCopy->GetChildCount(), 1);
    GeomObject* pKeelCopy = m_pScene->GetGeomObject("Keel_2");
    EXPECT_EQ(pCopy->GetChild(0), pKeelCopy);
    EXPECT_EQ(m_pScene->GetObject("Lamp_2", Object::KindNode), nullptr);
    EXPECT_EQ(log.Count("child Lamp is no geometry object"), 1);
    EXPECT_EQ(m_pHull->GetChildCount(), 2);

    // One copy of the material, shared by the copies' meshes; the sources keep theirs.
    Material* pWood2 = m_pScene->GetMaterial("Wood_2");
    ASSERT_NE(pWood2, nullptr);
    EXPECT_NE(pWood2, m_pWood);
    EXPECT_EQ(pWood2->GetName(), "Wood_2");
    for (GeomObject* pObject : {pCopy, pKeelCopy})
        for (int i = 0; i < pObject->GetMeshCount(); ++i)
        {
            EXPECT_EQ(pObject->GetMesh(i)->GetMaterial(), pWood2);
            EXPECT_NE(pObject->GetMesh(i)->GetVertexBuffer(), m_pHull->GetMesh(0)->GetVertexBuffer());
        }
    EXPECT_EQ(m_pHull->GetMesh(0)->GetMaterial(), m_pWood);

    // A material of the copied name is taken, not made again; a new parent is honoured.
    const int iMaterials = m_pScene->GetMaterialCount();
    GeomObject* pMastCopy = m_pMast->Clone("_2", m_pScene.get(), m_pKeel, true, false, true, false);
    ASSERT_NE(pMastCopy, nullptr);
    EXPECT_EQ(pMastCopy->GetParent(), m_pKeel);
    EXPECT_EQ(pMastCopy->GetMesh(0)->GetMaterial(), pWood2);
    EXPECT_EQ(m_pScene->GetMaterialCount(), iMaterials);
}

// A copy no scene owns must not stay in a parent's list: whoever owns it may delete it.
TEST_F(GeomObjectCloneTest, ACloneNoSceneOwnsHangsNowhere)
{
    const int iRootChildren = RootChildren();
    std::unique_ptr<GeomObject> pCopy(m_pHull->Clone("_free", m_pScene.get(), nullptr, false, false, false, true));
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy->GetParent(), nullptr);
    EXPECT_EQ(RootChildren(), iRootChildren);
    EXPECT_EQ(m_pScene->GetGeomObject("Hull_free"), nullptr);
    EXPECT_EQ(pCopy->GetMesh(0)->GetMaterial(), m_pWood);
    ASSERT_EQ(pCopy->GetChildCount(), 1);
    std::unique_ptr<Object> pKeelCopy(pCopy->GetChild(0));
    EXPECT_EQ(pKeelCopy->GetName(), "Keel_free");
    EXPECT_EQ(pKeelCopy->GetParent(), pCopy.get());
    EXPECT_EQ(m_pScene->GetGeomObject("Keel_free"), nullptr);
    EXPECT_EQ(m_pHull->GetChildCount(), 2);
}

TEST_F(GeomObjectCloneTest, ACloneTheSceneRefusesIsDropped)
{
    const int iRootChildren = RootChildren();
    CLogWatch log;
    // The name is taken: the scene refuses the copy.
    EXPECT_EQ(m_pHull->Clone("", m_pScene.get(), nullptr, false, false, true, true), nullptr);
    EXPECT_EQ(log.Count("the scene refused its copy Hull"), 1);
    // Without a scene there is nowhere to attach to.
    EXPECT_EQ(m_pHull->Clone("_3", nullptr, nullptr, false, false, true, false), nullptr);
    EXPECT_EQ(log.Count("no scene to attach its copy to"), 1);
    EXPECT_EQ(RootChildren(), iRootChildren);
    EXPECT_EQ(m_pHull->GetChildCount(), 2);
    EXPECT_EQ(m_pScene->GetGeomObject("Keel"), m_pKeel);
}
