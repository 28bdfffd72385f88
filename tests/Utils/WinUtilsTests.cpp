/*
 * Checks the engine's text, line-break, processor-clock and registry helpers, the last two against
 * the real machine. The registry cases share a fixture that holds one key object for the running
 * test. Values often go in through a helper and are looked at through the key object's raw calls,
 * or the other way round, so that an error made alike in reading and writing still shows. Many
 * cases turn on the separate 32-bit and 64-bit registry views, which is why the fixture insists on
 * a 32-bit program on 64-bit Windows.
 */
#include "Engine/LineBreaks.h"
#include "Engine/WinUtils.h"

#include "TestRegistryKey.h"

#include <boost/algorithm/string/split.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The longest result is 4090 characters. One more gives an empty string, not a shortened one, so
// the result alone does not tell an overflow from a text that is really empty.
TEST(FormatStringTest, LongestTextIsWholeAndLongerIsDropped)
{
    EXPECT_EQ(FormatString("x%d-%s", 1, "y"), "x1-y");
    EXPECT_EQ(FormatString("%s", std::string(4090, 'a').c_str()), std::string(4090, 'a'));
    EXPECT_EQ(FormatString("%s", std::string(4091, 'a').c_str()), "");
    EXPECT_EQ(FormatString("%s!", std::string(4095, 'a').c_str()), "");
    EXPECT_EQ(FormatString("%s", ""), "");
}

TEST(FormatStringTest, FormatHeldInAString)
{
    const std::string strFormat = "%s %s Configuration";
    EXPECT_EQ(FormatString(strFormat, "Marivelo 3D Screensaver", "1.4"), "Marivelo 3D Screensaver 1.4 Configuration");
    EXPECT_EQ(FormatString(std::string("%ux%u"), 1024u, 768u), "1024x768");
    EXPECT_EQ(FormatString(std::string("%.2f"), 0.5f), "0.50");
    EXPECT_EQ(FormatString(std::string("plain")), "plain");
    EXPECT_EQ(FormatString(std::string("%i%%"), 4090), "4090%");
    // The limit applies to the finished text, so a format without arguments meets it too.
    EXPECT_EQ(FormatString(std::string(4091, 'b')), "");
}

TEST(LineBreakSetTest, RunsOfBreaksEndOneLine)
{
    // Starts with a different character so that the set is only right if the call below gives it
    // the line breaks.
    CLineBreakSet filled = boost::algorithm::is_any_of("x");
    MakeLineBreakSet(filled);
    for (const CLineBreakSet& set : {MakeLineBreakSet(), filled})
    {
        std::vector<std::string> lines;
        // Compression takes the four characters \r\n\r\n as one separator; without it three empty
        // strings would stand between the first line and b. The final \n still yields one empty
        // string at the end.
        boost::algorithm::split(lines, "a(1,2): E1\r\n\r\nb\rc\n", set, boost::algorithm::token_compress_on);
        EXPECT_EQ(lines, (std::vector<std::string>{"a(1,2): E1", "b", "c", ""}));
    }
}

TEST(CpuSpeedTest, MeasuresAPlausibleClock)
{
    // This machine's processors all have a time-stamp counter; the clock is somewhere between an
    // old laptop's and anything that exists.
    unsigned uMHz = MeasureCpuSpeed();
    EXPECT_GT(uMHz, 200u);
    EXPECT_LT(uMHz, 20000u);
}

// ------------------------------------------------------------------------------------------------
// Single registry values

class RegistryHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body, so the cases can rely on there being two
        // views.
        ASSERT_TRUE(IsWow64()) << "these tests expect a 32-bit program on 64-bit Windows";
        m_pKey.reset(new CTestRegistryKey(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    // Also runs when SetUp stopped early; resetting an empty pointer does nothing.
    void TearDown() override { m_pKey.reset(); }
    const char* Path() const { return m_pKey->GetPath().c_str(); }

    std::unique_ptr<CTestRegistryKey> m_pKey;
};

TEST_F(RegistryHelperTest, WrittenTextReadsBackExactlyFromThe64BitView)
{
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, Path(), "Text", "C:\\logs\\", true), S_OK);
    std::string strData;
    ASSERT_TRUE(m_pKey->GetRaw("", "Text", strData, nullptr, KEY_WOW64_64KEY));
    EXPECT_EQ(strData, "C:\\logs\\");
    // The path has 8 characters, so 16 bytes of UTF-16; a stored terminator would make it 18.
    EXPECT_EQ(m_pKey->GetStoredSizeW("", "Text"), 8 * 2) << "a terminating zero was stored";
    // The write must not have made the key in the other view as well.
    EXPECT_FALSE(m_pKey->Exists("", KEY_WOW64_32KEY));

    std::string strRead = "unchanged";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, Path(), "Text", strRead, true), S_OK);
    EXPECT_EQ(strRead, "C:\\logs\\");
    // Without the flag the 32-bit view is read, where the value is not.
    strRead = "unchanged";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, Path(), "Text", strRead, false), E_FAIL);
    EXPECT_EQ(strRead, "unchanged");

    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, Path(), "Text32", "32", false), S_OK);
    EXPECT_TRUE(m_pKey->Exists("", KEY_WOW64_32KEY));
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, Path(), "Text32", strRead, false), S_OK);
    EXPECT_EQ(strRead, "32");
}

TEST_F(RegistryHelperTest, ReadStringAcceptsOnlyRegSz)
{
    ASSERT_TRUE(m_pKey->SetRaw("", "Expand", REG_EXPAND_SZ, "%TEMP%"));
    ASSERT_TRUE(m_pKey->SetRaw("", "Dword", REG_DWORD, std::string("\1\0\0\0", 4)));
    // Reading an empty value succeeds but leaves the caller's string as it was, so S_OK alone does
    // not mean the string was set.
    ASSERT_TRUE(m_pKey->SetRaw("", "Empty", REG_SZ, ""));
    // The length is passed because the text has a zero inside; the read stops there and gives ab.
    ASSERT_TRUE(m_pKey->SetRaw("", "Zero", REG_SZ, std::string("ab\0cd", 5)));
    struct
    {
        const char* szSubKey;
        const char* szName;
        HRESULT hr;
        const char* szResult;
    } cases[] = {
        {"", "Expand", E_FAIL, "unchanged"},
        {"", "Dword", E_FAIL, "unchanged"},
        {"", "Missing", E_FAIL, "unchanged"},
        {"\\NoSuchKey", "Expand", E_FAIL, "unchanged"},
        {"", "Empty", S_OK, "unchanged"},
        {"", "Zero", S_OK, "ab"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::string strResult = "unchanged";
        EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, m_pKey->GetPath() + c.szSubKey, c.szName, strResult, true),
                  c.hr);
        EXPECT_EQ(strResult, c.szResult);
    }
}

TEST_F(RegistryHelperTest, ReadDwordUsesThe64BitViewAndOnlyRegDword)
{
    ASSERT_TRUE(m_pKey->SetRaw("", "Number", REG_DWORD, std::string("\x2a\0\0\0", 4), KEY_WOW64_64KEY));
    ASSERT_TRUE(m_pKey->SetRaw("", "Only32", REG_DWORD, std::string("\1\0\0\0", 4), KEY_WOW64_32KEY));
    // The right digits under the wrong type: text is not converted to a number.
    ASSERT_TRUE(m_pKey->SetRaw("", "Text", REG_SZ, "42", KEY_WOW64_64KEY));
    // Typed REG_DWORD but only two bytes long, so the type alone is not enough to be accepted.
    ASSERT_TRUE(m_pKey->SetRaw("", "Short", REG_DWORD, std::string("\1\0", 2), KEY_WOW64_64KEY));
    DWORD dwResult = 7;
    EXPECT_EQ(ReadRegistryDword(m_pKey->GetPath(), std::string("Number"), &dwResult), S_OK);
    EXPECT_EQ(dwResult, 42u);
    for (const char* szName : {"Only32", "Text", "Short", "Missing"})
    {
        dwResult = 7;
        EXPECT_EQ(ReadRegistryDword(Path(), szName, &dwResult), E_FAIL) << szName;
        EXPECT_EQ(dwResult, 7u) << szName;
    }
}

TEST_F(RegistryHelperTest, DeleteValueWorksInThe32BitView)
{
    // The same name in both views shows which one the delete touches: the 32-bit value goes, the
    // 64-bit one stays.
    ASSERT_TRUE(m_pKey->SetRaw("", "Value", REG_SZ, "32", KEY_WOW64_32KEY));
    ASSERT_TRUE(m_pKey->SetRaw("", "Value", REG_SZ, "64", KEY_WOW64_64KEY));
    EXPECT_EQ(DeleteRegistryValue(Path(), "Value"), S_OK);
    std::string strData;
    EXPECT_FALSE(m_pKey->GetRaw("", "Value", strData, nullptr, KEY_WOW64_32KEY));
    EXPECT_TRUE(m_pKey->GetRaw("", "Value", strData, nullptr, KEY_WOW64_64KEY));
    // The value is already gone, and deleting a missing value is reported as a failure.
    EXPECT_EQ(DeleteRegistryValue(Path(), "Value"), E_FAIL);
    EXPECT_EQ(DeleteRegistryValue((m_pKey->GetPath() + "\\Missing").c_str(), "Value"), E_FAIL);
}
