/*
 * Collects debug lines, triangles, labels, console text and graphs while a frame is built, then
 * draws them together in Render. World shapes are broken down into AddLine or AddTriangle calls,
 * which append coloured vertices to batches, while screen lines have a batch of their own. Text
 * goes to one of three caches: queued, immediate or label. Render refreshes the device pointer,
 * sets the states and draws lines, triangles, labels, the console background and queued text, in
 * that order. It does not call Clear, which empties the batches and moves the console back to its
 * top.
 */
#include "Engine/DebugInfo.h"

#include "Engine/DXUtil.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/TuningControl.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
DebugVertex MakeVertex(const D3DXVECTOR3& position, D3DCOLOR colour)
{
    DebugVertex vertex = {position.x, position.y, position.z, colour};
    return vertex;
}

D3DXVECTOR3 Unit(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 unit;
    D3DXVec3Normalize(&unit, &v);
    return unit;
}

// The length shrinks with the angle between a and b, so callers wrap the result in Unit when they
// need a direction. Swapping a and b flips its sign.
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return c;
}

// Unit axes of the plane perpendicular to n. Unit, so that a tilted unit normal keeps the ring's
// radius (the plain cross products shrink with the tilt).
void RingAxes(const D3DXVECTOR3& n, D3DXVECTOR3* pU, D3DXVECTOR3* pV)
{
    *pU = Unit(Cross(n, n.z > 0.9f ? D3DXVECTOR3(0.0f, 1.0f, 0.0f) : D3DXVECTOR3(0.0f, 0.0f, 1.0f)));
    *pV = Unit(Cross(n, *pU));
}

// Expects u and v to be unit vectors at right angles, so that every point lies exactly radius from
// the centre. The angle is in radians: 0 gives centre + radius * u, a quarter turn gives centre +
// radius * v.
D3DXVECTOR3 RingPoint(const D3DXVECTOR3& centre, const D3DXVECTOR3& u, const D3DXVECTOR3& v, float radius, float a)
{
    return centre + radius * (u * std::cos(a) + v * std::sin(a));
}

// Formats into a bounded buffer of the caller's: at most 2046 characters, always terminated.
void FormatBounded(char (&buffer)[2048], const char* szFormat, va_list args)
{
    std::vsnprintf(buffer, 2047, szFormat, args);
}

const D3DXCOLOR c_white(1.0f, 1.0f, 1.0f, 1.0f);
}

// The second font is tried only if the first fails to load. If both fail, this is logged and
// construction still finishes.
CDebugInfo::CDebugInfo() : m_pDeviceManager(CDeviceManager::GetInstance()), m_timer(1.0f, 0.0f, GetGlobalTimer())
{
    if (!m_font.LoadFromFile("SmallFont.fnt") && !m_font.LoadFromFile("NewFont.fnt"))
        g_log.Printf("CDebugInfo: FAILED to find any fonts\n");
    // All three caches get the same font object, so a width measured through m_text also fits text
    // put in the other two at scale 1.
    for (CachedText* pText : {&m_text, &m_immediateText, &m_labelText})
    {
        pText->SetFont(&m_font);
        pText->SetLinearFiltering(false);
    }
}

// Moves the write position to the new top as well. IsEmpty and DrawConsoleBackground take
// m_consoleCurrentY == m_consoleY to mean "no console lines", so the two must change together.
void CDebugInfo::SetConsoleArea(int x, int y, int lineHeight)
{
    m_consoleX = x;
    m_consoleY = y;
    m_consoleLineHeight = lineHeight;
    m_consoleCurrentY = y;
}

// The callback holds this, so the object must outlive any call the tuning control makes to it. The
// floats are cut toward zero: 12.9 becomes 12.
void CDebugInfo::BindConsoleArea(TuningControl& tuning)
{
    tuning.Bind3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                 [this](float x, float y, float lineHeight) { SetConsoleArea(int(x), int(y), int(lineHeight)); });
}

// Takes screen positions, which no matrix here transforms. Each end gets a vertex and an index of
// its own, so indices come in pairs, one pair a line.
void CDebugInfo::AddScreenLine(const D3DXVECTOR2* pFrom, const D3DXVECTOR2* pTo, const D3DXCOLOR* pColour)
{
    const D3DCOLOR colour = PackDebugColour(*pColour);
    for (const D3DXVECTOR2* pEnd : {pFrom, pTo})
        m_screenLines.AddIndex(uint32_t(m_screenLines.AddVertex(DebugScreenVertex{pEnd->x, pEnd->y, 0.0f, 1.0f, colour})));
}

void CDebugInfo::AddPointMarker(const D3DXVECTOR3* pPoint, const D3DXCOLOR* pColour)
{
    const D3DXVECTOR3& p = *pPoint;
    const D3DXVECTOR3 corners[4] = {p + D3DXVECTOR3(-2.5f, -2.5f, 0.0f), p + D3DXVECTOR3(2.5f, -2.5f, 0.0f),
                                    p + D3DXVECTOR3(2.5f, 2.5f, 0.0f), p + D3DXVECTOR3(-2.5f, 2.5f, 0.0f)};
    // The remainder closes the square: for i = 3 the line runs from corner 3 back to corner 0.
    for (int i = 0; i < 4; ++i)
        AddLine(&corners[i], &corners[(i + 1) % 4], pColour);
    const D3DXVECTOR3 top = p + D3DXVECTOR3(0.0f, 0.0f, 3.75f), bottom = p - D3DXVECTOR3(0.0f, 0.0f, 3.75f);
    for (const D3DXVECTOR3& corner : corners)
        AddLine(&top, &corner, pColour);
    for (const D3DXVECTOR3& corner : corners)
        AddLine(&bottom, &corner, pColour);
}

void CDebugInfo::AddBox(const D3DXVECTOR3* pCentre, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR* pColour)
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    const D3DXVECTOR3 size(sizeX, sizeY, sizeZ);
    AddOrientedBox(pCentre, &size, &identity, pColour);
}

// pSize holds full edge lengths. The corners are turned about the origin first and moved to the
// centre after, so the box spins in place. With size (4, 2, 6), identity and centre (10, 0, 0),
// corner 2 lands on (12, 1, 3).
void CDebugInfo::AddOrientedBox(const D3DXVECTOR3* pCentre, const D3DXVECTOR3* pSize, const D3DXMATRIX* pOrientation,
                                const D3DXCOLOR* pColour)
{
    const float hx = pSize->x * 0.5f, hy = pSize->y * 0.5f, hz = pSize->z * 0.5f;
    // The order matters to AddBoxCorners: four corners round the +z face, then the four of the -z
    // face in the same order, so that corner i + 4 lies opposite corner i.
    const D3DXVECTOR3 offsets[8] = {{-hx, -hy, hz},  {-hx, hy, hz},  {hx, hy, hz},  {hx, -hy, hz},
                                    {-hx, -hy, -hz}, {-hx, hy, -hz}, {hx, hy, -hz}, {hx, -hy, -hz}};
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i)
    {
        // Transforms as a direction, so a translation in pOrientation is ignored, while a scale in
        // it would resize the box.
        D3DXVec3TransformNormal(&corners[i], &offsets[i], pOrientation);
        corners[i] += *pCentre;
    }
    AddBoxCorners(corners, pColour);
}

// The corners need not form a right-angled box; any eight points in the expected order will do.
// Edges 0-3 close the first face, 4-7 the second, and the last four join the faces.
void CDebugInfo::AddBoxCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR* pColour)
{
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
    for (const auto& edge : edges)
        AddLine(&corners[edge[0]], &corners[edge[1]], pColour);
}

// Lies flat at the centre's z. Each direction has one line more than it has cells: width 100 with
// 4 cells round x = 0 gives lines at -50, -25, 0, 25 and 50.
void CDebugInfo::AddGrid(float width, float depth, const D3DXVECTOR3* pCentre, int cellsX, int cellsY,
                         const D3DXCOLOR* pColour)
{
    // Also keeps the divisions below from a zero cell count.
    if (cellsX < 1 || cellsY < 1)
        return;
    const float left = pCentre->x - width / 2.0f, right = pCentre->x + width / 2.0f;
    const float front = pCentre->y - depth / 2.0f, back = pCentre->y + depth / 2.0f;
    for (int i = 0; i <= cellsX; ++i)
    {
        // Worked out from the index instead of adding a step each time, so rounding errors do not
        // pile up towards the far edge.
        const float x = left + float(i) * width / float(cellsX);
        const D3DXVECTOR3 from(x, front, pCentre->z), to(x, back, pCentre->z);
        AddLine(&from, &to, pColour);
    }
    for (int j = 0; j <= cellsY; ++j)
    {
        const float y = front + float(j) * depth / float(cellsY);
        const D3DXVECTOR3 from(left, y, pCentre->z), to(right, y, pCentre->z);
        AddLine(&from, &to, pColour);
    }
}

void CDebugInfo::AddCircle(float radius, const D3DXVECTOR3* pCentre, const D3DXVECTOR3* pNormal, const D3DXCOLOR* pColour)
{
    // One fortieth of a full turn (2 * pi / 40), so the 40th segment ends where the first began.
    const float step = 0.15707964f;
    D3DXVECTOR3 u, v;
    RingAxes(*pNormal, &u, &v);
    for (int i = 0; i < 40; ++i)
    {
        const float a = float(i) * step;
        const D3DXVECTOR3 from = RingPoint(*pCentre, u, v, radius, a), to = RingPoint(*pCentre, u, v, radius, a + step);
        AddLine(&from, &to, pColour);
    }
}

// Three rings, one round each axis, stand in for the surface: 120 lines in all.
void CDebugInfo::AddSphere(float radius, const D3DXVECTOR3* pCentre, const D3DXCOLOR* pColour)
{
    const D3DXVECTOR3 normals[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (const D3DXVECTOR3& normal : normals)
        AddCircle(radius, pCentre, &normal, pColour);
}

// The ring lies round pBase and the apex is length times pDirection away, so a direction that is
// not of unit length stretches the cone without changing its radius. Base (0, 0, 0), direction (1,
// 0, 0) and length 10 put the apex at (10, 0, 0).
void CDebugInfo::AddCone(const D3DXVECTOR3* pBase, const D3DXVECTOR3* pDirection, float length, float radius,
                         const D3DXCOLOR* pColour)
{
    const D3DXVECTOR3 u = Unit(Cross(*pDirection, D3DXVECTOR3(0.0f, 1.0f, 0.0f)));
    const D3DXVECTOR3 v = Unit(Cross(*pDirection, u));
    const D3DXVECTOR3 apex = *pBase + *pDirection * length;
    D3DXVECTOR3 previous;
    // 21 points for 20 segments: the last angle is a full turn and closes the ring on the first
    // point.
    for (int i = 0; i <= 20; ++i)
    {
        const D3DXVECTOR3 point = RingPoint(*pBase, u, v, radius, float(i) * 0.31415927f);
        // The first point has no predecessor to join to.
        if (i > 0)
            AddLine(&previous, &point, pColour);
        AddLine(&apex, &point, pColour);
        previous = point;
    }
}

// The axis is multiplied by height, so it should be of unit length for height to be the true one.
// startAngle is in radians and turns the places where the uprights and spokes stand. Each of the
// 80 segments adds three lines, or up to five with both kinds of spoke.
void CDebugInfo::AddCylinder(const D3DXVECTOR3* pBase, const D3DXVECTOR3* pAxis, float height, float radius,
                             bool bSpokesToTop, bool bSpokesToBase, const D3DXCOLOR* pColour, float startAngle)
{
    const float step = 0.07853982f;
    D3DXVECTOR3 u, v;
    RingAxes(*pAxis, &u, &v);
    const D3DXVECTOR3 top = *pAxis * height;
    for (int i = 0; i < 80; ++i)
    {
        const float a = startAngle + float(i) * step;
        const D3DXVECTOR3 base0 = RingPoint(*pBase, u, v, radius, a), base1 = RingPoint(*pBase, u, v, radius, a + step);
        const D3DXVECTOR3 top0 = base0 + top, top1 = base1 + top;
        AddLine(&base0, &base1, pColour);
        if (bSpokesToBase)
            AddLine(pBase, &base0, pColour);
        AddLine(&top0, &top1, pColour);
        // These spokes also start at the base centre, so together they form a cone up to the top
        // ring.
        if (bSpokesToTop)
            AddLine(pBase, &top0, pColour);
        // One upright a segment is enough, as the next segment starts at this one's end.
        AddLine(&base0, &top0, pColour);
    }
}

// Both ends get fresh vertices, even where shapes share a corner. AddVertex returns the new
// vertex's position in the batch, which goes straight in as its index.
void CDebugInfo::AddLine(const D3DXVECTOR3* pFrom, const D3DXVECTOR3* pTo, const D3DXCOLOR* pColour)
{
    const D3DCOLOR colour = PackDebugColour(*pColour);
    m_lines.AddIndex(uint32_t(m_lines.AddVertex(MakeVertex(*pFrom, colour))));
    m_lines.AddIndex(uint32_t(m_lines.AddVertex(MakeVertex(*pTo, colour))));
}

// The winding of the corners does not matter, because SetTriangleStates turns culling off. The
// colour's alpha does count here, unlike for lines, which are drawn without blending.
void CDebugInfo::AddTriangle(const D3DXVECTOR3* pA, const D3DXVECTOR3* pB, const D3DXVECTOR3* pC,
                             const D3DXCOLOR* pColour)
{
    const D3DCOLOR colour = PackDebugColour(*pColour);
    for (const D3DXVECTOR3* pCorner : {pA, pB, pC})
        m_triangles.AddIndex(uint32_t(m_triangles.AddVertex(MakeVertex(*pCorner, colour))));
}

// Two crossed flat shafts of half-width 0.1 and two crossed heads of half-width 0.5 whose tip
// lies one unit beyond pTo.
void CDebugInfo::AddArrow(const D3DXVECTOR3* pFrom, const D3DXVECTOR3* pTo, const D3DXCOLOR* pColour)
{
    const D3DXVECTOR3& from = *pFrom;
    const D3DXVECTOR3& to = *pTo;
    // Of unit length, so the head is one unit long however long the shaft is: from (0, 0, 0) to
    // (10, 0, 0) the tip is at (11, 0, 0).
    const D3DXVECTOR3 d = Unit(to - from);
    // The cross product with the z axis fades to nothing as the arrow nears straight up, so the y
    // axis takes over there.
    const D3DXVECTOR3 side =
        Unit(Cross(d, d.z >= 0.99f ? D3DXVECTOR3(0.0f, 1.0f, 0.0f) : D3DXVECTOR3(0.0f, 0.0f, 1.0f)));
    // At right angles to both d and side, so when one blade is seen edge-on the other still shows.
    const D3DXVECTOR3 other = Unit(Cross(d, side));
    const D3DXVECTOR3 tip = to + d;
    for (const D3DXVECTOR3& across : {side, other})
    {
        const D3DXVECTOR3 head0 = to - 0.5f * across, head1 = to + 0.5f * across;
        AddTriangle(&head0, &head1, &tip, pColour);
    }
    // Each shaft is a quad made of two triangles that share the diagonal from from0 to to1.
    for (const D3DXVECTOR3& across : {side, other})
    {
        const D3DXVECTOR3 from0 = from - 0.1f * across, from1 = from + 0.1f * across;
        const D3DXVECTOR3 to0 = to - 0.1f * across, to1 = to + 0.1f * across;
        AddTriangle(&from0, &from1, &to1, pColour);
        AddTriangle(&to1, &to0, &from0, pColour);
    }
}

// Queued text waits in m_text for Render. Immediate text has its own cache, so drawing it at once
// leaves the queue alone. Both ways return what AddText gives, which AddConsoleLine uses as the
// width of the line.
int CDebugInfo::DrawText(unsigned x, unsigned y, const char* szText, const D3DXCOLOR* pColour, bool bImmediate)
{
    // Straight from the caller's characters: a console line a frame makes no string.
    const size_t length = szText ? std::strlen(szText) : 0;
    const D3DXVECTOR2 position = D3DXVECTOR2(float(x), float(y));
    if (!bImmediate)
        return m_text.AddText(szText, length, position, *pColour, 1.0f);
    // Drops the previous immediate text, which would otherwise be drawn again along with this one.
    m_immediateText.Clear();
    const int width = m_immediateText.AddText(szText, length, position, *pColour, 1.0f);
    m_immediateText.Draw();
    return width;
}

void CDebugInfo::DrawTextAligned(unsigned x, unsigned y, float alignX, float alignY, const char* szText,
                                 const D3DXCOLOR* pColour, bool bImmediate)
{
    CachedText& text = bImmediate ? m_immediateText : m_text;
    // Only the immediate cache may be cleared here; clearing m_text would lose everything queued
    // so far.
    if (bImmediate)
        text.Clear();
    text.AddTextAligned(szText, D3DXVECTOR2(float(x), float(y)), D3DXVECTOR2(alignX, alignY), *pColour, 1.0f);
    if (bImmediate)
        text.Draw();
}

int CDebugInfo::GetTextWidth(const char* szText) const
{
    return static_cast<int>(m_text.GetTextWidth(szText, 1.0f));
}

// Position, text and colour are stored by value, so the caller's data may go away afterwards.
// szText must not be null, and may hold line breaks. The screen position is worked out only in
// DrawLabels, with the view in force at that time.
void CDebugInfo::AddLabel(const D3DXVECTOR3* pPosition, const char* szText, const D3DXCOLOR* pColour, float scale)
{
    m_labels.push_back(Label{*pPosition, szText, *pColour, scale});
}

// Moves down by one line height whatever the text holds: from y = 10 with height 12, lines land at
// 10, 22 and 34. The largest width is kept for DrawConsoleBackground, and Clear does not reset it.
void CDebugInfo::AddConsoleLine(const char* szText)
{
    const int width = DrawText(unsigned(m_consoleX), unsigned(m_consoleCurrentY), szText, &c_white, false);
    m_consoleCurrentY += m_consoleLineHeight;
    m_consoleWidth = std::max(m_consoleWidth, width);
}

// The text is formatted now, so the arguments need not live on. UpdateTimedMessages takes the
// frame time off before it shows a message, so one that lasts no longer than that first frame is
// dropped unseen.
void CDebugInfo::AddTimedMessage(float seconds, const char* szFormat, ...)
{
    char buffer[2048] = {};
    va_list args;
    va_start(args, szFormat);
    FormatBounded(buffer, szFormat, args);
    va_end(args);
    m_timedMessages.push_back(TimedMessage{seconds, buffer});
}

// Render does not draw these lines and IsEmpty does not count them. They stay in m_printfLines
// until Clear.
void CDebugInfo::Printf(const char* szFormat, ...)
{
    char buffer[2048] = {};
    va_list args;
    va_start(args, szFormat);
    FormatBounded(buffer, szFormat, args);
    va_end(args);
    m_printfLines.emplace_back(buffer);
}

// The first value under a name creates its history. New values go to the back, and once the limit
// is passed the oldest are dropped from the front.
void CDebugInfo::AddGraphValue(float value, const std::string& strName)
{
    std::vector<float>& values = m_graphs[strName];
    values.push_back(value);
    // One value a frame would otherwise grow without end.
    if (values.size() > MaxGraphValues)
        values.erase(values.begin(), values.begin() + ptrdiff_t(values.size() - MaxGraphValues));
}

// Uses find, so asking for an unknown name gives null and creates nothing. The pointer leads to
// the live history, whose values shift when AddGraphValue adds or trims.
const std::vector<float>* CDebugInfo::GetGraph(const std::string& strName) const
{
    auto it = m_graphs.find(strName);
    return it == m_graphs.end() ? nullptr : &it->second;
}

// Draws one bar per pixel column, the newest at the right. With x = 100 and width = 52 there is
// room for 50 bars, in columns 150 down to 101, inside a frame from 100 to 152. Bars are not
// clipped, so scale has to keep them within the frame's height.
void CDebugInfo::DrawGraph(int x, int y, int width, int height, const std::string& strName, float scale,
                           const D3DXCOLOR* pValueColour, const D3DXCOLOR* pFrameColour)
{
    DrawText(unsigned(x + 1), unsigned(y + 1), strName.c_str(), pValueColour, false);
    // An unknown name gets an empty history here, so its name and frame still appear, without
    // bars.
    const std::vector<float>& values = m_graphs[strName];
    const float yMid = float((height - 2) / 2 + y + 1);
    const int bars = std::min(width - 2, int(values.size()));
    for (int i = 0; i < bars; ++i)
    {
        const float column = float(x + width - 2 - i);
        // Screen y grows downwards, so the value is subtracted: with yMid = 51 and scale 10, a
        // value of 2 reaches up to 31 and -2 down to 71.
        const D3DXVECTOR2 from(column, yMid), to(column, yMid - scale * values[values.size() - 1 - size_t(i)]);
        AddScreenLine(&from, &to, pValueColour);
    }
    const float left = float(x), top = float(y), right = float(x + width), bottom = float(y + height);
    const D3DXVECTOR2 topLeft(left, top), topRight(right, top), bottomLeft(left, bottom), bottomRight(right, bottom);
    AddScreenLine(&topLeft, &topRight, pFrameColour);
    AddScreenLine(&topLeft, &bottomLeft, pFrameColour);
    AddScreenLine(&topRight, &bottomRight, pFrameColour);
    AddScreenLine(&bottomLeft, &bottomRight, pFrameColour);
}

// The colour comes from the vertices alone: no pixel shader or texture, stage 0 passes the diffuse
// colour on and stage 1 is off. Blending is off too, so a line's alpha has no effect.
void CDebugInfo::SetLineStates()
{
    DX_CHECK(m_pDeviceManager->GetDevice()->SetPixelShader(nullptr));
    m_pDeviceManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    m_pDeviceManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    // Draws the end pixel of each line as well, so joined lines leave no gap at their corners.
    m_pDeviceManager->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    DX_CHECK(m_pDeviceManager->GetDevice()->SetTexture(0, nullptr));
    // The vertices are already in world space, so a world matrix left over from the scene would
    // shift them.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m_pDeviceManager->SetTransform(D3DTS_WORLD, &identity);
}

// Runs after SetLineStates and relies on it for what it does not set itself: the identity world
// matrix, the depth test and alpha testing being off.
void CDebugInfo::SetTriangleStates()
{
    DX_CHECK(m_pDeviceManager->GetDevice()->SetPixelShader(nullptr));
    m_pDeviceManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    m_pDeviceManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    // Flat shapes such as the arrow's blades have to show from both sides.
    m_pDeviceManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    DX_CHECK(m_pDeviceManager->GetDevice()->SetTexture(0, nullptr));
    DX_CHECK(m_pDeviceManager->GetDevice()->SetTexture(1, nullptr));
}

// Timed messages count although they have queued no text yet: Render must still run for them to
// count down and show. The console position is checked besides m_text because an empty line moves
// it without adding characters.
bool CDebugInfo::IsEmpty() const
{
    return m_lines.GetVertexCount() == 0 && m_screenLines.GetVertexCount() == 0 && m_triangles.GetVertexCount() == 0 &&
           m_labels.empty() && m_timedMessages.empty() && m_text.GetQueuedCharacters() == 0 &&
           m_consoleCurrentY == m_consoleY;
}

// Adds the surviving messages to the console anew at each Render. At 0.02 seconds a frame, a
// message of 0.05 seconds shows twice (0.03 and 0.01 left) and is erased the third time.
void CDebugInfo::UpdateTimedMessages()
{
    const float frameTime = float(m_timer.GetFrameTime());
    // The index moves on only when a message stays; after an erase the next message has slid into
    // the same place.
    for (size_t i = 0; i < m_timedMessages.size();)
    {
        TimedMessage& message = m_timedMessages[i];
        message.fSecondsLeft -= frameTime;
        if (message.fSecondsLeft > 0.0f)
        {
            AddConsoleLine(message.text.c_str());
            ++i;
        }
        else
            m_timedMessages.erase(m_timedMessages.begin() + ptrdiff_t(i));
    }
}

void CDebugInfo::DrawLabels()
{
    // Comes before the empty test, so that text from earlier labels does not linger in the cache.
    m_labelText.Clear();
    if (m_labels.empty())
        return;
    D3DVIEWPORT9 viewport = {};
    DX_CHECK(m_pDevice->GetViewport(&viewport));
    // Direct3D multiplies row vectors from the left, so the view comes first and the projection
    // second.
    const D3DXMATRIX viewProjection =
        *m_pDeviceManager->GetTransform(D3DTS_VIEW) * *m_pDeviceManager->GetTransform(D3DTS_PROJECTION);
    for (const Label& label : m_labels)
    {
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &label.position, &viewProjection);
        // Skips points behind the eye or not beyond the near plane, and keeps the divisions by w
        // from zero. Points off to the sides are not skipped.
        if (clip.z <= 0.0f || clip.w <= 0.0f)
            continue;
        // The viewport's offsets count, as for ProjectPointToViewport: a letter-boxed frame
        // would put the labels beside their points.
        const float sx = (clip.x / clip.w * 0.5f + 0.5f) * float(viewport.Width) + float(viewport.X);
        // Clip space y points up and screen y down, hence the minus: in a viewport 600 high, 0.5
        // maps to 150 below its top.
        const float sy = (0.5f - clip.y / clip.w * 0.5f) * float(viewport.Height) + float(viewport.Y);
        // Whole pixels suit the font, which is drawn without linear filtering.
        const float x = std::floor(sx), y = std::floor(sy);
        size_t start = 0;
        // Ends only after the piece without a line break has been added. "AB\nC" gives a piece of
        // length 2 from position 0 and one of length 1 from position 3; a break at the very end
        // gives an empty last line.
        for (int line = 0;; ++line)
        {
            const size_t end = label.text.find('\n', start);
            const size_t length = (end == std::string::npos ? label.text.size() : end) - start;
            m_labelText.AddText(label.text.data() + start, length, D3DXVECTOR2(x, y + float(line * m_consoleLineHeight)),
                                label.colour, label.scale);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    m_labelText.Draw();
}

// Must run after the last console line is added and before m_text is drawn, so that it covers
// every line but lies behind the text. Two lines of height 12 and width 200 from (10, 10) give a
// box from (5, 5) to (215, 37).
void CDebugInfo::DrawConsoleBackground()
{
    if (m_consoleCurrentY == m_consoleY)
        return;
    const RECT rect = {m_consoleX - 5, m_consoleY - 5, m_consoleX + m_consoleWidth + 5, m_consoleCurrentY + 3};
    DXUtil::DrawTexturedQuad(m_pDevice, rect, nullptr, 0, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, FALSE, 0);
}

// Read at every call: the shell may have handed the wrapper another device since.
void CDebugInfo::Render()
{
    // DrawLabels and DrawConsoleBackground use this member, so it has to be set before they run.
    m_pDevice = m_pDeviceManager->GetDevice();
    if (!m_pDevice || IsEmpty())
        return;
    // Lives to the end of the function, so all the state changes and draws below fall within it.
    CStateBracket bracket(m_pDeviceManager);
    SetLineStates();
    m_lines.Draw();
    m_screenLines.Draw();
    // Triangles blend, so they follow the lines and let those already drawn show through.
    SetTriangleStates();
    m_triangles.Draw();
    // Has to come before the background and the text, since it adds console lines to both.
    UpdateTimedMessages();
    DrawLabels();
    DrawConsoleBackground();
    m_text.Draw();
}

// Timed messages and graph histories are kept, because they span many frames. The other two text
// caches are cleared where they are used.
void CDebugInfo::Clear()
{
    m_lines.Clear();
    m_screenLines.Clear();
    m_triangles.Clear();
    m_text.Clear();
    m_labels.clear();
    m_printfLines.clear();
    m_consoleCurrentY = m_consoleY;
}
