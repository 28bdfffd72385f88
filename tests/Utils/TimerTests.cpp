/*
 * Checks game clocks against hand-moved time sources where possible, and against short real sleeps
 * where only system clocks will do. The fixture's real timer draws on a static raw clock, so a
 * test moves that clock and then calls Update before its time follows. Local clocks hang on a
 * manual parent and are simply read, working out their time from the parent at that moment. The
 * global clock is shared state, so tests using it first set its time or take a reading to compare
 * with.
 */
#include "Engine/Timer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace
{
// A raw clock the test moves by hand.
struct FakeRawTimer : CTimer
{
    // Static because CGlobalRealTimer is given this type, not an object, so the test has no
    // instance to move. The value outlives each test, hence the reset in the fixture.
    static double s_dNow;
    double GetTime() override { return s_dNow; }
};
double FakeRawTimer::s_dNow = 0.0;

// A parent clock for the local clocks.
struct ManualTimer : CTimer
{
    double dTime = 0.0;
    double dFrame = 0.0;
    double GetTime() override { return dTime; }
    double GetFrameTime() override { return dFrame; }
    double GetAverageFrameTime() override { return dFrame; }
    void Step(double d)
    {
        dTime += d;
        // Only the last step is kept, while dTime sums them all; a follower that relied on frame
        // time alone would miss unread steps.
        dFrame = d;
    }
};

// The virtual-function slot a member pointer names: this compiler's ABI stores a virtual member
// as one plus its byte offset in the table.
template <typename TMember>
size_t SlotOf(TMember pMember)
{
    ptrdiff_t iWord = 0;
    static_assert(sizeof(pMember) >= sizeof(iWord), "a member pointer starts with its table offset");
    std::memcpy(&iWord, &pMember, sizeof(iWord));
    // With 8-byte pointers, the fourth function lies at offset 24 and is stored as 25: (25 - 1) /
    // 8 = 3.
    return size_t(iWord - 1) / sizeof(void*);
}

class RealTimerTest : public ::testing::Test
{
protected:
    struct StartClock
    {
        StartClock() { FakeRawTimer::s_dNow = 100.0; }
    };
    void Advance(double d) { FakeRawTimer::s_dNow += d; }
    // Members are built in declaration order, so this must stay above m_timer. Starting at 100
    // rather than 0 exposes a timer that fails to count from its construction.
    StartClock m_start;   // before the timer reads the raw clock
    CGlobalRealTimer<FakeRawTimer> m_timer;
};
}

// Code built against the clock interface finds the speed setter first, GetTime fourth and
// GetFrameTime sixth; the destructor comes after every operation.
TEST(TimerInterface, SlotOrder)
{
    EXPECT_EQ(SlotOf(&CTimer::SetSpeed), 0u);
    EXPECT_EQ(SlotOf(&CTimer::GetSpeed), 1u);
    EXPECT_EQ(SlotOf(&CTimer::Update), 2u);
    EXPECT_EQ(SlotOf(&CTimer::GetTime), 3u);
    EXPECT_EQ(SlotOf(&CTimer::SetTime), 4u);
    EXPECT_EQ(SlotOf(&CTimer::GetFrameTime), 5u);
    EXPECT_EQ(SlotOf(&CTimer::Resume), 9u);
}

TEST_F(RealTimerTest, UpdateAdvancesBySpeedAndGetTimeDoesNotReadTheClock)
{
    Advance(0.5);
    m_timer.Update();
    EXPECT_DOUBLE_EQ(m_timer.GetTime(), 0.5);
    EXPECT_DOUBLE_EQ(m_timer.GetFrameTime(), 0.5);
    Advance(1.0);
    // The raw clock is now at 101.5, but the last update saw 100.5.
    EXPECT_DOUBLE_EQ(m_timer.GetTime(), 0.5);

    // A new speed counts for the whole interval since the previous update.
    m_timer.SetSpeed(2.0f);
    m_timer.Update();
    // The second passed before SetSpeed, yet counts double: 1.0 * 2 = 2.0, and 0.5 + 2.0 = 2.5 in
    // total.
    EXPECT_DOUBLE_EQ(m_timer.GetFrameTime(), 2.0);
    EXPECT_DOUBLE_EQ(m_timer.GetTime(), 2.5);
    EXPECT_FLOAT_EQ(m_timer.GetSpeed(), 2.0f);
}

TEST_F(RealTimerTest, PauseIgnoresUpdatesAndResumeSkipsThePausedInterval)
{
    Advance(0.125);
    m_timer.Update();
    m_timer.Pause();
    EXPECT_EQ(m_timer.GetFrameTime(), 0.0);
    Advance(5.0);
    m_timer.Update();
    EXPECT_DOUBLE_EQ(m_timer.GetTime(), 0.125);
    // Resume has to start counting from the raw clock as it stands now; otherwise the next frame
    // would be 5.25 instead of 0.25.
    m_timer.Resume();
    Advance(0.25);
    m_timer.Update();
    EXPECT_DOUBLE_EQ(m_timer.GetFrameTime(), 0.25);
    EXPECT_DOUBLE_EQ(m_timer.GetTime(), 0.375);
}

TEST_F(RealTimerTest, AverageFrameTimeAcrossAPause)
{
    m_timer.SetTime(3.0f);
    EXPECT_EQ(m_timer.GetAverageFrameTime(), 0.0);
    EXPECT_EQ(m_timer.GetFrameTime(), 0.0);
    for (int i = 0; i < 10; ++i)
    {
        if (i == 5)
        {
            // Pausing halfway, with samples already gathered, shows that the 42 seconds enter
            // neither the average nor the total: 3.0 + 10 * 0.02 = 3.2.
            m_timer.Pause();
            Advance(42.0);
            m_timer.Update();
            m_timer.Resume();
        }
        Advance(0.02);
        m_timer.Update();
    }
    EXPECT_NEAR(m_timer.GetAverageFrameTime(), 0.02, 1e-12);
    EXPECT_NEAR(m_timer.GetTime(), 3.2, 1e-12);
}

TEST_F(RealTimerTest, SetFrameTimeHoldsUntilTheNextUpdate)
{
    m_timer.SetFrameTime(0.125f);
    EXPECT_DOUBLE_EQ(m_timer.GetFrameTime(), 0.125);
    Advance(0.5);
    m_timer.Update();
    EXPECT_DOUBLE_EQ(m_timer.GetFrameTime(), 0.5);
}

TEST(LocalTimer, FollowsItsParentAtItsSpeedAndCatchesUp)
{
    ManualTimer parent;
    CLocalTimer local(2.0f, 0.0f, &parent);
    parent.Step(0.1);
    EXPECT_DOUBLE_EQ(local.GetTime(), 0.2);
    EXPECT_DOUBLE_EQ(local.GetFrameTime(), 0.2);
    // Not read for three frames: the next reading catches up fully.
    parent.Step(0.1);
    parent.Step(0.1);
    parent.Step(0.1);
    // The parent stands at 0.4, so 0.4 * 2 = 0.8. Adding only the parent's last frame would give
    // 0.4.
    EXPECT_NEAR(local.GetTime(), 0.8, 1e-12);
}

TEST(LocalTimer, SpeedZeroFreezesAndResumesWithoutAJump)
{
    ManualTimer parent;
    CLocalTimer local(1.0f, 5.0f, &parent);
    parent.Step(1.0);
    // The second at the old speed must be settled before the change: 5 + 1 = 6.
    // CAdjustableLocalTimer differs here, applying the new speed backwards.
    local.SetSpeed(0.0f);
    EXPECT_DOUBLE_EQ(local.GetTime(), 6.0);
    parent.Step(10.0);
    EXPECT_DOUBLE_EQ(local.GetTime(), 6.0);
    local.SetSpeed(1.0f);
    parent.Step(0.5);
    EXPECT_DOUBLE_EQ(local.GetTime(), 6.5);
    // Setting the time also moves the starting point to the parent's current time, so only the
    // next half second is added.
    local.SetTime(1.0f);
    parent.Step(0.5);
    EXPECT_DOUBLE_EQ(local.GetTime(), 1.5);
}

TEST(AdjustableLocalTimer, NewSpeedAppliesToTheWholeIntervalSinceTheLastReading)
{
    ManualTimer parent;
    parent.dTime = 7.0;
    CAdjustableLocalTimer local(&parent);
    EXPECT_EQ(local.GetTime(), 0.0);
    parent.Step(1.0);
    local.SetSpeed(0.0f);
    // This reading matters beyond its check: it closes the first interval at speed 0, so the later
    // speed of 3 covers one second, not two.
    EXPECT_EQ(local.GetTime(), 0.0);
    parent.Step(1.0);
    local.SetSpeed(3.0f);
    EXPECT_DOUBLE_EQ(local.GetTime(), 3.0);
    local.AddTime(0.5f);
    EXPECT_DOUBLE_EQ(local.GetTime(), 3.5);
    EXPECT_EQ(local.GetAverageFrameTime(), 0.0);
    // Neither AddTime nor the reading after it, with the parent standing still, disturbs the last
    // interval's length.
    EXPECT_DOUBLE_EQ(local.GetFrameTime(), 3.0);
}

// Built without arguments, both local clocks run at speed 1 from 0 on the global clock, counted
// from the global clock's time at construction.
TEST(LocalTimer, DefaultsFollowTheGlobalClockFromItsCurrentTime)
{
    CTimer* pGlobal = GetGlobalTimer();
    // A start away from zero tells a clock counting from its construction from one that copies the
    // global time.
    pGlobal->SetTime(5.0f);
    CLocalTimer local;
    CAdjustableLocalTimer adjustable;
    EXPECT_EQ(local.GetSpeed(), 1.0f);
    EXPECT_EQ(adjustable.GetSpeed(), 1.0f);
    Sleep(20);
    pGlobal->Update();
    const double dElapsed = pGlobal->GetTime() - 5.0;
    EXPECT_GT(dElapsed, 0.0);
    EXPECT_DOUBLE_EQ(local.GetTime(), dElapsed);
    EXPECT_DOUBLE_EQ(adjustable.GetTime(), dElapsed);
}

TEST(DebugTimer, FixedStepIsTheFloatHundredth)
{
    CGlobalDebugTimer timer;
    EXPECT_EQ(timer.GetFrameTime(), double(0.01f));
    // For this timer the speed is the step itself, so two updates add 0.04f twice, however much
    // real time passes.
    timer.SetSpeed(0.04f);
    timer.Update();
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 2.0 * double(0.04f));
    EXPECT_EQ(timer.GetAverageFrameTime(), 0.0);
    timer.SetTime(1.0f);
    EXPECT_EQ(timer.GetTime(), 1.0);
}

TEST(SetTime, TakesAFloat)
{
    CGlobalDebugTimer timer;
    // Above 2^24 neighbouring floats are 2 apart, so the quarter is already lost in the
    // conversion.
    timer.SetTime(float(20000000.25));
    EXPECT_EQ(timer.GetTime(), 20000000.0);
}

TEST(RealClocks, RunForwardAcrossASleep)
{
    CQueryPerformanceTimer qpc;
    CMultimediaTimer mm;
    double dQpc = qpc.GetTime();
    double dMm = mm.GetTime();
    Sleep(60);
    EXPECT_GT(qpc.GetTime() - dQpc, 0.04);
    // Wine's millisecond clock follows a tick count that can lag under load: give it time to move.
    for (int i = 0; i < 100 && mm.GetTime() - dMm < 0.04; ++i)
        Sleep(20);
    EXPECT_GE(mm.GetTime() - dMm, 0.04);

    CTimer* pGlobal = GetGlobalTimer();
    EXPECT_EQ(pGlobal, GetGlobalTimer());
    EXPECT_EQ(IsFixedStepTimer(), 0);
    double dBefore = pGlobal->GetTime();
    // Closes the interval left open by whatever ran before, so that the next frame time covers
    // just the sleep.
    pGlobal->Update();
    Sleep(60);
    pGlobal->Update();
    EXPECT_GT(pGlobal->GetFrameTime(), 0.04);
    EXPECT_GT(pGlobal->GetTime(), dBefore);
}

TEST(RealClocks, MultimediaSpeedContinuesFromWhereItStood)
{
    CMultimediaTimer mm;
    mm.SetTime(10.0f);
    mm.SetSpeed(0.0f);
    double dFrozen = mm.GetTime();
    Sleep(30);
    EXPECT_EQ(mm.GetTime(), dFrozen);
    EXPECT_GE(dFrozen, 10.0);
    // A range, because the clock may run on briefly between SetTime and the freeze.
    EXPECT_LT(dFrozen, 11.0);
    EXPECT_EQ(mm.GetSpeed(), 0.0f);   // the raw clock keeps the base answer
}

TEST(TimeStandIns, FallThroughOutsideFixedStepMode)
{
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryTimerPerformanceFrequency(&frequency));
    LARGE_INTEGER system;
    QueryPerformanceFrequency(&system);
    EXPECT_EQ(frequency.QuadPart, system.QuadPart);
    time_t now = time(nullptr);
    // The two clock readings can fall on either side of a second boundary.
    EXPECT_LE(std::llabs(static_cast<long long>(GetTimerTime(nullptr) - now)), 2);
}
