// Cost of skinning on the recording device: a mesh of 60 bones drawn through a 4-pass technique,
// skinned and unskinned, against a plain loop that forms and writes the same bone rows (60 matrix
// products and 180 rows a pass). Prints the time a draw takes, the skinning's share against the
// loop, and the allocations a draw makes after the first.
#include "BenchmarkArgs.h"
#include "Engine/DeviceManager.h"
#include "Engine/Effect.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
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
const unsigned Bones = 60;
const int Passes = 4;
int Draws = 20000; // fewer for "--short"

struct TSkinVertex
{
    float x, y, z;
    float weights[3];
    BYTE bones[4];
    float nx, ny, nz, u, v;
};

// A grid whose vertex k hangs on bones k and k + 1 (of the 60).
ScenePack::Mesh MakeSkinnedGrid()
{
    const TGrid grid = MakeGrid(8);
    std::vector<TSkinVertex> vertices;
    for (size_t k = 0; k < grid.vertices.size(); ++k)
    {
        const TVertex112& v = grid.vertices[k];
        const BYTE b = BYTE(k % Bones), c = BYTE((k + 1) % Bones);
        vertices.push_back(TSkinVertex{v.x, v.y, v.z, {0.75f, 0.25f, 0.0f}, {b, c, 255, 255}, v.nx, v.ny, v.nz, v.u,
                                       v.v});
    }
    ScenePack::Mesh message =
        MakeMeshMessage(D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, ToBytes(vertices),
                        int(vertices.size()), grid.indices);
    for (unsigned j = 0; j < Bones; ++j)
    {
        ScenePack::Bone* pBone = message.add_bone();
        pBone->set_name("Bone" + std::to_string(j));
        pBone->set_index(int(j));
    }
    return message;
}

// Seconds a draw takes, after a first one that uploads the pools; *pAllocations per draw.
double TimeDraws(CRecordingDevice& device, Mesh* pMesh, double* pAllocations)
{
    pMesh->Render(&device);
    device.m_drawBindings.clear();
    device.m_drawStream2.clear();
    const unsigned uBefore = GetAllocationCount();
    const double dStart = Seconds();
    for (int i = 0; i < Draws; ++i)
    {
        pMesh->Render(&device);
        device.m_drawBindings.clear();
        device.m_drawStream2.clear();
        device.ClearCounts();
    }
    const double dSeconds = Seconds() - dStart;
    *pAllocations = double(GetAllocationCount() - uBefore) / Draws;
    return dSeconds / Draws;
}

// The same rows formed straight from the matrices, pass by pass.
double TimePlainLoop(const std::vector<D3DXMATRIX>& binds, const std::vector<D3DXMATRIX>& worlds)
{
    std::vector<D3DXVECTOR4> rows(3 * Bones);
    float fSink = 0.0f;
    const double dStart = Seconds();
    for (int i = 0; i < Draws; ++i)
        for (int p = 0; p < Passes; ++p)
        {
            for (unsigned j = 0; j < Bones; ++j)
            {
                D3DXMATRIX m;
                D3DXMatrixMultiply(&m, &binds[j], &worlds[j]);
                rows[3 * j] = D3DXVECTOR4(m._11, m._21, m._31, m._41);
                rows[3 * j + 1] = D3DXVECTOR4(m._12, m._22, m._32, m._42);
                rows[3 * j + 2] = D3DXVECTOR4(m._13, m._23, m._33, m._43);
            }
            fSink += rows[size_t(i) % rows.size()].x;
        }
    const double dSeconds = Seconds() - dStart;
    std::printf("  (loop checksum %g)\n", double(fSink));
    return dSeconds / Draws;
}
} // namespace

int main(int argc, char** argv)
{
    if (IsShortRun(argc, argv))
        Draws = 200;
    CRecordingDevice device;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(&device);
    {
        // The skinning technique as a document the material finds, Passes passes.
        CMaterialEffectScope effects;
        std::string strPasses;
        for (int p = 0; p < Passes; ++p)
            strPasses += "<Pass></Pass>";
        effects.Add("BasicSkinned", {}, "<Technique><Name>Skin</Name>" + strPasses + "</Technique>\n");
        Scene scene(&device);
        std::vector<D3DXMATRIX> worlds(Bones), binds(Bones);
        for (unsigned j = 0; j < Bones; ++j)
        {
            Object* pBone = new Object("Bone" + std::to_string(j));
            scene.AddObject(pBone);
            D3DXMatrixRotationY(pBone->GetWorldMatrix(), 0.01f * float(j));
            worlds[j] = *pBone->GetWorldMatrix();
            D3DXMatrixIdentity(&binds[j]);
        }
        GeomObject owner("Diver");
        Mesh* pMesh = new Mesh(MakeSkinnedGrid(), &scene, &owner, 0, false);
        owner.AddMesh(pMesh);
        pMesh->GetMaterial()->GetTechnique()->GetVariable("BoneMatrices")->SetArrayCapacity(3 * Bones);

        double dSkinnedAllocations = 0.0, dPlainAllocations = 0.0;
        pMesh->SetSkinned(true);
        const double dSkinned = TimeDraws(device, pMesh, &dSkinnedAllocations);
        pMesh->SetSkinned(false);
        const double dPlain = TimeDraws(device, pMesh, &dPlainAllocations);
        const double dLoop = TimePlainLoop(binds, worlds);

        std::printf("%u bones, %d passes, %d draws\n", Bones, Passes, Draws);
        std::printf("  skinned draw: %.2f us, unskinned draw: %.2f us (allocations a draw: %.3f, %.3f)\n",
                    dSkinned * 1e6, dPlain * 1e6, dSkinnedAllocations, dPlainAllocations);
        std::printf("  skinning share: %.2f us against the plain loop's %.2f us: ratio %.2f\n",
                    (dSkinned - dPlain) * 1e6, dLoop * 1e6, (dSkinned - dPlain) / dLoop);
    }
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    return 0;
}
