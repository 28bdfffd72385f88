// The three islands after the product's scene set-up on Wine's device (through the counting
// forwarder): their particle systems, fogs, mixer speeds, water and cove spots, a frame of each
// island's visit, and copies of the island packs lacking a named object.
#include "MariveloApp.h"

#include "Graphics/ForwardingDevice.h"
#include "Graphics/WineDevice.h"
#include "Scene.pb.h"
#include "Scene/StorageFileInputStream.h"
#include "TestHelpers.h"
#include "Utils/LiveAllocations.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/ParticleSystem.h"
#include "Engine/Scene.h"
#include "Engine/Sea.h"
#include "Engine/Storage.h"
#include "Engine/TextureMixer.h"
#include "Engine/TextureUtils.h"
#include "Engine/Timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
// The program with a command line that holds nothing but its own quoted path. The using
// declaration makes ReleaseLoadingLogo public, because the leak test has to call it between two
// set-ups.
class CIslandMarivelo : public CMariveloApp
{
public:
    CIslandMarivelo() : CMariveloApp("\"C:\\Marivelo 3D Screensaver.exe\"") {}
    using CScreensaverApp::ReleaseLoadingLogo;
};

// The protected parts of a particle system that the set-up fills and no getter shows.
struct TParticlePeek : ParticleSystem
{
    // Each function returns a pointer to member. Naming the member through the derived type passes
    // the protected-access check, while the result still has the type "member of ParticleSystem",
    // so `pSystem->*Texture()` works on any system. No TParticlePeek object is made and nothing is
    // cast to one; written as &ParticleSystem::m_strTextureFile the access would be refused.
    static std::string ParticleSystem::*Texture() { return &TParticlePeek::m_strTextureFile; }
    static Object* ParticleSystem::*Emitter() { return &TParticlePeek::m_pEmitter; }
    static D3DXMATRIX ParticleSystem::*Placement() { return &TParticlePeek::m_startTransform; }
    static D3DXMATRIX ParticleSystem::*StartVelocity() { return &TParticlePeek::m_startVelocity; }
    static D3DXMATRIX ParticleSystem::*Gravity() { return &TParticlePeek::m_gravity; }
    static bool ParticleSystem::*Reduce() { return &TParticlePeek::m_bReduceInTime; }
};

// The tables below store these very pointers, and the animation test compares them with == instead
// of comparing text. A table row that spelled the name out again could fail that comparison.
const char* const c_szGalleon = "UWGalleon.SSS";
const char* const c_szCove = "DEVore.SSS";
const char* const c_szTowers = "UWTowers.SSS";

// One draw of a particle system as the device saw it.
struct TDraw
{
    // Only an identity to compare with: the recording hook drops its reference as soon as it has
    // the address, so this must not be dereferenced.
    IDirect3DBaseTexture9* pTexture;
    DWORD dwBlend, dwSource, dwDest, dwFogEnable, dwFogColour;
};

// Each test gets its own app and device, while the device manager, the log, the global timer and
// the main storage are shared by the whole process. What a test changes there has to be undone by
// the test or by TearDown.
class ProductIslands : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.Create(256, 192)) << "no Direct3D 9 device";
        // The app and the device manager both get the forwarder, so draws pass through it and its
        // hook fires. The tests read states back from the inner device in m_device. TearDown gives
        // up the reference made here.
        m_pDevice = new CForwardingDevice(m_device.m_pDevice);
        m_app.m_pd3dDevice = m_pDevice;
        m_app.m_pDeviceManager = CDeviceManager::GetInstance();
        m_app.m_pDeviceManager->SetDevice(m_pDevice);
        m_pDevice->GetDeviceCaps(&m_app.m_DeviceCaps);
        m_app.m_Adapters[0].AdapterIdentifier.DeviceId = 0x06CD;
        m_app.SetDefaultSettings();
        // Written after the defaults, so that projected textures start off whatever the defaults
        // choose. The fog and animation test overrides it once more.
        m_app.m_Settings.Get("EnableProjTextures") = NodeValue(0);
        ASSERT_TRUE(m_app.m_ShellTuning.LoadFromFile(MARIVELO_SHELL_TUNING_PATH));
        // Differs on purpose from the 256 by 192 target, which is 4:3 or about 1.333, so the
        // camera check can tell this field's value from the shape of the device.
        m_app.m_fAspectRatio = 1.25f;
    }
    // The order matters: scene objects go while the device is still set, then the manager lets go
    // of its own resources, and only then is the device taken from the manager and the app and the
    // forwarder released.
    void TearDown() override
    {
        DeleteAll();
        m_pDevice->m_onIndexedUpDraw = nullptr;
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        m_app.m_pd3dDevice = nullptr;
        m_pDevice->Release();
    }
    void DeleteAll()
    {
        // The main scene is deleted here as a step of its own. Setting the pointer to null lets
        // TearDown run this again after a test that has already called it, since deleting null
        // does nothing.
        m_app.DeleteSceneObjects();
        delete m_app.m_pMainScene;
        m_app.m_pMainScene = nullptr;
    }
    std::string SetUpAndLog()
    {
        // The log only grows over the run, so its length beforehand marks where this set-up's own
        // lines begin. Without the cut, a message from an earlier set-up could satisfy or spoil a
        // search.
        const size_t nBefore = g_log.GetText().size();
        m_app.InitScene();
        return g_log.GetText().substr(nBefore);
    }
    void DrawFrame()
    {
        // A failed ASSERT returns from this helper only; the calling test goes on after it.
        ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
        m_app.RenderScene();
        m_pDevice->EndScene();
    }
    Island* GetIsland(const char* szPack) { return m_app.m_pIslandTour->GetIsland(szPack); }
    // The tour moved on to the visit of that island.
    void VisitIsland(const char* szPack)
    {
        // Does nothing if the island is already current. The limit of ten steps keeps a tour that
        // never gets there from looping for ever, so a caller that depends on the island must
        // check GetCurrentName afterwards.
        for (int i = 0; i < 10 && m_app.m_pIslandTour->GetCurrentName() != szPack; ++i)
            m_app.m_pIslandTour->NextIsland();
    }
    // Every DrawIndexedPrimitiveUP of the next frame with the states it drew in.
    std::vector<TDraw> RecordFrame()
    {
        std::vector<TDraw> draws;
        IDirect3DDevice9* pInner = m_device.m_pDevice;
        // The hook holds a reference to the local vector, so it has to be cleared before this
        // function returns. GetTexture adds a reference to the texture, which is released at once
        // to leave the counts as they were.
        m_pDevice->m_onIndexedUpDraw = [&draws, pInner](UINT) {
            TDraw draw = {};
            pInner->GetTexture(0, &draw.pTexture);
            if (draw.pTexture)
                draw.pTexture->Release();
            pInner->GetRenderState(D3DRS_ALPHABLENDENABLE, &draw.dwBlend);
            pInner->GetRenderState(D3DRS_SRCBLEND, &draw.dwSource);
            pInner->GetRenderState(D3DRS_DESTBLEND, &draw.dwDest);
            pInner->GetRenderState(D3DRS_FOGENABLE, &draw.dwFogEnable);
            pInner->GetRenderState(D3DRS_FOGCOLOR, &draw.dwFogColour);
            draws.push_back(draw);
        };
        // The pause followed by the timer update gives the frame a real time step of about 20 ms,
        // so the systems advance as they would in a running program.
        Sleep(20);
        GetGlobalTimer()->Update();
        DrawFrame();
        m_pDevice->m_onIndexedUpDraw = nullptr;
        return draws;
    }
    static IDirect3DBaseTexture9* Texture0(const ParticleSystem* pSystem)
    {
        // Null when the system has no map or its map holds no texture. Two such systems would
        // share the null key in a map, which the size check in the visit test reports.
        return pSystem->GetMap() && !pSystem->GetMap()->GetTextures().empty() ? pSystem->GetMap()->GetTextures()[0] : nullptr;
    }
    static IDirect3DBaseTexture9* WaterTexture(Material* pMaterial)
    {
        // Only a map with exactly one texture counts. A missing material or map, or a map of
        // several textures, gives null and so fails the comparison with the mix target.
        Map* pMap = pMaterial ? pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse) : nullptr;
        return pMap && pMap->GetTextureCount() == 1 ? pMap->GetTextures()[0] : nullptr;
    }

    // Members are destroyed in reverse order, so the app outlives the Wine device. That is why
    // TearDown clears the app's device pointer first.
    CIslandMarivelo m_app;
    CWineDevice m_device;
    CForwardingDevice* m_pDevice = nullptr;
};

// The island groups in hand-over order: the plain systems first, then the smokes.
struct TGroupCase
{
    const char* szPack;
    bool bSmoke;
    // Position within its own list: GetSmokes() when bSmoke is set, GetParticleSystems()
    // otherwise. Both lists count from 0, so the galleon has a system 0 and a smoke 0.
    int iIndex;
    const char* szDummy;
    const char* szTexture;
    unsigned uCapacity;
    unsigned uSize;
    // Expected in _43, the z translation of the start velocity and gravity matrices.
    float fStartVelZ, fGravityZ;
};
// The rows have to agree with the list sizes the test asserts before it indexes: galleon 1 system
// and 2 smokes, cove 0 and 5, towers 1 and 0, which makes nine rows.
const TGroupCase c_groupCases[] = {
    {c_szGalleon, false, 0, "Plankton01", "Plankton.jpg", 2000, 50, 0.0f, 0.0f},
    {c_szGalleon, true, 0, "Bubble01", "Bubble.jpg", 63, 70, 100.0f, 300.0f},
    {c_szGalleon, true, 1, "Bubble02", "Bubble.jpg", 63, 70, 100.0f, 300.0f},
    {c_szCove, true, 0, "Plankton01", "Plankton_alpha.jpg", 1050, 117, -700.0f, -50.0f},
    {c_szCove, true, 1, "Smoke05", "volcano_alpha.jpg", 80, 19000, 1800.0f, 51.0f},
    {c_szCove, true, 2, "Smoke02", "volcano_alpha.jpg", 30, 4000, 1000.0f, 200.0f},
    {c_szCove, true, 3, "Smoke03", "volcano_alpha.jpg", 20, 5000, 1000.0f, 150.0f},
    {c_szCove, true, 4, "Smoke04", "volcano_alpha.jpg", 35, 5000, 850.0f, 350.0f},
    {c_szTowers, false, 0, "Plankton01", "Plankton.jpg", 4500, 50, 0.0f, 0.0f},
};

// The shipped tuning through the set-up: every group where its table says, with its capacity,
// size and blocks, pre-warmed, placed where its dummy was and not following it; cameras at the
// display's aspect; the cove's shafts additive and scrolling; colour textures combined.
TEST_F(ProductIslands, GroupsCamerasSpotsAndColourTexturesAsShipped)
{
    const std::string strLog = SetUpAndLog();
    // Each search starts one character past the previous match, so the four lines must be present
    // in this order and not merely somewhere in the log. The spelling is that of the logged text.
    size_t nAt = 0;
    for (const char* szLine : {"Setting halo system...\n", "Setting particle systems completed\n", "Initializing inslands...\n",
                               "Initializing inslands completed\n"})
    {
        const size_t nFound = strLog.find(szLine, nAt);
        ASSERT_NE(nFound, std::string::npos) << szLine << strLog;
        nAt = nFound + 1;
    }
    for (const char* szBad : {"is not in", "is not there", "Error in", "Can't combine", "not loaded"})
        EXPECT_EQ(strLog.find(szBad), std::string::npos) << szBad << "\n" << strLog;
    EXPECT_EQ(GetIsland(c_szGalleon)->GetParticleSystems().size(), 1u);
    EXPECT_EQ(GetIsland(c_szGalleon)->GetSmokes().size(), 2u);
    EXPECT_EQ(GetIsland(c_szCove)->GetParticleSystems().size(), 0u);
    EXPECT_EQ(GetIsland(c_szCove)->GetSmokes().size(), 5u);
    EXPECT_EQ(GetIsland(c_szTowers)->GetParticleSystems().size(), 1u);
    EXPECT_EQ(GetIsland(c_szTowers)->GetSmokes().size(), 0u);
    for (const TGroupCase& c : c_groupCases)
    {
        SCOPED_TRACE(testing::Message() << c.szPack << " " << c.szDummy);
        Island* pIsland = GetIsland(c.szPack);
        ParticleSystem* pSystem = c.bSmoke ? pIsland->GetSmokes()[size_t(c.iIndex)] : pIsland->GetParticleSystems()[size_t(c.iIndex)];
        EXPECT_EQ(dynamic_cast<Smoke*>(pSystem) != nullptr, c.bSmoke);
        EXPECT_EQ(pSystem->*TParticlePeek::Texture(), c.szTexture);
        EXPECT_EQ(pSystem->GetMaxParticles(), c.uCapacity);
        EXPECT_EQ(pSystem->GetParticleSize(), c.uSize);
        EXPECT_TRUE(pSystem->*TParticlePeek::Reduce());
        const D3DXMATRIX& velocity = pSystem->*TParticlePeek::StartVelocity();
        const D3DXMATRIX& gravity = pSystem->*TParticlePeek::Gravity();
        EXPECT_EQ(velocity._43, c.fStartVelZ);
        EXPECT_EQ(gravity._43, c.fGravityZ);
        // The matrices carry a translation on zeros, not on an identity. An identity velocity
        // would add 4 to this sum and an identity gravity 2 through its two corner entries.
        EXPECT_EQ(velocity._11 + velocity._22 + velocity._33 + velocity._44 + gravity._11 + gravity._44, 0.0f);
        // No Update has been called by the test yet, so particles here must come from the set-up
        // itself.
        EXPECT_GT(pSystem->GetParticleCount(), 0u);
        if (c.bSmoke)
        {
            EXPECT_EQ(static_cast<Smoke*>(pSystem)->GetColor(), D3DXCOLOR(1.0f, 1.0f, 1.0f, 0.0f));
        }
        // Placed by the dummy's local matrix as it was, no emitter: moving the dummy leaves it.
        Object* pDummy = pIsland->GetScene()->GetObject(c.szDummy, Object::KindNode);
        ASSERT_NE(pDummy, nullptr);
        EXPECT_EQ(memcmp(&(pSystem->*TParticlePeek::Placement()), pDummy->GetLocalMatrix(), sizeof(D3DXMATRIX)), 0);
        EXPECT_EQ(pSystem->*TParticlePeek::Emitter(), nullptr);
    }
    Object* pPlankton = GetIsland(c_szTowers)->GetScene()->GetObject("Plankton01", Object::KindNode);
    // A copy, not the pointer: after SetLocalMatrix the object's own matrix is the moved one, and
    // the comparison below would have nothing of the old place to hold on to.
    const D3DXMATRIX placed = *pPlankton->GetLocalMatrix();
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 5000.0f, -3000.0f, 100.0f);
    pPlankton->SetLocalMatrix(moved);
    // The move is carried through the scene's hierarchy before the system is stepped, so a system
    // that followed the dummy would have the new place to pick up in Update.
    GetIsland(c_szTowers)->GetScene()->GetRoot()->UpdateHierarchy();
    GetIsland(c_szTowers)->GetParticleSystems()[0]->Update(0.1f);
    EXPECT_EQ(memcmp(&(GetIsland(c_szTowers)->GetParticleSystems()[0]->*TParticlePeek::Placement()), &placed, sizeof(placed)), 0);

    // Every island camera at the display's aspect.
    for (const char* szPack : {c_szGalleon, c_szCove, c_szTowers})
    {
        int iCameras = 0;
        // The pattern matches every name, so the type test has to come before the cast to Camera.
        // The counter makes a scene in which no camera was found fail instead of passing
        // unchecked.
        GetIsland(szPack)->GetScene()->ForEachObject(".*", [&iCameras](Object* pObject) {
            if (pObject->GetTypeId() == Object::KindCamera)
            {
                ++iCameras;
                EXPECT_FLOAT_EQ(static_cast<Camera*>(pObject)->GetAspectRatio(), 1.25f) << pObject->GetName();
            }
        });
        EXPECT_GT(iCameras, 0) << szPack;
    }

    // The cove's shafts: no depth writes, one plus one, black fog; their map scrolls at 0.1.
    Scene* pCove = GetIsland(c_szCove)->GetScene();
    // The material is spelled with spaces and the shaft objects below with underscores; they are
    // looked up in different lists of the same scene.
    Material* pSpot = pCove->GetMaterial("Spot blue 01");
    ASSERT_NE(pSpot, nullptr);
    const TexTransform scroll = pSpot->GetEffect().GetMap(MaterialEffect::SlotDiffuseAlpha)->GetTexTransform();
    EXPECT_FLOAT_EQ(scroll.fScrollSpeedU, 0.1f);
    EXPECT_FLOAT_EQ(scroll.fScrollSpeedV, 0.0f);
    EXPECT_FLOAT_EQ(scroll.fScaleU, 1.0f);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    for (const char* szName : {"Spot_blue01", "Spot_blue02", "Spot_blue03"})
    {
        SCOPED_TRACE(szName);
        GeomObject* pShaft = pCove->GetGeomObject(szName);
        ASSERT_NE(pShaft, nullptr);
        // ApplyRenderStates writes to the device, so the states are read between the push and the
        // pop, and the next shaft does not start from this one's.
        pManager->PushStates();
        pShaft->ApplyRenderStates(pManager);
        // Every starting value is one the expectations reject, so a GetRenderState that fails and
        // leaves its variable alone cannot pass.
        DWORD dwZWrite = 1, dwSource = 0, dwDest = 0, dwFog = 1;
        m_device.m_pDevice->GetRenderState(D3DRS_ZWRITEENABLE, &dwZWrite);
        m_device.m_pDevice->GetRenderState(D3DRS_SRCBLEND, &dwSource);
        m_device.m_pDevice->GetRenderState(D3DRS_DESTBLEND, &dwDest);
        m_device.m_pDevice->GetRenderState(D3DRS_FOGCOLOR, &dwFog);
        pManager->PopStates();
        EXPECT_EQ(dwZWrite, 0u);
        EXPECT_EQ(dwSource, DWORD(D3DBLEND_ONE));
        EXPECT_EQ(dwDest, DWORD(D3DBLEND_ONE));
        // The mask drops the top byte, so the alpha of the fog colour plays no part.
        EXPECT_EQ(dwFog & 0xFFFFFFu, 0u);
    }

    // The cove's plankton takes the colour of "Plankton_rgb.jpg" and keeps the alpha its own
    // file gives.
    IDirect3DTexture9* pCombined = static_cast<IDirect3DTexture9*>(Texture0(GetIsland(c_szCove)->GetSmokes()[0]));
    // This reference belongs to the test and is released below, whereas the other two textures are
    // borrowed from their systems. One level in A8R8G8B8 makes each pixel one DWORD, as the
    // comparison needs.
    IDirect3DTexture9* pColour = LoadTextureFromStorageEx("Plankton_rgb.jpg", D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_A8R8G8B8);
    // Built only for its texture, as the file alone gives it; the matrices and numbers are
    // fillers. Being a local, it is destroyed before TearDown takes the device away.
    Smoke own(m_pDevice, "Plankton_alpha.jpg", 0.0f, placed, placed, placed, 0.0f, 0.0f, 0.0f);
    IDirect3DTexture9* pOwn = static_cast<IDirect3DTexture9*>(Texture0(&own));
    ASSERT_TRUE(pCombined && pColour && pOwn);
    D3DSURFACE_DESC desc = {};
    pCombined->GetLevelDesc(0, &desc);
    D3DLOCKED_RECT combined = {}, colour = {}, alpha = {};
    ASSERT_EQ(pCombined->LockRect(0, &combined, nullptr, D3DLOCK_READONLY), D3D_OK);
    ASSERT_EQ(pColour->LockRect(0, &colour, nullptr, D3DLOCK_READONLY), D3D_OK);
    ASSERT_EQ(pOwn->LockRect(0, &alpha, nullptr, D3DLOCK_READONLY), D3D_OK);
    unsigned uColourMismatch = 0, uAlphaMismatch = 0, uColourDiffers = 0;
    for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
        {
            // Rows are found by the pitch in bytes, which may be larger than four times the width,
            // and the pixel is then indexed as a DWORD. In 0x80112233 the top byte 0x80 is the
            // alpha and 0x112233 the colour. All three textures are walked with the size of the
            // combined one.
            auto at = [x, y](const D3DLOCKED_RECT& r) {
                return reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(r.pBits) + y * UINT(r.Pitch))[x];
            };
            uColourMismatch += (at(combined) & 0xFFFFFFu) != (at(colour) & 0xFFFFFFu) ? 1u : 0u;
            uAlphaMismatch += (at(combined) >> 24) != (at(alpha) >> 24) ? 1u : 0u;
            uColourDiffers += (at(alpha) & 0xFFFFFFu) != (at(colour) & 0xFFFFFFu) ? 1u : 0u;
        }
    pCombined->UnlockRect(0);
    pColour->UnlockRect(0);
    pOwn->UnlockRect(0);
    pColour->Release();
    EXPECT_EQ(uColourMismatch, 0u);
    EXPECT_EQ(uAlphaMismatch, 0u);
    // The two files differ in colour: the check above is not passed by the alpha file's own.
    EXPECT_GT(uColourDiffers, desc.Width * desc.Height / 2);
}

struct TFogCase
{
    const char* szPack;
    bool bPreview;
    D3DCOLOR colour;
    BOOL bRange;
    float fStart, fEnd;
};
// Only the galleon's preview differs from its full view, ending at 15000 instead of 37000. The
// starts lie behind the eye, so linear fog is already there at distance 0: (37000 - 0) / (37000 +
// 15000) leaves about 0.71 of the scene's colour, and in the preview 15000 / 30000 leaves 0.5.
const TFogCase c_fogCases[] = {
    {c_szGalleon, false, D3DCOLOR_ARGB(255, 1, 35, 37), TRUE, -15000.0f, 37000.0f},
    {c_szGalleon, true, D3DCOLOR_ARGB(255, 1, 35, 37), TRUE, -15000.0f, 15000.0f},
    {c_szCove, false, D3DCOLOR_ARGB(255, 1, 31, 25), TRUE, -10000.0f, 63000.0f},
    {c_szCove, true, D3DCOLOR_ARGB(255, 1, 31, 25), TRUE, -10000.0f, 63000.0f},
    {c_szTowers, false, D3DCOLOR_ARGB(255, 2, 33, 45), TRUE, -15000.0f, 55000.0f},
    {c_szTowers, true, D3DCOLOR_ARGB(255, 2, 33, 45), TRUE, -15000.0f, 55000.0f},
};

struct TAnimationCase
{
    const char* szPack;
    float water[4];
    float projection[4];
};
const TAnimationCase c_animationCases[] = {
    {c_szGalleon, {0.06f, 0.02f, 0.05f, -0.05f}, {0.067f, 0.078f, -0.092f, -0.05f}},
    {c_szCove, {-0.04f, 0.05f, -0.05f, -0.04f}, {0.06f, 0.03f, 0.05f, 0.06f}},
    {c_szTowers, {0.03f, 0.13f, -0.05f, 0.09f}, {-0.02f, 0.06f, -0.09f, -0.04f}},
};

// The fog table, and the mixer-speed records with projected textures off and on: off, the
// projection records hold no mixer and only the cove's keeps its speeds.
TEST_F(ProductIslands, FogsAndAnimationRecordsFollowTheTuningAndTheProjectionSwitch)
{
    for (int iProjection = 0; iProjection < 2; ++iProjection)
    {
        SCOPED_TRACE(iProjection ? "projection on" : "projection off");
        // Has to be written before the set-up, which turns it into g_bProjectedTextures. After the
        // loop it stays at 1, so the set-up for the odd fog values runs with projection on.
        m_app.m_Settings.Get("EnableProjTextures") = NodeValue(iProjection);
        SetUpAndLog();
        ASSERT_EQ(g_bProjectedTextures, iProjection != 0);
        ASSERT_NE(m_app.m_pWater1, nullptr);
        ASSERT_NE(m_app.m_pWater1->GetMixer(), nullptr);
        if (iProjection)
        {
            ASSERT_NE(m_app.m_pProjTexMixer, nullptr);
        }
        for (const TFogCase& c : c_fogCases)
        {
            SCOPED_TRACE(testing::Message() << c.szPack << (c.bPreview ? " preview" : ""));
            Island* pIsland = GetIsland(c.szPack);
            const FogParams& fog = c.bPreview ? pIsland->GetPreviewFog() : pIsland->GetFog();
            EXPECT_EQ(fog.m_colour, c.colour);
            EXPECT_EQ(fog.m_mode, DWORD(D3DFOG_LINEAR));
            EXPECT_EQ(fog.m_bRangeFog, c.bRange);
            EXPECT_EQ(fog.m_fDensity, 0.0f);
            EXPECT_EQ(fog.m_fStart, c.fStart);
            EXPECT_EQ(fog.m_fEnd, c.fEnd);
        }
        for (const TAnimationCase& c : c_animationCases)
        {
            SCOPED_TRACE(c.szPack);
            Island* pIsland = GetIsland(c.szPack);
            const TextureAnimation& water = pIsland->GetWaterTexAnim();
            const TextureAnimation& projection = pIsland->GetProjTexAnim();
            EXPECT_EQ(water.pMixer, m_app.m_pWater1->GetMixer());
            // With projection off this compares against a mixer that was never made in this test,
            // as the off pass comes first; with it on, the ASSERT above has shown the mixer
            // exists.
            EXPECT_EQ(projection.pMixer, m_app.m_pProjTexMixer);
            // A pointer comparison, valid because the table holds c_szCove itself. With projection
            // off, the cove is still expected at 0.06, 0.03, 0.05, 0.06 and the other two islands
            // at four zeros.
            const bool bProjectionSpeeds = iProjection || c.szPack == c_szCove;
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_FLOAT_EQ(water.fSpeeds[i], c.water[i]) << i;
                EXPECT_FLOAT_EQ(projection.fSpeeds[i], bProjectionSpeeds ? c.projection[i] : 0.0f) << i;
            }
        }
        // The next set-up builds everything anew, so the objects of this pass have to go first.
        DeleteAll();
    }
    // The conversions of odd fog values: low bytes of the truncated colours, type and range
    // truncated, alpha always 255.
    SetUpAndLog();
    // Worked through: 256 is 0x100, low byte 0; -1 is 0xFFFFFFFF, low byte 255; 35.9 becomes 35,
    // type 3.9 becomes 3 and range 0.5 becomes 0, or FALSE. For the preview, NaN is expected as 0
    // and 1e12 as 255, which fits a clamp to the largest int, 0x7FFFFFFF, before the low byte is
    // taken. Its blue is untouched and stays 45.
    for (const auto& value : std::map<std::string, float>{{"UWtowersFogColorR", 256.0f},
                                                          {"UWtowersFogColorG", -1.0f},
                                                          {"UWtowersFogColorB", 35.9f},
                                                          {"UWtowersFogType", 3.9f},
                                                          {"UWtowersFogUseRange", 0.5f},
                                                          {"UWtowersFogPreviewColorR", NAN},
                                                          {"UWtowersFogPreviewColorG", 1e12f}})
        *m_app.m_TowersTuning.GetValuePtr(value.first) = value.second;
    // Only the towers' step is run again, on the islands already built, so that it converts the
    // values just written into the tuning.
    m_app.InitTowersIsland();
    const FogParams& fog = GetIsland(c_szTowers)->GetFog();
    EXPECT_EQ(fog.m_colour, D3DCOLOR_ARGB(255, 0, 255, 35));
    EXPECT_EQ(fog.m_mode, 3u);
    EXPECT_EQ(fog.m_bRangeFog, FALSE);
    const FogParams& preview = GetIsland(c_szTowers)->GetPreviewFog();
    EXPECT_EQ(preview.m_colour, D3DCOLOR_ARGB(255, 0, 255, 45));
}

TEST_F(ProductIslands, TheCoveSwitchedOffLeavesOnlyTheCoveOut)
{
    *m_app.m_ShellTuning.GetValuePtr("EnableCoveIsland") = 0.0f;
    // The switch was cleared before this call because the set-up is what reads it; GetIsland then
    // has no cove to return.
    SetUpAndLog();
    EXPECT_EQ(GetIsland(c_szCove), nullptr);
    EXPECT_EQ(m_app.m_pCoveWaterMaterial, nullptr);
    ASSERT_NE(m_app.m_pGalleonWaterMaterial, nullptr);
    ASSERT_NE(m_app.m_pTowersWaterMaterial, nullptr);
    EXPECT_EQ(GetIsland(c_szGalleon)->GetSmokes().size(), 2u);
    EXPECT_EQ(GetIsland(c_szTowers)->GetParticleSystems().size(), 1u);
    // The towers' fog end is the shipped 55000, so leaving the cove out has not cost the towers
    // their tuning.
    EXPECT_EQ(GetIsland(c_szTowers)->GetFog().m_fEnd, 55000.0f);
}

// The island waters show what the main sea mixes, and after a real device reset the new mix
// target, not the released one.
TEST_F(ProductIslands, IslandWaterShowsTheMixTargetBeforeAndAfterAReset)
{
    SetUpAndLog();
    ASSERT_TRUE(m_app.m_pWater1 && m_app.m_pWater1->GetMixer());
    // The three arrays run in parallel: one index gives the app's material, its name in the pack
    // and the pack.
    Material* const materials[3] = {m_app.m_pGalleonWaterMaterial, m_app.m_pCoveWaterMaterial, m_app.m_pTowersWaterMaterial};
    const char* const names[3] = {"Water galleon 01", "Water cove 01", "Water tower 01"};
    const char* const packs[3] = {c_szGalleon, c_szCove, c_szTowers};
    // Kept without a reference of its own. Once the device has been reset it serves only as an
    // address to compare.
    IDirect3DTexture9* pBefore = m_app.m_pWater1->GetMixer()->GetTarget();
    ASSERT_NE(pBefore, nullptr);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE(materials[i], nullptr) << names[i];
        EXPECT_EQ(materials[i], GetIsland(packs[i])->GetScene()->GetMaterial(names[i]));
        EXPECT_EQ(WaterTexture(materials[i]), pBefore) << names[i];
    }
    DrawFrame();
    // Something takes the released texture's place on the heap, so that the new target is
    // another object.
    IDirect3DTexture9* pHolder = nullptr;
    ASSERT_TRUE(CDeviceManager::GetInstance()->Reset(&m_device.m_parameters));
    // Made directly on the inner device, outside the manager. Its result is not checked: if it
    // fails or lands elsewhere and the old address comes back after all, the last expectation says
    // that the hand-over was not shown.
    m_device.m_pDevice->CreateTexture(128, 128, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pHolder, nullptr);
    DrawFrame();
    IDirect3DTexture9* pAfter = m_app.m_pWater1->GetMixer()->GetTarget();
    EXPECT_EQ(pAfter, m_app.m_pWater1->GetMixedTexture()->GetTexture());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaterTexture(materials[i]), pAfter) << names[i];
    EXPECT_NE(pAfter, pBefore) << "the reset gave the same texture object back: the hand-over was not shown";
    if (pHolder)
        pHolder->Release();
}

// The sea's mix is drawn once a frame, also in a visit, whose island mixes it again after the
// sea's step: the sea's own mix would be drawn over unseen. Its scroll still moves twice.
TEST_F(ProductIslands, AVisitFrameDrawsTheSeaMixOnceAndScrollsItTwice)
{
    SetUpAndLog();
    ASSERT_TRUE(m_app.m_pWater1 && m_app.m_pWater1->GetMixer());
    TextureMixer* pMixer = m_app.m_pWater1->GetMixer();
    IDirect3DSurface9* pMixSurface = nullptr;
    // GetSurfaceLevel adds a reference, released at the end of the test. The surface is how the
    // hook recognises a draw into the mix.
    ASSERT_EQ(pMixer->GetTarget()->GetSurfaceLevel(0, &pMixSurface), D3D_OK);
    IDirect3DDevice9* pInner = m_device.m_pDevice;
    for (const bool bVisit : {false, true})
    {
        SCOPED_TRACE(bVisit ? "in a visit" : "no visit");
        if (bVisit)
            m_app.m_pIslandTour->NextIsland();
        else
            m_app.m_pIslandTour->Stop();
        // Set after the tour call, so nothing that call does to the mixer can replace the speed
        // the expected step is worked out from.
        pMixer->m_fSpeedU0 = 0.5f;
        // Far from the wrap by 5.
        pMixer->ResetLayer0(0.0f, 0.0f);
        int iMixDraws = 0;
        // Only draws whose render target is the mix surface are counted; the comparison adds 0 or
        // 1. GetRenderTarget adds a reference on every call, so it is released each time.
        m_pDevice->m_onIndexedUpDraw = [&iMixDraws, pInner, pMixSurface](UINT) {
            IDirect3DSurface9* pTarget = nullptr;
            pInner->GetRenderTarget(0, &pTarget);
            iMixDraws += pTarget == pMixSurface;
            if (pTarget)
                pTarget->Release();
        };
        const float fBefore = pMixer->GetVertices()[1].u0;
        Sleep(20);
        GetGlobalTimer()->Update();
        // The expected scroll of one step: a frame of 20 ms gives 0.02 * 0.5 = 0.01, so 0.01
        // without a visit and 0.02 in one. The tolerance of 0.0001 is far below that difference,
        // which the Sleep makes large enough to see.
        const float fStep = float(GetGlobalTimer()->GetFrameTime()) * 0.5f;
        DrawFrame();
        m_pDevice->m_onIndexedUpDraw = nullptr;
        EXPECT_EQ(iMixDraws, 1);
        EXPECT_NEAR(pMixer->GetVertices()[1].u0 - fBefore, (bVisit ? 2.0f : 1.0f) * fStep, 1e-4f);
    }
    pMixSurface->Release();
}

// A frame of each island's visit: one DrawIndexedPrimitiveUP per island system with particles,
// with its own texture bound, the smokes blended and the plain systems additive; the enabled
// main systems drawn under black fog and the others not at all.
TEST_F(ProductIslands, AFrameOfEachVisitDrawsEachIslandSystemOnce)
{
    SetUpAndLog();
    for (const char* szPack : {c_szGalleon, c_szCove, c_szTowers})
    {
        SCOPED_TRACE(szPack);
        VisitIsland(szPack);
        ASSERT_EQ(m_app.m_pIslandTour->GetCurrentName(), szPack);
        Island* pIsland = GetIsland(szPack);
        const IslandPath& path = pIsland->GetPaths()[size_t(pIsland->GetCurrentPath())];
        ASSERT_GE(path.size(), 3u);
        const float fFirst = path.begin()->second.fTime;
        const float fSecondToLast = std::next(path.rbegin())->second.fTime;
        // Halfway between the first key and the last but one, so well inside the path: keys at 0,
        // 10, 20 and 30 give 0.5 * (0 + 20) = 10. The ASSERT on three keys ensures that the last
        // but one is not the first itself.
        pIsland->SetTourTime(0.5f * (fFirst + fSecondToLast));
        // Even slots on and odd slots off, so one frame shows both that enabled systems draw and
        // that disabled ones do not.
        for (int i = 0; i < CMariveloApp::ParticleSlots; ++i)
            m_app.m_bParticlesEnabled[i] = i % 2 == 0;
        // The bound texture is all that tells which system a draw belongs to, so each system needs
        // its own. Two sharing one would fall on the same key and make the map too small: the
        // galleon must give 3 keys although both its bubble smokes name the same file.
        std::map<IDirect3DBaseTexture9*, const ParticleSystem*> systems;
        std::map<IDirect3DBaseTexture9*, int> mainSlots;
        for (const ParticleSystem* pSystem : pIsland->GetParticleSystems())
            systems[Texture0(pSystem)] = pSystem;
        for (const Smoke* pSmoke : pIsland->GetSmokes())
            systems[Texture0(pSmoke)] = pSmoke;
        for (int i = 0; i < CMariveloApp::ParticleSlots; ++i)
            mainSlots[Texture0(m_app.m_pParticles[i])] = i;
        ASSERT_EQ(systems.size(), pIsland->GetParticleSystems().size() + pIsland->GetSmokes().size())
            << "each system its own texture";
        std::map<const ParticleSystem*, int> drawn;
        std::map<int, int> mainDrawn;
        for (const TDraw& draw : RecordFrame())
        {
            auto island = systems.find(draw.pTexture);
            if (island != systems.end())
            {
                ++drawn[island->second];
                const bool bSmoke = dynamic_cast<const Smoke*>(island->second) != nullptr;
                EXPECT_EQ(draw.dwBlend, DWORD(TRUE));
                EXPECT_EQ(draw.dwDest, DWORD(bSmoke ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE)) << island->second->GetMap()->GetName();
                continue;
            }
            // Draws with a texture of neither map, such as other users of the same device call,
            // are passed over.
            auto main = mainSlots.find(draw.pTexture);
            if (main != mainSlots.end())
            {
                ++mainDrawn[main->second];
                EXPECT_EQ(draw.dwFogEnable, DWORD(TRUE));
                EXPECT_EQ(draw.dwFogColour, 0xFF000000u);
            }
        }
        // Indexing the map creates a 0 for a system that never drew, so a missing draw shows up as
        // 0 against 1. A system without particles is expected not to draw at all.
        for (const auto& entry : systems)
            EXPECT_EQ(drawn[entry.second], entry.second->GetParticleCount() > 0 ? 1 : 0) << entry.second->GetMap()->GetName();
        for (int i = 0; i < CMariveloApp::ParticleSlots; ++i)
            EXPECT_EQ(mainDrawn[i], i % 2 == 0 && m_app.m_pParticles[i]->GetParticleCount() > 0 ? 1 : 0) << "slot " << i;
    }
}

// A material changed at set-up is otherwise rebuilt by the first draw that uses it, inside a
// steady frame of the visit, whenever its object first comes into view.
TEST_F(ProductIslands, EachVisitStartsWithItsIslandsMaterialsUpToDate)
{
    SetUpAndLog();
    for (const char* szPack : {c_szGalleon, c_szCove, c_szTowers})
    {
        SCOPED_TRACE(szPack);
        // No frame is drawn between the set-up and the check, so a clean material cannot be the
        // work of a first draw.
        VisitIsland(szPack);
        ASSERT_EQ(m_app.m_pIslandTour->GetCurrentName(), szPack);
        Scene* pScene = GetIsland(szPack)->GetScene();
        ASSERT_GT(pScene->GetMaterialCount(), 0);
        for (auto it = pScene->MaterialsBegin(); it != pScene->MaterialsEnd(); ++it)
            EXPECT_FALSE(it->second->IsDirty()) << it->first;
    }
}

TEST_F(ProductIslands, DeletingTheSceneObjectsLeavesNothingOfTheIslandsLive)
{
    // The first round is a warm-up: whatever is allocated once and kept for the process is in
    // place before the counts are taken, so the second round must come back to exactly the same
    // numbers.
    SetUpAndLog();
    DeleteAll();
    // The logo is released apart from the scene objects, and in both rounds, so that the two
    // counts are taken in the same state.
    m_app.ReleaseLoadingLogo();
    const DWORD dwBytes = CDeviceManager::GetInstance()->GetResourceBytes();
    const std::ptrdiff_t iLive = GetLiveAllocations();
    SetUpAndLog();
    // Shows that the second set-up really created resources; otherwise the equal counts below
    // would prove nothing.
    EXPECT_GT(CDeviceManager::GetInstance()->GetResourceBytes(), dwBytes);
    DeleteAll();
    m_app.ReleaseLoadingLogo();
    EXPECT_EQ(m_app.m_pIslandTour, nullptr);
    EXPECT_EQ(m_app.m_pGalleonWaterMaterial, nullptr);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetResourceBytes(), dwBytes);
    EXPECT_EQ(GetLiveAllocations(), iLive);
}

// A pack of the program's own, parsed whole.
ScenePack::Scene ReadPack(const std::string& strName)
{
    // Stays empty if the pack cannot be opened, and the caller then fails on finding nothing to
    // remove. The pack is looked up through the main storage, so an override left in the test's
    // folder would be read in its place.
    ScenePack::Scene pack;
    Storage::CMainStorage* pStorage = Storage::CMainStorage::GetInstance();
    if (Storage::IStorageFile* pFile = pStorage->Open(strName))
    {
        EXPECT_TRUE(ParseScenePack(pFile, pack)) << strName;
        pStorage->Close(pFile);
    }
    return pack;
}

struct TMissingCase
{
    const char* szPack;
    const char* szName;
    bool bMaterial;
    // The list sizes expected once the object is gone. Compared with the full 2, 5 and 1, only a
    // missing dummy lowers one of them, and by one.
    size_t uGalleonSmokes, uCoveSmokes, uTowersSystems;
    bool bCoveWater;
};
const TMissingCase c_missingCases[] = {
    {c_szGalleon, "Bubble01", false, 1, 5, 1, true},
    {c_szCove, "Smoke03", false, 2, 4, 1, true},
    {c_szCove, "Spot_blue02", false, 2, 5, 1, true},
    {c_szCove, "Water cove 01", true, 2, 5, 1, false},
    {c_szCove, "Spot blue 01", true, 2, 5, 1, true},
    {c_szTowers, "Water_tower01", false, 2, 5, 1, true},
    {c_szTowers, "Plankton01", false, 2, 5, 0, true},
};

// A missing dummy, water object or material, shaft or shaft material: one line naming it, only
// its own piece skipped, the frame still drawn.
TEST_F(ProductIslands, AMissingIslandObjectSkipsOnlyItsOwnPiece)
{
    CTempFolder folder("ProductIslandOverride");
    Storage::CDiskStorage disk;
    disk.SetRoot(folder.GetPath());
    // The folder has to win over the shipped pack of the same name, or the set-up would load the
    // complete one. The storage keeps working with this local object until it is removed at the
    // end.
    Storage::CMainStorage::GetInstance()->AddStorage(&disk, true);
    for (const TMissingCase& c : c_missingCases)
    {
        SCOPED_TRACE(testing::Message() << c.szPack << " " << c.szName);
        ScenePack::Scene pack = ReadPack(c.szPack);
        bool bRemoved = false;
        if (c.bMaterial)
        {
            for (int i = 0; i < pack.material_size() && !bRemoved; ++i)
                if (pack.material(i).name() == c.szName)
                {
                    pack.mutable_material()->DeleteSubrange(i, 1);
                    bRemoved = true;
                }
        }
        else
        {
            // The dummies are found in this list too, not only the visible objects. The loop stops
            // at the first match, so the shift of later entries by DeleteSubrange does not matter.
            for (int i = 0; i < pack.geomobject_size() && !bRemoved; ++i)
                if (pack.geomobject(i).object().name() == c.szName)
                {
                    pack.mutable_geomobject()->DeleteSubrange(i, 1);
                    bRemoved = true;
                }
        }
        ASSERT_TRUE(bRemoved);
        // The partial form writes the message without insisting on required fields, so the edited
        // copy is always saved as it stands.
        folder.Write(c.szPack, pack.SerializePartialAsString());
        const std::string strLog = SetUpAndLog();
        // Removed before the next case reads its pack. The four cove cases follow one another:
        // with the copy left in place, the case for "Spot_blue02" would start from a pack already
        // lacking "Smoke03" and find 4 smokes instead of 5.
        DeleteFileA(folder.PathOf(c.szPack).c_str());
        // The quotes are part of the search, so a longer name that merely contains this one does
        // not count.
        EXPECT_NE(strLog.find(std::string("\"") + c.szName + "\""), std::string::npos) << strLog;
        EXPECT_NE(strLog.find("Initializing inslands completed\n"), std::string::npos);
        EXPECT_EQ(GetIsland(c_szGalleon)->GetSmokes().size(), c.uGalleonSmokes);
        EXPECT_EQ(GetIsland(c_szCove)->GetSmokes().size(), c.uCoveSmokes);
        EXPECT_EQ(GetIsland(c_szTowers)->GetParticleSystems().size(), c.uTowersSystems);
        EXPECT_EQ(m_app.m_pCoveWaterMaterial != nullptr, c.bCoveWater);
        // Holds in every case, also where the object "Water_tower01" is the one removed: the
        // material is a separate entry of the pack and stays.
        EXPECT_NE(m_app.m_pTowersWaterMaterial, nullptr);
        for (const char* szPack : {c_szGalleon, c_szCove, c_szTowers})
        {
            // All three islands are visited and drawn, not just the one that lost a piece, so
            // damage to a neighbour would show as well.
            VisitIsland(szPack);
            DrawFrame();
        }
        DeleteAll();
    }
    // The storage object is a local of this test and must be out of the shared main storage before
    // it is destroyed.
    Storage::CMainStorage::GetInstance()->RemoveStorage(&disk);
}
} // namespace
