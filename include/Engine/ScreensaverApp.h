// The screensaver layer between the Direct3D application framework and the product.
//
// It keeps the application's names and version, opens the log with its banner, hands the device
// to the render device wrapper, clears and brackets every frame around the product's scene and
// takes the shared managers down at the end. The product derives from it, sets its names in its
// constructor and fills the scene hooks (InitScene, UpdateFrame, RenderScene,
// DeleteSceneObjects). One instance per process, on the entry function's stack; main thread only.
#pragma once

#include "Engine/D3DApplication.h"
#include "Engine/Timer.h"

#include <d3d9.h>
#include <windows.h>

#include <string>

class CDeviceManager;

class CScreensaverApp : public CD3DApplication
{
public:
    // strCommandLine goes to the framework (GetCommandLineA's text, program path included).
    explicit CScreensaverApp(const std::string& strCommandLine);
    ~CScreensaverApp() override = default;

    HRESULT InitDeviceObjects() override;
    HRESULT RestoreDeviceObjects() override;
    HRESULT UpdateFrame() override = 0;
    HRESULT Render() override;
    HRESULT DeleteResources() override;
    HRESULT Create(HINSTANCE hInstance) override;
    std::string GetAppName() override { return m_strAppName; }
    std::string GetAppNameLowercase() override { return m_strAppNameLower; }
    std::string GetAppVersion() override { return m_strVersion; }
    // The program's RCDATA "BUILDHASH" (read once); empty without it.
    std::string GetBuildHash() override;

    // The product's scene: built once after the device exists, drawn once per frame between the
    // clear and the end of the scene, deleted while the device still exists.
    virtual HRESULT InitScene() = 0;
    virtual int DeleteSceneObjects() = 0;
    virtual void RenderScene() = 0;
    // Sampler states of the scene; again after every device reset.
    virtual void SetupTextureFiltering() {}

    // The display name of the running mode (the wallpaper's or the screensaver's).
    const std::string& GetDisplayName() const { return m_bWallpaperMode ? m_strWallpaperName : m_strScreensaverName; }

protected:
    // "%u.%u" of the program file's version resource; strVersion is kept without one.
    static void ReadFileVersion(std::string& strVersion);
    // The centred part of m_FullViewport with the aspect ratio m_fEmulatedAspectRatio.
    void SetEmulationViewport();
    void ClearFrame();
    void CountFrame();
    void LogMemoryUse();

    std::string m_strAppName;
    std::string m_strScreensaverName;
    std::string m_strWallpaperName;
    std::string m_strAppNameLower;
    std::string m_strVersion;
    std::string m_strBuildHash;
    std::string m_strWindowTitle; // m_szWindowTitle points into it
    CDeviceManager* m_pDeviceManager = nullptr; // not owned; set when the device objects start
    // The product's animation clock: speed 1 from 0 on the global frame clock.
    CLocalTimer m_SceneTimer;
    D3DCOLOR m_BackgroundColor = 0xff000000;
    D3DVIEWPORT9 m_FullViewport = {};
    D3DVIEWPORT9 m_EmulationViewport = {};
    float m_fEmulatedAspectRatio = 1.6f;
    bool m_bExtraWideScreen = false;
    bool m_bWidescreenEmulation = false;
    bool m_bFrameRendered = false;
    bool m_bFirstRenderDone = false;
    unsigned m_uFrameCount = 0;
    float m_fLowestFps = 0.0f;
    float m_fHighestFps = 0.0f;
    float m_fFirstFrameTime = 0.0f;
};
