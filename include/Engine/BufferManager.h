// Pooled vertex and index buffers.
//
// Geometry never owns a Direct3D vertex or index buffer. It asks one of the two buffer managers
// for a CManagedBuffer: an array kept in system memory that the manager uploads, on first use,
// into a Direct3D buffer shared with the other arrays of the same format, usage and memory pool.
// Drawing code asks the array for its buffer and its place in it each time it draws (a later
// upload may move it). On device loss the managers drop their buffers and upload everything again
// on next use. An array that goes leaves its pool at once (the pool packs its members anew at its
// next upload), and a pool goes, with its buffer, when its last array goes, so that geometry which
// comes and goes (scenes loaded again, text that grows) leaves nothing behind. Both managers are
// process-wide device objects that may be destroyed while arrays live on (the singleton pointer is
// null then); a later use of such an array makes a new manager and joins it. Main thread only.
#pragma once

#include "Engine/DeviceObject.h"
#include "Engine/Singleton.h"

#include <d3d9.h>

#include <cstddef>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Keeps the system-memory copies on 16-byte boundaries.
template <class T, std::size_t Alignment>
struct CAlignedAllocator
{
    typedef T value_type;
    template <class U>
    struct rebind
    {
        typedef CAlignedAllocator<U, Alignment> other;
    };
    CAlignedAllocator() = default;
    template <class U>
    CAlignedAllocator(const CAlignedAllocator<U, Alignment>&)
    {
    }
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(Alignment))); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(Alignment)); }
    template <class U>
    bool operator==(const CAlignedAllocator<U, Alignment>&) const
    {
        return true;
    }
    template <class U>
    bool operator!=(const CAlignedAllocator<U, Alignment>&) const
    {
        return false;
    }
};

template <class BufferT, class FormatT, unsigned MaxElements, unsigned GrowElements>
class CBufferManager;

// One array: its system-memory data and its place in its pool's Direct3D buffer. Made only by
// CBufferManager::CreateBuffer and shared by its users; its pool holds it weakly. When its
// manager has been destroyed (the shell's final clean-up), the array joins the manager of the
// moment on its next use and uploads from its kept data there.
template <class BufferT, class FormatT, unsigned MaxElements, unsigned GrowElements>
class CManagedBuffer : public std::enable_shared_from_this<CManagedBuffer<BufferT, FormatT, MaxElements, GrowElements>>
{
public:
    typedef CBufferManager<BufferT, FormatT, MaxElements, GrowElements> TManager;
    typedef typename TManager::TBufferInfo TBufferInfo;

    CManagedBuffer(DWORD dwSize, TManager* pManager, bool bSeparate, FormatT format, DWORD dwUsage, D3DPOOL pool,
                   DWORD dwElementSize, const std::string& strName);
    CManagedBuffer(const CManagedBuffer&) = delete;
    CManagedBuffer& operator=(const CManagedBuffer&) = delete;
    // Leaves its pool; the last member to leave takes the pool and its buffer with it.
    ~CManagedBuffer();

    // The data (null for an empty array); with bModify the array is uploaded again before its
    // next draw.
    BYTE* GetData(bool bModify);
    // The data for writing, the same as GetData(true): nothing to unlock, the upload waits for
    // the next use.
    BYTE* Lock() { return GetData(true); }
    DWORD GetSize() const { return static_cast<DWORD>(m_data.size()); }
    void EnsureUploaded();
    // The pool's buffer, null after a failed creation; not reference-counted for the caller.
    BufferT GetBuffer();
    // Byte offset of the data in the buffer (vertex arrays, for SetStreamSource).
    DWORD GetOffset();
    // First index of the data in the buffer (index arrays, for DrawIndexedPrimitive).
    DWORD GetStartIndex();

    const std::string& GetName() const { return m_strName; }
    // The FVF code of a vertex array, the index format of an index array.
    FormatT GetFormat() const { return m_format; }
    DWORD GetUsage() const { return m_dwUsage; }
    D3DPOOL GetMemoryPool() const { return m_pool; }
    // Bytes a vertex or an index; for vertex arrays the stream stride.
    DWORD GetElementSize() const { return m_dwElementSize; }
    DWORD GetStride() const { return m_dwElementSize; }
    DWORD GetElementCount() const { return m_dwElementCount; }
    bool IsSeparate() const { return m_bSeparate; }
    bool IsUploaded() const { return m_bUploaded; }
    // The manager the array belongs to; null once that manager is gone, until the array's next use.
    TManager* GetManager() const { return m_pManager; }
    // The pool the array belongs to; null once its manager is gone, until the array's next use.
    std::shared_ptr<TBufferInfo> GetPool() const { return m_pPool.lock(); }

private:
    // The pool keeps the array's place current through these.
    friend TBufferInfo;
    typedef typename std::list<std::weak_ptr<CManagedBuffer>>::iterator TMemberEntry;
    void JoinPool(const std::shared_ptr<TBufferInfo>& pPool, TMemberEntry entry)
    {
        m_pPool = pPool;
        m_poolEntry = entry;
    }
    void Place(BufferT pBuffer, DWORD dwOffset);
    void Forget();
    // The array's pool is being destroyed with its manager: it keeps no pointer to either.
    void LeaveManager() { m_pManager = nullptr; }
    // The array's data are in pBuffer and current there.
    bool IsCurrentIn(BufferT pBuffer) const { return m_pBuffer == pBuffer && m_bUploaded; }
    bool HasBuffer(BufferT pBuffer) const { return m_pBuffer == pBuffer; }

    std::shared_ptr<TBufferInfo> JoinCurrentManager();

    std::vector<BYTE, CAlignedAllocator<BYTE, 16>> m_data;
    TManager* m_pManager;
    std::weak_ptr<TBufferInfo> m_pPool;
    // The array's entry in its pool's member list.
    TMemberEntry m_poolEntry;
    BufferT m_pBuffer = nullptr;
    DWORD m_dwOffset = 0;
    bool m_bUploaded = false;
    bool m_bSeparate;
    FormatT m_format;
    DWORD m_dwUsage;
    D3DPOOL m_pool;
    DWORD m_dwElementSize;
    DWORD m_dwElementCount;
    std::string m_strName;
};

template <class BufferT, class FormatT, unsigned MaxElements, unsigned GrowElements>
class CBufferManager : public CDeviceObject,
                       public singleton<CBufferManager<BufferT, FormatT, MaxElements, GrowElements>>
{
public:
    typedef CManagedBuffer<BufferT, FormatT, MaxElements, GrowElements> TManagedBuffer;

    // One Direct3D buffer shared by arrays of one format, usage and memory pool; the members'
    // data lie in it one behind the other in member order.
    struct TBufferInfo : std::enable_shared_from_this<TBufferInfo>
    {
        TBufferInfo() = default;
        TBufferInfo(const TBufferInfo&) = delete;
        TBufferInfo& operator=(const TBufferInfo&) = delete;
        // Goes with its manager or its last member: the buffer is released and counted so.
        ~TBufferInfo();

        // Creates the buffer when it is too small and uploads the members that need it.
        void UpdateManagedBuffers();
        // Takes pArray as its last member.
        void Admit(const std::shared_ptr<TManagedBuffer>& pArray);
        // A member that goes: its entry, bytes and elements leave the pool; a member that was not
        // the last makes the next upload pack the pool anew.
        void Leave(typename std::list<std::weak_ptr<TManagedBuffer>>::iterator entry, DWORD dwBytes,
                   DWORD dwElements);
        // Releases the buffer (device loss); every member uploads again on its next use.
        void ReleaseBuffer();

        DWORD dwNeededBytes = 0;
        DWORD dwAllocatedBytes = 0;
        DWORD dwUsage = 0;
        D3DPOOL pool = D3DPOOL_DEFAULT;
        FormatT format = FormatT();
        BufferT pBuffer = nullptr;
        DWORD dwElementSize = 0;
        DWORD dwElementCount = 0;
        std::list<std::weak_ptr<TManagedBuffer>> members;
        // A member left from between others: the members behind it must move down.
        bool bRepack = false;

    private:
        bool Recreate();
        void ChooseRange(bool bAll, DWORD& dwLockStart, DWORD& dwLockEnd,
                         typename std::list<std::weak_ptr<TManagedBuffer>>::iterator& first);
        void CopyMembers(BYTE* pLocked, DWORD dwLockStart, DWORD dwLockEnd,
                         typename std::list<std::weak_ptr<TManagedBuffer>>::iterator first);
        void Recount();
    };

    ~CBufferManager() override = default;

    // A new zero-filled array of dwSize bytes; bSeparate opens a pool of its own for it (so does
    // every array on a device without stream offsets). Nothing is created on the device here.
    std::shared_ptr<TManagedBuffer> CreateBuffer(DWORD dwSize, FormatT format, DWORD dwUsage, D3DPOOL pool,
                                                 bool bSeparate, const std::string& strName);
    void OnLostDevice() override;
    // The pools that have members, in creation order, for diagnostics.
    const std::vector<std::shared_ptr<TBufferInfo>>& GetPools() const { return m_pools; }

protected:
    friend class singleton<CBufferManager>;
    CBufferManager() = default;

private:
    // An array whose manager was destroyed joins the new one as CreateBuffer would add it.
    friend TManagedBuffer;
    void AddBuffer(const std::shared_ptr<TManagedBuffer>& pArray);
    // A pool whose last member went: out of the list, its buffer released.
    void RemovePool(const std::shared_ptr<TBufferInfo>& pPool);

    std::vector<std::shared_ptr<TBufferInfo>> m_pools;
};

typedef CBufferManager<IDirect3DVertexBuffer9*, unsigned long, 4294967295u, 5000> CVertexBufferManager;
typedef CBufferManager<IDirect3DIndexBuffer9*, _D3DFORMAT, 1000000, 40000> CIndexBufferManager;
typedef CVertexBufferManager::TManagedBuffer CManagedVertexBuffer;
typedef CIndexBufferManager::TManagedBuffer CManagedIndexBuffer;

extern template class CBufferManager<IDirect3DVertexBuffer9*, unsigned long, 4294967295u, 5000>;
extern template class CBufferManager<IDirect3DIndexBuffer9*, _D3DFORMAT, 1000000, 40000>;
extern template class CManagedBuffer<IDirect3DVertexBuffer9*, unsigned long, 4294967295u, 5000>;
extern template class CManagedBuffer<IDirect3DIndexBuffer9*, _D3DFORMAT, 1000000, 40000>;
