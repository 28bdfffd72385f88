// Material variables on Wine's device, read back as pixels: an assembled vertex shader placed by
// "WorldViewProjectionMatrix", omni lighting's fixed-function ambient pass under an assembled
// light pass falling off by "ShaderLightParameters", and the normalisation cube map's texels and
// lookups.
#include "Engine/DeviceManager.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/NormalizationCubeMap.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/WineDeviceTest.h"
#include "Scene.pb.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Renders quads through materials built from short effect texts and compares back-buffer pixels
// with values worked out on the CPU. Each test adds its effects to the fixture's scope first,
// makes named materials with Keep, sets transforms, ambient colour or lights on the shared device
// manager, and then calls Draw. Draw applies the passes of the material one by one and hands back
// a single pixel, which Near compares with a value from Rgb or a literal. The effect texts fix the
// register layout, so the vertex structs and the arithmetic in the tests have to follow them.
const char* const s_szPlainStates = "<RenderState State=\"FogEnable\" Value=\"False\"/>"
                                    "<RenderState State=\"CullMode\" Value=\"None\"/>";

// Placed by c0-c3, coloured by c4.
const std::string s_placed = std::string(s_szPlainStates) + R"(
    <VertexShader><Declaration><Stream><Register Number="0" Type="Float3" Semantics="Position"/></Stream></Declaration>
    <Code><![CDATA[vs.1.1
dcl_position v0
m4x4 oPos, v0, c0
mov oD0, c4]]></Code></VertexShader>
    <PixelShader><Code><![CDATA[ps.1.1
mov r0, v0]]></Code></PixelShader>
    <VertexShaderConstant Type="Matrix" Register="0" Value="Variable:WorldViewProjectionMatrix"/>
    <VertexShaderConstant Type="Float4" Register="4" Value="Variable:AmbientColor"/>)";

// The ambient base: the diffuse texture times the texture factor (the ambient colour).
const std::string s_ambient = std::string(s_szPlainStates) +
                              "<RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>"
                              "<Stage><TextureStageState State=\"ColorOp\" Value=\"Modulate\"/>"
                              "<TextureStageState State=\"ColorArg1\" Value=\"Texture\"/>"
                              "<Texture Value=\"Variable:Diffuse\"/></Stage>";

// Clip-space position in v0, the lit point's world position in v1. The light's colour times
// (p.z + p.y d) p.w, at least 0: p the "ShaderLightParameters", d the distance to the light.
const std::string s_light = std::string(s_szPlainStates) + R"(
    <RenderState State="AlphaBlendEnable" Value="True"/>
    <RenderState State="SrcBlend" Value="One"/><RenderState State="DestBlend" Value="One"/>
    <VertexShader><Declaration><Stream>
        <Register Number="0" Type="Float3" Semantics="Position"/><Register Number="1" Type="Float3" Semantics="TexCoord"/>
        </Stream></Declaration><Code><![CDATA[vs.1.1
dcl_position v0
dcl_texcoord v1
def c10, 0, 0, 0, 0
mov oPos, v0
add r0.xyz, c0, -v1
dp3 r1.x, r0, r0
rsq r1.y, r1.x
mul r1.z, r1.x, r1.y
mad r2.x, c1.y, r1.z, c1.z
mul r2.x, r2.x, c1.w
max r2.x, r2.x, c10.x
mul oD0, c2, r2.x]]></Code></VertexShader>
    <PixelShader><Code><![CDATA[ps.1.1
mov r0, v0]]></Code></PixelShader>)" +
                            TunedConstant("LightPosition") + TunedConstant("ShaderLightParameters") +
                            TunedConstant("LightMaterialDiffuse");

// Stage 0 shows the cube texel its three texture coordinates point at.
const std::string s_cubeLookup = std::string(s_szPlainStates) +
                                 "<RenderState State=\"Lighting\" Value=\"False\"/>"
                                 "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
                                 "<TextureStageState State=\"ColorArg1\" Value=\"Texture\"/>"
                                 "<Texture Value=\"Variable:NormalizationCubeMap\"/></Stage>";

// Matches the single Float3 position register declared in s_placed; Draw passes its size as the
// stride, so an extra field would need a matching declaration.
struct TPositionVertex
{
    float x, y, z;
};

// Position and a three-component texture set.
struct TVolumeVertex
{
    // Position first, then the texture set, 24 bytes in all. The same layout serves the
    // fixed-function passes through s_dwVolumeFvf and s_light through its declaration, where u, v,
    // w arrive in v1 as a world position.
    float x, y, z, u, v, w;
};
// A texture set has two components unless told otherwise; D3DFVF_TEXCOORDSIZE3(0) makes set 0 read
// u, v and w, which the cube lookup needs.
const DWORD s_dwVolumeFvf = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);

// Takes one byte out of a packed colour: shift 16 is red, 8 green and 0 blue.
int Channel(DWORD dwPixel, int iShift) { return int((dwPixel >> iShift) & 0xFF); }

// Compares channel by channel, with the tolerance included: 0x814020 is near 0x804020 at tolerance
// 1, 0x824020 is not.
bool Near(DWORD dwActual, DWORD dwExpected, int iTolerance)
{
    // Shift 24 is left out, so whatever the top byte of a pixel holds cannot fail a comparison.
    for (int iShift : {0, 8, 16})
        if (std::abs(Channel(dwActual, iShift) - Channel(dwExpected, iShift)) > iTolerance)
            return false;
    return true;
}

// Packs channels given on a 0 to 255 scale, not 0 to 1. The top byte stays 0.
DWORD Rgb(double r, double g, double b)
{
    // Clamping comes before the conversion because a negative double has no defined DWORD value.
    // Adding 0.5 rounds to nearest, so 185.39 becomes 185.
    auto channel = [](double d) { return DWORD(d < 0.0 ? 0.0 : d > 255.0 ? 255.0 : d + 0.5); };
    return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// The packed unit direction of a texel, computed here from the face's axes.
DWORD ExpectedTexel(int iFace, unsigned x, unsigned y)
{
    // Maps index 0 to -1 and index 128 to exactly 0; index 255 gives 0.992, so +1 is never
    // reached. There is no half-texel offset.
    const float u = float(x) / 128.0f - 1.0f, v = float(y) / 128.0f - 1.0f;
    // The order follows D3DCUBEMAP_FACES (+X, -X, +Y, -Y, +Z, -Z), so the same iFace selects a row
    // here and a face in LockRect. On the four side faces v is negated because rows run downwards
    // while y points up.
    const D3DXVECTOR3 directions[6] = {D3DXVECTOR3(1, -v, -u), D3DXVECTOR3(-1, -v, u), D3DXVECTOR3(u, 1, v),
                                       D3DXVECTOR3(u, -1, -v), D3DXVECTOR3(u, -v, 1),  D3DXVECTOR3(-u, -v, -1)};
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &directions[iFace]);
    // Moves a component from -1..1 to 0..255 with rounding: -1 gives 0, 0 gives 127.5 + 0.5 = 128,
    // and 1 gives 255.
    auto pack = [](float c) {
        const float f = c * 0.5f + 0.5f;
        return f >= 1.0f ? DWORD(255) : f <= 0.0f ? DWORD(0) : DWORD(f * 255.0f + 0.5f);
    };
    return pack(n.x) << 16 | pack(n.y) << 8 | pack(n.z);
}

ScenePack::Light LightMessage(float fRange)
{
    ScenePack::Light message;
    message.mutable_object()->set_name("Lamp");
    message.set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* pColour : {message.mutable_diffuse(), message.mutable_specular(), message.mutable_ambient()})
    {
        pColour->set_r(0.4f);
        pColour->set_g(0.4f);
        pColour->set_b(0.4f);
        pColour->set_a(1.0f);
    }
    message.set_attenconst(1.0f);
    message.set_range(fRange);
    return message;
}

// Owns what a test creates and takes it apart in a fixed order while the device is still there.
// The device manager is a shared instance, so light state changed by a test has to be undone here.
class MaterialVariableWineTest : public WineDeviceTest
{
protected:
    // The base class goes first; the effect scope must exist before a test body adds effects to
    // it.
    void SetUp() override
    {
        WineDeviceTest::SetUp();
        m_pManager = CDeviceManager::GetInstance();
        m_pEffects.reset(new CMaterialEffectScope());
    }
    void TearDown() override
    {
        // The manager is told to drop its active lights before the light set is destroyed below.
        m_pManager->SetActiveLights(nullptr);
        for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
            m_pManager->LightEnable(i, FALSE);
        // Materials go before the effect scope, and the light set before the light whose raw
        // pointer it was given.
        m_materials.clear();
        m_pLights.reset();
        m_pLight.reset();
        // Stays null in the tests that create no texture, hence the check.
        if (m_pTexture)
            m_pTexture->Release();
        m_pEffects.reset();
        WineDeviceTest::TearDown();
    }

    // Creates a material owned by the fixture, with the given map slots enabled. The reference
    // stays valid when more materials are added, because the vector holds pointers and not the
    // materials themselves.
    Material& Keep(const std::vector<int>& slots, const std::string& strName)
    {
        m_materials.emplace_back(new Material());
        Material& material = *m_materials.back();
        material.SetName(strName);
        for (int iSlot : slots)
            material.SetMapEnabled(iSlot, true);
        return material;
    }

    // Clears, draws every pass inside a state bracket (fixed-function passes with dwFvf), saves
    // the shot and returns the pixel.
    template <typename TVertex>
    DWORD Draw(Material& material, DWORD dwFvf, const TVertex* pVertices, const char* szShot, UINT x = 32, UINT y = 32)
    {
        // Black with depth 1.0: untouched pixels read as 0 in every colour channel, and quads at z
        // 0.5 pass the depth test.
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        m_pDevice->BeginScene();
        const int iPasses = material.GetPassCount();
        for (int i = 0; i < iPasses; ++i)
        {
            // The bracket keeps one pass's states out of the next. The ambient pass is meant to
            // overwrite, while the light pass after it turns on additive blending.
            m_pManager->PushStates();
            EXPECT_EQ(material.ApplyPass(m_pDevice, i), S_OK);
            IDirect3DVertexShader9* pShader = nullptr;
            // GetVertexShader adds a reference, so it is released at once; the pointer serves just
            // to tell whether the pass bound a shader.
            m_pDevice->GetVertexShader(&pShader);
            if (pShader)
                pShader->Release();
            else
                m_pDevice->SetFVF(dwFvf);
            m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, pVertices, sizeof(TVertex));
            m_pManager->PopStates();
        }
        m_pDevice->EndScene();
        IDirect3DSurface9* pBack = nullptr;
        // The picture is for looking at: a failure to save it does not fail the test, and the
        // returned pixel is read separately.
        if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
        {
            D3DXSaveSurfaceToFileA(szShot, D3DXIFF_PNG, pBack, nullptr, nullptr);
            pBack->Release();
        }
        return BackBufferPixel(x, y);
    }

    // Not owned; it is the shared instance fetched in SetUp.
    CDeviceManager* m_pManager = nullptr;
    std::unique_ptr<CMaterialEffectScope> m_pEffects;
    std::vector<std::unique_ptr<Material>> m_materials;
    std::unique_ptr<Light> m_pLight;
    // Is filled with raw pointers to m_pLight, so it must be reset before the light is.
    std::unique_ptr<LightSet> m_pLights;
    // A raw COM reference that TearDown releases.
    IDirect3DTexture9* m_pTexture = nullptr;
};
} // namespace

// Projects a point on the CPU with the same matrices and expects the shader to have coloured just
// that spot.
TEST_F(MaterialVariableWineTest, WorldViewProjectionPlacesAVertexShaderQuad)
{
    m_pEffects->Add("BasicPlaced", {}, OnePassTechnique("Placed", s_placed));
    D3DXMATRIX scale, turn, move, W, V, P;
    D3DXMatrixScaling(&scale, 0.5f, 0.25f, 1.0f);
    D3DXMatrixRotationZ(&turn, 0.5f);
    D3DXMatrixTranslation(&move, 0.4f, -0.3f, 0.5f);
    // D3DX uses row vectors, so the leftmost matrix acts first: scale, then turn, then move. With
    // unequal scaling and a rotation, a wrong order would land elsewhere.
    W = scale * turn * move;
    const D3DXVECTOR3 eye(0.0f, 0.0f, -4.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&V, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&P, 0.9f, 1.0f, 1.0f, 10.0f);
    m_pManager->SetTransform(D3DTS_WORLD, &W);
    m_pManager->SetTransform(D3DTS_VIEW, &V);
    m_pManager->SetTransform(D3DTS_PROJECTION, &P);
    // Reaches c4 through "AmbientColor" and comes out unchanged as the pixel 0x804020.
    m_pManager->SetRenderState(D3DRS_AMBIENT, 0xFF804020);
    Material& material = Keep({}, "Placed");
    ASSERT_EQ(material.GetPassCount(), 1);

    // A small square around the object-space point (0.3, -0.2).
    const float cx = 0.3f, cy = -0.2f, s = 0.1f;
    // Corners are in strip order. After scaling and projection the square is roughly 1.5 by 0.7
    // pixels, so a transform that is off by even a few pixels misses the sampled spot.
    const TPositionVertex quad[4] = {{cx - s, cy + s, 0}, {cx + s, cy + s, 0}, {cx - s, cy - s, 0}, {cx + s, cy - s, 0}};
    D3DXMATRIX WVP = W * V * P;
    D3DXVECTOR4 clip;
    const D3DXVECTOR3 centre(cx, cy, 0.0f);
    D3DXVec3Transform(&clip, &centre, &WVP);
    // Divides by w and maps -1..1 to the 64 pixel view, with y flipped because rows run downwards.
    // Here the point falls at about (40, 36).
    const UINT x = UINT((clip.x / clip.w + 1.0f) * 32.0f), y = UINT((1.0f - clip.y / clip.w) * 32.0f);
    // Keeps the spot clear of the view's edges and of columns and rows 3 and 60, which are sampled
    // below as background.
    ASSERT_TRUE(x > 4 && x < 60 && y > 4 && y < 60) << x << ", " << y;
    const DWORD dwPixel = Draw(material, 0, quad, "MaterialVariablePlaced.png", x, y);
    EXPECT_TRUE(Near(dwPixel, 0x804020, 1)) << std::hex << dwPixel << " at " << std::dec << x << ", " << y;
    // The square is small: the opposite corner of the view and the mirrored point stay clear.
    EXPECT_EQ(BackBufferPixel(64 - x, 64 - y), 0u);
    // Picks the corner on the other side of the centre; for a spot at (40, 36) that is (3, 3).
    EXPECT_EQ(BackBufferPixel(x < 32 ? 60 : 3, y < 32 ? 60 : 3), 0u);
}

// Checks a two-pass material: textured ambient first, then one light added on top, for several
// distances, ranges and smoothing values.
TEST_F(MaterialVariableWineTest, OmniAmbientPassAndLightPassFallOffByRangeAndSmoothing)
{
    m_pEffects->Add("BasicOmni", {"Diffuse", "Bump"}, OnePassTechnique("OmniPass", s_light));
    m_pEffects->Add("AmbientDiffuse", {"Diffuse"}, OnePassTechnique("Ambient", s_ambient));
    ASSERT_EQ(D3DXCreateTexture(m_pDevice, 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &m_pTexture), D3D_OK);
    D3DLOCKED_RECT locked;
    // Pitch is in bytes, so it is divided by 4 to step in DWORDs. All texels are equal, which
    // makes the result independent of filtering and texture coordinates.
    ASSERT_EQ(m_pTexture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            static_cast<DWORD*>(locked.pBits)[row * locked.Pitch / 4 + column] = 0xC86432; // 200, 100, 50
    m_pTexture->UnlockRect(0);

    // The value the shell binds: the light pass is drawn a little nearer and wins the depth test.
    const float fOldBias = g_fMultipassDepthBias;
    g_fMultipassDepthBias = -0.00001f;
    Material& material = Keep({MaterialEffect::SlotDiffuse, MaterialEffect::SlotBump}, "Omni");
    material.SetAmbientEffectFilter("Ambient.*");
    material.GetEffect().GetMap(MaterialEffect::SlotDiffuse)->AddTexture(m_pTexture);
    D3DMATERIAL9 colours = {};
    // White, so the light's own 0.4 is what remains in "LightMaterialDiffuse".
    colours.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    material.SetD3DMaterial(colours);
    m_pManager->SetRenderState(D3DRS_AMBIENT, 0xFF808080);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The ambient pass goes through the fixed-function transforms while s_light copies its
    // position straight to the output. Identity matrices make both passes cover the same pixels.
    for (D3DTRANSFORMSTATETYPE type : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
        m_pManager->SetTransform(type, &identity);

    // The whole view; every vertex is the lit point at the origin.
    const TVolumeVertex quad[4] = {{-1, 1, 0.5f, 0, 0, 0}, {1, 1, 0.5f, 0, 0, 0}, {-1, -1, 0.5f, 0, 0, 0},
                                   {1, -1, 0.5f, 0, 0, 0}};
    const struct
    {
        // Distance, range and smoothing. Against the first two cases, the third changes the range
        // alone and the fourth the smoothing alone; the last lies past range + smoothing = 6,
        // where the light must add nothing.
        float d, r, s;
    } cases[] = {{1, 4, 2}, {3, 4, 2}, {3, 8, 2}, {3, 4, 4}, {7, 4, 2}};
    const double dAmbient = 128.0 / 255.0;
    int iShot = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "d " << c.d << ", range " << c.r << ", smooth " << c.s);
        m_pLight.reset(new Light(LightMessage(c.r)));
        m_pLight->Enable();
        // The lit point is the origin, so moving the light along z by d makes d the distance.
        m_pLight->SetLocalPosition(0.0f, 0.0f, -c.d);
        m_pLight->Update(nullptr);
        m_pLight->SetShaderAttenuationSmooth(c.s);
        m_pLights.reset(new LightSet());
        m_pLights->Add(m_pLight.get(), true);
        m_pLights->Apply();
        // One ambient pass plus one pass for the single light.
        ASSERT_EQ(material.GetPassCount(), 2);
        const std::string strShot = "MaterialVariableOmni" + std::to_string(iShot++) + ".png";
        const DWORD dwPixel = Draw(material, s_dwVolumeFvf, quad, strShot.c_str());
        // Simplifies to (r + s - d) / (r + s), cut off at 0. For d 1, r 4, s 2 that is 5/6; for d
        // 3 it is 1/2; for d 7 it would be negative and becomes 0.
        const double dFalloff = std::max(0.0, (c.r / c.s + 1.0 - c.d / c.s) / (c.r / c.s + 1.0));
        const double dLight = 0.4 * 255.0 * dFalloff;
        // The blend adds the light to the modulated texture. In the first case the light is 102 *
        // 5/6 = 85, so red is 200 * 128/255 + 85 = 185, green 135 and blue 110.
        const DWORD dwExpected = Rgb(200 * dAmbient + dLight, 100 * dAmbient + dLight, 50 * dAmbient + dLight);
        EXPECT_TRUE(Near(dwPixel, dwExpected, 2)) << std::hex << dwPixel << " expected " << dwExpected;
    }
    g_fMultipassDepthBias = fOldBias;
}

// Checks the cube map's sharing, size, contents and lookups, and then its release and return
// across a device change.
TEST_F(MaterialVariableWineTest, NormalizationCubeMapHoldsUnitDirectionsAndIsShared)
{
    m_pEffects->Add("BasicCube", {}, OnePassTechnique("Cube", s_cubeLookup));
    // Taken before either material exists, so the later difference counts the cube map alone.
    const DWORD dwCreatedBytes = m_pManager->GetCreatedTextureBytes();
    Material& first = Keep({}, "First");
    Material& second = Keep({}, "Second");
    ASSERT_EQ(first.GetPassCount(), 1);
    ASSERT_EQ(second.GetPassCount(), 1);
    IDirect3DCubeTexture9* pCube = GetNormalizationCubeMap();
    ASSERT_NE(pCube, nullptr);
    EXPECT_EQ(first.GetTechnique()->GetVariable("NormalizationCubeMap")->GetTexture(), pCube);
    EXPECT_EQ(second.GetTechnique()->GetVariable("NormalizationCubeMap")->GetTexture(), pCube);
    // Six faces of 256 by 256 texels at 4 bytes, counted once although two materials use the map.
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes() - dwCreatedBytes, 6u * 256u * 256u * 4u);

    D3DSURFACE_DESC desc;
    ASSERT_EQ(pCube->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 256u);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(pCube->GetLevelCount(), 1u);
    // Pins the helper itself to hand-worked values before it judges the map: (1, 1, 1) normalised
    // is 0.577 per axis, which packs to 201, and the centre of +Z is (0, 0, 1).
    EXPECT_EQ(ExpectedTexel(D3DCUBEMAP_FACE_POSITIVE_X, 0, 0), Rgb(201, 201, 201));
    EXPECT_EQ(ExpectedTexel(D3DCUBEMAP_FACE_POSITIVE_Z, 128, 128), Rgb(128, 128, 255));
    for (int iFace = 0; iFace < 6; ++iFace)
    {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(pCube->LockRect(D3DCUBEMAP_FACES(iFace), 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        int iWrong = 0;
        for (unsigned y = 0; y < 256; ++y)
            for (unsigned x = 0; x < 256; ++x)
            {
                // Masks off the unused X byte, which carries no colour.
                const DWORD dwTexel = static_cast<const DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] & 0xFFFFFF;
                // Counts every wrong texel but prints details for the first three of a face, so a
                // wholly wrong face does not flood the log with 65536 messages.
                if (dwTexel != ExpectedTexel(iFace, x, y) && iWrong++ < 3)
                    ADD_FAILURE() << "face " << iFace << " (" << x << ", " << y << "): " << std::hex << dwTexel
                                  << " expected " << ExpectedTexel(iFace, x, y);
            }
        pCube->UnlockRect(D3DCUBEMAP_FACES(iFace), 0);
        EXPECT_EQ(iWrong, 0) << "face " << iFace;
    }

    // Looked up by unnormalised directions, the packed unit directions come back.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (D3DTRANSFORMSTATETYPE type : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
        m_pManager->SetTransform(type, &identity);
    const struct
    {
        float u, v, w;
        // A cube lookup depends on direction and not on length: (2, 0, 0) hits the middle of +X
        // and returns packed (1, 0, 0), while (0, -3, 0) returns packed (0, -1, 0).
        DWORD dwExpected;
    } lookups[] = {{2, 0, 0, Rgb(255, 128, 128)}, {0, -3, 0, Rgb(128, 0, 128)}};
    for (const auto& l : lookups)
    {
        // All four corners carry the same direction, so the whole quad shows one lookup and the
        // sampled pixel's position does not matter.
        const TVolumeVertex quad[4] = {{-1, 1, 0.5f, l.u, l.v, l.w}, {1, 1, 0.5f, l.u, l.v, l.w},
                                       {-1, -1, 0.5f, l.u, l.v, l.w}, {1, -1, 0.5f, l.u, l.v, l.w}};
        const DWORD dwPixel = Draw(second, s_dwVolumeFvf, quad, "MaterialVariableCube.png");
        EXPECT_TRUE(Near(dwPixel, l.dwExpected, 1)) << std::hex << dwPixel << " expected " << l.dwExpected;
    }

    // Another device: the texture goes with the old one and its bytes come off again.
    m_pManager->SetDevice(nullptr);
    EXPECT_EQ(GetNormalizationCubeMap(), nullptr);
    // Back to the count from the start of the test, so the cube map's bytes were subtracted in
    // full.
    EXPECT_EQ(m_pManager->GetCreatedTextureBytes(), dwCreatedBytes);
    m_pManager->SetDevice(m_pDevice);
    // With the device back, applying a pass of an existing material must be enough to make the map
    // available again.
    ASSERT_EQ(first.ApplyPass(m_pDevice, 0), S_OK);
    EXPECT_NE(GetNormalizationCubeMap(), nullptr);
}
