/*
 * Builds small pack files byte by byte in a temporary folder and checks how the pack storage lists
 * and opens their entries. BuildPack lays out the size, the directory and the data; a test writes
 * the result into the folder, attaches a CSSSFileStorage through the counting disk storage rooted
 * there, and then uses Find, Open, Read and Close on it. Damaged packs come from cutting or
 * patching those bytes, and the log is checked for the message each one causes. Attach has to come
 * before listing or opening, and the parent must live longer than the pack, which closes its file
 * through it.
 */
#include "Engine/SSSFileStorage.h"

#include "TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace
{
// One entry as a test describes it. strKind is the kind word stored in the directory, such as
// "GO", which the storage turns into the key suffix "+object".
struct SPackEntry
{
    std::string strName;
    std::string strKind;
    std::string strData;
};

// Writes the low nBytes bytes of nValue, least significant first: Append(s, 1000, 4) adds E8 03 00
// 00. With nBytes of 2 the upper half of the value is dropped, so names and the entry count must
// stay below 65536.
void Append(std::string& strBytes, uint32_t nValue, size_t nBytes)
{
    for (size_t i = 0; i < nBytes; ++i)
        strBytes += char((nValue >> (8 * i)) & 0xFF);
}

// The directory is a two-byte entry count followed by one record per entry: name length and name,
// kind length and kind, the data offset and one more four-byte field.
std::string BuildDirectory(const std::vector<SPackEntry>& entries, size_t nDataStart)
{
    std::string strDirectory;
    Append(strDirectory, uint32_t(entries.size()), 2);
    size_t nOffset = nDataStart;
    for (const SPackEntry& entry : entries)
    {
        Append(strDirectory, uint32_t(entry.strName.size()), 2);
        strDirectory += entry.strName;
        Append(strDirectory, uint32_t(entry.strKind.size()), 2);
        strDirectory += entry.strKind;
        Append(strDirectory, uint32_t(nOffset), 4);
        Append(strDirectory, 0xDEADBEEF, 4);
        // The data of an entry is preceded by its four-byte count, so "hull bytes" takes 4 + 10 =
        // 14 bytes. An empty entry still takes 4.
        nOffset += 4 + entry.strData.size();
    }
    return strDirectory;
}

// A pack in the layout the storage reads: directory size, directory, then each entry's data.
std::string BuildPack(const std::vector<SPackEntry>& entries)
{
    // The directory's size does not depend on the offsets written into it.
    size_t nDataStart = 4 + BuildDirectory(entries, 0).size();
    // The second pass writes the real offsets, counted from the start of the pack. For a single
    // entry {"Hull", "GO", "x"} the directory is 2 + 6 + 4 + 8 = 20 bytes, so its data starts at 4
    // + 20 = 24.
    std::string strDirectory = BuildDirectory(entries, nDataStart);
    std::string strPack;
    Append(strPack, uint32_t(strDirectory.size()), 4);
    strPack += strDirectory;
    for (const SPackEntry& entry : entries)
    {
        Append(strPack, uint32_t(entry.strData.size()), 4);
        strPack += entry.strData;
    }
    return strPack;
}

// Forwards to a disk storage and counts what goes back through it.
class CCountingStorage : public Storage::CDiskStorage
{
public:
    // Receives the pack file when the attached pack gives it up. The base class still has to do
    // the real closing, or the file in the temporary folder would stay open.
    void Close(Storage::IStorageFile* pFile) override
    {
        ++m_iClosed;
        CDiskStorage::Close(pFile);
    }
    int m_iClosed = 0;
};

// Failures come back as marker texts, so a comparison with the expected content fails with a
// readable value instead of using a null file.
std::string ReadAll(Storage::IStorage& storage, const std::string& strKey)
{
    Storage::IStorageFile* pFile = storage.Open(strKey);
    if (!pFile)
        return "<missing>";
    std::string strBytes(pFile->GetSize(), '\0');
    // A zero-sized entry skips the read and gives "". After a short read the file is still closed
    // below.
    if (!strBytes.empty() && !pFile->Read(&strBytes[0], strBytes.size()))
        strBytes = "<short read>";
    storage.Close(pFile);
    return strBytes;
}

class PackStorageTest : public ::testing::Test
{
protected:
    PackStorageTest() : m_folder("marivelo-pack-storage") { m_parent.SetRoot(m_folder.GetPath()); }

    // Declared before m_parent, so the folder exists when the constructor asks for its path and
    // goes away only after the storage.
    CTempFolder m_folder;
    CCountingStorage m_parent;
};
}

TEST_F(PackStorageTest, EntriesOpenByNameAndKindWord)
{
    // Each of the kind words GO, C, L, M and Env leads to its own suffix; TXT leads to none, so
    // "Notes" is opened by its bare name. The last entry has no data and must open all the same.
    m_folder.Write("Island.sss", BuildPack({{"Hull", "GO", "hull bytes"},
                                            {"Cam01", "C", "camera"},
                                            {"Sun", "L", "light"},
                                            {"Wood", "M", "material"},
                                            {"Sky", "Env", "environment"},
                                            {"Notes", "TXT", "plain"},
                                            {"Empty", "GO", ""}}));
    Storage::CSSSFileStorage pack;
    ASSERT_TRUE(pack.Attach(&m_parent, "Island.sss"));
    EXPECT_EQ(ReadAll(pack, "Hull+object"), "hull bytes");
    EXPECT_EQ(ReadAll(pack, "Cam01+camera"), "camera");
    EXPECT_EQ(ReadAll(pack, "Sun+light"), "light");
    EXPECT_EQ(ReadAll(pack, "Wood+material"), "material");
    EXPECT_EQ(ReadAll(pack, "Sky+environment"), "environment");
    EXPECT_EQ(ReadAll(pack, "Notes"), "plain");
    EXPECT_EQ(ReadAll(pack, "Empty+object"), "");
    // Keys are exact; only listing ignores case.
    EXPECT_EQ(pack.Open("hull+object"), nullptr);
    EXPECT_EQ(pack.Open("Hull"), nullptr);
    std::vector<std::string> names;
    // The plus signs are escaped because a bare one would repeat the character before it.
    EXPECT_TRUE(pack.Find(R"(hull\+OBJECT|.*\+LIGHT)", &names));
    EXPECT_THAT(names, UnorderedElementsAre("Hull+object", "Sun+light"));
    EXPECT_FALSE(pack.Find("nothing", nullptr));
}

TEST_F(PackStorageTest, PackIsClosedThroughItsParent)
{
    m_folder.Write("Island.sss", BuildPack({{"Hull", "GO", "x"}}));
    {
        Storage::CSSSFileStorage pack;
        ASSERT_TRUE(pack.Attach(&m_parent, "Island.sss"));
        // The pack file stays open for as long as the pack is attached; the end of the inner scope
        // is what gives it back.
        EXPECT_EQ(m_parent.m_iClosed, 0);
    }
    EXPECT_EQ(m_parent.m_iClosed, 1);

    Storage::CSSSFileStorage missing;
    // After a failed Attach the storage can still be asked for entries and answers null.
    EXPECT_FALSE(missing.Attach(&m_parent, "Missing.sss"));
    EXPECT_EQ(missing.Open("Hull+object"), nullptr);
}

TEST_F(PackStorageTest, CutDirectoryKeepsTheEntriesBeforeTheCut)
{
    // The directory's size counts five bytes of the third entry and the pack ends there.
    size_t nCut = BuildDirectory({{"First", "GO", "1"}, {"Second", "GO", "2"}}, 0).size() + 5;
    // The two-entry directory is 2 + 19 + 20 = 41 bytes, so 46 are kept: the third name's length
    // and "Thi". The count at the front still says 3, so the reader has to notice the end of the
    // directory by itself.
    std::string strDirectory =
        BuildDirectory({{"First", "GO", "1"}, {"Second", "GO", "2"}, {"Third", "GO", "3"}}, 0).substr(0, nCut);
    std::string strBroken;
    Append(strBroken, uint32_t(strDirectory.size()), 4);
    strBroken += strDirectory;
    m_folder.Write("Cut.sss", strBroken);

    CLogWatch log;
    Storage::CSSSFileStorage pack;
    ASSERT_TRUE(pack.Attach(&m_parent, "Cut.sss"));
    EXPECT_EQ(log.Count("Error: the directory of pack file \"Cut.sss\" is cut short after 2 entries.\n"), 1);
    std::vector<std::string> names;
    pack.Find(".*", &names);
    EXPECT_THAT(names, ElementsAre("First+object", "Second+object"));
}

TEST_F(PackStorageTest, BrokenPacksAreLoggedAndSkipped)
{
    // Two bytes cannot even hold the four-byte directory size.
    m_folder.Write("Tiny.sss", "ab");
    std::string strHuge;
    // The size field claims 1000 bytes of directory while only two follow it.
    Append(strHuge, 1000, 4);
    m_folder.Write("Huge.sss", strHuge + "xx");

    CLogWatch log;
    for (const char* szName : {"Tiny.sss", "Huge.sss"})
    {
        Storage::CSSSFileStorage pack;
        // A broken pack attaches as an empty one, unlike a missing file, for which Attach answers
        // false.
        EXPECT_TRUE(pack.Attach(&m_parent, szName));
        EXPECT_FALSE(pack.Find(".*", nullptr)) << szName;
    }
    EXPECT_EQ(log.Count("has no valid directory"), 2);
}

TEST_F(PackStorageTest, EntriesOutsideThePackDoNotOpen)
{
    std::string strPack = BuildPack({{"Good", "M", "good"}, {"Long", "M", "long"}, {"Far", "M", "far"}});
    // Make the byte count of "Long" claim more than the pack holds, and move "Far" off the end.
    size_t nLong = strPack.find("long") - 4;
    // The search is case-sensitive, so it passes the name "Long" and finds the data; the four
    // bytes before that are its count. Changing the lowest byte turns 4 into 200, while only 11
    // bytes are left.
    strPack[nLong] = char(200);
    // Steps over the name (3), the kind's length (2) and the one-letter kind (1) to the lowest
    // byte of the offset.
    size_t nFarOffset = strPack.find("Far") + 3 + 2 + 1;
    // Setting the second byte to 0x10 adds 4096: the offset goes from 72 to 4168 in a pack of 79
    // bytes.
    strPack[nFarOffset + 1] = char(0x10);
    m_folder.Write("Bad.sss", strPack);

    Storage::CSSSFileStorage pack;
    ASSERT_TRUE(pack.Attach(&m_parent, "Bad.sss"));
    CLogWatch log;
    EXPECT_EQ(ReadAll(pack, "Good+material"), "good");
    EXPECT_EQ(pack.Open("Long+material"), nullptr);
    EXPECT_EQ(pack.Open("Far+material"), nullptr);
    EXPECT_EQ(log.Count("lies outside the pack"), 2);
}

TEST_F(PackStorageTest, EntryNamesLongerThanAPathAreSkipped)
{
    // A name of 20,000 characters overflowed the stack in the name match.
    const std::string strLong(20000, 'x');
    const std::string strLongest(260 - 7, 'y');   // with "+object" exactly MAX_PATH
    m_folder.Write("Long.sss", BuildPack({{"Before", "GO", "1"},
                                          {strLong, "GO", "2"},
                                          {strLongest, "GO", "3"},
                                          {std::string(254, 'z'), "GO", "4"},
                                          {"After", "M", "5"}}));
    CLogWatch log;
    Storage::CSSSFileStorage pack;
    ASSERT_TRUE(pack.Attach(&m_parent, "Long.sss"));
    // The length that counts is that of the whole key, suffix included: 20000 + 7 = 20007 here,
    // and 254 + 7 = 261 below, one more than MAX_PATH allows.
    EXPECT_EQ(log.Count("Error: pack file \"Long.sss\" holds an entry name of 20007 characters, longer than "
                        "MAX_PATH; it is skipped.\n"),
              1);
    EXPECT_EQ(log.Count("Error: pack file \"Long.sss\" holds an entry name of 261 characters"), 1);
    std::vector<std::string> names;
    EXPECT_TRUE(pack.Find(".*", &names));
    EXPECT_THAT(names, UnorderedElementsAre("Before+object", strLongest + "+object", "After+material"));
    // A skipped entry cannot be opened either, but the entries after it can: skipping passes over
    // one record and does not end the directory.
    EXPECT_EQ(pack.Open(strLong + "+object"), nullptr);
    EXPECT_EQ(ReadAll(pack, "After+material"), "5");
}
