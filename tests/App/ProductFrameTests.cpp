// The product's frame on the fixed-step clock: the water motion's arithmetic at its edges, the
// boat, wake and propellers after the set-up of the generated main pack on Wine's device (seen
// through a forwarding device that records the transforms), the emersion sound and the island
// music on Wine's DirectSound, the sky's projection and the environment failure's handler.
#include "MariveloApp.h"
#include "IslandTour.h"

#include "Graphics/ForwardingDevice.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Sound/SoundTestSupport.h"
#include "TestHelpers.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/MusicTrack.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/SoundObject.h"
#include "Engine/Timer.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
const float HalfPi = 1.5707964f;

bool IsFinite(const D3DXMATRIX& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(static_cast<const float*>(m)[i]))
            return false;
    return true;
}

DWORD Bits(float f)
{
    DWORD dw;
    memcpy(&dw, &f, sizeof(dw));
    return dw;
}

void Step(int iFrames)
{
    for (int i = 0; i < iFrames; ++i)
        GetGlobalTimer()->Update();
}
} // namespace

TEST(WaterMotion, RollingAndWakeAlphaStayFiniteAtEveryCentre)
{
    struct TCase
    {
        float fValue, fCentre;
        float fRolling; // MaxRollingRatio 0.5
        BYTE wake;      // MaxPenaAlpha 190
    };
    const TCase cases[] = {
        {0.0f, -700.0f, 0.5f, 190},   {-350.0f, -700.0f, 0.25f, 95}, {-700.0f, -700.0f, 0.0f, 0},
        {-900.0f, -700.0f, 0.0f, 0},  // below the centre: no rolling, no wake
        {0.0f, 0.0f, 0.0f, 0},        // a centre at 0: 0 / 0
        {10.0f, 0.0f, 0.0f, 0},       // and x / 0
        {300.0f, 200.0f, -0.25f, 0},  // a centre above the water would give a negative wake
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fValue << " over " << c.fCentre);
        EXPECT_FLOAT_EQ(RollingAmplitude(c.fValue, c.fCentre, 0.5f), c.fRolling);
        EXPECT_EQ(WakeAlpha(c.fValue, c.fCentre, 190.0f), c.wake);
    }
    EXPECT_EQ(WakeAlpha(0.0f, -700.0f, 400.0f), 255);
}

TEST(WaterMotion, TiltsFollowTheRiseAndVanishWithoutADirection)
{
    const D3DXVECTOR3 origin(0, 0, 0);
    struct TCase
    {
        D3DXVECTOR3 b;
        bool bNegateRising;
        float fAngle;
    };
    const TCase cases[] = {
        {D3DXVECTOR3(100, 0, 0), false, 0.0f},
        {D3DXVECTOR3(100, 0, 100), false, 0.25f * 3.1415927f * 0.5f},
        {D3DXVECTOR3(0, 100, -100), false, -0.25f * 3.1415927f * 0.5f},
        {D3DXVECTOR3(0, 100, 100), true, -0.25f * 3.1415927f * 0.5f},
        {D3DXVECTOR3(0, 0, 0), false, 0.0f},  // one place: 0 / 0
        {D3DXVECTOR3(0, 0, 50), false, 0.0f}, // straight up: acos(0) = pi / 2 ... times 0.5
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const TCase& c = cases[i];
        SCOPED_TRACE(i);
        const float fExpected = i == 5 ? HalfPi * 0.5f : c.fAngle;
        EXPECT_NEAR(TiltAngle(origin, c.b, 0.5f, c.bNegateRising), fExpected, 1e-5f);
    }
    // A zero axis (two dummies at one place) tilts nothing.
    const D3DXMATRIX none = TiltRotation(D3DXVECTOR3(0, 0, 0), 0.3f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(memcmp(&none, &identity, sizeof(identity)), 0);
    const D3DXMATRIX some = TiltRotation(D3DXVECTOR3(0, 1, 0), 0.3f);
    EXPECT_NEAR(some._11, std::cos(0.3f), 1e-6f);
}

TEST(WaterMotion, PropellerAngleKeepsItsPrecisionAfterAWeek)
{
    const double dWeek = 7.0 * 86400.0 + 0.37;
    const double dExpected = std::fmod(6.283185307179586 / double(0.9f) * dWeek, 6.283185307179586);
    const float fAngle = PropellerAngle(dWeek, 0.9f);
    EXPECT_GE(fAngle, 0.0f);
    EXPECT_LT(fAngle, 6.2831855f);
    EXPECT_NEAR(fAngle, dExpected, 1e-4);
}

TEST(WaterMotion, EmersionLevelRisesRestsDivesAndNeverGoesNaN)
{
    const float C = -700.0f;
    float w = -1.0f;
    // At or below the centre nothing is decided; below it the dive fade is armed again.
    TEmersionFade fade;
    fade.bDiveArmed = false;
    EXPECT_FALSE(StepEmersionLevel(fade, C, C, 5.0f, -1500.0f, 0.04f, &w));
    EXPECT_FALSE(StepEmersionLevel(fade, -900.0f, C, 5.0f, -1500.0f, 0.04f, &w));
    EXPECT_TRUE(fade.bDiveArmed);
    // Rising to the surface: cos(value / C x pi / 2).
    ASSERT_TRUE(StepEmersionLevel(fade, -350.0f, C, 5.0f, 0.0f, 0.04f, &w));
    EXPECT_NEAR(w, std::cos(0.5f * HalfPi), 1e-6f);
    // Resting at the surface: full, then out over 8 s, once per surfacing.
    TEmersionFade rest;
    ASSERT_TRUE(StepEmersionLevel(rest, 0.0f, C, 0.0f, 0.0f, 0.5f, &w));
    EXPECT_FLOAT_EQ(w, 1.0f);
    for (int i = 0; i < 16; ++i)
        StepEmersionLevel(rest, 0.0f, C, 0.0f, 0.0f, 0.5f, &w);
    EXPECT_NEAR(w, 0.0f, 1e-6f);
    StepEmersionLevel(rest, 0.0f, C, 0.0f, 0.0f, 0.5f, &w);
    EXPECT_NEAR(w, 0.0f, 1e-6f);
    // Diving: faded in over 5 s, the height then is the reference of the fall-off.
    TEmersionFade dive;
    ASSERT_TRUE(StepEmersionLevel(dive, -10.0f, C, 9.0f, -1500.0f, 1.0f, &w));
    EXPECT_NEAR(w, std::cos(0.8f * HalfPi), 1e-6f);
    for (int i = 0; i < 4; ++i)
        StepEmersionLevel(dive, -100.0f, C, 9.0f, -1500.0f, 1.0f, &w);
    EXPECT_FLOAT_EQ(w, 1.0f);
    EXPECT_FLOAT_EQ(dive.fDiveReference, -100.0f);
    ASSERT_TRUE(StepEmersionLevel(dive, -600.0f, C, 9.0f, -1500.0f, 1.0f, &w));
    EXPECT_NEAR(w, 3.0f * std::cos(500.0f / 600.0f * HalfPi), 1e-5f);
    // A fade-in that ended at the centre height: (value - B) / (C - B) is x / 0.
    TEmersionFade flat;
    flat.fDiveFade = 0.0f;
    flat.bDiveArmed = false;
    flat.fDiveReference = C;
    ASSERT_TRUE(StepEmersionLevel(flat, -650.0f, C, 9.0f, -1500.0f, 0.04f, &w));
    EXPECT_EQ(w, 0.0f);
}

namespace
{
class CFrameMarivelo : public CMariveloApp
{
public:
    CFrameMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
    // The shell's widescreen key.
    using CScreensaverApp::ToggleWidescreenEmulation;
};

// The product after the set-up of the generated main pack (no islands), drawing through a
// forwarding device over Wine's.
class ProductFrame : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.Create(256, 192)) << "no Direct3D 9 device";
        m_pForwarding = new CForwardingDevice(m_device.m_pDevice);
        m_app.m_pd3dDevice = m_pForwarding;
        m_app.m_pDeviceManager = CDeviceManager::GetInstance();
        m_app.m_pDeviceManager->SetDevice(m_pForwarding);
        m_pForwarding->GetDeviceCaps(&m_app.m_DeviceCaps);
        m_app.m_Adapters[0].AdapterIdentifier.DeviceId = 0x06CD;
        m_app.SetDefaultSettings();
        ASSERT_TRUE(m_app.m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH));
        for (const char* szSwitch : {"EnableGalleonIsland", "EnableTowersIsland", "EnableCoveIsland"})
            *m_app.m_ShellTuning.GetValuePtr(szSwitch) = 0.0f;
    }
    void TearDown() override
    {
        if (m_app.m_pMainScene)
        {
            m_app.DeleteSceneObjects();
            delete m_app.m_pMainScene;
            m_app.m_pMainScene = nullptr;
        }
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        m_app.m_pd3dDevice = nullptr;
        if (m_pForwarding)
            m_pForwarding->Release();
    }
    void SetUpScene()
    {
        m_app.InitScene();
        ASSERT_NE(m_app.m_pMainScene, nullptr);
    }
    void DrawFrame()
    {
        ASSERT_EQ(m_pForwarding->BeginScene(), D3D_OK);
        m_app.RenderScene();
        m_pForwarding->EndScene();
    }
    Object* Main(const char* szName) { return m_app.m_pMainScene->GetObject(szName, Object::KindNode); }
    DiffuseMap* WakeMap()
    {
        Material* pPena = m_app.m_pMainScene->GetMaterial("Pena");
        return pPena ? dynamic_cast<DiffuseMap*>(pPena->GetEffect().GetMap(MaterialEffect::SlotDiffuse)) : nullptr;
    }
    // The boat surfaced and resting: no blend running.
    void Surface(float fHeight)
    {
        m_app.m_bOnSurface = true;
        for (float& f : m_app.m_HeightBlend)
            f = 0.0f;
        m_app.m_HeightBlend[0] = m_app.m_HeightBlend[1] = m_app.m_HeightBlend[2] = fHeight;
    }
    // FrameMove without the tour, which would take the boat where its states want it.
    void MoveBoat()
    {
        GetGlobalTimer()->Update();
        // The render pass moves the waves.
        if (m_app.m_pWater1)
            m_app.m_pWater1->Update(false);
        m_app.UpdateWaterMotion();
    }

    CFrameMarivelo m_app;
    CWineDevice m_device;
    CForwardingDevice* m_pForwarding = nullptr;
};
} // namespace

// A state's entry that switches maps brings the materials up to date itself: left dirty, each
// would be rebuilt (a compiled effect copied) by its first draw, in a later steady frame.
TEST_F(ProductFrame, StateEntriesLeaveNoMaterialToRebuildInALaterFrame)
{
    SetUpScene();
    // Diving shows the projection on the main scene, on the water hides it again and gives the
    // copper its environment.
    for (int iState : {3, 2, 3})
    {
        UpdateDirtyMaterials(m_app.m_pMainScene);
        m_app.m_PreviousCameraState = m_app.m_CameraState;
        m_app.m_CameraState = iState;
        m_app.m_bCameraStateChanged = true;
        m_app.UpdateCameraState();
        std::vector<std::string> dirty;
        for (auto it = m_app.m_pMainScene->MaterialsBegin(); it != m_app.m_pMainScene->MaterialsEnd(); ++it)
            if (it->second && it->second->IsDirty())
                dirty.push_back(it->first);
        EXPECT_TRUE(dirty.empty()) << "state " << iState << ": " << testing::PrintToString(dirty);
    }
}

TEST_F(ProductFrame, TheBoatRollsAndBobsOnTheWavesWithTheWakeShowing)
{
    SetUpScene();
    Object* pBoat = Main("Dummy_waterline01");
    ASSERT_NE(pBoat, nullptr);
    ASSERT_NE(WakeMap(), nullptr);
    Surface(0.0f);
    std::vector<D3DXMATRIX> seen;
    for (int i = 0; i < 30; ++i)
    {
        Step(9);
        MoveBoat();
        seen.push_back(*pBoat->GetLocalMatrix());
        ASSERT_TRUE(IsFinite(seen.back()));
    }
    // It moves with the waves: turned away from the rest matrix, and not the same every frame.
    EXPECT_NE(memcmp(&seen[0], &seen[29], sizeof(D3DXMATRIX)), 0);
    bool bTilted = false;
    for (const D3DXMATRIX& m : seen)
        bTilted = bTilted || std::fabs(m._33 - 1.0f) > 1e-6f;
    EXPECT_TRUE(bTilted);
    const float h = pBoat->GetLocalMatrix()->_43;
    EXPECT_EQ(WakeMap()->GetAlpha(), WakeAlpha(h, -700.0f, 190.0f));
    EXPECT_GT(WakeMap()->GetAlpha(), 150);
    // At the centre height: no rolling, no bobbing, no wake.
    Surface(-700.0f);
    MoveBoat();
    EXPECT_FLOAT_EQ(pBoat->GetLocalMatrix()->_43, -700.0f);
    EXPECT_FLOAT_EQ(pBoat->GetLocalMatrix()->_33, 1.0f);
    EXPECT_EQ(WakeMap()->GetAlpha(), 0);
    // Off the surface the boat and the wake stay as they are.
    WakeMap()->SetAlpha(33);
    const D3DXMATRIX before = *pBoat->GetLocalMatrix();
    m_app.m_bOnSurface = false;
    m_app.m_HeightBlend[1] = 0.0f;
    MoveBoat();
    EXPECT_EQ(memcmp(&before, pBoat->GetLocalMatrix(), sizeof(before)), 0);
    EXPECT_EQ(WakeMap()->GetAlpha(), 33);
}

TEST_F(ProductFrame, ACentreAtTheSurfaceAndDummiesAtOnePlaceNeverPutANaNIntoTheBoat)
{
    SetUpScene();
    // Before the first use of the centre height: it is taken once.
    Object* pCentre = Main("Dummy_center02");
    ASSERT_NE(pCentre, nullptr);
    pCentre->GetWorldMatrix()->_43 = 0.0f;
    for (const char* szDummy : {"Dummy_water02", "Dummy_water03"})
        D3DXMatrixTranslation(Main(szDummy)->GetWorldMatrix(), 450.0f, 0.0f, 0.0f);
    Surface(0.0f);
    for (int i = 0; i < 20; ++i)
    {
        Step(7);
        MoveBoat();
        ASSERT_TRUE(IsFinite(*Main("Dummy_waterline01")->GetLocalMatrix())) << "frame " << i;
    }
    EXPECT_EQ(WakeMap()->GetAlpha(), 0);
    // The cameras that hold the boat's height still see a picture.
    DrawFrame();
}

TEST_F(ProductFrame, PropellersTurnOppositeWaysOnceEveryVintAnimSpeedSeconds)
{
    SetUpScene();
    Object* pVint[2] = {Main("M_Vint01"), Main("M_Vint02")};
    ASSERT_TRUE(pVint[0] && pVint[1]);
    const D3DXMATRIX rest[2] = {*pVint[0]->GetLocalMatrix(), *pVint[1]->GetLocalMatrix()};
    for (float fSpeed : {0.0f, -1.0f, 0.9f})
    {
        SCOPED_TRACE(fSpeed);
        *m_app.m_MainTuning.GetValuePtr("VintAnimSpeed") = fSpeed;
        Step(13);
        m_app.FrameMove();
        const float fAngle = fSpeed > 0.0f ? PropellerAngle(GetGlobalTimer()->GetTime(), fSpeed) : 0.0f;
        for (int i = 0; i < 2; ++i)
        {
            D3DXMATRIX spin, expected;
            D3DXMatrixRotationX(&spin, i == 0 ? -fAngle : fAngle);
            D3DXMatrixMultiply(&expected, &spin, &rest[i]);
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(static_cast<const float*>(*pVint[i]->GetLocalMatrix())[k],
                            static_cast<const float*>(expected)[k], 1e-3f)
                    << "propeller " << i << " element " << k;
        }
        if (fSpeed > 0.0f)
        {
            EXPECT_GT(std::fabs(fAngle), 1e-3f);
        }
    }
}

TEST_F(ProductFrame, TheEmersionSoundFadesOutOnceAtRestAndBrokenSoundsChangeNothing)
{
    CTestSoundDevice sound;
    ASSERT_EQ(sound.GetResult(), S_OK);
    SetUpScene();
    SoundObject emersion;
    ASSERT_EQ(emersion.Create(0, FixturePath("SINE440.WAV").c_str(), READER_WAVE, false, false), S_OK);
    m_app.m_pEmersionSound = &emersion;
    Surface(0.0f);
    MoveBoat();
    EXPECT_TRUE(emersion.IsPlaying());
    EXPECT_EQ(emersion.GetVolume(), 100);
    // The level falls to 0.05 a quarter of a second before the 8 s are over.
    for (int i = 0; i < 740 && emersion.IsPlaying(); ++i)
        MoveBoat();
    EXPECT_TRUE(emersion.IsPlaying()) << "stopped early";
    EXPECT_LT(emersion.GetVolume(), 15);
    for (int i = 0; i < 60; ++i)
        MoveBoat();
    EXPECT_FALSE(emersion.IsPlaying());
    EXPECT_TRUE(m_app.m_EmersionFade.bStopped);
    // The fade is not armed again at rest: it stays stopped.
    for (int i = 0; i < 100; ++i)
        MoveBoat();
    EXPECT_FALSE(emersion.IsPlaying());
    // A dive's fade-in that ended exactly at the centre: nothing to fall over, the sound stops.
    emersion.PlayBuffer(true);
    m_app.m_EmersionFade.bStopped = false;
    m_app.m_EmersionFade.fDiveFade = 0.0f;
    m_app.m_EmersionFade.bDiveArmed = false;
    m_app.m_EmersionFade.fDiveReference = -700.0f;
    Surface(-650.0f);
    m_app.m_HeightBlend[2] = -1500.0f;
    m_app.m_HeightBlend[5] = 1e6f;
    MoveBoat();
    EXPECT_FALSE(emersion.IsPlaying());
    EXPECT_TRUE(IsFinite(*Main("Dummy_waterline01")->GetLocalMatrix()));
    m_app.m_pEmersionSound = nullptr;
    // Without a sound, and with one that has no buffer, the state still runs.
    SoundObject bufferless;
    for (SoundObject* pSound : {static_cast<SoundObject*>(nullptr), &bufferless})
    {
        m_app.m_pEmersionSound = pSound;
        m_app.m_EmersionFade = TEmersionFade();
        Surface(0.0f);
        MoveBoat();
        EXPECT_FALSE(m_app.m_EmersionFade.bStopped);
    }
    m_app.m_pEmersionSound = nullptr;
}

TEST_F(ProductFrame, TheSkyDrawsAtInfinityInThisFramesViewAndTheProjectionComesBack)
{
    SetUpScene();
    Camera* pCamera = m_app.m_pMainScene->GetActiveCamera();
    ASSERT_NE(pCamera, nullptr);
    // Without seas step 4 applies no camera: the sky must still take this frame's view.
    m_app.m_bDrawSea = false;
    for (float fNearBias : {0.0f, 0.25f})
    {
        SCOPED_TRACE(fNearBias);
        CDeviceManager::GetInstance()->SetNearPlaneBias(fNearBias);
        D3DXMatrixTranslation(pCamera->GetLocalMatrix(), 100.0f * (fNearBias + 1.0f), -2000.0f, -400.0f);
        m_app.m_pMainScene->GetRoot()->UpdateHierarchy();
        m_pForwarding->m_transformCalls.clear();
        m_pForwarding->m_bRecordTransforms = true;
        DrawFrame();
        m_pForwarding->m_bRecordTransforms = false;
        const auto& calls = m_pForwarding->m_transformCalls;
        size_t nSky = calls.size();
        for (size_t i = 0; i < calls.size() && nSky == calls.size(); ++i)
            if (calls[i].first == D3DTS_PROJECTION && Bits(calls[i].second._33) == 0x3F800002u &&
                Bits(calls[i].second._43) == 0xC0000002u)
                nSky = i;
        ASSERT_LT(nSky, calls.size()) << "no projection at infinity";
        // The rest of the sky's matrix is the camera's, untouched by the near plane bias.
        const D3DXMATRIX& projection = *pCamera->GetProjectionMatrix();
        EXPECT_EQ(calls[nSky].second._11, projection._11);
        EXPECT_EQ(calls[nSky].second._22, projection._22);
        EXPECT_EQ(calls[nSky].second._34, projection._34);
        bool bView = false;
        for (size_t i = 0; i < nSky; ++i)
            bView = bView || (calls[i].first == D3DTS_VIEW &&
                              memcmp(&calls[i].second, pCamera->GetViewMatrix(), sizeof(D3DMATRIX)) == 0);
        EXPECT_TRUE(bView) << "the sky was drawn in another frame's view";
        // The next projection is the wrapper's again, and its cache is the camera's.
        size_t nNext = nSky + 1;
        while (nNext < calls.size() && calls[nNext].first != D3DTS_PROJECTION)
            ++nNext;
        ASSERT_LT(nNext, calls.size());
        EXPECT_NE(Bits(calls[nNext].second._43), 0xC0000002u);
        EXPECT_EQ(memcmp(CDeviceManager::GetInstance()->GetTransform(D3DTS_PROJECTION), &projection, sizeof(D3DMATRIX)), 0);
        D3DMATRIX device;
        m_device.m_pDevice->GetTransform(D3DTS_PROJECTION, &device);
        if (fNearBias == 0.0f)
        {
            EXPECT_EQ(memcmp(&device, &projection, sizeof(D3DMATRIX)), 0);
        }
        // The sky is hidden from the scene pass again.
        EXPECT_FALSE(m_app.m_pMainScene->GetGeomObject("Sky_top01")->IsVisible());
        EXPECT_FALSE(m_app.m_pMainScene->GetGeomObject("Sky_low01")->IsVisible());
    }
    CDeviceManager::GetInstance()->SetNearPlaneBias(0.0f);
}

TEST_F(ProductFrame, AWidescreenChangeGivesTheIslandCamerasTheShellsAspectRatio)
{
    SetUpScene();
    m_app.m_Settings.Get("MonitorAspectRatio") = NodeValue(1);
    // Two of the three island packs (the towers are missing) and a pack of another name, each
    // with a camera.
    const struct
    {
        const char* szPack;
        bool bFollows;
    } islands[] = {{"UWGalleon.SSS", true}, {"DEVore.SSS", true}, {"UWOther.SSS", false}};
    std::vector<Camera*> cameras;
    for (const auto& island : islands)
    {
        Scene* pScene = new Scene(m_pForwarding);
        Camera* pCamera = new Camera("Camera01");
        pScene->AddObject(pCamera);
        pScene->GetRoot()->AddChild(pCamera);
        ASSERT_TRUE(m_app.m_pIslandTour->AddIslandScene(island.szPack, pScene, 0.0f, 0.0f));
        cameras.push_back(pCamera);
    }
    Camera* pMain = m_app.m_pMainScene->GetActiveCamera();
    ASSERT_NE(pMain, nullptr);
    const float Untouched = 0.5f;
    const struct
    {
        const char* szWhat;
        bool bToggle;
        float fIslandAspect;
    } frames[] = {
        {"first frame: the flag is only remembered", false, Untouched},
        {"widescreen on", true, 1.6f},
        {"no change", false, Untouched},
        {"widescreen off", true, 4.0f / 3.0f},
    };
    for (const auto& frame : frames)
    {
        SCOPED_TRACE(frame.szWhat);
        if (frame.bToggle)
            m_app.ToggleWidescreenEmulation();
        // The shell has set the main scene's cameras itself: the frame leaves them alone.
        for (Camera* pCamera : cameras)
            pCamera->SetAspectRatio(Untouched);
        pMain->SetAspectRatio(Untouched);
        Step(1);
        m_app.FrameMove();
        for (size_t i = 0; i < cameras.size(); ++i)
            EXPECT_FLOAT_EQ(cameras[i]->GetAspectRatio(), islands[i].bFollows ? frame.fIslandAspect : Untouched)
                << islands[i].szPack;
        EXPECT_FLOAT_EQ(pMain->GetAspectRatio(), Untouched);
    }
}

namespace
{
// The render targets' textures the frame hands out: projection, electric, and each sea's
// reflection and mix.
std::vector<IDirect3DBaseTexture9*> TargetTextures(CFrameMarivelo& app)
{
    std::vector<IDirect3DBaseTexture9*> textures = {app.m_ProjRenderTarget.GetTexture(),
                                                    app.m_ElectricRenderTarget.GetTexture()};
    for (CSea* pSea : {app.m_pWater1, app.m_pWater2})
    {
        if (pSea->IsReflective())
            textures.push_back(pSea->GetReflectionTarget().GetTexture());
        if (pSea->GetMixedTexture())
            textures.push_back(pSea->GetMixedTexture()->GetTexture());
    }
    return textures;
}

// The mean of a render-target texture's bytes; -1 when it cannot be read.
double MeanByte(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTexture)
{
    D3DSURFACE_DESC desc;
    IDirect3DSurface9* pSurface = nullptr;
    IDirect3DSurface9* pCopy = nullptr;
    double dMean = -1.0;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(pTexture->GetLevelDesc(0, &desc)) && SUCCEEDED(pTexture->GetSurfaceLevel(0, &pSurface)) &&
        SUCCEEDED(pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                       &pCopy, nullptr)) &&
        SUCCEEDED(pDevice->GetRenderTargetData(pSurface, pCopy)) &&
        SUCCEEDED(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    {
        const BYTE* pBytes = static_cast<const BYTE*>(locked.pBits);
        const size_t nBytes = size_t(desc.Height) * size_t(locked.Pitch);
        double dSum = 0.0;
        for (size_t i = 0; i < nBytes; ++i)
            dSum += pBytes[i];
        dMean = dSum / double(nBytes);
        pCopy->UnlockRect();
    }
    if (pCopy)
        pCopy->Release();
    if (pSurface)
        pSurface->Release();
    return dMean;
}

bool Holds(const std::vector<IDirect3DBaseTexture9*>& textures, IDirect3DBaseTexture9* pTexture)
{
    return std::find(textures.begin(), textures.end(), pTexture) != textures.end();
}
} // namespace

TEST_F(ProductFrame, AfterARealResetTheFrameBindsTheNewTargetsAndNoReleasedOne)
{
    SetUpScene();
    m_app.m_PresentParams = m_device.m_parameters;
    ASSERT_TRUE(m_app.m_pProjTexMixer && m_app.m_pElectricTexMixer) << "the pack should make both mixers";
    ASSERT_TRUE(m_app.m_pWater1 && m_app.m_pWater2 && m_app.m_bDrawSea);
    ASSERT_NE(m_app.m_pWater1->GetMixedTexture(), nullptr);
    Material* pToretc = m_app.m_pMainScene->GetMaterial("M Toretc");
    ASSERT_NE(pToretc, nullptr);
    ASSERT_FALSE(m_app.m_ProjectedMaterials.empty());
    ASSERT_EQ(m_app.RenderFrame(), S_OK);
    const std::vector<IDirect3DBaseTexture9*> released = TargetTextures(m_app);
    CManagedTexture* pFarMix = m_app.m_pWater2->GetMixedTexture();
    ASSERT_NE(pFarMix, nullptr);
    const double dFarMix = MeanByte(m_device.m_pDevice, pFarMix->GetTexture());
    ASSERT_GT(dFarMix, 10.0) << "the far sea's mix is empty before the reset";
    for (IDirect3DBaseTexture9* pTexture : released)
        ASSERT_NE(pTexture, nullptr);

    // Lost, then ready to be reset: the shell's loop resets through the device wrapper.
    m_pForwarding->FailCall("TestCooperativeLevel", D3DERR_DEVICELOST, 1);
    EXPECT_EQ(m_app.RenderFrame(), S_FALSE);
    m_pForwarding->ClearFailures();
    m_pForwarding->FailCall("TestCooperativeLevel", D3DERR_DEVICENOTRESET, 1);
    const unsigned uResets = m_pForwarding->m_uResets;
    EXPECT_EQ(m_app.RenderFrame(), S_FALSE);
    m_pForwarding->ClearFailures();
    ASSERT_EQ(m_pForwarding->m_uResets, uResets + 1);
    ASSERT_EQ(m_device.m_pDevice->TestCooperativeLevel(), D3D_OK) << "the reset failed";

    // Textures made now take the released textures' places, so that a new target never has a
    // released one's address and a stale binding cannot pass for a fresh one.
    std::vector<IDirect3DTexture9*> placeholders(64, nullptr);
    for (IDirect3DTexture9*& pTexture : placeholders)
        ASSERT_EQ(m_device.m_pDevice->CreateTexture(256, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &pTexture,
                                                    nullptr),
                  D3D_OK);
    m_pForwarding->m_textureCalls.clear();
    m_pForwarding->m_bRecordTextures = true;
    ASSERT_EQ(m_app.RenderFrame(), S_OK);
    m_pForwarding->m_bRecordTextures = false;
    const std::vector<IDirect3DBaseTexture9*> fresh = TargetTextures(m_app);
    for (IDirect3DBaseTexture9* pTexture : fresh)
    {
        ASSERT_NE(pTexture, nullptr);
        ASSERT_FALSE(Holds(released, pTexture)) << "a new target took a released one's address";
    }

    const auto& bound = m_pForwarding->m_textureCalls;
    const size_t nStale = std::count_if(bound.begin(), bound.end(),
                                        [&](IDirect3DBaseTexture9* pTexture) { return Holds(released, pTexture); });
    EXPECT_EQ(nStale, 0u) << "texture bindings of released targets";
    // The maps that take the targets hold the new ones, and the frame drew with them.
    for (Material* pMaterial : m_app.m_ProjectedMaterials)
    {
        const Map* pMap = pMaterial->GetEffect().GetMap(MaterialEffect::SlotProjection);
        ASSERT_NE(pMap, nullptr);
        EXPECT_EQ(pMap->GetTextures(), std::vector<IDirect3DBaseTexture9*>{fresh[0]}) << pMaterial->GetName();
    }
    const Map* pToretcMap = pToretc->GetEffect().GetMap(MaterialEffect::SlotDiffuse);
    ASSERT_FALSE(pToretcMap->GetTextures().empty());
    EXPECT_EQ(pToretcMap->GetTextures()[0], fresh[1]);
    for (IDirect3DBaseTexture9* pTexture : fresh)
        EXPECT_TRUE(Holds(bound, pTexture)) << "a new target was not drawn with: " << pTexture;
    // The far sea's mix, made once, is made again: its new texture is not left empty.
    EXPECT_GT(MeanByte(m_device.m_pDevice, pFarMix->GetTexture()), dFarMix * 0.5);
    for (IDirect3DTexture9* pTexture : placeholders)
        pTexture->Release();
}

namespace
{
// A hidden window for the handler's close, and the product key cleared around each case.
class EnvironmentFailure : public testing::Test
{
protected:
    void SetUp() override
    {
        m_hWnd = CreateWindowA("STATIC", "frame", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        m_app.m_hMainWnd = m_hWnd;
        m_app.m_bRenderActive = 1;
        m_app.m_strScreensaverName = "Marivelo Frame Test";
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_app.GetProductKey().c_str());
    }
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_app.GetProductKey().c_str());
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Quorvantis\\Marivelo Frame Volatile");
        DestroyWindow(m_hWnd);
    }
    bool ClosePosted()
    {
        MSG msg;
        return PeekMessageA(&msg, m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE) != 0;
    }
    // Names and data of the values under the product key.
    std::vector<std::pair<std::string, std::string>> StoredValues()
    {
        std::vector<std::pair<std::string, std::string>> values;
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_app.GetProductKey().c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &hKey) !=
            ERROR_SUCCESS)
            return values;
        for (DWORD i = 0;; ++i)
        {
            char szName[256];
            BYTE data[256] = {};
            DWORD dwName = sizeof(szName), dwData = sizeof(data) - 1, dwType = 0;
            if (RegEnumValueA(hKey, i, szName, &dwName, nullptr, &dwType, data, &dwData) != ERROR_SUCCESS)
                break;
            values.emplace_back(szName, std::string(reinterpret_cast<char*>(data), dwData));
        }
        RegCloseKey(hKey);
        return values;
    }

    CFrameMarivelo m_app;
    HWND m_hWnd = nullptr;
};
} // namespace

TEST_F(EnvironmentFailure, StoresOneValueAndClosesOnlyWhenItWasStored)
{
    m_app.SetDefaultSettings();
    CLogWatch log;
    m_app.OnEnvironmentFailure();
    const auto values = StoredValues();
    ASSERT_EQ(values.size(), 1u) << "more than the one value was written";
    EXPECT_EQ(values[0].first, "DisableEnvironment");
    EXPECT_EQ(values[0].second, "2: 1");
    EXPECT_TRUE(ClosePosted());
    EXPECT_EQ(m_app.m_bRenderActive, 0);
    EXPECT_FALSE(m_app.m_bReflectionsOff);
    EXPECT_TRUE(log.Count("Reflections failed") == 1) << log.GetNewText();
    EXPECT_EQ(m_app.m_Settings.Get("DisableEnvironment").GetInt(), 1);

    // A key that cannot be written (a lasting key under a volatile one): no close, and the run
    // goes on without reflections.
    HKEY hVolatile = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantis\\Marivelo Frame Volatile", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &hVolatile, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(hVolatile);
    m_app.m_strScreensaverName = "Marivelo Frame Volatile\\Product";
    m_app.m_bRenderActive = 1;
    m_app.OnEnvironmentFailure();
    EXPECT_FALSE(ClosePosted());
    EXPECT_EQ(m_app.m_bRenderActive, 1);
    EXPECT_TRUE(m_app.m_bReflectionsOff);
    EXPECT_TRUE(log.Count("could not be stored") == 1) << log.GetNewText();
    m_app.m_strScreensaverName = "Marivelo Frame Test";
}

namespace
{
// Four tracks over looping sounds on Wine's DirectSound, and a tour with the Cove island alone.
class IslandMusic : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_sound.GetResult(), S_OK);
        CDeviceManager::GetInstance()->SetDevice(&m_device);
        for (int i = 0; i < 4; ++i)
        {
            SoundObject* pSound = new SoundObject;
            ASSERT_EQ(pSound->Create(0, FixturePath("SINE440.WAV").c_str(), READER_WAVE, false, false), S_OK);
            m_tracks[i].SetSoundObject(pSound);
        }
        m_app.m_pCoveMusic = &m_tracks[0];
        m_app.m_pTowersMusic = &m_tracks[1];
        m_app.m_pGalleonMusic = &m_tracks[2];
        m_app.m_pMainMusic = &m_tracks[3];
        m_app.m_bMusicReady = true;
        m_app.m_Settings.Get("MusicVolumePercentage") = NodeValue(80);
        Scene* pIsland = new Scene(&m_device);
        Object* pLand = new Object("Land");
        pIsland->AddObject(pLand);
        pIsland->GetRoot()->AddChild(pLand);
        for (const char* szName : {"Path_01_01_2", "Path_01_02_2", "Path_01_03_2"})
        {
            Object* pDummy = new Object(szName);
            pDummy->SetLocalPosition(float(strlen(szName)) * 100.0f, 1000.0f, 0.0f);
            pIsland->AddObject(pDummy);
            pLand->AddChild(pDummy);
        }
        pIsland->GetRoot()->UpdateHierarchy();
        m_app.m_pIslandTour = new IslandTour(CDeviceManager::GetInstance(), nullptr);
        ASSERT_TRUE(m_app.m_pIslandTour->AddIslandScene("DEVore.SSS", pIsland, 0.0f, 0.0f));
    }
    void TearDown() override
    {
        delete m_app.m_pIslandTour;
        m_app.m_pIslandTour = nullptr;
        m_app.m_pCoveMusic = m_app.m_pTowersMusic = m_app.m_pGalleonMusic = m_app.m_pMainMusic = nullptr;
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    }
    // Frames of 0.01 s.
    void Frames(int iCount)
    {
        for (int i = 0; i < iCount; ++i)
        {
            GetGlobalTimer()->Update();
            m_app.UpdateMusicVolume();
        }
    }
    CMusicTrack& Main() { return m_tracks[3]; }
    CMusicTrack& Cove() { return m_tracks[0]; }

    CTestSoundDevice m_sound;
    CRecordingDevice m_device;
    CMusicTrack m_tracks[4];
    CFrameMarivelo m_app;
};
} // namespace

TEST_F(IslandMusic, FadesInThenCrossFadesToTheIslandAndBackAfterTheFadeEnds)
{
    Frames(1);
    EXPECT_TRUE(Main().IsPlaying());
    EXPECT_LE(Main().GetVolume(), 1);
    Frames(174);
    EXPECT_NEAR(Main().GetVolume(), 40, 1);
    Frames(200);
    EXPECT_EQ(Main().GetVolume(), 80);
    EXPECT_FALSE(m_app.m_MusicState.bCrossFade);
    EXPECT_FALSE(Cove().IsPlaying());
    // To the cove: the main track fades out over 7 s, then the cove's fades in over 7 s.
    ASSERT_TRUE(m_app.m_pIslandTour->NextIsland());
    Frames(351);
    EXPECT_TRUE(m_app.m_MusicState.bCrossFade);
    EXPECT_NEAR(Main().GetVolume(), 40, 1);
    EXPECT_TRUE(Main().IsPlaying());
    EXPECT_FALSE(Cove().IsPlaying());
    // Back to the main track in the middle of it: taken up only once the cross-fade has ended.
    m_app.m_pIslandTour->Stop();
    Frames(700);
    EXPECT_FALSE(Main().IsPlaying());
    EXPECT_TRUE(Cove().IsPlaying());
    EXPECT_NEAR(Cove().GetVolume(), 40, 1);
    Frames(360);
    EXPECT_TRUE(m_app.m_MusicState.bCrossFade);
    EXPECT_EQ(m_app.m_MusicState.pCurrent, &Main());
    Frames(1450);
    EXPECT_TRUE(Main().IsPlaying());
    EXPECT_FALSE(Cove().IsPlaying());
    EXPECT_FALSE(m_app.m_MusicState.bCrossFade);
    // Its track still playing: no cross-fade.
    Frames(100);
    EXPECT_FALSE(m_app.m_MusicState.bCrossFade);
}

TEST_F(IslandMusic, VolumeZeroMissingTracksAndNoMusicCallNothingLoud)
{
    struct TCase
    {
        const char* szWhat;
        NodeValue volume;
        bool bReady;
        bool bCoveTrack;
    };
    const TCase cases[] = {
        {"percentage 0", NodeValue(0), true, true},
        {"not an int", NodeValue(std::string("80")), true, true},
        {"no cove track", NodeValue(80), true, false},
        {"music off", NodeValue(80), false, true},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        for (CMusicTrack& track : m_tracks)
        {
            track.Stop();
            track.SetVolume(55);
        }
        m_app.m_MusicState = CMariveloApp::TMusicState();
        m_app.m_pIslandTour->Stop();
        m_app.m_Settings.Get("MusicVolumePercentage") = c.volume;
        m_app.m_bMusicReady = c.bReady;
        m_app.m_pCoveMusic = c.bCoveTrack ? &Cove() : nullptr;
        Frames(400);
        ASSERT_TRUE(m_app.m_pIslandTour->NextIsland());
        Frames(1500);
        if (!c.bReady)
        {
            for (CMusicTrack& track : m_tracks)
            {
                EXPECT_FALSE(track.IsPlaying());
                EXPECT_EQ(track.GetVolume(), 55);
            }
            continue;
        }
        EXPECT_FALSE(Main().IsPlaying());
        if (c.bCoveTrack)
        {
            EXPECT_TRUE(Cove().IsPlaying());
            EXPECT_EQ(Cove().GetVolume(), c.volume.GetType() == NodeValue::TypeInt ? c.volume.GetInt() : 0);
        }
        else
            EXPECT_FALSE(Cove().IsPlaying());
    }
}
