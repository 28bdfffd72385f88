/*
 * Sets the culled flag of static scene geometry that lies outside the camera frustum, using a tree
 * of boxes. Building collects a record per static object, measures its bounds and passes it down
 * the nodes that contain it; the tree is then flattened into arrays in which each subtree owns one
 * continuous range of objects. Cull walks those arrays, gathers ranges with one verdict and writes
 * the flags at the end, or uses the recursive node walk if the frustum planes are not finite. The
 * manager owns the records and the nodes only point at them, so nodes must let go of a record
 * before it is deleted, and a change to the tree must invalidate the flat layout.
 */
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
    // Touching a face counts as contained, so a flat record can fit two siblings: with a split at
    // x = 5, a record whose min.x and max.x are both 5 fits the lower and the upper half.
    return nodeMax.x >= record.max.x && nodeMax.y >= record.max.y && nodeMax.z >= record.max.z &&
           record.min.x >= nodeMin.x && record.min.y >= nodeMin.y && record.min.z >= nodeMin.z;
}

enum
{
    BoxOutside,
    BoxInside,
    BoxPartly
};

// The box (min x, y, z, max x, y, z) by its 8 corners against all planes.
int TestBoxCorners(const float* pBox, const D3DXPLANE* pPlanes)
{
    D3DXVECTOR3 corners[8];
    FillCorners(D3DXVECTOR3(pBox), D3DXVECTOR3(pBox + 3), corners);
    int iInside = 0;
    for (int i = 0; i < Camera::PlaneCount; ++i)
    {
        const int iPlaneInside = int(std::count_if(
            corners, corners + 8, [&](const D3DXVECTOR3& p) { return PlaneDotCoord(pPlanes[i], p) > 0.0f; }));
        // One plane with no corner in front is enough to rule the box out, whatever the others
        // say.
        if (iPlaneInside == 0)
            return BoxOutside;
        iInside += iPlaneInside;
    }
    // Each corner counts once per plane, so only the full total means that all eight are in front
    // of all planes; one short is already partly.
    return iInside == 8 * Camera::PlaneCount ? BoxInside : BoxPartly;
}

// A regular box is tested by each plane's farthest and nearest corner over the planes of the mask
// (rounding is monotonic, so those take the largest and smallest computed distance of the 8); a
// plane the box is wholly inside of leaves the mask for the children within it.
inline int TestBox(const float* pBox, bool bRegular, unsigned* pMask, const D3DXPLANE* pPlanes,
                   const int (*pCornerOf)[6])
{
    // The corner choice needs finite values with min not above max. Other boxes get the full test
    // against all planes, and the mask is refilled because that test does not tell which planes
    // were cleared.
    if (!bRegular)
    {
        *pMask = (1u << Camera::PlaneCount) - 1;
        return TestBoxCorners(pBox, pPlanes);
    }
    unsigned uMask = *pMask;
    // Clearing the lowest set bit each round visits just the planes still in question: a mask of
    // binary 101 gives plane 0, then plane 2. The loop has its own copy, so dropping bits from
    // uMask does not disturb it.
    for (unsigned uLeft = uMask; uLeft != 0; uLeft &= uLeft - 1)
    {
        const int i = __builtin_ctz(uLeft);
        const int* pCorner = pCornerOf[i];
        const D3DXVECTOR3 farthest(pBox[pCorner[0]], pBox[pCorner[1]], pBox[pCorner[2]]);
        // Written as a negated comparison so that a NaN distance counts as not in front, the same
        // as in TestBoxCorners.
        if (!(PlaneDotCoord(pPlanes[i], farthest) > 0.0f))
            return BoxOutside;
        const D3DXVECTOR3 nearest(pBox[pCorner[3]], pBox[pCorner[4]], pBox[pCorner[5]]);
        if (PlaneDotCoord(pPlanes[i], nearest) > 0.0f)
            uMask &= ~(1u << i);
    }
    *pMask = uMask;
    // No plane left in the mask means that the box, or an ancestor around it, was found wholly
    // inside each of them.
    return uMask == 0 ? BoxInside : BoxPartly;
}

// Whether the box is wholly outside a plane, by farthest corners alone: wholly inside or partly
// visible alike leave a plain leaf's records not culled.
inline bool IsBoxOutside(const float* pBox, bool bRegular, unsigned uMask, const D3DXPLANE* pPlanes,
                         const int (*pCornerOf)[6])
{
    // The mask is ignored here, as an irregular box cannot rely on what its parent has passed.
    if (!bRegular)
        return TestBoxCorners(pBox, pPlanes) == BoxOutside;
    for (unsigned uLeft = uMask; uLeft != 0; uLeft &= uLeft - 1)
    {
        const int i = __builtin_ctz(uLeft);
        const int* pCorner = pCornerOf[i];
        const D3DXVECTOR3 farthest(pBox[pCorner[0]], pBox[pCorner[1]], pBox[pCorner[2]]);
        if (!(PlaneDotCoord(pPlanes[i], farthest) > 0.0f))
            return true;
    }
    return false;
}
}  // namespace

void DrawDebugBox(const D3DXCOLOR& colour, const D3DXVECTOR3& min, const D3DXVECTOR3& max)
{
    // Indices into the order of FillCorners. Each pair differs on one axis only: 7 and 3 are (min,
    // max, min) and (min, max, max), an edge along z.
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
        // The record stays usable, but its zero box still counts in the tree and can stretch the
        // root to the world origin.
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

// A child must have its box set before this call, while the root works its own out from the
// records. The node must hold no children yet, since their pointers would be overwritten and not
// freed. The depth is the number of levels below this node, so 0 gives a single node.
void COctreeNode::Build(const std::vector<TStaticObject*>& objects, int mode, COctreeNode* pParent, int depth)
{
    m_objects.clear();
    if (pParent)
    {
        // Records stay in this list even when a child takes them too, so a node's list covers its
        // whole subtree. One that straddles a split simply goes no deeper.
        for (TStaticObject* pRecord : objects)
            if (Contains(m_max, m_min, *pRecord))
                m_objects.push_back(pRecord);
    }
    else
    {
        m_objects = objects;
        // Starts inside out so that the first record replaces both ends. Without records the box
        // stays inverted, and LayOutNode then marks it as not regular.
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
    // An empty node is never visited by the cull, so children under it would be dead weight.
    if (depth <= 0 || m_objects.empty())
        return;
    m_children.resize(size_t(GetChildCount(mode)));
    for (size_t i = 0; i < m_children.size(); ++i)
    {
        COctreeNode* pChild = new COctreeNode;
        m_children[i] = pChild;
        // The child filters records by its own box, so the box has to be in place before its
        // Build.
        GetChildBox(mode, int(i), &pChild->m_max, &pChild->m_min);
        pChild->Build(m_objects, mode, this, depth - 1);
    }
}

void COctreeNode::GetChildBox(int mode, int index, D3DXVECTOR3* pMax, D3DXVECTOR3* pMin) const
{
    // Each index bit picks a half: bit 0 set is the upper x half, bit 1 set the lower y half, bit
    // 2 set the lower z half. For a node from 0 to 10 on all axes in mode 1, index 5 gives x 5 to
    // 10, y 5 to 10 and z 0 to 5.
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
    // Only empty leaves are drawn by the tree itself; the boxes of the records are drawn by the
    // manager.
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

// The plain walk, used when the flat one cannot be. It writes flags only where a node is settled
// as a whole, so records that reach no settled node keep their old flag; the caller must reset all
// flags first.
void COctreeNode::CullFrustum()
{
    if (m_objects.empty())
        return;
    TestFrustum();
    // The list holds the records of all descendants too, so one pass settles the subtree and the
    // children need no test.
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
    // A cleared node has no corners and counts as not visible.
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
    // The sum reaches this product only if no corner failed any plane.
    m_bFullyInside = uInside == m_corners.size() * Camera::PlaneCount;
    return true;
}

// A record sits in every node on its way down, and can sit in two siblings, so the search goes
// through all children. The boxes are not shrunk afterwards.
void COctreeNode::RemoveObject(const TStaticObject* pRecord)
{
    auto it = std::find(m_objects.begin(), m_objects.end(), pRecord);
    if (it != m_objects.end())
        m_objects.erase(it);
    for (COctreeNode* pChild : m_children)
        pChild->RemoveObject(pRecord);
}

// Deletes the child nodes but not the records, which belong to the manager. The box itself is left
// as it was.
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
    // Mode 1 halves all three axes. Mode 2 halves x and y only, so its children keep the full z
    // range. With any other mode the tree is a single node.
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
        // An object that has since been given to another octree keeps that one. The records'
        // objects must still be alive here, because each is read through its pointer.
        if (pRecord->pObject->GetOctree() == this)
            pRecord->pObject->SetOctree(nullptr);
        delete pRecord;
    }
    delete m_pRoot;
}

void COctreeManager::Build(int mode, int depth)
{
    // Refused before anything is touched, so an earlier tree and its records stay in use.
    if (depth < 0)
    {
        g_log.Printf("COctreeManager::Build: depth %d is negative, the octree is not built\n", depth);
        return;
    }
    CollectStaticObjects();
    // Fresh records start with zero boxes, and the tree sorts by these bounds, so they must be
    // measured before it is filled.
    for (TStaticObject* pRecord : m_staticObjects)
        pRecord->UpdateBoundingPoints();
    m_pRoot->Build(m_staticObjects, mode, nullptr, depth);
    m_bTreeHoldsRecords = true;
    LayOutTree();
}

// Changes only the shape of the tree: the records and the bounds measured earlier are used again,
// so objects that were added or have moved since are not picked up.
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
    LayOutTree();
}

// A second collection would otherwise add a second record for every object.
void COctreeManager::ClearRecords()
{
    // The nodes point at the records deleted below, so they are emptied first.
    m_pRoot->Clear();
    m_bTreeHoldsRecords = false;
    m_bLaidOut = false;
    for (TStaticObject* pRecord : m_staticObjects)
    {
        // Once the record is gone, no later Cull would reach the object, and a set flag would hide
        // it for good.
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
    // Runs even without a scene, which then leaves an empty set of records.
    ClearRecords();
    if (!m_pScene)
        return;
    std::vector<GeomObject*> bones;
    m_pScene->ForEachObject(".*", [&](Object* pNode) {
        if (pNode->GetTypeId() != Object::KindGeometry)
            return;
        GeomObject* pObject = static_cast<GeomObject*>(pNode);
        // Set on every geometry node, including those that are turned down as static below.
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
                // Several meshes may name the same bone; it is listed once. A name that finds no
                // object is skipped.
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
    // Bones wait until the walk is over, because a bone visited after the mesh that uses it would
    // be set static again.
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
        // The descent goes on only through static children; at the first one that is not, it stops
        // and leaves the rest to MakeDynamic.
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

// Exclusions are read only while objects are collected, so they must be added before Build. Adding
// one later does not drop an existing record, and Rebuild does not look at them.
void COctreeManager::AddExcludedObject(GeomObject* pObject)
{
    if (pObject)
        m_excludedObjects.push_back(pObject);
}

// Reaches only the objects recorded now; those collected by a later Build are not changed.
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
    // RemoveObject leaves this list alone. A pointer left behind could match a new object created
    // at the same address and exclude it by mistake.
    m_excludedObjects.erase(std::remove(m_excludedObjects.begin(), m_excludedObjects.end(), pObject),
                            m_excludedObjects.end());
}

// Neighbouring siblings' ranges meet, so a span often just grows.
inline void COctreeManager::MarkLaidOut(int iBegin, int iEnd, bool bCulled)
{
    if (iBegin == iEnd)
        return;
    // With a last span of 0 to 4 not culled, a range of 4 to 9 with the same verdict makes it 0 to
    // 9, while a culled one starts a new span.
    if (!m_cullSpans.empty() && m_cullSpans.back().iEnd == iBegin && m_cullSpans.back().bCulled == bCulled)
        m_cullSpans.back().iEnd = iEnd;
    else
        m_cullSpans.push_back(TCullSpan{iBegin, iEnd, bCulled});
}

void COctreeManager::Cull()
{
    // While disabled the flags are left as they are; SetEnabled has already cleared them.
    if (m_staticObjects.empty() || !m_bEnabled)
        return;
    const D3DXPLANE* pPlanes = Camera::GetCurrentFrustumPlanes();
    // Corners are chosen by the signs of the plane normals, which is meaningless for NaN or
    // infinite values; such planes go to the plain walk below.
    bool bFinite = true;
    for (int i = 0; i < Camera::PlaneCount; ++i)
        bFinite = bFinite && std::isfinite(pPlanes[i].a) && std::isfinite(pPlanes[i].b) &&
                  std::isfinite(pPlanes[i].c) && std::isfinite(pPlanes[i].d);
    if (m_bTreeHoldsRecords && bFinite)
    {
        // Removing an object only marks the layout as stale, so several removals between two calls
        // cost one new layout. It must be renewed before the arrays are read, as they may still
        // hold the removed object.
        if (!m_bLaidOut)
            LayOutTree();
        // Per plane, the box entries of its farthest corner (the larger end on each axis the
        // plane's normal points to), then of its nearest.
        int cornerOf[Camera::PlaneCount][6];
        for (int i = 0; i < Camera::PlaneCount; ++i)
        {
            const float normal[3] = {pPlanes[i].a, pPlanes[i].b, pPlanes[i].c};
            for (int a = 0; a < 3; ++a)
            {
                // Box entries 0 to 2 are the minimum and 3 to 5 the maximum. A normal of (1, -1,
                // 0) gives 3, 1, 5 as the farthest corner and 0, 4, 2 as the nearest.
                cornerOf[i][a] = normal[a] >= 0.0f ? 3 + a : a;
                cornerOf[i][3 + a] = normal[a] >= 0.0f ? a : 3 + a;
            }
        }
        // Partly visible nodes give their shared objects no span, so those need a known start.
        // Other objects stand in the layout once and always get their flag from a span.
        for (GeomObject* pObject : m_cullShared)
            pObject->SetCulled(false);
        m_cullSpans.clear();
        const TCullNode& root = m_cullNodes[0];
        unsigned uMask = (1u << Camera::PlaneCount) - 1;
        const int iState =
            root.iBegin == root.iEnd ? BoxPartly : TestBox(root.box, root.bRegular, &uMask, pPlanes, cornerOf);
        // Only a partly visible root needs the walk; otherwise one span settles every object.
        if (iState == BoxPartly)
            CullLaidOut(0, uMask, pPlanes, cornerOf);
        else
            MarkLaidOut(root.iBegin, root.iEnd, iState == BoxOutside);
        // The flags live in the objects, far apart in memory: one tight pass of stores after the
        // walk costs less than stores between the tests. The spans keep the walk's order.
        for (const TCullSpan& span : m_cullSpans)
            for (int i = span.iBegin; i < span.iEnd; ++i)
                m_cullObjects[size_t(i)]->SetCulled(span.bCulled);
        return;
    }
    // CullFrustum leaves unsettled records untouched, so last frame's flags must go first.
    ResetCulled();
    m_pRoot->CullFrustum();
}

// Two records of one object, or a record that two children hold, would have their flag written on
// two paths of the walk: those are cleared first and then written only where the plain walk would.
void COctreeManager::LayOutTree()
{
    std::vector<GeomObject*> shared;
    std::function<void(const COctreeNode*)> findShared = [&](const COctreeNode* pNode) {
        for (const TStaticObject* pRecord : pNode->GetObjects())
        {
            // Uses the same containment test as the node's Build, so the count is the number of
            // children that really hold the record.
            int iHolders = 0;
            for (const COctreeNode* pChild : pNode->GetChildren())
                iHolders += Contains(pChild->GetMax(), pChild->GetMin(), *pRecord);
            if (iHolders > 1)
                shared.push_back(pRecord->pObject);
        }
        for (const COctreeNode* pChild : pNode->GetChildren())
            findShared(pChild);
    };
    findShared(m_pRoot);
    std::vector<GeomObject*> byObject;
    for (const TStaticObject* pRecord : m_pRoot->GetObjects())
        byObject.push_back(pRecord->pObject);
    // Sorting puts records of the same object side by side. Plain < on unrelated pointers has no
    // guaranteed order, but std::less has.
    std::sort(byObject.begin(), byObject.end(), std::less<GeomObject*>());
    for (size_t i = 1; i < byObject.size(); ++i)
        if (byObject[i] == byObject[i - 1])
            shared.push_back(byObject[i]);
    // LayOutNode searches this list by halves, so it has to be sorted, in the same order as the
    // search uses. An object added several times above is reduced to one entry.
    std::sort(shared.begin(), shared.end(), std::less<GeomObject*>());
    shared.erase(std::unique(shared.begin(), shared.end()), shared.end());

    m_cullShared = shared;
    // LayOutNode fills a slot that its caller has reserved, so the root's slot must exist first.
    m_cullNodes.assign(1, TCullNode());
    m_cullObjects.clear();
    LayOutNode(m_pRoot, 0, -1, shared);
    m_bLaidOut = true;
}

// Lays out the node's own objects, then its shared ones, then each child's subtree. With 2 own, 1
// shared and 3 in a child, iBegin is 0, iOwnEnd is 2 and iEnd is 6, and the child's range is 3 to
// 6.
void COctreeManager::LayOutNode(const COctreeNode* pNode, int iIndex, int iParent,
                                const std::vector<GeomObject*>& shared)
{
    const D3DXVECTOR3 &lo = pNode->GetMin(), &hi = pNode->GetMax();
    TCullNode node = {};
    node.bRegular = true;
    for (int a = 0; a < 3; ++a)
    {
        node.box[a] = lo[a];
        node.box[3 + a] = hi[a];
        node.bRegular = node.bRegular && std::isfinite(lo[a]) && std::isfinite(hi[a]) && lo[a] <= hi[a];
    }
    // Only a box that really lies inside its parent's may inherit the planes the parent has
    // passed, so the fit is checked on the stored values and not assumed.
    node.bWithinParent = node.bRegular && iParent >= 0 && m_cullNodes[size_t(iParent)].bRegular;
    for (int a = 0; a < 6 && node.bWithinParent; ++a)
        node.bWithinParent = a < 3 ? node.box[a] >= m_cullNodes[size_t(iParent)].box[a]
                                   : node.box[a] <= m_cullNodes[size_t(iParent)].box[a];
    const std::vector<COctreeNode*>& children = pNode->GetChildren();
    std::vector<GeomObject*> ownShared;
    node.iBegin = int(m_cullObjects.size());
    for (const TStaticObject* pRecord : pNode->GetObjects())
    {
        int iHolders = 0;
        for (const COctreeNode* pChild : children)
            iHolders += Contains(pChild->GetMax(), pChild->GetMin(), *pRecord);
        // A child holds this record and lists it itself; only records that go no deeper are added
        // here.
        if (iHolders > 0)
            continue;
        if (std::binary_search(shared.begin(), shared.end(), pRecord->pObject, std::less<GeomObject*>()))
            ownShared.push_back(pRecord->pObject);
        else
            m_cullObjects.push_back(pRecord->pObject);
    }
    node.iOwnEnd = int(m_cullObjects.size());
    // A leaf with shared objects is not plain: when partly visible it must leave their flags
    // unwritten, so it needs the three-way test and not just the outside one.
    node.bPlainLeaf = children.empty() && ownShared.empty();
    m_cullObjects.insert(m_cullObjects.end(), ownShared.begin(), ownShared.end());
    node.iFirstChild = int(m_cullNodes.size());
    node.uChildCount = static_cast<unsigned char>(children.size());
    m_cullNodes[size_t(iIndex)] = node;
    // All children get neighbouring slots before any of them is laid out, since grandchildren are
    // appended behind. Growing the array can move it, so nodes are reached by index and no
    // reference is kept over this.
    m_cullNodes.resize(m_cullNodes.size() + children.size());
    for (size_t i = 0; i < children.size(); ++i)
        LayOutNode(children[i], node.iFirstChild + int(i), iIndex, shared);
    // Known only once the whole subtree has added its objects.
    m_cullNodes[size_t(iIndex)].iEnd = int(m_cullObjects.size());
}

// The node is partly visible. Its children are tested here rather than each in a call of its own:
// most nodes the walk reaches are leaves.
void COctreeManager::CullLaidOut(int iIndex, unsigned uMask, const D3DXPLANE* pPlanes, const int (*pCornerOf)[6])
{
    const TCullNode& node = m_cullNodes[size_t(iIndex)];
    // These objects fit in no child, so nothing smaller can be tested for them and they count as
    // visible. The range stops before the shared ones.
    MarkLaidOut(node.iBegin, node.iOwnEnd, false);
    const TCullNode* pChildren = m_cullNodes.data() + node.iFirstChild;
    for (int c = 0; c < node.uChildCount; ++c)
    {
        const TCullNode& child = pChildren[c];
        // An empty subtree has no flag to write, so its box is not tested.
        if (child.iBegin == child.iEnd)
            continue;
        // What the parent is wholly inside of, a box within the parent is too, so those planes are
        // skipped; otherwise all planes are tested again.
        unsigned uChildMask = child.bWithinParent ? uMask : (1u << Camera::PlaneCount) - 1;
        if (child.bPlainLeaf)
        {
            const bool bOutside = IsBoxOutside(child.box, child.bRegular, uChildMask, pPlanes, pCornerOf);
            MarkLaidOut(child.iBegin, child.iEnd, bOutside);
            continue;
        }
        const int iState = TestBox(child.box, child.bRegular, &uChildMask, pPlanes, pCornerOf);
        // The reduced mask goes down with the walk, so deeper nodes have fewer planes to test.
        if (iState == BoxPartly)
            CullLaidOut(node.iFirstChild + c, uChildMask, pPlanes, pCornerOf);
        else
            MarkLaidOut(child.iBegin, child.iEnd, iState == BoxOutside);
    }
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
    // Both the tree and the list must drop the pointer before the record is deleted. The stale
    // layout is then renewed by the next Cull.
    m_pRoot->RemoveObject(pRecord);
    m_staticObjects.erase(it);
    m_bLaidOut = false;
    // With its record gone the object gets no more flags from here, so it must not stay hidden.
    pRecord->pObject->SetCulled(false);
    delete pRecord;
}

void COctreeManager::SetEnabled(bool bEnabled)
{
    // Cull does nothing while disabled, so objects culled last would otherwise stay hidden.
    // Enabling again takes effect at the next Cull.
    if (!bEnabled)
        ResetCulled();
    m_bEnabled = bEnabled;
}

void COctreeManager::ResetCulled()
{
    for (TStaticObject* pRecord : m_staticObjects)
        pRecord->pObject->SetCulled(false);
}

// Counts the flags as they stand now, so before the next Cull it reflects the previous one.
int COctreeManager::CountCulled() const
{
    return int(std::count_if(m_staticObjects.begin(), m_staticObjects.end(),
                             [](const TStaticObject* pRecord) { return pRecord->pObject->IsCulled(); }));
}
