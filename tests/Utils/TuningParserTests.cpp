// The control-file line parser: every line kind and field, the exact log bytes of its messages,
// the three parse modes and the number rules.
#include "TuningTestSupport.h"

#include <gtest/gtest.h>

using namespace TuningTestSupport;

namespace
{
const char* const c_szSecondValue = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";

std::string EndOfLine(int line, int column)
{
    return "Get : Error: Expected command or object tag [Line: " + std::to_string(line) +
           "; Column: " + std::to_string(column) + "]\n";
}

struct ParseCase
{
    const char* szLine;
    int mode;  // -1: the same in modes 0, 1 and 2
    bool bResult;
    std::string strLog;
    std::string strTree;
};

class TuningParserTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(TuningParserTest, LineGivesResultLogAndTree)
{
    const ParseCase& c = GetParam();
    for (int mode = 0; mode <= 2; ++mode)
    {
        if (c.mode >= 0 && mode != c.mode)
            continue;
        TuningControl control;
        CLogWatch watch;
        EXPECT_EQ(control.GetLoader().ParseLine(c.szLine, mode), c.bResult) << "mode " << mode;
        EXPECT_EQ(Unstamped(watch), c.strLog) << "mode " << mode;
        EXPECT_EQ(Dump(control), c.strTree) << "mode " << mode;
    }
}

const ParseCase c_cases[] = {
    // Line kinds.
    {"", -1, true, "", ""},
    {"\r\nX 1", -1, true, "", ""},
    {"\nX 1", -1, true, "", ""},
    {"   ", -1, false, "", ""},
    {"A.B.C 1", -1, true, "", "A.B.C=1"},
    {"A . B 2", -1, true, "", "A.B=2"},
    {"1a.2b 3", -1, true, "", "1a.2b=3"},
    {"; note", -1, true, "", ""},
    {"// note", -1, true, "", ""},
    {"\\ note", -1, true, "", ""},
    {"   ; note", -1, true, "", ""},
    {"(A.X)", -1, true, "", ""},
    {"%A", -1, true, "", ""},
    // Values.
    {"X 1; 2; 3", -1, true, std::string(c_szSecondValue) + c_szSecondValue, "X=3"},
    {"X[] 1; 2; 3", -1, true, "", "X[]=1;2;3"},
    {"X [] 4", -1, true, "", "X[]=4"},
    {"X inf", -1, true, "", "X=0"},
    {"X -inf", -1, false, "", ""},
    {"X nan", -1, false, "", ""},
    {"X abc", -1, false, "", ""},
    {"X", -1, false, "", ""},
    {"X -0.00001", -1, true, "", "X=-1e-05"},
    {"X 5.", -1, true, "", "X=5"},
    {"X[] 1; .5", -1, true, "", "X[]=1;0.5"},
    // Whitespace may stand around the dots of a name, so ".5" after a name continues the name.
    {"X .5", -1, false, "", ""},
    {"X +2e1", -1, true, "", "X=20"},
    {"X .", -1, false, "", ""},
    // Beyond the float range nothing is a number, so no infinity enters the tree.
    {"X 1e400", -1, false, "", ""},
    {"X 1e39", -1, false, "", ""},
    {"X -1e39", -1, false, "", ""},
    {"X 3.4e38", -1, true, "", "X=3.4e+38"},
    // An exponent without digits spoils the whole number.
    {"X 1e", -1, false, "", ""},
    {"X 1.5e+", -1, false, "", ""},
    {"X[] 1; 1e400", -1, true, EndOfLine(1, 6), "X[]=1"},
    // Steps.
    {"X 0.5 0.05", -1, true, "", "X=0.5 e-1"},
    {"X 0.5 0.01", -1, true, "", "X=0.5 e-2"},
    {"X 0.5 0.001", -1, true, "", "X=0.5 e-3"},
    {"X 0.5 5", -1, true, "", "X=0.5"},
    {"X 0.5 10", -1, true, "", "X=0.5 e1"},
    {"X 0.5 0", -1, true, "", "X=0.5"},
    {"X 0.5 -2", -1, true, "", "X=0.5"},
    {"X 0.5 1e-11", -1, true, "", "X=0.5"},
    // Ranges.
    {"X 1 <0, 5>", -1, true, "", "X=1 <0,5>"},
    {"X 1 <, 5>", -1, true, "", "X=1 <,5>"},
    {"X 1 <0, >", -1, true, "", "X=1 <0,>"},
    {"X 1 <,>", -1, true, "", "X=1"},
    {"X 1 <0", -1, true, EndOfLine(1, 4), "X=1 <0,>"},
    // Types and precisions.
    {"X 1 (int)", -1, true, "", "X=1 int"},
    {"X 1 (bool)", -1, true, "", "X=1 bool"},
    {"X 1 (float)", -1, true, "", "X=1"},
    {"X 1 (-3)", -1, true, "", "X=1 p-3"},
    {"X 1 (double)", -1, true, "Ошибка файла настроек: неизвестный тип параметра: double \n", "X=1"},
    {"X 1 (3x)", -1, true, EndOfLine(1, 4), "X=1 p3"},
    {"X 1 (2147483648)", -1, true, EndOfLine(1, 4), "X=1"},
    {"X 0.5 0.01 (int)", -1, true, "", "X=0.5 int"},
    // Candidates.
    {"X 1 {low = 0} {high = 1}", -1, true, "", "X=1 {low=0} {high=1}"},
    {"X 1 {low = 0", -1, true, EndOfLine(1, 4), "X=1 {low=0}"},
    {"X 1 0.1 <0, 2> (-2) {a = 1}", -1, true, "", "X=1 e-1 <0,2> p-2 {a=1}"},
    // The end-of-line report: the column right after the last token, tabs to 4k + 1.
    {"X 1 junk", -1, true, EndOfLine(1, 4), "X=1"},
    {"X\t1 junk", -1, true, EndOfLine(1, 6), "X=1"},
    {"X 1   \t", -1, true, "", "X=1"},
    {"X 1\r\n", -1, true, "", "X=1"},
    {"X 1\n junk", -1, true, EndOfLine(1, 4), "X=1"},
    {"X 1 \xc3\xa9", -1, true, EndOfLine(1, 4), "X=1"},
    {"X\xc3\xa9 1", -1, false, "", ""},
    // The hidden mark by mode.
    {"#X 1", 0, true, "", ""},
    {"#X 1", 1, true, "", "X=1"},
    {"#X 1", 2, true, "", "X=1 H"},
    {"X 1", -1, true, "", "X=1"},
};

INSTANTIATE_TEST_SUITE_P(Lines, TuningParserTest, ::testing::ValuesIn(c_cases));

TEST(TuningParserStateTest, DuplicateNamesAreReportedAndReplaced)
{
    TuningControl control;
    CLogWatch watch;
    ParseLines(control, {"A.X 1 0.1 (int)", "A.X 2"});
    EXPECT_EQ(Unstamped(watch), "ошибка файла настроек: неуникальное имя параметра ...A.X\n");
    EXPECT_EQ(Dump(control), "A.X=2");
}

TEST(TuningParserStateTest, ExpansionMarksOpenBranchesAndVectors)
{
    TuningControl control;
    ParseLines(control, {"A.X[] 1; 2", "A.B.Y 3", "%A.X", "%A.B", "%A.X[]", "%Nothing.Here", "%A.Nothing[]"});
    TuningControl::CBranch* pA = control.GetRoot().GetChildBranch("A");
    ASSERT_NE(pA, nullptr);
    EXPECT_FALSE(pA->IsExpanded());
    EXPECT_TRUE(pA->GetChildBranch("B")->IsExpanded());
    EXPECT_TRUE(pA->GetChildLeaf("X")->IsExpanded());
    // A mark naming a branch opens no parameter of that name.
    TuningControl other;
    ParseLines(other, {"A.X[] 1", "%A.X"});
    EXPECT_FALSE(other.GetRoot().GetChildBranch("A")->GetChildLeaf("X")->IsExpanded());
}

TEST(TuningParserStateTest, SelectionKeepsItsWordsAndLaterLinesStartClean)
{
    TuningControl control;
    TuningControl::CStructLoader& loader = control.GetLoader();
    EXPECT_TRUE(loader.ParseLine("(A . X) trailing", 2));
    EXPECT_EQ(loader.GetSelectionWords(), (std::vector<std::string>{"A", "X"}));
    // A failed line's fields (words, vector and hidden flags) never reach the next description.
    EXPECT_FALSE(loader.ParseLine("#Y[] abc", 2));
    EXPECT_TRUE(loader.ParseLine("W 5", 2));
    EXPECT_EQ(Dump(control), "W=5");
    EXPECT_EQ(loader.GetSelectionWords(), (std::vector<std::string>{"A", "X"}));
}

TEST(TuningParserStateTest, NamesDeeperThanTheLimitAreRefusedWithALogLine)
{
    TuningControl control;
    std::string strDeep;
    for (int i = 0; i < 50000; ++i)
        strDeep += "a.";
    strDeep += "b 1";
    CLogWatch watch;
    EXPECT_TRUE(control.GetLoader().ParseLine(strDeep, 2));
    EXPECT_EQ(watch.Count("levels is refused"), 1);
    EXPECT_EQ(Dump(control), "");
    // Reading such a name gives a value all the same, outside the tree.
    float* pValue = control.GetValuePtr(strDeep.substr(0, strDeep.size() - 2));
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(*pValue, 0.0f);
    EXPECT_TRUE(control.GetRoot().GetBranches().empty());
}
}
