// A gtest fixture over Wine's real device, made the render device's device for the test, with
// the back buffer read back as pixels.
#pragma once

#include "Graphics/WineDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class WineDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pRenderDevice.reset(new CWineRenderDevice());
        m_pDevice = m_pRenderDevice->Get();
        ASSERT_NE(m_pDevice, nullptr) << "no Direct3D 9 device (is the 32-bit GL stack installed?)";
    }
    void TearDown() override { m_pRenderDevice.reset(); }

    // The back buffer's pixel (x, y) as 0x00RRGGBB; all ones when it cannot be read.
    DWORD BackBufferPixel(UINT x, UINT y)
    {
        std::vector<DWORD> pixels;
        if (!m_pRenderDevice->Wine().ReadBackBuffer(pixels))
            return 0xFFFFFFFFu;
        return pixels[size_t(y) * m_pRenderDevice->Parameters()->BackBufferWidth + x] & 0x00FFFFFFu;
    }
    D3DPRESENT_PARAMETERS* Parameters() { return m_pRenderDevice->Parameters(); }

    std::unique_ptr<CWineRenderDevice> m_pRenderDevice;
    IDirect3DDevice9* m_pDevice = nullptr;
};
