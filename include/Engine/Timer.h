// Clocks. All animation runs on the global frame clock (GetGlobalTimer), advanced once per
// rendered frame by the shell, and on local clocks that follow it at their own speed, so each
// animation can be sped up, paused or reset by itself. In fixed-step mode (the screenshot test
// mode) the frame clock advances a fixed step per frame and every clock reading of the engine,
// the stand-ins for the system time functions included, follows it.
//
// Times are double seconds; speeds and the values given to SetTime and SetFrameTime are float.
// The clocks take no lock: the frame clock is advanced on the main thread.
#pragma once

#include <windows.h>

#include <ctime>

// The slot order of the operations is part of the interface: the speed setter comes first,
// GetTime fourth, GetFrameTime sixth, and the destructor after them all.
class CTimer
{
public:
    virtual void SetSpeed(float) {}
    virtual float GetSpeed() { return 0.0f; }
    virtual void Update() {}
    virtual double GetTime() = 0;
    virtual void SetTime(float) {}
    // Seconds of the last frame.
    virtual double GetFrameTime() { return 0.0; }
    virtual double GetAverageFrameTime() { return 0.0; }
    virtual void SetFrameTime(float) {}
    virtual void Pause() {}
    virtual void Resume() {}

    virtual ~CTimer() = default;
};

// The global frame clock: the fixed-step clock in fixed-step mode, else the real-time clock.
// Both are created on first use and live until the process ends, static destruction included
// (they are never deleted): the clock belongs to this module, and no caller (the application
// framework included) ever deletes it.
CTimer* GetGlobalTimer();

// Raw clock over the performance counter.
class CQueryPerformanceTimer : public CTimer
{
public:
    CQueryPerformanceTimer();
    double GetTime() override;
    void SetTime(float fTime) override;

private:
    LONGLONG m_llStart = 0;
    LONGLONG m_llFrequency = 1;
    double m_dSecondsPerCount = 1.0;
    double m_dOffset = 0.0;
};

// Raw clock over the multimedia timer; raises the timer resolution only around each reading.
class CMultimediaTimer : public CTimer
{
public:
    CMultimediaTimer();
    void SetSpeed(float fSpeed) override;
    double GetTime() override;
    void SetTime(float fTime) override;

private:
    DWORD ReadMilliseconds() const;

    DWORD m_dwStart = 0;
    UINT m_uPeriod = 1;
    float m_fOffset = 0.0f;
    float m_fSpeed = 1.0f;
};

// The real-time frame clock over a raw clock. GetTime returns the time as of the last Update;
// the raw clock is read only by Update, SetTime and Resume.
template <class TRawTimer>
class CGlobalRealTimer : public CTimer
{
public:
    CGlobalRealTimer() { m_dLastRawTime = m_rawTimer.GetTime(); }

    void SetSpeed(float fSpeed) override { m_dSpeed = fSpeed; }
    float GetSpeed() override { return float(m_dSpeed); }
    void Update() override
    {
        if (m_bPaused)
            return;
        double dRaw = m_rawTimer.GetTime();
        m_dFrameTime = (dRaw - m_dLastRawTime) * m_dSpeed;
        m_dLastRawTime = dRaw;
        m_dTime += m_dFrameTime;
        ++m_uFrameCount;
    }
    double GetTime() override { return m_dTime; }
    void SetTime(float fTime) override
    {
        m_dTime = fTime;
        m_dAverageBase = fTime;
        m_dFrameTime = 0.0;
        m_uFrameCount = 0;
        m_dLastRawTime = m_rawTimer.GetTime();
    }
    double GetFrameTime() override { return m_dFrameTime; }
    double GetAverageFrameTime() override
    {
        return m_uFrameCount == 0 ? 0.0 : (m_dTime - m_dAverageBase) / m_uFrameCount;
    }
    void SetFrameTime(float fFrameTime) override { m_dFrameTime = fFrameTime; }
    void Pause() override
    {
        m_bPaused = true;
        m_dFrameTime = 0.0;
    }
    void Resume() override
    {
        // The paused interval never enters the time.
        m_bPaused = false;
        m_dLastRawTime = m_rawTimer.GetTime();
    }

private:
    double m_dSpeed = 1.0;
    double m_dTime = 0.0;
    double m_dLastRawTime = 0.0;
    double m_dFrameTime = 0.0;
    TRawTimer m_rawTimer;
    bool m_bPaused = false;
    unsigned m_uFrameCount = 0;
    double m_dAverageBase = 0.0;
};

// The fixed-step frame clock: every frame lasts the step (0.01 s as a float unless set with
// SetSpeed).
class CGlobalDebugTimer : public CTimer
{
public:
    void SetSpeed(float fStep) override { m_dStep = fStep; }
    void Update() override { m_dTime += m_dStep; }
    double GetTime() override { return m_dTime; }
    void SetTime(float fTime) override { m_dTime = fTime; }
    double GetFrameTime() override { return m_dStep; }

private:
    double m_dStep = 0.01f;
    double m_dTime = 0.0;
};

// Follows a parent clock at its own speed. It advances only when read, by the parent's progress
// since the previous reading; a speed change first brings it up to date at the old speed.
class CLocalTimer : public CTimer
{
public:
    // Starts at fStartTime seconds, based at the parent's current time. The parent is not owned
    // and must outlive the clock; the global clock does.
    CLocalTimer(float fSpeed = 1.0f, float fStartTime = 0.0f, CTimer* pParent = GetGlobalTimer());

    void SetSpeed(float fSpeed) override;
    float GetSpeed() override { return m_fSpeed; }
    double GetTime() override;
    void SetTime(float fTime) override;
    double GetFrameTime() override { return m_pParent->GetFrameTime() * m_fSpeed; }
    double GetAverageFrameTime() override { return m_pParent->GetAverageFrameTime() * m_fSpeed; }

private:
    float m_fSpeed;
    double m_dTime;
    double m_dLastParentTime;
    CTimer* m_pParent;   // not owned; outlives this clock
};

// Like CLocalTimer, but a new speed applies to the whole parent interval since the last reading.
class CAdjustableLocalTimer : public CTimer
{
public:
    // Speed 1, time 0, based at the parent's current time; the parent must outlive the clock.
    CAdjustableLocalTimer() : CAdjustableLocalTimer(GetGlobalTimer()) {}
    explicit CAdjustableLocalTimer(CTimer* pParent);

    void SetSpeed(float fSpeed) override { m_fSpeed = fSpeed; }
    float GetSpeed() override { return m_fSpeed; }
    double GetTime() override;
    void SetTime(float fTime) override;
    double GetFrameTime() override { return m_pParent->GetFrameTime() * m_fSpeed; }
    void AddTime(float fSeconds) { m_dTime += fSeconds; }

private:
    float m_fSpeed = 1.0f;
    double m_dTime = 0.0;
    double m_dLastParentTime;
    CTimer* m_pParent;   // not owned; outlives this clock
};

// Switches to fixed-step mode for good; set before the global clock is first obtained.
void EnableFixedStepTimer();
int IsFixedStepTimer();

// Stand-ins for the system time functions that follow the fixed-step clock in fixed-step mode
// (from 1 August 2022, 01:35:25 local time) and fall through to the system otherwise.
void GetTimerLocalTime(SYSTEMTIME* pTime);
void GetTimerSystemTime(SYSTEMTIME* pTime);
void GetTimerSystemTimeAsFileTime(FILETIME* pTime);
time_t GetTimerTime(time_t* pTime);
DWORD GetTimerTickCount();
BOOL QueryTimerPerformanceCounter(LARGE_INTEGER* pCount);
BOOL QueryTimerPerformanceFrequency(LARGE_INTEGER* pFrequency);
