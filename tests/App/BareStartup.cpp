// The bare Direct3D 9 program of the start-up benchmark: what any Direct3D 9 program must do
// before its first frame reaches the screen, and nothing more. It registers a window class,
// opens a window over the primary monitor, creates a device with the present parameters the
// renderer ends up with on Wine (full screen at the desktop's size, X8R8G8B8, D24X8, v-sync,
// hardware vertex processing with the FPU preserved), clears, presents and ends.
//
// It writes "StartupBare.log" in its working folder with the renderer log's time stamps (local
// time, milliseconds): "First present" right after the first Present, then "Screen read" after
// the steps a testing run of the renderer takes between its first present and its first log line
// after it (a second Present, the front-buffer read and, that being black on Wine, the screen
// copy). The benchmark compares the two programs at that second point as well.
#include <windows.h>
#include <d3d9.h>

#include <cstdio>
#include <vector>

namespace
{

FILE* g_pStamps = nullptr;

void Stamp(const char* szWhat)
{
    if (!g_pStamps)
        return;
    SYSTEMTIME st;
    GetLocalTime(&st);
    fprintf(g_pStamps, "%02u:%02u:%02u:%04u - %s\n", unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond),
            unsigned(st.wMilliseconds), szWhat);
    fflush(g_pStamps);
}

HWND CreateMainWindow(HINSTANCE hInstance, int nWidth, int nHeight)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = "BareStartup";
    if (!RegisterClassA(&wc))
        return nullptr;
    return CreateWindowExA(WS_EX_TOPMOST, wc.lpszClassName, "Bare start-up", WS_POPUP | WS_VISIBLE, 0, 0, nWidth,
                           nHeight, nullptr, nullptr, hInstance, nullptr);
}

// The renderer's testing-run steps between its first present and the "Screenshot:" log line.
void ReadFrontBufferAndScreen(IDirect3DDevice9* pDevice, int nWidth, int nHeight)
{
    pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    IDirect3DSurface9* pSurface = nullptr;
    if (SUCCEEDED(pDevice->CreateOffscreenPlainSurface(UINT(nWidth), UINT(nHeight), D3DFMT_A8R8G8B8,
                                                       D3DPOOL_SYSTEMMEM, &pSurface, nullptr)))
    {
        pDevice->GetFrontBufferData(0, pSurface);
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(pSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            volatile DWORD dwAny = 0;
            for (int y = 0; y < nHeight; ++y)
                for (int x = 0; x < nWidth; ++x)
                    dwAny = dwAny | (static_cast<const DWORD*>(locked.pBits)[y * (locked.Pitch / 4) + x] & 0xFFFFFF);
            pSurface->UnlockRect();
        }
        pSurface->Release();
    }
    HDC hScreen = GetDC(nullptr);
    HDC hMemory = CreateCompatibleDC(hScreen);
    HBITMAP hBitmap = CreateCompatibleBitmap(hScreen, nWidth, nHeight);
    HGDIOBJ hOld = SelectObject(hMemory, hBitmap);
    BitBlt(hMemory, 0, 0, nWidth, nHeight, hScreen, 0, 0, SRCCOPY);
    SelectObject(hMemory, hOld);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = nWidth;
    info.bmiHeader.biHeight = -nHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(size_t(nWidth) * size_t(nHeight));
    GetDIBits(hMemory, hBitmap, 0, UINT(nHeight), pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(hBitmap);
    DeleteDC(hMemory);
    ReleaseDC(nullptr, hScreen);
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int)
{
    g_pStamps = fopen("StartupBare.log", "w");
    const int nWidth = GetSystemMetrics(SM_CXSCREEN), nHeight = GetSystemMetrics(SM_CYSCREEN);
    HWND hWnd = CreateMainWindow(hInstance, nWidth, nHeight);
    IDirect3D9* pD3D = hWnd ? Direct3DCreate9(D3D_SDK_VERSION) : nullptr;
    if (!pD3D)
        return 1;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = UINT(nWidth);
    pp.BackBufferHeight = UINT(nHeight);
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = hWnd;
    pp.Windowed = FALSE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24X8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    IDirect3DDevice9* pDevice = nullptr;
    if (FAILED(pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hWnd,
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &pp, &pDevice)))
    {
        pD3D->Release();
        return 2;
    }
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 64), 1.0f, 0);
    const HRESULT hr = pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    Stamp("First present");
    ReadFrontBufferAndScreen(pDevice, nWidth, nHeight);
    Stamp("Screen read");
    pDevice->Release();
    pD3D->Release();
    DestroyWindow(hWnd);
    if (g_pStamps)
        fclose(g_pStamps);
    return FAILED(hr) ? 3 : 0;
}
