// The underwater product: the one application object of "Marivelo 3D Screensaver.exe".
//
// It names the product and fills the screensaver layer's scene hooks. Until the underwater scene
// is built the hooks draw a test picture: the background colour and one flat-coloured shape
// moving with the scene clock (TestPicture.h). Built on WinMain's stack; main thread only.
#pragma once

#include "TestPicture.h"

#include "Engine/ScreensaverApp.h"

#include <memory>
#include <string>

class CMariveloApp : public CScreensaverApp
{
public:
    // strCommandLine: the process's whole command line (GetCommandLineA).
    explicit CMariveloApp(const std::string& strCommandLine);
    ~CMariveloApp() override;

    HRESULT UpdateFrame() override;
    HRESULT InitScene() override;
    int DeleteSceneObjects() override;
    void RenderScene() override;

private:
    std::unique_ptr<CTestPicture> m_pTestPicture;
};
