// Frustum culling of a scene's static geometry with a tree of boxes. Build collects the scene's
// static geometry objects (freezing them: a static node keeps its world matrix), keeps one record
// per object with its world box and builds a tree of nodes over the boxes; each frame, after the
// camera is applied, Cull marks every record's object culled whose box lies wholly outside the
// current frustum, and the object's render skips it. Until records exist (an empty static list)
// Cull does nothing. An object that becomes dynamic, leaves its scene or is deleted leaves the
// tree. One manager per scene, which owns it; the objects are the scene's. Main thread only.
#pragma once

#include <d3dx9math.h>

#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;

// One static geometry object and its world box.
struct TStaticObject
{
    GeomObject* pObject;
    D3DXVECTOR3 max;
    D3DXVECTOR3 min;

    // The box of the object's meshes alone from its world matrix; an object without meshes is
    // logged and gets the box (0, 0, 0).
    void UpdateBoundingPoints();
    // The box in white on the debug overlay.
    void DebugDraw() const;
};

// The 12 edges of the box as lines of the colour on the debug overlay.
void DrawDebugBox(const D3DXCOLOR& colour, const D3DXVECTOR3& min, const D3DXVECTOR3& max);

class COctreeNode
{
public:
    COctreeNode() = default;
    COctreeNode(const COctreeNode&) = delete;
    COctreeNode& operator=(const COctreeNode&) = delete;
    // Deletes the children; the records belong to the manager.
    ~COctreeNode() { Clear(); }

    // Without a parent (the root) takes every record and their union box; with one, the records
    // of the parent's list that lie wholly inside this node's box. Then, while depth is above 0
    // and the node has records, one child per GetChildBox of the mode, built with depth - 1.
    void Build(const std::vector<TStaticObject*>& objects, int mode, COctreeNode* pParent, int depth);
    // Marks the objects of a node wholly outside the frustum culled and of one wholly inside not
    // culled, going down only through partly visible nodes. A node without objects is left alone.
    void CullFrustum();
    // Sets and returns the visible flag against the current frustum planes, and the fully-inside
    // flag; a node without corners is not visible.
    bool TestFrustum();
    // Takes the record's first entry out of this node and out of every node below.
    void RemoveObject(const TStaticObject* pRecord);
    // Deletes all children and empties the object, child and corner lists.
    void Clear();

    bool IsVisible() const { return m_bVisible; }
    bool IsFullyInside() const { return m_bFullyInside; }
    const D3DXVECTOR3& GetMax() const { return m_max; }
    const D3DXVECTOR3& GetMin() const { return m_min; }
    void SetMax(const D3DXVECTOR3& max) { m_max = max; }
    void SetMin(const D3DXVECTOR3& min) { m_min = min; }
    const std::vector<COctreeNode*>& GetChildren() const { return m_children; }
    const std::vector<TStaticObject*>& GetObjects() const { return m_objects; }
    const std::vector<D3DXVECTOR3>& GetCorners() const { return m_corners; }
    // 8 for octants (mode 1), 4 for quadrants in X and Y (mode 2), else 0.
    static int GetChildCount(int mode);
    // The box of child i about the centre: mode 1 has x high when bit 0 is set, y low when bit 1
    // is, z low when bit 2 is; mode 2 the same in x and y over the whole z range.
    void GetChildBox(int mode, int index, D3DXVECTOR3* pMax, D3DXVECTOR3* pMin) const;
    // A node with neither children nor objects in red, then the children.
    void DebugDraw() const;
    // This node and all below it.
    int CountNodes() const;

private:
    void SetObjectsCulled(bool bCulled);

    std::vector<COctreeNode*> m_children;  // owned
    std::vector<TStaticObject*> m_objects;  // records whose boxes lie wholly inside this box
    std::vector<D3DXVECTOR3> m_corners;
    D3DXVECTOR3 m_max = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_min = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    bool m_bVisible = true;
    bool m_bFullyInside = false;
};

class COctreeManager
{
public:
    // Empty lists, an empty root node, culling on. The scene is kept, not owned.
    explicit COctreeManager(Scene* pScene);
    COctreeManager(const COctreeManager&) = delete;
    COctreeManager& operator=(const COctreeManager&) = delete;
    // Deletes every record and the whole tree.
    ~COctreeManager();

    // Collects the static objects (a second build starts from an empty tree), measures their
    // boxes and builds the tree. Mode 1 octants, 2 quadrants, other modes no children; a negative
    // depth is refused (logged).
    void Build(int mode, int depth);
    // The tree again over the records there are, without collecting.
    void Rebuild(int mode, int depth);
    // Every geometry object of the scene gets this manager; those with meshes that are not
    // billboards, not skinned, not bones of a skin, not excluded and not playing key or mesh
    // frames become static with a record. Then bones, and every node under a node that is not
    // static, at every level from the root, are made dynamic.
    void CollectStaticObjects();
    // Exclusions act at the next collection. An unknown name is logged.
    void AddExcludedStaticObject(const std::string& strName);
    void AddExcludedObject(GeomObject* pObject);
    // The per-mesh frustum and occlusion tests of every static object's meshes.
    void SetMeshVisibilityTests(bool bOn);
    // The records' names to the log.
    void DumpStaticObjects() const;
    // Statistics, node boxes and records' boxes on the debug overlay.
    void DebugDraw() const;
    void DrawStatistics() const;
    // Line 0 "Total object count: <records>", line 1 "Cctree occluded count: <culled>".
    std::string GetStatisticsText(int iLine) const;
    // An object leaving the scene or deleted: out of the tree and the exclusions.
    void ForgetObject(Object* pObject);

    // The per-frame step: with records and culling on, clears every culled flag and culls the
    // tree against the current frustum; otherwise nothing. The flags come out as
    // COctreeNode::CullFrustum leaves them, but from a flat copy of the tree, so the nodes' visible
    // flags keep the result of their own last test.
    void Cull();
    // Takes a geometry object out of the static list and out of every node, deleting its record
    // and clearing its culled flag. Other kinds, and objects without a record, are left alone.
    void RemoveObject(Object* pObject);

    // Switching off clears every culled flag.
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const { return m_bEnabled; }
    void ResetCulled();
    int CountCulled() const;

    Scene* GetScene() const { return m_pScene; }
    const std::vector<TStaticObject*>& GetStaticObjects() const { return m_staticObjects; }
    const std::vector<GeomObject*>& GetExcludedObjects() const { return m_excludedObjects; }
    const COctreeNode* GetRoot() const { return m_pRoot; }

private:
    // The tree laid out for the per-frame cull: nodes in one array, a node's children side by
    // side; each node's records are one range of one object list, its own records (those no
    // child holds) first, then its children's ranges, so a node seen wholly writes one range.
    struct TCullNode
    {
        float box[6];  // min x, y, z, then max x, y, z
        int iFirstChild;
        int iBegin;    // [iBegin, iOwnEnd): own records a partly visible node marks not culled
        int iOwnEnd;
        int iEnd;      // [iBegin, iEnd): every record of the node
        unsigned char uChildCount;
        // Finite box with min <= max: a plane's farthest and nearest corners give the same answers
        // as all 8.
        bool bRegular;
        // Regular and inside the regular parent's box: wholly inside every plane the parent is.
        bool bWithinParent;
        // No children and no records others share: seen at all or not is all that counts.
        bool bPlainLeaf;
    };

    // Records [iBegin, iEnd) of the object list get the flag.
    struct TCullSpan
    {
        int iBegin;
        int iEnd;
        bool bCulled;
    };

    void ClearRecords();
    bool IsExcluded(const GeomObject* pObject) const;
    void MakeDynamicBelow(Object* pNode);
    void LayOutTree();
    void LayOutNode(const COctreeNode* pNode, int iIndex, int iParent,
                    const std::vector<GeomObject*>& shared);
    void CullLaidOut(int iIndex, unsigned uMask, const D3DXPLANE* pPlanes, const int (*pCornerOf)[6]);
    void MarkLaidOut(int iBegin, int iEnd, bool bCulled);

    Scene* m_pScene;
    std::vector<TStaticObject*> m_staticObjects;  // owned
    std::vector<GeomObject*> m_excludedObjects;    // never become static
    COctreeNode* m_pRoot;
    bool m_bEnabled = true;
    // The root was built over the records there are (removals keep it so).
    bool m_bTreeHoldsRecords = false;
    std::vector<TCullNode> m_cullNodes;
    std::vector<GeomObject*> m_cullObjects;
    // Objects whose flags two paths of the walk may write (a record in two children somewhere,
    // or an object with two records): cleared first, then written in the walk's order alone.
    std::vector<GeomObject*> m_cullShared;
    std::vector<TCullSpan> m_cullSpans;  // this cull's marks, kept for the memory
    // The laid-out copy matches the tree; a removal makes it stale until the next cull.
    bool m_bLaidOut = false;
};
