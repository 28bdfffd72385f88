/*
 * Checks how a command line is cut into arguments and how switches are then looked up among them.
 * Each table row hands a whole line to a new CCommandLine, so the splitting is exercised by the
 * lookup tests too. The lookups go by whole arguments with their quotes still on, which is why a
 * quoted switch does not match.
 */
#include "Engine/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct TSplitCase
{
    const char* szLine;
    std::vector<std::string> arguments;
};

TEST(CommandLineTests, SplitsAtBlanksAndKeepsQuotedBlanksAndQuotes)
{
    const TSplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/s", {"/s"}},
        {"  /c:1234   /w  ", {"/c:1234", "/w"}},
        {"/p\t123\r\n/s", {"/p", "123", "/s"}},
        // GetCommandLineA's form: the quoted program path stays one argument, quotes included.
        {"\"C:\\Program Files\\Marivelo\\m.scr\" /s", {"\"C:\\Program Files\\Marivelo\\m.scr\"", "/s"}},
        {"a\"b c\"d e", {"a\"b c\"d", "e"}},
        {"\"\" x", {"\"\"", "x"}},
        // An unclosed quote runs to the end of the line.
        {"/x \"open ended", {"/x", "\"open ended"}},
    };
    for (const TSplitCase& c : cases)
        EXPECT_EQ(CCommandLine(c.szLine).GetArguments(), c.arguments) << "line: " << c.szLine;
}

// One line, the switch looked for, and whether it counts as present.
struct TSwitchCase
{
    const char* szLine;
    const char* szSwitch;
    bool bHas;
};

TEST(CommandLineTests, SwitchesMatchWholeArgumentsCaseSensitively)
{
    const TSwitchCase cases[] = {
        {"/w", "/w", true},
        {"/s /w", "/w", true},
        {"/W", "/w", false},
        {"/wx", "/w", false},
        {"x/w", "/w", false},
        // A path with forward slashes holds "/w" without being the switch.
        {"C:/games/wave/m.exe /s", "/w", false},
        {"\"/w\"", "/w", false},
        {"/SHOWNORES", "/SHOWNORES", true},
        {"/shownores", "/SHOWNORES", false},
        {"", "/w", false},
    };
    for (const TSwitchCase& c : cases)
        EXPECT_EQ(CCommandLine(c.szLine).Has(c.szSwitch), c.bHas) << "line: " << c.szLine << " switch: " << c.szSwitch;
}

struct TPrefixCase
{
    const char* szLine;
    bool bFound;
    const char* szRest;
};

// The match has to start at the first character of an argument, and the first such argument wins
// even if a later one matches too.
TEST(CommandLineTests, PrefixedSwitchGivesTheRestOfTheFirstMatchingArgument)
{
    const TPrefixCase cases[] = {
        {"/TESTINGMODE=3,1,2", true, "3,1,2"},
        {"/s /TESTINGMODE=3,10,5 /w", true, "3,10,5"},
        {"/TESTINGMODE=1,2,3 /TESTINGMODE=4,5,6", true, "1,2,3"},
        {"/TESTINGMODE=", true, ""},
        {"/TESTINGMODE", false, ""},
        {"/testingmode=3,1,2", false, ""},
        {"x/TESTINGMODE=3,1,2", false, ""},
        {"\"/TESTINGMODE=3,1,2\"", false, ""},
    };
    for (const TPrefixCase& c : cases)
    {
        // A miss must leave the caller's string alone. "/TESTINGMODE=" is found with an empty
        // rest, so only the return value tells an empty rest from no match.
        std::string strRest = "untouched";
        EXPECT_EQ(CCommandLine(c.szLine).FindPrefixed("/TESTINGMODE=", strRest), c.bFound) << "line: " << c.szLine;
        EXPECT_EQ(strRest, c.bFound ? std::string(c.szRest) : std::string("untouched")) << "line: " << c.szLine;
    }
}

// A regular expression over a line this long overflows the stack under Wine.
TEST(CommandLineTests, LongLineIsSplitWithoutTrouble)
{
    // Four arguments: 200000 letters, the switch, 100000 quoted blanks that stay together, and
    // "/w". The switches behind the long parts must still be found.
    std::string strLine(200000, 'a');
    strLine += " /TESTINGMODE=1,2,3 \"" + std::string(100000, ' ') + "\" /w";
    CCommandLine line(strLine);
    ASSERT_EQ(line.GetArguments().size(), 4u);
    EXPECT_TRUE(line.Has("/w"));
    std::string strRest;
    EXPECT_TRUE(line.FindPrefixed("/TESTINGMODE=", strRest));
    EXPECT_EQ(strRest, "1,2,3");
}
}
