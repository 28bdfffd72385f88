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
typedef std::unordered_map<std::string, IDirect3DCubeTexture9*, TFnv1a> TCubeTextureCache;

TCubeTextureCache& CubeTextureCache()
{
    static TCubeTextureCache cache;
    return cache;
}

void CacheCube(const std::string& strName, IDirect3DCubeTexture9* pCube)
{
    IDirect3DCubeTexture9*& pEntry = CubeTextureCache()[strName];
    if (pEntry == pCube)
        return;
    pCube->AddRef();
    DXRelease(pEntry);
    pEntry = pCube;
}

// Drops the cache's entry of a cube whose last map reference went: remaining is what the map's
// Release left.
void ForgetCubeIfUnused(IDirect3DCubeTexture9* pCube, ULONG uRemaining)
{
    if (uRemaining != 1)
        return;
    TCubeTextureCache& cache = CubeTextureCache();
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->second == pCube)
        {
            DXRelease(it->second);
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
    SetCubeTexture(other.m_pCubeTexture);
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other)
{
    if (this != &other)
    {
        Map::operator=(other);
        SetCubeTexture(other.m_pCubeTexture);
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

void EnvironmentMap::SetCubeTexture(IDirect3DCubeTexture9* pCube)
{
    if (pCube == m_pCubeTexture)
        return;
    if (pCube)
        pCube->AddRef();
    ReleaseCubeTexture();
    m_pCubeTexture = pCube;
}

void EnvironmentMap::ReleaseCubeTexture()
{
    if (!m_pCubeTexture)
        return;
    IDirect3DCubeTexture9* pCube = m_pCubeTexture;
    m_pCubeTexture = nullptr;
    ForgetCubeIfUnused(pCube, pCube->Release());
}

bool EnvironmentMap::UseCachedCubeTexture(const std::string& strName)
{
    auto it = CubeTextureCache().find(strName);
    if (it == CubeTextureCache().end() || !it->second)
        return false;
    SetCubeTexture(it->second);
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
        CacheCube(GetName(), m_pCubeTexture);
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
    CResourceManager::GetInstance()->AddTexture(pCube);
    SetCubeTexture(pCube);
    pCube->Release();
    CacheCube(GetName(), pCube);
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
    CResourceManager::GetInstance()->AddTexture(pCube);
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
