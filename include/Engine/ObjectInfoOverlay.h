// The object-information overlay's object list, and the projection of a world point to
// viewport pixels that the debug displays and the halo sprites share.
//
// Every geometry object carries a CObjectInformation: constructing one appends it to the list of
// the overlay (created on first use, deleted at exit), destroying it removes it. Through it the
// overlay asks an object for its name, counts, position, visibility and whether a screen point
// hits it. Main thread only.
#pragma once

#include "Engine/BitmapFont.h"
#include "Engine/CachedText.h"
#include "Engine/Singleton.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

class Camera;
class GeomObject;
class Mesh;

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

// Picking, the visibility toggle and the description of one selected geometry object, whose
// debug displays (GeomObject::DebugAll) are on while it is selected. Nothing in the renderer
// drives them; the controlled camera reads the selection.
class CObjectInfoOverlay : public singleton<CObjectInfoOverlay>
{
public:
    static CObjectInfoOverlay* Instance() { return GetInstance(); }

    // Loads "NewFont.fnt" (a loose file; a failed load is ignored) and makes the debug overlay.
    CObjectInfoOverlay();
    CObjectInfoOverlay(const CObjectInfoOverlay&) = delete;
    CObjectInfoOverlay& operator=(const CObjectInfoOverlay&) = delete;

    void AddObject(CObjectInformation* pObject) { m_objects.push_back(pObject); }
    // Removes the first entry holding the object; the others keep their order. The selection
    // goes with its object, so that it never names a destroyed one.
    void RemoveObject(CObjectInformation* pObject);
    const std::vector<CObjectInformation*>& GetObjects() const { return m_objects; }

    GeomObject* GetSelectedObject() const { return m_selected; }
    // Clears the debug bits of the object selected before and sets those of the new one (may be
    // null).
    void SetSelectedObject(GeomObject* pObject);
    // Ignored when null; keeps the camera and copies its view and projection.
    void SetCamera(Camera* pCamera);
    void ReloadFont();
    // Kind 0: a click at (x, y) picks the object under it, repeated clicks at one point walking
    // from the nearest to the farthest and round; one landing on the selected object deselects
    // it. Kind 1: the selected object's visibility is turned over, with its geometry subtree.
    void OnMouseEvent(int kind, int x, int y);
    // Lines about the selected object through CDebugInfo::Printf; nothing without a selection.
    void PrintSelectedObjectInfo();

    int GetLastPicked() const { return m_lastPicked; }

private:
    BitmapFont m_font;
    CachedText m_text;
    Camera* m_pCamera = nullptr;
    std::vector<CObjectInformation*> m_objects;
    int m_lastPicked = -1;
    D3DXMATRIX m_viewMatrix;
    D3DXMATRIX m_projectionMatrix;
    int m_lastClickX = 0;
    int m_lastClickY = 0;
    GeomObject* m_selected = nullptr;
};

// "F: " and the vertex format's elements ("POSITION ", "NORMAL ", "TEXCOORD0(2) " ...), then the
// tangent stream when the material's technique asks for it and the skinning stream when the
// mesh has bones.
std::string GetFvfDescription(const Mesh* pMesh);
// The FVF part alone, without streams.
std::string GetFvfDescription(DWORD dwFVF);
// "%.2f %.2f %.2f %.2f": red, green, blue, alpha.
std::string FormatColor(const D3DXCOLOR& colour);

// The world matrix's fourth row projected with the wrapper's cached VIEW and PROJECTION and the
// device viewport: x, y in pixels, z (held at the viewport's maximum depth), w = 1 / clip w.
void ProjectPointToViewport(IDirect3DDevice9* pDevice, const D3DXMATRIX* pWorld, D3DXVECTOR4* pOut);
// Inside the viewport rectangle and, with z x w, its depth range; false when the viewport
// cannot be read, and for a point in the camera's plane (w 0 or not finite).
bool IsPointInViewport(IDirect3DDevice9* pDevice, const D3DXVECTOR4* pPoint);
