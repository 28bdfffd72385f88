// The standard effect variables: the fixed names through which effect techniques read engine
// state (matrices, eye position, fog, ambient, lights, the device's current material, the
// normalisation cube map, a timer, depth bias and clip plane) without their documents saying where
// the values come from.
//
// A material effect binds the names a technique declares once per technique selection and
// refreshes the bound variables before every pass (MaterialEffect::BindStandardVariables and
// UpdateStandardVariables). Matrix values are transposed, ready for shader constant registers;
// the "InverseTranspose" names therefore hold plain inverses. Rendering thread only.
#pragma once

#include "Engine/Effect.h"

#include <d3d9.h>
#include <d3dx9.h>

#include <memory>
#include <vector>

class CDeviceManager;

// The standard names by number; 19 is free.
enum StandardVariableId
{
    StdWorldViewProjectionMatrix = 0,
    StdViewProjectionMatrix = 1,
    StdWorldViewMatrix = 2,
    StdWorldMatrix = 3,
    StdInverseWorldMatrix = 4,
    StdEyePosition = 5,
    StdTextureFactor = 6,
    StdInverseTransposeWorldMatrix = 7,
    StdNormalizationCubeMap = 8,
    StdLightPosition = 9,
    StdLightRangeValues = 10,
    StdLightMaterialAmbient = 11,
    StdLightMaterialDiffuse = 12,
    StdLightMaterialSpecular = 13,
    StdMaterialDiffuse = 14,
    StdEnvironmentType = 15,
    StdInverseTransposeWorldViewMatrix = 16,
    StdSpecularType = 17,
    StdInverseTransposeViewMatrix = 18,
    StdFogColor = 20,
    StdFogDensity = 21,
    StdFogLinearParameters = 22,
    StdAmbient = 23,
    StdAmbientColor = 24,
    StdLightRange = 25,
    StdLightDirection = 26,
    StdShaderLightParameters = 27,
    StdTime = 28,
    StdProjectionMatrix = 29,
    StdViewMatrix = 30,
    StdDepthBias = 31,
    StdClipPlane = 32,
    StdFogParams = 33,
    StdVariableIdCount = 34
};

// One bound standard variable. The binding keeps the technique's variable alive; a light name in
// its array form points the variable at the binding's own scratch list, so two techniques binding
// one name (the selected and the ambient one) never share a list that the other may reallocate.
struct StandardVariableBinding
{
    StandardVariableBinding(const EffectVariablePtr& pVariable, StandardVariableId id);

    EffectVariablePtr pVariable;
    StandardVariableId id;
    // Array elements handed to the variable; reserved at binding for the most elements any
    // refresh writes, so that refreshes never reallocate it.
    std::vector<D3DXVECTOR4> scratch;
    // More lights than the array holds were reported once; later refreshes clip silently.
    bool bOverflowReported = false;
    // The inverse names keep their last result with the matrices it came from (world, view),
    // so that an object that did not move costs a comparison instead of an inversion. Null for
    // every other name.
    struct TInverseCache
    {
        D3DXMATRIX inputs[2];
        D3DXMATRIX result;
        bool bValid = false;
    };
    std::unique_ptr<TInverseCache> pInverseCache;
};

typedef std::vector<StandardVariableBinding> StandardVariableBindings;

// The name of a standard id; null for 19 and ids outside 0..33.
const char* GetStandardVariableName(StandardVariableId id);
// The standard id of a name (exact case); false for any other name.
bool FindStandardVariableId(const char* szName, StandardVariableId* pId);

// A copy of the first enabled light of the wrapper's light cache, in slot order; false when no
// slot is enabled (pLight untouched).
bool GetFirstEnabledLight(const CDeviceManager* pManager, D3DLIGHT9* pLight);
