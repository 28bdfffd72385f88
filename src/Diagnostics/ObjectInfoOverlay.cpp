#include "Engine/ObjectInfoOverlay.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

#include <algorithm>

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

void CObjectInfoOverlay::RemoveObject(CObjectInformation* pObject)
{
    auto it = std::find(m_objects.begin(), m_objects.end(), pObject);
    if (it != m_objects.end())
        m_objects.erase(it);
}

void ProjectPointToViewport(IDirect3DDevice9* pDevice, const D3DXMATRIX* pWorld, D3DXVECTOR4* pOut)
{
    D3DVIEWPORT9 viewport = {};
    DX_CHECK(pDevice->GetViewport(&viewport));
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    const D3DXMATRIX m = *pManager->GetTransform(D3DTS_VIEW) * *pManager->GetTransform(D3DTS_PROJECTION);
    const float x = pWorld->_41, y = pWorld->_42, z = pWorld->_43;
    const float w = x * m._14 + y * m._24 + z * m._34 + m._44;
    const float r = 1.0f / w;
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
    const float depth = pPoint->z * pPoint->w;
    return pPoint->x >= float(viewport.X) && pPoint->x < float(viewport.X + viewport.Width) &&
           pPoint->y >= float(viewport.Y) && pPoint->y < float(viewport.Y + viewport.Height) &&
           depth >= viewport.MinZ && depth <= viewport.MaxZ;
}
