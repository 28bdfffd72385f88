// The render and texture-stage states the wrapper knows by name, with the values it takes a
// freshly created or reset device to have. Private to the render device wrapper.
#pragma once

#include "Engine/DeviceManager.h"

#include <d3d9.h>

enum EStateValueKind
{
    VALUE_BOOL,      // 0 or 1
    VALUE_MODE3,     // fill, shade and cull modes: 1 to 3
    VALUE_BLEND,     // blend factors: 1 to 13
    VALUE_CMP,       // comparison functions and stencil operations: 1 to 8
    VALUE_BLENDOP,   // 1 to 5
    VALUE_DEPTHBIAS, // 0 to 16
    VALUE_FLOAT,     // 0.0 to 1.0 as float bits
    VALUE_ANY,       // colours, masks, reference values
    VALUE_SMALL,     // small enumerations: 0 to 3
    VALUE_TOP,       // texture operations: 1 to 24
    VALUE_ARG,       // texture arguments, transform flags, result argument: 0 to 4
    VALUE_INDEX,     // texture coordinate index: 0 to 7
};

struct TRenderStateEntry
{
    D3DRENDERSTATETYPE state;
    DWORD dwDefault;
    const char* szName;
    EStateValueKind kind;
};

struct TTextureStageStateEntry
{
    D3DTEXTURESTAGESTATETYPE type;
    const char* szName;
    EStateValueKind kind;
};

extern const TRenderStateEntry g_renderStateTable[69];
extern const TTextureStageStateEntry g_textureStageStateTable[17];
