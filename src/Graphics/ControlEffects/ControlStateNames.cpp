/*
 * Translates the words of effect texts into Direct3D 9 state numbers and values by linear search
 * through fixed tables. A parser first finds which state a word names through one of the three
 * state lookups, then passes that state's number to FindStateValue to read the value word. Keys
 * are upper case and compared exactly, so callers convert first. The lookups return false and
 * leave the output alone when a word is unknown.
 */
#include "Engine/ControlStateNames.h"

#include <cstring>

// Keys are the D3DRS_ names without the prefix. The count is fixed by the array type: too few
// entries would leave a null szName at the end for FindName to compare against.
const StateNameEntry g_RenderStateNames[RenderStateNameCount] = {
    {"ZENABLE", 7},          {"ZWRITEENABLE", 14},  {"ALPHATESTENABLE", 15}, {"SRCBLEND", 19},
    {"DESTBLEND", 20},       {"CULLMODE", 22},      {"ZFUNC", 23},           {"ALPHAFUNC", 25},
    {"ALPHABLENDENABLE", 27}, {"SPECULARENABLE", 29}, {"DEPTHBIAS", 195},     {"RANGEFOGENABLE", 48},
    {"TEXTUREFACTOR", 60},   {"WRAP0", 128},        {"WRAP1", 129},          {"WRAP2", 130},
    {"CLIPPING", 136},       {"LIGHTING", 137},     {"AMBIENT", 139},        {"BLENDOP", 171},
};

const StateNameEntry g_TextureStageStateNames[TextureStageStateNameCount] = {
    {"COLOROP", 1},   {"COLORARG0", 26}, {"COLORARG1", 2},      {"COLORARG2", 3},
    {"ALPHAOP", 4},   {"ALPHAARG1", 5},  {"ALPHAARG2", 6},      {"TEXCOORDINDEX", 11},
    {"TEXTURETRANSFORMFLAGS", 24},
};

const StateNameEntry g_SamplerStateNames[SamplerStateNameCount] = {
    {"ADDRESSU", 1},  {"ADDRESSV", 2},  {"ADDRESSW", 3},      {"BORDERCOLOR", 4}, {"MAGFILTER", 5},
    {"MINFILTER", 6}, {"MIPFILTER", 7}, {"MIPMAPLODBIAS", 8}, {"MAXMIPLEVEL", 9}, {"MAXANISOTROPY", 10},
};

#define BOOLEANS(n) {"TRUE", n, 1}, {"FALSE", n, 0}
#define BLENDS(n)                                                                                    \
    {"ZERO", n, 1}, {"ONE", n, 2}, {"SRCCOLOR", n, 3}, {"INVSRCCOLOR", n, 4}, {"SRCALPHA", n, 5},    \
        {"INVSRCALPHA", n, 6}, {"DESTALPHA", n, 7}, {"INVDESTALPHA", n, 8}, {"DESTCOLOR", n, 9},     \
        {"INVDESTCOLOR", n, 10}, {"SRCALPHASAT", n, 11}, {"BOTHSRCALPHA", n, 12}, {"BOTHINVSRCALPHA", n, 13}
#define FILTERS(n) {"NONE", n, 0}, {"POINT", n, 1}, {"LINEAR", n, 2}, {"ANISOTROPIC", n, 3}

// A state of -1 fits any state. The first match wins, so a special case must stand before its
// general one: DISABLE is 0 for state 24 but 1 elsewhere. The column mixes render, stage and
// sampler numbers, so 7 stands for both ZENABLE and MIPFILTER. Some values are sums:
// COUNT3PROJECTED is 256 + 3, TEXTURECOMPLEMENT is 2 + 16. Comparison functions have no words
// here, so ZFUNC takes a number.
const StateValueEntry g_StateValueNames[StateValueNameCount] = {
    BOOLEANS(14), BOOLEANS(15), BOOLEANS(16), BOOLEANS(26), BOOLEANS(27), BOOLEANS(29), BOOLEANS(136),
    BOOLEANS(137),
    {"TRUE", 7, 1}, {"FALSE", 7, 0}, {"USEW", 7, 2},
    BLENDS(19), BLENDS(20),
    {"NONE", 22, 1}, {"CW", 22, 2}, {"CCW", 22, 3},
    {"DISABLE", 24, 0}, {"COUNT1", 24, 1}, {"COUNT2", 24, 2}, {"COUNT3", 24, 3}, {"COUNT4", 24, 4},
    {"PROJECTED", 24, 256}, {"COUNT3PROJECTED", 24, 259},
    {"DISABLE", -1, 1}, {"SELECTARG1", -1, 2}, {"SELECTARG2", -1, 3}, {"MODULATE", -1, 4},
    {"MODULATE2X", -1, 5}, {"MODULATE4X", -1, 6}, {"ADD", -1, 7}, {"ADDSIGNED", -1, 8},
    {"ADDSIGNED2X", -1, 9}, {"SUBTRACT", -1, 10}, {"ADDSMOOTH", -1, 11}, {"BLENDDIFFUSEALPHA", -1, 12},
    {"BLENDTEXTUREALPHA", -1, 13}, {"BLENDFACTORALPHA", -1, 14}, {"BLENDTEXTUREALPHAPM", -1, 15},
    {"BLENDCURRENTALPHA", -1, 16}, {"PREMODULATE", -1, 17}, {"MODULATEALPHA_ADDCOLOR", -1, 18},
    {"MODULATECOLOR_ADDALPHA", -1, 19}, {"MODULATEINVALPHA_ADDCOLOR", -1, 20},
    {"MODULATEINVCOLOR_ADDALPHA", -1, 21}, {"DOTPRODUCT3", -1, 24}, {"MULTIPLYADD", -1, 25}, {"LERP", -1, 26},
    {"CURRENT", -1, 1}, {"DIFFUSE", -1, 0}, {"SELECTMASK", -1, 15}, {"SPECULAR", -1, 4}, {"TEMP", -1, 5},
    {"TEXTURE", -1, 2}, {"TFACTOR", -1, 3}, {"TEXTURECOMPLEMENT", -1, 18},
    FILTERS(5), FILTERS(6), FILTERS(7),
    {"PASSTHRU", 11, 0}, {"CAMERASPACENORMAL", 11, 65536}, {"CAMERASPACEPOSITION", 11, 131072},
    {"CAMERASPACEREFLECTIONVECTOR", 11, 196608},
    {"WRAP", -1, 1}, {"MIRROR", -1, 2}, {"CLAMP", -1, 3}, {"BORDER", -1, 4},
};

#undef BOOLEANS
#undef BLENDS
#undef FILTERS

namespace
{
// N is deduced from the array, so a table can grow without a change here. The result points into
// the static table, or is null if no key fits.
template <unsigned N>
const StateNameEntry* FindName(const StateNameEntry (&table)[N], const std::string& strUpper)
{
    for (const StateNameEntry& entry : table)
        if (strUpper == entry.szName)
            return &entry;
    return nullptr;
}
} // namespace

// With iState 24, COUNT2 fits only dwState 24; with -1 the name alone decides.
bool StateValueEntry::Matches(const std::string& strUpper, DWORD dwState) const
{
    return (iState == -1 || DWORD(iState) == dwState) && strUpper == szName;
}

bool FindRenderStateName(const std::string& strUpper, D3DRENDERSTATETYPE* pState)
{
    const StateNameEntry* pEntry = FindName(g_RenderStateNames, strUpper);
    if (pEntry)
        *pState = D3DRENDERSTATETYPE(pEntry->dwState);
    return pEntry != nullptr;
}

bool FindTextureStageStateName(const std::string& strUpper, D3DTEXTURESTAGESTATETYPE* pType)
{
    const StateNameEntry* pEntry = FindName(g_TextureStageStateNames, strUpper);
    if (pEntry)
        *pType = D3DTEXTURESTAGESTATETYPE(pEntry->dwState);
    return pEntry != nullptr;
}

bool FindSamplerStateName(const std::string& strUpper, D3DSAMPLERSTATETYPE* pType)
{
    const StateNameEntry* pEntry = FindName(g_SamplerStateNames, strUpper);
    if (pEntry)
        *pType = D3DSAMPLERSTATETYPE(pEntry->dwState);
    return pEntry != nullptr;
}

// The state narrows the meaning: NONE gives 1 for state 22 and 0 for state 5. On false the caller
// can still read the word as a number, as ReadValue does.
bool FindStateValue(const std::string& strUpper, DWORD dwState, DWORD* pValue)
{
    for (const StateValueEntry& entry : g_StateValueNames)
        if (entry.Matches(strUpper, dwState))
        {
            *pValue = entry.dwValue;
            return true;
        }
    return false;
}
