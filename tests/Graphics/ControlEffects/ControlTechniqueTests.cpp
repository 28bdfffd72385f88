// The state-name tables and the technique-text reader: words, statements, errors and the texts
// of the two effects, without a device (states are read from the parsed passes).
#include "Engine/ControlEffect.h"
#include "Engine/ControlStateNames.h"
#include "Engine/ControlTechnique.h"
#include "Engine/DeviceManager.h"
#include "Graphics/RecordingDevice.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
// The one pass of a technique text "tech t { pass p { <statements> } }".
struct TParsed
{
    ControlTechnique technique;
    std::string error;
};

TParsed ParseBodyOf(const std::string& strText)
{
    TParsed parsed;
    std::istringstream stream(strText);
    EXPECT_EQ(CompareNoCase(ReadToken(stream), "tech"), 0);
    parsed.error = parsed.technique.ParseBody(stream);
    return parsed;
}

TParsed ParsePass(const std::string& strStatements)
{
    return ParseBodyOf("tech t { pass p { " + strStatements + " } }");
}

std::vector<std::string> Tokens(const std::string& strText)
{
    std::istringstream stream(strText);
    std::vector<std::string> tokens;
    for (std::string token = ReadToken(stream); !token.empty(); token = ReadToken(stream))
        tokens.push_back(token);
    return tokens;
}
} // namespace

TEST(ControlStateNamesTest, TablesHoldTheirEntriesInOrder)
{
    EXPECT_STREQ(g_RenderStateNames[0].szName, "ZENABLE");
    EXPECT_EQ(g_RenderStateNames[10].dwState, 195u); // DepthBias opens the second half
    EXPECT_EQ(g_RenderStateNames[19].dwState, DWORD(D3DRS_BLENDOP));
    EXPECT_EQ(g_TextureStageStateNames[8].dwState, DWORD(D3DTSS_TEXTURETRANSFORMFLAGS));
    EXPECT_EQ(g_SamplerStateNames[9].dwState, DWORD(D3DSAMP_MAXANISOTROPY));
    EXPECT_STREQ(g_StateValueNames[16].szName, "TRUE"); // ZEnable's own booleans after the eight pairs
    EXPECT_EQ(g_StateValueNames[16].iState, 7);
    EXPECT_STREQ(g_StateValueNames[18].szName, "USEW");
    EXPECT_STREQ(g_StateValueNames[106].szName, "BORDER");
    EXPECT_EQ(g_StateValueNames[106].dwValue, 4u);
    EXPECT_EQ(g_StateValueNames[54].dwValue, 259u); // COUNT3PROJECTED
    EXPECT_EQ(g_StateValueNames[78].dwValue, 26u);  // LERP
    EXPECT_EQ(g_StateValueNames[86].dwValue, 18u);  // TEXTURECOMPLEMENT
    for (const StateValueEntry& entry : g_StateValueNames)
        EXPECT_EQ(ToUpperCopy(entry.szName), entry.szName);
}

// Values are looked up by the bare state number and the table order decides.
TEST(ControlStateNamesTest, ValuesFollowTheBareStateNumber)
{
    const struct
    {
        const char* szStatement;
        char kind; // 'R' render, 'T' stage, 'S' sampler
        DWORD dwExpected;
    } cases[] = {
        {"ZWriteEnable=True;", 'R', 1},       {"zwriteenable=TRUE;", 'R', 1},
        {"ZWRITEENABLE=true;", 'R', 1},       {"RangeFogEnable=True;", 'R', 0},
        {"ZEnable=UseW;", 'R', 2},            {"ZEnable=Linear;", 'R', 2},
        {"CullMode=None;", 'R', 1},           {"ZFunc=Nowhere;", 'R', 0},
        {"ZFunc=4;", 'R', 4},                 {"SrcBlend=InvSrcAlpha;", 'R', 6},
        {"AlphaOp[0]=Disable;", 'T', 1},      {"ColorOp[0]=Disable;", 'T', 1},
        {"TextureTransformFlags[0]=Disable;", 'T', 0},
        {"TextureTransformFlags[0]=Count3Projected;", 'T', 259},
        {"TexCoordIndex[0]=CameraSpaceReflectionVector;", 'T', 196608},
        {"TexCoordIndex[0]=3;", 'T', 3},      {"ColorOp[0]=Bogus;", 'T', 0},
        {"ColorOp[0]=4;", 'T', 4},            {"COLOROP[0]=modulate;", 'T', 4},
        {"ColorArg1[0]=Texture;", 'T', 2},    {"AlphaArg1[0]=None;", 'T', 0},
        {"ColorArg0[0]=True;", 'T', 1},       {"MinFilter[0]=None;", 'S', 0},
        {"MipFilter[0]=True;", 'S', 1},       {"AddressU[0]=Wrap;", 'S', 1},
        {"ADDRESSV[0]=clamp;", 'S', 3},       {"MaxAnisotropy[0]=99999999999;", 'S', 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szStatement);
        const TParsed parsed = ParsePass(c.szStatement);
        ASSERT_EQ(parsed.error, "");
        const ControlPass& pass = parsed.technique.GetPass(0);
        if (c.kind == 'R')
        {
            ASSERT_EQ(pass.GetRenderStates().size(), 1u);
            EXPECT_EQ(pass.GetRenderStates()[0].dwValue, c.dwExpected);
        }
        else if (c.kind == 'T')
        {
            ASSERT_EQ(pass.GetStageStates().size(), 1u);
            EXPECT_EQ(pass.GetStageStates()[0].dwValue, c.dwExpected);
        }
        else
        {
            ASSERT_EQ(pass.GetSamplerStates().size(), 1u);
            EXPECT_EQ(pass.GetSamplerStates()[0].dwValue, c.dwExpected);
        }
    }
}

TEST(ControlTechniqueTextTest, TokensFollowAsciiRules)
{
    EXPECT_EQ(Tokens("Count3 0 -12"), (std::vector<std::string>{"Count3", "0", "-", "12"}));
    EXPECT_EQ(Tokens("a=b;//x y z\nc / d"), (std::vector<std::string>{"a", "=", "b", ";", "c", "/", "d"}));
    EXPECT_EQ(Tokens("Mod_Add"), (std::vector<std::string>{"Mod", "_", "Add"}));
    // Bytes above 127 are single tokens, never parts of words, whatever the locale says.
    EXPECT_EQ(Tokens("ab\xE9" "cd"), (std::vector<std::string>{"ab", "\xE9", "cd"}));
    EXPECT_EQ(Tokens("  \t\n"), std::vector<std::string>{});
    // A comment longer than the line buffer fails the read: the text ends there.
    EXPECT_EQ(Tokens("a //" + std::string(3000, 'x') + "\nb"), std::vector<std::string>{"a"});
    EXPECT_EQ(CompareNoCase("Tech", "TECH"), 0);
    EXPECT_LT(CompareNoCase("tec", "tech"), 0);
    EXPECT_GT(CompareNoCase("techz", "tech"), 0);
}

TEST(ControlTechniqueTextTest, StatementsAndPlaceholders)
{
    // No white space at all, comments anywhere, names in any case.
    const TParsed dense = ParseBodyOf("TECH t{PASS p{//c\nZEnable=True;ZEnable=True;ZEnable=False;"
                                      "colorop[1]=<Op>;Texture[1]=NULL;TEXTURE[0]=<Diff>;TextureFactor=<F>;"
                                      "AddressU[2]=<A>;FogEnable=False;}}");
    ASSERT_EQ(dense.error, "");
    EXPECT_TRUE(dense.technique.IsComplete());
    EXPECT_EQ(dense.technique.GetName(), "t");
    const ControlPass& pass = dense.technique.GetPass(0);
    // Equal literal settings share an entry; a second value is an entry of its own.
    ASSERT_EQ(pass.GetRenderStates().size(), 3u);
    EXPECT_EQ(pass.GetRenderStates()[0].dwValue, 1u);
    EXPECT_EQ(pass.GetRenderStates()[1].dwValue, 0u);
    EXPECT_EQ(pass.GetTextureCount(), 2u);
    const std::vector<CVariable*>& variables = dense.technique.GetVariables();
    ASSERT_EQ(variables.size(), 4u);
    EXPECT_EQ(variables[0]->GetKind(), CVariable::KindTextureStageState);
    EXPECT_EQ(variables[1]->GetKind(), CVariable::KindTexture);
    EXPECT_EQ(variables[2]->GetKind(), CVariable::KindRenderState);
    EXPECT_EQ(variables[3]->GetKind(), CVariable::KindSamplerState);
    EXPECT_EQ(FindVariable("Diff", variables), variables[1]);
    EXPECT_EQ(FindVariable("diff", variables), nullptr);

    // Every kind of value placeholder takes SetVariable; a texture placeholder takes a texture.
    ControlTechnique technique = dense.technique;
    technique.SetVariable(0, D3DTOP_ADD);
    technique.SetVariable(2, 0x80000000u);
    technique.SetVariable(3, D3DTADDRESS_MIRROR);
    technique.SetVariable(4, 7); // past the end: ignored
    IDirect3DBaseTexture9* pFake = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);
    technique.SetTextureVariable(1, pFake);
    const ControlPass& set = technique.GetPass(0);
    EXPECT_EQ(set.GetStageStates()[0].dwValue, DWORD(D3DTOP_ADD));
    EXPECT_EQ(set.GetRenderStates()[2].dwValue, 0x80000000u);
    EXPECT_EQ(set.GetSamplerStates()[0].dwValue, DWORD(D3DTADDRESS_MIRROR));
    EXPECT_EQ(set.GetTextures()[1].pTexture, pFake);
    // The copy has variables of its own; the source is untouched.
    EXPECT_EQ(dense.technique.GetPass(0).GetTextures()[1].pTexture, nullptr);
    EXPECT_NE(technique.GetVariables()[0], variables[0]);
    // Assigning again replaces the variables instead of adding to them.
    technique = dense.technique;
    EXPECT_EQ(technique.GetVariables().size(), 4u);
}

TEST(ControlTechniqueTextTest, ErrorsEndTheTechnique)
{
    const struct
    {
        const char* szText;
        const char* szError;
    } cases[] = {
        {"tech t pass", "\"{\" not found"},
        {"tech t { pass p { ColorOp 0", "\"[\" not found"},
        {"tech t { pass p { ColorOp [ 0 =", "\"]\" not found"},
        {"tech t { pass p { ZEnable True", "\"=\" not found"},
        {"tech t { pass p { ZEnable = < A ;", "\">\" not found"},
        {"tech t { pass p { ColorOp[0]=ModulateAlpha_AddColor; } }", "\";\" not found"},
        // What the language leaves open: end of text inside the braces, a statement before any
        // pass, a stage the device has not.
        {"tech t { pass p { ZEnable=True;", "unexpected end of text"},
        {"tech t { pass p { ZEnable=True; }", "unexpected end of text"},
        {"tech t { ZEnable=True; pass p { } }", "statement outside a pass"},
        {"tech t { pass p { ColorOp[8]=Add; } }", "stage or sampler out of range"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        const TParsed parsed = ParseBodyOf(c.szText);
        EXPECT_EQ(parsed.error, c.szError);
        EXPECT_FALSE(parsed.technique.IsComplete());
    }
    // A broken technique keeps what it read; the parse goes on with the next one.
    ControlEffectParser parser;
    std::istringstream stream("tech a { pass p { ZEnable=True; ColorOp 0 } } tech b { pass q { ZEnable=False; } }");
    // Each technique after a failure adds a line break of its own to the collected text.
    EXPECT_EQ(parser.Parse(stream), "\"[\" not found\n\n");
    ASSERT_EQ(parser.GetTechniques().size(), 2u);
    EXPECT_EQ(parser.GetTechniques()[0].GetPass(0).GetRenderStates().size(), 1u);
    EXPECT_TRUE(parser.GetTechniques()[1].IsComplete());
}

// However the text is cut short, the parse ends.
TEST(ControlTechniqueTextTest, EveryPrefixOfBothTextsEnds)
{
    for (const char* szText : {CDiffuseEffect::GetTechniqueText(), CSeaEffect::GetTechniqueText()})
    {
        const std::string text(szText);
        for (size_t n = 0; n <= text.size(); ++n)
        {
            ControlEffectParser parser;
            std::istringstream stream(text.substr(0, n));
            parser.Parse(stream);
        }
        ControlEffectParser parser;
        std::istringstream stream(text);
        EXPECT_EQ(parser.Parse(stream), "");
        for (const ControlTechnique& technique : parser.GetTechniques())
        {
            EXPECT_TRUE(technique.IsComplete());
            ASSERT_EQ(technique.GetPassCount(), 1);
            EXPECT_EQ(technique.GetPass(0).GetTextureCount(), 2u);
        }
    }
}

TEST(ControlTechniqueTextTest, TheTextsHoldTheirTechniques)
{
    const struct
    {
        const char* szText;
        std::vector<std::string> names;
    } texts[] = {
        {CDiffuseEffect::GetTechniqueText(), {"t0", "t1", "t2", "atirage128"}},
        {CSeaEffect::GetTechniqueText(), {"t0", "t1", "t2"}},
    };
    for (const auto& t : texts)
    {
        ControlEffectParser parser;
        std::istringstream stream(t.szText);
        parser.Parse(stream);
        std::vector<std::string> names;
        for (const ControlTechnique& technique : parser.GetTechniques())
            names.push_back(technique.GetName());
        EXPECT_EQ(names, t.names);
    }
    // The sea's t1 and t2 differ only in stage 1's colour operation.
    ControlEffectParser parser;
    std::istringstream stream(CSeaEffect::GetTechniqueText());
    parser.Parse(stream);
    const ControlPass& t1 = parser.GetTechniques()[1].GetPass(0);
    const ControlPass& t2 = parser.GetTechniques()[2].GetPass(0);
    ASSERT_EQ(t1.GetStageStates().size(), t2.GetStageStates().size());
    unsigned uDifferences = 0;
    for (size_t i = 0; i < t1.GetStageStates().size(); ++i)
        if (t1.GetStageStates()[i].dwValue != t2.GetStageStates()[i].dwValue)
        {
            ++uDifferences;
            EXPECT_EQ(t1.GetStageStates()[i].dwStage, 1u);
            EXPECT_EQ(t1.GetStageStates()[i].dwValue, DWORD(D3DTOP_MODULATE2X));
            EXPECT_EQ(t2.GetStageStates()[i].dwValue, DWORD(D3DTOP_MODULATE));
        }
    EXPECT_EQ(uDifferences, 1u);
}

// Validation leaves nothing behind on the device, refuses a pass with more textures than the
// device binds at once before asking it, and validates nothing without a device.
TEST(ControlTechniqueValidationTest, ValidationLeavesNoState)
{
    CRecordingDevice device;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(&device);
    TParsed parsed = ParsePass("TextureFactor=<ATF>; ColorOp[0]=Add; Texture[0]=NULL; Texture[1]=NULL; Texture[2]=NULL;");
    ASSERT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.technique.Validate(&device));
    EXPECT_EQ(device.m_uValidations, 1u);
    EXPECT_EQ(pManager->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(device.m_textureStates[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(pManager->GetRenderState(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);

    device.m_dwMaxSimultaneousTextures = 2;
    EXPECT_FALSE(parsed.technique.Validate(&device));
    EXPECT_EQ(device.m_uValidations, 1u);
    EXPECT_FALSE(parsed.technique.Validate(nullptr));

    ControlEffectParser parser;
    std::istringstream stream("tech a { pass p { Texture[0]=NULL; } }");
    parser.Parse(stream);
    EXPECT_FALSE(parser.SelectTechnique(nullptr).IsComplete());
    EXPECT_TRUE(parser.SelectTechnique(&device).IsComplete());
    pManager->SetDevice(nullptr);
}
