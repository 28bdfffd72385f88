// The further Windows helpers: starting a program (the child records what it was given), the
// locale questions, the administrator question, file sizes, the scene-graph walk, and a texture
// drawn where tuning parameters place it.
#include "Engine/ExtraUtils.h"

#include "Engine/DeviceGuards.h"
#include "Engine/Object.h"
#include "Engine/TuningControl.h"
#include "Engine/WinUtils.h"
#include "Graphics/WineDeviceTest.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

namespace
{
const char* const c_szDesktopKey = "Control Panel\\Desktop";

// Cuts the running test program's full path at the last backslash, so the result has no trailing
// separator and callers add their own: C:\bin\tests.exe gives C:\bin.
std::string ProgramFolder()
{
    char szPath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string strPath(szPath);
    return strPath.substr(0, strPath.rfind('\\'));
}

// Waits up to ten seconds for the child's record.
std::string WaitForRecord(const std::string& strPath)
{
    // 200 tries with 50 ms between them make the ten seconds. The first successful open ends the
    // wait; a timeout gives an empty string, which the expectations below do not accept.
    for (int i = 0; i < 200; ++i)
    {
        std::ifstream file(strPath);
        if (file)
        {
            std::ostringstream text;
            text << file.rdbuf();
            return text.str();
        }
        Sleep(50);
    }
    return std::string();
}

// The tests change the user's real ScreenSaverIsSecure value and start a real child process, so
// the fixture saves the one and cleans up after the other.
class LaunchProcessTest : public ::testing::Test
{
protected:
    LaunchProcessTest() : m_folder("LaunchProcess Tests"), m_strRecord(m_folder.PathOf("record.txt")) {}
    void SetUp() override
    {
        // Remembers whether the value existed at all, as an absent value must be deleted
        // afterwards rather than written back empty.
        m_bHadSecure = ReadRegistryString(HKEY_CURRENT_USER, c_szDesktopKey, "ScreenSaverIsSecure", m_strSecure, false) == S_OK;
        // A started process inherits this environment, so the variable must be set before
        // LaunchProcess runs.
        SetEnvironmentVariableA("MARIVELO_RECORD_FILE", m_strRecord.c_str());
        // A copy of the child under a folder with a blank, so quoting matters.
        m_strChild = m_folder.PathOf("record child.exe");
        ASSERT_TRUE(CopyFileA((ProgramFolder() + "\\RecordCommandLine.exe").c_str(), m_strChild.c_str(), FALSE));
    }
    void TearDown() override
    {
        if (m_bHadSecure)
            WriteRegistryString(HKEY_CURRENT_USER, c_szDesktopKey, "ScreenSaverIsSecure", m_strSecure, false);
        else
        {
            HKEY hKey;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, c_szDesktopKey, 0, KEY_SET_VALUE, &hKey) == ERROR_SUCCESS)
            {
                RegDeleteValueA(hKey, "ScreenSaverIsSecure");
                RegCloseKey(hKey);
            }
        }
        SetEnvironmentVariableA("MARIVELO_RECORD_FILE", nullptr);
        // Windows refuses to delete a program file while it runs, and the child may still be
        // ending after its record appears. The loop allows it 100 waits of 50 ms, five seconds.
        for (int i = 0; i < 100 && !DeleteFileA(m_strChild.c_str()); ++i)
            Sleep(50);
        DeleteFileA(m_strRecord.c_str());
    }

    // Must be declared before m_strRecord, which the constructor builds from it: members are
    // initialised in order of declaration.
    CTempFolder m_folder;
    std::string m_strRecord;
    std::string m_strChild;
    bool m_bHadSecure = false;
    std::string m_strSecure;
};

TEST_F(LaunchProcessTest, ChildGetsItsPathAsFirstArgument)
{
    // Password-protected, but the system has no helper library: the program starts directly.
    ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, c_szDesktopKey, "ScreenSaverIsSecure", "1", false), S_OK);
    // The first record line is the raw command line, with the path quoted and the parameters
    // passed on unchanged. The second holds the parsed arguments in brackets: the quotes are gone
    // and two three is one argument.
    ASSERT_TRUE(LaunchProcess(m_strChild, "one \"two three\"", false));
    std::string strRecord = WaitForRecord(m_strRecord);
    EXPECT_EQ(strRecord, "\"" + m_strChild + "\" one \"two three\"\n[" + m_strChild + "][one][two three]");
    // Without this the next WaitForRecord would find the old record at once and return it.
    DeleteFileA(m_strRecord.c_str());

    ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, c_szDesktopKey, "ScreenSaverIsSecure", "0", false), S_OK);
    ASSERT_TRUE(LaunchProcess(m_strChild, "", false));
    EXPECT_EQ(WaitForRecord(m_strRecord), "\"" + m_strChild + "\"\n[" + m_strChild + "]");
    DeleteFileA(m_strRecord.c_str());

    ASSERT_TRUE(LaunchProcess(m_strChild, "four", true));
    EXPECT_NE(WaitForRecord(m_strRecord).find("[four]"), std::string::npos);

    EXPECT_FALSE(LaunchProcess(m_folder.PathOf("missing.exe"), "x", false));
    EXPECT_FALSE(LaunchProcess(m_folder.PathOf("missing.exe"), "x", true));
}

TEST(LocaleTest, TimeFormatFollowsTheUserSetting)
{
    char szSaved[16] = {};
    // LOCALE_ITIME is the text 1 for a 24-hour clock and 0 for a 12-hour one. The test changes the
    // user's own setting, so the old text is kept for the last line.
    ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, szSaved, sizeof(szSaved)), 0);
    ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, "1"));
    EXPECT_TRUE(IsTimeFormat24Hour());
    ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, "0"));
    EXPECT_FALSE(IsTimeFormat24Hour());
    SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, szSaved);
}

TEST(LocaleTest, AdministratorAndFileSize)
{
    EXPECT_TRUE(IsUserAdmin()) << "Wine's user is an administrator";
    CTempFolder folder("ExtraUtilsTests");
    bool bExists = false;
    EXPECT_EQ(GetFileSizeByName(folder.Write("five.bin", "12345"), bExists), 5u);
    EXPECT_TRUE(bExists);
    // A missing file gives size 0, as an empty one would, so only bExists tells them apart.
    EXPECT_EQ(GetFileSizeByName(folder.PathOf("none.bin"), bExists), 0u);
    EXPECT_FALSE(bExists);
}

TEST(CollectObjectTreeTest, LevelByLevelFromTheRootsPlace)
{
    // Root has A and B, A has A1 and A2, A1 has A11 and B has B1; Other and its child OC form a
    // separate tree.
    Object root("Root"), a("A"), b("B"), a1("A1"), a2("A2"), b1("B1"), a11("A11"), other("Other"), otherChild("OC");
    root.AddChild(&a);
    root.AddChild(&b);
    a.AddChild(&a1);
    a.AddChild(&a2);
    b.AddChild(&b1);
    a1.AddChild(&a11);
    other.AddChild(&otherChild);
    auto names = [](const std::vector<Object*>& objects) {
        std::string strNames;
        for (const Object* pObject : objects)
            strNames += pObject->GetName() + " ";
        return strNames;
    };

    // Entries the caller had stay and are not walked.
    std::vector<Object*> objects{&other};
    // The result counts the seven objects added, not the eight now in the list; OC is absent
    // because Other was not walked.
    EXPECT_EQ(CollectObjectTree(&root, objects), 7);
    EXPECT_EQ(names(objects), "Other Root A B A1 A2 B1 A11 ");

    // A cycle ends the walk at the node met again, with a log line.
    a11.AddChild(&root);
    CLogWatch log;
    objects.clear();
    // Starting at A, the walk goes through A11 to Root, whose children are A and B. A was the
    // start and is skipped, while B and B1 are still collected.
    EXPECT_EQ(CollectObjectTree(&a, objects), 7);
    EXPECT_EQ(names(objects), "A A1 A2 A11 Root B B1 ");
    EXPECT_EQ(log.Count("CollectObjectTree: A under Root was reached before, skipped\n"), 1);

    EXPECT_EQ(CollectObjectTree(nullptr, objects), 0);
    EXPECT_EQ(objects.size(), 7u);
}

class TunedTextureTest : public WineDeviceTest
{
};

TEST_F(TunedTextureTest, DrawsWhereTheParametersSayWhileEnabled)
{
    IDirect3DTexture9* pTexture = nullptr;
    ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr), D3D_OK);
    {
        // Fills the texture with opaque red. Rows lie a pitch apart in bytes, which may be more
        // than the 16 bytes of four pixels, so the row address is computed before the cast to
        // DWORD.
        CSurfaceLock lock(pTexture, 0, nullptr, 0);
        for (int y = 0; lock.IsLocked() && y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<DWORD*>(lock.GetBits() + y * lock.GetPitch())[x] = D3DCOLOR_ARGB(255, 255, 0, 0);
    }
    TuningControl tuning;
    // Clears to blue first, so a red pixel can only come from the texture.
    auto draw = [&]() {
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
        m_pDevice->BeginScene();
        DrawTunedTexture(pTexture, tuning, "Overlay");
        m_pDevice->EndScene();
    };
    // The first call creates the Enable parameter, still off, and does not get as far as creating
    // the position.
    draw();
    EXPECT_EQ(BackBufferPixel(16, 16), 0x000000FFu) << "off until Enable is set";
    EXPECT_TRUE(tuning.Exists("Overlay.Enable"));
    EXPECT_FALSE(tuning.Exists("Overlay.X"));

    *tuning.GetValuePtr("Overlay.Enable") = 1.0f;
    draw();
    // Once enabled, the call creates the other parameters with their defaults; X = 200 lies beyond
    // the last column, 63.
    EXPECT_EQ(*tuning.GetValuePtr("Overlay.Width"), 300.0f);
    EXPECT_EQ(*tuning.GetValuePtr("Overlay.Alpha"), 255.0f);
    EXPECT_EQ(*tuning.GetValuePtr("Overlay.X"), 200.0f);
    EXPECT_EQ(*tuning.GetValuePtr("Overlay.Y"), 10.0f);
    EXPECT_EQ(BackBufferPixel(63, 16), 0x000000FFu) << "the default place lies right of this 64-pixel target";

    *tuning.GetValuePtr("Overlay.X") = 8.0f;
    *tuning.GetValuePtr("Overlay.Y") = 8.0f;
    *tuning.GetValuePtr("Overlay.Width") = 16.0f;
    *tuning.GetValuePtr("Overlay.Height") = 16.0f;
    draw();
    // From 8 with size 16 the square covers pixels 8 to 23: both corners are red, while 7 and 24
    // keep the blue.
    EXPECT_EQ(BackBufferPixel(8, 8), 0x00FF0000u);
    EXPECT_EQ(BackBufferPixel(23, 23), 0x00FF0000u);
    EXPECT_EQ(BackBufferPixel(24, 24), 0x000000FFu);
    EXPECT_EQ(BackBufferPixel(7, 16), 0x000000FFu);
    // A prefix that ends with its dot names the same parameters.
    *tuning.GetValuePtr("Overlay.Alpha") = 0.0f;
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
    m_pDevice->BeginScene();
    DrawTunedTexture(pTexture, tuning, "Overlay.");
    m_pDevice->EndScene();
    EXPECT_EQ(BackBufferPixel(16, 16), 0x000000FFu) << "alpha 0 draws nothing visible";
    pTexture->Release();
}
}
