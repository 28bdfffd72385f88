// The scene's per-frame step and its visibility operations.
#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/LightSet.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/MaxNoiseModifier.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/OctreeManager.h"

void Scene::Update()
{
    // Without an active camera the consumers keep the camera they had.
    if (m_pActiveCamera)
    {
        Object::SetBillboardCamera(m_pActiveCamera);
        MaxNoiseModifier::SetCamera(m_pActiveCamera);
        EnvironmentMap::SetCamera(m_pActiveCamera);
        ProjectionMap::SetCamera(m_pActiveCamera);
    }
    m_pRoot->UpdateHierarchy();
    IDirect3DDevice9* pDevice = CDeviceManager::GetInstance()->GetDevice();
    if (m_pActiveCamera)
        m_pActiveCamera->Apply(pDevice);
    m_pOctreeManager->Cull();
    m_pOcclusionCuller->Update(m_pActiveCamera);
    m_pLightSet->Apply();
    m_renderQueue.Render(pDevice);
}

void Scene::RemoveFromOctree(Object* pObject)
{
    m_pOctreeManager->RemoveObject(pObject);
}

void Scene::SetOctreeCulling(bool bOn)
{
    m_pOctreeManager->SetEnabled(bOn);
}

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
    const std::vector<TStaticObject*>& objects = m_pOctreeManager->GetStaticObjects();
    g_log.Printf("==================================================\n");
    g_log.Printf("= Scene static objects (%d)\n", int(objects.size()));
    int iNumber = 1;
    for (const TStaticObject* pRecord : objects)
        g_log.Printf("(% 4i) Static object: \"%s\"\n", iNumber++, pRecord->pObject->GetName().c_str());
    g_log.Printf("==================================================\n");
}
