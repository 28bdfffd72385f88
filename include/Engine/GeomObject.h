// The scene node that draws geometry: a list of meshes, each drawn with its own material.
//
// A geometry object is a node of kind 0 with per-object visibility, render-state overrides,
// excluded lights and light-range culling. It hands its scene one render-queue part per mesh
// (GeomObjectPart); each part draws through Render, which brackets the object's states and
// switches its excluded and out-of-range lights off only while it draws. It is listed with the
// object-information overlay for as long as it lives, which picks it through a screen point.
//
// Meshes are shared through their reference counts: the object holds one reference to each and
// gives it back when it is destroyed, like its vertex snapshots of the pack's mesh frames. The
// octree and occlusion culler it is told of belong to its scene. Main thread only.
#pragma once

#include "Engine/Object.h"
#include "Engine/ObjectInfoOverlay.h"
#include "Engine/RenderQueueObject.h"
#include "Engine/Timer.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack
{
class GeomObject;
}

class CDeviceManager;
class Camera;
class COctreeManager;
class GeomObjectPart;
class Light;
class Material;
class Mesh;
class Scene;
class SoftwareMesh;

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject
{
public:
    // One pack mesh frame: its time and a snapshot of each of its meshes, one reference each.
    struct TMeshFrame
    {
        float fTime;  // seconds
        std::vector<SoftwareMesh*> meshes;
    };

    // Debug-information bits: axes, bounding box, name label on screen, name label at the screen
    // edge when off screen, the meshes' own debug vectors.
    enum
    {
        DebugAxes = 0x01,
        DebugBox = 0x02,
        DebugName = 0x08,
        DebugNameAtEdge = 0x10,
        DebugVectors = 0x20,
        DebugAll = 0x3F
    };

    explicit GeomObject(const std::string& strName);
    // The node from the message's object, then one mesh per mesh of the first mesh frame (reordered
    // for the vertex cache only when there is one frame), snapshots of every frame when there are
    // several, and the local bounds. pScene (may be null) gives the meshes their materials.
    GeomObject(const ScenePack::GeomObject& message, Scene* pScene);
    // A copy of source's settings under a new name, attached to source's parent, without
    // children, queue parts or modifiers. Its meshes are new: clones with their own vertices when
    // bCloneMeshes, else copies sharing source's data.
    GeomObject(const GeomObject& source, const std::string& strName, bool bCloneMeshes);
    GeomObject(const GeomObject&) = delete;
    GeomObject& operator=(const GeomObject&) = delete;
    // Gives back the reference to every mesh and snapshot.
    ~GeomObject() override;

    int GetTypeId() override { return KindGeometry; }
    bool HasGeometry() override { return true; }
    // The first mesh's material has an Alpha or a DiffuseAlpha map; false without one.
    bool HasTransparency() override;
    bool IsVisible() override { return m_bVisible; }
    const D3DXVECTOR3* GetPosition() override { return Object::GetPosition(); }
    // Leaves the octree first (a dynamic object is never culled by it), then the whole subtree
    // becomes dynamic.
    void MakeDynamic() override;

    // The overlay's view of the object.
    const std::string* GetName() override { return &Object::GetName(); }
    unsigned GetVertexCount() override;
    unsigned GetTriangleCount() override;
    // The line through the viewport pixel (x, y) with the wrapper's VIEW and PROJECTION against
    // the meshes in order (those that failed their last frustum test left out); the first mesh
    // hit answers. *pDistance (may be null): the distance from the camera, negative for a hit
    // behind it.
    bool Pick(int x, int y, float* pDistance) override;

    // The render queue's view: one part per mesh, made on the first request of its index.
    int GetPartCount() override { return GetMeshCount(); }
    std::shared_ptr<RenderQueueObjectPart> GetPart(int iIndex) override;

    // Draws mesh iPart with the object's world, states and lights, unless the object is hidden
    // or culled, or the mesh is outside the frustum or occluded.
    void Render(IDirect3DDevice9* pDevice, int iPart);
    // The z-write value, then the overrides that are set, then the extra states, through the
    // wrapper's cache (so inside a bracket they are undone by its pop).
    void ApplyRenderStates(CDeviceManager* pManager);
    void ApplyExtraRenderStates(CDeviceManager* pManager);
    // Switches the excluded lights, and with range culling the active set's lights whose range
    // misses the object's box, off; appends each to switchedOff for switching on again.
    void DisableExcludedLights(std::vector<Light*>& switchedOff);
    // The object whose part was drawn last; kept after drawing.
    static GeomObject* GetRenderingObject();
    // Called by a dying object so that the pointer above never outlives it.
    static void ForgetRenderingObject(const GeomObject* pObject);

    // With bRecursive also every geometry child and its geometry subtree; other kinds stop it.
    void SetVisible(bool bVisible, bool bRecursive = false);

    // Render-state overrides, each set from its setter on.
    void SetAmbientOverride(D3DCOLOR colour);
    void ClearAmbientOverride() { m_bAmbientOverride = false; }
    bool IsAmbientOverridden() const { return m_bAmbientOverride; }
    D3DCOLOR GetAmbientOverride() const { return m_dwAmbient; }
    void SetAlphaTestOverride(DWORD dwValue);
    void SetAlphaBlendOverride(bool bEnable);
    void SetFogEnableOverride(bool bEnable);
    // D3DRS_DEPTHBIAS and D3DRS_FOGDENSITY take the float's bits.
    void SetDepthBias(float fBias);
    void SetFogDensity(float fDensity);
    void SetSrcBlendOne();
    void SetDestBlendOne();
    void SetBlackFogColor();
    D3DCOLOR GetFogColorOverride() const { return m_dwFogColour; }
    // D3DRS_ZWRITEENABLE 0 while the object draws (1 otherwise, always set).
    void DisableZWrite() { m_dwZWrite = 0; }
    // Extra states, applied in state order after the overrides.
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD dwValue) { m_extraStates[state] = dwValue; }
    void RemoveRenderState(D3DRENDERSTATETYPE state) { m_extraStates.erase(state); }

    // The light (not owned) is off while this object draws.
    void SetExcludeLights(Light* pLight);
    const std::vector<Light*>& GetExcludedLights() const { return m_excludedLights; }
    // The light no longer switched off for this object, before it is deleted.
    void ForgetExcludedLight(const Light* pLight);
    void SetLightRangeCulling(bool bCull) { m_bLightRangeCulling = bCull; }

    // Every mesh's D3DRS_CULLMODE while drawing (0: the material's).
    void SetCullMode(DWORD dwCullMode);
    // The meshes are tested against the scene's occluders (on at construction).
    void SetOcclusionTest() { m_bOcclusionTest = true; }
    void ClearOcclusionTest() { m_bOcclusionTest = false; }
    bool IsOcclusionTested() const { return m_bOcclusionTest; }
    // The octree holding the object as static geometry (not owned), or null.
    void SetOctree(COctreeManager* pOctree) { m_pOctree = pOctree; }
    COctreeManager* GetOctree() const { return m_pOctree; }
    // Set by the octree's culling; a culled object draws nothing.
    bool IsCulled() const { return m_bCulled; }
    void SetCulled(bool bCulled) { m_bCulled = bCulled; }
    bool* GetCulledFlag() { return &m_bCulled; }

    // Appends a mesh and takes a reference to it (the mesh is not told its owner here); the
    // local bounds are computed again.
    void AddMesh(Mesh* pMesh);
    int GetMeshCount() const { return static_cast<int>(m_meshes.size()); }
    Mesh* GetMesh(int iIndex) const;
    // Drops the first part holding pMesh and its reference.
    void RemoveMesh(Mesh* pMesh);
    // Parts drawn with pOld draw with pNew and look at its technique afresh.
    void ReplaceMaterial(Material* pNew, Material* pOld);
    void SetDumpInfo(bool bDump);
    // The alpha reference of every part's material.
    void SetAlphaRef(DWORD dwAlphaRef);
    // The flip-book rate (frames per second) of map slot iSlot (MaterialEffect::ESlot) of every
    // part's material; a slot outside the eleven is logged and nothing changes.
    void SetMapFrameRate(unsigned uFrameRate, int iSlot);
    // Switches skinning of every mesh (Mesh::SetSkinned).
    void SetSkinned(bool bSkinned);
    // Every mesh is skinned; true without meshes.
    bool IsSkinned() const;
    // Every mesh builds its triangle box tree over its vertices of now.
    void BuildBoxTrees();
    // Reorders every mesh's triangles by their distance from viewPoint (world space) through the
    // object's world matrix, farthest first with bFarthestFirst.
    void SortTriangles(const D3DXVECTOR3& viewPoint, bool bFarthestFirst);

    // A copy named name + strSuffix (see the copy constructor), its meshes clones with vertices of
    // their own when bCloneMeshes. bCopyMaterials: each mesh draws with pScene's material
    // "<material name><suffix>", made there as a copy of its material when the scene has none.
    // bAttach: the copy hangs under pNewParent (null: this object's parent) and pScene owns it; a
    // name the scene already holds, or no scene, refuses it (logged, null). Without bAttach the
    // copy hangs nowhere and belongs to the caller with the subtree copied under it.
    // bRecursive: the geometry children are cloned the same way under the copy; children of other
    // kinds are left out with a log line.
    GeomObject* Clone(const std::string& strSuffix, Scene* pScene, Object* pNewParent, bool bCopyMaterials,
                      bool bCloneMeshes, bool bAttach, bool bRecursive);

    // Box corners of the meshes' vertices in the object's own space (+-FLT_MAX without any), as
    // computed now; the stored local bounds are those of load or the last AddMesh.
    D3DXVECTOR3 GetLocalBoundsMin() const;
    D3DXVECTOR3 GetLocalBoundsMax() const;
    const D3DXVECTOR3& GetStoredLocalBoundsMin() const { return m_localMin; }
    const D3DXVECTOR3& GetStoredLocalBoundsMax() const { return m_localMax; }
    D3DXVECTOR3 GetBoundsSize() const { return m_localMax - m_localMin; }
    // The world box of the meshes' vertices, with bRecursive also of the geometry subtree.
    void GetBoundsMin(D3DXVECTOR3* pOut, bool bRecursive);
    void GetBoundsMax(D3DXVECTOR3* pOut, bool bRecursive);
    // The hit of every mesh nearest to origin (world space); false without any.
    bool IntersectRay(D3DXVECTOR3* pHit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);
    // Sets the world transform to the object's and tells whether a mesh lies in the frustum.
    bool CheckMeshVisibility(bool bRecompute);

    int GetMeshFrameCount() const { return static_cast<int>(m_meshFrames.size()); }
    const TMeshFrame& GetMeshFrame(int iIndex) const { return m_meshFrames[size_t(iIndex)]; }

    void SetDebugInfoFlags() { m_iDebugInfoFlags = DebugAll; }
    void ClearDebugInfoFlags() { m_iDebugInfoFlags = 0; }
    int GetDebugInfoFlags() const { return m_iDebugInfoFlags; }


    // Mesh-frame animation: blends the vertex snapshots of two neighbouring frames into the
    // meshes' vertex buffers each PreUpdate.
    // Called with the event's value, the object and the animation time in seconds.
    typedef std::function<void(int, GeomObject*, float)> TMeshEventCallback;
    struct TMeshEvent
    {
        float fTime;  // seconds
        TMeshEventCallback callback;
        int iValue;
    };

    // Plays from start to end (milliseconds of the frame times) beginning fOffsetMs in, iCount
    // times (-1 endless), then holds the end or, with bResetToStart, the start. Makes the object
    // dynamic and its vertex buffers D3DUSAGE_DYNAMIC. False without two frame times or with
    // start >= end.
    bool PlayMeshAnimation(unsigned uStartMs, unsigned uEndMs, float fOffsetMs, float fSpeed, int iCount,
                           bool bResetToStart);
    // The same state from seconds; leaves the static flag and the buffers alone, so a static
    // object does not move until made dynamic.
    bool PlayMeshAnimation(float fStart, float fEnd, float fOffset, float fSpeed, int iCount, bool bResetToStart);
    void StopMeshAnimation() { m_bMeshAnimPlaying = false; }
    bool IsMeshAnimationPlaying() const { return m_bMeshAnimPlaying; }
    void SetMeshAnimationSpeed(float fSpeed) { m_meshAnimTimer.SetSpeed(fSpeed); }
    CLocalTimer* GetMeshAnimationTimer() { return &m_meshAnimTimer; }
    float GetMeshAnimationStart() const { return m_fMeshAnimStart; }
    float GetMeshAnimationDuration() const { return m_fMeshAnimDuration; }
    // The frame k and the blend factor towards frame k + 1 of animation time fTime (seconds) over
    // the frame times: before the first time, without a span or on unordered times frame 0 and
    // factor 0; from the last time on the last span with factor 1.
    void FindMeshFrame(float fTime, int* pFrame, float* pFactor) const;
    // The frame index of the current animation time.
    int GetMeshFrameIndex() const { return m_iMeshFrame; }
    float GetMeshFrameFactor() const { return m_fMeshFrameFactor; }
    // The first (bLast false) or last frame time in milliseconds; 0 without frame times.
    float GetMeshFrameTime(bool bLast) const;
    // The whole seconds of the current animation time.
    int GetCurrentMeshFrameTime() const { return int(m_fCurrentMeshTime); }
    // Appends a frame of snapshots (one per part, a reference taken to each) and its time; a
    // frame with a null snapshot is logged and left out.
    void AddMeshFrame(float fTimeMs, const std::vector<SoftwareMesh*>& meshes);
    // Frame times alone, in seconds, in increasing order.
    void AddMeshFrameTime(float fSeconds) { m_meshFrameTimes.push_back(fSeconds); }
    int GetMeshFrameTimeCount() const { return static_cast<int>(m_meshFrameTimes.size()); }
    float GetMeshFrameTimeAt(int iIndex) const { return m_meshFrameTimes[size_t(iIndex)]; }
    // Fires once each time the animation time passes fTime (seconds) inside the played range.
    void AddMeshAnimationEvent(float fTime, const TMeshEventCallback& callback, int iValue);
    // The per-frame step: evaluates the time, fires events and blends the two frames.
    void PreUpdate() override;

    // Debug drawing of part iPart (the world transform set): the mesh's vectors, the axes, the
    // name label (part 0) and the local box, as the debug-info flags say.
    void DrawDebugInfo(int iPart);
    // World units of the debug axes of every geometry object (10 at start).
    static void SetDebugAxisLength(float fLength);
    static float GetDebugAxisLength();

    // The viewport pixels the world box covers seen through pCamera (its planes brought up to
    // date): corners inside the frustum, and where the box leaves it the points where its edges
    // cross a frustum plane, held inside the viewport. False, and the outputs at +FLT_MAX for the
    // minima and FLT_MIN for the maxima, when nothing of the box is seen or there is no device.
    bool GetScreenRect(Camera* pCamera, float* pMinX, float* pMinY, float* pMaxX, float* pMaxY);

private:
    void LoadMeshFrames(const ScenePack::GeomObject& message, Scene* pScene);
    void CopySettings(const GeomObject& source);
    void CopyMaterials(const std::string& strSuffix, Scene* pScene);
    void CloneChildren(GeomObject* pCopy, const std::string& strSuffix, Scene* pScene, bool bCopyMaterials,
                       bool bCloneMeshes, bool bAttach);
    void UpdateLocalBounds();
    bool RangeCullingApplies() const;
    void SwitchOff(Light* pLight, std::vector<Light*>& switchedOff);
    void GatherBounds(D3DXVECTOR3* pOut, bool bRecursive, bool bMax);

    std::vector<Mesh*> m_meshes;
    std::vector<Light*> m_excludedLights;
    bool m_bExcludeLights = false;
    std::vector<TMeshFrame> m_meshFrames;
    bool m_bVisible = true;

    bool m_bAmbientOverride = false;
    D3DCOLOR m_dwAmbient = 0;
    bool m_bDepthBiasOverride = false;
    float m_fDepthBias = 0.0f;
    bool m_bSrcBlendOverride = false;
    D3DBLEND m_srcBlend = D3DBLEND_ONE;
    bool m_bDestBlendOverride = false;
    D3DBLEND m_destBlend = D3DBLEND_ONE;
    bool m_bFogColourOverride = false;
    D3DCOLOR m_dwFogColour = 0;
    bool m_bAlphaTestOverride = false;
    DWORD m_dwAlphaTest = 0;
    bool m_bAlphaBlendOverride = false;
    bool m_bAlphaBlend = false;
    bool m_bFogEnableOverride = false;
    bool m_bFogEnable = false;
    DWORD m_dwZWrite = 1;
    bool m_bFogDensityOverride = false;
    float m_fFogDensity = 0.0f;

    int m_iDebugInfoFlags = 0;
    bool m_bOcclusionTest = true;
    COctreeManager* m_pOctree = nullptr;
    bool m_bCulled = false;
    D3DXVECTOR3 m_localMin;
    D3DXVECTOR3 m_localMax;
    std::vector<std::shared_ptr<GeomObjectPart>> m_parts;
    bool m_bLightRangeCulling = true;
    std::map<D3DRENDERSTATETYPE, DWORD> m_extraStates;
    // The lights Render switched off, kept so that a frame allocates nothing.
    std::vector<Light*> m_switchedOff;

    void FillFrameTimes();
    void EvaluateMeshTime();
    void FireMeshEvents(float fTime);
    void BlendMeshFrames();
    bool BlendPart(int iPart, const TMeshFrame& from, const TMeshFrame& to);
    void DrawDebugAxisLines();
    void DrawDebugName();
    void DrawDebugBox();

    float m_fMeshAnimDuration = 0.0f;
    float m_fMeshAnimStart = 0.0f;
    int m_iMeshAnimCount = -1;
    bool m_bMeshAnimPlaying = false;
    bool m_bMeshAnimResetToStart = false;
    CLocalTimer m_meshAnimTimer;
    std::vector<float> m_meshFrameTimes;
    float m_fCurrentMeshTime = 0.0f;
    int m_iMeshFrame = 0;
    float m_fMeshFrameFactor = 0.0f;
    std::vector<TMeshEvent> m_meshEvents;
    float m_fLastMeshEventTime = 0.0f;
    bool m_bMeshEventsFromStart = false;
    // A frame or snapshot unfit for blending is reported once, not every frame.
    bool m_bBlendFaultLogged = false;
};
