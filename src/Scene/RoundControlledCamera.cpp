// The orbiting controlled camera: it looks along its axis from a position around a centre and is
// driven by the cursor position instead of DirectInput.
#include "Engine/ControlledCamera.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// An angle in radians for each call, not scaled by elapsed time, so the turning speed follows how
// often HandleInput runs.
const float KeyStep = 0.01f;

D3DXVECTOR3 Normalised(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 out;
    D3DXVec3Cross(&out, &a, &b);
    return out;
}

D3DXVECTOR3 Rotated(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float fAngle)
{
    // The axis need not have unit length, since D3DXMatrixRotationAxis normalises it; Drag and
    // AimAxisBetweenLimits pass plain cross products.
    D3DXMATRIX rotation;
    D3DXMatrixRotationAxis(&rotation, &axis, fAngle);
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &v, &rotation);
    return out;
}

float AngleOfCosine(float c)
{
    // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN.
    return std::acos(std::max(-1.0f, std::min(1.0f, c)));
}

bool IsZero(const D3DXVECTOR3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// Keeps the cursor inside 10..400 on one axis during a drag: it jumps to 200 and the previous
// position moves with it, so the delta stays right.
void KeepInDragBox(LONG& coordinate, LONG& previous)
{
    if (coordinate >= 10 && coordinate <= 400)
        return;
    // With the cursor at 405 and the previous position at 400, they become 200 and 195, and the
    // delta is still 5.
    previous += 200 - coordinate;
    coordinate = 200;
}
}  // namespace

CRoundControlledCamera::CRoundControlledCamera(bool bUseStateFile)
{
    m_position = D3DXVECTOR3(0.0f, 0.0f, 20000.0f);
    m_bSaveStatesOnExit = bUseStateFile;
    if (bUseStateFile)
    {
        ReadStates(StateFileName);
        // Slot 1 is the one a new camera starts from; the default position above stands when it
        // holds no valid record.
        const TControlledCameraState& saved = m_states[1];
        if (saved.valid)
        {
            SetNearPlane(saved.nearPlane);
            SetFarPlane(saved.farPlane);
            m_position = saved.position;
            m_centre = saved.centre;
            if (!IsZero(saved.axis))
                m_axis = saved.axis;
            m_fRoll = saved.roll;
            SetFieldOfView(saved.fieldOfView);
        }
    }
    UpdateView();
}

CRoundControlledCamera::~CRoundControlledCamera()
{
    // ShowCursor keeps a counter, so the hide made at the start of a drag has to be matched even
    // if the camera goes in the middle of one.
    if (m_bDragging)
        ShowCursor(TRUE);
}

CRoundControlledCamera* CRoundControlledCamera::Instance(bool bUseStateFile)
{
    CRoundControlledCamera* pCamera = new CRoundControlledCamera(bUseStateFile);
    SetInstance(pCamera);
    StartTimer();
    return pCamera;
}

void CRoundControlledCamera::UpdateView()
{
    // The camera looks along m_axis, not necessarily at the centre. Roll turns the outward
    // direction about that axis, and the right and up vectors built from it turn along. Drag and
    // TurnAbout leave the matrices alone, so their changes show only after this has run.
    const D3DXVECTOR3 d = Rotated(Normalised(m_position - m_centre), m_axis, m_fRoll);
    const D3DXVECTOR3 r = Normalised(Cross(m_axis, d));
    const D3DXVECTOR3 u = Normalised(Cross(r, m_axis));
    *GetViewMatrix() = BuildViewMatrix(r, u, m_axis, m_position);
    CacheAxesFromView();
    D3DXMatrixTranslation(GetWorldMatrix(), m_position.x, m_position.y, m_position.z);
}

void CRoundControlledCamera::SetModes(bool bDragNeedsLeftButton, bool bRollKeys, bool bPitchLimit, bool bZoomKeys)
{
    m_bDragNeedsLeftButton = bDragNeedsLeftButton;
    m_bRollKeys = bRollKeys;
    m_bPitchLimit = bPitchLimit;
    m_bZoomKeys = bZoomKeys;
}

void CRoundControlledCamera::SetPitchLimits(float fMin, float fMax)
{
    m_fMinAngle = fMin;
    m_fMaxAngle = fMax;
    AimAxisBetweenLimits();
}

void CRoundControlledCamera::SetPositionAndAxis(const D3DXVECTOR3& position, const D3DXVECTOR3& axis)
{
    m_position = position;
    m_axis = axis;
    AimAxisBetweenLimits();
}

void CRoundControlledCamera::SetDistance(float fDistance)
{
    m_position = Normalised(m_position - m_centre) * fDistance;
}

// The axis points back at the centre, turned by the middle of the limits.
void CRoundControlledCamera::AimAxisBetweenLimits()
{
    const D3DXVECTOR3 d = Normalised(m_position - m_centre);
    const D3DXVECTOR3 normal = Cross(d, m_axis);
    // An axis along d gives no plane to turn in: it is left as it is.
    if (D3DXVec3LengthSq(&normal) < 1e-12f)
        return;
    // The angle is measured from the direction to the centre, the same one Drag checks against the
    // limits: limits of 0.2 and 0.6 tilt the axis by 0.4 radians.
    m_axis = Rotated(-d, normal, (m_fMinAngle + m_fMaxAngle) / 2.0f);
}

void CRoundControlledCamera::HandleInput()
{
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    if (m_bInputDisabled || !IsCursorInside(cursor))
        return;
    Drag();
    TurnByKeys();
    const TKeyMoves keys = ReadMoveKeys();
    if (m_bZoomKeys && (keys.up || keys.down))
    {
        // Up moves the camera 100 units away from the centre and down 100 units towards it; the
        // axis stays the same.
        const float sign = keys.up ? 1.0f : -1.0f;
        m_position += Normalised(m_position - m_centre) * (sign * 100.0f);
    }
    if (m_bRollKeys)
    {
        if (IsKeyDown(VK_DELETE))
            m_fRoll -= KeyStep;
        if (IsKeyDown(VK_NEXT))
            m_fRoll += KeyStep;
    }
    HandleDigitKeys();
}

void CRoundControlledCamera::Drag()
{
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    // Without the left-button mode this is true on every call, so the mouse always steers.
    const bool bDragging = IsKeyDown(VK_LBUTTON) || !m_bDragNeedsLeftButton;
    if (bDragging && !m_bDragging)
    {
        ShowCursor(FALSE);
        m_dragStart = cursor;
        // Starting from the current cursor makes the first delta zero, so the view does not jump
        // when a drag begins.
        m_previousCursor = cursor;
        m_bDragging = true;
    }
    else if (!bDragging && m_bDragging)
    {
        SetCursorPos(m_dragStart.x, m_dragStart.y);
        ShowCursor(TRUE);
        m_bDragging = false;
    }
    if (!bDragging)
        return;
    const POINT before = cursor;
    KeepInDragBox(cursor.x, m_previousCursor.x);
    KeepInDragBox(cursor.y, m_previousCursor.y);
    if (cursor.x != before.x || cursor.y != before.y)
        SetCursorPos(cursor.x, cursor.y);
    const float dx = float(cursor.x - m_previousCursor.x);
    const float dy = float(cursor.y - m_previousCursor.y);
    m_previousCursor = cursor;
    if (dx == 0.0f && dy == 0.0f)
        return;
    // d0 is the outward direction without roll and d the one with it. Turning about the rolled d
    // makes the mouse follow the picture as seen: 50 pixels across give -0.1 radians about d, and
    // 100 pixels down give -0.03 radians about the sideways direction.
    const D3DXVECTOR3 d0 = Normalised(m_position - m_centre);
    const D3DXVECTOR3 d = Rotated(d0, m_axis, m_fRoll);
    m_axis = Rotated(m_axis, d, dx * -0.002f);
    const D3DXVECTOR3 beforePitch = m_axis;
    m_axis = Rotated(m_axis, Cross(m_axis, d), dy * -0.0003f);
    if (!m_bPitchLimit)
        return;
    m_axis = Normalised(m_axis);
    // The angle between the axis and the direction to the centre, 0 when looking straight at it.
    // Outside the limits only the pitch is undone; the turn from dx is kept.
    const float angle = AngleOfCosine(-D3DXVec3Dot(&d0, &m_axis));
    if (angle < m_fMinAngle || angle > m_fMaxAngle)
        m_axis = Normalised(beforePitch);
}

void CRoundControlledCamera::TurnByKeys()
{
    const TKeyMoves keys = ReadMoveKeys();
    if (!keys.strafe && !keys.forward)
        return;
    const D3DXVECTOR3 d = Normalised(m_position - m_centre);
    // The double cross product leaves the part of the axis perpendicular to d, so strafing turns
    // about that, while forward and back turn about the sideways direction.
    if (keys.strafe)
        TurnAbout(Normalised(Cross(d, Cross(m_axis, d))), KeyStep * float(keys.strafe));
    // Forward turns by -1 step, back by +1.
    if (keys.forward)
        TurnAbout(Normalised(Cross(m_axis, d)), KeyStep * float(-keys.forward));
}

void CRoundControlledCamera::TurnAbout(const D3DXVECTOR3& normal, float fAngle)
{
    // The point ahead has to be taken before m_position changes. Turning both points and
    // subtracting them carries the axis through the same rotation as the position.
    const D3DXVECTOR3 ahead = m_position + m_axis * 1000.0f;
    m_position = Rotated(m_position, normal, fAngle);
    m_axis = Normalised(Rotated(ahead, normal, fAngle) - m_position);
}

bool CRoundControlledCamera::IsControlKey(int iKey)
{
    if (iKey == VK_LBUTTON || iKey == VK_CONTROL || iKey == VK_CAPITAL || iKey == 255 || (iKey >= '0' && iKey <= '9'))
        return true;
    static const int s_letters[] = {'A', 'D', 'F', 'R', 'S', 'W'};
    static const int s_named[] = {VK_NEXT, VK_END, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN, VK_INSERT, VK_DELETE};
    // The two key sets exclude each other: with the letters active, the arrows are not control
    // keys, and the other way round.
    if (m_bWasdKeys)
        return std::find(std::begin(s_letters), std::end(s_letters), iKey) != std::end(s_letters);
    return std::find(std::begin(s_named), std::end(s_named), iKey) != std::end(s_named);
}

void CRoundControlledCamera::SaveState(int i)
{
    if (i < 0 || i >= StateCount)
        return;
    // The record starts zeroed, so fields not set below have a defined value. RestoreState accepts
    // a slot only once valid is set.
    TControlledCameraState state = TControlledCameraState();
    state.nearPlane = GetNearPlane();
    state.farPlane = GetFarPlane();
    state.position = m_position;
    state.axis = m_axis;
    state.centre = m_centre;
    state.roll = m_fRoll;
    state.fieldOfView = GetFieldOfView();
    state.valid = 1;
    m_states[size_t(i)] = state;
}

void CRoundControlledCamera::RestoreState(int i)
{
    if (i < 0 || i >= StateCount || !m_states[size_t(i)].valid)
        return;
    const TControlledCameraState& state = m_states[size_t(i)];
    SetNearPlane(state.nearPlane);
    SetFarPlane(state.farPlane);
    m_position = state.position;
    // The free camera writes no axis: its records keep the current one.
    if (!IsZero(state.axis))
        m_axis = state.axis;
    m_centre = state.centre;
    m_fRoll = state.roll;
    SetFieldOfView(state.fieldOfView);
}
