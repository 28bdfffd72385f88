// A mesh: one drawable part of a geometry object.
//
// A mesh holds the vertex and index data of one pack mesh in system memory, its vertex format, the
// material it is drawn with (not owned; a default one made when the scene has none of the name is
// kept by the scene, or without a scene by the mesh itself), its pooled vertex and index buffers,
// the skinning records split off its vertices, a copy with smoothed normals, and its bounding box.
// It draws itself pass by pass through its material and tests its box against the current frustum,
// keeping the result until the planes or the world transform change. It picks with a line (through
// a triangle box tree once one is built), blends two vertex snapshots into its vertex buffer and
// tests its box against the scene's occluders. Meshes are shared through RefCounter: every owner
// takes a reference. The first draw under a technique that reads the tangent stream makes tangent
// frames (stream 1), which may split vertices: the mesh then describes the split vertex set for
// good, while copies made before keep the old data. A mesh with blend data can be drawn skinned:
// its bones are scene objects found by name, whose world matrices reach the technique's
// "BoneMatrices" each pass while the blend records go to a "BoneInfo" stream. Main thread only.
#pragma once

#include "Engine/BoxTreeNode.h"
#include "Engine/BufferManager.h"
#include "Engine/RefCounter.h"
#include "Engine/TangentFrames.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ScenePack
{
class Mesh;
}

class CDeviceManager;
class COcclusionCuller;
class GeomObject;
class Material;
class EffectVariable;
class Object;
class Scene;
class SoftwareMesh;
class Technique;

class Mesh : public RefCounter
{
public:
    // One vertex's skinning data: three weights, then four bone indices (255: no bone).
    struct TBlendRecord
    {
        float weights[3];
        BYTE bones[4];
    };
    typedef std::pair<std::string, BYTE> TBone;

    // Loads a pack mesh for the owner's mesh uMeshIndex. Counts the data does not hold, indices
    // past the vertices and blend parts that are not 16 bytes are logged and cut away. bOptimise
    // reorders faces and vertices for the vertex cache (not for skinned meshes). The material is
    // the scene's of the pack's material name, else a default one of that name (the scene keeps
    // it; pScene may be null, and the mesh then keeps it); the scene's patterns choose smoothing.
    Mesh(const ScenePack::Mesh& mesh, Scene* pScene, GeomObject* pOwner, unsigned uMeshIndex, bool bOptimise);
    // Shares data, buffers, material and occlusion culler with source.
    Mesh(const Mesh& source) = default;
    Mesh& operator=(const Mesh& source) = default;
    ~Mesh() override;

    // A copy with its own vertex data and vertex buffer ("<owner>_mesh%02u_clone"); indices,
    // index buffer and material stay shared, the occlusion culler is not. The caller takes the
    // first reference.
    Mesh* Clone() const;

    // Draws every pass of the material (one pass with useMaterial off or without a material).
    void Render(IDirect3DDevice9* pDevice);
    // The eight box corners in the owner's world against the current camera's frustum. Computed
    // again only when the planes or the device's world transform differ from the last test;
    // bRecompute false returns the last result.
    bool IsInFrustum(bool bRecompute);
    // Reorders the triangles of the index buffer by the mean distance of their corners (in
    // world, by world) to viewPoint: farthest first, or nearest first.
    void SortTriangles(const D3DXVECTOR3& viewPoint, const D3DXMATRIX& world, bool bFarthestFirst);
    // The mesh in white wireframe on the render device, and lines of the debug vector length (in
    // the owner's world) queued on the debug overlay: red along each vertex normal, and green along
    // the tangent and blue along the binormal once the tangent frames in use exist.
    void DrawDebugVectors();

    // The line origin + t x direction (world space, any t) against the triangles placed by world.
    // Without a box tree: the hit nearest to origin, and *pTriangle (may be null) its number in
    // the index buffer. With one: the first hit the tree finds, *pTriangle untouched. A miss (or
    // a world without inverse on the tree path) leaves the outs alone.
    bool Pick(D3DXVECTOR3* pHit, unsigned* pTriangle, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
              const D3DXMATRIX& world);
    // Builds the triangle box tree over the vertices as they are now; it is not updated when
    // they change, and a second call replaces it.
    void BuildBoxTree();
    const BoxTreeNode& GetBoxTree() const { return m_boxTree; }
    // Writes a x (1 - t) + b x t into the positions and normals of the vertex buffer; the rest of
    // each vertex stays. Vertex i blends snapshot vertex GetVertexMap()[i] once tangent frames
    // split vertices, else vertex i. False, and nothing written, when a snapshot lacks a vertex
    // the mesh needs.
    bool InterpolateFrames(const SoftwareMesh& a, const SoftwareMesh& b, float t);
    // Whether an active occluder of the culler hides the box placed by the wrapper's world
    // transform; kept for WasOccluded. Without culler, with the owner's occlusion test off or no
    // active occluder: not occluded.
    void TestOccluded();
    bool WasOccluded() const { return m_bOccluded; }
    // TestOccluded, then its result.
    bool IsOccluded();
    // The scene's occluders (not owned); null tests nothing.
    void SetOcclusionCuller(COcclusionCuller* pCuller) { m_pOcclusionCuller = pCuller; }
    COcclusionCuller* GetOcclusionCuller() const { return m_pOcclusionCuller; }

    // Corners of the box of all positions transformed by m; +/-FLT_MAX without vertices.
    void GetBoundsMin(D3DXVECTOR3* pOut, const D3DXMATRIX& m) const;
    void GetBoundsMax(D3DXVECTOR3* pOut, const D3DXMATRIX& m) const;
    // Box corners in object space, in the order min; max; then (min, min, max), (min, max, max),
    // (max, min, max), (max, min, min), (max, max, min), (min, max, min) by x, y, z.
    const std::vector<D3DXVECTOR3>& GetCorners() const { return m_corners; }

    // Copies the vertices into dst (size bytes) in format dwFVF (0: the mesh's own): position,
    // then normal, colour and up to three texture sets where both formats have them, the rest
    // zero. Vertices that do not fit are logged and left out.
    void CopyVertices(void* pDestination, unsigned uSize, DWORD dwFVF) const;
    // Rebuilds the vertex data (and the smoothed copy) in the format through CopyVertices, with a
    // vertex buffer of the new format's pool; copies made before keep the old data. A format
    // without a position is logged and refused.
    void SetFVF(DWORD dwFVF);
    // The vertex data for writing (shared with copies of the mesh): marks the vertices changed,
    // so that the next draw puts them into the vertex buffer once, however often this is called.
    BYTE* GetVerticesForWriting();
    bool AreVerticesChanged() const { return m_bVerticesChanged; }
    // CopyVertices into the whole buffer in the buffer's own format; a failing lock's result.
    HRESULT CopyVerticesToBuffer(IDirect3DVertexBuffer9* pBuffer) const;
    // Makes the vertex buffer hold the smoothed (bWanted) or the plain vertices.
    void UpdateVertexBuffer(bool bWanted);
    // Fills the smoothed copy: every position (to 0.0001) gets the mean of the face normals
    // meeting there. A format without position and normal is logged and copied unchanged.
    void ComputeSmoothNormals();
    // Writes "MeshInfo.txt" into the folder (made when missing): the effects the mesh draws with.
    void DumpInfo(const char* szFolder) const;

    unsigned GetVertexCount() const { return m_uVertexCount; }
    unsigned GetIndexCount() const { return 3 * m_uTriangleCount; }
    unsigned GetTriangleCount() const { return m_uTriangleCount; }
    WORD GetIndex(unsigned i) const { return (*m_pIndices)[i]; }
    const std::vector<BYTE>& GetVertices() const { return *m_pVertices; }
    const std::vector<WORD>& GetIndices() const { return *m_pIndices; }
    const std::vector<BYTE>& GetSmoothedVertices() const { return m_smoothedVertices; }
    DWORD GetFVF() const { return m_dwFVF; }
    unsigned GetStride() const { return m_uStride; }
    unsigned GetBoneCount() const { return static_cast<unsigned>(m_bones.size()); }
    const TBone& GetBone(unsigned i) const { return m_bones[i]; }
    const std::vector<TBlendRecord>& GetBlendData() const { return m_blendData; }
    Material* GetMaterial() const { return m_pMaterial; }
    // Also takes the material's transparency; null keeps the flag.
    void SetMaterial(Material* pMaterial);
    // The next draw looks at the material's technique afresh.
    void ClearCachedTechnique()
    {
        m_pCachedTechnique = nullptr;
        m_bOmniPass = false;
    }
    bool IsTransparent() const { return m_bTransparent; }
    void SetTransparent(bool bTransparent) { m_bTransparent = bTransparent; }
    // A D3DRS_CULLMODE value forced while drawing; 0 leaves the material's.
    void SetCullMode(DWORD dwCullMode) { m_dwCullMode = dwCullMode; }
    DWORD GetCullMode() const { return m_dwCullMode; }
    void SetVisibilityTest(bool bTest) { m_bVisibilityTest = bTest; }
    bool GetVisibilityTest() const { return m_bVisibilityTest; }
    // true: the caller sets the vertex format and shaders itself.
    void SetExternalVertexFormat(bool bExternal) { m_bSetVertexFormat = !bExternal; }
    void SetUseMaterial(bool bUse) { m_bUseMaterial = bUse; }
    void SetDumpInfo(bool bDump) { m_bDumpInfo = bDump; }
    GeomObject* GetOwner() const { return m_pOwner; }
    void SetOwner(GeomObject* pOwner, unsigned uMeshIndex);
    unsigned GetMeshIndex() const { return m_uMeshIndex; }
    bool IsSkinned() const { return m_bSkinned; }
    bool NeedsSmoothNormals() const { return m_bSmoothNormals; }

    const std::shared_ptr<CManagedVertexBuffer>& GetVertexBuffer() const { return m_pVertexBuffer; }
    const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_pIndexBuffer; }
    // The Direct3D buffer the vertices are uploaded to (uploading them now).
    IDirect3DVertexBuffer9* GetD3DVertexBuffer() const;
    // Replaces the vertex buffer by one of this usage (same contents) when the usage differs;
    // every vertex buffer made later takes it too.
    void SetVertexBufferUsage(DWORD dwUsage);
    DWORD GetVertexBufferUsage() const;
    // Drops the mesh's shares of its buffers.
    void ReleaseBuffers();

    // Counters of the drawing, for statistics.
    static unsigned GetDrawnTriangleCount();
    static unsigned GetDrawCallCount();
    static void ResetDrawCounters();
    // Whether meshes loaded from now on may be reordered for the vertex cache (on at start).
    static void SetOptimiseMeshes(bool bOptimise);
    // World units of the debug normal lines.
    static float GetDebugVectorLength();
    static void SetDebugVectorLength(float fLength);

    // Tangent frames of the variant in use (the smoothed one when the owner smooths its normals):
    // read from the cache when it is switched on and has both files, else generated.
    void EnsureTangents();
    // Frames of one variant, generated unless bLoaded (the cache has just filled vertexMap,
    // indices32 and the tangent buffer), then the vertex and index data and buffers over the new
    // vertex set. A split set that 16-bit indices cannot draw is refused with a log line: the
    // vertices keep their numbers and get unsplit frames.
    void PrepareTangents(bool bSmoothed, bool bLoaded);
    // Reads "<owner><index>.mend" and ".tbn" (".mends" and ".tbns" for bSmoothed) through the main
    // storage, whose "Tangents" folder comes first from the first call on. The owner's name is
    // made one file name (separators, dots and the other characters Windows refuses in names
    // become '_'), never a path. The ".mend" file ends in a checksum of the vertices and
    // triangles the frames were made from. False, and the mesh unchanged, when a file is
    // missing or does not fit the mesh (logged), a file without the checksum or with another
    // one included.
    bool LoadTangentCache(bool bSmoothed);
    // Writes both cache files of the variant into the folder "Tangents" of the current folder;
    // nothing before the variant's frames exist.
    void SaveTangentCache(bool bSmoothed) const;
    // The 32-byte tangent records (stream 1) of a variant; null until made.
    const std::shared_ptr<CManagedVertexBuffer>& GetTangentBuffer(bool bSmoothed) const
    {
        return bSmoothed ? m_pSmoothedTangentBuffer : m_pTangentBuffer;
    }
    // After the frames are made: each vertex's source vertex, and the triangles over the vertices.
    const std::vector<uint32_t>& GetVertexMap() const { return m_vertexMap; }
    const std::vector<uint32_t>& GetIndices32() const { return m_indices32; }

    // Switching on makes the "BoneInfo" stream when there is blend data and none yet, and turns
    // the frustum and occlusion tests off for good (a skin leaves its box).
    void SetSkinned(bool bSkinned);
    // Fills the pooled "BoneInfo" stream (16 bytes a vertex) from the blend records, replacing any
    // earlier one: an index of no bone (255, or not below the bone count) goes in as 0, weight 0.
    void CreateBoneInfoBuffer();
    // Finds every bone's scene object and its bind matrix. A bone that names no object, or whose
    // bind pose has no inverse, follows the owner (logged).
    void PrepareBones();
    // Uploads the bone rows to the technique's "BoneMatrices" and binds "BoneInfo" at uStream.
    // Returns the next free stream: uStream + 1, or uStream when nothing could be bound.
    UINT ApplySkinning(IDirect3DDevice9* pDevice, UINT uStream);
    // Appends the suffix to every bone name; the next skinned draw finds the bones again.
    void AddBoneNameSuffix(const std::string& strSuffix);
    // Gives the bone of that name a new one; the next skinned draw finds the bones again.
    void RenameBone(const std::string& strOld, const std::string& strNew);
    // One white box per found bone object on the debug overlay, spanning the bone's children and
    // at least a tenth of the smallest extent of the mesh's box.
    void DrawBoneBoxes();
    const std::shared_ptr<CManagedVertexBuffer>& GetBoneInfoBuffer() const { return m_pBoneInfoBuffer; }
    bool AreBonesPrepared() const { return m_bBonesPrepared; }
    // After PrepareBones: per bone index its object (null: none) and bind matrix.
    const std::vector<Object*>& GetBoneObjects() const { return m_boneObjects; }
    const std::vector<D3DXMATRIX>& GetBindMatrices() const { return m_bindMatrices; }
    // The rows uploaded by the last ApplySkinning, three float4 values a bone.
    const std::vector<D3DXVECTOR4>& GetBoneRows() const { return m_boneRows; }

private:
    std::string GetOwnerName() const;
    void CopyVertexData(const std::vector<BYTE>& vertices, void* pDestination, unsigned uSize, DWORD dwFVF) const;
    std::string GetBufferName() const;
    void LoadVertices(const ScenePack::Mesh& mesh);
    void SplitBlendData();
    void LoadIndices(const ScenePack::Mesh& mesh);
    void DropOutOfRangeTriangles();
    void ComputeBounds();
    void CreateBuffers(bool bOptimise);
    bool OptimiseFaces();
    bool OptimiseVertices();
    void FillVertexBuffer(const std::vector<BYTE>& vertices);
    void ChooseMaterial(const ScenePack::Mesh& mesh);
    void UseFirstTexCoordsForLightMap();
    DWORD GetNewBufferUsage() const;
    std::shared_ptr<CManagedVertexBuffer> CreateVertexBuffer(DWORD dwUsage, const std::string& strName) const;
    void RefreshTechnique();
    void RenderPass(IDirect3DDevice9* pDevice, int iPass, bool bMaterial);
    void DumpPass(int iPass) const;
    void SetWireframeStates(CDeviceManager* pManager) const;
    void AddNormalLines() const;
    UINT BindTangentStream(IDirect3DDevice9* pDevice, bool bMaterial);
    void AddTangentLines() const;
    unsigned GetBumpTexCoordSet() const;
    std::vector<TTangentVertex> ReadTangentSources(bool bSmoothed);
    void GenerateFrames(bool bSmoothed, TTangentFrames* pFrames);
    bool IsSplitFree() const;
    void RebuildVertexBuffer();
    void RebuildIndexBuffer();
    std::shared_ptr<CManagedVertexBuffer> MakeTangentBuffer(unsigned uVertices) const;
    void CreateTangentBuffer(bool bSmoothed, const std::vector<TTangentFrame>& frames);
    std::string GetCacheFileName(bool bSmoothed, bool bFrames) const;
    // What the frames of a variant are made from: the vertex format, the unsplit vertices and
    // triangles, the texture set they follow.
    uint64_t GetTangentSourceChecksum(bool bSmoothed) const;
    UINT BindSkinStream(IDirect3DDevice9* pDevice, UINT uStream);
    void SetBoneFallback(unsigned uIndex);
    bool FindBoneVariable();
    void UnbindBoneRows(const std::shared_ptr<EffectVariable>& pVariable) const;
    void FillBoneRows();
    unsigned ClipBoneRowCount(const EffectVariable& variable);
    void AddBoneBox(Object* pBone, float fMinimum) const;

    std::shared_ptr<std::vector<BYTE>> m_pVertices;
    bool m_bVerticesChanged = false;
    std::vector<BYTE> m_smoothedVertices;
    bool m_bSmoothed = false;
    unsigned m_uVertexCount = 0;
    std::shared_ptr<std::vector<WORD>> m_pIndices;
    unsigned m_uTriangleCount = 0;
    Material* m_pMaterial = nullptr;
    // The default material made when the pack's one is missing; shared with copies.
    std::shared_ptr<Material> m_pOwnMaterial;
    const Technique* m_pCachedTechnique = nullptr;
    int m_iCachedTechniqueSerial = 0;
    bool m_bOmniPass = false;
    DWORD m_dwFVF = 0;
    std::vector<TBlendRecord> m_blendData;
    bool m_bTransparent = false;
    std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
    unsigned m_uStride = 0;
    std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
    DWORD m_dwCullMode = 0;
    D3DXVECTOR3 m_boundsMin = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_boundsMax = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    std::vector<D3DXVECTOR3> m_corners;
    D3DXPLANE m_frustumPlanes[6] = {};
    bool m_bInFrustum = false;
    bool m_bFrustumTested = false;
    D3DXMATRIX m_frustumWorld;
    bool m_bVisibilityTest = true;
    bool m_bSetVertexFormat = true;
    bool m_bUseMaterial = true;
    std::vector<TBone> m_bones;
    bool m_bDumpInfo = false;
    GeomObject* m_pOwner = nullptr;
    unsigned m_uMeshIndex = 0;
    bool m_bBufferHoldsSmoothed = false;
    bool m_bUsageOverridden = false;
    DWORD m_dwVertexBufferUsage = 0;
    Scene* m_pScene = nullptr;
    bool m_bSmoothNormals = false;
    COcclusionCuller* m_pOcclusionCuller = nullptr;
    bool m_bOccluded = false;
    // The vertex positions the box tree was built over, and its root.
    std::vector<D3DXVECTOR3> m_positions;
    BoxTreeNode m_boxTree;
    // Tangent records for the plain and for the smoothed normals; shared with copies.
    std::shared_ptr<CManagedVertexBuffer> m_pTangentBuffer;
    std::shared_ptr<CManagedVertexBuffer> m_pSmoothedTangentBuffer;
    std::vector<uint32_t> m_vertexMap;
    std::vector<uint32_t> m_indices32;
    // Per variant (plain, smoothed), the source checksum its frames were made or read with.
    uint64_t m_tangentSourceChecksums[2] = {0, 0};
    // Skinning: the "BoneInfo" stream (shared with copies), per bone index its object and bind
    // matrix, and the rows "BoneMatrices" points at while the mesh lives.
    std::shared_ptr<CManagedVertexBuffer> m_pBoneInfoBuffer;
    std::vector<D3DXMATRIX> m_bindMatrices;
    std::vector<Object*> m_boneObjects;
    std::vector<bool> m_boneFound;
    std::vector<D3DXVECTOR4> m_boneRows;
    bool m_bSkinned = false;
    const Material* m_pBoneMaterial = nullptr;
    std::weak_ptr<EffectVariable> m_pBoneVariable;
    bool m_bBonesPrepared = false;
    bool m_bBoneCapacityLogged = false;
};

// An object's rest pose: the first key frame of it and of each ancestor up to the root,
// multiplied child first (identity for an object without key frames).
D3DXMATRIX BindPoseMatrix(Object* pObject);

// Whether meshes read their tangent frames from the "Tangents" cache before generating them (off
// at start).
void SetTangentCacheEnabled(bool bEnabled);
