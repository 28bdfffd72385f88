// The texture creation of the flat map kinds: each picks the pixel format for its use and, for
// the alpha kinds, derives alpha from colour when the file carries none of its own.
#include "Engine/Map.h"

#include "Engine/Camera.h"
#include "Engine/Log.h"
#include "Engine/TextureLoading.h"

namespace
{
Camera* s_pProjectorCamera = nullptr;
Camera* s_pViewCamera = nullptr;

// PNG, TGA and DDS files (exact-case extensions) bring an alpha channel of their own.
bool HasOwnAlpha(const std::string& strExtension)
{
    return strExtension == ".png" || strExtension == ".tga" || strExtension == ".dds";
}
} // namespace

IDirect3DBaseTexture9* DiffuseMap::Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                        const TextureLoadParams& params)
{
    const std::string strExtension = GetImageExtension(params.strName);
    D3DFORMAT format = D3DFMT_UNKNOWN;
    if (strExtension == ".png" || strExtension == ".tga")
        format = ChooseAlphaTextureFormat(pDevice);
    else if (strExtension != ".dds")
        format = ChooseOpaqueTextureFormat(pDevice);
    return CreateTextureFromData(pData, uSize, params, GetTextureMipLevels(MapIdDiffuse), format);
}

IDirect3DBaseTexture9* DiffuseAlphaMap::Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                             const TextureLoadParams& params)
{
    const D3DFORMAT format = IsDdsImageName(params.strName) ? D3DFMT_UNKNOWN : ChooseDiffuseAlphaFormat(pDevice);
    IDirect3DTexture9* pTexture =
        CreateTextureFromData(pData, uSize, params, GetTextureMipLevels(MapIdDiffuseAlpha), format);
    if (pTexture && !HasOwnAlpha(GetImageExtension(params.strName)))
        ComputeAlphaFromColour(pTexture, (GetAddressModes() & 1u) != 0);
    return pTexture;
}

IDirect3DBaseTexture9* LightMap::Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                      const TextureLoadParams& params)
{
    const D3DFORMAT format =
        GetImageExtension(params.strName) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightMapFormat(pDevice);
    return CreateTextureFromData(pData, uSize, params, GetTextureMipLevels(MapIdLight), format);
}

IDirect3DBaseTexture9* AlphaMap::Load(IDirect3DDevice9* pDevice, const void* pData, UINT uSize,
                                      const TextureLoadParams& params)
{
    const D3DFORMAT format = IsDdsImageName(params.strName) ? D3DFMT_UNKNOWN : ChooseAlphaTextureFormat(pDevice);
    IDirect3DTexture9* pTexture = CreateTextureFromData(pData, uSize, params, GetTextureMipLevels(MapIdAlpha), format);
    if (pTexture && !HasOwnAlpha(GetImageExtension(params.strName)))
        ComputeAlphaFromColour(pTexture, false);
    return pTexture;
}

void ProjectionMap::SetProjectionSize(float fWidth, float fHeight)
{
    // The matrix divides by both: a size of 0 (or less) would fill it with infinities.
    if (!(fWidth > 0.0f) || !(fHeight > 0.0f))
    {
        g_log.Printf("Projection map %s: projection size %f x %f is not positive, %f x %f kept\n", GetName().c_str(),
                     fWidth, fHeight, m_fProjectionWidth, m_fProjectionHeight);
        return;
    }
    m_fProjectionWidth = fWidth;
    m_fProjectionHeight = fHeight;
}

void ProjectionMap::UpdateTransform()
{
    // The scroll is what this frame's animation wrote; without it the third row holds last
    // frame's projection, which must not feed into this one.
    const bool bAnimated = UpdateTextureAnimation();
    if (!s_pProjectorCamera || !s_pViewCamera)
        return;
    s_pProjectorCamera->UpdateView();
    s_pViewCamera->UpdateView();
    const float fScrollU = bAnimated ? GetTransformMatrix()->_31 : 0.0f;
    const float fScrollV = bAnimated ? GetTransformMatrix()->_32 : 0.0f;
    const D3DXMATRIX area(0.5f / m_fProjectionWidth, 0.0f, 0.0f, 0.0f,
                          0.0f, -0.5f / m_fProjectionHeight, 0.0f, 0.0f,
                          0.0f, 0.0f, 1.0f, 0.0f,
                          fScrollU + 0.5f, fScrollV + 0.5f, 0.0f, 1.0f);
    D3DXMATRIX inverseView;
    if (!D3DXMatrixInverse(&inverseView, nullptr, s_pViewCamera->GetViewMatrix()))
        return;
    SetTransformMatrix(inverseView * *s_pProjectorCamera->GetViewMatrix() * area);
}

void ProjectionMap::SetProjectorCamera(Camera* pCamera)
{
    s_pProjectorCamera = pCamera;
}

void ProjectionMap::SetViewCamera(Camera* pCamera)
{
    s_pViewCamera = pCamera;
}

Camera* ProjectionMap::GetProjectorCamera()
{
    return s_pProjectorCamera;
}

Camera* ProjectionMap::GetViewCamera()
{
    return s_pViewCamera;
}
