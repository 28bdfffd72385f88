// The triangle box tree of a mesh: an octree over the mesh's triangles in object space that
// bounds the triangle tests of a pick to the cubes the line crosses. Built on request from the
// mesh's positions and triangles and never updated afterwards, so it describes the vertices of
// the moment it was built. A node is a value: copies copy the whole subtree.
//
// Also here: the line/triangle test that both the tree and the tree-less pick use, and the
// conversions from a mesh's strided vertex bytes and 16-bit indices to the tree's inputs.
// Main thread only; pure except for the debug drawing.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

typedef std::array<uint32_t, 3> TBoxTreeTriangle;

class BoxTreeNode
{
public:
    // The deepest level a node may have; the root is level 0.
    static constexpr int MaxDepth = 6;

    // Fills out with a cube of edge fEdge around centre: the candidates that touch it, kept in a
    // leaf when at most one remains or depth reached MaxDepth, else spread over eight children
    // (edge / 2, depth + 1). A triangle naming a vertex beyond positions is dropped (logged once
    // at depth 0).
    static void Build(BoxTreeNode& out, float fEdge, const D3DXVECTOR3& centre,
                      const std::vector<TBoxTreeTriangle>& candidates, const std::vector<D3DXVECTOR3>& positions,
                      int depth);
    // The root edge for a mesh bounded by boxMin..boxMax: twice the largest coordinate magnitude,
    // so the root cube, centred at the object-space origin, holds the whole box.
    static float RootEdge(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax);

    // The first triangle hit along the whole line (any t), visiting children nearest first;
    // not necessarily the nearest hit. A miss leaves *pHit alone. Object space throughout.
    bool RayHit(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const std::vector<D3DXVECTOR3>& positions,
                D3DXVECTOR3* pHit) const;

    // The edges of every node that holds triangles, transformed by m, as debug-overlay lines.
    void DebugDraw(const D3DXMATRIX& m) const;

    // No triangles and no children: a tree never built, or a cube nothing touches.
    bool IsEmpty() const { return m_triangles.empty() && m_children.empty(); }
    const D3DXVECTOR3& GetCentre() const { return m_centre; }
    float GetSize() const { return m_fSize; }
    const std::vector<TBoxTreeTriangle>& GetTriangles() const { return m_triangles; }
    const std::vector<BoxTreeNode>& GetChildren() const { return m_children; }

private:
    std::vector<TBoxTreeTriangle> m_triangles;  // leaves only
    std::vector<BoxTreeNode> m_children;         // none or eight
    D3DXVECTOR3 m_centre = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    float m_fSize = 0.0f;
};

// The line origin + t x direction against the triangle a, b, c, for any t (also behind the
// origin); edges and corners count. False for a line parallel to the triangle's plane; a miss
// leaves *pHit alone.
bool RayTriangleIntersect(D3DXVECTOR3* pHit, const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);

// The tree-less pick: every triangle in order, the hit nearest to origin wins (a later one only
// when strictly nearer). *pTriangle (may be null) gets the winner's number in the list.
// Triangles naming a vertex beyond positions are passed over. A miss leaves the outs alone.
bool RayHitNearest(const std::vector<D3DXVECTOR3>& positions, const std::vector<TBoxTreeTriangle>& triangles,
                   const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* pHit, unsigned* pTriangle);

// The first 12 bytes of every whole vertex of stride bytes among byteCount bytes, transformed by
// *pWorld when given. A stride below 12 gives no positions.
std::vector<D3DXVECTOR3> GatherPositions(const BYTE* pVertices, size_t byteCount, unsigned stride,
                                         const D3DXMATRIX* pWorld = nullptr);
// Every three 16-bit indices as one triangle, in order; a trailing index or two is ignored.
std::vector<TBoxTreeTriangle> WidenTriangles(const WORD* pIndices, size_t indexCount);
