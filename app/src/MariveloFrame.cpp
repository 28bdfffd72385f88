// The product's frame: the per-frame update (island cameras on a widescreen change, the
// propellers, the tour, the boat on the waves with its wake and emersion sound, the island
// music, the lamps' fade limits) and the render pass's steps of its own: reflections, the sky and
// the far sea at infinity, the near sea and the tuning view.
#include "MariveloApp.h"

#include "TuningConversions.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/MusicTrack.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/SoundObject.h"
#include "Engine/WinUtils.h"

#include <cmath>
#include <cstring>

namespace
{
// FrameMove runs seven update steps in a fixed order, and the render methods draw what needs its
// own projection, visibility or sea settings. Objects of the main scene are found by name on first
// use and kept as plain pointers in m_FrameObjects, m_pBoatObject and m_pSkyObjects, until
// ResetFrameState forgets them together with the fade and music state. The water step reads
// m_HeightBlend, places the boat from the wave heights and passes the same height on to the
// emersion sound. The music step keeps its fades in m_MusicState.
const char* const c_islandPackNames[] = {"UWGalleon.SSS", "DEVore.SSS", "UWTowers.SSS"};
const char* const c_szWaterDummies[] = {"Dummy_water01", "Dummy_water02", "Dummy_water03"};
// The labels of the tuning sets in the order the tuning keys cycle them.
const char* const c_szTuningLabels[] = {"Main", "Cove", "Galleon", "Towers", "Marivelo"};

// pAspect carries the address of a float local to UpdateWidescreenCameras, so it must not be kept
// beyond that call.
void SetCameraAspect(Object* pObject, intptr_t pAspect)
{
    if (pObject && pObject->GetTypeId() == Object::KindCamera)
        static_cast<Camera*>(pObject)->SetAspectRatio(*reinterpret_cast<const float*>(pAspect));
}

// A single NaN or infinity among the sixteen elements rejects the matrix.
bool IsFinite(const D3DXMATRIX& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(static_cast<const float*>(m)[i]))
            return false;
    return true;
}

// Takes the float's exact bit pattern, for constants where the last bits count; memcpy does this
// without breaking the aliasing rules.
float FromBits(DWORD dwBits)
{
    float f;
    memcpy(&f, &dwBits, sizeof(f));
    return f;
}

// The object and its geometry below it.
void ShowWithDescendants(GeomObject* pObject, bool bVisible)
{
    if (pObject)
        pObject->SetVisible(bVisible, true);
}
} // namespace

// UpdateWaterMotion reads m_HeightBlend, so it stays behind StepHeightBlend. The steps report no
// failure, hence the constant result.
HRESULT CMariveloApp::FrameMove()
{
    // 1.
    UpdateWidescreenCameras();
    // 2.
    UpdatePropellers();
    // 3.
    UpdateCameraState();
    // 4.
    StepHeightBlend();
    // 5.
    UpdateWaterMotion();
    // 6.
    UpdateMusicVolume();
    // 7.
    UpdateSpotFadeLimits();
    return S_OK;
}

void CMariveloApp::UpdateWidescreenCameras()
{
    // m_iLastWidescreen is -1 until the first call, which adopts the present mode without touching
    // a camera: InitIsland has already given the island cameras their aspect in its step B.
    const int iWidescreen = m_bWidescreenEmulation ? 1 : 0;
    if (m_iLastWidescreen == -1)
        m_iLastWidescreen = iWidescreen;
    if (iWidescreen == m_iLastWidescreen)
        return;
    // Noted before the tour is checked, so a change that happens without a tour counts as handled
    // and is not repeated later.
    m_iLastWidescreen = iWidescreen;
    if (!m_pIslandTour)
        return;
    float fAspect = m_fAspectRatio;
    for (const char* szPack : c_islandPackNames)
    {
        Island* pIsland = m_pIslandTour->GetIsland(szPack);
        if (pIsland && pIsland->GetScene())
            pIsland->GetScene()->ForEachObjectWithParam(".*", SetCameraAspect, reinterpret_cast<intptr_t>(&fAspect));
    }
}

// Runs its searches once: bLooked is set even if names are missing, so they are not searched for
// again each frame. Without a main scene nothing is marked, and a later call tries again.
void CMariveloApp::LookUpFrameObjects()
{
    TFrameObjects& o = m_FrameObjects;
    if (o.bLooked || !m_pMainScene)
        return;
    o.bLooked = true;
    for (int i = 0; i < 2; ++i)
    {
        o.pPropellers[i] = FindMainObject(i == 0 ? "M_Vint01" : "M_Vint02");
        // The rest matrix is the fixed base for the spin. Turning the current local matrix instead
        // would add each frame's angle to all the earlier ones.
        if (o.pPropellers[i])
            o.propellerRest[i] = *o.pPropellers[i]->GetLocalMatrix();
    }
    // A missing dummy stays at the origin: its axis may vanish, and a vanished axis tilts nothing.
    for (int i = 0; i < 3; ++i)
        if (Object* pDummy = FindMainObject(c_szWaterDummies[i]))
        {
            // Row 4 of the world matrix is the position. It is copied once, so the tilt axes do
            // not follow a dummy that moves afterwards.
            const D3DXMATRIX& world = *pDummy->GetWorldMatrix();
            o.waterDummies[i] = D3DXVECTOR3(world._41, world._42, world._43);
        }
    Material* pPena = m_pMainScene->GetMaterial("Pena");
    Map* pMap = pPena ? pPena->GetEffect().GetMap(MaterialEffect::SlotDiffuse) : nullptr;
    // The cast gives null both for a missing map and for one of another type, and
    // UpdateWaterMotion then leaves the wake alone.
    o.pWakeMap = dynamic_cast<DiffuseMap*>(pMap);
    if (!o.pWakeMap)
        g_log.Printf("Material \"Pena\" has no diffuse map: the wake keeps its alpha\n");
}

void CMariveloApp::UpdatePropellers()
{
    // The negated test also catches NaN; with such a value, zero or less, the propellers stay at
    // their last angle.
    const float fSecondsPerTurn = MainValue("VintAnimSpeed");
    if (!(fSecondsPerTurn > 0.0f))
        return;
    LookUpFrameObjects();
    const float fAngle = PropellerAngle(GetGlobalTimer()->GetTime(), fSecondsPerTurn);
    for (int i = 0; i < 2; ++i)
    {
        Object* pPropeller = m_FrameObjects.pPropellers[i];
        if (!pPropeller)
            continue;
        D3DXMATRIX spin, local;
        // Opposite signs make the two propellers turn against each other.
        D3DXMatrixRotationX(&spin, i == 0 ? -fAngle : fAngle);
        // With row vectors the left factor acts first: the propeller turns about its own X axis
        // and is then put in its rest place.
        D3DXMatrixMultiply(&local, &spin, &m_FrameObjects.propellerRest[i]);
        pPropeller->SetLocalMatrix(local);
    }
}

void CMariveloApp::UpdateWaterMotion()
{
    // This return also skips the emersion sound, which keeps its last volume and its playing or
    // stopped state.
    if (!m_bOnSurface)
        return;
    LookUpFrameObjects();
    const float fValue = m_HeightBlend[1];
    const float fCentre = GetCentreHeight();
    D3DXVECTOR3* P = m_WaterPoints;
    // Without the first sea the three points keep their former values, and the boat is placed from
    // those.
    if (m_pWater1)
        m_pWater1->ComputeWaveHeights(P[0], P[1], P[2]);
    const float fAmplitude = RollingAmplitude(fValue, fCentre, MainValue("MaxRollingRatio"));
    const float a1 = TiltAngle(P[0], P[1], fAmplitude, false);
    const float a2 = TiltAngle(P[1], P[2], fAmplitude, true);
    const D3DXVECTOR3* D = m_FrameObjects.waterDummies;
    // The first tilt turns about the line from dummy 1 to dummy 2, the second about the line from
    // dummy 0 to the midpoint of those two.
    const D3DXMATRIX R1 = TiltRotation(D[2] - D[1], a1);
    const D3DXMATRIX R2 = TiltRotation((D[1] + D[2]) * 0.5f - D[0], a2);
    D3DXMATRIX T;
    // The lift is the mean wave height scaled by amplitude and moving ratio: heights 3, 6 and 0
    // with amplitude 0.5 and ratio 0.2 give 9 * 0.1 / 3 = 0.3.
    D3DXMatrixTranslation(&T, 0.0f, 0.0f, (P[0].z + P[1].z + P[2].z) * (fAmplitude * MainValue("MaxMovingRatio")) / 3.0f);
    GetWaterlineHeight();
    if (m_pWaterline)
    {
        // Starts from the stored matrix each frame, not from the last result, so that lift and
        // tilt do not pile up.
        D3DXMATRIX boat = m_WaterlineMatrix;
        boat._43 = fValue;
        // The lift comes before both tilts, so these also swing the boat's position around its
        // parent's origin. Another order would put the boat elsewhere.
        D3DXMatrixMultiply(&boat, &boat, &T);
        D3DXMatrixMultiply(&boat, &boat, &R1);
        D3DXMatrixMultiply(&boat, &boat, &R2);
        // Wave heights from broken wave tuning are the one way left to a NaN: the boat then
        // keeps its last matrix.
        if (IsFinite(boat))
            m_pWaterline->SetLocalMatrix(boat);
    }
    if (m_FrameObjects.pWakeMap)
        m_FrameObjects.pWakeMap->SetAlpha(WakeAlpha(GetWaterlineHeight(), fCentre, ShellValue("MaxPenaAlpha")));
    UpdateEmersionSound(fValue, fCentre);
}

void CMariveloApp::UpdateEmersionSound(float fValue, float fCentre)
{
    float fLevel = 0.0f;
    if (!StepEmersionLevel(m_EmersionFade, fValue, fCentre, m_HeightBlend[5], m_HeightBlend[2],
                           float(m_SceneTimer.GetFrameTime()), &fLevel))
        return;
    // bStopped makes start and stop happen once per crossing of 0.05, not in each frame. It
    // changes even without a sound object, so the state still follows the level.
    if (fLevel > 0.05f && m_EmersionFade.bStopped)
    {
        if (m_pEmersionSound)
            m_pEmersionSound->PlayBuffer(true);
        m_EmersionFade.bStopped = false;
    }
    else if (fLevel <= 0.05f && !m_EmersionFade.bStopped)
    {
        if (m_pEmersionSound)
            m_pEmersionSound->StopBuffer();
        m_EmersionFade.bStopped = true;
    }
    // The level becomes a whole percentage, cut off and not rounded: 0.057 gives 5.
    if (m_pEmersionSound)
        m_pEmersionSound->SetVolume(int(fLevel * 100.0f));
}

// No tour, or a current name other than the three packs, selects the main music. The comparison is
// case-sensitive, and the result is null if that track's pointer is.
CMusicTrack* CMariveloApp::IslandMusic() const
{
    const std::string strName = m_pIslandTour ? m_pIslandTour->GetCurrentName() : std::string();
    if (strName == "DEVore.SSS")
        return m_pCoveMusic;
    if (strName == "UWTowers.SSS")
        return m_pTowersMusic;
    if (strName == "UWGalleon.SSS")
        return m_pGalleonMusic;
    return m_pMainMusic;
}

// The first call starts the track at volume 0 and fades it in over 3.5 seconds. Later, an island
// whose track is not playing starts a 14-second change: seven seconds down for the old track, then
// seven up for the new one. With volume 80, the old track is at 40 after 3.5 seconds and the new
// one at 40 after 10.5.
void CMariveloApp::UpdateMusicVolume()
{
    if (!m_bMusicReady)
        return;
    TMusicState& s = m_MusicState;
    CMusicTrack* pIsland = IslandMusic();
    if (!s.bStarted)
    {
        s.bStarted = true;
        // Read once per start of the music; a missing setting, or one that is not an integer,
        // means volume 0.
        s.iVolume = m_Settings.Exists("MusicVolumePercentage", NodeValue::TypeInt)
                        ? m_Settings.Get("MusicVolumePercentage").GetInt()
                        : 0;
        s.fadeIn.SetTime(0.0f);
        if (pIsland)
        {
            pIsland->SetVolume(0);
            if (!pIsland->IsPlaying())
                pIsland->Play(true);
        }
        s.pCurrent = pIsland;
    }
    const float V = float(s.iVolume);
    const float f = float(s.fadeIn.GetTime()) / 3.5f;
    if (f <= 1.0f && s.pCurrent)
        s.pCurrent->SetVolume(int(V * f));
    if (s.bCrossFade)
    {
        const float e = s.fCrossFadeTime;
        if (e < 7.0f)
        {
            if (s.pPrevious)
            {
                s.pPrevious->SetVolume(int((1.0f - e / 7.0f) * V));
                if (!s.pPrevious->IsPlaying())
                    s.pPrevious->Play(true);
            }
        }
        else
        {
            if (s.pPrevious)
                s.pPrevious->Stop();
            if (s.pCurrent)
            {
                s.pCurrent->SetVolume(int((e - 7.0f) / 7.0f * V));
                if (!s.pCurrent->IsPlaying())
                    s.pCurrent->Play(true);
            }
        }
        s.fCrossFadeTime += float(m_SceneTimer.GetFrameTime());
        if (s.fCrossFadeTime > 14.0f)
        {
            s.bCrossFade = false;
            s.fCrossFadeTime = 0.0f;
        }
    }
    // While a change runs, another move between islands waits. When it ends, the track then wanted
    // is found not playing and the next change begins.
    if ((pIsland && pIsland->IsPlaying()) || s.bCrossFade)
        return;
    s.pPrevious = s.pCurrent;
    s.pCurrent = pIsland;
    s.bCrossFade = true;
    s.fCrossFadeTime = 0.0f;
}

// Drops the cached pointers without deleting anything, so the next lookups search again. It must
// run before these methods are used with a new main scene, or they would reach into the old one.
void CMariveloApp::ResetFrameState()
{
    m_FrameObjects = TFrameObjects();
    m_iLastWidescreen = -1;
    m_pBoatObject = nullptr;
    m_pSkyObjects[0] = m_pSkyObjects[1] = nullptr;
    m_bRenderObjectsLooked = false;
    m_bSkyFirstFrame = true;
    m_EmersionFade = TEmersionFade();
    m_MusicState = TMusicState();
}

void CMariveloApp::LookUpRenderObjects()
{
    if (m_bRenderObjectsLooked || !m_pMainScene)
        return;
    m_bRenderObjectsLooked = true;
    // Slots and names are matched by index, so both arrays must keep the same order. A slot may
    // stay null; the code that uses it checks.
    GeomObject** const slots[] = {&m_pBoatObject, &m_pSkyObjects[0], &m_pSkyObjects[1]};
    const char* const names[] = {"Marivelo", "Sky_top01", "Sky_low01"};
    for (int i = 0; i < 3; ++i)
    {
        *slots[i] = m_pMainScene->GetGeomObject(names[i]);
        if (!*slots[i])
            g_log.Printf("Object \"%s\" is not a geometry object of the main scene: its render steps are skipped\n",
                         names[i]);
    }
}

void CMariveloApp::RenderReflections(Camera* pCamera)
{
    if (!m_pMainScene || !m_pWater1 || !m_pWater2 || !m_bDrawSea)
        return;
    LookUpRenderObjects();
    m_pMainScene->GetRoot()->UpdateHierarchy();
    if (pCamera)
        pCamera->Apply(m_pd3dDevice);
    m_pWater1->Update(m_bUnderwater);
    m_pWater2->Update(m_bUnderwater);
    // With reflections off both seas have still been updated; just the two reflection passes are
    // left out.
    if (m_bReflectionsOff)
        return;
    // The boat is hidden for both reflection passes and shown again after a failure too, so an
    // error cannot leave it invisible.
    ShowWithDescendants(m_pBoatObject, false);
    HRESULT hr = m_pWater1->RenderReflection(m_pMainScene, !m_bUnderwater);
    if (SUCCEEDED(hr))
        hr = m_pWater2->RenderReflection(m_pMainScene, !m_bUnderwater);
    if (FAILED(hr))
        OnEnvironmentFailure();
    ShowWithDescendants(m_pBoatObject, true);
}

void CMariveloApp::OnEnvironmentFailure()
{
    // Only this one value: a save of the whole tree would make every default the user's choice.
    const std::string strKey = GetProductKey();
    // Writing under HKEY_LOCAL_MACHINE commonly needs administrator rights, so a refused write is
    // an ordinary case and has its own way on below.
    const bool bStored = SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, strKey, "DisableEnvironment", "2: 1", true));
    m_Settings.Get("DisableEnvironment") = NodeValue(1);
    if (!bStored)
    {
        // Closing now would fail the same way at every start.
        g_log.Printf("Reflections failed and \"DisableEnvironment\" could not be stored under HKLM\\%s: going on "
                     "without reflections\n",
                     strKey.c_str());
        m_bReflectionsOff = true;
        return;
    }
    g_log.Printf("Reflections failed: \"DisableEnvironment\" stored, closing\n");
    // PostMessageA returns at once: the current call goes on to its end, and the window handles
    // the close later.
    m_bRenderActive = 0;
    PostMessageA(m_hMainWnd, WM_CLOSE, 0, 0);
}

void CMariveloApp::RenderSkyAndFarSea(CDeviceManager* pManager, Camera* pCamera)
{
    LookUpRenderObjects();
    // 8. The far plane practically at infinity, set on the device itself: the wrapper's near
    // plane bias would rebuild the matrix from its planes.
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // A copy, because step 10 puts exactly this matrix back after the sky and the far sea are
    // drawn.
    const D3DXMATRIX projection = pCamera ? *pCamera->GetProjectionMatrix() : *pManager->GetTransform(D3DTS_PROJECTION);
    D3DXMATRIX sky = projection;
    // The two values are about 1.00000024 and -2.00000048. With w equal to view depth z, depth is
    // 1.00000024 - 2.00000048 / z: nearly 0 at z = 2, and 1 only at about 8.4 million units.
    sky._33 = FromBits(0x3F800002);
    sky._43 = FromBits(0xC0000002);
    DX_CHECK(m_pd3dDevice->SetTransform(D3DTS_PROJECTION, &sky));
    if (m_bSkyFirstFrame)
    {
        m_bSkyFirstFrame = false;
        for (GeomObject* pSky : m_pSkyObjects)
            for (int i = 0; pSky && i < pSky->GetMeshCount(); ++i)
                pSky->GetMesh(i)->SetVisibilityTest(false);
    }
    for (GeomObject* pSky : m_pSkyObjects)
        ShowWithDescendants(pSky, true);
    // Depth testing is off, so order alone decides what covers what: top sky, low sky, then the
    // far sea.
    for (GeomObject* pSky : m_pSkyObjects)
        for (int i = 0; pSky && i < pSky->GetPartCount(); ++i)
            pSky->Render(m_pd3dDevice, i);
    // Hidden again, so that drawing the scene's visible objects does not repeat the sky under the
    // ordinary projection.
    for (GeomObject* pSky : m_pSkyObjects)
        ShowWithDescendants(pSky, false);
    // 9.
    if (m_pWater2 && m_bDrawSea)
        RenderSea(m_pWater2);
    // 10. Through the wrapper, so that its cache and the device agree again.
    pManager->SetTransform(D3DTS_PROJECTION, &projection);
    // 11.
    pManager->SetRenderState(D3DRS_ZENABLE, m_bUseWBuffer ? D3DZB_USEW : D3DZB_TRUE);
}

void CMariveloApp::RenderSea(CSea* pSea)
{
    float fAlpha;
    if (m_bUnderwater)
        fAlpha = MainValue("WaterAlphaUW");
    else
    {
        fAlpha = MainValue("WaterAlpha");
        ApplyVertexFog(ReadAboveWaterFog());
    }
    // The mask wraps and does not clamp: an integer of 300 would give 44, so the tuned alpha
    // belongs in 0 to 255.
    pSea->m_alpha = BYTE(TuningToInt(fAlpha) & 0xFF);
    pSea->Render();
}

void CMariveloApp::RenderNearSea()
{
    // The same sea whose wave heights move the boat in UpdateWaterMotion.
    if (m_pWater1 && m_bDrawSea)
        RenderSea(m_pWater1);
}

void CMariveloApp::DrawTuningView()
{
    if (!(ShellValue("EnableControl") > 0.0f))
        return;
    // The index reads c_szTuningLabels and picks the set, so it is checked first; a new set needs
    // its label at the same position.
    if (m_EditedTuningSet < 0 || m_EditedTuningSet >= TuningSetCount)
        return;
    const TuningViewSettings settings = m_ShellTuning.ReadViewSettings("Tuning");
    m_ShellText.AddText(c_szTuningLabels[m_EditedTuningSet], D3DXVECTOR2(180.0f, 5.0f));
    GetTuningSet(m_EditedTuningSet).Draw(m_ShellText, settings);
}
