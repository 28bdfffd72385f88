// "Marivelo 3D Screensaver.exe" in testing mode: each run in a folder of its own, with the log
// sent there through the maker-level "LogsRootDir"; the shots are decoded with D3DX and compared
// with where the test picture's motion puts the shape.
#include "TestPicture.h"

#include "Graphics/WineDevice.h"

#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <d3dx9.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const char* const c_szMakerKey = "Software\\Quorvantis";
const DWORD c_dwRunTimeoutMs = 180000;

// The Windows path of a file of the build tree (its drive Z: is the Unix root).
std::string WindowsPath(std::string strUnixPath)
{
    std::replace(strUnixPath.begin(), strUnixPath.end(), '/', '\\');
    return "Z:" + strUnixPath;
}

std::string ReadFile(const std::string& strPath)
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

class RendererPictureTest : public ::testing::Test
{
protected:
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

    // Runs the renderer in strFolder with the switches; its exit code, or -1 when it did not run
    // or did not end in time.
    static long RunRenderer(const std::string& strFolder, const std::string& strSwitches)
    {
        CLogsRootDir logs(strFolder);
        std::string strCommand = "\"" + WindowsPath(MARIVELO_RENDERER_PATH) + "\" " + strSwitches;
        std::vector<char> command(strCommand.begin(), strCommand.end());
        command.push_back('\0');
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, strFolder.c_str(), &startup,
                            &process))
            return -1;
        long lResult = -1;
        if (WaitForSingleObject(process.hProcess, c_dwRunTimeoutMs) == WAIT_OBJECT_0)
        {
            DWORD dwCode = 0;
            if (GetExitCodeProcess(process.hProcess, &dwCode))
                lResult = long(dwCode);
        }
        else
            TerminateProcess(process.hProcess, 99);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return lResult;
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

::testing::AssertionResult IsNear(DWORD dwActual, D3DCOLOR expected)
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

// The shape in its place at dTime, the background around it and away from it.
void CheckShot(const TImage& image, double dTime)
{
    ASSERT_EQ(image.uWidth, 1024u);
    ASSERT_EQ(image.uHeight, 768u);
    const float x = TestPicture::CentreX(dTime), y = TestPicture::CentreY, h = TestPicture::HalfSize;
    const struct
    {
        float x, y;
        D3DCOLOR expected;
        const char* szWhere;
    } probes[] = {
        {x, y, TestPicture::ShapeColor, "centre"},
        {x - 0.6f * h, y + 0.6f * h, TestPicture::ShapeColor, "lower left of the square"},
        {x, y - 1.5f * h, TestPicture::ShapeColor, "fin"},
        {x - 2.5f * h, y, TestPicture::BackgroundColor, "left of the shape"},
        {x + 2.5f * h, y, TestPicture::BackgroundColor, "right of the shape"},
        {x - 0.8f * h, y - 1.5f * h, TestPicture::BackgroundColor, "beside the fin"},
        {20.0f, 20.0f, TestPicture::BackgroundColor, "top left corner"},
        {1000.0f, 740.0f, TestPicture::BackgroundColor, "bottom right corner"},
    };
    for (const auto& probe : probes)
        EXPECT_TRUE(IsNear(image.At(probe.x, probe.y), probe.expected))
            << probe.szWhere << " at (" << probe.x << ", " << probe.y << "), scene time " << dTime;
}

TEST_F(RendererPictureTest, TestingRunShowsTheMovingShapeAndRepeatsExactly)
{
    const std::string strFirst = MakeRunFolder("RendererRun1");
    const std::string strSecond = MakeRunFolder("RendererRun2");
    ASSERT_EQ(RunRenderer(strFirst, "/TESTINGMODE=3,1,2"), 0);
    ASSERT_EQ(RunRenderer(strSecond, "/TESTINGMODE=3,1,2"), 0);

    const double times[] = {1.0, 3.0, 5.0};
    for (int i = 0; i < 3; ++i)
    {
        const std::string strName = FormatString("Marivelo%02d.jpg", i + 1);
        SCOPED_TRACE(strName);
        const TImage first = Decode(strFirst + strName);
        CheckShot(first, times[i]);
        const TImage second = Decode(strSecond + strName);
        EXPECT_TRUE(first.pixels == second.pixels) << "the second run's shot differs";
    }

    const std::string strLog = ReadFile(strFirst + "Marivelo.log");
    EXPECT_NE(strLog.find("Monitor 0 found. "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Using device: HAL (hw vp): "), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("Marivelo 3D Screensaver 1.4 ("), std::string::npos) << strLog;
}

TEST_F(RendererPictureTest, AShotThatCannotBeWrittenEndsTheRunWithAFailure)
{
    const std::string strFolder = MakeRunFolder("RendererRunBlocked");
    // A folder where the first shot's file should go.
    ASSERT_TRUE(CreateDirectoryA((strFolder + "Marivelo01.jpg").c_str(), nullptr));
    const long lResult = RunRenderer(strFolder, "/TESTINGMODE=1,1,1");
    EXPECT_NE(lResult, 0);
    EXPECT_NE(lResult, -1) << "the renderer did not run or did not end";
    EXPECT_NE(ReadFile(strFolder + "Marivelo.log").find("Marivelo01.jpg"), std::string::npos);
}

} // namespace
