// Environment maps: cube textures from one DDS file or six faces, shared process-wide by map name.
#include "Engine/Map.h"

#include "Engine/Camera.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"
#include "Engine/ResourceManager.h"
#include "Engine/TextureLoading.h"

#include <d3dx9.h>

#include <cctype>
#include <cstdint>

namespace
{
// 32-bit FNV-1a over the name's bytes.
struct TFnv1a
{
    size_t operator()(const std::string& strName) const
    {
        uint32_t uHash = 2166136261u;
        for (unsigned char c : strName)
            uHash = (uHash ^ c) * 16777619u;
        return uHash;
    }
};

// Cube textures by environment map name. Each entry holds a reference of its own, and goes when
// the last map that uses the cube lets go of it, so no entry outlives the scenes that made it.
struct TCachedCube
{
    IDirect3DCubeTexture9* pCube;
    EnvironmentMap::TCubeBytes bytes;
};
typedef std::unordered_map<std::string, TCachedCube, TFnv1a> TCubeTextureCache;

TCubeTextureCache& CubeTextureCache()
{
    static TCubeTextureCache cache;
    return cache;
}

// Releases one reference of a cube; the last one takes the bytes its creation counted off the
// render device's counters and the resource tally (either may be gone already at exit).
ULONG ReleaseCube(IDirect3DCubeTexture9* pCube, const EnvironmentMap::TCubeBytes& bytes)
{
    const ULONG uRemaining = pCube->Release();
    if (uRemaining != 0)
        return uRemaining;
    if (CDeviceManager* pManager = CDeviceManager::PeekInstance())
    {
        if (bytes.bLoaded)
            pManager->OnLoadedTextureReleased(bytes.dwBytes);
        else
            pManager->OnCreatedTextureReleased(bytes.dwBytes);
    }
    if (CResourceManager* pTally = CResourceManager::PeekInstance())
        pTally->OnTextureReleased(bytes.dwBytes);
    return 0;
}

void CacheCube(const std::string& strName, IDirect3DCubeTexture9* pCube, const EnvironmentMap::TCubeBytes& bytes)
{
    auto inserted = CubeTextureCache().emplace(strName, TCachedCube{pCube, bytes});
    TCachedCube& entry = inserted.first->second;
    if (!inserted.second && entry.pCube == pCube)
        return;
    pCube->AddRef();
    if (!inserted.second)
    {
        ReleaseCube(entry.pCube, entry.bytes);
        entry = TCachedCube{pCube, bytes};
    }
}

// Drops the cache's entry of a cube whose last map reference went: remaining is what the map's
// Release left.
void ForgetCubeIfUnused(IDirect3DCubeTexture9* pCube, ULONG uRemaining)
{
    if (uRemaining != 1)
        return;
    TCubeTextureCache& cache = CubeTextureCache();
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->second.pCube == pCube)
        {
            ReleaseCube(it->second.pCube, it->second.bytes);
            cache.erase(it);
            // An empty cache gives its buckets back too: nothing of a deleted scene stays allocated.
            if (cache.empty())
                TCubeTextureCache().swap(cache);
            return;
        }
}

std::string UpperExtension(const std::string& strName)
{
    const size_t nDot = strName.rfind('.');
    std::string strExtension = nDot == std::string::npos ? strName : strName.substr(nDot + 1);
    for (char& c : strExtension)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return strExtension;
}

Camera* s_pEnvironmentCamera = nullptr;

// Camera-space reflection vectors into the cube's axes: RotationX(-pi/2) x Scaling(1, 1, -1).
D3DXMATRIX MakeCubeBasis()
{
    D3DXMATRIX rotation, scaling;
    D3DXMatrixRotationX(&rotation, -D3DX_PI / 2.0f);
    D3DXMatrixScaling(&scaling, 1.0f, 1.0f, -1.0f);
    return rotation * scaling;
}
const D3DXMATRIX s_cubeBasis = MakeCubeBasis();

// Camera-space normals (x, y) to (0.5 x + 0.5, 0.5 - 0.5 y).
const D3DXMATRIX s_sphereMatrix(0.5f, 0.0f, 0.0f, 0.0f,
                                0.0f, -0.5f, 0.0f, 0.0f,
                                0.0f, 0.0f, 1.0f, 0.0f,
                                0.5f, 0.5f, 0.0f, 1.0f);
} // namespace

EnvironmentMap::EnvironmentMap(const EnvironmentMap& other) : Map(other)
{
    SetCubeTexture(other.m_pCubeTexture, other.m_cubeBytes);
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other)
{
    if (this != &other)
    {
        Map::operator=(other);
        SetCubeTexture(other.m_pCubeTexture, other.m_cubeBytes);
    }
    return *this;
}

EnvironmentMap::~EnvironmentMap()
{
    ReleaseCubeTexture();
}

void EnvironmentMap::SetCamera(Camera* pCamera)
{
    s_pEnvironmentCamera = pCamera;
}

Camera* EnvironmentMap::GetCamera()
{
    return s_pEnvironmentCamera;
}

size_t EnvironmentMap::GetCachedCubeCount()
{
    return CubeTextureCache().size();
}

unsigned EnvironmentMap::GetTexCoordIndex() const
{
    return m_pCubeTexture ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

DWORD EnvironmentMap::GetTransformFlags() const
{
    return m_pCubeTexture ? DWORD(D3DTTFF_COUNT3) : DWORD(D3DTTFF_COUNT2);
}

void EnvironmentMap::UpdateTransform()
{
    UpdateTextureAnimation();
    if (!m_pCubeTexture)
    {
        SetTransformMatrix(s_sphereMatrix);
        return;
    }
    if (!s_pEnvironmentCamera)
        return;
    D3DXMATRIX inverseView;
    if (!D3DXMatrixInverse(&inverseView, nullptr, s_pEnvironmentCamera->GetViewMatrix()))
        return;
    inverseView._41 = inverseView._42 = inverseView._43 = 0.0f;
    SetTransformMatrix(inverseView * s_cubeBasis);
}

IDirect3DBaseTexture9* EnvironmentMap::GetCurrentTexture() const
{
    return m_pCubeTexture ? m_pCubeTexture : Map::GetCurrentTexture();
}

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* pCube, const TCubeBytes& bytes)
{
    if (pCube == m_pCubeTexture)
        return;
    if (pCube)
        pCube->AddRef();
    ReleaseCubeTexture();
    m_pCubeTexture = pCube;
    m_cubeBytes = bytes;
}

void EnvironmentMap::ReleaseCubeTexture()
{
    if (!m_pCubeTexture)
        return;
    IDirect3DCubeTexture9* pCube = m_pCubeTexture;
    m_pCubeTexture = nullptr;
    ForgetCubeIfUnused(pCube, ReleaseCube(pCube, m_cubeBytes));
}

bool EnvironmentMap::UseCachedCubeTexture(const std::string& strName)
{
    auto it = CubeTextureCache().find(strName);
    if (it == CubeTextureCache().end() || !it->second.pCube)
        return false;
    SetCubeTexture(it->second.pCube, it->second.bytes);
    m_bCubeComplete = true;
    return true;
}

IDirect3DBaseTexture9* EnvironmentMap::Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                            const TextureLoadParams& params)
{
    if (UpperExtension(params.strName) == "DDS")
        return LoadCubeFile(pData, uSize);
    if (m_bCubeComplete)
        return nullptr;
    // Seven names or more: the first is a sphere map of its own, the faces follow.
    const bool bSphereFirst = params.iCount > 6;
    const D3DFORMAT format = ChooseOpaqueTextureFormat(pDevice);
    IDirect3DTexture9* pFlat = params.iIndex == 0 ? LoadFlatTexture(pData, uSize, params, format) : nullptr;
    if (bSphereFirst && params.iIndex == 0)
        return pFlat;
    if (!m_pCubeTexture && !CreateCube(pData, uSize, params, format))
        return pFlat;
    const int iFace = params.iIndex - (bSphereFirst ? 1 : 0);
    if (iFace > 5)
    {
        g_log.Printf("Environment map %s: image %s is past the six faces, ignored\n", GetName().c_str(),
                     params.strName.c_str());
        return pFlat;
    }
    LoadFace(pData, uSize, iFace);
    if (iFace == 5)
    {
        m_bCubeComplete = true;
        CacheCube(GetName(), m_pCubeTexture, m_cubeBytes);
    }
    return pFlat;
}

IDirect3DBaseTexture9* EnvironmentMap::LoadCubeFile(const void* pData, UINT uSize)
{
    // A cube file leaves nothing in the scene's texture cache: the shared cube is the one to find.
    if (UseCachedCubeTexture(GetName()))
        return nullptr;
    IDirect3DCubeTexture9* pCube = nullptr;
    if (FAILED(CDeviceManager::GetInstance()->CreateCubeTextureFromFileInMemory(pData, uSize, &pCube)) || !pCube)
    {
        g_log.Printf("Error creating EnvironmentMap %s: the cube file cannot be read\n", GetName().c_str());
        return nullptr;
    }
    const TCubeBytes bytes = {CResourceManager::GetInstance()->AddTexture(pCube), true};
    SetCubeTexture(pCube, bytes);
    pCube->Release();
    CacheCube(GetName(), pCube, bytes);
    return nullptr;
}

IDirect3DTexture9* EnvironmentMap::LoadFlatTexture(const void* pData, UINT uSize, const TextureLoadParams& params,
                                                   D3DFORMAT format)
{
    IDirect3DTexture9* pTexture = nullptr;
    const HRESULT hr = CDeviceManager::GetInstance()->CreateTextureFromFileInMemoryEx(
        pData, uSize, params.uWidth, params.uHeight, 1, format, GetTextureFilter(), D3DX_DEFAULT, nullptr, &pTexture);
    if (FAILED(hr))
    {
        g_log.Printf("Error creating EnvironmentMap %s: %s\n", params.strName.c_str(), GetDXErrorName(hr));
        return nullptr;
    }
    // Tallied like every map texture: the scene's texture cache takes it off the tally again.
    CResourceManager::GetInstance()->AddTexture(pTexture);
    return pTexture;
}

bool EnvironmentMap::CreateCube(const void* pData, UINT uSize, const TextureLoadParams& params, D3DFORMAT format)
{
    // Without a size in the pack the first face's own width is the edge.
    UINT uEdge = params.uWidth;
    D3DXIMAGE_INFO info = {};
    if (uEdge == 0 && SUCCEEDED(DX_CHECK(D3DXGetImageInfoFromFileInMemory(pData, uSize, &info))))
        uEdge = info.Width;
    IDirect3DCubeTexture9* pCube = nullptr;
    if (uEdge == 0 || FAILED(CDeviceManager::GetInstance()->CreateCubeTexture(uEdge, format, &pCube)) || !pCube)
    {
        g_log.Printf("Warning: Can't create cube environment map!\n");
        m_bCubeComplete = true;
        return false;
    }
    m_cubeBytes = {CResourceManager::GetInstance()->AddTexture(pCube), false};
    m_pCubeTexture = pCube;
    return true;
}

void EnvironmentMap::LoadFace(const void* pData, UINT uSize, int iFace)
{
    IDirect3DSurface9* pSurface = nullptr;
    if (FAILED(DX_CHECK(m_pCubeTexture->GetCubeMapSurface(D3DCUBEMAP_FACES(iFace), 0, &pSurface))))
        return;
    const HRESULT hr = DX_CHECK(
        D3DXLoadSurfaceFromFileInMemory(pSurface, nullptr, nullptr, pData, uSize, nullptr, D3DX_DEFAULT, 0, nullptr));
    if (FAILED(hr))
        g_log.Printf("Error: %s\n", GetDXErrorName(hr));
    DXRelease(pSurface);
}
