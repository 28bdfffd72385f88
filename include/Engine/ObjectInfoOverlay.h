// The object-information overlay's object list, and the projection of a world point to
// viewport pixels that the debug displays and the halo sprites share.
//
// Every geometry object carries a CObjectInformation: constructing one appends it to the list of
// the overlay (created on first use, deleted at exit), destroying it removes it. Through it the
// overlay asks an object for its name, counts, position, visibility and whether a screen point
// hits it. Main thread only.
#pragma once

#include "Engine/Singleton.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

class CObjectInformation
{
public:
    CObjectInformation();
    CObjectInformation(const CObjectInformation&) = delete;
    CObjectInformation& operator=(const CObjectInformation&) = delete;
    // Leaves the overlay's list (the first entry holding this object).
    virtual ~CObjectInformation();
    virtual const std::string* GetName() = 0;
    virtual unsigned GetVertexCount() = 0;
    virtual unsigned GetTriangleCount() = 0;
    // World position: the translation row of the world matrix.
    virtual const D3DXVECTOR3* GetPosition() = 0;
    // Whether the ray through the screen point (pixels) hits the object; the distance along it.
    virtual bool Pick(int x, int y, float* pDistance) = 0;
    virtual bool IsVisible() = 0;

    // Only enabled objects take part in picking.
    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool bEnabled) { m_bEnabled = bEnabled; }

private:
    bool m_bEnabled = true;
};

class CObjectInfoOverlay : public singleton<CObjectInfoOverlay>
{
public:
    static CObjectInfoOverlay* Instance() { return GetInstance(); }

    void AddObject(CObjectInformation* pObject) { m_objects.push_back(pObject); }
    // Removes the first entry holding the object; the others keep their order.
    void RemoveObject(CObjectInformation* pObject);
    const std::vector<CObjectInformation*>& GetObjects() const { return m_objects; }

private:
    std::vector<CObjectInformation*> m_objects;
};

// The world matrix's fourth row projected with the wrapper's cached VIEW and PROJECTION and the
// device viewport: x, y in pixels, z (held at the viewport's maximum depth), w = 1 / clip w.
void ProjectPointToViewport(IDirect3DDevice9* pDevice, const D3DXMATRIX* pWorld, D3DXVECTOR4* pOut);
// Inside the viewport rectangle and, with z x w, its depth range; false when the viewport
// cannot be read.
bool IsPointInViewport(IDirect3DDevice9* pDevice, const D3DXVECTOR4* pPoint);
