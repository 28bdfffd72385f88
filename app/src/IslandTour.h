// The island tour: the three island packs, each in a scene of its own, visited one at a time
// while the boat of the main scene stays put.
//
// The tour makes a scene per island pack, loads it, keeps it with its island record and lends all
// island scenes the main scene's light set. A visit turns and moves the island's "Land" round the
// boat, which stays at the origin: the boat seems to travel along one of the island's paths, read
// from its "Path_PP_KK_<step>" dummies. The camera states start and end visits and read their
// progress; the render pass advances the visit once a frame. The tour owns its islands and their
// scenes; it must be deleted before the main scene, whose light set the island scenes use (the
// product deletes it in DeleteSceneObjects, while the device and the main scene still exist).
// Main thread only.
#pragma once

#include "CameraPath.h"
#include "LeastUsedRandomSelector.h"

#include "Engine/DXUtil.h"
#include "Engine/Scene.h"

#include <d3dx9.h>

#include <map>
#include <string>
#include <vector>

class CDeviceManager;
class Camera;
class LightSet;
class Object;
class ParticleSystem;
class Smoke;
class TextureMixer;

// One point of an island path: seconds since the visit's start, and its dummy (not owned). The
// step is the seconds from the point before, as the dummy's name gives it.
struct PathPoint
{
    float fTime = 0.0f;
    float fStep = 0.0f;
    Object* pDummy = nullptr;
};
// Point index (point number - 1) to point.
typedef std::map<unsigned, PathPoint> IslandPath;

// A texture mixer and the scroll speeds its layers take when a visit starts (layer 1 U, layer 1
// V, layer 2 U, layer 2 V).
struct TextureAnimation
{
    TextureMixer* pMixer = nullptr;
    float fSpeeds[4] = {};
};

// One path dummy into the paths (index = path number - 1); its step only, the times come from
// FinishIslandPaths. A name that does not read as "Path_NN_NN_<step>" with numbers 01 to 99 is
// logged and ignored; a later dummy of the same path and point replaces an earlier one.
void ParsePathDummy(Object* pObject, std::vector<IslandPath>& paths);
// Gives the points their times (the steps summed in point order); a path keeps its points up to
// its first gap or step that is not a positive finite number, the rest is logged and dropped.
void FinishIslandPaths(std::vector<IslandPath>& paths, const std::string& strIsland);
// Brings every material of the scene that changed since its last use up to date now. A dirty
// material is otherwise rebuilt by the first draw that uses it, inside whichever later frame
// first shows its object: the rebuild copies the effect's techniques (some eighty allocations).
void UpdateDirtyMaterials(Scene* pScene);
// The polar angle of (x, y), radians in (-pi, pi]; 0 at the origin.
float PathTurnAngle(float x, float y);

class Island
{
public:
    // The island takes the scene over and deletes it with itself. pFollower (not owned) is the
    // object that carries the boat; either may be null. strName (the pack's) names it in the log.
    Island(Scene* pScene, Object* pFollower, const std::string& strName = std::string());
    Island(const Island&) = delete;
    Island& operator=(const Island&) = delete;
    ~Island();

    Scene* GetScene() const { return m_pScene; }
    Object* GetFollower() const { return m_pFollower; }
    // Where the island is placed when a visit starts.
    void SetOffset(float fOffsetX, float fOffsetY)
    {
        m_fOffsetX = fOffsetX;
        m_fOffsetY = fOffsetY;
    }
    float GetOffsetX() const { return m_fOffsetX; }
    float GetOffsetY() const { return m_fOffsetY; }
    // The island's "Land" object, parent of its geometry; null when the pack has none.
    Object* GetLand() const { return m_pLand; }
    float GetLandHeight() const { return m_fLandHeight; }

    // A visit starts: the next path (least used, not the last one), "Land" turned and placed, the
    // camera path from the boat through the path's dummies, the mixers' speeds, the projector.
    void StartTour();
    // One frame of a visit (nothing unless a visit was started): the sea mixer, the fog, the
    // boat's heading and height at tour time + dt, the island moved the other way and drawn with
    // the camera, the tour time advanced, then the island's particles.
    void Update(CDeviceManager* pManager, Camera* pCamera, float fDt);
    // The particles' part of Update: the particle systems and smoke placed with "Land", stepped
    // by dt and drawn.
    void StepParticles(float fDt);
    // The inner fog between the first and the second-to-last point (both included), else the
    // preview fog; nothing until SetFog gave the island its fogs (zero records would fog
    // everything black).
    void ApplyFog(CDeviceManager* pManager);
    void BuildCameraPath();

    // "Camera_p_c%02u" (continuous) when the island has it, else "Camera_p_%02u"; null for none.
    Camera* GetPathCamera(unsigned uNumber, bool& bContinuous);
    Camera* GetStartCamera(unsigned uNumber);
    // The island owns them from here.
    void AddParticleSystem(ParticleSystem* pSystem) { m_ParticleSystems.push_back(pSystem); }
    void AddSmoke(Smoke* pSmoke) { m_Smokes.push_back(pSmoke); }
    void SetFog(const FogParams& fog, const FogParams& previewFog)
    {
        m_Fog = fog;
        m_PreviewFog = previewFog;
        m_bFogSet = true;
    }
    const std::vector<ParticleSystem*>& GetParticleSystems() const { return m_ParticleSystems; }
    const std::vector<Smoke*>& GetSmokes() const { return m_Smokes; }
    const FogParams& GetFog() const { return m_Fog; }
    const FogParams& GetPreviewFog() const { return m_PreviewFog; }
    const TextureAnimation& GetProjTexAnim() const { return m_ProjTexAnim; }
    const TextureAnimation& GetWaterTexAnim() const { return m_WaterTexAnim; }
    void SetProjTexAnim(const TextureAnimation& animation) { m_ProjTexAnim = animation; }
    void SetWaterTexAnim(const TextureAnimation& animation) { m_WaterTexAnim = animation; }
    void SetTourTime(float fSeconds) { m_fTourTime = fSeconds; }
    float GetTourTime() const { return m_fTourTime; }
    bool IsActive() const { return m_bActive; }

    // The paths as read; those of two points or more are offered to visits.
    const std::vector<IslandPath>& GetPaths() const { return m_Paths; }
    int GetCurrentPath() const { return m_iCurrentPath; }
    // "Land" and a path of two points or more: the island can be visited.
    bool IsVisitable() const { return m_pLand && !m_PathSelector.IsEmpty(); }
    float GetTurnAngle() const { return m_fTurnAngle; }
    CameraPath& GetCameraPath() { return m_CameraPath; }

    // Point queries on the current path (first, second-to-last and last point by index); a path
    // without two points answers false and 0.
    bool IsBeforeFirstPoint() const;
    bool IsPastSecondToLastPoint() const;
    bool IsPastLastPoint() const;
    float TimeToFirstPoint() const;
    float TimeToSecondToLastPoint() const;
    float TimeToLastPoint() const;

private:
    const IslandPath* CurrentPath() const;
    // Land = turn x translation(-offset x - dx, offset y - dy, Land height).
    void PlaceLand(float dx, float dy);

    Scene* m_pScene;
    Object* m_pFollower;
    std::string m_strName;
    Object* m_pLand = nullptr;
    float m_fLandHeight = 0.0f;
    float m_fOffsetX = 0.0f;
    float m_fOffsetY = 0.0f;
    std::vector<ParticleSystem*> m_ParticleSystems;
    std::vector<Smoke*> m_Smokes;
    FogParams m_Fog;
    FogParams m_PreviewFog;
    bool m_bFogSet = false;
    TextureAnimation m_ProjTexAnim;
    TextureAnimation m_WaterTexAnim;
    std::vector<IslandPath> m_Paths;
    D3DXMATRIX m_Turn;
    float m_fTurnAngle = 0.0f;
    int m_iCurrentPath = 0;
    CameraPath m_CameraPath;
    float m_fTourTime = 0.0f;
    bool m_bActive = false;
    Camera* m_pProjCamera = nullptr;
    LeastUsedRandomSelector<int> m_PathSelector;
};

class IslandTour
{
public:
    // pDeviceManager (not owned) draws the islands; pFollower (not owned) carries the boat.
    IslandTour(CDeviceManager* pDeviceManager, Object* pFollower);
    IslandTour(const IslandTour&) = delete;
    IslandTour& operator=(const IslandTour&) = delete;
    // Deletes the islands with their scenes.
    ~IslandTour();

    // Parses a pack into a scene made for it, to be loaded by the AddIsland of that name, so
    // that the loading total can be counted before anything is loaded and each pack is parsed
    // once; the pack's element count (0 when no file has the name).
    int ParseIsland(const std::string& strPackName);
    // Loads the pack into a scene of its own (the one ParseIsland made, else a new one), with
    // the island's lights off, and appends the island. False (logged), with nothing added, when
    // the pack gave no object or the name is taken.
    bool AddIsland(const std::string& strPackName, float fOffsetY, Scene::CLoadingProgressHandler* pHandler,
                   float fOffsetX);
    // Appends an island on a loaded scene (taken over), its lights off. False (logged), with the
    // scene left to the caller, when the name is taken.
    bool AddIslandScene(const std::string& strPackName, Scene* pScene, float fOffsetY, float fOffsetX);
    // Null for a name that was not added.
    Island* GetIsland(const std::string& strPackName) const;
    int GetIslandCount() const { return static_cast<int>(m_islands.size()); }
    Island* GetIslandAt(int iIndex) const;
    // Every island scene gives up its own light set for the given one (not owned).
    void ShareLightSet(LightSet* pLightSet);
    // The object the islands added from now on carry (not owned).
    void SetFollower(Object* pFollower) { m_pFollower = pFollower; }
    int GetCurrentIndex() const { return m_iCurrent; }

    // The current island's lights off, the next island (least used, not the last one) current
    // with its lights on and its visit started. False (said once) when no island can be visited:
    // nothing changes then.
    bool NextIsland();
    // The current island's lights off; no current island.
    void Stop();
    void Update(float fDt, Camera* pCamera);
    void ApplyFog();
    bool HasCurrent() const { return GetCurrentIsland() != nullptr; }
    // Islands the selector offers (with "Land" and a usable path).
    bool HasVisitableIsland() const { return !m_IslandSelector.IsEmpty(); }
    Island* GetCurrentIsland() const { return GetIslandAt(m_iCurrent); }
    // Empty without a current island.
    std::string GetCurrentName() const;
    // The current island's, as Island's; nothing, false or 0 without one.
    void SetTourTime(float fSeconds);
    Camera* GetPathCamera(unsigned uNumber, bool& bContinuous) const;
    Camera* GetStartCamera(unsigned uNumber) const;
    bool IsBeforeFirstPoint() const;
    bool IsPastSecondToLastPoint() const;
    bool IsPastLastPoint() const;
    float TimeToFirstPoint() const;
    float TimeToSecondToLastPoint() const;
    float TimeToLastPoint() const;

private:
    CDeviceManager* m_pDeviceManager;
    Object* m_pFollower;
    std::vector<Island*> m_islands;
    std::map<std::string, int> m_nameToIndex;
    std::map<int, std::string> m_indexToName;
    // Scenes parsed by ParseIsland and not yet loaded (owned).
    std::map<std::string, Scene*> m_parsedScenes;
    int m_iCurrent = -1;
    LeastUsedRandomSelector<int> m_IslandSelector;
    bool m_bReportedNoIsland = false;
};
