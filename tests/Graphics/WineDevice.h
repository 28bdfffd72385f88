// A window and a Direct3D 9 HAL device on it, for tests and benchmarks on Wine's real device.
#pragma once

#include "Engine/DeviceManager.h"

#include <d3d9.h>
#include <windows.h>

#include <vector>

class CWineDevice
{
public:
    CWineDevice() = default;
    CWineDevice(const CWineDevice&) = delete;
    CWineDevice& operator=(const CWineDevice&) = delete;
    ~CWineDevice() { Destroy(); }

    // A windowed device (64 x 64 unless told) with a D24S8 depth buffer, as the application
    // shell makes it. A copy swap effect keeps the back buffer readable after a present.
    bool Create(UINT uWidth = 64, UINT uHeight = 64, D3DSWAPEFFECT swapEffect = D3DSWAPEFFECT_DISCARD)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "MariveloRenderDeviceTest";
        RegisterClassA(&wc);
        m_hWnd = CreateWindowA(wc.lpszClassName, "test", WS_OVERLAPPEDWINDOW, 0, 0, 160, 120, nullptr, nullptr,
                               wc.hInstance, nullptr);
        m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        if (!m_hWnd || !m_pD3D)
            return false;
        m_parameters = D3DPRESENT_PARAMETERS();
        m_parameters.Windowed = TRUE;
        m_parameters.SwapEffect = swapEffect;
        m_parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
        m_parameters.BackBufferWidth = uWidth;
        m_parameters.BackBufferHeight = uHeight;
        m_parameters.EnableAutoDepthStencil = TRUE;
        m_parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
        m_parameters.hDeviceWindow = m_hWnd;
        return SUCCEEDED(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd,
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING, &m_parameters, &m_pDevice));
    }

    void Destroy()
    {
        if (m_pDevice)
            m_pDevice->Release();
        if (m_pD3D)
            m_pD3D->Release();
        if (m_hWnd)
            DestroyWindow(m_hWnd);
        m_pDevice = nullptr;
        m_pD3D = nullptr;
        m_hWnd = nullptr;
    }

    // The back buffer's pixels, row by row, as 0xXXRRGGBB; false when it cannot be read.
    bool ReadBackBuffer(std::vector<DWORD>& pixels)
    {
        const UINT uWidth = m_parameters.BackBufferWidth, uHeight = m_parameters.BackBufferHeight;
        IDirect3DSurface9* pBack = nullptr;
        IDirect3DSurface9* pCopy = nullptr;
        bool bRead = false;
        if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)) &&
            SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(uWidth, uHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                             &pCopy, nullptr)) &&
            SUCCEEDED(m_pDevice->GetRenderTargetData(pBack, pCopy)))
        {
            D3DLOCKED_RECT locked;
            if (SUCCEEDED(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            {
                pixels.clear();
                for (UINT y = 0; y < uHeight; ++y)
                {
                    const DWORD* pRow =
                        reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * UINT(locked.Pitch));
                    pixels.insert(pixels.end(), pRow, pRow + uWidth);
                }
                pCopy->UnlockRect();
                bRead = true;
            }
        }
        if (pCopy)
            pCopy->Release();
        if (pBack)
            pBack->Release();
        return bRead;
    }

    HWND m_hWnd = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    D3DPRESENT_PARAMETERS m_parameters = {};
};

// Wine's device made the render device's device for as long as this object lives.
class CWineRenderDevice
{
public:
    explicit CWineRenderDevice(UINT uWidth = 64, UINT uHeight = 64)
    {
        if (m_device.Create(uWidth, uHeight))
            CDeviceManager::GetInstance()->SetDevice(m_device.m_pDevice);
    }
    ~CWineRenderDevice()
    {
        // Device objects (the buffer pools among them) let go of this device's resources first.
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    }
    CWineRenderDevice(const CWineRenderDevice&) = delete;
    CWineRenderDevice& operator=(const CWineRenderDevice&) = delete;

    IDirect3DDevice9* Get() const { return m_device.m_pDevice; }
    D3DPRESENT_PARAMETERS* Parameters() { return &m_device.m_parameters; }
    CWineDevice& Wine() { return m_device; }

private:
    CWineDevice m_device;
};
