// The device path everything else stands on: a Direct3D 9 device in a window, a clear, one
// triangle, pixels read back, and a JPEG written by D3DX.
#include <gtest/gtest.h>

#include "Graphics/WineDevice.h"

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

namespace
{
// Field order and size must match the FVF set before the draw: four floats, then the diffuse
// colour, 20 bytes in all. DrawPrimitiveUP steps through the array by sizeof(TVertex).
struct TVertex
{
    float x, y, z, rhw;
    D3DCOLOR color;
};

class DevicePathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the body can use m_pDevice
        // without a null check.
        ASSERT_TRUE(m_wine.Create()) << "no Direct3D 9 device (is the 32-bit GL stack installed?)";
        m_pDevice = m_wine.m_pDevice;
    }

    CWineDevice m_wine;
    // Borrowed from m_wine, so the test doesn't release it.
    IDirect3DDevice9* m_pDevice = nullptr;
};
}

TEST_F(DevicePathTest, ClearDrawTriangleReadBackAndSaveJpeg)
{
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    // A triangle over the top-left half of the 64 x 64 target.
    TVertex tri[3] = {
        {0.0f, 0.0f, 0.5f, 1.0f, D3DCOLOR_XRGB(255, 0, 0)},
        {64.0f, 0.0f, 0.5f, 1.0f, D3DCOLOR_XRGB(255, 0, 0)},
        {0.0f, 64.0f, 0.5f, 1.0f, D3DCOLOR_XRGB(255, 0, 0)},
    };
    m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // XYZRHW marks the positions as already in screen pixels, so no matrices are needed.
    m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TVertex)), D3D_OK);
    ASSERT_EQ(m_pDevice->EndScene(), D3D_OK);

    IDirect3DSurface9* pBack = nullptr;
    ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack), D3D_OK);
    IDirect3DSurface9* pCopy = nullptr;
    // GetRenderTargetData needs a system-memory surface whose size and format equal the source's,
    // so these values must follow the back buffer.
    ASSERT_EQ(m_pDevice->CreateOffscreenPlainSurface(64, 64, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &pCopy, nullptr),
              D3D_OK);
    ASSERT_EQ(m_pDevice->GetRenderTargetData(pBack, pCopy), D3D_OK);

    D3DLOCKED_RECT locked;
    ASSERT_EQ(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Pitch counts bytes and may exceed 64 * 4, so the row is found on a byte pointer before
    // indexing DWORDs. The mask drops the undefined X byte.
    auto pixel = [&](int x, int y) {
        return reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x] &
               0x00FFFFFF;
    };
    // The slanted edge is x + y = 64: 5 + 5 = 10 falls inside, 58 + 58 = 116 outside.
    EXPECT_EQ(pixel(5, 5), 0x00FF0000u);    // inside the triangle
    EXPECT_EQ(pixel(58, 58), 0x000000FFu);  // cleared background
    pCopy->UnlockRect();

    char szDir[MAX_PATH];
    GetTempPathA(MAX_PATH, szDir);
    std::string strFile = std::string(szDir) + "marivelo-device-path.jpg";
    // Removes any leftover, so the bytes checked below come from this run.
    DeleteFileA(strFile.c_str());
    ASSERT_EQ(D3DXSaveSurfaceToFileA(strFile.c_str(), D3DXIFF_JPG, pBack, nullptr, nullptr), D3D_OK);
    HANDLE hFile = CreateFileA(strFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    BYTE magic[3] = {};
    DWORD dwRead = 0;
    ReadFile(hFile, magic, 3, &dwRead, nullptr);
    CloseHandle(hFile);
    EXPECT_EQ(dwRead, 3u);
    // A JPEG starts with the marker FF D8, and the next marker again begins with FF.
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
    EXPECT_EQ(magic[2], 0xFF);
    DeleteFileA(strFile.c_str());

    // GetBackBuffer added a reference, so pBack needs a Release just like the created copy.
    pCopy->Release();
    pBack->Release();
    EXPECT_EQ(m_pDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}
