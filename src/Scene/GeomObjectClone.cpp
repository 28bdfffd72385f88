// Copies of geometry objects made at run time: under a parent of choice, registered with a
// scene, with materials of their own and with their geometry subtree.
#include "Engine/GeomObject.h"

#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"

#include <vector>

GeomObject* GeomObject::Clone(const std::string& strSuffix, Scene* pScene, Object* pNewParent, bool bCopyMaterials,
                              bool bCloneMeshes, bool bAttach, bool bRecursive)
{
    GeomObject* pCopy = new GeomObject(*this, Object::GetName() + strSuffix, bCloneMeshes);
    // The copy constructor hangs the copy under this object's parent. A copy that no scene owns
    // must not stay there: its owner may delete it while the parent still lists it.
    pCopy->Detach();
    if (bCopyMaterials)
        pCopy->CopyMaterials(strSuffix, pScene);
    if (bAttach)
    {
        if (!pScene)
        {
            g_log.Printf("GeomObject %s: no scene to attach its copy to, copy dropped\n", Object::GetName().c_str());
            delete pCopy;
            return nullptr;
        }
        if (Object* pParent = pNewParent ? pNewParent : GetParent())
            pParent->AddChild(pCopy);
        if (!pScene->AddObject(pCopy))
        {
            g_log.Printf("GeomObject %s: the scene refused its copy %s, copy dropped\n", Object::GetName().c_str(),
                         pCopy->Object::GetName().c_str());
            pCopy->Detach();
            delete pCopy;
            return nullptr;
        }
    }
    if (bRecursive)
        CloneChildren(pCopy, strSuffix, pScene, bCopyMaterials, bCloneMeshes, bAttach);
    return pCopy;
}

void GeomObject::CloneChildren(GeomObject* pCopy, const std::string& strSuffix, Scene* pScene, bool bCopyMaterials,
                               bool bCloneMeshes, bool bAttach)
{
    // Taken first: with pCopy under this object the list would grow while it is walked.
    std::vector<Object*> children;
    for (int i = 0; i < GetChildCount(); ++i)
        if (GetChild(i) != pCopy)
            children.push_back(GetChild(i));
    for (Object* pChild : children)
    {
        if (pChild->GetTypeId() != KindGeometry)
        {
            g_log.Printf("GeomObject %s: child %s is no geometry object and is not cloned\n",
                         Object::GetName().c_str(), pChild->GetName().c_str());
            continue;
        }
        GeomObject* pChildCopy = static_cast<GeomObject*>(pChild)->Clone(strSuffix, pScene, pCopy, bCopyMaterials,
                                                                         bCloneMeshes, bAttach, true);
        if (pChildCopy && !bAttach)
            pCopy->AddChild(pChildCopy);
    }
}

// Each mesh gets the scene's material of its material's name with the suffix, made as a copy of
// its material when the scene has none of that name.
void GeomObject::CopyMaterials(const std::string& strSuffix, Scene* pScene)
{
    if (!pScene)
    {
        g_log.Printf("GeomObject %s: no scene for copied materials, the copy keeps the materials it has\n",
                     Object::GetName().c_str());
        return;
    }
    for (Mesh* pMesh : m_meshes)
    {
        Material* pOld = pMesh->GetMaterial();
        if (!pOld)
            continue;
        const std::string strName = pOld->GetName() + strSuffix;
        Material* pNew = pScene->GetMaterial(strName);
        if (!pNew)
        {
            pNew = new Material(*pOld, strName);
            pScene->AddMaterial(strName, pNew);
        }
        pMesh->SetMaterial(pNew);
        pMesh->SetTransparent(pNew->HasAlphaMap());
        pMesh->ClearCachedTechnique();
    }
}
