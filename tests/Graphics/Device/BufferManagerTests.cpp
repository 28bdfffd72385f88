// The vertex and index buffer pools against the recording device.
#include <gtest/gtest.h>

#include "Engine/BufferManager.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Graphics/RecordingDevice.h"

#include <cstring>

namespace
{
// Three position floats (12 bytes) and one colour DWORD (4 bytes); Stride must follow any change
// of this format.
const DWORD FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE; // 16 bytes a vertex
const DWORD Stride = 16;

// Puts the recording device behind the device manager for one test. Arrays keep their bytes in
// system memory and reach a device buffer only when asked for their place in it, so most tests
// create arrays, ask for a buffer or an offset, and then look at the locks and creations the
// device recorded.
class BufferManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pManager = CDeviceManager::GetInstance();
        m_pManager->SetDevice(&m_device);
        // The byte counter belongs to the device manager singleton, which outlives a test, so the
        // tests compare against this starting value instead of zero.
        m_dwVertexBytesBefore = m_pManager->GetVertexBufferBytes();
    }
    void TearDown() override
    {
        // The pools go first, while m_device, which made their buffers, is still set and alive;
        // the next test starts with new managers.
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        m_pManager->SetDevice(nullptr);
    }

    // An array that may share a pool, with its system copy filled. GetData(true) announces a
    // write, which marks the array for upload; the device is not touched here.
    std::shared_ptr<CManagedVertexBuffer> Vertices(DWORD dwCount, BYTE fill, DWORD dwUsage = 0)
    {
        std::shared_ptr<CManagedVertexBuffer> p = CVertexBufferManager::GetInstance()->CreateBuffer(
            dwCount * Stride, FVF, dwUsage, D3DPOOL_MANAGED, false, "Test");
        std::memset(p->GetData(true), fill, p->GetSize());
        return p;
    }

    // The bytes the fake buffer holds at the array's place.
    bool Holds(const std::shared_ptr<CManagedVertexBuffer>& p, BYTE fill)
    {
        // GetBuffer comes first because it uploads whatever is pending and settles the offset.
        // Holds therefore counts as a use of the array and can add locks to the record.
        const std::vector<BYTE>& data = GetFakeVertexBufferData(p->GetBuffer());
        for (DWORD i = 0; i < p->GetSize(); ++i)
            if (data[p->GetOffset() + i] != fill)
                return false;
        return true;
    }

    const std::vector<TLockRecord>& Locks() const { return m_device.m_pRecord->locks; }

    CRecordingDevice m_device;
    CDeviceManager* m_pManager = nullptr;
    DWORD m_dwVertexBytesBefore = 0;
};
} // namespace

TEST_F(BufferManagerTest, ArraysShareOnePoolBufferBehindEachOther)
{
    auto a = Vertices(100, 0xA1);
    auto b = Vertices(100, 0xB2);
    EXPECT_TRUE(m_device.m_vertexBufferLengths.empty()); // nothing before the first use

    // Asking for the offset of b is the first use, and it uploads the whole pool: one lock from
    // byte 0 over 200 vertices, 3200 bytes, covers a as well.
    EXPECT_EQ(b->GetOffset(), 100 * Stride);
    EXPECT_EQ(a->GetOffset(), 0u);
    EXPECT_EQ(a->GetBuffer(), b->GetBuffer());
    ASSERT_EQ(m_device.m_vertexBufferLengths.size(), 1u);
    // Buffers are sized in steps of 5000 vertices, so 200 vertices get 80000 bytes, and the
    // counter follows the buffer's size instead of the bytes in use.
    EXPECT_EQ(m_device.m_vertexBufferLengths[0], 5000 * Stride);
    EXPECT_EQ(m_pManager->GetVertexBufferBytes() - m_dwVertexBytesBefore, 5000 * Stride);
    ASSERT_EQ(Locks().size(), 1u);
    EXPECT_EQ(Locks()[0].uOffset, 0u);
    EXPECT_EQ(Locks()[0].uSize, 200 * Stride);
    EXPECT_EQ(Locks()[0].dwFlags, 0u);
    EXPECT_TRUE(Holds(a, 0xA1));
    EXPECT_TRUE(Holds(b, 0xB2));

    // A pool of exactly 5000 vertices still gets one step more than it needs.
    auto full = CVertexBufferManager::GetInstance()->CreateBuffer(5000 * Stride, FVF, 0, D3DPOOL_MANAGED, true, "Full");
    // The array was created as separate, so it starts at 0 in a second pool although format, usage
    // and memory pool equal those of a and b.
    EXPECT_EQ(full->GetOffset(), 0u);
    EXPECT_EQ(m_device.m_vertexBufferLengths.back(), 10000 * Stride);
    EXPECT_EQ(CVertexBufferManager::GetInstance()->GetPools().size(), 2u);
}

TEST_F(BufferManagerTest, ChangedOrNewMembersUploadOnlyTheirRange)
{
    auto a = Vertices(10, 1);
    auto b = Vertices(20, 2);
    auto c = Vertices(30, 3);
    a->GetBuffer();
    // Empties the recorded locks and creations, so that index 0 below is the first lock after this
    // point and an empty length list means no new buffer.
    m_device.ClearCounts();

    std::memset(b->GetData(true), 0x22, b->GetSize());
    b->EnsureUploaded();
    ASSERT_EQ(Locks().size(), 1u);
    // b lies behind the 10 vertices of a: it starts at byte 160 and takes 320 bytes. Its
    // neighbours are not written again.
    EXPECT_EQ(Locks()[0].uOffset, 10 * Stride);
    EXPECT_EQ(Locks()[0].uSize, 20 * Stride);
    EXPECT_TRUE(Holds(a, 1));
    EXPECT_TRUE(Holds(b, 0x22));
    EXPECT_TRUE(Holds(c, 3));
    EXPECT_EQ(c->GetOffset(), 30 * Stride);

    // A reading access uploads nothing.
    b->GetData(false);
    b->GetBuffer();
    EXPECT_EQ(Locks().size(), 1u);

    auto d = Vertices(5, 4);
    // 10 + 20 + 30 vertices lie in front, so d starts at byte 960. The buffer has room for 5000
    // vertices, so d is appended without a new buffer or a repack.
    EXPECT_EQ(d->GetOffset(), 60 * Stride);
    ASSERT_EQ(Locks().size(), 2u);
    EXPECT_EQ(Locks()[1].uOffset, 60 * Stride);
    EXPECT_EQ(Locks()[1].uSize, 5 * Stride);
    EXPECT_TRUE(m_device.m_vertexBufferLengths.empty());
}

TEST_F(BufferManagerTest, ReleasedMemberMakesThePoolPackAgain)
{
    auto a = Vertices(10, 1);
    auto b = Vertices(20, 2);
    auto c = Vertices(30, 3);
    a->GetBuffer();
    m_device.ClearCounts();

    // The test holds the only owning pointer, so this destroys the array and takes it out of its
    // pool; the pool's member list does not keep it alive.
    b.reset();
    std::memset(c->GetData(true), 0x33, c->GetSize());
    // c moves from vertex 30 to vertex 10 to close the gap. Offsets are thus valid only until the
    // pool changes and must be asked for again before drawing.
    EXPECT_EQ(c->GetOffset(), 10 * Stride);
    ASSERT_EQ(Locks().size(), 1u);
    EXPECT_EQ(Locks()[0].uOffset, 0u);
    // The released member's bytes left the pool with it: the repack covers what the others need.
    EXPECT_EQ(Locks()[0].uSize, 40 * Stride);
    EXPECT_TRUE(Holds(a, 1));
    EXPECT_TRUE(Holds(c, 0x33));
    const auto& pools = CVertexBufferManager::GetInstance()->GetPools();
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0]->dwNeededBytes, 40 * Stride);
    EXPECT_EQ(pools[0]->members.size(), 2u);
}

// Geometry that comes and goes (scenes loaded again, text that grows): a member that goes leaves
// its room at once, and a pool goes with its last member, buffer and counted bytes included.
TEST_F(BufferManagerTest, GoneMembersLeaveRoomAndAPoolGoesWithItsLast)
{
    auto keep = Vertices(10, 1);
    auto gone = Vertices(4000, 2);
    keep->GetBuffer();
    // With the released array still counted, the pool would need 10 + 4000 + 4000 = 8010 vertices
    // and a larger buffer; without it, 4010 fit into the 5000 already there.
    gone.reset();
    auto next = Vertices(4000, 3);
    EXPECT_TRUE(Holds(next, 3));
    EXPECT_TRUE(Holds(keep, 1));
    EXPECT_EQ(m_device.m_vertexBufferLengths.size(), 1u);  // the 5000 vertices made first still do
    // A reference to the manager's own list, so the later size checks see pools come and go.
    const auto& pools = CVertexBufferManager::GetInstance()->GetPools();
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0]->members.size(), 2u);

    auto separate = CVertexBufferManager::GetInstance()->CreateBuffer(100 * Stride, FVF, D3DUSAGE_DYNAMIC,
                                                                      D3DPOOL_DEFAULT, true, "Separate");
    separate->GetBuffer();
    EXPECT_EQ(pools.size(), 2u);
    const unsigned uReleasedBefore = m_device.m_pRecord->uBuffersReleased;
    separate.reset();
    EXPECT_EQ(pools.size(), 1u);
    keep.reset();
    next.reset();
    EXPECT_TRUE(pools.empty());
    // One release for the buffer of the separate array and one for the shared pool's, which went
    // only after both keep and next were gone.
    EXPECT_EQ(m_device.m_pRecord->uBuffersReleased, uReleasedBefore + 2);
    EXPECT_EQ(m_pManager->GetVertexBufferBytes(), m_dwVertexBytesBefore);
}

TEST_F(BufferManagerTest, DeviceLossDropsBuffersAndTheNextQueryUploadsAgain)
{
    auto a = Vertices(100, 0xA1);
    auto b = Vertices(100, 0xB2);
    a->GetBuffer();
    m_device.ClearCounts();
    const unsigned uReleasedBefore = m_device.m_pRecord->uBuffersReleased;

    D3DPRESENT_PARAMETERS pp = {};
    // The reset goes through the device manager, which makes the pools give up their buffers, here
    // even for D3DPOOL_MANAGED. The arrays keep their system copies, and those refill the new
    // buffer.
    ASSERT_TRUE(m_pManager->Reset(&pp));
    EXPECT_EQ(m_device.m_pRecord->uBuffersReleased, uReleasedBefore + 1);
    EXPECT_EQ(m_pManager->GetVertexBufferBytes(), m_dwVertexBytesBefore);
    EXPECT_FALSE(a->IsUploaded());

    // One member's query restores the entire pool: the single lock spans 200 vertices, so a is
    // back without having been asked.
    EXPECT_EQ(b->GetOffset(), 100 * Stride);
    ASSERT_EQ(m_device.m_vertexBufferLengths.size(), 1u);
    ASSERT_EQ(Locks().size(), 1u);
    EXPECT_EQ(Locks()[0].uSize, 200 * Stride);
    EXPECT_TRUE(Holds(a, 0xA1));
    EXPECT_TRUE(Holds(b, 0xB2));
    EXPECT_EQ(m_pManager->GetVertexBufferBytes() - m_dwVertexBytesBefore, 5000 * Stride);
}

TEST_F(BufferManagerTest, WithoutStreamOffsetsEveryArrayHasAPoolOfItsOwn)
{
    // Without stream offsets a vertex stream has to begin at byte 0 of its buffer. Two arrays
    // cannot share one then, so they become separate although Vertices asks for shared ones.
    m_device.m_bStreamOffset = false;
    auto a = Vertices(100, 1);
    auto b = Vertices(100, 2);
    EXPECT_TRUE(a->IsSeparate());
    EXPECT_EQ(a->GetOffset(), 0u);
    EXPECT_EQ(b->GetOffset(), 0u);
    EXPECT_NE(a->GetBuffer(), b->GetBuffer());
    EXPECT_EQ(CVertexBufferManager::GetInstance()->GetPools().size(), 2u);
}

TEST_F(BufferManagerTest, PoolsAreKeyedByFormatUsageAndMemoryPool)
{
    CVertexBufferManager* pVertices = CVertexBufferManager::GetInstance();
    // Each of the next three arrays differs from this one in a single part of the key; the fifth
    // repeats the key and joins the first pool, so five arrays make four pools.
    auto first = pVertices->CreateBuffer(64, FVF, 0, D3DPOOL_MANAGED, false, "a");
    auto otherFormat = pVertices->CreateBuffer(64, D3DFVF_XYZ, 0, D3DPOOL_MANAGED, false, "b");
    auto otherUsage = pVertices->CreateBuffer(64, FVF, D3DUSAGE_WRITEONLY, D3DPOOL_MANAGED, false, "c");
    auto otherPool = pVertices->CreateBuffer(64, FVF, 0, D3DPOOL_DEFAULT, false, "d");
    auto same = pVertices->CreateBuffer(64, FVF, 0, D3DPOOL_MANAGED, false, "e");
    EXPECT_EQ(pVertices->GetPools().size(), 4u);
    EXPECT_EQ(same->GetPool(), pVertices->GetPools()[0]);
    EXPECT_EQ(otherFormat->GetElementSize(), 12u);

    // Index pools hold at most a million indices; exactly a million still fit.
    CIndexBufferManager* pIndices = CIndexBufferManager::GetInstance();
    // Sizes are given in bytes, two for each 16-bit index. 600000 + 400000 indices fill the pool
    // to its limit, and the single index after them opens a second one. The pool is chosen at
    // creation, before any use.
    auto big = pIndices->CreateBuffer(600000 * 2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "i1");
    auto rest = pIndices->CreateBuffer(400000 * 2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "i2");
    auto over = pIndices->CreateBuffer(2, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "i3");
    EXPECT_EQ(rest->GetPool(), big->GetPool());
    EXPECT_NE(over->GetPool(), big->GetPool());
    EXPECT_EQ(pIndices->GetPools().size(), 2u);
}

TEST_F(BufferManagerTest, IndexArraysGiveTheirStartIndex)
{
    CIndexBufferManager* pIndices = CIndexBufferManager::GetInstance();
    // Nothing reads this array, but it must stay alive: its 12 bytes are 3 indices of 4 bytes,
    // which put the second array at start index 3.
    auto first = pIndices->CreateBuffer(12, D3DFMT_INDEX32, 0, D3DPOOL_MANAGED, false, "first");
    auto second = pIndices->CreateBuffer(40, D3DFMT_INDEX32, 0, D3DPOOL_MANAGED, false, "second");
    auto shorts = pIndices->CreateBuffer(6, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "shorts");
    EXPECT_EQ(second->GetElementSize(), 4u);
    EXPECT_EQ(second->GetStartIndex(), 3u);
    EXPECT_EQ(shorts->GetElementCount(), 3u);
    // Only the 32-bit pool has been used so far. The 16-bit pool gets its buffer with the
    // GetStartIndex call below, so that call has to come after these two checks.
    EXPECT_EQ(m_device.m_indexBufferLengths.size(), 1u);
    EXPECT_EQ(m_device.m_indexBufferLengths[0], 40000u * 4);
    EXPECT_EQ(shorts->GetStartIndex(), 0u);
}

TEST_F(BufferManagerTest, DynamicPoolsAreRewrittenWholeWithDiscard)
{
    auto a = Vertices(10, 1, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    auto b = Vertices(10, 2, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    a->GetBuffer();
    // Asking for write access is enough to mark the array as changed, even if no byte is written.
    b->GetData(true);
    b->GetBuffer();
    ASSERT_EQ(Locks().size(), 2u);
    EXPECT_EQ(Locks()[1].uOffset, 0u);
    EXPECT_EQ(Locks()[1].uSize, 20 * Stride);
    // Discarding drops the old contents of the whole buffer, so the unchanged a has to be written
    // again too: 20 vertices from byte 0, not just the 10 of b.
    EXPECT_EQ(Locks()[1].dwFlags, static_cast<DWORD>(D3DLOCK_DISCARD));
}

TEST_F(BufferManagerTest, FailedCreationOrLockIsLoggedAndTriedAgainOnNextUse)
{
    // The log is shared with other tests, so the searches below start at its present end and
    // cannot find older messages.
    const size_t uMark = g_log.GetText().size();
    m_device.m_hrCreateBuffer = E_OUTOFMEMORY;
    auto a = Vertices(10, 1);
    EXPECT_EQ(a->GetBuffer(), nullptr);
    EXPECT_EQ(a->GetOffset(), 0u);
    EXPECT_FALSE(a->IsUploaded());
    EXPECT_EQ(m_pManager->GetVertexBufferBytes(), m_dwVertexBytesBefore);
    EXPECT_NE(g_log.GetText().find("FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned "
                                   "long,4294967295,5000>::TBufferInfo::UpdateManagedBuffers (E_OUTOFMEMORY)\n",
                                   uMark),
              std::string::npos);

    m_device.m_hrCreateBuffer = D3D_OK;
    m_device.m_pRecord->hrLock = D3DERR_INVALIDCALL;
    // The pool has its buffer now, but the array is not in it yet.
    EXPECT_EQ(a->GetBuffer(), nullptr);
    // Creation and upload are separate steps: the pool keeps the buffer it just made, while
    // GetBuffer still answers null until the array's bytes are in it.
    EXPECT_NE(CVertexBufferManager::GetInstance()->GetPools()[0]->pBuffer, nullptr);
    EXPECT_FALSE(a->IsUploaded());
    EXPECT_NE(g_log.GetText().find("FAILED to lock buffer: ", uMark), std::string::npos);

    m_device.m_pRecord->hrLock = D3D_OK;
    EXPECT_TRUE(Holds(a, 1));
    EXPECT_TRUE(a->IsUploaded());
    // Refused requests are recorded too: GetBuffer and GetOffset were refused once each, and the
    // third request succeeded. The retry after the failed lock only locked again.
    EXPECT_EQ(m_device.m_vertexBufferLengths.size(), 3u); // each use tried again until one worked

    CIndexBufferManager* pIndices = CIndexBufferManager::GetInstance();
    m_device.m_hrCreateBuffer = E_OUTOFMEMORY;
    auto indices = pIndices->CreateBuffer(6, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "i");
    EXPECT_EQ(indices->GetBuffer(), nullptr);
    // The numbers in the name are those of the index pools: at most 1000000 indices, in buffers
    // that grow by 40000.
    EXPECT_NE(g_log.GetText().find("FAILED to create buffer: CBufferManager<struct IDirect3DIndexBuffer9 *,enum "
                                   "_D3DFORMAT,1000000,40000>::TBufferInfo::UpdateManagedBuffers (E_OUTOFMEMORY)\n",
                                   uMark),
              std::string::npos);
}

TEST_F(BufferManagerTest, MembersOfAPoolThatFailedToGrowTryAgainOnTheirOwnNextUse)
{
    auto a = Vertices(10, 1);
    ASSERT_NE(a->GetBuffer(), nullptr);

    // The newcomer makes the pool grow; the old buffer goes, the new one cannot be made.
    m_device.m_hrCreateBuffer = E_OUTOFMEMORY;
    // 10 + 5000 vertices exceed the 5000 of the present buffer. It is released before the larger
    // one is requested, so the failure also costs a its uploaded state.
    auto big = Vertices(5000, 2);
    EXPECT_EQ(big->GetBuffer(), nullptr);
    EXPECT_EQ(a->GetBuffer(), nullptr);
    EXPECT_FALSE(a->IsUploaded());

    // Once the newcomer is gone, the old member alone brings the buffer back.
    big.reset();
    m_device.m_hrCreateBuffer = D3D_OK;
    ASSERT_NE(a->GetBuffer(), nullptr);
    EXPECT_TRUE(Holds(a, 1));

    // The same after a buffer that was made but could not be locked.
    auto next = Vertices(10000, 3);
    m_device.m_pRecord->hrLock = D3DERR_INVALIDCALL;
    EXPECT_EQ(next->GetBuffer(), nullptr);
    EXPECT_FALSE(a->IsUploaded());
    next.reset();
    m_device.m_pRecord->hrLock = D3D_OK;
    ASSERT_NE(a->GetBuffer(), nullptr);
    EXPECT_TRUE(Holds(a, 1));
}

// The shell's final clean-up deletes both managers while arrays live on: their buffers go with the
// pools, and each array joins the manager of the moment on its next use.
TEST_F(BufferManagerTest, ArraysOfADestroyedManagerJoinTheNextOnTheirNextUse)
{
    auto a = Vertices(10, 0xA1);
    CIndexBufferManager* pIndices = CIndexBufferManager::GetInstance();
    auto indices = pIndices->CreateBuffer(12, D3DFMT_INDEX16, 0, D3DPOOL_MANAGED, false, "i");
    std::memset(indices->GetData(true), 0x5A, indices->GetSize());
    ASSERT_NE(a->GetBuffer(), nullptr);
    ASSERT_NE(indices->GetBuffer(), nullptr);
    const unsigned uReleasedBefore = m_device.m_pRecord->uBuffersReleased;

    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    // PeekInstance only looks, whereas GetInstance would create a new manager and hide that the
    // old one is gone.
    EXPECT_EQ(CVertexBufferManager::PeekInstance(), nullptr);
    EXPECT_EQ(CIndexBufferManager::PeekInstance(), nullptr);
    EXPECT_EQ(m_device.m_pRecord->uBuffersReleased, uReleasedBefore + 2);
    EXPECT_EQ(m_pManager->GetVertexBufferBytes(), m_dwVertexBytesBefore);
    // Asking for the pool or the manager does not make the array join a new one, so the detached
    // state can be checked before the first real use.
    EXPECT_EQ(a->GetPool(), nullptr);
    EXPECT_EQ(a->GetManager(), nullptr);
    m_device.ClearCounts();

    // This use creates the next manager, joins a pool there and uploads the system copy, which
    // outlived the old manager.
    IDirect3DVertexBuffer9* pBuffer = a->GetBuffer();
    CVertexBufferManager* pVertices = CVertexBufferManager::PeekInstance();
    ASSERT_NE(pVertices, nullptr);
    ASSERT_EQ(pVertices->GetPools().size(), 1u);
    EXPECT_EQ(a->GetPool(), pVertices->GetPools()[0]);
    EXPECT_EQ(a->GetManager(), pVertices);
    ASSERT_EQ(m_device.m_vertexBufferLengths.size(), 1u);
    EXPECT_EQ(pBuffer, pVertices->GetPools()[0]->pBuffer);
    EXPECT_EQ(a->GetOffset(), 0u);
    EXPECT_TRUE(Holds(a, 0xA1));
    EXPECT_EQ(m_pManager->GetVertexBufferBytes() - m_dwVertexBytesBefore, 5000 * Stride);

    // A newcomer of the same kind shares the pool behind it, as in any other pool.
    auto b = Vertices(10, 0xB2);
    EXPECT_EQ(b->GetOffset(), 10 * Stride);
    EXPECT_EQ(b->GetBuffer(), a->GetBuffer());

    // The start index counts as a use like GetBuffer: it brings back the index manager and its
    // buffer, which the next checks rely on.
    EXPECT_EQ(indices->GetStartIndex(), 0u);
    ASSERT_NE(CIndexBufferManager::PeekInstance(), nullptr);
    ASSERT_EQ(m_device.m_indexBufferLengths.size(), 1u);
    const std::vector<BYTE>& data = GetFakeIndexBufferData(indices->GetBuffer());
    EXPECT_EQ(data[0], 0x5A);
    // 11 is the last of the array's 12 bytes, so both ends of the upload are checked.
    EXPECT_EQ(data[11], 0x5A);
}

TEST_F(BufferManagerTest, ArraysDescribeTheirFormatAndHandOutTheirData)
{
    auto vertices = Vertices(3, 0);
    EXPECT_EQ(vertices->GetFormat(), FVF);
    EXPECT_EQ(vertices->GetStride(), Stride);
    EXPECT_EQ(vertices->GetElementCount(), 3u);
    // Uploads first, so that the false from IsUploaded below comes from Lock and not from an array
    // that was never used.
    vertices->GetBuffer();
    // Lock hands out the system copy, not device memory, and marks the array as changed; the new
    // bytes reach the buffer with the next use, here inside Holds.
    BYTE* pData = vertices->Lock();
    ASSERT_EQ(pData, vertices->GetData(false));
    std::memset(pData, 0x77, vertices->GetSize());
    EXPECT_FALSE(vertices->IsUploaded());
    EXPECT_TRUE(Holds(vertices, 0x77));

    // An array of zero bytes can be created; it has no data pointer, so callers must check the
    // size or the pointer before writing.
    auto empty = CVertexBufferManager::GetInstance()->CreateBuffer(0, FVF, 0, D3DPOOL_MANAGED, false, "Empty");
    EXPECT_EQ(empty->GetData(false), nullptr);
    EXPECT_EQ(empty->GetElementCount(), 0u);
}
