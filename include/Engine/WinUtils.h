// Windows helper functions shared by both programs: the 32-on-64-bit question that picks the
// registry view, and single registry values. Registry functions return 0 (S_OK) for success and
// E_FAIL for failure, leave their outputs unchanged on failure and log nothing. Any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// True when this 32-bit process runs on 64-bit Windows.
bool IsWow64();

// A REG_DWORD under HKEY_LOCAL_MACHINE, read through the 64-bit view on 64-bit Windows.
HRESULT ReadRegistryDword(const char* szSubKey, const char* szValueName, DWORD* pdwResult);
// A REG_SZ value; the text ends at its first zero byte or at the end of the data. With b64BitView
// the 64-bit view is used on 64-bit Windows.
HRESULT ReadRegistryString(HKEY hRoot, const char* szSubKey, const char* szValueName,
                           std::string& strResult, bool b64BitView);
// Stores text as REG_SZ without a terminating zero, creating the key when needed.
HRESULT WriteRegistryString(HKEY hRoot, const char* szSubKey, const char* szValueName,
                            const std::string& strText, bool b64BitView);
// Deletes a value under HKEY_LOCAL_MACHINE in the default (32-bit) view.
HRESULT DeleteRegistryValue(const char* szSubKey, const char* szValueName);

// Replaces lines with the lines of a text file read through the main storage. Runs of line feeds
// and carriage returns end a line, so empty lines vanish. A missing or empty file is logged and
// leaves lines unchanged. Main thread only (the storage is).
void LoadStringsFile(const std::string& strFileName, std::vector<std::string>& lines);
