// Mesh picking with and without its box tree, frame blending and the occlusion test, on the
// recording device.
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/SoftwareMesh.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The vertex format that matches TVertex112: position, normal and one pair of texture coordinates,
// eight floats in all. Messages made from TVertex112 bytes must carry it, or the vertices are read
// at the wrong offsets.
const DWORD FVF112 = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Gives each test a recording device set in the global manager and an owner for its meshes. The
// owner stands outside any scene, so the tests place meshes by passing a world matrix or by
// setting the manager's world transform.
class MeshQueryTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // Device objects are released while the manager still has its device, and only then is the
        // device taken away. m_owner is a member and outlives this call.
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    Mesh* AddMesh(const ScenePack::Mesh& message)
    {
        // The mesh's index is the owner's count before the mesh is added: 0 for the first, 1 for
        // the next.
        Mesh* pMesh = new Mesh(message, nullptr, &m_owner, unsigned(m_owner.GetMeshCount()), false);
        m_owner.AddMesh(pMesh);
        return pMesh;
    }

    // Declared before m_owner and so destroyed after it, which keeps the device alive while the
    // owner goes.
    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    GeomObject m_owner{"Raft"};
};

// Two quads of edge 2 around (0.25, 0.5), at z = 0 (triangles 0, 1) and z = 2 (triangles 2, 3).
ScenePack::Mesh TwoQuads()
{
    std::vector<TVertex112> vertices;
    std::vector<WORD> indices;
    for (float z : {0.0f, 2.0f})
    {
        // The quad's first vertex, 0 and then 4, makes the indices 0 1 2, 0 2 3 and 4 5 6, 4 6 7.
        // Both triangles of a quad share the diagonal from its first corner to its third.
        const WORD first = WORD(vertices.size());
        for (const auto& xy : {std::make_pair(-1.0f, -1.0f), std::make_pair(1.0f, -1.0f), std::make_pair(1.0f, 1.0f),
                               std::make_pair(-1.0f, 1.0f)})
            vertices.push_back(TVertex112{xy.first + 0.25f, xy.second + 0.5f, z, 0, 0, 1, 0, 0});
        indices.insert(indices.end(),
                       {first, WORD(first + 1), WORD(first + 2), first, WORD(first + 2), WORD(first + 3)});
    }
    return MakeMeshMessage(FVF112, ToBytes(vertices), int(vertices.size()), indices);
}

// Compares by the length of the difference, an absolute tolerance of 0.001 that suits the small
// coordinates used here.
bool Near(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d) < 1e-3f;
}

std::string Text(const D3DXVECTOR3& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// Transforms with w = 1, so the matrix's translation applies.
D3DXVECTOR3 Point(const D3DXVECTOR3& p, const D3DXMATRIX& m)
{
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &p, &m);
    return out;
}

// Transforms with w = 0, so the translation is left out. The result is not normalized; under a
// scaling world its length changes along with its direction.
D3DXVECTOR3 Direction(const D3DXVECTOR3& d, const D3DXMATRIX& m)
{
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &d, &m);
    return out;
}

// The number of levels below the node: 0 for a node without children, otherwise one more than its
// deepest child.
int Depth(const BoxTreeNode& node)
{
    int iDeepest = 0;
    for (const BoxTreeNode& child : node.GetChildren())
        iDeepest = std::max(iDeepest, 1 + Depth(child));
    return iDeepest;
}
}

// The lines are given in object space and placed by each world; a world that scales unevenly
// shows a direction carried into object space by anything but the inverse.
TEST_F(MeshQueryTest, PickingTableWithAndWithoutABoxTree)
{
    Mesh* pMesh = AddMesh(TwoQuads());
    // Placed: scaled by (1, 4, 0.5), turned a quarter about Z and moved, all exact in floats so
    // that a line through a vertex stays through it.
    D3DXMATRIX identity, scale, move, placed;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixScaling(&scale, 1.0f, 4.0f, 0.5f);
    // Written out because a sine and cosine of a quarter turn would not give exact zeros. It takes
    // x to y and y to -x.
    const D3DXMATRIX turn(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    D3DXMatrixTranslation(&move, 4.0f, -2.0f, 1.0f);
    // Row vectors, so the scale comes first and the move last: (1.25, 1.5, 2) becomes (1.25, 6,
    // 1), then (-6, 1.25, 1), then (-2, -0.75, 2).
    placed = scale * turn * move;
    // Pick works on the whole line, also behind the origin, and without a tree answers the hit
    // closest to the origin on either side: from z = 0.5 the lower quad, 0.5 behind, beats the
    // upper one, 1.5 ahead. The first line reaches (1.25, 1.5, 2) after two steps, a corner that
    // triangles 2 and 3 share, and the first of them is expected.
    const struct
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
        D3DXVECTOR3 nearest;  // object space
        unsigned triangle;
    } cases[] = {
        {"slanted through an upper corner", {0.25f, 0.5f, 4}, {0.5f, 0.5f, -1}, true, {1.25f, 1.5f, 2}, 2},
        {"slanted into the upper quad", {0, 0, 6}, {0.05f, 0.1f, -1}, true, {0.2f, 0.4f, 2}, 2},
        {"parallel between the quads", {-5, 0.5f, 1}, {1, 0, 0}, false, {}, 0},
        {"parallel in the lower quad's plane", {-5, 0.5f, 0}, {1, 0.2f, 0}, false, {}, 0},
        {"both quads behind the origin", {0.5f, 0.25f, 10}, {0, 0, 1}, true, {0.5f, 0.25f, 2}, 2},
        {"between the quads, the lower one behind", {0.5f, 0.25f, 0.5f}, {0, 0, 1}, true, {0.5f, 0.25f, 0}, 0},
        {"beside the mesh", {3, 3, 5}, {0, 0, -1}, false, {}, 0},
    };
    // The run without a tree must come first, because the mesh keeps the tree once it is built.
    for (bool bTree : {false, true})
    {
        if (bTree)
            pMesh->BuildBoxTree();
        ASSERT_EQ(bTree, !pMesh->GetBoxTree().IsEmpty());
        for (const D3DXMATRIX* pWorld : {&identity, &placed})
            for (const auto& c : cases)
            {
                const std::string what = std::string(c.what) + (bTree ? ", tree" : ", no tree") +
                                         (pWorld == &identity ? "" : ", placed");
                const D3DXVECTOR3 origin = Point(c.origin, *pWorld), direction = Direction(c.direction, *pWorld);
                // Values that no case can produce, to show which outputs Pick leaves alone: both
                // on a miss, and the triangle also on a hit found through the tree.
                D3DXVECTOR3 hit(9, 9, 9);
                unsigned triangle = 99;
                ASSERT_EQ(c.hit, pMesh->Pick(&hit, &triangle, origin, direction, *pWorld)) << what;
                if (!c.hit)
                {
                    EXPECT_TRUE(Near(D3DXVECTOR3(9, 9, 9), hit)) << what;
                    EXPECT_EQ(99u, triangle) << what;
                    continue;
                }
                EXPECT_EQ(bTree ? 99u : c.triangle, triangle) << what;
                if (!bTree)
                {
                    EXPECT_TRUE(Near(Point(c.nearest, *pWorld), hit)) << what << ": " << Text(hit);
                    continue;
                }
                // The tree answers the first hit it finds: on the line, at one of the quads.
                D3DXMATRIX inverse;
                D3DXMatrixInverse(&inverse, nullptr, pWorld);
                // Back in object space, the vector from the line's origin to the hit must be
                // parallel to the line's direction, so their cross product vanishes. Either quad's
                // height, 0 or 2, is accepted.
                const D3DXVECTOR3 local = Point(hit, inverse), along = local - c.origin;
                D3DXVECTOR3 across;
                D3DXVec3Cross(&across, &along, &c.direction);
                EXPECT_LT(D3DXVec3Length(&across), 1e-3f) << what << ": " << Text(local);
                EXPECT_TRUE(std::fabs(local.z) < 1e-3f || std::fabs(local.z - 2) < 1e-3f) << what << Text(local);
            }
    }
}

TEST_F(MeshQueryTest, CrowdedTrianglesBuildNoNodeBelowDepthSix)
{
    // Forty slivers through one point: every cube around it holds them all.
    std::vector<TVertex112> vertices;
    std::vector<WORD> indices;
    for (int i = 0; i < 40; ++i)
    {
        // Steps of 0.15 radians reach 5.85 for the last sliver, short of a full turn, so no two
        // point the same way.
        const float a = 0.15f * float(i);
        const WORD first = WORD(vertices.size());
        vertices.push_back(TVertex112{0.3f, 0.3f, 0.3f, 0, 0, 1, 0, 0});
        vertices.push_back(TVertex112{0.3f + std::cos(a), 0.3f + std::sin(a), 0.3f, 0, 0, 1, 0, 0});
        // Raised by 0.01 above the second vertex, which keeps the triangle from collapsing to a
        // line.
        vertices.push_back(TVertex112{0.3f + std::cos(a), 0.3f + std::sin(a), 0.31f, 0, 0, 1, 0, 0});
        indices.insert(indices.end(), {first, WORD(first + 1), WORD(first + 2)});
    }
    Mesh* pMesh = AddMesh(MakeMeshMessage(FVF112, ToBytes(vertices), int(vertices.size()), indices));
    pMesh->BuildBoxTree();
    // Equality and not just a bound: splitting never thins out the triangles at the shared point,
    // so the tree has to reach the limit and stop there.
    EXPECT_EQ(BoxTreeNode::MaxDepth, Depth(pMesh->GetBoxTree()));
}

TEST_F(MeshQueryTest, FramesBlendPositionsAndNormalsOnly)
{
    const TGrid grid = MakeGrid(1);
    Mesh* pMesh = AddMesh(MakeGridMessage(grid));
    TGrid moved = grid, shorter = grid;
    // Every part of the vertex differs from the grid, texture coordinates included, so a blend
    // that touched too much would show.
    for (TVertex112& v : moved.vertices)
        v = TVertex112{v.x + 4.0f, v.y - 8.0f, v.z + 2.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.5f};
    // Two vertices against the mesh's four.
    shorter.vertices.resize(2);
    const SoftwareMesh a(MakeGridMessage(grid)), b(MakeGridMessage(moved));
    const SoftwareMesh shortA(MakeMeshMessage(FVF112, ToBytes(shorter.vertices), 2, {}));
    const struct
    {
        const SoftwareMesh* pFrom;
        float t;
        unsigned uBlended;
    } cases[] = {{&a, 0.25f, 4}, {&a, 1.0f, 4}, {&shortA, 0.5f, 0}};
    for (const auto& c : cases)
    {
        // Puts the first snapshot's vertices back, so the short snapshot is checked against the
        // grid and not against what the case before it left at t = 1.
        pMesh->InterpolateFrames(a, b, 0.0f);
        // A snapshot short of the mesh's vertices blends none of them.
        EXPECT_EQ(c.uBlended != 0, pMesh->InterpolateFrames(*c.pFrom, b, c.t));
        const TVertex112* pOut = reinterpret_cast<const TVertex112*>(pMesh->GetVertexBuffer()->GetData(false));
        for (unsigned i = 0; i < 4; ++i)
        {
            const TVertex112& v = grid.vertices[i];
            // Where nothing may be blended, t = 0 makes the formulas below expect the untouched
            // grid.
            const float t = i < c.uBlended ? c.t : 0.0f;
            EXPECT_FLOAT_EQ(v.x + 4.0f * t, pOut[i].x) << c.t << " " << i;
            EXPECT_FLOAT_EQ(v.y - 8.0f * t, pOut[i].y) << c.t << " " << i;
            EXPECT_FLOAT_EQ(v.z + 2.0f * t, pOut[i].z) << c.t << " " << i;
            // Normals are blended linearly and not normalized: at t = 0.25, from (0, 0, -1) to (1,
            // 0, 0), the result is (0.25, 0, -0.75), about 0.79 long.
            EXPECT_FLOAT_EQ(t, pOut[i].nx) << c.t << " " << i;
            EXPECT_FLOAT_EQ(-1.0f * (1.0f - t), pOut[i].nz) << c.t << " " << i;
            // Texture coordinates stay the mesh's own.
            EXPECT_EQ(v.u, pOut[i].u);
            EXPECT_EQ(v.v, pOut[i].v);
        }
    }
    // The mesh's own copy is what it was loaded with.
    EXPECT_EQ(0, std::memcmp(pMesh->GetVertices().data(), grid.vertices.data(), pMesh->GetVertices().size()));
}

TEST_F(MeshQueryTest, FramesWithoutNormalsLeaveTheRestOfTheVertex)
{
    // Without a normal the texture coordinates start at byte 12, just where TVertex112 has its
    // normal, so blending a normal here would overwrite them.
    struct TVertex102
    {
        float x, y, z, u, v;
    };
    const std::vector<TVertex102> vertices = {{0, 0, 0, 0.25f, 0.75f}, {1, 0, 0, 0.5f, 0.5f}, {0, 1, 0, 1, 1}};
    Mesh* pMesh = AddMesh(MakeMeshMessage(D3DFVF_XYZ | D3DFVF_TEX1, ToBytes(vertices), 3, {0, 1, 2}));
    const SoftwareMesh snapshot(MakeMeshMessage(D3DFVF_XYZ | D3DFVF_TEX1, ToBytes(vertices), 3, {0, 1, 2}));
    // Blending a snapshot with itself must give back the same positions, so the whole buffer can
    // be compared byte for byte.
    pMesh->InterpolateFrames(snapshot, snapshot, 0.5f);
    EXPECT_EQ(0, std::memcmp(pMesh->GetVertexBuffer()->GetData(false), vertices.data(), sizeof(TVertex102) * 3));
}

// A 20 x 20 occluder at z = 0 seen from z = 50; meshes are placed by the wrapper's world.
TEST_F(MeshQueryTest, OcclusionNeedsACullerAnActiveOccluderAndTheOwnersTest)
{
    Object root("SceneRoot"), occluder("Box_Occluder01");
    Camera camera("Eye");
    root.AddChild(&occluder);
    root.AddChild(&camera);
    camera.SetFarPlane(1000.0f);
    D3DXMATRIX place, world;
    D3DXMatrixTranslation(&place, 0.0f, 0.0f, 50.0f);
    camera.SetLocalMatrix(place);
    // Done after the camera's local matrix is set and before the camera is applied, so that the
    // view is taken from z = 50.
    root.UpdateHierarchy();
    camera.Apply(&m_device);
    COcclusionCuller culler;
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(1)));  // |x|, |y| <= 1 at z = 0.5
    // With the world below, the mesh lies at z = -9.5, which is 59.5 from the eye. Seen against
    // the occluder's plane it reaches only 50 / 59.5 = 0.84 from the middle, well inside the 10
    // the occluder covers.
    D3DXMatrixTranslation(&world, 0.0f, 0.0f, -10.0f);
    m_pManager->SetTransform(D3DTS_WORLD, &world);

    EXPECT_FALSE(pMesh->IsOccluded()) << "no culler";
    pMesh->SetOcclusionCuller(&culler);
    culler.Update(&camera);
    EXPECT_FALSE(pMesh->IsOccluded()) << "no occluder";
    culler.AddBoxOccluder(&occluder, D3DXVECTOR3(-10, -10, 0), D3DXVECTOR3(10, 10, 0));
    // Updated again because the occluders have changed since the last call.
    culler.Update(&camera);
    EXPECT_TRUE(pMesh->IsOccluded());
    m_owner.ClearOcclusionTest();
    EXPECT_FALSE(pMesh->IsOccluded()) << "owner's test off";
    // Switched back on, or the two checks that follow would pass without testing any position.
    m_owner.SetOcclusionTest();
    D3DXMatrixTranslation(&world, 0.0f, 0.0f, 10.0f);
    m_pManager->SetTransform(D3DTS_WORLD, &world);
    EXPECT_FALSE(pMesh->IsOccluded()) << "in front of the occluder";
    // The mesh spans x from 11 to 13, which falls on the occluder's plane at about 9.2 to 10.9,
    // across its edge at 10. Being partly covered is not enough.
    D3DXMatrixTranslation(&world, 12.0f, 0.0f, -10.0f);
    m_pManager->SetTransform(D3DTS_WORLD, &world);
    EXPECT_FALSE(pMesh->IsOccluded()) << "sticking out beside it";

    // A clone tests nothing until its scene gives it a culler.
    D3DXMatrixTranslation(&world, 0.0f, 0.0f, -10.0f);
    // Back to the hidden place, so that the original is occluded and the clone, under the same
    // owner and world, differs only in having no culler.
    m_pManager->SetTransform(D3DTS_WORLD, &world);
    Mesh* pClone = pMesh->Clone();
    m_owner.AddMesh(pClone);
    EXPECT_TRUE(pMesh->IsOccluded());
    EXPECT_FALSE(pClone->IsOccluded());
    EXPECT_EQ(nullptr, pClone->GetOcclusionCuller());
}
