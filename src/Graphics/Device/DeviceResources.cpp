// Resource creation through the render device wrapper and the byte counters it keeps.
#include "Engine/DeviceManager.h"

#include "Engine/DXCheck.h"
#include "Engine/Log.h"

// Null until CreateDefaultCubeTexture has succeeded once, so a reader has to allow for null.
IDirect3DCubeTexture9* g_pDefaultCubeTexture = nullptr;

// Padding bits count because they take up storage: X8R8G8B8 and D24X8 give 4 although only 24 bits
// carry data. A format with no case gives 0, and through GetSurfaceBytes its surfaces then add
// nothing to the counters.
DWORD GetFormatBytesPerPixel(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F: return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F: return 2;
    default: return 0;
    }
}

// Size of one level, worked out from its dimensions and format alone; row padding or alignment
// added by the driver is not in it.
DWORD GetSurfaceBytes(UINT uWidth, UINT uHeight, D3DFORMAT format)
{
    switch (format)
    {
    // DXT1 stores each block of 4x4 pixels in 8 bytes: 256x256 is 65536 / 16 = 4096 blocks, or
    // 32768 bytes.
    case D3DFMT_DXT1: return (uWidth * uHeight / 16) * 8;
    // These formats take 16 bytes per 4x4 block, which is one byte per pixel: 256x256 gives 65536.
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: return uWidth * uHeight;
    default: return uWidth * uHeight * GetFormatBytesPerPixel(format);
    }
}

namespace
{
// The level sizes of a texture, or of one face of a cube texture, added up.
template <class TextureT>
DWORD SumOfLevels(TextureT* pTexture)
{
    // Null counts as 0 bytes, so the size functions built on this can be given a texture that was
    // not created.
    if (!pTexture)
        return 0;
    DWORD dwBytes = 0;
    const DWORD dwLevels = pTexture->GetLevelCount();
    for (DWORD i = 0; i < dwLevels; ++i)
    {
        // The descriptor is filled by GetLevelDesc alone and must not be read after a failure. A
        // level that cannot be described is left out and the rest are still added up. A 256x256
        // A8R8G8B8 texture gives 262144 bytes with one level and 349524 with its full chain down
        // to 1x1.
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(DX_CHECK(pTexture->GetLevelDesc(i, &desc))))
            dwBytes += GetSurfaceBytes(desc.Width, desc.Height, desc.Format);
    }
    return dwBytes;
}
} // namespace

DWORD GetTextureMemorySize(IDirect3DTexture9* pTexture)
{
    return SumOfLevels(pTexture);
}

// The cube overload gives one face only, because GetLevelDesc describes a level of a single face.
// Use GetCubeTextureMemorySize for the whole texture.
DWORD GetTextureMemorySize(IDirect3DCubeTexture9* pTexture)
{
    return SumOfLevels(pTexture);
}

// The six faces share size, format and level count, so one face times six is the whole: a 256 edge
// in X8R8G8B8 with one level is 6 * 262144 = 1572864 bytes.
DWORD GetCubeTextureMemorySize(IDirect3DCubeTexture9* pTexture)
{
    return 6 * GetTextureMemorySize(pTexture);
}

DWORD GetSurfaceMemorySize(IDirect3DSurface9* pSurface)
{
    if (!pSurface)
        return 0;
    D3DSURFACE_DESC desc;
    // A failed GetDesc leaves nothing usable in desc, so the surface counts as 0 bytes.
    if (FAILED(DX_CHECK(pSurface->GetDesc(&desc))))
        return 0;
    return GetSurfaceBytes(desc.Width, desc.Height, desc.Format);
}

// Guard at the head of the creation methods: they return D3DERR_INVALIDCALL when it says no,
// before the caller's output pointer is touched. The operation name serves only the log line.
bool CDeviceManager::HasDevice(const char* szOperation) const
{
    if (!m_pDevice)
        g_log.Printf("%s: no device\n", szOperation);
    return m_pDevice != nullptr;
}

// Moves one counter and the total by the same amount. The release methods undo both, so a new
// counter needs both steps too or the total drifts away from its parts.
void CDeviceManager::CountBuffer(DWORD& dwCounter, DWORD dwBytes)
{
    dwCounter += dwBytes;
    m_dwTotalBytes += dwBytes;
}

void CDeviceManager::AddLoadedTextureBytes(DWORD dwBytes)
{
    CountBuffer(m_dwLoadedTextureBytes, dwBytes);
}

void CDeviceManager::AddCreatedTextureBytes(DWORD dwBytes)
{
    CountBuffer(m_dwCreatedTextureBytes, dwBytes);
}

// Takes back what AddCreatedTextureBytes added. The caller must pass the same byte count as was
// added: the counters are unsigned, so taking off more than they hold wraps to a huge value.
void CDeviceManager::OnCreatedTextureReleased(DWORD dwBytes)
{
    m_dwCreatedTextureBytes -= dwBytes;
    m_dwTotalBytes -= dwBytes;
}

// The buffer is counted at the requested length, so its owner has to hand that same length to
// OnVertexBufferReleased when it lets the buffer go.
HRESULT CDeviceManager::CreateVertexBuffer(UINT uLength, DWORD dwUsage, DWORD dwFVF, D3DPOOL pool,
                                           IDirect3DVertexBuffer9** ppBuffer, HANDLE* pSharedHandle)
{
    if (!HasDevice("CreateVertexBuffer"))
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DX_CHECK(m_pDevice->CreateVertexBuffer(uLength, dwUsage, dwFVF, pool, ppBuffer, pSharedHandle));
    // The output pointer is read only after success, when the call has written it; ppBuffer itself
    // must not be null.
    if (SUCCEEDED(hr) && *ppBuffer)
        CountBuffer(m_dwVertexBufferBytes, uLength);
    return hr;
}

HRESULT CDeviceManager::CreateIndexBuffer(UINT uLength, DWORD dwUsage, D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DIndexBuffer9** ppBuffer, HANDLE* pSharedHandle)
{
    if (!HasDevice("CreateIndexBuffer"))
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DX_CHECK(m_pDevice->CreateIndexBuffer(uLength, dwUsage, format, pool, ppBuffer, pSharedHandle));
    if (SUCCEEDED(hr) && *ppBuffer)
        CountBuffer(m_dwIndexBufferBytes, uLength);
    return hr;
}

// Only the books are changed here; releasing the buffer is left to the caller. The length comes
// back unchanged.
DWORD CDeviceManager::OnVertexBufferReleased(DWORD dwLength)
{
    m_dwVertexBufferBytes -= dwLength;
    m_dwTotalBytes -= dwLength;
    return dwLength;
}

// The counterpart of AddLoadedTextureBytes. Textures counted as created go through
// OnCreatedTextureReleased instead, or both counters end up wrong while the total still looks
// right.
DWORD CDeviceManager::OnLoadedTextureReleased(DWORD dwBytes)
{
    m_dwLoadedTextureBytes -= dwBytes;
    m_dwTotalBytes -= dwBytes;
    return dwBytes;
}

DWORD CDeviceManager::OnIndexBufferReleased(DWORD dwLength)
{
    m_dwIndexBufferBytes -= dwLength;
    m_dwTotalBytes -= dwLength;
    return dwLength;
}

HRESULT CDeviceManager::CreateRenderTarget(UINT uWidth, UINT uHeight, D3DFORMAT format, IDirect3DTexture9** ppTexture)
{
    if (!HasDevice("CreateRenderTarget"))
        return D3DERR_INVALIDCALL;
    // Render targets have to live in the default pool, and such resources must be released before
    // the device can be reset; Reset calls OnLostDevice on the registered objects first for that
    // reason.
    const HRESULT hr = DX_CHECK(m_pDevice->CreateTexture(uWidth, uHeight, 1, D3DUSAGE_RENDERTARGET, format,
                                                         D3DPOOL_DEFAULT, ppTexture, nullptr));
    if (SUCCEEDED(hr) && *ppTexture)
        AddCreatedTextureBytes(GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateRenderTargetD3DX(UINT uWidth, UINT uHeight, D3DFORMAT format,
                                               IDirect3DTexture9** ppTexture)
{
    if (!HasDevice("CreateRenderTargetD3DX"))
        return D3DERR_INVALIDCALL;
    // D3DX may adjust the size or format to what the device supports, so the bytes are measured on
    // the texture that came back and not worked out from the arguments.
    const HRESULT hr = DX_CHECK(
        D3DXCreateTexture(m_pDevice, uWidth, uHeight, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, ppTexture));
    if (SUCCEEDED(hr) && *ppTexture)
        AddCreatedTextureBytes(GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateDepthStencilSurface(UINT uWidth, UINT uHeight, D3DFORMAT format,
                                                  IDirect3DSurface9** ppSurface)
{
    if (!HasDevice("CreateDepthStencilSurface"))
        return D3DERR_INVALIDCALL;
    // TRUE lets the driver discard the depth contents when another depth surface is set, so they
    // cannot be relied on after switching back. The surface is counted with the created textures
    // and is taken off through OnCreatedTextureReleased.
    const HRESULT hr = DX_CHECK(m_pDevice->CreateDepthStencilSurface(uWidth, uHeight, format, D3DMULTISAMPLE_NONE, 0,
                                                                     TRUE, ppSurface, nullptr));
    if (SUCCEEDED(hr) && *ppSurface)
        AddCreatedTextureBytes(GetSurfaceMemorySize(*ppSurface));
    return hr;
}

HRESULT CDeviceManager::CreateCubeTexture(UINT uEdge, D3DFORMAT format, IDirect3DCubeTexture9** ppTexture)
{
    if (!HasDevice("CreateCubeTexture"))
        return D3DERR_INVALIDCALL;
    // One level in the managed pool: the runtime keeps a system memory copy, so the texture
    // survives a device reset and needs no rebuilding.
    const HRESULT hr = DX_CHECK(D3DXCreateCubeTexture(m_pDevice, uEdge, 1, 0, format, D3DPOOL_MANAGED, ppTexture));
    if (SUCCEEDED(hr) && *ppTexture)
        AddCreatedTextureBytes(GetCubeTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateDefaultCubeTexture()
{
    // The check comes before the release, so a call without a device leaves an existing default
    // texture in place.
    if (!HasDevice("CreateDefaultCubeTexture"))
        return D3DERR_INVALIDCALL;
    DXRelease(g_pDefaultCubeTexture);
    const HRESULT hr =
        DX_CHECK(D3DXCreateCubeTexture(m_pDevice, 256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &g_pDefaultCubeTexture));
    if (SUCCEEDED(hr) && g_pDefaultCubeTexture)
        AddCreatedTextureBytes(GetCubeTextureMemorySize(g_pDefaultCubeTexture));
    return hr;
}

HRESULT CDeviceManager::CreateTextureFromFileEx(const char* szFile, UINT uWidth, UINT uHeight, D3DXIMAGE_INFO* pInfo,
                                                IDirect3DTexture9** ppTexture)
{
    if (!HasDevice("CreateTextureFromFileEx"))
        return D3DERR_INVALIDCALL;
    // One level only, in the format of the file, with default filters and no colour key (the 0
    // before pInfo).
    const HRESULT hr =
        DX_CHECK(D3DXCreateTextureFromFileExA(m_pDevice, szFile, uWidth, uHeight, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                              D3DX_DEFAULT, D3DX_DEFAULT, 0, pInfo, nullptr, ppTexture));
    if (SUCCEEDED(hr) && *ppTexture)
        AddLoadedTextureBytes(GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateTextureFromFile(const char* szFile, IDirect3DTexture9** ppTexture)
{
    if (!HasDevice("CreateTextureFromFile"))
        return D3DERR_INVALIDCALL;
    // Unlike the Ex variant, this short form lets D3DX build the full mip chain, so the same
    // picture counts for about a third more bytes.
    const HRESULT hr = DX_CHECK(D3DXCreateTextureFromFileA(m_pDevice, szFile, ppTexture));
    if (SUCCEEDED(hr) && *ppTexture)
        AddLoadedTextureBytes(GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateTextureFromFileInMemoryEx(const void* pData, UINT uSize, UINT uWidth, UINT uHeight,
                                                        UINT uLevels, D3DFORMAT format, DWORD dwFilter,
                                                        DWORD dwMipFilter, D3DXIMAGE_INFO* pInfo,
                                                        IDirect3DTexture9** ppTexture)
{
    if (!HasDevice("CreateTextureFromFileInMemoryEx"))
        return D3DERR_INVALIDCALL;
    // Levels, format and both filters are the caller's choice here; usage, pool and colour key
    // stay fixed at 0, managed and none.
    const HRESULT hr = DX_CHECK(D3DXCreateTextureFromFileInMemoryEx(m_pDevice, pData, uSize, uWidth, uHeight, uLevels,
                                                                    0, format, D3DPOOL_MANAGED, dwFilter, dwMipFilter,
                                                                    0, pInfo, nullptr, ppTexture));
    if (SUCCEEDED(hr) && *ppTexture)
        AddLoadedTextureBytes(GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateTextureFromFileInMemory(const void* pData, UINT uSize, IDirect3DTexture9** ppTexture)
{
    if (!HasDevice("CreateTextureFromFileInMemory"))
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DX_CHECK(D3DXCreateTextureFromFileInMemory(m_pDevice, pData, uSize, ppTexture));
    if (SUCCEEDED(hr) && *ppTexture)
        AddLoadedTextureBytes(GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateCubeTextureFromFileInMemory(const void* pData, UINT uSize,
                                                          IDirect3DCubeTexture9** ppTexture)
{
    if (!HasDevice("CreateCubeTextureFromFileInMemory"))
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DX_CHECK(D3DXCreateCubeTextureFromFileInMemory(m_pDevice, pData, uSize, ppTexture));
    // The cube size function is needed here: GetTextureMemorySize would also accept this pointer
    // but count one face of six.
    if (SUCCEEDED(hr) && *ppTexture)
        AddLoadedTextureBytes(GetCubeTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateTextureFromResourceEx(const char* szResource, UINT uWidth, UINT uHeight,
                                                    D3DXIMAGE_INFO* pInfo, IDirect3DTexture9** ppTexture)
{
    if (!HasDevice("CreateTextureFromResourceEx"))
        return D3DERR_INVALIDCALL;
    // A null module name gives the executable of the process, so a resource inside a DLL is not
    // found this way; CreateTextureFromResource takes the module as an argument.
    const HRESULT hr = DX_CHECK(D3DXCreateTextureFromResourceExA(
        m_pDevice, GetModuleHandleA(nullptr), szResource, uWidth, uHeight, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
        D3DX_DEFAULT, D3DX_DEFAULT, 0, pInfo, nullptr, ppTexture));
    if (SUCCEEDED(hr) && *ppTexture)
        AddLoadedTextureBytes(GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateTextureFromResource(HMODULE hModule, const char* szResource,
                                                  IDirect3DTexture9** ppTexture)
{
    if (!HasDevice("CreateTextureFromResource"))
        return D3DERR_INVALIDCALL;
    const HRESULT hr = DX_CHECK(D3DXCreateTextureFromResourceA(m_pDevice, hModule, szResource, ppTexture));
    if (SUCCEEDED(hr) && *ppTexture)
        AddLoadedTextureBytes(GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CDeviceManager::CreateTextureFromResourceEx(UINT uResourceId, UINT uWidth, UINT uHeight, D3DXIMAGE_INFO* pInfo,
                                                    IDirect3DTexture9** ppTexture)
{
    // MAKEINTRESOURCEA packs the low 16 bits of the id into a pointer value, so 101 travels as
    // address 101 and must never be read as a string. Its pointer type selects the overload above,
    // which does the device check and the counting.
    return CreateTextureFromResourceEx(MAKEINTRESOURCEA(uResourceId), uWidth, uHeight, pInfo, ppTexture);
}
