// A storage of files held in memory, listed in the order they were added (as the compiled-in
// resources list theirs), for the effect manager's tests and benchmark. It counts what it is
// asked, and a file can be listed that then does not open.
#pragma once

#include "Engine/Storage.h"
#include "Graphics/Storage/StorageFiles.h"

#include <string>
#include <utility>
#include <vector>

class CEffectTestStorage : public Storage::IStorage
{
public:
    // Adds the file, or replaces the bytes of one of that name.
    void Add(const std::string& strName, const std::string& strData)
    {
        for (auto& file : m_files)
        {
            if (file.first == strName)
            {
                file.second = strData;
                return;
            }
        }
        m_files.emplace_back(strName, strData);
    }
    // Listed by Find, refused by Open.
    void AddUnreadable(const std::string& strName) { m_unreadable.push_back(strName); }

    Storage::IStorageFile* Open(const std::string& strName) override
    {
        ++m_nOpens;
        for (const auto& file : m_files)
        {
            if (file.first == strName)
                return new Storage::CMemoryFile(file.second.data(), file.second.size());
        }
        return nullptr;
    }
    void Close(Storage::IStorageFile* pFile) override { delete pFile; }
    bool Find(const std::string& strPattern, std::vector<std::string>* pNames) override
    {
        ++m_nFinds;
        Storage::CNamePattern pattern(strPattern);
        bool bFound = false;
        for (const auto& file : m_files)
            bFound |= List(pattern, file.first, pNames);
        for (const std::string& strName : m_unreadable)
            bFound |= List(pattern, strName, pNames);
        return bFound;
    }

    int m_nOpens = 0;
    int m_nFinds = 0;

private:
    static bool List(const Storage::CNamePattern& pattern, const std::string& strName, std::vector<std::string>* pNames)
    {
        if (!pattern.Matches(strName))
            return false;
        if (pNames)
            pNames->push_back(strName);
        return true;
    }

    std::vector<std::pair<std::string, std::string>> m_files;
    std::vector<std::string> m_unreadable;
};

// An effect document with the given name and condition and one technique of one pass; body, when
// given, replaces the technique.
inline std::string MakeEffectDocument(const std::string& strName, const std::vector<std::string>& condition,
                                      const std::string& strBody = "")
{
    std::string strText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Effect>\n  <Name>" + strName + "</Name>\n";
    strText += "  <Condition>\n";
    for (const std::string& strTexture : condition)
        strText += "    <Texture>" + strTexture + "</Texture>\n";
    strText += "  </Condition>\n";
    strText += strBody.empty() ? "  <Technique><Name>First</Name><Pass></Pass></Technique>\n" : strBody;
    return strText + "</Effect>\n";
}
