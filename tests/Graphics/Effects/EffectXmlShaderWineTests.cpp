// Shader elements through Wine's D3DX and device: assembled shaders draw a quad placed by the
// matrix in their constants (also after a reset, which zeroes the constants), trivial HLSL
// compiles and is created, and failing HLSL leaves a message that shows its place.
#include "Graphics/Effects/EffectXmlLoad.h"
#include "Graphics/Effects/ShaderCompiler.h"
#include "Graphics/WineDeviceTest.h"

#include <string>

namespace
{
// A pass that draws positions through c0-c3 in the colour of pixel constant c0.
std::string QuadDocument(const char* szPixelCode)
{
    // m4x4 takes the dot product of v0 with each of c0 to c3, so each register must hold a matrix
    // column. The declaration reads three floats and w is filled with 1, which lets a column's
    // fourth component move the position. Culling and the depth test are off, so neither winding
    // nor z hides the quad.
    return std::string(R"~(<Effect><Name>Quad</Name><Technique><Name>T</Name><Pass>
  <RenderState State="CullMode" Value="None"/>
  <RenderState State="ZEnable" Value="False"/>
  <RenderState State="Lighting" Value="False"/>
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <PixelShaderConstant Type="Float4" Value="Variable:MaterialDiffuse"/>
  <VertexShader>
    <Declaration><Stream><Register Number="0" Type="Float3" Semantics="Position"/></Stream></Declaration>
    <Code><![CDATA[vs.1.1
dcl_position v0
m4x4 oPos, v0, c0
]]></Code>
  </VertexShader>
  <PixelShader><Code><![CDATA[)~") +
           szPixelCode + "]]></Code></PixelShader>\n</Pass></Technique></Effect>";
}

class EffectXmlShaderWineTest : public WineDeviceTest
{
protected:
    void TearDown() override
    {
        // The device holds a reference to whatever is bound on it, so the shaders and the
        // declaration are unbound while m_pDevice is still usable, before the base class tears
        // down.
        m_pDevice->SetVertexShader(nullptr);
        m_pDevice->SetPixelShader(nullptr);
        m_pDevice->SetVertexDeclaration(nullptr);
        WineDeviceTest::TearDown();
    }

    // Clears to black and draws a square of half the target's width around the centre.
    void DrawSquare(Technique& technique)
    {
        const float square[4][3] = {
            {-0.25f, -0.5f, 0.5f}, {0.25f, -0.5f, 0.5f}, {-0.25f, 0.5f, 0.5f}, {0.25f, 0.5f, 0.5f}};
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        m_pDevice->BeginScene();
        // Must come before the draw, as it binds the shaders and sends the constants.
        // DrawPrimitiveUP takes the vertices from memory, and its stride of 12 bytes matches the
        // Float3 position.
        technique.ApplyPass(0);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, square, sizeof(square[0]));
        m_pDevice->EndScene();
    }
};
} // namespace

TEST_F(EffectXmlShaderWineTest, AssembledShadersDrawWhereTheTransposedMatrixPlacesThem)
{
    for (const char* szPixelCode : {"ps.1.1\nmov r0, c0\n", "ps.1.4\nmov r0, c0\n"})
    {
        TEffectLoad load;
        LoadEffectText(QuadDocument(szPixelCode), load);
        ASSERT_TRUE(load.messages.empty()) << load.messages[0];
        ASSERT_EQ(load.effect.GetTechniqueCount(), 1) << szPixelCode;
        Technique& technique = load.effect.GetTechnique(0);
        // Half a target to the right; registers take the matrix's columns.
        D3DXMATRIX translation, transposed;
        // D3DX puts the offset in the fourth row, for row vectors. After transposing, the first
        // row, and so c0, is (1, 0, 0, 0.5), and its dot product with (x, y, z, 1) gives x + 0.5:
        // the left edge moves from -0.25 to 0.25.
        D3DXMatrixTranslation(&translation, 0.5f, 0, 0);
        D3DXMatrixTranspose(&transposed, &translation);
        technique.SetVariable("WorldViewProjectionMatrix", transposed);
        technique.SetVariable("MaterialDiffuse", D3DXVECTOR4(0, 1, 0, 1));
        for (int iRound = 0; iRound < 2; ++iRound)
        {
            if (iRound == 1)
            {
                // The variables are not set again after the reset, so the second round passes just
                // if ApplyPass sends their values to the device anew.
                ASSERT_TRUE(CDeviceManager::GetInstance()->Reset(Parameters()));
            }
            DrawSquare(technique);
            // On a target 64 pixels wide the moved quad covers x from 40 to 56, with pixel 48 in
            // its middle. Unmoved, it would cover 24 to 40, so a lost matrix fails both checks.
            EXPECT_EQ(BackBufferPixel(48, 32), 0x0000FF00u) << szPixelCode << " round " << iRound;
            EXPECT_EQ(BackBufferPixel(24, 32), 0u) << szPixelCode << " round " << iRound;
        }
    }
}

TEST_F(EffectXmlShaderWineTest, TrivialHlslBehindTheHeaderCompilesAndIsCreated)
{
    TEffectLoad load;
    // The HLSL uses WorldViewProjectionMatrix and MaterialDiffuse without declaring them, so it
    // compiles just if declarations made from the pass's constants are put in front of it. The
    // first vertex shader names no profile, the second asks for vs_3_0.
    LoadEffectText(R"~(<Effect><Name>Hlsl</Name><Technique><Name>T</Name><Pass>
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <PixelShaderConstant Type="Float4" Value="Variable:MaterialDiffuse"/>
  <VertexShader><Code Type="hlsl"><![CDATA[
float4 main(float4 p : POSITION) : POSITION
{
    return mul(p, WorldViewProjectionMatrix);
}]]></Code></VertexShader>
  <VertexShader><Code Type="hlsl" Profile="vs_3_0"><![CDATA[
float4 main(float4 p : POSITION) : POSITION
{
    return mul(p, WorldViewProjectionMatrix);
}]]></Code></VertexShader>
  <PixelShader><Code Type="hlsl"><![CDATA[
float4 main() : COLOR
{
    return MaterialDiffuse;
}]]></Code></PixelShader>
</Pass></Technique></Effect>)~",
                   load);
    EXPECT_TRUE(load.messages.empty()) << load.messages[0];
    ASSERT_EQ(load.effect.GetTechniqueCount(), 1);
    const Pass& pass = load.FirstPass();
    ASSERT_EQ(pass.GetVertexShaders().size(), 2u);
    ASSERT_EQ(pass.GetPixelShaders().size(), 1u);
    EXPECT_NE(pass.GetVertexShaders()[1].shader.Get(), nullptr);
    EXPECT_NE(pass.GetPixelShaders()[0].shader.Get(), nullptr);
}

TEST_F(EffectXmlShaderWineTest, AnUndefinedFunctionShowsItsLineOfTheSubmittedTextAndACaret)
{
    TEffectLoad load;
    LoadEffectText(R"~(<Effect><Name>Tex</Name><Technique><Name>T</Name><Pass>
  <Stage><Texture Value="Variable:Diffuse"/></Stage>
  <Stage><Texture Value="Variable:Bump"/></Stage>
  <PixelShader><Code Type="hlsl"><![CDATA[float4 main(float2 t : TEXCOORD0) : COLOR
{
    return tex2D(Diffuse, t) * tex2D(Bump, t);
}]]></Code></PixelShader>
</Pass></Technique></Effect>)~",
                   load);
    ASSERT_EQ(load.messages.size(), 1u);
    const std::string& strMessage = load.messages[0];
    // Two sampler lines and two blank lines stand before the code, so its third line is line 7.
    EXPECT_NE(strMessage.find(":7:"), std::string::npos) << strMessage;
    EXPECT_NE(strMessage.find("tex2D\" is not defined"), std::string::npos) << strMessage;
    const size_t nSource = strMessage.find("\n    return tex2D(Diffuse, t) * tex2D(Bump, t);\n");
    ASSERT_NE(nSource, std::string::npos) << strMessage;
    // nSource is the line break before the quoted source line, so the search starts one further on
    // to find the break after it. The matched text ends in that break, so it is found.
    const size_t nCaretLine = strMessage.find('\n', nSource + 1) + 1;
    const size_t nCaret = strMessage.find('^', nCaretLine);
    ASSERT_NE(nCaret, std::string::npos) << strMessage;
    // The first character that is not a space must be the caret itself. A caret on some later line
    // fails here, because a line break is not a space.
    EXPECT_EQ(strMessage.find_first_not_of(' ', nCaretLine), nCaret) << strMessage;
    EXPECT_TRUE(load.FirstPass().GetPixelShaders().empty());
}

TEST_F(EffectXmlShaderWineTest, AnAbortedCompileFailsThoughItAnswersSuccess)
{
    const std::string strCode = "float4 main(float4 c : COLOR0) : COLOR\n{\n    return dot(c, c);\n}";
    // The seam passes the compiler's answer on unchanged.
    const TShaderCompileResult result = IShaderCompiler::GetInstance()->Compile(strCode, "main", "ps_2_0");
    // The result code says success while the messages hold an error, so a caller must look at
    // both. The document below sends the same code through the loader, which has to drop the
    // shader and keep the technique.
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_TRUE(HasCompilerError(result.strMessages)) << result.strMessages;

    TEffectLoad load;
    LoadEffectText("<Effect><Name>Dot</Name><Technique><Name>T</Name><Pass><PixelShader><Code Type=\"hlsl\"><![CDATA[" +
                       strCode + "]]></Code></PixelShader></Pass></Technique></Effect>",
                   load);
    ASSERT_EQ(load.messages.size(), 1u);
    EXPECT_NE(load.messages[0].find("E5017"), std::string::npos) << load.messages[0];
    ASSERT_EQ(load.effect.GetTechniqueCount(), 1);
    EXPECT_TRUE(load.FirstPass().GetPixelShaders().empty());
}

TEST_F(EffectXmlShaderWineTest, AnUnknownProfileIsNamedByItsResult)
{
    TEffectLoad load;
    LoadEffectText(R"~(<Effect><Name>P</Name><Technique><Name>T</Name><Pass><VertexShader>
  <Code Type="hlsl" Profile="vs_9_9"><![CDATA[float4 main() : POSITION { return 0; }]]></Code>
</VertexShader></Pass></Technique></Effect>)~",
                   load);
    // With no compiler text to show, the message names the result code instead. The whole list is
    // compared, so a second message or a missing line break at the end fails.
    EXPECT_EQ(load.messages, std::vector<std::string>{"Error in vertex shader: E_NOTIMPL and no compiler message\n\n"});
}
