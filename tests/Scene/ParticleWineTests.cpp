// Particles, smoke and halos on Wine's device, with textures written as A8R8G8B8 DDS files at
// test time into a folder in front of the main storage: what an additive and a blended square
// add to the picture and where, drawing again after a real reset, the alpha a picture gives the
// particle texture, and the halos' size, distance fade, occlusion fades (the real query, frame by
// frame on the fixed-step clock) and shared texture. Shots are saved beside the program.
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/HaloSystem.h"
#include "Engine/Map.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Storage.h"
#include "Engine/Timer.h"
#include "Graphics/WineDevice.h"

#include <gtest/gtest.h>

#include <d3dx9.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Side of the square back buffer and, in the orthographic view, its width in world units, so the
// two match one to one. The centre is pixel 128.
const UINT c_uSize = 256;

// An uncompressed A8R8G8B8 DDS file of one level.
std::string MakeDds(UINT uWidth, UINT uHeight, const std::function<DWORD(UINT, UINT)>& argb)
{
    // 32 values are 128 bytes: the 4-byte mark followed by the 124-byte header. A field's index is
    // therefore one more than its place in the header structure, and fields not set below stay 0.
    DWORD header[32] = {};
    header[0] = 0x20534444; // "DDS "
    header[1] = 124;
    header[2] = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000; // caps, height, width, pitch, pixel format
    header[3] = uHeight;
    header[4] = uWidth;
    header[5] = uWidth * 4;
    header[19] = 32;          // pixel format size
    header[20] = 0x40 | 0x01; // RGB with alpha
    // The next fields are the bits per pixel and the masks for red, green, blue and alpha. They
    // must agree with the 0xAARRGGBB values that argb returns.
    header[22] = 32;
    header[23] = 0x00FF0000;
    header[24] = 0x0000FF00;
    header[25] = 0x000000FF;
    header[26] = 0xFF000000;
    header[27] = 0x1000; // texture
    // The length is passed because the header is full of zero bytes, and a string built from the
    // pointer alone would end at the first of them.
    std::string bytes(reinterpret_cast<const char*>(header), sizeof(header));
    for (UINT y = 0; y < uHeight; ++y)
        for (UINT x = 0; x < uWidth; ++x)
        {
            const DWORD dw = argb(x, y);
            bytes.append(reinterpret_cast<const char*>(&dw), 4);
        }
    return bytes;
}

// Shift 16 gives red, 8 green and 0 blue: 0x80C86428 shifted by 16 and masked is 0xC8, or 200.
int Channel(DWORD dwPixel, int iShift)
{
    return int((dwPixel >> iShift) & 0xFF);
}

D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

class ParticleWineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pRenderDevice.reset(new CWineRenderDevice(c_uSize, c_uSize));
        m_pDevice = m_pRenderDevice->Get();
        ASSERT_NE(m_pDevice, nullptr);
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        m_strFolder = std::string(szTemp) + "marivelo-particle-test\\";
        // The result is not checked, so a folder left by an earlier run is simply used again.
        CreateDirectoryA(m_strFolder.c_str(), nullptr);
        m_folder.SetRoot(m_strFolder);
        Storage::CMainStorage::GetInstance()->AddStorage(&m_folder, true);
        char szFolder[MAX_PATH] = "";
        GetCurrentDirectoryA(MAX_PATH, szFolder);
        m_strShotFolder = szFolder;
        ApplyOrthoCamera();
        // Each timer update counts as a sixtieth of a second however long the frame really took.
        // The frame counts of the halo fades depend on this.
        GetGlobalTimer()->SetSpeed(1.0f / 60.0f);
    }
    // One unit a pixel, looking along +z from the origin; as a camera does, every frame and after
    // a reset (which leaves the device's transforms at identity).
    static void ApplyOrthoCamera()
    {
        D3DXMATRIX view, projection;
        D3DXMatrixIdentity(&view);
        // The depth range of 1 to 100 has to contain the particles, which MakeOneParticle puts at
        // z = 10.
        D3DXMatrixOrthoLH(&projection, float(c_uSize), float(c_uSize), 1.0f, 100.0f);
        CDeviceManager::GetInstance()->SetTransform(D3DTS_VIEW, &view);
        CDeviceManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &projection);
    }
    void TearDown() override
    {
        // The main storage was given a pointer to m_folder, a member of this fixture, so it has to
        // let go of it before the fixture is destroyed.
        Storage::CMainStorage::GetInstance()->RemoveStorage(&m_folder);
        for (const std::string& strFile : m_files)
            DeleteFileA((m_strFolder + strFile).c_str());
        // RemoveDirectory only removes an empty folder, so the files go first. The shots are in
        // another folder and stay.
        RemoveDirectoryA(m_strFolder.c_str());
        m_pRenderDevice.reset();
    }
    void WriteFile(const std::string& strName, const std::string& strBytes)
    {
        // Binary mode matters: in text mode each byte 0x0A would be written as two bytes and shift
        // the pixels after it.
        FILE* pFile = fopen((m_strFolder + strName).c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        fwrite(strBytes.data(), 1, strBytes.size(), pFile);
        fclose(pFile);
        // Noted only once the file is written. TearDown deletes just the names in this list.
        m_files.push_back(strName);
    }
    // Clears to grey 20 (depth 1), runs pDraw in a scene, saves the shot, reads the pixels.
    std::vector<DWORD> Frame(const std::function<void()>& draw, const char* szShot)
    {
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(20, 20, 20), 1.0f, 0);
        m_pDevice->BeginScene();
        draw();
        m_pDevice->EndScene();
        if (szShot)
        {
            IDirect3DSurface9* pBack = nullptr;
            if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
            {
                D3DXSaveSurfaceToFileA((m_strShotFolder + "\\" + szShot).c_str(), D3DXIFF_PNG, pBack, nullptr,
                                       nullptr);
                // GetBackBuffer adds a reference. If it were kept, the later device reset would
                // fail, as no reference to the back buffer may be open then.
                pBack->Release();
            }
        }
        std::vector<DWORD> pixels;
        // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. At
        // copes with an empty result.
        EXPECT_TRUE(m_pRenderDevice->Wine().ReadBackBuffer(pixels));
        return pixels;
    }
    static DWORD At(const std::vector<DWORD>& pixels, int x, int y)
    {
        // An empty picture gives white instead of a read past the end, so the colour checks fail
        // with a message. The mask drops the unused top byte of a real pixel.
        return pixels.empty() ? 0xFFFFFFFF : pixels[size_t(y) * c_uSize + size_t(x)] & 0xFFFFFF;
    }
    static void ExpectColour(DWORD dwPixel, int r, int g, int b, const std::string& strWhere)
    {
        // The slack of 3 allows for rounding in the blending and in the texture stage.
        EXPECT_NEAR(Channel(dwPixel, 16), r, 3) << strWhere;
        EXPECT_NEAR(Channel(dwPixel, 8), g, 3) << strWhere;
        EXPECT_NEAR(Channel(dwPixel, 0), b, 3) << strWhere;
    }
    // One unrotated square of half-diagonal 50 pixels at the centre.
    template <class T>
    std::unique_ptr<T> MakeOneParticle(const std::string& strTexture)
    {
        std::unique_ptr<T> p(new T(m_pDevice, strTexture, 10.0f, Translation(0, 0, 10), Translation(0, 0, 0),
                                   Translation(0, 0, 0), 10.0f, 0.0f, 0.0f));
        p->ClearRotationRange();
        p->SetParticleSize(100);
        p->SetParticlesPerSecond(0.0f);
        p->SetEmitCount(1);
        // Emission happens in Update, so without this step there would be nothing to draw.
        // Velocity and gravity are 0, so the square stays at the centre.
        p->Update(0.0625f);
        return p;
    }
    // Inside and outside the centred diamond of half-diagonal 50.
    void ExpectDiamond(const std::vector<DWORD>& pixels, int r, int g, int b, const char* szWhat)
    {
        const int c = int(c_uSize / 2);
        // The diamond holds the points with |x| + |y| below 50. The inside points reach 40, and
        // (35, 35) with its 70 lies outside. An upright square of half-side 50 would cover that
        // point, so the shape is tested as well as the size.
        const int inside[][2] = {{0, 0}, {30, 0}, {0, -30}, {-20, 20}, {-40, 0}};
        const int outside[][2] = {{60, 0}, {35, 35}, {0, 60}, {-35, -35}, {-100, 0}};
        for (const auto& o : inside)
            ExpectColour(At(pixels, c + o[0], c + o[1]), r, g, b,
                         std::string(szWhat) + " inside at " + std::to_string(o[0]) + "," + std::to_string(o[1]));
        for (const auto& o : outside)
            ExpectColour(At(pixels, c + o[0], c + o[1]), 20, 20, 20,
                         std::string(szWhat) + " outside at " + std::to_string(o[0]) + "," + std::to_string(o[1]));
    }

    std::unique_ptr<CWineRenderDevice> m_pRenderDevice;
    // Borrowed from m_pRenderDevice, which owns the device. It is not released here and is of no
    // use once TearDown has reset the owner.
    IDirect3DDevice9* m_pDevice = nullptr;
    std::string m_strFolder, m_strShotFolder;
    Storage::CDiskStorage m_folder;
    std::vector<std::string> m_files;
};
} // namespace

TEST_F(ParticleWineTest, AdditiveAndBlendedSquaresAndAfterReset)
{
    // Colour (200, 100, 40): alpha 128 adds half of it; alpha 64 doubled blends half.
    WriteFile("half.dds", MakeDds(8, 8, [](UINT, UINT) { return 0x80C86428u; }));
    // Alpha 0x40 is 64. The blended style doubles it, 2 x 64 / 255, to about a half.
    WriteFile("quarter.dds", MakeDds(8, 8, [](UINT, UINT) { return 0x40C86428u; }));
    std::unique_ptr<ParticleSystem> pAdditive = MakeOneParticle<ParticleSystem>("half.dds");
    std::unique_ptr<Smoke> pSmoke = MakeOneParticle<Smoke>("quarter.dds");
    // Both rounds use the same two objects, so the second one shows that they draw again after a
    // reset without being built anew.
    for (int iRound = 0; iRound < 2; ++iRound)
    {
        const std::string strRound = iRound ? " after reset" : "";
        // 128 / 255 of (200, 100, 40) is about (100, 50, 20), which added to the grey of 20 gives
        // (120, 70, 40). The second round passes no name, so it doesn't write over the first shot.
        ExpectDiamond(Frame([&] { pAdditive->Render(); }, iRound ? nullptr : "ParticleAdditive.png"), 120, 70, 40,
                      ("additive" + strRound).c_str());
        // Half the colour plus half the grey: 100 + 10, 50 + 10 and 20 + 10.
        ExpectDiamond(Frame([&] { pSmoke->RenderBlended(); }, iRound ? nullptr : "SmokeBlended.png"), 110, 60, 30,
                      ("blended" + strRound).c_str());
        if (iRound == 0)
        {
            ASSERT_TRUE(CDeviceManager::GetInstance()->Reset(m_pRenderDevice->Parameters()));
            // The reset has put the transforms back to identity. Without this call the square
            // would not be 100 pixels across in the second round.
            ApplyOrthoCamera();
        }
    }
}

TEST_F(ParticleWineTest, AlphaTextureGivesAlphaAndKeepsColour)
{
    WriteFile("colour.dds", MakeDds(16, 16, [](UINT, UINT) { return 0xFFC86428u; }));
    // Grey 64 on the left half, 192 on the right: the alpha follows, the colour stays.
    WriteFile("mask.dds", MakeDds(16, 16, [](UINT x, UINT) { return x < 8 ? 0xFF404040u : 0xFFC0C0C0u; }));
    std::unique_ptr<ParticleSystem> p = MakeOneParticle<ParticleSystem>("colour.dds");
    // The texture is already loaded at this point, so the mask has to act on the system's existing
    // map. The pixels are read only afterwards.
    p->SetAlphaTexture("mask.dds");
    IDirect3DTexture9* pTexture = static_cast<IDirect3DTexture9*>(p->GetMap()->GetCurrentTexture());
    ASSERT_NE(pTexture, nullptr);
    // The file holds a single level, so the others are made when it is loaded. The mask has to
    // reach those too, or the particle would change its alpha with distance.
    ASSERT_GT(pTexture->GetLevelCount(), 1u);
    for (UINT uLevel : {0u, 1u})
    {
        D3DSURFACE_DESC desc;
        pTexture->GetLevelDesc(uLevel, &desc);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(pTexture->LockRect(uLevel, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const DWORD* pRow = static_cast<const DWORD*>(locked.pBits);
        // The two ends of the row lie far from the edge between the greys, where filtering for the
        // smaller level could mix 64 and 192. The values are copied because pBits is no longer
        // valid after UnlockRect.
        const DWORD dwLeft = pRow[0], dwRight = pRow[desc.Width - 1];
        pTexture->UnlockRect(uLevel);
        // Grey 64 is 0x40 and becomes the alpha, while C86428 is the colour file's own value.
        EXPECT_EQ(dwLeft, 0x40C86428u) << "level " << uLevel;
        EXPECT_EQ(dwRight, 0xC0C86428u) << "level " << uLevel;
    }
}

namespace
{
class HaloWineTest : public ParticleWineTest
{
protected:
    void SetUp() override
    {
        ParticleWineTest::SetUp();
        // With a null pointer CreateQuery makes nothing and only says whether the query type is
        // supported. Skipping here leaves out the test body, but TearDown still runs.
        if (FAILED(m_pDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr)))
            GTEST_SKIP() << "no occlusion queries on this device";
        // Opaque white, so a halo drawn over black shows its own alpha as the brightness of the
        // pixel.
        WriteFile("glow.dds", MakeDds(16, 16, [](UINT, UINT) { return 0xFFFFFFFFu; }));
        D3DXMATRIX projection;
        // Replaces the base class's orthographic projection, since these halos stand at various
        // distances and are to be seen in perspective.
        D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 1000.0f);
        CDeviceManager::GetInstance()->SetTransform(D3DTS_PROJECTION, &projection);
    }
    // Lit pixels of the centre row.
    static int LitWidth(const std::vector<DWORD>& pixels)
    {
        int iLit = 0;
        // Green above 128 counts as lit, which lies between the background's 20 and a full halo's
        // 255.
        for (UINT x = 0; x < c_uSize; ++x)
            iLit += Channel(At(pixels, int(x), int(c_uSize / 2)), 8) > 128 ? 1 : 0;
        return iLit;
    }
    // A screen-space quad over everything at depth 0.1, writing depth.
    void DrawOccluder()
    {
        // XYZRHW vertices are already in screen space, so the view and projection don't touch
        // them. Depth 0.1 is in front of a halo at z = 20, whose depth in this projection is about
        // 0.95.
        const struct
        {
            float x, y, z, rhw;
            DWORD colour;
        } quad[4] = {{0, 0, 0.1f, 1, 0xFF000000},
                     {float(c_uSize), 0, 0.1f, 1, 0xFF000000},
                     {0, float(c_uSize), 0.1f, 1, 0xFF000000},
                     {float(c_uSize), float(c_uSize), 0.1f, 1, 0xFF000000}};
        CDeviceManager* pManager = CDeviceManager::GetInstance();
        // The push and pop keep the occluder's depth, cull and stage states from reaching the halo
        // drawn after it.
        pManager->PushStates();
        pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        pManager->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        m_pDevice->SetTexture(0, nullptr);
        m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0]));
        pManager->PopStates();
    }
};
} // namespace

TEST_F(HaloWineTest, SixtyFourPixelsWideAtWidth1024AndOneTextureLoad)
{
    D3DDISPLAYMODE mode;
    ASSERT_EQ(m_pDevice->GetDisplayMode(0, &mode), D3D_OK);
    // The expected 64 pixels belong to a display 1024 wide, not to the 256-pixel back buffer. On
    // another display the test stops here instead of failing on a puzzling width.
    ASSERT_EQ(mode.Width, 1024u) << "the display these tests run on";
    const DWORD dwBytesBefore = CDeviceManager::GetInstance()->GetLoadedTextureBytes();
    HaloSystem system(m_pDevice);
    system.AddHalo("glow.dds", 64, Translation(0, 0, 20), 500, 500);
    system.AddHalo("glow.dds", 64, Translation(0, 0, 20), 500, 500);
    // The second halo is the same as the first and would cover it. It is switched off for the
    // drawing but still counts for the sharing of the texture.
    system.SetHaloEnabled(1, false);
    system.DisableJitter(0);
    EXPECT_EQ(system.GetTextureCount(), 1u);
    const DWORD dwOneTexture = CDeviceManager::GetInstance()->GetLoadedTextureBytes() - dwBytesBefore;
    EXPECT_GT(dwOneTexture, 0u);
    const int iWidth = LitWidth(Frame([&] { system.Render(nullptr); }, "Halo64.png"));
    EXPECT_NEAR(iWidth, 64, 1);
    system.Clear();
    // The loaded bytes must fall back to the starting value, which shows that the shared texture
    // was given up when both halos went.
    EXPECT_EQ(CDeviceManager::GetInstance()->GetLoadedTextureBytes(), dwBytesBefore);
}

TEST_F(HaloWineTest, DistanceTableAtShowRadius100)
{
    struct TCase
    {
        float fDistance;
        int iWidth;
    };
    // One halo moved away: at the radius nothing is drawn, not the last square again.
    const TCase cases[] = {{40.0f, 64}, {50.0f, 64}, {75.0f, 32}, {100.0f, 0}, {120.0f, 0}, {60.0f, 51}};
    Camera camera("Eye");
    HaloSystem system(m_pDevice);
    // Fade times of 100000 ms change the alpha by about 0.04 a frame, so the occlusion fade can't
    // disturb the widths in these six frames.
    system.AddHalo("glow.dds", 64, Translation(0, 0, 40), 100000, 100000);
    system.DisableJitter(0);
    system.SetShowRadius(0, 100.0f);
    for (const TCase& c : cases)
    {
        system.GetHalo(0)->SetTransform(Translation(0, 0, c.fDistance));
        GetGlobalTimer()->Update();
        const int iWidth = LitWidth(Frame([&] { system.Render(&camera); }, nullptr));
        EXPECT_NEAR(iWidth, c.iWidth, 1) << "distance " << c.fDistance;
    }
}

TEST_F(HaloWineTest, OccluderFadesOutInHideTimeAndBackInShowTime)
{
    // 500 ms out and 250 ms back in at 60 frames a second: 8.5 and 17 units a frame.
    HaloSystem system(m_pDevice);
    system.AddHalo("glow.dds", 64, Translation(0, 0, 20), 500, 250);
    system.DisableJitter(0);
    Halo* pHalo = system.GetHalo(0);
    int iPrevious = pHalo->GetAlpha();
    int iFrames = 0;
    std::vector<DWORD> pixels;
    // The limit of 60 frames, twice what is expected, ends the loop if the alpha never reaches 0.
    for (; pHalo->GetAlpha() > 0 && iFrames < 60; ++iFrames)
    {
        GetGlobalTimer()->Update();
        pixels = Frame(
            [&] {
                // The occluder comes first, as its depth has to be in the buffer when the halo is
                // tested against it.
                DrawOccluder();
                system.Render(nullptr);
            },
            iFrames == 14 ? "HaloHalfHidden.png" : nullptr);
        const int iStep = iPrevious - pHalo->GetAlpha();
        // A step of 8.5 shows up as 8 or 9 in whole numbers. The last one may be shorter, because
        // the alpha stops at 0.
        EXPECT_TRUE(iStep == 8 || iStep == 9 || pHalo->GetAlpha() == 0) << "frame " << iFrames << " step " << iStep;
        // This is the fifteenth frame: 15 x 8.5 = 127.5 has gone, so about half the alpha is left.
        // White at that alpha over the black occluder gives a pixel equal to the alpha.
        if (iFrames == 14)
        {
            EXPECT_NEAR(Channel(At(pixels, c_uSize / 2, c_uSize / 2), 8), pHalo->GetAlpha(), 3)
                << "the square drawn over the occluder at its alpha";
        }
        iPrevious = pHalo->GetAlpha();
    }
    EXPECT_NEAR(iFrames, 30, 1) << "frames to fade out";
    iFrames = 0;
    for (; pHalo->GetAlpha() < 255 && iFrames < 60; ++iFrames)
    {
        GetGlobalTimer()->Update();
        // No occluder this time, and Frame has cleared the depth to 1, so the halo counts as
        // visible again.
        Frame([&] { system.Render(nullptr); }, nullptr);
        const int iStep = pHalo->GetAlpha() - iPrevious;
        EXPECT_TRUE(iStep == 16 || iStep == 17 || pHalo->GetAlpha() == 255) << "frame " << iFrames;
        iPrevious = pHalo->GetAlpha();
    }
    // 255 / 17 = 15 frames, just as 255 / 8.5 = 30 above, with one frame of slack.
    EXPECT_NEAR(iFrames, 15, 1) << "frames to fade in";
}
