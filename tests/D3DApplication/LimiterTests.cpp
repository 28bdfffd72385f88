// The frame limiter on the fixed-step clock, set by hand: every clock of the process follows it.
#include "D3DApplication/LoopTestApp.h"
#include "Engine/Timer.h"

#include <gtest/gtest.h>

TEST(FrameLimiter, KeepsLatenessBelowOneIntervalAndDropsTheRest)
{
    CLoopTestApp app;
    app.m_fMaxFps = 10.0f;
    CTimer* pClock = GetGlobalTimer();
    struct
    {
        float fTime;
        bool bPresent;
        const char* szWhy;
    } passes[] = {
        {1.000f, false, "the limiter clock starts at the first question"},
        {1.050f, false, "half an interval"},
        {1.130f, true, "late by 30 ms, which is kept"},
        {1.190f, false, "60 ms + 30 ms kept"},
        {1.205f, true, "75 ms + 30 ms kept reach the interval"},
        {1.650f, true, "a pass more than four intervals late"},
        {1.660f, false, "no catch-up burst: only 50 ms of the lateness were kept"},
        {1.710f, true, "60 ms + 50 ms kept"},
        {1.715f, false, "5 ms + 10 ms kept"},
    };
    for (const auto& pass : passes)
    {
        pClock->SetTime(pass.fTime);
        EXPECT_EQ(app.IsTimeToRender(), pass.bPresent) << pass.fTime << ": " << pass.szWhy;
    }
}

TEST(FrameLimiter, LongRunRateStaysAtTheLimit)
{
    // 30 presents a second asked for, passes every 7 ms: a limiter that forgot the lateness
    // would present every 35 ms, 286 times in 10 s.
    CLoopTestApp app;
    app.m_fMaxFps = 30.0f;
    CTimer* pClock = GetGlobalTimer();
    pClock->SetTime(100.0f);
    app.IsTimeToRender();
    int nPresents = 0;
    for (int nPass = 1; nPass <= 10000 / 7; ++nPass)
    {
        pClock->SetTime(100.0f + float(nPass * 7) * 0.001f);
        nPresents += app.IsTimeToRender() ? 1 : 0;
    }
    EXPECT_NEAR(nPresents, 300, 1);
}
