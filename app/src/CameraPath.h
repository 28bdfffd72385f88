// The time-keyed curve along which the boat travels during an island visit: positions at given
// times joined by Hermite segments with Catmull-Rom tangents, each segment travelled at constant
// speed along its arc. GetMatrix places an object on the curve, its -X axis along the direction
// of travel. The island tour fills it at the start of each visit and evaluates it once a frame.
// Main thread only: an evaluation updates the segment's search hint and cached direction.
#pragma once

#include "Engine/Spline.h"

#include <d3dx9math.h>

#include <map>
#include <utility>

class CameraPath
{
public:
    CameraPath();

    // The segments stay until the next build.
    void ClearPoints();
    // The matrix's translation at fTime seconds; a point at the same time is replaced. A time or
    // position that is not finite is refused (logged): it would break the time order.
    void AddPoint(float fTime, const D3DXMATRIX& matrix);
    // One segment per pair of neighbouring points. With fewer than two points the old segments
    // go too (logged), so a path never moves along an earlier visit's curve.
    void BuildSegments();
    // Position and heading at fTime seconds; builds first when the points changed. Outside the
    // points' time span: the last point, heading from the one before it. A heading without a
    // horizontal part (zero, vertical, or a single point) keeps the last good orientation
    // (identity before any).
    D3DXMATRIX GetMatrix(float fTime);

    size_t GetPointCount() const { return m_points.size(); }
    size_t GetSegmentCount() const { return m_segments.size(); }
    bool IsValid() const { return m_bValid; }
    // The segment stored under (start, end); null when there is none. For inspection.
    const THermiteSegment* GetSegment(float fStart, float fEnd) const;

private:
    typedef std::pair<float, float> TSegmentKey;

    // The point at fraction u of the segment's length and its unit direction.
    static void EvaluateSegment(THermiteSegment& segment, float u, D3DXVECTOR3* pPosition, D3DXVECTOR3* pDirection);
    // The orientation of the heading; false when it has no usable horizontal part.
    static bool OrientationOf(const D3DXVECTOR3& direction, D3DXMATRIX* pRotation);

    std::map<float, D3DXVECTOR3> m_points;
    std::map<TSegmentKey, THermiteSegment> m_segments;
    bool m_bValid = false;
    D3DXMATRIX m_lastRotation;
};
