// Materials: the surface a mesh is drawn with.
//
// A Material holds the Direct3D material colours, the two-sided and alpha-reference settings, the
// pack's metadata, per-material overrides of effect variables and one MaterialEffect: the eleven
// texture-map slots and the material's private copy of the effect the effect manager found for
// the slots present, with the technique selected from it. A material is lazy: whatever may change
// the choice of effect only marks it dirty, and the next use that needs the effect updates it
// (find the effect, apply the metadata, compile a meta effect, select the first technique and
// bind its standard variables). The mesh renderer asks for the pass count and applies the passes
// one by one; an "OmniPass" technique draws the passes of an ambient effect first and then its
// own passes once for every enabled device light. The scene owns its materials; meshes point at them without
// owning them. Every material is an effect observer and hears of reloaded effect files. Main
// thread only.
#pragma once

#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Engine/Map.h"
#include "Engine/ReadAheadList.h"
#include "Engine/StandardVariables.h"
#include "Engine/Timer.h"

#include <d3d9.h>

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack
{
class Material;
}

class CDeviceManager;
class CTextureCache;
class Material;

// The depth bias of every pass of an omni material after its first (so that the added light
// passes win the depth test against the first); the shell binds it to a tuning parameter.
extern float g_fMultipassDepthBias;

// The values of the metadata key "diffuseMixMode", as the "MatDiffMix" effects read them.
enum DiffuseMixMode
{
    DiffuseMixMultiply = 1,
    DiffuseMixOverlay = 2,
    DiffuseMixAdd = 3,
    DiffuseMixColor = 4,
    DiffuseMixScreen = 5,
};

// One texture-map slot's view of a technique: its texture, coordinate set, texture matrix,
// transform flags and addressing, as the variables "<slot>", "<slot>TexCoordIndex",
// "<slot>TransformMatrix", "<slot>TransformFlags", "<slot>AddressU" and "<slot>AddressV". The
// technique owns the variables; the references are valid until it is replaced, and a new
// selection binds again before they are used.
class MapVariables
{
public:
    enum EBit
    {
        BitTexture = 1,
        BitTexCoordIndex = 2,
        BitTransformMatrix = 4,
        BitTransformFlags = 8,
        BitAddressU = 16,
        BitAddressV = 32,
    };

    // Binds the names the technique declares; every bit is rewritten.
    void Bind(Technique& technique, const std::string& strSlotName);
    // Pushes the map's values into the bound variables when the map changed or bForce is set.
    // Allocates nothing.
    void Update(Map& map, bool bForce);
    unsigned GetPresentBits() const { return m_uPresent; }
    // Forgets the technique (its variables are about to go).
    void Reset();

private:
    unsigned m_uPresent = 0;
    EffectVariable* m_pVariables[6] = {};
};

// The map slots of a material and the effect copy chosen for them. The effect part is the copy
// itself; the technique selected from it draws the material.
class MaterialEffect : public Effect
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

    // A slot: its name in effect conditions (slot 7 is "Diffuse" too), its map, present or not.
    struct TSlot
    {
        std::shared_ptr<Map> pMap;
        const char* szName = ""; // from the slot table: slots are walked every pass, names seldom
        bool bEnabled = false;
    };

    // Every slot holds an empty map of its kind, absent; filter "Basic.*", no effect.
    explicit MaterialEffect(Material* pOwner);
    // Maps and the effect are copied: each material animates its maps and keeps technique
    // variables of its own (the maps' textures are shared; maps own none). The copy keeps the
    // source's owner until SetOwner.
    MaterialEffect(const MaterialEffect& other);
    MaterialEffect& operator=(const MaterialEffect&) = delete;

    // The map id of a pack map type name (exact case); MapIdUnknown for any other name.
    static int MapIdFromTypeName(const std::string& strTypeName);
    // The condition name of a slot; empty outside 0..10.
    static const char* GetSlotName(int iSlot);
    // Light maps are loaded only while this is on (on at start; off at graphics quality 1).
    static void SetLightMapsEnabled(bool bEnabled);
    static bool AreLightMapsEnabled();

    // The pack's maps in order into their slots, textures through pCache (see Map::Load); a slot
    // is present when its map got a texture. An Alpha map after a Diffuse map with address bit 1
    // goes into the DiffuseAlpha slot combined with the diffuse colour, and the Diffuse slot is
    // then absent (unless the combination gave no texture). Unknown kinds and those past EnvAlpha
    // are logged with the material's name and skipped; switched-off kinds are skipped silently.
    void LoadMaps(const ScenePack::Material& material, const TPackImageTable& images, CTextureCache* pCache);
    // Names the slots again; maps and present flags stay.
    void InitMapSlots();

    // Present.
    bool HasMap(ESlot slot) const;
    bool IsMapEnabled(int iSlot) const { return iSlot >= 0 && iSlot < SlotCount && HasMap(ESlot(iSlot)); }
    // Bit i for each present slot i.
    unsigned GetMapMask() const;
    // The slot's map whether present or not; null only after SetMap with null.
    Map* GetMap(ESlot slot) const { return m_slots[slot].pMap.get(); }
    void SetMap(ESlot slot, const std::shared_ptr<Map>& pMap, bool bEnabled);
    // Switches a slot without marking the material dirty; a slot outside 0..10 is logged.
    void SetMapEnabled(int iSlot, bool bEnabled);
    // An Alpha or a DiffuseAlpha map is present: parts drawn with it are transparent.
    bool HasAlphaMap() const;
    void SetMapFrameRate(unsigned uRate, int iSlot);
    // A pass of the selected technique reads the tangent stream.
    bool NeedsTangents() const;

    // Replaces the effect copy by the one the effect manager finds for the present slots' names
    // and the filter; a failure is logged with the current names and keeps the copy held.
    void FindEffect();
    // FindEffect with the device of the device manager when none is held yet.
    void FindEffectWithDevice();
    // Makes the effect copy's first technique the selected one, binds its variables, applies
    // each pass once inside a state bracket and makes the effect ready; an effect without
    // techniques is logged and stays not ready.
    void SelectTechnique();
    // The first technique of that name becomes the selected one; false when none was ever found,
    // the name is the one selected by name already, or no technique has it.
    bool SelectTechniqueByName(const std::string& strName);

    // 1 without a selected technique; P for an ordinary one; P x (enabled lights) + A for omni.
    int GetPassCount() const;
    // The technique pass drawn at pass iPass; -1 for an omni light pass of a technique without
    // passes.
    int GetTechniquePassIndex(int iPass) const;
    // The light-cache entry the pass lights with; -1 for none (also for a technique without
    // passes).
    int GetLightIndexForPass(int iPass) const;
    // The light variables from light-cache entry iLight and the device's current material.
    void SetLightVariables(int iLight);
    // Refreshes the variables and applies the technique pass for pass iPass (see Material).
    void ApplyPass(int iPass);
    // Starts loading what applying a pass reads (this object's per-pass members and clock, the
    // selected and ambient techniques with their passes and variables, the present maps, the
    // refresh's map variables and light lists), so that the loads overlap;
    // drawing code calls it ahead of other work. Changes nothing.
    void ReadAhead() const;
    // The omni branch of ApplyPass on its own.
    void ApplyOmniPass(int iPass);
    // Stage 0 passes the vertex colour, stage 1 off.
    void ApplyFallbackStages();
    void BindLightVariables();
    void BindMapVariables();
    // The per-pass refresh: the present maps' transforms and changed values, then the standard
    // variables for the light.
    void UpdateVariables(int iLight);
    // Raises the recompile request when a tracked map's coordinate set moved.
    void RefreshTexCoordIndices();
    // For a meta variable named "<slot>TexCoordIndex" of a present slot: tracks that map's
    // coordinate set and points pSource at the tracked value (the later slot wins); false when
    // no present slot has the name.
    bool LinkTexCoordIndexVariable(const std::string& strName, const int32_t*& pSource);
    // Replaces the effect part by a compiled copy; the selection goes with the old techniques.
    void ReplaceEffect(const Effect& effect);
    // Forgets the selected technique and the map bindings (their techniques are about to go).
    void ResetSelection();
    void ClearMetaResetPending() { m_bMetaResetPending = false; }
    void ClearReady() { m_bReady = false; }
    const std::map<int, int>& GetTrackedTexCoordIndices() const { return m_trackedTexCoordIndices; }

    // The technique that draws the material; null before a selection.
    Technique* GetSelectedTechnique() { return m_pSelectedTechnique; }
    const Technique* GetSelectedTechnique() const { return m_pSelectedTechnique; }
    using Effect::GetTechnique;
    const std::string& GetEffectFilter() const { return m_strFilter; }
    void SetEffectFilter(const std::string& strFilter) { m_strFilter = strFilter; }
    const std::string& GetAmbientEffectFilter() const { return m_strAmbientFilter; }
    void SetAmbientEffectFilter(const std::string& strFilter) { m_strAmbientFilter = strFilter; }
    Material* GetOwner() const { return m_pOwner; }
    void SetOwner(Material* pOwner) { m_pOwner = pOwner; }
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }
    void SetDevice(IDirect3DDevice9* pDevice) { m_pDevice = pDevice; }
    bool IsOmniLighting() const { return m_bOmni; }
    void SetOmniLighting(bool bOmni) { m_bOmni = bOmni; }
    bool IsFound() const { return m_bFound; }
    bool IsMetaResetPending() const { return m_bMetaResetPending; }
    bool IsReady() const { return m_bReady; }
    bool IsRecompileRequested() const { return m_bRecompileRequest; }
    void ClearRecompileRequest() { m_bRecompileRequest = false; }
    // The ambient effect as last found (a meta one as compiled); owned by the effect manager and
    // valid only until it reloads its files.
    const Effect* GetAmbientEffect() const { return m_pAmbientEffect; }
    std::string GetAmbientEffectName() const { return m_strAmbientEffectName; }
    Technique& GetAmbientTechnique() { return m_ambientTechnique; }
    const Technique& GetAmbientTechnique() const { return m_ambientTechnique; }
    CLocalTimer& GetTimer() { return m_timer; }
    const std::vector<MapVariables>& GetMapVariables() const { return m_mapVariables; }
    const StandardVariableBindings& GetStandardBindings() const { return m_standardBindings; }

private:
    void LoadMap(const ScenePack::Material& material, int iMap, const TPackImageTable& images, CTextureCache* pCache);
    void LoadAlphaMap(const ScenePack::TextureMap& packMap, const TPackImageTable& images, CTextureCache* pCache);
    void LoadIntoSlot(ESlot slot, const ScenePack::TextureMap& packMap, const TPackImageTable& images,
                      CTextureCache* pCache);
    // "<prefix> FAILED to find suitable effect ..." with the present slots' names.
    void LogFindFailure(const std::string& strWho) const;
    // After a slot's map or present flag changed: the present list, then the read-ahead list.
    void RefreshPresentMaps();
    // After the selection, the bindings or the maps changed.
    void ListReadMemory();
    // A technique pass as Technique::ApplyPass applies it.
    void ApplyTechniquePass(int iPass);
    // The ambient passes' count (A).
    int GetAmbientPassCount() const { return m_ambientTechnique.GetPassCount(); }

    // The ambient effect of omni lighting: found for the material's reduced map names, its
    // first technique copied (a meta effect built for the material's coordinate sets on a copy
    // that the effect manager keeps among its compiled meta effects) and its variables bound.
    void SelectAmbientEffect();
    void BindAmbientVariables();
    // Ambient pass iPass: the ambient maps forced in, "TextureFactor" as the global ambient
    // colour, the pass, then stage 0 modulating by the texture factor without lighting.
    void ApplyAmbientPass(int iPass);
    // The meta ambient effect built for the material's Bump, Light and EnvironmentAlpha
    // coordinate sets, from the manager's compiled meta effects or built now and stored there.
    const Effect* BuildAmbientMetaEffect(const Effect& source);
    // Appends a binding for every standard name the technique declares, in name order.
    void BindStandardVariables(Technique& technique, StandardVariableBindings& bindings);
    // Under omni lighting: leaves out the bindings of single-light names, which the per-light
    // passes write themselves and the refresh therefore never touches.
    void DropPerLightBindings();
    // Recomputes every binding in list order for the device light slot iLight (negative: none).
    void UpdateStandardVariables(int iLight);
    // Asks the cache for the bound variables, which the refresh writes a little later.
    void PrefetchStandardVariables() const;
    struct TStandardInputs;
    void UpdateStandardVariable(StandardVariableBinding& binding, TStandardInputs& inputs);
    void UpdateInverse(StandardVariableBinding& binding, TStandardInputs& inputs);
    void UpdateSingleLightVariable(StandardVariableBinding& binding, TStandardInputs& inputs);
    void UpdateLightArray(StandardVariableBinding& binding, TStandardInputs& inputs);

    enum ELightVariable
    {
        LightPosition,
        LightMaterialDiffuse,
        LightMaterialAmbient,
        LightMaterialSpecular,
        LightRangeValues,
        LightAttenuations,
        LightRange,
        ShaderLightParameters,
        LightVariableCount
    };

    // What a pass application reads of this object comes first, together (see ReadAhead).
    Technique* m_pSelectedTechnique = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    CDeviceManager* m_pDeviceManager;
    Material* m_pOwner;
    bool m_bFound = false;
    bool m_bReportFailure = true;
    bool m_bOmni = false;
    bool m_bReady = false;
    bool m_bRecompileRequest = false;
    bool m_bMetaResetPending = false;
    // The present slots in slot order with their maps: the per-pass map refresh walks these
    // rather than every slot.
    unsigned char m_uPresentCount = 0;
    unsigned char m_presentSlots[SlotCount] = {};
    Map* m_pPresentMaps[SlotCount] = {};
    std::vector<MapVariables> m_mapVariables;
    // The selected technique's standard variables, then the ambient technique's.
    StandardVariableBindings m_standardBindings;
    std::map<int, int> m_trackedTexCoordIndices;
    // Read by the "Time" refresh of every pass.
    CLocalTimer m_timer;
    // What a pass reads elsewhere: the techniques and their passes, the variables, the maps.
    CReadAheadList m_readAhead;

    std::string m_strFilter = "Basic.*";
    TSlot m_slots[SlotCount];
    const Effect* m_pAmbientEffect = nullptr;
    // Kept apart from the effect: the manager may drop or reload the effect it points to.
    std::string m_strAmbientEffectName;
    Technique m_ambientTechnique;
    enum EAmbientMap
    {
        AmbientDiffuse,
        AmbientLight,
        AmbientEnvironment,
        AmbientBump,
        AmbientEnvironmentAlpha,
        AmbientMapCount
    };
    MapVariables m_ambientMapVariables[AmbientMapCount];
    EffectVariablePtr m_pAmbientTextureFactor;
    EffectVariablePtr m_lightVariables[LightVariableCount];
    std::string m_strAmbientFilter = "Basic.*";
    std::string m_strSelectedTechniqueName;
};

class Material : public EffectUpdateObserver, public ITechniqueOwner
{
public:
    // A value the material writes into the technique's variable of its name before every pass;
    // meta overrides are read by a meta effect's Lua blocks.
    struct VariableOverride
    {
        EffectVariablePtr pVariable;
        bool bMeta = false;
        DWORD dwValue = 0;
    };

    // Diffuse and ambient white, the other colours black, two-sided; dirty.
    Material();
    // From a pack material: colours, power, two-sided, alpha reference and maps, whose textures
    // come from the pack's images or the main storage through the scene's texture cache (null:
    // maps without textures). Metadata that is not strict JSON is logged with the material's name
    // and left null.
    Material(const ScenePack::Material& material, const TPackImageTable& images, CTextureCache* pTextures);
    // A copy of source under a new name, with maps of its own, dirty; it looks its effect up at
    // once and registers as an observer of its own.
    Material(const Material& source, const std::string& strName);
    Material& operator=(const Material&) = delete;
    ~Material() override;

    // Process-wide switches of map kinds (MapId); a kind without a switch is loaded. Off: packs'
    // maps of the kind are skipped without a message.
    static void SetMapKindEnabled(int iKind, bool bEnabled);
    static bool IsMapKindEnabled(int iKind);
    // The mode of a "diffuseMixMode" name (exact case); false for an unknown name.
    static bool GetDiffuseMixMode(const std::string& strName, DWORD* pdwMode);

    std::string GetName() const { return m_strName; }
    void SetName(const std::string& strName) { m_strName = strName; }

    // Finds the effect for the present slots, applies the metadata, selects the technique and
    // clears the dirty mark.
    void UpdateEffect();
    bool IsDirty() const { return m_bDirty; }
    void MarkDirty() { m_bDirty = true; }

    // Brought up to date when dirty; the selected technique when the effect is ready, else null.
    Technique* GetTechnique();
    // Brought up to date when dirty; the ambient technique when ready, else null.
    Technique* GetAmbientTechnique();
    // Brought up to date when dirty; the override when set, else the effect's count when it is
    // ready, else 0.
    int GetPassCount();
    // A negative count clears the override.
    void SetPassCountOverride(int iCount) { m_iPassCountOverride = iCount; }
    // Brought up to date when dirty; without a ready effect E_FAIL and nothing set. Otherwise the
    // colours (SetMaterial on pDevice), alpha reference, cull mode, the overrides, then the
    // effect's pass iPass.
    HRESULT ApplyPass(IDirect3DDevice9* pDevice, int iPass);
    // A pass of the selected technique reads the tangent stream; does not update first.
    bool NeedsTangents() const { return m_effect.NeedsTangents(); }
    // The first technique of that name draws the material from now on (see MaterialEffect).
    bool SetTechnique(const std::string& strName) { return m_effect.SelectTechniqueByName(strName); }

    MaterialEffect& GetEffect() { return m_effect; }
    const MaterialEffect& GetEffect() const { return m_effect; }
    // Switches a slot; a new value marks the material dirty. A slot outside 0..10 is logged.
    void SetMapEnabled(int iSlot, bool bEnabled);
    bool IsMapEnabled(int iSlot) const { return m_effect.IsMapEnabled(iSlot); }
    unsigned GetMapMask() const { return m_effect.GetMapMask(); }
    void SetMapFrameRate(unsigned uRate, int iSlot) { m_effect.SetMapFrameRate(uRate, iSlot); }
    // An Alpha or a DiffuseAlpha map is present: parts drawn with it are transparent.
    bool HasAlphaMap() const { return m_effect.HasAlphaMap(); }
    // The selected technique is "OmniPass": one group of passes per enabled light.
    bool IsOmniLighting() const { return m_effect.IsOmniLighting(); }
    const std::string& GetEffectFilter() const { return m_effect.GetEffectFilter(); }
    void SetEffectFilter(const std::string& strFilter);
    void SetAmbientEffectFilter(const std::string& strFilter);
    CLocalTimer& GetTimer() { return m_effect.GetTimer(); }

    const D3DMATERIAL9& GetD3DMaterial() const { return m_d3dMaterial; }
    void SetD3DMaterial(const D3DMATERIAL9& d3dMaterial) { m_d3dMaterial = d3dMaterial; }
    bool IsTwoSided() const { return m_bTwoSided; }
    DWORD GetAlphaRef() const { return m_dwAlphaRef; }
    void SetAlphaRef(DWORD dwAlphaRef) { m_dwAlphaRef = dwAlphaRef; }
    // Null when the pack had none or it was no JSON.
    const nlohmann::json& GetMetadata() const;

    // Stores the value of the override of that name (made when missing); a meta override whose
    // value changes marks the material dirty.
    void SetVariable(const std::string& strName, DWORD dwValue);
    // Binds overrides without a variable to the selected technique, then writes every value.
    void UpdateVariables();
    const std::map<std::string, VariableOverride>& GetVariableOverrides() const { return m_overrides; }
    // The "diffuseMixMode" and "diffuseMixIndex" of the metadata into the overrides
    // "MatDiffMixType" and "MatDiffMixIndex", choosing a "MatDiffMix" effect; values of the
    // wrong type are logged with the material's name and read as MULTIPLY and 0.
    void ApplyMetadata();
    // The meta-effect step of the update: a plain effect copy drops the overrides; a meta one runs
    // its blocks with the material's values (finding out by repeated runs which names they read)
    // and is built, or taken from the effect manager's compiled meta effects.
    void CompileMetaEffect();
    // Runs of the blocks a compilation makes at most to find the names they read; blocks that
    // read new names every run are cut off there (logged) and keep the last run's text.
    static const int MaxMetaDiscoveryRuns = 32;
    // Empties the meta-variable sources and clears every override's meta flag.
    void ResetMetaVariables();
    // Where each name the meta effect's blocks read takes its value from (null: 0).
    const LuaVariableMap& GetMetaSources() const { return m_metaSources; }
    // Process-wide, off: on, every compilation writes its generated text into
    // "CompiledMetaEffects\<effect name>.xml" below the current folder.
    static void SetDumpCompiledMetaEffects(bool bDump);
    // The dump file's name for an effect name: letters, digits, "_", "-" and "." kept, everything
    // else "_", at most 100 characters.
    static std::string GetMetaDumpFileName(const std::string& strEffectName);

    // A reloaded effect of the name of the effect copy or of the ambient effect marks the
    // material dirty and unbinds the overrides.
    void OnEffectUpdated(const EffectPtr& pEffect) override;
    // Logs the name and the kind names of the present slots.
    void DumpInfo() const;

    // Brings the material up to date, then, when the effect is ready, binds its selected
    // technique's tunable variables to parameters prefix + their tuning names. The handlers stay
    // in the tuning control and do nothing once this material is destroyed.
    void RegisterTuningParameters(TuningControl* pTuning, const std::string& strPrefix);
    // Watched by the tuning handlers bound to this material; a copy has a token of its own.
    const CLifetimeToken& GetLifetimeToken() const override { return m_lifetime; }
    // For the tuning handlers: brought up to date when out of date, then the selected technique.
    Technique* GetTunedTechnique() override { return GetTechnique(); }

private:
    // Starts loading what a pass application reads of the material and its effect.
    void ReadAhead() const;
    // The "diffuseMixIndex" value; false (logged) for one of the wrong type or range.
    bool ReadMixIndex(const nlohmann::json& value, DWORD* pdwIndex) const;
    // Runs the blocks until they read no name without a source (at most MaxMetaDiscoveryRuns).
    void DiscoverMetaVariables();
    void DumpCompiledMetaEffect() const;

    // What every pass application reads of the material itself comes first, together.
    bool m_bDirty = true;
    bool m_bTwoSided = true;
    int m_iPassCountOverride = -1;
    DWORD m_dwAlphaRef = 0;
    D3DMATERIAL9 m_d3dMaterial = {};
    std::map<std::string, VariableOverride> m_overrides;
    std::string m_strName;
    MaterialEffect m_effect;
    // Pointers into m_overrides' values and the effect's tracked coordinate sets (map nodes do
    // not move); emptied whenever the overrides are.
    LuaVariableMap m_metaSources;
    std::shared_ptr<const nlohmann::json> m_pMetadata;
    CLifetimeToken m_lifetime;
};
