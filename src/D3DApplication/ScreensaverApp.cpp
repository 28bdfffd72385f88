#include "Engine/ScreensaverApp.h"

#include "Engine/BufferManager.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/WinUtils.h"

#include <cstdlib>
#include <ctime>
#include <vector>

namespace
{
const char* const c_szMakerKey = "Software\\Quorvantis";
const float c_fExtraWideRatio = 32.0f / 9.0f;
const double c_dBytesPerMegabyte = 1048576.0;
} // namespace

CScreensaverApp::CScreensaverApp(const std::string& strCommandLine) : CD3DApplication(strCommandLine)
{
    m_strAppName = "Simple";
    m_strScreensaverName = m_strAppName + " 3D Screensaver";
    m_strAppNameLower = "simple";
    m_nCreationWidth = GetSystemMetrics(SM_CXSCREEN);
    m_nCreationHeight = GetSystemMetrics(SM_CYSCREEN);

    std::string strVSync;
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, c_szMakerKey, "EnableVSync", strVSync, true)))
        m_bVSync = strVSync == "1";
    ReadFileVersion(m_strVersion);
}

void CScreensaverApp::ReadFileVersion(std::string& strVersion)
{
    char szPath[MAX_PATH] = {};
    DWORD dwLength = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    if (dwLength == 0 || dwLength >= MAX_PATH)
        return;
    DWORD dwHandle = 0;
    DWORD dwSize = GetFileVersionInfoSizeA(szPath, &dwHandle);
    if (dwSize == 0)
        return;
    std::vector<char> block(dwSize + 1, 0);
    if (!GetFileVersionInfoA(szPath, 0, dwSize, block.data()))
        return;
    VS_FIXEDFILEINFO* pInfo = nullptr;
    UINT uInfoSize = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&pInfo), &uInfoSize) || !pInfo ||
        uInfoSize < sizeof(VS_FIXEDFILEINFO))
        return;
    strVersion = FormatString("%u.%u", unsigned(HIWORD(pInfo->dwFileVersionMS)), unsigned(LOWORD(pInfo->dwFileVersionMS)));
}

std::string CScreensaverApp::GetBuildHash()
{
    if (m_strBuildHash.empty())
    {
        const char* pData = nullptr;
        size_t nSize = 0;
        if (FindProgramResource("BUILDHASH", pData, nSize))
            m_strBuildHash.assign(pData, nSize);
        // The resource compiler may pad the text; the hash is one word.
        while (!m_strBuildHash.empty() && static_cast<unsigned char>(m_strBuildHash.back()) <= ' ')
            m_strBuildHash.pop_back();
    }
    return m_strBuildHash;
}

HRESULT CScreensaverApp::Create(HINSTANCE hInstance)
{
    // Testing runs must repeat exactly, so only a normal run is seeded from the clock.
    if (!m_bTestingMode)
        srand(unsigned(time(nullptr)));

    SYSTEMTIME now = {};
    GetSystemTime(&now);
    m_strWindowTitle = GetDisplayName() + FormatString(" - Copyright (c) %u Quorvantis", unsigned(now.wYear));
    m_szWindowTitle = m_strWindowTitle.c_str();

    OpenLogFile(m_strAppName);
    g_log.Printf("%s %s (%s %s)\n", GetDisplayName().c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
    g_log.Printf("Architecture: x86\n");
    g_log.Printf("Build Hash: %s\n", GetBuildHash().c_str());

    HRESULT hr = CD3DApplication::Create(hInstance);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CScreensaverApp::InitDeviceObjects()
{
    m_pDeviceManager = CDeviceManager::GetInstance();
    if (m_pDeviceManager->GetDevice() != m_pd3dDevice)
        m_pDeviceManager->SetDevice(m_pd3dDevice);

    m_FullViewport = D3DVIEWPORT9();
    DX_CHECK(m_pd3dDevice->GetViewport(&m_FullViewport));
    if (m_FullViewport.Height > 0 && float(m_FullViewport.Width) / float(m_FullViewport.Height) > c_fExtraWideRatio)
    {
        m_fEmulatedAspectRatio = c_fExtraWideRatio;
        m_bExtraWideScreen = true;
    }
    SetEmulationViewport();
    if (!m_bWallpaperMode && !m_bShowCursorFullscreen && !m_bWindowedDevice)
        SetCursor(nullptr);

    SetupTextureFiltering();
    InitScene();
    return S_OK;
}

// Square pixels assumed: the monitor's own aspect-ratio setting comes with the settings.
void CScreensaverApp::SetEmulationViewport()
{
    m_EmulationViewport = m_FullViewport;
    const float fWidth = float(m_FullViewport.Width), fHeight = float(m_FullViewport.Height);
    if (fWidth <= 0.0f || fHeight <= 0.0f)
        return;
    const float fTarget = m_fEmulatedAspectRatio;
    if (fTarget > fWidth / fHeight)
    {
        m_EmulationViewport.Height = DWORD(fWidth / fTarget);
        m_EmulationViewport.Y = m_FullViewport.Y + DWORD((fHeight - float(m_EmulationViewport.Height)) * 0.5f);
    }
    else
    {
        m_EmulationViewport.Width = DWORD(fHeight * fTarget);
        m_EmulationViewport.X = m_FullViewport.X + DWORD((fWidth - float(m_EmulationViewport.Width)) * 0.5f);
    }
}

HRESULT CScreensaverApp::RestoreDeviceObjects()
{
    if (CDeviceManager::GetInstance()->Reset(&m_PresentParams) && m_pGlobalTimer)
        m_pGlobalTimer->Resume();
    SetupTextureFiltering();
    return S_OK;
}

void CScreensaverApp::ClearFrame()
{
    m_pDeviceManager->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    DWORD dwFlags = D3DCLEAR_TARGET;
    if (m_PresentParams.EnableAutoDepthStencil)
        dwFlags |= D3DCLEAR_ZBUFFER;
    if (m_nMinStencilBits > 0)
        dwFlags |= D3DCLEAR_STENCIL;
    if ((m_bWidescreenEmulation || m_bExtraWideScreen) && m_BackgroundColor != 0)
    {
        DX_CHECK(m_pd3dDevice->Clear(0, nullptr, dwFlags, 0, 1.0f, 0));
        DX_CHECK(m_pd3dDevice->SetViewport(&m_EmulationViewport));
        DX_CHECK(m_pd3dDevice->Clear(0, nullptr, dwFlags, m_BackgroundColor, 1.0f, 0));
        DX_CHECK(m_pd3dDevice->SetViewport(&m_FullViewport));
    }
    else
        DX_CHECK(m_pd3dDevice->Clear(0, nullptr, dwFlags, m_BackgroundColor, 1.0f, 0));
    // Alpha keeps the cleared value: the wallpaper's colour key reads it.
    m_pDeviceManager->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
}

void CScreensaverApp::CountFrame()
{
    ++m_uFrameCount;
    if (m_fFps <= 1.0f)
        return;
    if (m_fLowestFps == 0.0f && m_fHighestFps == 0.0f)
    {
        m_fLowestFps = m_fFps;
        m_fHighestFps = m_fFps;
    }
    else if (m_fFps < m_fLowestFps)
        m_fLowestFps = m_fFps;
    else if (m_fFps > m_fHighestFps)
        m_fHighestFps = m_fFps;
}

void CScreensaverApp::LogMemoryUse()
{
    const CDeviceManager* pManager = m_pDeviceManager;
    g_log.Printf("Total video memory used: %.1f\n", pManager->GetResourceBytes() / c_dBytesPerMegabyte);
    g_log.Printf(" vertex buffers: %.1f\n", pManager->GetVertexBufferBytes() / c_dBytesPerMegabyte);
    g_log.Printf(" index buffers: %.1f\n", pManager->GetIndexBufferBytes() / c_dBytesPerMegabyte);
    g_log.Printf(" created textures: %.1f\n", pManager->GetCreatedTextureBytes() / c_dBytesPerMegabyte);
    g_log.Printf(" loaded textures: %.1f\n", pManager->GetLoadedTextureBytes() / c_dBytesPerMegabyte);
}

HRESULT CScreensaverApp::Render()
{
    const bool bFirst = !m_bFirstRenderDone;
    m_bFirstRenderDone = true;
    if (bFirst)
        m_fFirstFrameTime = float(m_SceneTimer.GetTime());
    if (!m_pDeviceManager)
        m_pDeviceManager = CDeviceManager::GetInstance();

    if (SUCCEEDED(DX_CHECK(m_pd3dDevice->BeginScene())))
    {
        ClearFrame();
        m_bFrameRendered = true;
        if (m_bWidescreenEmulation || m_bExtraWideScreen)
            DX_CHECK(m_pd3dDevice->SetViewport(&m_EmulationViewport));
        RenderScene();
        if (m_bWidescreenEmulation)
            DX_CHECK(m_pd3dDevice->SetViewport(&m_FullViewport));
        DX_CHECK(m_pd3dDevice->EndScene());
        CountFrame();
    }
    if (bFirst)
        LogMemoryUse();
    return S_OK;
}

HRESULT CScreensaverApp::DeleteResources()
{
    g_log.Printf("Deleting resources...\n");
    DeleteSceneObjects();

    g_log.Printf("Releasing managers\n");
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    // After the scene objects: their materials leave the manager's observer list as they go.
    EffectManager::DestroyInstance();
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();

    g_log.Printf("Deleting resources completed\n");
    return S_OK;
}
