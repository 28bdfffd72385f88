// The fatal-error message, what ShowFatalError does besides its box, and the process helpers.
#include "D3DApplication/ApplicationTestHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
struct TMessageCase
{
    HRESULT hr;
    const char* szText;
    bool bTranslated;
};

// Marks what went through the translation.
class CTranslatingApplication : public CTestApplication
{
public:
    std::string Translate(const std::string& strText) override { return "<" + strText + ">"; }
};

TEST(FatalErrorTests, EachCodeHasItsMessageTranslatedWhereTheUserReadsIt)
{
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
        EXPECT_EQ(strMessage.compare(0, strShown.size(), strShown), 0) << strMessage;
        const std::string strEnd = "\n\n<This screensaver will now exit.>";
        ASSERT_GE(strMessage.size(), strEnd.size());
        EXPECT_EQ(strMessage.substr(strMessage.size() - strEnd.size()), strEnd) << strMessage;
    }
}

TEST(FatalErrorTests, HelpAndMailAddressesFollowTheirMessages)
{
    CTestApplication app;
    for (HRESULT hr : {APPERR_NO_COMPATIBLE_DEVICES, APPERR_NO_HARDWARE_DEVICE})
        EXPECT_NE(app.BuildFatalErrorMessage(hr).find("Please refer to http"), std::string::npos);
    EXPECT_NE(app.BuildFatalErrorMessage(APPERR_WALLPAPER_FAILED).find("Please write us at support@"),
              std::string::npos);
    EXPECT_EQ(app.BuildFatalErrorMessage(APPERR_RESET_FAILED),
              "Could not reset the Direct3D device.\n\nThis screensaver will now exit.");
}

TEST(FatalErrorTests, CodesWithoutARowGetTheGenericMessage)
{
    const char* const szGeneric = "Generic application error. Enable\ndebug output for detailed information.";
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
    app.m_bRenderActive = 1;
    app.ShowFatalError(APPERR_RESET_FAILED);
    EXPECT_FALSE(app.m_bRenderActive);
    MSG msg = {};
    EXPECT_TRUE(PeekMessageA(&msg, app.m_hMainWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    DestroyWindow(app.m_hMainWnd);
    app.m_hMainWnd = nullptr;
}

// ------------------------------------------------------------------------------------------------
// Process helpers

TEST(ProcessHelperTests, CutAfterLastBackslashKeepsTheFolder)
{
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
    ASSERT_FALSE(strDirectory.empty());
    EXPECT_EQ(strDirectory.back(), '\\');
    EXPECT_EQ(std::string(szProgram).rfind(strDirectory, 0), 0u) << szProgram;
    EXPECT_EQ(std::string(szProgram).substr(strDirectory.size()), "D3DApplicationTests.exe");
}
}
