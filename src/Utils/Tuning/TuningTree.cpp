// The tuning parameter tree: descriptions, values and the branch and leaf nodes with their walks.
// The walks recurse per level; names are limited to MaxNameDepth levels, so the stack is bounded.
#include "Engine/TuningControl.h"

#include "Engine/Log.h"
#include "Engine/WinUtils.h"
#include "Utils/Tuning/TuningGrammar.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

using namespace TuningGrammar;

namespace
{
// The step exponents whose steps a float holds and "%.10f" writes back readably.
const int c_minStepExponent = -10;
const int c_maxStepExponent = 38;

float ClampToFloat(double value)
{
    // Without this test a not-a-number would come out as FLT_MAX, because std::min keeps its first
    // argument when the comparison fails.
    if (std::isnan(value))
        return 0.0f;
    // The limits are applied in double because converting a double beyond the float range to float
    // is undefined.
    return static_cast<float>(std::max(-double(FLT_MAX), std::min(double(FLT_MAX), value)));
}

// A number as Save writes it: six decimals, the form of the shipped files, where the parser reads
// them back as the same float, else nine significant digits, which always do ("%.10f" made
// 1e-11 "0.0000000000"). Infinity and not-a-number have no form the parser reads, and the line
// would be lost with everything a stopping load leaves after it: the nearest finite value is
// written instead (logged).
std::string FormatSavedNumber(float fValue, const std::string& strPath)
{
    if (!std::isfinite(fValue))
    {
        const float fWritten = std::isnan(fValue) ? 0.0f : std::copysign(FLT_MAX, fValue);
        g_log.Printf("Tuning: %s holds %s, saved as %g\n", strPath.c_str(), std::isnan(fValue) ? "no number" :
                     fValue > 0 ? "infinity" : "minus infinity", double(fWritten));
        fValue = fWritten;
    }
    const std::string strFixed = FormatString("%f", double(fValue));
    if (TuningGrammar::ReadsBackAs(strFixed, fValue))
        return strFixed;
    return FormatString("%.9g", double(fValue));
}

std::string ChildPath(const std::string& strPath, const std::string& strName)
{
    // The root has an empty path, so its children get their bare name without a leading dot.
    return strPath.empty() ? strName : strPath + "." + strName;
}

// Changes a to z and leaves other bytes alone, whatever the locale, so the bytes of a UTF-8 name
// pass through intact. ApplyFilter compares its words with this form, so the words must arrive in
// upper case.
std::string ToUpperAscii(const std::string& strText)
{
    std::string strUpper(strText);
    for (char& c : strUpper)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return strUpper;
}
}

// ------------------------------------------------------------------------------------------------
// CDescription

void TuningControl::CDescription::Reset()
{
    *this = CDescription();
}

void TuningControl::CDescription::Normalize()
{
    if (m_type == TypeInt)
    {
        // An int steps by at least 1 and matches its candidates within 0.5: a step exponent of -2
        // becomes 0, so GetStep gives 1 rather than 0.01.
        m_stepExponent = std::max(m_stepExponent, 0);
        m_precision = std::max(m_precision, 0);
    }
    else if (m_type == TypeBool)
    {
        m_stepExponent = 0;
        m_precision = 0;
    }
}

float TuningControl::CDescription::GetStep() const
{
    // Exponent -2 gives 0.01 and 3 gives 1000. The clamp matters for exponents that did not pass
    // through ChangeStepExponent: 10 to the power of 40 does not fit a float.
    return ClampToFloat(std::pow(10.0, double(m_stepExponent)));
}

// ------------------------------------------------------------------------------------------------
// CValue

TuningControl::CValue::CValue(float value, const CDescription* pDescription, bool bCandidatesAllowed)
    : m_savedValue(value), m_value(value), m_pDescription(pDescription), m_bCandidatesAllowed(bCandidatesAllowed)
{
    // Done in the body because FindCandidate reads m_value and m_pDescription, which must be set
    // by then. The description is borrowed and must outlive the value. Unlike Set, the constructor
    // does not apply the limits.
    m_bCandidateMode = bCandidatesAllowed && FindCandidate() >= 0;
}

void TuningControl::CValue::Set(float value)
{
    // The maximum is applied after the minimum and wins if the two cross: with a minimum of 5 and
    // a maximum of 3, both 1 and 7 end as 3. The bool rule comes last, so a bool ends as 0 or 1
    // whatever its limits are. The saved value is left alone, which lets IsModified see the
    // change.
    m_value = value;
    if (m_pDescription->m_bHasMin)
        m_value = std::max(m_value, m_pDescription->m_min);
    if (m_pDescription->m_bHasMax)
        m_value = std::min(m_value, m_pDescription->m_max);
    if (m_pDescription->m_type == TypeBool)
        m_value = std::fabs(m_value) > 1e-10f ? 1.0f : 0.0f;
}

int TuningControl::CValue::FindCandidate() const
{
    // Half a unit of the place the precision names: precision -2 gives 0.005, so 1.004 matches a
    // candidate at 1 and 1.006 does not. If several candidates lie within reach, the first in the
    // list is taken, not the nearest.
    const double tolerance = 0.5 * std::pow(10.0, double(m_pDescription->m_precision));
    const std::vector<std::pair<std::string, float>>& candidates = m_pDescription->m_candidates;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (std::fabs(double(candidates[i].second) - double(m_value)) < tolerance)
            return int(i);
    return -1;
}

void TuningControl::CValue::SetCandidateByIndex(int index)
{
    const std::vector<std::pair<std::string, float>>& candidates = m_pDescription->m_candidates;
    // An index outside the list changes nothing. The number goes through Set, so a candidate
    // beyond the limits is clamped like any other value.
    if (index >= 0 && size_t(index) < candidates.size())
        Set(candidates[size_t(index)].second);
}

// Text being edited has priority, then the name of the matching candidate, then the form of the
// type. An int is cut toward zero for display: 2.9 shows as 2 while m_value keeps 2.9.
std::string TuningControl::CValue::ToString() const
{
    if (!m_strEditText.empty())
        return m_strEditText;
    if (m_bCandidateMode)
    {
        int index = FindCandidate();
        return index < 0 ? "--Undefined--" : m_pDescription->m_candidates[size_t(index)].first;
    }
    if (m_pDescription->m_type == TypeInt)
    {
        // Values beyond the int range show their sign's end of it instead of undefined behaviour.
        double truncated = std::trunc(double(m_value));
        int shown = truncated >= 2147483647.0 ? 2147483647 : truncated <= -2147483648.0 ? (-2147483647 - 1) : int(truncated);
        return FormatString("%i", shown);
    }
    if (m_pDescription->m_type == TypeBool)
        return std::fabs(m_value) > 1e-10f ? "true" : "false";
    return GetValueText();
}

std::string TuningControl::CValue::GetValueText() const
{
    return FormatString("%.10f", double(m_value));
}

bool TuningControl::CValue::ParseEditText()
{
    if (m_strEditText.empty())
        return false;
    // Numbers beyond the float range are taken as the largest float, so nothing typed makes an
    // infinity that a saved file could not read back.
    double number = 0.0;
    bool bNumber = false;
    auto take = [&](double value) {
        number = value;
        bNumber = true;
    };
    PosIterator stop;
    bool bHit = PhraseParse(m_strEditText, "ValueCandidate", sp::real_p[take], stop);
    // A number the parser delivered is set even if the rest of the text does not fit, so the
    // function can return false with the value already changed.
    if (bNumber)
        Set(ClampToFloat(number));
    m_strEditText.clear();
    m_bCandidateMode = false;
    return bHit && OnlySpaceLeft(stop);
}

// ------------------------------------------------------------------------------------------------
// CLeaf

void TuningControl::CLeaf::SetDescription(const CDescription& description)
{
    // The values point at m_description, so it is overwritten in place and they see the new limits
    // and candidates at once. Their numbers are not clamped again until the next CValue::Set.
    m_description = description;
    m_description.Normalize();
}

void TuningControl::CLeaf::Set(const CDescription& description, const std::vector<float>& values)
{
    // The description must be in place first, because the constructor of each value searches its
    // candidates.
    SetDescription(description);
    m_values.clear();
    for (float value : values)
        m_values.emplace_back(value, &m_description, true);
    // A leaf needs at least one value: GetValuePtr and SaveValues call front() without a test.
    // RemoveValue keeps to the same rule.
    if (m_values.empty())
        m_values.emplace_back(0.0f, &m_description, true);
    // The selection survives an update but is pulled back into range: with value 4 selected and
    // two values left, it becomes 1.
    if (m_selectedValue >= int(m_values.size()))
        m_selectedValue = int(m_values.size()) - 1;
}

TuningControl::CValue* TuningControl::CLeaf::GetValue(int index)
{
    return index >= 0 && size_t(index) < m_values.size() ? &m_values[size_t(index)] : nullptr;
}

float* TuningControl::CLeaf::GetValuePtr()
{
    // Asking for the value counts as use: with the hidden flag cleared and the first value marked
    // as read, SaveValues writes the line without its leading "#".
    m_description.m_bHidden = false;
    m_values.front().MarkRead();
    return m_values.front().GetValuePtr();
}

// Returns copies, so a caller must ask again to see later edits. It clears the hidden flag and
// marks the values as read, as GetValuePtr does for the first one.
std::vector<float> TuningControl::CLeaf::GetValues()
{
    m_description.m_bHidden = false;
    std::vector<float> values;
    for (CValue& value : m_values)
    {
        value.MarkRead();
        values.push_back(value.GetValue());
    }
    return values;
}

void TuningControl::CLeaf::ChangeStepExponent(int delta)
{
    // The sum is formed in long long, so a large delta cannot overflow int before the clamp.
    long long exponent = (long long)m_description.m_stepExponent + delta;
    m_description.m_stepExponent = int(std::max<long long>(c_minStepExponent, std::min<long long>(c_maxStepExponent, exponent)));
    // The clamp lets negative exponents through, which only suit floats. For an int at step 1, a
    // delta of -1 gives -1 here and Normalize brings it back to 0.
    m_description.Normalize();
}

void TuningControl::CLeaf::StepValue(int index, int direction)
{
    CValue* pValue = GetValue(index);
    if (!pValue)
        return;
    if (pValue->IsCandidateMode())
    {
        int count = int(m_description.m_candidates.size());
        if (count == 0)
            return;
        int current = pValue->FindCandidate();
        // Wraps in both directions; the second modulo is needed because % keeps the sign in C++.
        // With 3 candidates, going back from 0 gives -1, then 2. If no candidate matches, current
        // is -1 and a step forward lands on the first.
        int next = ((current + direction) % count + count) % count;
        pValue->Set(m_description.m_candidates[size_t(next)].second);
        return;
    }
    // Calculated in double and clamped, so stepping up at the end of the float range stays at
    // FLT_MAX instead of reaching infinity.
    double stepped = double(pValue->GetValue()) + double(m_description.GetStep()) * direction;
    pValue->Set(ClampToFloat(stepped));
}

void TuningControl::CLeaf::InsertValue(int index)
{
    // The new value goes after the one at index, so -1 is valid and inserts at the front.
    if (index < -1 || index >= int(m_values.size()))
        return;
    m_values.insert(m_values.begin() + (index + 1), CValue(0.0f, &m_description, true));
}

void TuningControl::CLeaf::RemoveValue(int index)
{
    // The last remaining value cannot be removed, since other methods rely on front().
    if (m_values.size() >= 2 && index >= 0 && size_t(index) < m_values.size())
        m_values.erase(m_values.begin() + index);
}

bool TuningControl::CLeaf::IsModified() const
{
    if (!m_bShown)
        return false;
    for (const CValue& value : m_values)
        if (std::fabs(double(value.GetValue()) - double(value.GetSavedValue())) > 1.1920929e-7)
            return true;
    return false;
}

int TuningControl::CLeaf::CountLines() const
{
    if (!IsShown())
        return 0;
    // An expanded vector of 3 values takes 4 lines: a heading and one line per value.
    if (m_description.m_bVector && m_bExpanded)
        return int(m_values.size()) + 1;
    return 1;
}

TuningControl::CLineRef TuningControl::CLeaf::GetLine(int line, const std::string& strPath)
{
    return CLineRef{this, m_description.m_bVector ? line - 1 : 0, strPath};
}

// Writes one line per leaf. Values 1 and 2 of a vector a.b with step exponent -1, a minimum of 0,
// no maximum and precision -2 give "a.b[] 1.000000; 2.000000 0.100000 <0.000000, > (-2)". A step
// exponent of 0 is left out. The "#" goes in front when the leaf is hidden or its first value was
// not read.
bool TuningControl::CLeaf::SaveValues(FILE* pFile, const std::string& strPath) const
{
    auto number = [&strPath](float fValue) { return FormatSavedNumber(fValue, strPath); };
    std::string strLine;
    if (m_description.m_bHidden || !m_values.front().IsRead())
        strLine += "#";
    strLine += strPath;
    if (m_description.m_bVector)
        strLine += "[]";
    for (size_t i = 0; i < m_values.size(); ++i)
        strLine += (i ? "; " : " ") + number(m_values[i].GetValue());
    if (m_description.m_stepExponent != 0)
        strLine += " " + number(m_description.GetStep());
    if (m_description.m_bHasMin || m_description.m_bHasMax)
    {
        strLine += " <";
        if (m_description.m_bHasMin)
            strLine += number(m_description.m_min);
        // The comma is written even with one limit missing, as it tells which side the other
        // belongs to: a lone maximum of 5 gives "<, 5.000000>".
        strLine += ", ";
        if (m_description.m_bHasMax)
            strLine += number(m_description.m_max);
        strLine += ">";
    }
    if (m_description.m_type == TypeFloat && m_description.m_precision != -5)
        strLine += FormatString(" (%i)", m_description.m_precision);
    else if (m_description.m_type == TypeInt)
        strLine += " (int)";
    else if (m_description.m_type == TypeBool)
        strLine += " (bool)";
    for (const std::pair<std::string, float>& candidate : m_description.m_candidates)
        strLine += " {" + candidate.first + " = " + number(candidate.second) + "}";
    strLine += "\n";
    // The whole line goes out in one call, and a short count reports failure. Output is buffered,
    // so a full disk may show up only when the file is flushed or closed.
    return std::fwrite(strLine.data(), 1, strLine.size(), pFile) == strLine.size();
}

bool TuningControl::CLeaf::SaveVectorMarks(FILE* pFile, const std::string& strPath) const
{
    // Having nothing to write is a success; returning false here would stop the walk of the parent
    // branch.
    if (!m_description.m_bVector || !m_bExpanded)
        return true;
    return std::fprintf(pFile, "%%%s[] \n", strPath.c_str()) >= 0;
}

// ------------------------------------------------------------------------------------------------
// CBranch

TuningControl::CBranch* TuningControl::CBranch::GetChildBranch(const std::string& strName)
{
    auto it = m_branchIndex.find(strName);
    return it == m_branchIndex.end() ? nullptr : it->second;
}

TuningControl::CLeaf* TuningControl::CBranch::GetChildLeaf(const std::string& strName)
{
    auto it = m_leafIndex.find(strName);
    return it == m_leafIndex.end() ? nullptr : it->second;
}

TuningControl::CBranch& TuningControl::CBranch::AddChildBranch(const std::string& strName)
{
    // Appends without looking for an existing child of that name, so callers look it up first, as
    // CreateOrUpdateLeaf does. The index keeps the address of the new element, so m_branches must
    // be a container that does not move its elements when it grows. The same holds for m_leaves.
    m_branches.emplace_back(strName);
    CBranch* pBranch = &m_branches.back().second;
    m_branchIndex.emplace(strName, pBranch);
    return *pBranch;
}

TuningControl::CLeaf& TuningControl::CBranch::AddChildLeaf(const std::string& strName)
{
    m_leaves.emplace_back(strName);
    CLeaf* pLeaf = &m_leaves.back().second;
    m_leafIndex.emplace(strName, pLeaf);
    return *pLeaf;
}

void TuningControl::CBranch::SetExpanded(bool bExpanded)
{
    m_bExpanded = bExpanded;
    // The marks of the filter are cleared in the whole subtree, because IsExpanded also looks at
    // those below; otherwise a branch opened by a filter could not be collapsed.
    ClearOpenedByFilter();
}

void TuningControl::CBranch::ClearOpenedByFilter()
{
    m_bOpenedByFilter = false;
    for (auto& child : m_branches)
        child.second.ClearOpenedByFilter();
}

bool TuningControl::CBranch::AnyOpenedByFilterBelow() const
{
    for (const auto& child : m_branches)
        if (child.second.m_bOpenedByFilter || child.second.AnyOpenedByFilterBelow())
            return true;
    return false;
}

bool TuningControl::CBranch::IsExpanded() const
{
    // ApplyFilter marks just the branch that directly holds a match. Looking for marks further
    // down opens the branches above it too, so the match can be reached from the root.
    return m_bExpanded || m_bOpenedByFilter || AnyOpenedByFilterBelow();
}

int TuningControl::CBranch::CountLines() const
{
    if (!IsShown())
        return 0;
    if (!IsExpanded())
        return 1;
    int count = 1;
    // Children that are not shown add 0. The order, branches before leaves, must stay the same in
    // GetLine and FindLine, or lines and nodes no longer correspond.
    for (const auto& child : m_branches)
        count += child.second.CountLines();
    for (const auto& child : m_leaves)
        count += child.second.CountLines();
    return count;
}

TuningControl::CLineRef TuningControl::CBranch::GetLine(int line, const std::string& strPath)
{
    if (line == 0)
        return CLineRef{this, -1, strPath};
    int start = 1;
    for (auto& child : m_branches)
    {
        int count = child.second.CountLines();
        if (line < start + count)
            return child.second.GetLine(line - start, ChildPath(strPath, child.first));
        start += count;
    }
    for (auto& child : m_leaves)
    {
        int count = child.second.CountLines();
        if (line < start + count)
            return child.second.GetLine(line - start, ChildPath(strPath, child.first));
        start += count;
    }
    return CLineRef{nullptr, 0, std::string()};
}

bool TuningControl::CBranch::SaveValues(FILE* pFile, const std::string& strPath) const
{
    for (const auto& child : m_branches)
        if (!child.second.SaveValues(pFile, ChildPath(strPath, child.first)))
            return false;
    for (const auto& child : m_leaves)
        if (!child.second.SaveValues(pFile, ChildPath(strPath, child.first)))
            return false;
    return true;
}

bool TuningControl::CBranch::SaveVectorMarks(FILE* pFile, const std::string& strPath) const
{
    // Tests m_bExpanded rather than IsExpanded, so branches that only a filter opened are not
    // written as expanded. The root has no path and gets no mark.
    if (m_bExpanded && !strPath.empty() && std::fprintf(pFile, "%%%s \n", strPath.c_str()) < 0)
        return false;
    for (const auto& child : m_branches)
        if (!child.second.SaveVectorMarks(pFile, ChildPath(strPath, child.first)))
            return false;
    for (const auto& child : m_leaves)
        if (!child.second.SaveVectorMarks(pFile, ChildPath(strPath, child.first)))
            return false;
    return true;
}

// A branch has no hidden flag of its own; the answer comes from its children. An empty branch
// therefore counts as hidden unless it is marked as always shown.
bool TuningControl::CBranch::IsHidden() const
{
    if (m_bAlwaysShown)
        return false;
    for (const auto& child : m_branches)
        if (!child.second.IsHidden())
            return false;
    for (const auto& child : m_leaves)
        if (!child.second.IsHidden())
            return false;
    return true;
}

bool TuningControl::CBranch::IsShown() const
{
    if (m_bAlwaysShown)
        return true;
    for (const auto& child : m_branches)
        if (child.second.IsShown())
            return true;
    for (const auto& child : m_leaves)
        if (child.second.IsShown())
            return true;
    return false;
}

void TuningControl::CBranch::Hide()
{
    for (auto& child : m_branches)
        child.second.Hide();
    for (auto& child : m_leaves)
        child.second.Hide();
}

void TuningControl::CBranch::SetShown(bool bShown)
{
    for (auto& child : m_branches)
        child.second.SetShown(bShown);
    for (auto& child : m_leaves)
        child.second.SetShown(bShown);
}

// Matches words from the top down, one per level at most, and levels in between may match nothing.
// With the words CAM and FOV, a branch "Camera" uses up the first and a leaf "FovMax" anywhere
// below it matches the second. Marks from an earlier filter are not removed here;
// ClearOpenedByFilter does that.
void TuningControl::CBranch::ApplyFilter(const std::vector<std::string>& words, size_t first)
{
    if (first >= words.size())
    {
        // All words were matched by branches above, or there were none, so everything below is
        // shown.
        SetShown(true);
        return;
    }
    for (auto& child : m_branches)
    {
        if (ToUpperAscii(child.first).find(words[first]) != std::string::npos)
        {
            child.second.ApplyFilter(words, first + 1);
            // The matching branch completes the filter. This branch is opened so that its line is
            // visible, while the match itself is not opened here.
            if (first + 1 >= words.size())
                m_bOpenedByFilter = true;
        }
        else
            child.second.ApplyFilter(words, first);
    }
    for (auto& child : m_leaves)
    {
        // A leaf ends the path, so it can match only the last word; with two words still open it
        // stays out of view.
        bool bShown = first + 1 == words.size() && ToUpperAscii(child.first).find(words[first]) != std::string::npos;
        child.second.SetShown(bShown);
        if (bShown)
            m_bOpenedByFilter = true;
    }
}

void TuningControl::CBranch::SetExpandedAll(bool bExpanded)
{
    // Branches marked as always shown keep their state, so collapsing everything does not close
    // them.
    if (!m_bAlwaysShown)
        m_bExpanded = bExpanded;
    for (auto& child : m_branches)
        child.second.SetExpandedAll(bExpanded);
    for (auto& child : m_leaves)
        child.second.SetExpanded(bExpanded);
}

void TuningControl::CBranch::ExpandPath(const std::vector<std::string>& words, size_t count)
{
    CBranch* pBranch = this;
    for (size_t i = 0; i < count && i < words.size(); ++i)
    {
        pBranch = pBranch->GetChildBranch(words[i]);
        // Stops at the first unknown name; the branches found up to there stay expanded.
        if (!pBranch)
            return;
        pBranch->SetExpanded(true);
    }
}

// Counterpart of GetLine: gives the line of the named node relative to this branch, whose own line
// is 0. It does not test IsExpanded, so the result fits the display only when the branches on the
// way are open, which ExpandPath can arrange. Names must match exactly, including case.
int TuningControl::CBranch::FindLine(const std::vector<std::string>& words, int valueIndex, size_t first)
{
    if (first >= words.size())
        return 0;
    int sum = 0;
    for (auto& child : m_branches)
    {
        if (child.first == words[first])
        {
            if (!child.second.IsShown())
                return -1;
            int below = child.second.FindLine(words, valueIndex, first + 1);
            // One line for this branch, the lines of the children before, then the position inside
            // the child: 1 + 3 + 2 = 6. A negative result from below is passed up unchanged.
            return below < 0 ? below : 1 + sum + below;
        }
        sum += child.second.CountLines();
    }
    if (first + 1 < words.size())
        return -1;
    for (auto& child : m_leaves)
    {
        if (child.first == words[first])
        {
            if (!child.second.IsShown())
                return -1;
            return child.second.IsVector() ? 2 + sum + valueIndex : 1 + sum;
        }
        sum += child.second.CountLines();
    }
    return 0;
}

void TuningControl::CBranch::ClearSelection()
{
    m_bSelected = false;
    for (auto& child : m_branches)
        child.second.ClearSelection();
    for (auto& child : m_leaves)
        child.second.SetSelected(false);
}

bool TuningControl::CBranch::IsModified() const
{
    for (const auto& child : m_branches)
        if (child.second.IsModified())
            return true;
    for (const auto& child : m_leaves)
        if (child.second.IsModified())
            return true;
    return false;
}

// ------------------------------------------------------------------------------------------------
// Creating parameters

TuningControl::CLeaf* TuningControl::CreateOrUpdateLeaf(CBranch* pRoot, const std::vector<std::string>& words,
                                                        const CDescription& description,
                                                        const std::vector<float>& values)
{
    if (words.empty())
        return nullptr;
    // Tested before anything is added, so a refused name leaves no branches behind in the tree.
    if (words.size() > MaxNameDepth)
    {
        g_log.Printf("Tuning: a parameter name of %u levels is refused (at most %u): %.60s...\n",
                     unsigned(words.size()), unsigned(MaxNameDepth), words.front().c_str());
        return nullptr;
    }
    CBranch* pBranch = pRoot;
    // The last word names the leaf, the ones before it branches: a, b, c makes or reuses branches
    // a and b and puts leaf c into b.
    for (size_t i = 0; i + 1 < words.size(); ++i)
    {
        CBranch* pChild = pBranch->GetChildBranch(words[i]);
        pBranch = pChild ? pChild : &pBranch->AddChildBranch(words[i]);
    }
    CLeaf* pLeaf = pBranch->GetChildLeaf(words.back());
    if (!pLeaf)
        pLeaf = &pBranch->AddChildLeaf(words.back());
    // An existing leaf gets the new description and values too, so the last caller's data wins.
    // The tree keeps ownership of the leaf returned.
    pLeaf->Set(description, values);
    return pLeaf;
}
