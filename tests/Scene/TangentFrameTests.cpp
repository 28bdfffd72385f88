/*
 * Builds small meshes whose tangents and binormals can be worked out by hand, runs the generator
 * on them and compares the frames with the expected directions. A mesh goes through Generate, and
 * its result then goes to shared checks for orthonormal frames, kept triangles and absent splits.
 * The link between source and result is vertexMap, which names the source vertex of each result
 * vertex; source vertices keep their numbers and split copies follow them. The final test covers
 * the reader that fills the generator's input from interleaved data.
 */
#include "Engine/Log.h"
#include "Engine/TangentFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
const float Tolerance = 1e-5f;

// Indices are read in threes, one triangle each. The list can still end in a partial triangle when
// a test pushes an index directly.
struct TMesh
{
    std::vector<TTangentVertex> vertices;
    std::vector<uint32_t> indices;

    // Equal vertices are not merged: each call appends one and returns its index, which lets the
    // builders place several vertices at one position to form seams.
    uint32_t Add(const D3DXVECTOR3& p, const D3DXVECTOR3& n, float s, float t)
    {
        vertices.push_back({p, n, s, t});
        return uint32_t(vertices.size() - 1);
    }
    void Triangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
    // The corners go round the quad and both triangles share the diagonal a-c: Quad(0, 1, 2, 3)
    // stores 0, 1, 2, 0, 2, 3.
    void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        Triangle(a, b, c);
        Triangle(a, c, d);
    }
};

TTangentFrames Generate(const TMesh& mesh, bool bSplit = true)
{
    TTangentFrames result;
    GenerateTangentFrames(mesh.vertices, mesh.indices, bSplit, &result);
    return result;
}

D3DXVECTOR3 Xyz(const D3DXVECTOR4& v)
{
    return D3DXVECTOR3(v.x, v.y, v.z);
}

// The length must not be zero, or the division gives NaN.
D3DXVECTOR3 Unit(D3DXVECTOR3 v)
{
    return v / D3DXVec3Length(&v);
}

void ExpectNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, const char* szWhat)
{
    EXPECT_NEAR(expected.x, actual.x, Tolerance) << szWhat;
    EXPECT_NEAR(expected.y, actual.y, Tolerance) << szWhat;
    EXPECT_NEAR(expected.z, actual.z, Tolerance) << szWhat;
}

// Every frame finite, unit, orthogonal to the normal of its source vertex (zero normals count as
// +Z) and to each other, both fourth components 1.
void ExpectOrthonormal(const TMesh& mesh, const TTangentFrames& result)
{
    // A failed ASSERT leaves only this helper and the calling test goes on. It is needed here
    // because the loop reads both arrays with one index.
    ASSERT_EQ(result.vertexMap.size(), result.frames.size());
    for (size_t v = 0; v < result.frames.size(); ++v)
    {
        const D3DXVECTOR3 t = Xyz(result.frames[v].tangent), b = Xyz(result.frames[v].binormal);
        // A split copy has no entry in the source mesh, so its normal is found through vertexMap.
        D3DXVECTOR3 n = mesh.vertices[result.vertexMap[v]].normal;
        const float length = D3DXVec3Length(&n);
        // The comparison is strict and false for NaN, so a length of exactly 1.1920929e-7 and a
        // NaN normal both count as +Z, as the zero-normal test expects of the generator.
        n = length > 1.1920929e-7f ? n / length : D3DXVECTOR3(0, 0, 1);
        EXPECT_NEAR(1.0f, D3DXVec3Length(&t), Tolerance) << "vertex " << v;
        EXPECT_NEAR(1.0f, D3DXVec3Length(&b), Tolerance) << "vertex " << v;
        EXPECT_NEAR(0.0f, D3DXVec3Dot(&t, &n), Tolerance) << "vertex " << v;
        EXPECT_NEAR(0.0f, D3DXVec3Dot(&b, &n), Tolerance) << "vertex " << v;
        EXPECT_NEAR(0.0f, D3DXVec3Dot(&t, &b), Tolerance) << "vertex " << v;
        EXPECT_EQ(1.0f, result.frames[v].tangent.w);
        EXPECT_EQ(1.0f, result.frames[v].binormal.w);
    }
}

// The renumbered triangles are the source triangles, corner by corner, through vertexMap.
void ExpectSameTriangles(const TMesh& mesh, const TTangentFrames& result)
{
    // Integer division drops a partial triangle: 28 source indices give 27 in the result.
    ASSERT_EQ(mesh.indices.size() / 3 * 3, result.indices.size());
    for (size_t c = 0; c < result.indices.size(); ++c)
    {
        // This has to stop the loop before the next line uses the index to read vertexMap.
        ASSERT_LT(result.indices[c], result.vertexMap.size());
        EXPECT_EQ(mesh.indices[c], result.vertexMap[result.indices[c]]) << "corner " << c;
    }
}

// Holds only for a source without a partial triangle, since the index lists are compared whole.
// The map must be the identity, so neither a reordering nor a split passes.
void ExpectUnchanged(const TMesh& mesh, const TTangentFrames& result)
{
    EXPECT_EQ(mesh.vertices.size(), result.GetVertexCount());
    EXPECT_EQ(mesh.indices, result.indices);
    for (size_t v = 0; v < result.vertexMap.size(); ++v)
        EXPECT_EQ(v, result.vertexMap[v]);
}

// One face of a unit cube: outward normal n and the square's edge directions a, b. Its mapping
// turns (a, b) by an angle: +U along u, +V along v (either handedness).
struct TCubeFace
{
    D3DXVECTOR3 n, a, b;
    // Directions in space along which s and t grow; these are the tangent and binormal expected on
    // the face.
    D3DXVECTOR3 u, v;
};

std::vector<TCubeFace> CubeFaces(float angle)
{
    // Each row is n, a, b. In {x, y, z} the cross product a x b equals n, while in {-y, x, -z} it
    // is +Y, opposite to n, so a binormal built from normal and tangent alone would point the
    // wrong way there.
    const D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    // Some faces map right-handed, some left-handed: the binormal follows +V either way.
    const D3DXVECTOR3 axes[6][3] = {{x, y, z}, {-x, z, y}, {y, -x, z}, {-y, x, -z}, {z, x, y}, {-z, y, x}};
    std::vector<TCubeFace> faces;
    for (const auto& axis : axes)
    {
        faces.push_back({axis[0], axis[1], axis[2], axis[1], axis[2]});
        TCubeFace& face = faces.back();
        // Both directions turn together within the face: at angle 0 they are a and b, at 45
        // degrees about 0.707 * (a + b) and 0.707 * (b - a). They stay perpendicular and keep the
        // face's handedness.
        face.u = std::cos(angle) * face.a + std::sin(angle) * face.b;
        face.v = std::cos(angle) * face.b - std::sin(angle) * face.a;
    }
    return faces;
}

TMesh UvCube(const std::vector<TCubeFace>& faces)
{
    TMesh mesh;
    for (const TCubeFace& face : faces)
    {
        // Each face gets four vertices of its own, so the cube has 24, and vertices 4f to 4f + 3
        // belong to face f.
        uint32_t corner[4];
        const float ab[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (int k = 0; k < 4; ++k)
        {
            const D3DXVECTOR3 p = face.n * 0.5f + face.a * ab[k][0] + face.b * ab[k][1];
            // With s = p . u and t = p . v, s grows by 1 per unit along u and t by 1 per unit
            // along v, so the exact frame is (u, v). The offset along n adds nothing, as n is
            // perpendicular to both.
            corner[k] = mesh.Add(p, face.n, D3DXVec3Dot(&p, &face.u), D3DXVec3Dot(&p, &face.v));
        }
        mesh.Quad(corner[0], corner[1], corner[2], corner[3]);
    }
    return mesh;
}

// Turned by 45 degrees, neighbouring faces' tangents and binormals agree within 90 degrees in
// places: only their normals keep them apart.
TEST(TangentFrames, UvMappedCubeKeepsItsVerticesWithFramesAlongEachFacesMapping)
{
    for (float angle : {0.0f, 0.7853982f})
    {
        SCOPED_TRACE(angle);
        const std::vector<TCubeFace> faces = CubeFaces(angle);
        const TMesh mesh = UvCube(faces);
        const TTangentFrames result = Generate(mesh);
        ExpectUnchanged(mesh, result);
        ExpectOrthonormal(mesh, result);
        for (size_t v = 0; v < result.frames.size(); ++v)
        {
            // Division by 4 finds the face, vertices 0 to 3 giving face 0 and 4 to 7 face 1. This
            // relies on no vertex having been split.
            ExpectNear(faces[v / 4].u, Xyz(result.frames[v].tangent), "tangent");
            ExpectNear(faces[v / 4].v, Xyz(result.frames[v].binormal), "binormal");
        }
    }
}

TMesh Grid(int cells)
{
    TMesh mesh;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            mesh.Add(D3DXVECTOR3(float(i), float(j), 0), D3DXVECTOR3(0, 0, 1), float(i) / cells, float(j) / cells);
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            // A row holds cells + 1 vertices. With 4 cells, the cell at i = 2, j = 1 starts at a =
            // 7 and uses 7, 8, 13 and 12.
            const uint32_t a = uint32_t(j * (cells + 1) + i);
            mesh.Quad(a, a + 1, a + uint32_t(cells) + 2, a + uint32_t(cells) + 1);
        }
    return mesh;
}

// U runs once round the Z axis; the seam column repeats the first one's positions exactly, with
// u = 1 in place of 0. V runs up the axis.
TMesh Cylinder(int segments, int rings)
{
    TMesh mesh;
    for (int r = 0; r <= rings; ++r)
        for (int i = 0; i <= segments; ++i)
        {
            // The remainder gives the seam column the angle 0 itself. The sine of 6.2831853f is
            // not exactly 0, so without it the seam positions would differ slightly from the first
            // column's and would not coincide.
            const float angle = 6.2831853f * float(i % segments) / float(segments);
            const D3DXVECTOR3 n(std::cos(angle), std::sin(angle), 0);
            // Here i is not wrapped, so u reaches 1 at the seam. If it fell back to 0, the last
            // cell would run from 11/12 down to 0 and its tangent would be reversed.
            mesh.Add(n + D3DXVECTOR3(0, 0, float(r)), n, float(i) / float(segments), float(r));
        }
    for (int r = 0; r < rings; ++r)
        for (int i = 0; i < segments; ++i)
        {
            const uint32_t a = uint32_t(r * (segments + 1) + i);
            mesh.Quad(a, a + 1, a + uint32_t(segments) + 2, a + uint32_t(segments) + 1);
        }
    return mesh;
}

TEST(TangentFrames, GridAndWrappedCylinderGainNoVertex)
{
    const TMesh grid = Grid(4);
    TTangentFrames result = Generate(grid);
    ExpectUnchanged(grid, result);
    ExpectOrthonormal(grid, result);
    for (const TTangentFrame& frame : result.frames)
    {
        ExpectNear(D3DXVECTOR3(1, 0, 0), Xyz(frame.tangent), "grid tangent");
        ExpectNear(D3DXVECTOR3(0, 1, 0), Xyz(frame.binormal), "grid binormal");
    }

    const int segments = 12;
    const TMesh cylinder = Cylinder(segments, 2);
    result = Generate(cylinder);
    // The seam has two vertices at each position with the same normal and matching directions, so
    // sharing frames across it gives no reason for a split.
    ExpectUnchanged(cylinder, result);
    ExpectOrthonormal(cylinder, result);
    for (size_t v = 0; v < result.frames.size(); ++v)
    {
        const D3DXVECTOR3& n = cylinder.vertices[v].normal;
        // This is the direction of growing angle: n = (1, 0, 0) gives (0, 1, 0). A flat facet of
        // 30 degrees runs 15 degrees off it at its edges, but once the part along n is removed
        // only this direction is left in the XY plane.
        ExpectNear(D3DXVECTOR3(-n.y, n.x, 0), Xyz(result.frames[v].tangent), "cylinder tangent");
        ExpectNear(D3DXVECTOR3(0, 0, 1), Xyz(result.frames[v].binormal), "cylinder binormal");
    }
}

// A row of unit quads along X, u = x up to the middle column and mirrored beyond it; v = y. With
// bDuplicateSeam the right half has its own copies of the middle column's two vertices.
struct TMirroredStrip
{
    TMesh mesh;
    // Bottom and top source vertex of the middle column; with duplicates these are the left half's
    // vertices.
    uint32_t seam[2];
    // One entry per triangle in index order, so corner c belongs to entry c / 3.
    std::vector<bool> rightTriangle;
};

TMirroredStrip MirroredStrip(int halfCells, bool bDuplicateSeam)
{
    TMirroredStrip strip;
    std::vector<uint32_t> bottom, top;
    for (int i = 0; i <= 2 * halfCells; ++i)
    {
        // For halfCells = 3 the columns get u = 0, 1, 2, 3, 2, 1, 0.
        const float u = float(i <= halfCells ? i : 2 * halfCells - i);
        // Bottom and top are added in turn, so column i owns vertices 2i and 2i + 1, and the seam
        // of a strip with halfCells = 3 is 6 and 7.
        bottom.push_back(strip.mesh.Add(D3DXVECTOR3(float(i), 0, 0), D3DXVECTOR3(0, 0, 1), u, 0));
        top.push_back(strip.mesh.Add(D3DXVECTOR3(float(i), 1, 0), D3DXVECTOR3(0, 0, 1), u, 1));
    }
    strip.seam[0] = bottom[size_t(halfCells)];
    strip.seam[1] = top[size_t(halfCells)];
    for (int i = 0; i < 2 * halfCells; ++i)
    {
        uint32_t b0 = bottom[size_t(i)], t0 = top[size_t(i)];
        // Only the left edge of the first right-hand cell needs copies, as no other cell of that
        // half touches the middle column. They are added after all the columns, so they are the
        // last two vertices, bottom then top.
        if (bDuplicateSeam && i == halfCells)
        {
            b0 = strip.mesh.Add(strip.mesh.vertices[b0].position, D3DXVECTOR3(0, 0, 1), float(halfCells), 0);
            t0 = strip.mesh.Add(strip.mesh.vertices[t0].position, D3DXVECTOR3(0, 0, 1), float(halfCells), 1);
        }
        strip.mesh.Quad(b0, bottom[size_t(i + 1)], top[size_t(i + 1)], t0);
        // A quad adds two triangles, hence two equal entries.
        strip.rightTriangle.insert(strip.rightTriangle.end(), 2, i >= halfCells);
    }
    return strip;
}

// Each corner's frame runs along its own half's +U.
void ExpectMirroredFrames(const TMirroredStrip& strip, const TTangentFrames& result)
{
    for (size_t c = 0; c < result.indices.size(); ++c)
    {
        const TTangentFrame& frame = result.frames[result.indices[c]];
        // In the right half u falls as x grows, so +U points along -X. V is not mirrored, which
        // leaves the binormal at +Y on both sides.
        const float sign = strip.rightTriangle[c / 3] ? -1.0f : 1.0f;
        ExpectNear(D3DXVECTOR3(sign, 0, 0), Xyz(frame.tangent), "tangent");
        ExpectNear(D3DXVECTOR3(0, 1, 0), Xyz(frame.binormal), "binormal");
    }
}

TEST(TangentFrames, StripMirroredInUSplitsExactlyItsSharedVertices)
{
    const TMirroredStrip strip = MirroredStrip(3, false);
    const TTangentFrames result = Generate(strip.mesh);
    // The strip has 14 vertices and must gain 2. The check has to stop the test on failure, since
    // the map is read at 14 and 15 next.
    ASSERT_EQ(strip.mesh.vertices.size() + 2, result.GetVertexCount());
    EXPECT_EQ(2u, result.GetSplitCount());
    // Split copies come after the source vertices in the order of their sources: 14 copies vertex
    // 6 and 15 copies vertex 7.
    EXPECT_EQ(strip.seam[0], result.vertexMap[strip.mesh.vertices.size()]);
    EXPECT_EQ(strip.seam[1], result.vertexMap[strip.mesh.vertices.size() + 1]);
    for (uint32_t v = 0; v < strip.mesh.vertices.size(); ++v)
        EXPECT_EQ(v, result.vertexMap[v]);
    ExpectSameTriangles(strip.mesh, result);
    ExpectOrthonormal(strip.mesh, result);
    ExpectMirroredFrames(strip, result);
}

// Separate vertices at one position each keep their own side's frame without a split, and a
// sliver on one of them joins that vertex's frame instead of splitting it.
TEST(TangentFrames, MirrorSeamWithSeparateVerticesNeedsNoSplitEvenWithASliver)
{
    TMirroredStrip strip = MirroredStrip(2, true);
    // Ten column vertices plus two copies make 12, so copy is 11, the top one, and copy - 1 is 10,
    // the bottom one. The triangle 11, 11, 10 has no area and so no direction of its own.
    const uint32_t copy = uint32_t(strip.mesh.vertices.size() - 1);
    strip.mesh.Triangle(copy, copy, copy - 1);
    // The sliver is triangle 8, and ExpectMirroredFrames would read past the list without an entry
    // for it.
    strip.rightTriangle.push_back(true);
    const TTangentFrames result = Generate(strip.mesh);
    ExpectUnchanged(strip.mesh, result);
    ExpectOrthonormal(strip.mesh, result);
    ExpectMirroredFrames(strip, result);
}

// Corners within 90 degrees share one frame, each triangle weighted by its area, also across
// separate vertices at one position: a big triangle mapped along +X and a small one whose
// mapping is turned by 60 degrees meet at the origin, in vertices 0 and 5.
TEST(TangentFrames, CornersAtOnePositionShareFramesWeightedByArea)
{
    TMesh mesh;
    const D3DXVECTOR3 n(0, 0, 1);
    // Cosine and sine of 60 degrees.
    const float c = 0.5f, s = 0.8660254f;
    const D3DXVECTOR3 p1(-1, 0, 0), p2(0, -1, 0);
    mesh.Add(D3DXVECTOR3(0, 0, 0), n, 0, 0);
    mesh.Add(D3DXVECTOR3(3, 0, 0), n, 3, 0);
    mesh.Add(D3DXVECTOR3(0, 2, 0), n, 0, 2);
    // The texture axes are turned by 60 degrees: s grows along (c, s, 0) and t along (-s, c, 0).
    // For p1 = (-1, 0, 0) this gives about (-0.5, 0.866).
    mesh.Add(p1, n, c * p1.x + s * p1.y, -s * p1.x + c * p1.y);
    mesh.Add(p2, n, c * p2.x + s * p2.y, -s * p2.x + c * p2.y);
    // Negative zero equals zero but has other bits, so grouping positions by their raw bytes would
    // separate this vertex from vertex 0.
    mesh.Add(D3DXVECTOR3(-0.0f, 0, 0), n, 0, 0);
    mesh.Triangle(0, 1, 2);
    mesh.Triangle(5, 3, 4);
    const TTangentFrames result = Generate(mesh);
    ExpectUnchanged(mesh, result);
    ExpectOrthonormal(mesh, result);
    // Areas 3 and 0.5.
    for (int v : {0, 5})
    {
        // The weighted sum is about (3.25, 0.433, 0), which becomes (0.991, 0.132, 0) at unit
        // length. Equal weights would give a tangent 30 degrees from +X instead of about 7.6.
        ExpectNear(Unit(D3DXVECTOR3(3, 0, 0) + 0.5f * D3DXVECTOR3(c, s, 0)), Xyz(result.frames[v].tangent), "tangent");
        ExpectNear(Unit(D3DXVECTOR3(0, 3, 0) + 0.5f * D3DXVECTOR3(-s, c, 0)), Xyz(result.frames[v].binormal),
                   "binormal");
    }
    // Vertices 1 and 3 each belong to a single triangle and share no position with another vertex,
    // so their frames must show no blending.
    ExpectNear(D3DXVECTOR3(1, 0, 0), Xyz(result.frames[1].tangent), "big triangle alone");
    ExpectNear(D3DXVECTOR3(c, s, 0), Xyz(result.frames[3].tangent), "small triangle alone");
}

// A quad tilted about Y (z = x), mapped u = x, v = y: against +Z its tangent is +X; against its
// own plane it would lean up.
TEST(TangentFrames, ZeroNormalEntersAsPlusZ)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An exact zero, a length right at the threshold, which still counts as zero, and a NaN that
    // no ordered comparison accepts.
    const D3DXVECTOR3 normals[] = {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1.1920929e-7f, 0), D3DXVECTOR3(nan, 0, 0)};
    for (const D3DXVECTOR3& normal : normals)
    {
        TMesh mesh;
        const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& xy : corners)
            mesh.Add(D3DXVECTOR3(xy[0], xy[1], xy[0]), normal, xy[0], xy[1]);
        mesh.Quad(0, 1, 2, 3);
        const TTangentFrames result = Generate(mesh);
        ExpectUnchanged(mesh, result);
        for (const TTangentFrame& frame : result.frames)
        {
            // Position changes by (1, 0, 1) per unit of u. Taking away the part along +Z leaves
            // (1, 0, 0), so this result shows that +Z really was used.
            ExpectNear(D3DXVECTOR3(1, 0, 0), Xyz(frame.tangent), "tangent");
            ExpectNear(D3DXVECTOR3(0, 1, 0), Xyz(frame.binormal), "binormal");
        }
    }
}

TEST(TangentFrames, DegenerateTrianglesGiveFiniteFrames)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct TCase
    {
        const char* szName;
        D3DXVECTOR3 p[3];
        float st[3][2];
    };
    // The rows cover triangles without area in space, triangles without area in texture space, and
    // values that leave the float range. In the huge case, products of the edges overflow while
    // the texture determinant, about 1e-76, underflows to zero.
    const TCase cases[] = {
        {"one point", {D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(1, 1, 1)}, {{0, 0}, {1, 0}, {0, 1}}},
        {"collinear", {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(2, 0, 0)}, {{0, 0}, {1, 0}, {0, 1}}},
        {"one texel", {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0)}, {{5, 5}, {5, 5}, {5, 5}}},
        {"texels in a line", {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0)}, {{0, 0}, {1, 1}, {2, 2}}},
        {"infinite corner", {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(inf, 0, 0), D3DXVECTOR3(0, 1, 0)}, {{0, 0}, {1, 0}, {0, 1}}},
        {"huge", {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(3e38f, 0, 0), D3DXVECTOR3(0, 3e38f, 0)}, {{0, 0}, {1e-38f, 0}, {0, 1e-38f}}},
    };
    for (const TCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        TMesh mesh;
        for (int k = 0; k < 3; ++k)
            mesh.Add(test.p[k], D3DXVECTOR3(0, 0, 1), test.st[k][0], test.st[k][1]);
        mesh.Triangle(0, 1, 2);
        // An unused vertex still needs a frame. Its normal is +X, so a fixed fallback tangent of
        // +X would fail the orthogonality check.
        mesh.Add(D3DXVECTOR3(7, 7, 7), D3DXVECTOR3(1, 0, 0), 0, 0);  // used by no triangle
        const TTangentFrames result = Generate(mesh);
        ExpectUnchanged(mesh, result);
        ExpectOrthonormal(mesh, result);
    }
}

TEST(TangentFrames, UnsplitFramesKeepTheSourceVerticesAndTriangles)
{
    const TMirroredStrip strip = MirroredStrip(2, false);
    // Without splits each seam vertex has to settle for one frame although its two halves point to
    // +X and -X. Only a valid frame is required there, not a particular direction.
    const TTangentFrames unsplit = Generate(strip.mesh, false);
    ExpectUnchanged(strip.mesh, unsplit);
    ExpectOrthonormal(strip.mesh, unsplit);
    EXPECT_FALSE(unsplit.NeedsIndicesAbove16Bit());

    TTangentFrames dropped = Generate(strip.mesh);
    EXPECT_FALSE(dropped.NeedsIndicesAbove16Bit());
    // Dropping the splits afterwards must give the same result as never splitting, down to the
    // bytes of the frames, so callers can decide once they know the vertex count.
    dropped.DropSplits();
    EXPECT_EQ(unsplit.indices, dropped.indices);
    EXPECT_EQ(unsplit.vertexMap, dropped.vertexMap);
    ASSERT_EQ(unsplit.frames.size(), dropped.frames.size());
    EXPECT_EQ(0, std::memcmp(unsplit.frames.data(), dropped.frames.data(), unsplit.frames.size() * sizeof(TTangentFrame)));
}

// 65,536 vertices fill the 16-bit range: a split needs index 65536.
TEST(TangentFrames, SplitBeyondSixteenBitIndicesIsDetectableAndDropped)
{
    TMirroredStrip strip = MirroredStrip(2, false);
    // The filler vertices lie below the strip and belong to no triangle, so they raise the count
    // without touching the seam.
    while (strip.mesh.vertices.size() < 65536)
        strip.mesh.Add(D3DXVECTOR3(0, 0, -1), D3DXVECTOR3(0, 0, 1), 0, 0);
    TTangentFrames result = Generate(strip.mesh);
    // The two seam vertices split, which makes 65536 + 2 vertices with 65537 as the highest index.
    // After the drop the highest is 65535, which still fits.
    EXPECT_EQ(65538u, result.GetVertexCount());
    EXPECT_TRUE(result.NeedsIndicesAbove16Bit());
    result.DropSplits();
    ExpectUnchanged(strip.mesh, result);
    EXPECT_FALSE(result.NeedsIndicesAbove16Bit());
}

TEST(TangentFrames, TriangleBeyondTheVerticesIsLoggedAndNothingSplits)
{
    TMirroredStrip strip = MirroredStrip(2, false);
    // The strip has 10 vertices and 8 triangles, so this one is triangle 8, the ninth, and 99 is
    // out of range.
    strip.mesh.Triangle(0, 1, 99);
    strip.mesh.indices.push_back(0);  // a partial triangle is not a triangle
    const size_t before = g_log.GetText().size();
    const TTangentFrames result = Generate(strip.mesh);
    EXPECT_NE(g_log.GetText().find("Tangent frames: 1 of 9 triangles name vertices beyond the 10 vertices (first: "
                                   "triangle 8)",
                                   before),
              std::string::npos);
    // The mirrored seam would otherwise add two vertices; one bad triangle turns splitting off for
    // the whole mesh.
    EXPECT_EQ(strip.mesh.vertices.size(), result.GetVertexCount());
    // The bad triangle stays in the result with its index 99, and only the leftover index is gone.
    // ExpectSameTriangles can't be used here because it requires each index to lie within
    // vertexMap.
    EXPECT_EQ(std::vector<uint32_t>(strip.mesh.indices.begin(), strip.mesh.indices.end() - 1), result.indices);
    ExpectOrthonormal(strip.mesh, result);
}

TEST(TangentFrames, ReadsInterleavedVertices)
{
    // Position, normal, two texture sets: the (s, t) pair of either set can be read.
    const float data[2][10] = {{1, 2, 3, 0, 0, 1, 0.25f, 0.5f, 7, 8}, {4, 5, 6, 0, 1, 0, 0.75f, 1, 9, 10}};
    // Byte offsets into a vertex of ten floats, 40 bytes long: 24 is the first texture pair, after
    // six floats, and 32 the second.
    for (uint32_t offset : {24u, 32u})
    {
        const std::vector<TTangentVertex> vertices = ReadTangentVertices(data, 2, sizeof(data[0]), offset);
        ASSERT_EQ(2u, vertices.size());
        for (int v = 0; v < 2; ++v)
        {
            ExpectNear(D3DXVECTOR3(data[v][0], data[v][1], data[v][2]), vertices[v].position, "position");
            ExpectNear(D3DXVECTOR3(data[v][3], data[v][4], data[v][5]), vertices[v].normal, "normal");
            // Dividing by the 4 bytes of a float turns the offset into a column: 24 gives column
            // 6, which is 0.25 for the first vertex, and 32 gives column 8, which is 7.
            EXPECT_EQ(data[v][offset / 4], vertices[v].s);
            EXPECT_EQ(data[v][offset / 4 + 1], vertices[v].t);
        }
    }
}
}  // namespace
