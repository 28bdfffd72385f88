// The tuning panel's logic: the keys that move the selection and edit values, the name filter and
// the panel's view settings. Its drawing stands above the text layer (Graphics/Tuning).
#include "Engine/TuningControl.h"

#include "Engine/WinUtils.h"
#include "Utils/Tuning/TuningGrammar.h"

#include <windows.h>

#include <cmath>

using namespace TuningGrammar;

namespace
{
const char* const c_szEnableDraw = "Tuning.EnableDraw";
const char* const c_szEnableBackground = "Tuning.EnableBackground";

// Empty words are kept: "a..b" gives "a", "" and "b", and "a." gives "a" and "". An empty path
// gives no words instead of one empty word, which SelectPath takes as "keep the current line".
std::vector<std::string> SplitPath(const std::string& strPath)
{
    std::vector<std::string> words;
    if (strPath.empty())
        return words;
    size_t start = 0;
    for (;;)
    {
        size_t end = strPath.find('.', start);
        words.push_back(strPath.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return words;
        start = end + 1;
    }
}

// Values far beyond the int range give its ends, not undefined behaviour.
int TruncToInt(float value)
{
    // The negated comparison is also true for NaN, which fails every ordering test, so NaN lands
    // here and becomes 0 while the other values become the lowest int.
    if (!(value > -2147483648.0f))
        return std::isnan(value) ? 0 : (-2147483647 - 1);
    // As a float the literal rounds up to 2147483648, the first value that int cannot hold; the
    // next float below it, 2147483520, still converts.
    return value >= 2147483647.0f ? 2147483647 : int(value);
}

// The high bit of GetKeyState tells that the key is down; the low bit is a toggle state and is
// masked off.
bool IsKeyDown(int key)
{
    return (GetKeyState(key) & 0x8000) != 0;
}
}

// ------------------------------------------------------------------------------------------------
// Selection

void TuningControl::MoveSelection(int delta)
{
    // The old mark is cleared through the root, not through m_pSelectedNode. Callers pass a delta
    // of 0 to look the current line up again after the tree has changed.
    m_root.ClearSelection();
    const int count = m_root.CountLines();
    // The sum is taken in 64 bits so that it cannot overflow before it is clamped.
    long long line = (long long)m_selectedLine + delta;
    if (line >= count - 1)
        line = count - 1;
    if (line < 1)
        line = 0;
    m_selectedLine = int(line);
    // The path and value index are stored along with the line, because the line number may name
    // another node once the tree is filtered or expanded; ReselectByPath starts from them.
    CLineRef ref = m_root.GetLine(m_selectedLine, std::string());
    m_pSelectedNode = ref.m_pNode;
    m_selectedValueIndex = ref.m_valueIndex;
    m_strSelectedPath = ref.m_strPath;
    if (!m_pSelectedNode)
        return;
    m_pSelectedNode->SetSelected(true);
    if (m_pSelectedNode->IsLeaf())
        static_cast<CLeaf*>(m_pSelectedNode)->SetSelectedValueIndex(m_selectedValueIndex);
}

// With no words the line number stays as it is and MoveSelection looks it up again in the current
// tree.
void TuningControl::SelectPath(const std::vector<std::string>& words, int valueIndex)
{
    if (!words.empty())
    {
        // The last word is the target itself, so for "a.b.c" the count passed is 2. Expanding
        // comes before FindLine so that the line number is taken from the tree as it will be
        // shown.
        m_root.ExpandPath(words, words.size() - 1);
        m_selectedLine = m_root.FindLine(words, valueIndex);
    }
    MoveSelection(0);
}

// Line numbers shift throughout the tree here, so the selection goes back to the top and does not
// follow the old path.
void TuningControl::SetExpandedAll(bool bExpanded)
{
    m_root.SetExpandedAll(bExpanded);
    m_selectedLine = 0;
    MoveSelection(0);
}

// SplitPath makes its own copies of the words, so MoveSelection may overwrite m_strSelectedPath
// while they are in use.
void TuningControl::ReselectByPath()
{
    SelectPath(SplitPath(m_strSelectedPath), m_selectedValueIndex);
}

// ------------------------------------------------------------------------------------------------
// Keys

void TuningControl::NotifyLeaf(CLeaf* pLeaf)
{
    // The notification carries the leaf's first value even when another value of a vector was
    // edited. Its path is the one stored by the last MoveSelection, so callers notify before they
    // move the selection.
    pLeaf->Unhide();
    NotifyChange(pLeaf->GetValueList().front().GetValue(), m_strSelectedPath);
}

void TuningControl::OnKeyDown(unsigned key)
{
    // With drawing off the panel ignores its keys, except the one that can turn drawing on again.
    if (*GetValuePtr(c_szEnableDraw) == 0.0f && key != 'X')
        return;
    // Control is tested first, so Control and Shift together edit the filter. With Shift alone,
    // keys other than Delete are dropped and do not reach OnPanelKey.
    if (IsKeyDown(VK_CONTROL))
        OnFilterKey(key);
    else if (IsKeyDown(VK_SHIFT))
    {
        if (key == VK_DELETE)
            OnShiftDelete();
    }
    else
        OnPanelKey(key);
}

void TuningControl::OnFilterKey(unsigned key)
{
    // Virtual key codes of letters and digits equal their upper-case ASCII codes, so the cast is
    // enough and letters enter the filter in upper case.
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        m_pFilter->AppendChar(char(key));
    else if (key == VK_OEM_PERIOD)
        m_pFilter->AppendChar('.');
    else if (key == VK_OEM_MINUS)
        m_pFilter->AppendChar('_');
    else
        return;
    m_pFilter->Apply();
    MoveSelection(0);
}

void TuningControl::OnShiftDelete()
{
    if (!m_pSelectedNode)
        return;
    // An index of 0 or more on a vector names one of its values, and just that value goes. A
    // branch, a plain leaf or the vector's own line (index -1) is hidden as a whole.
    if (m_pSelectedNode->IsLeaf() && m_selectedValueIndex >= 0 && static_cast<CLeaf*>(m_pSelectedNode)->IsVector())
    {
        CLeaf* pLeaf = static_cast<CLeaf*>(m_pSelectedNode);
        pLeaf->RemoveValue(m_selectedValueIndex);
        NotifyLeaf(pLeaf);
    }
    else
        m_pSelectedNode->Hide();
    MoveSelection(0);
}

void TuningControl::OnPanelKey(unsigned key)
{
    // Both pointers stay null when a branch or nothing is selected, so the cases below test them
    // before use.
    CLeaf* pLeaf = m_pSelectedNode && m_pSelectedNode->IsLeaf() ? static_cast<CLeaf*>(m_pSelectedNode) : nullptr;
    CValue* pValue = pLeaf ? pLeaf->GetValue(m_selectedValueIndex) : nullptr;
    switch (key)
    {
    case 'A': MoveSelection(1); return;
    case 'Q': MoveSelection(-1); return;
    case 'I': m_bDetails = !m_bDetails; return;
    case VK_F5: SetExpandedAll(true); return;
    case VK_F6: SetExpandedAll(false); return;
    case VK_TAB:
        // Branches and a vector's own line can be opened and closed; on a plain leaf or a single
        // vector value the key does nothing.
        if (m_pSelectedNode && (!pLeaf || (pLeaf->IsVector() && m_selectedValueIndex == -1)))
        {
            m_pSelectedNode->SetExpanded(!m_pSelectedNode->IsExpanded());
            MoveSelection(0);
        }
        return;
    case 'E':
    case 'D':
        if (pLeaf)
            pLeaf->ChangeStepExponent(key == 'E' ? 1 : -1);
        return;
    case VK_ADD:
        if (pLeaf && pLeaf->IsVector() && pLeaf->IsExpanded())
        {
            // The leaf is reported while m_strSelectedPath still names it; the move down one line
            // comes last.
            pLeaf->InsertValue(m_selectedValueIndex);
            NotifyLeaf(pLeaf);
            MoveSelection(1);
        }
        return;
    case VK_BACK:
        if (!m_pFilter->GetText().empty())
        {
            m_pFilter->RemoveLastChar();
            m_pFilter->Apply();
        }
        // The path is selected again even if the filter was already empty, which expands the tree
        // down to it.
        ReselectByPath();
        return;
    case VK_DELETE:
        m_pFilter->Clear();
        m_pFilter->Apply();
        ReselectByPath();
        return;
    case 'X':
    {
        // A nonzero setting counts as on, so 0.5 turns into 0 and the next press gives 1. The
        // change is reported under the setting's own name, not the selected path.
        float* pEnable = GetValuePtr(c_szEnableDraw);
        *pEnable = *pEnable == 0.0f ? 1.0f : 0.0f;
        NotifyChange(*pEnable, c_szEnableDraw);
        return;
    }
    case 'Z':
    {
        float* pEnable = GetValuePtr(c_szEnableBackground);
        *pEnable = *pEnable == 0.0f ? 1.0f : 0.0f;
        return;
    }
    default:
        // Value keys come last, so a key handled above never edits a value. A non-null pValue
        // implies a non-null pLeaf.
        if (pValue)
            OnValueKey(key, pLeaf, pValue);
        return;
    }
}

void TuningControl::OnValueKey(unsigned key, CLeaf* pLeaf, CValue* pValue)
{
    if (key == 'W' || key == 'S')
    {
        pLeaf->StepValue(m_selectedValueIndex, key == 'W' ? 1 : -1);
        NotifyLeaf(pLeaf);
    }
    else if (key == 'N')
    {
        // Candidate mode can always be left but is entered only if the description lists
        // candidates.
        pValue->SetCandidateMode(!pValue->IsCandidateMode() && !pLeaf->GetDescription().m_candidates.empty());
        NotifyLeaf(pLeaf);
    }
    else if ((key >= '0' && key <= '9') || key == VK_OEM_MINUS || key == VK_SUBTRACT || key == VK_OEM_PERIOD)
    {
        // Typed characters just collect in the edit text; the leaf is not reported until Return
        // has them parsed.
        pLeaf->Unhide();
        pValue->AppendEditText(key == VK_OEM_PERIOD ? '.' : (key >= '0' && key <= '9') ? char(key) : '-');
    }
    else if (key == VK_RETURN)
    {
        pLeaf->Unhide();
        pValue->ParseEditText();
        NotifyLeaf(pLeaf);
    }
}

// ------------------------------------------------------------------------------------------------
// Filter

bool TuningControl::CVisibleFilter::Apply()
{
    // The parse action appends to m_words directly, so the words of the previous call must go
    // first.
    m_words.clear();
    auto appendWord = [this](const PosIterator& first, const PosIterator& last) { m_words.emplace_back(first, last); };
    // One word, then any number of "." each with an optional word: no part can match empty
    // text in a loop, and no word is read twice by backtracking.
    const auto word = sp::lexeme_d[(+word_char)[appendWord]];
    PosIterator stop;
    bool bHit = PhraseParse(m_strText, "Filter", !word >> *('.' >> !word), stop);
    // Text that stops the parser makes the result false, but the words before it still count:
    // "AB-C" filters by "AB", and the text is rewritten to that.
    bool bWhole = bHit && OnlySpaceLeft(stop);

    m_pRoot->ClearOpenedByFilter();
    m_pRoot->ApplyFilter(m_words);

    std::string strText;
    // Rebuilding from the words drops empty parts: ".A..B" becomes "A.B".
    for (size_t i = 0; i < m_words.size(); ++i)
        strText += (i ? "." : "") + m_words[i];
    // A final dot is kept so that the next typed letter starts a new word; without it "A."
    // followed by "B" would become "AB". A lone "." has no word and is cleared.
    if (!m_words.empty() && !m_strText.empty() && m_strText.back() == '.')
        strText += ".";
    m_strText = strText;
    return bWhole;
}

// ------------------------------------------------------------------------------------------------
// View settings

TuningViewSettings TuningControl::ReadViewSettings(const std::string& strPrefix)
{
    TuningViewSettings settings;
    // With the prefix "Tuning" and the name "Path" the blue part is read from
    // "Tuning.Colors.Path.b". Alpha has no setting and is fixed at opaque.
    auto readColor = [&](const char* szName, D3DXCOLOR& color) {
        const std::string strBase = strPrefix + ".Colors." + szName + ".";
        color.b = *GetValuePtr(strBase + "b");
        color.g = *GetValuePtr(strBase + "g");
        color.r = *GetValuePtr(strBase + "r");
        color.a = 1.0f;
    };
    readColor("ActiveAdd", settings.ActiveAdd);
    readColor("Branches", settings.Branches);
    readColor("Leaves", settings.Leaves);
    readColor("Values", settings.Values);
    readColor("Details", settings.Details);
    readColor("BackgroundColor", settings.BackgroundColor);
    readColor("Path", settings.Path);
    readColor("Filter", settings.Filter);
    settings.EnableBackground = *GetValuePtr(strPrefix + ".EnableBackground") != 0.0f;
    settings.BackgroundDispl.y = *GetValuePtr(strPrefix + ".BackgroundDispl.y");
    settings.BackgroundDispl.x = *GetValuePtr(strPrefix + ".BackgroundDispl.x");
    settings.FontScale = *GetValueOrDefault(strPrefix + ".FontScale", 1.0f);
    // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    settings.TabShift = TruncToInt(*GetValuePtr(strPrefix + ".TabShift"));
    settings.Pos.y = *GetValuePtr(strPrefix + ".Pos.y");
    settings.Pos.x = *GetValuePtr(strPrefix + ".Pos.x");
    settings.ShowedParametersDispl = TruncToInt(*GetValuePtr(strPrefix + ".ShowedParametersDispl"));
    return settings;
}
