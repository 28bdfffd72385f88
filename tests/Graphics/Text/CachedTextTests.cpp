// CachedText: layout, vertices and clipping of queued text with the carried Latin font, and
// the colour packing of the text path.
#include "Graphics/Text/FontTestSupport.h"

#include "Engine/CachedText.h"
#include "Engine/Font.h"

#include <gtest/gtest.h>

using namespace FontTestSupport;

namespace
{
// The device and the font are static, made once for a whole suite, while gtest constructs a new
// fixture for each test, so m_text starts with an empty queue and its default colour, scale and
// clipping every time.
class CachedTextTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDevice = new TestDevice();
        s_pFont = new BitmapFont();
        // Without a device the font stays unloaded and its texture null, which SetUp turns into a
        // failure of each test.
        if (s_pDevice->Get())
            s_pFont->LoadFromResource("NEWFONT.FNT");
    }
    static void TearDownTestSuite()
    {
        // The font goes first, while the device it was loaded on still exists.
        delete s_pFont;
        delete s_pDevice;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works with
        // missing glyphs.
        ASSERT_NE(s_pFont->GetTexture(), nullptr) << "NEWFONT.FNT did not load";
        m_text.SetFont(s_pFont);
    }
    // Builds the queue; the vertices of quad i start at m_vertices[4 * i].
    uint32_t Build()
    {
        // Room for one quad more than is queued keeps the vector non-empty, so data() points at
        // real storage even for an empty queue. "AV" gets 12 vertices, of which 8 are used.
        m_vertices.assign(4 * (m_text.GetQueuedCharacters() + 1), CachedText::Vertex{});
        return m_text.BuildVertices(m_vertices.data(), m_text.GetQueuedCharacters() + 1);
    }
    // Plain char may be signed; the cast keeps codes above 127 from becoming negative table
    // indices.
    static const BitmapFont::Glyph& Glyph(char c) { return s_pFont->GetGlyph(static_cast<unsigned char>(c)); }

    static TestDevice* s_pDevice;
    static BitmapFont* s_pFont;
    CachedText m_text;
    std::vector<CachedText::Vertex> m_vertices;
};
TestDevice* CachedTextTest::s_pDevice = nullptr;
BitmapFont* CachedTextTest::s_pFont = nullptr;

const D3DXCOLOR White(1.0f, 1.0f, 1.0f, 1.0f);
}

TEST(TextColorTest, ChannelsArePackedAndClamped)
{
    // Alpha takes the top byte, then red, green and blue. 0.5 * 255 = 127.5 is rounded up to 128,
    // hence 0x80.
    EXPECT_EQ(Font::PackColor(D3DXCOLOR(1.0f, 0.0f, 0.0f, 0.5f)), 0x80FF0000u);
    EXPECT_EQ(Font::PackColor(D3DXCOLOR(1.0f, 1.0f, 1.0f, 0.5f)), 0x80FFFFFFu);
    // 2.0 is clamped to FF and -1.0 to 00, while 0.2 * 255 = 51 gives 33 in hex.
    EXPECT_EQ(Font::PackColor(D3DXCOLOR(2.0f, -1.0f, 0.2f, 1.0f)), 0xFFFF0033u);

    Font::RectVertex quad[4];
    // The last two numbers are the right and bottom edges, not a size: a width of 30 would put the
    // right edge at 40. Corner 3 is the bottom right one here, whereas in CachedText's quads that
    // is corner 2.
    Font::FillRect(quad, 10, 20, 30, 40, D3DXCOLOR(1.0f, 0.0f, 0.0f, 0.5f));
    EXPECT_EQ(quad[0].x, 10.0f);
    EXPECT_EQ(quad[1].x, 30.0f);
    EXPECT_EQ(quad[2].y, 40.0f);
    EXPECT_EQ(quad[3].x, 30.0f);
    EXPECT_EQ(quad[3].y, 40.0f);
    for (const Font::RectVertex& v : quad)
    {
        EXPECT_EQ(v.color, 0x80FF0000u);
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_EQ(v.rhw, 1.0f);
    }
}

TEST_F(CachedTextTest, WidthAddsAdvancesAndKerning)
{
    EXPECT_EQ(m_text.GetTextWidth("", 1.0f), 0.0f);
    const float av = Glyph('A').advance + float(s_pFont->GetKerning('A', 'V')) + Glyph('V').advance;
    EXPECT_EQ(m_text.GetTextWidth("AV", 1.0f), av);
    EXPECT_EQ(m_text.GetTextWidth("AV", 2.0f), 2.0f * av);
    EXPECT_EQ(m_text.GetTextWidth("A\n", 1.0f), Glyph('A').advance);
    // AddText returns the scaled width with its fraction cut off.
    EXPECT_EQ(m_text.AddText("AV", D3DXVECTOR2(0.0f, 0.0f), White, 1.5f), static_cast<int>(1.5f * av));
}

TEST_F(CachedTextTest, QuadsSitOnPixelCentresWithGlyphOffsetsAndCorners)
{
    // The start loses its fraction and gains a half: 10.7 becomes 10.5 and 20.2 becomes 20.5.
    // Glyph offsets are added after that.
    m_text.AddText("AV", D3DXVECTOR2(10.7f, 20.2f), D3DXCOLOR(1.0f, 1.0f, 1.0f, 0.5f), 1.0f);
    ASSERT_EQ(Build(), 2u);
    const BitmapFont::Glyph& a = Glyph('A');
    const BitmapFont::Glyph& v = Glyph('V');
    EXPECT_EQ(m_vertices[0].x, 10.5f + a.xOffset);
    EXPECT_EQ(m_vertices[0].y, 20.5f + a.yOffset);
    EXPECT_EQ(m_vertices[2].x, 10.5f + a.xOffset + a.width);
    EXPECT_EQ(m_vertices[2].y, 20.5f + a.yOffset + a.height);
    // The second quad starts at vertex 4. Its pen position has moved by A's advance and the pair's
    // kerning, but not by A's own offset.
    EXPECT_EQ(m_vertices[4].x, 10.5f + a.advance + v.xOffset + float(s_pFont->GetKerning('A', 'V')));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(m_vertices[size_t(i)].u, a.texCoords[size_t(i)].x);
        EXPECT_EQ(m_vertices[size_t(i)].v, a.texCoords[size_t(i)].y);
    }
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ(m_vertices[i].color, 0x80FFFFFFu);
        EXPECT_EQ(m_vertices[i].z, 0.0f);
        EXPECT_EQ(m_vertices[i].rhw, 1.0f);
    }
}

TEST_F(CachedTextTest, AlignedTextEndsAtTheGivenPosition)
{
    const float width = m_text.GetTextWidth("Wave", 1.0f);
    m_text.AddTextAligned("Wave", D3DXVECTOR2(200.0f, 100.0f), D3DXVECTOR2(1.0f, 0.5f), White, 1.0f);
    // Alignment (1, 0.5) moves the start left by the full width and up by half of 43, so y is 78.5
    // before snapping.
    m_text.AddText("Wave", D3DXVECTOR2(200.0f - width, 100.0f - 43.0f * 0.5f), White, 1.0f);
    ASSERT_EQ(Build(), 8u);
    // Four letters make 16 vertices, so the second string's copy of vertex i is at i + 16.
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_EQ(m_vertices[i].x, m_vertices[i + 16].x);
        EXPECT_EQ(m_vertices[i].y, m_vertices[i + 16].y);
    }
}

// The forms without colour or scale take the text's own; the pixel-pair form is the vector one.
TEST_F(CachedTextTest, ShortFormsUseTheSetColourAndScale)
{
    EXPECT_EQ(m_text.GetColor(), White);
    EXPECT_EQ(m_text.GetScale(), 1.0f);
    EXPECT_TRUE(m_text.IsLinearFiltering());
    const D3DXCOLOR red(1.0f, 0.0f, 0.0f, 0.5f);
    m_text.SetColor(red);
    m_text.SetScale(2.0f);
    EXPECT_EQ(m_text.GetColor(), red);
    const float width = m_text.GetTextWidth("AV", 2.0f);
    EXPECT_EQ(m_text.GetTextWidth("AV"), width);

    EXPECT_EQ(m_text.AddText("AV", D3DXVECTOR2(10.0f, 20.0f)), static_cast<int>(width));
    EXPECT_EQ(m_text.AddText("AV", 10.0f, 20.0f, red, 2.0f), static_cast<int>(width));
    m_text.AddTextAligned("AV", D3DXVECTOR2(300.0f, 100.0f), D3DXVECTOR2(1.0f, 1.0f));
    m_text.AddText("AV", D3DXVECTOR2(300.0f - width, 100.0f - 43.0f * 2.0f), red, 2.0f);
    ASSERT_EQ(Build(), 8u);
    EXPECT_EQ(m_vertices[2].x - m_vertices[0].x, 2.0f * Glyph('A').width);
    for (size_t i = 0; i < 8; ++i)
    {
        // Four strings of 8 vertices each lie in queue order. Starting at 0 compares the first
        // two, starting at 16 the last two; the colour is checked on the short form of each pair.
        for (size_t first : {size_t(0), size_t(16)})
        {
            EXPECT_EQ(m_vertices[first + i].x, m_vertices[first + i + 8].x) << first + i;
            EXPECT_EQ(m_vertices[first + i].y, m_vertices[first + i + 8].y) << first + i;
            EXPECT_EQ(m_vertices[first + i].color, 0x80FF0000u) << first + i;
        }
    }
}

// A line feed has no glyph: no quad, no advance, and the kerning goes on from the letter before.
TEST_F(CachedTextTest, CharactersWithoutGlyphsAreSkipped)
{
    m_text.AddText("AV", D3DXVECTOR2(0.0f, 0.0f), White, 1.0f);
    m_text.AddText("A\nV", D3DXVECTOR2(0.0f, 0.0f), White, 1.0f);
    // The line feed counts as queued (2 + 3) although it yields no quad, so the queued count is an
    // upper bound for the quads.
    EXPECT_EQ(m_text.GetQueuedCharacters(), 5u);
    ASSERT_EQ(Build(), 4u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(m_vertices[i].x, m_vertices[i + 8].x);
}

TEST_F(CachedTextTest, WithoutClippingEveryQuadIsKeptEvenOffScreen)
{
    m_text.AddText("Far", D3DXVECTOR2(-5000.0f, -5000.0f), White, 1.0f);
    m_text.AddText("away", D3DXVECTOR2(90000.0f, 0.0f), White, 1.0f);
    EXPECT_EQ(Build(), 7u);
}

TEST_F(CachedTextTest, BuildingStopsAtTheRoomGivenAndClearEmptiesTheQueue)
{
    m_text.AddText("AV", D3DXVECTOR2(0.0f, 0.0f), White, 1.0f);
    // The array holds two quads but the call below is told of one; the -1 in vertex 4 shows that
    // nothing was written past that limit.
    std::vector<CachedText::Vertex> room(8, CachedText::Vertex{-1.0f, -1.0f, -1.0f, -1.0f, 0, 0.0f, 0.0f});
    EXPECT_EQ(m_text.BuildVertices(room.data(), 1), 1u);
    EXPECT_EQ(room[4].x, -1.0f);
    EXPECT_EQ(m_text.GetQuadCount(), 1u);

    m_text.Clear();
    EXPECT_EQ(m_text.GetQueuedCharacters(), 0u);
    EXPECT_FALSE(m_text.IsBuilt());
    EXPECT_EQ(Build(), 0u);
}

TEST_F(CachedTextTest, IndicesMakeTwoTrianglesPerCharacter)
{
    uint16_t indices[13];
    // The thirteenth entry is a marker that must survive, as two characters take exactly 12
    // indices.
    indices[12] = 0xBEEF;
    CachedText::WriteIndices(indices, 2);
    // Corners run round the quad, and both triangles share the diagonal from 0 to 2. Each further
    // character adds 4 to every index.
    const uint16_t expected[12] = {0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(indices[i], expected[i]) << i;
    EXPECT_EQ(indices[12], 0xBEEF);
}

namespace
{
struct ClipCase
{
    const char* szName;
    bool bOuter;  // outer rectangle (0, 0, 400, 300) set
    float left, top;  // where the quad of 'H' starts (its width is about 21, its height 26)
    bool bDrawn;
};

// WithParamInterface is used because the fixture already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class ClipTest : public CachedTextTest, public ::testing::WithParamInterface<ClipCase>
{
};
}

// Inner rectangle (100, 100) to (300, 200).
TEST_P(ClipTest, KeepsOrDropsTheQuad)
{
    const ClipCase& c = GetParam();
    const BitmapFont::Glyph& h = Glyph('H');
    // The cases rely on this bound: a quad starting at 50 must end before 100, and one starting at
    // 290 must stay inside 400.
    ASSERT_LT(h.width, 30.0f);
    ASSERT_LT(h.height, 30.0f);
    m_text.SetClipRect(100, 100, 300, 200);
    if (c.bOuter)
        m_text.SetOuterClipRect(0, 0, 400, 300);
    // The quad's corner lands on c.left + 0.5, c.top + 0.5.
    m_text.AddText("H", D3DXVECTOR2(c.left - h.xOffset, c.top - h.yOffset), White, 1.0f);
    EXPECT_EQ(Build(), c.bDrawn ? 1u : 0u);
}

// With H about 21 wide, a quad at 290 ends near 311: past the inner edge at 300, so it is kept
// only when the outer rectangle is set. At 390 it ends near 411 and passes the outer edge too. The
// quad at 50 lies left of the inner rectangle altogether, yet is expected to be kept within the
// outer one. Case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipTest,
    ::testing::Values(ClipCase{"Inside", false, 150.0f, 150.0f, true},
                      ClipCase{"CrossingRightEdgeNoOuter", false, 290.0f, 150.0f, false},
                      ClipCase{"CrossingRightEdgeInsideOuter", true, 290.0f, 150.0f, true},
                      ClipCase{"CrossingOuterToo", true, 390.0f, 150.0f, false},
                      ClipCase{"WhollyAbove", true, 150.0f, 20.0f, false},
                      ClipCase{"WhollyRight", true, 320.0f, 150.0f, false},
                      ClipCase{"LeftAndAboveLeftInsideOuter", true, 50.0f, 90.0f, true},
                      ClipCase{"LeftAndAboveLeftNoOuter", false, 50.0f, 90.0f, false}),
    ParamName());
