// A wallpaper application on Wine's device with the overlay path set up through the forwarding
// DirectDraw (the caps Wine lacks added): shared by the presentation tests and the benchmark.
#pragma once

#include "D3DApplication/ApplicationTestHelpers.h"
#include "D3DApplication/ForwardingD3D.h"
#include "D3DApplication/ForwardingDirectDraw.h"

#include "Engine/ManagedTexture.h"
#include "Engine/RenderToDesktop.h"

class CWallpaperRig : public CTestApplication
{
public:
    using CD3DApplication::SetWallpaperRenderTarget;

    CWallpaperRig() { m_bWallpaperMode = true; }
    ~CWallpaperRig() override
    {
        if (m_pRenderToDesktop)
            m_pRenderToDesktop->RestoreDesktop();
        if (m_hDeviceWnd)
            DestroyWindow(m_hDeviceWnd);
    }

    // The device and the overlay path; false without a device or when the set-up fails. With a
    // script the Direct3D object is a forwarding one answering by it (kept by the caller).
    bool Start(UINT uWidth, UINT uHeight, TCreateDeviceScript* pD3DScript = nullptr)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "WallpaperRigWindow";
        RegisterClassA(&wc);
        m_hDeviceWnd = CreateWindowA(wc.lpszClassName, "rig", WS_POPUP, 0, 0, int(uWidth), int(uHeight), nullptr,
                                     nullptr, wc.hInstance, nullptr);
        m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        if (m_pD3D && pD3DScript)
            m_pD3D = new CForwardingD3D(m_pD3D, pD3DScript);
        D3DPRESENT_PARAMETERS parameters = {};
        parameters.Windowed = TRUE;
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
        parameters.BackBufferWidth = uWidth;
        parameters.BackBufferHeight = uHeight;
        parameters.hDeviceWindow = m_hDeviceWnd;
        parameters.EnableAutoDepthStencil = TRUE;
        parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
        parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        m_PresentParams = parameters;
        if (!m_pD3D || FAILED(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hDeviceWnd,
                                                   D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &m_pd3dDevice)))
            return false;
        CDeviceManager::GetInstance()->SetDevice(m_pd3dDevice);
        IDirect3DSurface9* pBack = nullptr;
        m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
        pBack->GetDesc(&m_BackBufferDesc);
        pBack->Release();
        m_pfnDirectDrawCreate = CreateForwardingDirectDraw;
        return SUCCEEDED(InitOverlayRenderer());
    }

    // A frame of one colour into the wallpaper's target, as RenderFrame leaves it.
    void DrawFrame(D3DCOLOR colour)
    {
        SetWallpaperRenderTarget();
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
    }

private:
    HWND m_hDeviceWnd = nullptr;
};
