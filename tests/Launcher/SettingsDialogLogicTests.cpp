// The settings dialog inside the test's own process, modeless: its records surveyed again over a
// scripted Direct3D object with two monitors of one adapter group, and the controls' rules that
// one monitor on Wine cannot show (group entries, cut item texts), plus value labels and the
// stored aspect code the list does not hold.
#include "SettingsDlg.h"

#include "AppModule.h"
#include "Launcher/MakerValue.h"
#include "Launcher/ProductKey.h"
#include "Launcher/ScriptedD3D.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// Drives a real settings dialog by sending it the messages a user's actions would cause, then
// checks both its controls and the settings object behind them. The fixture empties the product
// key before and after each test, so values a test needs must be stored before Open. One test
// replaces the surveyed monitors with scripted ones and refills the list; the others use what the
// system reports.
std::wstring ItemText(HWND hCombo, int nIndex)
{
    wchar_t szText[256] = {};
    SendMessageW(hCombo, CB_GETLBTEXT, WPARAM(nIndex), reinterpret_cast<LPARAM>(szText));
    return szText;
}

std::wstring Text(HWND hWnd)
{
    wchar_t szText[256] = {};
    GetWindowTextW(hWnd, szText, 256);
    return szText;
}

class SettingsDialogLogic : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The dialog's trackbars come from the common controls, whose classes must be registered
        // before a dialog that uses them is created.
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        Ui::g_Module.Init(GetModuleHandleA(nullptr));
        DeleteProductKey();
    }
    void TearDown() override
    {
        // A test may stop before Open, or creation may fail, so both pointers are checked. The
        // window goes before the object, which still has to handle its last messages.
        if (m_pDialog && m_pDialog->m_hWnd)
            DestroyWindow(m_pDialog->m_hWnd);
        m_pDialog.reset();
        // The dialog posts WM_QUIT when it goes; it must not end a later test's loop.
        MSG msg;
        // Taking messages out without dispatching them is enough to discard the quit message too.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        {
        }
        DeleteProductKey();
        Ui::g_Module.Term();
    }
    HWND Open()
    {
        // Held by the fixture so that TearDown can still destroy the dialog when an assertion ends
        // the test early.
        m_pDialog = std::make_unique<CSettingsDlg>();
        return m_pDialog->Create(nullptr);
    }
    void Confirm(int nId, int nIndex)
    {
        HWND hCombo = GetDlgItem(m_pDialog->m_hWnd, nId);
        // CB_SETCURSEL sends the parent no notification, so CBN_SELENDOK follows by hand. The
        // selection comes first, because the handler should find the new choice in place.
        SendMessageW(hCombo, CB_SETCURSEL, WPARAM(nIndex), 0);
        SendMessageW(m_pDialog->m_hWnd, WM_COMMAND, MAKEWPARAM(nId, CBN_SELENDOK), reinterpret_cast<LPARAM>(hCombo));
    }

    CMakerValue m_disableAnalytics{"DisableAnalytics", "1"};
    std::unique_ptr<CSettingsDlg> m_pDialog;
};
}

TEST_F(SettingsDialogLogic, TwoMonitorsOfOneGroupOfferTheMasterEntries)
{
    HWND hDialog = Open();
    ASSERT_TRUE(hDialog);
    HWND hMonitors = GetDlgItem(hDialog, 1002);
    HWND hBlank = GetDlgItem(hDialog, 1013);
    // Wine: one monitor, so no choice.
    EXPECT_EQ(1, SendMessageW(hMonitors, CB_GETCOUNT, 0, 0));
    EXPECT_FALSE(IsWindowEnabled(hMonitors));
    EXPECT_FALSE(IsWindowEnabled(hBlank));

    TScriptedAdapter adapter;
    adapter.caps.NumberOfAdaptersInGroup = 2;
    adapter.caps.MaxSimultaneousTextures = 8;
    // The order matters below: 1024 x 768 becomes item 0 and 800 x 600 item 1 of the mode list.
    adapter.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}};
    CScriptedD3D d3d({adapter, adapter});
    // Replaces the monitor records made when the dialog opened; the list shows them only after
    // FillMonitorCombo.
    ASSERT_EQ(S_OK, m_pDialog->EnumerateDisplayModes(&d3d));
    // Both scripted adapters report the primary monitor, so the second needs another name to be
    // told apart. 120 characters are enough to overrun the item buffer.
    CopyCut(m_pDialog->m_Monitors[1].MonitorName, sizeof(m_pDialog->m_Monitors[1].MonitorName),
            std::string(120, 'N'));
    m_pDialog->FillMonitorCombo();

    // Two monitors give two plain entries, 0 and 1, followed by two master entries, 2 and 3.
    ASSERT_EQ(4, SendMessageW(hMonitors, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"Generic Non-PnP Monitor", ItemText(hMonitors, 0));
    EXPECT_EQ(std::wstring(ComboTextBufferSize - 1, L'N'), ItemText(hMonitors, 1)) << "cut to the buffer";
    EXPECT_EQ(L"Multi-monitor: Generic Non-PnP Monitor master", ItemText(hMonitors, 2));
    // The prefix uses 15 characters of the same buffer, so even less of the long name fits.
    EXPECT_EQ(ComboTextBufferSize - 1, ItemText(hMonitors, 3).size());
    EXPECT_EQ(0, ItemText(hMonitors, 3).find(L"Multi-monitor: NNN"));
    // "EnableMultiMonitorMode" defaults to 1 with monitor 0: its master entry is chosen.
    EXPECT_EQ(2, SendMessageW(hMonitors, CB_GETCURSEL, 0, 0));
    EXPECT_TRUE(IsWindowEnabled(hMonitors));
    EXPECT_FALSE(IsWindowEnabled(hBlank));

    // Item 1 is monitor 1 alone: the group mode goes off and hBlank becomes available.
    Confirm(1002, 1);
    EXPECT_EQ(0, m_pDialog->m_Settings.Get("EnableMultiMonitorMode").GetInt());
    EXPECT_EQ(1, m_pDialog->m_Settings.Get("CurMonitor").GetInt());
    EXPECT_TRUE(IsWindowEnabled(hBlank));
    // Item 3 is the master entry of monitor 1, so CurMonitor stays 1 while the group mode returns.
    Confirm(1002, 3);
    EXPECT_EQ(1, m_pDialog->m_Settings.Get("EnableMultiMonitorMode").GetInt());
    EXPECT_EQ(1, m_pDialog->m_Settings.Get("CurMonitor").GetInt());
    EXPECT_FALSE(IsWindowEnabled(hBlank));

    // Monitor 1's own mode goes to the numbered names.
    HWND hModes = GetDlgItem(hDialog, 1001);
    ASSERT_EQ(2, SendMessageW(hModes, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"800 x 600", ItemText(hModes, 1));
    // The names for monitor 1 end in its number, those for monitor 0 have no number. The 22
    // expected below is the value of D3DFMT_X8R8G8B8, the scripted mode's format.
    Confirm(1001, 1);
    EXPECT_EQ(800, m_pDialog->m_Settings.Get("ModeWidth1").GetInt());
    EXPECT_EQ(600, m_pDialog->m_Settings.Get("ModeHeight1").GetInt());
    EXPECT_EQ(22, m_pDialog->m_Settings.Get("ModeFormat1").GetInt());
    EXPECT_EQ(640, m_pDialog->m_Settings.Get("ModeWidth").GetInt()) << "monitor 0 keeps its own";
}

TEST_F(SettingsDialogLogic, GammaLabelFollowsTheTrackbar)
{
    HWND hDialog = Open();
    ASSERT_TRUE(hDialog);
    HWND hGamma = GetDlgItem(hDialog, 1043);
    EXPECT_TRUE(IsWindowEnabled(hGamma)) << "Wine's device has full-screen gamma";
    EXPECT_EQ(L"Gamma control: 1.00", Text(GetDlgItem(hDialog, 1042)));
    // The label shows 0.50 plus a hundredth of the position: 0 gives 0.50, 37 gives 0.87 and 100
    // gives 1.50. The setting keeps the bare position.
    for (const auto& c : {std::make_pair(0, L"Gamma control: 0.50"), std::make_pair(100, L"Gamma control: 1.50"),
                          std::make_pair(37, L"Gamma control: 0.87")})
    {
        // Moving the trackbar by message does not notify the dialog, so the scroll message is sent
        // separately with the position in its high word.
        SendMessageW(hGamma, TBM_SETPOS, TRUE, c.first);
        SendMessageW(hDialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, c.first), reinterpret_cast<LPARAM>(hGamma));
        EXPECT_EQ(c.second, Text(GetDlgItem(hDialog, 1042)));
        EXPECT_EQ(c.first, m_pDialog->m_Settings.Get("GammaControl").GetInt());
    }
}

TEST_F(SettingsDialogLogic, UnknownAspectCodeShowsTheFirstItemAndStaysUntilPicked)
{
    // GetInt reads "2: 7" as 7, a code without a list entry. It has to be stored before the dialog
    // opens and loads its settings.
    SetProductValue("MonitorAspectRatio", "2: 7");
    SetProductValue("WidescreenMode", "2: 1");
    HWND hDialog = Open();
    ASSERT_TRUE(hDialog);
    HWND hAspect = GetDlgItem(hDialog, 1046);
    EXPECT_EQ(0, SendMessageW(hAspect, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(L"5:4 (most LCDs 17-19\")", ItemText(hAspect, 0));
    EXPECT_EQ(7, m_pDialog->m_Settings.Get("MonitorAspectRatio").GetInt());
    // The box is disabled for the item shown, yet its tick still reflects the stored
    // WidescreenMode of 1.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hDialog, 1047)));
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(hDialog, 1047));

    // A change of selection applies the rule; only the confirmation stores the code.
    SendMessageW(hAspect, CB_SETCURSEL, 1, 0);
    SendMessageW(hDialog, WM_COMMAND, MAKEWPARAM(1046, CBN_SELCHANGE), reinterpret_cast<LPARAM>(hAspect));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hDialog, 1047)));
    EXPECT_EQ(7, m_pDialog->m_Settings.Get("MonitorAspectRatio").GetInt());
    // Item position and stored code differ: item 5 stores code 4.
    Confirm(1046, 5);
    EXPECT_EQ(4, m_pDialog->m_Settings.Get("MonitorAspectRatio").GetInt()) << "Autodetect";
}

TEST_F(SettingsDialogLogic, DesktopSettingsBoxSwitchesTheModeCombo)
{
    // The setting has the opposite sense to its box: 1 leaves box 1022 clear, and ticking the box
    // stores 0.
    SetProductValue("DisableSound", "2: 1");
    HWND hDialog = Open();
    ASSERT_TRUE(hDialog);
    HWND hModes = GetDlgItem(hDialog, 1001);
    // Wine's defaults: the desktop's mode, selected and not to be changed.
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(hDialog, 1012));
    EXPECT_FALSE(IsWindowEnabled(hModes));
    EXPECT_EQ(L"1024 x 768", ItemText(hModes, int(SendMessageW(hModes, CB_GETCURSEL, 0, 0))));
    // BM_CLICK acts like a user's click and notifies the dialog, so its rule for the mode list
    // runs; setting the check state alone would not do that.
    SendMessageW(GetDlgItem(hDialog, 1012), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(hModes));
    EXPECT_EQ(0, m_pDialog->m_Settings.Get("UseDesktopRes").GetInt());

    // Sounds stored off: box clear, trackbar and label disabled until the box is ticked.
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(hDialog, 1022));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hDialog, 1033)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hDialog, 1029)));
    SendMessageW(GetDlgItem(hDialog, 1022), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hDialog, 1033)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hDialog, 1029)));
    EXPECT_EQ(0, m_pDialog->m_Settings.Get("DisableSound").GetInt());
}
