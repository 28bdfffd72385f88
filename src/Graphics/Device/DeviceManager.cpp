// The state caches and their nesting levels.
#include "Engine/DeviceManager.h"

#include "Engine/Log.h"
#include "Graphics/Device/DeviceStateTable.h"

#include <cstring>

namespace
{
const unsigned Levels = CDeviceManager::MaxNestingLevels + 1;

const DWORD SamplerDefaults[CDeviceManager::SamplerStateTypeCount] = {
    0,                // unused type 0
    D3DTADDRESS_WRAP, // ADDRESSU
    D3DTADDRESS_WRAP, // ADDRESSV
    D3DTADDRESS_WRAP, // ADDRESSW
    0,                // BORDERCOLOR
    D3DTEXF_POINT,    // MAGFILTER
    D3DTEXF_POINT,    // MINFILTER
    D3DTEXF_NONE,     // MIPFILTER
    0,                // MIPMAPLODBIAS
    0,                // MAXMIPLEVEL
    0x3F800000,       // MAXANISOTROPY: the bit pattern of 1.0, as the caches have always held it
    0,                // SRGBTEXTURE
    0,                // ELEMENTINDEX
    0,                // DMAPOFFSET
};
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
    for (TLightSlot& slot : m_lights)
    {
        std::memset(&slot, 0, sizeof(slot));
        slot.enabled = FALSE;
        slot.light.Type = D3DLIGHT_POINT;
    }
}

CDeviceManager::~CDeviceManager() = default;

void CDeviceManager::SetDevice(IDirect3DDevice9* pDevice)
{
    m_pDevice = pDevice;
    LoadDefaultStates();
}

void CDeviceManager::LoadDefaultStates()
{
    for (const TRenderStateEntry& entry : g_renderStateTable)
        m_renderStates.values[entry.state] = entry.dwDefault;

    for (DWORD s = 0; s < TextureStageCount; ++s)
    {
        DWORD* pStage = &m_textureStates.values[s * TextureStateTypeCount];
        pStage[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        pStage[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        pStage[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        pStage[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        pStage[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        pStage[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        pStage[D3DTSS_BUMPENVMAT00] = 0;
        pStage[D3DTSS_BUMPENVMAT01] = 0;
        pStage[D3DTSS_BUMPENVMAT10] = 0;
        pStage[D3DTSS_BUMPENVMAT11] = 0;
        pStage[D3DTSS_TEXCOORDINDEX] = s;
        pStage[D3DTSS_BUMPENVLSCALE] = 0;
        pStage[D3DTSS_BUMPENVLOFFSET] = 0;
        pStage[D3DTSS_TEXTURETRANSFORMFLAGS] = 0;
        pStage[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        pStage[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        pStage[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }

    for (DWORD s = 0; s < SamplerCount; ++s)
        for (DWORD t = D3DSAMP_ADDRESSU; t < SamplerStateTypeCount; ++t)
            m_samplerStates.values[s * SamplerStateTypeCount + t] = SamplerDefaults[t];
}

D3DCAPS9* CDeviceManager::GetDeviceCaps()
{
    if (!m_pDevice)
    {
        g_log.Printf("GetDeviceCaps: no device\n");
        std::memset(&g_deviceCaps, 0, sizeof(g_deviceCaps));
        return &g_deviceCaps;
    }
    m_pDevice->GetDeviceCaps(&g_deviceCaps);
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

void CDeviceManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD dwValue)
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
    m_pDevice->SetRenderState(state, dwValue);
    m_renderStates.values[uEntry] = dwValue;
}

void CDeviceManager::SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE type, DWORD dwValue)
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
    m_pDevice->SetTextureStageState(dwStage, type, dwValue);
    m_textureStates.values[uEntry] = dwValue;
}

void CDeviceManager::SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE type, DWORD dwValue)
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
    m_pDevice->SetSamplerState(dwSampler, type, dwValue);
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

void CDeviceManager::ClearLevel(TStateKind& kind)
{
    std::memset(&kind.changed[m_uLevel * kind.uEntries], 0, kind.uEntries);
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
    const TStateRecord* pRecord = &m_renderStates.undo[m_uLevel * (RenderStateCount + 1)];
    for (unsigned i = 0; i < m_renderStates.fill[m_uLevel]; ++i, ++pRecord)
    {
        DWORD& dwCached = m_renderStates.values[pRecord->index];
        if (dwCached == pRecord->value)
            continue;
        m_pDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(pRecord->index), pRecord->value);
        dwCached = pRecord->value;
    }
}

void CDeviceManager::PopTextureStageStates()
{
    const TStateRecord* pRecord = &m_textureStates.undo[m_uLevel * (m_textureStates.uEntries + 1)];
    for (unsigned i = 0; i < m_textureStates.fill[m_uLevel]; ++i, ++pRecord)
    {
        DWORD& dwCached = m_textureStates.values[pRecord->index * TextureStateTypeCount + pRecord->type];
        if (dwCached == pRecord->value)
            continue;
        m_pDevice->SetTextureStageState(pRecord->index, static_cast<D3DTEXTURESTAGESTATETYPE>(pRecord->type),
                                        pRecord->value);
        dwCached = pRecord->value;
    }
}

void CDeviceManager::PopSamplerStates()
{
    const TStateRecord* pRecord = &m_samplerStates.undo[m_uLevel * (m_samplerStates.uEntries + 1)];
    for (unsigned i = 0; i < m_samplerStates.fill[m_uLevel]; ++i, ++pRecord)
    {
        DWORD& dwCached = m_samplerStates.values[pRecord->index * SamplerStateTypeCount + pRecord->type];
        if (dwCached == pRecord->value)
            continue;
        m_pDevice->SetSamplerState(pRecord->index, static_cast<D3DSAMPLERSTATETYPE>(pRecord->type), pRecord->value);
        dwCached = pRecord->value;
    }
}
