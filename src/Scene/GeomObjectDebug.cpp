// Debug drawing of geometry objects on the debug overlay: axes, name label, local box and the
// meshes' own vectors, as the object's debug-info flags ask.
#include "Engine/GeomObject.h"

#include "Engine/DXCheck.h"
#include "Engine/DXUtil.h"
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/Mesh.h"

#include <algorithm>
#include <cfloat>

namespace
{
float s_fDebugAxisLength = 10.0f;

D3DXVECTOR3 WorldAxis(const D3DXMATRIX& m, int iRow)
{
    const D3DXVECTOR3 axis(m.m[iRow][0], m.m[iRow][1], m.m[iRow][2]);
    D3DXVECTOR3 unit;
    D3DXVec3Normalize(&unit, &axis);
    return unit;
}

// Pixel p held in [0, size - 1]; NaN (a point the projection cannot place) goes to 0.
float ClampToEdge(float p, float size)
{
    return p >= 0.0f ? std::min(p, size - 1.0f) : 0.0f;
}
}

void GeomObject::SetDebugAxisLength(float fLength)
{
    s_fDebugAxisLength = fLength;
}

float GeomObject::GetDebugAxisLength()
{
    return s_fDebugAxisLength;
}

void GeomObject::DrawDebugInfo(int iPart)
{
    Mesh* pMesh = GetMesh(iPart);
    if ((m_iDebugInfoFlags & DebugVectors) && pMesh)
        pMesh->DrawDebugVectors();
    if (m_iDebugInfoFlags & DebugAxes)
        DrawDebugAxisLines();
    if ((m_iDebugInfoFlags & (DebugName | DebugNameAtEdge)) && iPart == 0)
        DrawDebugName();
    if (m_iDebugInfoFlags & DebugBox)
        DrawDebugBox();
}

void GeomObject::DrawDebugAxisLines()
{
    static const D3DXCOLOR colours[3] = {D3DXCOLOR(1.0f, 0.0f, 0.0f, 1.0f), D3DXCOLOR(0.0f, 1.0f, 0.0f, 1.0f),
                                         D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f)};
    const D3DXMATRIX& world = *GetWorldMatrix();
    const D3DXVECTOR3 position(world._41, world._42, world._43);
    for (int axis = 0; axis < 3; ++axis)
    {
        const D3DXVECTOR3 tip = position + WorldAxis(world, axis) * s_fDebugAxisLength;
        CDebugInfo::Instance()->AddLine(&position, &tip, &colours[axis]);
    }
}

// In view: white at the object's pixel. Off screen but in front: pink, held inside the viewport
// and turned to end at the right or bottom edge it would cross. Behind the camera: nothing.
void GeomObject::DrawDebugName()
{
    IDirect3DDevice9* pDevice = CDeviceManager::GetInstance()->GetDevice();
    D3DVIEWPORT9 viewport = {};
    if (!pDevice || FAILED(DX_CHECK(pDevice->GetViewport(&viewport))) || viewport.Width == 0 || viewport.Height == 0)
        return;
    const D3DXMATRIX& world = *GetWorldMatrix();
    D3DXVECTOR3 screen;
    ProjectToScreen(&screen, D3DXVECTOR3(world._41, world._42, world._43));
    if (!(screen.z > 0.0f))
        return;
    const float width = float(viewport.Width), height = float(viewport.Height);
    const bool bInside = screen.x >= 0.0f && screen.x < width && screen.y >= 0.0f && screen.y < height;
    CDebugInfo* pDebug = CDebugInfo::Instance();
    const char* szName = Object::GetName().c_str();
    if (bInside && (m_iDebugInfoFlags & DebugName))
    {
        const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
        pDebug->DrawText(unsigned(screen.x), unsigned(screen.y), szName, &white);
        return;
    }
    if (!(m_iDebugInfoFlags & DebugNameAtEdge))
        return;
    const float x = ClampToEdge(screen.x, width), y = ClampToEdge(screen.y, height);
    const float alignX = x + float(pDebug->GetTextWidth(szName)) > width ? 1.0f : 0.0f;
    const float alignY = y + float(pDebug->GetLineHeight()) > height ? 1.0f : 0.0f;
    const D3DXCOLOR pink(1.0f, 0.7f, 0.7f, 1.0f);
    pDebug->DrawTextAligned(unsigned(x), unsigned(y), alignX, alignY, szName, &pink);
}

void GeomObject::DrawDebugBox()
{
    // An object without vertices has no box to show.
    if (!(m_localMin.x <= m_localMax.x))
        return;
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i)
    {
        const D3DXVECTOR3 local((i & 1) ? m_localMax.x : m_localMin.x, (i & 2) ? m_localMax.y : m_localMin.y,
                                (i & 4) ? m_localMax.z : m_localMin.z);
        D3DXVec3TransformCoord(&corners[i], &local, GetWorldMatrix());
    }
    const D3DXCOLOR white(1.0f, 1.0f, 1.0f, 1.0f);
    // Each corner joined to the corners one bit away: the twelve edges, each once.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit))
                CDebugInfo::Instance()->AddLine(&corners[i], &corners[i | bit], &white);
}
