// The render device handed another device under everything that draws: text with its font,
// rectangles, a pooled mesh and a scene move with it, and nothing reaches a device that is gone.
#include "Engine/BitmapFont.h"
#include "Engine/CachedText.h"
#include "Engine/Camera.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Font.h"
#include "Engine/Material.h"
#include "Engine/Scene.h"
#include "Engine/SimpleMesh.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Scene/SceneTestSupport.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
const UINT ScreenSize = 128;

// A quad of material "Hull" over [-1, 1]^2 at the origin, seen by a camera at z = 4.
ScenePack::Scene MakeQuadPack()
{
    ScenePack::Scene pack;
    AddPackMaterial(pack, "Hull");
    TGrid grid = MakeGrid(1, -1.0f, -1.0f, 2.0f, 0.0f);
    for (TVertex112& v : grid.vertices)
        v.nz = 1.0f;
    ScenePack::GeomObject* pQuad = pack.add_geomobject();
    FillPackObject(pQuad->mutable_object(), "Quad", "");
    ScenePack::MeshFrame* pFrame = pQuad->add_meshframe();
    pFrame->set_time(0);
    *pFrame->add_mesh() = MakeGridMessage(grid, "Hull");
    ScenePack::Camera* pCamera = AddPackCamera(pack, "View", 0.0f, 0.0f, 4.0f);
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3.0f, 1.0f, 0.1f, 100.0f);
    pCamera->clear_projectionmatrix();
    SetPackMatrix(pCamera->mutable_projectionmatrix(), projection);
    return pack;
}

DebugScreenVertex ScreenVertex(float x, float y, DWORD dwColour)
{
    return DebugScreenVertex{x, y, 0.0f, 1.0f, dwColour};
}

class DeviceSwitchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_wine.Create(ScreenSize, ScreenSize)) << "no Direct3D 9 device";
        m_folder.WritePack("Quad.SSS", MakeQuadPack());
        // Everything is made while the first recording device is the render device's.
        Manager()->SetDevice(&m_first);
        m_font.reset(new BitmapFont());
        m_font->LoadFromResource("NEWFONT.FNT");
        m_text.reset(new CachedText());
        m_text->SetFont(m_font.get());
        m_text->AddText("WWW", D3DXVECTOR2(2.0f, 2.0f), D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f), 0.5f);
        m_quad.reset(new SimpleMesh<DebugScreenVertex, D3DPT_TRIANGLELIST>());
        const DWORD dwBlue = 0xFF0000FF;
        for (const DebugScreenVertex& v : {ScreenVertex(4, 100, dwBlue), ScreenVertex(28, 100, dwBlue),
                                           ScreenVertex(4, 124, dwBlue), ScreenVertex(28, 124, dwBlue)})
            m_quad->AddVertex(v);
        for (uint32_t i : {0u, 1u, 2u, 1u, 3u, 2u})
            m_quad->AddIndex(i);
        m_scene.reset(new Scene(&m_first));
        m_scene->Load("Quad.SSS", nullptr);
        ASSERT_NE(m_scene->GetMaterial("Hull"), nullptr);
        ASSERT_NE(m_scene->GetActiveCamera(), nullptr);
        // No effect draws the material: its one pass takes the states the frame sets.
        m_scene->GetMaterial("Hull")->SetPassCountOverride(1);
    }
    void TearDown() override
    {
        m_scene.reset();
        m_quad.reset();
        m_text.reset();
        m_font.reset();
        Manager()->SetDevice(nullptr);
    }
    static CDeviceManager* Manager() { return CDeviceManager::GetInstance(); }

    // One frame of everything on the render device's device: the scene's quad in red, the
    // pooled quad in blue, a green panel and white text.
    void DrawFrame()
    {
        IDirect3DDevice9* pDevice = Manager()->GetDevice();
        pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        pDevice->BeginScene();
        {
            CStateBracket bracket(Manager());
            SetSolidStates(D3DTA_TFACTOR);
            Manager()->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
            m_scene->Update();
        }
        {
            CStateBracket bracket(Manager());
            SetSolidStates(D3DTA_DIFFUSE);
            Manager()->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
            m_quad->Draw();
        }
        Font::DrawRect(nullptr, 96, 100, 120, 124, 0.0f, 1.0f, 0.0f, 1.0f);
        m_text->Draw();
        pDevice->EndScene();
    }
    void SetSolidStates(DWORD dwArgument)
    {
        Manager()->SetRenderState(D3DRS_LIGHTING, FALSE);
        Manager()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        Manager()->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        Manager()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        Manager()->SetTextureStageState(0, D3DTSS_COLORARG1, dwArgument);
        Manager()->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        Manager()->SetTextureStageState(0, D3DTSS_ALPHAARG1, dwArgument);
        Manager()->GetDevice()->SetTexture(0, nullptr);
        Manager()->GetDevice()->SetPixelShader(nullptr);
    }

    // A frame on a recording device: the four draws reach it.
    void DrawRecorded(CRecordingDevice& device)
    {
        Manager()->SetDevice(&device);
        const unsigned uDraws = device.m_uDraws;
        DrawFrame();
        EXPECT_EQ(device.m_uDraws - uDraws, 4u);
    }

    // A frame on Wine's device, checked by its pixels.
    void DrawOnWine(const char* szWhen)
    {
        SCOPED_TRACE(szWhen);
        Manager()->SetDevice(m_wine.m_pDevice);
        DrawFrame();
        std::vector<DWORD> pixels;
        ASSERT_TRUE(m_wine.ReadBackBuffer(pixels));
        auto at = [&](UINT x, UINT y) { return pixels[size_t(y) * ScreenSize + x] & 0x00FFFFFFu; };
        // The scene's quad covers the middle of the screen.
        Camera& camera = *m_scene->GetActiveCamera();
        D3DVIEWPORT9 viewport = {0, 0, ScreenSize, ScreenSize, 0.0f, 1.0f};
        D3DXMATRIX world;
        D3DXMatrixIdentity(&world);
        D3DXVECTOR3 screen, centre(0.3f, -0.3f, 0.0f);
        D3DXVec3Project(&screen, &centre, &viewport, camera.GetProjectionMatrix(), camera.GetViewMatrix(), &world);
        EXPECT_EQ(at(UINT(screen.x), UINT(screen.y)), 0xFF0000u);
        EXPECT_EQ(at(16, 112), 0x0000FFu);
        EXPECT_EQ(at(108, 112), 0x00FF00u);
        // The text is drawn through its glyph shapes: inside the quads some pixels are white and
        // many stay black (drawn without the font's texture, every quad would be a white box).
        unsigned uInside = 0, uInked = 0;
        const CachedText::Vertex* pQuads = reinterpret_cast<const CachedText::Vertex*>(
            m_text->GetVertexArray()->GetData(false));
        for (uint32_t q = 0; q < m_text->GetQuadCount(); ++q)
            for (UINT y = UINT(pQuads[4 * q].y) + 1; y < UINT(pQuads[4 * q + 2].y); ++y)
                for (UINT x = UINT(pQuads[4 * q].x) + 1; x < UINT(pQuads[4 * q + 2].x); ++x)
                {
                    ++uInside;
                    uInked += (at(x, y) & 0xFFu) > 200;
                }
        EXPECT_EQ(m_text->GetQuadCount(), 3u);
        EXPECT_GT(uInked, uInside / 10);
        EXPECT_LT(uInked, uInside * 3 / 4);
        EXPECT_EQ(at(60, 4), 0u);
    }

    CWineDevice m_wine;
    CRecordingDevice m_first;
    CRecordingDevice m_second;
    CPackFolder m_folder{"DeviceSwitchTests"};
    std::unique_ptr<BitmapFont> m_font;
    std::unique_ptr<CachedText> m_text;
    std::unique_ptr<SimpleMesh<DebugScreenVertex, D3DPT_TRIANGLELIST>> m_quad;
    std::unique_ptr<Scene> m_scene;
};

TEST_F(DeviceSwitchTest, EverythingMovesWithTheDeviceAndNothingReachesAGoneOne)
{
    DrawRecorded(m_first);
    DrawOnWine("first switch to Wine");
    DrawRecorded(m_first);
    DrawOnWine("second switch to Wine");
    // The shell would release the first device now.
    m_first.MarkDestroyed();
    DrawOnWine("after the first device went");
    DrawRecorded(m_second);
    m_scene.reset();
    m_quad.reset();
    m_text.reset();
    m_font.reset();
    Manager()->SetDevice(nullptr);

    std::string strCalls;
    for (const std::string& strCall : m_first.CallsAfterDestroyed())
        strCalls += strCall + " ";
    EXPECT_TRUE(m_first.CallsAfterDestroyed().empty()) << strCalls;
}
}  // namespace
