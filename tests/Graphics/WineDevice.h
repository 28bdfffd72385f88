// A real Direct3D 9 device in a small window, for tests that check pixels or device behaviour.
#pragma once

#include <gtest/gtest.h>

#include <d3d9.h>
#include <windows.h>

class WineDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "MariveloWineDeviceTest";
        RegisterClassA(&wc);
        m_hWnd = CreateWindowA(wc.lpszClassName, "test", WS_OVERLAPPEDWINDOW, 0, 0, 160, 120, nullptr, nullptr,
                               wc.hInstance, nullptr);
        ASSERT_NE(m_hWnd, nullptr);
        m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_pD3D, nullptr) << "no Direct3D 9 (is the 32-bit GL stack installed?)";
        m_pp.Windowed = TRUE;
        m_pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        m_pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        m_pp.BackBufferWidth = BackBufferSize;
        m_pp.BackBufferHeight = BackBufferSize;
        m_pp.hDeviceWindow = m_hWnd;
        ASSERT_EQ(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &m_pp, &m_pDevice),
                  D3D_OK);
    }
    void TearDown() override
    {
        if (m_pDevice)
            m_pDevice->Release();
        if (m_pD3D)
            m_pD3D->Release();
        if (m_hWnd)
            DestroyWindow(m_hWnd);
    }

    // The back buffer's pixel (x, y) as 0x00RRGGBB.
    DWORD BackBufferPixel(UINT x, UINT y)
    {
        IDirect3DSurface9* pBack = nullptr;
        IDirect3DSurface9* pCopy = nullptr;
        DWORD dwPixel = 0xFFFFFFFFu;
        if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)) &&
            SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(BackBufferSize, BackBufferSize, D3DFMT_X8R8G8B8,
                                                             D3DPOOL_SYSTEMMEM, &pCopy, nullptr)) &&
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

    static const UINT BackBufferSize = 64;
    HWND m_hWnd = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    D3DPRESENT_PARAMETERS m_pp = {};
};
