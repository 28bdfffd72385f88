/*
 * Checks LoadStringsFile, which finds a text by name through the main storage and splits it into
 * lines. The fixture puts a temporary folder in front of the other members, so files written by a
 * test are found first, and takes it out again before its storage is destroyed.
 */
#include "Engine/Storage.h"

#include "TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;

namespace
{
class StringsFileTest : public ::testing::Test
{
protected:
    StringsFileTest() : m_folder("marivelo-strings-file")
    {
        m_storage.SetRoot(m_folder.GetPath());
        Storage::CMainStorage::GetInstance()->AddStorage(&m_storage, true);
    }
    ~StringsFileTest() override { Storage::CMainStorage::GetInstance()->RemoveStorage(&m_storage); }

    CTempFolder m_folder;
    Storage::CDiskStorage m_storage;
};
}

TEST_F(StringsFileTest, LinesEndAtRunsOfLineBreaks)
{
    struct SCase
    {
        const char* szText;
        std::vector<std::string> lines;
    };
    // A run of breaks separates only once, yet the text before a leading run or after a trailing
    // one counts as an empty line. "\r\n" alone therefore gives two.
    const SCase c_cases[] = {
        {"a\r\n\r\nb", {"a", "b"}},
        {"one\rtwo\n\n\nthree", {"one", "two", "three"}},
        {"single", {"single"}},
        {"\nleading", {"", "leading"}},
        {"trailing\r\n", {"trailing", ""}},
        {"\r\n", {"", ""}},
    };
    for (const SCase& c : c_cases)
    {
        m_folder.Write("Lines.txt", c.szText);
        // The old entry must be gone afterwards: a successful load replaces the list.
        std::vector<std::string> lines = {"old"};
        LoadStringsFile("Lines.txt", lines);
        EXPECT_EQ(lines, c.lines) << c.szText;
    }
}

TEST_F(StringsFileTest, ReadsCompiledInFilesThroughTheMainStorage)
{
    std::vector<std::string> lines;
    LoadStringsFile("strings.txt", lines);
    EXPECT_THAT(lines, ElementsAre("alpha", "beta", "gamma"));
}

TEST_F(StringsFileTest, MissingOrEmptyFileIsLoggedAndLeavesTheListAlone)
{
    m_folder.Write("Empty.txt", "");
    for (const char* szName : {"Missing.txt", "Empty.txt"})
    {
        CLogWatch log;
        std::vector<std::string> lines = {"kept"};
        LoadStringsFile(szName, lines);
        EXPECT_THAT(lines, ElementsAre("kept"));
        EXPECT_EQ(log.Count(std::string("Error: Failed to open strings file name \"") + szName + "\".\n"), 1);
    }
}
