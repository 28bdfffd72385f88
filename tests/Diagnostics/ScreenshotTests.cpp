// The screenshot on Wine's real device: a window covering the monitor shows a known picture, the
// shot is read back through D3DX. The numbered names of the prefix form are chosen in a pictures
// folder of the test's own.
#include "Engine/Screenshot.h"

#include "Graphics/WineDevice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <d3dx9.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// The window, the drawn halves and the expected size of the shot all use these, so the tests need
// a desktop of exactly 1024x768.
const UINT ScreenWidth = 1024;
const UINT ScreenHeight = 768;

// A JPEG file's pixels as 0x00RRGGBB, top row first; empty when it cannot be decoded.
std::vector<DWORD> DecodeImage(IDirect3DDevice9* pDevice, const std::string& strPath, UINT& uWidth, UINT& uHeight)
{
    std::vector<DWORD> pixels;
    // The header is read first because the surface has to be created at the picture's size. If
    // that fails, uWidth and uHeight keep the caller's values.
    D3DXIMAGE_INFO info = {};
    if (FAILED(D3DXGetImageInfoFromFileA(strPath.c_str(), &info)))
        return pixels;
    uWidth = info.Width;
    uHeight = info.Height;
    IDirect3DSurface9* pSurface = nullptr;
    // The surface has the file's own size, so D3DX_FILTER_NONE copies pixels without scaling, and
    // D3DX converts them to A8R8G8B8.
    if (SUCCEEDED(pDevice->CreateOffscreenPlainSurface(uWidth, uHeight, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &pSurface,
                                                       nullptr)) &&
        SUCCEEDED(D3DXLoadSurfaceFromFileA(pSurface, nullptr, nullptr, strPath.c_str(), nullptr, D3DX_FILTER_NONE, 0,
                                           nullptr)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(pSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            for (UINT y = 0; y < uHeight; ++y)
            {
                // Pitch is the distance between rows in bytes and may be larger than width * 4, so
                // each row's start is computed from it.
                const DWORD* pRow = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) +
                                                                   size_t(y) * UINT(locked.Pitch));
                for (UINT x = 0; x < uWidth; ++x)
                    pixels.push_back(pRow[x] & 0x00FFFFFF);
            }
            pSurface->UnlockRect();
        }
    }
    if (pSurface)
        pSurface->Release();
    return pixels;
}

// Compares blue, green and red separately, because JPEG shifts colours slightly. With a tolerance
// of 12, 0xC02A28 is near 0xC82828 (red 192 against 200, green 42 against 40), but 0xBA2828 is
// not, as its red is 14 lower. The top byte is not compared.
bool IsNear(DWORD dwActual, DWORD dwExpected, int iTolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
    {
        int iDifference = int((dwActual >> shift) & 0xFF) - int((dwExpected >> shift) & 0xFF);
        if (iDifference > iTolerance || iDifference < -iTolerance)
            return false;
    }
    return true;
}

// Gives each test a device whose window covers the whole screen, and removes the shot saved under
// m_strPath afterwards.
class ScreenshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.Create(ScreenWidth, ScreenHeight)) << "no Direct3D 9 device";
        // A popup window has no frame, so its picture starts at the screen's corner. The new style
        // takes effect through SWP_FRAMECHANGED in the next call, and topmost keeps other windows
        // out of the shot.
        SetWindowLongA(m_device.m_hWnd, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
        SetWindowPos(m_device.m_hWnd, HWND_TOPMOST, 0, 0, ScreenWidth, ScreenHeight, SWP_SHOWWINDOW | SWP_FRAMECHANGED);
        PumpMessages();
    }
    void TearDown() override { std::remove(m_strPath.c_str()); }

    // Handles what is waiting and returns at once when the queue is empty.
    static void PumpMessages()
    {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }

    // Left half one colour, right half another; shown with the two presents after it that the
    // screen needs to hold the frame.
    void ShowHalves(D3DCOLOR left, D3DCOLOR right)
    {
        IDirect3DDevice9* pDevice = m_device.m_pDevice;
        // Both halves are drawn again before each Present, since the back buffer's contents need
        // not survive it.
        for (int i = 0; i < 3; ++i)
        {
            // The right edge of a D3DRECT is exclusive: columns 0 to 511 take the left colour, 512
            // to 1023 the right one.
            D3DRECT rcLeft = {0, 0, LONG(ScreenWidth / 2), LONG(ScreenHeight)};
            D3DRECT rcRight = {LONG(ScreenWidth / 2), 0, LONG(ScreenWidth), LONG(ScreenHeight)};
            pDevice->Clear(1, &rcLeft, D3DCLEAR_TARGET, left, 1.0f, 0);
            pDevice->Clear(1, &rcRight, D3DCLEAR_TARGET, right, 1.0f, 0);
            pDevice->Present(nullptr, nullptr, nullptr, nullptr);
            PumpMessages();
        }
    }

    CWineDevice m_device;
    std::string m_strPath = "ScreenshotTest.jpg";
};

TEST_F(ScreenshotTest, SavesWhatTheMonitorShowsAtTheDesktopSize)
{
    ShowHalves(D3DCOLOR_XRGB(200, 40, 40), D3DCOLOR_XRGB(30, 60, 220));
    ASSERT_NO_THROW(Screenshot(m_strPath, 0, FALSE, m_device.m_pDevice));

    UINT uWidth = 0, uHeight = 0;
    std::vector<DWORD> pixels = DecodeImage(m_device.m_pDevice, m_strPath, uWidth, uHeight);
    ASSERT_EQ(uWidth, ScreenWidth);
    ASSERT_EQ(uHeight, ScreenHeight);
    // Also guards the indexing below, which would run past the end of a shorter picture.
    ASSERT_EQ(pixels.size(), size_t(uWidth) * uHeight);
    // Two points in each half, near opposite corners and clear of the seam at 512, where JPEG
    // mixes the colours. 0xC82828 is the left colour (200, 40, 40) and 0x1E3CDC the right one (30,
    // 60, 220).
    const struct
    {
        UINT x, y;
        DWORD expected;
    } probes[] = {{10, 10, 0xC82828}, {500, 700, 0xC82828}, {530, 10, 0x1E3CDC}, {1010, 760, 0x1E3CDC}};
    // Rows follow one another without gaps, so (10, 10) is element 10 * 1024 + 10 = 10250.
    for (const auto& probe : probes)
        EXPECT_TRUE(IsNear(pixels[size_t(probe.y) * uWidth + probe.x], probe.expected, 12))
            << "at (" << probe.x << ", " << probe.y << "): " << std::hex << pixels[size_t(probe.y) * uWidth + probe.x];
}

TEST_F(ScreenshotTest, RefusesANullDeviceAndAFileThatCannotBeWritten)
{
    EXPECT_THROW(Screenshot(m_strPath, 0, FALSE, nullptr), std::invalid_argument);

    ShowHalves(D3DCOLOR_XRGB(0, 128, 0), D3DCOLOR_XRGB(0, 128, 0));
    const std::string strFolder = "ScreenshotTestFolder.jpg";
    // A folder of that name makes creating the file fail; one left by an earlier run serves as
    // well.
    ASSERT_TRUE(CreateDirectoryA(strFolder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // Caught by hand instead of with EXPECT_THROW, so that the message can be compared too.
    try
    {
        Screenshot(strFolder, 0, FALSE, m_device.m_pDevice);
        ADD_FAILURE() << "a folder was taken for the file";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "Function \"Screenshot\": The file \"" + strFolder + "\" could not be created.");
    }
    RemoveDirectoryA(strFolder.c_str());
    EXPECT_THROW(Screenshot("Z:\\no such folder\\x\\shot.jpg", 0, FALSE, m_device.m_pDevice), std::runtime_error);
}

// The user's pictures folder pointed elsewhere for the test, as the shell reads it, and put back
// afterwards.
class CPicturesFolder
{
public:
    explicit CPicturesFolder(const std::string& strFolder)
    {
        // Both values are saved before Point overwrites them; Point also needs bSaved and dwType
        // to choose the type it writes.
        for (TValue& value : m_values)
            value.bSaved = Read(value);
        Point(strFolder);
    }
    ~CPicturesFolder()
    {
        for (TValue& value : m_values)
        {
            HKEY hKey = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, value.szKey, 0, KEY_SET_VALUE, &hKey) != ERROR_SUCCESS)
                continue;
            // A value that existed gets its old type and bytes back; one that did not is deleted
            // again. strData already holds the terminating null, so its size is used without + 1.
            if (value.bSaved)
                RegSetValueExA(hKey, "My Pictures", 0, value.dwType,
                               reinterpret_cast<const BYTE*>(value.strData.data()), DWORD(value.strData.size()));
            else
                RegDeleteValueA(hKey, "My Pictures");
            RegCloseKey(hKey);
        }
    }
    // A copy would put the registry back a second time, at a moment of its own.
    CPicturesFolder(const CPicturesFolder&) = delete;
    CPicturesFolder& operator=(const CPicturesFolder&) = delete;

    // Can be called again during a test: it leaves the saved values untouched, so the destructor
    // still restores the user's own folder.
    void Point(const std::string& strFolder)
    {
        for (TValue& value : m_values)
        {
            HKEY hKey = nullptr;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, value.szKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey,
                                nullptr) != ERROR_SUCCESS)
                continue;
            // An existing value keeps its registry type, and a new one is written as REG_SZ.
            RegSetValueExA(hKey, "My Pictures", 0, value.bSaved ? value.dwType : REG_SZ,
                           reinterpret_cast<const BYTE*>(strFolder.c_str()), DWORD(strFolder.size() + 1));
            RegCloseKey(hKey);
        }
    }

private:
    struct TValue
    {
        const char* szKey;
        bool bSaved;
        DWORD dwType;
        std::string strData;
    };
    static bool Read(TValue& value)
    {
        char szData[1024];
        DWORD dwSize = sizeof(szData);
        // RRF_NOEXPAND returns text such as %USERPROFILE% as it is stored, so that the variable
        // itself is written back and not its expansion.
        if (RegGetValueA(HKEY_CURRENT_USER, value.szKey, "My Pictures", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ |
                                                                           RRF_NOEXPAND,
                         &value.dwType, szData, &dwSize) != ERROR_SUCCESS)
            return false;
        // dwSize counts the terminating null, which therefore becomes part of strData.
        value.strData.assign(szData, dwSize);
        return true;
    }

    TValue m_values[2] = {
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", false, 0, {}},
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", false, 0, {}}};
};

// Adds a pictures folder of the test's own, so the names chosen depend only on the files the test
// puts there.
class NumberedScreenshotTest : public ScreenshotTest
{
protected:
    // Empty files (or a folder) holding the numbers given, as earlier shots would.
    void Take(int iFrom, int iTo)
    {
        // Both ends are included: Take(1, 5) leaves five files.
        for (int i = iFrom; i <= iTo; ++i)
            m_pictures.Write(Name(i), "");
    }
    std::string Name(int i) const
    {
        char szNumber[16];
        // At least two digits: 1 gives "01" and 100 gives "100".
        snprintf(szNumber, sizeof(szNumber), "%02i", i);
        return m_strPrefix + " Screenshot " + szNumber + ".jpg";
    }
    std::string Chosen(const char* szPrefix)
    {
        // Starts with a text that is no valid answer, so a call that leaves the name alone is
        // noticed.
        std::string strName = "unchanged";
        EXPECT_TRUE(GetScreenshotFileName(strName, szPrefix));
        return strName;
    }

    const std::string m_strPrefix = "Marivelo 3D Screensaver";
    CTempFolder m_pictures{"NumberedScreenshotTest"};
    // Must stay below m_pictures: it needs that folder's path when it is built, and being
    // destroyed first, it puts the registry back before the folder object goes.
    CPicturesFolder m_redirect{m_pictures.GetPath()};
};

TEST_F(NumberedScreenshotTest, ShotsTakeTheFirstFreeNumberOfTheirPrefix)
{
    // Choosing a name creates no file, so the number stays free until something is written under
    // it.
    EXPECT_EQ(Chosen(m_strPrefix.c_str()), m_pictures.PathOf(Name(1)));
    Take(1, 5);
    EXPECT_EQ(Chosen(m_strPrefix.c_str()), m_pictures.PathOf(Name(6)));
    // Another prefix counts on its own; a '%' in a prefix is plain text.
    EXPECT_EQ(Chosen("Other"), m_pictures.PathOf("Other Screenshot 01.jpg"));
    EXPECT_EQ(Chosen("100%s %n%i"), m_pictures.PathOf("100%s %n%i Screenshot 01.jpg"));

    ShowHalves(D3DCOLOR_XRGB(200, 40, 40), D3DCOLOR_XRGB(30, 60, 220));
    // Without a file name the shot goes to the first free number, which is 6 after Take(1, 5).
    ASSERT_EQ(Screenshot(0, false, m_device.m_pDevice, m_strPrefix.c_str(), nullptr), 0);
    UINT uWidth = 0, uHeight = 0;
    EXPECT_EQ(DecodeImage(m_device.m_pDevice, m_pictures.PathOf(Name(6)), uWidth, uHeight).size(),
              size_t(ScreenWidth) * ScreenHeight);
    m_pictures.Write(Name(6), "");  // listed for removal
    // A file name given is taken as it is.
    ASSERT_EQ(Screenshot(0, false, m_device.m_pDevice, m_strPrefix.c_str(), m_strPath.c_str()), 0);
    EXPECT_EQ(DecodeImage(m_device.m_pDevice, m_strPath, uWidth, uHeight).size(), size_t(ScreenWidth) * ScreenHeight);

    // From 100 on, three digits; a folder of the name counts as taken.
    Take(7, 99);
    // Numbers 1 to 99 are all in use now: 1 to 5 and 7 to 99 from Take, 6 from the shot.
    EXPECT_EQ(Chosen(m_strPrefix.c_str()), m_pictures.PathOf(Name(100)));
    m_pictures.MakeFolder(Name(100));
    EXPECT_EQ(Chosen(m_strPrefix.c_str()), m_pictures.PathOf(Name(101)));
}

TEST_F(NumberedScreenshotTest, WithEveryNumberTakenNothingIsOverwritten)
{
    Take(1, MaxScreenshotNumber);
    // Gives the last file contents, so that the read at the end can tell whether a shot replaced
    // it.
    m_pictures.Write(Name(MaxScreenshotNumber), "shot 999");
    std::string strName = "unchanged";
    CLogWatch log;
    EXPECT_FALSE(GetScreenshotFileName(strName, m_strPrefix.c_str()));
    // On failure the name is emptied and does not keep the caller's text.
    EXPECT_EQ(strName, "");
    EXPECT_EQ(log.Count("are all taken"), 1);

    // A missing device is reported before any name is looked for.
    EXPECT_THROW(Screenshot(0, false, nullptr, m_strPrefix.c_str(), nullptr), std::invalid_argument);
    try
    {
        Screenshot(0, false, m_device.m_pDevice, m_strPrefix.c_str(), nullptr);
        ADD_FAILURE() << "a shot was taken with every name in use";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "Function \"Screenshot\": No free file name for the prefix \"" + m_strPrefix + "\".");
    }
    std::ifstream last(m_pictures.PathOf(Name(MaxScreenshotNumber)), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(last), {}), "shot 999");
}

TEST_F(NumberedScreenshotTest, WithoutAPicturesFolderShotsGoToDriveC)
{
    // Points at a folder that was never made. Only the name is asked for, so nothing is written to
    // drive C, but the test expects number 1 to be free there.
    m_redirect.Point(m_pictures.PathOf("no such folder"));
    EXPECT_EQ(Chosen(m_strPrefix.c_str()), "C:\\" + Name(1));
}

TEST_F(NumberedScreenshotTest, ANameTooLongForAPathIsRefused)
{
    // The prefix alone already has MAX_PATH characters, so no folder or number could make the full
    // path fit.
    const std::string strPrefix(MAX_PATH, 'p');
    std::string strName = "unchanged";
    EXPECT_FALSE(GetScreenshotFileName(strName, strPrefix.c_str()));
    EXPECT_EQ(strName, "");
    // The same refusal reaches the caller of the prefix form as an exception, before a file could
    // be created.
    EXPECT_THROW(Screenshot(0, false, m_device.m_pDevice, strPrefix.c_str(), nullptr), std::runtime_error);
}

} // namespace
