// Pictures for the preview tests through the Windows imaging component: a JPEG decoded to
// 32-bit BGRA pixels, and pixels saved as PNG for people to look at. COM initialised first.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <string>
#include <vector>

// Moves pictures between JPEG or PNG data, a window and one plain pixel layout, so that tests can
// compare them byte by byte. DecodeImage and CaptureClient fill the struct and SavePng writes it
// out; they all rely on rows of exactly width times 4 bytes with no padding. The two imaging
// functions create a factory of their own for each call and release everything before they return,
// so they share no state.
struct CBgraImage
{
    UINT uWidth = 0, uHeight = 0;
    std::vector<BYTE> pixels; // top-down rows, 4 bytes a pixel: blue, green, red, unused

    // Points at the blue byte: with a width of 10, At(3, 2) is byte (20 + 3) * 4 = 92. The caller
    // keeps x and y inside the picture.
    const BYTE* At(UINT x, UINT y) const { return &pixels[(size_t(y) * uWidth + x) * 4]; }
};

// Decodes the first frame only. On false the image may already have a new size, so its contents
// should not be used.
inline bool DecodeImage(const void* pData, size_t nSize, CBgraImage& image)
{
    IWICImagingFactory* pFactory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&pFactory))))
        return false;
    bool bDone = false;
    IWICStream* pStream = nullptr;
    IWICBitmapDecoder* pDecoder = nullptr;
    IWICBitmapFrameDecode* pFrame = nullptr;
    IWICFormatConverter* pConverter = nullptr;
    // Each step needs the object made by the one before; the chain stops at the first failure and
    // leaves the later pointers null. The stream reads the caller's memory in place, so that
    // memory has to stay valid until the stream is released below.
    if (SUCCEEDED(pFactory->CreateStream(&pStream)) &&
        SUCCEEDED(pStream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(pData)), DWORD(nSize))) &&
        SUCCEEDED(pFactory->CreateDecoderFromStream(pStream, nullptr, WICDecodeMetadataCacheOnDemand, &pDecoder)) &&
        SUCCEEDED(pDecoder->GetFrame(0, &pFrame)) && SUCCEEDED(pFactory->CreateFormatConverter(&pConverter)) &&
        SUCCEEDED(pConverter->Initialize(pFrame, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(pConverter->GetSize(&image.uWidth, &image.uHeight)))
    {
        image.pixels.resize(size_t(image.uWidth) * image.uHeight * 4);
        // The null rectangle means the whole picture, and the stride matches what At expects.
        bDone = SUCCEEDED(pConverter->CopyPixels(nullptr, image.uWidth * 4, UINT(image.pixels.size()),
                                                 image.pixels.data()));
    }
    // Releases in reverse order of creation, after success and failure alike; what was never
    // created is still null and skipped.
    for (IUnknown* pObject : {static_cast<IUnknown*>(pConverter), static_cast<IUnknown*>(pFrame),
                              static_cast<IUnknown*>(pDecoder), static_cast<IUnknown*>(pStream),
                              static_cast<IUnknown*>(pFactory)})
        if (pObject)
            pObject->Release();
    return bDone;
}

inline bool SavePng(const std::string& strPath, const CBgraImage& image)
{
    IWICImagingFactory* pFactory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&pFactory))))
        return false;
    // Widens char by char, which is right for plain ASCII paths.
    const std::wstring strWide(strPath.begin(), strPath.end());
    bool bDone = false;
    IWICStream* pStream = nullptr;
    IWICBitmapEncoder* pEncoder = nullptr;
    IWICBitmapFrameEncode* pFrame = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    if (SUCCEEDED(pFactory->CreateStream(&pStream)) &&
        SUCCEEDED(pStream->InitializeFromFilename(strWide.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(pFactory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &pEncoder)) &&
        SUCCEEDED(pEncoder->Initialize(pStream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(pEncoder->CreateNewFrame(&pFrame, nullptr)) && SUCCEEDED(pFrame->Initialize(nullptr)) &&
        SUCCEEDED(pFrame->SetSize(image.uWidth, image.uHeight)) && SUCCEEDED(pFrame->SetPixelFormat(&format)))
    {
        // WritePixels takes a non-const pointer, so it gets a copy and the caller's image stays
        // const.
        std::vector<BYTE> pixels(image.pixels);
        // The frame has to be committed before the encoder; the PNG is not complete until both are
        // done.
        bDone = SUCCEEDED(pFrame->WritePixels(image.uHeight, image.uWidth * 4, UINT(pixels.size()), pixels.data())) &&
                SUCCEEDED(pFrame->Commit()) && SUCCEEDED(pEncoder->Commit());
    }
    for (IUnknown* pObject : {static_cast<IUnknown*>(pFrame), static_cast<IUnknown*>(pEncoder),
                              static_cast<IUnknown*>(pStream), static_cast<IUnknown*>(pFactory)})
        if (pObject)
            pObject->Release();
    return bDone;
}

// What a window shows of its client area, read back from its DC.
inline CBgraImage CaptureClient(HWND hWnd)
{
    CBgraImage image;
    RECT client = {};
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    GetClientRect(hWnd, &client);
    image.uWidth = UINT(client.right);
    image.uHeight = UINT(client.bottom);
    image.pixels.resize(size_t(image.uWidth) * image.uHeight * 4);
    HDC hWindowDC = GetDC(hWnd);
    HDC hMemoryDC = CreateCompatibleDC(hWindowDC);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = LONG(image.uWidth);
    // Negative for rows from the top down, as the struct keeps them.
    info.bmiHeader.biHeight = -LONG(image.uHeight);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    HBITMAP hBitmap = CreateDIBSection(hMemoryDC, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    HGDIOBJ hOld = SelectObject(hMemoryDC, hBitmap);
    BitBlt(hMemoryDC, 0, 0, client.right, client.bottom, hWindowDC, 0, 0, SRCCOPY);
    // Finishes any batched drawing before the bitmap's memory is read directly.
    GdiFlush();
    // Without a bitmap, for example for an empty client area, there is nothing to copy and the
    // pixels stay zero.
    if (pBits)
        memcpy(image.pixels.data(), pBits, image.pixels.size());
    // The bitmap must be out of the device context before it can be deleted.
    SelectObject(hMemoryDC, hOld);
    DeleteObject(hBitmap);
    DeleteDC(hMemoryDC);
    ReleaseDC(hWnd, hWindowDC);
    return image;
}
