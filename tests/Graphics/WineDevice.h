// A window and a Direct3D 9 HAL device on it, for tests and benchmarks on Wine's real device.
#pragma once

#include <d3d9.h>
#include <windows.h>

class CWineDevice
{
public:
    CWineDevice() = default;
    CWineDevice(const CWineDevice&) = delete;
    CWineDevice& operator=(const CWineDevice&) = delete;
    ~CWineDevice() { Destroy(); }

    // A windowed device (64 x 64 unless told) with a D24S8 depth buffer, as the application
    // shell makes it.
    bool Create(UINT uWidth = 64, UINT uHeight = 64)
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
        m_parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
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

    HWND m_hWnd = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    D3DPRESENT_PARAMETERS m_parameters = {};
};
