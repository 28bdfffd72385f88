/*
 * Runs one Direct3D renderer either as a screensaver or, with "/w", as a desktop wallpaper, and
 * keeps one running instance per mode. The constructor picks the mode. Create then pushes out an
 * older instance, opens the log, loads the settings and copies them into the base class before the
 * base class's own Create runs. Renderer processes talk through named mutexes and events:
 * PollEvents turns the quit event into WM_CLOSE, and pauses or resumes a wallpaper while a
 * screensaver runs. DeleteResources releases scene, sounds, managers and device in an order that
 * matters, and Run finishes the wallpaper's work after the base loop returns.
 */
#include "Engine/ScreensaverApp.h"

#include "D3DApplication/TimerPeriod.h"
#include "Engine/BufferManager.h"
#include "Engine/CommandLine.h"
#include "Engine/CrashHandler.h"
#include "Engine/DeviceManager.h"
#include "Engine/EffectManager.h"
#include "Engine/ExtraUtils.h"
#include "Engine/Log.h"
#include "Engine/RenderToDesktop.h"
#include "Engine/MusicPlayer.h"
#include "Engine/Scene.h"
#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/RenderToTexture.h"
#include "Engine/ShellServices.h"
#include "Engine/SoundDevice.h"
#include "Engine/WinUtils.h"

#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

// These names are the whole link between separate processes: a renderer finds another by opening
// the same name. Changing one stops a new build from noticing an older one that is still running.
const char* const CScreensaverApp::ScreensaverMutexName = "Quorvantis Screensaver mutex";
const char* const CScreensaverApp::ScreensaverEventName = "Quorvantis Screensaver event";
const char* const CScreensaverApp::WallpaperMutexName = "Quorvantis Rarevedi Roduzizuz mutex";
const char* const CScreensaverApp::WallpaperEventName = "Quorvantis Rarevedi Roduzizuz event";
const char* const CScreensaverApp::PauseEventName = "Quorvantis Rarevedi Roduzizuz pause event";

namespace
{
// Options shared by the maker's programs are read straight from this key under HKEY_LOCAL_MACHINE;
// GetProductKey appends the screensaver's name for the settings of this product.
const char* const c_szMakerKey = "Software\\Quorvantis";
const double c_dBytesPerMegabyte = 1048576.0;
const WORD c_wShellControlFile = 106;
// A closing renderer needs about 2 s under Wine after WM_CLOSE, more when it is busy: it is given
// this long before it is terminated.
const DWORD c_dwCloseWaitMs = 6000;
// With the pause below, ten tries give a terminated instance up to 5 seconds (10 x 500 ms) to let
// go of its mutex.
const int c_iCreateTries = 10;
const DWORD c_dwCreateRetryMs = 500;
const UINT c_uTerminatedExitCode = 9;
const DWORD c_dwAutorunDelayMs = 5000;

// A missing or unreadable value counts as off, and so does text other than exactly "1".
bool IsMakerOptionOn(const char* szName)
{
    std::string strValue;
    return SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, szName, strValue, true)) && strValue == "1";
}

std::string GetProgramPath()
{
    char szPath[MAX_PATH] = {};
    const DWORD dwLength = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    // GetModuleFileNameA returns the buffer size when the path was cut off, so that case is
    // treated as a failure instead of handing out a shortened path. Callers have to expect an
    // empty string.
    if (dwLength == 0 || dwLength >= MAX_PATH)
        return std::string();
    return szPath;
}

// The full image path of another process; empty when it cannot be read.
std::string GetProcessImagePath(DWORD dwProcessId)
{
    // The limited query right is enough for reading the image path and is granted for more
    // processes than the full query right.
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (!hProcess)
        return std::string();
    char szPath[MAX_PATH] = {};
    DWORD dwSize = MAX_PATH;
    std::string strPath;
    // dwSize goes in as the buffer's capacity and comes back as the path's length without the
    // terminator.
    if (QueryFullProcessImageNameA(hProcess, 0, szPath, &dwSize))
        strPath.assign(szPath, dwSize);
    CloseHandle(hProcess);
    return strPath;
}

// Whether the process owns a renderer window whose title starts with the display name: the
// other mode's renderer (same program, another name) is left alone.
struct TWindowSearch
{
    // Carries the search through the LPARAM of the enumeration callbacks: process id and title go
    // in, bFound comes out. The title is borrowed, so the string must outlive the enumeration.
    DWORD dwProcessId;
    const std::string* pstrTitle;
    bool bFound;
};

// Returning FALSE stops the enumeration, so the first match ends the search; windows of other
// processes are passed over with TRUE.
BOOL CALLBACK CheckRendererWindow(HWND hWnd, LPARAM lParam)
{
    TWindowSearch& search = *reinterpret_cast<TWindowSearch*>(lParam);
    DWORD dwOwner = 0;
    GetWindowThreadProcessId(hWnd, &dwOwner);
    if (dwOwner == search.dwProcessId)
    {
        char szClass[64] = {};
        char szTitle[256] = {};
        GetClassNameA(hWnd, szClass, sizeof(szClass));
        GetWindowTextA(hWnd, szTitle, sizeof(szTitle));
        const std::string strTitle = szTitle;
        const std::string& strName = *search.pstrTitle;
        if (strcmp(szClass, "Direct3D Window") == 0 && strTitle.compare(0, strName.size(), strName) == 0 &&
            (strTitle.size() == strName.size() || strTitle[strName.size()] == ' '))
        {
            search.bFound = true;
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CALLBACK CheckTopWindow(HWND hWnd, LPARAM lParam)
{
    if (!CheckRendererWindow(hWnd, lParam))
        return FALSE;
    // A wallpaper's window is a child of the desktop's window.
    EnumChildWindows(hWnd, CheckRendererWindow, lParam);
    // The result of EnumChildWindows carries no meaning, so whether a child matched is read from
    // bFound; FALSE then stops the walk over the top-level windows too.
    return reinterpret_cast<TWindowSearch*>(lParam)->bFound ? FALSE : TRUE;
}

bool OwnsRendererWindow(DWORD dwProcessId, const std::string& strDisplayName)
{
    TWindowSearch search = {dwProcessId, &strDisplayName, false};
    EnumWindows(CheckTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.bFound;
}
} // namespace

CScreensaverApp::CScreensaverApp(const std::string& strCommandLine) : CD3DApplication(strCommandLine)
{
    memset(&m_TrayIconData, 0, sizeof(m_TrayIconData));
    const CCommandLine commandLine(strCommandLine);
    // The mode has to be known first: the frame rate limit, the hotkey and the start-up entry
    // below depend on it, and later so do the mutex and event names.
    m_bWallpaperMode = commandLine.Has("/w");
    m_bAutostartSwitch = commandLine.Has("/a");

    m_strAppName = "Simple";
    m_strScreensaverName = m_strAppName + " 3D Screensaver";
    m_strAppNameLower = "simple";
    m_nCreationWidth = GetSystemMetrics(SM_CXSCREEN);
    m_nCreationHeight = GetSystemMetrics(SM_CYSCREEN);
    if (m_bWallpaperMode)
        m_fMaxFps = 25.0f;

    // The FPS hotkey is off for a wallpaper; a screensaver gets it when the maker's EnableShowFPS
    // option is "1".
    m_bNoFpsHotkey = m_bWallpaperMode ? 1 : (IsMakerOptionOn("EnableShowFPS") ? 0 : 1);
    // "/a" writes the wallpaper's start-up value at once; a screensaver ignores it.
    if (m_bWallpaperMode && m_bAutostartSwitch)
    {
        // The two flags are raised just for this one call and cleared again, so the instance does
        // not go on with a start-up choice that looks as if the user had made it.
        m_bRunAtStartup = 1;
        m_bRunAtStartupChanged = 1;
        SetRunAtStartup();
        m_bRunAtStartup = 0;
        m_bRunAtStartupChanged = 0;
    }
    std::string strVSync;
    // Without the registry value m_bVSync keeps what it had; with it, text other than "1" switches
    // the setting off.
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "EnableVSync", strVSync, true)))
        m_bVSync = strVSync == "1";
    ReadFileVersion(m_strVersion);
    m_ShellText.SetScale(1.0f);
}

CScreensaverApp::~CScreensaverApp()
{
    // Without DeleteResources (a start-up that failed half-way, a test) the logo still holds the
    // device, which then outlives everything and takes its whole memory with it.
    ReleaseLoadingLogo();
}

// strVersion is assigned in the last statement, so a failure on the way leaves the caller's text
// untouched.
void CScreensaverApp::ReadFileVersion(std::string& strVersion)
{
    const std::string strPath = GetProgramPath();
    if (strPath.empty())
        return;
    DWORD dwHandle = 0;
    DWORD dwSize = GetFileVersionInfoSizeA(strPath.c_str(), &dwHandle);
    if (dwSize == 0)
        return;
    std::vector<char> block(dwSize + 1, 0);
    if (!GetFileVersionInfoA(strPath.c_str(), 0, dwSize, block.data()))
        return;
    // VerQueryValueA hands back a pointer into the block, so the numbers must be read while the
    // vector is alive.
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT uInfoSize = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&pInfo), &uInfoSize) || !pInfo ||
        uInfoSize < sizeof(VS_FIXEDFILEINFO))
        return;
    // The high word is the major and the low word the minor number: 0x00020005 gives "2.5".
    strVersion = FormatString("%u.%u", unsigned(HIWORD(pInfo->dwFileVersionMS)), unsigned(LOWORD(pInfo->dwFileVersionMS)));
}

std::string CScreensaverApp::GetBuildHash()
{
    // The text is kept after the first successful read. If the resource is absent the string stays
    // empty and the next call looks for it again.
    if (m_strBuildHash.empty())
    {
        const char* pData = nullptr;
        size_t nSize = 0;
        if (FindProgramResource("BUILDHASH", pData, nSize))
            m_strBuildHash.assign(pData, nSize);
        // The resource compiler may pad the text; the hash is one word.
        while (!m_strBuildHash.empty() && static_cast<unsigned char>(m_strBuildHash.back()) <= ' ')
            m_strBuildHash.pop_back();
    }
    return m_strBuildHash;
}

std::string CScreensaverApp::GetProductKey() const
{
    // For the name set in the constructor this gives "Software\Quorvantis\Simple 3D Screensaver".
    return std::string(c_szMakerKey) + "\\" + m_strScreensaverName;
}

// ------------------------------------------------------------------------------------------------
// Start-up

HRESULT CScreensaverApp::Create(HINSTANCE hInstance)
{
    // Both globals are filled in ahead of the switches below, so the crash report branch already
    // finds them set.
    g_strAppDisplayName = m_strScreensaverName;
    g_PreSendCallback = RecordCrashReportDate;
    const CCommandLine commandLine(GetCommandLineA());
    if (commandLine.Has("/SHOWNORES"))
    {
        MessageBoxA(nullptr, Translate("Can't find the resource file! Please reinstall screensaver.").c_str(),
                    Translate("Error!").c_str(), MB_ICONHAND);
        ExitProcess(0);
    }
    // Handled before the instance objects are created: an instance started to show a report must
    // not take the mode's mutex or close a renderer that is running.
    if (commandLine.Has("/SHOWEXCEPTION"))
        ShowCrashReport();

    // An older instance of the same mode is closed or terminated here, before this one opens the
    // log, loads its settings or enters the base class's Create.
    HRESULT hr = CreateInstanceObjects();
    if (FAILED(hr))
        return hr;

    // Testing runs must repeat exactly, so only a normal run is seeded from the clock.
    if (!m_bTestingMode)
        srand(unsigned(time(nullptr)));

    SYSTEMTIME now = {};
    GetSystemTime(&now);
    m_strWindowTitle = GetDisplayName() + FormatString(" - Copyright (c) %u Quorvantis", unsigned(now.wYear));
    // This pointer looks into m_strWindowTitle. Changing that string later would leave the pointer
    // dangling unless it is taken again.
    m_szWindowTitle = m_strWindowTitle.c_str();

    OpenLogFile(m_strAppName);
    g_log.Printf("%s %s (%s %s)\n", GetDisplayName().c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
    g_log.Printf("Architecture: x86\n");
    g_log.Printf("Build Hash: %s\n", GetBuildHash().c_str());
    InstallCrashHandling();

    if (!m_ShellTuning.LoadFromResource(c_wShellControlFile))
        g_log.Printf("Warning: the shell's control file %u could not be loaded\n", unsigned(c_wShellControlFile));
    std::string strAppPath;
    ReadRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "AppPath", strAppPath, true);
    g_log.Printf("Installation directory: %s\n", strAppPath.c_str());
    m_ShellTuning.SetChangeHandler(this);
    LoadSettings();

    // Has to follow LoadSettings, whose values it copies, and precede the base class's Create.
    CopySettingsToFramework();
    if (m_bWallpaperMode && IsStartedByShell())
    {
        // At logon the desktop is still being built; the wallpaper waits for it to settle.
        g_log.Printf("Autorun\n");
        CTimerPeriod period(m_nTimerPeriod);
        Sleep(c_dwAutorunDelayMs);
    }

    // The overlay set-up may turn composition off; what the user had decides what the end restores.
    if (m_bWallpaperMode)
        m_bCompositionAtStart = m_pDesktopComposition->IsEnabled();
    hr = CD3DApplication::Create(hInstance);
    // Success codes other than S_OK are folded into S_OK; failures are passed on unchanged.
    return FAILED(hr) ? hr : S_OK;
}

// The crashed instance's log (where Create puts it, so "LogsRootDir" is followed) and its
// minidump; the dialog ends the process.
void CScreensaverApp::ShowCrashReport()
{
    LoadSettings();
    std::vector<std::string> files;
    const std::string strLogPath = GetLogFilePath(m_strAppName);
    // The log is attached if a path for it is known; the minidump's path is added regardless.
    if (!strLogPath.empty())
        files.push_back(strLogPath);
    files.push_back(GetMiniDumpPath());
    SendCrashReport(files);
}

namespace
{
// The crash callbacks run on the crash handler's thread while the instance is still whole:
// g_pD3DApp is the screensaver layer that installed them.
void RestoreCrashedDesktop()
{
    if (g_pD3DApp)
        static_cast<CScreensaverApp*>(g_pD3DApp)->RestoreDesktopFromRecord();
}

[[noreturn]] void RestoreDesktopThenReport()
{
    // The desktop comes first because the call after it does not return.
    RestoreCrashedDesktop();
    WriteCrashReportRequest();
}

[[noreturn]] void RestoreDesktopThenEndTestingRun()
{
    RestoreCrashedDesktop();
    EndCrashedTestingRun();
}
} // namespace

// A crash writes its dump, then offers a report through a fresh instance; a testing run has no
// user to offer it to and ends at once. Fatal start-up errors of a normal run take the same
// way; a testing run's keep their exit codes.
void CScreensaverApp::InstallCrashHandling()
{
    InstallCrashHandler();
    if (m_bTestingMode)
    {
        g_CrashCallback = RestoreDesktopThenEndTestingRun;
        // Leaving here keeps g_pfnErrorHook unset for a testing run, which is what preserves the
        // exit codes of its fatal start-up errors.
        return;
    }
    g_CrashCallback = RestoreDesktopThenReport;
    g_pfnErrorHook = RestoreDesktopThenReport;
}

void CScreensaverApp::CopySettingsToFramework()
{
    m_nMainAdapter = DWORD(m_Settings.Get("CurMonitor").GetInt());
    m_bMultiMonitorMode = m_Settings.Get("EnableMultiMonitorMode").GetInt();
    m_bBlankOtherMonitors = m_Settings.Get("ShowBlackScreens").GetInt();
    // An integer under this key, in exactly this spelling, selects mode 2 with its own level.
    // Otherwise EnableAntialiasing decides: non-zero selects mode 1, zero leaves the mode as it
    // was. The quality level is copied in both of those cases.
    if (m_Settings.Exists("AntialisingLevel", NodeValue::TypeInt))
    {
        m_nAntialiasingMode = 2;
        m_nAntialiasingLevel = m_Settings.Get("AntialisingLevel").GetInt();
    }
    else
    {
        if (m_Settings.Get("EnableAntialiasing").GetInt() != 0)
            m_nAntialiasingMode = 1;
        m_nAntialiasingLevel = m_Settings.Get("AntialiasingQualityLevel").GetInt();
    }
    // Windows gives the same message number to each program that registers this text in a session,
    // so another process can send the message without sharing a constant.
    m_uReloadMessage = RegisterWindowMessageA("QuorvantisReloadRegInfoMessage");
    if (m_Settings.Get("DisableMonitorSleep").GetInt() != 0)
        m_bDisableMonitorSleep = 1;
}

// The mode's mutex (a running renderer of the mode is asked to close, then terminated), its quit
// event, and the wallpaper's pause event.
HRESULT CScreensaverApp::CreateInstanceObjects()
{
    const char* szMutex = m_bWallpaperMode ? WallpaperMutexName : ScreensaverMutexName;
    const char* szEvent = m_bWallpaperMode ? WallpaperEventName : ScreensaverEventName;

    // For an existing mutex the call still succeeds but gives a handle without ownership; only the
    // last error tells the difference, so it must be read before another API call can change it.
    m_hInstanceMutex = CreateMutexA(nullptr, TRUE, szMutex);
    bool bExists = GetLastError() == ERROR_ALREADY_EXISTS;
    if (bExists)
    {
        // The polite way first: the running renderer picks this event up in PollEvents and posts
        // WM_CLOSE to itself.
        if (HANDLE hEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, szEvent))
        {
            SetEvent(hEvent);
            CloseHandle(hEvent);
        }
        if (m_hInstanceMutex)
        {
            // The wait ends early when the owner releases the mutex or exits. This handle must
            // then be closed, because a named mutex lives as long as one handle to it is open: our
            // own would make the second CreateMutexA report that it exists.
            WaitForSingleObject(m_hInstanceMutex, c_dwCloseWaitMs);
            CloseHandle(m_hInstanceMutex);
        }
        m_hInstanceMutex = CreateMutexA(nullptr, TRUE, szMutex);
        bExists = GetLastError() == ERROR_ALREADY_EXISTS;
    }
    if (bExists)
    {
        // The old instance did not go in time. The handle is given up again before the other
        // process is terminated, so that it does not keep the name alive.
        if (m_hInstanceMutex)
            CloseHandle(m_hInstanceMutex);
        m_hInstanceMutex = nullptr;
        TerminateOtherInstances();
        for (int i = 0; i < c_iCreateTries; ++i)
        {
            m_hInstanceMutex = CreateMutexA(nullptr, TRUE, szMutex);
            bExists = GetLastError() == ERROR_ALREADY_EXISTS;
            if (m_hInstanceMutex && !bExists)
                break;
            // A try that found the old mutex closes its handle before sleeping; otherwise this
            // process would itself hold the name and no later try could succeed.
            if (m_hInstanceMutex)
                CloseHandle(m_hInstanceMutex);
            m_hInstanceMutex = nullptr;
            CTimerPeriod period(m_nTimerPeriod);
            Sleep(c_dwCreateRetryMs);
        }
        if (bExists)
        {
            g_log.Printf("Another instance holds \"%s\"\n", szMutex);
            return E_FAIL;
        }
    }
    // An auto-reset event: the wait in PollEvents that sees the signal also clears it, so one
    // request is handled once.
    m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, szEvent);
    // Comes after the mutex has been settled, so in wallpaper mode a desktop record found now
    // cannot belong to another running wallpaper.
    RestoreDesktopLeftBehind();

    // The wallpaper creates the pause event and listens to it; a screensaver just opens and
    // signals it. If it cannot be opened, there is nobody to pause and the start goes on.
    if (m_bWallpaperMode)
        m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, PauseEventName);
    else if (HANDLE hPause = OpenEventA(EVENT_MODIFY_STATE, FALSE, PauseEventName))
    {
        SetEvent(hPause);
        CloseHandle(hPause);
    }
    return S_OK;
}

// A wallpaper that ended without giving the desktop back (killed, crashed) left its record; with
// no wallpaper running now, the key colour and bitmap are nobody's.
void CScreensaverApp::RestoreDesktopLeftBehind()
{
    bool bWallpaperRuns = false;
    // A wallpaper has already taken the wallpaper mutex in CreateInstanceObjects and would find
    // its own here, so only a screensaver looks for one. Restoring while a wallpaper runs would
    // take the desktop away from it.
    if (!m_bWallpaperMode)
    {
        if (HANDLE hMutex = OpenMutexA(SYNCHRONIZE, FALSE, WallpaperMutexName))
        {
            bWallpaperRuns = true;
            CloseHandle(hMutex);
        }
    }
    if (!bWallpaperRuns && RenderToDesktop::HasRecord())
    {
        g_log.Printf("Restoring the desktop left by an earlier run.\n");
        RenderToDesktop::RestoreFromRecord();
    }
}

void CScreensaverApp::TerminateOtherInstances()
{
    const std::string strOwnPath = GetProgramPath();
    // Going on with an empty path would be dangerous: GetProcessImagePath also returns an empty
    // string for processes it cannot read, and the comparison below would take them for instances
    // of this program.
    if (strOwnPath.empty())
        return;
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return;
    const DWORD dwOwnId = GetCurrentProcessId();
    bool bKilled = false;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Process32First(hSnapshot, &entry); bMore; bMore = Process32Next(hSnapshot, &entry))
    {
        if (entry.th32ProcessID == dwOwnId)
            continue;
        // The same program file is not enough, since a settings window or the other mode's
        // renderer may run from it too; the process must also own a renderer window with this
        // mode's display name.
        if (_stricmp(GetProcessImagePath(entry.th32ProcessID).c_str(), strOwnPath.c_str()) != 0 ||
            !OwnsRendererWindow(entry.th32ProcessID, GetDisplayName()))
            continue;
        if (HANDLE hProcess = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID))
        {
            g_log.Printf("Terminating process %lu\n", static_cast<unsigned long>(entry.th32ProcessID));
            // Termination is only started by this call. Waiting up to a second lets the process,
            // and with it its mutex handle, disappear before CreateInstanceObjects tries again;
            // the wait is why SYNCHRONIZE was requested.
            if (TerminateProcess(hProcess, c_uTerminatedExitCode))
            {
                bKilled = true;
                WaitForSingleObject(hProcess, 1000);
            }
            CloseHandle(hProcess);
        }
    }
    CloseHandle(hSnapshot);
    // A killed screensaver cannot clear the flag, and it outlives its process.
    if (bKilled && !m_bWallpaperMode)
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
}

// ------------------------------------------------------------------------------------------------
// Running and closing

int CScreensaverApp::Run()
{
    const int iResult = CD3DApplication::Run();
    // A choice made in the tray menu is written again as the wallpaper ends.
    if (m_bWallpaperMode && m_bWallpaperOutputReady)
        EndWallpaper();
    else if (m_bWallpaperMode)
        SetRunAtStartup();
    // Left until after the wallpaper has been ended, because the call can hold this process for up
    // to a minute.
    if (m_bOpenSettingsOnExit)
        OpenSettingsProgram();
    return iResult;
}

void CScreensaverApp::OpenSettingsProgram()
{
    char szFileSystem[32] = {};
    // If the query fails, the name stays empty and the underscored file name is not looked for.
    GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, szFileSystem, sizeof(szFileSystem));
    std::string strFileSystem = szFileSystem;
    for (char& c : strFileSystem)
        c = char(toupper(static_cast<unsigned char>(c)));
    char szSystem[MAX_PATH] = {};
    GetSystemDirectoryA(szSystem, MAX_PATH);
    const std::string strFile = m_strScreensaverName + ".scr";
    std::string strPath = std::string(szSystem) + "\\" + strFile;
    if (strFileSystem == "NTFS")
    {
        // "Simple 3D Screensaver.scr" becomes "Simple_3D_Screensaver.scr". It replaces the name
        // with blanks if such a file exists in the system directory.
        std::string strUnderscored = strFile;
        for (char& c : strUnderscored)
            if (c == ' ')
                c = '_';
        const std::string strCandidate = std::string(szSystem) + "\\" + strUnderscored;
        if (GetFileAttributesA(strCandidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            strPath = strCandidate;
    }
    g_log.Printf("Opening settings window: %s ... ", strPath.c_str());
    // The path holds blanks: the program is named apart from its quoted command line.
    std::string strCommand = "\"" + strPath + "\"";
    // CreateProcess takes the command line as a writable buffer, so it gets a terminated copy
    // instead of the string's own text.
    std::vector<char> command(strCommand.begin(), strCommand.end());
    command.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(strPath.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process))
    {
        g_log.Printf("succeeded\n");
        // Waits for the program's first thread, at most 60 seconds. Closing the handles afterwards
        // does not end the program.
        WaitForSingleObject(process.hThread, 60000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return;
    }
    g_log.Printf("failed (%u)\n", unsigned(GetLastError()));
    char szWindows[MAX_PATH] = {};
    GetWindowsDirectoryA(szWindows, MAX_PATH);
    // If the settings program cannot be started, a page of the same name in the Windows directory
    // is opened in its place.
    const std::string strPage = std::string(szWindows) + "\\" + m_strScreensaverName + ".html";
    ShellExecuteA(GetDesktopWindow(), "open", strPage.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string CScreensaverApp::GetRunAtStartupCommand()
{
    // The quotes keep a path with blanks in one piece, and "/w" makes the new process a wallpaper.
    return "\"" + GetProgramPath() + "\" /w";
}

// The new process starts while this one still holds the wallpaper mutex. Its CreateInstanceObjects
// signals the quit event and waits up to 6 seconds, so this instance has to close promptly.
void CScreensaverApp::RestartSelf()
{
    const std::string strCommand = GetRunAtStartupCommand();
    g_log.Printf("Restarting %s ... ", strCommand.c_str());
    if (StartProcess(nullptr, strCommand))
        g_log.Printf("succeeded\n");
    else
    {
        g_log.Printf("failed (%u)\n", unsigned(GetLastError()));
        // The shell takes a file and its parameters apart; a whole command line is no file.
        ShellExecuteA(GetDesktopWindow(), "open", GetProgramPath().c_str(), "/w", nullptr, SW_SHOWNORMAL);
    }
    // The new instance opens a log under the same application name, so this one lets go of it
    // before its window closes.
    g_log.Close();
    m_bRenderActive = 0;
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
}

void CScreensaverApp::Quit()
{
    // Rendering stops at once, while the posted message is handled later by the window's own loop;
    // the caller therefore gets control back before the window closes.
    m_bRenderActive = 0;
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
}

void CScreensaverApp::ResizeToClientRect()
{
    if (!m_pd3dDevice)
        return;
    GetClientRect(m_hMainWnd, &m_rcClient);
    // A windowed device's back buffer follows the client area; a full-screen one keeps the size it
    // was created with and is reset with that.
    if (m_bWindowedDevice)
    {
        m_PresentParams.BackBufferWidth = UINT(m_rcClient.right - m_rcClient.left);
        m_PresentParams.BackBufferHeight = UINT(m_rcClient.bottom - m_rcClient.top);
    }
    CDeviceManager::GetInstance()->Reset(&m_PresentParams);
    // A reset returns the sampler states to their defaults, so filtering must be set up again.
    SetupTextureFiltering();
}

void CScreensaverApp::PollEvents()
{
    // A timeout of zero only tests the event, so the frame loop is not held up. Both modes obey
    // the quit request; the pause handling further down is for the wallpaper.
    if (m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0)
    {
        m_bRenderActive = 0;
        PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
    }
    if (!m_bWallpaperMode)
        return;
    const DWORD dwNow = timeGetTime();
    // The first call just starts the clock, so the first pause check comes more than a second
    // later.
    if (!m_bPausePollStarted)
    {
        m_bPausePollStarted = true;
        m_dwLastPausePoll = dwNow;
    }
    // Unsigned subtraction stays right when timeGetTime wraps: from 0xFFFFFF00 to 0x00000300 it
    // gives 0x400, or 1024 ms, and the check runs.
    if (dwNow - m_dwLastPausePoll <= 1000)
        return;

    // Resumes a pause that a screensaver caused, not rendering that was stopped for another
    // reason. The screensaver's mutex serves as its sign of life: once it cannot be opened, the
    // screensaver is taken to have ended.
    if (m_bPausedByScreensaver && !m_bRenderActive)
    {
        if (HANDLE hMutex = OpenMutexA(SYNCHRONIZE, FALSE, ScreensaverMutexName))
            CloseHandle(hMutex);
        else
        {
            if (m_pGlobalTimer)
                m_pGlobalTimer->SetTime(float(m_pGlobalTimer->GetTime()));
            m_bRenderActive = 1;
            // Muting is a toggle, so it is undone only if the pause did it; an extra call would
            // silence sounds that are audible.
            if (m_bSoundsReady && IsSoundsInWallpaper() && m_bSoundsMutedByPause)
            {
                ToggleMuteAllSounds();
                m_bSoundsMutedByPause = false;
            }
            if (m_pMusicPlayer && IsMusicInWallpaper() && m_bMusicMutedByPause)
            {
                m_pMusicPlayer->ToggleMute();
                m_bMusicMutedByPause = false;
            }
            m_bPausedByScreensaver = 0;
            g_log.Printf("Resumed: the screensaver has ended\n");
        }
    }
    // The wait stands before the m_bRenderActive test, so a signal that arrives while rendering is
    // off is used up without effect.
    if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0 && m_bRenderActive)
    {
        m_bRenderActive = 0;
        if (m_bSoundsReady && IsSoundsInWallpaper())
        {
            ToggleMuteAllSounds();
            // Remembered for the resume branch above, and corrected by ToggleSoundsInWallpaper if
            // the user changes the option during the pause.
            m_bSoundsMutedByPause = true;
        }
        if (m_pMusicPlayer && IsMusicInWallpaper())
        {
            m_pMusicPlayer->ToggleMute();
            m_bMusicMutedByPause = true;
        }
        m_bPausedByScreensaver = 1;
        g_log.Printf("Paused: a screensaver has started\n");
    }
    // The time is read again, so the next interval counts from the end of this check.
    m_dwLastPausePoll = timeGetTime();
}

HRESULT CScreensaverApp::RestoreDeviceObjects()
{
    // The global timer resumes only after a reset that reports success; filtering is set up in
    // either case.
    if (CDeviceManager::GetInstance()->Reset(&m_PresentParams) && m_pGlobalTimer)
        m_pGlobalTimer->Resume();
    SetupTextureFiltering();
    return S_OK;
}

HRESULT CScreensaverApp::DeleteResources()
{
    if (m_pMusicPlayer)
        m_pMusicPlayer->Stop(false);
    // The average leaves out the time before the first frame: 1500 frames, with the timer at 62 s
    // and the first frame at 2 s, give 1500 / 60 = 25.0. Without a frame, or with no time after
    // the first one, nothing is logged.
    if (m_uFrameCount > 0 && float(m_SceneTimer.GetTime()) > m_fFirstFrameTime)
    {
        const double dSeconds = (m_pAppTimer ? m_pAppTimer->GetTime() : 0.0) - m_fFirstFrameTime;
        g_log.Printf("\n");
        g_log.Printf("Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n",
                     dSeconds > 0.0 ? m_uFrameCount / dSeconds : 0.0, double(m_fLowestFps), double(m_fHighestFps));
        g_log.Printf("\n");
    }
    // Display options are written back only if they were changed during this run, so registry
    // values are not overwritten for nothing.
    if (m_bShowFPSChanged)
        WriteRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "ShowFPS", FormatString("2: %u", m_bShowFPS ? 1u : 0u),
                            true);
    if (m_bWidescreenChanged)
        WriteRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "WidescreenMode",
                            FormatString("2: %u", unsigned(m_bWidescreenEmulation)), true);

    g_log.Printf("Deleting resources...\n");
    DeleteSceneObjects();
    g_log.Printf("Delete m_pMainScene\n");
    delete m_pMainScene;
    // Cleared because ApplyMeterMarkers and UpdateSounds test this pointer before using the scene.
    m_pMainScene = nullptr;
    g_log.Printf("Delete sounds\n");
    // The sound objects and the music player must be gone before DirectSound itself is freed.
    ReleaseSounds();
    g_log.Printf("Releasing DirectSound\n");
    FreeDirectSound();

    delete m_pSplash;
    m_pSplash = nullptr;
    // The logo holds the device, so it goes before the device manager lets its objects go.
    ReleaseLoadingLogo();
    g_log.Printf("Releasing managers\n");
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    // After the scene objects: their materials leave the manager's observer list as they go.
    EffectManager::DestroyInstance();
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    g_log.Printf("Deleting resources completed\n");

    // Setting the handles to null keeps PollEvents from waiting on closed ones and a second call
    // from closing them twice. The instance mutex is not in this list, so a successor's wait does
    // not end here.
    for (HANDLE* phEvent : {&m_hQuitEvent, &m_hPauseEvent, &m_hWallpaperWatchEvent})
    {
        if (*phEvent)
            CloseHandle(*phEvent);
        *phEvent = nullptr;
    }
    if (m_hDesktopKey)
        RegCloseKey(m_hDesktopKey);
    m_hDesktopKey = nullptr;
    return S_OK;
}

// ------------------------------------------------------------------------------------------------
// Sounds

void CScreensaverApp::InitSounds()
{
    // The pending flags are cleared on entry, so a failed attempt is not repeated with the next
    // call.
    if (m_bSoundsInitPending)
    {
        m_bSoundsInitPending = false;
        if (m_Settings.Get("DisableSound").GetInt() == 0)
        {
            if (InitDirectSound(m_hMainWnd) >= 0)
            {
                m_bSoundsReady = true;
                ApplyMeterMarkers();
            }
            else
            {
                g_log.Printf("Warning: DirectSound init failed!\n");
                // Changes the loaded settings for this run; nothing is written to the registry
                // here.
                m_Settings.Get("DisableSound") = NodeValue(1);
            }
        }
    }
    if (m_bMusicInitPending)
    {
        m_bMusicInitPending = false;
        // The player is created even when music is disabled, so a non-null m_pMusicPlayer does not
        // mean that music is ready; m_bMusicReady tells that.
        m_pMusicPlayer = new CMusicPlayer();
        if (m_Settings.Get("DisableMusic").GetInt() != 0)
            return;
        // Music shares the DirectSound that the sounds have set up, and sets it up itself when
        // sounds are disabled or failed.
        if (m_bSoundsReady)
            m_bMusicReady = true;
        else if (InitDirectSound(m_hMainWnd) >= 0)
            m_bMusicReady = true;
        else
        {
            g_log.Printf("Warning: DirectSound init failed!\n");
            m_Settings.Get("DisableMusic") = NodeValue(1);
        }
    }
}

void CScreensaverApp::ApplyMeterMarkers()
{
    if (!m_pMainScene)
        return;
    Object* pFirst = m_pMainScene->GetObject("Dummy_meter01", Object::KindNode);
    Object* pSecond = m_pMainScene->GetObject("Dummy_meter02", Object::KindNode);
    if (!pFirst || !pSecond)
        return;
    const D3DXVECTOR3 vDelta = *pSecond->GetPosition() - *pFirst->GetPosition();
    // The two markers stand one metre apart in the scene, and DirectSound expects metres per unit:
    // markers 4 units apart give a factor of 0.25. The negated comparison below also turns away a
    // distance that is not a number.
    const float fDistance = D3DXVec3Length(&vDelta);
    // Markers at one point would make the factor infinite; the listener keeps its default.
    if (!(fDistance > 0.0f))
    {
        g_log.Printf("Dummy_meter01 and Dummy_meter02 are at one point: default distance factor kept\n");
        return;
    }
    const float fFactor = 1.0f / fDistance;
    if (SUCCEEDED(DX_CHECK(SetDistanceFactor(fFactor))))
        g_log.Printf(" SetDistanceFactor: %f\n", double(fFactor));
}

SoundObject* CScreensaverApp::AddSound(const char* szFileName, bool b3D, bool bFrequencyControl)
{
    // An object is returned even when sounds are off or loading fails, so callers need no null
    // check. m_Sounds owns it: the pointer must not be deleted by the caller or used after
    // ReleaseSounds.
    SoundObject* pSound = new SoundObject();
    int iReaderKind = READER_OGG;
    if (m_bSoundsReady)
    {
        if (szFileName)
        {
            g_log.Printf("Loading sound %s\n", szFileName);
            // The reader is chosen by the ending, and only ".wav" and ".WAV" count as wave files;
            // "a.ogg" and even "a.Wav" go to the Ogg reader. The length test asks for at least one
            // character before the ending.
            const size_t nLength = std::strlen(szFileName);
            if (nLength > 4 &&
                (std::strcmp(szFileName + nLength - 4, ".wav") == 0 || std::strcmp(szFileName + nLength - 4, ".WAV") == 0))
                iReaderKind = READER_WAVE;
        }
        if (SUCCEEDED(DX_CHECK(pSound->Create(0, szFileName, iReaderKind, b3D, bFrequencyControl))))
            DX_CHECK(pSound->SetVolume(m_Settings.Get("SoundsVolumePercentage").GetInt()));
    }
    if (m_Sounds.empty())
    {
        // The first sound plays once silently, so that the first audible one does not stall.
        const int iVolume = pSound->GetVolume();
        pSound->SetVolume(0);
        pSound->PlayBuffer(false);
        pSound->StopBuffer();
        pSound->SetVolume(iVolume);
    }
    m_Sounds.push_back(pSound);
    return pSound;
}

void CScreensaverApp::SetSoundsVolume(int iPercent, bool bOnly3D)
{
    for (SoundObject* pSound : m_Sounds)
    {
        // Slots are null once ReleaseSounds has run, because it clears the entries without
        // shrinking the list.
        if (!pSound || (bOnly3D && !pSound->Is3D()))
            continue;
        // The request scales the user's own setting: 50 percent of a setting of 80 gives 40. A
        // fraction is cut off.
        const float fLevel = float(iPercent) / 100.0f * float(m_Settings.Get("SoundsVolumePercentage").GetInt());
        pSound->SetVolume(int(fLevel));
    }
}

void CScreensaverApp::ReleaseSounds()
{
    for (SoundObject*& pSound : m_Sounds)
    {
        if (!pSound)
            continue;
        pSound->StopBuffer();
        delete pSound;
        pSound = nullptr;
    }
    delete m_pMusicPlayer;
    m_pMusicPlayer = nullptr;
}

void CScreensaverApp::UpdateSounds()
{
    UpdateAllSounds();
    // Without a scene or an active camera the listener stays where it was last put.
    Camera* pCamera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
    if (!pCamera)
        return;
    const D3DXVECTOR3 vPosition = *pCamera->GetPosition();
    UpdateListener(vPosition, D3DXVECTOR3(0.0f, 0.0f, 0.0f), pCamera->GetViewDirection(), pCamera->GetUpVector(), 0.0f);
}

void CScreensaverApp::ToggleSoundsInWallpaper()
{
    // The new state is worked out before the setting changes, as it is the opposite of the old
    // one.
    const unsigned uOn = IsSoundsInWallpaper() ? 0u : 1u;
    m_Settings.Get("SoundsInWallpaper") = NodeValue(int(uOn));
    // While rendering, the change is heard at once. During a pause the sounds are already muted,
    // so only the flag is set: switched on, PollEvents unmutes them at the resume; switched off,
    // they stay muted.
    if (m_bRenderActive)
        ToggleMuteAllSounds();
    else
        m_bSoundsMutedByPause = uOn != 0;
    WriteRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "SoundsInWallpaper", FormatString("2: %u", uOn), true);
}

void CScreensaverApp::ToggleMusicInWallpaper()
{
    const unsigned uOn = IsMusicInWallpaper() ? 0u : 1u;
    m_Settings.Get("MusicInWallpaper") = NodeValue(int(uOn));
    // Follows the same scheme as the sounds, with the player's own mute and flag.
    if (m_bRenderActive)
    {
        if (m_pMusicPlayer)
            m_pMusicPlayer->ToggleMute();
    }
    else
        m_bMusicMutedByPause = uOn != 0;
    WriteRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "MusicInWallpaper", FormatString("2: %u", uOn), true);
}

void CScreensaverApp::ModifyTextureSize(const std::string&, UINT* puWidth, UINT* puHeight)
{
    // With high quality textures off, both sides are halved: 1024 x 512 becomes 512 x 256, a
    // quarter of the pixels. A null pointer skips that side, so a caller can ask for one alone.
    if (m_bHighQualityTextures)
        return;
    if (puWidth)
        *puWidth /= 2;
    if (puHeight)
        *puHeight /= 2;
}
