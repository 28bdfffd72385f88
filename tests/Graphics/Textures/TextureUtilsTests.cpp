/*
 * Checks pixel reading and writing, texture copies, alpha made from colour, image loading and a
 * render target that survives a device reset. The pixel tests work on plain memory; the others
 * need the real device that the base fixture sets up. Textures made through the fixture are
 * recorded and released at teardown, and their pixels are filled and checked a row at a time under
 * a lock. The storage tests add a temporary folder of images, which must leave the main storage
 * before its files are deleted. Checks on the log note its length first, so that older messages
 * cannot satisfy them.
 */
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ManagedTexture.h"
#include "Engine/Storage.h"
#include "Engine/TextureUtils.h"
#include "Graphics/WineDeviceTest.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
// x counts pixels, so pixel 3 is bytes 6 and 7. The copy through memcpy puts no alignment demand
// on the row pointer.
uint16_t Pixel16(const void* pRow, unsigned x)
{
    uint16_t u;
    memcpy(&u, static_cast<const BYTE*>(pRow) + x * 2, 2);
    return u;
}
}

// Each expected channel is its raw value over the largest its bits can hold: 0x5A0F in A4R4G4B4
// splits into 5, 10, 0 and 15, giving alpha 5/15, red 10/15, green 0 and blue 1. X4R4G4B4 expects
// its top four bits back as alpha. V8U8 and L6V5U5 come back unsigned, with U as red, V as green
// and L as blue.
TEST(PixelColor, ReadTableOfFormats)
{
    struct TCase
    {
        D3DFORMAT format;
        uint32_t uBits;
        float r, g, b, a;
    } cases[] = {
        {D3DFMT_A8R8G8B8, 0x80FF4000u, 1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f},
        {D3DFMT_X8R8G8B8, 0x00102030u, 16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 0.0f},
        {D3DFMT_R5G6B5, 0xF81Fu, 1.0f, 0.0f, 1.0f, 0.0f},
        {D3DFMT_A1R5G5B5, 0x83E0u, 0.0f, 1.0f, 0.0f, 1.0f},
        {D3DFMT_X1R5G5B5, 0x001Fu, 0.0f, 0.0f, 1.0f, 0.0f},
        {D3DFMT_A4R4G4B4, 0x5A0Fu, 10 / 15.0f, 0.0f, 1.0f, 5 / 15.0f},
        {D3DFMT_X4R4G4B4, 0xF0F0u, 0.0f, 1.0f, 0.0f, 1.0f},
        {D3DFMT_A8R3G3B2, 0x40E3u, 1.0f, 0.0f, 1.0f, 64 / 255.0f},
        {D3DFMT_V8U8, 0x80FFu, 1.0f, 128 / 255.0f, 0.0f, 0.0f},
        {D3DFMT_L6V5U5, 0xFC1Fu, 1.0f, 0.0f, 1.0f, 0.0f},
    };
    for (const TCase& c : cases)
    {
        uint32_t row[2] = {0xDEADBEEFu, c.uBits};
        // Pixel 1 of the row: 4-byte formats at byte 4, 2-byte formats at byte 2.
        std::vector<BYTE> bytes(8);
        bool b32 = c.format == D3DFMT_A8R8G8B8 || c.format == D3DFMT_X8R8G8B8;
        // The 16-bit formats take the low two bytes of the value, which come first in
        // little-endian memory. Pixel 0 stays zero, so a read at the wrong index gives wrong
        // colours.
        memcpy(bytes.data() + (b32 ? 4 : 2), &row[1], b32 ? 4 : 2);
        // 9 lies outside the 0 to 1 range, so a channel that the reader forgets to set fails its
        // check.
        D3DXCOLOR colour(9, 9, 9, 9);
        ReadPixelColor(bytes.data(), c.format, 1, colour);
        EXPECT_FLOAT_EQ(colour.r, c.r) << c.format;
        EXPECT_FLOAT_EQ(colour.g, c.g) << c.format;
        EXPECT_FLOAT_EQ(colour.b, c.b) << c.format;
        EXPECT_FLOAT_EQ(colour.a, c.a) << c.format;
    }
    // A block-compressed format has no single pixel to read, so the caller's colour must come back
    // as it was passed in.
    D3DXCOLOR untouched(9, 9, 9, 9);
    BYTE zero[16] = {};
    ReadPixelColor(zero, D3DFMT_DXT1, 0, untouched);
    EXPECT_EQ(untouched.r, 9.0f);
}

// A channel is scaled by its largest value and cut, not rounded. The alpha passed in is ignored,
// whether it is below or above what the pixel already holds.
TEST(PixelColor, WriteTruncatesAndKeepsAlpha)
{
    uint16_t u = 0;
    WritePixelColor(&u, D3DFMT_R5G6B5, 0, D3DXCOLOR(1.0f, 0.5f, 0.0f, 0.0f));
    EXPECT_EQ(u >> 11, 31);
    EXPECT_EQ((u >> 5) & 63, 31);   // 0.5 * 63 truncates to 31
    // 0.99 * 31 is 30.69, which is cut to 30. The pixel still holds red 31 from the write above,
    // so the old bits have to be cleared before the new ones go in.
    WritePixelColor(&u, D3DFMT_R5G6B5, 0, D3DXCOLOR(0.99f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(u >> 11, 30);

    uint16_t a1 = 0x8000;
    WritePixelColor(&a1, D3DFMT_A1R5G5B5, 0, D3DXCOLOR(0.0f, 0.0f, 1.0f, 0.0f));
    EXPECT_EQ(a1, 0x801F);   // the alpha bit keeps its value

    uint32_t argb = 0x7F000000u;
    // The colour asks for alpha 1, yet the stored 0x7F stays; 128/255 must come back as exactly
    // 0x80.
    WritePixelColor(&argb, D3DFMT_A8R8G8B8, 0, D3DXCOLOR(1.0f, 0.0f, 128 / 255.0f, 1.0f));
    EXPECT_EQ(argb, 0x7FFF0080u);

    uint16_t vu = 0;
    // Green 0.5 * 255 is 127.5, cut to 0x7F in the high byte; red fills the low byte with 0xFF.
    WritePixelColor(&vu, D3DFMT_V8U8, 0, D3DXCOLOR(1.0f, 0.5f, 1.0f, 1.0f));
    EXPECT_EQ(vu, 0x7FFF);   // red to U, green to V, blue dropped
    uint16_t lvu = 0;
    // Here blue is not dropped: it goes to the six luminance bits, and 63 << 10 is 0xFC00.
    WritePixelColor(&lvu, D3DFMT_L6V5U5, 0, D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(lvu, 0xFC00);

    uint32_t untouched = 0x12345678u;
    WritePixelColor(&untouched, D3DFMT_DXT5, 0, D3DXCOLOR(1, 1, 1, 1));
    EXPECT_EQ(untouched, 0x12345678u);
}

namespace
{
// Owns the textures a test makes and gives row access to their levels.
class TextureTest : public WineDeviceTest
{
protected:
    void TearDown() override
    {
        // The textures go first, because the base class then lets go of the device they were made
        // on.
        for (IDirect3DTexture9* p : m_textures)
            p->Release();
        WineDeviceTest::TearDown();
    }
    // Makes a square texture in the managed pool, which can be locked directly. A failure is
    // reported and returns null without ending the test, and the null is not recorded.
    IDirect3DTexture9* Make(UINT uSize, UINT uLevels, D3DFORMAT format)
    {
        IDirect3DTexture9* p = nullptr;
        EXPECT_EQ(m_pDevice->CreateTexture(uSize, uSize, uLevels, 0, format, D3DPOOL_MANAGED, &p, nullptr), D3D_OK);
        if (p)
            m_textures.push_back(p);
        return p;
    }
    // Runs fn(row, y, width) over every row of one level.
    void Rows(IDirect3DTexture9* p, UINT uLevel, const std::function<void(BYTE*, UINT, UINT)>& fn)
    {
        D3DSURFACE_DESC desc;
        // The size is that of the level asked for, so fn gets the width of that level and not of
        // the whole texture.
        p->GetLevelDesc(uLevel, &desc);
        D3DLOCKED_RECT locked;
        // A failed lock leaves this helper only: fn is not called, and the test that called it
        // goes on with the failure recorded.
        ASSERT_EQ(p->LockRect(uLevel, &locked, nullptr, 0), D3D_OK);
        // Rows lie Pitch bytes apart, which can be more than the width times the pixel size.
        for (UINT y = 0; y < desc.Height; ++y)
            fn(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, y, desc.Width);
        p->UnlockRect(uLevel);
    }
    // For 4-byte formats only. In memory the value 0xAARRGGBB starts with blue, so byte 1 of a
    // pixel is green and byte 3 is alpha; the checks below index bytes that way.
    void Fill32(IDirect3DTexture9* p, UINT uLevel, uint32_t uValue)
    {
        Rows(p, uLevel, [&](BYTE* pRow, UINT, UINT w) {
            for (UINT x = 0; x < w; ++x)
                memcpy(pRow + x * 4, &uValue, 4);
        });
    }

    // Holds one reference to each texture, given back in TearDown, so a test must not release a
    // texture listed here itself.
    std::vector<IDirect3DTexture9*> m_textures;
};
}

// 0x80 is 128, and 128 / 255 * 31 is 15.56, cut to 15 for red and blue; green 0xFF becomes the
// full 63.
TEST_F(TextureTest, CopyConvertsToR5G6B5)
{
    IDirect3DTexture9* pSrc = Make(8, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* pDst = Make(8, 1, D3DFMT_R5G6B5);
    Fill32(pSrc, 0, 0xFF80FF80u);
    EXPECT_TRUE(CopyTexture(pDst, pSrc));
    Rows(pDst, 0, [](BYTE* pRow, UINT, UINT w) {
        for (UINT x = 0; x < w; ++x)
            EXPECT_EQ(Pixel16(pRow, x), uint16_t((15 << 11) | (63 << 5) | 15));
    });
}

// A false result does not mean that nothing was copied: both mismatches here, in size and in level
// count, still copy the part the textures share.
TEST_F(TextureTest, CopyKeepsDestinationAlphaAndReportsPartialCopies)
{
    IDirect3DTexture9* pSrc = Make(16, 1, D3DFMT_X8R8G8B8);
    IDirect3DTexture9* pDst = Make(8, 1, D3DFMT_A8R8G8B8);
    Fill32(pSrc, 0, 0x00FFFFFFu);
    Fill32(pDst, 0, 0x40000000u);
    EXPECT_FALSE(CopyTexture(pDst, pSrc));   // sizes differ: the common 8 x 8 is copied
    Rows(pDst, 0, [](BYTE* pRow, UINT, UINT w) {
        for (UINT x = 0; x < w; ++x)
        {
            uint32_t u;
            memcpy(&u, pRow + x * 4, 4);
            EXPECT_EQ(u, 0x40FFFFFFu);
        }
    });

    // A 256 x 256 chain has nine levels, from 256 down to 1, so the eight-level texture stops at 2
    // x 2.
    IDirect3DTexture9* pNine = Make(256, 9, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* pEight = Make(256, 8, D3DFMT_A8R8G8B8);
    for (UINT i = 0; i < 9; ++i)
        Fill32(pNine, i, 0xFF00FF00u);
    EXPECT_FALSE(CopyTexture(pEight, pNine));
    // Level 7 is the last one both textures have. Finding green there shows that the copy went
    // through to the end of the shared levels.
    Rows(pEight, 7, [](BYTE* pRow, UINT, UINT w) {
        for (UINT x = 0; x < w; ++x)
            EXPECT_EQ(pRow[x * 4 + 1], 0xFF);
    });
}

TEST_F(TextureTest, DxtSourceIsRefusedAndLogged)
{
    IDirect3DTexture9* pSrc = Make(8, 1, D3DFMT_DXT5);
    IDirect3DTexture9* pDst = Make(8, 1, D3DFMT_A8R8G8B8);
    // The device may not offer DXT5, and a null source would take a different path from the one
    // tested here.
    ASSERT_NE(pSrc, nullptr);
    Fill32(pDst, 0, 0x11223344u);
    size_t nBefore = g_log.GetText().size();
    EXPECT_FALSE(CopyTexture(pDst, pSrc));
    EXPECT_NE(g_log.GetText().find("FAILED to read info from DXT texture!\n", nBefore), std::string::npos);
    // 0x44 is the blue byte of the fill value, so the refused copy has left the destination alone.
    Rows(pDst, 0, [](BYTE* pRow, UINT, UINT) { EXPECT_EQ(pRow[0], 0x44); });
}

// Alpha becomes the mean of red, green and blue: pure red gives 255 / 3 = 85, and grey 0x80 gives
// 128. The colour bits must come through unchanged.
TEST_F(TextureTest, AlphaFromColour)
{
    IDirect3DTexture9* p = Make(4, 1, D3DFMT_X8R8G8B8);
    const uint32_t colours[4] = {0x00000000u, 0x00FFFFFFu, 0x00FF0000u, 0x00808080u};
    const BYTE alphas[4] = {0, 255, 85, 128};
    Rows(p, 0, [&](BYTE* pRow, UINT, UINT) { memcpy(pRow, colours, 16); });
    SetTextureAlphaFromColor(p);
    Rows(p, 0, [&](BYTE* pRow, UINT, UINT) {
        for (int x = 0; x < 4; ++x)
        {
            EXPECT_EQ(pRow[x * 4 + 3], alphas[x]) << x;
            uint32_t u;
            memcpy(&u, pRow + x * 4, 4);
            EXPECT_EQ(u & 0x00FFFFFFu, colours[x]);
        }
    });

    IDirect3DTexture9* p1 = Make(4, 1, D3DFMT_A1R5G5B5);
    // 0x7FFE has blue at 30 of 31, so its mean falls just short of 1 and is cut to alpha 0; 0x7C00
    // is pure red with a mean of a third.
    const uint16_t p1in[4] = {0x7FFF, 0x7FFE, 0x0000, 0x7C00};
    Rows(p1, 0, [&](BYTE* pRow, UINT, UINT) { memcpy(pRow, p1in, 8); });
    SetTextureAlphaFromColor(p1);
    Rows(p1, 0, [&](BYTE* pRow, UINT, UINT) {
        EXPECT_EQ(Pixel16(pRow, 0), 0xFFFF);   // only pure white reaches 1
        EXPECT_EQ(Pixel16(pRow, 1), 0x7FFE);
        EXPECT_EQ(Pixel16(pRow, 2), 0x0000);
        EXPECT_EQ(Pixel16(pRow, 3), 0x7C00);
    });

    // R5G6B5 has no alpha bits to set, so the pixels must stay the same bit for bit.
    IDirect3DTexture9* p565 = Make(4, 1, D3DFMT_R5G6B5);
    const uint16_t in565[4] = {0xFFFF, 0x1234, 0x0000, 0xF800};
    Rows(p565, 0, [&](BYTE* pRow, UINT, UINT) { memcpy(pRow, in565, 8); });
    SetTextureAlphaFromColor(p565);
    Rows(p565, 0, [&](BYTE* pRow, UINT, UINT) { EXPECT_EQ(memcmp(pRow, in565, 8), 0); });
}

// Textures in the default pool cannot be locked: each lock failure is logged, the other texture
// is left unlocked and the rest of the work goes on.
TEST_F(TextureTest, LockFailuresAreLoggedAndLeaveNothingLocked)
{
    IDirect3DTexture9* pManaged = Make(8, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* pUnlockable = nullptr;
    // Created directly because Make uses the managed pool, then recorded by hand so that TearDown
    // releases it.
    ASSERT_EQ(m_pDevice->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &pUnlockable, nullptr), D3D_OK);
    m_textures.push_back(pUnlockable);
    D3DLOCKED_RECT probe;
    // The checks below mean nothing if this lock works, so the test stops here in that case. A
    // failed HRESULT is negative.
    ASSERT_LT(pUnlockable->LockRect(0, &probe, nullptr, 0), 0) << "Wine locked a default-pool texture";
    Fill32(pManaged, 0, 0x00123456u);

    size_t nBefore = g_log.GetText().size();
    EXPECT_FALSE(CopyTexture(pManaged, pUnlockable));
    EXPECT_NE(g_log.GetText().find("FAILED to lock source texture!\n", nBefore), std::string::npos);
    // With the roles swapped, the managed source can be locked while the destination cannot, so a
    // source lock has to be undone if it was taken first.
    EXPECT_FALSE(CopyTexture(pUnlockable, pManaged));
    EXPECT_NE(g_log.GetText().find("FAILED to lock destination texture!\n", nBefore), std::string::npos);
    SetTextureAlphaFromColor(pUnlockable);
    // Locking again succeeds only when every lock above was undone.
    Rows(pManaged, 0, [](BYTE* pRow, UINT, UINT) { EXPECT_EQ(pRow[0], 0x56); });
}

TEST_F(TextureTest, MissingTexturesAreLoggedAndSkipped)
{
    IDirect3DTexture9* p = Make(4, 1, D3DFMT_A8R8G8B8);
    size_t nBefore = g_log.GetText().size();
    EXPECT_FALSE(CopyTexture(nullptr, p));
    EXPECT_FALSE(CopyTexture(p, nullptr));
    SetTextureAlphaFromColor(nullptr);
    // Only the text added by the three calls is searched, and it is printed when a message is
    // missing.
    const std::string strLog = g_log.GetText().substr(nBefore);
    EXPECT_NE(strLog.find("CopyTexture: no destination texture"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("CopyTexture: no source texture"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("SetTextureAlphaFromColor: no texture"), std::string::npos) << strLog;
}

// The four levels are 8, 4, 2 and 1 pixels wide. White has a mean of 255, so a level that was
// skipped would still show alpha 0.
TEST_F(TextureTest, AlphaFromColourReachesEveryLevel)
{
    IDirect3DTexture9* p = Make(8, 4, D3DFMT_X8R8G8B8);
    for (UINT i = 0; i < 4; ++i)
        Fill32(p, i, 0x00FFFFFFu);
    SetTextureAlphaFromColor(p);
    for (UINT i = 0; i < 4; ++i)
        Rows(p, i, [&](BYTE* pRow, UINT, UINT w) {
            for (UINT x = 0; x < w; ++x)
                EXPECT_EQ(pRow[x * 4 + 3], 255) << "level " << i;
        });
}

namespace
{
// A folder of images in front of the main storage, made through D3DX for each test.
class StorageTextureTest : public TextureTest
{
protected:
    void SetUp() override
    {
        TextureTest::SetUp();
        char szTemp[MAX_PATH];
        GetTempPathA(MAX_PATH, szTemp);
        // GetTempPathA ends its path with a backslash, so the folder name is simply appended.
        m_strFolder = std::string(szTemp) + "marivelo-texture-test\\";
        CreateDirectoryA(m_strFolder.c_str(), nullptr);
        m_folder.SetRoot(m_strFolder);
        Storage::CMainStorage::GetInstance()->AddStorage(&m_folder, true);
    }
    void TearDown() override
    {
        // The storage was registered by address and is a member of this fixture, so it must be
        // taken out before the fixture is destroyed.
        Storage::CMainStorage::GetInstance()->RemoveStorage(&m_folder);
        for (const std::string& strFile : m_files)
            DeleteFileA((m_strFolder + strFile).c_str());
        // Removes the folder only when it is empty, so each file a test writes there has to be
        // listed in m_files.
        RemoveDirectoryA(m_strFolder.c_str());
        TextureTest::TearDown();
    }
    // Needs the device, as the image is drawn into a texture first. The name is recorded only once
    // the file has been saved.
    void SaveImage(const std::string& strName, D3DXIMAGE_FILEFORMAT format, UINT uSize)
    {
        IDirect3DTexture9* p = Make(uSize, 1, D3DFMT_X8R8G8B8);
        Fill32(p, 0, 0x00FF8040u);
        ASSERT_EQ(D3DXSaveTextureToFileA((m_strFolder + strName).c_str(), format, p, nullptr), D3D_OK);
        m_files.push_back(strName);
    }

    // Ends with a backslash, so file names are appended directly.
    std::string m_strFolder;
    Storage::CDiskStorage m_folder;
    std::vector<std::string> m_files;
};
}

TEST_F(StorageTextureTest, LoadsFromTheMainStorageAndCountsTheBytes)
{
    SaveImage("Sand.bmp", D3DXIFF_BMP, 32);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // The manager is shared by the whole process, so the counters are compared with their values
    // before the load and not with zero.
    DWORD dwLoaded = pManager->GetLoadedTextureBytes();
    DWORD dwTotal = pManager->GetResourceBytes();

    IDirect3DTexture9* pTexture = LoadTextureFromStorage("Sand.bmp");
    ASSERT_NE(pTexture, nullptr);
    DWORD dwSize = GetTextureMemorySize(pTexture);
    EXPECT_GT(dwSize, 0u);
    EXPECT_EQ(pManager->GetLoadedTextureBytes(), dwLoaded + dwSize);
    EXPECT_EQ(pManager->GetResourceBytes(), dwTotal + dwSize);
    EXPECT_EQ(pTexture->Release(), 0u);   // the caller held the only reference

    D3DXIMAGE_INFO info = {};
    // The image was saved without alpha, so an A8R8G8B8 result shows that the requested format was
    // used.
    pTexture = LoadTextureFromStorageEx("Sand.bmp", D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_A8R8G8B8, &info);
    ASSERT_NE(pTexture, nullptr);
    EXPECT_EQ(info.Width, 32u);
    D3DSURFACE_DESC desc;
    pTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(pTexture->GetLevelCount(), 6u);   // the whole chain of a 32 x 32 image
    pTexture->Release();
}

TEST_F(StorageTextureTest, MissingOrUnreadableFilesGiveNullAndCountNothing)
{
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is loaded. It exists but cannot be decoded, unlike NoSuchImage.jpg, which is not
    // there at all.
    std::ofstream(m_strFolder + "Broken.jpg", std::ios::binary) << "not an image";
    m_files.push_back("Broken.jpg");
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    DWORD dwTotal = pManager->GetResourceBytes();
    EXPECT_EQ(LoadTextureFromStorage("NoSuchImage.jpg"), nullptr);
    EXPECT_EQ(LoadTextureFromStorage("Broken.jpg"), nullptr);
    EXPECT_EQ(LoadTextureFromStorageEx("Broken.jpg", D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_A8R8G8B8),
              nullptr);
    EXPECT_EQ(LoadCubeTextureFromStorage("NoSuchCube.dds"), nullptr);
    EXPECT_EQ(pManager->GetResourceBytes(), dwTotal);
}

TEST_F(StorageTextureTest, WithoutADeviceNothingIsLoaded)
{
    // Saved while the device is still set, so a missing file cannot be the reason the load fails.
    SaveImage("Sand.bmp", D3DXIFF_BMP, 8);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    DWORD dwTotal = pManager->GetResourceBytes();
    size_t nBefore = g_log.GetText().size();
    pManager->SetDevice(nullptr);
    IDirect3DTexture9* pTexture = LoadTextureFromStorage("Sand.bmp");
    // The device is put back before the checks, so the teardown finds it in place whatever they
    // report.
    pManager->SetDevice(m_pDevice);
    EXPECT_EQ(pTexture, nullptr);
    EXPECT_EQ(pManager->GetResourceBytes(), dwTotal);
    EXPECT_NE(g_log.GetText().find("LoadTextureFromStorage: no device for \"Sand.bmp\"", nBefore), std::string::npos);
}

TEST_F(TextureTest, ManagedTextureComesBackAfterAReset)
{
    CManagedTexture* pTarget = new CManagedTexture(32, 32, D3DFMT_A8R8G8B8);
    // The test holds its own reference from here and gives it back with Release at the end.
    pTarget->AddRef();
    EXPECT_EQ(pTarget->GetCreateResult(), S_OK);
    IDirect3DTexture9* pFirst = pTarget->GetTexture();
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pTarget->GetTexture(), pFirst);   // made once
    D3DSURFACE_DESC desc;
    pFirst->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(pFirst->GetLevelCount(), 1u);

    // A default-pool texture must be gone before the reset succeeds.
    ASSERT_TRUE(CDeviceManager::GetInstance()->Reset(Parameters()));
    // The first pointer is not released by the test and must not be used after the reset. The two
    // are not compared, since a new texture may get the old address.
    IDirect3DTexture9* pSecond = pTarget->GetTexture();
    ASSERT_NE(pSecond, nullptr);
    EXPECT_EQ(pTarget->GetCreateResult(), D3D_OK);

    // An impossible size fails, reports its code and is tried again on the next call.
    CManagedTexture* pHuge = new CManagedTexture(1u << 20, 1u << 20, D3DFMT_A8R8G8B8);
    pHuge->AddRef();
    EXPECT_EQ(pHuge->GetTexture(), nullptr);
    EXPECT_LT(pHuge->GetCreateResult(), 0);
    pHuge->Release();
    pTarget->Release();
}
