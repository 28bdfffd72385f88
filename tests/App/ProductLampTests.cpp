// The lamps, halos and particle systems of the main pack after the product's scene set-up on
// Wine's device: the generated packs, and copies of the main pack lacking a named object.
#include "MariveloApp.h"

#include "Graphics/WineDevice.h"
#include "Scene.pb.h"
#include "Scene/StorageFileInputStream.h"
#include "TestHelpers.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/HaloSystem.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/NoiseModifiers.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"
#include "Engine/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace
{
// Runs the program's own scene set-up on a real Direct3D 9 device and checks what it leaves
// behind: hidden lamps, fading billboards, swaying boards, halos and pre-warmed particle slots.
// The fixture puts device, caps, settings and tuning into the app by hand. A test then calls
// SetUpAndLog, or repeats a single Init step after changing tuning values, and reads the app's
// public members, the global log or the device's render states. The device manager, the main
// storage, the log and the camera used by the billboard fade are shared by the whole process, so
// what a test puts there must be taken out again before its locals die.
class CLampMarivelo : public CMariveloApp
{
public:
    CLampMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
    using CScreensaverApp::ReleaseLoadingLogo;
};

// The prefix and the number in two digits: "Spot_glass01".
std::string Numbered(const char* szPrefix, int i)
{
    // An int prints as at most 11 characters, "-2147483648", and the terminator, so 16 is enough.
    char szNumber[16];
    snprintf(szNumber, sizeof(szNumber), "%02i", i);
    return szPrefix + std::string(szNumber);
}

// The protected parts of a particle system that the set-up fills and no getter shows.
struct TParticlePeek : ParticleSystem
{
    // A protected member may be named only through the derived class, but the pointer formed this
    // way has the type of a ParticleSystem member. It can therefore be applied to a Smoke from
    // outside, and no TParticlePeek object is ever made.
    static std::string ParticleSystem::*Texture() { return &TParticlePeek::m_strTextureFile; }
    static unsigned ParticleSystem::*Rotation() { return &TParticlePeek::m_uRotationRange; }
    static Object* ParticleSystem::*Emitter() { return &TParticlePeek::m_pEmitter; }
    static D3DXMATRIX ParticleSystem::*StartVelocity() { return &TParticlePeek::m_startVelocity; }
    static D3DXMATRIX ParticleSystem::*Gravity() { return &TParticlePeek::m_gravity; }
    static bool ParticleSystem::*Reduce() { return &TParticlePeek::m_bReduceInTime; }
    static D3DXMATRIX ParticleSystem::*Placement() { return &TParticlePeek::m_startTransform; }
};

class ProductLamps : public testing::Test
{
protected:
    // The order counts: the device must stand before the manager and the app get it, and the
    // tuning must be loaded before single values are overwritten. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_device.Create(256, 192)) << "no Direct3D 9 device";
        m_app.m_pd3dDevice = m_device.m_pDevice;
        m_app.m_pDeviceManager = CDeviceManager::GetInstance();
        m_app.m_pDeviceManager->SetDevice(m_device.m_pDevice);
        m_device.m_pDevice->GetDeviceCaps(&m_app.m_DeviceCaps);
        m_app.m_Adapters[0].AdapterIdentifier.DeviceId = 0x06CD;
        m_app.SetDefaultSettings();
        ASSERT_TRUE(m_app.m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH));
        // Written after the load, which would otherwise put the file's own values back. InitScene
        // then finds the three island switches at zero.
        for (const char* szSwitch : {"EnableGalleonIsland", "EnableTowersIsland", "EnableCoveIsland"})
            *m_app.m_ShellTuning.GetValuePtr(szSwitch) = 0.0f;
    }
    void TearDown() override
    {
        // Scene objects go first, while the manager still has its device. The manager's own
        // resources follow, and only then is the device taken from it.
        DeleteAll();
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        // The device belongs to m_device, so the app's destructor must not find a pointer to it.
        m_app.m_pd3dDevice = nullptr;
    }
    // Runs twice in tests that call it themselves, since TearDown calls it again. Clearing the
    // pointer turns the second delete into a delete of null, which does nothing.
    void DeleteAll()
    {
        m_app.DeleteSceneObjects();
        delete m_app.m_pMainScene;
        m_app.m_pMainScene = nullptr;
    }
    std::string SetUpAndLog()
    {
        // The log keeps the text of earlier set-ups, so its length beforehand marks where this
        // set-up's lines begin.
        const size_t nBefore = g_log.GetText().size();
        m_app.InitScene();
        return g_log.GetText().substr(nBefore);
    }
    void DrawFrame()
    {
        // A failed ASSERT leaves only this helper; the calling test goes on after it.
        ASSERT_EQ(m_device.m_pDevice->BeginScene(), D3D_OK);
        m_app.RenderScene();
        m_device.m_pDevice->EndScene();
    }
    // Gives null when the scene has no geometry of that name, also when a camera bears it. The
    // missing-object test relies on this.
    GeomObject* Geom(const std::string& strName) { return m_app.m_pMainScene->GetGeomObject(strName); }
    static DiffuseMap* FadeMap(GeomObject* pBoard)
    {
        Material* pMaterial = pBoard->GetMesh(0)->GetMaterial();
        // Null when the slot is empty or holds a map of another type. The board itself must not be
        // null.
        return dynamic_cast<DiffuseMap*>(pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuseAlpha));
    }

    // Declared before m_device and so destroyed after it: the app's destructor runs when the
    // device is already gone, which is why TearDown clears m_pd3dDevice.
    CLampMarivelo m_app;
    CWineDevice m_device;
};

// A lamp with its axis along world z at the origin, looked at from the angle (degrees) in the
// x-z plane; "behind" looks from the other side of the axis.
struct TFadeCase
{
    float fAngle;
    bool bBehind;
    // Limits in degrees, in the order SetLimits takes them: the larger angle first.
    float fMax, fMin;
    int iAlpha;
};
// Between the limits the alpha rises in a straight line: 40 degrees in 15 to 65 is (40 - 15) / 50
// = 0.5, and 127.5 is cut to 127. Both sides of the lamp count alike. Equal limits make a hard
// step, with no division by zero. With swapped limits the upper one decides first: 40 lies above
// 15 and also below 65, and gives 255.
const TFadeCase c_fadeCases[] = {
    {0.0f, false, 65.0f, 15.0f, 0},   {0.0f, true, 65.0f, 15.0f, 0},    {90.0f, false, 65.0f, 15.0f, 255},
    {40.0f, false, 65.0f, 15.0f, 127}, {40.0f, true, 65.0f, 15.0f, 127}, {14.5f, false, 65.0f, 15.0f, 0},
    {65.5f, true, 65.0f, 15.0f, 255},  {30.0f, false, 40.0f, 40.0f, 0},   {40.5f, false, 40.0f, 40.0f, 255},
    {50.0f, false, 40.0f, 40.0f, 255}, {40.0f, false, 15.0f, 65.0f, 255}, {10.0f, false, 15.0f, 65.0f, 0},
};
// One degree in radians, pi / 180.
const float c_degrees = 0.017453292f;

TEST_F(ProductLamps, BillboardAlphaFollowsTheAngleToTheLampAxis)
{
    SetUpAndLog();
    GeomObject* pBoard = Geom("bb_Spot_light01");
    ASSERT_NE(pBoard, nullptr);
    ASSERT_NE(FadeMap(pBoard), nullptr);
    // A modifier of the test's own, so the limits set by the scene's set-up play no part.
    CSpotDisappearModifier fade;
    Camera camera("probe");
    // The modifier has no camera parameter; it reads this process-wide pointer.
    SetSpotDisappearCamera(&camera);
    // A turned lamp: its axis is its own z, wherever that points.
    D3DXMATRIX turn, place;
    D3DXMatrixRotationYawPitchRoll(&turn, 0.7f, -0.4f, 1.1f);
    D3DXMatrixTranslation(&place, 120.0f, -40.0f, 300.0f);
    // D3DX multiplies row vectors, so the left matrix acts first: the lamp turns about its own
    // origin and is then moved. The other way round the position would be turned too.
    D3DXMatrixMultiply(pBoard->GetWorldMatrix(), &turn, &place);
    const D3DXVECTOR3 lamp(120.0f, -40.0f, 300.0f);
    const D3DXVECTOR3 unitX(1, 0, 0), unitZ(0, 0, 1);
    D3DXVECTOR3 axisX, axisZ;
    // TransformNormal leaves the translation out, so these are the turned lamp's x and z axes as
    // pure directions.
    D3DXVec3TransformNormal(&axisX, &unitX, &turn);
    D3DXVec3TransformNormal(&axisZ, &unitZ, &turn);
    for (const TFadeCase& c : c_fadeCases)
    {
        SCOPED_TRACE(testing::Message() << c.fAngle << (c.bBehind ? " behind " : " ") << c.fMax << "/" << c.fMin);
        const float fSide = c.bBehind ? -1.0f : 1.0f;
        // The two axes are perpendicular and of length one, so cosine and sine give a unit vector
        // at exactly fAngle from the lamp's axis: 0 lies on the axis, 90 on the lamp's x. Negating
        // it looks from the opposite side, at 180 - fAngle.
        const D3DXVECTOR3 sight = (axisZ * std::cos(c.fAngle * c_degrees) + axisX * std::sin(c.fAngle * c_degrees)) * fSide;
        // _41, _42 and _43 are three floats in a row, the matrix's translation, so they can be
        // written as one vector.
        D3DXVECTOR3* pPosition = reinterpret_cast<D3DXVECTOR3*>(&camera.GetWorldMatrix()->_41);
        *pPosition = lamp + sight * 500.0f;
        fade.SetLimits(c.fMax * c_degrees, c.fMin * c_degrees);
        // 77 is none of the expected alphas, so an Apply that writes nothing cannot pass by
        // chance.
        FadeMap(pBoard)->SetAlpha(77);
        fade.Apply(pBoard);
        EXPECT_EQ(FadeMap(pBoard)->GetAlpha(), c.iAlpha);
    }
    // Without an angle, a camera or a living camera the billboard keeps its alpha.
    FadeMap(pBoard)->SetAlpha(77);
    *reinterpret_cast<D3DXVECTOR3*>(&camera.GetWorldMatrix()->_41) = lamp;
    // The camera sits exactly at the lamp: the line of sight has length zero and forms no angle.
    fade.Apply(pBoard);
    EXPECT_EQ(FadeMap(pBoard)->GetAlpha(), 77);
    *reinterpret_cast<D3DXVECTOR3*>(&camera.GetWorldMatrix()->_41) = lamp + D3DXVECTOR3(0, 0, 100);
    const D3DXMATRIX turned = *pBoard->GetWorldMatrix();
    // A y scale of 0 leaves a matrix without an inverse, though its z axis is intact. The camera
    // was moved 100 away first, so the zero distance of the step before is not what keeps the
    // alpha here.
    D3DXMatrixScaling(pBoard->GetWorldMatrix(), 1.0f, 0.0f, 1.0f);
    fade.Apply(pBoard);
    EXPECT_EQ(FadeMap(pBoard)->GetAlpha(), 77);
    *pBoard->GetWorldMatrix() = turned;
    SetSpotDisappearCamera(nullptr);
    fade.Apply(pBoard);
    EXPECT_EQ(FadeMap(pBoard)->GetAlpha(), 77);
    {
        // The camera dies at the closing brace while still registered. Its destructor has to clear
        // the pointer, or the next Apply would read a dead object.
        Camera gone("gone");
        SetSpotDisappearCamera(&gone);
    }
    EXPECT_EQ(GetSpotDisappearCamera(), nullptr);
    fade.Apply(pBoard);
    EXPECT_EQ(FadeMap(pBoard)->GetAlpha(), 77);
}

TEST_F(ProductLamps, LampsAreHiddenBillboardsFadeApartAndBoardsSwayInOrder)
{
    const std::string strLog = SetUpAndLog();
    size_t nAt = 0;
    for (const char* szLine : {"Loading scene completed\n", "Setting halo system...\n", "Setting halo system completed\n",
                               "Setting particle systems...\n", "Setting particle systems completed\n",
                               "Setting water...\n", "Initializing inslands completed\n"})
    {
        const size_t nFound = strLog.find(szLine, nAt);
        ASSERT_NE(nFound, std::string::npos) << szLine << strLog;
        // The next search starts just past this line's beginning, so the lines must come in this
        // order, though others may stand between them.
        nAt = nFound + 1;
    }
    for (const char* szBad : {"is not in", "Error in", "no fade", "Can't combine"})
        EXPECT_EQ(strLog.find(szBad), std::string::npos) << szBad << "\n" << strLog;
    ASSERT_EQ(m_app.m_SpotDisappearModifiers.size(), 5u);
    std::set<DiffuseMap*> maps;
    for (int i = 1; i <= 5; ++i)
    {
        SCOPED_TRACE(i);
        GeomObject* pGlass = Geom(Numbered("Spot_glass", i));
        GeomObject* pBoard = Geom(Numbered("bb_Spot_light", i));
        ASSERT_TRUE(pGlass && pBoard);
        EXPECT_FALSE(pGlass->IsVisible());
        EXPECT_FALSE(pBoard->IsVisible());
        ASSERT_EQ(pBoard->GetModifierCount(), 1);
        EXPECT_EQ(pBoard->GetModifier(0), &m_app.m_SpotDisappearModifiers[i - 1]);
        Material* pCopy = pBoard->GetMesh(0)->GetMaterial();
        // Every billboard has its own material, named after it, such as "M Spot
        // light_bb_Spot_light01", and the scene finds it under that name.
        EXPECT_EQ(pCopy->GetName(), "M Spot light_" + *pBoard->GetName());
        EXPECT_EQ(m_app.m_pMainScene->GetMaterial(pCopy->GetName()), pCopy);
        maps.insert(FadeMap(pBoard));
    }
    // Five different maps: with a shared one, the last lamp faded would set the alpha of the
    // others.
    EXPECT_EQ(maps.size(), 5u);
    // Five lamps in a row seen from one camera: five angles, five alphas in the same frame.
    Camera camera("probe");
    *reinterpret_cast<D3DXVECTOR3*>(&camera.GetWorldMatrix()->_41) = D3DXVECTOR3(0, 0, 1000);
    SetSpotDisappearCamera(&camera);
    std::set<int> alphas;
    for (int i = 1; i <= 5; ++i)
    {
        GeomObject* pBoard = Geom(Numbered("bb_Spot_light", i));
        // The boards stand at x = 150 to 750, with the camera 1000 away along their axis. The
        // angles are atan(0.15) to atan(0.75), about 8.5 to 36.9 degrees, all inside the limits 0
        // to 80, so no two alphas meet at an end of the range.
        D3DXMatrixTranslation(pBoard->GetWorldMatrix(), 150.0f * float(i), 0.0f, 0.0f);
        m_app.m_SpotDisappearModifiers[i - 1].SetLimits(80.0f * c_degrees, 0.0f);
        m_app.m_SpotDisappearModifiers[i - 1].Apply(pBoard);
    }
    // Read only after all five were applied. Read inside the loop above, a shared map would still
    // have shown five different values.
    for (int i = 1; i <= 5; ++i)
        alphas.insert(FadeMap(Geom(Numbered("bb_Spot_light", i)))->GetAlpha());
    EXPECT_EQ(alphas.size(), 5u);
    // The probe camera is local to this test, and the boards' modifiers can run again in the
    // updates below.
    SetSpotDisappearCamera(nullptr);

    // Boards 01 and 03 take the front values, 02 and 04 the rear, in the order 01, 03, 02, 04.
    ASSERT_EQ(m_app.m_SpotBoardModifiers.size(), 4u);
    const int order[4] = {1, 3, 2, 4};
    for (int k = 0; k < 4; ++k)
    {
        GeomObject* pBoard = Geom(Numbered("Spot board ", order[k]));
        ASSERT_NE(pBoard, nullptr);
        ASSERT_EQ(pBoard->GetModifierCount(), 1);
        // The modifiers lie in the order they were made, not by board number: board 03 holds entry
        // 1 and board 02 entry 2.
        EXPECT_EQ(pBoard->GetModifier(0), m_app.m_SpotBoardModifiers[k]);
        const float fStrengthZ = order[k] % 2 ? 0.7f : 0.8f;
        EXPECT_FLOAT_EQ(m_app.m_SpotBoardModifiers[k]->GetStrength().z, fStrengthZ);
    }
    // The shipped scale 0 still sways: the noise runs on its clocks.
    GeomObject* pBoard = Geom("Spot board 01");
    m_app.m_pMainScene->GetRoot()->UpdateHierarchy();
    // A copy, because the next update writes into the same matrix.
    const D3DXMATRIX first = *pBoard->GetWorldMatrix();
    Sleep(300);
    // The noise follows the global timer, which moves only when updated; the sleep alone would
    // change nothing.
    GetGlobalTimer()->Update();
    m_app.m_pMainScene->GetRoot()->UpdateHierarchy();
    EXPECT_NE(memcmp(&first, pBoard->GetWorldMatrix(), sizeof(first)), 0);
    DrawFrame();
}

struct THaloTuningCase
{
    float fEnable, fSize;
    // Whether a halo system is expected at all; uScaled is the size in pixels before it is scaled
    // to the display.
    bool bHalos;
    unsigned uScaled;
};
// Only an exact 0 switches the halos off: -0.5 and 0.25 both leave them on, so the switch is not
// cut to an integer first. The size is cut, 130.9 to 130, and a negative or not-a-number size
// becomes 0.
const THaloTuningCase c_haloTuningCases[] = {
    {0.0f, 130.0f, false, 0}, {-0.5f, 130.9f, true, 130}, {0.25f, -40.0f, true, 0}, {1.0f, NAN, true, 0},
};

// The pixels of a halo size at a display width of 1024 on this display.
unsigned ScaledHaloSize(IDirect3DDevice9* pDevice, unsigned uSize)
{
    D3DDISPLAYMODE mode = {};
    pDevice->GetDisplayMode(0, &mode);
    // On a display 1920 wide, 130 becomes 130 * 1920 / 1024 = 243.75, cut to 243. The display's
    // width counts, not the 256 the device was created with.
    return unsigned(float(uSize) * float(mode.Width) / 1024.0f);
}

TEST_F(ProductLamps, FiveHalosTrackTheirGlassesWithTheTunedRadius)
{
    SetUpAndLog();
    HaloSystem* pHalos = m_app.m_pHaloSystem;
    ASSERT_NE(pHalos, nullptr);
    ASSERT_EQ(pHalos->GetHaloCount(), 5u);
    for (unsigned i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        Halo* pHalo = pHalos->GetHalo(i);
        // 130 pixels at a display width of 1024.
        EXPECT_EQ(pHalo->GetScaledSize(), ScaledHaloSize(m_device.m_pDevice, 130));
        EXPECT_FLOAT_EQ(pHalos->GetShowRadius(i), 10000.0f);
        EXPECT_FLOAT_EQ(pHalo->m_fRotationSpeed, 0.5f);
        EXPECT_FALSE(pHalo->m_bJitter);
        EXPECT_TRUE(pHalo->GetDistanceFade());
        // A glass that moves takes its halo along.
        D3DXMatrixTranslation(Geom(Numbered("Spot_glass", int(i) + 1))->GetWorldMatrix(), 10.0f * float(i), 5.0f, 1.0f);
    }
    Camera* pCamera = m_app.m_pMainScene->GetActiveCamera();
    ASSERT_NE(pCamera, nullptr);
    ASSERT_EQ(m_device.m_pDevice->BeginScene(), D3D_OK);
    // The glasses were moved after the set-up and nothing else ran since, so only this pass can
    // have carried the new positions into the halos.
    pHalos->Render(pCamera);
    m_device.m_pDevice->EndScene();
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(pHalos->GetHalo(i)->GetTransform()._41, 10.0f * float(i)) << i;
}

TEST_F(ProductLamps, TheHaloSwitchAndSizesAreReadAsTuned)
{
    SetUpAndLog();
    for (const THaloTuningCase& c : c_haloTuningCases)
    {
        SCOPED_TRACE(testing::Message() << c.fEnable << " " << c.fSize);
        // With the switch at 0 the set-up makes no system, so a pointer left from the round before
        // would look like one.
        delete m_app.m_pHaloSystem;
        m_app.m_pHaloSystem = nullptr;
        *m_app.m_MainTuning.GetValuePtr("EnableHaloSystem") = c.fEnable;
        *m_app.m_MainTuning.GetValuePtr("HaloSize") = c.fSize;
        const size_t nBefore = g_log.GetText().size();
        m_app.InitHaloSystem();
        const std::string strLog = g_log.GetText().substr(nBefore);
        const size_t nFirst = strLog.find("Setting halo system...\n");
        EXPECT_NE(nFirst, std::string::npos);
        // Both lines are expected for a switched-off system too. If the first is missing, the
        // search starts at npos and fails as well.
        EXPECT_NE(strLog.find("Setting halo system completed\n", nFirst), std::string::npos) << strLog;
        ASSERT_EQ(m_app.m_pHaloSystem != nullptr, c.bHalos);
        if (c.bHalos)
        {
            ASSERT_EQ(m_app.m_pHaloSystem->GetHaloCount(), 5u);
            EXPECT_EQ(m_app.m_pHaloSystem->GetHalo(4)->GetScaledSize(), ScaledHaloSize(m_device.m_pDevice, c.uScaled));
        }
    }
}

// Counts the pre-warm's updates.
class CCountingParticles : public ParticleSystem
{
public:
    explicit CCountingParticles(IDirect3DDevice9* pDevice)
        : ParticleSystem(pDevice, "splash.jpg", 0.0f, Identity(), Identity(), Identity(), 0.0f, 0.0f, 0.0f)
    {
    }
    // Does not call the base class, so no particle is made; only the number and length of the
    // steps count.
    void Update(float fSeconds) override
    {
        EXPECT_FLOAT_EQ(fSeconds, 0.1f);
        ++m_iUpdates;
    }
    // Static because the constructor calls it for the base class's arguments, before the object
    // exists.
    static D3DXMATRIX Identity()
    {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        return m;
    }
    int m_iUpdates = 0;
};

TEST_F(ProductLamps, PreWarmCountsItsUpdatesInSinglePrecision)
{
    const struct
    {
        float fSeconds;
        // Zero seconds still give one update, and 3 seconds give 31, one more than 3 / 0.1. But
        // 10, 25 and 30 seconds give exactly 100, 250 and 300: 0.1 has no exact float, and the
        // rounding of the running sum decides whether the last step still fits. A division, or a
        // sum in double, would miss some of these counts.
        int iUpdates;
    } cases[] = {{3.0f, 31}, {4.0f, 41}, {25.0f, 250}, {30.0f, 300}, {10.0f, 100}, {5.0f, 51}, {0.0f, 1}};
    for (const auto& c : cases)
    {
        CCountingParticles particles(m_device.m_pDevice);
        PreWarmParticles(&particles, c.fSeconds);
        EXPECT_EQ(particles.m_iUpdates, c.iUpdates) << c.fSeconds;
    }
}

struct TSlotCase
{
    int iSlot;
    const char* szDummy;
    const char* szTexture;
    // bRotation expects a rotation range other than zero. bEmitter expects the system to hold its
    // dummy as emitter; without it the system only starts at the dummy's place.
    bool bRotation, bEmitter;
    unsigned uCapacity;
    BYTE alpha;
};
// Slots 2 and 3 share one dummy, with different textures and capacities.
const TSlotCase c_slotCases[] = {
    {0, "Dummy_splash01", "splash.jpg", true, true, 80, 145},
    {1, "Dummy_splash02", "splash.jpg", true, true, 80, 145},
    {2, "Dummy_splash03", "splash.jpg", true, true, 0, 96},
    {3, "Dummy_splash03", "bubble.jpg", false, true, 45, 220},
    {8, "Dummy_bubble01", "bubble.jpg", false, true, 50, 220},
    {14, "Dummy_streamdown01", "bubble2.jpg", true, true, 0, 95},
    {19, "Dummy_fountain02", "splash.jpg", true, true, 37, 200},
    {22, "Dummy_plankton", "plankton.jpg", true, false, 450, 220},
};

TEST_F(ProductLamps, ParticleSlotsFollowTheirTableAndGroups)
{
    SetUpAndLog();
    // Asserted for every slot first, because the checks below use the pointers unasked.
    for (int i = 0; i < CMariveloApp::ParticleSlots; ++i)
        ASSERT_NE(m_app.m_pParticles[i], nullptr) << i;
    for (const TSlotCase& c : c_slotCases)
    {
        SCOPED_TRACE(c.iSlot);
        Smoke* pSmoke = m_app.m_pParticles[c.iSlot];
        EXPECT_EQ(pSmoke->*TParticlePeek::Texture(), c.szTexture);
        EXPECT_EQ(pSmoke->*TParticlePeek::Rotation() != 0, c.bRotation);
        Object* pDummy = m_app.m_pMainScene->GetObject(c.szDummy, Object::KindNode);
        ASSERT_NE(pDummy, nullptr);
        EXPECT_EQ(pSmoke->*TParticlePeek::Emitter(), c.bEmitter ? pDummy : nullptr);
        EXPECT_EQ((pSmoke->*TParticlePeek::Placement())._41, pDummy->GetWorldMatrix()->_41);
        // Slot 14's capacity is not compared, so the 0 in its row says nothing about it.
        if (c.iSlot != 14)
        {
            EXPECT_EQ(pSmoke->GetMaxParticles(), c.uCapacity);
        }
        EXPECT_EQ(pSmoke->GetMap()->GetAlpha(), c.alpha);
    }
    // Slot 2 has no capacity and so stays empty even after its pre-warm.
    EXPECT_EQ(m_app.m_pParticles[2]->GetMaxParticles(), 0u);
    EXPECT_EQ(m_app.m_pParticles[2]->GetParticleCount(), 0u);
    // The plankton keeps its white; the others take their group's colour.
    EXPECT_FLOAT_EQ(m_app.m_pParticles[22]->GetColor().a, 1.0f);
    // Slot 1 is slot 0 mirrored: the Y terms negated.
    const D3DXMATRIX& v0 = m_app.m_pParticles[0]->*TParticlePeek::StartVelocity();
    const D3DXMATRIX& v1 = m_app.m_pParticles[1]->*TParticlePeek::StartVelocity();
    const D3DXMATRIX& g0 = m_app.m_pParticles[0]->*TParticlePeek::Gravity();
    const D3DXMATRIX& g1 = m_app.m_pParticles[1]->*TParticlePeek::Gravity();
    // The vectors lie in the fourth row of their matrices. Slot 0 starts with y -310 and is pulled
    // by +80, slot 1 with the signs turned; x and z stay the same.
    EXPECT_EQ(D3DXVECTOR4(v0._41, v0._42, v0._43, v0._44), D3DXVECTOR4(300, -310, 60, 0));
    EXPECT_EQ(D3DXVECTOR4(v1._41, v1._42, v1._43, v1._44), D3DXVECTOR4(300, 310, 60, 0));
    EXPECT_EQ(D3DXVECTOR4(g0._41, g0._42, g0._43, g0._44), D3DXVECTOR4(0, 80, -120, 0));
    EXPECT_EQ(D3DXVECTOR4(g1._41, g1._42, g1._43, g1._44), D3DXVECTOR4(0, -80, -120, 0));
    // Elements outside the fourth row are zero. A matrix begun as an identity would fail here: its
    // diagonal adds 3 for the velocity and 2 for the gravity.
    EXPECT_EQ(v0._11 + v0._22 + v0._33 + v0._12 + g0._11 + g0._22, 0.0f);
    float x0, y0, z0, x1, y1, z1;
    m_app.m_pParticles[0]->GetNoiseStartPos(x0, y0, z0);
    m_app.m_pParticles[1]->GetNoiseStartPos(x1, y1, z1);
    EXPECT_EQ(y1, -y0);
    m_app.m_pParticles[0]->GetNoiseStartVel(x0, y0, z0);
    m_app.m_pParticles[1]->GetNoiseStartVel(x1, y1, z1);
    EXPECT_EQ(y1, -y0);
    EXPECT_EQ(m_app.m_pParticles[0]->GetParticleSize(), 400u);
    EXPECT_TRUE(m_app.m_pParticles[0]->*TParticlePeek::Reduce());
    EXPECT_FALSE(m_app.m_pParticles[2]->*TParticlePeek::Reduce());
    // Pre-warmed: the splashes already show particles.
    EXPECT_GT(m_app.m_pParticles[0]->GetParticleCount(), 0u);
}

struct TAlphaCase
{
    float fAlpha;
    BYTE expected;
};
// The value is cut to an int and its low byte kept: 256 gives 0, and -1, all bits set, gives 255.
// Values beyond the int range are held to its ends first, so 1e12 becomes 0x7FFFFFFF with low byte
// 255, and -1e12 becomes 0x80000000 with low byte 0. Not-a-number counts as 0.
const TAlphaCase c_alphaCases[] = {{145.0f, 145}, {255.9f, 255}, {256.0f, 0}, {-1.0f, 255}, {NAN, 0}, {1e12f, 255}, {-1e12f, 0}};

TEST_F(ProductLamps, AlphaAndSizeKeepTheLowBitsOfTheTruncatedValue)
{
    SetUpAndLog();
    for (const TAlphaCase& c : c_alphaCases)
    {
        SCOPED_TRACE(c.fAlpha);
        for (Smoke*& pSmoke : m_app.m_pParticles)
        {
            // InitParticleSystems fills these slots anew, so the old systems have to go first or
            // they would leak.
            delete pSmoke;
            pSmoke = nullptr;
        }
        *m_app.m_MainTuning.GetValuePtr("PSplash01Alpha") = c.fAlpha;
        *m_app.m_MainTuning.GetValuePtr("PSplash01ParticleSize") = 400.9f;
        *m_app.m_MainTuning.GetValuePtr("PSplash01ReduceinTime") = 1e-6f;
        *m_app.m_MainTuning.GetValuePtr("PSplash_S03ReduceinTime") = -1.0f;
        // Slots 0 and 1 both take the PSplash01 values. The reduce switch is on for anything above
        // zero, even 1e-6, and off for -1, unlike the halo switch, where a negative value means
        // on.
        m_app.InitParticleSystems();
        EXPECT_EQ(m_app.m_pParticles[0]->GetMap()->GetAlpha(), c.expected);
        EXPECT_EQ(m_app.m_pParticles[1]->GetMap()->GetAlpha(), c.expected);
        EXPECT_EQ(m_app.m_pParticles[0]->GetParticleSize(), 400u);
        EXPECT_TRUE(m_app.m_pParticles[0]->*TParticlePeek::Reduce());
        EXPECT_FALSE(m_app.m_pParticles[2]->*TParticlePeek::Reduce());
    }
}

// A pack of the program's own, parsed whole.
ScenePack::Scene ReadPack(const std::string& strName)
{
    // Returned empty when the pack can't be opened; the caller's check for geometry catches that.
    ScenePack::Scene pack;
    Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
    if (Storage::IStorageFile* pFile = pStorage->Open(strName))
    {
        EXPECT_TRUE(ParseScenePack(pFile, pack)) << strName;
        // The file belongs to the storage that opened it and goes back there, whether or not it
        // could be parsed.
        pStorage->Close(pFile);
    }
    return pack;
}

struct TMissingLampCase
{
    const char* szName;
    bool bCamera; // kept as a camera of that name: not geometry
    unsigned uHalos, uCopies, uBoards;
    // Particle slots expected to stay null; -1 matches no slot and fills an unused place.
    int iNullSlots[2];
};
// Each loss stays local: a missing glass costs one halo but no billboard copy, a missing billboard
// costs its copy but no halo. Dummy_splash03 serves slots 2 and 3, so both stay null.
const TMissingLampCase c_missingLampCases[] = {
    {"Spot_glass03", false, 4, 5, 4, {-1, -1}},
    {"bb_Spot_light03", true, 5, 4, 4, {-1, -1}},
    {"bb_Spot_light05", false, 5, 4, 4, {-1, -1}},
    {"Spot board 02", false, 5, 5, 3, {-1, -1}},
    {"Dummy_splash03", false, 5, 5, 4, {2, 3}},
    {"Dummy_plankton", false, 5, 5, 4, {22, -1}},
};

TEST_F(ProductLamps, AMissingLampObjectOrDummySkipsOnlyItsOwnPiece)
{
    // Read before the override folder is added, so this is the program's own pack, from which
    // every case starts afresh.
    const ScenePack::Scene whole = ReadPack("Marivelo.sss");
    ASSERT_GT(whole.geomobject_size(), 0);
    ASSERT_GT(whole.camera_size(), 0);
    CTempFolder folder("ProductLampOverride");
    Storage::CDiskStorage disk;
    disk.SetRoot(folder.GetPath());
    // This folder has to win over the storages already there, so that InitScene opens the altered
    // Marivelo.sss written below.
    Storage::CMainStorage::GetInstance()->AddStorage(&disk, true);
    for (const TMissingLampCase& c : c_missingLampCases)
    {
        SCOPED_TRACE(c.szName);
        ScenePack::Scene pack = whole;
        bool bRemoved = false;
        // Stops at the first match. Deleting moves the later entries down one place, so the index
        // would no longer fit.
        for (int i = 0; i < pack.geomobject_size() && !bRemoved; ++i)
            if (pack.geomobject(i).object().name() == c.szName)
            {
                pack.mutable_geomobject()->DeleteSubrange(i, 1);
                bRemoved = true;
            }
        ASSERT_TRUE(bRemoved);
        if (c.bCamera)
        {
            // A copy of a camera from the pack, so only its name is out of the ordinary: a look-up
            // by name finds something, but not geometry.
            ScenePack::Camera* pCamera = pack.add_camera();
            *pCamera = whole.camera(0);
            pCamera->mutable_object()->set_name(c.szName);
        }
        // The partial form writes the pack without checking for required fields.
        folder.Write("Marivelo.sss", pack.SerializePartialAsString());
        const std::string strLog = SetUpAndLog();
        EXPECT_NE(strLog.find(std::string("\"") + c.szName + "\""), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("Initializing inslands completed\n"), std::string::npos);
        ASSERT_NE(m_app.m_pHaloSystem, nullptr);
        EXPECT_EQ(m_app.m_pHaloSystem->GetHaloCount(), c.uHalos);
        // Stays at five even when a billboard is missing, so modifier i - 1 goes on belonging to
        // lamp i.
        EXPECT_EQ(m_app.m_SpotDisappearModifiers.size(), 5u);
        // A billboard counts as copied when its material no longer has the shared name "M Spot
        // light". One that is missing, or is now a camera, gives null from Geom and is not
        // counted.
        unsigned uCopies = 0;
        for (int i = 1; i <= 5; ++i)
            if (GeomObject* pBoard = Geom(Numbered("bb_Spot_light", i)))
                uCopies += pBoard->GetMesh(0)->GetMaterial()->GetName() != "M Spot light" ? 1u : 0u;
        EXPECT_EQ(uCopies, c.uCopies);
        EXPECT_EQ(m_app.m_SpotBoardModifiers.size(), c.uBoards);
        // Compares every slot, so a missing dummy that also cost a neighbour its system would
        // show.
        for (int i = 0; i < CMariveloApp::ParticleSlots; ++i)
            EXPECT_EQ(m_app.m_pParticles[i] == nullptr, i == c.iNullSlots[0] || i == c.iNullSlots[1]) << i;
        // The frame must also draw with the missing halo, board or systems left out.
        DrawFrame();
        DeleteAll();
    }
    // The storage list holds the address of a local object, so it has to come out before disk is
    // destroyed.
    Storage::CMainStorage::GetInstance()->RemoveStorage(&disk);
}

TEST_F(ProductLamps, DeletingTheLampsAndSystemsLeavesNoDeviceResource)
{
    // A first full round, so that whatever the set-up makes once and keeps is already in the byte
    // count taken as the base.
    SetUpAndLog();
    DeleteAll();
    // DeleteAll does not cover the loading logo, so it is released before both readings.
    m_app.ReleaseLoadingLogo();
    const DWORD dwBefore = CDeviceManager::GetInstance()->GetResourceBytes();
    SetUpAndLog();
    DeleteAll();
    EXPECT_EQ(m_app.m_pHaloSystem, nullptr);
    for (Smoke* pSmoke : m_app.m_pParticles)
        EXPECT_EQ(pSmoke, nullptr);
    EXPECT_TRUE(m_app.m_SpotBoardModifiers.empty());
    m_app.ReleaseLoadingLogo();
    EXPECT_EQ(CDeviceManager::GetInstance()->GetResourceBytes(), dwBefore);
}
TEST_F(ProductLamps, AFrameDrawsTheLampsHalosAndEnabledSystemsLastUnderBlackFog)
{
    SetUpAndLog();
    *m_app.m_ShellTuning.GetValuePtr("Spot_disappear_limit_angle_Min") = 20.0f;
    *m_app.m_ShellTuning.GetValuePtr("Spot_disappear_limit_angle_Max") = 70.0f;
    // Here the changed angles, given in degrees, reach the modifiers, which keep them in radians.
    m_app.FrameMove();
    for (const CSpotDisappearModifier& modifier : m_app.m_SpotDisappearModifiers)
    {
        EXPECT_FLOAT_EQ(modifier.GetMinAngle(), 20.0f * c_degrees);
        EXPECT_FLOAT_EQ(modifier.GetMaxAngle(), 70.0f * c_degrees);
    }
    // Slot 2 ships empty; the others move once enabled, the disabled ones stay as they were.
    for (int i = 0; i < CMariveloApp::ParticleSlots; ++i)
        m_app.m_bParticlesEnabled[i] = i != 8;
    // Both slots hold pre-warmed particles, so there is a first one whose age can be followed.
    const float fAge0 = m_app.m_pParticles[0]->GetParticles()[0].age;
    const float fAge8 = m_app.m_pParticles[8]->GetParticles()[0].age;
    const size_t nBefore = g_log.GetText().size();
    for (int iFrame = 0; iFrame < 3; ++iFrame)
    {
        Sleep(20);
        // Without this update the frames would see no time pass, and slot 0's particles would not
        // age.
        GetGlobalTimer()->Update();
        DrawFrame();
    }
    EXPECT_EQ(g_log.GetText().find("Error in", nBefore), std::string::npos) << g_log.GetText().substr(nBefore);
    EXPECT_NE(m_app.m_pParticles[0]->GetParticles()[0].age, fAge0);
    EXPECT_EQ(m_app.m_pParticles[8]->GetParticles()[0].age, fAge8);
    // The last group drawn leaves black fog switched off and the alpha blend of the halos.
    DWORD dwFogColour = 0, dwFog = 1, dwBlend = 0, dwSource = 0, dwDest = 0;
    IDirect3DDevice9* pDevice = m_device.m_pDevice;
    // Each variable starts with a value other than the one expected below, so a call that writes
    // nothing cannot pass.
    pDevice->GetRenderState(D3DRS_FOGCOLOR, &dwFogColour);
    pDevice->GetRenderState(D3DRS_FOGENABLE, &dwFog);
    pDevice->GetRenderState(D3DRS_ALPHABLENDENABLE, &dwBlend);
    pDevice->GetRenderState(D3DRS_SRCBLEND, &dwSource);
    pDevice->GetRenderState(D3DRS_DESTBLEND, &dwDest);
    EXPECT_EQ(dwFogColour, 0xFF000000u);
    EXPECT_EQ(dwFog, DWORD(FALSE));
    EXPECT_EQ(dwBlend, DWORD(TRUE));
    EXPECT_EQ(dwSource, DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(dwDest, DWORD(D3DBLEND_INVSRCALPHA));
    // Shown for their own draw, hidden again before the next scene pass.
    EXPECT_TRUE(Geom("bb_Spot_light02")->IsVisible());
    // The frame leaves the billboards visible; hiding them again is a step of its own, needed
    // before the scene is next drawn.
    m_app.HideSpotObjects();
    EXPECT_FALSE(Geom("bb_Spot_light02")->IsVisible());
    // Drawing the frame has also set the fade's camera to the scene's active one.
    EXPECT_EQ(GetSpotDisappearCamera(), m_app.m_pMainScene->GetActiveCamera());
}
TEST_F(ProductLamps, FogValuesOutOfTheIntRangeAreHeldToItBeforeTheirLowByte)
{
    // Converting 1e12 or not-a-number to an int is undefined: held to the range, 1e12 is all ones.
    *m_app.m_ShellTuning.GetValuePtr("UWFogColorR") = 1e12f;
    *m_app.m_ShellTuning.GetValuePtr("UWFogColorG") = NAN;
    *m_app.m_ShellTuning.GetValuePtr("UWFogColorB") = 300.0f;
    // The fog values are written before the set-up because it works out the background colour from
    // them. 300 keeps only its low byte, 300 - 256 = 44.
    SetUpAndLog();
    EXPECT_EQ(m_app.m_BackgroundColor, D3DCOLOR_ARGB(255, 255, 0, 300 & 0xFF));
    DrawFrame();
}
} // namespace
