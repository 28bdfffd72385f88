// What the debug overlay costs a frame on Wine's device (through the forwarding device that
// counts the calls). Empty: a frame that asks the overlay to draw with nothing queued against the
// same frame without the overlay. Loaded: 2,000 lines, 200 triangles, 50 labels, 20 console lines
// and 2 graphs queued, drawn and cleared, against the same primitives (and text quads) sent with
// DrawPrimitiveUP from ready arrays in the plainest loop. Prints times, their median ratio,
// device calls and allocations a frame once warm. Usage: DebugOverlayBenchmark [rounds] (200
// unless given).
#include "Engine/DebugInfo.h"
#include "Engine/DeviceManager.h"
#include "Engine/Timer.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/WineDevice.h"
#include "Utils/LiveAllocations.h"

#include <d3dx9.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{

const int Lines = 2000, Triangles = 200, Labels = 50, ConsoleLines = 20, GraphWidth = 100;

// Queues one frame's load through the overlay's own add calls and draws nothing. Render must
// follow to show it and Clear to empty it, or the next frame's load would pile up on this one. The
// graph values are the exception: Clear keeps them.
void QueueLoad(CDebugInfo& debug)
{
    const D3DXCOLOR red(1, 0, 0, 1), green(0, 1, 0, 0.5f), white(1, 1, 1, 1);
    // Lays the lines out in 50 rows of 40 around the origin. For i = 41 the line runs from (-19,
    // -24, 0) to (-18.5, -23.5, 1).
    for (int i = 0; i < Lines; ++i)
    {
        const D3DXVECTOR3 from(float(i % 40) - 20, float(i / 40) - 25, 0), to(from.x + 0.5f, from.y + 0.5f, 1);
        debug.AddLine(&from, &to, &red);
    }
    for (int i = 0; i < Triangles; ++i)
    {
        const D3DXVECTOR3 a(float(i % 20) - 10, float(i / 20) - 5, 0), b(a.x + 1, a.y, 0), c(a.x, a.y + 1, 0);
        debug.AddTriangle(&a, &b, &c, &green);
    }
    for (int i = 0; i < Labels; ++i)
    {
        // Ten columns by five rows, 4 units apart: x runs from -20 to 16 and y from -10 to 6. The
        // text below has ten characters with its line break, which main counts on when it sizes
        // the plain text array.
        const D3DXVECTOR3 at(float(i % 10) * 4 - 20, float(i / 10) * 4 - 10, 0);
        debug.AddLabel(&at, "Label\nline", &white, 1.0f);
    }
    for (int i = 0; i < ConsoleLines; ++i)
        debug.AddConsoleLine("console line of the benchmark");
    debug.AddGraphValue(1.0f, "fps");
    debug.AddGraphValue(2.0f, "load");
    debug.DrawGraph(10, 300, GraphWidth, 40, "fps", 1.0f, &red, &white);
    debug.DrawGraph(10, 350, GraphWidth, 40, "load", 1.0f, &green, &white);
}

// Times are medians in seconds, turned into microseconds only when printed. The base call count is
// filled for the loaded case alone.
struct TResult
{
    double dWith = 0, dWithout = 0, dRatio = 0;
    unsigned uCalls = 0, uBaseCalls = 0, uAllocations = 0;
};
}

int main(int argc, char** argv)
{
    EnableFixedStepTimer();
    // atoi gives 0 for text that is no number, so a word, 0 and a negative count all end at the
    // usage line with exit code 1.
    const int iRounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (iRounds <= 0)
    {
        std::printf("usage: DebugOverlayBenchmark [rounds]\n");
        return 1;
    }
    CWineDevice wine;
    if (!wine.Create(512, 512))
    {
        std::printf("no Direct3D 9 device\n");
        return 2;
    }
    // The manager hands out the counting device, so the calls the overlay makes through it are
    // counted along with those made here directly. The device has to outlive the overlay made
    // further down and is released at the end of main.
    CForwardingDevice* pDevice = new CForwardingDevice(wine.m_pDevice);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(pDevice);
    D3DXMATRIX view, projection;
    // From 60 units away with a field of 1 radian, about 32 units show above and below the origin,
    // which takes in the rows of QueueLoad from -25 to 25.
    const D3DXVECTOR3 eye(0, 0, -60), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 200.0f);
    pManager->SetTransform(D3DTS_VIEW, &view);
    pManager->SetTransform(D3DTS_PROJECTION, &projection);
    // The block below ends the overlay's life before the manager releases its objects and lets go
    // of the device.
    int iResult = 0;
    {
        CDebugInfo debug;
        debug.SetConsoleArea(300, 10, 12);
        struct TQuad
        {
            float x, y, z, rhw;
            DWORD colour;
        };
        const TQuad base[3] = {{0, 0, 0, 1, 0xFF0000FF}, {8, 0, 0, 1, 0xFF0000FF}, {0, 8, 0, 1, 0xFF0000FF}};
        // Opens the scene and draws one small triangle, so both sides of a comparison start from
        // the same non-empty frame. It leaves the scene open for the caller's own drawing; finish
        // must close it.
        auto frame = [&]() {
            pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            pDevice->BeginScene();
            pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, base, sizeof(TQuad));
        };
        auto finish = [&]() {
            pDevice->EndScene();
            // Waits for the frame, so that each timing holds its own drawing.
            IDirect3DSurface9* pBack = nullptr;
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
            {
                if (SUCCEEDED(pBack->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
                    pBack->UnlockRect();
                // GetBackBuffer adds a reference, which would pile up once a frame without this.
                pBack->Release();
            }
        };

        // Empty overlay against none.
        TResult empty;
        std::vector<double> ratios, emptyWith, emptyWithout, loadedWith, loadedWithout;
        // Each round times the two kinds of frame one after the other and keeps their ratio, so a
        // slow spell of the machine tends to weigh on both sides.
        for (int round = 0; round < iRounds; ++round)
        {
            double t0 = Seconds();
            frame();
            finish();
            const double dWithout = Seconds() - t0;
            pDevice->ClearCounts();
            t0 = Seconds();
            frame();
            // Read after the common frame, so that the difference holds just what Render and Clear
            // send.
            const unsigned uBefore = pDevice->m_uCalls;
            debug.Render();
            debug.Clear();
            // The largest count is kept, so a single call in a single round is enough to show up
            // and fail the run.
            empty.uCalls = std::max(empty.uCalls, pDevice->m_uCalls - uBefore);
            finish();
            const double dWith = Seconds() - t0;
            emptyWith.push_back(dWith);
            emptyWithout.push_back(dWithout);
            ratios.push_back(dWith / dWithout);
        }
        empty.dRatio = Median(ratios);
        empty.dWith = Median(emptyWith);
        empty.dWithout = Median(emptyWithout);

        // Loaded overlay against the plain loop over ready arrays. Warm means the graphs at their
        // cap: until then each frame's value grows them and the bars they draw.
        for (size_t i = 0; i <= CDebugInfo::MaxGraphValues; ++i)
        {
            debug.AddGraphValue(1.0f, "fps");
            debug.AddGraphValue(2.0f, "load");
        }
        QueueLoad(debug);
        debug.Render();
        // Must be read between Render and Clear, while the text is still queued. The label texts
        // are added by hand: 50 labels of ten characters make 500.
        const unsigned uCharacters = debug.GetText().GetQueuedCharacters() + 10 * Labels;
        debug.Clear();
        std::vector<DebugVertex> lineVertices(size_t(2 * Lines)), triangleVertices(size_t(3 * Triangles));
        // Two graphs, each of 98 bars (100 less 2) and four frame lines, make 204 lines or 408
        // vertices.
        std::vector<DebugScreenVertex> screenVertices(size_t(2 * (2 * (GraphWidth - 2) + 8)));
        // Two triangles a character, hence six vertices here and twice the character count as
        // primitives in the draw call.
        std::vector<TQuad> textVertices(size_t(6 * uCharacters));
        for (size_t i = 0; i < lineVertices.size(); ++i)
            lineVertices[i] = DebugVertex{float(i % 80) - 20, float(i / 80) - 25, float(i % 2), 0xFFFF0000};
        for (size_t i = 0; i < triangleVertices.size(); ++i)
            triangleVertices[i] = DebugVertex{float(i % 60) / 3 - 10, float(i / 60) - 5, 0, 0x8000FF00};
        for (size_t i = 0; i < screenVertices.size(); ++i)
            screenVertices[i] = DebugScreenVertex{float(i % 100), 300 + float(i % 2) * 20, 0, 1, 0xFFFFFFFF};
        for (size_t i = 0; i < textVertices.size(); ++i)
            textVertices[i] = TQuad{300 + float(i % 300), 10 + float(i % 3) * 8, 0, 1, 0xFFFFFFFF};
        TResult loaded;
        ratios.clear();
        // Rounds -2 and -1 run the same work but are not recorded.
        for (int round = -2; round < iRounds; ++round)
        {
            double t0 = Seconds();
            frame();
            const unsigned uBaseBefore = pDevice->m_uCalls;
            // Identity world, no lighting, no texture and the diffuse colour alone: the vertices
            // show where and in the colour they were filled with.
            D3DXMATRIX identity;
            D3DXMatrixIdentity(&identity);
            pDevice->SetTransform(D3DTS_WORLD, &identity);
            pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
            pDevice->SetTexture(0, nullptr);
            pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            pDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
            pDevice->SetFVF(DebugVertex::FVF);
            pDevice->DrawPrimitiveUP(D3DPT_LINELIST, Lines, lineVertices.data(), sizeof(DebugVertex));
            pDevice->SetFVF(DebugScreenVertex::FVF);
            pDevice->DrawPrimitiveUP(D3DPT_LINELIST, UINT(screenVertices.size() / 2), screenVertices.data(),
                                     sizeof(DebugScreenVertex));
            pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            pDevice->SetFVF(DebugVertex::FVF);
            pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, Triangles, triangleVertices.data(), sizeof(DebugVertex));
            pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
            pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2 * uCharacters, textVertices.data(), sizeof(TQuad));
            // Switched off again so that the overlay's frame, which comes next, does not start
            // with blending on.
            pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            const unsigned uBaseCalls = pDevice->m_uCalls - uBaseBefore;
            finish();
            const double dPlain = Seconds() - t0;

            const unsigned uAllocations = GetAllocationCount();
            t0 = Seconds();
            frame();
            const unsigned uBefore = pDevice->m_uCalls;
            QueueLoad(debug);
            debug.Render();
            debug.Clear();
            const unsigned uCalls = pDevice->m_uCalls - uBefore;
            finish();
            const double dOverlay = Seconds() - t0;
            if (round < 0)
                continue;  // warming: buffers grow, text queues reach their size
            // Read before the push_back calls below, so the growth of the benchmark's own vectors
            // is not charged to the overlay.
            loaded.uAllocations = std::max(loaded.uAllocations, GetAllocationCount() - uAllocations);
            // The last round's counts are the ones printed, unlike the allocations, where the
            // largest is kept.
            loaded.uCalls = uCalls;
            loaded.uBaseCalls = uBaseCalls;
            loadedWith.push_back(dOverlay);
            loadedWithout.push_back(dPlain);
            ratios.push_back(dOverlay / dPlain);
        }
        loaded.dRatio = Median(ratios);
        loaded.dWith = Median(loadedWith);
        loaded.dWithout = Median(loadedWithout);

        std::printf("debug overlay on Wine's device, %d rounds\n", iRounds);
        std::printf("  empty overlay: %.2f us a frame (median), no overlay: %.2f us: median ratio %.3f; overlay device calls: %u\n",
                    empty.dWith * 1e6, empty.dWithout * 1e6, empty.dRatio, empty.uCalls);
        std::printf("  loaded (%d lines, %d triangles, %d labels, %d console lines, 2 graphs): %.2f us a frame "
                    "(queue, draw, clear), plain DrawPrimitiveUP loop: %.2f us: median ratio %.2f\n",
                    Lines, Triangles, Labels, ConsoleLines, loaded.dWith * 1e6,
                    loaded.dWithout * 1e6, loaded.dRatio);
        std::printf("  device calls a frame: %u against %u plain; allocations a frame once warm: %u\n", loaded.uCalls,
                    loaded.uBaseCalls, loaded.uAllocations);
        // Only device calls from an empty overlay fail the run, with exit code 3; the times and
        // ratios are for reading and decide nothing.
        iResult = empty.uCalls == 0 ? 0 : 3;
    }
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    pDevice->Release();
    // The short ctest form matches this line (a pass pattern alone would not see the exit code).
    if (iResult == 0)
        std::printf("benchmark complete\n");
    return iResult;
}
