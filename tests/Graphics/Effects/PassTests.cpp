// Passes against the recording device: the order and cost of what Apply sends, the end of the
// stage cascade, shader variants and constants, and the counted shader references.
#include "Engine/DeviceGuards.h"
#include "Engine/Effect.h"
#include "Utils/LiveAllocations.h"
#include "Graphics/Effects/EffectTestDevice.h"
#include "TestHelpers.h"

#include <functional>

namespace
{
// Each test builds a Pass through its Add calls, applies it to the fixture's recording device and
// then reads back the states, textures, shaders and constants that arrived there. Records hold
// their value in an EffectVariable, either one the test passes in and can write later or one the
// pass makes for a literal. The fixture's m_device and m_pManager are shared by all steps of a
// test, so tests that compare call lists clear the counts first, and tests with several full
// rounds call SetUp and TearDown around each round.
EffectVariablePtr MakeVariable(const char* szName)
{
    return std::make_shared<EffectVariable>(szName, "Fx");
}

// Makes a texture pointer that is only compared, never followed: FakeTexture(1) is address 0x1000,
// FakeTexture(2) is 0x2000, and FakeTexture(0) is null with the right static type for make_pair.
// No object stands behind the address, so a call through it, even AddRef, would crash.
IDirect3DBaseTexture9* FakeTexture(int i)
{
    return reinterpret_cast<IDirect3DBaseTexture9*>(0x1000 * i);
}

// TEST_F uses the fixture's name as the suite name, so the alias lets these tests report as
// PassTest while they use EffectDeviceTest unchanged.
typedef EffectDeviceTest PassTest;
} // namespace

// Apply ends the stage cascade one past the highest stage any record touches: colour and alpha
// operation go to DISABLE and the texture there becomes null.
TEST_F(PassTest, TheStageAfterTheLastOneUsedIsDisabledAndUnbound)
{
    struct TCase
    {
        const char* szWhat;
        std::function<void(Pass&)> build;
        // The stage expected to be switched off, which is the highest used stage plus one, or 0
        // when the pass uses no stage at all.
        int iDisabled; // -1: none
    } cases[] = {
        {"render states only",
         [](Pass& p) {
             p.AddRenderState(D3DRS_CULLMODE, D3DCULL_NONE, nullptr);
         },
         0},
        {"stages 0 and 1",
         [](Pass& p) {
             p.AddTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE, nullptr);
             // A texture record with no variable still counts as use of its stage, so the highest
             // stage here is 1 and stage 2 is disabled.
             p.AddTexture(1, nullptr);
         },
         2},
        {"stage 7",
         [](Pass& p) {
             // Stage 7 is the last of the eight, so there is no stage 8 to disable and Apply must
             // not try.
             p.AddTextureStageState(7, D3DTSS_COLORARG1, D3DTA_TEXTURE, nullptr);
         },
         -1},
        {"sampler 3 alone",
         [](Pass& p) {
             // A sampler state alone is enough to mark its stage as used: sampler 3 makes stage 4
             // the one that ends the cascade.
             p.AddSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_POINT, nullptr);
         },
         4},
    };
    for (const TCase& c : cases)
    {
        // Each case needs untouched device states, so the fixture is set up again here and torn
        // down at the end of the loop. The framework makes its own pair of calls around the test
        // body, so the fixture has to bear repeated calls.
        SetUp();
        Pass pass;
        c.build(pass);
        pass.Apply();
        for (int iStage = 0; iStage < 8; ++iStage)
        {
            // The other seven stages must still hold MODULATE, the value they start with, so a
            // DISABLE written to a wrong stage fails too.
            const DWORD dwExpected = iStage == c.iDisabled ? DWORD(D3DTOP_DISABLE) : DWORD(D3DTOP_MODULATE);
            EXPECT_EQ(Stage(iStage, D3DTSS_COLOROP), dwExpected) << c.szWhat << ", stage " << iStage;
            EXPECT_EQ(Stage(iStage, D3DTSS_ALPHAOP), dwExpected) << c.szWhat << ", stage " << iStage;
        }
        // The stage 7 case has no texture record and no stage to unbind, so there the list of
        // texture calls has to stay empty.
        if (c.iDisabled >= 0)
        {
            ASSERT_FALSE(m_device.m_textureCalls.empty()) << c.szWhat;
            // The unbinding comes after the pass's own textures. For stages 0 and 1 the list is
            // (1, null), then (2, null), and the last entry is the one checked.
            EXPECT_EQ(m_device.m_textureCalls.back(), std::make_pair(DWORD(c.iDisabled), FakeTexture(0)))
                << c.szWhat;
        }
        else
            EXPECT_TRUE(m_device.m_textureCalls.empty()) << c.szWhat;
        TearDown();
    }
}

// Repeated states are filtered out before they reach the device, while textures are sent on every
// Apply. Code that counts on either half of this will notice a change here.
TEST_F(PassTest, ASecondApplyMakesNoStateCallButSetsTheTexturesAgain)
{
    EffectVariablePtr pTexture = MakeVariable("DiffuseMap");
    pTexture->SetTexture(FakeTexture(1));
    Pass pass;
    pass.AddRenderState(D3DRS_ALPHABLENDENABLE, TRUE, nullptr);
    pass.AddTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE, nullptr);
    pass.AddSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT, nullptr);
    pass.AddTexture(0, pTexture);
    pass.Apply();
    EXPECT_EQ(m_device.m_renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(Stage(0, D3DTSS_COLORARG1), DWORD(D3DTA_DIFFUSE));
    EXPECT_EQ(m_device.m_samplerStates[0][D3DSAMP_MINFILTER], DWORD(D3DTEXF_POINT));
    // Shows that the counter does count, without which the zero after the second Apply would prove
    // nothing.
    EXPECT_GT(m_device.GetStateCalls(), 0u);
    m_device.ClearCounts();
    pass.Apply();
    EXPECT_EQ(m_device.GetStateCalls(), 0u);
    // The first call binds the pass's own texture on stage 0, the second is the null texture on
    // stage 1 that ends the cascade.
    ASSERT_EQ(m_device.m_textureCalls.size(), 2u);
    EXPECT_EQ(m_device.m_textureCalls[0], std::make_pair(DWORD(0), FakeTexture(1)));
    EXPECT_EQ(m_device.m_textureCalls[1], std::make_pair(DWORD(1), FakeTexture(0)));
}

// More records than a pass keeps inside itself: all of them go out in record order, and every
// one follows later writes into its variable, in the pass and in a copy of it.
TEST_F(PassTest, ALongPassSendsEveryRecordInOrderAndFollowsItsVariables)
{
    // The order is deliberately not that of the enum values: ALPHAREF (24) stands before CULLMODE
    // (22), for example, so sending the states sorted by number would fail the comparison.
    const D3DRENDERSTATETYPE states[] = {D3DRS_ZENABLE,         D3DRS_ZWRITEENABLE, D3DRS_ALPHATESTENABLE,
                                         D3DRS_ALPHAREF,        D3DRS_CULLMODE,     D3DRS_FOGENABLE,
                                         D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND};
    EffectVariablePtr pCull = MakeVariable("Cull");
    pCull->SetDWORD(D3DCULL_NONE);
    EffectVariablePtr pArg = MakeVariable("Arg");
    pArg->SetDWORD(D3DTA_DIFFUSE);
    EffectVariablePtr pTexture = MakeVariable("DiffuseMap");
    pTexture->SetTexture(FakeTexture(1));
    Pass pass;
    // Each literal is different, 0x40 for the first state up to 0x47 for the last, so swapped
    // values show up. CULLMODE, at index 4, gets the literal 0 along with pCull, and the
    // variable's value is the one that must be sent.
    for (DWORD i = 0; i < 8; ++i)
        pass.AddRenderState(states[i], states[i] == D3DRS_CULLMODE ? 0 : 0x40 + i,
                            states[i] == D3DRS_CULLMODE ? pCull : nullptr);
    pass.AddTextureStageState(1, D3DTSS_COLORARG1, 0, pArg);
    pass.AddSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP, nullptr);
    pass.AddTexture(1, pTexture);
    // Applies the given pass to a freshly set up device and compares everything it sent. It takes
    // the pass as const, so Apply must not need to change it. A failed ASSERT inside leaves only
    // this lambda, not the test.
    auto check = [&](const Pass& applied, DWORD dwCull, DWORD dwArg, IDirect3DBaseTexture9* pExpected,
                     const char* szWhat) {
        // Starting over makes Apply send all states again. Without it the second and third check
        // would record only the states whose value differs from the previous round.
        SetUp();
        // Drops whatever was recorded before this point, so the lists hold Apply's own calls
        // alone.
        m_device.m_renderStateCalls.clear();
        m_device.m_textureCalls.clear();
        applied.Apply();
        std::vector<std::pair<DWORD, DWORD>> expected;
        for (DWORD i = 0; i < 8; ++i)
            expected.push_back({DWORD(states[i]), states[i] == D3DRS_CULLMODE ? dwCull : 0x40 + i});
        EXPECT_EQ(m_device.m_renderStateCalls, expected) << szWhat;
        EXPECT_EQ(Stage(1, D3DTSS_COLORARG1), dwArg) << szWhat;
        EXPECT_EQ(m_device.m_samplerStates[1][D3DSAMP_ADDRESSU], DWORD(D3DTADDRESS_CLAMP)) << szWhat;
        // One call binds the variable's texture on stage 1 and one clears stage 2, where the
        // cascade ends.
        ASSERT_EQ(m_device.m_textureCalls.size(), 2u) << szWhat;
        EXPECT_EQ(m_device.m_textureCalls[0], std::make_pair(DWORD(1), pExpected)) << szWhat;
        EXPECT_EQ(Stage(2, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE)) << szWhat;
        TearDown();
    };
    check(pass, D3DCULL_NONE, D3DTA_DIFFUSE, FakeTexture(1), "as built");
    pCull->SetDWORD(D3DCULL_CW);
    pArg->SetDWORD(D3DTA_TFACTOR);
    pTexture->SetTexture(FakeTexture(2));
    check(pass, D3DCULL_CW, D3DTA_TFACTOR, FakeTexture(2), "after writes");
    // A copied pass refers to the same variables and does not freeze their values: pCull is
    // written after the copy is made, and the copy must send the new value.
    const Pass copy(pass);
    pCull->SetDWORD(D3DCULL_NONE);
    check(copy, D3DCULL_NONE, D3DTA_TFACTOR, FakeTexture(2), "a copy");
}

// Variants are tried in the order they were added. One with a variable matches when that variable
// equals its number, one without a variable matches at once.
TEST_F(PassTest, TheFirstMatchingVariantIsBound)
{
    CCountedPixelShader shaderA, shaderB;
    EffectVariablePtr pSwitch = MakeVariable("X");
    EffectVariablePtr pColour = MakeVariable("Colour");
    pColour->SetVector(1, 0, 0, 1);
    struct TCase
    {
        const char* szWhat;
        bool bSecondVariant;
        DWORD dwSwitch;
        // Null means no variant matches; Apply then has to unbind the pixel shader and leave out
        // the constants.
        IDirect3DPixelShader9* pBound;
    } cases[] = {
        {"X matches the first", true, 1, &shaderA},
        {"X matches none, the second has no match variable", true, 2, &shaderB},
        {"only the first, X does not match", false, 2, nullptr},
    };
    for (const TCase& c : cases)
    {
        Pass pass;
        // With X at 1 this variant wins. With X at 2 it is passed over, and shaderB is taken if it
        // was added, otherwise nothing.
        pass.AddPixelShader(&shaderA, 1, pSwitch);
        if (c.bSecondVariant)
            pass.AddPixelShader(&shaderB, 0, nullptr);
        pass.AddPixelShaderConstant(0, Float4, 0, pColour);
        *pSwitch = EffectVariable("X", "Fx");
        pSwitch->SetDWORD(c.dwSwitch);
        // Starts with a shader already bound, so the case without a match only passes if Apply
        // really sets null rather than leaving the old shader in place.
        m_device.m_pPixelShader = &shaderA;
        m_device.ClearCounts();
        pass.Apply();
        EXPECT_EQ(m_device.m_pPixelShader, c.pBound) << c.szWhat;
        EXPECT_EQ(m_device.m_constantCalls.size(), c.pBound ? 1u : 0u) << c.szWhat;
    }
    // The passes of the loop are gone by now, so only the count each shader started with may be
    // left.
    EXPECT_EQ(shaderA.GetRefs(), 1u);
    EXPECT_EQ(shaderB.GetRefs(), 1u);
}

// The coordinate index and transform flags of all eight stages are reset first, then the shader
// and then its declaration are bound.
TEST_F(PassTest, AVertexVariantResetsTheCoordinateStatesThenBindsShaderAndDeclaration)
{
    CCountedVertexShader shader;
    CCountedDeclaration declaration;
    Pass withShader;
    withShader.AddVertexShader(&shader, &declaration, 0, nullptr);
    withShader.Apply();
    for (DWORD dwStage = 0; dwStage < 8; ++dwStage)
    {
        EXPECT_EQ(Stage(dwStage, D3DTSS_TEXCOORDINDEX), dwStage);
        EXPECT_EQ(Stage(dwStage, D3DTSS_TEXTURETRANSFORMFLAGS), DWORD(D3DTTFF_DISABLE));
    }
    EXPECT_EQ(m_device.m_pVertexShader, &shader);
    EXPECT_EQ(m_device.m_pVertexDeclaration, &declaration);
    // The last 18 calls are eight stages times two states, which makes 16 stage state writes (T),
    // followed by the shader (V) and the declaration (D). Earlier calls, such as the end of the
    // cascade, are not looked at.
    const std::string strTail(m_device.m_callOrder.end() - 18, m_device.m_callOrder.end());
    EXPECT_EQ(strTail, std::string(16, 'T') + "VD");

    // A pass without vertex variants leaves the vertex pipeline alone.
    m_device.ClearCounts();
    Pass fixedFunction;
    fixedFunction.Apply();
    EXPECT_EQ(m_device.m_pVertexShader, &shader);
    EXPECT_EQ(std::string(m_device.m_callOrder.begin(), m_device.m_callOrder.end()).find_first_of("VDv"),
              std::string::npos);
}

// Runs each constant type through both the pixel and the vertex path and checks start register,
// register count and the raw floats. Arrays upload as many registers as the variable holds
// entries, not as many as the constant declares.
TEST_F(PassTest, ConstantsUploadTheirRegistersByType)
{
    CCountedPixelShader shader;
    D3DXMATRIX matrices[2];
    D3DXMatrixTranslation(&matrices[0], 1, 2, 3);
    D3DXMatrixScaling(&matrices[1], 4, 5, 6);
    D3DXVECTOR4 vectors[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    struct TCase
    {
        const char* szWhat;
        ShaderConstantType type;
        std::function<void(EffectVariable&)> fill;
        UINT uRegisters; // 0: no upload
        // Start of the expected floats, read as one run of four per register. Matrices go out in
        // memory order without a transpose, so two of them are 8 registers or 32 floats straight
        // from the array.
        const float* pExpected;
    } cases[] = {
        {"Float4", Float4, [](EffectVariable& v) { v.SetVector(1, 2, 3, 4); }, 1, &vectors[0].x},
        {"Matrix", Matrix, [&](EffectVariable& v) { v.SetMatrix(matrices[0]); }, 4, &matrices[0]._11},
        {"MatrixArray of 0", MatrixArray, [&](EffectVariable& v) { v.SetMatrixArray(matrices, 0); }, 0, nullptr},
        {"MatrixArray of 2", MatrixArray, [&](EffectVariable& v) { v.SetMatrixArray(matrices, 2); }, 8,
         &matrices[0]._11},
        {"MatrixArray4x3 of 3 rows", MatrixArray4x3, [&](EffectVariable& v) { v.SetVectorArray(vectors, 3); }, 3,
         &vectors[0].x},
        {"Float4Array of 0", Float4Array, [&](EffectVariable& v) { v.SetVectorArray(vectors, 0); }, 0, nullptr},
        {"Float4Array of 2", Float4Array, [&](EffectVariable& v) { v.SetVectorArray(vectors, 2); }, 2,
         &vectors[0].x},
    };
    for (const TCase& c : cases)
    {
        for (bool bPixel : {true, false})
        {
            EffectVariablePtr pVariable = MakeVariable("C");
            pVariable->SetArrayCapacity(8);
            c.fill(*pVariable);
            Pass pass;
            if (bPixel)
            {
                pass.AddPixelShader(&shader, 0, nullptr);
                // The declared array size is 8 in every case, yet three rows must upload 3
                // registers and two vectors 2.
                pass.AddPixelShaderConstant(5, c.type, 8, pVariable);
            }
            else
            {
                // A variant with a null shader and no match variable still counts as matching,
                // which is needed for its constants to be sent.
                pass.AddVertexShader(nullptr, nullptr, 0, nullptr);
                pass.AddVertexShaderConstant(5, c.type, 8, pVariable);
            }
            m_device.ClearCounts();
            pass.Apply();
            // An empty array must cause no device call at all, rather than a call with a count of
            // zero.
            if (c.uRegisters == 0)
            {
                EXPECT_TRUE(m_device.m_constantCalls.empty()) << c.szWhat;
                continue;
            }
            ASSERT_EQ(m_device.m_constantCalls.size(), 1u) << c.szWhat;
            const CRecordingDevice::TConstantCall& call = m_device.m_constantCalls[0];
            EXPECT_EQ(call.bPixel, bPixel) << c.szWhat;
            EXPECT_EQ(call.uRegister, 5u) << c.szWhat;
            EXPECT_EQ(call.uCount, c.uRegisters) << c.szWhat;
            EXPECT_EQ(call.values, std::vector<float>(c.pExpected, c.pExpected + 4 * c.uRegisters)) << c.szWhat;
        }
    }
    // Pixel constants go out before the shader is bound.
    EffectVariablePtr pVariable = MakeVariable("C");
    pVariable->SetVector(0, 0, 0, 0);
    Pass pass;
    pass.AddPixelShader(&shader, 0, nullptr);
    pass.AddPixelShaderConstant(0, Float4, 0, pVariable);
    m_device.ClearCounts();
    pass.Apply();
    const std::string strOrder(m_device.m_callOrder.begin(), m_device.m_callOrder.end());
    // The last two calls must be the constant upload (p) and then the shader (P).
    EXPECT_EQ(strOrder.substr(strOrder.size() - 2), "pP");
}

// Covers both the states the pass records itself and the stage that Apply switches off on its own.
TEST_F(PassTest, PopStatesBringsBackWhatApplyChanged)
{
    const DWORD dwCull = m_device.m_renderStates[D3DRS_CULLMODE];
    const DWORD dwArg = Stage(1, D3DTSS_COLORARG2);
    const DWORD dwFilter = m_device.m_samplerStates[1][D3DSAMP_MAGFILTER];
    Pass pass;
    pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_NONE, nullptr);
    pass.AddTextureStageState(1, D3DTSS_COLORARG2, D3DTA_SPECULAR, nullptr);
    pass.AddSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC, nullptr);
    {
        // The states are put back when the bracket leaves this block, so the checks inside see the
        // pass's values and the ones after it the old values.
        CStateBracket bracket(m_pManager);
        pass.Apply();
        EXPECT_EQ(m_device.m_renderStates[D3DRS_CULLMODE], DWORD(D3DCULL_NONE));
        EXPECT_EQ(Stage(2, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    }
    EXPECT_EQ(m_device.m_renderStates[D3DRS_CULLMODE], dwCull);
    EXPECT_EQ(Stage(1, D3DTSS_COLORARG2), dwArg);
    EXPECT_EQ(m_device.m_samplerStates[1][D3DSAMP_MAGFILTER], dwFilter);
    // No record names stage 2; Apply disabled it because stage 1 was the highest in use. The
    // restore has to cover such writes as well.
    EXPECT_EQ(Stage(2, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
    EXPECT_EQ(Stage(2, D3DTSS_ALPHAOP), DWORD(D3DTOP_MODULATE));
}

// Each object starts with a count of 1, and every pass that holds it adds one: pass makes 2, copy
// makes 3, assigned makes 4.
TEST_F(PassTest, ShaderAndDeclarationCountsEndAsTheyBegan)
{
    CCountedVertexShader vertexShader;
    CCountedPixelShader pixelShader;
    CCountedDeclaration declaration;
    {
        Pass pass;
        pass.AddPixelShader(&pixelShader, 0, nullptr);
        pass.AddVertexShader(&vertexShader, &declaration, 0, nullptr);
        EXPECT_EQ(pixelShader.GetRefs(), 2u);
        Pass copy(pass);
        EXPECT_EQ(vertexShader.GetRefs(), 3u);
        EXPECT_EQ(declaration.GetRefs(), 3u);
        Pass assigned;
        assigned.AddPixelShader(&pixelShader, 1, nullptr);
        // The assignment gives up the reference assigned already had and takes the one from copy,
        // so the pixel shader stays at 4.
        assigned = copy;
        EXPECT_EQ(pixelShader.GetRefs(), 4u);
        Pass& self = assigned;
        // Self-assignment must neither drop the last reference before taking it again nor add one.
        assigned = self;
        EXPECT_EQ(pixelShader.GetRefs(), 4u);
        pass.Apply();
        copy.Clear();
        // One less than before, for the cleared copy. It also shows that the Apply just before it
        // left no extra reference behind.
        EXPECT_EQ(pixelShader.GetRefs(), 3u);
        EXPECT_FALSE(copy.NeedsTangents());
    }
    EXPECT_EQ(vertexShader.GetRefs(), 1u);
    EXPECT_EQ(pixelShader.GetRefs(), 1u);
    EXPECT_EQ(declaration.GetRefs(), 1u);

    // Shaders the device makes come out counted as well.
    IDirect3DPixelShader9* pMade = nullptr;
    ASSERT_EQ(m_device.CreatePixelShader(nullptr, &pMade), D3D_OK);
    {
        Pass pass;
        pass.AddPixelShader(pMade, 0, nullptr);
        Pass copy = pass;
    }
    // Both passes have ended, so only the reference from creation remains.
    EXPECT_EQ(m_device.m_createdPixelShaders.back()->GetRefs(), 1u);

    CCountedRef<IDirect3DPixelShader9> ref(&pixelShader);
    CCountedRef<IDirect3DPixelShader9>& alias = ref;
    // The reference wrapper has to survive self-assignment too: 1 from the shader itself and 1
    // from ref, both before and after.
    ref = alias;
    EXPECT_EQ(pixelShader.GetRefs(), 2u);
}

// Apply has to work without heap allocation, also while pushed states are being recorded.
TEST_F(PassTest, ApplyAllocatesNothing)
{
    CCountedVertexShader vertexShader;
    CCountedPixelShader pixelShader;
    CCountedDeclaration declaration;
    EffectVariablePtr pSwitch = MakeVariable("Variant");
    // With 2 the first pixel variant fails to match and the second is taken, so the search past a
    // mismatch is part of what is measured.
    pSwitch->SetDWORD(2);
    Pass pass;
    pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_NONE, nullptr);
    pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1, nullptr);
    pass.AddSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT, nullptr);
    pass.AddTexture(0, nullptr);
    pass.AddTransform(D3DTS_TEXTURE1, nullptr);
    pass.AddPixelShader(&pixelShader, 1, pSwitch);
    pass.AddPixelShader(&pixelShader, 2, pSwitch);
    pass.AddVertexShader(&vertexShader, &declaration, 0, nullptr);
    // The recording device's own lists have grown on the first round.
    pass.Apply();
    m_device.ClearCounts();
    pass.Apply();
    m_device.ClearCounts();
    // Pushed before the count is read, so allocations made by the push itself are not charged to
    // Apply.
    m_pManager->PushStates();
    const unsigned uBefore = GetAllocationCount();
    pass.Apply();
    EXPECT_EQ(GetAllocationCount(), uBefore);
    m_pManager->PopStates();
}

// Each number used is the first one past its range: stages and samplers end at 7, stage state
// types at 32, sampler state types at 13 and render states at 209. The check happens on adding, so
// no such record is ever stored.
TEST_F(PassTest, NumbersOutsideTheCacheAreLoggedAndDropped)
{
    CLogWatch log;
    Pass pass;
    pass.AddTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD, nullptr);
    pass.AddTextureStageState(0, D3DTEXTURESTAGESTATETYPE(33), 0, nullptr);
    pass.AddSamplerState(8, D3DSAMP_MAGFILTER, D3DTEXF_POINT, nullptr);
    pass.AddSamplerState(0, D3DSAMPLERSTATETYPE(14), 0, nullptr);
    pass.AddRenderState(D3DRENDERSTATETYPE(210), 0, nullptr);
    pass.AddTexture(8, nullptr);
    EXPECT_TRUE(pass.GetTextureStageStates().empty());
    EXPECT_TRUE(pass.GetSamplerStates().empty());
    EXPECT_TRUE(pass.GetRenderStates().empty());
    EXPECT_TRUE(pass.GetTextures().empty());
    EXPECT_EQ(log.Count("is dropped."), 6);
    // The two are the stage state and the texture; the sampler on 8 is not reported with this
    // text.
    EXPECT_EQ(log.Count("Error: texture stage 8 is outside 0-7"), 2);
    pass.Apply();
    for (const auto& call : m_device.m_textureCalls)
        EXPECT_LT(call.first, 8u);
}

// An Add call without a variable makes one that holds the literal, so every record can be read
// through its variable in the same way.
TEST_F(PassTest, LiteralsGetAnonymousConstantsAndSemanticsSetFlags)
{
    EffectVariable literal("", "");
    literal.SetVector(1, 2, 3, 4);
    Pass pass;
    pass.AddRenderState(D3DRS_ZENABLE, FALSE, nullptr);
    pass.AddTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD, nullptr);
    pass.AddSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT, nullptr);
    pass.AddTexture(0, nullptr);
    pass.AddTransform(D3DTS_TEXTURE0, nullptr);
    pass.AddPixelShaderConstant(2, Float4, literal);
    EXPECT_EQ(pass.GetRenderStates()[0].pVariable->GetName(), "LocalRenderState");
    EXPECT_EQ(pass.GetRenderStates()[0].pVariable->GetDWORD(), DWORD(FALSE));
    EXPECT_EQ(pass.GetTextureStageStates()[0].pVariable->GetName(), "LocalTextureStageState");
    EXPECT_EQ(pass.GetTextureStageStates()[0].pVariable->GetDWORD(), DWORD(D3DTOP_ADD));
    EXPECT_EQ(pass.GetSamplerStates()[0].pVariable->GetName(), "LocalSamplerState");
    EXPECT_EQ(pass.GetTextures()[0].pVariable->GetKind(), TVTexture);
    EXPECT_EQ(pass.GetTransforms()[0].pVariable->GetName(), "LocalTransformationVariable");
    // A transform has no literal to store, so its variable stays undefined.
    EXPECT_EQ(pass.GetTransforms()[0].pVariable->GetKind(), TVUndefined);
    // The literal's own name replaces the one the constant was made with.
    EXPECT_EQ(pass.GetPixelShaderConstants()[0].pVariable->GetName(), "");
    EXPECT_EQ(pass.GetPixelShaderConstants()[0].pVariable->GetVectorAddress()->z, 3.0f);
    EXPECT_EQ(pass.GetPixelShaderConstants()[0].dwArraySize, 0u);

    pass.Apply();
    ASSERT_EQ(m_device.m_transformTypes.size(), 1u);
    EXPECT_EQ(m_device.m_transformTypes[0], D3DTS_TEXTURE0);
    // For the undefined transform variable a matrix with 1 on the diagonal is sent, as in the
    // identity.
    EXPECT_EQ(m_device.m_lastTransform._22, 1.0f);

    pass.SetStreamSemantics({"Position", "Bitangent", "Normal"});
    // A bitangent alone does not ask for tangents; only the Tangent semantic does.
    EXPECT_FALSE(pass.NeedsTangents());
    EXPECT_TRUE(pass.UsesStream(StreamNormal));
    pass.SetStreamSemantics({"Tangent"});
    EXPECT_TRUE(pass.NeedsTangents());
    EXPECT_TRUE(pass.UsesStream(StreamPosition));
    pass.Clear();
    EXPECT_FALSE(pass.NeedsTangents());
    EXPECT_TRUE(pass.GetPixelShaderConstants().empty());
}

// Apply reads every constant's variable: a named constant without one would fault there.
TEST_F(PassTest, ANamedConstantWithoutAVariableIsLoggedAndDropped)
{
    CLogWatch log;
    CCountedPixelShader pixelShader;
    CCountedVertexShader vertexShader;
    CCountedDeclaration declaration;
    Pass pass;
    // Constants are sent only along with a matching variant, so both shaders are added to make
    // Apply reach the constant lists.
    pass.AddPixelShader(&pixelShader, 0, nullptr);
    pass.AddVertexShader(&vertexShader, &declaration, 0, nullptr);
    pass.AddPixelShaderConstant(0, Float4, 0, nullptr);
    pass.AddVertexShaderConstant(4, Matrix, 0, nullptr);
    EXPECT_TRUE(pass.GetPixelShaderConstants().empty());
    EXPECT_TRUE(pass.GetVertexShaderConstants().empty());
    EXPECT_EQ(log.Count("without a variable"), 2);
    pass.Apply();
    EXPECT_TRUE(m_device.m_constantCalls.empty());
}
