#include "Engine/GeomObjectPart.h"

#include "Engine/BufferManager.h"
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"

#include <cmath>
#include <map>
#include <memory>
#include <set>

namespace
{
typedef CVertexBufferManager::TBufferInfo TVertexPool;

// A pool's ordinal, held while the pool lives; a mesh without a pool has one of its own.
struct TPoolOrdinal
{
    std::weak_ptr<TVertexPool> pPool;
    int iOrdinal;
};

// Ordinals of the vertex pools the parts have seen, by pool address. The pool, not the Direct3D
// buffer, is the key: a buffer is made anew after every device loss and every growth, and a
// key for each of them would grow without end while scenes come and go.
std::map<const TVertexPool*, TPoolOrdinal> s_poolOrdinals;

const float s_fIndexStep = 0.0001f;

bool IsLive(const std::pair<const TVertexPool* const, TPoolOrdinal>& entry)
{
    return !entry.first || !entry.second.pPool.expired();
}

int GetPoolOrdinal(const std::shared_ptr<TVertexPool>& pPool)
{
    auto it = s_poolOrdinals.find(pPool.get());
    if (it != s_poolOrdinals.end() && IsLive(*it))
        return it->second.iOrdinal;
    // Pools that have gone give their ordinals back (and free their addresses for new pools).
    std::set<int> used;
    for (auto entry = s_poolOrdinals.begin(); entry != s_poolOrdinals.end();)
    {
        if (IsLive(*entry))
            used.insert((entry++)->second.iOrdinal);
        else
            entry = s_poolOrdinals.erase(entry);
    }
    int iOrdinal = 0;
    while (used.count(iOrdinal))
        ++iOrdinal;
    s_poolOrdinals[pPool.get()] = TPoolOrdinal{pPool, iOrdinal};
    return iOrdinal;
}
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
    // Uploads the vertices, so that the pool is the one the part will draw from.
    pMesh->GetD3DVertexBuffer();
    const std::shared_ptr<CManagedVertexBuffer>& pVertices = pMesh->GetVertexBuffer();
    SetGroup(OpaqueGroup + GetPoolOrdinal(pVertices ? pVertices->GetPool() : nullptr));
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
