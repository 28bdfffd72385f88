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

// The pick line runs from the camera through a pixel of the device's viewport, with the wrapper's
// VIEW and PROJECTION: a camera at z = -10 looking along +z with a quarter-turn field of view.
TEST_F(MeshWineTest, PickingAnswersTheFirstPartHitAndSignsHitsBehindTheCamera)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    D3DXMATRIX view, projection;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    pManager->SetTransform(D3DTS_VIEW, &view);
    pManager->SetTransform(D3DTS_PROJECTION, &projection);
    // Quads |x|, |y| <= 10 at z = 5, 0 and -20 (behind the camera).
    GeomObject ahead("Buoy"), behind("Wake");
    for (const auto& placement : {std::make_pair(&ahead, 5.0f), std::make_pair(&ahead, 0.0f),
                                  std::make_pair(&behind, -20.0f)})
    {
        GeomObject* pObject = placement.first;
        Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(1, -10, -10, 20, placement.second)), nullptr, pObject,
                               unsigned(pObject->GetMeshCount()), false);
        pMesh->SetVisibilityTest(false);
        pObject->AddMesh(pMesh);
    }
    const UINT uWidth = Parameters()->BackBufferWidth, uHeight = Parameters()->BackBufferHeight;
    const int x = int(uWidth / 2) + 5, y = int(uHeight / 2) + 3;
    // Depths along the line grow by the length of its direction at view depth 1.
    const D3DXVECTOR3 direction(float(x) / float(uWidth) * 2 - 1, 1 - float(y) / float(uHeight) * 2, 1);
    const float fStretch = D3DXVec3Length(&direction);

    float fDistance = 0.0f;
    ASSERT_TRUE(ahead.Pick(x, y, &fDistance));
    EXPECT_NEAR(15.0f * fStretch, fDistance, 1e-3f) << "the first part, though the second is nearer";
    ASSERT_TRUE(behind.Pick(x, y, &fDistance));
    EXPECT_NEAR(-10.0f * fStretch, fDistance, 1e-3f);
    EXPECT_TRUE(ahead.Pick(x, y, nullptr));
    // Near the corner the line passes beside the farther quad and meets the nearer one.
    const D3DXVECTOR3 corner(1.0f / float(uWidth) * 2 - 1, 1 - 1.0f / float(uHeight) * 2, 1);
    ASSERT_TRUE(ahead.Pick(1, 1, &fDistance));
    EXPECT_NEAR(10.0f * D3DXVec3Length(&corner), fDistance, 1e-3f);

    // A mesh that failed its last frustum test is not picked.
    ahead.GetMesh(0)->SetVisibilityTest(true);
    ahead.GetMesh(1)->SetVisibilityTest(true);
    EXPECT_FALSE(ahead.Pick(x, y, &fDistance));
}
}
