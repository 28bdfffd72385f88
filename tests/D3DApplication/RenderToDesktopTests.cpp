// The overlay desktop output on Wine's DirectDraw (through a forwarding object that adds the
// overlay caps Wine lacks) and the desktop round trip on Wine's registry and system parameters.
#include "D3DApplication/DesktopValues.h"
#include "D3DApplication/ForwardingDirectDraw.h"

#include "Engine/D3DApplication.h"
#include "Engine/Log.h"
#include "Engine/RenderToDesktop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The two packings differ in byte order alone: UYVY stores a pair of pixels as U Y0 V Y1, YUY2 as
// Y0 U Y1 V. A test that refuses the first in the script expects the renderer to settle on the
// second.
const DWORD g_dwUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
const DWORD g_dwYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// The member order is the memory order, so a braced pixel reads blue, green, red: {10, 20, 30} has
// red 30.
struct TPixel
{
    BYTE b, g, r;
};

// Lays the pixels out at four bytes each with no padding between rows. Where a row starts follows
// only from the width given to the renderer: at width 3 the second row begins at byte 12.
std::vector<BYTE> MakeFrame(const std::vector<TPixel>& pixels)
{
    std::vector<BYTE> frame;
    for (const TPixel& p : pixels)
        frame.insert(frame.end(), {p.b, p.g, p.r, 0});
    return frame;
}

// The first nBytes of each row of the front surface.
std::vector<std::vector<BYTE>> ReadFront(IDirectDrawSurface7* pSurface, int nRows, int nBytes)
{
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof(desc));
    // DirectDraw checks the size field before it fills a description, so it must be set ahead of
    // the call.
    desc.dwSize = sizeof(desc);
    std::vector<std::vector<BYTE>> rows;
    // A failed lock gives an empty list instead of a test failure, so callers must assert the row
    // count before they index.
    if (pSurface->Lock(nullptr, &desc, DDLOCK_READONLY | DDLOCK_WAIT, nullptr) != DD_OK)
        return rows;
    for (int y = 0; y < nRows; ++y)
    {
        // Rows are lPitch bytes apart, which can be more than the visible width, so the row start
        // cannot be worked out from nBytes.
        const BYTE* pRow = static_cast<const BYTE*>(desc.lpSurface) + size_t(y) * desc.lPitch;
        // The bytes are copied because the surface pointer is valid only until Unlock.
        rows.emplace_back(pRow, pRow + nBytes);
    }
    pSurface->Unlock(nullptr);
    return rows;
}

// Lends its script to the forwarding DirectDraw through a global pointer. The pointer is set
// before a test body creates a renderer and cleared before the script is destroyed with the
// fixture, so no later test reaches a dead object.
class OverlayRendererTest : public ::testing::Test
{
protected:
    void SetUp() override { g_pDirectDrawScript = &m_script; }
    void TearDown() override { g_pDirectDrawScript = nullptr; }
    TDirectDrawScript m_script;
};

const TPixel Black{0, 0, 0}, White{255, 255, 255}, Red{0, 0, 255}, Green{0, 255, 0}, Blue{255, 0, 0};

// The expected values can be checked against each other. Above black's luma of 16, red adds 63,
// green 129 and blue 25, which together give white's 233. The chroma offsets from 128 add up
// likewise: -37, -73 and +111 for U leave 1, hence 129 and not 128 for white.
TEST_F(OverlayRendererTest, FrontSurfaceAfterFlipHoldsThePackedFrame)
{
    struct TCase
    {
        const char* name;
        TPixel p0, p1;
        BYTE uyvy[4]; // U Y0 V Y1
    };
    // In the mixed pair each pixel keeps its own luma while the two share one chroma: U is (91 +
    // 239) / 2 = 165 and V is (239 + 111) / 2 = 175.
    const TCase cases[] = {
        {"black", Black, Black, {128, 16, 128, 16}},
        {"white", White, White, {129, 233, 129, 233}},
        {"red", Red, Red, {91, 79, 239, 79}},
        {"green", Green, Green, {55, 145, 35, 145}},
        {"blue", Blue, Blue, {239, 41, 111, 41}},
        {"red then blue: chroma averaged", Red, Blue, {165, 79, 175, 41}},
    };
    // Zero matches neither format, so the first pass refuses nothing and gets UYVY; the second
    // pass forces YUY2.
    for (DWORD dwRefused : {DWORD(0), g_dwUyvy})
    {
        m_script.refusedFourCCs = {dwRefused};
        OverlayRenderer renderer(CreateForwardingDirectDraw);
        // Every case is one pair in a single row, so six cases make 12 pixels and 24 overlay
        // bytes. A width of whole pairs keeps chroma from being averaged across two cases.
        ASSERT_EQ(S_OK, renderer.Initialize(int(2 * std::size(cases)), 1));
        const bool bUyvy = dwRefused == 0;
        EXPECT_EQ(bUyvy ? g_dwUyvy : g_dwYuy2, renderer.GetFourCC());
        std::vector<TPixel> pixels;
        for (const TCase& c : cases)
            pixels.insert(pixels.end(), {c.p0, c.p1});
        const std::vector<BYTE> frame = MakeFrame(pixels);
        ASSERT_EQ(0, renderer.Render(frame.data()));
        const auto rows = ReadFront(renderer.GetOverlaySurface(), 1, int(4 * std::size(cases)));
        ASSERT_EQ(1u, rows.size());
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            // The table is written in UYVY order; for YUY2 the bytes of each half swap places, so
            // red's 91, 79, 239, 79 becomes 79, 91, 79, 239.
            const BYTE* u = cases[i].uyvy;
            const std::vector<BYTE> expected =
                bUyvy ? std::vector<BYTE>{u[0], u[1], u[2], u[3]} : std::vector<BYTE>{u[1], u[0], u[3], u[2]};
            EXPECT_EQ(expected, std::vector<BYTE>(rows[0].begin() + 4 * i, rows[0].begin() + 4 * i + 4))
                << cases[i].name << (bUyvy ? " UYVY" : " YUY2");
        }
    }
}

// Counts the overlay shows (UpdateOverlay) of every surface of Wine's DirectDraw while it lives:
// its slot in the surfaces' shared method table points at a counter that forwards.
class CUpdateOverlayCounter
{
public:
    // A COM method called through its table takes the object as an explicit first argument. The
    // type must match the real method in arguments and calling convention, or forwarding would
    // corrupt the stack or registers.
    typedef HRESULT(WINAPI* TUpdateOverlay)(IDirectDrawSurface7*, LPRECT, LPDIRECTDRAWSURFACE7, LPRECT, DWORD,
                                            LPDDOVERLAYFX);
    // Counted from zero, with the three IUnknown methods in slots 0 to 2.
    static const size_t c_nSlot = 33; // UpdateOverlay in IDirectDrawSurface7's method order

    // A COM object starts with the pointer to its method table, so one dereference gives the table
    // and the offset gives the slot. Other surfaces that share the table are counted too.
    explicit CUpdateOverlayCounter(IDirectDrawSurface7* pSurface)
        : m_ppSlot(*reinterpret_cast<void***>(pSurface) + c_nSlot)
    {
        // The old entry has to be saved before the slot is overwritten, since Counting forwards to
        // it. The saved pointer and the count are static, so only one counter may live at a time:
        // a second would save Counting itself and forward to itself without end.
        s_pfnOriginal = reinterpret_cast<TUpdateOverlay>(*m_ppSlot);
        s_nCalls = 0;
        Write(reinterpret_cast<void*>(&Counting));
    }
    ~CUpdateOverlayCounter() { Write(reinterpret_cast<void*>(s_pfnOriginal)); }
    // A copy's destructor would put the old entry back while the first object still expects to
    // count.
    CUpdateOverlayCounter(const CUpdateOverlayCounter&) = delete;
    CUpdateOverlayCounter& operator=(const CUpdateOverlayCounter&) = delete;

    static int Calls() { return s_nCalls; }

private:
    // Static because the table calls it with a surface and knows nothing of the counter object,
    // which is also why the count is static.
    static HRESULT WINAPI Counting(IDirectDrawSurface7* pThis, LPRECT pSource, LPDIRECTDRAWSURFACE7 pDest,
                                   LPRECT pDestRect, DWORD dwFlags, LPDDOVERLAYFX pFx)
    {
        ++s_nCalls;
        return s_pfnOriginal(pThis, pSource, pDest, pDestRect, dwFlags, pFx);
    }
    void Write(void* pValue)
    {
        DWORD dwOld = 0;
        // A method table can lie in read-only memory, so the page is made writable for the one
        // store and then given back its former protection.
        VirtualProtect(m_ppSlot, sizeof(void*), PAGE_READWRITE, &dwOld);
        *m_ppSlot = pValue;
        // VirtualProtect needs somewhere to put the previous protection even when nobody reads it;
        // dwOld can serve as both because the new protection is passed by value.
        VirtualProtect(m_ppSlot, sizeof(void*), dwOld, &dwOld);
    }

    void** m_ppSlot;
    static inline TUpdateOverlay s_pfnOriginal = nullptr;
    static inline int s_nCalls = 0;
};

// A single Render after the loss has to restore the surfaces, show the overlay with its key again
// and deliver the frame. The show count tells these apart: 1 after the key is set, still 1 after
// an ordinary frame, 2 after the restore.
TEST_F(OverlayRendererTest, LostSurfacesAreRestoredAndTheKeyShownAgain)
{
    OverlayRenderer renderer(CreateForwardingDirectDraw);
    ASSERT_EQ(S_OK, renderer.Initialize(4, 2));
    IDirectDrawSurface7* pOverlay = renderer.GetOverlaySurface();
    // Declared after the renderer, so it is destroyed first and the table entry is back before the
    // renderer lets go of its surfaces.
    CUpdateOverlayCounter shows(pOverlay);
    ASSERT_EQ(S_OK, renderer.SetColourKey(g_dwDesktopColourKey));
    ASSERT_EQ(1, shows.Calls()) << "the counter does not sit on UpdateOverlay";
    const std::vector<BYTE> frame = MakeFrame({Red, Red, Blue, Blue, Red, Red, Blue, Blue});
    ASSERT_EQ(0, renderer.Render(frame.data()));
    EXPECT_EQ(1, shows.Calls()) << "shown again with nothing lost";

    // A display mode set (the same mode) loses every surface of the object.
    IDirectDraw7* pDirectDraw = m_script.pLastCreated;
    // The mode must be set on the very object the renderer's surfaces belong to, which the script
    // remembers from its creation.
    ASSERT_NE(pDirectDraw, nullptr);
    DDSURFACEDESC2 mode;
    std::memset(&mode, 0, sizeof(mode));
    mode.dwSize = sizeof(mode);
    ASSERT_EQ(DD_OK, pDirectDraw->GetDisplayMode(&mode));
    // The zeros ask for the default refresh rate and no flags.
    ASSERT_EQ(DD_OK, pDirectDraw->SetDisplayMode(mode.dwWidth, mode.dwHeight, mode.ddpfPixelFormat.dwRGBBitCount, 0, 0));
    // Without this check the test would pass its first Render expectation even if the mode set had
    // lost nothing.
    ASSERT_EQ(DDERR_SURFACELOST, pOverlay->IsLost());

    EXPECT_EQ(0, renderer.Render(frame.data()));
    EXPECT_EQ(DD_OK, pOverlay->IsLost());
    EXPECT_EQ(2, shows.Calls()) << "the key was not shown again";
    // Four pixels pack into two pairs, so eight bytes hold the whole first row: a red pair, then a
    // blue one.
    const auto rows = ReadFront(pOverlay, 1, 8);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((std::vector<BYTE>{91, 79, 239, 79, 239, 41, 111, 41}), rows[0]) << "the frame after the restore";
    pDirectDraw->RestoreDisplayMode();
}

// At width 3 each row yields one pair, and its third pixel, green or white here, must leave no
// trace in the output.
TEST_F(OverlayRendererTest, OddWidthDropsEachRowsLastPixelAndYuvInputIsAveraged)
{
    OverlayRenderer renderer(CreateForwardingDirectDraw);
    ASSERT_EQ(S_OK, renderer.Initialize(3, 2));
    // Rows follow each other at three pixels: the second row starts with blue.
    std::vector<BYTE> frame = MakeFrame({Red, Blue, Green, Blue, Red, White});
    ASSERT_EQ(0, renderer.Render(frame.data()));
    auto rows = ReadFront(renderer.GetOverlaySurface(), 2, 4);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((std::vector<BYTE>{165, 79, 175, 41}), rows[0]);
    // Blue then red shares the averaged chroma of the first row; only the two lumas change places.
    EXPECT_EQ((std::vector<BYTE>{165, 41, 175, 79}), rows[1]);

    // Converted by the graphics card: red Y, green Cr, blue Cb.
    renderer.SetYuvInput(true);
    // The values are already Y, U and V, so they are only averaged and reordered. In the first
    // pair U is (10 + 13) / 2 = 11 and V is (20 + 25) / 2 = 22, both rounded down, and the lumas
    // 30 and 50 pass through.
    frame = MakeFrame({{10, 20, 30}, {13, 25, 50}, {0, 0, 0}, {100, 200, 60}, {0, 0, 70}, {0, 0, 0}});
    ASSERT_EQ(0, renderer.Render(frame.data()));
    rows = ReadFront(renderer.GetOverlaySurface(), 2, 4);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((std::vector<BYTE>{11, 30, 22, 50}), rows[0]);
    EXPECT_EQ((std::vector<BYTE>{50, 60, 100, 70}), rows[1]);

    // The same input red first (Y, Cr, Cb in memory order) gives the same overlay.
    renderer.SetYuvRedFirst(true);
    // Swapping the first and third byte of each pixel turns the blue-first frame into the
    // red-first one; V stays in the middle in both orders.
    for (size_t i = 0; i < frame.size(); i += 4)
        std::swap(frame[i], frame[i + 2]);
    ASSERT_EQ(0, renderer.Render(frame.data()));
    rows = ReadFront(renderer.GetOverlaySurface(), 2, 4);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ((std::vector<BYTE>{11, 30, 22, 50}), rows[0]);
    EXPECT_EQ((std::vector<BYTE>{50, 60, 100, 70}), rows[1]);
}

// Rows long enough for the packer's steps of eight pixels and a tail of pairs after them, with
// bytes at both ends of their range and a fourth byte that must not leak into the output.
TEST(OverlayRendererPacking, YuvRowsPackEveryPairWhateverItsPlaceInTheRow)
{
    // The widths cover each way a row can end: 1 has no pair, 2 and 7 stay below a step of eight,
    // 8 and 16 are whole steps, 9 and 33 leave an odd pixel, and 22 is two steps plus three pairs.
    for (int nWidth : {1, 2, 7, 8, 9, 16, 22, 33})
        for (bool bUyvy : {false, true})
            for (bool bRedFirst : {false, true})
            {
                std::vector<BYTE> row(size_t(nWidth) * 4);
                // The multiplier spreads the values over the byte range and every seventh index is
                // pushed to 240 or more: byte 0 becomes 13 | 0xF0 = 253, while byte 1 is plain
                // 110.
                for (size_t i = 0; i < row.size(); ++i)
                    row[i] = (i % 4 == 3) ? BYTE(0xFF) : BYTE((i * 97 + 13) % 256 | (i % 7 == 0 ? 0xF0 : 0));
                // The filler and four spare bytes reveal a write beyond the last pair. At width 7
                // there are 18 bytes, three pairs fill 12, and the last six must keep 0xAB.
                std::vector<BYTE> packed(size_t(nWidth) * 2 + 4, 0xAB);
                (bRedFirst ? OverlayRenderer::PackRowYuvRedFirst : OverlayRenderer::PackRowYuv)(row.data(), packed.data(),
                                                                                                nWidth, bUyvy);
                // Y and U trade the offsets 0 and 2 with the input order, so one follows from the
                // other.
                const int iY = bRedFirst ? 0 : 2, iU = 2 - iY;
                for (int x = 0; x + 1 < nWidth; x += 2)
                {
                    const BYTE* p = &row[size_t(x) * 4];
                    // The sums are made in int, so 255 + 255 does not wrap before it is halved;
                    // the division rounds down, and the packer's eight-pixel steps must round the
                    // same way.
                    const BYTE y0 = p[iY], y1 = p[4 + iY], u = BYTE((p[iU] + p[4 + iU]) / 2), v = BYTE((p[1] + p[5]) / 2);
                    const std::vector<BYTE> expected = bUyvy ? std::vector<BYTE>{u, y0, v, y1} : std::vector<BYTE>{y0, u, y1, v};
                    EXPECT_EQ(expected, std::vector<BYTE>(&packed[size_t(x) * 2], &packed[size_t(x) * 2 + 4]))
                        << "width " << nWidth << ", pair at " << x << (bUyvy ? " UYVY" : " YUY2")
                        << (bRedFirst ? ", red first" : "");
                }
                // Nothing is written past the row's last pair.
                for (size_t i = size_t(nWidth / 2) * 4; i < packed.size(); ++i)
                    EXPECT_EQ(0xAB, packed[i]) << "width " << nWidth << ", byte " << i;
            }
}

// Uses the renderer's default way to create DirectDraw, without the forwarding object, so the
// refusal comes from Wine's own capabilities.
TEST(OverlayRendererWine, WineReportsNoOverlayCaps)
{
    OverlayRenderer renderer;
    EXPECT_EQ(E_FAIL, renderer.Initialize(64, 64));
    EXPECT_FALSE(renderer.IsInitialized());
    // The log is read as a whole and can hold text from earlier tests, hence the search for single
    // lines.
    const std::string strLog = g_log.GetText();
    EXPECT_NE(std::string::npos, strLog.find("Bad overlay caps.\n"));
    EXPECT_NE(std::string::npos, strLog.find("Overlay.Stretch(false).\n"));

    RenderToDesktop controller;
    EXPECT_EQ(E_FAIL, controller.InitOverlay(64, 64));
    EXPECT_FALSE(controller.IsInitialized());
    // With no overlay there is nothing to show through the key, so the call must fail before it
    // touches the system colour.
    const COLORREF before = GetSysColor(COLOR_BACKGROUND);
    EXPECT_EQ(E_FAIL, controller.ApplyColourKey());
    EXPECT_EQ(before, GetSysColor(COLOR_BACKGROUND));
}

TEST(BitBltRendererWine, NeedsTheIconView)
{
    BitBltRenderer renderer;
    EXPECT_EQ(E_FAIL, renderer.Initialize(64, 64));
}

// ------------------------------------------------------------------------------------------------
// The desktop round trip

class DesktopRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The desktop is read before anything here can change it. Using up a record left by an
        // earlier run then makes HasRecord speak only of the current test.
        m_original = ReadDesktop();
        g_pDirectDrawScript = &m_script;
        RenderToDesktop::RestoreFromRecord();
    }
    void TearDown() override
    {
        g_pDirectDrawScript = nullptr;
        // The record is used up first and the original desktop written last, so nothing from a
        // failed test's record can overwrite it.
        RenderToDesktop::RestoreFromRecord();
        WriteDesktop(m_original);
    }
    // The wallpaper's steps up to a desktop that shows the key.
    void ShowKey(RenderToDesktop& controller)
    {
        controller.SetManageBackgroundColour(true);
        // Saving must come before the key wallpaper and colour are shown, or the key itself would
        // be saved as the user's desktop.
        controller.SaveDesktopSettings();
        ASSERT_EQ(S_OK, controller.InitOverlay(64, 64, CreateForwardingDirectDraw));
        controller.ShowKeyWallpaper();
        ASSERT_EQ(S_OK, controller.ApplyColourKey());
        // Reading the system back proves that all three values really changed, without which a
        // later restore would prove nothing. A failed assertion leaves only this helper; the
        // calling test goes on.
        const TDesktop keyed = ReadDesktop();
        ASSERT_EQ("2", keyed.strStyle);
        ASSERT_EQ(controller.GetKeyBitmapPath(), keyed.strWallpaper);
        ASSERT_EQ(COLORREF(g_dwDesktopColourKey), keyed.colour);
    }
    TDirectDrawScript m_script;
    TDesktop m_original;
};

// A value is given back only while the desktop still shows what the program put there; one the
// user changed since then stays. A style that was missing must be missing again, not left as an
// empty text.
TEST_F(DesktopRoundTrip, RestoreGivesBackWhatTheUserHadUnlessTheUserChangedIt)
{
    struct TCase
    {
        const char* name;
        TDesktop user;
        bool bUserChangesMeanwhile;
    };
    const TCase cases[] = {
        {"style missing, nothing changed", {false, "", "C:\\windows\\user.bmp", RGB(1, 2, 3)}, false},
        {"style given, nothing changed", {true, "10", "", RGB(40, 50, 60)}, false},
        {"the user changed all three", {true, "6", "C:\\windows\\user.bmp", RGB(1, 2, 3)}, true},
    };
    // Differs from the key desktop in style, wallpaper and colour, so each of the three must be
    // recognised as the user's own.
    const TDesktop later{true, "0", "C:\\windows\\later.bmp", RGB(7, 8, 9)};
    for (const TCase& c : cases)
    {
        WriteDesktop(c.user);
        RenderToDesktop controller;
        ShowKey(controller);
        if (c.bUserChangesMeanwhile)
            WriteDesktop(later);
        EXPECT_EQ(S_OK, controller.RestoreDesktop()) << c.name;
        ExpectDesktop(c.bUserChangesMeanwhile ? later : c.user, c.name);
        // The record goes in both outcomes; if it stayed after the user's change, the next start
        // could act on it.
        EXPECT_FALSE(RenderToDesktop::HasRecord()) << c.name;
    }
}

TEST_F(DesktopRoundTrip, RestoreBeforeSaveFailsAndChangesNothing)
{
    const TDesktop user{true, "2", "C:\\windows\\user.bmp", RGB(1, 2, 3)};
    WriteDesktop(user);
    RenderToDesktop controller;
    EXPECT_EQ(E_FAIL, controller.RestoreDesktop());
    ExpectDesktop(user, "restore before save");
}

TEST_F(DesktopRoundTrip, AnEndWithoutRestoreIsRepairedFromTheRecord)
{
    const TDesktop user{false, "", "C:\\windows\\user.bmp", RGB(1, 2, 3)};
    WriteDesktop(user);
    {
        // Gone without RestoreDesktop, as a killed or crashed wallpaper.
        RenderToDesktop controller;
        ShowKey(controller);
    }
    // The record outlives the controller, whose destructor does not restore, so a later start can
    // repair the desktop without the object that saved it.
    ASSERT_TRUE(RenderToDesktop::HasRecord());
    EXPECT_EQ(S_OK, RenderToDesktop::RestoreFromRecord());
    ExpectDesktop(user, "after the record");
    EXPECT_FALSE(RenderToDesktop::HasRecord());
    // With the record used up, a second call has nothing to do. S_FALSE is a success code, so a
    // caller has to compare it to tell this case from a repair.
    EXPECT_EQ(S_FALSE, RenderToDesktop::RestoreFromRecord());
}
// ------------------------------------------------------------------------------------------------
// Desktop composition through the switch the program uses

BOOL g_bComposition = FALSE;
// The argument of each switch call in order, so a test sees both whether a call was made and what
// it asked for.
std::vector<UINT> g_switchCalls;

HRESULT WINAPI FakeIsCompositionEnabled(BOOL* pbEnabled)
{
    *pbEnabled = g_bComposition;
    return S_OK;
}

// Stores the new state as well as the call, so the query that follows a switch answers as a real
// system would.
HRESULT WINAPI FakeEnableComposition(UINT uEnable)
{
    g_switchCalls.push_back(uEnable);
    g_bComposition = uEnable != 0;
    return S_OK;
}

TEST(DesktopComposition, SwitchedOnlyWhenTheStateDiffers)
{
    g_pfnIsCompositionEnabled = FakeIsCompositionEnabled;
    g_pfnEnableComposition = FakeEnableComposition;
    struct TCase
    {
        BOOL bBefore;
        bool bWanted;
        bool bCalled;
    };
    // All four combinations of state and wish; a call is expected in the two where they differ.
    const TCase cases[] = {{TRUE, false, true}, {FALSE, false, false}, {FALSE, true, true}, {TRUE, true, false}};
    for (const TCase& c : cases)
    {
        g_bComposition = c.bBefore;
        g_switchCalls.clear();
        EXPECT_EQ(c.bCalled, SetDesktopComposition(c.bWanted)) << c.bBefore << " to " << c.bWanted;
        // Comparing the whole list also catches a second call or a call with the wrong argument.
        EXPECT_EQ(c.bCalled ? std::vector<UINT>{c.bWanted ? 1u : 0u} : std::vector<UINT>{}, g_switchCalls);
        EXPECT_EQ(c.bWanted, IsDesktopCompositionEnabled());
    }
    // Null sends later queries back to the system's own functions; left in place, the fakes would
    // answer for every test that follows.
    g_pfnIsCompositionEnabled = nullptr;
    g_pfnEnableComposition = nullptr;
    // Wine's default prefix (Windows 7) has it off; its switch changes nothing.
    EXPECT_FALSE(IsDesktopCompositionEnabled());
}
} // namespace
