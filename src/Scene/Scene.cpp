// The scene's registry, lookups, lights and texture cache.
#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/ControlledCamera.h"
#include "Engine/DXCheck.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/MaxNoiseModifier.h"
#include "Engine/Mesh.h"
#include "Engine/NameMatching.h"
#include "Engine/OcclusionCuller.h"
#include "Engine/OctreeManager.h"
#include "Scene.pb.h"

#include <algorithm>
#include <regex>

namespace
{
// A name shorter than the prefix compares unequal, so "bb" does not start with "bb_".
bool StartsWith(const std::string& strName, const char* szPrefix)
{
    return strName.compare(0, std::char_traits<char>::length(szPrefix), szPrefix) == 0;
}

// Patterns come from scripts: one that does not compile, or is too long to compile safely, is
// logged and the walk visits nothing.
bool CompilePattern(const std::string& strPattern, std::regex& regex)
{
    if (strPattern.size() > MaxNamePatternLength)
    {
        g_log.Printf("Error: name pattern of %u characters is too long (at most %u); it matches nothing\n",
                     unsigned(strPattern.size()), unsigned(MaxNamePatternLength));
        return false;
    }
    try
    {
        // An invalid pattern makes assign throw std::regex_error, which the handler below turns
        // into a log line and false.
        regex.assign(strPattern, std::regex::ECMAScript);
        return true;
    }
    catch (const std::regex_error& error)
    {
        g_log.Printf("Error: name pattern \"%s\" is not a valid regular expression: %s\n", strPattern.c_str(),
                     error.what());
        return false;
    }
}

// A match that exhausts the engine's budget on a long name counts as no match; a name too long to
// match without overflowing the stack never matches (AddObject reports such names).
bool MatchesCompiled(const std::string& strName, const std::regex& regex, const std::string& strPattern)
{
    if (strName.size() > MaxMatchedNameLength)
        return false;
    try
    {
        // regex_match needs the whole name to fit: "Rock" does not match "Rock_01", while
        // "Rock_.*" does.
        return std::regex_match(strName, regex);
    }
    catch (const std::regex_error& error)
    {
        g_log.Printf("Error: name pattern \"%s\" failed on \"%s\": %s\n", strPattern.c_str(), strName.c_str(),
                     error.what());
        return false;
    }
}
}  // namespace

// The device argument is not used; Update fetches the device from CDeviceManager instead. The
// octree manager receives a pointer to a scene that is still being constructed.
Scene::Scene(IDirect3DDevice9*)
    : m_pRoot(new GeomObject("SceneRoot")), m_pLightSet(new LightSet),
      m_pOcclusionCuller(new COcclusionCuller), m_pOctreeManager(new COctreeManager(this))
{
}

// Order matters here. Lights leave a shared set and cameras are forgotten while those objects
// still exist; then objects, materials, an owned light set, the root and the two cullers are
// deleted.
Scene::~Scene()
{
    // A shared set outlives the scene and must not draw its lights once they are gone.
    if (!m_bOwnsLightSet)
        for (Light* pLight : m_lights)
            m_pLightSet->Remove(pLight);
    // Must come before the deletions below, because ForgetCamera reads the type of each object.
    ForgetCameras();
    for (auto& entry : m_objects)
        delete entry.second;
    // BuildHierarchy lists an object here only after AddObject refused it, so an object from a
    // load is not also deleted through the registry.
    for (Object* pObject : m_unregisteredObjects)
        delete pObject;
    for (auto& entry : m_materials)
        delete entry.second;
    for (Material* pMaterial : m_keptMaterials)
        delete pMaterial;
    if (m_bOwnsLightSet)
        delete m_pLightSet;
    delete m_pRoot;
    delete m_pOcclusionCuller;
    delete m_pOctreeManager;
}

// Camera's own destructor clears the current and billboard cameras; the map and modifier
// cameras are held elsewhere and are cleared here.
void Scene::ForgetCameras()
{
    for (auto& entry : m_objects)
        ForgetCamera(entry.second);
    for (Object* pObject : m_unregisteredObjects)
        ForgetCamera(pObject);
}

// The lifetime watch is asked before the pointer is handed out, so a camera deleted elsewhere
// reads as null instead of a dangling pointer.
Camera* Scene::GetActiveCamera() const
{
    return CLifetimeToken::IsAlive(m_activeCameraWatch) ? m_pActiveCamera : nullptr;
}

// Pointer and watch must change together, since GetActiveCamera trusts the pointer only while the
// watch is alive. Null clears both. The scene does not take ownership of the camera through this
// call.
void Scene::SetActiveCamera(Camera* pCamera)
{
    m_pActiveCamera = pCamera;
    m_activeCameraWatch = pCamera ? pCamera->GetLifetimeToken().Watch() : CLifetimeToken::TWatch();
}

void Scene::UseControlledCamera()
{
    // The current camera is read before it is replaced, and is passed as null if it no longer
    // exists.
    SetActiveCamera(CControlledCamera::Instance(GetActiveCamera()));
}

// Accepts null and objects of other kinds, so callers need not check first. Each holder is cleared
// only if it holds this very camera; one that has been given another camera keeps it.
void Scene::ForgetCamera(Object* pObject)
{
    if (!pObject || pObject->GetTypeId() != Object::KindCamera)
        return;
    Camera* pCamera = static_cast<Camera*>(pObject);
    if (m_pActiveCamera == pCamera)
        SetActiveCamera(nullptr);
    if (MaxNoiseModifier::GetCamera() == pCamera)
        MaxNoiseModifier::SetCamera(nullptr);
    if (EnvironmentMap::GetCamera() == pCamera)
        EnvironmentMap::SetCamera(nullptr);
    if (ProjectionMap::GetViewCamera() == pCamera)
        ProjectionMap::SetCamera(nullptr);
    if (ProjectionMap::GetProjectorCamera() == pCamera)
        ProjectionMap::SetProjectorCamera(nullptr);
}

// On true the scene owns the object and deletes it in its destructor unless RemoveObject takes it
// out first. On false, for null or a taken name, nothing was changed and ownership stays with the
// caller.
bool Scene::AddObject(Object* pObject)
{
    if (!pObject)
        return false;
    const std::string& strName = pObject->GetName();
    // Names are unique across kinds: a light cannot take the name of a mesh object.
    if (m_objects.count(strName))
    {
        g_log.Printf("ERROR: object \"%s\" already exists in the scene!\n", strName.c_str());
        return false;
    }
    // Such an object is still registered and can be found by its exact name.
    if (strName.size() > MaxMatchedNameLength)
        g_log.Printf("Warning: object \"%.60s...\" has a name of %u characters; name patterns match at most %u\n",
                     strName.c_str(), unsigned(strName.size()), unsigned(MaxMatchedNameLength));
    m_objects.emplace(strName, pObject);
    // The prefixes exclude each other, because "bb2_" differs from "bb_" at the third character.
    // "bb_Tree" becomes a billboard; "bb2_Tree" becomes one and then has its axis setting cleared.
    if (StartsWith(strName, "bb_"))
        pObject->SetBillboard(true);
    else if (StartsWith(strName, "bb2_"))
    {
        pObject->SetBillboard(true);
        pObject->ClearAxisBillboard();
    }
    // BuildHierarchy links its objects before calling this, so only an object that has no parent
    // yet goes under the root.
    if (!pObject->GetParent())
        m_pRoot->AddChild(pObject);
    if (pObject->GetTypeId() == Object::KindGeometry)
        RegisterGeometry(static_cast<GeomObject*>(pObject));
    else if (pObject->GetTypeId() == Object::KindLight)
        RegisterLight(static_cast<Light*>(pObject));
    return true;
}

// An object without meshes stays in the registry and hierarchy but is not queued for drawing, and
// cannot become an occluder.
void Scene::RegisterGeometry(GeomObject* pObject)
{
    if (pObject->GetMeshCount() == 0)
        return;
    m_renderQueue.AddObject(pObject);
    for (int i = 0; i < pObject->GetMeshCount(); ++i)
        pObject->GetMesh(i)->SetOcclusionCuller(m_pOcclusionCuller);
    const std::string& strName = pObject->Object::GetName();
    // The word may stand anywhere in the name, in this exact case: "Wall_Occluder_01" counts,
    // "wall_occluder" does not. Eight is the length of the word.
    if (strName.size() >= 8 && strName.find("Occluder") != std::string::npos)
    {
        // With the identity matrix, no placement of the object goes into the bounds. Only the
        // first mesh shapes the box.
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        D3DXVECTOR3 boundsMin, boundsMax;
        pObject->GetMesh(0)->GetBoundsMin(&boundsMin, identity);
        pObject->GetMesh(0)->GetBoundsMax(&boundsMax, identity);
        m_pOcclusionCuller->AddBoxOccluder(pObject, boundsMin, boundsMax);
        // The occluder serves as a box for the culler: it is hidden and is not itself tested for
        // occlusion.
        pObject->SetVisible(false);
        pObject->ClearOcclusionTest();
    }
}

// A light joins enabled, even if it was disabled before it was added.
void Scene::RegisterLight(Light* pLight)
{
    pLight->Enable();
    m_pLightSet->Add(pLight, true);
    m_lights.push_back(pLight);
}

// Takes the object out of the scene's lists without deleting it; from here on the caller is
// responsible for it. The search goes by pointer, so a different object with the same name is left
// alone.
void Scene::RemoveObject(Object* pObject)
{
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it)
        if (it->second == pObject)
        {
            m_objects.erase(it);
            // The erased iterator is no longer valid, so the loop must stop here.
            break;
        }
    if (pObject && pObject->GetTypeId() == Object::KindGeometry)
    {
        // The octree and the occluders would otherwise read the object after it is deleted.
        m_renderQueue.RemoveObject(static_cast<GeomObject*>(pObject));
        m_pOctreeManager->ForgetObject(pObject);
        m_pOcclusionCuller->RemoveObject(pObject);
    }
    else if (pObject && pObject->GetTypeId() == Object::KindLight)
    {
        // The caller may delete the light now: neither the scene nor its set may reach it again.
        Light* pLight = static_cast<Light*>(pObject);
        m_lights.erase(std::remove(m_lights.begin(), m_lights.end(), pLight), m_lights.end());
        m_pLightSet->Remove(pLight);
        m_pLightSet->UpdateIndices();
        ForgetExcludedLight(pLight);
    }
    else
        // The caller may delete a camera now: the scene must not draw through it, nor leave it
        // to the maps and the noise modifier.
        ForgetCamera(pObject);
}

// Objects excluded from the light switch it off while they draw: they must not reach it again.
void Scene::ForgetExcludedLight(const Light* pLight)
{
    // Unregistered objects are visited too: LoadGeomObjects sets light exclusions before
    // BuildHierarchy finds out that a name is taken.
    auto forget = [pLight](Object* pObject) {
        if (pObject->GetTypeId() == Object::KindGeometry)
            static_cast<GeomObject*>(pObject)->ForgetExcludedLight(pLight);
    };
    for (auto& entry : m_objects)
        forget(entry.second);
    for (Object* pObject : m_unregisteredObjects)
        forget(pObject);
}

// The scene takes ownership. Adding the same pointer again under its name keeps nothing extra,
// which would otherwise have the destructor delete it twice.
void Scene::AddMaterial(const std::string& strName, Material* pMaterial)
{
    // For a new name operator[] creates a null entry; the reference lets the assignment below
    // write straight into the map.
    Material*& pEntry = m_materials[strName];
    // Meshes loaded before may still draw with the replaced material.
    if (pEntry && pEntry != pMaterial)
        m_keptMaterials.push_back(pEntry);
    pEntry = pMaterial;
}

// Hands over a material that needs no name lookup. It must not also be registered or handed over
// twice, since the destructor deletes the contents of both containers.
void Scene::KeepMaterial(Material* pMaterial)
{
    if (pMaterial)
        m_keptMaterials.push_back(pMaterial);
}

// KindNode works as a wildcard that accepts an object of whatever kind. With another kind, an
// object that has the name but not the kind gives null.
Object* Scene::GetObject(const std::string& strName, int iKind)
{
    auto range = m_objects.equal_range(strName);
    for (auto it = range.first; it != range.second; ++it)
        if (iKind == Object::KindNode || it->second->GetTypeId() == iKind)
            return it->second;
    return nullptr;
}

GeomObject* Scene::GetGeomObject(const std::string& strName)
{
    // The kind check in GetObject is what makes this downcast valid; null stays null. The light
    // and camera lookups rely on the same check.
    return static_cast<GeomObject*>(GetObject(strName, Object::KindGeometry));
}

Light* Scene::GetLight(const std::string& strName)
{
    return static_cast<Light*>(GetObject(strName, Object::KindLight));
}

Camera* Scene::GetCamera(const std::string& strName)
{
    return static_cast<Camera*>(GetObject(strName, Object::KindCamera));
}

Material* Scene::GetMaterial(const std::string& strName)
{
    auto it = m_materials.find(strName);
    return it == m_materials.end() ? nullptr : it->second;
}

// The index is a position in the map's iteration order, not the order of adding, so adding a
// material can shift the indices of others.
Material* Scene::GetMaterial(int iIndex)
{
    if (iIndex < 0 || iIndex >= GetMaterialCount())
        return nullptr;
    auto it = m_materials.begin();
    std::advance(it, iIndex);
    return it->second;
}

// The pattern is compiled once for the whole walk. The function must not remove the object it is
// given from the scene, because that would invalidate the iterator of this loop.
void Scene::ForEachObject(const std::string& strPattern, const std::function<void(Object*)>& function)
{
    std::regex pattern;
    if (!CompilePattern(strPattern, pattern))
        return;
    for (auto& entry : m_objects)
        if (MatchesCompiled(entry.first, pattern, strPattern))
            function(entry.second);
}

void Scene::ForEachObjectWithParam(const std::string& strPattern,
                                   const std::function<void(Object*, intptr_t)>& function, intptr_t param)
{
    // Capturing by reference is enough, since the lambda is used only during this call.
    ForEachObject(strPattern, [&](Object* pObject) { function(pObject, param); });
}

void Scene::ForEachMaterial(const std::string& strPattern, void (*pFunction)(Material*))
{
    std::regex pattern;
    if (!CompilePattern(strPattern, pattern))
        return;
    for (auto& entry : m_materials)
        if (MatchesCompiled(entry.first, pattern, strPattern))
            pFunction(entry.second);
}

void Scene::ForEachMaterialWithParam(const std::string& strPattern, void (*pFunction)(Material*, intptr_t),
                                     intptr_t param)
{
    std::regex pattern;
    if (!CompilePattern(strPattern, pattern))
        return;
    for (auto& entry : m_materials)
        if (MatchesCompiled(entry.first, pattern, strPattern))
            pFunction(entry.second, param);
}

void Scene::EnableLights()
{
    for (Light* pLight : m_lights)
        pLight->Enable();
    // One index update after the loop covers the whole change.
    m_pLightSet->UpdateIndices();
}

void Scene::DisableLights()
{
    for (Light* pLight : m_lights)
        pLight->Disable();
    m_pLightSet->UpdateIndices();
}

// The caller keeps ownership of the new set, which must outlive the scene or be replaced first,
// because the destructor still removes lights from it. Null or the current set changes nothing;
// without that check an owned set would be deleted and then used.
void Scene::SetLightSet(LightSet* pLightSet)
{
    if (!pLightSet || pLightSet == m_pLightSet)
        return;
    // An owned set can simply go, but a shared one lives on and must let go of this scene's
    // lights.
    if (m_bOwnsLightSet)
        delete m_pLightSet;
    else
        for (Light* pLight : m_lights)
            m_pLightSet->Remove(pLight);
    m_bOwnsLightSet = false;
    m_pLightSet = pLightSet;
    for (Light* pLight : m_lights)
        m_pLightSet->Add(pLight, false);
    m_pLightSet->UpdateIndices();
}

// Checking here means a bad pattern is logged once, not again for each name that
// NeedsSmoothNormals tests.
void Scene::AddSmoothNormalsPattern(const std::string& strPattern)
{
    if (IsValidPattern(strPattern))
        m_smoothNormalPatterns.push_back(strPattern);
}

bool Scene::IsValidPattern(const std::string& strPattern)
{
    std::regex pattern;
    return CompilePattern(strPattern, pattern);
}

bool Scene::NeedsSmoothNormals(std::string strName)
{
    for (const std::string& strPattern : m_smoothNormalPatterns)
        if (MatchesWholeName(strName, strPattern))
            return true;
    return false;
}

// Compiles the pattern on each call: 100 names tested against 3 patterns without a match cost 300
// compilations. For a walk over many names, compile once as ForEachObject does.
bool Scene::MatchesWholeName(const std::string& strName, const std::string& strPattern)
{
    std::regex pattern;
    return CompilePattern(strPattern, pattern) && MatchesCompiled(strName, pattern, strPattern);
}

// This is the same cache that LoadMaterials passes to the materials it builds.
IDirect3DBaseTexture9* Scene::GetCachedTexture(const std::string& strName, int iMapKind)
{
    return m_textureCache.Find(strName, iMapKind);
}

void Scene::SetCachedTexture(const std::string& strName, int iMapKind, IDirect3DBaseTexture9* pTexture)
{
    m_textureCache.Add(strName, iMapKind, pTexture);
}
