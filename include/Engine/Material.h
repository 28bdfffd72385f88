// Materials: the surface a mesh is drawn with.
//
// A Material holds the Direct3D material colours, the two-sided and alpha-reference settings, the
// pack's metadata, its eleven texture-map slots (MaterialEffect) and the effect technique whose
// passes draw it. Choosing the effect from the maps present is not done yet: a material draws
// through a technique only when one is given to it (SetEffect); without one it has no passes
// unless its pass-count override is set, and ApplyPass sets nothing. The scene owns its materials;
// meshes point at them without owning them. Every material is an effect observer and hears of
// reloaded effect files. Main thread only.
#pragma once

#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Engine/Map.h"

#include <d3d9.h>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <unordered_map>

namespace ScenePack
{
class Material;
}

class CTextureCache;

// The map slots of a material and the effect chosen for them.
class MaterialEffect
{
public:
    enum ESlot
    {
        SlotDiffuse,
        SlotDiffuse2,
        SlotDiffuse3,
        SlotBump,
        SlotEnvironment,
        SlotAlpha,
        SlotLight,
        SlotDiffuseAlpha,
        SlotEnvironmentAlpha,
        SlotProjection,
        SlotSpecular,
        SlotCount
    };

    struct TSlot
    {
        bool bEnabled = false;
        std::shared_ptr<Map> pMap;
    };

    // Every slot holds an empty map of its kind, absent.
    MaterialEffect();
    // Maps and the effect are copied: each material animates its maps and keeps technique
    // variables of its own. The maps' textures are shared (maps own none).
    MaterialEffect(const MaterialEffect& other);
    MaterialEffect& operator=(const MaterialEffect&) = delete;

    // The kind number of a pack map type name (exact case); SlotCount for any unknown name.
    static int GetMapKind(const std::string& strTypeName);
    // Light maps are loaded only while this is on (on at start).
    static void SetLightMapsEnabled(bool bEnabled);
    static bool AreLightMapsEnabled();

    // The pack's maps in order into their slots, textures through pCache (see Map::Load); a slot
    // is present when its map got a texture. An Alpha map after a Diffuse map with address bit 1
    // goes into the DiffuseAlpha slot combined with the diffuse colour, and the Diffuse slot is
    // then absent (unless the combination gave no texture). Unknown kinds and those past EnvAlpha
    // are logged with the material's name and skipped; switched-off kinds are skipped silently.
    void LoadMaps(const ScenePack::Material& material, const TPackImageTable& images, CTextureCache* pCache);

    // Present and enabled.
    bool HasMap(ESlot slot) const;
    // The slot's map whether present or not; null only after SetMap with null.
    Map* GetMap(ESlot slot) const { return m_slots[slot].pMap.get(); }
    void SetMap(ESlot slot, const std::shared_ptr<Map>& pMap, bool bEnabled);
    void EnableMap(ESlot slot, bool bEnabled) { m_slots[slot].bEnabled = bEnabled; }

    // The material draws with its own copy of technique iTechnique of effect; an empty effect or
    // a technique outside it leaves the material without one.
    void SetEffect(const Effect& effect, int iTechnique);
    // The chosen effect's technique, or null.
    Technique* GetTechnique();
    const Technique* GetTechnique() const;
    // The chosen effect's name; empty without one.
    std::string GetEffectName() const;
    // The per-light ambient effect; none until effects are chosen from maps.
    bool HasAmbientEffect() const { return m_pAmbientEffect != nullptr; }
    std::string GetAmbientEffectName() const;
    int GetAmbientPassCount() const;

private:
    void LoadMap(const ScenePack::Material& material, int iMap, const TPackImageTable& images, CTextureCache* pCache);
    void LoadAlphaMap(const ScenePack::TextureMap& packMap, const TPackImageTable& images, CTextureCache* pCache);
    void LoadIntoSlot(ESlot slot, const ScenePack::TextureMap& packMap, const TPackImageTable& images,
                      CTextureCache* pCache);

    TSlot m_slots[SlotCount];
    std::shared_ptr<Effect> m_pEffect;
    int m_iTechnique = -1;
    std::shared_ptr<Effect> m_pAmbientEffect;
};

class Material : public EffectUpdateObserver, public ITechniqueOwner
{
public:
    // Diffuse and ambient white, the other colours black, two-sided.
    Material();
    // From a pack material: colours, power, two-sided, alpha reference and maps, whose textures
    // come from the pack's images or the main storage through the scene's texture cache (null:
    // maps without textures). Metadata that is not strict JSON is logged with the material's name
    // and left null.
    Material(const ScenePack::Material& material, const TPackImageTable& images, CTextureCache* pTextures);
    // A copy of source under a new name; it registers as an observer of its own.
    Material(const Material& source, const std::string& strName);
    Material& operator=(const Material&) = delete;
    ~Material() override;

    // Process-wide switches of map kinds (MapId); a kind without a switch is loaded. Off: packs'
    // maps of the kind are skipped without a message.
    static void SetMapKindEnabled(int iKind, bool bEnabled);
    static bool IsMapKindEnabled(int iKind);

    std::string GetName() const { return m_strName; }
    void SetName(const std::string& strName) { m_strName = strName; }

    // Chooses the effect when the material is out of date; effects are not chosen from maps yet,
    // so this only clears the mark.
    void UpdateEffect();
    bool IsDirty() const { return m_bDirty; }
    void MarkDirty() { m_bDirty = true; }

    // The selected technique, null without an effect.
    Technique* GetTechnique() { return m_effect.GetTechnique(); }
    // The override when set, else the technique's pass count; 0 without an effect.
    int GetPassCount() const;
    // A negative count clears the override.
    void SetPassCountOverride(int iCount) { m_iPassCountOverride = iCount; }
    // Material colours, alpha reference and cull mode, then the technique's pass iPass. Without
    // a technique E_FAIL and nothing set.
    HRESULT ApplyPass(IDirect3DDevice9* pDevice, int iPass);
    // A pass of the selected technique reads the tangent stream.
    bool NeedsTangents() const;

    MaterialEffect& GetEffect() { return m_effect; }
    const MaterialEffect& GetEffect() const { return m_effect; }
    // An Alpha or a DiffuseAlpha map is present and enabled: parts drawn with it are transparent.
    bool IsTransparent() const;
    // The chosen effect draws one pass per light.
    bool HasAmbientTechnique() const;

    const D3DMATERIAL9& GetD3DMaterial() const { return m_d3dMaterial; }
    void SetD3DMaterial(const D3DMATERIAL9& d3dMaterial) { m_d3dMaterial = d3dMaterial; }
    bool IsTwoSided() const { return m_bTwoSided; }
    DWORD GetAlphaRef() const { return m_dwAlphaRef; }
    void SetAlphaRef(DWORD dwAlphaRef) { m_dwAlphaRef = dwAlphaRef; }
    // Null when the pack had none or it was no JSON.
    const nlohmann::json& GetMetadata() const;

    // A reloaded effect of the name the material draws with marks it out of date.
    void OnEffectUpdated(const EffectPtr& pEffect) override;

    // Brings the material up to date, then binds its selected technique's tunable variables to
    // parameters prefix + their tuning names (nothing without a technique). The handlers stay in
    // the tuning control and do nothing once this material is destroyed.
    void RegisterTuningParameters(TuningControl* pTuning, const std::string& strPrefix);
    // Watched by the tuning handlers bound to this material; a copy has a token of its own.
    const CLifetimeToken& GetLifetimeToken() const override { return m_lifetime; }
    // For the tuning handlers: brought up to date when out of date, then the selected technique.
    Technique* GetTunedTechnique() override;

private:
    std::string m_strName;
    D3DMATERIAL9 m_d3dMaterial = {};
    bool m_bTwoSided = true;
    DWORD m_dwAlphaRef = 0;
    bool m_bDirty = true;
    int m_iPassCountOverride = -1;
    MaterialEffect m_effect;
    std::shared_ptr<const nlohmann::json> m_pMetadata;
    CLifetimeToken m_lifetime;
};
