// The controlled cameras with the real keyboard state (SetKeyboardState), the real cursor and
// Wine's DirectInput mouse fed by SendInput, each test in a temporary working folder. Mouse moves
// stay at 5 pixels or less: Wine accelerates larger ones.
#include "Engine/ControlledCamera.h"
#include "Engine/D3DApplication.h"
#include "Engine/DirectInputMouse.h"
#include "Engine/Scene.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
// A relative name, so the file lands in the working folder that the fixture sets.
const char* const StateFile = "ControlledCameraStates.bin";

// Replaces the whole key state of the calling thread, so keys from an earlier call are released
// and an empty list releases everything. Bit 0x80 means held down; bit 0x01 means toggled on,
// which is what counts for Caps Lock.
void PressKeys(std::initializer_list<int> keys, bool bCapsLockOn = false)
{
    BYTE state[256] = {};
    for (int key : keys)
        state[key] = 0x80;
    if (bCapsLockOn)
        state[VK_CAPITAL] |= 0x01;
    SetKeyboardState(state);
}

void SendMouse(LONG dx, LONG dy, DWORD dwWheel = 0)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    // Without the absolute flag dx and dy are relative steps. A call with both 0 leaves the move
    // flag out and sends the wheel alone.
    input.mi.dwFlags = (dx || dy) ? MOUSEEVENTF_MOVE : 0;
    if (dwWheel)
    {
        input.mi.dwFlags |= MOUSEEVENTF_WHEEL;
        input.mi.mouseData = dwWheel;
    }
    SendInput(1, &input, sizeof(INPUT));
}

// Polls the mouse until its totals differ from before (at most about a second): DirectInput takes
// the injected input on a thread of its own.
std::vector<int32_t> WaitForTotalsChange(CDirectInputMouse* pMouse, const std::vector<int32_t>& before)
{
    std::vector<int32_t> totals(before);
    // At most 100 rounds of 10 ms. If nothing arrives the old totals come back, and the caller's
    // comparison fails instead of the test hanging.
    for (int i = 0; i < 100 && totals == before; ++i)
    {
        Sleep(10);
        const int32_t* p = pMouse->GetTotals();
        totals.assign(p, p + 4);
    }
    return totals;
}

// Copies the four running totals so that two readings can be compared: x, y, wheel, and a fourth
// that the tests expect to stay 0.
std::vector<int32_t> Totals(CDirectInputMouse* pMouse)
{
    const int32_t* p = pMouse->GetTotals();
    return std::vector<int32_t>(p, p + 4);
}

// Turns the camera's own +Z by its orientation. The orientations used here are pure rotations, so
// TransformCoord adds no translation.
D3DXVECTOR3 ForwardOf(const CControlledCamera& camera)
{
    const D3DXVECTOR3 ahead(0.0f, 0.0f, 1.0f);
    D3DXVECTOR3 f;
    D3DXVec3TransformCoord(&f, &ahead, &camera.GetOrientation());
    D3DXVec3Normalize(&f, &f);
    return f;
}

// A tolerance of 0 asks for equal values, and a NaN fails with any tolerance.
void ExpectNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, float tolerance)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// A file that can't be opened gives an empty string, which the size checks of the callers catch.
// Binary mode keeps the bytes as they are on disk.
std::string ReadFileBytes(const std::string& strPath)
{
    std::string bytes;
    if (FILE* pFile = std::fopen(strPath.c_str(), "rb"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), pFile)) > 0)
            bytes.append(buffer, n);
        std::fclose(pFile);
    }
    return bytes;
}

// Copies the bytes because a string's data need not be aligned for a float. The offset is not
// checked, so callers assert the file size first.
float FloatAt(const std::string& bytes, size_t offset)
{
    float f = 0.0f;
    std::memcpy(&f, bytes.data() + offset, sizeof(f));
    return f;
}

// Ten records with record i valid at the given position and field of view.
std::string StateFileWith(int i, const D3DXVECTOR3& position, float fFov, const D3DXMATRIX* pOrientation = nullptr)
{
    std::vector<TControlledCameraState> records(CControlledCamera::StateCount);
    TControlledCameraState& state = records[size_t(i)];
    state.position = position;
    state.fieldOfView = fFov;
    // These planes differ from the free camera's own, so a test can tell whether they were taken
    // from the record.
    state.nearPlane = 5.0f;
    state.farPlane = 9000.0f;
    // Without an orientation the record keeps the one it was created with.
    if (pOrientation)
        std::memcpy(state.orientation, pOrientation, sizeof(state.orientation));
    state.valid = 1;
    return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(TControlledCameraState));
}

// Gives each test an empty working folder, released keys and no DirectInput. Tests that need the
// mouse ask for it through AcquiredMouse.
class ControlledCameraTest : public ::testing::Test
{
protected:
    ControlledCameraTest() : m_folder("ControlledCameraTests")
    {
        GetCurrentDirectoryA(MAX_PATH, m_szOldFolder);
        SetCurrentDirectoryA(m_folder.GetPath().c_str());
        DeleteFileA(StateFile);
        ResetInput(false);
        PressKeys({});
    }
    ~ControlledCameraTest() override
    {
        if (m_hForeground)
            DestroyWindow(m_hForeground);
        // The shared camera has to go while the temporary folder is still the current one: if it
        // saves on exit, its file is written there and then deleted below. The old folder is
        // restored last, since Windows does not remove a folder that is some process's current one
        // and m_folder is destroyed after this body.
        CControlledCamera::SetInstance(nullptr);
        ResetInput(false);
        PressKeys({});
        DeleteFileA(StateFile);
        SetCurrentDirectoryA(m_szOldFolder);
    }

    // Makes DirectInput again, with the program's instance handle or (the real failure path)
    // without one.
    static void ResetInput(bool bWithInstance)
    {
        // The mouse goes before the DirectInput object its device came from. The handle set
        // afterwards is used when the next Instance call creates them again.
        CDirectInputMouse::SetInstance(nullptr);
        CDirectInput::SetInstance(nullptr);
        g_hInstance = bWithInstance ? GetModuleHandleA(nullptr) : nullptr;
    }
    // Wine hands injected input to DirectInput only while some window is in the foreground, and
    // a full-screen program that ran before may have left none: the test brings up its own.
    CDirectInputMouse* AcquiredMouse()
    {
        // The fixture constructor left DirectInput without an instance handle, so it has to be
        // made again before the mouse is asked for. Call this once in a test: the fixture keeps a
        // single window handle to destroy.
        ResetInput(true);
        CDirectInputMouse* pMouse = CDirectInputMouse::Instance();
        EXPECT_TRUE(pMouse->GetDevice() != nullptr);
        EXPECT_EQ(DI_OK, pMouse->Acquire());
        m_hForeground = CreateWindowExA(0, "STATIC", "input", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                                        nullptr, nullptr);
        SetForegroundWindow(m_hForeground);
        MSG msg;
        // Works off the messages that creating and activating the window has queued, before the
        // test sends input.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        return pMouse;
    }

    CTempFolder m_folder;
    char m_szOldFolder[MAX_PATH] = {};
    // Stays null in tests that never ask for the mouse, and the destructor then has nothing to
    // destroy.
    HWND m_hForeground = nullptr;
};
}  // namespace

TEST(CosineEaseTest, RunsFromZeroToOneThroughAHalf)
{
    // The values follow (1 - cos(pi t)) / 2: at a quarter that is (1 - 0.7071068) / 2 = 0.1464466.
    const struct
    {
        float t, expected;
    } cases[] = {{0.0f, 0.0f}, {0.25f, 0.1464466f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(c.expected, CosineEase(c.t), 1e-6f) << c.t;
}

TEST(BuildViewMatrixTest, ColumnsAreTheAxesAndTheRowTheirNegatedProjections)
{
    // The axes are a rotated set, so each coordinate of p ends up in a different column than with
    // plain axes: -p.r = -3, -p.u = -4, -p.l = -2. A mix-up of rows and columns would show.
    const D3DXVECTOR3 r(0.0f, 1.0f, 0.0f), u(0.0f, 0.0f, 1.0f), l(1.0f, 0.0f, 0.0f), p(2.0f, 3.0f, 4.0f);
    const D3DXMATRIX m = BuildViewMatrix(r, u, l, p);
    D3DXVECTOR3 inView;
    D3DXVec3TransformCoord(&inView, &p, &m);
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 0.0f), inView, 1e-6f);
    const D3DXVECTOR3 ahead = p + l * 5.0f;
    D3DXVec3TransformCoord(&inView, &ahead, &m);
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 5.0f), inView, 1e-5f);
    EXPECT_EQ(-3.0f, m._41);
    EXPECT_EQ(-4.0f, m._42);
    EXPECT_EQ(-2.0f, m._43);
}

TEST_F(ControlledCameraTest, TheStateFileIsTenRecordsWithEachFieldAtItsOffset)
{
    {
        // No WriteStates call follows: the file is written when the camera is destroyed at the end
        // of this block. Tests that don't want this turn it off with SetSaveStatesOnExit(false).
        CControlledCamera camera;
        camera.SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
        camera.SetFieldOfView(0.75f);
        D3DXMATRIX orientation;
        D3DXMatrixRotationY(&orientation, 0.5f);
        camera.SetOrientation(orientation);
        camera.SaveState(3);
    }
    const std::string bytes = ReadFileBytes(StateFile);
    // Ten records of 128 bytes. An assertion, because the reads below would otherwise run past the
    // end of a short file.
    ASSERT_EQ(1280u, bytes.size());
    const size_t r = 3 * 128;
    EXPECT_EQ(1.0f, FloatAt(bytes, r + 0));
    EXPECT_EQ(2.0f, FloatAt(bytes, r + 4));
    EXPECT_EQ(3.0f, FloatAt(bytes, r + 8));
    // The orientation begins at 36. Its first float is the cosine, and the third, 8 bytes on, is
    // the negated sine that D3DXMatrixRotationY puts in _13.
    EXPECT_EQ(std::cos(0.5f), FloatAt(bytes, r + 36));
    EXPECT_EQ(-std::sin(0.5f), FloatAt(bytes, r + 36 + 8));
    EXPECT_EQ(1, bytes[r + 108]);
    EXPECT_EQ(70000.0f, FloatAt(bytes, r + 112));
    // The floats after the valid byte are far, near and field of view, in that order; 70000 and 2
    // are the free camera's defaults.
    EXPECT_EQ(2.0f, FloatAt(bytes, r + 116));
    EXPECT_EQ(0.75f, FloatAt(bytes, r + 120));
    // The orbiting camera's fields stay 0, and every other record is all zero.
    for (size_t offset : {12u, 24u, 100u, 124u})
        EXPECT_EQ(0.0f, FloatAt(bytes, r + offset)) << offset;
    EXPECT_EQ(std::string(r, '\0'), bytes.substr(0, r));
    EXPECT_EQ(std::string(1280 - r - 128, '\0'), bytes.substr(r + 128));

    {
        CRoundControlledCamera round(false);
        round.SetCentre(D3DXVECTOR3(7.0f, 8.0f, 9.0f));
        round.SaveState(0);
        round.WriteStates(StateFile);
    }
    const std::string roundBytes = ReadFileBytes(StateFile);
    ASSERT_EQ(1280u, roundBytes.size());
    // The orbiting camera fills what the free one leaves at 0: the centre at 12 to 20 and the axis
    // at 24 to 32, here with its default y of 1. In turn its 64 orientation bytes stay 0.
    EXPECT_EQ(20000.0f, FloatAt(roundBytes, 8));
    EXPECT_EQ(7.0f, FloatAt(roundBytes, 12));
    EXPECT_EQ(9.0f, FloatAt(roundBytes, 20));
    EXPECT_EQ(1.0f, FloatAt(roundBytes, 28));
    EXPECT_EQ(std::string(64, '\0'), roundBytes.substr(36, 64));
    EXPECT_EQ(1, roundBytes[108]);
}

TEST_F(ControlledCameraTest, AShortOrBrokenFileLeavesTheMissingRecordsInvalid)
{
    std::string bytes = StateFileWith(0, D3DXVECTOR3(1.0f, 1.0f, 1.0f), 1.0f);
    const std::string second = StateFileWith(1, D3DXVECTOR3(2.0f, 2.0f, 2.0f), 1.0f);
    const std::string third = StateFileWith(2, D3DXVECTOR3(3.0f, 3.0f, 3.0f), 1.0f);
    // Splices single records together into one file in which 0, 1, 2 and 4 are marked valid, with
    // a NaN in the position of 4.
    bytes.replace(128, 128, second.substr(128, 128));
    bytes.replace(256, 128, third.substr(256, 128));
    float nan = std::nanf("");
    std::string broken = StateFileWith(4, D3DXVECTOR3(nan, 0.0f, 0.0f), 1.0f);
    bytes.replace(512, 128, broken.substr(512, 128));

    // Cut 100 bytes into the third record. The two whole records are read; the partial one must
    // count as invalid although its bytes were valid in the full file.
    m_folder.Write(StateFile, bytes.substr(0, 128 + 128 + 100));
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    camera.ReadStates(StateFile);
    EXPECT_EQ(1, camera.GetState(0).valid);
    EXPECT_EQ(2.0f, camera.GetState(1).position.x);
    for (int i = 2; i < CControlledCamera::StateCount; ++i)
        EXPECT_EQ(0, camera.GetState(i).valid) << i;

    m_folder.Write(StateFile, bytes);
    // Created before the read so that the message about record 4 is counted. One broken record
    // must not cost the good ones around it.
    const CLogWatch log;
    camera.ReadStates(StateFile);
    EXPECT_EQ(1, camera.GetState(2).valid);
    EXPECT_EQ(0, camera.GetState(4).valid);
    EXPECT_EQ(1, log.Count("Camera state 4 in \"ControlledCameraStates.bin\""));
    // A missing file changes nothing.
    camera.ReadStates("missing.bin");
    EXPECT_EQ(1, camera.GetState(2).valid);
}

TEST_F(ControlledCameraTest, StartsAtTheCurrentCameraWithItsProjectionWithoutAStateFile)
{
    Camera current("Current");
    current.SetNearPlane(10.0f);
    current.SetFarPlane(35000.0f);
    current.SetFieldOfView(0.9f);
    current.SetPosition(D3DXVECTOR3(100.0f, 200.0f, 300.0f));
    current.Update(nullptr);
    // The first call creates the shared camera from the given one. Later calls return that same
    // object and take nothing from their argument.
    CControlledCamera* pCamera = CControlledCamera::Instance(&current);
    EXPECT_EQ(pCamera, CControlledCamera::Instance(nullptr));
    EXPECT_EQ(pCamera, CControlledCamera::GetInstance());
    // The controlled camera keeps its position with Y and Z exchanged: scene (100, 200, 300)
    // becomes (100, 300, 200).
    ExpectNear(D3DXVECTOR3(100.0f, 300.0f, 200.0f), *pCamera->GetPosition(), 1e-3f);
    // Far comes back from the matrix through m33 - 1, which keeps about four digits in floats.
    EXPECT_NEAR(175.0f, pCamera->GetMoveSpeed(), 0.1f);
    EXPECT_NEAR(35000.0f, pCamera->GetFarPlane(), 10.0f);
    EXPECT_NEAR(10.0f, pCamera->GetNearPlane(), 1e-3f);
    EXPECT_EQ(0, std::memcmp(current.GetProjectionMatrix(), pCamera->GetProjectionMatrix(), sizeof(D3DXMATRIX)));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(identity == pCamera->GetOrientation());
    float yaw = 0.0f, pitch = 0.0f;
    pCamera->GetYawPitch(&yaw, &pitch);
    // The identity looks along the camera's own +Z, and yaw is counted so that this is a quarter
    // turn and not 0.
    EXPECT_NEAR(1.5707964f, yaw, 1e-6f);
    // Its own default direction: along the scene's +Y, its world translation in scene axes.
    pCamera->UpdateView();
    // The scene position moved by 50 along Y. Own +Z is scene +Y, so the point must appear 50
    // straight ahead.
    const D3DXVECTOR3 ahead(100.0f, 250.0f, 300.0f);
    D3DXVECTOR3 inView;
    D3DXVec3TransformCoord(&inView, &ahead, pCamera->GetViewMatrix());
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 50.0f), inView, 1e-2f);
    // The world matrix is in scene axes again, so its Y is the 200 of the starting camera and not
    // the 300 of the own position.
    EXPECT_EQ(200.0f, pCamera->GetWorldMatrix()->_42);
}

TEST_F(ControlledCameraTest, StartsFromRecordOneOrWithTheWideDefaults)
{
    D3DXMATRIX orientation;
    D3DXMatrixRotationY(&orientation, 1.0f);
    // Record 1 wins over the camera passed in. Position, angle and orientation come from it, but
    // the far plane is expected at 70000 and not at the record's 9000.
    m_folder.Write(StateFile, StateFileWith(1, D3DXVECTOR3(4.0f, 5.0f, 6.0f), 0.6f, &orientation));
    Camera current("Current");
    CControlledCamera* pCamera = CControlledCamera::Instance(&current);
    ExpectNear(D3DXVECTOR3(4.0f, 5.0f, 6.0f), *pCamera->GetPosition(), 0.0f);
    EXPECT_EQ(0.6f, pCamera->GetFieldOfView());
    EXPECT_EQ(175.0f, pCamera->GetMoveSpeed());
    EXPECT_EQ(70000.0f, pCamera->GetFarPlane());
    EXPECT_TRUE(orientation == pCamera->GetOrientation());

    pCamera->SetSaveStatesOnExit(false);
    CControlledCamera::SetInstance(nullptr);
    DeleteFileA(StateFile);
    // With neither a file nor a camera to start from, other defaults apply: wider planes and a
    // slower step.
    pCamera = CControlledCamera::Instance(nullptr);
    EXPECT_EQ(100.0f, pCamera->GetNearPlane());
    EXPECT_EQ(260000.0f, pCamera->GetFarPlane());
    EXPECT_EQ(40.0f, pCamera->GetMoveSpeed());
}

TEST_F(ControlledCameraTest, MoveKeysStepBySpeedAndCapsLockByAFifth)
{
    // The fixture has left DirectInput without a device here, so the steps come from the keys
    // alone.
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    // One HandleInput call moves 40, or 40 / 5 = 8 with Caps Lock on. Opposite keys differ: Up
    // beats Down and Left beats Right, giving (-40, 0, 40) with all four held, while End and
    // Insert both act and cancel out. The arrows and the letters exclude each other through the
    // key choice, as the last two rows show.
    const struct
    {
        std::initializer_list<int> keys;
        bool bWasd;
        bool bCaps;
        D3DXVECTOR3 step;
    } cases[] = {
        {{VK_UP}, false, false, D3DXVECTOR3(0.0f, 0.0f, 40.0f)},
        {{VK_DOWN}, false, false, D3DXVECTOR3(0.0f, 0.0f, -40.0f)},
        {{VK_LEFT}, false, false, D3DXVECTOR3(-40.0f, 0.0f, 0.0f)},
        {{VK_RIGHT}, false, false, D3DXVECTOR3(40.0f, 0.0f, 0.0f)},
        {{VK_END}, false, false, D3DXVECTOR3(0.0f, 40.0f, 0.0f)},
        {{VK_INSERT}, false, false, D3DXVECTOR3(0.0f, -40.0f, 0.0f)},
        {{VK_UP, VK_DOWN, VK_LEFT, VK_RIGHT}, false, false, D3DXVECTOR3(-40.0f, 0.0f, 40.0f)},
        {{VK_END, VK_INSERT}, false, false, D3DXVECTOR3(0.0f, 0.0f, 0.0f)},
        {{VK_UP}, false, true, D3DXVECTOR3(0.0f, 0.0f, 8.0f)},
        {{'W', 'D', 'R'}, true, false, D3DXVECTOR3(40.0f, 40.0f, 40.0f)},
        {{'A', 'S', 'F'}, true, true, D3DXVECTOR3(-8.0f, -8.0f, -8.0f)},
        {{VK_UP}, true, false, D3DXVECTOR3(0.0f, 0.0f, 0.0f)},
        {{'W'}, false, false, D3DXVECTOR3(0.0f, 0.0f, 0.0f)},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        // Back to the origin each time, so that the position read afterwards is the step itself.
        camera.SetPosition(D3DXVECTOR3(0.0f, 0.0f, 0.0f));
        camera.SetWasdKeys(c.bWasd);
        PressKeys(c.keys, c.bCaps);
        camera.HandleInput();
        // Names the row in a failure message, since ExpectNear reports the same source lines for
        // each of them.
        SCOPED_TRACE(index++);
        ExpectNear(c.step, *camera.GetPosition(), 1e-4f);
    }
    // Disabled input takes no key.
    camera.SetPosition(D3DXVECTOR3(0.0f, 0.0f, 0.0f));
    // The arrows are chosen again so that Up would move the camera; only the disabled flag can
    // then explain that it stays.
    camera.SetWasdKeys(false);
    camera.SetInputDisabled(true);
    PressKeys({VK_UP});
    camera.HandleInput();
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 0.0f), *camera.GetPosition(), 0.0f);
}

TEST_F(ControlledCameraTest, DigitKeysSaveRestoreAndClearStates)
{
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    // Control with a digit saves, the digit alone restores, and Shift with the digit clears. The
    // camera is moved away before each restore so that a restore that did nothing would show.
    camera.SetPosition(D3DXVECTOR3(10.0f, 20.0f, 30.0f));
    PressKeys({VK_CONTROL, '3'});
    camera.HandleInput();
    ASSERT_EQ(1, camera.GetState(3).valid);
    camera.SetPosition(D3DXVECTOR3(-5.0f, 0.0f, 0.0f));
    PressKeys({'3'});
    camera.HandleInput();
    ExpectNear(D3DXVECTOR3(10.0f, 20.0f, 30.0f), *camera.GetPosition(), 0.0f);

    PressKeys({VK_SHIFT, '3'});
    camera.HandleInput();
    EXPECT_EQ(0, camera.GetState(3).valid);
    camera.SetPosition(D3DXVECTOR3(-5.0f, 0.0f, 0.0f));
    PressKeys({'3'});
    camera.HandleInput();
    // An invalid record is not restored: the camera stays where it was put.
    ExpectNear(D3DXVECTOR3(-5.0f, 0.0f, 0.0f), *camera.GetPosition(), 0.0f);
}

TEST_F(ControlledCameraTest, ARecordOfTheOtherCameraKeepsTheOrientationOrTheAxis)
{
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    CRoundControlledCamera round(false);
    D3DXMATRIX orientation;
    D3DXMatrixRotationY(&orientation, 0.3f);
    camera.SetOrientation(orientation);
    camera.SaveState(2);
    round.SetPositionAndAxis(D3DXVECTOR3(0.0f, 0.0f, 500.0f), D3DXVECTOR3(0.0f, 0.0f, -1.0f));
    // Read back instead of assumed, so that the later comparison is with what the camera really
    // holds.
    const D3DXVECTOR3 axis = round.GetAxis();
    round.SaveState(5);

    // Free camera restores the round record: position taken, orientation kept.
    const std::string path = m_folder.PathOf("mixed.bin");
    // One file with a record from each kind of camera. The round record has a zero orientation and
    // the free record a zero axis, and neither may replace a usable value in the other camera.
    std::vector<TControlledCameraState> records(CControlledCamera::StateCount);
    records[2] = camera.GetState(2);
    records[5] = round.GetState(5);
    m_folder.Write("mixed.bin", std::string(reinterpret_cast<const char*>(records.data()), 1280));
    camera.ReadStates(path.c_str());
    camera.RestoreState(5);
    EXPECT_TRUE(orientation == camera.GetOrientation());
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 500.0f), *camera.GetPosition(), 0.0f);

    round.ReadStates(path.c_str());
    round.RestoreState(2);
    ExpectNear(axis, round.GetAxis(), 0.0f);
    round.UpdateView();
    const D3DXMATRIX& view = *round.GetViewMatrix();
    // A view built from a zero axis would have no direction to look in, so the restored camera
    // must still give real numbers.
    EXPECT_FALSE(std::isnan(view._11));
}

TEST_F(ControlledCameraTest, ControlKeysFollowTheKeyChoice)
{
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    CRoundControlledCamera round(false);
    // The free camera claims Up even with the letter keys chosen, although the step test shows
    // that it does not move then; the orbiting camera gives it up. Delete belongs to the orbiting
    // camera alone, and only with the arrow keys. The right button and Shift belong to the free
    // camera alone.
    const struct
    {
        int key;
        bool bFree, bFreeWasd, bRound, bRoundWasd;
    } cases[] = {
        {VK_LBUTTON, true, true, true, true},  {VK_RBUTTON, true, true, false, false},
        {VK_SHIFT, true, true, false, false},  {'0', true, true, true, true},
        {'9', true, true, true, true},         {255, true, true, true, true},
        {VK_UP, true, true, true, false},      {VK_DELETE, false, false, true, false},
        {'W', false, true, false, true},       {'Q', false, false, false, false},
        {VK_ESCAPE, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        // The same two cameras serve all rows, so the choice is set both ways in each of them.
        camera.SetWasdKeys(false);
        round.SetWasdKeys(false);
        EXPECT_EQ(c.bFree, camera.IsControlKey(c.key)) << c.key;
        EXPECT_EQ(c.bRound, round.IsControlKey(c.key)) << c.key;
        camera.SetWasdKeys(true);
        round.SetWasdKeys(true);
        EXPECT_EQ(c.bFreeWasd, camera.IsControlKey(c.key)) << c.key;
        EXPECT_EQ(c.bRoundWasd, round.IsControlKey(c.key)) << c.key;
    }
}

TEST_F(ControlledCameraTest, TotalsFollowTheMouseAndQuietPollsChangeNothing)
{
    CDirectInputMouse* pMouse = AcquiredMouse();
    // Totals run on from whatever was read before, so the test compares differences from this
    // reading and not absolute values.
    const std::vector<int32_t> start = Totals(pMouse);
    SendMouse(4, -3);
    std::vector<int32_t> totals = WaitForTotalsChange(pMouse, start);
    EXPECT_EQ(start[0] + 4, totals[0]);
    EXPECT_EQ(start[1] - 3, totals[1]);
    SendMouse(0, 0, WHEEL_DELTA);
    totals = WaitForTotalsChange(pMouse, totals);
    // One notch is WHEEL_DELTA, 120, added to the third total as it comes.
    EXPECT_EQ(start[2] + 120, totals[2]);
    EXPECT_EQ(0, totals[3]);
    // Lets late input arrive before the settled reading. After that, repeated polls must not add
    // the last motion a second time.
    Sleep(50);
    const std::vector<int32_t> settled = Totals(pMouse);
    EXPECT_EQ(settled, Totals(pMouse));
    EXPECT_EQ(settled, Totals(pMouse));
}

TEST_F(ControlledCameraTest, AReadAfterUnacquireAcquiresAgain)
{
    CDirectInputMouse* pMouse = AcquiredMouse();
    pMouse->GetDevice()->Unacquire();
    DIMOUSESTATE state;
    // GetState reports the loss as it is, while the read through the totals acquires the device
    // again by itself.
    EXPECT_EQ(DIERR_NOTACQUIRED, pMouse->GetState(&state));
    // This read is what acquires the mouse again. It must come before the motion is sent, since a
    // device that is not acquired does not collect any.
    const std::vector<int32_t> start = Totals(pMouse);
    SendMouse(3, 2);
    const std::vector<int32_t> totals = WaitForTotalsChange(pMouse, start);
    EXPECT_EQ(start[0] + 3, totals[0]);
    EXPECT_EQ(start[1] + 2, totals[1]);
}

TEST_F(ControlledCameraTest, WithoutDirectInputTheLogSaysSoTotalsStayZeroAndKeysMove)
{
    // Watching starts before the mouse is created, since that is when the failure is logged.
    const CLogWatch log;
    ResetInput(false);
    CDirectInputMouse* pMouse = CDirectInputMouse::Instance();
    EXPECT_EQ(1, log.Count("Failed to create DirectInput8\n"));
    EXPECT_EQ(nullptr, CDirectInput::GetInstance()->GetInterface());
    EXPECT_EQ(nullptr, pMouse->GetDevice());
    // Failure leaves objects with null pointers behind, and their calls have to answer with an
    // error or with zero totals instead of crashing.
    EXPECT_EQ(E_FAIL, pMouse->Acquire());
    SendMouse(3, 3);
    Sleep(50);
    EXPECT_EQ(std::vector<int32_t>(4, 0), Totals(pMouse));

    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    // Both buttons are held as well: without a mouse they turn nothing, and Up still moves a full
    // step of 40 along the unturned forward direction.
    PressKeys({VK_LBUTTON, VK_RBUTTON, VK_UP});
    camera.HandleInput();
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 40.0f), *camera.GetPosition(), 1e-4f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(identity == camera.GetOrientation());
    // Still one message: using the camera has not logged the failure a second time.
    EXPECT_EQ(1, log.Count("Failed to create DirectInput8\n"));
}

TEST_F(ControlledCameraTest, DraggingTurnsTheViewButNeverStraightUp)
{
    CDirectInputMouse* pMouse = AcquiredMouse();
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    SetCursorPos(300, 300);
    // A first call with no button down lets the camera take in the current totals, so that earlier
    // motion does not count as part of the drag.
    camera.HandleInput();
    // Tilted up to 0.05 radians from straight up.
    D3DXMATRIX orientation;
    // The negative angle lifts the forward vector to y = cos(0.05).
    D3DXMatrixRotationX(&orientation, -(1.5707964f - 0.05f));
    camera.SetOrientation(orientation);
    PressKeys({VK_LBUTTON});
    // Starts the drag and captures the cursor at (300, 300), before any motion is sent.
    camera.HandleInput();
    for (int tick = 0; tick < 10; ++tick)
    {
        const std::vector<int32_t> before = Totals(pMouse);
        // Ten ticks of 5 pixels at 0.002 radians each would pitch by 0.1, twice the 0.05 left to
        // the vertical. The sideways motion starts only after five ticks, when the pitch has
        // reached its limit, so the yaw is tested where it is hardest.
        SendMouse(tick < 5 ? 0 : 5, -5);
        // The totals keep running, so polling them here does not take the motion away from the
        // HandleInput call that follows.
        WaitForTotalsChange(pMouse, before);
        camera.HandleInput();
        const D3DXVECTOR3 f = ForwardOf(camera);
        // The view has to stop about 0.01 radians short of straight up; 0.0099 leaves room for
        // rounding. The check after the loop makes sure that it really got that close.
        EXPECT_GE(std::acos(f.y), 0.0099f) << tick;
        // The cursor is held where the drag began.
        POINT cursor;
        GetCursorPos(&cursor);
        EXPECT_EQ(300, cursor.x);
        EXPECT_EQ(300, cursor.y);
    }
    const D3DXVECTOR3 f = ForwardOf(camera);
    EXPECT_LT(std::acos(f.y), 0.02f);
    // The yaw still turned: 5 ticks of 5 pixels, 0.05 radians, about Y.
    EXPECT_NEAR(0.05f, std::atan2(f.x, f.z), 1e-3f);
    EXPECT_TRUE(camera.m_bCursorCaptured);
    // Capture ends at the first HandleInput that finds the button up, not at the release itself.
    PressKeys({});
    camera.HandleInput();
    EXPECT_FALSE(camera.m_bCursorCaptured);
}

TEST_F(ControlledCameraTest, AWheelNotchWithWHeldMovesByTheWheelOnly)
{
    CDirectInputMouse* pMouse = AcquiredMouse();
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    camera.SetWasdKeys(true);
    // Takes in the totals so far, so that only the notch sent below counts.
    camera.HandleInput();
    camera.SetPosition(D3DXVECTOR3(0.0f, 0.0f, 0.0f));
    const std::vector<int32_t> before = Totals(pMouse);
    SendMouse(0, 0, WHEEL_DELTA);
    WaitForTotalsChange(pMouse, before);
    PressKeys({'W'});
    camera.HandleInput();
    // The notch gives 40 x 120 x 0.05 = 240. The held W must not add its own 40, which would make
    // 280.
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 40.0f * 120.0f * 0.05f), *camera.GetPosition(), 1e-3f);
}

TEST_F(ControlledCameraTest, MotionOutsideTheWindowHasNoEffectOnceBack)
{
    CDirectInputMouse* pMouse = AcquiredMouse();
    // A popup without a border, so it covers the screen from 100 to 300 both ways: the cursor at
    // 200 is inside and at 600 outside.
    HWND hWnd = CreateWindowExA(0, "STATIC", "camera", WS_POPUP, 100, 100, 200, 200, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(hWnd != nullptr);
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    camera.SetWindow(hWnd);
    SetCursorPos(200, 200);
    camera.HandleInput();
    SetCursorPos(600, 600);
    PressKeys({VK_LBUTTON, VK_UP});
    const std::vector<int32_t> before = Totals(pMouse);
    SendMouse(5, 5);
    const std::vector<int32_t> moved = WaitForTotalsChange(pMouse, before);
    // Proves that the motion did reach the totals, so that a camera standing still below is not
    // just a sign of lost input.
    EXPECT_NE(before, moved);
    camera.HandleInput();
    // Outside: neither keys nor mouse count.
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 0.0f), *camera.GetPosition(), 0.0f);

    PressKeys({});
    SetCursorPos(150, 150);
    // The wait and the read take in motion that is still on its way before the button goes down,
    // so that it can't pass for part of the new drag.
    Sleep(50);
    Totals(pMouse);
    PressKeys({VK_LBUTTON});
    camera.HandleInput();
    const D3DXVECTOR3 f = ForwardOf(camera);
    // The move made outside turns nothing.
    EXPECT_NEAR(0.0f, f.x, 1e-6f);
    EXPECT_NEAR(0.0f, f.y, 1e-6f);
    PressKeys({});
    camera.HandleInput();
    DestroyWindow(hWnd);
}

TEST_F(ControlledCameraTest, TheTimerRunsInputFromTheMessageLoop)
{
    // Compiles only if OnTimer has exactly the signature that Windows expects of a timer
    // procedure.
    const TIMERPROC pTimerProc = &CControlledCamera::OnTimer;
    (void)pTimerProc;
    CControlledCamera* pCamera = CControlledCamera::Instance(nullptr);
    pCamera->SetSaveStatesOnExit(false);
    const DWORD dwStart = GetTickCount();
    MSG msg;
    // HandleInput is never called here: only dispatching the timer messages can move the camera.
    // The limit of two seconds ends the loop if no timer runs, and the unsigned subtraction stays
    // right when the tick count wraps.
    while (pCamera->GetPosition()->z == 0.0f && GetTickCount() - dwStart < 2000)
    {
        // Pressed again on each pass, since taking messages from the queue can change the thread's
        // key state.
        PressKeys({VK_UP});
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(5);
    }
    EXPECT_GT(pCamera->GetPosition()->z, 0.0f);
    PressKeys({});
}

TEST_F(ControlledCameraTest, TheSceneUsesTheControlledCameraAndForgetsItWhenReplaced)
{
    Scene scene(nullptr);
    Camera* pSceneCamera = new Camera("Camera01");
    ASSERT_TRUE(scene.AddObject(pSceneCamera));
    scene.SetActiveCamera(pSceneCamera);
    pSceneCamera->SetPosition(D3DXVECTOR3(1.0f, 2.0f, 3.0f));
    pSceneCamera->Update(nullptr);
    scene.UseControlledCamera();
    CControlledCamera* pCamera = CControlledCamera::GetInstance();
    ASSERT_TRUE(pCamera != nullptr);
    EXPECT_EQ(pCamera, scene.GetActiveCamera());
    // The start position is taken from the scene's active camera, with Y and Z exchanged.
    ExpectNear(D3DXVECTOR3(1.0f, 3.0f, 2.0f), *pCamera->GetPosition(), 1e-5f);
    scene.Update();
    pCamera->SetSaveStatesOnExit(false);
    CControlledCamera::SetInstance(nullptr);
    // Removing the shared camera has to clear both the scene's pointer and the global current
    // camera, or they would be left pointing to a destroyed object.
    EXPECT_EQ(nullptr, scene.GetActiveCamera());
    EXPECT_EQ(nullptr, Camera::GetCurrentCamera());
    // An update without an active camera must work too.
    scene.Update();
}

TEST_F(ControlledCameraTest, TheOrbitingCameraStartsFromRecordOneAndLooksAlongItsAxis)
{
    std::vector<TControlledCameraState> records(CControlledCamera::StateCount);
    TControlledCameraState& saved = records[1];
    // The camera stands at y = -300 and looks along +Y, so the point at y = -200 must appear 100
    // straight ahead. Unlike the free camera, this one also takes near and far from the record.
    saved.position = D3DXVECTOR3(0.0f, -300.0f, 0.0f);
    saved.centre = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    saved.axis = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
    saved.nearPlane = 3.0f;
    saved.farPlane = 3000.0f;
    saved.fieldOfView = 0.8f;
    saved.roll = 0.25f;
    saved.valid = 1;
    // Written before Instance is called, because the record is read while the camera is being
    // created.
    m_folder.Write(StateFile, std::string(reinterpret_cast<const char*>(records.data()), 1280));

    CRoundControlledCamera* pRound = CRoundControlledCamera::Instance(true);
    EXPECT_EQ(pRound, CControlledCamera::GetInstance());
    EXPECT_EQ(3.0f, pRound->GetNearPlane());
    EXPECT_EQ(3000.0f, pRound->GetFarPlane());
    EXPECT_EQ(0.8f, pRound->GetFieldOfView());
    EXPECT_EQ(0.25f, pRound->GetRoll());
    ExpectNear(D3DXVECTOR3(0.0f, -300.0f, 0.0f), *pRound->GetPosition(), 0.0f);
    D3DXVECTOR3 inView;
    const D3DXVECTOR3 ahead(0.0f, -200.0f, 0.0f);
    D3DXVec3TransformCoord(&inView, &ahead, pRound->GetViewMatrix());
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 100.0f), inView, 1e-3f);
    pRound->SetSaveStatesOnExit(false);

    // Without the state file: the default place; zoom and roll keys.
    CRoundControlledCamera round(false);
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 20000.0f), *round.GetPosition(), 0.0f);
    // End moves the camera out by 100, from 20000 to 20100, and Delete rolls it by -0.01. Floats
    // near 20000 are about 0.002 apart, hence the wider tolerance on the position.
    PressKeys({VK_END, VK_DELETE});
    round.HandleInput();
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 20100.0f), *round.GetPosition(), 1e-2f);
    EXPECT_NEAR(-0.01f, round.GetRoll(), 1e-6f);
    // With these modes the zoom and roll keys have no effect: distance and roll keep their values.
    round.SetModes(true, false, false, false);
    PressKeys({VK_INSERT, VK_NEXT});
    round.HandleInput();
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 20100.0f), *round.GetPosition(), 1e-2f);
    EXPECT_NEAR(-0.01f, round.GetRoll(), 1e-6f);
    // Moves the camera along its line from the centre, so only z changes.
    round.SetDistance(500.0f);
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, 500.0f), *round.GetPosition(), 1e-3f);
    // The limits aim the axis back at the centre, turned by their middle.
    round.SetPitchLimits(0.0f, 0.0f);
    ExpectNear(D3DXVECTOR3(0.0f, 0.0f, -1.0f), round.GetAxis(), 1e-5f);
}

TEST_F(ControlledCameraTest, DraggingTheOrbitingCameraTurnsItsAxisByTheCursor)
{
    // This camera is dragged by the real cursor and not by DirectInput totals, so the test needs
    // no acquired mouse.
    CRoundControlledCamera round(false);
    round.SetPositionAndAxis(D3DXVECTOR3(0.0f, 0.0f, 500.0f), D3DXVECTOR3(0.0f, 1.0f, 0.0f));
    const D3DXVECTOR3 axis = round.GetAxis();
    SetCursorPos(200, 200);
    PressKeys({VK_LBUTTON});
    // The first call with the button down only notes where the drag starts; the axis must not move
    // yet.
    round.HandleInput();
    ExpectNear(axis, round.GetAxis(), 0.0f);
    SetCursorPos(205, 200);
    round.HandleInput();
    // About d = (0, 0, 1) by 5 x -0.002.
    D3DXMATRIX turn;
    // The unit vector from the centre to the camera. Turning the axis (0, 1, 0) about it by -0.01
    // gives about (0.01, 1, 0).
    const D3DXVECTOR3 d(0.0f, 0.0f, 1.0f);
    D3DXMatrixRotationAxis(&turn, &d, -0.01f);
    D3DXVECTOR3 expected;
    D3DXVec3TransformCoord(&expected, &axis, &turn);
    ExpectNear(expected, round.GetAxis(), 1e-5f);
    // Leaving the box puts the cursor back at 200; the drag ends where it began.
    SetCursorPos(450, 200);
    round.HandleInput();
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(200, cursor.x);
    // Releasing the button must leave the cursor at the starting point in both directions.
    PressKeys({});
    round.HandleInput();
    GetCursorPos(&cursor);
    EXPECT_EQ(200, cursor.x);
    EXPECT_EQ(200, cursor.y);
}
