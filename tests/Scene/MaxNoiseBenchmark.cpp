// MaxNoiseModifier on a 10,000-vertex mesh, its run and the upload of the vertices, on Wine's
// device against a plain loop that writes the same noise samples straight into a locked dynamic
// buffer. Prints both times, their ratio (goal: at most 1.3), the buffer locks a frame makes
// (counted on the recording device; goal: one) and the allocations a frame makes (goal: none).
// An argument gives the frames (the ctest form runs a few).
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/MaxNoiseModifier.h"
#include "Engine/Mesh.h"
#include "Engine/PerlinNoise.h"
#include "Engine/Timer.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Scene/MeshTestSupport.h"
#include "Utils/LiveAllocations.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
const unsigned GridCells = 99;  // 100 x 100 vertices
const float Scale = 0.7f, Speed = 1.0f, TimeOffset = 0.3f;
const D3DXVECTOR3 Strength(0.05f, 0.05f, 0.05f);

ScenePack::Mesh GridMessage()
{
    return MakeGridMessage(MakeGrid(GridCells, -1.0f, -1.0f, 2.0f, 0.0f));
}

// A weed of one grid mesh under the modifier; a frame steps the clock, runs the modifier and
// makes the upload the next draw would make.
struct TNoisyObject
{
    TNoisyObject() : object("Weed")
    {
        pMesh = new Mesh(GridMessage(), nullptr, &object, 0, false);
        pMesh->SetVisibilityTest(false);
        pMesh->SetUseMaterial(false);
        object.AddMesh(pMesh);
        modifier.SetParameters(Scale, Speed, TimeOffset, Strength, false);
    }
    void Frame()
    {
        GetGlobalTimer()->Update();
        modifier.Apply(&object);
        pMesh->UpdateVertexBuffer(false);
        pMesh->GetD3DVertexBuffer();
    }

    GeomObject object;
    Mesh* pMesh = nullptr;
    MaxNoiseModifier modifier;
};

void CountLocks()
{
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    {
        TNoisyObject noisy;
        noisy.Frame();
        const size_t uBefore = device.m_pRecord->locks.size();
        for (int f = 0; f < 10; ++f)
            noisy.Frame();
        std::printf("buffer locks per frame: %.1f\n", double(device.m_pRecord->locks.size() - uBefore) / 10.0);
    }
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    CDeviceManager::GetInstance()->SetDevice(nullptr);
}

double TimeModifier(int iFrames, unsigned* pAllocations)
{
    TNoisyObject noisy;
    noisy.Frame();
    const unsigned uBefore = GetAllocationCount();
    const double dStart = Seconds();
    for (int f = 0; f < iFrames; ++f)
        noisy.Frame();
    const double dSeconds = Seconds() - dStart;
    *pAllocations = GetAllocationCount() - uBefore;
    return dSeconds;
}

// The least a frame must do: the same three samples a vertex, from rest positions kept beside
// the loop, written as positions into a locked dynamic buffer of the modifier's vertex format.
double TimePlainLoop(IDirect3DDevice9* pDevice, int iFrames)
{
    const TGrid grid = MakeGrid(GridCells, -1.0f, -1.0f, 2.0f, 0.0f);
    const DWORD dwFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;
    const unsigned uVertices = unsigned(grid.vertices.size()), uStride = D3DXGetFVFVertexSize(dwFVF);
    std::vector<D3DXVECTOR3> rest;
    for (const TVertex112& v : grid.vertices)
        rest.emplace_back(v.x, v.y, v.z);
    IDirect3DVertexBuffer9* pBuffer = nullptr;
    if (FAILED(pDevice->CreateVertexBuffer(uVertices * uStride, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, dwFVF,
                                           D3DPOOL_DEFAULT, &pBuffer, nullptr)))
        return 0.0;
    float fPhase = 0.0f;
    const double dStart = Seconds();
    for (int f = 0; f < iFrames; ++f)
    {
        GetGlobalTimer()->Update();
        fPhase += float(GetGlobalTimer()->GetFrameTime()) * Speed;
        const float t = TimeOffset + fPhase;
        void* pData = nullptr;
        if (FAILED(pBuffer->Lock(0, 0, &pData, D3DLOCK_DISCARD)))
            break;
        for (unsigned i = 0; i < uVertices; ++i)
        {
            const D3DXVECTOR3& r = rest[i];
            const float px = Scale * r.x, py = Scale * r.y, pz = Scale * r.z;
            const float p[3] = {r.x + PerlinNoise3(py, pz, t) * Strength.x, r.y + PerlinNoise3(px, pz, t) * Strength.y,
                                r.z + PerlinNoise3(px, py, t) * Strength.z};
            std::memcpy(static_cast<BYTE*>(pData) + size_t(i) * uStride, p, sizeof(p));
        }
        pBuffer->Unlock();
    }
    const double dSeconds = Seconds() - dStart;
    pBuffer->Release();
    return dSeconds;
}
}  // namespace

int main(int argc, char** argv)
{
    const int iFrames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    // Every frame one step of a 60 Hz clock (the program runs on the fixed-step clock), so that
    // the modifier runs every frame.
    GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    CountLocks();
    CWineRenderDevice device;
    if (!device.Get())
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    unsigned uAllocations = 0;
    const double dModifier = TimeModifier(iFrames, &uAllocations);
    const double dPlain = TimePlainLoop(device.Get(), iFrames);
    std::printf("%u vertices, %d frames\n", (GridCells + 1) * (GridCells + 1), iFrames);
    std::printf("  modifier and upload: %.1f us a frame\n", dModifier / iFrames * 1e6);
    std::printf("  plain loop into a locked buffer: %.1f us a frame\n", dPlain / iFrames * 1e6);
    std::printf("  ratio: %.2f (goal: at most 1.30)\n", dPlain > 0.0 ? dModifier / dPlain : 0.0);
    std::printf("  allocations per frame: %.3f\n", double(uAllocations) / iFrames);
    return 0;
}
