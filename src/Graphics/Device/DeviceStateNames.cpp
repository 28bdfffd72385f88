// State names and the state-cache self test of the render device wrapper.
#include "Engine/DeviceManager.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Graphics/Device/DeviceStateTable.h"

#include <cstdlib>

namespace
{
// Float states travel to Direct3D as the bits of the float inside a DWORD. With a RAND_MAX of
// 32767 the values run from 0.0 to 1.0.
DWORD RandomFloatBits()
{
    return FloatBits(static_cast<float>(rand()) / 32767.0f);
}

// Kinds that start at 1 belong to Direct3D enumerations without a zero member. VALUE_CMP also
// serves the stencil operations, since both enumerations run from 1 to 8.
DWORD RandomValue(EStateValueKind kind)
{
    switch (kind)
    {
    case VALUE_BOOL: return rand() % 2;
    case VALUE_MODE3: return 1 + rand() % 3;
    case VALUE_BLEND: return 1 + rand() % 13;
    case VALUE_CMP: return 1 + rand() % 8;
    case VALUE_BLENDOP: return 1 + rand() % 5;
    case VALUE_DEPTHBIAS: return rand() % 17;
    case VALUE_FLOAT: return RandomFloatBits();
    case VALUE_ANY: return static_cast<DWORD>(rand());
    case VALUE_SMALL: return rand() % 4;
    case VALUE_TOP: return 1 + rand() % 24;
    case VALUE_ARG: return rand() % 5;
    case VALUE_INDEX: return rand() % 8;
    }
    return 0;
}
} // namespace

// Only the self test asks for names, so a walk over the table is quick enough.
std::string GetRenderStateName(D3DRENDERSTATETYPE state)
{
    const TRenderStateEntry* pEntry = FindRenderStateEntry(state);
    return pEntry ? pEntry->szName : "";
}

std::string GetTextureStageStateName(D3DTEXTURESTAGESTATETYPE type)
{
    const TTextureStageStateEntry* pEntry = FindTextureStageStateEntry(type);
    return pEntry ? pEntry->szName : "";
}

// Writes one random state through the manager, then compares the cache with the device's own
// answer. It uses m_pDevice unchecked, so TestStateCache tests for a device first. A mismatch is
// logged and the run goes on.
void CDeviceManager::TestTextureStageState()
{
    const DWORD dwStage = rand() % 4;
    const TTextureStageStateEntry& entry = g_textureStageStateTable[rand() % TextureStageStateTableSize];
    SetTextureStageState(dwStage, entry.type, RandomValue(entry.kind));
    DWORD dwDevice = 0;
    DX_CHECK(m_pDevice->GetTextureStageState(dwStage, entry.type, &dwDevice));
    const DWORD dwCached = GetTextureStageState(dwStage, entry.type);
    if (dwCached != dwDevice)
        g_log.Printf("Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %i; "
                     "DeviceValue: %i)\n",
                     static_cast<unsigned>(dwStage), entry.szName, static_cast<int>(dwCached),
                     static_cast<int>(dwDevice));
}

void CDeviceManager::TestRenderState()
{
    const TRenderStateEntry& entry = g_renderStateTable[rand() % RenderStateTableSize];
    SetRenderState(entry.state, RandomValue(entry.kind));
    DWORD dwDevice = 0;
    DX_CHECK(m_pDevice->GetRenderState(entry.state, &dwDevice));
    const DWORD dwCached = GetRenderState(entry.state);
    if (dwCached != dwDevice)
        g_log.Printf("Error: RenderState values not equal(State: %s; ManagerValue: %i; DeviceValue: %i)\n",
                     entry.szName, static_cast<int>(dwCached), static_cast<int>(dwDevice));
}

// Values written while none of the test's own levels is open stay in force afterwards, so a caller
// who wants its states back must bracket the call with PushStates and PopStates.
void CDeviceManager::TestStateCache(unsigned uPasses)
{
    if (!m_pDevice)
    {
        g_log.Printf("TestStateCache: no device\n");
        return;
    }
    unsigned uOpened = 0;
    for (unsigned uPass = 0; uPass < uPasses; ++uPass)
    {
        for (int i = 0; i < 5000; ++i)
        {
            if (rand() % 2)
                TestTextureStageState();
            else
                TestRenderState();
        }
        // About one pass in ten goes on to change the nesting, so a level usually collects many
        // thousands of writes before it closes.
        if (rand() % 10 != 0)
            continue;
        if (rand() % 2)
        {
            // The test's own count caps the pushes at nine and keeps the pops below from closing a
            // level that the caller opened.
            if (uOpened < 9)
            {
                PushStates();
                ++uOpened;
            }
        }
        else if (uOpened > 0)
        {
            PopStates();
            --uOpened;
        }
    }
    // Leave the nesting as the test found it.
    for (; uOpened > 0; --uOpened)
        PopStates();
}
