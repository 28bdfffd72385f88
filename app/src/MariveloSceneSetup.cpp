// The product's scene set-up: tuning sets, the main and island packs, the seas, the caustics
// projection and the electric mixer, run once by InitScene.
#include "MariveloApp.h"

#include "TuningConversions.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Light.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/TextureMixer.h"
#include "Engine/WinUtils.h"

#include <d3dx9.h>

// Builds what the main scene needs before the first frame, then draws each frame from it.
// InitScene fixes the order: the projection decision, tuning sets, scene packs, water with its
// texture mixers, caustics projection, islands; later steps use what earlier ones left in the
// members. g_bProjectedTextures gates the projection work, from making the mixer to switching
// material slots. Missing scene objects are mostly logged and skipped, so later steps test for
// null. RenderScene refreshes the mixed textures, hands the camera on and runs the draw passes,
// attaching a render target again when its pointer has changed.
bool g_bProjectedTextures = false;

namespace
{
// Adapters whose projected-texture caps are not to be trusted: they project anyway.
const DWORD c_forcedProjectionDevices[] = {0x0020, 0x0028, 0x0029, 0x002C, 0x002D, 0x00A0};
const WORD c_wProjectionTexture = 209;
const char* const c_szMainPack = "Marivelo.sss";

struct TTuningSet
{
    TuningControl CMariveloApp::*pSet;
    const char* szLooseFile;
    unsigned short wResource;
};
const TTuningSet c_tuningSets[] = {
    {&CMariveloApp::m_CoveTuning, "DEvore-values.txt", 213},
    {&CMariveloApp::m_GalleonTuning, "UWgalleon-values.txt", 214},
    {&CMariveloApp::m_TowersTuning, "UWtowers-values.txt", 215},
    {&CMariveloApp::m_MainTuning, "marivelo-values.txt", 216},
};

// The island packs in the order they are counted and added, with their shell-set switch.
struct TIslandPack
{
    const char* szPack;
    const char* szSwitch;
    float fOffsetX;
};
// LoadScenes walks these rows by index, with loops and a flag array fixed at three, so adding or
// removing a row means changing those bounds as well.
const TIslandPack c_islandPacks[] = {
    {"UWGalleon.SSS", "EnableGalleonIsland", 50000.0f},
    {"UWTowers.SSS", "EnableTowersIsland", 80000.0f},
    {"DEVore.SSS", "EnableCoveIsland", 80000.0f},
};

// Switches the projection slot on the materials of a geometry object, mesh by mesh. The switch
// belongs to the material, so other meshes that share it change too.
void SetProjectionSlot(Object* pObject, bool bEnabled)
{
    if (!g_bProjectedTextures || !pObject || pObject->GetTypeId() != Object::KindGeometry)
        return;
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    for (int i = 0; i < pGeom->GetMeshCount(); ++i)
        if (Material* pMaterial = pGeom->GetMesh(i)->GetMaterial())
            pMaterial->SetMapEnabled(MapIdProjection, bEnabled);
}

// The first texture of a material's map as a plain texture; null (logged) when any link is
// missing.
IDirect3DTexture9* FirstTexture(Scene* pScene, const char* szMaterial, int iSlot)
{
    Material* pMaterial = pScene->GetMaterial(szMaterial);
    Map* pMap = pMaterial ? pMaterial->GetEffect().GetMap(MaterialEffect::ESlot(iSlot)) : nullptr;
    IDirect3DBaseTexture9* pTexture = pMap && !pMap->GetTextures().empty() ? pMap->GetTextures()[0] : nullptr;
    // Cube and volume textures are turned away as well, because the cast at the end holds only for
    // D3DRTYPE_TEXTURE.
    if (!pTexture || pTexture->GetType() != D3DRTYPE_TEXTURE)
    {
        g_log.Printf("Material \"%s\" has no texture in map slot %d\n", szMaterial, iSlot);
        return nullptr;
    }
    return static_cast<IDirect3DTexture9*>(pTexture);
}
} // namespace

void EnableProjectionMap(Object* pObject)
{
    SetProjectionSlot(pObject, true);
}

void DisableProjectionMap(Object* pObject)
{
    SetProjectionSlot(pObject, false);
}

// Ends in S_OK even when scene objects are missing: that costs a feature and a log line, not the
// start-up. The order of the steps matters, since InitWater reads tuning values and scene objects,
// and ProjectCaustics needs the mixer that InitWater makes.
HRESULT CMariveloApp::InitScene()
{
    // 1. The forced projection is this run's alone: the settings keep the user's value.
    m_bProjTexturesForced = false;
    // Only the first adapter is looked at. A match overrides the stored setting: device 0x0028
    // projects even with EnableProjTextures at 0.
    for (DWORD dwId : c_forcedProjectionDevices)
        if (m_Adapters[0].AdapterIdentifier.DeviceId == dwId)
            m_bProjTexturesForced = true;
    // Decided before the scene loads, because InitWater, ProjectCaustics and the slot helpers test
    // this flag. A later change would leave the mixer and the material slots out of step with it.
    g_bProjectedTextures = m_bProjTexturesForced || m_Settings.Get("EnableProjTextures").GetInt() != 0;
    // 2.
    m_bDrawMainScene = true;
    // 3.
    LoadTuningSets();
    // 4.
    LoadScenes();
    // 5.
    InitHaloSystem();
    // 6.
    InitSpotLights();
    InitSpotBoardNoise();
    InitSpotDisappearModifiers();
    // 7.
    if (m_pMainScene)
        m_SceneAmbient = m_pMainScene->GetAmbientColor();
    // 8.
    InitWaterDummies();
    // 9.
    InitParticleSystems();
    // 10.
    g_log.Printf("Setting water...\n");
    InitWater();
    g_log.Printf("Setting water completed\n");
    // 11. Above the water the camera states switch the copper's environment map on again.
    if (GeomObject* pCopper = m_pMainScene ? m_pMainScene->GetGeomObject("Spot_copper01") : nullptr)
    {
        if (pCopper->GetMeshCount() > 0 && pCopper->GetMesh(0)->GetMaterial())
            pCopper->GetMesh(0)->GetMaterial()->SetMapEnabled(MapIdEnvironment, false);
    }
    else
        g_log.Printf("Object \"Spot_copper01\" is not in the main scene\n");
    // 12.
    if (g_bProjectedTextures)
    {
        g_log.Printf("Setting projection...\n");
        ProjectCaustics();
        g_log.Printf("Setting projection completed\n");
    }
    // 13.
    g_log.Printf("Initializing inslands...\n");
    InitGalleonIsland();
    InitCoveIsland();
    InitTowersIsland();
    g_log.Printf("Initializing inslands completed\n");
    // 14.
    m_WaterlineHeight = GetWaterlineHeight();
    // 15. The tour's first state chooses the first island and camera before the first frame.
    UpdateCameraState();
    // Whatever the sky leaves uncovered shows the fog's colour rather than black.
    m_BackgroundColor = ReadUnderwaterFog().m_colour;
    return S_OK;
}

// Fills each set from its loose file if that is allowed and works, otherwise from its resource.
// The sets are decided one by one: with the switch on and only UWgalleon-values.txt missing, the
// galleon set comes from resource 214 and the other three from their files.
void CMariveloApp::LoadTuningSets()
{
    std::string strExternal;
    ReadRegistryString(HKEY_LOCAL_MACHINE, GetProductKey(), "LoadExternalControlFile", strExternal, true);
    const bool bExternal = strExternal == "1";
    for (const TTuningSet& set : c_tuningSets)
    {
        TuningControl& tuning = this->*set.pSet;
        if (bExternal && tuning.LoadFromFile(set.szLooseFile, 2))
            continue;
        if (bExternal)
            g_log.Printf("Tuning file \"%s\" not loaded, control file %u used\n", set.szLooseFile,
                         unsigned(set.wResource));
        if (!tuning.LoadFromResource(set.wResource))
            g_log.Printf("Control file %u could not be loaded\n", unsigned(set.wResource));
    }
}

void CMariveloApp::LoadScenes()
{
    g_log.Printf("Loading scene...\n");
    // The texture maps have no multi-texture switch: a one-texture device takes every map.
    m_pMainScene = new Scene(m_pd3dDevice);
    // The tour exists from here so that the island packs are parsed into their own scenes for
    // the count and loaded from that one parse.
    m_pIslandTour = new IslandTour(m_pDeviceManager, nullptr);
    // Keeps the switches from the counting pass, so that the adding pass below takes the same
    // islands that were counted into the total.
    bool bIslandOn[3] = {};
    int iTotal = 0;
    for (int i = 0; i < 3; ++i)
    {
        bIslandOn[i] = ShellValue(c_islandPacks[i].szSwitch) != 0.0f;
        if (bIslandOn[i])
            iTotal += m_pIslandTour->ParseIsland(c_islandPacks[i].szPack);
    }
    iTotal += m_pMainScene->ParseSceneFile(c_szMainPack);
    // The loading total starts as the parse counts of the enabled islands and the main pack, and
    // the sound steps are added below. Islands of 40 and 60 with a main pack of 300 give 400
    // before the sounds.
    m_uLoadingCount = unsigned(iTotal);
    // The sounds' decoding reports its steps too; InitSounds corrects the figure to what loads.
    m_uSoundLoadingSteps = 0;
    if (!m_Settings.Exists("DisableSound", NodeValue::TypeInt) || m_Settings.Get("DisableSound").GetInt() == 0)
        m_uSoundLoadingSteps = FullSoundLoadingSteps;
    m_uLoadingCount += m_uSoundLoadingSteps;
    m_pMainScene->Load(c_szMainPack, this);
    g_log.Printf("Scene pack \"%s\" loaded: %d objects\n", c_szMainPack, m_pMainScene->GetObjectCount());
    // Brings the hierarchy up to date now, since InitWaterDummies reads world matrices during
    // set-up, before RenderScene makes its own update.
    m_pMainScene->GetRoot()->UpdateHierarchy();
    const float fAspect = m_fAspectRatio;
    m_pMainScene->ForEachObject(".*", [fAspect](Object* pObject) {
        if (pObject->GetTypeId() == Object::KindCamera)
            static_cast<Camera*>(pObject)->SetAspectRatio(fAspect);
    });
    // Both ranges: the device's, and the one light culling reads.
    if (Light* pOmni = m_pMainScene->GetLight("Omni03"))
    {
        // Each range grows from its own current value, so 500 becomes 5000. Running this twice on
        // the same light would multiply it by 100.
        pOmni->SetD3DRange(pOmni->GetD3DLight()->Range * 10.0f);
        pOmni->SetRange(pOmni->GetRange() * 10.0f);
    }
    else
        g_log.Printf("Light \"Omni03\" is not in the main scene\n");
    // The matrix is copied, so m_WaterlineMatrix keeps the loaded placement even if the object
    // moves later. Without the object the member keeps its former value and SetFollower gets null.
    Object* pWaterline = m_pMainScene->GetObject("Dummy_waterline01", Object::KindNode);
    if (pWaterline)
        m_WaterlineMatrix = *pWaterline->GetLocalMatrix();
    else
        g_log.Printf("Object \"Dummy_waterline01\" is not in the main scene\n");
    m_bDrawSea = true;
    m_pIslandTour->SetFollower(pWaterline);
    // Collects the main scene and each island that was really added, so the loop below can switch
    // off the bump slot in all of them. An island whose AddIsland fails is left out, and GetIsland
    // is not asked for it.
    std::vector<Scene*> scenes(1, m_pMainScene);
    for (int i = 0; i < 3; ++i)
        if (bIslandOn[i] && m_pIslandTour->AddIsland(c_islandPacks[i].szPack, 0.0f, this, c_islandPacks[i].fOffsetX))
            scenes.push_back(m_pIslandTour->GetIsland(c_islandPacks[i].szPack)->GetScene());
    m_pIslandTour->ShareLightSet(m_pMainScene->GetLightSet());
    for (Scene* pScene : scenes)
        for (auto it = pScene->MaterialsBegin(); it != pScene->MaterialsEnd(); ++it)
            if (it->second)
                it->second->SetMapEnabled(MapIdBump, false);
    g_log.Printf("Loading scene completed\n");
}

// Stores the positions of three dummies in the local space of Water01, using the inverse of its
// world matrix. With the water at (100, 20, 0), unrotated and unscaled, a dummy at (130, 20, 5) is
// stored as (30, 0, 5).
void CMariveloApp::InitWaterDummies()
{
    Object* pWater = m_pMainScene ? m_pMainScene->GetObject("Water01", Object::KindNode) : nullptr;
    if (!pWater)
    {
        g_log.Printf("Object \"Water01\" is not in the main scene: no water points\n");
        return;
    }
    D3DXMATRIX inverse;
    // D3DXMatrixInverse returns null when there is no inverse, for instance when the water is
    // scaled to zero on one axis. The points then keep their earlier values.
    if (!D3DXMatrixInverse(&inverse, nullptr, pWater->GetWorldMatrix()))
    {
        g_log.Printf("Object \"Water01\" has a singular matrix: no water points\n");
        return;
    }
    const char* const names[3] = {"Dummy_water01", "Dummy_water02", "Dummy_water03"};
    for (int i = 0; i < 3; ++i)
    {
        Object* pDummy = m_pMainScene->GetObject(names[i], Object::KindNode);
        if (!pDummy)
        {
            g_log.Printf("Object \"%s\" is not in the main scene\n", names[i]);
            continue;
        }
        const D3DXMATRIX& world = *pDummy->GetWorldMatrix();
        const D3DXVECTOR3 position(world._41, world._42, world._43);
        D3DXVECTOR4 local;
        // The position is transformed with w taken as 1, so the inverse's translation counts. For
        // an affine matrix the resulting w stays 1, which is why it can be dropped.
        D3DXVec3Transform(&local, &position, &inverse);
        m_WaterPoints[i] = D3DXVECTOR3(local.x, local.y, local.z);
    }
}

void CMariveloApp::InitWater()
{
    if (!m_pMainScene)
        return;
    // Reflective water is off for this run; the stored setting is left to the user.
    m_bEnvWater = false;
    GeomObject* pWater01 = m_pMainScene->GetGeomObject("Water01");
    GeomObject* pWater03 = m_pMainScene->GetGeomObject("Water03");
    GeomObject* pPena01 = m_pMainScene->GetGeomObject("Pena01");
    for (GeomObject* pObject : {pWater01, pWater03, pPena01})
        if (pObject)
            pObject->SetVisible(false, true);
    Material* pWaterMaterial = m_pMainScene->GetMaterial("Water 01");
    Material* pSecondMaterial = m_pMainScene->GetMaterial("Water 02");
    Material* pPena = m_pMainScene->GetMaterial("Pena");
    if (Map* pPenaMap = pPena ? pPena->GetEffect().GetMap(MaterialEffect::SlotDiffuse) : nullptr)
    {
        TexTransform transform;
        transform.fScrollSpeedU = MainValue("Pena01AlfaAnimX");
        transform.fScrollSpeedV = MainValue("Pena01AlfaAnimY");
        pPenaMap->SetTexTransform(transform, 0.0f);
    }
    const bool bTwoTextures = m_DeviceCaps.MaxSimultaneousTextures >= 2;
    const char* const names[] = {"Water01", "Water03", "Water 01", "Water 02", "Pena01", "Pena"};
    // Runs parallel to names: entry i of one must describe entry i of the other, and the loop's
    // bound of 6 must match both.
    const void* const found[] = {pWater01, pWater03, pWaterMaterial, pSecondMaterial, pPena01, pPena};
    for (size_t i = 0; i < 6; ++i)
        if (!found[i])
            g_log.Printf("\"%s\" is not in the main scene\n", names[i]);
    if (pWater01 && pWaterMaterial)
    {
        // Only this sea can carry Pena01, and only with two texture stages; m_pWater2 gets null in
        // both places. The two seas share the same water materials.
        m_pWater1 = new CSea(m_pd3dDevice, pWater01, pWaterMaterial, bTwoTextures ? pPena01 : nullptr,
                             bTwoTextures ? pPena : nullptr, m_bEnvWater, pSecondMaterial);
        m_pWater1->SetWaveParameters(MainValue("WaterWave1Amp"), MainValue("WaterWave1Period"), MainValue("WaterWave2Amp"),
                                     MainValue("WaterWave2Period"), MainValue("WaterWave3Amp"),
                                     MainValue("WaterWave3Period"), MainValue("WaterWaveSpeed"));
        ApplyWaterScroll(m_pWater1);
    }
    if (pWater03 && pWaterMaterial)
    {
        m_pWater2 = new CSea(m_pd3dDevice, pWater03, pWaterMaterial, nullptr, nullptr, m_bEnvWater, pSecondMaterial);
        m_pWater2->SetWaveParameters(MainValue("WaterWave1Amp"), MainValue("WaterWave1Period"), MainValue("WaterWave2Amp"),
                                     MainValue("WaterWave2Period"), MainValue("WaterWave3Amp"),
                                     MainValue("WaterWave3Period"), MainValue("WaterWaveSpeed"));
        ApplyWaterScroll(m_pWater2);
    }
    if (g_bProjectedTextures)
        InitProjectionMixer();
    const bool bEnvironmentOff =
        m_Settings.Exists("DisableEnvironment", NodeValue::TypeInt) && m_Settings.Get("DisableEnvironment").GetInt() != 0;
    if (m_DeviceCaps.MaxSimultaneousTextures > 1 && !bEnvironmentOff)
        InitElectricMixer();
}

// Makes the mixer only once the target and the picture both exist. An early return leaves
// m_pProjTexMixer unset, and ProjectCaustics, ApplyProjectionScroll and RenderScene then skip
// their mixer work.
void CMariveloApp::InitProjectionMixer()
{
    if (FAILED(m_ProjRenderTarget.Create(m_pd3dDevice, false, 256, 128, false)))
    {
        g_log.Printf("Failed to initialize render target texture in projection mixer initialization\n");
        return;
    }
    if (FAILED(D3DXCreateTextureFromFileA(m_pd3dDevice, "proj.jpg", &m_pProjTexture)))
    {
        m_pProjTexture = nullptr;
        if (FAILED(DX_CHECK(D3DXCreateTextureFromResourceA(m_pd3dDevice, GetModuleHandleA(nullptr),
                                                          MAKEINTRESOURCEA(c_wProjectionTexture), &m_pProjTexture))))
        {
            m_pProjTexture = nullptr;
            g_log.Printf("The projection texture could not be loaded\n");
            return;
        }
    }
    // Both layers show the same picture. The two pairs of speeds set by ApplyProjectionScroll move
    // them separately, so differing speeds make the mixed pattern change over time.
    m_pProjTexMixer = new TextureMixer(m_pProjTexture, m_pProjTexture, m_ProjRenderTarget.GetTexture(), 1.0f, -2.0f, false);
    ApplyProjectionScroll();
}

void CMariveloApp::InitElectricMixer()
{
    IDirect3DTexture9* pLayer0 = FirstTexture(m_pMainScene, "M Toretc 02", MapIdDiffuseAlpha);
    IDirect3DTexture9* pLayer1 = FirstTexture(m_pMainScene, "M Toretc 03", MapIdDiffuse);
    Material* pToretc = m_pMainScene->GetMaterial("M Toretc");
    Map* pToretcMap = pToretc ? pToretc->GetEffect().GetMap(MaterialEffect::SlotDiffuse) : nullptr;
    // The inputs are checked before anything is created or replaced, so a return here or after a
    // failed target leaves "M Toretc" with its own texture.
    if (!pLayer0 || !pLayer1 || !pToretcMap || pToretcMap->GetTextures().empty())
    {
        g_log.Printf("No electric mixer: its layers or the diffuse texture of \"M Toretc\" are missing\n");
        return;
    }
    if (FAILED(m_ElectricRenderTarget.Create(m_pd3dDevice, false, 256, 128, false)))
    {
        g_log.Printf("Failed to initialize render target texture in electric mixer initialization\n");
        return;
    }
    m_pElectricTexMixer = new TextureMixer(pLayer0, pLayer1, m_ElectricRenderTarget.GetTexture(), 1.0f, 1.0f, true);
    m_pElectricTexMixer->m_fSpeedU0 = MainValue("ElectricTex1AnimX");
    m_pElectricTexMixer->m_fSpeedV0 = MainValue("ElectricTex1AnimY");
    m_pElectricTexMixer->m_fSpeedU1 = MainValue("ElectricTex2AnimX");
    m_pElectricTexMixer->m_fSpeedV1 = MainValue("ElectricTex2AnimY");
    // Has to be read before SetTexture replaces entry 0: RenderScene puts this texture back if
    // mixing fails.
    m_pElectricOrigTexture = pToretcMap->GetTextures()[0];
    m_pLastElectricTarget = m_ElectricRenderTarget.GetTexture();
    pToretcMap->SetTexture(0, m_pLastElectricTarget);
}

void CMariveloApp::ProjectCaustics()
{
    if (!m_pMainScene)
        return;
    if (m_pProjTexMixer)
    {
        IDirect3DTexture9* pTarget = m_pProjTexMixer->GetTarget();
        m_pMainScene->ForEachObject(".*", [this, pTarget](Object* pObject) { AttachProjectionTexture(pObject, pTarget); });
        m_pLastProjTarget = pTarget;
    }
    // Must follow the attaching pass, which switches the projection slot on for the materials it
    // fills. In the reverse order these objects would have the slot switched on again.
    for (const char* szPattern : {"Sky.*", "Spot_glass0.*", "bb_Spot_light0.*", "Pena01"})
        m_pMainScene->ForEachObject(szPattern, DisableProjectionMap);
    Object* pProjector = m_pMainScene->GetObject("Camera_proj01", Object::KindNode);
    if (!pProjector || pProjector->GetTypeId() != Object::KindCamera)
    {
        g_log.Printf("Camera \"Camera_proj01\" is not in the main scene\n");
        return;
    }
    m_pProjCamera = static_cast<Camera*>(pProjector);
    ProjectionMap::SetProjectorCamera(m_pProjCamera);
}

void CMariveloApp::AttachProjectionTexture(Object* pObject, IDirect3DTexture9* pTexture)
{
    if (!g_bProjectedTextures || !pObject || pObject->GetTypeId() != Object::KindGeometry)
        return;
    GeomObject* pGeom = static_cast<GeomObject*>(pObject);
    for (int i = 0; i < pGeom->GetMeshCount(); ++i)
    {
        Material* pMaterial = pGeom->GetMesh(i)->GetMaterial();
        // Meshes can share a material. The set lets each material receive the texture once, so two
        // meshes with one material do not add it twice, and it is also the list that
        // RefreshProjectedMaterials works from.
        if (!pMaterial || m_ProjectedMaterials.count(pMaterial))
            continue;
        Map* pMap = pMaterial->GetEffect().GetMap(MaterialEffect::SlotProjection);
        if (!pMap)
            continue;
        pMap->AddTexture(pTexture);
        // The cast relies on the projection slot holding a ProjectionMap; another map type placed
        // there would break it.
        static_cast<ProjectionMap*>(pMap)->SetProjectionSize(10000.0f, 7600.0f);
        pMaterial->SetMapEnabled(MapIdProjection, true);
        m_ProjectedMaterials.insert(pMaterial);
    }
}

// Gives the recorded materials the current target after it has changed. The enabled state of the
// slot is not touched here, so materials switched off earlier are not switched on by this.
void CMariveloApp::RefreshProjectedMaterials()
{
    IDirect3DTexture9* pTexture = m_ProjRenderTarget.GetTexture();
    for (Material* pMaterial : m_ProjectedMaterials)
        if (Map* pMap = pMaterial->GetEffect().GetMap(MaterialEffect::SlotProjection))
        {
            // Without the clearing, the old target would stay in the list ahead of the new one.
            pMap->ClearTextures();
            pMap->AddTexture(pTexture);
        }
}

void CMariveloApp::ShowProjection()
{
    if (!g_bProjectedTextures || !m_pMainScene)
        return;
    // Everything on first, the exceptions off second. A material shared by an excluded object and
    // an ordinary one ends up off, since the second pass has the last word.
    m_pMainScene->ForEachObject(".*", EnableProjectionMap);
    for (const char* szPattern : {"Sky.*", "Spot_glass0.*", "bb_Spot_light0.*"})
        m_pMainScene->ForEachObject(szPattern, DisableProjectionMap);
}

float CMariveloApp::GetWaterlineHeight()
{
    // The flag is set even when nothing is found, so a missing object is not searched for on each
    // call. While there is no main scene the flag stays clear, and a later call can still search.
    if (!m_bWaterlineLooked && m_pMainScene)
    {
        m_pWaterline = TourObject("Dummy_waterline01");
        m_bWaterlineLooked = true;
    }
    return m_pWaterline ? m_pWaterline->GetLocalMatrix()->_43 : m_HeightBlend[1];
}

FogParams CMariveloApp::ReadUnderwaterFog()
{
    // The mask keeps the low eight bits, so values wrap instead of being clamped: 255 stays 255,
    // 256 becomes 0 and 300 becomes 44.
    auto channel = [this](const char* szName) { return DWORD(TuningToInt(ShellValue(szName))) & 0xFFu; };
    return FogParams(D3DCOLOR_ARGB(255, channel("UWFogColorR"), channel("UWFogColorG"), channel("UWFogColorB")),
                     DWORD(TuningToInt(ShellValue("UWFogType"))), TuningToInt(ShellValue("UWFogUseRange")) != 0 ? TRUE : FALSE,
                     ShellValue("UWFogDensity"), ShellValue("UWFogStart"), ShellValue("UWFogEnd"));
}

// Draws one frame in a fixed order: textures are mixed first so that the passes use this frame's
// picture, then the hierarchy and the cameras are brought up to date, then the passes run. Without
// a main scene nothing is drawn.
void CMariveloApp::RenderScene()
{
    if (!m_pMainScene)
        return;
    CDeviceManager* pManager = m_pDeviceManager ? m_pDeviceManager : CDeviceManager::GetInstance();
    // 1. The projection target comes back as a new texture after a device reset.
    if (m_pProjTexMixer)
    {
        IDirect3DTexture9* pTarget = m_ProjRenderTarget.GetTexture();
        m_pProjTexMixer->SetTarget(pTarget);
        m_pProjTexMixer->Render(m_pd3dDevice);
        // Only a changed pointer makes the materials be filled again; on an ordinary frame they
        // already hold this target and the walk over them is saved.
        if (pTarget != m_pLastProjTarget)
        {
            m_pLastProjTarget = pTarget;
            RefreshProjectedMaterials();
        }
    }
    // 2.
    if (m_pElectricTexMixer && !m_bElectricFailed)
    {
        IDirect3DTexture9* pTarget = m_ElectricRenderTarget.GetTexture();
        m_pElectricTexMixer->SetTarget(pTarget);
        Material* pToretc = m_pMainScene->GetMaterial("M Toretc");
        Map* pMap = pToretc ? pToretc->GetEffect().GetMap(MaterialEffect::SlotDiffuse) : nullptr;
        // One failed mix ends the effect: the original texture goes back, and m_bElectricFailed
        // makes later frames skip this block.
        if (FAILED(m_pElectricTexMixer->Render(m_pd3dDevice)))
        {
            if (pMap)
                pMap->SetTexture(0, m_pElectricOrigTexture);
            m_bElectricFailed = true;
        }
        else if (pTarget != m_pLastElectricTarget && pMap)
        {
            // Recorded only when the map was found, so a new target is offered again on the next
            // frame if the material is missing now.
            m_pLastElectricTarget = pTarget;
            pMap->ClearTextures();
            pMap->AddTexture(pTarget);
        }
    }
    if (m_FarSeaMixLost.m_bLost && m_pWater2)
    {
        // The near sea is mixed again every frame; the far sea's mix, made once, would stay
        // empty after a reset. A texture that cannot be made yet is tried on the next frame.
        CManagedTexture* pMix = m_pWater2->GetMixedTexture();
        if (!pMix || pMix->GetTexture())
        {
            m_pWater2->UpdateTextures();
            m_FarSeaMixLost.m_bLost = false;
        }
    }
    // 3.
    Camera* pCamera = m_pMainScene->GetActiveCamera();
    // Handed over on each frame because the active camera can change in between, for example
    // through SelectCamera.
    Object::SetBillboardCamera(pCamera);
    m_pMainScene->GetRoot()->UpdateHierarchy();
    EnvironmentMap::SetCamera(pCamera);
    ProjectionMap::SetCamera(pCamera);
    SetSpotDisappearCamera(pCamera);
    // 4.
    RenderReflections(pCamera);
    // 5.
    if (m_bUnderwater)
        ApplyVertexFog(ReadUnderwaterFog());
    else
        pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    // 6.
    HideSpotObjects();
    // 7.
    if (m_pIslandTour)
        m_pIslandTour->ApplyFog();
    // The sky and the far sea take this frame's view, also where step 4 did not apply it.
    if (pCamera)
        pCamera->Apply(m_pd3dDevice);
    // 8 to 11.
    RenderSkyAndFarSea(pManager, pCamera);
    // 12.
    if (m_bDrawMainScene)
        m_pMainScene->Update();
    // 13.
    HandOverIslandWater();
    // 14.
    if (m_pIslandTour)
        m_pIslandTour->Update(float(m_SceneTimer.GetFrameTime()), m_pMainScene->GetActiveCamera());
    // 15.
    RenderNearSea();
    // 16 to 28.
    RenderLampsHalosAndParticles(pManager, pCamera);
    // 29.
    DrawTuningView();
}
