/*
 * Turns a JPEG resource into a COM picture and paints it in a child of a host window. RunPreview
 * creates the window, calls LoadPicture and then pumps messages; OnPaint draws from the loaded
 * picture, and OnDestroy posts the WM_QUIT that ends the loop. The picture pointer links these
 * steps: while it is null, OnPaint fills the window with black, so a failed load does not stop the
 * preview.
 */
#include "PreviewWnd.h"

#include "AppModule.h"

#include "Engine/Log.h"

#include <cstring>

CPreviewWnd::~CPreviewWnd() { ReleasePicture(); }

void CPreviewWnd::ReleasePicture()
{
    if (m_pPicture)
    {
        // Cleared after the release so that a second call, such as the destructor's after an
        // explicit one, does nothing.
        m_pPicture->Release();
        m_pPicture = nullptr;
    }
}

bool CPreviewWnd::LoadPicture(HMODULE hModule)
{
    ReleasePicture();
    HRSRC hInfo = FindResourceA(hModule, MAKEINTRESOURCEA(PreviewPictureResource), "JPEGFILE");
    HGLOBAL hResource = hInfo ? LoadResource(hModule, hInfo) : nullptr;
    const void* pBytes = hResource ? LockResource(hResource) : nullptr;
    const DWORD dwSize = hInfo ? SizeofResource(hModule, hInfo) : 0;
    if (!pBytes || dwSize == 0)
    {
        g_log.Printf("Error: The preview picture (JPEGFILE %d) is missing.\n", PreviewPictureResource);
        return false;
    }
    // CreateStreamOnHGlobal needs a movable GlobalAlloc block, which resource memory is not, so
    // the bytes are copied into one.
    HGLOBAL hBlock = GlobalAlloc(GMEM_MOVEABLE, dwSize);
    void* pBlock = hBlock ? GlobalLock(hBlock) : nullptr;
    if (!pBlock)
    {
        if (hBlock)
            GlobalFree(hBlock);
        g_log.Printf("Error: No memory for the preview picture (%lu bytes).\n", dwSize);
        return false;
    }
    std::memcpy(pBlock, pBytes, dwSize);
    GlobalUnlock(hBlock);
    IStream* pStream = nullptr;
    // TRUE hands the block to the stream, which frees it on its last Release. Only when no stream
    // was made is the block still ours to free.
    if (FAILED(CreateStreamOnHGlobal(hBlock, TRUE, &pStream)))
    {
        GlobalFree(hBlock);
        g_log.Printf("Error: No stream for the preview picture.\n");
        return false;
    }
    HRESULT hr = OleLoadPicture(pStream, LONG(dwSize), FALSE, IID_IPicture, reinterpret_cast<void**>(&m_pPicture));
    pStream->Release();
    if (FAILED(hr) || !m_pPicture)
    {
        m_pPicture = nullptr;
        g_log.Printf("Error: The preview picture cannot be decoded (0x%08lX).\n", static_cast<unsigned long>(hr));
        return false;
    }
    m_pPicture->get_Width(&m_nPictureWidth);
    m_pPicture->get_Height(&m_nPictureHeight);
    return true;
}

LRESULT CPreviewWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&)
{
    PAINTSTRUCT paint;
    HDC hDC = BeginPaint(m_hWnd, &paint);
    RECT client = {};
    GetClientRect(&client);
    // The default stretch mode ANDs the pixels it drops when the picture shrinks (a host narrower
    // than the picture), which streaks it dark; halftone averages them.
    SetStretchBltMode(hDC, HALFTONE);
    // Windows asks for the brush origin to be set again after a change to HALFTONE; otherwise the
    // brush can be misaligned.
    SetBrushOrgEx(hDC, 0, 0, nullptr);
    // HIMETRIC runs bottom-up: the source starts at the picture's height and goes up.
    if (!m_pPicture || FAILED(m_pPicture->Render(hDC, 0, 0, client.right, client.bottom, 0, m_nPictureHeight,
                                                 m_nPictureWidth, -m_nPictureHeight, nullptr)))
        FillRect(hDC, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(m_hWnd, &paint);
    return 0;
}

LRESULT CPreviewWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL&)
{
    PostQuitMessage(0);
    return 0;
}

int RunPreview(unsigned uHostWindow)
{
    Ui::CMessageLoop loop;
    Ui::g_Module.AddMessageLoop(&loop);
    HWND hHost = reinterpret_cast<HWND>(static_cast<UINT_PTR>(uHostWindow));
    RECT rect = {};
    GetClientRect(hHost, &rect);
    AdjustWindowRect(&rect, WS_CHILD | WS_VISIBLE, FALSE);
    {
        // On the stack rather than a static: the picture must go before COM does.
        CPreviewWnd preview;
        if (!preview.Create(hHost, rect, "", WS_CHILD | WS_VISIBLE))
        {
            g_log.Printf("Error: The preview window cannot be made in window %u (error %lu).\n", uHostWindow,
                         GetLastError());
            Ui::g_Module.RemoveMessageLoop();
            return 0;
        }
        // The result is not needed here: after a failure the window still opens and OnPaint fills
        // it with black.
        preview.LoadPicture(Ui::g_Module.GetResourceInstance());
        preview.ShowWindow(SW_SHOW);
        preview.Invalidate(FALSE);
        loop.Run();
        // A WM_QUIT that did not come from OnDestroy ends the loop with the window still there. It
        // has to go before the object that handles its messages.
        if (preview.IsWindow())
            preview.DestroyWindow();
    }
    Ui::g_Module.RemoveMessageLoop();
    return 0;
}
