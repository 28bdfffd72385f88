/*
 * Checks the stop and resume of the application timer, the truncated results of two gamma
 * functions, and the setting of a device cursor from Windows icons; only the cursor test needs a
 * device.
 */
#include "Engine/DXUtil.h"
#include "Graphics/WineDeviceTest.h"

#include <gtest/gtest.h>

TEST(AppTimer, StoppedIntervalIsNotCounted)
{
    DXUtil::AppTimer(DXUtil::TIMER_START);
    Sleep(20);
    DXUtil::AppTimer(DXUtil::TIMER_STOP);
    float fStopped = DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME);
    Sleep(150);
    EXPECT_EQ(DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME), fStopped);
    EXPECT_EQ(DXUtil::AppTimer(DXUtil::TIMER_START), 0.0f);
    float fResumed = DXUtil::AppTimer(DXUtil::TIMER_GETAPPTIME);
    EXPECT_GE(fResumed, fStopped);
    // The bound of 0.1 s lies below the 150 ms sleep, so a counted pause would break it.
    EXPECT_LT(fResumed - fStopped, 0.1f);
    EXPECT_EQ(DXUtil::AppTimer(3), -1.0f);
}

TEST(GammaTransfer, ScaleAndPower)
{
    EXPECT_EQ(DXUtil::GammaScale(1000, 1.5), 1500);
    // 999 * 0.5 is 499.5, and the fraction is dropped.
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

    // A system icon loaded this way is shared, so it is not destroyed here.
    HICON hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    ASSERT_NE(hIcon, nullptr);
    EXPECT_EQ(SetDeviceCursorFromIcon(m_pDevice, hIcon), D3D_OK);

    EXPECT_EQ(SetDeviceCursorFromIcon(m_pDevice, nullptr), E_FAIL);
}
