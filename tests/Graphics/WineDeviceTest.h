// A gtest fixture over Wine's real device, with the back buffer read back as pixels.
#pragma once

#include "Engine/DeviceManager.h"
#include "Graphics/WineDevice.h"

#include <gtest/gtest.h>

class WineDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_wine.Create()) << "no Direct3D 9 device (is the 32-bit GL stack installed?)";
        m_pDevice = m_wine.m_pDevice;
        CDeviceManager::GetInstance()->SetDevice(m_pDevice);
    }
    void TearDown() override
    {
        // Device objects (pooled buffers among them) let go of this device's resources.
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        m_wine.Destroy();
    }

    // The back buffer's pixel (x, y) as 0x00RRGGBB; all ones when it cannot be read.
    DWORD BackBufferPixel(UINT x, UINT y)
    {
        IDirect3DSurface9* pBack = nullptr;
        IDirect3DSurface9* pCopy = nullptr;
        DWORD dwPixel = 0xFFFFFFFFu;
        UINT uWidth = m_wine.m_parameters.BackBufferWidth;
        UINT uHeight = m_wine.m_parameters.BackBufferHeight;
        if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)) &&
            SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(uWidth, uHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                             &pCopy, nullptr)) &&
            SUCCEEDED(m_pDevice->GetRenderTargetData(pBack, pCopy)))
        {
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            {
                dwPixel = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x] &
                          0x00FFFFFFu;
                pCopy->UnlockRect();
            }
        }
        if (pCopy)
            pCopy->Release();
        if (pBack)
            pBack->Release();
        return dwPixel;
    }

    CWineDevice m_wine;
    IDirect3DDevice9* m_pDevice = nullptr;
};
