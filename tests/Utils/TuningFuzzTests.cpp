// Malformed control-file lines by the thousand: mutated shipped lines, random bytes of every
// value, extreme numbers and 100,000-character lines, through the line parser in each mode, as
// filter and edit texts, and as a whole file that is saved, loaded and saved again. The seed is
// printed; TUNING_FUZZ_SEED repeats a run.
#include "TuningTestSupport.h"

#include "Engine/CachedText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <random>

using namespace TuningTestSupport;

namespace
{
// Starting points for Mutated, covering the kinds of line the parser knows: parameters with and
// without the hidden mark "#", vectors, ranges, types and candidates, "%" for an open node, a name
// in parentheses for the selection, and a comment. Edits of these stay close to the grammar and
// get further into the parser than random bytes do.
const char* const c_corpus[] = {
    "#Tuning.Pos.x 10.000000 10.000000 <0.000000, > (int)",
    "#Tuning.Colors.ActiveAdd.b 0.650000 0.010000 <0.000000, 1.000000> (-3)",
    "#Tuning.EnableBackground 1.000000 (bool)",
    "#DEVore.SSSCamera_p_02Speed 0.120000",
    "MultipassDepthBias -0.000010",
    "CameraAnim 6701.000000 1.000000",
    "A.V[] 1.0000000000; 2.5000000000 0.0100000000 <0.0000000000, 10.0000000000> {half = 2.500000}",
    "X 1 {low = 0} {high = 1}",
    "%A.V[] ",
    "%Tuning ",
    "(Tuning.Pos.x) ",
    "; comment",
    "X inf",
};

// Values on both sides of a limit. 3.4028235e38 is the largest float, 1e39 overflows a float and
// 1e400 a double too, while 1e-45 still rounds to the smallest denormal. 2147483647 and
// -2147483648 are the ends of a 32-bit int, and 99999999999 lies beyond them.
const char* const c_extremes[] = {
    "X 1e400", "X -1e400", "X 1e39", "X 3.4028235e38", "X 3.4028236e38", "X -3.4028235e38", "X 1e-400",
    "X 1e-45", "X 1 1e400", "X 1 1e38", "X 1 1e-11", "X 1 <-1e39, 1e39>", "X 1 <-3.4e38, 3.4e38>",
    "X 1 (2147483647)", "X 1 (-2147483648)", "X 1 (99999999999)", "X 1 {a = 1e400}", "X 1 {a = 3.4e38}",
    "X 99999999999999999999999999999999999999999", "X[] 1; 1e39; 2", "X nan", "X -inf", "X +inf",
    "X 0x10", "X 1e+", "X 1.5e-", "X --1", "X 1 0.00000000001 (int)", "X 1 1e38 (bool)",
};

// Makes the lines from one generator. They depend on the seed and on the order of the draws, so an
// added or moved draw changes what an old seed produces.
class CFuzzLines
{
public:
    explicit CFuzzLines(unsigned seed) : m_random(seed) {}

    // The fixed extremes and the long lines come first and are in the list whatever the count;
    // random lines then fill it up, about one in four of them raw bytes and the rest mutated.
    std::vector<std::string> Make(size_t count)
    {
        std::vector<std::string> lines;
        for (const char* szLine : c_extremes)
            lines.push_back(szLine);
        for (std::string& strLong : LongLines())
            lines.push_back(std::move(strLong));
        while (lines.size() < count)
            lines.push_back(m_random() % 4 == 0 ? RandomBytes() : Mutated());
        return lines;
    }

private:
    // Gives 0 to n - 1, and 0 for n = 0. The zero case does occur: an earlier edit can leave the
    // line empty, and the modulo would then divide by zero.
    size_t Below(size_t n) { return n ? size_t(m_random() % n) : 0; }
    char AnyByte() { return char(m_random() & 0xFF); }

    std::string RandomBytes()
    {
        std::string strLine(Below(80), '\0');
        for (char& c : strLine)
            c = AnyByte();
        return strLine;
    }

    // Applies one to four edits in a row to a corpus line, each working on the result of the one
    // before.
    std::string Mutated()
    {
        std::string strLine = c_corpus[Below(sizeof(c_corpus) / sizeof(c_corpus[0]))];
        // The array ends with the terminating zero of the literal, hence the sizeof minus 1 in the
        // draw below. A zero byte can still come from AnyByte.
        const char interesting[] = "#%()[]{}<>=;,.-+eE \t\r\n0123456789inf";
        for (size_t edits = 1 + Below(4); edits > 0; --edits)
        {
            // The position may be one past the end, so an insertion can also append. Overwriting
            // and erasing check for that position first; erase cuts its count at the end of the
            // line by itself.
            size_t at = Below(strLine.size() + 1);
            char c = m_random() % 2 ? interesting[Below(sizeof(interesting) - 1)] : AnyByte();
            switch (m_random() % 5)
            {
            case 0: strLine.insert(at, 1, c); break;
            case 1: if (at < strLine.size()) strLine[at] = c; break;
            case 2: if (at < strLine.size()) strLine.erase(at, 1 + Below(4)); break;
            // Repeats a piece of the line's own start in the middle of it, which gives doubled
            // names, values and brackets.
            case 3: strLine.insert(at, strLine.substr(0, Below(strLine.size()))); break;
            default: strLine.resize(at); break;
            }
        }
        return strLine;
    }

    // Lines of 100,000 characters: deep names, huge numbers, junk after a value, runs of marks.
    std::vector<std::string> LongLines()
    {
        const size_t n = 100000;
        // Grows by two characters to 99,996, which is 49,998 nested levels. With a mark and the
        // last name each line stays just under 100,000 characters.
        std::string strDeep;
        while (strDeep.size() < n - 4)
            strDeep += "a.";
        std::vector<std::string> lines = {
            strDeep + "b 1", "%" + strDeep + "b", "(" + strDeep + "b)", "X " + std::string(n, '9'),
            "X 1 " + std::string(n, 'j'), std::string(n, ' '), std::string(n, '#'), std::string(n, '{'),
            "X 1 " + std::string(n, '{'), std::string(n, 'w'),
        };
        // These bytes may include line breaks. ParseLine gets them as one line, but in the file
        // test they fall apart into several.
        std::string strBytes(n, '\0');
        for (char& c : strBytes)
            c = AnyByte();
        lines.push_back(strBytes);
        return lines;
    }

    std::mt19937 m_random;
};

unsigned FuzzSeed()
{
    const char* szSeed = std::getenv("TUNING_FUZZ_SEED");
    // A variable without leading digits reads as seed 0. Without the variable the seed is the time
    // in seconds, so two runs within the same second use the same lines.
    return szSeed ? unsigned(std::strtoul(szSeed, nullptr, 10)) : unsigned(std::time(nullptr));
}

// Every parameter holds a value, exactly one without the vector flag, and nothing is infinite or
// not a number. Returns the first offence.
std::string CheckTree(const TuningControl::CBranch& branch, const std::string& strPath)
{
    // Branches are searched before the leaves. An empty string means nothing was found, so the
    // first problem is passed up unchanged with its full path.
    for (const auto& entry : branch.GetBranches())
    {
        std::string strProblem = CheckTree(entry.second, strPath + entry.first + ".");
        if (!strProblem.empty())
            return strProblem;
    }
    for (const auto& entry : branch.GetLeaves())
    {
        const TuningControl::CLeaf& leaf = entry.second;
        const std::string strName = strPath + entry.first;
        const size_t count = leaf.GetValueList().size();
        if (count == 0 || (!leaf.IsVector() && count != 1))
            return strName + ": " + std::to_string(count) + " values";
        for (const TuningControl::CValue& value : leaf.GetValueList())
            if (!std::isfinite(value.GetValue()) || !std::isfinite(value.GetSavedValue()))
                return strName + ": value " + Number(value.GetValue());
        const TuningControl::CDescription& d = leaf.GetDescription();
        // The limits are checked even when the parameter has no minimum or maximum, so the unused
        // fields must hold finite numbers too.
        if (!std::isfinite(d.m_min) || !std::isfinite(d.m_max))
            return strName + ": range";
        for (const auto& candidate : d.m_candidates)
            if (!std::isfinite(candidate.second))
                return strName + ": candidate " + candidate.first;
    }
    return std::string();
}

// The first line where two texts differ, both ways, for a readable failure.
std::string FirstDifference(const std::string& strA, const std::string& strB)
{
    std::istringstream a(strA), b(strB);
    std::string strLineA, strLineB;
    for (int line = 1;; ++line)
    {
        // Both texts are read in the same step, so they stay on the same line number. A text that
        // ends earlier differs at the first line the other still has.
        bool bA = bool(std::getline(a, strLineA)), bB = bool(std::getline(b, strLineB));
        if (!bA && !bB)
            return std::string();
        if (bA != bB || strLineA != strLineB)
            return "line " + std::to_string(line) + ": '" + strLineA.substr(0, 300) + "' / '" + strLineB.substr(0, 300) + "'";
    }
}

// The text without its selection line and without the hidden marks at the line starts.
std::string WithoutViewState(const std::string& strText)
{
    // The selection is the last line that starts with a parenthesis. Keeping two characters more
    // preserves the line break before it: "A 1\r\n(A) \r\n" becomes "A 1\r\n". A "#" further
    // inside a line is part of the text and stays.
    size_t at = strText.rfind("\r\n(");
    std::string strResult, strKept = at == std::string::npos ? strText : strText.substr(0, at + 2);
    for (size_t i = 0; i < strKept.size(); ++i)
        if (!(strKept[i] == '#' && (i == 0 || strKept[i - 1] == '\n')))
            strResult += strKept[i];
    return strResult;
}

// The lines are made once for the suite and shared by its tests, which just read them. The seed is
// printed and flushed before the lines are made, so it is known even if a test brings the process
// down.
class TuningFuzzTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_seed = FuzzSeed();
        std::cout << "tuning fuzz seed " << s_seed << std::endl;
        s_lines = CFuzzLines(s_seed).Make(12000);
    }
    void SetUp() override { RecordProperty("seed", std::to_string(s_seed)); }

    static unsigned s_seed;
    static std::vector<std::string> s_lines;
};
unsigned TuningFuzzTest::s_seed = 0;
std::vector<std::string> TuningFuzzTest::s_lines;

TEST_F(TuningFuzzTest, LinesInEveryMode)
{
    for (int mode = 0; mode <= 2; ++mode)
    {
        // One control takes the whole list in each mode, so later lines also meet a tree that
        // earlier ones have filled, opened and selected in.
        TuningControl control;
        for (const std::string& strLine : s_lines)
        {
            try
            {
                control.GetLoader().ParseLine(strLine, mode);
            }
            catch (...)
            {
                FAIL() << "an exception escaped in mode " << mode << " on '" << strLine.substr(0, 200) << "'";
            }
        }
        EXPECT_EQ(CheckTree(control.GetRoot(), ""), "") << "mode " << mode;
    }
}

TEST_F(TuningFuzzTest, FilterAndEditTexts)
{
    TuningControl control;
    ParseLines(control, {"A.B.C 1", "Camera.Speed 2 <0, 10>", "I 1 (int)", "B 0 (bool)", "V[] 1; 2"}, 1);
    // The pointers are held through the whole loop, which adds and removes no parameters. They
    // cover a ranged number, an int, a bool and a vector.
    TuningControl::CLeaf* pLeaves[] = {control.GetLeaf("Camera.Speed"), control.GetLeaf("I"), control.GetLeaf("B"),
                                       control.GetLeaf("V")};
    size_t next = 0;
    for (const std::string& strLine : s_lines)
    {
        control.GetFilter().SetText(strLine);
        control.GetFilter().Apply();
        control.MoveSelection(0);
        TuningControl::CValue& value = pLeaves[next++ % 4]->GetValueList().front();
        // Types the line into the value character by character, as the keys would. The long lines
        // are cut at 2000 characters here; the filter above gets them whole.
        for (char c : strLine.substr(0, 2000))
            value.AppendEditText(c);
        value.ParseEditText();
        ASSERT_TRUE(std::isfinite(value.GetValue())) << strLine.substr(0, 200);
    }
    EXPECT_EQ(CheckTree(control.GetRoot(), ""), "");
}

TEST_F(TuningFuzzTest, FileSavedLoadedAndSavedAgain)
{
    CTempFolder folder("TuningFuzz");
    std::string strText;
    for (const std::string& strLine : s_lines)
        strText += strLine + "\n";
    const std::string strInput = folder.Write("fuzz.txt", strText);
    TuningControl control;
    // The result is not checked, because the text is full of bad lines and false is expected. What
    // matters is the tree that is left.
    control.LoadFromFile(strInput);
    ASSERT_EQ(CheckTree(control.GetRoot(), ""), "");

    // A burst of panel keys over the fuzzed tree, drawn after each.
    std::mt19937 random(s_seed);
    const unsigned keys[] = {'A', 'Q', 'W', 'S', 'E', 'D', 'N', 'I', '1', VK_OEM_PERIOD, VK_OEM_MINUS, VK_RETURN,
                             VK_TAB, VK_ADD, VK_BACK, VK_DELETE, VK_F5, VK_F6};
    *control.GetValuePtr("Tuning.EnableDraw") = 1.0f;
    CachedText text;
    for (int i = 0; i < 3000; ++i)
    {
        control.OnKeyDown(keys[random() % (sizeof(keys) / sizeof(keys[0]))]);
        // Draws after each hundredth key, 30 times in the 3000.
        if (i % 100 == 0)
        {
            text.Clear();
            control.Draw(text, control.ReadViewSettings("Tuning"));
        }
    }
    ASSERT_EQ(CheckTree(control.GetRoot(), ""), "");

    // Save, load, save... A value the program never read is written hidden and so comes back
    // hidden, which may also move the selection off a line that is no longer visible; apart from
    // that every save reads back whole, and once nothing is read any more the bytes repeat.
    std::vector<std::string> texts;
    TuningControl* pSource = &control;
    std::unique_ptr<TuningControl> pLoaded;
    for (int round = 0; round < 4; ++round)
    {
        const std::string strPath = folder.PathOf("saved" + std::to_string(round) + ".txt");
        ASSERT_TRUE(pSource->Save(strPath)) << round;
        texts.push_back(ReadBytes(strPath));
        // This destroys the tree of the round before, to which pSource still points. Its Save is
        // done by then, and pSource is moved to the new tree before the next round uses it.
        pLoaded.reset(new TuningControl());
        EXPECT_TRUE(pLoaded->LoadFromFile(strPath)) << "every written line reads back, round " << round;
        pSource = pLoaded.get();
        DeleteFileA(strPath.c_str());
    }
    for (size_t round = 1; round < texts.size(); ++round)
        EXPECT_EQ(FirstDifference(WithoutViewState(texts[round]), WithoutViewState(texts[0])), "") << round;
    // Here nothing is stripped: the last two saves must agree byte for byte, with hidden marks and
    // selection.
    EXPECT_EQ(FirstDifference(texts[3], texts[2]), "");
    DeleteFileA(strInput.c_str());
}
}
