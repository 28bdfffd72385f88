// The cost of shader constants in a frame: 300 materials whose pass has the constants of the
// bump-omni effect (21 vertex registers from four matrices, three vectors and two literals, and 3
// pixel registers), three of the matrices written anew for every object as the material does,
// and ten skinned objects that add a 30-bone 4x3 palette (90 registers), each object one small
// draw; beside the same frame drawn by the same shaders from a document without constants. Both
// frames run on Wine's device in alternating rounds (median time a frame); the device calls and
// registers of one frame are counted on the recording device.
// Arguments: frames a round (20), rounds (21).
#include "BenchmarkArgs.h"
#include "Graphics/Effects/EffectXmlLoader.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
// Compares two versions of one frame, with and without shader constants, and reports the
// difference as the cost of the constants. CFrame loads its effect documents, gives every object
// its own technique copy and, on each Draw, writes the changing matrices before it applies the
// pass. The main function first counts calls on the recording device, then warms up both frames on
// the real device and times them in turns. Techniques create their shaders while loading, so a
// device has to be set before a CFrame is built and has to outlive it.
const int MaterialCount = 300;
// These come on top of MaterialCount: a frame has 310 objects, and indices 300 to 309 are the
// skinned ones.
const int SkinnedCount = 10;
// Has to agree with the ArraySize in Palette; three rows a bone give the 90 vectors of m_bones.
const int BoneCount = 30;

// The entries carry no register number, so their order matters: the shaders expect the first
// matrix at c0 and the diffuse colour at pixel register c1. Four matrices of 4 registers plus five
// vectors give the 21 vertex registers.
const char* const Constants = R"~(
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldMatrix"/>
  <VertexShaderConstant Type="Float4" Value="Variable:LightPosition"/>
  <VertexShaderConstant Type="Float4" Value="Variable:EyePosition"/>
  <VertexShaderConstant Type="Float4" Value="Variable:LightRangeValues"/>
  <VertexShaderConstant Type="Matrix" Value="Variable:InverseTransposeWorldMatrix"/>
  <VertexShaderConstant Type="Float4" Value="(0.5, 0.5, 0.5, 0.25)"/>
  <VertexShaderConstant Type="Matrix" Value="Variable:DiffuseTransformMatrix"/>
  <VertexShaderConstant Type="Float4" Value="(0, 0, 1, 0)"/>
  <PixelShaderConstant Type="Float4" Value="Variable:LightMaterialAmbient"/>
  <PixelShaderConstant Type="Float4" Value="Variable:LightMaterialDiffuse"/>
  <PixelShaderConstant Type="Float4" Value="Variable:LightMaterialSpecular"/>)~";

const char* const Palette = R"~(
  <VertexShaderConstant Type="MatrixArray4x3" ArraySize="30" Value="Variable:Bones"/>)~";

// The vertex shader reads c0 to c3 and the pixel shader c1. The other constants, the palette among
// them, are uploaded but not read, so they add upload cost and no shading work.
const char* const Shaders = R"~(
  <RenderState State="CullMode" Value="None"/>
  <RenderState State="ZEnable" Value="False"/>
  <VertexShader>
    <Declaration><Stream><Register Number="0" Type="Float3" Semantics="Position"/></Stream></Declaration>
    <Code><![CDATA[vs.1.1
dcl_position v0
m4x4 oPos, v0, c0
]]></Code>
  </VertexShader>
  <PixelShader><Code><![CDATA[ps.1.1
mov r0, c1
]]></Code></PixelShader>)~";

// The palette is added only together with the constants, so without them the skinned and the plain
// document are the same text.
std::string Document(bool bConstants, bool bPalette)
{
    return std::string("<Effect><Name>BasicDiffuseBumpOmni</Name><Technique><Name>OmniPass</Name><Pass>") +
           (bConstants ? Constants : "") + (bConstants && bPalette ? Palette : "") + Shaders +
           "</Pass></Technique></Effect>";
}

// Returns a copy because the effect ends with this function. If loading yields no technique the
// result is an empty one, which CFrame::IsComplete then detects by its pass count.
Technique LoadTechnique(const std::string& strText)
{
    EffectXmlLoader loader;
    Effect effect;
    loader.LoadFromText(strText.data(), strText.size(), &effect);
    for (const std::string& strMessage : loader.GetMessages())
        printf("load: %s", strMessage.c_str());
    return effect.GetTechniqueCount() > 0 ? effect.GetTechnique(0) : Technique();
}

// One object: its material's technique copy and the matrices written for it every frame.
struct TObject
{
    // A copy for each object, so that writing one object's matrices leaves the values of the
    // others alone.
    Technique technique;
    D3DXMATRIX world;
};

// The objects of one frame and the palette the skinned ones read.
class CFrame
{
public:
    CFrame(bool bConstants) : m_bones(size_t(BoneCount) * 3, D3DXVECTOR4(1, 0, 0, 0))
    {
        const Technique plain = LoadTechnique(Document(bConstants, false));
        const Technique skinned = LoadTechnique(Document(bConstants, true));
        for (int i = 0; i < MaterialCount + SkinnedCount; ++i)
        {
            TObject object = {i < MaterialCount ? plain : skinned, D3DXMATRIX()};
            // Small offsets that differ between neighbours, so successive objects have different
            // matrices: object 20 is moved by 0.03 and 0.07. The pairs repeat after 17 times 13,
            // or 221, objects.
            D3DXMatrixTranslation(&object.world, float(i % 17) * 0.01f, float(i % 13) * 0.01f, 0);
            if (bConstants)
                BindFixed(object.technique, i >= MaterialCount);
            m_objects.push_back(object);
        }
        m_bConstants = bConstants;
    }

    // The object list is never empty, so looking at its first entry is valid.
    bool IsComplete() const { return m_objects.front().technique.GetPassCount() == 1; }

    void Draw(IDirect3DDevice9* pDevice)
    {
        // Positions only, 12 bytes a vertex, as the declaration in Shaders asks. The triangle is
        // tiny to keep the share of rasterizing low.
        static const float triangle[3][3] = {{0, 0, 0.5f}, {0.01f, 0, 0.5f}, {0, 0.01f, 0.5f}};
        pDevice->BeginScene();
        for (TObject& object : m_objects)
        {
            // Must come before ApplyPass, which reads the variables as they are at that moment.
            if (m_bConstants)
                WriteMatrices(object);
            object.technique.ApplyPass(0);
            pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(triangle[0]));
        }
        pDevice->EndScene();
    }

private:
    // Values set once while the frame is built; Draw does not write them again.
    void BindFixed(Technique& technique, bool bSkinned)
    {
        technique.SetVariable("LightPosition", D3DXVECTOR4(1, 2, 3, 1));
        technique.SetVariable("EyePosition", D3DXVECTOR4(0, 0, -5, 1));
        technique.SetVariable("LightRangeValues", D3DXVECTOR4(10, 0.1f, 0, 0));
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        technique.SetVariable("DiffuseTransformMatrix", identity);
        technique.SetVariable("LightMaterialAmbient", D3DXVECTOR4(0.1f, 0.1f, 0.1f, 1));
        technique.SetVariable("LightMaterialDiffuse", D3DXVECTOR4(0, 1, 0, 1));
        technique.SetVariable("LightMaterialSpecular", D3DXVECTOR4(1, 1, 1, 1));
        if (bSkinned)
            technique.SetVariable("Bones", m_bones.data(), unsigned(m_bones.size()));
    }

    // The three matrices that change per object, transposed for the registers.
    static void WriteMatrices(TObject& object)
    {
        D3DXMATRIX transposed, inverse;
        D3DXMatrixTranspose(&transposed, &object.world);
        // There is no camera here, so the world matrix also serves as the combined matrix and the
        // vertices land directly in clip space.
        object.technique.SetVariable("WorldViewProjectionMatrix", transposed);
        object.technique.SetVariable("WorldMatrix", transposed);
        D3DXMatrixInverse(&inverse, nullptr, &object.world);
        // Passed without a transpose: the shader matrix would be the transposed inverse, and
        // transposing that for the registers gives the plain inverse again.
        object.technique.SetVariable("InverseTransposeWorldMatrix", inverse);
    }

    std::vector<D3DXVECTOR4> m_bones;
    std::vector<TObject> m_objects;
    bool m_bConstants = false;
};

double Seconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// Microseconds a frame over iFrames frames, waiting for the device at the end.
double TimeFrames(CFrame& frame, IDirect3DDevice9* pDevice, int iFrames)
{
    const double dStart = Seconds();
    for (int i = 0; i < iFrames; ++i)
    {
        frame.Draw(pDevice);
        pDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }
    return (Seconds() - dStart) * 1e6 / iFrames;
}

// Takes its list by value because sorting reorders it. The list must not be empty; 21 values give
// the eleventh, and an even number gives the upper of the two middle ones.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void CountOnRecordingDevice()
{
    for (bool bConstants : {true, false})
    {
        CRecordingDevice device;
        CDeviceManager::GetInstance()->SetDevice(&device);
        {
            // The inner block ends the frame, and with it the techniques and their shader
            // references, before the device is taken from the manager and destroyed.
            CFrame frame(bConstants);
            frame.Draw(&device); // the first frame sets the states the cache then holds
            device.ClearCounts();
            device.m_constantCalls.clear();
            device.m_callOrder.clear();
            frame.Draw(&device);
            unsigned uRegisters = 0;
            // For scale, 310 objects with 24 registers each and ten palettes of 90 come to 8340
            // registers.
            for (const CRecordingDevice::TConstantCall& call : device.m_constantCalls)
                uRegisters += call.uCount;
            printf("%-17s a frame: %zu device calls of the passes, %zu of them constant uploads, %u registers\n",
                   bConstants ? "with constants" : "without constants", device.m_callOrder.size(),
                   device.m_constantCalls.size(), uRegisters);
        }
        CDeviceManager::GetInstance()->SetDevice(nullptr);
    }
}
} // namespace

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    // Text that is no number reads as 0 and is raised to 1, so there is always a frame to divide
    // by and a round to take the median of.
    const int iFrames = bShort ? 2 : argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const int iRounds = bShort ? 2 : argc > 2 ? std::max(1, atoi(argv[2])) : 21;
    printf("%d materials of 21 vertex and 3 pixel registers, %d of them with a %d-bone 4x3 palette too\n",
           MaterialCount + SkinnedCount, SkinnedCount, BoneCount);
    CountOnRecordingDevice();

    // Declared before the frames, so it is destroyed after them.
    CWineRenderDevice device(256, 256);
    IDirect3DDevice9* pDevice = device.Get();
    if (!pDevice)
    {
        printf("no Direct3D 9 device\n");
        return 1;
    }
    CFrame withConstants(true), withoutConstants(false);
    if (!withConstants.IsComplete() || !withoutConstants.IsComplete())
    {
        printf("the shaders were not created\n");
        return 1;
    }
    // The first runs are not recorded; they take one-time costs out of the measured rounds.
    TimeFrames(withConstants, pDevice, iFrames);
    TimeFrames(withoutConstants, pDevice, iFrames);
    std::vector<double> with, without;
    for (int iRound = 0; iRound < iRounds; ++iRound)
    {
        // Both frames run once in every round, and the one that goes first changes each time, so a
        // slow drift of the machine or an effect of the order falls on both alike.
        const bool bWithFirst = iRound % 2 == 0;
        (bWithFirst ? with : without)
            .push_back(TimeFrames(bWithFirst ? withConstants : withoutConstants, pDevice, iFrames));
        (bWithFirst ? without : with)
            .push_back(TimeFrames(bWithFirst ? withoutConstants : withConstants, pDevice, iFrames));
    }
    const double dWith = Median(with), dWithout = Median(without);
    printf("on Wine's device, %d rounds of %d frames, us a frame (median): with constants %.0f, without %.0f\n",
           iRounds, iFrames, dWith, dWithout);
    // The share is taken from the frame with constants: 5000 us against 4000 us would print 20.0%
    // and 3.23 us for each of the 310 objects.
    printf("the constants' share of the frame: %.1f%% (%.2f us an object)\n", 100.0 * (dWith - dWithout) / dWith,
           (dWith - dWithout) / (MaterialCount + SkinnedCount));
    return 0;
}
