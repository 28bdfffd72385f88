/*
 * Holds the start values that CDeviceManager loads into its caches and, where the device differs,
 * sends to the device. The render state and texture stage tables also carry a name and a value
 * kind per row, from which the self test builds its random writes and its log lines. Sampler
 * defaults are a plain array indexed by state type. Two functions handle the exceptions: stage
 * values that depend on the stage number, and a render state whose start value comes from the
 * device. The lookups walk a table from the front and give null for a state without a row.
 */
#include "Graphics/Device/DeviceStateTable.h"

namespace
{
// The bits of 1.0f, exponent field 127 shifted left by 23, because float states are stored and
// sent as DWORDs.
const DWORD One = 0x3F800000;
}

// LoadRenderStates uses the state of each row as an array index, so it must lie below
// RenderStateCount. The table size has to follow the number of rows: with too few rows the rest
// are zero-filled, giving state 0 and a null name. The kind matters only to the self test, but it
// must fit the state or the test writes values the state does not accept. Row order is free as
// long as no state appears twice.
const TRenderStateEntry g_renderStateTable[RenderStateTableSize] = {
    {D3DRS_ZENABLE, 1, "ZEnable", VALUE_BOOL},
    {D3DRS_FILLMODE, D3DFILL_SOLID, "FillMode", VALUE_MODE3},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD, "ShadeMode", VALUE_MODE3},
    {D3DRS_ZWRITEENABLE, 1, "ZWriteEnable", VALUE_BOOL},
    {D3DRS_ALPHATESTENABLE, 0, "AlphaTestEnable", VALUE_BOOL},
    {D3DRS_LASTPIXEL, 1, "LastPixel", VALUE_BOOL},
    {D3DRS_SRCBLEND, D3DBLEND_ONE, "SrcBlend", VALUE_BLEND},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO, "DestBlend", VALUE_BLEND},
    {D3DRS_CULLMODE, D3DCULL_CCW, "CullMode", VALUE_MODE3},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL, "ZFunc", VALUE_CMP},
    {D3DRS_ALPHAREF, 0, "AlphaRef", VALUE_ANY},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS, "AlphaFunc", VALUE_CMP},
    {D3DRS_DITHERENABLE, 0, "DitherEnable", VALUE_BOOL},
    {D3DRS_ALPHABLENDENABLE, 0, "AlphaBlendEnable", VALUE_BOOL},
    {D3DRS_FOGENABLE, 0, "FogEnable", VALUE_BOOL},
    {D3DRS_SPECULARENABLE, 0, "SpecularEnable", VALUE_BOOL},
    {D3DRS_FOGCOLOR, 0, "FogColor", VALUE_ANY},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE, "FogTableMode", VALUE_SMALL},
    {D3DRS_FOGSTART, One, "FogStart", VALUE_FLOAT},
    {D3DRS_FOGEND, One, "FogEnd", VALUE_FLOAT},
    {D3DRS_FOGDENSITY, One, "FogDensity", VALUE_FLOAT},
    {D3DRS_DEPTHBIAS, 0, "DepthBias", VALUE_DEPTHBIAS},
    {D3DRS_RANGEFOGENABLE, 0, "RangeFogEnable", VALUE_BOOL},
    {D3DRS_STENCILENABLE, 0, "StencilEnable", VALUE_BOOL},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP, "StencilFail", VALUE_CMP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP, "StencilZFail", VALUE_CMP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP, "StencilPass", VALUE_CMP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS, "StencilFunc", VALUE_CMP},
    {D3DRS_STENCILREF, 0, "StencilRef", VALUE_ANY},
    {D3DRS_STENCILMASK, 0xFFFFFFFF, "StencilMask", VALUE_ANY},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF, "StencilWriteMask", VALUE_ANY},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF, "TextureFactor", VALUE_ANY},
    {D3DRS_WRAP0, 0, "Wrap0", VALUE_SMALL},
    {D3DRS_WRAP1, 0, "Wrap1", VALUE_SMALL},
    {D3DRS_WRAP2, 0, "Wrap2", VALUE_SMALL},
    {D3DRS_WRAP3, 0, "Wrap3", VALUE_SMALL},
    {D3DRS_WRAP4, 0, "Wrap4", VALUE_SMALL},
    {D3DRS_WRAP5, 0, "Wrap5", VALUE_SMALL},
    {D3DRS_WRAP6, 0, "Wrap6", VALUE_SMALL},
    {D3DRS_WRAP7, 0, "Wrap7", VALUE_SMALL},
    {D3DRS_CLIPPING, 1, "Clipping", VALUE_BOOL},
    {D3DRS_LIGHTING, 1, "Lighting", VALUE_BOOL},
    {D3DRS_AMBIENT, 0, "Ambient", VALUE_ANY},
    {D3DRS_FOGVERTEXMODE, 0, "FogVertexMode", VALUE_SMALL},
    {D3DRS_COLORVERTEX, 1, "ColorVertex", VALUE_BOOL},
    {D3DRS_LOCALVIEWER, 1, "LocalViewer", VALUE_BOOL},
    {D3DRS_NORMALIZENORMALS, 0, "NormalizeNormals", VALUE_BOOL},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1, "DiffuseMaterialSource", VALUE_SMALL},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2, "SpecularMaterialSource", VALUE_SMALL},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL, "AmbientMaterialSource", VALUE_SMALL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL, "EmissiveMaterialSource", VALUE_SMALL},
    {D3DRS_VERTEXBLEND, 0, "VertexBlend", VALUE_SMALL},
    {D3DRS_CLIPPLANEENABLE, 0, "ClipPlaneEnable", VALUE_SMALL},
    {D3DRS_POINTSIZE, One, "PointSize", VALUE_FLOAT},
    {D3DRS_POINTSIZE_MIN, One, "PointSizeMin", VALUE_FLOAT},
    {D3DRS_POINTSPRITEENABLE, 0, "PointSpriteEnable", VALUE_BOOL},
    {D3DRS_POINTSCALEENABLE, 0, "PointScaleEnable", VALUE_BOOL},
    {D3DRS_POINTSCALE_A, One, "PointScaleA", VALUE_FLOAT},
    {D3DRS_POINTSCALE_B, One, "PointScaleB", VALUE_FLOAT},
    {D3DRS_POINTSCALE_C, One, "PointScaleC", VALUE_FLOAT},
    {D3DRS_MULTISAMPLEANTIALIAS, 1, "MultiSampleAntialias", VALUE_BOOL},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF, "MultiSampleMask", VALUE_ANY},
    {D3DRS_PATCHEDGESTYLE, 0, "PatchEdgeStyle", VALUE_BOOL},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE, "DebugMonitorToken", VALUE_BOOL},
    {D3DRS_POINTSIZE_MAX, 0, "PointSizeMax", VALUE_FLOAT},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0, "IndexedVertexBlendEnable", VALUE_BOOL},
    {D3DRS_COLORWRITEENABLE, 15, "ColorWriteEnable", VALUE_SMALL},
    {D3DRS_TWEENFACTOR, 0, "TweenFactor", VALUE_FLOAT},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD, "BlendOp", VALUE_BLENDOP},
};

// For ColorOp, AlphaOp and TexCoordIndex the default column is not what gets loaded:
// GetTextureStageDefault chooses those by stage. A type without a row has no start value, and the
// cache takes whatever the device reports for it.
const TTextureStageStateEntry g_textureStageStateTable[TextureStageStateTableSize] = {
    {D3DTSS_COLOROP, D3DTOP_DISABLE, "ColorOp", VALUE_TOP},
    {D3DTSS_COLORARG1, D3DTA_TEXTURE, "ColorArg1", VALUE_ARG},
    {D3DTSS_COLORARG2, D3DTA_CURRENT, "ColorArg2", VALUE_ARG},
    {D3DTSS_ALPHAOP, D3DTOP_DISABLE, "AlphaOp", VALUE_TOP},
    {D3DTSS_ALPHAARG1, D3DTA_TEXTURE, "AlphaArg1", VALUE_ARG},
    {D3DTSS_ALPHAARG2, D3DTA_CURRENT, "AlphaArg2", VALUE_ARG},
    {D3DTSS_BUMPENVMAT00, 0, "BumpEnvMat00", VALUE_FLOAT},
    {D3DTSS_BUMPENVMAT01, 0, "BumpEnvMat01", VALUE_FLOAT},
    {D3DTSS_BUMPENVMAT10, 0, "BumpEnvMat10", VALUE_FLOAT},
    {D3DTSS_BUMPENVMAT11, 0, "BumpEnvMat11", VALUE_FLOAT},
    {D3DTSS_TEXCOORDINDEX, 0, "TexCoordIndex", VALUE_INDEX},
    {D3DTSS_BUMPENVLSCALE, 0, "BumpEnvLScale", VALUE_FLOAT},
    {D3DTSS_BUMPENVLOFFSET, 0, "BumpEnvLOffset", VALUE_FLOAT},
    {D3DTSS_TEXTURETRANSFORMFLAGS, 0, "TextureTransformFlags", VALUE_ARG},
    {D3DTSS_COLORARG0, D3DTA_CURRENT, "ColorArg0", VALUE_ARG},
    {D3DTSS_ALPHAARG0, D3DTA_CURRENT, "AlphaArg0", VALUE_ARG},
    {D3DTSS_RESULTARG, D3DTA_CURRENT, "ResultArg", VALUE_ARG},
};

// The position is the D3DSAMPLERSTATETYPE value, from ADDRESSU at 1 to DMAPOFFSET at 13, so the
// order must follow that enumeration. Slot 0 only keeps the index direct; LoadSamplerStates starts
// copying at ADDRESSU. The same values go to every sampler.
const DWORD g_samplerStateDefaults[CDeviceManager::SamplerStateTypeCount] = {
    0,                // no state
    D3DTADDRESS_WRAP, // ADDRESSU
    D3DTADDRESS_WRAP, // ADDRESSV
    D3DTADDRESS_WRAP, // ADDRESSW
    0,                // BORDERCOLOR
    D3DTEXF_POINT,    // MAGFILTER
    D3DTEXF_POINT,    // MINFILTER
    D3DTEXF_NONE,     // MIPFILTER
    0,                // MIPMAPLODBIAS
    0,                // MAXMIPLEVEL
    1,                // MAXANISOTROPY: an integer state; the bit pattern of 1.0 would ask for the maximum
    0,                // SRGBTEXTURE
    0,                // ELEMENTINDEX
    0,                // DMAPOFFSET
};

// Start value of one type on one stage. Stage 0 draws and the later stages are off, and each stage
// reads the texture coordinate set of its own number, so stage 3 gets 3.
DWORD GetTextureStageDefault(DWORD dwStage, const TTextureStageStateEntry& entry)
{
    switch (entry.type)
    {
    // On stage 0, with the table's arguments, this multiplies the texture by the current colour,
    // which at the first stage is the diffuse colour. Direct3D stops at the first stage whose
    // colour operation is disabled, so stage 1 ends the chain until someone enables it.
    case D3DTSS_COLOROP: return dwStage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    case D3DTSS_ALPHAOP: return dwStage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    case D3DTSS_TEXCOORDINDEX: return dwStage;
    default: return entry.dwDefault;
    }
}

// POINTSIZE_MAX is 0.0 in the table, but a device given 0.0 clamps every point to one pixel, so
// sized points and sprites that do not set it themselves would shrink: the device keeps its own
// maximum (64.0 by the book, 255.0 on Wine) and the cache reads it.
bool StartsWithDeviceValue(D3DRENDERSTATETYPE state)
{
    // True makes LoadRenderStates treat the table value as a placeholder: the cache first gets 0,
    // then the device's answer, such as 0x42800000 for 64.0. If the device gives no answer, the 0
    // stays in the cache and is not sent.
    return state == D3DRS_POINTSIZE_MAX;
}

// The result points into the constant table, so it stays valid and must not be freed. A state
// without a row gives null, which the caller has to check.
const TRenderStateEntry* FindRenderStateEntry(D3DRENDERSTATETYPE state)
{
    for (const TRenderStateEntry& entry : g_renderStateTable)
        if (entry.state == state)
            return &entry;
    return nullptr;
}

// Looks up by type alone, so the row's dwDefault is not yet the start value of a given stage;
// GetTextureStageDefault turns the row and a stage into that.
const TTextureStageStateEntry* FindTextureStageStateEntry(D3DTEXTURESTAGESTATETYPE type)
{
    for (const TTextureStageStateEntry& entry : g_textureStageStateTable)
        if (entry.type == type)
            return &entry;
    return nullptr;
}
