// BitmapFont: the carried fonts, and FNT data that is short, inconsistent or corrupt.
#include "Graphics/Text/FontTestSupport.h"

#include "Engine/BitmapFont.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace FontTestSupport;

namespace
{
// Gives each test its own copy of the compiled-in NEWFONT.FNT, which it may damage freely, and a
// Direct3D device shared by the tests of one suite. The suites derived from this class add only
// their parameter.
class BitmapFontTest : public ::testing::Test
{
protected:
    // Runs once for each suite, and every derived fixture is a suite of its own. The device is
    // therefore made and deleted several times in a run, and the pointer is reset to null in
    // between.
    static void SetUpTestSuite() { s_pDevice = new TestDevice(); }
    static void TearDownTestSuite()
    {
        delete s_pDevice;
        s_pDevice = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // device and the header without checking them again.
        ASSERT_NE(Device(), nullptr) << "no Direct3D 9 device";
        m_bytes = ResourceBytes("NEWFONT.FNT");
        ASSERT_GT(m_bytes.size(), sizeof(BitmapFont::FileHeader));
    }
    static IDirect3DDevice9* Device() { return s_pDevice->Get(); }
    static CDeviceManager* Manager() { return CDeviceManager::GetInstance(); }
    // Whether the log gained a line holding szText since the test began.
    bool Logged(const char* szText) const
    {
        // The log is global and still holds the lines of earlier tests, so the search starts where
        // this test began.
        return g_log.GetText().find(szText, m_logStart) != std::string::npos;
    }

    static TestDevice* s_pDevice;
    std::vector<unsigned char> m_bytes;
    // Set when the fixture object is constructed, which happens anew for each test and before
    // SetUp, so messages from loading the test data count as well.
    size_t m_logStart = g_log.GetText().size();
};
TestDevice* BitmapFontTest::s_pDevice = nullptr;

// A compiled-in font to run the statistics test on.
struct CarriedFont
{
    const char* szName;
    unsigned char cyrillicZhe;  // the code-page byte of the letter Zhe, or 0
};

class CarriedFontTest : public BitmapFontTest, public ::testing::WithParamInterface<CarriedFont>
{
};
}

TEST_P(CarriedFontTest, LoadsWithItsStatistics)
{
    // The counters belong to the shared manager and may already include other textures, so the
    // test looks at the difference and not at the totals.
    const DWORD dwLoadedBefore = Manager()->GetLoadedTextureBytes();
    const DWORD dwTotalBefore = Manager()->GetResourceBytes();
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromResource(GetParam().szName));
    // One level of 512 x 512 A8R8G8B8.
    EXPECT_EQ(Manager()->GetLoadedTextureBytes() - dwLoadedBefore, 512u * 512u * 4u);
    EXPECT_EQ(Manager()->GetResourceBytes() - dwTotalBefore, 512u * 512u * 4u);
    EXPECT_EQ(font.GetLineHeight(), 43);
    EXPECT_EQ(font.GetTableSize(), 256u);
    EXPECT_EQ(CountPresent(font), 159);
    EXPECT_EQ(font.GetGlyph(' ').advance, 11.0f);
    EXPECT_FALSE(font.GetGlyph('\n').present);
    EXPECT_FALSE(font.GetKerningPairs().empty());
    // The line feed has no glyph, and a pair that includes it answers 0.
    EXPECT_EQ(font.GetKerning('A', '\n'), 0);
    // The counter is wider than a byte on purpose: an unsigned char would wrap from 0xFF to 0 and
    // the loop would never end.
    for (unsigned c = 0xC0; c <= 0xFF; ++c)
        EXPECT_TRUE(font.GetGlyph(static_cast<unsigned char>(c)).present) << c;
    if (GetParam().cyrillicZhe)
    {
        EXPECT_GT(font.GetGlyph(GetParam().cyrillicZhe).width, font.GetGlyph('o').width);
    }

    IDirect3DTexture9* pTexture = font.GetTexture();
    ASSERT_NE(pTexture, nullptr);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(pTexture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 512u);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(pTexture->GetLevelCount(), 1u);

    // White everywhere, the shapes in alpha: the middle of the letter H's left stem is opaque.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Rows are Pitch bytes apart, which can be more than 512 * 4. The step to the row is therefore
    // taken in bytes, before the cast to whole pixels.
    auto pixel = [&](int x, int y) {
        return reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x];
    };
    const BitmapFont::Glyph& h = font.GetGlyph('H');
    // Texture coordinates are fractions of the texture, so multiplying by 512 gives pixels again.
    // One pixel in from the left edge, at half the glyph's height, lies in the stem.
    const int stemX = static_cast<int>(h.texCoords[0].x * 512.0f) + 1;
    const int stemY = static_cast<int>((h.texCoords[0].y + h.relativeHeight / 2) * 512.0f);
    // In A8R8G8B8 the alpha is the top eight bits.
    EXPECT_EQ(pixel(stemX, stemY) >> 24, 0xFFu);
    // No glyph reaches the last corner: its colour is still white, but its alpha is 0.
    EXPECT_EQ(pixel(511, 511), 0x00FFFFFFu);
    int notWhite = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            notWhite += (pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_EQ(notWhite, 0);
    pTexture->UnlockRect(0);

    // Release returns both counters to where they began and empties the tables, after which the
    // font answers like one that was never loaded. Asking it for a glyph must still work and give
    // one that is not present.
    font.Release();
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_EQ(Manager()->GetLoadedTextureBytes(), dwLoadedBefore);
    EXPECT_EQ(Manager()->GetResourceBytes(), dwTotalBefore);
    EXPECT_EQ(font.GetLineHeight(), 0);
    EXPECT_EQ(font.GetTableSize(), 0u);
    EXPECT_TRUE(font.GetKerningPairs().empty());
    EXPECT_FALSE(font.GetGlyph('A').present);
}

INSTANTIATE_TEST_SUITE_P(Fonts, CarriedFontTest,
                         ::testing::Values(CarriedFont{"NEWFONT.FNT", 0}, CarriedFont{"rusfont.fnt", 0xC6}),
                         [](const ::testing::TestParamInfo<CarriedFont>& p) {
                             // Test names may hold only letters and digits here, so the extension
                             // with its dot is cut off. Both stems are seven characters long:
                             // "NEWFONT" and "rusfont".
                             return std::string(p.param.szName).substr(0, 7);
                         });

TEST_F(BitmapFontTest, KerningAndGlyphValuesFollowTheFile)
{
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromMemory(m_bytes.data(), m_bytes.size()));
    // The expected values come from the raw record in the same bytes, so the test compares what
    // was loaded with what the file says. The texture coordinates are the record's pixels divided
    // by 512.
    const BitmapFont::FileGlyph& rec = GlyphRecord(m_bytes, size_t(FindRecord(m_bytes, 'A')));
    const BitmapFont::Glyph& a = font.GetGlyph('A');
    EXPECT_EQ(a.width, float(rec.width));
    EXPECT_EQ(a.height, float(rec.height));
    EXPECT_EQ(a.xOffset, float(rec.xOffset));
    EXPECT_EQ(a.yOffset, float(rec.yOffset));
    EXPECT_EQ(a.advance, float(rec.advance));
    EXPECT_FLOAT_EQ(a.texCoords[0].x, rec.x / 512.0f);
    EXPECT_FLOAT_EQ(a.texCoords[0].y, rec.y / 512.0f);
    EXPECT_FLOAT_EQ(a.texCoords[2].x, (rec.x + rec.width) / 512.0f);
    EXPECT_FLOAT_EQ(a.texCoords[2].y, (rec.y + rec.height) / 512.0f);
    // The corners go round the rectangle from the top left: 1 shares the top edge with 0, 3 shares
    // the left edge with 0, and 2 lies opposite.
    EXPECT_EQ(a.texCoords[1].y, a.texCoords[0].y);
    EXPECT_EQ(a.texCoords[3].x, a.texCoords[0].x);
    // A negative value moves the V closer to the A.
    EXPECT_LT(font.GetKerning('A', 'V'), 0);
    EXPECT_EQ(font.GetKerning('V', '\n'), 0);
}

TEST_F(BitmapFontTest, TooShortOrForeignDataLeavesTheFontAlone)
{
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromMemory(m_bytes.data(), m_bytes.size()));
    IDirect3DTexture9* pTexture = font.GetTexture();
    const DWORD dwLoadedBefore = Manager()->GetLoadedTextureBytes();
    const DWORD dwTotalBefore = Manager()->GetResourceBytes();

    // One byte less than the 32 of the header, so not even the counts can be read.
    std::vector<unsigned char> thirtyOne(m_bytes.begin(), m_bytes.begin() + 31);
    GuardedBuffer guarded(thirtyOne);
    EXPECT_FALSE(font.LoadFromMemory(guarded.Data(), guarded.Size()));
    EXPECT_FALSE(font.LoadFromMemory(nullptr, m_bytes.size()));
    std::vector<unsigned char> foreign = m_bytes;
    // One changed byte among the first four is enough for the data to count as another format.
    foreign[3] = '1';
    EXPECT_FALSE(font.LoadFromMemory(foreign.data(), foreign.size()));

    // Each of the three refusals must come before the font's old contents are touched: the texture
    // pointer, the tables and the byte counters are all as they were.
    EXPECT_EQ(font.GetTexture(), pTexture);
    EXPECT_EQ(font.GetLineHeight(), 43);
    EXPECT_EQ(CountPresent(font), 159);
    EXPECT_FALSE(font.GetKerningPairs().empty());
    EXPECT_TRUE(Logged("BitmapFont: 31 bytes are too few"));
    EXPECT_EQ(Manager()->GetLoadedTextureBytes(), dwLoadedBefore);
    EXPECT_EQ(Manager()->GetResourceBytes(), dwTotalBefore);
}

namespace
{
// A named change to a valid font file. std::function lets lambdas of different types stand in one
// list of parameters.
struct Corruption
{
    const char* szName;
    std::function<void(std::vector<unsigned char>&)> change;
};

class CorruptHeaderTest : public BitmapFontTest, public ::testing::WithParamInterface<Corruption>
{
};
}

// Counts and sizes that do not fit the data: refused whole, nothing read past the end.
TEST_P(CorruptHeaderTest, IsRefusedWithALogLine)
{
    std::vector<unsigned char> bytes = m_bytes;
    GetParam().change(bytes);
    GuardedBuffer guarded(bytes);
    BitmapFont font;
    EXPECT_FALSE(font.LoadFromMemory(guarded.Data(), guarded.Size()));
    // A refused header leaves no half-filled tables. An unreadable image is different: it is
    // noticed only after the tables are filled.
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_EQ(font.GetTableSize(), 0u);
    EXPECT_TRUE(Logged("BitmapFont: "));
}

// Each change makes a count or size impossible or puts it at odds with the length of the data.
// OneByteShort and the cases that add 1 miss by the smallest step, so the check has to be exact.
// 0x7FFFFFFF glyphs times the size of a record overflow 32 bits, and a negative count turns into a
// huge one when it is taken as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Variants, CorruptHeaderTest,
    ::testing::Values(
        Corruption{"HeaderOnly", [](std::vector<unsigned char>& b) { b.resize(32); }},
        Corruption{"OneByteShort", [](std::vector<unsigned char>& b) { b.pop_back(); }},
        Corruption{"HugeGlyphCount", [](std::vector<unsigned char>& b) { Header(b).glyphCount = 0x7FFFFFFF; }},
        Corruption{"NegativeGlyphCount", [](std::vector<unsigned char>& b) { Header(b).glyphCount = -1; }},
        Corruption{"OneKerningPairTooMany", [](std::vector<unsigned char>& b) { Header(b).kerningCount += 1; }},
        Corruption{"NegativeKerningCount", [](std::vector<unsigned char>& b) { Header(b).kerningCount = -8; }},
        Corruption{"ImageOneByteLonger", [](std::vector<unsigned char>& b) { Header(b).imageSize += 1; }},
        Corruption{"NegativeImageSize", [](std::vector<unsigned char>& b) { Header(b).imageSize = -5; }},
        Corruption{"ZeroTextureWidth", [](std::vector<unsigned char>& b) { Header(b).textureWidth = 0; }},
        Corruption{"NegativeTextureHeight", [](std::vector<unsigned char>& b) { Header(b).textureHeight = -512; }}),
    ParamName());

namespace
{
// Like Corruption, but the change is made to a single glyph record, and the header stays valid.
struct BadRecord
{
    const char* szName;
    std::function<void(BitmapFont::FileGlyph&)> change;
};

class BadGlyphRectTest : public BitmapFontTest, public ::testing::WithParamInterface<BadRecord>
{
};
}

// A glyph whose rectangle leaves the texture is left out; the rest of the font loads.
TEST_P(BadGlyphRectTest, LeavesTheGlyphOut)
{
    std::vector<unsigned char> bytes = m_bytes;
    // GlyphRecord returns a reference into the bytes, so the change lands in the copy that is
    // loaded below.
    GetParam().change(GlyphRecord(bytes, size_t(FindRecord(bytes, 'A'))));
    GuardedBuffer guarded(bytes);
    BitmapFont font;
    EXPECT_TRUE(font.LoadFromMemory(guarded.Data(), guarded.Size()));
    EXPECT_FALSE(font.GetGlyph('A').present);
    // The full 159 less the one left out.
    EXPECT_EQ(CountPresent(font), 158);
    EXPECT_TRUE(Logged("BitmapFont: 1 glyphs lie outside the 512 x 512 texture"));
}

// x = 512 - width + 1 puts the right edge at 513, one pixel too far, and y = 500 leaves only 12
// rows for the letter. With a width of 0x7FFFFFFF the sum of x and width can overflow a 32-bit int
// and come out negative, so a plain test of that sum against 512 would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Variants, BadGlyphRectTest,
    ::testing::Values(BadRecord{"PastTheRightEdge", [](BitmapFont::FileGlyph& g) { g.x = 512 - g.width + 1; }},
                      BadRecord{"PastTheBottom", [](BitmapFont::FileGlyph& g) { g.y = 500; }},
                      BadRecord{"NegativeX", [](BitmapFont::FileGlyph& g) { g.x = -1; }},
                      BadRecord{"NegativeHeight", [](BitmapFont::FileGlyph& g) { g.height = -3; }},
                      BadRecord{"OverflowingWidth", [](BitmapFont::FileGlyph& g) { g.width = 0x7FFFFFFF; }}),
    ParamName());

// The first glyph of a code is kept whole; a later one would mix its sizes with the first's
// texture rectangle.
TEST_F(BitmapFontTest, RepeatedCodeKeepsTheFirstGlyph)
{
    std::vector<unsigned char> bytes = m_bytes;
    // A copy, not a reference, so the expected values do not depend on later changes to the bytes.
    const BitmapFont::FileGlyph first = GlyphRecord(bytes, size_t(FindRecord(bytes, 'A')));
    const int iB = FindRecord(bytes, 'B');
    // The record of B has to come later in the file. Otherwise B would be the first glyph of the
    // code and A the repeated one.
    ASSERT_GT(iB, FindRecord(bytes, 'A'));
    GlyphRecord(bytes, size_t(iB)).code = first.code;
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_FALSE(font.GetGlyph('B').present);
    EXPECT_EQ(CountPresent(font), 158);
    EXPECT_EQ(font.GetGlyph('A').width, float(first.width));
    EXPECT_EQ(font.GetGlyph('A').advance, float(first.advance));
    EXPECT_FLOAT_EQ(font.GetGlyph('A').texCoords[0].x, first.x / 512.0f);
    EXPECT_TRUE(Logged("BitmapFont: 1 glyphs repeat the code of an earlier one"));
}

TEST_F(BitmapFontTest, ModeOneCodesAreUtf16)
{
    // The byte expected for the euro sign, 0x80, is its place in code page 1252; under another
    // ANSI code page the sign has another byte or none.
    if (GetACP() != 1252)
        GTEST_SKIP() << "the ANSI code page is " << GetACP();
    std::vector<unsigned char> bytes = m_bytes;
    Header(bytes).mode = '1';
    for (int i = 0; i < Header(bytes).glyphCount; ++i)
        GlyphRecord(bytes, size_t(i)).code &= 0xFF;  // Latin-1 bytes are their own UTF-16 units
    // Copied before the next line changes the code, after which a search for 'A' would no longer
    // find this record.
    const BitmapFont::FileGlyph a = GlyphRecord(bytes, size_t(FindRecord(bytes, 'A')));
    GlyphRecord(bytes, size_t(FindRecord(bytes, 'A'))).code = 0x20AC;  // the euro sign, 0x80
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
    // The count stays the same because one glyph has only moved, from 0x41 to 0x80.
    EXPECT_EQ(CountPresent(font), 159);
    EXPECT_FALSE(font.GetGlyph('A').present);
    EXPECT_TRUE(font.GetGlyph(0x80).present);
    EXPECT_EQ(font.GetGlyph(0x80).advance, float(a.advance));
}

// The failed creation is logged as a Direct3D failure and counts no bytes.
TEST_F(BitmapFontTest, UnreadableImageFailsWithTablesFilled)
{
    std::vector<unsigned char> bytes = m_bytes;
    // The image is the last part of the file, so it starts imageSize bytes before the end.
    const size_t image = bytes.size() - size_t(Header(bytes).imageSize);
    // All sizes still agree, so the header is accepted and the load fails only when the texture is
    // made from these bytes. That is why the tables are expected to be full below.
    std::fill(bytes.begin() + std::ptrdiff_t(image), bytes.end(), 0x5A);
    const DWORD dwLoadedBefore = Manager()->GetLoadedTextureBytes();
    const DWORD dwTotalBefore = Manager()->GetResourceBytes();
    BitmapFont font;
    EXPECT_FALSE(font.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_EQ(CountPresent(font), 159);
    EXPECT_TRUE(Logged("Error in ")) << g_log.GetText().substr(m_logStart);
    EXPECT_EQ(Manager()->GetLoadedTextureBytes(), dwLoadedBefore);
    EXPECT_EQ(Manager()->GetResourceBytes(), dwTotalBefore);
}

TEST_F(BitmapFontTest, WithoutADeviceTheTablesFillButNoTextureIsMade)
{
    Manager()->SetDevice(nullptr);
    BitmapFont font;
    // The results are kept in variables and checked only after the device is back. The manager is
    // shared, and a test that left it without a device would break the ones that follow.
    const bool bLoaded = font.LoadFromMemory(m_bytes.data(), m_bytes.size());
    IDirect3DTexture9* pWithoutDevice = font.GetTexture();
    Manager()->SetDevice(Device());
    EXPECT_FALSE(bLoaded);
    EXPECT_EQ(pWithoutDevice, nullptr);
    EXPECT_EQ(CountPresent(font), 159);
    EXPECT_TRUE(Logged("BitmapFont: no device for the font's texture"));
    // Once there is a device, the first use makes the texture from the kept image.
    EXPECT_NE(font.GetTexture(), nullptr);
}

// The texture belongs to its device: when the render device gets another one, the texture and its
// bytes go, and the font makes its texture again on the next device it is used on.
TEST_F(BitmapFontTest, ADeviceChangeTakesTheTextureAndTheNextDeviceMakesItsOwn)
{
    const DWORD dwLoadedBefore = Manager()->GetLoadedTextureBytes();
    BitmapFont font;
    ASSERT_TRUE(font.LoadFromMemory(m_bytes.data(), m_bytes.size()));
    ASSERT_NE(font.GetTexture(), nullptr);
    Manager()->SetDevice(nullptr);
    // With no device set, GetTexture answers null and must not hand out the texture of the old
    // one.
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_EQ(Manager()->GetLoadedTextureBytes(), dwLoadedBefore);
    Manager()->SetDevice(Device());
    IDirect3DTexture9* pTexture = font.GetTexture();
    ASSERT_NE(pTexture, nullptr);
    IDirect3DDevice9* pOwner = nullptr;
    // GetDevice adds a reference to the device, which the Release below gives back.
    ASSERT_EQ(pTexture->GetDevice(&pOwner), D3D_OK);
    EXPECT_EQ(pOwner, Device());
    pOwner->Release();
    // Counted once: the bytes of the first texture were taken off when its device went.
    EXPECT_EQ(Manager()->GetLoadedTextureBytes() - dwLoadedBefore, 512u * 512u * 4u);
}

namespace
{
// The temporary folder as the current folder, the previous one restored on every way out.
class TempFolderAsCurrent
{
public:
    TempFolderAsCurrent()
    {
        GetCurrentDirectoryA(MAX_PATH, m_szPrevious);
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        // Remembered so that the destructor puts the old folder back only if it was really left.
        m_bChanged = SetCurrentDirectoryA(szTemp) != FALSE;
    }
    ~TempFolderAsCurrent()
    {
        if (m_bChanged)
            SetCurrentDirectoryA(m_szPrevious);
    }
    bool Changed() const { return m_bChanged; }

private:
    char m_szPrevious[MAX_PATH] = {};
    bool m_bChanged = false;
};
}

// Loose fonts are opened by relative name from the current folder, whatever the name's case;
// one that cannot be opened leaves the font as it was.
TEST_F(BitmapFontTest, LoadsALooseFileByRelativeName)
{
    TempFolderAsCurrent current;
    ASSERT_TRUE(current.Changed());
    // Written in lower case and opened below in mixed case.
    const char* szFile = "marivelo-font-tests.fnt";
    FILE* pFile = std::fopen(szFile, "wb");
    ASSERT_NE(pFile, nullptr);
    ASSERT_EQ(std::fwrite(m_bytes.data(), 1, m_bytes.size(), pFile), m_bytes.size());
    std::fclose(pFile);

    const DWORD dwLoadedBefore = Manager()->GetLoadedTextureBytes();
    BitmapFont font;
    EXPECT_TRUE(font.LoadFromFile("Marivelo-Font-Tests.FNT"));
    // The file can go as soon as it is loaded, since the font keeps what it needs. It also makes
    // the second LoadFromFile below fail.
    std::remove(szFile);
    EXPECT_EQ(Manager()->GetLoadedTextureBytes() - dwLoadedBefore, 512u * 512u * 4u);
    EXPECT_EQ(font.GetLineHeight(), 43);
    EXPECT_EQ(CountPresent(font), 159);
    IDirect3DTexture9* pTexture = font.GetTexture();
    // Both loads fail before anything is replaced, so the texture and the glyphs of the first load
    // remain.
    EXPECT_FALSE(font.LoadFromFile(szFile));
    EXPECT_FALSE(font.LoadFromResource("NOSUCHFONT.FNT"));
    EXPECT_EQ(font.GetTexture(), pTexture);
    EXPECT_EQ(CountPresent(font), 159);
}

TEST_F(BitmapFontTest, AFontThatFindsNothingStaysUnloaded)
{
    BitmapFont font;
    EXPECT_FALSE(font.LoadFromFile("no-such-folder\\no-such-font.fnt"));
    // A null name is refused in the same way as an unknown one, for files and for resources.
    EXPECT_FALSE(font.LoadFromFile(nullptr));
    EXPECT_FALSE(font.LoadFromResource("NOSUCHFONT.FNT"));
    EXPECT_FALSE(font.LoadFromResource(nullptr));
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_EQ(font.GetLineHeight(), 0);
    EXPECT_EQ(font.GetTableSize(), 0u);
    // The failed attempts leave nothing behind that would stop a later load.
    EXPECT_TRUE(font.LoadFromResource("newfont.fnt"));
    EXPECT_EQ(font.GetLineHeight(), 43);
}
