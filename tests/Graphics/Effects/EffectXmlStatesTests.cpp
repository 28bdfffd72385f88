// State elements: name and value tables, value kinds, variable references and their messages.
#include "Graphics/Effects/EffectXmlLoad.h"

#include <gtest/gtest.h>

namespace
{
// Expected lists as the messages give them: the names in ascending byte order.
const char* const TextureStageStateNames =
    "ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, BUMPENVLSCALE, BUMPENVMAT00, "
    "BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, RESULTARG, "
    "TEXCOORDINDEX, TEXTURETRANSFORMFLAGS";
// Compared as part of a whole message, so a name added to or removed from the loader's table must
// change here too, at its sorted place. Names stand without underscores: D3DRS_POINTSIZE_MIN is
// POINTSIZEMIN, and the spelling PointSize_Min is refused.
const char* const RenderStateNames =
    "ALPHABLENDENABLE, ALPHAFUNC, ALPHAREF, ALPHATESTENABLE, AMBIENT, AMBIENTMATERIALSOURCE, "
    "BLENDOP, CLIPPING, CLIPPLANEENABLE, COLORVERTEX, COLORWRITEENABLE, CULLMODE, DEBUGMONITORTOKEN, "
    "DEPTHBIAS, DESTBLEND, DIFFUSEMATERIALSOURCE, DITHERENABLE, EMISSIVEMATERIALSOURCE, FILLMODE, "
    "FOGCOLOR, FOGDENSITY, FOGENABLE, FOGEND, FOGSTART, FOGTABLEMODE, FOGVERTEXMODE, "
    "INDEXEDVERTEXBLENDENABLE, LASTPIXEL, LIGHTING, LOCALVIEWER, MULTISAMPLEANTIALIAS, "
    "MULTISAMPLEMASK, NORMALIZENORMALS, PATCHEDGESTYLE, POINTSCALEA, POINTSCALEB, POINTSCALEC, "
    "POINTSCALEENABLE, POINTSIZE, POINTSIZEMAX, POINTSIZEMIN, POINTSPRITEENABLE, RANGEFOGENABLE, "
    "SHADEMODE, SPECULARENABLE, SPECULARMATERIALSOURCE, SRCBLEND, STENCILENABLE, STENCILFAIL, "
    "STENCILFUNC, STENCILMASK, STENCILPASS, STENCILREF, STENCILWRITEMASK, STENCILZFAIL, "
    "TEXTUREFACTOR, TWEENFACTOR, VERTEXBLEND, WRAP0, WRAP1, WRAP2, WRAP3, WRAP4, WRAP5, WRAP6, "
    "WRAP7, ZENABLE, ZFUNC, ZWRITEENABLE";
const char* const OperationNames =
    "ADD, ADDSIGNED, ADDSIGNED2X, ADDSMOOTH, BLENDCURRENTALPHA, BLENDDIFFUSEALPHA, BLENDFACTORALPHA, "
    "BLENDTEXTUREALPHA, BLENDTEXTUREALPHAPM, BUMPENVMAP, BUMPENVMAPLUMINANCE, DISABLE, DOTPRODUCT3, "
    "LERP, MODULATE, MODULATE2X, MODULATE4X, MODULATEALPHAADDCOLOR, MODULATECOLORADDALPHA, "
    "MODULATEINVALPHAADDCOLOR, MODULATEINVCOLORADDALPHA, MULTIPLYADD, PREMODULATE, SELECTARG1, "
    "SELECTARG2, SUBTRACT";

// The refused text is repeated as the document wrote it, in its own capitals and with its spaces,
// while the expected names are in capitals. Transform states use another wording, so their test
// spells its messages out.
std::string Find(const std::string& strFound, const std::string& strExpected)
{
    return "Error: Find: " + strFound + "; expected: " + strExpected + ".";
}

// One state element of kind 'T' (texture stage), 'S' (sampler) or 'R' (render state) in stage 0.
std::string StateDocument(char cKind, const char* szState, const char* szValue)
{
    // The texts go into the attributes unescaped, so a case must not use a double quote, an
    // ampersand or a less-than sign. A render state stands directly in the pass, whereas the other
    // two kinds need a Stage element around them.
    const std::string strAttributes = std::string(" State=\"") + szState + "\" Value=\"" + szValue + "\"/>";
    if (cKind == 'R')
        return PassDocument("<RenderState" + strAttributes);
    return PassDocument(std::string("<Stage><") + (cKind == 'T' ? "TextureStageState" : "SamplerState") +
                        strAttributes + "</Stage>");
}

// The records the pass holds for the element's kind as (state, value) pairs.
std::vector<std::pair<DWORD, DWORD>> Records(char cKind, const Pass& pass)
{
    // GetDWORD gives the 32 bits as the device would take them, so a float shows up as its bit
    // pattern: 1.0 reads as 0x3F800000. This lets one pair type serve names, integers and floats
    // alike.
    std::vector<std::pair<DWORD, DWORD>> records;
    if (cKind == 'R')
        for (const auto& r : pass.GetRenderStates())
            records.emplace_back(DWORD(r.state), r.pVariable->GetDWORD());
    else
        for (const auto& r : cKind == 'T' ? pass.GetTextureStageStates() : pass.GetSamplerStates())
            records.emplace_back(r.dwState, r.pVariable->GetDWORD());
    return records;
}
} // namespace

// Runs one element per row through the loader. Names match in any mix of capitals but are not
// trimmed: "Clamp " with its trailing space is refused. A flag pair such as COUNT2|PROJECTED is a
// single listed name worth 2 + 256 = 258, so the same pair with spaces around the bar is unknown,
// and Texture|Complement, which is not listed, is refused as well.
TEST(EffectXmlStatesTest, ReadingsAndMessages)
{
    // TexCoordIndex takes a number or a name. Integers follow the C prefixes and stop at the first
    // character that does not fit: "0x10" is 16, "010" is octal 8, and "1|CameraSpaceNormal" is
    // just 1, its name ignored. Leading blanks are skipped, so " 16 levels" is 16 for
    // MaxAnisotropy, and "-1" wraps to 0xFFFFFFFF for a colour.
    const std::string strTexCoordNames =
        "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR";
    // The state decides how its value is read. "NONE" is D3DCULL_NONE for CULLMODE but D3DFOG_NONE
    // for FOGTABLEMODE, and "1" is an integer for TexCoordIndex, the float 0x3F800000 for
    // PointSizeMin and an error for AlphaBlendEnable, which wants TRUE or FALSE. Floats may have
    // an exponent and trailing text, so "-2.5e-1xyz" is -0.25 or 0xBE800000, but inf, nan,
    // hexadecimal floats and a lone point are refused.
    struct TCase
    {
        char cKind;
        const char* szState;
        const char* szValue;
        // This and dwValue are compared for accepted rows alone; refused rows leave both at 0.
        DWORD dwState;
        DWORD dwValue;
        std::string strMessage; // empty: accepted
    } cases[] = {
        {'T', "ColorOp", "Modulate2x", D3DTSS_COLOROP, D3DTOP_MODULATE2X, ""},
        {'T', "COLOROP", "MODULATE2X", D3DTSS_COLOROP, D3DTOP_MODULATE2X, ""},
        {'T', "ColorOp", "4", 0, 0, Find("4", OperationNames)},
        {'T', "Constant", "0", 0, 0, Find("Constant", TextureStageStateNames)},
        {'T', "ColorOp ", "Add", 0, 0, Find("ColorOp ", TextureStageStateNames)},
        {'T', "ColorArg1", "TFactor", D3DTSS_COLORARG1, D3DTA_TFACTOR, ""},
        {'T', "ColorArg1", "Texture|Complement", 0, 0,
         Find("Texture|Complement", "CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR")},
        {'T', "ResultArg", "temp", D3DTSS_RESULTARG, D3DTA_TEMP, ""},
        {'T', "TexCoordIndex", "1", D3DTSS_TEXCOORDINDEX, 1, ""},
        {'T', "TexCoordIndex", "0x10", D3DTSS_TEXCOORDINDEX, 16, ""},
        {'T', "TexCoordIndex", "010", D3DTSS_TEXCOORDINDEX, 8, ""},
        {'T', "TexCoordIndex", "CameraSpacePosition", D3DTSS_TEXCOORDINDEX, 0x20000, ""},
        {'T', "TexCoordIndex", "CameraSpaceReflectionVector", D3DTSS_TEXCOORDINDEX, 0x30000, ""},
        {'T', "TexCoordIndex", "1|CameraSpaceNormal", D3DTSS_TEXCOORDINDEX, 1, ""},
        {'T', "TexCoordIndex", "Sphere", 0, 0, Find("Sphere", strTexCoordNames)},
        {'T', "BUMPENVMAT00", "0.3", D3DTSS_BUMPENVMAT00, 0x3E99999A, ""},
        {'T', "BumpEnvMat10", "-2.5e-1xyz", D3DTSS_BUMPENVMAT10, 0xBE800000, ""},
        {'T', "BUMPENVMAT01", "half", 0, 0, Find("half", "float number")},
        {'T', "BUMPENVMAT01", "inf", 0, 0, Find("inf", "float number")},
        {'T', "BUMPENVMAT01", "nan", 0, 0, Find("nan", "float number")},
        {'T', "BUMPENVMAT01", "0x1p3", 0, 0, Find("0x1p3", "float number")},
        {'T', "BUMPENVMAT01", ".", 0, 0, Find(".", "float number")},
        {'T', "TextureTransformFlags", "count2|PROJECTED", D3DTSS_TEXTURETRANSFORMFLAGS, 258, ""},
        {'T', "TextureTransformFlags", "Count2 | Projected", 0, 0,
         Find("Count2 | Projected", "COUNT1, COUNT1|PROJECTED, COUNT2, COUNT2|PROJECTED, COUNT3, COUNT3|PROJECTED, "
                                    "COUNT4, COUNT4|PROJECTED, DISABLE, PROJECTED")},
        {'S', "AddressU", "Clamp", D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP, ""},
        {'S', "AddressU", "Clamp ", 0, 0, Find("Clamp ", "BORDER, CLAMP, MIRROR, MIRRORONCE, WRAP")},
        {'S', "MinFilter", "Anisotropic", D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC, ""},
        {'S', "BorderColor", "0x00000000", D3DSAMP_BORDERCOLOR, 0, ""},
        {'S', "BorderColor", "0xFF808080", D3DSAMP_BORDERCOLOR, 0xFF808080, ""},
        {'S', "BorderColor", "-1", D3DSAMP_BORDERCOLOR, 0xFFFFFFFF, ""},
        {'S', "BorderColor", "White", 0, 0, Find("White", "dec or hex number")},
        {'S', "MaxAnisotropy", " 16 levels", D3DSAMP_MAXANISOTROPY, 16, ""},
        {'S', "MipMapLodBias", "-0.5", D3DSAMP_MIPMAPLODBIAS, 0xBF000000, ""},
        {'S', "SrgbTexture", "0", 0, 0,
         Find("SrgbTexture", "ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, "
                             "MINFILTER, MIPFILTER, MIPMAPLODBIAS")},
        {'R', "AlphaBlendEnable", "True", D3DRS_ALPHABLENDENABLE, 1, ""},
        {'R', "AlphaBlendEnable", "fALSE", D3DRS_ALPHABLENDENABLE, 0, ""},
        {'R', "AlphaBlendEnable", "1", 0, 0, Find("1", "TRUE or FALSE")},
        {'R', "CULLMODE", "NONE", D3DRS_CULLMODE, D3DCULL_NONE, ""},
        {'R', "FOGTABLEMODE", "NONE", D3DRS_FOGTABLEMODE, D3DFOG_NONE, ""},
        {'R', "ZENABLE", "True", D3DRS_ZENABLE, 1, ""},
        {'R', "ZENABLE", "usew", D3DRS_ZENABLE, D3DZB_USEW, ""},
        {'R', "ZENABLE", "Always", 0, 0, Find("Always", "FALSE, TRUE, USEW")},
        {'R', "SrcBlend", "SrcAlpha", D3DRS_SRCBLEND, D3DBLEND_SRCALPHA, ""},
        {'R', "DestBlend", "InvSrcAlpha", D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA, ""},
        {'R', "DestBlend", "BlendFactor", 0, 0,
         Find("BlendFactor", "BOTHINVSRCALPHA, BOTHSRCALPHA, DESTALPHA, DESTCOLOR, INVDESTALPHA, INVDESTCOLOR, "
                             "INVSRCALPHA, INVSRCCOLOR, ONE, SRCALPHA, SRCALPHASAT, SRCCOLOR, ZERO")},
        {'R', "TextureFactor", "0xFF808080", D3DRS_TEXTUREFACTOR, 0xFF808080, ""},
        {'R', "TextureFactor", "4294967295", D3DRS_TEXTUREFACTOR, 0xFFFFFFFF, ""},
        {'R', "Wrap3", "0", D3DRS_WRAP3, 0, ""},
        {'R', "DepthBias", "-0.0001", D3DRS_DEPTHBIAS, 0xB8D1B717, ""},
        {'R', "DepthBias", "-0.0000003", D3DRS_DEPTHBIAS, 0xB4A10FB0, ""},
        {'R', "VertexBlend", "tweening", D3DRS_VERTEXBLEND, 255, ""},
        {'R', "VERTEXBLEND", "0Weights", D3DRS_VERTEXBLEND, 256, ""},
        {'R', "BlendOp", "RevSubtract", D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT, ""},
        {'R', "ScissorTestEnable", "True", 0, 0, Find("ScissorTestEnable", RenderStateNames)},
        {'R', "PointSize_Min", "1", 0, 0, Find("PointSize_Min", RenderStateNames)},
        {'R', "PointSizeMin", "1", D3DRS_POINTSIZE_MIN, 0x3F800000, ""},
        // Capitals by ASCII rules: 0xE0 is no small letter, nothing is read past it.
        {'R', "Cull\xE0" "Mode", "None", 0, 0, Find("Cull\xE0" "Mode", RenderStateNames)},
    };
    for (const TCase& c : cases)
    {
        // Names the row in a failure report, since the rows share the same checks.
        SCOPED_TRACE(std::string(1, c.cKind) + " " + c.szState + " = " + c.szValue);
        TEffectLoad load;
        LoadEffectText(StateDocument(c.cKind, c.szState, c.szValue), load);
        // Holds for refused rows too: a bad state is reported and left out, but the document still
        // loads and its pass exists for the checks below.
        ASSERT_TRUE(load.bResult);
        const auto records = Records(c.cKind, load.FirstPass());
        if (c.strMessage.empty())
        {
            EXPECT_TRUE(load.messages.empty()) << load.messages[0];
            // Comparing the whole list also shows that the element left one record and no more.
            EXPECT_EQ(records, (std::vector<std::pair<DWORD, DWORD>>{{c.dwState, c.dwValue}}));
        }
        else
        {
            EXPECT_EQ(load.messages, std::vector<std::string>{c.strMessage});
            EXPECT_TRUE(records.empty());
        }
    }
}

TEST(EffectXmlStatesTest, VariableReferencesAreNotCheckedAgainstTheKind)
{
    TEffectLoad load;
    // The prefix is accepted in small letters as well, as in 'variable:Blend'. Blend is referenced
    // by a true-or-false state and Op by one that takes operation names, yet neither brings a
    // message, because a reference says nothing about the value it will hold.
    LoadEffectText(PassDocument("<RenderState State='TextureFactor' Value='Variable:TextureFactor'/>"
                                "<RenderState State='AlphaBlendEnable' Value='variable:Blend'/>"
                                "<Stage><TextureStageState State='ColorOp' Value='Variable:Op'/>"
                                "<SamplerState State='AddressU' Value='Variable:DiffuseAddressU'/></Stage>"
                                "<Transform State='texture0' Value='Variable:DiffuseTransformMatrix'/>"),
                   load);
    ASSERT_TRUE(load.bResult);
    EXPECT_TRUE(load.messages.empty());
    const Technique& t = load.Tech();
    const Pass& p = load.FirstPass();
    ASSERT_EQ(p.GetRenderStates().size(), 2u);
    // Comparing pointers, not values, shows that the pass's record and the technique share one
    // variable object.
    EXPECT_EQ(p.GetRenderStates()[0].pVariable, t.FindVariable("TextureFactor")->pVariable);
    // Nothing has set the variable yet, so it reads as 0.
    EXPECT_EQ(p.GetRenderStates()[0].pVariable->GetDWORD(), 0u);
    EXPECT_EQ(p.GetRenderStates()[1].pVariable, t.FindVariable("Blend")->pVariable);
    EXPECT_EQ(p.GetTextureStageStates()[0].pVariable, t.FindVariable("Op")->pVariable);
    EXPECT_EQ(p.GetSamplerStates()[0].pVariable, t.FindVariable("DiffuseAddressU")->pVariable);
    ASSERT_EQ(p.GetTransforms().size(), 1u);
    EXPECT_EQ(p.GetTransforms()[0].transform, D3DTS_TEXTURE0);
    EXPECT_EQ(p.GetTransforms()[0].pVariable, t.FindVariable("DiffuseTransformMatrix")->pVariable);
    // Use is asked for by name and pass index; a reference from a state, a stage or a transform
    // counts alike.
    for (const char* szName : {"TextureFactor", "Blend", "Op", "DiffuseAddressU", "DiffuseTransformMatrix"})
        EXPECT_TRUE(t.IsVariableUsedInPass(szName, 0)) << szName;
}

TEST(EffectXmlStatesTest, TransformsAndTexturesTakeVariablesOnly)
{
    TEffectLoad load;
    // Each element fails at a different point. World is not among the accepted transforms, so it
    // is refused by name although its value is a variable; View is a known name but has a plain
    // number as its value; the texture's "0" is refused for the same reason, with a warning.
    LoadEffectText(PassDocument("<Transform State='World' Value='Variable:W'/>"
                                "<Transform State='View' Value='1'/>"
                                "<Stage><Texture Value='0'/></Stage>"),
                   load);
    // Messages come in document order. Their wording differs by element, down to the capital in
    // "Expected" and the closing line break, and is compared exactly.
    EXPECT_EQ(load.messages, (std::vector<std::string>{
                                 "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, "
                                 "TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW\n",
                                 "Transformation value must be variable\n",
                                 "Warning: Texture value is not a variable(\"0\")."}));
    EXPECT_TRUE(load.FirstPass().GetTransforms().empty());
    EXPECT_TRUE(load.FirstPass().GetTextures().empty());
    // The unknown state is refused before its value is taken up, so the reference to W leaves no
    // variable behind in the technique.
    EXPECT_FALSE(load.Tech().IsVariableDeclared("W"));
}

TEST(EffectXmlStatesTest, LookupsAppendTheExpectedTextOnlyOnRefusal)
{
    // One string is handed to successive lookups, so text written by an accepted lookup would
    // still be there at the check for emptiness.
    std::string strExpected;
    EXPECT_EQ(FindRenderStateType("zwriteenable", strExpected), DWORD(D3DRS_ZWRITEENABLE));
    EXPECT_EQ(ParseRenderStateValue("Gouraud", D3DRS_SHADEMODE, strExpected), DWORD(D3DSHADE_GOURAUD));
    EXPECT_EQ(strExpected, "");
    // A refusal returns 0, which no D3DTS transform uses (D3DTS_VIEW is 2), so callers can tell it
    // from a found state.
    EXPECT_EQ(FindTransformType("World", strExpected), 0u);
    // rfind with position 0 can match at the start alone, which makes this a test for the
    // beginning of the text.
    EXPECT_EQ(strExpected.rfind("PROJECTION, ", 0), 0u);
}

TEST(EffectXmlStatesTest, AMissingAttributeReadsAsTheEmptyText)
{
    TEffectLoad load;
    // Six elements with an attribute missing, in the order of the six messages. Some lack the
    // state name and some the value, so both lookups meet the empty text.
    LoadEffectText(PassDocument("<RenderState Value='True'/><RenderState State='ZEnable'/>"
                                "<Stage><TextureStageState Value='Add'/><SamplerState State='AddressU'/>"
                                "<Texture/></Stage><Transform State='View'/>"),
                   load);
    // Must stop the test on a wrong count, because the checks below index up to message 5.
    ASSERT_EQ(load.messages.size(), 6u);
    EXPECT_EQ(load.messages[0].rfind("Error: Find: ; expected: ALPHABLENDENABLE, ", 0), 0u) << load.messages[0];
    // ZEnable itself was found, so the list holds its values and not the state names.
    EXPECT_EQ(load.messages[1], "Error: Find: ; expected: FALSE, TRUE, USEW.");
    EXPECT_EQ(load.messages[2].rfind("Error: Find: ; expected: ALPHAARG0, ", 0), 0u) << load.messages[2];
    EXPECT_EQ(load.messages[3], "Error: Find: ; expected: BORDER, CLAMP, MIRROR, MIRRORONCE, WRAP.");
    EXPECT_EQ(load.messages[4], "Warning: Texture value is not a variable(\"\").");
    EXPECT_EQ(load.messages[5], "Transformation value must be variable\n");
    const Pass& pass = load.FirstPass();
    // An empty text is never taken as a default: none of the six elements leaves a record in the
    // pass.
    EXPECT_TRUE(pass.GetRenderStates().empty() && pass.GetTextureStageStates().empty() &&
                pass.GetSamplerStates().empty() && pass.GetTextures().empty() && pass.GetTransforms().empty());
}
