// The camera tour: seven states that show the boat under water, on its surface trips and on its
// island visits, each through a camera switcher that fades every cut. State times run on the
// shell's local timer; the boat's height blend on the application timer.
#include "MariveloApp.h"
#include "IslandTour.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/SoundObject.h"

#include <cmath>
#include <cstdio>

namespace
{
// Passed to ShowCamera as the remaining time while a state cannot yet say when it will end.
const float NoLimit = 9999999.0f;
// Seconds the picture stays on after the boat reached the depth that ends its state.
const float SettleSeconds = 0.5f;

// Indexes into m_bPlayRequests. The volcano takes four slots in a row, 0 to 3, because
// RequestIslandSounds adds 0 to 3 to RequestVolcano1; the next free value is therefore 4.
enum EIslandSound
{
    RequestVolcano1 = 0,
    RequestSonar = 4,
    RequestSonar2 = 5,
    RequestDolphin = 6
};
// Compared letter for letter with the island's current name, suffix included. An island with
// another name neither requests nor stops sounds here.
const char* const c_szCove = "DEVore.SSS";
const char* const c_szGalleon = "UWGalleon.SSS";
const char* const c_szTowers = "UWTowers.SSS";

// Slot numbers for m_bParticlesEnabled and m_pParticles. They are bare comma lists, so that
// several groups and single slots can be joined inside one pair of braces. Slots 6, 7 and 22 of
// this group are also named one by one by the emersion and on-water states.
#define MARIVELO_UNDERWATER_AMBIENCE 6, 7, 16, 17, 20, 21, 22
#define MARIVELO_RISING_STREAMS 14, 15
#define MARIVELO_SURFACE_SPLASHES 0, 1, 4, 5
#define MARIVELO_SURFACE_FOUNTAINS 18, 19
#define MARIVELO_DIVING_BUBBLES 3, 8, 9, 10, 11, 12, 13
} // namespace

// Runs the current state once. A result of -1 keeps the state and clears the entry flag; another
// result becomes the state for the next call, with the flag set. A state that hands over on its
// very entry, as state 4 does without a visitable island, therefore still gives its successor a
// proper entry.
void CMariveloApp::UpdateCameraState()
{
    // The shell sets its clock back to 0 once the scene is loaded, after the set-up's first
    // step: every timer the state read would run backwards from there, its switcher's fade too.
    // The state is entered afresh on the new clock.
    const double dNow = GetGlobalTimer()->GetTime();
    if (dNow < m_dLastTourClock)
    {
        g_log.Printf("Camera tour: the clock went back, state %d entered again\n", m_CameraState);
        m_bCameraStateChanged = true;
    }
    m_dLastTourClock = dNow;
    const int iNext = DispatchCameraState(m_CameraState, m_bCameraStateChanged);
    if (iNext == -1)
    {
        m_bCameraStateChanged = false;
        return;
    }
    // Logged before the members change, since m_CameraState must still name the state being left.
    g_log.Printf("Camera tour: state %d -> %d at %.2f s\n", m_CameraState, iNext, double(LocalTime()));
    m_PreviousCameraState = m_CameraState;
    m_CameraState = iNext;
    m_bCameraStateChanged = true;
}

// Puts the tour back to its start in state 5. The fresh state structs have bBuilt unset, so their
// camera lists are built again from the main scene on first use, and the cached object pointers,
// misses included, are looked up anew.
void CMariveloApp::ResetCameraTour()
{
    m_CameraState = 5;
    m_PreviousCameraState = -1;
    m_bCameraStateChanged = true;
    m_UnderwaterState = TUnderwaterState();
    m_EmersionState = TEmersionState();
    m_OnWaterState = TOnWaterState();
    m_DivingState = TDivingState();
    m_IslandPathSwitcher = CameraSwitcher();
    m_IslandStartSwitcher = NearestCameraSwitcher();
    m_IslandTourSwitcher = CameraSwitcher();
    m_TourObjects.clear();
    m_bCentreLooked = false;
    m_pLoggedSwitcher = nullptr;
    m_pLoggedCamera = nullptr;
    m_fLoggedSwitchTime = -1.0f;
    m_dLastTourClock = 0.0;
    m_bOnSurface = false;
    m_bUnderwater = true;
    // A zero in slot 5 also marks the height blend as idle.
    for (float& fValue : m_HeightBlend)
        fValue = 0.0f;
}

// The usual round is 0, 1, 2, 3, 0 for a surface trip and 0, 4, 5, 6, 0 for an island visit, state
// 0 choosing between them. An unknown number yields -1, so the tour would stay there without
// stepping a camera.
int CMariveloApp::DispatchCameraState(int iState, bool bEntered)
{
    switch (iState)
    {
    case 0:
        return CameraStateInitial(bEntered);
    case 1:
        return CameraStateEmersion(bEntered);
    case 2:
        return CameraStateOnWater(bEntered);
    case 3:
        return CameraStateDiving(bEntered);
    case 4:
        return CameraStateIslandPaths(bEntered);
    case 5:
        return CameraStateIslandStart(bEntered);
    case 6:
        return CameraStateIslandTour(bEntered);
    default:
        return -1;
    }
}

int CMariveloApp::CameraStateInitial(bool bEntered)
{
    // The cameras are collected once and kept over later visits; the entry block renews the use
    // counts and the state time.
    TUnderwaterState& s = m_UnderwaterState;
    if (!s.bBuilt)
    {
        AddMainCameras(s.switcher, "Camera_u_", 5, nullptr, false, {2, 4});
        s.fStateTime = ShellValue("InitialStateTime");
        s.bBuilt = true;
    }
    if (bEntered)
    {
        s.switcher.ResetUseCounts();
        AvoidFirstPick(s.switcher, "Camera_u_03");
        s.fStateTime = ShellValue("InitialStateTime");
        SwitchParticles({MARIVELO_UNDERWATER_AMBIENCE}, true);
        s.fStartTime = LocalTime();
    }
    // Two conditions must hold: the state time is over and the switcher has a switch due. The
    // state thus leaves at a cut instead of in the middle of a shot, and may last longer than
    // InitialStateTime.
    if (LocalTime() > s.fStartTime + s.fStateTime && s.switcher.IsSwitchDue(0.0f))
    {
        SwitchParticles({MARIVELO_UNDERWATER_AMBIENCE}, false);
        // Alternates the two kinds of trip. After the first island visit the value is 4, so it
        // becomes 1 and the boat surfaces; the next time 1 becomes 4 and an island follows.
        m_NextSurfaceOrIsland = m_NextSurfaceOrIsland == 4 ? 1 : 4;
        return m_NextSurfaceOrIsland;
    }
    return ShowCamera(s.switcher, bEntered, NoLimit);
}

// Raises the boat to height 0 with the height blend and ends half a second after it has reached
// the centre height, not when the blend is done. Until then the end is unknown and the switcher
// gets NoLimit.
int CMariveloApp::CameraStateEmersion(bool bEntered)
{
    TEmersionState& s = m_EmersionState;
    if (!s.bBuilt)
    {
        AddMainCameras(s.switcher, "Camera_u_", 4, TourObject("Dummy_center01"), true, {2, 4});
        s.fEndTime = ShellValue("EmersionStateTime");
        s.bBuilt = true;
    }
    const float fCentre = GetCentreHeight();
    if (bEntered)
    {
        s.fEndTime = ShellValue("EmersionStateTime");
        ResetParticles({MARIVELO_RISING_STREAMS});
        // Slots 6, 7 and 22 belong to the underwater ambience that state 0 switched off as it
        // ended. They stay on during the rise and are switched off when state 2 is entered.
        SwitchParticles({MARIVELO_RISING_STREAMS, 6, 7, 22}, true);
        m_bOnSurface = true;
        s.bEmerging = false;
        s.timer.SetTime(0.0f);
        // Keeps the depth the boat starts from, because state 2 uses it as the target of the dive.
        // It has to be read before the blend begins to move the boat.
        m_WaterlineHeight = GetWaterlineHeight();
        StartHeightBlend(0.0f, s.fEndTime);
    }
    // Latched by bEmerging, so the end time is fixed once. If the boat passes the centre at 7.2 s
    // on this state's own timer, fEndTime becomes 7.7 and the switcher is told that 0.5 s remain.
    if (!s.bEmerging && GetWaterlineHeight() >= fCentre)
    {
        s.bEmerging = true;
        s.fEndTime = float(s.timer.GetTime()) + SettleSeconds;
    }
    if (!s.bEmerging)
        return ShowCamera(s.switcher, bEntered, NoLimit);
    if (float(s.timer.GetTime()) >= s.fEndTime)
        return 2;
    return ShowCamera(s.switcher, bEntered, s.fEndTime - float(s.timer.GetTime()));
}

// Goes through three phases: the boat rests on the surface, then a height blend starts the dive,
// and once the boat is below the centre the picture stays for SettleSeconds. The blend may still
// be running when state 3 takes over, which waits for its end.
int CMariveloApp::CameraStateOnWater(bool bEntered)
{
    TOnWaterState& s = m_OnWaterState;
    if (!s.bBuilt)
    {
        AddMainCameras(s.switcher, "Camera_a_", 5, nullptr, false, {1, 5});
        s.fOnWaterTime = ShellValue("OnWaterStateTime");
        s.fDivingTime = ShellValue("DivingStateTime");
        s.fStartTime = LocalTime();
        s.bBuilt = true;
    }
    if (bEntered)
    {
        // State 0 flips this value when it ends, so a 1 here makes the next trip an island visit.
        m_NextSurfaceOrIsland = 1;
        if (m_pAmbientAboveSound)
            m_pAmbientAboveSound->PlayBuffer(true);
        if (m_pBubblesSound)
            m_pBubblesSound->StopBuffer();
        SwitchParticles({MARIVELO_RISING_STREAMS, 6, 7, 22}, false);
        // Nothing is projected on the main scene while the boat is on the water.
        if (g_bProjectedTextures && m_pMainScene)
            m_pMainScene->ForEachObject(".*", DisableProjectionMap);
        s.switcher.ResetUseCounts();
        AvoidFirstPick(s.switcher, "Camera_a_04");
        if (m_pAmbientUnderSound)
            m_pAmbientUnderSound->StopBuffer();
        ResetParticles({MARIVELO_SURFACE_SPLASHES});
        SwitchParticles({MARIVELO_SURFACE_SPLASHES}, true);
        s.fOnWaterTime = ShellValue("OnWaterStateTime");
        s.fDivingTime = ShellValue("DivingStateTime");
        SetCopperEnvironment(true);
        s.bDivingStarted = false;
        s.fStartTime = LocalTime();
        m_bUnderwater = false;
        m_bOnSurface = true;
        GetWaterlineHeight();
        // Puts the boat exactly at height 0, _43 being the vertical translation of the matrix, and
        // the blend's current value is set to match.
        if (m_pWaterline)
        {
            D3DXMATRIX local = *m_pWaterline->GetLocalMatrix();
            local._43 = 0.0f;
            m_pWaterline->SetLocalMatrix(local);
        }
        m_HeightBlend[1] = 0.0f;
        // The maps switched above would otherwise be rebuilt by a material's first draw, in
        // whichever later frame its object comes into view.
        UpdateDirtyMaterials(m_pMainScene);
    }
    const float fCentre = GetCentreHeight();
    // The dive waits for a switch to be due after the surface time, so it begins with a cut.
    // bDivingStarted keeps the blend from being started again on later calls.
    if (!s.bDivingStarted && LocalTime() > s.fStartTime + s.fOnWaterTime && s.switcher.IsSwitchDue(0.0f))
    {
        ResetParticles({MARIVELO_SURFACE_FOUNTAINS});
        SwitchParticles({MARIVELO_SURFACE_FOUNTAINS}, true);
        s.bDivingStarted = true;
        // Goes back to the depth saved when the boat began to rise.
        StartHeightBlend(m_WaterlineHeight, s.fDivingTime);
    }
    // A finished dive counts as sunk too: without "Dummy_waterline01" the boat's saved height
    // need not lie below the centre, and the state would never end.
    if (!s.bSunk && (fCentre >= GetWaterlineHeight() || (s.bDivingStarted && m_HeightBlend[5] == 0.0f)))
    {
        // Latched, so that the end time is not pushed on with each call while the boat keeps
        // sinking.
        s.bSunk = true;
        s.fEndTime = LocalTime() + SettleSeconds;
    }
    if (!s.bSunk)
        return ShowCamera(s.switcher, bEntered, NoLimit);
    if (LocalTime() >= s.fEndTime)
    {
        SwitchParticles({MARIVELO_SURFACE_SPLASHES, MARIVELO_SURFACE_FOUNTAINS}, false);
        SetCopperEnvironment(false);
        // Cleared on leaving because the entry block does not do it. Left set, the next visit
        // would find the old end time already past and go to state 3 at once.
        s.bSunk = false;
        return 3;
    }
    return ShowCamera(s.switcher, bEntered, s.fEndTime - LocalTime());
}

// Shows the rest of the dive that state 2 started. It starts no blend of its own but relies on the
// one still running, or already finished, in m_HeightBlend.
int CMariveloApp::CameraStateDiving(bool bEntered)
{
    TDivingState& s = m_DivingState;
    if (!s.bBuilt)
    {
        AddMainCameras(s.switcher, "Camera_u_", 5, TourObject("Dummy_center01"), true, {2, 4});
        s.bBuilt = true;
    }
    if (bEntered)
    {
        s.switcher.ResetUseCounts();
        AvoidFirstPick(s.switcher, "Camera_u_05");
        if (m_pAmbientAboveSound)
            m_pAmbientAboveSound->StopBuffer();
        if (m_pBubblesSound)
            m_pBubblesSound->PlayBuffer(true);
        if (m_pAmbientUnderSound)
            m_pAmbientUnderSound->PlayBuffer(true);
        ResetParticles({8, 9, 10, 11, 12, 13, 20, 21, 3, 6, 7, 16, 17});
        SwitchParticles({MARIVELO_DIVING_BUBBLES, MARIVELO_UNDERWATER_AMBIENCE}, true);
        ShowProjection();
        // The projection and the copper's environment (switched off as the last state ended)
        // are rebuilt here rather than by a later frame's first draw.
        UpdateDirtyMaterials(m_pMainScene);
        m_bUnderwater = true;
    }
    // StepHeightBlend sets slot 5 to 0 when the boat has arrived. As in state 0, the state then
    // still waits for a due switch before it leaves.
    if (m_HeightBlend[5] == 0.0f && s.switcher.IsSwitchDue(0.0f))
    {
        SwitchParticles({MARIVELO_DIVING_BUBBLES, MARIVELO_UNDERWATER_AMBIENCE}, false);
        // m_bOnSurface holds through the rise, the surface stay and the dive, and falls here.
        // m_bUnderwater is narrower: it is false from the entry of state 2 to the entry of state
        // 3.
        m_bOnSurface = false;
        return 0;
    }
    return ShowCamera(s.switcher, bEntered, NoLimit);
}

// First leg of an island visit, up to the first path point. It hides the main scene and the sea
// and turns off the main scene's lights; the scene returns when this leg ends, sea and lights when
// state 6 ends.
int CMariveloApp::CameraStateIslandPaths(bool bEntered)
{
    if (bEntered)
    {
        // Checked before anything is changed, so returning to state 0 leaves nothing to restore.
        if (!m_pIslandTour || !m_pIslandTour->HasVisitableIsland())
            return 0;
        m_bDrawMainScene = false;
        if (m_pMainScene)
            m_pMainScene->DisableLights();
        m_bDrawSea = false;
        // The island has to be chosen first: the path cameras and the sounds below are taken from
        // the current one. The switcher is emptied because it may still hold the previous island's
        // cameras.
        m_pIslandTour->NextIsland();
        m_IslandPathSwitcher.Clear();
        AddIslandPathCameras(m_IslandPathSwitcher);
        RequestIslandSounds(m_pIslandTour->GetCurrentName());
    }
    ShowCamera(m_IslandPathSwitcher, bEntered, m_pIslandTour->TimeToFirstPoint());
    if (m_pIslandTour->IsBeforeFirstPoint())
        return -1;
    // The boat is drawn again for the middle leg, now lit with the island's ambient colour so that
    // it fits in. Without a current island it gets its own scene colour.
    m_bDrawMainScene = true;
    Island* pIsland = m_pIslandTour->GetCurrentIsland();
    SetMainSceneAmbient(pIsland ? pIsland->GetScene()->GetAmbientColor() : m_SceneAmbient);
    return 5;
}

// Middle leg, from the first path point to the second to last, shown by the island's start cameras
// aimed at the boat. It is entered either from state 4 with an island chosen, or directly at the
// start of the tour, when it must do state 4's preparations itself.
int CMariveloApp::CameraStateIslandStart(bool bEntered)
{
    // Skipped if an island is already current, so entering the state again after a clock change
    // does not move on to another island.
    if (bEntered && !(m_pIslandTour && m_pIslandTour->HasCurrent()))
    {
        // State 0 turns this 4 into 1, so the first trip after the opening goes to the surface.
        m_NextSurfaceOrIsland = 4;
        // Without an island to visit the tour stays with the boat from the start.
        if (!m_pIslandTour || !m_pIslandTour->HasVisitableIsland())
        {
            g_log.Printf("Camera tour: no island to start with, the tour goes under water\n");
            return 0;
        }
        if (m_pMainScene)
            m_pMainScene->DisableLights();
        m_bDrawSea = false;
        m_pIslandTour->NextIsland();
        // The very first visit begins at the first path point rather than at the boat.
        m_pIslandTour->SetTourTime(m_pIslandTour->TimeToFirstPoint());
        Island* pIsland = m_pIslandTour->GetCurrentIsland();
        SetMainSceneAmbient(pIsland->GetScene()->GetAmbientColor());
        RequestIslandSounds(m_pIslandTour->GetCurrentName());
    }
    if (bEntered)
    {
        SwitchParticles({MARIVELO_UNDERWATER_AMBIENCE}, true);
        m_IslandStartSwitcher.Clear();
        CameraRecord record;
        record.pTarget = TourObject("Dummy_center01");
        record.bFixed = true;
        record.iSwitchPeriod = SwitchPeriod();
        // Cameras are numbered from 1 without gaps: the loop ends at the first number that has
        // none. The target and period set above are shared by all of them.
        for (unsigned n = 1; (record.pCamera = m_pIslandTour->GetStartCamera(n)) != nullptr; ++n)
            m_IslandStartSwitcher.Add(record);
    }
    ShowCamera(m_IslandStartSwitcher, bEntered, m_pIslandTour->TimeToSecondToLastPoint());
    if (!m_pIslandTour->IsPastSecondToLastPoint())
        return -1;
    SwitchParticles({MARIVELO_UNDERWATER_AMBIENCE}, false);
    return 6;
}

// Last leg of the visit, with the island's path cameras and the main scene hidden again. On
// leaving it undoes what states 4 and 5 changed: scene, ambient colour, sounds, lights, boat
// matrix and sea. A new change made for island visits needs its counterpart here.
int CMariveloApp::CameraStateIslandTour(bool bEntered)
{
    if (bEntered)
    {
        m_bDrawMainScene = false;
        m_IslandTourSwitcher.Clear();
        AddIslandPathCameras(m_IslandTourSwitcher);
    }
    ShowCamera(m_IslandTourSwitcher, bEntered, m_pIslandTour->TimeToLastPoint());
    if (!m_pIslandTour->IsPastLastPoint())
        return -1;
    m_bDrawMainScene = true;
    SetMainSceneAmbient(m_SceneAmbient);
    // Uses the current island's name, so it comes before the tour is stopped below.
    StopIslandSounds(m_pIslandTour->GetCurrentName());
    ApplyWaterScroll(m_pWater1);
    ApplyWaterScroll(m_pWater2);
    if (m_pMainScene)
        m_pMainScene->EnableLights();
    GetWaterlineHeight();
    if (m_pWaterline)
        m_pWaterline->SetLocalMatrix(m_WaterlineMatrix);
    m_bDrawSea = true;
    m_pIslandTour->Stop();
    ProjectionMap::SetProjectorCamera(m_pProjCamera);
    ApplyProjectionScroll();
    return 0;
}

// Callback for SetMainSceneAmbient. The parameter carries the address of a colour, not the colour
// itself, and objects other than geometry are left alone.
void CMariveloApp::SetObjectAmbient(Object* pObject, intptr_t pColour)
{
    if (pObject && pObject->GetTypeId() == Object::KindGeometry)
        static_cast<GeomObject*>(pObject)->SetAmbientOverride(*reinterpret_cast<const D3DCOLOR*>(pColour));
}

void CMariveloApp::SetMainSceneAmbient(D3DCOLOR colour)
{
    // The address is that of this function's own argument, so it is valid only until the call
    // returns and must not be stored by the callback.
    if (m_pMainScene)
        m_pMainScene->ForEachObjectWithParam(".*", SetObjectAmbient, reinterpret_cast<intptr_t>(&colour));
}

// Fills the blend from the boat's present height. Slot 0 is the start height, 1 the current one, 2
// the target, 3 the start time, 4 the time of the last step and 5 the end time, where 0 means no
// blend. Times are on the global timer, unlike the state times from LocalTime().
void CMariveloApp::StartHeightBlend(float fTarget, float fDuration)
{
    const float fHeight = GetWaterlineHeight();
    m_HeightBlend[0] = fHeight;
    m_HeightBlend[1] = fHeight;
    m_HeightBlend[2] = fTarget;
    m_HeightBlend[3] = float(GetGlobalTimer()->GetTime());
    m_HeightBlend[5] = float(GetGlobalTimer()->GetTime()) + fDuration;
}

// Advances a running blend by one step. States 2 and 3 wait for slot 5 to become 0, so they depend
// on this being called while they run.
void CMariveloApp::StepHeightBlend()
{
    if (m_HeightBlend[5] == 0.0f)
        return;
    const float fNow = float(GetGlobalTimer()->GetTime());
    m_HeightBlend[4] = fNow;
    if (m_HeightBlend[5] > fNow)
    {
        // x runs from 0 to 1 and the sine turns it into a slow start and a slow stop. From -100 to
        // 0 over 10 s, the height is about -85.4 after 2.5 s, where a straight line would give
        // -75, and -50 after 5 s. The divisor is not 0 for a zero duration, as the end time is
        // then no longer ahead.
        const float x = (fNow - m_HeightBlend[3]) / (m_HeightBlend[5] - m_HeightBlend[3]);
        m_HeightBlend[1] = (std::sin(x * 3.1415927f - 1.5707964f) + 1.0f) * 0.5f * (m_HeightBlend[2] - m_HeightBlend[0]) +
                           m_HeightBlend[0];
    }
    else
    {
        // Ends on the exact target rather than on the last computed value, and marks the blend as
        // idle.
        m_HeightBlend[5] = 0.0f;
        m_HeightBlend[1] = m_HeightBlend[2];
    }
}

// The height the boat must cross to count as emerged or sunk. It is read once and kept until
// ResetCameraTour, so a later move of the object or a new m_WaterlineHeight does not change it.
// Without the object, half the saved boat height serves: -80 gives -40.
float CMariveloApp::GetCentreHeight()
{
    if (!m_bCentreLooked)
    {
        m_bCentreLooked = true;
        if (Object* pCentre = TourObject("Dummy_center02"))
            m_fCentreHeight = pCentre->GetWorldMatrix()->_43;
        else
            m_fCentreHeight = m_WaterlineHeight * 0.5f;
    }
    return m_fCentreHeight;
}

// Looks an object up by name and remembers the result, null included, so a missing one is searched
// for and logged once per tour. Callers must expect null.
Object* CMariveloApp::TourObject(const char* szName)
{
    auto it = m_TourObjects.find(szName);
    if (it != m_TourObjects.end())
        return it->second;
    Object* pObject = m_pMainScene ? m_pMainScene->GetObject(szName, Object::KindNode) : nullptr;
    if (!pObject)
        g_log.Printf("Camera tour: object \"%s\" is not in the main scene, its steps are skipped\n", szName);
    m_TourObjects[szName] = pObject;
    return pObject;
}

int CMariveloApp::SwitchPeriod()
{
    // A setting that is missing or not an integer counts as 0.
    return m_Settings.Exists("SwitchPeriod", NodeValue::TypeInt) ? m_Settings.Get("SwitchPeriod").GetInt() : 0;
}

// Adds cameras 1 to iCount of a name series. The numbers in the last list are the cameras marked
// as continuous. Without a main scene the switcher stays empty, and since the states set bBuilt
// all the same, this is not tried again until the tour is reset.
void CMariveloApp::AddMainCameras(CameraSwitcher& switcher, const char* szPrefix, int iCount, Object* pTarget,
                                  bool bHoldHeight, std::initializer_list<int> continuous)
{
    if (!m_pMainScene)
        return;
    const std::string strPrefix = szPrefix;
    for (int n = 1; n <= iCount; ++n)
    {
        // Always two digits: for n = 3 the name is "Camera_u_03" and its speed is read from
        // "Camera_u_03Speed". This holds up to 99.
        const std::string strName = strPrefix + char('0' + n / 10) + char('0' + n % 10);
        const char* szName = strName.c_str();
        CameraRecord record;
        record.pTarget = pTarget;
        record.bHoldHeight = bHoldHeight;
        record.fSpeed = ShellValue((std::string(szName) + "Speed").c_str());
        record.iSwitchPeriod = SwitchPeriod();
        for (int c : continuous)
            record.bContinuous = record.bContinuous || c == n;
        switcher.AddCamera(*m_pMainScene, szName, record);
    }
}

void CMariveloApp::AddIslandPathCameras(CameraSwitcher& switcher)
{
    const std::string strPack = m_pIslandTour->GetCurrentName();
    CameraRecord record;
    record.iSwitchPeriod = SwitchPeriod();
    // GetPathCamera also fills in bContinuous, so the one record is refreshed for each camera
    // before it is added. The loop ends at the first number without a camera.
    for (unsigned n = 1; (record.pCamera = m_pIslandTour->GetPathCamera(n, record.bContinuous)) != nullptr; ++n)
    {
        // The key starts with the island's full name, for example "UWTowers.SSS", followed by the
        // camera's name and "Speed".
        record.fSpeed = ShellValue((strPack + record.pCamera->GetName() + "Speed").c_str());
        switcher.Add(record);
    }
}

// Makes the named camera the switcher's current one before the first pick of a visit. If it is not
// found, the index is -1.
void CMariveloApp::AvoidFirstPick(CameraSwitcher& switcher, const char* szCamera)
{
    // A camera the scene lacks has no record: the index is found by name, not by number.
    const LeastUsedRandomSelector<CameraRecord>& records = switcher.GetRecords();
    int iIndex = -1;
    for (size_t i = 0; i < records.GetCount(); ++i)
        if (records.GetItem(i).pCamera && records.GetItem(i).pCamera->GetName() == szCamera)
            iIndex = int(i);
    switcher.SetCurrentIndex(iIndex);
}

// Steps the switcher, makes its camera the active one and takes over its fade. fLimit is the time
// the state has left. The result is always -1, so a state can return this call directly to say
// that it goes on. If the switcher has no camera, the scene keeps the one it had.
int CMariveloApp::ShowCamera(CameraSwitcherBase& switcher, bool bEntered, float fLimit)
{
    Camera* pCamera = switcher.Step(bEntered, fLimit);
    if (pCamera && m_pMainScene)
        m_pMainScene->SetActiveCamera(pCamera);
    m_fFadeIn = switcher.GetBlend();
    // A cut restarts the switcher's timer; each is logged once.
    if (pCamera && switcher.GetTime() == 0.0 &&
        (&switcher != m_pLoggedSwitcher || pCamera != m_pLoggedCamera || switcher.GetSwitchTime() != m_fLoggedSwitchTime))
    {
        m_pLoggedSwitcher = &switcher;
        m_pLoggedCamera = pCamera;
        m_fLoggedSwitchTime = switcher.GetSwitchTime();
        const D3DXVECTOR3* pPosition = pCamera->GetPosition();
        g_log.Printf("Camera tour: state %d cuts to \"%s\" at (%.0f, %.0f, %.0f), %.2f s\n", m_CameraState,
                     pCamera->GetName().c_str(), double(pPosition->x), double(pPosition->y), double(pPosition->z),
                     double(LocalTime()));
    }
    return -1;
}

// Changes just the enabled flags; restarting a system is left to ResetParticles. Slot numbers are
// not checked, so they must lie within the array.
void CMariveloApp::SwitchParticles(std::initializer_list<int> slots, bool bOn)
{
    for (int iSlot : slots)
        m_bParticlesEnabled[iSlot] = bOn;
}

// Empty slots are skipped, and the enabled flags stay as they are.
void CMariveloApp::ResetParticles(std::initializer_list<int> slots)
{
    for (int iSlot : slots)
        if (m_pParticles[iSlot])
            m_pParticles[iSlot]->Reset();
}

// Affects the material of the object's first mesh alone. The states that switch it follow up with
// UpdateDirtyMaterials, state 3 doing so for the switch-off made at the end of state 2.
void CMariveloApp::SetCopperEnvironment(bool bOn)
{
    Object* pCopper = TourObject("Spot_copper01");
    if (!pCopper || pCopper->GetTypeId() != Object::KindGeometry)
        return;
    GeomObject* pGeom = static_cast<GeomObject*>(pCopper);
    if (pGeom->GetMeshCount() > 0 && pGeom->GetMesh(0)->GetMaterial())
        pGeom->GetMesh(0)->GetMaterial()->SetMapEnabled(MapIdEnvironment, bOn);
}

// Only raises request flags for the sounds of the given island; it starts no sound itself.
void CMariveloApp::RequestIslandSounds(const std::string& strPack)
{
    if (strPack == c_szCove)
    {
        for (int i = 0; i < 4; ++i)
            m_bPlayRequests[RequestVolcano1 + i] = true;
        m_bPlayRequests[RequestSonar2] = true;
    }
    else if (strPack == c_szGalleon)
        m_bPlayRequests[RequestDolphin] = true;
    else if (strPack == c_szTowers)
        m_bPlayRequests[RequestSonar] = true;
}

// Counterpart of RequestIslandSounds: both must list the same sounds for an island, or one would
// play on after the visit. Sounds that do not exist are skipped, and an unknown name leaves the
// list empty.
void CMariveloApp::StopIslandSounds(const std::string& strPack)
{
    std::vector<SoundObject*> sounds;
    if (strPack == c_szCove)
        sounds = {m_pVolcanoSound[0], m_pVolcanoSound[1], m_pVolcanoSound[2], m_pVolcanoSound[3], m_pSonar2Sound};
    else if (strPack == c_szGalleon)
        sounds = {m_pDolphinSound};
    else if (strPack == c_szTowers)
        sounds = {m_pSonarSound};
    for (SoundObject* pSound : sounds)
        if (pSound)
            pSound->StopBuffer();
}
