// Tangent frames for bump-mapped meshes: a tangent (along +U) and a binormal (along +V) per
// vertex, made from positions, normals and one texture-coordinate pair over a 32-bit triangle
// list. Corners at one position share their area-weighted frame while their normals, tangents
// and binormals agree within 90 degrees; a vertex whose corners need two frames (a seam where the
// mapping mirrors or turns) is split, and the triangles are renumbered over the new vertex set.
// Normals are never changed. Pure CPU work, no device; a mesh calls it the first time it draws
// with a technique that reads the tangent stream. Any thread: nothing is kept between calls.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <vector>

// One source vertex as the generator reads it.
struct TTangentVertex
{
    D3DXVECTOR3 position;
    // Need not be unit length; a normal of length 1.1920929e-7 or less (or not a number) is
    // taken as (0, 0, 1).
    D3DXVECTOR3 normal;
    float s, t;
};

// One vertex of the tangent stream, laid out as the stream's 32-byte record: tangent x, y, z,
// 1.0, then binormal x, y, z, 1.0. Unit vectors, orthogonal to each other and to the vertex's
// normal.
struct TTangentFrame
{
    D3DXVECTOR4 tangent;
    D3DXVECTOR4 binormal;
};
static_assert(sizeof(TTangentFrame) == 32, "the tangent stream reads 32-byte records");

struct TTangentFrames
{
    // One frame per new vertex.
    std::vector<TTangentFrame> frames;
    // For each new vertex, the source vertex it copies. Source vertex i stays vertex i; split
    // copies follow the source vertices, so the map is the identity when nothing split.
    std::vector<uint32_t> vertexMap;
    // The source triangles in their order, each corner renumbered to its new vertex.
    std::vector<uint32_t> indices;
    uint32_t sourceVertexCount = 0;

    uint32_t GetVertexCount() const { return uint32_t(frames.size()); }
    uint32_t GetSplitCount() const { return GetVertexCount() - sourceVertexCount; }
    // Whether the renumbered triangles use an index above 65535 that the source did not need:
    // a 16-bit index buffer cannot draw this set, and DropSplits gives the usable one.
    bool NeedsIndicesAbove16Bit() const { return GetSplitCount() > 0 && GetVertexCount() > 65536; }
    // Turns the result into the unsplit one in place, without generating again: every vertex
    // keeps the frame it has under its own number and the triangles get their source indices.
    void DropSplits();
};

// Makes the frames of vertices over the triangle list indices (three entries a triangle; a
// trailing partial triangle is ignored). Under its own number a vertex has the frame that its
// first corner shares (in triangle order, corners of triangles without area or mapping last);
// with bSplitVertices false no vertex is added and that is its only frame. A triangle that names
// a vertex beyond the list is logged, adds nothing to any frame, and the result is the unsplit
// one with the source indices unchanged. A vertex that no mapped corner at its position reaches
// (unused, or used by degenerate triangles only) gets a frame built from its normal alone.
void GenerateTangentFrames(const std::vector<TTangentVertex>& vertices, const std::vector<uint32_t>& indices,
                           bool bSplitVertices, TTangentFrames* pResult);

// Reads uCount interleaved vertices of uStride bytes: position at byte 0, normal at byte 12, the
// (s, t) pair at uTexCoordOffset. The data must hold uCount x uStride bytes.
std::vector<TTangentVertex> ReadTangentVertices(const void* pData, uint32_t uCount, uint32_t uStride,
                                                uint32_t uTexCoordOffset);
