// The variables materials fill from engine state, on the recording device: the standard names
// with their registers, the light names in single and array form, the normalisation cube map's
// refused creation, the ambient passes of omni lighting and the compilation of meta effects.
#include "Engine/DeviceManager.h"
#include "Engine/EffectManager.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/NormalizationCubeMap.h"
#include "Engine/StandardVariables.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Scene.pb.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The \n here is a real line break between the two shader lines. The Lua variant escapes it once
// more, because a single-quoted Lua string may not contain a raw line break and has to produce it
// itself.
const char* const s_szVertexShader = "<VertexShader><Code><![CDATA[vs.1.1\nmov oPos, v0]]></Code></VertexShader>";
// The same inside a Lua string literal.
const char* const s_szLuaVertexShader = "<VertexShader><Code><![CDATA[vs.1.1\\nmov oPos, v0]]></Code></VertexShader>";

// A vertex-shader constant of the variable at a register.
std::string Constant(const std::string& strVariable, const char* szType, int iRegister, int iArraySize = 0)
{
    // Constant("WorldMatrix", "Matrix", 12) gives Type="Matrix" Register="12"
    // Value="Variable:WorldMatrix", which declares the variable and binds it to c12 onwards in one
    // element.
    std::string strText = "<VertexShaderConstant Type=\"" + std::string(szType) + "\" Register=\"" +
                          std::to_string(iRegister) + "\" Value=\"Variable:" + strVariable + "\"";
    // Zero means the single form of a variable, so the attribute is left out altogether instead of
    // being written as 0.
    if (iArraySize > 0)
        strText += " ArraySize=\"" + std::to_string(iArraySize) + "\"";
    return strText + "/>";
}

// Builds one technique whose passes are identical, each with the trivial vertex shader before
// strPass. The texts can be joined, as the "Two" and "Fixed" techniques of one effect are. Several
// passes serve the tests that look at what happens once per pass and once per technique.
std::string TechniqueText(const std::string& strName, const std::string& strPass, int iPasses = 1)
{
    std::string strText = "<Technique><Name>" + strName + "</Name>";
    for (int i = 0; i < iPasses; ++i)
        strText += "<Pass>" + std::string(s_szVertexShader) + strPass + "</Pass>";
    return strText + "</Technique>\n";
}

// Gives the layout expected in the registers: D3DX multiplies row vectors, while m4x4 takes a dot
// product with each register, so a matrix has to be uploaded with its columns as registers.
D3DXMATRIX Transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    return t;
}

// For invertible matrices only, since the result starts uninitialised and the return value of
// D3DXMatrixInverse is not looked at. The test with a singular world uses its own lambda, which
// starts from a copy.
D3DXMATRIX Inverse(const D3DXMATRIX& m)
{
    D3DXMATRIX i;
    D3DXMatrixInverse(&i, nullptr, &m);
    return i;
}

// Copies the floats, so an expectation or a recorded register outlives its source. Comparing the
// vectors is exact, without a tolerance, which is why the tests compute expected values with the
// same order of operations and rounding.
std::vector<float> Floats(const float* p, size_t n)
{
    return std::vector<float>(p, p + n);
}

// The sixteen floats run row by row from _11 to _44, so elements 4r to 4r + 3 are what register r
// of the matrix holds.
std::vector<float> Floats(const D3DXMATRIX& m)
{
    return Floats(&m._11, 16);
}

// One register's worth of values, in the order x, y, z, w.
std::vector<float> Floats(float x, float y, float z, float w)
{
    return {x, y, z, w};
}

// Reads as many elements as the variable currently counts, not as many as the effect declared. The
// variable must hold a vector array. A test comparing the result therefore checks the count as
// well: two lights without padding give 8 floats, four elements give 16.
std::vector<float> Elements(const EffectVariable& variable)
{
    return Floats(&variable.GetVectorArray()->x, size_t(variable.GetVectorCount()) * 4);
}

// Render states are DWORDs, and Direct3D takes the float ones, such as the fog distances, as their
// bit pattern: 2.0f goes in as 0x40000000, not as 2.
DWORD Bits(float f)
{
    DWORD dw;
    std::memcpy(&dw, &f, sizeof(dw));
    return dw;
}

// A point light whose colours and attenuation depend on the arguments, so that no two lights of a
// test are alike. For a range of 20 and a colour of 0.5 the colours are (0.5, 0.25, 0.25, 0.5) and
// the linear attenuation is 10.
ScenePack::Light PointLightMessage(const std::string& strName, float fRange, float fColour)
{
    ScenePack::Light message;
    message.mutable_object()->set_name(strName);
    message.set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* pColour : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()})
    {
        pColour->set_r(fColour);
        pColour->set_g(0.5f * fColour);
        pColour->set_b(0.25f);
        pColour->set_a(0.5f);
    }
    message.set_attenconst(1.0f);
    // Grows with the range and stays above zero for a positive one. The expected
    // "LightRangeValues" divide by the light's linear attenuation.
    message.set_attenlinear(0.5f * fRange);
    message.set_attenquad(0.25f);
    message.set_range(fRange);
    return message;
}

// Puts a recording device behind the shared device manager for each test. A test registers effect
// text in m_effects, enables map slots on a material so that an effect's conditions match, sets
// engine state through the manager, applies a pass, and then reads the result from the recorded
// constant calls and states or from the technique's variables.
class MaterialVariableTest : public ::testing::Test
{
protected:
    void SetUp() override { m_pManager->SetDevice(&m_device); }
    void TearDown() override
    {
        // The manager outlives the fixture, but the lights and the device do not, so it lets go of
        // them here, before the members are destroyed. Lights left enabled would also change the
        // next test's pass counts, as omni materials repeat their passes for each enabled light.
        m_pManager->SetActiveLights(nullptr);
        for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
            m_pManager->LightEnable(i, FALSE);
        // Last, so that the lights are switched off while the fixture's device is still set.
        m_pManager->SetDevice(nullptr);
    }

    // Only enables the slots and loads no textures: the enabled maps are enough for an effect to
    // match. An empty list matches the effects registered without conditions. The default name
    // "Coral" is part of the log lines some tests expect.
    std::unique_ptr<Material> MaterialWith(const std::vector<int>& slots, const std::string& strName = "Coral")
    {
        std::unique_ptr<Material> pMaterial(new Material());
        pMaterial->SetName(strName);
        for (int iSlot : slots)
            pMaterial->SetMapEnabled(iSlot, true);
        return pMaterial;
    }

    // n point lights in a set applied to the device, at (i + 1, 2 (i + 1), 3) with their own
    // colours and ranges.
    void ApplyLights(int n)
    {
        m_lights.clear();
        // A fresh set each time, so a second call in the same test, as with two and then three
        // lights, does not add to the first call's list.
        m_pLightSet.reset(new LightSet());
        for (int i = 0; i < n; ++i)
        {
            // Every property differs from light to light, so a swapped or repeated element shows.
            // Lamp0 has range 10, colour 0.25 and smoothing 0.5 at (1, 2, 3). Lamp1 has range 20,
            // colour 0.5 and smoothing 1 at (2, 4, 3).
            m_lights.emplace_back(new Light(PointLightMessage("Lamp" + std::to_string(i), 10.0f * float(i + 1),
                                                              0.25f * float(i + 1))));
            Light* pLight = m_lights.back().get();
            pLight->Enable();
            pLight->SetLocalPosition(float(i + 1), float(2 * (i + 1)), 3.0f);
            // Comes after the position is set, because the tests take the expected array positions
            // from the light's world matrix.
            pLight->Update(nullptr);
            pLight->SetShaderAttenuationSmooth(0.5f * float(i + 1));
            m_pLightSet->Add(pLight, true);
        }
        m_pLightSet->Apply();
    }

    // The vertex registers as the constant calls since nCalls left them; -1 where none came.
    std::map<UINT, std::vector<float>> RegistersSince(size_t nCalls) const
    {
        std::map<UINT, std::vector<float>> registers;
        for (size_t i = nCalls; i < m_device.m_constantCalls.size(); ++i)
        {
            const CRecordingDevice::TConstantCall& call = m_device.m_constantCalls[i];
            // Pixel and vertex shaders number their constants separately, so a pixel c0 would
            // otherwise overwrite the vertex c0 in the map.
            if (call.bPixel)
                continue;
            // Splits a call that covers several registers: one starting at c4 with a count of 4
            // fills c4 from values 0 to 3 and c7 from values 12 to 15. Calls are replayed in
            // order, so the last write to a register wins, as on a device.
            for (UINT r = 0; r < call.uCount; ++r)
                registers[call.uRegister + r] = Floats(&call.values[size_t(r) * 4], 4);
        }
        return registers;
    }
    // Joins uCount registers into one list that is 4 x uCount floats long whether or not they were
    // written. A register without an upload thus shows as four -1 values at its place in the
    // failure message, rather than shifting those behind it.
    std::vector<float> Registers(const std::map<UINT, std::vector<float>>& registers, UINT uFirst, UINT uCount) const
    {
        std::vector<float> values;
        for (UINT r = uFirst; r < uFirst + uCount; ++r)
        {
            auto it = registers.find(r);
            const std::vector<float> none(4, -1.0f);
            const std::vector<float>& v = it == registers.end() ? none : it->second;
            values.insert(values.end(), v.begin(), v.end());
        }
        return values;
    }

    // Members are destroyed in reverse order, so the device goes last, after the effects and
    // lights that were used with it.
    CRecordingDevice m_device;
    CMaterialEffectScope m_effects;
    CDeviceManager* m_pManager = CDeviceManager::GetInstance();
    std::vector<std::unique_ptr<Light>> m_lights;
    // Declared after m_lights because it is given raw pointers to them: the set is destroyed
    // before the lights it refers to.
    std::unique_ptr<LightSet> m_pLightSet;
};
} // namespace

// Declares every standard name in one technique, applies its pass and compares the uploaded
// registers with values computed here by D3DX. The second half leaves the constants and checks the
// names that hold DWORDs, and then which map supplies the alpha of "TextureFactor".
TEST_F(MaterialVariableTest, StandardNamesReachTheirRegisters)
{
    D3DXMATRIX scale, turn, move, W, V, P;
    D3DXMatrixScaling(&scale, 2.0f, 3.0f, 4.0f);
    D3DXMatrixRotationYawPitchRoll(&turn, 0.3f, 0.2f, 0.1f);
    D3DXMatrixTranslation(&move, 5.0f, -6.0f, 7.0f);
    // Row vectors apply the left matrix first: scale, then turn, then move. The uneven scale
    // matters, because for a pure rotation the inverse transpose equals the matrix itself, and a
    // mix-up of the two names would go unnoticed.
    D3DXMatrixMultiply(&W, &scale, &turn);
    D3DXMatrixMultiply(&W, &W, &move);
    // The eye is away from the origin, yet the "EyePosition" row expects zeros: that variable does
    // not follow the view matrix set on the manager here.
    const D3DXVECTOR3 eye(1.0f, 2.0f, -10.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&V, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&P, 0.8f, 4.0f / 3.0f, 1.0f, 100.0f);
    D3DXMATRIX WV, VP, WVP;
    D3DXMatrixMultiply(&WV, &W, &V);
    D3DXMatrixMultiply(&VP, &V, &P);
    D3DXMatrixMultiply(&WVP, &WV, &P);
    // The colour rows multiply by this reciprocal instead of dividing by 255. The two can differ
    // in the last bit, and the comparison is exact.
    const float fScale = 1.0f / 255.0f;
    const float plane[4] = {0.1f, 0.2f, 0.3f, 0.4f};

    // The row number fixes the register, so inserting a row moves those after it together with
    // their declarations. The count is also used for the expected number of bindings.
    const struct
    {
        const char* szName;
        bool bMatrix;
        // Called once for each state of the clip plane, though only "ClipPlane" depends on it. The
        // "InverseTranspose" rows expect the plain inverse: matrices are uploaded transposed, and
        // transposing an inverse transpose gives the inverse back.
        std::function<std::vector<float>(bool bClip)> expected;
    } rows[] = {
        {"WorldViewProjectionMatrix", true, [&](bool) { return Floats(Transposed(WVP)); }},
        {"ViewProjectionMatrix", true, [&](bool) { return Floats(Transposed(VP)); }},
        {"WorldViewMatrix", true, [&](bool) { return Floats(Transposed(WV)); }},
        {"WorldMatrix", true, [&](bool) { return Floats(Transposed(W)); }},
        {"InverseWorldMatrix", true, [&](bool) { return Floats(Transposed(Inverse(W))); }},
        {"InverseTransposeWorldMatrix", true, [&](bool) { return Floats(Inverse(W)); }},
        {"InverseTransposeWorldViewMatrix", true, [&](bool) { return Floats(Inverse(WV)); }},
        {"InverseTransposeViewMatrix", true, [&](bool) { return Floats(Inverse(V)); }},
        {"ProjectionMatrix", true, [&](bool) { return Floats(Transposed(P)); }},
        {"ViewMatrix", true, [&](bool) { return Floats(Transposed(V)); }},
        {"EyePosition", false, [&](bool) { return Floats(0, 0, 0, 0); }},
        {"MaterialDiffuse", false, [&](bool) { return Floats(0.5f, 0.25f, 1.0f, 0.75f); }},
        {"FogColor", false, [&](bool) { return Floats(0x40 * fScale, 0x20 * fScale, 0x10 * fScale, 0x80 * fScale); }},
        {"FogDensity", false, [&](bool) { return Floats(0.25f, 0.25f, 0.25f, 0.25f); }},
        {"FogLinearParameters", false, [&](bool) { return Floats(1.0f / (12.0f - 2.0f), 12.0f, 0, 0); }},
        {"FogParams", false, [&](bool) { return Floats(3.0f, 0.25f, 1.0f / (12.0f - 2.0f), 12.0f); }},
        {"AmbientColor", false, [&](bool) { return Floats(0xFF * fScale, 0x80 * fScale, 0, 0x40 * fScale); }},
        {"DepthBias", false, [&](bool) { return Floats(-0.0005f, 0, 0, 0); }},
        {"ClipPlane", false, [&](bool bClip) { return bClip ? Floats(plane, 4) : Floats(0, 0, 0, 1); }},
    };
    // Each row gets four registers, even a Float4 that fills only the first. "WorldMatrix", row 3,
    // takes c12 to c15, and "FogColor", row 12, takes c48 alone.
    std::string strPass;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
        strPass += Constant(rows[i].szName, rows[i].bMatrix ? "Matrix" : "Float4", int(i) * 4);
    // All four are bound to the same render state, where they overwrite one another. The state
    // serves only to declare them as DWORD variables; their values are read from the technique
    // below.
    for (const char* szDword : {"TextureFactor", "Ambient", "EnvironmentType", "SpecularType"})
        strPass += "<RenderState State=\"FogTableMode\" Value=\"Variable:" + std::string(szDword) + "\"/>";
    // Kept out of the table because its value cannot be predicted. The 19 rows end at c75, so c100
    // is clear of them.
    strPass += Constant("Time", "Float4", 100);
    m_effects.Add("BasicEverything", {}, TechniqueText("Everything", strPass));
    const std::string strFactor = TechniqueText("Factor", "<RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>");
    // Three effects share one technique and differ in their conditions, so each set of maps tried
    // below finds a match.
    m_effects.Add("FactorDP", {"Diffuse", "Projection"}, strFactor);
    m_effects.Add("FactorP", {"Projection"}, strFactor);
    m_effects.Add("FactorB", {"Bump"}, strFactor);

    m_pManager->SetTransform(D3DTS_WORLD, &W);
    m_pManager->SetTransform(D3DTS_VIEW, &V);
    m_pManager->SetTransform(D3DTS_PROJECTION, &P);
    // The state is packed as alpha, red, green, blue, while the register is expected as red,
    // green, blue, alpha: 0x80402010 becomes 0x40, 0x20, 0x10, 0x80, each over 255.
    m_pManager->SetRenderState(D3DRS_FOGCOLOR, 0x80402010);
    m_pManager->SetRenderState(D3DRS_FOGSTART, Bits(2.0f));
    m_pManager->SetRenderState(D3DRS_FOGEND, Bits(12.0f));
    m_pManager->SetRenderState(D3DRS_FOGDENSITY, Bits(0.25f));
    // D3DFOG_LINEAR is 3, the first component expected in "FogParams". With the start at 2 and the
    // end at 12, the third is 1 / 10.
    m_pManager->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    m_pManager->SetRenderState(D3DRS_AMBIENT, 0x40FF8000);
    m_pManager->SetRenderState(D3DRS_DEPTHBIAS, Bits(-0.0005f));
    // The plane goes to the device directly; whether it is in use is a render state, set through
    // the manager in the loop below.
    m_device.SetClipPlane(0, plane);

    std::unique_ptr<Material> pMaterial = MaterialWith({});
    D3DMATERIAL9 colours = {};
    colours.Diffuse = D3DCOLORVALUE{0.5f, 0.25f, 1.0f, 0.75f};
    pMaterial->SetD3DMaterial(colours);
    ASSERT_EQ(pMaterial->GetPassCount(), 1);
    // The 19 table rows, the four DWORD names and "Time" make 24 bindings.
    EXPECT_EQ(pMaterial->GetEffect().GetStandardBindings().size(), sizeof(rows) / sizeof(rows[0]) + 5);
    // On first, then off with the same material: the second pass has to replace the plane left in
    // the variable by (0, 0, 0, 1), whose equation gives 1 for every point and so cuts nothing
    // away.
    for (bool bClip : {true, false})
    {
        SCOPED_TRACE(bClip ? "clip plane on" : "clip plane off");
        m_pManager->SetRenderState(D3DRS_CLIPPLANEENABLE, bClip ? 1u : 0u);
        // Marks the end of the recording so far, so that only this pass's uploads are compared and
        // not leftovers of the previous one.
        const size_t nCalls = m_device.m_constantCalls.size();
        ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
        const auto registers = RegistersSince(nCalls);
        for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
            EXPECT_EQ(Registers(registers, UINT(i) * 4, rows[i].bMatrix ? 4 : 1), rows[i].expected(bClip))
                << rows[i].szName;
        const std::vector<float> time = Registers(registers, 100, 1);
        // Only the form can be checked: not negative, and the same number in all four components.
        EXPECT_GE(time[0], 0.0f);
        EXPECT_EQ(time, Floats(time[0], time[0], time[0], time[0]));
    }
    Technique* pTechnique = pMaterial->GetTechnique();
    const struct
    {
        const char* szName;
        DWORD dwValue;
    } dwords[] = {{"TextureFactor", 0xFF000000u}, {"Ambient", 0x40FF8000u}, {"EnvironmentType", 2}, {"SpecularType", 2}};
    for (const auto& d : dwords)
    {
        // Checked before the value, as these names must arrive as packed DWORDs. "Ambient" is the
        // render state unchanged, whereas "AmbientColor" spreads the same state over four floats.
        EXPECT_EQ(pTechnique->GetVariable(d.szName)->GetKind(), TVDWORD) << d.szName;
        EXPECT_EQ(pTechnique->GetVariable(d.szName)->GetDWORD(), d.dwValue) << d.szName;
    }
    // The alpha of the Diffuse map, else of the Projection map, else of the DiffuseAlpha map.
    const struct
    {
        // Only the enabled slots differ between the cases, while the three alphas are set in each.
        // The expected factor is the chosen alpha shifted to the top byte over black: 0x11 gives
        // 0x11000000.
        std::vector<int> slots;
        DWORD dwFactor;
    } factors[] = {{{MaterialEffect::SlotDiffuse, MaterialEffect::SlotProjection}, 0x11000000u},
                   {{MaterialEffect::SlotProjection}, 0x22000000u},
                   {{MaterialEffect::SlotBump}, 0x33000000u}};
    for (const auto& f : factors)
    {
        std::unique_ptr<Material> pFactor = MaterialWith({});
        pFactor->SetEffectFilter("Factor.*");
        // The casts rely on these three slots holding a DiffuseMap by default. The DiffuseAlpha
        // map is never enabled here, yet its 0x33 is what the last case expects.
        static_cast<DiffuseMap*>(pFactor->GetEffect().GetMap(MaterialEffect::SlotDiffuse))->SetAlpha(0x11);
        static_cast<DiffuseMap*>(pFactor->GetEffect().GetMap(MaterialEffect::SlotProjection))->SetAlpha(0x22);
        static_cast<DiffuseMap*>(pFactor->GetEffect().GetMap(MaterialEffect::SlotDiffuseAlpha))->SetAlpha(0x33);
        for (int iSlot : f.slots)
            pFactor->GetEffect().SetMapEnabled(iSlot, true);
        ASSERT_EQ(pFactor->ApplyPass(&m_device, 0), S_OK);
        EXPECT_EQ(m_device.m_renderStates[D3DRS_TEXTUREFACTOR], f.dwFactor);
    }
    // A map of another kind in the Diffuse slot has no constant alpha: opaque, whatever the
    // Projection map's.
    std::unique_ptr<Material> pOther = MaterialWith({});
    pOther->SetEffectFilter("Factor.*");
    pOther->GetEffect().SetMap(MaterialEffect::SlotDiffuse, std::make_shared<AlphaMap>(), true);
    static_cast<DiffuseMap*>(pOther->GetEffect().GetMap(MaterialEffect::SlotProjection))->SetAlpha(0x22);
    pOther->GetEffect().SetMapEnabled(MaterialEffect::SlotProjection, true);
    ASSERT_EQ(pOther->ApplyPass(&m_device, 0), S_OK);
    // A result of 0x22000000 would mean that the search had gone on to the Projection map.
    EXPECT_EQ(m_device.m_renderStates[D3DRS_TEXTUREFACTOR], 0xFF000000u);
}

// The inverses are kept while their matrices stay the same: every change of the world or the
// view, a return to earlier matrices and a singular world (whose inverse D3DX leaves unwritten)
// must still reach the registers, and so must the products that share W x V within a refresh.
TEST_F(MaterialVariableTest, MatrixNamesFollowEveryChangeOfTheirMatrices)
{
    // The two worlds differ in both their linear part and their translation, and the singular one
    // flattens y, which makes its determinant zero.
    D3DXMATRIX W1, W2, singular, V1, V2, P;
    D3DXMatrixRotationYawPitchRoll(&W1, 0.3f, 0.2f, 0.1f);
    W1._41 = 5.0f;
    D3DXMatrixScaling(&W2, 2.0f, 3.0f, 4.0f);
    W2._42 = -6.0f;
    D3DXMatrixScaling(&singular, 1.0f, 0.0f, 1.0f);
    const D3DXVECTOR3 eye1(1.0f, 2.0f, -10.0f), eye2(-3.0f, 1.0f, -7.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&V1, &eye1, &at, &up);
    D3DXMatrixLookAtLH(&V2, &eye2, &at, &up);
    D3DXMatrixPerspectiveFovLH(&P, 0.8f, 4.0f / 3.0f, 1.0f, 100.0f);
    // As the engine inverts: over a copy, which a singular matrix leaves in place.
    auto inverse = [](const D3DXMATRIX& m) {
        D3DXMATRIX i = m;
        D3DXMatrixInverse(&i, nullptr, &m);
        return i;
    };
    const struct
    {
        const char* szName;
        // Takes the matrices as arguments because they change with each step. W * V * P is
        // evaluated from the left, and this order counts: (W x V) x P and W x (V x P) may round
        // differently, and the registers are compared exactly.
        std::function<D3DXMATRIX(const D3DXMATRIX& W, const D3DXMATRIX& V)> expected;
    } rows[] = {
        {"InverseWorldMatrix", [&](const D3DXMATRIX& W, const D3DXMATRIX&) { return Transposed(inverse(W)); }},
        {"InverseTransposeWorldMatrix", [&](const D3DXMATRIX& W, const D3DXMATRIX&) { return inverse(W); }},
        {"InverseTransposeWorldViewMatrix", [&](const D3DXMATRIX& W, const D3DXMATRIX& V) { return inverse(W * V); }},
        {"InverseTransposeViewMatrix", [&](const D3DXMATRIX&, const D3DXMATRIX& V) { return inverse(V); }},
        {"WorldViewMatrix", [&](const D3DXMATRIX& W, const D3DXMATRIX& V) { return Transposed(W * V); }},
        {"WorldViewProjectionMatrix", [&](const D3DXMATRIX& W, const D3DXMATRIX& V) { return Transposed(W * V * P); }},
    };
    std::string strPass;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
        strPass += Constant(rows[i].szName, "Matrix", int(i) * 4);
    m_effects.Add("BasicInverses", {}, TechniqueText("Inverses", strPass));
    std::unique_ptr<Material> pMaterial = MaterialWith({});
    ASSERT_EQ(pMaterial->GetPassCount(), 1);
    m_pManager->SetTransform(D3DTS_PROJECTION, &P);

    // The order of the steps is the test. World and view first change one at a time, so an inverse
    // refreshed for the wrong one shows. Going back catches values kept from the step before. The
    // singular world is set twice to check that its kept result is repeated, and the last step
    // that nothing of it remains.
    const struct
    {
        const char* szStep;
        const D3DXMATRIX* pWorld;
        const D3DXMATRIX* pView;
    } steps[] = {{"first", &W1, &V1},
                 {"world moved", &W2, &V1},
                 {"view moved", &W2, &V2},
                 {"both back", &W1, &V1},
                 {"singular world", &singular, &V1},
                 {"same again", &singular, &V1},
                 {"regular again", &W1, &V1}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.szStep);
        m_pManager->SetTransform(D3DTS_WORLD, step.pWorld);
        m_pManager->SetTransform(D3DTS_VIEW, step.pView);
        // All six names share one pass, so products computed for one of them and reused by another
        // are checked in the same upload.
        const size_t nCalls = m_device.m_constantCalls.size();
        ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
        const auto registers = RegistersSince(nCalls);
        for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
            EXPECT_EQ(Registers(registers, UINT(i) * 4, 4), Floats(rows[i].expected(*step.pWorld, *step.pView)))
                << rows[i].szName;
    }
}

// Two techniques use "WorldMatrix" as different kinds: a matrix constant in the first, a render
// state's DWORD in the second. Binding must pick out the standard names, and a refresh must not
// turn the DWORD into a matrix.
TEST_F(MaterialVariableTest, OnlyDeclaredNamesAreBoundAndFixedKindsStay)
{
    m_effects.Add("BasicTwo", {},
                  TechniqueText("Two", Constant("WorldMatrix", "Matrix", 0) + Constant("EyePosition", "Float4", 4) +
                                       Constant("Unrelated", "Float4", 5)) +
                      TechniqueText("Fixed", "<RenderState State=\"FogTableMode\" Value=\"Variable:WorldMatrix\"/>"));
    std::unique_ptr<Material> pMaterial = MaterialWith({});
    ASSERT_NE(pMaterial->GetTechnique(), nullptr);
    const StandardVariableBindings& bindings = pMaterial->GetEffect().GetStandardBindings();
    // "Unrelated" is no standard name and gets no binding. The two others are not listed in the
    // order of declaration: "EyePosition" comes first although the pass names "WorldMatrix" before
    // it.
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0].id, StdEyePosition);
    EXPECT_EQ(bindings[1].id, StdWorldMatrix);
    EXPECT_EQ(pMaterial->GetTechnique()->GetVariable("WorldMatrix")->GetKind(), TVMatrix);

    // A "WorldMatrix" the second technique holds as a DWORD keeps its value after selection.
    pMaterial->GetEffect().GetTechnique(1).GetVariable("WorldMatrix")->SetDWORD(7);
    // Selects the technique whose variable was just set to 7. The pass below refreshes the
    // variables, so a refresh that ignored the kind would overwrite that 7.
    ASSERT_TRUE(pMaterial->SetTechnique("Fixed"));
    CLogWatch log;
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
    EffectVariable* pFixed = pMaterial->GetEffect().GetTechnique(1).GetVariable("WorldMatrix").get();
    EXPECT_EQ(pFixed->GetKind(), TVDWORD);
    EXPECT_EQ(pFixed->GetDWORD(), 7u);
    EXPECT_EQ(m_device.m_renderStates[D3DRS_FOGTABLEMODE], 7u);
    // The differing kind is passed over silently, so such an effect does not fill the log on each
    // pass.
    EXPECT_EQ(log.GetNewText(), "");
}

// Compares each light name in its array form with values derived from the lights themselves, two
// lights in arrays of four, and then applies more lights than the smallest array can hold.
TEST_F(MaterialVariableTest, LightArraysHoldTheAppliedLights)
{
    // Seven arrays of four elements take c0 to c27, and the two-element "LightRangeValues" follows
    // at c28. Its smaller size is what the three lights overflow at the end.
    const std::string strPass = Constant("LightPosition", "Float4Array", 0, 4) +
                                Constant("LightMaterialDiffuse", "Float4Array", 4, 4) +
                                Constant("LightMaterialSpecular", "Float4Array", 8, 4) +
                                Constant("LightMaterialAmbient", "Float4Array", 12, 4) +
                                Constant("LightRange", "Float4Array", 16, 4) +
                                Constant("LightDirection", "Float4Array", 20, 4) +
                                Constant("ShaderLightParameters", "Float4Array", 24, 4) +
                                Constant("LightRangeValues", "Float4Array", 28, 2);
    // Three passes, so that a message given once per pass would be counted three times.
    m_effects.Add("BasicArrays", {}, TechniqueText("Arrays", strPass, 3));
    m_pManager->SetRenderState(D3DRS_AMBIENT, 0xFF804020);
    ApplyLights(2);
    std::unique_ptr<Material> pMaterial = MaterialWith({});
    D3DMATERIAL9 colours = {};
    // The factors differ between channels and between the three colours, so a product taken with
    // the wrong channel or the wrong material colour shows.
    colours.Diffuse = D3DCOLORVALUE{0.5f, 1.0f, 2.0f, 1.0f};
    colours.Specular = D3DCOLORVALUE{2.0f, 4.0f, 8.0f, 0.5f};
    colours.Ambient = D3DCOLORVALUE{1.0f, 0.5f, 0.25f, 1.0f};
    pMaterial->SetD3DMaterial(colours);
    ASSERT_EQ(pMaterial->GetPassCount(), 3);
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
    Technique* pTechnique = pMaterial->GetTechnique();
    auto elements = [&](const char* szName) { return Elements(*pTechnique->GetVariable(szName)); };

    std::vector<float> positions, diffuse, specular, ambient, ranges, directions, parameters, rangeValues;
    // Red, green and blue of the ambient state 0xFF804020, scaled by the reciprocal of 255 to
    // match the rounding.
    const float a[3] = {0x80 * (1.0f / 255.0f), 0x40 * (1.0f / 255.0f), 0x20 * (1.0f / 255.0f)};
    for (int i = 0; i < 2; ++i)
    {
        Light& light = *m_lights[size_t(i)];
        const D3DLIGHT9& l = *light.GetD3DLight();
        const D3DXMATRIX& world = *light.GetWorldMatrix();
        // The position is the translation row of the light's world matrix, with _44 as its w; an
        // expectation below pins that to 1.
        for (float f : {world._41, world._42, world._43, world._44})
            positions.push_back(f);
        // The fourth component is a constant 1: the light's own alpha does not enter. The specular
        // product below does multiply the alphas.
        for (float f : {0.5f * l.Diffuse.r, 1.0f * l.Diffuse.g, 2.0f * l.Diffuse.b, 1.0f})
            diffuse.push_back(f);
        for (float f : {2.0f * l.Specular.r, 4.0f * l.Specular.g, 8.0f * l.Specular.b, 0.5f * l.Specular.a})
            specular.push_back(f);
        // The light's ambient and the scene's ambient state are each multiplied by the material's
        // ambient and then added. For a light red of 0.25 this is 1 x 0.25 + 128 / 255 x 1, about
        // 0.752. Adding the two before multiplying could round differently.
        for (float f : {1.0f * l.Ambient.r + a[0] * 1.0f, 0.5f * l.Ambient.g + a[1] * 0.5f,
                        0.25f * l.Ambient.b + a[2] * 0.25f, 0.0f})
            ambient.push_back(f);
        const float r = light.GetRange(), s = light.GetShaderAttenuationSmooth();
        // The array form ends in 0, while the single form of "LightRange" repeats the range in w
        // as well.
        for (float f : {r, r, r, 0.0f})
            ranges.push_back(f);
        for (float f : {l.Direction.x, l.Direction.y, l.Direction.z, 0.0f})
            directions.push_back(f);
        // With range 10 and smoothing 0.5, e is 2 x 10 + 1 = 21 and the element is (-0.1, -2, 21,
        // 1 / 21). Neither range nor smoothing may be zero, as both are divided by.
        const float e = (1.0f / s) * r + 1.0f;
        for (float f : {-1.0f / r, -(1.0f / s), e, 1.0f / e})
            parameters.push_back(f);
        // The last component is divided in double and only then narrowed to float. For a linear
        // attenuation of 5 it is 0.008.
        for (float f : {l.Attenuation0, l.Attenuation1, l.Attenuation2, float(0.04 / double(l.Attenuation1))})
            rangeValues.push_back(f);
    }
    // Elements without a light are filled up to the declared four only for some names: positions
    // with FLT_MAX and w 0, and diffuse, range and direction with zeros. The specular, ambient and
    // shader parameter lists stay at two elements, which the comparison of whole vectors checks
    // too.
    for (int i = 0; i < 2; ++i)
    {
        for (float f : {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f})
            positions.push_back(f);
        for (std::vector<float>* pFilled : {&diffuse, &ranges, &directions})
            pFilled->insert(pFilled->end(), 4, 0.0f);
    }
    EXPECT_EQ(elements("LightPosition"), positions);
    EXPECT_EQ(positions[3], 1.0f);
    EXPECT_EQ(elements("LightMaterialDiffuse"), diffuse);
    EXPECT_EQ(elements("LightMaterialSpecular"), specular) << "no factor in the array form";
    EXPECT_EQ(elements("LightMaterialAmbient"), ambient);
    EXPECT_EQ(elements("LightRange"), ranges);
    EXPECT_EQ(elements("LightDirection"), directions);
    EXPECT_EQ(elements("ShaderLightParameters"), parameters);
    EXPECT_EQ(elements("LightRangeValues"), rangeValues);
    // What the pass uploaded: the position array's four registers.
    const size_t nCalls = m_device.m_constantCalls.size();
    // Pass 1 is applied rather than pass 0 again, showing that a later pass uploads the same
    // filled array.
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 1), S_OK);
    EXPECT_EQ(Registers(RegistersSince(nCalls), 0, 4), positions);

    // Three lights in the two-element "LightRangeValues": clipped, reported once for all passes.
    ApplyLights(3);
    CLogWatch log;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pMaterial->ApplyPass(&m_device, i), S_OK);
    EXPECT_EQ(pTechnique->GetVariable("LightRangeValues")->GetVectorCount(), 2u);
    // The first count pins the numbers of lights and elements. The second, without numbers, shows
    // that no other array complained: those of four elements still have room.
    EXPECT_EQ(log.Count("array too big (3 > 2)"), 1);
    EXPECT_EQ(log.Count("array too big"), 1);
    // An unpadded array follows the number of lights, from two up to three here.
    EXPECT_EQ(pTechnique->GetVariable("LightMaterialAmbient")->GetVectorCount(), 3u);
}

// The same names declared as Float4 describe one light. The test follows them through a chosen
// light index, an index past the end, no enabled light, and omni lighting, where the position is
// not refreshed.
TEST_F(MaterialVariableTest, SingleLightFormsFollowTheFirstEnabledLight)
{
    const std::string strPass = Constant("LightPosition", "Float4", 0) + Constant("LightMaterialDiffuse", "Float4", 1) +
                                Constant("LightMaterialSpecular", "Float4", 2) + Constant("LightRange", "Float4", 3) +
                                Constant("LightDirection", "Float4", 4) + Constant("ShaderLightParameters", "Float4", 5) +
                                Constant("LightRangeValues", "Float4", 6);
    m_effects.Add("BasicSingle", {}, TechniqueText("Single", strPass));
    // The same constants under the name "OmniPass" and a Bump condition, so that enabling the Bump
    // map selects this effect and the material reports omni lighting.
    m_effects.Add("BasicOmni", {"Bump"}, TechniqueText("OmniPass", strPass));
    ApplyLights(2);
    std::unique_ptr<Material> pMaterial = MaterialWith({});
    D3DMATERIAL9 colours = {};
    colours.Diffuse = D3DCOLORVALUE{0.5f, 1.0f, 2.0f, 1.0f};
    colours.Specular = D3DCOLORVALUE{2.0f, 4.0f, 8.0f, 0.5f};
    pMaterial->SetD3DMaterial(colours);
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
    Technique* pTechnique = pMaterial->GetTechnique();
    // Copies the current value out, because later refreshes change the variable in place.
    auto value = [&](const char* szName) {
        const D3DXVECTOR4& v = *pTechnique->GetVariable(szName)->GetVectorAddress();
        return Floats(v.x, v.y, v.z, v.w);
    };
    const D3DLIGHT9& first = *m_lights[0]->GetD3DLight();
    // Here w is 0, while the array form of the same name carries 1.
    EXPECT_EQ(value("LightPosition"), Floats(first.Position.x, first.Position.y, first.Position.z, 0.0f));
    // The single form scales the whole product, alpha included, by 3.3, which the array form does
    // not. The parentheses keep the order of rounding: for a light red of 0.25 it is 3.3 x (2 x
    // 0.25) = 1.65.
    EXPECT_EQ(value("LightMaterialSpecular"), Floats(3.3f * (2.0f * first.Specular.r), 3.3f * (4.0f * first.Specular.g),
                                                     3.3f * (8.0f * first.Specular.b), 3.3f * (0.5f * first.Specular.a)));
    EXPECT_EQ(value("LightRange"), Floats(10.0f, 10.0f, 10.0f, 10.0f));

    // The light index picks the light of "LightRange"; one past the list leaves it.
    pMaterial->GetEffect().UpdateVariables(1);
    // Index 1 is Lamp1 with its range of 20. Index 2 is past the two lights, so the 20 stays
    // instead of being cleared.
    EXPECT_EQ(value("LightRange"), Floats(20.0f, 20.0f, 20.0f, 20.0f));
    pMaterial->GetEffect().UpdateVariables(2);
    EXPECT_EQ(value("LightRange"), Floats(20.0f, 20.0f, 20.0f, 20.0f));

    // No enabled light: the diffuse product of a black light, the position kept.
    for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
        m_pManager->LightEnable(i, FALSE);
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
    // Alpha stays 1 for the diffuse product, while the specular one drops to zero in all four
    // components.
    EXPECT_EQ(value("LightMaterialDiffuse"), Floats(0, 0, 0, 1));
    EXPECT_EQ(value("LightMaterialSpecular"), Floats(0, 0, 0, 0));
    EXPECT_EQ(value("LightPosition"), Floats(first.Position.x, first.Position.y, first.Position.z, 0.0f));

    // In omni lighting the single position is the light passes' own.
    std::unique_ptr<Material> pOmni = MaterialWith({MaterialEffect::SlotBump});
    // The loop above switched every light off, so the set is applied again before the omni
    // material is tried.
    m_pLightSet->Apply();
    ASSERT_NE(pOmni->GetTechnique(), nullptr);
    ASSERT_TRUE(pOmni->IsOmniLighting());
    EffectVariable* pPosition = pOmni->GetTechnique()->GetVariable("LightPosition").get();
    // A value none of the lights has: had the refresh written the position, x would be Lamp0's 1
    // instead of 7.
    pPosition->SetVector(7.0f, 7.0f, 7.0f, 7.0f);
    pOmni->GetEffect().UpdateVariables(0);
    EXPECT_EQ(pPosition->GetVectorAddress()->x, 7.0f);
}

// The recording device refuses cube textures. The failure must be remembered for the device, not
// for the material: two materials and three passes lead to one attempt and one log line, and the
// passes still succeed with no texture bound.
TEST_F(MaterialVariableTest, RefusedCubeMapIsReportedOnceAndNotTriedAgain)
{
    m_effects.Add("BasicCube", {}, TechniqueText("Cube", "<Stage><Texture Value=\"Variable:NormalizationCubeMap\"/></Stage>"));
    // Taken before the attempt, to show at the end that a refused creation adds nothing to the
    // count of texture bytes.
    const DWORD dwCreatedBytes = m_pManager->GetCreatedTextureBytes();
    CLogWatch log;
    std::unique_ptr<Material> pFirst = MaterialWith({}, "First");
    std::unique_ptr<Material> pSecond = MaterialWith({}, "Second");
    // The first material comes round again, so both a new material and a repeated pass have the
    // chance to try once more.
    for (Material* pMaterial : {pFirst.get(), pSecond.get(), pFirst.get()})
    {
        ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);
        EffectVariable* pCube = pMaterial->GetTechnique()->GetVariable("NormalizationCubeMap").get();
        EXPECT_EQ(pCube->GetTexture(), nullptr);
    }
    EXPECT_EQ(m_device.m_uRefusedCubeCreations, 1u);
    EXPECT_EQ(log.Count("Failed to create normalization cube map: D3DERR_NOTAVAILABLE\n"), 1);
    // Looser than the line before, so a second message about the cube map in other words would be
    // caught as well.
    EXPECT_EQ(log.Count("normalization cube map"), 1);
    // The variable keeps its texture kind with a null texture, as the stage it feeds still reads
    // it as one.
    EXPECT_EQ(pFirst->GetTechnique()->GetVariable("NormalizationCubeMap")->GetKind(), TVTexture);
    EXPECT_EQ(m_device.m_pTextures[0], nullptr);
    EXPECT_EQ(GetNormalizationCubeMap(), nullptr);
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes(), dwCreatedBytes);

    // Another device is asked once again.
    CRecordingDevice other;
    m_pManager->SetDevice(&other);
    ASSERT_EQ(pSecond->ApplyPass(&other, 0), S_OK);
    ASSERT_EQ(pSecond->ApplyPass(&other, 0), S_OK);
    // One attempt for two passes on the new device, and the first device's count has not moved.
    EXPECT_EQ(other.m_uRefusedCubeCreations, 1u);
    EXPECT_EQ(m_device.m_uRefusedCubeCreations, 1u);
    // The second device is local and dies at the end of this test, before TearDown uses the
    // manager, so the fixture's device is put back first.
    m_pManager->SetDevice(&m_device);
}

namespace
{
// A meta effect document: one-line name and condition, then the Lua code as its one block.
std::string MetaDocument(const std::string& strName, const std::vector<std::string>& condition,
                         const std::string& strLua)
{
    std::string strText = "<Effect><Name>" + strName + "</Name><Condition>";
    for (const std::string& strTexture : condition)
        strText += "<Texture>" + strTexture + "</Texture>";
    return strText + "</Condition>\n<lua>" + strLua + "</lua></Effect>";
}

// Lua printing one technique named strPrefix followed by the value of the expression.
std::string PrintTechnique(const std::string& strPrefix, const std::string& strExpression,
                           const std::string& strPass = "<RenderState State=\"FogEnable\" Value=\"False\"/>")
{
    // The technique's name reveals which value the block saw: prefix "Set" with an expression
    // worth 1 prints a technique named Set1. The text sits in a single-quoted Lua string, so
    // strPass must not contain a single quote or a raw line break.
    return "print('<Technique><Name>" + strPrefix + "' .. (" + strExpression + ") .. '</Name><Pass>" + strPass +
           "</Pass></Technique>')";
}
} // namespace

// The ambient filter matches nothing on purpose: the failure message then lists the map names used
// in the search, which is how the test sees them.
TEST_F(MaterialVariableTest, AmbientEffectsAreSearchedWithTheReducedMapNames)
{
    const std::string strOmni = TechniqueText("OmniPass", "");
    m_effects.Add("BasicDB", {"Diffuse", "Bump"}, strOmni);
    m_effects.Add("BasicDA", {"Diffuse"}, strOmni);
    m_effects.Add("BasicAll", {"Diffuse", "Light", "Environment", "Bump", "EnvironmentAlpha"}, strOmni);
    // The body is a single blank, so this effect can be found but holds no technique. The last
    // part of the test uses it.
    m_effects.Add("HollowAmbient", {"Diffuse"}, " ");
    // Bump is dropped beside Diffuse alone but kept when Environment is there too, and
    // DiffuseAlpha is searched as "Diffuse". The last case enables its slots in a jumbled order to
    // show that the names come out in a fixed one.
    const struct
    {
        std::vector<int> slots;
        // The leading blank and the line end are part of the comparison, so an additional name on
        // either side would make it fail.
        const char* szNames;
    } cases[] = {
        {{MaterialEffect::SlotDiffuse, MaterialEffect::SlotBump}, " Diffuse\n"},
        {{MaterialEffect::SlotDiffuseAlpha}, " Diffuse\n"},
        {{MaterialEffect::SlotEnvironmentAlpha, MaterialEffect::SlotBump, MaterialEffect::SlotEnvironment,
          MaterialEffect::SlotLight, MaterialEffect::SlotDiffuse},
         " Diffuse Light Environment Bump EnvironmentAlpha\n"},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<Material> pMaterial = MaterialWith(c.slots);
        pMaterial->SetAmbientEffectFilter("NoAmbient");
        CLogWatch log;
        ASSERT_NE(pMaterial->GetTechnique(), nullptr) << c.szNames;
        ASSERT_TRUE(pMaterial->IsOmniLighting());
        EXPECT_EQ(log.Count(std::string("Coral: FAILED to find suitable ambient effect \"NoAmbient\" with maps:") +
                            c.szNames),
                  1)
            << log.GetNewText();
        // A failed search still leaves a technique object to ask, one with no passes, so the pass
        // count needs no special case.
        EXPECT_EQ(pMaterial->GetAmbientTechnique()->GetPassCount(), 0);
    }

    // An ambient effect without techniques: logged, no ambient passes.
    std::unique_ptr<Material> pHollow = MaterialWith({MaterialEffect::SlotDiffuseAlpha});
    pHollow->SetAmbientEffectFilter("Hollow.*");
    // One enabled light and a one-pass omni technique give one pass. An ambient pass would make it
    // two.
    m_pManager->LightEnable(0, TRUE);
    CLogWatch log;
    EXPECT_EQ(pHollow->GetPassCount(), 1);
    EXPECT_EQ(log.Count("Coral: ambient effect HollowAmbient holds no technique"), 1);
    EXPECT_EQ(pHollow->GetEffect().GetAmbientEffectName(), "HollowAmbient");
}

// Follows the order of passes through the stencil reference, which each pass sets to a mark of its
// own, and checks the states the ambient pass replaces in its effect.
TEST_F(MaterialVariableTest, AmbientPassesComeFirstAndDrawTheAmbientColour)
{
    // Pass 0 of the ambient technique marks StencilRef 1, the light passes 2 and 3.
    const std::string strAmbient = "<Stage><Texture Value=\"Variable:Diffuse\"/>"
                                   "<TextureStageState State=\"ColorArg2\" Value=\"Diffuse\"/></Stage>"
                                   "<RenderState State=\"Lighting\" Value=\"True\"/>"
                                   "<RenderState State=\"StencilRef\" Value=\"1\"/>"
                                   "<RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>";
    m_effects.Add("BasicOmni", {"Diffuse", "Bump"},
                  "<Technique><Name>OmniPass</Name><Pass><RenderState State=\"StencilRef\" Value=\"2\"/></Pass>"
                  "<Pass><RenderState State=\"StencilRef\" Value=\"3\"/></Pass></Technique>");
    m_effects.Add("AmbientDiffuse", {"Diffuse"}, TechniqueText("Ambient", strAmbient));
    // Invented addresses used as identities: the test only compares them, so nothing may call
    // through them.
    IDirect3DBaseTexture9* pPlain = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);
    IDirect3DBaseTexture9* pAlpha = reinterpret_cast<IDirect3DBaseTexture9*>(0x2000);
    std::unique_ptr<Material> pMaterial = MaterialWith({MaterialEffect::SlotDiffuse, MaterialEffect::SlotBump});
    pMaterial->SetAmbientEffectFilter("Ambient.*");
    pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuse)->AddTexture(pPlain);
    // Not present, but holding a texture: it feeds the ambient "Diffuse".
    pMaterial->GetEffect().GetMap(MaterialEffect::SlotDiffuseAlpha)->AddTexture(pAlpha);
    m_pManager->SetRenderState(D3DRS_AMBIENT, 0x40FF8000);
    ASSERT_EQ(pMaterial->GetPassCount(), 1) << "no light: the ambient pass alone";
    // Enabled lights with gaps between their indices: the passes depend on how many are enabled,
    // not on the highest index.
    for (DWORD i : {0u, 2u, 5u})
        m_pManager->LightEnable(i, TRUE);
    // One ambient pass and two omni passes for each of three lights: 1 + 3 x 2 = 7.
    ASSERT_EQ(pMaterial->GetPassCount(), 7);
    // The ambient mark comes first, then both omni passes of one light before the next light's,
    // not pass 2 for every light and then pass 3.
    const DWORD expectedMarks[7] = {1, 2, 3, 2, 3, 2, 3};
    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE(i);
        // Every pass starts from the same states, as in a frame. The expectations have to stand
        // before PopStates, which would put the states back.
        m_pManager->PushStates();
        ASSERT_EQ(pMaterial->ApplyPass(&m_device, i), S_OK);
        EXPECT_EQ(m_device.m_renderStates[D3DRS_STENCILREF], expectedMarks[i]);
        if (i == 0)
        {
            // In the ambient pass "TextureFactor" is the ambient render state rather than a map's
            // alpha over black. The two lines below show the effect's ColorArg2 "Diffuse" replaced
            // by the texture factor and its Lighting "True" by FALSE, so the colour drawn is the
            // ambient one.
            EXPECT_EQ(m_device.m_renderStates[D3DRS_TEXTUREFACTOR], 0x40FF8000u);
            EXPECT_EQ(m_device.m_textureStates[0][D3DTSS_COLORARG2], DWORD(D3DTA_TFACTOR));
            EXPECT_EQ(m_device.m_renderStates[D3DRS_LIGHTING], DWORD(FALSE));
            EXPECT_EQ(m_device.m_pTextures[0], pAlpha);
        }
        // Only the first pass writes depth; the light passes draw over the same surface without
        // writing it again.
        EXPECT_EQ(m_device.m_renderStates[D3DRS_ZWRITEENABLE], DWORD(i == 0 ? TRUE : FALSE));
        m_pManager->PopStates();
    }
}

// Both techniques declare "LightPosition", with four elements and with eight. One shared list
// would be too long for the first or too short for the second.
TEST_F(MaterialVariableTest, LightListsOfTheTwoTechniquesAreTheirOwn)
{
    m_effects.Add("BasicOmni", {"Diffuse"}, TechniqueText("OmniPass", Constant("LightPosition", "Float4Array", 0, 4)));
    m_effects.Add("AmbientWide", {"Diffuse"}, TechniqueText("Ambient", Constant("LightPosition", "Float4Array", 0, 8)));
    ApplyLights(2);
    std::unique_ptr<Material> pMaterial = MaterialWith({MaterialEffect::SlotDiffuse});
    pMaterial->SetAmbientEffectFilter("Ambient.*");
    // One ambient pass and one omni pass for each of the two lights.
    ASSERT_EQ(pMaterial->GetPassCount(), 3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pMaterial->ApplyPass(&m_device, i), S_OK);
    const EffectVariable& narrow = *pMaterial->GetTechnique()->GetVariable("LightPosition");
    const EffectVariable& wide = *pMaterial->GetAmbientTechnique()->GetVariable("LightPosition");
    ASSERT_EQ(narrow.GetVectorCount(), 4u);
    ASSERT_EQ(wide.GetVectorCount(), 8u);
    EXPECT_NE(narrow.GetVectorArray(), wide.GetVectorArray());
    const std::vector<float> narrowElements = Elements(narrow), wideElements = Elements(wide);
    // The first 16 floats are the four elements both have in common: two lights and two fillers.
    EXPECT_EQ(std::vector<float>(wideElements.begin(), wideElements.begin() + 16), narrowElements);
    EXPECT_EQ(narrowElements[0], m_lights[0]->GetWorldMatrix()->_41);
    // Float 28 is the x of element 7, the last of the wide array, which is padded up to its own
    // size and not just to four.
    EXPECT_EQ(wideElements[28], FLT_MAX);
}

// An ambient effect can be a meta effect whose text depends on the material's coordinate sets.
// Materials with different sets need different compilations of one document, and those with equal
// sets should share one.
TEST_F(MaterialVariableTest, MetaAmbientEffectsAreBuiltOnCopiesPerCoordinateSet)
{
    const std::string strOmni = TechniqueText("OmniPass", "");
    m_effects.Add("BasicEB", {"Environment", "Bump"}, strOmni);
    m_effects.AddText("AmbMeta.xml", MetaDocument("AmbMeta", {"Environment", "Bump"},
                                                  PrintTechnique("Bump", "Variable.BumpTexCoordIndex")));
    m_pManager->LightEnable(0, TRUE);
    // Makes a material whose Bump map uses the given coordinate set. The printed technique name
    // ends in that number, so it tells which values the document was compiled with.
    auto omni = [&](unsigned uBumpSet, const std::string& strFilter) {
        std::unique_ptr<Material> pMaterial = MaterialWith({MaterialEffect::SlotEnvironment, MaterialEffect::SlotBump});
        pMaterial->GetEffect().GetMap(MaterialEffect::SlotBump)->SetTexCoordIndex(uBumpSet);
        pMaterial->SetAmbientEffectFilter("Amb.*");
        pMaterial->SetEffectFilter(strFilter);
        return pMaterial;
    };
    std::unique_ptr<Material> pFirst = omni(1, "Basic.*");
    std::unique_ptr<Material> pSecond = omni(2, "Basic.*");
    ASSERT_NE(pFirst->GetAmbientTechnique(), nullptr);
    ASSERT_NE(pSecond->GetAmbientTechnique(), nullptr);
    EXPECT_EQ(pFirst->GetAmbientTechnique()->GetName(), "Bump1");
    // Had the second material been handed the first one's compilation, its name would be Bump1.
    EXPECT_EQ(pSecond->GetAmbientTechnique()->GetName(), "Bump2");
    // A material whose main effect is the file compiles it with its own values.
    std::unique_ptr<Material> pMain = omni(3, "Amb.*");
    ASSERT_NE(pMain->GetTechnique(), nullptr);
    EXPECT_EQ(pMain->GetEffect().GetName(), "AmbMeta");
    EXPECT_EQ(pMain->GetTechnique()->GetName(), "Bump3");
    // The same coordinate sets share one compiled ambient effect.
    std::unique_ptr<Material> pAgain = omni(1, "Basic.*");
    ASSERT_NE(pAgain->GetAmbientTechnique(), nullptr);
    // Compares identity, not content: the cached effect itself must come back.
    EXPECT_EQ(pAgain->GetEffect().GetAmbientEffect(), pFirst->GetEffect().GetAmbientEffect());
    EXPECT_NE(pSecond->GetEffect().GetAmbientEffect(), pFirst->GetEffect().GetAmbientEffect());
}

// A meta effect learns which variables it needs by running its Lua blocks and noting the names
// they read, again and again until a run reads no new one. The test counts the runs, and checks
// what is cached, when it is compiled again and when the collected names are dropped.
TEST_F(MaterialVariableTest, MetaDiscoveryRunsUntilNoNewNameIsRead)
{
    // Every run of a block writes this word to the log, so counting it gives the number of runs.
    const std::string strMark = "PrintToLog('runmark') ";
    m_effects.AddText("MetaDiffuse.xml", MetaDocument("MetaDiffuse", {"Diffuse"},
                                                      strMark + PrintTechnique("Set", "Variable.DiffuseTexCoordIndex",
                                                                               s_szLuaVertexShader)));
    m_effects.AddText("MetaXY.xml",
                      MetaDocument("MetaXY", {"Bump"},
                                   strMark + "local x = 0 if Variable.Y == 1 then x = Variable.X end " +
                                       PrintTechnique("XY", "x")));
    // Needs Bump and Light, so it stays out of the way until the end of the test enables the Light
    // map.
    m_effects.Add("MetaPlain", {"Bump", "Light"}, TechniqueText("Plain", ""));

    // Channel 1: the first run reports the name, the second reads 1.
    CLogWatch log;
    std::unique_ptr<Material> pDiffuse = MaterialWith({MaterialEffect::SlotDiffuse});
    pDiffuse->SetEffectFilter("Meta.*");
    pDiffuse->GetEffect().GetMap(MaterialEffect::SlotDiffuse)->SetTexCoordIndex(1);
    ASSERT_NE(pDiffuse->GetTechnique(), nullptr);
    EXPECT_EQ(pDiffuse->GetTechnique()->GetName(), "Set1");
    EXPECT_EQ(log.Count("runmark"), 2);
    EffectManager* pManager = EffectManager::GetInstance(nullptr);
    // Compiled results are found by the document and the values its blocks read, here coordinate
    // set 1.
    EXPECT_NE(pManager->FindCompiledMetaEffect("MetaDiffuse.xml", {{"DiffuseTexCoordIndex", 1}}), nullptr);
    // New shaders are the sign of a real compilation, so this count tells a cache hit from a
    // second build.
    const unsigned uShaders = m_device.m_uVertexShaderCreations;
    EXPECT_GT(uShaders, 0u);

    // A second material with the same values runs the blocks and takes the compiled techniques.
    CLogWatch second;
    std::unique_ptr<Material> pTwin = MaterialWith({MaterialEffect::SlotDiffuse});
    pTwin->SetEffectFilter("Meta.*");
    pTwin->GetEffect().GetMap(MaterialEffect::SlotDiffuse)->SetTexCoordIndex(1);
    ASSERT_NE(pTwin->GetTechnique(), nullptr);
    EXPECT_EQ(pTwin->GetTechnique()->GetName(), "Set1");
    // The blocks still run twice, because their names and values must be known before the cache
    // can be asked.
    EXPECT_EQ(second.Count("runmark"), 2);
    EXPECT_EQ(m_device.m_uVertexShaderCreations, uShaders);

    // A changed coordinate set: the pass that sees it completes, the next use compiles again.
    pTwin->GetEffect().GetMap(MaterialEffect::SlotDiffuse)->SetTexCoordIndex(2);
    ASSERT_EQ(pTwin->ApplyPass(&m_device, 0), S_OK);
    EXPECT_TRUE(pTwin->IsDirty());
    // Read through the effect, which still holds the old technique. Asking the material, as the
    // next line does, is the use that compiles again.
    EXPECT_EQ(pTwin->GetEffect().GetTechnique(0).GetName(), "Set1");
    ASSERT_NE(pTwin->GetTechnique(), nullptr);
    EXPECT_EQ(pTwin->GetTechnique()->GetName(), "Set2");
    EXPECT_GT(m_device.m_uVertexShaderCreations, uShaders);

    // Y read, then X only when Y is 1: with Y's override bound, three runs, X outside the key.
    std::unique_ptr<Material> pXY = MaterialWith({MaterialEffect::SlotBump});
    pXY->SetEffectFilter("Meta.*");
    // With Y at 1 the first run reads Y, the second sees the 1 and reads X, and the third finds
    // nothing new. The technique and the pass below give the override its variable; MarkDirty then
    // forces the discovery that is counted.
    pXY->SetVariable("Y", 1);
    ASSERT_NE(pXY->GetTechnique(), nullptr);
    ASSERT_EQ(pXY->ApplyPass(&m_device, 0), S_OK);
    pXY->MarkDirty();
    CLogWatch third;
    ASSERT_NE(pXY->GetTechnique(), nullptr);
    EXPECT_EQ(third.Count("runmark"), 3);
    // X has no value anywhere and reads as 0, hence the name XY0.
    EXPECT_EQ(pXY->GetTechnique()->GetName(), "XY0");
    const LuaVariableMap& sources = pXY->GetMetaSources();
    ASSERT_EQ(sources.count("X"), 1u);
    // X is known as a name but has no source, which is why the cache key below consists of Y
    // alone.
    EXPECT_EQ(sources.at("X"), nullptr);
    EXPECT_NE(pManager->FindCompiledMetaEffect("MetaXY.xml", {{"Y", 1}}), nullptr);
    EXPECT_TRUE(pXY->GetVariableOverrides().at("X").bMeta);

    // A plain effect found later drops the overrides, and with them the sources pointing at them.
    pXY->SetMapEnabled(MaterialEffect::SlotLight, true);
    // With Light enabled the plain effect, which names both maps, is chosen over MetaXY, which
    // names only Bump.
    ASSERT_NE(pXY->GetTechnique(), nullptr);
    EXPECT_EQ(pXY->GetEffect().GetName(), "MetaPlain");
    EXPECT_TRUE(pXY->GetVariableOverrides().empty());
    EXPECT_TRUE(pXY->GetMetaSources().empty());
}

// Covers the limit on discovery runs, with a block that keeps reading one more name, and the name
// and place of the dumped text, with an effect name full of path characters.
TEST_F(MaterialVariableTest, MetaDiscoveryIsBoundedAndDumpsStayInTheirFolder)
{
    // Each run reads one name more while the names read so far hold their numbers.
    m_effects.AddText("MetaChain.xml",
                      MetaDocument("..\\x/y:z", {"Bump"},
                                   "PrintToLog('runmark') local i = 1 while Variable['N' .. i] == i do i = i + 1 end " +
                                       PrintTechnique("Chain", "i")));
    std::unique_ptr<Material> pMaterial = MaterialWith({MaterialEffect::SlotBump});
    // The effect's name begins with dots and a backslash, so the filter lets every name through.
    pMaterial->SetEffectFilter(".*");
    // Forty numbers are more than the 32 permitted runs, so discovery is stopped by the limit and
    // not by the end of the chain, which would give Chain41.
    for (int i = 1; i <= 40; ++i)
        pMaterial->SetVariable("N" + std::to_string(i), DWORD(i));
    ASSERT_NE(pMaterial->GetTechnique(), nullptr);
    // Binding gives every override a variable: from now on each known name reads its number.
    ASSERT_EQ(pMaterial->ApplyPass(&m_device, 0), S_OK);

    // Dumps go to a folder relative to the current directory, so the test moves into a scratch
    // folder, where it has made CompiledMetaEffects beforehand, and remembers the way back.
    char szOld[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, szOld), 0u);
    CTempFolder scratch("MaterialVariableDump");
    scratch.MakeFolder("CompiledMetaEffects");
    ASSERT_TRUE(SetCurrentDirectoryA(scratch.GetPath().c_str()));
    Material::SetDumpCompiledMetaEffects(true);
    pMaterial->MarkDirty();
    CLogWatch log;
    Technique* pTechnique = pMaterial->GetTechnique();
    // The dump switch and the current directory are process-wide. Both are put back before the
    // next assertion, because a failing ASSERT leaves the function at once.
    Material::SetDumpCompiledMetaEffects(false);
    SetCurrentDirectoryA(szOld);
    EXPECT_EQ(log.Count("runmark"), int(Material::MaxMetaDiscoveryRuns));
    // Run k is the first to read Nk, so run 32 reads N32 and has no run left to learn its value.
    // N32 then counts as 0, the loop stops at i = 32, and the technique is named Chain32.
    EXPECT_EQ(log.Count("Meta effect MetaChain.xml: its blocks still read new names after 32 runs (N32); those read 0\n"),
              1)
        << log.GetNewText();
    ASSERT_NE(pTechnique, nullptr);
    EXPECT_EQ(pTechnique->GetName(), "Chain32");

    // The backslash, the slash and the colon each become an underscore, while the dots stay. The
    // file therefore lands inside the folder, although the effect's name begins like a path to its
    // parent.
    const std::string strDump = scratch.PathOf("CompiledMetaEffects\\.._x_y_z.xml");
    FILE* pFile = std::fopen(strDump.c_str(), "rb");
    ASSERT_NE(pFile, nullptr) << strDump;
    // Zeroed, and read one byte short of its size, so the text is terminated for strstr however
    // long the file is.
    char szText[256] = {};
    std::fread(szText, 1, sizeof(szText) - 1, pFile);
    std::fclose(pFile);
    DeleteFileA(strDump.c_str());
    EXPECT_NE(std::strstr(szText, "<Name>Chain32</Name>"), nullptr) << szText;

    // The 151 characters are cut to 100, so the colon, replaced or not, is no longer there.
    EXPECT_EQ(Material::GetMetaDumpFileName(std::string(150, 'a') + ":"), std::string(100, 'a'));
    // Letters, digits, hyphen, underscore and dot pass unchanged; the blank becomes an underscore.
    EXPECT_EQ(Material::GetMetaDumpFileName("a-b_c.D9 e"), "a-b_c.D9_e");
}
