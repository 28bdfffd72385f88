// The render device layer on Wine's real Direct3D 9 device: the cached defaults against the
// device's own, the self test, a reset through the device-object list, pooled buffers and the
// byte counters of real resources.
#include <gtest/gtest.h>

#include "Engine/BufferManager.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Graphics/WineDevice.h"

#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Where the cached defaults and a device freshly made by Wine differ, as first seen on Wine 8.
// Every other state of the defaults table matches.
const std::set<std::string> KnownDifferences = {"FogStart", "PointScaleB", "PointScaleC", "PointSizeMax",
                                                "MaxAnisotropy"};

class WineDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.Create()) << "no Direct3D 9 device";
        m_pManager = CDeviceManager::GetInstance();
        m_pManager->SetDevice(m_device.m_pDevice);
    }
    void TearDown() override
    {
        // The pools hold buffers of this device: they go with it.
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        if (m_pManager)
            m_pManager->SetDevice(nullptr);
    }

    // Names of the table states whose cached value differs from the device's.
    std::set<std::string> Differences(std::ostream& report)
    {
        std::set<std::string> names;
        IDirect3DDevice9* pDevice = m_device.m_pDevice;
        for (DWORD r = 0; r < CDeviceManager::RenderStateCount; ++r)
        {
            const D3DRENDERSTATETYPE state = static_cast<D3DRENDERSTATETYPE>(r);
            const std::string strName = GetRenderStateName(state);
            DWORD dwDevice = 0;
            if (strName.empty() || FAILED(pDevice->GetRenderState(state, &dwDevice)))
                continue;
            if (dwDevice != m_pManager->GetRenderState(state))
            {
                names.insert(strName);
                report << strName << ": cached 0x" << std::hex << m_pManager->GetRenderState(state) << ", device 0x"
                       << dwDevice << std::dec << "\n";
            }
        }
        for (DWORD s = 0; s < CDeviceManager::TextureStageCount; ++s)
            for (DWORD t = D3DTSS_COLOROP; t <= D3DTSS_CONSTANT; ++t)
            {
                const D3DTEXTURESTAGESTATETYPE type = static_cast<D3DTEXTURESTAGESTATETYPE>(t);
                DWORD dwDevice = 0;
                if (GetTextureStageStateName(type).empty() || FAILED(pDevice->GetTextureStageState(s, type, &dwDevice)))
                    continue;
                if (dwDevice != m_pManager->GetTextureStageState(s, type))
                    names.insert(GetTextureStageStateName(type));
            }
        for (DWORD s = 0; s < CDeviceManager::SamplerCount; ++s)
            for (DWORD t = D3DSAMP_ADDRESSU; t <= D3DSAMP_DMAPOFFSET; ++t)
            {
                const D3DSAMPLERSTATETYPE type = static_cast<D3DSAMPLERSTATETYPE>(t);
                DWORD dwDevice = 0;
                if (SUCCEEDED(pDevice->GetSamplerState(s, type, &dwDevice)) &&
                    dwDevice != m_pManager->GetSamplerState(s, type))
                    names.insert(t == D3DSAMP_MAXANISOTROPY ? "MaxAnisotropy" : "sampler state " + std::to_string(t));
            }
        return names;
    }

    CWineDevice m_device;
    CDeviceManager* m_pManager = nullptr;
};
} // namespace

TEST_F(WineDeviceTest, CachedDefaultsMatchTheDeviceExceptTheKnownStates)
{
    std::ostringstream report;
    const std::set<std::string> differences = Differences(report);
    std::cout << "Cached defaults that differ from Wine's new device:\n" << report.str();
    EXPECT_EQ(differences, KnownDifferences);
}

TEST_F(WineDeviceTest, SelfTestReportsOnlyTheKnownDifferences)
{
    const size_t uMark = g_log.GetText().size();
    m_pManager->TestStateCache();
    const std::string strLog = g_log.GetText().substr(uMark);
    std::cout << "Self-test log:\n" << strLog;
    std::istringstream lines(strLog);
    for (std::string strLine; std::getline(lines, strLine);)
    {
        const size_t uAt = strLine.find("State: ");
        if (uAt == std::string::npos)
            continue;
        const std::string strName = strLine.substr(uAt + 7, strLine.find(';', uAt) - uAt - 7);
        EXPECT_EQ(KnownDifferences.count(strName), 1u) << strLine;
    }
    EXPECT_EQ(m_pManager->GetNestingLevel(), 0u);
}

namespace
{
class CCountingObject : public CDeviceObject
{
public:
    void OnLostDevice() override { ++m_uLost; }
    unsigned m_uLost = 0;
};
} // namespace

TEST_F(WineDeviceTest, ResetThroughTheDeviceObjectsRestoresDefaultsAndPoolsUploadAgain)
{
    std::shared_ptr<CManagedVertexBuffer> pArray = CVertexBufferManager::GetInstance()->CreateBuffer(
        3 * 16, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "ResetTest");
    std::memset(pArray->GetData(true), 0x5A, pArray->GetSize());
    ASSERT_NE(pArray->GetBuffer(), nullptr);
    CCountingObject counter;

    m_pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pManager->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    const DWORD dwBytesBefore = m_pManager->GetVertexBufferBytes();

    // A default-pool buffer left alive would make the reset fail: the pool must have let go.
    ASSERT_TRUE(m_pManager->Reset(&m_device.m_parameters));
    EXPECT_EQ(counter.m_uLost, 1u);
    EXPECT_EQ(m_pManager->GetVertexBufferBytes(), dwBytesBefore - 5000 * 16);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_LIGHTING), 1u);
    EXPECT_EQ(m_pManager->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
    EXPECT_EQ(m_pManager->GetSamplerState(0, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_POINT));
    std::ostringstream report;
    EXPECT_EQ(Differences(report), KnownDifferences) << report.str();

    ASSERT_NE(pArray->GetBuffer(), nullptr);
    EXPECT_TRUE(pArray->IsUploaded());
    EXPECT_EQ(m_pManager->GetVertexBufferBytes(), dwBytesBefore);
}

TEST_F(WineDeviceTest, PooledArraysLieInOneRealBufferAtTheirOffsets)
{
    CVertexBufferManager* pVertices = CVertexBufferManager::GetInstance();
    const DWORD dwFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    auto a = pVertices->CreateBuffer(100 * 16, dwFVF, 0, D3DPOOL_SYSTEMMEM, false, "a");
    auto b = pVertices->CreateBuffer(100 * 16, dwFVF, 0, D3DPOOL_SYSTEMMEM, false, "b");
    std::memset(a->GetData(true), 0x11, a->GetSize());
    std::memset(b->GetData(true), 0x22, b->GetSize());
    IDirect3DVertexBuffer9* pBuffer = b->GetBuffer();
    ASSERT_NE(pBuffer, nullptr);
    EXPECT_EQ(a->GetBuffer(), pBuffer);
    EXPECT_EQ(b->GetOffset(), 1600u);
    D3DVERTEXBUFFER_DESC desc;
    ASSERT_EQ(pBuffer->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Size, 5000u * 16);

    std::memset(b->GetData(true), 0x33, b->GetSize());
    b->EnsureUploaded();
    BYTE* pData = nullptr;
    ASSERT_EQ(pBuffer->Lock(0, 0, reinterpret_cast<void**>(&pData), D3DLOCK_READONLY), D3D_OK);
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
    ASSERT_EQ(D3DXCreateTexture(pDevice, 256, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture), D3D_OK);
    EXPECT_EQ(pTexture->GetLevelCount(), 9u);
    EXPECT_EQ(GetTextureMemorySize(pTexture), 349524u);
    pTexture->Release();

    // The levels of 2 x 2 and 1 x 1 are smaller than a block and count nothing.
    if (SUCCEEDED(D3DXCreateTexture(pDevice, 256, 256, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &pTexture)))
    {
        EXPECT_EQ(GetTextureMemorySize(pTexture), 32768u + 8192 + 2048 + 512 + 128 + 32 + 8);
        pTexture->Release();
    }
    else
        std::cout << "DXT1 textures are not available on this device\n";

    const DWORD dwCreated = m_pManager->GetCreatedTextureBytes();
    const DWORD dwTotal = m_pManager->GetResourceBytes();
    ASSERT_EQ(m_pManager->CreateRenderTarget(64, 32, D3DFMT_A8R8G8B8, &pTexture), D3D_OK);
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreated, 64u * 32 * 4);
    EXPECT_EQ(m_pManager->GetResourceBytes() - dwTotal, 64u * 32 * 4);
    pTexture->Release();
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreated, 64u * 32 * 4); // releasing lowers nothing

    IDirect3DCubeTexture9* pCube = nullptr;
    ASSERT_EQ(m_pManager->CreateCubeTexture(32, D3DFMT_X8R8G8B8, &pCube), D3D_OK);
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreated, 64u * 32 * 4 + 6 * 32 * 32 * 4);
    pCube->Release();

    IDirect3DSurface9* pDepth = nullptr;
    ASSERT_EQ(m_pManager->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, &pDepth), D3D_OK);
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreated, 64u * 32 * 4 + 6 * 32 * 32 * 4 + 16 * 16 * 4);
    pDepth->Release();

    const DWORD dwBefore = m_pManager->GetResourceBytes();
    pTexture = nullptr;
    EXPECT_TRUE(FAILED(m_pManager->CreateTextureFromFileInMemory("not an image", 12, &pTexture)));
    EXPECT_EQ(pTexture, nullptr);
    EXPECT_EQ(m_pManager->GetResourceBytes(), dwBefore);
}

TEST_F(WineDeviceTest, LoadedTexturesCountInTheirOwnCounter)
{
    // An 8 x 8 24-bit bitmap file in memory.
    const DWORD dwPixels = 8 * 8 * 3;
    std::vector<BYTE> file(14 + 40 + dwPixels, 0);
    BITMAPFILEHEADER* pFile = reinterpret_cast<BITMAPFILEHEADER*>(file.data());
    pFile->bfType = 0x4D42;
    pFile->bfSize = static_cast<DWORD>(file.size());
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
    EXPECT_EQ(m_pManager->GetLoadedTextureBytes() - dwLoaded, 8u * 8 * 4);
    pTexture->Release();
}
