// Drawing, the frustum test, vertex-format conversion, normal smoothing and diagnostics of meshes.
#include "Engine/Mesh.h"

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceStateDump.h"
#include "Engine/GeomObject.h"
#include "Engine/GeometryHelpers.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/WinUtils.h"

#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

// Defined in Mesh.cpp and common to all meshes; they grow with the draws below until
// ResetDrawCounters sets them to zero.
extern unsigned g_uMeshTrianglesDrawn;
extern unsigned g_uMeshDrawCalls;

namespace
{
// Compared exactly, including case, with the technique's name. A match is what lets Render switch
// the vertex buffer to smoothed normals.
const char* const s_szOmniPass = "OmniPass";
// In an XYZ format with a normal, the normal follows the 12 bytes of the position directly.
const unsigned s_uNormalOffset = 12;
const unsigned s_uMaxCopiedTextureSets = 3;

// A coordinate to 0.0001, truncated towards zero; far coordinates saturate instead of overflowing.
int32_t PositionKey(float f)
{
    // 1.23456 becomes 12345, and so does 1.23451. As truncation goes towards zero, 0.00005 and
    // -0.00005 both become 0.
    const double d = std::trunc(double(f) * 10000.0);
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // instead of reaching the integer conversion.
    if (!(d > double(std::numeric_limits<int32_t>::min())))
        return std::numeric_limits<int32_t>::min();
    if (d >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(d);
}

// Outside as soon as one plane has every corner on its outer side (value not above 0).
bool CornersInside(const D3DXVECTOR3* pCorners, const D3DXPLANE* pPlanes)
{
    // The test errs towards visible: a box that lies outside the frustum but not wholly behind one
    // single plane still counts as inside. One corner in front of a plane is enough to go on to
    // the next plane.
    for (unsigned p = 0; p < Camera::PlaneCount; ++p)
    {
        bool bAnyInside = false;
        for (unsigned c = 0; c < 8 && !bAnyInside; ++c)
        {
            const D3DXPLANE& plane = pPlanes[p];
            const D3DXVECTOR3& corner = pCorners[c];
            bAnyInside = plane.a * corner.x + plane.b * corner.y + plane.c * corner.z + plane.d > 0.0f;
        }
        if (!bAnyInside)
            return false;
    }
    return true;
}
}

// Brings the material up to date, then the technique flag, then the vertex buffer, and draws once
// per pass. Without a material in use there is one pass with the states already set.
void Mesh::Render(IDirect3DDevice9* pDevice)
{
    const bool bMaterial = m_pMaterial && m_bUseMaterial;
    int iPasses = 1;
    if (bMaterial)
    {
        // The pass count and the technique are read after the update, as they belong to the
        // updated effect.
        if (m_pMaterial->IsDirty())
            m_pMaterial->UpdateEffect();
        iPasses = m_pMaterial->GetPassCount();
    }
    // A negative pass count means nothing is drawn, and the vertex buffer is not refreshed either.
    if (iPasses < 0)
        return;
    if (bMaterial)
        RefreshTechnique();
    // Needs the m_bOmniPass that RefreshTechnique has just set. Smoothed normals go into the
    // buffer only while smoothing is on and that technique is selected; otherwise the plain ones
    // return.
    UpdateVertexBuffer(m_bSmoothNormals && m_bOmniPass);
    // A draw without triangles is an invalid call on a real device.
    if (!pDevice || m_uTriangleCount == 0 || !m_pVertexBuffer || !m_pIndexBuffer)
        return;
    for (int i = 0; i < iPasses; ++i)
        RenderPass(pDevice, i, bMaterial);
}

void Mesh::RefreshTechnique()
{
    const Technique* pTechnique = m_pMaterial->GetTechnique();
    // Every update copies the effect anew, possibly at the old address: the serial number tells.
    if (!pTechnique || (pTechnique == m_pCachedTechnique && pTechnique->GetSerialNumber() == m_iCachedTechniqueSerial))
        return;
    m_pCachedTechnique = pTechnique;
    m_iCachedTechniqueSerial = pTechnique->GetSerialNumber();
    // The string is compared only when the technique has changed. If the material has no
    // technique, the earlier return keeps the last answer.
    m_bOmniPass = pTechnique->GetName() == s_szOmniPass;
}

// Sets up one pass from the extra streams to the draw call. The order decides which setting wins:
// the material's pass overrides the fixed vertex format setup, and the mesh's own cull mode
// overrides the pass.
void Mesh::RenderPass(IDirect3DDevice9* pDevice, int iPass, bool bMaterial)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    CStateBracket bracket(pManager);
    const UINT uSkinStream = BindTangentStream(pDevice, bMaterial);
    // ApplySkinning handing back the number it was given is taken as no stream used. The stream is
    // then cleared, so a buffer bound for an earlier mesh does not stay attached.
    if (!m_bSkinned || !m_pBoneInfoBuffer || ApplySkinning(pDevice, uSkinStream) == uSkinStream)
        DX_CHECK(pDevice->SetStreamSource(uSkinStream, nullptr, 0, 0));
    if (m_bSetVertexFormat)
    {
        // Done before ApplyPass, so a vertex shader set by the material is not cleared again.
        DX_CHECK(pDevice->SetFVF(m_dwFVF));
        DX_CHECK(pDevice->SetVertexShader(nullptr));
    }
    if (bMaterial)
        m_pMaterial->ApplyPass(pDevice, iPass);
    // Zero means the mesh has no cull mode of its own; the D3DCULL values start at 1, so it cannot
    // be mistaken for one of them.
    if (m_dwCullMode != 0 && m_dwCullMode != pManager->GetRenderState(D3DRS_CULLMODE))
        pManager->SetRenderState(D3DRS_CULLMODE, m_dwCullMode);
    if (m_bDumpInfo)
        DumpPass(iPass);
    IDirect3DIndexBuffer9* pIndices = m_pIndexBuffer->GetBuffer();
    IDirect3DVertexBuffer9* pVertices = m_pVertexBuffer->GetBuffer();
    if (!pIndices || !pVertices)
        return;
    DX_CHECK(pDevice->SetIndices(pIndices));
    // The byte offset places the mesh inside its buffer, so the draw calls use base vertex 0 and
    // the indices need no adjustment.
    DX_CHECK(pDevice->SetStreamSource(0, pVertices, m_pVertexBuffer->GetOffset(), m_uStride));
    const UINT uStart = m_pIndexBuffer->GetStartIndex();
    // The clip plane switched to clip space for a bound shader: the first triangle alone lets the
    // device take the new plane before the rest is drawn.
    if (pManager->UpdateClipPlane())
    {
        DX_CHECK(pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uVertexCount, uStart, 1));
        pManager->UpdateClipPlane();
    }
    DX_CHECK(pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uVertexCount, uStart, m_uTriangleCount));
    // Counted per pass: a mesh of 100 triangles drawn in two passes adds 200 triangles and 2
    // calls.
    g_uMeshTrianglesDrawn += m_uTriangleCount;
    ++g_uMeshDrawCalls;
}

void Mesh::DumpPass(int iPass) const
{
    g_log.Printf("Out render information %u mesh of %s object\n", m_uMeshIndex, GetOwnerName().c_str());
    // The object name comes from a pack: made safe, so the folder stays in the working folder.
    const std::string strFolder =
        MakeSafeFolderName(GetOwnerName()) + FormatString("_Mesh%02u_Pass%02u", m_uMeshIndex, unsigned(iPass));
    DumpDeviceState(strFolder);
    DumpInfo(strFolder.c_str());
}

// Reorders the triangles inside the index buffer by distance from viewPoint. The array m_pIndices
// keeps its order, so the result lives only as long as the buffer contents.
void Mesh::SortTriangles(const D3DXVECTOR3& viewPoint, const D3DXMATRIX& world, bool bFarthestFirst)
{
    // The sort below runs over m_uTriangleCount triangles, so the buffer must hold at least that
    // many.
    if (!m_pIndexBuffer || m_pIndexBuffer->GetSize() < m_uTriangleCount * 3 * sizeof(WORD))
        return;
    const BYTE* pVertices = m_pVertexBuffer ? m_pVertexBuffer->GetData(false) : nullptr;
    if (!pVertices)
        return;
    // Distances are worked out once per vertex, as neighbouring triangles share vertices and the
    // sort asks for them many times.
    std::vector<float> distances(m_uVertexCount);
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, reinterpret_cast<const D3DXVECTOR3*>(pVertices + size_t(i) * m_uStride), &world);
        p -= viewPoint;
        distances[i] = D3DXVec3Length(&p);
    }
    // Lies over the index data as three consecutive 16-bit values, so the sort moves whole
    // triangles and keeps their winding.
    struct TTriangle
    {
        WORD corners[3];
    };
    TTriangle* pTriangles = reinterpret_cast<TTriangle*>(m_pIndexBuffer->GetData(true));
    // The sum orders triangles just as the mean of the three distances would, without a division.
    // Distances 1, 2, 3 give 6 and 2, 2, 5 give 9, so farthest first puts the second triangle
    // ahead.
    auto sum = [&](const TTriangle& t) {
        return distances[t.corners[0]] + distances[t.corners[1]] + distances[t.corners[2]];
    };
    // The comparison has to be strict, as std::sort requires; triangles with equal sums may end up
    // in either order.
    std::sort(pTriangles, pTriangles + m_uTriangleCount, [&](const TTriangle& a, const TTriangle& b) {
        return bFarthestFirst ? sum(a) > sum(b) : sum(a) < sum(b);
    });
}

// Draws the mesh as a wireframe through the fixed-function pipeline, whatever its material, then
// adds lines for the normals and tangents.
void Mesh::DrawDebugVectors()
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    if (!pDevice || m_uTriangleCount == 0 || !m_pVertexBuffer || !m_pIndexBuffer)
        return;
    CStateBracket bracket(pManager);
    IDirect3DIndexBuffer9* pIndices = m_pIndexBuffer->GetBuffer();
    IDirect3DVertexBuffer9* pVertices = m_pVertexBuffer->GetBuffer();
    if (!pIndices || !pVertices)
        return;
    DX_CHECK(pDevice->SetIndices(pIndices));
    // Stream 0 from the buffer's start: the pool place goes in as the base vertex.
    DX_CHECK(pDevice->SetStreamSource(0, pVertices, 0, m_uStride));
    DX_CHECK(pDevice->SetFVF(m_dwFVF));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetPixelShader(nullptr));
    SetWireframeStates(pManager);
    // Base vertices count in whole strides, so the buffer offset has to be a multiple of the
    // stride: offset 320 with stride 32 gives base vertex 10.
    DX_CHECK(pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(m_pVertexBuffer->GetOffset() / m_uStride), 0,
                                           m_uVertexCount, m_pIndexBuffer->GetStartIndex(), m_uTriangleCount));
    g_uMeshTrianglesDrawn += m_uTriangleCount;
    AddNormalLines();
    AddTangentLines();
}

void Mesh::SetWireframeStates(CDeviceManager* pManager) const
{
    pManager->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    pManager->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    // Opaque white. Stage 0 takes both colour and alpha from this factor and stage 1 is switched
    // off, so textures and vertex colours have no influence on the lines.
    pManager->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void Mesh::AddNormalLines() const
{
    // The loop reads the normal as the second vector of the vertex, which holds only for an XYZ
    // position directly followed by a normal.
    if ((m_dwFVF & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || !(m_dwFVF & D3DFVF_NORMAL))
        return;
    D3DXMATRIX world, normalMatrix;
    D3DXMatrixIdentity(&world);
    if (m_pOwner)
        world = *m_pOwner->GetWorldMatrix();
    // The inverse transpose keeps normals perpendicular to surfaces under uneven scaling: with a
    // scale of 2 along x, the normal (1, 1, 0) becomes (0.5, 1, 0). The result is not normalised,
    // so the scale also affects the length of the line.
    D3DXMatrixInverse(&normalMatrix, nullptr, &world);
    D3DXMatrixTranspose(&normalMatrix, &normalMatrix);
    // Reads the buffer and not the array, so the lines show the normals being drawn, smoothed or
    // plain.
    const BYTE* pData = m_pVertexBuffer->GetData(false);
    const D3DXCOLOR red(1.0f, 0.0f, 0.0f, 1.0f);
    const float fLength = GetDebugVectorLength();
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        const D3DXVECTOR3* pVertex = reinterpret_cast<const D3DXVECTOR3*>(pData + size_t(i) * m_uStride);
        D3DXVECTOR3 from, normal;
        D3DXVec3TransformCoord(&from, &pVertex[0], &world);
        D3DXVec3TransformNormal(&normal, &pVertex[1], &normalMatrix);
        const D3DXVECTOR3 to = from + fLength * normal;
        CDebugInfo::Instance()->AddLine(&from, &to, &red);
    }
}

// Without bRecompute the last answer is returned unchecked. With it, the box is tested again only
// if the frustum planes or the device's world matrix differ from those of the last test.
bool Mesh::IsInFrustum(bool bRecompute)
{
    if (!bRecompute)
        return m_bInFrustum;
    const D3DXMATRIX& world = *CDeviceManager::GetInstance()->GetTransform(D3DTS_WORLD);
    // m_bFrustumTested keeps the first call from trusting planes that were never stored. The
    // comparison is bytewise, so any change of bits leads to a new test.
    if (m_bFrustumTested && std::memcmp(m_frustumPlanes, g_frustumPlanes, sizeof(m_frustumPlanes)) == 0 &&
        std::memcmp(&m_frustumWorld, &world, sizeof(world)) == 0)
        return m_bInFrustum;
    std::memcpy(m_frustumPlanes, g_frustumPlanes, sizeof(m_frustumPlanes));
    m_frustumWorld = world;
    m_bFrustumTested = true;
    D3DXMATRIX ownerWorld;
    D3DXMatrixIdentity(&ownerWorld);
    if (m_pOwner)
        ownerWorld = *m_pOwner->GetWorldMatrix();
    D3DXVECTOR3 corners[8];
    for (unsigned i = 0; i < 8 && i < m_corners.size(); ++i)
        D3DXVec3TransformCoord(&corners[i], &m_corners[i], &ownerWorld);
    m_bInFrustum = CornersInside(corners, m_frustumPlanes);
    return m_bInFrustum;
}

void Mesh::CopyVertices(void* pDestination, unsigned uSize, DWORD dwFVF) const
{
    // Hands out the plain vertices, even while the buffer holds the smoothed ones.
    CopyVertexData(*m_pVertices, pDestination, uSize, dwFVF);
}

// Converts from the mesh's current format to dwFVF. The source must be laid out with m_dwFVF and
// m_uStride, which is why SetFVF calls it before changing either.
void Mesh::CopyVertexData(const std::vector<BYTE>& vertices, void* pDestination, unsigned uSize, DWORD dwFVF) const
{
    // Format 0 stands for the mesh's own. The bytes are copied unchanged and cut off at the
    // smaller of the two sizes.
    if (dwFVF == 0 || dwFVF == m_dwFVF)
    {
        std::memcpy(pDestination, vertices.data(), std::min<size_t>(uSize, vertices.size()));
        return;
    }
    // Elements the target has and the source lacks stay zero, as does any space behind the last
    // vertex.
    std::memset(pDestination, 0, uSize);
    const unsigned uTargetStride = D3DXGetFVFVertexSize(dwFVF);
    unsigned uCount = m_uVertexCount;
    if (uTargetStride == 0 || uSize / uTargetStride < uCount)
    {
        // Only whole vertices are written: 100 bytes with a stride of 32 take 3.
        uCount = uTargetStride ? uSize / uTargetStride : 0u;
        g_log.Printf("Mesh %s[%u]: %u bytes hold %u of its %u vertices in format 0x%lX\n", GetOwnerName().c_str(),
                     m_uMeshIndex, uSize, uCount, m_uVertexCount, dwFVF);
    }
    const TFVFLayout from = GetFVFLayout(m_dwFVF);
    const TFVFLayout to = GetFVFLayout(dwFVF);
    // The sets both formats have, up to the limit: 2 in the source and 4 in the target copy 2. The
    // loop below steps 8 bytes per set, two floats each.
    const unsigned uSets = std::min<unsigned>({from.textureCount, to.textureCount, s_uMaxCopiedTextureSets});
    for (unsigned i = 0; i < uCount; ++i)
    {
        const BYTE* pSource = vertices.data() + size_t(i) * m_uStride;
        BYTE* pTarget = static_cast<BYTE*>(pDestination) + size_t(i) * uTargetStride;
        std::memcpy(pTarget, pSource, 3 * sizeof(float));
        if (from.hasNormal && to.hasNormal)
            std::memcpy(pTarget + to.normalOffset, pSource + from.normalOffset, 3 * sizeof(float));
        if (from.hasDiffuse && to.hasDiffuse)
            std::memcpy(pTarget + to.diffuseOffset, pSource + from.diffuseOffset, sizeof(DWORD));
        for (unsigned s = 0; s < uSets; ++s)
            std::memcpy(pTarget + to.textureOffset + 8 * s, pSource + from.textureOffset + 8 * s, 2 * sizeof(float));
    }
}

// Converts the stored vertices, so elements missing from the new format are lost: going to a
// format without normals and back leaves zero normals.
void Mesh::SetFVF(DWORD dwFVF)
{
    if (dwFVF == m_dwFVF)
        return;
    const unsigned uStride = D3DXGetFVFVertexSize(dwFVF);
    // A refused format changes nothing, which keeps the rule that every vertex starts with a plain
    // XYZ position.
    if ((dwFVF & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || uStride < 3 * sizeof(float))
    {
        g_log.Printf("Mesh %s[%u]: vertex format 0x%lX has no position, the format stays 0x%lX\n",
                     GetOwnerName().c_str(), m_uMeshIndex, dwFVF, m_dwFVF);
        return;
    }
    const unsigned uSize = uStride * m_uVertexCount;
    auto pVertices = std::make_shared<std::vector<BYTE>>(uSize);
    CopyVertexData(*m_pVertices, pVertices->data(), uSize, dwFVF);
    // The smoothed copy must follow the format too, because UpdateVertexBuffer may put it into the
    // buffer later without computing it again.
    if (m_bSmoothed)
    {
        std::vector<BYTE> smoothed(uSize);
        CopyVertexData(m_smoothedVertices, smoothed.data(), uSize, dwFVF);
        m_smoothedVertices = std::move(smoothed);
    }
    m_pVertices = pVertices;
    m_dwFVF = dwFVF;
    m_uStride = uStride;
    m_pVertexBuffer = CreateVertexBuffer(GetNewBufferUsage(), GetBufferName());
    // Fills the new buffer with the version the old one held, so m_bBufferHoldsSmoothed stays true
    // to its contents.
    FillVertexBuffer(m_bBufferHoldsSmoothed ? m_smoothedVertices : *m_pVertices);
}

// The flag is set before the caller writes, and the next UpdateVertexBuffer clears it. Writes made
// after that need a new call to be picked up, and SetFVF replaces the array this pointer leads
// into.
BYTE* Mesh::GetVerticesForWriting()
{
    m_bVerticesChanged = true;
    return m_pVertices->data();
}

HRESULT Mesh::CopyVerticesToBuffer(IDirect3DVertexBuffer9* pBuffer) const
{
    if (!pBuffer)
        return E_POINTER;
    D3DVERTEXBUFFER_DESC desc;
    HRESULT hr = DX_CHECK(pBuffer->GetDesc(&desc));
    if (FAILED(hr))
        return hr;
    CVertexBufferLock lock(pBuffer, 0, 0, 0);
    if (!lock.Get())
        return lock.GetResult();
    // The target's own description gives size and format; a buffer created without an FVF reports
    // 0 and receives the mesh's bytes unconverted.
    CopyVertices(lock.Get(), desc.Size, desc.FVF);
    // The result of unlocking is passed on, so a failure at that point reaches the caller.
    return lock.Unlock();
}

// Keeps the buffer on the plain or the smoothed vertices as asked, and copies only when the
// vertices were written or the choice changed.
void Mesh::UpdateVertexBuffer(bool bWanted)
{
    if (m_bVerticesChanged)
    {
        // Written vertices reach the buffer once a frame, whoever wrote them how often.
        m_bVerticesChanged = false;
        // New vertices make the smoothed copy outdated. It is rebuilt now if wanted, otherwise on
        // the first later request.
        m_bSmoothed = false;
        if (bWanted)
            ComputeSmoothNormals();
        FillVertexBuffer(bWanted ? m_smoothedVertices : *m_pVertices);
        m_bBufferHoldsSmoothed = bWanted;
        return;
    }
    if (bWanted == m_bBufferHoldsSmoothed)
        return;
    if (bWanted && !m_bSmoothed)
        ComputeSmoothNormals();
    FillVertexBuffer(bWanted ? m_smoothedVertices : *m_pVertices);
    m_bBufferHoldsSmoothed = bWanted;
}

void Mesh::ComputeSmoothNormals()
{
    // Starting from a full copy means only normals need replacing. The flag is set even for
    // formats without normals, so the message below is not repeated on every switch and the buffer
    // simply gets the plain data.
    m_smoothedVertices = *m_pVertices;
    m_bSmoothed = true;
    if ((m_dwFVF & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || !(m_dwFVF & D3DFVF_NORMAL))
    {
        g_log.Printf("Mesh %s[%u]: vertex format 0x%lX has no normals to smooth\n", GetOwnerName().c_str(),
                     m_uMeshIndex, m_dwFVF);
        return;
    }
    // Vertices at one position (to 0.0001) share a key and, at the end, one normal.
    std::map<std::tuple<int32_t, int32_t, int32_t>, unsigned> keys;
    std::vector<unsigned> vertexKey(m_uVertexCount);
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        const D3DXVECTOR3* p = reinterpret_cast<const D3DXVECTOR3*>(m_pVertices->data() + size_t(i) * m_uStride);
        auto key = std::make_tuple(PositionKey(p->x), PositionKey(p->y), PositionKey(p->z));
        // A new position takes the next free number and a known one keeps its own: positions A, B,
        // A give 0, 1, 0.
        vertexKey[i] = keys.emplace(key, unsigned(keys.size())).first->second;
    }
    std::vector<D3DXVECTOR3> sums(keys.size(), D3DXVECTOR3(0.0f, 0.0f, 0.0f));
    std::vector<bool> hasFaces(keys.size(), false);
    const std::vector<WORD>& indices = *m_pIndices;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const D3DXVECTOR3* p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = reinterpret_cast<const D3DXVECTOR3*>(m_pVertices->data() + size_t(indices[t + k]) * m_uStride);
        D3DXVECTOR3 e1 = *p[2] - *p[0], e2 = *p[1] - *p[0], normal;
        D3DXVec3Cross(&normal, &e1, &e2);
        // Unit length makes each triangle count the same, whatever its area. Faces with normals
        // (0, 0, 1) and (1, 0, 0) sum to (1, 0, 1), which the last loop turns into about (0.707,
        // 0, 0.707).
        D3DXVec3Normalize(&normal, &normal);
        for (int k = 0; k < 3; ++k)
        {
            sums[vertexKey[indices[t + k]]] += normal;
            hasFaces[vertexKey[indices[t + k]]] = true;
        }
    }
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        // Where no triangle touches a position, there is no sum to normalise, and the vertex keeps
        // the normal it was loaded with.
        if (!hasFaces[vertexKey[i]])
            continue;
        D3DXVECTOR3 n;
        D3DXVec3Normalize(&n, &sums[vertexKey[i]]);
        std::memcpy(m_smoothedVertices.data() + size_t(i) * m_uStride + s_uNormalOffset, &n, sizeof(n));
    }
}

void Mesh::DumpInfo(const char* szFolder) const
{
    // The result is ignored because the folder may already exist; if it cannot be made, opening
    // the file fails and the function returns.
    CreateDirectoryA(szFolder, nullptr);
    const std::string strPath = std::string(szFolder) + "\\MeshInfo.txt";
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (!pFile)
        return;
    if (m_pMaterial)
    {
        const MaterialEffect& effect = m_pMaterial->GetEffect();
        if (effect.GetAmbientEffect())
            std::fprintf(pFile, "Ambient effect: %s [%u]\n", effect.GetAmbientEffectName().c_str(),
                         unsigned(effect.GetAmbientTechnique().GetPassCount()));
        // Without a selected technique the line shows an empty name and 0 passes.
        const Technique* pTechnique = effect.GetSelectedTechnique();
        std::fprintf(pFile, "Effect: %s; Technique: %s [%u]\n", effect.GetName().c_str(),
                     pTechnique ? pTechnique->GetName().c_str() : "",
                     pTechnique ? unsigned(pTechnique->GetPassCount()) : 0u);
    }
    std::fclose(pFile);
}
