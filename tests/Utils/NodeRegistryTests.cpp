/*
 * Saves Node trees to the registry and loads them back, checking both directions against the raw
 * stored data. The fixture gives a test a key named after it: Save and Load hand that key's path
 * to the tree, while SetRaw and GetRaw reach the same key without going through the tree. Save
 * tests build a tree, save it and read the raw text; load tests plant raw values first and then
 * inspect the tree. A stored value is text made of a type digit, a colon, a blank and the value,
 * and the slashes of a tree path become subkey levels.
 */
#include "Engine/Node.h"
#include "Engine/WinUtils.h"

#include "LiveAllocations.h"
#include "TestHelpers.h"
#include "TestRegistryKey.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Copies the number's bytes in memory order, lowest first and zeros included. Dword(0x3a32) gives
// the bytes 32 3a 00 00, which start with the characters "2:" like a type prefix but have a zero
// byte where the blank belongs.
std::string Dword(DWORD dwValue)
{
    return std::string(reinterpret_cast<const char*>(&dwValue), sizeof(dwValue));
}
}

// Every test works in a key of its own in the 64-bit view, where the settings live under WOW64.
class NodeRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, but TearDown still runs and
        // then resets a pointer that is null.
        ASSERT_TRUE(IsWow64()) << "these tests expect a 32-bit program on 64-bit Windows";
        // The test's own name becomes the key name, so two tests of this fixture do not share
        // values. Constructing the object clears leftovers but creates no key; the first Save or
        // SetRaw does that.
        m_pKey.reset(new CTestRegistryKey(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override { m_pKey.reset(); }

    bool Save(const Node& tree) const { return tree.SaveToRegistry(HKEY_LOCAL_MACHINE, m_pKey->GetPath()); }
    bool Load(Node& tree) const { return tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_pKey->GetPath()); }
    // GetRaw leaves its output alone when the key or value is absent, so the marker text comes
    // back in that case. This lets one EXPECT_EQ check either the stored text or its absence.
    std::string Raw(const std::string& strName, const std::string& strSubKey = std::string()) const
    {
        std::string strData = "<missing>";
        m_pKey->GetRaw(strSubKey, strName, strData);
        return strData;
    }

    std::unique_ptr<CTestRegistryKey> m_pKey;
};

TEST_F(NodeRegistryTest, ValuesAreStoredAsTypedTextWithoutTerminatingZero)
{
    Node tree;
    // Floats are stored with six decimals. The float nearest to 1234567.8 is 1234567.75, since
    // neighbours are 0.125 apart at that size, so its text is exact and the load below gets the
    // same float back.
    tree.Get("Half") = NodeValue(0.5f);
    tree.Get("Big") = NodeValue(1234567.8f);
    tree.Get("Negative") = NodeValue(-12);
    tree.Get("Text") = NodeValue(std::string("two words"));
    ASSERT_TRUE(Save(tree));

    DWORD dwType = 0;
    std::string strData;
    ASSERT_TRUE(m_pKey->GetRaw("", "Half", strData, &dwType));
    EXPECT_EQ(dwType, DWORD(REG_SZ));
    EXPECT_EQ(strData, "1: 0.500000");
    // "1: 0.500000" has 11 characters at two bytes each in the registry's UTF-16, so 22 bytes; a
    // stored terminator would make it 24.
    EXPECT_EQ(m_pKey->GetStoredSizeW("", "Half"), 11 * 2) << "a terminating zero was stored";
    EXPECT_EQ(Raw("Big"), "1: 1234567.750000");
    EXPECT_EQ(Raw("Negative"), "2: -12");
    EXPECT_EQ(Raw("Text"), "3: two words");

    Node loaded;
    ASSERT_TRUE(Load(loaded));
    EXPECT_EQ(loaded.Get("Half").GetFloat(), 0.5f);
    EXPECT_EQ(loaded.Get("Big").GetFloat(), 1234567.8f);
    EXPECT_EQ(loaded.Get("Negative").GetInt(), -12);
    EXPECT_EQ(loaded.Get("Text").GetString(), "two words");
}

TEST_F(NodeRegistryTest, ForeignValuesLoadByTheirTextAlone)
{
    // Each row is one raw value and what the tree must hold after loading it. The getters of the
    // other types answer 0, 0.0f or "", so a row also shows that nothing was converted: "2: 010"
    // is read as octal and gives the integer 8, with an empty text.
    struct
    {
        const char* szName;
        DWORD dwType;
        std::string strData;
        int iType;  // -1: not loaded
        int iInt;
        float fFloat;
        const char* szText;
    } cases[] = {
        {"Octal", REG_SZ, "2: 010", NodeValue::TypeInt, 8, 0.0f, ""},
        {"Hex", REG_SZ, "2: 0x10", NodeValue::TypeInt, 16, 0.0f, ""},
        {"Minus", REG_SZ, "2: -40", NodeValue::TypeInt, -40, 0.0f, ""},
        {"Float", REG_SZ, "1: 2.25", NodeValue::TypeFloat, 0, 2.25f, ""},
        {"NotANumber", REG_SZ, "1: abc", NodeValue::TypeFloat, 0, 0.0f, ""},
        {"Blanks", REG_SZ, "3:    padded", NodeValue::TypeString, 0, 0.0f, "padded"},
        {"Tab", REG_SZ, "3: before\tafter", NodeValue::TypeString, 0, 0.0f, "before"},
        {"Zero", REG_SZ, std::string("3: cut\0here", 11), NodeValue::TypeString, 0, 0.0f, "cut"},
        {"Binary", REG_BINARY, "2: 7", NodeValue::TypeInt, 7, 0.0f, ""},
        {"Dword", REG_DWORD, Dword(5), -1, 0, 0.0f, ""},
        {"DwordLikeAPrefix", REG_DWORD, Dword(0x3a32), -1, 0, 0.0f, ""},
        {"Plain", REG_SZ, "no prefix", -1, 0, 0.0f, ""},
        {"TypeFour", REG_SZ, "4: 1", -1, 0, 0.0f, ""},
        {"NoBlank", REG_SZ, "2:5", -1, 0, 0.0f, ""},
        {"TwoDigits", REG_SZ, "12: 5", -1, 0, 0.0f, ""},
        {"Empty", REG_SZ, "", -1, 0, 0.0f, ""},
    };
    // The whole table is planted before a single load, so a row that is refused must not keep the
    // others from loading.
    for (const auto& c : cases)
        ASSERT_TRUE(m_pKey->SetRaw("", c.szName, c.dwType, c.strData)) << c.szName;

    Node tree;
    ASSERT_TRUE(Load(tree));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        if (c.iType < 0)
        {
            // Exists is asked rather than Get, because Get would create the entry whose absence is
            // being checked.
            for (int iType : {NodeValue::TypeFloat, NodeValue::TypeInt, NodeValue::TypeString})
                EXPECT_FALSE(tree.Exists(c.szName, iType));
            continue;
        }
        const NodeValue& value = tree.Get(c.szName);
        EXPECT_EQ(value.GetType(), c.iType);
        EXPECT_EQ(value.GetInt(), c.iInt);
        EXPECT_EQ(value.GetFloat(), c.fFloat);
        EXPECT_EQ(value.GetString(), c.szText);
    }

    // Entries that the load skips keep what they held; loaded ones are replaced whatever they were.
    Node defaults;
    defaults.Get("Dword") = NodeValue(1);
    defaults.Get("Plain") = NodeValue(std::string("default"));
    defaults.Get("Octal") = NodeValue(std::string("default"));
    ASSERT_TRUE(Load(defaults));
    EXPECT_EQ(defaults.Get("Dword").GetInt(), 1);
    EXPECT_EQ(defaults.Get("Plain").GetString(), "default");
    EXPECT_EQ(defaults.Get("Octal").GetInt(), 8);
}

TEST_F(NodeRegistryTest, FloatsThatAreNoFiniteNumbersAreRefusedAndTheTextStoreKeepsTheRest)
{
    // Each string serves as both value name and data, so the expected warning can be built from it
    // alone: szData + 3 steps over "1: " and leaves "inf". 1e39 is written as an ordinary number
    // but lies above the largest float, about 3.4e38.
    const char* const c_refused[] = {"1: inf", "1: -inf", "1: nan", "1: INFINITY", "1: 1e39"};
    for (const char* szData : c_refused)
        ASSERT_TRUE(m_pKey->SetRaw("", szData, REG_SZ, szData));
    ASSERT_TRUE(m_pKey->SetRaw("", "A", REG_SZ, "2: 1"));
    ASSERT_TRUE(m_pKey->SetRaw("", "Z", REG_SZ, "3: last"));
    Node tree;
    // Only this refused name has an entry beforehand; it must keep its 2.0 after the load, while
    // the other four must not get a float.
    tree.Get("1: nan") = NodeValue(2.0f);
    CLogWatch log;
    ASSERT_TRUE(Load(tree));
    for (const char* szData : c_refused)
    {
        EXPECT_EQ(log.Count(std::string("Warning: settings registry value \"") + szData + "\" skipped: \"" +
                            (szData + 3) + "\" is no finite number.\n"),
                  1)
            << szData;
        // Get creates the four names that were not loaded as empty entries, so the tree saved
        // below holds them too. The text store writes an empty entry as its path and the type 4,
        // without a value line.
        EXPECT_EQ(tree.Get(szData).GetType(), std::string(szData) == "1: nan" ? NodeValue::TypeFloat : NodeValue::TypeEmpty);
    }
    EXPECT_EQ(tree.Get("1: nan").GetFloat(), 2.0f);

    // Saved to a text file and read again, nothing is lost after where "inf" would stand.
    char szFolder[MAX_PATH];
    GetTempPathA(MAX_PATH, szFolder);
    const std::string strPath = std::string(szFolder) + "marivelo-registry-text.txt";
    tree.SaveToFile(strPath);
    Node loaded;
    EXPECT_TRUE(loaded.LoadFromFile(strPath));
    DeleteFileA(strPath.c_str());
    EXPECT_EQ(loaded.Get("A").GetInt(), 1);
    EXPECT_EQ(loaded.Get("Z").GetString(), "last");
}

TEST_F(NodeRegistryTest, OverLongValuesAreWrittenButSkippedOnLoad)
{
    Node tree;
    // The limit counts the prefix: "3: " and 2044 characters make 2047 bytes, which load, while
    // one character more makes 2048, which are skipped. Saving has no such limit, so all three
    // values reach the registry.
    tree.Get("Longest") = NodeValue(std::string(2044, 'a'));
    tree.Get("TooLong") = NodeValue(std::string(2045, 'b'));
    tree.Get("Huge") = NodeValue(std::string(10000, 'c'));
    ASSERT_TRUE(Save(tree));
    EXPECT_EQ(Raw("TooLong").size(), 2048u);
    EXPECT_EQ(Raw("Huge").size(), 10003u);
    // A value name can be too long as well. It is skipped although its data is short, and the load
    // still reports success and reads "After".
    ASSERT_TRUE(m_pKey->SetRaw("", std::string(3000, 'n'), REG_SZ, "2: 1"));
    ASSERT_TRUE(m_pKey->SetRaw("", "After", REG_SZ, "2: 2"));

    Node loaded;
    loaded.Get("TooLong") = NodeValue(std::string("kept"));
    ASSERT_TRUE(Load(loaded));
    EXPECT_EQ(loaded.Get("Longest").GetString(), std::string(2044, 'a'));
    EXPECT_EQ(loaded.Get("TooLong").GetString(), "kept");
    EXPECT_FALSE(loaded.Exists("Huge", NodeValue::TypeString));
    EXPECT_FALSE(loaded.Exists(std::string(3000, 'n'), NodeValue::TypeInt));
    EXPECT_EQ(loaded.Get("After").GetInt(), 2);
}

TEST_F(NodeRegistryTest, EmptyEntriesAreNotWrittenAndStoredValuesStay)
{
    ASSERT_TRUE(m_pKey->SetRaw("", "EmptyText", REG_SZ, "3: stored"));
    ASSERT_TRUE(m_pKey->SetRaw("", "NeverSet", REG_SZ, "2: 4"));
    Node tree;
    // Two kinds of nothing: a text entry whose text is empty, and an entry that Get created
    // without a value being assigned. Neither is written, so saving cannot blank out or delete a
    // value that is already stored.
    tree.Get("EmptyText") = NodeValue("");
    tree.Get("NeverSet");
    tree.Get("Blank") = NodeValue(std::string());
    ASSERT_TRUE(Save(tree));
    EXPECT_EQ(Raw("EmptyText"), "3: stored");
    EXPECT_EQ(Raw("NeverSet"), "2: 4");
    EXPECT_EQ(Raw("Blank"), "<missing>");

    Node loaded;
    ASSERT_TRUE(Load(loaded));
    EXPECT_FALSE(loaded.Exists("Blank", NodeValue::TypeString));
    EXPECT_EQ(loaded.Get("Blank").GetType(), NodeValue::TypeEmpty);
}

// Saving used to open each key with set-value access alone and then create the subkeys of nested
// subtrees beneath it, which Windows refuses: nested subtrees and the entries after them were lost.
TEST_F(NodeRegistryTest, NestedSubtreesSaveAndLoadBack)
{
    Node tree;
    // Slashes separate levels in the tree and backslashes do so in the registry, so A/B/C is the
    // value C in the subkey A\B. M and Z sort after the nested subtree and show that the save
    // carries on past it.
    tree.Get("A/B/C") = NodeValue(1);
    tree.Get("A/B/D") = NodeValue(std::string("deep"));
    tree.Get("A/x") = NodeValue(2.5f);
    tree.Get("M/y") = NodeValue(3);
    tree.Get("Z") = NodeValue(4);
    ASSERT_TRUE(Save(tree));
    EXPECT_EQ(Raw("C", "A\\B"), "2: 1");
    EXPECT_EQ(Raw("x", "A"), "1: 2.500000");
    EXPECT_EQ(Raw("Z"), "2: 4");

    Node loaded;
    loaded.Get("Kept") = NodeValue(9);
    ASSERT_TRUE(Load(loaded));
    EXPECT_EQ(loaded.Get("A/B/C").GetInt(), 1);
    EXPECT_EQ(loaded.Get("A/B/D").GetString(), "deep");
    EXPECT_EQ(loaded.Get("A/x").GetFloat(), 2.5f);
    EXPECT_EQ(loaded.Get("M/y").GetInt(), 3);
    EXPECT_EQ(loaded.Get("Z").GetInt(), 4);
    EXPECT_EQ(loaded.Get("Kept").GetInt(), 9);
}

TEST_F(NodeRegistryTest, ValuesLandInThe64BitView)
{
    Node tree;
    tree.Get("Sub/Value") = NodeValue(1);
    tree.Get("Value") = NodeValue(2);
    ASSERT_TRUE(Save(tree));
    EXPECT_TRUE(m_pKey->Exists("Sub", KEY_WOW64_64KEY));
    // The constructor removed the key from both views, so finding it here would mean that the save
    // had written to the 32-bit one. This check has to stay ahead of the SetRaw below, which
    // creates the key there.
    EXPECT_FALSE(m_pKey->Exists("", KEY_WOW64_32KEY));
    std::string strData;
    EXPECT_TRUE(m_pKey->GetRaw("", "Value", strData, nullptr, KEY_WOW64_64KEY));

    // And loading reads the 64-bit view only.
    ASSERT_TRUE(m_pKey->SetRaw("", "Only32", REG_SZ, "2: 5", KEY_WOW64_32KEY));
    Node loaded;
    ASSERT_TRUE(Load(loaded));
    EXPECT_EQ(loaded.Get("Sub/Value").GetInt(), 1);
    EXPECT_FALSE(loaded.Exists("Only32", NodeValue::TypeInt));
}

// A value or subkey name is read as a path. One that runs through a value used to throw out of
// the load.
TEST_F(NodeRegistryTest, NameThroughAValueIsSkipped)
{
    // The registry separates levels with backslashes only, so a slash may be part of a value or
    // subkey name. The tree splits such a name: "s/t" becomes t below a new subtree s, but "a/b"
    // and the subkey "a/c" would run through the integer at "a" and are skipped.
    ASSERT_TRUE(m_pKey->SetRaw("", "a/b", REG_SZ, "2: 1"));
    ASSERT_TRUE(m_pKey->SetRaw("", "s/t", REG_SZ, "2: 2"));
    ASSERT_TRUE(m_pKey->SetRaw("", "z", REG_SZ, "2: 3"));
    ASSERT_TRUE(m_pKey->SetRaw("a/c", "v", REG_SZ, "2: 6"));
    ASSERT_TRUE(m_pKey->SetRaw("int", "v", REG_SZ, "2: 7"));
    Node tree;
    tree.Get("a") = NodeValue(5);
    tree.Get("int") = NodeValue(5);
    bool bLoaded = false;
    // The result goes through a variable declared outside, so that a throw and a false return are
    // reported as separate failures.
    EXPECT_NO_THROW(bLoaded = Load(tree));
    EXPECT_TRUE(bLoaded);
    EXPECT_EQ(tree.Get("a").GetInt(), 5);
    EXPECT_EQ(tree.Get("s/t").GetInt(), 2);
    EXPECT_EQ(tree.Get("z").GetInt(), 3);
    // A subkey becomes a subtree, whatever the tree held under its name.
    EXPECT_EQ(tree.Get("int/v").GetInt(), 7);
}

// A value and a subkey of one name: the value wins, and the subtree it replaces used to be lost
// without being freed.
TEST_F(NodeRegistryTest, ValueReplacingASubtreeFreesIt)
{
    ASSERT_TRUE(m_pKey->SetRaw("dup", "inner", REG_SZ, "3: a text longer than any small-string buffer"));
    ASSERT_TRUE(m_pKey->SetRaw("dup\\deeper", "more", REG_SZ, "2: 1"));
    ASSERT_TRUE(m_pKey->SetRaw("", "dup", REG_SZ, "2: 4"));

    // Counted after the raw values are planted, so only what the block below allocates and keeps
    // can change the number.
    std::ptrdiff_t iBefore = GetLiveAllocations();
    int iLoaded = 0;
    {
        Node tree;
        // The tree starts with a subtree of its own under the name, and the stored subkey adds a
        // long text and a deeper level. All of it has to be freed when the value 4 takes the place
        // of the subtree.
        tree.Get("dup/old") = NodeValue(1);
        if (Load(tree))
            iLoaded = tree.Get("dup").GetInt();
    }
    EXPECT_EQ(iLoaded, 4);
    EXPECT_EQ(GetLiveAllocations(), iBefore);
}

TEST_F(NodeRegistryTest, MissingKeyIsNotLoaded)
{
    Node tree;
    tree.Get("Kept") = NodeValue(1);
    // Called directly because Load always uses the fixture's own path. A false result must leave
    // the tree as it was.
    EXPECT_FALSE(tree.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_pKey->GetPath() + "\\Missing"));
    EXPECT_EQ(tree.Get("Kept").GetInt(), 1);
}

// A non-volatile key cannot be created below a volatile one: the save stops at that subtree,
// keeping what it wrote before it.
TEST_F(NodeRegistryTest, SaveStopsAtASubtreeThatCannotBeCreated)
{
    HKEY hVolatile = nullptr;
    // Closing the handle below does not remove a volatile key; it stays until it is deleted or its
    // hive is unloaded. The save can therefore open B, and fails only at creating C inside it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (m_pKey->GetPath() + "\\B").c_str(), 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &hVolatile, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(hVolatile);

    Node tree;
    tree.Get("A") = NodeValue(1);
    tree.Get("B/C/D") = NodeValue(2);
    tree.Get("Z") = NodeValue(3);
    EXPECT_FALSE(Save(tree));
    // Values and subtrees are saved in one pass in name order: A is written before B fails, and Z
    // after it is never reached.
    EXPECT_EQ(Raw("A"), "2: 1");
    EXPECT_FALSE(m_pKey->Exists("B\\C", KEY_WOW64_64KEY));
    EXPECT_EQ(Raw("Z"), "<missing>");
}
