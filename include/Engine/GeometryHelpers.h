// Geometry helpers shared by the scene graph, the meshes and the visibility code: the vertex
// layout of a flexible vertex format, frustum planes from a matrix, direction angles, and the
// ray-box, sphere-box and triangle-cube tests of picking, light ranges and the triangle box tree.
// Pure functions on the D3DX types, single precision.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>

// Where the elements of one vertex lie, in bytes from its start.
struct TFVFLayout
{
    bool hasNormal;
    uint8_t normalOffset;  // always 12
    bool hasDiffuse;
    uint8_t diffuseOffset;
    uint8_t textureCount;
    uint8_t textureOffset;
};

// Position (three floats), normal, diffuse, specular and two-float texture sets are described;
// other format bits are ignored. Without texture sets the colours are not looked at.
TFVFLayout GetFVFLayout(DWORD dwFVF);

// Six planes of a view x projection (or world x view x projection) matrix, in the order left,
// right, top, bottom, near, far; not normalised, inside where a x + b y + c z + d > 0.
void ExtractFrustumPlanes(D3DXPLANE* pPlanes, const D3DXMATRIX& m);

// Yaw about Z (from +X towards +Y) and pitch of a direction, radians; either out may be null.
// A direction without horizontal part has yaw 0. The sines are clamped to [-1, 1], so a unit
// vector a rounding step too long still gives its angle.
void DirectionToAngles(const D3DXVECTOR3& direction, float* pYaw, float* pPitch);
// The unit vector of a yaw about Z and a pitch (positive pitch points down, as above).
D3DXVECTOR3 AnglesToDirection(float fYaw, float fPitch);
// a + (b - a) t along the shorter arc, radians.
float LerpAngle(float a, float b, float t);
// Yaw and pitch of the two (normalised) directions interpolated apart; a unit vector.
D3DXVECTOR3 LerpDirection(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t);

bool IsNaN(float x);
bool IsNaN(double x);
// The C run time's classification of x (FP_NAN, FP_INFINITE, FP_ZERO, FP_SUBNORMAL, FP_NORMAL).
int FloatClass(float x);
// Divides v by its length through a reciprocal square root refined by one Newton step; a zero
// vector stays zero.
void FastNormalize(D3DXVECTOR3* pVector);

inline D3DXVECTOR2 Vec2Subtract(const D3DXVECTOR2& a, const D3DXVECTOR2& b)
{
    return D3DXVECTOR2(a.x - b.x, a.y - b.y);
}
inline D3DXVECTOR2 Vec2Divide(const D3DXVECTOR2& a, float s)
{
    const float r = 1.0f / s;
    return D3DXVECTOR2(a.x * r, a.y * r);
}

// One axis of the slab test: narrows [*pTMin, *pTMax], the line parameters inside the slab
// [lo, hi]. A direction component below 1e-5 in magnitude counts as parallel: the origin must
// then lie in the slab and the interval is left alone. False when the line misses the slab.
bool RaySlabClip(float origin, float direction, float lo, float hi, float* pTMin, float* pTMax);

// Whether the line origin + t x direction meets the axis-aligned box for some t >= 0.
bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax);

// Whether a sphere meets an axis-aligned box; touching counts.
bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                         const D3DXVECTOR3& centre);

// The box in an object's own coordinates, the sphere (centre, radius) in world coordinates. The
// radius is carried into object space along Z, so the world matrix's scale is taken as uniform.
// A world matrix without inverse counts as a hit: the caller keeps the light on.
bool SphereIntersectsTransformedBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                                    const D3DXMATRIX& world, const D3DXVECTOR3& centre);

// 0 when the triangle touches the cube of edge 1 centred at the origin (a corner on the surface
// counts), 1 when it lies wholly outside. A triangle with a coordinate that is not finite is
// outside.
int TriangleCubeIntersection(const D3DXVECTOR3& v1, const D3DXVECTOR3& v2, const D3DXVECTOR3& v3);

struct TBoxCorners
{
    D3DXVECTOR3 a;  // two opposite corners, in either order
    D3DXVECTOR3 b;
};
struct TTrianglePoints
{
    D3DXVECTOR3 v[3];
};
// Whether the triangle meets the box (touching counts). A box flat in an axis (a plane, a line or
// a point) is thickened there to a millionth of its largest extent (to 1e-6 for a point), since
// the test measures the triangle in units of the box's extents.
bool TriangleIntersectsBox(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& v1, const D3DXVECTOR3& v2,
                           const D3DXVECTOR3& v3);
bool TriangleIntersectsBox(const TBoxCorners& box, const TTrianglePoints& triangle);

// a x + b y + c z + d: positive on the side the plane's normal points to.
inline float PlaneDotCoord(const D3DXPLANE& plane, const D3DXVECTOR3& point)
{
    return plane.a * point.x + plane.b * point.y + plane.c * point.z + plane.d;
}

// The sign of the point's distance to the plane: 1 on the side the normal points to, -1 on the
// other, 0 on the plane and for a distance that is no number.
inline int PointPlaneSign(const D3DXPLANE& plane, const D3DXVECTOR3& point)
{
    const float fDistance = PlaneDotCoord(plane, point);
    return fDistance > 0.0f ? 1 : (fDistance < 0.0f ? -1 : 0);
}
