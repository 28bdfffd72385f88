#include "Graphics/Storage/StorageFiles.h"

#include <cstring>

namespace Storage
{
// ------------------------------------------------------------------------------------------------
// CMemoryFile

bool CMemoryFile::Read(void* pDest, size_t nBytes)
{
    // Callers read at most the file's size; a longer read gets what is there and is told so,
    // rather than reading past the end of the resource.
    size_t nAvailable = m_nSize - m_nPosition;
    size_t nCopied = nBytes < nAvailable ? nBytes : nAvailable;
    if (nCopied)
        memcpy(pDest, m_pData + m_nPosition, nCopied);
    m_nPosition += nCopied;
    return nCopied == nBytes;
}

void CMemoryFile::Seek(size_t nPosition)
{
    m_nPosition = nPosition < m_nSize ? nPosition : m_nSize;
}

const void* CMemoryFile::GetData(size_t nBytes)
{
    if (nBytes > m_nSize - m_nPosition)
        return nullptr;
    return m_pData + m_nPosition;
}

void CMemoryFile::SetData(const void* pData, size_t nSize)
{
    m_pData = static_cast<const char*>(pData);
    m_nSize = nSize;
    m_nPosition = 0;
}

// ------------------------------------------------------------------------------------------------
// CDiskFile

CDiskFile::~CDiskFile()
{
    ReleaseData();
    fclose(m_pFile);
}

size_t CDiskFile::GetSize()
{
    long lPosition = ftell(m_pFile);
    fseek(m_pFile, 0, SEEK_END);
    long lSize = ftell(m_pFile);
    fseek(m_pFile, lPosition, SEEK_SET);
    return lSize < 0 ? 0 : size_t(lSize);
}

bool CDiskFile::Read(void* pDest, size_t nBytes)
{
    if (nBytes == 0)
        return true;
    return fread(pDest, nBytes, 1, m_pFile) == 1;
}

size_t CDiskFile::Tell()
{
    long lPosition = ftell(m_pFile);
    return lPosition < 0 ? 0 : size_t(lPosition);
}

void CDiskFile::Seek(size_t nPosition)
{
    fseek(m_pFile, long(nPosition), SEEK_SET);
}

const void* CDiskFile::GetData(size_t nBytes)
{
    ReleaseData();
    m_pBuffer = new char[nBytes ? nBytes : 1];
    long lPosition = ftell(m_pFile);
    bool bComplete = nBytes == 0 || fread(m_pBuffer, nBytes, 1, m_pFile) == 1;
    fseek(m_pFile, lPosition, SEEK_SET);
    // A short read would hand out bytes that are not the file's.
    if (!bComplete)
        ReleaseData();
    return m_pBuffer;
}

void CDiskFile::ReleaseData()
{
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
}
}
