#include "Engine/Font.h"

#include "Engine/BufferManager.h"
#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

#include <cstring>
#include <memory>

const uint16_t Font::RectIndices[6] = {0, 1, 2, 1, 3, 2};

namespace
{
// The arrays every DrawRect call shares, made on the first call and kept for the program's life.
struct TRectBuffers
{
    std::shared_ptr<CManagedVertexBuffer> pVertices;
    std::shared_ptr<CManagedIndexBuffer> pIndices;
};
TRectBuffers g_rectBuffers;

DWORD PackChannel(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<DWORD>(value * 255.0f + 0.5f);
}

// A pool manager deleted by the shell's final clean-up takes the arrays' buffers with it: an
// array whose pool is gone is made again rather than drawn from a released buffer.
void EnsureRectBuffers()
{
    TRectBuffers& b = g_rectBuffers;
    if (b.pVertices && b.pIndices && !b.pVertices->m_pPool.expired() && !b.pIndices->m_pPool.expired())
        return;
    b.pVertices = CVertexBufferManager::GetInstance()->CreateBuffer(
        4 * sizeof(Font::RectVertex), Font::RectFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
        "Font::DrawRect");
    b.pIndices = CIndexBufferManager::GetInstance()->CreateBuffer(sizeof(Font::RectIndices), D3DFMT_INDEX16,
                                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                                  "Font::DrawRect");
    std::memcpy(b.pIndices->GetData(true), Font::RectIndices, sizeof(Font::RectIndices));
}

void SetRectStates(CDeviceManager* pManager)
{
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage <= 2; ++stage)
    {
        pManager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
}
} // namespace

D3DCOLOR Font::PackColor(const D3DXCOLOR& color)
{
    return (PackChannel(color.a) << 24) | (PackChannel(color.r) << 16) | (PackChannel(color.g) << 8) |
           PackChannel(color.b);
}

void Font::FillRect(RectVertex (&vertices)[4], int left, int top, int right, int bottom, const D3DXCOLOR& color)
{
    const D3DCOLOR packed = PackColor(color);
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    const float r = static_cast<float>(right), b = static_cast<float>(bottom);
    vertices[0] = {l, t, 0.0f, 1.0f, packed};
    vertices[1] = {r, t, 0.0f, 1.0f, packed};
    vertices[2] = {l, b, 0.0f, 1.0f, packed};
    vertices[3] = {r, b, 0.0f, 1.0f, packed};
}

void Font::DrawRect(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom, float red, float green,
                    float blue, float alpha)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    if (!pDevice)
        pDevice = pManager->GetDevice();
    if (!pDevice)
        return;
    EnsureRectBuffers();
    CManagedVertexBuffer& vertices = *g_rectBuffers.pVertices;
    CManagedIndexBuffer& indices = *g_rectBuffers.pIndices;
    FillRect(*reinterpret_cast<RectVertex(*)[4]>(vertices.GetData(true)), left, top, right, bottom,
             D3DXCOLOR(red, green, blue, alpha));
    // A pool whose buffer could not be made has logged it; there is nothing to draw from.
    IDirect3DVertexBuffer9* pVertexBuffer = vertices.GetBuffer();
    IDirect3DIndexBuffer9* pIndexBuffer = indices.GetBuffer();
    if (!pVertexBuffer || !pIndexBuffer)
        return;

    pManager->PushStates();
    DX_CHECK(pDevice->SetStreamSource(0, pVertexBuffer, vertices.GetOffset(), sizeof(RectVertex)));
    DX_CHECK(pDevice->SetIndices(pIndexBuffer));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetFVF(RectFVF));
    for (DWORD stage = 0; stage <= 2; ++stage)
        DX_CHECK(pDevice->SetTexture(stage, nullptr));
    SetRectStates(pManager);
    DX_CHECK(pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, indices.GetStartIndex(), 2));
    pManager->PopStates();
}
