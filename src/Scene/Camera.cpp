/*
 * Turns a scene node into a view: the view matrix comes from the node's world matrix or from a
 * target to look at, and the projection from field of view, aspect, planes or orthographic size.
 * Setters of projection values rebuild the projection at once, whereas changes of target,
 * reflection or node show only after the next UpdateView. Apply runs the whole chain, hands both
 * matrices to the device manager and publishes the camera and its frustum planes in two globals.
 * The frustum planes are taken from the finished matrices, so the view has to be updated before
 * them.
 */
#include "Engine/Camera.h"

#include "Engine/ControlledCamera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeometryHelpers.h"
#include "Scene/ScenePackConversion.h"

#include <cmath>

// The camera applied last. It is not owned here; the destructor clears it so that no pointer to a
// dead camera remains.
Camera* g_currentCamera = nullptr;
// A copy of the planes made by Apply, so they do not follow later changes of the camera until it
// is applied again.
D3DXPLANE g_frustumPlanes[Camera::PlaneCount];

namespace
{
const float Epsilon = 1.1920929e-7f;
const float Pi = 3.1415927f;
// Shared by every camera with swapped axes; the next such call overwrites it.
D3DXVECTOR3 s_swappedPosition;
const D3DXVECTOR3 s_noTarget(0.0f, 0.0f, 0.0f);

// Exchanging twice gives the vector back, so the same function serves both directions.
D3DXVECTOR3 Swapped(const D3DXVECTOR3& v)
{
    return D3DXVECTOR3(v.x, v.z, v.y);
}
}

// Every scene that shows a camera watches it: its token is made with it, so that the frame of a
// cut to a camera not shown before allocates nothing.
Camera::Camera(const std::string& strName) : Object(strName), m_fovTimer(-1.0f)
{
    GetLifetimeToken().Watch();
    SetDefaults();
    UpdateProjection();
}

Camera::Camera(const ScenePack::Camera& message) : Object(message.object()), m_fovTimer(-1.0f)
{
    GetLifetimeToken().Watch();
    SetDefaults();
    D3DXMATRIX projection;
    D3DXMatrixIdentity(&projection);
    ToD3DMatrix(projection, message.projectionmatrix());
    // The projection is taken apart into parameters and rebuilt from them, so that a later setter
    // changes one value and keeps the rest of the loaded projection.
    ParametersFromProjection(projection);
    UpdateProjection();
}

Camera::Camera(const Camera& source, const std::string& strName) : Object(source, strName), m_fovTimer(-1.0f)
{
    GetLifetimeToken().Watch();
    SetDefaults();
    *this = source;
    SetName(strName);
    ForgetCopiedLinks();
}

// The node part is assigned whole, parent and children included, as for every node; the copy
// constructor above then puts name and links right.
Camera& Camera::operator=(const Camera& source) = default;

Camera::~Camera()
{
    if (g_currentCamera == this)
        g_currentCamera = nullptr;
    if (GetBillboardCamera() == this)
        SetBillboardCamera(nullptr);
}

void Camera::SetDefaults()
{
    for (D3DXPLANE& plane : m_planes)
        plane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
    // Until SetReflectionPlane is called, the mirror is the plane z = 0; the flip turns the
    // picture over in y.
    D3DXMatrixScaling(&m_flip, 1.0f, -1.0f, 1.0f);
    const D3DXPLANE ground(0.0f, 0.0f, 1.0f, 0.0f);
    D3DXMatrixReflect(&m_reflection, &ground);
    D3DXMatrixIdentity(&m_view);
    m_up = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
    m_right = D3DXVECTOR3(1.0f, 0.0f, 0.0f);
}

// Inverts the left-handed D3DX projection formulas. Neither _11, _22 nor _33 may be zero, as each
// is divided by.
void Camera::ParametersFromProjection(const D3DXMATRIX& m)
{
    m_fAspect = m._22 / m._11;
    // _44 is 1 in an orthographic matrix and 0 in a perspective one.
    m_bOrthographic = m._44 > 0.0f;
    if (m_bOrthographic)
    {
        m_fOrthoWidth = 2.0f / m._11;
        m_fOrthoHeight = 2.0f / m._22;
        // Here _33 = 1 / (far - near) and _43 = -near * _33. With 0.01 and -0.1, near is 10 and
        // far is 100 + 10 = 110.
        m_fNear = -m._43 / m._33;
        m_fFar = 1.0f / m._33 + m_fNear;
    }
    else
    {
        // Here _33 = far / (far - near) and _43 = -near * _33. With 1.01 and -1.01, far is -1.01 /
        // -0.01 = 101 and near is (1 - 1 / 1.01) * 101 = 1.
        m_fFar = m._43 / (1.0f - m._33);
        m_fNear = (1.0f - 1.0f / m._33) * m_fFar;
        m_fOrthoWidth = 0.0f;
        m_fOrthoHeight = 0.0f;
    }
    m_fFov = 2.0f * std::atan(1.0f / m._22);
}

const D3DXVECTOR3* Camera::GetPosition()
{
    const D3DXVECTOR3* pPosition = Object::GetPosition();
    if (!m_bSwapYZ)
        return pPosition;
    s_swappedPosition = Swapped(*pPosition);
    return &s_swappedPosition;
}

void Camera::Apply(IDirect3DDevice9*)
{
    g_currentCamera = this;
    UpdateView();
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetTransform(D3DTS_VIEW, &m_view);
    pManager->SetTransform(D3DTS_PROJECTION, &m_projection);
    UpdateFrustumPlanes();
    for (int i = 0; i < PlaneCount; ++i)
        g_frustumPlanes[i] = m_planes[i];
}

void Camera::SetPosition(const D3DXVECTOR3& position)
{
    const D3DXVECTOR3 local = m_bSwapYZ ? Swapped(position) : position;
    SetLocalPosition(local.x, local.y, local.z);
    UpdateHierarchy();
}

// The animation and the height lock come first because the steps below depend on their results. A
// target replaces the view made from the node's rotation, and a target object goes before a target
// point.
void Camera::UpdateView()
{
    UpdateFieldOfViewAnimation();
    ApplyHeightLock();
    D3DXMATRIX world = *GetWorldMatrix();
    // The camera looks along the node's negative Z axis, so that axis is turned round before
    // inverting. This is done on a copy; the node's own matrix keeps its direction.
    world._31 = -world._31;
    world._32 = -world._32;
    world._33 = -world._33;
    world._34 = -world._34;
    D3DXMatrixInverse(&m_view, nullptr, &world);
    if (m_pTargetObject)
        ViewFromTarget(*m_pTargetObject->GetPosition());
    else if (m_bHasTargetPoint)
        ViewFromTarget(m_targetPoint);
    FinishView();
}

void Camera::FinishView()
{
    // Vectors are rows, so points are mirrored first, then viewed, then flipped in y. Mirror and
    // flip each reverse the winding of triangles; together they leave it as it was, and culling
    // needs no change.
    if (m_bReflected)
        m_view = m_reflection * m_view * m_flip;
    CacheAxesFromView();
}

void Camera::CacheAxesFromView()
{
    // The columns of the view's rotation part are the camera's axes in world space: right, up,
    // then the viewing direction.
    D3DXVECTOR3 up(m_view._12, m_view._22, m_view._32);
    D3DXVECTOR3 right(m_view._11, m_view._21, m_view._31);
    D3DXVec3Normalize(&m_up, &up);
    D3DXVec3Normalize(&m_right, &right);
}

// The first update with the lock on records the world height, and later ones write it back over
// whatever the node's movement produced.
void Camera::ApplyHeightLock()
{
    if (!m_bHeightLock)
        return;
    if (m_bHeightCaptured)
    {
        GetWorldMatrix()->_43 = m_fLockedHeight;
        return;
    }
    m_fLockedHeight = GetWorldMatrix()->_43;
    m_bHeightCaptured = true;
}

// The look-at works in exchanged X and Y, so that a Z-up node looks along the pack's axes.
void Camera::ViewFromTarget(const D3DXVECTOR3& target)
{
    const D3DXMATRIX& world = *GetWorldMatrix();
    const D3DXVECTOR3 eye(world._42, world._41, world._43);
    const D3DXVECTOR3 at(target.y, target.x, target.z);
    const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
    D3DXMatrixLookAtLH(&m_view, &eye, &at, &up);
    // Exchanging the first two rows makes the matrix take world x and y in their normal order,
    // undoing the exchange made in eye and target.
    for (int column = 0; column < 3; ++column)
        std::swap(m_view.m[0][column], m_view.m[1][column]);
}

void Camera::UpdateProjection()
{
    float fov = m_fFov;
    // Treats the field of view as meant for a 4:3 picture and keeps its width. For 60 degrees at
    // aspect 16:9, tan(30) * 1.3333 / 1.7778 = 0.433, which gives about 46.8 degrees vertically.
    // m_fFov itself is not changed.
    if (m_bKeepHorizontalFov)
        fov = 2.0f * std::atan2(std::tan(fov / 2.0f) * 1.3333334f, m_fAspect);
    if (m_bOrthographic)
        D3DXMatrixOrthoLH(&m_projection, m_fOrthoWidth, m_fOrthoHeight, m_fNear, m_fFar);
    else
        D3DXMatrixPerspectiveFovLH(&m_projection, fov, m_fAspect, m_fNear, m_fFar);
}

// Works from the matrices as they stand and does not rebuild the view.
const D3DXPLANE* Camera::UpdateFrustumPlanes()
{
    ExtractFrustumPlanes(m_planes, m_view * m_projection);
    return m_planes;
}

Camera* Camera::GetCurrentCamera()
{
    return g_currentCamera;
}

const D3DXPLANE* Camera::GetCurrentFrustumPlanes()
{
    return g_frustumPlanes;
}

void Camera::SetFieldOfView(float fFov)
{
    m_fFov = fFov;
    UpdateProjection();
}

void Camera::SetFieldOfView(float fFov, float fSeconds)
{
    if (fSeconds < Epsilon)
        m_fFov = fFov;
    else
    {
        // Starts from the present value, so a change asked for in the middle of another goes on
        // without a jump.
        m_fFovStart = m_fFov;
        m_fFovTarget = fFov;
        m_fovTimer.SetTime(fSeconds);
        m_fFovAnimationDuration = fSeconds;
    }
    UpdateProjection();
}

void Camera::UpdateFieldOfViewAnimation()
{
    if (!(m_fFovAnimationDuration > Epsilon))
        return;
    const float t = float(m_fovTimer.GetTime());
    if (t > 0.0f)
    {
        // The timer is read as time remaining, so c falls from 1 to 0 and the value moves from
        // start to target. Halfway from 1.0 to 0.5, c is 0.5 and the result 0.75.
        const float c = CosineEase(t / m_fFovAnimationDuration);
        m_fFov = (1.0f - c) * m_fFovTarget + c * m_fFovStart;
    }
    else
    {
        m_fFov = m_fFovTarget;
        m_fFovAnimationDuration = 0.0f;
    }
    UpdateProjection();
}

void Camera::SetNearPlane(float fNear)
{
    m_fNear = fNear;
    UpdateProjection();
}

void Camera::SetFarPlane(float fFar)
{
    m_fFar = fFar;
    UpdateProjection();
}

void Camera::SetAspectRatio(float fAspect)
{
    m_fAspect = fAspect;
    UpdateProjection();
}

void Camera::SetOrthoSize(float fWidth, float fHeight)
{
    m_fOrthoWidth = fWidth;
    m_fOrthoHeight = fHeight;
    UpdateProjection();
}

void Camera::SetOrthographic(bool bOrthographic)
{
    m_bOrthographic = bOrthographic;
    UpdateProjection();
}

void Camera::SetKeepHorizontalFieldOfView(bool bKeep)
{
    m_bKeepHorizontalFov = bKeep;
    UpdateProjection();
}

// Rebuilding the view first also advances the field-of-view animation and applies the height lock.
D3DXVECTOR3 Camera::GetViewDirection()
{
    UpdateView();
    return D3DXVECTOR3(m_view._13, m_view._23, m_view._33);
}

D3DXVECTOR3 Camera::GetUpVector()
{
    UpdateView();
    return m_bSwapYZ ? Swapped(m_up) : m_up;
}

// Target object and target point exclude each other: setting one drops the other.
void Camera::SetTargetObject(Object* pTarget)
{
    m_pTargetObject = pTarget;
    m_bHasTargetPoint = false;
}

void Camera::SetTargetPoint(const D3DXVECTOR3& point)
{
    m_targetPoint = point;
    m_bHasTargetPoint = true;
    m_pTargetObject = nullptr;
}

void Camera::ClearTarget()
{
    m_targetPoint = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    m_bHasTargetPoint = false;
    m_pTargetObject = nullptr;
}

// Without a target the result is the origin, which a caller cannot tell from a target placed
// there.
D3DXVECTOR3 Camera::GetTargetPosition()
{
    if (m_pTargetObject)
        return *m_pTargetObject->GetPosition();
    return m_bHasTargetPoint ? m_targetPoint : s_noTarget;
}

bool Camera::GetEulerAngles(float* pX, float* pY, float* pZ)
{
    const D3DXMATRIX& w = *GetWorldMatrix();
    if (w._13 < 1.0f && w._13 > -1.0f)
    {
        *pX = std::atan2(-w._23, w._33);
        *pY = std::asin(w._13);
        *pZ = std::atan2(-w._12, w._11);
        return true;
    }
    // With _13 at 1 or -1 the X and Z turns share one axis and cannot be told apart. Z is set to
    // 0, X takes the whole turn, and the false result tells the caller so.
    const float sign = w._13 <= -1.0f ? -1.0f : 1.0f;
    *pX = sign * std::atan2(w._21, w._22);
    *pY = sign * Pi / 2.0f;
    *pZ = 0.0f;
    return false;
}

// u and v run from 0 to 1 from the top left corner, so (0.5, 0.5) is the middle of the picture.
// The view and projection are used as last built.
D3DXVECTOR3 Camera::GetPickDirection(float u, float v)
{
    D3DXMATRIX inverse;
    const D3DXMATRIX viewProjection = m_view * m_projection;
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    const D3DXVECTOR3 clip(2.0f * u - 1.0f, 1.0f - 2.0f * v, -100.0f);
    D3DXVECTOR3 point;
    D3DXVec3TransformCoord(&point, &clip, &inverse);
    D3DXVECTOR3 direction = point - *GetPosition(), unit;
    D3DXVec3Normalize(&unit, &direction);
    return unit;
}

void Camera::SetReflectionPlane(const D3DXPLANE& plane)
{
    D3DXMatrixReflect(&m_reflection, &plane);
}
