// The preview window in parents of the test's own (a window of another process gets no surface
// on Wine): the picture stretched over the whole client area, upright, against the decoded JPEG;
// black without a picture; the quit message when the window goes.
#include "PreviewWnd.h"
#include "WicImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace
{
// Checks the preview window by its pixels. A popup host carries the preview as its child; the
// child paints, its client area is captured, and the capture is compared with the same JPEG
// decoded directly from the test program's resources. The comparison allows for blending by the
// stretch, so it yields a share of mismatched pixels rather than a plain yes or no. The fixture
// sets COM up around each test and pumps messages between painting and capture.
class CHostWnd : public Ui::CWindowImpl<CHostWnd, Ui::CWinTraits<WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN>>
{
public:
    UI_BEGIN_MESSAGE_MAP(CHostWnd)
    UI_END_MESSAGE_MAP()
};

class PreviewWnd : public ::testing::Test
{
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }

    // Runs for about 200 ms, 20 rounds with a 10 ms pause, so that messages arriving late are
    // handled as well.
    static void Pump()
    {
        MSG msg;
        for (int i = 0; i < 20; ++i)
        {
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            {
                // Each preview destroyed earlier in a test leaves a quit message; it is dropped
                // here so that it does not cut short the pumping for the next window.
                if (msg.message == WM_QUIT)
                    continue;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            Sleep(10);
        }
    }
};

bool DecodedResourcePicture(CBgraImage& image)
{
    HMODULE hModule = GetModuleHandleA(nullptr);
    HRSRC hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(PreviewPictureResource), "JPEGFILE");
    if (!hInfo)
        return false;
    // The locked data belongs to the loaded module, so there is nothing to free.
    const void* pData = LockResource(LoadResource(hModule, hInfo));
    return pData && DecodeImage(pData, SizeofResource(hModule, hInfo), image);
}

// Each shown pixel lies within the colours of the source pixels around the point it maps to
// (stretching may blend neighbours); the share of pixels that do not, in percent.
double PercentOutsideSource(const CBgraImage& shown, const CBgraImage& source)
{
    const int c_nSlack = 10;
    size_t nOutside = 0, nTotal = 0;
    for (UINT y = 0; y < shown.uHeight; ++y)
        for (UINT x = 0; x < shown.uWidth; ++x)
        {
            // Maps pixel centres, not corners. For 304 pixels shown from 152, x = 0 gives -0.25
            // and x = 303 gives 151.25.
            const double dX = (x + 0.5) * source.uWidth / shown.uWidth - 0.5;
            const double dY = (y + 0.5) * source.uHeight / shown.uHeight - 0.5;
            // Takes one source pixel before the point and two after it, clamped to the picture:
            // -0.25 gives columns 0 to 2, and 151.25 gives 150 to 151.
            const int x0 = std::max(0, int(dX) - 1), x1 = std::min(int(source.uWidth) - 1, int(dX) + 2);
            const int y0 = std::max(0, int(dY) - 1), y1 = std::min(int(source.uHeight) - 1, int(dY) + 2);
            bool bInside = true;
            // Compares the three colour channels and leaves the fourth byte out; one channel out
            // of range is enough to count the pixel.
            for (int c = 0; c < 3; ++c)
            {
                int nMin = 255, nMax = 0;
                for (int sy = y0; sy <= y1; ++sy)
                    for (int sx = x0; sx <= x1; ++sx)
                    {
                        nMin = std::min(nMin, int(source.At(UINT(sx), UINT(sy))[c]));
                        nMax = std::max(nMax, int(source.At(UINT(sx), UINT(sy))[c]));
                    }
                const int nValue = shown.At(x, y)[c];
                bInside = bInside && nValue >= nMin - c_nSlack && nValue <= nMax + c_nSlack;
            }
            nOutside += bInside ? 0 : 1;
            ++nTotal;
        }
    return 100.0 * double(nOutside) / double(nTotal);
}

TEST_F(PreviewWnd, PictureStretchedOverTheParentsClientArea)
{
    CBgraImage source;
    ASSERT_TRUE(DecodedResourcePicture(source));
    ASSERT_EQ(source.uWidth, 152u);
    ASSERT_EQ(source.uHeight, 112u);
    // The checks below mean something only for a picture that is neither flat nor symmetric.
    EXPECT_GT(PercentOutsideSource(CBgraImage{source.uWidth, source.uHeight, std::vector<BYTE>(source.pixels.size())},
                                   source),
              20.0);

    // The first size is exactly twice the picture's 152 x 112; the second is narrower and taller,
    // so a window that kept the proportions would fail.
    const SIZE sizes[] = {{304, 224}, {100, 300}};
    for (const SIZE& size : sizes)
    {
        SCOPED_TRACE(std::to_string(size.cx) + " x " + std::to_string(size.cy));
        for (bool bPicture : {true, false})
        {
            CHostWnd host;
            const RECT hostRect = {40, 40, 40 + size.cx, 40 + size.cy};
            ASSERT_NE(host.Create(nullptr, hostRect), nullptr);
            RECT client = {};
            host.GetClientRect(&client);
            CPreviewWnd preview;
            ASSERT_NE(preview.Create(host, client, "", WS_CHILD | WS_VISIBLE), nullptr);
            // The mask includes both clip styles, so the comparison also proves that the window
            // did not add them.
            EXPECT_EQ(preview.GetStyle() & (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS),
                      DWORD(WS_CHILD | WS_VISIBLE));
            if (bPicture)
            {
                EXPECT_TRUE(preview.LoadPicture(GetModuleHandleA(nullptr)));
            }
            // White first: the paint must cover every pixel, with the picture or with black.
            HDC hDC = GetDC(preview);
            RECT whole = {0, 0, size.cx, size.cy};
            FillRect(hDC, &whole, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            ReleaseDC(preview, hDC);
            // FALSE asks for no background erase, so white survives wherever the paint itself does
            // not reach.
            preview.Invalidate(FALSE);
            preview.UpdateWindow();
            Pump();
            const CBgraImage shown = CaptureClient(preview);
            ASSERT_EQ(shown.uWidth, UINT(size.cx));
            ASSERT_EQ(shown.uHeight, UINT(size.cy));
            char szName[64];
            std::snprintf(szName, sizeof(szName), "Preview%ldx%ld%s.png", size.cx, size.cy,
                          bPicture ? "" : "NoPicture");
            SavePng(szName, shown);
            if (bPicture)
            {
                EXPECT_LT(PercentOutsideSource(shown, source), 1.0) << szName;
                // Upside down would not match the source either.
                CBgraImage flipped = source;
                // Copies whole rows of four bytes a pixel in reverse order, which turns the
                // picture upside down without mirroring it.
                for (UINT y = 0; y < source.uHeight; ++y)
                    std::copy_n(source.At(0, source.uHeight - 1 - y), source.uWidth * 4, &flipped.pixels[y * source.uWidth * 4]);
                EXPECT_GT(PercentOutsideSource(shown, flipped), 10.0) << szName;
            }
            else
            {
                bool bAllBlack = true;
                // Steps over four bytes a pixel and ignores the last one, so only the colour has
                // to be black.
                for (size_t i = 0; i < shown.pixels.size(); i += 4)
                    bAllBlack = bAllBlack && (shown.pixels[i] | shown.pixels[i + 1] | shown.pixels[i + 2]) == 0;
                EXPECT_TRUE(bAllBlack) << szName;
            }
            // Destroying the host takes the child window with it, and the preview object must then
            // have let go of its handle.
            host.DestroyWindow();
            EXPECT_EQ(preview.m_hWnd, nullptr);
        }
    }
}

TEST_F(PreviewWnd, NoPictureWithoutTheResourceAndQuitWhenDestroyed)
{
    CHostWnd host;
    const RECT hostRect = {0, 0, 50, 50};
    ASSERT_NE(host.Create(nullptr, hostRect), nullptr);
    RECT client = {};
    host.GetClientRect(&client);
    CPreviewWnd preview;
    ASSERT_NE(preview.Create(host, client), nullptr);
    // A module without JPEGFILE 150: the system's own library.
    EXPECT_FALSE(preview.LoadPicture(GetModuleHandleA("kernel32.dll")));
    EXPECT_FALSE(preview.HasPicture());
    MSG msg;
    // Empties the queue of quit messages left by earlier windows, so the one found after the
    // destroy can only come from this preview.
    while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
    {
    }
    host.DestroyWindow();
    EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
}
} // namespace
