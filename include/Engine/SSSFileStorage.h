// A storage over an indexed pack file that is itself read through another storage. Each entry of
// the pack is opened by its key: its name, then "+" and a kind word for the kinds the pack format
// knows ("object", "camera", "light", "material", "environment"). Scene packs are read as single
// files instead, so nothing in the product builds one. Main thread only.
#pragma once

#include "Engine/Storage.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Storage
{
class CSSSFileStorage : public IStorage
{
public:
    CSSSFileStorage() = default;
    // Closes the pack through the storage that opened it.
    ~CSSSFileStorage() override;

    // Opens strPackName through pParent and reads its directory; answers whether the pack was
    // opened. The parent must outlive this storage. A broken directory is logged and the entries
    // read before the break are kept; an entry whose key is longer than MAX_PATH is logged and
    // skipped.
    bool Attach(IStorage* pParent, const std::string& strPackName);

    // Keys are compared exactly, case included.
    IStorageFile* Open(const std::string& strKey) override;
    void Close(IStorageFile* pFile) override;
    bool Find(const std::string& strPattern, std::vector<std::string>* pNames) override;

    // The key of an entry of the given name and kind code ("GO", "C", "L", "M", "Env").
    static std::string MakeKey(const std::string& strName, const std::string& strKind);

private:
    struct SEntry
    {
        uint32_t nOffset;   // from the start of the pack: uint32 byte count, then the bytes
        uint32_t nReserved; // kept as stored, never used
    };

    void Detach();
    void ReadDirectory();
    void AddEntry(const std::string& strKey, const SEntry& entry);

    IStorage* m_pParent = nullptr;
    IStorageFile* m_pPack = nullptr;
    std::string m_strPackName;
    std::map<std::string, SEntry> m_entries;
};
}
