#include "Engine/GeometryHelpers.h"

#include <cmath>

TFVFLayout GetFVFLayout(DWORD dwFVF)
{
    TFVFLayout layout = {};
    layout.normalOffset = 12;
    layout.diffuseOffset = 12;
    layout.textureOffset = 12;
    if (dwFVF & D3DFVF_NORMAL)
    {
        layout.hasNormal = true;
        layout.diffuseOffset = 24;
        layout.textureOffset = 24;
    }
    layout.textureCount = static_cast<uint8_t>((dwFVF & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
    if (layout.textureCount == 0)
        return layout;
    if (dwFVF & D3DFVF_DIFFUSE)
    {
        layout.hasDiffuse = true;
        layout.textureOffset += 4;
    }
    if (dwFVF & D3DFVF_SPECULAR)
        layout.textureOffset += 4;
    return layout;
}

void ExtractFrustumPlanes(D3DXPLANE* pPlanes, const D3DXMATRIX& m)
{
    // Signs of columns 1 to 3 added to column 4, plane by plane (near takes column 3 alone).
    static const float signs[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1},
                                      {0, 1, 0, 1}, {0, 0, 1, 0},  {0, 0, -1, 1}};
    for (int plane = 0; plane < 6; ++plane)
    {
        float* pOut = pPlanes[plane];
        for (int row = 0; row < 4; ++row)
            pOut[row] = signs[plane][0] * m.m[row][0] + signs[plane][1] * m.m[row][1] +
                        signs[plane][2] * m.m[row][2] + signs[plane][3] * m.m[row][3];
    }
}

void DirectionToAngles(const D3DXVECTOR3& direction, float* pYaw, float* pPitch)
{
    if (pYaw)
    {
        float yaw = std::asin(direction.y / std::sqrt(direction.x * direction.x + direction.y * direction.y));
        if (direction.x < 0.0f)
            yaw = 3.1415927f - yaw;
        *pYaw = std::isnan(yaw) ? 0.0f : yaw;
    }
    if (pPitch)
    {
        const float pitch = -std::asin(direction.z);
        *pPitch = std::isnan(pitch) ? 0.0f : pitch;
    }
}
