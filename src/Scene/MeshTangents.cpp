// Tangent frames of meshes: generation, the rebuild over a split vertex set, the tangent stream,
// its debug lines and the "Tangents" cache.
#include "Engine/Mesh.h"

#include "Engine/DXCheck.h"
#include "Engine/DebugInfo.h"
#include "Engine/GeomObject.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Storage.h"
#include "Engine/WinUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Two four-float texture sets: tangent, 1, binormal, 1.
const DWORD s_dwTangentFVF = D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1);
const UINT s_uTangentStride = sizeof(TTangentFrame);
const char* const s_szCacheFolder = "Tangents";
const uint32_t s_uMaxIndex16 = 65535;

bool s_bTangentCacheEnabled = false;

// The cache folder at the front of the main storage, from the first cache read to program exit.
class CTangentCacheStorage
{
public:
    CTangentCacheStorage()
    {
        m_disk.SetRoot(s_szCacheFolder);
        Storage::CMainStorage::GetInstance()->AddStorage(&m_disk, true);
    }
    ~CTangentCacheStorage()
    {
        // The main storage may have gone first at exit.
        if (Storage::CMainStorage* pMain = Storage::CMainStorage::PeekInstance())
            pMain->RemoveStorage(&m_disk);
    }
    CTangentCacheStorage(const CTangentCacheStorage&) = delete;
    CTangentCacheStorage& operator=(const CTangentCacheStorage&) = delete;

private:
    Storage::CDiskStorage m_disk;
};

std::unique_ptr<CTangentCacheStorage> g_pTangentCacheStorage;

std::vector<BYTE> RemapVertices(const std::vector<BYTE>& source, unsigned uStride, const std::vector<uint32_t>& map)
{
    std::vector<BYTE> result(map.size() * uStride);
    for (size_t i = 0; i < map.size(); ++i)
        std::memcpy(result.data() + i * uStride, source.data() + size_t(map[i]) * uStride, uStride);
    return result;
}

// n, n map entries, m, m indices, then the 64-bit source checksum as two words, low first. Empty
// text when the words fit the file and a mesh of uSourceVertices vertices made from uChecksum,
// else what is wrong.
std::string ParseCacheMap(const std::string& strData, uint32_t uSourceVertices, uint64_t uChecksum,
                          std::vector<uint32_t>* pMap, std::vector<uint32_t>* pIndices)
{
    if (strData.size() < 8 || strData.size() % 4 != 0)
        return FormatString("%u bytes are no whole counts", unsigned(strData.size()));
    std::vector<uint32_t> words(strData.size() / 4);
    std::memcpy(words.data(), strData.data(), strData.size());
    const uint64_t n = words[0];
    if (n + 2 > words.size())
        return FormatString("%u vertices do not fit its %u bytes", unsigned(n), unsigned(strData.size()));
    const uint64_t m = words[size_t(n) + 1];
    // Files of before the checksum end with the indices: nothing tells which mesh they fit.
    if (n + m + 2 == words.size())
        return "it records no checksum of the mesh it was made from";
    if (n + m + 4 != words.size())
        return FormatString("%u vertices and %u indices need %u bytes, it has %u", unsigned(n), unsigned(m),
                            unsigned(16 + 4 * (n + m)), unsigned(strData.size()));
    if (m % 3 != 0)
        return FormatString("%u indices are no whole triangles", unsigned(m));
    if ((n == 0) != (uSourceVertices == 0))
        return FormatString("%u vertices for a mesh of %u", unsigned(n), uSourceVertices);
    const auto indicesEnd = words.begin() + 2 + ptrdiff_t(n + m);
    pMap->assign(words.begin() + 1, words.begin() + 1 + ptrdiff_t(n));
    pIndices->assign(words.begin() + 2 + ptrdiff_t(n), indicesEnd);
    for (uint32_t uSource : *pMap)
        if (uSource >= uSourceVertices)
            return FormatString("map entry %u beyond the mesh's %u vertices", uSource, uSourceVertices);
    for (uint32_t uIndex : *pIndices)
        if (uIndex >= n || uIndex > s_uMaxIndex16)
            return FormatString("index %u beyond its %u vertices or 16 bits", uIndex, unsigned(n));
    const uint64_t uRecorded = uint64_t(indicesEnd[0]) | uint64_t(indicesEnd[1]) << 32;
    if (uRecorded != uChecksum)
        return "it was made from other vertices or triangles";
    return std::string();
}

// 64-bit FNV-1a, continued from uHash.
uint64_t HashBytes(uint64_t uHash, const void* pData, size_t nSize)
{
    const BYTE* pBytes = static_cast<const BYTE*>(pData);
    for (size_t i = 0; i < nSize; ++i)
        uHash = (uHash ^ pBytes[i]) * 0x100000001B3ull;
    return uHash;
}

// The stem of a cache file: the owner's name as one file name, then the mesh index. Outside data
// never becomes a path, a drive or a device: separators, colons, dots (".." and trailing dots),
// control characters and the other characters Windows refuses in names become '_', and a stem
// that names a serial or printer port ("COM1", "LPT1") gets a '_' in front.
std::string MakeCacheFileStem(const std::string& strOwner, unsigned uMeshIndex)
{
    std::string strStem = strOwner;
    for (char& c : strStem)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("\\/:*?\"<>|.", c))
            c = '_';
    strStem += std::to_string(uMeshIndex);
    if (strStem.size() == 4 && (_strnicmp(strStem.c_str(), "COM", 3) == 0 || _strnicmp(strStem.c_str(), "LPT", 3) == 0))
        strStem.insert(0, 1, '_');
    return strStem;
}

bool WriteWords(FILE* pFile, const std::vector<uint32_t>& words)
{
    const uint32_t uCount = uint32_t(words.size());
    return std::fwrite(&uCount, sizeof(uCount), 1, pFile) == 1 &&
           std::fwrite(words.data(), sizeof(uint32_t), words.size(), pFile) == words.size();
}
}

void SetTangentCacheEnabled(bool bEnabled)
{
    s_bTangentCacheEnabled = bEnabled;
}

void Mesh::EnsureTangents()
{
    const bool bLoaded = s_bTangentCacheEnabled && LoadTangentCache(m_bSmoothNormals);
    PrepareTangents(m_bSmoothNormals, bLoaded);
}

void Mesh::PrepareTangents(bool bSmoothed, bool bLoaded)
{
    // Taken before the rebuild replaces the vertices and triangles the frames come from.
    m_tangentSourceChecksums[bSmoothed ? 1 : 0] = GetTangentSourceChecksum(bSmoothed);
    TTangentFrames frames;
    if (!bLoaded)
    {
        GenerateFrames(bSmoothed, &frames);
        m_vertexMap = std::move(frames.vertexMap);
        m_indices32 = std::move(frames.indices);
    }
    // Without a split the rebuilt data would equal the old: the mesh keeps its buffers.
    if (!IsSplitFree())
    {
        RebuildVertexBuffer();
        RebuildIndexBuffer();
    }
    if (!bLoaded)
        CreateTangentBuffer(bSmoothed, frames.frames);
}

void Mesh::GenerateFrames(bool bSmoothed, TTangentFrames* pFrames)
{
    if (bSmoothed && !m_bSmoothed)
        ComputeSmoothNormals();
    const std::vector<uint32_t> indices(m_pIndices->begin(), m_pIndices->end());
    GenerateTangentFrames(ReadTangentSources(bSmoothed), indices, true, pFrames);
    if (!pFrames->NeedsIndicesAbove16Bit())
        return;
    // The 16-bit index buffer would wrap the split vertices' numbers onto others.
    g_log.Printf("Mesh %s[%u]: splitting %u of %u vertices for tangent frames needs indices above 65535; "
                 "the vertices stay unsplit\n",
                 GetOwnerName().c_str(), m_uMeshIndex, pFrames->GetSplitCount(), pFrames->sourceVertexCount);
    pFrames->DropSplits();
}

// The bump map chooses the texture set the frames follow.
unsigned Mesh::GetBumpTexCoordSet() const
{
    const Map* pBump = m_pMaterial ? m_pMaterial->GetEffect().GetMap(MaterialEffect::SlotBump) : nullptr;
    return pBump && pBump->GetTexCoordIndex() != 0 ? 1u : 0u;
}

std::vector<TTangentVertex> Mesh::ReadTangentSources(bool bSmoothed)
{
    const std::vector<BYTE>& data = bSmoothed ? m_smoothedVertices : *m_pVertices;
    const TFVFLayout layout = GetFVFLayout(m_dwFVF);
    const unsigned uSet = GetBumpTexCoordSet();
    if ((m_dwFVF & D3DFVF_POSITION_MASK) == D3DFVF_XYZ && layout.hasNormal && layout.textureCount > uSet)
        return ReadTangentVertices(data.data(), m_uVertexCount, m_uStride, layout.textureOffset + 8 * uSet);
    g_log.Printf("Mesh %s[%u]: vertex format 0x%lX lacks the position, normal or texture set %u of tangent "
                 "frames; they follow the normals alone\n",
                 GetOwnerName().c_str(), m_uMeshIndex, m_dwFVF, uSet);
    std::vector<TTangentVertex> vertices(m_uVertexCount, TTangentVertex{});
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        const BYTE* pVertex = data.data() + size_t(i) * m_uStride;
        std::memcpy(&vertices[i].position, pVertex, sizeof(D3DXVECTOR3));
        if (layout.hasNormal)
            std::memcpy(&vertices[i].normal, pVertex + layout.normalOffset, sizeof(D3DXVECTOR3));
    }
    return vertices;
}

bool Mesh::IsSplitFree() const
{
    if (m_vertexMap.size() != m_uVertexCount || m_indices32.size() != m_pIndices->size())
        return false;
    for (uint32_t i = 0; i < m_uVertexCount; ++i)
        if (m_vertexMap[i] != i)
            return false;
    return std::equal(m_indices32.begin(), m_indices32.end(), m_pIndices->begin());
}

// Copies of the mesh keep the old vertex list: every shared container is replaced, none written.
void Mesh::RebuildVertexBuffer()
{
    m_pVertices = std::make_shared<std::vector<BYTE>>(RemapVertices(*m_pVertices, m_uStride, m_vertexMap));
    if (!m_smoothedVertices.empty())
        m_smoothedVertices = RemapVertices(m_smoothedVertices, m_uStride, m_vertexMap);
    if (!m_blendData.empty())
    {
        std::vector<TBlendRecord> blendData(m_vertexMap.size());
        for (size_t i = 0; i < m_vertexMap.size(); ++i)
            blendData[i] = m_blendData[m_vertexMap[i]];
        m_blendData.swap(blendData);
        // The skin stream follows the new vertex numbers, and the bones are found again.
        if (m_pBoneInfoBuffer)
            CreateBoneInfoBuffer();
        m_bBonesPrepared = false;
    }
    m_uVertexCount = unsigned(m_vertexMap.size());
    m_pVertexBuffer = CreateVertexBuffer(GetNewBufferUsage(), GetBufferName());
    FillVertexBuffer(m_bBufferHoldsSmoothed ? m_smoothedVertices : *m_pVertices);
}

void Mesh::RebuildIndexBuffer()
{
    // Picking and the box tree read the 16-bit list, so it follows the new vertex numbers too.
    std::shared_ptr<std::vector<WORD>> pIndices = std::make_shared<std::vector<WORD>>(m_indices32.size());
    for (size_t i = 0; i < m_indices32.size(); ++i)
        (*pIndices)[i] = WORD(m_indices32[i]);
    m_pIndices = pIndices;
    m_uTriangleCount = unsigned(m_indices32.size() / 3);
    m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
        DWORD(pIndices->size() * sizeof(WORD)), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        GetBufferName());
    if (!pIndices->empty())
        std::memcpy(m_pIndexBuffer->GetData(true), pIndices->data(), pIndices->size() * sizeof(WORD));
}

std::shared_ptr<CManagedVertexBuffer> Mesh::MakeTangentBuffer(unsigned uVertices) const
{
    return CVertexBufferManager::GetInstance()->CreateBuffer(uVertices * s_uTangentStride, s_dwTangentFVF,
                                                              GetNewBufferUsage(), D3DPOOL_DEFAULT, false,
                                                              GetBufferName());
}

void Mesh::CreateTangentBuffer(bool bSmoothed, const std::vector<TTangentFrame>& frames)
{
    std::shared_ptr<CManagedVertexBuffer>& pBuffer = bSmoothed ? m_pSmoothedTangentBuffer : m_pTangentBuffer;
    pBuffer = MakeTangentBuffer(unsigned(frames.size()));
    if (!frames.empty())
        std::memcpy(pBuffer->GetData(true), frames.data(), frames.size() * sizeof(TTangentFrame));
}

// Stream 1 carries the tangent records while the technique reads them. Returns the next free
// stream.
UINT Mesh::BindTangentStream(IDirect3DDevice9* pDevice, bool bMaterial)
{
    if (bMaterial && m_pMaterial->NeedsTangents())
    {
        if (!GetTangentBuffer(m_bSmoothNormals))
            EnsureTangents();
        const std::shared_ptr<CManagedVertexBuffer>& pTangents = GetTangentBuffer(m_bSmoothNormals);
        IDirect3DVertexBuffer9* pBuffer = pTangents ? pTangents->GetBuffer() : nullptr;
        if (pBuffer)
        {
            DX_CHECK(pDevice->SetStreamSource(1, pBuffer, pTangents->GetOffset(), s_uTangentStride));
            return 2;
        }
    }
    DX_CHECK(pDevice->SetStreamSource(1, nullptr, 0, 0));
    return 1;
}

void Mesh::AddTangentLines() const
{
    const std::shared_ptr<CManagedVertexBuffer>& pTangents = GetTangentBuffer(m_bSmoothNormals);
    if (!pTangents || pTangents->GetSize() < m_uVertexCount * s_uTangentStride ||
        (m_dwFVF & D3DFVF_POSITION_MASK) != D3DFVF_XYZ)
        return;
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    if (m_pOwner)
        world = *m_pOwner->GetWorldMatrix();
    const BYTE* pVertices = m_pVertexBuffer->GetData(false);
    const TTangentFrame* pFrames = reinterpret_cast<const TTangentFrame*>(pTangents->GetData(false));
    const D3DXCOLOR green(0.0f, 1.0f, 0.0f, 1.0f), blue(0.0f, 0.0f, 1.0f, 1.0f);
    const float fLength = GetDebugVectorLength();
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        const D3DXVECTOR4& t = pFrames[i].tangent;
        const D3DXVECTOR4& b = pFrames[i].binormal;
        const D3DXVECTOR3 tangent(t.x, t.y, t.z), binormal(b.x, b.y, b.z);
        D3DXVECTOR3 from, worldTangent, worldBinormal;
        D3DXVec3TransformCoord(&from, reinterpret_cast<const D3DXVECTOR3*>(pVertices + size_t(i) * m_uStride), &world);
        // Tangent and binormal lie in the surface: they move with the world matrix itself, where
        // the normal takes its inverse transpose.
        D3DXVec3TransformNormal(&worldTangent, &tangent, &world);
        D3DXVec3TransformNormal(&worldBinormal, &binormal, &world);
        const D3DXVECTOR3 tangentEnd = from + fLength * worldTangent, binormalEnd = from + fLength * worldBinormal;
        CDebugInfo::Instance()->AddLine(&from, &tangentEnd, &green);
        CDebugInfo::Instance()->AddLine(&from, &binormalEnd, &blue);
    }
}

std::string Mesh::GetCacheFileName(bool bSmoothed, bool bFrames) const
{
    return MakeCacheFileStem(GetOwnerName(), m_uMeshIndex) + (bFrames ? ".tbn" : ".mend") + (bSmoothed ? "s" : "");
}

uint64_t Mesh::GetTangentSourceChecksum(bool bSmoothed) const
{
    // The smoothed normals follow from the vertices, so they need no bytes of their own.
    const uint32_t header[] = {m_dwFVF, m_uStride, m_uVertexCount, uint32_t(m_pIndices->size()),
                               GetBumpTexCoordSet(), bSmoothed ? 1u : 0u};
    uint64_t uHash = HashBytes(0xCBF29CE484222325ull, header, sizeof(header));
    uHash = HashBytes(uHash, m_pVertices->data(), std::min(m_pVertices->size(), size_t(m_uVertexCount) * m_uStride));
    return HashBytes(uHash, m_pIndices->data(), m_pIndices->size() * sizeof(WORD));
}

bool Mesh::LoadTangentCache(bool bSmoothed)
{
    if (!g_pTangentCacheStorage)
        g_pTangentCacheStorage = std::make_unique<CTangentCacheStorage>();
    Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
    std::string strMap, strFrames;
    const std::string strMapName = GetCacheFileName(bSmoothed, false);
    if (!Storage::ReadWholeFile(pStorage, strMapName, strMap))
        return false;
    std::vector<uint32_t> vertexMap, indices;
    const std::string strFault =
        ParseCacheMap(strMap, m_uVertexCount, GetTangentSourceChecksum(bSmoothed), &vertexMap, &indices);
    if (!strFault.empty())
    {
        g_log.Printf("Tangent cache %s: %s; the frames are generated\n", strMapName.c_str(), strFault.c_str());
        return false;
    }
    const std::string strFramesName = GetCacheFileName(bSmoothed, true);
    if (!Storage::ReadWholeFile(pStorage, strFramesName, strFrames))
        return false;
    if (strFrames.size() != vertexMap.size() * s_uTangentStride)
    {
        g_log.Printf("Tangent cache %s: %u bytes where %u vertices need %u; the frames are generated\n",
                     strFramesName.c_str(), unsigned(strFrames.size()), unsigned(vertexMap.size()),
                     unsigned(vertexMap.size() * s_uTangentStride));
        return false;
    }
    m_vertexMap.swap(vertexMap);
    m_indices32.swap(indices);
    m_tangentSourceChecksums[bSmoothed ? 1 : 0] = GetTangentSourceChecksum(bSmoothed);
    std::shared_ptr<CManagedVertexBuffer>& pBuffer = bSmoothed ? m_pSmoothedTangentBuffer : m_pTangentBuffer;
    pBuffer = MakeTangentBuffer(unsigned(m_vertexMap.size()));
    if (!strFrames.empty())
        std::memcpy(pBuffer->GetData(true), strFrames.data(), strFrames.size());
    return true;
}

void Mesh::SaveTangentCache(bool bSmoothed) const
{
    const std::shared_ptr<CManagedVertexBuffer>& pTangents = GetTangentBuffer(bSmoothed);
    if (m_indices32.empty() || m_vertexMap.empty() || !pTangents)
        return;
    CreateDirectoryA(s_szCacheFolder, nullptr);
    const std::string strFolder = std::string(s_szCacheFolder) + "\\";
    const std::string strMapPath = strFolder + GetCacheFileName(bSmoothed, false);
    const uint64_t uChecksum = m_tangentSourceChecksums[bSmoothed ? 1 : 0];
    const uint32_t checksum[] = {uint32_t(uChecksum), uint32_t(uChecksum >> 32)};
    FILE* pFile = std::fopen(strMapPath.c_str(), "wb");
    if (!pFile || !WriteWords(pFile, m_vertexMap) || !WriteWords(pFile, m_indices32) ||
        std::fwrite(checksum, sizeof(checksum), 1, pFile) != 1)
        g_log.Printf("Tangent cache: cannot write %s\n", strMapPath.c_str());
    if (pFile)
        std::fclose(pFile);
    const std::string strFramesPath = strFolder + GetCacheFileName(bSmoothed, true);
    const size_t nBytes = std::min<size_t>(pTangents->GetSize(), size_t(m_uVertexCount) * s_uTangentStride);
    pFile = std::fopen(strFramesPath.c_str(), "wb");
    if (!pFile || (nBytes && std::fwrite(pTangents->GetData(false), 1, nBytes, pFile) != nBytes))
        g_log.Printf("Tangent cache: cannot write %s\n", strFramesPath.c_str());
    if (pFile)
        std::fclose(pFile);
}
