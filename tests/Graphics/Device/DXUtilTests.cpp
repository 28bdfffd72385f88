#include "Engine/DXUtil.h"
#include "Engine/DeviceGuards.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDeviceTest.h"

#include <gtest/gtest.h>

#include <vector>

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

namespace
{
// Makes its cursor surfaces on Wine's device and keeps the image it is given as the cursor.
class CCursorRecorder : public CRecordingDevice
{
public:
    explicit CCursorRecorder(IDirect3DDevice9* pWine) : m_pWine(pWine) {}

    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT uWidth, UINT uHeight, D3DFORMAT format, D3DPOOL pool,
                                                          IDirect3DSurface9** ppSurface, HANDLE* pShared) override
    {
        return m_pWine->CreateOffscreenPlainSurface(uWidth, uHeight, format, pool, ppSurface, pShared);
    }
    HRESULT STDMETHODCALLTYPE SetCursorProperties(UINT uHotX, UINT uHotY, IDirect3DSurface9* pSurface) override
    {
        m_uHotX = uHotX;
        m_uHotY = uHotY;
        D3DSURFACE_DESC desc = {};
        pSurface->GetDesc(&desc);
        m_uWidth = desc.Width;
        m_uHeight = desc.Height;
        CSurfaceLock lock(pSurface, nullptr, D3DLOCK_READONLY);
        m_pixels.clear();
        for (UINT y = 0; lock.IsLocked() && y < desc.Height; ++y)
        {
            const DWORD* pRow = reinterpret_cast<const DWORD*>(lock.GetBits() + y * lock.GetPitch());
            m_pixels.insert(m_pixels.end(), pRow, pRow + desc.Width);
        }
        return D3D_OK;
    }
    DWORD At(UINT x, UINT y) const { return m_pixels[size_t(y) * m_uWidth + x]; }

    IDirect3DDevice9* m_pWine;
    UINT m_uHotX = 0, m_uHotY = 0, m_uWidth = 0, m_uHeight = 0;
    std::vector<DWORD> m_pixels;
};
} // namespace

// A monochrome cursor's mask is 32 x 64: the AND half above the XOR half. The upper 16 rows are
// opaque in the left half of every byte, the lower 16 transparent; the XOR half is white in
// every other column of the top 8 rows.
TEST_F(DXUtilDeviceTest, MonochromeCursorBecomesA32By32ImageOfItsTwoHalves)
{
    BYTE andBits[32 * 4], xorBits[32 * 4];
    for (int y = 0; y < 32; ++y)
        for (int i = 0; i < 4; ++i)
        {
            andBits[y * 4 + i] = y < 16 ? 0x0F : 0xFF;
            xorBits[y * 4 + i] = y < 8 ? 0xAA : 0x00;
        }
    HCURSOR hCursor = CreateCursor(GetModuleHandleA(nullptr), 3, 4, 32, 32, andBits, xorBits);
    ASSERT_NE(hCursor, nullptr);
    CCursorRecorder device(m_pDevice);
    EXPECT_EQ(SetDeviceCursorFromIcon(&device, hCursor), D3D_OK);
    ASSERT_EQ(device.m_uWidth, 32u);
    ASSERT_EQ(device.m_uHeight, 32u);
    ASSERT_EQ(device.m_pixels.size(), 32u * 32u);
    EXPECT_EQ(device.m_uHotX, 3u);
    EXPECT_EQ(device.m_uHotY, 4u);
    for (UINT y = 0; y < 32; ++y)
        for (UINT x = 0; x < 32; ++x)
        {
            DWORD dwExpected = 0;
            if (y < 16 && x % 8 < 4)
                dwExpected = (y < 8 && x % 2 == 0) ? 0xFFFFFFFFu : 0xFF000000u;
            ASSERT_EQ(device.At(x, y), dwExpected) << x << ", " << y;
        }
    // Wine's own device takes the same cursor.
    EXPECT_EQ(SetDeviceCursorFromIcon(m_pDevice, hCursor), D3D_OK);
    DestroyCursor(hCursor);
}

// A colour cursor: the mask is as high as the colour bitmap and leaves its left half opaque.
TEST_F(DXUtilDeviceTest, ColourCursorKeepsItsColoursWhereTheMaskIsClear)
{
    BYTE maskBits[32 * 4];
    for (int y = 0; y < 32; ++y)
        for (int i = 0; i < 4; ++i)
            maskBits[y * 4 + i] = i < 2 ? 0x00 : 0xFF;
    std::vector<DWORD> colour(32 * 32);
    for (UINT y = 0; y < 32; ++y)
        for (UINT x = 0; x < 32; ++x)
            colour[y * 32 + x] = (x * 8) << 16 | (y * 8) << 8 | 0x40;
    ICONINFO info = {};
    info.fIcon = FALSE;
    info.xHotspot = 5;
    info.yHotspot = 6;
    info.hbmMask = CreateBitmap(32, 32, 1, 1, maskBits);
    info.hbmColor = CreateBitmap(32, 32, 1, 32, colour.data());
    HICON hIcon = CreateIconIndirect(&info);
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    ASSERT_NE(hIcon, nullptr);

    CCursorRecorder device(m_pDevice);
    EXPECT_EQ(SetDeviceCursorFromIcon(&device, hIcon), D3D_OK);
    DestroyIcon(hIcon);
    ASSERT_EQ(device.m_uWidth, 32u);
    ASSERT_EQ(device.m_uHeight, 32u);
    EXPECT_EQ(device.m_uHotX, 5u);
    EXPECT_EQ(device.m_uHotY, 6u);
    for (UINT y = 0; y < 32; ++y)
        for (UINT x = 0; x < 32; ++x)
            ASSERT_EQ(device.At(x, y), x < 16 ? (colour[y * 32 + x] | 0xFF000000u) : 0u) << x << ", " << y;

    HICON hApplication = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    ASSERT_NE(hApplication, nullptr);
    EXPECT_EQ(SetDeviceCursorFromIcon(m_pDevice, hApplication), D3D_OK);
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
    CSurfaceLock lock(pTexture, 0, nullptr, 0);
    for (int y = 0; lock.IsLocked() && y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<DWORD*>(lock.GetBits() + y * lock.GetPitch())[x] = colour;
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

// Modulate-2x (source D3DBLEND_DESTCOLOR, destination D3DBLEND_SRCCOLOR) leaves 2 x source x frame:
// a transparent texture gives grey 127 and keeps the frame, an opaque one multiplies it by twice
// the texture times the vertex colour.
TEST_F(DXUtilDeviceTest, ModulateTwiceKeepsOrScalesTheFrame)
{
    IDirect3DTexture9* pClear = SolidTexture(m_pDevice, D3DCOLOR_ARGB(0, 255, 0, 0));
    IDirect3DTexture9* pOpaque = SolidTexture(m_pDevice, D3DCOLOR_ARGB(255, 64, 128, 255));
    ASSERT_NE(pClear, nullptr);
    ASSERT_NE(pOpaque, nullptr);
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(200, 100, 50), 1.0f, 0);
    m_pDevice->BeginScene();
    const RECT left = {0, 0, 32, 64}, right = {32, 0, 64, 64};
    DXUtil::DrawTexturedQuad(m_pDevice, left, pClear, 255, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, TRUE, 0xFFFFFFFF);
    DXUtil::DrawTexturedQuad(m_pDevice, right, pOpaque, 255, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, TRUE,
                             D3DCOLOR_ARGB(255, 255, 255, 128));
    m_pDevice->EndScene();
    const struct
    {
        UINT x;
        int red, green, blue;
    } cases[] = {{16, 199, 99, 49}, {48, 100, 100, 50}};
    for (const auto& c : cases)
    {
        const DWORD dwPixel = BackBufferPixel(c.x, 32);
        EXPECT_NEAR(int((dwPixel >> 16) & 0xFF), c.red, 3) << c.x;
        EXPECT_NEAR(int((dwPixel >> 8) & 0xFF), c.green, 3) << c.x;
        EXPECT_NEAR(int(dwPixel & 0xFF), c.blue, 3) << c.x;
    }
    EXPECT_EQ(CDeviceManager::GetInstance()->GetNestingLevel(), 0u);
    pClear->Release();
    pOpaque->Release();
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
