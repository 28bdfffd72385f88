// The settings dialog (template 2003) that the Windows screensaver settings open through the
// launcher: video mode, monitor, options and sound in the user's language. Every change goes into
// the dialog's settings tree at once; OK writes the tree to the product key and tells a running
// renderer to reload, Cancel and the close box drop the changes. Shown modally on the launcher's
// main thread; one object per run.
#pragma once

#include "Dialog.h"
#include "LauncherSettings.h"
#include "MessageMap.h"

#include <string>

// The maker's web site for a UI language tag: the regional site of "de", "fr" or "ru", else the
// main one, each from a setting under the maker key (placeholders without one), with the
// settings dialog's query.
std::string BuildWebsiteAddress(const std::string& strLanguageTag);

// The translation of strKey in the current language as wide text (the key itself, widened, when
// there is none), so that every language shows right whatever the system's ANSI code page.
std::wstring TranslateWide(const std::string& strKey);
// strFormat with its "%s" replaced by the texts in order.
std::wstring ReplaceTextFields(std::wstring strFormat, std::initializer_list<std::wstring> texts);

class CSettingsDlg : public Ui::CDialogImpl<CSettingsDlg>, public CLauncherSettings
{
public:
    enum
    {
        IDD = 2003
    };

    CSettingsDlg();
    ~CSettingsDlg() override;

    UI_BEGIN_MESSAGE_MAP(CSettingsDlg)
    UI_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    UI_MESSAGE_HANDLER(WM_CLOSE, OnClose)
    UI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    UI_COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
    UI_COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
    UI_COMMAND_HANDLER(1012, BN_CLICKED, OnUseDesktopSettings)
    UI_COMMAND_HANDLER(1022, BN_CLICKED, OnEnableSounds)
    UI_COMMAND_HANDLER(1032, BN_CLICKED, OnEnableMusic)
    UI_COMMAND_HANDLER(1023, BN_CLICKED, OnExitOnMouseMove)
    UI_COMMAND_HANDLER(1001, CBN_SELENDOK, OnVideoModeSelect)
    UI_COMMAND_HANDLER(6, BN_CLICKED, OnVisitWebsite)
    UI_COMMAND_HANDLER(1002, CBN_SELENDOK, OnMonitorSelect)
    UI_COMMAND_HANDLER(1013, BN_CLICKED, OnBlankScreens)
    UI_COMMAND_HANDLER(1030, BN_CLICKED, OnHighTextureQuality)
    UI_COMMAND_HANDLER(1046, CBN_SELENDOK, OnAspectRatioSelect)
    UI_COMMAND_HANDLER(1047, BN_CLICKED, OnWidescreenEmulation)
    UI_COMMAND_HANDLER(1046, CBN_SELCHANGE, OnAspectRatioChange)
    UI_MESSAGE_HANDLER(WM_HSCROLL, OnHScroll)
    UI_END_MESSAGE_MAP()

    // Saves the tree; a failure is shown to the user in a box owned by the dialog.
    bool SaveSettings() override;

    void FillMonitorCombo();
    void FillVideoModeCombo();
    void FillAspectRatioCombo();

private:
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHScroll(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
    LRESULT OnOK(WORD, WORD, HWND, BOOL&);
    LRESULT OnUseDesktopSettings(WORD, WORD, HWND, BOOL&);
    LRESULT OnEnableSounds(WORD, WORD, HWND, BOOL&);
    LRESULT OnEnableMusic(WORD, WORD, HWND, BOOL&);
    LRESULT OnExitOnMouseMove(WORD, WORD, HWND, BOOL&);
    LRESULT OnVideoModeSelect(WORD, WORD, HWND, BOOL&);
    LRESULT OnVisitWebsite(WORD, WORD, HWND, BOOL&);
    LRESULT OnMonitorSelect(WORD, WORD, HWND, BOOL&);
    LRESULT OnBlankScreens(WORD, WORD, HWND, BOOL&);
    LRESULT OnHighTextureQuality(WORD, WORD, HWND, BOOL&);
    LRESULT OnAspectRatioSelect(WORD, WORD, HWND, BOOL&);
    LRESULT OnWidescreenEmulation(WORD, WORD, HWND, BOOL&);
    LRESULT OnAspectRatioChange(WORD, WORD, HWND, BOOL&);

    void TranslateControls();
    void LookUpControls();
    void InitGamma();
    void InitSound(int nCheckId, HWND hTrackbar, HWND hLabel, const char* szDisableName, const char* szVolumeName,
                   const char* szFormatKey);
    void UpdateGammaLabel();
    void UpdateVolumeLabel(HWND hLabel, const char* szVolumeName, const char* szFormatKey);
    void UpdateWidescreenCheckBox(int nAspectCode);
    int CheckState(int nId) const;
    void SelectItemByData(HWND hCombo, LRESULT nData);

    HWND m_hMonitorCombo = nullptr;        // 1002
    HWND m_hBlankScreensCheck = nullptr;   // 1013
    HWND m_hModeCombo = nullptr;           // 1001
    HWND m_hDesktopCheck = nullptr;        // 1012
    HWND m_hGammaTrackbar = nullptr;       // 1043
    HWND m_hGammaLabel = nullptr;          // 1042
    HWND m_hSoundsCheck = nullptr;         // 1022
    HWND m_hSoundsTrackbar = nullptr;      // 1033
    HWND m_hSoundsLabel = nullptr;         // 1029
    HWND m_hMusicCheck = nullptr;          // 1032
    HWND m_hMusicTrackbar = nullptr;       // 1044
    HWND m_hMusicLabel = nullptr;          // 1045
    HWND m_hExitOnMouseCheck = nullptr;    // 1023
    HWND m_hTextureCheck = nullptr;        // 1030
    HWND m_hAspectCombo = nullptr;         // 1046
    HWND m_hWidescreenCheck = nullptr;     // 1047
    HICON m_hIcon = nullptr;
};
