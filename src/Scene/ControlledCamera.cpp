// The free-flight controlled camera, its process-wide holder, the timer and the state file.
#include "Engine/ControlledCamera.h"

#include "Engine/DirectInputMouse.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/MaxNoiseModifier.h"
#include "Engine/ObjectInfoOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

const char* const CControlledCamera::StateFileName = "ControlledCameraStates.bin";

namespace
{
const float Pi = 3.1415927f;
const float HalfPi = 1.5707964f;
// Movement is applied once per tick, so speeds are distances per tick and changing this period
// changes how fast the camera flies.
const UINT TimerPeriodMs = 20;

CControlledCamera*& InstancePointer()
{
    static CControlledCamera* s_pInstance = nullptr;
    return s_pInstance;
}

// Deletes the instance at exit, which writes the state file.
struct TReaper
{
    ~TReaper() { CControlledCamera::SetInstance(nullptr); }
};

D3DXVECTOR3 Normalised(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

// The third row of the rotation. The orientation carries no translation, which would otherwise be
// added to the direction.
D3DXVECTOR3 Forward(const D3DXMATRIX& orientation)
{
    const D3DXVECTOR3 ahead(0.0f, 0.0f, 1.0f);
    D3DXVECTOR3 f;
    D3DXVec3TransformCoord(&f, &ahead, &orientation);
    return f;
}

// The horizontal right of a forward direction: (0, 1, 0) x f, normalised.
D3DXVECTOR3 RightOf(const D3DXVECTOR3& f)
{
    return Normalised(D3DXVECTOR3(f.z, 0.0f, -f.x));
}

// Used to recognise a stored record that has no orientation.
bool IsAllZero(const float* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] != 0.0f)
            return false;
    return true;
}

bool IsFiniteRecord(const TControlledCameraState& state)
{
    // Each vector's three floats are read through the address of its x, so the counts must match
    // the sizes of the fields.
    const float* fields[] = {&state.position.x, &state.centre.x, &state.axis.x, state.orientation};
    const int counts[] = {3, 3, 3, 16};
    for (int f = 0; f < 4; ++f)
        for (int i = 0; i < counts[f]; ++i)
            if (!std::isfinite(fields[f][i]))
                return false;
    return std::isfinite(state.farPlane) && std::isfinite(state.nearPlane) && std::isfinite(state.fieldOfView) &&
           std::isfinite(state.roll);
}

// The camera is no scene's: the per-frame consumers the scene hands it to must let it go here.
void ForgetEverywhere(Camera* pCamera)
{
    // Each holder is cleared only if it still points at this camera, so a camera set there since
    // is left in place.
    if (MaxNoiseModifier::GetCamera() == pCamera)
        MaxNoiseModifier::SetCamera(nullptr);
    if (EnvironmentMap::GetCamera() == pCamera)
        EnvironmentMap::SetCamera(nullptr);
    if (ProjectionMap::GetViewCamera() == pCamera)
        ProjectionMap::SetCamera(nullptr);
    if (ProjectionMap::GetProjectorCamera() == pCamera)
        ProjectionMap::SetProjectorCamera(nullptr);
}
}  // namespace

// Rises smoothly from 0 at t = 0 through 0.5 at 0.5 to 1 at 1. The argument is not clamped; past 1
// the value falls again, to 0 at t = 2.
float CosineEase(float t)
{
    return 0.5f - 0.5f * std::cos(Pi * t);
}

// Puts the axes into the columns and the moved origin into the last row, which sends the position
// to (0, 0, 0). This is a true inverse only if the three axes are unit vectors at right angles.
D3DXMATRIX BuildViewMatrix(const D3DXVECTOR3& right, const D3DXVECTOR3& up, const D3DXVECTOR3& look,
                           const D3DXVECTOR3& position)
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    m._11 = right.x;
    m._21 = right.y;
    m._31 = right.z;
    m._12 = up.x;
    m._22 = up.y;
    m._32 = up.z;
    m._13 = look.x;
    m._23 = look.y;
    m._33 = look.z;
    m._41 = -D3DXVec3Dot(&position, &right);
    m._42 = -D3DXVec3Dot(&position, &up);
    m._43 = -D3DXVec3Dot(&position, &look);
    return m;
}

// ------------------------------------------------------------------------------------------------
// Construction and the process-wide instance

CControlledCamera::CControlledCamera() : Camera("ControlledCamera"), m_states(StateCount)
{
    D3DXMatrixIdentity(&m_orientation);
    SetSwapYZ(false);
    // 60 degrees in radians.
    SetFieldOfView(1.0471976f);
    SetNearPlane(2.0f);
    SetFarPlane(70000.0f);
    UpdateProjection();
}

CControlledCamera::~CControlledCamera()
{
    if (m_bSaveStatesOnExit)
        WriteStates(StateFileName);
    // When SetInstance replaces a camera, the new pointer is already stored while the old one is
    // destroyed, and this test keeps it from being erased.
    if (InstancePointer() == this)
        InstancePointer() = nullptr;
    ForgetEverywhere(this);
}

// pCurrent matters only for the call that creates the camera; later calls return the existing one
// unchanged. The states have to be read before StartFrom, which looks for a saved start in slot 1.
CControlledCamera* CControlledCamera::Instance(Camera* pCurrent)
{
    if (CControlledCamera* pInstance = GetInstance())
        return pInstance;
    CControlledCamera* pCamera = new CControlledCamera;
    SetInstance(pCamera);
    pCamera->ReadStates(StateFileName);
    pCamera->StartFrom(pCurrent);
    StartTimer();
    return pCamera;
}

CControlledCamera* CControlledCamera::GetInstance()
{
    return InstancePointer();
}

// The holder owns its camera and deletes the previous one, so the camera passed in must come from
// new. Passing the present instance again does nothing, and null destroys it.
void CControlledCamera::SetInstance(CControlledCamera* pCamera)
{
    CControlledCamera* pOld = InstancePointer();
    if (pOld == pCamera)
        return;
    if (pCamera)
    {
        // Made on the first call with a camera, so a process that never uses one registers no work
        // at exit.
        static TReaper s_reaper;
        (void)s_reaper;
    }
    InstancePointer() = pCamera;
    delete pOld;
}

void CControlledCamera::StartTimer()
{
    // One timer for the process: it serves whichever camera is the instance at each tick.
    static UINT_PTR s_timer = 0;
    // A timer without a window calls back through the message loop of the thread that set it, so
    // that thread must keep dispatching messages.
    if (!s_timer)
        s_timer = SetTimer(nullptr, 0, TimerPeriodMs, &CControlledCamera::OnTimer);
}

// The timer goes on after the instance is gone; such ticks do nothing.
void CALLBACK CControlledCamera::OnTimer(HWND, UINT, UINT_PTR, DWORD)
{
    if (CControlledCamera* pInstance = GetInstance())
        pInstance->HandleInput();
}

// Chooses the start in this order: saved slot 1, then the position and projection of the current
// camera, then wide default planes when there is neither.
void CControlledCamera::StartFrom(Camera* pCurrent)
{
    const TControlledCameraState& saved = m_states[1];
    if (saved.valid)
    {
        if (!IsAllZero(saved.orientation, 16))
            m_orientation = D3DXMATRIX(saved.orientation);
        UpdateView();
        SetPosition(saved.position);
        if (saved.fieldOfView > 0.0f)
            SetFieldOfView(saved.fieldOfView);
        // The far plane is not taken from the record, so the constructor's 70000 gives a speed of
        // 175 per tick.
        m_fMoveSpeed = GetFarPlane() * 0.0025f;
        return;
    }
    if (!pCurrent)
    {
        SetNearPlane(100.0f);
        SetFarPlane(260000.0f);
        return;
    }
    pCurrent->UpdateView();
    // Taken by value: the planes are worked out from it, and it is written into this camera after
    // the plane setters have rebuilt theirs.
    const D3DXMATRIX projection = *pCurrent->GetProjectionMatrix();
    const D3DXMATRIX& world = *pCurrent->GetWorldMatrix();
    // The scene has Z up and m_position has Y up, hence the exchange of the last two coordinates.
    SetPosition(D3DXVECTOR3(world._41, world._43, world._42));
    float a = 0.0f, b = 0.0f, c = 0.0f;
    pCurrent->GetEulerAngles(&a, &b, &c);
    UpdateView();
    m_fYaw = a + HalfPi;
    m_fPitch = c;
    // Undoes the left-handed perspective formulas. With _33 = 1.01 and _43 = -1.01, near is 1 and
    // far is 1.01 / 0.01 = 101.
    const float fNear = -projection._43 / projection._33;
    const float fFar = projection._33 * fNear / (projection._33 - 1.0f);
    SetNearPlane(fNear);
    SetFarPlane(fFar);
    // The current camera's own projection stays in force until the next projection rebuild.
    *GetProjectionMatrix() = projection;
    m_fMoveSpeed = fFar * 0.005f;
}

// ------------------------------------------------------------------------------------------------
// View

const D3DXVECTOR3* CControlledCamera::GetPosition()
{
    if (!IsSwapYZ())
        return &m_position;
    // The exchanged copy belongs to this camera, so reading another camera's position does not
    // overwrite it.
    m_swappedPosition = D3DXVECTOR3(m_position.x, m_position.z, m_position.y);
    return &m_swappedPosition;
}

// Takes the position with Y up, as m_position holds it. The matrices follow at the next
// UpdateView.
void CControlledCamera::SetPosition(const D3DXVECTOR3& position)
{
    m_position = position;
}

// Here m_orientation and m_position are the source and the node's world matrix is a result, the
// reverse of the base class. Targets and the height lock are not consulted.
void CControlledCamera::UpdateView()
{
    UpdateFieldOfViewAnimation();
    // The rotation by -90 degrees about X with its third column negated exchanges Y and Z.
    D3DXMATRIX exchange;
    D3DXMatrixRotationX(&exchange, -HalfPi);
    exchange._13 = -exchange._13;
    exchange._23 = -exchange._23;
    exchange._33 = -exchange._33;
    exchange._43 = -exchange._43;
    D3DXMATRIX translation;
    D3DXMatrixTranslation(&translation, m_position.x, m_position.y, m_position.z);
    // Rotation and translation are done with Y up, and the exchange then leads into the Z-up
    // scene. A position of (1, 2, 3) thus lands at (1, 3, 2), the same place the world matrix
    // below is given.
    const D3DXMATRIX cameraToWorld = m_orientation * translation * exchange;
    D3DXMatrixInverse(GetViewMatrix(), nullptr, &cameraToWorld);
    FinishView();
    D3DXMatrixTranslation(GetWorldMatrix(), m_position.x, m_position.z, m_position.y);
}

void CControlledCamera::GetYawPitch(float* pYaw, float* pPitch)
{
    *pYaw = m_fYaw;
    *pPitch = m_fPitch;
}

void CControlledCamera::SetYawPitch(float fYaw, float fPitch)
{
    UpdateView();
    m_fYaw = fYaw;
    m_fPitch = fPitch;
}

void CControlledCamera::SetOrientation(const D3DXMATRIX& orientation)
{
    m_orientation = orientation;
    UpdateView();
}

void CControlledCamera::SetSpeeds(float fMoveSpeed)
{
    m_fMoveSpeed = fMoveSpeed;
}

void CControlledCamera::SetInputDisabled(bool bDisabled)
{
    m_bInputDisabled = bDisabled;
    // Dropping the capture here means the next drag records a fresh cursor place instead of
    // returning to an old one.
    m_bCursorCaptured = false;
}

// ------------------------------------------------------------------------------------------------
// Input

bool CControlledCamera::IsKeyDown(int iKey)
{
    // GetKeyState reports a key held down in its highest bit, which the mask includes; the toggle
    // state in the lowest bit is left out.
    return (GetKeyState(iKey) & 0xF000) != 0;
}

CControlledCamera::TKeyMoves CControlledCamera::ReadMoveKeys() const
{
    const bool bLetters = m_bWasdKeys;
    const bool bLeft = IsKeyDown(bLetters ? 'A' : VK_LEFT);
    const bool bRight = IsKeyDown(bLetters ? 'D' : VK_RIGHT);
    const bool bForward = IsKeyDown(bLetters ? 'W' : VK_UP);
    const bool bBack = IsKeyDown(bLetters ? 'S' : VK_DOWN);
    TKeyMoves moves;
    // With opposite keys held together, left wins over right and forward over back. Up and down
    // are kept apart and cancel out when both are held.
    moves.strafe = bLeft ? -1 : (bRight ? 1 : 0);
    moves.forward = bForward ? 1 : (bBack ? -1 : 0);
    moves.up = IsKeyDown(bLetters ? 'R' : VK_END);
    moves.down = IsKeyDown(bLetters ? 'F' : VK_INSERT);
    return moves;
}

// Without a window every place counts as inside. If the window's rectangle cannot be read, the
// cursor counts as outside and input is ignored.
bool CControlledCamera::IsCursorInside(const POINT& cursor) const
{
    if (!m_hWnd)
        return true;
    RECT rc;
    if (!GetWindowRect(m_hWnd, &rc))
        return false;
    return cursor.x >= rc.left && cursor.x <= rc.right && cursor.y >= rc.top && cursor.y <= rc.bottom;
}

// One tick of control. The mouse gives running totals, so motion is the difference from the totals
// of the last tick. Turning comes before moving, so that the movement follows the new direction.
void CControlledCamera::HandleInput()
{
    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    CDirectInputMouse* pMouse = CDirectInputMouse::Instance();
    if (!IsCursorInside(cursor))
    {
        // Motion made outside the window is swallowed here, so it never counts once back inside.
        std::memcpy(m_lastMouseTotals, pMouse->GetTotals(), sizeof(m_lastMouseTotals));
        return;
    }
    const TKeyMoves keys = ReadMoveKeys();
    // Caps Lock, read as a toggle and not as a held key, slows movement to a fifth.
    const float speed = (GetKeyState(VK_CAPITAL) & 1) ? m_fMoveSpeed * 0.2f : m_fMoveSpeed;
    const int32_t* pTotals = pMouse->GetTotals();
    const float dx = float(pTotals[0] - m_lastMouseTotals[0]);
    const float dy = float(pTotals[1] - m_lastMouseTotals[1]);
    const float dz = float(pTotals[2] - m_lastMouseTotals[2]);
    std::memcpy(m_lastMouseTotals, pTotals, sizeof(m_lastMouseTotals));
    // Tested only after the totals are stored, so motion made while input is disabled does not
    // arrive as one jump when it is enabled again.
    if (m_bInputDisabled)
        return;

    const bool bLeft = IsKeyDown(VK_LBUTTON);
    const bool bMiddle = IsKeyDown(VK_MBUTTON);
    if (bLeft || bMiddle)
    {
        // 0.002 radians per count: a movement of 100 turns the camera by 0.2 radians, about 11.5
        // degrees.
        float pitch = dy * 0.002f;
        const D3DXVECTOR3 f = Normalised(Forward(m_orientation));
        // The angle between the forward direction and straight up. The clamp keeps a rounding
        // error such as 1.0000001 from making acos return NaN.
        const float fromUp = std::acos(std::max(-1.0f, std::min(1.0f, f.y)));
        // A pitch that would come within 0.01 radians of straight up or down is dropped whole. At
        // 0.05 from the top, a dy of -30 asks for -0.06 and is refused, while the yaw still
        // applies.
        if (fromUp + pitch < 0.01f || fromUp + pitch > 3.1315928f)
            pitch = 0.0f;
        D3DXMATRIX turn, yaw;
        D3DXMatrixRotationY(&yaw, dx * 0.002f);
        const D3DXVECTOR3 axis(f.z, 0.0f, -f.x);
        // A forward straight up or down has no horizontal axis to pitch about.
        if (D3DXVec3LengthSq(&axis) > 1e-12f)
        {
            const D3DXVECTOR3 unit = Normalised(axis);
            D3DXMatrixRotationAxis(&turn, &unit, pitch);
            // Pitch about the horizontal axis, then yaw about the vertical one. Both act in world
            // axes after the present orientation, so dragging adds no roll.
            turn *= yaw;
        }
        else
            turn = yaw;
        m_orientation *= turn;
        if (bMiddle)
        {
            // The middle button also swings the position round a pivot, the selected object or
            // else the origin. Since position and view turn by the same matrix, the pivot keeps
            // its place in the picture.
            D3DXVECTOR3 pivot(0.0f, 0.0f, 0.0f);
            CObjectInfoOverlay* pOverlay = CObjectInfoOverlay::PeekInstance();
            if (GeomObject* pSelected = pOverlay ? pOverlay->GetSelectedObject() : nullptr)
            {
                const D3DXVECTOR3& p = *pSelected->GetPosition();
                pivot = D3DXVECTOR3(p.x, p.z, p.y);
            }
            D3DXVECTOR3 offset;
            const D3DXVECTOR3 fromPivot = m_position - pivot;
            D3DXVec3TransformCoord(&offset, &fromPivot, &turn);
            m_position = pivot + offset;
        }
        if (!m_bCursorCaptured)
        {
            m_iCapturedCursorX = cursor.x;
            m_iCapturedCursorY = cursor.y;
            m_bCursorCaptured = true;
        }
        // The cursor is put back each tick, so that a long drag cannot carry it out of the window
        // and stop the input.
        SetCursorPos(m_iCapturedCursorX, m_iCapturedCursorY);
    }
    else if (m_bCursorCaptured)
    {
        m_bCursorCaptured = false;
        SetCursorPos(m_iCapturedCursorX, m_iCapturedCursorY);
    }

    const D3DXVECTOR3 ahead = Forward(m_orientation);
    const D3DXVECTOR3 right = RightOf(ahead);
    if (IsKeyDown(VK_RBUTTON))
    {
        D3DXVECTOR3 up;
        // This vector points downwards for a level view: (1, 0, 0) x (0, 0, 1) = (0, -1, 0). A
        // positive dy therefore moves the camera down.
        D3DXVec3Cross(&up, &right, &ahead);
        up = Normalised(up);
        m_position += right * (speed * dx * 0.3f) + up * (speed * dy * 0.3f);
    }
    if (keys.strafe)
        m_position += right * (speed * float(keys.strafe));
    if (keys.forward || dz != 0.0f)
    {
        const D3DXVECTOR3 f = Normalised(ahead);
        // The wheel takes the place of the forward and back keys for the tick. A dz of 120 moves
        // by 120 * 0.05 = 6 times the speed.
        if (dz != 0.0f)
            m_position += f * (speed * dz * 0.05f);
        else
            m_position += f * (speed * float(keys.forward));
    }
    // These keys move along the vertical axis of the world, whichever way the camera looks.
    if (keys.up)
        m_position.y += speed;
    if (keys.down)
        m_position.y -= speed;
    HandleDigitKeys();
}

// Control with a digit saves the slot, Shift empties it and the digit alone restores it; Control
// wins if both are held. The keys are polled, so the action repeats on every tick while the digit
// is down. StateCount must not exceed 10, as '0' + digit has to stay a digit key.
void CControlledCamera::HandleDigitKeys()
{
    for (int digit = 0; digit < StateCount; ++digit)
    {
        if (!IsKeyDown('0' + digit))
            continue;
        if (IsKeyDown(VK_CONTROL))
            SaveState(digit);
        else if (IsKeyDown(VK_SHIFT))
            m_states[size_t(digit)].valid = 0;
        else
            RestoreState(digit);
    }
}

// Tells whether the camera uses the key itself. The list has to be kept in step with ReadMoveKeys
// and HandleInput; the letters count only while they steer the camera.
bool CControlledCamera::IsControlKey(int iKey)
{
    switch (iKey)
    {
    case VK_LBUTTON:
    case VK_RBUTTON:
    case VK_MBUTTON:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_CAPITAL:
    case 255:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
        return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
        return m_bWasdKeys;
    default:
        return iKey >= '0' && iKey <= '9';
    }
}

// ------------------------------------------------------------------------------------------------
// Stored states

void CControlledCamera::SaveState(int i)
{
    if (i < 0 || i >= StateCount)
        return;
    // Starting from a zeroed record leaves zeros in the fields this camera does not fill, such as
    // centre, axis and roll.
    TControlledCameraState state = TControlledCameraState();
    std::memcpy(state.orientation, &m_orientation, sizeof(state.orientation));
    state.nearPlane = GetNearPlane();
    state.farPlane = GetFarPlane();
    state.position = m_position;
    state.fieldOfView = GetFieldOfView();
    state.valid = 1;
    m_states[size_t(i)] = state;
}

// An empty slot or an index out of range leaves the camera untouched. A field of view of 0 is
// taken as not recorded, and the current one stays.
void CControlledCamera::RestoreState(int i)
{
    if (i < 0 || i >= StateCount || !m_states[size_t(i)].valid)
        return;
    const TControlledCameraState& state = m_states[size_t(i)];
    // The orbiting camera writes no orientation: its records keep the current one.
    if (!IsAllZero(state.orientation, 16))
        m_orientation = D3DXMATRIX(state.orientation);
    SetPosition(state.position);
    if (state.fieldOfView > 0.0f)
        SetFieldOfView(state.fieldOfView);
}

// The file is the bare array of records, so changing the layout of TControlledCameraState makes
// existing files unreadable. A file that cannot be opened leaves the slots as they are; one that
// can replaces them all.
void CControlledCamera::ReadStates(const char* pszFileName)
{
    FILE* pFile = std::fopen(pszFileName, "rb");
    if (!pFile)
        return;
    TControlledCameraState records[StateCount];
    const size_t count = std::fread(records, sizeof(TControlledCameraState), StateCount, pFile);
    std::fclose(pFile);
    // Only whole records count; the rest of a short file's records stay invalid.
    for (size_t i = 0; i < size_t(StateCount); ++i)
    {
        TControlledCameraState& state = m_states[i];
        state = i < count ? records[i] : TControlledCameraState();
        // A single NaN or infinity would spread through the matrices into everything drawn, so the
        // whole record is dropped.
        if (state.valid && !IsFiniteRecord(state))
        {
            g_log.Printf("Camera state %u in \"%s\" holds a value that is not a finite number: skipped\n",
                         unsigned(i), pszFileName);
            state = TControlledCameraState();
        }
    }
}

// Writes all slots, empty ones included, because a record's place in the file is its slot number.
// Opening for writing discards the earlier contents.
void CControlledCamera::WriteStates(const char* pszFileName)
{
    FILE* pFile = std::fopen(pszFileName, "wb");
    if (!pFile)
        return;
    std::fwrite(m_states.data(), sizeof(TControlledCameraState), m_states.size(), pFile);
    std::fclose(pFile);
}
