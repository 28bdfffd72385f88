// The state elements of a pass: texture-stage, sampler and render states, textures and
// transforms, with the process-wide tables of their names and named values.
#include "Graphics/Effects/EffectXmlLoader.h"

#include "Engine/WinUtils.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace
{
// Holds just the pointer to the name, so the text must outlive the table; the tables below use
// string literals, which last for the whole program.
struct NamedValue
{
    const char* szName;
    DWORD dwValue;
};

// Upper-case names in ascending byte order with their values, and the names joined for messages.
class NameTable
{
public:
    // Sorting here lets the tables below list their entries in any order, while Find can rely on
    // strcmp order for its binary search. Names must be written in capitals, since Find
    // capitalises only the text it is given.
    NameTable(std::initializer_list<NamedValue> entries) : m_entries(entries)
    {
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const NamedValue& a, const NamedValue& b) { return strcmp(a.szName, b.szName) < 0; });
        // Joined after the sort, so messages list the names alphabetically: the fog modes read
        // "EXP, EXP2, LINEAR, NONE".
        for (const NamedValue& entry : m_entries)
            m_strNames += (m_strNames.empty() ? "" : ", ") + std::string(entry.szName);
    }

    // The entry whose name equals the text in capitals, or null.
    const NamedValue* Find(const char* szText) const
    {
        char szUpper[64];
        // The count stops at 64, so a very long text is not scanned to its end. The longest text
        // that fits is 63 characters plus the terminator.
        const size_t nLength = strnlen(szText, sizeof(szUpper));
        if (nLength == sizeof(szUpper))
            return nullptr; // longer than any name
        // The loop includes index nLength to copy the terminator as well. Only a to z are changed,
        // whatever the locale, so "linear" becomes "LINEAR" and digits or '|' stay as they are.
        for (size_t i = 0; i <= nLength; ++i)
            szUpper[i] = (szText[i] >= 'a' && szText[i] <= 'z') ? char(szText[i] - 'a' + 'A') : szText[i];
        // lower_bound gives the first name not below the text, which need not be a match. Among
        // the filters, "BOGUS" lands on "LINEAR", and the comparison after it turns that into
        // null.
        auto it = std::lower_bound(m_entries.begin(), m_entries.end(), szUpper,
                                   [](const NamedValue& a, const char* sz) { return strcmp(a.szName, sz) < 0; });
        return (it != m_entries.end() && strcmp(it->szName, szUpper) == 0) ? &*it : nullptr;
    }
    const std::string& GetNames() const { return m_strNames; }

private:
    std::vector<NamedValue> m_entries;
    std::string m_strNames;
};

// Selects the branch of ReadValue. KindNamed and KindTexCoordIndex need a value table, because
// ReadValue uses it without a null test; the other kinds carry null.
enum ValueKind
{
    KindNamed,
    KindInteger,
    KindFloat,
    KindTexCoordIndex,
    KindBool
};

// A state's value kind; the value table for the named kinds.
struct StateKind
{
    ValueKind kind;
    const NameTable* pValues;
};

// Value tables.
const NameTable& TextureOps()
{
    // Built on the first call and kept until the program ends, so the addresses stored in
    // StateKind stay valid. The numbers in this and the following tables are those of the Direct3D
    // 9 enumerations and go to the pass unchanged.
    static const NameTable table = {
        {"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4}, {"MODULATE2X", 5},
        {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8}, {"ADDSIGNED2X", 9}, {"SUBTRACT", 10},
        {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12}, {"BLENDTEXTUREALPHA", 13}, {"BLENDFACTORALPHA", 14},
        {"BLENDTEXTUREALPHAPM", 15}, {"BLENDCURRENTALPHA", 16}, {"PREMODULATE", 17},
        {"MODULATEALPHAADDCOLOR", 18}, {"MODULATECOLORADDALPHA", 19}, {"MODULATEINVALPHAADDCOLOR", 20},
        {"MODULATEINVCOLORADDALPHA", 21}, {"BUMPENVMAP", 22}, {"BUMPENVMAPLUMINANCE", 23},
        {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26}};
    return table;
}

const NameTable& TextureArgs()
{
    // Each argument is one whole name. Modifier flags have no entries, and a number is refused
    // too, because these states are read as KindNamed.
    static const NameTable table = {{"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3},
                                    {"SPECULAR", 4}, {"TEMP", 5},    {"SELECTMASK", 15}};
    return table;
}

const NameTable& TexCoordNames()
{
    // These values occupy the upper 16 bits, while the lower 16 hold the index of the coordinate
    // set. A name therefore means set 0; another set needs the number, for example 0x20001 for
    // camera-space position with set 1.
    static const NameTable table = {{"CAMERASPACENORMAL", 0x10000},
                                    {"CAMERASPACEPOSITION", 0x20000},
                                    {"CAMERASPACEREFLECTIONVECTOR", 0x30000}};
    return table;
}

const NameTable& TransformFlags()
{
    // Find compares the whole text and does not split at '|', so each combination is an entry of
    // its own: COUNT3|PROJECTED is 3 + 256 = 259. The reversed order, or spaces around the bar, is
    // refused.
    static const NameTable table = {
        {"DISABLE", 0},   {"COUNT1", 1},           {"COUNT2", 2},           {"COUNT3", 3},
        {"COUNT4", 4},    {"PROJECTED", 256},      {"COUNT1|PROJECTED", 257}, {"COUNT2|PROJECTED", 258},
        {"COUNT3|PROJECTED", 259}, {"COUNT4|PROJECTED", 260}};
    return table;
}

const NameTable& Addresses()
{
    static const NameTable table = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
    return table;
}

const NameTable& Filters()
{
    static const NameTable table = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};
    return table;
}

const NameTable& ZBufferTypes()
{
    // FALSE and TRUE stand here next to USEW because this state has three values; KindBool would
    // refuse the third.
    static const NameTable table = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
    return table;
}

const NameTable& FillModes()
{
    static const NameTable table = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
    return table;
}

const NameTable& ShadeModes()
{
    static const NameTable table = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
    return table;
}

const NameTable& BlendFactors()
{
    static const NameTable table = {
        {"ZERO", 1},         {"ONE", 2},           {"SRCCOLOR", 3},     {"INVSRCCOLOR", 4},   {"SRCALPHA", 5},
        {"INVSRCALPHA", 6},  {"DESTALPHA", 7},     {"INVDESTALPHA", 8}, {"DESTCOLOR", 9},     {"INVDESTCOLOR", 10},
        {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12}, {"BOTHINVSRCALPHA", 13}};
    return table;
}

const NameTable& CullModes()
{
    static const NameTable table = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
    return table;
}

const NameTable& Comparisons()
{
    static const NameTable table = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                                    {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
    return table;
}

const NameTable& FogModes()
{
    static const NameTable table = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
    return table;
}

const NameTable& StencilOps()
{
    static const NameTable table = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                                    {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
    return table;
}

const NameTable& ColorSources()
{
    static const NameTable table = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
    return table;
}

const NameTable& VertexBlends()
{
    // The numbers do not follow the weight counts: no blending is 0, while 0WEIGHTS, which blends
    // with a single matrix, is 256.
    static const NameTable table = {{"DISABLE", 0},  {"1WEIGHTS", 1},   {"2WEIGHTS", 2},
                                    {"3WEIGHTS", 3}, {"TWEENING", 255}, {"0WEIGHTS", 256}};
    return table;
}

const NameTable& PatchEdgeStyles()
{
    static const NameTable table = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
    return table;
}

const NameTable& DebugMonitorTokens()
{
    // ENABLE is 0 and DISABLE is 1, as in D3DDEBUGMONITORTOKEN, so this state cannot be read as a
    // boolean.
    static const NameTable table = {{"ENABLE", 0}, {"DISABLE", 1}};
    return table;
}

const NameTable& BlendOps()
{
    static const NameTable table = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
    return table;
}

// State name tables: the value of each entry is the state's number.
const NameTable& TextureStageStates()
{
    // The numbers have gaps, as in D3DTEXTURESTAGESTATETYPE. A name added here whose value is not
    // a texture argument also needs a case in TextureStageStateKind, whose default reads it as
    // one.
    static const NameTable table = {
        {"COLOROP", 1},       {"COLORARG1", 2},      {"COLORARG2", 3},      {"ALPHAOP", 4},
        {"ALPHAARG1", 5},     {"ALPHAARG2", 6},      {"BUMPENVMAT00", 7},   {"BUMPENVMAT01", 8},
        {"BUMPENVMAT10", 9},  {"BUMPENVMAT11", 10},  {"TEXCOORDINDEX", 11}, {"BUMPENVLSCALE", 22},
        {"BUMPENVLOFFSET", 23}, {"TEXTURETRANSFORMFLAGS", 24}, {"COLORARG0", 26}, {"ALPHAARG0", 27},
        {"RESULTARG", 28}};
    return table;
}

const NameTable& SamplerStates()
{
    // A name added here is read as an integer unless SamplerStateKind has a case for its number.
    static const NameTable table = {{"ADDRESSU", 1},  {"ADDRESSV", 2},      {"ADDRESSW", 3},    {"BORDERCOLOR", 4},
                                    {"MAGFILTER", 5}, {"MINFILTER", 6},     {"MIPFILTER", 7},   {"MIPMAPLODBIAS", 8},
                                    {"MAXMIPLEVEL", 9}, {"MAXANISOTROPY", 10}};
    return table;
}

const NameTable& Transforms()
{
    // Texture transforms start at 16, so TEXTURE3 is 16 + 3 = 19. World matrices have no name
    // here, so a document cannot set them through ParseTransform.
    static const NameTable table = {{"VIEW", 2},      {"PROJECTION", 3}, {"TEXTURE0", 16}, {"TEXTURE1", 17},
                                    {"TEXTURE2", 18}, {"TEXTURE3", 19},  {"TEXTURE4", 20}, {"TEXTURE5", 21},
                                    {"TEXTURE6", 22}, {"TEXTURE7", 23}};
    return table;
}

const NameTable& RenderStates()
{
    // Names drop the underscores of the D3DRS constants, so D3DRS_POINTSIZE_MIN is POINTSIZEMIN. A
    // name added here is read as TRUE or FALSE unless its number gets a case in RenderStateKind or
    // NamedRenderStateKind.
    static const NameTable table = {
        {"ZENABLE", 7}, {"FILLMODE", 8}, {"SHADEMODE", 9}, {"ZWRITEENABLE", 14}, {"ALPHATESTENABLE", 15},
        {"LASTPIXEL", 16}, {"SRCBLEND", 19}, {"DESTBLEND", 20}, {"CULLMODE", 22}, {"ZFUNC", 23},
        {"ALPHAREF", 24}, {"ALPHAFUNC", 25}, {"DITHERENABLE", 26}, {"ALPHABLENDENABLE", 27}, {"FOGENABLE", 28},
        {"SPECULARENABLE", 29}, {"FOGCOLOR", 34}, {"FOGTABLEMODE", 35}, {"FOGSTART", 36}, {"FOGEND", 37},
        {"FOGDENSITY", 38}, {"RANGEFOGENABLE", 48}, {"STENCILENABLE", 52}, {"STENCILFAIL", 53},
        {"STENCILZFAIL", 54}, {"STENCILPASS", 55}, {"STENCILFUNC", 56}, {"STENCILREF", 57}, {"STENCILMASK", 58},
        {"STENCILWRITEMASK", 59}, {"TEXTUREFACTOR", 60}, {"WRAP0", 128}, {"WRAP1", 129}, {"WRAP2", 130},
        {"WRAP3", 131}, {"WRAP4", 132}, {"WRAP5", 133}, {"WRAP6", 134}, {"WRAP7", 135}, {"CLIPPING", 136},
        {"LIGHTING", 137}, {"AMBIENT", 139}, {"FOGVERTEXMODE", 140}, {"COLORVERTEX", 141}, {"LOCALVIEWER", 142},
        {"NORMALIZENORMALS", 143}, {"DIFFUSEMATERIALSOURCE", 145}, {"SPECULARMATERIALSOURCE", 146},
        {"AMBIENTMATERIALSOURCE", 147}, {"EMISSIVEMATERIALSOURCE", 148}, {"VERTEXBLEND", 151},
        {"CLIPPLANEENABLE", 152}, {"POINTSIZE", 154}, {"POINTSIZEMIN", 155}, {"POINTSPRITEENABLE", 156},
        {"POINTSCALEENABLE", 157}, {"POINTSCALEA", 158}, {"POINTSCALEB", 159}, {"POINTSCALEC", 160},
        {"MULTISAMPLEANTIALIAS", 161}, {"MULTISAMPLEMASK", 162}, {"PATCHEDGESTYLE", 163},
        {"DEBUGMONITORTOKEN", 165}, {"POINTSIZEMAX", 166}, {"INDEXEDVERTEXBLENDENABLE", 167},
        {"COLORWRITEENABLE", 168}, {"TWEENFACTOR", 170}, {"BLENDOP", 171}, {"DEPTHBIAS", 195}};
    return table;
}

// Chooses how the value text is read from the number of the state, which the loader has already
// looked up in TextureStageStates. Of the states named there, the default receives the five
// COLORARG and ALPHAARG entries numbered 2, 3, 5 and 6, 26 and 27, and RESULTARG.
StateKind TextureStageStateKind(DWORD dwState)
{
    switch (dwState)
    {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
        return {KindNamed, &TextureOps()};
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
        return {KindFloat, nullptr};
    case D3DTSS_TEXCOORDINDEX:
        return {KindTexCoordIndex, &TexCoordNames()};
    case D3DTSS_TEXTURETRANSFORMFLAGS:
        return {KindNamed, &TransformFlags()};
    default: // the colour, alpha and result arguments
        return {KindNamed, &TextureArgs()};
    }
}

StateKind SamplerStateKind(DWORD dwState)
{
    switch (dwState)
    {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
        return {KindNamed, &Addresses()};
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
        return {KindNamed, &Filters()};
    case D3DSAMP_MIPMAPLODBIAS:
        // Sampler states travel as DWORDs, but Direct3D reads this one as the bits of a float; an
        // integer reading of "1" would give a bias close to zero.
        return {KindFloat, nullptr};
    default: // border colour, largest mip level, anisotropy
        return {KindInteger, nullptr};
    }
}

// Reached from RenderStateKind after the integer and float states are sorted out. The default
// therefore gets the on and off switches, such as ZWRITEENABLE, LIGHTING or LASTPIXEL.
StateKind NamedRenderStateKind(DWORD dwState)
{
    switch (dwState)
    {
    case D3DRS_ZENABLE: return {KindNamed, &ZBufferTypes()};
    case D3DRS_FILLMODE: return {KindNamed, &FillModes()};
    case D3DRS_SHADEMODE: return {KindNamed, &ShadeModes()};
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND: return {KindNamed, &BlendFactors()};
    case D3DRS_CULLMODE: return {KindNamed, &CullModes()};
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC: return {KindNamed, &Comparisons()};
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE: return {KindNamed, &FogModes()};
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS: return {KindNamed, &StencilOps()};
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE: return {KindNamed, &ColorSources()};
    case D3DRS_VERTEXBLEND: return {KindNamed, &VertexBlends()};
    case D3DRS_PATCHEDGESTYLE: return {KindNamed, &PatchEdgeStyles()};
    case D3DRS_DEBUGMONITORTOKEN: return {KindNamed, &DebugMonitorTokens()};
    case D3DRS_BLENDOP: return {KindNamed, &BlendOps()};
    default: return {KindBool, nullptr};
    }
}

// Integers and floats are settled here and everything else goes on to NamedRenderStateKind, so a
// new numeric state must be listed in this switch or it ends up there as a boolean.
StateKind RenderStateKind(DWORD dwState)
{
    switch (dwState)
    {
    case D3DRS_ALPHAREF: case D3DRS_FOGCOLOR: case D3DRS_STENCILREF: case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK: case D3DRS_TEXTUREFACTOR: case D3DRS_WRAP0: case D3DRS_WRAP1:
    case D3DRS_WRAP2: case D3DRS_WRAP3: case D3DRS_WRAP4: case D3DRS_WRAP5: case D3DRS_WRAP6:
    case D3DRS_WRAP7: case D3DRS_AMBIENT: case D3DRS_CLIPPLANEENABLE: case D3DRS_MULTISAMPLEMASK:
    case D3DRS_COLORWRITEENABLE:
        return {KindInteger, nullptr};
    // Direct3D takes these states as the bit pattern of a float inside the DWORD, which is what
    // ReadFloat produces.
    case D3DRS_FOGSTART: case D3DRS_FOGEND: case D3DRS_FOGDENSITY: case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN: case D3DRS_POINTSCALE_A: case D3DRS_POINTSCALE_B: case D3DRS_POINTSCALE_C:
    case D3DRS_POINTSIZE_MAX: case D3DRS_TWEENFACTOR: case D3DRS_DEPTHBIAS:
        return {KindFloat, nullptr};
    default:
        return NamedRenderStateKind(dwState);
    }
}

bool IsSpaceAscii(char c)
{
    // The range from tab to carriage return covers codes 9 to 13, which with the space is the set
    // that strtoll skips in the C locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A signed number with automatic base from the start of the text, as its low 32 bits. The 64-bit
// reading keeps colours above 0x7FFFFFFF, which a 32-bit long would saturate.
bool ReadInteger(const char* szText, DWORD& dwValue)
{
    char* pEnd = nullptr;
    // Base 0 follows the prefix: "16" gives 16, "0x10" gives 16 and "010" is octal and gives 8.
    // Text after the number is ignored.
    long long llValue = strtoll(szText, &pEnd, 0);
    if (pEnd == szText)
    {
        // Reached when strtoll converted nothing. Text that starts with 0x gets a second reading
        // from behind the prefix, where strtoll may skip spaces, so "0x 1F" can still give 31.
        // Other text, such as "red", is refused.
        const char* p = szText;
        while (IsSpaceAscii(*p))
            ++p;
        if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X'))
            return false;
        llValue = strtoll(p + 2, &pEnd, 16);
        if (pEnd == p + 2)
            return false;
    }
    // Going through the unsigned type keeps the low 32 bits: "0xFF102030" stays as written and
    // "-1" becomes 0xFFFFFFFF.
    dwValue = DWORD(static_cast<unsigned long long>(llValue));
    return true;
}

// Length of a decimal floating-point number at p (digits, optional point, optional exponent), 0
// when there is none. Hexadecimal floats, infinities and NaNs are not decimal numbers.
size_t MeasureDecimal(const char* p)
{
    // n counts the characters accepted so far, and each look ahead stops at the terminator. For
    // "-1.5e3x" the sign, digits, point and exponent give 6, leaving the x outside.
    size_t n = 0;
    if (p[n] == '+' || p[n] == '-')
        ++n;
    // Without this test "0x1p3" would measure as the single digit 0 and be accepted as zero.
    if (p[n] == '0' && (p[n + 1] == 'x' || p[n + 1] == 'X'))
        return 0;
    size_t nDigits = 0;
    for (; IsDigit(p[n]); ++n)
        ++nDigits;
    if (p[n] == '.')
        for (++n; IsDigit(p[n]); ++n)
            ++nDigits;
    // Digits on either side of the point are enough, so ".5" and "5." pass, while a lone sign or
    // point is refused.
    if (nDigits == 0)
        return 0;
    if (p[n] == 'e' || p[n] == 'E')
    {
        // The exponent is tried with a separate index, and n moves on only if a digit follows.
        // "2em" thus measures 1 and still reads as 2.
        size_t nExponent = n + 1;
        if (p[nExponent] == '+' || p[nExponent] == '-')
            ++nExponent;
        if (IsDigit(p[nExponent]))
        {
            for (n = nExponent; IsDigit(p[n]); ++n)
                ;
        }
    }
    return n;
}

// A decimal number from the start of the text as the bit pattern of its single-precision value.
bool ReadFloat(const char* szText, DWORD& dwValue)
{
    // MeasureDecimal does not skip spaces, so leading ones must go first or " 0.5" would be
    // refused.
    while (IsSpaceAscii(*szText))
        ++szText;
    const size_t nLength = MeasureDecimal(szText);
    if (nLength == 0)
        return false;
    // Only the decimal part goes to strtof, which would otherwise read a hexadecimal exponent
    // form or a word after the number.
    char szNumber[64];
    // Up to 63 characters fit in the buffer with their terminator, which avoids an allocation in
    // the usual case; longer numbers go through a string and are read the same way.
    if (nLength >= sizeof(szNumber))
    {
        const std::string strNumber(szText, nLength);
        const float fValue = strtof(strNumber.c_str(), nullptr);
        memcpy(&dwValue, &fValue, sizeof(dwValue));
        return true;
    }
    memcpy(szNumber, szText, nLength);
    szNumber[nLength] = 0;
    const float fValue = strtof(szNumber, nullptr);
    // Copies the bits instead of converting the value: 1.0 becomes 0x3F800000, whereas a cast
    // would store the integer 1.
    memcpy(&dwValue, &fValue, sizeof(dwValue));
    return true;
}

// Reads a literal of the kind; on refusal the expected text is appended to strExpected.
DWORD ReadValue(const StateKind& kind, const char* szText, std::string& strExpected)
{
    DWORD dwValue = 0;
    switch (kind.kind)
    {
    case KindNamed:
        if (const NamedValue* pEntry = kind.pValues->Find(szText))
            return pEntry->dwValue;
        strExpected += kind.pValues->GetNames();
        return 0;
    case KindInteger:
        if (ReadInteger(szText, dwValue))
            return dwValue;
        strExpected += "dec or hex number";
        return 0;
    case KindFloat:
        if (ReadFloat(szText, dwValue))
            return dwValue;
        strExpected += "float number";
        return 0;
    case KindTexCoordIndex:
        // The number is tried before the names. The two cannot be confused, because each name in
        // this table starts with a letter and strtoll in base 0 converts nothing from it.
        if (ReadInteger(szText, dwValue))
            return dwValue;
        if (const NamedValue* pEntry = kind.pValues->Find(szText))
            return pEntry->dwValue;
        strExpected += "Dec or Hex number or " + kind.pValues->GetNames();
        return 0;
    case KindBool:
        if (IsSameName(szText, "TRUE"))
            return TRUE;
        if (IsSameName(szText, "FALSE"))
            return FALSE;
        strExpected += "TRUE or FALSE";
        return 0;
    }
    // Each kind returns inside the switch, so this line is reached only with a value outside the
    // enumeration.
    return 0;
}

// Reports failure as ReadValue does, through strExpected; the names it appends are the full list
// of the table.
DWORD FindName(const NameTable& table, const char* szText, std::string& strExpected)
{
    if (const NamedValue* pEntry = table.Find(szText))
        return pEntry->dwValue;
    strExpected += table.GetNames();
    return 0;
}

// An absent attribute reads as the empty text.
const char* AttributeText(const TiXmlElement* pElement, const char* szName)
{
    // Lets the lookups and readers use the result without a null test; a missing State is then
    // reported like an unknown name, because no table has an empty one.
    const char* szValue = pElement->Attribute(szName);
    return szValue ? szValue : "";
}
} // namespace

// This and the functions down to ParseRenderStateValue have external linkage, while the tables
// stay private to the anonymous namespace. They append to strExpected and do not clear it, so one
// string can serve several calls only as long as each has succeeded.
DWORD FindTextureStageStateType(const char* szState, std::string& strExpected)
{
    return FindName(TextureStageStates(), szState, strExpected);
}

DWORD FindSamplerStateType(const char* szState, std::string& strExpected)
{
    return FindName(SamplerStates(), szState, strExpected);
}

DWORD FindTransformType(const char* szState, std::string& strExpected)
{
    return FindName(Transforms(), szState, strExpected);
}

DWORD FindRenderStateType(const char* szState, std::string& strExpected)
{
    return FindName(RenderStates(), szState, strExpected);
}

DWORD ParseTextureStageStateValue(DWORD dwState, const char* szValue, std::string& strExpected)
{
    return ReadValue(TextureStageStateKind(dwState), szValue, strExpected);
}

DWORD ParseSamplerStateValue(DWORD dwState, const char* szValue, std::string& strExpected)
{
    return ReadValue(SamplerStateKind(dwState), szValue, strExpected);
}

// Takes the value text first and the state second, the reverse of the texture-stage and sampler
// versions.
DWORD ParseRenderStateValue(const char* szValue, DWORD dwState, std::string& strExpected)
{
    return ReadValue(RenderStateKind(dwState), szValue, strExpected);
}

// Resolves the state name first, because it decides how the value is read, and then takes the
// value as a variable or as a literal. Either failure adds a message and returns before the pass
// is touched, so a bad element costs only its own state.
void EffectXmlLoader::ParseTextureStageState(const TiXmlElement* pElement, int iStage)
{
    const char* szState = AttributeText(pElement, "State");
    const char* szValue = AttributeText(pElement, "Value");
    std::string strExpected;
    const DWORD dwState = FindTextureStageStateType(szState, strExpected);
    if (!strExpected.empty())
        return AddFindMessage(szState, strExpected);
    // The number comes from the table, which uses the values of this enumeration, so the cast
    // changes only the type.
    const D3DTEXTURESTAGESTATETYPE state = D3DTEXTURESTAGESTATETYPE(dwState);
    std::string strVariable;
    // Tested before the literal reading, which would refuse a variable reference as an unknown
    // value. With a variable the literal slot is just 0.
    if (ParseVariableReference(szValue, strVariable))
        return m_pass.AddTextureStageState(DWORD(iStage), state, 0, ReferVariable(strVariable));
    const DWORD dwValue = ParseTextureStageStateValue(dwState, szValue, strExpected);
    if (!strExpected.empty())
        return AddFindMessage(szValue, strExpected);
    m_pass.AddTextureStageState(DWORD(iStage), state, dwValue, nullptr);
}

// Takes the same steps as ParseTextureStageState, but with the sampler tables, where filter and
// address names are known.
void EffectXmlLoader::ParseSamplerState(const TiXmlElement* pElement, int iStage)
{
    const char* szState = AttributeText(pElement, "State");
    const char* szValue = AttributeText(pElement, "Value");
    std::string strExpected;
    const DWORD dwState = FindSamplerStateType(szState, strExpected);
    if (!strExpected.empty())
        return AddFindMessage(szState, strExpected);
    const D3DSAMPLERSTATETYPE state = D3DSAMPLERSTATETYPE(dwState);
    std::string strVariable;
    if (ParseVariableReference(szValue, strVariable))
        return m_pass.AddSamplerState(DWORD(iStage), state, 0, ReferVariable(strVariable));
    // strExpected is still empty here, since a failed name lookup has already returned; any text
    // in it now comes from the value.
    const DWORD dwValue = ParseSamplerStateValue(dwState, szValue, strExpected);
    if (!strExpected.empty())
        return AddFindMessage(szValue, strExpected);
    m_pass.AddSamplerState(DWORD(iStage), state, dwValue, nullptr);
}

// Render states belong to the whole pass, so there is no stage; otherwise a name lookup, a
// variable or a literal, and a single addition to the pass, as for the stage states.
void EffectXmlLoader::ParseRenderState(const TiXmlElement* pElement)
{
    const char* szState = AttributeText(pElement, "State");
    const char* szValue = AttributeText(pElement, "Value");
    std::string strExpected;
    const DWORD dwState = FindRenderStateType(szState, strExpected);
    if (!strExpected.empty())
        return AddFindMessage(szState, strExpected);
    const D3DRENDERSTATETYPE state = D3DRENDERSTATETYPE(dwState);
    std::string strVariable;
    if (ParseVariableReference(szValue, strVariable))
        return m_pass.AddRenderState(state, 0, ReferVariable(strVariable));
    const DWORD dwValue = ParseRenderStateValue(szValue, dwState, strExpected);
    if (!strExpected.empty())
        return AddFindMessage(szValue, strExpected);
    m_pass.AddRenderState(state, dwValue, nullptr);
}

// A texture has no literal form: it must come from a variable, and anything else is reported and
// skipped without changing the pass.
void EffectXmlLoader::ParseTexture(const TiXmlElement* pElement, int iStage)
{
    const char* szValue = AttributeText(pElement, "Value");
    std::string strVariable;
    if (!ParseVariableReference(szValue, strVariable))
    {
        AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", Quote(szValue).c_str()));
        return;
    }
    m_pass.AddTexture(DWORD(iStage), ReferVariable(strVariable));
    // Recorded only once the reference has been accepted, so each pair of stage and variable name
    // has a matching texture in the pass. Pairs are appended without a check for a stage that is
    // already listed.
    m_samplers.emplace_back(iStage, strVariable);
}

// Both checks come before the pass is changed: the State must name a known transform and the Value
// must be a variable, since a matrix cannot be written as a literal here.
void EffectXmlLoader::ParseTransform(const TiXmlElement* pElement)
{
    const char* szState = AttributeText(pElement, "State");
    const char* szValue = AttributeText(pElement, "Value");
    std::string strExpected;
    const DWORD dwTransform = FindTransformType(szState, strExpected);
    if (!strExpected.empty())
    {
        AddMessage(FormatString("Error: Find %s; Expected: %s\n", Quote(szState).c_str(), strExpected.c_str()));
        return;
    }
    std::string strVariable;
    if (!ParseVariableReference(szValue, strVariable))
    {
        AddMessage("Transformation value must be variable\n");
        return;
    }
    m_pass.AddTransform(D3DTRANSFORMSTATETYPE(dwTransform), ReferVariable(strVariable));
}
