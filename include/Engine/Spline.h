// Curves for moving things along paths at an even speed. THermiteSegment is one cubic Hermite
// curve with a table from the fraction of its length travelled to the curve parameter; camera
// paths chain them and read and write their fields directly. CSpline is a Catmull-Rom spline
// through a list of points, built lazily into arc-length-tabled segments, that answers the point
// and heading at a distance along it and the point at a straight-line distance ahead; it can draw
// itself for debugging. Lengths are sums of chords between samples; parameters that advance by a
// fixed increment are accumulated in float by repeated addition. Main thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <vector>

// The length of a x b.
float CrossLength(const D3DXVECTOR3& a, const D3DXVECTOR3& b);
// One line from a to b from memory: format D3DFVF_XYZ, no vertex shader, nothing else changed.
void DrawLine(IDirect3DDevice9* pDevice, const D3DXVECTOR3& a, const D3DXVECTOR3& b);

// A plain value: scene code copies, default-constructs and edits these.
struct THermiteSegment
{
    D3DXVECTOR3 p0;
    D3DXVECTOR3 t0;
    D3DXVECTOR3 p1;
    D3DXVECTOR3 t1;
    // count + 1 entries: the fraction of the length reached at parameter i / count.
    std::vector<float> table;
    int lastIndex = 0;      // table interval of the last lookup
    unsigned count = 0;     // trunc(length / step)
    float step = 0.0f;      // length units between table samples
    float length = 0.0f;
    D3DXVECTOR3 direction;  // at the last looked-up point, not normalised

    THermiteSegment() = default;
    // Measures the curve and builds the table. A step that is not positive (or NaN) gives no
    // intervals (logged), and so does a curve shorter than its step: lookups then give p0.
    THermiteSegment(const D3DXVECTOR3& start, const D3DXVECTOR3& startTangent, const D3DXVECTOR3& end,
                    const D3DXVECTOR3& endTangent, float fStep);

    // The point at fraction u of the length (clamped above to the last table entry); p0 when no
    // interval holds it. The search starts at lastIndex.
    D3DXVECTOR3 GetPoint(float u);
    // The stored direction, normalised in place.
    const D3DXVECTOR3& GetDirection();
    float GetLength() const { return length; }
    const D3DXVECTOR3& GetStartPoint() const { return p0; }
    const D3DXVECTOR3& GetEndPoint() const { return p1; }
    const D3DXVECTOR3& GetStartTangent() const { return t0; }
    const D3DXVECTOR3& GetEndTangent() const { return t1; }

private:
    D3DXVECTOR3 Evaluate(float s) const;
};

// The curve of one spline segment, from p1 (parameter 0) to p2 (parameter 1).
struct TCatmullRomSegment
{
    unsigned count = 10;
    D3DXVECTOR3 p0, p1, p2, p3;
    float length = 0.0f;
    std::vector<float> table;  // count + 1 entries, the last exactly 1
    D3DXVECTOR3 direction = D3DXVECTOR3(0.0f, 0.0f, 0.0f);

    // Stores the control points and builds length and table; a segment without length (a
    // repeated point) gets an even table.
    void Set(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, const D3DXVECTOR3& d);
    // The point at fraction u of the length; above every entry logged, and p2.
    D3DXVECTOR3 GetPoint(float u);
    const D3DXVECTOR3& GetDirection() const { return direction; }
    float GetLength() const { return length; }
    // Index 0 to 3; a larger one gives p0.
    const D3DXVECTOR3& GetControlPoint(unsigned uIndex) const;
    // The curve as n lines in the colour, inside a state bracket.
    void Draw(const D3DXCOLOR& colour, unsigned n);

private:
    D3DXVECTOR3 Evaluate(float s) const;
};

class CSpline
{
public:
    struct TPoint
    {
        float length;  // distance along the spline at this point, set by the build
        D3DXVECTOR3 position;
    };
    struct TSplineSegment
    {
        float startLength = 0.0f;
        float endLength = 0.0f;
        TCatmullRomSegment curve;
    };

    void AddPoint(const D3DXVECTOR3& position);
    // uIndex below the point count; later points move down.
    void RemovePoint(unsigned uIndex);
    unsigned GetPointCount() const { return unsigned(m_points.size()); }
    const TPoint& GetPoint(unsigned uIndex) const { return m_points[uIndex]; }
    // Points and segments go; the dirty flag stays as it was.
    void Clear();
    // Builds when needed; the last point's length, 0 without points.
    float GetLength();
    // The point at distance L along the spline; false, *pOut untouched, outside [0, length] or
    // with fewer than two points (logged).
    bool GetPosition(float L, D3DXVECTOR3* pOut);
    // The unit heading stored by the last successful GetPosition.
    const D3DXVECTOR3& GetDirection() const { return m_direction; }
    // The point at straight-line distance r from the point at L, searched forwards; the last point
    // when the search runs past the end or L lies outside the spline, the point at L itself for a
    // radius that is not positive.
    void FindPointAtDistance(float L, float r, D3DXVECTOR3* pOut);
    // The spline as 1000 lines and a marker on every point, on the debug overlay.
    void DebugDraw(const D3DXCOLOR& colour);
    // A line of lineLength along the heading at L, drawn now.
    void DrawDirection(float L, float fLineLength, const D3DXCOLOR& colour);
    const std::vector<std::shared_ptr<TSplineSegment>>& GetSegments() const { return m_segments; }
    bool IsDirty() const { return m_bDirty; }

private:
    bool Build();
    void AddSegment(unsigned a, unsigned b, unsigned c, unsigned d);

    std::vector<TPoint> m_points;
    D3DXVECTOR3 m_direction = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    std::vector<std::shared_ptr<TSplineSegment>> m_segments;
    bool m_bDirty = true;
};
