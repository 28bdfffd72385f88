/*
 * Provides raw clocks over the performance counter and the multimedia timer, local clocks that
 * scale the time of a parent, and one global clock. A shared switch makes the debug timer the
 * global clock, and the replacements for the system time functions then derive date, ticks and
 * counter from it instead of asking Windows. The switch belongs before the creation of any clock,
 * because a raw clock takes its start value, and the counter clock its frequency, at construction,
 * and the two modes count in different units.
 */
#include "Engine/Timer.h"

#include "Engine/Singleton.h"

#include <mmsystem.h>

namespace
{
int g_iFixedStepTimer = 0;
typedef CGlobalRealTimer<CQueryPerformanceTimer> CCounterFrameTimer;
typedef CGlobalRealTimer<CMultimediaTimer> CMultimediaFrameTimer;

// Milliseconds of the fixed-step clock, as the counter and tick stand-ins report them.
LONGLONG FixedStepMilliseconds()
{
    return LONGLONG(GetGlobalTimer()->GetTime() * 1000.0);
}

void FixedStepLocalTime(SYSTEMTIME* pTime)
{
    SYSTEMTIME start = {};
    start.wYear = 2022;
    start.wMonth = 8;
    start.wDayOfWeek = 1;
    start.wDay = 1;
    start.wHour = 1;
    start.wMinute = 35;
    start.wSecond = 25;
    FILETIME ft;
    SystemTimeToFileTime(&start, &ft);
    ULARGE_INTEGER count;
    count.LowPart = ft.dwLowDateTime;
    count.HighPart = ft.dwHighDateTime;

    // Summed in double precision, as the recorded screenshot runs did.
    double dCount = double(count.QuadPart) + GetGlobalTimer()->GetTime() * 10000000.0;
    // A FILETIME counts units of 100 ns, so one second of the clock adds 10,000,000. At this size
    // a double moves in steps of 16 units, which is 1.6 microseconds.
    count.QuadPart = ULONGLONG(dCount);
    ft.dwLowDateTime = count.LowPart;
    ft.dwHighDateTime = count.HighPart;
    FileTimeToSystemTime(&ft, pTime);
}
}

// ------------------------------------------------------------------------------------------------
// Raw clocks

CQueryPerformanceTimer::CQueryPerformanceTimer()
{
    LARGE_INTEGER value;
    if (QueryTimerPerformanceFrequency(&value) && value.QuadPart > 0)
        m_llFrequency = value.QuadPart;
    m_dSecondsPerCount = 1.0 / double(m_llFrequency);
    QueryTimerPerformanceCounter(&value);
    m_llStart = value.QuadPart;
}

double CQueryPerformanceTimer::GetTime()
{
    LARGE_INTEGER now;
    QueryTimerPerformanceCounter(&now);
    // The counts are subtracted as integers before the conversion, which keeps the small
    // difference of two large numbers exact. With start 5000, now 6500, 1000 counts per second and
    // offset 2 the result is 3.5.
    return double(now.QuadPart - m_llStart) * m_dSecondsPerCount + m_dOffset;
}

void CQueryPerformanceTimer::SetTime(float fTime)
{
    LARGE_INTEGER now;
    QueryTimerPerformanceCounter(&now);
    // Start and offset change together, so a reading at this moment gives fTime.
    m_llStart = now.QuadPart;
    m_dOffset = fTime;
}

CMultimediaTimer::CMultimediaTimer()
{
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR)
        m_uPeriod = caps.wPeriodMin;
    m_dwStart = ReadMilliseconds();
}

DWORD CMultimediaTimer::ReadMilliseconds() const
{
    if (IsFixedStepTimer() == 1)
        return GetTimerTickCount();
    // Windows requires each timeBeginPeriod to be matched by a timeEndPeriod with the same value.
    timeBeginPeriod(m_uPeriod);
    DWORD dwNow = timeGetTime();
    timeEndPeriod(m_uPeriod);
    return dwNow;
}

double CMultimediaTimer::GetTime()
{
    LONG lElapsed = LONG(ReadMilliseconds() - m_dwStart);   // wraps after 49.7 days
    return double(lElapsed) * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float fTime)
{
    m_dwStart = ReadMilliseconds();
    m_fOffset = fTime;
}

void CMultimediaTimer::SetSpeed(float fSpeed)
{
    // The time has to be read at the old speed and then made the new start. Otherwise the new
    // speed would apply to the past as well: after 10 seconds at speed 1, a change to 2 would jump
    // to 20.
    double dNow = GetTime();
    m_fSpeed = fSpeed;
    SetTime(float(dNow));
}

// ------------------------------------------------------------------------------------------------
// Local clocks

CLocalTimer::CLocalTimer(float fSpeed, float fStartTime, CTimer* pParent)
    : m_fSpeed(fSpeed), m_dTime(fStartTime), m_dLastParentTime(pParent->GetTime()), m_pParent(pParent)
{
}

double CLocalTimer::GetTime()
{
    double dParent = m_pParent->GetTime();
    // Only the parent's progress since the last reading is scaled: a parent going from 10 to 12 at
    // speed 0.5 adds 1.
    m_dTime += (dParent - m_dLastParentTime) * m_fSpeed;
    m_dLastParentTime = dParent;
    return m_dTime;
}

void CLocalTimer::SetSpeed(float fSpeed)
{
    // Called for its effect: it books the time passed so far at the old speed.
    GetTime();
    m_fSpeed = fSpeed;
}

void CLocalTimer::SetTime(float fTime)
{
    m_dTime = fTime;
    // Without this the parent's progress before the call would be added to the new time at the
    // next reading.
    m_dLastParentTime = m_pParent->GetTime();
}

// The parent is read here and at later calls, so it must outlive the use of this clock.
CAdjustableLocalTimer::CAdjustableLocalTimer(CTimer* pParent)
    : m_dLastParentTime(pParent->GetTime()), m_pParent(pParent)
{
}

double CAdjustableLocalTimer::GetTime()
{
    double dParent = m_pParent->GetTime();
    m_dTime += (dParent - m_dLastParentTime) * m_fSpeed;
    m_dLastParentTime = dParent;
    return m_dTime;
}

void CAdjustableLocalTimer::SetTime(float fTime)
{
    m_dTime = fTime;
    m_dLastParentTime = m_pParent->GetTime();
}

// ------------------------------------------------------------------------------------------------
// The global clock

void EnableFixedStepTimer()
{
    g_iFixedStepTimer = 1;
}

int IsFixedStepTimer()
{
    return g_iFixedStepTimer;
}

CTimer* GetGlobalTimer()
{
    if (g_iFixedStepTimer == 1)
        return singleton<CGlobalDebugTimer, false>::GetInstance();
    // A clock that already exists is kept, so the time base does not change between calls.
    if (CTimer* pTimer = singleton<CCounterFrameTimer, false>::PeekInstance())
        return pTimer;
    if (CTimer* pTimer = singleton<CMultimediaFrameTimer, false>::PeekInstance())
        return pTimer;
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        return singleton<CCounterFrameTimer, false>::GetInstance();
    return singleton<CMultimediaFrameTimer, false>::GetInstance();
}

// ------------------------------------------------------------------------------------------------
// Stand-ins for the system time functions

void GetTimerLocalTime(SYSTEMTIME* pTime)
{
    if (g_iFixedStepTimer == 1)
        FixedStepLocalTime(pTime);
    else
        GetLocalTime(pTime);
}

// In fixed-step mode system time and local time are the same; no time zone is applied.
void GetTimerSystemTime(SYSTEMTIME* pTime)
{
    if (g_iFixedStepTimer == 1)
        FixedStepLocalTime(pTime);
    else
        GetSystemTime(pTime);
}

void GetTimerSystemTimeAsFileTime(FILETIME* pTime)
{
    if (g_iFixedStepTimer == 1)
    {
        SYSTEMTIME st;
        FixedStepLocalTime(&st);
        SystemTimeToFileTime(&st, pTime);
    }
    else
        GetSystemTimeAsFileTime(pTime);
}

time_t GetTimerTime(time_t* pTime)
{
    if (g_iFixedStepTimer != 1)
        return time(pTime);

    struct tm start = {};
    // A tm counts years from 1900 and months from 0, so 7 is August. mktime takes the fields as
    // local time, and -1 leaves daylight saving to the library.
    start.tm_year = 2022 - 1900;
    start.tm_mon = 7;
    start.tm_mday = 1;
    start.tm_hour = 1;
    start.tm_min = 35;
    start.tm_sec = 25;
    start.tm_isdst = -1;
    time_t result = mktime(&start) + time_t(GetGlobalTimer()->GetTime());
    if (pTime)
        *pTime = result;
    return result;
}

DWORD GetTimerTickCount()
{
    if (g_iFixedStepTimer == 1)
        return DWORD(FixedStepMilliseconds());
    return timeGetTime();
}

BOOL QueryTimerPerformanceCounter(LARGE_INTEGER* pCount)
{
    if (g_iFixedStepTimer == 1)
    {
        pCount->QuadPart = FixedStepMilliseconds();
        return TRUE;
    }
    return QueryPerformanceCounter(pCount);
}

BOOL QueryTimerPerformanceFrequency(LARGE_INTEGER* pFrequency)
{
    if (g_iFixedStepTimer == 1)
    {
        // Matches the counter above, which reports milliseconds: 2500 counts divided by 1000 are
        // 2.5 seconds.
        pFrequency->QuadPart = 1000;
        return TRUE;
    }
    return QueryPerformanceFrequency(pFrequency);
}
