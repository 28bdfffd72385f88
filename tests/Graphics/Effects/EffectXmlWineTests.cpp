// A pass read from a document drawn on Wine's device: the texture factor from a variable,
// selected by stage 0 and blended over the cleared target by its alpha.
#include "Graphics/Effects/EffectXmlLoad.h"
#include "Graphics/WineDeviceTest.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Alpha is selected from the factor as well as colour, because SrcAlpha and InvSrcAlpha blend by
// the alpha that stage 0 puts out.
const char* const BlendDocument = R"(<Effect><Name>Blend</Name><Technique><Name>T</Name><Pass>
  <RenderState State="CullMode" Value="None"/>
  <RenderState State="ZEnable" Value="False"/>
  <RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
  <RenderState State="AlphaBlendEnable" Value="True"/>
  <RenderState State="SrcBlend" Value="SrcAlpha"/>
  <RenderState State="DestBlend" Value="InvSrcAlpha"/>
  <Stage>
    <TextureStageState State="ColorOp" Value="SelectArg1"/>
    <TextureStageState State="ColorArg1" Value="TFactor"/>
    <TextureStageState State="AlphaOp" Value="SelectArg1"/>
    <TextureStageState State="AlphaArg1" Value="TFactor"/>
  </Stage>
</Pass></Technique></Effect>)";

// Shifts 24, 16, 8 and 0 pick alpha, red, green and blue. The result is signed so that differences
// can be negative.
int Channel(DWORD dwColour, int iShift)
{
    return int((dwColour >> iShift) & 0xFF);
}

typedef WineDeviceTest EffectXmlWineTest;
} // namespace

TEST_F(EffectXmlWineTest, ATextureFactorFromAVariableBlendsOverTheTarget)
{
    TEffectLoad load;
    LoadEffectText(BlendDocument, load);
    ASSERT_TRUE(load.bResult);
    ASSERT_TRUE(load.messages.empty()) << load.messages[0];
    Technique& technique = load.effect.GetTechnique(0);
    // Alpha 0x80 is 128 / 255, about 0.502. Red becomes 255 * 0.502 + 32 * 0.498, about 144; green
    // and blue have no source part and keep about 32 and 64 of the target.
    const DWORD dwFactor = 0x80FF0000, dwTarget = 0x00204080;
    technique.SetVariable("TextureFactor", dwFactor);

    struct TVertex
    {
        // With rhw the positions are already in pixels, so no matrix has to be set.
        float x, y, z, rhw;
    } quad[4] = {{0, 0, 0.5f, 1}, {64, 0, 0.5f, 1}, {0, 64, 0.5f, 1}, {64, 64, 0.5f, 1}};
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, dwTarget, 1.0f, 0), D3D_OK);
    m_pDevice->BeginScene();
    technique.ApplyPass(0);
    // Set after the pass and before the draw, since the document names no vertex format.
    m_pDevice->SetFVF(D3DFVF_XYZRHW);
    m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex));
    m_pDevice->EndScene();
    const DWORD dwPixel = BackBufferPixel(32, 32);

    const double dAlpha = Channel(dwFactor, 24) / 255.0;
    for (int iShift : {16, 8, 0})
    {
        const double dExpected = Channel(dwFactor, iShift) * dAlpha + Channel(dwTarget, iShift) * (1 - dAlpha);
        // One step of tolerance leaves room for rounding in the 8-bit blend.
        EXPECT_LE(std::fabs(Channel(dwPixel, iShift) - dExpected), 1.0) << std::hex << dwPixel << ", shift " << std::dec
                                                                         << iShift;
    }
}
