// Frustum culling of a scene's static geometry with a tree of boxes. The manager keeps one record
// per static geometry object and a tree of nodes over the records' world boxes; each frame, after
// the camera is applied, Cull marks every record's object culled whose box lies wholly outside the
// current frustum, and the object's render skips it. Until records exist (an empty static list)
// Cull does nothing. One manager per scene, which owns it; the objects are the scene's. Main
// thread only.
#pragma once

#include <d3dx9math.h>

#include <vector>

class Object;
class Scene;

// One static geometry object and its world box.
struct TStaticObject
{
    Object* pObject;  // a geometry object
    // The object's culled flag, which its render reads; the tree writes nothing else of it.
    bool* pCulled;
    D3DXVECTOR3 max;
    D3DXVECTOR3 min;
};

class COctreeNode
{
public:
    COctreeNode() = default;
    COctreeNode(const COctreeNode&) = delete;
    COctreeNode& operator=(const COctreeNode&) = delete;
    // Deletes the children; the records belong to the manager.
    ~COctreeNode() { Clear(); }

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
    // 8 for octants (mode 1), 4 for quadrants in X and Y (mode 2), else 0.
    static int GetChildCount(int mode);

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

    // The per-frame step: with records and culling on, clears every culled flag and culls the
    // tree against the current frustum; otherwise nothing.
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
    const std::vector<Object*>& GetExcludedObjects() const { return m_excludedObjects; }
    const COctreeNode* GetRoot() const { return m_pRoot; }

private:
    Scene* m_pScene;
    std::vector<TStaticObject*> m_staticObjects;  // owned
    std::vector<Object*> m_excludedObjects;        // never become static
    COctreeNode* m_pRoot;
    bool m_bEnabled = true;
};
