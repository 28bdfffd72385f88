// Video memory and the DirectDraw helpers on Wine: each query gives a figure or fails the way the
// callers expect, and the failure paths that log do log.
#include <gtest/gtest.h>

#include "Engine/Log.h"
#include "Engine/VideoMemory.h"
#include "Engine/VideoMemoryQuery.h"
#include "Graphics/Device/AdapterMatch.h"

#include <cwchar>
#include <iostream>
#include <string>
#include <vector>

namespace
{
// The primary monitor has its top left corner at (0, 0) of the virtual screen, and the flag names
// it as the fallback too, so the tests need not list the monitors to get a real handle.
HMONITOR PrimaryMonitor()
{
    const POINT origin = {0, 0};
    return MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
}

// Gives each test its own DirectDraw object, made in SetUp and released in TearDown.
class DirectDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&m_pDirectDraw), IID_IDirectDraw7, nullptr),
                  DD_OK);
        // Surfaces can be created only after a cooperative level is set. The normal level takes no
        // window, so null will do.
        ASSERT_EQ(m_pDirectDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp failed, and then there may be no object to
        // release.
        if (m_pDirectDraw)
            m_pDirectDraw->Release();
    }
    IDirectDraw7* m_pDirectDraw = nullptr;
};
} // namespace

// The figures depend on the machine, so they are printed and only the relations between result
// codes and sizes are checked.
TEST(VideoMemory, QueriesGiveAFigureOrFailWithZero)
{
    WCHAR szId[512] = {};
    const HRESULT hrId = GetMonitorDeviceId(PrimaryMonitor(), szId);
    std::wcout << L"Device ID: " << (SUCCEEDED(hrId) ? szId : L"(none)") << std::endl;
    if (SUCCEEDED(hrId))
    {
        // Success must come with a real id: an empty string would match no controller later on.
        EXPECT_NE(szId[0], 0);
    }

    DWORD dwBytes = 0;
    const HRESULT hrWmi = GetVideoMemoryViaWMI(PrimaryMonitor(), &dwBytes);
    std::cout << "WMI: " << (SUCCEEDED(hrWmi) ? "S_OK " : "E_FAIL ") << dwBytes << std::endl;
    // Success and a size above 0 must come together: a success with 0 bytes fails here, and so
    // does a failure that leaves a size behind.
    EXPECT_EQ(SUCCEEDED(hrWmi), dwBytes > 0);
    // The WMI query has to know which adapter drives the monitor, so it may not succeed where the
    // device id could not be found.
    EXPECT_FALSE(FAILED(hrId) && SUCCEEDED(hrWmi));

    // Starts from a value other than 0, so the check below sees whether a failing query really
    // wrote 0. A success is not held to any size here.
    dwBytes = VideoMemoryUnknown;
    const HRESULT hrDxDiag = GetVideoMemoryViaDxDiag(PrimaryMonitor(), &dwBytes);
    std::cout << "DxDiag: " << (SUCCEEDED(hrDxDiag) ? "S_OK " : "E_FAIL ") << dwBytes << std::endl;
    EXPECT_FALSE(FAILED(hrDxDiag) && dwBytes != 0);
}

// The shell keeps one size for all its monitors, starting unknown; the launcher starts from 0.
// Both ask WMI and get the same answer; a size found before stays without another query.
TEST(VideoMemory, WmiFillsTheCachedSizeOnlyWhileItIsNotKnown)
{
    // The two start values both mean "not known yet", so the runs must end with the same code and
    // the same size.
    DWORD dwFromUnknown = VideoMemoryUnknown;
    const HRESULT hrUnknown = GetVideoMemoryViaWMI(PrimaryMonitor(), &dwFromUnknown);
    DWORD dwFromZero = 0;
    const HRESULT hrZero = GetVideoMemoryViaWMI(PrimaryMonitor(), &dwFromZero);
    EXPECT_EQ(hrUnknown, hrZero);
    EXPECT_EQ(dwFromUnknown, dwFromZero);
    EXPECT_TRUE(hrUnknown == S_OK || hrUnknown == E_FAIL);
    // S_OK must mean a real size, neither 0 nor the unknown mark, and E_FAIL must leave one of
    // those two.
    EXPECT_EQ(hrUnknown == S_OK, dwFromUnknown != 0 && dwFromUnknown != VideoMemoryUnknown) << dwFromUnknown;

    // The second handle belongs to no monitor, and a query for it fails when the size is unknown,
    // as a later test shows. S_OK with the size unchanged therefore means that nothing was asked.
    for (HMONITOR hMonitor : {PrimaryMonitor(), reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(0x7654321))})
    {
        DWORD dwKnown = 268435456;
        EXPECT_EQ(GetVideoMemoryViaWMI(hMonitor, &dwKnown), S_OK);
        EXPECT_EQ(dwKnown, 268435456u);
    }
}

namespace
{
// A display device's id is the front part of the controller's PnP id, which goes on with a
// backslash and the instance. The two constants are such a pair, so the match has to be by prefix.
const char* const c_szAdapterId = "PCI\\VEN_10DE&DEV_06CD&SUBSYS_079F10DE&REV_A3";
const wchar_t* const c_szAdapterPnpId = L"PCI\\VEN_10DE&DEV_06CD&SUBSYS_079F10DE&REV_A3\\4&2D78AB8F&0&0008";
const DWORD c_dwDesktop = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE;
// A mirroring driver can be attached to the desktop as well, so that flag alone does not tell it
// from the real adapter.
const DWORD c_dwMirror = DISPLAY_DEVICE_MIRRORING_DRIVER | DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;

// One made-up machine: the display devices and the video controllers in the order they are listed,
// and what the two selection functions together should find in them.
struct TAdapterCase
{
    const char* szName;
    std::vector<TDisplayDeviceRecord> devices;
    std::vector<TVideoControllerRecord> controllers;
    bool bFound;
    // Stays 0 in the cases where nothing is found.
    DWORD dwBytes;
};
} // namespace

// The monitor's driver is "\\.\DISPLAY1" in every case.
TEST(VideoMemory, AdapterAndControllerChoice)
{
    // A card of another vendor with 1 GB. Where it is listed first, taking the first controller
    // instead of the matching one would give 1073741824 instead of 268435456.
    const TVideoControllerRecord otherCard = {L"PCI\\VEN_1002&DEV_6739&SUBSYS_0000&REV_00\\4&1&0&0010", true,
                                              1073741824};
    const TVideoControllerRecord adapterCard = {c_szAdapterPnpId, true, 268435456};
    // Wrong candidates carry sizes of their own (4096, 8192, 64), so a wrong choice shows in the
    // number. The lower-case "display1" needs a comparison that ignores case. The signed -1048576
    // read as unsigned is 4294967296 - 1048576 = 4293918720.
    const TAdapterCase cases[] = {
        {"256 MB card listed second",
         {{"\\\\.\\DISPLAY1", c_szAdapterId, c_dwDesktop}},
         {otherCard, adapterCard},
         true,
         268435456u},
        // WMI gives 0xFFF00000 as the signed -1048576.
        {"4 GB card",
         {{"\\\\.\\display1", c_szAdapterId, c_dwDesktop}},
         {{c_szAdapterPnpId, true, -1048576}},
         true,
         4293918720u},
        {"mirroring driver of the same name listed first",
         {{"\\\\.\\DISPLAY1", "ROOT\\MIRRORDRIVER", c_dwMirror},
          {"\\\\.\\DISPLAY1", "PCI\\VEN_1002", 0},
          {"\\\\.\\DISPLAY1", c_szAdapterId, c_dwDesktop}},
         {{L"ROOT\\MIRRORDRIVER\\0000", true, 4096}, {L"PCI\\VEN_1002&DEV_6739\\1", true, 8192}, adapterCard},
         true,
         268435456u},
        {"a matching controller without AdapterRAM is passed over",
         {{"\\\\.\\DISPLAY1", c_szAdapterId, c_dwDesktop}},
         {{c_szAdapterPnpId, false, 0}, {std::wstring(c_szAdapterPnpId) + L"&1", true, 512}},
         true,
         512u},
        {"no controller matches", {{"\\\\.\\DISPLAY1", c_szAdapterId, c_dwDesktop}}, {otherCard}, false, 0u},
        {"no display device of that name", {{"\\\\.\\DISPLAY2", c_szAdapterId, c_dwDesktop}}, {adapterCard}, false, 0u},
        {"empty device id matches no controller",
         {{"\\\\.\\DISPLAY1", "", c_dwDesktop}},
         {otherCard, adapterCard, {L"", true, 64}},
         false,
         0u},
    };
    for (const TAdapterCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::string strDeviceId = "untouched";
        DWORD dwBytes = 0;
        bool bFound = SelectDisplayDeviceId(c.devices, "\\\\.\\DISPLAY1", strDeviceId);
        // The ids are plain ASCII, so widening them char by char is enough to compare them with
        // the controllers' wide strings.
        const std::wstring strWideId(strDeviceId.begin(), strDeviceId.end());
        // The controllers are searched only with an id that was found. For the empty id it does
        // not matter which of the two steps refuses, as only the combined result is checked.
        if (bFound)
            bFound = SelectControllerMemory(c.controllers, strWideId, &dwBytes);
        EXPECT_EQ(bFound, c.bFound);
        EXPECT_EQ(dwBytes, c.dwBytes);
    }
}

TEST(VideoMemory, UnknownMonitorFailsAndTheCombinedQueryFallsBackToDirectDraw)
{
    // Starts as unknown so that the check for 0 below proves that the failing query wrote it.
    DWORD dwBytes = VideoMemoryUnknown;
    // An invented number that is no monitor's handle. It goes through INT_PTR so that the cast to
    // a handle has the width of a pointer.
    HMONITOR hNoMonitor = reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(0x7654321));
    WCHAR szId[512] = {};
    EXPECT_EQ(GetMonitorDeviceId(hNoMonitor, szId), E_FAIL);
    EXPECT_EQ(GetVideoMemoryViaWMI(hNoMonitor, &dwBytes), E_FAIL);
    EXPECT_EQ(dwBytes, 0u);

    // The log is shared by all tests, so the search starts at its present end and an older line of
    // the same text cannot satisfy it.
    const size_t uMark = g_log.GetText().size();
    const DWORD dwFallback = GetMonitorVideoMemory(hNoMonitor);
    EXPECT_NE(g_log.GetText().find("Video memory: no answer from WMI, asking DirectDraw\n", uMark), std::string::npos);
    DWORD dwDirectDraw = 0;
    const HRESULT hrDirectDraw = GetVideoMemoryViaDirectDraw(&dwDirectDraw);
    // The combined query must give just what DirectDraw gives when asked directly, and 0 when
    // DirectDraw fails as well.
    EXPECT_EQ(dwFallback, SUCCEEDED(hrDirectDraw) ? dwDirectDraw : 0u);
    std::cout << "DirectDraw total: " << dwDirectDraw
              << ", primary monitor: " << GetMonitorVideoMemory(PrimaryMonitor()) << std::endl;
}

// The survey finds the monitors without DirectDraw and answers for each as the query for that
// monitor alone does.
TEST(VideoMemory, SurveyAnswersForTheMonitorAsItsOwnQueryDoes)
{
    // The survey is taken once, and GetSurveyedVideoMemory then looks the monitor up in it.
    const TVideoMemorySurvey survey = SurveyVideoMemory();
    bool bListed = false;
    for (const TVideoMemorySurvey::TMonitor& monitor : survey.monitors)
        bListed = bListed || monitor.hMonitor == PrimaryMonitor();
    EXPECT_TRUE(bListed);
    DWORD dwWmi = 0;
    // The result code is not needed: on failure the size is 0, and the survey has to answer 0 for
    // the monitor too.
    GetVideoMemoryViaWMI(PrimaryMonitor(), &dwWmi);
    EXPECT_EQ(GetSurveyedVideoMemory(survey, PrimaryMonitor()), dwWmi);
}

namespace
{
// Manual reset, not set at first. Once set, an event stays set, so it can be set twice, set before
// anyone waits, or looked at again later with a wait of 0 ms.
HANDLE MakeEvent()
{
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// A survey that shows each of its steps and answers once the test lets it.
struct TSurveyGate
{
    HANDLE hAsking = MakeEvent(); // it asks whether it may go on with its slow part
    HANDLE hAhead = MakeEvent();  // it was let
    HANDLE hRelease = MakeEvent(); // the test lets it answer
    // Counts the calls of the survey. It is raised with an interlocked call, since a second run by
    // mistake could be on another thread at the same time.
    LONG lRuns = 0;
    // The thread the survey ran on, to show that it was not the caller's.
    DWORD dwThread = 0;
    ~TSurveyGate()
    {
        for (HANDLE hEvent : {hAsking, hAhead, hRelease})
            CloseHandle(hEvent);
    }
};

// One course of events: what the survey answers, whether anyone reads the result, whether the
// answer comes before the bound, and the size and log line that follow.
struct TQueryCase
{
    const char* szName;
    TVideoMemorySurvey answer;
    bool bRead;
    // If false, the survey is released only after the read has returned, so the read must run into
    // its bound.
    bool bAnswersInTime;
    DWORD dwExpected;
    const char* szLine; // logged by the read, or null for nothing
};
} // namespace

TEST(VideoMemoryQuery, SurveyWaitsToBeLetGoAndTheReadWaitsWithinTheBound)
{
    const HMONITOR hOther = reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(0x7654321));
    TVideoMemorySurvey answered, elsewhere;
    // The other monitor comes first, so taking the first entry instead of looking for the handle
    // would give 1024 rather than 268435456.
    answered.monitors = {{hOther, 1024}, {PrimaryMonitor(), 256u * 1048576u}};
    elsewhere.monitors = {{hOther, 1024}};
    // An answer that lacks the monitor gives 0 without a log line, while a missing answer gives 0
    // with one: only the log tells the two apart.
    const TQueryCase cases[] = {
        {"WMI's answer for the monitor", answered, true, true, 256u * 1048576u, nullptr},
        {"WMI knows only another monitor", elsewhere, true, true, 0, nullptr},
        {"no answer within the bound", answered, true, false, 0,
         "Video memory: the query gave no answer within 200 ms\n"},
        {"never read: the survey gives up", answered, false, true, 0, nullptr},
    };
    for (const TQueryCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        TSurveyGate gate;
        // The survey gets its own copy of the answer, while the gate is shared by reference and so
        // has to outlive the query. The inner block sees to that.
        const TVideoMemorySurvey answer = c.answer;
        {
            CVideoMemoryQuery query(
                [&gate, answer](const CVideoMemoryQuery::TGoAhead& goAhead) {
                    InterlockedIncrement(&gate.lRuns);
                    gate.dwThread = GetCurrentThreadId();
                    SetEvent(gate.hAsking);
                    // goAhead holds the survey back until a read wants the result, and then gives
                    // true. When the query ends without a read it gives false, and hAhead stays
                    // unset.
                    if (goAhead())
                        SetEvent(gate.hAhead);
                    // There is no time limit here, so the test has to set hRelease before the
                    // query's block ends, or the survey would never return.
                    WaitForSingleObject(gate.hRelease, INFINITE);
                    return answer;
                },
                200);
            query.Start();
            // The second Start must do nothing; lRuns is checked to be 1 at the end.
            query.Start();
            // The 10 seconds are only a limit for a broken run. Passing this wait proves that the
            // survey started without any read.
            ASSERT_EQ(WaitForSingleObject(gate.hAsking, 10000), WAIT_OBJECT_0);
            // The survey has asked by now and nobody has read yet, so for these 50 ms it must
            // still be held inside goAhead.
            EXPECT_EQ(WaitForSingleObject(gate.hAhead, 50), DWORD(WAIT_TIMEOUT)) << "went on before it was let go";
            // Releasing before the read lets the survey answer as soon as the read lets it go on,
            // well within the 200 ms.
            if (c.bAnswersInTime)
                SetEvent(gate.hRelease);
            if (c.bRead)
            {
                const size_t uMark = g_log.GetText().size();
                const DWORD dwBytes = query.GetMonitorVideoMemory(PrimaryMonitor());
                EXPECT_EQ(dwBytes, c.dwExpected);
                const std::string strLog = g_log.GetText().substr(uMark);
                if (c.szLine)
                    EXPECT_NE(strLog.find(c.szLine), std::string::npos) << strLog;
                else
                    EXPECT_EQ(strLog.find("Video memory: "), std::string::npos) << strLog;
                // A second read waits no more, logs nothing more and gives the same.
                EXPECT_EQ(query.GetMonitorVideoMemory(PrimaryMonitor()), dwBytes);
                // Counted from the same mark, the log must be as long as after the first read.
                EXPECT_EQ(g_log.GetText().size() - uMark, strLog.size());
            }
            // Lets the survey finish in the cases that have not released it yet; in the others the
            // event is set already and this changes nothing.
            SetEvent(gate.hRelease);
        }
        // Read only after the query is gone, so that the survey's thread no longer writes to the
        // gate.
        EXPECT_EQ(gate.lRuns, 1);
        EXPECT_NE(gate.dwThread, GetCurrentThreadId());
        // A wait of 0 ms just looks at the event. It must be set exactly in the cases with a read,
        // so an unread query never did its slow part.
        EXPECT_EQ(WaitForSingleObject(gate.hAhead, 0) == WAIT_OBJECT_0, c.bRead);
    }
}

TEST_F(DirectDrawTest, PixelFormatMasksOfA565Surface)
{
    DDSURFACEDESC2 desc = {};
    // DirectDraw checks the size fields of the description and of the pixel format, and refuses a
    // structure whose size is not filled in.
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = 16;
    desc.dwHeight = 16;
    // A plain surface in system memory does not depend on the display mode or on free video
    // memory, so the 16-bit format can be asked for on a 32-bit desktop.
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = 16;
    desc.ddpfPixelFormat.dwRBitMask = 0xF800;
    desc.ddpfPixelFormat.dwGBitMask = 0x07E0;
    desc.ddpfPixelFormat.dwBBitMask = 0x001F;
    IDirectDrawSurface7* pSurface = nullptr;
    ASSERT_EQ(m_pDirectDraw->CreateSurface(&desc, &pSurface, nullptr), DD_OK);

    PixelFormatInfo info;
    // Filled with a pattern so that a field the function forgets to write does not pass for a 0,
    // which several of the expected values are.
    memset(&info, 0xCD, sizeof(info));
    ASSERT_EQ(AnalyzePixelFormatMasks(pSurface, &info), DD_OK);
    EXPECT_EQ(info.format.dwSize, 32u);
    EXPECT_EQ(info.bytesPerPixel, 2u);
    const int got[12] = {info.redShift, info.greenShift, info.blueShift, info.alphaShift,
                         info.redMax,   info.greenMax,   info.blueMax,   info.alphaMax,
                         info.redLoss,  info.greenLoss,  info.blueLoss,  info.alphaLoss};
    // Shift is the lowest bit of the mask, max the largest value of the channel, loss the bits
    // missing to 8. Red 0xF800 has 5 bits from bit 11: shift 11, max 31, loss 8 - 5 = 3. Alpha has
    // no mask: shift 0, max 0, loss 8.
    const int expected[12] = {11, 5, 0, 0, 31, 63, 31, 0, 3, 2, 3, 8};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(got[i], expected[i]) << "field " << i;
    pSurface->Release();
}

TEST_F(DirectDrawTest, YuvOverlayIsMadeOrItsFailureIsLogged)
{
    const size_t uMark = g_log.GetText().size();
    // Not null on purpose and never used as a surface: on failure the function has to overwrite it
    // with null.
    IDirectDrawSurface7* pSurface = reinterpret_cast<IDirectDrawSurface7*>(1);
    DDPIXELFORMAT format = {};
    // The result is the index of the format that worked, or negative for none. Whether overlays
    // exist depends on the system, so both outcomes are accepted, each with its own checks.
    const int iFormat = CreateYuvOverlaySurface(m_pDirectDraw, 64, 64, &pSurface, &format);
    std::cout << "YUV overlay format index: " << iFormat << std::endl;
    if (iFormat < 0)
    {
        EXPECT_EQ(pSurface, nullptr);
        EXPECT_NE(g_log.GetText().find("Error while creating overlay no overlay formats support.\n", uMark),
                  std::string::npos);
    }
    else
    {
        ASSERT_NE(pSurface, nullptr);
        // Index 0 stands for UYVY, any other for YUY2, and the format handed back must name the
        // same one.
        EXPECT_EQ(format.dwFourCC, iFormat == 0 ? MAKEFOURCC('U', 'Y', 'V', 'Y') : MAKEFOURCC('Y', 'U', 'Y', '2'));
        pSurface->Release();
    }
}

TEST(MaskBits, LowestBitAndCount)
{
    // An empty mask gives 0, the same as a mask with bit 0 set. A caller who must tell them apart
    // has to look at the mask itself.
    EXPECT_EQ(GetLowestSetBit(0), 0);
    // The topmost bit is the far end of the search, and 0x07E0, with bits 5 to 10, is the green
    // mask of a 565 format.
    EXPECT_EQ(GetLowestSetBit(0x80000000u), 31);
    EXPECT_EQ(GetLowestSetBit(0x07E0), 5);
    EXPECT_EQ(CountSetBits(0xFF00FF00u), 16);
    EXPECT_EQ(CountSetBits(0), 0);
}
