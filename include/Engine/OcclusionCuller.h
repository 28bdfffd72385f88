// The scene's occluders: large flat objects (named "...Occluder...") behind which meshes need not
// be drawn. Each frame, after the active camera is applied, Update keeps the occluders that lie in
// the view frustum and builds for each a shadow volume of five world planes seen from the camera;
// a mesh's box is then tested against those volumes before it is drawn. One culler per scene,
// which owns it; the occluder objects are the scene's. Main thread only.
#pragma once

#include <d3dx9math.h>

#include <cstddef>
#include <vector>

class Camera;
class Object;

struct TOccluder
{
    // A quadrilateral: object space in the list of all occluders, world space in the active list.
    D3DXVECTOR3 corners[4];
    Object* pObject;  // the occluder, a geometry object of the scene
    // The occluder plane, then the four side planes through the camera; the space the occluder
    // hides lies on the non-positive side of all five. Zero in the list of all occluders.
    D3DXPLANE planes[5];
};

class COcclusionCuller
{
public:
    COcclusionCuller() = default;

    // Adds an occluder spanned by the bounds of the object's first mesh, in the mesh's own
    // coordinates (for a mesh flat in its z, its rectangle), and switches the culler on for good.
    void AddBoxOccluder(Object* pObject, const D3DXVECTOR3& boundsMin, const D3DXVECTOR3& boundsMax);

    // Rebuilds the active occluders from the current frustum planes and the camera's position.
    // Does nothing while no occluder was added; without a camera nothing is active.
    void Update(Camera* pCamera);

    // Whether some active occluder hides every one of the corners (object space, at most eight
    // read) once transformed by world; the per-mesh test before drawing.
    bool IsBoxOccluded(const D3DXVECTOR3* pCorners, size_t count, const D3DXMATRIX& world) const;

    // Off empties the active occluders too, which the meshes' test reads whatever the switch.
    void SetEnabled(bool bEnabled);
    // The object's occluders leave both lists (the object leaves its scene or is deleted).
    void RemoveObject(const Object* pObject);
    bool IsEnabled() const { return m_bEnabled; }
    const std::vector<TOccluder>& GetOccluders() const { return m_occluders; }
    const std::vector<TOccluder>& GetActiveOccluders() const { return m_activeOccluders; }
    Camera* GetCamera() const { return m_pCamera; }

private:
    // False when the occluder lies outside a frustum plane or is seen edge-on (or is degenerate).
    bool BuildActive(const TOccluder& occluder, TOccluder* pActive) const;

    std::vector<TOccluder> m_occluders;
    std::vector<TOccluder> m_activeOccluders;
    bool m_bEnabled = false;
    const D3DXPLANE* m_pFrustumPlanes = nullptr;
    D3DXVECTOR3 m_cameraPosition = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    Camera* m_pCamera = nullptr;
};
