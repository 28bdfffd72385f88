#include "Engine/GeomObjectPart.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"

#include <cmath>
#include <map>

namespace
{
// Ordinals of the Direct3D vertex buffers in the order the parts first saw them; kept for the
// whole process, so a group never changes once given.
std::map<const void*, int> s_vertexBufferOrdinals;

const float s_fIndexStep = 0.0001f;
}

GeomObjectPart::GeomObjectPart(GeomObject* pOwner, int iIndex, bool bTransparent)
    : m_iGroup(bTransparent ? TransparentGroup : OpaqueGroup), m_pOwner(pOwner), m_iIndex(iIndex),
      m_bTransparent(bTransparent)
{
}

void GeomObjectPart::Draw(IDirect3DDevice9* pDevice)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    if (m_bTransparent)
    {
        pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        pManager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    }
    else
    {
        pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    }
    m_pOwner->Render(pDevice, m_iIndex);
}

void GeomObjectPart::Prepare()
{
    // Before the first camera there is nothing to measure from: every part sorts as if it were
    // at the eye.
    float fDistance = 0.0f;
    if (Camera* pCamera = Camera::GetCurrentCamera())
    {
        const D3DXVECTOR3 d = *m_pOwner->GetPosition() - *pCamera->GetPosition();
        fDistance = std::sqrt(D3DXVec3Dot(&d, &d));
        if (std::isnan(fDistance))
            fDistance = 0.0f;
    }
    m_fKey = fDistance + float(m_iIndex) * s_fIndexStep;
    if (m_bTransparent)
        m_fKey = -m_fKey;
    else if (!m_bGroupResolved)
        ResolveGroup();
}

void GeomObjectPart::ResolveGroup()
{
    Mesh* pMesh = GetMesh();
    if (!pMesh)
        return;
    std::map<const void*, int>& ordinals = s_vertexBufferOrdinals;
    const void* pBuffer = pMesh->GetD3DVertexBuffer();
    auto it = ordinals.find(pBuffer);
    if (it == ordinals.end())
        it = ordinals.emplace(pBuffer, int(ordinals.size())).first;
    SetGroup(OpaqueGroup + it->second);
}

Mesh* GeomObjectPart::GetMesh() const
{
    return m_pOwner->GetMesh(m_iIndex);
}

void GeomObjectPart::SetGroup(int iGroup)
{
    m_iGroup = iGroup;
    m_bGroupResolved = true;
}
