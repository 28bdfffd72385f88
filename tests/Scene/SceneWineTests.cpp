#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Graphics/TestImages.h"
#include "Graphics/WineDeviceTest.h"
#include "Scene/SceneTestSupport.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
struct TPixel
{
    int r, g, b;
    int Sum() const { return r + g + b; }
};

class SceneWineTest : public WineDeviceTest
{
protected:
    // A JPEG whose left half is one colour and whose right half another (0x00RRGGBB).
    std::string Jpeg(DWORD dwLeft, DWORD dwRight, UINT uSize = 32)
    {
        return MakeHalvesJpeg(m_pDevice, dwLeft, dwRight, uSize);
    }

    // The back-buffer pixel under a world point, seen through the camera.
    TPixel PixelAt(Camera& camera, float x, float y, float z)
    {
        D3DVIEWPORT9 viewport = {0, 0, Parameters()->BackBufferWidth, Parameters()->BackBufferHeight, 0.0f, 1.0f};
        D3DXMATRIX world;
        D3DXMatrixIdentity(&world);
        D3DXVECTOR3 screen, point(x, y, z);
        D3DXVec3Project(&screen, &point, &viewport, camera.GetProjectionMatrix(), camera.GetViewMatrix(), &world);
        const DWORD dw = BackBufferPixel(UINT(screen.x), UINT(screen.y));
        return TPixel{int(dw >> 16 & 0xFF), int(dw >> 8 & 0xFF), int(dw & 0xFF)};
    }
};

// A quad of two texture colours (red at -x, green at +x) facing the camera, under a parent whose
// two keys move it from x = -4 to x = 4; a point light on its +y side; an environment ambient.
ScenePack::Scene MakeQuadPack(const std::string& strJpeg)
{
    ScenePack::Scene pack;
    ScenePack::TextureImage* pImage = pack.add_textureimage();
    pImage->set_name("quad.jpg");
    pImage->set_data(strJpeg);
    ScenePack::TextureMap* pMap = AddPackMaterial(pack, "Paint")->add_texturemap();
    pMap->set_typename_("Diffuse");
    pMap->set_texcoordchannel(0);
    pMap->add_texture("quad.jpg");
    SetPackColor(pack.mutable_environment()->mutable_ambient(), 0.25f, 0.25f, 0.25f);

    ScenePack::GeomObject* pMover = pack.add_geomobject();
    FillPackObject(pMover->mutable_object(), "Mover", "", -4.0f, 0.0f, 0.0f);
    D3DXMATRIX end;
    D3DXMatrixTranslation(&end, 4.0f, 0.0f, 0.0f);
    ScenePack::MatrixFrame* pEnd = pMover->mutable_object()->add_matrixframe();
    pEnd->set_time(1000);
    SetPackMatrix(pEnd->mutable_matrix(), end);
    pMover->mutable_object()->set_animtimeend(1000);

    TGrid grid = MakeGrid(1, -1.0f, -1.0f, 2.0f, 0.0f);
    for (TVertex112& v : grid.vertices)
        v.nz = 1.0f;
    ScenePack::GeomObject* pQuad = pack.add_geomobject();
    FillPackObject(pQuad->mutable_object(), "Quad", "Mover");
    ScenePack::MeshFrame* pFrame = pQuad->add_meshframe();
    pFrame->set_time(0);
    *pFrame->add_mesh() = MakeGridMessage(grid, "Paint");

    ScenePack::Light* pLight = AddPackLight(pack, "Lamp");
    pLight->mutable_object()->clear_matrixframe();
    FillPackObject(pLight->mutable_object(), "Lamp", "", 0.0f, 2.0f, 1.0f);
    SetPackColor(pLight->mutable_diffuse(), 1.0f, 1.0f, 1.0f);

    ScenePack::Camera* pCamera = AddPackCamera(pack, "View", 0.0f, 0.0f, 4.0f);
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3.0f, 1.0f, 0.1f, 100.0f);
    pCamera->clear_projectionmatrix();
    SetPackMatrix(pCamera->mutable_projectionmatrix(), projection);
    return pack;
}

TEST_F(SceneWineTest, APackQuadDrawsItsTextureLitFromTheLightsSide)
{
    CPackFolder folder("SceneWineTests");
    folder.WritePack("Quad.SSS", MakeQuadPack(Jpeg(0xE00000, 0x00E000)));
    Scene scene(m_pDevice);
    scene.Load("Quad.SSS", nullptr);
    GeomObject* pQuad = scene.GetGeomObject("Quad");
    ASSERT_NE(pQuad, nullptr);
    ASSERT_NE(scene.GetActiveCamera(), nullptr);
    ASSERT_EQ(scene.GetTextureCache().GetSize(), 1u);
    scene.GetObject("Mover", Object::KindNode)->PlayAnimation(0, 1000, 0.0f, 500.0f, -1, false, false);

    // No effect draws the material yet: its one pass gets the device states by hand.
    Material* pMaterial = scene.GetMaterial("Paint");
    ASSERT_NE(pMaterial, nullptr);
    pMaterial->SetPassCountOverride(1);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetRenderState(D3DRS_LIGHTING, TRUE);
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pDevice->SetMaterial(&pMaterial->GetD3DMaterial());
    m_pDevice->SetTexture(0, scene.GetTextureCache().GetTextures().begin()->second);
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);

    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040, 1.0f, 0);
    m_pDevice->BeginScene();
    scene.Update();
    m_pDevice->EndScene();
    m_pDevice->SetTexture(0, nullptr);

    // The parent stands half way between its keys, so the quad is centred on the origin.
    EXPECT_NEAR(pQuad->GetPosition()->x, 0.0f, 1e-4f);
    Camera& camera = *scene.GetActiveCamera();
    const TPixel redNear = PixelAt(camera, -0.5f, 0.6f, 0.0f), redFar = PixelAt(camera, -0.5f, -0.6f, 0.0f);
    const TPixel greenNear = PixelAt(camera, 0.5f, 0.6f, 0.0f), greenFar = PixelAt(camera, 0.5f, -0.6f, 0.0f);
    for (const TPixel& red : {redNear, redFar})
    {
        EXPECT_GT(red.r, 60);
        EXPECT_LT(red.g, red.r / 4);
        EXPECT_LT(red.b, red.r / 4);
    }
    for (const TPixel& green : {greenNear, greenFar})
    {
        EXPECT_GT(green.g, 60);
        EXPECT_LT(green.r, green.g / 4);
        EXPECT_LT(green.b, green.g / 4);
    }
    EXPECT_GT(redNear.Sum(), redFar.Sum() + 10);
    EXPECT_GT(greenNear.Sum(), greenFar.Sum() + 10);
    // Outside the quad (where the parent's first key would have put it) the clear colour shows.
    const TPixel outside = PixelAt(camera, -1.8f, 0.0f, 0.0f);
    EXPECT_EQ(outside.r, 0);
    EXPECT_EQ(outside.g, 0);
    EXPECT_EQ(outside.b, 0x40);
}
}  // namespace
