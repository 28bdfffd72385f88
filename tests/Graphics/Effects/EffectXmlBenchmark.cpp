// A frame of 200 materials drawn with passes loaded from documents shaped like the shipped
// fixed-function ones (diffuse; diffuse and alpha; diffuse and light; diffuse, projection and
// environment alpha in three passes), each pass applied inside PushStates/PopStates with a
// two-triangle draw, as the mesh renderer does; against the same records sent straight to the
// device, with what the brackets put back, so that every draw sees the same states and textures
// (checked on the recording device). On Wine's device the two paths run in alternating rounds;
// it prints per-path medians, the median of the paired per-round ratios with a sign test, process
// and thread CPU time, allocations, whether the cached path met its goal (exit code 0, else 2),
// device calls by kind, then load time per document against TinyXML's parse alone.
// Arguments: frames a round (20), rounds (41).
#include "BenchmarkArgs.h"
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
void FillVariables(Technique& technique, int iMaterial, const std::vector<IDirect3DTexture9*>& textures)
{
    D3DXMATRIX matrix;
    D3DXMatrixTranslation(&matrix, 0.01f * iMaterial, 0, 0);
    std::vector<std::string> names;
    for (const auto& entry : technique.GetVariables())
        names.push_back(entry.first);
    int iMap = 0;
    for (const std::string& strName : names)
    {
        if (strName.find("TransformMatrix") != std::string::npos)
            technique.SetVariable(strName, matrix);
        else if (strName.size() > 3 && strName.compare(strName.size() - 3, 3, "Map") == 0)
            technique.SetVariable(strName, static_cast<IDirect3DBaseTexture9*>(
                                               textures.empty() ? nullptr
                                                                : textures[size_t(iMaterial + iMap++) % textures.size()]));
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

// Small real textures, so that both paths sample what a material would.
std::vector<IDirect3DTexture9*> MakeTextures(IDirect3DDevice9* pDevice)
{
    std::vector<IDirect3DTexture9*> textures;
    for (DWORD i = 0; i < 4; ++i)
    {
        IDirect3DTexture9* pTexture = nullptr;
        if (FAILED(pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr)))
            continue;
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(pTexture->LockRect(0, &locked, nullptr, 0)))
        {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] =
                        0x80404040u + 0x00200000u * i + 0x1010u * DWORD(x + y);
            pTexture->UnlockRect(0);
        }
        textures.push_back(pTexture);
    }
    return textures;
}

struct TVertex
{
    float x, y, z, rhw, u, v;
};
const TVertex Quad[4] = {{0, 0, 0.5f, 1, 0, 0}, {8, 0, 0.5f, 1, 1, 0}, {0, 8, 0.5f, 1, 0, 1}, {8, 8, 0.5f, 1, 1, 1}};

// While set, every draw on it appends the states and textures the draw sees to g_drawStates.
CRecordingDevice* g_pWatchedDevice = nullptr;
std::vector<std::vector<DWORD>> g_drawStates;

void WatchDraw(const CRecordingDevice& device)
{
    std::vector<DWORD> seen(std::begin(device.m_renderStates), std::end(device.m_renderStates));
    for (const auto& stage : device.m_textureStates)
        seen.insert(seen.end(), std::begin(stage), std::end(stage));
    for (const auto& sampler : device.m_samplerStates)
        seen.insert(seen.end(), std::begin(sampler), std::end(sampler));
    for (IDirect3DBaseTexture9* pTexture : device.m_pTextures)
        seen.push_back(DWORD(reinterpret_cast<UINT_PTR>(pTexture)));
    seen.push_back(DWORD(reinterpret_cast<UINT_PTR>(device.m_pPixelShader)));
    g_drawStates.push_back(seen);
}

void Draw(IDirect3DDevice9* pDevice)
{
    if (g_pWatchedDevice)
        WatchDraw(*g_pWatchedDevice);
    pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, Quad, sizeof(TVertex));
}

// One device state: 'R' render state, 'T' stage state, 'S' sampler state.
struct TState
{
    char cKind;
    DWORD dwStage, dwType, dwValue;
};

void SendState(IDirect3DDevice9* pDevice, const TState& state)
{
    if (state.cKind == 'R')
        pDevice->SetRenderState(D3DRENDERSTATETYPE(state.dwType), state.dwValue);
    else if (state.cKind == 'T')
        pDevice->SetTextureStageState(state.dwStage, D3DTEXTURESTAGESTATETYPE(state.dwType), state.dwValue);
    else
        pDevice->SetSamplerState(state.dwStage, D3DSAMPLERSTATETYPE(state.dwType), state.dwValue);
}

DWORD ReadState(IDirect3DDevice9* pDevice, const TState& state)
{
    DWORD dwValue = 0;
    if (state.cKind == 'R')
        pDevice->GetRenderState(D3DRENDERSTATETYPE(state.dwType), &dwValue);
    else if (state.cKind == 'T')
        pDevice->GetTextureStageState(state.dwStage, D3DTEXTURESTAGESTATETYPE(state.dwType), &dwValue);
    else
        pDevice->GetSamplerState(state.dwStage, D3DSAMPLERSTATETYPE(state.dwType), &dwValue);
    return dwValue;
}

bool SameState(const TState& a, const TState& b)
{
    return a.cKind == b.cKind && a.dwStage == b.dwStage && a.dwType == b.dwType;
}

// The stage after the highest one a pass uses, which the pass disables (8 when none).
DWORD NextStage(const Pass& pass)
{
    int iHighest = -1;
    for (const auto& r : pass.GetTextureStageStates())
        iHighest = std::max(iHighest, int(r.dwStage));
    for (const auto& r : pass.GetSamplerStates())
        iHighest = std::max(iHighest, int(r.dwStage));
    for (const auto& r : pass.GetTextures())
        iHighest = std::max(iHighest, int(r.dwStage));
    return DWORD(iHighest + 1);
}

// Every state a pass leaves on the device before its draw, with the values its variables have now.
std::vector<TState> PassStates(const Pass& pass)
{
    std::vector<TState> states;
    for (const auto& r : pass.GetRenderStates())
        states.push_back({'R', 0, DWORD(r.state), r.pVariable->GetDWORD()});
    for (const auto& r : pass.GetTextureStageStates())
        states.push_back({'T', r.dwStage, r.dwState, r.pVariable->GetDWORD()});
    for (const auto& r : pass.GetSamplerStates())
        states.push_back({'S', r.dwStage, r.dwState, r.pVariable->GetDWORD()});
    const DWORD dwNext = NextStage(pass);
    if (dwNext < CDeviceManager::TextureStageCount)
    {
        states.push_back({'T', dwNext, DWORD(D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE)});
        states.push_back({'T', dwNext, DWORD(D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE)});
    }
    return states;
}

// A pass of the straight path: its records sent as they are, then what the bracket would put
// back (the states it changed from the frame's base that the next pass does not set itself), so
// that both paths draw every triangle with the same states and textures.
struct TStraightPass
{
    const Pass* pPass;
    DWORD dwNextStage;
    std::vector<TState> restores;
};

std::vector<TStraightPass> MakeStraightPasses(std::vector<Technique>& materials, IDirect3DDevice9* pBaseDevice)
{
    std::vector<TStraightPass> passes;
    std::vector<std::vector<TState>> states;
    for (Technique& technique : materials)
        for (int iPass = 0; iPass < technique.GetPassCount(); ++iPass)
        {
            passes.push_back({&technique.GetPass(iPass), NextStage(technique.GetPass(iPass)), {}});
            states.push_back(PassStates(technique.GetPass(iPass)));
        }
    for (size_t i = 0; i < passes.size(); ++i)
        for (const TState& state : states[i])
        {
            const DWORD dwBase = ReadState(pBaseDevice, state);
            bool bNextSets = false;
            if (i + 1 < passes.size())
                for (const TState& next : states[i + 1])
                    bNextSets = bNextSets || SameState(next, state);
            if (state.dwValue != dwBase && !bNextSets)
                passes[i].restores.push_back({state.cKind, state.dwStage, state.dwType, dwBase});
        }
    return passes;
}

struct TFrameWork
{
    std::vector<Technique>* pMaterials;
    std::vector<TStraightPass>* pStraight;
};

void CachedFrame(TFrameWork& work, IDirect3DDevice9* pDevice)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    for (Technique& technique : *work.pMaterials)
        for (int iPass = 0; iPass < technique.GetPassCount(); ++iPass)
        {
            CStateBracket bracket(pManager);
            technique.ApplyPass(iPass);
            Draw(pDevice);
        }
}

// Through the cache but without brackets: what the cache costs apart from the restores (its
// draws see what earlier passes left, so it is counted, not timed against the others).
void UnbracketedFrame(TFrameWork& work, IDirect3DDevice9* pDevice)
{
    pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    for (Technique& technique : *work.pMaterials)
        for (int iPass = 0; iPass < technique.GetPassCount(); ++iPass)
        {
            technique.ApplyPass(iPass);
            Draw(pDevice);
        }
}

// The pass's records as they are, without cache or brackets, with the same stage cut-off,
// textures and pixel shader as the pass itself sends.
void SendStraight(const TStraightPass& straight, IDirect3DDevice9* pDevice)
{
    const Pass& pass = *straight.pPass;
    for (const auto& r : pass.GetRenderStates())
        pDevice->SetRenderState(r.state, r.pVariable->GetDWORD());
    for (const auto& r : pass.GetTextureStageStates())
        pDevice->SetTextureStageState(r.dwStage, D3DTEXTURESTAGESTATETYPE(r.dwState), r.pVariable->GetDWORD());
    for (const auto& r : pass.GetSamplerStates())
        pDevice->SetSamplerState(r.dwStage, D3DSAMPLERSTATETYPE(r.dwState), r.pVariable->GetDWORD());
    for (const auto& r : pass.GetTextures())
        pDevice->SetTexture(r.dwStage, r.pVariable->GetTexture());
    if (straight.dwNextStage < CDeviceManager::TextureStageCount)
    {
        pDevice->SetTextureStageState(straight.dwNextStage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pDevice->SetTextureStageState(straight.dwNextStage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        pDevice->SetTexture(straight.dwNextStage, nullptr);
    }
    for (const auto& r : pass.GetTransforms())
        pDevice->SetTransform(r.transform, r.pVariable->GetMatrixAddress());
    pDevice->SetPixelShader(nullptr);
}

void StraightFrame(TFrameWork& work, IDirect3DDevice9* pDevice)
{
    pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    for (const TStraightPass& straight : *work.pStraight)
    {
        SendStraight(straight, pDevice);
        Draw(pDevice);
        for (const TState& state : straight.restores)
            SendState(pDevice, state);
    }
}

typedef void (*FrameFunction)(TFrameWork&, IDirect3DDevice9*);

double Seconds(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

double Ticks(const FILETIME& t)
{
    return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
}

// User and kernel time of every thread of the process (Wine's command-stream thread among them), s.
double ProcessCpuSeconds()
{
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user))
        return 0;
    return Ticks(kernel) + Ticks(user);
}

// User and kernel time of the calling thread alone: the engine and Direct3D's front end, s.
double ThreadCpuSeconds()
{
    FILETIME creation, exit, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user))
        return 0;
    return Ticks(kernel) + Ticks(user);
}

// Waits until the device has carried out everything sent so far, so that a timing holds the
// work Wine's command-stream thread does for it.
void Finish(IDirect3DDevice9* pDevice)
{
    IDirect3DQuery9* pQuery = nullptr;
    if (FAILED(pDevice->CreateQuery(D3DQUERYTYPE_EVENT, &pQuery)) || !pQuery)
        return;
    pQuery->Issue(D3DISSUE_END);
    for (int i = 0; i < 10000000 && pQuery->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE; ++i)
        SwitchToThread();
    pQuery->Release();
}

// One path's share of a round: us a frame, wall, process CPU and this thread's CPU, and
// operator new blocks.
struct TSample
{
    double dWall, dCpu, dThreadCpu;
    unsigned uAllocations;
};

TSample TimeFrames(FrameFunction frame, TFrameWork& work, IDirect3DDevice9* pDevice, int iFrames)
{
    Finish(pDevice);
    const double dCpuStart = ProcessCpuSeconds(), dThreadStart = ThreadCpuSeconds();
    const unsigned uAllocations = GetAllocationCount();
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (int f = 0; f < iFrames; ++f)
    {
        pDevice->BeginScene();
        frame(work, pDevice);
        pDevice->EndScene();
    }
    Finish(pDevice);
    const double dWall = Seconds(start) * 1e6 / iFrames;
    const unsigned uAllocated = GetAllocationCount() - uAllocations;
    return {dWall, (ProcessCpuSeconds() - dCpuStart) * 1e6 / iFrames, (ThreadCpuSeconds() - dThreadStart) * 1e6 / iFrames,
            uAllocated};
}

double Quantile(std::vector<double> values, double dAt)
{
    std::sort(values.begin(), values.end());
    return values[size_t(dAt * double(values.size() - 1) + 0.5)];
}

struct TRounds
{
    std::vector<double> straightWall, cachedWall, wallRatios;
    double dStraightThread = 0, dCachedThread = 0, dStraightCpu = 0, dCachedCpu = 0;
    unsigned uStraightAllocations = 0, uCachedAllocations = 0;
};

// Rounds of both paths, the one going first changing each round, so that drift of Wine's speed
// falls on both alike; ratios are taken within a round.
TRounds RunRounds(TFrameWork& work, IDirect3DDevice9* pDevice, int iRounds, int iFrames)
{
    TRounds rounds;
    for (int iRound = 0; iRound < iRounds; ++iRound)
    {
        TSample straight, cached;
        if (iRound % 2 == 0)
        {
            straight = TimeFrames(StraightFrame, work, pDevice, iFrames);
            cached = TimeFrames(CachedFrame, work, pDevice, iFrames);
        }
        else
        {
            cached = TimeFrames(CachedFrame, work, pDevice, iFrames);
            straight = TimeFrames(StraightFrame, work, pDevice, iFrames);
        }
        rounds.straightWall.push_back(straight.dWall);
        rounds.cachedWall.push_back(cached.dWall);
        rounds.wallRatios.push_back(cached.dWall / straight.dWall);
        rounds.dStraightCpu += straight.dCpu / iRounds;
        rounds.dCachedCpu += cached.dCpu / iRounds;
        rounds.dStraightThread += straight.dThreadCpu / iRounds;
        rounds.dCachedThread += cached.dThreadCpu / iRounds;
        rounds.uStraightAllocations += straight.uAllocations;
        rounds.uCachedAllocations += cached.uAllocations;
    }
    return rounds;
}

// The least count of rounds out of iRounds that a fair coin reaches with chance 2.5% or less.
unsigned SignTestThreshold(unsigned uRounds)
{
    std::vector<double> chances(uRounds + 1, 0.0);
    chances[0] = 1.0;
    for (unsigned n = 0; n < uRounds; ++n)
        for (unsigned k = n + 2; k-- > 0;)
            chances[k] = 0.5 * (chances[k] + (k > 0 ? chances[k - 1] : 0.0));
    double dTail = 0;
    unsigned k = uRounds + 1;
    while (k > 0 && dTail + chances[k - 1] <= 0.025)
        dTail += chances[--k];
    return k;
}

void PrintRatios(const char* szWhat, const std::vector<double>& ratios)
{
    printf("  %s cached/straight, paired by round: median %.3f (quartiles %.3f-%.3f, range %.3f-%.3f)\n", szWhat,
           Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75), Quantile(ratios, 0),
           Quantile(ratios, 1));
}

// Prints the rounds and returns whether the cached path met the goal: no more time, no allocation.
bool ReportRounds(const TRounds& r, int iRounds, int iFrames)
{
    printf("on Wine's device, %d rounds of %d frames a path, order alternating, us a frame (median):\n", iRounds,
           iFrames);
    printf("  wall: straight %.1f, cached in brackets %.1f\n", Quantile(r.straightWall, 0.5),
           Quantile(r.cachedWall, 0.5));
    // Wine counts CPU time in 10 ms ticks, too coarse for one round: means over all rounds.
    printf("  process CPU (all threads), mean: straight %.1f, cached in brackets %.1f (%.3f)\n", r.dStraightCpu,
           r.dCachedCpu, r.dCachedCpu / r.dStraightCpu);
    printf("  of it on this thread (engine and Direct3D's front end), mean: straight %.1f, cached %.1f (%.3f)\n",
           r.dStraightThread, r.dCachedThread, r.dCachedThread / r.dStraightThread);
    PrintRatios("wall", r.wallRatios);
    const auto Slower = [](const std::vector<double>& ratios) {
        return unsigned(std::count_if(ratios.begin(), ratios.end(), [](double d) { return d > 1.0; }));
    };
    const unsigned uSlower = Slower(r.wallRatios), uBeyondChance = SignTestThreshold(unsigned(iRounds));
    printf("  rounds with the cached path slower in wall time: %u of %d (%u or more would be beyond chance at 5%%)\n",
           uSlower, iRounds, uBeyondChance);
    const double dFrames = double(iRounds) * iFrames;
    printf("  operator new blocks a frame: straight %.2f, cached %.2f\n", r.uStraightAllocations / dFrames,
           r.uCachedAllocations / dFrames);
    const bool bWall = Quantile(r.wallRatios, 0.5) <= 1.0, bCpu = r.dCachedCpu <= r.dStraightCpu;
    const bool bNone = r.uCachedAllocations == 0, bMet = bWall && bCpu && bNone;
    const char* szTime = bWall && bCpu               ? "no slower in wall or CPU time"
                         : uSlower >= uBeyondChance ? "SLOWER, beyond chance"
                                                     : "slower by the median, but within noise (not beyond chance)";
    printf("GOAL %s: cached path %s, %s\n", bMet ? "MET" : "NOT MET", szTime,
           bNone ? "allocates nothing" : "ALLOCATES");
    return bMet;
}

// What every draw of a frame sees on the recording device, after a frame that fills the cache.
std::vector<std::vector<DWORD>> WatchFrame(FrameFunction frame, TFrameWork& work)
{
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    frame(work, &device);
    g_drawStates.clear();
    g_pWatchedDevice = &device;
    frame(work, &device);
    g_pWatchedDevice = nullptr;
    CDeviceManager::GetInstance()->SetDevice(nullptr);
    return std::move(g_drawStates);
}

// Whether both paths draw every triangle with the same states, textures and pixel shader, so
// that the timings differ by state handling alone.
bool CheckSameDraws(TFrameWork& work)
{
    const std::vector<std::vector<DWORD>> straight = WatchFrame(StraightFrame, work);
    const std::vector<std::vector<DWORD>> cached = WatchFrame(CachedFrame, work);
    size_t uFirst = 0;
    while (uFirst < straight.size() && uFirst < cached.size() && straight[uFirst] == cached[uFirst])
        ++uFirst;
    const bool bSame = straight.size() == cached.size() && uFirst == straight.size();
    if (bSame)
        printf("both paths draw all %u passes with the same states, textures and pixel shader\n",
               unsigned(straight.size()));
    else
        printf("THE PATHS DRAW DIFFERENTLY: %u and %u draws, first difference at draw %u\n",
               unsigned(straight.size()), unsigned(cached.size()), unsigned(uFirst));
    return bSame;
}

// Device calls of one frame, after one that fills the cache, on the recording device.
void PrintCounts(const char* szWhat, FrameFunction frame, TFrameWork& work)
{
    CRecordingDevice device;
    CDeviceManager::GetInstance()->SetDevice(&device);
    frame(work, &device);
    device.ClearCounts();
    const unsigned uAllocations = GetAllocationCount();
    frame(work, &device);
    const unsigned uAllocated = GetAllocationCount() - uAllocations;
    const auto Count = [&](char c) { return unsigned(std::count(device.m_callOrder.begin(), device.m_callOrder.end(), c)); };
    printf("%-20s render %5u  stage %5u  sampler %5u  texture %4u  transform %4u  pixel shader %4u  draws %4u"
           "  allocations %u\n",
           szWhat, device.m_uRenderStateSets, device.m_uTextureStageSets, device.m_uSamplerSets, Count('X'),
           Count('M'), Count('P'), device.m_uDraws, uAllocated);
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
    const bool bShort = IsShortRun(argc, argv);
    const int iFrames = bShort ? 2 : argc > 1 ? atoi(argv[1]) : 20;
    const int iRounds = bShort ? 3 : argc > 2 ? atoi(argv[2]) : 41;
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
    bool bMet = false, bSameDraws = false;
    {
        CWineRenderDevice wine;
        IDirect3DDevice9* pDevice = wine.Get();
        if (!pDevice)
        {
            printf("no Direct3D 9 device\n");
            return 0;
        }
        const std::vector<IDirect3DTexture9*> textures = MakeTextures(pDevice);
        std::vector<Technique> materials;
        int iPasses = 0;
        for (int m = 0; m < 200; ++m)
        {
            materials.push_back(effects[size_t(m) % effects.size()].GetTechnique(0));
            FillVariables(materials.back(), m, textures);
            iPasses += materials.back().GetPassCount();
        }
        printf("200 materials, %d passes a frame, %u textures\n", iPasses, unsigned(textures.size()));
        // A cached frame leaves the device in the frame's base state, which the straight path
        // restores to as the brackets do.
        std::vector<TStraightPass> straight;
        TFrameWork work = {&materials, &straight};
        TimeFrames(CachedFrame, work, pDevice, 1);
        straight = MakeStraightPasses(materials, pDevice);
        TimeFrames(StraightFrame, work, pDevice, 3);
        TimeFrames(CachedFrame, work, pDevice, 3);
        bSameDraws = CheckSameDraws(work);
        CDeviceManager::GetInstance()->SetDevice(pDevice);
        bMet = bSameDraws && ReportRounds(RunRounds(work, pDevice, iRounds, iFrames), iRounds, iFrames);

        printf("\ndevice calls a frame (after the first):\n");
        PrintCounts("straight", StraightFrame, work);
        PrintCounts("cached in brackets", CachedFrame, work);
        PrintCounts("cached, no brackets", UnbracketedFrame, work);
        CDeviceManager::GetInstance()->SetDevice(pDevice);
        for (IDirect3DTexture9* pTexture : textures)
            pTexture->Release();
    }
    TimeLoads(documents, bShort ? 20 : 2000);
    // The short form judges no time: only that both paths draw alike.
    return (bShort ? bSameDraws : bMet) ? 0 : 2;
}
