// The render queue of a scene: every part of every queued object, prepared, sorted and drawn
// once per frame.
//
// The queue holds its parts by shared pointer next to their objects' own hold, in insertion order
// until the first frame and in the order of the last sort afterwards. The sort is by group, then
// by key, both ascending; parts that compare equal may come in any order. Main thread only.
#pragma once

#include "Engine/RenderQueueObject.h"

#include <d3d9.h>

#include <memory>
#include <vector>

// a before b: the smaller group first (signed), then within a group the smaller key. A NaN key
// compares false either way.
bool CompareRenderQueueParts(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b);

class RenderQueue
{
public:
    typedef std::vector<std::shared_ptr<RenderQueueObjectPart>> TParts;

    // Appends the object's parts 0 to count - 1 in that order; a part the object does not hand
    // out (null) is left out.
    void AddObject(RenderQueueObject* pObject);
    // Takes every part of the object out, keeping the others' order.
    void RemoveObject(RenderQueueObject* pObject);
    // Prepares every part in queue order, sorts the queue, then draws every part in that order.
    void Render(IDirect3DDevice9* pDevice);

    const TParts& GetParts() const { return m_parts; }
    size_t GetSize() const { return m_parts.size(); }
    bool IsEmpty() const { return m_parts.empty(); }

private:
    TParts m_parts;
};
