// What applying materials costs a frame: 300 materials (a third one-pass textured, a third
// two-pass blended, a third "OmniPass" with three enabled lights) applied and drawn pass by pass,
// each pass in a state bracket as the mesh renderer draws it, against a loop that makes the same
// device calls straight. The straight loop replays the calls one frame of the materials made on
// the recording device, so both make the same calls; on Wine's device both go through the
// forwarding device, which counts them. The two loops take turns at going first. Prints times a
// frame, their median ratio (also over the frames of each order), device calls and allocations a
// frame after the first. Usage: MaterialBenchmark [rounds] (frames, 500 unless
// given).
#include "Engine/DeviceManager.h"
#include "Engine/Material.h"
#include "Engine/Timer.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/Materials/MaterialTestEffects.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Utils/LiveAllocations.h"

#include <d3dx9.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include "BenchmarkTiming.h"

namespace
{
const int KindCount = 3;
// A material's place in the list divided by this gives its kind: place 199 is kind 1, place 250 is
// kind 2. CScript::Build tells the omni materials by this, so the list must stay ordered kind by
// kind.
const int MaterialsPerKind = 100;
const char* const s_szKinds[KindCount] = {"one-pass textured", "two-pass", "omni, 3 lights"};

// RunWine assembles the same two sources for the straight loop, so both loops draw omni passes
// with equal shaders.
const char* const s_szVertexCode = "vs.1.1\ndcl_position v0\nmov oPos, v0\nmov oD0, c1";
const char* const s_szPixelCode = "ps.1.1\nmov r0, v0";

// The map lists here belong with the slots that MakeMaterials enables: Diffuse, Bump and Light, in
// the order of the kinds.
void AddEffects(CMaterialEffectScope& effects)
{
    effects.Add("BasicEmpty", {}, OnePassTechnique("Plain"));
    effects.Add("BasicDiffuse", {"Diffuse"},
                OnePassTechnique("Textured", "<RenderState State=\"Lighting\" Value=\"False\"/>"
                                             "<Stage><TextureStageState State=\"ColorOp\" Value=\"SelectArg1\"/>"
                                             "<TextureStageState State=\"ColorArg1\" Value=\"Texture\"/>"
                                             "<SamplerState State=\"AddressU\" Value=\"Variable:DiffuseAddressU\"/>"
                                             "<Texture Value=\"Variable:Diffuse\"/></Stage>"));
    // Source times destination is added to destination times source, which gives twice their
    // product: 0.5 over 0.5 stays 0.5. This is the second pass of the two-pass kind, laid over
    // what its first pass drew.
    const std::string strBlended = "<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>"
                                   "<RenderState State=\"SrcBlend\" Value=\"DestColor\"/>"
                                   "<RenderState State=\"DestBlend\" Value=\"SrcColor\"/>"
                                   "<Stage><TextureStageState State=\"ColorOp\" Value=\"Modulate\"/>"
                                   "<Texture Value=\"Variable:Bump\"/></Stage>";
    effects.Add("BasicTwo", {"Bump"},
                "<Technique><Name>Two</Name><Pass><Stage><Texture Value=\"Variable:Bump\"/></Stage></Pass><Pass>" +
                    strBlended + "</Pass></Technique>\n");
    // The std::string at the start makes the following + signs join strings; two plain literals or
    // pointers could not be added. The declared registers, Float3, Float3 and Float2, match the
    // 32-byte vertex that RunWine fills its quad with.
    effects.Add("BasicOmni", {"Light"},
                OnePassTechnique("OmniPass", std::string("<RenderState State=\"AlphaBlendEnable\" Value=\"True\"/>"
                                                         "<VertexShader><Declaration><Stream>"
                                                         "<Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
                                                         "<Register Number=\"1\" Type=\"Float3\" Semantics=\"Normal\"/>"
                                                         "<Register Number=\"2\" Type=\"Float2\" Semantics=\"TexCoord\"/>"
                                                         "</Stream></Declaration><Code><![CDATA[") +
                                                 s_szVertexCode + "]]></Code></VertexShader><PixelShader><Code><![CDATA[" +
                                                 s_szPixelCode + "]]></Code></PixelShader>" +
                                                 TunedConstant("LightPosition") + TunedConstant("LightMaterialDiffuse") +
                                                 TunedConstant("LightRangeValues") + TunedConstant("LightAttenuations")));
}

// The 300 materials, kind by kind, with their maps' textures from the table (one per kind).
std::vector<std::unique_ptr<Material>> MakeMaterials(IDirect3DBaseTexture9* const* pTextures)
{
    // Indexed by kind, as the texture table is: kind k gets texture k in slot k.
    const int slots[KindCount] = {MaterialEffect::SlotDiffuse, MaterialEffect::SlotBump, MaterialEffect::SlotLight};
    std::vector<std::unique_ptr<Material>> materials;
    for (int k = 0; k < KindCount; ++k)
        for (int i = 0; i < MaterialsPerKind; ++i)
        {
            materials.emplace_back(new Material());
            Material& material = *materials.back();
            material.SetName("M" + std::to_string(k * MaterialsPerKind + i));
            D3DMATERIAL9 colours = {};
            // Red runs from 0.5 to 0.599 within a kind and starts again with the next, so
            // neighbouring materials differ in their colours and the replay has to use each
            // material's own.
            colours.Diffuse = D3DCOLORVALUE{0.5f + 0.001f * float(i), 0.5f, 0.5f, 1.0f};
            material.SetD3DMaterial(colours);
            material.GetEffect().GetMap(MaterialEffect::ESlot(slots[k]))->AddTexture(pTextures[k]);
            material.SetMapEnabled(slots[k], true);
        }
    return materials;
}

// Switches on lights 0 to 2, one for each light the omni kind is measured with. They are set in
// the device manager, which outlives the device of a run, so each run switches them off again at
// its end.
void EnableLights(CDeviceManager* pManager)
{
    for (DWORD i = 0; i < 3; ++i)
    {
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_POINT;
        light.Position = D3DVECTOR{float(i), 1.0f, -2.0f};
        light.Diffuse = D3DCOLORVALUE{0.3f, 0.3f, 0.3f, 1.0f};
        light.Attenuation1 = 1.0f;
        light.Range = 100.0f;
        pManager->SetLight(i, &light);
        pManager->LightEnable(i, TRUE);
    }
}

// One device call of the straight loop.
struct TCall
{
    // The letter chooses the device call and with it the meaning of the other fields. Capital
    // letters, v and p come from the recording device's call order; m (set material), g (get
    // material) and W (draw) are put in by Build.
    char cKind;
    DWORD a, b;
    // Points at memory or objects owned elsewhere: the script's recorded constants, a material's
    // colours, or the device's textures and shaders. They have to stay alive for as long as the
    // calls are replayed.
    const void* p;
};

// Where in the recording device's call order a material pass began, its states were applied
// and its bracket closed, and the material's place in the frame (the replay sets the colours of
// the material at that place in its own run: the recorded run's materials are gone by then).
struct TPassMarks
{
    // Positions in the call order, used as half-open ranges: nBegin up to nApplied holds the calls
    // that applied the pass, nApplied up to nEnd those made when its bracket closed. With 10, 18
    // and 21, applying took 8 calls and closing took 3.
    size_t nBegin, nApplied, nEnd;
    // True for passes that belong to one light; the replay then reads the device material back as
    // well.
    bool bLightPass;
    size_t nMaterial;
};

// A frame of the materials: every pass in a bracket, the quad drawn; mark(step, the material's place, the
// material, the pass) before the pass (0), after it was applied (1) and after its bracket closed (2).
template <typename TMark>
void MaterialFrame(IDirect3DDevice9* pDevice, std::vector<std::unique_ptr<Material>>& materials, TMark mark)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    for (size_t m = 0; m < materials.size(); ++m)
    {
        Material& material = *materials[m];
        const int iPasses = material.GetPassCount();
        for (int i = 0; i < iPasses; ++i)
        {
            mark(0, m, material, i);
            // Closing the bracket can make device calls of its own to put states back. They come
            // after the draw, which is why step 1 is marked before the draw and step 2 after
            // PopStates.
            pManager->PushStates();
            material.ApplyPass(pDevice, i);
            mark(1, m, material, i);
            pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
            pManager->PopStates();
            mark(2, m, material, i);
        }
    }
}

// The straight calls of one frame of the materials, from what the recording device saw.
// Textures and shaders are given as the replaying device's own.
class CScript
{
public:
    // Records one frame and copies out what the straight loop needs. Run a frame beforehand, so
    // that work done at first use stays out of the script.
    void Capture(CRecordingDevice& device, std::vector<std::unique_ptr<Material>>& materials)
    {
        // Every record list has to start empty, because Build reads each from its first entry in
        // step with the call order.
        device.ClearCounts();
        device.m_callOrder.clear();
        device.m_constantCalls.clear();
        device.m_textureCalls.clear();
        device.m_transformTypes.clear();
        std::vector<TPassMarks> marks;
        // Relies on the steps coming as 0, 1, 2 for each pass: step 0 adds an entry and the other
        // two complete the last one.
        MaterialFrame(&device, materials, [&](int iStep, size_t nMaterial, Material& material, int iPass) {
            // Only the light passes of omni lighting read the device material (the ambient ones do not).
            const bool bLightPass = material.IsOmniLighting() && material.GetEffect().GetLightIndexForPass(iPass) >= 0;
            if (iStep == 0)
                marks.push_back(TPassMarks{device.m_callOrder.size(), 0, 0, bLightPass, nMaterial});
            else if (iStep == 1)
                marks.back().nApplied = device.m_callOrder.size();
            else
                marks.back().nEnd = device.m_callOrder.size();
        });
        // Copied, because Time empties the device's lists every frame and the device is deleted
        // before RunWine uses the script.
        m_order = device.m_callOrder;
        m_renderStates = device.m_renderStateCalls;
        m_stageStates = device.m_textureStageCalls;
        m_samplerStates = device.m_samplerCalls;
        m_constants = device.m_constantCalls;
        m_textures = device.m_textureCalls;
        m_marks = marks;
    }

    // The calls with the replaying run's objects: the colours of its materials, recorded texture
    // pointers through the table's pairs, any vertex shader, declaration and pixel shader of an
    // omni pass as the given ones, other pixel shaders null.
    void Build(const std::vector<std::unique_ptr<Material>>& materials,
               const std::vector<std::pair<IDirect3DBaseTexture9*, IDirect3DBaseTexture9*>>& textures,
               IDirect3DVertexShader9* pVertex, IDirect3DVertexDeclaration9* pDeclaration, IDirect3DPixelShader9* pPixel)
    {
        // May be called again for another run: it starts from an empty list and leaves the
        // recorded data as it was.
        m_calls.clear();
        // One cursor for each record list: render states, stage states, sampler states, constants
        // and textures. The call order holds letters alone, and each letter takes the next entry
        // of its list: R, R, X, R means render states 0 and 1, texture 0, render state 2. A letter
        // handled without moving its cursor would pair all later calls of that kind with the wrong
        // entry.
        size_t r = 0, t = 0, s = 0, c = 0, x = 0;
        auto add = [&](size_t nFrom, size_t nTo, bool bOmni) {
            for (size_t i = nFrom; i < nTo; ++i)
            {
                switch (m_order[i])
                {
                case 'R': m_calls.push_back({'R', m_renderStates[r].first, m_renderStates[r].second, nullptr}); ++r; break;
                case 'T': m_calls.push_back({'T', m_stageStates[t].first, m_stageStates[t].second, nullptr}); ++t; break;
                case 'S': m_calls.push_back({'S', m_samplerStates[s].first, m_samplerStates[s].second, nullptr}); ++s; break;
                case 'v':
                case 'p':
                    // The values stay in m_constants, so another Capture makes these pointers
                    // stale until Build runs again.
                    m_calls.push_back({m_order[i], m_constants[c].uRegister, m_constants[c].uCount, m_constants[c].values.data()});
                    ++c;
                    break;
                case 'X':
                {
                    // A pointer with no pair in the table, null among them, is kept as recorded.
                    // The recording run passes an empty table and so replays its own pointers.
                    IDirect3DBaseTexture9* pTexture = m_textures[x].second;
                    for (const auto& pair : textures)
                        if (pair.first == pTexture)
                            pTexture = pair.second;
                    m_calls.push_back({'X', m_textures[x].first, 0, pTexture});
                    ++x;
                    break;
                }
                case 'V': m_calls.push_back({'V', 0, 0, pVertex}); break;
                case 'D': m_calls.push_back({'D', 0, 0, pDeclaration}); break;
                case 'P': m_calls.push_back({'P', 0, 0, bOmni ? pPixel : nullptr}); break;
                case 'M': m_calls.push_back({'M', 0, 0, nullptr}); break;
                default: break;
                }
            }
        };
        for (const TPassMarks& mark : m_marks)
        {
            const bool bOmni = mark.nMaterial / MaterialsPerKind == 2; // the third kind
            // SetMaterial has no letter in the recorded order, so it is put at the start of each
            // pass. The address is that of a material in this run, which must not be destroyed
            // while the script is replayed.
            m_calls.push_back({'m', 0, 0, &materials[mark.nMaterial]->GetD3DMaterial()});
            if (mark.bLightPass)
                m_calls.push_back({'g', 0, 0, nullptr});
            // The draw goes between the two ranges, at the place MaterialFrame draws, so the calls
            // that put states back follow it here too. The ranges are added in recorded order,
            // which keeps the cursors right.
            add(mark.nBegin, mark.nApplied, bOmni);
            m_calls.push_back({'W', 0, 0, nullptr});
            add(mark.nApplied, mark.nEnd, bOmni);
        }
    }

    // Makes the calls directly on the device with no state tracking, which is the baseline the
    // materials are measured against.
    void Replay(IDirect3DDevice9* pDevice) const
    {
        // Takes what GetMaterial returns; the value is not used, just the call counts.
        D3DMATERIAL9 colours;
        // The script keeps no matrices, so every recorded transform is replayed as an identity for
        // texture stage 0.
        static const D3DMATRIX identity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
        for (const TCall& call : m_calls)
        {
            switch (call.cKind)
            {
            case 'R': pDevice->SetRenderState(D3DRENDERSTATETYPE(call.a), call.b); break;
            // Stage and state are packed into one number as stage * 33 + state. The state numbers
            // go up to 32, so they cannot run into the next stage: 34 is stage 1, state 1
            // (D3DTSS_COLOROP).
            case 'T': pDevice->SetTextureStageState(call.a / 33, D3DTEXTURESTAGESTATETYPE(call.a % 33), call.b); break;
            // Packed the same way with 14, as sampler states go up to 13: 15 is sampler 1, state 1
            // (D3DSAMP_ADDRESSU).
            case 'S': pDevice->SetSamplerState(call.a / 14, D3DSAMPLERSTATETYPE(call.a % 14), call.b); break;
            case 'v': pDevice->SetVertexShaderConstantF(call.a, static_cast<const float*>(call.p), call.b); break;
            case 'p': pDevice->SetPixelShaderConstantF(call.a, static_cast<const float*>(call.p), call.b); break;
            case 'X': pDevice->SetTexture(call.a, static_cast<IDirect3DBaseTexture9*>(const_cast<void*>(call.p))); break;
            case 'V': pDevice->SetVertexShader(static_cast<IDirect3DVertexShader9*>(const_cast<void*>(call.p))); break;
            case 'D':
                pDevice->SetVertexDeclaration(static_cast<IDirect3DVertexDeclaration9*>(const_cast<void*>(call.p)));
                break;
            case 'P': pDevice->SetPixelShader(static_cast<IDirect3DPixelShader9*>(const_cast<void*>(call.p))); break;
            case 'M': pDevice->SetTransform(D3DTS_TEXTURE0, &identity); break;
            case 'm': pDevice->SetMaterial(static_cast<const D3DMATERIAL9*>(call.p)); break;
            case 'g': pDevice->GetMaterial(&colours); break;
            case 'W': pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2); break;
            default: break;
            }
        }
    }

    size_t GetCallCount() const { return m_calls.size(); }
    // Counts in the built calls, so it needs Build to have run; the light pass count below comes
    // from the marks and needs just Capture.
    size_t GetConstantCallCount() const
    {
        return size_t(std::count_if(m_calls.begin(), m_calls.end(), [](const TCall& c) { return c.cKind == 'v' || c.cKind == 'p'; }));
    }
    size_t GetLightPassCount() const
    {
        return size_t(std::count_if(m_marks.begin(), m_marks.end(), [](const TPassMarks& m) { return m.bLightPass; }));
    }

private:
    std::vector<char> m_order;
    // The first of each pair is the state, packed with its stage or sampler for the latter two
    // lists, and the second is its value.
    std::vector<std::pair<DWORD, DWORD>> m_renderStates, m_stageStates, m_samplerStates;
    std::vector<CRecordingDevice::TConstantCall> m_constants;
    std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> m_textures;
    std::vector<TPassMarks> m_marks;
    std::vector<TCall> m_calls;
};

struct TResult
{
    // The ratio is the median of each frame's own ratio, not the quotient of the two times. Frames
    // of 10/5, 10/5 and 40/5 give a median of 2, where the totals would give 60/15 = 4, so a
    // single slow frame hardly moves it.
    double dMaterials = 0.0, dStraight = 0.0, dRatio = 0.0; // seconds a frame, median ratio
    double dRatioMaterialsFirst = 0.0, dRatioStraightFirst = 0.0; // medians of the frames of each order
    double dMaterialCalls = 0.0, dStraightCalls = 0.0;     // a frame
    unsigned uAllocations = 0;                              // after the first frame
};

// Frames of the materials and of the straight loop in turn; fCalls counts the device's calls.
template <typename TFrameStart, typename TCalls>
TResult Time(IDirect3DDevice9* pDevice, std::vector<std::unique_ptr<Material>>& materials, const CScript& script,
             int iFrames, TFrameStart frameStart, TCalls calls)
{
    TResult result;
    std::vector<double> ratios, ratiosFirst[2];
    // All room is reserved before the allocation count is first read, so the lists' own growth is
    // not counted as the loops' allocations.
    ratios.reserve(size_t(iFrames));
    for (std::vector<double>& list : ratiosFirst)
        list.reserve(size_t(iFrames));
    auto noMark = [](int, size_t, Material&, int) {};
    // One frame of both loops runs unmeasured, so what is made at first use falls outside the
    // times and the allocation count.
    frameStart();
    MaterialFrame(pDevice, materials, noMark);
    script.Replay(pDevice);
    const unsigned uBefore = GetAllocationCount();
    for (int iFrame = 0; iFrame < iFrames; ++iFrame)
    {
        // The loop that runs first after a present is slower on Wine's device (by 7 to 20% when
        // both loops are the same), so the two take turns at going first.
        const bool bStraightFirst = (iFrame & 1) != 0;
        // Runs before the clock and the call counter are read, so showing the last frame or
        // emptying the records costs neither loop.
        frameStart();
        double dMaterials = 0.0, dStraight = 0.0;
        unsigned uMaterialCalls = 0, uStraightCalls = 0;
        for (int iLoop = 0; iLoop < 2; ++iLoop)
        {
            // In even frames this is true for loop 0, so the materials go first; in odd frames it
            // is false for loop 0 and the straight calls go first.
            const bool bMaterials = (iLoop == 0) != bStraightFirst;
            // The counter is read before the clock starts and again after it stops, keeping its
            // own cost out of the time. The recording device's counts restart at frameStart, so
            // just the difference within a frame means anything.
            const unsigned uStart = calls();
            const double dStart = Seconds();
            if (bMaterials)
                MaterialFrame(pDevice, materials, noMark);
            else
                script.Replay(pDevice);
            const double dTime = Seconds() - dStart;
            (bMaterials ? dMaterials : dStraight) = dTime;
            (bMaterials ? uMaterialCalls : uStraightCalls) = calls() - uStart;
        }
        result.dMaterialCalls += double(uMaterialCalls);
        result.dStraightCalls += double(uStraightCalls);
        result.dMaterials += dMaterials;
        result.dStraight += dStraight;
        ratios.push_back(dMaterials / dStraight);
        ratiosFirst[bStraightFirst ? 1 : 0].push_back(dMaterials / dStraight);
    }
    // Read before the medians are taken, so that anything they allocate is not included.
    result.uAllocations = GetAllocationCount() - uBefore;
    result.dRatio = Median(ratios);
    result.dRatioMaterialsFirst = Median(ratiosFirst[0]);
    result.dRatioStraightFirst = Median(ratiosFirst[1]);
    // Up to here these were sums over the frames. main lets no frame count below 1 through, so the
    // divisions are defined.
    result.dMaterials /= iFrames;
    result.dStraight /= iFrames;
    result.dMaterialCalls /= iFrames;
    result.dStraightCalls /= iFrames;
    return result;
}

void Print(const char* szDevice, const TResult& result, const CScript& script)
{
    std::printf("%s: %d materials (%d each: %s, %s, %s)\n", szDevice, KindCount * MaterialsPerKind, MaterialsPerKind,
                s_szKinds[0], s_szKinds[1], s_szKinds[2]);
    std::printf("  materials: %.1f us a frame, straight calls: %.1f us: median ratio %.2f (materials first %.2f, "
                "straight first %.2f)\n",
                result.dMaterials * 1e6, result.dStraight * 1e6, result.dRatio, result.dRatioMaterialsFirst,
                result.dRatioStraightFirst);
    std::printf("  device calls a frame: %.0f against %.0f straight (%zu omni light passes); allocations after the "
                "first frame: %u\n",
                result.dMaterialCalls, result.dStraightCalls, script.GetLightPassCount(), result.uAllocations);
}

// The recording device: the layer's own cost. Also the source of the straight loop's calls.
bool RunRecording(int iFrames, CScript& script)
{
    // The order of taking down matters: the inner block ends first, destroying the materials and
    // then the effects while the device is still set. The manager then releases its device objects
    // and lets go of the device, and the device is deleted last.
    CRecordingDevice* pDevice = new CRecordingDevice();
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(pDevice);
    EnableLights(pManager);
    bool bDone = false;
    {
        CMaterialEffectScope effects;
        AddEffects(effects);
        // Made-up addresses that tell the three textures apart in the record. They are no objects,
        // so nothing may call through them; RunWine exchanges the same three values for real
        // textures.
        IDirect3DBaseTexture9* textures[KindCount] = {reinterpret_cast<IDirect3DBaseTexture9*>(0x1000),
                                                      reinterpret_cast<IDirect3DBaseTexture9*>(0x2000),
                                                      reinterpret_cast<IDirect3DBaseTexture9*>(0x3000)};
        std::vector<std::unique_ptr<Material>> materials = MakeMaterials(textures);
        auto noMark = [](int, size_t, Material&, int) {};
        // Brings shaders and states to where they are from the second frame on, so the frame
        // captured next is a steady one.
        MaterialFrame(pDevice, materials, noMark);
        script.Capture(*pDevice, materials);
        // The recording device's current shaders and declaration, left there by the frames just
        // drawn, serve as the replay's own.
        script.Build(materials, {}, pDevice->m_pVertexShader, pDevice->m_pVertexDeclaration, pDevice->m_pPixelShader);
        // The device's records are emptied every frame and keep their room.
        const TResult result = Time(
            pDevice, materials, script, iFrames,
            [pDevice] {
                pDevice->ClearCounts();
                pDevice->m_callOrder.clear();
                pDevice->m_constantCalls.clear();
                pDevice->m_textureCalls.clear();
                pDevice->m_transformTypes.clear();
            },
            [pDevice] { return unsigned(pDevice->m_callOrder.size()) + pDevice->m_uMaterialSets + pDevice->m_uDraws; });
        Print("recording device (calls: states, textures, shaders, constants, SetMaterial, draws)", result, script);
        // Twice the script's number, because the materials and the straight loop each set the same
        // constants once a frame.
        std::printf("  (its allocations are its own: a record of every constant call, %zu a frame in both loops)\n",
                    2 * script.GetConstantCallCount());
        bDone = script.GetCallCount() > 0;
    }
    for (DWORD i = 0; i < 3; ++i)
        pManager->LightEnable(i, FALSE);
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    delete pDevice;
    return bDone;
}

// Needs a script already filled by RunRecording; it rebuilds the calls with Wine's objects instead
// of recording again. Returns false when the device, a shader or another resource could not be
// made.
bool RunWine(int iFrames, CScript& script)
{
    CWineDevice wine;
    if (!wine.Create(64, 64))
        return false;
    // Everything the loops call goes through this device and is counted. The resources below are
    // created on the inner device, so making them adds nothing to the count.
    CForwardingDevice* pDevice = new CForwardingDevice(wine.m_pDevice);
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetDevice(pDevice);
    EnableLights(pManager);
    bool bDone = false;
    IDirect3DTexture9* textures[KindCount] = {};
    IDirect3DVertexBuffer9* pQuad = nullptr;
    IDirect3DVertexShader9* pVertex = nullptr;
    IDirect3DPixelShader9* pPixel = nullptr;
    IDirect3DVertexDeclaration9* pDeclaration = nullptr;
    ID3DXBuffer* pCode = nullptr;
    if (SUCCEEDED(D3DXAssembleShader(s_szVertexCode, UINT(strlen(s_szVertexCode)), nullptr, nullptr, 0, &pCode, nullptr)))
    {
        wine.m_pDevice->CreateVertexShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pVertex);
        pCode->Release();
    }
    if (SUCCEEDED(D3DXAssembleShader(s_szPixelCode, UINT(strlen(s_szPixelCode)), nullptr, nullptr, 0, &pCode, nullptr)))
    {
        wine.m_pDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pPixel);
        pCode->Release();
    }
    // Offsets 0, 12 and 24 with a two-float end make a 32-byte vertex, the stride given to
    // SetStreamSource.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                          {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    wine.m_pDevice->CreateVertexDeclaration(elements, &pDeclaration);
    // The first failure ends the chain and keeps the texture loop from running. What was made up
    // to then is still released at the end, because the pointers all start as null.
    bool bMade = pVertex && pPixel && pDeclaration &&
                 SUCCEEDED(wine.m_pDevice->CreateVertexBuffer(4 * 32, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &pQuad, nullptr));
    for (int k = 0; k < KindCount && bMade; ++k)
        bMade = SUCCEEDED(wine.m_pDevice->CreateTexture(16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &textures[k], nullptr));
    if (bMade)
    {
        float* pVertices = nullptr;
        if (SUCCEEDED(pQuad->Lock(0, 0, reinterpret_cast<void**>(&pVertices), 0)))
        {
            // A strip of two triangles, each vertex with a position, a normal and a texture
            // coordinate. The array has 4 * 8 floats, 128 bytes, exactly the size of the buffer.
            const float quad[4][8] = {{-0.5f, 0.5f, 0.5f, 0, 0, -1, 0, 0},
                                      {0.5f, 0.5f, 0.5f, 0, 0, -1, 1, 0},
                                      {-0.5f, -0.5f, 0.5f, 0, 0, -1, 0, 1},
                                      {0.5f, -0.5f, 0.5f, 0, 0, -1, 1, 1}};
            memcpy(pVertices, quad, sizeof(quad));
            pQuad->Unlock();
        }
        CMaterialEffectScope effects;
        AddEffects(effects);
        IDirect3DBaseTexture9* bases[KindCount] = {textures[0], textures[1], textures[2]};
        std::vector<std::unique_ptr<Material>> materials = MakeMaterials(bases);
        // Pairs the made-up addresses of the recording run with this run's textures, kind by kind.
        // The values must be the same as in RunRecording, or the replay would hand a made-up
        // address to the real device.
        script.Build(materials,
                     {{reinterpret_cast<IDirect3DBaseTexture9*>(0x1000), textures[0]},
                      {reinterpret_cast<IDirect3DBaseTexture9*>(0x2000), textures[1]},
                      {reinterpret_cast<IDirect3DBaseTexture9*>(0x3000), textures[2]}},
                     pVertex, pDeclaration, pPixel);
        // The frame start below begins with EndScene, so a scene has to be open before Time is
        // called; the EndScene after Time closes the last one.
        pDevice->BeginScene();
        const TResult result = Time(
            pDevice, materials, script, iFrames,
            [pDevice, pQuad] {
                // A frame: the last one shown, the quad's stream and layout set again.
                pDevice->EndScene();
                pDevice->Present(nullptr, nullptr, nullptr, nullptr);
                pDevice->BeginScene();
                // Set anew each frame because the omni passes change the vertex layout. The
                // materials and the straight loop share this one setting within a frame.
                pDevice->SetStreamSource(0, pQuad, 0, 32);
                pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
            },
            [pDevice] { return pDevice->m_uCalls; });
        pDevice->EndScene();
        Print("Wine's device", result, script);
        bDone = true;
    }
    // The materials and effects that used these are gone with the block above. Entries are null
    // where creation failed or was not reached.
    for (IDirect3DTexture9* pTexture : textures)
        if (pTexture)
            pTexture->Release();
    for (IUnknown* p : std::initializer_list<IUnknown*>{pQuad, pVertex, pPixel, pDeclaration})
        if (p)
            p->Release();
    for (DWORD i = 0; i < 3; ++i)
        pManager->LightEnable(i, FALSE);
    // The manager gives up its device objects while the device is still set. The forwarding device
    // is released after that, and Wine's own device goes last, when the function returns.
    pManager->ReleaseDeviceObjects();
    pManager->SetDevice(nullptr);
    pDevice->Release();
    return bDone;
}
} // namespace

int main(int argc, char** argv)
{
    EnableFixedStepTimer();
    // atoi gives 0 for text that is no number, so such an argument ends in the usage message just
    // as 0 or a negative count does.
    const int iRounds = argc > 1 ? std::atoi(argv[1]) : 500;
    if (iRounds <= 0)
    {
        std::printf("usage: MaterialBenchmark [rounds]\n");
        return 1;
    }
    // Shared by both runs, and the order is fixed: the recording run fills it and Wine's run
    // replays it. The exit codes tell the failures apart: 1 for a wrong argument, 2 when nothing
    // was recorded, 3 when Wine's device could not be used.
    CScript script;
    if (!RunRecording(iRounds, script))
    {
        std::printf("recording device: no calls recorded\n");
        return 2;
    }
    if (!RunWine(iRounds, script))
    {
        std::printf("Wine's device: no Direct3D 9 device, shaders or resources\n");
        return 3;
    }
    return 0;
}
