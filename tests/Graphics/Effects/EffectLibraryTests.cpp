// The shipped effect library (compiled into this program from resources/effects) on Wine's
// device: the manager's catalogue, every document loaded or compiled with its techniques, passes,
// shader versions and variables, the generator scripts' texts, the encodings, and the limits of
// every assembled shader.
#include "Engine/DeviceManager.h"
#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Engine/LuaMetaText.h"
#include "Engine/Material.h"
#include "Engine/Storage.h"
#include "Engine/TextureCache.h"
#include "Graphics/Effects/ShaderCompiler.h"
#include "Graphics/Effects/ShaderLimits.h"
#include "Graphics/TestImages.h"
#include "Graphics/WineDeviceTest.h"
#include "Scene.pb.h"
#include "TestHelpers.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// One document of the catalogue. Techniques as "Name: shading; shading | Name: ...", each pass's
// shading "ff" or its shaders joined by "+" ("vs11+ps14", "vs11+8ps11": eight variants).
// Variables as "Map: (map), Suffix; Map2: (map) / Other, Other".
struct SDocument
{
    // The file name is the row's key. Load passes it to LoadEffectFile, the catalogue test
    // compares it with GetFileName, and several tests look their row up by it, so the spelling and
    // the upper case must match exactly.
    const char* szFile;
    const char* szName;
    // The map types are separated by commas, and their order counts: the catalogue test compares
    // the split list with GetCondition element by element. An empty string stands for a document
    // with no condition, since NonEmpty drops the single blank part that Split returns for it.
    const char* szCondition;
    // The word "hlsl" anywhere in this string also switches tests to their HLSL branch, where
    // compile errors are expected and the passes are not described. A technique name must
    // therefore not contain it by accident.
    const char* szTechniques;
    // This is the union over all techniques of the document, not the list of one technique. A row
    // without maps still needs the slash, as in " / TextureFactor", so that the names land in the
    // second half that ExpandVariables reads.
    const char* szVariables;
    // Set for documents whose text comes out of Lua blocks. It decides whether a row is run over
    // all of MetaVariants or once, which encoding its file should have, and which shader profile
    // its HLSL is expected to ask for.
    bool bMeta;
};

// The rows stand in the order in which the manager lists its entries, because
// TheManagerListsTheCatalogueInOrder compares them index by index. A document added to the library
// needs its row at the matching place, and the same row then feeds the load, encoding and limit
// tests.
const SDocument s_library[] = {
    {"ALPHAPROJECTION.XML", "BasicAlphaProjection", "Alpha, Projection", "First: ff",
     "Alpha: (map), TexCoordIndex, TransformFlags, TransformMatrix; Projection: (map), TransformMatrix / TextureFactor", false},
    {"BUMPENVIRONMENT.XML", "EnvironmentBump", "Bump, Environment", "First: vs10+ps10",
     "Bump: (map), TexCoordIndex, TransformFlags, TransformMatrix; Environment: (map), TransformMatrix / EyePosition, "
     "WorldMatrix, WorldViewProjectionMatrix", false},
    {"DIFFUSE.XML", "BasicDiffuse", "Diffuse", "Simple: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix / TextureFactor", false},
    {"DIFFUSEALPHA.XML", "BasicDiffuseAlpha", "Diffuse, Alpha", "Simple: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Alpha: (map), AddressU, "
     "AddressV, TexCoordIndex, TransformFlags, TransformMatrix / TextureFactor", false},
    {"DIFFUSEALPHALIGHT.XML", "BasicDiffuseAlphaLight", "Diffuse, Light, Alpha", "First: ff | Without lightmap: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Alpha: (map), AddressU, "
     "AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Light: (map), AddressU, AddressV, TexCoordIndex, "
     "TransformFlags, TransformMatrix / TextureFactor", false},
    {"DIFFUSEBUMP.XML", "BasicDiffuseBumpOmni", "Diffuse, Bump", "OmniPass: vs11+ps11 | Diffuse: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map), AddressU, "
     "AddressV / EyePosition, InverseTransposeWorldMatrix, LightMaterialAmbient, LightMaterialDiffuse, "
     "LightMaterialSpecular, LightPosition, LightRangeValues, NormalizationCubeMap, TextureFactor, WorldMatrix, "
     "WorldViewProjectionMatrix", true},
    {"DIFFUSEBUMPLIGHT.XML", "BasicDiffuseBumpLightmapOmni", "Diffuse, Bump, Light", "OmniPass: vs11+ps11 | DiffuseLightmap: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map), AddressU, "
     "AddressV; Light: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix / EyePosition, "
     "InverseTransposeWorldMatrix, LightMaterialAmbient, LightMaterialDiffuse, LightMaterialSpecular, LightPosition, "
     "LightRangeValues, NormalizationCubeMap, TextureFactor, WorldMatrix, WorldViewProjectionMatrix", true},
    {"DIFFUSEBUMPPROJECTION.XML", "BasicDiffuseBumpProjection", "Diffuse, Bump, Projection", "First: ff",
     "Diffuse: (map), TexCoordIndex, TransformFlags, TransformMatrix; Projection: (map), TransformMatrix / TextureFactor", false},
    {"DIFFUSEBUMPSPECULAR.XML", "BasicDiffuseBumpSpecularOmni", "Diffuse, Bump, EnvironmentAlpha",
     "OmniPass: vs11+8ps11 | Diffuse: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map), AddressU, "
     "AddressV; EnvironmentAlpha: (map) / EyePosition, InverseTransposeWorldMatrix, LightMaterialAmbient, "
     "LightMaterialDiffuse, LightMaterialSpecular, LightPosition, LightRangeValues, NormalizationCubeMap, SpecularPow, "
     "TextureFactor, WorldMatrix, WorldViewProjectionMatrix", false},
    {"DIFFUSEENVIRONMENT.XML", "BasicDiffuseEnvironment", "Diffuse, Environment", "First: ff",
     "Diffuse: (map), TexCoordIndex, TransformFlags, TransformMatrix; Environment: (map), TexCoordIndex, "
     "TransformFlags, TransformMatrix", false},
    {"DIFFUSEENVIRONMENTALPHA.XML", "BasicDiffuseEnvironmentAlpha", "Diffuse, Environment, EnvironmentAlpha",
     "First: ff | Second: ff; ff",
     "Diffuse: (map), TexCoordIndex, TransformFlags, TransformMatrix; EnvironmentAlpha: (map), TexCoordIndex, "
     "TransformFlags, TransformMatrix; Environment: (map), TransformMatrix", false},
    {"DIFFUSEENVIRONMENTBUMP.XML", "BasicDiffuseEnvironmentBump", "Bump, Environment, Diffuse",
     "ComplexTechnique: vs10+ps10; ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map), AddressU, "
     "AddressV; Environment: (map) / EyePosition, InverseTransposeWorldMatrix, WorldMatrix, WorldViewProjectionMatrix", true},
    {"DIFFUSEENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseEnvironmentBumpFrensel", "Bump, Environment, Diffuse",
     "First: vs10+ps10; vs11+ps10",
     "Diffuse: (map); Bump: (map); Environment: (map) / EyePosition, WorldMatrix, WorldViewProjectionMatrix", true},
    {"DIFFUSEENVIRONMENTSPECULAR.XML", "BasicDiffuseEnvironmentSpecular", "Diffuse, Environment, Specular", "First: ff; ff",
     "Diffuse: (map), TexCoordIndex, TransformFlags, TransformMatrix; Environment: (map), TexCoordIndex, "
     "TransformFlags, TransformMatrix; Specular: (map), TexCoordIndex, TransformFlags, TransformMatrix", false},
    {"DIFFUSEENVIRONMENTSPECULARBUMP.XML", "BasicDiffuseEnvironmentSpecularBump", "Bump, Environment, Specular, Diffuse",
     "First: vs11+ps10; ff; vs11+ps10",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map), AddressU, "
     "AddressV; Environment: (map); Specular: (map) / EyePosition, InverseTransposeWorldMatrix, WorldMatrix, "
     "WorldViewProjectionMatrix", true},
    {"DIFFUSEENVIRONMENTSPECULARBUMPALPHA.XML", "BasicDiffuseEnvironmentSpecularBumpAlpha",
     "Bump, Environment, EnvironmentAlpha, Specular, Diffuse", "ComplexTechnique: ff; vs11+ps14; vs11+ps14",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map), AddressU, "
     "AddressV; EnvironmentAlpha: (map); Environment: (map); Alpha: AddressU, AddressV; Specular: (map) / EyePosition, "
     "InverseTransposeWorldMatrix, LightMaterialSpecular, WorldMatrix, WorldViewProjectionMatrix", false},
    {"DIFFUSEENVIRONMENTSPECULARBUMPALPHAMOD.XML", "BasicDiffuseEnvironmentSpecularBumpAlphaMod",
     "Bump, Environment, EnvironmentAlpha, Specular, Diffuse", "ComplexTechnique: ff; vs11+ps14; vs11+ps14",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map), AddressU, "
     "AddressV; EnvironmentAlpha: (map); Environment: (map); Alpha: AddressU, AddressV; Specular: (map) / EyePosition, "
     "InverseTransposeWorldMatrix, LightMaterialSpecular, WorldMatrix, WorldViewProjectionMatrix", false},
    {"DIFFUSELIGHT.XML", "BasicDiffuseLight", "Diffuse, Light", "First: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Light: (map), AddressU, "
     "AddressV, TexCoordIndex, TransformFlags, TransformMatrix / TextureFactor", false},
    {"DIFFUSELIGHTENVIRONMENT.XML", "BasicDiffuseLightEnvironment", "Diffuse, Light, Environment", "First: ff; ff",
     "Diffuse: (map), TexCoordIndex, TransformFlags, TransformMatrix; Environment: (map), TransformMatrix; Light: "
     "(map), TexCoordIndex, TransformFlags, TransformMatrix", false},
    {"DIFFUSELIGHTENVIRONMENTALPHA.XML", "BasicDiffuseLightEnvironmentAlpha",
     "Diffuse, Environment, EnvironmentAlpha, Light", "First: ff; ff; ff | Second: ff; ff; ff",
     "Diffuse: (map), TexCoordIndex, TransformMatrix; EnvironmentAlpha: (map), TexCoordIndex, TransformMatrix; "
     "Environment: (map), TransformMatrix; Light: (map), TexCoordIndex, TransformMatrix / DiffuseTextureTransformFlags, "
     "EnvironmentAlphaTextureTransformFlags, LightTextureTransformFlags, TextureFactor", false},
    {"DIFFUSELIGHTENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseLightEnvironmentBumpFrensel",
     "Bump, Environment, Diffuse, Light", "First: vs10+ps10; vs11+ps10",
     "Diffuse: (map); Bump: (map); Environment: (map); Light: (map) / EyePosition, WorldMatrix, WorldViewProjectionMatrix", true},
    {"DIFFUSELIGHTPROJECTION.XML", "BasicDiffuseLightProjection", "Diffuse, Light, Projection", "First: ff | Second: ff; ff",
     "Diffuse: (map), TexCoordIndex, TransformFlags, TransformMatrix; Light: (map), TexCoordIndex, TransformFlags, "
     "TransformMatrix; Projection: (map), TransformMatrix / LightTextureTransformFlags, TextureFactor", false},
    {"DIFFUSELIGHTSPECULARENVIRONMENTBUMPFRENSEL.XML", "BasicDiffuseLightSpecularEnvironmentBumpFrensel",
     "Bump, Environment, Diffuse, Light, Specular",
     "Pixel shader 1.4: vs11+ps14; vs11+ps14 | Pixel shader 1.1: vs11+ps10; vs11+ps10; vs11+ps10 | Without shaders: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map), AddressU, "
     "AddressV; Environment: (map); Light: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; "
     "Specular: (map) / EyePosition, TextureFactor, WorldMatrix, WorldViewProjectionMatrix", true},
    {"DIFFUSEPROJECTION.XML", "BasicDiffuseProjection", "Diffuse, Projection", "First: ff",
     "Diffuse: (map), TexCoordIndex, TransformFlags, TransformMatrix; Projection: (map), TransformMatrix / TextureFactor", false},
    {"DIFFUSEPROJECTIONENVIRONMENTALPHA.XML", "BasicDiffuseProjectionEnvironmentAlpha",
     "Diffuse, Environment, EnvironmentAlpha, Projection", "First: ff; ff; ff | Second: ff; ff; ff",
     "Diffuse: (map), TexCoordIndex, TransformFlags, TransformMatrix; EnvironmentAlpha: (map), TexCoordIndex, "
     "TransformFlags, TransformMatrix; Environment: (map), TransformMatrix; Projection: (map), TransformMatrix / "
     "TextureFactor", false},
    {"DIFFUSEREFRACTIONBUMP.XML", "BasicDiffuseRefractionBump", "Bump, Projection, Diffuse, Environment",
     "Bump14: vs11+2ps14; vs11+ps14; ff; vs11+ps14 | Bump11: vs11+ps10; vs11+ps10; ff; vs11+ps10 | "
     "NoBump: vs11; vs11; ff; vs11 | NoCubeTex: vs11; ff | Wrecking: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map); Environment: "
     "(map); Projection: (map) / BumpReflectIntensity, BumpRefractIntensity, BumpRefractIntensityVectorXY, BumpSigned, "
     "BumpTexCoordDispl, BumpTexCoordTile, DiffuseColorFactor, EyePosition, InverseTransposeWorldMatrix, "
     "LightColorForNoBumpTech, LightPosForNoBumpTech, RefractPerVertexParams, SpecularCubeTex, WorldMatrix, "
     "WorldViewProjectionMatrix", false},
    {"DIFFUSESPECBUMP.XML", "BasicDiffuseSpecBump", "Diffuse, Bump, Specular",
     "Bump14: ff; vs11+ps14 | Bump11: ff; vs11+ps10 | NoBump: ff; vs11 | NoCubeTex: ff",
     "Diffuse: (map), AddressU, AddressV, TexCoordIndex, TransformFlags, TransformMatrix; Bump: (map); Specular: (map) "
     "/ BumpReflectIntensity, EyePosition, InverseTransposeWorldMatrix, WorldMatrix, WorldViewProjectionMatrix", false},
    {"EMPTY.XML", "BasicEmpty", "", "Simple: ff", " / TextureFactor", false},
    {"ENVIRONMENT.XML", "BasicEnvironment", "Environment", "First: ff", "Environment: (map), TransformMatrix", false},
    {"MATDIFFMIX_DIFFUSE.XML", "MatDiffMix_Diffuse", "Diffuse", "First: hlsl",
     "Diffuse: (map), AddressU, AddressV / EyePosition, FogDensity, MaterialDiffuse, WorldMatrix, WorldViewProjectionMatrix", true},
    {"MATDIFFMIX_DIFFUSEALPHALIGHT.XML", "MatDiffMix_DiffuseAlphaLight", "Diffuse, Alpha, Light", "First: hlsl",
     "Diffuse: (map), AddressU, AddressV; Alpha: (map), AddressU, AddressV; Light: (map), AddressU, AddressV / "
     "EyePosition, FogDensity, MaterialDiffuse, WorldMatrix, WorldViewProjectionMatrix", true},
    {"MATDIFFMIX_DIFFUSELIGHT.XML", "MatDiffMix_DiffuseLight", "Diffuse, Light", "First: hlsl",
     "Diffuse: (map), AddressU, AddressV; Light: (map), AddressU, AddressV / EyePosition, FogDensity, MaterialDiffuse, "
     "WorldMatrix, WorldViewProjectionMatrix", true},
    {"MATDIFFMIX_TWODIFFUSEALPHALIGHT.XML", "MatDiffMix_TwoDiffuseAlphaLight", "Diffuse, Diffuse2, Alpha, Light",
     "First: hlsl",
     "Diffuse2: (map); Diffuse: (map); Alpha: (map); Light: (map) / EyePosition, FogDensity, MaterialDiffuse, "
     "WorldMatrix, WorldViewProjectionMatrix", true},
    {"MATDIFFMIX_TWODIFFUSELIGHTNORMALZMASK.XML", "MatDiffMix_TwoDiffuseLightNormalZMask", "Diffuse, Diffuse2, Light",
     "ComplexTechnique: hlsl",
     "Diffuse2: (map); Diffuse: (map); Light: (map) / ColorRamp, EyePosition, FogDensity, MaterialDiffuse, "
     "WorldMatrix, WorldViewProjectionMatrix", true},
    {"PROJECTION.XML", "BasicProjection", "Projection", "First: ff", "Projection: (map), TransformMatrix", false},
    {"WATERDEPTH.XML", "WaterDepth", "Depth", "Depth: hlsl",
     "Diffuse: (map) / ClipPlane, DepthFactor, EyePosition, ViewProjectionMatrix, WaterPosition, WorldMatrix", false},
};

// Cuts the text at each separator and trims the spaces around every part. It returns at least one
// part: an empty text gives one empty string, and two neighbouring separators give an empty part
// between them. "Diffuse, Light" cut at "," gives "Diffuse" and "Light". The separator must not be
// empty, since the search would then find the same position for ever.
std::vector<std::string> Split(const std::string& text, const std::string& strSeparator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true)
    {
        size_t end = text.find(strSeparator, start);
        std::string strPart = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A part made of spaces only has no first character to keep, and becomes an empty string
        // instead of going into substr with npos. Only the space character is trimmed, so tabs and
        // line breaks would stay.
        size_t first = strPart.find_first_not_of(' ');
        size_t last = strPart.find_last_not_of(' ');
        parts.push_back(first == std::string::npos ? std::string() : strPart.substr(first, last - first + 1));
        // The end is tested after the part is stored, so the text behind the last separator is
        // kept as well.
        if (end == std::string::npos)
            return parts;
        start = end + strSeparator.size();
    }
}

// Drops empty parts and keeps the order and any duplicates of the rest. It turns the one blank
// part that Split makes of an empty text into an empty list.
std::vector<std::string> NonEmpty(const std::vector<std::string>& parts)
{
    std::vector<std::string> result;
    for (const std::string& strPart : parts)
        if (!strPart.empty())
            result.push_back(strPart);
    return result;
}

// "Map: (map), Suffix; ... / Other, ..." as the set of variable names.
std::set<std::string> ExpandVariables(const std::string& text)
{
    std::set<std::string> names;
    // The left half holds the maps with their suffixes, the right half the names that stand alone.
    // "Diffuse: (map), AddressU / TextureFactor" becomes Diffuse, DiffuseAddressU and
    // TextureFactor.
    std::vector<std::string> halves = Split(text, "/");
    for (const std::string& strMap : NonEmpty(Split(halves[0], ";")))
    {
        // Each map entry must contain a colon, because the second part is read without a check.
        // "(map)" stands for the bare map name; any other item is glued to the name, as in Bump
        // and AddressV giving BumpAddressV.
        std::vector<std::string> nameAndItems = Split(strMap, ":");
        for (const std::string& strItem : NonEmpty(Split(nameAndItems[1], ",")))
            names.insert(strItem == "(map)" ? nameAndItems[0] : nameAndItems[0] + strItem);
    }
    // A row without a slash has only maps, and then there is no second half to index.
    if (halves.size() > 1)
        for (const std::string& strName : NonEmpty(Split(halves[1], ",")))
            names.insert(strName);
    return names;
}

// Reads the version token of a built shader. GetFunction is called twice: with a null buffer it
// only reports the size in bytes, then it fills a buffer of that size. bVertex must tell the real
// kind of the shader, because the static_cast from IUnknown checks nothing. Code shorter than one
// token gives 0.
DWORD FirstToken(IUnknown* pShader, bool bVertex)
{
    UINT uSize = 0;
    if (bVertex)
        static_cast<IDirect3DVertexShader9*>(pShader)->GetFunction(nullptr, &uSize);
    else
        static_cast<IDirect3DPixelShader9*>(pShader)->GetFunction(nullptr, &uSize);
    if (uSize < 4)
        return 0;
    // The size is in bytes and the code is a row of 32-bit tokens, hence the division by 4. The
    // test above guarantees at least one element for the index at the end.
    std::vector<DWORD> function(uSize / 4);
    if (bVertex)
        static_cast<IDirect3DVertexShader9*>(pShader)->GetFunction(function.data(), &uSize);
    else
        static_cast<IDirect3DPixelShader9*>(pShader)->GetFunction(function.data(), &uSize);
    return function[0];
}

// A pass's shaders in the catalogue's notation: "ff", "vs11+ps14", "vs11+8ps11", "hlsl" (the
// HLSL passes are written so; Wine's compiler builds none of them).
std::string DescribePass(const Pass& pass)
{
    std::string text;
    // Appends one shader kind. The count is written only above one, so a single shader gives
    // "ps11" and eight variants "8ps11"; the plus sign goes in only when a vertex shader was
    // written before.
    auto add = [&text](size_t uCount, const std::string& strVersion) {
        if (!text.empty())
            text += "+";
        text += (uCount > 1 ? std::to_string(uCount) : std::string()) + strVersion;
    };
    // In a Direct3D 9 version token the upper half tells the kind, 0xFFFE for vertex and 0xFFFF
    // for pixel shaders, and the two low bytes hold major and minor version. 0xFFFE0101 becomes
    // "vs11" and 0xFFFF0104 "ps14". The 0 that FirstToken gives for missing code becomes "ps00",
    // which matches no row of the catalogue.
    auto version = [](DWORD dwToken) {
        return (dwToken & 0xFFFF0000u) == 0xFFFE0000u ? "vs" + std::to_string((dwToken >> 8) & 0xFF) + std::to_string(dwToken & 0xFF)
                                                    : "ps" + std::to_string((dwToken >> 8) & 0xFF) + std::to_string(dwToken & 0xFF);
    };
    const auto& vertexShaders = pass.GetVertexShaders();
    // Only the first variant is asked for its version; the others count towards the number alone.
    if (!vertexShaders.empty())
        add(vertexShaders.size(), version(FirstToken(vertexShaders[0].shader.Get(), true)));
    const auto& pixelShaders = pass.GetPixelShaders();
    if (!pixelShaders.empty())
        add(pixelShaders.size(), version(FirstToken(pixelShaders[0].shader.Get(), false)));
    return text.empty() ? "ff" : text;
}

// The values a material would give a meta effect's Lua blocks.
typedef std::map<std::string, int32_t> TMetaValues;

std::string CompileMeta(Effect& effect, const TMetaValues& values)
{
    LuaVariableMap variables;
    // The pairs are taken by reference because the map stores the addresses of their numbers. A
    // loop variable held by value would leave every entry pointing at a local that is gone. For
    // the same reason the caller's values must live at least until the text is built.
    for (const auto& value : values)
        variables[value.first] = &value.second;
    // The order matters: Update hands over the values, BuildFromMetaText builds the effect from
    // the text, and only then is GetResult the text that belongs to these values.
    effect.GetMetaText().Update(&variables);
    effect.BuildFromMetaText();
    return effect.GetMetaText().GetResult();
}

// All six keys are present because EveryDocumentLoadsItsTechniquesShadersAndVariables reads each
// of them with at() for its trace, and at() throws on a missing key. For documents that are not
// meta effects these values serve that trace only, since Load ignores them.
const TMetaValues s_defaultValues = {{"DiffuseTexCoordIndex", 0}, {"BumpTexCoordIndex", 1}, {"LightTexCoordIndex", 2},
                                     {"SpecularPow", 8}, {"MatDiffMixType", 5}, {"MatDiffMixIndex", 0}};

// The assembly texts of a document (CDATA of <Code> elements without Type="hlsl").
std::vector<std::string> AssemblyTexts(const std::string& strDocument)
{
    std::vector<std::string> texts;
    // The first group takes the element's attributes and the second the CDATA content. The content
    // is matched with [\s\S] because a dot does not match line breaks in this regex grammar, and
    // lazily, so that a match stops at the first closing mark instead of running on into the next
    // Code element. Being static, the pattern is compiled once.
    static const std::regex codePattern("<Code([^>]*)><!\\[CDATA\\[([\\s\\S]*?)\\]\\]></Code>");
    // The iterator walks the matches in document order, and a default-built one marks the end. The
    // search for "hlsl" looks at the attributes only, so the word inside the code does not exclude
    // a text.
    for (std::sregex_iterator it(strDocument.begin(), strDocument.end(), codePattern), end; it != end; ++it)
        if ((*it)[1].str().find("hlsl") == std::string::npos)
            texts.push_back((*it)[2].str());
    return texts;
}

// Walks the text from lead byte to lead byte and checks that each is followed by its number of
// continuation bytes. An empty text and plain ASCII both count as valid, which is why a
// windows-1251 document is told apart only by the letters in it.
bool IsValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the length. Two neighbouring windows-1251 letters
        // such as 0xCF 0xF0 fail here: 0xCF shifted by 5 is 6, which asks for two bytes, but 0xF0
        // shifted by 6 is 3 and not the 2 of a continuation byte. A continuation byte in the lead
        // place gives length 0.
        size_t uLength = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is held against the end of the text before the loop below reads ahead, so a
        // sequence cut off at the end is refused without reading past it.
        if (uLength == 0 || i + uLength > text.size())
            return false;
        for (size_t k = 1; k < uLength; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += uLength;
    }
    return true;
}

// Gives each test an effect manager bound to the fixture's own storage. Load and Generated are the
// two ways into the library: the first returns the effect, the second only the text it was built
// from.
class EffectLibraryTest : public WineDeviceTest
{
protected:
    void SetUp() override
    {
        WineDeviceTest::SetUp();
        // The manager is a singleton, so an instance left by earlier code is dropped first; the
        // GetInstance call below is then the one that brings in this fixture's storage.
        EffectManager::DestroyInstance();
        m_pManager = EffectManager::GetInstance(&m_storage);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the manager goes first, before the base class tears down what it
        // set up, and while m_storage, whose address the manager was given, still exists.
        EffectManager::DestroyInstance();
        WineDeviceTest::TearDown();
    }

    // The document loaded (a meta effect compiled with the values) as a private copy.
    Effect Load(const SDocument& document, const TMetaValues& values = s_defaultValues, std::string* pText = nullptr)
    {
        // When the load fails, the result is a default effect and pText is left as it was. The
        // tests notice this by the effect's name or by its technique count, which they check
        // before they index into techniques.
        EffectPtr pEffect = m_pManager->LoadEffectFile(document.szFile);
        Effect effect;
        if (!pEffect)
            return effect;
        effect = *pEffect;
        // Only a meta effect is compiled with the values, and its generated text is what pText
        // receives. For any other document the values have no influence and pText gets the file as
        // it is stored, so callers can search both kinds in the same way.
        if (effect.IsMeta())
        {
            std::string strText = CompileMeta(effect, values);
            if (pText)
                *pText = strText;
        }
        else if (pText)
            Storage::ReadWholeFile(&m_storage, document.szFile, *pText);
        return effect;
    }

    // Runs a full Load and keeps only the text; the effect is dropped, so what a caller can still
    // see of the build is the log. A name that is not in s_library gives an empty string, in which
    // every positive search of a test fails.
    std::string Generated(const char* szFile, const TMetaValues& values)
    {
        for (const SDocument& document : s_library)
            if (std::string(document.szFile) == szFile)
            {
                std::string strText;
                Load(document, values, &strText);
                return strText;
            }
        return std::string();
    }

    // The manager is given the address of this member, so the storage must outlive it. TearDown
    // destroys the manager before the fixture and its members go.
    Storage::CResourceStorage m_storage;
    // Borrowed from the singleton and never deleted here; it is valid between SetUp and TearDown.
    EffectManager* m_pManager = nullptr;
};
}

TEST_F(EffectLibraryTest, TheManagerListsTheCatalogueInOrder)
{
    // A lookup with no maps at all has to succeed, because the catalogue holds BasicEmpty, whose
    // condition is empty.
    ASSERT_NE(m_pManager->FindEffect({}, "Basic.*"), nullptr);
    const std::vector<EffectFileEntry>& entries = m_pManager->GetEntries();
    // The test stops here on a different count, because the loop below uses the index of an entry
    // for the table as well.
    ASSERT_EQ(entries.size(), sizeof(s_library) / sizeof(s_library[0]));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(s_library[i].szFile);
        EXPECT_EQ(entries[i].GetFileName(), s_library[i].szFile);
        EXPECT_EQ(entries[i].GetName(), s_library[i].szName);
        EXPECT_EQ(entries[i].GetCondition(), NonEmpty(Split(s_library[i].szCondition, ",")));
    }
}

// Meta effects over the values that change their text: coordinate sets (D, B, L) with every
// specular power, mix types 1 to 5 at both indices.
std::vector<TMetaValues> MetaVariants()
{
    // Each row gives the sets for diffuse, bump and light, and -1 stands for no light map. The
    // rows cover two sets in both orders, three different sets, and two maps sharing one set while
    // the light map uses a lower one.
    const int sets[4][3] = {{0, 1, -1}, {1, 0, -1}, {0, 1, 2}, {2, 2, 1}};
    std::vector<TMetaValues> variants;
    // i % 4 picks the coordinate sets and i / 4 the power, so the 40 runs pair each of the 4 sets
    // with each power from 0 to 9. i % 5 and i % 2 pass through all ten pairs of mix type and
    // index in every ten runs. For i = 13 this gives the second row of sets, power 3, mix type 4
    // and index 1.
    for (int i = 0; i < 40; ++i)
        variants.push_back({{"DiffuseTexCoordIndex", sets[i % 4][0]}, {"BumpTexCoordIndex", sets[i % 4][1]},
                            {"LightTexCoordIndex", sets[i % 4][2]}, {"SpecularPow", i / 4},
                            {"MatDiffMixType", 1 + i % 5}, {"MatDiffMixIndex", i % 2}});
    return variants;
}

TEST_F(EffectLibraryTest, EveryDocumentLoadsItsTechniquesShadersAndVariables)
{
    const std::vector<TMetaValues> metaVariants = MetaVariants();
    for (const SDocument& document : s_library)
        for (const TMetaValues& values : document.bMeta ? metaVariants : std::vector<TMetaValues>{s_defaultValues})
        {
            SCOPED_TRACE(testing::Message() << document.szFile << " D " << values.at("DiffuseTexCoordIndex") << " B "
                                            << values.at("BumpTexCoordIndex") << " L " << values.at("LightTexCoordIndex")
                                            << " P " << values.at("SpecularPow") << " mix "
                                            << values.at("MatDiffMixType") << "/" << values.at("MatDiffMixIndex"));
            // The watch is made before the load, so that the messages it counts are those of this
            // document with these values.
            CLogWatch log;
            Effect effect = Load(document, values);
            const bool bHlsl = std::string(document.szTechniques).find("hlsl") != std::string::npos;
            EXPECT_EQ(effect.IsMeta(), document.bMeta);
            EXPECT_EQ(effect.GetName(), document.szName);
            // Wine's compiler builds none of the HLSL code: those documents leave its messages only.
            if (bHlsl)
            {
                // At least one compile error is demanded and not just allowed. Should the compiler
                // begin to build these shaders, the test fails here and the pass comparison
                // skipped below can be switched on.
                EXPECT_GE(log.Count("Error in vertex shader") + log.Count("Error in pixel shader"), 1) << log.GetNewText();
                EXPECT_EQ(log.Count("Failed to create"), 0) << log.GetNewText();
                EXPECT_EQ(log.Count("Error CLuaMetaText"), 0) << log.GetNewText();
            }
            else if (std::string(document.szName) == "BasicEmpty")
            {
                EXPECT_EQ(log.Count("Warning: Texture value is not a variable"), 1) << log.GetNewText();
            }
            else
            {
                EXPECT_EQ(log.GetNewText(), "");
            }

            std::vector<std::string> techniques = Split(document.szTechniques, "|");
            // Both this count and the pass count below are asserted, since the loops use the same
            // index for the effect and for the split row.
            ASSERT_EQ(effect.GetTechniqueCount(), int(techniques.size()));
            std::set<std::string> variables;
            for (int t = 0; t < effect.GetTechniqueCount(); ++t)
            {
                const Technique& technique = effect.GetTechnique(t);
                std::vector<std::string> nameAndPasses = Split(techniques[size_t(t)], ":");
                EXPECT_EQ(technique.GetName(), nameAndPasses[0]);
                std::vector<std::string> passes = Split(nameAndPasses[1], ";");
                ASSERT_EQ(technique.GetPassCount(), int(passes.size())) << technique.GetName();
                // Skipped for HLSL documents: none of their shaders was built, so DescribePass
                // would call each pass "ff" instead of "hlsl".
                for (int p = 0; p < technique.GetPassCount() && !bHlsl; ++p)
                    EXPECT_EQ(DescribePass(technique.GetPass(p)), passes[size_t(p)]) << technique.GetName() << " pass " << p;
                // A pass with a vertex shader reads its transform from c0 to c3 first.
                for (int p = 0; p < technique.GetPassCount(); ++p)
                {
                    const Pass& pass = technique.GetPass(p);
                    // A fixed-function pass has no transform constant and is passed over. An HLSL
                    // pass also has an empty shader list here, but its constants are still
                    // expected, so it goes on to the checks.
                    if (pass.GetVertexShaders().empty() && !bHlsl)
                        continue;
                    ASSERT_FALSE(pass.GetVertexShaderConstants().empty()) << technique.GetName() << " pass " << p;
                    const Pass::ShaderConstantRecord& first = pass.GetVertexShaderConstants()[0];
                    EXPECT_EQ(first.dwRegister, 0u);
                    EXPECT_EQ(first.type, Matrix);
                    ASSERT_TRUE(first.pVariable);
                    // WaterDepth is the one document whose first matrix leaves out the world
                    // transform; its row lists the world matrix as a variable of its own.
                    EXPECT_EQ(first.pVariable->GetName(), std::string(document.szName) == "WaterDepth"
                                                              ? "ViewProjectionMatrix"
                                                              : "WorldViewProjectionMatrix");
                }
                // A technique's list may hold names that it does not declare itself, so each is
                // asked for. The names of all techniques go into one set, because the table row
                // describes the document as a whole.
                for (const auto& variable : technique.GetVariables())
                    if (technique.IsVariableDeclared(variable.first))
                        variables.insert(variable.first);
            }
            EXPECT_EQ(variables, ExpandVariables(document.szVariables));
        }
}

TEST_F(EffectLibraryTest, TheBasicMetaEffectsAreWindows1251AndTheOthersUtf8)
{
    for (const SDocument& document : s_library)
    {
        SCOPED_TRACE(document.szFile);
        std::string strText;
        ASSERT_TRUE(Storage::ReadWholeFile(&m_storage, document.szFile, strText));
        // Both conditions are needed. DIFFUSEBUMP.XML is a meta effect named Basic and counts as
        // windows-1251; the MatDiffMix documents are meta effects without that prefix, and
        // EMPTY.XML has the prefix without being a meta effect, so these are expected in UTF-8.
        const bool bWindows1251 = document.bMeta && std::string(document.szName).compare(0, 5, "Basic") == 0;
        EXPECT_EQ(strText.find("encoding=\"windows-1251\"") != std::string::npos, bWindows1251);
        // This asks more of the windows-1251 files than their header. Pure ASCII is valid UTF-8
        // too, so each of them must really contain letters beyond ASCII for the check to hold.
        EXPECT_EQ(IsValidUtf8(strText), !bWindows1251);
        // No Lua marker before the header's name and condition, and none inside a comment.
        if (document.bMeta)
        {
            EXPECT_LT(strText.find("</Condition>"), strText.find("<lua>"));
        }
        // The lookahead before each character stops the match at the end of the comment. Without
        // it a closed comment followed by a normal Lua block further down would be reported as
        // well.
        EXPECT_FALSE(std::regex_search(strText, std::regex("<!--((?!-->)[\\s\\S])*<lua>")));
    }
}

// CheckShaderLimits works on the text alone and returns one string per broken limit, so this test
// needs neither the fixture nor a device. An empty result means that the text keeps the limits.
TEST(ShaderLimits, RefusesTextsBeyondDirect3D9sLimits)
{
    const std::string twelveArithmetic = "ps.1.1\ntex t0\n" + [] {
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "mul r0, r0, t0\n";
        return text;
    }();
    // The register numbers wrap at 6, so the seventh read uses r0 and t0 again. No register beyond
    // 5 is named, and the number of reads is the only thing out of bounds.
    const std::string sevenReads = "ps.1.4\n" + [] {
        std::string text;
        for (int i = 0; i < 7; ++i)
            text += "texld r" + std::to_string(i % 6) + ", t" + std::to_string(i % 6) + "\n";
        return text;
    }();
    // Each row breaks one limit in an otherwise short text, so that a missed limit is named by
    // szCase. The rows with underscores repeat earlier cases in the other spelling, one of them in
    // capitals; substr(6) cuts the six characters of "ps.1.4" from the text so that the new
    // version line can go in front.
    const struct
    {
        const char* szCase;
        std::string strText;
    } bad[] = {
        {"12 arithmetic instructions in ps.1.1", twelveArithmetic},
        {"7 texld in one ps.1.4 phase", sevenReads},
        {"5 texture instructions in ps.1.1", "ps.1.1\ntex t0\ntex t1\ntex t2\ntex t3\ntex t4\nmov r0, t0\n"},
        {"three constants in one instruction", "ps.1.1\nmad r0, c0, c1, c2\n"},
        {"arithmetic before tex", "ps.1.1\nmov r0, v0\ntex t0\n"},
        {"arithmetic before texld in a phase", "ps.1.4\ntexld r0, t0\nmov r1, r0\ntexld r2, t1\n"},
        {"vs.1.1 without dcl", "vs.1.1\nm4x4 oPos, v0, c0\n"},
        {"two constants in a vertex instruction", "vs.1.1\ndcl_position v0\nmad r0, v0, c0, c1\n"},
        {"two inputs in a vertex instruction", "vs.1.1\ndcl_position v0\ndcl_normal v1\nadd r0, v0, v1\n"},
        {"a ps.1.x constant beyond 1", "ps.1.1\ndef c0, 2.0, 0, 0, 0\nmov r0, c0\n"},
        // The assembler takes the version with underscores as well; the limits are the same.
        {"arithmetic before tex, ps_1_1 spelt", "ps_1_1\nmov r0, v0\ntex t0\n"},
        {"7 texld in one phase, ps_1_4 spelt", "ps_1_4" + sevenReads.substr(6)},
        {"vs_1_1 without dcl", "VS_1_1\nm4x4 oPos, v0, c0\n"},
    };
    for (const auto& test : bad)
        EXPECT_FALSE(CheckShaderLimits(test.strText).empty()) << test.szCase;

    // The counting that keeps texts at the limits: a co-issued pair is one slot, a constant read
    // twice is one register, eight slots and four textures fit.
    const std::string atLimits = "ps.1.1\ntex t0\ntex t1\ntex t2\ntex t3\n" + [] {
        std::string text;
        for (int i = 0; i < 8; ++i)
            text += "mul r0.rgb, r0, t0\n+mul r1.a, r1.a, r1.a\n";
        return text;
    }() + "\n";
    // The result is compared with an empty list instead of being tested with empty(), so that a
    // failure prints the limits that were reported.
    EXPECT_EQ(CheckShaderLimits(atLimits), std::vector<std::string>());
    EXPECT_EQ(CheckShaderLimits("vs.1.1\ndcl_position v0\nmad oD0, v0, c15, c15\n"), std::vector<std::string>());
}

TEST_F(EffectLibraryTest, EveryAssembledShaderKeepsTheLimits)
{
    // The meta effects over coordinate sets, specular powers and light maps that change their text.
    const TMetaValues variants[] = {
        {{"DiffuseTexCoordIndex", 0}, {"BumpTexCoordIndex", 1}, {"LightTexCoordIndex", -1}, {"SpecularPow", 0}},
        {{"DiffuseTexCoordIndex", 2}, {"BumpTexCoordIndex", 2}, {"LightTexCoordIndex", 1}, {"SpecularPow", 8}},
        {{"DiffuseTexCoordIndex", 0}, {"BumpTexCoordIndex", 0}, {"LightTexCoordIndex", 7}, {"SpecularPow", 7}},
    };
    // Counts the texts that were checked. If the pattern in AssemblyTexts no longer matched the
    // documents, the loop would check nothing and pass in silence; the final comparison catches
    // that.
    int iTexts = 0;
    for (const SDocument& document : s_library)
        for (const TMetaValues& values : variants)
        {
            SCOPED_TRACE(document.szFile);
            std::string strText;
            Load(document, values, &strText);
            for (const std::string& strCode : AssemblyTexts(strText))
            {
                ++iTexts;
                EXPECT_EQ(CheckShaderLimits(strCode), std::vector<std::string>()) << strCode;
            }
        }
    EXPECT_GT(iTexts, 0);
}

TEST_F(EffectLibraryTest, BumpVSDeclaresTheSetsOfItsCoordinateIndices)
{
    const struct
    {
        // The three numbers go to the generator as DiffuseTexCoordIndex, BumpTexCoordIndex and
        // LightTexCoordIndex. A negative light index selects the document without a light map.
        int d, b, l;
        // Set s is read from register v(s + 2), and every set from 0 up to the highest used one is
        // declared, with tangent and binormal in the next two registers. For 2, 2, 1 that means
        // v2, v3 and v4 although set 0 is not used, then v5 and v6, and the light map's set 1 is
        // copied from v3.
        const char* szSets;      // declared texture-coordinate registers
        int iTangent, iBinormal; // their registers
        const char* szThirdSet;  // "mov oT3.xy, vN" or empty
    } cases[] = {
        {0, 1, -1, "2 3", 4, 5, ""},
        {0, 1, 2, "2 3 4", 5, 6, "mov oT3.xy, v4"},
        {1, 0, -1, "2 3", 4, 5, ""},
        {2, 2, 1, "2 3 4", 5, 6, "mov oT3.xy, v3"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.d << ", " << test.b << ", " << test.l);
        const char* szFile = test.l < 0 ? "DIFFUSEBUMP.XML" : "DIFFUSEBUMPLIGHT.XML";
        std::string strText = Generated(szFile, {{"DiffuseTexCoordIndex", test.d}, {"BumpTexCoordIndex", test.b},
                                                 {"LightTexCoordIndex", test.l}, {"SpecularPow", 3}});
        std::string strSets;
        std::smatch match;
        std::string strRest = strText;
        // Each turn takes the first declaration left in the text, so the collected registers keep
        // their order of appearance. The match holds iterators into strRest, so its groups have to
        // be read before the last line of the loop replaces that string.
        while (std::regex_search(strRest, match, std::regex("dcl_texcoord(\\d) v(\\d)")))
        {
            EXPECT_EQ(std::stoi(match[1]) + 2, std::stoi(match[2])) << "the usage index is the set";
            strSets += (strSets.empty() ? "" : " ") + match[2].str();
            strRest = match.suffix();
        }
        EXPECT_EQ(strSets, test.szSets);
        EXPECT_NE(strText.find("dcl_tangent v" + std::to_string(test.iTangent)), std::string::npos);
        EXPECT_NE(strText.find("dcl_binormal v" + std::to_string(test.iBinormal)), std::string::npos);
        // The register of the tangent is stated twice in a document, in the shader text and in the
        // element that describes the vertex input. Both have to move together when a third
        // coordinate set is declared.
        EXPECT_NE(strText.find("Number=\"" + std::to_string(test.iTangent) + "\" Semantics=\"Tangent\""), std::string::npos);
        // The output oT3 belongs to the light map alone, so without one it must not appear
        // anywhere in the text.
        EXPECT_EQ(strText.find("oT3") != std::string::npos, *test.szThirdSet != 0);
        if (*test.szThirdSet)
        {
            EXPECT_NE(strText.find(test.szThirdSet), std::string::npos);
        }
        // Diffuse and bump coordinates are both shifted by constant c18, each from the register of
        // its own set. With the bump map on set 1 the expected line is "add oT1.xy, v3, c18".
        EXPECT_NE(strText.find("add oT0.xy, v" + std::to_string(test.d + 2) + ", c18"), std::string::npos);
        EXPECT_NE(strText.find("add oT1.xy, v" + std::to_string(test.b + 2) + ", c18"), std::string::npos);
    }
}

TEST_F(EffectLibraryTest, BumpVSRefusesCoordinateSetsNoMeshHas)
{
    // The values lie just above the range, far above it, at the largest 16-bit number, and below
    // zero. -1 is left out, since these tests use it for a missing light map.
    for (int iSet : {8, 300, 65535, -2})
    {
        SCOPED_TRACE(iSet);
        CLogWatch log;
        std::string strText = Generated("DIFFUSEBUMP.XML", {{"DiffuseTexCoordIndex", iSet}, {"BumpTexCoordIndex", 1},
                                                            {"LightTexCoordIndex", -1}, {"SpecularPow", 3}});
        // The refusal shows in two places: one message in the log, and a generated text with no
        // vertex shader and no declaration, not even for the valid bump set 1.
        EXPECT_EQ(log.Count("BumpVS: texture coordinate sets out of 0-7"), 1) << log.GetNewText();
        EXPECT_EQ(strText.find("<VertexShader>"), std::string::npos);
        EXPECT_EQ(strText.find("dcl_texcoord"), std::string::npos);
    }
}

TEST_F(EffectLibraryTest, BumpPSSquaresBySpecularPower)
{
    // P -> number of squarings, and which of them saturate times 4.
    const struct
    {
        // Powers 0 to 3 and 9 get three squarings, which is an exponent of 8; power 4 gets four,
        // or 16; 5 to 8 get five, or 32. From 6 on the last one, two or three squarings are also
        // multiplied by 4 and saturated. SquaredHighlight must follow the same table.
        int p;
        const char* szSquarings; // per squaring: "m" plain, "4" times 4 saturated
    } cases[] = {{0, "mmm"}, {1, "mmm"}, {3, "mmm"}, {4, "mmmm"}, {5, "mmmmm"}, {6, "mmmm4"}, {7, "mmm44"}, {8, "mm444"}, {9, "mmm"}};
    for (bool bLightMap : {false, true})
        for (const auto& test : cases)
        {
            SCOPED_TRACE(testing::Message() << "P " << test.p << (bLightMap ? " light map" : ""));
            std::string strText = Generated(bLightMap ? "DIFFUSEBUMPLIGHT.XML" : "DIFFUSEBUMP.XML",
                                            {{"DiffuseTexCoordIndex", 0}, {"BumpTexCoordIndex", 0},
                                             {"LightTexCoordIndex", bLightMap ? 1 : -1}, {"SpecularPow", test.p}});
            std::string strSquarings;
            std::smatch match;
            std::string strRest = strText;
            // The optional group matches only for the boosted form, so whether it took part tells
            // "4" from "m". The letters come out in the order in which the shader squares.
            while (std::regex_search(strRest, match, std::regex("\\+mul(_x4_sat)? r1\\.a, r1\\.a, r1\\.a")))
            {
                strSquarings += match[1].matched ? "4" : "m";
                strRest = match.suffix();
            }
            EXPECT_EQ(strSquarings, test.szSquarings);
            // With a light map the fourth texture stage is used for it, and the alpha comes from
            // the vertex colour times 4. Without one the alpha is that of the diffuse map.
            // BumpPSLightsByItsFormula computes its expected alpha in the same two ways.
            EXPECT_EQ(strText.find("tex t3") != std::string::npos, bLightMap);
            EXPECT_NE(strText.find(bLightMap ? "+mov_x4 r0.a, v0.a" : "+mov r0.a, t0.a"), std::string::npos);
        }
}

TEST_F(EffectLibraryTest, MatDiffMixPrintsOneStatementPerMixType)
{
    // The index is the mix type. Types 0 and 6 lie just outside the valid range and have no
    // statement, which the null pointers mark. The capital V is a placeholder for the name of the
    // shader variable.
    const char* const statements[] = {
        nullptr,
        "V.rgb = BlendMultiply(V.rgb, MaterialDiffuse.rgb);",
        "V.rgb = Blend(V, MaterialDiffuse, BlendOverlayf).rgb;",
        "V.rgb = BlendAdd(V.rgb, MaterialDiffuse.rgb);",
        "V.rgb = BlendColor(V.rgb, MaterialDiffuse.rgb);",
        "V.rgb = Blend(V, MaterialDiffuse, BlendScreenf).rgb;",
        nullptr,
    };
    for (const char* szFile : {"MATDIFFMIX_DIFFUSE.XML", "MATDIFFMIX_TWODIFFUSEALPHALIGHT.XML"})
        for (int iIndex : {0, 1})
            for (int iType = 0; iType <= 6; ++iType)
            {
                SCOPED_TRACE(testing::Message() << szFile << " type " << iType << " index " << iIndex);
                CLogWatch log;
                std::string strText = Generated(szFile, {{"MatDiffMixType", iType}, {"MatDiffMixIndex", iIndex}});
                const bool bTwo = std::string(szFile).find("TWO") != std::string::npos;
                // Only the document with two diffuse maps has a second variable to mix into. In
                // the other one, index 1 must still write to "diffuse".
                const std::string strVariable = bTwo && iIndex == 1 ? "diffuse2" : "diffuse";
                int iStatements = 0;
                // All five statements are counted, not only the wanted one, so a second statement
                // of another type would raise the sum above 1. The loop starts at 1 and ends at 5,
                // which keeps the null entries away from regex_replace.
                for (int t = 1; t <= 5; ++t)
                {
                    // The pattern is case-sensitive, so the small v in BlendOverlayf stays and
                    // only the placeholder is replaced.
                    std::string strStatement = std::regex_replace(statements[t], std::regex("V"), strVariable);
                    for (size_t pos = strText.find(strStatement); pos != std::string::npos; pos = strText.find(strStatement, pos + 1))
                        ++iStatements;
                    if (t == iType)
                    {
                        EXPECT_NE(strText.find(strStatement), std::string::npos);
                    }
                }
                EXPECT_EQ(iStatements, statements[iType] ? 1 : 0);
                EXPECT_EQ(log.Count("incorrect argument"), statements[iType] ? 0 : 1);
                // A function that is no part of the mix must be in the text for types 0 and 6 too:
                // the failed print costs the statement, not the rest of the shader.
                EXPECT_NE(strText.find("float3 sRGBToLinear"), std::string::npos);
            }
}

namespace
{
// Assembles through D3DX; answers each HLSL compile with a trivial shader of the profile's
// version (Wine's compiler builds none of the library's HLSL) and keeps the submitted text.
class CRecordingCompiler : public CD3DXShaderCompiler
{
public:
    TShaderCompileResult Compile(const std::string& strText, const std::string& strEntry,
                                 const std::string& strProfile) override
    {
        // The call is recorded before anything is assembled, so the submitted text is kept
        // whatever becomes of the replacement shader.
        m_calls.push_back({strText, strEntry, strProfile});
        const bool bVertex = strProfile.compare(0, 2, "vs") == 0;
        // The replacement must fit the requested model, because the two are written differently: a
        // version 3.0 vertex shader declares its output register itself, while version 2.0 writes
        // to the fixed oPos.
        const bool b3 = strProfile.find("_3_") != std::string::npos;
        const char* szStandIn = bVertex ? (b3 ? "vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n"
                                              : "vs_2_0\ndcl_position v0\nmov oPos, v0\n")
                                        : (b3 ? "ps_3_0\nmov oC0, c0\n" : "ps_2_0\nmov oC0, c0\n");
        return Assemble(szStandIn);
    }
    struct TCall
    {
        std::string strText, strEntry, strProfile;
    };
    // Grows with every compile. The test clears it before each load, so that its size tells how
    // many shaders that one load submitted.
    std::vector<TCall> m_calls;
};
}

// Each HLSL text as the loader submits it (header and code) goes to a file of the folder "hlsl"
// for the native check with the shader validator (EffectLibraryHlslValidation).
TEST_F(EffectLibraryTest, HlslDocumentsCompileThroughTheCompilerSeam)
{
    // The pointer is kept beside the registered instance so that the test can read and clear the
    // recorded calls. Its last use lies before the SetInstance(nullptr) at the end.
    CRecordingCompiler* pCompiler = new CRecordingCompiler();
    IShaderCompiler::SetInstance(pCompiler);
    // The result is not looked at, since the folder may exist from an earlier run. If it really
    // cannot be made, the check of the file stream below fails with the name of the file.
    CreateDirectoryA("hlsl", nullptr);
    int iFiles = 0;
    for (const SDocument& document : s_library)
    {
        if (std::string(document.szTechniques).find("hlsl") == std::string::npos)
            continue;
        // Only the documents with two diffuse maps give a different text for index 1, so the
        // others are run with index 0 alone.
        const bool bTwo = std::string(document.szName).find("MatDiffMix_Two") == 0;
        for (int iType = 0; iType <= 6; ++iType)
            for (int iIndex = 0; iIndex <= (bTwo ? 1 : 0); ++iIndex)
            {
                SCOPED_TRACE(testing::Message() << document.szFile << " type " << iType << " index " << iIndex);
                pCompiler->m_calls.clear();
                CLogWatch log;
                Effect effect = Load(document, {{"MatDiffMixType", iType}, {"MatDiffMixIndex", iIndex}});
                EXPECT_EQ(log.Count("Error in"), 0) << log.GetNewText();
                // Type 0 and 6 have no mix statement: print() of nothing raises once, the shader
                // is still compiled.
                EXPECT_EQ(log.Count("incorrect argument"), document.bMeta && (iType < 1 || iType > 5) ? 1 : 0);
                ASSERT_EQ(effect.GetTechniqueCount(), 1);
                ASSERT_EQ(effect.GetTechnique(0).GetPassCount(), 1);
                const Pass& pass = effect.GetTechnique(0).GetPass(0);
                EXPECT_EQ(pass.GetVertexShaders().size(), 1u);
                EXPECT_EQ(pass.GetPixelShaders().size(), 1u);
                // One pass has one vertex and one pixel shader, which makes two submissions. The
                // types without a mix statement must reach the compiler as well, so the number is
                // the same for all of them.
                ASSERT_EQ(pCompiler->m_calls.size(), 2u);
                for (const CRecordingCompiler::TCall& call : pCompiler->m_calls)
                {
                    const bool bVertex = call.strProfile.compare(0, 2, "vs") == 0;
                    EXPECT_EQ(call.strEntry, "main");
                    // The meta documents ask for shader model 3.0; the one other HLSL document in
                    // the table, WaterDepth, asks for 2.0.
                    EXPECT_EQ(call.strProfile, std::string(document.bMeta ? (bVertex ? "vs_3_0" : "ps_3_0")
                                                                          : (bVertex ? "vs_2_0" : "ps_2_0")));
                    // Type and index go into the name so that each variant gets a file of its own,
                    // for example "hlsl/MATDIFFMIX_DIFFUSE.XML-3-0.vert". The ending tells the
                    // validator which kind of shader it reads.
                    std::string strName = std::string("hlsl/") + document.szFile + "-" + std::to_string(iType) + "-" +
                                          std::to_string(iIndex) + (bVertex ? ".vert" : ".frag");
                    // Binary mode keeps the line ends as they were submitted.
                    std::ofstream file(strName, std::ios::binary);
                    file << call.strText;
                    EXPECT_TRUE(file.good()) << strName;
                    ++iFiles;
                }
                if (!document.bMeta)
                    break;
            }
    }
    // Ends the use of the recording compiler; otherwise later tests would get its trivial shaders
    // in place of real HLSL results.
    IShaderCompiler::SetInstance(nullptr);
    EXPECT_GT(iFiles, 0);
}

namespace
{
// A 4 x 4 texture of one colour (0xAARRGGBB).
IDirect3DTexture9* SolidTexture(IDirect3DDevice9* pDevice, DWORD dwColour)
{
    // The caller owns the one reference that comes back and has to release it; null means that the
    // texture could not be created.
    IDirect3DTexture9* pTexture = nullptr;
    if (FAILED(D3DXCreateTexture(pDevice, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture)))
        return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(pTexture->LockRect(0, &locked, nullptr, 0)))
    {
        // Rows are found by Pitch, which is in bytes and may be larger than four texels. The
        // pointer is therefore stepped as bytes and only then treated as 32-bit colours.
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 4; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch))[x] = dwColour;
        pTexture->UnlockRect(0);
    }
    return pTexture;
}

// Writes a picture for looking at after a run and takes no part in any check, so failures are
// passed over. GetBackBuffer adds a reference, which is why the surface is released.
void SaveBackBuffer(IDirect3DDevice9* pDevice, const char* szFile)
{
    IDirect3DSurface9* pBack = nullptr;
    if (SUCCEEDED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
    {
        D3DXSaveSurfaceToFileA(szFile, D3DXIFF_PNG, pBack, nullptr, nullptr);
        pBack->Release();
    }
}

// One channel as a value from 0 to 1. The shift is 24 for alpha, 16 for red, 8 for green and 0 for
// blue; 0xC8 in the top byte gives 200 / 255, about 0.784.
float Channel(DWORD dwColour, int iShift)
{
    return float((dwColour >> iShift) & 0xFF) / 255.0f;
}
}

// Fixed-function documents drawn on Wine's device with solid maps, over black with the pass's
// alpha blended in (source alpha), so that both colour and alpha show in the pixel.
TEST_F(EffectLibraryTest, FixedFunctionDocumentsDrawTheirStageProducts)
{
    const DWORD dwVertex = 0xFFFF80FF;
    const DWORD dwDiffuse = 0xC8C86432; // alpha 200
    const DWORD dwAlpha = 0x80FFFFFF;   // alpha 128
    const DWORD dwLight = 0xFF8040FF;
    struct TCase
    {
        const char* szFile;
        DWORD dwTextureFactor;
        // expected colour and alpha from the vertex, diffuse, alpha and light colours
        float r, g, b, a;
    };
    // The plain product of map and vertex colour, without any factor. Green, at shift 8, is 100 /
    // 255 times 128 / 255, about 0.197.
    auto product = [&](int iShift) { return Channel(dwDiffuse, iShift) * Channel(dwVertex, iShift); };
    // The three rows differ in where alpha comes from and in the factor on the colour. The first
    // takes alpha from the diffuse map times the texture factor's 128 / 255, the second multiplies
    // the alphas of two maps, and the third doubles the product with the light map and saturates
    // it. Its red is 2 * 0.784 * 0.502, about 0.787.
    const TCase cases[] = {
        {"DIFFUSE.XML", 0x80000000u, product(16), product(8), product(0), Channel(dwDiffuse, 24) * 128 / 255.0f},
        {"DIFFUSEALPHA.XML", 0xFF000000u, product(16), product(8), product(0), Channel(dwDiffuse, 24) * Channel(dwAlpha, 24)},
        {"DIFFUSELIGHT.XML", 0xFF000000u, std::min(1.0f, 2 * product(16) * Channel(dwLight, 16)),
         std::min(1.0f, 2 * product(8) * Channel(dwLight, 8)), std::min(1.0f, 2 * product(0) * Channel(dwLight, 0)),
         Channel(dwDiffuse, 24)},
    };
    IDirect3DTexture9* pDiffuse = SolidTexture(m_pDevice, dwDiffuse);
    IDirect3DTexture9* pAlpha = SolidTexture(m_pDevice, dwAlpha);
    IDirect3DTexture9* pLight = SolidTexture(m_pDevice, dwLight);
    ASSERT_TRUE(pDiffuse && pAlpha && pLight);
    // The keys are the map names of the catalogue, so the loop below can form the names of the
    // further variables by adding a suffix. The table only borrows the textures, which are
    // released at the end of the test.
    const std::map<std::string, IDirect3DTexture9*> maps = {{"Diffuse", pDiffuse}, {"Alpha", pAlpha}, {"Light", pLight}};
    for (const TCase& test : cases)
    {
        SCOPED_TRACE(test.szFile);
        Effect effect;
        for (const SDocument& document : s_library)
            if (std::string(document.szFile) == test.szFile)
                effect = Load(document);
        ASSERT_GT(effect.GetTechniqueCount(), 0);
        Technique& technique = effect.GetTechnique(0);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        for (const auto& map : maps)
        {
            // Each document uses only some of the three maps, so the others are skipped before
            // anything is set.
            if (!technique.IsVariableDeclared(map.first))
                continue;
            technique.SetVariable(map.first, map.second);
            technique.SetVariable(map.first + "TexCoordIndex", DWORD(0));
            technique.SetVariable(map.first + "TransformFlags", DWORD(D3DTTFF_DISABLE));
            technique.SetVariable(map.first + "AddressU", DWORD(D3DTADDRESS_WRAP));
            technique.SetVariable(map.first + "AddressV", DWORD(D3DTADDRESS_WRAP));
            technique.SetVariable(map.first + "TransformMatrix", identity);
        }
        technique.SetVariable("TextureFactor", test.dwTextureFactor);

        struct TVertex
        {
            float x, y, z, rhw;
            DWORD colour;
            // The vertices are already in screen coordinates, so no transform takes part and the
            // quad covers pixels 0 to 64 in both directions.
            float u, v;
        } quad[4] = {{0, 0, 0.5f, 1, dwVertex, 0, 0}, {64, 0, 0.5f, 1, dwVertex, 1, 0},
                     {0, 64, 0.5f, 1, dwVertex, 0, 1}, {64, 64, 0.5f, 1, dwVertex, 1, 1}};
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        m_pDevice->BeginScene();
        CDeviceManager* pManager = CDeviceManager::GetInstance();
        pManager->SetRenderState(D3DRS_ZENABLE, FALSE);
        pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
        pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
        pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // The pass is applied after the states above, so where it sets one of them itself, its
        // value is the one that counts for the draw.
        technique.ApplyPass(0);
        m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex));
        m_pDevice->EndScene();
        const DWORD dwPixel = BackBufferPixel(32, 32);
        // Over black, blending by source alpha leaves colour times alpha. For DIFFUSE.XML red is
        // 0.784, alpha 0.784 * 0.502, about 0.394, and the pixel's red comes to about 79.
        const float expected[3] = {test.r * test.a * 255, test.g * test.a * 255, test.b * test.a * 255};
        EXPECT_NEAR(float((dwPixel >> 16) & 0xFF), expected[0], 2.0f) << std::hex << dwPixel;
        EXPECT_NEAR(float((dwPixel >> 8) & 0xFF), expected[1], 2.0f) << std::hex << dwPixel;
        EXPECT_NEAR(float(dwPixel & 0xFF), expected[2], 2.0f) << std::hex << dwPixel;
    }
    pDiffuse->Release();
    pAlpha->Release();
    pLight->Release();
}

namespace
{
// Expands a channel from 0..1 to -1..1, the way normals and directions are stored in colours. 0xFF
// gives 1 and 0 gives -1, but 0x80 gives about 0.004 and not exactly 0, which the expected values
// carry along.
float Bx2(DWORD dwColour, int iShift)
{
    return 2.0f * Channel(dwColour, iShift) - 1.0f;
}

// (N.H)^n as BumpPS squares it for power P: three to five squarings, the boosted ones times 4
// saturated.
float SquaredHighlight(float fDot, int iPower)
{
    const int iCount = 3 + (iPower >= 4 && iPower <= 8 ? 1 : 0) + (iPower >= 5 && iPower <= 8 ? 1 : 0);
    // The dot product is saturated before the first squaring. Without this a negative one would
    // turn positive and light the side that faces away.
    float value = std::max(0.0f, std::min(1.0f, fDot));
    for (int i = 1; i <= iCount; ++i)
    {
        // The number of the squaring decides, counted from 1. For power 7 and a start of 0.95 the
        // values are 0.9025, 0.8145 and 0.6634; the fourth, 0.4401, is multiplied by 4 and
        // saturates to 1, and the fifth stays at 1. This is the "mmm44" of
        // BumpPSSquaresBySpecularPower.
        const bool bBoosted = (i == 3 && iPower == 8) || (i == 4 && (iPower == 7 || iPower == 8)) ||
                              (i == 5 && iPower >= 6 && iPower <= 8);
        value *= value;
        if (bBoosted)
            value = std::min(1.0f, value * 4);
    }
    return value;
}
}

// BumpPS alone, on solid textures: diffuse (stage 0), normal map (1), half vector (2) and light
// map (3); the light vector and the attenuation in the specular and diffuse vertex colours.
TEST_F(EffectLibraryTest, BumpPSLightsByItsFormula)
{
    const DWORD dwDiffuse = 0xC0A08060;
    const DWORD dwNormal = 0xFF8080FF;   // straight up
    const DWORD dwLightMap = 0xFF806040;
    const DWORD dwLightVector = 0xFF80B0E0; // specular colour: L mapped to 0..1
    const DWORD dwAttenuation = 0x80404040; // diffuse colour: 0.25 (times 4 in the shader), alpha 0.5
    const D3DXVECTOR4 ambient(0.1f, 0.05f, 0.0f, 0), diffuseLight(0.3f, 0.2f, 0.1f, 1), specular(0.6f, 0.7f, 0.8f, 1);
    // Half vectors with N.H about 0.95 (tells 8, 16 and 32 and the fifth boosted squaring apart)
    // and about 0.80 (the third boosted squaring).
    for (DWORD dwHalf : {0xFF8080F9u, 0xFF8080E6u})
    {
    SCOPED_TRACE(testing::Message() << "half vector " << std::hex << dwHalf);
    // The place in the array is the texture stage, so the order must stay diffuse, normal, half
    // vector, light map. Each map is one solid colour, so it does not matter which coordinates a
    // stage gets, and one pair per vertex is enough.
    IDirect3DTexture9* textures[4] = {SolidTexture(m_pDevice, dwDiffuse), SolidTexture(m_pDevice, dwNormal),
                                      SolidTexture(m_pDevice, dwHalf), SolidTexture(m_pDevice, dwLightMap)};
    for (IDirect3DTexture9* pTexture : textures)
        ASSERT_NE(pTexture, nullptr);
    // With a normal that is almost exactly (0, 0, 1) the result is close to the light vector's
    // blue channel: 0xE0 expands to 0.757, and the two small products raise it to about 0.758.
    const float fNL = std::max(0.0f, std::min(1.0f, Bx2(dwNormal, 16) * Bx2(dwLightVector, 16) +
                                                       Bx2(dwNormal, 8) * Bx2(dwLightVector, 8) +
                                                       Bx2(dwNormal, 0) * Bx2(dwLightVector, 0)));
    // Not clamped here, because SquaredHighlight does that as its first step.
    const float fNH = Bx2(dwNormal, 16) * Bx2(dwHalf, 16) + Bx2(dwNormal, 8) * Bx2(dwHalf, 8) + Bx2(dwNormal, 0) * Bx2(dwHalf, 0);
    for (bool bLightMap : {false, true})
        for (int iPower = 0; iPower <= 9; ++iPower)
        {
            SCOPED_TRACE(testing::Message() << "P " << iPower << (bLightMap ? ", light map" : ""));
            Effect effect;
            for (const SDocument& document : s_library)
                if (std::string(document.szFile) == (bLightMap ? "DIFFUSEBUMPLIGHT.XML" : "DIFFUSEBUMP.XML"))
                    effect = Load(document, {{"DiffuseTexCoordIndex", 0}, {"BumpTexCoordIndex", 0},
                                             {"LightTexCoordIndex", bLightMap ? 0 : -1}, {"SpecularPow", iPower}});
            ASSERT_GT(effect.GetTechniqueCount(), 0);
            // The first pass of the first technique is the one lit by bump map. Only its pixel
            // shader is taken from the effect; the test sets all other states itself and never
            // applies the pass.
            const Pass& pass = effect.GetTechnique(0).GetPass(0);
            ASSERT_EQ(pass.GetPixelShaders().size(), 1u);

            struct TVertex
            {
                float x, y, z, rhw;
                DWORD diffuse, specular;
                float u, v;
            } quad[4] = {{0, 0, 0.5f, 1, dwAttenuation, dwLightVector, 0, 0}, {64, 0, 0.5f, 1, dwAttenuation, dwLightVector, 1, 0},
                         {0, 64, 0.5f, 1, dwAttenuation, dwLightVector, 0, 1}, {64, 64, 0.5f, 1, dwAttenuation, dwLightVector, 1, 1}};
            // Each power starts from black, since the blending would otherwise add the previous
            // draw to the new one.
            m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            m_pDevice->BeginScene();
            m_pDevice->SetRenderState(D3DRS_ZENABLE, FALSE);
            m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
            m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            m_pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
            // alpha shows as the colour's scale over black
            m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            m_pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            m_pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            for (DWORD i = 0; i < 4; ++i)
                m_pDevice->SetTexture(i, textures[i]);
            // The constants c0, c1 and c2 are ambient, diffuse and specular colour. Their place
            // must agree with the formula at the end of the loop.
            m_pDevice->SetPixelShaderConstantF(0, ambient, 1);
            m_pDevice->SetPixelShaderConstantF(1, diffuseLight, 1);
            m_pDevice->SetPixelShaderConstantF(2, specular, 1);
            // Without a vertex shader and with vertices already in screen space, the two vertex
            // colours reach the pixel shader as they were written. The shader can so be tested
            // apart from the vertex shader that normally fills them.
            m_pDevice->SetVertexShader(nullptr);
            m_pDevice->SetPixelShader(pass.GetPixelShaders()[0].shader.Get());
            m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
            m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex));
            m_pDevice->SetPixelShader(nullptr);
            m_pDevice->EndScene();
            const DWORD dwPixel = BackBufferPixel(32, 32);

            const float fHighlight = SquaredHighlight(fNH, iPower);
            // With a light map the vertex alpha 0x80 times 4 saturates to 1. Without one it is the
            // diffuse map's 0xC0, about 0.753, which scales the pixel through the blending.
            const float fAlpha = bLightMap ? std::min(1.0f, 4 * Channel(dwAttenuation, 24)) : Channel(dwDiffuse, 24);
            const float light[3] = {ambient.x, ambient.y, ambient.z};
            const float diffuseLightColour[3] = {diffuseLight.x, diffuseLight.y, diffuseLight.z};
            const float specularColour[3] = {specular.x, specular.y, specular.z};
            for (int c = 0; c < 3; ++c)
            {
                const int iShift = 16 - 8 * c;
                // The factor is the doubled light map or the attenuation times 4, and both
                // multiply the highlight as well. For red the two are equal: 2 * 128 / 255 and 4 *
                // 64 / 255 are both about 1.004.
                const float fModulation = bLightMap ? 2 * Channel(dwLightMap, iShift) : 4 * Channel(dwAttenuation, iShift);
                // For red without a light map this is (0.1 + 0.3 * 0.758) * 0.627 * 1.004, about
                // 0.206. The highlight is added after the product with the diffuse map, so the map
                // does not tint it, and the sum is saturated before alpha scales it.
                const float fShaded = (light[c] + diffuseLightColour[c] * fNL) * Channel(dwDiffuse, iShift) * fModulation;
                const float fColour = std::min(1.0f, fShaded + specularColour[c] * fModulation * fHighlight);
                EXPECT_NEAR(float((dwPixel >> iShift) & 0xFF), fColour * fAlpha * 255, 4.0f)
                    << "channel " << c << ", pixel " << std::hex << dwPixel;
            }
        }
    for (IDirect3DTexture9* pTexture : textures)
        pTexture->Release();
    }
}

// Materials of packs made here find their documents in the library: a row per reachable kind of
// material (maps of the pack, slots switched on by the program, colour-mix metadata).
TEST_F(EffectLibraryTest, PackMaterialsFindTheirDocuments)
{
    struct TMap
    {
        const char* szType;
        // Handed to set_addressmodes as it stands. The row with the value 2 shows that it does
        // more than choose how a texture repeats: with it on the diffuse map, the alpha map beside
        // it no longer counts and BasicDiffuse is found.
        int iAddress;
    };
    const struct
    {
        const char* szCase;
        std::vector<TMap> maps;
        std::vector<int> enabledSlots; // switched on by the program (Projection 9, Specular 10)
        const char* szMetadata;
        // The row with only bump and environment expects a failure although the catalogue lists a
        // document for exactly these two maps. That document is called EnvironmentBump, without
        // the Basic prefix that the names found by the other map rows share.
        const char* szEffect;          // empty: the failure line
        int iLights;                   // enabled device lights
        // For most documents this is the number of passes in the first technique. The bump row
        // with two lights expects 3, one ambient pass drawn with the effect named in szAmbient and
        // one pass for each light.
        int iPasses;
        const char* szAmbient;
    } rows[] = {
        {"no map", {}, {}, "", "BasicEmpty", 0, 1, ""},
        {"diffuse with address bit 1 and alpha", {{"Diffuse", 2}, {"Alpha", 0}}, {}, "", "BasicDiffuse", 0, 1, ""},
        {"diffuse and alpha", {{"Diffuse", 0}, {"Alpha", 0}}, {}, "", "BasicDiffuseAlpha", 0, 1, ""},
        {"diffuse alpha and diffuse", {{"DiffuseAlpha", 0}, {"Diffuse", 0}}, {}, "", "BasicDiffuseAlpha", 0, 1, ""},
        {"diffuse and light", {{"Diffuse", 0}, {"Light", 0}}, {}, "", "BasicDiffuseLight", 0, 1, ""},
        {"diffuse, alpha and light", {{"Diffuse", 0}, {"Alpha", 0}, {"Light", 0}}, {}, "", "BasicDiffuseAlphaLight", 0, 1, ""},
        {"environment", {{"Environment", 0}}, {}, "", "BasicEnvironment", 0, 1, ""},
        {"diffuse and environment", {{"Diffuse", 0}, {"Environment", 0}}, {}, "", "BasicDiffuseEnvironment", 0, 1, ""},
        {"diffuse, environment and its alpha", {{"Diffuse", 0}, {"Environment", 0}, {"EnvAlpha", 0}}, {}, "",
         "BasicDiffuseEnvironmentAlpha", 0, 1, ""},
        {"projection", {}, {9}, "", "BasicProjection", 0, 1, ""},
        {"diffuse and projection", {{"Diffuse", 0}}, {9}, "", "BasicDiffuseProjection", 0, 1, ""},
        {"alpha and projection", {{"Alpha", 0}}, {9}, "", "BasicAlphaProjection", 0, 1, ""},
        {"diffuse, environment and specular", {{"Diffuse", 0}, {"Environment", 0}}, {10}, "",
         "BasicDiffuseEnvironmentSpecular", 0, 2, ""},
        {"diffuse and bump, two lights", {{"Diffuse", 0}, {"Bump", 1}}, {}, "", "BasicDiffuseBumpOmni", 2, 3, "BasicDiffuse"},
        {"diffuse, bump and environment", {{"Diffuse", 0}, {"Bump", 0}, {"Environment", 0}}, {}, "",
         "BasicDiffuseEnvironmentBump", 0, 2, ""},
        {"bump and environment", {{"Bump", 0}, {"Environment", 0}}, {}, "", "", 0, 0, ""},
        {"diffuse and light, screen", {{"Diffuse", 0}, {"Light", 0}}, {}, "{\"diffuseMixMode\": \"SCREEN\"}",
         "MatDiffMix_DiffuseLight", 0, 1, ""},
    };
    CTextureCache cache;
    ScenePack::TextureImage image;
    image.set_name("Map.jpg");
    image.set_data(MakeHalvesJpeg(m_pDevice, 0xFF8040, 0x4080FF, 16));
    // The table holds a pointer to the image, so the image has to live as long as the materials
    // made from it. Its key, the image's own name and the name added to each texture map must be
    // the same string.
    TPackImageTable images;
    images["Map.jpg"] = &image;
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1, 1, 1, 1};
    light.Range = 100;
    light.Attenuation0 = 1;
    CDeviceManager* pDevices = CDeviceManager::GetInstance();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.szCase);
        // The lights are switched on before the material is made, since the expected number of
        // passes of a bump material depends on them.
        for (int i = 0; i < row.iLights; ++i)
        {
            pDevices->SetLight(DWORD(i), &light);
            pDevices->LightEnable(DWORD(i), TRUE);
        }
        {
            // The watch and the material live in a block of their own. The material is gone before
            // the lights are switched off and the next row begins, and each row counts only its
            // own messages.
            CLogWatch log;
            ScenePack::Material message;
            message.set_name(row.szCase);
            if (*row.szMetadata)
                message.set_metadata(row.szMetadata);
            for (const TMap& map : row.maps)
            {
                ScenePack::TextureMap* pMap = message.add_texturemap();
                pMap->set_typename_(map.szType);
                pMap->set_texcoordchannel(0);
                pMap->set_addressmodes(map.iAddress);
                pMap->add_texture("Map.jpg");
            }
            Material material(message, images, &cache);
            // The slots are switched on before the first question for the pass count, so that the
            // effect is looked for with them in place.
            for (int iSlot : row.enabledSlots)
                material.GetEffect().SetMapEnabled(iSlot, true);
            const int iPasses = material.GetPassCount();
            if (!*row.szEffect)
            {
                // A material without a suitable document is no exception or crash: it leaves one
                // line in the log and has no passes, so a drawing loop over its passes does
                // nothing.
                EXPECT_EQ(log.Count("FAILED to find suitable effect"), 1) << log.GetNewText();
                EXPECT_EQ(iPasses, 0);
            }
            else
            {
                EXPECT_EQ(material.GetEffect().GetName(), row.szEffect) << log.GetNewText();
                EXPECT_EQ(iPasses, row.iPasses);
                EXPECT_EQ(material.GetEffect().GetAmbientEffectName(), row.szAmbient);
                EXPECT_EQ(log.Count("FAILED"), 0) << log.GetNewText();
                // Wine's compiler refuses the colour-mix HLSL, BasicEmpty warns of its literal texture
                // on its load; everything else loads without a word.
                if (std::string(row.szEffect) == "BasicEmpty")
                {
                    EXPECT_EQ(log.Count("\n"), 2) << log.GetNewText();
                    EXPECT_EQ(log.Count("Warning: Texture value is not a variable"), 1) << log.GetNewText();
                }
                else if (std::string(row.szEffect).compare(0, 10, "MatDiffMix") != 0)
                {
                    EXPECT_EQ(log.GetNewText(), "");
                }
                // The colour-mix compile's first discovery run reads no mix type yet: one "incorrect
                // argument", then the statement of the mode.
                if (std::string(row.szEffect).compare(0, 10, "MatDiffMix") == 0)
                {
                    EXPECT_EQ(log.Count("incorrect argument"), 1) << log.GetNewText();
                    EXPECT_NE(material.GetEffect().GetMetaText().GetResult().find(
                                  "diffuse.rgb = Blend(diffuse, MaterialDiffuse, BlendScreenf).rgb;"),
                              std::string::npos);
                }
                // Never the variants that share a condition with an earlier document.
                EXPECT_EQ(material.GetEffect().GetName().find("Frensel"), std::string::npos);
                EXPECT_EQ(material.GetEffect().GetName().find("AlphaMod"), std::string::npos);
                // A second watch begins here, so that the messages expected from the load do not
                // count. Applying the passes must be silent in every row that found an effect, the
                // colour-mix row included.
                CLogWatch applyLog;
                for (int i = 0; i < iPasses; ++i)
                    EXPECT_EQ(material.ApplyPass(m_pDevice, i), S_OK) << "pass " << i;
                EXPECT_EQ(applyLog.GetNewText(), "");
            }
        }
        // Enabled lights would carry over into the next row and change its number of passes.
        for (int i = 0; i < row.iLights; ++i)
            pDevices->LightEnable(DWORD(i), FALSE);
    }
}

namespace
{
// The layout has to agree with the vertex format XYZ, NORMAL, DIFFUSE of the draw: position,
// normal, then colour, with nothing between them.
struct TLitVertex
{
    float x, y, z, nx, ny, nz;
    DWORD colour;
};

// A unit cube of one colour per face (+X red, -X green, +Y blue, -Y yellow, +Z magenta, -Z cyan).
const DWORD s_faceColours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};

// Direct3D numbers the cube faces 0 to 5 as +X, -X, +Y, -Y, +Z, -Z, which is the order of
// s_faceColours, so a face constant can index the colours directly. The caller releases the cube;
// null means that it could not be made.
IDirect3DCubeTexture9* FaceCube(IDirect3DDevice9* pDevice)
{
    IDirect3DCubeTexture9* pCube = nullptr;
    if (FAILED(pDevice->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pCube, nullptr)))
        return nullptr;
    for (int iFace = 0; iFace < 6; ++iFace)
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(pCube->LockRect(D3DCUBEMAP_FACES(iFace), 0, &locked, nullptr, 0)))
        {
            for (UINT y = 0; y < 4; ++y)
                for (UINT x = 0; x < 4; ++x)
                    reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * UINT(locked.Pitch))[x] = s_faceColours[iFace];
            pCube->UnlockRect(D3DCUBEMAP_FACES(iFace), 0);
        }
    }
    return pCube;
}
}

// The documents that make their coordinates from camera space, drawn through the fixed-function
// pipeline with the camera at the origin looking along +Z: the reflection picks the cube face the
// normal sends the eye ray to; the projection matrix splits the quad between two texels.
TEST_F(EffectLibraryTest, CameraSpaceDocumentsPickTheirTexels)
{
    CDeviceManager* pDevices = CDeviceManager::GetInstance();
    D3DXMATRIX identity, projection;
    D3DXMatrixIdentity(&identity);
    // With a field of view of 90 degrees and aspect 1, a point at depth 1 keeps its x and y on the
    // screen. The quad from -0.5 to 0.5 therefore covers the middle half of the 64 pixels, about
    // 16 to 48, and every pixel read below lies in it.
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 0.1f, 100.0f);
    D3DVIEWPORT9 viewport = {0, 0, 64, 64, 0, 1};
    auto draw = [&](Technique& technique, float nx, float ny, float nz) {
        const TLitVertex quad[4] = {{-0.5f, 0.5f, 1, nx, ny, nz, 0xFFFFFFFF}, {0.5f, 0.5f, 1, nx, ny, nz, 0xFFFFFFFF},
                                    {-0.5f, -0.5f, 1, nx, ny, nz, 0xFFFFFFFF}, {0.5f, -0.5f, 1, nx, ny, nz, 0xFFFFFFFF}};
        m_pDevice->SetViewport(&viewport);
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        m_pDevice->BeginScene();
        // The push and the pop enclose the transforms, the states and whatever the pass sets, so
        // that one draw leaves nothing behind for the next.
        pDevices->PushStates();
        pDevices->SetTransform(D3DTS_WORLD, &identity);
        pDevices->SetTransform(D3DTS_VIEW, &identity);
        pDevices->SetTransform(D3DTS_PROJECTION, &projection);
        pDevices->SetRenderState(D3DRS_ZENABLE, FALSE);
        pDevices->SetRenderState(D3DRS_LIGHTING, FALSE);
        pDevices->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        pDevices->SetRenderState(D3DRS_FOGENABLE, FALSE);
        technique.ApplyPass(0);
        m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLitVertex));
        pDevices->PopStates();
        m_pDevice->EndScene();
    };
    auto load = [&](const char* szFile) {
        Effect effect;
        for (const SDocument& document : s_library)
            if (std::string(document.szFile) == szFile)
                effect = Load(document);
        return effect;
    };

    IDirect3DCubeTexture9* pCube = FaceCube(m_pDevice);
    ASSERT_NE(pCube, nullptr);
    {
        Effect environment = load("ENVIRONMENT.XML");
        ASSERT_EQ(environment.GetTechniqueCount(), 1);
        Technique& technique = environment.GetTechnique(0);
        technique.SetVariable("Environment", pCube);
        technique.SetVariable("EnvironmentTransformMatrix", identity);
        const float h = 0.70710678f;
        // At the middle of the screen the eye ray is (0, 0, 1). Reflected by r = e - 2(e.n)n about
        // the normal (-h, 0, -h) it becomes (-1, 0, 0), the -X face; the normal (0, 0, -1) sends
        // it straight back to -Z. The slanted normals are chosen so that each ray hits the centre
        // of a face.
        const struct
        {
            float nx, ny, nz;
            int iFace;
        } normals[] = {{0, 0, -1, D3DCUBEMAP_FACE_NEGATIVE_Z}, {-h, 0, -h, D3DCUBEMAP_FACE_NEGATIVE_X},
                       {h, 0, -h, D3DCUBEMAP_FACE_POSITIVE_X},  {0, -h, -h, D3DCUBEMAP_FACE_NEGATIVE_Y},
                       {0, h, -h, D3DCUBEMAP_FACE_POSITIVE_Y}};
        for (const auto& normal : normals)
        {
            SCOPED_TRACE(testing::Message() << "normal " << normal.nx << ", " << normal.ny << ", " << normal.nz);
            draw(technique, normal.nx, normal.ny, normal.nz);
            // The colours in the table carry full alpha, which the value read back does not, so
            // the top byte is masked away.
            EXPECT_EQ(BackBufferPixel(32, 32), s_faceColours[normal.iFace] & 0x00FFFFFFu) << std::hex << BackBufferPixel(32, 32);
        }
    }
    pCube->Release();

    // Two texels side by side; camera-space x from -0.5 to 0.5 becomes u from 0 to 1.
    IDirect3DTexture9* pHalves = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3DXCreateTexture(m_pDevice, 2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pHalves)));
    D3DLOCKED_RECT locked;
    ASSERT_TRUE(SUCCEEDED(pHalves->LockRect(0, &locked, nullptr, 0)));
    static_cast<DWORD*>(locked.pBits)[0] = 0xFFC04000;
    static_cast<DWORD*>(locked.pBits)[1] = 0xFF0040C0;
    pHalves->UnlockRect(0);
    {
        Effect projectionEffect = load("PROJECTION.XML");
        ASSERT_EQ(projectionEffect.GetTechniqueCount(), 1);
        Technique& technique = projectionEffect.GetTechnique(0);
        D3DXMATRIX split;
        D3DXMatrixIdentity(&split);
        split._41 = 0.5f; // u = x + 0.5
        split._42 = 0.5f; // v = y + 0.5
        technique.SetVariable("Projection", pHalves);
        technique.SetVariable("ProjectionTransformMatrix", split);
        draw(technique, 0, 0, -1);
        // Pixel 20 lies at x of about -0.36, so u is about 0.14 and falls in the first texel.
        // Pixel 44 lies at about 0.39, which gives u 0.89 and the second one. Both keep well away
        // from the border in the middle.
        EXPECT_EQ(BackBufferPixel(20, 32), 0x00C04000u) << std::hex << BackBufferPixel(20, 32);
        EXPECT_EQ(BackBufferPixel(44, 32), 0x000040C0u) << std::hex << BackBufferPixel(44, 32);
    }
    pHalves->Release();
}

// The refraction passes of BasicDiffuseRefractionBump: the projected picture behind the surface
// (four stripes across) read through the normal map; a flat map leaves each texel in place, a
// slope moves the read by the refraction intensity.
TEST_F(EffectLibraryTest, RefractionMovesThePictureBySlope)
{
    const DWORD stripes[4] = {0xFFC00000, 0xFF00C000, 0xFF0000C0, 0xFFC0C000};
    IDirect3DTexture9* pPicture = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3DXCreateTexture(m_pDevice, 4, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pPicture)));
    D3DLOCKED_RECT locked;
    ASSERT_TRUE(SUCCEEDED(pPicture->LockRect(0, &locked, nullptr, 0)));
    std::copy(stripes, stripes + 4, static_cast<DWORD*>(locked.pBits));
    pPicture->UnlockRect(0);
    // Normal maps: unsigned (0.5 is flat) and signed (0 is flat), each flat and sloped along u.
    auto normalMap = [&](D3DFORMAT format, bool bSlope) {
        IDirect3DTexture9* pTexture = nullptr;
        if (FAILED(D3DXCreateTexture(m_pDevice, 4, 4, 1, 0, format, D3DPOOL_MANAGED, &pTexture)))
            return pTexture;
        D3DLOCKED_RECT texels;
        if (SUCCEEDED(pTexture->LockRect(0, &texels, nullptr, 0)))
        {
            for (UINT y = 0; y < 4; ++y)
                for (UINT x = 0; x < 4; ++x)
                {
                    BYTE* pTexel = static_cast<BYTE*>(texels.pBits) + y * UINT(texels.Pitch);
                    // The signed format holds two bytes per texel: 0x7F in the low one is u = 1
                    // and a zero v is flat. In the 32-bit format the slope is red 0xFF against
                    // 0x80. The row pointer is in bytes, so each case casts it to its own texel
                    // size.
                    if (format == D3DFMT_V8U8)
                        reinterpret_cast<WORD*>(pTexel)[x] = bSlope ? 0x007F : 0x0000; // u in the low byte
                    else
                        reinterpret_cast<DWORD*>(pTexel)[x] = bSlope ? 0xFFFF80FF : 0xFF8080FF;
                }
            pTexture->UnlockRect(0);
        }
        return pTexture;
    };
    // A quarter is exactly the width of one of the four stripes, so a full slope moves each read
    // into the next stripe.
    const float fIntensity = 0.25f;
    const struct
    {
        const char* szTechnique;
        D3DFORMAT format;
        DWORD dwSigned;
    } cases[] = {{"Bump14", D3DFMT_A8R8G8B8, 0}, {"Bump14", D3DFMT_V8U8, 1}, {"Bump11", D3DFMT_V8U8, 1}};
    Effect effect;
    for (const SDocument& document : s_library)
        if (std::string(document.szFile) == "DIFFUSEREFRACTIONBUMP.XML")
            effect = Load(document);
    ASSERT_GT(effect.GetTechniqueCount(), 1);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    DWORD dwIntensityBits = 0;
    // One technique takes the intensity as a DWORD that holds the bits of the float, not as a
    // converted number. memcpy carries them over unchanged: 0.25f becomes 0x3E800000, while a cast
    // would give 0.
    std::memcpy(&dwIntensityBits, &fIntensity, 4);
    for (const auto& test : cases)
        for (bool bSlope : {false, true})
        {
            SCOPED_TRACE(testing::Message() << test.szTechnique << (test.dwSigned ? " signed" : " unsigned")
                                            << (bSlope ? ", slope" : ", flat"));
            IDirect3DTexture9* pBump = normalMap(test.format, bSlope);
            ASSERT_NE(pBump, nullptr);
            // The two indices follow the order of techniques in the catalogue row, Bump14 first
            // and Bump11 second; the check of the name below notices if that order changes.
            Technique& technique = effect.GetTechnique(std::string(test.szTechnique) == "Bump14" ? 0 : 1);
            ASSERT_EQ(technique.GetName(), test.szTechnique);
            technique.SetVariable("Bump", pBump);
            technique.SetVariable("Projection", pPicture);
            technique.SetVariable("WorldViewProjectionMatrix", identity);
            technique.SetVariable("WorldMatrix", identity);
            technique.SetVariable("InverseTransposeWorldMatrix", identity);
            technique.SetVariable("EyePosition", D3DXVECTOR4(0, 0, -1, 0));
            technique.SetVariable("BumpTexCoordTile", D3DXVECTOR4(1, 1, 0, 0));
            technique.SetVariable("BumpTexCoordDispl", D3DXVECTOR4(0, 0, 0, 0));
            technique.SetVariable("DiffuseColorFactor", D3DXVECTOR4(1, 1, 1, 1));
            // The two techniques take the refraction in different forms. Where BumpSigned is
            // declared, the intensity is a vector with x and y and the flag tells how to read the
            // normal map; otherwise it is the single number prepared above.
            if (technique.IsVariableDeclared("BumpSigned"))
            {
                technique.SetVariable("BumpSigned", test.dwSigned);
                technique.SetVariable("BumpRefractIntensityVectorXY", D3DXVECTOR4(fIntensity, fIntensity, 0, 0));
            }
            else
                technique.SetVariable("BumpRefractIntensity", dwIntensityBits);

            struct TVertex
            {
                float x, y, z, nx, ny, nz, u, v;
            } quad[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0}, {1, 1, 0.5f, 0, 0, -1, 1, 0}, {-1, -1, 0.5f, 0, 0, -1, 0, 1},
                         {1, -1, 0.5f, 0, 0, -1, 1, 1}};
            D3DVIEWPORT9 viewport = {0, 0, 64, 64, 0, 1};
            m_pDevice->SetViewport(&viewport);
            m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            m_pDevice->BeginScene();
            CDeviceManager* pDevices = CDeviceManager::GetInstance();
            pDevices->PushStates();
            pDevices->SetRenderState(D3DRS_ZENABLE, FALSE);
            pDevices->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            technique.ApplyPass(0);
            // No vertex format is set here, so the struct must agree with the declaration in force
            // after ApplyPass: position, normal and one pair of coordinates. With identity
            // transforms the corners at -1 and 1 fill the viewport.
            m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex));
            pDevices->PopStates();
            m_pDevice->EndScene();
            // Pixel 6 reads u about 0.1 (stripe 0); the slope moves it by 0.25 (stripe 1).
            for (UINT x : {6u, 38u})
            {
                // Half a pixel is added to reach the pixel's centre. Pixel 38 has u of about 0.60
                // and reads stripe 2; with the slope it is 0.85 and reads stripe 3. The min keeps
                // the index inside the array.
                const float u = (float(x) + 0.5f) / 64.0f + (bSlope ? fIntensity : 0.0f);
                const DWORD dwExpected = stripes[std::min(3, int(u * 4))] & 0x00FFFFFFu;
                EXPECT_EQ(BackBufferPixel(x, 32), dwExpected) << "x " << x << ": " << std::hex << BackBufferPixel(x, 32);
            }
            // The variable is emptied before the texture is released, so that the technique is not
            // left with a pointer to it. The cast gives the null the type under which a texture is
            // set.
            technique.SetVariable("Bump", static_cast<IDirect3DBaseTexture9*>(nullptr));
            pBump->Release();
        }

    pPicture->Release();
}

// BasicDiffuseEnvironmentBump's reflection pass: EnvironmentBumpVS hands the tangent frame to
// texm3x3vspec as x, z, y rows (the scene is Z-up, the cube Y-up), so a flat normal map reflects
// the eye ray about the geometric normal into the cube face of the swapped axes.
TEST_F(EffectLibraryTest, EnvironmentBumpReflectsIntoTheSwappedFace)
{
    Effect effect;
    for (const SDocument& document : s_library)
        if (std::string(document.szFile) == "DIFFUSEENVIRONMENTBUMP.XML")
            effect = Load(document);
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    Technique& technique = effect.GetTechnique(0);
    IDirect3DCubeTexture9* pCube = FaceCube(m_pDevice);
    IDirect3DTexture9* pFlat = SolidTexture(m_pDevice, 0xFF8080FF);
    ASSERT_TRUE(pCube && pFlat);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    technique.SetVariable("Bump", pFlat);
    technique.SetVariable("BumpAddressU", DWORD(D3DTADDRESS_WRAP));
    technique.SetVariable("BumpAddressV", DWORD(D3DTADDRESS_WRAP));
    technique.SetVariable("Environment", pCube);
    technique.SetVariable("WorldViewProjectionMatrix", identity);
    technique.SetVariable("WorldMatrix", identity);
    technique.SetVariable("InverseTransposeWorldMatrix", identity);
    // The vertex data comes in two streams, position, normal and coordinates in the first and the
    // tangent frame in the second. Both structs must match the declaration of the pass, including
    // the fourth component of tangent and binormal, which is filled with 0.
    struct TBase
    {
        float x, y, z, nx, ny, nz, u, v;
    };
    struct TFrame
    {
        float tx, ty, tz, tw, bx, by, bz, bw;
    };
    IDirect3DTexture9* pTilted = SolidTexture(m_pDevice, 0xFFDA80DA); // 45 degrees towards the tangent
    ASSERT_NE(pTilted, nullptr);
    const struct
    {
        const char* szCase;
        IDirect3DTexture9* pNormalMap;
        // Each eye point is placed so that the ray to the middle of the quad, at (0, 0, 0.5), runs
        // exactly along an axis. This is why the eyes below and beside it have z = 0.5: the
        // reflection then hits the centre of a face and not an edge.
        D3DXVECTOR3 normal, eye;
        int iFace;
    } cases[] = {
        // world reflection (0, 0, -1) is the cube's (0, -1, 0)
        {"flat, normal -z, eye in front", pFlat, D3DXVECTOR3(0, 0, -1), D3DXVECTOR3(0, 0, -2), D3DCUBEMAP_FACE_NEGATIVE_Y},
        // world reflection (0, -1, 0) is the cube's (0, 0, -1)
        {"flat, normal -y, eye below", pFlat, D3DXVECTOR3(0, -1, 0), D3DXVECTOR3(0, -3, 0.5f), D3DCUBEMAP_FACE_NEGATIVE_Z},
        // world reflection (1, 0, 0) stays the cube's (1, 0, 0)
        {"flat, normal +x, eye beside", pFlat, D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(3, 0, 0.5f), D3DCUBEMAP_FACE_POSITIVE_X},
        // The normal is scaled by d (about 0.06 here) and the tangent is not: the tilted normal
        // lies almost along the tangent, the eye ray grazes it and goes on to world +z, the
        // cube's +y.
        {"45 degrees, normal -z, eye in front", pTilted, D3DXVECTOR3(0, 0, -1), D3DXVECTOR3(0, 0, -2),
         D3DCUBEMAP_FACE_POSITIVE_Y},
    };
    IDirect3DVertexBuffer9* pBase = nullptr;
    IDirect3DVertexBuffer9* pFrame = nullptr;
    ASSERT_TRUE(SUCCEEDED(m_pDevice->CreateVertexBuffer(4 * sizeof(TBase), 0, 0, D3DPOOL_MANAGED, &pBase, nullptr)));
    ASSERT_TRUE(SUCCEEDED(m_pDevice->CreateVertexBuffer(4 * sizeof(TFrame), 0, 0, D3DPOOL_MANAGED, &pFrame, nullptr)));
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.szCase);
        // tangent and binormal complete the frame around the normal
        D3DXVECTOR3 tangent = std::fabs(test.normal.x) > 0.5f ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(1, 0, 0), binormal;
        D3DXVec3Cross(&binormal, &test.normal, &tangent);
        const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        void* pData = nullptr;
        ASSERT_TRUE(SUCCEEDED(pBase->Lock(0, 0, &pData, 0)));
        // The coordinates follow from the corner: x from -1 to 1 becomes u from 0 to 1, and y is
        // turned round, because v grows downwards.
        for (int i = 0; i < 4; ++i)
            static_cast<TBase*>(pData)[i] = {corners[i][0], corners[i][1], 0.5f, test.normal.x, test.normal.y, test.normal.z,
                                             corners[i][0] * 0.5f + 0.5f, 0.5f - corners[i][1] * 0.5f};
        pBase->Unlock();
        ASSERT_TRUE(SUCCEEDED(pFrame->Lock(0, 0, &pData, 0)));
        for (int i = 0; i < 4; ++i)
            static_cast<TFrame*>(pData)[i] = {tangent.x, tangent.y, tangent.z, 0, binormal.x, binormal.y, binormal.z, 0};
        pFrame->Unlock();
        // Eye and normal map change from case to case, so they are set inside the loop and before
        // ApplyPass, while the variables set above it stay the same.
        technique.SetVariable("EyePosition", D3DXVECTOR4(test.eye.x, test.eye.y, test.eye.z, 0));
        technique.SetVariable("Bump", test.pNormalMap);

        D3DVIEWPORT9 viewport = {0, 0, 64, 64, 0, 1};
        m_pDevice->SetViewport(&viewport);
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        m_pDevice->BeginScene();
        CDeviceManager* pDevices = CDeviceManager::GetInstance();
        pDevices->PushStates();
        pDevices->SetRenderState(D3DRS_ZENABLE, FALSE);
        pDevices->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        technique.ApplyPass(0);
        m_pDevice->SetStreamSource(0, pBase, 0, sizeof(TBase));
        m_pDevice->SetStreamSource(1, pFrame, 0, sizeof(TFrame));
        m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        // The second stream is used by this kind of pass only, so it is unbound after each draw.
        // The first is bound anew each time and cleared after the loop.
        m_pDevice->SetStreamSource(1, nullptr, 0, 0);
        pDevices->PopStates();
        m_pDevice->EndScene();
        EXPECT_EQ(BackBufferPixel(32, 32), s_faceColours[test.iFace] & 0x00FFFFFFu) << std::hex << BackBufferPixel(32, 32);
    }
    m_pDevice->SetStreamSource(0, nullptr, 0, 0);
    // The technique still holds both textures, so its variables are emptied before the references
    // of the test are released.
    technique.SetVariable("Bump", static_cast<IDirect3DBaseTexture9*>(nullptr));
    technique.SetVariable("Environment", static_cast<IDirect3DBaseTexture9*>(nullptr));
    pBase->Release();
    pFrame->Release();
    pCube->Release();
    pFlat->Release();
    pTilted->Release();
}

namespace
{
// The texel (0, 0) of level 0 of a 2-D texture as 0xAARRGGBB; 0 when it cannot be read.
DWORD FirstTexel(IDirect3DBaseTexture9* pBase)
{
    IDirect3DTexture9* pTexture = nullptr;
    // A base texture may be a cube or a volume. QueryInterface tells, and on success it adds a
    // reference, which the Release at the end gives back.
    if (!pBase || FAILED(pBase->QueryInterface(IID_IDirect3DTexture9, reinterpret_cast<void**>(&pTexture))))
        return 0;
    DWORD dwTexel = 0;
    D3DSURFACE_DESC description;
    D3DLOCKED_RECT locked;
    // Only these two formats are accepted, because the texel is read as one 32-bit colour. In
    // X8R8G8B8 the top byte means nothing, so it is set to full alpha below; a texel that was read
    // in that format can so never be mistaken for the 0 of a failure.
    if (SUCCEEDED(pTexture->GetLevelDesc(0, &description)) &&
        (description.Format == D3DFMT_A8R8G8B8 || description.Format == D3DFMT_X8R8G8B8) &&
        SUCCEEDED(pTexture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
    {
        dwTexel = *static_cast<const DWORD*>(locked.pBits);
        if (description.Format == D3DFMT_X8R8G8B8)
            dwTexel |= 0xFF000000u;
        pTexture->UnlockRect(0);
    }
    pTexture->Release();
    return dwTexel;
}

// Does in the expected values what saturation and the range of a vertex colour do on the device.
float Clamp01(float value)
{
    return std::max(0.0f, std::min(1.0f, value));
}
}

// A pack material with diffuse and bump maps under one off-axis point light: the ambient pass of
// BasicDiffuse (black, ambient 0) and the light's pass of BumpVS and BumpPS, whose colour is
// (ambient + diffuse N.L) times the diffuse map times 4 times the vertex attenuation
// 0.25 / (a0 + a1 d + a2 d^2), added by the pass's blending. The quad lies in clip space (all
// transforms identity), so world and clip positions agree; the eye is at the origin.
TEST_F(EffectLibraryTest, BumpOmniMaterialLightsByTheTangentFrame)
{
    CTextureCache cache;
    ScenePack::TextureImage diffuseImage, bumpImage;
    diffuseImage.set_name("Diffuse.jpg");
    diffuseImage.set_data(MakeTestJpeg(m_pDevice, 16, [](UINT, UINT) { return DWORD(0xC09060); }));
    bumpImage.set_name("Bump.jpg");
    bumpImage.set_data(MakeTestJpeg(m_pDevice, 16, [](UINT, UINT) { return DWORD(0x8080FF); }));
    TPackImageTable images = {{"Diffuse.jpg", &diffuseImage}, {"Bump.jpg", &bumpImage}};
    ScenePack::Material message;
    message.set_name("Bumped");
    // Diffuse uses coordinate channel 0 and bump channel 1, so the vertices need two sets and the
    // generated vertex shader two declarations.
    for (const char* szType : {"Diffuse", "Bump"})
    {
        ScenePack::TextureMap* pMap = message.add_texturemap();
        pMap->set_typename_(szType);
        pMap->set_texcoordchannel(std::string(szType) == "Bump" ? 1 : 0);
        pMap->add_texture(std::string(szType) + ".jpg");
    }
    Material material(message, images, &cache);
    // The rest of the structure is zero, the specular colour included, and the light has none
    // either. The highlight therefore drops out, and the expected colour needs only the ambient
    // and the diffuse part.
    D3DMATERIAL9 colours = {};
    colours.Diffuse = {1.0f, 0.9f, 0.8f, 1.0f};
    colours.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    material.SetD3DMaterial(colours);

    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1.0f, 0.8f, 0.6f, 1.0f};
    light.Ambient = {0.2f, 0.2f, 0.2f, 1.0f};
    light.Position = {0.6f, 0.3f, -0.8f};
    light.Range = 100.0f;
    light.Attenuation0 = 0.5f;
    light.Attenuation1 = 0.2f;
    light.Attenuation2 = 0.1f;
    CDeviceManager* pDevices = CDeviceManager::GetInstance();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    pDevices->SetTransform(D3DTS_WORLD, &identity);
    pDevices->SetTransform(D3DTS_VIEW, &identity);
    pDevices->SetTransform(D3DTS_PROJECTION, &identity);
    pDevices->SetRenderState(D3DRS_AMBIENT, 0);
    pDevices->SetLight(0, &light);
    pDevices->LightEnable(0, TRUE);

    CLogWatch log;
    ASSERT_EQ(material.GetPassCount(), 2) << log.GetNewText();
    ASSERT_EQ(material.GetEffect().GetName(), "BasicDiffuseBumpOmni");
    // The maps went through JPEG, which does not keep colours exactly, so the texels are read back
    // from the loaded textures and used for the expected values instead of the colours written
    // above.
    const DWORD dwDiffuse = FirstTexel(material.GetEffect().GetMap(MaterialEffect::SlotDiffuse)->GetCurrentTexture());
    const DWORD dwBump = FirstTexel(material.GetEffect().GetMap(MaterialEffect::SlotBump)->GetCurrentTexture());
    ASSERT_NE(dwDiffuse, 0u);
    ASSERT_NE(dwBump, 0u);

    struct TBase
    {
        float x, y, z, nx, ny, nz, u0, v0, u1, v1;
    };
    struct TFrame
    {
        float tx, ty, tz, tw, bx, by, bz, bw;
    };
    const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    IDirect3DVertexBuffer9* pBase = nullptr;
    IDirect3DVertexBuffer9* pFrame = nullptr;
    ASSERT_TRUE(SUCCEEDED(m_pDevice->CreateVertexBuffer(4 * sizeof(TBase), 0, 0, D3DPOOL_MANAGED, &pBase, nullptr)));
    ASSERT_TRUE(SUCCEEDED(m_pDevice->CreateVertexBuffer(4 * sizeof(TFrame), 0, 0, D3DPOOL_MANAGED, &pFrame, nullptr)));
    void* pData = nullptr;
    ASSERT_TRUE(SUCCEEDED(pBase->Lock(0, 0, &pData, 0)));
    // All coordinates are 0, since each map is one even colour and any point of it will do.
    for (int i = 0; i < 4; ++i)
        static_cast<TBase*>(pData)[i] = {corners[i][0], corners[i][1], 0.5f, 0, 0, -1, 0, 0, 0, 0};
    pBase->Unlock();
    // tangent +x, binormal +y, normal -z: a left-handed frame facing the eye
    ASSERT_TRUE(SUCCEEDED(pFrame->Lock(0, 0, &pData, 0)));
    for (int i = 0; i < 4; ++i)
        static_cast<TFrame*>(pData)[i] = {1, 0, 0, 0, 0, 1, 0, 0};
    pFrame->Unlock();

    D3DVIEWPORT9 viewport = {0, 0, 64, 64, 0, 1};
    m_pDevice->SetViewport(&viewport);
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    m_pDevice->BeginScene();
    // Pass 0 is the ambient pass and pass 1 the pass of the light, drawn over it without a clear
    // in between, because the result is their sum.
    for (int i = 0; i < 2; ++i)
    {
        pDevices->PushStates();
        pDevices->SetRenderState(D3DRS_ZENABLE, FALSE);
        pDevices->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        EXPECT_EQ(material.ApplyPass(m_pDevice, i), S_OK);
        // Only the ambient pass goes through the fixed-function pipeline and needs a vertex
        // format, two coordinate sets included. It is set after ApplyPass and only for this pass,
        // so that it does not replace the declaration of the light's pass.
        if (i == 0)
            m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2);
        m_pDevice->SetStreamSource(0, pBase, 0, sizeof(TBase));
        m_pDevice->SetStreamSource(1, pFrame, 0, sizeof(TFrame));
        m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        pDevices->PopStates();
    }
    m_pDevice->EndScene();
    m_pDevice->SetStreamSource(0, nullptr, 0, 0);
    m_pDevice->SetStreamSource(1, nullptr, 0, 0);
    pDevices->LightEnable(0, FALSE);
    EXPECT_EQ(log.Count("Error"), 0) << log.GetNewText();

    // The pixel centre (32, 32) lies on the strip's shared edge between corners 1 and 2: the
    // vertex colours there are the mean of those two corners'.
    float attenuation = 0, lightTangent[3] = {0, 0, 0};
    // For corner 1 at (1, 1, 0.5) the distance is about 1.53 and the attenuation 0.25 / 1.04,
    // about 0.240; for corner 2 at (-1, -1, 0.5) they are 2.44 and 0.158. The mean is about 0.199.
    // Computing one attenuation at the middle of the quad would give another number, because the
    // shader works per vertex.
    for (int i : {1, 2})
    {
        const D3DXVECTOR3 position(corners[i][0], corners[i][1], 0.5f);
        D3DXVECTOR3 toLight = D3DXVECTOR3(light.Position.x, light.Position.y, light.Position.z) - position;
        const float d = D3DXVec3Length(&toLight);
        toLight /= d;
        attenuation += 0.5f * Clamp01(0.25f / (light.Attenuation0 + light.Attenuation1 * d + light.Attenuation2 * d * d));
        // tangent space: (L.T, L.B, L.N) with T +x, B +y, N -z, as 0..1 vertex colour
        const float tangentSpace[3] = {toLight.x, toLight.y, -toLight.z};
        for (int c = 0; c < 3; ++c)
            lightTangent[c] += 0.5f * Clamp01(tangentSpace[c] * 0.5f + 0.5f);
    }
    // The averaged vector is expanded again but not normalized, so it is shorter than 1: the two
    // corners have 0.850 and 0.533 along the normal, which gives an N.L of about 0.69.
    const float fNL = Clamp01(Bx2(dwBump, 16) * (2 * lightTangent[0] - 1) + Bx2(dwBump, 8) * (2 * lightTangent[1] - 1) +
                              Bx2(dwBump, 0) * (2 * lightTangent[2] - 1));
    const float ambient[3] = {colours.Ambient.r * light.Ambient.r, colours.Ambient.g * light.Ambient.g,
                              colours.Ambient.b * light.Ambient.b};
    const float diffuse[3] = {colours.Diffuse.r * light.Diffuse.r, colours.Diffuse.g * light.Diffuse.g,
                              colours.Diffuse.b * light.Diffuse.b};
    const DWORD dwPixel = BackBufferPixel(32, 32);
    SaveBackBuffer(m_pDevice, "BumpOmniMaterial.png");
    for (int c = 0; c < 3; ++c)
    {
        const int iShift = 16 - 8 * c;
        // For red the parts are 0.5 * 0.2 ambient and 1.0 * 1.0 * 0.69 diffuse. Times the map's
        // 0xC0 and times 4 * 0.199 this comes to about 0.475. The factor of alpha at the end
        // stands for the blending of the pass.
        const float fExpected = Clamp01((ambient[c] + diffuse[c] * fNL) * Channel(dwDiffuse, iShift) * 4 * attenuation) *
                                Channel(dwDiffuse, 24);
        EXPECT_NEAR(float((dwPixel >> iShift) & 0xFF), fExpected * 255, 4.0f) << "channel " << c << ": " << std::hex << dwPixel;
    }
    pBase->Release();
    pFrame->Release();
}
