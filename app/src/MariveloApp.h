// The underwater product: the one application object of "Marivelo 3D Screensaver.exe".
//
// It names the product, adds its settings defaults, device states and developer tuning keys to
// the screensaver layer, and builds the underwater world once the device exists: the four
// product tuning sets, the main scene pack and the island packs of the tour, the two animated
// seas, the caustics projected from "Camera_proj01" through the projection mixer and the electric
// mixer of "M Toretc". It owns every scene object it makes on top of the packs and deletes them in
// DeleteSceneObjects, before the shell deletes the main scene. Built on WinMain's stack; main
// thread only.
#pragma once

#include "CameraSwitcher.h"
#include "IslandTour.h"
#include "SpotDisappearModifier.h"
#include "WaterMotion.h"

#include "Engine/DXUtil.h"
#include "Engine/RenderToTexture.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/Timer.h"
#include "Engine/TuningControl.h"

#include <functional>
#include <d3dx9.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

class CMusicTrack;
class CNoiseRotation;
class CSea;
class Camera;
class DiffuseMap;
class GeomObject;
class HaloSystem;
class Material;
class Object;
class Smoke;
class SoundObject;
class TextureMixer;

// The product's settings defaults for what the machine can do (the shell's settings load reads
// the stored values over them).
struct TProductDefaults
{
    int iUseDesktopRes = 0;
    int iHighQualityTextures = 0;
    int iModeWidth = 640;
    int iModeHeight = 480;
    int iModeFormat = 23;
    int iEnableProjTextures = 0;
};
// uTextures: textures the device binds at once; uVideoMB: video memory in MB; uCpuMHz: the
// processor clock; dwTextureCaps: the device's texture caps.
TProductDefaults ChooseProductDefaults(unsigned uTextures, unsigned uVideoMB, unsigned uCpuMHz, DWORD dwTextureCaps);
// The same with the measures taken only where they decide: the video memory below 4 textures, the
// clock below 4 textures with more than 16 MB (each measure costs start-up time: DirectDraw's
// set-up, a 50 ms busy wait).
TProductDefaults ChooseProductDefaults(unsigned uTextures, const std::function<unsigned()>& videoMB,
                                       const std::function<unsigned()>& cpuMHz, DWORD dwTextureCaps);
// Whether depth testing uses the W-buffer: never on the adapters known to mishandle it, else
// exactly when the raster caps offer it.
bool ChooseWBuffer(DWORD dwDeviceId, DWORD dwRasterCaps);

// Switches fixed-function vertex fog on with the record's values (start and end for the linear
// mode, the density for the others); range fog is switched on with the flag, never off.
void EnableVertexFog(CDeviceManager* pManager, const FogParams& fog);

// The process-wide projected-textures flag: every projection operation does nothing while it is
// clear. Set by the scene set-up.
extern bool g_bProjectedTextures;
// Per-object operations of the projection slot (9) for Scene::ForEachObject; geometry only.
void EnableProjectionMap(Object* pObject);
void DisableProjectionMap(Object* pObject);

class ParticleSystem;
struct TIslandColourMaps;
struct TIslandGroup;
struct TIslandSetup;
// Runs a particle system through fSeconds before its first frame in 0.1 s updates (the update
// comes before the test of the single-precision counter); the number of updates.
int PreWarmParticles(ParticleSystem* pSystem, float fSeconds);

class CMariveloApp : public CScreensaverApp
{
public:
    static const int ParticleSlots = 23;
    static const int SoundCount = 13;
    static const int MusicCount = 4;
    static const int TuningSetCount = 5;

    // strCommandLine: the process's whole command line (GetCommandLineA).
    explicit CMariveloApp(const std::string& strCommandLine);
    ~CMariveloApp() override;

    // The shell's hooks, under the shell's names; each calls the product's operation.
    HRESULT UpdateFrame() override { return FrameMove(); }
    bool ToggleMute(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override
    {
        return MuteSounds(hWnd, uMsg, wParam, lParam);
    }
    bool ReloadTuningFile(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override
    {
        return ProcessTuningKeys(hWnd, uMsg, wParam, lParam);
    }
    HRESULT InitScene() override;
    void SetDefaultSettings() override;
    int DeleteSceneObjects() override;
    void RenderScene() override;
    void SetupTextureFiltering() override { ApplyTextureQuality(); }
    void OnTuningValueChanged(const std::string& strName, const float& value) override;
    // The thirteen sounds and four music tracks (MariveloSounds.cpp): made once after the scene
    // set-up, then placed and started each frame while sound output is available.
    void InitSounds() override;
    void UpdateSounds() override;

    HRESULT FrameMove();
    // The boat's rolling, bobbing and wake alpha on the waves, and the emersion sound, while the
    // boat is on or rising to the surface.
    void UpdateWaterMotion();
    // The island music: the first track fades in, an island change cross-fades to its track.
    void UpdateMusicVolume();
    // The render pass's own steps: reflections, the sky and the far sea at infinity, the near
    // sea, the edited tuning set's view.
    void RenderReflections(Camera* pCamera);
    void RenderSkyAndFarSea(CDeviceManager* pManager, Camera* pCamera);
    void RenderNearSea();
    void DrawTuningView();
    // A failed reflection render: "DisableEnvironment" is stored for the next start, which then
    // goes without the electric mixer, and this run closes; where it cannot be stored the run
    // goes on without reflections.
    void OnEnvironmentFailure();
    // WM_USER's mute (non-zero) or restore (zero) of the product's sounds and island music;
    // always true.
    bool MuteSounds(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    // The developer keys of the tuning sets; true when the tuning machinery took the key.
    bool ProcessTuningKeys(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    void ApplyTextureQuality();

    // The scene set-up's pieces, in the order InitScene runs them.
    void LoadTuningSets();
    void LoadScenes();
    void InitWaterDummies();
    void InitWater();
    void InitProjectionMixer();
    void InitElectricMixer();
    void ProjectCaustics();
    // Gives the material of every mesh of a geometry object the projection texture once.
    void AttachProjectionTexture(Object* pObject, IDirect3DTexture9* pTexture);
    // Every projected material ends with the projection target's texture alone.
    void RefreshProjectedMaterials();
    // Projection on for the whole main scene but the sky, the spot glasses and light boards.
    void ShowProjection();
    // The z of the local translation of "Dummy_waterline01"; without it the height blend's
    // current value, so that the tour's surface trips still end.
    float GetWaterlineHeight();

    // The camera tour (MariveloCameraStates.cpp): one step of the state machine a frame.
    void UpdateCameraState();
    void StepHeightBlend();
    // The tour as constructed, island start next: its lists and objects belong to the scenes
    // DeleteSceneObjects deletes.
    void ResetCameraTour();
    // The routine of state iState (0 to 6); -1 for any other number.
    int DispatchCameraState(int iState, bool bEntered);
    // Each returns the state to go to, or -1 to stay; bEntered on the first call after entering.
    int CameraStateInitial(bool bEntered);
    int CameraStateEmersion(bool bEntered);
    int CameraStateOnWater(bool bEntered);
    int CameraStateDiving(bool bEntered);
    int CameraStateIslandPaths(bool bEntered);
    int CameraStateIslandStart(bool bEntered);
    int CameraStateIslandTour(bool bEntered);
    // Geometry objects get the ambient colour pColour points to (a D3DCOLOR) as their override.
    static void SetObjectAmbient(Object* pObject, intptr_t pColour);
    // The boat's height eases from where it is to fTarget over fDuration seconds of the
    // application timer.
    void StartHeightBlend(float fTarget, float fDuration);
    // The world z of "Dummy_center02" as first seen; half the saved boat height without it.
    float GetCentreHeight();
    // The set the tuning keys edit: 0 the shell's, 1 Cove, 2 Galleon, 3 Towers, 4 main.
    TuningControl& GetTuningSet(int iIndex);
    // Makes "Camera_u_NN" current and plays its keys endlessly; false when there is none.
    bool SelectCamera(int iNumber);
    // The lamps: halos on the five glasses, the ten lamp objects hidden from the scene pass, the
    // boards' sway and the billboards' fade.
    void InitHaloSystem();
    void InitSpotLights();
    void InitSpotBoardNoise();
    void InitSpotDisappearModifiers();
    // The 23 systems of the main pack; a missing dummy leaves its slot null.
    void InitParticleSystems();
    // The islands' own set-up (MariveloIslands.cpp), in this order, once their packs are loaded
    // and the seas and the projection mixer exist; an island not in the tour is skipped.
    void InitGalleonIsland();
    void InitCoveIsland();
    void InitTowersIsland();
    // The render pass's step after the main scene: the sea's water mixed again, and its mix
    // target, when it is a new texture (after a device reset), given to the island waters.
    void HandOverIslandWater();
    // Each frame: the billboards' fade limits from the shell set (degrees there, radians here).
    void UpdateSpotFadeLimits();
    // Their names, made once: names this long do not fit a string's own buffer, and a frame that
    // built them would allocate.
    const std::string m_strSpotLimitMin = "Spot_disappear_limit_angle_Min";
    const std::string m_strSpotLimitMax = "Spot_disappear_limit_angle_Max";
    // The render pass's lamp steps: the ten lamp objects out of the scene pass, then after the
    // scene, islands and seas the glasses, the billboards under water, the halos and the enabled
    // particle systems, each group in its blend and fog.
    void HideSpotObjects();
    void RenderLampsHalosAndParticles(CDeviceManager* pManager, Camera* pCamera);

    // The billboards hold pointers to the elements: the vector never grows once they are attached.
    std::vector<CSpotDisappearModifier> m_SpotDisappearModifiers;
    // "Spot_glass01" to 05, then "bb_Spot_light01" to 05, where they are geometry; not owned.
    GeomObject* m_pSpotObjects[10] = {};
    bool m_bDrawMainScene = false;
    D3DCOLOR m_SceneAmbient = 0;
    int m_CameraState = 5;
    int m_PreviousCameraState = -1;
    bool m_bCameraStateChanged = true;
    // What each camera state keeps between its calls; its camera list is built on its first call
    // (states 0 to 3) or on every entry (4 to 6).
    struct TUnderwaterState
    {
        CameraSwitcher switcher;
        bool bBuilt = false;
        float fStartTime = 0.0f;
        float fStateTime = 0.0f;
    } m_UnderwaterState;
    struct TEmersionState
    {
        CameraSwitcher switcher;
        bool bBuilt = false;
        CLocalTimer timer{1.0f, 0.0f, GetGlobalTimer()};
        bool bEmerging = false;
        // EmersionStateTime, then, once the boat is emerging, the state's end on the timer.
        float fEndTime = 0.0f;
    } m_EmersionState;
    struct TOnWaterState
    {
        CameraSwitcher switcher;
        bool bBuilt = false;
        float fStartTime = 0.0f;
        float fOnWaterTime = 0.0f;
        float fDivingTime = 0.0f;
        bool bDivingStarted = false;
        bool bSunk = false;
        float fEndTime = 0.0f;
    } m_OnWaterState;
    struct TDivingState
    {
        CameraSwitcher switcher;
        bool bBuilt = false;
    } m_DivingState;
    CameraSwitcher m_IslandPathSwitcher;
    NearestCameraSwitcher m_IslandStartSwitcher;
    CameraSwitcher m_IslandTourSwitcher;
    bool m_bOnSurface = false;
    float m_WaterlineHeight = 0.0f;
    bool m_bUnderwater = true;
    Camera* m_pProjCamera = nullptr; // not owned
    std::vector<CNoiseRotation*> m_SpotBoardModifiers;
    bool m_bSonarHardware = false;
    bool m_bSonar2Hardware = false;
    bool m_bDolphinHardware = false;
    // The 13 product sounds in member order: engine, bubbles, emersion, ambient above and under,
    // the four volcano sounds, sonar, second sonar, dolphin, propeller noise.
    SoundObject* m_pEngineSound = nullptr;
    SoundObject* m_pBubblesSound = nullptr;
    SoundObject* m_pEmersionSound = nullptr;
    SoundObject* m_pAmbientAboveSound = nullptr;
    SoundObject* m_pAmbientUnderSound = nullptr;
    SoundObject* m_pVolcanoSound[4] = {};
    SoundObject* m_pSonarSound = nullptr;
    SoundObject* m_pSonar2Sound = nullptr;
    SoundObject* m_pDolphinSound = nullptr;
    SoundObject* m_pVintNoiseSound = nullptr;
    // Not owned: the music player owns the tracks.
    CMusicTrack* m_pCoveMusic = nullptr;
    CMusicTrack* m_pTowersMusic = nullptr;
    CMusicTrack* m_pGalleonMusic = nullptr;
    CMusicTrack* m_pMainMusic = nullptr;
    bool m_bPlayRequests[7] = {};
    // The loading reports of the full set of thirteen sounds, counted by the scene set-up before
    // DirectSound is known; InitSounds puts the reports of the sounds that do load in their place.
    static constexpr unsigned FullSoundLoadingSteps = 84;
    unsigned m_uSoundLoadingSteps = 0;
    // What the frame's sound placement keeps: the placement object of each sound slot, looked up
    // once when the sound is made (null when missing: that sound stays where it is), and whether
    // the four first-frame sounds were started.
    struct TSoundPlaces
    {
        Object* pObjects[SoundCount] = {};
        bool bStarted = false;
    } m_SoundPlaces;
    HaloSystem* m_pHaloSystem = nullptr;
    CSea* m_pWater1 = nullptr;
    CSea* m_pWater2 = nullptr;
    Smoke* m_pParticles[ParticleSlots] = {};
    bool m_bParticlesEnabled[ParticleSlots] = {};
    D3DXVECTOR3 m_WaterPoints[3] = {};
    CRenderToTexture m_ProjRenderTarget;
    CRenderToTexture m_ElectricRenderTarget;
    TextureMixer* m_pProjTexMixer = nullptr;
    TextureMixer* m_pElectricTexMixer = nullptr;
    IDirect3DBaseTexture9* m_pElectricOrigTexture = nullptr; // not owned
    // The boat's height blend: start, current and target value; start, current and end time.
    float m_HeightBlend[6] = {};
    IslandTour* m_pIslandTour = nullptr;
    bool m_bDrawSea = false;
    D3DXMATRIX m_WaterlineMatrix;
    int m_NextSurfaceOrIsland = 0;
    bool m_bUseWBuffer = false;
    int m_EditedTuningSet = 0;
    CLocalTimer m_ParticleTimer;
    TuningControl m_CoveTuning;
    TuningControl m_GalleonTuning;
    TuningControl m_TowersTuning;
    TuningControl m_MainTuning;
    Material* m_pGalleonWaterMaterial = nullptr; // not owned
    Material* m_pCoveWaterMaterial = nullptr;
    Material* m_pTowersWaterMaterial = nullptr;
    std::unordered_set<Material*> m_ProjectedMaterials; // not owned

    // This run's forced choices, kept out of m_Settings so that a later save of the settings
    // never stores them as the user's: reflective water stays off, and the adapters whose
    // projected-texture caps are not to be trusted project anyway.
    bool m_bEnvWater = false;
    bool m_bProjTexturesForced = false;
    // The caustics texture ("proj.jpg" or the compiled-in JPEG); owned, released with its mixer.
    IDirect3DTexture9* m_pProjTexture = nullptr;

private:
    // The 13 sound members in member order.
    SoundObject** SoundSlot(int iIndex);
    CMusicTrack* MusicSlot(int iIndex) const;
    void ApplySoundDistances(SoundObject* pSound, const std::string& strPrefix);
    // The sound set-up's pieces: the scene of a slot's placement (null for an island not held),
    // its placement object (a missing one logged), its distance from the shell set (the hardware
    // pair once its buffer is known to be in hardware), its placement, and its creation.
    Scene* SoundScene(int iSlot) const;
    bool IsSoundLoaded(int iSlot) const;
    Object* FindSoundPlace(int iSlot, const char* szName);
    float SoundDistance(int iSlot, bool bMax);
    void PlaceSound(int iSlot, Object* pPlace);
    void PlaceSoundAt(int iSlot, const D3DXVECTOR3& vPosition);
    void CountSoundLoadingSteps();
    void SetUpSound(int iSlot);
    void ApplyWaveParameters(CSea* pSea);
    void ApplyWaterScroll(CSea* pSea);
    void ApplyProjectionScroll();
    float MainValue(const char* szName) { return *m_MainTuning.GetValuePtr(szName); }
    float ShellValue(const char* szName) { return *m_ShellTuning.GetValuePtr(szName); }
    FogParams ReadUnderwaterFog();
    // The tour's helpers.
    float LocalTime() { return float(m_SceneTimer.GetTime()); }
    // A main-scene object the tour needs, looked up once; a missing one is logged once.
    Object* TourObject(const char* szName);
    // Records of the main scene's cameras "<prefix>01" to "<prefix><count>" with the state's
    // settings; continuous for the numbers listed.
    void AddMainCameras(CameraSwitcher& switcher, const char* szPrefix, int iCount, Object* pTarget, bool bHoldHeight,
                        std::initializer_list<int> continuous);
    // The current island's path cameras, "Camera_p_c01"/"Camera_p_01" on.
    void AddIslandPathCameras(CameraSwitcher& switcher);
    // The next pick avoids the record of that camera (none when the scene lacks it).
    static void AvoidFirstPick(CameraSwitcher& switcher, const char* szCamera);
    // Steps the switcher, makes its camera current and hands its fade to the shell; -1.
    int ShowCamera(CameraSwitcherBase& switcher, bool bEntered, float fLimit);
    void SwitchParticles(std::initializer_list<int> slots, bool bOn);
    void ResetParticles(std::initializer_list<int> slots);
    void RequestIslandSounds(const std::string& strPack);
    void StopIslandSounds(const std::string& strPack);
    void SetMainSceneAmbient(D3DCOLOR colour);
    void SetCopperEnvironment(bool bOn);
    // The height blend's step of a frame, and the boat at its height while on the surface.
    // The frame's steps before and around the tour.
    void UpdateWidescreenCameras();
    void UpdatePropellers();
    void LookUpFrameObjects();
    void UpdateEmersionSound(float fValue, float fCentre);
    CMusicTrack* IslandMusic() const;
    void RenderSea(CSea* pSea);
    void LookUpRenderObjects();
    // What the frame keeps between frames goes with the scene objects it points into.
    void ResetFrameState();
    int SwitchPeriod();
    FogParams ReadAboveWaterFog();
    // The first object of the name in the main scene; null with a log line naming it.
    Object* FindMainObject(const std::string& strName);
    // Slot iSlot's system, pre-warmed; null (logged) without its dummy.
    Smoke* MakeParticleSystem(int iSlot);
    // One island's set-up, its steps in the order its table entry gives.
    void InitIsland(const TIslandSetup& setup);
    void InitIslandWaterMaterial(const TIslandSetup& setup, Scene* pScene);
    // One island group, tuned and pre-warmed; null (logged) without its dummy. A colour map is
    // made once per colour texture, at the first group that needs it.
    ParticleSystem* MakeIslandParticles(const TIslandGroup& group, Scene* pScene, TuningControl& tuning,
                                        TIslandColourMaps& colourMaps);
    void InitCoveSpots(Scene* pScene, TuningControl& tuning, const char* szPrefix);

    // The volumes stored by the last mute; m_bMuted tells whether they are the ones to restore.
    int m_StoredSoundVolumes[SoundCount] = {};
    int m_StoredMusicVolumes[MusicCount] = {};
    bool m_bMuted = false;
    // The last projection target texture handed to the projected materials.
    IDirect3DTexture9* m_pLastProjTarget = nullptr;
    IDirect3DTexture9* m_pLastElectricTarget = nullptr;
    // The last mix target of m_pWater1 handed to the island waters.
    IDirect3DTexture9* m_pLastWaterTarget = nullptr;
    bool m_bElectricFailed = false;
    Object* m_pWaterline = nullptr; // "Dummy_waterline01", looked up once
    bool m_bWaterlineLooked = false;
    std::map<std::string, Object*> m_TourObjects; // not owned
    float m_fCentreHeight = 0.0f;
    bool m_bCentreLooked = false;
    // The last cut logged: its switcher, camera and switch time.
    const CameraSwitcherBase* m_pLoggedSwitcher = nullptr;
    Camera* m_pLoggedCamera = nullptr;
    float m_fLoggedSwitchTime = -1.0f;
    // The application timer's time at the last tour step.
    double m_dLastTourClock = 0.0;

    // Main-scene objects of the frame update, looked up once, with their rest copies.
    struct TFrameObjects
    {
        bool bLooked = false;
        Object* pPropellers[2] = {};
        D3DXMATRIX propellerRest[2];
        // World positions of "Dummy_water01" to 03.
        D3DXVECTOR3 waterDummies[3] = {};
        DiffuseMap* pWakeMap = nullptr; // the diffuse map of "Pena"
    } m_FrameObjects;
    // The WidescreenMode flag of the previous frame; -1 before the first.
    int m_iLastWidescreen = -1;
    GeomObject* m_pBoatObject = nullptr; // "Marivelo"
    GeomObject* m_pSkyObjects[2] = {};   // "Sky_top01", "Sky_low01"
    bool m_bRenderObjectsLooked = false;
    bool m_bSkyFirstFrame = true;
    // The far sea's mix is made once, when the sea is created: after a device loss its texture
    // comes back empty and has to be mixed again.
    class CDeviceLossFlag : public CDeviceObject
    {
    public:
        void OnLostDevice() override { m_bLost = true; }
        bool m_bLost = false;
    } m_FarSeaMixLost;

public:
    TEmersionFade m_EmersionFade;
    struct TMusicState
    {
        bool bStarted = false;
        int iVolume = 0; // "MusicVolumePercentage" at the first call
        CLocalTimer fadeIn{1.0f, 0.0f, GetGlobalTimer()};
        CMusicTrack* pCurrent = nullptr;
        CMusicTrack* pPrevious = nullptr;
        bool bCrossFade = false;
        float fCrossFadeTime = 0.0f;
    } m_MusicState;
    // Set when a failed reflection render could not store "DisableEnvironment".
    bool m_bReflectionsOff = false;
};
