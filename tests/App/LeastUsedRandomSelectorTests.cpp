// The least-used random selector: its edge cases, and a long seeded run against its promise
// (every item once per cycle, never the same twice in a row, a uniform first pick).
#include "LeastUsedRandomSelector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

namespace
{
LeastUsedRandomSelector<int> SelectorOf(int iCount)
{
    LeastUsedRandomSelector<int> selector;
    for (int i = 0; i < iCount; ++i)
        selector.Add(i * 10);
    return selector;
}
}

TEST(LeastUsedRandomSelectorTest, EdgeCases)
{
    srand(7);
    // One item: picked every time, its count growing by one per Next.
    LeastUsedRandomSelector<int> one = SelectorOf(1);
    for (int i = 1; i <= 4; ++i)
    {
        EXPECT_EQ(0, one.Next());
        EXPECT_EQ(i, one.GetUseCounts()[0]);
    }

    // Two items alternate, whichever comes first.
    LeastUsedRandomSelector<int> two = SelectorOf(2);
    int iLast = two.NextIndex();
    for (int i = 0; i < 20; ++i)
    {
        const int iNext = two.NextIndex();
        EXPECT_EQ(1 - iLast, iNext);
        iLast = iNext;
    }

    // No items: the default item, nothing counted; the index after construction is 0.
    LeastUsedRandomSelector<int> none;
    EXPECT_EQ(0, none.NextIndex());
    int& fallback = none.Next();
    EXPECT_EQ(0, fallback);
    fallback = 99;
    EXPECT_EQ(0, none.Next()) << "a write into the default item must not last";
    EXPECT_TRUE(none.GetUseCounts().empty());

    // Only one least-used index other than the current one: it is the pick, whatever the draw.
    LeastUsedRandomSelector<int> counted = SelectorOf(4);
    counted.GetUseCounts() = {3, 1, 1, 2};
    counted.SetCurrentIndex(1);
    EXPECT_EQ(2, counted.PickLeastUsed());
    EXPECT_EQ((std::vector<int>{3, 1, 1, 2}), counted.GetUseCounts()) << "a pick counts nothing";

    // Five items with the current index set to 2: five Next calls give each item once, 2 not first.
    for (int round = 0; round < 50; ++round)
    {
        LeastUsedRandomSelector<int> five = SelectorOf(5);
        five.SetCurrentIndex(2);
        std::set<int> seen;
        for (int i = 0; i < 5; ++i)
        {
            const int iItem = five.Next();
            if (i == 0)
            {
                EXPECT_NE(20, iItem);
            }
            seen.insert(iItem);
        }
        EXPECT_EQ(5u, seen.size());
    }

    // Reset counts and clear, as the camera states use them.
    counted.ResetUseCounts();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), counted.GetUseCounts());
    counted.Clear();
    EXPECT_EQ(0u, counted.GetCount());
    EXPECT_TRUE(counted.GetUseCounts().empty());
}

TEST(LeastUsedRandomSelectorTest, TenThousandPicksRunInFullCyclesWithoutRepeats)
{
    srand(20261219);
    const int iItems = 7;
    LeastUsedRandomSelector<int> selector = SelectorOf(iItems);
    int iPrevious = -1;
    std::set<int> cycle;
    for (int i = 0; i < 10000; ++i)
    {
        const int iIndex = selector.NextIndex();
        ASSERT_GE(iIndex, 0);
        ASSERT_LT(iIndex, iItems);
        ASSERT_NE(iPrevious, iIndex) << "pick " << i << " repeats the one before";
        ASSERT_TRUE(cycle.insert(iIndex).second) << "pick " << i << " uses an item twice in one cycle";
        if (int(cycle.size()) == iItems)
            cycle.clear();
        iPrevious = iIndex;
    }
    for (int count : selector.GetUseCounts())
        EXPECT_NEAR(10000 / iItems, count, 1);
}

// The first pick after Add is uniform over all items; with a current index set, over the others.
TEST(LeastUsedRandomSelectorTest, FirstPickIsUniform)
{
    srand(424242);
    const int iItems = 5;
    const int iTrials = 10000;
    // -1: straight after Add.
    for (int iCurrent : {-1, 2})
    {
        std::vector<int> hits(iItems, 0);
        for (int i = 0; i < iTrials; ++i)
        {
            LeastUsedRandomSelector<int> selector = SelectorOf(iItems);
            if (iCurrent >= 0)
                selector.SetCurrentIndex(iCurrent);
            ++hits[size_t(selector.PickLeastUsed())];
        }
        const int iChoices = iCurrent >= 0 ? iItems - 1 : iItems;
        const double expected = double(iTrials) / iChoices;
        for (int i = 0; i < iItems; ++i)
        {
            // The current index is never the pick.
            const bool bExcluded = i == iCurrent;
            EXPECT_NEAR(bExcluded ? 0.0 : expected, hits[size_t(i)], bExcluded ? 0.0 : expected * 0.05)
                << "item " << i << " with current index " << iCurrent;
        }
    }
}
