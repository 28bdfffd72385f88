// The system timer resolution raised around one sleep or present of the main loop.
#pragma once

#include <windows.h>
#include <mmsystem.h>

// A zero period leaves the resolution alone.
class CTimerPeriod
{
public:
    explicit CTimerPeriod(UINT uPeriod) : m_uPeriod(uPeriod)
    {
        if (m_uPeriod)
            timeBeginPeriod(m_uPeriod);
    }
    ~CTimerPeriod()
    {
        if (m_uPeriod)
            timeEndPeriod(m_uPeriod);
    }
    CTimerPeriod(const CTimerPeriod&) = delete;
    CTimerPeriod& operator=(const CTimerPeriod&) = delete;

private:
    UINT m_uPeriod;
};
