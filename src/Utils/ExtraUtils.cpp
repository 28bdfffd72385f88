/*
 * Starts other programs and answers small questions about files, locale and user rights.
 * LaunchProcess tries the helper library first when the screen saver asks for a password, and
 * otherwise, or if that fails, uses the shell or CreateProcess as bUseShell says. Nothing here
 * waits for a started program. The queries share no state and turn a failed system call into a
 * fixed answer.
 */
#include "Engine/ExtraUtils.h"

#include "Engine/WinUtils.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
typedef BOOL(WINAPI* PFN_eCreateProcess)(LPCSTR szPath, LPCSTR szArguments, BOOL bUseShell);

// A missing or unreadable value counts as not secure, so LaunchProcess then skips the helper.
bool IsScreenSaverSecure()
{
    std::string strSecure;
    return ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", strSecure, false) ==
               S_OK &&
           strSecure == "1";
}

// The password-protected way: the system's helper library starts the program.
bool LaunchThroughHelper(const std::string& strPath, const std::string& strArguments, bool bUseShell)
{
    char szSystem[MAX_PATH] = {};
    UINT nLength = GetSystemDirectoryA(szSystem, MAX_PATH);
    // The call returns 0 on failure and the needed size when the buffer is too small; neither
    // leaves a usable path.
    if (nLength == 0 || nLength >= MAX_PATH)
        return false;
    // The full path bypasses the DLL search order, so no copy from the current directory is picked
    // up.
    HMODULE hLibrary = LoadLibraryA(FormatString("%s\\ExecDLL.dll", szSystem).c_str());
    if (!hLibrary)
        return false;
    PFN_eCreateProcess pfnCreate = reinterpret_cast<PFN_eCreateProcess>(
        reinterpret_cast<void*>(GetProcAddress(hLibrary, "eCreateProcess")));
    // A missing export counts as a failed start. The call must finish before FreeLibrary, which
    // may unmap the function's code.
    bool bStarted = pfnCreate && pfnCreate(strPath.c_str(), strArguments.c_str(), bUseShell ? TRUE : FALSE) != 0;
    FreeLibrary(hLibrary);
    return bStarted;
}

bool LaunchDirectly(const std::string& strPath, const std::string& strArguments)
{
    // The command line's first item is the child's argv[0]: the quoted path goes first, so the
    // arguments arrive as arguments and a path with blanks stays one item.
    std::string strCommandLine = strArguments;
    // Without a path the arguments are the whole command line, and Windows takes the program from
    // its first item.
    if (!strPath.empty())
        strCommandLine = "\"" + strPath + "\"" + (strArguments.empty() ? "" : " " + strArguments);
    return StartProcess(strPath.empty() ? nullptr : strPath.c_str(), strCommandLine);
}

std::string ReadLocaleText(LCTYPE type)
{
    char szText[32] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, szText, sizeof(szText)) <= 0)
        return std::string();
    return szText;
}
}

bool StartProcess(const char* szApplication, const std::string& strCommandLine)
{
    // CreateProcessA takes a writable, zero-ended buffer, so the text is copied instead of passed
    // as c_str().
    std::vector<char> commandLine(strCommandLine.begin(), strCommandLine.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(szApplication, strCommandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, FALSE,
                        0, nullptr, nullptr, &startup, &process))
        return false;
    // Closing the handles does not end the child; keeping them would leak two per launch.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool LaunchProcess(const std::string& strPath, const std::string& strArguments, bool bUseShell)
{
    if (IsScreenSaverSecure() && LaunchThroughHelper(strPath, strArguments, bUseShell))
        return true;
    if (bUseShell)
    {
        HINSTANCE hResult = ShellExecuteA(nullptr, nullptr, strPath.c_str(),
                                          strArguments.empty() ? nullptr : strArguments.c_str(), nullptr, SW_SHOWNORMAL);
        // ShellExecuteA returns no real handle: values up to 32 are error codes.
        return reinterpret_cast<INT_PTR>(hResult) > 32;
    }
    return LaunchDirectly(strPath, strArguments);
}

// bExists tells whether the file could be opened for reading; 0 with bExists true means an empty
// file or an undetermined size.
unsigned long long GetFileSizeByName(const std::string& strFileName, bool& bExists)
{
    FILE* pFile = std::fopen(strFileName.c_str(), "rb");
    bExists = pFile != nullptr;
    if (!pFile)
        return 0;
    long long size = 0;
    if (_fseeki64(pFile, 0, SEEK_END) == 0)
        size = _ftelli64(pFile);
    std::fclose(pFile);
    return size > 0 ? static_cast<unsigned long long>(size) : 0;
}

bool IsTimeFormat24Hour()
{
    return ReadLocaleText(LOCALE_ITIME) == "1";
}

bool IsUserAdmin()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID pAdministrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &pAdministrators))
        return false;
    BOOL bMember = FALSE;
    // The null token stands for the caller's effective one. Under UAC an administrator's
    // unelevated process has the group for denial only, so the answer is false.
    if (!CheckTokenMembership(nullptr, pAdministrators, &bMember))
        bMember = FALSE;
    FreeSid(pAdministrators);
    return bMember != FALSE;
}

bool IsCelsiusRegion()
{
    std::string strGeo = ReadLocaleText(LOCALE_IGEOID);
    if (strGeo.empty())
        return true;
    long geo = std::strtol(strGeo.c_str(), nullptr, 10);
    // Text without leading digits becomes 0 and so gives true, like a failed query.
    return geo != 244 && geo != 24;
}
