// Compilation of a material's meta effect: its Lua blocks run with the material's coordinate sets
// and overrides, the names they read found by repeated runs, the generated text built into
// techniques or the techniques taken from the effect manager's compiled meta effects.
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/LuaMetaText.h"
#include "Engine/Material.h"
#include "Engine/Storage.h"

#include <windows.h>

#include <cstdio>

namespace
{
// Turns a meta effect, whose text depends on the material, into usable techniques.
// CompileMetaEffect runs the Lua blocks until they read no new names, tying each name to a tracked
// coordinate index or an override where there is one. The source and the resulting values then
// form the key under which the effect manager is asked for a compiled effect; if it has none, one
// is built and added. The value sources are pointers into the material's own containers, so linked
// entries must stay where they are.
bool s_bDumpCompiledMetaEffects = false;
const char* const s_szDumpFolder = "CompiledMetaEffects";
const size_t s_nMaxDumpName = 100;
const size_t s_nMaxLoggedNames = 300;
} // namespace

// Matches present slots only, for example "BumpTexCoordIndex" for Bump. The loop does not stop at
// a match: Diffuse and DiffuseAlpha share a name, so both are tracked and the later one supplies
// the value.
bool MaterialEffect::LinkTexCoordIndexVariable(const std::string& strName, const int32_t*& pSource)
{
    static const char s_szSuffix[] = "TexCoordIndex";
    bool bMatched = false;
    for (int i = 0; i < SlotCount; ++i)
    {
        if (!HasMap(ESlot(i)) || strName != std::string(m_slots[i].szName) + s_szSuffix)
            continue;
        int& iTracked = m_trackedTexCoordIndices[i];
        iTracked = int(m_slots[i].pMap->GetTexCoordIndex());
        pSource = &iTracked;
        bMatched = true;
    }
    return bMatched;
}

// Has to run before the techniques are replaced. Until a technique is selected again, ApplyPass
// uses the fallback stages.
void MaterialEffect::ResetSelection()
{
    m_pSelectedTechnique = nullptr;
    for (MapVariables& variables : m_mapVariables)
        variables.Reset();
    ListReadMemory();
}

void MaterialEffect::ReplaceEffect(const Effect& effect)
{
    ResetSelection();
    Effect::operator=(effect);
    ListReadMemory();
}

void Material::SetDumpCompiledMetaEffects(bool bDump)
{
    s_bDumpCompiledMetaEffects = bDump;
}

// Cuts to 100 characters, then replaces the rest of the unusual ones: "a b/c" becomes "a_b_c".
// Different names can end up the same, and the later dump then overwrites the earlier.
std::string Material::GetMetaDumpFileName(const std::string& strEffectName)
{
    std::string strName = strEffectName.substr(0, s_nMaxDumpName);
    for (char& c : strName)
    {
        const bool bKept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!bKept)
            c = '_';
    }
    return strName;
}

void Material::ResetMetaVariables()
{
    m_metaSources.clear();
    // The overrides outlive the change of effect; just their mark as read by Lua blocks is
    // removed.
    for (auto& entry : m_overrides)
        entry.second.bMeta = false;
}

void Material::CompileMetaEffect()
{
    // A plain effect reads no overrides through Lua blocks: none survives it.
    if (!m_effect.IsMeta())
    {
        m_metaSources.clear();
        m_overrides.clear();
        return;
    }
    if (m_effect.IsMetaResetPending())
    {
        ResetMetaVariables();
        m_effect.ClearMetaResetPending();
    }
    if (!m_effect.GetMetaText().IsUpdated())
    {
        // Without this the test below would return early and keep techniques built from the old
        // text.
        m_effect.ClearBuilt();
        DiscoverMetaVariables();
        if (s_bDumpCompiledMetaEffects)
            DumpCompiledMetaEffect();
    }
    if (m_effect.IsBuilt())
        return;
    // A snapshot of the current values. Names without a source are left out of the key.
    MetaVariableValues values;
    for (const auto& source : m_metaSources)
        if (source.second)
            values[source.first] = *source.second;
    EffectManager* pManager = EffectManager::GetInstance(Storage::CMainStorage::GetInstance());
    const std::string strSource = m_effect.GetSource();
    if (const Effect* pCompiled = pManager->FindCompiledMetaEffect(strSource, values))
        m_effect.ReplaceEffect(*pCompiled);
    else
    {
        // The build replaces the techniques the selection and the map bindings point into.
        m_effect.ResetSelection();
        m_effect.BuildFromMetaText();
        pManager->AddCompiledMetaEffect(strSource, values, m_effect);
    }
    // The techniques are new in both branches, so one has to be selected again before the effect
    // counts as ready.
    m_effect.ClearReady();
}

// A value can open a branch that reads further names, hence the repetition: run 1 may report A,
// run 2, knowing A, may report B, and run 3 nothing, which ends the search.
void Material::DiscoverMetaVariables()
{
    CLuaMetaText& text = m_effect.GetMetaText();
    const std::string strSource = m_effect.GetSource();
    std::vector<std::string> names;
    for (int iRun = 1;; ++iRun)
    {
        SetLuaEffectName(strSource);
        // The reported set is the host's and valid only until the next run.
        const std::set<std::string>& reported = text.Update(&m_metaSources);
        if (reported.empty())
            return;
        names.assign(reported.begin(), reported.end());
        // Stops before the names of the last run are linked, so blocks that keep inventing names
        // cannot loop forever.
        if (iRun >= MaxMetaDiscoveryRuns)
        {
            std::string strNames;
            for (const std::string& strName : names)
                strNames += (strNames.empty() ? "" : ", ") + strName;
            if (strNames.size() > s_nMaxLoggedNames)
                strNames = strNames.substr(0, s_nMaxLoggedNames) + "...";
            g_log.Printf("Meta effect %s: its blocks still read new names after %d runs (%s); those read 0\n",
                         strSource.c_str(), iRun, strNames.c_str());
            return;
        }
        for (const std::string& strName : names)
        {
            // Creates the entry if there is none, so a name the blocks read is marked even when
            // nobody has overridden it.
            VariableOverride& entry = m_overrides[strName];
            entry.bMeta = true;
            const int32_t*& pSource = m_metaSources[strName];
            // Cleared first, because linking writes the pointer only on a match.
            pSource = nullptr;
            // A coordinate index takes precedence over an override of the same name. The pointer
            // leads to the live value, so a later change is seen by the next run.
            if (!m_effect.LinkTexCoordIndexVariable(strName, pSource) && entry.pVariable)
                pSource = reinterpret_cast<const int32_t*>(&entry.dwValue);
        }
    }
}

void Material::DumpCompiledMetaEffect() const
{
    CreateDirectoryA(s_szDumpFolder, nullptr);
    const std::string strPath = std::string(s_szDumpFolder) + "\\" + GetMetaDumpFileName(m_effect.GetName()) + ".xml";
    // Binary mode writes the generated text byte for byte, without line-end conversion. If the
    // file cannot be opened, the dump is skipped silently and compilation goes on.
    FILE* pFile = std::fopen(strPath.c_str(), "wb");
    if (!pFile)
        return;
    const std::string& strResult = m_effect.GetMetaText().GetResult();
    std::fwrite(strResult.data(), 1, strResult.size(), pFile);
    std::fclose(pFile);
}
