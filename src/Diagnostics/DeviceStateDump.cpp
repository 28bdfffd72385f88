/*
 * Turns Direct3D 9 device state into readable text and writes a snapshot of it into a folder.
 * Tables pair each state number with a name and a value kind, and the kind decides whether a DWORD
 * is formatted directly or looked up in a list of names. The name and value functions need only
 * numbers, while the Read functions fetch the value from a device first. DumpDeviceState walks the
 * render state and texture stage tables through the Read functions, then adds matrices, bound
 * textures, material and shader pointers. The sampler table serves only the sampler name and value
 * functions.
 */
#include "Engine/DeviceStateDump.h"

#include "Engine/DeviceManager.h"

#include <d3dx9.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// One row of a value list: a number as Direct3D stores it and the text printed for it.
struct TName
{
    DWORD value;
    const char* szText;
};

// Tells ValueText how to print a state's DWORD. KindBool, KindHex and KindFloat are formatted
// there directly; every other kind needs a case in ValueTable, or all its values come out as empty
// text.
enum EValueKind
{
    KindBool,
    KindFill,
    KindShade,
    KindBlend,
    KindCull,
    KindCompare,
    KindFog,
    KindStencilOp,
    KindMaterialSource,
    KindVertexBlend,
    KindPatchEdge,
    KindBlendOp,
    // Serves colours, masks and plain numbers alike, none of which has a list of names.
    KindHex,
    // For states whose DWORD carries the bit pattern of a float.
    KindFloat,
    KindTextureOp,
    KindTextureArg,
    KindTransformFlags,
    KindAddress,
    KindFilter,
};

// A state number means something only together with its table: 1 is ColorOp among the texture
// stage states but AddressU among the sampler states.
struct TState
{
    DWORD state;
    const char* szName;
    EValueKind kind;
};

// The row order is the order of lines in RenderStates.txt, and also the index that
// GetDumpedRenderState takes. A new row needs no other change, as long as its kind already exists.
const TState c_renderStates[] = {
    {D3DRS_ZENABLE, "ZEnable", KindBool},
    {D3DRS_FILLMODE, "FillMode", KindFill},
    {D3DRS_SHADEMODE, "ShadeMode", KindShade},
    {D3DRS_ZWRITEENABLE, "ZWriteEnable", KindBool},
    {D3DRS_ALPHATESTENABLE, "AlphaTestEnable", KindBool},
    {D3DRS_LASTPIXEL, "LastPixel", KindBool},
    {D3DRS_SRCBLEND, "SrcBlend", KindBlend},
    {D3DRS_DESTBLEND, "DestBlend", KindBlend},
    {D3DRS_CULLMODE, "CullMode", KindCull},
    {D3DRS_ZFUNC, "ZFunc", KindCompare},
    {D3DRS_ALPHAREF, "AlphaRef", KindHex},
    {D3DRS_ALPHAFUNC, "AlphaFunc", KindCompare},
    {D3DRS_DITHERENABLE, "DitherEnable", KindBool},
    {D3DRS_ALPHABLENDENABLE, "AlphaBlendEnable", KindBool},
    {D3DRS_FOGENABLE, "FogEnable", KindBool},
    {D3DRS_SPECULARENABLE, "SpecularEnable", KindBool},
    {D3DRS_FOGCOLOR, "FogColor", KindHex},
    {D3DRS_FOGTABLEMODE, "FogTableMode", KindFog},
    {D3DRS_FOGSTART, "FogStart", KindFloat},
    {D3DRS_FOGEND, "FogEnd", KindFloat},
    {D3DRS_FOGDENSITY, "FogDensity", KindFloat},
    {D3DRS_DEPTHBIAS, "DepthBias", KindHex},
    {D3DRS_RANGEFOGENABLE, "RangeFogEnable", KindBool},
    {D3DRS_STENCILENABLE, "StencilEnable", KindBool},
    {D3DRS_STENCILFAIL, "StencilFail", KindStencilOp},
    {D3DRS_STENCILZFAIL, "StencilZFail", KindStencilOp},
    {D3DRS_STENCILPASS, "StencilPass", KindStencilOp},
    {D3DRS_STENCILFUNC, "StencilFunc", KindCompare},
    {D3DRS_STENCILREF, "StencilRef", KindHex},
    {D3DRS_STENCILMASK, "StencilMask", KindHex},
    {D3DRS_STENCILWRITEMASK, "StencilWriteMask", KindHex},
    {D3DRS_TEXTUREFACTOR, "TextureFactor", KindHex},
    {D3DRS_WRAP0, "Wrap0", KindHex},
    {D3DRS_WRAP1, "Wrap1", KindHex},
    {D3DRS_WRAP2, "Wrap2", KindHex},
    {D3DRS_WRAP3, "Wrap3", KindHex},
    {D3DRS_WRAP4, "Wrap4", KindHex},
    {D3DRS_WRAP5, "Wrap5", KindHex},
    {D3DRS_WRAP6, "Wrap6", KindHex},
    {D3DRS_WRAP7, "Wrap7", KindHex},
    {D3DRS_CLIPPING, "Clipping", KindBool},
    {D3DRS_LIGHTING, "Lighting", KindBool},
    {D3DRS_AMBIENT, "Ambient", KindHex},
    {D3DRS_FOGVERTEXMODE, "FogVertexMode", KindFog},
    {D3DRS_COLORVERTEX, "ColorVertex", KindBool},
    {D3DRS_LOCALVIEWER, "LocalViewer", KindBool},
    {D3DRS_NORMALIZENORMALS, "NormalizeNormals", KindBool},
    {D3DRS_DIFFUSEMATERIALSOURCE, "DiffuseMaterialSource", KindMaterialSource},
    {D3DRS_SPECULARMATERIALSOURCE, "SpecularMaterialSource", KindMaterialSource},
    {D3DRS_AMBIENTMATERIALSOURCE, "AmbientMaterialSource", KindMaterialSource},
    {D3DRS_EMISSIVEMATERIALSOURCE, "EmissiveMaterialSource", KindMaterialSource},
    {D3DRS_VERTEXBLEND, "VertexBlend", KindVertexBlend},
    {D3DRS_CLIPPLANEENABLE, "ClipPlaneEnable", KindBool},
    {D3DRS_POINTSIZE, "PointSize", KindFloat},
    {D3DRS_POINTSIZE_MIN, "PointSizeMin", KindFloat},
    {D3DRS_POINTSPRITEENABLE, "PointSpriteEnable", KindBool},
    {D3DRS_POINTSCALEENABLE, "PointScaleEnable", KindBool},
    {D3DRS_POINTSCALE_A, "PointScaleA", KindFloat},
    {D3DRS_POINTSCALE_B, "PointScaleB", KindFloat},
    {D3DRS_POINTSCALE_C, "PointScaleC", KindFloat},
    {D3DRS_MULTISAMPLEANTIALIAS, "MultisampleAntialias", KindBool},
    {D3DRS_MULTISAMPLEMASK, "MustisampleMask", KindHex},
    {D3DRS_PATCHEDGESTYLE, "PatchEdgeStyle", KindPatchEdge},
    {D3DRS_DEBUGMONITORTOKEN, "DebugMonitorToken", KindBool},
    {D3DRS_POINTSIZE_MAX, "PointSizeMax", KindFloat},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "IndexedVertexBlendEnable", KindBool},
    {D3DRS_COLORWRITEENABLE, "ColorWriteEnable", KindBool},
    {D3DRS_TWEENFACTOR, "TweenFactor", KindFloat},
    {D3DRS_BLENDOP, "BlendOp", KindBlendOp},
};

// DumpDeviceState writes this whole table once for each of the eight stages.
const TState c_textureStageStates[] = {
    {D3DTSS_COLOROP, "ColorOp", KindTextureOp},
    {D3DTSS_COLORARG1, "ColorArg1", KindTextureArg},
    {D3DTSS_COLORARG2, "ColorArg2", KindTextureArg},
    {D3DTSS_ALPHAOP, "AlphaOp", KindTextureOp},
    {D3DTSS_ALPHAARG1, "AlphaArg1", KindTextureArg},
    {D3DTSS_ALPHAARG2, "AlphaArg2", KindTextureArg},
    {D3DTSS_BUMPENVMAT00, "BumpenvMat00", KindFloat},
    {D3DTSS_BUMPENVMAT01, "BumpenvMat01", KindFloat},
    {D3DTSS_BUMPENVMAT10, "BumpenvMat10", KindFloat},
    {D3DTSS_BUMPENVMAT11, "BumpenvMat11", KindFloat},
    {D3DTSS_TEXCOORDINDEX, "TexcoordIndex", KindHex},
    {D3DTSS_BUMPENVLSCALE, "BumpenvScale", KindFloat},
    {D3DTSS_BUMPENVLOFFSET, "BumpenvLoffSet", KindFloat},
    {D3DTSS_TEXTURETRANSFORMFLAGS, "TextureTransformFlags", KindTransformFlags},
    {D3DTSS_COLORARG0, "ColorArg0", KindTextureArg},
    {D3DTSS_ALPHAARG0, "AlphaArg0", KindTextureArg},
    {D3DTSS_RESULTARG, "ResultArg", KindTextureArg},
};

// Sampler states are a set of their own in Direct3D 9, apart from the texture stage states, so
// they need a separate table.
const TState c_samplerStates[] = {
    {D3DSAMP_ADDRESSU, "AddressU", KindAddress},     {D3DSAMP_ADDRESSV, "AddressV", KindAddress},
    {D3DSAMP_ADDRESSW, "AddressW", KindAddress},     {D3DSAMP_BORDERCOLOR, "BorderColor", KindHex},
    {D3DSAMP_MAGFILTER, "MagFilter", KindFilter},    {D3DSAMP_MINFILTER, "MinFilter", KindFilter},
    {D3DSAMP_MIPFILTER, "MipFilter", KindFilter},    {D3DSAMP_MIPMAPLODBIAS, "MipMapLodBias", KindFloat},
    {D3DSAMP_MAXMIPLEVEL, "MaxMipLevel", KindHex},   {D3DSAMP_MAXANISOTROPY, "MaxAnisotropy", KindHex},
};

// Value tables, built at each use: a dump is a debugging action.
std::vector<TName> ValueTable(EValueKind kind)
{
    // The numbers are written out and have to agree with Direct3D's own enumerations. Some of
    // those start at 0 and others at 1, so a value cannot serve as an index into its list.
    switch (kind)
    {
    case KindFill: return {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
    case KindShade: return {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
    case KindBlend:
        return {{1, "Zero"},         {2, "One"},          {3, "SrcColor"},      {4, "InvSrcColor"}, {5, "SrcAlpha"},
                {6, "InvSrcAlpha"},  {7, "DestAlpha"},    {8, "InvDestAlpha"},  {9, "DestColor"}, {10, "InvDestColor"},
                {11, "SrcAlphaSat"}, {12, "BothSrcAlpha"}, {13, "BothInvSrcAlpha"}};
    // Front and Back are the texts for D3DCULL_CW (2) and D3DCULL_CCW (3).
    case KindCull: return {{1, "None"}, {2, "Front"}, {3, "Back"}};
    case KindCompare:
        return {{1, "Never"},   {2, "Less"},     {3, "Equal"},        {4, "LessEqual"},
                {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
    case KindFog: return {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
    case KindStencilOp:
        return {{1, "Keep"}, {2, "Zero"}, {3, "Replace"}, {4, "IncrSat"},
                {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"}, {8, "Decr"}};
    case KindMaterialSource: return {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
    // The numbers jump here: tweening is 255 and blending with no stored weights is 256, which is
    // why the rows are searched by value.
    case KindVertexBlend:
        return {{0, "Disable"}, {1, "1Weights"}, {2, "2Weights"}, {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}};
    case KindPatchEdge: return {{0, "Discrete"}, {1, "Continuous"}};
    case KindBlendOp: return {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};
    case KindTextureOp:
        return {{1, "Disable"},
                {2, "SelectArg1"},
                {3, "SelectArg2"},
                {4, "Modulate"},
                {5, "Modulate2x"},
                {6, "Modulate4x"},
                {7, "Add"},
                {8, "AddSigned"},
                {9, "AddSigned2x"},
                {10, "Subtract"},
                {11, "AddSmooth"},
                {12, "BlendDiffuseAlpha"},
                {13, "BlendTextureAlpha"},
                {14, "BlendFactorAlpha"},
                {15, "BlendTextureAlphaPM"},
                {16, "BlendCurrentAlpha"},
                {17, "Premodulate"},
                {18, "ModulateAlpha_AddColor"},
                {19, "ModulateAlpha_AddAlpha"},
                {20, "ModulateInvAlpha_AddColor"},
                {21, "ModulateInvColor_AddAlpha"},
                {22, "BumpenvMap"},
                {23, "BumpenvMapLuminance"},
                {24, "DotProduct3"},
                {25, "MultiplyAdd"},
                {26, "Lerp"}};
    case KindTextureArg:
        return {{0, "Diffuse"}, {1, "Current"},     {2, "Texture"},     {3, "TFactor"},       {4, "Specular"},
                {5, "Temp"},    {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}};
    case KindTransformFlags:
        return {{0, "Disable"}, {1, "Count1"}, {2, "Count2"}, {3, "Count3"}, {4, "Count4"}, {256, "Projected"}};
    case KindAddress: return {{1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}};
    case KindFilter: return {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}};
    // The directly formatted kinds have no list; ValueText deals with them before it asks for one.
    default: return {};
    }
}

// Returns an empty string when a listed kind has no row for the value. The local buffer is copied
// into the returned string, so nothing points at it afterwards.
std::string ValueText(EValueKind kind, DWORD value)
{
    char buffer[64];
    switch (kind)
    {
    // Any nonzero value counts as True, so 2 reads the same as 1.
    case KindBool: return value != 0 ? "True" : "False";
    case KindHex:
        // Always eight digits, padded with zeros: 255 becomes 0x000000ff.
        std::snprintf(buffer, sizeof(buffer), "0x%08x", unsigned(value));
        return buffer;
    case KindFloat:
    {
        float f;
        // Copies the bits instead of converting the number: 0x3f800000 becomes 1.000000, where a
        // cast would give 1065353216. The longest result, for the largest negative float, is 47
        // characters and fits the buffer.
        std::memcpy(&f, &value, sizeof(f));
        std::snprintf(buffer, sizeof(buffer), "%f", double(f));
        return buffer;
    }
    default:
        // The list is a temporary that lives until the loop ends, and the text found in it is
        // copied into the returned string.
        for (const TName& name : ValueTable(kind))
            if (name.value == value)
                return name.szText;
        return std::string();
    }
}

// The array size is deduced, so the tables may differ in length without a count being passed
// along. The result points into a constant table and stays valid; it is null for a number that has
// no row.
template <size_t N>
const TState* FindState(const TState (&table)[N], DWORD state)
{
    for (const TState& entry : table)
        if (entry.state == state)
            return &entry;
    return nullptr;
}

// Keeps the number in the text, so an unknown state can still be told apart: 999 gives "Undefined:
// 999". Even the largest 32-bit number needs only 22 of the 32 bytes, terminator included.
std::string Undefined(DWORD state)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "Undefined: %u", unsigned(state));
    return buffer;
}

// Text files in text mode: lines end with CR LF.
FILE* OpenText(const std::string& strFolder, const char* szName)
{
    // Replaces an existing file of that name. The result is null if the file cannot be opened, so
    // callers test it and leave out just that file.
    return std::fopen((strFolder + "\\" + szName).c_str(), "wt");
}

// One text line per matrix row. With Direct3D's row vectors, the translation of a world matrix is
// therefore in the fourth line.
void WriteMatrix(FILE* pFile, const D3DXMATRIX& m)
{
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
            std::fprintf(pFile, "%f ", double(m.m[row][column]));
        std::fprintf(pFile, "\n");
    }
}

// Takes over the caller's reference and releases it, so the surface must not be used after the
// call. A null surface is passed over. The result of saving is not checked, so a surface that
// cannot be saved just leaves no file.
void SaveSurface(const std::string& strPath, IDirect3DSurface9* pSurface)
{
    if (!pSurface)
        return;
    D3DXSaveSurfaceToFileA(strPath.c_str(), D3DXIFF_BMP, pSurface, nullptr, nullptr);
    pSurface->Release();
}

// Writes every mip level of each texture it reaches as a bitmap. Level 2 of a plain texture in
// stage 0 becomes Texture_0_2.bmp; for a cube texture the face comes in between, as in
// Texture_0_PosX_2.bmp.
void SaveTextures(IDirect3DDevice9* pDevice, const std::string& strFolder)
{
    // In the order of D3DCUBEMAP_FACES, because the loop below uses the same number for the face
    // and for its name.
    static const char* const faces[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        IDirect3DBaseTexture9* pTexture = nullptr;
        pDevice->GetTexture(stage, &pTexture);
        // The first stage without a texture ends the whole loop, not just its own turn.
        if (!pTexture)
            break;
        const std::string strPrefix = strFolder + "\\Texture_" + std::to_string(stage) + "_";
        const DWORD levels = pTexture->GetLevelCount();
        // The type decides which interface the base pointer may be cast to. A volume texture
        // matches neither branch, so no files are written for it.
        const D3DRESOURCETYPE type = pTexture->GetType();
        for (DWORD level = 0; level < levels; ++level)
        {
            if (type == D3DRTYPE_TEXTURE)
            {
                // Starts as null, so if the level cannot be fetched SaveSurface has nothing to
                // save or release.
                IDirect3DSurface9* pSurface = nullptr;
                static_cast<IDirect3DTexture9*>(pTexture)->GetSurfaceLevel(level, &pSurface);
                SaveSurface(strPrefix + std::to_string(level) + ".bmp", pSurface);
            }
            else if (type == D3DRTYPE_CUBETEXTURE)
                for (int face = 0; face < 6; ++face)
                {
                    IDirect3DSurface9* pSurface = nullptr;
                    static_cast<IDirect3DCubeTexture9*>(pTexture)->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level,
                                                                                     &pSurface);
                    SaveSurface(strPrefix + faces[face] + "_" + std::to_string(level) + ".bmp", pSurface);
                }
        }
        // GetTexture added a reference. Without this release the texture would stay alive after
        // its owner let go of it.
        pTexture->Release();
    }
}
}

// An unknown number still gives a text that can be printed, built by Undefined.
std::string RenderStateName(DWORD state)
{
    const TState* pState = FindState(c_renderStates, state);
    return pState ? pState->szName : Undefined(state);
}

// The state picks the kind and the kind picks the text. An empty result can mean either that the
// state is not in the table or that its value has no name.
std::string RenderStateValueText(DWORD state, DWORD value)
{
    const TState* pState = FindState(c_renderStates, state);
    return pState ? ValueText(pState->kind, value) : std::string();
}

std::string TextureStageStateName(DWORD type)
{
    const TState* pState = FindState(c_textureStageStates, type);
    return pState ? pState->szName : Undefined(type);
}

// The type must be a D3DTSS number. The stage plays no part, since a value reads the same in all
// of them.
std::string TextureStageStateValueText(DWORD type, DWORD value)
{
    const TState* pState = FindState(c_textureStageStates, type);
    return pState ? ValueText(pState->kind, value) : std::string();
}

std::string SamplerStateName(DWORD type)
{
    const TState* pState = FindState(c_samplerStates, type);
    return pState ? pState->szName : Undefined(type);
}

// For an unknown type this gives the "Undefined" text, where the render state and texture stage
// versions give an empty string.
std::string SamplerStateValueText(DWORD type, DWORD value)
{
    const TState* pState = FindState(c_samplerStates, type);
    return pState ? ValueText(pState->kind, value) : Undefined(type);
}

// The cases from 256 on are the world matrices, which Direct3D numbers from there, so D3DTS_WORLD
// itself gives "World". Unknown numbers give a plain "Undefined" without the number.
std::string TransformName(DWORD type)
{
    switch (type)
    {
    case D3DTS_VIEW: return "View";
    case D3DTS_PROJECTION: return "Projection";
    case 256: return "World";
    case 257: return "World1";
    case 258: return "World2";
    case 259: return "World3";
    default:
        // The eight texture transforms have consecutive numbers from D3DTS_TEXTURE0 (16), so 18
        // gives "Texture2".
        if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7)
            return "Texture" + std::to_string(type - D3DTS_TEXTURE0);
        return "Undefined";
    }
}

// Takes the 16 values in memory order and puts four on a line, with commas between them.
std::string MatrixToText(const float values[16])
{
    std::string strText;
    char buffer[64];
    for (int i = 0; i < 16; ++i)
    {
        std::snprintf(buffer, sizeof(buffer), "%f", double(values[i]));
        strText += buffer;
        // A line ends after values 3, 7, 11 and 15, so the text also closes with a line break.
        strText += i % 4 == 3 ? "\n" : ", ";
    }
    return strText;
}

// The value starts at 0, so if the device refuses the query and writes nothing, the text is the
// one for 0.
std::string ReadRenderStateText(IDirect3DDevice9* pDevice, DWORD state)
{
    DWORD value = 0;
    pDevice->GetRenderState(D3DRENDERSTATETYPE(state), &value);
    return RenderStateValueText(state, value);
}

// The stage is the texture stage's index and the type a D3DTSS number; both are DWORDs, so the
// compiler will not notice if they are swapped.
std::string ReadTextureStageStateText(IDirect3DDevice9* pDevice, DWORD stage, DWORD type)
{
    DWORD value = 0;
    pDevice->GetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(type), &value);
    return TextureStageStateValueText(type, value);
}

// Follows the table by itself when rows are added or removed. With GetDumpedRenderState it lets
// callers walk the same states as the dump without seeing the table.
unsigned GetDumpedRenderStateCount()
{
    return unsigned(sizeof(c_renderStates) / sizeof(c_renderStates[0]));
}

// An index past the end gives 0, which no row of the table uses as its state number.
DWORD GetDumpedRenderState(unsigned uIndex)
{
    return uIndex < GetDumpedRenderStateCount() ? c_renderStates[uIndex].state : 0;
}

// Keeps ASCII letters, digits, spaces, underscores, hyphens and dots, and turns every other
// character into an underscore. The length does not change, and an empty name stays empty. "Level
// 1/Boss" becomes "Level 1_Boss".
std::string MakeSafeFolderName(const std::string& strName)
{
    std::string strSafe = strName;
    for (char& c : strSafe)
    {
        // isalnum is undefined for negative values, which a plain char can hold for characters
        // beyond ASCII.
        const unsigned char u = static_cast<unsigned char>(c);
        // The 0x80 limit keeps the result independent of the locale, which may count accented
        // letters as alphanumeric.
        if (!(std::isalnum(u) && u < 0x80) && c != ' ' && c != '_' && c != '-' && c != '.')
            c = '_';
    }
    // Each pass replaces the first dot of a pair and searches again from the start, so runs are
    // dealt with too: "..." becomes "_.." and then "__.". Every pass removes a dot, so the loop
    // ends, and no ".." is left to name a parent folder.
    for (size_t pos = strSafe.find(".."); pos != std::string::npos; pos = strSafe.find(".."))
        strSafe[pos] = '_';
    return strSafe;
}

// Only reads from the device and gives back each reference it obtains. Every file is opened on its
// own, so one that fails does not stop the rest. Without a device nothing happens, and not even
// the folder is created.
void DumpDeviceState(const std::string& strFolder)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    if (!pDevice)
        return;
    // Creates only the last folder of the path, so its parent must exist. A folder that is already
    // there does no harm: the call fails, the result is not used, and files of the same names are
    // replaced.
    CreateDirectoryA(strFolder.c_str(), nullptr);

    if (FILE* pFile = OpenText(strFolder, "RenderStates.txt"))
    {
        for (const TState& state : c_renderStates)
            std::fprintf(pFile, "%s = %s\n", state.szName, ReadRenderStateText(pDevice, state.state).c_str());
        std::fclose(pFile);
    }
    if (FILE* pFile = OpenText(strFolder, "TextureStageStates.txt"))
    {
        for (DWORD stage = 0; stage < 8; ++stage)
        {
            std::fprintf(pFile, "Stage: %u\n", unsigned(stage));
            for (const TState& state : c_textureStageStates)
                std::fprintf(pFile, "\t%s = %s\n", state.szName,
                             ReadTextureStageStateText(pDevice, stage, state.state).c_str());
        }
        std::fclose(pFile);
    }
    if (FILE* pFile = OpenText(strFolder, "Matrices.txt"))
    {
        std::fprintf(pFile, "World:\n");
        // The matrices come from the device manager, not from the device as the render states do.
        WriteMatrix(pFile, *pManager->GetTransform(D3DTS_WORLD));
        std::fprintf(pFile, "View:\n");
        WriteMatrix(pFile, *pManager->GetTransform(D3DTS_VIEW));
        std::fprintf(pFile, "Projections:\n");
        WriteMatrix(pFile, *pManager->GetTransform(D3DTS_PROJECTION));
        // The texture transforms are numbered in sequence, so adding i reaches each of them; they
        // are labelled Texture00 to Texture07.
        for (int i = 0; i < 8; ++i)
        {
            std::fprintf(pFile, "Texture%02i:\n", i);
            WriteMatrix(pFile, *pManager->GetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i)));
        }
        std::fclose(pFile);
    }
    SaveTextures(pDevice, strFolder);
    if (FILE* pFile = OpenText(strFolder, "Material.txt"))
    {
        // Zeroed first, so if GetMaterial fails without writing, the file shows zeros instead of
        // stray memory.
        D3DMATERIAL9 material = {};
        pDevice->GetMaterial(&material);
        // The colour members are references into material, so this array must not outlive it. The
        // row order is the order in the file.
        const struct
        {
            const char* szName;
            const D3DCOLORVALUE& colour;
        } colours[] = {{"Ambient", material.Ambient},
                       {"Diffuse", material.Diffuse},
                       {"Emissive", material.Emissive},
                       {"Specular", material.Specular}};
        for (const auto& entry : colours)
            std::fprintf(pFile, "%s: R:%f G:%f B:%f A:%f\n", entry.szName, double(entry.colour.r),
                         double(entry.colour.g), double(entry.colour.b), double(entry.colour.a));
        std::fprintf(pFile, "Power: %f\n", double(material.Power));
        std::fclose(pFile);
    }
    if (FILE* pFile = OpenText(strFolder, "Shaders.txt"))
    {
        // Both start as null and stay so when no shader is set, as with the fixed-function
        // pipeline.
        IDirect3DVertexShader9* pVertexShader = nullptr;
        IDirect3DPixelShader9* pPixelShader = nullptr;
        pDevice->GetVertexShader(&pVertexShader);
        pDevice->GetPixelShader(&pPixelShader);
        // Just the addresses are written, not the shader code: enough to see whether a shader was
        // set, or whether two dumps from one run had the same one.
        std::fprintf(pFile, "VertexShader: 0x%p\n", static_cast<void*>(pVertexShader));
        std::fprintf(pFile, "PixelShader: 0x%p\n", static_cast<void*>(pPixelShader));
        std::fclose(pFile);
        // The getters added a reference to each shader they returned, which has to be given back.
        // They run only once the file is open, so a failed open leaves nothing to release.
        if (pVertexShader)
            pVertexShader->Release();
        if (pPixelShader)
            pPixelShader->Release();
    }
}
