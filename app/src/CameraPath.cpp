/*
 * Keeps positions in a map sorted by time and turns them into a placement matrix for a requested
 * time. Adding or clearing points only marks the curve stale; the next GetMatrix, or an explicit
 * BuildSegments, derives the Hermite segments again. GetMatrix looks for the segment spanning the
 * time, EvaluateSegment gives its position and heading, and OrientationOf makes a rotation from
 * the heading. The last usable rotation is remembered between calls, so a result can depend on
 * earlier evaluations as well as on the points.
 */
#include "CameraPath.h"

#include "Engine/Log.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// Length units between the arc-length samples of a segment.
const float SamplingStep = 10.0f;
// The parameter step ahead at which a heading is measured.
const float DirectionStep = 0.001f;
// A unit heading whose horizontal part is this small turns the frame about no defined axis.
const float MinHorizontalSquared = 1e-10f;

bool IsFinite(const D3DXVECTOR3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

D3DXVECTOR3 Hermite(const THermiteSegment& segment, float s)
{
    D3DXVECTOR3 out;
    D3DXVec3Hermite(&out, &segment.p0, &segment.t0, &segment.p1, &segment.t1, s);
    return out;
}
}

CameraPath::CameraPath()
{
    // GetMatrix multiplies by this matrix even before a heading has been usable, and D3DXMATRIX's
    // default constructor leaves its entries unset.
    D3DXMatrixIdentity(&m_lastRotation);
}

void CameraPath::ClearPoints()
{
    m_points.clear();
    m_bValid = false;
}

void CameraPath::AddPoint(float fTime, const D3DXMATRIX& matrix)
{
    const D3DXVECTOR3 position(matrix._41, matrix._42, matrix._43);
    if (!std::isfinite(fTime) || !IsFinite(position))
    {
        g_log.Printf("Camera path: point at time %f (%f, %f, %f) is not finite, not added\n", double(fTime),
                     double(position.x), double(position.y), double(position.z));
        return;
    }
    m_points[fTime] = position;
    m_bValid = false;
}

void CameraPath::BuildSegments()
{
    if (m_points.size() < 2)
    {
        g_log.Printf("Camera path: %u point(s), no segments to travel\n", unsigned(m_points.size()));
        m_segments.clear();
        // An empty curve counts as built too; otherwise each GetMatrix call would come back here
        // and log again.
        m_bValid = true;
        return;
    }
    m_segments.clear();
    for (auto it = m_points.begin(); std::next(it) != m_points.end(); ++it)
    {
        const auto next = std::next(it);
        const D3DXVECTOR3& p0 = it->second;
        const D3DXVECTOR3& p1 = next->second;
        // An inner point's tangent is half the chord between its neighbours, an end point's the
        // whole chord of its only segment. Points at x = 0, 10 and 30 give tangents 10 and 15 for
        // the first segment, 15 and 20 for the second: both use 15 at the shared point, so the
        // heading does not jump there.
        const D3DXVECTOR3 m0 = it == m_points.begin() ? p1 - p0 : (p1 - std::prev(it)->second) * 0.5f;
        const auto after = std::next(next);
        const D3DXVECTOR3 m1 = after != m_points.end() ? (after->second - p0) * 0.5f : p1 - p0;
        m_segments.emplace(TSegmentKey(it->first, next->first), THermiteSegment(p0, m0, p1, m1, SamplingStep));
    }
    m_bValid = true;
}

const THermiteSegment* CameraPath::GetSegment(float fStart, float fEnd) const
{
    const auto it = m_segments.find(TSegmentKey(fStart, fEnd));
    return it == m_segments.end() ? nullptr : &it->second;
}

// A segment shorter than the sampling step has no table interval, and the table lookup would
// leave it standing at its start: such a segment is evaluated at the fraction of its time as the
// curve parameter, which for so short a piece is as even as the table would be.
void CameraPath::EvaluateSegment(THermiteSegment& segment, float u, D3DXVECTOR3* pPosition,
                                 D3DXVECTOR3* pDirection)
{
    if (segment.count > 0 && segment.table.size() > segment.count)
        *pPosition = segment.GetPoint(u);
    else
    {
        const float s = std::min(std::max(u, 0.0f), 1.0f);
        *pPosition = Hermite(segment, s);
        // At the segment's end the step runs past 1, where the Hermite polynomial simply
        // continues. The difference is tiny, not of unit length; GetMatrix normalizes it.
        segment.direction = Hermite(segment, s + DirectionStep) - *pPosition;
    }
    *pDirection = segment.GetDirection();
}

bool CameraPath::OrientationOf(const D3DXVECTOR3& direction, D3DXMATRIX* pRotation)
{
    const float dx = direction.x, dy = direction.y, dz = direction.z;
    const float fHorizontal = dx * dx + dy * dy;
    if (!IsFinite(direction) || !(fHorizontal > MinHorizontalSquared))
        return false;
    // The columns are (-dx, dy, dz2), v and w, perpendicular to each other and of unit length
    // provided the direction is a unit vector. For the heading (0.6, 0, 0.8), dz2 is -0.8 and the
    // first row (-0.6, 0, -0.8), so the -X axis points along the heading.
    const float dz2 = dx > 0.0f ? -dz : dz;
    D3DXVECTOR3 v(-dy, -dx, 0.0f);
    D3DXVec3Normalize(&v, &v);
    D3DXVECTOR3 w(dx * dz2, -dy * dz2, fHorizontal);
    D3DXVec3Normalize(&w, &w);
    D3DXMATRIX& r = *pRotation;
    r._11 = -dx;  r._12 = v.x;  r._13 = w.x;  r._14 = 0.0f;
    r._21 = dy;   r._22 = v.y;  r._23 = w.y;  r._24 = 0.0f;
    r._31 = dz2;  r._32 = v.z;  r._33 = w.z;  r._34 = 0.0f;
    r._41 = 0.0f; r._42 = 0.0f; r._43 = 0.0f; r._44 = 1.0f;
    return true;
}

D3DXMATRIX CameraPath::GetMatrix(float fTime)
{
    if (!m_bValid)
        BuildSegments();

    D3DXVECTOR3 position(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 direction(0.0f, 0.0f, 0.0f);
    if (!m_points.empty())
    {
        const auto last = std::prev(m_points.end());
        position = last->second;
        if (last != m_points.begin())
            direction = position - std::prev(last)->second;
    }
    for (auto& entry : m_segments)
    {
        const float t0 = entry.first.first, t1 = entry.first.second;
        // Both ends are inclusive, so a time exactly on an inner point matches two segments; the
        // break leaves it to the earlier one, at fraction 1. Map keys are distinct and sorted, so
        // t1 - t0 is above zero.
        if (!(t0 <= fTime && fTime <= t1))
            continue;
        EvaluateSegment(entry.second, (fTime - t0) / (t1 - t0), &position, &direction);
        break;
    }
    D3DXVec3Normalize(&direction, &direction);

    D3DXMATRIX rotation;
    if (OrientationOf(direction, &rotation))
        m_lastRotation = rotation;
    D3DXMATRIX translation, result;
    D3DXMatrixTranslation(&translation, position.x, position.y, position.z);
    D3DXMatrixMultiply(&result, &m_lastRotation, &translation);
    return result;
}
