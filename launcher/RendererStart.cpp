/*
 * Locates the renderer's executable, starts it and waits for it to end. RunRenderer takes the path
 * from FindProductFile, which tests the list built by GetProductFileCandidates, and then asks
 * GetRendererWorkingFolder for the folder to start in. Missing values travel as empty strings
 * throughout: an empty folder yields no candidate, and an empty path means that nothing was found.
 * Both failures end in a message box.
 */
#include "RendererStart.h"

#include "Engine/Languages.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <windows.h>
#include <shlobj.h>

const char g_szRendererFileName[] = "Marivelo 3D Screensaver.exe";

namespace
{
const char c_szProductName[] = "Marivelo 3D Screensaver";
const char c_szProductKey[] = "Software\\Quorvantis\\Marivelo 3D Screensaver";
const char c_szUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::string ReadFolderValue(const std::string& strSubKey, const char* szValueName, bool b64BitView)
{
    std::string strValue;
    // The status is dropped on purpose: callers tell a usable value only by its not being empty.
    ReadRegistryString(HKEY_LOCAL_MACHINE, strSubKey, szValueName, strValue, b64BitView);
    return strValue;
}

std::string GetOwnPath()
{
    // Longer than MAX_PATH when the launcher lies in a long folder; a cut path would name another
    // folder.
    std::vector<char> buffer(32768);
    DWORD dwLength = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
    // A path that does not fit is cut and the buffer size is returned, so a length equal to the
    // size counts as failure too.
    if (dwLength == 0 || dwLength >= buffer.size())
        return std::string();
    return std::string(buffer.data(), dwLength);
}

bool IsFile(const std::string& strPath)
{
    DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    // The invalid value has all bits set, the directory bit included, so it must be ruled out
    // before the bit is tested.
    return dwAttributes != INVALID_FILE_ATTRIBUTES && !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::string& strPath)
{
    DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ShowError(const std::string& strText)
{
    MessageBoxA(nullptr, strText.c_str(), Translate("Error!").c_str(), MB_ICONERROR);
}
} // namespace

std::string GetDirectoryPart(const std::string& strPath)
{
    size_t nSlash = strPath.rfind('\\');
    // The backslash stays, so a file name can be appended directly: "C:\Tools\a.exe" gives
    // "C:\Tools\". Forward slashes are not recognised.
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
}

std::vector<std::string> GetProductFileCandidates(const std::string& strName)
{
    std::vector<std::string> candidates;
    const std::string strOwnFolder = GetDirectoryPart(GetOwnPath());
    // With an empty folder the candidate would be the bare file name, which Windows resolves
    // against the current directory.
    if (!strOwnFolder.empty())
        candidates.push_back(strOwnFolder + strName);
    const std::string strUninstall = std::string(c_szUninstallKey) + c_szProductName;
    // The order is the priority, since FindProductFile takes the first hit. The last argument
    // selects the registry view: 64-bit for AppPath, not for the two uninstall entries.
    const std::string folders[] = {
        ReadFolderValue(c_szProductKey, "AppPath", true),
        ReadFolderValue(strUninstall + "_is1", "InstallLocation", false),
        ReadFolderValue(strUninstall + " and Animated Wallpaper_is1", "InstallLocation", false),
    };
    for (const std::string& strFolder : folders)
        if (!strFolder.empty())
            candidates.push_back(strFolder + "\\" + strName);
    char szProgramFiles[MAX_PATH] = {};
    if (SHGetSpecialFolderPathA(nullptr, szProgramFiles, CSIDL_PROGRAM_FILES, FALSE) && szProgramFiles[0])
        candidates.push_back(std::string(szProgramFiles) + "\\" + c_szProductName + "\\" + strName);
    return candidates;
}

std::string FindProductFile(const std::string& strName)
{
    for (const std::string& strCandidate : GetProductFileCandidates(strName))
        if (IsFile(strCandidate))
            return strCandidate;
    return std::string();
}

std::string GetRendererWorkingFolder(const std::string& strRendererPath)
{
    const std::string folders[] = {
        ReadFolderValue(c_szProductKey, "AppPath", true),
        ReadFolderValue(std::string(c_szUninstallKey) + c_szProductName + "_is1", "InstallLocation", true),
    };
    // The first stored folder that exists wins. An absent value is skipped silently, while one
    // that names a missing folder is logged before the next is tried.
    for (const std::string& strFolder : folders)
    {
        if (strFolder.empty())
            continue;
        if (IsFolder(strFolder))
            return strFolder;
        g_log.Printf("Warning: The stored folder \"%s\" does not exist; it is not the renderer's working folder.\n",
                     strFolder.c_str());
    }
    return GetDirectoryPart(strRendererPath);
}

int RunRenderer()
{
    const std::string strPath = FindProductFile(g_szRendererFileName);
    if (strPath.empty())
    {
        ShowError(Translate("Can't find the main file! Please reinstall screensaver."));
        return 0;
    }
    const std::string strFolder = GetRendererWorkingFolder(strPath);
    // The path holds spaces, and without quotes CreateProcess would try each part up to a space as
    // a program name. The string is not const because the call takes a writable command line.
    std::string strCommandLine = "\"" + strPath + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &strCommandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        strFolder.empty() ? nullptr : strFolder.c_str(), &startup, &process))
    {
        // Read first, because the calls that build the message may change the thread's last error.
        const DWORD dwError = GetLastError();
        ShowError(FormatString(Translate("Can't start the screensaver! Error code: %u. Please try to restart your computer."),
                               unsigned(dwError)));
        return 0;
    }
    // Blocks without a time limit, so the launcher lives as long as the renderer. The handles are
    // closed afterwards because the wait needs the process handle.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
