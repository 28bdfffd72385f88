#include "MariveloApp.h"

#include "Engine/Camera.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Scene.h"

namespace
{
const char* const c_szMainPack = "Marivelo.sss";
const char* const c_szInterimCamera = "Camera_u_01";

// A fog colour channel: the low 8 bits of the value, truncated toward zero.
DWORD ColourByte(const float* pValue)
{
    return pValue ? DWORD(int(*pValue)) & 0xFFu : 0u;
}

float ValueOf(const float* pValue)
{
    return pValue ? *pValue : 0.0f;
}
} // namespace

CMariveloApp::CMariveloApp(const std::string& strCommandLine) : CScreensaverApp(strCommandLine)
{
    m_strAppName = "Marivelo";
    m_strScreensaverName = m_strAppName + " 3D Screensaver";
    m_strWallpaperName = m_strAppName + " 3D Rarevedi Roduzizuz";
    m_strAppNameLower = "marivelo";
    m_strVersion = "1.4";
}

CMariveloApp::~CMariveloApp() = default;

HRESULT CMariveloApp::UpdateFrame()
{
    return S_OK;
}

FogParams CMariveloApp::ReadUnderwaterFog()
{
    const D3DCOLOR colour = D3DCOLOR_ARGB(255, ColourByte(m_ShellTuning.GetValuePtr("UWFogColorR")),
                                          ColourByte(m_ShellTuning.GetValuePtr("UWFogColorG")),
                                          ColourByte(m_ShellTuning.GetValuePtr("UWFogColorB")));
    return FogParams(colour, DWORD(int(ValueOf(m_ShellTuning.GetValuePtr("UWFogType")))),
                     int(ValueOf(m_ShellTuning.GetValuePtr("UWFogUseRange"))) != 0 ? TRUE : FALSE,
                     ValueOf(m_ShellTuning.GetValuePtr("UWFogDensity")), ValueOf(m_ShellTuning.GetValuePtr("UWFogStart")),
                     ValueOf(m_ShellTuning.GetValuePtr("UWFogEnd")));
}

HRESULT CMariveloApp::InitScene()
{
    g_log.Printf("Loading scene...\n");
    m_pMainScene = new Scene(m_pd3dDevice);
    m_pMainScene->Load(c_szMainPack, nullptr);
    m_pMainScene->GetRoot()->UpdateHierarchy();
    if (Camera* pCamera = m_pMainScene->GetCamera(c_szInterimCamera))
    {
        pCamera->SetAspectRatio(m_fAspectRatio);
        // Endless, from the start of its keys.
        pCamera->PlayAnimation(0, pCamera->GetAnimTimeEnd(), 1.0f, 0.0f, -1, false, true);
        m_pMainScene->SetActiveCamera(pCamera);
    }
    else
        g_log.Printf("Camera \"%s\" is not in %s\n", c_szInterimCamera, c_szMainPack);
    m_UnderwaterFog = ReadUnderwaterFog();
    // What lies beyond the geometry is the fog's colour.
    m_BackgroundColor = m_UnderwaterFog.m_colour;
    g_log.Printf("Loading scene completed\n");
    return S_OK;
}

int CMariveloApp::DeleteSceneObjects()
{
    return 0;
}

void CMariveloApp::RenderScene()
{
    if (!m_pMainScene)
        return;
    ApplyVertexFog(m_UnderwaterFog);
    m_pMainScene->Update();
}
