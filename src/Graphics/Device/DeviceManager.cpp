// The state caches and their nesting levels.
#include "Engine/DeviceManager.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"
#include "Graphics/Device/DeviceStateTable.h"

#include <cstring>

namespace
{
const unsigned Levels = CDeviceManager::MaxNestingLevels + 1;

// One cache entry against the device's value: true when the device must be given the cached
// start value (it holds another or would not say); an entry without a start value takes the
// device's, when the device gave one.
bool Agree(DWORD& dwCached, bool bStartValue, bool bRead, DWORD dwDevice)
{
    if (bStartValue)
        return !bRead || dwDevice != dwCached;
    if (bRead)
        dwCached = dwDevice;
    return false;
}
} // namespace

D3DCAPS9 g_deviceCaps;

CDeviceManager::TStateKind::TStateKind(unsigned uEntryCount)
    : uEntries(uEntryCount), values(uEntryCount, 0), changed(Levels * uEntryCount, 0),
      undo(Levels * (uEntryCount + 1), TStateRecord{0, 0, 0}), fill{}
{
}

CDeviceManager::CDeviceManager()
    : m_textureStates(TextureStageCount * TextureStateTypeCount), m_samplerStates(SamplerCount * SamplerStateTypeCount),
      m_renderStates(RenderStateCount)
{
    ClearLightSlots();
}

CDeviceManager::~CDeviceManager() = default;

void CDeviceManager::SetDevice(IDirect3DDevice9* pDevice)
{
    if (pDevice != m_pDevice)
        ChangeDeviceObjects();
    m_pDevice = pDevice;
    LoadRenderStates();
    LoadTextureStageStates();
    LoadSamplerStates();
    ClearLightSlots();
}

// A created or reset device has every light off and none set: slots that still said "on" would
// swallow the next LightEnable and leave the light off on the device.
void CDeviceManager::ClearLightSlots()
{
    for (TLightSlot& slot : m_lights)
    {
        std::memset(&slot, 0, sizeof(slot));
        slot.enabled = FALSE;
        slot.light.Type = D3DLIGHT_POINT;
    }
    m_iEnabledLights = 0;
}

// The table is the start state the renderer is written for, so the device gets it where its own
// defaults differ (Wine's FOGSTART, POINTSCALE_B and POINTSCALE_C do); a device
// that holds it already is not called. States outside the table have no value of ours: the cache
// takes the device's, which after a reset is the device's default again rather than what was
// cached before.
void CDeviceManager::LoadRenderStates()
{
    bool bStart[RenderStateCount] = {};
    for (const TRenderStateEntry& entry : g_renderStateTable)
    {
        bStart[entry.state] = !StartsWithDeviceValue(entry.state);
        m_renderStates.values[entry.state] = entry.dwDefault;
    }
    for (DWORD r = 0; m_pDevice && r < RenderStateCount; ++r)
    {
        DWORD dwDevice = 0;
        const bool bRead =
            SUCCEEDED(DX_CHECK(m_pDevice->GetRenderState(static_cast<D3DRENDERSTATETYPE>(r), &dwDevice)));
        if (Agree(m_renderStates.values[r], bStart[r], bRead, dwDevice))
            ForwardRenderState(r, m_renderStates.values[r]);
    }
}

void CDeviceManager::LoadTextureStageStates()
{
    bool bStart[TextureStateTypeCount] = {};
    for (const TTextureStageStateEntry& entry : g_textureStageStateTable)
        bStart[entry.type] = true;
    for (DWORD s = 0; s < TextureStageCount; ++s)
    {
        DWORD* pStage = &m_textureStates.values[s * TextureStateTypeCount];
        for (const TTextureStageStateEntry& entry : g_textureStageStateTable)
            pStage[entry.type] = GetTextureStageDefault(s, entry);
        for (DWORD t = 0; m_pDevice && t < TextureStateTypeCount; ++t)
        {
            DWORD dwDevice = 0;
            const bool bRead = SUCCEEDED(
                DX_CHECK(m_pDevice->GetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(t), &dwDevice)));
            if (Agree(pStage[t], bStart[t], bRead, dwDevice))
                ForwardTextureStageState(s, t, pStage[t]);
        }
    }
}

void CDeviceManager::LoadSamplerStates()
{
    for (DWORD s = 0; s < SamplerCount; ++s)
    {
        DWORD* pSampler = &m_samplerStates.values[s * SamplerStateTypeCount];
        for (DWORD t = D3DSAMP_ADDRESSU; t < SamplerStateTypeCount; ++t)
            pSampler[t] = g_samplerStateDefaults[t];
        // Type 0 is no state and has no start value; a device that answers for it is mirrored.
        for (DWORD t = 0; m_pDevice && t < SamplerStateTypeCount; ++t)
        {
            DWORD dwDevice = 0;
            const bool bRead =
                SUCCEEDED(DX_CHECK(m_pDevice->GetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t), &dwDevice)));
            if (Agree(pSampler[t], t != 0, bRead, dwDevice))
                ForwardSamplerState(s, t, pSampler[t]);
        }
    }
}

void CDeviceManager::ForwardRenderState(DWORD dwState, DWORD dwValue)
{
    if (m_pDevice)
        DX_CHECK(m_pDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(dwState), dwValue));
}

void CDeviceManager::ForwardTextureStageState(DWORD dwStage, DWORD dwType, DWORD dwValue)
{
    if (m_pDevice)
        DX_CHECK(m_pDevice->SetTextureStageState(dwStage, static_cast<D3DTEXTURESTAGESTATETYPE>(dwType), dwValue));
}

void CDeviceManager::ForwardSamplerState(DWORD dwSampler, DWORD dwType, DWORD dwValue)
{
    if (m_pDevice)
        DX_CHECK(m_pDevice->SetSamplerState(dwSampler, static_cast<D3DSAMPLERSTATETYPE>(dwType), dwValue));
}

D3DCAPS9* CDeviceManager::GetDeviceCaps()
{
    if (!m_pDevice)
    {
        g_log.Printf("GetDeviceCaps: no device\n");
        std::memset(&g_deviceCaps, 0, sizeof(g_deviceCaps));
        return &g_deviceCaps;
    }
    if (FAILED(DX_CHECK(m_pDevice->GetDeviceCaps(&g_deviceCaps))))
        std::memset(&g_deviceCaps, 0, sizeof(g_deviceCaps));
    return &g_deviceCaps;
}

void CDeviceManager::Record(TStateKind& kind, unsigned uEntry, DWORD dwIndex, DWORD dwType)
{
    BYTE& flag = kind.changed[m_uLevel * kind.uEntries + uEntry];
    if (flag)
        return;
    flag = 1;
    // Each entry is recorded at most once per level, so the fill stays within the list.
    kind.undo[m_uLevel * (kind.uEntries + 1) + kind.fill[m_uLevel]++] =
        TStateRecord{dwIndex, dwType, kind.values[uEntry]};
}

void CDeviceManager::ChangeRenderState(D3DRENDERSTATETYPE state, DWORD dwValue)
{
    const unsigned uEntry = static_cast<unsigned>(state);
    if (uEntry >= RenderStateCount)
    {
        g_log.Printf("SetRenderState: state %u out of range\n", uEntry);
        return;
    }
    if (m_renderStates.values[uEntry] == dwValue)
        return;
    Record(m_renderStates, uEntry, uEntry, 0);
    ForwardRenderState(uEntry, dwValue);
    m_renderStates.values[uEntry] = dwValue;
}

void CDeviceManager::ChangeTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue)
{
    const unsigned uType = static_cast<unsigned>(type);
    if (dwStage >= TextureStageCount || uType >= TextureStateTypeCount)
    {
        g_log.Printf("SetTextureStageState: stage %lu, type %u out of range\n", dwStage, uType);
        return;
    }
    const unsigned uEntry = dwStage * TextureStateTypeCount + uType;
    if (m_textureStates.values[uEntry] == dwValue)
        return;
    Record(m_textureStates, uEntry, dwStage, uType);
    ForwardTextureStageState(dwStage, uType, dwValue);
    m_textureStates.values[uEntry] = dwValue;
}

void CDeviceManager::ChangeSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue)
{
    const unsigned uType = static_cast<unsigned>(type);
    if (dwSampler >= SamplerCount || uType >= SamplerStateTypeCount)
    {
        g_log.Printf("SetSamplerState: sampler %lu, type %u out of range\n", dwSampler, uType);
        return;
    }
    const unsigned uEntry = dwSampler * SamplerStateTypeCount + uType;
    if (m_samplerStates.values[uEntry] == dwValue)
        return;
    Record(m_samplerStates, uEntry, dwSampler, uType);
    ForwardSamplerState(dwSampler, uType, dwValue);
    m_samplerStates.values[uEntry] = dwValue;
}

DWORD CDeviceManager::GetRenderState(D3DRENDERSTATETYPE state) const
{
    const unsigned uEntry = static_cast<unsigned>(state);
    if (uEntry >= RenderStateCount)
    {
        g_log.Printf("GetRenderState: state %u out of range\n", uEntry);
        return 0;
    }
    return m_renderStates.values[uEntry];
}

DWORD CDeviceManager::GetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type) const
{
    const unsigned uType = static_cast<unsigned>(type);
    if (dwStage >= TextureStageCount || uType >= TextureStateTypeCount)
    {
        g_log.Printf("GetTextureStageState: stage %lu, type %u out of range\n", dwStage, uType);
        return 0;
    }
    return m_textureStates.values[dwStage * TextureStateTypeCount + uType];
}

DWORD CDeviceManager::GetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type) const
{
    const unsigned uType = static_cast<unsigned>(type);
    if (dwSampler >= SamplerCount || uType >= SamplerStateTypeCount)
    {
        g_log.Printf("GetSamplerState: sampler %lu, type %u out of range\n", dwSampler, uType);
        return 0;
    }
    return m_samplerStates.values[dwSampler * SamplerStateTypeCount + uType];
}

// A level's change flags are cleared as its pop walks the undo list, so a level opens with every
// flag clear: only the fill starts again. Clearing the whole level on each push cost a few hundred
// bytes of writes per drawn pass.
void CDeviceManager::ClearLevel(TStateKind& kind)
{
    kind.fill[m_uLevel] = 0;
}

void CDeviceManager::PushStates()
{
    if (m_uLevel >= MaxNestingLevels)
    {
        // The bracket still has to be matched by its pop; its changes stay with the deepest
        // level and come back when that level closes.
        g_log.Printf("PushStates: more than %u levels open\n", MaxNestingLevels);
        ++m_uExcessPushes;
        return;
    }
    ++m_uLevel;
    ClearLevel(m_renderStates);
    ClearLevel(m_textureStates);
    ClearLevel(m_samplerStates);
}

void CDeviceManager::PopStates()
{
    if (m_uExcessPushes > 0)
    {
        --m_uExcessPushes;
        return;
    }
    if (m_uLevel == 0)
    {
        g_log.Printf("PopStates: no open level\n");
        return;
    }
    PopRenderStates();
    PopTextureStageStates();
    PopSamplerStates();
    --m_uLevel;
}

void CDeviceManager::PopRenderStates()
{
    const unsigned uLevelStart = m_uLevel * m_renderStates.uEntries;
    const TStateRecord* pRecord = &m_renderStates.undo[m_uLevel * (RenderStateCount + 1)];
    for (unsigned i = 0; i < m_renderStates.fill[m_uLevel]; ++i, ++pRecord)
    {
        const unsigned uEntry = pRecord->index;
        m_renderStates.changed[uLevelStart + uEntry] = 0;
        DWORD& dwCached = m_renderStates.values[uEntry];
        if (dwCached == pRecord->value)
            continue;
        ForwardRenderState(pRecord->index, pRecord->value);
        dwCached = pRecord->value;
    }
}

void CDeviceManager::PopTextureStageStates()
{
    const unsigned uLevelStart = m_uLevel * m_textureStates.uEntries;
    const TStateRecord* pRecord = &m_textureStates.undo[m_uLevel * (m_textureStates.uEntries + 1)];
    for (unsigned i = 0; i < m_textureStates.fill[m_uLevel]; ++i, ++pRecord)
    {
        const unsigned uEntry = pRecord->index * TextureStateTypeCount + pRecord->type;
        m_textureStates.changed[uLevelStart + uEntry] = 0;
        DWORD& dwCached = m_textureStates.values[uEntry];
        if (dwCached == pRecord->value)
            continue;
        ForwardTextureStageState(pRecord->index, pRecord->type, pRecord->value);
        dwCached = pRecord->value;
    }
}

void CDeviceManager::PopSamplerStates()
{
    const unsigned uLevelStart = m_uLevel * m_samplerStates.uEntries;
    const TStateRecord* pRecord = &m_samplerStates.undo[m_uLevel * (m_samplerStates.uEntries + 1)];
    for (unsigned i = 0; i < m_samplerStates.fill[m_uLevel]; ++i, ++pRecord)
    {
        const unsigned uEntry = pRecord->index * SamplerStateTypeCount + pRecord->type;
        m_samplerStates.changed[uLevelStart + uEntry] = 0;
        DWORD& dwCached = m_samplerStates.values[uEntry];
        if (dwCached == pRecord->value)
            continue;
        ForwardSamplerState(pRecord->index, pRecord->type, pRecord->value);
        dwCached = pRecord->value;
    }
}
