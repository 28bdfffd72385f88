// The fatal-error message, what ShowFatalError does besides its box, and the process helpers.
#include "D3DApplication/ApplicationTestHelpers.h"
#include "D3DApplication/CountingDevice.h"
#include "D3DApplication/ForwardingD3D.h"
#include "Engine/Log.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// One row of the message table. The text must equal what GetFatalErrorText returns, but only begin
// what BuildFatalErrorMessage makes, since an address or the closing sentence follows it there.
struct TMessageCase
{
    HRESULT hr;
    const char* szText;
    // True when the built message must carry the text inside the angle brackets that the
    // overridden Translate adds.
    bool bTranslated;
};

// Marks what went through the translation.
class CTranslatingApplication : public CTestApplication
{
public:
    // Wraps the text instead of replacing it, so "Not enough memory." becomes "<Not enough
    // memory.>" while a text that skipped the translation stays bare.
    std::string Translate(const std::string& strText) override { return "<" + strText + ">"; }
};

TEST(FatalErrorTests, EachCodeHasItsMessageTranslatedWhereTheUserReadsIt)
{
    // Texts ending in "refer to " or "write us at " keep their trailing space: the address is
    // joined on after the translation, so the closing bracket is expected straight after that
    // space.
    const TMessageCase cases[] = {
        {E_OUTOFMEMORY, "Not enough memory.", true},
        {APPERR_NO_DIRECT3D,
         "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
         "installed on your\nsystem",
         false},
        {APPERR_NO_COMPATIBLE_DEVICES, "Could not find any compatible Direct3D devices.\nPlease refer to ", true},
        {APPERR_NO_WINDOWABLE_DEVICES,
         "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your desktop "
         "settings to a\n16- or 32-bit display mode and re-run this\nsample.",
         false},
        {APPERR_NO_HARDWARE_DEVICE, "No hardware-accelerated Direct3D devices were found.\nPlease refer to ", true},
        {APPERR_HAL_NOT_COMPATIBLE,
         "This program requires functionality that is\nnot available on your Direct3D hardware\naccelerator.", false},
        {APPERR_NO_WINDOWED_HAL, "Your Direct3D hardware accelerator cannot\nrender into a window.\n", false},
        {APPERR_NO_DESKTOP_HAL,
         "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
         "settings.\n",
         false},
        {APPERR_NO_HAL_THIS_MODE,
         "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with the "
         "current desktop display\nsettings.\n",
         false},
        {APPERR_NONZERO_REFCOUNT,
         "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).", false},
        {APPERR_MEDIA_NOT_FOUND, "Could not load required media.", false},
        {APPERR_RESET_FAILED, "Could not reset the Direct3D device.", false},
        {APPERR_WALLPAPER_FAILED, "Could not initialize wallpaper mode. Please write us at ", true},
        {D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory for selected mode.", true},
    };
    CTranslatingApplication app;
    for (const TMessageCase& c : cases)
    {
        EXPECT_EQ(CD3DApplication::GetFatalErrorText(c.hr), c.szText);
        const std::string strMessage = app.BuildFatalErrorMessage(c.hr);
        const std::string strShown = c.bTranslated ? "<" + std::string(c.szText) + ">" : std::string(c.szText);
        // A prefix test: only the first strShown.size() characters are compared, so whatever
        // follows the text does not matter here.
        EXPECT_EQ(strMessage.compare(0, strShown.size(), strShown), 0) << strMessage;
        // The closing sentence is translated on its own for every code, also where the message
        // itself is not, and the blank line before it stays outside the brackets.
        const std::string strEnd = "\n\n<This screensaver will now exit.>";
        // Has to stop the test when it fails: with a shorter message the subtraction below would
        // wrap around and substr would throw.
        ASSERT_GE(strMessage.size(), strEnd.size());
        EXPECT_EQ(strMessage.substr(strMessage.size() - strEnd.size()), strEnd) << strMessage;
    }
}

TEST(FatalErrorTests, HelpAndMailAddressesFollowTheirMessages)
{
    // The plain test application is needed here. With the marking one a ">" would stand between
    // "refer to " and the address, and the searches below would find nothing.
    CTestApplication app;
    for (HRESULT hr : {APPERR_NO_COMPATIBLE_DEVICES, APPERR_NO_HARDWARE_DEVICE})
        EXPECT_NE(app.BuildFatalErrorMessage(hr).find("Please refer to http"), std::string::npos);
    EXPECT_NE(app.BuildFatalErrorMessage(APPERR_WALLPAPER_FAILED).find("Please write us at support@"),
              std::string::npos);
    // Compared whole, which shows that nothing comes between the text and the closing sentence
    // when a code has no address.
    EXPECT_EQ(app.BuildFatalErrorMessage(APPERR_RESET_FAILED),
              "Could not reset the Direct3D device.\n\nThis screensaver will now exit.");
}

TEST(FatalErrorTests, CodesWithoutARowGetTheGenericMessage)
{
    const char* const szGeneric = "Generic application error. Enable\ndebug output for detailed information.";
    // The casts give the list a single type, as the two hexadecimal literals are unsigned. Success
    // and a genuine Direct3D error get the generic text too, as neither has a row.
    for (HRESULT hr : {HRESULT(0x82000002), HRESULT(0x8200000E), E_FAIL, S_OK, D3DERR_DEVICELOST})
        EXPECT_EQ(CD3DApplication::GetFatalErrorText(hr), szGeneric) << std::hex << hr;
}

// In testing mode no box appears (it would stop the run): the text goes to the log, and the main
// window is asked to close as always.
TEST(FatalErrorTests, ShowFatalErrorLogsAndClosesTheMainWindow)
{
    CTestApplication app;
    ASSERT_TRUE(app.IsTestingMode());
    CLogWatch log;
    // The test has made no main window yet, so this first call covers the log line and the
    // returned code, which is the one passed in.
    EXPECT_EQ(app.ShowFatalError(APPERR_MEDIA_NOT_FOUND), APPERR_MEDIA_NOT_FOUND);
    EXPECT_EQ(log.Count("Fatal error 0x8200000B: Could not load required media."), 1) << log.GetNewText();

    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "MariveloFatalErrorTest";
    RegisterClassA(&wc);
    app.m_hMainWnd =
        CreateWindowA(wc.lpszClassName, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(app.m_hMainWnd, nullptr);
    // Set beforehand so that the check after the call shows ShowFatalError clearing it.
    app.m_bRenderActive = 1;
    app.ShowFatalError(APPERR_RESET_FAILED);
    EXPECT_FALSE(app.m_bRenderActive);
    MSG msg = {};
    // Only a posted WM_CLOSE can be found here. A sent one would go straight to DefWindowProcA,
    // which destroys the window. Taking the message off the queue without dispatching it keeps the
    // window alive for the DestroyWindow below.
    EXPECT_TRUE(PeekMessageA(&msg, app.m_hMainWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    DestroyWindow(app.m_hMainWnd);
    // Leaves the application without a handle to a window that is gone.
    app.m_hMainWnd = nullptr;
}

// ------------------------------------------------------------------------------------------------
// Process helpers

TEST(ProcessHelperTests, CutAfterLastBackslashKeepsTheFolder)
{
    // Only a backslash counts as a separator. In "C:\Apps\x.exe" the last one is at index 7, so
    // the first 8 characters stay; a path with forward slashes has none and ends up empty, like a
    // bare file name.
    struct TCase
    {
        const char* szPath;
        const char* szExpected;
    } const cases[] = {
        {"C:\\Apps\\x.exe", "C:\\Apps\\"},
        {"C:\\Apps\\Sub\\", "C:\\Apps\\Sub\\"},
        {"C:\\x.exe", "C:\\"},
        {"\\\\server\\share\\x.exe", "\\\\server\\share\\"},
        {"x.exe", ""},
        {"C:/Apps/x.exe", ""},
        {"", ""},
    };
    for (const TCase& c : cases)
    {
        // The cut is made in place, so each literal is copied to a writable buffer first. A new
        // row must fit in 64 characters with its terminator.
        char szPath[64];
        strcpy(szPath, c.szPath);
        CD3DApplication::CutAfterLastBackslash(szPath);
        EXPECT_STREQ(szPath, c.szExpected) << c.szPath;
    }
}

TEST(ProcessHelperTests, ModuleDirectoryIsTheProgramsFolderWithItsBackslash)
{
    char szProgram[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, szProgram, MAX_PATH), 0u);
    const std::string strDirectory = CD3DApplication::GetModuleDirectory();
    // Must end the test on failure, since back() on an empty string is undefined.
    ASSERT_FALSE(strDirectory.empty());
    EXPECT_EQ(strDirectory.back(), '\\');
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // program's path begins with the folder.
    EXPECT_EQ(std::string(szProgram).rfind(strDirectory, 0), 0u) << szProgram;
    // What remains after the folder must be exactly the file name, so renaming the test program
    // means changing this line.
    EXPECT_EQ(std::string(szProgram).substr(strDirectory.size()), "D3DApplicationTests.exe");
}
}

// ------------------------------------------------------------------------------------------------
// Fatal start-up exits leave the display as they found it

namespace
{
// A snapshot of the desktop mode and gamma ramp, taken before the fatal exits and after each one
// to be compared.
struct TDisplayState
{
    DWORD dwWidth, dwHeight, dwBitsPerPixel;
    bool bHasRamp;
    // Three channels of 256 entries, as GetDeviceGammaRamp fills them; meaningful only when
    // bHasRamp is true.
    WORD ramp[3][256];
};

TDisplayState ReadDisplayState()
{
    DEVMODEA mode = {};
    // EnumDisplaySettingsA requires the structure's size to be set before the call.
    mode.dmSize = sizeof(mode);
    EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode);
    TDisplayState state = {mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel, false, {}};
    HDC hScreen = GetDC(nullptr);
    state.bHasRamp = GetDeviceGammaRamp(hScreen, state.ramp) != FALSE;
    ReleaseDC(nullptr, hScreen);
    return state;
}

// What the device went through is written where the parent reads it: the child's error output.
void ReportDeviceEnd(const CCountingDevice& device)
{
    fprintf(stderr, "device released after %u resets, the last %s\n", device.m_uResets,
            device.m_bLastResetWindowed ? "to a window" : "full screen");
    // Pushes the line out before the process goes on to exit, as the parent matches it against the
    // expected device end.
    fflush(stderr);
}

// Gives up the caller's reference to the real device, so the wrapper must hold its own; the caller
// goes on with the returned wrapper in its place.
IDirect3DDevice9* WrapDevice(IDirect3DDevice9* pDevice)
{
    CCountingDevice* pCounting = new CCountingDevice(pDevice);
    pDevice->Release();
    pCounting->m_pfnOnLastRelease = ReportDeviceEnd;
    return pCounting;
}

// A full-screen device with a dark gamma ramp of its own, then the start-up failure of the case.
// On Xvfb neither the mode (Wine cannot switch it; there is no other) nor the ramp (there is no
// gamma) can show a display left as the device had it, so the device itself tells how it ended:
// reset to a window, which gives the desktop its mode back, and released, which gives the ramp
// back. The mode and, where the display has one, the ramp are compared all the same.
class CFullScreenFailureApplication : public CTestApplication
{
public:
    // The exit code selects the failure: wallpaper mode for one, refused device creation for
    // another, and a depth format set later in InitApplication for the third. The ramp rises to
    // 255 * 128 = 32640, about half of the full 65535, which makes it dark and unlike an ordinary
    // one.
    explicit CFullScreenFailureApplication(EAppExitCode code) : CTestApplication("/TESTINGMODE=1,0,0"), m_code(code)
    {
        m_bBlankOtherMonitors = 0;
        m_bWallpaperMode = code == APPEXIT_WALLPAPER_FAILED;
        for (int i = 0; i < 256; ++i)
            m_ramp.red[i] = m_ramp.green[i] = m_ramp.blue[i] = WORD(i * 128);
        // The script keeps a pointer to a member of this object, so the ramp must stay in place
        // while the script is in use.
        m_script.pGammaRamp = &m_ramp;
        m_script.pfnWrapDevice = WrapDevice;
        if (code == APPEXIT_DEVICE_CREATION_FAILED)
            for (size_t i = 0; i < 4; ++i)
                m_script.failures[i] = D3DERR_NOTAVAILABLE;
    }
    // Relies on m_pD3D and m_Adapters being filled when it runs. It picks the full-screen mode,
    // then puts the forwarding object in place of m_pD3D, so that devices created through it
    // afterwards follow the script.
    HRESULT InitApplication() override
    {
        m_bWindowedDevice = 0;
        D3DDeviceInfo& device = m_Adapters[0].Devices[0];
        device.CurrentMode = FindModeIndex(0, 1024, 768, 0, D3DFMT_X8R8G8B8);
        if (m_code == APPEXIT_DEPTH_STENCIL_FAILED)
        {
            // Multi-monitor mode makes its depth buffer itself, of the mode's format: llvmpipe
            // has no D32.
            m_bMultiMonitorMode = 1;
            m_script.bOneHeadGroups = true;
            device.Modes[device.CurrentMode].DepthStencilFormat = D3DFMT_D32;
        }
        m_pD3D = new CForwardingD3D(m_pD3D, &m_script);
        return S_OK;
    }

private:
    EAppExitCode m_code;
    D3DGAMMARAMP m_ramp;
    TCreateDeviceScript m_script;
};

struct TFatalExitCase
{
    EAppExitCode code;
    const char* szLine;       // the failure's own log line
    // Used as a pattern looked for anywhere in the child's error output; an empty one matches any
    // output.
    const char* szDeviceEnd;  // what the device reports of its end (nothing without a device)
    bool bFullScreen;         // the first attempt made the device: full screen
};
} // namespace

TEST(FatalExitDeathTests, EveryStartUpExitLeavesTheDisplayAsItFoundIt)
{
    const TFatalExitCase cases[] = {
        {APPEXIT_DEVICE_CREATION_FAILED, "Can't CreateDevice: D3DERR_NOTAVAILABLE!\n", "", false},
        {APPEXIT_DEPTH_STENCIL_FAILED, "ERROR: Failed to create depth stencil surface: ",
         "device released after 1 resets, the last to a window", true},
        {APPEXIT_WALLPAPER_FAILED, "Failed to setup wallpaper\n", "device released after 1 resets, the last to a window",
         true},
    };
    // Read once, before the first child runs, so every case is held against the same starting
    // state.
    const TDisplayState before = ReadDisplayState();
    CTempFolder folder("MariveloFatalExit");
    for (const TFatalExitCase& c : cases)
    {
        SCOPED_TRACE(int(c.code));
        const std::string strLog = folder.PathOf("exit.log");
        // The block runs in a child process, so the parent sees only its exit code, its error
        // output, the log file and the display. Should Create return instead of exiting, the check
        // fails.
        EXPECT_EXIT(
            {
                g_log.Open(strLog);
                CFullScreenFailureApplication app(c.code);
                app.Create(GetModuleHandleA(nullptr));
            },
            ::testing::ExitedWithCode(c.code), c.szDeviceEnd);
        const std::string strText = ReadFile(strLog);
        // Removed so that the next case, which uses the same name, reads only its own lines.
        DeleteFileA(strLog.c_str());
        EXPECT_NE(strText.find(c.szLine), std::string::npos) << strText;
        EXPECT_NE(strText.find("Exiting with code " + std::to_string(int(c.code))), std::string::npos) << strText;
        // The left side is true when neither creation error was logged. For the device creation
        // case one of them is there, which gives false and matches bFullScreen; the other two
        // cases must log neither.
        EXPECT_EQ(strText.find("ERROR: Failed to create device") == std::string::npos &&
                      strText.find("ERROR: Failed to create multihead device") == std::string::npos,
                  c.bFullScreen)
            << strText;

        const TDisplayState after = ReadDisplayState();
        EXPECT_EQ(after.dwWidth, before.dwWidth);
        EXPECT_EQ(after.dwHeight, before.dwHeight);
        EXPECT_EQ(after.dwBitsPerPixel, before.dwBitsPerPixel);
        EXPECT_EQ(after.bHasRamp, before.bHasRamp);
        // The ramps are compared only when both reads succeeded, as otherwise their contents say
        // nothing about the display.
        if (before.bHasRamp && after.bHasRamp)
        {
            EXPECT_EQ(memcmp(after.ramp, before.ramp, sizeof(before.ramp)), 0);
        }
    }
}
