#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "Graphics/WineDeviceTest.h"
#include "Scene/MeshTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct TColouredVertex
{
    float x, y, z;
    D3DCOLOR colour;
};

class MeshWineTest : public WineDeviceTest
{
protected:
    // The mesh alone on a cleared back buffer, with identity transforms and no lighting.
    std::vector<DWORD> Draw(Mesh& mesh)
    {
        CDeviceManager* pManager = CDeviceManager::GetInstance();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        for (D3DTRANSFORMSTATETYPE type : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
            pManager->SetTransform(type, &identity);
        pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
        pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0);
        m_pDevice->BeginScene();
        mesh.SetUseMaterial(false);
        mesh.Render(m_pDevice);
        m_pDevice->EndScene();
        std::vector<DWORD> pixels;
        m_pRenderDevice->Wine().ReadBackBuffer(pixels);
        return pixels;
    }
};

TEST_F(MeshWineTest, OptimisedMeshGivesThePixelsOfTheUnoptimisedOne)
{
    // A grid of coloured vertices in clip space, listed out of order.
    const TGrid grid = MakeGrid(6, -0.9f, -0.9f, 1.8f, 0.5f);
    std::vector<TColouredVertex> vertices;
    for (size_t i = 0; i < grid.vertices.size(); ++i)
        vertices.push_back(TColouredVertex{grid.vertices[i].x, grid.vertices[i].y, grid.vertices[i].z,
                                           D3DCOLOR_XRGB((i * 37) % 256, (i * 91) % 256, (i * 53) % 256)});
    const ScenePack::Mesh message = MakeMeshMessage(D3DFVF_XYZ | D3DFVF_DIFFUSE, ToBytes(vertices),
                                                    int(vertices.size()), grid.indices);
    GeomObject owner("Grid");
    Mesh plain(message, nullptr, &owner, 0, false);
    Mesh optimised(message, nullptr, &owner, 1, true);
    ASSERT_NE(plain.GetVertices(), optimised.GetVertices());
    ASSERT_NE(plain.GetIndices(), optimised.GetIndices());

    const std::vector<DWORD> expected = Draw(plain);
    const std::vector<DWORD> pixels = Draw(optimised);
    ASSERT_EQ(pixels.size(), size_t(64 * 64));
    size_t nCovered = 0;
    for (DWORD dwPixel : expected)
        nCovered += (dwPixel & 0x00FFFFFFu) != 0x000040u;
    EXPECT_GT(nCovered, pixels.size() / 2);
    EXPECT_EQ(pixels, expected);
}
}
