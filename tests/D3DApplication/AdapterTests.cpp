// The adapter and monitor tables on Wine's Direct3D 9 (one adapter, one 1024 x 768 monitor at
// 60 Hz, no D32), the mode-table searches on tables of our own, and the adapters' identity in
// the log.
#include "D3DApplication/ApplicationTestHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace
{
// The caller takes over the returned reference and puts it into the application's m_pD3D. ASSERT_
// macros need a function that returns void, so a failure here is only recorded and the null still
// reaches the caller.
IDirect3D9* CreateWineD3D()
{
    IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_NE(pD3D, nullptr) << "no Direct3D 9 (is the 32-bit GL stack installed?)";
    return pD3D;
}

TEST(AdapterTests, WineOffersOneAdapterWithSortedWindowableModes)
{
    CTestApplication app;
    app.m_pD3D = CreateWineD3D();
    ASSERT_NE(app.m_pD3D, nullptr);
    ASSERT_EQ(app.EnumerateAdapters(), S_OK);
    EXPECT_EQ(app.m_nAdapterCount, 1u);
    EXPECT_TRUE(app.m_bWindowedDevice);
    const D3DAdapterInfo& adapter = app.m_Adapters[0];
    EXPECT_EQ(adapter.DeviceCount, 1u);
    const D3DDeviceInfo& device = adapter.Devices[0];
    EXPECT_EQ(device.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_STREQ(device.Description, "HAL");
    EXPECT_TRUE(device.CanDoWindowed);
    // Stops here on an empty list, because the loop below would then pass without having checked a
    // single mode.
    ASSERT_GT(device.ModeCount, 0u);
    for (DWORD m = 0; m < device.ModeCount; ++m)
    {
        const D3DModeInfo& mode = device.Modes[m];
        EXPECT_GE(mode.Width, 640u);
        EXPECT_GE(mode.Height, 480u);
        EXPECT_TRUE(mode.Format == D3DFMT_X8R8G8B8 || mode.Format == D3DFMT_R5G6B5) << mode.Format;
        EXPECT_EQ(mode.BehaviorFlags, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING));
        // With the defaults D32 comes first, but Wine has none.
        EXPECT_EQ(mode.DepthStencilFormat, D3DFMT_D24X8);
        // Asks for less than zero, not at most zero, so two equal neighbours fail as well: the
        // list must be free of duplicates, not just sorted. The first mode has no predecessor to
        // compare with.
        if (m > 0)
        {
            EXPECT_LT(CD3DApplication::CompareDisplayModes(device.Modes[m - 1], mode), 0) << "mode " << m;
        }
    }
    // CurrentMode is an index into this device's Modes, not a mode itself. It has to lead to the
    // entry with the desktop's size and format.
    const D3DModeInfo& current = device.Modes[device.CurrentMode];
    EXPECT_EQ(current.Width, adapter.DesktopDisplayMode.Width);
    EXPECT_EQ(current.Height, adapter.DesktopDisplayMode.Height);
    EXPECT_EQ(current.Format, adapter.DesktopDisplayMode.Format);
}

// One row: the needs set on the application before it enumerates, and what comes of them. In the
// refused rows expectedDepth is not looked at, but in the row without a depth buffer
// D3DFMT_UNKNOWN is a real expectation.
struct TDepthCase
{
    int iMinDepthBits, iMinStencilBits;
    BOOL bUseDepthBuffer;
    // Written as ten times the major version plus the minor one: 30 is met by pixel shader 3.0, 31
    // is not.
    DWORD dwMinPixelShader;
    HRESULT hrExpected;
    D3DFORMAT expectedDepth;
};

TEST(AdapterTests, DepthNeedsAndShaderMinimumDecideWhatIsUsable)
{
    // One stencil bit is enough to rule out D24X8, so 24/1 moves on to D24S8, which also covers
    // 24/8. Nine stencil bits are more than the 8 of D24S8, so 16/9 ends without a format although
    // its depth need is small.
    const TDepthCase cases[] = {
        {16, 0, TRUE, 0, S_OK, D3DFMT_D24X8},
        {24, 1, TRUE, 0, S_OK, D3DFMT_D24S8},
        {24, 8, TRUE, 30, S_OK, D3DFMT_D24S8},
        {16, 0, FALSE, 0, S_OK, D3DFMT_UNKNOWN},
        // Only D32 would do, and Wine has none: no format is usable.
        {32, 0, TRUE, 0, APPERR_NO_COMPATIBLE_DEVICES, D3DFMT_UNKNOWN},
        {16, 9, TRUE, 0, APPERR_NO_COMPATIBLE_DEVICES, D3DFMT_UNKNOWN},
        // Wine's HAL has pixel shader 3.0.
        {16, 0, TRUE, 31, APPERR_NO_COMPATIBLE_DEVICES, D3DFMT_UNKNOWN},
    };
    for (const TDepthCase& c : cases)
    {
        // Each row gets an application and a Direct3D object of its own, so no table filled for
        // one row can answer for the next. The needs must be set before EnumerateAdapters, which
        // filters by them.
        CTestApplication app;
        app.m_pD3D = CreateWineD3D();
        app.m_nMinDepthBits = c.iMinDepthBits;
        app.m_nMinStencilBits = c.iMinStencilBits;
        app.m_bUseDepthBuffer = c.bUseDepthBuffer;
        app.m_nMinPixelShaderVersion = c.dwMinPixelShader;
        const std::string strCase = testing::PrintToString(c.iMinDepthBits) + "/" +
                                    testing::PrintToString(c.iMinStencilBits) + " ps " +
                                    testing::PrintToString(c.dwMinPixelShader);
        EXPECT_EQ(app.EnumerateAdapters(), c.hrExpected) << strCase;
        // An adapter without a usable device is not counted at all, so a refused row leaves an
        // empty table. That is why the mode is looked up only after S_OK.
        EXPECT_EQ(app.m_nAdapterCount, c.hrExpected == S_OK ? 1u : 0u) << strCase;
        if (c.hrExpected == S_OK)
        {
            EXPECT_EQ(app.m_Adapters[0].Devices[0].Modes[0].DepthStencilFormat, c.expectedDepth) << strCase;
        }
    }
}

TEST(AdapterTests, RefusedVertexProcessingFallsBackToSoftware)
{
    struct CHardwareRefused : CTestApplication
    {
        // Compares the whole value, not one bit: exactly the hardware flag is refused and every
        // other behaviour is accepted. Enumeration therefore has to ask again with software
        // processing instead of dropping the device.
        HRESULT CheckDeviceCaps(const D3DCAPS9*, DWORD dwBehavior, D3DFORMAT) override
        {
            return dwBehavior == D3DCREATE_HARDWARE_VERTEXPROCESSING ? E_FAIL : S_OK;
        }
    } app;
    app.m_pD3D = CreateWineD3D();
    ASSERT_EQ(app.EnumerateAdapters(), S_OK);
    EXPECT_EQ(app.m_Adapters[0].Devices[0].Modes[0].BehaviorFlags, DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
}

TEST(AdapterTests, WineHasOneMonitorOnTheAdapterAt60Hz)
{
    CTestApplication app;
    app.m_pD3D = CreateWineD3D();
    // The adapters come first because EnumerateMonitors matches each monitor against their
    // records. Without them the ordinal would be -1, as the next test shows.
    ASSERT_EQ(app.EnumerateAdapters(), S_OK);
    CLogWatch log;
    app.EnumerateMonitors();
    ASSERT_EQ(app.m_nMonitorCount, 1u);
    const D3DMonitorInfo& monitor = app.m_Monitors[0];
    EXPECT_NE(monitor.hMonitor, nullptr);
    EXPECT_EQ(monitor.AdapterOrdinal, 0);
    EXPECT_EQ(monitor.rcMonitor.left, 0);
    EXPECT_EQ(monitor.rcMonitor.top, 0);
    EXPECT_EQ(monitor.rcMonitor.right, 1024);
    EXPECT_EQ(monitor.rcMonitor.bottom, 768);
    EXPECT_EQ(monitor.RefreshRate, 60u);
    // Enumeration only describes the monitor. The window is entered later, when CreateMainWindow
    // makes one for it.
    EXPECT_EQ(monitor.hWnd, nullptr);
    EXPECT_EQ(log.Count("Monitor 0 found. l: 0 r: 1024 t: 0 b: 768 60 Hz\n"), 1) << log.GetNewText();

    // Enumerating again rebuilds the table rather than adding to it.
    app.EnumerateMonitors();
    EXPECT_EQ(app.m_nMonitorCount, 1u);
}

TEST(AdapterTests, MonitorWithoutAnAdapterRecordHasOrdinalMinusOne)
{
    // Neither m_pD3D nor the adapter table is filled here. The monitor is still listed, but it
    // finds no record to match.
    CTestApplication app;
    app.EnumerateMonitors();
    ASSERT_EQ(app.m_nMonitorCount, 1u);
    EXPECT_EQ(app.m_Monitors[0].AdapterOrdinal, -1);
}

// ------------------------------------------------------------------------------------------------
// Mode tables filled by hand

D3DModeInfo Mode(DWORD dwWidth, DWORD dwHeight, D3DFORMAT format = D3DFMT_X8R8G8B8)
{
    // Behaviour and depth format are the same in every mode made here, since the comparison and
    // the searches below are tried on size and format alone.
    return D3DModeInfo{dwWidth, dwHeight, format, D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DFMT_D24X8};
}

// Replaces the mode list of one device in one adapter record. The caller keeps the record, the
// device and the number of modes within the sizes of the tables.
void FillModes(CD3DApplication& app, DWORD dwRecord, DWORD dwDevice, std::initializer_list<D3DModeInfo> modes)
{
    D3DAdapterInfo& adapter = app.m_Adapters[dwRecord];
    // The count only grows: filling device 0 and then device 1 gives 1 and then 2, and refilling
    // device 0 would leave it at 2. Filling device 1 alone would count device 0 too, with no modes
    // of its own.
    adapter.DeviceCount = std::max(adapter.DeviceCount, dwDevice + 1);
    D3DDeviceInfo& device = adapter.Devices[dwDevice];
    device.ModeCount = 0;
    for (const D3DModeInfo& mode : modes)
        device.Modes[device.ModeCount++] = mode;
}

TEST(ModeTableTests, CompareOrdersByWidthThenHeightThenFormatDescending)
{
    // The results are compared as exactly -1, 0 or 1, so a comparison that returned a difference
    // would fail even with the right sign. 800 x 480 against 640 x 600 gives 1 because the width
    // decides before the height is looked at.
    struct TCase
    {
        D3DModeInfo a, b;
        int iExpected;
    } const cases[] = {
        {Mode(640, 480), Mode(800, 600), -1},
        {Mode(800, 480), Mode(640, 600), 1},
        {Mode(800, 480), Mode(800, 600), -1},
        // D3DFMT_R5G6B5 (23) before D3DFMT_X8R8G8B8 (22).
        {Mode(800, 600, D3DFMT_R5G6B5), Mode(800, 600, D3DFMT_X8R8G8B8), -1},
        {Mode(800, 600, D3DFMT_X8R8G8B8), Mode(800, 600, D3DFMT_R5G6B5), 1},
        {Mode(800, 600), Mode(800, 600), 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CD3DApplication::CompareDisplayModes(c.a, c.b), c.iExpected)
            << c.a.Width << "x" << c.a.Height << " " << c.a.Format << " vs " << c.b.Width << "x" << c.b.Height << " "
            << c.b.Format;
}

TEST(ModeTableTests, FindModeIndexMatchesSizeAndFormatInAnyDevice)
{
    CTestApplication app;
    // Record 1 is used so that a search ignoring the record number would look in the empty record
    // 0 and miss. Record 2 stays empty for the check further down.
    FillModes(app, 1, 0, {Mode(640, 480, D3DFMT_R5G6B5), Mode(640, 480), Mode(1024, 768)});
    FillModes(app, 1, 1, {Mode(800, 600, D3DFMT_R5G6B5), Mode(1280, 1024)});
    struct TCase
    {
        // The expected index counts within the device that holds the mode, and the result does not
        // say which device that is: 1280 x 1024 gives 1 from the second device, while 640 x 480
        // gives 1 from the first. 0 also stands for "not found", so a caller cannot tell a miss
        // from the first mode.
        DWORD dwWidth, dwHeight, dwRefresh;
        D3DFORMAT format;
        DWORD dwExpected;
    } const cases[] = {
        {640, 480, 0, D3DFMT_R5G6B5, 0},
        {640, 480, 0, D3DFMT_X8R8G8B8, 1},
        {1024, 768, 75, D3DFMT_X8R8G8B8, 2}, // the refresh rate is not compared
        {800, 600, 0, D3DFMT_R5G6B5, 0},     // index inside the second device's list
        {1280, 1024, 0, D3DFMT_X8R8G8B8, 1},
        {1024, 768, 0, D3DFMT_R5G6B5, 0}, // none
        {1920, 1080, 0, D3DFMT_X8R8G8B8, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(app.FindModeIndex(1, c.dwWidth, c.dwHeight, c.dwRefresh, c.format), c.dwExpected)
            << c.dwWidth << "x" << c.dwHeight << " " << c.format;
    EXPECT_EQ(app.FindModeIndex(2, 640, 480, 0, D3DFMT_R5G6B5), 0u) << "an empty record";
    // MaxAdapters is one past the last record, so the search has to answer 0 without reading the
    // table.
    EXPECT_EQ(app.FindModeIndex(CD3DApplication::MaxAdapters, 640, 480, 0, D3DFMT_R5G6B5), 0u) << "beyond the table";
}

TEST(ModeTableTests, LargestModeMustBeatTheBestInBothDirections)
{
    struct TCase
    {
        // An initializer_list does not own its elements. The arrays behind these lists live as
        // long as the table because the rows are brace-initialised in its declaration; a row
        // filled later from a temporary list would dangle.
        std::initializer_list<D3DModeInfo> modes;
        DWORD dwExpected;
    } const cases[] = {
        {{Mode(640, 480), Mode(800, 600), Mode(1024, 768)}, 2},
        // Wider but not higher does not replace the best.
        {{Mode(640, 480), Mode(1024, 768), Mode(1280, 720)}, 1},
        {{Mode(800, 600), Mode(1280, 600), Mode(1024, 768)}, 2},
        {{Mode(1024, 768), Mode(1024, 768, D3DFMT_R5G6B5)}, 0},
        {{}, 0},
    };
    // In the third row 1280 x 600 is wider than 800 x 600 but no higher, so 800 x 600 stays the
    // best and 1024 x 768 then beats it in both directions: index 2. Had 1280 x 600 been taken,
    // 1024 x 768 would have lost on width. Equal sizes keep the earlier entry, and an empty list
    // gives 0.
    for (const TCase& c : cases)
    {
        CTestApplication app;
        FillModes(app, 0, 0, c.modes);
        EXPECT_EQ(app.FindLargestModeIndex(0), c.dwExpected) << "expected " << c.dwExpected;
    }
}

// ------------------------------------------------------------------------------------------------
// The adapters' identity in the log

TEST(AdapterIdentifierTests, LogsIdentityDriverVersionAndCachedMemory)
{
    CTestApplication app;
    // LogAdapterIdentifier is static and is handed only the identifier, so the memory line has to
    // come from the living application's cached size: 256 * 1048576 bytes print as 256MB.
    app.m_nVideoMemory = 256 * 1048576;
    D3DADAPTER_IDENTIFIER9 identifier = {};
    strcpy(identifier.Description, "Test Adapter");
    strcpy(identifier.Driver, "test.dll");
    // The chipset numbers are logged in decimal with the hexadecimal form in brackets: 0x10DE is
    // 4318, printed as 4318(10de).
    identifier.VendorId = 0x10DE;
    identifier.DeviceId = 0x6CD;
    identifier.SubSysId = 0x12;
    identifier.Revision = 0xA3;
    identifier.WHQLLevel = 1;
    identifier.DriverVersion.HighPart = 0x00080011; // product 8, version 17
    identifier.DriverVersion.LowPart = 0x000D0CA5;  // .13, build 3237
    CLogWatch log;
    CD3DApplication::LogAdapterIdentifier(identifier);
    const std::string strExpected = "Adapter description: Test Adapter\n"
                                    "Free video memory: 256MB\n"
                                    "Chipset VendorId: 4318(10de)\n"
                                    "Chipset DeviceId: 1741(6cd)\n"
                                    "Chipset SubSysId: 18(12)\n"
                                    "Chipset Revision: 163(a3)\n"
                                    "Driver description: test.dll\n"
                                    "Driver WHQLLevel: 1\n"
                                    "Product ID: 8\n"
                                    "Version: 17.13\n"
                                    "Build: 3237\n";
    std::string strText = log.GetNewText();
    // Drop the time stamps ("hh:mm:ss:mmmm - ") at the start of every line.
    std::string strPlain;
    std::istringstream lines(strText);
    // Cuts after the first " - ", so a later one in the text survives. Every line needs its stamp:
    // without the separator npos + 3 wraps round to 2, and two characters of the text itself would
    // be lost.
    for (std::string strLine; std::getline(lines, strLine);)
        strPlain += strLine.substr(strLine.find(" - ") + 3) + "\n";
    EXPECT_EQ(strPlain, strExpected);
}

TEST(AdapterIdentifierTests, UnknownCacheAsksDirectDraw)
{
    CTestApplication app;
    EXPECT_EQ(app.m_nVideoMemory, -1);
    // Wine's DirectDraw reports 4,291,821,567 bytes.
    EXPECT_GT(CD3DApplication::GetTotalVideoMemory(), 0x7FFFFFFFu);
    // A cached 0 counts as unknown just as -1 does, and both lead to DirectDraw. Only the positive
    // size set below is returned as it is.
    app.m_nVideoMemory = 0;
    EXPECT_GT(CD3DApplication::GetTotalVideoMemory(), 0x7FFFFFFFu);
    app.m_nVideoMemory = 512 * 1048576;
    EXPECT_EQ(CD3DApplication::GetTotalVideoMemory(), 512u * 1048576u);
}

// Each DirectDraw object costs Wine an adapter set-up of its own (about 0.35 s): the settings
// reads and the capability dump share one answer.
TEST(AdapterIdentifierTests, DirectDrawIsAskedOncePerApplication)
{
    CTestApplication app;
    const DWORD dwFirst = CD3DApplication::GetTotalVideoMemory();
    EXPECT_GT(dwFirst, 0x7FFFFFFFu);
    EXPECT_TRUE(app.m_bDirectDrawTotalRead);
    EXPECT_EQ(app.m_dwDirectDrawTotal, dwFirst);
    // What a second DirectDraw read would not give back.
    app.m_dwDirectDrawTotal = 77u * 1048576u;
    // With the cached size unknown again the call takes the DirectDraw path a second time, and
    // must come back with the planted 77 MB.
    app.m_nVideoMemory = 0;
    EXPECT_EQ(CD3DApplication::GetTotalVideoMemory(), 77u * 1048576u);
}

// ------------------------------------------------------------------------------------------------
// No usable adapter ends the program

TEST(AdapterDeathTests, RefusingEveryChoiceListsTheAdaptersAndExitsNonZero)
{
    CTempFolder folder("MariveloAdapterDeath");
    const std::string strLog = folder.PathOf("refused.log");
    // The statement runs in a child process whose memory is gone when it ends, so the log file is
    // what brings its messages back here. E_FAIL from the hook refuses hardware and software
    // processing alike, which leaves no device to choose.
    EXPECT_EXIT(
        {
            g_log.Open(strLog);
            CTestApplication app("/TESTINGMODE=1,0,0");
            app.m_hrCheckDeviceCaps = E_FAIL;
            app.Create(GetModuleHandleA(nullptr));
        },
        ::testing::ExitedWithCode(APPEXIT_NO_HARDWARE_DEVICE), "");
    const std::string strText = ReadFile(strLog);
    DeleteFileA(strLog.c_str());
    EXPECT_NE(strText.find("No hardware-accelerated Direct3D devices"), std::string::npos) << strText;
    EXPECT_NE(strText.find("Device 0:"), std::string::npos) << strText;
    EXPECT_EQ(strText.find("Device 1:"), std::string::npos) << strText;
    EXPECT_NE(strText.find("Adapter description: "), std::string::npos) << strText;
    EXPECT_NE(strText.find("Build: "), std::string::npos) << strText;
    // Testing mode shows no box: the message goes to the log.
    EXPECT_NE(strText.find("Fatal error 0x82000005: No hardware-accelerated Direct3D devices were found."),
              std::string::npos)
        << strText;
    EXPECT_NE(strText.find("Exiting with code 10"), std::string::npos) << strText;
}
}
