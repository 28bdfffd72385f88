// The product object as a whole: names, construction, the deletion of its scene objects, the
// muting of its sounds and the vertex fog of the islands.
#include "MariveloApp.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/HaloSystem.h"
#include "Engine/Log.h"
#include "Engine/MusicTrack.h"
#include "Engine/NoiseModifiers.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Sea.h"
#include "Engine/SoundObject.h"
#include "Engine/TextureMixer.h"

CMariveloApp::CMariveloApp(const std::string& strCommandLine)
    : CScreensaverApp(strCommandLine), m_ParticleTimer(1.0f, 0.0f, GetGlobalTimer())
{
    m_strAppName = "Marivelo";
    m_strScreensaverName = m_strAppName + " 3D Screensaver";
    m_strWallpaperName = m_strAppName + " 3D Rarevedi Roduzizuz";
    m_strAppNameLower = "marivelo";
    m_strVersion = "1.4";
    // The render pass draws the view of whichever set the tuning keys edit.
    m_bShowTuningPanel = false;
    D3DXMatrixIdentity(&m_WaterlineMatrix);
}

CMariveloApp::~CMariveloApp()
{
    // DeleteSceneObjects normally ran; a start-up that never reached the device leaves only this.
    if (m_pProjTexture)
        DXRelease(m_pProjTexture);
}

SoundObject** CMariveloApp::SoundSlot(int iIndex)
{
    SoundObject** slots[SoundCount] = {&m_pEngineSound,     &m_pBubblesSound,     &m_pEmersionSound,
                                       &m_pAmbientAboveSound, &m_pAmbientUnderSound, &m_pVolcanoSound[0],
                                       &m_pVolcanoSound[1], &m_pVolcanoSound[2],  &m_pVolcanoSound[3],
                                       &m_pSonarSound,      &m_pSonar2Sound,      &m_pDolphinSound,
                                       &m_pVintNoiseSound};
    return slots[iIndex];
}

CMusicTrack* CMariveloApp::MusicSlot(int iIndex) const
{
    CMusicTrack* const tracks[MusicCount] = {m_pCoveMusic, m_pTowersMusic, m_pGalleonMusic, m_pMainMusic};
    return tracks[iIndex];
}

int CMariveloApp::DeleteSceneObjects()
{
    for (CNoiseRotation*& pModifier : m_SpotBoardModifiers)
    {
        delete pModifier;
        pModifier = nullptr;
    }
    // A later set-up appends its own.
    m_SpotBoardModifiers.clear();
    for (GeomObject*& pObject : m_pSpotObjects)
        pObject = nullptr;
    g_log.Printf("Delete m_pHaloSystem\n");
    if (m_pHaloSystem)
    {
        m_pHaloSystem->Clear();
        delete m_pHaloSystem;
        m_pHaloSystem = nullptr;
    }
    g_log.Printf("Delete particles\n");
    for (Smoke*& pSmoke : m_pParticles)
    {
        delete pSmoke;
        pSmoke = nullptr;
    }
    g_log.Printf("Delete m_pWater1\n");
    delete m_pWater1;
    m_pWater1 = nullptr;
    g_log.Printf("Delete m_pWater2\n");
    delete m_pWater2;
    m_pWater2 = nullptr;
    g_log.Printf("Delete m_pProjTexMixer\n");
    delete m_pProjTexMixer;
    m_pProjTexMixer = nullptr;
    // Nobody else holds the caustics texture: it goes with its mixer, and so does the target's
    // texture, so that nothing of the product is left on the device once the main scene goes.
    if (m_pProjTexture)
        DXRelease(m_pProjTexture);
    m_ProjRenderTarget.ReleaseResources();
    g_log.Printf("Delete m_pElectricTexMixer\n");
    delete m_pElectricTexMixer;
    m_pElectricTexMixer = nullptr;
    m_ElectricRenderTarget.ReleaseResources();
    for (int i = 0; i < SoundCount; ++i)
        if (SoundObject* pSound = *SoundSlot(i))
            pSound->StopBuffer();
    for (int i = 0; i < SoundCount; ++i)
    {
        SoundObject*& pSound = *SoundSlot(i);
        // A sound made through the shell's list must not be deleted there a second time.
        for (SoundObject*& pListed : m_Sounds)
            if (pListed == pSound)
                pListed = nullptr;
        delete pSound;
        pSound = nullptr;
    }
    // The island scenes use the main scene's light set: they go before the shell deletes it.
    delete m_pIslandTour;
    m_pIslandTour = nullptr;
    m_ProjectedMaterials.clear();
    m_pProjCamera = nullptr;
    m_pWaterline = nullptr;
    m_bWaterlineLooked = false;
    m_SoundPlaces = TSoundPlaces();
    ResetCameraTour();
    ResetFrameState();
    m_pGalleonWaterMaterial = m_pCoveWaterMaterial = m_pTowersWaterMaterial = nullptr;
    m_pLastWaterTarget = nullptr;
    return 0;
}

bool CMariveloApp::MuteSounds(HWND, UINT, WPARAM wParam, LPARAM)
{
    const bool bMute = wParam != 0;
    // A second mute would store the zeros it set, and a restore without a mute would set the
    // zeros never stored: only a change of state acts.
    if (bMute == m_bMuted)
        return true;
    bool bAllTracks = true;
    for (int i = 0; i < MusicCount; ++i)
        bAllTracks = bAllTracks && MusicSlot(i);
    if (bMute)
    {
        for (int i = 0; i < SoundCount; ++i)
            if (SoundObject* pSound = *SoundSlot(i))
                m_StoredSoundVolumes[i] = pSound->GetVolume();
        if (bAllTracks)
            for (int i = 0; i < MusicCount; ++i)
                m_StoredMusicVolumes[i] = MusicSlot(i)->GetVolume();
        for (int i = 0; i < SoundCount; ++i)
            if (SoundObject* pSound = *SoundSlot(i))
                pSound->SetVolume(0);
        if (bAllTracks)
            for (int i = 0; i < MusicCount; ++i)
                MusicSlot(i)->SetVolume(0);
    }
    else
    {
        for (int i = 0; i < SoundCount; ++i)
            if (SoundObject* pSound = *SoundSlot(i))
                pSound->SetVolume(m_StoredSoundVolumes[i]);
        if (bAllTracks)
            for (int i = 0; i < MusicCount; ++i)
                MusicSlot(i)->SetVolume(m_StoredMusicVolumes[i]);
    }
    m_bMuted = bMute;
    return true;
}

void EnableVertexFog(CDeviceManager* pManager, const FogParams& fog)
{
    pManager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    pManager->SetRenderState(D3DRS_FOGCOLOR, fog.m_colour);
    pManager->SetRenderState(D3DRS_FOGVERTEXMODE, fog.m_mode);
    if (fog.m_mode == D3DFOG_LINEAR)
    {
        pManager->SetRenderState(D3DRS_FOGSTART, FloatBits(fog.m_fStart));
        pManager->SetRenderState(D3DRS_FOGEND, FloatBits(fog.m_fEnd));
    }
    else
        pManager->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog.m_fDensity));
    if (fog.m_bRangeFog)
        pManager->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}
