// The run's shots: decoded with D3DX on a small device of Wine's (made after the renderer has
// ended), and the figures the checks read from them.
#include "TourRun.h"

#include "Graphics/WineDevice.h"

#include <d3dx9.h>

#include <cmath>
#include <cstdlib>

namespace TourRun
{

// Decodes image files into plain pixels through a Direct3D surface and reduces them to shares and
// spreads. CShotReader makes its device at the first Decode and keeps it until it is destroyed.
// The measuring functions need only the decoded TImage: ShareNear visits every pixel, while
// BrightnessSpread and ShareDiffering look at the sparse samples of ForGrid.
struct CShotReader::TDevice
{
    CWineDevice device;
    bool bTried = false;
};

CShotReader::CShotReader() : m_pDevice(new TDevice) {}

CShotReader::~CShotReader()
{
    delete m_pDevice;
}

bool CShotReader::Decode(const std::string& strPath, TImage& image)
{
    image = TImage();
    // The flag is set before Create, so each reader makes one attempt, whatever its outcome,
    // instead of one for every shot.
    if (!m_pDevice->bTried)
    {
        m_pDevice->bTried = true;
        m_pDevice->device.Create();
    }
    IDirect3DDevice9* pDevice = m_pDevice->device.m_pDevice;
    D3DXIMAGE_INFO info = {};
    if (!pDevice || FAILED(D3DXGetImageInfoFromFileA(strPath.c_str(), &info)))
        return false;
    IDirect3DSurface9* pSurface = nullptr;
    bool bRead = false;
    // A scratch surface lies in system memory and can be locked. It has the file's own size, so
    // D3DX only converts the format and needs no filter.
    if (SUCCEEDED(pDevice->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                      &pSurface, nullptr)) &&
        SUCCEEDED(D3DXLoadSurfaceFromFileA(pSurface, nullptr, nullptr, strPath.c_str(), nullptr, D3DX_FILTER_NONE, 0,
                                           nullptr)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(pSurface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            image.uWidth = info.Width;
            image.uHeight = info.Height;
            image.pixels.reserve(size_t(info.Width) * info.Height);
            for (UINT y = 0; y < info.Height; ++y)
            {
                // Pitch counts bytes and may be larger than Width * 4, so each row's start is
                // found in bytes.
                const DWORD* pRow =
                    reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + size_t(y) * UINT(locked.Pitch));
                for (UINT x = 0; x < info.Width; ++x)
                    image.pixels.push_back(pRow[x] & 0x00FFFFFF);
            }
            pSurface->UnlockRect();
            bRead = true;
        }
    }
    if (pSurface)
        pSurface->Release();
    return bRead;
}

namespace
{
// Weights red, green and blue 3 : 6 : 1, giving 0 to 255: (100, 50, 20) is (300 + 300 + 20) / 10 =
// 62.
int Brightness(DWORD dwPixel)
{
    return int(((dwPixel >> 16) & 0xFF) * 3 + ((dwPixel >> 8) & 0xFF) * 6 + (dwPixel & 0xFF)) / 10;
}

bool Near(DWORD a, DWORD b, int iTolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > iTolerance)
            return false;
    return true;
}

// Every eighth pixel of every eighth row, from (4, 4).
template <typename F> void ForGrid(const TImage& image, F f)
{
    // Passes indexes into pixels. A 32 x 16 image gives 4 * 2 = 8 samples; one with a side of 4 or
    // less gives none.
    for (UINT y = 4; y < image.uHeight; y += 8)
        for (UINT x = 4; x < image.uWidth; x += 8)
            f(size_t(y) * image.uWidth + x);
}
} // namespace

double ShareNear(const TImage& image, DWORD dwColour, int iTolerance)
{
    if (image.pixels.empty())
        return 0.0;
    size_t uNear = 0;
    for (DWORD dwPixel : image.pixels)
        uNear += Near(dwPixel, dwColour, iTolerance);
    return double(uNear) / double(image.pixels.size());
}

double BrightnessSpread(const TImage& image)
{
    double dSum = 0.0, dSquares = 0.0;
    int n = 0;
    ForGrid(image, [&](size_t i) {
        const double l = Brightness(image.pixels[i]);
        dSum += l;
        dSquares += l * l;
        ++n;
    });
    if (n == 0)
        return 0.0;
    const double dMean = dSum / n;
    // For a flat image rounding can push the difference just below zero, and its root would be
    // NaN.
    return std::sqrt(std::max(0.0, dSquares / n - dMean * dMean));
}

double ShareDiffering(const TImage& a, const TImage& b)
{
    // Images of different sizes count as wholly different; this also keeps a's indexes valid for
    // b.
    if (a.uWidth != b.uWidth || a.uHeight != b.uHeight)
        return 1.0;
    int n = 0, iDiffering = 0;
    ForGrid(a, [&](size_t i) {
        ++n;
        iDiffering += std::abs(Brightness(a.pixels[i]) - Brightness(b.pixels[i])) > 8;
    });
    return n ? double(iDiffering) / n : 0.0;
}

} // namespace TourRun
