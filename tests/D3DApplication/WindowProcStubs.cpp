// Stand-ins for the window procedure, linked by these tests only while the engine has none.
#include "Engine/D3DApplication.h"

LRESULT CD3DApplication::MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK CD3DApplication::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    return g_pD3DApp ? g_pD3DApp->MsgProc(hWnd, uMsg, wParam, lParam) : DefWindowProcA(hWnd, uMsg, wParam, lParam);
}
