/*
 * Serves the resources of the running program as files. Open wraps the resource's bytes in a
 * memory file without copying them. Find works on a list of names that its first call fills by
 * walking the resource types and, within each type, the names.
 */
#include "Engine/Storage.h"

#include "Engine/Log.h"
#include "Engine/WinUtils.h"
#include "Graphics/Storage/StorageFiles.h"

#include <cstring>

namespace Storage
{
namespace
{
// lParam carries the address of the list to fill, passed through both callbacks. Returning TRUE
// keeps the enumeration going, even after a name that was left out.
BOOL CALLBACK AddResourceName(HMODULE, LPCSTR, LPSTR szName, LONG_PTR lParam)
{
    std::vector<std::string>& names = *reinterpret_cast<std::vector<std::string>*>(lParam);
    // A resource may be identified by a number; szName then holds that number and must not be read
    // as text. Resource 101 is listed as "101".
    if (IS_INTRESOURCE(szName))
    {
        names.push_back(std::to_string(unsigned(reinterpret_cast<UINT_PTR>(szName))));
        return TRUE;
    }
    size_t nLength = strlen(szName);
    if (nLength > CNamePattern::MaxNameLength)
        g_log.Printf("Error: a resource name of %u characters is longer than MAX_PATH; it is not listed.\n",
                     unsigned(nLength));
    else
        names.push_back(szName);
    return TRUE;
}

BOOL CALLBACK AddResourceType(HMODULE hModule, LPSTR szType, LONG_PTR lParam)
{
    EnumResourceNamesA(hModule, szType, AddResourceName, lParam);
    return TRUE;
}
}

CResourceStorage::CResourceStorage() : m_hModule(GetModuleHandleA(nullptr))
{
}

IStorageFile* CResourceStorage::Open(const std::string& strName)
{
    const char* pData = nullptr;
    size_t nSize = 0;
    if (!FindProgramResource(strName.c_str(), pData, nSize))
        return nullptr;
    return new CResourceFile(pData, nSize);
}

void CResourceStorage::Close(IStorageFile* pFile)
{
    delete pFile;
}

void CResourceStorage::EnumerateNames()
{
    // Once per process: the program's resources do not change while it runs.
    m_bNamesListed = true;
    EnumResourceTypesA(m_hModule, AddResourceType, reinterpret_cast<LONG_PTR>(&m_names));
}

bool CResourceStorage::Find(const std::string& strPattern, std::vector<std::string>* pNames)
{
    if (!m_bNamesListed)
        EnumerateNames();
    CNamePattern pattern(strPattern);
    bool bFound = false;
    for (const std::string& strName : m_names)
    {
        if (!pattern.Matches(strName))
            continue;
        // Without a list to fill, the first match already settles the answer.
        if (!pNames)
            return true;
        pNames->push_back(strName);
        bFound = true;
    }
    return bFound;
}
}
