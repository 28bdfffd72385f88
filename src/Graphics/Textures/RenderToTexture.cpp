/*
 * Lets a scene be drawn into a texture. Create takes the format of the device's current target and
 * makes the texture and, if asked, a depth surface; BeginScene saves the device's target, depth
 * surface and viewport, sets its own and clears them, and EndScene puts the saved ones back. A
 * non-null m_pSavedTarget marks an open scene. Depth surfaces of equal size and format are shared
 * between targets through one cache. After a device loss the surfaces are made again on demand
 * from the remembered sizes.
 */
#include "Engine/RenderToTexture.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ResourceManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// A shared depth surface: the targets using it hold one reference each; the entry holds none and
// goes with the last of them, so it never outlives its surface.
struct TDepthEntry
{
    IDirect3DSurface9* pSurface;
    // Counts targets, not COM references; the entry is erased when it reaches 0.
    unsigned uUsers;
    // Given back to the device wrapper once for the surface, however many targets share it.
    DWORD dwBytes;
};

// Built at the first call, so it is there whatever the order in which global objects are
// constructed.
std::vector<TDepthEntry>& DepthCache()
{
    static std::vector<TDepthEntry> cache;
    return cache;
}

// Clamps and rounds to nearest: 0.5 becomes 128. The cast to BYTE is reached with values between 0
// and 1 and can't overflow.
BYTE ColourChannel(float fValue)
{
    if (fValue >= 1.0f)
        return 255;
    if (!(fValue > 0.0f))   // NaN included
        return 0;
    return BYTE(std::trunc(fValue * 255.0f + 0.5f));
}

// Index of the highest set bit: 100 gives 6, as 64 is the largest power in it. Zero also gives 0,
// so the callers deal with zero themselves.
unsigned TopBit(UINT n)
{
    unsigned k = 0;
    while (n >>= 1)
        ++k;
    return k;
}

// The answer when rounding up would need 2^32, which a UINT can't hold and a shift by 32 can't
// make.
const UINT s_uTopPowerOfTwo = 0x80000000u;

// Formats the depth surfaces of the device may have that carry stencil bits.
bool HasStencilBits(D3DFORMAT format)
{
    return format == D3DFMT_D24S8 || format == D3DFMT_D24FS8 || format == D3DFMT_D24X4S4;
}

DWORD LevelBytes(IDirect3DTexture9* pTexture)
{
    return GetTextureMemorySize(pTexture);
}
} // namespace

// For 90, k is 6 and 90 * 90 = 8100 is below 2^13 = 8192, so the result is 64; 91 gives 8281 and
// goes up to 128. The square of any 32-bit number fits the 64 bits used.
UINT NearestPowerOfTwo(UINT n)
{
    if (n == 0)
        return 1;
    const unsigned k = TopBit(n);
    // Half up on the logarithm: n >= 2^k * sqrt(2), that is n^2 >= 2^(2k + 1).
    const bool bUp = uint64_t(n) * n >= (uint64_t(1) << (2 * k + 1));
    if (!bUp)
        return UINT(1) << k;
    return k >= 31 ? s_uTopPowerOfTwo : UINT(1) << (k + 1);
}

// Rounds down: 100 gives 64, and 0 stays 0.
UINT FloorPowerOfTwo(UINT n)
{
    return n == 0 ? 0 : UINT(1) << TopBit(n);
}

// n & (n - 1) clears the lowest set bit, which leaves 0 if it was the only one: 64 passes, while
// 96 leaves 64 and fails. Zero has to be ruled out separately.
bool IsPowerOfTwo(UINT n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// Returns string literals, so the caller has nothing to free and may keep the pointer.
const char* GetFormatName(D3DFORMAT format)
{
    switch (format)
    {
// Builds the case and its text from one name, so the two can't drift apart. A format not in the
// list falls to the default.
#define FORMAT_NAME(name)                                                                                             \
    case D3DFMT_##name: return "D3DFMT_" #name;
        FORMAT_NAME(UNKNOWN)
        FORMAT_NAME(R8G8B8)
        FORMAT_NAME(A8R8G8B8)
        FORMAT_NAME(X8R8G8B8)
        FORMAT_NAME(R5G6B5)
        FORMAT_NAME(X1R5G5B5)
        FORMAT_NAME(A1R5G5B5)
        FORMAT_NAME(A4R4G4B4)
        FORMAT_NAME(R3G3B2)
        FORMAT_NAME(A8)
        FORMAT_NAME(A8R3G3B2)
        FORMAT_NAME(X4R4G4B4)
        FORMAT_NAME(A8P8)
        FORMAT_NAME(P8)
        FORMAT_NAME(L8)
        FORMAT_NAME(A8L8)
        FORMAT_NAME(A4L4)
        FORMAT_NAME(V8U8)
        FORMAT_NAME(L6V5U5)
        FORMAT_NAME(X8L8V8U8)
        FORMAT_NAME(Q8W8V8U8)
        FORMAT_NAME(V16U16)
        FORMAT_NAME(D16_LOCKABLE)
        FORMAT_NAME(D32)
        FORMAT_NAME(D15S1)
        FORMAT_NAME(D24S8)
        FORMAT_NAME(D24X8)
        FORMAT_NAME(D24X4S4)
        FORMAT_NAME(D16)
        FORMAT_NAME(L16)
        FORMAT_NAME(D32_LOCKABLE)
        FORMAT_NAME(S8_LOCKABLE)
        FORMAT_NAME(VERTEXDATA)
        FORMAT_NAME(INDEX16)
        FORMAT_NAME(INDEX32)
        FORMAT_NAME(Q16W16V16U16)
        FORMAT_NAME(R16F)
        FORMAT_NAME(G16R16F)
        FORMAT_NAME(A16B16G16R16F)
        FORMAT_NAME(R32F)
        FORMAT_NAME(G32R32F)
        FORMAT_NAME(A32B32G32R32F)
        FORMAT_NAME(CxV8U8)
        FORMAT_NAME(MULTI2_ARGB8)
        FORMAT_NAME(UYVY)
        FORMAT_NAME(YUY2)
        FORMAT_NAME(DXT1)
        FORMAT_NAME(DXT2)
        FORMAT_NAME(DXT3)
        FORMAT_NAME(DXT4)
        FORMAT_NAME(DXT5)
#undef FORMAT_NAME
    default: return "UNKNOWN FORMAT";
    }
}

size_t CRenderToTexture::GetDepthCacheSize()
{
    return DepthCache().size();
}

// With a scene still open the device gets its own target back first, or it would keep this texture
// bound. The device reference goes last because RestoreSaved needs it.
CRenderToTexture::~CRenderToTexture()
{
    if (m_pSavedTarget)
        RestoreSaved(true);
    ReleaseSaved();
    ReleaseResources();
    DXRelease(m_pDevice);
}

// Logs the place and marks the target unusable until a new Create succeeds. Returns hr so that a
// caller can report and leave in one statement.
HRESULT CRenderToTexture::Fail(HRESULT hr, unsigned uLine)
{
    LogDXFailure(__FILE__, uLine);
    m_bValid = false;
    return hr;
}

// A width or height of 0 takes that of the device's current target. The format comes from that
// target too, so the right one has to be set on the device at the time of the call. m_bValid
// becomes true at the very end, so any early return leaves the object refusing scenes.
HRESULT CRenderToTexture::Create(IDirect3DDevice9* pDevice, bool bDepth, UINT uWidth, UINT uHeight,
                                 bool bAllowNonPowerOfTwo)
{
    // A second Create starts from nothing: what the first made and its device go.
    if (m_pSavedTarget)
        RestoreSaved(true);
    ReleaseSaved();
    ReleaseResources();
    DXRelease(m_pDevice);
    m_bValid = m_bCapsRead = m_bPowerOfTwoRequired = m_bNonPowerOfTwo = m_bNoDepthClear = false;
    m_bDepthParametersSet = false;
    m_bAllowNonPowerOfTwo = bAllowNonPowerOfTwo;
    if (!pDevice || pDevice != CDeviceManager::GetInstance()->GetDevice())
    {
        // The texture and depth surface are made through the render device wrapper, on its device.
        g_log.Printf("RenderToTexture: the device is not the render device's, no target is made\n");
        return Fail(D3DERR_INVALIDCALL, __LINE__);
    }
    D3DCAPS9 caps;
    // If the caps can't be read, both flags stay false and CreateTexture neither tries an odd size
    // nor rounds in advance.
    if (SUCCEEDED(DX_CHECK(pDevice->GetDeviceCaps(&caps))))
    {
        m_bCapsRead = true;
        m_bPowerOfTwoRequired = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    }
    m_bDepth = bDepth;
    m_pDevice = pDevice;
    // The object holds its own reference, given up by the destructor, the next Create or
    // OnDeviceChanged.
    m_pDevice->AddRef();

    HRESULT hr = pDevice->GetViewport(&m_savedViewport);
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    IDirect3DSurface9* pTarget = nullptr;
    hr = pDevice->GetRenderTarget(0, &pTarget);
    if (SUCCEEDED(hr))
        hr = pTarget->GetDesc(&m_renderTargetDesc);
    DXRelease(pTarget);
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    m_renderTargetFormat = m_renderTargetDesc.Format;
    // A device without a depth buffer can still have targets that need none.
    IDirect3DSurface9* pDeviceDepth = nullptr;
    hr = pDevice->GetDepthStencilSurface(&pDeviceDepth);
    // With bDepth set a missing depth buffer is an error here, so pDeviceDepth can be used below.
    if (FAILED(hr) && !(hr == D3DERR_NOTFOUND && !bDepth))
        return Fail(hr, __LINE__);

    m_uWidth = uWidth ? uWidth : m_renderTargetDesc.Width;
    m_uHeight = uHeight ? uHeight : m_renderTargetDesc.Height;
    // May change m_uWidth and m_uHeight to what was really made. The depth surface and viewport
    // come after it because they must match the final size.
    hr = CreateTexture();
    if (FAILED(hr))
    {
        DXRelease(pDeviceDepth);
        return hr;
    }
    if (bDepth)
    {
        D3DSURFACE_DESC depthDesc = {};
        hr = pDeviceDepth->GetDesc(&depthDesc);
        if (SUCCEEDED(hr))
            hr = FindOrCreateDepthBuffer(m_uWidth, m_uHeight, depthDesc.Format, &m_pDepthSurface);
        // The format of the device's own depth buffer is tried first, then plain 16 bits, which
        // has no stencil.
        if (FAILED(hr))
            hr = FindOrCreateDepthBuffer(m_uWidth, m_uHeight, D3DFMT_D16, &m_pDepthSurface);
        if (FAILED(hr))
        {
            DXRelease(pDeviceDepth);
            ReleaseTexture();
            return Fail(hr, __LINE__);
        }
        D3DSURFACE_DESC ownDesc = {};
        // Asked of the surface that was made, not of the format requested: clearing stencil on a
        // surface without it makes the whole Clear call fail.
        m_bDepthHasStencil = SUCCEEDED(m_pDepthSurface->GetDesc(&ownDesc)) && HasStencilBits(ownDesc.Format);
    }
    DXRelease(pDeviceDepth);
    m_viewport = D3DVIEWPORT9{0, 0, m_uWidth, m_uHeight, 0.0f, 1.0f};
    m_bValid = true;
    return S_OK;
}

// Tries up to three ways: the exact size where odd sizes are allowed, then D3DX, then D3DX once
// more with both sides rounded if the size that came back is not acceptable. On success the
// members hold the real size and the bytes to give back later.
HRESULT CRenderToTexture::CreateTexture()
{
    const UINT uNearestWidth = NearestPowerOfTwo(m_uWidth), uNearestHeight = NearestPowerOfTwo(m_uHeight);
    const bool bPowersOfTwo = IsPowerOfTwo(m_uWidth) && IsPowerOfTwo(m_uHeight);
    const char* szFormat = GetFormatName(m_renderTargetFormat);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    HRESULT hr = E_FAIL;
    // The exact size is tried if the caller allows it, the device is known not to insist on powers
    // of two, and a side is not one already. Failure here is no error; the D3DX way follows.
    if (m_bAllowNonPowerOfTwo && m_bCapsRead && !m_bPowerOfTwoRequired && !bPowersOfTwo)
    {
        hr = pManager->CreateRenderTarget(m_uWidth, m_uHeight, m_renderTargetFormat, &m_pTexture);
        if (SUCCEEDED(hr) && m_pTexture)
        {
            m_dwTextureBytes = LevelBytes(m_pTexture);
            m_bNonPowerOfTwo = true;
            g_log.Printf(" RenderToTexture: Creating render target (NONPOW2CONDITIONAL) %u x %u x %s... ", m_uWidth,
                         m_uHeight, szFormat);
        }
        else
            m_pTexture = nullptr;
    }
    if (!m_pTexture)
    {
        // A device that insists on powers of two gets rounded sides from the start: 640 x 480
        // becomes 512 x 512.
        if (m_bCapsRead && m_bPowerOfTwoRequired && !bPowersOfTwo)
        {
            m_uWidth = uNearestWidth;
            m_uHeight = uNearestHeight;
        }
        g_log.Printf(" RenderToTexture: Creating render target %u x %u x %s... ", m_uWidth, m_uHeight, szFormat);
        hr = CreateD3DXTexture(m_uWidth, m_uHeight);
        if (FAILED(hr))
        {
            g_log.Printf("error %x - %s\n", unsigned(hr), GetDXErrorName(hr));
            LogDXFailure(__FILE__, __LINE__);
            return hr;
        }
    }
    D3DSURFACE_DESC desc = {};
    hr = m_pTexture->GetLevelDesc(0, &desc);
    g_log.Printf("real params %u x %u\n", desc.Width, desc.Height);
    // D3DX may correct the size on its own. Each side may be as asked or the nearest power of two;
    // anything else is thrown away and made again.
    const bool bFits = (desc.Width == m_uWidth || desc.Width == uNearestWidth) &&
                       (desc.Height == m_uHeight || desc.Height == uNearestHeight);
    if (FAILED(hr) || !bFits)
    {
        m_uWidth = uNearestWidth;
        m_uHeight = uNearestHeight;
        ReleaseTexture();
        g_log.Printf(" RenderToTexture:  adjusting params to %u x %u x %s... ", m_uWidth, m_uHeight, szFormat);
        hr = CreateD3DXTexture(m_uWidth, m_uHeight);
        if (SUCCEEDED(hr))
            hr = m_pTexture->GetLevelDesc(0, &desc);
        if (FAILED(hr))
        {
            g_log.Printf("error %x\n", unsigned(hr));
            ReleaseTexture();
            LogDXFailure(__FILE__, __LINE__);
            return hr;
        }
        g_log.Printf("real params %u x %u\n", desc.Width, desc.Height);
    }
    // Whatever size the last attempt gave is taken over as the size of the target.
    m_uWidth = desc.Width;
    m_uHeight = desc.Height;
    // A second tally, apart from the device wrapper's; ReleaseTexture gives both back.
    m_dwTalliedBytes = CResourceManager::GetInstance()->AddTexture(m_pTexture);
    return S_OK;
}

// Turns a success without a texture into E_FAIL, so callers may use m_pTexture whenever the result
// is a success. On failure the pointer is null.
HRESULT CRenderToTexture::CreateD3DXTexture(UINT uWidth, UINT uHeight)
{
    const HRESULT hr =
        CDeviceManager::GetInstance()->CreateRenderTargetD3DX(uWidth, uHeight, m_renderTargetFormat, &m_pTexture);
    if (FAILED(hr) || !m_pTexture)
    {
        m_pTexture = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    m_dwTextureBytes = LevelBytes(m_pTexture);
    return hr;
}

// Hands out a surface with one reference for the caller, shared if one of this size and format
// exists. Targets that share a surface share its contents too, so depth values don't last once
// another of them has drawn.
HRESULT CRenderToTexture::FindOrCreateDepthBuffer(UINT uWidth, UINT uHeight, D3DFORMAT format,
                                                  IDirect3DSurface9** ppSurface)
{
    g_log.Printf(" RenderToTexture:  creating depth buffer %u x %u x %s... ", uWidth, uHeight, GetFormatName(format));
    // Remembered before the attempt, so that BeginScene and GetDepthSurface can ask for the same
    // surface after a device loss. When Create falls back to 16 bits, that second call overwrites
    // the first format.
    m_bDepthParametersSet = true;
    m_uDepthWidth = uWidth;
    m_uDepthHeight = uHeight;
    m_depthFormat = format;
    for (TDepthEntry& entry : DepthCache())
    {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(entry.pSurface->GetDesc(&desc)) && desc.Width == uWidth && desc.Height == uHeight &&
            desc.Format == format)
        {
            g_log.Printf("found in cache\n");
            // One reference and one user for this target; ReleaseDepthSurface takes off both.
            entry.pSurface->AddRef();
            ++entry.uUsers;
            *ppSurface = entry.pSurface;
            return S_OK;
        }
    }
    IDirect3DSurface9* pSurface = nullptr;
    const HRESULT hr = CDeviceManager::GetInstance()->CreateDepthStencilSurface(uWidth, uHeight, format, &pSurface);
    if (FAILED(hr) || !pSurface)
    {
        g_log.Printf("error %x\n", unsigned(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    D3DSURFACE_DESC desc = {};
    pSurface->GetDesc(&desc);
    g_log.Printf("real params %u x %u\n", desc.Width, desc.Height);
    // The reference from the creation goes to the caller; the cache just notes the pointer.
    DepthCache().push_back(TDepthEntry{pSurface, 1, GetSurfaceMemorySize(pSurface)});
    *ppSurface = pSurface;
    return S_OK;
}

// Makes anything that is missing, saves the device's state, then switches over. Each failure after
// the first switch puts the saved surfaces back, so the device is not left half changed.
HRESULT CRenderToTexture::BeginScene()
{
    if (!m_bValid)
    {
        LogDXFailure(__FILE__, __LINE__);
        return E_FAIL;
    }
    // Going on would overwrite the saved surfaces with this target's own, and the device's real
    // ones would be lost.
    if (m_pSavedTarget)
    {
        g_log.Printf("RenderToTexture: BeginScene while a scene is open, ignored\n");
        return D3DERR_INVALIDCALL;
    }
    // A texture or depth surface that cannot be made again now is tried at the next call; the
    // device is not touched meanwhile.
    HRESULT hr = m_pTexture ? S_OK : CreateTexture();
    if (FAILED(hr))
        return hr;
    // Happens after OnLostDevice has let the surface go.
    if (m_bDepth && !m_pDepthSurface && !m_bUseDeviceDepth)
    {
        hr = m_bDepthParametersSet
                 ? FindOrCreateDepthBuffer(m_uDepthWidth, m_uDepthHeight, m_depthFormat, &m_pDepthSurface)
                 : E_FAIL;
        if (FAILED(hr))
            return hr;
    }

    // Must be read before SetRenderTarget, which resets the viewport to the whole new target.
    hr = m_pDevice->GetViewport(&m_savedViewport);
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    // This call adds a reference, which is held until ReleaseSaved.
    hr = m_pDevice->GetRenderTarget(0, &m_pSavedTarget);
    if (FAILED(hr))
    {
        m_pSavedTarget = nullptr;
        return Fail(hr, __LINE__);
    }
    hr = m_pDevice->GetDepthStencilSurface(&m_pSavedDepth);
    // D3DERR_NOTFOUND means that the device has no depth surface set, and null is then what gets
    // restored.
    if (FAILED(hr) && hr != D3DERR_NOTFOUND)
    {
        m_pSavedDepth = nullptr;
        ReleaseSaved();
        return Fail(hr, __LINE__);
    }
    if (FAILED(hr))
        m_pSavedDepth = nullptr;
    // Borrows the device's depth surface with a reference of its own. It is not in the cache, so
    // ReleaseDepthSurface finds no entry and drops that reference alone.
    if (m_bDepth && !m_pDepthSurface && m_bUseDeviceDepth && m_pSavedDepth)
    {
        m_pDepthSurface = m_pSavedDepth;
        m_pDepthSurface->AddRef();
    }
    IDirect3DSurface9* pLevel = nullptr;
    hr = m_pTexture->GetSurfaceLevel(0, &pLevel);
    if (FAILED(hr))
    {
        ReleaseSaved();
        return Fail(hr, __LINE__);
    }
    hr = m_pDevice->SetRenderTarget(0, pLevel);
    // The device keeps its own reference to the bound surface, so this one can go at once.
    DXRelease(pLevel);
    if (FAILED(hr))
    {
        // Nothing changed on the device.
        ReleaseSaved();
        return Fail(hr, __LINE__);
    }
    // A target without depth unbinds the device's depth surface, which could be smaller than the
    // texture and would otherwise be written by the scene.
    hr = m_pDevice->SetDepthStencilSurface(m_bDepth ? m_pDepthSurface : nullptr);
    if (FAILED(hr))
    {
        RestoreSaved(true);
        ReleaseSaved();
        return Fail(hr, __LINE__);
    }
    // Has to follow SetRenderTarget, which would reset it.
    hr = m_pDevice->SetViewport(&m_viewport);
    if (FAILED(hr))
    {
        RestoreSaved(true);
        ReleaseSaved();
        return Fail(hr, __LINE__);
    }
    DWORD dwFlags = D3DCLEAR_TARGET;
    if (m_bDepth && !m_bNoDepthClear)
        dwFlags |= D3DCLEAR_ZBUFFER;
    // m_bNoDepthClear holds back the depth values alone; stencil is cleared all the same.
    if (m_bDepth && m_bDepthHasStencil)
        dwFlags |= D3DCLEAR_STENCIL;
    m_pDevice->Clear(0, nullptr, dwFlags, GetClearColour(), 1.0f, 0);
    return hr;
}

// Needs a BeginScene that succeeded and returns E_FAIL otherwise.
HRESULT CRenderToTexture::EndScene()
{
    if (!m_bValid || !m_pSavedTarget)
        return E_FAIL;
    // Both are tried whatever the first answers: a texture left bound would outlive its release.
    HRESULT hr = m_pDevice->SetRenderTarget(0, m_pSavedTarget);
    const HRESULT hrDepth = m_pDevice->SetDepthStencilSurface(m_pSavedDepth);
    if (SUCCEEDED(hr))
        hr = hrDepth;
    // Done before the result is looked at, so the scene counts as closed even if the switch back
    // failed.
    ReleaseSaved();
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    // Comes last because setting the target has just reset the viewport.
    hr = m_pDevice->SetViewport(&m_savedViewport);
    if (FAILED(hr))
        return Fail(hr, __LINE__);
    return hr;
}

// Puts the saved surfaces back but keeps the references; the callers follow it with ReleaseSaved.
// Results are not looked at, as it serves clean-up paths that have nothing better to try.
void CRenderToTexture::RestoreSaved(bool bViewport)
{
    if (!m_pDevice || !m_pSavedTarget)
        return;
    m_pDevice->SetRenderTarget(0, m_pSavedTarget);
    m_pDevice->SetDepthStencilSurface(m_pSavedDepth);
    if (bViewport)
        m_pDevice->SetViewport(&m_savedViewport);
}

// Also ends the open scene, since a null m_pSavedTarget is the mark for none.
void CRenderToTexture::ReleaseSaved()
{
    DXRelease(m_pSavedTarget);
    DXRelease(m_pSavedDepth);
}

// After a device loss this makes a new texture, whose picture is undefined until a scene has been
// drawn into it. Null means that it could not be made; the next call tries again.
IDirect3DTexture9* CRenderToTexture::GetTexture()
{
    if (!m_pTexture && m_bValid)
        CreateTexture();
    return m_pTexture;
}

// Makes a lost surface again from the remembered parameters. With m_bUseDeviceDepth set it returns
// null until BeginScene has borrowed one.
IDirect3DSurface9* CRenderToTexture::GetDepthSurface()
{
    if (!m_bDepth || !m_bValid)
        return nullptr;
    if (!m_pDepthSurface && m_bDepthParametersSet && !m_bUseDeviceDepth)
        FindOrCreateDepthBuffer(m_uDepthWidth, m_uDepthHeight, m_depthFormat, &m_pDepthSurface);
    return m_pDepthSurface;
}

// Drops all that would block a device reset but leaves m_bValid and the depth parameters, so that
// the next BeginScene or GetTexture can make the surfaces again.
void CRenderToTexture::OnLostDevice()
{
    // The device must hold none of this target's surfaces at its reset.
    if (m_pSavedTarget)
        RestoreSaved(false);
    ReleaseSaved();
    ReleaseResources();
    // Surfaces other targets still hold leave the cache too; their bytes come off now, once.
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // Clearing the cache means that targets told of the loss later find no entry in
    // ReleaseDepthSurface and give no bytes back a second time.
    for (const TDepthEntry& entry : DepthCache())
        pManager->OnCreatedTextureReleased(entry.dwBytes);
    DepthCache().clear();
}

// Unlike a loss, this also drops the device and m_bValid, so nothing is made again on demand until
// Create is called with the new device.
void CRenderToTexture::OnDeviceChanged()
{
    OnLostDevice();
    if (m_bValid)
        g_log.Printf("RenderToTexture: the render device was given another device; the target is made again by its "
                     "next Create\n");
    m_bValid = false;
    DXRelease(m_pDevice);
}

void CRenderToTexture::ReleaseResources()
{
    ReleaseTexture();
    ReleaseDepthSurface();
}

// Gives the bytes back to both tallies. The resource manager is asked for without creating it, as
// it may not exist when a target goes.
void CRenderToTexture::ReleaseTexture()
{
    if (!m_pTexture)
        return;
    DXRelease(m_pTexture);
    CDeviceManager::GetInstance()->OnCreatedTextureReleased(m_dwTextureBytes);
    if (CResourceManager* pTally = CResourceManager::PeekInstance())
        pTally->OnTextureReleased(m_dwTalliedBytes);
    m_dwTextureBytes = 0;
    m_dwTalliedBytes = 0;
}

// The last user takes the entry out of the cache before its reference goes, so that no entry
// points to a dead surface. A surface that is not in the cache just loses this target's reference.
void CRenderToTexture::ReleaseDepthSurface()
{
    if (!m_pDepthSurface)
        return;
    std::vector<TDepthEntry>& cache = DepthCache();
    auto it = std::find_if(cache.begin(), cache.end(),
                           [this](const TDepthEntry& entry) { return entry.pSurface == m_pDepthSurface; });
    if (it != cache.end() && --it->uUsers == 0)
    {
        CDeviceManager::GetInstance()->OnCreatedTextureReleased(it->dwBytes);
        cache.erase(it);
    }
    DXRelease(m_pDepthSurface);
}

// Acts on whatever target the device has set, so it belongs between BeginScene and EndScene. It
// clears to transparent black, not to the colour from SetClearColour, and leaves stencil alone.
HRESULT CRenderToTexture::Clear()
{
    if (!m_bValid)
        return E_FAIL;
    DWORD dwFlags = D3DCLEAR_TARGET;
    if (m_bDepth && !m_bNoDepthClear)
        dwFlags |= D3DCLEAR_ZBUFFER;
    return m_pDevice->Clear(0, nullptr, dwFlags, 0, 1.0f, 0);
}

// Direct3D 9 takes textures of odd size on conditional devices just with clamped addresses, no
// wrapping and no mipmaps. Power-of-two targets need none of this and the states stay untouched.
void CRenderToTexture::ApplySamplerStates(DWORD dwStage)
{
    if (!m_bNonPowerOfTwo || dwStage >= CDeviceManager::SamplerCount)
        return;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetSamplerState(dwStage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    pManager->SetSamplerState(dwStage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    pManager->SetSamplerState(dwStage, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
    pManager->SetSamplerState(dwStage, D3DSAMP_MINFILTER, D3DTEXF_NONE);
    pManager->SetSamplerState(dwStage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    pManager->SetRenderState(D3DRENDERSTATETYPE(D3DRS_WRAP0 + dwStage), 0);
}

// Stored as given, in the order red, green, blue, alpha, and clamped when read; BeginScene uses it
// for its clear.
void CRenderToTexture::SetClearColour(float fRed, float fGreen, float fBlue, float fAlpha)
{
    m_clearColour[0] = fRed;
    m_clearColour[1] = fGreen;
    m_clearColour[2] = fBlue;
    m_clearColour[3] = fAlpha;
}

D3DCOLOR CRenderToTexture::GetClearColour() const
{
    return D3DCOLOR_ARGB(ColourChannel(m_clearColour[3]), ColourChannel(m_clearColour[0]),
                         ColourChannel(m_clearColour[1]), ColourChannel(m_clearColour[2]));
}

// Returns the first format of the list that adapter 0 can render to as a texture in its present
// display mode, the 32-bit ones before the 16-bit ones. D3DFMT_UNKNOWN means that none fits or the
// question could not be put.
D3DFORMAT CRenderToTexture::ChooseRenderTargetFormat() const
{
    IDirect3D9* pD3D = nullptr;
    if (!m_pDevice || FAILED(DX_CHECK(m_pDevice->GetDirect3D(&pD3D))) || !pD3D)
        return D3DFMT_UNKNOWN;
    D3DDISPLAYMODE mode = {};
    D3DFORMAT chosen = D3DFMT_UNKNOWN;
    if (SUCCEEDED(DX_CHECK(pD3D->GetAdapterDisplayMode(0, &mode))))
        for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5})
            if (SUCCEEDED(pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_RENDERTARGET,
                                                  D3DRTYPE_TEXTURE, format)))
            {
                chosen = format;
                break;
            }
    // GetDirect3D added a reference, which has to go on every path that got this far.
    DXRelease(pD3D);
    return chosen;
}
