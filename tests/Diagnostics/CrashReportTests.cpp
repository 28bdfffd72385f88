// The crash-report mail as lines, base64, the query escaping of the analytics hits and the
// analytics identity kept in the registry. The peers themselves are tested by PeerTests.py.
#include "Engine/AnalyticsIdentity.h"
#include "Engine/CrashHandler.h"
#include "Engine/GoogleAnalytics4.h"
#include "Engine/MimeMail.h"
#include "Engine/VideoMemory.h"
#include "Engine/WinUtils.h"

#include <gtest/gtest.h>

#include <d3d9.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
const char* const MakerKey = "Software\\Quorvantis";

// Creates or overwrites a file in the temp folder and returns its path. Byte i is (i * 7 + 3) &
// 0xFF, so the data starts 3, 10, 17 and, 7 being odd, runs through all 256 values before it
// repeats.
std::string WriteTempFile(const std::string& strName, size_t nBytes)
{
    char szFolder[MAX_PATH];
    GetTempPathA(MAX_PATH, szFolder);
    std::string strPath = std::string(szFolder) + strName;
    // Binary mode matters: the second byte is 10, a line feed, which text mode would expand to two
    // bytes and so change the size.
    std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
    for (size_t i = 0; i < nBytes; ++i)
        std::fputc(static_cast<int>((i * 7 + 3) & 0xFF), pFile);
    std::fclose(pFile);
    return strPath;
}

// Reads the mail to its end, which an empty string marks. Reading uses the mail up, so tests that
// need the text twice build two equal mails.
std::vector<std::string> AllLines(CMimeMail& mail)
{
    std::vector<std::string> lines;
    while (true)
    {
        std::string strLine = mail.NextLine();
        if (strLine.empty())
            break;
        lines.push_back(strLine);
    }
    return lines;
}

// A maker-key value saved before a test and put back after it.
class CSavedMakerValue
{
public:
    // Keeps the pointer and not a copy of the name, so the name must outlive the object; the tests
    // pass literals.
    explicit CSavedMakerValue(const char* szName) : m_szName(szName)
    {
        m_bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, szName, m_strOld, true));
    }
    // Runs also when a failed assertion leaves the test early. A value that was missing before is
    // deleted again.
    ~CSavedMakerValue()
    {
        if (m_bHad)
            WriteRegistryString(HKEY_LOCAL_MACHINE, MakerKey, m_szName, m_strOld, true);
        else
            Delete();
    }
    // A key that cannot be opened and a value that is not there are both ignored, so calling it
    // twice does no harm.
    void Delete() const
    {
        HKEY hKey;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, MakerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, m_szName);
            RegCloseKey(hKey);
        }
    }
    void Set(const std::string& strValue) const
    {
        WriteRegistryString(HKEY_LOCAL_MACHINE, MakerKey, m_szName, strValue, true);
    }
    std::string Get() const
    {
        std::string strValue;
        ReadRegistryString(HKEY_LOCAL_MACHINE, MakerKey, m_szName, strValue, true);
        return strValue;
    }

private:
    const char* m_szName;
    std::string m_strOld;
    bool m_bHad = false;
};
}

TEST(Base64, StandardVectors)
{
    // Three bytes become four characters; one byte left over is padded with two equals signs, two
    // bytes with one. FF FE 00 splits into the six-bit values 63, 63, 56 and 0, giving //4A. It
    // needs an explicit length because of its zero byte.
    const struct
    {
        std::string strIn;
        const char* szOut;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                 {"foo", "Zm9v"},  {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& c : cases)
        EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.strIn.data()), c.strIn.size()), c.szOut);
}

TEST(MimeMail, AttachmentLinesByFileSize)
{
    // A line holds 54 bytes as 72 characters. 100 bytes make one full line and 46 bytes left,
    // which are 16 groups of three or fewer, so 64 characters. Exact multiples of 54 must not add
    // an empty line, and an empty file is still an attachment, but with no lines.
    const struct
    {
        size_t nBytes;
        std::vector<size_t> lineLengths;   // without CR LF
    } cases[] = {{100, {72, 64}}, {54, {72}}, {54 * 3, {72, 72, 72}}, {1, {4}}, {0, {}}};
    for (const auto& c : cases)
    {
        CMimeMail mail;
        mail.AddAttachment(WriteTempFile("mime-size.bin", c.nBytes), "");
        ASSERT_EQ(mail.GetAttachments().size(), 1u);
        const auto& lines = mail.GetAttachments().front().lines;
        ASSERT_EQ(lines.size(), c.lineLengths.size()) << c.nBytes;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            EXPECT_EQ(lines[i].size(), c.lineLengths[i] + 2) << c.nBytes;
            EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "\r\n");
        }
    }
}

TEST(MimeMail, OnePartWithoutBoundaryTwoPartsWithIt)
{
    std::string strFirst = WriteTempFile("mime-a.bin", 10);
    std::string strSecond = WriteTempFile("mime-b.bin", 10);
    // The boundary is needed only from two parts on. A file that cannot be read is not counted, so
    // one good and one missing path still give a mail without a boundary.
    const struct
    {
        std::vector<std::string> paths;
        bool bMultipart;
        size_t nParts;
    } cases[] = {{{strFirst}, false, 1},
                 {{strFirst, strSecond}, true, 2},
                 {{strFirst, "C:\\no\\such\\file.log"}, false, 1},
                 {{}, false, 0}};
    for (const auto& c : cases)
    {
        CMimeMail mail;
        mail.SetTo("to@example.invalid");
        mail.SetFrom("from@example.invalid", "From");
        mail.SetSubject("S");
        for (const std::string& strPath : c.paths)
            mail.AddAttachment(strPath, "");
        std::string strAll;
        for (const std::string& strLine : AllLines(mail))
        {
            EXPECT_EQ(strLine.substr(strLine.size() - 2), "\r\n");
            strAll += strLine;
        }
        // Found at position 0: the headers open the mail, in exactly this order.
        EXPECT_EQ(strAll.find("To: <to@example.invalid>\r\nFrom: From <from@example.invalid>\r\nSubject: S\r\n"), 0u);
        EXPECT_EQ(strAll.find("cd42448edf10bca4640bc7d6365e1961") != std::string::npos, c.bMultipart);
        EXPECT_EQ(strAll.find("multipart/mixed") != std::string::npos, c.bMultipart);
        if (c.bMultipart)
        {
            // The closing delimiter is the boundary, which itself begins and ends with ==, between
            // two pairs of hyphens. Nothing may follow it but the line end.
            const std::string strEnd = "\r\n\r\n--==cd42448edf10bca4640bc7d6365e1961==--\r\n";
            EXPECT_EQ(strAll.substr(strAll.size() - strEnd.size()), strEnd);
        }
        size_t nParts = 0;
        // Each attachment has one such header, so counting them counts the parts; searching from n
        // + 1 steps past the last hit.
        for (size_t n = strAll.find("Content-Disposition"); n != std::string::npos;
             n = strAll.find("Content-Disposition", n + 1))
            ++nParts;
        EXPECT_EQ(nParts, c.nParts);
    }
}

TEST(MimeMail, AttachmentNames)
{
    // Only the last path component counts, and only a final .log becomes .txt: a folder named
    // a.log and the extension .logs are left alone.
    const struct
    {
        const char* szPath;
        const char* szName;
    } cases[] = {{"C:\\Windows\\system32\\Marivelo 3D Screensaver.log", "Marivelo 3D Screensaver.txt"},
                 {"C:\\temp\\minidump.dmp", "minidump.dmp"},
                 {"C:\\a.log\\b.txt", "b.txt"},
                 {"C:\\x\\trace.logs", "trace.logs"},
                 {"plain.log", "plain.txt"}};
    for (const auto& c : cases)
        EXPECT_EQ(GetCrashReportAttachmentName(c.szPath), c.szName);
}

TEST(MimeMail, ReadCallbackRespectsTheBufferAndKeepsLinesWhole)
{
    std::string strFile = WriteTempFile("mime-read.bin", 500);
    // 10 and 1 force lines to be split over calls, 73 is one byte short of a full base64 line with
    // its CR LF (72 + 2), and 4096 has room for any line here.
    const size_t bufferSizes[] = {10, 1, 73, 4096};
    for (size_t nBuffer : bufferSizes)
    {
        // Two equal mails: one is used up for the reference text, the other is read through the
        // callback.
        CMimeMail expected, mail;
        for (CMimeMail* pMail : {&expected, &mail})
        {
            pMail->SetTo("to@example.invalid");
            pMail->SetSubject("A subject line longer than ten bytes");
            pMail->AddAttachment(strFile, "f.bin");
            pMail->AddAttachment(strFile, "g.bin");
        }
        std::vector<std::string> expectedLines = AllLines(expected);
        std::string strExpected;
        for (const std::string& strLine : expectedLines)
            strExpected += strLine;

        // The 16 extra bytes are a guard zone; a changed # there shows a write past the size the
        // callback was told.
        std::vector<char> buffer(nBuffer + 16, '#');
        std::string strRead;
        size_t nCalls = 0, nRead;
        // The arguments follow curl's read callback: item size, item count and the user pointer. A
        // return of 0 ends the data.
        while ((nRead = CMimeMail::ReadCallback(buffer.data(), 1, nBuffer, &mail)) > 0)
        {
            ASSERT_LE(nRead, nBuffer);
            for (size_t i = nBuffer; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], '#') << "written past the buffer of " << nBuffer;
            // With room for a line, a call hands out exactly one whole line.
            if (nBuffer >= 4096)
            {
                ASSERT_LT(nCalls, expectedLines.size());
                ASSERT_EQ(std::string(buffer.data(), nRead), expectedLines[nCalls]);
            }
            strRead.append(buffer.data(), nRead);
            // Stops a callback that never reports the end. Even one byte a call needs far fewer
            // calls than this.
            ASSERT_LT(++nCalls, 100000u);
        }
        EXPECT_EQ(strRead, strExpected) << nBuffer;
        // An item size of 0 leaves no room at all, so nothing may be handed out.
        EXPECT_EQ(CMimeMail::ReadCallback(buffer.data(), 0, nBuffer, &mail), 0u);
    }
}

// What curl is given: full buffers, so that a dump's mail is a few dozen TLS records rather than
// one a line.
TEST(MimeMail, FillCallbackHandsOutFullBuffersOfTheWholeText)
{
    // 5000 bytes make 6668 base64 characters in 93 lines, 6854 bytes with the line ends. The two
    // attachments are thus over 13 KB: at least four reads at 4096, but a single one at 65536.
    std::string strFile = WriteTempFile("mime-fill.bin", 5000);
    const size_t bufferSizes[] = {1, 10, 73, 4096, 65536};
    for (size_t nBuffer : bufferSizes)
    {
        CMimeMail expected, mail;
        for (CMimeMail* pMail : {&expected, &mail})
        {
            pMail->SetTo("to@example.invalid");
            pMail->SetSubject("A subject line longer than ten bytes");
            pMail->AddAttachment(strFile, "f.bin");
            pMail->AddAttachment(strFile, "g.bin");
        }
        std::string strExpected;
        for (const std::string& strLine : AllLines(expected))
            strExpected += strLine;

        std::vector<char> buffer(nBuffer + 16, '#');
        std::string strRead;
        size_t nRead;
        // Unlike ReadCallback, this one may join lines and cut them anywhere; only the order of
        // the bytes and the fill level count.
        while ((nRead = CMimeMail::FillCallback(buffer.data(), 1, nBuffer, &mail)) > 0)
        {
            ASSERT_LE(nRead, nBuffer);
            for (size_t i = nBuffer; i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], '#') << "written past the buffer of " << nBuffer;
            strRead.append(buffer.data(), nRead);
            // Only the last read may leave room.
            if (nRead < nBuffer)
            {
                // A short read is allowed only when the text is complete, so the total must
                // already match.
                EXPECT_EQ(strRead.size(), strExpected.size()) << nBuffer;
            }
            // Also ends the loop if the callback starts to repeat text.
            ASSERT_LE(strRead.size(), strExpected.size()) << nBuffer;
        }
        EXPECT_EQ(strRead, strExpected) << nBuffer;
        // The end is lasting: another call after the last byte gives 0 again and does not start
        // over.
        EXPECT_EQ(CMimeMail::FillCallback(buffer.data(), 1, nBuffer, &mail), 0u);
    }
}

TEST(Analytics, UrlEscapeAndIsNumeric)
{
    // Letters, digits and - . _ ~ pass unchanged; any other byte becomes % with two upper-case hex
    // digits. A space is %20 and not a plus, and \xE4 must give %E4 although it is negative as a
    // signed char. Numeric means at least one character and digits only, so 1.5 and the empty text
    // are not.
    const struct
    {
        const char* szIn;
        const char* szEscaped;
        bool bNumeric;
    } cases[] = {{"a b", "a%20b", false},
                 {"a&b=c \xE4", "a%26b%3Dc%20%E4", false},
                 {"Az09-._~", "Az09-._~", false},
                 {"007", "007", true},
                 {"", "", false},
                 {"1.5", "1.5", false},
                 {"/+%", "%2F%2B%25", false},
                 {"\x01\x7f", "%01%7F", false}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(UrlEscape(c.szIn), c.szEscaped) << c.szIn;
        EXPECT_EQ(IsNumeric(c.szIn), c.bNumeric) << c.szIn;
    }
}

TEST(AnalyticsIdentity, SessionCountFromStoredText)
{
    CSavedMakerValue saved("SessionCount");
    // Digits alone are accepted and raised by one; everything else restarts at 1. 2147483647
    // restarts because one more would overflow an int. 4294967297 is 2^32 + 1: cut to 32 bits it
    // would read as 1 and give 2, so the 1 expected here proves the range check.
    const struct
    {
        const char* szStored;   // null: missing
        int nCount;
    } cases[] = {{"41", 42},           {"x", 1},           {"", 1},          {nullptr, 1},
                 {"0041", 42},         {"2147483646", 2147483647},            {"2147483647", 1},
                 {"99999999999", 1},   {"4294967297", 1},  {"-5", 1},        {"12 ", 1}};
    for (const auto& c : cases)
    {
        if (c.szStored)
            saved.Set(c.szStored);
        else
            saved.Delete();
        EXPECT_EQ(UpdateSessionCount(), c.nCount) << (c.szStored ? c.szStored : "(missing)");
        // The new count is stored as plain decimal, so 0041 comes back as 42 without its zeros.
        EXPECT_EQ(saved.Get(), std::to_string(c.nCount));
    }
}

TEST(AnalyticsIdentity, AnyReadableTextDisablesAnalytics)
{
    CSavedMakerValue saved("DisableAnalytics");
    // The presence of text decides and not its content, so even 0 and an empty string disable. A
    // REG_DWORD cannot be read as text and therefore counts as missing.
    const struct
    {
        const char* szStored; // null: missing
        bool bDword;
        bool bDisabled;
    } cases[] = {{nullptr, false, false}, {"0", false, true}, {"1", false, true}, {"", false, true}, {nullptr, true, false}};
    for (const auto& c : cases)
    {
        // Each case starts without the value, so neither the text nor the type of the previous
        // case carries over.
        saved.Delete();
        if (c.szStored)
            saved.Set(c.szStored);
        if (c.bDword)
        {
            // Written through the registry API because Set can store only strings.
            HKEY hKey;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, MakerKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey), ERROR_SUCCESS);
            const DWORD dwOne = 1;
            RegSetValueExA(hKey, "DisableAnalytics", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwOne), sizeof(dwOne));
            RegCloseKey(hKey);
        }
        EXPECT_EQ(IsAnalyticsDisabled(), c.bDisabled) << (c.szStored ? c.szStored : c.bDword ? "(REG_DWORD)" : "(missing)");
    }
}

TEST(AnalyticsIdentity, ClientGuidCreatedOnceThenKept)
{
    CSavedMakerValue saved("ClientGuid");
    // With no stored id the first call has to create one, store it and report a first visit; the
    // second has to find it.
    saved.Delete();
    ClientGuidResult first = GetClientGuid();
    EXPECT_TRUE(first.bFirstVisit);
    // 32 hex digits and 4 hyphens. The length and the character set together rule out surrounding
    // braces and lower-case digits.
    ASSERT_EQ(first.strClientId.size(), 36u);
    EXPECT_EQ(first.strClientId.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    EXPECT_EQ(saved.Get(), first.strClientId);
    ClientGuidResult second = GetClientGuid();
    EXPECT_FALSE(second.bFirstVisit);
    EXPECT_EQ(second.strClientId, first.strClientId);
    // An empty value still counts as present: it is returned as it is, with no new id and no first
    // visit.
    saved.Set("");
    ClientGuidResult empty = GetClientGuid();
    EXPECT_EQ(empty.strClientId, "");
    EXPECT_FALSE(empty.bFirstVisit);
}

TEST(AnalyticsIdentity, LanguageSetting)
{
    const std::string strKey = "Software\\Quorvantis\\Marivelo 3D Screensaver";
    std::string strOld;
    bool bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, strKey, "Language", strOld, true));
    // The stored text needs the prefix "3: " and one of de, fr or ru in lower case. Anything else,
    // such as es, DE or a bare de, falls back to en.
    const struct
    {
        const char* szStored;
        const char* szLanguage;
    } cases[] = {{"3: de", "de"}, {"3: fr", "fr"}, {"3: ru", "ru"}, {"3: es", "en"}, {"de", "en"}, {"3: DE", "en"}};
    for (const auto& c : cases)
    {
        WriteRegistryString(HKEY_LOCAL_MACHINE, strKey, "Language", c.szStored, true);
        EXPECT_EQ(ReadLanguageSetting(), c.szLanguage) << c.szStored;
    }
    if (bHad)
        WriteRegistryString(HKEY_LOCAL_MACHINE, strKey, "Language", strOld, true);
}

TEST(AnalyticsIdentity, DeviceIdComponent)
{
    // The component is the second non-empty piece between backslashes, so leading and doubled ones
    // are skipped: the fourth id has the pieces A and B and gives B. With fewer than two pieces
    // the result is empty.
    const struct
    {
        const wchar_t* szId;
        const wchar_t* szComponent;
    } cases[] = {{L"MONITOR\\DEL4065\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001", L"DEL4065"},
                 {L"DISPLAY\\ABC1234\\5&1&0&UID0_0", L"ABC1234"},
                 {L"DISPLAY\\ABC", L"ABC"},
                 {L"\\\\A\\\\B", L"B"},
                 {L"MONITOR", L""},
                 {L"", L""}};
    for (const auto& c : cases)
    {
        std::wstring strId = c.szId;
        EXPECT_EQ(GetDeviceIdComponent(strId), c.szComponent);
        // The call must leave the caller's string untouched.
        EXPECT_EQ(strId, c.szId);
    }
}

TEST(AnalyticsIdentity, VideoMemoryOfTheChosenMonitor)
{
    const std::string strKey = "Software\\Quorvantis\\Marivelo 3D Screensaver";
    std::string strOld;
    bool bHad = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, strKey, "CurMonitor", strOld, true));
    IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(pD3D, nullptr);
    // The expected figure comes from the first adapter's monitor, in whole megabytes: 1048576 is
    // 1024 * 1024 and the division drops the remainder.
    unsigned nExpected = GetMonitorVideoMemory(pD3D->GetAdapterMonitor(0)) / 1048576;
    pD3D->Release();
    // A 0 here would let a failed lookup on both sides pass as equal.
    ASSERT_GT(nExpected, 0u);
    // An adapter number beyond the adapters falls back to the first.
    for (const char* szStored : {"2: 0", "2: 5", "2: -1"})
    {
        // The number after the prefix selects the adapter, and -1 must not be used as an index; it
        // ends at the first adapter like the 5.
        WriteRegistryString(HKEY_LOCAL_MACHINE, strKey, "CurMonitor", szStored, true);
        EXPECT_EQ(GetVideoMemoryMB(), nExpected) << szStored;
    }
    if (bHad)
        WriteRegistryString(HKEY_LOCAL_MACHINE, strKey, "CurMonitor", strOld, true);
}
