// Picking, the triangle box tree, vertex-snapshot blending and the occlusion test of meshes.
#include "Engine/Mesh.h"

#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/SoftwareMesh.h"

#include <algorithm>
#include <cstring>

namespace
{
const unsigned s_uPositionBytes = 12;
const unsigned s_uNormalOffset = 12;
}

bool Mesh::Pick(D3DXVECTOR3* pHit, unsigned* pTriangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                const D3DXMATRIX& world)
{
    if (!m_boxTree.IsEmpty())
    {
        // A direction is carried into object space by the inverse itself: the transpose only
        // agrees with it for rotations and uniform scales.
        D3DXMATRIX inverse;
        if (!D3DXMatrixInverse(&inverse, nullptr, &world))
            return false;
        D3DXVECTOR3 localOrigin, localDirection, localHit;
        D3DXVec3TransformCoord(&localOrigin, &origin, &inverse);
        D3DXVec3TransformNormal(&localDirection, &direction, &inverse);
        if (!m_boxTree.RayHit(localOrigin, localDirection, m_positions, &localHit))
            return false;
        D3DXVec3TransformCoord(pHit, &localHit, &world);
        return true;
    }
    if (!m_pVertexBuffer || !m_pIndexBuffer)
        return false;
    // The buffers' copies hold what is drawn: the sorted triangles and the blended vertices.
    const std::vector<D3DXVECTOR3> positions =
        GatherPositions(m_pVertexBuffer->GetData(false), m_pVertexBuffer->GetSize(), m_uStride, &world);
    const size_t nIndices = std::min<size_t>(m_pIndices->size(), m_pIndexBuffer->GetSize() / sizeof(WORD));
    const std::vector<TBoxTreeTriangle> triangles =
        WidenTriangles(reinterpret_cast<const WORD*>(m_pIndexBuffer->GetData(false)), nIndices);
    return RayHitNearest(positions, triangles, origin, direction, pHit, pTriangle);
}

void Mesh::BuildBoxTree()
{
    m_positions = GatherPositions(m_pVertices->data(), m_pVertices->size(), m_uStride);
    const std::vector<TBoxTreeTriangle> triangles = WidenTriangles(m_pIndices->data(), m_pIndices->size());
    // The root cube is centred at the object's origin and holds the whole box.
    const float fEdge = BoxTreeNode::RootEdge(m_boundsMin, m_boundsMax);
    BoxTreeNode::Build(m_boxTree, fEdge, D3DXVECTOR3(0.0f, 0.0f, 0.0f), triangles, m_positions, 0);
}

bool Mesh::InterpolateFrames(const SoftwareMesh& a, const SoftwareMesh& b, float t)
{
    if (!m_pVertexBuffer || m_uStride < s_uPositionBytes)
        return false;
    const bool bNormal = (m_dwFVF & D3DFVF_NORMAL) && m_uStride >= s_uNormalOffset + sizeof(D3DXVECTOR3);
    const unsigned uCount = std::min(m_uVertexCount, unsigned(m_pVertexBuffer->GetSize() / m_uStride));
    // Split vertices repeat their source's snapshot vertex.
    const bool bMapped = m_vertexMap.size() >= uCount && !m_vertexMap.empty();
    const unsigned uSnapshot = std::min(a.GetVertexCount(), b.GetVertexCount());
    unsigned uNeeded = bMapped ? 0 : uCount;
    for (unsigned i = 0; bMapped && i < uCount; ++i)
        uNeeded = std::max(uNeeded, m_vertexMap[i] + 1);
    if (uNeeded > uSnapshot)
        return false;
    BYTE* pData = m_pVertexBuffer->GetData(true);
    const SoftwareMesh::TVertex* pA = a.GetVertices();
    const SoftwareMesh::TVertex* pB = b.GetVertices();
    const float s = 1.0f - t;
    for (unsigned i = 0; i < uCount; ++i)
    {
        BYTE* pVertex = pData + size_t(i) * m_uStride;
        const unsigned j = bMapped ? m_vertexMap[i] : i;
        const D3DXVECTOR3 position = pA[j].position * s + pB[j].position * t;
        std::memcpy(pVertex, &position, sizeof(position));
        if (!bNormal)
            continue;
        const D3DXVECTOR3 normal = pA[j].normal * s + pB[j].normal * t;
        std::memcpy(pVertex + s_uNormalOffset, &normal, sizeof(normal));
    }
    return true;
}

void Mesh::TestOccluded()
{
    m_bOccluded = false;
    if (!m_pOcclusionCuller || (m_pOwner && !m_pOwner->IsOcclusionTested()) ||
        m_pOcclusionCuller->GetActiveOccluders().empty())
        return;
    // Every world transform reaches the device through the wrapper, so its cache is the device's.
    const D3DXMATRIX& world = *CDeviceManager::GetInstance()->GetTransform(D3DTS_WORLD);
    m_bOccluded = m_pOcclusionCuller->IsBoxOccluded(m_corners.data(), m_corners.size(), world);
}

bool Mesh::IsOccluded()
{
    TestOccluded();
    return m_bOccluded;
}
