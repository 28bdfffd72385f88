// The effect manager: the one registry of effect files, and the observer link through which
// materials and scenes hear that an effect file was reloaded.
//
// On the first lookup the manager lists every ".xml" file of its storage and reads only each
// file's header (the effect's name and the map names of its condition); a file's effect is loaded
// when a lookup first chooses it. The manager also owns the Lua host of the meta effects and the
// meta effects that materials compiled for particular variable values. It owns no material and no
// scene: observers register themselves and must leave before they go.
//
// One instance per process (EffectManager::GetInstance), created by the first material or scene
// and deleted by the shell's clean-up (EffectManager::DestroyInstance) after the scene objects;
// whatever instance is left at exit is deleted then. Rendering thread only, no locks.
#pragma once

#include "Engine/Effect.h"
#include "Engine/LuaMetaText.h"
#include "Engine/Singleton.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Storage
{
class IStorage;
}

// Base of everything that wants to hear of reloaded effects (materials, scenes). Construction
// registers the object with the effect manager, creating the manager over the main storage when
// there is none; destruction unregisters it from the manager that exists then, if any, and never
// creates one (an observer may outlive the manager at exit).
class EffectUpdateObserver
{
public:
    EffectUpdateObserver();
    // A copy is an observer of its own and registers too.
    EffectUpdateObserver(const EffectUpdateObserver& other);
    // Registration is the object's own and is not assigned.
    EffectUpdateObserver& operator=(const EffectUpdateObserver&) { return *this; }
    virtual ~EffectUpdateObserver();

    // pEffect is the effect just reloaded from its file; the reference is valid for the call.
    virtual void OnEffectUpdated(const EffectPtr& pEffect) = 0;
};

// The observer registry. Observers are not owned; one may stand in the list more than once and
// is then told once per entry.
class EffectUpdateManager
{
public:
    // Appends, also when the observer is listed already.
    virtual void AddObserver(EffectUpdateObserver* pObserver);
    // Removes every occurrence.
    virtual void RemoveObserver(EffectUpdateObserver* pObserver);
    // Calls OnEffectUpdated on every observer in list order. An observer removed by an earlier
    // one's call is not called; one added during the round is called from the next round on.
    virtual void NotifyObservers(const EffectPtr& pEffect);

    const std::list<EffectUpdateObserver*>& GetObservers() const { return m_observers; }

protected:
    EffectUpdateManager() = default;
    ~EffectUpdateManager() = default;
    EffectUpdateManager(const EffectUpdateManager&) = delete;
    EffectUpdateManager& operator=(const EffectUpdateManager&) = delete;

private:
    std::list<EffectUpdateObserver*> m_observers;
};

// From variable name to the value a meta effect was compiled with.
typedef std::map<std::string, int32_t> MetaVariableValues;

// Key of a compiled meta effect: the effect file and the variable values. Ordered by file name,
// then by the values as a sorted sequence of (name, value) pairs.
struct MetaEffectKey
{
    std::string strFileName;
    MetaVariableValues values;

    bool operator<(const MetaEffectKey& other) const;
    bool operator==(const MetaEffectKey& other) const;
};

// One effect file: its header (name and condition) read when the entry is made, its bytes kept
// in memory so that the effect can be loaded later even when the folder the file came from has
// gone, and the effect, loaded on first use.
class EffectFileEntry
{
public:
    // Longest effect name read from a header. Names are matched with regular expressions, whose
    // engine descends once per character; a longer name is logged and the entry gets none.
    static const size_t MaxNameLength = 1024;

    // Neither the storage nor the host is owned; both must outlive the entry. Reads the header.
    EffectFileEntry(const std::string& strFileName, Storage::IStorage* pStorage, CLuaHost* pLuaHost);

    // Reads the file again, whole, and takes name and condition from its root element's "Name"
    // and "Condition" children; drops a loaded effect. A file that does not open is logged and
    // leaves an empty name, condition and text; a name longer than MaxNameLength is logged and
    // left empty.
    void ReadHeader();
    // The entry's effect, loaded from the kept bytes on first use: a meta effect (left for the
    // materials to compile) or a plain document, whose loader messages are logged.
    EffectPtr GetEffect();
    bool IsEffectLoaded() const { return m_pEffect != nullptr; }

    const std::string& GetFileName() const { return m_strFileName; }
    const std::string& GetName() const { return m_strName; }
    // Map names of the condition in document order.
    const std::vector<std::string>& GetCondition() const { return m_condition; }
    // The file's bytes as last read.
    const std::string& GetText() const { return m_strText; }

    // Whether the storage knew a modification time for the file when the entry was made (files
    // compiled into the program have none and are never checked for updates).
    bool IsFileTimeValid() const { return m_bFileTimeValid; }
    // Seconds since 1970, as last taken.
    int64_t GetFileTime() const { return m_fileTime; }
    // Takes the file's modification time again; true when it differs from the one held before.
    bool RefreshFileTime();

private:
    Storage::IStorage* m_pStorage;
    CLuaHost* m_pLuaHost;
    std::string m_strFileName;
    std::string m_strName;
    std::vector<std::string> m_condition;
    EffectPtr m_pEffect;
    std::string m_strText;
    int64_t m_fileTime = 0;
    bool m_bFileTimeValid = false;
};

class EffectManager final : public EffectUpdateManager, public singleton<EffectManager>
{
public:
    // The instance; created over pStorage when there is none, pStorage ignored otherwise. Every
    // caller passes Storage::CMainStorage::GetInstance(). PeekInstance (null when there is none)
    // and DestroyInstance (the shell's clean-up) come from the singleton.
    static EffectManager* GetInstance(Storage::IStorage* pStorage);

    // Sets up the Lua host: libraries, "require" over pStorage with the patterns "?.lua" and "?",
    // the "Variable" table and the functions "PrintToLog", "require" and "print". The storage is
    // not owned and must outlive the manager.
    explicit EffectManager(Storage::IStorage* pStorage);
    // Destroys the compiled meta effects, the Lua state and the entries with their effects.
    // Observers are not told; when they go later they find no manager and leave nothing.
    ~EffectManager();

    // The effect of the first entry, in listing order, whose name matches strPattern as a whole
    // (ECMAScript, case-sensitive; with a material-set name S, "S\." + strPattern is tried over
    // every entry first) and whose condition holds every name of mapNames and as many names.
    // Null when none qualifies, or when the pattern is not a valid expression or longer than
    // MaxPatternLength (logged). The effect stays owned by its entry; callers copy it. Lists the
    // storage on the first call.
    Effect* FindEffect(const std::vector<std::string>& mapNames, const std::string& strPattern);
    // Compiling a pattern descends once per term: longer patterns (material-set prefix included)
    // are refused.
    static const size_t MaxPatternLength = 1024;
    // The effect of the first entry named "S." + strName (with a material-set name S), else of the
    // first named strName exactly; null when there is none.
    Effect* FindEffectByName(const std::string& strName);
    // A new effect read from the storage's file, or empty when it does not open or load.
    EffectPtr LoadEffectFile(const std::string& strFileName);

    // Stores a copy of effect as the compilation of strFileName for values; an existing one for
    // the same key is kept.
    void AddCompiledMetaEffect(const std::string& strFileName, const MetaVariableValues& values, const Effect& effect);
    // The stored compilation, owned by the manager until CheckForUpdatedFiles or destruction;
    // null when there is none. Allocates nothing.
    Effect* FindCompiledMetaEffect(const std::string& strFileName, const MetaVariableValues& values);

    // The one Lua host of every meta text; lives as long as the manager.
    CLuaHost* GetLuaHost() { return &m_luaHost; }

    // A prefix that makes set-specific effects ("Night.BasicDiffuse") win lookups. Setting it a
    // second time is logged; materials that chose their effects keep them.
    void SetMaterialSetName(const std::string& strName);
    const std::string& GetMaterialSetName() const { return m_strMaterialSetName; }

    // Reloads every effect file on disk whose modification time changed, drops all compiled meta
    // effects when any did, and tells the observers of each reloaded effect.
    void CheckForUpdatedFiles();

    // The entries in listing order; empty until the first lookup.
    const std::vector<EffectFileEntry>& GetEntries() const { return m_entries; }

private:
    struct SLookupCache;
    // A key made of references, so that a lookup copies nothing.
    struct SKeyView
    {
        const std::string& strFileName;
        const MetaVariableValues& values;
    };
    struct SKeyLess
    {
        typedef void is_transparent;
        bool operator()(const MetaEffectKey& a, const MetaEffectKey& b) const { return a < b; }
        bool operator()(const MetaEffectKey& a, const SKeyView& b) const;
        bool operator()(const SKeyView& a, const MetaEffectKey& b) const;
    };

    void ScanEffectFiles();
    void EnsureScanned();
    // Index of the chosen entry, or -1; the uncached search.
    int SearchEntries(const std::vector<std::string>& mapNames, const std::string& strPattern);
    void ClearLookups();

    std::vector<EffectFileEntry> m_entries;
    bool m_bScanned = false;
    Storage::IStorage* m_pStorage;
    CLuaHost m_luaHost;
    std::map<MetaEffectKey, std::unique_ptr<Effect>, SKeyLess> m_compiled;
    std::string m_strMaterialSetName;
    std::unique_ptr<SLookupCache> m_pLookups;
};
