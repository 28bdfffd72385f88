// The render, texture-stage and sampler states the wrapper knows, with the values it gives a
// freshly created or reset device, and the names of the first two kinds for the self test.
// Private to the render device wrapper; the tables are constant, so lookups need no set-up.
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

// The defaults of COLOROP, ALPHAOP and TEXCOORDINDEX depend on the stage: see
// GetTextureStageDefault.
struct TTextureStageStateEntry
{
    D3DTEXTURESTAGESTATETYPE type;
    DWORD dwDefault;
    const char* szName;
    EStateValueKind kind;
};

const unsigned RenderStateTableSize = 69;
const unsigned TextureStageStateTableSize = 17;

extern const TRenderStateEntry g_renderStateTable[RenderStateTableSize];
extern const TTextureStageStateEntry g_textureStageStateTable[TextureStageStateTableSize];
// Every sampler starts with these, indexed by D3DSAMPLERSTATETYPE; type 0 is no state and is not
// part of the start state.
extern const DWORD g_samplerStateDefaults[CDeviceManager::SamplerStateTypeCount];

// The start value of a table type on one stage.
DWORD GetTextureStageDefault(DWORD dwStage, const TTextureStageStateEntry& entry);

// Whether a table state starts with the device's own value rather than the table's.
bool StartsWithDeviceValue(D3DRENDERSTATETYPE state);

// The table entry of a state, or null for a state outside the table.
const TRenderStateEntry* FindRenderStateEntry(D3DRENDERSTATETYPE state);
const TTextureStageStateEntry* FindTextureStageStateEntry(D3DTEXTURESTAGESTATETYPE type);
