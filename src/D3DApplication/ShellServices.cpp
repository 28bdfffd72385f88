/*
 * Finds installed files, tells whether Explorer started the process, and starts the program again
 * to report a crash or a missing scene pack. System data is gathered in one function and judged in
 * another that works on plain values, as with IsStartedByShell and IsParentTheShell or
 * FindInstallPaths and ListInstallCandidates. The crash functions share a day stamp in the
 * registry under a key built from g_strAppDisplayName, so that name must be set before they run.
 * Where a relaunch succeeds, the current process exits; otherwise it carries on with a fallback.
 */
#include "Engine/ShellServices.h"

#include "Engine/CrashHandler.h"
#include "Engine/D3DApplication.h"
#include "Engine/ExtraUtils.h"
#include "Engine/Log.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/WinUtils.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <cstring>

std::string g_strAppDisplayName;

namespace
{
const char* const c_szMakerKey = "Software\\Quorvantis";
const char* const c_szUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const DWORD c_dwModulePathSize = 261;
const DWORD c_dwRelaunchPathSize = 260;
const DWORD c_dwCurrentFolderSize = 2048;

// Turns a failed read into an empty string, so callers treat a missing value and an empty one
// alike.
std::string ReadText(const std::string& strKey, const char* szValue, bool b64BitView)
{
    std::string strText;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, strKey, szValue, strText, b64BitView)))
        strText.clear();
    return strText;
}

std::string CrashReportKey()
{
    return std::string(c_szMakerKey) + "\\" + g_strAppDisplayName;
}

} // namespace

// The order is the priority, since FindInstallPaths takes the first path that exists.
// strModuleFolder must end in a backslash, as the name is appended directly; the other folders get
// one here. A known AppPath rules out both uninstall locations.
std::vector<std::string> ListInstallCandidates(const TInstallPlaces& places, const std::string& strFileName)
{
    std::vector<std::string> candidates;
    candidates.push_back(places.strModuleFolder + strFileName);
    if (!places.strAppPath.empty())
        candidates.push_back(places.strAppPath + "\\" + strFileName);
    else
        for (const std::string* pstrFolder : {&places.strInstallLocation, &places.strCombinedInstallLocation})
            if (!pstrFolder->empty())
                candidates.push_back(*pstrFolder + "\\" + strFileName);
    candidates.push_back(places.strProgramFiles + "\\" + places.strAppNameLower + "\\" + strFileName);
    candidates.push_back(places.strCurrentFolder + "\\" + strFileName);
    return candidates;
}

// Takes the first record with the own id and the first named explorer.exe, in either order, and
// compares as soon as both are known. With own id 400, parent 120 and Explorer at 120 the answer
// is true; if either record is missing it is false.
bool IsParentTheShell(const std::vector<TProcessRecord>& records, DWORD dwOwnProcessId)
{
    bool bParentKnown = false, bShellKnown = false;
    DWORD dwParent = 0, dwShell = 0;
    for (const TProcessRecord& record : records)
    {
        if (!bParentKnown && record.dwProcessId == dwOwnProcessId)
        {
            dwParent = record.dwParentId;
            bParentKnown = true;
        }
        if (!bShellKnown && _stricmp(record.strExeFile.c_str(), "explorer.exe") == 0)
        {
            dwShell = record.dwProcessId;
            bShellKnown = true;
        }
        if (bParentKnown && bShellKnown)
            return dwParent == dwShell;
    }
    return false;
}

bool IsStartedByShell()
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return false;
    std::vector<TProcessRecord> records;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the structure's size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Process32First(hSnapshot, &entry); bMore; bMore = Process32Next(hSnapshot, &entry))
        records.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    CloseHandle(hSnapshot);
    return IsParentTheShell(records, GetCurrentProcessId());
}

// Gives the quoted path followed by the switch, or an empty string when the path is missing or
// cut. With a capacity of 260, a length of 259 is accepted and 260 is refused, so a shortened path
// is not started.
std::string MakeRelaunchCommand(const char* szPath, DWORD dwLength, DWORD dwCapacity, const char* szSwitch)
{
    // GetModuleFileNameA answers the buffer's size when it had to cut the path.
    if (dwLength == 0 || dwLength >= dwCapacity)
        return std::string();
    return "\"" + std::string(szPath, dwLength) + "\" " + szSwitch;
}

std::string GetRelaunchCommand(const char* szSwitch)
{
    char szPath[c_dwRelaunchPathSize] = {};
    const DWORD dwLength = GetModuleFileNameA(nullptr, szPath, c_dwRelaunchPathSize);
    return MakeRelaunchCommand(szPath, dwLength, c_dwRelaunchPathSize, szSwitch);
}

// The text is compared for equality with the stored stamp, so a change of format would make an
// existing stamp count as another day. An empty result means that the day is unknown; the callers
// then skip the comparison or the write.
std::string GetCrashReportDay()
{
    char szDay[16] = {};
    if (!GetDateFormatA(0, 0, nullptr, "ddMMyy", szDay, sizeof(szDay)))
        return std::string();
    return szDay;
}

// Ends the process at once when today's stamp is already recorded, which limits reports to one a
// day. Otherwise it starts the program again with /SHOWEXCEPTION and exits; the file list and
// SendCrashReport below are reached only when that start fails.
void WriteCrashReportRequest()
{
    const std::string strToday = GetCrashReportDay();
    if (!strToday.empty() && ReadText(CrashReportKey(), "LastErrorReportTime", true) == strToday)
        ExitProcess(1);
    const std::string strCommand = GetRelaunchCommand("/SHOWEXCEPTION");
    if (strCommand.empty())
        ExitProcess(1);
    // The log's path is fetched before the log is closed, and the log is closed before the new
    // process starts, so this one no longer holds the file.
    const std::string strLogPath = g_log.GetFileName();
    g_log.Close();
    if (StartProcess(nullptr, strCommand))
        ExitProcess(1);
    std::vector<std::string> files;
    if (!strLogPath.empty())
        files.push_back(strLogPath);
    files.push_back(GetMiniDumpPath());
    SendCrashReport(files);
}

// Must write the same key, value name and registry view that WriteCrashReportRequest reads, or the
// daily limit stops working.
void RecordCrashReportDate()
{
    const std::string strToday = GetCrashReportDay();
    if (!strToday.empty())
        WriteRegistryString(HKEY_LOCAL_MACHINE, CrashReportKey(), "LastErrorReportTime", strToday, true);
}

void EndCrashedTestingRun()
{
    ExitProcess(APPEXIT_CRASHED);
}

// ------------------------------------------------------------------------------------------------
// The screensaver layer's install paths

std::string CScreensaverApp::FindInstallPaths(const std::string& strFileName)
{
    TInstallPlaces places;
    char szModule[c_dwModulePathSize] = {};
    const DWORD dwLength = GetModuleFileNameA(nullptr, szModule, c_dwModulePathSize);
    // A length equal to the buffer size means a cut path; the module folder then stays empty.
    if (dwLength > 0 && dwLength < c_dwModulePathSize)
    {
        CutAfterLastBackslash(szModule);
        places.strModuleFolder = szModule;
    }
    places.strAppPath = ReadText(GetProductKey(), "AppPath", true);
    // The uninstall entries are read only without an AppPath, matching ListInstallCandidates,
    // which ignores them otherwise.
    if (places.strAppPath.empty())
    {
        places.strInstallLocation = ReadText(c_szUninstallKey + m_strScreensaverName + "_is1", "InstallLocation", false);
        places.strCombinedInstallLocation = ReadText(
            c_szUninstallKey + m_strScreensaverName + " and Animated Wallpaper_is1", "InstallLocation", false);
    }
    char szProgramFiles[MAX_PATH] = {};
    if (SHGetSpecialFolderPathA(nullptr, szProgramFiles, CSIDL_PROGRAM_FILES, FALSE))
        places.strProgramFiles = szProgramFiles;
    places.strAppNameLower = m_strAppNameLower;
    std::vector<char> current(c_dwCurrentFolderSize + 1, '\0');
    const DWORD dwCurrent = GetCurrentDirectoryA(c_dwCurrentFolderSize, current.data());
    // When the buffer is too small the call returns the size it needs, which is above the limit,
    // so the buffer is not used.
    if (dwCurrent > 0 && dwCurrent < c_dwCurrentFolderSize)
        places.strCurrentFolder = current.data();

    for (const std::string& strCandidate : ListInstallCandidates(places, strFileName))
        if (GetFileAttributesA(strCandidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return strCandidate;
    return std::string();
}

std::string CScreensaverApp::CheckExternalScenePack()
{
    // Success returns the pack's folder with its closing backslash: D:\Scenes\lake.sss gives
    // D:\Scenes\. On failure the program is started again with /SHOWNORES and this process exits;
    // the caller sees an empty string only if that start was not possible.
    const std::string strPack = FindInstallPaths(m_strAppNameLower + ".sss");
    if (!strPack.empty())
    {
        const size_t nSlash = strPack.rfind('\\');
        return nSlash == std::string::npos ? std::string() : strPack.substr(0, nSlash + 1);
    }
    g_log.Printf("ERROR: Can't find external SSS file\n");
    const std::string strCommand = GetRelaunchCommand("/SHOWNORES");
    if (strCommand.empty())
        return std::string();
    // The log is closed only once a command exists, so the early return above leaves it open for
    // the caller's messages.
    g_log.Close();
    if (StartProcess(nullptr, strCommand))
        ExitProcess(1);
    return std::string();
}
