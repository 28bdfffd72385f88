/*
 * Keeps a technique's passes and the named variables those passes refer to. Variables are created
 * or declared by name, written through the SetVariable overloads, and take effect when ApplyPass
 * runs the hook and then the pass. Copying clones the variables and rebinds the copied passes to
 * the clones, so writes to the copy leave the source alone. Tuning handlers hold names, not
 * variable pointers, and look the variable up again for each value, after a lifetime check.
 */
#include "Engine/Effect.h"

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

namespace
{
// Process-wide and not atomic: techniques live on the rendering thread.
int g_iNextTechniqueSerial = 1;
} // namespace

Technique::Technique()
{
    TakeSerialNumber();
}

// The delegated constructor, the assignment and the last call each take a serial: copying when the
// counter stands at 2 uses up 2, 3 and 4, and the copy keeps 4. Serials are distinct, not
// consecutive.
Technique::Technique(const Technique& other) : Technique()
{
    *this = other;
    TakeSerialNumber();
}

// The serial changes when the contents are replaced or cleared as a whole; setting or declaring a
// variable leaves it alone.
void Technique::TakeSerialNumber()
{
    m_iSerial = g_iNextTechniqueSerial++;
}

Technique& Technique::operator=(const Technique& other)
{
    // Without this test the clear below would empty the very map that is then copied from.
    if (this == &other)
        return *this;
    m_passes = other.m_passes;
    m_strName = other.m_strName;
    m_strEffectName = other.m_strEffectName;
    m_hook = other.m_hook;
    m_declaredUses = other.m_declaredUses;

    m_variables.clear();
    for (const auto& entry : other.m_variables)
    {
        // The entry is made even when the source has no variable object, so its tuning names are
        // still carried over.
        TechniqueVariable& copy = m_variables[entry.first];
        if (entry.second.pVariable)
            copy.pVariable = std::make_shared<EffectVariable>(*entry.second.pVariable);
        for (int i = 0; i < 4; ++i)
            copy.tuningNames[i] = entry.second.tuningNames[i];
    }
    // Needs both maps complete: the copied passes still refer to the source's variables and are
    // moved to the clones here.
    for (Pass& pass : m_passes)
        pass.RebindVariables(other.m_variables, m_variables);
    TakeSerialNumber();
    return *this;
}

// The effect name and the hook stay, so ApplyPass still runs the hook on a cleared technique.
void Technique::Clear()
{
    m_strName.clear();
    m_passes.clear();
    m_variables.clear();
    m_declaredUses.clear();
    TakeSerialNumber();
}

// The name must not be null. Variables made later take it from the stored string.
void Technique::SetEffectName(const char* szEffectName)
{
    m_strEffectName = szEffectName;
    for (auto& entry : m_variables)
        if (entry.second.pVariable)
            entry.second.pVariable->SetEffectName(szEffectName);
}

void Technique::ApplyPass(int iPass)
{
    // Runs before the index is checked, so an index with no pass still triggers the hook, and the
    // pass count is read after the hook's changes.
    if (m_hook)
        m_hook(*this);
    if (iPass >= 0 && iPass < GetPassCount())
        m_passes[size_t(iPass)].Apply();
}

void Technique::PrefetchPass(int iPass) const
{
    if (iPass < 0 || iPass >= GetPassCount())
        return;
    const char* pPass = reinterpret_cast<const char*>(&m_passes[size_t(iPass)]);
    // Touches the Pass object itself, not memory it points to; a size of 150 bytes would give
    // offsets 0, 64 and 128.
    for (size_t nOffset = 0; nOffset < sizeof(Pass); nOffset += 64)
        __builtin_prefetch(pPass + nOffset);
}

// Creates a missing variable but does not declare it: IsVariableDeclared stays false until
// DeclareVariable. The reference points into the map, so it must not be kept across Clear or
// assignment.
EffectVariablePtr& Technique::GetVariable(const std::string& strName)
{
    TechniqueVariable& entry = m_variables[strName];
    if (!entry.pVariable)
        entry.pVariable = std::make_shared<EffectVariable>(strName.c_str(), m_strEffectName.c_str());
    return entry.pVariable;
}

// Tuning names count only while the name is not yet in the map; later calls just add their pass.
// Declaring one name for passes 0 and 1 leaves one variable used in both.
void Technique::DeclareVariable(const std::string& strName, int iPass, const std::string& strTuneX,
                                const std::string& strTuneY, const std::string& strTuneZ,
                                const std::string& strTuneW)
{
    if (m_variables.find(strName) == m_variables.end())
    {
        GetVariable(strName);
        TechniqueVariable& entry = m_variables[strName];
        entry.tuningNames[0] = strTuneX;
        entry.tuningNames[1] = strTuneY;
        entry.tuningNames[2] = strTuneZ;
        entry.tuningNames[3] = strTuneW;
    }
    m_declaredUses[strName].insert(iPass);
}

bool Technique::IsVariableDeclared(const std::string& strName) const
{
    return m_declaredUses.find(strName) != m_declaredUses.end();
}

bool Technique::IsVariableUsedInPass(const std::string& strName, int iPass) const
{
    auto it = m_declaredUses.find(strName);
    return it != m_declaredUses.end() && it->second.count(iPass) != 0;
}

// Unlike GetVariable this creates nothing; the pointer is null for an unknown name and otherwise
// points into the map.
const TechniqueVariable* Technique::FindVariable(const std::string& strName) const
{
    auto it = m_variables.find(strName);
    return it == m_variables.end() ? nullptr : &it->second;
}

// Every SetVariable overload comes through here, so writing an unknown name logs an error and
// drops the value instead of creating a variable.
EffectVariable* Technique::FindForWrite(const std::string& strName)
{
    auto it = m_variables.find(strName);
    if (it != m_variables.end() && it->second.pVariable)
        return it->second.pVariable.get();
    g_log.Printf("Error: Can't find variable \"%s\" in effect \"%s\"\n", strName.c_str(), m_strEffectName.c_str());
    return nullptr;
}

void Technique::SetVariable(const std::string& strName, IDirect3DBaseTexture9* pTexture)
{
    if (EffectVariable* pVariable = FindForWrite(strName))
        pVariable->SetTexture(pTexture);
}

void Technique::SetVariable(const std::string& strName, DWORD dwValue)
{
    if (EffectVariable* pVariable = FindForWrite(strName))
        pVariable->SetDWORD(dwValue);
}

void Technique::SetVariable(const std::string& strName, const D3DXMATRIX& matrix)
{
    if (EffectVariable* pVariable = FindForWrite(strName))
        pVariable->SetMatrix(matrix);
}

void Technique::SetVariable(const std::string& strName, const D3DXVECTOR4& vector)
{
    if (EffectVariable* pVariable = FindForWrite(strName))
        pVariable->SetVector(vector);
}

void Technique::SetVariable(const std::string& strName, const D3DXMATRIX* pMatrices, unsigned uCount)
{
    if (EffectVariable* pVariable = FindForWrite(strName))
        pVariable->SetMatrixArray(pMatrices, uCount);
}

void Technique::SetVariable(const std::string& strName, const D3DXVECTOR4* pVectors, unsigned uCount)
{
    if (EffectVariable* pVariable = FindForWrite(strName))
        pVariable->SetVectorArray(pVectors, uCount);
}

bool Technique::NeedsTangents() const
{
    for (const Pass& pass : m_passes)
        if (pass.NeedsTangents())
            return true;
    return false;
}

void Technique::DumpVariables() const
{
    g_log.Printf("Variables========================= \n");
    for (const auto& entry : m_variables)
    {
        g_log.Printf(">>> %s >>>", entry.first.c_str());
        if (entry.second.pVariable)
            entry.second.pVariable->Dump();
        g_log.Printf("\n");
    }
    g_log.Printf("================================== \n");
}

void Technique::RegisterTuningParameters(ITechniqueOwner* pOwner, TuningControl* pTuning, const std::string& strPrefix)
{
    if (!pOwner || !pTuning)
    {
        g_log.Printf("Technique %s: tuning parameters need a material and a tuning control, none registered\n",
                     m_strName.c_str());
        return;
    }
    // Held by the handlers instead of the technique: the material may select another technique or
    // be destroyed while the tuning control keeps its bindings.
    const CLifetimeToken::TWatch ownerWatch = pOwner->GetLifetimeToken().Watch();
    BindTuningNames(*pTuning, strPrefix, [pOwner, ownerWatch](const std::string& strVariable, int iComponent) {
        return [pOwner, ownerWatch, strVariable, iComponent](float value) {
            // Must come before pOwner is used, since the pointer alone does not show that the
            // owner is gone.
            if (!CLifetimeToken::IsAlive(ownerWatch))
                return;
            // Asked again for each value, so it reaches the technique being tuned now; null drops
            // it.
            if (Technique* pTechnique = pOwner->GetTunedTechnique())
                pTechnique->SetTunedComponent(strVariable, iComponent, value);
        };
    });
}

void Technique::RegisterTuningParameters(TuningControl* pTuning, const std::string& strPrefix)
{
    if (!pTuning)
    {
        g_log.Printf("Technique %s: tuning parameters need a tuning control, none registered\n", m_strName.c_str());
        return;
    }
    Technique* pTechnique = this;
    // These handlers stay tied to this object, whose address is used only while the watch is
    // alive.
    const CLifetimeToken::TWatch techniqueWatch = m_lifetime.Watch();
    BindTuningNames(*pTuning, strPrefix, [pTechnique, techniqueWatch](const std::string& strVariable, int iComponent) {
        return [pTechnique, techniqueWatch, strVariable, iComponent](float value) {
            if (CLifetimeToken::IsAlive(techniqueWatch))
                pTechnique->SetTunedComponent(strVariable, iComponent, value);
        };
    });
}

// Empty tuning names are skipped: prefix "P." with names "A", "", "B", "" binds "P.A" to component
// 0 and "P.B" to component 2.
void Technique::BindTuningNames(TuningControl& tuning, const std::string& strPrefix,
                                const TTuningHandlerMaker& makeHandler)
{
    struct TTunedComponent
    {
        std::string strParameter;
        std::string strVariable;
        int iComponent;
    };
    // Collected first: binding calls each handler at once, and a handler may update its material,
    // which must not happen while this map is being walked.
    std::vector<TTunedComponent> components;
    for (const auto& entry : m_variables)
        for (int i = 0; i < 4; ++i)
            if (!entry.second.tuningNames[i].empty())
                components.push_back({strPrefix + entry.second.tuningNames[i], entry.first, i});
    for (const TTunedComponent& component : components)
        tuning.Bind(component.strParameter, makeHandler(component.strVariable, component.iComponent));
}

void Technique::SetTunedComponent(const std::string& strName, int iComponent, float value)
{
    // The declaration is tested before GetVariable, which would otherwise create a variable the
    // current technique lacks.
    if (iComponent < 0 || iComponent > 3 || !IsVariableDeclared(strName))
        return;
    EffectVariablePtr& pVariable = GetVariable(strName);
    // Changes a copy and writes it back whole, keeping the other components: (1, 2, 3, 4) with
    // component 2 set to 9 becomes (1, 2, 9, 4).
    D3DXVECTOR4 vector = *pVariable->GetVectorAddress();
    float* pComponents = vector;
    pComponents[iComponent] = value;
    pVariable->SetVector(vector);
}

void Technique::ListReadMemory(CReadAheadList& list) const
{
    // One range spans both members, so m_hook has to stay directly behind m_passes in the class.
    list.AddRange(&m_passes, sizeof(m_passes) + sizeof(m_hook));
    for (const Pass& pass : m_passes)
        pass.ListReadMemory(list);
}
