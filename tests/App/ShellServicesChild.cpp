// A program for the shell-services peer tests, started by them (and by itself):
//   ShellServicesChild crash       the renderer's crash handling installed, then a null write
//   ShellServicesChild nopack      CheckExternalScenePack without a pack anywhere
//   ShellServicesChild keepalive STOPFILE   the loop's keep-alive on a hand-set clock
// Started again with "/SHOWEXCEPTION" or "/SHOWNORES" it appends its command line to
// "relaunched.txt" in its current folder and ends with 0.
#include "Engine/CrashHandler.h"
#include "Engine/GoogleAnalytics4.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/ShellServices.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace
{
class CChildApp : public CScreensaverApp
{
public:
    CChildApp() : CScreensaverApp(GetCommandLineA()) {}
    HRESULT UpdateFrame() override { return S_OK; }
    HRESULT InitScene() override { return S_OK; }
    int DeleteSceneObjects() override { return 0; }
    void RenderScene() override {}
};

int Crash()
{
    g_strAppDisplayName = "Marivelo 3D Screensaver";
    InstallCrashHandler();
    g_CrashCallback = WriteCrashReportRequest;
    std::printf("crashing\n");
    std::fflush(stdout);
    volatile int* pNull = nullptr;
    *pNull = 1;
    return 0;
}

// The clock is set by hand to the moments around both limits; each pass is one of the loop's.
int KeepAlive(const std::string& strStopFile)
{
    CD3DApplication app("");
    app.m_pAnalytics = std::make_shared<GoogleAnalytics4>("keepalive-client", 3, false);
    app.m_strScreenName = "Keep/Alive";
    app.m_fLastAnalyticsHit = 0.0f;
    for (float fTime : {299.0f, 300.0f, 301.0f, 601.0f, 602.0f, 2402.0f, 4203.0f})
    {
        app.m_pAppTimer->SetTime(fTime);
        app.SendAnalyticsKeepAlive();
        std::printf("at %.0f last %.0f\n", double(fTime), double(app.m_fLastAnalyticsHit));
    }
    std::fflush(stdout);
    for (int i = 0; i < 600 && GetFileAttributesA(strStopFile.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    app.m_pAnalytics.reset();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string strLine = GetCommandLineA();
    for (const char* szSwitch : {"/SHOWEXCEPTION", "/SHOWNORES"})
        if (strLine.find(szSwitch) != std::string::npos)
        {
            std::ofstream("relaunched.txt", std::ios::app) << strLine << "\n";
            return 0;
        }
    const std::string strMode = argc > 1 ? argv[1] : "";
    if (strMode == "crash")
        return Crash();
    if (strMode == "nopack")
    {
        CChildApp app;
        std::printf("returned \"%s\"\n", app.CheckExternalScenePack().c_str());
        return 0;
    }
    if (strMode == "keepalive" && argc > 2)
        return KeepAlive(argv[2]);
    std::fprintf(stderr, "usage: see the head of ShellServicesChild.cpp\n");
    return 2;
}
