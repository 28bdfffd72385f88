/*
 * Builds meshes from small hand-made messages and compares what they hold, upload and draw with
 * known values. Data passes from a message through the Mesh constructor, which cuts, splits or
 * reorders it, into lists and pooled buffers. Render and DrawDebugVectors then send it to a
 * recording device, whose draws and bindings the tests read. Meshes from AddMesh belong to the
 * fixture's owner, while those on the stack only name it. The device manager, frustum planes and
 * debug lines are shared by the process, so a test sets or clears what it uses first.
 */
#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace
{
// The digits are the format's value in hex: 0x002 position, 0x010 normal, 0x100 one texture set.
// That is 12 + 12 + 8 = 32 bytes, matching TVertex112 field by field.
const DWORD FVF112 = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// 0x200 means two texture sets, so a vertex grows by 8 to 40 bytes.
const DWORD FVF212 = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

// Meshes and materials are drawn on the recording device through the render device wrapper.
class MeshTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // Release comes while the device is still attached. The manager outlives the test and the
        // device does not, so its pointer must not stay behind.
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // A mesh of the owner, held by the owner.
    Mesh* AddMesh(const ScenePack::Mesh& message, unsigned uIndex, bool bOptimise = false)
    {
        // The index goes into buffer names and log messages; bOptimise asks for a reordering of
        // triangles and vertices.
        Mesh* pMesh = new Mesh(message, nullptr, &m_owner, uIndex, bOptimise);
        m_owner.AddMesh(pMesh);
        return pMesh;
    }

    // Declared before m_owner, so it is destroyed after the owner and the meshes.
    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    GeomObject m_owner{"Boat"};
};

// Two equal meshes share the pool and the second is drawn: its places in both buffers are not
// zero, so a draw that ignored them would show.
TEST_F(MeshTest, EachPassDrawsFromItsPoolPlaceInsideABracket)
{
    const TGrid grid = MakeGrid(2);
    AddMesh(MakeGridMessage(grid), 0);
    Mesh* pMesh = AddMesh(MakeGridMessage(grid), 1);
    pMesh->GetMaterial()->SetPassCountOverride(2);
    pMesh->SetCullMode(D3DCULL_CW);
    const DWORD dwCullBefore = m_device.m_renderStates[D3DRS_CULLMODE];
    // If the state were CW already, the later check that it is restored would prove nothing.
    ASSERT_NE(dwCullBefore, DWORD(D3DCULL_CW));
    // Any non-null address will do, as it is compared and not called. The draws must replace it
    // with null, because a fixed vertex format is drawn without a vertex shader.
    m_device.m_pVertexShader = reinterpret_cast<IDirect3DVertexShader9*>(&m_device);

    pMesh->Render(&m_device);

    ASSERT_EQ(m_device.m_drawBindings.size(), 2u);
    const std::shared_ptr<CManagedVertexBuffer>& pVertices = pMesh->GetVertexBuffer();
    const std::shared_ptr<CManagedIndexBuffer>& pIndices = pMesh->GetIndexBuffer();
    // The second mesh of the pool lies behind the first.
    EXPECT_EQ(pVertices->GetOffset(), grid.vertices.size() * sizeof(TVertex112));
    // The vertex place counts bytes, 9 x 32 = 288; the index place counts indices, 8 triangles x 3
    // = 24.
    EXPECT_EQ(pIndices->GetStartIndex(), grid.indices.size());
    for (size_t i = 0; i < 2; ++i)
    {
        const CRecordingDevice::TDrawBindings& bindings = m_device.m_drawBindings[i];
        EXPECT_EQ(bindings.pStream0, pVertices->GetBuffer());
        EXPECT_EQ(bindings.uStream0Offset, pVertices->GetOffset());
        EXPECT_EQ(bindings.uStream0Stride, 32u);
        EXPECT_EQ(bindings.pIndices, pIndices->GetBuffer());
        EXPECT_EQ(bindings.dwFVF, FVF112);
        EXPECT_EQ(bindings.pVertexShader, nullptr);
        EXPECT_EQ(bindings.pStream1, nullptr);
        const CRecordingDevice::TDrawCall& draw = m_device.m_indexedDraws[i];
        EXPECT_EQ(draw.type, D3DPT_TRIANGLELIST);
        // The mesh's place goes into the stream offset, so the base vertex is 0 and indices count
        // from the mesh's first vertex. DrawDebugVectors does it the other way round.
        EXPECT_EQ(draw.baseVertex, 0);
        EXPECT_EQ(draw.uMinIndex, 0u);
        EXPECT_EQ(draw.uVertices, 9u);
        EXPECT_EQ(draw.uStartIndex, pIndices->GetStartIndex());
        EXPECT_EQ(draw.uPrimitives, 8u);
        EXPECT_EQ(draw.renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_CW));
    }
    // The bracket restores the state from before Render and closes itself, which leaves the
    // nesting level at 0.
    EXPECT_EQ(m_device.m_renderStates[D3DRS_CULLMODE], dwCullBefore);
    EXPECT_EQ(m_pManager->GetNestingLevel(), 0u);
}

// The wireframe reaches the device as a draw while the normals go to CDebugInfo as line points, so
// the test looks in both places.
TEST_F(MeshTest, DebugVectorsDrawTheWireframeAndOneNormalLineAVertex)
{
    const TGrid grid = MakeGrid(1);
    // Takes the first 4 vertices and 6 indices of the pool, which the second mesh's draw has to
    // skip.
    AddMesh(MakeGridMessage(grid), 0);
    Mesh* pMesh = AddMesh(MakeGridMessage(grid), 1);
    D3DXMatrixTranslation(m_owner.GetWorldMatrix(), 0.0f, 0.0f, 5.0f);
    CDebugInfo::Instance()->Clear();
    Mesh::SetDebugVectorLength(2.0f);

    pMesh->DrawDebugVectors();
    // The length is a static setting of Mesh, put back before the checks because a failing ASSERT
    // returns at once.
    Mesh::SetDebugVectorLength(0.01f);

    ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
    const CRecordingDevice::TDrawCall& draw = m_device.m_indexedDraws[0];
    // Stream 0 is bound at offset 0 here, so base vertex 4, or 128 bytes, leads to the second
    // mesh.
    EXPECT_EQ(draw.baseVertex, 4);
    EXPECT_EQ(draw.uStartIndex, 6u);
    EXPECT_EQ(draw.uPrimitives, 2u);
    EXPECT_EQ(draw.renderStates[D3DRS_FILLMODE], DWORD(D3DFILL_WIREFRAME));
    // The lines take their colour from the texture factor, not from a texture.
    EXPECT_EQ(draw.textureStates[0][D3DTSS_COLORARG1], DWORD(D3DTA_TFACTOR));
    EXPECT_EQ(m_device.m_drawBindings[0].uStream0Offset, 0u);
    EXPECT_EQ(m_device.m_renderStates[D3DRS_FILLMODE], DWORD(D3DFILL_SOLID));
    // Normals (0, 0, -1) two units long from each vertex at z = 0.5 + 5.
    const std::vector<DebugVertex>& lines = CDebugInfo::Instance()->GetLines().GetVertices();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_FLOAT_EQ(lines[0].z, 5.5f);
    // 5.5 - 2 = 3.5: the owner's translation moves the line's start but does not change the
    // normal's direction.
    EXPECT_FLOAT_EQ(lines[1].z, 3.5f);
    CDebugInfo::Instance()->Clear();
}

// From x = -10 the triangles starting with indices 0, 3 and 6 are 15, 10 and 20 away. True sorts
// far to near, the order blending needs, and gives 6, 0, 3; false sorts near to far and gives 3,
// 0, 6.
TEST_F(MeshTest, TrianglesSortByDistanceToTheViewPoint)
{
    // Three triangles along x, listed middle, near, far as seen from x = -10.
    std::vector<TVertex112> vertices;
    for (float x : {5.0f, 0.0f, 10.0f})
        for (float y : {0.0f, 1.0f, 2.0f})
            vertices.push_back(TVertex112{x, y, 0, 0, 0, 1, 0, 0});
    Mesh* pMesh = AddMesh(MakeMeshMessage(FVF112, ToBytes(vertices), 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}), 0);
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    // Reads the index buffer anew on each call, since the sorted order has to arrive there; the
    // first index of a triple identifies its triangle.
    auto firstCorners = [&]() {
        const WORD* pIndices = reinterpret_cast<const WORD*>(pMesh->GetIndexBuffer()->GetData(false));
        return std::vector<WORD>{pIndices[0], pIndices[3], pIndices[6]};
    };
    pMesh->SortTriangles(D3DXVECTOR3(-10.0f, 0.0f, 0.0f), world, true);
    EXPECT_EQ(firstCorners(), (std::vector<WORD>{6, 0, 3}));
    pMesh->SortTriangles(D3DXVECTOR3(-10.0f, 0.0f, 0.0f), world, false);
    EXPECT_EQ(firstCorners(), (std::vector<WORD>{3, 0, 6}));
    // Moved by world past the view point, the order turns round.
    D3DXMatrixTranslation(&world, -30.0f, 0.0f, 0.0f);
    // World puts the triangles at x = -25, -30 and -20. The distances are now 15, 20 and 10, so
    // the one starting with 3 is farthest.
    pMesh->SortTriangles(D3DXVECTOR3(-10.0f, 0.0f, 0.0f), world, true);
    EXPECT_EQ(firstCorners(), (std::vector<WORD>{3, 0, 6}));
}

// With the material off a mesh draws once and ignores the override. With it on, -1 leaves the
// count to the technique, so a mesh without one draws nothing, while 0 and 3 are used as they are.
TEST_F(MeshTest, PassCountComesFromTheMaterialUnlessItIsSwitchedOff)
{
    struct TCase
    {
        bool bUseMaterial;
        int iOverride;
        size_t nDraws;
    };
    const TCase cases[] = {{false, -1, 1}, {true, -1, 0}, {true, 0, 0}, {true, 3, 3}, {false, 3, 1}};
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(1)), 0);
    for (const TCase& c : cases)
    {
        // One mesh and one device serve all the cases, so the draws of the case before have to go.
        m_device.m_indexedDraws.clear();
        pMesh->SetUseMaterial(c.bUseMaterial);
        pMesh->GetMaterial()->SetPassCountOverride(c.iOverride);
        pMesh->Render(&m_device);
        EXPECT_EQ(m_device.m_indexedDraws.size(), c.nDraws) << c.bUseMaterial << " " << c.iOverride;
    }
}

TEST_F(MeshTest, MaterialWithATechniqueSetsItsStatesForThePassOnly)
{
    CMaterialEffectScope effects;
    effects.Add("BasicPlain", {}, OnePassTechnique("Default"));
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(1)), 0);
    Material* pMaterial = pMesh->GetMaterial();
    const DWORD dwCullBefore = m_device.m_renderStates[D3DRS_CULLMODE];

    // Without a technique nothing reaches the device.
    pMaterial->SetEffectFilter("Missing");
    // Calls are counted, not values compared, so even setting a state to its present value would
    // show.
    const unsigned uStatesBefore = m_device.GetStateCalls();
    // The failure comes before the first state is set, so a caller that skips the draw has nothing
    // to undo.
    EXPECT_EQ(pMaterial->ApplyPass(&m_device, 0), E_FAIL);
    EXPECT_EQ(m_device.GetStateCalls(), uStatesBefore);

    // The filter is a pattern for effect names: this one finds BasicPlain, where "Missing" found
    // nothing.
    pMaterial->SetEffectFilter("Basic.*");
    pMaterial->SetAlphaRef(0x40);
    pMesh->Render(&m_device);

    ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
    EXPECT_EQ(m_device.m_indexedDraws[0].renderStates[D3DRS_ALPHAREF], 0x40u);
    // The default material is two-sided, so its pass turns culling off; the next check finds the
    // old mode back after the draw.
    EXPECT_EQ(m_device.m_indexedDraws[0].renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_NONE));
    EXPECT_EQ(m_device.m_renderStates[D3DRS_CULLMODE], dwCullBefore);
    EXPECT_EQ(pMaterial->GetPassCount(), 1);
}

// A name is the owner's name, "_mesh" and the index in two digits. Both meshes have the same
// format and usage, so they share the device buffers and differ in their offsets.
TEST_F(MeshTest, BuffersAreNamedAfterTheOwnerAndShareAPool)
{
    const TGrid grid = MakeGrid(1);
    Mesh* pFirst = AddMesh(MakeGridMessage(grid), 0);
    Mesh* pSecond = AddMesh(MakeGridMessage(grid), 1);
    EXPECT_EQ(pFirst->GetVertexBuffer()->GetName(), "Boat_mesh00");
    EXPECT_EQ(pSecond->GetVertexBuffer()->GetName(), "Boat_mesh01");
    EXPECT_EQ(pSecond->GetIndexBuffer()->GetName(), "Boat_mesh01");
    EXPECT_EQ(pFirst->GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_WRITEONLY));
    EXPECT_EQ(pFirst->GetD3DVertexBuffer(), pSecond->GetD3DVertexBuffer());
    EXPECT_EQ(pFirst->GetVertexBuffer()->GetPool(), pSecond->GetVertexBuffer()->GetPool());
    EXPECT_EQ(pFirst->GetIndexBuffer()->GetBuffer(), pSecond->GetIndexBuffer()->GetBuffer());
    // The uploaded bytes are the mesh's own.
    const std::vector<BYTE>& uploaded = GetFakeVertexBufferData(pSecond->GetD3DVertexBuffer());
    const DWORD dwOffset = pSecond->GetVertexBuffer()->GetOffset();
    // The pool may be larger than its content, hence "at least"; with fewer bytes the comparison
    // would read past the end.
    ASSERT_GE(uploaded.size(), dwOffset + pSecond->GetVertices().size());
    EXPECT_EQ(0, std::memcmp(uploaded.data() + dwOffset, grid.vertices.data(), pSecond->GetVertices().size()));
}

// Position x, three weights, bone bytes, normal, texture set: 48 bytes a vertex.
struct TBlendVertex
{
    float x, y, z;
    // The blend part, 12 + 4 = 16 bytes, sits between position and normal, so the mesh has to cut
    // it out and close the gap.
    float weights[3];
    BYTE bones[4];
    float nx, ny, nz, u, v;
};

// A 48-byte record becomes a plain vertex of 32 bytes and a blend record of 16 under the same
// number.
TEST_F(MeshTest, BlendDataIsSplitOffTheVertices)
{
    std::vector<TBlendVertex> vertices;
    for (int i = 0; i < 3; ++i)
        vertices.push_back(TBlendVertex{float(i), 0.0f, 0.0f, {0.5f, 0.25f, 0.25f}, {BYTE(i), 3, 255, 255},
                                        0.0f, 0.0f, 1.0f, 0.5f, float(i)});
    // The position kinds are values of one field, not separate flags: XYZ (0x002) left in beside
    // XYZB4 (0x00C) would give 0x00E, which is XYZB5. Hence the mask.
    ScenePack::Mesh message = MakeMeshMessage(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | (FVF112 & ~D3DFVF_XYZ),
                                              ToBytes(vertices), 3, {0, 1, 2, 2, 1, 0});
    ScenePack::Bone* pBone = message.add_bone();
    pBone->set_name("Bip01");
    // The mesh hands a bone back as its name and this index, which is independent of the bone's
    // place in the list, here 0.
    pBone->set_index(3);
    Mesh* pMesh = AddMesh(message, 0, true);

    EXPECT_EQ(pMesh->GetFVF(), FVF112);
    EXPECT_EQ(pMesh->GetStride(), 32u);
    ASSERT_EQ(pMesh->GetBlendData().size(), 3u);
    ASSERT_EQ(pMesh->GetVertices().size(), 3u * 32u);
    for (unsigned i = 0; i < 3; ++i)
    {
        const Mesh::TBlendRecord& record = pMesh->GetBlendData()[i];
        EXPECT_EQ(record.weights[1], 0.25f);
        EXPECT_EQ(record.bones[0], BYTE(i));
        // Bone bytes are taken over as they are, even 255 in a mesh with a single bone.
        EXPECT_EQ(record.bones[2], 255);
        TVertex112 plain;
        std::memcpy(&plain, pMesh->GetVertices().data() + 32 * i, sizeof(plain));
        // Unreordered although optimising was asked for: skinned vertices keep their order.
        EXPECT_EQ(plain.x, float(i));
        EXPECT_EQ(plain.nz, 1.0f);
        EXPECT_EQ(plain.v, float(i));
    }
    EXPECT_EQ(pMesh->GetIndex(1), 1u);
    // Blend data alone makes the buffer dynamic; the plain meshes here start out write-only.
    EXPECT_EQ(pMesh->GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    ASSERT_EQ(pMesh->GetBoneCount(), 1u);
    EXPECT_EQ(pMesh->GetBone(0).first, "Bip01");
    EXPECT_EQ(pMesh->GetBone(0).second, 3);
}

// The blend parts take 4, 8, 12, 20, 12 and 20 bytes: 4 for each beta, where LASTBETA_UBYTE4
// changes how the last is read but not its size. XYZB4 is the kind that gives 16.
TEST_F(MeshTest, BlendPartsOtherThanSixteenBytesAreRefused)
{
    const DWORD formats[] = {D3DFVF_XYZB1, D3DFVF_XYZB2, D3DFVF_XYZB3, D3DFVF_XYZB5,
                             D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4, D3DFVF_XYZB5 | D3DFVF_LASTBETA_UBYTE4};
    for (DWORD dwPosition : formats)
    {
        const DWORD dwFVF = dwPosition | D3DFVF_NORMAL | D3DFVF_TEX1;
        // Sized by the format's own stride, so the data is long enough for three vertices and the
        // blend part is the one reason to refuse.
        const std::string strBytes(3 * D3DXGetFVFVertexSize(dwFVF), '\x01');
        CLogWatch log;
        Mesh mesh(MakeMeshMessage(dwFVF, strBytes, 3, {0, 1, 2}), nullptr, &m_owner, 0, false);
        EXPECT_EQ(log.Count("bytes of blend data, not 16"), 1) << std::hex << dwFVF;
        // A refused mesh is empty but usable: Render returns without a draw, which is checked
        // after the loop.
        EXPECT_EQ(mesh.GetVertexCount(), 0u);
        EXPECT_EQ(mesh.GetTriangleCount(), 0u);
        EXPECT_TRUE(mesh.GetBlendData().empty());
        mesh.Render(&m_device);
    }
    EXPECT_TRUE(m_device.m_indexedDraws.empty());
}

// A declared count is an upper limit, and the data decides how much of it holds. Vertices are cut
// first, because an index is judged by the vertices that remain: in the first case 96 / 32 = 3 are
// left, so triangle 1 2 3 goes and one stays.
TEST_F(MeshTest, FaultyCountsAndIndicesAreCutToTheData)
{
    struct TCase
    {
        const char* szName;
        DWORD dwFVF;
        int iDeclaredVertices;
        unsigned uVertexBytes;
        std::vector<WORD> indices;
        // Kept apart from the list's length so that the two can disagree, and signed so that it
        // can be negative.
        int iDeclaredIndices;
        unsigned uVertices, uTriangles;
        // Part of the expected message; an empty text skips the log check.
        const char* szLog;
    };
    // Five of six indices make one whole triangle. A colour alone has a stride of 4, too short for
    // the 12 bytes of a position, and is refused like format 0. Negative counts become 0, and a
    // vertex colour is reported but kept.
    const TCase cases[] = {
        {"short vertices", FVF112, 4, 3 * 32, {0, 1, 2, 1, 2, 3}, 6, 3, 1, "4 vertices declared, the data holds 3"},
        {"short indices", FVF112, 4, 4 * 32, {0, 1, 2, 1, 2}, 6, 4, 1, "2 triangles declared, the index data holds 1"},
        {"index past the vertices", FVF112, 3, 3 * 32, {0, 1, 2, 0, 1, 7}, 6, 3, 1, "1 triangles name vertices past"},
        {"stride 0", 0, 3, 96, {0, 1, 2}, 3, 0, 0, "has no vertex size"},
        {"no room for a position", D3DFVF_DIFFUSE, 3, 12, {0, 1, 2}, 3, 0, 0, "has no vertex size"},
        {"negative counts", FVF112, -5, 96, {0, 1, 2}, -3, 0, 0, ""},
        {"vertex colour", D3DFVF_XYZ | D3DFVF_DIFFUSE, 3, 48, {0, 1, 2}, 3, 3, 1, "Object Boat[0] have vertex color."},
    };
    for (const TCase& c : cases)
    {
        ScenePack::Mesh message = MakeMeshMessage(c.dwFVF, std::string(c.uVertexBytes, '\0'), c.iDeclaredVertices,
                                                  c.indices);
        // MakeMeshMessage has set the count from the list, so the declared one has to be written
        // afterwards.
        message.set_numindices(c.iDeclaredIndices);
        CLogWatch log;
        // Optimising is on, so the reordering also meets lists that were cut or are empty.
        Mesh mesh(message, nullptr, &m_owner, 0, true);
        EXPECT_EQ(mesh.GetVertexCount(), c.uVertices) << c.szName;
        EXPECT_EQ(mesh.GetTriangleCount(), c.uTriangles) << c.szName;
        EXPECT_EQ(mesh.GetIndices().size(), 3u * c.uTriangles) << c.szName;
        // Three 16-bit indices take 6 bytes. Both buffers exist even for an empty mesh, with size
        // 0.
        EXPECT_EQ(mesh.GetIndexBuffer()->GetSize(), 6u * c.uTriangles) << c.szName;
        EXPECT_EQ(mesh.GetVertexBuffer()->GetSize(), mesh.GetVertices().size()) << c.szName;
        for (WORD wIndex : mesh.GetIndices())
            EXPECT_LT(wIndex, mesh.GetVertexCount()) << c.szName;
        if (*c.szLog)
        {
            EXPECT_EQ(log.Count(c.szLog), 1) << c.szName << "\n" << log.GetNewText();
        }
    }
}

// More vertices than 16-bit indices can name lead to a message, not to a cut; the triangle here
// uses low numbers and stays.
TEST_F(MeshTest, MoreThan65535VerticesAreLoggedAndKept)
{
    CLogWatch log;
    Mesh mesh(MakeMeshMessage(FVF112, std::string(70000u * 32u, '\0'), 70000, {0, 1, 2}), nullptr, &m_owner, 0,
              false);
    EXPECT_EQ(log.Count("ERROR: Object Boat contain more than 65535 vertices\n"), 1);
    EXPECT_EQ(mesh.GetVertexCount(), 70000u);
    EXPECT_EQ(mesh.GetTriangleCount(), 1u);
}

// A triangle as its three corner positions, rotated so that the smallest corner comes first:
// the same triangle with the same winding compares equal wherever its vertices lie.
typedef std::array<std::array<float, 3>, 3> TTriangle;
// Positions are the first 12 bytes of records with a fixed stride of 32, so this fits format 0x112
// and not the wider one. The multiset keeps duplicates, so a lost or doubled triangle changes the
// result.
std::multiset<TTriangle> TrianglesOf(const std::vector<BYTE>& vertices, const std::vector<WORD>& indices)
{
    std::multiset<TTriangle> triangles;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        TTriangle triangle;
        for (size_t k = 0; k < 3; ++k)
            std::memcpy(triangle[k].data(), vertices.data() + 32u * indices[t + k], 12);
        // Rotating keeps the winding: with B smallest, A B C becomes B C A, while the flipped A C
        // B becomes B A C and stays different.
        std::rotate(triangle.begin(), std::min_element(triangle.begin(), triangle.end()), triangle.end());
        triangles.insert(triangle);
    }
    return triangles;
}

TEST_F(MeshTest, OptimisedMeshHoldsTheSameTrianglesInFirstUseOrder)
{
    const TGrid grid = MakeGrid(6);
    Mesh* pMesh = AddMesh(MakeGridMessage(grid), 0, true);
    const std::vector<BYTE> original(reinterpret_cast<const BYTE*>(grid.vertices.data()),
                                     reinterpret_cast<const BYTE*>(grid.vertices.data() + grid.vertices.size()));
    EXPECT_EQ(TrianglesOf(pMesh->GetVertices(), pMesh->GetIndices()), TrianglesOf(original, grid.indices));
    // Fails if the optimiser left the scrambled vertices of the grid where they were.
    EXPECT_NE(pMesh->GetVertices(), original);
    // Vertices are numbered in the order the triangles first name them.
    WORD wNext = 0;
    for (WORD wIndex : pMesh->GetIndices())
    {
        // An index may repeat a known vertex or bring in the next number: 0 1 2 2 1 3 passes,
        // while 0 2 fails because 1 was skipped.
        EXPECT_LE(wIndex, wNext);
        if (wIndex == wNext)
            ++wNext;
    }
    // All 49 vertices have been named, so none was lost in the renumbering.
    EXPECT_EQ(wNext, grid.vertices.size());
    // The buffers hold the reordered data.
    EXPECT_EQ(0, std::memcmp(pMesh->GetIndexBuffer()->GetData(false), pMesh->GetIndices().data(),
                             pMesh->GetIndices().size() * 2));
    EXPECT_EQ(0, std::memcmp(pMesh->GetVertexBuffer()->GetData(false), pMesh->GetVertices().data(),
                             pMesh->GetVertices().size()));
}

// The kept result is tied to the planes and the device's world matrix, while the test itself uses
// the owner's matrix. Moving only the owner therefore leaves the old answer in place until one of
// the other two changes.
TEST_F(MeshTest, FrustumResultIsKeptUntilPlanesOrWorldChange)
{
    // A box |x|, |y|, |z| < 10 around the origin.
    const D3DXPLANE box[6] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10}, {0, -1, 0, 10}, {0, 0, 1, 10}, {0, 0, -1, 10}};
    // A point is inside a plane {a, b, c, d} when ax + by + cz + d is positive: {-1, 0, 0, 10}
    // asks for x < 10, which the grid moved to x = 100 fails.
    std::memcpy(g_frustumPlanes, box, sizeof(box));
    D3DXMATRIX identity, distant;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixTranslation(&distant, 100.0f, 0.0f, 0.0f);
    m_pManager->SetTransform(D3DTS_WORLD, &identity);
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(1)), 0);
    EXPECT_TRUE(pMesh->IsInFrustum(true));

    // The owner moved out, but planes and device world are as before: the kept result.
    *m_owner.GetWorldMatrix() = distant;
    EXPECT_TRUE(pMesh->IsInFrustum(true));
    // Another device world makes the test run again, with the owner's matrix.
    D3DXMATRIX other = identity;
    // A difference is all that matters here; the owner at x = 100, not this shift by 1, decides
    // the result.
    other._41 = 1.0f;
    m_pManager->SetTransform(D3DTS_WORLD, &other);
    EXPECT_FALSE(pMesh->IsInFrustum(true));
    // So do other planes.
    *m_owner.GetWorldMatrix() = identity;
    // The owner is back inside, but planes and device world are those of the last run, so the kept
    // false is returned.
    EXPECT_FALSE(pMesh->IsInFrustum(true));
    // Moves the limit from x > -10 to x > -11. The grid fits either way; the change itself starts
    // the new run.
    g_frustumPlanes[0].d = 11.0f;
    EXPECT_TRUE(pMesh->IsInFrustum(true));
    // Without recompute the last result, whatever changed.
    *m_owner.GetWorldMatrix() = distant;
    g_frustumPlanes[0].d = 12.0f;
    EXPECT_TRUE(pMesh->IsInFrustum(false));
    EXPECT_FALSE(pMesh->IsInFrustum(true));
    // The matrix lives in the shared manager, so it is put back for the tests that follow.
    m_pManager->SetTransform(D3DTS_WORLD, &identity);
}

// Position, normal and set 0 are the first 32 bytes of both formats, so they are copied as they
// are and the second set is dropped or added behind them.
TEST_F(MeshTest, CopyVerticesConvertsBetweenOneAndTwoTextureSets)
{
    struct TVertex212
    {
        float x, y, z, nx, ny, nz, u0, v0, u1, v1;
    };
    const std::vector<TVertex212> source212 = {{1, 2, 3, 0, 0, 1, 0.25f, 0.5f, 0.75f, 1.0f},
                                               {4, 5, 6, 0, 1, 0, 0.125f, 0.375f, 0.625f, 0.875f}};
    // Two vertices do not fill a triangle, so the last is named twice; the indices play no part in
    // the copy.
    Mesh mesh212(MakeMeshMessage(FVF212, ToBytes(source212), 2, {0, 1, 1}), nullptr, &m_owner, 0, false);
    std::vector<TVertex112> to112(2);
    // The room is given in bytes of the target format: 2 x 32 here, 4 x 40 below.
    mesh212.CopyVertices(to112.data(), 2 * 32, FVF112);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(0, std::memcmp(&to112[i], &source212[i], 32)) << i;

    const TGrid grid = MakeGrid(1);
    Mesh mesh112(MakeGridMessage(grid), nullptr, &m_owner, 0, false);
    // Filled with 9 so that the zeros of the added set are seen to be written and not left over.
    std::vector<TVertex212> to212(4, TVertex212{9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    mesh112.CopyVertices(to212.data(), 4 * 40, FVF212);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(0, std::memcmp(&to212[i], &grid.vertices[i], 32)) << i;
        EXPECT_EQ(to212[i].u1, 0.0f);
        EXPECT_EQ(to212[i].v1, 0.0f);
    }

    // Room for three: the fourth is left out, and nothing is written past the room.
    std::vector<TVertex212> small(4, TVertex212{9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    CLogWatch log;
    mesh112.CopyVertices(small.data(), 3 * 40, FVF212);
    EXPECT_EQ(log.Count("120 bytes hold 3 of its 4 vertices"), 1);
    EXPECT_EQ(0, std::memcmp(&small[2], &grid.vertices[2], 32));
    // Still the fill value, so writing stopped at byte 120.
    EXPECT_EQ(small[3].x, 9.0f);
}

// The given normals are all zero, so the results come from the triangles. Their planes have
// normals along (0, 0, 1) and (1, 0, 1), and vertices on the fold get one normal made from both.
TEST_F(MeshTest, SmoothedNormalsArePerPositionKey)
{
    // Two triangles folded along the edge x = 0; the vertices on the edge are listed twice, at
    // positions that differ below 0.0001 (and around 0: -0.00005 and +0.00005 both give key 0).
    const std::vector<TVertex112> vertices = {
        {-0.00005f, 0, 0, 0, 0, 0, 0, 0}, {0.00005f, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0},
        {0, 1.00001f, 0, 0, 0, 0, 0, 0},  {-1, 0, 0, 0, 0, 0, 0, 0},       {1, 0, -1, 0, 0, 0, 0, 0}};
    // Triangle 0 2 4 uses the first vertex of each pair and 1 5 3 the second, so by index alone
    // the two would share nothing and the fold would stay hard.
    Mesh mesh(MakeMeshMessage(FVF112, ToBytes(vertices), 6, {0, 2, 4, 1, 5, 3}), nullptr, &m_owner, 0, false);
    mesh.ComputeSmoothNormals();
    const std::vector<BYTE>& smoothed = mesh.GetSmoothedVertices();
    auto normalOf = [&](size_t i) {
        D3DXVECTOR3 n;
        // The normal follows the 12 bytes of the position; copying it out avoids reading floats
        // through a byte pointer.
        std::memcpy(&n, smoothed.data() + 32 * i + 12, sizeof(n));
        return n;
    };
    // Compared exactly, because vertices with one key must get the same normal and not merely a
    // close one.
    EXPECT_EQ(normalOf(0), normalOf(1));
    EXPECT_EQ(normalOf(2), normalOf(3));
    const D3DXVECTOR3 edgeNormal = normalOf(0);
    EXPECT_NEAR(D3DXVec3Length(&edgeNormal), 1.0f, 1e-5f);
    // Vertex 4 belongs to one triangle alone and keeps its direction, while the fold's normal
    // leans toward the other.
    EXPECT_NE(normalOf(0), normalOf(4));
    // The plain vertices are untouched.
    EXPECT_EQ(0, std::memcmp(mesh.GetVertices().data(), vertices.data(), vertices.size() * 32));

    CLogWatch log;
    // 12 + 8 = 20 bytes with no normal: smoothing logs this and leaves the smoothed list equal to
    // the plain one, so it can still be used.
    Mesh flat(MakeMeshMessage(D3DFVF_XYZ | D3DFVF_TEX1, std::string(3 * 20, '\0'), 3, {0, 1, 2}), nullptr, &m_owner,
              0, false);
    flat.ComputeSmoothNormals();
    EXPECT_EQ(log.Count("has no normals to smooth"), 1);
    EXPECT_EQ(flat.GetSmoothedVertices(), flat.GetVertices());
}

TEST_F(MeshTest, CopiesShareDataAndClonesOwnTheirVertices)
{
    Mesh* pSource = AddMesh(MakeGridMessage(MakeGrid(1)), 0);
    Mesh* pCopy = new Mesh(*pSource);
    // The copy starts its own count. Taking over the source's would leave a reference that nobody
    // gives back.
    EXPECT_EQ(pCopy->GetRefCount(), 0);
    GeomObject* pOther = new GeomObject("Raft");
    pOther->AddMesh(pCopy);
    // SetOwner takes no reference, so the count stays at the one from AddMesh. The new owner shows
    // in the clone's buffer name below.
    pCopy->SetOwner(pOther, 0);
    EXPECT_EQ(pCopy->GetRefCount(), 1);
    EXPECT_EQ(pCopy->GetVertexBuffer(), pSource->GetVertexBuffer());
    // Addresses are compared: both meshes return the same list, not two equal ones.
    EXPECT_EQ(&pCopy->GetVertices(), &pSource->GetVertices());

    Mesh* pClone = pCopy->Clone();
    // No object holds the clone, so the test takes the reference that Release gives back below.
    pClone->AddRef();
    EXPECT_EQ(pClone->GetVertexBuffer()->GetName(), "Raft_mesh00_clone");
    EXPECT_NE(pClone->GetVertexBuffer(), pSource->GetVertexBuffer());
    EXPECT_NE(&pClone->GetVertices(), &pSource->GetVertices());
    EXPECT_EQ(pClone->GetVertices(), pSource->GetVertices());
    // The triangles stay shared, so changing the clone's vertices costs one new vertex buffer and
    // no second index buffer.
    EXPECT_EQ(pClone->GetIndexBuffer(), pSource->GetIndexBuffer());
    EXPECT_EQ(pClone->GetVertexBuffer()->GetPool(), pSource->GetVertexBuffer()->GetPool());
    EXPECT_EQ(0, std::memcmp(pClone->GetVertexBuffer()->GetData(false), pSource->GetVertexBuffer()->GetData(false),
                             pSource->GetVertexBuffer()->GetSize()));
    pClone->Release();
    // The copy goes with its owner, while the data it shared stays with pSource, which m_owner
    // still holds.
    delete pOther;
}

TEST_F(MeshTest, NewUsageMovesTheVerticesToAnotherBuffer)
{
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(1)), 0);
    const std::shared_ptr<CManagedVertexBuffer> pOld = pMesh->GetVertexBuffer();
    // The flag is added to the present ones so that write-only stays set. A buffer's usage is
    // fixed when it is made, so a new one takes over the content, and pOld keeps the old one
    // readable for the comparison.
    pMesh->SetVertexBufferUsage(pMesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
    EXPECT_NE(pMesh->GetVertexBuffer(), pOld);
    EXPECT_EQ(pMesh->GetVertexBuffer()->GetUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    EXPECT_EQ(pMesh->GetVertexBuffer()->GetName(), "Boat_mesh00");
    EXPECT_EQ(0, std::memcmp(pMesh->GetVertexBuffer()->GetData(false), pOld->GetData(false), pOld->GetSize()));
}

TEST_F(MeshTest, BoundsAndCornersComeFromThePositions)
{
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(2, -1.0f, 2.0f, 3.0f, 0.5f)), 0);
    const std::vector<D3DXVECTOR3>& corners = pMesh->GetCorners();
    ASSERT_EQ(corners.size(), 8u);
    // Corner 0 is the minimum, corner 1 the maximum, and corner 5 joins the largest x with the
    // smallest y. The grid is flat, so z is the same throughout.
    EXPECT_EQ(corners[0], D3DXVECTOR3(-1.0f, 2.0f, 0.5f));
    EXPECT_EQ(corners[1], D3DXVECTOR3(2.0f, 5.0f, 0.5f));
    EXPECT_EQ(corners[5], D3DXVECTOR3(2.0f, 2.0f, 0.5f));
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 10.0f, 0.0f, 0.0f);
    D3DXVECTOR3 minimum;
    pMesh->GetBoundsMin(&minimum, m);
    // The matrix moves x by 10, so -1 becomes 9.
    EXPECT_EQ(minimum, D3DXVECTOR3(9.0f, 2.0f, 0.5f));

    Mesh empty(MakeMeshMessage(FVF112, "", 0, {}), nullptr, &m_owner, 0, false);
    D3DXVECTOR3 maximum;
    empty.GetBoundsMin(&minimum, m);
    empty.GetBoundsMax(&maximum, m);
    // Without vertices the bounds stay at the largest float for the minimum and its negative for
    // the maximum. A minimum above the maximum marks an empty box, and merging it into another by
    // minimum and maximum changes nothing.
    EXPECT_EQ(minimum, D3DXVECTOR3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f));
    EXPECT_EQ(maximum, D3DXVECTOR3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));
    empty.Render(&m_device);
    EXPECT_TRUE(m_device.m_indexedDraws.empty());
}

// With a null scene there is nowhere to look the material up, so the mesh makes one under the
// message's name. That is why the other tests can use GetMaterial without a null check.
TEST_F(MeshTest, MissingSceneGivesADefaultMaterialOfThePackName)
{
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(1), "Sail"), 0);
    ASSERT_NE(pMesh->GetMaterial(), nullptr);
    EXPECT_EQ(pMesh->GetMaterial()->GetName(), "Sail");
    EXPECT_EQ(pMesh->GetMaterial()->GetD3DMaterial().Diffuse.r, 1.0f);
    EXPECT_TRUE(pMesh->GetMaterial()->IsTwoSided());
    EXPECT_FALSE(pMesh->IsTransparent());
    EXPECT_FALSE(pMesh->NeedsSmoothNormals());
    // With neither a technique nor an override there are no passes, so such a mesh draws nothing
    // while its material is in use.
    EXPECT_EQ(pMesh->GetMaterial()->GetTechnique(), nullptr);
}

TEST_F(MeshTest, GeometryObjectCountsItsMeshesAndIsListedWhileItLives)
{
    // A reference to the live list, which shows the object come and go without being fetched
    // again.
    const std::vector<CObjectInformation*>& listed = CObjectInfoOverlay::Instance()->GetObjects();
    {
        GeomObject object("Hull");
        EXPECT_EQ(object.GetTypeId(), 0);
        EXPECT_TRUE(object.HasGeometry());
        EXPECT_EQ(*static_cast<CObjectInformation&>(object).GetName(), "Hull");
        // The list holds base pointers, so the object's address is converted to that of its base
        // part before comparing.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), static_cast<CObjectInformation*>(&object)), 1);
        // Naming the owner in the constructor does not attach the mesh; AddMesh does, and the
        // counts below depend on it.
        object.AddMesh(new Mesh(MakeGridMessage(MakeGrid(1)), nullptr, &object, 0, false));
        object.AddMesh(new Mesh(MakeGridMessage(MakeGrid(2)), nullptr, &object, 1, false));
        EXPECT_EQ(object.GetVertexCount(), 4u + 9u);
        EXPECT_EQ(object.GetTriangleCount(), 2u + 8u);
        EXPECT_FALSE(object.HasTransparency());
        object.SetVisible(false);
        EXPECT_FALSE(static_cast<CObjectInformation&>(object).IsVisible());
    }
    // The destructor must have taken the object out of the list: an entry left behind would be
    // read here through a dangling pointer.
    for (CObjectInformation* pObject : listed)
        EXPECT_NE(*pObject->GetName(), "Hull");
}

}
