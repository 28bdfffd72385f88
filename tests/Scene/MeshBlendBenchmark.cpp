// Mesh-frame blending of a 10,000-vertex object, PreUpdate and the upload of its vertices, on
// Wine's device against a plain loop that blends the same snapshots straight into a locked
// dynamic buffer. Prints both times, their ratio (goal: at most 1.3), the buffer locks a blended
// frame makes (counted on the recording device; goal: one) and the allocations a frame makes.
#include "BenchmarkArgs.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "Engine/SoftwareMesh.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Scene/MeshTestSupport.h"
#include "Utils/LiveAllocations.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
const unsigned GridCells = 99; // 100 x 100 vertices
int Frames = 1000; // fewer for "--short"
const DWORD FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

ScenePack::Mesh GridMessage(float z)
{
    return MakeGridMessage(MakeGrid(GridCells, -1.0f, -1.0f, 2.0f, z));
}

// An object whose one mesh blends between two snapshots of the grid, playing 0 .. 1 s.
struct TBlendedObject
{
    TBlendedObject() : object("Shoal")
    {
        pMesh = new Mesh(GridMessage(0.0f), nullptr, &object, 0, false);
        pMesh->SetVisibilityTest(false);
        object.AddMesh(pMesh);
        pFrom = new SoftwareMesh(GridMessage(0.0f));
        pTo = new SoftwareMesh(GridMessage(1.0f));
        object.AddMeshFrame(0.0f, {pFrom});
        object.AddMeshFrame(1000.0f, {pTo});
        object.PlayMeshAnimation(0u, 1000u, 0.0f, 1.0f, -1, false);
    }
    // PreUpdate at a time of its own, then the upload the next draw would make.
    void Frame(int f)
    {
        object.GetMeshAnimationTimer()->SetTime(float(f % 100) * 0.01f);
        object.PreUpdate();
        pMesh->GetD3DVertexBuffer();
    }

    GeomObject object;
    Mesh* pMesh = nullptr;
    SoftwareMesh* pFrom = nullptr;
    SoftwareMesh* pTo = nullptr;
};

void CountLocks()
{
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    {
        TBlendedObject blended;
        blended.Frame(0);
        const size_t uBefore = device.m_pRecord->locks.size();
        for (int f = 1; f <= 10; ++f)
            blended.Frame(f);
        std::printf("buffer locks per blended frame: %.1f\n", double(device.m_pRecord->locks.size() - uBefore) / 10.0);
    }
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    CDeviceManager::GetInstance()->SetDevice(nullptr);
}

double TimeBlended(unsigned* pAllocations)
{
    TBlendedObject blended;
    blended.Frame(0);
    const unsigned uBefore = GetAllocationCount();
    const double dStart = Seconds();
    for (int f = 1; f <= Frames; ++f)
        blended.Frame(f);
    const double dSeconds = Seconds() - dStart;
    *pAllocations = GetAllocationCount() - uBefore;
    return dSeconds;
}

// The least a frame must do: blend positions and normals into a locked dynamic buffer.
double TimePlainLoop(IDirect3DDevice9* pDevice)
{
    const SoftwareMesh from(GridMessage(0.0f)), to(GridMessage(1.0f));
    const unsigned uVertices = from.GetVertexCount(), uStride = D3DXGetFVFVertexSize(FVF);
    IDirect3DVertexBuffer9* pBuffer = nullptr;
    if (FAILED(pDevice->CreateVertexBuffer(uVertices * uStride, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, FVF,
                                           D3DPOOL_DEFAULT, &pBuffer, nullptr)))
        return 0.0;
    const double dStart = Seconds();
    for (int f = 1; f <= Frames; ++f)
    {
        const float t = float(f % 100) * 0.01f, s = 1.0f - t;
        void* pData = nullptr;
        if (FAILED(pBuffer->Lock(0, 0, &pData, D3DLOCK_DISCARD)))
            break;
        const SoftwareMesh::TVertex* pA = from.GetVertices();
        const SoftwareMesh::TVertex* pB = to.GetVertices();
        for (unsigned i = 0; i < uVertices; ++i)
        {
            BYTE* pVertex = static_cast<BYTE*>(pData) + size_t(i) * uStride;
            const D3DXVECTOR3 position = pA[i].position * s + pB[i].position * t;
            const D3DXVECTOR3 normal = pA[i].normal * s + pB[i].normal * t;
            std::memcpy(pVertex, &position, sizeof(position));
            std::memcpy(pVertex + sizeof(position), &normal, sizeof(normal));
        }
        pBuffer->Unlock();
    }
    const double dSeconds = Seconds() - dStart;
    pBuffer->Release();
    return dSeconds;
}
}

int main(int argc, char** argv)
{
    if (IsShortRun(argc, argv))
        Frames = 10;
    CountLocks();
    CWineRenderDevice device;
    if (!device.Get())
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    unsigned uAllocations = 0;
    const double dBlended = TimeBlended(&uAllocations);
    const double dPlain = TimePlainLoop(device.Get());
    std::printf("%u vertices, %d frames\n", (GridCells + 1) * (GridCells + 1), Frames);
    std::printf("  PreUpdate and upload: %.1f us a frame\n", dBlended / Frames * 1e6);
    std::printf("  plain loop into a locked buffer: %.1f us a frame\n", dPlain / Frames * 1e6);
    std::printf("  ratio: %.2f (goal: at most 1.30)\n", dPlain > 0.0 ? dBlended / dPlain : 0.0);
    std::printf("  allocations per frame: %.3f\n", double(uAllocations) / Frames);
    return 0;
}
