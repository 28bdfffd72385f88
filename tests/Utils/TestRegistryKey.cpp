/*
 * Gives a test direct access to registry values below one key and clears that key away before and
 * after use. Construction and destruction both delete the key in the 64-bit and the 32-bit view.
 * In between, each access opens the key anew, works in one view and closes its handle, so no open
 * handle stands in the way of the deletion.
 */
#include "TestRegistryKey.h"

#include <vector>

namespace
{
const char c_szParent[] = "Software\\Quorvantis\\Tests\\SettingsTests";

void DeleteTree(REGSAM samView, const std::string& strName)
{
    HKEY hParent = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szParent, 0, KEY_ALL_ACCESS | samView, &hParent) != ERROR_SUCCESS)
        return;
    // RegDeleteTreeA takes no view argument; it works in the view that hParent was opened in. It
    // removes the named key together with everything below it.
    RegDeleteTreeA(hParent, strName.c_str());
    RegCloseKey(hParent);
    // The shared parent goes as well once no test uses it.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, c_szParent, samView, 0);
}
}

CTestRegistryKey::CTestRegistryKey(const std::string& strName)
    : m_strName(strName), m_strPath(std::string(c_szParent) + "\\" + strName)
{
    // Clears what a run that ended before its destructor may have left. The key itself is not
    // created here.
    Remove();
}

CTestRegistryKey::~CTestRegistryKey()
{
    Remove();
}

void CTestRegistryKey::Remove() const
{
    DeleteTree(KEY_WOW64_64KEY, m_strName);
    DeleteTree(KEY_WOW64_32KEY, m_strName);
}

std::string CTestRegistryKey::Join(const std::string& strSubKey) const
{
    return strSubKey.empty() ? m_strPath : m_strPath + "\\" + strSubKey;
}

bool CTestRegistryKey::SetRaw(const std::string& strSubKey, const std::string& strName, DWORD dwType,
                              const std::string& strData, REGSAM samView) const
{
    HKEY hKey = nullptr;
    // Creates the missing levels of the path too, so "dup\\deeper" needs one call.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, Join(strSubKey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | samView, nullptr, &hKey, nullptr) != ERROR_SUCCESS)
        return false;
    // A non-zero byte after the data, so that the registry stores exactly the bytes given.
    std::vector<BYTE> data(strData.begin(), strData.end());
    data.push_back('#');
    // The size leaves out the added byte: "2: 7" is passed as 4 bytes from a buffer of 5.
    LONG lResult = RegSetValueExA(hKey, strName.c_str(), 0, dwType, data.data(), DWORD(strData.size()));
    RegCloseKey(hKey);
    return lResult == ERROR_SUCCESS;
}

bool CTestRegistryKey::GetRaw(const std::string& strSubKey, const std::string& strName, std::string& strData,
                              DWORD* pdwType, REGSAM samView) const
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Join(strSubKey).c_str(), 0, KEY_READ | samView, &hKey) != ERROR_SUCCESS)
        return false;
    DWORD dwType = 0, dwSize = 0;
    // Asks for the size only. If the value is missing, strData and the type stay as the caller set
    // them.
    bool bFound = RegQueryValueExA(hKey, strName.c_str(), nullptr, &dwType, nullptr, &dwSize) == ERROR_SUCCESS;
    if (bFound)
    {
        // The extra byte keeps the buffer from being empty when the value has no data.
        std::vector<char> data(dwSize + 1);
        bFound = RegQueryValueExA(hKey, strName.c_str(), nullptr, &dwType, reinterpret_cast<BYTE*>(data.data()),
                                  &dwSize) == ERROR_SUCCESS;
        strData.assign(data.data(), dwSize);
        if (pdwType)
            *pdwType = dwType;
    }
    RegCloseKey(hKey);
    return bFound;
}

long CTestRegistryKey::GetStoredSizeW(const std::string& strSubKey, const std::string& strName) const
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Join(strSubKey).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &hKey) !=
        ERROR_SUCCESS)
        return -1;
    // Widens byte by byte, which is right for ASCII names only.
    std::wstring strNameW(strName.begin(), strName.end());
    DWORD dwSize = 0;
    LONG lResult = RegQueryValueExW(hKey, strNameW.c_str(), nullptr, nullptr, nullptr, &dwSize);
    RegCloseKey(hKey);
    return lResult == ERROR_SUCCESS ? long(dwSize) : -1;
}

bool CTestRegistryKey::Exists(const std::string& strSubKey, REGSAM samView) const
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Join(strSubKey).c_str(), 0, KEY_READ | samView, &hKey) != ERROR_SUCCESS)
        return false;
    RegCloseKey(hKey);
    return true;
}
