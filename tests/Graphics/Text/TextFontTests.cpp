// Text-description fonts: a ".fnt" text and its TGA page written by the tests (and a pair compiled
// in as resources), descriptions and pages that are broken, and strings drawn on the recording
// device and on Wine's.
#include "Graphics/Text/FontTestSupport.h"

#include "Engine/DeviceManager.h"
#include "Engine/Font.h"
#include "Graphics/RecordingDevice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

using namespace FontTestSupport;

namespace
{
// Wide enough to leave dark columns beyond the 200 characters that the last test expects of a 250
// character string. It is also the row length when pixels are read back.
const UINT ScreenWidth = 256;
const UINT ScreenHeight = 64;

// An uncompressed TGA (type 2, top-left origin), or with bRunLength one run a row (type 10);
// pixel(x, y) gives A8R8G8B8.
std::string MakeTga(unsigned uWidth, unsigned uHeight, const std::function<uint32_t(unsigned, unsigned)>& pixel,
                    bool bRunLength = false)
{
    // The header is 18 bytes. Those not set below stay 0, which means no image ID and no colour
    // map.
    std::string bytes(18, '\0');
    bytes[2] = char(bRunLength ? 10 : 2);
    // Sizes are stored low byte first: a width of 16 becomes the bytes 16 and 0.
    bytes[12] = char(uWidth & 0xFF), bytes[13] = char(uWidth >> 8);
    bytes[14] = char(uHeight & 0xFF), bytes[15] = char(uHeight >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28;
    // Copies the value as it lies in memory. On a little-endian machine that is blue, green, red,
    // alpha, the order a TGA wants.
    auto append = [&](uint32_t argb) { bytes.append(reinterpret_cast<const char*>(&argb), 4); };
    for (unsigned y = 0; y < uHeight; ++y)
    {
        if (bRunLength)
        {
            // The top bit marks a run and the other seven hold its length less one, so 16 pixels
            // give 0x8F and a row may have at most 128. The whole row takes the colour of its
            // first pixel.
            bytes += char(0x80 | (uWidth - 1));
            append(pixel(0, y));
            continue;
        }
        for (unsigned x = 0; x < uWidth; ++x)
            append(pixel(x, y));
    }
    return bytes;
}

// A 16 x 8 page: white everywhere, opaque in columns 0 to 4, clear elsewhere.
std::string GoodPage()
{
    // The clear columns are white too, so only the alpha separates a glyph from its surroundings.
    return MakeTga(16, 8, [](unsigned x, unsigned) { return x < 5 ? 0xFFFFFFFFu : 0x00FFFFFFu; });
}

// 'A' a 4 x 8 block of the opaque columns, 'B' one opaque column with advance 1, 'D' clear.
// The glyph ahead of the "common" line and the lines ending in CR LF are read all the same.
const char* const c_goodDescription =
    "info face=\"Test\" size=8\r\n"
    "char id=68 x=8 y=2 width=2 height=3 xoffset=0 yoffset=0 xadvance=3 page=0\n"
    "common lineHeight=12 base=14 scaleW=16 scaleH=8 pages=1\r\n"
    "page id=0 file=\"Test.tga\"\n"
    "chars count=3\n"
    "char id=65   x=0 y=0 width=4 height=8 xoffset=1 yoffset=9 xadvance=5 page=0 chnl=15\n"
    "char id=66 x=4 y=0 width=1 height=8 xoffset=0 yoffset=7 xadvance=1 page=0\n";

class TextFontTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_pDevice = new TestDevice(ScreenWidth, ScreenHeight); }
    static void TearDownTestSuite()
    {
        delete s_pDevice;
        s_pDevice = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_pDevice->Get(), nullptr) << "no Direct3D 9 device"; }
    static CDeviceManager* Manager() { return CDeviceManager::GetInstance(); }

    // Writes "<name>.fnt" and "<name>.tga" into the test's folder and loads them.
    bool Load(Font& font, const std::string& strName, const std::string& strDescription, const std::string& strPage)
    {
        // Both files share the name given here. The good description names "Test.tga" as its page,
        // yet the page is found as "Good.tga" when the font is loaded as "Good".
        m_folder.Write(strName + ".fnt", strDescription);
        m_folder.Write(strName + ".tga", strPage);
        return font.LoadFromFile(m_folder.PathOf(strName));
    }

    static TestDevice* s_pDevice;
    CTempFolder m_folder{"TextFontTest"};
};
TestDevice* TextFontTest::s_pDevice = nullptr;

// The values c_goodDescription must give, used after good loads and again after refused ones to
// show that the font is unchanged.
void ExpectGoodGlyphs(const Font& font)
{
    EXPECT_EQ(font.GetLineHeight(), 12u);
    // The description says base 14 and a y offset of 9 for 'A', but the font gives 8 and 2: the
    // stored values are not simply those written.
    EXPECT_EQ(font.GetBase(), 8);
    EXPECT_EQ(font.GetTextHeight(), 8);
    EXPECT_EQ(font.GetTextureWidth(), 16u);
    EXPECT_EQ(font.GetTextureHeight(), 8u);
    const Font::Glyph& a = font.GetGlyph('A');
    ASSERT_TRUE(a.present);
    EXPECT_FLOAT_EQ(a.u, 0.0f);
    EXPECT_FLOAT_EQ(a.v, 0.0f);
    // Sizes within the texture are fractions of the 16 x 8 page: 4 / 16 = 0.25 and 8 / 8 = 1.
    EXPECT_FLOAT_EQ(a.relativeWidth, 0.25f);
    EXPECT_FLOAT_EQ(a.relativeHeight, 1.0f);
    EXPECT_FLOAT_EQ(a.width, 4.0f);
    EXPECT_FLOAT_EQ(a.height, 8.0f);
    EXPECT_FLOAT_EQ(a.xOffset, 1.0f);
    EXPECT_FLOAT_EQ(a.yOffset, 2.0f);
    EXPECT_FLOAT_EQ(a.advance, 5.0f);
    const Font::Glyph& d = font.GetGlyph('D');
    ASSERT_TRUE(d.present);
    // 'D' stands ahead of the "common" line that gives the texture's size, and still comes out
    // right: 8 / 16 = 0.5, 2 / 8 = 0.25 and, for its height, 3 / 8 = 0.375.
    EXPECT_FLOAT_EQ(d.u, 0.5f);
    EXPECT_FLOAT_EQ(d.v, 0.25f);
    EXPECT_FLOAT_EQ(d.relativeHeight, 0.375f);
    EXPECT_FALSE(font.GetGlyph('C').present);
    EXPECT_FALSE(font.GetGlyph(' ').present);
}
}

TEST_F(TextFontTest, LoadsADescriptionAndItsPageFromFiles)
{
    Font font;
    EXPECT_FALSE(font.GetGlyph('A').present);
    // The counter belongs to the whole manager, so the test looks at the difference rather than at
    // the total.
    const DWORD dwLoadedBefore = Manager()->GetLoadedTextureBytes();
    ASSERT_TRUE(Load(font, "Good", c_goodDescription, GoodPage()));
    ASSERT_NE(font.GetTexture(), nullptr);
    EXPECT_EQ(Manager()->GetLoadedTextureBytes() - dwLoadedBefore, 16u * 8u * 4u);
    ExpectGoodGlyphs(font);
    // 5 for 'A', 1 for 'B', nothing for the missing 'C' and 5 for 'A' again make 11.
    EXPECT_FLOAT_EQ(font.GetTextWidth("ABCA"), 11.0f);
    font.SetScale(2.0f);
    EXPECT_FLOAT_EQ(font.GetTextWidth("ABCA"), 22.0f);

    // A second load replaces the page; each release takes its bytes off again.
    ASSERT_TRUE(Load(font, "Good", c_goodDescription, GoodPage()));
    // Still 512 bytes, not 1024, so the first page was released when the second took its place.
    EXPECT_EQ(Manager()->GetLoadedTextureBytes() - dwLoadedBefore, 16u * 8u * 4u);
    font.Release();
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_FALSE(font.GetGlyph('A').present);
    EXPECT_EQ(font.GetLineHeight(), 0u);
    EXPECT_EQ(Manager()->GetLoadedTextureBytes(), dwLoadedBefore);
}

TEST_F(TextFontTest, LoadsFromTheProgramsResources)
{
    Font font;
    ASSERT_TRUE(font.LoadFromResource(501, 502));
    EXPECT_NE(font.GetTexture(), nullptr);
    ExpectGoodGlyphs(font);

    CLogWatch log;
    // First the description is missing, then the page. Each is refused with its own log line, and
    // the font from the good pair stays loaded.
    EXPECT_FALSE(font.LoadFromResource(599, 502));
    EXPECT_FALSE(font.LoadFromResource(501, 599));
    EXPECT_EQ(log.Count("no such resources"), 2);
    ExpectGoodGlyphs(font);
}

// szLogged is only a part of the expected log text, so the rest of the message may change freely.
struct TBrokenCase
{
    const char* szName;
    std::string strDescription;
    std::function<std::string()> page;  // null: no page file at all
    const char* szLogged;
};

class BrokenFontTest : public TextFontTest, public ::testing::WithParamInterface<TBrokenCase>
{
};

// Whatever is wrong, the load is refused with a log line and the font loaded before stays whole.
TEST_P(BrokenFontTest, IsRefusedAndTheFontStaysAsItWas)
{
    const TBrokenCase& c = GetParam();
    Font font;
    ASSERT_TRUE(Load(font, "Before", c_goodDescription, GoodPage()));
    // Compared by address later: the font must keep the very same texture, not a newly loaded
    // equal one.
    IDirect3DTexture9* pTexture = font.GetTexture();
    const DWORD dwLoadedBefore = Manager()->GetLoadedTextureBytes();

    CLogWatch log;
    if (c.page)
    {
        // Each ends where a no-access page begins: a read past the data would crash.
        const std::string strPage = c.page();
        GuardedBuffer description(std::vector<unsigned char>(c.strDescription.begin(), c.strDescription.end()));
        GuardedBuffer page(std::vector<unsigned char>(strPage.begin(), strPage.end()));
        EXPECT_FALSE(font.LoadFromMemory(reinterpret_cast<const char*>(description.Data()), description.Size(),
                                         page.Data(), page.Size(), c.szName));
    }
    else
    {
        // Only the description is written, so the load gets past it and fails at the page.
        m_folder.Write(std::string(c.szName) + ".fnt", c.strDescription);
        EXPECT_FALSE(font.LoadFromFile(m_folder.PathOf(c.szName)));
    }
    EXPECT_NE(log.GetNewText().find(c.szLogged), std::string::npos) << log.GetNewText();
    EXPECT_EQ(font.GetTexture(), pTexture);
    EXPECT_EQ(Manager()->GetLoadedTextureBytes(), dwLoadedBefore);
    ExpectGoodGlyphs(font);
}

const std::string c_oneGlyph = "char id=65 x=0 y=0 width=4 height=8 xoffset=0 yoffset=0 xadvance=5 page=0\n";
const std::string c_common = "common lineHeight=12 base=14 scaleW=16 scaleH=8 pages=1\n";

// A page whose pixels, or whose last run, end one byte early.
std::string PageCutShort(bool bRunLength)
{
    std::string page = MakeTga(16, 8, [](unsigned, unsigned) { return 0xFFFFFFFFu; }, bRunLength);
    // The full page has 18 + 16 * 8 * 4 = 530 bytes, or 18 + 8 * 5 = 58 with runs. Either way the
    // last pixel loses a byte.
    page.pop_back();
    return page;
}

std::string PageWithHeaderByte(size_t offset, char value)
{
    // Starts from a page that loads, so the changed byte is the only reason for a refusal.
    std::string page = GoodPage();
    page[offset] = value;
    return page;
}

// Runs of 16 pixels but the last row's run claims 17, past the image's end.
std::string PageRunPastTheImage()
{
    std::string page = MakeTga(16, 8, [](unsigned, unsigned) { return 0xFFFFFFFFu; }, true);
    // A row's run takes 5 bytes, a length and a pixel, so the eighth starts at 18 + 35 = 53. Seven
    // rows of 16 and this run of 17 make 129 pixels for an image of 128.
    page[18 + 7 * 5] = char(0x80 | 16);
    return page;
}

// Each case breaks one thing and names the message for it. Setting byte 12 to 0 makes the width 0,
// as its high byte is 0 already. An ID length of 200 leaves 312 of the 512 pixel bytes. The 600
// letters are long enough for a header, so it is the image type that refuses them.
INSTANTIATE_TEST_SUITE_P(
    Fonts, BrokenFontTest,
    ::testing::Values(
        TBrokenCase{"NoCommonLine", c_oneGlyph, GoodPage, "no usable \"common\" line"},
        TBrokenCase{"CommonLineCutShort", "common lineHeight=12 base=14 scaleW=16\n" + c_oneGlyph, GoodPage,
                    "no usable \"common\" line"},
        TBrokenCase{"NoTextureWidth", "common lineHeight=12 base=14 scaleW=0 scaleH=8 pages=1\n" + c_oneGlyph,
                    GoodPage, "no usable \"common\" line"},
        TBrokenCase{"HugeTexture", "common lineHeight=12 base=14 scaleW=100000 scaleH=8 pages=1\n" + c_oneGlyph,
                    GoodPage, "no usable \"common\" line"},
        TBrokenCase{"NoGlyph", c_common, GoodPage, "has no glyph"},
        TBrokenCase{"NoPage", c_common + c_oneGlyph, nullptr, "cannot be read"},
        TBrokenCase{"PageHeaderCut", c_common + c_oneGlyph, [] { return GoodPage().substr(0, 10); },
                    "too few for a TGA header"},
        TBrokenCase{"PixelsCut", c_common + c_oneGlyph, [] { return PageCutShort(false); }, "needs more than"},
        TBrokenCase{"RunsCut", c_common + c_oneGlyph, [] { return PageCutShort(true); }, "needs more than"},
        TBrokenCase{"RunPastTheImage", c_common + c_oneGlyph, PageRunPastTheImage, "needs more than"},
        TBrokenCase{"ColourMapped", c_common + c_oneGlyph, [] { return PageWithHeaderByte(2, 1); }, "is not read"},
        TBrokenCase{"NoWidth", c_common + c_oneGlyph, [] { return PageWithHeaderByte(12, 0); }, "bad image"},
        TBrokenCase{"OddDepth", c_common + c_oneGlyph, [] { return PageWithHeaderByte(16, 12); }, "bad image"},
        TBrokenCase{"IdLengthPastTheData", c_common + c_oneGlyph, [] { return PageWithHeaderByte(0, char(200)); },
                    "needs more than"},
        TBrokenCase{"NoImageAtAll", c_common + c_oneGlyph, [] { return std::string(600, 'x'); }, "is not read"}),
    ParamName());

TEST_F(TextFontTest, GlyphsOutsideTheTableTheTextureOrThePageAreLeftOut)
{
    // 300 and -1 lie outside the table. 'B' ends at column 18 of 16, 'D' starts above the texture
    // and 'E' has a negative width, the three outside the texture. 'C' is on page 1. 'F' sits in
    // the tail of the long line and would appear if that tail were read as a line.
    const std::string strDescription =
        c_common + c_oneGlyph +
        "char id=300 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n"
        "char id=-1 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n"
        "char id=66 x=14 y=0 width=4 height=8 xoffset=0 yoffset=0 xadvance=1 page=0\n"
        "char id=67 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=1\n"
        "char id=68 x=0 y=-1 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n"
        "char id=69 x=0 y=0 width=-1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n"
        // Too long a line is left out whole; its tail is no line of its own.
        + std::string(1100, ' ') + "char id=70 x=0 y=0 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n";
    Font font;
    CLogWatch log;
    // One usable glyph is enough for the load to succeed; what was left out is only logged.
    ASSERT_TRUE(Load(font, "Partial", strDescription, GoodPage()));
    EXPECT_TRUE(font.GetGlyph('A').present);
    for (unsigned char c : {'B', 'C', 'D', 'E', 'F'})
        EXPECT_FALSE(font.GetGlyph(c).present) << c;
    EXPECT_NE(log.GetNewText().find("left out 1 lines over 1023 characters, 2 glyphs with ids outside 0 to 255, 3 "
                                    "outside the 16 x 8 texture, 1 on other pages"),
              std::string::npos)
        << log.GetNewText();
}

// The recording device stands in for Wine's while a string is drawn.
TEST_F(TextFontTest, DrawsAStringInOneBracketedCallOnTheDeviceOfTheMoment)
{
    Font font;
    ASSERT_TRUE(Load(font, "Recorded", c_goodDescription, GoodPage()));
    CRecordingDevice device;
    // Device objects are let go before the switch, as they belong to the device that made them.
    // The font itself was loaded on Wine's device and is not loaded again.
    Manager()->ReleaseDeviceObjects();
    Manager()->SetDevice(&device);
    // All 256 render states are copied, so a state changed and not put back is found even if the
    // draw has no known use for it.
    const std::vector<DWORD> before(device.m_renderStates, device.m_renderStates + 256);

    font.DrawString(10.0f, 20.0f, "CCC");  // nothing the font has
    EXPECT_EQ(device.m_indexedDraws.size(), 0u);
    font.DrawString(10.0f, 20.0f, std::string(250, 'A').c_str());
    ASSERT_EQ(device.m_indexedDraws.size(), 1u);
    // 250 characters are cut to MaxCharacters, with 2 triangles for each one that is left.
    EXPECT_EQ(device.m_indexedDraws[0].uPrimitives, 2u * Font::MaxCharacters);
    EXPECT_EQ(device.m_drawBindings[0].dwFVF, DWORD(Font::TextFVF));
    EXPECT_EQ(device.m_drawBindings[0].uStream0Stride, sizeof(Font::TextVertex));
    EXPECT_EQ(device.m_indexedDraws[0].renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(device.m_pTextures[0], font.GetTexture());
    EXPECT_EQ(std::vector<DWORD>(device.m_renderStates, device.m_renderStates + 256), before);
    EXPECT_EQ(Manager()->GetNestingLevel(), 0u);

    // The recording device is a local variable, so the manager must have let go of it before the
    // test returns.
    Manager()->ReleaseDeviceObjects();
    Manager()->SetDevice(s_pDevice->Get());
}

TEST_F(TextFontTest, StringPixelsOnWinesDevice)
{
    Font font;
    ASSERT_TRUE(Load(font, "Pixels", c_goodDescription, GoodPage()));
    IDirect3DDevice9* pDevice = s_pDevice->Get();
    ASSERT_TRUE(SUCCEEDED(pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0)));
    ASSERT_TRUE(SUCCEEDED(pDevice->BeginScene()));
    font.SetColor(D3DXCOLOR(1.0f, 0.0f, 0.0f, 1.0f));
    // "AA" at (10, 20): blocks x 11-14 and 16-19, rows 22-29 (y offset 9 - 7), on a blue
    // rectangle from (8, 19) to (22, 29).
    font.DrawString(10.0f, 20.0f, "AA", true, D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f));
    // 250 one-pixel columns from x 0 on row 40: only 200 are drawn.
    font.SetColor(D3DXCOLOR(0.0f, 1.0f, 0.0f, 1.0f));
    font.DrawString(0.0f, 40.0f, std::string(250, 'B').c_str());
    ASSERT_TRUE(SUCCEEDED(pDevice->EndScene()));

    std::vector<DWORD> pixels;
    ASSERT_TRUE(s_pDevice->Wine().ReadBackBuffer(pixels));
    // The mask drops the unused top byte so that the probes can be written as plain colours.
    auto at = [&](unsigned x, unsigned y) { return pixels[size_t(y) * ScreenWidth + x] & 0x00FFFFFFu; };
    // The probes sit on both sides of each edge: column 15 is the gap between the two blocks and
    // shows the blue behind, row 20 is above the blocks but inside the rectangle, and 23 and 31
    // are just outside it. In the green row column 199 is the last one drawn, and 201 is black.
    const struct
    {
        unsigned x, y;
        DWORD expected;
    } probes[] = {{12, 24, 0xFF0000}, {18, 27, 0xFF0000}, {15, 24, 0x0000FF}, {9, 20, 0x0000FF},
                  {21, 28, 0x0000FF}, {12, 20, 0x0000FF}, {23, 24, 0x000000}, {12, 31, 0x000000},
                  {100, 44, 0x00FF00}, {199, 44, 0x00FF00}, {201, 44, 0x000000}, {240, 44, 0x000000}};
    for (const auto& probe : probes)
        EXPECT_EQ(at(probe.x, probe.y), probe.expected) << "at (" << probe.x << ", " << probe.y << ")";
}
