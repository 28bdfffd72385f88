// The triangle / unit-cube test of the triangle box tree. Every vertex gets an outcode against
// the cube's faces, then against the planes that bevel its edges and corners; a bit shared by all
// three vertices rejects the triangle at once. What survives is decided exactly: a triangle edge
// that pierces a face, or a cube diagonal that pierces the triangle.
#include "Engine/GeometryHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
const int Touches = 0;
const int Outside = 1;
const float Tolerance = 1e-4f;

uint32_t FaceOutcode(const D3DXVECTOR3& p)
{
    uint32_t code = 0;
    code |= p.x > 0.5f ? 0x01 : 0;
    code |= p.x < -0.5f ? 0x02 : 0;
    code |= p.y > 0.5f ? 0x04 : 0;
    code |= p.y < -0.5f ? 0x08 : 0;
    code |= p.z > 0.5f ? 0x10 : 0;
    code |= p.z < -0.5f ? 0x20 : 0;
    return code;
}

// Four bits per axis pair (+a+b, +a-b, -a+b, -a-b), pairs xy, xz, yz.
uint32_t EdgeBevelOutcode(const D3DXVECTOR3& p)
{
    const float pairs[3][2] = {{p.x, p.y}, {p.x, p.z}, {p.y, p.z}};
    uint32_t code = 0;
    for (int pair = 0; pair < 3; ++pair)
    {
        const float a = pairs[pair][0];
        const float b = pairs[pair][1];
        const float sums[4] = {a + b, a - b, -a + b, -a - b};
        for (int i = 0; i < 4; ++i)
            code |= sums[i] > 1.0f ? 1u << (pair * 4 + i) : 0;
    }
    return code;
}

// Eight bits, corners +++ to --- with z's sign changing fastest.
uint32_t CornerBevelOutcode(const D3DXVECTOR3& p)
{
    uint32_t code = 0;
    for (int i = 0; i < 8; ++i)
    {
        const float x = (i & 4) ? -p.x : p.x;
        const float y = (i & 2) ? -p.y : p.y;
        const float z = (i & 1) ? -p.z : p.z;
        code |= x + y + z > 1.5f ? 1u << i : 0;
    }
    return code;
}

uint32_t FullOutcode(const D3DXVECTOR3& p)
{
    return FaceOutcode(p) | (EdgeBevelOutcode(p) << 8) | (CornerBevelOutcode(p) << 24);
}

// The edge p1-p2 cut with the face plane of outcode bit `face`; the cut point must lie inside
// the other five faces (the bit of its own face is masked off against rounding).
bool EdgeCutIsInside(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, int face)
{
    const int axis = face / 2;
    const float plane = (face % 2) ? -0.5f : 0.5f;
    const float alpha = (plane - p1[axis]) / (p2[axis] - p1[axis]);
    const D3DXVECTOR3 cut = p1 + (p2 - p1) * alpha;
    return (FaceOutcode(cut) & (0x3f & ~(1u << face))) == 0;
}

bool EdgePiercesCube(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, uint32_t spannedFaces)
{
    for (int face = 0; face < 6; ++face)
    {
        if ((spannedFaces & (1u << face)) && EdgeCutIsInside(p1, p2, face))
            return true;
    }
    return false;
}

// p lies in the triangle's plane; it is inside when it lies on the inner side of every edge, the
// edges' cross products measured against the triangle's normal with a small tolerance.
bool PointInTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3* pCorners, const D3DXVECTOR3& normal)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        const float low = std::min({pCorners[0][axis], pCorners[1][axis], pCorners[2][axis]});
        const float high = std::max({pCorners[0][axis], pCorners[1][axis], pCorners[2][axis]});
        if (p[axis] < low - Tolerance || p[axis] > high + Tolerance)
            return false;
    }
    for (int i = 0; i < 3; ++i)
    {
        const D3DXVECTOR3 edge = pCorners[(i + 1) % 3] - pCorners[i];
        const D3DXVECTOR3 toPoint = p - pCorners[i];
        D3DXVECTOR3 side;
        D3DXVec3Cross(&side, &edge, &toPoint);
        if (D3DXVec3Dot(&side, &normal) < -Tolerance)
            return false;
    }
    return true;
}

// The four cube diagonals (t, +-t, +-t) cut with the triangle's plane.
bool DiagonalPiercesTriangle(const D3DXVECTOR3* pCorners)
{
    const D3DXVECTOR3 e1 = pCorners[1] - pCorners[0];
    const D3DXVECTOR3 e2 = pCorners[2] - pCorners[0];
    D3DXVECTOR3 normal;
    D3DXVec3Cross(&normal, &e1, &e2);
    const float d = D3DXVec3Dot(&normal, &pCorners[0]);
    const float signs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (const auto& sign : signs)
    {
        const float denominator = normal.x + sign[0] * normal.y + sign[1] * normal.z;
        if (std::fabs(denominator) <= Tolerance)
            continue;
        const float t = d / denominator;
        if (std::fabs(t) <= 0.5f && PointInTriangle(D3DXVECTOR3(t, sign[0] * t, sign[1] * t), pCorners, normal))
            return true;
    }
    return false;
}

bool IsFinite(const D3DXVECTOR3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}

int TriangleCubeIntersection(const D3DXVECTOR3& v1, const D3DXVECTOR3& v2, const D3DXVECTOR3& v3)
{
    const D3DXVECTOR3 corners[3] = {v1, v2, v3};
    if (!IsFinite(v1) || !IsFinite(v2) || !IsFinite(v3))
        return Outside;
    uint32_t codes[3];
    for (int i = 0; i < 3; ++i)
    {
        codes[i] = FaceOutcode(corners[i]);
        if (codes[i] == 0)
            return Touches;
    }
    if (codes[0] & codes[1] & codes[2])
        return Outside;
    for (int i = 0; i < 3; ++i)
        codes[i] = FullOutcode(corners[i]);
    if (codes[0] & codes[1] & codes[2])
        return Outside;
    const int edges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& edge : edges)
    {
        const uint32_t a = codes[edge[0]];
        const uint32_t b = codes[edge[1]];
        if ((a & b) == 0 && EdgePiercesCube(corners[edge[0]], corners[edge[1]], a | b))
            return Touches;
    }
    return DiagonalPiercesTriangle(corners) ? Touches : Outside;
}
