#include "Engine/GeomObject.h"

#include "Engine/Material.h"
#include "Engine/Mesh.h"

// The CObjectInformation base lists the object with the overlay.
GeomObject::GeomObject(const std::string& strName) : Object(strName)
{
}

GeomObject::~GeomObject()
{
    for (Mesh* pMesh : m_meshes)
        pMesh->Release();
}

bool GeomObject::HasTransparency()
{
    if (m_meshes.empty() || !m_meshes.front()->GetMaterial())
        return false;
    return m_meshes.front()->GetMaterial()->IsTransparent();
}

unsigned GeomObject::GetVertexCount()
{
    unsigned uCount = 0;
    for (const Mesh* pMesh : m_meshes)
        uCount += pMesh->GetVertexCount();
    return uCount;
}

unsigned GeomObject::GetTriangleCount()
{
    unsigned uCount = 0;
    for (const Mesh* pMesh : m_meshes)
        uCount += pMesh->GetTriangleCount();
    return uCount;
}

bool GeomObject::Pick(int, int, float*)
{
    return false;
}

void GeomObject::AddMesh(Mesh* pMesh)
{
    if (!pMesh)
        return;
    pMesh->AddRef();
    m_meshes.push_back(pMesh);
}

Mesh* GeomObject::GetMesh(int iIndex) const
{
    if (iIndex < 0 || iIndex >= GetMeshCount())
        return nullptr;
    return m_meshes[size_t(iIndex)];
}
