// Drawing cost of pooled meshes on the recording device: 80 meshes of ten objects drawn through
// one-pass materials, then with materials off, frame after frame. Prints the device calls a mesh
// costs, the time a frame takes and the allocations a frame makes after the first (which uploads
// the pools).
#include "BenchmarkArgs.h"
#include "Engine/DeviceManager.h"
#include "Engine/Effect.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Scene/MeshTestSupport.h"
#include "Utils/LiveAllocations.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
const int Objects = 10;
const int MeshesPerObject = 8;
int Frames = 2000; // fewer for "--short"

struct TCounts
{
    unsigned uStates = 0, uBindings = 0, uDraws = 0;
    TCounts& operator+=(const TCounts& other)
    {
        uStates += other.uStates;
        uBindings += other.uBindings;
        uDraws += other.uDraws;
        return *this;
    }
};

// One frame's device calls. The device's lists are emptied after each frame, keeping their room,
// so that from the second frame on the device allocates nothing itself.
TCounts RenderFrame(CRecordingDevice& device, const std::vector<Mesh*>& meshes)
{
    for (Mesh* pMesh : meshes)
        pMesh->Render(&device);
    TCounts counts;
    counts.uStates = device.GetStateCalls();
    counts.uBindings = device.m_uBindings;
    counts.uDraws = device.m_uDraws;
    device.ClearCounts();
    device.m_drawBindings.clear();
    return counts;
}

// Frames of all meshes after a first one that uploads the pools and gives the recording device's
// lists their room.
void Measure(CRecordingDevice& device, const std::vector<Mesh*>& meshes, bool bMaterials)
{
    RenderFrame(device, meshes);
    const unsigned uAllocationsBefore = GetAllocationCount();
    TCounts total;
    const double dStart = Seconds();
    for (int f = 0; f < Frames; ++f)
        total += RenderFrame(device, meshes);
    const double dSeconds = Seconds() - dStart;
    const unsigned uAllocations = GetAllocationCount() - uAllocationsBefore;
    const double dMeshFrames = double(Frames) * double(meshes.size());

    std::printf("%zu pooled meshes, %d frames, %s\n", meshes.size(), Frames,
                bMaterials ? "one-pass materials" : "materials off");
    std::printf("  device calls per mesh: %.2f (state sets %.2f, bindings %.2f, draws %.2f)\n",
                double(total.uStates + total.uBindings + total.uDraws) / dMeshFrames, double(total.uStates) / dMeshFrames,
                double(total.uBindings) / dMeshFrames, double(total.uDraws) / dMeshFrames);
    std::printf("  time per frame: %.1f us (%.3f us per mesh)\n", dSeconds / Frames * 1e6,
                dSeconds / dMeshFrames * 1e6);
    std::printf("  allocations per frame after the first: %.3f\n", double(uAllocations) / Frames);
}
}

int main(int argc, char** argv)
{
    if (IsShortRun(argc, argv))
        Frames = 20;
    CRecordingDevice device;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(&device);
    CMaterialEffectScope effects;
    effects.Add("BasicPlain", {}, OnePassTechnique("Default"));

    std::vector<std::unique_ptr<GeomObject>> objects;
    std::vector<Mesh*> meshes;
    for (int o = 0; o < Objects; ++o)
    {
        objects.emplace_back(new GeomObject("Object" + std::to_string(o)));
        for (int m = 0; m < MeshesPerObject; ++m)
        {
            Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(unsigned(2 + m))), nullptr, objects.back().get(),
                                   unsigned(m), true);
            objects.back()->AddMesh(pMesh);
            meshes.push_back(pMesh);
        }
    }

    Measure(device, meshes, true);
    for (Mesh* pMesh : meshes)
        pMesh->SetUseMaterial(false);
    Measure(device, meshes, false);
    objects.clear();
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    return 0;
}
