/*
 * Finds effects for materials by matching a name pattern and a set of map names against the
 * headers of the XML files in storage. The first lookup scans the files into m_entries; later ones
 * are answered from a cache of indexes into that list, and an entry loads its full effect only
 * when it is chosen. Compiled meta effects are kept apart, keyed by file and variable values.
 * Whatever changes the entries or the material set name must clear the lookup cache, and a changed
 * file also drops all compiled effects.
 */
#include "Engine/EffectManager.h"

#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <algorithm>
#include <regex>
#include <tuple>

namespace
{
// The lookup cache's view of a request: the pattern and the map names sorted, by reference.
struct SLookupView
{
    // Both members refer to the caller's data, so a view may live only as long as the search it is
    // made for.
    const std::string& strPattern;
    const std::vector<const std::string*>& sortedNames;
};

// The owning form of a request, stored in the map after the caller's strings are gone. Its names
// must be sorted as the view's are, or equal requests would not meet.
struct SLookupKey
{
    std::string strPattern;
    std::vector<std::string> sortedNames;
};

// Must order exactly as operator< on two string vectors does, because the map is built with that
// and searched with this. A shorter list that is a prefix comes first: (a) against (a, b) gives
// -1.
int CompareNames(const std::vector<std::string>& a, const std::vector<const std::string*>& b)
{
    const size_t nCommon = std::min(a.size(), b.size());
    for (size_t i = 0; i < nCommon; ++i)
    {
        if (int iOrder = a[i].compare(*b[i]))
            return iOrder;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int Compare(const SLookupKey& key, const SLookupView& view)
{
    if (int iOrder = key.strPattern.compare(view.strPattern))
        return iOrder;
    return CompareNames(key.sortedNames, view.sortedNames);
}

struct SLookupLess
{
    // This typedef lets std::map::find take a view directly, without first building a key with
    // copied strings.
    typedef void is_transparent;
    bool operator()(const SLookupKey& a, const SLookupKey& b) const
    {
        return std::tie(a.strPattern, a.sortedNames) < std::tie(b.strPattern, b.sortedNames);
    }
    bool operator()(const SLookupKey& a, const SLookupView& b) const { return Compare(a, b) < 0; }
    // The arguments are swapped for Compare, so the sign turns too: the view is less when the key
    // compares greater.
    bool operator()(const SLookupView& a, const SLookupKey& b) const { return Compare(b, a) > 0; }
};

// A pattern that failed stays in the cache with bValid false, which keeps it from being compiled
// and logged again.
struct SCompiledPattern
{
    bool bValid = false;
    std::regex regex;
};

// Every map name must be in the condition and the counts equal; a name given twice therefore
// lets one condition item go unmatched.
bool ConditionMatches(const std::vector<std::string>& condition, const std::vector<std::string>& mapNames)
{
    if (condition.size() != mapNames.size())
        return false;
    for (const std::string& strMap : mapNames)
    {
        if (std::find(condition.begin(), condition.end(), strMap) == condition.end())
            return false;
    }
    return true;
}

// Map nodes do not move, so a regex pointer from CompilePattern outlives the insertion of further
// patterns and ends only when the cache is cleared.
typedef std::map<std::string, SCompiledPattern, std::less<>> PatternCache;

// The compiled pattern, null for one that does not compile (logged once).
const std::regex* CompilePattern(PatternCache& cache, const std::string& strPattern)
{
    auto it = cache.find(strPattern);
    if (it == cache.end())
    {
        // Inserted before the length check and the compilation, so both kinds of failure are
        // remembered.
        it = cache.emplace(strPattern, SCompiledPattern()).first;
        if (strPattern.size() > EffectManager::MaxPatternLength)
        {
            g_log.Printf("Error: effect name pattern of %u characters is too long (at most %u).\n",
                         unsigned(strPattern.size()), unsigned(EffectManager::MaxPatternLength));
            return nullptr;
        }
        try
        {
            it->second.regex.assign(strPattern, std::regex::ECMAScript);
            it->second.bValid = true;
        }
        catch (const std::regex_error& error)
        {
            g_log.Printf("Error: effect name pattern \"%s\" is not a valid regular expression: %s\n",
                         strPattern.c_str(), error.what());
        }
    }
    return it->second.bValid ? &it->second.regex : nullptr;
}

// The pattern must cover the whole name: "Wall" does not match "Wall2", while "Wall.*" does. A
// match that throws counts as no match.
bool MatchesWhole(const std::regex& regex, const std::string& strName, const std::string& strPattern)
{
    try
    {
        return std::regex_match(strName, regex);
    }
    catch (const std::regex_error& error)
    {
        // A pattern that backtracks without end over a long name runs out of the engine's budget.
        g_log.Printf("Error: effect name pattern \"%s\" failed on \"%s\": %s\n", strPattern.c_str(), strName.c_str(),
                     error.what());
        return false;
    }
}

// Three-way order from two "less" tests; when neither side is less the values are equal and the
// result is 0.
int CompareValues(const MetaVariableValues& a, const MetaVariableValues& b)
{
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()))
        return -1;
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end()) ? 1 : 0;
}

// The file name decides first and the values only break ties. All orderings of compiled effects go
// through here, so stored keys and views sort alike.
int CompareKeys(const std::string& strFileA, const MetaVariableValues& valuesA, const std::string& strFileB,
                const MetaVariableValues& valuesB)
{
    if (int iOrder = strFileA.compare(strFileB))
        return iOrder;
    return CompareValues(valuesA, valuesB);
}
} // namespace

// Materials ask for the same few (pattern, maps) pairs thousands of times while a scene loads;
// compiling the pattern and walking the entries each time would cost more than all else.
struct EffectManager::SLookupCache
{
    PatternCache patterns;
    // The value is an index into m_entries, or -1 for a request nothing matched, so failed
    // searches are remembered too.
    std::map<SLookupKey, int, SLookupLess> results;
    // Reused for every request, so that a cached lookup allocates nothing.
    std::vector<const std::string*> sortedNames;
};

bool MetaEffectKey::operator<(const MetaEffectKey& other) const
{
    return CompareKeys(strFileName, values, other.strFileName, other.values) < 0;
}

bool MetaEffectKey::operator==(const MetaEffectKey& other) const
{
    return strFileName == other.strFileName && values == other.values;
}

bool EffectManager::SKeyLess::operator()(const MetaEffectKey& a, const SKeyView& b) const
{
    return CompareKeys(a.strFileName, a.values, b.strFileName, b.values) < 0;
}

bool EffectManager::SKeyLess::operator()(const SKeyView& a, const MetaEffectKey& b) const
{
    return CompareKeys(a.strFileName, a.values, b.strFileName, b.values) < 0;
}

// The storage counts only when there is no instance yet; later calls ignore the argument and
// return the existing manager.
EffectManager* EffectManager::GetInstance(Storage::IStorage* pStorage)
{
    if (!PeekInstance())
        SetInstance(new EffectManager(pStorage));
    return PeekInstance();
}

EffectManager::EffectManager(Storage::IStorage* pStorage) : m_pStorage(pStorage), m_pLookups(new SLookupCache)
{
    // The Lua storage is set outside this object, which is why the destructor has to take it back.
    SetLuaStorage(m_pStorage);
    AddLuaModulePattern("?.lua");
    AddLuaModulePattern("?");
    m_luaHost.SetVariableTableName("Variable");
    m_luaHost.Register(PrintToLog, "PrintToLog");
    m_luaHost.Register(LoadLuaLibraries, "require");
    m_luaHost.Register(LuaPrint, "print");
}

EffectManager::~EffectManager()
{
    // Compiled effects go while the Lua host, a member destroyed after this body, still exists.
    m_compiled.clear();
    // "require" must not reach a storage that may go with the manager.
    if (GetLuaStorage() == m_pStorage)
        SetLuaStorage(nullptr);
}

void EffectManager::ScanEffectFiles()
{
    std::vector<std::string> names;
    if (!m_pStorage || !m_pStorage->Find(".*\\.xml", &names))
        return;
    m_entries.reserve(m_entries.size() + names.size());
    for (const std::string& strName : names)
        m_entries.emplace_back(strName, m_pStorage, &m_luaHost);
    // A remembered -1 may have an answer among the new entries.
    ClearLookups();
}

// The scan appends to m_entries, so a repeat would list the same files twice. The flag is set even
// when nothing was found; an empty storage is not searched again.
void EffectManager::EnsureScanned()
{
    if (m_bScanned)
        return;
    ScanEffectFiles();
    m_bScanned = true;
}

void EffectManager::ClearLookups()
{
    m_pLookups->patterns.clear();
    m_pLookups->results.clear();
}

// With the set name "Stone" and the pattern "Wall.*", all entries are first tried against
// "Stone\.Wall.*" and only then against "Wall.*", so an effect of the set wins wherever it stands
// in the list. Within one pattern the first matching entry wins.
int EffectManager::SearchEntries(const std::vector<std::string>& mapNames, const std::string& strPattern)
{
    std::vector<std::string> patterns;
    if (!m_strMaterialSetName.empty())
        patterns.push_back(m_strMaterialSetName + "\\." + strPattern);
    patterns.push_back(strPattern);
    for (const std::string& strFull : patterns)
    {
        const std::regex* pRegex = CompilePattern(m_pLookups->patterns, strFull);
        if (!pRegex)
            continue;
        for (size_t i = 0; i < m_entries.size(); ++i)
        {
            const EffectFileEntry& entry = m_entries[i];
            // The condition is compared first, which spares most of the costlier regex matches.
            if (ConditionMatches(entry.GetCondition(), mapNames) && MatchesWhole(*pRegex, entry.GetName(), strFull))
                return int(i);
        }
    }
    return -1;
}

// The returned pointer belongs to the entry, which lets go of its effect when its header is read
// again. Null means no entry matched.
Effect* EffectManager::FindEffect(const std::vector<std::string>& mapNames, const std::string& strPattern)
{
    EnsureScanned();
    std::vector<const std::string*>& sorted = m_pLookups->sortedNames;
    sorted.clear();
    for (const std::string& strName : mapNames)
        sorted.push_back(&strName);
    // Sorting makes the order of maps irrelevant: requests for (B, A) and (A, B) share one cached
    // result.
    std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

    auto it = m_pLookups->results.find(SLookupView{strPattern, sorted});
    if (it == m_pLookups->results.end())
    {
        SLookupKey key{strPattern, {}};
        for (const std::string* pName : sorted)
            key.sortedNames.push_back(*pName);
        it = m_pLookups->results.emplace(std::move(key), SearchEntries(mapNames, strPattern)).first;
    }
    return it->second < 0 ? nullptr : m_entries[size_t(it->second)].GetEffect().get();
}

// Compares names exactly, so the dot after the set name needs no escape here, and the result is
// not cached.
Effect* EffectManager::FindEffectByName(const std::string& strName)
{
    EnsureScanned();
    std::vector<std::string> names;
    if (!m_strMaterialSetName.empty())
        names.push_back(m_strMaterialSetName + "." + strName);
    names.push_back(strName);
    for (const std::string& strWanted : names)
    {
        for (EffectFileEntry& entry : m_entries)
        {
            if (entry.GetName() == strWanted)
                return entry.GetEffect().get();
        }
    }
    return nullptr;
}

// Makes a new effect at each call and does not add it to the entries, so the lookups never return
// it. Null means the file did not open or did not load.
EffectPtr EffectManager::LoadEffectFile(const std::string& strFileName)
{
    std::string strText;
    if (!m_pStorage || !Storage::ReadWholeFile(m_pStorage, strFileName, strText))
    {
        g_log.Printf("Error: effect file \"%s\" does not open.\n", strFileName.c_str());
        return EffectPtr();
    }
    EffectPtr pEffect = std::make_shared<Effect>();
    pEffect->GetMetaText().SetHost(&m_luaHost);
    pEffect->SetSource(strFileName);
    // The XML loader runs only when the text has no Lua blocks. A meta effect is returned before
    // its techniques are built.
    if (pEffect->LoadMetaEffect(strText.data(), unsigned(strText.size())) || pEffect->LoadFromXmlText(strText))
        return pEffect;
    return EffectPtr();
}

// Stores a copy of the effect. The first one for a file and its values stays; a later one with the
// same key is ignored, so pointers already handed out remain good.
void EffectManager::AddCompiledMetaEffect(const std::string& strFileName, const MetaVariableValues& values,
                                          const Effect& effect)
{
    if (m_compiled.find(SKeyView{strFileName, values}) != m_compiled.end())
        return;
    m_compiled.emplace(MetaEffectKey{strFileName, values}, std::unique_ptr<Effect>(new Effect(effect)));
}

// The pointer holds until m_compiled is cleared, which a changed file causes in
// CheckForUpdatedFiles.
Effect* EffectManager::FindCompiledMetaEffect(const std::string& strFileName, const MetaVariableValues& values)
{
    auto it = m_compiled.find(SKeyView{strFileName, values});
    return it == m_compiled.end() ? nullptr : it->second.get();
}

void EffectManager::SetMaterialSetName(const std::string& strName)
{
    if (!m_strMaterialSetName.empty())
        g_log.Printf("EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't "
                     "be changed.\n");
    m_strMaterialSetName = strName;
    // Cached results were found with the old set name in front of the pattern.
    ClearLookups();
}

void EffectManager::CheckForUpdatedFiles()
{
    std::vector<EffectFileEntry*> changed;
    for (EffectFileEntry& entry : m_entries)
    {
        // An entry whose file had no time when it was made is passed over. RefreshFileTime stores
        // the new time, so one change is reported once.
        if (entry.IsFileTimeValid() && entry.RefreshFileTime())
        {
            changed.push_back(&entry);
            g_log.Printf("Update effect file: %s\n", entry.GetName().c_str());
        }
    }
    if (changed.empty())
        return;
    // Dropped before any observer is told, so that none can pick up an effect compiled from the
    // old text.
    m_compiled.clear();
    for (EffectFileEntry* pEntry : changed)
    {
        pEntry->ReadHeader();
        // Cleared for each file and not once ahead of the loop: an observer told of the first file
        // may run lookups that cache results while the second still has its old header.
        ClearLookups();
        // ReadHeader let go of the old effect, so this parses the new text.
        const EffectPtr pEffect = pEntry->GetEffect();
        NotifyObservers(pEffect);
    }
}
