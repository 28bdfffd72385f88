#include "Engine/Timer.h"

#include <gtest/gtest.h>

namespace
{
void Expect(const SYSTEMTIME& st, int y, int mo, int d, int h, int mi, int s, int ms)
{
    EXPECT_EQ(st.wYear, y);
    EXPECT_EQ(st.wMonth, mo);
    EXPECT_EQ(st.wDay, d);
    EXPECT_EQ(st.wHour, h);
    EXPECT_EQ(st.wMinute, mi);
    EXPECT_EQ(st.wSecond, s);
    EXPECT_EQ(st.wMilliseconds, ms);
}
}

// One test: the flag and the two singletons are process-wide and never reset.
TEST(FixedStepTimer, GlobalClockAndStandInsFollowTheStep)
{
    CTimer* pReal = GetGlobalTimer();
    CLocalTimer earlier(1.0f, 0.0f, pReal);

    EnableFixedStepTimer();
    EXPECT_EQ(IsFixedStepTimer(), 1);
    CTimer* pFixed = GetGlobalTimer();
    EXPECT_NE(pFixed, pReal);
    EXPECT_EQ(pFixed, GetGlobalTimer());
    EXPECT_EQ(pFixed->GetTime(), 0.0);

    SYSTEMTIME st;
    GetTimerLocalTime(&st);
    Expect(st, 2022, 8, 1, 1, 35, 25, 0);
    EXPECT_EQ(st.wDayOfWeek, 1);

    for (int i = 0; i < 100; ++i)
        pFixed->Update();
    EXPECT_NEAR(pFixed->GetTime(), 0.9999999776, 1e-10);
    EXPECT_LT(pFixed->GetTime(), 1.0);
    // The double sum resolves 16 units of 100 ns at that date, so the second is whole.
    GetTimerLocalTime(&st);
    Expect(st, 2022, 8, 1, 1, 35, 26, 0);
    GetTimerSystemTime(&st);
    Expect(st, 2022, 8, 1, 1, 35, 26, 0);

    FILETIME ft;
    GetTimerSystemTimeAsFileTime(&ft);
    SYSTEMTIME back;
    FileTimeToSystemTime(&ft, &back);
    Expect(back, 2022, 8, 1, 1, 35, 26, 0);

    // Counters: truncated milliseconds of the clock, at a frequency of 1000.
    EXPECT_EQ(GetTimerTickCount(), 999u);
    LARGE_INTEGER value;
    EXPECT_TRUE(QueryTimerPerformanceCounter(&value));
    EXPECT_EQ(value.QuadPart, 999);
    EXPECT_TRUE(QueryTimerPerformanceFrequency(&value));
    EXPECT_EQ(value.QuadPart, 1000);

    struct tm start = {};
    start.tm_year = 122;
    start.tm_mon = 7;
    start.tm_mday = 1;
    start.tm_hour = 1;
    start.tm_min = 35;
    start.tm_sec = 25;
    start.tm_isdst = -1;
    time_t expected = mktime(&start);
    pFixed->Update();   // 1.0099999 s: one whole second
    time_t got = 0;
    EXPECT_EQ(GetTimerTime(&got), expected + 1);
    EXPECT_EQ(got, expected + 1);

    // The screenshot mode's step.
    pFixed->SetSpeed(0.04f);
    pFixed->SetTime(0.0f);
    pFixed->Update();
    EXPECT_DOUBLE_EQ(pFixed->GetFrameTime(), double(0.04f));
    EXPECT_DOUBLE_EQ(pFixed->GetTime(), double(0.04f));

    // Raw clocks built now read the fixed-step clock instead of the hardware.
    CQueryPerformanceTimer qpc;
    CMultimediaTimer mm;
    for (int i = 0; i < 25; ++i)
        pFixed->Update();
    EXPECT_NEAR(qpc.GetTime(), 1.0, 0.0011);
    EXPECT_NEAR(mm.GetTime(), 1.0, 0.0011);

    // A clock built on the real-time clock keeps following it.
    pReal->Update();
    EXPECT_EQ(earlier.GetTime(), pReal->GetTime());
}
