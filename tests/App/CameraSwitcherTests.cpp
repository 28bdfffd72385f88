// The camera switchers on the fixed-step clock, stepped by hand, with cameras and targets of a
// small scene on the recording device: cut times, fades, animation handling, held heights, the
// nearest choice, and lists with missing cameras or none at all.
#include "CameraSwitcher.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/Scene.h"
#include "Engine/Timer.h"
#include "Graphics/RecordingDevice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
const float NoLimit = 9999999.0f;
// The fixed-step clock's frame.
const float Frame = 0.01f;

void Advance(float fSeconds)
{
    for (long i = std::lround(fSeconds / Frame); i > 0; --i)
        GetGlobalTimer()->Update();
}

size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t n = 0;
    for (size_t at = strText.find(strPart); at != std::string::npos; at = strText.find(strPart, at + 1))
        ++n;
    return n;
}

CameraRecord Record(Camera* pCamera, int iPeriod, bool bFixed, float fSpeed = 1.0f, bool bContinuous = false)
{
    CameraRecord record;
    record.pCamera = pCamera;
    record.bFixed = bFixed;
    record.fSpeed = fSpeed;
    record.iSwitchPeriod = iPeriod;
    record.bContinuous = bContinuous;
    return record;
}
}

class CameraSwitcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        srand(5);
        m_pManager->SetDevice(&m_device);
        m_pScene.reset(new Scene(&m_device));
    }
    void TearDown() override
    {
        m_pScene.reset();
        m_pManager->ReleaseDeviceObjects();
        m_pManager->SetDevice(nullptr);
    }

    // A camera at (x, y, z); with uEndMs a key-frame flight of that length along +X.
    Camera* MakeCamera(const std::string& strName, float x, float y, float z, unsigned uEndMs = 0)
    {
        Camera* pCamera = new Camera(strName);
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, x, y, z);
        if (uEndMs > 0)
        {
            pCamera->AddMatrixFrame(0.0f, m);
            D3DXMATRIX end;
            D3DXMatrixTranslation(&end, x + 1000.0f, y, z);
            pCamera->AddMatrixFrame(float(uEndMs), end);
        }
        pCamera->SetLocalMatrix(m);
        pCamera->Update(nullptr);
        m_pScene->AddObject(pCamera);
        return pCamera;
    }
    Object* MakeTarget(const std::string& strName, float x, float y, float z)
    {
        Object* pTarget = new Object(strName);
        pTarget->SetLocalPosition(x, y, z);
        pTarget->Update(nullptr);
        m_pScene->AddObject(pTarget);
        return pTarget;
    }

    // Frames until the switcher cuts (its timer starts again), at most fMax seconds; the seconds.
    static float RunUntilCut(CameraSwitcherBase& switcher, float fLimit, float fMax)
    {
        for (float t = Frame; t < fMax; t += Frame)
        {
            Advance(Frame);
            switcher.Step(false, fLimit);
            if (switcher.GetTime() < 0.5 * Frame)
                return t;
        }
        return -1.0f;
    }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    std::unique_ptr<Scene> m_pScene;
};

// Entered cuts at once and fades in over a second; the period, or a smaller limit, decides the
// next cut, faded out over the second before it.
TEST_F(CameraSwitcherTest, CutTimesAndFades)
{
    Camera* pCamera = MakeCamera("Camera_u_01", 0, 0, -1000);
    struct
    {
        float fLimitAt;  // seconds after entering that the limit is given
        float fLimit;
        float fExpectedCut;
    } cases[] = {
        {2.0f, NoLimit, 15.0f},
        {3.0f, 4.0f, 7.0f},
        {3.0f, 20.0f, 15.0f},
    };
    for (const auto& c : cases)
    {
        CameraSwitcher switcher;
        switcher.Add(Record(pCamera, 15, true));
        Advance(0.37f);
        EXPECT_EQ(pCamera, switcher.Step(true, NoLimit));
        EXPECT_NEAR(0.0f, switcher.GetBlend(), 1e-6f);
        EXPECT_FALSE(switcher.IsSwitchDue(0.0f));
        Advance(0.5f);
        switcher.Step(false, NoLimit);
        EXPECT_NEAR(0.5f, switcher.GetBlend(), 0.02f);
        Advance(c.fLimitAt - 0.5f);
        switcher.Step(false, c.fLimit);
        EXPECT_NEAR(1.0f, switcher.GetBlend(), 1e-6f);
        EXPECT_NEAR(c.fExpectedCut, switcher.GetSwitchTime(), 2 * Frame);
        EXPECT_TRUE(switcher.IsSwitchDue(c.fExpectedCut - c.fLimitAt + Frame));
        EXPECT_FALSE(switcher.IsSwitchDue(c.fExpectedCut - c.fLimitAt - 2 * Frame));
        Advance(c.fExpectedCut - c.fLimitAt - 0.5f);
        switcher.Step(false, c.fLimit);
        EXPECT_NEAR(0.5f, switcher.GetBlend(), 0.02f) << "fading out before the cut at " << c.fExpectedCut;
        EXPECT_NEAR(0.5f, RunUntilCut(switcher, c.fLimit, 2.0f), 2 * Frame);
        EXPECT_EQ(pCamera, switcher.GetCurrentRecord().pCamera) << "a one-record list shows its record again";
    }
}

// The remaining animation time against the period: a moving camera is cut at its last key when
// that comes within the period and leaves at least 5 s; less is restarted; fixed, continuous and
// still cameras get their period.
TEST_F(CameraSwitcherTest, AnimationDecidesTheCut)
{
    struct
    {
        const char* pszName;
        unsigned uEndMs;
        float fPlayingAtMs;  // negative: not playing before the cut
        float fSpeed;
        bool bFixed, bContinuous;
        float fExpectedSwitch;
        float fExpectedAnimationMs;  // right after the cut; negative: not playing
    } cases[] = {
        {"ends within the period", 8000, -1, 1.0f, false, false, 8.0f, 0.0f},
        {"ends exactly 5 s on", 5000, -1, 1.0f, false, false, 5.0f, 0.0f},
        {"slowed to end within", 6000, -1, 0.5f, false, false, 12.0f, 0.0f},
        {"ends after the period", 30000, -1, 1.0f, false, false, 15.0f, 0.0f},
        {"3 s left: restarted", 20000, 17000, 1.0f, false, false, 15.0f, 0.0f},
        {"10 s left: carries on", 20000, 10000, 1.0f, false, false, 10.0f, 10000.0f},
        {"continuous", 8000, 2000, 1.0f, false, true, 15.0f, 2000.0f},
        {"fixed", 8000, -1, 1.0f, true, false, 15.0f, -1.0f},
        {"speed 0", 8000, -1, 0.0f, false, false, 15.0f, 0.0f},
        {"no keys, speed 0", 0, -1, 0.0f, false, false, 15.0f, -1.0f},
    };
    int iCamera = 0;
    for (const auto& c : cases)
    {
        Camera* pCamera = MakeCamera("Camera_" + std::to_string(++iCamera), 0, 0, 0, c.uEndMs);
        if (c.fPlayingAtMs >= 0.0f)
            pCamera->PlayAnimation(0, c.uEndMs, 1.0f, c.fPlayingAtMs, -1, true, false);
        CameraSwitcher switcher;
        switcher.Add(Record(pCamera, 15, c.bFixed, c.fSpeed, c.bContinuous));
        switcher.Step(true, NoLimit);
        EXPECT_NEAR(c.fExpectedSwitch, switcher.GetSwitchTime(), 1e-3f) << c.pszName;
        if (c.fExpectedAnimationMs < 0.0f)
        {
            EXPECT_FALSE(pCamera->IsAnimationPlaying()) << c.pszName;
        }
        else
        {
            EXPECT_TRUE(pCamera->IsAnimationPlaying()) << c.pszName;
            EXPECT_NEAR(c.fExpectedAnimationMs, pCamera->GetAnimationTime(), 1.0f) << c.pszName;
            EXPECT_EQ(c.fSpeed, pCamera->GetAnimationSpeed()) << c.pszName;
        }
        if (c.fSpeed == 0.0f)
        {
            const float fBefore = pCamera->GetAnimationTime();
            Advance(2.0f);
            EXPECT_EQ(fBefore, pCamera->GetAnimationTime()) << c.pszName << ": stands still";
        }
    }
}

// A camera that is cut is held nearly still; shown again, a continuous one carries on from there,
// and a non-continuous one with under 5 s left starts again.
TEST_F(CameraSwitcherTest, CutCamerasAreHeldAndResumedOrRestarted)
{
    struct
    {
        bool bContinuous;
        unsigned uEndMs;
        float fExpectedResumeMs;
    } cases[] = {{true, 60000, 15000.0f}, {false, 18000, 0.0f}};
    int iCamera = 0;
    for (const auto& c : cases)
    {
        ++iCamera;
        Camera* pMoving = MakeCamera("Camera_m_" + std::to_string(iCamera), 0, 0, 0, c.uEndMs);
        Camera* pFixed = MakeCamera("Camera_f_" + std::to_string(iCamera), 0, 0, 0);
        CameraSwitcher switcher;
        switcher.Add(Record(pMoving, 15, false, 1.0f, c.bContinuous));
        switcher.Add(Record(pFixed, 15, true));
        switcher.SetCurrentIndex(1);
        EXPECT_EQ(pMoving, switcher.Step(true, NoLimit));
        EXPECT_NEAR(15.0f, RunUntilCut(switcher, NoLimit, 16.0f), 2 * Frame);
        EXPECT_EQ(pFixed, switcher.GetCurrentRecord().pCamera);
        const float fHeldAt = pMoving->GetAnimationTime();
        EXPECT_NEAR(15000.0f, fHeldAt, 20.0f);
        for (int i = 0; i < 1400; ++i)
        {
            Advance(Frame);
            switcher.Step(false, NoLimit);
        }
        EXPECT_NEAR(fHeldAt, pMoving->GetAnimationTime(), 20.0f) << "held nearly still while not shown";
        EXPECT_NEAR(1.0f, RunUntilCut(switcher, NoLimit, 2.0f), 2 * Frame);
        EXPECT_EQ(pMoving, switcher.GetCurrentRecord().pCamera);
        EXPECT_NEAR(c.fExpectedResumeMs, pMoving->GetAnimationTime(), 20.0f);
        EXPECT_EQ(1.0f, pMoving->GetAnimationSpeed());
        EXPECT_EQ((std::vector<int>{2, 1}), switcher.GetRecords().GetUseCounts());
    }
}

// A record's target and held height are set on its camera at every cut; the height is taken
// afresh each time the camera is shown.
TEST_F(CameraSwitcherTest, CameraSetUpAtEachCut)
{
    Camera* pHeld = MakeCamera("Camera_a_01", 0, 0, 100);
    Camera* pFree = MakeCamera("Camera_a_02", 0, 0, 100);
    Object* pTarget = MakeTarget("Dummy_center01", 500, 0, 0);
    pFree->SetTargetPoint(D3DXVECTOR3(1, 2, 3));
    CameraRecord held = Record(pHeld, 5, true);
    held.bHoldHeight = true;
    held.pTarget = pTarget;
    CameraSwitcher switcher;
    switcher.Add(held);
    switcher.Add(Record(pFree, 5, true));
    switcher.SetCurrentIndex(1);

    EXPECT_EQ(pHeld, switcher.Step(true, NoLimit));
    EXPECT_EQ(pTarget, pHeld->GetTargetObject());
    pHeld->UpdateView();
    pHeld->SetLocalPosition(0, 0, 250);
    pHeld->Update(nullptr);
    pHeld->UpdateView();
    EXPECT_EQ(100.0f, pHeld->GetWorldMatrix()->_43) << "held while shown";

    RunUntilCut(switcher, NoLimit, 6.0f);
    EXPECT_EQ(pFree, switcher.GetCurrentRecord().pCamera);
    EXPECT_EQ(nullptr, pFree->GetTargetObject());
    pFree->SetLocalPosition(0, 0, 400);
    pFree->Update(nullptr);
    pFree->UpdateView();
    EXPECT_EQ(400.0f, pFree->GetWorldMatrix()->_43) << "no height held";
    Camera unaimed("Unaimed");
    unaimed.SetLocalPosition(0, 0, 400);
    unaimed.Update(nullptr);
    EXPECT_EQ(unaimed.GetViewDirection(), pFree->GetViewDirection()) << "no look-at point left over";

    pHeld->SetLocalPosition(0, 0, 300);
    pHeld->Update(nullptr);
    RunUntilCut(switcher, NoLimit, 6.0f);
    EXPECT_EQ(pHeld, switcher.GetCurrentRecord().pCamera);
    pHeld->UpdateView();
    EXPECT_EQ(300.0f, pHeld->GetWorldMatrix()->_43) << "the height is taken again at the new showing";
}

// The nearest choice: fixed records with a target only, the current one excluded, the earlier of
// equals, index 0 when none qualifies.
TEST_F(CameraSwitcherTest, NearestChoice)
{
    Object* pTarget = MakeTarget("Dummy_center01", 1000, 0, 0);
    Camera* pFar = MakeCamera("Camera_s_01", 1300, 0, 0);
    Camera* pNear = MakeCamera("Camera_s_02", 1000, 100, 0);
    Camera* pNoTarget = MakeCamera("Camera_s_03", 1000, 0, 0);
    Camera* pMoving = MakeCamera("Camera_s_04", 1050, 0, 0, 8000);
    Camera* pAsNear = MakeCamera("Camera_s_05", 1000, 0, -100);
    NearestCameraSwitcher switcher;
    for (Camera* pCamera : {pFar, pNear, pNoTarget, pMoving, pAsNear})
    {
        CameraRecord record = Record(pCamera, 10, pCamera != pMoving, 0.0f);
        record.pTarget = pCamera == pNoTarget ? nullptr : pTarget;
        switcher.Add(record);
    }
    EXPECT_EQ(-1, switcher.GetCurrentIndex());
    EXPECT_EQ(pNear, switcher.Step(true, NoLimit));
    EXPECT_EQ(pTarget, pNear->GetTargetObject());
    EXPECT_NEAR(10.0f, RunUntilCut(switcher, NoLimit, 11.0f), 2 * Frame);
    EXPECT_EQ(pAsNear, switcher.GetCurrentRecord().pCamera);
    EXPECT_EQ(pNear, switcher.Step(true, NoLimit));
    EXPECT_FALSE(pMoving->IsAnimationPlaying());

    // One record: it is excluded as the current one, nothing qualifies, index 0 again.
    NearestCameraSwitcher one;
    CameraRecord only = Record(pFar, 10, true, 0.0f);
    only.pTarget = pTarget;
    one.Add(only);
    EXPECT_EQ(pFar, one.Step(true, NoLimit));
    EXPECT_EQ(pFar, one.Step(true, NoLimit));
    EXPECT_EQ(0, one.GetCurrentIndex());

    // Records without a target only: index 0.
    NearestCameraSwitcher untargeted;
    untargeted.Add(Record(pNoTarget, 10, true, 0.0f));
    untargeted.Add(Record(pNear, 10, true, 0.0f));
    EXPECT_EQ(pNoTarget, untargeted.Step(true, NoLimit));
}

// A camera the scene lacks gives no record, logged once; an empty list gives no camera and no
// fade, for both switchers.
TEST_F(CameraSwitcherTest, MissingCamerasAndEmptyLists)
{
    Camera* pCamera = MakeCamera("Camera_u_01", 0, 0, -1000);
    MakeTarget("Dummy_center01", 0, 0, 0);
    CLogWatch log;
    CameraSwitcher switcher;
    for (int i = 0; i < 3; ++i)
    {
        switcher.Clear();
        EXPECT_FALSE(switcher.AddCamera(*m_pScene, "Camera_u_09", Record(nullptr, 15, false)));
        EXPECT_FALSE(switcher.AddCamera(*m_pScene, "Dummy_center01", Record(nullptr, 15, false)));
        EXPECT_FALSE(switcher.Add(Record(nullptr, 15, false)));
        EXPECT_TRUE(switcher.AddCamera(*m_pScene, "Camera_u_01", Record(nullptr, 15, false)));
        EXPECT_EQ(1u, switcher.GetCount());
    }
    EXPECT_EQ(1u, CountOf(log.GetNewText(), "\"Camera_u_09\""));
    EXPECT_EQ(1u, CountOf(log.GetNewText(), "\"Dummy_center01\""));
    EXPECT_EQ(1u, CountOf(log.GetNewText(), "without a camera"));
    EXPECT_EQ(pCamera, switcher.Step(true, NoLimit));
    EXPECT_EQ(pCamera, switcher.GetCurrentRecord().pCamera);

    switcher.Clear();
    NearestCameraSwitcher nearest;
    CameraSwitcherBase* switchers[] = {&switcher, &nearest};
    CLogWatch emptyLog;
    for (CameraSwitcherBase* pSwitcher : switchers)
        for (bool bEntered : {true, false, true})
        {
            EXPECT_EQ(nullptr, pSwitcher->Step(bEntered, NoLimit));
            EXPECT_EQ(1.0f, pSwitcher->GetBlend());
        }
    EXPECT_EQ(2u, CountOf(emptyLog.GetNewText(), "no cameras to show"));
}
