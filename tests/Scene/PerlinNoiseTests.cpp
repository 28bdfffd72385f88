// Perlin noise against a double-precision reference of the same algorithm.
#include "Engine/PerlinNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Quintic blend weight that runs from 0 to 1 with zero slope at both ends, so neighbouring cells
// join smoothly. At t = 0.5 it gives 0.125 * (0.5 * (3 - 15) + 10) = 0.5.
double Fade(double t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}
double Lerp(double t, double a, double b)
{
    return a + t * (b - a);
}
// The low four bits of the hash choose two of the three offsets and their signs, which stands for
// a dot product with a gradient. Hash 14 takes u = y and v = x, and bit 1 negates v, giving y - x.
double Grad(int hash, double x, double y, double z)
{
    const int h = hash & 15;
    const double u = h < 8 ? x : y, v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}
double Reference(double x, double y, double z)
{
    const int* p = GetPerlinPermutation();
    // The mask wraps negative cells too: -0.5 has floor -1, and -1 & 255 is 255.
    const int X = int(std::floor(x)) & 255, Y = int(std::floor(y)) & 255, Z = int(std::floor(z)) & 255;
    x -= std::floor(x);
    y -= std::floor(y);
    z -= std::floor(z);
    const double u = Fade(x), v = Fade(y), w = Fade(z);
    // Each sum is at most 255 + 255 = 510 and the lookups add up to 1, so the largest index is
    // 511. This is why the table has to hold the permutation twice.
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z, B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return Lerp(w, Lerp(v, Lerp(u, Grad(p[AA], x, y, z), Grad(p[BA], x - 1, y, z)),
                        Lerp(u, Grad(p[AB], x, y - 1, z), Grad(p[BB], x - 1, y - 1, z))),
                Lerp(v, Lerp(u, Grad(p[AA + 1], x, y, z - 1), Grad(p[BA + 1], x - 1, y, z - 1)),
                     Lerp(u, Grad(p[AB + 1], x, y - 1, z - 1), Grad(p[BB + 1], x - 1, y - 1, z - 1))));
}
}  // namespace

TEST(PerlinNoiseTest, ThePublishedPermutationStoredTwice)
{
    const int* p = GetPerlinPermutation();
    const int first[] = {151, 160, 137, 91, 90, 15}, last[] = {61, 156, 180};
    EXPECT_TRUE(std::equal(first, first + 6, p));
    EXPECT_TRUE(std::equal(last, last + 3, p + 253));
    // Sorting shows that each value from 0 to 255 occurs exactly once, which the few values
    // compared above cannot show.
    std::vector<int> sorted(p, p + 256);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(i, sorted[size_t(i)]);
    EXPECT_TRUE(std::equal(p, p + 256, p + 256));
}

TEST(PerlinNoiseTest, LatticeZerosPeriodNegativeCellsAndTheReference)
{
    // At whole coordinates all three weights are zero, so the result is the near corner's gradient
    // term, and its offsets are zero as well.
    const float lattice[][3] = {{0, 0, 0}, {1, 2, 3}, {-7, 255, 12}, {300, -1, 0}};
    for (const auto& l : lattice)
        EXPECT_EQ(0.0f, PerlinNoise3(l[0], l[1], l[2]));
    // Period 256 on points whose shifted copies are exactly representable.
    const float points[][3] = {{0.25f, 0.5f, 0.75f}, {3.125f, -2.375f, 7.5f}, {-0.5f, 10.0625f, 100.25f}};
    for (const auto& q : points)
    {
        const float n = PerlinNoise3(q[0], q[1], q[2]);
        EXPECT_EQ(n, PerlinNoise3(q[0] + 256.0f, q[1], q[2]));
        EXPECT_EQ(n, PerlinNoise3(q[0], q[1] - 256.0f, q[2]));
        EXPECT_EQ(n, PerlinNoise3(q[0], q[1], q[2] + 512.0f));
    }
    // -0.5 lies in cell 255 with fraction 0.5.
    EXPECT_EQ(PerlinNoise3(255.5f, 0.25f, 0.75f), PerlinNoise3(-0.5f, 0.25f, 0.75f));
    // From 8388608 upwards a float has no fraction left, so the floor must return its input, even
    // for 1e30, which no int can hold.
    const float floors[][2] = {{-0.5f, -1.0f}, {2.0f, 2.0f}, {-3.0f, -3.0f}, {8388609.0f, 8388609.0f},
                               {-16777218.0f, -16777218.0f}, {1e30f, 1e30f}, {8388607.5f, 8388607.0f}};
    for (const auto& f : floors)
        EXPECT_EQ(f[1], PerlinFloor(f[0])) << f[0];
    float fLargest = 0.0f;
    for (int i = 0; i < 2000; ++i)
    {
        // The float coordinates go to both functions, so the difference measures the noise
        // arithmetic and not the rounding of the inputs. The cycles of 97 and 31 keep y and z from
        // moving in step.
        const float x = float(i) * 0.37f - 300.0f, y = float(i % 97) * 1.13f - 50.0f, z = float(i % 31) * 0.71f;
        fLargest = std::max(fLargest, float(std::fabs(PerlinNoise3(x, y, z) - Reference(x, y, z))));
    }
    EXPECT_LT(fLargest, 1e-5f);
}
