// A wallpaper instance for the end tests: the screensaver layer in "/w" with its mutex and crash
// handling, its desktop output on Wine's DirectDraw behind the forwarding object, the key bitmap
// shown and the key colour applied; then it ends the way it is told:
//   WallpaperEndChild hang          waits to be killed
//   WallpaperEndChild crash         a null write (the crash callback runs)
//   WallpaperEndChild loadingclose  a close taken by the loading screen, then an end without
//                                   clean-up (as the next instance's terminate after its wait)
// Started again with "/SHOWEXCEPTION" it ends with 0 at once. It prints "keyed" once the desktop
// shows the key.
#include "D3DApplication/ForwardingDirectDraw.h"

#include "Engine/RenderToDesktop.h"
#include "Engine/ScreensaverApp.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
class CEndChild : public CScreensaverApp
{
public:
    CEndChild() : CScreensaverApp("\"WallpaperEndChild.exe\" /w") {}
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override { return S_OK; }
    int DeleteSceneObjects() override { return 0; }
    void RenderScene() override {}

    bool ShowKey()
    {
        if (FAILED(CreateInstanceObjects()))
            return false;
        InstallCrashHandling();
        m_pRenderToDesktop = new RenderToDesktop();
        m_pRenderToDesktop->SetManageBackgroundColour(true);
        m_pRenderToDesktop->SaveDesktopSettings();
        if (FAILED(m_pRenderToDesktop->InitOverlay(64, 64, CreateForwardingDirectDraw)))
            return false;
        m_pRenderToDesktop->ShowKeyWallpaper();
        return m_pRenderToDesktop->ApplyColourKey() == S_OK;
    }

    void CloseWhileLoading()
    {
        m_bLoadingInProgress = true;
        PostThreadMessageA(GetCurrentThreadId(), WM_CLOSE, 0, 0);
        OnLoadingProgress(0, 0);
    }
};
} // namespace

int main(int argc, char** argv)
{
    if (std::string(GetCommandLineA()).find("/SHOWEXCEPTION") != std::string::npos)
        return 0;
    const std::string strMode = argc > 1 ? argv[1] : "";
    if (strMode == "read")
    {
        char szPath[MAX_PATH] = {};
        SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, szPath, 0);
        std::printf("wallpaper=%s colour=%lu\n", szPath, static_cast<unsigned long>(GetSysColor(COLOR_BACKGROUND)));
        return 0;
    }
    TDirectDrawScript script;
    g_pDirectDrawScript = &script;
    // Never destroyed: each mode ends the process without the usual clean-up.
    CEndChild* pApp = new CEndChild();
    if (!pApp->ShowKey())
    {
        std::printf("no key\n");
        return 3;
    }
    std::printf("keyed\n");
    std::fflush(stdout);
    if (strMode == "crash")
    {
        volatile int* pNull = nullptr;
        *pNull = 1;
    }
    else if (strMode == "loadingclose")
    {
        pApp->CloseWhileLoading();
        std::printf("held\n");
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 9);
    }
    Sleep(INFINITE);
    return 0;
}
