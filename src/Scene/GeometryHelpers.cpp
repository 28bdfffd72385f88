#include "Engine/GeometryHelpers.h"

#include <algorithm>
#include <cmath>

TFVFLayout GetFVFLayout(DWORD dwFVF)
{
    TFVFLayout layout = {};
    layout.normalOffset = 12;
    layout.diffuseOffset = 12;
    layout.textureOffset = 12;
    if (dwFVF & D3DFVF_NORMAL)
    {
        layout.hasNormal = true;
        layout.diffuseOffset = 24;
        layout.textureOffset = 24;
    }
    layout.textureCount = static_cast<uint8_t>((dwFVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (layout.textureCount == 0)
        return layout;
    if (dwFVF & D3DFVF_DIFFUSE)
    {
        layout.hasDiffuse = true;
        layout.textureOffset += 4;
    }
    if (dwFVF & D3DFVF_SPECULAR)
        layout.textureOffset += 4;
    return layout;
}

void ExtractFrustumPlanes(D3DXPLANE* pPlanes, const D3DXMATRIX& m)
{
    // Signs of columns 1 to 3 added to column 4, plane by plane (near takes column 3 alone).
    static const float signs[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1},
                                      {0, 1, 0, 1}, {0, 0, 1, 0},  {0, 0, -1, 1}};
    for (int plane = 0; plane < 6; ++plane)
    {
        float* pOut = pPlanes[plane];
        for (int row = 0; row < 4; ++row)
            pOut[row] = signs[plane][0] * m.m[row][0] + signs[plane][1] * m.m[row][1] +
                        signs[plane][2] * m.m[row][2] + signs[plane][3] * m.m[row][3];
    }
}

void DirectionToAngles(const D3DXVECTOR3& direction, float* pYaw, float* pPitch)
{
    if (pYaw)
    {
        float yaw = std::asin(direction.y / std::sqrt(direction.x * direction.x + direction.y * direction.y));
        if (direction.x < 0.0f)
            yaw = 3.1415927f - yaw;
        *pYaw = std::isnan(yaw) ? 0.0f : yaw;
    }
    if (pPitch)
    {
        const float pitch = -std::asin(direction.z);
        *pPitch = std::isnan(pitch) ? 0.0f : pitch;
    }
}

bool RaySlabClip(float origin, float direction, float lo, float hi, float* pTMin, float* pTMax)
{
    if (std::fabs(direction) < 1e-5f)
        return lo <= origin && origin <= hi;
    if ((origin < lo && direction < 0.0f) || (origin > hi && direction > 0.0f))
        return false;
    const float t1 = (lo - origin) / direction;
    const float t2 = (hi - origin) / direction;
    *pTMin = std::max(*pTMin, std::min(t1, t2));
    *pTMax = std::min(*pTMax, std::max(t1, t2));
    return *pTMin <= *pTMax && *pTMax >= 0.0f;
}

bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax)
{
    float tMin = -3.4028235e38f;
    float tMax = 3.4028235e38f;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!RaySlabClip(origin[axis], direction[axis], boxMin[axis], boxMax[axis], &tMin, &tMax))
            return false;
    }
    return tMax >= 0.0f;
}

bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                         const D3DXVECTOR3& centre)
{
    float distanceSquared = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (centre[axis] < boxMin[axis])
            distanceSquared += (centre[axis] - boxMin[axis]) * (centre[axis] - boxMin[axis]);
        else if (centre[axis] > boxMax[axis])
            distanceSquared += (centre[axis] - boxMax[axis]) * (centre[axis] - boxMax[axis]);
    }
    return distanceSquared <= radius * radius;
}

bool SphereIntersectsTransformedBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                                    const D3DXMATRIX& world, const D3DXVECTOR3& centre)
{
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &world))
        return true;
    const D3DXVECTOR3 edge = centre + D3DXVECTOR3(0.0f, 0.0f, radius);
    D3DXVECTOR3 localCentre;
    D3DXVECTOR3 localEdge;
    D3DXVec3TransformCoord(&localCentre, &centre, &inverse);
    D3DXVec3TransformCoord(&localEdge, &edge, &inverse);
    const D3DXVECTOR3 reach = localEdge - localCentre;
    return SphereIntersectsBox(boxMin, boxMax, D3DXVec3Length(&reach), localCentre);
}
