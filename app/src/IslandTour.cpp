#include "IslandTour.h"

#include "Engine/LightSet.h"
#include "Engine/Log.h"
#include "Engine/Light.h"
#include "Engine/Object.h"

Island::Island(Scene* pScene, Object* pFollower) : m_pScene(pScene), m_pFollower(pFollower)
{
    if (!m_pScene)
        return;
    m_pLand = m_pScene->GetObject("Land", Object::KindNode);
    if (m_pLand)
        m_fLandHeight = m_pLand->GetLocalMatrix()->_43;
}

Island::~Island()
{
    delete m_pScene;
}

IslandTour::IslandTour(CDeviceManager* pDeviceManager, Object* pFollower)
    : m_pDeviceManager(pDeviceManager), m_pFollower(pFollower)
{
}

IslandTour::~IslandTour()
{
    for (Island* pIsland : m_islands)
        delete pIsland;
    for (auto& entry : m_parsedScenes)
        delete entry.second;
}

int IslandTour::ParseIsland(const std::string& strPackName)
{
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
    Island* pIsland = new Island(pScene, m_pFollower);
    pScene->DisableLights();
    pIsland->SetOffset(fOffsetX, fOffsetY);
    const int iIndex = GetIslandCount();
    m_nameToIndex[strPackName] = iIndex;
    m_indexToName[iIndex] = strPackName;
    // The island selector of the visiting side takes the index here.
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

void IslandTour::ShareLightSet(LightSet* pLightSet)
{
    for (Island* pIsland : m_islands)
        pIsland->GetScene()->SetLightSet(pLightSet);
}
