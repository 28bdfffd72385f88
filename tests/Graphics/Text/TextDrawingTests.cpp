// Drawing text and rectangles: the device calls of CachedText::Draw and Font::DrawRect on the
// recording device, and the pixels they leave on Wine's device.
#include "Graphics/Text/FontTestSupport.h"

#include "Engine/BufferManager.h"
#include "Engine/CachedText.h"
#include "Engine/DeviceManager.h"
#include "Engine/Font.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace FontTestSupport;

namespace
{
const D3DXCOLOR White(1.0f, 1.0f, 1.0f, 1.0f);
// CPicture::At uses this width as its row length, so it must stay the width the TestDevice is made
// with.
const UINT ScreenWidth = 256;
const UINT ScreenHeight = 128;

// Wine's device and both carried fonts, made once for all drawing tests.
class TextDrawingTest : public ::testing::Test
{
protected:
    // The device is made before the fonts load. Without a device the fonts are left unloaded, and
    // SetUp then fails each test with a message.
    static void SetUpTestSuite()
    {
        s_pDevice = new TestDevice(ScreenWidth, ScreenHeight);
        s_pLatin = new BitmapFont();
        s_pRussian = new BitmapFont();
        if (s_pDevice->Get())
        {
            s_pLatin->LoadFromResource("NEWFONT.FNT");
            s_pRussian->LoadFromResource("RUSFONT.FNT");
        }
    }
    // Deletes in the reverse order of creation, so the fonts go while their device still exists.
    static void TearDownTestSuite()
    {
        delete s_pRussian;
        delete s_pLatin;
        delete s_pDevice;
    }
    // A failed ASSERT in SetUp makes googletest skip the test body, so no test goes on to draw
    // with a font that has no texture.
    void SetUp() override
    {
        ASSERT_NE(s_pLatin->GetTexture(), nullptr) << "NEWFONT.FNT did not load";
        ASSERT_NE(s_pRussian->GetTexture(), nullptr) << "RUSFONT.FNT did not load";
        m_text.SetFont(s_pLatin);
    }
    static CDeviceManager* Manager() { return CDeviceManager::GetInstance(); }

    static TestDevice* s_pDevice;
    static BitmapFont* s_pLatin;
    static BitmapFont* s_pRussian;
    // googletest builds a new fixture object for each test, so the queue, the filter and the clip
    // rectangles set in one test do not reach the next.
    CachedText m_text;
};
TestDevice* TextDrawingTest::s_pDevice = nullptr;
BitmapFont* TextDrawingTest::s_pLatin = nullptr;
BitmapFont* TextDrawingTest::s_pRussian = nullptr;

// The recording device stands in for Wine's; the pools move to it and back as after a reset.
class RecordedDrawTest : public TextDrawingTest
{
protected:
    void SetUp() override
    {
        TextDrawingTest::SetUp();
        // Order matters here: the buffers made on Wine's device are let go while it is still the
        // manager's device, and only then is the recording device put in its place.
        Manager()->ReleaseDeviceObjects();
        Manager()->SetDevice(&m_device);
        // The fake starts out holding what the caches believe a fresh device holds.
        for (DWORD r = 0; r < CDeviceManager::RenderStateCount; ++r)
            m_device.m_renderStates[r] = Manager()->GetRenderState(static_cast<D3DRENDERSTATETYPE>(r));
        // The same copy for the texture stages. If the fake started with other values than the
        // caches, a state put back from the cache would differ from the snapshot and
        // StatesAsBefore would fail for a correct draw.
        for (DWORD s = 0; s < CDeviceManager::TextureStageCount; ++s)
            for (DWORD t = 0; t < CDeviceManager::TextureStateTypeCount; ++t)
                m_device.m_textureStates[s][t] =
                    Manager()->GetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(t));
        for (DWORD s = 0; s < CDeviceManager::SamplerCount; ++s)
            for (DWORD t = 0; t < CDeviceManager::SamplerStateTypeCount; ++t)
                m_device.m_samplerStates[s][t] = Manager()->GetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t));
    }
    // The way back, in the same order. It runs before the fixture is destroyed, so nothing made on
    // m_device is left in the manager when m_device goes, and the next test finds Wine's device
    // again.
    void TearDown() override
    {
        Manager()->ReleaseDeviceObjects();
        Manager()->SetDevice(s_pDevice->Get());
    }

    // Nothing at all reached the device.
    void ExpectUntouched() const
    {
        EXPECT_EQ(m_device.GetStateCalls(), 0u);
        EXPECT_EQ(m_device.m_uBindings, 0u);
        EXPECT_EQ(m_device.m_uDraws, 0u);
        // The manager's nesting level must be back at 0 as well, so an early return may not leave
        // a level open.
        EXPECT_EQ(Manager()->GetNestingLevel(), 0u);
    }
    // Compares the whole arrays, not just the states a draw is known to set, so a change to some
    // unrelated state also gives false.
    bool StatesAsBefore(const CRecordingDevice::TDrawCall& before) const
    {
        return std::memcmp(before.renderStates, m_device.m_renderStates, sizeof(before.renderStates)) == 0 &&
               std::memcmp(before.textureStates, m_device.m_textureStates, sizeof(before.textureStates)) == 0 &&
               std::memcmp(before.samplerStates, m_device.m_samplerStates, sizeof(before.samplerStates)) == 0;
    }
    // Fills in only the three state arrays and leaves the rest of the record zero, so the result
    // is fit for StatesAsBefore and for reading single states, not as a description of a draw.
    CRecordingDevice::TDrawCall Snapshot() const
    {
        CRecordingDevice::TDrawCall states = {};
        std::memcpy(states.renderStates, m_device.m_renderStates, sizeof(states.renderStates));
        std::memcpy(states.textureStates, m_device.m_textureStates, sizeof(states.textureStates));
        std::memcpy(states.samplerStates, m_device.m_samplerStates, sizeof(states.samplerStates));
        return states;
    }

    CRecordingDevice m_device;
};

// How many arrays of a name the two pools hold.
unsigned CountArrays(const std::string& strName)
{
    unsigned uCount = 0;
    // The pools hold weak pointers. lock() gives nothing for an array that is already gone, so
    // only arrays alive now are counted, each adding 0 or 1.
    for (const auto& pPool : CVertexBufferManager::GetInstance()->GetPools())
        for (const auto& member : pPool->members)
            if (auto pArray = member.lock())
                uCount += pArray->GetName() == strName;
    // Index arrays go into the same sum, so one vertex array and one index array of the same name
    // count as 2.
    for (const auto& pPool : CIndexBufferManager::GetInstance()->GetPools())
        for (const auto& member : pPool->members)
            if (auto pArray = member.lock())
                uCount += pArray->GetName() == strName;
    return uCount;
}
} // namespace

TEST_F(RecordedDrawTest, NothingToDrawSetsNoState)
{
    // With an empty queue Draw stops before it makes its arrays, which is why the vertex array is
    // still null.
    m_text.Draw();
    ExpectUntouched();
    EXPECT_EQ(m_text.GetVertexArray(), nullptr);

    // Characters the font lacks build no quad, and no draw of nothing is made.
    m_text.AddText("\n\n", D3DXVECTOR2(5.0f, 5.0f), White, 1.0f);
    m_text.Draw();
    // The queue counts as built although it gave no quad: being built and having something to draw
    // are separate things.
    EXPECT_TRUE(m_text.IsBuilt());
    EXPECT_EQ(m_text.GetQuadCount(), 0u);
    ExpectUntouched();

    // A font that never loaded has no texture. Queued text that uses it must end the draw before a
    // state is set or a buffer is bound.
    BitmapFont never;
    CachedText unloaded;
    unloaded.SetFont(&never);
    unloaded.AddText("Wave", D3DXVECTOR2(5.0f, 5.0f), White, 1.0f);
    unloaded.Draw();
    ExpectUntouched();
}

TEST_F(RecordedDrawTest, TheWholeQueueIsOneIndexedDraw)
{
    m_text.AddText("Hello", D3DXVECTOR2(10.0f, 10.0f), White, 1.0f);
    m_text.AddText("Wave", D3DXVECTOR2(10.0f, 60.0f), D3DXCOLOR(1.0f, 0.5f, 0.0f, 0.5f), 2.0f);
    m_text.AddTextAligned("AV", D3DXVECTOR2(200.0f, 100.0f), D3DXVECTOR2(1.0f, 1.0f), White, 1.0f);
    // Taken after the queuing and right before the draw, so the later comparison covers what Draw
    // itself changes.
    const CRecordingDevice::TDrawCall before = Snapshot();
    m_text.Draw();

    const uint32_t quads = m_text.GetQuadCount();
    // 5 quads for "Hello", 4 for "Wave" and 2 for "AV". Different colours, scales and alignment do
    // not split the queue into more draws.
    ASSERT_EQ(quads, 11u);
    ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
    EXPECT_EQ(m_device.m_uDraws, 1u);
    const CRecordingDevice::TDrawCall& draw = m_device.m_indexedDraws[0];
    const std::shared_ptr<CManagedVertexBuffer>& pVertices = m_text.GetVertexArray();
    const std::shared_ptr<CManagedIndexBuffer>& pIndices = m_text.GetIndexArray();
    EXPECT_EQ(draw.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(draw.baseVertex, 0);
    EXPECT_EQ(draw.uMinIndex, 0u);
    // Each quad has 4 vertices and 2 triangles, so 11 quads give 44 vertices and 22 triangles.
    EXPECT_EQ(draw.uVertices, 4 * quads);
    EXPECT_EQ(draw.uPrimitives, 2 * quads);
    // The place of the indices in their buffer is passed as a start index, that of the vertices as
    // a stream offset. That is why the base vertex and the lowest index stay 0: the indices count
    // from the array's own first vertex.
    EXPECT_EQ(draw.uStartIndex, pIndices->GetStartIndex());
    EXPECT_EQ(m_device.m_pStream0, pVertices->GetBuffer());
    EXPECT_EQ(m_device.m_uStream0Offset, pVertices->GetOffset());
    EXPECT_EQ(m_device.m_uStream0Stride, 28u);
    EXPECT_EQ(m_device.m_pIndices, pIndices->GetBuffer());
    EXPECT_EQ(m_device.m_dwFVF, 0x144u);
    EXPECT_EQ(m_device.m_pTextures[0], s_pLatin->GetTexture());
    EXPECT_EQ(m_device.m_pTextures[1], nullptr);
    EXPECT_EQ(m_device.m_pTextures[2], nullptr);
    EXPECT_FALSE(m_device.m_bShaderBound);
    EXPECT_FALSE(m_device.m_bPixelShaderBound);
    EXPECT_EQ(Manager()->GetNestingLevel(), 0u);
    // By now the device's own states are the restored ones; the states during the draw are kept
    // only in the recorded call.
    EXPECT_TRUE(StatesAsBefore(before));

    // Room for the queue and 1000 characters more, in arrays of their own.
    const DWORD characters = m_text.GetQueuedCharacters() + 1000;
    // 11 queued characters and 1000 spare ones make a capacity of 1011.
    EXPECT_EQ(m_text.GetCharacterCapacity(), characters);
    // A character takes 4 vertices of 28 bytes, 112 bytes in all: 113232 bytes for 1011
    // characters.
    EXPECT_EQ(pVertices->GetSize(), 112 * characters);
    // A character takes 6 indices of 2 bytes, 12 bytes in all: 12132 bytes for 1011 characters.
    EXPECT_EQ(pIndices->GetSize(), 12 * characters);
    EXPECT_EQ(pVertices->GetName(), "CachedText");
    EXPECT_EQ(pIndices->GetName(), "CachedText");
    EXPECT_TRUE(pVertices->IsSeparate());
    EXPECT_TRUE(pIndices->IsSeparate());
    EXPECT_EQ(pVertices->GetUsage(), DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
    EXPECT_EQ(pIndices->GetUsage(), DWORD(D3DUSAGE_WRITEONLY));
    EXPECT_EQ(pVertices->GetMemoryPool(), D3DPOOL_DEFAULT);
    EXPECT_EQ(pVertices->GetFormat(), 0x144u);
    EXPECT_EQ(pIndices->GetFormat(), D3DFMT_INDEX16);

    // The device's buffers hold the quads of the queue and the index pattern of every slot.
    std::vector<CachedText::Vertex> expected(4 * characters);
    // Builds the same quads a second time into plain memory, as the reference for the uploaded
    // bytes. The queue must not change between the draw and this call.
    ASSERT_EQ(m_text.BuildVertices(expected.data(), characters), quads);
    const std::vector<BYTE>& deviceVertices = GetFakeVertexBufferData(pVertices->GetBuffer());
    // Only the 44 vertices of the 11 quads, 1232 bytes, are compared. The room behind them is not
    // part of the draw.
    EXPECT_EQ(std::memcmp(deviceVertices.data() + pVertices->GetOffset(), expected.data(), 4 * quads * 28), 0);
    std::vector<uint16_t> pattern(6 * characters);
    // The pattern depends on nothing but the slot number, so unlike the vertices it can be checked
    // for the full capacity.
    CachedText::WriteIndices(pattern.data(), characters);
    const std::vector<BYTE>& deviceIndices = GetFakeIndexBufferData(pIndices->GetBuffer());
    // uStartIndex counts 16-bit indices, so twice its value is the offset in bytes.
    EXPECT_EQ(std::memcmp(deviceIndices.data() + 2 * draw.uStartIndex, pattern.data(), 12 * characters), 0);
}

namespace
{
// bPoint chooses whether the test asks for point filtering, and dwFilter is the value then
// expected for magnifying, minifying and mip levels alike.
struct FilterCase
{
    const char* szName;
    bool bPoint;
    DWORD dwFilter;
};

class DrawStatesTest : public RecordedDrawTest, public ::testing::WithParamInterface<FilterCase>
{
};
} // namespace

TEST_P(DrawStatesTest, HoldWhileDrawingAndAreUndoneAfter)
{
    // When bPoint is false no filter is set at all, so the linear case checks what a new
    // CachedText starts with.
    if (GetParam().bPoint)
        m_text.SetPointFiltering();
    m_text.AddText("Wave", D3DXVECTOR2(10.0f, 10.0f), White, 1.0f);
    // A state the caller left behind stays as it was where the text has no say.
    Manager()->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Taken after the caller's change to the depth test, so the comparison at the end also demands
    // that this setting survives the draw.
    const CRecordingDevice::TDrawCall before = Snapshot();
    m_text.Draw();
    ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
    // The recorded call keeps the states as they were when the draw arrived. The device's own
    // arrays have been put back since and would not show them.
    const CRecordingDevice::TDrawCall& at = m_device.m_indexedDraws[0];

    const DWORD(&stage0)[33] = at.textureStates[0];
    // Colour and alpha are both texture times vertex colour. A white texel with half alpha under
    // the vertex colour (1, 0.5, 0, 0.5) gives orange with alpha 0.25.
    EXPECT_EQ(stage0[D3DTSS_COLORARG1], DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(stage0[D3DTSS_COLORARG2], DWORD(D3DTA_TEXTURE));
    EXPECT_EQ(stage0[D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(stage0[D3DTSS_ALPHAARG1], DWORD(D3DTA_TEXTURE));
    EXPECT_EQ(stage0[D3DTSS_ALPHAARG2], DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(stage0[D3DTSS_ALPHAOP], DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(stage0[D3DTSS_TEXCOORDINDEX], 0u);
    EXPECT_EQ(stage0[D3DTSS_TEXTURETRANSFORMFLAGS], DWORD(D3DTTFF_DISABLE));
    // The later stages must be switched off, or what the caller left in them would be mixed into
    // the text.
    for (DWORD s = 1; s <= 2; ++s)
    {
        EXPECT_EQ(at.textureStates[s][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE)) << s;
        EXPECT_EQ(at.textureStates[s][D3DTSS_ALPHAOP], DWORD(D3DTOP_DISABLE)) << s;
    }
    EXPECT_EQ(at.samplerStates[0][D3DSAMP_MAGFILTER], GetParam().dwFilter);
    EXPECT_EQ(at.samplerStates[0][D3DSAMP_MINFILTER], GetParam().dwFilter);
    EXPECT_EQ(at.samplerStates[0][D3DSAMP_MIPFILTER], GetParam().dwFilter);
    EXPECT_EQ(at.renderStates[D3DRS_LIGHTING], DWORD(FALSE));
    EXPECT_EQ(at.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(at.renderStates[D3DRS_ALPHATESTENABLE], DWORD(TRUE));
    // The text turns the alpha test on but leaves its function and reference value to the caller,
    // so both must equal the snapshot.
    EXPECT_EQ(at.renderStates[D3DRS_ALPHAFUNC], before.renderStates[D3DRS_ALPHAFUNC]);
    EXPECT_EQ(at.renderStates[D3DRS_ALPHAREF], before.renderStates[D3DRS_ALPHAREF]);
    EXPECT_EQ(at.renderStates[D3DRS_FOGENABLE], DWORD(FALSE));
    EXPECT_EQ(at.renderStates[D3DRS_COLORVERTEX], DWORD(TRUE));
    // The usual blending: the source times its alpha, plus what is already there times one minus
    // that alpha.
    EXPECT_EQ(at.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(at.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(at.renderStates[D3DRS_ZENABLE], DWORD(D3DZB_FALSE));

    EXPECT_TRUE(StatesAsBefore(before));
    EXPECT_EQ(Manager()->GetNestingLevel(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Filters, DrawStatesTest,
                         ::testing::Values(FilterCase{"Linear", false, D3DTEXF_LINEAR},
                                           FilterCase{"Point", true, D3DTEXF_POINT}),
                         ParamName());

// The filter is read at every draw: quads built under one setting are drawn with the next.
TEST_F(RecordedDrawTest, FilterSwitchTakesEffectAtTheNextDraw)
{
    m_text.AddText("Wave", D3DXVECTOR2(10.0f, 10.0f), White, 1.0f);
    // The filter is set after the text was queued, and the first draw builds the quads under it.
    m_text.SetLinearFiltering(false);
    m_text.Draw();
    m_text.SetLinearFiltering(true);
    // Without a Clear in between this draws the quads of the first call again, so only the sampler
    // state can tell the two draws apart.
    m_text.Draw();
    ASSERT_EQ(m_device.m_indexedDraws.size(), 2u);
    const DWORD expected[2] = {D3DTEXF_POINT, D3DTEXF_LINEAR};
    for (size_t i = 0; i < 2; ++i)
    {
        const DWORD(&sampler0)[14] = m_device.m_indexedDraws[i].samplerStates[0];
        EXPECT_EQ(sampler0[D3DSAMP_MAGFILTER], expected[i]) << i;
        EXPECT_EQ(sampler0[D3DSAMP_MINFILTER], expected[i]) << i;
    }
}

TEST_F(RecordedDrawTest, LaterTextWaitsForClearAndBuiltQuadsAreNotUploadedAgain)
{
    m_text.AddText("Wave", D3DXVECTOR2(10.0f, 10.0f), White, 1.0f);
    m_text.Draw();
    ASSERT_EQ(m_text.GetQuadCount(), 4u);
    // Forgets the first draw, whose locks and new buffers would otherwise hide whether the second
    // one uploads anything.
    m_device.ClearCounts();

    m_text.AddText("More", D3DXVECTOR2(10.0f, 60.0f), White, 1.0f);
    m_text.Draw();
    ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
    // 8 triangles are the 4 quads of "Wave" alone. "More" is in the queue but gets no quads until
    // Clear makes the text build again.
    EXPECT_EQ(m_device.m_indexedDraws[0].uPrimitives, 8u);
    // No lock means that no vertex was written again, and no new vertex buffer was made either.
    EXPECT_TRUE(m_device.m_pRecord->locks.empty());
    EXPECT_TRUE(m_device.m_vertexBufferLengths.empty());

    m_text.Clear();
    m_text.AddText("Wave", D3DXVECTOR2(10.0f, 10.0f), White, 1.0f);
    m_text.AddText("More", D3DXVECTOR2(10.0f, 60.0f), White, 1.0f);
    m_device.ClearCounts();
    m_text.Draw();
    ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
    // After Clear both words are built together: 8 quads, 16 triangles.
    EXPECT_EQ(m_device.m_indexedDraws[0].uPrimitives, 16u);
    EXPECT_FALSE(m_device.m_pRecord->locks.empty());
    EXPECT_TRUE(m_device.m_vertexBufferLengths.empty()) << "the first buffers had room";
    // The capacity is still the first queue's 4 characters plus 1000. The 8 characters of the
    // second queue fit, so the arrays are kept and merely written again.
    EXPECT_EQ(m_text.GetCharacterCapacity(), 1004u);
}

TEST_F(RecordedDrawTest, CapacityGrowsOnlyWhenTheQueueOutgrowsIt)
{
    m_text.AddText(std::string(10, 'A'), D3DXVECTOR2(0.0f, 0.0f), White, 1.0f);
    m_text.Draw();
    EXPECT_EQ(m_text.GetCharacterCapacity(), 1010u);
    // Kept only to compare addresses, to see whether a later draw replaced the array.
    const CManagedVertexBuffer* pFirst = m_text.GetVertexArray().get();

    m_text.Clear();
    // 1010 characters are exactly the capacity, the longest queue that still fits.
    m_text.AddText(std::string(1010, 'A'), D3DXVECTOR2(0.0f, 0.0f), White, 1.0f);
    m_text.Draw();
    EXPECT_EQ(m_text.GetCharacterCapacity(), 1010u);
    EXPECT_EQ(m_text.GetVertexArray().get(), pFirst);

    m_text.Clear();
    // One character more than fits. The new capacity comes from the queue, 1011 + 1000 = 2011, not
    // from the old capacity.
    m_text.AddText(std::string(1011, 'A'), D3DXVECTOR2(0.0f, 0.0f), White, 1.0f);
    m_text.Draw();
    EXPECT_EQ(m_text.GetCharacterCapacity(), 2011u);
    EXPECT_EQ(m_text.GetVertexArray()->GetSize(), 112u * 2011u);
    ASSERT_EQ(m_device.m_indexedDraws.size(), 3u);
    // 1011 quads in the third draw: the character that forced the growth is drawn too.
    EXPECT_EQ(m_device.m_indexedDraws[2].uPrimitives, 2u * 1011u);
}

// 16-bit indices reach 16384 characters: the rest of a longer queue is left out.
TEST_F(RecordedDrawTest, AQueueBeyondTheIndexRangeDrawsItsFirstCharacters)
{
    m_text.AddText(std::string(20000, 'A'), D3DXVECTOR2(0.0f, 0.0f), White, 0.01f);
    m_text.Draw();
    ASSERT_EQ(m_device.m_indexedDraws.size(), 1u);
    // 16384 quads of 4 vertices use the indices 0 to 65535, all that 16 bits can hold. The other
    // 3616 of the 20000 characters are dropped without splitting the draw.
    EXPECT_EQ(m_device.m_indexedDraws[0].uVertices, 65536u);
    EXPECT_EQ(m_device.m_indexedDraws[0].uPrimitives, 32768u);
}

TEST_F(RecordedDrawTest, RectangleIsOneDrawFromItsOwnArrays)
{
    const CRecordingDevice::TDrawCall before = Snapshot();
    // The numbers are the left, top, right and bottom edges, then red, green, blue and alpha. With
    // null as the first argument the draw goes to the device the manager holds.
    Font::DrawRect(nullptr, 10, 20, 30, 40, 1.0f, 0.0f, 0.0f, 0.5f);
    Font::DrawRect(nullptr, 50, 60, 70, 80, 1.0f, 0.0f, 0.0f, 0.5f);
    EXPECT_EQ(CountArrays("Font::DrawRect"), 2u) << "one vertex and one index array for every call";
    ASSERT_EQ(m_device.m_indexedDraws.size(), 2u);
    const CRecordingDevice::TDrawCall& draw = m_device.m_indexedDraws[1];
    EXPECT_EQ(draw.type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(draw.uVertices, 4u);
    EXPECT_EQ(draw.uPrimitives, 2u);
    // Four floats (x, y, z, rhw) and a 4-byte colour make 20 bytes a vertex, with no texture
    // coordinates.
    EXPECT_EQ(m_device.m_uStream0Stride, 20u);
    EXPECT_EQ(m_device.m_dwFVF, DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(m_device.m_pTextures[s], nullptr) << s;
    EXPECT_FALSE(m_device.m_bShaderBound);

    const DWORD(&stage0)[33] = draw.textureStates[0];
    // Picking the first argument, the vertex colour, means that no texture is needed and none may
    // stay bound.
    EXPECT_EQ(stage0[D3DTSS_COLOROP], DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(stage0[D3DTSS_COLORARG1], DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(stage0[D3DTSS_ALPHAOP], DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(stage0[D3DTSS_ALPHAARG1], DWORD(D3DTA_DIFFUSE));
    for (DWORD s = 1; s <= 2; ++s)
    {
        EXPECT_EQ(draw.textureStates[s][D3DTSS_COLOROP], DWORD(D3DTOP_DISABLE));
        EXPECT_EQ(draw.textureStates[s][D3DTSS_ALPHAOP], DWORD(D3DTOP_DISABLE));
    }
    // With the alpha test off, a faint rectangle is blended rather than having its pixels thrown
    // away for their low alpha.
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHATESTENABLE], DWORD(FALSE));
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(draw.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(draw.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(draw.renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_NONE));
    // Neither tested against the depth buffer nor written to it: the rectangle covers what was
    // drawn before it and does not hide what is drawn after it.
    EXPECT_EQ(draw.renderStates[D3DRS_ZENABLE], DWORD(D3DZB_FALSE));
    EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], DWORD(FALSE));
    EXPECT_EQ(draw.renderStates[D3DRS_FOGENABLE], DWORD(FALSE));
    EXPECT_EQ(draw.renderStates[D3DRS_COLORVERTEX], DWORD(TRUE));
    EXPECT_TRUE(StatesAsBefore(before));
    EXPECT_EQ(Manager()->GetNestingLevel(), 0u);

    // The second rectangle's corners, and the fixed index pattern at the start index.
    const std::vector<BYTE>& vertexData = GetFakeVertexBufferData(m_device.m_pStream0);
    // The device's stream binding is that of the last draw, so the offset leads to the second
    // rectangle's corners.
    const Font::RectVertex* pCorners =
        reinterpret_cast<const Font::RectVertex*>(vertexData.data() + m_device.m_uStream0Offset);
    // The corner order is top left, top right, bottom left, bottom right. The edges reach the
    // vertices as given, with no half pixel taken off.
    const float expected[4][2] = {{50, 60}, {70, 60}, {50, 80}, {70, 80}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(pCorners[i].x, expected[i][0]) << i;
        EXPECT_EQ(pCorners[i].y, expected[i][1]) << i;
        EXPECT_EQ(pCorners[i].z, 0.0f);
        EXPECT_EQ(pCorners[i].rhw, 1.0f);
        // Alpha 0.5 times 255 is 127.5, rounded up to 128, which is 0x80. Full red follows as
        // 0xFF, with green and blue 0.
        EXPECT_EQ(pCorners[i].color, 0x80FF0000u);
    }
    const std::vector<BYTE>& indexData = GetFakeIndexBufferData(m_device.m_pIndices);
    const uint16_t* pIndices = reinterpret_cast<const uint16_t*>(indexData.data()) + draw.uStartIndex;
    // The triangles are top left, top right, bottom left and then top right, bottom right, bottom
    // left. Both run clockwise on the screen and share the diagonal.
    const uint16_t pattern[6] = {0, 1, 2, 1, 3, 2};
    EXPECT_EQ(std::memcmp(pIndices, pattern, sizeof(pattern)), 0);
}

// The shell's final clean-up deletes the pool managers; text and rectangles drawn after it come
// from new arrays, never from the buffers the old pools released.
TEST_F(RecordedDrawTest, DeletedPoolsAreNotDrawnFrom)
{
    m_text.AddText("Wave", D3DXVECTOR2(10.0f, 10.0f), White, 1.0f);
    m_text.Draw();
    Font::DrawRect(nullptr, 10, 20, 30, 40, 1.0f, 0.0f, 0.0f, 0.5f);
    // Both arrays exist and are drawn by now, so deleting the managers has something to release.
    // The ASSERT below makes sure it did, as the rest would prove nothing otherwise.
    const unsigned uReleasedBefore = m_device.m_pRecord->uBuffersReleased;
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    ASSERT_GT(m_device.m_pRecord->uBuffersReleased, uReleasedBefore);
    m_device.ClearCounts();

    // The text was not cleared or queued again, yet it has to notice that its arrays are gone and
    // make them anew. The 8 triangles expected below are the same 4 quads.
    m_text.Draw();
    Font::DrawRect(nullptr, 10, 20, 30, 40, 1.0f, 0.0f, 0.0f, 0.5f);
    ASSERT_EQ(m_device.m_indexedDraws.size(), 2u);
    EXPECT_EQ(m_device.m_indexedDraws[0].uPrimitives, 8u);
    // Both draws bound buffers of the new pools.
    std::vector<const void*> live;
    for (const auto& pPool : CVertexBufferManager::GetInstance()->GetPools())
        live.push_back(pPool->pBuffer);
    for (const auto& pPool : CIndexBufferManager::GetInstance()->GetPools())
        live.push_back(pPool->pBuffer);
    // One vertex buffer for the text and one for the rectangle.
    EXPECT_EQ(m_device.m_vertexBufferLengths.size(), 2u);
    EXPECT_FALSE(m_device.m_indexBufferLengths.empty());
    EXPECT_NE(std::find(live.begin(), live.end(), m_text.GetVertexArray()->GetBuffer()), live.end());
    EXPECT_NE(std::find(live.begin(), live.end(), m_text.GetIndexArray()->GetBuffer()), live.end());
    // The rectangle was drawn last, so the bindings still on the device are its own, while the two
    // checks before this one look at the text's arrays.
    EXPECT_NE(std::find(live.begin(), live.end(), m_device.m_pStream0), live.end());
    EXPECT_NE(std::find(live.begin(), live.end(), m_device.m_pIndices), live.end());
}

TEST_F(RecordedDrawTest, RectangleWithoutAnyDeviceDrawsNothing)
{
    // With null as the argument and no device in the manager either, DrawRect has nothing to draw
    // on and must return quietly.
    Manager()->SetDevice(nullptr);
    Font::DrawRect(nullptr, 10, 20, 30, 40, 1.0f, 1.0f, 1.0f, 1.0f);
    // Put back before the check, so that TearDown also finds the manager in the state it expects.
    Manager()->SetDevice(&m_device);
    ExpectUntouched();
}

namespace
{
// Pixels of the back buffer, X8R8G8B8, row after row.
class CPicture
{
public:
    // Holds ScreenWidth x ScreenHeight entries after a successful read back. At does not look at
    // the size, so it relies on a filled picture.
    std::vector<DWORD> pixels;
    // Points off the screen count as black, which lets GlyphAt look at the frame around a glyph
    // that touches the edge. On the screen, (20, 10) is entry 10 * 256 + 20 = 2580.
    DWORD At(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= int(ScreenWidth) || y >= int(ScreenHeight))
            return 0;
        return pixels[size_t(y) * ScreenWidth + size_t(x)];
    }
    // Pixels of a rectangle (x from left to right - 1, y likewise) that are not black.
    int Lit(int left, int top, int right, int bottom) const
    {
        int lit = 0;
        // The mask drops the top byte, which is no colour in X8R8G8B8; otherwise a black pixel
        // stored as 0xFF000000 would count as lit.
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                lit += (At(x, y) & 0xFFFFFF) != 0;
        return lit;
    }
};

class WineDrawTest : public TextDrawingTest
{
protected:
    static IDirect3DDevice9* Device() { return s_pDevice->Get(); }

    // Clears to black, draws inside a scene and reads the back buffer back.
    static CPicture Render(const std::function<void()>& draw)
    {
        CPicture picture;
        IDirect3DDevice9* pDevice = Device();
        // Each picture starts from the same black, so two calls of Render can be compared pixel by
        // pixel.
        pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        pDevice->BeginScene();
        draw();
        pDevice->EndScene();
        s_pDevice->Wine().ReadBackBuffer(picture.pixels);
        return picture;
    }

    // Whether the glyph of c, white on black, lies with its top-left texel on pixel (x, y):
    // every pixel of the glyph's rectangle matches the texture's alpha there within 2, and the
    // pixels around the rectangle are black.
    static ::testing::AssertionResult GlyphAt(const CPicture& picture, const BitmapFont& font, unsigned char c, int x,
                                              int y)
    {
        const BitmapFont::Glyph& glyph = font.GetGlyph(c);
        IDirect3DTexture9* pTexture = font.GetTexture();
        D3DLOCKED_RECT locked;
        // The lock is the last condition, so it is tried only when the others hold, and the early
        // return never leaves the texture locked.
        if (picture.pixels.empty() || !glyph.present ||
            FAILED(pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
            return ::testing::AssertionFailure() << "nothing to compare";
        // The coordinates are fractions of a 512 texel texture. Adding 0.5 before the cut to int
        // rounds to the nearest texel, so 36.9999 still gives 37.
        const int gx = int(glyph.texCoords[0].x * 512.0f + 0.5f), gy = int(glyph.texCoords[0].y * 512.0f + 0.5f);
        const int w = int(glyph.width), h = int(glyph.height);
        // The glyph's alpha at (i, j) of its rectangle, 0 around it.
        auto alphaAt = [&](int i, int j) {
            // Beyond the glyph's rectangle black is expected, whatever neighbouring glyph the
            // texture holds there.
            if (i < 0 || j < 0 || i >= w || j >= h)
                return 0;
            // Rows lie Pitch bytes apart, which may be more than the width times 4, so the row is
            // found in bytes before the texels are counted as DWORDs.
            const BYTE* pRow = static_cast<const BYTE*>(locked.pBits) + (gy + j) * locked.Pitch;
            return int(reinterpret_cast<const DWORD*>(pRow)[gx + i] >> 24);
        };
        int wrong = 0, inked = 0;
        std::string first;
        // Starts one before the rectangle and ends one after it, so the loops also visit a frame
        // one pixel wide. A glyph shifted or stretched by a pixel lights up there.
        for (int j = -1; j <= h; ++j)
            for (int i = -1; i <= w; ++i)
            {
                const int alpha = alphaAt(i, j);
                // White blended over black leaves the alpha as the brightness: alpha 100 gives red
                // 100. One channel is enough to compare.
                const int red = int((picture.At(x + i, y + j) >> 16) & 0xFF);
                // Counts the strongly opaque texels. Without one, an empty glyph on a black screen
                // would match perfectly.
                inked += alpha > 128;
                if (std::abs(red - alpha) > 2)
                {
                    if (!wrong++)
                        first = "(" + std::to_string(i) + ", " + std::to_string(j) + "): " + std::to_string(red) +
                                " for " + std::to_string(alpha);
                }
            }
        // Unlocked before the result is chosen, so both ways out leave the texture free for the
        // next draw.
        pTexture->UnlockRect(0);
        if (wrong || !inked)
            return ::testing::AssertionFailure() << wrong << " pixels differ, first at " << first << "; " << inked
                                                 << " inked";
        return ::testing::AssertionSuccess();
    }

    // Where the first texel of quad i of m_text lands: one pixel right of and below the quad's
    // top-left corner, which sits on a pixel edge.
    void QuadPixel(uint32_t quad, int& x, int& y) const
    {
        // Each quad owns 4 consecutive vertices, the first being its top-left corner. This reads
        // the built array, so the text must have been drawn once before.
        const CachedText::Vertex* pVertices =
            reinterpret_cast<const CachedText::Vertex*>(m_text.GetVertexArray()->GetData(false)) + 4 * quad;
        // Direct3D 9 puts pixel centres on whole coordinates. A corner at 12.5 lies between the
        // pixels 12 and 13, so 13 is the first one covered.
        x = int(std::floor(pVertices->x)) + 1;
        y = int(std::floor(pVertices->y)) + 1;
    }
};

struct PlacementCase
{
    const char* szName;
    float x, y;
    int pixelX, pixelY;  // where the pen's top left is snapped to: floor + 0.5, so its pixel is floor + 1
};

class PlacementTest : public WineDrawTest, public ::testing::WithParamInterface<PlacementCase>
{
};
} // namespace

TEST_P(PlacementTest, GlyphLandsWhereTheSnappedPenPutsIt)
{
    const PlacementCase& c = GetParam();
    m_text.AddText("H", D3DXVECTOR2(c.x, c.y), White, 1.0f);
    const CPicture picture = Render([&] { m_text.Draw(); });
    const BitmapFont::Glyph& h = s_pLatin->GetGlyph('H');
    // The glyph's own offsets are added to the pen's pixel, since the pen is snapped before they
    // are applied.
    EXPECT_TRUE(GlyphAt(picture, *s_pLatin, 'H', c.pixelX + int(h.xOffset), c.pixelY + int(h.yOffset)));
    // The count over the whole screen equals the count inside the glyph's rectangle, so nothing is
    // lit elsewhere.
    EXPECT_EQ(picture.Lit(0, 0, int(ScreenWidth), int(ScreenHeight)),
              picture.Lit(c.pixelX + int(h.xOffset), c.pixelY + int(h.yOffset), c.pixelX + int(h.xOffset + h.width),
                          c.pixelY + int(h.yOffset + h.height)));
}

// 10.99 goes to 10.5 and so to pixel 11: the pen is floored, not rounded. -0.5 is floored to -1
// and snapped to -0.5, pixel 0; cutting towards zero would have given pixel 1.
INSTANTIATE_TEST_SUITE_P(Cases, PlacementTest,
                         ::testing::Values(PlacementCase{"Fractions", 10.7f, 20.2f, 11, 21},
                                           PlacementCase{"Whole", 11.0f, 20.0f, 12, 21},
                                           PlacementCase{"JustBelowWhole", 10.99f, 19.01f, 11, 20},
                                           PlacementCase{"Negative", -0.5f, 3.5f, 0, 4}),
                         ParamName());

namespace
{
struct WineClipCase
{
    const char* szName;
    bool bInner, bOuter;  // inner (50, 40)-(200, 120), outer the whole screen (0, 0)-(255, 127)
    int x, y;             // the quad's top-left corner lies at x + 0.5, y + 0.5
    bool bDrawn;
};

class WineClipTest : public WineDrawTest, public ::testing::WithParamInterface<WineClipCase>
{
};
} // namespace

// A quad is drawn whole or not at all: nothing else lights up on the screen.
TEST_P(WineClipTest, QuadIsDrawnWholeOrNotAtAll)
{
    const WineClipCase& c = GetParam();
    const BitmapFont::Glyph& h = s_pLatin->GetGlyph('H');
    // The cases count on this size. At y 5 a glyph under 30 high ends above the inner top of 40,
    // at x 10 one under 30 wide ends left of 50, and at y 110 one over 20 high passes the outer
    // bottom of 127.
    ASSERT_LT(h.width, 30.0f);
    ASSERT_LT(h.height, 30.0f);
    ASSERT_GT(h.height, 20.0f);
    if (c.bInner)
        m_text.SetClipRect(50, 40, 200, 120);
    if (c.bOuter)
        m_text.SetOuterClipRect(0, 0, int(ScreenWidth) - 1, int(ScreenHeight) - 1);
    // Taking the offsets off the pen puts the quad's corner at the chosen place. With an offset of
    // 2, x 100 gives the pen 98, snapped to 98.5, and the corner 100.5, so the first pixel is c.x
    // + 1.
    m_text.AddText("H", D3DXVECTOR2(float(c.x) - h.xOffset, float(c.y) - h.yOffset), White, 1.0f);
    const CPicture picture = Render([&] { m_text.Draw(); });
    if (c.bDrawn)
        EXPECT_TRUE(GlyphAt(picture, *s_pLatin, 'H', c.x + 1, c.y + 1));
    else
        EXPECT_EQ(picture.Lit(0, 0, int(ScreenWidth), int(ScreenHeight)), 0);
}

// The outer rectangle changes the answer. At x 190 the quad crosses the inner right edge: refused
// on its own, drawn when it lies inside the outer one. Wholly above the inner rectangle it is
// refused even then, while wholly to the left it is drawn.
INSTANTIATE_TEST_SUITE_P(
    Cases, WineClipTest,
    ::testing::Values(WineClipCase{"NoClipping", false, false, 100, 60, true},
                      WineClipCase{"Inside", true, false, 100, 60, true},
                      WineClipCase{"CrossingRightEdgeNoOuter", true, false, 190, 60, false},
                      WineClipCase{"CrossingRightEdgeInsideOuter", true, true, 190, 60, true},
                      WineClipCase{"CrossingBottomAndOuter", true, true, 100, 110, false},
                      WineClipCase{"WhollyAbove", true, true, 100, 5, false},
                      WineClipCase{"LeftAndAboveLeftInsideOuter", true, true, 10, 30, true},
                      WineClipCase{"LeftAndAboveLeftNoOuter", true, false, 10, 30, false}),
    ParamName());

// "Жар" in code page 1251 draws the Russian font's pictures of those bytes; the Latin font
// draws other letters for the same bytes.
TEST_F(WineDrawTest, CyrillicTextDrawsTheRussianGlyphs)
{
    const std::string strText = "\xC6\xE0\xF0";
    m_text.SetFont(s_pRussian);
    m_text.AddText(strText, D3DXVECTOR2(10.0f, 20.0f), White, 1.0f);
    const CPicture russian = Render([&] { m_text.Draw(); });
    // One byte is one character, so three bytes give three quads. The loop below reads their
    // vertices and relies on this.
    ASSERT_EQ(m_text.GetQuadCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        int x = 0, y = 0;
        QuadPixel(i, x, y);
        // The cast matters because char may be signed: 0xC6 would turn negative and pick the wrong
        // glyph.
        EXPECT_TRUE(GlyphAt(russian, *s_pRussian, static_cast<unsigned char>(strText[i]), x, y)) << i;
    }

    CachedText latin;
    latin.SetFont(s_pLatin);
    latin.AddText(strText, D3DXVECTOR2(10.0f, 20.0f), White, 1.0f);
    const CPicture other = Render([&] { latin.Draw(); });
    // An empty picture would differ from the Russian one as well, so it is ruled out before the
    // comparison.
    ASSERT_FALSE(other.pixels.empty());
    EXPECT_NE(other.pixels, russian.pixels);
}

TEST_F(WineDrawTest, RectangleCoversItsWholePixelsHalfBlended)
{
    const CPicture picture = Render([] { Font::DrawRect(nullptr, 20, 10, 60, 30, 1.0f, 0.0f, 0.0f, 0.5f); });
    ASSERT_FALSE(picture.pixels.empty());
    // The four outermost pixels. The right and bottom edges, 60 and 30, are not covered
    // themselves, so the last pixel is (59, 29).
    for (const auto& corner : {std::make_pair(20, 10), std::make_pair(59, 10), std::make_pair(20, 29),
                               std::make_pair(59, 29)})
    {
        const DWORD pixel = picture.At(corner.first, corner.second) & 0xFFFFFF;
        // Red 255 at half alpha over black gives about 128, and the tolerance of 1 allows for
        // rounding in the blend.
        EXPECT_NEAR(int(pixel >> 16), 128, 1) << corner.first << ", " << corner.second;
        EXPECT_EQ(pixel & 0xFFFF, 0u);
    }
    // 40 by 20 pixels are lit and no more, so together with the corners the rectangle is neither
    // shifted nor grown.
    EXPECT_EQ(picture.Lit(0, 0, int(ScreenWidth), int(ScreenHeight)), 40 * 20);
}

// After a reset the pools make their buffers anew and upload the kept data: the built text and
// the rectangle draw the same picture without being rebuilt.
TEST_F(WineDrawTest, DeviceLossRestoresTheDrawnPicture)
{
    m_text.AddText("Wave", D3DXVECTOR2(10.0f, 20.0f), White, 1.0f);
    auto frame = [&] {
        Font::DrawRect(nullptr, 100, 10, 140, 30, 0.0f, 0.0f, 1.0f, 1.0f);
        m_text.Draw();
    };
    const CPicture before = Render(frame);
    // The rectangle alone lights 800 pixels. More than that means that the text is in the picture
    // too and the comparison covers both.
    ASSERT_GT(before.Lit(0, 0, int(ScreenWidth), int(ScreenHeight)), 40 * 20);

    ASSERT_TRUE(Manager()->Reset(s_pDevice->Parameters()));
    // The reset took the device's copy, while the quads kept in memory are still there, so the
    // text counts as built but not as uploaded.
    EXPECT_FALSE(m_text.GetVertexArray()->IsUploaded());
    EXPECT_TRUE(m_text.IsBuilt());
    const CPicture after = Render(frame);
    // The upload happened during the draw itself; nothing else in the test asked for it.
    EXPECT_TRUE(m_text.GetVertexArray()->IsUploaded());
    EXPECT_EQ(after.pixels, before.pixels);
}
