// Windows helper functions shared by both programs: printf-style formatting into a std::string,
// the processor clock, the 32-on-64-bit question that picks the registry view, single registry
// values and the program's own compiled-in data. Registry functions return 0 (S_OK) for success
// and E_FAIL for failure, leave their outputs unchanged on failure and log nothing; an empty value
// name is the key's default value. Any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <type_traits>

// Name of the value under HKCU "Software\Microsoft\Windows\CurrentVersion\Run" that starts the
// wallpaper at logon.
extern const std::string g_strRunAtStartupValueName;

// printf-style formatting. The result holds at most FormatStringMaxLength characters: longer
// output is dropped whole (an empty string), never cut; a failed format also gives "".
const size_t FormatStringMaxLength = 4090;
std::string FormatString(const char* szFormat, ...) __attribute__((format(gnu_printf, 1, 2)));

namespace WinUtilsDetail
{
// The unchecked form behind the std::string overload: its format is only known at run time.
std::string FormatUnchecked(const char* szFormat, ...);
}

// The same with a format held in a std::string (a translated text, say). The arguments are
// passed on as they are, so only what printf itself accepts compiles.
// Limited to a real std::string so that a literal format always takes the checked form above.
template <typename TFormat, typename... TArgs,
          typename = typename std::enable_if<std::is_same<TFormat, std::string>::value>::type>
std::string FormatString(const TFormat& strFormat, TArgs... args)
{
    return WinUtilsDetail::FormatUnchecked(strFormat.c_str(), args...);
}

// The processor clock in whole MHz, from the time-stamp counter over a busy wait of 50 ms on the
// calling thread. 0 when the processor has no time-stamp counter (or no CPUID to tell).
unsigned MeasureCpuSpeed();

// True when this 32-bit process runs on 64-bit Windows.
bool IsWow64();

// A REG_DWORD under HKEY_LOCAL_MACHINE, read through the 64-bit view on 64-bit Windows.
HRESULT ReadRegistryDword(const std::string& strSubKey, const std::string& strValueName, DWORD* pdwResult);
// A REG_SZ value; the text ends at its first zero byte or at the end of the data. With b64BitView
// the 64-bit view is used on 64-bit Windows.
// A value of size 0 succeeds and leaves strResult as it was.
HRESULT ReadRegistryString(HKEY hRoot, const std::string& strSubKey, const std::string& strValueName,
                           std::string& strResult, bool b64BitView);
// Stores text as REG_SZ without a terminating zero, creating the key when needed.
HRESULT WriteRegistryString(HKEY hRoot, const std::string& strSubKey, const std::string& strValueName,
                            const std::string& strText, bool b64BitView);
// Deletes a value under HKEY_LOCAL_MACHINE in the default (32-bit) view.
HRESULT DeleteRegistryValue(const std::string& strSubKey, const std::string& strValueName);

// The bytes of an RCDATA resource of the program's own module, found by name (case ignored) or
// by number (MAKEINTRESOURCEA). They belong to the loaded module and stay valid while the
// program runs; they are not terminated. False, with pData null and nSize 0, when there is no
// such resource or its bytes do not lie inside the module's image.
bool FindProgramResource(LPCSTR szName, const char*& pData, size_t& nSize);
