// The two buffer managers: pools, lazy uploads, repacking and device loss.
#include "Engine/BufferManager.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

#include <d3dx9.h>

#include <cstring>
#include <iterator>
#include <type_traits>

namespace
{
HRESULT CreateDeviceBuffer(DWORD dwSize, DWORD dwUsage, unsigned long dwFVF, D3DPOOL pool,
                           IDirect3DVertexBuffer9** ppBuffer)
{
    return CDeviceManager::GetInstance()->CreateVertexBuffer(dwSize, dwUsage, dwFVF, pool, ppBuffer, nullptr);
}

HRESULT CreateDeviceBuffer(DWORD dwSize, DWORD dwUsage, _D3DFORMAT format, D3DPOOL pool,
                           IDirect3DIndexBuffer9** ppBuffer)
{
    return CDeviceManager::GetInstance()->CreateIndexBuffer(dwSize, dwUsage, format, pool, ppBuffer, nullptr);
}

// A pool may outlive the device wrapper at exit; without it there is nothing left to count.
void CountReleased(IDirect3DVertexBuffer9*, DWORD dwBytes)
{
    if (CDeviceManager* pManager = CDeviceManager::PeekInstance())
        pManager->OnVertexBufferReleased(dwBytes);
}

void CountReleased(IDirect3DIndexBuffer9*, DWORD dwBytes)
{
    if (CDeviceManager* pManager = CDeviceManager::PeekInstance())
        pManager->OnIndexBufferReleased(dwBytes);
}

DWORD ElementSize(unsigned long dwFVF)
{
    return D3DXGetFVFVertexSize(dwFVF);
}

DWORD ElementSize(_D3DFORMAT format)
{
    return format == D3DFMT_INDEX16 ? 2 : 4;
}

// The names under which the log has always reported these two pools' failures.
const char* UpdateName(IDirect3DVertexBuffer9*)
{
    return "CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned long,4294967295,5000>::TBufferInfo::"
           "UpdateManagedBuffers";
}

const char* UpdateName(IDirect3DIndexBuffer9*)
{
    return "CBufferManager<struct IDirect3DIndexBuffer9 *,enum _D3DFORMAT,1000000,40000>::TBufferInfo::"
           "UpdateManagedBuffers";
}
} // namespace

template <class B, class F, unsigned M, unsigned G>
CManagedBuffer<B, F, M, G>::CManagedBuffer(DWORD dwSize, TManager* pManager, bool bSeparate, F format, DWORD dwUsage,
                                           D3DPOOL pool, DWORD dwElementSize, const std::string& strName)
    : m_data(dwSize, 0), m_pManager(pManager), m_bSeparate(bSeparate), m_format(format), m_dwUsage(dwUsage),
      m_pool(pool), m_dwElementSize(dwElementSize), m_dwElementCount(dwSize / dwElementSize), m_strName(strName)
{
}

template <class B, class F, unsigned M, unsigned G>
CManagedBuffer<B, F, M, G>::~CManagedBuffer()
{
    std::shared_ptr<TBufferInfo> pPool = m_pPool.lock();
    if (!pPool)
        return;
    pPool->Leave(m_poolEntry, GetSize(), m_dwElementCount);
    // The pool belongs to the manager of the moment, unless that manager went and someone still
    // holds the pool; then there is no list to leave.
    if (pPool->members.empty())
        if (TManager* pManager = TManager::PeekInstance())
            pManager->RemovePool(pPool);
}

template <class B, class F, unsigned M, unsigned G>
BYTE* CManagedBuffer<B, F, M, G>::GetData(bool bModify)
{
    if (bModify)
        m_bUploaded = false;
    return m_data.empty() ? nullptr : m_data.data();
}

template <class B, class F, unsigned M, unsigned G>
void CManagedBuffer<B, F, M, G>::EnsureUploaded()
{
    std::shared_ptr<TBufferInfo> pPool = m_pPool.lock();
    // Pools live as long as their manager: a pool gone means a manager destroyed, and with it the
    // buffer this array last pointed into.
    if (!pPool)
        pPool = JoinCurrentManager();
    if (!m_bUploaded && pPool)
        pPool->UpdateManagedBuffers();
}

template <class B, class F, unsigned M, unsigned G>
std::shared_ptr<typename CManagedBuffer<B, F, M, G>::TBufferInfo> CManagedBuffer<B, F, M, G>::JoinCurrentManager()
{
    Forget();
    std::shared_ptr<CManagedBuffer> pSelf = this->weak_from_this().lock();
    if (!pSelf)
        return nullptr; // not made by a manager: there is no pool to upload into
    m_pManager = TManager::GetInstance();
    m_pManager->AddBuffer(pSelf);
    return m_pPool.lock();
}

template <class B, class F, unsigned M, unsigned G>
void CManagedBuffer<B, F, M, G>::Place(B pBuffer, DWORD dwOffset)
{
    m_pBuffer = pBuffer;
    m_dwOffset = dwOffset;
    m_bUploaded = true;
}

template <class B, class F, unsigned M, unsigned G>
void CManagedBuffer<B, F, M, G>::Forget()
{
    m_pBuffer = nullptr;
    m_bUploaded = false;
}

template <class B, class F, unsigned M, unsigned G>
B CManagedBuffer<B, F, M, G>::GetBuffer()
{
    EnsureUploaded();
    return m_pBuffer;
}

template <class B, class F, unsigned M, unsigned G>
DWORD CManagedBuffer<B, F, M, G>::GetOffset()
{
    EnsureUploaded();
    return m_dwOffset;
}

template <class B, class F, unsigned M, unsigned G>
DWORD CManagedBuffer<B, F, M, G>::GetStartIndex()
{
    EnsureUploaded();
    return m_dwOffset / m_dwElementSize;
}

template <class B, class F, unsigned M, unsigned G>
CBufferManager<B, F, M, G>::TBufferInfo::~TBufferInfo()
{
    // The counters drop the bytes here too: a manager destroyed before the end (the shell's final
    // clean-up) is followed by a new one that counts its own buffers.
    ReleaseBuffer();
    // An array whose pool this is (its weak pointer to it has expired by now) would otherwise keep
    // pointing at the manager that is going; one that moved to another pool keeps its manager.
    for (std::weak_ptr<TManagedBuffer>& member : members)
        if (std::shared_ptr<TManagedBuffer> pArray = member.lock())
            if (!pArray->GetPool())
                pArray->LeaveManager();
}

template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::TBufferInfo::Admit(const std::shared_ptr<TManagedBuffer>& pArray)
{
    dwNeededBytes += pArray->GetSize();
    dwElementCount += pArray->GetElementCount();
    members.push_back(pArray);
    pArray->JoinPool(this->shared_from_this(), std::prev(members.end()));
}

// The entry goes with its array: an expired entry would keep the array's memory (made in one
// block with its count) until the pool's next upload, which a pool of long-lived members may
// never have.
template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::TBufferInfo::Leave(typename std::list<std::weak_ptr<TManagedBuffer>>::iterator entry,
                                                    DWORD dwBytes, DWORD dwElements)
{
    if (std::next(entry) != members.end())
        bRepack = true;
    members.erase(entry);
    dwNeededBytes -= dwBytes;
    dwElementCount -= dwElements;
}

template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::TBufferInfo::ReleaseBuffer()
{
    if (dwAllocatedBytes)
        CountReleased(pBuffer, dwAllocatedBytes);
    dwAllocatedBytes = 0;
    DXRelease(pBuffer);
    // A member without a buffer must ask for an upload itself: if the new buffer cannot be made
    // or filled, the member that made the pool grow may be gone before it tries again.
    for (std::weak_ptr<TManagedBuffer>& member : members)
        if (std::shared_ptr<TManagedBuffer> pArray = member.lock())
            pArray->Forget();
}

// Makes a buffer big enough for the needed bytes, in whole steps of G elements.
template <class B, class F, unsigned M, unsigned G>
bool CBufferManager<B, F, M, G>::TBufferInfo::Recreate()
{
    ReleaseBuffer();
    const DWORD dwStep = dwElementSize * G;
    const DWORD dwSize = (dwNeededBytes / dwStep + 1) * dwStep;
    const HRESULT hr = CreateDeviceBuffer(dwSize, dwUsage, format, pool, &pBuffer);
    if (SUCCEEDED(hr) && pBuffer)
    {
        dwAllocatedBytes = dwSize;
        return true;
    }
    pBuffer = nullptr;
    g_log.Printf("FAILED to create buffer: %s (%s)\n", UpdateName(pBuffer), GetDXErrorName(hr));
    return false;
}

// From the first member that needs uploading to the end of the last one; a member new to the
// buffer takes the rest of the pool, and an expired member makes the whole pool pack again.
template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::TBufferInfo::ChooseRange(
    bool bAll, DWORD& dwLockStart, DWORD& dwLockEnd, typename std::list<std::weak_ptr<TManagedBuffer>>::iterator& first)
{
    dwLockStart = 0;
    dwLockEnd = dwNeededBytes;
    first = members.begin();
    if (bAll)
        return;
    bool bStarted = false;
    DWORD dwPosition = 0;
    for (auto it = members.begin(); it != members.end(); ++it)
    {
        std::shared_ptr<TManagedBuffer> pArray = it->lock();
        if (!pArray)
        {
            dwLockStart = 0;
            dwLockEnd = dwNeededBytes;
            first = members.begin();
            return;
        }
        const DWORD dwSize = pArray->GetSize();
        if (!pArray->IsCurrentIn(pBuffer))
        {
            if (!bStarted)
            {
                dwLockStart = dwPosition;
                first = it;
                bStarted = true;
            }
            dwLockEnd = dwPosition + dwSize;
            if (!pArray->HasBuffer(pBuffer))
            {
                dwLockEnd = dwNeededBytes;
                return;
            }
        }
        dwPosition += dwSize;
    }
    if (!bStarted)
    {
        dwLockStart = 0;
        dwLockEnd = dwNeededBytes;
        first = members.begin();
    }
}

template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::TBufferInfo::CopyMembers(
    BYTE* pLocked, DWORD dwLockStart, DWORD dwLockEnd, typename std::list<std::weak_ptr<TManagedBuffer>>::iterator it)
{
    bool bRemoved = false;
    DWORD dwPosition = 0;
    while (it != members.end())
    {
        std::shared_ptr<TManagedBuffer> pArray = it->lock();
        if (!pArray)
        {
            it = members.erase(it);
            bRemoved = true;
            continue;
        }
        const DWORD dwSize = pArray->GetSize();
        if (dwLockStart + dwPosition + dwSize > dwLockEnd)
            break;
        if (dwSize)
            std::memcpy(pLocked + dwPosition, pArray->GetData(false), dwSize);
        pArray->Place(pBuffer, dwLockStart + dwPosition);
        dwPosition += dwSize;
        ++it;
    }
    if (bRemoved)
        Recount();
}

template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::TBufferInfo::Recount()
{
    dwNeededBytes = 0;
    dwElementCount = 0;
    for (std::weak_ptr<TManagedBuffer>& member : members)
        if (std::shared_ptr<TManagedBuffer> pArray = member.lock())
        {
            dwNeededBytes += pArray->GetSize();
            dwElementCount += pArray->GetElementCount();
        }
}

template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::TBufferInfo::UpdateManagedBuffers()
{
    if (members.empty())
    {
        ReleaseBuffer();
        dwNeededBytes = 0;
        dwElementCount = 0;
        return;
    }
    bool bRecreated = false;
    if (dwAllocatedBytes < dwNeededBytes)
    {
        Recreate();
        bRecreated = true;
    }
    if (!pBuffer)
        return;

    const bool bDynamic = (dwUsage & D3DUSAGE_DYNAMIC) != 0;
    DWORD dwLockStart = 0;
    DWORD dwLockEnd = 0;
    typename std::list<std::weak_ptr<TManagedBuffer>>::iterator first;
    const bool bAll = bRecreated || bDynamic || bRepack;
    ChooseRange(bAll, dwLockStart, dwLockEnd, first);

    CBufferLock<std::remove_pointer_t<B>> lock(pBuffer, dwLockStart, dwLockEnd - dwLockStart,
                                               bDynamic ? D3DLOCK_DISCARD : 0);
    if (!lock.Get())
    {
        g_log.Printf("FAILED to lock buffer: %s (%s)\n", UpdateName(pBuffer), GetDXErrorName(lock.GetResult()));
        return;
    }
    CopyMembers(lock.Get(), dwLockStart, dwLockEnd, first);
    if (bAll)
        bRepack = false;
}

template <class B, class F, unsigned M, unsigned G>
std::shared_ptr<typename CBufferManager<B, F, M, G>::TManagedBuffer> CBufferManager<B, F, M, G>::CreateBuffer(
    DWORD dwSize, F format, DWORD dwUsage, D3DPOOL pool, bool bSeparate, const std::string& strName)
{
    const D3DCAPS9* pCaps = CDeviceManager::GetInstance()->GetDeviceCaps();
    if (!(pCaps->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET))
        bSeparate = true;
    DWORD dwElementSize = ElementSize(format);
    if (dwElementSize == 0)
    {
        // A format without a vertex size (FVF 0) is kept as plain bytes.
        g_log.Printf("CreateBuffer %s: format without element size, counted in bytes\n", strName.c_str());
        dwElementSize = 1;
    }
    std::shared_ptr<TManagedBuffer> pArray =
        std::make_shared<TManagedBuffer>(dwSize, this, bSeparate, format, dwUsage, pool, dwElementSize, strName);
    AddBuffer(pArray);
    return pArray;
}

template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::AddBuffer(const std::shared_ptr<TManagedBuffer>& pArray)
{
    if (!pArray->IsSeparate())
    {
        for (const std::shared_ptr<TBufferInfo>& pPool : m_pools)
        {
            if (pPool->format != pArray->GetFormat() || pPool->dwUsage != pArray->GetUsage() ||
                pPool->pool != pArray->GetMemoryPool())
                continue;
            if (static_cast<unsigned long long>(pPool->dwElementCount) + pArray->GetElementCount() > M)
                continue;
            pPool->Admit(pArray);
            return;
        }
    }
    std::shared_ptr<TBufferInfo> pPool = std::make_shared<TBufferInfo>();
    pPool->dwUsage = pArray->GetUsage();
    pPool->pool = pArray->GetMemoryPool();
    pPool->format = pArray->GetFormat();
    pPool->dwElementSize = pArray->GetElementSize();
    pPool->Admit(pArray);
    m_pools.push_back(pPool);
}

template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::RemovePool(const std::shared_ptr<TBufferInfo>& pPool)
{
    for (auto it = m_pools.begin(); it != m_pools.end(); ++it)
        if (*it == pPool)
        {
            pPool->ReleaseBuffer();
            m_pools.erase(it);
            return;
        }
}

template <class B, class F, unsigned M, unsigned G>
void CBufferManager<B, F, M, G>::OnLostDevice()
{
    for (const std::shared_ptr<TBufferInfo>& pPool : m_pools)
        pPool->ReleaseBuffer();
}

template class CBufferManager<IDirect3DVertexBuffer9*, unsigned long, 4294967295u, 5000>;
template class CBufferManager<IDirect3DIndexBuffer9*, _D3DFORMAT, 1000000, 40000>;
template class CManagedBuffer<IDirect3DVertexBuffer9*, unsigned long, 4294967295u, 5000>;
template class CManagedBuffer<IDirect3DIndexBuffer9*, _D3DFORMAT, 1000000, 40000>;
