/*
 * Stateless geometry helpers: vertex-format offsets, frustum planes, conversion between directions
 * and yaw/pitch angles, and box tests for triangles, rays and spheres. LerpDirection goes through
 * angles and back, so DirectionToAngles and AnglesToDirection must keep matching axes and signs.
 * The triangle test and the transformed-box test move their shape into box space and leave the
 * rest to a simpler test there.
 */
#include "Engine/GeometryHelpers.h"

#include <algorithm>
#include <cmath>

// Offsets are in bytes, after a position of three floats. A format with normal, diffuse and one
// texture set gives normal 12, diffuse 24 and texture 28.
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

// With row vectors, clip x and w are the point times columns 1 and 4, so x >= -w becomes column 4
// plus column 1. Inside points give zero or more. The planes are not normalised, so the product is
// not a distance; pPlanes needs room for six.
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

namespace
{
// asin of a sine that rounding may have carried just past 1; NaN stays NaN.
float ClampedAsin(float s)
{
    // The NaN test must come first: std::min(1.0f, NaN) yields 1, which would turn into a quarter
    // turn.
    return std::isnan(s) ? s : std::asin(std::max(-1.0f, std::min(1.0f, s)));
}
}

void DirectionToAngles(const D3DXVECTOR3& direction, float* pYaw, float* pPitch)
{
    if (pYaw)
    {
        // asin covers only the half turn with positive x; the mirroring below extends yaw to
        // -pi/2..3pi/2, so (-1, 0, 0) gives pi. A vertical direction divides 0 by 0, and that NaN
        // ends as yaw 0.
        float yaw = ClampedAsin(direction.y / std::sqrt(direction.x * direction.x + direction.y * direction.y));
        if (direction.x < 0.0f)
            yaw = 3.1415927f - yaw;
        *pYaw = std::isnan(yaw) ? 0.0f : yaw;
    }
    if (pPitch)
    {
        // Reads z alone, so the direction must have unit length.
        const float pitch = -ClampedAsin(direction.z);
        *pPitch = std::isnan(pitch) ? 0.0f : pitch;
    }
}

D3DXVECTOR3 AnglesToDirection(float fYaw, float fPitch)
{
    // Pitch about y comes first, then yaw about z. The x axis ends with z = -sin(pitch), which is
    // why DirectionToAngles negates its asin.
    D3DXMATRIX pitch, yaw;
    D3DXMatrixRotationY(&pitch, fPitch);
    D3DXMatrixRotationZ(&yaw, fYaw);
    const D3DXMATRIX m = pitch * yaw;
    const D3DXVECTOR3 x(1.0f, 0.0f, 0.0f);
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &x, &m);
    return out;
}

float LerpAngle(float a, float b, float t)
{
    float d = b - a;
    // Takes the short way round: from 0.1 to 6.2 the difference 6.1 becomes about -0.183. The
    // result is not wrapped, so t = 1 ends near -0.083, the same heading as 6.2.
    if (std::fabs(d) > 3.1415927f)
        d = (b - a < 0.0f ? 1.0f : -1.0f) * (6.2831855f - std::fabs(d));
    return a + d * t;
}

D3DXVECTOR3 LerpDirection(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t)
{
    D3DXVECTOR3 a, b;
    D3DXVec3Normalize(&a, &from);
    D3DXVec3Normalize(&b, &to);
    float yawA, pitchA, yawB, pitchB;
    DirectionToAngles(a, &yawA, &pitchA);
    DirectionToAngles(b, &yawB, &pitchB);
    return AnglesToDirection(LerpAngle(yawA, yawB, t), LerpAngle(pitchA, pitchB, t));
}

bool IsNaN(float x)
{
    return std::isnan(x);
}

bool IsNaN(double x)
{
    return std::isnan(x);
}

int FloatClass(float x)
{
    return std::fpclassify(x);
}

void FastNormalize(D3DXVECTOR3* pVector)
{
    const float fLengthSquared = D3DXVec3LengthSq(pVector);
    // The negated test also catches NaN; such a vector, like a zero one, stays as it was.
    if (!(fLengthSquared > 0.0f))
        return;
    const float fLength = std::sqrt(fLengthSquared);
    float r = 1.0f / fLength;
    r = 2.0f * r - r * r * fLength;
    *pVector *= r;
}

bool TriangleIntersectsBox(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& v1, const D3DXVECTOR3& v2,
                           const D3DXVECTOR3& v3)
{
    // Maps the box onto the unit cube around the origin: for a side from 0 to 10, 10 becomes 0.5.
    // Any two opposite corners will do, because a negative extent only mirrors the triangle.
    const D3DXVECTOR3 centre = (a + b) * 0.5f;
    D3DXVECTOR3 extent = a - b;
    float fLargest = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
        fLargest = std::max(fLargest, std::fabs(extent[axis]));
    // A flat box would divide by zero, so thin sides are widened to a millionth of the largest.
    const float fThin = fLargest > 0.0f ? fLargest * 1e-6f : 1e-6f;
    for (int axis = 0; axis < 3; ++axis)
        if (std::fabs(extent[axis]) < fThin)
            extent[axis] = fThin;
    D3DXVECTOR3 mapped[3];
    const D3DXVECTOR3* pSource[3] = {&v1, &v2, &v3};
    for (int k = 0; k < 3; ++k)
        for (int axis = 0; axis < 3; ++axis)
            mapped[k][axis] = ((*pSource[k])[axis] - centre[axis]) / extent[axis];
    return TriangleCubeIntersection(mapped[0], mapped[1], mapped[2]) == 0;
}

bool TriangleIntersectsBox(const TBoxCorners& box, const TTrianglePoints& triangle)
{
    return TriangleIntersectsBox(box.a, box.b, triangle.v[0], triangle.v[1], triangle.v[2]);
}

bool RaySlabClip(float origin, float direction, float lo, float hi, float* pTMin, float* pTMax)
{
    if (std::fabs(direction) < 1e-5f)
        return lo <= origin && origin <= hi;
    if ((origin < lo && direction < 0.0f) || (origin > hi && direction > 0.0f))
        return false;
    // Narrows the interval shared by the axes: origin 0, direction 2 and slab 4..10 give 2..5. An
    // origin inside the box leaves *pTMin negative and still hits.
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
    // Without an inverse no test is possible, so the answer is a hit.
    if (!D3DXMatrixInverse(&inverse, nullptr, &world))
        return true;
    // Carries the radius into box space through a point on the sphere: a world scale of 2 turns
    // radius 10 into 5. Only z is sampled, so the scale must be equal on the three axes.
    const D3DXVECTOR3 edge = centre + D3DXVECTOR3(0.0f, 0.0f, radius);
    D3DXVECTOR3 localCentre;
    D3DXVECTOR3 localEdge;
    D3DXVec3TransformCoord(&localCentre, &centre, &inverse);
    D3DXVec3TransformCoord(&localEdge, &edge, &inverse);
    const D3DXVECTOR3 reach = localEdge - localCentre;
    return SphereIntersectsBox(boxMin, boxMax, D3DXVec3Length(&reach), localCentre);
}
