// The camera path: its segments and tangents, travel at constant speed, the heading frame, and
// the short, vertical, single-point and non-finite paths that island dummies can give.
#include "CameraPath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
D3DXMATRIX At(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

D3DXVECTOR3 PositionOf(const D3DXMATRIX& m)
{
    return D3DXVECTOR3(m._41, m._42, m._43);
}

// Where the object's -X axis points.
D3DXVECTOR3 HeadingOf(const D3DXMATRIX& m)
{
    return D3DXVECTOR3(-m._11, -m._12, -m._13);
}

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

bool IsFinite(const D3DXMATRIX& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i]))
            return false;
    return true;
}

void ExpectVectorNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, float fTolerance)
{
    EXPECT_NEAR(expected.x, actual.x, fTolerance);
    EXPECT_NEAR(expected.y, actual.y, fTolerance);
    EXPECT_NEAR(expected.z, actual.z, fTolerance);
}
}

TEST(CameraPathTest, SegmentsJoinNeighboursWithSharedTangents)
{
    CameraPath path;
    const D3DXVECTOR3 p0(0, 0, 0), p1(300, 100, 0), p2(500, 500, 0);
    path.AddPoint(10.0f, At(p1.x, p1.y, p1.z));
    path.AddPoint(0.0f, At(p0.x, p0.y, p0.z));
    path.AddPoint(20.0f, At(p2.x, p2.y, p2.z));
    EXPECT_FALSE(path.IsValid());
    path.BuildSegments();
    ASSERT_EQ(2u, path.GetSegmentCount());
    const THermiteSegment* pFirst = path.GetSegment(0.0f, 10.0f);
    const THermiteSegment* pSecond = path.GetSegment(10.0f, 20.0f);
    ASSERT_TRUE(pFirst && pSecond);
    const D3DXVECTOR3 middle = (p2 - p0) * 0.5f;
    EXPECT_EQ(p1 - p0, pFirst->t0);
    EXPECT_EQ(middle, pFirst->t1);
    EXPECT_EQ(middle, pSecond->t0);
    EXPECT_EQ(p2 - p1, pSecond->t1);

    // The shared time is the earlier segment's end; past the last point the path stays there,
    // heading from the point before it.
    ExpectVectorNear(p1, PositionOf(path.GetMatrix(10.0f)), 1.0f);
    const D3DXMATRIX after = path.GetMatrix(25.0f);
    EXPECT_EQ(p2, PositionOf(after));
    D3DXVECTOR3 lastLeg = p2 - p1;
    D3DXVec3Normalize(&lastLeg, &lastLeg);
    ExpectVectorNear(lastLeg, HeadingOf(after), 1e-5f);

    // A point at an existing time replaces it, and the next evaluation rebuilds.
    path.AddPoint(20.0f, At(800, 0, 0));
    EXPECT_FALSE(path.IsValid());
    EXPECT_EQ(D3DXVECTOR3(800, 0, 0), PositionOf(path.GetMatrix(30.0f)));
    EXPECT_TRUE(path.IsValid());
    EXPECT_EQ(3u, path.GetPointCount());
}

TEST(CameraPathTest, TwoPointsAreTravelledAtConstantSpeed)
{
    CameraPath path;
    const D3DXVECTOR3 start(100, -200, -1500), end(1300, 700, -1500);
    path.AddPoint(0.0f, At(start.x, start.y, start.z));
    path.AddPoint(40.0f, At(end.x, end.y, end.z));
    const float fLength = Distance(start, end);
    // Increasing times, as a visit evaluates them.
    for (float fraction : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f})
    {
        const D3DXVECTOR3 position = PositionOf(path.GetMatrix(40.0f * fraction));
        EXPECT_NEAR(fraction * fLength, Distance(start, position), 0.01f * fraction * fLength)
            << "at fraction " << fraction;
        EXPECT_NEAR(0.0f, Distance(start, position) + Distance(position, end) - fLength, 0.5f);
    }
}

// Level travel turns -X along the direction; every heading gives an orthonormal frame.
TEST(CameraPathTest, FrameFollowsTheHeading)
{
    const D3DXVECTOR3 headings[] = {
        {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {3, 4, 0}, {-3, 4, 0}, {1, 1, 1}, {-2, 1, -1}, {1, -3, 2},
    };
    for (const D3DXVECTOR3& heading : headings)
    {
        CameraPath path;
        path.AddPoint(0.0f, At(0, 0, 0));
        path.AddPoint(10.0f, At(heading.x * 100, heading.y * 100, heading.z * 100));
        const D3DXMATRIX m = path.GetMatrix(5.0f);
        D3DXVECTOR3 unit;
        D3DXVec3Normalize(&unit, &heading);
        const D3DXVECTOR3 rows[3] = {{m._11, m._12, m._13}, {m._21, m._22, m._23}, {m._31, m._32, m._33}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(i == j ? 1.0f : 0.0f, D3DXVec3Dot(&rows[i], &rows[j]), 1e-5f)
                    << "heading " << heading.x << " " << heading.y << " " << heading.z;
        EXPECT_EQ(0.0f, m._14 + m._24 + m._34);
        ExpectVectorNear(heading * 50.0f, PositionOf(m), 0.5f);
        if (heading.z == 0.0f)
        {
            ExpectVectorNear(unit, HeadingOf(m), 1e-5f);
            EXPECT_NEAR(1.0f, m._33, 1e-6f);
        }
    }
}

// A segment shorter than the sampling step has no table interval; it moves all the same.
TEST(CameraPathTest, ShortSegmentMoves)
{
    CameraPath path;
    path.AddPoint(0.0f, At(0, 0, 0));
    path.AddPoint(1.0f, At(3, 4, 0));
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f})
    {
        const D3DXMATRIX m = path.GetMatrix(t);
        ExpectVectorNear(D3DXVECTOR3(3 * t, 4 * t, 0), PositionOf(m), 1e-4f);
        ExpectVectorNear(D3DXVECTOR3(0.6f, 0.8f, 0.0f), HeadingOf(m), 1e-4f);
    }
}

// Headings without a horizontal part (vertical, standing still, a single point) keep the last
// good frame and stay finite; the position still follows the path.
TEST(CameraPathTest, DegenerateHeadingsKeepTheLastFrame)
{
    CameraPath path;
    EXPECT_TRUE(IsFinite(path.GetMatrix(0.0f)));
    path.AddPoint(0.0f, At(0, 0, 0));
    path.AddPoint(10.0f, At(0, 200, 0));
    const D3DXMATRIX level = path.GetMatrix(5.0f);
    ExpectVectorNear(D3DXVECTOR3(0, 1, 0), HeadingOf(level), 1e-5f);

    struct
    {
        const char* pszName;
        D3DXVECTOR3 from, to;
    } cases[] = {
        {"vertical", {0, 0, -1500}, {0, 0, 0}},
        {"standing", {50, 50, 50}, {50, 50, 50}},
    };
    for (const auto& c : cases)
    {
        path.ClearPoints();
        path.AddPoint(0.0f, At(c.from.x, c.from.y, c.from.z));
        path.AddPoint(10.0f, At(c.to.x, c.to.y, c.to.z));
        for (float t : {0.0f, 2.5f, 5.0f, 10.0f, 12.0f})
        {
            const D3DXMATRIX m = path.GetMatrix(t);
            ASSERT_TRUE(IsFinite(m)) << c.pszName << " at " << t;
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(level[i], m[i]) << c.pszName << " at " << t;
            const float fDone = std::min(t / 10.0f, 1.0f);
            ExpectVectorNear(c.from + (c.to - c.from) * fDone, PositionOf(m), 1.0f);
        }
    }

    // A single point: the path stands there, and an earlier visit's segments are gone.
    path.ClearPoints();
    path.AddPoint(3.0f, At(500, 0, 0));
    path.BuildSegments();
    EXPECT_EQ(0u, path.GetSegmentCount());
    const D3DXMATRIX single = path.GetMatrix(5.0f);
    EXPECT_EQ(D3DXVECTOR3(500, 0, 0), PositionOf(single));
    EXPECT_TRUE(IsFinite(single));
}

TEST(CameraPathTest, NonFinitePointsAreRefused)
{
    CameraPath path;
    path.AddPoint(0.0f, At(0, 0, 0));
    path.AddPoint(std::nanf(""), At(100, 0, 0));
    path.AddPoint(INFINITY, At(100, 0, 0));
    path.AddPoint(5.0f, At(NAN, 0, 0));
    path.AddPoint(5.0f, At(0, -INFINITY, 0));
    EXPECT_EQ(1u, path.GetPointCount());
    path.AddPoint(10.0f, At(100, 0, 0));
    EXPECT_TRUE(IsFinite(path.GetMatrix(5.0f)));
    ExpectVectorNear(D3DXVECTOR3(50, 0, 0), PositionOf(path.GetMatrix(5.0f)), 0.5f);
}
