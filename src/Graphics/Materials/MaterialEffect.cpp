// A material's map slots, their loading from a scene pack and the lookup of the effect copy.
#include "Engine/Material.h"

#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"
#include "Scene.pb.h"

namespace
{
// Keeps one map object per slot and decides which slots count as present. Loading matches each
// texture map of a scene pack material to a slot by its type name, and RefreshPresentMaps then
// condenses the enabled slots into the short list the per-pass code walks. FindEffect collects the
// names of the enabled slots, asks the effect manager for a match and copies it over the Effect
// base, after which a technique must be selected again. A slot number is also a map id and an
// index into both name tables, so their orders must agree.
const char* const s_mapKindNames[] = {"Diffuse",     "Diffuse2", "Diffuse3", "Bump",     "Environment", "Alpha",
                                      "Light",       "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};
// The names effect conditions use; the DiffuseAlpha slot matches the diffuse effects.
const char* const s_slotNames[] = {"Diffuse", "Diffuse2", "Diffuse3",         "Bump",       "Environment", "Alpha",
                                   "Light",   "Diffuse",  "EnvironmentAlpha", "Projection", "Specular"};
// Kinds up to EnvAlpha have a loader; Projection, Specular and unknown names do not.
const int s_iLastLoadedKind = MaterialEffect::SlotEnvironmentAlpha;
// MapIdFromTypeName returns a slot index as a map id. The check ties the two numberings at
// Specular and at the end; the order in between has to be kept by hand.
static_assert(int(MaterialEffect::SlotSpecular) == int(MapIdSpecular) && int(MaterialEffect::SlotCount) == int(MapIdUnknown),
              "slots are numbered by map id");
// One switch for all materials. LoadMap reads it while loading, so a change leaves light maps that
// are already loaded as they are.
bool s_bLightMapsEnabled = true;
}

// Each slot gets its map object here, before anything is loaded, because the loaders call straight
// into pMap. Whether a slot is in use is told by bEnabled, not by the pointer.
MaterialEffect::MaterialEffect(Material* pOwner) : m_pDeviceManager(CDeviceManager::GetInstance()), m_pOwner(pOwner)
{
    m_slots[SlotDiffuse].pMap = std::make_shared<DiffuseMap>();
    m_slots[SlotDiffuse2].pMap = std::make_shared<DiffuseMap>();
    m_slots[SlotDiffuse3].pMap = std::make_shared<DiffuseMap>();
    m_slots[SlotBump].pMap = std::make_shared<DiffuseMap>();
    m_slots[SlotEnvironment].pMap = std::make_shared<EnvironmentMap>();
    m_slots[SlotAlpha].pMap = std::make_shared<AlphaMap>(MapIdAlpha);
    m_slots[SlotLight].pMap = std::make_shared<LightMap>();
    m_slots[SlotDiffuseAlpha].pMap = std::make_shared<DiffuseAlphaMap>();
    m_slots[SlotEnvironmentAlpha].pMap = std::make_shared<AlphaMap>(MapIdEnvironmentAlpha);
    m_slots[SlotProjection].pMap = std::make_shared<ProjectionMap>();
    m_slots[SlotSpecular].pMap = std::make_shared<EnvironmentMap>();
    InitMapSlots();
}

MaterialEffect::MaterialEffect(const MaterialEffect& other)
    : Effect(other), m_pDevice(other.m_pDevice), m_pDeviceManager(other.m_pDeviceManager), m_pOwner(other.m_pOwner),
      m_bFound(other.m_bFound), m_bReportFailure(other.m_bReportFailure), m_bOmni(other.m_bOmni),
      m_bMetaResetPending(other.m_bMetaResetPending), m_trackedTexCoordIndices(other.m_trackedTexCoordIndices),
      m_timer(other.m_timer), m_strFilter(other.m_strFilter), m_pAmbientEffect(other.m_pAmbientEffect),
      m_strAmbientEffectName(other.m_strAmbientEffectName), m_ambientTechnique(other.m_ambientTechnique),
      m_strAmbientFilter(other.m_strAmbientFilter), m_strSelectedTechniqueName(other.m_strSelectedTechniqueName)
{
    // Maps of their own: a copy's frame rate or scroll must not move the original's.
    for (int i = 0; i < SlotCount; ++i)
    {
        m_slots[i].szName = other.m_slots[i].szName;
        m_slots[i].bEnabled = other.m_slots[i].bEnabled;
        if (other.m_slots[i].pMap)
            m_slots[i].pMap = other.m_slots[i].pMap->Clone();
    }
    // The present list holds raw pointers to the maps, so it is built from the clones; a copied
    // list would point at the source's maps.
    RefreshPresentMaps();
    // The selection and the bindings point into the source's techniques, which this copy does not
    // share: it selects again before it draws.
}

// The match is exact and case-sensitive: "EnvAlpha" gives 8, while the slot name
// "EnvironmentAlpha" is no type name and gives MapIdUnknown, which equals SlotCount (11).
int MaterialEffect::MapIdFromTypeName(const std::string& strTypeName)
{
    for (int i = 0; i < SlotCount; ++i)
        if (strTypeName == s_mapKindNames[i])
            return i;
    return MapIdUnknown;
}

// Slot 7 answers "Diffuse", and a number out of range gives an empty string rather than null.
const char* MaterialEffect::GetSlotName(int iSlot)
{
    return iSlot >= 0 && iSlot < SlotCount ? s_slotNames[iSlot] : "";
}

void MaterialEffect::SetLightMapsEnabled(bool bEnabled)
{
    s_bLightMapsEnabled = bEnabled;
}

bool MaterialEffect::AreLightMapsEnabled()
{
    return s_bLightMapsEnabled;
}

void MaterialEffect::InitMapSlots()
{
    for (int i = 0; i < SlotCount; ++i)
        m_slots[i].szName = s_slotNames[i];
}

void MaterialEffect::LoadMaps(const ScenePack::Material& material, const TPackImageTable& images,
                              CTextureCache* pCache)
{
    // Pack order matters: an Alpha entry can combine with the diffuse map only if the Diffuse slot
    // is enabled by the time it is reached.
    for (int i = 0; i < material.texturemap_size(); ++i)
        LoadMap(material, i, images, pCache);
    RefreshPresentMaps();
}

void MaterialEffect::LoadMap(const ScenePack::Material& material, int iMap, const TPackImageTable& images,
                             CTextureCache* pCache)
{
    const ScenePack::TextureMap& packMap = material.texturemap(iMap);
    const int iKind = MapIdFromTypeName(packMap.typename_());
    // Tested before the error below, so a kind that is switched off is skipped without a log line.
    if (!Material::IsMapKindEnabled(iKind))
        return;
    // One comparison covers both cases: Projection (9) and Specular (10) lie above EnvAlpha (8),
    // and so does MapIdUnknown (11).
    if (iKind > s_iLastLoadedKind)
    {
        g_log.Printf("ERROR: material %s, unknown map id %s\n", material.name().c_str(), packMap.typename_().c_str());
        return;
    }
    if (iKind == SlotLight && !s_bLightMapsEnabled)
        return;
    if (iKind == SlotAlpha)
        LoadAlphaMap(packMap, images, pCache);
    else if (iKind == SlotDiffuseAlpha)
    {
        m_slots[SlotDiffuseAlpha].pMap->LoadCombined(packMap, images, pCache, nullptr);
        m_slots[SlotDiffuseAlpha].bEnabled = m_slots[SlotDiffuseAlpha].pMap->GetTextureCount() > 0;
    }
    else
        LoadIntoSlot(static_cast<ESlot>(iKind), packMap, images, pCache);
}

void MaterialEffect::LoadAlphaMap(const ScenePack::TextureMap& packMap, const TPackImageTable& images,
                                  CTextureCache* pCache)
{
    const Map* pDiffuse = GetMap(SlotDiffuse);
    // The alpha image gets a slot of its own unless an enabled diffuse map has the bit of value 2
    // set in its address modes: modes 3 combine, modes 1 do not. HasMap comes first so that the
    // pointer is not followed for an empty slot.
    if (!HasMap(SlotDiffuse) || !(pDiffuse->GetAddressModes() & 2u))
    {
        LoadIntoSlot(SlotAlpha, packMap, images, pCache);
        return;
    }
    // One texture with the diffuse colour and this image's alpha. Should the combination give no
    // texture, the plain diffuse map stays rather than leaving the material without either.
    Map* pCombined = m_slots[SlotDiffuseAlpha].pMap.get();
    pCombined->LoadCombined(packMap, images, pCache, pDiffuse);
    if (pCombined->GetTextureCount() == 0)
        return;
    m_slots[SlotDiffuseAlpha].bEnabled = true;
    // Both slots go by the name "Diffuse"; leaving both enabled would put that name twice into the
    // list FindEffect searches with. The diffuse map object itself stays in its slot.
    m_slots[SlotDiffuse].bEnabled = false;
}

// Sets the flag from the outcome in both directions, so a load that yields no texture also
// switches off a slot that was enabled before. The slot must already hold a map object.
void MaterialEffect::LoadIntoSlot(ESlot slot, const ScenePack::TextureMap& packMap, const TPackImageTable& images,
                                  CTextureCache* pCache)
{
    Map* pMap = m_slots[slot].pMap.get();
    pMap->Load(packMap, images, pCache, std::string());
    // An environment map whose cube came whole from the shared cache holds no flat texture.
    m_slots[slot].bEnabled = pMap->GetTextureCount() > 0 || pMap->GetCurrentTexture() != nullptr;
}

bool MaterialEffect::HasMap(ESlot slot) const
{
    return m_slots[slot].bEnabled && m_slots[slot].pMap;
}

// Bit i stands for slot i: Diffuse and Light give 1 + 64 = 65. DiffuseAlpha has its own bit, 128,
// although it shares its name with Diffuse.
unsigned MaterialEffect::GetMapMask() const
{
    unsigned uMask = 0;
    for (int i = 0; i < SlotCount; ++i)
        if (HasMap(ESlot(i)))
            uMask |= 1u << i;
    return uMask;
}

void MaterialEffect::SetMap(ESlot slot, const std::shared_ptr<Map>& pMap, bool bEnabled)
{
    m_slots[slot].pMap = pMap;
    m_slots[slot].bEnabled = bEnabled;
    RefreshPresentMaps();
}

// Must run after any change to a slot's map or flag. With slots 0, 3 and 6 enabled the list is {0,
// 3, 6} with a count of 3; UpdateVariables relies on this ascending order.
void MaterialEffect::RefreshPresentMaps()
{
    m_uPresentCount = 0;
    for (int i = 0; i < SlotCount; ++i)
    {
        if (!HasMap(ESlot(i)))
            continue;
        m_presentSlots[m_uPresentCount] = static_cast<unsigned char>(i);
        m_pPresentMaps[m_uPresentCount] = m_slots[i].pMap.get();
        ++m_uPresentCount;
    }
    ListReadMemory();
}

// Changes just the present list. The effect chosen for the former set of maps stays until
// FindEffect runs again.
void MaterialEffect::SetMapEnabled(int iSlot, bool bEnabled)
{
    if (iSlot < 0 || iSlot >= SlotCount)
    {
        g_log.Printf("Material %s: no map slot %d, not switched\n", m_pOwner ? m_pOwner->GetName().c_str() : "",
                     iSlot);
        return;
    }
    m_slots[iSlot].bEnabled = bEnabled;
    RefreshPresentMaps();
}

bool MaterialEffect::HasAlphaMap() const
{
    return HasMap(SlotAlpha) || HasMap(SlotDiffuseAlpha);
}

void MaterialEffect::SetMapFrameRate(unsigned uRate, int iSlot)
{
    if (iSlot >= 0 && iSlot < SlotCount && m_slots[iSlot].pMap)
        m_slots[iSlot].pMap->SetFrameRate(float(uRate));
}

bool MaterialEffect::NeedsTangents() const
{
    return m_pSelectedTechnique && m_pSelectedTechnique->NeedsTangents();
}

void MaterialEffect::LogFindFailure(const std::string& strWho) const
{
    g_log.Printf("%s: FAILED to find suitable effect \"%s\" with maps:", strWho.c_str(), m_strFilter.c_str());
    for (const TSlot& slot : m_slots)
        if (slot.bEnabled && slot.pMap)
            g_log.Printf(" %s", slot.szName);
    g_log.Printf("\n");
}

// If nothing matches, the earlier effect and m_bFound are kept and the failure is logged; m_bOmni
// and m_bReady are cleared either way.
void MaterialEffect::FindEffect()
{
    m_bOmni = false;
    std::vector<std::string> names;
    for (const TSlot& slot : m_slots)
        if (slot.bEnabled && slot.pMap)
            names.push_back(slot.szName);
    EffectManager* pManager = EffectManager::GetInstance(Storage::CMainStorage::GetInstance());
    if (const Effect* pFound = pManager->FindEffect(names, m_strFilter))
    {
        m_bFound = true;
        // Tells CompileMetaEffect to drop the value sources gathered for the previous effect
        // before it runs the new text.
        m_bMetaResetPending = true;
        // The selection and the map bindings point into the techniques about to be replaced.
        m_pSelectedTechnique = nullptr;
        for (MapVariables& variables : m_mapVariables)
            variables.Reset();
        // Assigns the Effect part alone, so the slots, the filter and the owner keep their values.
        Effect::operator=(*pFound);
        if (IsMeta())
            GetMetaText().Parse();
        // Without this, SelectTechniqueByName would take a technique of the same name in the new
        // effect for the one already selected and do nothing.
        m_strSelectedTechniqueName.clear();
        ListReadMemory();
    }
    else
        LogFindFailure(m_pOwner ? m_pOwner->GetName() : std::string());
    m_bReady = false;
}

void MaterialEffect::FindEffectWithDevice()
{
    if (!m_pDevice)
        m_pDevice = m_pDeviceManager->GetDevice();
    FindEffect();
}
