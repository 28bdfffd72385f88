// The sea's frame costs on Wine's device, each against a plain loop doing the same work:
// - CSea::Update of 16,641 vertices (plain and reflective) with their upload and draw, against a
//   loop writing the same heights into a locked dynamic buffer and drawing it (goal: ratio at most 1.3, one upload and
//   no allocation a frame);
// - TextureMixer::Render of 256 x 128 against a per-pixel loop mixing the same layers into a
//   locked texture (ratio and device calls);
// - 300 CDiffuseEffect::ApplyPass a frame against the same states set straight on the device
//   (goal: fewer device calls, ratio below 1, no allocation).
// An argument gives the rounds (ctest runs a short form).
#include "Engine/ControlEffect.h"
#include "Engine/DeviceManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Sea.h"
#include "Engine/TextureMixer.h"
#include "Engine/Timer.h"
#include "Graphics/ControlEffects/MixerTestSupport.h"
#include "Graphics/ForwardingDevice.h"
#include "Graphics/RecordingDevice.h"
#include "Graphics/WineDevice.h"
#include "Scene/MeshTestSupport.h"
#include "Utils/LiveAllocations.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include "BenchmarkTiming.h"

namespace
{

// Sums three sine waves in single precision. Two roll along y and x with amplitude 1.5 each, and
// the third has amplitude 0.4 and depends on the product x * y, so the result stays within about
// 3.4 either way. At x = y = t = 0 it is 0. The values are only timed, never compared with the
// sea's.
float Height(float x, float y, float t)
{
    return 1.5f * std::sin(y * 0.08f + t * 0.08f) + 1.5f * std::sin(x * 0.08f + t * 0.08f) +
           0.4f * std::sin(90.0f * x * y * 0.44f + 0.7f * t * 0.44f);
}

// Runs the whole measurement twice, with the plain and then the reflective vertex layout. The
// sea's rounds come first, then as many rounds of the plain loop on the same grid. Nothing here
// waits for the draws to finish, so both times are the cost of preparing and issuing a frame.
void BenchmarkUpdate(IDirect3DDevice9* pDevice, int iRounds)
{
    // The vertex count must stay below 65,536, because the plain loop draws with 16-bit indices.
    const TGrid grid = MakeGrid(128, -64.0f, -64.0f, 128.0f, 0.0f); // 129 x 129 = 16,641 vertices
    Material material;
    for (bool bReflective : {false, true})
    {
        GeomObject water("Water");
        water.AddMesh(new Mesh(MakeGridMessage(grid), nullptr, &water, 0, false));
        // The sea is given raw pointers to the water and the material. It is declared after both,
        // so it is destroyed before them.
        CSea sea(pDevice, &water, &material, nullptr, nullptr, bReflective, nullptr);
        // One frame runs ahead of the measurement, so that work done only at first use counts
        // neither in the time nor in the allocations.
        sea.Update(false);
        sea.Render();
        const unsigned uAllocations = GetAllocationCount();
        double dStart = Seconds();
        for (int i = 0; i < iRounds; ++i)
        {
            GetGlobalTimer()->Update();
            sea.Update(false);
            sea.Render(); // the upload happens at the draw
        }
        const double dSea = (Seconds() - dStart) / iRounds;
        // Integer division: 299 allocations over 300 rounds would print as 0, and 600 as 2.
        const unsigned uPerFrame = (GetAllocationCount() - uAllocations) / unsigned(iRounds);

        // The plain loop: the same heights into a locked dynamic buffer of the same format.
        const UINT uStride = bReflective ? 40 : 32;
        IDirect3DVertexBuffer9* pBuffer = nullptr;
        // The stride is 12 bytes of position, 12 of normal and 8 for each texture coordinate pair:
        // 32 with one pair, 40 with two. D3DLOCK_DISCARD below needs the buffer to be dynamic.
        pDevice->CreateVertexBuffer(UINT(grid.vertices.size()) * uStride, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                    D3DPOOL_DEFAULT, &pBuffer, nullptr);
        IDirect3DIndexBuffer9* pIndices = nullptr;
        pDevice->CreateIndexBuffer(UINT(grid.indices.size() * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                   &pIndices, nullptr);
        void* pIndexData = nullptr;
        if (pIndices && SUCCEEDED(pIndices->Lock(0, 0, &pIndexData, 0)))
        {
            std::memcpy(pIndexData, grid.indices.data(), grid.indices.size() * 2);
            pIndices->Unlock();
        }
        // The heights are worked out in system memory, as the vertex buffer is write-only. Each
        // vertex gets its first 32 bytes from the grid; in the reflective layout the last 8, the
        // second coordinate pair, stay zero.
        std::vector<BYTE> source(grid.vertices.size() * uStride);
        for (size_t i = 0; i < grid.vertices.size(); ++i)
            std::memcpy(&source[i * uStride], &grid.vertices[i], 32);
        dStart = Seconds();
        for (int r = 0; r < iRounds; ++r)
        {
            BYTE* pLocked = nullptr;
            // Discarding lets the driver hand out fresh memory instead of waiting for a draw that
            // still uses the old. The old contents are lost, so the full vertex array has to be
            // copied in every round, not just the heights.
            if (pBuffer && SUCCEEDED(pBuffer->Lock(0, 0, reinterpret_cast<void**>(&pLocked), D3DLOCK_DISCARD)))
            {
                const float t = float(r) * 0.4f;
                for (size_t i = 0; i < grid.vertices.size(); ++i)
                {
                    // Floats 0 and 1 are x and y, and float 2 is the height. Only the height is
                    // overwritten, so x and y stay valid as input for the next round.
                    float* p = reinterpret_cast<float*>(&source[i * uStride]);
                    p[2] = Height(p[0], p[1], t);
                }
                std::memcpy(pLocked, source.data(), source.size());
                pBuffer->Unlock();
            }
            // The same draw as the sea's.
            pDevice->SetIndices(pIndices);
            pDevice->SetStreamSource(0, pBuffer, 0, uStride);
            // The vertex format has to agree with the stride: two coordinate pairs for 40 bytes,
            // one for 32.
            pDevice->SetFVF(bReflective ? D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2 : D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
            pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(grid.vertices.size()), 0,
                                          UINT(grid.indices.size() / 3));
        }
        const double dPlain = (Seconds() - dStart) / iRounds;
        if (pBuffer)
            pBuffer->Release();
        if (pIndices)
            pIndices->Release();
        std::printf("CSea::Update %s, 16641 vertices, with upload and draw: %.3f ms a frame, plain loop %.3f ms, ratio %.2f (goal <= 1.3), "
                    "allocations a frame %u\n",
                    bReflective ? "reflective" : "plain", dSea * 1e3, dPlain * 1e3, dSea / dPlain, uPerFrame);
    }
}

// Counts buffer locks on a recording device in place of Wine's, as the difference in the length of
// its lock list before and after the rounds. It measures no time.
void CountUploads(int iRounds)
{
    CRecordingDevice device;
    // The device manager is a shared singleton, so it has to point at the same device as the sea.
    // The inner block makes the sea and its water go away while that device is still set.
    CDeviceManager::GetInstance()->SetDevice(&device);
    {
        const TGrid grid = MakeGrid(128, -64.0f, -64.0f, 128.0f, 0.0f);
        Material material;
        GeomObject water("Water");
        water.AddMesh(new Mesh(MakeGridMessage(grid), nullptr, &water, 0, false));
        CSea sea(&device, &water, &material, nullptr, nullptr, false, nullptr);
        sea.Update(false);
        sea.Render();
        const size_t uLocks = device.m_pRecord->locks.size();
        for (int i = 0; i < iRounds; ++i)
        {
            sea.Update(false);
            sea.Render();
        }
        std::printf("CSea uploads a frame: %.2f (goal 1)\n", double(device.m_pRecord->locks.size() - uLocks) / iRounds);
    }
    // Objects are released while the manager still has its device. The pointer is cleared
    // afterwards, because the recording device is a local that ends with this function.
    CDeviceManager::GetInstance()->ReleaseDeviceObjects();
    CDeviceManager::GetInstance()->SetDevice(nullptr);
}

// Times the mixer through a counting wrapper around the device, then a processor loop that
// multiplies the same two gradients. One render before the count is cleared keeps first-use work
// out of the figures.
void BenchmarkMixer(IDirect3DDevice9* pDevice, int iRounds)
{
    IDirect3DTexture9* pLayer0 = MakePaintedTexture(pDevice, 64, 64, [](UINT x, UINT y) { return (x * 4) << 16 | (y * 4); });
    IDirect3DTexture9* pLayer1 = MakePaintedTexture(pDevice, 64, 64, [](UINT x, UINT) { return (x * 4) << 8 | 0x80; });
    IDirect3DTexture9* pTarget = MakeTarget(pDevice, 256, 128);
    CForwardingDevice* pCounting = new CForwardingDevice(pDevice);
    TextureMixer mixer(pLayer0, pLayer1, pTarget, 1.0f, 1.0f, false);
    mixer.m_fSpeedU0 = 0.1f;
    pDevice->BeginScene();
    mixer.Render(pCounting);
    pCounting->ClearCounts();
    double dStart = Seconds();
    for (int i = 0; i < iRounds; ++i)
    {
        GetGlobalTimer()->Update();
        mixer.Render(pCounting);
    }
    pDevice->EndScene();
    // The read-back lies inside the timed span because render calls may only queue work. Its own
    // cost is spread over the rounds.
    ReadTarget(pDevice, pTarget); // waits for the draws
    const double dMixer = (Seconds() - dStart) / iRounds;
    const double dCalls = double(pCounting->m_uCalls) / iRounds;
    pCounting->Release();

    // The per-pixel loop: both layers read from system copies, the product written into a locked
    // dynamic texture.
    std::vector<DWORD> layer0(64 * 64), layer1(64 * 64);
    // These formulas must match the two painted textures above, or the loop would mix other layers
    // than the mixer does.
    for (UINT y = 0; y < 64; ++y)
        for (UINT x = 0; x < 64; ++x)
            layer0[y * 64 + x] = (x * 4) << 16 | (y * 4), layer1[y * 64 + x] = (x * 4) << 8 | 0x80;
    IDirect3DTexture9* pLocked = nullptr;
    pDevice->CreateTexture(256, 128, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &pLocked, nullptr);
    dStart = Seconds();
    for (int r = 0; r < iRounds && pLocked; ++r)
    {
        D3DLOCKED_RECT rect;
        if (FAILED(pLocked->LockRect(0, &rect, nullptr, D3DLOCK_DISCARD)))
            break;
        // Layer 0 moves on by one texel a round. The mask of 63 wraps it and relies on the width
        // being a power of two: with r = 70 and x = 8, column 2 + 70 = 72 becomes 8.
        const UINT uShift = UINT(r);
        for (UINT y = 0; y < 128; ++y)
        {
            // The pitch is in bytes and may be larger than 256 * 4, so rows are stepped as bytes
            // before the cast.
            DWORD* pRow = reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + y * UINT(rect.Pitch));
            for (UINT x = 0; x < 256; ++x)
            {
                // The 256 x 128 target is stretched over 64 x 64 texels: x / 4 and y / 2 both end
                // at 63.
                const DWORD a = layer0[(y / 2) * 64 + ((x / 4 + uShift) & 63)], b = layer1[(y / 2) * 64 + x / 4];
                DWORD out = 0;
                // Multiplies blue, green and red separately, dividing by 255 to stay in 8 bits. In
                // the bottom row blue is 252 * 128 / 255 = 126. Red and green come out 0, as each
                // is present in one layer only.
                for (int s = 0; s < 24; s += 8)
                    out |= ((((a >> s) & 0xFF) * ((b >> s) & 0xFF)) / 255) << s;
                pRow[x] = out;
            }
        }
        pLocked->UnlockRect(0);
    }
    const double dLoop = (Seconds() - dStart) / iRounds;
    std::printf("TextureMixer::Render 256 x 128: %.3f ms, per-pixel loop %.3f ms, ratio %.2f, device calls a render "
                "%.1f\n",
                dMixer * 1e3, dLoop * 1e3, dMixer / dLoop, dCalls);
    for (IDirect3DTexture9* p : {pLayer0, pLayer1, pTarget, pLocked})
        if (p)
            p->Release();
}

// Applies 300 effects that share one texture but differ in alpha, then sends equivalent states by
// hand through the same counting device, so both halves pay for the wrapper.
void BenchmarkDiffuseEffects(IDirect3DDevice9* pDevice, int iRounds)
{
    const int Effects = 300;
    IDirect3DTexture9* pTexture = MakePaintedTexture(pDevice, 16, 16, [](UINT, UINT) { return 0xFFFFFFu; });
    std::vector<std::unique_ptr<DiffuseMap>> maps;
    std::vector<std::unique_ptr<CDiffuseEffect>> effects;
    CForwardingDevice* pCounting = new CForwardingDevice(pDevice);
    for (int i = 0; i < Effects; ++i)
    {
        maps.emplace_back(new DiffuseMap());
        maps.back()->AddTexture(pTexture);
        // The cast wraps at 256, so effect 299 gets alpha 43. Neighbouring effects always differ
        // in alpha.
        maps.back()->SetAlpha(BYTE(i));
        // The effect is given a raw pointer to its map. Holding the maps by unique_ptr keeps their
        // addresses fixed while the vector grows.
        effects.emplace_back(new CDiffuseEffect(pCounting, maps.back().get()));
    }
    // A first pass over all effects, so the measured rounds start with the states already set
    // once.
    for (auto& pEffect : effects)
        pEffect->ApplyPass(pCounting, 0);
    pCounting->ClearCounts();
    const unsigned uAllocations = GetAllocationCount();
    double dStart = Seconds();
    for (int r = 0; r < iRounds; ++r)
        for (auto& pEffect : effects)
            pEffect->ApplyPass(pCounting, 0);
    const double dEffects = (Seconds() - dStart) / iRounds;
    // This is the total over all rounds, not a figure per frame.
    const unsigned uEffectAllocations = GetAllocationCount() - uAllocations;
    const double dEffectCalls = double(pCounting->m_uCalls) / iRounds;
    // The device calls of the wrapper's caches reach Wine's device directly: count them apart.
    pCounting->ClearCounts();
    dStart = Seconds();
    for (int r = 0; r < iRounds; ++r)
        for (int i = 0; i < Effects; ++i)
        {
            // Fourteen calls follow for each effect, 4,200 a frame, with no check whether a value
            // has changed.
            IDirect3DDevice9* d = pCounting;
            // The alpha sits in the top byte of the factor, where the alpha stage reads it as
            // D3DTA_TFACTOR. The shift drops higher bits, so 299 gives 0x2B000000, the same wrap
            // to 43 as in the maps.
            d->SetRenderState(D3DRS_TEXTUREFACTOR, DWORD(i) << 24);
            d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
            d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
            d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
            d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
            d->SetTexture(0, pTexture);
            d->SetTexture(1, nullptr);
        }
    const double dStraight = (Seconds() - dStart) / iRounds;
    const double dStraightCalls = double(pCounting->m_uCalls) / iRounds;
    std::printf("300 CDiffuseEffect::ApplyPass: %.3f ms a frame, states set straight %.3f ms, ratio %.2f (goal < 1); "
                "device calls a frame %.0f (effects; the texture bindings, the cached states reach the device only "
                "when they change) against %.0f straight; allocations %u\n",
                dEffects * 1e3, dStraight * 1e3, dEffects / dStraight, dEffectCalls, dStraightCalls,
                uEffectAllocations);
    // The effects were built with the counting device, so they go before it is released.
    effects.clear();
    pCounting->Release();
    pTexture->Release();
}
} // namespace

// The goals are only printed: missing one does not change the exit code, which is 1 only when
// there is no device.
int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 1, which keeps the divisions by the
    // rounds valid.
    const int iRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    // This runs before Wine's device is made, because it leaves the shared device manager without
    // a device. Twenty rounds are enough for a count per frame.
    CountUploads(std::min(iRounds, 20));
    CWineRenderDevice device(64, 64);
    if (!device.Get())
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    BenchmarkUpdate(device.Get(), iRounds);
    BenchmarkMixer(device.Get(), iRounds);
    BenchmarkDiffuseEffects(device.Get(), iRounds);
    return 0;
}
