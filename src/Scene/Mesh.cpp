/*
 * Turns a packed mesh record into vertex and index arrays in memory, then into pooled Direct3D
 * buffers, and looks after the material, copies and buffer usage that go with them. The
 * constructor fixes the order: vertices first, because the index check needs the final vertex
 * count, then indices, bounds, buffers and material. The arrays remain the source for bounds,
 * format conversion and smoothing, while the buffers are what the device draws. Skinned vertices
 * are split on loading, so the main array holds plain positions and a parallel array holds one
 * blend record per vertex. The triangle and draw-call counters and the optimisation switch are
 * shared by all meshes.
 */
#include "Engine/Mesh.h"

#include "Engine/DXCheck.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/WinUtils.h"

#include "Scene.pb.h"

#include <d3dx9.h>
#include <meshoptimizer.h>

#include <cfloat>
#include <cstring>

namespace
{
// The 16-bit index buffers cannot address more.
const unsigned s_uMaxIndexedVertices = 65535;
// Also shares bits with position formats other than XYZB4, so a match only leads to
// SplitBlendData, which checks the real size of the blend part.
const DWORD s_dwBlendMask = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4;
const unsigned s_uBlendRecordBytes = 16;
const unsigned s_uPositionBytes = 12;

// Read once per mesh, in the constructor: changing it later leaves existing meshes as they are.
bool s_bOptimiseMeshes = true;
float s_fDebugVectorLength = 0.01f;

// Relies on the position being the first element of a vertex and on i being below the vertex
// count; nothing is checked here. The size_t product keeps large offsets from wrapping in 32 bits.
const D3DXVECTOR3& PositionAt(const std::vector<BYTE>& vertices, unsigned uStride, unsigned i)
{
    return *reinterpret_cast<const D3DXVECTOR3*>(vertices.data() + size_t(i) * uStride);
}
}

unsigned g_uMeshTrianglesDrawn = 0;
unsigned g_uMeshDrawCalls = 0;

// Each step uses results of the earlier ones, so the order matters: the FVF and vertex count from
// LoadVertices serve the index check, the bounds, the buffers and the light map choice.
Mesh::Mesh(const ScenePack::Mesh& mesh, Scene* pScene, GeomObject* pOwner, unsigned uMeshIndex, bool bOptimise)
    : m_pVertices(std::make_shared<std::vector<BYTE>>()), m_pIndices(std::make_shared<std::vector<WORD>>()),
      m_pOwner(pOwner), m_uMeshIndex(uMeshIndex), m_pScene(pScene)
{
    D3DXMatrixIdentity(&m_frustumWorld);
    LoadVertices(mesh);
    LoadIndices(mesh);
    ComputeBounds();
    // The smooth-normals patterns are the scene's; a mesh without a scene never smooths.
    m_bSmoothNormals = pScene && pScene->NeedsSmoothNormals(GetOwnerName());
    // Blended meshes are left in their packed order, because OptimiseVertices moves vertices but
    // not m_blendData, and record i must go on describing vertex i.
    CreateBuffers(m_blendData.empty() && bOptimise && s_bOptimiseMeshes);
    UpdateVertexBuffer(m_bSmoothNormals);
    ChooseMaterial(mesh);
    if (!m_blendData.empty())
        for (const ScenePack::Bone& bone : mesh.bone())
            m_bones.emplace_back(bone.name(), static_cast<BYTE>(bone.index()));
}

Mesh::~Mesh()
{
    UnbindBoneRows(m_pBoneVariable.lock());
}

std::string Mesh::GetOwnerName() const
{
    // The qualified call takes Object's own GetName even if a derived class overrides it. Without
    // an owner the name is empty, which the log lines and buffer names accept.
    return m_pOwner ? m_pOwner->Object::GetName() : std::string();
}

std::string Mesh::GetBufferName() const
{
    // Owner "Box" with mesh index 3 gives "Box_mesh03".
    return GetOwnerName() + FormatString("_mesh%02u", m_uMeshIndex);
}

// Settles format, stride and count together. The count is the smaller of what the record declares
// and what its bytes hold, so later loops can trust m_uVertexCount as their limit.
void Mesh::LoadVertices(const ScenePack::Mesh& mesh)
{
    m_dwFVF = static_cast<DWORD>(mesh.vertexformat());
    if (m_dwFVF & D3DFVF_DIFFUSE)
        g_log.Printf("Object %s[%u] have vertex color.\n", GetOwnerName().c_str(), m_uMeshIndex);
    m_uStride = D3DXGetFVFVertexSize(m_dwFVF);
    if (mesh.numvertices() > int(s_uMaxIndexedVertices))
        g_log.Printf("ERROR: Object %s contain more than 65535 vertices\n", GetOwnerName().c_str());
    unsigned uCount = mesh.numvertices() > 0 ? unsigned(mesh.numvertices()) : 0u;
    // Bounds, picking and smoothing read a position at the start of every vertex.
    if (m_uStride < s_uPositionBytes)
    {
        // Testing the stride first also keeps a stride of zero out of the division in the next
        // branch.
        g_log.Printf("Mesh %s[%u]: vertex format 0x%lX has no vertex size with a position, vertices ignored\n",
                     GetOwnerName().c_str(), m_uMeshIndex, m_dwFVF);
        uCount = 0;
    }
    else if (mesh.vertices().size() / m_uStride < uCount)
    {
        // With a stride of 32, 330 bytes hold 10 whole vertices; if 12 are declared the count
        // becomes 10 and the 10 bytes left over are not copied.
        const unsigned uHeld = unsigned(mesh.vertices().size() / m_uStride);
        g_log.Printf("Mesh %s[%u]: %u vertices declared, the data holds %u\n", GetOwnerName().c_str(), m_uMeshIndex,
                     uCount, uHeld);
        uCount = uHeld;
    }
    m_uVertexCount = uCount;
    const BYTE* pBytes = reinterpret_cast<const BYTE*>(mesh.vertices().data());
    m_pVertices->assign(pBytes, pBytes + size_t(uCount) * m_uStride);
    if (m_dwFVF & s_dwBlendMask)
        SplitBlendData();
}

// The blend part (three weights and four bone bytes after the position) moves into m_blendData,
// and the vertex becomes a plain XYZ vertex with the rest of its elements.
void Mesh::SplitBlendData()
{
    // For XYZB4 with LASTBETA_UBYTE4, a normal and one two-float texture set, the old stride is 12
    // + 16 + 12 + 8 = 48 and the plain one is 32. The difference is the 16 bytes the check below
    // asks for.
    const DWORD dwPlainFVF = (m_dwFVF & ~s_dwBlendMask) | D3DFVF_XYZ;
    const unsigned uPlainStride = D3DXGetFVFVertexSize(dwPlainFVF);
    const unsigned uOldStride = m_uStride;
    const std::vector<BYTE> old = std::move(*m_pVertices);
    // A moved-from vector has unspecified contents, so it is emptied before it is filled again or
    // left empty by the early return.
    m_pVertices->clear();
    // Format and stride change before the check, so a rejected mesh still describes itself
    // consistently: a plain format, no vertices and no blend data, which also means the
    // constructor loads no bones.
    m_dwFVF = dwPlainFVF;
    m_uStride = uPlainStride;
    if (uOldStride != uPlainStride + s_uBlendRecordBytes)
    {
        g_log.Printf("Mesh %s[%u]: vertex format carries %u bytes of blend data, not 16: vertices ignored\n",
                     GetOwnerName().c_str(), m_uMeshIndex, uOldStride - uPlainStride);
        m_uVertexCount = 0;
        return;
    }
    m_pVertices->resize(size_t(m_uVertexCount) * uPlainStride);
    m_blendData.resize(m_uVertexCount);
    const unsigned uRest = uPlainStride - s_uPositionBytes;
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        const BYTE* pSource = old.data() + size_t(i) * uOldStride;
        BYTE* pTarget = m_pVertices->data() + size_t(i) * uPlainStride;
        std::memcpy(pTarget, pSource, s_uPositionBytes);
        std::memcpy(&m_blendData[i], pSource + s_uPositionBytes, s_uBlendRecordBytes);
        // The rest of the vertex closes the gap. In the 48-byte example the 20 bytes from offset
        // 28 move to offset 12.
        std::memcpy(pTarget + s_uPositionBytes, pSource + s_uPositionBytes + s_uBlendRecordBytes, uRest);
    }
}

void Mesh::LoadIndices(const ScenePack::Mesh& mesh)
{
    // The record counts indices, not triangles, and an incomplete last triangle is dropped: 10
    // indices give 3 triangles.
    unsigned uTriangles = mesh.numindices() > 0 ? unsigned(mesh.numindices()) / 3 : 0u;
    // A triangle takes 6 bytes, so 20 bytes of index data hold 3.
    const unsigned uHeld = unsigned(mesh.indices().size() / (3 * sizeof(WORD)));
    if (uHeld < uTriangles)
    {
        g_log.Printf("Mesh %s[%u]: %u triangles declared, the index data holds %u\n", GetOwnerName().c_str(),
                     m_uMeshIndex, uTriangles, uHeld);
        uTriangles = uHeld;
    }
    m_pIndices->resize(size_t(uTriangles) * 3);
    if (uTriangles)
        std::memcpy(m_pIndices->data(), mesh.indices().data(), m_pIndices->size() * sizeof(WORD));
    m_uTriangleCount = uTriangles;
    // Must come after m_uTriangleCount is set, since it lowers that count when it removes
    // something.
    DropOutOfRangeTriangles();
}

// A triangle naming a vertex the mesh does not have would make the device read past the data.
void Mesh::DropOutOfRangeTriangles()
{
    std::vector<WORD>& indices = *m_pIndices;
    size_t nKept = 0;
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
    {
        if (indices[i] >= m_uVertexCount || indices[i + 1] >= m_uVertexCount || indices[i + 2] >= m_uVertexCount)
            continue;
        // Compacts in place: nKept never runs ahead of i, so a kept triangle is not written over
        // one still to be read. Order and winding of the kept triangles stay the same.
        for (size_t k = 0; k < 3; ++k)
            indices[nKept + k] = indices[i + k];
        nKept += 3;
    }
    if (nKept == indices.size())
        return;
    g_log.Printf("Mesh %s[%u]: %u triangles name vertices past the %u there are, dropped\n", GetOwnerName().c_str(),
                 m_uMeshIndex, unsigned((indices.size() - nKept) / 3), m_uVertexCount);
    indices.resize(nKept);
    m_uTriangleCount = unsigned(nKept / 3);
}

void Mesh::ComputeBounds()
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    GetBoundsMin(&m_boundsMin, identity);
    GetBoundsMax(&m_boundsMax, identity);
    // The corners are in the mesh's own space; IsInFrustum moves them to world space. Without
    // vertices the minimum stays at FLT_MAX and the maximum at -FLT_MAX, an inverted box.
    const D3DXVECTOR3& a = m_boundsMin;
    const D3DXVECTOR3& b = m_boundsMax;
    m_corners = {D3DXVECTOR3(a.x, a.y, a.z), D3DXVECTOR3(b.x, b.y, b.z), D3DXVECTOR3(a.x, a.y, b.z),
                 D3DXVECTOR3(a.x, b.y, b.z), D3DXVECTOR3(b.x, a.y, b.z), D3DXVECTOR3(b.x, a.y, a.z),
                 D3DXVECTOR3(b.x, b.y, a.z), D3DXVECTOR3(a.x, b.y, a.z)};
}

// Transforms every vertex instead of the stored box, so the result stays tight under rotation, at
// a cost that grows with the vertex count.
void Mesh::GetBoundsMin(D3DXVECTOR3* pOut, const D3DXMATRIX& m) const
{
    *pOut = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &PositionAt(*m_pVertices, m_uStride, i), &m);
        D3DXVec3Minimize(pOut, pOut, &p);
    }
}

void Mesh::GetBoundsMax(D3DXVECTOR3* pOut, const D3DXMATRIX& m) const
{
    *pOut = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (unsigned i = 0; i < m_uVertexCount; ++i)
    {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &PositionAt(*m_pVertices, m_uStride, i), &m);
        D3DXVec3Maximize(pOut, pOut, &p);
    }
}

DWORD Mesh::GetNewBufferUsage() const
{
    // A usage set through SetVertexBufferUsage also holds for buffers made later, by Clone or
    // SetFVF. Otherwise blended meshes get a dynamic buffer and the others a static one.
    if (m_bUsageOverridden)
        return m_dwVertexBufferUsage | D3DUSAGE_WRITEONLY;
    return (m_blendData.empty() ? 0u : DWORD(D3DUSAGE_DYNAMIC)) | D3DUSAGE_WRITEONLY;
}

std::shared_ptr<CManagedVertexBuffer> Mesh::CreateVertexBuffer(DWORD dwUsage, const std::string& strName) const
{
    return CVertexBufferManager::GetInstance()->CreateBuffer(m_uStride * m_uVertexCount, m_dwFVF, dwUsage,
                                                              D3DPOOL_DEFAULT, false, strName);
}

void Mesh::CreateBuffers(bool bOptimise)
{
    const std::string strName = GetBufferName();
    m_pIndexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(
        DWORD(m_pIndices->size() * sizeof(WORD)), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, strName);
    // Runs before either buffer is filled, so both receive the reordered data. When OptimiseFaces
    // fails, the vertices are not touched either.
    if (bOptimise && m_uTriangleCount > 0)
        bOptimise = OptimiseFaces() && OptimiseVertices();
    if (!m_pIndices->empty())
        std::memcpy(m_pIndexBuffer->GetData(true), m_pIndices->data(), m_pIndices->size() * sizeof(WORD));
    m_pVertexBuffer = CreateVertexBuffer(GetNewBufferUsage(), strName);
    FillVertexBuffer(*m_pVertices);
}

// Triangles in the order that suits the vertex cache. meshoptimizer stands in for the D3DX call,
// which Wine answers with the faces reversed; the outcome is the same on every system.
bool Mesh::OptimiseFaces()
{
    // The calls work on 32-bit indices, so the 16-bit list is widened here and narrowed again at
    // the end; the values do not change, only the order of the triangles.
    std::vector<unsigned> source(m_pIndices->begin(), m_pIndices->end());
    for (unsigned uIndex : source)
        if (uIndex >= m_uVertexCount)
        {
            g_log.Printf("FAILED to optimize mesh (parent object %s) index buffer: %s\n", GetOwnerName().c_str(),
                         GetDXErrorName(E_INVALIDARG));
            return false;
        }
    std::vector<unsigned> ordered(source.size());
    meshopt_optimizeVertexCache(ordered.data(), source.data(), source.size(), m_uVertexCount);
    m_pIndices->assign(ordered.begin(), ordered.end());
    return true;
}

// Vertices in the order the triangles first use them: vertex i moves to remap[i] and every index
// k becomes remap[k]. Vertices no triangle uses keep their order behind the used ones, so the
// count stays and the remap stays a permutation.
bool Mesh::OptimiseVertices()
{
    std::vector<unsigned> indices(m_pIndices->begin(), m_pIndices->end());
    std::vector<unsigned> remap(m_uVertexCount);
    unsigned uNext = unsigned(meshopt_optimizeVertexFetchRemap(remap.data(), indices.data(), indices.size(),
                                                                m_uVertexCount));
    // The library marks unused vertices with ~0u. With four vertices and the triangle 2, 0, 3, it
    // sets remap[2]=0, remap[0]=1 and remap[3]=2 and returns 3; vertex 1 then gets 3 and uNext
    // ends at 4, the vertex count.
    for (unsigned& uTarget : remap)
        if (uTarget == ~0u)
            uTarget = uNext++;
    if (uNext != m_uVertexCount)
    {
        g_log.Printf("FAILED to optimize mesh (parent object %s) vertex buffer: %s\n", GetOwnerName().c_str(),
                     GetDXErrorName(E_FAIL));
        return false;
    }
    std::vector<BYTE> reordered(m_pVertices->size());
    for (unsigned i = 0; i < m_uVertexCount; ++i)
        std::memcpy(reordered.data() + size_t(remap[i]) * m_uStride, m_pVertices->data() + size_t(i) * m_uStride,
                    m_uStride);
    *m_pVertices = std::move(reordered);
    // Vertices and indices have to change together, or the triangles would name the wrong
    // vertices. Both are written only after the count check has passed.
    for (WORD& wIndex : *m_pIndices)
        wIndex = static_cast<WORD>(remap[wIndex]);
    return true;
}

void Mesh::FillVertexBuffer(const std::vector<BYTE>& vertices)
{
    // A missing or too small buffer is left as it is, without a log line or an error for the
    // caller.
    if (!vertices.empty() && m_pVertexBuffer && m_pVertexBuffer->GetSize() >= vertices.size())
        std::memcpy(m_pVertexBuffer->GetData(true), vertices.data(), vertices.size());
}

void Mesh::ChooseMaterial(const ScenePack::Mesh& mesh)
{
    m_pMaterial = m_pScene ? m_pScene->GetMaterial(mesh.materialname()) : nullptr;
    if (m_pMaterial)
        UseFirstTexCoordsForLightMap();
    else
    {
        // A default material of the name: the scene keeps it and deletes it with itself; without
        // a scene it goes with the last copy of the mesh.
        Material* pDefault = new Material();
        pDefault->SetName(mesh.materialname());
        if (m_pScene)
            m_pScene->KeepMaterial(pDefault);
        else
            m_pOwnMaterial.reset(pDefault);
        m_pMaterial = pDefault;
    }
    m_bTransparent = m_pMaterial->HasAlphaMap();
}

// A vertex with one coordinate set has nothing else for its light map to sample.
void Mesh::UseFirstTexCoordsForLightMap()
{
    Map* pLightMap = m_pMaterial->GetEffect().GetMap(MaterialEffect::SlotLight);
    // The format holds the number of texture sets in its own bit field: XYZ, NORMAL and TEX1 make
    // 0x112, where the field reads 1.
    if (pLightMap && (m_dwFVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT == 1)
    {
        pLightMap->SetTexCoordIndex(0);
        pLightMap->SetChanged(true);
    }
}

Mesh* Mesh::Clone() const
{
    // The copy constructor shares whatever is held by shared pointer. Vertices and vertex buffer
    // are replaced below, so the clone can be changed on its own, while the index array and index
    // buffer stay common to both.
    Mesh* pClone = new Mesh(*this);
    pClone->m_pOcclusionCuller = nullptr;
    pClone->m_bOccluded = false;
    pClone->m_pVertices = std::make_shared<std::vector<BYTE>>(*m_pVertices);
    pClone->m_pVertexBuffer = CreateVertexBuffer(GetNewBufferUsage(), GetBufferName() + "_clone");
    // Copies the buffer and not the array, so the clone's buffer holds plain or smoothed normals
    // just as the copied m_bBufferHoldsSmoothed says.
    if (m_pVertexBuffer && m_pVertexBuffer->GetSize())
        std::memcpy(pClone->m_pVertexBuffer->GetData(true), m_pVertexBuffer->GetData(false),
                    m_pVertexBuffer->GetSize());
    return pClone;
}

void Mesh::SetOwner(GeomObject* pOwner, unsigned uMeshIndex)
{
    m_pOwner = pOwner;
    m_uMeshIndex = uMeshIndex;
}

void Mesh::SetMaterial(Material* pMaterial)
{
    m_pMaterial = pMaterial;
    // A null material leaves the transparency flag at its last value; Render then draws a single
    // pass without a material.
    if (pMaterial)
        m_bTransparent = pMaterial->HasAlphaMap();
}

IDirect3DVertexBuffer9* Mesh::GetD3DVertexBuffer() const
{
    return m_pVertexBuffer ? m_pVertexBuffer->GetBuffer() : nullptr;
}

namespace
{
// The same contents in a new buffer of that usage, when the usage differs.
void ChangeUsage(std::shared_ptr<CManagedVertexBuffer>& pBuffer, DWORD dwUsage, const std::string& strName)
{
    if (!pBuffer || pBuffer->GetUsage() == dwUsage)
        return;
    // Keeps the old buffer alive after pBuffer is replaced, until its contents have been copied.
    std::shared_ptr<CManagedVertexBuffer> pOld = pBuffer;
    pBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(pOld->GetSize(), pOld->GetFormat(), dwUsage,
                                                                pOld->GetMemoryPool(), pOld->IsSeparate(), strName);
    if (pOld->GetSize())
        std::memcpy(pBuffer->GetData(true), pOld->GetData(false), pOld->GetSize());
}
}

void Mesh::SetVertexBufferUsage(DWORD dwUsage)
{
    ChangeUsage(m_pVertexBuffer, dwUsage, GetBufferName());
    // Of the two tangent buffers, the one that goes with the smoothing setting is converted.
    ChangeUsage(m_bSmoothNormals ? m_pSmoothedTangentBuffer : m_pTangentBuffer, dwUsage, GetBufferName());
    m_bUsageOverridden = true;
    m_dwVertexBufferUsage = dwUsage;
}

DWORD Mesh::GetVertexBufferUsage() const
{
    // Without a buffer, the answer is the usage the next one would be created with.
    return m_pVertexBuffer ? m_pVertexBuffer->GetUsage() : GetNewBufferUsage();
}

void Mesh::ReleaseBuffers()
{
    // Drops this mesh's references alone; a clone sharing the index buffer keeps it. The arrays
    // stay, so CopyVertices still works, while Render returns before drawing.
    m_pVertexBuffer.reset();
    m_pIndexBuffer.reset();
}

unsigned Mesh::GetDrawnTriangleCount()
{
    return g_uMeshTrianglesDrawn;
}

unsigned Mesh::GetDrawCallCount()
{
    return g_uMeshDrawCalls;
}

void Mesh::ResetDrawCounters()
{
    g_uMeshTrianglesDrawn = 0;
    g_uMeshDrawCalls = 0;
}

void Mesh::SetOptimiseMeshes(bool bOptimise)
{
    s_bOptimiseMeshes = bOptimise;
}

float Mesh::GetDebugVectorLength()
{
    return s_fDebugVectorLength;
}

void Mesh::SetDebugVectorLength(float fLength)
{
    s_fDebugVectorLength = fLength;
}
