/*
 * Finds raw data resources in the running executable and reads, writes and deletes registry
 * values. Each registry function opens its key, handles a single value and closes the key before
 * it returns, so no handle is left to the caller. Where a function can choose the 64-bit registry
 * view, ViewFlag decides with the help of IsWow64. Failures come back as false or E_FAIL, without
 * the system's error code.
 */
#include "Engine/WinUtils.h"

#include "RegistryText.h"

#include <vector>

namespace
{
REGSAM ViewFlag(bool b64BitView)
{
    // The flag matters for a 32-bit process on 64-bit Windows, which would otherwise be redirected
    // to its own view. Elsewhere 0 selects the default view.
    return (b64BitView && IsWow64()) ? KEY_WOW64_64KEY : 0;
}

// The size of the module's image as loaded; 0 when its headers do not read as a PE image.
size_t ImageSize(HMODULE hModule)
{
    // A module handle is the address where the image was loaded, so the headers can be read from
    // it directly.
    const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(hModule);
    if (pDos->e_magic != IMAGE_DOS_SIGNATURE || pDos->e_lfanew <= 0)
        return 0;
    const IMAGE_NT_HEADERS* pNt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(hModule) + pDos->e_lfanew);
    return pNt->Signature == IMAGE_NT_SIGNATURE ? size_t(pNt->OptionalHeader.SizeOfImage) : 0;
}
}

bool FindProgramResource(LPCSTR szName, const char*& pData, size_t& nSize)
{
    // Cleared first, so a caller sees null and 0 after any failure. On success the pointer leads
    // into the loaded image: it must not be freed and is valid while the module stays loaded.
    pData = nullptr;
    nSize = 0;
    HMODULE hModule = GetModuleHandleA(nullptr);
    HRSRC hInfo = FindResourceA(hModule, szName, RT_RCDATA);
    HGLOBAL hResource = hInfo ? LoadResource(hModule, hInfo) : nullptr;
    const char* pBytes = hResource ? static_cast<const char*>(LockResource(hResource)) : nullptr;
    if (!pBytes)
        return false;
    // A damaged resource directory could claim bytes beyond the image; those are never handed out.
    size_t nBytes = SizeofResource(hModule, hInfo);
    const char* pImage = reinterpret_cast<const char*>(hModule);
    size_t nImage = ImageSize(hModule);
    // The offset is tested before it is subtracted, so the unsigned subtraction cannot wrap. In an
    // image of 1000 bytes, a resource at offset 900 may have 100 bytes but not 101.
    if (pBytes < pImage || size_t(pBytes - pImage) > nImage || nBytes > nImage - size_t(pBytes - pImage))
        return false;
    pData = pBytes;
    nSize = nBytes;
    return true;
}

bool IsWow64()
{
    typedef BOOL(WINAPI * PFN_IsWow64Process)(HANDLE, PBOOL);

    HMODULE hKernel = GetModuleHandleA("kernel32");
    if (!hKernel)
        return false;
    // Looked up at run time: older systems lack them, and their absence means "not WOW64".
    FARPROC pNative = GetProcAddress(hKernel, "GetNativeSystemInfo");
    FARPROC pIsWow64 = GetProcAddress(hKernel, "IsWow64Process");
    if (!pNative || !pIsWow64)
        return false;
    PFN_IsWow64Process pfnIsWow64 = reinterpret_cast<PFN_IsWow64Process>(reinterpret_cast<void*>(pIsWow64));
    BOOL bWow64 = FALSE;
    // A failed query counts as not running under WOW64.
    if (!pfnIsWow64(GetCurrentProcess(), &bWow64))
        return false;
    return bWow64 != FALSE;
}

HRESULT ReadRegistryDword(const std::string& strSubKey, const std::string& strValueName, DWORD* pdwResult)
{
    const char* szSubKey = strSubKey.c_str();
    const char* szValueName = strValueName.c_str();
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szSubKey, 0, KEY_READ | ViewFlag(true), &hKey) != ERROR_SUCCESS)
        return E_FAIL;

    HRESULT hr = E_FAIL;
    DWORD dwType = 0;
    DWORD dwSize = 0;
    // The first query passes no buffer and fetches only type and size, so a value of another type
    // or length is refused before anything is read.
    if (RegQueryValueExA(hKey, szValueName, nullptr, &dwType, nullptr, &dwSize) == ERROR_SUCCESS &&
        dwType == REG_DWORD && dwSize == sizeof(DWORD))
    {
        DWORD dwValue = 0;
        // The value may change between the two queries. dwSize still holds 4, so no more than
        // dwValue can be filled, and the type is tested again.
        if (RegQueryValueExA(hKey, szValueName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &dwSize) ==
                ERROR_SUCCESS &&
            dwType == REG_DWORD)
        {
            *pdwResult = dwValue;
            hr = S_OK;
        }
    }
    if (RegCloseKey(hKey) != ERROR_SUCCESS)
        hr = E_FAIL;
    return hr;
}

HRESULT ReadRegistryString(HKEY hRoot, const std::string& strSubKey, const std::string& strValueName,
                           std::string& strResult, bool b64BitView)
{
    const char* szSubKey = strSubKey.c_str();
    const char* szValueName = strValueName.c_str();
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, szSubKey, 0, KEY_READ | ViewFlag(b64BitView), &hKey) != ERROR_SUCCESS)
        return E_FAIL;

    HRESULT hr = E_FAIL;
    DWORD dwType = 0;
    DWORD dwSize = 0;
    if (RegQueryValueExA(hKey, szValueName, nullptr, &dwType, nullptr, &dwSize) == ERROR_SUCCESS && dwType == REG_SZ)
    {
        if (dwSize == 0)
            hr = S_OK;
        else
        {
            std::vector<char> data(dwSize);
            // Kept apart from dwSize because the query overwrites it with the number of bytes
            // read, while dwSize remains the size of the buffer.
            DWORD dwRead = dwSize;
            if (RegQueryValueExA(hKey, szValueName, nullptr, &dwType, reinterpret_cast<BYTE*>(data.data()),
                                 &dwRead) == ERROR_SUCCESS &&
                dwType == REG_SZ && dwRead <= dwSize)
            {
                // Values written by this system carry no terminating zero.
                size_t nLength = 0;
                // Ends at the first zero or at the end of the data, so "ab" gives length 2 whether
                // it was stored with a terminator or without.
                while (nLength < dwRead && data[nLength] != 0)
                    ++nLength;
                strResult.assign(data.data(), nLength);
                hr = S_OK;
            }
        }
    }
    RegCloseKey(hKey);
    return hr;
}

HRESULT WriteRegistryString(HKEY hRoot, const std::string& strSubKey, const std::string& strValueName,
                            const std::string& strText, bool b64BitView)
{
    const char* szSubKey = strSubKey.c_str();
    const char* szValueName = strValueName.c_str();
    HKEY hKey = nullptr;
    // Opens the key or creates it if it is missing, so a first write needs no preparation.
    if (RegCreateKeyExA(hRoot, szSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | ViewFlag(b64BitView),
                        nullptr, &hKey, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    LONG lResult = SetRegistryText(hKey, szValueName, strText);
    // Requests that the change reach the disk before the function returns. The result depends on
    // SetRegistryText alone.
    RegFlushKey(hKey);
    RegCloseKey(hKey);
    return lResult == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT DeleteRegistryValue(const std::string& strSubKey, const std::string& strValueName)
{
    const char* szSubKey = strSubKey.c_str();
    const char* szValueName = strValueName.c_str();
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szSubKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS)
        return E_FAIL;
    // Deleting a value that does not exist is an error to Windows, so the function returns E_FAIL
    // for it.
    LONG lResult = RegDeleteValueA(hKey, szValueName);
    if (RegCloseKey(hKey) != ERROR_SUCCESS)
        return E_FAIL;
    return lResult == ERROR_SUCCESS ? S_OK : E_FAIL;
}

const std::string g_strRunAtStartupValueName = "QuorvantisAnimatedWallpaper";
