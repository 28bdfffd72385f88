/*
 * Draws a screen rectangle as two indexed triangles from pooled buffers. The first draw creates
 * both arrays and fills the indices; each draw then copies in its four corners, binds buffers and
 * textures straight on the device, and sets blending and stage states through CDeviceManager.
 * Missing buffers end the draw before any device state changes.
 */
#include "Graphics/Device/ScreenRectDrawer.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"

#include <cstring>

namespace
{
// Two triangles over the corners in the order top left, top right, bottom left, bottom right.
const WORD c_rectIndices[6] = {0, 1, 2, 1, 3, 2};
} // namespace

void CScreenRectDrawer::Draw(IDirect3DDevice9* pDevice, const void* pCorners, IDirect3DBaseTexture9* pTexture)
{
    if (!m_pVertices)
        CreateArrays();
    // Reads four whole vertices from pCorners, so the caller's vertex layout must match
    // m_format.uStride.
    std::memcpy(m_pVertices->Lock(), pCorners, 4 * m_format.uStride);
    if (!Bind(pDevice, pTexture))
        return;
    SetStates(CDeviceManager::GetInstance());
    // The base vertex is 0 because Bind already put the array's place into the stream offset; the
    // indices' place in their shared buffer goes in as the start index.
    DX_CHECK(pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, m_pIndices->GetStartIndex(), 2));
}

void CScreenRectDrawer::CreateArrays()
{
    // Dynamic, because the corners are rewritten on each draw; the indices below are written once
    // here.
    m_pVertices = CVertexBufferManager::GetInstance()->CreateBuffer(
        4 * m_format.uStride, m_format.dwFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
        m_format.bSeparate, m_format.szName);
    m_pIndices = CIndexBufferManager::GetInstance()->CreateBuffer(sizeof(c_rectIndices), D3DFMT_INDEX16,
                                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                                  m_format.bSeparate, m_format.szName);
    std::memcpy(m_pIndices->Lock(), c_rectIndices, sizeof(c_rectIndices));
}

bool CScreenRectDrawer::Bind(IDirect3DDevice9* pDevice, IDirect3DBaseTexture9* pTexture)
{
    // Fetched anew on each draw rather than kept, since the pools restore their buffers after a
    // device loss.
    IDirect3DVertexBuffer9* pVertexBuffer = m_pVertices->GetBuffer();
    IDirect3DIndexBuffer9* pIndexBuffer = m_pIndices->GetBuffer();
    if (!pVertexBuffer || !pIndexBuffer)
        return false;
    DX_CHECK(pDevice->SetStreamSource(0, pVertexBuffer, m_pVertices->GetOffset(), m_format.uStride));
    DX_CHECK(pDevice->SetIndices(pIndexBuffer));
    DX_CHECK(pDevice->SetFVF(m_format.dwFVF));
    // Pre-transformed vertices go through the fixed-function path, so a shader left by earlier
    // drawing must be unbound.
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetTexture(0, pTexture));
    DX_CHECK(pDevice->SetTexture(1, nullptr));
    DX_CHECK(pDevice->SetTexture(2, nullptr));
    return true;
}

void CScreenRectDrawer::SetStates(CDeviceManager* pManager) const
{
    // SELECTARG1 passes its argument through unmodified, so dwStageArgument alone decides whether
    // texture or vertex colour is drawn.
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, m_format.dwStageArgument);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, m_format.dwStageArgument);
    pManager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD dwStage : {1u, 2u})
    {
        pManager->SetTextureStageState(dwStage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(dwStage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Without culling, the winding of the caller's corners does not matter.
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Depth is neither tested nor written: the rectangle covers what is there and leaves the depth
    // buffer as it was.
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_COLORVERTEX, m_format.bColourVertex);
}
