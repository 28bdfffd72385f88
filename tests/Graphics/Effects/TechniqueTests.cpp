// Techniques: variables by name, declarations, deep copies that re-point only their own
// variables, serial numbers and pass application.
#include "Engine/Effect.h"
#include "Graphics/Effects/EffectTestDevice.h"
#include "TestHelpers.h"

namespace
{
// TEST_F names the suite after the class it is given, so the alias lists these tests as
// TechniqueTest while they run on EffectDeviceTest.
typedef EffectDeviceTest TechniqueTest;

// The pixel constants the last Apply sent, register by register (x component only).
std::vector<float> SentX(const CRecordingDevice& device)
{
    std::vector<float> x;
    // One entry per recorded call in call order, so the lists compared below also fix the order in
    // which a pass sends its constants.
    for (const CRecordingDevice::TConstantCall& call : device.m_constantCalls)
        x.push_back(call.values[0]);
    return x;
}
} // namespace

TEST(TechniqueVariablesTest, GetVariableCreatesOnceSetVariableNever)
{
    Technique technique;
    technique.SetEffectName("Water");
    // The first lookup creates the variable with kind TVUndefined and a later one returns the same
    // pointer, yet neither makes it count as declared.
    EffectVariablePtr pFirst = technique.GetVariable("Fog");
    EXPECT_EQ(pFirst->GetKind(), TVUndefined);
    EXPECT_EQ(pFirst->GetName(), "Fog");
    EXPECT_EQ(pFirst->GetEffectName(), "Water");
    EXPECT_EQ(technique.GetVariable("Fog"), pFirst);
    EXPECT_FALSE(technique.IsVariableDeclared("Fog"));

    CLogWatch log;
    technique.SetVariable("Missing", D3DXVECTOR4(1, 2, 3, 4));
    technique.SetVariable("Missing", DWORD(3));
    // Each failed set logs once, vector and DWORD alike, and creates nothing: "Fog" stays the
    // single variable.
    EXPECT_EQ(log.Count("Error: Can't find variable \"Missing\" in effect \"Water\"\n"), 2);
    EXPECT_EQ(technique.GetVariables().size(), 1u);
    EXPECT_EQ(technique.FindVariable("Missing"), nullptr);

    // The first value fixes the kind, so the vector that follows leaves both the kind and the 7
    // untouched.
    technique.SetVariable("Fog", DWORD(7));
    technique.SetVariable("Fog", D3DXVECTOR4(1, 2, 3, 4));
    EXPECT_EQ(pFirst->GetKind(), TVDWORD);
    EXPECT_EQ(pFirst->GetDWORD(), 7u);

    // The new name must reach variables that already exist, seen here through a pointer fetched
    // before the change.
    technique.SetEffectName("Sea");
    EXPECT_EQ(pFirst->GetEffectName(), "Sea");
}

TEST(TechniqueVariablesTest, TheFirstDeclarationKeepsItsTuningNames)
{
    Technique technique;
    technique.DeclareVariable("Tint", 0, "A", "", "", "");
    // The second declaration adds pass 1 to the passes that use the variable, but its names "B"
    // and "C" are dropped.
    technique.DeclareVariable("Tint", 1, "B", "C", "", "");
    const TechniqueVariable* pEntry = technique.FindVariable("Tint");
    ASSERT_NE(pEntry, nullptr);
    EXPECT_EQ(pEntry->tuningNames[0], "A");
    EXPECT_EQ(pEntry->tuningNames[1], "");
    EXPECT_TRUE(technique.IsVariableDeclared("Tint"));
    EXPECT_TRUE(technique.IsVariableUsedInPass("Tint", 0));
    EXPECT_TRUE(technique.IsVariableUsedInPass("Tint", 1));
    EXPECT_FALSE(technique.IsVariableUsedInPass("Tint", 2));
    EXPECT_FALSE(technique.IsVariableUsedInPass("Other", 0));

    // A variable made by GetVariable before its declaration keeps its empty names.
    technique.GetVariable("Shine");
    technique.DeclareVariable("Shine", 0, "S", "", "", "");
    EXPECT_EQ(technique.FindVariable("Shine")->tuningNames[0], "");
    EXPECT_TRUE(technique.IsVariableDeclared("Shine"));
}

TEST(TechniqueVariablesTest, SerialNumbersGrowSelfAssignmentChangesNothing)
{
    Technique first;
    first.SetName("OmniPass");
    int iHighest = first.GetSerialNumber();
    // Compares with the highest number seen so far on any object, not the object's own last one,
    // so a number reused from another technique fails too.
    auto expectNewer = [&](int iSerial, const char* szWhat) {
        EXPECT_GT(iSerial, iHighest) << szWhat;
        iHighest = std::max(iHighest, iSerial);
    };
    Technique second;
    expectNewer(second.GetSerialNumber(), "construction");
    Technique copy(first);
    expectNewer(copy.GetSerialNumber(), "copy");
    EXPECT_EQ(copy.GetName(), "OmniPass");
    second = first;
    expectNewer(second.GetSerialNumber(), "assignment");
    second.Clear();
    expectNewer(second.GetSerialNumber(), "clear");
    EXPECT_EQ(second.GetName(), "");

    // Going through a reference makes this a self-assignment without a literal "first = first",
    // which some compilers warn about.
    Technique& self = first;
    const int iBefore = first.GetSerialNumber();
    first = self;
    EXPECT_EQ(first.GetSerialNumber(), iBefore);
    EXPECT_EQ(first.GetName(), "OmniPass");
}

TEST_F(TechniqueTest, ACopyDrawsItsOwnValuesAndSharesItsLiterals)
{
    CCountedPixelShader shader;
    Technique source;
    source.SetEffectName("Coral");
    source.DeclareVariable("Tint", 0, "", "", "", "");
    source.SetVariable("Tint", D3DXVECTOR4(1, 0, 0, 1));
    EffectVariable literal("", "");
    literal.SetVector(5, 5, 5, 5);
    Pass pass;
    pass.AddPixelShader(&shader, 0, nullptr);
    pass.AddPixelShaderConstant(0, Float4, 0, source.GetVariable("Tint"));
    pass.AddPixelShaderConstant(1, Float4, literal);
    source.AddPass(pass);

    Technique target;
    target = source;
    // Set after the assignment, so source must keep its own value: target sends 2 and source 1 in
    // register 0, and both send the literal's 5 in register 1.
    target.SetVariable("Tint", D3DXVECTOR4(2, 0, 0, 1));
    EXPECT_NE(target.GetVariable("Tint"), source.GetVariable("Tint"));
    EXPECT_EQ(target.GetVariable("Tint")->GetEffectName(), "Coral");

    target.ApplyPass(0);
    EXPECT_EQ(SentX(m_device), (std::vector<float>{2, 5}));
    m_device.ClearCounts();
    source.ApplyPass(0);
    EXPECT_EQ(SentX(m_device), (std::vector<float>{1, 5}));
    // The literal is no variable of the technique, so the copy keeps pointing at the same object
    // instead of cloning it.
    EXPECT_EQ(target.GetPass(0).GetPixelShaderConstants()[1].pVariable,
              source.GetPass(0).GetPixelShaderConstants()[1].pVariable);
    EXPECT_EQ(shader.GetRefs(), 4u);
}

TEST_F(TechniqueTest, VariablesNamedLikeAnonymousConstantsCaptureNoLiteral)
{
    Technique source;
    EffectVariablePtr pNamedEmpty = source.GetVariable("");
    pNamedEmpty->SetVector(7, 7, 7, 7);
    // Differs from the D3DCULL_NONE the pass holds, so a copy that matched the literal to this
    // variable by name would show the wrong value below.
    source.GetVariable("LocalRenderState")->SetDWORD(D3DCULL_CW);
    EffectVariable literal("", "");
    literal.SetVector(3, 3, 3, 3);
    Pass pass;
    pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_NONE, nullptr);
    pass.AddPixelShaderConstant(0, Float4, literal);
    // "Variable:" with an empty name refers to the technique's variable "".
    pass.AddPixelShaderConstant(1, Float4, 0, pNamedEmpty);
    source.AddPass(pass);

    Technique target(source);
    const Pass& copied = target.GetPass(0);
    EXPECT_EQ(copied.GetRenderStates()[0].pVariable, source.GetPass(0).GetRenderStates()[0].pVariable);
    EXPECT_EQ(copied.GetRenderStates()[0].pVariable->GetDWORD(), DWORD(D3DCULL_NONE));
    EXPECT_EQ(copied.GetPixelShaderConstants()[0].pVariable, source.GetPass(0).GetPixelShaderConstants()[0].pVariable);
    // This constant does refer to a technique variable, so it must follow the copy to target's own
    // one.
    EXPECT_EQ(copied.GetPixelShaderConstants()[1].pVariable, target.GetVariable(""));
    EXPECT_NE(target.GetVariable(""), pNamedEmpty);
}

TEST_F(TechniqueTest, ApplyPassCallsTheHookAndIgnoresIndicesOutsideThePasses)
{
    Technique technique;
    Pass pass;
    pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_NONE, nullptr);
    technique.AddPass(pass);
    int iHookCalls = 0;
    Technique* pCalledWith = nullptr;
    // Storing the address shows which object the hook ran for, which the call count alone can't
    // tell once there is a copy.
    technique.SetHook([&](Technique& t) {
        pCalledWith = &t;
        ++iHookCalls;
    });
    // With a single pass, -1 and 1 lie just outside the valid index 0. Nothing reaches the device,
    // yet the hook runs for both, which makes three calls together with ApplyPass(0).
    technique.ApplyPass(-1);
    technique.ApplyPass(1);
    EXPECT_EQ(m_device.GetStateCalls(), 0u);
    EXPECT_TRUE(m_device.m_textureCalls.empty());
    technique.ApplyPass(0);
    EXPECT_EQ(m_device.m_renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_NONE));
    EXPECT_EQ(iHookCalls, 3);
    EXPECT_EQ(pCalledWith, &technique);

    Technique copy = technique;
    copy.ApplyPass(5);
    // The hook is copied and called with the copy.
    EXPECT_EQ(iHookCalls, 4);
    EXPECT_EQ(pCalledWith, &copy);
    EXPECT_FALSE(copy.NeedsTangents());
    // The answer follows the passes the technique holds: the first one was given no semantics, the
    // added one names "Tangent".
    pass.SetStreamSemantics({"Tangent"});
    copy.AddPass(pass);
    EXPECT_TRUE(copy.NeedsTangents());
    EXPECT_EQ(copy.GetPassCount(), 2);
}
