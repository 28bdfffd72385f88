// The audio workers: started by the first play, parked while idle and woken by every play, ended
// by their owners without being terminated.
#include "Engine/Log.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundOggStream.h"
#include "Engine/SoundStream.h"
#include "Sound/SoundTestSupport.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
const char* const TerminatedLine = "did not end when asked; terminated";

bool WaitUntilStopped(COggStream& stream, DWORD dwMs = 20000)
{
    for (DWORD dwWaited = 0; dwWaited < dwMs; dwWaited += 10)
    {
        if (!stream.IsPlaying())
            return true;
        Sleep(10);
    }
    return false;
}

class CCountingThread : public CThreadImpl<CCountingThread>
{
public:
    ~CCountingThread() override { End(); }
    int Run()
    {
        ++m_iRuns;
        while (!IsEnding())
            Park();
        return 7;
    }
    int m_iRuns = 0;
};

// A worker that looks at its state, is held up, and parks: the Resume that came in between
// still wakes it.
class CLateParker : public CThreadImpl<CLateParker>
{
public:
    ~CLateParker() override { End(); }
    int Run()
    {
        while (!IsEnding())
        {
            m_bLooked = true;
            Sleep(30);
            Park();
            ++m_iWakes;
        }
        return 0;
    }
    std::atomic<bool> m_bLooked{false};
    std::atomic<int> m_iWakes{0};
};
}

TEST(SoundThreads, AResumeBeforeTheParkIsNotLost)
{
    CLateParker worker;
    worker.Resume();
    while (!worker.m_bLooked)
        Sleep(1);
    worker.Resume();
    Sleep(200);
    EXPECT_EQ(1, worker.m_iWakes.load());
}

TEST(SoundThreads, AThreadThatNeverRanEndsWithoutRunning)
{
    CLogWatch log;
    for (int i = 0; i < 20; ++i)
    {
        CCountingThread thread;
        EXPECT_NE(nullptr, thread.GetHandle());
        EXPECT_EQ(0, thread.m_iRuns);
    }
    CCountingThread started;
    started.Resume();
    started.Resume();
    Sleep(50);
    EXPECT_EQ(1, started.m_iRuns);
    {
        COggStream unplayed;
        EXPECT_TRUE(unplayed.Init());
        DirectSoundStream unusedRing;
    }
    EXPECT_EQ(0, log.Count(TerminatedLine));
}

// Quick plays and stops: every play wakes the workers, every stop leaves the ring empty, and a
// stream played once after them still plays to its end and stops by itself.
TEST(SoundThreads, QuickPlaysAndStopsLoseNoWakeUp)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    std::unique_ptr<COggStream> pStream(new COggStream);
    ASSERT_TRUE(pStream->Init());
    ASSERT_TRUE(pStream->Open(104, ""));
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_TRUE(pStream->Play(i % 2 == 0));
        ASSERT_TRUE(pStream->Stop());
    }
    Sleep(100);
    // Nothing went into the stopped ring after the stop.
    EXPECT_EQ(pStream->GetStream()->GetBufferSize(), pStream->GetStream()->GetAvailableSize());
    ASSERT_TRUE(pStream->Play(false));
    EXPECT_TRUE(WaitUntilStopped(*pStream));
    EXPECT_TRUE(pStream->GetStream()->IsFinished());
    CLogWatch log;
    pStream.reset();
    EXPECT_EQ(0, log.Count(TerminatedLine));
}

TEST(SoundThreads, DestroyedWhileStreaming)
{
    CTestSoundDevice device;
    ASSERT_EQ(S_OK, device.GetResult());
    CLogWatch log;
    for (int i = 0; i < 5; ++i)
    {
        std::unique_ptr<COggStream> pStream(new COggStream);
        ASSERT_TRUE(pStream->Init());
        ASSERT_TRUE(pStream->Open(104, ""));
        ASSERT_TRUE(pStream->Play(true));
        Sleep(DWORD(20 * i));
        const DWORD dwStart = GetTickCount();
        pStream.reset();
        EXPECT_LT(GetTickCount() - dwStart, 2000u);
    }
    EXPECT_EQ(0, log.Count(TerminatedLine));
}

// A program whose streams still play when it ends returns its exit code in time.
TEST(SoundThreads, AProgramEndingWithStreamsPlayingExits)
{
    char szPath[MAX_PATH];
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string strProgram(szPath);
    strProgram = strProgram.substr(0, strProgram.find_last_of('\\') + 1) + "SoundExitProgram.exe";
    for (int i = 0; i < 3; ++i)
    {
        STARTUPINFOA si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        std::string strCommand = "\"" + strProgram + "\"";
        ASSERT_TRUE(CreateProcessA(strProgram.c_str(), &strCommand[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        const DWORD dwWait = WaitForSingleObject(pi.hProcess, 60000);
        DWORD dwCode = 1;
        GetExitCodeProcess(pi.hProcess, &dwCode);
        if (dwWait != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 99);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(WAIT_OBJECT_0, dwWait);
        EXPECT_EQ(0u, dwCode);
    }
}
