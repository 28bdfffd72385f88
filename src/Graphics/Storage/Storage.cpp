#include "Engine/Storage.h"

#include "Engine/Log.h"
#include "Graphics/Storage/StorageFiles.h"

namespace Storage
{
int64_t IStorage::GetFileTime(const std::string&)
{
    return 0;
}

CNamePattern::CNamePattern(const std::string& strPattern)
{
    // Patterns come from code and from the effect scripts; a broken one must not take the
    // program down, so it is reported and matches nothing.
    try
    {
        m_regex.assign(strPattern, std::regex::ECMAScript | std::regex::icase);
        m_bValid = true;
    }
    catch (const std::regex_error& e)
    {
        g_log.Printf("Error: invalid file name pattern \"%s\" (%s).\n", strPattern.c_str(), e.what());
    }
}

bool CNamePattern::Matches(const std::string& strName) const
{
    return m_bValid && std::regex_match(strName, m_regex);
}

bool ReadWholeFile(IStorage* pStorage, const std::string& strName, std::string& strData)
{
    IStorageFile* pFile = pStorage->Open(strName);
    if (!pFile)
        return false;
    strData.assign(pFile->GetSize(), '\0');
    bool bRead = strData.empty() || pFile->Read(&strData[0], strData.size());
    pStorage->Close(pFile);
    return bRead;
}
}
