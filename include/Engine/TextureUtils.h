// CPU-side texture utilities: per-pixel colour reading and writing for the uncompressed formats
// the engine meets, level-by-level copies with format conversion, alpha derived from colour, the
// loaders that create textures from files of the main storage, and a render target that survives
// device loss. Main thread only; surfaces are locked for one level's pass at a time.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <string>

// Reads pixel x of a locked row. Formats the engine does not handle leave colour untouched.
void ReadPixelColor(const void* pRow, D3DFORMAT format, unsigned x, D3DXCOLOR& colour);
// Stores red, green and blue into pixel x of a locked row; alpha (and X) bits keep their contents.
void WritePixelColor(void* pRow, D3DFORMAT format, unsigned x, const D3DXCOLOR& colour);

// Copies the common top-left part of every common level, converting the pixel format; the
// destination's alpha bits keep their contents. True when every level was copied whole (equal
// level counts and sizes, no lock failure). A DXT source is refused.
bool CopyTexture(IDirect3DTexture9* pDestination, IDirect3DTexture9* pSource);
// Sets every pixel's alpha to the mean of its colour channels, on every level that can be
// locked; formats without an alpha field stay as they are.
void SetTextureAlphaFromColor(IDirect3DTexture9* pTexture);

// New textures made from a whole file of the main storage by D3DX (managed pool), counted as
// loaded texture bytes; the caller owns the texture and releases it. Null when there is no
// device, the storage has no such file or D3DX cannot read it (a failed creation is logged).
IDirect3DTexture9* LoadTextureFromStorage(const std::string& strName);
// The extended form: size, level count and format as D3DX takes them (D3DX_DEFAULT for the file's
// own), managed pool, default filters, no colour key; pInfo receives the file's description.
IDirect3DTexture9* LoadTextureFromStorageEx(const std::string& strName, UINT uWidth, UINT uHeight, UINT uLevels,
                                            D3DFORMAT format, D3DXIMAGE_INFO* pInfo = nullptr);
IDirect3DCubeTexture9* LoadCubeTextureFromStorage(const std::string& strName);
