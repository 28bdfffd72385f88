// The three islands' own set-up, once their packs are loaded into the tour: cameras, projection,
// water, particle systems, fogs and mixer speeds, each read once from the island's tuning set. One
// procedure walks each island's table entry; the entry's order letters say which steps run when.
#include "MariveloApp.h"

#include "TuningConversions.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/TextureMixer.h"
#include "Engine/TextureUtils.h"

#include <iterator>
#include <map>
#include <memory>

// One particle group of an island.
struct TIslandGroup
{
    const char* szGroup;   // the tuning names' stem, prefix included
    bool bSmoke;           // a Smoke (with colour names), else a plain ParticleSystem
    const char* szDummy;
    const char* szTexture;
    const char* szColourTexture; // null: the texture's own colour
    float fPreWarm;        // seconds
};

// The order letters: A find the island, B camera aspect, C projection, D water object's
// projection off, E water material, F particle groups, G hand-over, H fogs, I projection speeds,
// i the same only with projected textures, J water speeds, S the cove's spot set-up, K the
// projection off on the cove's spot objects.
struct TIslandSetup
{
    const char* szPack;
    TuningControl CMariveloApp::*pTuning;
    const char* szPrefix;    // particle and mixer-speed names
    const char* szFogPrefix; // fog and spot names
    const char* szWaterObject;
    const char* szWaterMaterial;
    Material* CMariveloApp::*pWaterMaterial;
    const TIslandGroup* pGroups;
    size_t nGroups;
    const char* szOrder;
};

// The colour maps of one island's routine by texture file name, each holding its one texture;
// they and their textures go when the routine ends.
struct TIslandColourMaps
{
    std::map<std::string, std::unique_ptr<DiffuseMap>> maps;
    TIslandColourMaps() = default;
    TIslandColourMaps(const TIslandColourMaps&) = delete;
    TIslandColourMaps& operator=(const TIslandColourMaps&) = delete;
    ~TIslandColourMaps()
    {
        // Their loading counted them among the loaded texture bytes: they come off again.
        for (auto& entry : maps)
            for (IDirect3DBaseTexture9* pBase : entry.second->GetTextures())
            {
                IDirect3DTexture9* pTexture = static_cast<IDirect3DTexture9*>(pBase);
                const DWORD dwBytes = GetTextureMemorySize(pTexture);
                DXRelease(pTexture);
                CDeviceManager::GetInstance()->OnLoadedTextureReleased(dwBytes);
            }
    }
};

namespace
{
const TIslandGroup c_galleonGroups[] = {
    {"UWgalleonPP1", false, "Plankton01", "Plankton.jpg", nullptr, 30.0f},
    {"UWgalleonBP1", true, "Bubble01", "Bubble.jpg", nullptr, 10.0f},
    {"UWgalleonBP2", true, "Bubble02", "Bubble.jpg", nullptr, 10.0f},
};
const TIslandGroup c_coveGroups[] = {
    {"DEvorePP1", true, "Plankton01", "Plankton_alpha.jpg", "Plankton_rgb.jpg", 30.0f},
    {"DEvoreSP1", true, "Smoke05", "volcano_alpha.jpg", "volcano_rgb.jpg", 5.0f},
    {"DEvoreSP2", true, "Smoke02", "volcano_alpha.jpg", "volcano_rgb.jpg", 5.0f},
    {"DEvoreSP3", true, "Smoke03", "volcano_alpha.jpg", "volcano_rgb.jpg", 5.0f},
    {"DEvoreSP4", true, "Smoke04", "volcano_alpha.jpg", "volcano_rgb.jpg", 5.0f},
};
const TIslandGroup c_towersGroups[] = {
    {"UWtowersPP1", false, "Plankton01", "Plankton.jpg", nullptr, 30.0f},
};

const TIslandSetup c_galleon = {"UWGalleon.SSS", &CMariveloApp::m_GalleonTuning, "UWgalleon", "UWgalleon",
                                "Water_galleon01", "Water galleon 01", &CMariveloApp::m_pGalleonWaterMaterial,
                                c_galleonGroups, std::size(c_galleonGroups), "ACBDEFGHiJ"};
const TIslandSetup c_cove = {"DEVore.SSS", &CMariveloApp::m_CoveTuning, "DEvore", "DEVore",
                             "Water_cove01", "Water cove 01", &CMariveloApp::m_pCoveWaterMaterial,
                             c_coveGroups, std::size(c_coveGroups), "ABSFGCDKEHIJ"};
const TIslandSetup c_towers = {"UWTowers.SSS", &CMariveloApp::m_TowersTuning, "UWtowers", "UWtowers",
                               "Water_tower01", "Water tower 01", &CMariveloApp::m_pTowersWaterMaterial,
                               c_towersGroups, std::size(c_towersGroups), "ABFGCDEHiJ"};

const char* const c_fogFields[6] = {"ColorR", "ColorG", "ColorB", "Type", "UseRange", "Density"};

// A block whose last row is (x, y, z, 0), the rest 0: the form start velocity and gravity take.
D3DXMATRIX LastRow(float x, float y, float z)
{
    return D3DXMATRIX(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, x, y, z, 0.0f);
}

// What one island's routine keeps between its steps.
struct TIslandWork
{
    const TIslandSetup* pSetup = nullptr;
    Island* pIsland = nullptr;
    Scene* pScene = nullptr;
    TuningControl* pTuning = nullptr;
    // The groups made by F, in table order; null for a group without its dummy.
    std::vector<ParticleSystem*> systems;
    TIslandColourMaps colourMaps;

    float Value(const std::string& strName) const { return *pTuning->GetValuePtr(strName); }
};

FogParams ReadIslandFog(const TIslandWork& work, const std::string& strStem)
{
    float values[6];
    for (int i = 0; i < 6; ++i)
        values[i] = work.Value(strStem + c_fogFields[i]);
    auto channel = [](float f) { return DWORD(TuningToInt(f)) & 0xFFu; };
    return FogParams(D3DCOLOR_ARGB(255, channel(values[0]), channel(values[1]), channel(values[2])),
                     DWORD(TuningToInt(values[3])), TuningToInt(values[4]) != 0 ? TRUE : FALSE, values[5],
                     work.Value(strStem + "Start"), work.Value(strStem + "End"));
}

TextureAnimation ReadAnimation(const TIslandWork& work, TextureMixer* pMixer, const char* szLayer)
{
    TextureAnimation animation;
    animation.pMixer = pMixer;
    const std::string strStem = std::string(work.pSetup->szPrefix) + szLayer;
    const char* const suffixes[4] = {"Tex1AnimX", "Tex1AnimY", "Tex2AnimX", "Tex2AnimY"};
    for (int i = 0; i < 4; ++i)
        animation.fSpeeds[i] = work.Value(strStem + suffixes[i]);
    return animation;
}
} // namespace

void CMariveloApp::InitGalleonIsland()
{
    InitIsland(c_galleon);
}

void CMariveloApp::InitCoveIsland()
{
    InitIsland(c_cove);
}

void CMariveloApp::InitTowersIsland()
{
    InitIsland(c_towers);
}

void CMariveloApp::InitIsland(const TIslandSetup& setup)
{
    TIslandWork work;
    work.pSetup = &setup;
    work.pTuning = &(this->*setup.pTuning);
    for (const char* pStep = setup.szOrder; *pStep; ++pStep)
    {
        switch (*pStep)
        {
        case 'A':
            // An island switched off in the shell's set, or whose pack gave nothing, is not there.
            work.pIsland = m_pIslandTour ? m_pIslandTour->GetIsland(setup.szPack) : nullptr;
            if (!work.pIsland || !work.pIsland->GetScene())
                return;
            work.pScene = work.pIsland->GetScene();
            break;
        case 'B':
        {
            const float fAspect = m_fAspectRatio;
            work.pScene->ForEachObject(".*", [fAspect](Object* pObject) {
                if (pObject->GetTypeId() == Object::KindCamera)
                    static_cast<Camera*>(pObject)->SetAspectRatio(fAspect);
            });
            break;
        }
        case 'C':
            if (g_bProjectedTextures && m_pProjTexMixer)
            {
                IDirect3DTexture9* pTarget = m_pProjTexMixer->GetTarget();
                work.pScene->ForEachObject(".*", [this, pTarget](Object* pObject) { AttachProjectionTexture(pObject, pTarget); });
            }
            break;
        case 'D':
            if (Object* pWater = work.pScene->GetObject(setup.szWaterObject, Object::KindNode))
                DisableProjectionMap(pWater);
            else
                g_log.Printf("Island \"%s\": object \"%s\" is not there\n", setup.szPack, setup.szWaterObject);
            break;
        case 'E':
            InitIslandWaterMaterial(setup, work.pScene);
            break;
        case 'F':
            for (size_t i = 0; i < setup.nGroups; ++i)
                work.systems.push_back(MakeIslandParticles(setup.pGroups[i], work.pScene, *work.pTuning, work.colourMaps));
            break;
        case 'G':
            for (size_t i = 0; i < work.systems.size(); ++i)
            {
                if (!work.systems[i])
                    continue;
                if (setup.pGroups[i].bSmoke)
                    work.pIsland->AddSmoke(static_cast<Smoke*>(work.systems[i]));
                else
                    work.pIsland->AddParticleSystem(work.systems[i]);
            }
            work.systems.clear();
            break;
        case 'H':
            work.pIsland->SetFog(ReadIslandFog(work, std::string(setup.szFogPrefix) + "Fog"),
                                 ReadIslandFog(work, std::string(setup.szFogPrefix) + "FogPreview"));
            break;
        case 'i':
            if (!g_bProjectedTextures)
                break;
            [[fallthrough]];
        case 'I':
            work.pIsland->SetProjTexAnim(ReadAnimation(work, m_pProjTexMixer, "Proj01"));
            break;
        case 'J':
            work.pIsland->SetWaterTexAnim(ReadAnimation(work, m_pWater1 ? m_pWater1->GetMixer() : nullptr, "Water01"));
            break;
        case 'S':
            InitCoveSpots(work.pScene, *work.pTuning, setup.szFogPrefix);
            break;
        case 'K':
            for (const char* szPattern : {"Spot.*", "bb_Spot.*"})
                work.pScene->ForEachObject(szPattern, DisableProjectionMap);
            break;
        default:
            break;
        }
    }
    // Groups made and never handed over would be lost: no table leaves F without G.
    for (ParticleSystem* pSystem : work.systems)
        delete pSystem;
}

void CMariveloApp::InitIslandWaterMaterial(const TIslandSetup& setup, Scene* pScene)
{
    IDirect3DBaseTexture9* pWaterTexture = nullptr;
    if (m_pWater1 && m_pWater1->GetMixer())
        pWaterTexture = m_pWater1->GetMixer()->GetTarget();
    else if (Material* pMain = m_pMainScene ? m_pMainScene->GetMaterial("Water 01") : nullptr)
    {
        Map* pMap = pMain->GetEffect().GetMap(MaterialEffect::SlotDiffuse);
        if (pMap && !pMap->GetTextures().empty())
            pWaterTexture = pMap->GetTextures()[0];
    }
    Material* pMaterial = pScene->GetMaterial(setup.szWaterMaterial);
    Map* pMap = pMaterial ? pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse) : nullptr;
    if (!pMap)
    {
        g_log.Printf("Island \"%s\": material \"%s\" with a Diffuse map is not there\n", setup.szPack, setup.szWaterMaterial);
        return;
    }
    this->*setup.pWaterMaterial = pMaterial;
    if (!pWaterTexture)
    {
        g_log.Printf("Island \"%s\": no water texture for \"%s\", it keeps its own\n", setup.szPack, setup.szWaterMaterial);
        return;
    }
    pMap->ClearTextures();
    pMap->AddTexture(pWaterTexture);
}

ParticleSystem* CMariveloApp::MakeIslandParticles(const TIslandGroup& group, Scene* pScene, TuningControl& tuning,
                                                  TIslandColourMaps& colourMaps)
{
    Object* pDummy = pScene->GetObject(group.szDummy, Object::KindNode);
    if (!pDummy)
    {
        g_log.Printf("Object \"%s\" is not in the island scene: particle group \"%s\" skipped\n", group.szDummy, group.szGroup);
        return nullptr;
    }
    const std::string strGroup = group.szGroup;
    auto value = [&](const char* szSuffix) { return *tuning.GetValuePtr(strGroup + szSuffix); };
    const D3DXMATRIX placement = *pDummy->GetLocalMatrix();
    ParticleSystem* pSystem =
        group.bSmoke ? new Smoke(m_pd3dDevice, group.szTexture, 0.0f, placement, LastRow(0, 0, 0), LastRow(0, 0, 0), 0.0f, 0.0f, 0.0f)
                     : new ParticleSystem(m_pd3dDevice, group.szTexture, 0.0f, placement, LastRow(0, 0, 0), LastRow(0, 0, 0),
                                          0.0f, 0.0f, 0.0f);
    pSystem->SetStartVelocity(LastRow(value("StartVelX"), value("StartVelY"), value("StartVelZ")));
    pSystem->SetGravity(LastRow(value("GravityX"), value("GravityY"), value("GravityZ")));
    const float fLive = value("LiveTime");
    const float fRate = value("ParticlesPerSecond");
    pSystem->SetTimes(fLive, value("BirthTime"), value("HideTime"), value("ReduceinTime") > 0.0f);
    const float fCapacity = fLive * fRate;
    pSystem->Reserve(TuningToCount(fCapacity));
    pSystem->SetParticlesPerSecond(fRate);
    pSystem->SetParticleSize(TuningToCount(value("ParticleSize")));
    pSystem->SetNoiseParticlesPerSecond(value("NoiseParticlesPerSecond"));
    pSystem->SetNoiseParticleSize(value("NoiseParticleSize"));
    pSystem->SetNoiseStartPos(value("NoiseStartPosX"), value("NoiseStartPosY"), value("NoiseStartPosZ"));
    pSystem->SetNoiseStartVel(value("NoiseStartVelX"), value("NoiseStartVelY"), value("NoiseStartVelZ"));
    if (group.bSmoke)
        static_cast<Smoke*>(pSystem)->SetColor(D3DXCOLOR(value("ColorR"), value("ColorG"), value("ColorB"), 0.0f));
    if (group.szColourTexture)
    {
        // Every map draws its random phases when made: one per file, as the cove's tuning expects.
        std::unique_ptr<DiffuseMap>& pColourMap = colourMaps.maps[group.szColourTexture];
        if (!pColourMap)
        {
            pColourMap.reset(new DiffuseMap);
            if (IDirect3DTexture9* pTexture = LoadTextureFromStorage(group.szColourTexture))
                pColourMap->AddTexture(pTexture);
        }
        if (pColourMap->GetTextures().empty())
            g_log.Printf("Colour texture \"%s\" not loaded: particle group \"%s\" keeps its colour\n", group.szColourTexture,
                         group.szGroup);
        else if (pSystem->GetMap())
            pSystem->GetMap()->CombineTextures(pColourMap.get());
    }
    pSystem->Reset();
    PreWarmParticles(pSystem, group.fPreWarm);
    return pSystem;
}

void CMariveloApp::InitCoveSpots(Scene* pScene, TuningControl& tuning, const char* szPrefix)
{
    const std::string strPrefix = szPrefix;
    Material* pSpot = pScene->GetMaterial("Spot blue 01");
    Map* pMap = pSpot ? pSpot->GetEffect().GetMap(MaterialEffect::SlotDiffuseAlpha) : nullptr;
    if (pMap)
    {
        TexTransform scroll;
        scroll.fScrollSpeedU = *tuning.GetValuePtr(strPrefix + "SpotBlue01AnimX");
        scroll.fScrollSpeedV = *tuning.GetValuePtr(strPrefix + "SpotBlue01AnimY");
        pMap->SetTexTransform(scroll, 0.0f);
    }
    else
        g_log.Printf("Material \"Spot blue 01\" with a DiffuseAlpha map is not in the island scene: no scroll\n");
    // The shafts add light and fade to nothing in the fog.
    for (const char* szName : {"Spot_blue01", "Spot_blue02", "Spot_blue03"})
    {
        GeomObject* pObject = pScene->GetGeomObject(szName);
        if (!pObject)
        {
            g_log.Printf("Object \"%s\" is not in the island scene\n", szName);
            continue;
        }
        pObject->DisableZWrite();
        pObject->SetSrcBlendOne();
        pObject->SetDestBlendOne();
        pObject->SetBlackFogColor();
    }
}

void CMariveloApp::HandOverIslandWater()
{
    if (!m_pWater1)
        return;
    // A visit's island mixes the sea texture again in this frame's next step, before anything
    // draws with it: this mix would be drawn over unseen, only its scroll counts.
    const Island* pIsland = m_pIslandTour ? m_pIslandTour->GetCurrentIsland() : nullptr;
    if (pIsland && pIsland->IsActive() && m_pWater1->GetMixer() &&
        pIsland->GetWaterTexAnim().pMixer == m_pWater1->GetMixer())
        m_pWater1->AdvanceTextures();
    else
        m_pWater1->UpdateTextures();
    if (!m_pWater1->GetMixer())
        return;
    // A device reset made the mix target anew: the island waters would draw the released one.
    IDirect3DTexture9* pTarget =
        m_pWater1->GetMixedTexture() ? m_pWater1->GetMixedTexture()->GetTexture() : m_pWater1->GetMixer()->GetTarget();
    if (!pTarget || pTarget == m_pLastWaterTarget)
        return;
    m_pLastWaterTarget = pTarget;
    for (Material* pMaterial : {m_pGalleonWaterMaterial, m_pCoveWaterMaterial, m_pTowersWaterMaterial})
        if (Map* pMap = pMaterial ? pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse) : nullptr)
        {
            pMap->ClearTextures();
            pMap->AddTexture(pTarget);
        }
}
