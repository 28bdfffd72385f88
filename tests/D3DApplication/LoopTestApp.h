// A framework application for the loop and window-procedure tests: hooks that count and
// record, a real window of a class whose procedure is the framework's, and a device handed over
// wrapped in a counting device, the way device creation hands over its own.
#pragma once

#include "D3DApplication/CountingDevice.h"
#include "Engine/D3DApplication.h"
#include "Engine/DeviceManager.h"

#include <d3d9.h>
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// The outside screensaver manager's events, made before the application opens them.
class CManagerEvents
{
public:
    CManagerEvents()
    {
        m_hStop = CreateEventA(nullptr, TRUE, FALSE, "Quorvantis screensaver manager event stop timer");
        m_hStart = CreateEventA(nullptr, TRUE, FALSE, "Quorvantis screensaver manager event start timer");
        m_hRestart = CreateEventA(nullptr, TRUE, FALSE, "Quorvantis screensaver manager event restart timer");
        m_hPowerOff = CreateEventA(nullptr, TRUE, FALSE, "Quorvantis screensaver manager event monitor power off");
    }
    ~CManagerEvents()
    {
        for (HANDLE h : {m_hStop, m_hStart, m_hRestart, m_hPowerOff})
            CloseHandle(h);
    }
    CManagerEvents(const CManagerEvents&) = delete;
    CManagerEvents& operator=(const CManagerEvents&) = delete;

    static bool IsSet(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

    HANDLE m_hStop, m_hStart, m_hRestart, m_hPowerOff;
};

class CLoopTestApp : public CD3DApplication
{
public:
    CLoopTestApp() : CD3DApplication(std::string()) {}
    ~CLoopTestApp() override
    {
        if (m_hWnd && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    }

    // A pop-up of the framework's window procedure, the main window from now on. Without a
    // system menu and hidden, DefWindowProc's move, size and menu loops return at once.
    HWND MakeWindow(bool bVisible = false, int nWidth = 160, int nHeight = 120)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = CD3DApplication::WindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "MariveloLoopTestWindow";
        RegisterClassA(&wc);
        m_hWnd = CreateWindowA(wc.lpszClassName, "loop test", WS_POPUP | (bVisible ? WS_VISIBLE : 0), 0, 0, nWidth,
                               nHeight, nullptr, nullptr, wc.hInstance, nullptr);
        m_hMainWnd = m_hFocusWnd = m_hWnd;
        return m_hWnd;
    }

    // Takes a reference of each and makes the device the render device's, wrapped in a counting
    // device; the application is then created and rendering.
    void TakeDevice(IDirect3D9* pD3D, IDirect3DDevice9* pDevice, const D3DPRESENT_PARAMETERS& parameters)
    {
        pD3D->AddRef();
        m_pD3D = pD3D;
        m_pCounting = new CCountingDevice(pDevice);
        m_pd3dDevice = m_pCounting;
        m_PresentParams = parameters;
        m_bWindowedDevice = parameters.Windowed;
        CDeviceManager::GetInstance()->SetDevice(m_pd3dDevice);
        m_bInitialized = 1;
        m_bRenderActive = 1;
    }

    HRESULT Render() override
    {
        ++m_nRenders;
        m_presentsAtRender.push_back(m_pCounting ? m_pCounting->m_uPresents : 0);
        m_renderTimes.push_back(m_pGlobalTimer->GetTime());
        if (m_render)
            return m_render();
        return m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0);
    }
    HRESULT RestoreDeviceObjects() override
    {
        ++m_nRestores;
        return m_restore ? m_restore() : S_OK;
    }
    HRESULT ReleaseDeviceObjects() override
    {
        // The device goes away after this: the render device lets go of it first.
        CDeviceManager::GetInstance()->ReleaseDeviceObjects();
        CDeviceManager::GetInstance()->SetDevice(nullptr);
        if (m_pCounting)
            m_uPresentsAtRelease = m_pCounting->m_uPresents;
        m_pCounting = nullptr;
        return S_OK;
    }
    HRESULT FinalCleanup() override
    {
        ++m_nCleanups;
        return S_OK;
    }
    LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override
    {
        if (uMsg == WM_USER)
            m_userMessages.push_back({wParam, lParam});
        return CD3DApplication::MsgProc(hWnd, uMsg, wParam, lParam);
    }
    void OnMonitorPowerChange(bool bOn) override
    {
        m_powerChanges.push_back(bOn);
        if (m_onPowerChange)
            m_onPowerChange(bOn);
    }
    void OnResumeFromSuspend() override { ++m_nResumes; }
    std::string GetAppName() override { return m_strAppName; }

    using CD3DApplication::GetCopySourceRect;
    using CD3DApplication::m_bFrameAhead;
    using CD3DApplication::m_bMousePositionKnown;
    using CD3DApplication::m_nLastMouseX;
    using CD3DApplication::m_nLastMouseY;

    HWND m_hWnd = nullptr;
    CCountingDevice* m_pCounting = nullptr; // the device while the application holds it
    std::function<HRESULT()> m_render;      // replaces the blue clear
    std::function<HRESULT()> m_restore;
    std::function<void(bool)> m_onPowerChange;
    std::string m_strAppName = "LoopTest";
    int m_nRenders = 0;
    int m_nRestores = 0;
    int m_nCleanups = 0;
    int m_nResumes = 0;
    unsigned m_uPresentsAtRelease = 0;
    std::vector<unsigned> m_presentsAtRender; // presents made before each Render
    std::vector<double> m_renderTimes;        // global clock at each Render
    std::vector<std::pair<WPARAM, LPARAM>> m_userMessages;
    std::vector<bool> m_powerChanges;
};
