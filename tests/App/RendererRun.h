// Running "Marivelo 3D Screensaver.exe" from a test: each run in a folder of its own, with the log
// sent there through the maker-level "LogsRootDir"; shots decoded with D3DX.
#pragma once

#include "Graphics/WineDevice.h"

#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace RendererRun
{

inline const char* const c_szMakerKey = "Software\\Quorvantis";
inline const DWORD c_dwRunTimeoutMs = 180000;

// The Windows path of a file of the build tree (its drive Z: is the Unix root).
inline std::string WindowsPath(std::string strUnixPath)
{
    std::replace(strUnixPath.begin(), strUnixPath.end(), '/', '\\');
    return "Z:" + strUnixPath;
}

inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sets the maker-level "LogsRootDir" for the test's life and puts the old state back.
class CLogsRootDir
{
public:
    explicit CLogsRootDir(const std::string& strFolder)
    {
        m_bHadValue = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "LogsRootDir", m_strOld, true));
        Set(strFolder);
    }
    ~CLogsRootDir()
    {
        if (m_bHadValue)
            Set(m_strOld);
        else
        {
            HKEY hKey = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szMakerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) ==
                ERROR_SUCCESS)
            {
                RegDeleteValueA(hKey, "LogsRootDir");
                RegCloseKey(hKey);
            }
        }
    }
    CLogsRootDir(const CLogsRootDir&) = delete;
    CLogsRootDir& operator=(const CLogsRootDir&) = delete;

    void Set(const std::string& strFolder)
    {
        EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "LogsRootDir", strFolder, true), S_OK);
    }

private:
    bool m_bHadValue = false;
    std::string m_strOld;
};

struct TImage
{
    UINT uWidth = 0;
    UINT uHeight = 0;
    std::vector<DWORD> pixels; // 0x00RRGGBB, top row first

    DWORD At(float x, float y) const { return pixels[size_t(y) * uWidth + size_t(x)]; }
};

// The brightness of a shot's pixel, in the integer weights the picture tests compare.
inline int Luminance(DWORD dwPixel)
{
    return int(((dwPixel >> 16) & 0xFF) * 3 + ((dwPixel >> 8) & 0xFF) * 6 + (dwPixel & 0xFF)) / 10;
}

// The spread of brightness over a grid of samples: a flat or nearly flat frame has almost none.
inline double LuminanceSpread(const TImage& image)
{
    double dSum = 0.0, dSquares = 0.0;
    int n = 0;
    for (UINT y = 4; y < image.uHeight; y += 8)
        for (UINT x = 4; x < image.uWidth; x += 8)
        {
            const double l = Luminance(image.At(float(x), float(y)));
            dSum += l;
            dSquares += l * l;
            ++n;
        }
    const double dMean = dSum / n;
    return std::sqrt(std::max(0.0, dSquares / n - dMean * dMean));
}

class RendererPictureTest : public ::testing::Test
{
public:
    // A fresh folder under the test's working folder, as a Windows path with a final backslash.
    static std::string MakeRunFolder(const std::string& strName)
    {
        char szCurrent[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, szCurrent);
        std::string strFolder = std::string(szCurrent) + "\\" + strName + "\\";
        CreateDirectoryA(strFolder.c_str(), nullptr);
        WIN32_FIND_DATAA found;
        HANDLE hFind = FindFirstFileA((strFolder + "*").c_str(), &found);
        if (hFind != INVALID_HANDLE_VALUE)
        {
            do
            {
                const std::string strPath = strFolder + found.cFileName;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryA(strPath.c_str());
                else
                    DeleteFileA(strPath.c_str());
            } while (FindNextFileA(hFind, &found));
            FindClose(hFind);
        }
        return strFolder;
    }

    // Starts the renderer (a Windows path) in strFolder with the switches; false when it did not start. Its log goes
    // where "LogsRootDir" points when it opens it.
    static bool StartRenderer(const std::string& strFolder, const std::string& strSwitches,
                              PROCESS_INFORMATION& process,
                              const std::string& strProgram = WindowsPath(MARIVELO_RENDERER_PATH))
    {
        std::string strCommand = "\"" + strProgram + "\" " + strSwitches;
        std::vector<char> command(strCommand.begin(), strCommand.end());
        command.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        process = PROCESS_INFORMATION();
        return CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, strFolder.c_str(), &startup,
                              &process) != FALSE;
    }

    // The exit code of a started renderer, or -1 when it did not end in time (it is terminated).
    static long WaitForRenderer(PROCESS_INFORMATION& process, DWORD dwTimeoutMs = c_dwRunTimeoutMs)
    {
        long lResult = -1;
        if (WaitForSingleObject(process.hProcess, dwTimeoutMs) == WAIT_OBJECT_0)
        {
            DWORD dwCode = 0;
            if (GetExitCodeProcess(process.hProcess, &dwCode))
                lResult = long(dwCode);
        }
        else
        {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        process = PROCESS_INFORMATION();
        return lResult;
    }

    // Runs the renderer in strFolder with the switches; its exit code, or -1 when it did not run
    // or did not end in time.
    static long RunRenderer(const std::string& strFolder, const std::string& strSwitches,
                            DWORD dwTimeoutMs = c_dwRunTimeoutMs)
    {
        CLogsRootDir logs(strFolder);
        PROCESS_INFORMATION process;
        if (!StartRenderer(strFolder, strSwitches, process))
            return -1;
        return WaitForRenderer(process, dwTimeoutMs);
    }

    TImage Decode(const std::string& strPath)
    {
        TImage image;
        if (!m_device.m_pDevice && !m_device.Create())
            return image;
        D3DXIMAGE_INFO info = {};
        if (FAILED(D3DXGetImageInfoFromFileA(strPath.c_str(), &info)))
            return image;
        IDirect3DSurface9* pSurface = nullptr;
        if (SUCCEEDED(m_device.m_pDevice->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8,
                                                                      D3DPOOL_SCRATCH, &pSurface, nullptr)) &&
            SUCCEEDED(D3DXLoadSurfaceFromFileA(pSurface, nullptr, nullptr, strPath.c_str(), nullptr, D3DX_FILTER_NONE,
                                               0, nullptr)))
        {
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(pSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            {
                image.uWidth = info.Width;
                image.uHeight = info.Height;
                for (UINT y = 0; y < info.Height; ++y)
                {
                    const DWORD* pRow = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) +
                                                                       size_t(y) * UINT(locked.Pitch));
                    for (UINT x = 0; x < info.Width; ++x)
                        image.pixels.push_back(pRow[x] & 0x00FFFFFF);
                }
                pSurface->UnlockRect();
            }
        }
        if (pSurface)
            pSurface->Release();
        return image;
    }

    CWineDevice m_device;
};

inline ::testing::AssertionResult IsNear(DWORD dwActual, D3DCOLOR expected)
{
    const int iTolerance = 24;
    for (int shift = 0; shift < 24; shift += 8)
    {
        const int iDifference = int((dwActual >> shift) & 0xFF) - int((expected >> shift) & 0xFF);
        if (iDifference > iTolerance || iDifference < -iTolerance)
            return ::testing::AssertionFailure() << std::hex << dwActual << " is not near " << (expected & 0xFFFFFF);
    }
    return ::testing::AssertionSuccess();
}

} // namespace RendererRun
