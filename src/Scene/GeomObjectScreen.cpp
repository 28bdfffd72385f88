// The screen rectangle a geometry object's world box covers through a camera.
#include "Engine/GeomObject.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// Denominators at or below this magnitude mean a segment running along the plane.
const float s_fParallel = 1.1920929e-7f;
// World units a computed crossing point may lie outside the other planes.
const float s_fOnPlane = 1e-3f;

// Inside every plane but iSkip (-1: all), with a margin for points computed on a plane.
float Distance(const D3DXPLANE& plane, const D3DXVECTOR3& p)
{
    return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
}

bool IsInside(const D3DXPLANE* pPlanes, const D3DXVECTOR3& p, int iSkip, float fMargin)
{
    for (int i = 0; i < Camera::PlaneCount; ++i)
    {
        const D3DXPLANE& plane = pPlanes[i];
        const float length = std::sqrt(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c);
        if (i != iSkip && Distance(plane, p) < -fMargin * length)
            return false;
    }
    return true;
}

struct TScreenRect
{
    const D3DXMATRIX* pViewProjection;
    float width, height;
    float minX = FLT_MAX, minY = FLT_MAX, maxX = FLT_MIN, maxY = FLT_MIN;
    bool bAny = false;

    // A point behind the eye has no place on the screen and is left out.
    void Add(const D3DXVECTOR3& p)
    {
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &p, pViewProjection);
        if (!(clip.w > 0.0f))
            return;
        const float x = std::min(width, std::max(0.0f, (clip.x / clip.w * 0.5f + 0.5f) * width));
        const float y = std::min(height, std::max(0.0f, (0.5f - clip.y / clip.w * 0.5f) * height));
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        bAny = true;
    }
};

// Where a from-to segment crosses the plane; false when it runs along it or ends before it.
bool IntersectSegmentPlane(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXPLANE& plane, D3DXVECTOR3* pOut)
{
    const D3DXVECTOR3 d = to - from;
    const float denominator = plane.a * d.x + plane.b * d.y + plane.c * d.z;
    if (!(std::fabs(denominator) > s_fParallel))
        return false;
    const float t = -Distance(plane, from) / denominator;
    if (!(t >= 0.0f && t <= 1.0f))
        return false;
    *pOut = from + d * t;
    return true;
}
}

bool GeomObject::GetScreenRect(Camera* pCamera, float* pMinX, float* pMinY, float* pMaxX, float* pMaxY)
{
    *pMinX = *pMinY = FLT_MAX;
    *pMaxX = *pMaxY = FLT_MIN;
    IDirect3DDevice9* pDevice = CDeviceManager::GetInstance()->GetDevice();
    D3DVIEWPORT9 viewport = {};
    if (!pCamera || !pDevice || FAILED(DX_CHECK(pDevice->GetViewport(&viewport))))
        return false;
    D3DXVECTOR3 boxMin, boxMax;
    GetBoundsMin(&boxMin, false);
    GetBoundsMax(&boxMax, false);
    if (!(boxMin.x <= boxMax.x))
        return false;
    const D3DXPLANE* pPlanes = pCamera->UpdateFrustumPlanes();
    const D3DXMATRIX viewProjection = *pCamera->GetViewMatrix() * *pCamera->GetProjectionMatrix();
    TScreenRect rect{&viewProjection, float(viewport.Width), float(viewport.Height)};
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = D3DXVECTOR3((i & 1) ? boxMax.x : boxMin.x, (i & 2) ? boxMax.y : boxMin.y,
                                 (i & 4) ? boxMax.z : boxMin.z);
    for (int i = 0; i < 8; ++i)
    {
        if (IsInside(pPlanes, corners[i], -1, 0.0f))
        {
            rect.Add(corners[i]);
            continue;
        }
        // The three neighbours are the corners one bit away. A crossing outside the other planes
        // lies on the plane's unseen part and would widen the rectangle with nothing visible.
        for (int bit = 1; bit < 8; bit <<= 1)
            for (int p = 0; p < Camera::PlaneCount; ++p)
            {
                D3DXVECTOR3 crossing;
                if (IntersectSegmentPlane(corners[i], corners[i ^ bit], pPlanes[p], &crossing) &&
                    IsInside(pPlanes, crossing, p, s_fOnPlane))
                    rect.Add(crossing);
            }
    }
    if (!rect.bAny)
        return false;
    *pMinX = rect.minX, *pMinY = rect.minY, *pMaxX = rect.maxX, *pMaxY = rect.maxY;
    return true;
}
