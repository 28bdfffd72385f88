// The user's desktop values as the wallpaper changes them (style, wallpaper path, background
// colour), read and written on Wine's registry and system parameters by the desktop tests.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

inline const char* const g_szDesktop = "Control Panel\\Desktop";

// bStyle says whether the style value exists at all. A missing value and an empty one both give an
// empty strStyle, but only the flag lets WriteDesktop restore the difference.
struct TDesktop
{
    bool bStyle;
    std::string strStyle;
    std::string strWallpaper;
    COLORREF colour;
};

inline TDesktop ReadDesktop()
{
    TDesktop desktop{};
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, g_szDesktop, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS)
    {
        char sz[260] = {};
        // One byte less than the zeroed buffer, so the text stays terminated even if the registry
        // holds it without its final zero.
        DWORD dwSize = sizeof(sz) - 1;
        desktop.bStyle = RegQueryValueExA(hKey, "WallpaperStyle", nullptr, nullptr, reinterpret_cast<BYTE*>(sz),
                                          &dwSize) == ERROR_SUCCESS;
        desktop.strStyle = desktop.bStyle ? sz : "";
        RegCloseKey(hKey);
    }
    char szPath[MAX_PATH] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, szPath, 0);
    desktop.strWallpaper = szPath;
    desktop.colour = GetSysColor(COLOR_BACKGROUND);
    return desktop;
}

// The inverse of ReadDesktop: a style that was missing is deleted, not written as empty, so a
// saved state comes back as it was. The size given for the string includes its final zero, as
// REG_SZ asks.
inline void WriteDesktop(const TDesktop& desktop)
{
    HKEY hKey = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, g_szDesktop, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr);
    if (desktop.bStyle)
        RegSetValueExA(hKey, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(desktop.strStyle.c_str()),
                       DWORD(desktop.strStyle.size() + 1));
    else
        RegDeleteValueA(hKey, "WallpaperStyle");
    RegCloseKey(hKey);
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(desktop.strWallpaper.c_str()), SPIF_SENDCHANGE);
    const INT element = COLOR_BACKGROUND;
    SetSysColors(1, &element, &desktop.colour);
}

// Goes on after a mismatch, so one call reports every value that differs, labelled with szWhen.
inline void ExpectDesktop(const TDesktop& expected, const char* szWhen)
{
    const TDesktop now = ReadDesktop();
    EXPECT_EQ(expected.bStyle, now.bStyle) << szWhen;
    EXPECT_EQ(expected.strStyle, now.strStyle) << szWhen;
    EXPECT_EQ(expected.strWallpaper, now.strWallpaper) << szWhen;
    EXPECT_EQ(expected.colour, now.colour) << szWhen;
}
