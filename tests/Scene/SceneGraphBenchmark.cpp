// Benchmark. Prints the CPU time of one UpdateHierarchy of 100 nodes, 11 of them
// animated with 400 keys, with the frame-slot key lookup against the same tree whose animated
// poses come from a binary search of the key times; the time of the two lookups alone; FastSqrt
// against sqrtf; and the allocations made by the frames after the first.
#include "BenchmarkArgs.h"
#include "Engine/FastSqrt.h"
#include "Engine/Object.h"
#include "Engine/Timer.h"
#include "Scene/SceneGraphTestSupport.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
// The initialiser runs before main, so the fixed step is in force before the first tree is built.
// The comma expression only supplies a value to store.
const bool g_bFixedStep = (EnableFixedStepTimer(), true);
unsigned g_uAllocations = 0;

// The nodes vector owns every object. The parent links and the animated list hold plain pointers
// into it, which stay valid when the vector grows because the objects themselves do not move.
struct TTree
{
    std::vector<std::unique_ptr<Object>> nodes;
    std::vector<Object*> animated;
};

// A root with ten groups of ten nodes; one node a group, and the root's first child, animated.
void BuildTree(TTree& tree)
{
    std::vector<int> times;
    // Every third key is a millisecond late, giving 0, 34, 66, 99, 133 and so on. The gaps of 34,
    // 32 and 33 make the key times uneven.
    for (int i = 0; i < 400; ++i)
        times.push_back(i * 33 + (i % 3 == 1 ? 1 : 0));
    tree.nodes.emplace_back(new Object("SceneRoot"));
    for (int i = 0; i < 99; ++i)
    {
        const bool bAnimated = i % 9 == 0;
        Object* pNode = bAnimated ? new Object(MakeNode("Animated", times, unsigned(times.back())))
                                  : new Object("Node");
        // Node i is stored at index i + 1. For i = 57 the parent index is 51, the node made at i =
        // 50, which itself hangs from the root.
        Object* pParent = i % 10 == 0 ? tree.nodes[0].get() : tree.nodes[size_t(i / 10 * 10 + 1)].get();
        pParent->AddChild(pNode);
        tree.nodes.emplace_back(pNode);
        if (bAnimated)
        {
            pNode->PlayAnimation(0, unsigned(times.back()), 1.0f, float(i * 100), -1, false, false);
            tree.animated.push_back(pNode);
        }
    }
}

// The pose a binary search over the key times gives, written as the local matrix.
void PoseByBinarySearch(Object* pNode, float fTime)
{
    const Object::TKeyTimes& times = pNode->GetKeyTimes();
    const Object::TKeyMatrices& keys = pNode->GetKeyMatrices();
    // upper_bound finds the first key after the time, and the one before it starts the interval.
    // With keys 0, 34, 66 and time 50 it finds index 2, so k = 1 and the blend is (50 - 34) / 32 =
    // 0.5. The time must not lie before the first key, or the subtraction wraps around.
    const size_t k = size_t(std::upper_bound(times.begin(), times.end(), fTime) - times.begin()) - 1;
    // From the last key on there is no following key to blend with, so the last pose is held.
    if (k + 1 >= keys.size())
    {
        *pNode->GetLocalMatrix() = keys.back();
        return;
    }
    MatrixLerp(keys[k], keys[k + 1], (fTime - times[k]) / (times[k + 1] - times[k]), pNode->GetLocalMatrix());
}

double TimeFrames(TTree& tree, bool bBinarySearch, int iFrames, unsigned* pAllocations)
{
    // One update runs before the count and the clock start, which keeps first-frame allocations
    // out of the result.
    tree.nodes[0]->UpdateHierarchy();
    const unsigned uBefore = g_uAllocations;
    const double start = Seconds();
    for (int f = 0; f < iFrames; ++f)
    {
        GetGlobalTimer()->Update();
        if (bBinarySearch)
            for (Object* pNode : tree.animated)
                PoseByBinarySearch(pNode, std::fmod(float(pNode->GetAnimationTimer()->GetTime()), 13.0f));
        tree.nodes[0]->UpdateHierarchy();
    }
    *pAllocations = g_uAllocations - uBefore;
    return (Seconds() - start) / iFrames;
}

void CompareHierarchies(int iFrames)
{
    TTree slots, search;
    BuildTree(slots);
    BuildTree(search);
    // With the animations stopped, the poses written by the binary search are the ones the
    // hierarchy update works from.
    for (Object* pNode : search.animated)
        pNode->StopAnimation(false, false);
    unsigned uSlotAllocations = 0, uSearchAllocations = 0;
    double slotTime = 0.0, searchTime = 0.0;
    // The rounds alternate between the trees, so a slow spell of the machine tends to hit both.
    // Times are summed over the rounds, while the allocation counts are those of the last round.
    for (int round = 0; round < 5; ++round)
    {
        slotTime += TimeFrames(slots, false, iFrames, &uSlotAllocations);
        searchTime += TimeFrames(search, true, iFrames, &uSearchAllocations);
    }
    std::printf("UpdateHierarchy, 100 nodes, 11 animated with 400 keys: frame slots %.2f us, binary search %.2f us "
                "(ratio %.2f); allocations after the first frame: %u and %u\n",
                slotTime / 5 * 1e6, searchTime / 5 * 1e6, searchTime / slotTime, uSlotAllocations,
                uSearchAllocations);
}

void CompareLookups()
{
    TTree tree;
    BuildTree(tree);
    Object* pNode = tree.animated[0];
    const Object::TKeyTimes& times = pNode->GetKeyTimes();
    const std::vector<unsigned>& slotTable = pNode->GetFrameSlots();
    const float frame = pNode->GetFrameDuration();
    std::vector<float> queries;
    // The queries are drawn beforehand, so the random numbers are not timed and both lookups get
    // the same ones.
    for (int i = 0; i < 1000000; ++i)
        queries.push_back(float(std::rand()) / float(RAND_MAX) * times.back());
    size_t sum = 0;
    double start = Seconds();
    // A query can equal the last key time, so the index is held to the last slot.
    for (float m : queries)
        sum += slotTable[std::min(size_t(m / frame * 1000.0f), slotTable.size() - 1)];
    const double slotTime = Seconds() - start;
    start = Seconds();
    for (float m : queries)
        sum += size_t(std::upper_bound(times.begin(), times.end(), m) - times.begin());
    const double searchTime = Seconds() - start;
    // Seconds for a million lookups times 1e3 are nanoseconds per lookup. Printing a bit of the
    // sum keeps the loops from being optimised away.
    std::printf("Key lookup, 400 keys, 1e6 times: frame slots %.2f ns, binary search %.2f ns (ratio %.2f) [%u]\n",
                slotTime * 1e3, searchTime * 1e3, searchTime / slotTime, unsigned(sum & 1));
}

void CompareSquareRoots()
{
    std::vector<float> values;
    for (int i = 0; i < 1000000; ++i)
        values.push_back(float(std::rand()) * 0.37f + 1.0f);
    float sum = 0.0f;
    double start = Seconds();
    for (int round = 0; round < 10; ++round)
        for (float v : values)
            sum += FastSqrt(v);
    const double fastTime = Seconds() - start;
    start = Seconds();
    for (int round = 0; round < 10; ++round)
        for (float v : values)
            sum += std::sqrt(v);
    const double fullTime = Seconds() - start;
    std::printf("Square root, 1e7 values: FastSqrt %.2f ns, sqrtf %.2f ns (ratio %.2f) [%d]\n", fastTime * 100.0,
                fullTime * 100.0, fullTime / fastTime, int(sum) & 1);
}
}

// Replaces the allocator for the whole program, so containers are counted too. A size of zero
// becomes one because malloc(0) may return null, which would look like a failure.
void* operator new(std::size_t size)
{
    ++g_uAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    (void)g_bFixedStep;
    CompareHierarchies(IsShortRun(argc, argv) ? 20 : 2000);
    CompareLookups();
    CompareSquareRoots();
    return 0;
}
