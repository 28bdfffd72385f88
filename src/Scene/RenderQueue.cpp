/*
 * Collects the parts of objects and draws them sorted by group, then by key. Render prepares all
 * the parts before sorting, so keys changed by Prepare count in the same frame. The queue shares
 * ownership of its parts and keeps them after drawing, until RemoveObject takes them out.
 */
#include "Engine/RenderQueue.h"

#include <algorithm>
#include <cmath>

typedef std::shared_ptr<RenderQueueObjectPart> TPart;

bool CompareRenderQueueParts(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b)
{
    if (a->GetGroup() != b->GetGroup())
        return a->GetGroup() < b->GetGroup();
    return a->GetKey() < b->GetKey();
}

void RenderQueue::AddObject(RenderQueueObject* pObject)
{
    const int iCount = pObject->GetPartCount();
    for (int i = 0; i < iCount; ++i)
        if (std::shared_ptr<RenderQueueObjectPart> pPart = pObject->GetPart(i))
            m_parts.push_back(pPart);
}

void RenderQueue::RemoveObject(RenderQueueObject* pObject)
{
    const int iCount = pObject->GetPartCount();
    for (int i = 0; i < iCount; ++i)
    {
        // Parts are matched by pointer, so GetPart has to return the same parts as when they were
        // added. Each copy of a part is removed.
        std::shared_ptr<RenderQueueObjectPart> pPart = pObject->GetPart(i);
        m_parts.erase(std::remove(m_parts.begin(), m_parts.end(), pPart), m_parts.end());
    }
}

void RenderQueue::Render(IDirect3DDevice9* pDevice)
{
    for (const std::shared_ptr<RenderQueueObjectPart>& pPart : m_parts)
        pPart->Prepare();
    // std::sort needs a strict weak order, which NaN keys break (the sort may then read outside
    // the queue): within a group they go after every number.
    std::sort(m_parts.begin(), m_parts.end(), [](const TPart& a, const TPart& b) {
        if (a->GetGroup() != b->GetGroup() || !(std::isnan(a->GetKey()) || std::isnan(b->GetKey())))
            return CompareRenderQueueParts(a.get(), b.get());
        // Keys 3 and NaN compare true, NaN against anything false, so two NaNs count as equal.
        return !std::isnan(a->GetKey());
    });
    for (const std::shared_ptr<RenderQueueObjectPart>& pPart : m_parts)
        pPart->Draw(pDevice);
}
