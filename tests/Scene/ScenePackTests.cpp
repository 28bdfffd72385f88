/*
 * Builds scene packs in memory, writes them to disk and checks what ParseScenePack reads back: the
 * field values, the result on damaged input and what is kept after a failure. MakeFullPack
 * supplies the reference message, and the fixture's Parse takes bytes through the file and the
 * storage as one step. Packs that the library would not write itself are put together byte by
 * byte. The replaced operator new records the largest request, which one test resets just before
 * parsing and reads right after. The last test drives StorageFileInputStream directly, without a
 * pack.
 */
#include "Engine/Storage.h"
#include "Scene/ScenePackConversion.h"
#include "Scene/StorageFileInputStream.h"

#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

using google::protobuf::internal::WireFormatLite;

// The largest block that operator new handed out since it was last reset, in the whole program.
namespace
{
size_t g_nLargestAllocation = 0;
}

// The size is noted before malloc is tried, so a huge request shows up even when it fails.
void* operator new(std::size_t nSize)
{
    if (nSize > g_nLargestAllocation)
        g_nLargestAllocation = nSize;
    void* p = std::malloc(nSize ? nSize : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// Both forms of delete must be replaced together with new, because the blocks come from malloc and
// have to go back through free.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
void SetColor(ScenePack::Color* pColor, float r, float g, float b, float a)
{
    pColor->set_r(r);
    pColor->set_g(g);
    pColor->set_b(b);
    pColor->set_a(a);
}

// The values rise by one from the base, so a value read back tells its place: with base 100, value
// 12 is 112.
void SetMatrix(ScenePack::Matrix* pMatrix, float fBase)
{
    for (int i = 0; i < 16; ++i)
        pMatrix->add_values(fBase + i);
}

// The two frames lie at 0 and 33 ms with matrix bases 0 and 100, so a test can tell from a value
// which frame it belongs to.
void FillObject(ScenePack::ObjectProperties* pObject, const std::string& strName)
{
    pObject->set_name(strName);
    pObject->set_parentname("root-of-nothing");
    pObject->set_animtimestart(0);
    pObject->set_animtimeend(10500);
    for (int f = 0; f < 2; ++f)
    {
        ScenePack::MatrixFrame* pFrame = pObject->add_matrixframe();
        pFrame->set_time(f * 33);
        SetMatrix(pFrame->mutable_matrix(), float(f * 100));
    }
}

// A pack with every message kind and every field.
ScenePack::Scene MakeFullPack()
{
    ScenePack::Scene scene;
    ScenePack::TextureImage* pImage = scene.add_textureimage();
    pImage->set_name("Stone.jpg");
    // The length is given because the data contains a zero byte, at which a plain literal would
    // end: four bytes and "jpeg" make 8.
    pImage->set_data(std::string("\xFF\xD8\xFF\x00jpeg", 8));

    ScenePack::Material* pMaterial = scene.add_material();
    pMaterial->set_name("Rock");
    // Components above 1 and below 0 are there to show any clamping on the way through the pack.
    SetColor(pMaterial->mutable_diffuse(), 1.2f, -0.1f, 0.5f, 0.3f);
    SetColor(pMaterial->mutable_ambient(), 0.1f, 0.2f, 0.3f, 1.0f);
    SetColor(pMaterial->mutable_specular(), 0, 0, 0, 0);
    SetColor(pMaterial->mutable_emissive(), 2.0f, 0, 0, 1);
    pMaterial->set_power(0.0f);
    pMaterial->set_twosided(true);
    // A field set to zero still counts as present, which matters for the required fields that a
    // later test removes.
    pMaterial->set_alpharef(0);
    pMaterial->set_metadata("{\"k\": 1}");
    ScenePack::TextureMap* pMap = pMaterial->add_texturemap();
    pMap->set_typename_("Diffuse");
    pMap->set_addressmodes(42);
    pMap->set_texcoordchannel(0);
    pMap->set_width(256);
    pMap->set_height(128);
    pMap->add_texture("Stone.jpg");
    pMap->set_metadata("m");

    ScenePack::GeomObject* pGeom = scene.add_geomobject();
    FillObject(pGeom->mutable_object(), "Rock01");
    ScenePack::MeshFrame* pFrame = pGeom->add_meshframe();
    pFrame->set_time(0);
    ScenePack::Mesh* pMesh = pFrame->add_mesh();
    pMesh->set_materialname("Rock");
    // The format stands for position, normal and two texture coordinate pairs, 12 + 12 + 16 = 40
    // bytes, which is the vertex size used for the data below.
    pMesh->set_vertexformat(0x212);
    pMesh->set_numvertices(3);
    pMesh->set_vertices(std::string(3 * 40, '\x01'));
    pMesh->set_numindices(3);
    // Three 16-bit indices 0, 1 and 2, low byte first. The length is again needed because of the
    // zero bytes.
    pMesh->set_indices(std::string("\x00\x00\x01\x00\x02\x00", 6));
    ScenePack::Bone* pBone = pMesh->add_bone();
    pBone->set_name("Bone01");
    pBone->set_index(254);
    pMesh->set_metadata("x");

    ScenePack::Light* pLight = scene.add_light();
    FillObject(pLight->mutable_object(), "Lamp");
    pLight->set_type(ScenePack::Light::SPOT);
    SetColor(pLight->mutable_diffuse(), 1, 1, 1, 7.5f);
    SetColor(pLight->mutable_specular(), 0.5f, 0.5f, 0.5f, -3.0f);
    SetColor(pLight->mutable_ambient(), 0, 0, 0, 0);
    pLight->set_range(5000.0f);
    pLight->set_falloff(1.0f);
    pLight->set_attenconst(1.0f);
    pLight->set_attenlinear(0.01f);
    pLight->set_attenquad(0.0001f);
    pLight->set_theta(0.5f);
    pLight->set_phi(0.75f);
    pLight->add_excludedobject("Rock01");

    ScenePack::Camera* pCamera = scene.add_camera();
    FillObject(pCamera->mutable_object(), "Camera01");
    SetMatrix(pCamera->mutable_projectionmatrix(), 0.5f);

    ScenePack::Environment* pEnvironment = scene.mutable_environment();
    SetColor(pEnvironment->mutable_ambient(), 0.5f, 1.2f, -0.1f, 0.3f);
    pEnvironment->add_ambientexcludedobject("Rock01");
    scene.set_metadata("free text");
    return scene;
}

// Packs are written to a folder of their own and read back through a disk storage, as the
// renderer reads loose packs.
class ScenePackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        m_strFolder = std::string(szTemp) + "marivelo-scenepack-test\\";
        CreateDirectoryA(m_strFolder.c_str(), nullptr);
        m_storage.SetRoot(m_strFolder);
    }
    void TearDown() override
    {
        // The file goes first, since RemoveDirectory only removes an empty folder.
        DeleteFileA((m_strFolder + "Test.SSS").c_str());
        RemoveDirectoryA(m_strFolder.c_str());
    }
    // Writes the bytes as a file and parses that file. False normally means that the parse failed;
    // a file that cannot be opened also gives false but is reported as a failure of its own.
    // EXPECT is used because ASSERT cannot return from a function with a result.
    bool Parse(const std::string& strBytes, ScenePack::Scene& scene)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the storage opens the file.
        std::ofstream(m_strFolder + "Test.SSS", std::ios::binary) << strBytes;
        Storage::IStorageFile* pFile = m_storage.Open("Test.SSS");
        EXPECT_NE(pFile, nullptr);
        if (!pFile)
            return false;
        bool bResult = ParseScenePack(pFile, scene);
        m_storage.Close(pFile);
        return bResult;
    }

    std::string m_strFolder;
    Storage::CDiskStorage m_storage;
};
}

TEST_F(ScenePackTest, EveryMessageKindRoundTripsWithItsMeaning)
{
    ScenePack::Scene scene;
    ASSERT_TRUE(Parse(MakeFullPack().SerializeAsString(), scene));
    // Comparing the serialised bytes covers every field at once. The checks after it are about the
    // meaning of single fields and the conversions to Direct3D types.
    EXPECT_EQ(scene.SerializeAsString(), MakeFullPack().SerializeAsString());

    ASSERT_EQ(scene.textureimage_size(), 1);
    EXPECT_EQ(scene.textureimage(0).data().size(), 8u);
    const ScenePack::Material& material = scene.material(0);
    D3DCOLORVALUE diffuse = ToD3DColorValue(material.diffuse());
    EXPECT_FLOAT_EQ(diffuse.r, 1.2f);   // unclamped
    EXPECT_FLOAT_EQ(diffuse.g, -0.1f);
    EXPECT_FLOAT_EQ(diffuse.a, 0.3f);
    EXPECT_TRUE(material.has_twosided());
    EXPECT_TRUE(material.has_alpharef());
    EXPECT_EQ(material.texturemap(0).addressmodes(), 42);
    EXPECT_EQ(material.texturemap(0).texture(0), "Stone.jpg");

    const ScenePack::ObjectProperties& object = scene.geomobject(0).object();
    EXPECT_EQ(object.animtimeend(), 10500);   // milliseconds, as stored
    EXPECT_EQ(object.matrixframe(1).time(), 33);
    D3DXMATRIX m;
    ToD3DMatrix(m, object.matrixframe(1).matrix());
    // The values fill the matrix row by row, so value n lands in row n / 4 and column n % 4,
    // counted from zero. Value 4 is therefore _21 and reads 104.
    EXPECT_EQ(m._11, 100.0f);
    EXPECT_EQ(m._12, 101.0f);
    EXPECT_EQ(m._21, 104.0f);
    EXPECT_EQ(m._41, 112.0f);   // translation at values 12 to 14
    EXPECT_EQ(m._44, 115.0f);

    const ScenePack::Mesh& mesh = scene.geomobject(0).meshframe(0).mesh(0);
    // Ties the byte count to the format: 3 vertices of 40 bytes are 120.
    EXPECT_EQ(mesh.vertices().size(), size_t(3 * D3DXGetFVFVertexSize(mesh.vertexformat())));
    EXPECT_EQ(mesh.indices().size(), 6u);
    EXPECT_EQ(mesh.bone(0).index(), 254);

    const ScenePack::Light& light = scene.light(0);
    EXPECT_EQ(light.type(), ScenePack::Light::SPOT);
    EXPECT_FLOAT_EQ(ToD3DColorValue(light.diffuse()).a, 7.5f);
    EXPECT_FLOAT_EQ(light.phi(), 0.75f);
    EXPECT_EQ(light.excludedobject(0), "Rock01");
    EXPECT_EQ(scene.camera(0).projectionmatrix().values_size(), 16);
    EXPECT_TRUE(scene.has_environment());
    EXPECT_FLOAT_EQ(scene.environment().ambient().g(), 1.2f);
}

TEST_F(ScenePackTest, EmptyFileIsAnEmptyPack)
{
    ScenePack::Scene scene;
    // The root message has no required field of its own, so no bytes at all are a complete pack.
    EXPECT_TRUE(Parse("", scene));
    EXPECT_EQ(scene.material_size() + scene.geomobject_size() + scene.light_size(), 0);
    EXPECT_FALSE(scene.has_environment());
}

TEST_F(ScenePackTest, PackedAndUnpackedMatrixValuesReadAlike)
{
    // A camera whose projection matrix values are written packed, by hand.
    std::string strMatrix;
    {
        // The coded stream gives back unused buffer space when it is destroyed, so the string has
        // its final length only after the closing brace. The other hand-written messages use a
        // block for the same reason.
        google::protobuf::io::StringOutputStream out(&strMatrix);
        google::protobuf::io::CodedOutputStream coded(&out);
        std::string strFloats;
        for (int i = 0; i < 16; ++i)
        {
            float f = 0.5f + i;
            uint32_t u;
            memcpy(&u, &f, 4);
            // Floats are stored low byte first. The first value, 0.5, has the bits 3F000000 and is
            // written as 00 00 00 3F.
            for (int b = 0; b < 4; ++b)
                strFloats += char((u >> (8 * b)) & 0xFF);
        }
        // Packed form is one field 1 holding all 64 bytes, instead of sixteen fields with a tag
        // each.
        WireFormatLite::WriteBytes(1, strFloats, &coded);
    }
    ScenePack::Scene unpacked = MakeFullPack();
    ScenePack::Scene packedScene;
    ScenePack::Camera* pCamera = packedScene.add_camera();
    *pCamera->mutable_object() = unpacked.camera(0).object();
    std::string strCamera = pCamera->SerializeAsString();   // without its matrix
    std::string strCameraField;
    {
        google::protobuf::io::StringOutputStream out(&strCameraField);
        google::protobuf::io::CodedOutputStream coded(&out);
        std::string strBody = strCamera;
        std::string strMatrixField;
        {
            google::protobuf::io::StringOutputStream mout(&strMatrixField);
            google::protobuf::io::CodedOutputStream mcoded(&mout);
            WireFormatLite::WriteBytes(2, strMatrix, &mcoded);
        }
        // The matrix becomes field 2 of the camera, and the camera with it becomes field 5 of the
        // scene. Appending works because a message is just its fields one after another.
        WireFormatLite::WriteBytes(5, strBody + strMatrixField, &coded);
    }
    ScenePack::Scene packed;
    ASSERT_TRUE(Parse(strCameraField, packed));
    ASSERT_EQ(packed.camera_size(), 1);
    // Both matrices are written out again in the same form, so equal bytes mean equal values
    // however they were stored in the file.
    EXPECT_EQ(packed.camera(0).projectionmatrix().SerializeAsString(),
              unpacked.camera(0).projectionmatrix().SerializeAsString());
}

TEST_F(ScenePackTest, FieldsInDescendingOrderLoadTheSameScene)
{
    ScenePack::Scene full = MakeFullPack();
    // Serialise each field of the root on its own and join them from the highest number down.
    std::string strReversed;
    // One message is reused for each piece and cleared in between, or the pieces already written
    // would be repeated. Serialised pieces laid end to end parse as one merged message.
    ScenePack::Scene part;
    part.set_metadata(full.metadata());
    strReversed += part.SerializeAsString();
    part.Clear();
    *part.mutable_environment() = full.environment();
    strReversed += part.SerializeAsString();
    // The plus sign turns each lambda into a plain function pointer. The lambdas would otherwise
    // have five different types and could not share one list.
    for (auto fill : {+[](ScenePack::Scene& p, const ScenePack::Scene& f) { *p.add_camera() = f.camera(0); },
                      +[](ScenePack::Scene& p, const ScenePack::Scene& f) { *p.add_light() = f.light(0); },
                      +[](ScenePack::Scene& p, const ScenePack::Scene& f) { *p.add_geomobject() = f.geomobject(0); },
                      +[](ScenePack::Scene& p, const ScenePack::Scene& f) { *p.add_material() = f.material(0); },
                      +[](ScenePack::Scene& p, const ScenePack::Scene& f) { *p.add_textureimage() = f.textureimage(0); }})
    {
        part.Clear();
        fill(part, full);
        strReversed += part.SerializeAsString();
    }
    ScenePack::Scene scene;
    ASSERT_TRUE(Parse(strReversed, scene));
    EXPECT_EQ(scene.SerializeAsString(), full.SerializeAsString());
}

TEST_F(ScenePackTest, MissingRequiredFieldFailsButKeepsWhatWasRead)
{
    ScenePack::Scene full = MakeFullPack();
    full.mutable_material(0)->clear_twosided();
    full.mutable_material(0)->clear_alpharef();
    ScenePack::Scene scene;
    // The partial form is needed to write the message, because the normal one insists on the
    // required fields that were just cleared.
    EXPECT_FALSE(Parse(full.SerializePartialAsString(), scene));
    ASSERT_EQ(scene.material_size(), 1);
    EXPECT_EQ(scene.material(0).name(), "Rock");
    EXPECT_FALSE(scene.material(0).twosided());   // culled as one-sided
    EXPECT_EQ(scene.material(0).alpharef(), 0);
    EXPECT_EQ(scene.camera_size(), 1);            // the rest of the pack is still read
}

TEST_F(ScenePackTest, TruncatedAndMalformedPacksFailWithoutReadingPastTheData)
{
    std::string strFull = MakeFullPack().SerializeAsString();
    // The cuts leave a tag without its length, stop inside the first image's name, stop halfway,
    // and take the last letter off the metadata text.
    for (size_t nCut : {size_t(1), size_t(7), strFull.size() / 2, strFull.size() - 1})
    {
        ScenePack::Scene scene;
        EXPECT_FALSE(Parse(strFull.substr(0, nCut), scene)) << nCut;
    }
    // A length that runs past the end of the data.
    ScenePack::Scene scene;
    // The tag opens field 1, and the four bytes after it encode a length of 33554431 with no data
    // following.
    EXPECT_FALSE(Parse(std::string("\x0A\xFF\xFF\xFF\x0F", 5), scene));
    // An undeclared light type is set aside: the light lacks its type and reads as POINT.
    ScenePack::Scene withLight = MakeFullPack();
    ScenePack::Light bad = withLight.light(0);
    bad.clear_type();
    // The byte 10 is the tag of field 2 as a number, (2 << 3) | 0. The partial form is used
    // because the type was cleared first.
    std::string strBad = bad.SerializePartialAsString() + std::string("\x10\x07", 2);   // field 2 = 7
    std::string strPack;
    {
        google::protobuf::io::StringOutputStream out(&strPack);
        google::protobuf::io::CodedOutputStream coded(&out);
        WireFormatLite::WriteBytes(4, strBad, &coded);
    }
    ScenePack::Scene parsed;
    EXPECT_FALSE(Parse(strPack, parsed));
    ASSERT_EQ(parsed.light_size(), 1);
    EXPECT_EQ(parsed.light(0).type(), ScenePack::Light::POINT);
}

TEST_F(ScenePackTest, PacksThatStopBeforeTheirEndFailAsTheLibrarysOwnParseDoes)
{
    // A zero tag or an end-group tag ended the parse early and the rest of the pack went
    // unread, yet the parse answered success.
    const std::string strFull = MakeFullPack().SerializeAsString();
    ScenePack::Scene cameraOnly;
    *cameraOnly.add_camera() = MakeFullPack().camera(0);
    const std::string strRest = cameraOnly.SerializeAsString();
    struct SCase
    {
        const char* szName;
        std::string strBytes;
    };
    // An end-group tag is the field number times 8 plus 4, so 0C belongs to field 1 and 2C to
    // field 5. No group was opened in these packs, so each such tag stands where none may be.
    const SCase c_cases[] = {
        {"zero tag", strFull + std::string(1, '\0') + strRest},
        {"end-group tag of field 1", strFull + "\x0C" + strRest},
        {"end-group tag of field 5", std::string("\x2C", 1) + strFull},
        {"zero tag at the end", strFull + std::string(1, '\0')},
    };
    for (const SCase& c : c_cases)
    {
        ScenePack::Scene whole;
        // The library's own parse is asked first, which confirms that the bytes are invalid before
        // ParseScenePack is held to the same answer.
        EXPECT_FALSE(whole.ParseFromString(c.strBytes)) << c.szName;
        ScenePack::Scene scene;
        EXPECT_FALSE(Parse(c.strBytes, scene)) << c.szName;
    }
    // What came before the stop is kept, as for any failed parse.
    ScenePack::Scene partial;
    // The first case has a second camera after the zero tag. A count of one shows that reading
    // stopped there and that everything before it was kept.
    EXPECT_FALSE(Parse(c_cases[0].strBytes, partial));
    EXPECT_EQ(partial.camera_size(), 1);
    EXPECT_EQ(partial.material_size(), 1);
}

TEST_F(ScenePackTest, LengthsBeyondTheFileFailWithoutAllocating)
{
    // A length prefix of 700 MB in a pack of a few bytes: memory was reserved for the claimed
    // string before the data ran out, and where that failed std::bad_alloc left the engine.
    for (uint32_t nLength : {700000000u, 671088640u, 50000000u, 4000000000u})
    {
        for (const char* szTag : {"\x0A", "\x3A"})   // the first image, the metadata text
        {
            std::string strPack = szTag;
            // Writes the length seven bits at a time, lowest first, with the high bit set while
            // more follow. 50000000 becomes 80 E1 EB 17.
            for (uint32_t n = nLength;; n >>= 7)
            {
                strPack += char((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
                if (n <= 0x7F)
                    break;
            }
            // Only these five bytes follow the claimed length. The literal is split because "abc"
            // would otherwise be read as further hex digits of the escape.
            strPack += std::string("\x0A\x03" "abc");
            std::ofstream(m_strFolder + "Test.SSS", std::ios::binary) << strPack;
            Storage::IStorageFile* pFile = m_storage.Open("Test.SSS");
            ASSERT_NE(pFile, nullptr);
            ScenePack::Scene scene;
            // The file is opened here instead of through Parse so that the reset comes directly
            // before the parse. Writing and opening the file then cannot raise the recorded size.
            g_nLargestAllocation = 0;
            EXPECT_FALSE(ParseScenePack(pFile, scene)) << nLength << " " << int(szTag[0]);
            // The limit leaves room for ordinary small allocations and lies far below the smallest
            // claimed length.
            EXPECT_LT(g_nLargestAllocation, 65536u) << nLength << " " << int(szTag[0]);
            m_storage.Close(pFile);
        }
    }
}

TEST(StorageFileInputStream, ReadsBackUpsAndSkipsWithinTheFile)
{
    char szTemp[MAX_PATH];
    GetTempPathA(MAX_PATH, szTemp);
    std::string strPath = std::string(szTemp) + "marivelo-stream-test.bin";
    std::ofstream(strPath, std::ios::binary) << "0123456789";
    Storage::CDiskStorage storage;
    storage.SetRoot(szTemp);
    Storage::IStorageFile* pFile = storage.Open("marivelo-stream-test.bin");
    ASSERT_NE(pFile, nullptr);
    {
        // The stream reads from the open file, so the block ends its life before the file is
        // closed.
        StorageFileInputStream stream(pFile);
        const void* pData = nullptr;
        int iSize = 0;
        ASSERT_TRUE(stream.Next(&pData, &iSize));
        // A file this small arrives in a single piece, so one Next moves the count to 10.
        EXPECT_EQ(std::string(static_cast<const char*>(pData), size_t(iSize)), "0123456789");
        EXPECT_EQ(stream.ByteCount(), 10);
        // BackUp returns the tail of the piece that Next just gave, so the position goes from 10
        // to 6.
        stream.BackUp(4);
        EXPECT_EQ(stream.ByteCount(), 6);
        EXPECT_TRUE(stream.Skip(2));
        // A skip that fails must leave the position at 8, or the next skip of two bytes could not
        // end exactly at 10.
        EXPECT_FALSE(stream.Skip(3));   // only two bytes remain
        EXPECT_TRUE(stream.Skip(2));    // exactly to the end
        EXPECT_FALSE(stream.Next(&pData, &iSize));
    }
    storage.Close(pFile);
    DeleteFileA(strPath.c_str());
}
