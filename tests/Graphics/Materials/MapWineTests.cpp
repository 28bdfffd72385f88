// Texture maps loaded on Wine's device: pack images made as JPEGs at test time by D3DX, the
// texture cache, combining a diffuse and an alpha image, alpha from colour, cube maps from faces
// and from a hand-written cube DDS file (D3DX cannot save one), and the failures.
#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/ResourceManager.h"
#include "Engine/Storage.h"
#include "Engine/TextureCache.h"
#include "Engine/TextureLoading.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/TestImages.h"
#include "Graphics/WineDeviceTest.h"
#include "TestHelpers.h"

#include "Scene.pb.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Reads four bytes for the texel, so it suits 32-bit formats. Rows are stepped by the locked
// pitch, which may be wider than the image: with a pitch of 64, texel (2, 8) lies at 8 * 64 + 2 *
// 4 = 520. A failed lock gives 0xDEADBEEF, which matches none of the colours the tests expect, so
// the comparison fails instead of the test crashing.
DWORD Texel(IDirect3DSurface9* pSurface, UINT x, UINT y)
{
    D3DLOCKED_RECT locked;
    if (FAILED(pSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return 0xDEADBEEFu;
    DWORD dw;
    memcpy(&dw, static_cast<const BYTE*>(locked.pBits) + y * UINT(locked.Pitch) + x * 4, 4);
    pSurface->UnlockRect();
    return dw;
}

// Goes through level 0 of a flat texture. The cast is unchecked, so a cube has to go to FaceTexel
// instead. GetSurfaceLevel adds a reference to the surface, which is given back before returning.
DWORD Texel(IDirect3DBaseTexture9* pTexture, UINT x, UINT y)
{
    IDirect3DSurface9* pSurface = nullptr;
    if (!pTexture || FAILED(static_cast<IDirect3DTexture9*>(pTexture)->GetSurfaceLevel(0, &pSurface)))
        return 0xDEADBEEFu;
    DWORD dw = Texel(pSurface, x, y);
    pSurface->Release();
    return dw;
}

// Texel (1, 1) stands for the whole face because the test faces are one colour each. Faces 0 to 5
// follow Direct3D's order: +X, -X, +Y, -Y, +Z, -Z. A null cube gives the same marker value as a
// failed lock.
DWORD FaceTexel(IDirect3DCubeTexture9* pCube, int iFace)
{
    IDirect3DSurface9* pSurface = nullptr;
    if (!pCube || FAILED(pCube->GetCubeMapSurface(D3DCUBEMAP_FACES(iFace), 0, &pSurface)))
        return 0xDEADBEEFu;
    DWORD dw = Texel(pSurface, 1, 1);
    pSurface->Release();
    return dw;
}

// Each channel within a JPEG's rounding of the expected value.
bool Near(DWORD dwActual, DWORD dwExpected, int iTolerance = 10)
{
    // The shift takes in alpha too (24), so callers that care for colour alone mask both sides to
    // 24 bits. With the default tolerance a red of 0xF5 against 0xFF differs by 10 and passes,
    // while 0xF4 differs by 11 and fails.
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((dwActual >> shift) & 0xFF) - int((dwExpected >> shift) & 0xFF)) > iTolerance)
            return false;
    return true;
}

// The descriptor starts zeroed, so a failed GetLevelDesc reads as D3DFMT_UNKNOWN. Like the second
// Texel it takes flat textures.
D3DFORMAT FormatOf(IDirect3DBaseTexture9* pTexture)
{
    D3DSURFACE_DESC desc = {};
    static_cast<IDirect3DTexture9*>(pTexture)->GetLevelDesc(0, &desc);
    return desc.Format;
}

// Holds what a material is built from: pack images by name, a texture cache of its own for each
// test, and the materials made. A test adds its images first, then fills a material message with
// AddMap and passes it to Load, which hands the images and the cache to the material.
class MapWineTest : public WineDeviceTest
{
protected:
    void SetUp() override
    {
        // The base is set up first here and torn down last, so the cache and the materials live
        // wholly within its lifetime.
        WineDeviceTest::SetUp();
        m_pCache.reset(new CTextureCache());
    }
    void TearDown() override
    {
        // The materials were given a plain pointer to the cache, so they are destroyed before it.
        m_materials.clear();
        m_pCache.reset();
        WineDeviceTest::TearDown();
    }

    // A JPEG of the size, its left half one colour and its right half another (0x00RRGGBB).
    std::string Jpeg(DWORD dwLeft, DWORD dwRight, UINT uSize = 16)
    {
        return MakeHalvesJpeg(m_pDevice, dwLeft, dwRight, uSize);
    }
    void AddImage(const std::string& strName, const std::string& strBytes)
    {
        // The image table keeps the address of this message. A deque does not move its elements
        // when it grows at the end, so the addresses of earlier images stay good; a vector could
        // move them. A name added again points the table at the newer message.
        m_imageMessages.emplace_back();
        m_imageMessages.back().set_name(strName);
        m_imageMessages.back().set_data(strBytes);
        m_images[strName] = &m_imageMessages.back();
    }
    // The order of the AddMap calls is the order of the maps in the message, and it matters:
    // diffuse followed by alpha is combined, the reverse is not. The returned map belongs to the
    // message; callers use it to set a width and height before Load.
    static ScenePack::TextureMap* AddMap(ScenePack::Material& material, const std::string& strType,
                                         std::initializer_list<const char*> names, int iAddress = 0)
    {
        ScenePack::TextureMap* pMap = material.add_texturemap();
        pMap->set_typename_(strType);
        pMap->set_addressmodes(iAddress);
        pMap->set_texcoordchannel(0);
        // The order of the names counts for environment maps, which take them as cube faces.
        for (const char* szName : names)
            pMap->add_texture(szName);
        return pMap;
    }
    // The fixture owns the material until m_materials is cleared. The vector holds pointers, so a
    // returned reference stays good when later loads make it grow.
    Material& Load(const ScenePack::Material& message)
    {
        m_materials.emplace_back(new Material(message, m_images, m_pCache.get()));
        return *m_materials.back();
    }
    static ScenePack::Material Message(const std::string& strName)
    {
        ScenePack::Material message;
        message.set_name(strName);
        return message;
    }

    std::unique_ptr<CTextureCache> m_pCache;
    std::deque<ScenePack::TextureImage> m_imageMessages;
    TPackImageTable m_images;
    std::vector<std::unique_ptr<Material>> m_materials;
};
} // namespace

// The left half is red under a white mask and the right half blue under a black one, so the
// combined texture must hold opaque red (0xFFFF0000) and fully transparent blue (0x000000FF). The
// texels read, x = 2 and x = 13, keep away from the edge at x = 8, where JPEG coding can mix the
// halves.
TEST_F(MapWineTest, DiffuseThenAlphaGiveOneCombinedTextureSharedThroughTheCache)
{
    AddImage("Hull.jpg", Jpeg(0xFF0000, 0x0000FF));
    AddImage("Mask.jpg", Jpeg(0xFFFFFF, 0x000000));
    ScenePack::Material message = Message("Hull");
    AddMap(message, "Diffuse", {"Hull.jpg"}, 2);
    // The two maps get different address modes, so the clamp check below tells whose addressing
    // the combined map took.
    AddMap(message, "Alpha", {"Mask.jpg"}, 0x08);
    Material& first = Load(message);

    const MaterialEffect& effect = first.GetEffect();
    // HasMap turns false for the two source slots once they are combined, yet the diffuse slot's
    // map still exists and keeps its texture, which the cache check below reads through GetMap.
    EXPECT_FALSE(effect.HasMap(MaterialEffect::SlotDiffuse));
    EXPECT_FALSE(effect.HasMap(MaterialEffect::SlotAlpha));
    ASSERT_TRUE(effect.HasMap(MaterialEffect::SlotDiffuseAlpha));
    const Map* pCombined = effect.GetMap(MaterialEffect::SlotDiffuseAlpha);
    EXPECT_EQ(pCombined->GetName(), "Hull.jpgMask.jpg");
    EXPECT_EQ(pCombined->GetAddressU(), DWORD(D3DTADDRESS_CLAMP));   // the alpha map's addressing
    IDirect3DBaseTexture9* pTexture = pCombined->GetCurrentTexture();
    ASSERT_NE(pTexture, nullptr);
    EXPECT_EQ(FormatOf(pTexture), D3DFMT_A8R8G8B8);
    EXPECT_TRUE(Near(Texel(pTexture, 2, 8), 0xFFFF0000u)) << std::hex << Texel(pTexture, 2, 8);
    EXPECT_TRUE(Near(Texel(pTexture, 13, 8), 0x000000FFu)) << std::hex << Texel(pTexture, 13, 8);
    EXPECT_TRUE(first.HasAlphaMap());
    EXPECT_EQ(m_pCache->Find("Hull.jpg", MapIdDiffuse), effect.GetMap(MaterialEffect::SlotDiffuse)->GetCurrentTexture());
    EXPECT_EQ(m_pCache->Find("Hull.jpgMask.jpg", MapIdDiffuseAlpha), pTexture);
    // The two entries are the plain diffuse texture and the combined one. The mask is not cached
    // as a texture of its own here, which is why the count rises to 3 later, when Mask.jpg is
    // loaded as a separate alpha map.
    EXPECT_EQ(m_pCache->GetSize(), 2u);

    // The second material finds both in the cache and combines nothing again.
    Material& second = Load(message);
    const Map* pSecond = second.GetEffect().GetMap(MaterialEffect::SlotDiffuseAlpha);
    EXPECT_EQ(pSecond->GetCurrentTexture(), pTexture);
    EXPECT_FALSE(pSecond->IsLoadedFromData());
    EXPECT_EQ(m_pCache->GetSize(), 2u);

    // Alpha first: no combination, two maps of their own.
    ScenePack::Material reversed = Message("Reversed");
    AddMap(reversed, "Alpha", {"Mask.jpg"});
    AddMap(reversed, "Diffuse", {"Hull.jpg"}, 2);
    const MaterialEffect& third = Load(reversed).GetEffect();
    EXPECT_TRUE(third.HasMap(MaterialEffect::SlotAlpha));
    EXPECT_TRUE(third.HasMap(MaterialEffect::SlotDiffuse));
    EXPECT_FALSE(third.HasMap(MaterialEffect::SlotDiffuseAlpha));
    // The same file as diffuse and as alpha map: two textures.
    EXPECT_NE(m_pCache->Find("Mask.jpg", MapIdAlpha), nullptr);
    EXPECT_EQ(m_pCache->GetSize(), 3u);
}

TEST_F(MapWineTest, AlphaComesFromColourUnlessTheExtensionSaysTheFileHasItsOwn)
{
    const std::string strGrey = Jpeg(0x606060, 0x606060);
    struct TCase
    {
        const char* szName;
        DWORD dwAlpha;
    } cases[] = {{"g.jpg", 0x60}, {"g.png", 0xFF}, {"g.PNG", 0x60}, {"g.tga", 0xFF}, {"g.bmp", 0x60}};
    for (const TCase& c : cases)
    {
        AddImage(c.szName, strGrey);
        ScenePack::Material message = Message(c.szName);
        AddMap(message, "Alpha", {c.szName});
        IDirect3DBaseTexture9* pTexture = Load(message).GetEffect().GetMap(MaterialEffect::SlotAlpha)->GetCurrentTexture();
        ASSERT_NE(pTexture, nullptr) << c.szName;
        EXPECT_EQ(FormatOf(pTexture), D3DFMT_A8R8G8B8);
        EXPECT_NEAR(int(Texel(pTexture, 4, 4) >> 24), int(c.dwAlpha), 3) << c.szName;
    }
}

// The mean is a whole-number division: 0x00FF0000 gives (255 + 0 + 0) / 3 = 85 = 0x55. With the
// threshold the alpha becomes either 0 or full, and the change lies between a mean of 4 and one of
// 5. Any alpha already in the texel is overwritten, as 0xFF040404 turning into 0x00040404 shows.
TEST_F(MapWineTest, AlphaFromColourIsTheChannelMeanWithAnOptionalThreshold)
{
    struct TCase
    {
        D3DFORMAT format;
        DWORD dwTexel;
        bool bThreshold;
        DWORD dwResult;
    } cases[] = {
        {D3DFMT_A8R8G8B8, 0x00040404u, false, 0x04040404u},
        {D3DFMT_A8R8G8B8, 0xFF040404u, true, 0x00040404u},   // mean 4: transparent
        {D3DFMT_A8R8G8B8, 0x00050505u, true, 0xFF050505u},   // mean 5: opaque
        {D3DFMT_A8R8G8B8, 0x00FF0000u, false, 0x55FF0000u},
        {D3DFMT_A4R4G4B4, 0x0000F30u, false, 0x6F30u},       // (15 + 3 + 0) / 3, in 4-bit units
        {D3DFMT_R5G6B5, 0xF800u, false, 0xF800u},            // no alpha field
    };
    for (const TCase& c : cases)
    {
        IDirect3DTexture9* pTexture = nullptr;
        ASSERT_EQ(D3DXCreateTexture(m_pDevice, 4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &pTexture), D3D_OK);
        D3DLOCKED_RECT locked;
        pTexture->LockRect(0, &locked, nullptr, 0);
        // The 16-bit texels sit in the low half of the DWORD, and on little-endian x86 those are
        // its first two bytes, so copying two bytes writes the right value.
        const UINT uBytes = c.format == D3DFMT_A8R8G8B8 ? 4 : 2;
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 4; ++x)
                memcpy(static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch) + x * uBytes, &c.dwTexel, uBytes);
        // Direct3D 9 refuses a second lock of a locked level, so the level is unlocked before the
        // computation gets the texture.
        pTexture->UnlockRect(0);
        ComputeAlphaFromColour(pTexture, c.bThreshold);
        pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
        DWORD dwResult = 0;
        // Reads texel (2, 1), one row down and two across, so a computation that stopped after the
        // first texel or the first row would show. The DWORD is zeroed beforehand because 16-bit
        // formats fill just its lower half.
        memcpy(&dwResult, static_cast<const BYTE*>(locked.pBits) + UINT(locked.Pitch) + 2 * uBytes, uBytes);
        pTexture->UnlockRect(0);
        pTexture->Release();
        EXPECT_EQ(dwResult, c.dwResult) << std::hex << c.dwTexel;
    }
}

// Six names are six faces in Direct3D's face order, each here with a colour of its own so that
// swapped faces show. Cubes are shared by materials through a cache inside EnvironmentMap,
// separate from the texture cache, and this test follows its count from 1 to 2 and back to 0.
TEST_F(MapWineTest, SixFacesMakeOneCubeThatASecondMaterialTakesWhole)
{
    const DWORD colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};
    const char* names[] = {"px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg", "sphere.jpg"};
    for (int i = 0; i < 7; ++i)
        AddImage(names[i], Jpeg(colours[i], colours[i], 8));
    ScenePack::Material message = Message("Chrome");
    AddMap(message, "Environment", {"px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg"});
    // Read before the load, so the growth belongs to this material: six faces of 8 x 8 texels at 4
    // bytes make 1536 bytes. The flat texture made from px.jpg does not show in this counter.
    const DWORD dwCreated = CDeviceManager::GetInstance()->GetCreatedTextureBytes();
    const MaterialEffect& effect = Load(message).GetEffect();

    ASSERT_TRUE(effect.HasMap(MaterialEffect::SlotEnvironment));
    const EnvironmentMap* pMap = static_cast<const EnvironmentMap*>(effect.GetMap(MaterialEffect::SlotEnvironment));
    IDirect3DCubeTexture9* pCube = pMap->GetCubeTexture();
    ASSERT_NE(pCube, nullptr);
    EXPECT_TRUE(pMap->IsCubeComplete());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(Near(FaceTexel(pCube, i) & 0xFFFFFFu, colours[i])) << i << " " << std::hex << FaceTexel(pCube, i);
    // The first file is also the map's one flat texture; a cube means reflection vectors.
    EXPECT_EQ(pMap->GetTextureCount(), 1u);
    EXPECT_EQ(pMap->GetCurrentTexture(), pCube);
    EXPECT_EQ(pMap->GetTexCoordIndex(), unsigned(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
    EXPECT_EQ(CDeviceManager::GetInstance()->GetCreatedTextureBytes(), dwCreated + 6 * 8 * 8 * 4);

    // The same names give the same cube pointer, and the created bytes stay where they were, so no
    // second cube was built and dropped.
    const MaterialEffect& second = Load(message).GetEffect();
    const EnvironmentMap* pSecond = static_cast<const EnvironmentMap*>(second.GetMap(MaterialEffect::SlotEnvironment));
    EXPECT_EQ(pSecond->GetCubeTexture(), pCube);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetCreatedTextureBytes(), dwCreated + 6 * 8 * 8 * 4);
    EXPECT_EQ(EnvironmentMap::GetCachedCubeCount(), 1u);

    // Seven names: a sphere map first, the faces after it.
    ScenePack::Material seven = Message("Seven");
    // With a seventh name in front, every face moves one place back: px.jpg is now the second name
    // but still face 0. The same six faces behind a sphere map count as a different cube, so the
    // cache grows to 2 instead of finding the first.
    AddMap(seven, "Environment", {"sphere.jpg", "px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg"});
    const EnvironmentMap* pSeven =
        static_cast<const EnvironmentMap*>(Load(seven).GetEffect().GetMap(MaterialEffect::SlotEnvironment));
    ASSERT_EQ(pSeven->GetTextureCount(), 1u);
    EXPECT_TRUE(Near(Texel(pSeven->GetTextures()[0], 1, 1) & 0xFFFFFFu, 0x808080u));
    EXPECT_TRUE(Near(FaceTexel(pSeven->GetCubeTexture(), 0) & 0xFFFFFFu, 0xFF0000u));
    EXPECT_EQ(EnvironmentMap::GetCachedCubeCount(), 2u);

    // The shared cubes go with the last material using them.
    m_materials.clear();
    EXPECT_EQ(EnvironmentMap::GetCachedCubeCount(), 0u);
}

// The texture matrix turns camera-space reflection vectors back into world space and then into the
// cube's axes. For row vectors, the turn of -90 degrees about X takes (x, y, z) to (x, z, -y), and
// the mirror makes that (x, z, y): together they swap Y and Z, so a world direction of (0, 0, 1)
// looks up the cube at (0, 1, 0).
TEST_F(MapWineTest, ACubeMapTurnsTheEnvironmentCamerasInverseViewIntoTheCubesAxes)
{
    const char* names[] = {"px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg"};
    for (const char* szName : names)
        AddImage(szName, Jpeg(0x808080, 0x808080, 8));
    ScenePack::Material message = Message("Mirror");
    AddMap(message, "Environment", {"px.jpg", "nx.jpg", "py.jpg", "ny.jpg", "pz.jpg", "nz.jpg"});
    Map* pMap = Load(message).GetEffect().GetMap(MaterialEffect::SlotEnvironment);
    ASSERT_NE(static_cast<EnvironmentMap*>(pMap)->GetCubeTexture(), nullptr);
    EXPECT_EQ(pMap->GetTransformFlags(), DWORD(D3DTTFF_COUNT3));
    EXPECT_EQ(pMap->GetTexCoordIndex(), unsigned(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));

    // Without a camera the matrix stays as the plain animation left it.
    pMap->UpdateTransform();
    EXPECT_EQ(*pMap->GetTransformMatrix(), D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));

    Camera camera("Eye");
    D3DXMATRIX rotation, translation;
    // Turning about all three axes and moving the camera as well makes a transposed matrix, a
    // wrong order of factors or a translation left in show up as a difference.
    D3DXMatrixRotationYawPitchRoll(&rotation, 0.8f, -0.3f, 0.5f);
    D3DXMatrixTranslation(&translation, 10.0f, 20.0f, -5.0f);
    *camera.GetWorldMatrix() = rotation * translation;
    // The view matrix has to be brought up to date after the world matrix is written, since the
    // expected value below is built from GetViewMatrix.
    camera.UpdateView();
    EnvironmentMap::SetCamera(&camera);
    pMap->UpdateTransform();
    // The camera pointer is shared by all environment maps and this camera is a local, so it is
    // taken back before the test ends. The map keeps the matrix it has already computed.
    EnvironmentMap::SetCamera(nullptr);

    D3DXMATRIX expected, turn, mirror;
    D3DXMatrixInverse(&expected, nullptr, camera.GetViewMatrix());
    // Reflection vectors are directions, so the camera's position must not take part.
    expected._41 = expected._42 = expected._43 = 0.0f;
    D3DXMatrixRotationX(&turn, -D3DX_PI / 2.0f);
    D3DXMatrixScaling(&mirror, 1.0f, 1.0f, -1.0f);
    expected = expected * turn * mirror;
    const D3DXMATRIX& actual = *pMap->GetTransformMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-5f) << i;
}

namespace
{
// An uncompressed A8R8G8B8 cube DDS file with 4 x 4 faces, each one colour.
std::string CubeDds(const DWORD (&colours)[6])
{
    // The magic word's 4 bytes and the 124-byte header make 128. Fields not written below stay
    // zero. The offsets used count from the start of the file, so each is 4 more than the field's
    // offset in the header.
    std::string strFile(128, '\0');
    memcpy(&strFile[0], "DDS ", 4);
    // The pitch of 16 is one row: 4 texels of 4 bytes.
    const DWORD header[] = {124, 0x100Fu, 4, 4, 16, 0, 1};   // size, flags, height, width, pitch, depth, levels
    memcpy(&strFile[4], header, sizeof(header));
    // The pixel format block starts with its own size, 32. It tells of RGB with alpha at 32 bits a
    // pixel, and the masks for red, green, blue and alpha give the A8R8G8B8 order.
    const DWORD format[] = {32, 0x41u, 0, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    memcpy(&strFile[76], format, sizeof(format));
    const DWORD caps[] = {0x1008u, 0xFE00u};   // texture, complex; cube map with all six faces
    memcpy(&strFile[108], caps, sizeof(caps));
    // The faces follow one another in Direct3D's order with no smaller levels between them, as the
    // header gives one level. Each is 16 texels, so the file has 128 + 6 * 64 = 512 bytes.
    for (DWORD dwColour : colours)
        for (int i = 0; i < 16; ++i)
            strFile.append(reinterpret_cast<const char*>(&dwColour), 4);
    return strFile;
}
}

// One DDS file brings the whole cube, so unlike the six-file case there is no flat texture. The
// mixed-case extension in the name does not stop it from loading. The file is uncompressed, so the
// texels are compared exactly, alpha included.
TEST_F(MapWineTest, ACubeDdsFileGivesTheCubeAndNoFlatTexture)
{
    const DWORD colours[6] = {0xFF110000u, 0xFF002200u, 0xFF000033u, 0xFF444400u, 0xFF005555u, 0xFF660066u};
    AddImage("Sky.Dds", CubeDds(colours));
    ScenePack::Material message = Message("Sky");
    AddMap(message, "Environment", {"Sky.Dds"});
    // Two separate counters are followed: the resource manager's total and the device manager's
    // loaded bytes. Both must be back at these values once the last material has gone.
    const DWORD dwTally = CResourceManager::GetInstance()->GetTotalTextureBytes();
    const DWORD dwLoaded = CDeviceManager::GetInstance()->GetLoadedTextureBytes();
    const MaterialEffect& effect = Load(message).GetEffect();

    ASSERT_TRUE(effect.HasMap(MaterialEffect::SlotEnvironment));
    const EnvironmentMap* pMap = static_cast<const EnvironmentMap*>(effect.GetMap(MaterialEffect::SlotEnvironment));
    EXPECT_EQ(pMap->GetTextureCount(), 0u);
    ASSERT_NE(pMap->GetCubeTexture(), nullptr);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(FaceTexel(pMap->GetCubeTexture(), i), colours[i]) << i;
    EXPECT_EQ(CResourceManager::GetInstance()->GetTotalTextureBytes(),
              dwTally + GetCubeTextureMemorySize(pMap->GetCubeTexture()));
    // Cubes go to EnvironmentMap's shared cache, so the texture cache stays empty.
    EXPECT_EQ(m_pCache->GetSize(), 0u);

    // A second material takes the cube from the shared cache.
    const MaterialEffect& second = Load(message).GetEffect();
    EXPECT_EQ(static_cast<const EnvironmentMap*>(second.GetMap(MaterialEffect::SlotEnvironment))->GetCubeTexture(),
              pMap->GetCubeTexture());
    EXPECT_TRUE(second.HasMap(MaterialEffect::SlotEnvironment));
    m_materials.clear();
    EXPECT_EQ(EnvironmentMap::GetCachedCubeCount(), 0u);
    // The cube's last reference took its bytes off the counters it was added to.
    EXPECT_EQ(CResourceManager::GetInstance()->GetTotalTextureBytes(), dwTally);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetLoadedTextureBytes(), dwLoaded);
}

// Each of the first three maps fails in its own way: no such image, a JPEG cut off after 40 bytes,
// and an image with no bytes. The fifth has a good image under an unknown map id. Each must log
// one message and leave the Light map between them working.
TEST_F(MapWineTest, MissingAndBrokenImagesAreLoggedAndTheRestLoads)
{
    const std::string strGood = Jpeg(0x00FF00, 0x00FF00);
    AddImage("Good.jpg", strGood);
    AddImage("Broken.jpg", strGood.substr(0, 40));
    AddImage("Empty.jpg", std::string());
    ScenePack::Material message = Message("Deck");
    AddMap(message, "Diffuse", {"Missing.jpg"});
    AddMap(message, "Bump", {"Broken.jpg"});
    AddMap(message, "Diffuse2", {"Empty.jpg"});
    AddMap(message, "Light", {"Good.jpg"});
    AddMap(message, "Odd", {"Good.jpg"});
    CLogWatch log;
    const MaterialEffect& effect = Load(message).GetEffect();

    EXPECT_EQ(log.Count("FAILED to find and load texture: Missing.jpg\n"), 1);
    EXPECT_EQ(log.Count("Error loading texture Broken.jpg: "), 1);
    EXPECT_EQ(log.Count("Texture Empty.jpg is empty"), 1);
    EXPECT_EQ(log.Count("ERROR: material Deck, unknown map id Odd\n"), 1);
    EXPECT_FALSE(effect.HasMap(MaterialEffect::SlotDiffuse));
    EXPECT_FALSE(effect.HasMap(MaterialEffect::SlotBump));
    EXPECT_FALSE(effect.HasMap(MaterialEffect::SlotDiffuse2));
    ASSERT_TRUE(effect.HasMap(MaterialEffect::SlotLight));
    EXPECT_EQ(FormatOf(effect.GetMap(MaterialEffect::SlotLight)->GetCurrentTexture()), D3DFMT_A8R8G8B8);
    // Good.jpg is cached once, for the Light map; the map with the unknown id adds no entry.
    EXPECT_EQ(m_pCache->GetSize(), 1u);

    // An alpha image that cannot be combined leaves the diffuse map as it was.
    ScenePack::Material unmasked = Message("Unmasked");
    AddMap(unmasked, "Diffuse", {"Good.jpg"}, 2);
    AddMap(unmasked, "Alpha", {"Missing.jpg"});
    const MaterialEffect& kept = Load(unmasked).GetEffect();
    EXPECT_TRUE(kept.HasMap(MaterialEffect::SlotDiffuse));
    EXPECT_FALSE(kept.HasMap(MaterialEffect::SlotDiffuseAlpha));

    // A failure at 2048 pixels or more is tried once more at half the size.
    struct TCase
    {
        int iWidth;
        // At 4096 the second try at half size fails too and is not followed by a third, although
        // 2048 is itself at the limit: one message. At 1024 there is no second try.
        int iRetries;
    } cases[] = {{4096, 1}, {1024, 0}};
    for (const TCase& c : cases)
    {
        ScenePack::Material big = Message("Big");
        // The image cannot be decoded, so the size that decides about the second try is the one
        // given in the message.
        ScenePack::TextureMap* pMap = AddMap(big, "Diffuse", {"Broken.jpg"});
        pMap->set_width(c.iWidth);
        pMap->set_height(c.iWidth);
        CLogWatch retry;
        Load(big);
        EXPECT_EQ(retry.Count("Trying to load half sized texture: FAILED\n"), c.iRetries) << c.iWidth;
    }
}

// No image is added to the pack table, so the name has to be found through the main storage. The
// size modifier then turns the 32 x 32 of the message into 16 x 16, and both byte counters must
// grow by one 32-bit level of that size: 16 * 16 * 4 = 1024.
TEST_F(MapWineTest, ImagesComeFromTheMainStorageAtTheModifiedSize)
{
    CTempFolder folder("marivelo-map-test");
    folder.Write("Sand.jpg", Jpeg(0x204080, 0x204080, 32));
    Storage::CDiskStorage disk;
    disk.SetRoot(folder.GetPath());
    Storage::CMainStorage::GetInstance()->AddStorage(&disk, true);
    struct CHalve : Map::CTextureSizeModifier
    {
        void ModifyTextureSize(const std::string& strName, UINT* puWidth, UINT* puHeight) override
        {
            strSeen = strName;
            *puWidth >>= 1;
            *puHeight >>= 1;
        }
        std::string strSeen;
    } halve;
    Map::SetTextureSizeModifier(&halve);
    ScenePack::Material message = Message("Beach");
    ScenePack::TextureMap* pMap = AddMap(message, "Diffuse", {"Sand.jpg"});
    pMap->set_width(32);
    pMap->set_height(32);
    const DWORD dwLoaded = CDeviceManager::GetInstance()->GetLoadedTextureBytes();
    const DWORD dwTally = CResourceManager::GetInstance()->GetTotalTextureBytes();
    const MaterialEffect& effect = Load(message).GetEffect();
    // The modifier and the disk storage are locals that were registered by address. They are taken
    // out before the first ASSERT, because a failing ASSERT returns from the test at once and
    // would leave their addresses registered.
    Map::SetTextureSizeModifier(nullptr);
    Storage::CMainStorage::GetInstance()->RemoveStorage(&disk);

    ASSERT_TRUE(effect.HasMap(MaterialEffect::SlotDiffuse));
    IDirect3DTexture9* pTexture = static_cast<IDirect3DTexture9*>(effect.GetMap(MaterialEffect::SlotDiffuse)->GetCurrentTexture());
    D3DSURFACE_DESC desc = {};
    pTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(halve.strSeen, "Sand.jpg");
    EXPECT_TRUE(Near(Texel(pTexture, 3, 3), 0x00204080u));
    EXPECT_EQ(CDeviceManager::GetInstance()->GetLoadedTextureBytes(), dwLoaded + 16 * 16 * 4);
    EXPECT_EQ(CResourceManager::GetInstance()->GetTotalTextureBytes(), dwTally + 16 * 16 * 4);
}

// The uses that need alpha get A8R8G8B8 and opaque images get X8R8G8B8. Other tests here rest on
// these choices, such as the light map's format and the 4 bytes a texel in the byte counts.
TEST_F(MapWineTest, FormatChoiceFollowsWhatTheDeviceAccepts)
{
    EXPECT_EQ(ChooseAlphaTextureFormat(m_pDevice), D3DFMT_A8R8G8B8);
    EXPECT_EQ(ChooseDiffuseAlphaFormat(m_pDevice), D3DFMT_A8R8G8B8);
    EXPECT_EQ(ChooseOpaqueTextureFormat(m_pDevice), D3DFMT_X8R8G8B8);
    EXPECT_EQ(ChooseLightMapFormat(m_pDevice), D3DFMT_A8R8G8B8);
    EXPECT_FALSE(IsTextureFormatSupported(m_pDevice, D3DFMT_A8R3G3B2));   // Wine refuses it
    // A device without a Direct3D object to ask leaves the format to the file.
    CRecordingDevice recording;
    EXPECT_EQ(ChooseOpaqueTextureFormat(&recording), D3DFMT_UNKNOWN);
    EXPECT_EQ(ChooseOpaqueTextureFormat(nullptr), D3DFMT_UNKNOWN);
}

// The message names the combined texture with the alpha image's size first, then the diffuse one:
// (16, 16) and (8, 8). The text is matched letter for letter, so it has to change together with
// the code that logs it.
TEST_F(MapWineTest, CombiningTexturesOfDifferentSizesIsLogged)
{
    AddImage("Small.jpg", Jpeg(0xFF0000, 0xFF0000, 8));
    AddImage("Large.jpg", Jpeg(0xFFFFFF, 0xFFFFFF, 16));
    ScenePack::Material message = Message("Odd");
    AddMap(message, "Diffuse", {"Small.jpg"}, 2);
    AddMap(message, "Alpha", {"Large.jpg"});
    CLogWatch log;
    Load(message);
    EXPECT_EQ(log.Count("Can't combine two textures: 'Small.jpgLarge.jpg' and 'Small.jpg'. "
                        "There are have different sizes: (16, 16) and (8, 8).\n"),
              1);

    IDirect3DVolumeTexture9* pVolume = nullptr;
    ASSERT_EQ(m_pDevice->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pVolume, nullptr), D3D_OK);
    // The type in the message is Direct3D's resource type, and a volume texture is 4.
    CResourceManager::GetInstance()->AddTexture(pVolume);
    pVolume->Release();
    EXPECT_EQ(log.Count("CResourceManager: unknown texture type: 4\n"), 1);
}

namespace
{
// A DXT5 DDS file of 32 x 32 pixels with four levels, every level one colour (R5G6B5 values), so
// the level a texture was made from shows in its first block.
std::string Dxt5Levels(const WORD (&colours)[4])
{
    // The same layout as in the cube file: 128 bytes of magic word and header, zero where nothing
    // is written.
    std::string strFile(128, '\0');
    memcpy(&strFile[0], "DDS ", 4);
    // The 1024 is the byte size of the first level: 8 x 8 blocks of 16 bytes. The last number is
    // the count of levels.
    const DWORD header[] = {124, 0x000A1007u, 32, 32, 1024, 0, 4};
    memcpy(&strFile[4], header, sizeof(header));
    const DWORD format[] = {32, 0x4u};
    memcpy(&strFile[76], format, sizeof(format));
    memcpy(&strFile[84], "DXT5", 4);
    const DWORD caps = 0x401008u;   // texture, mip-map, complex
    memcpy(&strFile[108], &caps, 4);
    // A block covers 4 x 4 pixels, so the edges 32, 16, 8 and 4 give 64, 16, 4 and 1 blocks: 85
    // blocks or 1360 bytes after the header.
    for (int iLevel = 0, iEdge = 32; iLevel < 4; ++iLevel, iEdge /= 2)
        for (int iBlock = 0; iBlock < (iEdge / 4) * (iEdge / 4); ++iBlock)
        {
            // Both alpha end points are 255 and the index bits are zero. The colour half works the
            // same way: both end points hold the level's colour, so every pixel gets it.
            BYTE block[16] = {0xFF, 0xFF};   // alpha 255 everywhere
            memcpy(block + 8, &colours[iLevel], 2);
            memcpy(block + 10, &colours[iLevel], 2);
            strFile.append(reinterpret_cast<const char*>(block), sizeof(block));
        }
    return strFile;
}
}

// The modifier shifts 32 by 3 to ask for 4 x 4, which the file already holds as level 3. The
// texture must start there, 4 wide and with the fourth colour, 0xFFE0, and stay DXT5.
TEST_F(MapWineTest, ACompressedFileAtAnEighthOfItsSizeStartsAtItsFourthLevel)
{
    if (!IsTextureFormatSupported(m_pDevice, D3DFMT_DXT5))
        GTEST_SKIP() << "no DXT5 textures on this device";
    const WORD colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFE0};
    struct CShift : Map::CTextureSizeModifier
    {
        // Shifting a 32-bit value by 32 is undefined in C++, so that case is turned into a size of
        // 0 explicitly.
        void ModifyTextureSize(const std::string&, UINT* puWidth, UINT* puHeight) override
        {
            *puWidth = uShift < 32 ? *puWidth >> uShift : 0;
            *puHeight = uShift < 32 ? *puHeight >> uShift : 0;
        }
        UINT uShift = 0;
    } shift;
    struct TCase
    {
        UINT uShift;
        UINT uWidth;
        int iLevel;
    } cases[] = {
        {3, 4, 3},
        {32, 32, 0},   // a modified size of 0 is the file's own: nothing is skipped
    };
    Map::SetTextureSizeModifier(&shift);
    for (const TCase& c : cases)
    {
        shift.uShift = c.uShift;
        // Each case has its own name, Rock3.dds and Rock32.dds. The cache finds textures by name,
        // so with one name the second case would get the first one's texture.
        const std::string strName = "Rock" + std::to_string(c.uShift) + ".dds";
        AddImage(strName, Dxt5Levels(colours));
        ScenePack::Material message = Message("Rock");
        ScenePack::TextureMap* pMap = AddMap(message, "Diffuse", {strName.c_str()});
        pMap->set_width(32);
        pMap->set_height(32);
        const MaterialEffect& effect = Load(message).GetEffect();

        ASSERT_TRUE(effect.HasMap(MaterialEffect::SlotDiffuse)) << c.uShift;
        IDirect3DTexture9* pTexture =
            static_cast<IDirect3DTexture9*>(effect.GetMap(MaterialEffect::SlotDiffuse)->GetCurrentTexture());
        D3DSURFACE_DESC desc = {};
        pTexture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format, D3DFMT_DXT5) << c.uShift;
        EXPECT_EQ(desc.Width, c.uWidth) << c.uShift;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        WORD wColour = 0;
        // A DXT5 block has 8 bytes of alpha before its colour half, so the first colour end point
        // is at byte 8 of the level.
        memcpy(&wColour, static_cast<const BYTE*>(locked.pBits) + 8, 2);
        pTexture->UnlockRect(0);
        EXPECT_EQ(wColour, colours[c.iLevel]) << c.uShift << " " << std::hex << wColour;
    }
    Map::SetTextureSizeModifier(nullptr);
}
