// The renderer's entry: builds the product object, runs it and takes down what the framework
// leaves open. Exit code: the loop's result (0 after a normal or complete testing run), or
// APPEXIT_CREATE_FAILED when the start-up failed (the framework ends the process itself, with its
// own codes, after the fatal failures it shows).
#include "MariveloApp.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"

#include <windows.h>

#include <string>

namespace
{
void TearDown(CMariveloApp& app)
{
    if (app.m_pd3dDevice && app.m_bResetBeforeRelease)
        DX_CHECK(app.m_pd3dDevice->Reset(&app.m_PresentParams));
    if (app.m_hMainWnd)
    {
        ShowWindow(app.m_hMainWnd, SW_HIDE);
        UpdateWindow(app.m_hMainWnd);
    }
    if (app.m_bWallpaperMode)
    {
        // Makes the desktop draw its own wallpaper again.
        if (HWND hProgman = FindWindowA("Progman", "Program Manager"))
            SendMessageA(hProgman, 0x52C, 13, 1);
    }
    // Cleanup normally released both already; a start-up that failed half-way leaves them here.
    if (app.m_pd3dDevice)
    {
        g_log.Printf("Release m_pd3dDevice\n");
        DXRelease(app.m_pd3dDevice);
    }
    if (app.m_pD3D)
    {
        g_log.Printf("Release m_pD3D\n");
        DXRelease(app.m_pD3D);
    }
    if (app.m_hMainWnd)
        DestroyWindow(app.m_hMainWnd);
    app.m_hMainWnd = nullptr;
}
} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    SetInstanceHandle(hInstance);
    // The whole line, program path included: switches are matched as whole arguments, so the
    // path never passes for one.
    const std::string strCommandLine = GetCommandLineA();
    int iResult = APPEXIT_CREATE_FAILED;
    {
        CMariveloApp app(strCommandLine);
        if (SUCCEEDED(app.Create(hInstance)))
            iResult = app.Run();
        TearDown(app);
    }
    return iResult;
}
