// Hermite segments and Catmull-Rom splines, with the direction drawing on the recording device.
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Spline.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
bool Finite(const D3DXVECTOR3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// D3DXVec3Length takes a pointer, so the difference needs a named variable before its length can
// be read.
float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}
}  // namespace

TEST(HermiteSegmentTest, TableLookupsAndDegenerateSegments)
{
    // A straight segment 25 units long with tangents along it.
    THermiteSegment segment(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(25, 0, 0), D3DXVECTOR3(25, 0, 0), D3DXVECTOR3(25, 0, 0),
                            10.0f);
    // The constructor takes start, start tangent, end, end tangent and step. For a length of 25
    // and a step of 10 the table has 2 intervals, and one more entry than intervals because both
    // ends are stored.
    EXPECT_NEAR(25.0f, segment.GetLength(), 0.01f);
    ASSERT_EQ(2u, segment.count);
    ASSERT_EQ(3u, segment.table.size());
    EXPECT_EQ(0.0f, segment.table[0]);
    // Points are asked for by fraction of the length: 0.2 * 25 = 5 lies in the first of the two
    // intervals and 0.8 * 25 = 20 in the second, so lastIndex has to move from 0 to 1.
    EXPECT_NEAR(5.0f, segment.GetPoint(0.2f).x, 0.05f);
    EXPECT_EQ(0, segment.lastIndex);
    EXPECT_NEAR(20.0f, segment.GetPoint(0.8f).x, 0.05f);
    EXPECT_EQ(1, segment.lastIndex) << "the search went on from the last interval";
    EXPECT_NEAR(1.0f, segment.GetDirection().x, 1e-5f);
    EXPECT_NEAR(25.0f, segment.GetPoint(3.0f).x, 0.01f) << "above 1: the last entry";
    EXPECT_TRUE(segment.GetPoint(-0.5f) == segment.p0);
    // Index 7 lies beyond the 3 table entries, so a lookup that resumed there without a range
    // check would read outside the table. The answer must be the same as at the first lookup of
    // 0.2.
    segment.lastIndex = 7;  // scene code may write it
    EXPECT_NEAR(5.0f, segment.GetPoint(0.2f).x, 0.05f);

    // Each row gives p1 before t0, while the constructor takes the start tangent before the end
    // point; a new row has to follow the order of the struct.
    const struct
    {
        const char* what;
        D3DXVECTOR3 p0, p1, t0;
        float step;
    } degenerate[] = {
        {"step 0", {0, 0, 0}, {25, 0, 0}, {25, 0, 0}, 0.0f},
        {"negative step", {0, 0, 0}, {25, 0, 0}, {25, 0, 0}, -3.0f},
        {"NaN step", {0, 0, 0}, {25, 0, 0}, {25, 0, 0}, std::nanf("")},
        {"no length", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 10.0f},
        {"tiny step", {0, 0, 0}, {25, 0, 0}, {25, 0, 0}, 1e-30f},
        {"flat start", {0, 0, 0}, {0.001f, 0, 0}, {0, 0, 0}, 1e-6f},
        // Far from the origin the slow start of a curve without tangents is lost to rounding:
        // the first table entries come out equal.
        {"equal entries", {1000, 0, 0}, {1000.01f, 0, 0}, {0, 0, 0}, 1e-4f},
    };
    for (const auto& c : degenerate)
    {
        // The end tangent is zero in each case, so a row with a zero t0 has no tangent at either
        // end.
        THermiteSegment s(c.p0, c.t0, c.p1, D3DXVECTOR3(0, 0, 0), c.step);
        for (float u : {0.0f, 0.3f, 1.0f})
            EXPECT_TRUE(Finite(s.GetPoint(u))) << c.what;
        for (float entry : s.table)
            EXPECT_TRUE(std::isfinite(entry)) << c.what;
        // The table is capped at 100,000 intervals plus one entry. Without a cap, the step of
        // 1e-30 over about 25 units would ask for some 1e31 entries.
        EXPECT_LE(s.table.size(), 100001u) << c.what;
    }
}

TEST(SplineTest, SegmentsLengthsAndPositions)
{
    // A segment's shape also depends on the points beside it. With 2 points the single segment has
    // no neighbour on either side, with 3 each segment lacks one, and 4 is the first count with a
    // segment that has both.
    for (unsigned n : {2u, 3u, 4u, 6u})
    {
        CSpline spline;
        for (unsigned i = 0; i < n; ++i)
            spline.AddPoint(D3DXVECTOR3(10.0f * float(i), float(i % 2) * 5.0f, 0.0f));
        // The length is asked for before the segments and the point lengths are read, because a
        // change to the points leaves the spline dirty, as the RemovePoint check below shows.
        const float fLength = spline.GetLength();
        ASSERT_EQ(n - 1, spline.GetSegments().size()) << n;
        float fSum = 0.0f;
        for (unsigned i = 1; i < n; ++i)
        {
            // A point's length is its distance along the curve from the first point, so it must
            // equal the running sum of the segments before it.
            fSum += spline.GetSegments()[i - 1]->curve.GetLength();
            EXPECT_NEAR(fSum, spline.GetPoint(i).length, 1e-3f);
        }
        EXPECT_FLOAT_EQ(fLength, spline.GetPoint(n - 1).length);
        D3DXVECTOR3 p;
        ASSERT_TRUE(spline.GetPosition(0.0f, &p));
        EXPECT_LT(Distance(p, spline.GetPoint(0).position), 1e-4f);
        ASSERT_TRUE(spline.GetPosition(fLength, &p));
        EXPECT_LT(Distance(p, spline.GetPoint(n - 1).position), 1e-4f);
        // A distance beyond the end must fail and leave the caller's vector as it was; the marker
        // value 7 would show any write.
        const D3DXVECTOR3 untouched(7, 7, 7);
        p = untouched;
        EXPECT_FALSE(spline.GetPosition(fLength + 1.0f, &p));
        EXPECT_TRUE(p == untouched);
    }

    CSpline spline;
    spline.AddPoint(D3DXVECTOR3(0, 0, 0));
    // The log keeps growing over the run, so the search starts at its present size and an older
    // message can't satisfy it.
    const size_t uBefore = g_log.GetText().size();
    D3DXVECTOR3 p;
    EXPECT_FALSE(spline.GetPosition(0.0f, &p));
    EXPECT_NE(std::string::npos, g_log.GetText().find("Error: spline must have more than one point!", uBefore));
    spline.AddPoint(D3DXVECTOR3(10, 0, 0));
    spline.AddPoint(D3DXVECTOR3(20, 0, 0));
    EXPECT_NEAR(20.0f, spline.GetLength(), 0.01f);
    // Removing the last of the points at 0, 10 and 20 must mark the spline dirty, and the next
    // GetLength has to rebuild it: 20 becomes 10 and one segment remains.
    spline.RemovePoint(2);
    EXPECT_TRUE(spline.IsDirty());
    EXPECT_NEAR(10.0f, spline.GetLength(), 0.01f);
    EXPECT_EQ(1u, spline.GetSegments().size());
}

TEST(SplineTest, RepeatedPointsAndTheSearchAhead)
{
    // Three equal points first: the first segment has all four control points alike, no length.
    CSpline repeated;
    // The pair at x = 10 adds a segment whose ends coincide but whose outer neighbours differ,
    // unlike the first segment.
    for (const D3DXVECTOR3& point : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0),
                                     D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(20, 5, 0)})
        repeated.AddPoint(point);
    const float fLength = repeated.GetLength();
    EXPECT_TRUE(std::isfinite(fLength));
    ASSERT_EQ(0.0f, repeated.GetSegments()[0]->curve.GetLength());
    for (float entry : repeated.GetSegments()[0]->curve.table)
        EXPECT_TRUE(std::isfinite(entry));
    const size_t uLogBefore = g_log.GetText().size();
    // The step is a fraction of the length, so the loop ends only because the length is above
    // zero; the points at 0, 10 and 20 ensure that.
    for (float L = 0.0f; L <= fLength; L += fLength / 17.0f)
    {
        D3DXVECTOR3 p;
        ASSERT_TRUE(repeated.GetPosition(L, &p));
        EXPECT_TRUE(Finite(p)) << L;
        // GetDirection takes no distance, so it is called after GetPosition has been given L.
        EXPECT_TRUE(Finite(repeated.GetDirection())) << L;
    }
    EXPECT_EQ(std::string::npos, g_log.GetText().find("Error!", uLogBefore)) << "every distance lies on the spline";

    // A long straight spline: the search far along it with a tiny radius ends, near the start.
    CSpline line;
    for (int i = 0; i <= 4; ++i)
        line.AddPoint(D3DXVECTOR3(500.0f * float(i), 0, 0));
    D3DXVECTOR3 out, at;
    ASSERT_TRUE(line.GetPosition(1000.0f, &at));
    // Floats near 1000 are about 6e-5 apart, so 1000 + 1e-5 rounds back to 1000. A search that
    // advanced by the radius alone would never move.
    line.FindPointAtDistance(1000.0f, 1e-5f, &out);
    EXPECT_LT(Distance(out, at), 1e-3f);
    ASSERT_TRUE(line.GetPosition(100.0f, &at));
    line.FindPointAtDistance(100.0f, 50.0f, &out);
    EXPECT_NEAR(50.0f, Distance(out, at), 1e-3f);
    // On a straight line both x = 50 and x = 150 lie 50 units from x = 100, so the distance check
    // alone can't tell the direction of the search.
    EXPECT_GT(out.x, at.x) << "searched forwards";
    // The line ends at 2000, and 1900 + 500 = 2400 lies beyond it.
    line.FindPointAtDistance(1900.0f, 500.0f, &out);
    EXPECT_TRUE(out == line.GetPoint(4).position) << "past the end: the last point";
    // The previous call already left the last point in out; overwriting it makes sure that the
    // next call writes its own answer.
    out = D3DXVECTOR3(7, 7, 7);
    line.FindPointAtDistance(5000.0f, 5.0f, &out);
    EXPECT_TRUE(out == line.GetPoint(4).position) << "a start outside: the last point";
}

TEST(SplineTest, TheDirectionLineSetsTheWorldThroughTheWrapper)
{
    CRecordingDevice device;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(&device);
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 5, 6, 7);
    // The world starts as a translation, so an identity read back afterwards must have been set by
    // the drawing.
    pManager->SetTransform(D3DTS_WORLD, &moved);
    CSpline spline;
    spline.AddPoint(D3DXVECTOR3(0, 0, 0));
    spline.AddPoint(D3DXVECTOR3(10, 0, 0));
    spline.DrawDirection(5.0f, 2.0f, D3DXCOLOR(1, 0, 0, 1));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_TRUE(identity == *pManager->GetTransform(D3DTS_WORLD)) << "the wrapper knows the world the line set";
    // The manager is a shared instance and the device a local, so the pointer has to be withdrawn
    // before the device goes out of scope.
    pManager->SetDevice(nullptr);
}
