// The tuning panel: keys (with the modifiers the thread's keyboard state gives), the drawn lines
// read back from the queued text, the view settings and Save with its backups and failures.
#include "TuningTestSupport.h"

#include "Engine/BitmapFont.h"
#include "Engine/CachedText.h"
#include "Engine/DeviceManager.h"
#include "Engine/Font.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <windows.h>

#include <cmath>
#include <map>

using namespace TuningTestSupport;

namespace
{
// The panel reads Control and Shift with GetKeyState: the thread gets a message queue, then its
// keyboard state says which are held.
void SetModifiers(bool bControl, bool bShift)
{
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    BYTE keys[256] = {};
    // The current state is read first so that keys other than Control and Shift stay as they are.
    // 0x80 is the bit that marks a key as held.
    GetKeyboardState(keys);
    keys[VK_CONTROL] = bControl ? 0x80 : 0;
    keys[VK_SHIFT] = bShift ? 0x80 : 0;
    SetKeyboardState(keys);
}

// Base of the panel tests: a control with a handler that records its notifications, and short
// forms for pressing keys and selecting. The modifiers belong to the thread and outlive a test, so
// they are cleared before and after each one.
class TuningPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetModifiers(false, false);
        m_control.SetChangeHandler(&m_handler);
    }
    void TearDown() override { SetModifiers(false, false); }

    // Lines parsed in mode 1 (nothing hidden), the panel switched on, the root open.
    void Load(const std::vector<std::string>& lines)
    {
        // The switch set next creates the branch Tuning with its leaf EnableDraw, so the line
        // counts and drawn lines in the tests include a Tuning branch that the given lines do not
        // mention.
        ParseLines(m_control, lines, 1);
        *m_control.GetValuePtr("Tuning.EnableDraw") = 1.0f;
        m_control.GetRoot().SetExpanded(true);
        m_control.MoveSelection(0);
    }
    // The keys go straight to OnKeyDown with whatever modifiers SetModifiers set last; they stay
    // held until they are changed again.
    void Keys(const std::vector<unsigned>& keys)
    {
        for (unsigned key : keys)
            m_control.OnKeyDown(key);
    }
    // The index picks a value of the parameter, counted from 0. With -1 the line of the node
    // itself is selected, a branch or the heading of a vector.
    void Select(const std::vector<std::string>& words, int index) { m_control.SelectPath(words, index); }
    // Reading creates a missing parameter, so a misspelt name gives 0 here and does not fail by
    // itself.
    float Value(const char* szName) { return *m_control.GetValuePtr(szName); }
    std::string Shown(const char* szName, int index = 0)
    {
        return m_control.GetLeaf(szName)->GetValueList()[size_t(index)].ToString();
    }

    TuningControl m_control;
    CRecordingHandler m_handler;
};

TEST_F(TuningPanelTest, PanelOffIgnoresEveryKeyButX)
{
    // Load is left out on purpose of the case: without it Tuning.EnableDraw is not set, which
    // counts as a panel that is off.
    ParseLines(m_control, {"Speed 2"}, 1);
    Select({"Speed"}, 0);
    Keys({'W', 'A', VK_F5});
    EXPECT_EQ(Value("Speed"), 2.0f);
    EXPECT_TRUE(m_handler.m_calls.empty());
    Keys({'X'});
    EXPECT_EQ(Value("Tuning.EnableDraw"), 1.0f);
    // The key goes through the notification like an edit in the panel, so the handler hears of the
    // switch too.
    EXPECT_EQ(m_handler.m_calls, std::vector<std::string>{"Tuning.EnableDraw=1"});
    // Control-X types into the filter, Shift-X does nothing, even while the panel is off.
    *m_control.GetValuePtr("Tuning.EnableDraw") = 0.0f;
    SetModifiers(true, false);
    Keys({'X'});
    EXPECT_EQ(m_control.GetFilter().GetText(), "X");
    SetModifiers(false, true);
    Keys({'X'});
    EXPECT_EQ(Value("Tuning.EnableDraw"), 0.0f);
}

TEST_F(TuningPanelTest, SelectionMovesWithinTheVisibleLines)
{
    Load({"A.X 1", "A.Y 2", "Speed 2"});
    EXPECT_EQ(m_control.GetSelectedLine(), 0);
    Keys({'Q'});
    EXPECT_EQ(m_control.GetSelectedLine(), 0);
    // Lines: root, the branches A and Tuning (the switch read above), then Speed.
    Keys({'A', 'A', 'A', 'A', 'A'});
    // There are four lines, 0 to 3. The fifth press finds no line below and the selection stays on
    // the last one, as Q did at the top.
    EXPECT_EQ(m_control.GetSelectedLine(), 3);
    EXPECT_EQ(m_control.GetSelectedPath(), "Speed");
    Select({"A"}, -1);
    Keys({VK_TAB});
    EXPECT_EQ(m_control.GetRoot().CountLines(), 6);
    Keys({'A', 'A'});
    EXPECT_EQ(m_control.GetSelectedPath(), "A.Y");
    // F6 closes the branches but leaves the root open. A.Y is no longer a visible line after that,
    // and the selection is back on the root.
    Keys({VK_F6});
    EXPECT_EQ(m_control.GetSelectedLine(), 0);
    EXPECT_TRUE(m_control.GetRoot().IsExpanded());
    EXPECT_FALSE(m_control.GetRoot().GetChildBranch("A")->IsExpanded());
    Keys({VK_F5});
    EXPECT_TRUE(m_control.GetRoot().GetChildBranch("A")->IsExpanded());
}

// One row of the key table: the parameter P as a control-file line, the selected value, the keys
// pressed, and then the text of the first value and the number of notifications. Index -1 stands
// for the heading of the vector.
struct KeyCase
{
    const char* szName;
    const char* szLine;  // the parameter P
    int index;           // the selected value index of P
    std::vector<unsigned> keys;
    const char* szShown;  // P's value index 0 shown afterwards
    size_t notifications;
};

class TuningPanelKeyTest : public TuningPanelTest, public ::testing::WithParamInterface<KeyCase>
{
};

TEST_P(TuningPanelKeyTest, KeysEditTheSelectedValue)
{
    const KeyCase& c = GetParam();
    Load({c.szLine});
    // An open vector shows its values as lines of their own, which is what an index of 0 or more
    // selects.
    m_control.GetLeaf("P")->SetExpanded(true);
    Select({"P"}, c.index);
    Keys(c.keys);
    EXPECT_EQ(Shown("P"), c.szShown);
    EXPECT_EQ(m_handler.m_calls.size(), c.notifications);
    for (const std::string& strCall : m_handler.m_calls)
        EXPECT_EQ(strCall.substr(0, 2), "P=");
}

// W and S move by the step, 1 unless the line gives one; D makes it ten times finer and E ten
// times coarser, without a notification. Two D give 0.01, and 1.01 prints as 1.0099999905 because
// that is the nearest float. A step stopped by the maximum still notifies, as 9 to 10 and 10 to 10
// shows with its 2. N notifies as well though the value stays, so N, N, W makes 3. Typed text
// changes nothing until Enter.
const KeyCase c_keyCases[] = {
    {"StepUp", "P 2", 0, {'W'}, "3.0000000000", 1},
    {"StepDown", "P 2", 0, {'S', 'S'}, "0.0000000000", 2},
    {"IntStopsAtItsMaximum", "P 9 <, 10> (int)", 0, {'W', 'W'}, "10", 2},
    {"FinerStep", "P 1", 0, {'D', 'D', 'W'}, "1.0099999905", 1},
    {"CoarserStep", "P 1", 0, {'E', 'W'}, "11.0000000000", 1},
    {"TypedTextShowsUntilEnter", "P 1", 0, {'1', '2', VK_OEM_PERIOD, '5'}, "12.5", 0},
    {"EnterApplies", "P 1", 0, {VK_OEM_MINUS, '1', '2', VK_OEM_PERIOD, '5', VK_RETURN}, "-12.5000000000", 1},
    {"NumpadMinus", "P 1", 0, {VK_SUBTRACT, '3', VK_RETURN}, "-3.0000000000", 1},
    {"CandidateModeOff", "P 1 {one = 1}", 0, {'N'}, "1.0000000000", 1},
    {"CandidateModeOnAgain", "P 1 {one = 1} {two = 2}", 0, {'N', 'N', 'W'}, "two", 3},
    {"NoCandidateModeWithoutCandidates", "P 1", 0, {'N'}, "1.0000000000", 1},
    {"BoolToggles", "P 0 (bool)", 0, {'W'}, "true", 1},
    {"NothingOnTheHeading", "P[] 1; 2", -1, {'W', '5', VK_RETURN, 'N'}, "1.0000000000", 0},
    {"AddInsertsAtTheFront", "P[] 1; 2", -1, {VK_ADD}, "0.0000000000", 1},
    {"UnknownKeys", "P 1", 0, {'K', VK_F1, VK_ESCAPE}, "1.0000000000", 0},
};

// The names become part of the test names, so googletest needs them unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, TuningPanelKeyTest, ::testing::ValuesIn(c_keyCases),
                         [](const ::testing::TestParamInfo<KeyCase>& param) { return param.param.szName; });

TEST_F(TuningPanelTest, VectorValuesAreAddedAndRemoved)
{
    Load({"P[] 1; 2"});
    m_control.GetLeaf("P")->SetExpanded(true);
    Select({"P"}, -1);
    Keys({VK_ADD});
    EXPECT_EQ(m_control.GetSelectedValueIndex(), 0) << "the new value is selected";
    auto values = [this]() {
        std::string strValues;
        for (const TuningControl::CValue& value : m_control.GetLeaf("P")->GetValueList())
            strValues += Number(value.GetValue()) + ";";
        return strValues;
    };
    EXPECT_EQ(values(), "0;1;2;");
    SetModifiers(false, true);
    // Deletes the selected value each time: 0;1;2 becomes 1;2, then 2, and the third press leaves
    // the 2, as a vector keeps at least one value.
    Keys({VK_DELETE, VK_DELETE, VK_DELETE});
    EXPECT_EQ(values(), "2;");
    // Four keys, the one addition and three deletions, make four notifications, though the last of
    // them left the list as it was.
    EXPECT_EQ(m_handler.m_calls.size(), 4u);
    // On any other line Shift+Delete hides the node; a branch hides everything below it.
    Load({"A.X 1", "A.Y 1"});
    Select({"A"}, -1);
    // Shift is still held from the deletions above. Without it Delete would clear the filter, as
    // the filter test shows.
    Keys({VK_DELETE});
    EXPECT_TRUE(m_control.GetRoot().GetChildBranch("A")->IsHidden());
}

TEST_F(TuningPanelTest, ControlKeysTypeTheFilter)
{
    Load({"Camera.Speed 1", "Fog.CamDistance 1", "Fog.Start 1", "Scale 1"});
    SetModifiers(true, false);
    Keys({'C', 'A', 'M'});
    EXPECT_EQ(m_control.GetFilter().GetText(), "CAM");
    EXPECT_FALSE(m_control.GetLeaf("Fog.Start")->IsShown());
    // The filter ignores case and also matches a word deeper in the path: "CAM" finds
    // "CamDistance" below Fog. "Scale" holds "ca" but not "cam" and drops out.
    EXPECT_TRUE(m_control.GetLeaf("Fog.CamDistance")->IsShown());
    EXPECT_FALSE(m_control.GetLeaf("Scale")->IsShown());
    SetModifiers(false, false);
    Select({"Fog", "CamDistance"}, 0);
    SetModifiers(true, false);
    // Control with the period types a dot into the filter. F1 has no character to type and is
    // ignored.
    Keys({VK_OEM_PERIOD, VK_F1});
    EXPECT_EQ(m_control.GetFilter().GetText(), "CAM.");
    SetModifiers(false, false);
    // Without Control, Backspace takes off the last character, and Delete below clears the whole
    // text. The selection stays on its parameter through both, even though more lines become
    // visible.
    Keys({VK_BACK});
    EXPECT_EQ(m_control.GetFilter().GetText(), "CAM");
    EXPECT_EQ(m_control.GetSelectedPath(), "Fog.CamDistance");
    Keys({VK_DELETE});
    EXPECT_EQ(m_control.GetFilter().GetText(), "");
    EXPECT_TRUE(m_control.GetLeaf("Scale")->IsShown());
    EXPECT_EQ(m_control.GetSelectedPath(), "Fog.CamDistance");
    SetModifiers(true, false);
    Keys({'S', VK_OEM_PERIOD, VK_OEM_PERIOD, VK_OEM_MINUS});
    EXPECT_EQ(m_control.GetFilter().GetText(), "S._") << "a second dot in a row disappears";
}

TEST_F(TuningPanelTest, FilterTextsAreRebuiltFromTheirWords)
{
    // Apply splits the text at the dots and joins the words again. Empty words vanish, so "A..B"
    // becomes "A.B" and "..." becomes nothing, but one dot after the last word stays so that
    // typing can go on. The first character that fits no word ends the reading: "A-B" keeps "A"
    // and the result is false.
    const struct
    {
        const char* szText;
        const char* szRebuilt;
        bool bWhole;
    } cases[] = {
        {"", "", true},          {"CAM", "CAM", true},     {"A.B", "A.B", true},  {"A..B", "A.B", true},
        {"A.", "A.", true},      {"...", "", true},        {".A", "A", true},     {"A-B", "A", false},
        {"A B", "A", false},     {"\xc3\xa9", "", false},
    };
    for (const auto& c : cases)
    {
        // SetText alone takes the text as it is; the rebuilt form is there after Apply, so the
        // order of the three calls matters.
        m_control.GetFilter().SetText(c.szText);
        EXPECT_EQ(m_control.GetFilter().Apply(), c.bWhole) << c.szText;
        EXPECT_EQ(m_control.GetFilter().GetText(), c.szRebuilt) << c.szText;
    }
}

TEST_F(TuningPanelTest, OtherKeysToggleDetailsBackgroundAndBranches)
{
    Load({"A.X 1"});
    Keys({'I'});
    // The details are shown from the start, so a single press turns them off.
    EXPECT_FALSE(m_control.IsDetailsShown());
    Keys({'Z'});
    // The parameter need not exist beforehand: it counts as 0, and the first Z makes it 1.
    EXPECT_EQ(Value("Tuning.EnableBackground"), 1.0f);
    Keys({'Z'});
    EXPECT_EQ(Value("Tuning.EnableBackground"), 0.0f);
    Select({"A"}, -1);
    Keys({VK_TAB});
    EXPECT_TRUE(m_control.GetRoot().GetChildBranch("A")->IsExpanded());
    Select({"A", "X"}, 0);
    Keys({VK_TAB});
    EXPECT_FALSE(m_control.GetLeaf("A.X")->IsExpanded()) << "Tab does nothing on a plain parameter";
}

TEST(TuningViewSettingsTest, ReadCreatesEveryNameInOrder)
{
    TuningControl control;
    // On an empty control the settings come from the defaults, and reading them creates the
    // parameters as a side effect. That is why FontScale is 1 and not the 0 a plain read would
    // create.
    TuningViewSettings settings = control.ReadViewSettings("Tuning");
    EXPECT_EQ(settings.FontScale, 1.0f);
    EXPECT_EQ(settings.ShowedParametersDispl, 0);
    EXPECT_EQ(settings.ActiveAdd.a, 1.0f);
    const TuningControl::CBranch* pTuning = control.GetRoot().GetChildBranch("Tuning");
    ASSERT_NE(pTuning, nullptr);
    std::vector<std::string> branches, leaves;
    for (const auto& entry : pTuning->GetBranches())
        branches.push_back(entry.first);
    for (const auto& entry : pTuning->GetLeaves())
        leaves.push_back(entry.first);
    // Branches and leaves keep the order in which they were created, which is not alphabetical.
    // Reordering the reads in ReadViewSettings would therefore reorder these lists.
    EXPECT_EQ(branches, (std::vector<std::string>{"Colors", "BackgroundDispl", "Pos"}));
    EXPECT_EQ(leaves, (std::vector<std::string>{"EnableBackground", "FontScale", "TabShift", "ShowedParametersDispl"}));
    const auto& colors = pTuning->GetBranches().front().second.GetBranches();
    EXPECT_EQ(colors.front().first, "ActiveAdd");
    EXPECT_EQ(colors.front().second.GetLeaves().front().first, "b");
    EXPECT_EQ(colors.back().first, "Filter");
    // The shell's set holds them all.
    TuningControl shell;
    ASSERT_TRUE(shell.LoadFromResource(106));
    // The same call on a loaded set takes the loaded numbers: 10 and 0.65 come from the resource,
    // not from the defaults.
    settings = shell.ReadViewSettings("Tuning");
    EXPECT_EQ(settings.Pos.x, 10.0f);
    EXPECT_TRUE(settings.EnableBackground);
    EXPECT_FLOAT_EQ(settings.ActiveAdd.b, 0.65f);
}

// ------------------------------------------------------------------------------------------------
// Drawing, read back from the quads of the queued text.

class TuningPanelDrawTest : public TuningPanelTest
{
protected:
    // The font is loaded once and shared by the drawing tests, which do not change it;
    // TearDownTestSuite deletes it.
    static void SetUpTestSuite()
    {
        // Without a device the glyph tables are filled all the same; the quads need nothing more.
        s_pFont = new BitmapFont();
        s_pFont->LoadFromResource("NEWFONT.FNT");
    }
    static void TearDownTestSuite() { delete s_pFont; }

    // One line of text put together from its quads: where it starts, its characters with the
    // blanks, and the colour of its first character.
    struct DrawnLine
    {
        float x;
        std::string text;
        D3DCOLOR firstColor;
    };

    // The queued texts by line top: the glyph of each quad is found by its texture corner.
    std::map<int, DrawnLine> DrawnLines(const TuningViewSettings& settings)
    {
        CachedText text;
        text.SetFont(s_pFont);
        m_control.Draw(text, settings);
        // Four vertices for each character, with room for one more than queued, so the buffer has
        // storage even when nothing was drawn.
        std::vector<CachedText::Vertex> vertices(4 * (text.GetQueuedCharacters() + 1));
        uint32_t quads = text.BuildVertices(vertices.data(), text.GetQueuedCharacters() + 1);
        std::map<std::pair<float, float>, char> glyphs;
        // Runs downwards so that, where two characters share a texture corner, the lower code is
        // stored last and wins.
        for (int c = 126; c >= 32; --c)
        {
            const BitmapFont::Glyph& glyph = s_pFont->GetGlyph(static_cast<unsigned char>(c));
            if (glyph.present)
                glyphs[{glyph.texCoords[0].x, glyph.texCoords[0].y}] = char(c);
        }
        std::map<int, DrawnLine> lines;
        for (uint32_t i = 0; i < quads; ++i)
        {
            const CachedText::Vertex& v = vertices[size_t(i) * 4];
            // The corner is the key and has to match the glyph's floats exactly. A corner that
            // belongs to no glyph in the table would give character 0.
            char c = glyphs[{v.u, v.v}];
            // Glyphs of one line start at different heights. Taking off each glyph's own offset
            // leads back to the common top of the line; without this a line would be scattered
            // over several keys.
            float top = v.y - s_pFont->GetGlyph(static_cast<unsigned char>(c)).yOffset * settings.FontScale;
            DrawnLine& line = lines[int(std::floor(top))];
            // The first quad of a line gives its start and colour, so the text has to arrive from
            // left to right in the order it was queued.
            if (line.text.empty())
            {
                line.x = v.x - s_pFont->GetGlyph(static_cast<unsigned char>(c)).xOffset * settings.FontScale;
                line.firstColor = v.color;
            }
            line.text += c;
        }
        return lines;
    }
    // Takes the blanks out, so the expected texts do not depend on the padding and spacing between
    // the parts.
    static std::string NoBlanks(std::string strText)
    {
        strText.erase(std::remove(strText.begin(), strText.end(), ' '), strText.end());
        return strText;
    }

    // Fixed settings with numbers that are easy to follow: the selected line is drawn at y = 400,
    // lines start at x = 100 and move 20 to the right with each level. The argument is how many
    // lines are shown above and below the selected one.
    static TuningViewSettings Settings(int shown)
    {
        TuningViewSettings settings;
        settings.ActiveAdd = D3DXCOLOR(0.5f, 0.5f, 0.5f, 1.0f);
        settings.Values = D3DXCOLOR(0.2f, 0.2f, 0.2f, 1.0f);
        settings.Leaves = settings.Branches = settings.Details = settings.Path = settings.Filter =
            D3DXCOLOR(0.2f, 0.2f, 0.2f, 1.0f);
        settings.TabShift = 20;
        settings.Pos = D3DXVECTOR2(100.0f, 400.0f);
        settings.ShowedParametersDispl = shown;
        return settings;
    }

    static BitmapFont* s_pFont;
};
BitmapFont* TuningPanelDrawTest::s_pFont = nullptr;

TEST_F(TuningPanelDrawTest, LinesAroundTheSelectionAndTheHeaderAboveThem)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= 28; ++i)
        lines.push_back(FormatString("P%02d %d", i, i));
    ParseLines(m_control, lines, 1);
    m_control.GetRoot().SetExpanded(true);
    // 30 lines: the root, P01 to P28 and the Tuning branch of the switch.
    *m_control.GetValuePtr("Tuning.EnableDraw") = 1.0f;
    m_control.MoveSelection(20);
    ASSERT_EQ(m_control.GetRoot().CountLines(), 30);
    ASSERT_EQ(m_control.GetSelectedPath(), "P19") << "line 1 is the Tuning branch";
    const float lineHeight = float(s_pFont->GetLineHeight());
    ASSERT_GT(lineHeight, 0.0f);

    TuningViewSettings settings = Settings(7);
    std::map<int, DrawnLine> drawn = DrawnLines(settings);
    ASSERT_EQ(drawn.size(), 1u + 15u) << "the header and lines 13 to 27";
    // The first line sits 7 line heights above the selected one and the header two more, hence -9.
    // The sum is cut to a whole number as the panel does with its line positions.
    const int header = int(std::trunc(-9.0f * lineHeight + 400.0f));
    ASSERT_EQ(drawn.count(header), 1u);
    EXPECT_EQ(drawn[header].text, "P19");
    for (int n = 13; n <= 27; ++n)
    {
        const int y = int(std::trunc(float(n - 20) * lineHeight + 400.0f));
        ASSERT_EQ(drawn.count(y), 1u) << n;
        const char* szDetails = n == 20 ? "(1.0000000000)" : "(..)";
        EXPECT_EQ(NoBlanks(drawn[y].text), FormatString("P%02d=%d.0000000000%s", n - 1, n - 1, szDetails)) << n;
        // 100 from Pos plus one TabShift of 20 for the first level; the text quads lie another
        // half pixel to the right.
        EXPECT_FLOAT_EQ(drawn[y].x, 120.5f) << n;
    }
}

TEST_F(TuningPanelDrawTest, SelectedLineShowsItsDetailsInActiveColours)
{
    Load({"A.Speed 2", "A.R 5 <0, 10>", "A.V[] 1; 2", "A.B 1 (bool)"});
    m_control.GetRoot().GetChildBranch("A")->SetExpanded(true);
    m_control.GetLeaf("A.V")->SetExpanded(true);
    m_control.GetFilter().SetText("");
    Select({"A", "Speed"}, 0);
    // 20 lines either way is more than the tree has, so the whole tree is drawn.
    std::map<int, DrawnLine> drawn = DrawnLines(Settings(20));
    std::vector<std::string> texts;
    // The map is ordered by y, so the texts come out from top to bottom with the header first.
    for (const auto& entry : drawn)
        texts.push_back(NoBlanks(entry.second.text));
    // Header, root, A, Speed, R, V, its two values, B, Tuning.
    EXPECT_EQ(texts, (std::vector<std::string>{"A.Speed", "---------", "-A", "Speed=2.0000000000(1.0000000000)",
                                               "R=5.0000000000(..)", "-V(..)", "[0]=1.0000000000", "[1]=2.0000000000",
                                               "B=true", "+Tuning"}));
    const int selectedY = int(std::trunc(400.0f));
    // Leaves 0.2 plus ActiveAdd 0.5 is 0.7, and 0.7 of 255 rounds to 179, which is B3. The line
    // below keeps 0.2, which is 51 or 33 in hexadecimal.
    EXPECT_EQ(drawn[selectedY].firstColor, 0xFFB3B3B3u) << "Leaves plus ActiveAdd";
    EXPECT_EQ(drawn[selectedY + int(s_pFont->GetLineHeight())].firstColor, 0xFF333333u);

    Select({"A", "R"}, 0);
    drawn = DrawnLines(Settings(20));
    EXPECT_EQ(NoBlanks(drawn[selectedY].text), "R=5.0000000000(1.0000000000[0.0000000000-10.0000000000])");
    Keys({'I'});
    drawn = DrawnLines(Settings(20));
    EXPECT_EQ(NoBlanks(drawn[selectedY].text), "R=5.0000000000(..)");
    SetModifiers(true, false);
    Keys({'S', 'P'});
    drawn = DrawnLines(Settings(20));
    // The first entry is the header. The filter "SP" leaves no line for A.R, so the selection has
    // moved on to A.Speed, and the filter text follows the path in parentheses.
    EXPECT_EQ(NoBlanks(drawn.begin()->second.text), "A.Speed(SP)");
}

TEST_F(TuningPanelDrawTest, BackgroundsSitBehindTheHeaderAndEveryLine)
{
    Load({"Speed 2"});
    CRecordingDevice device;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // The rectangles are drawn through the device manager's device at once, while the texts are
    // just queued. The recording device therefore sees the rectangles and nothing of the text.
    pManager->SetDevice(&device);
    TuningViewSettings settings = Settings(5);
    settings.EnableBackground = true;
    settings.BackgroundDispl = D3DXVECTOR2(2.0f, 1.0f);
    settings.BackgroundColor = D3DXCOLOR(0.0f, 0.0f, 1.0f, 0.5f);
    std::map<int, DrawnLine> drawn = DrawnLines(settings);
    // The header, the root, Speed and the Tuning branch.
    EXPECT_EQ(device.m_indexedDraws.size(), 4u);
    ASSERT_FALSE(device.m_indexedDraws.empty());
    // The last rectangle is Speed's, two lines below the selected root line (branches come first),
    // from the line's start to the end of its last text, widened by BackgroundDispl.
    const std::vector<BYTE>& data = GetFakeVertexBufferData(device.m_pStream0);
    const Font::RectVertex* pCorners = reinterpret_cast<const Font::RectVertex*>(data.data() + device.m_uStream0Offset);
    CachedText text;
    text.SetFont(s_pFont);
    float right = 120.0f;
    // Each part's width is cut to whole pixels before it is added, as the parts are placed one
    // after the other. The width of the joined text could come out different.
    for (const char* szPart : {"Speed = ", "2.0000000000", " ", "(..)"})
        right += float(int(text.GetTextWidth(szPart, 1.0f)));
    const float lineHeight = float(s_pFont->GetLineHeight());
    const float top = 400.0f + 2.0f * lineHeight;
    // Corner 0 is the top left and corner 3 the bottom right, so the widening by 2 and 1 is taken
    // off the first and added to the second.
    EXPECT_EQ(pCorners[0].x, 120.0f - 2.0f);
    EXPECT_EQ(pCorners[0].y, top - 1.0f);
    EXPECT_EQ(pCorners[3].x, right + 2.0f);
    EXPECT_EQ(pCorners[3].y, top + lineHeight + 1.0f);
    // Half of 255 rounds to 128, so the alpha is 80 in hexadecimal, and blue is full.
    EXPECT_EQ(pCorners[0].color, 0x800000FFu);
    // One less than the four rectangles: the root has an empty path, so the header has a
    // background but no characters.
    EXPECT_EQ(drawn.size(), 3u) << "the header holds the empty path of the root line";
    // The manager is one instance for the whole process and outlives the local device. Its objects
    // are released while the device is still set, and then the pointer is cleared so later tests
    // do not reach a device that is gone.
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
}

// ------------------------------------------------------------------------------------------------
// Save

class TuningSaveTest : public ::testing::Test
{
protected:
    // The file name is built from m_folder, so m_folder has to stay declared before m_strFile:
    // members are initialised in the order of their declaration.
    TuningSaveTest() : m_folder("TuningSaveTests"), m_strFile(m_folder.PathOf("values.txt")) {}
    // Deletes what Save can leave behind: the text, the temporary file and five backups. The body
    // runs before the members are destroyed, so this happens while m_folder still exists.
    ~TuningSaveTest() override
    {
        for (const char* szSuffix : {"", ".tmp", ".bak1", ".bak2", ".bak3", ".bak4", ".bak5"})
            DeleteFileA((m_strFile + szSuffix).c_str());
    }
    std::string Name(const char* szSuffix) const { return m_strFile + szSuffix; }
    void Put(const char* szSuffix, const std::string& strText)
    {
        // Binary mode keeps "\r\n" as it is written. The temporary stream is closed at the end of
        // the statement, so the file is complete before the next step.
        std::ofstream(Name(szSuffix), std::ios::binary) << strText;
    }
    std::string Get(const char* szSuffix) const { return ReadBytes(Name(szSuffix)); }
    // Also true for a folder of that name.
    bool Exists(const char* szSuffix) const { return GetFileAttributesA(Name(szSuffix).c_str()) != INVALID_FILE_ATTRIBUTES; }
    // Builds the tree whose saved form is c_szWritten. A.X and B are read here and so are written
    // as visible; A.I and F are not read and get the "#".
    void MakeControl()
    {
        ParseLines(m_control, {"A.X[] 1; 2.5 0.01 <0, 10> {half = 2.5}", "A.I 3 10 (int)", "B 0.25 <, 1> (-3)",
                               "F 1 (bool)", "%A", "%A.X[]"},
                   1);
        m_control.GetRoot().SetExpanded(true);
        m_control.GetValuePtr("A.X");
        m_control.GetValuePtr("B");
        m_control.SelectPath({"A", "X"}, 1);
    }

    CTempFolder m_folder;
    std::string m_strFile;
    TuningControl m_control;
};

// The parameters come first, then the open nodes with "%", and the selection last. Numbers get six
// decimals, and a step of 1 is left out, as with B and F. The selection holds the path without the
// value index, although the second value is selected.
const char* const c_szWritten =
    "A.X[] 1.000000; 2.500000 0.010000 <0.000000, 10.000000> {half = 2.500000}\r\n"
    "#A.I 3.000000 10.000000 (int)\r\n"
    "B 0.250000 <, 1.000000> (-3)\r\n"
    "#F 1.000000 (bool)\r\n"
    "%A \r\n"
    "%A.X[] \r\n"
    "(A.X) \r\n";

TEST_F(TuningSaveTest, WritesTheFormAndRotatesTheBackups)
{
    MakeControl();
    Put("", "old\r\n");
    for (int i = 1; i <= 5; ++i)
        Put(FormatString(".bak%d", i).c_str(), FormatString("backup %d", i));
    ASSERT_TRUE(m_control.Save(m_strFile));
    EXPECT_EQ(Get(""), c_szWritten);
    EXPECT_EQ(Get(".bak1"), "old\r\n");
    // Each backup moves up by one: "backup 1" is now in .bak2 and "backup 4" in .bak5, while the
    // former "backup 5" is gone.
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(Get(FormatString(".bak%d", i).c_str()), FormatString("backup %d", i - 1));
    EXPECT_FALSE(Exists(".tmp"));

    // Without earlier files the text simply takes the name; the saved file loads back the same.
    DeleteFileA(m_strFile.c_str());
    ASSERT_TRUE(m_control.Save(m_strFile));
    EXPECT_EQ(Get(""), c_szWritten);
    TuningControl reloaded;
    EXPECT_TRUE(reloaded.LoadFromFile(m_strFile));
    EXPECT_EQ(reloaded.GetSelectedPath(), "A.X");
    // The index is not part of the file, so after loading the heading of the vector is selected
    // and not the second value.
    EXPECT_EQ(reloaded.GetSelectedValueIndex(), -1);
    EXPECT_TRUE(reloaded.GetLeaf("A.X")->IsExpanded());
}

TEST_F(TuningSaveTest, FailuresKeepTheOldTextAndSayWhy)
{
    MakeControl();
    // A folder where the temporary file goes: nothing happens.
    Put("", "old\r\n");
    // A folder of that name keeps the temporary file from being created. Save gives up before it
    // touches the old text.
    ASSERT_TRUE(CreateDirectoryA(Name(".tmp").c_str(), nullptr));
    CLogWatch tmpWatch;
    EXPECT_FALSE(m_control.Save(m_strFile));
    EXPECT_EQ(Get(""), "old\r\n");
    EXPECT_EQ(tmpWatch.Count("cannot create"), 1);
    RemoveDirectoryA(Name(".tmp").c_str());

    // A non-empty folder as the oldest backup cannot be deleted: the rotation stops.
    Put(".bak1", "backup 1");
    ASSERT_TRUE(CreateDirectoryA(Name(".bak5").c_str(), nullptr));
    const std::string strInner = Name(".bak5") + "\\inner.txt";
    std::ofstream(strInner) << "x";
    CLogWatch deleteWatch;
    EXPECT_FALSE(m_control.Save(m_strFile));
    EXPECT_EQ(Get(""), "old\r\n");
    // The rotation starts at the oldest backup, so a failure there comes before any other file has
    // moved.
    EXPECT_EQ(Get(".bak1"), "backup 1");
    EXPECT_EQ(Get(".tmp"), c_szWritten) << "the new text waits in the temporary file";
    EXPECT_EQ(deleteWatch.Count("cannot delete"), 1);
    DeleteFileA(strInner.c_str());
    RemoveDirectoryA(Name(".bak5").c_str());

    // The file held open without delete sharing cannot be replaced.
    HANDLE hFile = CreateFileA(m_strFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    CLogWatch replaceWatch;
    // The handle shares reading only. Windows then refuses to rename or replace the file while it
    // is open, although the new text is already complete in the temporary file.
    EXPECT_FALSE(m_control.Save(m_strFile));
    CloseHandle(hFile);
    EXPECT_EQ(Get(""), "old\r\n");
    EXPECT_EQ(Get(".tmp"), c_szWritten);
    EXPECT_EQ(replaceWatch.Count("cannot replace"), 1);
    // With the handle closed the same call goes through. The temporary file left from the failed
    // attempt is no obstacle; it is written anew.
    EXPECT_TRUE(m_control.Save(m_strFile));
    EXPECT_EQ(Get(""), c_szWritten);
    EXPECT_EQ(Get(".bak1"), "old\r\n");
}

// Every number of every parameter, exactly (hexadecimal floats), depth first.
void ExactBranch(const TuningControl::CBranch& branch, const std::string& strPath, std::string& strOut)
{
    // The hexadecimal form shows a float's bits without rounding, so equal texts mean equal
    // numbers. A decimal form with few digits would hide small losses.
    auto exact = [](float f) { return FormatString("%a", double(f)); };
    for (const auto& entry : branch.GetBranches())
        ExactBranch(entry.second, strPath + entry.first + ".", strOut);
    for (const auto& entry : branch.GetLeaves())
    {
        const TuningControl::CDescription& d = entry.second.GetDescription();
        strOut += strPath + entry.first + "=";
        for (const TuningControl::CValue& value : entry.second.GetValueList())
            strOut += exact(value.GetValue()) + ";";
        strOut += FormatString(" e%d", d.m_stepExponent);
        // A limit is written out just when its flag is set, so "<0, >" and "<0, 1>" differ here
        // even if the unused field holds some number.
        if (d.m_bHasMin)
            strOut += " min " + exact(d.m_min);
        if (d.m_bHasMax)
            strOut += " max " + exact(d.m_max);
        for (const auto& candidate : d.m_candidates)
            strOut += " {" + candidate.first + "=" + exact(candidate.second) + "}";
        strOut += "\n";
    }
}

std::string Exact(const TuningControl& control)
{
    std::string strOut;
    ExactBranch(control.GetRoot(), "", strOut);
    return strOut;
}

TEST_F(TuningSaveTest, WhatIsWrittenLoadsBackWholeAndEqual)
{
    // Numbers "%.10f" and "%f" wrote as zeros, lines longer than the loaders' 1023 characters, and
    // a value the program made infinite, which no kind of line reads.
    const float c_values[] = {0.1f, 1e-7f, 4.9e-7f, -3e-9f, 1e-11f, 1.17549435e-38f, 1.4e-45f, -3.4028235e38f,
                              1234567.8f, 16777216.0f, 1.0f / 3.0f, 5.0f, -0.0001f};
    std::string strVector = "V[]";
    // Nine significant digits are enough to tell any two floats apart, so the values reach the
    // parser as they stand in the table.
    for (size_t i = 0; i < sizeof(c_values) / sizeof(c_values[0]); ++i)
        strVector += (i ? "; " : " ") + FormatString("%.9g", double(c_values[i]));
    std::string strMany = "Many[] 0";
    for (int i = 1; i < 300; ++i)
        strMany += FormatString("; %.9g", 1.0 / (i + 7));
    std::string strDeep;
    // The names add up to 10 * 7 + 90 * 8 + 50 * 9 = 1240 characters, so this line passes 1023 by
    // its path alone. Many gets there by its 300 values.
    for (int i = 0; i < 150; ++i)
        strDeep += "level" + std::to_string(i) + ".";
    ParseLines(m_control, {strVector + " 1e-9 <1e-12, 3e38> {tiny = 1e-9} {third = 0.333333343}", strMany,
                           strDeep + "Leaf 2e-12 <-1e-20, >", "Ordinary 0.5 0.1 <0, 1>", "Infinite 1", "After 7"},
               1);
    *m_control.GetValuePtr("Infinite") = -std::numeric_limits<float>::infinity();
    // Taken before Save, so that a change Save made to the tree itself would show up as a
    // difference later.
    const std::string strBefore = Exact(m_control);
    CLogWatch log;
    ASSERT_TRUE(m_control.Save(m_strFile));
    EXPECT_EQ(Unstamped(log), "Tuning: Infinite holds minus infinity, saved as -3.40282e+38\n");

    // Six decimals where they read back the same, enough digits where they do not.
    const std::string strText = Get("");
    EXPECT_NE(strText.find("Ordinary 0.500000 0.100000 <0.000000, 1.000000>\r\n"), std::string::npos) << strText;
    EXPECT_NE(strText.find("V[] 0.100000; 1.00000001e-07; 4.89999991e-07; -3.00000003e-09; 9.99999996e-12;"),
              std::string::npos);
    EXPECT_NE(strText.find("{tiny = 9.99999972e-10}"), std::string::npos);
    // The largest negative float written out in full. It reads back exactly, so the form with six
    // decimals is kept despite its length. Infinite was read through its pointer and has no "#"
    // before it.
    EXPECT_NE(strText.find("\r\nInfinite -340282346638528859811704183484516925440.000000\r\n"), std::string::npos);

    for (int loader = 0; loader < 2; ++loader)
    {
        SCOPED_TRACE(loader ? "Load" : "LoadFromFile");
        TuningControl reloaded;
        CLogWatch loadLog;
        // The file exists, so Load does not go on to resource 999. Both loaders must take the same
        // file without a word in the log.
        EXPECT_TRUE(loader ? reloaded.Load(m_strFile, 999) : reloaded.LoadFromFile(m_strFile));
        EXPECT_EQ(Unstamped(loadLog), "");
        const std::string strAfter = Exact(reloaded);
        std::string strExpected = strBefore;
        const size_t nInfinite = strExpected.find("Infinite=");
        // Swaps the one line that is meant to differ: minus infinity comes back as the largest
        // negative float, with the default step of 1, exponent 0. The rest must be equal bit for
        // bit.
        strExpected.replace(nInfinite, strExpected.find('\n', nInfinite) - nInfinite,
                            "Infinite=" + FormatString("%a", double(-FLT_MAX)) + "; e0");
        EXPECT_EQ(strAfter, strExpected);
    }
}
}
