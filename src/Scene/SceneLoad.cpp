// Scene packs into the scene: parsing ahead of time, then the elements in their order and the
// hierarchy over them.
#include "Engine/Scene.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Storage.h"
#include "Scene.pb.h"
#include "Scene/StorageFileInputStream.h"

#include <windows.h>

#include <algorithm>
#include <memory>

namespace
{
// A channel: 255 at 1 and above, 0 at 0 and below, else rounded.
DWORD PackChannel(float c)
{
    if (c >= 1.0f)
        return 255u;
    if (c <= 0.0f)
        return 0u;
    // Adding 0.5 before the cast truncates gives rounding: 0.25 becomes 63.75, then 64.25, then
    // 64.
    return DWORD(c * 255.0f + 0.5f);
}

// Opaque: a pack's ambient alpha is not used.
D3DCOLOR PackAmbient(const ScenePack::Color& colour)
{
    // Colour (1, 0.5, 0) packs to 0xFFFF8000: red 255, green 128, blue 0.
    return D3DCOLOR(0xFF000000u | PackChannel(colour.r()) << 16 | PackChannel(colour.g()) << 8 |
                    PackChannel(colour.b()));
}

// The pack's loose-texture folder while the pack loads: found after every other storage, and
// every file still open through it closed when it leaves.
class CTextureFolder
{
public:
    explicit CTextureFolder(const std::string& strPackName)
    {
        // "Cove.SSS" gives "Cove.textures"; a name too short to carry an extension has none.
        if (strPackName.size() < 4)
            return;
        // The last four characters are cut whatever they are, so the extension must be a dot and
        // three letters.
        const std::string strFolder = strPackName.substr(0, strPackName.size() - 4) + ".textures";
        const DWORD dwAttributes = GetFileAttributesA(strFolder.c_str());
        // A pack without such a folder is normal: no storage is added and the destructor has
        // nothing to remove.
        if (dwAttributes == INVALID_FILE_ATTRIBUTES || !(dwAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        m_pStorage = std::make_shared<Storage::CDiskStorage>();
        m_pStorage->SetRoot(strFolder);
        // The main storage gets a raw pointer, so m_pStorage has to keep the object alive until
        // the destructor has removed it.
        Storage::CMainStorage::GetInstance()->AddStorage(m_pStorage.get(), false);
    }
    // The body runs before m_pStorage is released, so the storage still exists while it is being
    // removed.
    ~CTextureFolder()
    {
        if (m_pStorage)
            Storage::CMainStorage::GetInstance()->RemoveStorage(m_pStorage.get());
    }
    // A copy would remove the same storage a second time.
    CTextureFolder(const CTextureFolder&) = delete;
    CTextureFolder& operator=(const CTextureFolder&) = delete;

private:
    std::shared_ptr<Storage::CDiskStorage> m_pStorage;
};
}  // namespace

// The working data of one Load call.
struct Scene::TLoadState
{
    CLoadingProgressHandler* pHandler = nullptr;
    int iProgress = 0;
    // Points at messages inside the pack, so it is usable only while the pack lives. Load declares
    // the pack before this state, which is therefore destroyed first.
    TPackImageTable images;
    bool bHasAmbient = false;
    D3DCOLOR dwAmbient = 0;
    // Names of objects that do not get the pack's ambient colour.
    std::vector<std::string> ambientExcluded;
    // Objects built by this load but not yet registered. BuildHierarchy needs them together, so
    // that a child can find a parent that comes later in the pack.
    TObjectMap newObjects;
    // This load's lights, which LoadGeomObjects asks about the objects they exclude.
    std::vector<Light*> newLights;
};

// Parses ahead of time and returns the number of progress steps that Load will report. If the file
// cannot be opened it returns 0 and stores no pack, which is how Load notices the failure.
int Scene::ParseSceneFile(const std::string& strFileName)
{
    m_iLoadTotal = 0;
    Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
    Storage::IStorageFile* pFile = pStorage->Open(strFileName);
    if (!pFile)
        return 0;
    std::unique_ptr<ScenePack::Scene> pPack(new ScenePack::Scene);
    if (!ParseScenePack(pFile, *pPack))
        g_log.Printf("FAILED to parse scene file: %s\n", strFileName.c_str());
    pStorage->Close(pFile);
    // These are the five element kinds whose loops call ReportProgress. 2 images, 3 materials, 10
    // objects, 1 camera and 4 lights make 20 steps. A new kind of step must be counted here too.
    m_iLoadTotal = pPack->textureimage_size() + pPack->material_size() + pPack->geomobject_size() +
                   pPack->camera_size() + pPack->light_size();
    // The sizes are read first because the move leaves pPack empty.
    m_parsedPacks[strFileName] = std::move(pPack);
    return m_iLoadTotal;
}

// Uses a pack parsed earlier, or parses it now. The pack is consumed: loading the same name again
// parses the file again.
void Scene::Load(const std::string& strFileName, CLoadingProgressHandler* pHandler)
{
    // Stays in scope for the whole load, so that textures can be found in the folder while
    // materials are built.
    const CTextureFolder folder(strFileName);
    if (!m_parsedPacks.count(strFileName))
        ParseSceneFile(strFileName);
    auto it = m_parsedPacks.find(strFileName);
    if (it == m_parsedPacks.end())
    {
        g_log.Printf("FAILED to load scene file: %s\n", strFileName.c_str());
        return;
    }
    // The pack moves into a local, so its memory is released when this call returns.
    const std::unique_ptr<ScenePack::Scene> pPack = std::move(it->second);
    m_parsedPacks.erase(it);
    TLoadState state;
    state.pHandler = pHandler;
    for (const ScenePack::TextureImage& image : pPack->textureimage())
    {
        // Two images with one name leave the later one in the table.
        state.images[image.name()] = &image;
        ReportProgress(state);
    }
    // The order carries dependencies: materials receive the image table, while geometry needs the
    // ambient colour and the lights' exclusion lists. The hierarchy comes last, when every object
    // of the pack exists.
    LoadMaterials(*pPack, state);
    LoadEnvironment(*pPack, state);
    LoadLights(*pPack, state);
    LoadGeomObjects(*pPack, state);
    LoadCameras(*pPack, state);
    BuildHierarchy(state);
    m_pRoot->UpdateHierarchy();
}

void Scene::ReportProgress(TLoadState& state)
{
    // The step is reported before it is counted, so 20 steps run from 0 to 19.
    if (state.pHandler)
        state.pHandler->OnLoadingProgress(state.iProgress++, m_iLoadTotal);
}

void Scene::LoadMaterials(const ScenePack::Scene& pack, TLoadState& state)
{
    for (const ScenePack::Material& message : pack.material())
    {
        CallLoadCallbacks(message.name(), true);
        Material* pMaterial = new Material(message, state.images, &m_textureCache);
        // If an earlier pack used this name, AddMaterial keeps the old material alive for meshes
        // that still draw with it.
        AddMaterial(pMaterial->GetName(), pMaterial);
        CallLoadCallbacks(message.name(), false);
        ReportProgress(state);
    }
}

// Without an ambient colour in the pack, m_dwAmbient keeps its earlier value and the new objects
// get no override.
void Scene::LoadEnvironment(const ScenePack::Scene& pack, TLoadState& state)
{
    if (!pack.has_environment() || !pack.environment().has_ambient())
        return;
    state.bHasAmbient = true;
    state.dwAmbient = PackAmbient(pack.environment().ambient());
    state.ambientExcluded.assign(pack.environment().ambientexcludedobject().begin(),
                                 pack.environment().ambientexcludedobject().end());
    m_dwAmbient = state.dwAmbient;
}

// The lights are only built here. They are enabled and join the light set when BuildHierarchy
// registers them.
void Scene::LoadLights(const ScenePack::Scene& pack, TLoadState& state)
{
    for (const ScenePack::Light& message : pack.light())
    {
        const std::string& strName = message.object().name();
        CallLoadCallbacks(strName, true);
        Light* pLight = new Light(message);
        state.newObjects.emplace(pLight->GetName(), pLight);
        state.newLights.push_back(pLight);
        CallLoadCallbacks(strName, false);
        ReportProgress(state);
    }
}

void Scene::LoadGeomObjects(const ScenePack::Scene& pack, TLoadState& state)
{
    for (const ScenePack::GeomObject& message : pack.geomobject())
    {
        const std::string& strName = message.object().name();
        CallLoadCallbacks(strName, true);
        GeomObject* pObject = new GeomObject(message, this);
        CallLoadCallbacks(strName, false);
        if (state.bHasAmbient && std::find(state.ambientExcluded.begin(), state.ambientExcluded.end(),
                                           pObject->Object::GetName()) == state.ambientExcluded.end())
            pObject->SetAmbientOverride(state.dwAmbient);
        // Only lights from this pack are asked; an exclusion list does not act on objects loaded
        // by earlier packs.
        for (Light* pLight : state.newLights)
            if (pLight->IsObjectExcluded(pObject->Object::GetName()))
                pObject->SetExcludeLights(pLight);
        state.newObjects.emplace(pObject->Object::GetName(), pObject);
        ReportProgress(state);
    }
}

void Scene::LoadCameras(const ScenePack::Scene& pack, TLoadState& state)
{
    for (const ScenePack::Camera& message : pack.camera())
    {
        const std::string& strName = message.object().name();
        CallLoadCallbacks(strName, true);
        Camera* pCamera = new Camera(message);
        state.newObjects.emplace(pCamera->GetName(), pCamera);
        CallLoadCallbacks(strName, false);
        ReportProgress(state);
        // The first camera of the pack becomes active only if no live camera already is, so a
        // later pack does not take over the view.
        if (!GetActiveCamera())
            SetActiveCamera(pCamera);
    }
}

void Scene::BuildHierarchy(TLoadState& state)
{
    for (auto& entry : state.newObjects)
    {
        Object* pObject = entry.second;
        // Linking comes before AddObject, which would put an object without a parent under the
        // root.
        FindParent(pObject, state)->AddChild(pObject);
        // An object whose name is taken stays in the hierarchy, moved with its parent, but is
        // neither found nor drawn; the scene still deletes it.
        if (!AddObject(pObject))
            m_unregisteredObjects.push_back(pObject);
    }
}

// Returns a parent and never null: an unknown name gives the scene root.
Object* Scene::FindParent(Object* pObject, const TLoadState& state)
{
    const std::string& strParent = pObject->GetParentName();
    auto it = state.newObjects.find(strParent);
    // An object from this load wins over a registered one of the same name, so a pack's children
    // stay with their own parents. KindNode lets an object of whatever kind be the parent.
    Object* pParent = it != state.newObjects.end() ? it->second : GetObject(strParent, Object::KindNode);
    if (!pParent)
        return m_pRoot;
    // A parent that is the object itself or hangs below it would close a loop that the hierarchy
    // walk never leaves.
    for (Object* pAncestor = pParent; pAncestor; pAncestor = pAncestor->GetParent())
        if (pAncestor == pObject)
        {
            // If A and B name each other, whichever is linked first goes under the other. For the
            // second, the walk from its parent then reaches itself, and it goes under the root.
            g_log.Printf("ERROR: object \"%s\" cannot hang under \"%s\", which hangs under it; put under the "
                         "scene root\n",
                         pObject->GetName().c_str(), strParent.c_str());
            return m_pRoot;
        }
    return pParent;
}

// Adding the same pattern again replaces its callback. An invalid pattern is logged and dropped.
void Scene::AddLoadCallback(const std::string& strPattern, const std::function<void(bool)>& callback)
{
    if (IsValidPattern(strPattern))
        m_loadCallbacks[strPattern] = callback;
}

// Several patterns can match one name, and each matching callback runs. It gets true before the
// element is built and false afterwards.
void Scene::CallLoadCallbacks(const std::string& strName, bool bBefore)
{
    for (auto& entry : m_loadCallbacks)
        if (MatchesWholeName(strName, entry.first))
            entry.second(bBefore);
}
