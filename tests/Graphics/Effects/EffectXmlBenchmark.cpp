// A frame of 200 materials drawn with passes loaded from documents shaped like the shipped
// fixed-function ones (diffuse; diffuse and alpha; diffuse and light; diffuse, projection and
// environment alpha in three passes), each pass applied inside PushStates/PopStates with a
// two-triangle draw, as the mesh renderer does; against the same records sent straight to the
// device. Prints time on Wine's device, device calls by kind (counted on the recording device)
// and allocations a frame; then load time per document against TinyXML's parse alone.
#include "Engine/DeviceGuards.h"
#include "Engine/XmlGuard.h"
#include "Graphics/Effects/EffectXmlLoader.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Utils/LiveAllocations.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
// One stage: colour and alpha operations with their arguments and the map's variables.
std::string Stage(const char* szMap, const char* szColour, const char* szAlpha, const char* szCoordinates = nullptr,
                  bool bAddressing = true)
{
    const std::string strMap = szMap;
    std::string s = "<Stage>" + std::string(szColour) + szAlpha;
    if (szCoordinates)
        s += szCoordinates;
    else
        s += "<TextureStageState State='TexCoordIndex' Value='Variable:" + strMap + "TexCoordIndex'/>"
             "<TextureStageState State='TextureTransformFlags' Value='Variable:" + strMap + "TransformFlags'/>";
    if (bAddressing)
        s += "<SamplerState State='AddressU' Value='Variable:" + strMap + "AddressU'/>"
             "<SamplerState State='AddressV' Value='Variable:" + strMap + "AddressV'/>";
    return s + "<Texture Value='Variable:" + strMap + "Map'/></Stage>";
}

std::string Ops(const char* szKind, const char* szOp, const char* szArg1, const char* szArg2)
{
    std::string s = std::string("<TextureStageState State='") + szKind + "Op' Value='" + szOp + "'/>"
                    "<TextureStageState State='" + szKind + "Arg1' Value='" + szArg1 + "'/>";
    if (szArg2)
        s += std::string("<TextureStageState State='") + szKind + "Arg2' Value='" + szArg2 + "'/>";
    return s;
}

std::string Transforms(int iCount, const char* const* maps)
{
    std::string s;
    for (int i = 0; i < iCount; ++i)
        s += "<Transform State='Texture" + std::to_string(i) + "' Value='Variable:" + maps[i] + "TransformMatrix'/>";
    return s;
}

std::string Document(const char* szName, const std::string& strPasses)
{
    return "<?xml version='1.0'?>\n<Effect><Name>" + std::string(szName) +
           "</Name><Description>benchmark</Description><Technique><Name>First</Name>" + strPasses +
           "</Technique></Effect>\n";
}

const char* const FactorState = "<RenderState State='TextureFactor' Value='Variable:TextureFactor'/>";

std::vector<std::string> MakeDocuments()
{
    const char* const diffuseAlpha[] = {"Diffuse", "Alpha"};
    const char* const diffuseLight[] = {"Diffuse", "Light"};
    const char* const environment[] = {"Environment", "EnvironmentAlpha"};
    const char* const projection[] = {"Projection"};
    const std::string strDiffuse = Stage("Diffuse", Ops("Color", "Modulate", "Texture", "Current").c_str(),
                                         Ops("Alpha", "Modulate", "Texture", "TFactor").c_str());
    const std::string strCameraReflection = "<TextureStageState State='TexCoordIndex' Value='CameraSpaceReflectionVector'/>"
                                            "<TextureStageState State='TextureTransformFlags' Value='Count3'/>";
    const std::string strCameraPosition = "<TextureStageState State='TexCoordIndex' Value='CameraSpacePosition'/>"
                                          "<TextureStageState State='TextureTransformFlags' Value='Count2'/>"
                                          "<SamplerState State='AddressU' Value='Wrap'/>"
                                          "<SamplerState State='AddressV' Value='Wrap'/>"
                                          "<SamplerState State='AddressW' Value='Wrap'/>";
    std::vector<std::string> documents;
    documents.push_back(Document("BasicDiffuse", "<Pass>" + std::string(FactorState) + strDiffuse +
                                                     Transforms(1, diffuseAlpha) + "</Pass>"));
    documents.push_back(Document(
        "BasicDiffuseAlpha", "<Pass>" + std::string(FactorState) + strDiffuse +
                                 Stage("Alpha", Ops("Color", "SelectArg1", "Current", nullptr).c_str(),
                                       Ops("Alpha", "Modulate", "Texture", "Current").c_str()) +
                                 Transforms(2, diffuseAlpha) + "</Pass>"));
    documents.push_back(Document(
        "BasicDiffuseLight", "<Pass>" + std::string(FactorState) + strDiffuse +
                                 Stage("Light", Ops("Color", "Modulate2x", "Texture", "Current").c_str(),
                                       Ops("Alpha", "SelectArg1", "Current", nullptr).c_str()) +
                                 Transforms(2, diffuseLight) + "</Pass>"));
    const std::string strBlend = "<RenderState State='AlphaBlendEnable' Value='True'/>"
                                 "<RenderState State='SrcBlend' Value='DestColor'/>"
                                 "<RenderState State='DestBlend' Value='SrcColor'/>";
    documents.push_back(Document(
        "BasicDiffuseProjectionEnvironmentAlpha",
        "<Pass>" +
            Stage("Diffuse", Ops("Color", "Modulate", "Texture", "Current").c_str(),
                  Ops("Alpha", "SelectArg1", "Texture", nullptr).c_str(), nullptr, false) +
            Transforms(1, diffuseAlpha) + "</Pass><Pass><RenderState State='TextureFactor' Value='0x80808080'/>" +
            strBlend + "<RenderState State='DepthBias' Value='-0.0000003'/>" +
            Stage("Environment", Ops("Color", "SelectArg1", "Texture", nullptr).c_str(),
                  Ops("Alpha", "SelectArg1", "Texture", nullptr).c_str(), strCameraReflection.c_str(), false) +
            Stage("EnvironmentAlpha", Ops("Color", "BlendTextureAlpha", "Current", "TFactor").c_str(),
                  Ops("Alpha", "SelectArg1", "Current", nullptr).c_str(), nullptr, false) +
            Transforms(2, environment) + "</Pass><Pass>" + strBlend +
            "<RenderState State='DepthBias' Value='-0.0000006'/>" +
            Stage("Projection", Ops("Color", "SelectArg1", "Texture", nullptr).c_str(),
                  Ops("Alpha", "SelectArg1", "Current", nullptr).c_str(), strCameraPosition.c_str(), false) +
            Transforms(1, projection) + "</Pass>"));
    return documents;
}

// Gives every variable of the technique a value of its kind, as a material's bindings would.
void FillVariables(Technique& technique, int iMaterial)
{
    D3DXMATRIX matrix;
    D3DXMatrixTranslation(&matrix, 0.01f * iMaterial, 0, 0);
    std::vector<std::string> names;
    for (const auto& entry : technique.GetVariables())
        names.push_back(entry.first);
    for (const std::string& strName : names)
    {
        if (strName.find("TransformMatrix") != std::string::npos)
            technique.SetVariable(strName, matrix);
        else if (strName.size() > 3 && strName.compare(strName.size() - 3, 3, "Map") == 0)
            technique.SetVariable(strName, static_cast<IDirect3DBaseTexture9*>(nullptr));
        else if (strName == "TextureFactor")
            technique.SetVariable(strName, DWORD(0x80FFFFFF - iMaterial));
        else if (strName.find("Address") != std::string::npos)
            technique.SetVariable(strName, DWORD(D3DTADDRESS_WRAP + iMaterial % 2));
        else if (strName.find("TexCoordIndex") != std::string::npos)
            technique.SetVariable(strName, DWORD(0));
        else
            technique.SetVariable(strName, DWORD(D3DTTFF_DISABLE));
    }
}

struct TVertex
{
    float x, y, z, rhw, u, v;
};
const TVertex Quad[4] = {{0, 0, 0.5f, 1, 0, 0}, {8, 0, 0.5f, 1, 1, 0}, {0, 8, 0.5f, 1, 0, 1}, {8, 8, 0.5f, 1, 1, 1}};

void Draw(IDirect3DDevice9* pDevice)
{
    pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, Quad, sizeof(TVertex));
}

void CachedFrame(std::vector<Technique>& materials, IDirect3DDevice9* pDevice)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    for (Technique& technique : materials)
        for (int iPass = 0; iPass < technique.GetPassCount(); ++iPass)
        {
            CStateBracket bracket(pManager);
            technique.ApplyPass(iPass);
            Draw(pDevice);
        }
}

// Through the cache but without brackets: what the cache costs apart from the restores.
void UnbracketedFrame(std::vector<Technique>& materials, IDirect3DDevice9* pDevice)
{
    pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    for (Technique& technique : materials)
        for (int iPass = 0; iPass < technique.GetPassCount(); ++iPass)
        {
            technique.ApplyPass(iPass);
            Draw(pDevice);
        }
}

// The pass's records as they are, without cache or brackets.
void SendStraight(const Pass& pass, IDirect3DDevice9* pDevice)
{
    for (const auto& r : pass.GetRenderStates())
        pDevice->SetRenderState(r.state, r.pVariable->GetDWORD());
    for (const auto& r : pass.GetTextureStageStates())
        pDevice->SetTextureStageState(r.dwStage, D3DTEXTURESTAGESTATETYPE(r.dwState), r.pVariable->GetDWORD());
    for (const auto& r : pass.GetSamplerStates())
        pDevice->SetSamplerState(r.dwStage, D3DSAMPLERSTATETYPE(r.dwState), r.pVariable->GetDWORD());
    for (const auto& r : pass.GetTextures())
        pDevice->SetTexture(r.dwStage, r.pVariable->GetTexture());
    for (const auto& r : pass.GetTransforms())
        pDevice->SetTransform(r.transform, r.pVariable->GetMatrixAddress());
    pDevice->SetPixelShader(nullptr);
}

void StraightFrame(std::vector<Technique>& materials, IDirect3DDevice9* pDevice)
{
    pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    for (Technique& technique : materials)
        for (int iPass = 0; iPass < technique.GetPassCount(); ++iPass)
        {
            SendStraight(technique.GetPass(iPass), pDevice);
            Draw(pDevice);
        }
}

typedef void (*FrameFunction)(std::vector<Technique>&, IDirect3DDevice9*);

double Seconds(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

double TimeFrames(FrameFunction frame, std::vector<Technique>& materials, IDirect3DDevice9* pDevice, int iFrames)
{
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (int f = 0; f < iFrames; ++f)
    {
        pDevice->BeginScene();
        frame(materials, pDevice);
        pDevice->EndScene();
    }
    return Seconds(start) * 1e6 / iFrames;
}

void PrintCounts(const char* szWhat, FrameFunction frame, std::vector<Technique>& materials)
{
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    frame(materials, &device); // the first frame fills the cache
    device.ClearCounts();
    device.m_textureCalls.clear();
    device.m_transformTypes.clear();
    const unsigned uAllocations = GetAllocationCount();
    frame(materials, &device);
    const unsigned uAllocated = GetAllocationCount() - uAllocations;
    printf("%-22s render %5u  stage %5u  sampler %5u  texture %5u  transform %5u  draws %4u  allocations %u\n",
           szWhat, device.m_uRenderStateSets, device.m_uTextureStageSets, device.m_uSamplerSets,
           unsigned(device.m_textureCalls.size()), unsigned(device.m_transformTypes.size()), device.m_uDraws,
           uAllocated);
    CDeviceManager::GetInstance()->SetDevice(nullptr);
}

void TimeLoads(const std::vector<std::string>& documents, int iLoads)
{
    printf("\nload time per document (%d loads each):\n", iLoads);
    for (const std::string& strDocument : documents)
    {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < iLoads; ++i)
        {
            TiXmlDocument document;
            document.Parse(MakeXmlParserText(strDocument.data(), strDocument.size()).c_str());
        }
        const double dParse = Seconds(start) * 1e6 / iLoads;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < iLoads; ++i)
        {
            Effect effect;
            EffectXmlLoader loader;
            loader.LoadFromText(strDocument.data(), strDocument.size(), &effect);
        }
        const double dLoad = Seconds(start) * 1e6 / iLoads;
        printf("  %5u bytes: TinyXML parse %7.1f us, whole load %7.1f us (%.2f times)\n",
               unsigned(strDocument.size()), dParse, dLoad, dLoad / dParse);
    }
}
} // namespace

int main(int argc, char** argv)
{
    const int iFrames = argc > 1 ? atoi(argv[1]) : 200;
    const std::vector<std::string> documents = MakeDocuments();
    std::vector<Effect> effects(documents.size());
    for (size_t i = 0; i < documents.size(); ++i)
    {
        EffectXmlLoader loader;
        if (!loader.LoadFromText(documents[i].data(), documents[i].size(), &effects[i]) ||
            !loader.GetMessages().empty())
        {
            printf("document %u did not load cleanly\n", unsigned(i));
            return 1;
        }
    }
    std::vector<Technique> materials;
    int iPasses = 0;
    for (int m = 0; m < 200; ++m)
    {
        materials.push_back(effects[size_t(m) % effects.size()].GetTechnique(0));
        FillVariables(materials.back(), m);
        iPasses += materials.back().GetPassCount();
    }
    printf("200 materials, %d passes a frame\n", iPasses);
    {
        CWineRenderDevice wine;
        IDirect3DDevice9* pDevice = wine.Get();
        if (!pDevice)
        {
            printf("no Direct3D 9 device\n");
            return 0;
        }
        // Alternating rounds, the best of each: Wine's timings drift from round to round.
        double dStraight = 1e30, dCached = 1e30, dUnbracketed = 1e30;
        for (int iRound = 0; iRound < 3; ++iRound)
        {
            dStraight = std::min(dStraight, TimeFrames(StraightFrame, materials, pDevice, iFrames));
            dCached = std::min(dCached, TimeFrames(CachedFrame, materials, pDevice, iFrames));
            dUnbracketed = std::min(dUnbracketed, TimeFrames(UnbracketedFrame, materials, pDevice, iFrames));
        }
        printf("on Wine's device, best of 3 rounds of %d frames, us a frame:\n", iFrames);
        printf("  straight %.1f, cached in brackets %.1f (%.2f), cached without brackets %.1f (%.2f)\n", dStraight,
               dCached, dCached / dStraight, dUnbracketed, dUnbracketed / dStraight);
    }
    printf("\ndevice calls a frame (after the first):\n");
    PrintCounts("straight", StraightFrame, materials);
    PrintCounts("cached in brackets", CachedFrame, materials);
    PrintCounts("cached, no brackets", UnbracketedFrame, materials);
    TimeLoads(documents, 2000);
    return 0;
}
