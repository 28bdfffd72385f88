// Writing a REG_SZ value whose stored bytes are exactly the text, without a terminating zero: the
// form of every text value the two programs write. Used by the registry helpers and the settings
// tree's registry store.
#pragma once

#include <windows.h>

#include <string>

// RegSetValueExA with REG_SZ and the text's length. Returns the registry's error code.
LONG SetRegistryText(HKEY hKey, const char* szValueName, const std::string& strText);
