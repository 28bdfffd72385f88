// The controlled cameras: inspection tools that the user steers with keys and the mouse.
//
// CControlledCamera flies freely; CRoundControlledCamera orbits a centre. One of them at a time
// is the process-wide instance, made by Instance and deleted at exit (which writes the ten stored
// states to "ControlledCameraStates.bin" in the working folder). A 20 ms thread timer, started
// with the first instance, runs HandleInput from the main thread's message dispatch, so input is
// taken while the message loop runs and never while a frame is drawn. Keys are read with
// GetKeyState, mouse motion through the DirectInput mouse (Engine/DirectInputMouse.h) and the
// cursor position. The cameras live in a Y-up frame of their own; the view exchanges Y and Z for
// the Z-up scene. Main thread only.
#pragma once

#include "Engine/Camera.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// One stored camera state; the state file is ten of them in digit order, little-endian. Both
// classes share the layout, each writes its own fields: an orientation of all zeros was saved by
// the orbiting camera, an axis of all zeros by the free one.
struct TControlledCameraState
{
    // All zero: an invalid record.
    TControlledCameraState() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

    D3DXVECTOR3 position;      // in the camera's Y-up frame
    D3DXVECTOR3 centre;        // orbit centre (orbiting camera)
    D3DXVECTOR3 axis;          // view axis (orbiting camera)
    float orientation[16];     // row by row (free camera)
    uint8_t unused[8];
    uint8_t valid;             // 1 when the record holds a state
    uint8_t padding[3];
    float farPlane;
    float nearPlane;
    float fieldOfView;         // vertical, radians
    float roll;                // about the view axis, radians (orbiting camera)
};

static_assert(sizeof(TControlledCameraState) == 128, "the state file holds 128-byte records");
static_assert(offsetof(TControlledCameraState, position) == 0, "record layout");
static_assert(offsetof(TControlledCameraState, centre) == 12, "record layout");
static_assert(offsetof(TControlledCameraState, axis) == 24, "record layout");
static_assert(offsetof(TControlledCameraState, orientation) == 36, "record layout");
static_assert(offsetof(TControlledCameraState, unused) == 100, "record layout");
static_assert(offsetof(TControlledCameraState, valid) == 108, "record layout");
static_assert(offsetof(TControlledCameraState, farPlane) == 112, "record layout");
static_assert(offsetof(TControlledCameraState, nearPlane) == 116, "record layout");
static_assert(offsetof(TControlledCameraState, fieldOfView) == 120, "record layout");
static_assert(offsetof(TControlledCameraState, roll) == 124, "record layout");

// 0.5 - 0.5 cos(pi t): 0 at t = 0, 1 at t = 1; the ease of field-of-view changes.
float CosineEase(float t);
// The view whose first three columns are right, up and look, with the translation row
// (-position.right, -position.up, -position.look, 1).
D3DXMATRIX BuildViewMatrix(const D3DXVECTOR3& right, const D3DXVECTOR3& up, const D3DXVECTOR3& look,
                           const D3DXVECTOR3& position);

class CControlledCamera : public Camera
{
public:
    static const int StateCount = 10;
    static const char* const StateFileName;

    CControlledCamera();
    ~CControlledCamera() override;

    // The process-wide camera, made on the first call from the saved state 1 or else from
    // pCurrent (may be null); later calls return it whatever the argument.
    static CControlledCamera* Instance(Camera* pCurrent);
    // The instance or null.
    static CControlledCamera* GetInstance();
    // Replaces the instance and deletes the old one (which writes the state file when it saves).
    static void SetInstance(CControlledCamera* pCamera);
    // The timer procedure: one HandleInput of the instance, when there is one.
    static void CALLBACK OnTimer(HWND hWnd, UINT uMessage, UINT_PTR idEvent, DWORD dwTime);

    // The position in the camera's own frame; with swap Y/Z a copy as (x, z, y).
    const D3DXVECTOR3* GetPosition() override;
    // The position in the camera's own Y-up frame, as given.
    void SetPosition(const D3DXVECTOR3& position) override;
    void UpdateView() override;

    // One input step (a timer tick).
    virtual void HandleInput();
    virtual bool IsControlKey(int iKey);
    virtual void GetYawPitch(float* pYaw, float* pPitch);

    void SetYawPitch(float fYaw, float fPitch);
    void SetOrientation(const D3DXMATRIX& orientation);
    const D3DXMATRIX& GetOrientation() const { return m_orientation; }
    // Units a timer tick for the keys, and the scale of mouse pan and wheel.
    void SetSpeeds(float fMoveSpeed);
    float GetMoveSpeed() const { return m_fMoveSpeed; }
    void SetInputDisabled(bool bDisabled);
    // The window whose rectangle must hold the cursor for input to count; with none, anywhere.
    void SetWindow(HWND hWnd) { m_hWnd = hWnd; }
    void SetWasdKeys(bool bWasd) { m_bWasdKeys = bWasd; }
    void SetSaveStatesOnExit(bool bSave) { m_bSaveStatesOnExit = bSave; }

    // The digit-key actions for record i (0..9; others are ignored).
    virtual void SaveState(int i);
    virtual void RestoreState(int i);
    const TControlledCameraState& GetState(int i) const { return m_states[size_t(i)]; }
    // All ten records at once; a file that cannot be opened is skipped, a short one leaves the
    // remaining records invalid.
    void ReadStates(const char* pszFileName);
    void WriteStates(const char* pszFileName);

protected:
    // Left/right, forward/back and up/down as -1, 0 or +1, by the arrow or the letter keys.
    struct TKeyMoves
    {
        int strafe;
        int forward;
        bool up;
        bool down;
    };
    static bool IsKeyDown(int iKey);
    TKeyMoves ReadMoveKeys() const;
    // The digit keys: Ctrl saves, Shift clears, alone restores.
    void HandleDigitKeys();
    // Whether the cursor lies in the window's rectangle (bounds included); no window counts as
    // inside.
    bool IsCursorInside(const POINT& cursor) const;
    // Starts the one 20 ms timer of the process, once.
    static void StartTimer();

    D3DXVECTOR3 m_position = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXMATRIX m_orientation;
    float m_fYaw = 0.0f;
    float m_fPitch = 0.0f;
    float m_fMoveSpeed = 40.0f;
    std::vector<TControlledCameraState> m_states;
    bool m_bWasdKeys = false;
    bool m_bSaveStatesOnExit = true;
    int32_t m_lastMouseTotals[4] = {0, 0, 0, 0};
    bool m_bInputDisabled = false;
    HWND m_hWnd = nullptr;

private:
    D3DXVECTOR3 m_swappedPosition = D3DXVECTOR3(0.0f, 0.0f, 0.0f);

    void StartFrom(Camera* pCurrent);
};

class CRoundControlledCamera : public CControlledCamera
{
public:
    explicit CRoundControlledCamera(bool bUseStateFile);
    // Shows the cursor again when a drag hid it.
    ~CRoundControlledCamera() override;

    // Makes the orbiting camera the process-wide instance (replacing any other) and starts the
    // timer.
    static CRoundControlledCamera* Instance(bool bUseStateFile);

    void UpdateView() override;
    void HandleInput() override;
    bool IsControlKey(int iKey) override;
    void SaveState(int i) override;
    void RestoreState(int i) override;

    void SetPitchLimits(float fMin, float fMax);
    void SetDistance(float fDistance);
    void SetPositionAndAxis(const D3DXVECTOR3& position, const D3DXVECTOR3& axis);
    const D3DXVECTOR3& GetAxis() const { return m_axis; }
    void SetCentre(const D3DXVECTOR3& centre) { m_centre = centre; }
    const D3DXVECTOR3& GetCentre() const { return m_centre; }
    float GetRoll() const { return m_fRoll; }
    void SetModes(bool bDragNeedsLeftButton, bool bRollKeys, bool bPitchLimit, bool bZoomKeys);

private:
    void Drag();
    void TurnByKeys();
    // Rotates the position and the point ahead on the axis about the world origin.
    void TurnAbout(const D3DXVECTOR3& normal, float fAngle);
    void AimAxisBetweenLimits();

    D3DXVECTOR3 m_centre = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 m_axis = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
    float m_fRoll = 0.0f;
    float m_fMinAngle = 0.5235988f;
    float m_fMaxAngle = 2.0943952f;
    bool m_bDragNeedsLeftButton = true;
    bool m_bRollKeys = true;
    bool m_bPitchLimit = false;
    bool m_bZoomKeys = true;
    bool m_bDragging = false;
    POINT m_dragStart = {0, 0};
    POINT m_previousCursor = {0, 0};
};
