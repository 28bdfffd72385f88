// A registry key of a test's own under HKLM "Software\Quorvantis\Tests\SettingsTests\<name>",
// removed (in both views) before and after the test, with raw access to its values.
#pragma once

#include <windows.h>

#include <string>

class CTestRegistryKey
{
public:
    explicit CTestRegistryKey(const std::string& strName);
    ~CTestRegistryKey();
    CTestRegistryKey(const CTestRegistryKey&) = delete;
    CTestRegistryKey& operator=(const CTestRegistryKey&) = delete;

    // The key's path under HKEY_LOCAL_MACHINE.
    const std::string& GetPath() const { return m_strPath; }

    // Writes raw bytes (exactly the given length) into strSubKey below the key, in the given view.
    bool SetRaw(const std::string& strSubKey, const std::string& strName, DWORD dwType, const std::string& strData,
                REGSAM samView = KEY_WOW64_64KEY) const;
    // Reads a value's raw bytes and type through the ANSI interface; false when it is missing.
    bool GetRaw(const std::string& strSubKey, const std::string& strName, std::string& strData,
                DWORD* pdwType = nullptr, REGSAM samView = KEY_WOW64_64KEY) const;
    // The stored size in bytes as the Unicode interface reports it; -1 when missing.
    long GetStoredSizeW(const std::string& strSubKey, const std::string& strName) const;
    // Whether the key or a subkey of it exists in the given view.
    bool Exists(const std::string& strSubKey, REGSAM samView) const;

private:
    std::string Join(const std::string& strSubKey) const;
    void Remove() const;

    std::string m_strName;
    std::string m_strPath;
};
