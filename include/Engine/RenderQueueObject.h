// What the scene's render queue draws: objects that hand out parts, and the parts themselves.
//
// A scene asks each object it queues for its parts, indices 0, 1, 2 ... in order, and holds
// every part by shared pointer next to the object's own hold. Each frame it prepares every part
// (which sets the part's sort group and key), sorts by group ascending, then key ascending, and
// lets each part draw itself. Main thread only.
#pragma once

#include <d3d9.h>

#include <memory>

class RenderQueueObjectPart
{
public:
    virtual ~RenderQueueObjectPart() = default;
    // Draws the part with the device's current camera and lights.
    virtual void Draw(IDirect3DDevice9* pDevice) = 0;
    // Once a frame before sorting: brings group and key up to date.
    virtual void Prepare() = 0;
    virtual int GetGroup() const = 0;
    virtual float GetKey() const = 0;
};

class RenderQueueObject
{
public:
    virtual ~RenderQueueObject() = default;
    virtual int GetPartCount() = 0;
    // The part of this index, made on the first request; null for an index outside the parts or
    // beyond the next one to make.
    virtual std::shared_ptr<RenderQueueObjectPart> GetPart(int iIndex) = 0;
};
