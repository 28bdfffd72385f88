/*
 * Checks the storages that turn a name into an open file: compiled-in resources, a folder on disk,
 * a meta storage that asks its members in turn, and the main storage, which puts the resources
 * between folders added at the front and at the back. Disk and main storage tests work on
 * temporary folders, the meta tests on a fake member that records what it closed. A file has to go
 * back through the storage that handed it out. The main storage is one shared instance, so its
 * fixture takes its folders out again after each test.
 */
#include "Engine/Storage.h"
#include "Engine/WinUtils.h"

#include "TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace
{
// The whole content of a file, read through the storage that opened it.
std::string ReadAll(Storage::IStorageFile* pFile)
{
    std::string strBytes(pFile->GetSize(), '\0');
    // The buffer is sized for the whole file, so the read has to start at 0 wherever the position
    // was left.
    pFile->Seek(0);
    if (!strBytes.empty() && !pFile->Read(&strBytes[0], strBytes.size()))
        return "<short read>";
    return strBytes;
}

// Goes from a name to its content in one step and closes the file through the storage that opened
// it. A name that is not found gives a marker text, which shows up in the failed comparison.
std::string OpenAndRead(Storage::IStorage& storage, const std::string& strName)
{
    Storage::IStorageFile* pFile = storage.Open(strName);
    if (!pFile)
        return "<missing>";
    std::string strBytes = ReadAll(pFile);
    storage.Close(pFile);
    return strBytes;
}

// A member for the meta storage that serves a fixed set of names and records what it closed.
class CRecordingStorage : public Storage::IStorage
{
public:
    // An empty file that serves only as an identity: the tests compare its address and never need
    // its content. Reading succeeds for zero bytes only.
    class CFile : public Storage::IStorageFile
    {
    public:
        size_t GetSize() override { return 0; }
        bool Read(void*, size_t nBytes) override { return nBytes == 0; }
        size_t Tell() override { return 0; }
        void Seek(size_t) override {}
        const void* GetData(size_t) override { return nullptr; }
        void ReleaseData() override {}
    };

    CRecordingStorage(std::set<std::string> names, int64_t iTime) : m_names(std::move(names)), m_iTime(iTime) {}

    Storage::IStorageFile* Open(const std::string& strName) override
    {
        // Each call makes a new object, so files opened under one name but by different members
        // can be told apart by address.
        return m_names.count(strName) ? new CFile : nullptr;
    }
    void Close(Storage::IStorageFile* pFile) override
    {
        m_closed.push_back(pFile);
        delete pFile;
    }
    bool Find(const std::string&, std::vector<std::string>*) override { return false; }
    // The same time for every name, even one that Open refuses. Zero stands for a member that has
    // no answer.
    int64_t GetFileTime(const std::string&) override { return m_iTime; }

    // Files in the order they were closed. The objects behind these pointers are already deleted,
    // so they may be compared but not used.
    std::vector<Storage::IStorageFile*> m_closed;

private:
    std::set<std::string> m_names;
    int64_t m_iTime;
};

void SetModificationTime(const std::string& strPath, int64_t iSecondsSince1970)
{
    // FILE_WRITE_ATTRIBUTES is the access right SetFileTime needs; the file's data is not touched.
    HANDLE hFile = CreateFileA(strPath.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // A FILETIME counts steps of 100 nanoseconds since 1601. 11644473600 seconds lie between 1601
    // and 1970, and a second has 10,000,000 steps, so 1970 itself becomes 116444736000000000.
    ULONGLONG ullTicks = ULONGLONG(iSecondsSince1970 + 11644473600LL) * 10000000ULL;
    // The 64-bit count is stored as two halves, the low one first.
    FILETIME time = {DWORD(ullTicks), DWORD(ullTicks >> 32)};
    SetFileTime(hFile, nullptr, nullptr, &time);
    CloseHandle(hFile);
}
}

// ------------------------------------------------------------------------------------------------
// Resource storage

TEST(ResourceStorageTest, OpensCompiledInDataByNameWhateverTheCase)
{
    Storage::CResourceStorage storage;
    for (const char* szName : {"NewFont.fnt", "NEWFONT.FNT", "newfont.fnt"})
        EXPECT_EQ(OpenAndRead(storage, szName), "resource font") << szName;
    EXPECT_EQ(storage.Open("Missing.fnt"), nullptr);
    // The extension is part of the name, so the stem alone finds nothing.
    EXPECT_EQ(storage.Open("NewFont"), nullptr);
}

TEST(ResourceStorageTest, FileReadsStraightOutOfTheResource)
{
    Storage::CResourceStorage storage;
    Storage::IStorageFile* pFile = storage.Open("NewFont.fnt");
    ASSERT_NE(pFile, nullptr);
    // Gets the same resource straight from Windows. Equal pointers below show that the file hands
    // out the loaded resource itself and not a copy of it.
    HRSRC hInfo = FindResourceA(nullptr, "NEWFONT.FNT", RT_RCDATA);
    const void* pResource = LockResource(LoadResource(nullptr, hInfo));

    // "resource font" has 13 characters, with no terminating zero counted.
    EXPECT_EQ(pFile->GetSize(), 13u);
    EXPECT_EQ(pFile->GetData(13), pResource);
    char szBytes[16] = {};
    EXPECT_TRUE(pFile->Read(szBytes, 8));
    EXPECT_STREQ(szBytes, "resource");
    EXPECT_EQ(pFile->Tell(), 8u);
    // Eight bytes have been read and five are left, so GetData(5) points at offset 8, where "
    // font" begins. The position stays at 8, because GetData looks ahead without consuming
    // anything.
    EXPECT_EQ(pFile->GetData(5), static_cast<const char*>(pResource) + 8);
    EXPECT_EQ(pFile->Tell(), 8u);
    pFile->ReleaseData();
    storage.Close(pFile);
}

TEST(ResourceStorageTest, ReadsAndDataPastTheEndStayInsideTheResource)
{
    Storage::CResourceStorage storage;
    Storage::IStorageFile* pFile = storage.Open("NewFont.fnt");
    ASSERT_NE(pFile, nullptr);
    // Position 9 is the "f" of "font", with four bytes left. The read of eight copies those four,
    // leaves the '#' filling behind them alone, answers false and ends at position 13.
    pFile->Seek(9);
    char szBytes[16];
    memset(szBytes, '#', sizeof(szBytes));
    EXPECT_FALSE(pFile->Read(szBytes, 8));
    EXPECT_EQ(std::string(szBytes, 8), "font####");
    EXPECT_EQ(pFile->Tell(), 13u);
    // A seek past the end stops at the end: 100 becomes 13.
    pFile->Seek(100);
    EXPECT_EQ(pFile->Tell(), 13u);
    pFile->Seek(10);
    // Three bytes are left from position 10. A request for four gets null, not a shortened block
    // the caller could overrun.
    EXPECT_EQ(pFile->GetData(4), nullptr);
    EXPECT_NE(pFile->GetData(3), nullptr);
    storage.Close(pFile);
}

TEST(ResourceStorageTest, FindMatchesWholeNamesIgnoringCase)
{
    // A pattern and the complete list of resource names it should produce; an empty list means
    // that Find must answer false.
    struct SCase
    {
        const char* szPattern;
        std::vector<std::string> expected;
    };
    // Names come back in upper case, whatever the pattern's case. "NEWFONT" finds nothing because
    // a pattern has to cover the whole name, extension included. The resource with the number 7 is
    // listed as the text "7", so a pattern of digits reaches it.
    const SCase c_cases[] = {
        {R"(.*\.xml)", {"SKY.XML", "WATER.XML"}},
        {R"(newfont\.fnt)", {"NEWFONT.FNT"}},
        {"NEWFONT", {}},
        {R"(.*\.TXT)", {"README.TXT", "STRINGS.TXT"}},
        {"7", {"7"}},
        {"[0-9]+", {"7"}},
    };
    Storage::CResourceStorage storage;
    for (const SCase& c : c_cases)
    {
        std::vector<std::string> names;
        EXPECT_EQ(storage.Find(c.szPattern, &names), !c.expected.empty()) << c.szPattern;
        // Comparing sets leaves the order of the names out of the test.
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                  std::set<std::string>(c.expected.begin(), c.expected.end()))
            << c.szPattern;
    }
}

TEST(ResourceStorageTest, FindWithoutListAnswersWhetherAnythingMatches)
{
    Storage::CResourceStorage storage;
    EXPECT_TRUE(storage.Find(R"(.*\.XmL)", nullptr));
    EXPECT_FALSE(storage.Find("nothing", nullptr));
}

TEST(ResourceStorageTest, FindAppendsToTheGivenList)
{
    Storage::CResourceStorage storage;
    std::vector<std::string> names = {"kept"};
    // The unescaped dot matches any character, the real dot among them.
    EXPECT_TRUE(storage.Find("sky.xml", &names));
    EXPECT_THAT(names, ElementsAre("kept", "SKY.XML"));
}

TEST(ResourceStorageTest, BrokenPatternIsLoggedAndMatchesNothing)
{
    Storage::CResourceStorage storage;
    CLogWatch log;
    std::vector<std::string> names;
    // The group and the bracket are never closed, so no matcher can be built from this. The error
    // has to end as a log line and the answer false.
    EXPECT_FALSE(storage.Find("([", &names));
    EXPECT_THAT(names, IsEmpty());
    EXPECT_EQ(log.Count("Error: invalid file name pattern \"([\""), 1);
}

TEST(ResourceStorageTest, ProgramResourcesAreFoundByNameInAnyCaseOrByNumber)
{
    HMODULE hModule = GetModuleHandleA(nullptr);
    // A module handle is the address at which the module is loaded, so data compiled into the
    // program lies above it.
    const char* pImage = reinterpret_cast<const char*>(hModule);
    // MAKEINTRESOURCEA(7) carries a number in a pointer. It is not a string and must not be read
    // or printed as one.
    for (LPCSTR szName : {LPCSTR("NewFont.fnt"), LPCSTR("newfont.FNT"), LPCSTR(MAKEINTRESOURCEA(7))})
    {
        const char* pData = nullptr;
        size_t nSize = 0;
        ASSERT_TRUE(FindProgramResource(szName, pData, nSize));
        EXPECT_GT(pData, pImage);
        EXPECT_GT(nSize, 0u);
    }
    // Both outputs start with other values, so the checks below show that a failed search resets
    // them to null and 0.
    const char* pData = pImage;
    size_t nSize = 1;
    EXPECT_FALSE(FindProgramResource("Missing.fnt", pData, nSize));
    EXPECT_EQ(pData, nullptr);
    EXPECT_EQ(nSize, 0u);
    EXPECT_FALSE(FindProgramResource(MAKEINTRESOURCEA(8), pData, nSize));
}

TEST(ResourceStorageTest, NamesAndPatternsTooLongForTheMatcherAreLeftOut)
{
    // 4 + 292 + 4 = 300 characters, more than the 260 of MAX_PATH. Such a name can still be
    // opened; only the listing leaves it out.
    const std::string strLongName = "LONG" + std::string(292, 'N') + ".TXT";
    CLogWatch log;
    Storage::CResourceStorage storage;
    EXPECT_EQ(OpenAndRead(storage, strLongName), "long name");
    std::vector<std::string> names;
    EXPECT_TRUE(storage.Find(".*", &names));
    EXPECT_THAT(names, ::testing::Not(::testing::Contains(strLongName)));
    EXPECT_THAT(names, ::testing::Contains("NEWFONT.FNT"));
    EXPECT_EQ(log.Count("Error: a resource name of 300 characters is longer than MAX_PATH; it is not listed.\n"), 1);

    // The matcher compiles a pattern one call per term: a long one is refused, not compiled.
    names.clear();
    EXPECT_FALSE(storage.Find(std::string(20000, 'a'), &names));
    // With its brackets and star this pattern is 20003 characters long, so its message differs
    // from the one counted below, which belongs to the first pattern alone.
    EXPECT_FALSE(storage.Find("(" + std::string(20000, 'a') + ")*", nullptr));
    EXPECT_THAT(names, IsEmpty());
    EXPECT_EQ(log.Count("Error: file name pattern of 20000 characters is too long (at most 1024).\n"), 1);
}

// ------------------------------------------------------------------------------------------------
// Disk storage

TEST(DiskStorageTest, RootAlwaysEndsInABackslash)
{
    Storage::CDiskStorage storage;
    // Without SetRoot the root stays empty and does not turn into a lone backslash, which would
    // mean the root of the drive.
    EXPECT_EQ(storage.GetRoot(), "");
    storage.SetRoot("Tangents");
    EXPECT_EQ(storage.GetRoot(), "Tangents\\");
    // A backslash that is already there is not doubled.
    storage.SetRoot("C:\\Data\\");
    EXPECT_EQ(storage.GetRoot(), "C:\\Data\\");
}

class DiskStorageFilesTest : public ::testing::Test
{
protected:
    DiskStorageFilesTest() : m_folder("marivelo-disk-storage")
    {
        // Each digit is its own offset in the file, so the text a test reads shows the position it
        // came from.
        m_folder.Write("Data.bin", "0123456789");
        m_folder.MakeFolder("Sub");
        m_folder.Write("Sub\\Inner.txt", "inner");
        m_storage.SetRoot(m_folder.GetPath());
    }

    CTempFolder m_folder;
    Storage::CDiskStorage m_storage;
};

TEST_F(DiskStorageFilesTest, OpensFilesAndSubFolderFiles)
{
    EXPECT_EQ(OpenAndRead(m_storage, "Data.bin"), "0123456789");
    EXPECT_EQ(OpenAndRead(m_storage, "Sub\\Inner.txt"), "inner");
    EXPECT_EQ(m_storage.Open("Missing.bin"), nullptr);
}

TEST_F(DiskStorageFilesTest, FileKeepsItsPositionAndReportsShortReads)
{
    Storage::IStorageFile* pFile = m_storage.Open("Data.bin");
    ASSERT_NE(pFile, nullptr);
    pFile->Seek(3);
    // The size is asked for between Seek and Tell, so a size query that moved the position would
    // show here.
    EXPECT_EQ(pFile->GetSize(), 10u);
    EXPECT_EQ(pFile->Tell(), 3u);
    char szBytes[16] = {};
    EXPECT_TRUE(pFile->Read(szBytes, 4));
    EXPECT_STREQ(szBytes, "3456");
    // The first read ended at position 7, which leaves "789": three bytes for a request of four.
    EXPECT_FALSE(pFile->Read(szBytes, 4));
    m_storage.Close(pFile);
}

TEST_F(DiskStorageFilesTest, GetDataReadsFromThePositionWithoutMovingIt)
{
    Storage::IStorageFile* pFile = m_storage.Open("Data.bin");
    ASSERT_NE(pFile, nullptr);
    pFile->Seek(2);
    const char* pFirst = static_cast<const char*>(pFile->GetData(4));
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(std::string(pFirst, 4), "2345");
    // A second request without ReleaseData replaces the first buffer.
    const char* pSecond = static_cast<const char*>(pFile->GetData(8));
    ASSERT_NE(pSecond, nullptr);
    // From position 2 exactly eight bytes are left, so this is the longest request that can
    // succeed; one more gets null below. pFirst must not be used after this second request.
    EXPECT_EQ(std::string(pSecond, 8), "23456789");
    EXPECT_EQ(pFile->Tell(), 2u);
    // More than the file holds is not handed out as if it were the file's.
    EXPECT_EQ(pFile->GetData(9), nullptr);
    EXPECT_EQ(pFile->Tell(), 2u);
    pFile->ReleaseData();
    m_storage.Close(pFile);
}

TEST_F(DiskStorageFilesTest, FindListsFilesAndFoldersIgnoringCase)
{
    std::vector<std::string> names;
    EXPECT_TRUE(m_storage.Find(".*", &names));
    // The folder's own entries "." and ".." are listed too. Inner.txt is not, because the search
    // does not go down into Sub.
    EXPECT_THAT(names, UnorderedElementsAre(".", "..", "Data.bin", "Sub"));

    names.clear();
    EXPECT_TRUE(m_storage.Find(R"(DATA\.BIN)", &names));
    // The name is given as it is spelled on disk, not as the pattern spells it.
    EXPECT_THAT(names, ElementsAre("Data.bin"));

    // A listable folder answers true even when nothing matches, and without a list.
    names.clear();
    EXPECT_TRUE(m_storage.Find("nothing", &names));
    EXPECT_THAT(names, IsEmpty());
    EXPECT_TRUE(m_storage.Find("nothing", nullptr));
}

TEST_F(DiskStorageFilesTest, FindInAMissingFolderAnswersFalse)
{
    Storage::CDiskStorage missing;
    missing.SetRoot(m_folder.PathOf("NoSuchFolder"));
    std::vector<std::string> names = {"kept"};
    // A folder that cannot be listed answers false, which tells it apart from one that merely has
    // no match. Names already in the list are left there.
    EXPECT_FALSE(missing.Find(".*", &names));
    EXPECT_FALSE(missing.Find(".*", nullptr));
    EXPECT_THAT(names, ElementsAre("kept"));
}

TEST_F(DiskStorageFilesTest, FileTimeIsTheModificationTimeInSecondsSince1970)
{
    SetModificationTime(m_folder.PathOf("Data.bin"), 1577836800); // 2020-01-01 00:00:00 UTC
    EXPECT_EQ(m_storage.GetFileTime("Data.bin"), 1577836800);
    // Zero means that there is no such file, which lets a meta storage go on and ask its next
    // member.
    EXPECT_EQ(m_storage.GetFileTime("Missing.bin"), 0);
}

// ------------------------------------------------------------------------------------------------
// Meta storage

TEST(MetaStorageTest, FilesGoBackToTheMemberThatOpenedThem)
{
    // Both members know "a", so the one added first supplies it; "b" exists in the second only.
    CRecordingStorage first({"a"}, 0), second({"a", "b"}, 0);
    Storage::CMetaStorage meta;
    meta.AddStorage(&first, false);
    meta.AddStorage(&second, false);

    Storage::IStorageFile* pA = meta.Open("a");
    Storage::IStorageFile* pB = meta.Open("b");
    ASSERT_NE(pA, nullptr);
    ASSERT_NE(pB, nullptr);
    EXPECT_EQ(meta.Open("c"), nullptr);
    // Closed in another order than opened: the owner has to be found by the file itself, not by
    // its place in a sequence.
    meta.Close(pB);
    meta.Close(pA);
    EXPECT_THAT(first.m_closed, ElementsAre(pA));
    EXPECT_THAT(second.m_closed, ElementsAre(pB));
}

TEST(MetaStorageTest, CloseOfAFileItDidNotHandOutDoesNothing)
{
    CRecordingStorage member({"a"}, 0);
    Storage::CMetaStorage meta;
    meta.AddStorage(&member, false);
    // Opened directly from the member, so the meta storage knows nothing of it. The file must be
    // returned to the member itself at the end of the test.
    Storage::IStorageFile* pOwn = member.Open("a");
    meta.Close(pOwn);
    EXPECT_THAT(member.m_closed, IsEmpty());

    // Closed once only: a second Close of the same file is not passed on.
    Storage::IStorageFile* pFile = meta.Open("a");
    meta.Close(pFile);
    // The member has already deleted this file. The meta storage may compare the pointer with the
    // files it still has open but must not use the object behind it.
    meta.Close(pFile);
    EXPECT_THAT(member.m_closed, ElementsAre(pFile));
    member.Close(pOwn);
}

TEST(MetaStorageTest, RemoveStorageClosesItsOpenFilesOnly)
{
    CRecordingStorage kept({"a"}, 0), removed({"b"}, 0);
    Storage::CMetaStorage meta;
    meta.AddStorage(&kept, false);
    meta.AddStorage(&removed, true);
    Storage::IStorageFile* pA = meta.Open("a");
    Storage::IStorageFile* pB = meta.Open("b");

    // Removal closes pB through the member that made it, so pB must not be used or closed
    // afterwards. pA belongs to the other member and stays open.
    meta.RemoveStorage(&removed);
    EXPECT_THAT(removed.m_closed, ElementsAre(pB));
    EXPECT_THAT(kept.m_closed, IsEmpty());
    EXPECT_EQ(meta.Open("b"), nullptr);
    meta.Close(pA);
    EXPECT_THAT(kept.m_closed, ElementsAre(pA));
}

TEST(MetaStorageTest, FileTimeIsTheFirstNonZeroAnswer)
{
    CRecordingStorage none({}, 0), first({}, 5), second({}, 7);
    Storage::CMetaStorage meta;
    EXPECT_EQ(meta.GetFileTime("x"), 0);
    meta.AddStorage(&none, false);
    EXPECT_EQ(meta.GetFileTime("x"), 0);
    meta.AddStorage(&second, false);
    // Added at the front, so the members are asked in the order 5, 0, 7 and the first answer
    // already counts. Without it, the 0 would be passed over and 7 returned.
    meta.AddStorage(&first, true);
    EXPECT_EQ(meta.GetFileTime("x"), 5);
}

// ------------------------------------------------------------------------------------------------
// Main storage and its lookup order

class MainStorageTest : public ::testing::Test
{
protected:
    // The font exists in both folders and among the resources, each time with other content, so
    // the text that comes back tells which member answered. "Only.bin" is in the back folder
    // alone.
    MainStorageTest() : m_front("marivelo-main-front"), m_back("marivelo-main-back")
    {
        m_front.Write("NEWFONT.FNT", "front font");
        m_front.Write("Front.xml", "<front/>");
        m_back.Write("newfont.fnt", "back font");
        m_back.Write("Only.bin", "only in the back");
        m_back.Write("back.XML", "<back/>");
        m_frontStorage.SetRoot(m_front.GetPath());
        m_backStorage.SetRoot(m_back.GetPath());
    }
    // The main storage lives on after the test and would keep pointers to these two members, so
    // they are taken out before they are destroyed. Some tests add only one of them, add none or
    // have already removed one; RemoveStorage must then do nothing.
    ~MainStorageTest() override
    {
        Main().RemoveStorage(&m_frontStorage);
        Main().RemoveStorage(&m_backStorage);
    }
    static Storage::CMainStorage& Main() { return *Storage::CMainStorage::GetInstance(); }

    // The folders come before the storages, so they are destroyed after them.
    CTempFolder m_front, m_back;
    Storage::CDiskStorage m_frontStorage, m_backStorage;
};

TEST_F(MainStorageTest, WithoutFoldersNamesResolveToTheResources)
{
    EXPECT_EQ(Storage::CMainStorage::GetInstance(), Storage::CMainStorage::PeekInstance());
    EXPECT_EQ(OpenAndRead(Main(), "NewFont.fnt"), "resource font");
    EXPECT_EQ(Main().Open("Only.bin"), nullptr);
    // With no folder added, no member has a file time to offer, and the answer is 0.
    EXPECT_EQ(Main().GetFileTime("NewFont.fnt"), 0);
}

TEST_F(MainStorageTest, FrontFoldersComeBeforeResourcesAndBackFoldersAfter)
{
    Main().AddStorage(&m_backStorage, false);
    // The back folder has this font as well, but the resources are asked before it. "Only.bin" is
    // not a resource, so the search goes on to the folder.
    EXPECT_EQ(OpenAndRead(Main(), "NewFont.fnt"), "resource font");
    EXPECT_EQ(OpenAndRead(Main(), "Only.bin"), "only in the back");

    Main().AddStorage(&m_frontStorage, true);
    EXPECT_EQ(OpenAndRead(Main(), "NewFont.fnt"), "front font");
    EXPECT_NE(Main().GetFileTime("NewFont.fnt"), 0);

    // Taking the front folder out uncovers the resource again; the copy in the back folder stays
    // hidden behind it.
    Main().RemoveStorage(&m_frontStorage);
    EXPECT_EQ(OpenAndRead(Main(), "NewFont.fnt"), "resource font");
}

TEST_F(MainStorageTest, FindListsMatchesMemberByMember)
{
    Main().AddStorage(&m_backStorage, false);
    Main().AddStorage(&m_frontStorage, true);
    std::vector<std::string> names;
    EXPECT_TRUE(Main().Find(R"(.*\.xml)", &names));
    // One match from the front folder, two resources and one from the back folder. The order of
    // the members is fixed, while the two resources may come in either order.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], "Front.xml");
    EXPECT_THAT(std::vector<std::string>(names.begin() + 1, names.begin() + 3),
                UnorderedElementsAre("SKY.XML", "WATER.XML"));
    EXPECT_EQ(names[3], "back.XML");
}

TEST_F(MainStorageTest, RemovingAFolderClosesWhatWasOpenedFromIt)
{
    Main().AddStorage(&m_backStorage, false);
    Storage::IStorageFile* pFile = Main().Open("Only.bin");
    ASSERT_NE(pFile, nullptr);
    // The runtime keeps an open file from being deleted; once the folder is removed the file
    // has been closed and can go.
    EXPECT_FALSE(DeleteFileA(m_back.PathOf("Only.bin").c_str()));
    // This also closes pFile, so the test must not pass it to Close any more.
    Main().RemoveStorage(&m_backStorage);
    EXPECT_TRUE(DeleteFileA(m_back.PathOf("Only.bin").c_str()));
}

TEST(MainStorageInstanceTest, SetInstanceReplacesTheMainStorage)
{
    // The replacement gets no members here and yet finds the compiled-in font below, so a new main
    // storage brings the resources with it. It stays the main storage for the tests that follow.
    Storage::CMainStorage* pReplacement = new Storage::CMainStorage;
    Storage::CMainStorage::SetInstance(pReplacement);
    EXPECT_EQ(Storage::CMainStorage::GetInstance(), pReplacement);
    // Setting the instance that is already in place must not destroy it: the next line still opens
    // a file through it.
    Storage::CMainStorage::SetInstance(pReplacement);
    EXPECT_EQ(OpenAndRead(*Storage::CMainStorage::GetInstance(), "NewFont.fnt"), "resource font");
}
