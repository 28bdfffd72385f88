#include "Engine/OctreeManager.h"

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/GeomObject.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Log.h"
#include "Engine/Mesh.h"
#include "Engine/Object.h"
#include "Engine/Scene.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>

namespace
{
// Corners in the node order: min, max, then (min, min, max), (min, max, max), (max, min, max),
// (max, min, min), (max, max, min), (min, max, min) by x, y, z.
void FillCorners(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, D3DXVECTOR3* pCorners)
{
    pCorners[0] = D3DXVECTOR3(lo.x, lo.y, lo.z);
    pCorners[1] = D3DXVECTOR3(hi.x, hi.y, hi.z);
    pCorners[2] = D3DXVECTOR3(lo.x, lo.y, hi.z);
    pCorners[3] = D3DXVECTOR3(lo.x, hi.y, hi.z);
    pCorners[4] = D3DXVECTOR3(hi.x, lo.y, hi.z);
    pCorners[5] = D3DXVECTOR3(hi.x, lo.y, lo.z);
    pCorners[6] = D3DXVECTOR3(hi.x, hi.y, lo.z);
    pCorners[7] = D3DXVECTOR3(lo.x, hi.y, lo.z);
}

bool Contains(const D3DXVECTOR3& nodeMax, const D3DXVECTOR3& nodeMin, const TStaticObject& record)
{
    return nodeMax.x >= record.max.x && nodeMax.y >= record.max.y && nodeMax.z >= record.max.z &&
           record.min.x >= nodeMin.x && record.min.y >= nodeMin.y && record.min.z >= nodeMin.z;
}
}  // namespace

void DrawDebugBox(const D3DXCOLOR& colour, const D3DXVECTOR3& min, const D3DXVECTOR3& max)
{
    static const int edges[12][2] = {{7, 3}, {3, 1}, {1, 6}, {6, 7}, {0, 2}, {2, 4},
                                     {4, 5}, {5, 0}, {7, 0}, {3, 2}, {1, 4}, {6, 5}};
    D3DXVECTOR3 corners[8];
    FillCorners(min, max, corners);
    CDebugInfo* pInfo = CDebugInfo::Instance();
    for (const auto& edge : edges)
        pInfo->AddLine(&corners[edge[0]], &corners[edge[1]], &colour);
}

void TStaticObject::UpdateBoundingPoints()
{
    if (pObject->GetMeshCount() == 0)
    {
        g_log.Printf("Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
                     pObject->Object::GetName().c_str());
        max = min = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
        return;
    }
    pObject->GetBoundsMax(&max, false);
    pObject->GetBoundsMin(&min, false);
}

void TStaticObject::DebugDraw() const
{
    DrawDebugBox(D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f), min, max);
}

void COctreeNode::Build(const std::vector<TStaticObject*>& objects, int mode, COctreeNode* pParent, int depth)
{
    std::vector<TStaticObject*> shared;
    BuildNode(objects, mode, pParent, depth, &shared);
    // Two records of one object would otherwise write its flag on two paths in another order.
    std::vector<TStaticObject*> byObject(m_objects);
    std::sort(byObject.begin(), byObject.end(),
              [](const TStaticObject* a, const TStaticObject* b) { return std::less<GeomObject*>()(a->pObject, b->pObject); });
    for (size_t i = 1; i < byObject.size(); ++i)
        if (byObject[i]->pObject == byObject[i - 1]->pObject)
        {
            shared.push_back(byObject[i - 1]);
            shared.push_back(byObject[i]);
        }
    std::sort(shared.begin(), shared.end());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());
    m_sharedObjects = shared;
    if (!shared.empty())
        RemoveFromOwn(shared);
}

void COctreeNode::BuildNode(const std::vector<TStaticObject*>& objects, int mode, COctreeNode* pParent, int depth,
                            std::vector<TStaticObject*>* pShared)
{
    m_objects.clear();
    m_ownObjects.clear();
    m_sharedObjects.clear();
    if (pParent)
    {
        for (TStaticObject* pRecord : objects)
            if (Contains(m_max, m_min, *pRecord))
                m_objects.push_back(pRecord);
    }
    else
    {
        m_objects = objects;
        m_max = D3DXVECTOR3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
        m_min = D3DXVECTOR3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
        for (const TStaticObject* pRecord : objects)
        {
            D3DXVec3Maximize(&m_max, &m_max, &pRecord->max);
            D3DXVec3Minimize(&m_min, &m_min, &pRecord->min);
        }
    }
    m_corners.resize(8);
    FillCorners(m_min, m_max, m_corners.data());
    m_bRegular = true;
    for (int a = 0; a < 3; ++a)
        m_bRegular = m_bRegular && std::isfinite(m_min[a]) && std::isfinite(m_max[a]) && m_min[a] <= m_max[a];
    m_bWithinParent = m_bRegular && pParent && pParent->m_bRegular;
    for (int a = 0; a < 3 && m_bWithinParent; ++a)
        m_bWithinParent = m_min[a] >= pParent->m_min[a] && m_max[a] <= pParent->m_max[a];
    // An empty node is never visited by the cull, so children under it would be dead weight.
    if (depth <= 0 || m_objects.empty())
    {
        m_ownObjects = m_objects;
        return;
    }
    m_children.resize(size_t(GetChildCount(mode)));
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        COctreeNode* pChild = new COctreeNode;
        m_children[i] = pChild;
        GetChildBox(mode, int(i), &pChild->m_max, &pChild->m_min);
        pChild->BuildNode(m_objects, mode, this, depth - 1, pShared);
    }
    for (TStaticObject* pRecord : m_objects)
    {
        int iHolders = 0;
        for (const COctreeNode* pChild : m_children)
            iHolders += Contains(pChild->m_max, pChild->m_min, *pRecord);
        if (iHolders == 0)
            m_ownObjects.push_back(pRecord);
        else if (iHolders > 1)
            pShared->push_back(pRecord);
    }
}

void COctreeNode::RemoveFromOwn(const std::vector<TStaticObject*>& sorted)
{
    m_ownObjects.erase(std::remove_if(m_ownObjects.begin(), m_ownObjects.end(),
                                      [&](TStaticObject* p) { return std::binary_search(sorted.begin(), sorted.end(), p); }),
                       m_ownObjects.end());
    for (COctreeNode* pChild : m_children)
        pChild->RemoveFromOwn(sorted);
}

void COctreeNode::GetChildBox(int mode, int index, D3DXVECTOR3* pMax, D3DXVECTOR3* pMin) const
{
    const D3DXVECTOR3 c = (m_max + m_min) * 0.5f;
    *pMax = m_max;
    *pMin = m_min;
    if (mode != 1 && mode != 2)
        return;
    (index & 1 ? pMin : pMax)->x = c.x;
    (index & 2 ? pMax : pMin)->y = c.y;
    if (mode == 1)
        (index & 4 ? pMax : pMin)->z = c.z;
}

void COctreeNode::DebugDraw() const
{
    if (m_children.empty() && m_objects.empty())
        DrawDebugBox(D3DXCOLOR(1.0f, 0.0f, 0.0f, 1.0f), m_min, m_max);
    for (const COctreeNode* pChild : m_children)
        pChild->DebugDraw();
}

int COctreeNode::CountNodes() const
{
    int iCount = 1;
    for (const COctreeNode* pChild : m_children)
        iCount += pChild->CountNodes();
    return iCount;
}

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

void COctreeNode::CullFrustumWritingAll(const D3DXPLANE* pPlanes)
{
    for (TStaticObject* pRecord : m_sharedObjects)
        pRecord->pObject->SetCulled(false);
    CullWritingAll(pPlanes, (1u << Camera::PlaneCount) - 1);
}

void COctreeNode::CullWritingAll(const D3DXPLANE* pPlanes, unsigned uMask)
{
    if (m_objects.empty())
        return;
    if (m_bRegular)
        TestPlanes(pPlanes, &uMask);
    else
    {
        TestFrustum();
        uMask = (1u << Camera::PlaneCount) - 1;
    }
    if (m_bFullyInside || !m_bVisible)
    {
        SetObjectsCulled(!m_bVisible);
        return;
    }
    for (TStaticObject* pRecord : m_ownObjects)
        pRecord->pObject->SetCulled(false);
    for (COctreeNode* pChild : m_children)
        pChild->CullWritingAll(pPlanes, pChild->m_bWithinParent ? uMask : (1u << Camera::PlaneCount) - 1);
}

// Rounding is monotonic, so the corner taking the larger term on each axis has the largest
// computed distance of the 8, and the one taking the smaller terms the smallest.
void COctreeNode::TestPlanes(const D3DXPLANE* pPlanes, unsigned* pMask)
{
    m_bVisible = true;
    m_bFullyInside = false;
    unsigned uMask = *pMask;
    for (int i = 0; i < Camera::PlaneCount; ++i)
    {
        if (!(uMask & (1u << i)))
            continue;
        const D3DXPLANE& plane = pPlanes[i];
        const D3DXVECTOR3 farthest(plane.a >= 0.0f ? m_max.x : m_min.x, plane.b >= 0.0f ? m_max.y : m_min.y,
                                   plane.c >= 0.0f ? m_max.z : m_min.z);
        if (!(PlaneDotCoord(plane, farthest) > 0.0f))
        {
            m_bVisible = false;
            return;
        }
        const D3DXVECTOR3 nearest(plane.a >= 0.0f ? m_min.x : m_max.x, plane.b >= 0.0f ? m_min.y : m_max.y,
                                  plane.c >= 0.0f ? m_min.z : m_max.z);
        if (PlaneDotCoord(plane, nearest) > 0.0f)
            uMask &= ~(1u << i);
    }
    m_bFullyInside = uMask == 0;
    *pMask = uMask;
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
    m_ownObjects.erase(std::remove(m_ownObjects.begin(), m_ownObjects.end(), pRecord), m_ownObjects.end());
    m_sharedObjects.erase(std::remove(m_sharedObjects.begin(), m_sharedObjects.end(), pRecord),
                          m_sharedObjects.end());
    for (COctreeNode* pChild : m_children)
        pChild->RemoveObject(pRecord);
}

void COctreeNode::Clear()
{
    for (COctreeNode* pChild : m_children)
        delete pChild;
    m_children.clear();
    m_objects.clear();
    m_ownObjects.clear();
    m_sharedObjects.clear();
    m_corners.clear();
    m_bRegular = m_bWithinParent = false;
}

int COctreeNode::GetChildCount(int mode)
{
    return mode == 1 ? 8 : mode == 2 ? 4 : 0;
}

void COctreeNode::SetObjectsCulled(bool bCulled)
{
    for (TStaticObject* pRecord : m_objects)
        pRecord->pObject->SetCulled(bCulled);
}

COctreeManager::COctreeManager(Scene* pScene) : m_pScene(pScene), m_pRoot(new COctreeNode) {}

COctreeManager::~COctreeManager()
{
    for (TStaticObject* pRecord : m_staticObjects)
    {
        if (pRecord->pObject->GetOctree() == this)
            pRecord->pObject->SetOctree(nullptr);
        delete pRecord;
    }
    delete m_pRoot;
}

void COctreeManager::Build(int mode, int depth)
{
    if (depth < 0)
    {
        g_log.Printf("COctreeManager::Build: depth %d is negative, the octree is not built\n", depth);
        return;
    }
    CollectStaticObjects();
    for (TStaticObject* pRecord : m_staticObjects)
        pRecord->UpdateBoundingPoints();
    m_pRoot->Build(m_staticObjects, mode, nullptr, depth);
    m_bTreeHoldsRecords = true;
}

void COctreeManager::Rebuild(int mode, int depth)
{
    if (depth < 0)
    {
        g_log.Printf("COctreeManager::Rebuild: depth %d is negative, the octree is not built\n", depth);
        return;
    }
    m_pRoot->Clear();
    m_pRoot->Build(m_staticObjects, mode, nullptr, depth);
    m_bTreeHoldsRecords = true;
}

// A second collection would otherwise add a second record for every object.
void COctreeManager::ClearRecords()
{
    m_pRoot->Clear();
    m_bTreeHoldsRecords = false;
    for (TStaticObject* pRecord : m_staticObjects)
    {
        pRecord->pObject->SetCulled(false);
        pRecord->pObject->SetStatic(false);
        delete pRecord;
    }
    m_staticObjects.clear();
}

bool COctreeManager::IsExcluded(const GeomObject* pObject) const
{
    return std::find(m_excludedObjects.begin(), m_excludedObjects.end(), pObject) != m_excludedObjects.end();
}

void COctreeManager::CollectStaticObjects()
{
    ClearRecords();
    if (!m_pScene)
        return;
    std::vector<GeomObject*> bones;
    m_pScene->ForEachObject(".*", [&](Object* pNode) {
        if (pNode->GetTypeId() != Object::KindGeometry)
            return;
        GeomObject* pObject = static_cast<GeomObject*>(pNode);
        pObject->SetOctree(this);
        if (pObject->GetMeshCount() == 0 || pObject->IsBillboard())
            return;
        bool bSkinned = false;
        for (int i = 0; i < pObject->GetMeshCount(); ++i)
        {
            const Mesh* pMesh = pObject->GetMesh(i);
            bSkinned = bSkinned || pMesh->IsSkinned() || pMesh->GetBoneCount() > 0;
            for (unsigned b = 0; b < pMesh->GetBoneCount(); ++b)
            {
                GeomObject* pBone = m_pScene->GetGeomObject(pMesh->GetBone(b).first);
                if (pBone && std::find(bones.begin(), bones.end(), pBone) == bones.end())
                    bones.push_back(pBone);
            }
        }
        // A frozen node would stop playing: its world matrix is no longer recomputed.
        const bool bMoving = pObject->IsAnimationRunning() || pObject->IsMeshAnimationPlaying();
        if (bSkinned || bMoving || IsExcluded(pObject))
            return;
        pObject->SetStatic(true);
        m_staticObjects.push_back(new TStaticObject{pObject, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)});
    });
    for (GeomObject* pBone : bones)
        pBone->MakeDynamic();
    MakeDynamicBelow(m_pScene->GetRoot());
}

// A static node under a moving one would keep a stale world matrix: every level counts, not only
// the root's children.
void COctreeManager::MakeDynamicBelow(Object* pNode)
{
    for (int i = 0; i < pNode->GetChildCount(); ++i)
    {
        Object* pChild = pNode->GetChild(i);
        if (!pChild->IsStatic())
            pChild->MakeDynamic();
        else
            MakeDynamicBelow(pChild);
    }
}

void COctreeManager::AddExcludedStaticObject(const std::string& strName)
{
    GeomObject* pObject = m_pScene ? m_pScene->GetGeomObject(strName) : nullptr;
    if (!pObject)
    {
        g_log.Printf("Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
                     strName.c_str());
        return;
    }
    AddExcludedObject(pObject);
}

void COctreeManager::AddExcludedObject(GeomObject* pObject)
{
    if (pObject)
        m_excludedObjects.push_back(pObject);
}

void COctreeManager::SetMeshVisibilityTests(bool bOn)
{
    for (TStaticObject* pRecord : m_staticObjects)
        for (int i = 0; i < pRecord->pObject->GetMeshCount(); ++i)
            pRecord->pObject->GetMesh(i)->SetVisibilityTest(bOn);
}

void COctreeManager::DumpStaticObjects() const
{
    g_log.Printf("==================================================\n");
    g_log.Printf("= Scene static objects (%d)\n", int(m_staticObjects.size()));
    int iNumber = 1;
    for (const TStaticObject* pRecord : m_staticObjects)
        g_log.Printf("(% 4i) Static object: \"%s\"\n", iNumber++, pRecord->pObject->Object::GetName().c_str());
    g_log.Printf("==================================================\n");
}

void COctreeManager::DebugDraw() const
{
    DrawStatistics();
    m_pRoot->DebugDraw();
    for (const TStaticObject* pRecord : m_staticObjects)
        pRecord->DebugDraw();
}

void COctreeManager::DrawStatistics() const
{
    const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
    CDebugInfo::Instance()->DrawText(200, 100, GetStatisticsText(0).c_str(), &white);
    CDebugInfo::Instance()->DrawText(200, 120, GetStatisticsText(1).c_str(), &white);
}

std::string COctreeManager::GetStatisticsText(int iLine) const
{
    char szText[64];
    if (iLine == 0)
        std::snprintf(szText, sizeof(szText), "Total object count: %u", unsigned(m_staticObjects.size()));
    else
        std::snprintf(szText, sizeof(szText), "Cctree occluded count: %d", CountCulled());
    return szText;
}

void COctreeManager::ForgetObject(Object* pObject)
{
    RemoveObject(pObject);
    m_excludedObjects.erase(std::remove(m_excludedObjects.begin(), m_excludedObjects.end(), pObject),
                            m_excludedObjects.end());
}

void COctreeManager::Cull()
{
    if (m_staticObjects.empty() || !m_bEnabled)
        return;
    const D3DXPLANE* pPlanes = Camera::GetCurrentFrustumPlanes();
    bool bFinite = true;
    for (int i = 0; i < Camera::PlaneCount; ++i)
        bFinite = bFinite && std::isfinite(pPlanes[i].a) && std::isfinite(pPlanes[i].b) &&
                  std::isfinite(pPlanes[i].c) && std::isfinite(pPlanes[i].d);
    if (m_bTreeHoldsRecords && bFinite)
    {
        m_pRoot->CullFrustumWritingAll(pPlanes);
        return;
    }
    ResetCulled();
    m_pRoot->CullFrustum();
}

void COctreeManager::RemoveObject(Object* pObject)
{
    if (!pObject || pObject->GetTypeId() != Object::KindGeometry)
        return;
    auto it = std::find_if(m_staticObjects.begin(), m_staticObjects.end(), [&](const TStaticObject* pRecord) {
        return static_cast<Object*>(pRecord->pObject) == pObject;
    });
    if (it == m_staticObjects.end())
        return;
    TStaticObject* pRecord = *it;
    m_pRoot->RemoveObject(pRecord);
    m_staticObjects.erase(it);
    pRecord->pObject->SetCulled(false);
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
        pRecord->pObject->SetCulled(false);
}

int COctreeManager::CountCulled() const
{
    return int(std::count_if(m_staticObjects.begin(), m_staticObjects.end(),
                             [](const TStaticObject* pRecord) { return pRecord->pObject->IsCulled(); }));
}
