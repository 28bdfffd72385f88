// The real screensaver's input under Wine: what ends it once its first frame is on the screen,
// what it swallows, and the settings program's reload message.
#include "RendererRun.h"

#include "Engine/D3DApplication.h"

#include <functional>

namespace
{
using namespace RendererRun;

const char* const c_szProductKey = "Software\\Quorvantis\\Marivelo 3D Screensaver";
const DWORD c_dwFirstFrameTimeoutMs = 90000;
// How long a renderer that should go on running is watched.
const DWORD c_dwStillRunningMs = 3000;
const DWORD c_dwEndTimeoutMs = 30000;

// Travels through the LPARAM of EnumWindows: the process id goes in, the window comes out. hFound
// stays null when no window matched.
struct TWindowQuery
{
    DWORD dwProcessId;
    HWND hFound;
};

// Returning FALSE stops the enumeration at the first match, TRUE moves on to the next window. The
// class buffer starts zeroed, so a failed GetClassNameA leaves an empty string that cannot match.
BOOL CALLBACK MatchMainWindow(HWND hWnd, LPARAM lParam)
{
    TWindowQuery& query = *reinterpret_cast<TWindowQuery*>(lParam);
    DWORD dwOwner = 0;
    GetWindowThreadProcessId(hWnd, &dwOwner);
    char szClass[64] = {};
    GetClassNameA(hWnd, szClass, sizeof(szClass));
    if (dwOwner == query.dwProcessId && IsWindowVisible(hWnd) && strcmp(szClass, "Direct3D Window") == 0)
    {
        query.hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

// A product-key value set for the test's life, the old state put back.
class CProductValue
{
public:
    CProductValue(const char* szName, const char* szValue) : m_strName(szName)
    {
        // Must run before the write or removal below, or the state to put back would be lost.
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szProductKey, szName, m_strOld, true));
        // A null value removes the entry for the test's life, so a setting already on the machine
        // cannot stand in for the default.
        if (szValue)
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szProductKey, m_strName, szValue, true);
        else
            Remove();
    }
    ~CProductValue()
    {
        if (m_bHad)
            WriteRegistryString(HKEY_LOCAL_MACHINE, c_szProductKey, m_strName, m_strOld, true);
        else
            Remove();
    }

private:
    void Remove()
    {
        HKEY hKey = nullptr;
        // When the key cannot be opened, nothing is deleted and no error is reported.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szProductKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) ==
            ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, m_strName.c_str());
            RegCloseKey(hKey);
        }
    }
    std::string m_strName;
    std::string m_strOld;
    bool m_bHad = false;
};

class RendererInputTest : public RendererPictureTest
{
protected:
    void SetUp() override { SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0); }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body early, possibly with the renderer still up, so a
        // started process is handled here too, without a waiting time.
        if (m_process.hProcess)
            WaitForRenderer(m_process, 0);
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    }

    // Starts the screensaver (no switches) and waits until it has drawn its first frame (the
    // memory report follows it in the log); its main window, or null.
    HWND StartScreensaver(const std::string& strFolder)
    {
        CLogsRootDir logs(strFolder);
        if (!StartRenderer(strFolder, "", m_process))
            return nullptr;
        // Counts only the 100 ms waits, 900 at most; reading the log and listing windows come on
        // top, so the real limit is somewhat longer.
        for (DWORD dwWaited = 0; dwWaited < c_dwFirstFrameTimeoutMs; dwWaited += 100)
        {
            if (ReadFile(strFolder + "Marivelo.log").find("Total video memory used") != std::string::npos)
            {
                TWindowQuery query = {m_process.dwProcessId, nullptr};
                EnumWindows(MatchMainWindow, reinterpret_cast<LPARAM>(&query));
                // With the log line present but no visible window yet, the polling goes on.
                if (query.hFound)
                    return query.hFound;
            }
            // Serves as both the pause between polls and the check for an early exit, which gives
            // up at once.
            if (WaitForSingleObject(m_process.hProcess, 100) == WAIT_OBJECT_0)
                return nullptr;
        }
        return nullptr;
    }
    // Takes the full three seconds when the answer is true and returns early if the process ends.
    bool IsRunning() { return WaitForSingleObject(m_process.hProcess, c_dwStillRunningMs) == WAIT_TIMEOUT; }

    PROCESS_INFORMATION m_process = {};
};

TEST_F(RendererInputTest, ScreensaverEndsOnInputAndLostActivationButNotOnWhatItSwallows)
{
    // Windows gives the same id to every process that registers the same string, so the id
    // obtained here is valid in the renderer's queue.
    const UINT uReload = RegisterWindowMessageA("QuorvantisReloadRegInfoMessage");
    const struct
    {
        const char* szName;
        const char* szMouseSetting; // "DisableOnMouseActivate", null: the default
        // A std::function because the reload case captures uReload, which a plain function pointer
        // could not hold.
        std::function<void(HWND)> send;
        bool bEnds;
    } cases[] = {
        {"a posted key", nullptr, [](HWND hWnd) { PostMessageA(hWnd, WM_KEYDOWN, 'Q', 0); }, true},
        {"two moves, default setting", nullptr,
         [](HWND hWnd) {
             PostMessageA(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
             PostMessageA(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(300, 200));
         },
         false},
        {"two moves, mouse allowed", "2: 0",
         [](HWND hWnd) {
             PostMessageA(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
             PostMessageA(hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(300, 200));
         },
         true},
        {"lost activation", nullptr, [](HWND hWnd) { PostMessageA(hWnd, WM_ACTIVATEAPP, 0, 0); }, true},
        {"SC_SCREENSAVE and the reload message", nullptr,
         [uReload](HWND hWnd) {
             PostMessageA(hWnd, WM_SYSCOMMAND, SC_SCREENSAVE, 0);
             PostMessageA(hWnd, uReload, 0, 0);
         },
         false},
    };
    int iRun = 0;
    for (const auto& c : cases)
    {
        // Set before the renderer starts and scoped to one pass, so each case restores the
        // registry before the next begins, even when an ASSERT returns.
        CProductValue mouse("DisableOnMouseActivate", c.szMouseSetting);
        const std::string strFolder = MakeRunFolder("Input" + std::to_string(++iRun));
        HWND hWnd = StartScreensaver(strFolder);
        ASSERT_TRUE(hWnd) << c.szName << ": no first frame\n" << ReadFile(strFolder + "Marivelo.log");
        c.send(hWnd);
        if (!c.bEnds)
        {
            EXPECT_TRUE(IsRunning()) << c.szName << " ended it";
            // The renderer is still up after a swallowed input, so the key from the first case
            // ends it, and the exit code check below then applies to all cases.
            PostMessageA(hWnd, WM_KEYDOWN, 'Q', 0);
        }
        EXPECT_EQ(WaitForRenderer(m_process, c_dwEndTimeoutMs), 0) << c.szName;
        const std::string strLog = ReadFile(strFolder + "Marivelo.log");
        // Picks the reload case by the capital S of its name; the other names start in lower case,
        // so renaming a case can change which one is checked.
        if (c.szName[0] == 'S')
        {
            const size_t nReload = strLog.find("Reload message received");
            ASSERT_NE(nReload, std::string::npos) << strLog;
            size_t nReads = 0;
            // Counting starts at the reload line, which leaves out settings read at start-up:
            // exactly one read may follow the message.
            for (size_t pos = strLog.find("Reading m_Settings", nReload); pos != std::string::npos;
                 pos = strLog.find("Reading m_Settings", pos + 1))
                ++nReads;
            EXPECT_EQ(nReads, 1u) << strLog;
        }
    }
}

} // namespace
