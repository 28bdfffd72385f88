// Conversions from scene-pack values to Direct3D values, used by the constructors of the objects
// built from a pack.
#pragma once

#include "Scene.pb.h"

#include <d3dx9.h>

// r, g, b and a copied unchanged: pack colours are not clamped.
inline D3DCOLORVALUE ToD3DColorValue(const ScenePack::Color& colour)
{
    D3DCOLORVALUE value = {colour.r(), colour.g(), colour.b(), colour.a()};
    return value;
}

// The message's values in D3DXMATRIX element order (_11, _12, ... _44); at most 16 are taken and
// elements without a value keep what the destination held.
inline void ToD3DMatrix(D3DXMATRIX& destination, const ScenePack::Matrix& matrix)
{
    int iCount = matrix.values_size() < 16 ? matrix.values_size() : 16;
    float* pElements = static_cast<float*>(destination);
    for (int i = 0; i < iCount; ++i)
        pElements[i] = matrix.values(i);
}
