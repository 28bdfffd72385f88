// The underwater product: the one application object of "Marivelo 3D Screensaver.exe".
//
// It names the product and fills the screensaver layer's scene hooks. Until the product's set-up
// is built the hooks show an interim picture of the main scene pack: the shell's main scene loaded
// from "Marivelo.sss", seen through its underwater camera "Camera_u_01" playing endlessly, under
// the shell set's underwater fog. The shell deletes the scene after DeleteSceneObjects. Built on
// WinMain's stack; main thread only.
#pragma once

#include "Engine/DXUtil.h"
#include "Engine/ScreensaverApp.h"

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
    // The shell set's underwater fog ("UWFog..." values of control file 106).
    FogParams ReadUnderwaterFog();

    FogParams m_UnderwaterFog;
};
