// A particle system of about 10,000 live particles (births and deaths every frame) updated by
// 1/60 s and drawn, against a plain loop that fills the same vertex array from corners computed
// beforehand and draws it once. The CPU part (update and vertex building, timed on a recording
// device whose draws cost nothing) and the draw (Wine's device) are timed apart; their ratios
// have the goal of at most 1.5. Also printed: the device calls of one frame by name beside the
// plain loop's two, and the allocations a frame (goal: none). "--short" runs a few frames.
#include "BenchmarkArgs.h"
#include "Engine/DeviceManager.h"
#include "Engine/Map.h"
#include "Engine/ParticleSystem.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Utils/LiveAllocations.h"

#include <d3dx9.h>
#include <windows.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
const float c_fStep = 1.0f / 60.0f;

D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

// The recording device with draws that cost nothing unless a copy of the vertices is asked for.
class CFreeDrawDevice : public CRecordingDevice
{
public:
    bool m_bKeepVertices = false;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT uMin, UINT uVertices, UINT uPrims,
                                                     const void* pIndices, D3DFORMAT format, const void* pData,
                                                     UINT uStride) override
    {
        if (!m_bKeepVertices)
            return D3D_OK;
        return CRecordingDevice::DrawIndexedPrimitiveUP(type, uMin, uVertices, uPrims, pIndices, format, pData,
                                                        uStride);
    }
};

// 2000 a second living 5.05 s: 33 births a frame and as many deaths, about 10,000 live.
std::unique_ptr<ParticleSystem> MakeSystem(IDirect3DDevice9* pDevice, IDirect3DBaseTexture9* pTexture)
{
    std::unique_ptr<ParticleSystem> p(new ParticleSystem(pDevice, "benchmark.dds", 2000.0f, Translation(0, 0, 50),
                                                         Translation(0, 0, 1), Translation(0, 0, -0.2f), 5.05f,
                                                         0.5f, 0.0f));
    p->SetParticleSize(2);
    p->SetNoiseStartPos(20.0f, 20.0f, 5.0f);
    p->SetNoiseStartVel(1.0f, 1.0f, 1.0f);
    p->SetTimes(5.05f, 0.5f, 0.0f, true);
    p->GetMap()->AddTexture(pTexture);
    for (int i = 0; i < 6 * 60; ++i)
        p->Update(c_fStep);
    return p;
}

void SetCamera()
{
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0.0f, -80.0f, 50.0f), at(0.0f, 0.0f, 50.0f), up(0.0f, 0.0f, 1.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 1000.0f);
    CDeviceManager::GetInstance()->SetTransform(D3DTS_VIEW, &view);
    CDeviceManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &projection);
}

// Frames of update and drawing; the seconds they took.
double TimeSystem(ParticleSystem& system, int iFrames, unsigned* pAllocations)
{
    const unsigned uBefore = GetAllocationCount();
    const double dStart = Seconds();
    for (int f = 0; f < iFrames; ++f)
    {
        system.Update(c_fStep);
        system.Render();
    }
    const double dSeconds = Seconds() - dStart;
    if (pAllocations)
        *pAllocations = GetAllocationCount() - uBefore;
    return dSeconds;
}

struct TVertex
{
    float x, y, z, nx, ny, nz, u, v;
};

// The plain loop: the corners the system drew last (the recording device's copy of its vertices)
// kept, copied into the array each frame; with a device it also sets the format and draws once.
struct TPlainLoop
{
    explicit TPlainLoop(const CRecordingDevice& drawn)
    {
        const size_t uVertices = drawn.m_lastUserVertices.size() / sizeof(TVertex);
        const TVertex* pDrawn = reinterpret_cast<const TVertex*>(drawn.m_lastUserVertices.data());
        for (size_t i = 0; i < uVertices; ++i)
            corners.emplace_back(pDrawn[i].x, pDrawn[i].y, pDrawn[i].z);
        vertices.resize(corners.size());
        const unsigned n = unsigned(corners.size() / 4);
        for (unsigned k = 0; k < n; ++k)
            for (WORD w : {0, 1, 2, 3, 2, 1})
                indices.push_back(WORD(4 * k + w));
    }
    double Time(IDirect3DDevice9* pDevice, int iFrames)
    {
        static const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        const double dStart = Seconds();
        for (int f = 0; f < iFrames; ++f)
        {
            for (size_t i = 0; i < corners.size(); ++i)
                vertices[i] = {corners[i].x, corners[i].y, corners[i].z, 0, 0, 1, uv[i & 3][0], uv[i & 3][1]};
            if (pDevice)
            {
                pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
                pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(vertices.size()),
                                                UINT(indices.size() / 3), indices.data(), D3DFMT_INDEX16,
                                                vertices.data(), sizeof(TVertex));
            }
        }
        return Seconds() - dStart;
    }
    std::vector<D3DXVECTOR3> corners;
    std::vector<TVertex> vertices;
    std::vector<WORD> indices;
};

// The device calls of one frame, by name, on a recording device that lists every call.
void PrintDeviceCalls(ParticleSystem& system)
{
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    SetCamera();
    system.Update(c_fStep);
    system.Render(); // the caches settle
    device.MarkDestroyed();
    system.Update(c_fStep);
    system.Render();
    std::map<std::string, unsigned> calls;
    for (const std::string& strCall : device.CallsAfterDestroyed())
        ++calls[strCall];
    std::printf("device calls a frame: %u (plain loop: 2, SetFVF and DrawIndexedPrimitiveUP)\n",
                unsigned(device.CallsAfterDestroyed().size()));
    for (const auto& entry : calls)
        std::printf("  %-24s %u\n", entry.first.c_str(), entry.second);
    CDeviceManager::GetInstance()->SetDevice(nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    const int iFrames = IsShortRun(argc, argv) ? 5 : 600;
    CWineRenderDevice wine(256, 256);
    IDirect3DDevice9* pWine = wine.Get();
    if (!pWine)
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    IDirect3DTexture9* pTexture = nullptr;
    if (FAILED(D3DXCreateTexture(pWine, 16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture)))
    {
        std::printf("no texture\n");
        return 1;
    }

    // CPU: the recording device takes the draw for nothing.
    CFreeDrawDevice recording;
    CDeviceManager::GetInstance()->SetDevice(&recording);
    SetCamera();
    std::unique_ptr<ParticleSystem> pCpu = MakeSystem(&recording, pTexture);
    TimeSystem(*pCpu, 5, nullptr);
    unsigned uAllocations = 0;
    const double dSystemCpu = TimeSystem(*pCpu, iFrames, nullptr);
    double dUpdate = Seconds();
    for (int f = 0; f < iFrames; ++f)
        pCpu->Update(c_fStep);
    dUpdate = Seconds() - dUpdate;
    double dRender = Seconds();
    for (int f = 0; f < iFrames; ++f)
        pCpu->Render();
    dRender = Seconds() - dRender;
    recording.m_bKeepVertices = true;
    pCpu->Render();
    TPlainLoop plain(recording);
    plain.Time(nullptr, 5);
    const double dPlainCpu = plain.Time(nullptr, iFrames);
    const unsigned uLive = pCpu->GetParticleCount();
    PrintDeviceCalls(*pCpu);

    // Wine: the whole frame, the draw being what the CPU part does not explain.
    CDeviceManager::GetInstance()->SetDevice(pWine);
    SetCamera();
    CDeviceManager::GetInstance()->SetRenderState(D3DRS_LIGHTING, FALSE);
    std::unique_ptr<ParticleSystem> pWineSystem = MakeSystem(pWine, pTexture);
    auto frames = [&](const std::function<void()>& draw) {
        const double dStart = Seconds();
        for (int f = 0; f < iFrames; ++f)
        {
            pWine->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            pWine->BeginScene();
            draw();
            pWine->EndScene();
            pWine->Present(nullptr, nullptr, nullptr, nullptr);
        }
        return Seconds() - dStart;
    };
    frames([] {});
    const double dEmpty = frames([] {});
    const unsigned uBefore = GetAllocationCount();
    const double dSystemWine = frames([&] {
        pWineSystem->Update(c_fStep);
        pWineSystem->Render();
    });
    uAllocations = GetAllocationCount() - uBefore;
    // The plain draw under the states the system draws with, set once.
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pWine->SetTexture(0, pTexture);
    const double dPlainWine = frames([&] { plain.Time(pWine, 1); });
    const double dSystemDraw = dSystemWine - dEmpty - dSystemCpu;
    const double dPlainDraw = dPlainWine - dEmpty - dPlainCpu;

    auto us = [&](double d) { return d / iFrames * 1e6; };
    std::printf("%u live particles, %d frames of 1/60 s\n", uLive, iFrames);
    std::printf("  CPU: system update and vertices %.1f us a frame, plain loop %.1f us, ratio %.2f (goal: at most 1.50)\n",
                us(dSystemCpu), us(dPlainCpu), dPlainCpu > 0.0 ? dSystemCpu / dPlainCpu : 0.0);
    std::printf("       update alone %.1f us, vertices and device calls alone %.1f us\n", us(dUpdate), us(dRender));
    std::printf("  draw on Wine: system %.1f us a frame, plain loop %.1f us, ratio %.2f (goal: at most 1.50)\n",
                us(dSystemDraw), us(dPlainDraw), dPlainDraw > 0.0 ? dSystemDraw / dPlainDraw : 0.0);
    std::printf("  (the plain loop draws the system's last vertices under the system's states)\n");
    std::printf("  frames with clear and present: empty %.1f us, system %.1f us, plain %.1f us\n", us(dEmpty),
                us(dSystemWine), us(dPlainWine));
    std::printf("  allocations per frame on Wine's device: %.3f\n", double(uAllocations) / iFrames);
    pWineSystem.reset();
    pCpu.reset();
    pTexture->Release();
    return 0;
}
