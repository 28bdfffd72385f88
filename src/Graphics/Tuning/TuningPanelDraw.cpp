// The tuning panel's drawing: the visible lines around the selection queued in a CachedText,
// their background rectangles drawn at once. The keys, the selection and the filter that decide
// what is shown live with the tuning control in the foundation.
#include "Engine/TuningControl.h"

#include "Engine/CachedText.h"
#include "Engine/Font.h"
#include "Engine/WinUtils.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
D3DXCOLOR LineColor(const D3DXCOLOR& base, const TuningViewSettings& settings, bool bActive)
{
    if (!bActive)
        return base;
    return D3DXCOLOR(std::min(1.0f, base.r + settings.ActiveAdd.r), std::min(1.0f, base.g + settings.ActiveAdd.g),
                     std::min(1.0f, base.b + settings.ActiveAdd.b), 1.0f);
}

bool IsLineDrawn(const TuningControl::CDrawContext& context, int line)
{
    return std::abs(line - context.selectedLine) <= context.settings.ShowedParametersDispl;
}

// The selected line sits at Pos.y and the others are placed relative to it, so the list scrolls
// under a fixed selection. Three lines below it, at line height 16 and scale 1, is Pos.y + 48.
// Truncation keeps the text on whole pixels.
float LineY(const TuningControl::CDrawContext& context, int line)
{
    return std::trunc(float(line - context.selectedLine) * context.lineHeight * context.settings.FontScale +
                      context.settings.Pos.y);
}

float LineX(const TuningControl::CDrawContext& context, int level)
{
    return std::trunc(context.settings.Pos.x + float(context.settings.TabShift) * float(level));
}

// Queues text at the pen and moves the pen past it.
void Queue(const TuningControl::CDrawContext& context, float& x, float y, const std::string& strText,
           const D3DXCOLOR& color)
{
    x += float(context.text.AddText(strText, x, y, color, context.settings.FontScale));
}

// The background behind a line's texts, from its start to the end of its last text.
void DrawBackground(const TuningControl::CDrawContext& context, float left, float right, float y)
{
    const TuningViewSettings& s = context.settings;
    if (!s.EnableBackground)
        return;
    // The displacement is padding: it widens the rectangle on all four sides of the text.
    Font::DrawRect(nullptr, int(left - s.BackgroundDispl.x), int(y - s.BackgroundDispl.y),
                   int(right + s.BackgroundDispl.x), int(y + context.lineHeight * s.FontScale + s.BackgroundDispl.y),
                   s.BackgroundColor.r, s.BackgroundColor.g, s.BackgroundColor.b, s.BackgroundColor.a);
}
}

// The line argument is this branch's place in the numbering that selectedLine uses, counted over
// the shown tree from the root at 0. A branch outside the window still walks its children, because
// they may lie inside it.
void TuningControl::CBranch::Draw(const CDrawContext& context, int line, int level, const std::string& strName)
{
    if (!IsShown())
        return;
    const bool bExpanded = IsExpanded();
    if (IsLineDrawn(context, line))
    {
        float x = LineX(context, level);
        const float start = x, y = LineY(context, line);
        const D3DXCOLOR color = LineColor(context.settings.Branches, context.settings, m_bSelected);
        Queue(context, x, y, bExpanded ? "- " : "+ ", color);
        Queue(context, x, y, strName, color);
        DrawBackground(context, start, x, y);
    }
    if (!bExpanded)
        return;
    // Branches are numbered before leaves, and each child moves the number on by its own
    // CountLines. That count has to match the lines Draw gives the child, or the rows below would
    // overlap or leave gaps.
    int next = line + 1;
    for (auto& child : m_branches)
    {
        child.second.Draw(context, next, level + 1, child.first);
        next += child.second.CountLines();
    }
    for (auto& child : m_leaves)
    {
        child.second.Draw(context, next, level + 1, child.first);
        next += child.second.CountLines();
    }
}

// Appends the step and limits in brackets, such as "(0.1 [0 - 1])" for the active line with
// details on and "(...)" otherwise. Moving the caller's x lets the background drawn afterwards
// cover this text too.
void TuningControl::CLeaf::DrawDetails(const CDrawContext& context, float& x, float y, bool bActive) const
{
    if (m_description.m_type == TypeBool)
        return;
    std::string strDetails = "(";
    if (bActive && context.bDetails)
    {
        // The step and limits are formatted through a copy of the description that has neither
        // candidates nor limits, so that they are shown as plain values of the leaf's type. The
        // lambda keeps a reference to the copy, which must outlive it.
        CDescription plain = m_description;
        plain.m_candidates.clear();
        plain.m_bHasMin = plain.m_bHasMax = false;
        auto show = [&plain](float value) { return CValue(value, &plain, false).ToString(); };
        strDetails += show(m_description.GetStep());
        // A missing side is shown as dots: a minimum of 0 alone gives " [0 - ..]".
        if (m_description.m_bHasMin || m_description.m_bHasMax)
            strDetails += " [" + (m_description.m_bHasMin ? show(m_description.m_min) : std::string("..")) + " - " +
                          (m_description.m_bHasMax ? show(m_description.m_max) : std::string("..")) + "]";
    }
    else
        strDetails += "..";
    strDetails += ")";
    Queue(context, x, y, strDetails, LineColor(context.settings.Details, context.settings, bActive));
}

void TuningControl::CLeaf::Draw(const CDrawContext& context, int line, int level, const std::string& strName)
{
    if (!IsShown())
        return;
    const TuningViewSettings& s = context.settings;
    if (IsLineDrawn(context, line))
    {
        float x = LineX(context, level);
        const float start = x, y = LineY(context, line);
        if (!m_description.m_bVector)
        {
            // m_selectedValue tells which row of a selected leaf is active: 0 for a single value,
            // -1 for the heading of a vector, and i for its component i.
            const bool bActive = m_bSelected && m_selectedValue == 0;
            Queue(context, x, y, strName + " = ", LineColor(s.Leaves, s, bActive));
            Queue(context, x, y, m_values.front().ToString(), LineColor(s.Values, s, bActive));
            Queue(context, x, y, " ", s.Leaves);
            DrawDetails(context, x, y, bActive);
        }
        else
        {
            const bool bActive = m_bSelected && m_selectedValue == -1;
            const D3DXCOLOR color = LineColor(s.Leaves, s, bActive);
            Queue(context, x, y, m_bExpanded ? "- " : "+ ", color);
            Queue(context, x, y, strName, color);
            Queue(context, x, y, " ", s.Leaves);
            DrawDetails(context, x, y, bActive);
        }
        DrawBackground(context, start, x, y);
    }
    if (!m_description.m_bVector || !m_bExpanded)
        return;
    for (size_t i = 0; i < m_values.size(); ++i)
    {
        const int valueLine = line + 1 + int(i);
        if (!IsLineDrawn(context, valueLine))
            continue;
        const bool bActive = m_bSelected && m_selectedValue == int(i);
        float x = LineX(context, level + 1);
        const float start = x, y = LineY(context, valueLine);
        Queue(context, x, y, FormatString("[%i] = ", int(i)), LineColor(s.Leaves, s, bActive));
        Queue(context, x, y, m_values[i].ToString(), LineColor(s.Values, s, bActive));
        DrawBackground(context, start, x, y);
    }
}

void TuningControl::Draw(CachedText& text, const TuningViewSettings& settings)
{
    // Without a font the line height is 0, and every row falls on Pos.y.
    const float lineHeight = text.GetFont() ? float(text.GetFont()->GetLineHeight()) : 0.0f;
    CDrawContext context{text, settings, m_selectedLine, m_bDetails, lineHeight};
    float x = std::trunc(settings.Pos.x);
    const float start = x;
    // The path stands two lines above the topmost row of the window, which leaves one row empty
    // between them: with a displacement of 10 it is at -12 and the first row at -10.
    const float y =
        std::trunc(float(-2 - settings.ShowedParametersDispl) * lineHeight * settings.FontScale + settings.Pos.y);
    Queue(context, x, y, m_strSelectedPath, settings.Path);
    if (!m_pFilter->GetText().empty())
        Queue(context, x, y, " (" + m_pFilter->GetText() + ")", settings.Filter);
    DrawBackground(context, start, x, y);
    m_root.Draw(context, 0, 0, " --------");
}
