// Shader elements and vertex declarations on the recording device with the fake compiler: what
// is created and handed to the device, matches and links, compiler and device failures, and that
// every shader and declaration is given back.
#include "Engine/EffectManager.h"
#include "Graphics/Effects/EffectTestStorage.h"
#include "Graphics/Effects/EffectXmlLoad.h"
#include "Graphics/Effects/FakeShaderCompiler.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Without a Type attribute the code goes to the assembler, so shaders built from this never depend
// on an HLSL profile or entry point.
const char* const Assembled = "<Code><![CDATA[vs.1.1]]></Code>";

// Both strings are pasted in unescaped, so the body may hold any elements of a pass, and the name
// must not contain markup characters.
std::string TechniqueWith(const std::string& strName, const std::string& strPassBody)
{
    return "<Technique><Name>" + strName + "</Name><Pass>" + strPassBody + "</Pass></Technique>";
}

// The name Fx reappears in the expected device failure messages, which start with "Effect Fx:";
// changing it here breaks those comparisons.
std::string EffectOf(const std::string& strTechniques)
{
    return "<Effect><Name>Fx</Name>" + strTechniques + "</Effect>";
}

// D3DVERTEXELEMENT9 is a plain C structure without an equality operator, so its six members are
// compared one by one.
bool SameElement(const D3DVERTEXELEMENT9& a, const D3DVERTEXELEMENT9& b)
{
    return a.Stream == b.Stream && a.Offset == b.Offset && a.Type == b.Type && a.Method == b.Method &&
           a.Usage == b.Usage && a.UsageIndex == b.UsageIndex;
}

// Adds a reference check to the shared fixture. It is meaningful only after the loads, copies and
// managers of a test are destroyed, which is why the tests that call it put those objects in an
// inner block.
class ShaderElementTest : public ShaderLoadTest
{
protected:
    // Every shader and declaration the device made has been given back by everyone.
    void ExpectAllReleased() const
    {
        // The device's lists keep the objects after their last release, so a count of zero can
        // still be read here.
        for (const auto& p : m_device.m_createdVertexShaders)
            EXPECT_EQ(p->GetRefs(), 0u);
        for (const auto& p : m_device.m_createdPixelShaders)
            EXPECT_EQ(p->GetRefs(), 0u);
        for (const auto& p : m_device.m_createdDeclarations)
            EXPECT_EQ(p->GetRefs(), 0u);
    }
};
} // namespace

// A Float3 takes 12 bytes, so the first stream's offsets run 0, 12, 24. The second stream starts
// again at 0, and its second Float4 follows at 16. The stream number comes from the position of
// the Stream element, and the type names are matched without regard to case.
TEST_F(ShaderElementTest, TwoStreamsGiveOffsetsPerStreamAndTheEndMarker)
{
    TEffectLoad load;
    LoadEffectText(PassDocument(R"~(<VertexShader><Declaration>
          <Stream>
            <Register Number="0" Type="Float3" Semantics="Position"/>
            <Register Number="1" Type="float3" Semantics="Normal"/>
            <Register Number="2" Type="FLOAT2" Semantics="TexCoord"/>
          </Stream>
          <Stream>
            <Register Number="3" Type="Float4" Semantics="Tangent"/>
            <Register Number="4" Type="Float4" Semantics="Binormal"/>
          </Stream>
        </Declaration>)~" + std::string(Assembled) +
                                "</VertexShader>"),
                   load);
    ASSERT_TRUE(load.messages.empty()) << load.messages[0];
    ASSERT_EQ(m_device.m_declarationElements.size(), 1u);
    const std::vector<D3DVERTEXELEMENT9> expected = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                                     {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                                     {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                                     {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TANGENT, 0},
                                                     {1, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_BINORMAL, 0},
                                                     D3DDECL_END()};
    const std::vector<D3DVERTEXELEMENT9>& elements = m_device.m_declarationElements[0];
    // The loop below indexes both vectors by the expected size, so a shorter result must stop the
    // test here.
    ASSERT_EQ(elements.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(SameElement(elements[i], expected[i])) << "element " << i;
    const Pass& pass = load.FirstPass();
    ASSERT_EQ(pass.GetVertexShaders().size(), 1u);
    // The variant must hold the very object the device made, not just an equal layout.
    EXPECT_EQ(pass.GetVertexShaders()[0].declaration.Get(), m_device.m_createdDeclarations[0].get());
    // The pass learns what vertex data it needs from the declared semantics: Tangent and Binormal
    // in the second stream set these answers.
    EXPECT_TRUE(pass.NeedsTangents());
    EXPECT_TRUE(pass.UsesStream(StreamBinormal));
}

// A missing Semantics and a bad Number are refused too, but no index is seen to be lost for them:
// the three Normal and unnamed registers leave no trace in the elements or in the semantics list.
TEST_F(ShaderElementTest, RefusedRegistersAreReportedAndUseUpTheirIndices)
{
    // The loader is driven directly here, because the test reads the declaration elements and
    // semantics from the loader and not from the effect.
    EffectXmlLoader loader;
    Effect effect;
    const std::string strText = PassDocument(R"~(<VertexShader><Declaration>
          <Stream><Register Number="0" Type="Float2" Semantics="TexCoord"/></Stream>
          <Stream/>
          <Stream>
            <Register Number="1" Type="Float5" Semantics="Texcoord"/>
            <Register Number="2" Type="Float2" Semantics="TEXCOORD"/>
            <Register Number="3" Type="Float3"/>
            <Register Number="x" Type="Float3" Semantics="Normal"/>
            <Register Number="-1" Type="Float3" Semantics="Normal"/>
            <Register Number="4" Type="Float3" Semantics="Colour"/>
            <Register Number="5" Type="Float3" Semantics="Position"/>
          </Stream>
        </Declaration></VertexShader>)~");
    loader.LoadFromText(strText.data(), strText.size(), &effect);
    // The messages follow document order, and a refused register does not stop the ones after it
    // from being read.
    EXPECT_EQ(loader.GetMessages(),
              (std::vector<std::string>{
                  "Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, FLOAT2, "
                  "FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4\n",
                  "Error in Declaration->Stream->Register->Semantics: empty value\n",
                  "Error in Declaration->Stream->Register->Number: Find x; Expected Integer\n",
                  "Error in Declaration->Stream->Register->Number: Find -1; Expected Integer\n",
                  "Error in Declaration->Stream->Register->Semantic: Find Colour; Expected one of: BINORMAL, "
                  "BLENDINDICES, BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n"}));
    // The unknown semantic counted as a position, so the real position gets index 1.
    const std::vector<D3DVERTEXELEMENT9> expected = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                                     {2, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 2},
                                                     {2, 8, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 1},
                                                     D3DDECL_END()};
    // The empty Stream still takes number 1, so the third one is stream 2. The Float5 register
    // used up texture coordinate index 1, which leaves index 2 for the next. Refused registers add
    // no bytes: the Float2 starts at 0 and the position follows at 8.
    const std::vector<D3DVERTEXELEMENT9>& elements = loader.GetDeclarationElements();
    ASSERT_EQ(elements.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(SameElement(elements[i], expected[i])) << "element " << i;
    // Names are kept in the spelling of the document. Float5's Texcoord and the unknown Colour are
    // listed although neither produced an element, while registers with a bad Number add nothing.
    EXPECT_EQ(loader.GetDeclarationSemantics(),
              (std::vector<std::string>{"TexCoord", "Texcoord", "TEXCOORD", "Colour", "Position"}));
}

// Direct3D finds the end of an element array by its end marker, so even a shader without a
// declaration must hand over an array of one element and not an empty one.
TEST_F(ShaderElementTest, AShaderBeforeAnyDeclarationGetsTheEndMarkerAlone)
{
    TEffectLoad load;
    LoadEffectText(PassDocument("<VertexShader>" + std::string(Assembled) + "</VertexShader>"), load);
    EXPECT_EQ(m_device.m_uUnterminatedDeclarations, 0u);
    ASSERT_EQ(m_device.m_declarationElements.size(), 1u);
    ASSERT_EQ(m_device.m_declarationElements[0].size(), 1u);
    // D3DDECL_END() expands to a braced initialiser, which builds the second argument in place.
    EXPECT_TRUE(SameElement(m_device.m_declarationElements[0][0], D3DDECL_END()));
    ASSERT_EQ(load.effect.GetTechniqueCount(), 1);
    EXPECT_EQ(load.FirstPass().GetVertexShaders().size(), 1u);
}

// The first element holds HLSL text but has no Type, and it is still assembled: the attribute
// decides, not the code. "Asm" and "hlsl" show the explicit choices.
TEST_F(ShaderElementTest, ShadersAreCompiledOrAssembledAsTheirCodeSaysOncePerLoad)
{
    TEffectLoad load;
    LoadEffectText(PassDocument(R"~(
        <VertexShader><Code><![CDATA[float4 main() : POSITION { return 0; }]]></Code></VertexShader>
        <VertexShader><Code Type="Asm"><![CDATA[vs.1.1
mov oPos, v0]]></Code></VertexShader>
        <VertexShader><Code Type="hlsl"><![CDATA[code]]></Code></VertexShader>
        <VertexShader><Code><!-- no code --></Code></VertexShader>
        <PixelShader><Code Type="hlsl" Profile="ps_3_0" Entry="Main"><![CDATA[code]]></Code></PixelShader>)~"),
                   load);
    ASSERT_TRUE(load.messages.empty()) << load.messages[0];
    // Five shader elements give four calls, because the Code element with nothing but an XML
    // comment has no text and is passed over without a message.
    ASSERT_EQ(m_pCompiler->m_calls.size(), 4u);
    EXPECT_TRUE(m_pCompiler->m_calls[0].bAssembled);
    EXPECT_EQ(m_pCompiler->m_calls[0].strText, "float4 main() : POSITION { return 0; }");
    // The line break inside the code section must reach the compiler unchanged, or line numbers in
    // its messages would no longer fit the document.
    EXPECT_EQ(m_pCompiler->m_calls[1].strText, "vs.1.1\nmov oPos, v0");
    EXPECT_FALSE(m_pCompiler->m_calls[2].bAssembled);
    EXPECT_EQ(m_pCompiler->m_calls[2].strProfile, "vs_2_0");
    EXPECT_EQ(m_pCompiler->m_calls[3].strProfile, "ps_3_0");
    EXPECT_EQ(m_pCompiler->m_calls[3].strEntry, "Main");
    EXPECT_EQ(load.FirstPass().GetVertexShaders().size(), 3u);
    EXPECT_EQ(load.FirstPass().GetPixelShaders().size(), 1u);
    // One creation for each compiled vertex shader: the empty one never reaches the device.
    EXPECT_EQ(m_device.m_uVertexShaderCreations, 3u);
}

TEST_F(ShaderElementTest, AShaderDocumentCompilesWhenTheManagerFirstChoosesItAndOnlyThen)
{
    // Declared outside the block so that it outlives the manager, which is given its address.
    CEffectTestStorage storage;
    storage.Add("BUMP.XML", MakeEffectDocument("BasicBump", {"Bump"}, TechniqueWith("T", R"~(
        <VertexShader><Code Type="hlsl"><![CDATA[float4 main() : POSITION { return 0; }]]></Code></VertexShader>)~")));
    {
        EffectManager manager(&storage);
        // The document's name fits the pattern but it offers Bump and not Diffuse, so it is not
        // chosen and its shader must stay uncompiled.
        EXPECT_EQ(manager.FindEffect({"Diffuse"}, "Basic.*"), nullptr);
        EXPECT_TRUE(m_pCompiler->m_calls.empty()) << "headers are read without compiling";
        Effect* pFirst = manager.FindEffect({"Bump"}, "Basic.*");
        ASSERT_NE(pFirst, nullptr);
        // The second search must return the same effect, and the single compiler call checked
        // below shows that it was not loaded again.
        EXPECT_EQ(manager.FindEffect({"Bump"}, "Basic.*"), pFirst);
        ASSERT_EQ(m_pCompiler->m_calls.size(), 1u);
        EXPECT_EQ(m_pCompiler->m_calls[0].strProfile, "vs_2_0");
        EXPECT_EQ(pFirst->GetTechniqueCount(), 1);
    }
    // The manager is gone at this point, and the shaders of the effects it owned must have gone
    // with it.
    ExpectAllReleased();
}

// The first match sets SpecularPow to its default of 3. The second names the same variable without
// a default, so the 3 must survive it.
TEST_F(ShaderElementTest, AMatchDeclaresItsVariableAndOnlyADefaultSetsIt)
{
    TEffectLoad load;
    LoadEffectText(PassDocument(R"~(
        <PixelShader><Match Value="Variable:SpecularPow" Equal="3" Default="3"/><Code><![CDATA[ps.1.1]]></Code></PixelShader>
        <PixelShader><Match Value="Variable:SpecularPow" Equal="4"/><Code><![CDATA[ps.1.1]]></Code></PixelShader>
        <PixelShader><Match Value="SpecularPow" Equal="5"/><Code><![CDATA[ps.1.1]]></Code></PixelShader>
        <PixelShader><Match Value="Variable:Other" Equal="x" Default="2"/><Code><![CDATA[ps.1.1]]></Code></PixelShader>)~"),
                   load);
    // The third Value lacks the "Variable:" prefix and the fourth Equal is not a number. These are
    // the two messages, in document order.
    EXPECT_EQ(load.messages, (std::vector<std::string>{"Expected variable in 'Value' attribute\n",
                                                       "Expected integer in 'Equal' attribute\n"}));
    const Technique& technique = load.Tech();
    const std::vector<Pass::PixelShaderVariant>& variants = load.FirstPass().GetPixelShaders();
    // A refused match does not cost the shader its place: all four variants stay in the pass.
    ASSERT_EQ(variants.size(), 4u);
    const EffectVariablePtr& pPow = technique.FindVariable("SpecularPow")->pVariable;
    EXPECT_EQ(pPow->GetKind(), TVDWORD);
    EXPECT_EQ(pPow->GetDWORD(), 3u);
    // Matching on a variable counts as using it in the pass, even though no constant or texture is
    // bound to it.
    EXPECT_TRUE(technique.IsVariableUsedInPass("SpecularPow", 0));
    // The variant must share the technique's variable object. With a private copy, a later change
    // to the variable would not reach the match.
    EXPECT_EQ(variants[0].pMatchVariable, pPow);
    EXPECT_EQ(variants[0].dwMatchValue, 3u);
    EXPECT_EQ(variants[1].dwMatchValue, 4u);
    EXPECT_EQ(variants[2].pMatchVariable, nullptr); // a refused match sets nothing
    EXPECT_EQ(variants[2].dwMatchValue, 0u);
    // The variable was named before Equal failed; its value and default stayed unset.
    EXPECT_EQ(variants[3].pMatchVariable->GetKind(), TVUndefined);
    EXPECT_EQ(variants[3].dwMatchValue, 0u);
}

TEST_F(ShaderElementTest, ALinkReusesAShaderOfAnEarlierTechniqueByItsExactName)
{
    TEffectLoad load;
    LoadEffectText(EffectOf(TechniqueWith("A", R"~(<VertexShader Name="BumpVS"><Declaration><Stream>
            <Register Number="0" Type="Float3" Semantics="Position"/><Register Number="1" Type="Float4" Semantics="Tangent"/>
          </Stream></Declaration><Code><![CDATA[vs.1.1]]></Code></VertexShader>
          <PixelShader Name="BumpPS"><Code><![CDATA[ps.1.1]]></Code></PixelShader>)~") +
                            TechniqueWith("B", R"~(<VertexShader Link="BumpVS"/><VertexShader Link="bumpvs"/>
          <PixelShader Link="BumpPS"><Match Value="Variable:Pow" Equal="2"/></PixelShader>)~")),
                   load);
    // Names are compared with regard to case, so "bumpvs" does not find "BumpVS". The failed link
    // is reported and adds no shader, which leaves one in the pass below.
    EXPECT_EQ(load.messages, std::vector<std::string>{"Can't find link to vertex shader bumpvs\n"});
    ASSERT_EQ(load.effect.GetTechniqueCount(), 2);
    const Pass& pass = load.effect.GetTechnique(1).GetPass(0);
    ASSERT_EQ(pass.GetVertexShaders().size(), 1u);
    EXPECT_EQ(pass.GetVertexShaders()[0].shader.Get(), m_device.m_createdVertexShaders[0].get());
    // A link brings the declaration along with the shader, although technique B declares no
    // registers itself.
    EXPECT_EQ(pass.GetVertexShaders()[0].declaration.Get(), m_device.m_createdDeclarations[0].get());
    // The need for tangents comes from A's declaration and must be carried over by the link, or
    // the linked pass would not ask for data its shader reads.
    EXPECT_TRUE(pass.NeedsTangents());
    ASSERT_EQ(pass.GetPixelShaders().size(), 1u);
    EXPECT_EQ(pass.GetPixelShaders()[0].shader.Get(), m_device.m_createdPixelShaders[0].get());
    // The match belongs to the linking element, not to the shared shader: BumpPS has none in A and
    // matches on 2 here.
    EXPECT_EQ(pass.GetPixelShaders()[0].dwMatchValue, 2u);
}

TEST_F(ShaderElementTest, ARefusedPixelShaderDropsOnlyItsTechnique)
{
    // The results are used in order of creation: One succeeds, Two is refused, and Three comes
    // after the end of the list and succeeds again.
    m_device.m_createPixelShaderResults = {D3D_OK, D3DERR_INVALIDCALL};
    TEffectLoad load;
    const std::string strPass = R"~(<PixelShader><Code><![CDATA[ps.1.1]]></Code></PixelShader>)~";
    LoadEffectText(EffectOf(TechniqueWith("One", strPass) + TechniqueWith("Two", strPass + "<Pass/>") +
                            TechniqueWith("Three", strPass)),
                   load);
    EXPECT_EQ(load.messages,
              std::vector<std::string>{"Effect Fx: Failed to create pixel shader: D3DERR_INVALIDCALL\n"});
    // The dropped technique leaves no gap, so Three moves up to index 1.
    ASSERT_EQ(load.effect.GetTechniqueCount(), 2);
    EXPECT_EQ(load.effect.GetTechnique(0).GetName(), "One");
    EXPECT_EQ(load.effect.GetTechnique(1).GetName(), "Three");
}

// Round 0 refuses the declaration and round 1 the vertex shader. Unlike a compiler error, which
// keeps the technique, either refusal by the device drops it.
TEST_F(ShaderElementTest, RefusedDeclarationsAndShadersDropTheTechniqueAndLeakNothing)
{
    for (int iRefused = 0; iRefused < 2; ++iRefused)
    {
        // A new device for each round keeps its lists and prepared results apart from the other
        // round's.
        CRecordingDevice device;
        m_pManager->SetDevice(&device);
        (iRefused == 0 ? device.m_createDeclarationResults : device.m_createVertexShaderResults) = {E_OUTOFMEMORY};
        {
            // The inner block destroys the load before the references are counted.
            TEffectLoad load;
            LoadEffectText(PassDocument("<VertexShader>" + std::string(Assembled) + "</VertexShader>"), load);
            EXPECT_EQ(load.effect.GetTechniqueCount(), 0);
            EXPECT_EQ(load.messages,
                      std::vector<std::string>{iRefused == 0 ? "Effect Fx: Failed to create vertex declaration: "
                                                               "E_OUTOFMEMORY\n"
                                                             : "Effect Fx: Failed to create vertex shader: "
                                                               "E_OUTOFMEMORY\n"});
        }
        // ExpectAllReleased looks at the fixture's device, so the local one needs its own loop. In
        // round 1 this covers a declaration whose shader was refused.
        for (const auto& p : device.m_createdDeclarations)
            EXPECT_EQ(p->GetRefs(), 0u);
        // The local device ends with this round, so the manager must point to the fixture's device
        // again first. The checks above are EXPECTs, which do not return early and so cannot skip
        // this line.
        m_pManager->SetDevice(&m_device);
    }
}

TEST_F(ShaderElementTest, ALinkedShaderOfADroppedTechniqueStaysAliveForTheLink)
{
    // The second technique's first compile is read after the first technique was dropped and
    // before its link: the linked shader must still be held then.
    m_device.m_createPixelShaderResults = {D3DERR_INVALIDCALL};
    // Starts at 0 so that the check for 1 also fails if the hook never gets to read the count.
    ULONG uRefsAtLink = 0;
    // Two recorded calls mean that both shaders of Dropped have gone to the compiler. The hook
    // captures a local by reference, so it must not be called after this test body ends.
    m_pCompiler->m_onCall = [&]() {
        if (m_pCompiler->m_calls.size() == 2)
            uRefsAtLink = m_device.m_createdVertexShaders.at(0)->GetRefs();
    };
    {
        TEffectLoad load;
        LoadEffectText(
            EffectOf(TechniqueWith("Dropped", R"~(<VertexShader Name="VS"><Code><![CDATA[vs.1.1]]></Code></VertexShader>
              <PixelShader><Code><![CDATA[ps.1.1]]></Code></PixelShader>)~") +
                     TechniqueWith("Linking",
                                   R"~(<VertexShader Link="VS"><Code><![CDATA[vs.1.1]]></Code></VertexShader>)~")),
            load);
        // The dropped pass has given up its reference, and the one left is what keeps the shader
        // usable for the link.
        EXPECT_EQ(uRefsAtLink, 1u);
        ASSERT_EQ(load.effect.GetTechniqueCount(), 1);
        const Pass& pass = load.FirstPass();
        ASSERT_EQ(pass.GetVertexShaders().size(), 2u); // its own code first, then the link
        EXPECT_EQ(pass.GetVertexShaders()[1].shader.Get(), m_device.m_createdVertexShaders[0].get());
        EXPECT_EQ(m_device.m_createdVertexShaders[0]->GetRefs(), 1u); // the effect's pass alone
    }
    ExpectAllReleased();
}

TEST_F(ShaderElementTest, EveryShaderAndDeclarationIsGivenBackOnce)
{
    {
        TEffectLoad load;
        LoadEffectText(EffectOf(TechniqueWith("A", R"~(<VertexShader Name="V"><Declaration><Stream>
              <Register Number="0" Type="Float3" Semantics="Position"/></Stream></Declaration>
              <Code><![CDATA[vs.1.1]]></Code></VertexShader><PixelShader Name="P"><Code><![CDATA[ps.1.1]]></Code></PixelShader>)~") +
                                TechniqueWith("B", R"~(<VertexShader Link="V"/><PixelShader Link="P"/>)~")),
                       load);
        ASSERT_EQ(load.effect.GetTechniqueCount(), 2);
        // Copying an effect must take references of its own and not create shaders again. With two
        // techniques sharing the shader, the copy raises the count from 2 to 4, and both effects
        // must give theirs back at the end of the block.
        const Effect copy = load.effect;
        EXPECT_EQ(m_device.m_createdVertexShaders.at(0)->GetRefs(), 4u); // two passes in two effects
    }
    // Neither the links nor the copy made a second object.
    EXPECT_EQ(m_device.m_createdVertexShaders.size(), 1u);
    EXPECT_EQ(m_device.m_createdDeclarations.size(), 1u);
    ExpectAllReleased();
}

TEST_F(ShaderElementTest, CompilerFailuresAddTheMessageAndKeepTheTechnique)
{
    const std::string strHeader = "float4 A : register(c0);\nfloat4 B : register(c1);\n";
    // A result code alone does not decide success. S_OK without bytecode is a failure, and so is
    // S_OK with bytecode when the message reports an aborted compile. S_OK with bytecode and a
    // mere warning makes the shader and reports nothing.
    struct
    {
        TShaderCompileResult answer;
        std::string strMessage; // empty: the shader is made
    } cases[] = {
        {{E_FAIL, {}, "x.fx(3,5): error X3000: syntax error\n"},
         "Error in vertex shader: x.fx(3,5): error X3000: syntax error\nline one\n     ^\n\n"},
        {{S_OK, {0xFFFE0200}, "<anonymous>:1:1: E5017: Aborting due to not yet implemented feature"},
         "Error in vertex shader: <anonymous>:1:1: E5017: Aborting due to not yet implemented feature\n"
         "float4 A : register(c0);\n ^\n\n"},
        {{E_NOTIMPL, {}, ""}, "Error in vertex shader: E_NOTIMPL and no compiler message\n\n"},
        {{S_OK, {}, ""}, "Error in vertex shader: S_OK and no compiler message\n\n"},
        {{S_OK, {0xFFFE0200}, "(3,1): warning X3206: implicit truncation"}, ""},
    };
    for (const auto& c : cases)
    {
        // The compiler is shared by the cases, so its record is emptied to make the count and the
        // first call below belong to this case.
        m_pCompiler->m_calls.clear();
        m_pCompiler->m_default = c.answer;
        TEffectLoad load;
        LoadEffectText(PassDocument(R"~(<VertexShaderConstant Type="Float4" Value="Variable:A"/>
            <VertexShaderConstant Type="Float4" Value="Variable:B"/>
            <VertexShader Name="V"><Code Type="hlsl"><![CDATA[line one
line two]]></Code></VertexShader><VertexShader Link="V"/>)~"),
                       load);
        // The link to V must not compile anything, whether or not V was made.
        ASSERT_EQ(m_pCompiler->m_calls.size(), 1u);
        EXPECT_EQ(m_pCompiler->m_calls[0].strText, strHeader + "line one\nline two");
        // A compiler failure costs the shader but not the technique, in contrast to a refusal by
        // the device.
        ASSERT_EQ(load.effect.GetTechniqueCount(), 1);
        if (c.strMessage.empty())
        {
            EXPECT_TRUE(load.messages.empty()) << load.messages[0];
            // The shader itself and the link to it.
            EXPECT_EQ(load.FirstPass().GetVertexShaders().size(), 2u);
            continue;
        }
        // A shader that failed is not registered under its name, so the link after it adds a
        // message of its own.
        EXPECT_EQ(load.messages, (std::vector<std::string>{c.strMessage, "Can't find link to vertex shader V\n"}));
        EXPECT_TRUE(load.FirstPass().GetVertexShaders().empty());
    }
}

TEST_F(ShaderElementTest, APixelShaderFailureHasALineBreakBeforeTheMessagesAndAnOverlongOneIsCut)
{
    m_pCompiler->m_default = {E_FAIL, {}, "Line 1: Unexpected input f"};
    TEffectLoad load;
    LoadEffectText(PassDocument("<PixelShader><Code><![CDATA[ps.1.1 f]]></Code></PixelShader>"), load);
    EXPECT_EQ(load.messages,
              std::vector<std::string>{"Error in pixel shader: \nLine 1: Unexpected input f\nps.1.1 f\n\n"});

    m_pCompiler->m_default = {E_FAIL, {}, std::string(6000, 'm')};
    LoadEffectText(PassDocument("<PixelShader><Code><![CDATA[ps.1.1]]></Code></PixelShader>"), load);
    // The load object is used a second time, so a count of one also shows that the earlier message
    // was replaced and not added to.
    ASSERT_EQ(load.messages.size(), 1u);
    // The fixed opening with its line break is 24 characters long, and six of the message's
    // letters make up the 30 compared. The start must survive the cut.
    EXPECT_EQ(load.messages[0].compare(0, 30, "Error in pixel shader: \nmmmmmm"), 0);
    // The compiler's text alone is 6000 characters, so a size below this bound proves that the end
    // was cut off.
    EXPECT_LT(load.messages[0].size(), 4090u);
}
