// The tangent cache on disk. A program of its own: the first cache read puts the "Tangents"
// folder in front of the main storage for the rest of the process. Each test runs in a
// temporary current folder whose "Tangents" folder holds the files.
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "Engine/Storage.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace
{
std::string Words(const std::vector<uint32_t>& words)
{
    return ToBytes(words);
}

// A ".mend" file: n, the map, m, the triangles, the checksum of the source (files of before the
// checksum end with the triangles).
std::string MapFile(const std::vector<uint32_t>& map, const std::vector<uint32_t>& indices, uint64_t uChecksum)
{
    std::vector<uint32_t> words{uint32_t(map.size())};
    words.insert(words.end(), map.begin(), map.end());
    words.push_back(uint32_t(indices.size()));
    words.insert(words.end(), indices.begin(), indices.end());
    return Words(words) + Words({uint32_t(uChecksum), uint32_t(uChecksum >> 32)});
}

std::string OldMapFile(const std::vector<uint32_t>& map, const std::vector<uint32_t>& indices)
{
    const std::string strFile = MapFile(map, indices, 0);
    return strFile.substr(0, strFile.size() - 8);
}

// Records no generation makes: tangent (i, 2, 3, 1), binormal (4, 5, i, 1).
std::string FramesFile(unsigned uCount)
{
    std::vector<float> floats;
    for (unsigned i = 0; i < uCount; ++i)
        floats.insert(floats.end(), {float(i), 2, 3, 1, 4, 5, float(i), 1});
    return ToBytes(floats);
}

// The one-quad grid with a corner moved, and with one triangle turned over: meshes of the same
// counts as the grid's.
TGrid MovedCorner()
{
    TGrid grid = MakeGrid(1);
    grid.vertices[0].z += 0.25f;
    return grid;
}

TGrid TurnedDiagonal()
{
    TGrid grid = MakeGrid(1);
    std::swap(grid.indices[1], grid.indices[2]);
    return grid;
}

std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& strPath)
{
    return GetFileAttributesA(strPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Behind the cache folder in the main storage: the names the meshes ask for.
class CAskedNames : public Storage::IStorage
{
public:
    CAskedNames() { Storage::CMainStorage::GetInstance()->AddStorage(this, false); }
    ~CAskedNames() override { Storage::CMainStorage::GetInstance()->RemoveStorage(this); }
    Storage::IStorageFile* Open(const std::string& strName) override
    {
        m_names.push_back(strName);
        return nullptr;
    }
    void Close(Storage::IStorageFile* pFile) override { delete pFile; }
    bool Find(const std::string&, std::vector<std::string>*) override { return false; }

    std::vector<std::string> m_names;
};

class TangentCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pManager->SetDevice(&m_device);
        GetCurrentDirectoryA(MAX_PATH, m_szPrevious);
        m_folder.MakeFolder("Tangents");
        ASSERT_TRUE(SetCurrentDirectoryA(m_folder.GetPath().c_str()));
    }
    void TearDown() override
    {
        for (const char* szStem : {"Boat0", "Twin0"})
            for (const char* szExtension : {".mend", ".mends", ".tbn", ".tbns"})
                DeleteFileA((std::string("Tangents\\") + szStem + szExtension).c_str());
        SetCurrentDirectoryA(m_szPrevious);
        SetTangentCacheEnabled(false);
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // Mesh 0 of the owner "Boat": a grid of one quad (4 vertices, 2 triangles) unless told.
    Mesh* AddMesh(const TGrid& grid = MakeGrid(1))
    {
        Mesh* pMesh = new Mesh(MakeGridMessage(grid), nullptr, &m_owner, 0, false);
        m_owner.AddMesh(pMesh);
        return pMesh;
    }

    // The checksum a cache of a mesh made from this grid records: read from the file a mesh of
    // another owner writes.
    uint64_t SourceChecksum(const TGrid& grid = MakeGrid(1))
    {
        GeomObject twin("Twin");
        Mesh* pTwin = new Mesh(MakeGridMessage(grid), nullptr, &twin, 0, false);
        twin.AddMesh(pTwin);
        pTwin->PrepareTangents(false, false);
        pTwin->SaveTangentCache(false);
        const std::string strFile = ReadFile("Tangents\\Twin0.mend");
        uint64_t uChecksum = 0;
        if (strFile.size() >= 8)
            std::memcpy(&uChecksum, strFile.data() + strFile.size() - 8, 8);
        return uChecksum;
    }

    // A sound pair for the one-quad grid: vertex 4 copies the second triangle's first corner.
    void WriteSplitPair(const Mesh* pMesh, std::vector<uint32_t>* pMap, std::vector<uint32_t>* pIndices)
    {
        *pMap = {0, 1, 2, 3};
        pIndices->assign(pMesh->GetIndices().begin(), pMesh->GetIndices().end());
        pMap->push_back((*pIndices)[3]);
        (*pIndices)[3] = 4;
        m_folder.Write("Tangents\\Boat0.mend", MapFile(*pMap, *pIndices, SourceChecksum()));
        m_folder.Write("Tangents\\Boat0.tbn", FramesFile(5));
    }

    CTempFolder m_folder{"MeshTangentCacheTests"};
    char m_szPrevious[MAX_PATH] = {};
    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    GeomObject m_owner{"Boat"};
};

TEST_F(TangentCacheTest, WrittenFilesHoldTheMapTheTrianglesAndTheRecords)
{
    struct TCase
    {
        bool bSmoothed;
        const char* szMap;
        const char* szFrames;
    };
    const TCase cases[] = {{false, "Tangents\\Boat0.mend", "Tangents\\Boat0.tbn"},
                           {true, "Tangents\\Boat0.mends", "Tangents\\Boat0.tbns"}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.szMap);
        Mesh* pMesh = AddMesh(MakeMirroredStrip(2));
        pMesh->SaveTangentCache(c.bSmoothed);
        EXPECT_FALSE(FileExists(c.szMap));
        EXPECT_FALSE(FileExists(c.szFrames));

        pMesh->PrepareTangents(c.bSmoothed, false);
        pMesh->SaveTangentCache(c.bSmoothed);

        const size_t n = pMesh->GetVertexCount(), m = pMesh->GetIndices32().size();
        ASSERT_EQ(n, 12u);
        ASSERT_EQ(m, 24u);
        const std::string strMap = ReadFile(c.szMap), strFrames = ReadFile(c.szFrames);
        EXPECT_EQ(strMap.size(), 16 + 4 * (n + m));
        EXPECT_EQ(strMap.substr(0, strMap.size() - 8), OldMapFile(pMesh->GetVertexMap(), pMesh->GetIndices32()));
        ASSERT_EQ(strFrames.size(), 32 * n);
        ASSERT_TRUE(pMesh->GetTangentBuffer(c.bSmoothed));
        EXPECT_EQ(0, std::memcmp(strFrames.data(), pMesh->GetTangentBuffer(c.bSmoothed)->GetData(false), 32 * n));
    }
}

TEST_F(TangentCacheTest, SwitchedOnWithBothFilesTheFramesAreReadNotGenerated)
{
    Mesh* pGenerated = AddMesh();
    std::vector<uint32_t> map, indices;
    WriteSplitPair(pGenerated, &map, &indices);
    const std::vector<BYTE> oldVertices = pGenerated->GetVertices();

    // Switched off, the files are not looked at.
    pGenerated->EnsureTangents();
    EXPECT_EQ(pGenerated->GetVertexCount(), 4u);
    EXPECT_EQ(pGenerated->GetTangentBuffer(false)->GetSize(), 4u * 32u);

    SetTangentCacheEnabled(true);
    Mesh* pMesh = AddMesh();
    pMesh->EnsureTangents();

    ASSERT_EQ(pMesh->GetVertexCount(), 5u);
    EXPECT_EQ(pMesh->GetVertexMap(), map);
    EXPECT_EQ(pMesh->GetIndices32(), indices);
    EXPECT_EQ(pMesh->GetIndex(3), 4u);
    const std::shared_ptr<CManagedVertexBuffer>& pTangents = pMesh->GetTangentBuffer(false);
    ASSERT_TRUE(pTangents);
    EXPECT_EQ(pTangents->GetFormat(), DWORD(D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1)));
    ASSERT_EQ(pTangents->GetSize(), 5u * 32u);
    EXPECT_EQ(0, std::memcmp(pTangents->GetData(false), FramesFile(5).data(), 5 * 32));
    // The vertices are rebuilt over the cached map.
    ASSERT_EQ(pMesh->GetVertices().size(), 5u * 32u);
    EXPECT_EQ(0, std::memcmp(pMesh->GetVertices().data() + 4 * 32, oldVertices.data() + map[4] * 32, 32));
}

TEST_F(TangentCacheTest, MapFileAloneChangesNothingBeforeGeneration)
{
    SetTangentCacheEnabled(true);
    Mesh* pMesh = AddMesh();
    std::vector<uint32_t> map, indices;
    WriteSplitPair(pMesh, &map, &indices);
    DeleteFileA("Tangents\\Boat0.tbn");
    const std::shared_ptr<CManagedVertexBuffer> pVertexBuffer = pMesh->GetVertexBuffer();
    const std::vector<WORD> oldIndices = pMesh->GetIndices();

    EXPECT_FALSE(pMesh->LoadTangentCache(false));

    EXPECT_TRUE(pMesh->GetVertexMap().empty());
    EXPECT_TRUE(pMesh->GetIndices32().empty());
    EXPECT_EQ(pMesh->GetVertexCount(), 4u);
    EXPECT_EQ(pMesh->GetIndices(), oldIndices);
    EXPECT_EQ(pMesh->GetVertexBuffer(), pVertexBuffer);
    EXPECT_FALSE(pMesh->GetTangentBuffer(false));

    pMesh->EnsureTangents();
    EXPECT_EQ(pMesh->GetVertexCount(), 4u);
    ASSERT_TRUE(pMesh->GetTangentBuffer(false));
    const TTangentFrame* pFrames = reinterpret_cast<const TTangentFrame*>(pMesh->GetTangentBuffer(false)->GetData(false));
    EXPECT_NEAR(pFrames[0].tangent.x, 1.0f, 1e-5f);
}

TEST_F(TangentCacheTest, CorruptPairsAreLoggedAndTheFramesGenerated)
{
    // The one-quad grid has 4 vertices; a sound pair would give 5.
    const std::vector<uint32_t> map{0, 1, 2, 3, 3}, indices{0, 2, 3, 4, 2, 1};
    const uint64_t uChecksum = SourceChecksum();
    const auto mapFile = [uChecksum](const std::vector<uint32_t>& m, const std::vector<uint32_t>& i) {
        return MapFile(m, i, uChecksum);
    };
    const std::string strMap = mapFile(map, indices), strFrames = FramesFile(5);
    struct TCase
    {
        const char* szFault;
        std::string strMap, strFrames;
    };
    const TCase cases[] = {
        {"short of the counts", Words({5}), strFrames},
        {"not whole words", strMap + "x", strFrames},
        {"n past the file", Words({100, 0, 1, 2, 3}), strFrames},
        {"m past the file", Words({5, 0, 1, 2, 3, 3, 9, 0, 2, 3, 4, 2, 1}), strFrames},
        {"bytes after the checksum", strMap + Words({0}), strFrames},
        {"m no multiple of 3", mapFile(map, {0, 2, 3, 4, 2}), strFrames},
        {"index not below n", mapFile(map, {0, 2, 3, 5, 2, 1}), strFrames},
        {"map entry past the mesh", mapFile({0, 1, 2, 3, 4}, indices), strFrames},
        {"no vertices", mapFile({}, {}), FramesFile(0)},
        {"frames short", strMap, strFrames.substr(1)},
        {"frames long", strMap, FramesFile(6)},
        {"index above 16 bits", mapFile(std::vector<uint32_t>(65537, 0), {65536, 0, 1}), FramesFile(65537)},
        // Sound pairs that were not made from this mesh, or do not say what they were made from.
        {"written before the checksum", OldMapFile(map, indices), strFrames},
        {"made from a moved vertex", MapFile(map, indices, SourceChecksum(MovedCorner())), strFrames},
        {"made from other triangles", MapFile(map, indices, SourceChecksum(TurnedDiagonal())), strFrames},
    };
    SetTangentCacheEnabled(true);
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.szFault);
        m_folder.Write("Tangents\\Boat0.mend", c.strMap);
        m_folder.Write("Tangents\\Boat0.tbn", c.strFrames);
        Mesh* pMesh = AddMesh();
        CLogWatch log;

        EXPECT_FALSE(pMesh->LoadTangentCache(false));

        EXPECT_EQ(log.Count("Tangent cache Boat0."), 1);
        EXPECT_EQ(log.Count("; the frames are generated\n"), 1);
        EXPECT_TRUE(pMesh->GetVertexMap().empty());
        EXPECT_FALSE(pMesh->GetTangentBuffer(false));
        pMesh->EnsureTangents();
        EXPECT_EQ(pMesh->GetVertexCount(), 4u);
        ASSERT_TRUE(pMesh->GetTangentBuffer(false));
        EXPECT_EQ(pMesh->GetTangentBuffer(false)->GetSize(), 4u * 32u);
    }
}

TEST_F(TangentCacheTest, OwnerNamesBecomeFileNamesInsideTheFolder)
{
    struct TCase
    {
        const char* szOwner;
        const char* szStem;
    };
    const TCase cases[] = {
        {"..\\Outside", "___Outside0"},
        {"../Up/Down", "___Up_Down0"},
        {"C:\\Temp", "C__Temp0"},
        {"a*b?c\"d<e>f|g\th.", "a_b_c_d_e_f_g_h_0"},
        {"COM", "_COM0"},
        {"lpt", "_lpt0"},
        {"Plain name_1-2", "Plain name_1-20"},
    };
    // Left over by a run of a build that wrote them there.
    DeleteFileA("Outside0.mend");
    DeleteFileA("Outside0.tbn");
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.szOwner);
        GeomObject owner(c.szOwner);
        Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(1)), nullptr, &owner, 0, false);
        owner.AddMesh(pMesh);
        pMesh->PrepareTangents(false, false);
        pMesh->SaveTangentCache(false);

        const std::string strStem = std::string("Tangents\\") + c.szStem;
        EXPECT_TRUE(FileExists(strStem + ".mend"));
        EXPECT_TRUE(FileExists(strStem + ".tbn"));
        DeleteFileA((strStem + ".mend").c_str());
        DeleteFileA((strStem + ".tbn").c_str());
    }
    // Nothing was written beside the folder.
    for (const char* szPath : {"Outside0.mend", "Outside0.tbn", "Up", "..\\Outside0.mend"})
        EXPECT_FALSE(FileExists(szPath)) << szPath;

    // Nor is anything read from outside it: the storage is asked for the file name alone.
    SetTangentCacheEnabled(true);
    CAskedNames asked;
    GeomObject outside("..\\Outside");
    Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(1)), nullptr, &outside, 0, false);
    outside.AddMesh(pMesh);
    EXPECT_FALSE(pMesh->LoadTangentCache(false));
    EXPECT_EQ(asked.m_names, std::vector<std::string>{"___Outside0.mend"});
}

TEST_F(TangentCacheTest, AWrittenCacheFitsItsMeshAloneAndIsReadBack)
{
    // Generated, written and read by a mesh of the same data, the frames come back without a
    // new generation; a mesh of the same counts and other data makes its own.
    Mesh* pWriter = AddMesh(MakeMirroredStrip(2));
    pWriter->EnsureTangents();
    pWriter->SaveTangentCache(false);
    ASSERT_EQ(pWriter->GetVertexCount(), 12u);

    SetTangentCacheEnabled(true);
    Mesh* pReader = AddMesh(MakeMirroredStrip(2));
    ASSERT_TRUE(pReader->LoadTangentCache(false));
    pReader->PrepareTangents(false, true);
    EXPECT_EQ(pReader->GetVertexMap(), pWriter->GetVertexMap());
    EXPECT_EQ(pReader->GetVertices(), pWriter->GetVertices());

    TGrid other = MakeMirroredStrip(2);
    other.vertices[3].u += 0.5f;
    Mesh* pOther = AddMesh(other);
    CLogWatch log;
    EXPECT_FALSE(pOther->LoadTangentCache(false));
    EXPECT_EQ(log.Count("Tangent cache Boat0.mend: it was made from other vertices or triangles; the frames are "
                        "generated\n"),
              1);
    EXPECT_TRUE(pOther->GetVertexMap().empty());
}
}
