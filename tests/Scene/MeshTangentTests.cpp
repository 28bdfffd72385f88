// Tangent frames of meshes on the recording device: the stream buffer, the rebuild over split
// vertices, the refused split, the bump map's texture set, stream 1 and the debug lines.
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

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Two texture sets of four floats, 2 x 16 = 32 bytes: one for the tangent and one for the
// binormal, so the frames can travel as a second vertex stream beside the mesh's own.
const DWORD s_dwTangentFVF = D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1);

// The device manager is one instance for the whole process, so a test hangs its own recording
// device into it and takes it out again. m_device is declared before m_owner and is therefore
// destroyed after it, so the meshes the owner still holds go before the device does.
class MeshTangentTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // The device objects go first, while the manager still has their device; the pointer is
        // then cleared because the device dies with the fixture.
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    Mesh* AddMesh(const ScenePack::Mesh& message, unsigned uIndex)
    {
        // The null scene gives the mesh a default material. False keeps the vertices in the
        // message's order, which the checks on vertex numbers and index lists rely on.
        Mesh* pMesh = new Mesh(message, nullptr, &m_owner, uIndex, false);
        m_owner.AddMesh(pMesh);
        return pMesh;
    }

    static const TTangentFrame* Frames(const Mesh* pMesh, bool bSmoothed = false)
    {
        // The frames must exist already: until they are made the buffer pointer is null. The
        // result points into the buffer, so fetch it again after a call that may replace the
        // buffer.
        return reinterpret_cast<const TTangentFrame*>(pMesh->GetTangentBuffer(bSmoothed)->GetData(false));
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    GeomObject m_owner{"Boat"};
};

// w must be exactly 1 in both vectors, even for a mirrored mapping. With normal (0, 0, 1), tangent
// (0, 1, 0) and binormal (1, 0, 0), the binormal is the negative of normal x tangent, yet w
// carries no sign: the binormal is stored in full instead.
void ExpectFrame(const TTangentFrame& frame, const D3DXVECTOR3& tangent, const D3DXVECTOR3& binormal)
{
    EXPECT_NEAR(frame.tangent.x, tangent.x, 1e-5f);
    EXPECT_NEAR(frame.tangent.y, tangent.y, 1e-5f);
    EXPECT_NEAR(frame.tangent.z, tangent.z, 1e-5f);
    EXPECT_EQ(frame.tangent.w, 1.0f);
    EXPECT_NEAR(frame.binormal.x, binormal.x, 1e-5f);
    EXPECT_NEAR(frame.binormal.y, binormal.y, 1e-5f);
    EXPECT_NEAR(frame.binormal.z, binormal.z, 1e-5f);
    EXPECT_EQ(frame.binormal.w, 1.0f);
}

// The grid has one unbroken mapping, so the triangles round a shared vertex agree on its frame and
// no vertex needs a second one.
TEST_F(MeshTangentTest, GridFramesFillOneStreamBufferAndKeepTheMeshBuffers)
{
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(2)), 1);
    // Holding the old buffers keeps their addresses from being reused, so equal pointers later
    // prove that the same objects stayed.
    const std::shared_ptr<CManagedVertexBuffer> pVertexBuffer = pMesh->GetVertexBuffer();
    const std::shared_ptr<CManagedIndexBuffer> pIndexBuffer = pMesh->GetIndexBuffer();

    pMesh->EnsureTangents();

    const std::shared_ptr<CManagedVertexBuffer> pTangents = pMesh->GetTangentBuffer(false);
    ASSERT_TRUE(pTangents);
    // The flag selects a separate buffer, which a plain EnsureTangents leaves unmade.
    EXPECT_FALSE(pMesh->GetTangentBuffer(true));
    // One frame a vertex, 9 x 32 = 288 bytes, in the order of the vertices, so that one index
    // reaches both streams.
    EXPECT_EQ(pTangents->GetSize(), 9u * 32u);
    EXPECT_EQ(pTangents->GetFormat(), s_dwTangentFVF);
    EXPECT_EQ(pTangents->GetStride(), 32u);
    // The usage follows the vertex buffer's: write-only for this plain mesh, dynamic as well for
    // the skinned one below.
    EXPECT_EQ(pTangents->GetUsage(), DWORD(D3DUSAGE_WRITEONLY));
    EXPECT_EQ(pTangents->GetMemoryPool(), D3DPOOL_DEFAULT);
    EXPECT_FALSE(pTangents->IsSeparate());
    EXPECT_EQ(pTangents->GetName(), "Boat_mesh01");
    // Nothing split: the vertices and their buffers stay.
    EXPECT_EQ(pMesh->GetVertexCount(), 9u);
    EXPECT_EQ(pMesh->GetVertexBuffer(), pVertexBuffer);
    EXPECT_EQ(pMesh->GetIndexBuffer(), pIndexBuffer);
    // The grid's u runs along +x and v along +y.
    for (unsigned i = 0; i < 9; ++i)
        ExpectFrame(Frames(pMesh)[i], D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0));

    // A new usage moves the frames in use along with the vertices.
    pMesh->SetVertexBufferUsage(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    // pTangents keeps the old buffer alive, so its bytes can still be compared with those of the
    // new one.
    ASSERT_NE(pMesh->GetTangentBuffer(false), pTangents);
    EXPECT_EQ(pMesh->GetTangentBuffer(false)->GetUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    EXPECT_EQ(0, std::memcmp(Frames(pMesh), pTangents->GetData(false), pTangents->GetSize()));
}

// Position, three weights, four bone bytes, normal, texture set: 48 bytes a vertex.
struct TSkinVertex
{
    float x, y, z;
    // Three weights and four bone bytes make 16 bytes of blend data, which the format counts as
    // four betas with the last one read as bytes.
    float weights[3];
    BYTE bones[4];
    float nx, ny, nz, u, v;
};

// The strip has five columns of two vertices with u = 0, 1, 2, 1, 0. Triangles on both sides of
// the middle column, vertices 4 and 5, see u run in opposite directions, so these two need a
// second vertex to carry the second frame.
TEST_F(MeshTangentTest, SplitVerticesAreRebuiltByteForByteWhileCopiesKeepTheOldData)
{
    const TGrid strip = MakeMirroredStrip(2);
    std::vector<TSkinVertex> skin;
    for (size_t i = 0; i < strip.vertices.size(); ++i)
    {
        const TVertex112& v = strip.vertices[i];
        // The third weight and the first bone byte carry the vertex number, so a blend record that
        // lands on the wrong vertex fails the comparison.
        skin.push_back(TSkinVertex{v.x, v.y, v.z, {0.5f, 0.25f, float(i)}, {BYTE(i), 1, 255, 255}, v.nx, v.ny, v.nz,
                                   v.u, v.v});
    }
    const DWORD dwFVF = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;
    Mesh* pMesh = AddMesh(MakeMeshMessage(dwFVF, ToBytes(skin), int(skin.size()), strip.indices), 0);
    // The stride counts the vertex without its blend data, which the mesh keeps in a parallel
    // list: 48 - 16 = 32 bytes.
    const unsigned uOldCount = pMesh->GetVertexCount(), uStride = pMesh->GetStride();
    // Copied by value, because the rebuild changes what the getters return.
    const std::vector<BYTE> oldVertices = pMesh->GetVertices();
    const std::vector<WORD> oldIndices = pMesh->GetIndices();
    const std::vector<Mesh::TBlendRecord> oldBlend = pMesh->GetBlendData();
    // The copy shares the mesh's data at this point. The rebuild must therefore give pMesh new
    // lists and buffers and leave the shared ones alone, which the last block checks.
    const Mesh copy(*pMesh);

    pMesh->EnsureTangents();

    // The two seam vertices gain a copy each.
    const unsigned uCount = pMesh->GetVertexCount();
    ASSERT_EQ(uCount, uOldCount + 2);
    // Entry i is the old number of new vertex i. The 12 entries lead back to 10 old vertices, so
    // the seam's two numbers appear twice.
    const std::vector<uint32_t>& map = pMesh->GetVertexMap();
    ASSERT_EQ(map.size(), uCount);
    ASSERT_EQ(pMesh->GetVertices().size(), size_t(uCount) * uStride);
    ASSERT_EQ(pMesh->GetVertexBuffer()->GetSize(), uCount * uStride);
    ASSERT_EQ(pMesh->GetBlendData().size(), uCount);
    // The uploaded bytes are checked apart from the mesh's own list, since a rebuild has to
    // refresh both.
    const BYTE* pUploaded = pMesh->GetVertexBuffer()->GetData(false);
    for (unsigned i = 0; i < uCount; ++i)
    {
        const BYTE* pOld = oldVertices.data() + size_t(map[i]) * uStride;
        EXPECT_EQ(0, std::memcmp(pMesh->GetVertices().data() + size_t(i) * uStride, pOld, uStride)) << i;
        EXPECT_EQ(0, std::memcmp(pUploaded + size_t(i) * uStride, pOld, uStride)) << i;
        EXPECT_EQ(0, std::memcmp(&pMesh->GetBlendData()[i], &oldBlend[map[i]], sizeof(Mesh::TBlendRecord))) << i;
    }
    // The same triangles corner by corner; the 16-bit list and the index buffer follow the new
    // numbers.
    const std::vector<uint32_t>& indices = pMesh->GetIndices32();
    ASSERT_EQ(indices.size(), oldIndices.size());
    ASSERT_EQ(pMesh->GetIndices().size(), oldIndices.size());
    ASSERT_EQ(pMesh->GetIndexBuffer()->GetSize(), oldIndices.size() * sizeof(WORD));
    const WORD* pIndexData = reinterpret_cast<const WORD*>(pMesh->GetIndexBuffer()->GetData(false));
    for (size_t c = 0; c < indices.size(); ++c)
    {
        // A seam corner may name either of two vertices; through the map both lead to the same old
        // one, so corners and winding are unchanged.
        EXPECT_EQ(map[indices[c]], oldIndices[c]) << c;
        EXPECT_EQ(pMesh->GetIndex(unsigned(c)), indices[c]) << c;
        EXPECT_EQ(pIndexData[c], indices[c]) << c;
    }
    // A rebuild that appended the copies but left the triangles on the old vertices would pass the
    // loop above and fail here.
    EXPECT_GE(*std::max_element(indices.begin(), indices.end()), uOldCount);
    EXPECT_EQ(pMesh->GetTriangleCount(), oldIndices.size() / 3);
    EXPECT_EQ(pMesh->GetTangentBuffer(false)->GetSize(), uCount * 32u);
    EXPECT_EQ(pMesh->GetTangentBuffer(false)->GetUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    // Each corner's frame runs along its own half's +u.
    for (size_t c = 0; c < indices.size(); ++c)
    {
        // The first 12 of the 24 corners belong to the two quads where u grows with x, the last 12
        // to the two where it falls, so there +u points along -x.
        const float fSign = c >= indices.size() / 2 ? -1.0f : 1.0f;
        ExpectFrame(Frames(pMesh)[indices[c]], D3DXVECTOR3(fSign, 0, 0), D3DXVECTOR3(0, 1, 0));
    }

    EXPECT_EQ(copy.GetVertexCount(), uOldCount);
    EXPECT_EQ(copy.GetVertices(), oldVertices);
    EXPECT_EQ(copy.GetIndices(), oldIndices);
    EXPECT_EQ(copy.GetVertexBuffer()->GetSize(), uOldCount * uStride);
    EXPECT_EQ(copy.GetIndexBuffer()->GetSize(), oldIndices.size() * sizeof(WORD));
    // Frames made after the copy was taken belong to pMesh alone.
    EXPECT_FALSE(copy.GetTangentBuffer(false));
}

// 65,536 vertices fill the 16-bit range, so the seam's copies would need indices 65536 and up.
TEST_F(MeshTangentTest, SplitNeedingIndicesAbove16BitIsRefusedWithUnsplitFrames)
{
    TGrid strip = MakeMirroredStrip(2);
    // The added vertices belong to no triangle and only raise the count, so the seam is still
    // vertices 4 and 5 and the split still asks for two copies.
    strip.vertices.resize(65536, TVertex112{0, 0, -1, 0, 0, 1, 0, 0});
    Mesh* pMesh = AddMesh(MakeGridMessage(strip), 0);
    const std::shared_ptr<CManagedVertexBuffer> pVertexBuffer = pMesh->GetVertexBuffer();
    const std::shared_ptr<CManagedIndexBuffer> pIndexBuffer = pMesh->GetIndexBuffer();
    const std::vector<BYTE> oldVertices = pMesh->GetVertices();
    CLogWatch log;

    pMesh->EnsureTangents();

    EXPECT_EQ(log.Count("Mesh Boat[0]: splitting 2 of 65536 vertices for tangent frames needs indices above 65535"),
              1);
    EXPECT_EQ(pMesh->GetVertexCount(), 65536u);
    EXPECT_EQ(pMesh->GetVertexBuffer(), pVertexBuffer);
    EXPECT_EQ(pMesh->GetIndexBuffer(), pIndexBuffer);
    EXPECT_EQ(pMesh->GetVertices(), oldVertices);
    EXPECT_EQ(pMesh->GetIndices(), strip.indices);
    ASSERT_TRUE(pMesh->GetTangentBuffer(false));
    // The refusal gives up the split, not the frames: the buffer still has one for each vertex, 2
    // MiB in all.
    EXPECT_EQ(pMesh->GetTangentBuffer(false)->GetSize(), 65536u * 32u);
    // The seam keeps the frame of its first corner, on the left half.
    ExpectFrame(Frames(pMesh)[4], D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0));
}

// Position, normal, then texture set 0 = (x, y) and set 1 = (y, x).
struct TVertex212
{
    float x, y, z, nx, ny, nz, u0, v0, u1, v1;
};

// Without a bump map, or with one on set 0, u runs along +x. On set 1, u = y and v = x, so the
// tangent turns to +y and the binormal to +x.
TEST_F(MeshTangentTest, BumpMapOnTheSecondTextureSetChoosesThatMapping)
{
    std::vector<TVertex212> quad;
    // The order is (0, 0), (1, 0), (0, 1), (1, 1), so the triangles 0 1 3 and 0 3 2 share the
    // diagonal from 0 to 3.
    for (float y : {0.0f, 1.0f})
        for (float x : {0.0f, 1.0f})
            quad.push_back(TVertex212{x, y, 0, 0, 0, 1, x, y, y, x});
    const ScenePack::Mesh message =
        MakeMeshMessage(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, ToBytes(quad), 4, {0, 1, 3, 0, 3, 2});
    struct TCase
    {
        bool bBumpMap;
        unsigned uTexCoordIndex;
        D3DXVECTOR3 tangent, binormal;
    };
    const TCase cases[] = {{false, 0, D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0)},
                           {true, 0, D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0, 1, 0)},
                           {true, 1, D3DXVECTOR3(0, 1, 0), D3DXVECTOR3(1, 0, 0)}};
    for (unsigned i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // A new mesh for each case starts without frames, and its map is set before they are made.
        Mesh* pMesh = AddMesh(message, i);
        if (cases[i].bBumpMap)
        {
            std::shared_ptr<Map> pBump = std::make_shared<DiffuseMap>();
            pBump->SetTexCoordIndex(cases[i].uTexCoordIndex);
            pMesh->GetMaterial()->GetEffect().SetMap(MaterialEffect::SlotBump, pBump, true);
        }
        pMesh->EnsureTangents();
        ASSERT_TRUE(pMesh->GetTangentBuffer(false));
        for (unsigned v = 0; v < 4; ++v)
            ExpectFrame(Frames(pMesh)[v], cases[i].tangent, cases[i].binormal);
    }
}

TEST_F(MeshTangentTest, TangentTechniqueBindsStreamOneAndGeneratesOnce)
{
    CMaterialEffectScope effects;
    // The pass has a shader that takes tangents, which is what makes Render produce frames: this
    // test never calls EnsureTangents itself.
    effects.Add("Bumpy", {}, OnePassTechnique("Bump", TangentShader()));
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeMirroredStrip(2)), 0);
    pMesh->GetMaterial()->SetEffectFilter("Bumpy");
    Mesh* pPlain = AddMesh(MakeGridMessage(MakeMirroredStrip(2)), 1);
    // No technique is chosen here, so without the override this mesh would draw nothing.
    pPlain->GetMaterial()->SetPassCountOverride(1);

    pMesh->Render(&m_device);
    const std::shared_ptr<CManagedVertexBuffer> pTangents = pMesh->GetTangentBuffer(false);
    ASSERT_TRUE(pTangents);
    pMesh->Render(&m_device);
    pPlain->Render(&m_device);

    EXPECT_EQ(pMesh->GetTangentBuffer(false), pTangents);
    ASSERT_EQ(m_device.m_drawBindings.size(), 3u);
    for (size_t i = 0; i < 2; ++i)
    {
        const CRecordingDevice::TDrawBindings& bindings = m_device.m_drawBindings[i];
        // The frames lie in a pooled device buffer, so the pointer alone does not find them; the
        // byte offset has to be bound with it.
        EXPECT_EQ(bindings.pStream1, pTangents->GetBuffer());
        EXPECT_EQ(bindings.uStream1Offset, pTangents->GetOffset());
        EXPECT_EQ(bindings.uStream1Stride, 32u);
        EXPECT_EQ(bindings.pStream0, pMesh->GetVertexBuffer()->GetBuffer());
        // Even the first draw covers 12 vertices, the 10 given and two seam copies, so the split
        // comes before the streams are bound. Bound earlier, stream 0 would still be the old
        // buffer.
        EXPECT_EQ(m_device.m_indexedDraws[i].uVertices, 12u);
    }
    // A technique without a tangent pass (here none at all) clears stream 1 and makes no frames.
    EXPECT_EQ(m_device.m_drawBindings[2].pStream1, nullptr);
    EXPECT_FALSE(pPlain->GetTangentBuffer(false));
    EXPECT_EQ(pPlain->GetVertexCount(), 10u);
}

TEST_F(MeshTangentTest, DebugVectorsAddTangentAndBinormalLinesOnceFramesExist)
{
    Mesh* pMesh = AddMesh(MakeGridMessage(MakeGrid(1)), 0);
    D3DXMatrixTranslation(m_owner.GetWorldMatrix(), 0.0f, 0.0f, 5.0f);
    // The line list and the vector length are shared by the whole process, so the test empties the
    // one and puts the other back.
    CDebugInfo::Instance()->Clear();
    Mesh::SetDebugVectorLength(2.0f);

    pMesh->DrawDebugVectors();
    const size_t nNormalOnly = CDebugInfo::Instance()->GetLines().GetVertices().size();
    CDebugInfo::Instance()->Clear();
    pMesh->EnsureTangents();
    pMesh->DrawDebugVectors();
    // Restored before the checks, because a failing ASSERT leaves the function at once.
    Mesh::SetDebugVectorLength(0.01f);

    // Four vertices with one normal line each, two points a line.
    EXPECT_EQ(nNormalOnly, 8u);
    const std::vector<DebugVertex>& lines = CDebugInfo::Instance()->GetLines().GetVertices();
    ASSERT_EQ(lines.size(), 8u + 16u);
    // Behind the four red normal lines, a green line along +x and a blue one along +y a vertex.
    for (size_t v = 0; v < 4; ++v)
    {
        // Four points a vertex follow the 8 of the normals: vertex 3 starts at 8 + 12 = 20 and
        // ends at 23, the last of the 24.
        const DebugVertex* pLine = &lines[8 + 4 * v];
        EXPECT_EQ(pLine[0].colour, 0xFF00FF00u);
        EXPECT_FLOAT_EQ(pLine[0].z, 5.5f);
        EXPECT_NEAR(pLine[1].x - pLine[0].x, 2.0f, 1e-4f);
        EXPECT_NEAR(pLine[1].y - pLine[0].y, 0.0f, 1e-4f);
        EXPECT_EQ(pLine[2].colour, 0xFF0000FFu);
        EXPECT_NEAR(pLine[3].y - pLine[2].y, 2.0f, 1e-4f);
        EXPECT_NEAR(pLine[3].x - pLine[2].x, 0.0f, 1e-4f);
    }
    CDebugInfo::Instance()->Clear();
}
}
