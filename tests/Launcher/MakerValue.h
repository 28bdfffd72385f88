// A REG_SZ value under the maker key HKLM "Software\Quorvantis" (64-bit view) set, or deleted
// (null), for the life of the object, then put back as it was.
#pragma once

#include <windows.h>

#include <string>

// Overrides one registry value for the length of a scope. The constructor keeps the present text
// and then writes or deletes; the destructor writes that text back, or deletes the value if there
// was none before. Two overrides of the same name have to be destroyed in reverse order, as locals
// are, or the older text is not what remains.
class CMakerValue
{
public:
    CMakerValue(const char* szName, const char* szValue) : m_strName(szName)
    {
        // Must run before either branch below, which would destroy the text to be kept.
        m_bHad = Read(m_strOld);
        // Null and an empty string differ: null removes the value, an empty string is stored as
        // one.
        if (szValue)
            Write(szValue);
        else
            Delete();
    }
    ~CMakerValue()
    {
        if (m_bHad)
            Write(m_strOld);
        else
            Delete();
    }
    CMakerValue(const CMakerValue&) = delete;
    CMakerValue& operator=(const CMakerValue&) = delete;

private:
    static constexpr const char* Key = "Software\\Quorvantis";

    bool Read(std::string& strValue) const
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS)
            return false;
        char buffer[1024] = {};
        // One byte is held back, so the zeroed buffer still ends a text that was stored without
        // its terminator.
        DWORD dwSize = sizeof(buffer) - 1, dwType = 0;
        const bool bRead = RegQueryValueExA(hKey, m_strName.c_str(), nullptr, &dwType, reinterpret_cast<BYTE*>(buffer),
                                            &dwSize) == ERROR_SUCCESS &&
                           dwType == REG_SZ;
        RegCloseKey(hKey);
        if (bRead)
            strValue = buffer;
        return bRead;
    }
    void Write(const std::string& strValue) const
    {
        HKEY hKey = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, Key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &hKey,
                            nullptr) != ERROR_SUCCESS)
            return;
        // The size of a REG_SZ includes the terminating zero, hence the one added.
        RegSetValueExA(hKey, m_strName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(strValue.c_str()),
                       DWORD(strValue.size() + 1));
        RegCloseKey(hKey);
    }
    void Delete() const
    {
        HKEY hKey = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Key, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS)
            return;
        RegDeleteValueA(hKey, m_strName.c_str());
        RegCloseKey(hKey);
    }

    std::string m_strName;
    std::string m_strOld;
    bool m_bHad = false;
};
