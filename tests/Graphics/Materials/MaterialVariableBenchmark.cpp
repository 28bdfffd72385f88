// What the standard variables cost a frame: 300 materials whose one pass reads the bump-omni set
// (world-view-projection, inverse world and world matrices, eye position, an 8-light position
// array, "TextureFactor", the normalisation cube map, "Time" and fog), each drawn with a world
// matrix of its own, refreshed and applied pass by pass in a state bracket, against a loop that
// computes the same values with D3DX and uploads them straight. On the recording device and on
// Wine's (through the forwarding device, which counts the calls). Prints times a frame and their
// median ratio (also over the frames of each order), device calls and constant uploads a frame,
// allocations after the first frame, then the cost of compiling a meta material cold, from the
// compiled-meta cache, and again after a coordinate set changed. Usage: MaterialVariableBenchmark
// [rounds] (frames, 300 unless given).
#include "Engine/DeviceManager.h"
#include "Engine/EffectManager.h"
#include "Engine/Light.h"
#include "Engine/LightSet.h"
#include "Engine/Material.h"
#include "Engine/NormalizationCubeMap.h"
#include "Engine/Timer.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Scene.pb.h"
#include "Utils/LiveAllocations.h"

#include <d3dx9.h>
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
const int MaterialCount = 300;
const int LightCount = 8;
const char* const s_szVertexCode = "vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c12";

std::string Constant(const char* szVariable, const char* szType, int iRegister, int iArraySize = 0)
{
    std::string strText = std::string("<VertexShaderConstant Type=\"") + szType + "\" Register=\"" +
                          std::to_string(iRegister) + "\" Value=\"Variable:" + szVariable + "\"";
    if (iArraySize)
        strText += " ArraySize=\"" + std::to_string(iArraySize) + "\"";
    return strText + "/>";
}

void AddEffects(CMaterialEffectScope& effects)
{
    const std::string strPass =
        std::string("<VertexShader><Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
                    "</Stream></Declaration><Code><![CDATA[") +
        s_szVertexCode + "]]></Code></VertexShader>" + Constant("WorldViewProjectionMatrix", "Matrix", 0) +
        Constant("InverseWorldMatrix", "Matrix", 4) + Constant("WorldMatrix", "Matrix", 8) +
        Constant("EyePosition", "Float4", 12) + Constant("LightPosition", "Float4Array", 13, LightCount) +
        Constant("FogParams", "Float4", 21) + Constant("Time", "Float4", 22) +
        "<RenderState State=\"TextureFactor\" Value=\"Variable:TextureFactor\"/>"
        "<Stage><Texture Value=\"Variable:Diffuse\"/></Stage>"
        "<Stage><Texture Value=\"Variable:NormalizationCubeMap\"/></Stage>";
    effects.Add("BasicBump", {"Diffuse", "Bump"}, OnePassTechnique("Bump", strPass));
    effects.AddText("MetaSet.xml", "<Effect><Name>MetaSet</Name><Condition><Texture>Light</Texture></Condition>\n"
                                   "<lua>print('<Technique><Name>Set' .. Variable.LightTexCoordIndex .. "
                                   "'</Name><Pass><VertexShader><Code><![CDATA[vs.1.1\\nmov oPos, v0]]></Code>"
                                   "</VertexShader></Pass></Technique>')</lua></Effect>");
}

ScenePack::Light LightMessage(int i)
{
    ScenePack::Light message;
    message.mutable_object()->set_name("Lamp" + std::to_string(i));
    message.set_type(ScenePack::Light::POINT);
    message.mutable_diffuse()->set_r(0.5f);
    message.set_attenconst(1.0f);
    message.set_range(10.0f + float(i));
    return message;
}

struct TScene
{
    std::vector<std::unique_ptr<Light>> lights;
    LightSet lightSet;
    std::vector<std::unique_ptr<Material>> materials;
    std::vector<D3DXMATRIX> worlds;
    D3DXMATRIX view, projection;
    IDirect3DBaseTexture9* pDiffuse = nullptr;
    CLocalTimer timer;

    void Build(IDirect3DBaseTexture9* pTexture)
    {
        pDiffuse = pTexture;
        for (int i = 0; i < LightCount; ++i)
        {
            lights.emplace_back(new Light(LightMessage(i)));
            lights.back()->Enable();
            lights.back()->SetLocalPosition(float(i), 2.0f, -3.0f);
            lights.back()->Update(nullptr);
            lightSet.Add(lights.back().get(), true);
        }
        lightSet.Apply();
        const D3DXVECTOR3 eye(0.0f, 1.0f, -8.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.0f, 1.0f, 100.0f);
        CDeviceManager* pManager = CDeviceManager::GetInstance();
        pManager->SetTransform(D3DTS_VIEW, &view);
        pManager->SetTransform(D3DTS_PROJECTION, &projection);
        for (int i = 0; i < MaterialCount; ++i)
        {
            D3DXMATRIX world;
            D3DXMatrixRotationYawPitchRoll(&world, 0.01f * float(i), 0.2f, 0.0f);
            world._41 = float(i % 20) - 10.0f;
            world._42 = float(i / 20) - 7.0f;
            worlds.push_back(world);
            materials.emplace_back(new Material());
            Material& material = *materials.back();
            material.SetName("M" + std::to_string(i));
            material.GetEffect().GetMap(MaterialEffect::SlotDiffuse)->AddTexture(pTexture);
            material.SetMapEnabled(MaterialEffect::SlotDiffuse, true);
            material.SetMapEnabled(MaterialEffect::SlotBump, true);
        }
    }
};

// A frame of the materials: the object's world matrix, then every pass in a bracket, drawn.
void MaterialFrame(IDirect3DDevice9* pDevice, TScene& scene)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    for (size_t m = 0; m < scene.materials.size(); ++m)
    {
        pManager->SetTransform(D3DTS_WORLD, &scene.worlds[m]);
        Material& material = *scene.materials[m];
        const int iPasses = material.GetPassCount();
        for (int i = 0; i < iPasses; ++i)
        {
            pManager->PushStates();
            material.ApplyPass(pDevice, i);
            pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            pManager->PopStates();
        }
    }
}

// The values of one material's set, computed with D3DX as a renderer without the material layer
// would.
struct TStraightValues
{
    D3DXMATRIX wvp, inverse, transposed;
    D3DXVECTOR4 eye, lights[LightCount], fog, time;

    void Compute(TScene& scene, const D3DXMATRIX& W)
    {
        CDeviceManager* pManager = CDeviceManager::GetInstance();
        D3DXMatrixMultiply(&wvp, &W, &scene.view);
        D3DXMatrixMultiply(&wvp, &wvp, &scene.projection);
        D3DXMatrixTranspose(&wvp, &wvp);
        D3DXMatrixInverse(&inverse, nullptr, &W);
        D3DXMatrixTranspose(&inverse, &inverse);
        D3DXMatrixTranspose(&transposed, &W);
        eye = D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f);
        for (int i = 0; i < LightCount; ++i)
        {
            const D3DXVECTOR3* pPosition = scene.lights[size_t(i)]->GetPosition();
            lights[i] = D3DXVECTOR4(pPosition->x, pPosition->y, pPosition->z, 1.0f);
        }
        float fFogStart, fFogEnd, fDensity;
        const DWORD dwStart = pManager->GetRenderState(D3DRS_FOGSTART), dwEnd = pManager->GetRenderState(D3DRS_FOGEND),
                    dwDensity = pManager->GetRenderState(D3DRS_FOGDENSITY);
        memcpy(&fFogStart, &dwStart, 4);
        memcpy(&fFogEnd, &dwEnd, 4);
        memcpy(&fDensity, &dwDensity, 4);
        fog = D3DXVECTOR4(float(pManager->GetRenderState(D3DRS_FOGVERTEXMODE)), fDensity, 1.0f / (fFogEnd - fFogStart),
                          fFogEnd);
        const float t = float(scene.timer.GetTime());
        time = D3DXVECTOR4(t, t, t, t);
    }
};

// The same values computed with D3DX and uploaded straight, with the same shader and textures.
void StraightFrame(IDirect3DDevice9* pDevice, TScene& scene, IDirect3DVertexShader9* pShader,
                   IDirect3DVertexDeclaration9* pDeclaration)
{
    TStraightValues v;
    for (size_t m = 0; m < scene.materials.size(); ++m)
    {
        pDevice->SetTransform(D3DTS_WORLD, &scene.worlds[m]);
        v.Compute(scene, scene.worlds[m]);
        // The calls the material's pass makes, in its order: colours, culling and the texture
        // factor, the stage textures (the third ends the cascade), the shaders with their
        // constants, and after the draw the two states the bracket puts back.
        pDevice->SetMaterial(&scene.materials[m]->GetD3DMaterial());
        pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        pDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000u);
        pDevice->SetTexture(0, scene.pDiffuse);
        pDevice->SetTexture(1, GetNormalizationCubeMap());
        pDevice->SetTexture(2, nullptr);
        pDevice->SetPixelShader(nullptr);
        pDevice->SetVertexShaderConstantF(0, &v.wvp._11, 4);
        pDevice->SetVertexShaderConstantF(4, &v.inverse._11, 4);
        pDevice->SetVertexShaderConstantF(8, &v.transposed._11, 4);
        pDevice->SetVertexShaderConstantF(12, &v.eye.x, 1);
        pDevice->SetVertexShaderConstantF(13, &v.lights[0].x, LightCount);
        pDevice->SetVertexShaderConstantF(21, &v.fog.x, 1);
        pDevice->SetVertexShaderConstantF(22, &v.time.x, 1);
        pDevice->SetVertexShader(pShader);
        pDevice->SetVertexDeclaration(pDeclaration);
        pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        pDevice->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
    }
}

// Where the materials' time goes, without draws or presents: the variable refresh alone (map
// and standard variables), also of objects that move every frame (no inverse kept from the frame
// before), the technique pass inside its bracket alone, a whole material pass, and a frame of
// each loop. Each pair of figures is timed in turns, each going first every other round, so that
// neither always finds the caches as the other left them.
void Breakdown(IDirect3DDevice9* pDevice, TScene& scene, IDirect3DVertexShader9* pShader,
               IDirect3DVertexDeclaration9* pDeclaration)
{
    const int iRounds = 20;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    typedef std::function<void(size_t m, int iRound)> TWork;
    // Microseconds a frame of each piece of work, a frame being one call for each material.
    auto inTurns = [&](const TWork& a, const TWork& b, double* pA, double* pB) {
        double dTotals[2] = {0.0, 0.0};
        for (int k = 0; k < iRounds; ++k)
            for (int iTurn = 0; iTurn < 2; ++iTurn)
            {
                const int iWork = (k + iTurn) % 2;
                const TWork& work = iWork == 0 ? a : b;
                const double dStart = Seconds();
                for (size_t m = 0; m < scene.materials.size(); ++m)
                    work(m, k);
                dTotals[iWork] += Seconds() - dStart;
            }
        *pA = dTotals[0] / iRounds * 1e6;
        *pB = dTotals[1] / iRounds * 1e6;
    };
    TStraightValues values;
    double dRefresh, dValues;
    inTurns(
        [&](size_t m, int) {
            pManager->SetTransform(D3DTS_WORLD, &scene.worlds[m]);
            scene.materials[m]->GetEffect().UpdateVariables(0);
        },
        [&](size_t m, int) {
            pManager->SetTransform(D3DTS_WORLD, &scene.worlds[m]);
            values.Compute(scene, scene.worlds[m]);
        },
        &dRefresh, &dValues);
    // Every other round the objects stand a little aside.
    std::vector<D3DXMATRIX> moved = scene.worlds;
    for (D3DXMATRIX& world : moved)
        world._43 += 0.5f;
    auto worldOf = [&](size_t m, int iRound) -> const D3DXMATRIX& { return iRound % 2 ? moved[m] : scene.worlds[m]; };
    double dMovingRefresh, dMovingValues;
    inTurns(
        [&](size_t m, int k) {
            pManager->SetTransform(D3DTS_WORLD, &worldOf(m, k));
            scene.materials[m]->GetEffect().UpdateVariables(0);
        },
        [&](size_t m, int k) {
            pManager->SetTransform(D3DTS_WORLD, &worldOf(m, k));
            values.Compute(scene, worldOf(m, k));
        },
        &dMovingRefresh, &dMovingValues);
    double dPass, dMaterialPass;
    inTurns(
        [&](size_t m, int) {
            pManager->PushStates();
            scene.materials[m]->GetTechnique()->ApplyPass(0);
            pManager->PopStates();
        },
        [&](size_t m, int) {
            pManager->PushStates();
            scene.materials[m]->ApplyPass(pDevice, 0);
            pManager->PopStates();
        },
        &dPass, &dMaterialPass);
    double dFrames[2] = {0.0, 0.0};
    for (int k = 0; k < iRounds; ++k)
        for (int iTurn = 0; iTurn < 2; ++iTurn)
        {
            const int iLoop = (k + iTurn) % 2;
            const double dStart = Seconds();
            if (iLoop == 0)
                MaterialFrame(pDevice, scene);
            else
                StraightFrame(pDevice, scene, pShader, pDeclaration);
            dFrames[iLoop] += Seconds() - dStart;
        }
    const double dMaterials = dFrames[0] / iRounds * 1e6, dStraight = dFrames[1] / iRounds * 1e6;
    std::printf("  without presents, us a frame: variable refresh %.1f (the same values with D3DX %.1f), of objects "
                "moving every frame %.1f (D3DX %.1f), technique pass in its bracket %.1f, whole material pass %.1f; "
                "frames with draws: materials %.1f, D3DX loop %.1f (ratio %.2f)\n",
                dRefresh, dValues, dMovingRefresh, dMovingValues, dPass, dMaterialPass, dMaterials, dStraight,
                dMaterials / dStraight);
}

struct TResult
{
    double dMaterials = 0.0, dStraight = 0.0, dRatio = 0.0;
    // Over the frames where the materials went first after the frame's start, and the others.
    double dRatioMaterialsFirst = 0.0, dRatioStraightFirst = 0.0;
    double dMaterialCalls = 0.0, dStraightCalls = 0.0, dMaterialUploads = 0.0, dStraightUploads = 0.0;
    unsigned uAllocations = 0;
};

// Frames of both loops in turn; calls() and uploads() read the device's counters.
TResult Time(IDirect3DDevice9* pDevice, TScene& scene, IDirect3DVertexShader9* pShader,
             IDirect3DVertexDeclaration9* pDeclaration, int iFrames, const std::function<void()>& frameStart,
             const std::function<unsigned()>& calls, const std::function<unsigned()>& uploads)
{
    TResult result;
    std::vector<double> ratios, ratiosFirst[2];
    ratios.reserve(size_t(iFrames));
    frameStart();
    MaterialFrame(pDevice, scene);
    StraightFrame(pDevice, scene, pShader, pDeclaration);
    unsigned uAllocations = 0;
    for (int iFrame = 0; iFrame < iFrames; ++iFrame)
    {
        // Each loop comes first after the frame's start every other frame: what a present leaves
        // the device to do lands on both alike.
        const bool bStraightFirst = (iFrame & 1) != 0;
        frameStart();
        double dMaterials = 0.0, dStraight = 0.0;
        for (int iTurn = 0; iTurn < 2; ++iTurn)
        {
            const unsigned uCalls = calls(), uUploads = uploads(), uAllocations0 = GetAllocationCount();
            const double dStart = Seconds();
            if ((iTurn == 0) != bStraightFirst)
            {
                MaterialFrame(pDevice, scene);
                dMaterials = Seconds() - dStart;
                uAllocations += GetAllocationCount() - uAllocations0;
                result.dMaterialCalls += double(calls() - uCalls);
                result.dMaterialUploads += double(uploads() - uUploads);
            }
            else
            {
                StraightFrame(pDevice, scene, pShader, pDeclaration);
                dStraight = Seconds() - dStart;
                result.dStraightCalls += double(calls() - uCalls);
                result.dStraightUploads += double(uploads() - uUploads);
            }
        }
        result.dMaterials += dMaterials;
        result.dStraight += dStraight;
        ratios.push_back(dMaterials / dStraight);
        ratiosFirst[bStraightFirst ? 1 : 0].push_back(dMaterials / dStraight);
    }
    result.uAllocations = uAllocations;
    result.dRatio = Median(ratios);
    result.dRatioMaterialsFirst = Median(ratiosFirst[0]);
    result.dRatioStraightFirst = Median(ratiosFirst[1]);
    for (double* p : {&result.dMaterials, &result.dStraight, &result.dMaterialCalls, &result.dStraightCalls,
                      &result.dMaterialUploads, &result.dStraightUploads})
        *p /= iFrames;
    return result;
}

void Print(const char* szDevice, const TResult& r)
{
    std::printf("%s: %d materials, one pass each (bump-omni set, %d-light array)\n", szDevice, MaterialCount, LightCount);
    std::printf("  materials: %.1f us a frame, D3DX loop: %.1f us: median ratio %.2f (materials first %.2f, D3DX "
                "loop first %.2f)\n",
                r.dMaterials * 1e6, r.dStraight * 1e6, r.dRatio, r.dRatioMaterialsFirst, r.dRatioStraightFirst);
    std::printf("  device calls a frame (the set makes no device reads): %.0f against %.0f", r.dMaterialCalls,
                r.dStraightCalls);
    if (r.dMaterialUploads > 0 || r.dStraightUploads > 0)
        std::printf("; constant uploads %.0f against %.0f", r.dMaterialUploads, r.dStraightUploads);
    std::printf("\n");
    std::printf("  allocations of the materials after the first frame: %u\n", r.uAllocations);
}

// The compilation of a meta material: cold (blocks run twice, text built, shader made), a second
// material taking the compiled techniques from the cache, and the first again after its
// coordinate set changed (discovery and a build for the new values).
void TimeMetaCompilation(IDirect3DDevice9* pDevice)
{
    auto make = [] {
        std::unique_ptr<Material> pMaterial(new Material());
        pMaterial->SetEffectFilter("Meta.*");
        pMaterial->SetMapEnabled(MaterialEffect::SlotLight, true);
        pMaterial->GetEffect().GetMap(MaterialEffect::SlotLight)->SetTexCoordIndex(1);
        return pMaterial;
    };
    std::unique_ptr<Material> pCold = make(), pCached = make();
    double dStart = Seconds();
    pCold->UpdateEffect();
    const double dCold = Seconds() - dStart;
    dStart = Seconds();
    pCached->UpdateEffect();
    const double dCached = Seconds() - dStart;
    pCold->GetEffect().GetMap(MaterialEffect::SlotLight)->SetTexCoordIndex(2);
    pCold->ApplyPass(pDevice, 0);
    dStart = Seconds();
    pCold->UpdateEffect();
    const double dChanged = Seconds() - dStart;
    std::printf("  meta material compilation: cold %.0f us, cached %.0f us, after a coordinate set changed %.0f us "
                "(techniques %s, %s)\n",
                dCold * 1e6, dCached * 1e6, dChanged * 1e6,
                pCached->GetTechnique() ? pCached->GetTechnique()->GetName().c_str() : "none",
                pCold->GetTechnique() ? pCold->GetTechnique()->GetName().c_str() : "none");
}

bool RunRecording(int iFrames)
{
    CRecordingDevice* pDevice = new CRecordingDevice();
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(pDevice);
    bool bDone = false;
    {
        CMaterialEffectScope effects;
        AddEffects(effects);
        TScene scene;
        scene.Build(reinterpret_cast<IDirect3DBaseTexture9*>(0x1000));
        MaterialFrame(pDevice, scene);
        const TResult result = Time(
            pDevice, scene, pDevice->m_pVertexShader, pDevice->m_pVertexDeclaration, iFrames,
            [pDevice] {
                pDevice->ClearCounts();
                pDevice->m_callOrder.clear();
                pDevice->m_constantCalls.clear();
            },
            [pDevice] {
                return unsigned(pDevice->m_callOrder.size()) + pDevice->m_uMaterialSets + pDevice->m_uDraws +
                       pDevice->m_uTransformSets;
            },
            [pDevice] { return unsigned(pDevice->m_constantCalls.size()); });
        Print("recording device (its cube creation is refused: no cube bound)", result);
        Breakdown(pDevice, scene, pDevice->m_pVertexShader, pDevice->m_pVertexDeclaration);
        std::printf("  (the recording device allocates a record per constant call itself, in both loops)\n");
        TimeMetaCompilation(pDevice);
        bDone = result.dMaterialCalls > 0;
    }
    pManager->SetActiveLights(nullptr);
    for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
        pManager->LightEnable(i, FALSE);
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    delete pDevice;
    return bDone;
}

bool RunWine(int iFrames)
{
    CWineDevice wine;
    if (!wine.Create(64, 64))
        return false;
    CForwardingDevice* pDevice = new CForwardingDevice(wine.m_pDevice);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(pDevice);
    bool bDone = false;
    IDirect3DTexture9* pTexture = nullptr;
    IDirect3DVertexBuffer9* pQuad = nullptr;
    if (SUCCEEDED(wine.m_pDevice->CreateTexture(16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr)) &&
        SUCCEEDED(wine.m_pDevice->CreateVertexBuffer(4 * 12, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &pQuad, nullptr)))
    {
        float* pVertices = nullptr;
        if (SUCCEEDED(pQuad->Lock(0, 0, reinterpret_cast<void**>(&pVertices), 0)))
        {
            const float quad[12] = {-0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
            memcpy(pVertices, quad, sizeof(quad));
            pQuad->Unlock();
        }
        CMaterialEffectScope effects;
        AddEffects(effects);
        TScene scene;
        scene.Build(pTexture);
        // The first frame makes the shader and the cube; the straight loop takes the same ones.
        MaterialFrame(pDevice, scene);
        IDirect3DVertexShader9* pShader = nullptr;
        IDirect3DVertexDeclaration9* pDeclaration = nullptr;
        const Pass& pass = scene.materials[0]->GetTechnique()->GetPass(0);
        if (!pass.GetVertexShaders().empty())
        {
            pShader = pass.GetVertexShaders()[0].shader.Get();
            pDeclaration = pass.GetVertexShaders()[0].declaration.Get();
        }
        pDevice->BeginScene();
        const TResult result = Time(
            pDevice, scene, pShader, pDeclaration, iFrames,
            [pDevice, pQuad] {
                pDevice->EndScene();
                pDevice->Present(nullptr, nullptr, nullptr, nullptr);
                pDevice->BeginScene();
                pDevice->SetStreamSource(0, pQuad, 0, 12);
            },
            [pDevice] { return pDevice->m_uCalls; }, [] { return 0u; });
        pDevice->EndScene();
        Print("Wine's device", result);
        Breakdown(pDevice, scene, pShader, pDeclaration);
        std::printf("  (the forwarding device counts calls, not uploads: those are counted on the recording device; "
                    "the cube map %s)\n",
                    GetNormalizationCubeMap() ? "bound" : "missing");
        TimeMetaCompilation(pDevice);
        bDone = true;
    }
    if (pTexture)
        pTexture->Release();
    if (pQuad)
        pQuad->Release();
    pManager->SetActiveLights(nullptr);
    for (DWORD i = 0; i < CDeviceManager::LightCount; ++i)
        pManager->LightEnable(i, FALSE);
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    pDevice->Release();
    return bDone;
}
} // namespace

int main(int argc, char** argv)
{
    EnableFixedStepTimer();
    const int iRounds = argc > 1 ? std::atoi(argv[1]) : 300;
    if (iRounds <= 0)
    {
        std::printf("usage: MaterialVariableBenchmark [rounds]\n");
        return 1;
    }
    if (!RunRecording(iRounds))
    {
        std::printf("recording device: no calls recorded\n");
        return 2;
    }
    if (!RunWine(iRounds))
    {
        std::printf("Wine's device: no Direct3D 9 device or resources\n");
        return 3;
    }
    return 0;
}
