/*
 * Sorts triangles into a tree of cubes, each split into eight half-size cubes, so that a line can
 * be tested against few triangles instead of all. Triangles hold only vertex indices, and the tree
 * does not keep the positions, so RayHit must be given the same position array that Build was
 * given. GatherPositions and WidenTriangles turn raw vertex and index buffers into the input for
 * this, and RootEdge gives the size of the first cube. RayHitNearest works without a tree, by
 * trying every triangle of a list.
 */
#include "Engine/BoxTreeNode.h"

#include "Engine/DebugInfo.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The eight child centres as multiples of a quarter edge, in build order.
const float s_childOffsets[8][3] = {{1, 1, 1},  {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1},
                                    {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};

// Has to pass before any of the triangle's indices is used on the positions.
bool NamesKnownVertices(const TBoxTreeTriangle& triangle, size_t vertexCount)
{
    return triangle[0] < vertexCount && triangle[1] < vertexCount && triangle[2] < vertexCount;
}

// Maps the cube onto the unit cube about the origin, with faces at -0.5 and 0.5: for centre (10,
// 0, 0) and edge 4 the point (12, 0, 0) becomes (0.5, 0, 0). The edge must not be zero.
D3DXVECTOR3 IntoCube(const D3DXVECTOR3& v, const D3DXVECTOR3& centre, float fSize)
{
    return (v - centre) / fSize;
}

// A result of 0 from the intersection test is the one taken as touching. The indices must have
// been checked already.
bool TouchesCube(const TBoxTreeTriangle& triangle, const std::vector<D3DXVECTOR3>& positions,
                 const D3DXVECTOR3& centre, float fSize)
{
    return TriangleCubeIntersection(IntoCube(positions[triangle[0]], centre, fSize),
                                    IntoCube(positions[triangle[1]], centre, fSize),
                                    IntoCube(positions[triangle[2]], centre, fSize)) == 0;
}

// The indices are checked again here because the positions come in separately on each query and
// may be fewer than the triangles expect.
bool HitsTriangle(const TBoxTreeTriangle& triangle, const std::vector<D3DXVECTOR3>& positions,
                  const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* pHit)
{
    return NamesKnownVertices(triangle, positions.size()) &&
           RayTriangleIntersect(pHit, positions[triangle[0]], positions[triangle[1]], positions[triangle[2]],
                                origin, direction);
}

// The triangle test takes the whole line, so the cube test must too: a ray each way.
bool LineMeetsCube(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& centre, float fSize)
{
    const D3DXVECTOR3 half(fSize / 2.0f, fSize / 2.0f, fSize / 2.0f);
    return RayIntersectsBox(origin, direction, centre - half, centre + half) ||
           RayIntersectsBox(origin, -direction, centre - half, centre + half);
}

float DistanceSquared(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3LengthSq(&d);
}
}

// Keeps the candidates that touch this cube and passes only those on to the children. A triangle
// that crosses several children is stored in each of them, and one outside the root cube is
// dropped altogether. Triangles end up in the leaves only; an inner node has eight children and an
// empty list.
void BoxTreeNode::Build(BoxTreeNode& out, float fEdge, const D3DXVECTOR3& centre,
                        const std::vector<TBoxTreeTriangle>& candidates, const std::vector<D3DXVECTOR3>& positions,
                        int depth)
{
    out.m_centre = centre;
    out.m_fSize = fEdge;
    out.m_triangles.clear();
    out.m_children.clear();
    std::vector<TBoxTreeTriangle> kept;
    size_t uBroken = 0;
    for (const TBoxTreeTriangle& triangle : candidates)
    {
        if (!NamesKnownVertices(triangle, positions.size()))
            ++uBroken;
        else if (TouchesCube(triangle, positions, centre, fEdge))
            kept.push_back(triangle);
    }
    // Reported at the root alone, since deeper levels receive lists from which such triangles are
    // already gone.
    if (uBroken != 0 && depth == 0)
        g_log.Printf("BoxTreeNode: %u of %u triangles name vertices beyond the %u positions and are left out\n",
                     unsigned(uBroken), unsigned(candidates.size()), unsigned(positions.size()));
    // The depth limit ends the splitting where it could never separate the triangles, for instance
    // when several share a vertex.
    if (kept.size() <= 1 || depth >= MaxDepth)
    {
        out.m_triangles.swap(kept);
        return;
    }
    // A cube of edge 8 about the origin gives q = 2: the children have centres at 2 and -2 on each
    // axis and edge 4, and fill the parent exactly.
    const float q = fEdge / 4.0f;
    out.m_children.resize(8);
    for (int i = 0; i < 8; ++i)
    {
        const D3DXVECTOR3 offset(s_childOffsets[i][0] * q, s_childOffsets[i][1] * q, s_childOffsets[i][2] * q);
        Build(out.m_children[i], fEdge / 2.0f, centre + offset, kept, positions, depth + 1);
    }
}

// The edge fits a cube centred on the origin, not on the box: a box from -3 to 5 on every axis
// gives 10, which reaches from -5 to 5.
float BoxTreeNode::RootEdge(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax)
{
    float fLargest = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
        fLargest = std::max({fLargest, std::fabs(boxMin[axis]), std::fabs(boxMax[axis])});
    return 2.0f * fLargest;
}

// Stops at the first hit met in walking order and does not compare it with later ones;
// RayHitNearest is the search that compares distances. Hits behind the origin count as well.
bool BoxTreeNode::RayHit(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                         const std::vector<D3DXVECTOR3>& positions, D3DXVECTOR3* pHit) const
{
    if (!LineMeetsCube(origin, direction, m_centre, m_fSize))
        return false;
    for (const TBoxTreeTriangle& triangle : m_triangles)
    {
        if (HitsTriangle(triangle, positions, origin, direction, pHit))
            return true;
    }
    if (m_children.empty())
        return false;
    // Nearest child centre first; equal distances keep the build order.
    int order[8];
    // Squared distances order the children just as true ones would, without the square roots.
    float distances[8];
    for (int i = 0; i < 8; ++i)
    {
        order[i] = i;
        distances[i] = DistanceSquared(origin, m_children[i].m_centre);
    }
    std::stable_sort(order, order + 8, [&](int a, int b) { return distances[a] < distances[b]; });
    for (int i : order)
    {
        if (m_children[i].RayHit(origin, direction, positions, pHit))
            return true;
    }
    return false;
}

// Outlines only the nodes that hold triangles, moved by the given matrix, so empty cubes and inner
// nodes stay invisible.
void BoxTreeNode::DebugDraw(const D3DXMATRIX& m) const
{
    if (!m_triangles.empty())
    {
        // Each pair joins two corners whose numbers differ in a single bit, that is, along one
        // axis.
        static const int edges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                         {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        const D3DXCOLOR colour(0.0f, 1.0f, 0.0f, 1.0f);
        const float half = m_fSize / 2.0f;
        D3DXVECTOR3 corners[8];
        for (int i = 0; i < 8; ++i)
        {
            // The bits of the corner number choose the side on x, y and z: corner 5 is binary 101,
            // hence +x, -y, +z.
            const D3DXVECTOR3 local = m_centre + D3DXVECTOR3((i & 1) ? half : -half, (i & 2) ? half : -half,
                                                             (i & 4) ? half : -half);
            D3DXVec3TransformCoord(&corners[i], &local, &m);
        }
        CDebugInfo* pDebug = CDebugInfo::Instance();
        for (const auto& edge : edges)
            pDebug->AddLine(&corners[edge[0]], &corners[edge[1]], &colour);
    }
    for (const BoxTreeNode& child : m_children)
        child.DebugDraw(m);
}

// The Moller-Trumbore test: the hit is a + u * e1 + v * e2 with u and v not negative and their sum
// at most 1. Both signs of the determinant pass, so triangles are hit from either side. pHit is
// written only on success.
bool RayTriangleIntersect(D3DXVECTOR3* pHit, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction)
{
    const D3DXVECTOR3 e1 = b - a;
    const D3DXVECTOR3 e2 = c - a;
    D3DXVECTOR3 p;
    D3DXVec3Cross(&p, &direction, &e2);
    // The determinant is near zero when the line runs parallel to the triangle's plane or the
    // triangle has no area; dividing by it would then give useless values.
    const double det = D3DXVec3Dot(&e1, &p);
    // Written so that a NaN anywhere fails every test.
    if (!(det <= -1.1920929e-7 || det >= 1.1920929e-7))
        return false;
    const double inverse = 1.0 / det;
    const D3DXVECTOR3 s = origin - a;
    const double u = D3DXVec3Dot(&s, &p) * inverse;
    if (!(u >= 0.0 && u <= 1.0))
        return false;
    D3DXVECTOR3 q;
    D3DXVec3Cross(&q, &s, &e1);
    const double v = D3DXVec3Dot(&direction, &q) * inverse;
    if (!(v >= 0.0 && u + v <= 1.0))
        return false;
    // The sign of t is not tested, which is why points behind the origin are accepted.
    const float t = float(D3DXVec3Dot(&e2, &q) * inverse);
    *pHit = origin + direction * t;
    return true;
}

// Compares squared distances from the origin, in both directions along the line. Of equally
// distant triangles the first in the list wins. Without a hit, pHit and pTriangle stay as they
// were; pTriangle may be null.
bool RayHitNearest(const std::vector<D3DXVECTOR3>& positions, const std::vector<TBoxTreeTriangle>& triangles,
                   const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* pHit, unsigned* pTriangle)
{
    bool bHit = false;
    float fNearest = 0.0f;
    for (size_t i = 0; i < triangles.size(); ++i)
    {
        D3DXVECTOR3 point;
        if (!HitsTriangle(triangles[i], positions, origin, direction, &point))
            continue;
        const float fDistance = DistanceSquared(point, origin);
        // The negated comparison also turns away a NaN distance once a hit is held.
        if (bHit && !(fDistance < fNearest))
            continue;
        bHit = true;
        fNearest = fDistance;
        *pHit = point;
        if (pTriangle)
            *pTriangle = unsigned(i);
    }
    return bHit;
}

// Takes the position from the first 12 bytes of each vertex and moves it by pWorld if one is
// given. Incomplete vertices at the end are ignored: 100 bytes at stride 32 give 3 positions. A
// null buffer or a stride too small for a position gives an empty list.
std::vector<D3DXVECTOR3> GatherPositions(const BYTE* pVertices, size_t byteCount, unsigned stride,
                                         const D3DXMATRIX* pWorld)
{
    std::vector<D3DXVECTOR3> positions;
    if (stride < sizeof(D3DXVECTOR3) || !pVertices)
        return positions;
    positions.resize(byteCount / stride);
    for (size_t i = 0; i < positions.size(); ++i)
    {
        // Copied bytewise because a byte buffer with an arbitrary stride need not be aligned for
        // floats.
        std::memcpy(&positions[i], pVertices + i * stride, sizeof(D3DXVECTOR3));
        if (pWorld)
            D3DXVec3TransformCoord(&positions[i], &positions[i], pWorld);
    }
    return positions;
}

// Indices left over after the last full three are dropped, so 8 indices give 2 triangles; a null
// pointer gives none.
std::vector<TBoxTreeTriangle> WidenTriangles(const WORD* pIndices, size_t indexCount)
{
    std::vector<TBoxTreeTriangle> triangles(pIndices ? indexCount / 3 : 0);
    for (size_t i = 0; i < triangles.size(); ++i)
        triangles[i] = {pIndices[3 * i], pIndices[3 * i + 1], pIndices[3 * i + 2]};
    return triangles;
}
