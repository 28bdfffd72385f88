#include "RegistryText.h"

#include <vector>

LONG SetRegistryText(HKEY hKey, const char* szValueName, const std::string& strText)
{
    // RegSetValueExA adds a terminating zero to a REG_SZ whose given length stops just before a
    // zero byte, as std::string's own terminator would be. A non-zero byte after the text keeps
    // the stored data exactly the text, as the launcher and the settings already stored expect.
    std::vector<BYTE> data(strText.begin(), strText.end());
    data.push_back('\n');
    return RegSetValueExA(hKey, szValueName, 0, REG_SZ, data.data(), DWORD(strText.size()));
}
