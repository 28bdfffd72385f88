/*
 * Holds the common parts of the storages: the default file time, the matching of name patterns and
 * the reading of a whole file into a string.
 */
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
    if (strPattern.size() > MaxPatternLength)
    {
        g_log.Printf("Error: file name pattern of %u characters is too long (at most %u).\n",
                     unsigned(strPattern.size()), unsigned(MaxPatternLength));
        return;
    }
    try
    {
        m_regex.assign(strPattern, std::regex::ECMAScript | std::regex::icase);
        // Reached only if the pattern compiled; after an exception the flag stays false.
        m_bValid = true;
    }
    catch (const std::regex_error& e)
    {
        g_log.Printf("Error: invalid file name pattern \"%s\" (%s).\n", strPattern.c_str(), e.what());
    }
}

bool CNamePattern::Matches(const std::string& strName) const
{
    // The length is tested before the expression runs. The whole name must match: "a.*" accepts
    // "abc" but not "cab".
    return m_bValid && strName.size() <= MaxNameLength && std::regex_match(strName, m_regex);
}

bool ReadWholeFile(IStorage* pStorage, const std::string& strName, std::string& strData)
{
    IStorageFile* pFile = pStorage->Open(strName);
    if (!pFile)
        return false;
    strData.assign(pFile->GetSize(), '\0');
    // An empty file counts as read. If the read fails, strData still has the file's full size, so
    // callers must check the result before using it.
    bool bRead = strData.empty() || pFile->Read(&strData[0], strData.size());
    pStorage->Close(pFile);
    return bRead;
}
}
