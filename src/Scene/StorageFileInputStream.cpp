#include "Scene/StorageFileInputStream.h"

#include "Engine/Log.h"
#include "Scene.pb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* pFile)
    : m_pFile(pFile),
      m_pBuffer(static_cast<char*>(_aligned_malloc(BufferSize, 32))),
      m_iRemaining(int(std::min<size_t>(pFile->GetSize(), size_t(INT32_MAX))))
{
    if (m_pBuffer)
        memset(m_pBuffer, 0, BufferSize);
}

StorageFileInputStream::~StorageFileInputStream()
{
    _aligned_free(m_pBuffer);
}

bool StorageFileInputStream::Next(const void** ppData, int* pSize)
{
    if (m_iRemaining <= 0 || !m_pBuffer)
        return false;
    int n = std::min(BufferSize, m_iRemaining);
    // A short read hands out only what arrived, never stale buffer contents.
    size_t nStart = m_pFile->Tell();
    if (!m_pFile->Read(m_pBuffer, size_t(n)))
    {
        size_t nEnd = m_pFile->Tell();
        n = nEnd > nStart ? int(std::min<size_t>(nEnd - nStart, size_t(n))) : 0;
        m_iRemaining = n;
        if (n == 0)
            return false;
    }
    *ppData = m_pBuffer;
    *pSize = n;
    m_iByteCount += n;
    m_iRemaining -= n;
    return true;
}

void StorageFileInputStream::BackUp(int iCount)
{
    m_pFile->Seek(m_pFile->Tell() - size_t(iCount));
    m_iByteCount -= iCount;
    m_iRemaining += iCount;
}

bool StorageFileInputStream::Skip(int iCount)
{
    // Skipping exactly to the end is a successful skip.
    if (iCount > m_iRemaining)
        return false;
    m_pFile->Seek(m_pFile->Tell() + size_t(iCount));
    m_iByteCount += iCount;
    m_iRemaining -= iCount;
    return true;
}

int64_t StorageFileInputStream::ByteCount() const
{
    return m_iByteCount;
}

bool ParseScenePack(Storage::IStorageFile* pFile, ScenePack::Scene& scene)
{
    size_t nSize = pFile->GetSize();
    bool bWithinLimit = nSize <= size_t(ScenePackBytesLimit);
    StorageFileInputStream stream(pFile);
    try
    {
        // The parse is told where the data ends: a length that claims more than the file holds
        // fails before anything is reserved for it, and a zero or end-group tag before the end
        // (which a parse without that bound takes for the message's end, leaving the rest unread)
        // fails as it does for the library's whole-buffer parse.
        int iBound = bWithinLimit ? int(nSize) : ScenePackBytesLimit;
        return scene.ParseFromBoundedZeroCopyStream(&stream, iBound) && bWithinLimit;
    }
    catch (const std::bad_alloc&)
    {
        g_log.Printf("Error: not enough memory to parse a scene pack of %u bytes.\n", unsigned(nSize));
        return false;
    }
}
