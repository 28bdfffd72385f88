// One three-dimensional scene: its named objects, materials, lights, active camera, texture
// cache, render queue and visibility helpers.
//
// The scene owns every object it registers (and every object a load made that it could not
// register), its materials (also those a later material of the same name replaced, and the
// default materials its meshes make), the root node "SceneRoot" and its light set until it is
// given a shared one. Load builds the objects of one scene pack and hangs them under their
// parents; Update is the whole per-frame step, from the hierarchy to the drawn render queue.
// Objects are looked up by exact, case-sensitive name; walks take ECMAScript patterns that must
// match the whole name (names and patterns within the limits of Engine/NameMatching.h: a longer
// name matches nothing, a longer pattern is logged and matches nothing). The application creates one scene per pack family and deletes it at
// shutdown. Main thread only.
#pragma once

#include "Engine/EffectManager.h"
#include "Engine/LifetimeToken.h"
#include "Engine/RenderQueue.h"
#include "Engine/TextureCache.h"

#include <d3d9.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ScenePack
{
class Scene;
}

class Camera;
class COcclusionCuller;
class COctreeManager;
class GeomObject;
class Light;
class LightSet;
class Material;
class Object;
class TuningControl;

class Scene : public EffectUpdateObserver
{
public:
    // Told once per element a load creates. The caller of Load owns it. The result is the
    // implementer's own (the shell answers this and a sound callback with one function).
    class CLoadingProgressHandler
    {
    public:
        virtual ~CLoadingProgressHandler() = default;
        // iIndex counts from 0 over the load; iTotal is the element count of the last parse.
        virtual int OnLoadingProgress(int iIndex, int iTotal) = 0;
    };

    typedef std::multimap<std::string, Object*> TObjectMap;
    typedef std::map<std::string, Material*> TMaterialMap;

    // The device is not kept: the scene loads and draws on the render device's device of the
    // moment, whatever the shell hands it later.
    explicit Scene(IDirect3DDevice9* pDevice);
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // Deletes objects, materials, the root and the owned light set and releases the cached
    // textures. Its lights leave a shared light set, and its cameras every process-wide camera
    // pointer, before they go.
    ~Scene() override;

    // With a tuning control attached, the bindings are applied again and the materials'
    // parameters registered again (a reloaded effect may bring new tunable variables); without
    // one, nothing.
    void OnEffectUpdated(const EffectPtr& pEffect) override;

    // Registration. AddObject takes ownership of an object it registers; a null object or one
    // whose name is taken is refused (the latter logged) and stays the caller's.
    bool AddObject(Object* pObject);
    // Leaves the object registered nowhere and out of the queue; a light leaves the lights and
    // the set, a camera is no longer the active camera nor that of the maps and the noise
    // modifier. It is not deleted: the caller may delete it then.
    void RemoveObject(Object* pObject);
    // Stores the material under the name; a material it replaces stays owned by the scene.
    void AddMaterial(const std::string& strName, Material* pMaterial);
    // A material no name finds (a mesh's default material) that the scene deletes with itself.
    void KeepMaterial(Material* pMaterial);

    // Lookups by exact name; kind KindNode (3) means any kind.
    Object* GetObject(const std::string& strName, int iKind);
    GeomObject* GetGeomObject(const std::string& strName);
    Light* GetLight(const std::string& strName);
    Camera* GetCamera(const std::string& strName);
    Material* GetMaterial(const std::string& strName);
    int GetMaterialCount() const { return static_cast<int>(m_materials.size()); }
    // In name order; iIndex below GetMaterialCount.
    Material* GetMaterial(int iIndex);
    TMaterialMap::iterator MaterialsBegin() { return m_materials.begin(); }
    TMaterialMap::iterator MaterialsEnd() { return m_materials.end(); }
    int GetObjectCount() const { return static_cast<int>(m_objects.size()); }
    GeomObject* GetRoot() const { return m_pRoot; }

    // Pattern walks in ascending name order; the pattern must match the whole name.
    void ForEachObject(const std::string& strPattern, const std::function<void(Object*)>& function);
    void ForEachObjectWithParam(const std::string& strPattern, const std::function<void(Object*, intptr_t)>& function,
                                intptr_t param);
    void ForEachMaterial(const std::string& strPattern, void (*pFunction)(Material*));
    void ForEachMaterialWithParam(const std::string& strPattern, void (*pFunction)(Material*, intptr_t),
                                  intptr_t param);

    // Lights: switch every light of the scene on or off, then renumber the set.
    void EnableLights();
    void DisableLights();
    // The set (owned by the caller) takes the scene's lights after its own; an owned set goes.
    void SetLightSet(LightSet* pLightSet);
    LightSet* GetLightSet() const { return m_pLightSet; }
    const std::vector<Light*>& GetLights() const { return m_lights; }

    // The camera Update applies; may be null. The scene's cameras are owned through the registry;
    // a camera from elsewhere (the controlled camera) that is destroyed reads as null from then on.
    Camera* GetActiveCamera() const;
    void SetActiveCamera(Camera* pCamera);
    // The active camera becomes the controlled camera, made from the active one on first use.
    void UseControlledCamera();

    // A8R8G8B8; 0 until a pack's environment sets it.
    D3DCOLOR GetAmbientColor() const { return m_dwAmbient; }
    void SetAmbientColor(D3DCOLOR dwColour) { m_dwAmbient = dwColour; }

    // A pattern that is no regular expression is logged and not kept.
    void AddSmoothNormalsPattern(const std::string& strPattern);
    // Whether the whole name matches one of the patterns (case-sensitive).
    bool NeedsSmoothNormals(std::string strName);

    // The textures the scene's maps made, by texture name and map kind; the cache holds one
    // reference per texture and releases them with the scene. SetCachedTexture takes over the
    // caller's reference and the bytes its creation counted as a loaded texture and in the tally
    // (Engine/TextureCache.h); a key already present keeps its texture.
    IDirect3DBaseTexture9* GetCachedTexture(const std::string& strName, int iMapKind);
    void SetCachedTexture(const std::string& strName, int iMapKind, IDirect3DBaseTexture9* pTexture);
    CTextureCache& GetTextureCache() { return m_textureCache; }

    // Loading. ParseSceneFile parses a pack through the main storage into the scene's cache and
    // returns its element count (0 when no file has the name). Load builds a pack's elements,
    // parsing it first unless it is cached, with one progress call per element.
    int ParseSceneFile(const std::string& strFileName);
    void Load(const std::string& strFileName, CLoadingProgressHandler* pHandler);
    int GetLoadTotal() const { return m_iLoadTotal; }
    // Called before (true) and after (false) each element whose whole name matches the pattern.
    // A pattern that is no regular expression is logged and not kept.
    void AddLoadCallback(const std::string& strPattern, const std::function<void(bool)>& callback);
    void CallLoadCallbacks(const std::string& strName, bool bBefore);

    // The per-frame step: cameras of billboards and maps, hierarchy, camera, culling, lights,
    // then the render queue.
    void Update();
    RenderQueue& GetRenderQueue() { return m_renderQueue; }

    // The visibility helpers. BuildOctree updates the hierarchy, then collects the static
    // geometry and builds the tree over their world boxes (split mode 1 octants, 2 quadrants);
    // nothing in the product calls it, so the octree culls nothing there.
    void BuildOctree(int iDepth, int iSplitMode);
    void RemoveFromOctree(Object* pObject);
    // The object never becomes static; acts at the next build. An unknown name is logged.
    void AddExcludedStaticObject(GeomObject* pObject);
    void AddExcludedStaticObject(const std::string& strName);
    // The occluders' switch; off also empties this frame's active occluders.
    void SetOcclusionCulling(bool bOn);
    // The octree's statistics, node boxes and static objects' boxes on the debug overlay.
    void DrawOctreeDebug();
    void SetOctreeCulling(bool bOn);
    void CullOctree();
    int CountCulledStaticObjects() const;
    // The static objects' names to the log.
    void DumpStaticObjects();
    COcclusionCuller* GetOcclusionCuller() const { return m_pOcclusionCuller; }
    COctreeManager* GetOctreeManager() const { return m_pOctreeManager; }

    TuningControl* GetTuningControl() const { return m_pTuningControl; }
    // Attaches a tuning control (not owned; null detaches) and registers the lights' and the
    // materials' parameters under the prefix, which is used unchanged (normally it ends with
    // "."). The scene moves to the end of the effect manager's observers. Parameters and bindings
    // stay in the control after the scene; its handlers then do nothing.
    void SetTuningControl(TuningControl* pTuning, const std::string& strPrefix);
    // Per light: prefix + name + ".AttenuationConst", "AttenuationLinear", "AttenuationQuadratic",
    // "Range", "Enable" (on above 0.5), "ShaderAttenuationSmooth" and "Color.r/g/b", in
    // registration order; missing ones start from the light's values.
    void RegisterLightTuning(const std::string& strPrefix, TuningControl* pTuning);
    // Per material with a technique, in name order: its tunable variables under prefix +
    // "Materials." + name + "."; then materials named "Bump_<word>_..." or "bump_<word>_..." share
    // "BumpMaterials.<word>.<variable>".
    void RegisterMaterialTuning(const std::string& strPrefix, TuningControl* pTuning);
    // The material registration under the name the material layer knows it by.
    void RenameBumpMaterials(const std::string& strPrefix, TuningControl* pTuning);

private:
    struct TLoadState;

    void RegisterGeometry(GeomObject* pObject);
    void RegisterLight(Light* pLight);
    void ForgetCameras();
    // Clears every pointer to the object, when it is a camera: the active camera, the map and
    // noise modifier cameras.
    void ForgetCamera(Object* pObject);
    void ForgetExcludedLight(const Light* pLight);
    // Load steps, each over the pack and the load's working data.
    void LoadMaterials(const ScenePack::Scene& pack, TLoadState& state);
    void LoadEnvironment(const ScenePack::Scene& pack, TLoadState& state);
    void LoadLights(const ScenePack::Scene& pack, TLoadState& state);
    void LoadGeomObjects(const ScenePack::Scene& pack, TLoadState& state);
    void LoadCameras(const ScenePack::Scene& pack, TLoadState& state);
    void BuildHierarchy(TLoadState& state);
    Object* FindParent(Object* pObject, const TLoadState& state);
    void ReportProgress(TLoadState& state);
    // Whether the whole name matches; a pattern that is no regular expression is logged and
    // matches nothing.
    static bool MatchesWholeName(const std::string& strName, const std::string& strPattern);
    // Whether the pattern compiles; logs it when not.
    static bool IsValidPattern(const std::string& strPattern);

    TObjectMap m_objects;
    GeomObject* m_pRoot;
    TMaterialMap m_materials;
    std::vector<Light*> m_lights;
    Camera* m_pActiveCamera = nullptr;
    CLifetimeToken::TWatch m_activeCameraWatch;
    CTextureCache m_textureCache;
    bool m_bOwnsLightSet = true;
    LightSet* m_pLightSet;
    D3DCOLOR m_dwAmbient = 0;
    std::map<std::string, std::function<void(bool)>> m_loadCallbacks;
    COcclusionCuller* m_pOcclusionCuller;
    COctreeManager* m_pOctreeManager;
    RenderQueue m_renderQueue;
    std::unordered_map<std::string, std::unique_ptr<ScenePack::Scene>> m_parsedPacks;
    int m_iLoadTotal = 0;
    TuningControl* m_pTuningControl = nullptr;
    std::vector<std::string> m_smoothNormalPatterns;
    // Owned but found by no name: objects a load could not register (their name was taken),
    // replaced materials and the meshes' default materials.
    std::vector<Object*> m_unregisteredObjects;
    std::vector<Material*> m_keptMaterials;
    // The prefix the tuning control was attached with; reloaded effects register under it.
    std::string m_strTuningPrefix;
};

// A light or material name as one word of a tuning name: spaces and points become "_".
std::string MakeTuningName(const std::string& strName);
