// What texture maps and render targets cost a frame.
//
// Maps: 600 maps a frame, a third of them animated (half flip-books, half scrolling and turning),
// each through UpdateTransform, GetCurrentTexture and IsChanged, against a plain loop that builds
// the scrolling maps' matrices with D3DXMatrixTransformation from the same values. Render targets
// (on Wine's device, through the forwarding device that counts the calls): BeginScene and EndScene
// of a 256 x 128 target against the same device calls made by hand. Prints times, their ratio,
// device calls and the allocations of the timed part. Usage: MapBenchmark [rounds] (frames of
// maps and scene brackets of the target, 2000 unless given).
#include "Engine/DeviceManager.h"
#include "Engine/Map.h"
#include "Engine/RenderToTexture.h"
#include "Engine/Timer.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/WineDevice.h"
#include "Utils/LiveAllocations.h"

#include <d3dx9.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
const int MapCount = 600;
const float FrameStep = 0.04f;
char g_frames[4];

// The median of per-round ratios: one round the machine spent elsewhere moves it little.

TexTransform Moving(int i)
{
    TexTransform transform;
    transform.fRotationSpeed = 0.1f + 0.001f * float(i);
    transform.fCentreU = 0.5f;
    transform.fCentreV = 0.5f;
    transform.fScrollSpeedU = 0.05f + 0.0003f * float(i);
    transform.fScrollSpeedV = -0.02f;
    transform.fScaleU = 2.0f;
    transform.fScaleV = 1.0f;
    return transform;
}

struct TMapResult
{
    double dMaps;      // seconds a frame
    double dPlain;
    double dRatio;     // median of the frames' ratios
    unsigned uAllocations;
    unsigned uChanged;   // over the timed frames
};

TMapResult TimeMaps(int iFrames)
{
    std::vector<std::unique_ptr<DiffuseMap>> maps;
    std::vector<TexTransform> moving;
    for (int i = 0; i < MapCount; ++i)
    {
        maps.emplace_back(new DiffuseMap());
        DiffuseMap& map = *maps.back();
        const bool bAnimated = i % 3 == 0, bFlipBook = bAnimated && (i / 3) % 2 == 0;
        for (int f = 0; f < (bFlipBook ? 4 : 1); ++f)
            map.AddTexture(reinterpret_cast<IDirect3DBaseTexture9*>(&g_frames[f]));
        if (bFlipBook)
            map.SetFrameRate(8.0f);
        else if (bAnimated)
        {
            moving.push_back(Moving(i));
            map.SetTexTransform(moving.back(), 0.0f);
        }
    }
    GetGlobalTimer()->SetSpeed(FrameStep);
    TMapResult result = {};
    uintptr_t uSink = 0;
    float fSink = 0.0f;
    D3DXMATRIX matrix;
    // Frame by frame, the maps and then the plain loop, so that the machine's drift reaches both
    // alike; the first tenth of the frames warms up.
    const int iWarmUp = iFrames / 10;
    std::vector<double> ratios;
    ratios.reserve(size_t(iFrames + iWarmUp));
    unsigned uBefore = GetAllocationCount();
    for (int iFrame = 0; iFrame < iFrames + iWarmUp; ++iFrame)
    {
        if (iFrame == iWarmUp)
        {
            result = TMapResult();
            uBefore = GetAllocationCount();
        }
        double dStart = Seconds();
        GetGlobalTimer()->Update();
        for (const std::unique_ptr<DiffuseMap>& pMap : maps)
        {
            pMap->UpdateTransform();
            uSink += reinterpret_cast<uintptr_t>(pMap->GetCurrentTexture());
            result.uChanged += pMap->IsChanged() ? 1 : 0;
        }
        const double dMiddle = Seconds();
        const float t = FrameStep * float(iFrame + 1);
        for (const TexTransform& p : moving)
        {
            const D3DXVECTOR3 scaling(p.fScaleU, p.fScaleV, 0.0f), centre(p.fCentreU, p.fCentreV, 0.0f);
            const float fHalf = 0.5f * t * p.fRotationSpeed;
            const D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(fHalf), std::cos(fHalf));
            const D3DXVECTOR3 translation(t * p.fScrollSpeedU, t * p.fScrollSpeedV, 0.0f);
            D3DXMatrixTransformation(&matrix, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
            matrix._31 = matrix._41;
            matrix._32 = matrix._42;
            fSink += matrix._31;
        }
        const double dEnd = Seconds();
        result.dMaps += dMiddle - dStart;
        result.dPlain += dEnd - dMiddle;
        if (iFrame >= iWarmUp)
            ratios.push_back((dMiddle - dStart) / (dEnd - dMiddle));
    }
    result.uAllocations = GetAllocationCount() - uBefore;
    result.dRatio = Median(ratios);
    result.dMaps /= iFrames;
    result.dPlain /= iFrames;
    std::printf("  (checksums %u %g)\n", unsigned(uSink & 0xFFFFu), double(fSink));
    return result;
}

struct TTargetResult
{
    double dTarget;   // seconds a scene bracket
    double dByHand;
    double dRatio;    // median of the chunks' ratios
    unsigned uTargetCalls, uByHandCalls;
    unsigned uAllocations;
};

// The device calls of one scene bracket, as BeginScene and EndScene make them.
void BracketByHand(IDirect3DDevice9* pDevice, IDirect3DTexture9* pTexture, const D3DVIEWPORT9& viewport)
{
    D3DVIEWPORT9 saved;
    IDirect3DSurface9 *pTarget = nullptr, *pDepth = nullptr, *pLevel = nullptr;
    pDevice->GetViewport(&saved);
    pDevice->GetRenderTarget(0, &pTarget);
    pDevice->GetDepthStencilSurface(&pDepth);
    pTexture->GetSurfaceLevel(0, &pLevel);
    pDevice->SetRenderTarget(0, pLevel);
    pDevice->SetDepthStencilSurface(nullptr);
    pLevel->Release();
    pDevice->SetViewport(&viewport);
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    pDevice->SetRenderTarget(0, pTarget);
    pDevice->SetDepthStencilSurface(pDepth);
    pTarget->Release();
    if (pDepth)
        pDepth->Release();
    pDevice->SetViewport(&saved);
}

bool TimeTarget(int iBrackets, TTargetResult& result)
{
    CWineDevice wine;
    if (!wine.Create(256, 256))
        return false;
    CForwardingDevice* pDevice = new CForwardingDevice(wine.m_pDevice);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(pDevice);
    bool bDone = false;
    {
        CRenderToTexture target;
        IDirect3DTexture9* pOwn = nullptr;
        if (SUCCEEDED(target.Create(pDevice, false, 256, 128, false)) &&
            SUCCEEDED(pDevice->CreateTexture(256, 128, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                             &pOwn, nullptr)))
        {
            const D3DVIEWPORT9 viewport = {0, 0, 256, 128, 0.0f, 1.0f};
            for (int i = 0; i < 100; ++i)
            {
                target.BeginScene();
                target.EndScene();
                BracketByHand(pDevice, pOwn, viewport);
            }
            // Chunks of both in turn, so that the device's own drift reaches both alike.
            const int iChunk = 100;
            pDevice->ClearCounts();
            unsigned uByHandCalls = 0;
            std::vector<double> ratios;
            ratios.reserve(size_t(iBrackets / iChunk + 1));
            const unsigned uBefore = GetAllocationCount();
            for (int iDone = 0; iDone < iBrackets; iDone += iChunk)
            {
                const int iCount = iBrackets - iDone < iChunk ? iBrackets - iDone : iChunk;
                double dStart = Seconds();
                for (int i = 0; i < iCount; ++i)
                {
                    target.BeginScene();
                    target.EndScene();
                }
                const double dMiddle = Seconds();
                const unsigned uCalls = pDevice->m_uCalls;
                for (int i = 0; i < iCount; ++i)
                    BracketByHand(pDevice, pOwn, viewport);
                const double dEnd = Seconds();
                result.dTarget += dMiddle - dStart;
                result.dByHand += dEnd - dMiddle;
                ratios.push_back((dMiddle - dStart) / (dEnd - dMiddle));
                uByHandCalls += pDevice->m_uCalls - uCalls;
            }
            result.uAllocations = GetAllocationCount() - uBefore;
            result.dRatio = Median(ratios);
            result.uByHandCalls = uByHandCalls;
            result.uTargetCalls = pDevice->m_uCalls - uByHandCalls;
            result.dTarget /= iBrackets;
            result.dByHand /= iBrackets;
            bDone = target.IsValid();
        }
        if (pOwn)
            pOwn->Release();
    }
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    pDevice->Release();
    return bDone;
}
} // namespace

int main(int argc, char** argv)
{
    EnableFixedStepTimer();
    const int iRounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (iRounds <= 0)
    {
        std::printf("usage: MapBenchmark [rounds]\n");
        return 1;
    }

    const TMapResult maps = TimeMaps(iRounds);
    std::printf("%d maps a frame (%d animated), %d frames\n", MapCount, MapCount / 3, iRounds);
    std::printf("  maps: %.2f us a frame, plain D3DXMatrixTransformation loop over the %d moving maps: %.2f us: "
                "median ratio %.2f\n",
                maps.dMaps * 1e6, MapCount / 6, maps.dPlain * 1e6, maps.dRatio);
    std::printf("  allocations in the timed frames: %u; changed answers a frame: %.1f\n", maps.uAllocations,
                double(maps.uChanged) / iRounds);

    TTargetResult target = {};
    if (!TimeTarget(iRounds, target))
    {
        std::printf("render target: no Direct3D 9 device or target\n");
        return 2;
    }
    std::printf("256 x 128 render target, %d scene brackets\n", iRounds);
    std::printf("  BeginScene + EndScene: %.2f us, the same calls by hand: %.2f us: median ratio %.2f\n", target.dTarget * 1e6,
                target.dByHand * 1e6, target.dRatio);
    std::printf("  device calls: %u against %u by hand; allocations: %u\n", target.uTargetCalls, target.uByHandCalls,
                target.uAllocations);
    return 0;
}
