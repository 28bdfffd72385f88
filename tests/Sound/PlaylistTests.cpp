// Playlists read from real files: a folder of the playlist ("list"), a current folder ("cwd") and
// another folder ("other") under one temporary folder. "a.ogg" exists beside the playlist and in
// the current folder, "c.ogg" only in the current folder, "b.mp3" only in the other folder.
#include "Engine/Playlist.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
class PlaylistFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* szFolder : {"list", "cwd", "other", "list\\sub"})
            m_folder.MakeFolder(szFolder);
        for (const char* szFile : {"list\\a.ogg", "list\\a#b.ogg", "cwd\\a.ogg", "cwd\\c.ogg", "other\\b.mp3"})
            m_folder.Write(szFile, "x");
        char szCurrent[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, szCurrent);
        m_strOldCurrent = szCurrent;
        ASSERT_TRUE(SetCurrentDirectoryA(m_folder.PathOf("cwd").c_str()));
    }
    void TearDown() override { SetCurrentDirectoryA(m_strOldCurrent.c_str()); }

    std::string List() const { return m_folder.PathOf("list") + "\\"; }
    std::string Other() const { return m_folder.PathOf("other") + "\\"; }

    std::vector<std::string> Entries(const CPlaylist& playlist) const
    {
        std::vector<std::string> entries;
        for (int i = 0; i < playlist.GetCount(); ++i)
            entries.push_back(playlist.GetEntry(i));
        return entries;
    }

    CTempFolder m_folder{"MariveloPlaylist"};
    std::string m_strOldCurrent;
};

struct TPlaylistCase
{
    const char* szName;
    // The file's bytes; "<list>" and "<other>" become those folders with their backslash.
    std::string strBytes;
    // The entries; "<list>" as above.
    std::vector<std::string> entries;
};

std::string Expand(std::string strText, const std::string& strList, const std::string& strOther)
{
    for (const auto& mark : {std::make_pair(std::string("<list>"), strList), std::make_pair(std::string("<other>"), strOther)})
        for (size_t nPos; (nPos = strText.find(mark.first)) != std::string::npos;)
            strText.replace(nPos, mark.first.size(), mark.second);
    return strText;
}

const std::string g_line2022 = std::string(2022, 'z');
const std::string g_line2023 = std::string(2023, 'z');
const std::string g_line3000 = std::string(3000, 'z');

const TPlaylistCase g_playlistCases[] = {
    // Beside the playlist wins over the current folder.
    {"BesideThePlaylistFirst", "a.ogg\n", {"<list>a.ogg"}},
    {"AbsoluteLine", "<other>b.mp3\n", {"<other>b.mp3"}},
    {"CurrentFolder", "c.ogg\n", {"c.ogg"}},
    {"LeadingSpaceNamesAnotherFile", " a.ogg\n", {}},
    {"HashFirstOnlyIsAComment", "#a.ogg\na#b.ogg\n", {"<list>a#b.ogg"}},
    {"CarriageReturnsDropped", "a.ogg\r\nc.ogg\r\n", {"<list>a.ogg", "c.ogg"}},
    {"EmptyLinesAndMissingFilesSkipped", "\n\nmissing.ogg\nc.ogg", {"c.ogg"}},
    {"AFolderCounts", "sub\n", {"<list>sub"}},
    {"LineOf2022IsReadWhole", "a.ogg\n" + g_line2022 + "\nc.ogg\n", {"<list>a.ogg", "c.ogg"}},
    {"LineOf2023EndsTheReading", "a.ogg\n" + g_line2023 + "\nc.ogg\n", {"<list>a.ogg"}},
    {"ThirdLineOf3000", "a.ogg\nc.ogg\n" + g_line3000 + "\n<other>b.mp3\n", {"<list>a.ogg", "c.ogg"}},
};

class PlaylistCases : public PlaylistFiles, public testing::WithParamInterface<TPlaylistCase>
{
};

TEST_P(PlaylistCases, Load)
{
    const TPlaylistCase& c = GetParam();
    const std::string strPath = m_folder.Write("list\\music.txt", Expand(c.strBytes, List(), Other()));
    CPlaylist playlist;
    EXPECT_EQ(playlist.Load(strPath), !c.entries.empty());
    std::vector<std::string> expected;
    for (const std::string& strEntry : c.entries)
        expected.push_back(Expand(strEntry, List(), Other()));
    EXPECT_EQ(Entries(playlist), expected);
}

INSTANTIATE_TEST_SUITE_P(Playlist, PlaylistCases, testing::ValuesIn(g_playlistCases),
                         [](const testing::TestParamInfo<TPlaylistCase>& paramInfo) { return paramInfo.param.szName; });

TEST_F(PlaylistFiles, OnlyABackslashEndsTheBaseFolder)
{
    // With forward slashes the playlist has no base folder: "a.ogg" is the current folder's.
    std::string strPath = m_folder.Write("list\\music.txt", "a.ogg\n");
    for (char& c : strPath)
        if (c == '\\')
            c = '/';
    CPlaylist playlist;
    EXPECT_TRUE(playlist.Load(strPath));
    EXPECT_EQ(Entries(playlist), std::vector<std::string>{"a.ogg"});
}

TEST_F(PlaylistFiles, LoadAppendsAndSaveWritesWhatItHolds)
{
    CPlaylist playlist;
    EXPECT_FALSE(playlist.Load(List() + "absent.txt"));
    EXPECT_TRUE(playlist.Load(m_folder.Write("list\\first.txt", "a.ogg\nc.ogg\n")));
    // A file that adds nothing still leaves a list with entries.
    EXPECT_TRUE(playlist.Load(m_folder.Write("list\\second.txt", "#a.ogg\nmissing.ogg\n")));
    EXPECT_TRUE(playlist.Load(m_folder.Write("list\\third.txt", "<none>\n" + Other() + "b.mp3\n")));
    const std::vector<std::string> expected = {List() + "a.ogg", "c.ogg", Other() + "b.mp3"};
    EXPECT_EQ(Entries(playlist), expected);

    // Text mode: each line ends with a carriage return and a line feed; joined paths stay joined.
    const std::string strSaved = m_folder.PathOf("saved.txt");
    playlist.Save(strSaved);
    m_folder.Write("saved.txt", "");   // only so that the folder's clean-up removes it
    playlist.Save(strSaved);
    std::ifstream file(strSaved, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    file.close();
    EXPECT_EQ(bytes.str(), List() + "a.ogg\r\nc.ogg\r\n" + Other() + "b.mp3\r\n");
    std::string strText;
    playlist.ToText(strText);
    EXPECT_EQ(strText, List() + "a.ogg\nc.ogg\n" + Other() + "b.mp3\n");

    CPlaylist readBack;
    EXPECT_TRUE(readBack.Load(strSaved));
    EXPECT_EQ(Entries(readBack), expected);

    readBack.Remove(0);
    EXPECT_EQ(Entries(readBack), (std::vector<std::string>{"c.ogg", Other() + "b.mp3"}));
}
}
