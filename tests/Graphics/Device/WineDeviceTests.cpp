// The render device layer on Wine's real Direct3D 9 device: the caches against the device's own
// states, the self test, a reset through the device-object list, pooled buffers and the
// byte counters of real resources.
#include <gtest/gtest.h>

#include "Engine/BufferManager.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"
#include "Graphics/WineDevice.h"

#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Each test gets a new Wine device, but the manager and the buffer pools are shared instances that
// outlive it. SetUp hands the device to the manager, and TearDown takes away whatever still refers
// to it before the fixture and its device are destroyed.
class WineDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // If this fails the test body is skipped, but TearDown still runs; m_pManager is then
        // null, hence the check there.
        ASSERT_TRUE(m_device.Create()) << "no Direct3D 9 device";
        m_pManager = CDeviceManager::GetInstance();
        m_pManager->SetDevice(m_device.m_pDevice);
    }
    void TearDown() override
    {
        // The pools hold buffers of this device: they go with it.
        CVertexBufferManager::DestroyInstance();
        // The pools go before the manager gives up the device, so their buffers are released while
        // it is still set.
        CIndexBufferManager::DestroyInstance();
        if (m_pManager)
            m_pManager->SetDevice(nullptr);
    }

    // Every cached render, texture-stage and sampler state whose value differs from the device's,
    // one line each; empty when cache and device agree. A state the device does not answer for
    // is a difference too.
    std::string Disagreements()
    {
        // Both sides are read for each state: the device with its own Get call, the manager from
        // its cache. The whole report is compared with an empty string, so one failure lists all
        // differing states at once.
        std::ostringstream report;
        IDirect3DDevice9* pDevice = m_device.m_pDevice;
        // Counts through all numbers from 0, also those that name no state in Direct3D, since the
        // cache has an entry for them too and must agree there as well.
        for (DWORD r = 0; r < CDeviceManager::RenderStateCount; ++r)
        {
            const D3DRENDERSTATETYPE state = static_cast<D3DRENDERSTATETYPE>(r);
            DWORD dwDevice = 0;
            const HRESULT hr = pDevice->GetRenderState(state, &dwDevice);
            Compare(report, "render state " + std::to_string(r) + " " + GetRenderStateName(state), hr, dwDevice,
                    m_pManager->GetRenderState(state));
        }
        for (DWORD s = 0; s < CDeviceManager::TextureStageCount; ++s)
            for (DWORD t = 0; t < CDeviceManager::TextureStateTypeCount; ++t)
            {
                const D3DTEXTURESTAGESTATETYPE type = static_cast<D3DTEXTURESTAGESTATETYPE>(t);
                DWORD dwDevice = 0;
                const HRESULT hr = pDevice->GetTextureStageState(s, type, &dwDevice);
                Compare(report, "stage " + std::to_string(s) + " type " + std::to_string(t), hr, dwDevice,
                        m_pManager->GetTextureStageState(s, type));
            }
        for (DWORD s = 0; s < CDeviceManager::SamplerCount; ++s)
            for (DWORD t = 0; t < CDeviceManager::SamplerStateTypeCount; ++t)
            {
                const D3DSAMPLERSTATETYPE type = static_cast<D3DSAMPLERSTATETYPE>(t);
                DWORD dwDevice = 0;
                const HRESULT hr = pDevice->GetSamplerState(s, type, &dwDevice);
                Compare(report, "sampler " + std::to_string(s) + " type " + std::to_string(t), hr, dwDevice,
                        m_pManager->GetSamplerState(s, type));
            }
        return report.str();
    }

    // The result code comes first, because after a failed call dwDevice holds only its start
    // value. Values are written in hex, and the stream is set back to decimal afterwards.
    static void Compare(std::ostream& report, const std::string& strWhat, HRESULT hr, DWORD dwDevice, DWORD dwCached)
    {
        if (FAILED(hr))
            report << strWhat << ": the device gives no value\n";
        else if (dwDevice != dwCached)
            report << strWhat << ": cached 0x" << std::hex << dwCached << ", device 0x" << dwDevice << std::dec << "\n";
    }

    CWineDevice m_device;
    CDeviceManager* m_pManager = nullptr;
};
} // namespace

TEST_F(WineDeviceTest, CachesAgreeWithTheDeviceOnEveryStateAfterCreationAndAfterReset)
{
    EXPECT_EQ(Disagreements(), "") << "after creation";
    // The table's start values reached the device where Wine's own defaults differ.
    DWORD dwValue = 0;
    // The device is asked directly, since the cache alone could not show that the value arrived.
    // Float states travel as the bits of the float in a DWORD.
    ASSERT_EQ(m_device.m_pDevice->GetRenderState(D3DRS_FOGSTART, &dwValue), D3D_OK);
    EXPECT_EQ(dwValue, FloatBits(1.0f));

    // States outside the table, changed before the reset, come back as the device resets them.
    m_pManager->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    // A value other than Direct3D's default of all bits set, so a cache that kept it over the
    // reset would be noticed.
    m_pManager->SetRenderState(D3DRS_BLENDFACTOR, 0x12345678);
    m_pManager->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
    m_pManager->SetTextureStageState(1, D3DTSS_CONSTANT, 0x00FF00FF);
    // This one does have a start value in the table, so after the reset it must be 1.0 again,
    // neither the 4.0 set here nor the device's own default.
    m_pManager->SetRenderState(D3DRS_FOGSTART, FloatBits(4.0f));
    m_pManager->SetSamplerState(3, D3DSAMP_MAXANISOTROPY, 4);
    // Shows that the sets reached the device as well as the cache, so the comparison after the
    // reset starts from states that really were changed.
    EXPECT_EQ(Disagreements(), "") << "after the sets";

    ASSERT_TRUE(m_pManager->Reset(&m_device.m_parameters));
    EXPECT_EQ(Disagreements(), "") << "after the reset";
    // Disagreements only shows that cache and device are equal. These two lines also pin down the
    // values they agree on.
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_SCISSORTESTENABLE), static_cast<DWORD>(FALSE));
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_FOGSTART), FloatBits(1.0f));

    // A second wrapper on the same device finds it set up and agrees as well.
    CDeviceManager second;
    // The device was set up by the first manager already. The second must end with the same cached
    // values although it never saw the earlier sets.
    second.SetDevice(m_device.m_pDevice);
    for (DWORD r = 0; r < CDeviceManager::RenderStateCount; ++r)
        EXPECT_EQ(second.GetRenderState(static_cast<D3DRENDERSTATETYPE>(r)),
                  m_pManager->GetRenderState(static_cast<D3DRENDERSTATETYPE>(r)))
            << "render state " << r;
}

TEST_F(WineDeviceTest, SizedPointsKeepTheirSizeAfterSetDevice)
{
    // A 4-pixel point, pre-transformed, as effects and halos draw them: the start state must not
    // clamp it to one pixel.
    IDirect3DDevice9* pDevice = m_device.m_pDevice;
    // The members lie in the order the vertex format below asks for: four floats of the
    // transformed position, then the colour, 20 bytes in all.
    const struct
    {
        float x, y, z, rhw;
        DWORD dwColour;
    } point = {20.5f, 20.5f, 0.5f, 1.0f, 0xFFFFFFFF};
    m_pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pManager->SetRenderState(D3DRS_POINTSIZE, FloatBits(4.0f));
    // Black everywhere, so that any coloured pixel belongs to the point, and depth 1.0, so that
    // the point at 0.5 lies in front.
    ASSERT_EQ(pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(pDevice->BeginScene(), D3D_OK);
    ASSERT_EQ(pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(pDevice->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(point)), D3D_OK);
    ASSERT_EQ(pDevice->EndScene(), D3D_OK);
    std::vector<DWORD> pixels;
    ASSERT_TRUE(m_device.ReadBackBuffer(pixels));
    int iLit = 0;
    for (DWORD dwPixel : pixels)
        iLit += (dwPixel & 0x00FFFFFF) != 0;
    // Size 4 around 20.5 reaches from 18.5 to 22.5, which takes in the pixel centres 19, 20, 21
    // and 22 on each axis: 4 x 4 = 16. Clamped to one pixel it would be 1.
    EXPECT_EQ(iLit, 16);
}

TEST_F(WineDeviceTest, SelfTestFindsNoDifference)
{
    const size_t uMark = g_log.GetText().size();
    // The self test returns nothing and tells of differences only in the log, so the text written
    // from the mark on is searched for its two kinds of message.
    m_pManager->TestStateCache();
    const std::string strLog = g_log.GetText().substr(uMark);
    EXPECT_EQ(strLog.find("values not equal"), std::string::npos) << strLog;
    EXPECT_EQ(strLog.find("Error in"), std::string::npos) << strLog;
    // Whatever the self test pushed must be popped again, or the states of later tests on this
    // shared manager would be nested.
    EXPECT_EQ(m_pManager->GetNestingLevel(), 0u);
}

namespace
{
// Stands in for any object with device resources. The test only constructs it and never registers
// it, so its base class has to bring it into the list that Reset goes through.
class CCountingObject : public CDeviceObject
{
public:
    void OnLostDevice() override { ++m_uLost; }
    unsigned m_uLost = 0;
};
} // namespace

TEST_F(WineDeviceTest, ResetThroughTheDeviceObjectsRestoresDefaultsAndPoolsUploadAgain)
{
    // Three vertices of 16 bytes: 12 for the position and 4 for the colour. The default pool is
    // the point here, since Direct3D refuses a reset while such a buffer exists.
    std::shared_ptr<CManagedVertexBuffer> pArray = CVertexBufferManager::GetInstance()->CreateBuffer(
        3 * 16, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "ResetTest");
    std::memset(pArray->GetData(true), 0x5A, pArray->GetSize());
    // Asking for the buffer makes the pool create and fill it, so it exists on the device before
    // the bytes are counted and the reset begins.
    ASSERT_NE(pArray->GetBuffer(), nullptr);
    CCountingObject counter;

    // Three states are moved away from their start values, so that finding the start values after
    // the reset means something.
    m_pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pManager->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    const DWORD dwBytesBefore = m_pManager->GetVertexBufferBytes();

    // A default-pool buffer left alive would make the reset fail: the pool must have let go.
    ASSERT_TRUE(m_pManager->Reset(&m_device.m_parameters));
    // Exactly once: an object told twice could release its resources twice.
    EXPECT_EQ(counter.m_uLost, 1u);
    // The array needs 48 bytes, but the pool makes its buffer for 5000 vertices, so 5000 * 16 =
    // 80000 bytes go when it lets go of it.
    EXPECT_EQ(m_pManager->GetVertexBufferBytes(), dwBytesBefore - 5000 * 16);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_LIGHTING), 1u);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
    EXPECT_EQ(m_pManager->GetSamplerState(0, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_POINT));
    EXPECT_EQ(Disagreements(), "");

    // The array is still usable after the reset: asking for its buffer creates and uploads it
    // again, without the caller filling in the data a second time.
    ASSERT_NE(pArray->GetBuffer(), nullptr);
    EXPECT_TRUE(pArray->IsUploaded());
    // The new pool buffer is as large as the old one, so the counter returns to the value before
    // the reset.
    EXPECT_EQ(m_pManager->GetVertexBufferBytes(), dwBytesBefore);
}

TEST_F(WineDeviceTest, LightsSwitchedOnBeforeAResetCanBeSwitchedOnAgainAfterIt)
{
    // A reset switches every light off on the device; a cache that still holds "on" would swallow
    // the next LightEnable and leave the scene unlit.
    IDirect3DDevice9* pDevice = m_device.m_pDevice;
    // A directional light needs no position or range, so the zeroed rest of the structure is
    // enough.
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
    light.Direction = {0.0f, 0.0f, 1.0f};
    ASSERT_EQ(m_pManager->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(m_pManager->LightEnable(0, TRUE), D3D_OK);

    ASSERT_TRUE(m_pManager->Reset(&m_device.m_parameters));
    BOOL bOn = TRUE;
    const HRESULT hr = pDevice->GetLightEnable(0, &bOn);
    // Direct3D may either report the light as off or refuse to answer, because after a reset it no
    // longer knows a light 0. Both mean that it is not on.
    EXPECT_TRUE(FAILED(hr) || !bOn) << "the device kept the light on";
    // The cache has to say the same in both of its forms, the flag of the single light and the
    // number of lights that are on.
    EXPECT_FALSE(m_pManager->IsLightEnabled(0));
    EXPECT_EQ(m_pManager->GetEnabledLightCount(), 0);

    // The reset dropped the light's values along with its switch, so it is described again before
    // it is enabled.
    ASSERT_EQ(m_pManager->SetLight(0, &light), D3D_OK);
    ASSERT_EQ(m_pManager->LightEnable(0, TRUE), D3D_OK);
    // Starts as off and is then read from the device itself, so only a LightEnable that really got
    // through can turn it on.
    bOn = FALSE;
    ASSERT_EQ(pDevice->GetLightEnable(0, &bOn), D3D_OK);
    EXPECT_TRUE(bOn);
    // The manager is shared with the tests that follow, so the light is not left on.
    EXPECT_EQ(m_pManager->LightEnable(0, FALSE), D3D_OK);
}

TEST_F(WineDeviceTest, PooledArraysLieInOneRealBufferAtTheirOffsets)
{
    CVertexBufferManager* pVertices = CVertexBufferManager::GetInstance();
    const DWORD dwFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    // Both arrays have the same format, usage and pool, which is what lets them share a buffer.
    // Each takes 100 * 16 = 1600 bytes.
    auto a = pVertices->CreateBuffer(100 * 16, dwFVF, 0, D3DPOOL_SYSTEMMEM, false, "a");
    auto b = pVertices->CreateBuffer(100 * 16, dwFVF, 0, D3DPOOL_SYSTEMMEM, false, "b");
    std::memset(a->GetData(true), 0x11, a->GetSize());
    std::memset(b->GetData(true), 0x22, b->GetSize());
    // Only b is asked for its buffer, after both were filled; a must then turn out to lie in the
    // same one.
    IDirect3DVertexBuffer9* pBuffer = b->GetBuffer();
    ASSERT_NE(pBuffer, nullptr);
    EXPECT_EQ(a->GetBuffer(), pBuffer);
    // Offsets are in bytes, not vertices: b begins right behind the 1600 bytes of a.
    EXPECT_EQ(b->GetOffset(), 1600u);
    D3DVERTEXBUFFER_DESC desc;
    ASSERT_EQ(pBuffer->GetDesc(&desc), D3D_OK);
    // The real buffer has the pool's full size of 5000 vertices, 80000 bytes, although only 3200
    // are in use.
    EXPECT_EQ(desc.Size, 5000u * 16);

    // Only b changes after the first upload. The upload that follows must replace its part and
    // leave the bytes of a alone.
    std::memset(b->GetData(true), 0x33, b->GetSize());
    b->EnsureUploaded();
    BYTE* pData = nullptr;
    // Offset 0 and size 0 lock the whole buffer. Reading is allowed because the arrays were made
    // without the write-only usage.
    ASSERT_EQ(pBuffer->Lock(0, 0, reinterpret_cast<void**>(&pData), D3DLOCK_READONLY), D3D_OK);
    // The four bytes are the first and last of each array: a fills 0 to 1599, b 1600 to 3199. An
    // offset wrong by a single byte would show at 1599 or 1600.
    EXPECT_EQ(pData[0], 0x11);
    EXPECT_EQ(pData[1599], 0x11);
    EXPECT_EQ(pData[1600], 0x33);
    EXPECT_EQ(pData[3199], 0x33);
    pBuffer->Unlock();
}

TEST_F(WineDeviceTest, ByteCountersFollowTheSizeRulesForRealResources)
{
    IDirect3DDevice9* pDevice = m_device.m_pDevice;
    IDirect3DTexture9* pTexture = nullptr;
    // Level count 0 asks for the full mipmap chain: 256, 128, ... 1, which is 9 levels.
    ASSERT_EQ(D3DXCreateTexture(pDevice, 256, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture), D3D_OK);
    EXPECT_EQ(pTexture->GetLevelCount(), 9u);
    // The nine levels together have 87381 pixels, at 4 bytes each 349524.
    EXPECT_EQ(GetTextureMemorySize(pTexture), 349524u);
    pTexture->Release();

    // The levels of 2 x 2 and 1 x 1 are smaller than a block and count nothing.
    if (SUCCEEDED(D3DXCreateTexture(pDevice, 256, 256, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &pTexture)))
    {
        // DXT1 stores 4 x 4 pixels in 8 bytes: the top level has 64 x 64 blocks, 32768 bytes, and
        // the 4 x 4 level one block, 8 bytes.
        EXPECT_EQ(GetTextureMemorySize(pTexture), 32768u + 8192 + 2048 + 512 + 128 + 32 + 8);
        pTexture->Release();
    }
    else
        std::cout << "DXT1 textures are not available on this device\n";

    // The counters belong to the shared manager and need not be 0 here, so the checks use the
    // difference from these two values.
    const DWORD dwCreated = m_pManager->GetCreatedTextureBytes();
    const DWORD dwTotal = m_pManager->GetResourceBytes();
    ASSERT_EQ(m_pManager->CreateRenderTarget(64, 32, D3DFMT_A8R8G8B8, &pTexture), D3D_OK);
    // The created counter and the total both rise by the same 8192 bytes.
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreated, 64u * 32 * 4);
    EXPECT_EQ(m_pManager->GetResourceBytes() - dwTotal, 64u * 32 * 4);
    pTexture->Release();
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreated, 64u * 32 * 4); // releasing lowers nothing

    // A cube texture has one level in the managed pool and counts six faces in both counters.
    IDirect3DCubeTexture9* pCube = nullptr;
    ASSERT_EQ(m_pManager->CreateCubeTexture(32, D3DFMT_X8R8G8B8, &pCube), D3D_OK);
    EXPECT_EQ(pCube->GetLevelCount(), 1u);
    D3DSURFACE_DESC face = {};
    ASSERT_EQ(pCube->GetLevelDesc(0, &face), D3D_OK);
    EXPECT_EQ(face.Pool, D3DPOOL_MANAGED);
    // Asked as an ordinary texture, the cube gives the 4096 bytes of one face; the cube function
    // gives six times that, 24576.
    EXPECT_EQ(GetTextureMemorySize(pCube), 32u * 32 * 4);
    EXPECT_EQ(GetCubeTextureMemorySize(pCube), 6u * 32 * 32 * 4);
    // Nothing has been subtracted since the start values were read, so the render target's 8192
    // bytes are still in the sum: 8192 + 24576 = 32768.
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreated, 64u * 32 * 4 + 6 * 32 * 32 * 4);
    EXPECT_EQ(m_pManager->GetResourceBytes() - dwTotal, 64u * 32 * 4 + 6 * 32 * 32 * 4);
    pCube->Release();

    IDirect3DSurface9* pDepth = nullptr;
    ASSERT_EQ(m_pManager->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, &pDepth), D3D_OK);
    // A depth surface counts as created too: 16 * 16 * 4 = 1024 more bytes.
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreated, 64u * 32 * 4 + 6 * 32 * 32 * 4 + 16 * 16 * 4);
    pDepth->Release();

    const DWORD dwBefore = m_pManager->GetResourceBytes();
    pTexture = nullptr;
    // The 12 bytes are the text without its closing zero. D3DX finds no picture in them, and the
    // failure must leave both the pointer and the counter as they were.
    EXPECT_TRUE(FAILED(m_pManager->CreateTextureFromFileInMemory("not an image", 12, &pTexture)));
    EXPECT_EQ(pTexture, nullptr);
    EXPECT_EQ(m_pManager->GetResourceBytes(), dwBefore);
}

TEST_F(WineDeviceTest, LoadedTexturesCountInTheirOwnCounter)
{
    // An 8 x 8 24-bit bitmap file in memory.
    const DWORD dwPixels = 8 * 8 * 3;
    // 14 bytes of file header, 40 of info header and 192 of pixels. A row has 8 * 3 = 24 bytes,
    // already a multiple of 4, so the rows need no padding. The pixels stay zero: only the size
    // matters here.
    std::vector<BYTE> file(14 + 40 + dwPixels, 0);
    BITMAPFILEHEADER* pFile = reinterpret_cast<BITMAPFILEHEADER*>(file.data());
    pFile->bfType = 0x4D42;
    pFile->bfSize = static_cast<DWORD>(file.size());
    // The pixels begin right behind the two headers, at byte 54.
    pFile->bfOffBits = 14 + 40;
    BITMAPINFOHEADER* pInfo = reinterpret_cast<BITMAPINFOHEADER*>(file.data() + 14);
    pInfo->biSize = 40;
    pInfo->biWidth = 8;
    pInfo->biHeight = 8;
    pInfo->biPlanes = 1;
    pInfo->biBitCount = 24;

    const DWORD dwLoaded = m_pManager->GetLoadedTextureBytes();
    IDirect3DTexture9* pTexture = nullptr;
    ASSERT_EQ(m_pManager->CreateTextureFromFileInMemoryEx(file.data(), static_cast<UINT>(file.size()), 8, 8, 1,
                                                          D3DFMT_A8R8G8B8, D3DX_DEFAULT, D3DX_DEFAULT, nullptr,
                                                          &pTexture),
              D3D_OK);
    // Counted is the texture made, not the file read: 4 bytes a pixel give 256, where the file has
    // 3 a pixel, 192. The one level asked for adds no mipmaps.
    EXPECT_EQ(m_pManager->GetLoadedTextureBytes() - dwLoaded, 8u * 8 * 4);
    pTexture->Release();
}

namespace
{
// The 6 x 3 32-bit bitmap of the test resources, and the same bytes in a temporary file.
class CPatternFiles
{
public:
    // Any step that fails ends the constructor early and leaves its mark: m_pData stays null
    // without the resource, m_bFile stays false without a complete file. The test checks the two
    // separately.
    CPatternFiles()
    {
        const char* pData = nullptr;
        size_t nSize = 0;
        if (!FindProgramResource("Pattern6x3.bmp", pData, nSize))
            return;
        m_pData = pData;
        m_uSize = UINT(nSize);
        char szFolder[MAX_PATH];
        // With 0 as its number GetTempFileNameA picks an unused name and creates an empty file of
        // that name, so the file exists from here on even if the writing fails.
        if (GetTempPathA(MAX_PATH, szFolder) == 0 || GetTempFileNameA(szFolder, "bmp", 0, m_szFile) == 0)
            return;
        // CREATE_ALWAYS, because the empty file is there already and has to be overwritten.
        HANDLE hFile = CreateFileA(m_szFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD dwWritten = 0;
        if (hFile != INVALID_HANDLE_VALUE)
        {
            WriteFile(hFile, m_pData, m_uSize, &dwWritten, nullptr);
            CloseHandle(hFile);
        }
        // dwWritten is still 0 when the file could not be opened, so this one comparison covers a
        // failed open and a short write.
        m_bFile = dwWritten == m_uSize;
    }
    ~CPatternFiles()
    {
        // The name is empty if the constructor stopped before it had one. Otherwise the file is
        // deleted, whether it was written completely or not.
        if (m_szFile[0])
            DeleteFileA(m_szFile);
    }
    // A copy would hold the same name, and the first of the two to go would delete the file under
    // the other.
    CPatternFiles(const CPatternFiles&) = delete;
    CPatternFiles& operator=(const CPatternFiles&) = delete;

    // Points to the resource's own bytes; the class does not copy them and does not free them.
    const void* m_pData = nullptr;
    UINT m_uSize = 0;
    char m_szFile[MAX_PATH] = {};
    bool m_bFile = false;
};

// A DDS cube map in memory: six faces of one 4 x 4 A8R8G8B8 level.
std::vector<BYTE> MakeCubeDds()
{
    // 32 DWORDs are 128 bytes: 4 for the magic number and 124 for the header, which is also the
    // size it states for itself. The pitch of 16 is 4 pixels of 4 bytes.
    const DWORD header[32] = {
        0x20534444, 124,        0x1 | 0x2 | 0x4 | 0x1000,
        4,          4,          16,
        0,          1, // magic, size, flags, h, w, pitch, depth, mips
        0,          0,          0,
        0,          0,          0,
        0,          0,          0,
        0,          0, // reserved
        32,         0x41,       0,
        32,         0x00FF0000, 0x0000FF00,
        0x000000FF, 0xFF000000, // pixel format: RGB with alpha
        0x1008,     0xFE00,     0,
        0,          0, // caps: complex texture, all six faces
    };
    std::vector<BYTE> file(reinterpret_cast<const BYTE*>(header), reinterpret_cast<const BYTE*>(header) + 128);
    // The faces follow the header directly, 4 * 4 * 4 = 64 bytes each, 384 in all, which makes a
    // file of 512 bytes.
    file.resize(128 + 6 * 4 * 4 * 4, 0x80);
    return file;
}
} // namespace

TEST_F(WineDeviceTest, TextureCreationFromResourcesFilesAndMemoryCountsTheCreatedBytes)
{
    // Lives to the end of the test, since the functions in the table below refer to it and the
    // temporary file goes with it.
    CPatternFiles pattern;
    ASSERT_NE(pattern.m_pData, nullptr) << "the test resource is missing";
    ASSERT_TRUE(pattern.m_bFile) << "no temporary file";
    const HMODULE hModule = GetModuleHandleA(nullptr);
    const std::vector<BYTE> cube = MakeCubeDds();
    CDeviceManager* pManager = m_pManager;

    // The loading screen's form first: by number and by name, at the picture's own size.
    struct TCase
    {
        const char* szWhat;
        // Each entry wraps one way of creating a texture, so the loop below can check the same
        // size and counting rules for all of them.
        std::function<HRESULT(IDirect3DTexture9**)> create;
        UINT uWidth, uHeight; // 0: not checked (rounded up and mipmapped by D3DX)
        bool bLoaded;         // counted as loaded rather than created
    } cases[] = {
        {"resource 103, no power of two",
         [&](IDirect3DTexture9** pp) {
             // The info describes the picture in the resource, so it must give 6 x 3, whatever
             // size the texture gets.
             D3DXIMAGE_INFO info = {};
             const HRESULT hr =
                 pManager->CreateTextureFromResourceEx(103, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, &info, pp);
             EXPECT_EQ(info.Width, 6u);
             EXPECT_EQ(info.Height, 3u);
             return hr;
         },
         6, 3, true},
        {"resource by name",
         [&](IDirect3DTexture9** pp) {
             return pManager->CreateTextureFromResourceEx("Pattern6x3.bmp", D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                                          nullptr, pp);
         },
         6, 3, true},
        {"resource, plain form",
         [&](IDirect3DTexture9** pp) { return pManager->CreateTextureFromResource(hModule, "Pattern6x3.bmp", pp); }, 0,
         0, true},
        {"file, extended form",
         [&](IDirect3DTexture9** pp) {
             // D3DX_DEFAULT_NONPOW2 keeps the 6 x 3 of the picture, where the plain forms round up
             // to powers of two.
             return pManager->CreateTextureFromFileEx(pattern.m_szFile, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2,
                                                      nullptr, pp);
         },
         6, 3, true},
        {"file, plain form",
         [&](IDirect3DTexture9** pp) { return pManager->CreateTextureFromFile(pattern.m_szFile, pp); }, 0, 0, true},
        {"memory, plain form",
         [&](IDirect3DTexture9** pp) {
             return pManager->CreateTextureFromFileInMemory(pattern.m_pData, pattern.m_uSize, pp);
         },
         0, 0, true},
        {"render target through D3DX",
         [&](IDirect3DTexture9** pp) { return pManager->CreateRenderTargetD3DX(16, 8, D3DFMT_A8R8G8B8, pp); }, 16, 8,
         false},
    };
    for (const TCase& c : cases)
    {
        // Read anew for each case, because releasing the texture at the end of the loop does not
        // lower the created and loaded counters.
        const DWORD dwLoaded = pManager->GetLoadedTextureBytes();
        const DWORD dwCreated = pManager->GetCreatedTextureBytes();
        const DWORD dwTotal = pManager->GetResourceBytes();
        IDirect3DTexture9* pTexture = nullptr;
        ASSERT_EQ(c.create(&pTexture), D3D_OK) << c.szWhat;
        ASSERT_NE(pTexture, nullptr) << c.szWhat;
        const DWORD dwBytes = GetTextureMemorySize(pTexture);
        // With the size known the bytes follow from it: 6 * 3 * 4 = 72 for the pictures and 16 * 8
        // * 4 = 512 for the render target, in a single level.
        if (c.uWidth)
        {
            D3DSURFACE_DESC desc = {};
            ASSERT_EQ(pTexture->GetLevelDesc(0, &desc), D3D_OK);
            EXPECT_EQ(desc.Width, c.uWidth) << c.szWhat;
            EXPECT_EQ(desc.Height, c.uHeight) << c.szWhat;
            EXPECT_EQ(pTexture->GetLevelCount(), 1u) << c.szWhat;
            EXPECT_EQ(dwBytes, c.uWidth * c.uHeight * 4) << c.szWhat;
        }
        EXPECT_GT(dwBytes, 0u) << c.szWhat;
        // One of the two counters must rise by the texture's bytes and the other must not move,
        // while the total rises in either case. This catches a texture counted in the wrong place
        // or twice.
        EXPECT_EQ(pManager->GetLoadedTextureBytes() - dwLoaded, c.bLoaded ? dwBytes : 0u) << c.szWhat;
        EXPECT_EQ(pManager->GetCreatedTextureBytes() - dwCreated, c.bLoaded ? 0u : dwBytes) << c.szWhat;
        EXPECT_EQ(pManager->GetResourceBytes() - dwTotal, dwBytes) << c.szWhat;
        pTexture->Release();
    }

    // The cube forms count six faces.
    DWORD dwLoaded = pManager->GetLoadedTextureBytes();
    IDirect3DCubeTexture9* pCube = nullptr;
    ASSERT_EQ(pManager->CreateCubeTextureFromFileInMemory(cube.data(), static_cast<UINT>(cube.size()), &pCube), D3D_OK);
    ASSERT_NE(pCube, nullptr);
    EXPECT_EQ(pManager->GetLoadedTextureBytes() - dwLoaded, GetCubeTextureMemorySize(pCube));
    // The file's own level gives 6 * 64 = 384 bytes. Only a lower limit is checked, because D3DX
    // may add smaller levels.
    EXPECT_GE(GetCubeTextureMemorySize(pCube), 6u * 4 * 4 * 4);
    pCube->Release();

    const DWORD dwCreated = pManager->GetCreatedTextureBytes();
    // The function hands out no pointer: the cube goes into the global g_pDefaultCubeTexture.
    ASSERT_EQ(pManager->CreateDefaultCubeTexture(), D3D_OK);
    ASSERT_NE(g_pDefaultCubeTexture, nullptr);
    EXPECT_EQ(g_pDefaultCubeTexture->GetLevelCount(), 1u);
    // Six faces of 256 x 256 at 4 bytes a pixel: 1572864 bytes in one level.
    EXPECT_EQ(pManager->GetCreatedTextureBytes() - dwCreated, 6u * 256 * 256 * 4);
    // The global outlives this test but the device does not, so the texture is released here.
    DXRelease(g_pDefaultCubeTexture);

    // Names that lead nowhere fail without counting.
    dwLoaded = pManager->GetLoadedTextureBytes();
    IDirect3DTexture9* pTexture = nullptr;
    // The test program has no resource 104, and the file name below leads to no file.
    EXPECT_TRUE(FAILED(pManager->CreateTextureFromResourceEx(104, D3DX_DEFAULT, D3DX_DEFAULT, nullptr, &pTexture)));
    EXPECT_TRUE(
        FAILED(pManager->CreateTextureFromFileEx("no such file.bmp", D3DX_DEFAULT, D3DX_DEFAULT, nullptr, &pTexture)));
    // One pointer serves both calls, so this shows that neither of them left anything in it.
    EXPECT_EQ(pTexture, nullptr);
    EXPECT_EQ(pManager->GetLoadedTextureBytes(), dwLoaded);
}
