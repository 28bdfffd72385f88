// A stand-in for the desktop shell, which Wine lacks: a top-level "Progman" "Program Manager"
// window holding the icon view ("SHELLDLL_DefView" with a "SysListView32"). With "answer" it
// answers 0x52C as the shell does: the view moves into a new "WorkerW" with an empty one behind
// it; with "ignore" the message changes nothing. Ends on WM_CLOSE to "Progman".
//
//   StandInShell answer|ignore
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace
{
bool g_bAnswer = false;
HWND g_hView = nullptr;
HWND g_hFrontWorker = nullptr;

LRESULT CALLBACK ShellProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == 0x52C)
    {
        // Every 0x52C is noted on the window's title of the view, for the tests to read.
        char szCount[32] = {};
        GetWindowTextA(g_hView, szCount, sizeof(szCount));
        const int nCount = atoi(szCount) + 1;
        wsprintfA(szCount, "%d", nCount);
        SetWindowTextA(g_hView, szCount);
        if (g_bAnswer && !g_hFrontWorker && wParam == 13)
        {
            // Made first, so lower in z-order: the empty one lies behind the one with the icons.
            CreateWindowExA(0, "WorkerW", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr, nullptr,
                            nullptr);
            g_hFrontWorker = CreateWindowExA(0, "WorkerW", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr,
                                             nullptr, nullptr, nullptr);
            SetParent(g_hView, g_hFrontWorker);
        }
        return 0;
    }
    if (uMsg == WM_CLOSE)
    {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}
} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR szCommandLine, int)
{
    g_bAnswer = std::strstr(szCommandLine, "answer") != nullptr;
    WNDCLASSA wc = {};
    wc.hInstance = hInstance;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    for (const char* szClass : {"Progman", "WorkerW", "SHELLDLL_DefView", "SysListView32"})
    {
        wc.lpfnWndProc = std::strcmp(szClass, "Progman") == 0 ? ShellProc : DefWindowProcA;
        wc.lpszClassName = szClass;
        RegisterClassA(&wc);
    }
    HWND hProgman = CreateWindowExA(0, "Progman", "Program Manager", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr,
                                    nullptr, hInstance, nullptr);
    g_hView = CreateWindowExA(0, "SHELLDLL_DefView", "0", WS_CHILD | WS_VISIBLE, 0, 0, 1024, 768, hProgman, nullptr,
                              hInstance, nullptr);
    CreateWindowExA(0, "SysListView32", "", WS_CHILD | WS_VISIBLE, 0, 0, 1024, 768, g_hView, nullptr, hInstance,
                    nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
