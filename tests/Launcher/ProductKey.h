// The product key HKLM "Software\\Quorvantis\\Marivelo 3D Screensaver" (64-bit view) for the dialog
// tests: removed, written value by value and read back raw.
#pragma once

#include "Engine/WinUtils.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

// Gives the dialog tests an empty product key, seeded values and a raw picture of what was stored.
// A test deletes the key, seeds values, lets the dialog work, then looks at a snapshot of types
// and bytes or takes one value out of it as text. The registry is the only state these functions
// share.
constexpr const char* ProductKey = "Software\\Quorvantis\\Marivelo 3D Screensaver";

struct TValue
{
    DWORD dwType;
    std::string strData;
    bool operator==(const TValue& o) const { return dwType == o.dwType && strData == o.strData; }
};
typedef std::map<std::string, TValue> TKeySnapshot;

inline void DeleteProductKey()
{
    HKEY hKey = nullptr;
    // Opens the parent so that RegDeleteTreeA can remove the named key itself as well as its
    // contents.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvantis", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &hKey) ==
        ERROR_SUCCESS)
    {
        RegDeleteTreeA(hKey, "Marivelo 3D Screensaver");
        RegCloseKey(hKey);
    }
}

inline void SetProductValue(const std::string& strName, const std::string& strText)
{
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(S_OK, WriteRegistryString(HKEY_LOCAL_MACHINE, ProductKey, strName, strText, true));
}

inline TKeySnapshot SnapshotProductKey()
{
    TKeySnapshot snapshot;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductKey, 0, KEY_READ | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS)
        return snapshot;
    for (DWORD i = 0;; ++i)
    {
        char szName[256];
        BYTE data[4096];
        // RegEnumValueA overwrites both sizes with the lengths found, so they must be full again
        // for each value.
        DWORD dwName = sizeof(szName), dwData = sizeof(data), dwType = 0;
        if (RegEnumValueA(hKey, i, szName, &dwName, nullptr, &dwType, data, &dwData) != ERROR_SUCCESS)
            break;
        snapshot[szName] = TValue{dwType, std::string(reinterpret_cast<char*>(data), dwData)};
    }
    RegCloseKey(hKey);
    return snapshot;
}

inline std::string ProductText(const TKeySnapshot& snapshot, const std::string& strName)
{
    auto it = snapshot.find(strName);
    if (it == snapshot.end())
        return "(missing)";
    std::string strText = it->second.strData;
    // Stored text usually includes its terminating null: "1\0" gives "1". Without a null, find
    // returns npos and the whole text stays.
    return strText.substr(0, strText.find('\0'));
}

