// Picks items from a list so that every item is used about equally often, in an order that looks
// random, and never the item picked last twice in a row (unless it is the only one). The tour
// picks its islands, the paths of a visit and the cameras of a camera state with it.
//
// Picks draw from the C runtime's rand(), so a seeded generator gives a repeatable order. Main
// thread only.
#pragma once

#include <climits>
#include <cstdlib>
#include <vector>

template <class T>
class LeastUsedRandomSelector
{
public:
    LeastUsedRandomSelector() = default;

    // A new item with use count 0; the next pick is uniform over the least-used items.
    void Add(const T& item)
    {
        m_items.push_back(item);
        m_useCounts.push_back(0);
        m_iCurrentIndex = -1;
    }

    // One of the least-used indices other than the current one, chosen uniformly; the current
    // index itself when it is the only item; the current index unchanged without items. It
    // becomes the current index; no count changes.
    int PickLeastUsed()
    {
        if (m_items.empty())
            return m_iCurrentIndex;
        m_candidates.clear();
        int iMin = INT_MAX;
        for (size_t i = 0; i < m_useCounts.size(); ++i)
        {
            if (int(i) == m_iCurrentIndex)
                continue;
            const int c = m_useCounts[i];
            if (c < iMin)
            {
                iMin = c;
                m_candidates.clear();
            }
            if (c == iMin)
                m_candidates.push_back(int(i));
        }
        // The only item is picked again; the draw is made all the same, so that the generator's
        // sequence does not depend on the list's length.
        if (m_candidates.empty() && m_iCurrentIndex >= 0)
            m_candidates.push_back(m_iCurrentIndex);
        if (m_candidates.empty())
            return m_iCurrentIndex;
        m_iCurrentIndex = m_candidates[size_t(rand()) % m_candidates.size()];
        return m_iCurrentIndex;
    }

    // PickLeastUsed, and the chosen item's use count goes up by one.
    int NextIndex()
    {
        const int iIndex = PickLeastUsed();
        if (iIndex >= 0 && size_t(iIndex) < m_useCounts.size())
            ++m_useCounts[size_t(iIndex)];
        return iIndex;
    }

    // NextIndex's item; a value-initialised T when the index names none (no items). That default
    // is made afresh for every such call, so a caller that writes into it changes nothing.
    T& Next()
    {
        const int iIndex = NextIndex();
        if (iIndex >= 0 && size_t(iIndex) < m_items.size())
            return m_items[size_t(iIndex)];
        m_default = T();
        return m_default;
    }

    // What owners change directly: the counts back to 0, the index the next pick avoids, or the
    // whole list emptied.
    void ResetUseCounts()
    {
        for (int& count : m_useCounts)
            count = 0;
    }
    void SetCurrentIndex(int iIndex) { m_iCurrentIndex = iIndex; }
    void Clear()
    {
        m_items.clear();
        m_useCounts.clear();
    }

    int GetCurrentIndex() const { return m_iCurrentIndex; }
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    const T& GetItem(size_t uIndex) const { return m_items[uIndex]; }
    // Same order and length as the items.
    std::vector<int>& GetUseCounts() { return m_useCounts; }
    const std::vector<int>& GetUseCounts() const { return m_useCounts; }

private:
    std::vector<T> m_items;
    std::vector<int> m_useCounts;
    // 0 after construction, -1 after each Add.
    int m_iCurrentIndex = 0;
    // Scratch of every pick, kept so that picks allocate nothing once it has grown.
    std::vector<int> m_candidates;
    T m_default = T();
};
