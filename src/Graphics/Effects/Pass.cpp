/*
 * Collects what one effect pass sets on the Direct3D 9 device and replays it in Apply. The Add
 * methods check and store records, each tied to a variable or to a constant made from a literal.
 * BuildStateSteps flattens the state and texture records into steps that point straight at the
 * variables' values, so a changed value needs no rebuild, while a changed record or a swapped
 * variable does. Apply runs the steps, then the transforms, then the shaders with their constants.
 * RebindVariables moves the records to another technique's variables, and ListReadMemory names the
 * memory that Apply will touch.
 */
#include "Engine/Effect.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

#include <algorithm>
#include <cstring>

namespace
{
// The highest valid stage number, not a count: loops over the stages run up to and including it.
const DWORD LastStage = CDeviceManager::TextureStageCount - 1;

// Wraps a literal in a variable of its own, so that the steps can read literals and shared
// variables through the same kind of pointer. The record that receives it keeps it alive.
EffectVariablePtr MakeDWORDConstant(const char* szName, DWORD dwValue)
{
    EffectVariablePtr pConstant = std::make_shared<EffectVariable>(szName, "");
    pConstant->SetDWORD(dwValue);
    return pConstant;
}

// The cache has fixed sizes, and SetTexture goes to the device unchecked: a number outside them
// must not reach either.
bool IsInside(DWORD dwNumber, DWORD dwCount, const char* szWhat, const char* szAppender)
{
    // Both sides are unsigned, so a negative number converted to DWORD becomes huge and is refused
    // too. With a dwCount of 8, 7 passes and 8 is dropped.
    if (dwNumber < dwCount)
        return true;
    g_log.Printf("Error: %s %lu is outside 0-%lu; the pass record of %s is dropped.\n", szWhat,
                 static_cast<unsigned long>(dwNumber), static_cast<unsigned long>(dwCount - 1), szAppender);
    return false;
}

// Apply reads every constant's variable in place; a literal has the appender of its own.
bool HasVariable(const EffectVariablePtr& pVariable, DWORD dwRegister, const char* szShader)
{
    // Refusing a null here, before the record is stored, is what lets Apply, UploadConstants and
    // ListReadMemory dereference a constant's variable without a test.
    if (pVariable)
        return true;
    g_log.Printf("Error: %s shader constant at register %lu without a variable; the pass record is dropped.\n",
                 szShader, static_cast<unsigned long>(dwRegister));
    return false;
}

// The first variant without a match variable or whose match variable holds its value.
template <class Variant>
const Variant* ChooseVariant(const std::vector<Variant>& variants)
{
    // The order of adding decides. With variants for 1, for 2 and one without a variable, a value
    // of 2 picks the second and 7 the third; were the unconditional one first, the others would
    // never be reached.
    for (const Variant& variant : variants)
        if (!variant.pMatchVariable || variant.pMatchVariable->GetDWORD() == variant.dwMatchValue)
            return &variant;
    // Also the result for an empty list.
    return nullptr;
}

// The pixel and the vertex setter share this signature, so one upload routine serves both.
typedef HRESULT (STDMETHODCALLTYPE IDirect3DDevice9::*ConstantSetter)(UINT, const float*, UINT);

// Matrices go out as stored: writers that need columns in registers store the transpose.
void UploadConstants(IDirect3DDevice9* pDevice, ConstantSetter setter,
                     const std::vector<Pass::ShaderConstantRecord>& constants)
{
    // Values are read from the variables at each upload, so a change made since the last Apply
    // goes out without touching the record.
    for (const Pass::ShaderConstantRecord& record : constants)
    {
        const EffectVariable& variable = *record.pVariable;
        const UINT uRegister = record.dwRegister;
        switch (record.type)
        {
        case Float4:
            // The setter's last argument counts registers of four floats, not floats or bytes.
            DX_CHECK((pDevice->*setter)(uRegister, *variable.GetVectorAddress(), 1));
            break;
        case Matrix:
            // A matrix fills four registers: at register 10 it takes 10 to 13.
            DX_CHECK((pDevice->*setter)(uRegister, *variable.GetMatrixAddress(), 4));
            break;
        case MatrixArray:
            // The count comes from the variable at upload time, not from the array size given to
            // the Add method. Twenty matrices at register 8 fill 80 registers, 8 to 87. An empty
            // array makes no device call.
            if (variable.GetMatrixCount() > 0)
                DX_CHECK((pDevice->*setter)(uRegister, *variable.GetMatrixArray(), 4 * variable.GetMatrixCount()));
            break;
        // These arrays are held as vectors of one register each, so the count goes out as it is,
        // without the factor of 4 above.
        case MatrixArray4x3:
        case Float4Array:
            if (variable.GetVectorCount() > 0)
                DX_CHECK((pDevice->*setter)(uRegister, *variable.GetVectorArray(), variable.GetVectorCount()));
            break;
        default:
            break;
        }
    }
}

// Looks the record's variable up by name in the source map and, when it is that map's own object,
// replaces it by the target's variable of the name. Anonymous constants carry names as well
// ("LocalRenderState", a literal constant its parsed name, often empty) that a technique may also
// use: identity keeps such literals from being re-pointed.
void Rebind(EffectVariablePtr& pVariable, const TechniqueVariableMap& source, const TechniqueVariableMap& target)
{
    // Normal for a variant that applies unconditionally: it has no match variable.
    if (!pVariable)
        return;
    const std::string& strName = pVariable->GetNameRef();
    auto itSource = source.find(strName);
    if (itSource == source.end() || itSource->second.pVariable != pVariable)
        return;
    auto itTarget = target.find(strName);
    // When the target has no variable of that name, the record keeps the source's, and the pass
    // goes on reading that one.
    if (itTarget != target.end() && itTarget->second.pVariable)
        pVariable = itTarget->second.pVariable;
}

template <class Record>
void RebindAll(std::vector<Record>& records, const TechniqueVariableMap& source, const TechniqueVariableMap& target)
{
    for (Record& record : records)
        Rebind(record.pVariable, source, target);
}

// Shader variants keep their variable in pMatchVariable, hence a second template. The match value
// stays as it was; just the variable compared with it changes.
template <class Variant>
void RebindVariants(std::vector<Variant>& variants, const TechniqueVariableMap& source,
                    const TechniqueVariableMap& target)
{
    for (Variant& variant : variants)
        Rebind(variant.pMatchVariable, source, target);
}
} // namespace

void Pass::AddTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE state, DWORD dwValue,
                                const EffectVariablePtr& pVariable)
{
    // The checks stop at the first failure, so a bad record logs one line. They also come before
    // the narrowing casts in BuildStateSteps, which would otherwise turn a large number into a
    // wrong but valid-looking one.
    if (!IsInside(dwStage, CDeviceManager::TextureStageCount, "texture stage", "a texture-stage state") ||
        !IsInside(state, CDeviceManager::TextureStateTypeCount, "texture-stage state", "a texture-stage state"))
        return;
    // A variable, when given, wins over dwValue, which is then ignored.
    m_textureStageStates.push_back(
        {dwStage, DWORD(state), pVariable ? pVariable : MakeDWORDConstant("LocalTextureStageState", dwValue)});
    BuildStateSteps();
}

void Pass::AddSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE state, DWORD dwValue,
                           const EffectVariablePtr& pVariable)
{
    // Sampler numbers share the stage field of the steps and count towards the highest stage used.
    if (!IsInside(dwSampler, CDeviceManager::SamplerCount, "sampler", "a sampler state") ||
        !IsInside(state, CDeviceManager::SamplerStateTypeCount, "sampler state", "a sampler state"))
        return;
    m_samplerStates.push_back(
        {dwSampler, DWORD(state), pVariable ? pVariable : MakeDWORDConstant("LocalSamplerState", dwValue)});
    BuildStateSteps();
}

void Pass::AddRenderState(D3DRENDERSTATETYPE state, DWORD dwValue, const EffectVariablePtr& pVariable)
{
    if (!IsInside(state, CDeviceManager::RenderStateCount, "render state", "a render state"))
        return;
    m_renderStates.push_back({state, pVariable ? pVariable : MakeDWORDConstant("LocalRenderState", dwValue)});
    BuildStateSteps();
}

// Without a variable the stage is bound to no texture, yet it still counts as used: a null texture
// at stage 2 makes Apply disable stage 3, not stage 2.
void Pass::AddTexture(DWORD dwStage, const EffectVariablePtr& pVariable)
{
    if (!IsInside(dwStage, CDeviceManager::TextureStageCount, "texture stage", "a stage texture"))
        return;
    EffectVariablePtr pUsed = pVariable;
    if (!pUsed)
    {
        pUsed = std::make_shared<EffectVariable>("LocalTexture", "");
        pUsed->SetTexture(nullptr);
    }
    m_textures.push_back({dwStage, pUsed});
    BuildStateSteps();
}

void Pass::AddTransform(D3DTRANSFORMSTATETYPE transform, const EffectVariablePtr& pVariable)
{
    // Transforms are not part of the steps; Apply reads them from these records, so no rebuild
    // follows.
    m_transforms.push_back(
        {transform, pVariable ? pVariable : std::make_shared<EffectVariable>("LocalTransformationVariable", "")});
}

// Stores the shared variable itself, so later changes to its value reach the shader at the next
// Apply that picks a pixel variant.
void Pass::AddPixelShaderConstant(DWORD dwRegister, ShaderConstantType type, DWORD dwArraySize,
                                  const EffectVariablePtr& pVariable)
{
    if (HasVariable(pVariable, dwRegister, "pixel"))
        m_pixelConstants.push_back({dwRegister, type, pVariable, dwArraySize});
}

void Pass::AddVertexShaderConstant(DWORD dwRegister, ShaderConstantType type, DWORD dwArraySize,
                                   const EffectVariablePtr& pVariable)
{
    if (HasVariable(pVariable, dwRegister, "vertex"))
        m_vertexConstants.push_back({dwRegister, type, pVariable, dwArraySize});
}

// Copies the literal into a variable owned by the record: the caller's object may go away, and
// later changes to it have no effect here.
void Pass::AddPixelShaderConstant(DWORD dwRegister, ShaderConstantType type, const EffectVariable& literal)
{
    m_pixelConstants.push_back({dwRegister, type, std::make_shared<EffectVariable>(literal), 0});
}

void Pass::AddVertexShaderConstant(DWORD dwRegister, ShaderConstantType type, const EffectVariable& literal)
{
    m_vertexConstants.push_back({dwRegister, type, std::make_shared<EffectVariable>(literal), 0});
}

// Variants are tried in the order they were added, so one without a match variable belongs after
// those with one.
void Pass::AddPixelShader(IDirect3DPixelShader9* pShader, DWORD dwMatchValue, const EffectVariablePtr& pMatchVariable)
{
    m_pixelShaders.push_back({dwMatchValue, pMatchVariable, CCountedRef<IDirect3DPixelShader9>(pShader)});
}

// The vertex declaration travels with its shader, so that choosing a variant switches both
// together.
void Pass::AddVertexShader(IDirect3DVertexShader9* pShader, IDirect3DVertexDeclaration9* pDeclaration,
                           DWORD dwMatchValue, const EffectVariablePtr& pMatchVariable)
{
    m_vertexShaders.push_back({dwMatchValue, pMatchVariable, CCountedRef<IDirect3DVertexShader9>(pShader),
                               CCountedRef<IDirect3DVertexDeclaration9>(pDeclaration)});
}

void Pass::Clear()
{
    m_textureStageStates.clear();
    m_samplerStates.clear();
    m_renderStates.clear();
    m_textures.clear();
    m_transforms.clear();
    m_pixelShaders.clear();
    m_vertexShaders.clear();
    m_pixelConstants.clear();
    m_vertexConstants.clear();
    std::memset(m_streams, 0, sizeof(m_streams));
    // Has to follow the clearing: the old steps hold raw pointers into variables that the cleared
    // records may have been the last to own. With no records left, Apply disables stage 0 and sets
    // no pixel shader.
    BuildStateSteps();
}

// Flags are set here and not reset, so several calls add up until Clear. Names are compared with
// case, and unknown ones are ignored.
void Pass::SetStreamSemantics(const std::vector<std::string>& names)
{
    // A name's position is its index in m_streams. Raising StreamSemanticCount without adding a
    // name would leave a null entry, which the string comparison below cannot take.
    static const char* const s_names[StreamSemanticCount] = {"Position", "Normal", "TexCoord", "Tangent",
                                                             "Binormal"};
    for (const std::string& strName : names)
        for (int i = 0; i < StreamSemanticCount; ++i)
            if (strName == s_names[i])
                m_streams[i] = true;
}

void Pass::RebindVariables(const TechniqueVariableMap& source, const TechniqueVariableMap& target)
{
    RebindAll(m_textureStageStates, source, target);
    RebindAll(m_samplerStates, source, target);
    RebindAll(m_renderStates, source, target);
    RebindAll(m_textures, source, target);
    RebindAll(m_transforms, source, target);
    RebindAll(m_pixelConstants, source, target);
    RebindAll(m_vertexConstants, source, target);
    RebindVariants(m_pixelShaders, source, target);
    RebindVariants(m_vertexShaders, source, target);
    // The steps still point into the former variables, which may be gone once the records let go
    // of them.
    BuildStateSteps();
}

// Rebuilds the steps from nothing: render states, texture-stage states, sampler states, then
// textures. Within a kind the order of adding is kept, so of two records for the same state the
// later one wins on the device.
void Pass::BuildStateSteps()
{
    m_uInlineSteps = 0;
    m_moreSteps.clear();
    // -1 stands for no stage used, which makes stage 0 the one that Apply disables.
    m_iHighestStage = -1;
    auto add = [this](EStepKind kind, DWORD dwStage, DWORD dwType, const void* pValue) {
        const TStateStep step = {kind, static_cast<unsigned char>(dwStage), static_cast<unsigned short>(dwType), pValue};
        // The first InlineStepCount steps lie in the pass object itself and need no heap access;
        // the rest spill over. Were the limit 16, 18 records would leave two in m_moreSteps.
        if (m_uInlineSteps < InlineStepCount)
            m_inlineSteps[m_uInlineSteps++] = step;
        else
            m_moreSteps.push_back(step);
        // Render states pass stage 0 as a mere filler; counting it would mark stage 0 as used.
        if (kind != StepRenderState)
            m_iHighestStage = std::max(m_iHighestStage, int(dwStage));
    };
    for (const RenderStateRecord& record : m_renderStates)
        add(StepRenderState, 0, record.state, record.pVariable->GetDWORDAddress());
    for (const StageStateRecord& record : m_textureStageStates)
        add(StepTextureStageState, record.dwStage, record.dwState, record.pVariable->GetDWORDAddress());
    for (const StageStateRecord& record : m_samplerStates)
        add(StepSamplerState, record.dwStage, record.dwState, record.pVariable->GetDWORDAddress());
    for (const StageTextureRecord& record : m_textures)
        add(StepTexture, record.dwStage, 0, record.pVariable->GetTextureAddress());
}

void Pass::Apply() const
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    if (!pDevice)
        return;
    // The constants' variables are read after the states' device calls: their loads start now
    // (see ApplyStates).
    for (const ShaderConstantRecord& record : m_vertexConstants)
        __builtin_prefetch(record.pVariable->GetVectorAddress());
    for (const ShaderConstantRecord& record : m_pixelConstants)
        __builtin_prefetch(record.pVariable->GetVectorAddress());
    ApplyStates(pManager, pDevice);
    for (const TransformRecord& record : m_transforms)
        pManager->SetTransform(record.transform, record.pVariable->GetMatrixAddress());
    // Comes after the states because, with a vertex shader, it overrides the texture coordinate
    // states that the steps may have set.
    ApplyShaders(pManager, pDevice);
}

// The kind decides what pValue points to: a DWORD for the three state kinds, a texture pointer for
// StepTexture.
void Pass::ApplyStep(const TStateStep& step, CDeviceManager* pManager, IDirect3DDevice9* pDevice)
{
    switch (step.kind)
    {
    case StepRenderState:
        pManager->SetRenderState(D3DRENDERSTATETYPE(step.type), *static_cast<const DWORD*>(step.pValue));
        break;
    case StepTextureStageState:
        pManager->SetTextureStageState(step.stage, D3DTEXTURESTAGESTATETYPE(step.type),
                                       *static_cast<const DWORD*>(step.pValue));
        break;
    case StepSamplerState:
        pManager->SetSamplerState(step.stage, D3DSAMPLERSTATETYPE(step.type), *static_cast<const DWORD*>(step.pValue));
        break;
    case StepTexture:
        // Goes to the device directly, past the manager, so the stage check in AddTexture is the
        // one that covers it.
        DX_CHECK(pDevice->SetTexture(step.stage, *static_cast<IDirect3DBaseTexture9* const*>(step.pValue)));
        break;
    }
}

void Pass::ApplyStates(CDeviceManager* pManager, IDirect3DDevice9* pDevice) const
{
    // The values live in the variables, usually out of the cache by the time the pass is drawn
    // again: asking for all of them first lets their loads overlap instead of waiting one by one
    // between device calls.
    for (unsigned i = 0; i < m_uInlineSteps; ++i)
        __builtin_prefetch(m_inlineSteps[i].pValue);
    for (const TStateStep& step : m_moreSteps)
        __builtin_prefetch(step.pValue);
    // Inline steps first, then the spilled ones: this is the order in which BuildStateSteps filled
    // them, and later duplicates depend on it.
    for (unsigned i = 0; i < m_uInlineSteps; ++i)
        ApplyStep(m_inlineSteps[i], pManager, pDevice);
    for (const TStateStep& step : m_moreSteps)
        ApplyStep(step, pManager, pDevice);
    // Stage textures and states leave the highest stage used, whose successor ends the cascade.
    // Stages above the disabled one keep what earlier passes left: the device stops at it.
    if (m_iHighestStage < int(LastStage))
    {
        // With stages 0 and 1 used this is 2. It lies above the pass's own stages, so the calls
        // below undo none of its steps. When the last stage is in use there is no successor to
        // disable.
        const DWORD dwNext = DWORD(m_iHighestStage + 1);
        pManager->SetTextureStageState(dwNext, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(dwNext, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        DX_CHECK(pDevice->SetTexture(dwNext, nullptr));
    }
}

void Pass::ApplyShaders(CDeviceManager* pManager, IDirect3DDevice9* pDevice) const
{
    // Without a pixel variant the fixed-function pixel pipeline takes over, with no constants.
    const PixelShaderVariant* pPixel = ChooseVariant(m_pixelShaders);
    if (pPixel)
        UploadConstants(pDevice, &IDirect3DDevice9::SetPixelShaderConstantF, m_pixelConstants);
    DX_CHECK(pDevice->SetPixelShader(pPixel ? pPixel->shader.Get() : nullptr));

    // Without a vertex variant the vertex pipeline stays as the previous pass left it.
    const VertexShaderVariant* pVertex = ChooseVariant(m_vertexShaders);
    if (!pVertex)
        return;
    UploadConstants(pDevice, &IDirect3DDevice9::SetVertexShaderConstantF, m_vertexConstants);
    // Shaders read the coordinate sets in stage order and transform them themselves.
    for (DWORD dwStage = 0; dwStage <= LastStage; ++dwStage)
    {
        // Replaces whatever the pass's own steps set for these two states. Without a vertex
        // variant the early return above leaves them in force.
        pManager->SetTextureStageState(dwStage, D3DTSS_TEXCOORDINDEX, dwStage);
        pManager->SetTextureStageState(dwStage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    DX_CHECK(pDevice->SetVertexShader(pVertex->shader.Get()));
    DX_CHECK(pDevice->SetVertexDeclaration(pVertex->declaration.Get()));
}

// Follows the same pointers as Apply, but records addresses instead of reading the values behind
// them. Memory that Apply starts to read has to be added here as well to be listed.
void Pass::ListReadMemory(CReadAheadList& list) const
{
    const char* pFirst = reinterpret_cast<const char*>(this);
    // Covers the object from its start through m_vertexConstants, inline steps included if
    // declared before it. It relies on the order of declaration: a member placed after
    // m_vertexConstants falls outside the range.
    list.AddRange(pFirst, size_t(reinterpret_cast<const char*>(&m_vertexConstants + 1) - pFirst));
    for (unsigned i = 0; i < m_uInlineSteps; ++i)
        list.Add(m_inlineSteps[i].pValue);
    if (!m_moreSteps.empty())
        list.AddRange(m_moreSteps.data(), m_moreSteps.size() * sizeof(TStateStep));
    for (const TStateStep& step : m_moreSteps)
        list.Add(step.pValue);
    for (const TransformRecord& record : m_transforms)
        list.AddRange(record.pVariable->GetMatrixAddress(), sizeof(D3DXMATRIX));
    // data() of an empty vector need not be null, so null is passed explicitly.
    list.Add(m_pixelShaders.empty() ? nullptr : m_pixelShaders.data());
    for (const PixelShaderVariant& variant : m_pixelShaders)
        list.Add(variant.pMatchVariable ? variant.pMatchVariable->GetDWORDAddress() : nullptr);
    list.Add(m_vertexShaders.empty() ? nullptr : m_vertexShaders.data());
    for (const VertexShaderVariant& variant : m_vertexShaders)
        list.Add(variant.pMatchVariable ? variant.pMatchVariable->GetDWORDAddress() : nullptr);
    for (const std::vector<ShaderConstantRecord>* pConstants : {&m_pixelConstants, &m_vertexConstants})
    {
        if (!pConstants->empty())
            list.AddRange(pConstants->data(), pConstants->size() * sizeof(ShaderConstantRecord));
        for (const ShaderConstantRecord& record : *pConstants)
        {
            // A matrix is 64 bytes and is listed as a range; for the other types a single address
            // is given.
            if (record.type == Matrix)
                list.AddRange(record.pVariable->GetMatrixAddress(), sizeof(D3DXMATRIX));
            else
                list.Add(record.pVariable->GetVectorAddress());
        }
    }
}
