#include "Engine/EffectManager.h"

#include "Engine/Storage.h"

#include <algorithm>

EffectUpdateObserver::EffectUpdateObserver()
{
    EffectManager::GetInstance(Storage::CMainStorage::GetInstance())->AddObserver(this);
}

EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver&) : EffectUpdateObserver() {}

EffectUpdateObserver::~EffectUpdateObserver()
{
    // Scenes and materials held by statics go after the manager at exit; a new manager made
    // for them here would read the storage while it is being torn down.
    if (EffectManager* pManager = EffectManager::PeekInstance())
        pManager->RemoveObserver(this);
}

void EffectUpdateManager::AddObserver(EffectUpdateObserver* pObserver)
{
    m_observers.push_back(pObserver);
}

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* pObserver)
{
    m_observers.remove(pObserver);
}

void EffectUpdateManager::NotifyObservers(const EffectPtr& pEffect)
{
    // An observer's reaction may delete other observers (a scene its materials) or add new
    // ones, so the round runs over a copy and skips whoever left the list meanwhile.
    const std::vector<EffectUpdateObserver*> round(m_observers.begin(), m_observers.end());
    for (EffectUpdateObserver* pObserver : round)
    {
        if (std::find(m_observers.begin(), m_observers.end(), pObserver) != m_observers.end())
            pObserver->OnEffectUpdated(pEffect);
    }
}
