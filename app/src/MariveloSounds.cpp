// The product's thirteen positional sounds and four island music tracks: made once after the
// scene set-up, placed at their objects and heard from the current camera every frame.
#include "MariveloApp.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Engine/MusicPlayer.h"
#include "Engine/Scene.h"
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundReaders.h"

#include <string>
#include <vector>

namespace
{
const char* const c_szCovePack = "DEVore.SSS";
const char* const c_szGalleonPack = "UWGalleon.SSS";
// The bytes SoundObject decodes between two loading reports.
const unsigned c_uDecodeStepBytes = 100000;
const int c_iFirstMusicResource = 228;
// How far ahead of the camera the two ambient sounds sit, in scene units.
const float c_fAmbientAhead = 100.0f;

enum ESoundScene
{
    InMainScene,
    InCoveScene,
    InGalleonScene
};

// One row per sound slot, in member order (CMariveloApp::SoundSlot).
struct TProductSound
{
    int iResourceId;
    ESoundScene scene;
    const char* szCreatedAt;
    // Null: placed ahead of the camera every frame.
    const char* szPlacedAt;
    // The shell tuning set's distance names, "<prefix>MinDist" and "<prefix>MaxDist"; the
    // hardware pair only for the sounds that have one.
    const char* szDistances;
    const char* szHardwareDistances;
};
const TProductSound c_productSounds[CMariveloApp::SoundCount] = {
    {200, InMainScene, "Sound_engine01", "Sound_engine01", "EngineSound", nullptr},
    {201, InMainScene, "Sound_vint01", "Sound_vint01", "BubblesSound", nullptr},
    {217, InMainScene, "Sound_noise01", "Sound_noise01", "EmersionSound", nullptr},
    {219, InMainScene, "Water01", nullptr, "AmbientAboveSound", nullptr},
    {220, InMainScene, "Dummy_center02", nullptr, "AmbientUnderSound", nullptr},
    {223, InCoveScene, "Smoke05", "Smoke05", "Volcano1Sound", nullptr},
    {223, InCoveScene, "Smoke02", "Smoke02", "Volcano2Sound", nullptr},
    {223, InCoveScene, "Smoke03", "Smoke03", "Volcano3Sound", nullptr},
    {223, InCoveScene, "Smoke04", "Smoke04", "Volcano4Sound", nullptr},
    {224, InMainScene, "Dummy_waterline01", "Dummy_waterline01", "SonarSound", "SonarSoundHw3d"},
    {225, InMainScene, "Dummy_waterline01", "Dummy_waterline01", "Sonar2Sound", "Sonar2SoundHw3d"},
    {226, InGalleonScene, "Sound_dolphin01", "Sound_dolphin01", "DolphinSound", "DolphinSoundHw3d"},
    {227, InMainScene, "Sound_vint01", "Sound_vint01", "VintNoiseSound", nullptr},
};
enum
{
    SlotEngine = 0,
    SlotBubbles = 1,
    SlotAmbientAbove = 3,
    SlotAmbientUnder = 4,
    SlotVolcano1 = 5,
    SlotSonar = 9,
    SlotSonar2 = 10,
    SlotDolphin = 11,
    SlotVintNoise = 12
};
// The order the sounds are made in: the sonars first, the island sounds last.
const int c_setUpOrder[] = {SlotSonar, SlotSonar2, SlotEngine, SlotBubbles, SlotVintNoise, 2, SlotAmbientAbove,
                            SlotAmbientUnder, SlotVolcano1, SlotVolcano1 + 1, SlotVolcano1 + 2, SlotVolcano1 + 3,
                            SlotDolphin};
// The sound slot of each play request, in the requests' order.
const int c_requestSlots[7] = {SlotVolcano1, SlotVolcano1 + 1, SlotVolcano1 + 2, SlotVolcano1 + 3,
                               SlotSonar,    SlotSonar2,       SlotDolphin};

const D3DXVECTOR3 c_vStill(0.0f, 0.0f, 0.0f);

// The four distance names of every slot, made once: the frame reads 26 of them.
struct TDistanceNames
{
    std::string strMin, strMax, strHardwareMin, strHardwareMax;
};
std::vector<TDistanceNames> MakeDistanceNames()
{
    std::vector<TDistanceNames> names;
    for (const TProductSound& sound : c_productSounds)
    {
        const std::string strHardware = sound.szHardwareDistances ? sound.szHardwareDistances : sound.szDistances;
        names.push_back({std::string(sound.szDistances) + "MinDist", std::string(sound.szDistances) + "MaxDist",
                         strHardware + "MinDist", strHardware + "MaxDist"});
    }
    return names;
}
const std::vector<TDistanceNames> c_distanceNames = MakeDistanceNames();

// The loading reports SoundObject::Create makes for a sound: one per decoded step of its data.
unsigned DecodeSteps(int iResourceId)
{
    COggSoundRead reader;
    if (FAILED(reader.Open(iResourceId, "")))
        return 0;
    const unsigned uBytes = unsigned(reader.GetSize());
    return (uBytes + c_uDecodeStepBytes - 1) / c_uDecodeStepBytes;
}
}

Scene* CMariveloApp::SoundScene(int iSlot) const
{
    const char* szPack = nullptr;
    switch (c_productSounds[iSlot].scene)
    {
    case InMainScene:
        return m_pMainScene;
    case InCoveScene:
        szPack = c_szCovePack;
        break;
    case InGalleonScene:
        szPack = c_szGalleonPack;
        break;
    }
    Island* pIsland = m_pIslandTour ? m_pIslandTour->GetIsland(szPack) : nullptr;
    return pIsland ? pIsland->GetScene() : nullptr;
}

Object* CMariveloApp::FindSoundPlace(int iSlot, const char* szName)
{
    Scene* pScene = SoundScene(iSlot);
    Object* pObject = pScene ? pScene->GetObject(szName, Object::KindNode) : nullptr;
    if (!pObject)
        g_log.Printf("Sound id %d: \"%s\" is not in its scene, the sound stays where it is\n",
                     c_productSounds[iSlot].iResourceId, szName);
    return pObject;
}

float CMariveloApp::SoundDistance(int iSlot, bool bMax)
{
    bool bHardware = false;
    if (iSlot == SlotSonar)
        bHardware = m_bSonarHardware;
    else if (iSlot == SlotSonar2)
        bHardware = m_bSonar2Hardware;
    else if (iSlot == SlotDolphin)
        bHardware = m_bDolphinHardware;
    const TDistanceNames& names = c_distanceNames[size_t(iSlot)];
    if (bHardware)
        return *m_ShellTuning.GetValuePtr(bMax ? names.strHardwareMax : names.strHardwareMin);
    return *m_ShellTuning.GetValuePtr(bMax ? names.strMax : names.strMin);
}

void CMariveloApp::PlaceSound(int iSlot, Object* pPlace)
{
    SoundObject* pSound = *SoundSlot(iSlot);
    PlaceSoundAt(iSlot, pPlace ? *pPlace->GetPosition() : pSound->GetPosition());
}

void CMariveloApp::PlaceSoundAt(int iSlot, const D3DXVECTOR3& vPosition)
{
    (*SoundSlot(iSlot))
        ->SetObjectProperties(vPosition, c_vStill, SoundDistance(iSlot, false), SoundDistance(iSlot, true));
}

bool CMariveloApp::IsSoundLoaded(int iSlot) const
{
    return c_productSounds[iSlot].scene == InMainScene || SoundScene(iSlot) != nullptr;
}

void CMariveloApp::CountSoundLoadingSteps()
{
    unsigned uSteps = 0;
    if (m_bSoundsReady)
        for (int iSlot = 0; iSlot < SoundCount; ++iSlot)
            if (IsSoundLoaded(iSlot))
                uSteps += DecodeSteps(c_productSounds[iSlot].iResourceId);
    m_uLoadingCount = m_uLoadingCount - m_uSoundLoadingSteps + uSteps;
    m_uSoundLoadingSteps = uSteps;
}

void CMariveloApp::SetUpSound(int iSlot)
{
    const TProductSound& sound = c_productSounds[iSlot];
    SoundObject* pSound = *SoundSlot(iSlot);
    if (FAILED(DX_CHECK(pSound->Create(sound.iResourceId, "", READER_OGG, true, false))))
        return;
    Object* pPlace = FindSoundPlace(iSlot, sound.szCreatedAt);
    // Every sound placed at an object each frame is made at that object: one lookup serves both.
    if (sound.szPlacedAt)
        m_SoundPlaces.pObjects[iSlot] = pPlace;
    PlaceSound(iSlot, pPlace);
    const int iVolume = m_Settings.Exists("SoundsVolumePercentage", NodeValue::TypeInt)
                            ? m_Settings.Get("SoundsVolumePercentage").GetInt()
                            : 0;
    DX_CHECK(pSound->SetVolume(iVolume));
    // Heard alike from every side; the engine's outside cone is as wide as its inside.
    pSound->SetConeOutsideAngle(iSlot == SlotEngine ? 360 : 0);
    if (iSlot == SlotSonar)
        m_bSonarHardware = pSound->IsHardware();
    else if (iSlot == SlotSonar2)
        m_bSonar2Hardware = pSound->IsHardware();
    else if (iSlot == SlotDolphin)
        m_bDolphinHardware = pSound->IsHardware();
}

void CMariveloApp::InitSounds()
{
    CScreensaverApp::InitSounds();
    for (int iSlot = 0; iSlot < SoundCount; ++iSlot)
    {
        delete *SoundSlot(iSlot);
        *SoundSlot(iSlot) = new SoundObject();
    }
    CountSoundLoadingSteps();
    if (m_bSoundsReady)
        for (int iSlot : c_setUpOrder)
            if (IsSoundLoaded(iSlot))
                SetUpSound(iSlot);
    if (m_bMusicReady && m_pMusicPlayer)
    {
        for (int i = 0; i < MusicCount; ++i)
            m_pMusicPlayer->AddTrack("", c_iFirstMusicResource + i, 1, 0, 100);
        CMusicTrack** tracks[MusicCount] = {&m_pCoveMusic, &m_pTowersMusic, &m_pGalleonMusic, &m_pMainMusic};
        for (int i = 0; i < MusicCount; ++i)
            *tracks[i] = i < m_pMusicPlayer->GetTrackCount() ? m_pMusicPlayer->GetTrack(unsigned(i)) : nullptr;
    }
}

void CMariveloApp::UpdateSounds()
{
    UpdateAllSounds();
    Camera* pCamera = m_pMainScene ? m_pMainScene->GetActiveCamera() : nullptr;
    if (pCamera)
    {
        const D3DXVECTOR3 vPosition = *pCamera->GetPosition();
        pCamera->UpdateView();
        const D3DXMATRIX& view = *pCamera->GetViewMatrix();
        const D3DXVECTOR3 vFront(view._13, view._23, view._33);
        // The Doppler factor 0 switches the Doppler effect off: the velocities are never heard.
        UpdateListener(vPosition, c_vStill, vFront, pCamera->GetUpVector(), 0.0f);
    }
    if (!m_bSoundsReady)
        return;
    if (pCamera)
    {
        pCamera->UpdateView();
        const D3DXMATRIX& view = *pCamera->GetViewMatrix();
        const D3DXMATRIX& world = *pCamera->GetWorldMatrix();
        const D3DXVECTOR3 vAhead =
            D3DXVECTOR3(world._41, world._42, world._43) + c_fAmbientAhead * D3DXVECTOR3(view._13, view._23, view._33);
        PlaceSoundAt(SlotAmbientUnder, vAhead);
        PlaceSoundAt(SlotAmbientAbove, vAhead);
    }
    const int placedOrder[] = {SlotEngine,       SlotBubbles,      2,          SlotVintNoise, SlotVolcano1,
                               SlotVolcano1 + 1, SlotVolcano1 + 2, SlotVolcano1 + 3, SlotSonar, SlotSonar2,
                               SlotDolphin};
    // A sound that was never made has nothing to place (an island not held, a failed creation).
    for (int iSlot : placedOrder)
        if ((*SoundSlot(iSlot))->Is3D())
            PlaceSound(iSlot, m_SoundPlaces.pObjects[iSlot]);
    for (int i = 0; i < 7; ++i)
        if (m_bPlayRequests[i])
        {
            (*SoundSlot(c_requestSlots[i]))->PlayBuffer(true);
            m_bPlayRequests[i] = false;
        }
    if (!m_SoundPlaces.bStarted)
    {
        m_SoundPlaces.bStarted = true;
        for (int iSlot : {SlotEngine, SlotAmbientUnder, SlotBubbles, SlotVintNoise})
            (*SoundSlot(iSlot))->PlayBuffer(true);
    }
}
