// An application object for tests: the framework's protected steps reachable, its hooks
// recorded, and every window it made destroyed with it.
#pragma once

#include "Engine/D3DApplication.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class CTestApplication : public CD3DApplication
{
public:
    explicit CTestApplication(const std::string& strCommandLine = std::string()) : CD3DApplication(strCommandLine)
    {
        // A message box would wait for a user who is not there.
        m_bTestingMode = true;
    }
    ~CTestApplication() override
    {
        // The device goes before the windows it presents into.
        if (m_pd3dDevice && CDeviceManager::GetInstance()->GetDevice() == m_pd3dDevice)
            CDeviceManager::GetInstance()->SetDevice(nullptr);
        DXRelease(m_pd3dDevice);
        for (D3DMonitorInfo& monitor : m_Monitors)
            if (monitor.hWnd && IsWindow(monitor.hWnd))
                DestroyWindow(monitor.hWnd);
    }

    using CD3DApplication::ChooseMultiSampling;
    using CD3DApplication::CreateMainWindow;
    using CD3DApplication::CreateWindows;
    using CD3DApplication::ExitAfterDeviceFailure;
    using CD3DApplication::FillPresentParams;

    HRESULT InitApplication() override { return Record("InitApplication", m_hrInitApplication); }
    HRESULT PrepareDeviceCreation() override { return Record("PrepareDeviceCreation", S_OK); }
    HRESULT InitDeviceObjects() override { return Record("InitDeviceObjects", m_hrInitDeviceObjects); }
    HRESULT ReleaseDeviceObjects() override { return Record("ReleaseDeviceObjects", S_OK); }
    HRESULT DeleteResources() override { return Record("DeleteResources", S_OK); }
    HRESULT FinalCleanup() override { return Record("FinalCleanup", m_hrFinalCleanup); }
    HRESULT CheckDeviceCaps(const D3DCAPS9*, DWORD, D3DFORMAT) override { return m_hrCheckDeviceCaps; }

    // What Create does between enumeration and device creation, without its other steps.
    void PrepareForDevice(IDirect3D9* pD3D, bool bWindowed)
    {
        m_pD3D = pD3D;
        EnumerateAdapters();
        EnumerateMonitors();
        m_DeviceCaps = m_Adapters[0].Devices[0].Caps;
        CreateWindows();
        m_hFocusWnd = m_hMainWnd;
        GetWindowRect(m_hMainWnd, &m_rcWindow);
        GetClientRect(m_hMainWnd, &m_rcClient);
        m_bWindowedDevice = bWindowed;
    }

    std::vector<std::string> m_hooks;
    HRESULT m_hrInitApplication = S_OK;
    HRESULT m_hrInitDeviceObjects = S_OK;
    HRESULT m_hrFinalCleanup = S_OK;
    HRESULT m_hrCheckDeviceCaps = S_OK;

private:
    HRESULT Record(const char* szHook, HRESULT hr)
    {
        m_hooks.push_back(szHook);
        return hr;
    }
};

// A log file as the tests compare it: the log writes in text mode, so line ends lose their "\r".
inline std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string strText = text.str();
    strText.erase(std::remove(strText.begin(), strText.end(), '\r'), strText.end());
    return strText;
}
