// Shader-constant elements: register numbering per shader kind, refused elements, bound and
// literal values, and the HLSL header the pass's shaders are compiled behind.
#include "Graphics/Effects/EffectXmlLoad.h"
#include "Graphics/Effects/FakeShaderCompiler.h"

#include <gtest/gtest.h>

namespace
{
// Reads where the vertex counter stands after the elements before it.
const char* const Probe = R"~(<VertexShaderConstant Type="Float4" Value="Variable:Probe"/>)~";

// Registers come out in the order the pass stores its records. A refused element has no record, so
// it leaves no entry here and shows up only through the register of whatever follows it.
std::vector<DWORD> VertexRegisters(const Pass& pass)
{
    std::vector<DWORD> registers;
    for (const Pass::ShaderConstantRecord& record : pass.GetVertexShaderConstants())
        registers.push_back(record.dwRegister);
    return registers;
}

// The type list as the loader words it in its message. It is kept apart because the row for an
// unknown Type joins it between "Expected " and the line break.
const char* const ExpectedTypes = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";

// The alias gives the TEST_F cases below their own suite name while using the fixture's device and
// compiler unchanged. The two plain TEST cases above them touch neither.
typedef ShaderLoadTest ShaderConstantTest;
} // namespace

// A Float4 takes one register, a Matrix four and a 4x3 array three per matrix, so A, B and M start
// at 0, 1 and 2 and the probe lands on 6. A refused Type, Register or ArraySize leaves the counter
// alone, while a refused Value has already used its registers: the Matrix with "Diffuse" puts the
// probe at 4. Pixel constants count separately, so the probe stays at 0 after one.
TEST(ShaderConstantNumbering, RegistersFollowTheElementsAndRefusedOnesLeaveTheRightCounter)
{
    // The upper bound is tested from both sides. A Matrix at 251 ends at 254 and leaves 255 for
    // the probe; one at 253 would need 256 and is refused. That message has nothing after "Find"
    // because the element carries no ArraySize. An array of 65 matrices fails in the same way,
    // since it needs 260 registers.
    struct
    {
        const char* szBody;
        // The probe's own register is the last entry, so a row with a refused element holds a
        // single number.
        std::vector<DWORD> registers;
        // Empty means that the load must report nothing; otherwise this must be the one message,
        // compared whole with its line break.
        std::string strMessage;
    } cases[] = {
        {R"~(<VertexShaderConstant Type="Float4" Value="Variable:A"/><VertexShaderConstant Type="Float4" Value="Variable:B"/>
            <VertexShaderConstant Type="Matrix" Value="Variable:M"/>)~",
         {0, 1, 2, 6},
         ""},
        {R"~(<VertexShaderConstant Type="Matrix" Register="8" Value="Variable:M"/>)~", {8, 12}, ""},
        {R"~(<PixelShaderConstant Type="Matrix" Value="Variable:P"/>)~", {0}, ""},
        {R"~(<VertexShaderConstant Type="matrixarray4x3" ArraySize="2" Value="Variable:Bones"/>)~", {0, 6}, ""},
        {R"~(<VertexShaderConstant Type="Float4Array" ArraySize="0" Value="Variable:None"/>)~", {0, 0}, ""},
        {R"~(<VertexShaderConstant Type="Matrix" Register="251" Value="Variable:M"/>)~", {251, 255}, ""},
        {R"~(<VertexShaderConstant Type="Float4" Register="abc" Value="Variable:A"/>)~",
         {0},
         "Error in VertexShaderConstant->Register: Find abc; Expected Integer\n"},
        {R"~(<VertexShaderConstant Type="Float4" Register="-5" Value="Variable:A"/>)~",
         {0},
         "Error in VertexShaderConstant->Register: Find -5; Expected Integer\n"},
        {R"~(<VertexShaderConstant Type="Vector" Value="Variable:A"/>)~",
         {0},
         std::string("Error in VertexShaderConstant->Type: Find Vector; Expected ") + ExpectedTypes + "\n"},
        {R"~(<VertexShaderConstant Type="Matrix" Value="Diffuse"/>)~",
         {4},
         "Error in VertexShaderConstant->Value: Find Diffuse; Expected variable or vector\n"},
        // Sizes that would run the counter backwards or past the register file.
        {R"~(<VertexShaderConstant Type="Float4Array" ArraySize="-3" Value="Variable:A"/>)~",
         {0},
         "Error in VertexShaderConstant->ArraySize: Find -3; Expected non-negative Integer\n"},
        {R"~(<VertexShaderConstant Type="Float4Array" ArraySize="99999999999" Value="Variable:A"/>)~",
         {0},
         "Error in VertexShaderConstant->ArraySize: Find 99999999999; Expected non-negative Integer\n"},
        {R"~(<VertexShaderConstant Type="MatrixArray" ArraySize="65" Value="Variable:A"/>)~",
         {0},
         "Error in VertexShaderConstant->ArraySize: Find 65; Expected non-negative Integer\n"},
        {R"~(<VertexShaderConstant Type="Matrix" Register="253" Value="Variable:A"/>)~",
         {0},
         "Error in VertexShaderConstant->ArraySize: Find ; Expected non-negative Integer\n"},
        {R"~(<PixelShaderConstant Type="Float4Array" ArraySize="-1" Value="Variable:A"/>)~",
         {0},
         "Error in PixelShaderConstant->ArraySize: Find -1; Expected non-negative Integer\n"},
    };
    for (const auto& c : cases)
    {
        TEffectLoad load;
        LoadEffectText(PassDocument(std::string(c.szBody) + Probe), load);
        // A refused constant must not cost the technique. This has to be an ASSERT, because
        // FirstPass below needs a technique to look into.
        ASSERT_EQ(load.effect.GetTechniqueCount(), 1) << c.szBody;
        EXPECT_EQ(VertexRegisters(load.FirstPass()), c.registers) << c.szBody;
        EXPECT_EQ(load.messages,
                  c.strMessage.empty() ? std::vector<std::string>() : std::vector<std::string>{c.strMessage})
            << c.szBody;
    }
}

TEST(ShaderConstantValues, BoundArraysLiteralsAndTuningNames)
{
    TEffectLoad load;
    LoadEffectText(PassDocument(R"~(
        <VertexShaderConstant Type="matrixarray4x3" ArraySize="2" Value="Variable:Bones"/>
        <VertexShaderConstant Type="Float4" Value="(0.5, 0.5, 0.5, 0.25)"/>
        <PixelShaderConstant Type="Float4" Value="Variable:Tint" Params="Fx.Tint" ParamW="Fx.Alpha"/>)~"),
                   load);
    // The streamed messages[0] is evaluated only when the assertion fails, and then the vector has
    // at least one element.
    ASSERT_TRUE(load.messages.empty()) << load.messages[0];
    const Technique& technique = load.Tech();
    const Pass& pass = load.FirstPass();
    ASSERT_EQ(pass.GetVertexShaderConstants().size(), 2u);

    const Pass::ShaderConstantRecord& bones = pass.GetVertexShaderConstants()[0];
    EXPECT_EQ(bones.type, MatrixArray4x3);
    // The size is counted in registers, not in matrices: two 4x3 matrices at three registers each
    // give 6. The bound variable is given room for the same number of vectors.
    EXPECT_EQ(bones.dwArraySize, 6u);
    EXPECT_EQ(bones.pVariable->GetArrayCapacity(), 6u);
    EXPECT_EQ(bones.pVariable->GetKind(), TVVectorArray);

    const Pass::ShaderConstantRecord& literal = pass.GetVertexShaderConstants()[1];
    // The literal takes the first register after Bones, 0 + 6, so an unnamed value is numbered
    // just like a bound one.
    EXPECT_EQ(literal.dwRegister, 6u);
    // A plain Float4 records 0 here, not 1; the count is filled in for array types such as Bones
    // above.
    EXPECT_EQ(literal.dwArraySize, 0u);
    EXPECT_EQ(literal.pVariable->GetKind(), TVVector);
    EXPECT_EQ(*literal.pVariable->GetVectorAddress(), D3DXVECTOR4(0.5f, 0.5f, 0.5f, 0.25f));
    EXPECT_EQ(technique.GetVariables().size(), 2u); // Bones and Tint: the literal declares nothing

    const TechniqueVariable* pTint = technique.FindVariable("Tint");
    ASSERT_NE(pTint, nullptr);
    // Params supplies the name for the leading components, checked here at 0 and 2, and ParamW
    // sets the fourth one on its own.
    EXPECT_EQ(pTint->tuningNames[0], "Fx.Tint");
    EXPECT_EQ(pTint->tuningNames[2], "Fx.Tint");
    EXPECT_EQ(pTint->tuningNames[3], "Fx.Alpha");
}

// The vertex registers add up as 4 + 4 + 1 + 1 before Bones at c10, and its 30 matrices of three
// registers push One to c100. The literal vector has no name and so gets no line. Late stands
// after the shaders in the document and is missing from the header, because a shader sees just the
// constants read before it.
TEST_F(ShaderConstantTest, TheHeadersDeclareThePassConstantsAndSamplersBeforeTheCode)
{
    TEffectLoad load;
    LoadEffectText(PassDocument(R"~(
        <Stage><Texture Value="Variable:Diffuse"/></Stage>
        <Stage><Texture Value="Variable:Bump"/></Stage>
        <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
        <VertexShaderConstant Type="Matrix" Value="Variable:WorldMatrix"/>
        <VertexShaderConstant Type="Float4" Value="Variable:EyePosition"/>
        <VertexShaderConstant Type="Float4" Value="Variable:FogDensity"/>
        <VertexShaderConstant Type="MatrixArray4x3" ArraySize="30" Value="Variable:Bones"/>
        <VertexShaderConstant Type="Float4Array" Value="Variable:One"/>
        <VertexShaderConstant Type="Float4" Value="(0, 0, 1, 0)"/>
        <PixelShaderConstant Type="Float4" Value="Variable:LightMaterialDiffuse"/>
        <PixelShaderConstant Type="MatrixArray" ArraySize="2" Value="Variable:Pair"/>
        <VertexShader><Code Type="HLSL" Profile="vs_3_0"><![CDATA[VS code]]></Code></VertexShader>
        <PixelShader><Code Type="hlsl" Entry="PS"><![CDATA[PS code]]></Code></PixelShader>
        <VertexShaderConstant Type="Float4" Value="Variable:Late"/>)~"),
                   load);
    ASSERT_TRUE(load.messages.empty()) << load.messages[0];
    // Both references below index this list, so the count must hold first. The calls come in
    // document order, vertex shader before pixel shader.
    ASSERT_EQ(m_pCompiler->m_calls.size(), 2u);
    const CFakeShaderCompiler::TCall& vertex = m_pCompiler->m_calls[0];
    EXPECT_EQ(vertex.strText, "float4x4 WorldViewProjectionMatrix : register(c0);\n"
                              "float4x4 WorldMatrix : register(c4);\n"
                              "float4 EyePosition : register(c8);\n"
                              "float4 FogDensity : register(c9);\n"
                              "float4x3 Bones[30] : register(c10);\n"
                              "float4 One : register(c100);\n"
                              "VS code");
    EXPECT_EQ(vertex.strEntry, "main");
    EXPECT_EQ(vertex.strProfile, "vs_3_0");
    const CFakeShaderCompiler::TCall& pixel = m_pCompiler->m_calls[1];
    // Samplers are numbered by stage order and named after each stage's texture variable. Pixel
    // constants start again at c0, independent of the vertex ones.
    EXPECT_EQ(pixel.strText, "sampler Diffuse : register(s0);\n"
                             "sampler Bump : register(s1);\n"
                             "\n"
                             "float4 LightMaterialDiffuse : register(c0);\n"
                             "float4x4 Pair[2] : register(c1);\n"
                             "\n"
                             "PS code");
    // Entry and Profile are taken as written when present. The vertex shader above gives no Entry
    // and falls back to main; this one gives no Profile and falls back to ps_2_0.
    EXPECT_EQ(pixel.strEntry, "PS");
    EXPECT_EQ(pixel.strProfile, "ps_2_0");
    // "HLSL" and "hlsl" both lead to the compiler and not the assembler, so the Type is matched
    // without regard to case.
    EXPECT_FALSE(vertex.bAssembled || pixel.bAssembled);
}

TEST_F(ShaderConstantTest, ConstantsGoToTheDeviceEveryTimeThePassIsApplied)
{
    TEffectLoad load;
    LoadEffectText(PassDocument(R"~(
        <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
        <PixelShaderConstant Type="Float4" Value="(1, 0, 0, 1)"/>
        <VertexShader><Code><![CDATA[vs.1.1]]></Code></VertexShader>
        <PixelShader><Code><![CDATA[ps.1.1]]></Code></PixelShader>)~"),
                   load);
    ASSERT_EQ(load.effect.GetTechniqueCount(), 1);
    Technique technique = load.Tech();
    technique.ApplyPass(0);
    technique.ApplyPass(0);
    // Two applications with two constants each give four calls. A cache that skipped unchanged
    // values on the second application would leave two.
    ASSERT_EQ(m_device.m_constantCalls.size(), 4u);
    // The step of 2 walks one application at a time: the pixel constant is sent first, then the
    // vertex constant.
    for (size_t i = 0; i < 4; i += 2)
    {
        EXPECT_TRUE(m_device.m_constantCalls[i].bPixel);
        EXPECT_EQ(m_device.m_constantCalls[i].values, (std::vector<float>{1, 0, 0, 1}));
        EXPECT_FALSE(m_device.m_constantCalls[i + 1].bPixel);
        // The count is in registers, so one matrix is sent as 4. Its values are not compared, as
        // nothing here sets the variable.
        EXPECT_EQ(m_device.m_constantCalls[i + 1].uCount, 4u);
    }
}
