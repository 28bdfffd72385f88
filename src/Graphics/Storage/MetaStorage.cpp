/*
 * Presents a list of storages as one. Open and GetFileTime ask the members in list order and take
 * the first answer, so a storage added at the front overrides the later ones, while Find gathers
 * names from the whole list. Each opened file is remembered with the member it came from, so that
 * Close can hand it back there.
 */
#include "Engine/Storage.h"

#include <algorithm>

namespace Storage
{
// ------------------------------------------------------------------------------------------------
// CMetaStorage

void CMetaStorage::AddStorage(IStorage* pStorage, bool bAtFront)
{
    if (bAtFront)
        m_members.insert(m_members.begin(), pStorage);
    else
        m_members.push_back(pStorage);
}

void CMetaStorage::RemoveStorage(IStorage* pStorage)
{
    // Files still open from this storage are closed before it leaves the list, so pointers to them
    // that callers still hold become invalid here.
    for (auto it = m_openFiles.begin(); it != m_openFiles.end();)
    {
        if (it->second == pStorage)
        {
            pStorage->Close(it->first);
            it = m_openFiles.erase(it);
        }
        else
            ++it;
    }
    m_members.erase(std::remove(m_members.begin(), m_members.end(), pStorage), m_members.end());
}

IStorageFile* CMetaStorage::Open(const std::string& strName)
{
    for (IStorage* pMember : m_members)
    {
        if (IStorageFile* pFile = pMember->Open(strName))
        {
            m_openFiles[pFile] = pMember;
            return pFile;
        }
    }
    return nullptr;
}

void CMetaStorage::Close(IStorageFile* pFile)
{
    auto it = m_openFiles.find(pFile);
    if (it == m_openFiles.end())
        return;
    IStorage* pMember = it->second;
    m_openFiles.erase(it);
    pMember->Close(pFile);
}

bool CMetaStorage::Find(const std::string& strPattern, std::vector<std::string>* pNames)
{
    bool bFound = false;
    // No early return: a name held by two members is listed twice.
    for (IStorage* pMember : m_members)
    {
        if (pMember->Find(strPattern, pNames))
            bFound = true;
    }
    return bFound;
}

int64_t CMetaStorage::GetFileTime(const std::string& strName)
{
    for (IStorage* pMember : m_members)
    {
        // A time of 0 means the member knows none, so the next one is asked.
        if (int64_t iTime = pMember->GetFileTime(strName))
            return iTime;
    }
    return 0;
}

// ------------------------------------------------------------------------------------------------
// CMainStorage

CMainStorage::CMainStorage()
{
    AddStorage(&m_resources, false);
}
}
