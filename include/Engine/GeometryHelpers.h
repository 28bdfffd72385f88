// Geometry helpers shared by the scene graph, the meshes and the visibility code: the vertex
// layout of a flexible vertex format, frustum planes from a matrix, and direction angles. Pure
// functions on the D3DX types, single precision.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>

// Where the elements of one vertex lie, in bytes from its start.
struct TFVFLayout
{
    bool hasNormal;
    uint8_t normalOffset;  // always 12
    bool hasDiffuse;
    uint8_t diffuseOffset;
    uint8_t textureCount;
    uint8_t textureOffset;
};

// Position (three floats), normal, diffuse, specular and two-float texture sets are described;
// other format bits are ignored. Without texture sets the colours are not looked at.
TFVFLayout GetFVFLayout(DWORD dwFVF);

// Six planes of a view x projection (or world x view x projection) matrix, in the order left,
// right, top, bottom, near, far; not normalised, inside where a x + b y + c z + d > 0.
void ExtractFrustumPlanes(D3DXPLANE* pPlanes, const D3DXMATRIX& m);

// Yaw about Z (from +X towards +Y) and pitch of a direction, radians; either out may be null.
// A direction without horizontal part has yaw 0.
void DirectionToAngles(const D3DXVECTOR3& direction, float* pYaw, float* pPitch);
