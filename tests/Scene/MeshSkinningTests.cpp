// Skinned meshes on the recording device: the "BoneInfo" stream, the bind pose, the bone set-up
// and the "BoneMatrices" rows a pass uploads through a technique given to the material.
#include "Engine/DeviceManager.h"
#include "Engine/Effect.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Position, three weights, four bone bytes, normal, texture set: 48 bytes a vertex.
struct TSkinVertex
{
    // Field order and sizes have to match s_dwSkinFVF exactly, since ToBytes hands the vertices
    // over as raw bytes: 12 for the position, 12 for the weights, 4 for the bones, 12 for the
    // normal and 8 for the texture set.
    float x, y, z;
    float weights[3];
    BYTE bones[4];
    float nx, ny, nz, u, v;
};

// XYZB4 counts four blend values of 4 bytes after the position. LASTBETA_UBYTE4 turns the last of
// them into the four bone bytes, so only three weights are stored as floats.
const DWORD s_dwSkinFVF = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;

// Makes one vertex per blend record and one message bone per pair of name and index. Indices are
// taken as given, so a test can pass gaps or values past the bone count.
ScenePack::Mesh MakeSkinMessage(const std::vector<Mesh::TBlendRecord>& records,
                                const std::vector<std::pair<std::string, int>>& bones)
{
    std::vector<TSkinVertex> vertices;
    for (size_t i = 0; i < records.size(); ++i)
    {
        const Mesh::TBlendRecord& r = records[i];
        // The y of i % 2 zigzags the points, so three neighbours never lie on one line: records 0
        // to 2 land on (0,0), (1,1) and (2,0).
        vertices.push_back(TSkinVertex{float(i), float(i % 2), 0.0f, {r.weights[0], r.weights[1], r.weights[2]},
                                       {r.bones[0], r.bones[1], r.bones[2], r.bones[3]}, 0.0f, 0.0f, 1.0f,
                                       float(i), 0.0f});
    }
    std::vector<WORD> indices;
    // Each full group of three records makes a triangle. With 3 records only i = 0 passes (2 < 3);
    // with 5 the last two vertices stay in the buffer without a triangle.
    for (WORD i = 0; i + 2 < WORD(records.size()); i += 3)
        indices.insert(indices.end(), {i, WORD(i + 1), WORD(i + 2)});
    ScenePack::Mesh message = MakeMeshMessage(s_dwSkinFVF, ToBytes(vertices), int(vertices.size()), indices);
    for (const auto& bone : bones)
    {
        ScenePack::Bone* pBone = message.add_bone();
        pBone->set_name(bone.first);
        pBone->set_index(bone.second);
    }
    return message;
}

// The whole weight lies on bone 0; the three 255 bytes stand for no bone.
const Mesh::TBlendRecord s_plainRecord = {{1.0f, 0.0f, 0.0f}, {0, 255, 255, 255}};

// D3DX keeps the offset in the fourth row and multiplies row vectors from the left, so in a
// product a * b the transform a is applied first.
D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

// Checks one uploaded row. A row holds one column of the bone's matrix, so the translation along
// its axis shows up in w.
void ExpectRow(const D3DXVECTOR4& row, float x, float y, float z, float w)
{
    EXPECT_NEAR(row.x, x, 1e-5f);
    EXPECT_NEAR(row.y, y, 1e-5f);
    EXPECT_NEAR(row.z, z, 1e-5f);
    EXPECT_NEAR(row.w, w, 1e-5f);
}

// The number printed on failure is the flat index: 4 * row + column, so 12 to 14 are the
// translation.
void ExpectMatrix(const D3DXMATRIX& actual, const D3DXMATRIX& expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-4f) << i;
}

// Each test builds a mesh from a message, adds the bones as scene objects of the same names, and
// reads the result from the effect variable or from the bindings the device recorded at each draw.
class MeshSkinningTest : public ::testing::Test
{
protected:
    MeshSkinningTest()
    {
        m_effects.Add("Skinned", {}, OnePassTechnique("Skin"));
        m_effects.Add("SkinnedTangents", {}, OnePassTechnique("Skin", TangentShader()));
    }
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // The manager is a singleton and outlives the fixture, so it has to let go of m_device
        // before that member dies. The owner and the scene go first, while the device is still
        // set.
        m_pOwner.reset();
        m_scene.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    Mesh* AddMesh(const ScenePack::Mesh& message)
    {
        // The mesh gets the owner's current mesh count as its number, so it must be constructed
        // before AddMesh raises that count. Tests keep only a plain pointer and leave deletion to
        // the owner.
        Mesh* pMesh = new Mesh(message, m_scene.get(), m_pOwner.get(), unsigned(m_pOwner->GetMeshCount()), false);
        m_pOwner->AddMesh(pMesh);
        return pMesh;
    }

    // Bones are matched to the mesh by this name. The matrix written here is the current world
    // pose; the bind pose comes from matrix frames, which a test adds separately.
    Object* AddBone(const std::string& strName, const D3DXMATRIX& world)
    {
        Object* pBone = new Object(strName);
        m_scene->AddObject(pBone);
        *pBone->GetWorldMatrix() = world;
        return pBone;
    }

    // Gives the mesh's material a one-pass technique (reading tangents when asked) whose
    // "BoneMatrices" holds uCapacity rows.
    std::shared_ptr<EffectVariable> GiveTechnique(Mesh* pMesh, unsigned uCapacity, bool bTangents = false)
    {
        // The filter is set before GetTechnique, because it decides which technique the material
        // returns and so which "BoneMatrices" variable the test watches.
        pMesh->GetMaterial()->SetEffectFilter(bTangents ? "SkinnedTangents" : "Skinned");
        std::shared_ptr<EffectVariable> pVariable = pMesh->GetMaterial()->GetTechnique()->GetVariable("BoneMatrices");
        pVariable->SetArrayCapacity(uCapacity);
        return pVariable;
    }

    CRecordingDevice m_device;
    // After the device: its effects hold shaders the device made.
    CMaterialEffectScope m_effects;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    // Takes the address of m_device, so it has to be declared after it.
    std::unique_ptr<Scene> m_scene = std::make_unique<Scene>(&m_device);
    std::unique_ptr<GeomObject> m_pOwner = std::make_unique<GeomObject>("Diver");
};

TEST_F(MeshSkinningTest, BoneInfoCleansIndicesOfNoBoneAndSkinningSwitchesVisibilityTestsOff)
{
    // Index 2 is a bone, 255 none, 3 and 200 lie past the three bones.
    const std::vector<Mesh::TBlendRecord> records = {
        {{1.0f, 0.5f, 0.5f}, {2, 255, 255, 255}},
        {{0.25f, 0.5f, 0.25f}, {0, 1, 2, 1}},
        {{0.5f, 0.3f, 0.2f}, {3, 1, 200, 255}},
    };
    // An index that names no bone becomes 0 and its weight 0, so the vertex is not pulled to bone
    // 0. The other weights are not rescaled: in the third record 3 and 200 are dropped and only
    // 0.3 on bone 1 remains.
    const std::vector<Mesh::TBlendRecord> expected = {
        {{1.0f, 0.0f, 0.0f}, {2, 0, 0, 0}},
        {{0.25f, 0.5f, 0.25f}, {0, 1, 2, 1}},
        {{0.0f, 0.3f, 0.0f}, {0, 1, 0, 0}},
    };
    Mesh* pMesh = AddMesh(MakeSkinMessage(records, {{"A", 0}, {"B", 1}, {"C", 2}}));
    ASSERT_TRUE(pMesh->GetVisibilityTest());
    EXPECT_FALSE(pMesh->GetBoneInfoBuffer());

    pMesh->SetSkinned(true);

    EXPECT_TRUE(pMesh->IsSkinned());
    EXPECT_FALSE(pMesh->GetVisibilityTest());
    EXPECT_FALSE(pMesh->AreBonesPrepared());
    const std::shared_ptr<CManagedVertexBuffer> pInfo = pMesh->GetBoneInfoBuffer();
    ASSERT_TRUE(pInfo);
    EXPECT_EQ(pInfo->GetName(), "BoneInfo");
    // The format is a carrier of the right size: the three weights travel as the 12-byte position
    // and the bone bytes as the 4-byte colour, which gives the 16 bytes of a TBlendRecord.
    EXPECT_EQ(pInfo->GetFormat(), DWORD(D3DFVF_XYZ | D3DFVF_DIFFUSE));
    EXPECT_EQ(pInfo->GetUsage(), 0u);
    ASSERT_EQ(pInfo->GetSize(), 3u * 16u);
    const Mesh::TBlendRecord* pRecords = reinterpret_cast<const Mesh::TBlendRecord*>(pInfo->GetData(false));
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(0, std::memcmp(pRecords[i].bones, expected[i].bones, 4)) << i;
        // Exact comparison is right here, as weights are either kept or set to zero, never
        // computed.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(pRecords[i].weights[k], expected[i].weights[k]) << i << ", " << k;
    }

    // Off again: the tests stay off; on again keeps the buffer.
    pMesh->SetSkinned(false);
    EXPECT_FALSE(pMesh->IsSkinned());
    EXPECT_FALSE(pMesh->GetVisibilityTest());
    pMesh->SetSkinned(true);
    EXPECT_EQ(pMesh->GetBoneInfoBuffer(), pInfo);

    // Without blend data there is no stream to make.
    Mesh* pPlain = AddMesh(MakeGridMessage(MakeGrid(1)));
    // Switched through the owner this time, which passes the state on to its meshes.
    m_pOwner->SetSkinned(true);
    EXPECT_TRUE(pPlain->IsSkinned());
    EXPECT_FALSE(pPlain->GetBoneInfoBuffer());
    EXPECT_FALSE(pPlain->GetVisibilityTest());
}

// Turn and scale both fail to commute with the leaf's translation, so a wrong order of
// multiplication shows. The leaf's origin goes to (1, 0, 0), is turned by 0.5 and doubled, ending
// near (1.755, 0.959, 0).
TEST_F(MeshSkinningTest, BindPoseMultipliesFirstFramesUpToTheRoot)
{
    Object root("Root"), middle("Middle"), leaf("Leaf");
    root.AddChild(&middle);
    middle.AddChild(&leaf);
    D3DXMATRIX scale, turn;
    D3DXMatrixScaling(&scale, 2.0f, 2.0f, 2.0f);
    D3DXMatrixRotationZ(&turn, 0.5f);
    root.AddMatrixFrame(0.0f, scale);
    middle.AddMatrixFrame(0.0f, turn);
    leaf.AddMatrixFrame(0.0f, Translation(1.0f, 0.0f, 0.0f));
    // A later frame with a very different offset: were it used instead of the first, the
    // comparison would fail.
    leaf.AddMatrixFrame(100.0f, Translation(9.0f, 9.0f, 9.0f));

    const D3DXMATRIX expected = Translation(1.0f, 0.0f, 0.0f) * turn * scale;
    ExpectMatrix(BindPoseMatrix(&leaf), expected);
    ExpectMatrix(BindPoseMatrix(&middle), turn * scale);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // No object means the end of the parent chain, whose product is the identity.
    ExpectMatrix(BindPoseMatrix(nullptr), identity);
}

// Covers a bone that is found, one whose name is unknown and one whose index has no slot. The
// table has one slot per message bone, here 3, whatever the largest index is.
TEST_F(MeshSkinningTest, PrepareBonesLogsMissingBonesAndIndicesPastTheCount)
{
    Object* pArm = AddBone("Arm", Translation(0.0f, 0.0f, 0.0f));
    pArm->AddMatrixFrame(0.0f, Translation(0.0f, 2.0f, 0.0f));
    m_pOwner->AddMatrixFrame(0.0f, Translation(1.0f, 0.0f, 0.0f));
    Mesh* pMesh = AddMesh(MakeSkinMessage({s_plainRecord, s_plainRecord, s_plainRecord},
                                          {{"Arm", 0}, {"Ghost", 1}, {"Far", 9}}));
    CLogWatch log;

    pMesh->PrepareBones();

    const std::string strLog = log.GetNewText();
    EXPECT_NE(strLog.find("bone Ghost names no scene object"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("bone Far has index 9, not below the bone count 3"), std::string::npos) << strLog;
    EXPECT_TRUE(pMesh->AreBonesPrepared());
    ASSERT_EQ(pMesh->GetBoneObjects().size(), 3u);
    EXPECT_EQ(pMesh->GetBoneObjects()[0], pArm);
    // The owner's bind pose times the inverse of the bone's: (1, 0, 0) followed by (0, -2, 0). The
    // bone's world matrix is the identity, so the -2 can only come from its frame.
    ExpectMatrix(pMesh->GetBindMatrices()[0], Translation(1.0f, -2.0f, 0.0f));
    // The missing bone and the index no bone claims follow the owner.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (size_t j = 1; j < 3; ++j)
    {
        EXPECT_EQ(pMesh->GetBoneObjects()[j], m_pOwner.get()) << j;
        // A slot that follows the owner needs no correction, since the owner's bind pose cancels
        // against its own inverse.
        ExpectMatrix(pMesh->GetBindMatrices()[j], identity);
    }
}

TEST_F(MeshSkinningTest, EveryPassUploadsThreeRowsABoneAndBindsBoneInfoAtTheNextStream)
{
    AddBone("Hip", Translation(0.0f, 0.0f, 0.0f));
    AddBone("Knee", Translation(0.0f, 0.0f, 0.0f));
    Mesh* pMesh = AddMesh(MakeSkinMessage({s_plainRecord, s_plainRecord, s_plainRecord}, {{"Hip", 0}, {"Knee", 1}}));
    // Exactly enough room: two bones of three rows each.
    const std::shared_ptr<EffectVariable> pVariable = GiveTechnique(pMesh, 6);
    pMesh->SetSkinned(true);

    // PrepareBones is not called here; the first render sets the bones up by itself.
    pMesh->Render(&m_device);

    ASSERT_EQ(pVariable->GetVectorCount(), 6u);
    // The variable points at the mesh's own rows instead of a copy, so those rows must stay alive
    // as long as they are bound.
    ASSERT_EQ(pVariable->GetVectorArray(), pMesh->GetBoneRows().data());
    for (unsigned j = 0; j < 2; ++j)
    {
        ExpectRow(pVariable->GetVectorArray()[3 * j], 1, 0, 0, 0);
        ExpectRow(pVariable->GetVectorArray()[3 * j + 1], 0, 1, 0, 0);
        ExpectRow(pVariable->GetVectorArray()[3 * j + 2], 0, 0, 1, 0);
    }
    ASSERT_EQ(m_device.m_drawBindings.size(), 1u);
    // This technique reads no tangents, so stream 1 is the next free one.
    EXPECT_EQ(m_device.m_drawBindings[0].pStream1, pMesh->GetBoneInfoBuffer()->GetBuffer());
    EXPECT_EQ(m_device.m_drawBindings[0].uStream1Offset, pMesh->GetBoneInfoBuffer()->GetOffset());
    EXPECT_EQ(m_device.m_drawBindings[0].uStream1Stride, 16u);

    // Bones move between draws: the next pass follows them.
    *m_scene->GetObject("Knee", Object::KindNode)->GetWorldMatrix() = Translation(5.0f, 0.0f, 0.0f);
    pMesh->Render(&m_device);
    // Bone 1 starts at row 3 * 1 = 3, and its x offset of 5 lands in that row's w. Row 0 belongs
    // to the hip, which has not moved.
    ExpectRow(pVariable->GetVectorArray()[3], 1, 0, 0, 5);
    ExpectRow(pVariable->GetVectorArray()[0], 1, 0, 0, 0);
}

TEST_F(MeshSkinningTest, BoneInfoFollowsTheTangentStreamAndAMissingBoneFollowsItsOwner)
{
    TGrid strip = MakeMirroredStrip(1);
    std::vector<TSkinVertex> skin;
    for (const TVertex112& v : strip.vertices)
        skin.push_back(TSkinVertex{v.x, v.y, v.z, {1, 0, 0}, {0, 255, 255, 255}, v.nx, v.ny, v.nz, v.u, v.v});
    ScenePack::Mesh message = MakeMeshMessage(s_dwSkinFVF, ToBytes(skin), int(skin.size()), strip.indices);
    message.add_bone()->set_name("Nobody");
    Mesh* pMesh = AddMesh(message);
    *m_pOwner->GetWorldMatrix() = Translation(0.0f, 3.0f, 0.0f);
    // Asking for the tangent technique puts the tangent buffer on stream 1 and moves the bone
    // records to stream 2.
    const std::shared_ptr<EffectVariable> pVariable = GiveTechnique(pMesh, 3, true);
    pMesh->SetSkinned(true);
    CLogWatch log;

    pMesh->Render(&m_device);
    pMesh->Render(&m_device);

    ASSERT_EQ(pVariable->GetVectorCount(), 3u);
    // Row 1 carries the y axis, so its w of 3 is the owner's height: the unknown bone takes the
    // owner's world matrix.
    ExpectRow(pVariable->GetVectorArray()[1], 0, 1, 0, 3);
    // Logged at the set-up, not every pass.
    const std::string strLog = log.GetNewText();
    EXPECT_EQ(strLog.find("Nobody"), strLog.rfind("Nobody")) << strLog;
    ASSERT_EQ(m_device.m_drawStream2.size(), 2u);
    ASSERT_TRUE(pMesh->GetTangentBuffer(false));
    // Entry 1 is the second draw, made after the first render had set up tangents and bones.
    EXPECT_EQ(m_device.m_drawBindings[1].pStream1, pMesh->GetTangentBuffer(false)->GetBuffer());
    EXPECT_EQ(m_device.m_drawStream2[1].pBuffer, pMesh->GetBoneInfoBuffer()->GetBuffer());
    EXPECT_EQ(m_device.m_drawStream2[1].uOffset, pMesh->GetBoneInfoBuffer()->GetOffset());
    EXPECT_EQ(m_device.m_drawStream2[1].uStride, 16u);
}

TEST_F(MeshSkinningTest, TangentSplitRemakesBoneInfoAndFindsTheBonesAgain)
{
    TGrid strip = MakeMirroredStrip(2);
    std::vector<TSkinVertex> skin;
    for (size_t i = 0; i < strip.vertices.size(); ++i)
    {
        const TVertex112& v = strip.vertices[i];
        // The first bone byte is the parity of the source vertex, which lets the check at the end
        // tell from the vertex map which record each split vertex should carry.
        skin.push_back(
            TSkinVertex{v.x, v.y, v.z, {0.5f, 0.5f, 0}, {BYTE(i % 2), 1, 255, 255}, v.nx, v.ny, v.nz, v.u, v.v});
    }
    ScenePack::Mesh message = MakeMeshMessage(s_dwSkinFVF, ToBytes(skin), int(skin.size()), strip.indices);
    message.add_bone()->set_name("Hip");
    ScenePack::Bone* pKnee = message.add_bone();
    pKnee->set_name("Knee");
    pKnee->set_index(1);
    Mesh* pMesh = AddMesh(message);
    pMesh->SetSkinned(true);
    pMesh->PrepareBones();
    // Holding the old buffer keeps its address in use, so the comparison with the new one cannot
    // be fooled by reused memory.
    const std::shared_ptr<CManagedVertexBuffer> pOld = pMesh->GetBoneInfoBuffer();

    // The mirrored strip needs different frames at shared vertices, so some are duplicated.
    // Records made for the old vertex count no longer line up, which is why the buffer is remade
    // and the bones are marked as not prepared.
    pMesh->EnsureTangents();

    const unsigned uCount = pMesh->GetVertexCount();
    ASSERT_GT(uCount, strip.vertices.size());
    EXPECT_FALSE(pMesh->AreBonesPrepared());
    const std::shared_ptr<CManagedVertexBuffer> pInfo = pMesh->GetBoneInfoBuffer();
    ASSERT_NE(pInfo, pOld);
    ASSERT_EQ(pInfo->GetSize(), uCount * 16u);
    const Mesh::TBlendRecord* pRecords = reinterpret_cast<const Mesh::TBlendRecord*>(pInfo->GetData(false));
    const std::vector<uint32_t>& map = pMesh->GetVertexMap();
    // A copy inherits the bone of its source: a vertex with map[i] = 5 has to carry bone 1.
    for (unsigned i = 0; i < uCount; ++i)
        EXPECT_EQ(pRecords[i].bones[0], BYTE(map[i] % 2)) << i;
}

TEST_F(MeshSkinningTest, ShortBoneVariableIsLoggedOnceAndADyingMeshUnbindsItsRows)
{
    for (const char* szName : {"A", "B", "C"})
        AddBone(szName, Translation(0.0f, 0.0f, 0.0f));
    Mesh* pMesh =
        AddMesh(MakeSkinMessage({s_plainRecord, s_plainRecord, s_plainRecord}, {{"A", 0}, {"B", 1}, {"C", 2}}));
    // Room for 4 rows where three bones need 9, so the upload is cut to the first bone and one row
    // of the second.
    const std::shared_ptr<EffectVariable> pVariable = GiveTechnique(pMesh, 4);
    pMesh->SetSkinned(true);
    CLogWatch log;

    pMesh->Render(&m_device);
    pMesh->Render(&m_device);

    EXPECT_EQ(pVariable->GetVectorCount(), 4u);
    const std::string strLog = log.GetNewText();
    const std::string strLine = "\"BoneMatrices\" holds 4 rows, 3 bones need 9";
    ASSERT_NE(strLog.find(strLine), std::string::npos) << strLog;
    // The text was found above, so equal first and last positions mean it was logged exactly once
    // over both renders.
    EXPECT_EQ(strLog.find(strLine), strLog.rfind(strLine)) << strLog;
    EXPECT_EQ(strLog.find("too big"), std::string::npos) << strLog;

    m_pOwner->RemoveMesh(pMesh);
    // The test's shared pointer keeps the variable alive past the mesh. Its array pointed into the
    // mesh's rows, so it has to be cleared or it would dangle.
    EXPECT_EQ(pVariable->GetVectorArray(), nullptr);
    EXPECT_EQ(pVariable->GetVectorCount(), 0u);
}
} // namespace
