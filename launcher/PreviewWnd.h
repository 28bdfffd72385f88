// The preview inside the Windows screensaver dialog: a child window over the dialog's little
// monitor picture that paints the launcher's JPEG picture (JPEGFILE 150) stretched to its size,
// or black when there is no picture. No 3-D rendering. Main thread; COM initialised first.
#pragma once

#include "Window.h"

#include <ocidl.h>
#include <olectl.h>

const int PreviewPictureResource = 150;

class CPreviewWnd : public Ui::CWindowImpl<CPreviewWnd, Ui::CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS>>
{
public:
    CPreviewWnd() = default;
    ~CPreviewWnd() override;

    UI_BEGIN_MESSAGE_MAP(CPreviewWnd)
        UI_MESSAGE_HANDLER(WM_PAINT, OnPaint)
        UI_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    UI_END_MESSAGE_MAP()

    // JPEGFILE 150 of hModule. False (logged) when the resource, the memory or the decoder fails;
    // the window then paints black.
    bool LoadPicture(HMODULE hModule);
    bool HasPicture() const { return m_pPicture != nullptr; }
    // Lets go of the picture (before COM goes).
    void ReleasePicture();

private:
    LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // The preview ends with its window: WM_QUIT for the loop.
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    IPicture* m_pPicture = nullptr;
    OLE_XSIZE_HIMETRIC m_nPictureWidth = 0;
    OLE_YSIZE_HIMETRIC m_nPictureHeight = 0;
};

// The preview mode: the child over the window uHostWindow, its picture and its message loop
// until the host goes. Returns 0. COM and g_Module are the caller's.
int RunPreview(unsigned uHostWindow);
