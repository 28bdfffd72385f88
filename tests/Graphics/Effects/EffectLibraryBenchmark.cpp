// The shipped library's load cost on Wine's device: per document, TinyXML's parse of its text
// against the whole load (meta effects: header, Lua run, parse; then assembly and creation of
// the shaders), and the cold library (a fresh manager listing the resources and loading every
// document), and a frame of one pack material per family (bump-omni under 1 and 3 lights): time,
// device calls and allocations a frame after the first, against the same device work done
// straight. The fixed-function documents' goal: a whole load within 3 parses; the frame: within
// 1.2 times the straight one, no allocation after the first.
#include "BenchmarkArgs.h"
#include "BenchmarkTiming.h"
#include "Engine/DeviceManager.h"
#include "Engine/Effect.h"
#include "Engine/EffectManager.h"
#include "Engine/LuaMetaText.h"
#include "Engine/Material.h"
#include "Engine/Storage.h"
#include "Engine/TextureCache.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/TestImages.h"
#include "Graphics/WineDevice.h"
#include "Scene.pb.h"
#include "Utils/LiveAllocations.h"

#include <tinyxml.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>
#include <string>

namespace
{
// Seconds passed since the counter value in start. The counter is read before the frequency, so
// the second query is not part of the time: 30000 ticks at 10000000 ticks a second give 0.003.
double Seconds(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

// One fixed set of inputs for all documents, so their Lua blocks run the same way in each load.
// The variable map takes addresses into this table, which is why it is static.
const std::map<std::string, int32_t> s_values = {{"DiffuseTexCoordIndex", 0}, {"BumpTexCoordIndex", 1},
                                                 {"LightTexCoordIndex", 2}, {"SpecularPow", 8},
                                                 {"MatDiffMixType", 5}, {"MatDiffMixIndex", 0}};

// Tries the text as a meta effect first and falls back to the plain loader when that is refused,
// so the time of a plain document includes the refused attempt.
void LoadWhole(const std::string& strText, CLuaHost* pHost)
{
    // A new effect for each load: building and destroying it belong to the measured time.
    Effect effect;
    effect.GetMetaText().SetHost(pHost);
    if (!effect.LoadMetaEffect(strText.data(), unsigned(strText.size())))
    {
        effect.LoadFromXmlText(strText);
        return;
    }
    LuaVariableMap variables;
    for (const auto& value : s_values)
        variables[value.first] = &value.second;
    // Update runs the Lua blocks with these values, and the build then parses what they printed,
    // so the two cannot change places.
    effect.GetMetaText().Update(&variables);
    effect.BuildFromMetaText();
}
}

namespace
{
// Ten floats, 40 bytes, in the order the vertex format set before each draw asks for: position,
// normal, then two texture coordinates of two floats each.
struct TVertex
{
    float x, y, z, nx, ny, nz, u0, v0, u1, v1;
};
// The vertex of stream 1: eight floats, a stride of 32 bytes.
struct TFrame
{
    float tx, ty, tz, tw, bx, by, bz, bw;
};

// One kind of material to measure. The maps are added to the pack material in this order; a family
// that has no map to choose its effect by, such as projection, has a map slot switched on instead.
struct TFamily
{
    const char* szName;
    std::vector<const char*> maps;
    int iEnabledSlot; // -1: none
};

const TFamily s_families[] = {
    {"diffuse", {"Diffuse"}, -1},
    {"diffuse + alpha", {"Diffuse", "Alpha"}, -1},
    {"diffuse + light", {"Diffuse", "Light"}, -1},
    {"projection", {}, 9},
    {"diffuse + environment", {"Diffuse", "Environment"}, -1},
    {"environment alpha", {"Diffuse", "Environment", "EnvAlpha"}, -1},
    {"bump-omni", {"Diffuse", "Bump"}, -1},
};

// One frame: every pass of every material in a state bracket over the quad's two streams.
void MaterialFrame(IDirect3DDevice9* pDevice, std::vector<std::unique_ptr<Material>>& materials,
                   IDirect3DVertexBuffer9* pBase, IDirect3DVertexBuffer9* pFrame)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pDevice->BeginScene();
    for (std::unique_ptr<Material>& pMaterial : materials)
    {
        const int iPasses = pMaterial->GetPassCount();
        for (int i = 0; i < iPasses; ++i)
        {
            // Pushed before the pass is applied and popped after the draw, so the states of one
            // pass do not carry over into the next.
            pManager->PushStates();
            // SetFVF and SetVertexDeclaration replace one another on the device, so the format
            // goes first and a pass that brings a declaration for its shader can still override
            // it.
            pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2);
            pMaterial->ApplyPass(pDevice, i);
            pDevice->SetStreamSource(0, pBase, 0, sizeof(TVertex));
            pDevice->SetStreamSource(1, pFrame, 0, sizeof(TFrame));
            // Two triangles in a strip use the quad's four vertices.
            pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            pManager->PopStates();
        }
    }
    pDevice->EndScene();
}

// The device calls of one material pass made straight: its records with the values their
// variables held when the material applied the pass, the end of its stage cascade, the material
// colours, the chosen shaders.
struct TStraightPass
{
    // Borrowed from the material, as the textures and shaders below are borrowed from their
    // owners: no reference is taken, so the materials must outlive the snapshot.
    const D3DMATERIAL9* pColours;
    std::vector<std::pair<DWORD, DWORD>> renderStates;
    // Stage and state share one number: stage 1 with D3DTSS_ALPHAOP, which is 4, is stored as 68,
    // and 68 / 64 and 68 % 64 give them back. This works because the state numbers stay below 64.
    std::vector<std::pair<DWORD, DWORD>> stageStates; // stage * 64 + state
    std::vector<std::pair<DWORD, DWORD>> samplerStates;
    // The values the material's bracket put back after the draw, for the states above it changed.
    std::vector<std::pair<DWORD, DWORD>> renderPutBacks, stagePutBacks, samplerPutBacks;
    std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> textures;
    std::vector<std::pair<DWORD, D3DXMATRIX>> transforms;
    // A run of shader constants starting at dwRegister. A register takes four floats, so the
    // number of registers is the number of values divided by 4.
    struct TConstants
    {
        bool bPixel;
        DWORD dwRegister;
        std::vector<float> values;
    };
    std::vector<TConstants> constants;
    // Null stands for the fixed-function pipeline and is passed to the device as it is.
    IDirect3DVertexShader9* pVertexShader = nullptr;
    IDirect3DVertexDeclaration9* pDeclaration = nullptr;
    IDirect3DPixelShader9* pPixelShader = nullptr;
};

// A record without a variable counts as the value 0.
DWORD ValueOf(const EffectVariablePtr& pVariable)
{
    return pVariable ? pVariable->GetDWORD() : 0;
}

// Copies the floats a constant record stands for at this moment. A record without a variable, of
// another kind than the four below, or with an empty array adds nothing.
void AddConstants(std::vector<TStraightPass::TConstants>& out, bool bPixel, const Pass::ShaderConstantRecord& record)
{
    const EffectVariable* pVariable = record.pVariable.get();
    if (!pVariable)
        return;
    TStraightPass::TConstants constants = {bPixel, record.dwRegister, {}};
    const float* pFloats = nullptr;
    size_t uFloats = 0;
    switch (pVariable->GetKind())
    {
    case TVVector: pFloats = &pVariable->GetVectorAddress()->x; uFloats = 4; break;
    // A matrix bound as Float4 supplies only its first row, four floats for one register;
    // otherwise all 16 go out, for four registers.
    case TVMatrix: pFloats = &pVariable->GetMatrixAddress()->_11; uFloats = record.type == Float4 ? 4 : 16; break;
    // An array of 3 vectors gives 12 floats and so fills 3 registers.
    case TVVectorArray: pFloats = &pVariable->GetVectorArray()->x; uFloats = 4 * size_t(pVariable->GetVectorCount()); break;
    case TVMatrixArray: pFloats = &pVariable->GetMatrixArray()->_11; uFloats = 16 * size_t(pVariable->GetMatrixCount()); break;
    default: break;
    }
    if (pFloats && uFloats)
    {
        // The values are copied because the variable may hold something else by the time a later
        // pass is applied.
        constants.values.assign(pFloats, pFloats + uFloats);
        out.push_back(std::move(constants));
    }
}

// Returns the first variant that has no match variable or whose variable holds the wanted value,
// and null if there is none. The order counts: a variant without a match variable hides those
// after it. The pointer leads into the vector passed in.
template <typename TVariant>
const TVariant* ChosenVariant(const std::vector<TVariant>& variants)
{
    for (const TVariant& variant : variants)
        if (!variant.pMatchVariable || variant.pMatchVariable->GetDWORD() == variant.dwMatchValue)
            return &variant;
    return nullptr;
}

// Must be called between ApplyPass and PopStates of the same pass, while the variables still hold
// that pass's values.
TStraightPass Snapshot(const Pass& pass, const Material& material)
{
    TStraightPass straight;
    straight.pColours = &material.GetD3DMaterial();
    for (const Pass::RenderStateRecord& record : pass.GetRenderStates())
        straight.renderStates.push_back({DWORD(record.state), ValueOf(record.pVariable)});
    for (const Pass::StageStateRecord& record : pass.GetTextureStageStates())
        straight.stageStates.push_back({record.dwStage * 64 + record.dwState, ValueOf(record.pVariable)});
    for (const Pass::StageStateRecord& record : pass.GetSamplerStates())
        straight.samplerStates.push_back({record.dwStage * 64 + record.dwState, ValueOf(record.pVariable)});
    // A texture record without a variable is kept with a null texture, which unbinds the stage.
    for (const Pass::StageTextureRecord& record : pass.GetTextures())
        straight.textures.push_back({record.dwStage, record.pVariable ? record.pVariable->GetTexture() : nullptr});
    // The pass ends the stage cascade after the highest stage its records name: that stage's
    // colour and alpha operations off and its texture unbound. Without them a pass using fewer
    // stages than the one before would draw with that pass's later stages still on.
    int iHighest = -1;
    for (const auto& state : straight.stageStates)
        iHighest = std::max(iHighest, int(state.first / 64));
    for (const auto& state : straight.samplerStates)
        iHighest = std::max(iHighest, int(state.first / 64));
    for (const auto& texture : straight.textures)
        iHighest = std::max(iHighest, int(texture.first));
    // The stages run from 0 to 7. Records up to stage 1 end the cascade at stage 2, a pass without
    // records ends it at stage 0, and one that uses stage 7 has no stage left to turn off.
    if (iHighest < 7)
    {
        const DWORD dwNext = DWORD(iHighest + 1);
        straight.stageStates.push_back({dwNext * 64 + D3DTSS_COLOROP, D3DTOP_DISABLE});
        straight.stageStates.push_back({dwNext * 64 + D3DTSS_ALPHAOP, D3DTOP_DISABLE});
        straight.textures.push_back({dwNext, nullptr});
    }
    // Unlike a state, a transform without a variable is skipped, as there is no matrix to set. The
    // others are copied by value.
    for (const Pass::TransformRecord& record : pass.GetTransforms())
        if (record.pVariable)
            straight.transforms.push_back({DWORD(record.transform), *record.pVariable->GetMatrixAddress()});
    for (const Pass::ShaderConstantRecord& record : pass.GetVertexShaderConstants())
        AddConstants(straight.constants, false, record);
    for (const Pass::ShaderConstantRecord& record : pass.GetPixelShaderConstants())
        AddConstants(straight.constants, true, record);
    if (const Pass::VertexShaderVariant* pVariant = ChosenVariant(pass.GetVertexShaders()))
    {
        // Only the plain pointers are taken; the pass keeps the shader and the declaration alive.
        straight.pVertexShader = pVariant->shader.Get();
        straight.pDeclaration = pVariant->declaration.Get();
    }
    if (const Pass::PixelShaderVariant* pVariant = ChosenVariant(pass.GetPixelShaders()))
        straight.pPixelShader = pVariant->shader.Get();
    return straight;
}

// After the bracket closed: the states of the pass whose values it put back.
void AddPutBacks(TStraightPass& pass, const CDeviceManager& manager)
{
    // Must run after PopStates, when the manager reports the values of the enclosing level. If the
    // pass set a state to 1 and the manager now says 3, the 3 is recorded; if it still says 1,
    // there was nothing to put back.
    for (const auto& state : pass.renderStates)
        if (manager.GetRenderState(D3DRENDERSTATETYPE(state.first)) != state.second)
            pass.renderPutBacks.push_back({state.first, manager.GetRenderState(D3DRENDERSTATETYPE(state.first))});
    for (const auto& state : pass.stageStates)
    {
        const DWORD dwValue = manager.GetTextureStageState(state.first / 64, D3DTEXTURESTAGESTATETYPE(state.first % 64));
        if (dwValue != state.second)
            pass.stagePutBacks.push_back({state.first, dwValue});
    }
    // Sampler states use the same packed key as stage states, but they are read through their own
    // getter and kept in a list of their own.
    for (const auto& state : pass.samplerStates)
    {
        const DWORD dwValue = manager.GetSamplerState(state.first / 64, D3DSAMPLERSTATETYPE(state.first % 64));
        if (dwValue != state.second)
            pass.samplerPutBacks.push_back({state.first, dwValue});
    }
}

// The pass records of every material pass as they stand after a frame of the materials.
std::vector<TStraightPass> SnapshotFrame(IDirect3DDevice9* pDevice, std::vector<std::unique_ptr<Material>>& materials)
{
    // The passes are applied but not drawn here; the frame only brings the variables and the
    // manager to the values that each pass would draw with.
    std::vector<TStraightPass> passes;
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pDevice->BeginScene();
    for (std::unique_ptr<Material>& pMaterial : materials)
    {
        const int iPasses = pMaterial->GetPassCount();
        MaterialEffect& effect = pMaterial->GetEffect();
        for (int i = 0; i < iPasses; ++i)
        {
            pManager->PushStates();
            pMaterial->ApplyPass(pDevice, i);
            // Under omni lighting the passes of the ambient technique come first and those of the
            // selected technique follow. With one ambient pass, index 0 is ambient pass 0, and
            // index 1 is translated by GetTechniquePassIndex.
            const int iAmbient = pMaterial->IsOmniLighting() ? effect.GetAmbientTechnique().GetPassCount() : 0;
            const Technique* pTechnique = i < iAmbient ? &effect.GetAmbientTechnique() : effect.GetSelectedTechnique();
            const int iTechniquePass = i < iAmbient ? i : effect.GetTechniquePassIndex(i);
            // A pass without a technique, or with an index outside it, is left out of the
            // snapshot, but its bracket is still closed below.
            const bool bRecorded = pTechnique && iTechniquePass >= 0 && iTechniquePass < pTechnique->GetPassCount();
            if (bRecorded)
                passes.push_back(Snapshot(pTechnique->GetPass(iTechniquePass), *pMaterial));
            // The pop stands between the two recordings on purpose: Snapshot needs the values
            // inside the bracket, AddPutBacks those outside it.
            pManager->PopStates();
            if (bRecorded)
                AddPutBacks(passes.back(), *pManager);
        }
    }
    pDevice->EndScene();
    return passes;
}

// bPutBacks: after each draw the states the material's bracket put back are set back too.
void StraightFrame(IDirect3DDevice9* pDevice, const std::vector<TStraightPass>& passes, IDirect3DVertexBuffer9* pBase,
                   IDirect3DVertexBuffer9* pFrame, bool bPutBacks = false)
{
    // These calls go to the device without passing through the manager, whose caches do not learn
    // of them, so MatchWrapper has to follow before materials are drawn again.
    pDevice->BeginScene();
    for (const TStraightPass& pass : passes)
    {
        pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2);
        pDevice->SetMaterial(pass.pColours);
        for (const auto& state : pass.renderStates)
            pDevice->SetRenderState(D3DRENDERSTATETYPE(state.first), state.second);
        for (const auto& state : pass.stageStates)
            pDevice->SetTextureStageState(state.first / 64, D3DTEXTURESTAGESTATETYPE(state.first % 64), state.second);
        for (const auto& state : pass.samplerStates)
            pDevice->SetSamplerState(state.first / 64, D3DSAMPLERSTATETYPE(state.first % 64), state.second);
        for (const auto& texture : pass.textures)
            pDevice->SetTexture(texture.first, texture.second);
        for (const auto& transform : pass.transforms)
            pDevice->SetTransform(D3DTRANSFORMSTATETYPE(transform.first), &transform.second);
        for (const TStraightPass::TConstants& constants : pass.constants)
            if (constants.bPixel)
                pDevice->SetPixelShaderConstantF(constants.dwRegister, constants.values.data(), UINT(constants.values.size() / 4));
            else
                pDevice->SetVertexShaderConstantF(constants.dwRegister, constants.values.data(), UINT(constants.values.size() / 4));
        // Comes after SetFVF, which would otherwise replace the declaration.
        if (pass.pDeclaration)
            pDevice->SetVertexDeclaration(pass.pDeclaration);
        // Set for each pass, null included, so that a fixed-function pass does not draw with the
        // shaders of the pass before it.
        pDevice->SetVertexShader(pass.pVertexShader);
        pDevice->SetPixelShader(pass.pPixelShader);
        pDevice->SetStreamSource(0, pBase, 0, sizeof(TVertex));
        pDevice->SetStreamSource(1, pFrame, 0, sizeof(TFrame));
        pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        if (!bPutBacks)
            continue;
        for (const auto& state : pass.renderPutBacks)
            pDevice->SetRenderState(D3DRENDERSTATETYPE(state.first), state.second);
        for (const auto& state : pass.stagePutBacks)
            pDevice->SetTextureStageState(state.first / 64, D3DTEXTURESTAGESTATETYPE(state.first % 64), state.second);
        for (const auto& state : pass.samplerPutBacks)
            pDevice->SetSamplerState(state.first / 64, D3DSAMPLERSTATETYPE(state.first % 64), state.second);
    }
    // MatchWrapper gives back states and transforms but no shaders, so they are unbound here.
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);
    pDevice->EndScene();
}

// The straight frames set the device behind the wrapper's back: the states and transforms they
// set are given back the wrapper's values, so that the material frames find the device as its
// caches describe it.
// Returns how many of them the device held otherwise.
unsigned MatchWrapper(IDirect3DDevice9* pDevice, const std::vector<TStraightPass>& passes, CDeviceManager& manager)
{
    // The count runs over all passes before the first write, because a state already set back
    // would no longer differ when a later pass names it too. A state that several passes name is
    // counted for each of them.
    unsigned uDiffering = 0;
    DWORD dwDevice = 0;
    for (const TStraightPass& pass : passes)
    {
        // Each comparison adds 0 or 1. A state the device cannot report adds nothing.
        for (const auto& state : pass.renderStates)
            uDiffering += SUCCEEDED(pDevice->GetRenderState(D3DRENDERSTATETYPE(state.first), &dwDevice)) &&
                          dwDevice != manager.GetRenderState(D3DRENDERSTATETYPE(state.first));
        for (const auto& state : pass.stageStates)
            uDiffering += SUCCEEDED(pDevice->GetTextureStageState(state.first / 64, D3DTEXTURESTAGESTATETYPE(state.first % 64),
                                                                  &dwDevice)) &&
                          dwDevice != manager.GetTextureStageState(state.first / 64, D3DTEXTURESTAGESTATETYPE(state.first % 64));
    }
    // Sampler states and transforms are set back here as well, though they are not part of the
    // count.
    for (const TStraightPass& pass : passes)
    {
        for (const auto& state : pass.renderStates)
            pDevice->SetRenderState(D3DRENDERSTATETYPE(state.first), manager.GetRenderState(D3DRENDERSTATETYPE(state.first)));
        for (const auto& state : pass.stageStates)
        {
            const DWORD dwStage = state.first / 64;
            const D3DTEXTURESTAGESTATETYPE type = D3DTEXTURESTAGESTATETYPE(state.first % 64);
            pDevice->SetTextureStageState(dwStage, type, manager.GetTextureStageState(dwStage, type));
        }
        for (const auto& state : pass.samplerStates)
        {
            const DWORD dwSampler = state.first / 64;
            const D3DSAMPLERSTATETYPE type = D3DSAMPLERSTATETYPE(state.first % 64);
            pDevice->SetSamplerState(dwSampler, type, manager.GetSamplerState(dwSampler, type));
        }
        // The matrix comes from the manager, not from the snapshot, whose own matrix is the one
        // the straight frame has just set.
        for (const auto& transform : pass.transforms)
            pDevice->SetTransform(D3DTRANSFORMSTATETYPE(transform.first),
                                  manager.GetTransform(D3DTRANSFORMSTATETYPE(transform.first)));
    }
    return uDiffering;
}

// Time, device calls and allocations a frame after the first, of the materials under iLights
// enabled point lights, against the straight frame that does the same device work (the pass
// records, the end of each stage cascade, and after each draw the states the materials' brackets
// put back), and against the straight frame without the put-backs; the frames are timed one by
// one and the medians taken. bGoal: the frame the goal is set for.
bool TimeMaterialFrames(CForwardingDevice* pForward, std::vector<std::unique_ptr<Material>>& materials, int iLights,
                        int iFrames, IDirect3DVertexBuffer9* pBase, IDirect3DVertexBuffer9* pFrame, const char* szWhat,
                        bool bGoal)
{
    // Switches on the first iLights of eight lights and the others off, so nothing is left from an
    // earlier measurement: with 3, lights 0 to 2 are on.
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    for (int i = 0; i < 8; ++i)
        pManager->LightEnable(DWORD(i), i < iLights);
    // The first frame builds the effects and lets Wine compile its shaders for the draws.
    MaterialFrame(pForward, materials, pBase, pFrame);
    MaterialFrame(pForward, materials, pBase, pFrame);
    // Taken after whole frames have run, when the effects are built and their variables filled.
    const std::vector<TStraightPass> straight = SnapshotFrame(pForward, materials);
    // Both kinds of straight frame run once untimed, so the first timed ones do not pay for first
    // use. The count returned by the MatchWrapper call after them is not needed.
    StraightFrame(pForward, straight, pBase, pFrame);
    StraightFrame(pForward, straight, pBase, pFrame, true);
    MatchWrapper(pForward, straight, *pManager);
    // Starts from a device that has just been matched, so the count that follows shows what this
    // one frame changed.
    StraightFrame(pForward, straight, pBase, pFrame);
    // Counted once: the states a plain straight frame leaves unlike the wrapper's caches.
    const unsigned uDiffering = MatchWrapper(pForward, straight, *pManager);
    // Material and straight frames in turn, so that both see the same machine load. The frame
    // that follows the other finds the device's work of that one done and runs faster, so each
    // goes first every other round. The straight frame with the put-backs is timed against
    // material frames of its own.
    struct TPair
    {
        // dRatio is the median of the ratios of single rounds, not the ratio of the two medians,
        // so load that slows both frames of a round largely cancels out.
        double dMaterials, dStraight, dRatio;
        unsigned uMaterialCalls, uStraightCalls;
    };
    // Collects the allocations of the material frames over both timing runs, through the lambda's
    // capture by reference.
    unsigned uAllocated = 0;
    auto timePair = [&](bool bPutBacks) {
        std::vector<double> times[2], ratios;
        // Room is reserved up front because the times are stored between the two readings of the
        // allocation count: a list that grew there would be charged to the material frame.
        for (std::vector<double>& list : times)
            list.reserve(size_t(iFrames));
        ratios.reserve(size_t(iFrames));
        unsigned uCalls[2] = {};
        for (int f = 0; f < iFrames; ++f)
        {
            for (int iTurn = 0; iTurn < 2; ++iTurn)
            {
                // 0 is the material frame and 1 the straight one: round 0 runs them as 0, 1 and
                // round 1 as 1, 0.
                const int k = (f + iTurn) % 2;
                // Cleared before each frame, which also drops the calls MatchWrapper made after
                // the last straight frame.
                pForward->ClearCounts();
                // Read before the timer starts, so this call is not part of the frame's time.
                const unsigned uAllocations = GetAllocationCount();
                LARGE_INTEGER start;
                QueryPerformanceCounter(&start);
                if (k == 0)
                    MaterialFrame(pForward, materials, pBase, pFrame);
                else
                    StraightFrame(pForward, straight, pBase, pFrame, bPutBacks);
                // The time is stored before MatchWrapper runs, so setting the device back does not
                // count against the straight frame.
                times[k].push_back(Seconds(start));
                uCalls[k] += pForward->m_uCalls;
                if (k == 0)
                    uAllocated += GetAllocationCount() - uAllocations;
                else
                    MatchWrapper(pForward, straight, *pManager);
            }
            // Both turns are over, so the last entries of the two lists belong to the same round.
            ratios.push_back(times[0].back() / times[1].back());
        }
        // The calls are averages per frame, rounded down. iFrames must be at least 1, as it is the
        // divisor.
        return TPair{Median(times[0]), Median(times[1]), Median(ratios), uCalls[0] / unsigned(iFrames),
                     uCalls[1] / unsigned(iFrames)};
    };
    // The run with the put-backs comes first, and its ratio is the one printed beside the goal.
    const TPair putBacks = timePair(true), plain = timePair(false);
    printf("  %-24s %d light%s: %3u passes, materials %7.1f us, straight %7.1f us (median ratio %.2f%s), "
           "device calls %u / %u; without the put-backs: %7.1f us, %7.1f us (%.2f), calls %u / %u; %u allocations "
           "after the first; %u render and stage states set back after each straight frame\n",
           szWhat, iLights, iLights == 1 ? " " : "s", unsigned(straight.size()), putBacks.dMaterials * 1e6,
           putBacks.dStraight * 1e6, putBacks.dRatio, bGoal ? ", goal 1.20" : "", putBacks.uMaterialCalls,
           putBacks.uStraightCalls, plain.dMaterials * 1e6, plain.dStraight * 1e6, plain.dRatio, plain.uMaterialCalls,
           plain.uStraightCalls, uAllocated, uDiffering);
    // Only allocations decide the result; the time ratio is printed and not judged here.
    return uAllocated == 0;
}

bool RunFrames(IDirect3DDevice9* pInner, int iFrames)
{
    // Comes with one reference, given up by the Release at the end. It is handed to the manager so
    // that the device calls made through the manager are counted too.
    CForwardingDevice* pForward = new CForwardingDevice(pInner);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(pForward);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // With identity transforms the vertex positions are already clip coordinates, so corners from
    // -1 to 1 fill the view.
    pManager->SetTransform(D3DTS_WORLD, &identity);
    pManager->SetTransform(D3DTS_VIEW, &identity);
    pManager->SetTransform(D3DTS_PROJECTION, &identity);
    // Three point lights at x = -1, 0 and 1. They are only described here; TimeMaterialFrames
    // decides how many are on.
    for (int i = 0; i < 3; ++i)
    {
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_POINT;
        light.Diffuse = {0.4f, 0.4f, 0.4f, 1.0f};
        light.Position = {float(i) - 1.0f, 0.5f, -1.0f};
        light.Range = 100.0f;
        light.Attenuation0 = 1.0f;
        light.Attenuation1 = 0.1f;
        pManager->SetLight(DWORD(i), &light);
    }
    bool bAllocationFree = true;
    {
        // The cache and the materials live in this inner scope so that they are gone before the
        // forwarding device is released.
        CTextureCache cache;
        ScenePack::TextureImage image;
        image.set_name("Map.jpg");
        image.set_data(MakeHalvesJpeg(pInner, 0xC08040, 0x4080C0, 16));
        // The table refers to the image by address, so the image is declared first and outlives
        // it. The key is the name that each texture map below gives.
        TPackImageTable images = {{"Map.jpg", &image}};
        std::vector<std::unique_ptr<Material>> all;
        std::vector<std::vector<std::unique_ptr<Material>>> single(sizeof(s_families) / sizeof(s_families[0]));
        // Each family gets two separate materials: the first copy joins the frame of all families,
        // the second makes up the family's own frame.
        for (size_t f = 0; f < single.size(); ++f)
            for (int copy = 0; copy < 2; ++copy)
            {
                const TFamily& family = s_families[f];
                ScenePack::Material message;
                message.set_name(family.szName);
                for (const char* szType : family.maps)
                {
                    ScenePack::TextureMap* pMap = message.add_texturemap();
                    pMap->set_typename_(szType);
                    pMap->set_texcoordchannel(0);
                    pMap->add_texture("Map.jpg");
                }
                std::unique_ptr<Material> pMaterial(new Material(message, images, &cache));
                // For a family without a map to ask for its effect, the slot is switched on by
                // hand before the material is first drawn.
                if (family.iEnabledSlot >= 0)
                    pMaterial->GetEffect().SetMapEnabled(family.iEnabledSlot, true);
                (copy == 0 ? all : single[f]).push_back(std::move(pMaterial));
            }
        IDirect3DVertexBuffer9* pBase = nullptr;
        IDirect3DVertexBuffer9* pFrame = nullptr;
        // Created through the inner device, so making them is not counted. The vertex format is 0
        // because the layout is set at draw time.
        pInner->CreateVertexBuffer(4 * sizeof(TVertex), 0, 0, D3DPOOL_MANAGED, &pBase, nullptr);
        pInner->CreateVertexBuffer(4 * sizeof(TFrame), 0, 0, D3DPOOL_MANAGED, &pFrame, nullptr);
        void* pData = nullptr;
        if (pBase && SUCCEEDED(pBase->Lock(0, 0, &pData, 0)))
        {
            // In strip order: the corners 0, 1, 2 make the first triangle and 1, 2, 3 the second.
            const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
            // The normal points towards -z, the side where the lights stand: they are at z = -1
            // and the quad at 0.5.
            for (int i = 0; i < 4; ++i)
                static_cast<TVertex*>(pData)[i] = {corners[i][0], corners[i][1], 0.5f, 0, 0, -1, 0, 0, 0, 0};
            pBase->Unlock();
        }
        if (pFrame && SUCCEEDED(pFrame->Lock(0, 0, &pData, 0)))
        {
            for (int i = 0; i < 4; ++i)
                static_cast<TFrame*>(pData)[i] = {1, 0, 0, 0, 0, 1, 0, 0};
            pFrame->Unlock();
        }
        // If either buffer could not be created, no frame is measured and the result stays true.
        if (pBase && pFrame)
        {
            printf("\na frame of materials on Wine's device (counted through a forwarding device):\n");
            // The &= does not cut the evaluation short, so the remaining frames are measured even
            // after one has allocated.
            for (int iLights : {1, 3})
                bAllocationFree &= TimeMaterialFrames(pForward, all, iLights, iFrames, pBase, pFrame, "one material per family",
                                                      true);
            // Each family is timed under one light, and only bump-omni under three as well.
            for (size_t f = 0; f < single.size(); ++f)
                for (int iLights : {1, 3})
                    if (iLights == 1 || std::string(s_families[f].szName) == "bump-omni")
                        bAllocationFree &= TimeMaterialFrames(pForward, single[f], iLights, iFrames, pBase, pFrame,
                                                              s_families[f].szName, false);
        }
        // The device holds a reference to a bound stream, so both are unbound before the buffers
        // are released.
        pInner->SetStreamSource(0, nullptr, 0, 0);
        pInner->SetStreamSource(1, nullptr, 0, 0);
        if (pBase)
            pBase->Release();
        if (pFrame)
            pFrame->Release();
        for (int i = 0; i < 8; ++i)
            pManager->LightEnable(DWORD(i), FALSE);
        all.clear();
        single.clear();
    }
    // The manager gets the inner device back first, so that it does not point at the forwarding
    // device once that is released.
    pManager->SetDevice(pInner);
    pForward->Release();
    return bAllocationFree;
}
}

int main(int argc, char** argv)
{
    const bool bShort = IsShortRun(argc, argv);
    // A short run only shows that the program works; two loads are too few for steady times.
    const int iLoads = bShort ? 2 : 200;
    CWineRenderDevice wine;
    if (!wine.Get())
    {
        // Without a device there is nothing to measure, and the run counts as passed.
        printf("no Direct3D 9 device\n");
        return 0;
    }
    Storage::CResourceStorage storage;
    // Drops an instance that may already exist, so that the one measured starts empty on top of
    // this storage.
    EffectManager::DestroyInstance();
    EffectManager* pManager = EffectManager::GetInstance(&storage);

    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    // Called for its side effect, with the result dropped: the search makes the manager list its
    // documents, and the loop below goes over them. The listing is thus part of the cold time.
    pManager->FindEffect({}, "Basic.*");
    for (const EffectFileEntry& entry : pManager->GetEntries())
        pManager->LoadEffectFile(entry.GetFileName());
    const double dCold = Seconds(start);
    printf("cold library: %u documents listed and loaded in %.1f ms\n", unsigned(pManager->GetEntries().size()),
           dCold * 1e3);

    printf("per document (%d loads each): TinyXML parse, whole load, ratio\n", iLoads);
    double dWorstFixed = 0;
    for (const EffectFileEntry& entry : pManager->GetEntries())
    {
        const std::string& strText = entry.GetText();
        QueryPerformanceCounter(&start);
        for (int i = 0; i < iLoads; ++i)
        {
            // A new document for each parse, so its construction and destruction are timed as they
            // are for the effect.
            TiXmlDocument document;
            document.Parse(strText.c_str());
        }
        // Microseconds for one parse: 0.5 seconds for 200 parses give 2500.
        const double dParse = Seconds(start) * 1e6 / iLoads;
        QueryPerformanceCounter(&start);
        for (int i = 0; i < iLoads; ++i)
            LoadWhole(strText, pManager->GetLuaHost());
        const double dLoad = Seconds(start) * 1e6 / iLoads;
        // A document with a Code element or a Lua block is taken to have shaders and is kept out
        // of the goal, since creating shaders would outweigh the parse.
        const bool bShaders = strText.find("<Code") != std::string::npos || strText.find("<lua>") != std::string::npos;
        // Keeps the worst ratio of the fixed-function documents: a parse of 100 and a load of 250
        // microseconds give 2.5, within the goal of 3.
        if (!bShaders && dLoad / dParse > dWorstFixed)
            dWorstFixed = dLoad / dParse;
        printf("  %-46s %6u bytes  parse %8.1f us  load %9.1f us  %6.2f%s\n", entry.GetFileName().c_str(),
               unsigned(strText.size()), dParse, dLoad, dLoad / dParse, bShaders ? "" : "  (fixed function)");
    }
    printf("fixed-function documents: whole load at most %.2f parses (goal 3.00)\n", dWorstFixed);
    const bool bAllocationFree = RunFrames(wine.Get(), bShort ? 3 : 301);
    // Destroyed while the storage it was given and the device are still alive; both are locals of
    // this function.
    EffectManager::DestroyInstance();
    // A short run returns 0 whatever was measured. A full run returns 2 if the worst load took
    // more than 3 parses or a material frame allocated; the frame's time ratio has no part in
    // this.
    return bShort || (dWorstFixed <= 3.0 && bAllocationFree) ? 0 : 2;
}
