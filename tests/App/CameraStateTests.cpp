// The island tour and the camera states on the fixed-step clock, stepped by hand, with a small
// main scene and small islands made here on the recording device: path dummies, the turn angle,
// path and island picks, the fog switch, a visit's first frame, and the state machine's
// transitions, first picks, flags and sound requests, with all islands, none, and main scenes
// lacking one named object.
#include "MariveloApp.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "Graphics/RecordingDevice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
const float Frame = 0.01f;
const float Pi = 3.1415927f;

size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t n = 0;
    for (size_t at = strText.find(strPart); at != std::string::npos; at = strText.find(strPart, at + 1))
        ++n;
    return n;
}

Object* AddNode(Scene& scene, Object* pObject, float x, float y, float z, Object* pParent = nullptr)
{
    pObject->SetLocalPosition(x, y, z);
    scene.AddObject(pObject);
    (pParent ? pParent : scene.GetRoot())->AddChild(pObject);
    return pObject;
}

// A camera with a 20-second key-frame flight, so that the switchers have animations to play.
Camera* AddCamera(Scene& scene, const std::string& strName, float x, float y, float z)
{
    Camera* pCamera = new Camera(strName);
    D3DXMATRIX start, end;
    D3DXMatrixTranslation(&start, x, y, z);
    D3DXMatrixTranslation(&end, x + 500.0f, y, z);
    pCamera->AddMatrixFrame(0.0f, start);
    pCamera->AddMatrixFrame(20000.0f, end);
    pCamera->SetLocalMatrix(start);
    scene.AddObject(pCamera);
    scene.GetRoot()->AddChild(pCamera);
    return pCamera;
}

// An island: "Land" with path dummies (path, point, step), path and start cameras.
Scene* MakeIsland(CRecordingDevice* pDevice, const std::vector<std::string>& dummies, bool bLand = true)
{
    Scene* pScene = new Scene(pDevice);
    Object* pLand = bLand ? AddNode(*pScene, new Object("Land"), 0.0f, 0.0f, -200.0f) : nullptr;
    float x = 3000.0f;
    for (const std::string& strName : dummies)
    {
        AddNode(*pScene, new Object(strName), x, 1000.0f, 0.0f, pLand);
        x += 1500.0f;
    }
    AddCamera(*pScene, "Camera_p_01", 0.0f, -4000.0f, 500.0f);
    AddCamera(*pScene, "Camera_p_c02", 4000.0f, 0.0f, 500.0f);
    AddCamera(*pScene, "Camera_s_01", 0.0f, 3000.0f, -800.0f);
    AddCamera(*pScene, "Camera_s_02", 0.0f, 9000.0f, -800.0f);
    pScene->GetRoot()->UpdateHierarchy();
    return pScene;
}

const std::vector<std::string> c_twoPaths = {"Path_01_01_2", "Path_01_02_2", "Path_01_03_2",
                                             "Path_02_01_2", "Path_02_02_2", "Path_02_03_2"};
}

class IslandTourTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        srand(7);
        m_pManager->SetDevice(&m_device);
        m_pFollowerScene.reset(new Scene(&m_device));
        m_pFollower = AddNode(*m_pFollowerScene, new Object("Dummy_waterline01"), 0.0f, 0.0f, -1500.0f);
        m_pFollowerScene->GetRoot()->UpdateHierarchy();
    }
    void TearDown() override
    {
        m_pFollowerScene.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    std::unique_ptr<Scene> m_pFollowerScene;
    Object* m_pFollower = nullptr;
};

// Each case: the dummies' names in name order, then the paths' point times expected.
TEST_F(IslandTourTest, PathDummiesTable)
{
    struct TCase
    {
        const char* szWhat;
        std::vector<std::string> names;
        std::vector<std::vector<float>> times;
        const char* szLogged;
    };
    const TCase cases[] = {
        {"5/15/3", {"Path_01_01_5", "Path_01_02_10", "Path_02_01_3"}, {{5, 15}, {3}}, nullptr},
        {"two fields", {"Path_01_01_5", "Path_01_xx_1"}, {{5}}, "Can't parse dummy object name \"Path_01_xx_1\""},
        {"duplicate", {"Path_01_01_5", "Path_01_01_7", "Path_01_02_1"}, {{7, 8}}, nullptr},
        {"00", {"Path_00_01_5", "Path_01_00_5", "Path_01_01_5"}, {{5}}, "numbers run from 01 to 99"},
        {"-1", {"Path_-1_01_5", "Path_01_-1_5"}, {}, "numbers run from 01 to 99"},
        {"gap", {"Path_01_01_5", "Path_01_02_1", "Path_01_04_1", "Path_01_05_1"}, {{5, 6}}, "a gap before point 4, 2"},
        {"nan", {"Path_01_01_5", "Path_01_02_nan", "Path_01_03_1"}, {{5}}, "a bad time step at point 2"},
        {"zero", {"Path_01_01_0", "Path_01_02_1"}, {{}}, "a bad time step at point 1"},
        {"negative", {"Path_01_01_2", "Path_01_02_-1"}, {{2}}, "a bad time step at point 2"},
        {"one point", {"Path_01_01_5"}, {{5}}, nullptr},
    };
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        Scene scene(&m_device);
        std::vector<IslandPath> paths;
        CLogWatch log;
        for (const std::string& strName : c.names)
        {
            Object* pObject = AddNode(scene, new Object(strName), 0, 0, 0);
            ParsePathDummy(pObject, paths);
        }
        FinishIslandPaths(paths, "Test");
        ASSERT_EQ(paths.size(), c.times.size());
        for (size_t p = 0; p < paths.size(); ++p)
        {
            ASSERT_EQ(paths[p].size(), c.times[p].size()) << "path " << p;
            unsigned k = 0;
            for (const auto& point : paths[p])
            {
                EXPECT_EQ(point.first, k) << "path " << p;
                EXPECT_FLOAT_EQ(point.second.fTime, c.times[p][k]) << "path " << p << " point " << k;
                ++k;
            }
        }
        if (c.szLogged)
        {
            EXPECT_NE(log.GetNewText().find(c.szLogged), std::string::npos) << log.GetNewText();
        }
    }
}

TEST_F(IslandTourTest, TurnAngleIsThePolarAngleAndZeroAtTheOrigin)
{
    struct
    {
        float x, y, fAngle;
    } const cases[] = {{0, 10, Pi / 2}, {-10, 0, Pi}, {0, -10, -Pi / 2}, {10, 0, 0}, {-10, -10, 1.25f * Pi}, {0, 0, 0}};
    for (const auto& c : cases)
    {
        // The same turn: the angles may differ by 2 pi.
        const float fDiff = std::remainder(PathTurnAngle(c.x, c.y) - c.fAngle, 2.0f * Pi);
        EXPECT_NEAR(fDiff, 0.0f, 1e-5f) << c.x << ", " << c.y;
        EXPECT_TRUE(std::isfinite(PathTurnAngle(c.x, c.y)));
    }
    // A first dummy at its parent's origin: no turn, said in the log.
    IslandTour tour(m_pManager, m_pFollower);
    Scene* pScene = MakeIsland(&m_device, {"Path_01_01_2", "Path_01_02_2"});
    pScene->GetObject("Path_01_01_2", Object::KindNode)->SetLocalPosition(0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(tour.AddIslandScene("Origin", pScene, 0.0f, 0.0f));
    CLogWatch log;
    ASSERT_TRUE(tour.NextIsland());
    EXPECT_EQ(tour.GetCurrentIsland()->GetTurnAngle(), 0.0f);
    EXPECT_NE(log.GetNewText().find("sits at its parent's origin"), std::string::npos);
    const D3DXMATRIX& land = *pScene->GetObject("Land", Object::KindNode)->GetLocalMatrix();
    EXPECT_TRUE(std::isfinite(land._11) && std::isfinite(land._41));
}

TEST_F(IslandTourTest, PathsAlternateAndIslandsNeverRepeat)
{
    IslandTour tour(m_pManager, m_pFollower);
    for (const char* szName : {"A", "B", "C"})
        ASSERT_TRUE(tour.AddIslandScene(szName, MakeIsland(&m_device, c_twoPaths), 0.0f, 20000.0f));
    // Islands that cannot be visited stay in the tour but are never offered.
    CLogWatch log;
    tour.AddIslandScene("NoLand", MakeIsland(&m_device, c_twoPaths, false), 0.0f, 0.0f);
    tour.AddIslandScene("OnePoint", MakeIsland(&m_device, {"Path_01_01_2"}), 0.0f, 0.0f);
    EXPECT_EQ(CountOf(log.GetNewText(), "is never visited"), 2u) << log.GetNewText();
    EXPECT_EQ(tour.GetIslandCount(), 5);
    std::map<std::string, std::vector<int>> pathsOf;
    std::string strLast;
    for (int i = 0; i < 60; ++i)
    {
        ASSERT_TRUE(tour.NextIsland());
        const std::string strName = tour.GetCurrentName();
        EXPECT_NE(strName, strLast) << "visit " << i;
        EXPECT_TRUE(strName == "A" || strName == "B" || strName == "C") << strName;
        pathsOf[strName].push_back(tour.GetCurrentIsland()->GetCurrentPath());
        strLast = strName;
    }
    for (const auto& entry : pathsOf)
        for (size_t v = 1; v < entry.second.size(); ++v)
            EXPECT_NE(entry.second[v], entry.second[v - 1]) << entry.first << " visit " << v;
    // Without an island to visit nothing happens, said once.
    IslandTour empty(m_pManager, m_pFollower);
    CLogWatch emptyLog;
    EXPECT_FALSE(empty.NextIsland());
    EXPECT_FALSE(empty.NextIsland());
    EXPECT_FALSE(empty.HasCurrent());
    EXPECT_EQ(CountOf(emptyLog.GetNewText(), "no island to visit"), 1u);
}

TEST_F(IslandTourTest, FogSwitchesAtTheFirstAndSecondToLastTimesAndTheFirstFrameIsAtDt)
{
    IslandTour tour(m_pManager, m_pFollower);
    ASSERT_TRUE(tour.AddIslandScene("A", MakeIsland(&m_device, {"Path_01_01_2", "Path_01_02_2", "Path_01_03_2"}), 0.0f,
                                    20000.0f));
    Island& island = *tour.GetIsland("A");
    // Before the island's set-up gives it fogs, its zero records are not applied.
    ASSERT_TRUE(tour.NextIsland());
    m_pManager->SetRenderState(D3DRS_FOGCOLOR, 0xFF070707);
    tour.ApplyFog();
    DWORD dwUnset = 0;
    m_device.GetRenderState(D3DRS_FOGCOLOR, &dwUnset);
    EXPECT_EQ(dwUnset, 0xFF070707u);
    FogParams inner(0xFF112233, D3DFOG_LINEAR, FALSE, 0.0f, 1.0f, 2.0f);
    FogParams preview(0xFF445566, D3DFOG_LINEAR, FALSE, 0.0f, 1.0f, 2.0f);
    island.SetFog(inner, preview);
    ASSERT_TRUE(tour.NextIsland());
    struct
    {
        float fTime;
        D3DCOLOR colour;
    } const cases[] = {{1.99f, 0xFF445566}, {2.0f, 0xFF112233}, {3.0f, 0xFF112233}, {4.0f, 0xFF112233}, {4.01f, 0xFF445566}};
    for (const auto& c : cases)
    {
        island.SetTourTime(c.fTime);
        tour.ApplyFog();
        DWORD dwColour = 0;
        m_device.GetRenderState(D3DRS_FOGCOLOR, &dwColour);
        EXPECT_EQ(dwColour, c.colour) << c.fTime;
    }

    // The visit's first frame places the boat where the path is at dt, not at 0.
    island.StartTour();
    const float fDt = 0.25f;
    const D3DXMATRIX expected = island.GetCameraPath().GetMatrix(fDt);
    Camera* pCamera = island.GetStartCamera(1);
    tour.Update(fDt, pCamera);
    EXPECT_FLOAT_EQ(island.GetTourTime(), fDt);
    const D3DXMATRIX& follower = *m_pFollower->GetLocalMatrix();
    EXPECT_EQ(follower._41, 0.0f);
    EXPECT_EQ(follower._42, 0.0f);
    EXPECT_NEAR(follower._43, expected._43, 0.01f);
    const D3DXMATRIX& land = *island.GetLand()->GetLocalMatrix();
    EXPECT_NEAR(land._41, -20000.0f - expected._41, 0.5f);
    EXPECT_NEAR(land._42, -expected._42, 0.5f);
    // It moved: the boat's point at 0 is its rest place, away from where it is at dt.
    EXPECT_GT(std::fabs(expected._41) + std::fabs(expected._42), 1.0f);
}

// The product object on a main scene made here: no window, no device of its own.
class CTourApp : public CMariveloApp
{
public:
    CTourApp() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
    ~CTourApp() override
    {
        delete m_pIslandTour;
        delete m_pMainScene;
    }
};

class CameraStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        srand(11);
        m_pManager->SetDevice(&m_device);
    }
    void TearDown() override
    {
        m_pApp.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // The main scene with its tour objects but the one named, islands by name, short state times.
    void MakeApp(const std::vector<std::string>& islands, const std::string& strLacking = std::string())
    {
        m_pApp.reset(new CTourApp);
        CTourApp& app = *m_pApp;
        Scene* pScene = new Scene(&m_device);
        app.m_pMainScene = pScene;
        const auto add = [&](Object* pObject, float z) {
            if (pObject->GetName() == strLacking)
                delete pObject;
            else
                AddNode(*pScene, pObject, 0.0f, 0.0f, z);
        };
        add(new Object("Dummy_waterline01"), -1500.0f);
        add(new Object("Dummy_center01"), 60.0f);
        add(new Object("Dummy_center02"), -700.0f);
        add(new GeomObject("Spot_copper01"), 0.0f);
        for (int i = 1; i <= 5; ++i)
        {
            AddCamera(*pScene, "Camera_u_0" + std::to_string(i), 1000.0f * float(i), -3000.0f, -1200.0f);
            AddCamera(*pScene, "Camera_a_0" + std::to_string(i), 1000.0f * float(i), -3000.0f, 300.0f);
        }
        pScene->GetRoot()->UpdateHierarchy();
        Object* pWaterline = pScene->GetObject("Dummy_waterline01", Object::KindNode);
        if (pWaterline)
            app.m_WaterlineMatrix = *pWaterline->GetLocalMatrix();
        app.m_pIslandTour = new IslandTour(m_pManager, pWaterline);
        for (const std::string& strName : islands)
            app.m_pIslandTour->AddIslandScene(strName, MakeIsland(&m_device, c_twoPaths), 0.0f, 20000.0f);
        app.m_Settings.Get("SwitchPeriod") = NodeValue(2);
        for (const char* szName : {"InitialStateTime", "EmersionStateTime", "OnWaterStateTime", "DivingStateTime"})
            *app.m_ShellTuning.GetValuePtr(szName) = 1.0f;
        for (int i = 1; i <= 5; ++i)
            for (const char* szPrefix : {"Camera_u_0", "Camera_a_0"})
                *app.m_ShellTuning.GetValuePtr(szPrefix + std::to_string(i) + "Speed") = 1.0f;
        app.m_bDrawMainScene = true;
        app.m_bDrawSea = true;
        // InitScene's last steps.
        app.m_WaterlineHeight = app.GetWaterlineHeight();
        app.UpdateCameraState();
    }

    // One frame as the shell runs it: clock, FrameMove, the render pass's island update.
    void Step()
    {
        GetGlobalTimer()->Update();
        m_pApp->FrameMove();
        m_pApp->m_pIslandTour->Update(Frame, m_pApp->m_pMainScene->GetActiveCamera());
    }

    struct TVisit
    {
        int iState;
        float fSeconds;
        std::string strFirstCamera;
        bool bMainDrawn, bSeaDrawn;
    };
    // Frames until iCount states have been entered (at most fMax seconds): each state's time
    // and the camera shown on its first frame.
    std::vector<TVisit> Run(size_t uCount, float fMax)
    {
        std::vector<TVisit> visits;
        double dEntered = GetGlobalTimer()->GetTime();
        int iState = -1;
        for (float t = 0.0f; t < fMax && visits.size() <= uCount; t += Frame)
        {
            if (m_pApp->m_CameraState != iState)
            {
                if (!visits.empty())
                    visits.back().fSeconds = float(GetGlobalTimer()->GetTime() - dEntered);
                dEntered = GetGlobalTimer()->GetTime();
                iState = m_pApp->m_CameraState;
                visits.push_back({iState, 0.0f, std::string(), false, false});
            }
            Step();
            TVisit& visit = visits.back();
            Camera* pCamera = m_pApp->m_pMainScene->GetActiveCamera();
            if (visit.strFirstCamera.empty() && pCamera && m_pApp->m_CameraState == iState)
                visit.strFirstCamera = pCamera->GetName();
            visit.bMainDrawn = visit.bMainDrawn || (m_pApp->m_bDrawMainScene && m_pApp->m_CameraState == iState);
            visit.bSeaDrawn = visit.bSeaDrawn || (m_pApp->m_bDrawSea && m_pApp->m_CameraState == iState);
        }
        if (visits.size() > uCount)
            visits.pop_back();
        return visits;
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    std::unique_ptr<CTourApp> m_pApp;
};

// The whole cycle with two islands: the order, each state's time within its bound, first picks,
// the main scene and its sea, and the island sounds by pack name.
TEST_F(CameraStateTest, TransitionsWithShortStateTimes)
{
    MakeApp({"UWGalleon.SSS", "DEVore.SSS"});
    // State 5 already ran once, in the set-up: an island, its sounds, the tour at its first point.
    ASSERT_TRUE(m_pApp->m_pIslandTour->HasCurrent());
    const std::string strFirst = m_pApp->m_pIslandTour->GetCurrentName();
    EXPECT_NEAR(m_pApp->m_pIslandTour->GetCurrentIsland()->GetTourTime(), 2.0f, 1e-4f);
    EXPECT_TRUE(strFirst == "UWGalleon.SSS" ? m_pApp->m_bPlayRequests[6] : m_pApp->m_bPlayRequests[5]);
    EXPECT_FALSE(m_pApp->m_bCameraStateChanged);
    CLogWatch log;
    const std::vector<TVisit> visits = Run(11, 200.0f);
    struct TBound
    {
        int iState;
        float fMin, fMax;
    };
    // Island path times 2, 4, 6; SwitchPeriod 2; every state time 1.
    const TBound bounds[] = {{5, 1.9f, 2.1f}, {6, 1.9f, 2.1f}, {0, 1.0f, 3.1f}, {1, 0.5f, 1.6f},
                             {2, 1.0f, 5.0f}, {3, 0.0f, 3.1f}, {0, 1.0f, 3.1f}, {4, 1.9f, 2.1f},
                             {5, 1.9f, 2.1f}, {6, 1.9f, 2.1f}, {0, 1.0f, 3.1f}};
    ASSERT_EQ(visits.size(), 11u);
    for (size_t i = 0; i < visits.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "visit " << i << " state " << visits[i].iState);
        EXPECT_EQ(visits[i].iState, bounds[i].iState);
        if (i + 1 < visits.size())
        {
            EXPECT_GE(visits[i].fSeconds, bounds[i].fMin);
            EXPECT_LE(visits[i].fSeconds, bounds[i].fMax);
        }
        const int s = visits[i].iState;
        EXPECT_EQ(visits[i].bMainDrawn, s <= 3 || s == 5);
        EXPECT_EQ(visits[i].bSeaDrawn, s <= 3);
        const std::string& strCamera = visits[i].strFirstCamera;
        EXPECT_FALSE(strCamera.empty());
        // Each state's own cameras, and never the one its entry excludes as the first pick.
        const char* const prefixes[] = {"Camera_u_", "Camera_u_", "Camera_a_", "Camera_u_", "Camera_p_", "Camera_s_", "Camera_p_"};
        const char* const excluded[] = {"Camera_u_03", "", "Camera_a_04", "Camera_u_05", "", "", ""};
        EXPECT_EQ(strCamera.compare(0, 9, prefixes[s]), 0) << strCamera;
        EXPECT_NE(strCamera, excluded[s]);
    }
    // The second visit is of the other island, whose sound was requested.
    EXPECT_TRUE(m_pApp->m_bPlayRequests[5] && m_pApp->m_bPlayRequests[6]);
    EXPECT_EQ(CountOf(log.GetNewText(), "Camera tour: state "), 11u + CountOf(log.GetNewText(), " cuts to "))
        << log.GetNewText();
    EXPECT_GE(CountOf(log.GetNewText(), " cuts to "), 10u);
}

TEST_F(CameraStateTest, FirstPicksAvoidTheFixedCameraOverManyEntries)
{
    MakeApp({"UWGalleon.SSS"});
    std::map<int, std::map<std::string, int>> picks;
    for (int round = 0; round < 12; ++round)
        for (const TVisit& visit : Run(7, 200.0f))
            ++picks[visit.iState][visit.strFirstCamera];
    EXPECT_EQ(picks[0].count("Camera_u_03"), 0u);
    EXPECT_EQ(picks[2].count("Camera_a_04"), 0u);
    EXPECT_EQ(picks[3].count("Camera_u_05"), 0u);
    // The others are picked: the exclusion is of one camera only.
    EXPECT_GE(picks[0].size(), 3u);
    EXPECT_GE(picks[2].size(), 3u);
    // The emersion keeps its counts from one entry to the next: at least one cut per entry.
    int iEmersionCuts = 0;
    for (int iCount : m_pApp->m_EmersionState.switcher.GetRecords().GetUseCounts())
        iEmersionCuts += iCount;
    int iEmersions = 0;
    for (const auto& entry : picks[1])
        iEmersions += entry.second;
    EXPECT_GE(iEmersions, 3);
    EXPECT_GE(iEmersionCuts, iEmersions);
}

TEST_F(CameraStateTest, WithoutIslandsTheTourStaysWithTheBoat)
{
    CLogWatch log;
    MakeApp({});
    const std::vector<TVisit> visits = Run(9, 200.0f);
    std::vector<int> states;
    for (const TVisit& visit : visits)
        states.push_back(visit.iState);
    // The set-up's run of state 5 is the first entry.
    states.insert(states.begin(), 5);
    states.pop_back();
    EXPECT_EQ(states, (std::vector<int>{5, 0, 1, 2, 3, 0, 4, 0, 1}));
    EXPECT_EQ(CountOf(log.GetNewText(), "no island to start with"), 1u);
}

TEST_F(CameraStateTest, AMainSceneLackingANamedObjectCompletesTheCycle)
{
    for (const char* szLacking : {"Dummy_center01", "Dummy_center02", "Spot_copper01", "Dummy_waterline01"})
    {
        SCOPED_TRACE(szLacking);
        CLogWatch log;
        MakeApp({"UWTowers.SSS"}, szLacking);
        const std::vector<TVisit> visits = Run(10, 300.0f);
        std::vector<int> states;
        for (const TVisit& visit : visits)
            states.push_back(visit.iState);
        EXPECT_EQ(states, (std::vector<int>{5, 6, 0, 1, 2, 3, 0, 4, 5, 6}));
        EXPECT_EQ(CountOf(log.GetNewText(), std::string("object \"") + szLacking + "\" is not in the main scene"), 1u)
            << log.GetNewText();
    }
}

// The shell sets its clock back to 0 after the set-up's first step: the state starts afresh on
// the new clock, so its first camera fades in within a second rather than from minus the loading
// time.
TEST_F(CameraStateTest, AClockSetBackAfterTheSetUpEntersTheStateAgain)
{
    for (int i = 0; i < 500; ++i)
        GetGlobalTimer()->Update();
    MakeApp({"UWGalleon.SSS"});
    const double dResumeAt = GetGlobalTimer()->GetTime();
    GetGlobalTimer()->SetTime(0.0f);
    CLogWatch log;
    for (int i = 0; i < 100; ++i)
        Step();
    EXPECT_GT(m_pApp->m_fFadeIn, 0.99f);
    EXPECT_EQ(m_pApp->m_CameraState, 5);
    EXPECT_EQ(CountOf(log.GetNewText(), "the clock went back"), 1u);
    GetGlobalTimer()->SetTime(float(dResumeAt));
}

// The particle groups each state switches, as they stand on the state's first frame; the slots
// hold no systems here, so every Reset of the tour meets a null slot.
TEST_F(CameraStateTest, EachStateSwitchesItsParticleGroups)
{
    MakeApp({"UWGalleon.SSS"});
    const std::set<int> ambience = {6, 7, 16, 17, 20, 21, 22};
    const std::vector<std::pair<int, std::set<int>>> expected = {
        {6, {}},
        {0, ambience},
        {1, {6, 7, 14, 15, 22}},
        {2, {0, 1, 4, 5}},
        {3, {3, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 20, 21, 22}},
        {0, ambience},
        {4, {}},
        {5, ambience},
        {6, {}},
    };
    auto enabled = [this]() {
        std::set<int> slots;
        for (int i = 0; i < CMariveloApp::ParticleSlots; ++i)
            if (m_pApp->m_bParticlesEnabled[i])
                slots.insert(i);
        return slots;
    };
    // The set-up's run of state 5 already switched the ambience on.
    EXPECT_EQ(enabled(), ambience);
    std::vector<std::pair<int, std::set<int>>> seen;
    int iState = m_pApp->m_CameraState;
    bool bPending = false;
    for (float t = 0.0f; t < 200.0f && seen.size() < expected.size(); t += Frame)
    {
        Step();
        if (bPending)
            seen.emplace_back(iState, enabled());
        bPending = m_pApp->m_CameraState != iState;
        iState = m_pApp->m_CameraState;
    }
    EXPECT_EQ(seen, expected);
}
