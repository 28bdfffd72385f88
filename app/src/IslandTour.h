// The island tour: the three island packs, each in a scene of its own, visited one at a time
// while the boat of the main scene stays put.
//
// This file holds the loading side: the tour makes a scene per island pack, loads it, keeps it
// with its island record and lends all island scenes the main scene's light set. The tour owns
// its islands and their scenes; it must be deleted before the main scene, whose light set the
// island scenes use (the product deletes it in DeleteSceneObjects, while the device and the main
// scene still exist). Main thread only.
#pragma once

#include "Engine/Scene.h"

#include <d3dx9.h>

#include <map>
#include <string>
#include <vector>

class CDeviceManager;
class LightSet;
class Object;

class Island
{
public:
    // The island takes the scene over and deletes it with itself. pFollower (not owned) is the
    // object that carries the boat; either may be null.
    Island(Scene* pScene, Object* pFollower);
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

private:
    Scene* m_pScene;
    Object* m_pFollower;
    Object* m_pLand = nullptr;
    float m_fLandHeight = 0.0f;
    float m_fOffsetX = 0.0f;
    float m_fOffsetY = 0.0f;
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
    // Null for a name that was not added.
    Island* GetIsland(const std::string& strPackName) const;
    int GetIslandCount() const { return static_cast<int>(m_islands.size()); }
    Island* GetIslandAt(int iIndex) const;
    // Every island scene gives up its own light set for the given one (not owned).
    void ShareLightSet(LightSet* pLightSet);
    // The object the islands added from now on carry (not owned).
    void SetFollower(Object* pFollower) { m_pFollower = pFollower; }
    int GetCurrentIndex() const { return m_iCurrent; }

private:
    CDeviceManager* m_pDeviceManager;
    Object* m_pFollower;
    std::vector<Island*> m_islands;
    std::map<std::string, int> m_nameToIndex;
    std::map<int, std::string> m_indexToName;
    // Scenes parsed by ParseIsland and not yet loaded (owned).
    std::map<std::string, Scene*> m_parsedScenes;
    int m_iCurrent = -1;
};
