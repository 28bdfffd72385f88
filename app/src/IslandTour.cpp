/*
 * Manages the island scenes and runs the visits to them, one island at a time. Each Island
 * collects its path dummies into timed paths when it is constructed; StartTour picks one, turns
 * the land and builds the camera path from the dummies' world positions. Update then evaluates
 * that curve, but the follower takes only its height and orientation, while the land is shifted
 * the opposite way in X and Y. IslandTour owns the islands, selects the next one, and forwards
 * calls to the current one, with neutral answers when there is none. The point queries and the fog
 * all go by the island's own tour time.
 */
#include "IslandTour.h"

#include "MariveloApp.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/LightSet.h"
#include "Engine/Log.h"
#include "Engine/Light.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Object.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"
#include "Engine/TextureMixer.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace
{
// Two decimal digits from 01 to 99 at the name's offset.
bool ReadTwoDigits(const std::string& strName, size_t uAt, unsigned& uValue)
{
    // The length test comes first so that both characters exist. The casts matter because isdigit
    // is undefined for a negative char.
    if (strName.size() < uAt + 2 || !isdigit(static_cast<unsigned char>(strName[uAt])) ||
        !isdigit(static_cast<unsigned char>(strName[uAt + 1])))
        return false;
    uValue = unsigned(strName[uAt] - '0') * 10u + unsigned(strName[uAt + 1] - '0');
    return uValue >= 1;
}
}

// Files one dummy under the numbers in its name: "Path_02_03_1.5" becomes point index 2 of path
// index 1 with a step of 1.5. The time is provisional until FinishIslandPaths has added up the
// steps.
void ParsePathDummy(Object* pObject, std::vector<IslandPath>& paths)
{
    const std::string& strName = pObject->GetName();
    unsigned p = 0, k = 0;
    float d = 0.0f;
    if (sscanf(strName.c_str(), "Path_%u_%u_%f", &p, &k, &d) < 3)
    {
        g_log.Printf("Can't parse dummy object name \"%s\"", strName.c_str());
        return;
    }
    // "%u" takes "-1" as 4294967295 and "00" as 0: both would index before the first path or
    // point. The numbers are read again as the two digits the names are made of.
    if (!ReadTwoDigits(strName, 5, p) || strName[7] != '_' || !ReadTwoDigits(strName, 8, k))
    {
        g_log.Printf("Path dummy \"%s\" ignored: path and point numbers run from 01 to 99\n", strName.c_str());
        return;
    }
    // Dummies may arrive in any order, so a high path number creates empty paths below it; the
    // constructor later leaves those out of the selection. A second dummy with the same two
    // numbers replaces the first one's values.
    if (paths.size() < p)
        paths.resize(p);
    PathPoint& point = paths[p - 1][k - 1];
    point.fStep = d;
    point.fTime = d;
    point.pDummy = pObject;
}

void UpdateDirtyMaterials(Scene* pScene)
{
    if (!pScene)
        return;
    for (auto it = pScene->MaterialsBegin(); it != pScene->MaterialsEnd(); ++it)
        if (it->second && it->second->IsDirty())
            it->second->UpdateEffect();
}

// Turns the steps into times since the start of the visit: steps of 2, 1.5 and 3 become times 2,
// 3.5 and 6.5. A path is cut at its first bad point, and good points behind it go as well, since
// their times would build on the missing one.
void FinishIslandPaths(std::vector<IslandPath>& paths, const std::string& strIsland)
{
    for (size_t i = 0; i < paths.size(); ++i)
    {
        IslandPath& path = paths[i];
        float fTime = 0.0f;
        unsigned uExpected = 0;
        for (auto it = path.begin(); it != path.end(); ++it, ++uExpected)
        {
            const char* szWhy = nullptr;
            // A gap leaves a point without the one its time is counted from; a step that is not
            // positive and finite breaks the time order of the camera path.
            if (it->first != uExpected)
                szWhy = "a gap before point";
            else if (!std::isfinite(it->second.fStep) || !(it->second.fStep > 0.0f))
                szWhy = "a bad time step at point";
            if (szWhy)
            {
                g_log.Printf("Island \"%s\": path %u ends at %s %u, %u point(s) dropped\n", strIsland.c_str(),
                             unsigned(i + 1), szWhy, it->first + 1, unsigned(std::distance(it, path.end())));
                path.erase(it, path.end());
                // Erasing invalidated the iterator, so the loop must not advance it.
                break;
            }
            fTime += it->second.fStep;
            it->second.fTime = fTime;
        }
    }
}

// The angle in radians from the +X axis to (x, y); (0, 5) gives about 1.571. StartTour rotates by
// its negative, which brings such a point round to (5, 0).
float PathTurnAngle(float x, float y)
{
    if (x == 0.0f && y == 0.0f)
        return 0.0f;
    return std::atan2(y, x);
}

Island::Island(Scene* pScene, Object* pFollower, const std::string& strName)
    : m_pScene(pScene), m_pFollower(pFollower), m_strName(strName)
{
    D3DXMatrixIdentity(&m_Turn);
    if (!m_pScene)
        return;
    // The lambda captures nothing and gets the address of m_Paths through the integer parameter.
    // The visit has to be complete before FinishIslandPaths, which can judge gaps only once all
    // points are in.
    m_pScene->ForEachObjectWithParam(
        "Path_.._.._.*", [](Object* pObject, intptr_t param) { ParsePathDummy(pObject, *reinterpret_cast<std::vector<IslandPath>*>(param)); },
        reinterpret_cast<intptr_t>(&m_Paths));
    FinishIslandPaths(m_Paths, m_strName);
    // The selector stores indices into m_Paths, so paths must not be removed or reordered after
    // this; a short path keeps its place but is not offered.
    for (size_t i = 0; i < m_Paths.size(); ++i)
    {
        // The point queries and the fog need a second-to-last point.
        if (m_Paths[i].size() >= 2)
            m_PathSelector.Add(int(i));
        else
            g_log.Printf("Island \"%s\": path %u has %u point(s) and is not offered\n", m_strName.c_str(),
                         unsigned(i + 1), unsigned(m_Paths[i].size()));
    }
    m_pLand = m_pScene->GetObject("Land", Object::KindNode);
    // PlaceLand overwrites the whole local matrix, so the height the land was loaded with is kept
    // here and put back with each move.
    if (m_pLand)
        m_fLandHeight = m_pLand->GetLocalMatrix()->_43;
    m_pProjCamera = m_pScene->GetCamera("Camera_proj01");
    if (!m_pProjCamera)
        g_log.Printf("Warning: Can't find projection camera on the island!\n");
}

// The island owns its particle systems, its smokes and its scene. The follower comes from outside
// and is left alone.
Island::~Island()
{
    for (ParticleSystem* pSystem : m_ParticleSystems)
        delete pSystem;
    for (Smoke* pSmoke : m_Smokes)
        delete pSmoke;
    delete m_pScene;
}

// Turns the land about its own origin first, then moves it against the travel (dx, dy). With
// offsets X 100 and Y 20 and a travel of (30, 5), the land ends up at X -130, Y 15.
void Island::PlaceLand(float dx, float dy)
{
    if (!m_pLand)
        return;
    D3DXMATRIX move, local;
    D3DXMatrixTranslation(&move, -m_fOffsetX - dx, m_fOffsetY - dy, m_fLandHeight);
    D3DXMatrixMultiply(&local, &m_Turn, &move);
    m_pLand->SetLocalMatrix(local);
}

// The order matters: the path decides the turn, the turn goes into PlaceLand, and BuildCameraPath
// reads the dummies' world positions with the land at zero travel. Building the curve before
// placing the land would use the placement left from an earlier visit.
void Island::StartTour()
{
    m_bActive = true;
    m_fTourTime = 0.0f;
    // With no path on offer, index 0 is only a placeholder: CurrentPath returns null for it, and
    // the turn stays zero.
    m_iCurrentPath = m_PathSelector.IsEmpty() ? 0 : m_PathSelector.Next();
    m_fTurnAngle = 0.0f;
    if (const IslandPath* pPath = CurrentPath())
    {
        const D3DXMATRIX& first = *pPath->begin()->second.pDummy->GetLocalMatrix();
        if (first._41 == 0.0f && first._42 == 0.0f)
            g_log.Printf("Island \"%s\": the first dummy of path %d sits at its parent's origin, no turn\n",
                         m_strName.c_str(), m_iCurrentPath + 1);
        m_fTurnAngle = PathTurnAngle(first._41, first._42);
    }
    D3DXMatrixRotationZ(&m_Turn, -m_fTurnAngle);
    PlaceLand(0.0f, 0.0f);
    BuildCameraPath();
    for (const TextureAnimation* pAnimation : {&m_ProjTexAnim, &m_WaterTexAnim})
        if (TextureMixer* pMixer = pAnimation->pMixer)
        {
            pMixer->m_fSpeedU0 = pAnimation->fSpeeds[0];
            pMixer->m_fSpeedV0 = pAnimation->fSpeeds[1];
            pMixer->m_fSpeedU1 = pAnimation->fSpeeds[2];
            pMixer->m_fSpeedV1 = pAnimation->fSpeeds[3];
        }
    // The projector camera is set through a static call, not per island, so each visit has to set
    // its own.
    ProjectionMap::SetProjectorCamera(m_pProjCamera);
    // The visit's first frame pays for the materials, not one of its later steady frames.
    UpdateDirtyMaterials(m_pScene);
}

void Island::BuildCameraPath()
{
    m_CameraPath.ClearPoints();
    // The land has just been given a new local matrix, and the world matrices read below must
    // reflect it.
    m_pScene->GetRoot()->UpdateHierarchy();
    D3DXMATRIX start;
    D3DXMatrixIdentity(&start);
    // Without the follower the boat's travel starts at the origin.
    m_CameraPath.AddPoint(0.0f, m_pFollower ? *m_pFollower->GetWorldMatrix() : start);
    if (m_iCurrentPath >= 0 && size_t(m_iCurrentPath) < m_Paths.size())
        for (const auto& entry : m_Paths[size_t(m_iCurrentPath)])
            m_CameraPath.AddPoint(entry.second.fTime, *entry.second.pDummy->GetWorldMatrix());
    m_CameraPath.BuildSegments();
}

void Island::Update(CDeviceManager* pManager, Camera* pCamera, float fDt)
{
    if (!m_bActive)
        return;
    if (m_WaterTexAnim.pMixer)
        m_WaterTexAnim.pMixer->Render(pManager->GetDevice());
    ApplyFog(pManager);
    // The clock advances only after the scene update, so the pose is taken one step ahead: at tour
    // time 10 with fDt 0.5 it is that of 10.5, while the fog above went by 10.
    const D3DXMATRIX m = m_CameraPath.GetMatrix(m_fTourTime + fDt);
    if (m_pFollower)
    {
        // The follower stays at X = Y = 0 and keeps the curve's height and orientation; PlaceLand
        // applies the X and Y travel to the land with the opposite sign.
        D3DXMATRIX follower = m;
        follower._41 = 0.0f;
        follower._42 = 0.0f;
        m_pFollower->SetLocalMatrix(follower);
    }
    PlaceLand(m._41, m._42);
    m_pScene->SetActiveCamera(pCamera);
    m_pScene->Update();
    m_fTourTime += fDt;
    StepParticles(fDt);
}

void Island::StepParticles(float fDt)
{
    D3DXMATRIX frame;
    D3DXMatrixIdentity(&frame);
    // Read after the scene update in Update, so that the particles go along with the land's shift
    // of this frame. Without a land they stay in world space.
    if (m_pLand)
        frame = *m_pLand->GetWorldMatrix();
    for (ParticleSystem* pSystem : m_ParticleSystems)
    {
        pSystem->SetTransform(frame);
        pSystem->Update(fDt);
        pSystem->Render();
    }
    for (Smoke* pSmoke : m_Smokes)
    {
        pSmoke->SetTransform(frame);
        pSmoke->Update(fDt);
        pSmoke->RenderLocal();
    }
}

void Island::ApplyFog(CDeviceManager* pManager)
{
    if (!m_bFogSet)
        return;
    const IslandPath* pPath = CurrentPath();
    // m_Fog applies from the first to the second-to-last point, both included: with point times 5,
    // 12, 20 and 30 that is from 5 to 20, and m_PreviewFog applies before and after. CurrentPath
    // promises two points, so the step back from the last one is valid.
    const bool bInner = pPath && pPath->begin()->second.fTime <= m_fTourTime &&
                        m_fTourTime <= std::next(pPath->rbegin())->second.fTime;
    EnableVertexFog(pManager, bInner ? m_Fog : m_PreviewFog);
}

// Tries the continuous name first: number 3 looks for "Camera_p_c03", then "Camera_p_03".
// bContinuous is written in either case and is true only when the first name was found; the result
// is null when the scene has neither.
Camera* Island::GetPathCamera(unsigned uNumber, bool& bContinuous)
{
    char szName[32];
    snprintf(szName, sizeof szName, "Camera_p_c%02u", uNumber);
    Camera* pCamera = m_pScene->GetCamera(szName);
    bContinuous = pCamera != nullptr;
    if (pCamera)
        return pCamera;
    snprintf(szName, sizeof szName, "Camera_p_%02u", uNumber);
    return m_pScene->GetCamera(szName);
}

Camera* Island::GetStartCamera(unsigned uNumber)
{
    char szName[32];
    snprintf(szName, sizeof szName, "Camera_s_%02u", uNumber);
    return m_pScene->GetCamera(szName);
}

// Null unless the chosen path has at least two points. The queries below and ApplyFog rely on this
// when they dereference the first and second-to-last points without a check of their own.
const IslandPath* Island::CurrentPath() const
{
    if (m_iCurrentPath < 0 || size_t(m_iCurrentPath) >= m_Paths.size() || m_Paths[size_t(m_iCurrentPath)].size() < 2)
        return nullptr;
    return &m_Paths[size_t(m_iCurrentPath)];
}

bool Island::IsBeforeFirstPoint() const
{
    const IslandPath* pPath = CurrentPath();
    return pPath && pPath->begin()->second.fTime > m_fTourTime;
}

// Strictly later, so at exactly that point's time the answer is still false, in step with the
// inclusive end of the inner fog.
bool Island::IsPastSecondToLastPoint() const
{
    const IslandPath* pPath = CurrentPath();
    return pPath && m_fTourTime > std::next(pPath->rbegin())->second.fTime;
}

bool Island::IsPastLastPoint() const
{
    const IslandPath* pPath = CurrentPath();
    return pPath && m_fTourTime > pPath->rbegin()->second.fTime;
}

// Negative once the point has been passed. With point times 2, 3.5 and 6.5 and a tour time of 4,
// the three time queries give -2, -0.5 and 2.5. Without a path they give 0, which alone does not
// tell a point just reached from no path.
float Island::TimeToFirstPoint() const
{
    const IslandPath* pPath = CurrentPath();
    return pPath ? pPath->begin()->second.fTime - m_fTourTime : 0.0f;
}

float Island::TimeToSecondToLastPoint() const
{
    const IslandPath* pPath = CurrentPath();
    return pPath ? std::next(pPath->rbegin())->second.fTime - m_fTourTime : 0.0f;
}

float Island::TimeToLastPoint() const
{
    const IslandPath* pPath = CurrentPath();
    return pPath ? pPath->rbegin()->second.fTime - m_fTourTime : 0.0f;
}

IslandTour::IslandTour(CDeviceManager* pDeviceManager, Object* pFollower)
    : m_pDeviceManager(pDeviceManager), m_pFollower(pFollower)
{
}

// Deletes the islands, and with them their scenes, then the scenes that were parsed but never
// claimed by AddIsland.
IslandTour::~IslandTour()
{
    for (Island* pIsland : m_islands)
        delete pIsland;
    for (auto& entry : m_parsedScenes)
        delete entry.second;
}

int IslandTour::ParseIsland(const std::string& strPackName)
{
    // A reference into the map: an unknown name inserts a null entry, which the assignment below
    // fills. Parsing the same pack again reuses its scene.
    Scene*& pScene = m_parsedScenes[strPackName];
    if (!pScene)
        pScene = new Scene(nullptr);
    return pScene->ParseSceneFile(strPackName);
}

bool IslandTour::AddIsland(const std::string& strPackName, float fOffsetY, Scene::CLoadingProgressHandler* pHandler,
                           float fOffsetX)
{
    if (m_nameToIndex.count(strPackName))
    {
        g_log.Printf("Island \"%s\" is already in the tour\n", strPackName.c_str());
        return false;
    }
    Scene* pScene = nullptr;
    auto parsed = m_parsedScenes.find(strPackName);
    if (parsed != m_parsedScenes.end())
    {
        pScene = parsed->second;
        // Taking the scene out of the map hands over its ownership; if it stayed, the destructor
        // would delete it a second time.
        m_parsedScenes.erase(parsed);
    }
    else
        pScene = new Scene(nullptr);
    pScene->Load(strPackName, pHandler);
    if (pScene->GetObjectCount() == 0)
    {
        g_log.Printf("Island \"%s\" left out of the tour: its pack gave no object\n", strPackName.c_str());
        delete pScene;
        return false;
    }
    g_log.Printf("Scene pack \"%s\" loaded: %d objects\n", strPackName.c_str(), pScene->GetObjectCount());
    return AddIslandScene(strPackName, pScene, fOffsetY, fOffsetX);
}

// On success the new island takes over the scene. When the name is already taken the scene is
// neither used nor deleted and stays with the caller.
bool IslandTour::AddIslandScene(const std::string& strPackName, Scene* pScene, float fOffsetY, float fOffsetX)
{
    if (m_nameToIndex.count(strPackName))
    {
        g_log.Printf("Island \"%s\" is already in the tour\n", strPackName.c_str());
        return false;
    }
    Island* pIsland = new Island(pScene, m_pFollower, strPackName);
    pScene->DisableLights();
    pIsland->SetOffset(fOffsetX, fOffsetY);
    // Taken before the push_back below, so it is the position the island is about to get. An
    // island that cannot be visited is stored as well, which keeps the indices in line with
    // m_islands; it is merely not offered to the selector.
    const int iIndex = GetIslandCount();
    m_nameToIndex[strPackName] = iIndex;
    m_indexToName[iIndex] = strPackName;
    if (pIsland->IsVisitable())
        m_IslandSelector.Add(iIndex);
    else
        g_log.Printf("Island \"%s\" is never visited: it has no \"Land\" or no path of two points\n",
                     strPackName.c_str());
    m_islands.push_back(pIsland);
    return true;
}

Island* IslandTour::GetIsland(const std::string& strPackName) const
{
    auto it = m_nameToIndex.find(strPackName);
    return it == m_nameToIndex.end() ? nullptr : m_islands[size_t(it->second)];
}

Island* IslandTour::GetIslandAt(int iIndex) const
{
    return iIndex >= 0 && iIndex < GetIslandCount() ? m_islands[size_t(iIndex)] : nullptr;
}

// Reaches only the islands added so far; one added later needs another call.
void IslandTour::ShareLightSet(LightSet* pLightSet)
{
    for (Island* pIsland : m_islands)
        pIsland->GetScene()->SetLightSet(pLightSet);
}

bool IslandTour::NextIsland()
{
    if (m_IslandSelector.IsEmpty())
    {
        if (!m_bReportedNoIsland)
            g_log.Printf("Island tour: no island to visit\n");
        m_bReportedNoIsland = true;
        return false;
    }
    // The old lights go off before the index changes and before the new ones go on. If the
    // selector picks the same island again, this order leaves its lights on.
    if (Island* pOld = GetCurrentIsland())
        pOld->GetScene()->DisableLights();
    m_iCurrent = m_IslandSelector.Next();
    Island* pIsland = GetCurrentIsland();
    pIsland->GetScene()->EnableLights();
    pIsland->StartTour();
    g_log.Printf("Island tour: visiting \"%s\" along path %d\n", GetCurrentName().c_str(), pIsland->GetCurrentPath() + 1);
    return true;
}

void IslandTour::Stop()
{
    if (Island* pIsland = GetCurrentIsland())
        pIsland->GetScene()->DisableLights();
    // No island has index -1, so GetCurrentName returns an empty string from here until the next
    // NextIsland.
    m_iCurrent = -1;
}

void IslandTour::Update(float fDt, Camera* pCamera)
{
    if (Island* pIsland = GetCurrentIsland())
        pIsland->Update(m_pDeviceManager, pCamera, fDt);
}

void IslandTour::ApplyFog()
{
    if (Island* pIsland = GetCurrentIsland())
        pIsland->ApplyFog(m_pDeviceManager);
}

std::string IslandTour::GetCurrentName() const
{
    auto it = m_indexToName.find(m_iCurrent);
    return it == m_indexToName.end() ? std::string() : it->second;
}

void IslandTour::SetTourTime(float fSeconds)
{
    if (Island* pIsland = GetCurrentIsland())
        pIsland->SetTourTime(fSeconds);
}

Camera* IslandTour::GetPathCamera(unsigned uNumber, bool& bContinuous) const
{
    // Set here because no island may be current, and then nothing else would write the caller's
    // flag.
    bContinuous = false;
    Island* pIsland = GetCurrentIsland();
    return pIsland ? pIsland->GetPathCamera(uNumber, bContinuous) : nullptr;
}

Camera* IslandTour::GetStartCamera(unsigned uNumber) const
{
    Island* pIsland = GetCurrentIsland();
    return pIsland ? pIsland->GetStartCamera(uNumber) : nullptr;
}

// Defines a const member that forwards to the current island's method of the same name, or returns
// NONE without one. IsPastLastPoint is therefore false and TimeToLastPoint 0 between visits, the
// same values an island without a usable path gives.
#define MARIVELO_CURRENT_QUERY(TYPE, NAME, NONE)        \
    TYPE IslandTour::NAME() const                       \
    {                                                   \
        Island* pIsland = GetCurrentIsland();           \
        return pIsland ? pIsland->NAME() : NONE;        \
    }
MARIVELO_CURRENT_QUERY(bool, IsBeforeFirstPoint, false)
MARIVELO_CURRENT_QUERY(bool, IsPastSecondToLastPoint, false)
MARIVELO_CURRENT_QUERY(bool, IsPastLastPoint, false)
MARIVELO_CURRENT_QUERY(float, TimeToFirstPoint, 0.0f)
MARIVELO_CURRENT_QUERY(float, TimeToSecondToLastPoint, 0.0f)
MARIVELO_CURRENT_QUERY(float, TimeToLastPoint, 0.0f)
#undef MARIVELO_CURRENT_QUERY
