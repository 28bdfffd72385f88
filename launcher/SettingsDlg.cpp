// The settings dialog: set-up from the store and the display survey, the control handlers, OK
// and the web-site button. Texts that come from the translation table are set as wide text: the
// table holds every language, the system's ANSI code page only one of them.
#include "SettingsDlg.h"

#include "ReloadMessage.h"

#include "Engine/AnalyticsIdentity.h"
#include "Engine/DXCheck.h"
#include "Engine/GoogleAnalytics4.h"
#include "Engine/Languages.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>
#include <vector>

namespace
{
const char* const MakerKey = "Software\\Quorvantis";
const char* const WebsiteQuery = "?source=marivelo&url=settings_more";
const char* const ProductName = "Marivelo 3D Screensaver";
const char* const ProductVersion = "1.4";
const int IconResource = 100;
const size_t ValueLabelBufferSize = 2048;

// Each text is both the translation key and the fallback label. The code is what gets stored as
// MonitorAspectRatio; it is independent of the position in the list, as "Autodetect" shows, which
// stands last but has code 4.
const struct
{
    const char* szKey;
    int nCode;
} AspectRatios[] = {
    {"5:4 (most LCDs 17-19\")", 0},
    {"4:3 (CRT, most LCDs 15, 20-21\")", 1},
    {"16:9 (widescreen LCDs)", 2},
    {"16:10 (most widescreen LCDs)", 3},
    {"21:9 (ultra widescreen LCDs)", 5},
    {"Autodetect", 4},
};

std::wstring Widen(const std::string& strText, UINT uCodepage)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (strText.empty())
        return std::wstring();
    // The first call only measures. Because the length is passed explicitly, the count includes no
    // terminator and is exactly the size of the result; a failed conversion gives an empty string.
    const int n = MultiByteToWideChar(uCodepage, 0, strText.data(), int(strText.size()), nullptr, 0);
    std::wstring strWide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(uCodepage, 0, strText.data(), int(strText.size()), &strWide[0], n);
    return strWide;
}

std::string ReadMakerSetting(const char* szName, const char* szDefault)
{
    std::string strValue;
    // An empty value counts as missing, so the caller gets the default in both cases.
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, szName, strValue, true)) || strValue.empty())
        return szDefault;
    return strValue;
}

// Combo item texts are formatted into an 80-character buffer: longer ones are cut to fit.
std::wstring CutComboText(std::wstring strText)
{
    // One place is kept for the terminator, so 79 characters of an 80-character buffer remain.
    if (strText.size() > ComboTextBufferSize - 1)
        strText.resize(ComboTextBufferSize - 1);
    return strText;
}

LRESULT AddComboItem(HWND hCombo, const std::wstring& strText, LRESULT nData)
{
    // The data goes to the index the combo box returns, not to an assumed position, so it stays
    // with its text even in a sorted list. A negative index is an error and gets no data.
    const LRESULT nIndex = SendMessageW(hCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(strText.c_str()));
    if (nIndex >= 0)
        SendMessageW(hCombo, CB_SETITEMDATA, WPARAM(nIndex), LPARAM(nData));
    return nIndex;
}

LRESULT SelectedItemData(HWND hCombo)
{
    // CB_ERR stands for "nothing selected", and the handlers test for it before they store
    // anything.
    const LRESULT nIndex = SendMessageW(hCombo, CB_GETCURSEL, 0, 0);
    return nIndex == CB_ERR ? CB_ERR : SendMessageW(hCombo, CB_GETITEMDATA, WPARAM(nIndex), 0);
}

void InitTrackbar(HWND hTrackbar, int nPosition)
{
    // The range comes first because a trackbar forces a new position into its current range.
    // Stored values outside 0 to 100 therefore show as the nearest end.
    SendMessageW(hTrackbar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageW(hTrackbar, TBM_SETPOS, TRUE, nPosition);
}
}

std::string BuildWebsiteAddress(const std::string& strLanguageTag)
{
    // The language tag selects a registry value and its default together. Tags other than the
    // three tested here use the general host, and each host can be replaced in the registry.
    std::string strHost;
    if (strLanguageTag == "de")
        strHost = ReadMakerSetting("WebsiteHostDe", "de.quorvantis.invalid");
    else if (strLanguageTag == "fr")
        strHost = ReadMakerSetting("WebsiteHostFr", "fr.quorvantis.invalid");
    else if (strLanguageTag == "ru")
        strHost = ReadMakerSetting("WebsiteHostRu", "ru.quorvantis.invalid");
    else
        strHost = ReadMakerSetting("WebsiteHost", "www.quorvantis.invalid");
    return "https://" + strHost + "/" + WebsiteQuery;
}

std::wstring TranslateWide(const std::string& strKey)
{
    // Only the yes or no of this call is used, to learn whether the table has the key; strAnsi is
    // discarded. A key without an entry is shown as it is, widened from the ANSI code page.
    std::string strAnsi;
    if (g_languages.TryTranslate(strKey, strAnsi))
        return g_languages.TranslateW(strKey);
    return Widen(strKey, CP_ACP);
}

std::wstring ReplaceTextFields(std::wstring strFormat, std::initializer_list<std::wstring> texts)
{
    // The search goes on behind each inserted text, so a "%s" inside that text is not taken for a
    // field. For "%s %s Configuration" the first insertion is 23 characters long, so the search
    // resumes at 23 and finds the second field at 24. Surplus texts are ignored and surplus fields
    // stay as they are.
    size_t nFrom = 0;
    for (const std::wstring& strText : texts)
    {
        const size_t nAt = strFormat.find(L"%s", nFrom);
        if (nAt == std::wstring::npos)
            break;
        strFormat.replace(nAt, 2, strText);
        nFrom = nAt + strText.size();
    }
    return strFormat;
}

CSettingsDlg::CSettingsDlg() = default;

CSettingsDlg::~CSettingsDlg() = default;

bool CSettingsDlg::SaveSettings()
{
    // The qualified name calls the base class; without it this method would call itself without
    // end.
    if (CLauncherSettings::SaveSettings())
        return true;
    const std::wstring strText = TranslateWide("Error writing to the system registry. Please NOTE: You need to have "
                                               "sufficient administrative rights to run this program successfully.");
    const std::wstring strCaption = TranslateWide("Error!");
    MessageBoxW(m_hWnd, strText.c_str(), strCaption.c_str(), MB_ICONERROR | MB_OK);
    return false;
}

// ------------------------------------------------------------------------------------------------
// Set-up

void CSettingsDlg::TranslateControls()
{
    // The dialog's own text and every control text that is a key of the block; the rest stays.
    std::vector<HWND> windows = {m_hWnd};
    // Visits the direct children only. The handles are gathered first, so the texts are changed
    // after the walk has ended.
    for (HWND hChild = GetTopWindow(m_hWnd); hChild; hChild = GetWindow(hChild, GW_HWNDNEXT))
        windows.push_back(hChild);
    for (HWND hWindow : windows)
    {
        // The current text of a window is its translation key, so this has to run while the texts
        // are still those of the dialog template. Text longer than the buffer is cut and is then
        // looked up in its cut form.
        char szKey[1024] = {};
        ::GetWindowTextA(hWindow, szKey, sizeof(szKey));
        std::string strAnsi;
        if (szKey[0] && g_languages.TryTranslate(szKey, strAnsi))
            ::SetWindowTextW(hWindow, g_languages.TranslateW(szKey).c_str());
    }
}

// Fetches the handles once for the set-up methods and the handlers. It must run before any of
// them: OnHScroll, for one, recognises a trackbar by comparing its handle with these.
void CSettingsDlg::LookUpControls()
{
    m_hMonitorCombo = GetDlgItem(1002);
    m_hBlankScreensCheck = GetDlgItem(1013);
    m_hModeCombo = GetDlgItem(1001);
    m_hDesktopCheck = GetDlgItem(1012);
    m_hGammaTrackbar = GetDlgItem(1043);
    m_hGammaLabel = GetDlgItem(1042);
    m_hSoundsCheck = GetDlgItem(1022);
    m_hSoundsTrackbar = GetDlgItem(1033);
    m_hSoundsLabel = GetDlgItem(1029);
    m_hMusicCheck = GetDlgItem(1032);
    m_hMusicTrackbar = GetDlgItem(1044);
    m_hMusicLabel = GetDlgItem(1045);
    m_hExitOnMouseCheck = GetDlgItem(1023);
    m_hTextureCheck = GetDlgItem(1030);
    m_hAspectCombo = GetDlgItem(1046);
    m_hWidescreenCheck = GetDlgItem(1047);
}

LRESULT CSettingsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    const DWORD dwStart = GetTickCount();
    // The order matters from here on. The language and its text block come before any translation,
    // and the control handles, the settings and the display survey come before the methods that
    // fill controls from them.
    g_languages.SelectLanguage(ReadLanguageSetting());
    g_languages.SelectTextBlock("Screensaver Settings Dialog");
    TranslateControls();
    LookUpControls();
    LoadSettings();
    EnumerateDisplayModes();

    // The setting is stored the other way round: a value of 0 means that the mouse ends the
    // screensaver, so the box is checked.
    CheckDlgButton(1023, m_Settings.Get("DisableOnMouseActivate").GetInt() == 0 ? BST_CHECKED : BST_UNCHECKED);
    InitGamma();
    CheckDlgButton(1047, m_Settings.Get("WidescreenMode").GetInt() ? BST_CHECKED : BST_UNCHECKED);
    // Takes the stored code rather than the combo box's selection, since that list is still empty
    // at this point.
    UpdateWidescreenCheckBox(m_Settings.Get("MonitorAspectRatio").GetInt());
    FillAspectRatioCombo();
    InitSound(1022, m_hSoundsTrackbar, m_hSoundsLabel, "DisableSound", "SoundsVolumePercentage",
              "Sounds volume: %.01i%%");
    InitSound(1032, m_hMusicTrackbar, m_hMusicLabel, "DisableMusic", "MusicVolumePercentage",
              "Music volume: %.01i%%");
    CheckDlgButton(1030, m_Settings.Get("HighQualityTextures").GetInt() ? BST_CHECKED : BST_UNCHECKED);
    FillMonitorCombo();
    FillVideoModeCombo();

    // Product name and version fill the two fields in turn, which gives "Marivelo 3D Screensaver
    // 1.4 Configuration" when the format has no translation.
    const std::wstring strCaption =
        ReplaceTextFields(TranslateWide("%s %s Configuration"), {Widen(ProductName, CP_ACP), Widen(ProductVersion, CP_ACP)});
    SendMessageW(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(strCaption.c_str()));
    ShowWindow(SW_SHOWNORMAL);
    m_hIcon = LoadIconA(Ui::g_Module.GetResourceInstance(), MAKEINTRESOURCEA(IconResource));
    SetIcon(m_hIcon, TRUE);
    g_log.Printf("Settings dialog opened in %lu ms\n", static_cast<unsigned long>(GetTickCount() - dwStart));
    // TRUE lets Windows give the focus to the first control that can take it.
    return TRUE;
}

void CSettingsDlg::InitGamma()
{
    // Without a full-screen gamma ramp on the device the slider is greyed, but it still shows the
    // stored value.
    const BOOL bGamma = (m_D3DCaps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
    ::EnableWindow(m_hGammaTrackbar, bGamma);
    ::EnableWindow(m_hGammaLabel, bGamma);
    InitTrackbar(m_hGammaTrackbar, m_Settings.Get("GammaControl").GetInt());
    UpdateGammaLabel();
}

void CSettingsDlg::InitSound(int nCheckId, HWND hTrackbar, HWND hLabel, const char* szDisableName,
                             const char* szVolumeName, const char* szFormatKey)
{
    // The stored flag says "disabled" while the check box says "enabled", hence the swap. The
    // volume is set and labelled even when the sound is off, so the stored value stays visible in
    // the greyed controls.
    const bool bDisabled = m_Settings.Get(szDisableName).GetInt() != 0;
    CheckDlgButton(nCheckId, bDisabled ? BST_UNCHECKED : BST_CHECKED);
    InitTrackbar(hTrackbar, m_Settings.Get(szVolumeName).GetInt());
    UpdateVolumeLabel(hLabel, szVolumeName, szFormatKey);
    if (bDisabled)
    {
        ::EnableWindow(hTrackbar, FALSE);
        ::EnableWindow(hLabel, FALSE);
    }
}

// The value labels' formats come from the translation table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void CSettingsDlg::UpdateGammaLabel()
{
    // Single precision as stored, printed as a double.
    const float fGamma = static_cast<float>(m_Settings.Get("GammaControl").GetInt()) / 100.0f + 0.5f;
    // Position 0 shows as 0.50, 50 as 1.00 and 100 as 1.50. The buffer size is given in bytes and
    // divided to get characters. The print call gets one character less than that, because
    // _snwprintf adds no terminator when the text fills its limit; the zeroed last element then
    // ends the string.
    wchar_t szText[ValueLabelBufferSize / sizeof(wchar_t)] = {};
    _snwprintf(szText, sizeof(szText) / sizeof(szText[0]) - 1, TranslateWide("Gamma control: %.2f").c_str(),
             static_cast<double>(fGamma));
    ::SetWindowTextW(m_hGammaLabel, szText);
}

void CSettingsDlg::UpdateVolumeLabel(HWND hLabel, const char* szVolumeName, const char* szFormatKey)
{
    // The format prints a whole number and a percent sign, so 75 shows as "75%". The format and
    // its argument must agree in type: a translation has to keep the integer field.
    wchar_t szText[ValueLabelBufferSize / sizeof(wchar_t)] = {};
    _snwprintf(szText, sizeof(szText) / sizeof(szText[0]) - 1, TranslateWide(szFormatKey).c_str(),
             m_Settings.Get(szVolumeName).GetInt());
    ::SetWindowTextW(hLabel, szText);
}

#pragma GCC diagnostic pop

// Changes only whether the box can be used. Its check mark and the stored WidescreenMode stay as
// they are, so the choice is still there when a fitting ratio is picked again.
void CSettingsDlg::UpdateWidescreenCheckBox(int nAspectCode)
{
    ::EnableWindow(m_hWidescreenCheck, AllowsWidescreenEmulation(nAspectCode) ? TRUE : FALSE);
}

void CSettingsDlg::FillAspectRatioCombo()
{
    const int nStored = m_Settings.Get("MonitorAspectRatio").GetInt();
    // A code the list does not hold shows the first item; the stored code stays until a pick.
    LRESULT nSelect = 0;
    for (const auto& ratio : AspectRatios)
    {
        // The code travels as item data, so the handlers need neither the translated text nor the
        // position to know what was picked.
        const LRESULT nIndex = AddComboItem(m_hAspectCombo, TranslateWide(ratio.szKey), ratio.nCode);
        if (ratio.nCode == nStored && nIndex >= 0)
            nSelect = nIndex;
    }
    SendMessageW(m_hAspectCombo, CB_SETCURSEL, WPARAM(nSelect), 0);
}

// Selects the item that carries nData and leaves the selection alone when there is none.
// CB_SETCURSEL sends no selection notification, so the handlers do not run and no setting is
// written.
void CSettingsDlg::SelectItemByData(HWND hCombo, LRESULT nData)
{
    const LRESULT nCount = SendMessageW(hCombo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < nCount; ++i)
        if (SendMessageW(hCombo, CB_GETITEMDATA, WPARAM(i), 0) == nData)
        {
            SendMessageW(hCombo, CB_SETCURSEL, WPARAM(i), 0);
            return;
        }
}

void CSettingsDlg::FillMonitorCombo()
{
    // The list is built in two passes: first one plain entry per usable monitor, then, where the
    // adapters form a group, a "master" entry for each of the same monitors.
    SendMessageW(m_hMonitorCombo, CB_RESETCONTENT, 0, 0);
    CheckDlgButton(1013, m_Settings.Get("ShowBlackScreens").GetInt() ? BST_CHECKED : BST_UNCHECKED);
    ::EnableWindow(m_hBlankScreensCheck, m_MonitorCount > 1);
    ::EnableWindow(m_hMonitorCombo, m_MonitorCount > 1);

    const unsigned nCurrent = GetCurMonitor();
    std::vector<unsigned> listed;
    for (unsigned i = 0; i < m_MonitorCount; ++i)
    {
        // A monitor without display modes is left out, so list positions and monitor numbers can
        // drift apart. That is why the number is kept as item data.
        if (m_Adapters[i].Devices[0].NumModes == 0)
            continue;
        const LRESULT nIndex = AddComboItem(m_hMonitorCombo, CutComboText(Widen(m_Monitors[i].MonitorName, CP_ACP)), i);
        listed.push_back(i);
        if (i == nCurrent && nIndex >= 0)
            SendMessageW(m_hMonitorCombo, CB_SETCURSEL, WPARAM(nIndex), 0);
    }
    // Multi-monitor entries need both a second monitor and an adapter group of more than one
    // member.
    if (m_MonitorCount <= 1 || m_D3DCaps.NumberOfAdaptersInGroup <= 1)
        return;
    const std::wstring strFormat = TranslateWide("Multi-monitor: %s master");
    const bool bMultiMonitor = m_Settings.Get("EnableMultiMonitorMode").GetInt() != 0;
    for (unsigned i : listed)
    {
        const std::wstring strText = CutComboText(ReplaceTextFields(strFormat, {Widen(m_Monitors[i].MonitorName, CP_ACP)}));
        // The offset of 1000 marks a multi-monitor entry: monitor 1 has data 1 in its plain entry
        // and 1001 here. OnMonitorSelect undoes this, so both places must use the same offset.
        const LRESULT nIndex = AddComboItem(m_hMonitorCombo, strText, i + 1000);
        // The first pass has already selected the plain entry of this monitor; in multi-monitor
        // mode this replaces that selection. Blank screens cannot be chosen in this mode, so the
        // box is greyed.
        if (bMultiMonitor && i == nCurrent && nIndex >= 0)
        {
            SendMessageW(m_hMonitorCombo, CB_SETCURSEL, WPARAM(nIndex), 0);
            ::EnableWindow(m_hBlankScreensCheck, FALSE);
        }
    }
}

void CSettingsDlg::FillVideoModeCombo()
{
    SendMessageW(m_hModeCombo, CB_RESETCONTENT, 0, 0);
    const unsigned n = GetCurMonitor();
    // These values are kept per monitor, so the list is rebuilt whenever another monitor is
    // chosen.
    const int nUseDesktop = ReadMonitorValue("UseDesktopRes", n);
    unsigned uWidth = static_cast<unsigned>(ReadMonitorValue("ModeWidth", n));
    unsigned uHeight = static_cast<unsigned>(ReadMonitorValue("ModeHeight", n));
    D3DFORMAT format = static_cast<D3DFORMAT>(ReadMonitorValue("ModeFormat", n));
    if (nUseDesktop)
    {
        // Dropped before the desktop is queried, so the stored mode is not selected by mistake if
        // Direct3D or the query fails.
        uWidth = uHeight = 0;
        format = D3DFMT_UNKNOWN;
        // A Direct3D object made for this one query and released at once.
        if (IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION))
        {
            D3DDISPLAYMODE desktop = {};
            if (SUCCEEDED(DX_CHECK(pD3D->GetAdapterDisplayMode(n, &desktop))))
            {
                uWidth = desktop.Width;
                uHeight = desktop.Height;
                format = desktop.Format;
            }
            DXRelease(pD3D);
        }
    }
    const uint32_t uSelect = FindModeIndex(n, uWidth, uHeight, format);
    CheckDlgButton(1012, nUseDesktop ? BST_CHECKED : BST_UNCHECKED);
    ::EnableWindow(m_hModeCombo, nUseDesktop == 0);
    // The monitor number comes from the settings and may exceed the adapters found now. The list
    // then stays empty, and the array is not read outside its filled part.
    if (n >= m_AdapterCount)
        return;
    const DisplayDeviceInfo& device = m_Adapters[n].Devices[0];
    for (uint32_t j = 0; j < device.NumModes; ++j)
    {
        const std::string strText = FormatString("%ld x %ld", static_cast<long>(device.Modes[j].Width),
                                                 static_cast<long>(device.Modes[j].Height));
        // The item data is the index into the device's mode table, which OnVideoModeSelect and
        // SelectItemByData rely on. Modes that differ only in format show the same text and are
        // told apart by this index alone.
        const LRESULT nIndex = AddComboItem(m_hModeCombo, Widen(strText, CP_ACP), j);
        if (j == uSelect && nIndex >= 0)
            SendMessageW(m_hModeCombo, CB_SETCURSEL, WPARAM(nIndex), 0);
    }
}

// ------------------------------------------------------------------------------------------------
// Handlers

LRESULT CSettingsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    if (m_hIcon)
        DestroyIcon(m_hIcon);
    m_hIcon = nullptr;
    PostQuitMessage(0);
    return 0;
}

LRESULT CSettingsDlg::OnClose(UINT, WPARAM, LPARAM, BOOL&)
{
    EndDialog(0);
    return 0;
}

LRESULT CSettingsDlg::OnCancel(WORD, WORD, HWND, BOOL&)
{
    EndDialog(0);
    return 0;
}

LRESULT CSettingsDlg::OnOK(WORD, WORD, HWND, BOOL&)
{
    // The renderer is told and the dialog ends whether or not the save worked.
    SaveSettings();
    // Comes after the save, because the renderer reads the stored settings again when the message
    // arrives.
    PostReloadSettingsMessage();
    EndDialog(0);
    return 0;
}

// Gives exactly 1 or 0, fit to be stored as a setting. The third state of a check box counts as 0.
int CSettingsDlg::CheckState(int nId) const
{
    return IsDlgButtonChecked(nId) == BST_CHECKED ? 1 : 0;
}

LRESULT CSettingsDlg::OnUseDesktopSettings(WORD, WORD, HWND, BOOL&)
{
    const int c = CheckState(1012);
    const unsigned n = GetCurMonitor();
    m_Settings.Get(MonitorValueName("UseDesktopRes", n)) = NodeValue(c);
    CheckDlgButton(1012, c ? BST_CHECKED : BST_UNCHECKED);
    ::EnableWindow(m_hModeCombo, c == 0);
    // Guards the array access below. The setting has already been changed by then, since it needs
    // only the number and not the adapter record.
    if (n >= MaxAdapterRecords)
        return 0;
    const DisplayAdapterInfo& adapter = m_Adapters[n];
    // Checked selects the desktop's own mode; unchecked goes back to CurrentMode, which
    // OnVideoModeSelect updates with each pick. Only the selection changes here: the stored width,
    // height and format are left alone.
    const uint32_t uSelect = c ? FindModeIndex(n, adapter.DesktopMode.Width, adapter.DesktopMode.Height,
                                               adapter.DesktopMode.Format)
                               : adapter.Devices[0].CurrentMode;
    SelectItemByData(m_hModeCombo, uSelect);
    return 0;
}

LRESULT CSettingsDlg::OnEnableSounds(WORD, WORD, HWND, BOOL&)
{
    const int c = CheckState(1022);
    // Stored inverted, as InitSound reads it: a checked box writes 0. The change stays in
    // m_Settings until OnOK saves, and OnCancel ends the dialog without saving.
    m_Settings.Get("DisableSound") = NodeValue(c ? 0 : 1);
    ::EnableWindow(m_hSoundsTrackbar, c);
    ::EnableWindow(m_hSoundsLabel, c);
    return 0;
}

LRESULT CSettingsDlg::OnEnableMusic(WORD, WORD, HWND, BOOL&)
{
    const int c = CheckState(1032);
    m_Settings.Get("DisableMusic") = NodeValue(c ? 0 : 1);
    ::EnableWindow(m_hMusicTrackbar, c);
    ::EnableWindow(m_hMusicLabel, c);
    return 0;
}

LRESULT CSettingsDlg::OnExitOnMouseMove(WORD, WORD, HWND, BOOL&)
{
    m_Settings.Get("DisableOnMouseActivate") = NodeValue(CheckState(1023) ? 0 : 1);
    return 0;
}

LRESULT CSettingsDlg::OnVideoModeSelect(WORD, WORD, HWND, BOOL&)
{
    const LRESULT nData = SelectedItemData(m_hModeCombo);
    const unsigned n = GetCurMonitor();
    // Nothing selected, or a monitor number beyond the adapter records: no setting is touched.
    if (nData == CB_ERR || n >= MaxAdapterRecords)
        return 0;
    DisplayDeviceInfo& device = m_Adapters[n].Devices[0];
    const uint32_t j = static_cast<uint32_t>(nData);
    if (j >= device.NumModes)
        return 0;
    // Remembered so that OnUseDesktopSettings can return to this mode when its box is cleared.
    device.CurrentMode = j;
    // The mode is stored by its width, height and format rather than by its index, and
    // FillVideoModeCombo uses these three to find it again in the device's list.
    m_Settings.Get(MonitorValueName("ModeWidth", n)) = NodeValue(device.Modes[j].Width);
    m_Settings.Get(MonitorValueName("ModeHeight", n)) = NodeValue(device.Modes[j].Height);
    m_Settings.Get(MonitorValueName("ModeFormat", n)) = NodeValue(static_cast<int>(device.Modes[j].Format));
    return 0;
}

LRESULT CSettingsDlg::OnVisitWebsite(WORD, WORD, HWND, BOOL&)
{
    if (g_pLauncherAnalytics)
        g_pLauncherAnalytics->SendNamedEvent("VisitWebsiteClicked");
    // The site follows the language in use, and ShellExecute opens the address in the user's
    // default browser. Its result is not looked at, so the dialog simply stays open.
    const std::string strAddress = BuildWebsiteAddress(g_languages.GetLanguageTag());
    ShellExecuteA(nullptr, nullptr, strAddress.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return 0;
}

LRESULT CSettingsDlg::OnMonitorSelect(WORD, WORD, HWND, BOOL&)
{
    const LRESULT nData = SelectedItemData(m_hMonitorCombo);
    if (nData == CB_ERR)
        return 0;
    // Data 1001 means multi-monitor mode with monitor 1 as master and is stored as 1 and 1; data 1
    // means monitor 1 alone and is stored as 0 and 1.
    const bool bMultiMonitor = nData >= 1000;
    m_Settings.Get("EnableMultiMonitorMode") = NodeValue(bMultiMonitor ? 1 : 0);
    m_Settings.Get("CurMonitor") = NodeValue(static_cast<int>(bMultiMonitor ? nData - 1000 : nData));
    // Runs after CurMonitor is set, because it asks GetCurMonitor which monitor's modes to list.
    FillVideoModeCombo();
    ::EnableWindow(m_hBlankScreensCheck, !bMultiMonitor);
    return 0;
}

LRESULT CSettingsDlg::OnBlankScreens(WORD, WORD, HWND, BOOL&)
{
    m_Settings.Get("ShowBlackScreens") = NodeValue(CheckState(1013));
    return 0;
}

LRESULT CSettingsDlg::OnHighTextureQuality(WORD, WORD, HWND, BOOL&)
{
    m_Settings.Get("HighQualityTextures") = NodeValue(CheckState(1030));
    return 0;
}

LRESULT CSettingsDlg::OnAspectRatioSelect(WORD, WORD, HWND, BOOL&)
{
    // Stores the pick only; greying the widescreen box is left to OnAspectRatioChange. With
    // nothing selected the stored code is kept.
    const LRESULT nData = SelectedItemData(m_hAspectCombo);
    if (nData != CB_ERR)
        m_Settings.Get("MonitorAspectRatio") = NodeValue(static_cast<int>(nData));
    return 0;
}

LRESULT CSettingsDlg::OnWidescreenEmulation(WORD, WORD, HWND, BOOL&)
{
    m_Settings.Get("WidescreenMode") = NodeValue(CheckState(1047));
    return 0;
}

LRESULT CSettingsDlg::OnAspectRatioChange(WORD, WORD, HWND, BOOL&)
{
    // Works from the selection itself, so it does not depend on OnAspectRatioSelect having stored
    // the code first.
    const LRESULT nData = SelectedItemData(m_hAspectCombo);
    if (nData != CB_ERR)
        UpdateWidescreenCheckBox(static_cast<int>(nData));
    return 0;
}

LRESULT CSettingsDlg::OnHScroll(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    // All three sliders report through this one message, and lParam tells which of them moved. The
    // position is asked from the control, because wParam carries it only for some of the scroll
    // codes.
    const HWND hTrackbar = reinterpret_cast<HWND>(lParam);
    const int nPosition = static_cast<int>(SendMessageW(hTrackbar, TBM_GETPOS, 0, 0));
    if (hTrackbar == m_hSoundsTrackbar)
    {
        // Stored before the label is updated, since the label methods read the value back from
        // m_Settings.
        m_Settings.Get("SoundsVolumePercentage") = NodeValue(nPosition);
        UpdateVolumeLabel(m_hSoundsLabel, "SoundsVolumePercentage", "Sounds volume: %.01i%%");
    }
    else if (hTrackbar == m_hMusicTrackbar)
    {
        m_Settings.Get("MusicVolumePercentage") = NodeValue(nPosition);
        UpdateVolumeLabel(m_hMusicLabel, "MusicVolumePercentage", "Music volume: %.01i%%");
    }
    else if (hTrackbar == m_hGammaTrackbar)
    {
        m_Settings.Get("GammaControl") = NodeValue(nPosition);
        UpdateGammaLabel();
    }
    return 0;
}
