/*
 * Builds small meshes by hand and checks ray picking, the box tree, its debug drawing and the
 * conversions that feed it. In the tree tests the path runs from TMesh through UpdateBounds and
 * BuildTree to a BoxTreeNode, whose answers are compared with RayHitNearest or a direct count over
 * the same triangles. The last tests build ScenePack messages and check what SoftwareMesh keeps of
 * them. Two things depend on order: a CLogWatch exists before the call whose message it counts,
 * and the shared CDebugInfo is emptied before and after use.
 */
#include "Engine/BoxTreeNode.h"
#include "Engine/DebugInfo.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/SoftwareMesh.h"

#include "Scene.pb.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace
{
// Positions and index triples, with the box around them. The bounds do not follow the positions by
// themselves: UpdateBounds has to run after the last change and before BuildTree, which sizes the
// root from them.
struct TMesh
{
    std::vector<D3DXVECTOR3> positions;
    std::vector<TBoxTreeTriangle> triangles;
    D3DXVECTOR3 boundsMin, boundsMax;
};

// Appends four corners and two triangles that share the diagonal from corner 0 to corner 2.
// Indices start at the current vertex count, so a second quad gets 4, 5, 6 and 4, 6, 7, and its
// triangles are numbers 2 and 3.
void AddQuad(TMesh& mesh, float z)
{
    const uint32_t first = uint32_t(mesh.positions.size());
    for (const D3DXVECTOR3& p : {D3DXVECTOR3(-1, -1, z), D3DXVECTOR3(1, -1, z), D3DXVECTOR3(1, 1, z), D3DXVECTOR3(-1, 1, z)})
        mesh.positions.push_back(p);
    mesh.triangles.push_back({first, first + 1, first + 2});
    mesh.triangles.push_back({first, first + 2, first + 3});
}

void UpdateBounds(TMesh& mesh)
{
    // Starts with the box inside out so that the first position sets both ends. A mesh without
    // positions would keep that inverted box.
    mesh.boundsMin = D3DXVECTOR3(3.4e38f, 3.4e38f, 3.4e38f);
    mesh.boundsMax = -mesh.boundsMin;
    for (const D3DXVECTOR3& p : mesh.positions)
    {
        D3DXVec3Minimize(&mesh.boundsMin, &mesh.boundsMin, &p);
        D3DXVec3Maximize(&mesh.boundsMax, &mesh.boundsMax, &p);
    }
}

// Two unit quads stacked at z = 0 and z = 2, offset so that the root cube is split unevenly.
TMesh TwoQuads()
{
    // After the shift x runs from -0.75 to 1.25 and y from -0.5 to 1.5. In each quad the shared
    // diagonal is y = x + 0.25; points below it belong to the quad's first triangle, which is
    // where the picking table gets its numbers.
    TMesh mesh;
    AddQuad(mesh, 0.0f);
    AddQuad(mesh, 2.0f);
    for (D3DXVECTOR3& p : mesh.positions)
        p += D3DXVECTOR3(0.25f, 0.5f, 0.0f);
    UpdateBounds(mesh);
    return mesh;
}

// The root cube is centred on the origin and not on the mesh. Later calls to RayHit need the
// positions passed again, and they must be the same ones the tree was built from.
BoxTreeNode BuildTree(const TMesh& mesh)
{
    BoxTreeNode root;
    BoxTreeNode::Build(root, BoxTreeNode::RootEdge(mesh.boundsMin, mesh.boundsMax), D3DXVECTOR3(0, 0, 0),
                       mesh.triangles, mesh.positions, 0);
    return root;
}

// Visits a node before its children, with the depth counted from 0 at the starting node.
void ForEachNode(const BoxTreeNode& node, int depth, const std::function<void(const BoxTreeNode&, int)>& visit)
{
    visit(node, depth);
    for (const BoxTreeNode& child : node.GetChildren())
        ForEachNode(child, depth + 1, visit);
}

// A NaN in either point makes the comparison false, so a broken result fails instead of passing.
bool Near(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d) < 1e-4f;
}

std::string Text(const D3DXVECTOR3& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}
}

TEST(RayTriangleTest, WholeLineInclusiveEdges)
{
    const D3DXVECTOR3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    // A hit counts anywhere on the line: from z = -3 along -z the plane is reached at parameter
    // -3, behind the origin. The direction need not have length 1. A point at (0.75, 0.75) misses
    // because its coordinates add up to more than 1.
    const struct
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
        D3DXVECTOR3 point;
    } cases[] = {
        {"through the first corner (u = 0, v = 0)", {0, 0, 5}, {0, 0, -1}, true, {0, 0, 0}},
        {"through the middle of the long edge", {0.5f, 0.5f, 5}, {0, 0, -2}, true, {0.5f, 0.5f, 0}},
        {"behind the origin", {0.25f, 0.25f, -3}, {0, 0, -1}, true, {0.25f, 0.25f, 0}},
        {"parallel to the plane, in it", {-1, 0.25f, 0}, {1, 0, 0}, false, {}},
        {"beside the triangle", {0.75f, 0.75f, 5}, {0, 0, -1}, false, {}},
        {"a NaN direction", {0.25f, 0.25f, 5}, {std::nanf(""), 0, -1}, false, {}},
    };
    for (const auto& c2 : cases)
    {
        // A marker value: on a miss the function must leave the output as it was.
        D3DXVECTOR3 hit(7, 7, 7);
        EXPECT_EQ(c2.hit, RayTriangleIntersect(&hit, a, b, c, c2.origin, c2.direction)) << c2.what;
        EXPECT_TRUE(Near(c2.hit ? c2.point : D3DXVECTOR3(7, 7, 7), hit)) << c2.what << ": " << Text(hit);
    }
}

// The picking table on the same mesh with and without a tree: the tree-less pick returns the
// nearest hit, the tree some hit of the line (the first it visits), and both agree on misses.
TEST(BoxTreeTest, PickingTableWithAndWithoutTree)
{
    const TMesh mesh = TwoQuads();
    const BoxTreeNode tree = BuildTree(mesh);
    // Makes sure the root has split, since otherwise the picks below would not pass through any
    // children.
    ASSERT_FALSE(tree.GetChildren().empty());
    // Nearest means the smallest distance in either direction. From z = 0.5 looking up, the lower
    // quad is 0.5 behind and the upper 1.5 ahead, so the lower one wins. The slanted ray reaches z
    // = 2 at parameter 4, at (0.2, 0.4). At the shared vertex both triangles are hit equally and
    // the lower number, 2, is expected.
    const struct
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
        D3DXVECTOR3 nearest;
        unsigned triangle;
    } cases[] = {
        {"down through a shared vertex", {1.25f, 1.5f, 5}, {0, 0, -1}, true, {1.25f, 1.5f, 2}, 2},
        {"slanted into the upper quad", {0, 0, 6}, {0.05f, 0.1f, -1}, true, {0.2f, 0.4f, 2}, 2},
        {"parallel between the quads", {-5, 0.5f, 1}, {1, 0, 0}, false, {}, 0},
        {"parallel in the lower quad's plane", {-5, 0.5f, 0}, {1, 0, 0}, false, {}, 0},
        {"both quads behind the origin", {0.5f, 0.25f, 10}, {0, 0, 1}, true, {0.5f, 0.25f, 2}, 2},
        {"from between the quads, lower one behind", {0.5f, 0.25f, 0.5f}, {0, 0, 1}, true, {0.5f, 0.25f, 0}, 0},
        {"beside the mesh", {3, 3, 5}, {0, 0, -1}, false, {}, 0},
    };
    for (const auto& c : cases)
    {
        D3DXVECTOR3 nearest(9, 9, 9);
        unsigned triangle = 99;
        ASSERT_EQ(c.hit, RayHitNearest(mesh.positions, mesh.triangles, c.origin, c.direction, &nearest, &triangle))
            << c.what;
        D3DXVECTOR3 treeHit(9, 9, 9);
        ASSERT_EQ(c.hit, tree.RayHit(c.origin, c.direction, mesh.positions, &treeHit)) << c.what;
        if (!c.hit)
        {
            EXPECT_TRUE(Near(D3DXVECTOR3(9, 9, 9), nearest) && Near(D3DXVECTOR3(9, 9, 9), treeHit)) << c.what;
            EXPECT_EQ(99u, triangle) << c.what;
            continue;
        }
        EXPECT_TRUE(Near(c.nearest, nearest)) << c.what << ": " << Text(nearest);
        EXPECT_EQ(c.triangle, triangle) << c.what;
        // The tree's hit lies on the line at one of the two quads.
        const D3DXVECTOR3 fromOrigin = treeHit - c.origin;
        D3DXVECTOR3 across;
        // The length of this cross product is the hit's distance from the line times the length of
        // the direction, so a value near zero puts the hit on the line, whichever quad it belongs
        // to.
        D3DXVec3Cross(&across, &fromOrigin, &c.direction);
        EXPECT_LT(D3DXVec3Length(&across), 1e-4f) << c.what;
        EXPECT_TRUE(std::fabs(treeHit.z) < 1e-4f || std::fabs(treeHit.z - 2) < 1e-4f) << c.what << Text(treeHit);
    }
}

TEST(BoxTreeTest, LeavesHoldWhatTouchesThem)
{
    // One triangle: the root is a leaf holding it.
    TMesh single;
    single.positions = {D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, -1, 0), D3DXVECTOR3(0, 1, 0)};
    single.triangles = {{0, 1, 2}};
    UpdateBounds(single);
    const BoxTreeNode root = BuildTree(single);
    EXPECT_TRUE(root.GetChildren().empty());
    ASSERT_EQ(1u, root.GetTriangles().size());
    // The bounds reach 1 from the origin, and the root cube spans -1 to 1, an edge of 2.
    EXPECT_FLOAT_EQ(2.0f, root.GetSize());

    // Two triangles in the +X +Y +Z octant only: the other children stay empty leaves.
    TMesh octant;
    octant.positions = {D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(3, 1, 1), D3DXVECTOR3(1, 3, 1), D3DXVECTOR3(3, 3, 3)};
    octant.triangles = {{0, 1, 2}, {1, 2, 3}};
    UpdateBounds(octant);
    const BoxTreeNode tree = BuildTree(octant);
    ASSERT_EQ(8u, tree.GetChildren().size());
    EXPECT_TRUE(tree.GetTriangles().empty());
    // The largest coordinate is 3, so the root edge is 6 and the child centres lie a quarter of
    // it, 1.5, from the origin on each axis. Child 0 is the +X +Y +Z one and child 7 is at -X -Y
    // +Z, so a child's number is not a simple sign pattern.
    EXPECT_TRUE(Near(D3DXVECTOR3(1.5f, 1.5f, 1.5f), tree.GetChildren()[0].GetCentre()));
    EXPECT_TRUE(Near(D3DXVECTOR3(-1.5f, -1.5f, 1.5f), tree.GetChildren()[7].GetCentre()));
    EXPECT_FALSE(tree.GetChildren()[0].IsEmpty());
    for (size_t i = 1; i < 8; ++i)
        EXPECT_TRUE(tree.GetChildren()[i].IsEmpty()) << "child " << i;
}

// A fan of thin triangles around one vertex keeps splitting until the depth limit.
TEST(BoxTreeTest, CrowdedTrianglesStopAtDepthSix)
{
    // The 40 rim points form 39 triangles that all contain vertex 0, so whichever cube holds that
    // vertex still touches all of them after each split. The last angle is 39 x 0.157 = 6.12, just
    // short of a full turn.
    TMesh fan;
    fan.positions.push_back(D3DXVECTOR3(0.3f, 0.2f, 0.1f));
    for (int i = 0; i < 40; ++i)
    {
        const float angle = float(i) * 0.157f;
        fan.positions.push_back(D3DXVECTOR3(4 * std::cos(angle), 4 * std::sin(angle), 1.0f - 0.05f * float(i)));
        if (i > 0)
            fan.triangles.push_back({0, uint32_t(i), uint32_t(i + 1)});
    }
    UpdateBounds(fan);
    const BoxTreeNode tree = BuildTree(fan);
    int deepest = 0;
    ForEachNode(tree, 0, [&](const BoxTreeNode& node, int depth) {
        deepest = std::max(deepest, depth);
        if (depth < BoxTreeNode::MaxDepth)
            return;
        EXPECT_TRUE(node.GetChildren().empty());
        size_t touching = 0;
        for (const TBoxTreeTriangle& t : fan.triangles)
        {
            D3DXVECTOR3 v[3];
            // Moves the triangle into the space of a unit cube centred on the origin, the form
            // TriangleCubeIntersection works in; it returns 0 when the two touch.
            for (int k = 0; k < 3; ++k)
                v[k] = (fan.positions[t[k]] - node.GetCentre()) / node.GetSize();
            touching += TriangleCubeIntersection(v[0], v[1], v[2]) == 0;
        }
        // The leaf's own list must be as long as the count made here over the whole mesh, so a
        // triangle lost or added on the way down is noticed.
        EXPECT_EQ(touching, node.GetTriangles().size());
    });
    EXPECT_EQ(BoxTreeNode::MaxDepth, deepest);
    // Every triangle still picks through the tree.
    for (size_t i = 0; i < fan.triangles.size(); ++i)
    {
        const TBoxTreeTriangle& t = fan.triangles[i];
        // The ray starts 10 above the centroid and points straight down, so it crosses the
        // triangle well inside its edges. The check accepts any hit on that line.
        const D3DXVECTOR3 centroid = (fan.positions[t[0]] + fan.positions[t[1]] + fan.positions[t[2]]) / 3.0f;
        D3DXVECTOR3 hit;
        EXPECT_TRUE(tree.RayHit(centroid + D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(0, 0, -1), fan.positions, &hit))
            << "triangle " << i;
    }
}

TEST(BoxTreeTest, TrianglesNamingMissingVerticesAreLeftOut)
{
    TMesh mesh = TwoQuads();
    // Placed first so that the triangles after it move up by one number. The index 70000 is also
    // too large for 16 bits.
    mesh.triangles.insert(mesh.triangles.begin(), TBoxTreeTriangle{0, 1, 70000});
    CLogWatch log;
    const BoxTreeNode tree = BuildTree(mesh);
    EXPECT_EQ(1, log.Count("1 of 5 triangles name vertices beyond the 8 positions"));
    ForEachNode(tree, 0, [&](const BoxTreeNode& node, int) {
        for (const TBoxTreeTriangle& t : node.GetTriangles())
            EXPECT_LT(t[2], 8u);
    });
    D3DXVECTOR3 hit;
    unsigned triangle = 0;
    EXPECT_TRUE(RayHitNearest(mesh.positions, mesh.triangles, D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, -1), &hit,
                              &triangle));
    // The ray meets the upper quad's first triangle, number 2 in TwoQuads and 3 here. The skipped
    // triangle keeps its number, so a result still indexes the caller's list.
    EXPECT_EQ(3u, triangle);
}

TEST(BoxTreeTest, DebugDrawingOutlinesTheCubesThatHoldTriangles)
{
    TMesh single;
    single.positions = {D3DXVECTOR3(-1, -1, 0), D3DXVECTOR3(1, -1, 0), D3DXVECTOR3(0, 1, 0)};
    single.triangles = {{0, 1, 2}};
    UpdateBounds(single);
    // One instance is shared by the whole process, so lines left by earlier drawing would spoil
    // the count below, and the lines made here are removed at the end.
    CDebugInfo* pDebug = CDebugInfo::Instance();
    pDebug->Clear();
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 100.0f, 0.0f, 0.0f);
    BuildTree(single).DebugDraw(world);
    const auto& vertices = pDebug->GetLines().GetVertices();
    // A cube has 12 edges with two end points each. With an edge of 2 and the move by 100, x is 99
    // or 101 and y is -1 or 1.
    ASSERT_EQ(24u, vertices.size());
    for (const DebugVertex& v : vertices)
    {
        EXPECT_FLOAT_EQ(1.0f, std::fabs(v.x - 100.0f));
        EXPECT_FLOAT_EQ(1.0f, std::fabs(v.y));
    }
    pDebug->Clear();
}

TEST(BoxTreeTest, MeshDataConversions)
{
    // Stride 20: a position and two more floats; the trailing 10 bytes are no whole vertex.
    std::vector<BYTE> bytes(2 * 20 + 10);
    const float first[3] = {1, 2, 3}, second[3] = {4, 5, 6};
    std::memcpy(bytes.data(), first, 12);
    std::memcpy(bytes.data() + 20, second, 12);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 10.0f, 0.0f, 0.0f);
    // The 50 bytes hold two whole vertices at stride 20. The matrix is applied to each position,
    // so x = 4 becomes 14.
    const std::vector<D3DXVECTOR3> positions = GatherPositions(bytes.data(), bytes.size(), 20, &world);
    ASSERT_EQ(2u, positions.size());
    EXPECT_TRUE(Near(D3DXVECTOR3(14, 5, 6), positions[1]));
    // A stride of 8 cannot hold the 12 bytes of a position, so the result is empty.
    EXPECT_TRUE(GatherPositions(bytes.data(), bytes.size(), 8).empty());

    const WORD indices[] = {0, 1, 2, 2, 1, 3, 7};
    // Seven indices make two whole triangles; the seventh is left over and dropped.
    const std::vector<TBoxTreeTriangle> triangles = WidenTriangles(indices, 7);
    ASSERT_EQ(2u, triangles.size());
    EXPECT_EQ((TBoxTreeTriangle{2, 1, 3}), triangles[1]);
}

namespace
{
// 40 bytes without padding. The size and the place of the normal have to agree with the format
// number set in PackMesh.
struct TPackVertex
{
    float position[3];
    float normal[3];
    float uv[4];
};

ScenePack::Mesh PackMesh(int numVertices, size_t bytesHeld)
{
    // One vertex more than claimed, and at least one for a negative count, so that bytesHeld can
    // differ from the claim. It must not exceed the vertices built here: -4 vertices still allow
    // 40 bytes.
    std::vector<TPackVertex> vertices(size_t(std::max(numVertices, 0)) + 1);
    // The vertex number goes into position.x and normal.z, so a wrong stride or offset shows up as
    // a wrong number.
    for (size_t i = 0; i < vertices.size(); ++i)
        vertices[i] = {{float(i), 1, 2}, {0, 0, float(i)}, {9, 9, 9, 9}};
    ScenePack::Mesh message;
    message.set_materialname("Hull");
    message.set_vertexformat(0x212);
    message.set_numvertices(numVertices);
    message.set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), bytesHeld));
    return message;
}
}

TEST(SoftwareMeshTest, SnapshotsPositionsAndNormals)
{
    const SoftwareMesh snapshot(PackMesh(3, 120));
    ASSERT_EQ(3u, snapshot.GetVertexCount());
    EXPECT_EQ(2.0f, snapshot.GetVertices()[2].position.x);
    EXPECT_EQ(2.0f, snapshot.GetVertices()[2].normal.z);

    // Blend weights sit between the position and the normal of a skinned format.
    struct
    {
        float position[3], blend[4], normal[3];
    } skinned = {{1, 2, 3}, {0.5f, 0.5f, 0, 0}, {0, 1, 0}};
    ScenePack::Mesh message;
    message.set_vertexformat(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL);
    message.set_numvertices(1);
    message.set_vertices(std::string(reinterpret_cast<const char*>(&skinned), sizeof(skinned)));
    const SoftwareMesh skinnedSnapshot(message);
    ASSERT_EQ(1u, skinnedSnapshot.GetVertexCount());
    EXPECT_EQ(1.0f, skinnedSnapshot.GetVertices()[0].normal.y);

    // Without a normal in the format the normals stay zero.
    message.set_vertexformat(D3DFVF_XYZ);
    // Twelve bytes are one whole vertex of a format that holds only a position; the count of 1 set
    // earlier still applies.
    message.set_vertices(std::string(12, '\0'));
    const SoftwareMesh bare(message);
    ASSERT_EQ(1u, bare.GetVertexCount());
    EXPECT_EQ(0.0f, bare.GetVertices()[0].normal.x + bare.GetVertices()[0].normal.y + bare.GetVertices()[0].normal.z);
}

TEST(SoftwareMeshTest, ShortVertexDataIsTrimmedToWholeVertices)
{
    CLogWatch log;
    // 100 bytes hold two whole 40-byte vertices of the three claimed; the bytes of the third
    // lie beyond the field and must not be read.
    const SoftwareMesh snapshot(PackMesh(3, 100));
    EXPECT_EQ(2u, snapshot.GetVertexCount());
    EXPECT_EQ(1, log.Count("mesh of material \"Hull\" holds 100 bytes for 3 vertices of 40 bytes; the snapshot keeps 2"));

    // A negative count must give an empty snapshot and one message, even though 40 bytes of data
    // are present.
    const SoftwareMesh negative(PackMesh(-4, 40));
    EXPECT_EQ(0u, negative.GetVertexCount());
    EXPECT_EQ(1, log.Count("with -4 vertices of 40 bytes has no snapshot"));
}
