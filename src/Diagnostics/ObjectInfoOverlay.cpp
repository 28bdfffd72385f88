/*
 * Keeps a list of pickable scene objects, lets the mouse select one and prints its details as
 * debug text. A CObjectInformation enters the list in its default constructor and leaves it in its
 * destructor; the list holds plain pointers and deletes none of them. OnMouseEvent chooses among
 * the entries, and PrintSelectedObjectInfo reads that choice to describe the object, its meshes
 * and their materials. The free functions turn vertex formats and colours into text and map world
 * positions to the viewport.
 */
#include "Engine/ObjectInfoOverlay.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/Effect.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/WinUtils.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

CObjectInformation::CObjectInformation()
{
    CObjectInfoOverlay::Instance()->AddObject(this);
}

// At exit the overlay may have gone before the last object: nothing is made again for it.
CObjectInformation::~CObjectInformation()
{
    if (CObjectInfoOverlay* pOverlay = CObjectInfoOverlay::PeekInstance())
        pOverlay->RemoveObject(this);
}

CObjectInfoOverlay::CObjectInfoOverlay()
{
    D3DXMatrixIdentity(&m_viewMatrix);
    D3DXMatrixIdentity(&m_projectionMatrix);
    m_font.LoadFromFile("NewFont.fnt");
    m_text.SetFont(&m_font);
    CDebugInfo::Instance();
}

void CObjectInfoOverlay::RemoveObject(CObjectInformation* pObject)
{
    auto it = std::find(m_objects.begin(), m_objects.end(), pObject);
    if (it == m_objects.end())
        return;
    // The leaving entry is the selection's own base (a GeomObject is one): compared as such, since
    // the object is already being destroyed and must not be converted any more.
    if (m_selected && static_cast<CObjectInformation*>(m_selected) == pObject)
        m_selected = nullptr;
    const int index = int(it - m_objects.begin());
    // m_lastPicked is a list index, and the entries after the removed one move down by one: with 5
    // picked, removing entry 2 leaves 4, and removing 5 itself resets it to -1.
    if (m_lastPicked == index)
        m_lastPicked = -1;
    else if (m_lastPicked > index)
        --m_lastPicked;
    m_objects.erase(it);
}

// The old flags are cleared before the new ones are set, so choosing the same object again leaves
// its flags on. Null just ends the selection.
void CObjectInfoOverlay::SetSelectedObject(GeomObject* pObject)
{
    if (m_selected)
        m_selected->ClearDebugInfoFlags();
    m_selected = pObject;
    if (m_selected)
        m_selected->SetDebugInfoFlags();
}

// Copies the matrices as they are now but keeps the camera pointer, which PrintSelectedObjectInfo
// reads later, so the camera must live that long. Null leaves the earlier camera in place.
void CObjectInfoOverlay::SetCamera(Camera* pCamera)
{
    if (!pCamera)
        return;
    m_pCamera = pCamera;
    m_viewMatrix = *pCamera->GetViewMatrix();
    m_projectionMatrix = *pCamera->GetProjectionMatrix();
}

void CObjectInfoOverlay::ReloadFont()
{
    m_font.LoadFromFile("NewFont.fnt");
    m_text.SetFont(&m_font);
}

// Kind 0 picks and kind 1 flips the visibility of the selected object; other kinds do nothing.
// Repeated picks at one pixel step through the objects lying behind each other, nearest first.
void CObjectInfoOverlay::OnMouseEvent(int kind, int x, int y)
{
    if (kind == 1)
    {
        if (m_selected)
            m_selected->SetVisible(!m_selected->IsVisible(), true);
        return;
    }
    if (kind != 0)
        return;
    if (x != m_lastClickX || y != m_lastClickY)
        m_lastPicked = -1;
    std::multimap<float, int> hits;
    for (size_t i = 0; i < m_objects.size(); ++i)
    {
        float distance = 0.0f;
        if (m_objects[i]->IsEnabled() && m_objects[i]->Pick(x, y, &distance) && distance > 0.0f)
            hits.emplace(distance, int(i));
    }
    if (hits.empty())
        return;
    // With hits at 2.0 (entry 4) and 5.0 (entry 1), clicks on one pixel take 4, then 1, then 4
    // again: the last hit has no successor, so the nearest stays chosen.
    auto chosen = hits.begin();
    for (auto it = hits.begin(); it != hits.end(); ++it)
        if (it->second == m_lastPicked)
        {
            auto next = std::next(it);
            if (next != hits.end())
                chosen = next;
            break;
        }
    m_lastPicked = chosen->second;
    CObjectInformation* pEntry = m_objects[size_t(chosen->second)];
    // Picking the object that is already selected, as when it is the sole hit, ends the selection.
    if (m_selected && static_cast<CObjectInformation*>(m_selected) == pEntry)
    {
        m_selected->ClearDebugInfoFlags();
        m_selected = nullptr;
        return;
    }
    // An entry that is not a GeomObject casts to null, which clears the selection.
    SetSelectedObject(dynamic_cast<GeomObject*>(pEntry));
    m_lastClickX = x;
    m_lastClickY = y;
}

namespace
{
// The letter groups of the filled map slots, in slot order.
std::string MapLetters(const Material& material)
{
    // Must stay in step with the slots of MaterialEffect. If SlotCount grows, the added entries
    // are null until letters are given here, and appending a null pointer is undefined. Maps in
    // slots 0, 3 and 10 print as DBS.
    static const char* const letters[MaterialEffect::SlotCount] = {"D", "D", "D", "B", "E", "A",
                                                                   "L", "Da", "Ea", "P", "S"};
    std::string strLetters;
    for (int slot = 0; slot < MaterialEffect::SlotCount; ++slot)
        if (material.GetEffect().HasMap(MaterialEffect::ESlot(slot)))
            strLetters += letters[slot];
    return strLetters;
}
}

// The text is emptied before the selection is tested, so no old lines remain once nothing is
// selected.
void CObjectInfoOverlay::PrintSelectedObjectInfo()
{
    m_text.Clear();
    GeomObject* pObject = m_selected;
    if (!pObject)
        return;
    CDebugInfo* pDebug = CDebugInfo::Instance();
    const D3DXVECTOR3 position = *pObject->GetPosition();
    pDebug->Printf("Object: %s", pObject->GetName()->c_str());
    pDebug->Printf("Position: %f, %f, %f", position.x, position.y, position.z);
    pDebug->Printf("Animation time: %f", pObject->GetAnimationTime());
    if (m_pCamera)
    {
        const D3DXVECTOR3 offset = position - *m_pCamera->GetPosition();
        pDebug->Printf("Distance from camera: %f", D3DXVec3Length(&offset));
    }
    if (Object* pParent = pObject->GetParent())
        pDebug->Printf("Parent: %s", pParent->GetName().c_str());
    pDebug->Printf("Visible: %s", pObject->IsVisible() ? "true" : "false");
    for (int i = 0; i < pObject->GetMeshCount(); ++i)
    {
        const Mesh* pMesh = pObject->GetMesh(i);
        if (!pMesh)
            continue;
        std::string strLine = FormatString("Mesh %u: [faces: %u   vertices: %u", unsigned(i), pMesh->GetTriangleCount(),
                                           pMesh->GetVertexCount());
        const Material* pMaterial = pMesh->GetMaterial();
        if (pMaterial)
        {
            strLine += "   material: " + pMaterial->GetName();
            strLine += "   maps: " + MapLetters(*pMaterial);
            strLine += "   effect: " + pMaterial->GetEffect().GetName();
        }
        strLine += "   format: " + GetFvfDescription(pMesh) + "\n";
        if (pMaterial)
        {
            const D3DMATERIAL9& colours = pMaterial->GetD3DMaterial();
            strLine += "   material props: (D " + FormatColor(D3DXCOLOR(colours.Diffuse)) + ", A " +
                       FormatColor(D3DXCOLOR(colours.Ambient)) + ", S " + FormatColor(D3DXCOLOR(colours.Specular)) +
                       ")";
            const nlohmann::json& metadata = pMaterial->GetMetadata();
            if (!metadata.is_null())
                strLine += "   metadata: " + metadata.dump();
        }
        strLine += "]";
        // Composed of names from a pack: text, never a format.
        pDebug->Printf("%s", strLine.c_str());
    }
}

// Spells out a vertex format: 0x112, which is D3DFVF_XYZ, D3DFVF_NORMAL and one texture set, gives
// "F: POSITION NORMAL TEXCOORD0(2) ".
std::string GetFvfDescription(DWORD dwFVF)
{
    std::string strText = "F: ";
    switch (dwFVF & 0x400E)
    {
    case D3DFVF_XYZ: strText += "POSITION "; break;
    case D3DFVF_XYZRHW: strText += "POSITION_RHW "; break;
    case D3DFVF_XYZB1: strText += "POSITION_B1 "; break;
    case D3DFVF_XYZB2: strText += "POSITION_B2 "; break;
    case D3DFVF_XYZB3: strText += "POSITION_B3 "; break;
    case D3DFVF_XYZB4: strText += "POSITION_B4 "; break;
    case D3DFVF_XYZB5: strText += "POSITION_B5 "; break;
    case D3DFVF_XYZW: strText += "POSITION_W "; break;
    default: break;
    }
    if (dwFVF & D3DFVF_NORMAL)
        strText += "NORMAL ";
    if (dwFVF & D3DFVF_DIFFUSE)
        strText += "COLOR0 ";
    if (dwFVF & D3DFVF_SPECULAR)
        strText += "COLOR1 ";
    // Each texture set has a two-bit size code from bit 16 up, and the codes 0 to 3 mean 2, 3, 4
    // and 1 coordinates. In 0x10112 the code of set 0 is 1, so it prints TEXCOORD0(3).
    static const int sizes[4] = {2, 3, 4, 1};
    const int sets = int((dwFVF >> 8) & 0xF);
    for (int i = 0; i < sets; ++i)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "TEXCOORD%i(%i) ", i, sizes[(dwFVF >> (16 + 2 * i)) & 3]);
        strText += buffer;
    }
    return strText;
}

// Adds what the format flags do not show: tangents needed by the selected technique, and bone
// data. The material may be null, the mesh may not.
std::string GetFvfDescription(const Mesh* pMesh)
{
    std::string strText = GetFvfDescription(pMesh->GetFVF());
    const Material* pMaterial = pMesh->GetMaterial();
    const Technique* pTechnique = pMaterial ? pMaterial->GetEffect().GetSelectedTechnique() : nullptr;
    if (pTechnique && pTechnique->NeedsTangents())
        strText += " S: TANGENT BINORMAL ";
    if (pMesh->GetBoneCount() > 0)
        strText += " S: TEXCOORD0(3) BLENDINDICES ";
    return strText;
}

std::string FormatColor(const D3DXCOLOR& colour)
{
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "%.2f %.2f %.2f %.2f", colour.r, colour.g, colour.b, colour.a);
    return buffer;
}

// Projects the origin of pWorld, its translation row, to viewport pixels. The w written out is the
// reciprocal of the clip-space w, not w itself.
void ProjectPointToViewport(IDirect3DDevice9* pDevice, const D3DXMATRIX* pWorld, D3DXVECTOR4* pOut)
{
    D3DVIEWPORT9 viewport = {};
    DX_CHECK(pDevice->GetViewport(&viewport));
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    const D3DXMATRIX m = *pManager->GetTransform(D3DTS_VIEW) * *pManager->GetTransform(D3DTS_PROJECTION);
    const float x = pWorld->_41, y = pWorld->_42, z = pWorld->_43;
    const float w = x * m._14 + y * m._24 + z * m._34 + m._44;
    const float r = 1.0f / w;
    // Maps -1 to 1 onto the viewport, with y turned over because pixels count downwards. In a 1280
    // by 720 viewport at 0, 0, a projected point 0.5, 0.5 lands at 1.5 * 640 = 960 and 0.5 * 360 =
    // 180.
    pOut->x = ((x * m._11 + y * m._21 + z * m._31 + m._41) * r + 1.0f) * float(viewport.Width / 2) + float(viewport.X);
    pOut->y = (1.0f - (x * m._12 + y * m._22 + z * m._32 + m._42) * r) * float(viewport.Height / 2) + float(viewport.Y);
    pOut->z = std::min((x * m._13 + y * m._23 + z * m._33 + m._43) * r, viewport.MaxZ);
    pOut->w = r;
}

bool IsPointInViewport(IDirect3DDevice9* pDevice, const D3DXVECTOR4* pPoint)
{
    D3DVIEWPORT9 viewport;
    if (FAILED(DX_CHECK(pDevice->GetViewport(&viewport))))
        return false;
    // w 0 would make the depth product 0, which passes for the near plane.
    if (pPoint->w == 0.0f || !std::isfinite(pPoint->w))
        return false;
    const float depth = pPoint->z * pPoint->w;
    // The left and top edges belong to the viewport, the right and bottom ones do not: with X 0
    // and width 1280, 1279.5 is inside and 1280 is outside.
    return pPoint->x >= float(viewport.X) && pPoint->x < float(viewport.X + viewport.Width) &&
           pPoint->y >= float(viewport.Y) && pPoint->y < float(viewport.Y + viewport.Height) &&
           depth >= viewport.MinZ && depth <= viewport.MaxZ;
}
