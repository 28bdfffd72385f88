/*
 * Checks the free geometry functions against cases worked out by hand: rays, spheres and triangles
 * against boxes, points against planes, and conversions between angles and directions. Most tests
 * walk a table whose rows sit just on either side of a limit, so a changed tolerance or comparison
 * turns a specific row. Touching counts as a hit, and the NaN rows fix what the triangle-cube and
 * plane tests answer for invalid input. No device or shared state is involved, so the tests can
 * run in any order.
 */
#include "Engine/GeometryHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The ray hits when the stretches of t it spends between each pair of faces overlap. From (-5, -5)
// along (1, 0.5), x allows 4..6 and y 8..12, so it misses. From (-5, -2) along (1, 0.3), y allows
// about 3.3..10 and it hits. Directions need not have unit length.
TEST(RayBoxTest, SlabsAlongTheWholeRay)
{
    const D3DXVECTOR3 boxMin(-1.0f, -1.0f, -1.0f);
    const D3DXVECTOR3 boxMax(1.0f, 1.0f, 1.0f);
    const struct
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
    } cases[] = {
        {"along +X from inside", {0, 0, 0}, {1, 0, 0}, true},
        {"towards the box from outside", {-5, 0.5f, 0}, {1, 0, 0}, true},
        {"away from the box it starts outside of", {5, 0, 0}, {1, 0, 0}, false},
        {"slanted past a corner", {-5, -5, 0}, {1, 0.5f, 0}, false},
        {"slanted through a face", {-5, -2, 0}, {1, 0.3f, 0}, true},
        // 1e-6 on Y counts as parallel: the origin lies above the slab, so no hit, although the
        // exact ray would come down into the box after a million units.
        {"near-parallel axis outside its slab", {0, 2, 0}, {0, -0.000001f, 0}, false},
        {"the same axis steeper", {0, 2, 0}, {0, -0.0001f, 0}, true},
        {"parallel inside the slab", {-5, 0.999f, 0}, {1, 0.000001f, 0}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hit, RayIntersectsBox(c.origin, c.direction, boxMin, boxMax)) << c.what;
}

TEST(SphereBoxTest, TouchingCountsAndTheWorldMatrixMapsTheSphere)
{
    const D3DXVECTOR3 boxMin(-1.0f, -1.0f, -1.0f);
    const D3DXVECTOR3 boxMax(1.0f, 1.0f, 1.0f);
    EXPECT_TRUE(SphereIntersectsBox(boxMin, boxMax, 1.0f, D3DXVECTOR3(2.0f, 0.0f, 0.0f)));
    EXPECT_FALSE(SphereIntersectsBox(boxMin, boxMax, 0.999f, D3DXVECTOR3(2.0f, 0.0f, 0.0f)));
    // Beside a corner the distance is the diagonal one, sqrt 2.
    EXPECT_FALSE(SphereIntersectsBox(boxMin, boxMax, 1.4f, D3DXVECTOR3(2.0f, 2.0f, 0.0f)));
    // The true distance from the centre to the edge at (1, 1) is about 1.414, so radii 1.4 and
    // 1.42 close in on it from both sides.
    EXPECT_TRUE(SphereIntersectsBox(boxMin, boxMax, 1.42f, D3DXVECTOR3(2.0f, 2.0f, 0.0f)));

    // Scale 2 about the origin, then 10 along X: the box spans 8..12 in world X.
    D3DXMATRIX scale, translation, world;
    D3DXMatrixScaling(&scale, 2.0f, 2.0f, 2.0f);
    D3DXMatrixTranslation(&translation, 10.0f, 0.0f, 0.0f);
    // D3DX multiplies row vectors, so the left matrix acts first. Swapped, the box would be moved
    // and then scaled, spanning 18..22.
    world = scale * translation;
    const D3DXVECTOR3 centre(14.5f, 0.0f, 0.0f);
    // The sphere reaches down to 12.5, short of the box's end at 12; radius 3 reaches 11.5. In box
    // space the centre is 2.25 and the radius halves to 1, so leaving the radius unscaled would
    // report a hit here.
    EXPECT_FALSE(SphereIntersectsTransformedBox(boxMin, boxMax, 2.0f, world, centre));
    EXPECT_TRUE(SphereIntersectsTransformedBox(boxMin, boxMax, 3.0f, world, centre));
    // A flattened object has no inverse: it stays lit.
    D3DXMATRIX flat;
    D3DXMatrixScaling(&flat, 1.0f, 1.0f, 0.0f);
    EXPECT_TRUE(SphereIntersectsTransformedBox(boxMin, boxMax, 1.0f, flat, D3DXVECTOR3(100.0f, 0.0f, 0.0f)));
}

// The cube has side 1 and is centred on the origin; the result is 0 for contact and 1 for outside.
// Its corner has x + y + z = 1.5, so the triangle in the plane of sum 1.4 cuts it and the one of
// sum 1.6 does not. A NaN vertex gives 1 even though another vertex sits at the centre.
TEST(TriangleCubeTest, TouchingAndOutsideTriangles)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        D3DXVECTOR3 a, b, c;
        int expected;
    } cases[] = {
        {"a vertex at the centre", {0, 0, 0}, {5, 5, 5}, {5, -5, 5}, 0},
        {"a vertex on a face", {0.5f, 0.2f, 0.2f}, {3, 0, 0}, {3, 1, 0}, 0},
        {"all in x > 0.6", {0.6f, -3, -3}, {0.7f, 3, 0}, {2, 0, 3}, 1},
        {"an edge through the cube", {-2, 0, 0}, {2, 0.1f, 0}, {0, 5, 5}, 0},
        // Neither a vertex nor an edge inside: only the cube's diagonals find these.
        {"large flat triangle around the cube", {-10, -10, 0}, {10, -10, 0}, {0, 10, 0}, 0},
        {"large slanted triangle around the cube", {10, -5, -5}, {-5, 10, -5}, {-5, -5, 10}, 0},
        {"across a corner", {1.4f, 0, 0}, {0, 1.4f, 0}, {0, 0, 1.4f}, 0},
        {"beyond a corner", {1.6f, 0, 0}, {0, 1.6f, 0}, {0, 0, 1.6f}, 1},
        {"beyond an edge", {1.1f, 0, 0.2f}, {0, 1.1f, -0.2f}, {1.1f, 1.1f, 0}, 1},
        {"a NaN vertex", {nan, 0, 0}, {0, 0, 0}, {0, 1, 0}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, TriangleCubeIntersection(c.a, c.b, c.c)) << c.what;
}

// The sign is that of 2z - 4: z = 3 gives 2, z = 1 gives -2 and z = 2 gives 0. NaN is neither
// above nor below zero, so it also ends as 0.
TEST(PointPlaneSignTest, SidesOfThePlaneAndPointsOnIt)
{
    const D3DXPLANE plane(0.0f, 0.0f, 2.0f, -4.0f);  // z = 2, normal towards +z
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        D3DXVECTOR3 point;
        int iSign;
    } cases[] = {{{0.0f, 0.0f, 3.0f}, 1}, {{5.0f, -5.0f, 1.0f}, -1}, {{7.0f, 1.0f, 2.0f}, 0}, {{0.0f, 0.0f, nan}, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PointPlaneSign(plane, c.point), c.iSign) << c.point.x << " " << c.point.y << " " << c.point.z;
}

TEST(AngleTest, LerpTakesTheShorterArcAndAnglesRoundTrip)
{
    // From 3 to -3 the short way is about 0.28 radians across pi, where a plain average would give
    // 0. The absolute value accepts both pi and -pi.
    EXPECT_NEAR(3.1415927f, std::fabs(LerpAngle(3.0f, -3.0f, 0.5f)), 1e-5f) << "through pi, not 0";
    EXPECT_NEAR(0.5f, LerpAngle(0.0f, 1.0f, 0.5f), 1e-6f);
    const struct
    {
        // The pitches stay inside a quarter turn either way; straight up or down a direction no
        // longer determines its yaw, and the round trip could not be checked.
        float yaw, pitch;
    } angles[] = {{0.0f, 0.0f}, {1.0f, 0.3f}, {-2.5f, -1.0f}, {3.0f, 1.2f}, {0.5f, -1.5f}};
    for (const auto& a : angles)
    {
        const D3DXVECTOR3 d = AnglesToDirection(a.yaw, a.pitch);
        EXPECT_NEAR(1.0f, D3DXVec3Length(&d), 1e-5f);
        float yaw, pitch;
        DirectionToAngles(d, &yaw, &pitch);
        // The remainder folds the difference into half a turn either way, so yaws a full turn
        // apart count as equal.
        EXPECT_NEAR(0.0f, std::remainder(a.yaw - yaw, 6.2831855f), 1e-4f) << a.yaw << " " << a.pitch;
        EXPECT_NEAR(a.pitch, pitch, 1e-4f) << a.yaw << " " << a.pitch;
    }
    // A unit vector a rounding step too long still has its angle.
    float yaw = 1.0f, pitch = 1.0f;
    // An arc sine or arc cosine of a value above 1 would be NaN. Both outputs start at 1, so the
    // checks also show that they were written.
    DirectionToAngles(D3DXVECTOR3(0.0f, 0.0f, 1.0000001f), &yaw, &pitch);
    EXPECT_FLOAT_EQ(0.0f, yaw);
    EXPECT_NEAR(-1.5707964f, pitch, 1e-6f);
    // The inputs have lengths 2 and 3, yet the result lies exactly between them: they are
    // normalised before blending. Blending them as given would lead to (1, 1.5) and lean towards
    // y.
    const D3DXVECTOR3 halfway = LerpDirection(D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 3, 0), 0.5f);
    EXPECT_NEAR(0.70710677f, halfway.x, 1e-5f);
    EXPECT_NEAR(0.70710677f, halfway.y, 1e-5f);
    D3DXVECTOR3 v(3.0f, 0.0f, 4.0f);
    FastNormalize(&v);
    EXPECT_NEAR(1.0f, D3DXVec3Length(&v), 1e-6f);
    EXPECT_TRUE(IsNaN(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(IsNaN(1.0));
}

// The box may be given by any two opposite corners and may have no thickness along one or more
// axes. In the flat cases it lies in z = 0: a triangle edge from z = -1 to 1 at (1, 1) crosses it,
// and one whose lowest point is z = 0.5 does not.
TEST(TriangleBoxTest, BoxesOfEveryShapeIncludingFlatOnes)
{
    const struct
    {
        const char* what;
        D3DXVECTOR3 a, b, v1, v2, v3;
        bool hit;
    } cases[] = {
        {"corner inside", {0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {5, 5, 5}, {5, 6, 5}, true},
        {"wholly beside", {0, 0, 0}, {2, 2, 2}, {3, 0, 0}, {4, 0, 0}, {3, 1, 0}, false},
        {"corners in either order", {2, 2, 2}, {0, 0, 0}, {1, 1, 1}, {5, 5, 5}, {5, 6, 5}, true},
        {"large triangle through the box", {-1, -1, -1}, {1, 1, 1}, {-10, -10, 0}, {10, -10, 0}, {0, 10, 0}, true},
        {"flat box crossed", {0, 0, 0}, {2, 2, 0}, {1, 1, -1}, {1, 1, 1}, {1.5f, 1, 1}, true},
        {"flat box missed above", {0, 0, 0}, {2, 2, 0}, {1, 1, 0.5f}, {1, 1, 1}, {1.5f, 1, 1}, false},
        {"flat box beside", {0, 0, 0}, {2, 2, 0}, {3, 1, -1}, {3, 1, 1}, {3.5f, 1, 1}, false},
        {"point box inside the triangle", {0.2f, 0.2f, 0}, {0.2f, 0.2f, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.hit, TriangleIntersectsBox(c.a, c.b, c.v1, c.v2, c.v3)) << c.what;
        // The overload taking structures must agree with the one taking separate points on every
        // row.
        EXPECT_EQ(c.hit, TriangleIntersectsBox(TBoxCorners{c.a, c.b}, TTrianglePoints{{c.v1, c.v2, c.v3}})) << c.what;
    }
}
