// Creating the textures of texture maps from image files: the pixel-format choice per map kind
// and display, creation from file bytes with the half-size retry, dropping the top levels of a
// compressed DDS file, alpha derived from colour, and the process-wide loading settings.
//
// Every created texture is added to the render device's byte counters and registered with the
// resource manager. Used by the map kinds while a scene pack loads. Main thread only.
#pragma once

#include <d3d9.h>

#include <string>

struct TextureLoadParams;

// Bits per pixel and the mask and shift of each channel of an uncompressed format; 0 bits for a
// format the engine does not take apart.
struct PixelFormatLayout
{
    UINT uBits;
    DWORD dwAlphaMask, dwAlphaShift;
    DWORD dwRedMask, dwRedShift;
    DWORD dwGreenMask, dwGreenShift;
    DWORD dwBlueMask, dwBlueShift;
};
PixelFormatLayout GetPixelFormatLayout(D3DFORMAT format);

// The first format of the kind's list that the device's Direct3D object accepts as a texture for
// the adapter's display format (the lists differ on a 16-bit display); D3DFMT_UNKNOWN, the
// file's own, when none is or the device cannot be asked.
D3DFORMAT ChooseAlphaTextureFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseDiffuseAlphaFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseOpaqueTextureFormat(IDirect3DDevice9* pDevice);
D3DFORMAT ChooseLightMapFormat(IDirect3DDevice9* pDevice);
bool IsTextureFormatSupported(IDirect3DDevice9* pDevice, D3DFORMAT format);

// A managed texture from image file bytes on the render device, at the requested size (0: the
// file's), with uMipLevels levels and the format (D3DFMT_UNKNOWN: the file's). A failure at 2048
// pixels or more is tried once more at half the size. Null when nothing came out (logged).
IDirect3DTexture9* CreateTextureFromData(const void* pData, UINT uSize, const TextureLoadParams& params,
                                         UINT uMipLevels, D3DFORMAT format);

// For a DXT-compressed DDS file: a copy without its top iLevels mip levels (each level whole 4 x 4
// blocks), the header's size and level count brought in line. Empty when the bytes are to be used
// as they are: not a DXT DDS, nothing to drop, and (logged) a header with more levels than its
// size allows or levels that reach past the file's end.
std::string SkipDdsMipLevels(const void* pData, UINT uSize, int iLevels);

// Sets every texel's alpha of every level to the mean of its colour channels, in channel units
// (not rescaled to the alpha field). With bThreshold the alpha becomes two-valued: 0 below a mean
// of 5, full elsewhere. Formats without a known layout are logged and left alone.
void ComputeAlphaFromColour(IDirect3DTexture9* pTexture, bool bThreshold);

// Mip levels asked for by kind (Diffuse, DiffuseAlpha, Light, Alpha; the other kinds share the
// Diffuse setting); 1 at start. The application sets them from its mip-map setting.
void SetTextureMipLevels(int iMapId, UINT uLevels);
UINT GetTextureMipLevels(int iMapId);
// The filter of every creation from a file (D3DX_FILTER_TRIANGLE at start); returns the old one.
DWORD SetTextureFilter(DWORD dwFilter);
DWORD GetTextureFilter();

// The extension of an image name: from its last '.' on (with the dot), empty without one.
std::string GetImageExtension(const std::string& strName);
// The name ends in ".dds" in any case.
bool IsDdsImageName(const std::string& strName);
