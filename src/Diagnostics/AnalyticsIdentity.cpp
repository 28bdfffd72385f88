/*
 * Supplies the values that describe one installation to analytics: a client id, a session count,
 * the Windows version, the language, the video memory and the opt-out. Most are read from
 * HKEY_LOCAL_MACHINE, and failures turn into fallback values instead of errors for the caller.
 * GetClientGuid and UpdateSessionCount also write to the registry, so a later run builds on what
 * they stored.
 */
#include "Engine/AnalyticsIdentity.h"

#include "Diagnostics/DiagnosticsSettings.h"
#include "Engine/VideoMemory.h"
#include "Engine/WinUtils.h"

#include <d3d9.h>
#include <objbase.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace
{
const char* const ProductKey = "Software\\Quorvantis\\Marivelo 3D Screensaver";
const DWORD BytesPerMB = 1048576;

// An empty text, a sign or a blank is refused, so "-5" is not taken for a count.
bool IsAllDigits(const std::string& strText)
{
    return !strText.empty() && strText.find_first_not_of("0123456789") == std::string::npos;
}

// The number starts after the first two characters: "3: 1" leaves " 1", which atoi reads as 1. A
// missing or short value, or an index the system has no adapter for, gives adapter 0.
UINT ChosenAdapter(IDirect3D9* pD3D)
{
    std::string strMonitor;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey, "CurMonitor", strMonitor, true)) ||
        strMonitor.size() < 2)
        return 0;
    int nAdapter = std::atoi(strMonitor.c_str() + 2);
    return nAdapter >= 0 && static_cast<UINT>(nAdapter) < pD3D->GetAdapterCount() ? static_cast<UINT>(nAdapter) : 0;
}
}

// Gives 36 characters, upper case and without braces, or an empty string if no GUID could be
// created.
std::string NewClientGuidText()
{
    GUID guid = {};
    if (FAILED(CoCreateGuid(&guid)))
        return std::string();
    return FormatString("%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2, guid.Data3,
                        guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                        guid.Data4[6], guid.Data4[7]);
}

// A new id is handed out, and the visit marked as the first, only once it has been stored.
// Otherwise each run would report a different id for the same machine.
ClientGuidResult GetClientGuid()
{
    ClientGuidResult result;
    std::string strStored;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, DiagnosticsSettings::MakerKey, "ClientGuid", strStored, true)))
    {
        result.strClientId = strStored;
        return result;
    }
    std::string strNew = NewClientGuidText();
    if (strNew.empty() ||
        FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, DiagnosticsSettings::MakerKey, "ClientGuid", strNew, true)))
        return result;
    result.strClientId = strNew;
    result.bFirstVisit = true;
    return result;
}

// Returns the number of this session and stores it: "41" becomes 42, while a missing or
// non-numeric value gives 1.
int UpdateSessionCount()
{
    int nCount = 1;
    std::string strStored;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, DiagnosticsSettings::MakerKey, "SessionCount", strStored,
                                     true)) &&
        IsAllDigits(strStored))
    {
        // Digits beyond an int's range start the count again rather than wrapping to a negative.
        size_t nFirst = strStored.find_first_not_of('0');
        std::string strDigits = nFirst == std::string::npos ? "0" : strStored.substr(nFirst);
        // With leading zeros gone, ten digits are at most 9999999999, which strtoll can hold
        // without overflow.
        if (strDigits.size() <= 10)
        {
            long long nValue = std::strtoll(strDigits.c_str(), nullptr, 10);
            // Strictly below INT_MAX leaves room for the added 1: 2147483646 still counts up,
            // 2147483647 starts again at 1.
            if (nValue < INT_MAX)
                nCount = static_cast<int>(nValue) + 1;
        }
    }
    WriteRegistryString(HKEY_LOCAL_MACHINE, DiagnosticsSettings::MakerKey, "SessionCount", std::to_string(nCount), true);
    return nCount;
}

std::string GetRegistryOsVersion()
{
    const char* const szKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    DWORD dwMajor = 0, dwMinor = 0;
    // On Windows 10 and later "CurrentVersion" stays at 6.3, so the two numeric values go first.
    // Older systems lack them and use the text.
    if (SUCCEEDED(ReadRegistryDword(szKey, "CurrentMajorVersionNumber", &dwMajor)) &&
        SUCCEEDED(ReadRegistryDword(szKey, "CurrentMinorVersionNumber", &dwMinor)))
        return FormatString("%u.%u", unsigned(dwMajor), unsigned(dwMinor));
    std::string strVersion;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, szKey, "CurrentVersion", strVersion, true)))
        return strVersion;
    return "Unknown";
}

// The whole stored text must match, prefix included; anything else means English.
std::string ReadLanguageSetting()
{
    std::string strStored;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, ProductKey, "Language", strStored, true)))
        return "en";
    if (strStored == "3: de")
        return "de";
    if (strStored == "3: fr")
        return "fr";
    if (strStored == "3: ru")
        return "ru";
    return "en";
}

unsigned GetVideoMemoryMB()
{
    DWORD dwBytes = 0;
    if (IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION))
    {
        // The monitor handle belongs to the system, not to the Direct3D object, so it stays usable
        // after Release.
        HMONITOR hMonitor = pD3D->GetAdapterMonitor(ChosenAdapter(pD3D));
        pD3D->Release();
        // WMI first, DirectDraw's total when it has no answer.
        dwBytes = GetMonitorVideoMemory(hMonitor);
    }
    else if (FAILED(GetVideoMemoryViaDirectDraw(&dwBytes)))
    {
        dwBytes = 0;
    }
    // Rounds down to whole megabytes. A DWORD of bytes limits the result to 4095.
    return static_cast<unsigned>(dwBytes / BytesPerMB);
}

// Returns the second non-empty piece between backslashes: "PCI\VEN_1234\5" gives "VEN_1234". With
// fewer than two pieces the result is empty.
std::wstring GetDeviceIdComponent(const std::wstring& strDeviceId)
{
    // Pieces as wcstok gives them (empty ones skipped), from a copy: mingw's wcstok is not C's.
    std::vector<std::wstring> pieces;
    size_t nStart = 0;
    while (nStart <= strDeviceId.size())
    {
        size_t nEnd = strDeviceId.find(L'\\', nStart);
        if (nEnd == std::wstring::npos)
            nEnd = strDeviceId.size();
        if (nEnd > nStart)
            pieces.push_back(strDeviceId.substr(nStart, nEnd - nStart));
        if (pieces.size() == 2)
            return pieces[1];
        nStart = nEnd + 1;
    }
    return std::wstring();
}

// The presence of a string value is enough; its text is not read, so even "0" disables. The 64-bit
// registry view is asked for explicitly, since a 32-bit program would otherwise be redirected. A
// key that cannot be opened means not disabled.
bool IsAnalyticsDisabled()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DiagnosticsSettings::MakerKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &hKey) !=
        ERROR_SUCCESS)
        return false;
    DWORD dwType = 0;
    const LONG lResult = RegQueryValueExA(hKey, "DisableAnalytics", nullptr, &dwType, nullptr, nullptr);
    RegCloseKey(hKey);
    return lResult == ERROR_SUCCESS && dwType == REG_SZ;
}
