#include "Engine/TangentFrames.h"

#include "Engine/Log.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
const float MinNormalLength = 1.1920929e-7f;
const uint32_t NoCluster = 0xFFFFFFFFu;
const uint32_t NoVertex = 0xFFFFFFFFu;

// Area-weighted directions of +U and +V over one triangle; both zero when the triangle has no
// area or its mapping does not span the plane.
struct TFaceVectors
{
    D3DXVECTOR3 tangent;
    D3DXVECTOR3 binormal;
    bool IsDegenerate() const { return tangent == D3DXVECTOR3(0, 0, 0); }
};

// Running sums of the corners that share one frame at one position.
struct TCluster
{
    D3DXVECTOR3 normal;
    D3DXVECTOR3 tangent;
    D3DXVECTOR3 binormal;
};

// Normalises v in place when it is long enough against the vector it was taken from: a
// projection that leaves only rounding noise is no direction.
bool NormaliseAgainst(D3DXVECTOR3& v, const D3DXVECTOR3& from)
{
    const float length = D3DXVec3Length(&v);
    if (!std::isfinite(length) || !(length > 1e-5f * D3DXVec3Length(&from)) || !(length > 0.0f))
        return false;
    v /= length;
    return true;
}

D3DXVECTOR3 UnitNormal(const D3DXVECTOR3& normal)
{
    const float length = D3DXVec3Length(&normal);
    if (!(length > MinNormalLength) || !std::isfinite(length))
        return D3DXVECTOR3(0, 0, 1);
    return normal / length;
}

TFaceVectors FaceVectors(const TTangentVertex& a, const TTangentVertex& b, const TTangentVertex& c)
{
    const TFaceVectors none = {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)};
    const D3DXVECTOR3 e1 = b.position - a.position, e2 = c.position - a.position;
    const float du1 = b.s - a.s, dv1 = b.t - a.t, du2 = c.s - a.s, dv2 = c.t - a.t;
    const float det = du1 * dv2 - du2 * dv1;
    D3DXVECTOR3 cross;
    const float area = 0.5f * D3DXVec3Length(D3DXVec3Cross(&cross, &e1, &e2));
    if (det == 0.0f || !(area > 0.0f) || !std::isfinite(area))
        return none;
    // Solving e1 = T du1 + B dv1, e2 = T du2 + B dv2; the sign of det keeps T on +U and B on +V
    // also where the mapping is mirrored.
    TFaceVectors face = {(e1 * dv2 - e2 * dv1) / det, (e2 * du1 - e1 * du2) / det};
    if (!NormaliseAgainst(face.tangent, face.tangent) || !NormaliseAgainst(face.binormal, face.binormal))
        return none;
    face.tangent *= area;
    face.binormal *= area;
    return face;
}

// Any unit tangent and binormal around the normal, for vertices no mapped triangle touches.
TTangentFrame FrameFromNormal(const D3DXVECTOR3& n)
{
    const D3DXVECTOR3 axis = std::fabs(n.x) < 0.9f ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0);
    D3DXVECTOR3 t = axis - n * D3DXVec3Dot(&n, &axis), b;
    t /= D3DXVec3Length(&t);
    D3DXVec3Cross(&b, &n, &t);
    return {D3DXVECTOR4(t.x, t.y, t.z, 1.0f), D3DXVECTOR4(b.x, b.y, b.z, 1.0f)};
}

// Orthonormalises the summed directions against the vertex's unit normal n: the tangent first,
// then the binormal as the normal-tangent cross product turned to the summed +V side.
TTangentFrame MakeFrame(const D3DXVECTOR3& n, const TCluster& sums)
{
    D3DXVECTOR3 t = sums.tangent - n * D3DXVec3Dot(&n, &sums.tangent);
    D3DXVECTOR3 v = sums.binormal - n * D3DXVec3Dot(&n, &sums.binormal);
    const bool bHasTangent = NormaliseAgainst(t, sums.tangent);
    const bool bHasBinormal = NormaliseAgainst(v, sums.binormal);
    if (!bHasTangent && !bHasBinormal)
        return FrameFromNormal(n);
    if (!bHasTangent)
        D3DXVec3Cross(&t, &v, &n);
    D3DXVECTOR3 b;
    D3DXVec3Cross(&b, &n, &t);
    if (bHasBinormal && D3DXVec3Dot(&b, &v) < 0.0f)
        b = -b;
    return {D3DXVECTOR4(t.x, t.y, t.z, 1.0f), D3DXVECTOR4(b.x, b.y, b.z, 1.0f)};
}

struct TPositionKey
{
    uint32_t x, y, z;
    bool operator==(const TPositionKey& other) const { return x == other.x && y == other.y && z == other.z; }
};

uint32_t FloatBits(float f)
{
    if (f == 0.0f)
        f = 0.0f;  // -0 and +0 are one position
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

uint32_t HashOf(const TPositionKey& key)
{
    uint32_t h = key.x * 0x9E3779B1u;
    h = (h ^ (h >> 15) ^ key.y) * 0x85EBCA77u;
    h = (h ^ (h >> 13) ^ key.z) * 0xC2B2AE3Du;
    return h ^ (h >> 16);
}

// A group number per vertex, numbered in order of first appearance. Open addressing over one
// array of first vertices: a position costs no allocation of its own.
std::vector<uint32_t> NumberPositions(const std::vector<TTangentVertex>& vertices, uint32_t* pGroups)
{
    size_t uMask = 15;
    while (uMask < vertices.size() * 2)
        uMask = uMask * 2 + 1;
    std::vector<uint32_t> firstVertex(uMask + 1, NoVertex), vertexGroup(vertices.size());
    std::vector<TPositionKey> keys(vertices.size());
    *pGroups = 0;
    for (size_t v = 0; v < vertices.size(); ++v)
    {
        const D3DXVECTOR3& p = vertices[v].position;
        keys[v] = {FloatBits(p.x), FloatBits(p.y), FloatBits(p.z)};
        size_t slot = HashOf(keys[v]) & uMask;
        while (firstVertex[slot] != NoVertex && !(keys[firstVertex[slot]] == keys[v]))
            slot = (slot + 1) & uMask;
        if (firstVertex[slot] == NoVertex)
        {
            firstVertex[slot] = uint32_t(v);
            vertexGroup[v] = (*pGroups)++;
        }
        else
            vertexGroup[v] = vertexGroup[firstVertex[slot]];
    }
    return vertexGroup;
}

// The generator's working state for one call; each stage fills what the next reads.
class CTangentBuilder
{
public:
    CTangentBuilder(const std::vector<TTangentVertex>& vertices, const std::vector<uint32_t>& indices)
        : m_vertices(vertices), m_indices(indices), m_uTriangles(uint32_t(indices.size() / 3))
    {
    }

    bool CheckIndices();
    void ComputeVectors();
    void GroupPositions();
    void ClusterCorners();
    void WriteSplit(TTangentFrames* pResult);
    void WriteUnsplit(TTangentFrames* pResult);

private:
    bool IsUsable(uint32_t uCorner) const { return m_bAllValid || m_validTriangles[uCorner / 3]; }
    bool Agrees(const TCluster& cluster, uint32_t uCorner) const;
    uint32_t FindCluster(uint32_t uFirst, uint32_t uCorner, bool bNormalOnly) const;
    void ClusterGroup(uint32_t uGroup, uint32_t uFirstCluster, bool bDegenerate);
    void AddToCluster(uint32_t uCluster, uint32_t uCorner);
    TTangentFrame FrameOf(uint32_t uVertex, uint32_t uCluster) const;

    const std::vector<TTangentVertex>& m_vertices;
    const std::vector<uint32_t>& m_indices;
    const uint32_t m_uTriangles;
    bool m_bAllValid = true;
    std::vector<bool> m_validTriangles;
    std::vector<D3DXVECTOR3> m_normals;
    std::vector<TFaceVectors> m_faces;
    // Corners sorted by position group, in triangle order within a group.
    std::vector<uint32_t> m_groupStart;
    std::vector<uint32_t> m_groupCorners;
    std::vector<TCluster> m_clusters;
    std::vector<uint32_t> m_cornerCluster;
    // The first cluster each vertex's corners joined: the frame it keeps under its own number.
    std::vector<uint32_t> m_vertexCluster;
};

bool CTangentBuilder::CheckIndices()
{
    const uint32_t uVertices = uint32_t(m_vertices.size());
    uint32_t uBad = 0, uFirstBad = 0;
    m_validTriangles.assign(m_uTriangles, true);
    for (uint32_t tri = 0; tri < m_uTriangles; ++tri)
    {
        const uint32_t* pCorner = &m_indices[tri * 3];
        if (pCorner[0] < uVertices && pCorner[1] < uVertices && pCorner[2] < uVertices)
            continue;
        m_validTriangles[tri] = false;
        if (uBad++ == 0)
            uFirstBad = tri;
    }
    m_bAllValid = uBad == 0;
    if (!m_bAllValid)
        g_log.Printf("Tangent frames: %u of %u triangles name vertices beyond the %u vertices (first: triangle %u); "
                     "they add to no frame and no vertex is split\n",
                     uBad, m_uTriangles, uVertices, uFirstBad);
    return m_bAllValid;
}

void CTangentBuilder::ComputeVectors()
{
    m_normals.resize(m_vertices.size());
    for (size_t v = 0; v < m_vertices.size(); ++v)
        m_normals[v] = UnitNormal(m_vertices[v].normal);
    const TFaceVectors none = {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)};
    m_faces.assign(m_uTriangles, none);
    for (uint32_t tri = 0; tri < m_uTriangles; ++tri)
    {
        if (!m_bAllValid && !m_validTriangles[tri])
            continue;
        const uint32_t* pCorner = &m_indices[tri * 3];
        m_faces[tri] = FaceVectors(m_vertices[pCorner[0]], m_vertices[pCorner[1]], m_vertices[pCorner[2]]);
    }
}

// Vertices with bitwise equal positions form one group, whatever their numbers; the corners are
// then bucketed by group with a counting sort, which keeps their triangle order.
void CTangentBuilder::GroupPositions()
{
    uint32_t uGroups = 0;
    const std::vector<uint32_t> vertexGroup = NumberPositions(m_vertices, &uGroups);
    m_groupStart.assign(uGroups + 1, 0);
    const uint32_t uCorners = m_uTriangles * 3;
    for (uint32_t c = 0; c < uCorners; ++c)
        if (IsUsable(c))
            ++m_groupStart[vertexGroup[m_indices[c]] + 1];
    for (size_t g = 1; g < m_groupStart.size(); ++g)
        m_groupStart[g] += m_groupStart[g - 1];
    m_groupCorners.resize(m_groupStart.back());
    std::vector<uint32_t> fill(m_groupStart.begin(), m_groupStart.end() - 1);
    for (uint32_t c = 0; c < uCorners; ++c)
        if (IsUsable(c))
            m_groupCorners[fill[vertexGroup[m_indices[c]]]++] = c;
}

bool CTangentBuilder::Agrees(const TCluster& cluster, uint32_t uCorner) const
{
    const TFaceVectors& face = m_faces[uCorner / 3];
    const D3DXVECTOR3& n = m_normals[m_indices[uCorner]];
    return D3DXVec3Dot(&cluster.normal, &n) > 0.0f && D3DXVec3Dot(&cluster.tangent, &face.tangent) > 0.0f &&
           D3DXVec3Dot(&cluster.binormal, &face.binormal) > 0.0f;
}

// The first cluster of the group (clusters from uFirst on) that the corner may join.
uint32_t CTangentBuilder::FindCluster(uint32_t uFirst, uint32_t uCorner, bool bNormalOnly) const
{
    const D3DXVECTOR3& n = m_normals[m_indices[uCorner]];
    for (uint32_t k = uFirst; k < m_clusters.size(); ++k)
    {
        if (bNormalOnly ? D3DXVec3Dot(&m_clusters[k].normal, &n) > 0.0f : Agrees(m_clusters[k], uCorner))
            return k;
    }
    return NoCluster;
}

void CTangentBuilder::AddToCluster(uint32_t uCluster, uint32_t uCorner)
{
    const uint32_t v = m_indices[uCorner];
    TCluster& cluster = m_clusters[uCluster];
    cluster.normal += m_normals[v];
    cluster.tangent += m_faces[uCorner / 3].tangent;
    cluster.binormal += m_faces[uCorner / 3].binormal;
    m_cornerCluster[uCorner] = uCluster;
    if (m_vertexCluster[v] == NoCluster)
        m_vertexCluster[v] = uCluster;
}

// Mapped corners decide the clusters. Corners of degenerate triangles come after them and only
// follow: into their vertex's cluster if it has one, else any cluster their normal agrees with,
// so that a sliver never splits a vertex.
void CTangentBuilder::ClusterGroup(uint32_t uGroup, uint32_t uFirstCluster, bool bDegenerate)
{
    for (uint32_t i = m_groupStart[uGroup]; i < m_groupStart[uGroup + 1]; ++i)
    {
        const uint32_t c = m_groupCorners[i];
        if (m_faces[c / 3].IsDegenerate() != bDegenerate)
            continue;
        uint32_t k = bDegenerate ? m_vertexCluster[m_indices[c]] : NoCluster;
        if (k == NoCluster)
            k = FindCluster(uFirstCluster, c, bDegenerate);
        if (k == NoCluster)
        {
            k = uint32_t(m_clusters.size());
            m_clusters.push_back(TCluster{D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)});
        }
        AddToCluster(k, c);
    }
}

void CTangentBuilder::ClusterCorners()
{
    m_cornerCluster.assign(m_uTriangles * 3, NoCluster);
    m_vertexCluster.assign(m_vertices.size(), NoCluster);
    for (uint32_t g = 0; g + 1 < m_groupStart.size(); ++g)
    {
        // A group's clusters are the last ones made; earlier groups lie at other positions.
        const uint32_t uFirstCluster = uint32_t(m_clusters.size());
        ClusterGroup(g, uFirstCluster, false);
        ClusterGroup(g, uFirstCluster, true);
    }
}

TTangentFrame CTangentBuilder::FrameOf(uint32_t uVertex, uint32_t uCluster) const
{
    if (uCluster == NoCluster)
        return FrameFromNormal(m_normals[uVertex]);
    return MakeFrame(m_normals[uVertex], m_clusters[uCluster]);
}

void CTangentBuilder::WriteUnsplit(TTangentFrames* pResult)
{
    const uint32_t uVertices = uint32_t(m_vertices.size());
    pResult->sourceVertexCount = uVertices;
    pResult->frames.resize(uVertices);
    pResult->vertexMap.resize(uVertices);
    for (uint32_t v = 0; v < uVertices; ++v)
    {
        pResult->frames[v] = FrameOf(v, m_vertexCluster[v]);
        pResult->vertexMap[v] = v;
    }
    pResult->indices.assign(m_indices.begin(), m_indices.begin() + m_uTriangles * 3);
}

// A vertex keeps its number for its first cluster; each further cluster of its corners makes a
// copy at the end, numbered in the order the triangles first use it.
void CTangentBuilder::WriteSplit(TTangentFrames* pResult)
{
    WriteUnsplit(pResult);
    std::unordered_map<uint64_t, uint32_t> copies;
    for (uint32_t c = 0; c < m_uTriangles * 3; ++c)
    {
        const uint32_t v = m_indices[c], k = m_cornerCluster[c];
        if (k == m_vertexCluster[v])
            continue;
        const uint64_t key = (uint64_t(v) << 32) | k;
        auto found = copies.emplace(key, uint32_t(pResult->frames.size()));
        if (found.second)
        {
            pResult->frames.push_back(FrameOf(v, k));
            pResult->vertexMap.push_back(v);
        }
        pResult->indices[c] = found.first->second;
    }
}
}  // namespace

void TTangentFrames::DropSplits()
{
    for (uint32_t& index : indices)
        index = vertexMap[index];
    frames.resize(sourceVertexCount);
    vertexMap.resize(sourceVertexCount);
}

void GenerateTangentFrames(const std::vector<TTangentVertex>& vertices, const std::vector<uint32_t>& indices,
                           bool bSplitVertices, TTangentFrames* pResult)
{
    CTangentBuilder builder(vertices, indices);
    const bool bIndicesValid = builder.CheckIndices();
    builder.ComputeVectors();
    builder.GroupPositions();
    builder.ClusterCorners();
    if (bSplitVertices && bIndicesValid)
        builder.WriteSplit(pResult);
    else
        builder.WriteUnsplit(pResult);
}

std::vector<TTangentVertex> ReadTangentVertices(const void* pData, uint32_t uCount, uint32_t uStride,
                                                uint32_t uTexCoordOffset)
{
    std::vector<TTangentVertex> vertices(uCount);
    const unsigned char* pVertex = static_cast<const unsigned char*>(pData);
    for (uint32_t v = 0; v < uCount; ++v, pVertex += uStride)
    {
        std::memcpy(&vertices[v].position, pVertex, 12);
        std::memcpy(&vertices[v].normal, pVertex + 12, 12);
        std::memcpy(&vertices[v].s, pVertex + uTexCoordOffset, 4);
        std::memcpy(&vertices[v].t, pVertex + uTexCoordOffset + 4, 4);
    }
    return vertices;
}
