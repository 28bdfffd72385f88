// The effect system's building blocks: typed effect variables, the passes that send them to the
// device, the techniques that own both, and the effects that hold the techniques of one document.
//
// A technique owns its passes and its named variables; passes share the variables with their
// technique and with whoever bound them (a material), and own the anonymous constants made for
// literal values. Variables never own the textures or arrays they point to. Passes reach the
// device through the render device wrapper's caches (CDeviceManager::GetInstance). Everything
// here runs on the rendering thread, without locks.
#pragma once

#include "Engine/LifetimeToken.h"
#include "Engine/LuaMetaText.h"
#include "Engine/ReadAheadList.h"

#include <d3d9.h>
#include <d3dx9.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class CDeviceManager;
class Effect;
class Technique;
class TuningControl;

// Which value member of an EffectVariable is meaningful.
enum EffectVariableType
{
    TVUndefined = 0,
    TVDWORD = 1,
    TVVector = 2,
    TVMatrix = 3,
    TVTexture = 4,
    TVMatrixArray = 5,
    TVVectorArray = 6,
};

// One named, typed value read by passes when they are applied. The first single-value write fixes
// the kind; writes of another single-value kind are then dropped silently. Array writers set their
// kind whatever it was. Always held through a shared pointer.
class EffectVariable
{
public:
    EffectVariable(const char* szName, const char* szEffectName);

    // Single-value writers, by the kind rule above; they return the variable for chained calls.
    EffectVariable& SetDWORD(DWORD dwValue);
    EffectVariable& SetVector(float x, float y, float z, float w);
    EffectVariable& SetVector(const D3DXVECTOR4& vector) { return SetVector(vector.x, vector.y, vector.z, vector.w); }
    EffectVariable& SetMatrix(const D3DXMATRIX& matrix);
    // The texture is not referenced: it must outlive every pass applied with it.
    EffectVariable& SetTexture(IDirect3DBaseTexture9* pTexture);
    // Arrays are referenced, not copied, and must live until the passes reading them were applied.
    // The stored count is clipped to the array capacity (a longer array is logged); it is returned.
    // A null array binds no elements, whatever the count (a non-zero count is logged).
    unsigned SetMatrixArray(const D3DXMATRIX* pMatrices, unsigned uCount);
    unsigned SetVectorArray(const D3DXVECTOR4* pVectors, unsigned uCount);

    // Copies every member, the name and the effect name included.
    EffectVariable& operator=(const EffectVariable& other) = default;
    EffectVariable(const EffectVariable& other) = default;

    EffectVariableType GetKind() const { return m_kind; }
    std::string GetName() const { return m_strName; }
    const std::string& GetNameRef() const { return m_strName; }
    const std::string& GetEffectName() const { return m_strEffectName; }
    DWORD GetDWORD() const { return m_dwValue; }
    // Addresses of the value members, handed to the device without copying.
    const DWORD* GetDWORDAddress() const { return &m_dwValue; }
    const D3DXVECTOR4* GetVectorAddress() const { return &m_vector; }
    const D3DXMATRIX* GetMatrixAddress() const { return &m_matrix; }
    IDirect3DBaseTexture9* const* GetTextureAddress() const { return &m_pTexture; }
    IDirect3DBaseTexture9* GetTexture() const { return m_pTexture; }
    const D3DXMATRIX* GetMatrixArray() const { return m_pMatrixArray; }
    unsigned GetMatrixCount() const { return m_uMatrixCount; }
    const D3DXVECTOR4* GetVectorArray() const { return m_pVectorArray; }
    unsigned GetVectorCount() const { return m_uVectorCount; }
    // Declared size of the constant array the variable feeds (registers' worth of elements of
    // either array kind); 0 lets no array element through.
    unsigned GetArrayCapacity() const { return m_uArrayCapacity; }
    void SetArrayCapacity(unsigned uCapacity) { m_uArrayCapacity = uCapacity; }
    void SetEffectName(const char* szEffectName) { m_strEffectName = szEffectName; }

    // Writes the value into the program log (a diagnostic).
    void Dump() const;

private:
    bool TakeKind(EffectVariableType kind);
    // The element count an array writer stores: clipped to the capacity, 0 for a null array;
    // logs a count over the capacity and a count given with a null array.
    unsigned CountStoredElements(const void* pArray, unsigned uCount, const char* szKind) const;

    // Every write checks the kind and every pass reads one of the small values: they come first,
    // so that a variable read cold costs one cache line rather than two.
    EffectVariableType m_kind = TVUndefined;
    DWORD m_dwValue = 0;
    IDirect3DBaseTexture9* m_pTexture = nullptr;
    D3DXVECTOR4 m_vector;
    const D3DXMATRIX* m_pMatrixArray = nullptr;
    unsigned m_uMatrixCount = 0;
    const D3DXVECTOR4* m_pVectorArray = nullptr;
    unsigned m_uVectorCount = 0;
    D3DXMATRIX m_matrix;
    unsigned m_uArrayCapacity = 0;
    std::string m_strName;
    std::string m_strEffectName;
};

typedef std::shared_ptr<EffectVariable> EffectVariablePtr;

// A named variable of a technique with the tuning-parameter names of its vector's x, y, z and w
// (empty: that component is not tunable).
struct TechniqueVariable
{
    EffectVariablePtr pVariable;
    std::string tuningNames[4];
};

typedef std::unordered_map<std::string, TechniqueVariable> TechniqueVariableMap;

// How a shader constant record uploads its variable.
enum ShaderConstantType
{
    Float4 = 0,         // 1 register from the vector
    Matrix = 1,         // 4 registers from the matrix, row by row
    MatrixArray = 2,    // 4 registers per matrix of the matrix array
    MatrixArray4x3 = 3, // 1 register per element of the vector array (three per matrix)
    Float4Array = 4,    // 1 register per element of the vector array
};

// Vertex-stream semantics a pass's declaration may carry, as flag indices.
enum StreamSemantic
{
    StreamPosition = 0,
    StreamNormal = 1,
    StreamTexCoord = 2,
    StreamTangent = 3,
    StreamBinormal = 4,
    StreamSemanticCount = 5,
};

// A counted reference to a COM object: one reference per holder, taken on copy, given back on
// destruction and on assignment (also of itself).
template <class T>
class CCountedRef
{
public:
    CCountedRef() = default;
    // Takes a reference of its own; the caller keeps its one.
    explicit CCountedRef(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CCountedRef(const CCountedRef& other) : CCountedRef(other.m_p) {}
    CCountedRef& operator=(const CCountedRef& other)
    {
        // Referencing the new object first keeps a self-assignment alive.
        if (other.m_p)
            other.m_p->AddRef();
        if (m_p)
            m_p->Release();
        m_p = other.m_p;
        return *this;
    }
    ~CCountedRef()
    {
        if (m_p)
            m_p->Release();
    }
    T* Get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// One rendering pass: device settings as records bound to effect variables, applied in order by
// Apply through the device wrapper's state cache. Built once by the effect loader; it then follows
// whatever is written into its variables.
class Pass
{
public:
    struct StageStateRecord
    {
        DWORD dwStage; // stage or sampler, 0 to 7
        DWORD dwState; // texture-stage or sampler state type
        EffectVariablePtr pVariable;
    };
    struct RenderStateRecord
    {
        D3DRENDERSTATETYPE state;
        EffectVariablePtr pVariable;
    };
    struct StageTextureRecord
    {
        DWORD dwStage;
        EffectVariablePtr pVariable;
    };
    struct TransformRecord
    {
        D3DTRANSFORMSTATETYPE transform;
        EffectVariablePtr pVariable;
    };
    // A variant is chosen when it has no match variable or the variable's DWORD equals its value.
    struct PixelShaderVariant
    {
        DWORD dwMatchValue;
        EffectVariablePtr pMatchVariable;
        CCountedRef<IDirect3DPixelShader9> shader;
    };
    struct VertexShaderVariant
    {
        DWORD dwMatchValue;
        EffectVariablePtr pMatchVariable;
        CCountedRef<IDirect3DVertexShader9> shader;
        CCountedRef<IDirect3DVertexDeclaration9> declaration;
    };
    struct ShaderConstantRecord
    {
        DWORD dwRegister;
        ShaderConstantType type;
        EffectVariablePtr pVariable;
        DWORD dwArraySize; // declared array size, 0 for literals
    };

    Pass() = default;

    // Appenders. Without a variable a record gets an anonymous constant of its own holding the
    // literal. Stage, sampler and state numbers outside the device cache are logged and dropped.
    void AddTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE state, DWORD dwValue,
                              const EffectVariablePtr& pVariable);
    void AddSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE state, DWORD dwValue, const EffectVariablePtr& pVariable);
    void AddRenderState(D3DRENDERSTATETYPE state, DWORD dwValue, const EffectVariablePtr& pVariable);
    void AddTexture(DWORD dwStage, const EffectVariablePtr& pVariable);
    void AddTransform(D3DTRANSFORMSTATETYPE transform, const EffectVariablePtr& pVariable);
    // A named constant fed by a variable of the technique; without a variable it is logged and
    // dropped.
    void AddPixelShaderConstant(DWORD dwRegister, ShaderConstantType type, DWORD dwArraySize,
                                const EffectVariablePtr& pVariable);
    void AddVertexShaderConstant(DWORD dwRegister, ShaderConstantType type, DWORD dwArraySize,
                                 const EffectVariablePtr& pVariable);
    // A literal constant: the pass keeps a copy of the literal variable (its name included).
    void AddPixelShaderConstant(DWORD dwRegister, ShaderConstantType type, const EffectVariable& literal);
    void AddVertexShaderConstant(DWORD dwRegister, ShaderConstantType type, const EffectVariable& literal);
    // The pass takes references of its own to shaders and declarations.
    void AddPixelShader(IDirect3DPixelShader9* pShader, DWORD dwMatchValue, const EffectVariablePtr& pMatchVariable);
    void AddVertexShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration,
                         DWORD dwMatchValue, const EffectVariablePtr& pMatchVariable);

    // Empties every list (giving back every reference) and clears the stream flags.
    void Clear();
    // Sets the flag of each known semantic name ("Position", "Normal", "TexCoord", "Tangent",
    // "Binormal"); other names are ignored, flags already set stay set.
    void SetStreamSemantics(const std::vector<std::string>& names);
    bool NeedsTangents() const { return m_streams[StreamTangent]; }
    bool UsesStream(StreamSemantic semantic) const { return m_streams[semantic]; }

    // Re-points every record that refers to a variable of the source map at the variable of the
    // same name in the target map. Records of anonymous constants and of variables that are not
    // the source's own objects stay as they are.
    void RebindVariables(const TechniqueVariableMap& source, const TechniqueVariableMap& target);

    // Sets the device up for this pass; allocates nothing.
    void Apply() const;
    // Lists the memory Apply reads: the pass's own members, its step and constant values and the
    // record vectors it walks.
    void ListReadMemory(CReadAheadList& list) const;

    const std::vector<StageStateRecord>& GetTextureStageStates() const { return m_textureStageStates; }
    const std::vector<StageStateRecord>& GetSamplerStates() const { return m_samplerStates; }
    const std::vector<RenderStateRecord>& GetRenderStates() const { return m_renderStates; }
    const std::vector<StageTextureRecord>& GetTextures() const { return m_textures; }
    const std::vector<TransformRecord>& GetTransforms() const { return m_transforms; }
    const std::vector<PixelShaderVariant>& GetPixelShaders() const { return m_pixelShaders; }
    const std::vector<VertexShaderVariant>& GetVertexShaders() const { return m_vertexShaders; }
    const std::vector<ShaderConstantRecord>& GetPixelShaderConstants() const { return m_pixelConstants; }
    const std::vector<ShaderConstantRecord>& GetVertexShaderConstants() const { return m_vertexConstants; }

private:
    // Render, texture-stage and sampler states, stage textures and the end of the stage cascade.
    void ApplyStates(CDeviceManager* pManager, IDirect3DDevice9* pDevice) const;
    // The chosen variants with their constants.
    void ApplyShaders(CDeviceManager* pManager, IDirect3DDevice9* pDevice) const;
    // Rebuilds m_stateSteps from the state, sampler and texture records.
    void BuildStateSteps();

    // What ApplyStates sends, in its order, the first steps inside the pass itself: a pass's
    // records and their vectors lie apart in memory, and reading them cold for every drawn pass
    // cost more than the device calls. Each step points at its variable's value, which the
    // records keep alive, so copies of the pass share the steps' targets as they share the
    // records' variables.
    enum EStepKind : unsigned char
    {
        StepRenderState,
        StepTextureStageState,
        StepSamplerState,
        StepTexture
    };
    struct TStateStep
    {
        EStepKind kind;
        unsigned char stage;
        unsigned short type;
        const void* pValue; // the variable's DWORD, or its texture pointer
    };
    static void ApplyStep(const TStateStep& step, CDeviceManager* pManager, IDirect3DDevice9* pDevice);

    // What Apply reads comes first, in as few cache lines as it takes; the state records behind
    // are read only when the steps are rebuilt.
    static const unsigned InlineStepCount = 6;
    unsigned m_uInlineSteps = 0;
    int m_iHighestStage = -1; // of the state, sampler and texture records
    TStateStep m_inlineSteps[InlineStepCount] = {};
    std::vector<TStateStep> m_moreSteps; // behind the inline ones
    std::vector<TransformRecord> m_transforms;
    std::vector<PixelShaderVariant> m_pixelShaders;
    std::vector<VertexShaderVariant> m_vertexShaders;
    std::vector<ShaderConstantRecord> m_pixelConstants;
    std::vector<ShaderConstantRecord> m_vertexConstants;
    std::vector<StageStateRecord> m_textureStageStates;
    std::vector<StageStateRecord> m_samplerStates;
    std::vector<RenderStateRecord> m_renderStates;
    std::vector<StageTextureRecord> m_textures;
    bool m_streams[StreamSemanticCount] = {};
};

// What a technique's tuning handlers need of the object that draws with a copy of the technique
// (a material). The handlers reach their owner only through this, so the effect system knows
// nothing of the materials above it.
class ITechniqueOwner
{
public:
    // The technique the owner draws with now, brought up to date first; null without one.
    virtual Technique* GetTunedTechnique() = 0;
    // Watched by the handlers: once the owner is destroyed they do nothing.
    virtual const CLifetimeToken& GetLifetimeToken() const = 0;

protected:
    ~ITechniqueOwner() = default;
};

// One way of rendering an effect: its passes in document order and the named variables they read.
// Copies are deep: the copy has variables of its own with the same values, and its passes read
// them; anonymous constants stay shared.
class Technique
{
public:
    typedef std::function<void(Technique&)> Hook;

    Technique();
    Technique(const Technique& other);
    Technique& operator=(const Technique& other);

    // Empties name, passes, variables and declarations; effect name and hook stay.
    void Clear();
    void SetName(const std::string& strName) { m_strName = strName; }
    std::string GetName() const { return m_strName; }
    // Also written into every variable of the map.
    void SetEffectName(const char* szEffectName);
    const std::string& GetEffectName() const { return m_strEffectName; }
    // Grows past every number given out before at construction, copy, assignment and Clear.
    int GetSerialNumber() const { return m_iSerial; }

    void AddPass(const Pass& pass) { m_passes.push_back(pass); }
    int GetPassCount() const { return int(m_passes.size()); }
    const Pass& GetPass(int iPass) const { return m_passes[size_t(iPass)]; }
    // Calls the hook, then applies the pass; an index outside the passes applies nothing.
    void ApplyPass(int iPass);
    // Starts loading a pass's own memory ahead of ApplyPass (drawing code that has other work
    // to do first); an index outside the passes does nothing.
    void PrefetchPass(int iPass) const;
    // Lists the memory ApplyPass reads for every pass (see Pass::ListReadMemory), the technique's
    // own members first.
    void ListReadMemory(CReadAheadList& list) const;

    // The shared variable of that name, created (undefined, with no tuning names) when missing.
    EffectVariablePtr& GetVariable(const std::string& strName);
    // Records that pass iPass reads the variable. The first declaration of a name creates the
    // variable with the tuning names given; later ones only add their pass.
    void DeclareVariable(const std::string& strName, int iPass, const std::string& strTuneX,
                         const std::string& strTuneY, const std::string& strTuneZ, const std::string& strTuneW);
    bool IsVariableDeclared(const std::string& strName) const;
    bool IsVariableUsedInPass(const std::string& strName, int iPass) const;
    // The map entry of a name, null when there is none.
    const TechniqueVariable* FindVariable(const std::string& strName) const;
    const TechniqueVariableMap& GetVariables() const { return m_variables; }

    // Writes through the variable's own writer; a name not in the map is logged and nothing
    // happens (no variable is created).
    void SetVariable(const std::string& strName, IDirect3DBaseTexture9* pTexture);
    void SetVariable(const std::string& strName, DWORD dwValue);
    void SetVariable(const std::string& strName, const D3DXMATRIX& matrix);
    void SetVariable(const std::string& strName, const D3DXVECTOR4& vector);
    void SetVariable(const std::string& strName, const D3DXMATRIX* pMatrices, unsigned uCount);
    void SetVariable(const std::string& strName, const D3DXVECTOR4* pVectors, unsigned uCount);

    bool NeedsTangents() const;
    void SetHook(const Hook& hook) { m_hook = hook; }
    // Logs every variable with its value (a diagnostic).
    void DumpVariables() const;

    // Binds every tunable component of the variables (their tuning names) to the parameter prefix
    // + name of the tuning control. The handlers find the variable by name in the owner's tuned
    // technique at each call (a material brings itself up to date first), so they follow the
    // material to a new technique; once the owner is destroyed they do nothing.
    void RegisterTuningParameters(ITechniqueOwner* pOwner, TuningControl* pTuning, const std::string& strPrefix);
    // The same, bound to this technique object: the handlers do nothing once it is destroyed
    // (techniques held in a growing vector are copied, and the copies are not bound).
    void RegisterTuningParameters(TuningControl* pTuning, const std::string& strPrefix);

private:
    typedef std::function<void(float)> TTuningHandler;
    typedef std::function<TTuningHandler(const std::string& strVariable, int iComponent)> TTuningHandlerMaker;

    EffectVariable* FindForWrite(const std::string& strName);
    void TakeSerialNumber();
    void BindTuningNames(TuningControl& tuning, const std::string& strPrefix, const TTuningHandlerMaker& makeHandler);
    // Sets one component (0 x to 3 w) of a declared variable's vector by the vector kind rule;
    // an undeclared name changes nothing.
    void SetTunedComponent(const std::string& strName, int iComponent, float value);

    int m_iSerial = 0;
    // Read by every ApplyPass: side by side.
    std::vector<Pass> m_passes;
    Hook m_hook;
    TechniqueVariableMap m_variables;
    std::unordered_map<std::string, std::set<int>> m_declaredUses;
    std::string m_strName;
    std::string m_strEffectName;
    // Not copied: tuning handlers bound to this object stay with it.
    CLifetimeToken m_lifetime;
};

// One map texture an effect is made for: the map name ("Diffuse", "Bump") and the optional
// "Type" text of its entry, stored as written.
struct ConditionTexture
{
    std::string strTextureName;
    std::string strType;
};

// The in-memory form of one effect document: its name, its condition and its techniques in
// document order. A meta effect keeps its Lua text and gets its techniques only when the blocks
// have run and BuildFromMetaText parsed what they printed. Copies are deep (every technique with
// its own variables). Shared through EffectPtr; materials keep copies of their own.
class Effect
{
public:
    Effect();
    Effect(const Effect& other);
    Effect& operator=(const Effect& other);
    ~Effect();

    void SetName(const std::string& strName) { m_strName = strName; }
    std::string GetName() const { return m_strName; }
    // The effect file the effect was loaded from, set by the effect manager.
    void SetSource(const std::string& strSource) { m_strSource = strSource; }
    std::string GetSource() const { return m_strSource; }

    // Appends one condition entry; a null type stores an empty one.
    void AddConditionTexture(const char* szTextureName, const char* szType);
    const std::vector<ConditionTexture>& GetCondition() const { return m_condition; }
    // Appends the condition's texture names in order to names.
    void GetConditionTextures(std::vector<std::string>& names) const;
    // True when the map names are as many as the condition's entries and hold every condition
    // texture name (exact comparison, any order).
    bool MatchesCondition(const std::vector<std::string>& mapNames) const;

    // Appends a copy named for this effect (the copy's variables too, by the current name).
    void AddTechnique(const Technique& technique);
    int GetTechniqueCount() const { return int(m_techniques.size()); }
    Technique& GetTechnique(int iTechnique) { return m_techniques[size_t(iTechnique)]; }
    const Technique& GetTechnique(int iTechnique) const { return m_techniques[size_t(iTechnique)]; }

    bool IsMeta() const { return m_bMeta; }
    bool IsBuilt() const { return m_bBuilt; }
    void ClearBuilt() { m_bBuilt = false; }
    // The Lua text of a meta effect, run by the material's compilation before BuildFromMetaText.
    CLuaMetaText& GetMetaText() { return m_metaText; }
    const CLuaMetaText& GetMetaText() const { return m_metaText; }

    // Takes the nLength characters at szText as the meta text. False when they hold no Lua
    // block (the effect is left as it was: the caller loads the text as plain XML); otherwise the
    // effect is emptied, marked meta, and its one-line "Name" and "Condition" blocks are read.
    bool LoadMetaEffect(const char* szText, unsigned nLength);
    // Reads the first one-line block "<B>...</B>" of the raw meta text, B being "Name" or
    // "Condition"; a block that does not parse is logged and not read.
    void ReadMetaBlock(const std::string& strBlockName);
    // Replaces condition and techniques by what the last Update of the meta text printed and
    // sets the built flag; the loader's messages are logged with the effect's name.
    void BuildFromMetaText();
    // Parses a plain effect document into this effect; true when it parsed and held an effect.
    bool LoadFromXmlText(const std::string& strText);

    // The first technique whose every pass the device validates, each pass applied inside a
    // state bracket; without one, logs and returns a shared empty technique.
    Technique& GetValidTechnique();

private:
    std::vector<Technique> m_techniques;
    std::string m_strName;
    std::vector<ConditionTexture> m_condition;
    CLuaMetaText m_metaText;
    bool m_bMeta = false;
    bool m_bBuilt = false;
    std::string m_strSource;
};

typedef std::shared_ptr<Effect> EffectPtr;

// Runs the blocks of a meta effect that has not been run, on pVariables (null: none), and builds
// it unless it is built already. Does nothing for a null or plain effect.
void MakeMetaEffectWithoutStaticVariables(Effect* pEffect, const LuaVariableMap* pVariables);
