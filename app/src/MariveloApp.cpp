#include "MariveloApp.h"

#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

CMariveloApp::CMariveloApp(const std::string& strCommandLine) : CScreensaverApp(strCommandLine)
{
    m_strAppName = "Marivelo";
    m_strScreensaverName = m_strAppName + " 3D Screensaver";
    m_strWallpaperName = m_strAppName + " 3D Rarevedi Roduzizuz";
    m_strAppNameLower = "marivelo";
    m_strVersion = "1.4";
    m_BackgroundColor = TestPicture::BackgroundColor;
}

CMariveloApp::~CMariveloApp() = default;

HRESULT CMariveloApp::UpdateFrame()
{
    return S_OK;
}

HRESULT CMariveloApp::InitScene()
{
    m_pTestPicture.reset(new CTestPicture());
    return S_OK;
}

int CMariveloApp::DeleteSceneObjects()
{
    g_log.Printf("Delete test picture\n");
    m_pTestPicture.reset();
    return 0;
}

void CMariveloApp::RenderScene()
{
    if (!m_pTestPicture)
        return;
    // The back buffer's size as the framework last described it, else the viewport found when
    // the device objects started.
    UINT uWidth = m_BackBufferDesc.Width, uHeight = m_BackBufferDesc.Height;
    if (uWidth == 0 || uHeight == 0)
    {
        uWidth = m_FullViewport.Width;
        uHeight = m_FullViewport.Height;
    }
    m_pTestPicture->Draw(m_pDeviceManager, m_SceneTimer.GetTime(), uWidth, uHeight);
}
