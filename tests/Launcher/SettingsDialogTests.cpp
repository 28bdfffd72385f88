// The settings dialog in the launcher's own process, found by process id and driven by
// messages as a user would: value labels, enable rules, OK with the key it writes and the reload
// message, Cancel and the close box, and one screenshot per language checked against the template.
#include "Launcher/LoopbackServer.h"
#include "Launcher/MakerValue.h"
#include "Launcher/ProductKey.h"

#include "Engine/Languages.h"
#include "Engine/WinUtils.h"

#include <commctrl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
void Pump(DWORD dwMilliseconds)
{
    // The unsigned difference stays right when the tick counter wraps: start 0xFFFFFFF0 and now
    // 0x10 give 32 ms.
    const DWORD dwStart = GetTickCount();
    do
    {
        MSG msg;
        // The null window handle takes messages for every window of this thread. Since the loop
        // tests its time at the end, even Pump(0) empties the queue once.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Sleeps at most 10 ms and wakes early on new input, so the loop neither spins nor leaves
        // a message lying for long.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - dwStart < dwMilliseconds);
}

// A hidden top-level window of the renderer's class that notes the reload messages it gets.
class CRendererStandIn
{
public:
    CRendererStandIn()
    {
        // The system gives every process the same number for the same string, which lets this
        // window recognise a message registered elsewhere. It has to be known before the window
        // can receive anything.
        s_uReload = RegisterWindowMessageA("QuorvantisReloadRegInfoMessage");
        WNDCLASSA wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "Direct3D Window";
        RegisterClassA(&wc);
        m_hWnd = CreateWindowExA(0, "Direct3D Window", "stand-in", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        s_received.clear();
    }
    ~CRendererStandIn() { DestroyWindow(m_hWnd); }
    static std::vector<std::pair<WPARAM, LPARAM>> s_received;

private:
    static LRESULT CALLBACK Proc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        // The message number is known at run time only, so it cannot be a case label.
        if (uMsg == s_uReload)
            s_received.emplace_back(wParam, lParam);
        // Creation messages come through here too; without the default answer to WM_NCCREATE the
        // window would not be made.
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    static UINT s_uReload;
    HWND m_hWnd;
};
std::vector<std::pair<WPARAM, LPARAM>> CRendererStandIn::s_received;
UINT CRendererStandIn::s_uReload = 0;

// The launcher started with "/c" as a process of its own, and its dialog found by the process id.
class CDialogProcess
{
public:
    // Starts the process and looks for the dialog for up to 30 seconds. If either fails, the
    // dialog handle stays null, so a test must check Dialog() before it sends anything.
    CDialogProcess()
    {
        // The build names the program by its Unix path; Wine's drive Z: is the root.
        std::string strPath = std::string("Z:") + MARIVELO_LAUNCHER_PATH;
        for (char& c : strPath)
            if (c == '/')
                c = '\\';
        // The quotes keep a path with spaces together as one argument. CreateProcessA wants a
        // writable command line, hence the pointer to the string's own buffer.
        std::string strCommand = "\"" + strPath + "\" /c";
        STARTUPINFOA si = {};
        si.cb = sizeof(si);
        const DWORD dwStart = GetTickCount();
        if (!CreateProcessA(strPath.c_str(), &strCommand[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi))
            return;
        while (!m_hDialog && GetTickCount() - dwStart < 30000)
        {
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(this));
            if (!m_hDialog)
                Pump(50);
        }
        std::printf("settings dialog open after %lu ms\n", static_cast<unsigned long>(GetTickCount() - dwStart));
    }
    // Runs also when a failed ASSERT leaves the test early; a process still open then is ended
    // here so that its dialog cannot linger into the next test.
    ~CDialogProcess()
    {
        // The process information starts zeroed, so a null handle means that CreateProcessA failed
        // and there is nothing to close.
        if (!m_pi.hProcess)
            return;
        if (WaitForSingleObject(m_pi.hProcess, 0) != WAIT_OBJECT_0)
            TerminateProcess(m_pi.hProcess, 1);
        CloseHandle(m_pi.hProcess);
        CloseHandle(m_pi.hThread);
    }
    HWND Dialog() const { return m_hDialog; }
    HWND Item(int nId) const { return GetDlgItem(m_hDialog, nId); }

    // Pumps this thread's messages until the host ends; its exit code, or -1 on time-out.
    int WaitForExit()
    {
        const DWORD dwStart = GetTickCount();
        while (WaitForSingleObject(m_pi.hProcess, 0) != WAIT_OBJECT_0)
        {
            // The process is left running on time-out; the destructor ends it.
            if (GetTickCount() - dwStart > 20000)
                return -1;
            Pump(20);
        }
        // Messages posted shortly before the process ended may still be queued, so they are
        // dispatched before a test looks at the received list.
        Pump(200);
        DWORD dwCode = 0;
        GetExitCodeProcess(m_pi.hProcess, &dwCode);
        return int(dwCode);
    }

private:
    static BOOL CALLBACK FindDialog(HWND hWnd, LPARAM lParam)
    {
        auto* pThis = reinterpret_cast<CDialogProcess*>(lParam);
        DWORD dwProcess = 0;
        GetWindowThreadProcessId(hWnd, &dwProcess);
        char szClass[64] = {};
        GetClassNameA(hWnd, szClass, sizeof(szClass));
        // #32770 is the system's class for dialogs. The process id rules out other programs'
        // dialogs, and the visibility test skips one that is still being set up.
        if (dwProcess == pThis->m_pi.dwProcessId && std::string(szClass) == "#32770" && IsWindowVisible(hWnd))
        {
            pThis->m_hDialog = hWnd;
            // FALSE ends the enumeration at the first match; TRUE below moves on to the next
            // window.
            return FALSE;
        }
        return TRUE;
    }
    PROCESS_INFORMATION m_pi = {};
    HWND m_hDialog = nullptr;
};

// For another process's window GetWindowTextW returns the caption kept by the system, which suits
// labels, buttons and group boxes but would not give an edit field's contents. Text beyond 511
// characters is cut off.
std::wstring Text(HWND hWnd)
{
    wchar_t szText[512] = {};
    GetWindowTextW(hWnd, szText, 512);
    return szText;
}

// TBM_SETPOS moves the thumb without telling the parent, so the scroll message of a drag is sent
// by hand, with the position in the high word. Both calls are synchronous: when this returns, the
// dialog has handled the move and its label can be read.
void MoveTrackbar(const CDialogProcess& dialog, int nId, int nPosition)
{
    SendMessageW(dialog.Item(nId), TBM_SETPOS, TRUE, nPosition);
    SendMessageW(dialog.Dialog(), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, nPosition),
                 reinterpret_cast<LPARAM>(dialog.Item(nId)));
}

// CB_SETCURSEL sends no notification either, so the selection is made first and the dialog is then
// told of it. The index counts from zero.
void ConfirmComboItem(const CDialogProcess& dialog, int nId, int nIndex)
{
    SendMessageW(dialog.Item(nId), CB_SETCURSEL, WPARAM(nIndex), 0);
    SendMessageW(dialog.Dialog(), WM_COMMAND, MAKEWPARAM(nId, CBN_SELENDOK), reinterpret_cast<LPARAM>(dialog.Item(nId)));
}

class SettingsDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_server.Start());
        // The address needs the port, which is asked for after the server has started; that is why
        // this value is held by pointer and not built with the other members.
        m_pAnalyticsHost = std::make_unique<CMakerValue>(
            "AnalyticsServer", FormatString("http://localhost:%u", m_server.Port()).c_str());
        // Starting from an empty key makes the untouched settings show their defaults, which the
        // expected values and texts below depend on.
        DeleteProductKey();
    }
    void TearDown() override { DeleteProductKey(); }

    CMakerValue m_enableAnalytics{"DisableAnalytics", nullptr};
    // Members go in reverse order, so the value that names the server's address is destroyed
    // before the server itself.
    CLoopbackServer m_server;
    std::unique_ptr<CMakerValue> m_pAnalyticsHost;
};
}

TEST_F(SettingsDialog, OkWritesTheTreeAndTellsTheRenderer)
{
    // No step below touches this value. It stands again in the expected map, so OK has to leave it
    // at 7.
    SetProductValue("UWWaveCount", "2: 7");
    CRendererStandIn renderer;
    CDialogProcess dialog;
    ASSERT_TRUE(dialog.Dialog());

    // 1044 is the music slider and 1045 its label; the label has to follow the slider at once,
    // before OK.
    MoveTrackbar(dialog, 1044, 37);
    EXPECT_EQ(L"Music volume: 37%", Text(dialog.Item(1045)));
    EXPECT_TRUE(IsWindowEnabled(dialog.Item(1033)));
    // Clears the "Enable sounds" box, which has to disable the sounds slider 1033 and its label
    // 1029. The key stores the opposite sense, so the cleared box is expected as DisableSound 1.
    SendMessageW(dialog.Item(1022), BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(dialog.Item(1033)));
    EXPECT_FALSE(IsWindowEnabled(dialog.Item(1029)));
    ConfirmComboItem(dialog, 1046, 2);   // 16:9
    EXPECT_TRUE(SnapshotProductKey().count("MusicVolumePercentage") == 0) << "nothing is written before OK";

    SendMessageW(dialog.Item(IDOK), BM_CLICK, 0, 0);
    // The process has ended by now, so the snapshot that follows cannot miss a late write.
    ASSERT_EQ(0, dialog.WaitForExit());

    const TKeySnapshot key = SnapshotProductKey();
    // The steps above account for music 37, DisableSound 1 and aspect ratio 2, and the seed for
    // UWWaveCount 7. The rest is what OK writes for settings nobody changed; the sounds volume
    // stays 100 although sound is off.
    const std::map<std::string, std::string> expected = {
        {"MusicVolumePercentage", "2: 37"}, {"DisableSound", "2: 1"}, {"MonitorAspectRatio", "2: 2"},
        {"EnableMultiMonitorMode", "2: 1"}, {"ShowBlackScreens", "2: 1"}, {"ShowFPS", "2: 0"},
        {"GammaControl", "2: 50"}, {"DisableOnMouseActivate", "2: 1"}, {"SoundsVolumePercentage", "2: 100"},
        {"DisableMusic", "2: 0"}, {"WidescreenMode", "2: 0"}, {"UseDesktopRes", "2: 1"},
        {"HighQualityTextures", "2: 1"}, {"ModeWidth", "2: 640"}, {"ModeHeight", "2: 480"},
        {"ModeFormat", "2: 23"}, {"EnableEnvWater", "2: 0"}, {"EnableProjTextures", "2: 1024"},
        {"SwitchPeriod", "2: 15"}, {"UWWaveCount", "2: 7"}};
    // Looks up the listed names one by one, so a further value in the key does not fail the test.
    for (const auto& e : expected)
        EXPECT_EQ(e.second, ProductText(key, e.first)) << e.first;
    // Fatal on purpose, because the next two lines read element 0.
    ASSERT_EQ(1u, CRendererStandIn::s_received.size());
    EXPECT_EQ(0u, CRendererStandIn::s_received[0].first);
    EXPECT_EQ(0, CRendererStandIn::s_received[0].second);

    // The usage report of the survey reached the loopback collection server.
    std::vector<std::string> hits = m_server.WaitForRequests(2, 10000);
    // The report may be any of the requests, so all are searched. %2F is an encoded slash: the
    // page is Marivelo/Settings.
    bool bReport = false;
    for (const std::string& hit : hits)
        bReport = bReport || hit.find("dl=Marivelo%2FSettings") != std::string::npos;
    EXPECT_TRUE(bReport);
}

TEST_F(SettingsDialog, CancelAndTheCloseBoxLeaveTheKeyAsItWas)
{
    // Cancel is sent and returns once handled, while the close command is posted and returns at
    // once; in both cases WaitForExit does the waiting.
    const struct
    {
        const char* szWay;
        std::function<void(const CDialogProcess&)> close;
    } ways[] = {
        {"Cancel", [](const CDialogProcess& d) { SendMessageW(d.Item(IDCANCEL), BM_CLICK, 0, 0); }},
        {"close box", [](const CDialogProcess& d) { PostMessageW(d.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE(way.szWay);
        // A value other than the default of 80, so the label check below shows that the dialog
        // reads the key.
        SetProductValue("MusicVolumePercentage", "2: 50");
        SetProductValue("UWWaterSpeed", "1: 0.25");
        // Taken before the process starts, so a default written while the dialog opens would count
        // as a change too.
        const TKeySnapshot before = SnapshotProductKey();
        CRendererStandIn renderer;
        CDialogProcess dialog;
        ASSERT_TRUE(dialog.Dialog());
        EXPECT_EQ(L"Music volume: 50%", Text(dialog.Item(1045)));
        // Gives the dialog two changes to throw away; without them an unchanged key would prove
        // little.
        MoveTrackbar(dialog, 1044, 37);
        SendMessageW(dialog.Item(1022), BM_CLICK, 0, 0);
        way.close(dialog);
        ASSERT_EQ(0, dialog.WaitForExit());
        EXPECT_TRUE(before == SnapshotProductKey());
        EXPECT_TRUE(CRendererStandIn::s_received.empty());
    }
}

namespace
{
// The kind decides how much of a control's width its text may use, and whether its height is
// compared at all.
enum TKind
{
    Check,
    Group,
    Button,
    Label,
    Combo,
    Trackbar
};

// The template's controls in template order: kind, template text (a translation key), rectangle.
const struct TControl
{
    // Controls without an id of their own share -1, so the test matches entries to windows by
    // position and the order of this table matters.
    int nId;
    TKind kind;
    // An empty string means the control's text is not checked, as for combo boxes and sliders.
    const char* szText;
    // In dialog units, not pixels: a quarter of the font's base width across and an eighth of its
    // base height down.
    int x, y, cx, cy;
} TemplateControls[] = {
    {1012, Check, "Use desktop settings", 10, 16, 114, 10},
    {1014, Group, "Video mode selection", 7, 7, 119, 39},
    {1, Button, "OK", 296, 11, 53, 14},
    {2, Button, "Cancel", 296, 30, 53, 14},
    {1001, Combo, "", 10, 28, 114, 100},
    {-1, Group, "Products", 7, 145, 342, 22},
    {1027, Label, "Please take a look at our web site for more great 3D screensavers", 12, 154, 240, 10},
    {1029, Label, "Sounds volume: %.01i%%", 125, 115, 90, 8},
    {1022, Check, "Enable sounds", 10, 114, 85, 10},
    {1033, Trackbar, "", 216, 114, 131, 12},
    {-1, Group, "Options", 7, 47, 342, 55},
    {1023, Check, "Exit on mouse move", 10, 70, 110, 10},
    {6, Button, "Visit...", 268, 151, 77, 14},
    {1042, Label, "Gamma control: %.2f", 125, 57, 87, 9},
    {1043, Trackbar, "", 216, 56, 131, 12},
    {1013, Check, "Show a blank screen on all monitors", 132, 16, 154, 10},
    {1002, Combo, "", 132, 28, 156, 60},
    {1015, Group, "Monitor selection", 129, 7, 162, 39},
    {1030, Check, "High texture quality", 10, 56, 102, 11},
    {-1, Group, "Sound options", 7, 103, 342, 41},
    {1045, Label, "Music volume: %.01i%%", 125, 129, 90, 8},
    {1032, Check, "Enable music", 10, 128, 87, 9},
    {1044, Trackbar, "", 216, 128, 131, 12},
    {1046, Combo, "", 220, 82, 123, 30},
    {-1, Label, "Monitor aspect ratio:", 125, 84, 88, 8},
    {1047, Check, "Widescreen emulation", 10, 84, 104, 8},
};

// What the dialog shows for a key with the defaults filled in (sounds 100, music 80, gamma 1.00).
std::wstring ExpectedText(const TControl& control)
{
    std::wstring strText = g_languages.TranslateW(control.szText);
    // Zeroed and filled to 255 characters at most, so the text stays terminated even when
    // _snwprintf fills the whole range and adds no terminator.
    wchar_t szText[256] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // These three texts are format strings: "%.01i%%" with 100 gives "100%", and "%.2f" with 1.0
    // gives "1.00". The gamma argument has to be a double to match its format. All other texts are
    // returned unformatted.
    if (control.nId == 1029)
        _snwprintf(szText, 255, strText.c_str(), 100);
    else if (control.nId == 1045)
        _snwprintf(szText, 255, strText.c_str(), 80);
    else if (control.nId == 1042)
        _snwprintf(szText, 255, strText.c_str(), 1.0);
    else
        return strText;
#pragma GCC diagnostic pop
    return szText;
}

struct TScreenCopy
{
    int cx = 0, cy = 0;
    std::vector<DWORD> pixels;   // top-down 0x00RRGGBB
    // Rows lie end to end without padding: in a copy 500 wide, At(2, 3) reads element 1502. The
    // caller keeps x and y in range, and the mask drops the unused top byte.
    DWORD At(int x, int y) const { return pixels[size_t(y) * size_t(cx) + size_t(x)] & 0xFFFFFF; }
};

// Takes screen coordinates and copies what is visible there, so a window lying over the dialog
// would end up in the picture.
TScreenCopy CopyFromScreen(const RECT& rc)
{
    TScreenCopy copy;
    copy.cx = rc.right - rc.left;
    copy.cy = rc.bottom - rc.top;
    copy.pixels.resize(size_t(copy.cx) * size_t(copy.cy));
    HDC hScreen = GetDC(nullptr);
    HDC hMemory = CreateCompatibleDC(hScreen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = copy.cx;
    // A negative height makes the rows run from the top down, the order At counts in.
    info.bmiHeader.biHeight = -copy.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* pBits = nullptr;
    HBITMAP hBitmap = CreateDIBSection(hMemory, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
    BitBlt(hMemory, 0, 0, copy.cx, copy.cy, hScreen, rc.left, rc.top, SRCCOPY);
    // GDI may hold drawing calls back in a batch; the copy has to be finished before the bits are
    // read directly.
    GdiFlush();
    std::memcpy(copy.pixels.data(), pBits, copy.pixels.size() * 4);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(hMemory, hOld);
    DeleteObject(hBitmap);
    DeleteDC(hMemory);
    ReleaseDC(nullptr, hScreen);
    return copy;
}

// A file that cannot be opened is passed over in silence: the picture is for people, and no check
// reads it.
void SaveBmp(const TScreenCopy& copy, const std::string& strFile)
{
    FILE* pFile = std::fopen(strFile.c_str(), "wb");
    if (!pFile)
        return;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = copy.cx;
    header.biHeight = -copy.cy;
    header.biPlanes = 1;
    header.biBitCount = 32;
    file.bfType = 0x4D42;
    // The pixels follow the two headers, 14 + 40 = 54 bytes in. A picture of 100 by 50 makes a
    // file of 54 + 20000 = 20054 bytes.
    file.bfOffBits = sizeof(file) + sizeof(header);
    file.bfSize = DWORD(file.bfOffBits + copy.pixels.size() * 4);
    std::fwrite(&file, sizeof(file), 1, pFile);
    std::fwrite(&header, sizeof(header), 1, pFile);
    std::fwrite(copy.pixels.data(), 4, copy.pixels.size(), pFile);
    std::fclose(pFile);
}
}

// Per language: the dialog as the screen shows it, saved under build/shots, against the template.
TEST_F(SettingsDialog, EachLanguageFitsTheTemplate)
{
    // The path is relative to the test's working folder. The call fails harmlessly when the folder
    // is already there.
    CreateDirectoryA("..\\..\\shots", nullptr);
    for (const char* szLanguage : {"en", "de", "fr", "ru"})
    {
        SCOPED_TRACE(szLanguage);
        // The key carries the language to the launcher, while the next two calls select it in this
        // process; ExpectedText translates here, so both sides must agree.
        SetProductValue("Language", std::string("3: ") + szLanguage);
        ASSERT_TRUE(g_languages.SelectLanguage(szLanguage));
        ASSERT_TRUE(g_languages.SelectTextBlock("Screensaver Settings Dialog"));
        CDialogProcess dialog;
        ASSERT_TRUE(dialog.Dialog());
        // The picture comes from the screen, so the dialog has to lie on top before it is copied.
        SetForegroundWindow(dialog.Dialog());
        Pump(700);
        // Painted to the end before the copy: on a loaded machine a control could still be
        // waiting for its WM_PAINT when the screen was read.
        RedrawWindow(dialog.Dialog(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Pump(300);

        RECT rcClient;
        GetClientRect(dialog.Dialog(), &rcClient);
        POINT origin = {0, 0};
        ClientToScreen(dialog.Dialog(), &origin);
        RECT rcScreen = {origin.x, origin.y, origin.x + rcClient.right, origin.y + rcClient.bottom};
        const TScreenCopy copy = CopyFromScreen(rcScreen);
        SaveBmp(copy, FormatString("..\\..\\shots\\SettingsDialog-%s.bmp", szLanguage));

        // The template's font and its dialog units, as the system computes them.
        HDC hDC = GetDC(nullptr);
        // Eight points in pixels: at 96 dpi MulDiv(8, 96, 72) is 11. The minus sign asks for that
        // character height without the internal leading.
        HFONT hFont = CreateFontW(-MulDiv(8, GetDeviceCaps(hDC, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                                  DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg");
        HGDIOBJ hOld = SelectObject(hDC, hFont);
        SIZE letters;
        GetTextExtentPoint32W(hDC, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
        TEXTMETRICW metrics;
        GetTextMetricsW(hDC, &metrics);
        // The average letter width, rounded: if the 52 letters measure 312 pixels, 312 / 26 = 12
        // and (12 + 1) / 2 = 6. With a base of 6 by 13, a control at 10, 16 in the template
        // belongs at pixel 15, 26.
        const int nBaseX = (letters.cx / 26 + 1) / 2, nBaseY = metrics.tmHeight;

        size_t nIndex = 0;
        // Children come in z-order, which for a fresh dialog is the template's order. The walk
        // stops at the end of the table or of the children, and the count after the loop catches a
        // dialog with too few.
        for (HWND hChild = GetWindow(dialog.Dialog(), GW_CHILD); hChild && nIndex < std::size(TemplateControls);
             hChild = GetWindow(hChild, GW_HWNDNEXT), ++nIndex)
        {
            const TControl& control = TemplateControls[nIndex];
            SCOPED_TRACE(FormatString("control %d (%s)", control.nId, control.szText));
            // An id of -1 can come back as 65535; the cast to short turns it into -1 again.
            EXPECT_EQ(control.nId, short(GetDlgCtrlID(hChild)));
            RECT rc;
            GetWindowRect(hChild, &rc);
            // Converts the rectangle, as two points, from screen to client coordinates, the ones
            // used by the template and the copied picture.
            MapWindowPoints(nullptr, dialog.Dialog(), reinterpret_cast<POINT*>(&rc), 2);
            EXPECT_NEAR(MulDiv(control.x, nBaseX, 4), rc.left, 1);
            EXPECT_NEAR(MulDiv(control.y, nBaseY, 8), rc.top, 1);
            EXPECT_NEAR(MulDiv(control.cx, nBaseX, 4), rc.right - rc.left, 1);
            // A combo box's template height includes its drop-down list, so it does not match the
            // closed control.
            if (control.kind != Combo)
            {
                EXPECT_NEAR(MulDiv(control.cy, nBaseY, 8), rc.bottom - rc.top, 1);
            }
            if (!control.szText[0])
                continue;

            const std::wstring strText = Text(hChild);
            EXPECT_EQ(ExpectedText(control), strText);
            RECT rcText = {0, 0, 0, 0};
            // DT_CALCRECT measures without drawing, in the template font selected above and on one
            // line, so text that is too long shows as extra width.
            DrawTextW(hDC, strText.c_str(), -1, &rcText, DT_CALCRECT | DT_SINGLELINE);
            int nRoom = rc.right - rc.left;
            // Check boxes lose the box and a gap, group boxes two base widths, buttons their
            // edges; labels may use it all. A check box 110 units wide at base 6 has 165 pixels,
            // and with a 13 pixel box 149 remain.
            if (control.kind == Check)
                nRoom -= GetSystemMetrics(SM_CXMENUCHECK) + 3;
            else if (control.kind == Group)
                nRoom -= 2 * nBaseX;
            else if (control.kind == Button)
                nRoom -= 4;
            EXPECT_LE(rcText.right, nRoom) << "text wider than its control";

            // Text pixels: ones inside the control's rectangle far from the dialog's face colour
            // (disabled text is grey, enabled black).
            auto lum = [](DWORD c) { return int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF); };
            // A pixel near the lower left corner, outside every control in the table, gives the
            // face colour.
            const int nFace = lum(copy.At(2, copy.cy - 2));
            int nDark = 0;
            // Clamped to the picture, since At does not check its arguments.
            for (int y = std::max(0L, rc.top); y < std::min<LONG>(copy.cy, rc.bottom); ++y)
                for (int x = std::max(0L, rc.left); x < std::min<LONG>(copy.cx, rc.right); ++x)
                {
                    // The sums cover three channels, so this asks for an average of 40 a channel:
                    // on a face of 240, 240, 240 (720) a pixel counts when its sum is below 600.
                    if (nFace - lum(copy.At(x, y)) > 3 * 40)
                        ++nDark;
                }
            EXPECT_GT(nDark, 10) << "no text to be seen";
        }
        EXPECT_EQ(std::size(TemplateControls), nIndex);
        SelectObject(hDC, hOld);
        DeleteObject(hFont);
        ReleaseDC(nullptr, hDC);

        // Closes this language's dialog so that the next pass starts a fresh process, which reads
        // the new language.
        SendMessageW(dialog.Item(IDCANCEL), BM_CLICK, 0, 0);
        EXPECT_EQ(0, dialog.WaitForExit());
    }
}
