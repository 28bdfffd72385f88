// Materials drawing on Wine's device, read back as pixels: a pack material's texture through the
// effect it found, fixed-function point-light attenuation through the material's colours, and an
// "OmniPass" technique of assembled shaders lighting once per enabled light, added up by blending.
#include "Engine/DeviceManager.h"
#include "Engine/Material.h"
#include "Engine/TextureCache.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/TestImages.h"
#include "Graphics/WineDeviceTest.h"
#include "Scene.pb.h"
#include "TestHelpers.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Pass states every picture shares: no fog, no depth test against earlier pictures' leftovers.
const char* const s_szPlainStates = "<RenderState State=\"FogEnable\" Value=\"False\"/>";

// Stage 0 shows the diffuse map's texels as they are.
const std::string s_textured = std::string(s_szPlainStates) +
                               "<RenderState State=\"Lighting\" Value=\"False\"/>"
                               "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
                               "<TextureStageState State=\"ColorArg1\" Value=\"Texture\"/>"
                               "<Texture Value=\"Variable:Diffuse\"/></Stage>";

// Fixed-function lighting; stage 0 passes the lit vertex colour.
const std::string s_lit = std::string(s_szPlainStates) +
                          "<RenderState State=\"Lighting\" Value=\"True\"/>"
                          "<RenderState State=\"Ambient\" Value=\"0\"/>"
                          "<RenderState State=\"SpecularEnable\" Value=\"False\"/>"
                          "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
                          "<TextureStageState State=\"ColorArg1\" Value=\"Diffuse\"/></Stage>";

// Clip-space positions in v0, the lit point's world position in v1; the light variables in c0 to
// c3. The colour is LightMaterialDiffuse / (a0 + a1 d + a2 d^2), d the distance to the light.
const std::string s_omniShaders = std::string(s_szPlainStates) + R"(
    <RenderState State="AlphaBlendEnable" Value="True"/>
    <RenderState State="SrcBlend" Value="One"/><RenderState State="DestBlend" Value="One"/>
    <VertexShader><Declaration><Stream>
        <Register Number="0" Type="Float4" Semantics="Position"/><Register Number="1" Type="Float3" Semantics="TexCoord"/>
        </Stream></Declaration><Code><![CDATA[vs.1.1
dcl_position v0
dcl_texcoord v1
mov oPos, v0
add r0.xyz, c0, -v1
dp3 r1.x, r0, r0
rsq r1.y, r1.x
mul r1.z, r1.x, r1.y
mad r2.x, c3.y, r1.z, c3.x
mad r2.x, c3.z, r1.x, r2.x
rcp r2.x, r2.x
mul oD0, c1, r2.x]]></Code></VertexShader>
    <PixelShader><Code><![CDATA[ps.1.1
mov r0, v0]]></Code></PixelShader>)" +
                                  TunedConstant("LightPosition") + TunedConstant("LightMaterialDiffuse") +
                                  TunedConstant("LightRangeValues") + TunedConstant("LightAttenuations");

// A vertex already in screen space, laid out as D3DFVF_XYZRHW with one two-component texture set.
// No transform or lighting is applied to it.
struct TTexturedVertex
{
    // x and y are pixels; rhw sits between position and texture coordinates because the vertex
    // format fixes that order.
    float x, y, z, rhw, u, v;
};

// Position and normal for fixed-function lighting, in the order D3DFVF_XYZ and D3DFVF_NORMAL
// prescribe.
struct TLitVertex
{
    float x, y, z, nx, ny, nz;
};

// Follows the declaration in s_omniShaders: a Float4 position and a Float3 set, 28 bytes. It is
// drawn with no vertex format, so the declaration alone gives the layout.
struct TClipVertex
{
    // x to w go to the output untouched; px, py, pz are the point from which the shader measures
    // the distance to the light.
    float x, y, z, w, px, py, pz;
};

// Puts a point light on the negative z axis, so its distance to the origin is fDistance. Its
// strength there is diffuse / (a0 + a1 d + a2 d^2), which means the three factors must not all be
// 0.
D3DLIGHT9 PointLight(float fDistance, float a0, float a1, float a2, D3DCOLORVALUE diffuse)
{
    // Zeroing leaves the light's ambient and specular colours black, so the diffuse colour is its
    // only contribution.
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_POINT;
    light.Position = D3DVECTOR{0.0f, 0.0f, -fDistance};
    light.Diffuse = diffuse;
    light.Attenuation0 = a0;
    light.Attenuation1 = a1;
    light.Attenuation2 = a2;
    // Far beyond the distances of 1 to 4 used below, so the range cut-off plays no part in the
    // results.
    light.Range = 1000.0f;
    return light;
}

// Extracts the byte at the given shift: 16 for red, 8 for green, 0 for blue.
int Channel(DWORD dwPixel, int iShift) { return int((dwPixel >> iShift) & 0xFF); }

// Every channel within the tolerance.
bool Near(DWORD dwActual, DWORD dwExpected, int iTolerance)
{
    // The alpha byte at shift 24 is not compared.
    for (int iShift : {0, 8, 16})
        if (std::abs(Channel(dwActual, iShift) - Channel(dwExpected, iShift)) > iTolerance)
            return false;
    return true;
}

DWORD Rgb(double r, double g, double b)
{
    auto channel = [](double d) { return DWORD(d < 0.0 ? 0.0 : d > 255.0 ? 255.0 : d + 0.5); };
    return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Holds a test's effects, textures and materials and clears them away before the device goes. It
// also saves the global depth bias, which a test may change.
class MaterialWineTest : public WineDeviceTest
{
protected:
    void SetUp() override
    {
        WineDeviceTest::SetUp();
        m_pManager = CDeviceManager::GetInstance();
        m_pEffects.reset(new CMaterialEffectScope());
        // Saved here and restored in TearDown, which runs even when an ASSERT leaves the test body
        // early.
        m_fOldBias = g_fMultipassDepthBias;
    }
    void TearDown() override
    {
        // Effects and textures hold the device's objects: they go before it.
        for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
            m_pManager->LightEnable(i, FALSE);
        // Materials are the users of both the cache and the effects, so they are destroyed first.
        m_materials.clear();
        m_pCache.reset();
        m_pEffects.reset();
        g_fMultipassDepthBias = m_fOldBias;
        WineDeviceTest::TearDown();
    }

    // Takes ownership of a material made with new. The returned reference survives later additions
    // because the vector stores pointers.
    Material& Keep(Material* pMaterial)
    {
        m_materials.emplace_back(pMaterial);
        return *pMaterial;
    }

    // Clears, then draws every pass of the material with the vertices, each pass inside a state
    // bracket as the mesh renderer does, and returns the centre pixel.
    template <typename TVertex>
    DWORD Draw(Material& material, DWORD dwFvf, const TVertex* pVertices, const char* szShot)
    {
        // Black, so additive light passes start from 0, and depth 1.0, so geometry inside the view
        // is nearer than the cleared depth.
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        m_pDevice->BeginScene();
        const int iPasses = material.GetPassCount();
        for (int i = 0; i < iPasses; ++i)
        {
            // Restores the states after each pass, so that blending or a shader set by one pass
            // does not reach the next pass or the next picture.
            m_pManager->PushStates();
            EXPECT_EQ(material.ApplyPass(m_pDevice, i), S_OK);
            // Zero means the pass sets its own vertex declaration; calling SetFVF then would
            // replace it.
            if (dwFvf)
                m_pDevice->SetFVF(dwFvf);
            // Two strip triangles from four vertices in plain memory; the stride comes from the
            // vertex type, so the struct must match the bound format exactly.
            m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, pVertices, sizeof(TVertex));
            m_pManager->PopStates();
        }
        m_pDevice->EndScene();
        // A null name skips the picture; the pixel is returned either way.
        if (szShot)
            SaveShot(szShot);
        return BackBufferPixel(32, 32);
    }

    // Writes the back buffer as a PNG for viewing. Errors are ignored because no check depends on
    // the file.
    void SaveShot(const char* szFile)
    {
        IDirect3DSurface9* pBack = nullptr;
        if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
        {
            D3DXSaveSurfaceToFileA(szFile, D3DXIFF_PNG, pBack, nullptr, nullptr);
            // GetBackBuffer hands out a reference; keeping it would hold on to the back buffer
            // after the test.
            pBack->Release();
        }
    }

    // Shared instance, not owned.
    CDeviceManager* m_pManager = nullptr;
    std::unique_ptr<CMaterialEffectScope> m_pEffects;
    std::unique_ptr<CTextureCache> m_pCache;
    // Pointers rather than values, so references given out by Keep stay valid as the vector grows.
    std::vector<std::unique_ptr<Material>> m_materials;
    float m_fOldBias = 0.0f;
};
} // namespace

// Follows a texture from packed image bytes to the screen, and checks that the material's map
// decides which effect it gets.
TEST_F(MaterialWineTest, APackMaterialDrawsItsTextureThroughTheEffectItFound)
{
    // The rival without maps: the material below has a diffuse map, so it must end up with
    // "BasicDiffuse" instead of this one.
    m_pEffects->Add("BasicEmpty", {}, OnePassTechnique("Plain", s_szPlainStates));
    m_pEffects->Add("BasicDiffuse", {"Diffuse"}, OnePassTechnique("Textured", s_textured));
    m_pCache.reset(new CTextureCache());
    ScenePack::TextureImage image;
    image.set_name("Hull.jpg");
    // The image is red in its left half and blue in its right, which shows both that the texture
    // arrived and that it is not mirrored.
    image.set_data(MakeHalvesJpeg(m_pDevice, 0xFF0000, 0x0000FF, 16));
    TPackImageTable images;
    // The key has to equal the name given to add_texture below. The table stores the address of
    // the local image, which must therefore live as long as the table is used.
    images["Hull.jpg"] = &image;
    ScenePack::Material message;
    message.set_name("Hull");
    ScenePack::TextureMap* pMap = message.add_texturemap();
    pMap->set_typename_("Diffuse");
    pMap->set_texcoordchannel(0);
    pMap->add_texture("Hull.jpg");
    Material& material = Keep(new Material(message, images, m_pCache.get()));
    ASSERT_EQ(material.GetPassCount(), 1);
    EXPECT_EQ(material.GetEffect().GetName(), "BasicDiffuse");

    // Direct3D 9 puts pixel centres at whole coordinates, so a quad from -0.5 to 63.5 covers the
    // 64 pixels exactly and spreads the texture evenly over them.
    const TTexturedVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1.0f, 0.0f, 0.0f},
                                     {63.5f, -0.5f, 0.5f, 1.0f, 1.0f, 0.0f},
                                     {-0.5f, 63.5f, 0.5f, 1.0f, 0.0f, 1.0f},
                                     {63.5f, 63.5f, 0.5f, 1.0f, 1.0f, 1.0f}};
    Draw(material, D3DFVF_XYZRHW | D3DFVF_TEX1, quad, "MaterialTexture.png");
    // Columns 8 and 56 lie well away from the colour change in the middle. The tolerance of 12
    // leaves room for JPEG loss.
    EXPECT_TRUE(Near(BackBufferPixel(8, 32), 0xFF0000, 12)) << std::hex << BackBufferPixel(8, 32);
    EXPECT_TRUE(Near(BackBufferPixel(56, 32), 0x0000FF, 12)) << std::hex << BackBufferPixel(56, 32);
}

// Compares the fixed-function pipeline with the attenuation formula for four sets of factors at
// three distances each.
TEST_F(MaterialWineTest, FixedFunctionPointLightFallsOffWithItsAttenuation)
{
    m_pEffects->Add("BasicLit", {}, OnePassTechnique("Lit", s_lit));
    Material& material = Keep(new Material());
    material.SetName("Lit");
    // Only the diffuse colour is set; zero ambient, specular and emissive colours keep other light
    // out of the pixel.
    D3DMATERIAL9 colours = {};
    colours.Diffuse = D3DCOLORVALUE{0.8f, 0.6f, 0.4f, 1.0f};
    material.SetD3DMaterial(colours);
    ASSERT_EQ(material.GetPassCount(), 1);

    // A quad 0.02 wide at the origin facing -z, seen through an orthographic camera exactly its
    // size: the centre pixel lies within 0.0003 of the light's axis.
    const float s = 0.01f;
    // The normals face the light on the -z side. Lighting is worked out per vertex, and with
    // corners just 0.01 off the axis both the angle and the distance stay practically those of the
    // centre, even at distance 1.
    const TLitVertex quad[4] = {{-s, s, 0.0f, 0.0f, 0.0f, -1.0f},
                                {s, s, 0.0f, 0.0f, 0.0f, -1.0f},
                                {-s, -s, 0.0f, 0.0f, 0.0f, -1.0f},
                                {s, -s, 0.0f, 0.0f, 0.0f, -1.0f}};
    D3DXMATRIX world, view, projection;
    D3DXMatrixIdentity(&world);
    const D3DXVECTOR3 eye(0.0f, 0.0f, -10.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // As wide and high as the quad, which therefore fills the view. The quad is 10 units from the
    // eye, inside the depth range of 1 to 20.
    D3DXMatrixOrthoLH(&projection, 2.0f * s, 2.0f * s, 1.0f, 20.0f);
    m_pDevice->SetTransform(D3DTS_WORLD, &world);
    m_pDevice->SetTransform(D3DTS_VIEW, &view);
    m_pDevice->SetTransform(D3DTS_PROJECTION, &projection);

    const struct
    {
        // In turn constant, mixed, purely linear and purely quadratic falloff. The last two have
        // a0 = 0, so they need a distance above 0.
        float a0, a1, a2;
    } attenuations[] = {{1.0f, 0.0f, 0.0f}, {0.5f, 0.25f, 0.125f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    int iShot = 0;
    for (const auto& a : attenuations)
        for (float d : {1.0f, 2.0f, 4.0f})
        {
            SCOPED_TRACE(testing::Message() << "(" << a.a0 << ", " << a.a1 << ", " << a.a2 << ") at " << d);
            const D3DLIGHT9 light = PointLight(d, a.a0, a.a1, a.a2, D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f});
            // Slot 0 is overwritten on each turn, so one light at a time is lit.
            m_pManager->SetLight(0, &light);
            m_pManager->LightEnable(0, TRUE);
            // For (0.5, 0.25, 0.125) at distance 2 the divisor is 0.5 + 0.5 + 0.5 = 1.5 and the
            // scale 170, which makes the expected pixel (136, 102, 68).
            const double dScale = 255.0 / (a.a0 + a.a1 * d + a.a2 * d * d);
            const std::string strShot = "MaterialLit" + std::to_string(iShot++) + ".png";
            const DWORD dwPixel = Draw(material, D3DFVF_XYZ | D3DFVF_NORMAL, quad, strShot.c_str());
            const DWORD dwExpected = Rgb(0.8 * dScale, 0.6 * dScale, 0.4 * dScale);
            EXPECT_TRUE(Near(dwPixel, dwExpected, 2)) << std::hex << dwPixel << " expected " << dwExpected;
        }
}

// Shows that each enabled light brings its own pass and that the passes add up, first with one
// light at two distances and then with two lights singly and together.
TEST_F(MaterialWineTest, OmniPassShadersAddOneGroupPerEnabledLight)
{
    m_pEffects->Add("BasicOmni", {}, OnePassTechnique("OmniPass", s_omniShaders));
    // The value the shell binds: later passes are drawn a little nearer and win the depth test.
    g_fMultipassDepthBias = -0.00001f;
    Material& material = Keep(new Material());
    material.SetName("Omni");
    // Light passes only: no ambient effect is found.
    material.SetAmbientEffectFilter("NoAmbient");
    // White, so the pixel shows the light's diffuse colour divided by its attenuation.
    D3DMATERIAL9 colours = {};
    colours.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    material.SetD3DMaterial(colours);

    // The whole view; every vertex is the lit point at the origin.
    const TClipVertex quad[4] = {{-1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f},
                                 {1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f},
                                 {-1.0f, -1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f},
                                 {1.0f, -1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f}};
    // With factors (0, 1, 0) the strength is 1 / d: the first light counts in full at distance 1,
    // the second by half at distance 2.
    const D3DLIGHT9 lights[2] = {PointLight(1.0f, 0.0f, 1.0f, 0.0f, D3DCOLORVALUE{0.6f, 0.3f, 0.0f, 1.0f}),
                                 PointLight(2.0f, 0.0f, 1.0f, 0.0f, D3DCOLORVALUE{0.0f, 0.4f, 0.9f, 1.0f})};
    m_pManager->SetLight(0, &lights[0]);
    // Slots 0 and 3 leave a gap, so enabled lights have to be found by slot and not by assuming
    // they are consecutive.
    m_pManager->SetLight(3, &lights[1]);

    // Halving: one light at distances 1 and 2 with attenuation (0, 1, 0).
    const D3DLIGHT9 white[2] = {PointLight(1.0f, 0.0f, 1.0f, 0.0f, D3DCOLORVALUE{0.8f, 0.8f, 0.8f, 1.0f}),
                                PointLight(2.0f, 0.0f, 1.0f, 0.0f, D3DCOLORVALUE{0.8f, 0.8f, 0.8f, 1.0f})};
    DWORD dwHalving[2];
    for (int i = 0; i < 2; ++i)
    {
        // The second turn replaces the near light in slot 5 with the far one; the slot stays
        // enabled, so the pass count remains 1.
        m_pManager->SetLight(5, &white[i]);
        m_pManager->LightEnable(5, TRUE);
        ASSERT_EQ(material.GetPassCount(), 1);
        ASSERT_TRUE(material.IsOmniLighting());
        dwHalving[i] = Draw(material, 0, quad, i == 0 ? "MaterialOmniNear.png" : "MaterialOmniFar.png");
    }
    // Slot 5 must be dark before the next pictures, or its light would be added to them.
    m_pManager->LightEnable(5, FALSE);
    // 0.8 * 255 = 204 at distance 1, and half of that, 102, at distance 2.
    EXPECT_TRUE(Near(dwHalving[0], Rgb(204, 204, 204), 2)) << std::hex << dwHalving[0];
    EXPECT_TRUE(Near(dwHalving[1], Rgb(102, 102, 102), 2)) << std::hex << dwHalving[1];

    // Each light alone, then both: the sum of the two pictures.
    m_pManager->LightEnable(0, TRUE);
    const DWORD dwFirst = Draw(material, 0, quad, "MaterialOmniFirst.png");
    // Off again, so the second picture holds the light in slot 3 alone.
    m_pManager->LightEnable(0, FALSE);
    m_pManager->LightEnable(3, TRUE);
    const DWORD dwSecond = Draw(material, 0, quad, "MaterialOmniSecond.png");
    m_pManager->LightEnable(0, TRUE);
    // One pass for each of the two lights, with no ambient pass in front.
    ASSERT_EQ(material.GetPassCount(), 2);
    const DWORD dwBoth = Draw(material, 0, quad, "MaterialOmniBoth.png");
    EXPECT_TRUE(Near(dwFirst, Rgb(153, 76.5, 0), 2)) << std::hex << dwFirst;
    // Half strength at distance 2: green is 0.4 * 255 / 2 = 51 and blue 0.9 * 255 / 2 = 114.75.
    EXPECT_TRUE(Near(dwSecond, Rgb(0, 51, 114.75), 2)) << std::hex << dwSecond;
    // The sum is taken from the two measured pictures, so their rounding is carried along: green
    // is about 77 + 51 = 128, while red and blue each come from one light.
    EXPECT_TRUE(Near(dwBoth, Rgb(Channel(dwFirst, 16) + Channel(dwSecond, 16), Channel(dwFirst, 8) + Channel(dwSecond, 8),
                                 Channel(dwFirst, 0) + Channel(dwSecond, 0)),
                     2))
        << std::hex << dwBoth;

    // Switching one off drops its group of passes.
    m_pManager->LightEnable(3, FALSE);
    ASSERT_EQ(material.GetPassCount(), 1);
    const DWORD dwOff = Draw(material, 0, quad, "MaterialOmniOneOff.png");
    // Must equal the earlier picture of the first light, so nothing of the second light lingers
    // after it is switched off.
    EXPECT_TRUE(Near(dwOff, dwFirst, 2)) << std::hex << dwOff;
}
