// The sea surface on Wine's device, fixed function only: waves that move the picture, the
// double-precision wave phase, the alpha each sea gives its own map, two seas of one material,
// seas without textures or without a water object, and the reflection sizes. Runs on the
// fixed-step clock, whose step is the frame time.
#include "Engine/Camera.h"
#include "Engine/ControlEffect.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/ManagedTexture.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/TextureMixer.h"
#include "Engine/Timer.h"
#include "Graphics/ControlEffects/MixerTestSupport.h"
#include "Graphics/WineDeviceTest.h"
#include "Scene/MeshTestSupport.h"
#include "Scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

const bool g_bFixedStep = (EnableFixedStepTimer(), true);

namespace
{
struct TWater
{
    TWater(float x0, float y0, float fSize, unsigned uCells = 32) : object("Water")
    {
        Mesh* pMesh = new Mesh(MakeGridMessage(MakeGrid(uCells, x0, y0, fSize, 0.0f)), nullptr, &object, 0, false);
        object.AddMesh(pMesh);
    }
    GeomObject object;
};

// Reference wave height in double precision at wave time t (seconds x speed).
double ReferenceHeight(double x, double y, double t)
{
    // The frequencies as the sea holds them, in single precision.
    const double f12 = double(0.08f), f3 = double(0.44f);
    return 1.5 * std::sin((y + t) * f12) + 1.5 * std::sin((x + t) * f12) + 0.4 * std::sin((90.0 * x * y + 0.7 * t) * f3);
}


// Scattered points: coordinates shared by some vertices and not by others, both zeros, a value
// given once only.
TGrid MakeScattered()
{
    TGrid mesh;
    const float coords[][2] = {{0.0f, 0.0f},  {-0.0f, 3.5f}, {3.5f, -0.0f}, {3.5f, 3.5f},     {-17.25f, 3.5f},
                               {0.0f, 40.0f}, {1e-3f, 2.0f}, {2.0f, 1e-3f}, {-17.25f, -9.0f}, {123.0f, -64.0f}};
    for (const auto& c : coords)
        mesh.vertices.push_back(TVertex112{c[0], c[1], 0.25f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
    for (WORD i = 0; i + 2 < WORD(mesh.vertices.size()); ++i)
        mesh.indices.insert(mesh.indices.end(), {i, WORD(i + 1), WORD(i + 2)});
    return mesh;
}

class SeaTest : public WineDeviceTest
{
protected:
    void SetUp() override
    {
        WineDeviceTest::SetUp();
        char szFolder[MAX_PATH] = "";
        GetCurrentDirectoryA(MAX_PATH, szFolder);
        m_strShotFolder = szFolder;
        MaterialEffect::SetLightMapsEnabled(true);
        m_pChecker = MakePaintedTexture(m_pDevice, 16, 16,
                                        [](UINT x, UINT y) { return ((x / 2 + y / 2) & 1) ? 0xFFFFFFu : 0x2040A0u; });
        m_pWhite = MakePaintedTexture(m_pDevice, 16, 16, [](UINT, UINT) { return 0xFFFFFFu; });
        ASSERT_TRUE(m_pChecker && m_pWhite);
        GetGlobalTimer()->SetSpeed(0.0f);
    }
    void TearDown() override
    {
        for (IDirect3DTexture9* p : {m_pChecker, m_pWhite})
            if (p)
                p->Release();
        WineDeviceTest::TearDown();
    }
    // A material whose Diffuse map holds pTexture (none when null).
    std::unique_ptr<Material> MakeMaterial(IDirect3DTexture9* pTexture)
    {
        std::unique_ptr<Material> pMaterial(new Material());
        if (pTexture)
            pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse)->AddTexture(pTexture);
        return pMaterial;
    }
    void SetCamera(const D3DXVECTOR3& eye, const D3DXVECTOR3& up)
    {
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 at(0.0f, 0.0f, 0.0f);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 1000.0f);
        CDeviceManager::GetInstance()->SetTransform(D3DTS_VIEW, &view);
        CDeviceManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &projection);
    }
    // The back buffer as a PNG file beside the program (a test's pack folder is the current
    // folder while it lives, and goes).
    void SaveShot(const char* szShot)
    {
        IDirect3DSurface9* pBack = nullptr;
        if (FAILED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
            return;
        D3DXSaveSurfaceToFileA((m_strShotFolder + "\\" + szShot).c_str(), D3DXIFF_PNG, pBack, nullptr, nullptr);
        pBack->Release();
    }
    // One frame of dSeconds: the seas move, then draw over black.
    // With a scene, each sea draws its reflection of it first.
    std::vector<DWORD> Frame(const std::vector<CSea*>& seas, float fSeconds, const char* szShot,
                             Scene* pScene = nullptr)
    {
        GetGlobalTimer()->SetSpeed(fSeconds);
        GetGlobalTimer()->Update();
        for (CSea* pSea : seas)
            pSea->Update(false);
        for (CSea* pSea : seas)
            if (pScene && pSea->RenderReflection(pScene, false) != S_OK)
                ADD_FAILURE() << "RenderReflection failed";
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        m_pDevice->BeginScene();
        CDeviceManager::GetInstance()->SetRenderState(D3DRS_LIGHTING, FALSE);
        for (CSea* pSea : seas)
        {
            pSea->UpdateTextures();
            pSea->Render();
        }
        m_pDevice->EndScene();
        if (szShot)
            SaveShot(szShot);
        std::vector<DWORD> pixels;
        m_pRenderDevice->Wine().ReadBackBuffer(pixels);
        for (DWORD& p : pixels)
            p &= 0x00FFFFFFu;
        return pixels;
    }

    // The vertices of the last draw's stream 0 (the wake when the sea has one, else the water).
    std::vector<BYTE> DrawnVertices(unsigned uCount)
    {
        std::vector<BYTE> vertices;
        IDirect3DVertexBuffer9* pBuffer = nullptr;
        UINT uOffset = 0, uStride = 0;
        if (FAILED(m_pDevice->GetStreamSource(0, &pBuffer, &uOffset, &uStride)) || !pBuffer)
            return vertices;
        void* pData = nullptr;
        if (SUCCEEDED(pBuffer->Lock(uOffset, uCount * uStride, &pData, D3DLOCK_READONLY)))
        {
            vertices.assign(static_cast<BYTE*>(pData), static_cast<BYTE*>(pData) + uCount * uStride);
            pBuffer->Unlock();
        }
        pBuffer->Release();
        return vertices;
    }

    IDirect3DTexture9* m_pChecker = nullptr;
    IDirect3DTexture9* m_pWhite = nullptr;
    std::string m_strShotFolder;
};
} // namespace

TEST(SeaSizesTest, ReflectionSizeFollowsTheDisplayMode)
{
    const struct
    {
        UINT w, h, uWidth, uHeight;
    } cases[] = {{1920, 1080, 1024, 512}, {1024, 768, 512, 512}, {800, 600, 512, 512},
                 {640, 480, 512, 256},    {600, 400, 256, 256},  {639, 399, 256, 128}, {1025, 599, 1024, 256}};
    for (const auto& c : cases)
    {
        UINT uWidth = 0, uHeight = 0;
        CSea::ChooseReflectionSize(c.w, c.h, &uWidth, &uHeight);
        EXPECT_EQ(uWidth, c.uWidth) << c.w;
        EXPECT_EQ(uHeight, c.uHeight) << c.h;
    }
}

// Seen at an angle, the waves move the picture within a second; the heights are the waves' sum.
TEST_F(SeaTest, WavesMoveThePicture)
{
    std::unique_ptr<Material> pMaterial = MakeMaterial(m_pChecker);
    TWater water(-40.0f, -40.0f, 80.0f);
    SetCamera(D3DXVECTOR3(0.0f, -45.0f, 30.0f), D3DXVECTOR3(0.0f, 0.0f, 1.0f));
    CSea sea(m_pDevice, &water.object, pMaterial.get(), nullptr, nullptr, false, nullptr);
    ASSERT_TRUE(sea.IsUsable());
    ASSERT_NE(sea.GetMixer(), nullptr);
    const std::vector<DWORD> before = Frame({&sea}, 0.0f, "SeaWavesBefore.png");
    const std::vector<DWORD> after = Frame({&sea}, 1.0f, "SeaWavesAfter.png");
    ASSERT_EQ(before.size(), after.size());
    size_t uLit = 0, uChanged = 0;
    for (size_t i = 0; i < before.size(); ++i)
    {
        uLit += before[i] != 0;
        uChanged += !Near(before[i], after[i], 8);
    }
    EXPECT_GT(uLit, before.size() / 3);
    EXPECT_GT(uChanged, before.size() / 20);
    D3DXVECTOR3 a(0.0f, 0.0f, 9.0f), b(10.0f, -5.0f, 0.0f), c(-30.0f, 20.0f, 0.0f);
    sea.ComputeWaveHeights(a, b, c);
    for (const D3DXVECTOR3& p : {a, b, c})
        EXPECT_NEAR(p.z, ReferenceHeight(p.x, p.y, 12.0), 1e-3) << p.x << ", " << p.y;
}

// After a week of wallpaper a 30 fps frame still moves the waves by its own time.
TEST_F(SeaTest, WavePhaseKeepsItsPrecision)
{
    std::unique_ptr<Material> pMaterial = MakeMaterial(m_pWhite);
    TWater water(-4.0f, -4.0f, 8.0f, 2);
    CSea sea(m_pDevice, &water.object, pMaterial.get(), nullptr, nullptr, false, nullptr);
    double dSeconds = 0.0;
    for (float fStep : {604800.0f, 1.0f / 30.0f, 1.0f / 60.0f})
    {
        GetGlobalTimer()->SetSpeed(fStep);
        GetGlobalTimer()->Update();
        sea.Update(false);
        dSeconds += double(fStep);
        D3DXVECTOR3 a(0.0f, 0.0f, 0.0f), b(3.0f, 1.0f, 0.0f), c(-2.0f, 0.5f, 0.0f);
        sea.ComputeWaveHeights(a, b, c);
        for (const D3DXVECTOR3& p : {a, b, c})
            EXPECT_NEAR(p.z, ReferenceHeight(p.x, p.y, 12.0 * dSeconds), 2e-3) << fStep;
    }
}

// Two seas at alpha 128 both blend half over the black clear colour: each gives the alpha to its
// own map, whatever another sea gave last.
TEST_F(SeaTest, TwoSeasBlendHalfEach)
{
    std::unique_ptr<Material> pLeft = MakeMaterial(m_pWhite), pRight = MakeMaterial(m_pWhite);
    TWater left(-40.0f, -40.0f, 40.0f, 4), right(0.0f, -40.0f, 40.0f, 4);
    MaterialEffect::SetLightMapsEnabled(false);
    CSea first(m_pDevice, &left.object, pLeft.get(), nullptr, nullptr, false, nullptr);
    CSea second(m_pDevice, &right.object, pRight.get(), nullptr, nullptr, false, nullptr);
    MaterialEffect::SetLightMapsEnabled(true);
    EXPECT_EQ(first.GetMixer(), nullptr);
    SetCamera(D3DXVECTOR3(0.0f, -20.0f, 100.0f), D3DXVECTOR3(0.0f, 1.0f, 0.0f));
    first.m_alpha = 128;
    second.m_alpha = 128;
    std::vector<DWORD> pixels = Frame({&first, &second}, 0.0f, "SeaTwoHalves.png");
    ASSERT_EQ(pixels.size(), 64u * 64u);
    for (UINT x : {16u, 48u})
        EXPECT_TRUE(Near(pixels[size_t(40 * 64 + x)], 0x808080u, 3)) << x << ": " << std::hex << pixels[40 * 64 + x];
    // An alpha given once is not given again, and a change reaches only the sea's own map (seen
    // from above the left grid lies on the right of the picture).
    second.m_alpha = 255;
    pixels = Frame({&first, &second}, 0.0f, nullptr);
    EXPECT_TRUE(Near(pixels[size_t(40 * 64 + 48)], 0x808080u, 3)) << std::hex << pixels[40 * 64 + 48];
    EXPECT_TRUE(Near(pixels[size_t(40 * 64 + 16)], 0xFFFFFFu, 3)) << std::hex << pixels[40 * 64 + 16];
}

// Both seas of one material mix the texture the material loaded, and it is back when they go.
TEST_F(SeaTest, SeasOfOneMaterialMixItsLoadedTexture)
{
    std::unique_ptr<Material> pMaterial = MakeMaterial(m_pChecker);
    Map* pMap = pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse);
    TWater a(-40.0f, -40.0f, 40.0f, 2), b(0.0f, -40.0f, 40.0f, 2);
    std::unique_ptr<CSea> pFirst(new CSea(m_pDevice, &a.object, pMaterial.get(), nullptr, nullptr, false, nullptr));
    ASSERT_NE(pFirst->GetMixer(), nullptr);
    ASSERT_EQ(pMap->GetTextureCount(), 1u);
    EXPECT_EQ(pMap->GetTextures()[0], pFirst->GetMixedTexture()->GetTexture());
    std::unique_ptr<CSea> pSecond(new CSea(m_pDevice, &b.object, pMaterial.get(), nullptr, nullptr, false, nullptr));
    ASSERT_NE(pSecond->GetMixer(), nullptr);
    EXPECT_EQ(pSecond->GetLoadedTextures(), std::vector<IDirect3DBaseTexture9*>{m_pChecker});
    pFirst.reset();
    EXPECT_EQ(pMap->GetTextures(), std::vector<IDirect3DBaseTexture9*>{m_pChecker});
    Frame({pSecond.get()}, 0.1f, nullptr);
    EXPECT_EQ(pMap->GetTextures()[0], pSecond->GetMixedTexture()->GetTexture());
    pSecond.reset();
    EXPECT_EQ(pMap->GetTextures(), std::vector<IDirect3DBaseTexture9*>{m_pChecker});
}

// An empty Diffuse map makes no mixer and binds no texture; a sea without a water object does
// nothing.
TEST_F(SeaTest, SeasWithoutTexturesOrWater)
{
    std::unique_ptr<Material> pEmpty = MakeMaterial(nullptr);
    TWater water(-40.0f, -40.0f, 80.0f, 2);
    CSea sea(m_pDevice, &water.object, pEmpty.get(), nullptr, nullptr, false, nullptr);
    EXPECT_TRUE(sea.IsUsable());
    EXPECT_EQ(sea.GetMixer(), nullptr);
    EXPECT_EQ(sea.GetMixedTexture(), nullptr);
    m_pDevice->SetTexture(0, m_pWhite);
    Frame({&sea}, 0.1f, nullptr);
    IDirect3DBaseTexture9* pBound = nullptr;
    m_pDevice->GetTexture(0, &pBound);
    EXPECT_EQ(pBound, nullptr);
    if (pBound)
        pBound->Release();

    GeomObject meshless("Nothing");
    CSea none(m_pDevice, nullptr, pEmpty.get(), nullptr, nullptr, true, nullptr);
    CSea bare(m_pDevice, &meshless, pEmpty.get(), nullptr, nullptr, true, nullptr);
    for (CSea* pSea : {&none, &bare})
    {
        EXPECT_FALSE(pSea->IsUsable());
        EXPECT_EQ(pSea->RenderReflection(nullptr, true), S_OK);
    }
    Frame({&none, &bare}, 0.1f, nullptr);
}

// A scene of one wall in one colour, drawn by the texture factor without lighting or material:
// the reflective sea takes the wall's colour from its reflection, the plain one stays white. After
// a real reset of the device the reflection target and the buffers come back with the same pixels.
TEST_F(SeaTest, AReflectiveSeaTakesTheColourOfTheScene)
{
    ScenePack::Scene pack;
    ScenePack::GeomObject* pWall = pack.add_geomobject();
    FillPackObject(pWall->mutable_object(), "Wall", "");
    ScenePack::MeshFrame* pFrame = pWall->add_meshframe();
    pFrame->set_time(0);
    *pFrame->add_mesh() = MakeGridMessage(MakeGrid(1, -200.0f, -200.0f, 400.0f, -5.0f), "Hull");
    CPackFolder folder("SeaWineTests");
    folder.WritePack("Wall.SSS", pack);
    Scene scene(m_pDevice);
    scene.Load("Wall.SSS", nullptr);
    ASSERT_NE(scene.GetGeomObject("Wall"), nullptr);
    Mesh* pMesh = scene.GetGeomObject("Wall")->GetMesh(0);
    pMesh->SetUseMaterial(false);
    pMesh->SetVisibilityTest(false);

    std::unique_ptr<Material> pPlainMaterial = MakeMaterial(m_pWhite), pMaterial = MakeMaterial(m_pWhite);
    TWater plainWater(-40.0f, -40.0f, 80.0f, 4), water(-40.0f, -40.0f, 80.0f, 4);
    MaterialEffect::SetLightMapsEnabled(false);
    CSea plain(m_pDevice, &plainWater.object, pPlainMaterial.get(), nullptr, nullptr, false, nullptr);
    CSea reflective(m_pDevice, &water.object, pMaterial.get(), nullptr, nullptr, true, nullptr);
    MaterialEffect::SetLightMapsEnabled(true);
    ASSERT_TRUE(reflective.IsReflective());
    SetCamera(D3DXVECTOR3(0.0f, -20.0f, 100.0f), D3DXVECTOR3(0.0f, 1.0f, 0.0f));
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    auto wallStates = [&]() {
        pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
        pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        pManager->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF802000u);
        pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    };
    const size_t uCentre = 32 * 64 + 32;

    wallStates();
    std::vector<DWORD> pixels = Frame({&plain}, 0.0f, "SeaPlainOverWall.png", &scene);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_TRUE(Near(pixels[uCentre], 0xFFFFFFu, 3)) << std::hex << pixels[uCentre];
    wallStates();
    pixels = Frame({&reflective}, 0.0f, "SeaReflectiveOverWall.png", &scene);
    // Modulate2x of white water and the wall's colour.
    EXPECT_TRUE(Near(pixels[uCentre], 0xFF4000u, 6)) << std::hex << pixels[uCentre];
    const std::vector<DWORD> before = pixels;

    ASSERT_TRUE(pManager->Reset(Parameters()));
    SetCamera(D3DXVECTOR3(0.0f, -20.0f, 100.0f), D3DXVECTOR3(0.0f, 1.0f, 0.0f));
    wallStates();
    pixels = Frame({&reflective}, 0.0f, "SeaReflectiveAfterReset.png", &scene);
    ASSERT_EQ(pixels.size(), before.size());
    size_t uDiffering = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        uDiffering += !Near(pixels[i], before[i], 3);
    EXPECT_EQ(uDiffering, 0u);
}

// Every vertex drawn carries the wave height of its x and y, exactly what the sea's own height
// function gives (the wake's vertices too); in reflective mode its reflection coordinates come
// from the position before this frame's height, by world, view and projection, mirrored under
// water.
TEST_F(SeaTest, UpdateWritesEveryVertex)
{
    const TGrid grid = MakeGrid(12, -60.0f, -40.0f, 100.0f, 0.0f), scattered = MakeScattered();
    const struct
    {
        const char* szName;
        const TGrid* pWater;
        const TGrid* pWake; // when given, the vertices read are the wake's
        bool bReflective;
    } cases[] = {{"plain grid", &grid, nullptr, false},
                 {"reflective grid", &grid, nullptr, true},
                 {"reflective scattered points", &scattered, nullptr, true},
                 {"scattered wake", &grid, &scattered, false},
                 {"grid wake of a reflective sea", &scattered, &grid, true}};
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(10.0f, -80.0f, 45.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 0.0f, 1.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.25f, 1.0f, 1000.0f);
    std::unique_ptr<Material> pMaterial = MakeMaterial(m_pWhite), pWakeMaterial = MakeMaterial(m_pWhite);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        GeomObject water("Water"), wake("Wake");
        water.AddMesh(new Mesh(MakeGridMessage(*c.pWater), nullptr, &water, 0, false));
        water.SetLocalPosition(5.0f, -3.0f, 2.0f);
        water.UpdateHierarchy();
        if (c.pWake)
            wake.AddMesh(new Mesh(MakeGridMessage(*c.pWake), nullptr, &wake, 0, false));
        CSea sea(m_pDevice, &water, pMaterial.get(), c.pWake ? &wake : nullptr, c.pWake ? pWakeMaterial.get() : nullptr,
                 c.bReflective, nullptr);
        ASSERT_TRUE(sea.IsUsable());
        ASSERT_EQ(sea.IsReflective(), c.bReflective);
        const float fAmplitude1 = 1.25f, fFrequency1 = 0.11f, fAmplitude2 = 0.75f, fFrequency2 = 0.05f,
                    fAmplitude3 = 0.5f, fFrequency3 = 0.37f, fSpeed = 9.0f;
        sea.SetWaveParameters(fAmplitude1, fFrequency1, fAmplitude2, fFrequency2, fAmplitude3, fFrequency3, fSpeed);
        CDeviceManager::GetInstance()->SetTransform(D3DTS_VIEW, &view);
        CDeviceManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &projection);
        const D3DXMATRIX m = *water.GetWorldMatrix() * view * projection;
        const TGrid& read = c.pWake ? *c.pWake : *c.pWater;
        const unsigned uStride = c.pWake || c.bReflective ? 40 : 32;
        std::vector<float> heights(read.vertices.size());
        for (size_t i = 0; i < read.vertices.size(); ++i)
            heights[i] = read.vertices[i].z;
        const struct
        {
            float fSeconds;
            bool bUnderWater;
        } frames[] = {{0.0f, false}, {0.7f, false}, {1.3f, true}, {0.25f, false}};
        for (const auto& frame : frames)
        {
            GetGlobalTimer()->SetSpeed(frame.fSeconds);
            GetGlobalTimer()->Update();
            sea.Update(frame.bUnderWater);
            m_pDevice->BeginScene();
            sea.Render();
            m_pDevice->EndScene();
            const std::vector<BYTE> vertices = DrawnVertices(unsigned(read.vertices.size()));
            ASSERT_EQ(vertices.size(), read.vertices.size() * uStride);
            for (size_t i = 0; i < read.vertices.size(); ++i)
            {
                float v[10];
                std::memcpy(v, &vertices[i * uStride], uStride);
                const TVertex112& source = read.vertices[i];
                ASSERT_EQ(v[0], source.x);
                ASSERT_EQ(v[1], source.y);
                ASSERT_EQ(v[2], sea.WaveHeight(source.x, source.y)) << i << ": " << source.x << ", " << source.y;
                if (!c.bReflective || c.pWake)
                    continue;
                // The reference in double precision, from the height before this frame.
                const double x = source.x, y = source.y, z0 = heights[i];
                const double X = x * m._11 + y * m._21 + z0 * m._31 + m._41;
                const double Y = x * m._12 + y * m._22 + z0 * m._32 + m._42;
                const double W = x * m._14 + y * m._24 + z0 * m._34 + m._44;
                const double u = std::min(1.0, std::max(0.0, (X / W + 1.0) / 2.0));
                const double t = std::min(1.0, std::max(0.0, 1.0 - (1.0 - Y / W) / 2.0 - 0.02 * std::fabs(v[2])));
                EXPECT_NEAR(v[8], u, 1e-5) << i;
                EXPECT_NEAR(v[9], frame.bUnderWater ? 1.0 - t : t, 1e-5) << i;
                heights[i] = v[2];
            }
        }
        // The waves moved.
        EXPECT_NE(sea.WaveHeight(0.0f, 0.0f), 0.0f);
    }
}

// The scene's own camera draws the reflection: above the water mirrored in the surface, below it
// as it stands (the coordinates mirrored instead). A ceiling of one colour over y >= 20 at z = 10,
// seen from (0, -60, +-40): a water point (x, y, 0) shows it when the line from the eye through it,
// taken on to the ceiling's mirror image at z = -10 (below the water: to the ceiling itself),
// reaches y >= 20, that is for y from 4 on. After the reflection the camera looks as before.
TEST_F(SeaTest, TheSceneCameraDrawsTheReflection)
{
    const struct
    {
        const char* szName;
        float fEyeHeight;
        bool bUnderWater;
    } cases[] = {{"above the water", 40.0f, false}, {"under water", -40.0f, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        ScenePack::Scene pack;
        ScenePack::GeomObject* pCeiling = pack.add_geomobject();
        FillPackObject(pCeiling->mutable_object(), "Ceiling", "");
        ScenePack::MeshFrame* pFrame = pCeiling->add_meshframe();
        pFrame->set_time(0);
        *pFrame->add_mesh() = MakeGridMessage(MakeGrid(1, -200.0f, 20.0f, 400.0f, 10.0f), "Hull");
        AddPackCamera(pack, "Eye", 0.0f, -60.0f, c.fEyeHeight);
        CPackFolder folder("SeaWineTests");
        folder.WritePack("Ceiling.SSS", pack);
        Scene scene(m_pDevice);
        scene.Load("Ceiling.SSS", nullptr);
        ASSERT_NE(scene.GetGeomObject("Ceiling"), nullptr);
        Mesh* pMesh = scene.GetGeomObject("Ceiling")->GetMesh(0);
        pMesh->SetUseMaterial(false);
        pMesh->SetVisibilityTest(false);
        Camera* pCamera = scene.GetActiveCamera();
        ASSERT_NE(pCamera, nullptr);
        pCamera->SetTargetPoint(D3DXVECTOR3(0.0f, 30.0f, 0.0f));
        pCamera->SetFarPlane(1000.0f);

        std::unique_ptr<Material> pMaterial = MakeMaterial(m_pWhite);
        TWater water(-150.0f, -150.0f, 300.0f, 8);
        MaterialEffect::SetLightMapsEnabled(false);
        CSea sea(m_pDevice, &water.object, pMaterial.get(), nullptr, nullptr, true, nullptr);
        MaterialEffect::SetLightMapsEnabled(true);
        ASSERT_TRUE(sea.IsReflective());
        const float fZero = 0.0f;
        sea.SetWaveParameters(fZero, fZero, fZero, fZero, fZero, fZero, fZero);

        // One frame as the application draws it: the camera applied, the sea updated, its
        // reflection drawn, then the sea over black.
        CDeviceManager* pManager = CDeviceManager::GetInstance();
        pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
        pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        pManager->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF802000u);
        pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pCamera->Apply(m_pDevice);
        const D3DXMATRIX direct = *pCamera->GetViewMatrix() * *pCamera->GetProjectionMatrix();
        GetGlobalTimer()->SetSpeed(0.0f);
        GetGlobalTimer()->Update();
        sea.Update(c.bUnderWater);
        ASSERT_EQ(sea.RenderReflection(&scene, !c.bUnderWater), S_OK);
        EXPECT_FALSE(pCamera->IsReflected());
        const D3DXMATRIX& view = *pManager->GetTransform(D3DTS_VIEW);
        for (int i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(view.m[i / 4][i % 4], pCamera->GetViewMatrix()->m[i / 4][i % 4]) << i;
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        m_pDevice->BeginScene();
        sea.Render();
        m_pDevice->EndScene();
        SaveShot(c.bUnderWater ? "SeaCeilingFromBelow.png" : "SeaCeilingFromAbove.png");
        std::vector<DWORD> pixels;
        m_pRenderDevice->Wine().ReadBackBuffer(pixels);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        // Water points on either side of y = 4, where the camera shows them.
        for (float y : {-30.0f, -12.0f, 14.0f, 40.0f, 90.0f})
            for (float x : {-10.0f, 0.0f, 10.0f})
            {
                D3DXVECTOR4 clip;
                const D3DXVECTOR3 point(x, y, 0.0f);
                D3DXVec3Transform(&clip, &point, &direct);
                const int iColumn = int((clip.x / clip.w + 1.0f) * 32.0f), iRow = int((1.0f - clip.y / clip.w) * 32.0f);
                ASSERT_TRUE(iColumn >= 0 && iColumn < 64 && iRow >= 0 && iRow < 64) << x << ", " << y;
                const DWORD pixel = pixels[size_t(iRow * 64 + iColumn)] & 0x00FFFFFFu;
                // Modulate2x of white water and the ceiling's colour, or of black.
                EXPECT_TRUE(Near(pixel, y > 4.0f ? 0xFF4000u : 0u, 8))
                    << x << ", " << y << " at " << iColumn << ", " << iRow << ": " << std::hex << pixel;
            }
    }
}
