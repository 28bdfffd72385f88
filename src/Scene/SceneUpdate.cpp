// The scene's per-frame step and its visibility operations.
#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/LightSet.h"
#include "Engine/Map.h"
#include "Engine/MaxNoiseModifier.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/OctreeManager.h"

// Drawing comes last, after the hierarchy, camera, both cullers and lights have been brought up to
// date for this frame. The active camera is read once, so these steps agree on it.
void Scene::Update()
{
    Camera* pCamera = GetActiveCamera();
    // Without an active camera the consumers keep the camera they had.
    if (pCamera)
    {
        Object::SetBillboardCamera(pCamera);
        MaxNoiseModifier::SetCamera(pCamera);
        EnvironmentMap::SetCamera(pCamera);
        ProjectionMap::SetCamera(pCamera);
    }
    m_pRoot->UpdateHierarchy();
    IDirect3DDevice9* pDevice = CDeviceManager::GetInstance()->GetDevice();
    if (pCamera)
        pCamera->Apply(pDevice);
    m_pOctreeManager->Cull();
    // Unlike the calls above, this one also runs without an active camera and then receives null.
    m_pOcclusionCuller->Update(pCamera);
    m_pLightSet->Apply();
    m_renderQueue.Render(pDevice);
}

void Scene::BuildOctree(int iDepth, int iSplitMode)
{
    // Collection freezes the objects it makes static: their boxes come from this update's world.
    m_pRoot->UpdateHierarchy();
    // Build takes the split mode first, the reverse of this method's order. Both are int, so
    // swapping them would still compile.
    m_pOctreeManager->Build(iSplitMode, iDepth);
}

void Scene::AddExcludedStaticObject(GeomObject* pObject)
{
    m_pOctreeManager->AddExcludedObject(pObject);
}

void Scene::AddExcludedStaticObject(const std::string& strName)
{
    m_pOctreeManager->AddExcludedStaticObject(strName);
}

void Scene::SetOcclusionCulling(bool bOn)
{
    m_pOcclusionCuller->SetEnabled(bOn);
}

void Scene::DrawOctreeDebug()
{
    m_pOctreeManager->DebugDraw();
}

// The object stays registered and queued for drawing; RemoveObject is the call that takes it out
// of the scene.
void Scene::RemoveFromOctree(Object* pObject)
{
    m_pOctreeManager->RemoveObject(pObject);
}

void Scene::SetOctreeCulling(bool bOn)
{
    m_pOctreeManager->SetEnabled(bOn);
}

// Runs the cull step of Update on its own, without drawing a frame.
void Scene::CullOctree()
{
    m_pOctreeManager->Cull();
}

int Scene::CountCulledStaticObjects() const
{
    return m_pOctreeManager->CountCulled();
}

void Scene::DumpStaticObjects()
{
    m_pOctreeManager->DumpStaticObjects();
}
