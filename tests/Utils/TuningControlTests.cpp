// The control interface: reading by name, bindings and name patterns, loading resources and
// files, and the shell's compiled-in set.
#include "TuningTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace TuningTestSupport;

namespace
{
// The names of the parameters that are not hidden.
void ReadVisible(const TuningControl::CBranch& branch, const std::string& strPath, std::vector<std::string>& names)
{
    // At the root the path is empty and the name stands alone; deeper down the parts are joined
    // with a dot, so "Tuning" and "Pos" give "Tuning.Pos", the form GetValuePtr takes.
    auto child = [&strPath](const std::string& strName) { return strPath.empty() ? strName : strPath + "." + strName; };
    for (const auto& entry : branch.GetBranches())
        ReadVisible(entry.second, child(entry.first), names);
    // The hidden mark is asked of the leaf alone. A hidden branch is still entered above, so a
    // visible leaf below it is listed.
    for (const auto& entry : branch.GetLeaves())
        if (!entry.second.IsHidden())
            names.push_back(child(entry.first));
}

TEST(TuningControlTest, ReadingCreatesMissingParameters)
{
    TuningControl control;
    // The read creates the branch A and the leaf B on the way, with one value of 0, and marks that
    // value as read. Save relies on this mark: a value never read is written with the hidden mark.
    float* pValue = control.GetValuePtr("A.B");
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(*pValue, 0.0f);
    TuningControl::CLeaf* pLeaf = control.GetRoot().GetChildBranch("A")->GetChildLeaf("B");
    ASSERT_NE(pLeaf, nullptr);
    EXPECT_TRUE(pLeaf->GetValueList().front().IsRead());
    EXPECT_FALSE(pLeaf->IsHidden());
    // Exists answers for parameters, so the branch A, though it is in the tree by now, does not
    // count.
    EXPECT_FALSE(control.Exists("A"));
    EXPECT_TRUE(control.Exists("A.B"));
    // Names split at every dot without merging.
    control.GetValuePtr("C..D.");
    // Three dots make four parts: "C", an empty branch name, "D" and an empty leaf name. Empty
    // parts are kept as names of their own, so "C..D." and "C.D" are different parameters.
    EXPECT_NE(control.GetRoot().GetChildBranch("C")->GetChildBranch("")->GetChildBranch("D")->GetChildLeaf(""), nullptr);
    EXPECT_EQ(control.GetValues("V"), std::vector<float>{0.0f});
    EXPECT_TRUE(control.GetLeaf("V")->IsVector());
}

TEST(TuningControlTest, DefaultsApplyToMissingParametersOnly)
{
    TuningControl control;
    EXPECT_EQ(*control.GetValueOrDefault("X", 5.0f), 5.0f);
    EXPECT_TRUE(control.IsModified());
    // Y is in the tree before its default is offered, so the parsed 2 wins over 5. X was missing,
    // took the 5 and left the control modified.
    ParseLines(control, {"Y 2"});
    EXPECT_EQ(*control.GetValueOrDefault("Y", 5.0f), 2.0f);
    EXPECT_FALSE(control.GetLeaf("Y")->IsHidden());
}

TEST(TuningControlTest, BindingsAreCalledAtOnceByApplyAndByNotify)
{
    TuningControl control;
    ParseLines(control, {"A 1", "B 2", "C 3"});
    std::vector<std::string> calls;
    control.Bind("A", [&](float a) { calls.push_back("first " + Number(a)); });
    control.Bind("A", [&](float a) { calls.push_back("second " + Number(a)); });
    control.Bind3("A", "B", "C", [&](float a, float b, float c) {
        calls.push_back("three " + Number(a) + Number(b) + Number(c));
    });
    // Each Bind calls its function at once with the current values. The digits of Bind3 are
    // written without separators, so "123" is A=1, B=2 and C=3.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1", "three 123"}));
    calls.clear();
    control.ApplyBindings();
    // The triple is bound under each of its three names and ApplyBindings goes through the names:
    // A calls first, second and three, then B and C call three once more each.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1", "three 123", "three 123", "three 123"}));

    CRecordingHandler handler;
    control.SetChangeHandler(&handler);
    calls.clear();
    *control.GetValuePtr("B") = 7.0f;
    control.NotifyChange(9.0f, "A");
    EXPECT_EQ(handler.m_calls, std::vector<std::string>{"A=9"});
    // The 9 is handed to the handler and to the functions bound to A alone, but it is not stored.
    // The triple reads the stored values instead: A is still 1, B is the 7 written through the
    // pointer just before, C is 3, hence "173". A caller must set the value itself before it
    // notifies.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 9", "second 9", "three 173"}));
    // Because Bind calls the function straight away, an empty std::function throws here and not at
    // some later change.
    EXPECT_THROW(control.Bind("D", std::function<void(float)>()), std::bad_function_call);
}

TEST(TuningControlTest, PatternsRedirectSingleNameBindingsToSharedParameters)
{
    TuningControl control;
    ParseLines(control, {"X.Materials.Bump_Rock_01.Gloss 4"});
    std::vector<std::string> calls;
    control.Bind("X.Materials.Bump_Rock_01.Gloss", [&](float v) { calls.push_back("one " + Number(v)); });
    control.Bind("Other", [&](float v) { calls.push_back("other " + Number(v)); });
    calls.clear();
    // On "X.Materials.Bump_Rock_01.Gloss" the lazy first group stops at the next underscore and
    // takes "Rock", the second takes "Gloss", so the shared name is "BumpMaterials.Rock.Gloss".
    // "Other" does not match and its function is not called.
    control.BindPattern(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
    // The shared parameter is new and starts at 0. The 4 of the material's own parameter is not
    // carried over; that parameter is merely hidden.
    EXPECT_EQ(calls, std::vector<std::string>{"one 0"});
    EXPECT_TRUE(control.GetLeaf("X.Materials.Bump_Rock_01.Gloss")->IsHidden());
    EXPECT_TRUE(control.Exists("BumpMaterials.Rock.Gloss"));

    // A later material joins the shared parameter once the pattern is applied again.
    control.Bind("X.Materials.bump_Rock_02.Gloss", [&](float v) { calls.push_back("two " + Number(v)); });
    *control.GetValuePtr("BumpMaterials.Rock.Gloss") = 0.5f;
    calls.clear();
    control.BindPattern(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
    EXPECT_EQ(calls, (std::vector<std::string>{"one 0.5", "two 0.5"}));
    calls.clear();
    // Both materials now hang on the shared name, so one notification reaches the two functions in
    // the order they were bound.
    control.NotifyChange(0.25f, "BumpMaterials.Rock.Gloss");
    EXPECT_EQ(calls, (std::vector<std::string>{"one 0.25", "two 0.25"}));
    // The expression is matched against the shared name. The functions that were moved there go
    // with it and do not return to their old names, so ApplyBindings finds just "Other".
    control.UnbindPattern("Bump.*");
    calls.clear();
    control.ApplyBindings();
    EXPECT_EQ(calls, std::vector<std::string>{"other 0"});
}

TEST(TuningControlTest, ReplacementFormats)
{
    // In a format "&" stands for the whole match and a backslash with a digit for that group; a
    // group that does not exist gives nothing. A backslash before another character yields that
    // character, and one at the very end is dropped. So "&-\2\1" on "ab" becomes "ab", "-", "b",
    // "a". The expression must cover the whole name: "a" does not translate "ab" and the result is
    // empty.
    const struct
    {
        const char* szExpression;
        const char* szFormat;
        const char* szName;
        const char* szResult;
    } cases[] = {
        {"(a)(b)", "&-\\2\\1", "ab", "ab-ba"},     {"(a)b", "x\\5y", "ab", "xy"},
        {"ab", "\\&\\\\\\n", "ab", "&\\n"},         {"ab", "z\\", "ab", "z"},
        {"a", "never", "ab", ""},                   {"A\\.(.*)", "B.\\1", "A.x.y", "B.x.y"},
    };
    for (const auto& c : cases)
    {
        // A new control for each case, since an earlier pattern such as "ab" would also match the
        // names of later cases.
        TuningControl control;
        control.BindPattern(c.szExpression, c.szFormat);
        EXPECT_EQ(control.TranslateName(c.szName), c.szResult) << c.szFormat;
    }
    TuningControl control;
    CLogWatch watch;
    // An unclosed group is no valid expression. BindPattern logs it once and does not let the
    // exception out.
    control.BindPattern("(", "x");
    EXPECT_EQ(watch.Count("is no regular expression"), 1);
}

TEST(TuningControlTest, ResourceLoadStopsAtTheFirstBadLine)
{
    TuningControl control;
    CLogWatch watch;
    EXPECT_FALSE(control.LoadFromResource(300));
    // A false result does not mean an empty tree: the lines before the bad one stay loaded.
    EXPECT_EQ(Dump(control), "A=1 | B=2");
    EXPECT_TRUE(control.GetRoot().IsExpanded());
    TuningControl missing;
    EXPECT_FALSE(missing.LoadFromResource(999));
    EXPECT_EQ(Unstamped(watch), "ERROR: Control file resource 300: line 3 is not understood; the rest is skipped\n"
                                "ERROR: Control file resource 999 not found\n");
}

TEST(TuningControlTest, FileLoadLogsBadLinesAndGoesOn)
{
    CTempFolder folder("TuningControlTests");
    TuningControl control;
    CLogWatch watch;
    std::string strPath = folder.Write("set.txt", "A 1\r\nB 2\r\nC abc\r\nD 4\r\n");
    EXPECT_FALSE(control.LoadFromFile(strPath));
    // D comes after the bad line and is loaded all the same, unlike with a resource, where the
    // rest is skipped. The result is still false.
    EXPECT_EQ(Dump(control), "A=1 | B=2 | D=4");
    EXPECT_EQ(Unstamped(watch), "ошибка описания параметра в строке 3 'C abc\r\n'\n");

    // A 2000-character line is one line, however long; a long bad line is quoted short.
    TuningControl longLines;
    CLogWatch longWatch;
    // The comment line is 2 + 1998 = 2000 characters. If it were read in pieces, the pieces would
    // be counted as lines and the numbers 3 and 4 in the log would shift. The 3000 marks are
    // quoted as the first 1000 and three dots.
    std::string strLong = folder.Write("long.txt", "; " + std::string(1998, 'x') + "\nE 5\nF abc\n" +
                                                       std::string(3000, '<') + "\n");
    EXPECT_FALSE(longLines.LoadFromFile(strLong));
    EXPECT_EQ(Unstamped(longWatch), "ошибка описания параметра в строке 3 'F abc\n'\n"
                                    "ошибка описания параметра в строке 4 '" + std::string(1000, '<') + "...'\n");
    EXPECT_EQ(Dump(longLines), "E=5");

    TuningControl missing;
    CLogWatch missingWatch;
    EXPECT_FALSE(missing.LoadFromFile(folder.PathOf("none.txt")));
    EXPECT_EQ(Unstamped(missingWatch), "ERROR: File '" + folder.PathOf("none.txt") + "' not found\n");
}

TEST(TuningControlTest, LoadSaysWhereItStoppedAndWhatIsMissing)
{
    CTempFolder folder("TuningControlLoad");
    const std::string strPath = folder.Write("set.txt", "A 1\r\nB 2\r\nC abc\r\nD 4\r\n");
    const std::string strMissing = folder.PathOf("none.txt");
    // The file comes first. If it exists but has a bad line, loading stops there and the resource
    // is not tried. If it is missing, the resource takes its place without a word about the file,
    // and if both are missing a single message names both.
    const struct
    {
        const std::string& strFile;
        unsigned short id;
        const char* szDump;
        std::string strLog;
    } cases[] = {
        {strPath, 999, "A=1 | B=2",
         "ERROR: Control file '" + strPath + "': line 3 is not understood; the rest is skipped\n"},
        {strMissing, 300, "A=1 | B=2", "ERROR: Control file resource 300: line 3 is not understood; the rest is skipped\n"},
        {strMissing, 999, "", "ERROR: Control file '" + strMissing + "' not found, nor resource 999\n"},
    };
    for (const auto& c : cases)
    {
        TuningControl control;
        CLogWatch watch;
        EXPECT_FALSE(control.Load(c.strFile, c.id)) << c.strLog;
        EXPECT_EQ(Dump(control), c.szDump);
        EXPECT_EQ(Unstamped(watch), c.strLog);
    }
}

TEST(TuningControlTest, ShellSetLoadsWholeWithItsTellingLines)
{
    TuningControl control;
    CLogWatch watch;
    ASSERT_TRUE(control.LoadFromResource(106));
    EXPECT_EQ(Unstamped(watch), "");

    const TuningControl::CDescription& pos = control.GetLeaf("Tuning.Pos.x")->GetDescription();
    EXPECT_TRUE(pos.m_bHidden);
    // The step is kept as a power of ten: a step of 10 is exponent 1, and the 0.01 of ActiveAdd.b
    // below is -2.
    EXPECT_EQ(pos.m_stepExponent, 1);
    EXPECT_TRUE(pos.m_bHasMin && !pos.m_bHasMax);
    EXPECT_EQ(pos.m_type, TuningControl::TypeInt);
    const TuningControl::CDescription& add = control.GetLeaf("Tuning.Colors.ActiveAdd.b")->GetDescription();
    EXPECT_EQ(add.m_stepExponent, -2);
    EXPECT_EQ(add.m_precision, -3);
    EXPECT_EQ(add.m_max, 1.0f);
    EXPECT_EQ(control.GetLeaf("Tuning.Colors.BackgroundColor.r")->GetDescription().m_stepExponent, 0);
    EXPECT_FALSE(control.GetLeaf("Tuning.EnableDraw")->IsHidden());
    EXPECT_EQ(control.GetLeaf("Tuning.EnableBackground")->GetDescription().m_type, TuningControl::TypeBool);
    EXPECT_NE(control.GetRoot().GetChildBranch("DEVore")->GetChildLeaf("SSSCamera_p_02Speed"), nullptr);
    EXPECT_FLOAT_EQ(*control.GetValuePtr("MultipassDepthBias"), -0.00001f);
    EXPECT_FLOAT_EQ(*control.GetValuePtr("Debug.VectorsLength"), 0.01f);
    EXPECT_EQ(*control.GetValuePtr("Debug.Console.x"), 600.0f);
    EXPECT_EQ(control.GetSelectedPath(), "Debug");
    EXPECT_EQ(control.GetSelectedNode(), control.GetRoot().GetChildBranch("Debug"));

    // Saved and loaded again, the tree is the same.
    CTempFolder folder("TuningShellSet");
    const std::string strPath = folder.PathOf("values.txt");
    TuningControl fresh;
    ASSERT_TRUE(fresh.LoadFromResource(106));
    // The program reads what the file does not mark hidden; values never read are saved hidden.
    std::vector<std::string> read;
    ReadVisible(fresh.GetRoot(), "", read);
    // GetValuePtr marks the values as read, so Save writes them without the hidden mark. Otherwise
    // they would come back hidden and the two dumps could differ.
    for (const std::string& strName : read)
        fresh.GetValuePtr(strName);
    EXPECT_EQ(read.size(), 155u - 78u - 1u);
    ASSERT_TRUE(fresh.Save(strPath));
    TuningControl reloaded;
    EXPECT_TRUE(reloaded.LoadFromFile(strPath));
    EXPECT_EQ(Dump(reloaded), Dump(fresh));
    EXPECT_EQ(reloaded.GetSelectedPath(), "Debug");
    DeleteFileA(strPath.c_str());
}
}
