/*
 * Maps names to files below a root folder and opens them read-only through the C runtime. Open
 * hands out a heap object that owns the file handle, and Close deletes it, which also closes the
 * handle.
 */
#include "Engine/Storage.h"

#include "Graphics/Storage/StorageFiles.h"

#include <sys/stat.h>

namespace Storage
{
void CDiskStorage::SetRoot(const std::string& strFolder)
{
    // The ending backslash lets the other methods join root and name by plain concatenation:
    // "data" becomes "data\", while an empty root stays empty.
    m_strRoot = strFolder;
    if (!m_strRoot.empty() && m_strRoot.back() != '\\')
        m_strRoot += '\\';
}

IStorageFile* CDiskStorage::Open(const std::string& strName)
{
    FILE* pFile = fopen((m_strRoot + strName).c_str(), "rb");
    if (!pFile)
        return nullptr;
    return new CDiskFile(pFile);
}

void CDiskStorage::Close(IStorageFile* pFile)
{
    delete pFile;
}

bool CDiskStorage::Find(const std::string& strPattern, std::vector<std::string>* pNames)
{
    WIN32_FIND_DATAA data;
    // Lists the whole folder, since the pattern is a regular expression that Windows wildcards
    // cannot express.
    HANDLE hFind = FindFirstFileA((m_strRoot + "*").c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE)
        return false;
    if (pNames)
    {
        CNamePattern pattern(strPattern);
        do
        {
            if (pattern.Matches(data.cFileName))
                pNames->push_back(data.cFileName);
        } while (FindNextFileA(hFind, &data));
    }
    FindClose(hFind);
    return true;
}

int64_t CDiskStorage::GetFileTime(const std::string& strName)
{
    struct _stat32 info;
    if (_stat32((m_strRoot + strName).c_str(), &info) != 0)
        return 0;
    return int64_t(info.st_mtime);
}
}
