// The scene-graph node: the base of plain grouping nodes, geometry objects, lights and cameras.
//
// A node has a name, a local matrix relative to its parent and a world matrix computed once per
// frame by the walk its scene starts on the root (UpdateHierarchy), an ordered list of children
// and a parent (the scene owns every node; nodes own neither), per-frame modifiers (not owned),
// optional billboard turning towards the billboard camera, and a key-frame animation of its local
// matrix that runs on the node's own clock. Matrices are row-vector D3DX matrices (point x
// matrix), so world = local x parent world, translation in the fourth row; scene data is Z-up.
//
// Nodes and their matrices are 16-byte aligned (operator new below); key matrices and key times
// are shared between copies of a node. Main thread only; the billboard camera is process-wide.
#pragma once

#include "Engine/BufferManager.h"
#include "Engine/LifetimeToken.h"
#include "Engine/Timer.h"

#include <d3dx9math.h>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace ScenePack
{
class ObjectProperties;
}

class CLog;
class Camera;
class ObjectModifier;

// m split into translation (identity with m's fourth row), scale (the lengths of m's first three
// columns of the upper 3x3 part) and rotation (those columns normalised).
void DecomposeMatrix(const D3DXMATRIX& m, D3DXMATRIX* pTranslation, D3DXMATRIX* pScale, D3DXMATRIX* pRotation);
// out = a x (1 - t) + b x t, element by element.
void MatrixLerp(const D3DXMATRIX& a, const D3DXMATRIX& b, float t, D3DXMATRIX* pOut);
// The four rows as "%f %f %f %f\n" lines.
void LogMatrix(CLog& log, const D3DXMATRIX& m);

class Object
{
public:
    typedef std::vector<D3DXMATRIX, CAlignedAllocator<D3DXMATRIX, 16>> TKeyMatrices;
    typedef std::vector<float, CAlignedAllocator<float, 16>> TKeyTimes;
    // Called with the event's value, the node and the animation time in seconds.
    typedef std::function<void(int, Object*, float)> TEventCallback;

    struct TAnimationEvent
    {
        float time;  // seconds
        TEventCallback callback;
        int value;
    };

    struct TMatrixFrame
    {
        float time;  // seconds
        D3DXMATRIX matrix;
    };

    // Kinds answered by GetTypeId.
    enum
    {
        KindGeometry = 0,
        KindLight = 1,
        KindCamera = 2,
        KindNode = 3
    };

    explicit Object(const std::string& strName);
    // Name, parent name, key frames and metadata from a pack's node; metadata that is not JSON
    // is logged and left null.
    explicit Object(const ScenePack::ObjectProperties& properties);
    // A copy of source under a new name, without children or modifiers, attached to the source's
    // parent (a source without parent is logged and the copy stays unattached).
    Object(const Object& source, const std::string& strName);
    Object(const Object&) = delete;
    Object& operator=(const Object& source);

    virtual int GetTypeId() { return KindNode; }
    virtual bool HasGeometry() { return false; }
    virtual bool HasTransparency() { return false; }
    // The transform update of this node with its parent's world matrix.
    virtual void Update(const D3DXMATRIX* pParentWorld);
    // Called on each child right before its Update.
    virtual void PreUpdate() {}
    // Neither deletes nor detaches children or parent.
    virtual ~Object();
    virtual bool IsVisible() { return true; }
    // The world translation; valid after this frame's update.
    virtual const D3DXVECTOR3* GetPosition();
    virtual const D3DXVECTOR3* GetLocalPosition();
    // Clears the static flag of this node and of its whole subtree.
    virtual void MakeDynamic();
    virtual bool SetDebugAxesVisible(bool bVisible);
    virtual bool IsDebugAxesVisible() { return m_bDebugAxes; }

    // 16-byte aligned blocks for every node and everything derived from it.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* p);
    static void operator delete(void* p, std::align_val_t alignment);

    // Hierarchy. AddChild takes the child from its old parent first; no duplicate or cycle check.
    void AddChild(Object* pChild);
    // The child's parent pointer is left as it was.
    void RemoveChild(Object* pChild);
    // Leaves the parent's child list; the node has no parent afterwards.
    void Detach();
    Object* GetParent() const { return m_pParent; }
    const std::string& GetParentName() const { return m_strParentName; }
    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    Object* GetChild(int iIndex) const;
    bool HasChild(const Object* pNode) const;
    bool HasChildren() const { return m_bHasChildren; }
    // Each level's children first, then their subtrees.
    void ForEachDescendant(const std::function<void(Object*)>& function);
    void DumpHierarchy(const std::string& strIndent);

    // Transform and placement.
    const std::string& GetName() const { return m_strName; }
    void SetName(const std::string& strName) { m_strName = strName; }
    D3DXMATRIX* GetLocalMatrix() { return &m_localMatrix; }
    D3DXMATRIX* GetWorldMatrix() { return &m_worldMatrix; }
    // A static node and its subtree become dynamic.
    void SetLocalMatrix(const D3DXMATRIX& matrix);
    // A static node and its subtree become dynamic.
    void SetLocalPosition(float x, float y, float z);
    // A static node keeps its world matrix and animation time; its children still update.
    void SetStatic(bool bStatic) { m_bStatic = bStatic; }
    bool IsStatic() const { return m_bStatic; }
    void SetBillboard(bool bBillboard) { m_bBillboard = bBillboard; }
    bool IsBillboard() const { return m_bBillboard; }
    void SetAxisBillboard(bool bAxis) { m_bAxisBillboard = bAxis; }
    void ClearAxisBillboard() { m_bAxisBillboard = false; }
    bool IsAxisBillboard() const { return m_bAxisBillboard; }
    void SetCameraUpBillboard(bool bCameraUp) { m_bCameraUpBillboard = bCameraUp; }
    bool IsCameraUpBillboard() const { return m_bCameraUpBillboard; }
    // Distances by FastSqrt (world and local position).
    float GetDistanceTo(const D3DXVECTOR3& point);
    float GetLocalDistanceTo(const D3DXVECTOR3& point);
    // The per-frame walk: debug axes, modifiers (on the finished world matrix), then the children.
    void UpdateHierarchy();

    // The camera billboards turn towards; null turns none. Cleared by the camera's destruction.
    static void SetBillboardCamera(Camera* pCamera);
    static Camera* GetBillboardCamera();

    // Modifiers (not owned), applied in list order every frame. One added from inside a
    // modifier's Apply goes through AddModifierDeferred and first runs the next frame.
    void AddModifier(ObjectModifier* pModifier) { m_modifiers.push_back(pModifier); }
    void AddModifierDeferred(ObjectModifier* pModifier) { m_pendingModifiers.push_back(pModifier); }
    void RemoveModifier(ObjectModifier* pModifier);
    int GetModifierCount() const { return static_cast<int>(m_modifiers.size()); }
    ObjectModifier* GetModifier(int iIndex) const;
    // The iIndex-th modifier (from 0) whose name matches, or null.
    ObjectModifier* FindModifier(const std::string& strName, int iIndex = 0) const;

    // Three arrows of length 10 along the world axes and the node's name, on the debug overlay.
    void DrawDebugAxes();

    // Key-frame animation; times in milliseconds unless said otherwise.
    void PlayAnimation(unsigned uStart, unsigned uEnd, float fSpeed, float fOffset, int iCount, bool bRecursive,
                       bool bResetToStart);
    // Blends from the current local matrix over fBlendDuration seconds into the played range.
    void PlayAnimationBlended(unsigned uStart, unsigned uEnd, float fSpeed, float fBlendDuration, float fOffset,
                              int iCount, bool bRecursive, bool bResetToStart);
    void StopAnimation(bool bRecursive, bool bReset);
    // This node's clock and those of all descendants.
    void SetAnimationSpeed(float fSpeed);
    float GetAnimationSpeed() { return m_timer.GetSpeed(); }
    void SetAnimationEnabled(bool bEnabled, bool bRecursive);
    bool IsAnimationEnabled() const { return m_bAnimationEnabled; }
    // This node or a descendant plays.
    bool IsAnimationPlaying() const;
    bool HasAnimation() const { return m_pKeyMatrices->size() >= 2; }
    float GetAnimationTime();
    // 0 to 1 through the played range; 0 when not playing or without a duration.
    float GetAnimationProgress();
    int GetAnimTimeStart() const { return m_iAnimTimeStart; }
    unsigned GetAnimTimeEnd() const { return m_uAnimTimeEnd; }
    int GetMatrixFrameCount() const { return static_cast<int>(m_pKeyMatrices->size()); }
    // The first key, or {0, identity}; one record shared by all callers.
    const TMatrixFrame& GetFirstMatrixFrame();
    void SetAnimationReversed(bool bReversed);
    bool IsAnimationReversed() const { return m_bReversed; }
    // Run-time key frames; the frame-slot table is rebuilt from the key times.
    void AddMatrixFrame(float fTimeMs, const D3DXMATRIX& matrix);
    void ClearMatrixFrames();
    void MakeKeyFramesUnique();
    void AddAnimationEvent(float fTimeMs, const TEventCallback& callback, int iValue);
    void ClearAnimationEvents() { m_events.clear(); }
    // The per-frame evaluation: rewrites the local matrix from the key frames while playing.
    void UpdateAnimation();
    // Read access for diagnostics and tests.
    const TKeyMatrices& GetKeyMatrices() const { return *m_pKeyMatrices; }
    const TKeyTimes& GetKeyTimes() const { return *m_pKeyTimes; }
    const std::vector<unsigned>& GetFrameSlots() const { return m_frameSlots; }
    float GetFrameDuration() const { return m_fFrameDuration; }
    bool IsAnimationRunning() const { return m_bPlaying; }
    CLocalTimer* GetAnimationTimer() { return &m_timer; }

    // The pack's metadata; null when it had none or it was no JSON.
    const nlohmann::json& GetMetadata() const;

    // Watched by what may outlive the node: the tuning handlers of a light, a sound following
    // the node. Copies get a token of their own.
    const CLifetimeToken& GetLifetimeToken() const { return m_lifetime; }

protected:
    // After a whole assignment from another node: no children and no modifiers of its own.
    void ForgetCopiedLinks();

    alignas(16) D3DXMATRIX m_localMatrix;
    alignas(16) D3DXMATRIX m_worldMatrix;

private:
    void ConvertMatrixFrames(const ScenePack::ObjectProperties& properties);
    // Starts this node alone; false when the request is ignored (no animation, empty range).
    bool StartAnimation(unsigned uStart, unsigned uEnd, float fSpeed, float fOffset, int iCount, bool bResetToStart);
    void RebuildFrameSlots();
    void FireEvents(float fAnimationTime);
    void EvaluateKeys(float fAnimationTime, double dTimerTime);
    void TurnBillboard(Camera* pCamera);
    void TurnCameraUp(Camera* pCamera);
    void TurnAboutAxis(Camera* pCamera);
    void TurnFull(Camera* pCamera);
    void DrawNameAtEdge();

    // Key-frame animation state.
    alignas(16) D3DXMATRIX m_blendStartMatrix;
    bool m_bPlaying = false;
    int m_iRepeatCount = -1;
    float m_fDuration = 0.0f;
    float m_fStartTime = 0.0f;
    bool m_bResetToStart = false;
    float m_fLastTimerTime = -1.0f;
    CLocalTimer m_timer;
    bool m_bAnimationEnabled = true;
    bool m_bBlending = false;
    float m_fBlendDuration = 0.0f;

    std::vector<Object*> m_children;
    bool m_bStatic = false;
    std::string m_strName;
    std::vector<ObjectModifier*> m_modifiers;
    std::vector<ObjectModifier*> m_pendingModifiers;
    Object* m_pParent = nullptr;
    std::string m_strParentName;

    // Key-frame tables.
    int m_iAnimTimeStart = 0;
    unsigned m_uAnimTimeEnd = 0;
    std::shared_ptr<TKeyMatrices> m_pKeyMatrices;
    std::shared_ptr<TKeyTimes> m_pKeyTimes;
    float m_fFrameDuration = 0.0f;
    std::vector<unsigned> m_frameSlots;
    std::vector<TAnimationEvent> m_events;

    bool m_bHasChildren = false;
    bool m_bBillboard = false;
    bool m_bAxisBillboard = false;
    bool m_bCameraUpBillboard = false;
    float m_fLastEventTime = 0.0f;
    bool m_bReversed = false;
    bool m_bDebugAxes = false;
    // Immutable once parsed, so copies of the node share it.
    std::shared_ptr<const nlohmann::json> m_pMetadata;
    CLifetimeToken m_lifetime;
};
