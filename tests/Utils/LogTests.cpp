/*
 * Tests the log from the stamping of a single message up to the choice of its file. AddTimeStamps
 * is checked as text in and text out; CLogFile is then driven through Printf and Write, and its
 * memory text is compared with the file on disk. Unstamp takes the clock out of these comparisons,
 * and the allocation counter shows which messages take no memory. The location tests change
 * machine-wide registry values, so their fixture saves and restores them.
 */
#include "Engine/Log.h"
#include "Engine/WinUtils.h"
#include "LiveAllocations.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace
{
// A stamp is 16 characters: nine for the clock with its colons, a zero and three digits, then a
// blank, a dash and a blank.
const char c_szStamp[] = R"(\d\d:\d\d:\d\d:0\d\d\d - )";

std::string ReadFile(const std::string& strPath)
{
    // Binary mode keeps the carriage returns, which ExpectFileMatchesText has to see.
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// GetTempPathA ends its result with a backslash, so the name follows directly and an empty name
// gives the folder itself.
std::string TempPath(const char* szName)
{
    char szDir[MAX_PATH];
    GetTempPathA(MAX_PATH, szDir);
    return std::string(szDir) + szName;
}

// Replaces every time stamp by "@" so that texts compare independently of the clock.
std::string Unstamp(const std::string& strText)
{
    return std::regex_replace(strText, std::regex(c_szStamp), "@");
}

class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strPath = TempPath("marivelo-log-test.log");
        ASSERT_TRUE(m_log.Open(m_strPath.c_str()));
    }
    void TearDown() override
    {
        m_log.Close();
        DeleteFileA(m_strPath.c_str());
    }
    // The file must always hold exactly the in-memory text, in the text mode of Windows files.
    void ExpectFileMatchesText()
    {
        EXPECT_EQ(ReadFile(m_strPath), std::regex_replace(m_log.GetText(), std::regex("\n"), "\r\n"));
    }

    std::string m_strPath;
    CLogFile m_log;
};
}

TEST(LogStamps, TableOfMessages)
{
    // bLineStart says that the text begins a new line and so needs a stamp at once; the result
    // says whether it ends one. From an open line, a\nb gets a stamp only before b and returns
    // false, as b leaves its line open.
    struct TCase
    {
        bool bLineStart;
        const char* szIn;
        const char* szOut;
        bool bEndsLine;
    } cases[] = {
        {true, "one\n", "@one\n", true},
        {true, "one\ntwo\n", "@one\n@two\n", true},
        {true, "line\n\n", "@line\n@\n", true},
        {true, "", "@", false},
        {false, "rest\n", "rest\n", true},
        {false, "a\nb", "a\n@b", false},
        {true, "\n", "@\n", true},
    };
    for (const TCase& c : cases)
    {
        std::string strMessage = c.szIn;
        EXPECT_EQ(CLog::AddTimeStamps(c.bLineStart, strMessage), c.bEndsLine) << c.szIn;
        EXPECT_EQ(Unstamp(strMessage), c.szOut) << c.szIn;
    }
}

TEST(LogStamps, AllLinesOfAMessageShareTheStamp)
{
    std::string strMessage = "first\nsecond\nthird\n";
    CLog::AddTimeStamps(true, strMessage);
    std::smatch m;
    // The back-reference \1 demands the very stamp captured on the first line, so a clock read
    // anew for each line would fail once the time moved on between lines.
    ASSERT_TRUE(std::regex_match(strMessage, m, std::regex(std::string("(") + c_szStamp + ")first\n\\1second\n\\1third\n")));
}

namespace
{
// Keeps the text written in a buffer made beforehand.
class CBufferLog : public CLog
{
public:
    // The 65536 bytes reserved up front let Write append without allocating, so a change in the
    // count comes from Printf itself.
    CBufferLog() { m_strText.reserve(1 << 16); }
    bool Write(const char* szText) override
    {
        m_strText += szText;
        return true;
    }
    std::string GetText() override { return m_strText; }

private:
    std::string m_strText;
};
}

// A camera cut logs from a frame that allocates nothing; the stamping on the stack gives the text
// of AddTimeStamps up to its buffer's last byte, and a longer message still arrives whole.
TEST(LogStamps, ShortMessageAllocatesNothingAndEveryLengthKeepsItsText)
{
    CBufferLog log;
    log.Printf("warm-up\n");
    const unsigned uBefore = GetAllocationCount();
    log.Printf("Camera tour: state %d cuts to \"%s\" at (%.0f, %.0f, %.0f), %.2f s\n", 5, "Camera_s_02", 1.0, 2.0,
               3.0, 12.5);
    EXPECT_EQ(GetAllocationCount(), uBefore);

    // One byte of the stack buffer is left for the closing zero. The fourth case takes 16 + (uRoom
    // - 33) + 1 characters for its first line and 16 for the second stamp, which is uRoom exactly,
    // so the e is one too many.
    const size_t uStamp = 16, uRoom = CLog::StampedOnStack - 1;
    struct TCase
    {
        bool bLineStart;
        std::string strIn;
    } cases[] = {
        {true, std::string(uRoom - uStamp, 'a')},          // fills the buffer exactly
        {true, std::string(uRoom - uStamp + 1, 'b')},      // one byte over
        {false, std::string(uRoom, 'c')},                  // no stamp at the start
        {true, std::string(uRoom - 2 * uStamp - 1, 'd') + "\ne"}, // one byte over after the second stamp
        {true, "tail\n\n"},
    };
    for (const TCase& c : cases)
    {
        CBufferLog one;
        // Opens a line first, so that the message under test starts in its middle and gets no
        // stamp there.
        if (!c.bLineStart)
            one.Printf("open");
        one.Printf("%s", c.strIn.c_str());
        std::string strExpected = c.strIn;
        CLog::AddTimeStamps(c.bLineStart, strExpected);
        EXPECT_EQ(Unstamp(one.GetText()), Unstamp((c.bLineStart ? "" : "@open") + strExpected))
            << c.strIn.size() << " characters";
    }
}

// The in-memory text takes its room in large steps: after the first line, a session's worth of
// cut lines (over 200 KB) neither allocates nor loses a line.
TEST_F(LogFileTest, InMemoryTextTakesRoomInLargeSteps)
{
    m_log.Printf("first\n");
    const unsigned uBefore = GetAllocationCount();
    // A line takes 63 characters with its stamp and line end, plus one to four digits: 3200 of
    // them make about 213,000, above the 204,800 checked below.
    const int iLines = 3200;
    for (int i = 0; i < iLines; ++i)
        m_log.Printf("Camera tour: state %d cuts to \"%s\" at %d\n", 5, "Camera_s_02", i);
    EXPECT_EQ(GetAllocationCount(), uBefore);
    // Fetched only after the count is compared, as the copy itself allocates.
    const std::string strText = m_log.GetText();
    EXPECT_GT(strText.size(), 200u * 1024);
    EXPECT_NE(strText.find("\"Camera_s_02\" at 0\n"), std::string::npos);
    EXPECT_NE(strText.find("at " + std::to_string(iLines - 1) + "\n"), std::string::npos);
    ExpectFileMatchesText();
}

TEST_F(LogFileTest, LinesJoinAcrossMessagesAndFileMatchesMemory)
{
    // B1 joins the open line of A without a second stamp, and the empty message leads to just one
    // stamp before "after empty". Write adds no stamp of its own.
    m_log.Printf("A");
    m_log.Printf("B%d\n", 1);
    m_log.Printf("two\nlines\n");
    m_log.Printf("line\n\n");
    m_log.Printf("%s", "");
    m_log.Printf("after empty\n");
    m_log.Write("raw text\n");
    m_log.Printf("x\n");
    EXPECT_EQ(Unstamp(m_log.GetText()), "@AB1\n@two\n@lines\n@line\n@\n@after empty\nraw text\n@x\n");
    ExpectFileMatchesText();
}

TEST_F(LogFileTest, DirectWriteKeepsTheLineOpen)
{
    // The raw writes leave the line open, so the last Printf puts no stamp in its middle.
    m_log.Printf("open");
    m_log.Write(" raw");
    m_log.Write(std::string(" text"));
    m_log.Printf(" end\n");
    EXPECT_EQ(Unstamp(m_log.GetText()), "@open raw text end\n");
    ExpectFileMatchesText();
}

TEST_F(LogFileTest, LongMessageIsCutBeforeStamping)
{
    // The limit counts the message alone: the stamp's 16 characters come on top of
    // MaxMessageLength.
    std::string strLong(20000, 'x');
    m_log.Printf("%s", strLong.c_str());
    std::string strText = m_log.GetText();
    EXPECT_EQ(Unstamp(strText), "@" + std::string(CLog::MaxMessageLength, 'x'));
    ExpectFileMatchesText();
}

TEST_F(LogFileTest, LineLimitSuspendsAndKeepsTheLastTen)
{
    const std::string strWarning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";
    m_log.SetMaxLines(2);
    m_log.Printf("m1\n");
    m_log.Printf("m2\n");
    // m3 passes the limit of two and brings the warning, once and without a stamp. Of the twelve
    // messages m3 to m14 the queue keeps ten, so m3 and m4 are lost.
    for (int i = 3; i <= 14; ++i)
        m_log.Printf("m%d\n", i);
    EXPECT_EQ(Unstamp(m_log.GetText()), "@m1\n@m2\n" + strWarning);
    ExpectFileMatchesText();

    m_log.SetMaxLines(-1);
    std::string strExpected = "@m1\n@m2\n" + strWarning;
    for (int i = 5; i <= 14; ++i)
        strExpected += "@m" + std::to_string(i) + "\n";
    EXPECT_EQ(Unstamp(m_log.GetText()), strExpected);
    m_log.Printf("later\n");
    EXPECT_EQ(Unstamp(m_log.GetText()), strExpected + "@later\n");
    ExpectFileMatchesText();
}

TEST_F(LogFileTest, OtherNegativeLimitResumesButKeepsQueue)
{
    m_log.SetMaxLines(1);
    m_log.Printf("first\n");
    m_log.Printf("kept\n");
    // -2 resumes logging but leaves "kept" in the queue, so the later -1 writes it after "resumed"
    // although it was logged first.
    m_log.SetMaxLines(-2);
    m_log.Printf("resumed\n");
    std::string strText = Unstamp(m_log.GetText());
    EXPECT_EQ(strText.find("kept"), std::string::npos);
    EXPECT_NE(strText.find("@resumed\n"), std::string::npos);
    // The queue is still there: -1 flushes it now.
    m_log.SetMaxLines(-1);
    EXPECT_NE(Unstamp(m_log.GetText()).find("@resumed\n@kept\n"), std::string::npos);
    ExpectFileMatchesText();
}

TEST_F(LogFileTest, OpenEmptiesTheFileAndStoresTheFullPath)
{
    m_log.Printf("before\n");
    m_log.Close();
    CLogFile other;
    ASSERT_TRUE(other.Open(m_strPath));
    other.Printf("fresh\n");
    // Read while the log is still open: the line must reach the file without waiting for Close.
    EXPECT_EQ(Unstamp(ReadFile(m_strPath)), "@fresh\r\n");
    char szFull[MAX_PATH];
    GetFullPathNameA(m_strPath.c_str(), MAX_PATH, szFull, nullptr);
    EXPECT_EQ(other.GetFileName(), szFull);
    other.Close();
}

TEST(LogFile, UnopenableFileKeepsMessagesInMemory)
{
    CLogFile log;
    EXPECT_FALSE(log.Open("Z:\\no such folder\\x\\y.log"));
    log.Printf("kept\n");
    EXPECT_EQ(Unstamp(log.GetText()), "@kept\n");
    EXPECT_EQ(log.GetFileName(), "");
}

TEST(LogFile, ExternLogForwardsToItsTarget)
{
    CLogFile target;
    CExternLog extern_(&target);
    extern_.Forward("lib", 1, 2, "from outside\n");
    EXPECT_EQ(Unstamp(target.GetText()), "@from outside\n");
    EXPECT_EQ(extern_.GetText(), target.GetText());
}

TEST(LogFile, GlobalLogExistsBeforeMain)
{
    // Written before any test opened a file: kept in memory.
    g_log.Printf("global\n");
    EXPECT_NE(g_log.GetText().find("global\n"), std::string::npos);
    // Holds only while nothing in this program has left g_log with an open file.
    EXPECT_EQ(g_log.GetFileName(), "");
}

TEST(LogFile, MessagesFromThreadsStayWhole)
{
    CLogFile log;
    // Each Printf call writes one line of four equal letters, so text mixed from two calls shows
    // up as a different line, and a lost call as a count below 2 x 200 = 400.
    auto worker = [&log](char c) {
        for (int i = 0; i < 200; ++i)
            log.Printf("%c%c%c%c\n", c, c, c, c);
    };
    std::thread a(worker, 'a'), b(worker, 'b');
    a.join();
    b.join();
    std::istringstream lines(Unstamp(log.GetText()));
    std::string strLine;
    int iCount = 0;
    while (std::getline(lines, strLine))
    {
        EXPECT_TRUE(strLine == "@aaaa" || strLine == "@bbbb") << strLine;
        ++iCount;
    }
    EXPECT_EQ(iCount, 400);
}

// The log location comes from the maker-level registry values; the test restores them.
class LogLocationTest : public ::testing::Test
{
protected:
    static constexpr const char* c_szKey = "Software\\Quorvantis";
    void SetUp() override
    {
        // Each value is saved with a flag for its presence, so that TearDown deletes one that was
        // absent instead of writing it back empty.
        for (const char* szName : {"DisableLogging", "LogsRootDir"})
        {
            std::string strValue;
            m_saved.push_back({szName, ReadRegistryString(HKEY_LOCAL_MACHINE, c_szKey, szName, strValue, true) == S_OK,
                               strValue});
        }
    }
    void TearDown() override
    {
        for (const TSaved& s : m_saved)
        {
            if (s.bPresent)
                WriteRegistryString(HKEY_LOCAL_MACHINE, c_szKey, s.szName, s.strValue, true);
            else
                DeleteValue(s.szName);
        }
    }
    // In a 32-bit process on 64-bit Windows this key would be redirected to the 32-bit view, so
    // the flag asks for the 64-bit one.
    static void DeleteValue(const char* szName)
    {
        HKEY hKey;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, c_szKey, 0, KEY_SET_VALUE | (IsWow64() ? KEY_WOW64_64KEY : 0), &hKey) ==
            ERROR_SUCCESS)
        {
            RegDeleteValueA(hKey, szName);
            RegCloseKey(hKey);
        }
    }
    struct TSaved
    {
        const char* szName;
        bool bPresent;
        std::string strValue;
    };
    std::vector<TSaved> m_saved;
};

TEST_F(LogLocationTest, FolderFromRegistryElseSystemDirectory)
{
    DeleteValue("DisableLogging");
    DeleteValue("LogsRootDir");
    char szSystem[MAX_PATH];
    GetSystemDirectoryA(szSystem, MAX_PATH);
    EXPECT_EQ(GetLogFilePath("App"), std::string(szSystem) + "\\App.log");

    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, c_szKey, "LogsRootDir", "C:\\logs", true), S_OK);
    EXPECT_EQ(GetLogFilePath("App"), "C:\\logs\\App.log");
    // A folder that already ends in a backslash gets no second one.
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, c_szKey, "LogsRootDir", "C:\\logs\\", true), S_OK);
    EXPECT_EQ(GetLogFilePath("App"), "C:\\logs\\App.log");

    // Anything but exactly "1" leaves logging on.
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, c_szKey, "DisableLogging", "0", true), S_OK);
    EXPECT_EQ(GetLogFilePath("App"), "C:\\logs\\App.log");
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, c_szKey, "DisableLogging", "1", true), S_OK);
    EXPECT_EQ(GetLogFilePath("App"), "");
}

TEST_F(LogLocationTest, DisabledLoggingOpensNoFile)
{
    std::string strDir = TempPath("");
    // The folder is a usable one, so only DisableLogging can keep the file from being made.
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, c_szKey, "LogsRootDir", strDir, true), S_OK);
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, c_szKey, "DisableLogging", "1", true), S_OK);
    // A file left by an earlier run would make the attribute check below fail.
    DeleteFileA((strDir + "NoLogApp.log").c_str());
    EXPECT_FALSE(OpenLogFile("NoLogApp"));
    EXPECT_EQ(GetFileAttributesA((strDir + "NoLogApp.log").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(g_log.GetFileName(), "");
}
