/*
 * Checks Node and NodeValue in memory first and then the text file a tree can be stored in. Get
 * creates the levels and entries it is asked for, whereas Exists only looks, so the tests use
 * Exists wherever absence matters. In the file an entry is a path line, a type number line and,
 * for floats, integers and texts, a value line. The file tests compare saved text exactly or write
 * text by hand and load it, with CLogWatch counting the messages. They separate faults that cost
 * one entry from those that end the load.
 */
#include "Engine/Node.h"

#include "LiveAllocations.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace
{
// GetTempPathA returns a folder that ends in a backslash, so the name is appended as it is.
std::string TempPath(const char* szName)
{
    char szDir[MAX_PATH];
    GetTempPathA(MAX_PATH, szDir);
    return std::string(szDir) + szName;
}

// Opened in text mode, which turns CR LF into LF, so the expected strings can use a plain "\n". A
// file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Binary mode writes the line ends exactly as given, and an earlier file is replaced. The stream
// closes on return, so the text is on disk before a load opens the file.
void WriteFile(const std::string& strPath, const std::string& strText)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strText;
}
}

TEST(NodeValueTest, GettersAnswerOnlyForTheirOwnType)
{
    // Declared ahead of the array, so that it outlives the value built from its address.
    Node subtree;
    struct
    {
        NodeValue value;
        int iType, iInt;
        bool bBool;
        float fFloat;
        const char* szString;
        bool bNode;
    } cases[] = {
        {NodeValue(), NodeValue::TypeEmpty, 0, false, 0.0f, "", false},
        {NodeValue(&subtree), NodeValue::TypeSubtree, 0, false, 0.0f, "", true},
        {NodeValue(1.0f), NodeValue::TypeFloat, 0, false, 1.0f, "", false},
        {NodeValue(-7), NodeValue::TypeInt, -7, true, 0.0f, "", false},
        {NodeValue(0), NodeValue::TypeInt, 0, false, 0.0f, "", false},
        // Sizes in MB and clock rates arrive unsigned.
        {NodeValue(DWORD(1024)), NodeValue::TypeInt, 1024, true, 0.0f, "", false},
        {NodeValue(2400u), NodeValue::TypeInt, 2400, true, 0.0f, "", false},
        {NodeValue(true), NodeValue::TypeInt, 1, true, 0.0f, "", false},
        {NodeValue(std::string("12")), NodeValue::TypeString, 0, false, 0.0f, "12", false},
        {NodeValue(""), NodeValue::TypeString, 0, false, 0.0f, "", false},
    };
    // No getter converts: the text "12" has the integer 0, and the float 1.0 is not true. The
    // boolean is the one shared view, as it reads an integer and is true for anything but 0, such
    // as -7.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.iType);
        EXPECT_EQ(c.value.GetType(), c.iType);
        EXPECT_EQ(c.value.GetInt(), c.iInt);
        EXPECT_EQ(c.value.GetBool(), c.bBool);
        EXPECT_EQ(c.value.GetFloat(), c.fFloat);
        EXPECT_EQ(c.value.GetString(), c.szString);
        EXPECT_EQ(c.value.GetNode() != nullptr, c.bNode);
    }
}

TEST(NodeValueTest, MoveAssignmentTakesTheTextAndEmptiesTheSource)
{
    NodeValue source(std::string("text"));
    // The target starts as an integer, so the move has to change its type along with its content.
    NodeValue target(5);
    target = std::move(source);
    EXPECT_EQ(target.GetType(), NodeValue::TypeString);
    EXPECT_EQ(target.GetString(), "text");
    EXPECT_EQ(source.GetString(), "");
}

TEST(NodeTest, GetCreatesLevelsAndReturnsTheSameValueAgain)
{
    Node tree;
    NodeValue& value = tree.Get("A/B");
    EXPECT_EQ(value.GetType(), NodeValue::TypeEmpty);
    EXPECT_TRUE(tree.Exists("A", NodeValue::TypeSubtree));
    EXPECT_TRUE(tree.Exists("A/B", NodeValue::TypeEmpty));
    value = NodeValue(3);
    // Comparing addresses shows that the second call finds the same entry, and that a reference
    // from Get still refers to it after a value is assigned.
    EXPECT_EQ(&tree.Get("A/B"), &value);
    EXPECT_EQ(tree.Get("A").GetNode()->Get("B").GetInt(), 3);
    // An empty rest names the entry of this level.
    EXPECT_EQ(&tree.Get("A/B/"), &value);
}

TEST(NodeTest, PathThroughAValueThrowsAndExistsSaysNo)
{
    Node tree;
    tree.Get("X") = NodeValue(2);
    tree.Get("V") = NodeValue(5);
    // Calling Get alone leaves an empty entry. A path through it throws just as one through an
    // integer does; the empty entry is not turned into a subtree.
    tree.Get("E");
    EXPECT_THROW(tree.Get("X/Y"), Node::KeyNotFound);
    EXPECT_THROW(tree.Get("E/Y"), Node::KeyNotFound);
    EXPECT_FALSE(tree.Exists("X/Y", NodeValue::TypeInt));
    // Exists needs the type to match as well, so the integer at "V" does not exist as a float.
    EXPECT_FALSE(tree.Exists("V", NodeValue::TypeFloat));
    EXPECT_TRUE(tree.Exists("V", NodeValue::TypeInt));
    EXPECT_FALSE(tree.Exists("Missing", NodeValue::TypeEmpty));
    EXPECT_FALSE(tree.Exists("Missing/Deeper", NodeValue::TypeEmpty));
    // Exists creates nothing.
    EXPECT_FALSE(tree.Exists("Missing", NodeValue::TypeEmpty));
    EXPECT_EQ(tree.Get("X").GetInt(), 2);
}

TEST(NodeTest, GetOrFallsBackOnlyWhenTheValueIsEmpty)
{
    Node tree;
    tree.Get("Shared") = NodeValue(7);
    // The first path is looked up with Get semantics, so asking for it leaves an empty entry
    // behind even though the answer comes from "Shared".
    EXPECT_EQ(tree.GetOr("Monitor0/Mode", "Shared").GetInt(), 7);
    EXPECT_TRUE(tree.Exists("Monitor0/Mode", NodeValue::TypeEmpty));

    tree.Get("Monitor0/Mode") = NodeValue(1);
    EXPECT_EQ(tree.GetOr("Monitor0/Mode", "Shared").GetInt(), 1);

    // A fallback that is consulted is created too.
    EXPECT_EQ(tree.GetOr("Monitor1/Mode", "Other").GetType(), NodeValue::TypeEmpty);
    EXPECT_TRUE(tree.Exists("Other", NodeValue::TypeEmpty));
}

TEST(NodeTest, DestroyingTheTreeFreesEverySubtree)
{
    std::ptrdiff_t iBefore = GetLiveAllocations();
    {
        Node tree;
        // The long text needs heap memory of its own, so a subtree freed without destroying its
        // values would show up in the count. The inner block ends the tree's life before the
        // second count.
        tree.Get("A/B/C") = NodeValue(std::string("a text longer than any small-string buffer"));
        tree.Get("A/D") = NodeValue(1.5f);
        tree.Get("E/F");
    }
    EXPECT_EQ(GetLiveAllocations(), iBefore);
}

// ------------------------------------------------------------------------------------------------
// Text store

class NodeFileTest : public ::testing::Test
{
protected:
    void TearDown() override { DeleteFileA(m_strPath.c_str()); }
    // The tests of this fixture share one file name, so they must not run at the same time in
    // separate processes.
    std::string m_strPath = TempPath("marivelo-node-test.txt");
};

TEST_F(NodeFileTest, SavesPathTypeAndValueLinesDepthFirst)
{
    Node tree;
    tree.Get("b") = NodeValue(1234567.8f);
    tree.Get("a/x") = NodeValue(-3);
    tree.Get("a/y/z") = NodeValue(std::string("two words"));
    tree.Get("a/empty");
    tree.Get("c") = NodeValue(0.5f);
    tree.SaveToFile(m_strPath);
    // Entries come out in name order, not in the order they were set, and a subtree's lines stand
    // where its name sorts. Floats keep six significant digits here, so 1234567.8 becomes
    // 1.23457e+06 and reads back as 1234570, unlike in the registry with its six decimals.
    EXPECT_EQ(ReadFile(m_strPath), "a/empty\n4\n"
                                   "a/x\n2\n-3\n"
                                   "a/y/z\n3\ntwo words\n"
                                   "b\n1\n1.23457e+06\n"
                                   "c\n1\n0.5\n");

    Node loaded;
    ASSERT_TRUE(loaded.LoadFromFile(m_strPath));
    EXPECT_EQ(loaded.Get("a/x").GetInt(), -3);
    EXPECT_EQ(loaded.Get("a/y/z").GetString(), "two words");
    EXPECT_EQ(loaded.Get("b").GetFloat(), 1234570.0f);
    EXPECT_EQ(loaded.Get("c").GetFloat(), 0.5f);
    // An empty value is written but not read back.
    EXPECT_FALSE(loaded.Exists("a/empty", NodeValue::TypeEmpty));
}

TEST_F(NodeFileTest, LoadingStopsAtALongLineAndSkipsPathsThroughValues)
{
    WriteFile(m_strPath, "n\n2\n5\n"
                         "n/deeper\n2\n6\n"
                         "odd\n9\n"
                         "s\n3\nkept\n"
                         "long\n3\n" + std::string(200, 'x') + "\n"
                         "after\n2\n1\n");
    Node tree;
    CLogWatch log;
    EXPECT_FALSE(tree.LoadFromFile(m_strPath));
    EXPECT_EQ(log.Count("Error: settings file \"" + m_strPath +
                        "\" stops at line 14 (over 199 characters, no type number, or an entry cut short); what "
                        "follows is not read.\n"),
              1);
    EXPECT_EQ(tree.Get("n").GetInt(), 5);
    EXPECT_TRUE(tree.Exists("s", NodeValue::TypeString));
    EXPECT_FALSE(tree.Exists("odd", NodeValue::TypeEmpty));
    EXPECT_FALSE(tree.Exists("long", NodeValue::TypeString));
    EXPECT_FALSE(tree.Exists("after", NodeValue::TypeInt));

    // The longest line that is accepted has 199 characters, and the last line of the file needs no
    // line end.
    WriteFile(m_strPath, "line\n3\n" + std::string(199, 'y') + "\nlast\n2\n12");
    EXPECT_TRUE(tree.LoadFromFile(m_strPath));
    EXPECT_EQ(tree.Get("line").GetString(), std::string(199, 'y'));
    EXPECT_EQ(tree.Get("last").GetInt(), 12);
}

TEST_F(NodeFileTest, NumbersThatDoNotReadBackAreSkippedAndTheRestLoads)
{
    // A float the program set to infinity is not written: "inf" stopped every later load there.
    Node tree;
    tree.Get("a") = NodeValue(1);
    tree.Get("m/inf") = NodeValue(std::numeric_limits<float>::infinity());
    tree.Get("m/nan") = NodeValue(std::numeric_limits<float>::quiet_NaN());
    tree.Get("z") = NodeValue(std::string("last"));
    CLogWatch log;
    tree.SaveToFile(m_strPath);
    // Both entries of m are left out, so no line mentions m at all, and z still follows a
    // directly.
    EXPECT_EQ(ReadFile(m_strPath), "a\n2\n1\nz\n3\nlast\n");
    EXPECT_EQ(log.Count("Warning: settings entry \"m/inf\" is not written: it is no finite number.\n"), 1);
    EXPECT_EQ(log.Count("Warning: settings entry \"m/nan\" is not written: it is no finite number.\n"), 1);

    // Value lines that are no numbers lose their entry alone.
    WriteFile(m_strPath, "i\n1\ninf\nn\n1\nnan\nhuge\n1\n1e39\nw\n2\nabc\nf\n1\n2.5 tail\nz\n3\nlast\n");
    Node loaded;
    CLogWatch loadLog;
    EXPECT_TRUE(loaded.LoadFromFile(m_strPath));
    for (const char* szName : {"i", "n", "huge"})
        EXPECT_FALSE(loaded.Exists(szName, NodeValue::TypeFloat)) << szName;
    // The text store is stricter here than the registry, where a float value with the text "abc"
    // loads as 0.
    EXPECT_FALSE(loaded.Exists("w", NodeValue::TypeInt));
    EXPECT_EQ(loaded.Get("f").GetFloat(), 2.5f);
    EXPECT_EQ(loaded.Get("z").GetString(), "last");
    EXPECT_EQ(loadLog.Count("line 3: \"inf\" is no finite number; entry \"i\" skipped.\n"), 1);
    EXPECT_EQ(loadLog.Count("line 12: \"abc\" is no whole number; entry \"w\" skipped.\n"), 1);
    // One for each of i, n, huge and w; f and z load without a message.
    EXPECT_EQ(loadLog.Count("skipped.\n"), 4);
}

TEST_F(NodeFileTest, AnEntryCutShortAtTheEndIsReported)
{
    struct
    {
        const char* szText;
        bool bResult;
        unsigned uLine;  // where the load says it stopped
    } cases[] = {
        {"a\n2\n1\n", true, 0},
        {"a\n2\n1", true, 0},
        {"a\n2\n1\n\n", true, 0},
        {"", true, 0},
        {"a\n2\n1\nb\n", false, 5},
        {"a\n2\n1\nb\n3\n", false, 6},
        {"a\n2\n1\nb\nthree\n", false, 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        WriteFile(m_strPath, c.szText);
        Node tree;
        CLogWatch log;
        EXPECT_EQ(tree.LoadFromFile(m_strPath), c.bResult);
        // The blank after the number keeps 5 from matching a longer number such as 50.
        EXPECT_EQ(log.Count("stops at line " + std::to_string(c.uLine) + " "), c.bResult ? 0 : 1) << log.GetNewText();
        // An empty file loads as an empty tree, where Get would create "a" with the integer 0. In
        // the other rows the complete first entry must survive whatever ends the load after it.
        if (c.szText[0])
        {
            EXPECT_EQ(tree.Get("a").GetInt(), 1);
        }
    }
}

TEST_F(NodeFileTest, MissingFileIsNotLoaded)
{
    // Unlike an empty file, which counts as loaded, a file that is not there gives false.
    Node tree;
    EXPECT_FALSE(tree.LoadFromFile(TempPath("marivelo-no-such-settings.txt")));
}
