#include "Engine/OctreeManager.h"

#include "Engine/Camera.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Object.h"

#include <algorithm>

void COctreeNode::CullFrustum()
{
    if (m_objects.empty())
        return;
    TestFrustum();
    if (m_bFullyInside || !m_bVisible)
    {
        SetObjectsCulled(!m_bVisible);
        return;
    }
    for (COctreeNode* pChild : m_children)
        pChild->CullFrustum();
}

bool COctreeNode::TestFrustum()
{
    m_bVisible = !m_corners.empty();
    m_bFullyInside = false;
    if (!m_bVisible)
        return false;
    const D3DXPLANE* pPlanes = Camera::GetCurrentFrustumPlanes();
    size_t uInside = 0;
    for (int i = 0; i < Camera::PlaneCount; ++i)
    {
        const size_t uPlaneInside = size_t(std::count_if(m_corners.begin(), m_corners.end(), [&](const D3DXVECTOR3& p) {
            return PlaneDotCoord(pPlanes[i], p) > 0.0f;
        }));
        if (uPlaneInside == 0)
        {
            m_bVisible = false;
            return false;
        }
        uInside += uPlaneInside;
    }
    m_bFullyInside = uInside == m_corners.size() * Camera::PlaneCount;
    return true;
}

void COctreeNode::RemoveObject(const TStaticObject* pRecord)
{
    auto it = std::find(m_objects.begin(), m_objects.end(), pRecord);
    if (it != m_objects.end())
        m_objects.erase(it);
    for (COctreeNode* pChild : m_children)
        pChild->RemoveObject(pRecord);
}

void COctreeNode::Clear()
{
    for (COctreeNode* pChild : m_children)
        delete pChild;
    m_children.clear();
    m_objects.clear();
    m_corners.clear();
}

int COctreeNode::GetChildCount(int mode)
{
    return mode == 1 ? 8 : mode == 2 ? 4 : 0;
}

void COctreeNode::SetObjectsCulled(bool bCulled)
{
    for (TStaticObject* pRecord : m_objects)
        *pRecord->pCulled = bCulled;
}

COctreeManager::COctreeManager(Scene* pScene) : m_pScene(pScene), m_pRoot(new COctreeNode) {}

COctreeManager::~COctreeManager()
{
    for (TStaticObject* pRecord : m_staticObjects)
        delete pRecord;
    delete m_pRoot;
}

void COctreeManager::Cull()
{
    if (m_staticObjects.empty() || !m_bEnabled)
        return;
    ResetCulled();
    m_pRoot->CullFrustum();
}

void COctreeManager::RemoveObject(Object* pObject)
{
    if (!pObject || pObject->GetTypeId() != Object::KindGeometry)
        return;
    auto it = std::find_if(m_staticObjects.begin(), m_staticObjects.end(),
                           [&](const TStaticObject* pRecord) { return pRecord->pObject == pObject; });
    if (it == m_staticObjects.end())
        return;
    TStaticObject* pRecord = *it;
    m_pRoot->RemoveObject(pRecord);
    m_staticObjects.erase(it);
    *pRecord->pCulled = false;
    delete pRecord;
}

void COctreeManager::SetEnabled(bool bEnabled)
{
    if (!bEnabled)
        ResetCulled();
    m_bEnabled = bEnabled;
}

void COctreeManager::ResetCulled()
{
    for (TStaticObject* pRecord : m_staticObjects)
        *pRecord->pCulled = false;
}

int COctreeManager::CountCulled() const
{
    return int(std::count_if(m_staticObjects.begin(), m_staticObjects.end(),
                             [](const TStaticObject* pRecord) { return *pRecord->pCulled; }));
}
