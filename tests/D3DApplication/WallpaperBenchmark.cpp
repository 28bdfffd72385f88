// What the overlay wallpaper costs a frame at 1024 x 768 on Wine's device: RenderWallpaper
// (read-back, YUV pass, packing, flip on the forwarding DirectDraw) after a clear, also with one
// read-back copy instead of two, against a clear and a bare Present (also waited for each
// frame); its pieces one by one (the clear, the YUV pass, the pass with the read-back it waits
// for, the read-back alone, the overlay's lock, packing and flip), the packing alone, and the
// allocations a frame.
//
//   WallpaperBenchmark [--short]
#include "BenchmarkArgs.h"
#include "D3DApplication/WallpaperRig.h"
#include "Utils/LiveAllocations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Takes a copy, so sorting leaves the caller's rounds in order. Needs at least one value; with an
// even count it gives the upper of the two middle ones, with 5 values the one at index 2.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Fractional seconds since start; callers divide by the frame count, and the output multiplies by
// 1e3 for milliseconds.
double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits until the device has done all the work handed to it: every timed loop ends with it, so
// neither side leaves frames queued (a bare Present runs up to three frames ahead).
void WaitForDevice(IDirect3DQuery9* pQuery)
{
    if (!pQuery)
        return;
    // The event is signalled once the device has passed this point. D3DGETDATA_FLUSH pushes queued
    // commands out, as otherwise the wait might not end; a result other than S_FALSE, an error
    // included, also leaves the loop.
    pQuery->Issue(D3DISSUE_END);
    while (pQuery->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
        Sleep(0);
}
} // namespace

int main(int argc, char** argv)
{
    int nFrames = 100, nRounds = 5;
    if (IsShortRun(argc, argv))
        nFrames = 5, nRounds = 1;
    const UINT uWidth = 1024, uHeight = 768;
    CWallpaperRig rig;
    if (!rig.Start(uWidth, uHeight))
    {
        std::printf("no wallpaper set-up on this device\n");
        return 1;
    }
    // Decides below which YUV packer is timed, so that it matches the byte order of this device's
    // target.
    const bool bRedFirst = rig.m_pRenderToDesktop->GetOverlayRenderer()->IsYuvRedFirst();
    std::printf("YUV pass: %s, target %s\n", rig.m_pOverlayPixelShader ? "on the graphics card" : "off (processor)",
                rig.m_OverlayFormat == D3DFMT_A8B8G8R8 ? "A8B8G8R8" : "A8R8G8B8");
    IDirect3DDevice9* pDevice = rig.m_pd3dDevice;
    IDirect3DSurface9* pBack = nullptr;
    pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    IDirect3DQuery9* pQuery = nullptr;
    if (FAILED(pDevice->CreateQuery(D3DQUERYTYPE_EVENT, &pQuery)))
        std::printf("no event query: loops end without waiting for the device\n");

    // One frame at 4 bytes a pixel, 3,145,728 bytes, and its packed form at 2 bytes a pixel,
    // 1,572,864. The processor loops work on these alone, without the device.
    std::vector<BYTE> frame(size_t(uWidth) * uHeight * 4, 0x5A);
    std::vector<BYTE> packed(size_t(uWidth) * uHeight * 2);
    // One value for each kept round goes into every list, in seconds a frame.
    std::vector<double> wallpaper, wallpaperOneCopy, present, presentSynced, pack, packYuv, convertRead, convert, clear, readBack, overlay;
    IDirect3DSurface9* pLockable = nullptr;
    rig.m_pWallpaperLockableTexture->GetSurfaceLevel(0, &pLockable);
    // Stays null when there is no YUV target; the pieces that need it are then skipped and print
    // as 0.000.
    IDirect3DSurface9* pOverlayTarget = nullptr;
    if (rig.m_pOverlayTargetTexture && rig.m_pOverlayTargetTexture->GetTexture())
        rig.m_pOverlayTargetTexture->GetTexture()->GetSurfaceLevel(0, &pOverlayTarget);
    // GetRenderTargetData may only queue the copy; the lock makes the processor wait until the
    // pixels have arrived. Call it only with an overlay target.
    auto readBackFrame = [&] {
        D3DLOCKED_RECT locked = {};
        pDevice->GetRenderTargetData(pOverlayTarget, pLockable);
        if (SUCCEEDED(pLockable->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            pLockable->UnlockRect();
    };
    unsigned uAllocations = 0;
    // Runs nRounds + 1 times: 6 passes normally, 2 in a short run.
    for (int nRound = 0; nRound <= nRounds; ++nRound) // round 0 warms up
    {
        Clock::time_point start = Clock::now();
        // Counts over the whole loop and is overwritten each round, so the printed figure is the
        // last round's total for nFrames frames, not a figure for one frame.
        const unsigned uBefore = GetAllocationCount();
        for (int i = 0; i < nFrames; ++i)
        {
            rig.DrawFrame(D3DCOLOR_XRGB(i & 0xFF, 40, 80));
            rig.RenderWallpaper();
        }
        WaitForDevice(pQuery);
        const double dWallpaper = Seconds(start) / nFrames;
        uAllocations = GetAllocationCount() - uBefore;

        // The same frames with one system-memory copy: each waits for its own read-back.
        IDirect3DTexture9* pPending = rig.m_pWallpaperPendingTexture;
        // Without a second copy the path has to finish each read-back within its own frame. The
        // pointer is kept in pPending and must be put back after the loop, or later rounds would
        // measure this case twice.
        rig.m_pWallpaperPendingTexture = nullptr;
        start = Clock::now();
        for (int i = 0; i < nFrames; ++i)
        {
            rig.DrawFrame(D3DCOLOR_XRGB(i & 0xFF, 40, 80));
            rig.RenderWallpaper();
        }
        WaitForDevice(pQuery);
        const double dWallpaperOneCopy = Seconds(start) / nFrames;
        rig.m_pWallpaperPendingTexture = pPending;
        // Nothing is left marked as pending, so the next round's two-copy loop does not begin with
        // a frame from an earlier one.
        rig.m_bWallpaperFramePending = false;

        // DrawFrame left the wallpaper's own target bound; the clears below have to hit the back
        // buffer that Present shows.
        pDevice->SetRenderTarget(0, pBack);
        start = Clock::now();
        for (int i = 0; i < nFrames; ++i)
        {
            pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(i & 0xFF, 40, 80), 1.0f, 0);
            pDevice->Present(nullptr, nullptr, nullptr, nullptr);
        }
        WaitForDevice(pQuery);
        const double dPresent = Seconds(start) / nFrames;
        start = Clock::now();
        for (int i = 0; i < nFrames; ++i)
        {
            pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(i & 0xFF, 40, 80), 1.0f, 0);
            pDevice->Present(nullptr, nullptr, nullptr, nullptr);
            // Waiting inside the loop keeps frames from overlapping, so this gives the full time
            // of one frame where the loop above gives the throughput.
            WaitForDevice(pQuery);
        }
        const double dPresentSynced = Seconds(start) / nFrames;

        // Rows are tightly packed: row 2 starts at byte 8192 of the frame and byte 4096 of the
        // packed output.
        start = Clock::now();
        for (int i = 0; i < nFrames; ++i)
            for (UINT y = 0; y < uHeight; ++y)
                OverlayRenderer::PackRowRgb(&frame[size_t(y) * uWidth * 4], &packed[size_t(y) * uWidth * 2],
                                            int(uWidth), true);
        const double dPack = Seconds(start) / nFrames;
        start = Clock::now();
        for (int i = 0; i < nFrames; ++i)
            for (UINT y = 0; y < uHeight; ++y)
                (bRedFirst ? OverlayRenderer::PackRowYuvRedFirst : OverlayRenderer::PackRowYuv)(
                    &frame[size_t(y) * uWidth * 4], &packed[size_t(y) * uWidth * 2], int(uWidth), true);
        const double dPackYuv = Seconds(start) / nFrames;
        double dConvertRead = 0.0, dReadBack = 0.0, dConvert = 0.0, dClear = 0.0;
        if (pOverlayTarget)
        {
            start = Clock::now();
            for (int i = 0; i < nFrames; ++i)
            {
                rig.DrawFrame(D3DCOLOR_XRGB(i & 0xFF, 40, 80));
                // Must follow DrawFrame, which binds the wallpaper's target itself; the order
                // reversed would send the pass to the wrong surface.
                pDevice->SetRenderTarget(0, pOverlayTarget);
                rig.ConvertWallpaperFrame();
                readBackFrame();
            }
            WaitForDevice(pQuery);
            dConvertRead = Seconds(start) / nFrames;
            // The same work without the read-back, so the query does the waiting. The difference
            // from the loop above is roughly the read-back's share.
            start = Clock::now();
            for (int i = 0; i < nFrames; ++i)
            {
                rig.DrawFrame(D3DCOLOR_XRGB(i & 0xFF, 40, 80));
                pDevice->SetRenderTarget(0, pOverlayTarget);
                rig.ConvertWallpaperFrame();
                WaitForDevice(pQuery);
            }
            dConvert = Seconds(start) / nFrames;
            // The baseline for the two loops above: subtracting it from the waited YUV pass leaves
            // the cost of the pass itself.
            start = Clock::now();
            for (int i = 0; i < nFrames; ++i)
            {
                rig.DrawFrame(D3DCOLOR_XRGB(i & 0xFF, 40, 80));
                WaitForDevice(pQuery);
            }
            dClear = Seconds(start) / nFrames;
            // Nothing is drawn here, so each pass copies the same finished target and times the
            // transfer alone.
            start = Clock::now();
            for (int i = 0; i < nFrames; ++i)
                readBackFrame();
            dReadBack = Seconds(start) / nFrames;
        }
        start = Clock::now();
        // Feeds the fixed system-memory frame, so no device read-back is part of this figure.
        for (int i = 0; i < nFrames; ++i)
            rig.m_pRenderToDesktop->Render(frame.data());
        const double dOverlay = Seconds(start) / nFrames;
        // The warm-up round runs every loop in full but its times are dropped, so first-use costs
        // stay out of the medians.
        if (nRound == 0)
            continue;
        convertRead.push_back(dConvertRead);
        convert.push_back(dConvert);
        clear.push_back(dClear);
        readBack.push_back(dReadBack);
        overlay.push_back(dOverlay);
        wallpaper.push_back(dWallpaper);
        wallpaperOneCopy.push_back(dWallpaperOneCopy);
        present.push_back(dPresent);
        presentSynced.push_back(dPresentSynced);
        pack.push_back(dPack);
        packYuv.push_back(dPackYuv);
    }
    // GetBackBuffer and GetSurfaceLevel each added a reference; these are given back while the
    // rig, and with it the device, still exists.
    pBack->Release();
    if (pQuery)
        pQuery->Release();
    pLockable->Release();
    if (pOverlayTarget)
        pOverlayTarget->Release();
    const double dWallpaper = Median(wallpaper), dPresent = Median(present);
    std::printf("frames per round: %d, rounds: %d (medians), %u x %u\n", nFrames, nRounds, uWidth, uHeight);
    std::printf("clear + RenderWallpaper: %8.3f ms/frame\n", dWallpaper * 1e3);
    std::printf("clear + RenderWallpaper, one read-back copy: %8.3f ms/frame\n", Median(wallpaperOneCopy) * 1e3);
    std::printf("clear + Present:         %8.3f ms/frame\n", dPresent * 1e3);
    std::printf("clear + Present, waiting for each frame: %8.3f ms/frame\n", Median(presentSynced) * 1e3);
    // Compares the two loops that wait only at their end: 3.0 ms against 2.0 ms would print 1.50.
    std::printf("ratio: %.2f (goal at most 1.5)\n", dWallpaper / dPresent);
    std::printf("clear + YUV pass + read-back: %8.3f ms/frame\n", Median(convertRead) * 1e3);
    std::printf("clear + YUV pass, waiting for each frame: %8.3f ms/frame\n", Median(convert) * 1e3);
    std::printf("clear, waiting for each frame: %8.3f ms/frame\n", Median(clear) * 1e3);
    std::printf("read-back alone:         %8.3f ms/frame\n", Median(readBack) * 1e3);
    std::printf("overlay lock, pack, flip: %7.3f ms/frame\n", Median(overlay) * 1e3);
    // The wallpaper's own path packs the YUV pass's output; RGB input is what is left without
    // "Overlay.psh", where the packing converts the colours too.
    std::printf("packing, YUV input:      %8.3f ms/frame (goal under 1.5)\n", Median(packYuv) * 1e3);
    std::printf("packing, RGB input (without \"Overlay.psh\"): %8.3f ms/frame\n", Median(pack) * 1e3);
    std::printf("allocations in the last round's wallpaper frames: %u\n", uAllocations);
    return 0;
}
