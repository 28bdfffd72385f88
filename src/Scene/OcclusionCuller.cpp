/*
 * Hides boxes that lie wholly behind a four-cornered occluder as seen from the camera. Occluders
 * are registered with object-space corners, and Update turns the usable ones into world-space
 * volumes of five planes each, which IsBoxOccluded then tests boxes against. Queries read only
 * those active volumes, so they answer for the camera and object positions of the last Update.
 */
#include "Engine/OcclusionCuller.h"

#include "Engine/Camera.h"
#include "Engine/GeometryHelpers.h"

#include <algorithm>
#include <cmath>

namespace
{
// A point lying on the plane is not in front, and neither is one whose distance is NaN, because
// the comparison fails for both.
bool AnyInFront(const D3DXPLANE& plane, const D3DXVECTOR3* pPoints, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (PlaneDotCoord(plane, pPoints[i]) > 0.0f)
            return true;
    }
    return false;
}

D3DXPLANE PlaneFromPoints(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c)
{
    D3DXPLANE plane;
    D3DXPlaneFromPoints(&plane, &a, &b, &c);
    return plane;
}
}

void COcclusionCuller::AddBoxOccluder(Object* pObject, const D3DXVECTOR3& boundsMin, const D3DXVECTOR3& boundsMax)
{
    TOccluder occluder = {};
    occluder.corners[0] = D3DXVECTOR3(boundsMin.x, boundsMin.y, boundsMin.z);
    occluder.corners[1] = D3DXVECTOR3(boundsMin.x, boundsMax.y, boundsMax.z);
    occluder.corners[2] = D3DXVECTOR3(boundsMax.x, boundsMax.y, boundsMax.z);
    occluder.corners[3] = D3DXVECTOR3(boundsMax.x, boundsMin.y, boundsMax.z);
    occluder.pObject = pObject;
    m_occluders.push_back(occluder);
    // Registering an occluder switches the culler on again, even after SetEnabled(false).
    m_bEnabled = true;
}

void COcclusionCuller::SetEnabled(bool bEnabled)
{
    m_bEnabled = bEnabled;
    // Update returns early while disabled and would never empty this list, so old volumes would go
    // on hiding boxes. The registered occluders are kept for a later enable.
    if (!bEnabled)
        m_activeOccluders.clear();
}

// Both lists keep raw pointers and BuildActive reads the object's world matrix, so an object has
// to be removed here before it is destroyed.
void COcclusionCuller::RemoveObject(const Object* pObject)
{
    auto ofObject = [pObject](const TOccluder& occluder) { return occluder.pObject == pObject; };
    m_occluders.erase(std::remove_if(m_occluders.begin(), m_occluders.end(), ofObject), m_occluders.end());
    m_activeOccluders.erase(std::remove_if(m_activeOccluders.begin(), m_activeOccluders.end(), ofObject),
                            m_activeOccluders.end());
}

void COcclusionCuller::Update(Camera* pCamera)
{
    if (!m_bEnabled)
        return;
    // Emptied before the camera check, so that a null camera leaves nothing occluded instead of
    // last frame's volumes.
    m_activeOccluders.clear();
    m_pCamera = pCamera;
    m_pFrustumPlanes = Camera::GetCurrentFrustumPlanes();
    if (!pCamera)
        return;
    m_cameraPosition = *pCamera->GetPosition();
    for (const TOccluder& occluder : m_occluders)
    {
        TOccluder active;
        if (BuildActive(occluder, &active))
            m_activeOccluders.push_back(active);
    }
}

bool COcclusionCuller::BuildActive(const TOccluder& occluder, TOccluder* pActive) const
{
    const D3DXMATRIX* pWorld = occluder.pObject->GetWorldMatrix();
    D3DXVECTOR3* t = pActive->corners;
    for (int i = 0; i < 4; ++i)
        D3DXVec3TransformCoord(&t[i], &occluder.corners[i], pWorld);
    // An occluder with no corner in front of some frustum plane is off screen and is dropped.
    for (int i = 0; i < Camera::PlaneCount; ++i)
    {
        if (!AnyInFront(m_pFrustumPlanes[i], t, 4))
            return false;
    }
    const D3DXVECTOR3& c = m_cameraPosition;
    const D3DXPLANE occluderPlane = PlaneFromPoints(t[0], t[3], t[1]);
    const float fCameraSide = PlaneDotCoord(occluderPlane, c);
    // A collapsed quadrilateral gives a zero plane, and a camera in the occluder's plane sees it
    // edge-on; either way all five planes would let every box count as hidden.
    if (fCameraSide == 0.0f || std::isnan(fCameraSide))
        return false;
    D3DXPLANE* p = pActive->planes;
    // The five planes face out of the hidden volume. With t[0] = (0,0,0), t[1] = (0,1,0), t[3] =
    // (1,0,0) and the camera at z = 5, the normal is (0,0,1) and fCameraSide is 5; a point at z =
    // -3 then measures -3, which is behind p[0].
    if (fCameraSide > 0.0f)
    {
        p[0] = occluderPlane;
        p[1] = PlaneFromPoints(c, t[1], t[0]);
        p[2] = PlaneFromPoints(c, t[3], t[2]);
        p[3] = PlaneFromPoints(c, t[2], t[1]);
        p[4] = PlaneFromPoints(c, t[0], t[3]);
    }
    else
    {
        // Seen from the other side the same point order would face inwards, so every triple is
        // reversed.
        p[0] = PlaneFromPoints(t[0], t[1], t[3]);
        p[1] = PlaneFromPoints(c, t[2], t[3]);
        p[2] = PlaneFromPoints(c, t[0], t[1]);
        p[3] = PlaneFromPoints(c, t[1], t[2]);
        p[4] = PlaneFromPoints(c, t[3], t[0]);
    }
    pActive->pObject = occluder.pObject;
    return true;
}

bool COcclusionCuller::IsBoxOccluded(const D3DXVECTOR3* pCorners, size_t count, const D3DXMATRIX& world) const
{
    // With no corners, no plane would find one in front and the box would pass as hidden.
    if (m_activeOccluders.empty() || count == 0)
        return false;
    D3DXVECTOR3 corners[8];
    count = std::min<size_t>(count, 8);
    for (size_t i = 0; i < count; ++i)
        D3DXVec3TransformCoord(&corners[i], &pCorners[i], &world);
    for (const TOccluder& occluder : m_activeOccluders)
    {
        const D3DXPLANE* pPlane = std::find_if(occluder.planes, occluder.planes + 5, [&](const D3DXPLANE& plane) {
            return AnyInFront(plane, corners, count);
        });
        // No plane has a corner in front, so this one occluder hides the whole box. Partial cover
        // by several occluders is not added up.
        if (pPlane == occluder.planes + 5)
            return true;
    }
    return false;
}
