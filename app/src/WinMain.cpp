// The renderer's entry: builds the product object, runs it and takes down what the framework
// leaves open. Exit code: the loop's result (0 after a normal or complete testing run), or
// APPEXIT_CREATE_FAILED when the start-up failed (the framework ends the process itself, with its
// own codes, after the fatal failures it shows).
#include "MariveloApp.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"

#include <windows.h>

#include <string>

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
        app.ReleaseDeviceAndWindow();
    }
    return iResult;
}
