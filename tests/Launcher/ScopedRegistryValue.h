// A registry value under HKEY_LOCAL_MACHINE that a test sets or removes for its own run; the
// value as it was (or its absence) comes back when the object goes. Keys the test had to make
// are left (empty keys change nothing the programs read).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Saves a registry value's type and bytes when built and puts them back when destroyed, so a test
// may change the value in between. Set and Remove act on the registry at once, and the destructor
// uses the same two paths. Key, name and view stay fixed, so saving and restoring address the same
// value. Two objects for one value must be nested, as each restores what it found. CInstallValues
// gathers four of them and starts with the values removed.
class CScopedRegistryValue
{
public:
    // samView: KEY_WOW64_64KEY or KEY_WOW64_32KEY.
    CScopedRegistryValue(const std::string& strSubKey, const std::string& strName, REGSAM samView)
        : m_strSubKey(strSubKey), m_strName(strName), m_samView(samView)
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, strSubKey.c_str(), 0, KEY_READ | samView, &hKey) != ERROR_SUCCESS)
            return;
        DWORD dwSize = 0;
        // Without a buffer this call reports only type and size; the second call then fetches the
        // bytes.
        if (RegQueryValueExA(hKey, strName.c_str(), nullptr, &m_dwType, nullptr, &dwSize) == ERROR_SUCCESS)
        {
            m_old.resize(dwSize);
            m_bExisted = RegQueryValueExA(hKey, strName.c_str(), nullptr, &m_dwType, m_old.data(), &dwSize) ==
                         ERROR_SUCCESS;
            m_old.resize(dwSize);
        }
        RegCloseKey(hKey);
    }
    ~CScopedRegistryValue()
    {
        // Type and bytes go back untouched, so a value that is not plain text survives as well.
        if (m_bExisted)
            Write(m_dwType, m_old.data(), DWORD(m_old.size()));
        else
            Remove();
    }
    CScopedRegistryValue(const CScopedRegistryValue&) = delete;
    CScopedRegistryValue& operator=(const CScopedRegistryValue&) = delete;

    bool Set(const std::string& strText)
    {
        // The size counts the terminating null: "C:\\AppPath" has 10 characters and stores 11
        // bytes. Empty text stores one byte, so the value exists, unlike after Remove.
        return Write(REG_SZ, reinterpret_cast<const BYTE*>(strText.c_str()), DWORD(strText.size() + 1));
    }
    bool Remove()
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_strSubKey.c_str(), 0, KEY_SET_VALUE | m_samView, &hKey) !=
            ERROR_SUCCESS)
            return true;
        LONG lResult = RegDeleteValueA(hKey, m_strName.c_str());
        RegCloseKey(hKey);
        // A value that was already absent counts as removed.
        return lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND;
    }

private:
    bool Write(DWORD dwType, const BYTE* pData, DWORD dwSize)
    {
        HKEY hKey = nullptr;
        // Opens the key or makes it, so Set also works where the product was never installed.
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_strSubKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | m_samView,
                            nullptr, &hKey, nullptr) != ERROR_SUCCESS)
            return false;
        LONG lResult = RegSetValueExA(hKey, m_strName.c_str(), 0, dwType, pData, dwSize);
        RegCloseKey(hKey);
        return lResult == ERROR_SUCCESS;
    }

    std::string m_strSubKey, m_strName;
    REGSAM m_samView;
    bool m_bExisted = false;
    DWORD m_dwType = REG_SZ;
    std::vector<BYTE> m_old;
};

// The registry places the launcher reads the renderer's folder from, all cleared for a test.
struct CInstallValues
{
    CScopedRegistryValue appPath{"Software\\Quorvantis\\Marivelo 3D Screensaver", "AppPath", KEY_WOW64_64KEY};
    CScopedRegistryValue installLocation{
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marivelo 3D Screensaver_is1", "InstallLocation",
        KEY_WOW64_32KEY};
    // Same key and name as installLocation, but on 64-bit Windows the other view holds a separate
    // value.
    CScopedRegistryValue installLocation64{
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marivelo 3D Screensaver_is1", "InstallLocation",
        KEY_WOW64_64KEY};
    CScopedRegistryValue wallpaperLocation{"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marivelo 3D "
                                           "Screensaver and Animated Wallpaper_is1",
                                           "InstallLocation", KEY_WOW64_32KEY};
    // The members are built before this body runs, so each has saved its old value by the time it
    // is removed.
    CInstallValues()
    {
        appPath.Remove();
        installLocation.Remove();
        installLocation64.Remove();
        wallpaperLocation.Remove();
    }
};
