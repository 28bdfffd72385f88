// The camera: the scene node through which a frame is seen. It holds the view and projection
// matrices and the six planes of its frustum; Apply, called once per frame on the scene's active
// camera, makes it the current camera (read by billboards, modifiers, halos, culling and the
// render-queue sort), gives VIEW and PROJECTION to the device wrapper and publishes its planes.
//
// A camera node looks along its own negative Z axis (scene data is Z-up); the view conversions
// turn that into the left-handed Direct3D view. Destroying a camera clears the current-camera and
// billboard-camera pointers that hold it. Main thread only.
#pragma once

#include "Engine/Object.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>

namespace ScenePack
{
class Camera;
}

class Camera : public Object
{
public:
    static const int PlaneCount = 6;

    explicit Camera(const std::string& strName);
    // The node from the message's object, the projection parameters from its matrix.
    explicit Camera(const ScenePack::Camera& message);
    // A clone under a new name, attached to the source's parent like every node clone.
    Camera(const Camera& source, const std::string& strName);
    Camera& operator=(const Camera& source);
    ~Camera() override;

    int GetTypeId() override { return KindCamera; }
    // The world translation; with swap Y/Z a copy (x, z, y) shared by all cameras.
    const D3DXVECTOR3* GetPosition() override;

    // Makes this the current camera, brings the view up to date, sets VIEW and PROJECTION
    // through the device wrapper and publishes the frustum planes.
    virtual void Apply(IDirect3DDevice9* pDevice);
    // The local translation (Y and Z exchanged with swap Y/Z), then this node's hierarchy update.
    virtual void SetPosition(const D3DXVECTOR3& position);
    // Rebuilds the view and the cached up and right vectors.
    virtual void UpdateView();

    void UpdateProjection();
    // The six planes (left, right, top, bottom, near, far) of view x projection; not normalised,
    // inside where a x + b y + c z + d > 0. The current planes are left alone.
    const D3DXPLANE* UpdateFrustumPlanes();
    const D3DXPLANE* GetFrustumPlanes() const { return m_planes; }
    static Camera* GetCurrentCamera();
    static const D3DXPLANE* GetCurrentFrustumPlanes();

    // Vertical field of view, radians; with seconds the change follows a cosine ease.
    void SetFieldOfView(float fFov);
    void SetFieldOfView(float fFov, float fSeconds);
    // Runs the field-of-view change; the first step of every view update.
    void UpdateFieldOfViewAnimation();
    float GetFieldOfView() const { return m_fFov; }
    void SetNearPlane(float fNear);
    float GetNearPlane() const { return m_fNear; }
    void SetFarPlane(float fFar);
    float GetFarPlane() const { return m_fFar; }
    void SetAspectRatio(float fAspect);
    float GetAspectRatio() const { return m_fAspect; }
    void SetOrthoSize(float fWidth, float fHeight);
    float GetOrthoWidth() const { return m_fOrthoWidth; }
    float GetOrthoHeight() const { return m_fOrthoHeight; }
    void SetOrthographic(bool bOrthographic);
    bool IsOrthographic() const { return m_bOrthographic; }
    // Keeps the horizontal extent of a 4:3 view at any aspect ratio.
    void SetKeepHorizontalFieldOfView(bool bKeep);

    D3DXMATRIX* GetProjectionMatrix() { return &m_projection; }
    D3DXMATRIX* GetViewMatrix() { return &m_view; }
    // The third column of the view after a view update; never swapped.
    D3DXVECTOR3 GetViewDirection();
    // The up vector after a view update, (x, z, y) with swap Y/Z.
    D3DXVECTOR3 GetUpVector();
    // The cached right vector, without a view update.
    const D3DXVECTOR3& GetRightVector() const { return m_right; }

    void SetTargetObject(Object* pTarget);
    void SetTargetPoint(const D3DXVECTOR3& point);
    void ClearTarget();
    Object* GetTargetObject() const { return m_pTargetObject; }
    D3DXVECTOR3 GetTargetPosition();
    void SetSwapYZ(bool bSwap) { m_bSwapYZ = bSwap; }
    bool IsSwapYZ() const { return m_bSwapYZ; }
    // The world height is taken at the next view update unless it was taken before.
    void EnableHeightLock() { m_bHeightLock = true; }
    void DisableHeightLock() { m_bHeightLock = false; }
    // The next view update with the lock on takes the world height afresh.
    void ForgetCapturedHeight() { m_bHeightCaptured = false; }
    // Angles of the world matrix; false at the poles (W13 at or beyond +-1).
    bool GetEulerAngles(float* pX, float* pY, float* pZ);
    // The world direction through (u, v), 0..1 across and down the view.
    D3DXVECTOR3 GetPickDirection(float u, float v);

    void SetReflectionPlane(const D3DXPLANE& plane);
    void SetReflected(bool bReflected) { m_bReflected = bReflected; }
    bool IsReflected() const { return m_bReflected; }

    // Mouse-drag state of the controlled cameras.
    bool m_bCursorCaptured = false;
    int32_t m_iCapturedCursorX = 0;
    int32_t m_iCapturedCursorY = 0;

protected:
    // The last steps of a view update: the mirror of a reflection pass, then the cached up and
    // right vectors from the view.
    void FinishView();
    // The cached up and right vectors from the view's first two columns.
    void CacheAxesFromView();

private:
    void SetDefaults();
    void ParametersFromProjection(const D3DXMATRIX& m);
    void ApplyHeightLock();
    void ViewFromTarget(const D3DXVECTOR3& target);

    Object* m_pTargetObject = nullptr;
    D3DXVECTOR3 m_targetPoint = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    bool m_bHasTargetPoint = false;
    float m_fLockedHeight = 0.0f;
    bool m_bHeightLock = false;
    bool m_bHeightCaptured = false;
    D3DXPLANE m_planes[PlaneCount];
    bool m_bReflected = false;
    bool m_bOrthographic = false;
    alignas(16) D3DXMATRIX m_flip;
    alignas(16) D3DXMATRIX m_reflection;
    alignas(16) D3DXMATRIX m_projection;
    alignas(16) D3DXMATRIX m_view;
    D3DXVECTOR3 m_up;
    D3DXVECTOR3 m_right;
    float m_fFov = 1.5707964f;
    float m_fFovAnimationDuration = 0.0f;
    // Counts down (speed -1) through a field-of-view change.
    CLocalTimer m_fovTimer;
    float m_fFovTarget = 0.0f;
    float m_fFovStart = 0.0f;
    float m_fNear = 10.0f;
    float m_fFar = 10000.0f;
    float m_fAspect = 1.3333334f;
    bool m_bSwapYZ = false;
    bool m_bKeepHorizontalFov = false;
    float m_fOrthoWidth = 1.0f;
    float m_fOrthoHeight = 1.0f;
};

// The camera Apply made current last; cleared when that camera is destroyed.
extern Camera* g_currentCamera;
// The current camera's six planes, written by Camera::Apply.
extern D3DXPLANE g_frustumPlanes[Camera::PlaneCount];
