/*
 * Provides curves that can be walked by distance and not by raw curve parameter. Each segment
 * samples its curve into a table of length fractions, and GetPoint looks a fraction up and
 * interpolates the parameter. CSpline joins Catmull-Rom segments through its points, keeps the
 * running length at each joint and rebuilds when a length or position is asked for after points
 * were added or removed. GetPosition also records the direction of travel, which DrawDirection
 * uses.
 */
#include "Engine/Spline.h"

#include "Engine/DXCheck.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cmath>

namespace
{
// More intervals than any path needs; a tiny step must not make the table exhaust memory.
const float s_fMaxHermiteIntervals = 100000.0f;
// A search that has not met its sphere after this many probes gives up.
const unsigned s_uMaxSearchProbes = 1000000;

float Length(const D3DXVECTOR3& v)
{
    return D3DXVec3Length(&v);
}

// (value - lo) / (hi - lo), 0 for an empty interval instead of 0/0.
float Fraction(float value, float lo, float hi)
{
    return hi > lo ? (value - lo) / (hi - lo) : 0.0f;
}

// The line vertices carry no colour, so it comes from the texture factor through stage 0. Both
// callers open a CStateBracket first.
void SetLineStates(CDeviceManager* pManager, IDirect3DDevice9* pDevice, const D3DXCOLOR& colour)
{
    pManager->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR(colour));
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    DX_CHECK(pDevice->SetTexture(0, nullptr));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Through the wrapper, so that its cached world and the device agree afterwards.
    pManager->SetTransform(D3DTS_WORLD, &identity);
}

// Three lines of length 5, one along each axis, crossing at the point.
void AddPointMarker(const D3DXVECTOR3& point, const D3DXCOLOR& colour)
{
    CDebugInfo* pInfo = CDebugInfo::Instance();
    for (int axis = 0; axis < 3; ++axis)
    {
        D3DXVECTOR3 a = point, b = point;
        a[axis] -= 2.5f;
        b[axis] += 2.5f;
        pInfo->AddLine(&a, &b, &colour);
    }
}
}  // namespace

// Equals |a| * |b| * sin(angle), so for two unit vectors it is the sine of the angle between them.
float CrossLength(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return Length(c);
}

void DrawLine(IDirect3DDevice9* pDevice, const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    if (!pDevice)
        return;
    const D3DXVECTOR3 line[2] = {a, b};
    DX_CHECK(pDevice->SetFVF(D3DFVF_XYZ));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(D3DXVECTOR3)));
}

// Measures the curve with small chords, derives the number of intervals from it, and then stores
// the fraction of the length reached at evenly spaced parameters. A length of 10 with step 3 gives
// 3 intervals and 4 table entries.
THermiteSegment::THermiteSegment(const D3DXVECTOR3& start, const D3DXVECTOR3& startTangent, const D3DXVECTOR3& end,
                                 const D3DXVECTOR3& endTangent, float fStep)
    : p0(start), t0(startTangent), p1(end), t1(endTangent), step(fStep), direction(0.0f, 0.0f, 0.0f)
{
    D3DXVECTOR3 prev = Evaluate(0.0f);
    for (float s = 0.01f; s <= 1.0f; s += 0.01f)
    {
        const D3DXVECTOR3 p = Evaluate(s);
        length += Length(p - prev);
        prev = p;
    }
    // Written as a negation so that a NaN step is refused too.
    if (!(fStep > 0.0f))
        g_log.Printf("Hermite segment: step %f is not positive, the segment has no table intervals\n", fStep);
    else
    {
        const float fCount = std::floor(length / fStep);
        if (fCount > s_fMaxHermiteIntervals)
            g_log.Printf("Hermite segment: %f intervals of step %f cut to %.0f\n", fCount, fStep,
                         s_fMaxHermiteIntervals);
        count = fCount >= 0.0f ? unsigned(std::min(fCount, s_fMaxHermiteIntervals)) : 0u;
    }
    // With a count of 0 this is infinite, but the loop then runs once, at t = 0, and dt is never
    // used for a point.
    const float dt = 1.0f / float(count);
    float t = 0.0f, cumulative = 0.0f;
    prev = Evaluate(0.0f);
    table.reserve(count + 1);
    for (unsigned i = 0; i <= count; ++i)
    {
        const D3DXVECTOR3 p = Evaluate(t);
        cumulative += Length(p - prev);
        prev = p;
        t += dt;
        // A curve without length (both points and tangents alike) reaches no fraction.
        table.push_back(length > 0.0f ? cumulative / length : 0.0f);
    }
}

D3DXVECTOR3 THermiteSegment::Evaluate(float s) const
{
    D3DXVECTOR3 out;
    D3DXVec3Hermite(&out, &p0, &t0, &p1, &t1, s);
    return out;
}

// u is a fraction of the length. Not const, because it remembers the interval found and the
// direction there for GetDirection.
D3DXVECTOR3 THermiteSegment::GetPoint(float u)
{
    // Scene code may edit the fields: use only the intervals the table has.
    const unsigned uIntervals = table.empty() ? 0u : std::min<unsigned>(count, unsigned(table.size() - 1));
    if (uIntervals == 0)
        return p0;
    // The table and the length come from different samplings, so the last entry need not be
    // exactly 1. A larger u is brought down to it and ends on the last interval.
    const float e = std::min(u, table[uIntervals]);
    // Starts at the interval of the previous call and wraps round, which finds a slowly moving u
    // in a step or two.
    unsigned i = lastIndex >= 0 && unsigned(lastIndex) < uIntervals ? unsigned(lastIndex) : 0u;
    for (unsigned n = 0; n < uIntervals; ++n, i = (i + 1) % uIntervals)
    {
        if (!(table[i] <= e && e <= table[i + 1]))
            continue;
        // With the table 0, 0.2, 0.6, 1 and e = 0.4, interval 1 is met halfway and s is (0.5 + 1)
        // / 3 = 0.5.
        const float s = (Fraction(e, table[i], table[i + 1]) + float(i)) / float(uIntervals);
        lastIndex = int(i);
        direction = Evaluate(s + 0.001f) - Evaluate(s);
        return Evaluate(s);
    }
    // Reached by a negative or NaN u. The direction keeps its former value.
    return p0;
}

const D3DXVECTOR3& THermiteSegment::GetDirection()
{
    D3DXVec3Normalize(&direction, &direction);
    return direction;
}

D3DXVECTOR3 TCatmullRomSegment::Evaluate(float s) const
{
    D3DXVECTOR3 out;
    D3DXVec3CatmullRom(&out, &p0, &p1, &p2, &p3, s);
    return out;
}

// The curve runs from p1 to p2, while p0 and p3 only shape its ends. The table must be rebuilt
// with the points, since GetPoint reads both.
void TCatmullRomSegment::Set(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& d)
{
    p0 = a;
    p1 = b;
    p2 = c;
    p3 = d;
    length = 0.0f;
    D3DXVECTOR3 prev = p1;
    // The limit lies just above 1 so that rounding in the repeated addition does not drop the last
    // chord.
    for (float s = 0.1f; s < 1.000001f; s += 0.05f)
    {
        const D3DXVECTOR3 p = Evaluate(s);
        length += Length(p - prev);
        prev = p;
    }
    table.clear();
    prev = p1;
    float cumulative = 0.0f;
    for (unsigned k = 0; k <= count; ++k)
    {
        const D3DXVECTOR3 p = Evaluate(float(k) / float(count));
        cumulative += Length(p - prev);
        prev = p;
        // Pinned to 1, because the length was measured with other steps and the quotient could
        // miss it. GetPoint then finds an interval for u = 1.
        if (k == count)
            table.push_back(1.0f);
        else
            table.push_back(length > 0.0f ? cumulative / length : float(k) / float(count));
    }
}

D3DXVECTOR3 TCatmullRomSegment::GetPoint(float u)
{
    for (unsigned i = 1; i <= count && i < table.size(); ++i)
    {
        if (!(u <= table[i]))
            continue;
        const float s = (Fraction(u, table[i - 1], table[i]) + float(i - 1)) / float(count);
        const D3DXVECTOR3 at = Evaluate(s);
        // Backward difference: at u = 0 it samples slightly before p1, where the cubic is still
        // defined.
        const D3DXVECTOR3 back = at - Evaluate(s - 0.01f);
        D3DXVec3Normalize(&direction, &back);
        return at;
    }
    // A u beyond the table or a NaN ends here, with the direction left as it was.
    g_log.Printf("Error! %f\n", u);
    return p2;
}

const D3DXVECTOR3& TCatmullRomSegment::GetControlPoint(unsigned uIndex) const
{
    switch (uIndex)
    {
    case 1:
        return p1;
    case 2:
        return p2;
    case 3:
        return p3;
    default:
        return p0;
    }
}

// n chords, evenly spaced by length. It goes through GetPoint and so changes the stored direction.
void TCatmullRomSegment::Draw(const D3DXCOLOR& colour, unsigned n)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    if (!pDevice || n == 0)
        return;
    CStateBracket bracket(pManager);
    SetLineStates(pManager, pDevice, colour);
    for (unsigned i = 0; i < n; ++i)
        DrawLine(pDevice, GetPoint(float(i) / float(n)), GetPoint(float(i + 1) / float(n)));
}

void CSpline::AddPoint(const D3DXVECTOR3& position)
{
    m_points.push_back(TPoint{0.0f, position});
    m_bDirty = true;
}

void CSpline::RemovePoint(unsigned uIndex)
{
    if (uIndex >= m_points.size())
        return;
    m_points.erase(m_points.begin() + uIndex);
    m_bDirty = true;
}

void CSpline::Clear()
{
    m_points.clear();
    m_segments.clear();
}

// Makes one segment for each pair of neighbouring points and repeats the first and last point
// where an outer neighbour is lacking. Four points give (0,0,1,2), (0,1,2,3) and (1,2,3,3), and
// two points give (0,0,1,1). With fewer than two, m_bDirty is not cleared.
bool CSpline::Build()
{
    m_segments.clear();
    const unsigned n = unsigned(m_points.size());
    if (n < 2)
    {
        g_log.Printf("Error: spline must have more than one point!");
        return false;
    }
    m_segments.reserve(n - 1);
    m_bDirty = false;
    AddSegment(0, 0, 1, n == 2 ? 1 : 2);
    // Signed, so that fewer than four points make no middle segments.
    for (int k = 0; k + 4 <= int(n); ++k)
        AddSegment(unsigned(k), unsigned(k + 1), unsigned(k + 2), unsigned(k + 3));
    if (n >= 3)
        AddSegment(n - 3, n - 2, n - 1, n - 1);
    return true;
}

// Must be called in order along the spline, because each segment starts at the length where the
// previous one ended. The end length is also stored in point c, which is how the last point comes
// to hold the total.
void CSpline::AddSegment(unsigned a, unsigned b, unsigned c, unsigned d)
{
    std::shared_ptr<TSplineSegment> pSegment = std::make_shared<TSplineSegment>();
    pSegment->startLength = m_segments.empty() ? 0.0f : m_segments.back()->endLength;
    pSegment->curve.Set(m_points[a].position, m_points[b].position, m_points[c].position, m_points[d].position);
    pSegment->endLength = pSegment->startLength + pSegment->curve.GetLength();
    m_points[c].length = pSegment->endLength;
    m_segments.push_back(pSegment);
}

float CSpline::GetLength()
{
    if (m_bDirty)
        Build();
    return m_points.empty() ? 0.0f : m_points.back().length;
}

// L is a distance along the spline. Both ends of a segment count as inside, so at a joint the
// earlier segment answers. Outside the spline it returns false and leaves *pOut alone.
bool CSpline::GetPosition(float L, D3DXVECTOR3* pOut)
{
    if (m_bDirty && !Build())
        return false;
    for (const std::shared_ptr<TSplineSegment>& pSegment : m_segments)
    {
        if (!(pSegment->startLength <= L && L <= pSegment->endLength))
            continue;
        // In a segment from 10 to 14, L = 13 gives 0.75.
        const float u = Fraction(L, pSegment->startLength, pSegment->endLength);
        *pOut = pSegment->curve.GetPoint(u);
        m_direction = pSegment->curve.GetDirection();
        return true;
    }
    return false;
}

// Finds the point further along the spline whose straight distance from the point at L is r. It
// probes forward until two neighbouring probes B and C lie on either side of the sphere of radius
// r, then cuts the line between them. If the spline ends first, the last point is the result.
void CSpline::FindPointAtDistance(float L, float r, D3DXVECTOR3* pOut)
{
    D3DXVECTOR3 A;
    if (!GetPosition(L, &A))
    {
        if (!m_points.empty())
            *pOut = m_points.back().position;
        return;
    }
    if (!(r > 0.0f))
    {
        *pOut = A;
        return;
    }
    // The probe distance is kept in double: far along a long spline a small step added to a float
    // distance would be lost and the search would stand still.
    const double stepLength = 0.05 * double(r);
    // A straight line is no longer than the path, so the sphere cannot be met much before L + r.
    // The loop adds a step first, which is why this begins one short: with r = 10 the step is 0.5,
    // B is at L + 9.5 and the first C at L + 10.
    double b = double(L) + double(r) - stepLength;
    D3DXVECTOR3 B;
    if (!GetPosition(float(b), &B))
        B = A;
    float dB = Length(B - A);
    for (unsigned uProbe = 0; uProbe < s_uMaxSearchProbes; ++uProbe)
    {
        b += stepLength;
        D3DXVECTOR3 C;
        if (!GetPosition(float(b), &C))
            break;
        const float dC = Length(C - A);
        if (dB <= r && r <= dC)
        {
            D3DXVECTOR3 w = B - C;
            D3DXVec3Normalize(&w, &w);
            // B coincides with the centre, so the answer is r away from it towards C. It also
            // avoids dividing by a dB of about 0 below.
            if (dB < 1.1920929e-7f)
            {
                *pOut = B - w * r;
                return;
            }
            // The sines of the angles at B and C give the height of A over the line BC. From the
            // foot of that height the sphere is r * cos(phi) away and B is dB * cos(theta) away,
            // so the difference is the way from B. With height 6, r = 10 and dB = 7.5 these are 8
            // and 4.5, and the point lies 3.5 past B.
            const float sinB = CrossLength(w, (A - B) / dB);
            const float sinC = CrossLength(w, (A - C) / dC);
            // Rounding can push the sine just above 1, where asin would return NaN.
            const float phi = std::asin(std::min(1.0f, sinC * dC / r));
            const float theta = std::asin(std::min(1.0f, sinB));
            *pOut = B - w * (r * std::cos(phi) - dB * std::cos(theta));
            return;
        }
        B = C;
        dB = dC;
    }
    *pOut = m_points.back().position;
}

void CSpline::DebugDraw(const D3DXCOLOR& colour)
{
    if (m_points.empty())
        return;
    CDebugInfo* pInfo = CDebugInfo::Instance();
    D3DXVECTOR3 prev = m_points.front().position;
    for (int i = 0; i < 1000; ++i)
    {
        // The total is read in each round, because the first GetPosition may rebuild the spline
        // and change it.
        const float L = float(i) * 0.001f * m_points.back().length;
        D3DXVECTOR3 p;
        if (GetPosition(L, &p))
        {
            pInfo->AddLine(&prev, &p, &colour);
            prev = p;
        }
    }
    for (const TPoint& point : m_points)
        AddPointMarker(point.position, colour);
}

void CSpline::DrawDirection(float L, float fLineLength, const D3DXCOLOR& colour)
{
    D3DXVECTOR3 p;
    // Has to come first: besides the point, it sets m_direction, which is drawn below.
    if (!GetPosition(L, &p))
        return;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    if (!pDevice)
        return;
    CStateBracket bracket(pManager);
    SetLineStates(pManager, pDevice, colour);
    D3DXVECTOR3 heading;
    D3DXVec3Normalize(&heading, &m_direction);
    DrawLine(pDevice, p, p + heading * fLineLength);
}
