// The textures of particle systems and halos: loaded from the main storage as A8R8G8B8 with a
// full mip chain, counted as loaded texture bytes, and given back with their bytes taken off.
// Main thread only.
#pragma once

#include <d3d9.h>

#include <string>

// Null when the file cannot be loaded (logged once here). A name ending in "JPG" (and, with
// bBmpToo, "BMP"), in any case, gets its alpha from its colour.
IDirect3DTexture9* LoadParticleTexture(const std::string& strName, bool bBmpToo);
// Releases a texture LoadParticleTexture made and nulls the pointer.
void ReleaseParticleTexture(IDirect3DTexture9*& pTexture);
// Loads strPicture plainly and writes the mean of its colour, sampled nearest, into the alpha of
// every level of pTexture (an A8R8G8B8 texture); the colour of pTexture stays. False (logged) when
// the picture cannot be loaded or pTexture not written.
bool WriteAlphaFromPicture(IDirect3DTexture9* pTexture, const std::string& strPicture);
