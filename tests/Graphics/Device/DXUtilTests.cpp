#include "Engine/DXUtil.h"
#include "Graphics/WineDeviceTest.h"

#include <gtest/gtest.h>

TEST(AppTimer, StoppedIntervalIsNotCounted)
{
    // Before its first start the clock reads the counter from its origin; the first start makes it
    // count from that moment.
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const double dCounterSeconds = double(count.QuadPart) / double(frequency.QuadPart);
    ASSERT_GT(dCounterSeconds, 10.0) << "the counter's origin is too recent to tell the two apart";
    // The time is a float: far from the origin its steps grow with it.
    EXPECT_NEAR(DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME), dCounterSeconds, 0.05 + dCounterSeconds * 1e-6);
    DXUtil::AppTimer(DXUtil::TIMER_START);
    Sleep(20);
    EXPECT_LT(DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME), 2.0f);
    DXUtil::AppTimer(DXUtil::TIMER_STOP);
    float fStopped = DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME);
    Sleep(150);
    EXPECT_EQ(DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME), fStopped);
    EXPECT_EQ(DXUtil::AppTimer(DXUtil::TIMER_START), 0.0f);
    float fResumed = DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME);
    EXPECT_GE(fResumed, fStopped);
    EXPECT_LT(fResumed - fStopped, 0.1f);
    // A start while running leaves the clock alone.
    DXUtil::AppTimer(DXUtil::TIMER_START);
    EXPECT_GE(DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME), fResumed);
    EXPECT_EQ(DXUtil::AppTimer(3), -1.0f);
}

TEST(GammaTransfer, ScaleAndPower)
{
    EXPECT_EQ(DXUtil::GammaScale(1000, 1.5), 1500);
    EXPECT_EQ(DXUtil::GammaScale(999, 0.5), 499);
    EXPECT_EQ(DXUtil::GammaPower(65535, 2.2), 65535);
    EXPECT_EQ(DXUtil::GammaPower(16384, 2.0), 32767);   // sqrt(0.25000381) * 65535, truncated
}

using DXUtilDeviceTest = WineDeviceTest;

TEST_F(DXUtilDeviceTest, CursorFromMonochromeAndColourIcons)
{
    // A monochrome 32 x 32 cursor: a 32 x 64 mask, AND half over XOR half.
    BYTE andBits[32 * 4], xorBits[32 * 4];
    memset(andBits, 0xF0, sizeof(andBits));
    memset(xorBits, 0x0F, sizeof(xorBits));
    HCURSOR hCursor = CreateCursor(GetModuleHandleA(nullptr), 3, 4, 32, 32, andBits, xorBits);
    ASSERT_NE(hCursor, nullptr);
    EXPECT_EQ(SetDeviceCursorFromIcon(m_pDevice, hCursor), D3D_OK);
    DestroyCursor(hCursor);

    HICON hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    ASSERT_NE(hIcon, nullptr);
    EXPECT_EQ(SetDeviceCursorFromIcon(m_pDevice, hIcon), D3D_OK);

    EXPECT_EQ(SetDeviceCursorFromIcon(m_pDevice, nullptr), E_FAIL);
}

namespace
{
// A texture of one colour in the managed pool.
IDirect3DTexture9* SolidTexture(IDirect3DDevice9* pDevice, D3DCOLOR colour)
{
    IDirect3DTexture9* pTexture = nullptr;
    if (FAILED(pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked;
    pTexture->LockRect(0, &locked, nullptr, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = colour;
    pTexture->UnlockRect(0);
    return pTexture;
}
}

TEST_F(DXUtilDeviceTest, TexturedQuadCoversItsRectangle)
{
    IDirect3DTexture9* pTexture = SolidTexture(m_pDevice, D3DCOLOR_ARGB(255, 255, 0, 0));
    ASSERT_NE(pTexture, nullptr);
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
    m_pDevice->BeginScene();
    RECT rect = {8, 8, 24, 24};
    DXUtil::DrawTexturedQuadAlpha(m_pDevice, rect, pTexture, 255, TRUE, 0xFFFFFFFF);
    m_pDevice->EndScene();
    EXPECT_EQ(BackBufferPixel(8, 8), 0x00FF0000u);
    EXPECT_EQ(BackBufferPixel(23, 23), 0x00FF0000u);
    EXPECT_EQ(BackBufferPixel(24, 24), 0x000000FFu);
    EXPECT_EQ(BackBufferPixel(7, 16), 0x000000FFu);
    // Half the texture factor's alpha blends half of the quad over the frame.
    m_pDevice->BeginScene();
    RECT right = {32, 32, 48, 48};
    DXUtil::DrawTexturedQuadAlpha(m_pDevice, right, pTexture, 128, TRUE, 0xFFFFFFFF);
    m_pDevice->EndScene();
    DWORD dwBlend = BackBufferPixel(40, 40);
    EXPECT_NEAR(int((dwBlend >> 16) & 0xFF), 128, 2);
    EXPECT_NEAR(int(dwBlend & 0xFF), 127, 2);
    // The bracket put every state back.
    EXPECT_EQ(CDeviceManager::GetInstance()->GetNestingLevel(), 0u);
    EXPECT_EQ(CDeviceManager::GetInstance()->GetRenderState(D3DRS_ZENABLE), DWORD(D3DZB_TRUE));
    pTexture->Release();
}

TEST_F(DXUtilDeviceTest, DrwaRectFillsTheTargetAndSurvivesDeviceLoss)
{
    IDirect3DTexture9* pTexture = SolidTexture(m_pDevice, D3DCOLOR_ARGB(255, 0, 255, 0));
    ASSERT_NE(pTexture, nullptr);
    for (int pass = 0; pass < 2; ++pass)
    {
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        m_pDevice->BeginScene();
        DXUtil::DrwaRect(m_pDevice, 64, 64, pTexture);
        m_pDevice->EndScene();
        EXPECT_EQ(BackBufferPixel(0, 0), 0x0000FF00u) << pass;
        EXPECT_EQ(BackBufferPixel(63, 63), 0x0000FF00u) << pass;
        EXPECT_EQ(CDeviceManager::GetInstance()->GetRenderState(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
        // The pooled buffers go with a reset and are uploaded again on the next draw.
        pTexture->Release();
        ASSERT_TRUE(CDeviceManager::GetInstance()->Reset(Parameters()));
        pTexture = SolidTexture(m_pDevice, D3DCOLOR_ARGB(255, 0, 255, 0));
    }
    pTexture->Release();
}

TEST_F(DXUtilDeviceTest, ProjectToScreenPutsTheViewAxisAtTheCentre)
{
    D3DXMATRIX view, projection;
    D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 4, 1.0f, 1.0f, 100.0f);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetTransform(D3DTS_VIEW, &view);
    pManager->SetTransform(D3DTS_PROJECTION, &projection);
    D3DXVECTOR3 screen;
    ProjectToScreen(&screen, D3DXVECTOR3(0, 0, 5));
    EXPECT_FLOAT_EQ(screen.x, 32.0f);
    EXPECT_FLOAT_EQ(screen.y, 32.0f);
    // Up on the world is up on the screen: a smaller y.
    ProjectToScreen(&screen, D3DXVECTOR3(0, 1, 0));
    EXPECT_LT(screen.y, 32.0f);
    EXPECT_GT(screen.z, 0.0f);
}
