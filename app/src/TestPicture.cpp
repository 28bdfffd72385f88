/*
 * Draws a flat-coloured moving shape from nine screen-space vertices that are computed anew for
 * each draw. Draw makes the dynamic buffer if there is none, refills it for the given scene time,
 * then sets plain fixed-function states and draws; a failure in the first two steps skips the
 * picture for that call. Losing the device releases the buffer, and the null pointer left behind
 * makes the next draw create it again.
 */
#include "TestPicture.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"

CTestPicture::~CTestPicture()
{
    OnLostDevice();
}

void CTestPicture::OnLostDevice()
{
    if (!m_pVertices)
        return;
    DXRelease(m_pVertices);
    // Reports the same byte count that CreateBuffer asked for; the two must change together. The
    // manager may already be gone when the destructor comes here.
    if (CDeviceManager* pManager = CDeviceManager::PeekInstance())
        pManager->OnVertexBufferReleased(VertexCount * sizeof(TVertex));
}

bool CTestPicture::CreateBuffer(CDeviceManager* pManager)
{
    if (m_pVertices)
        return true;
    return SUCCEEDED(pManager->CreateVertexBuffer(VertexCount * sizeof(TVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                  VertexFormat, D3DPOOL_DEFAULT, &m_pVertices, nullptr));
}

bool CTestPicture::FillBuffer(double dSceneTime, float fScaleX, float fScaleY)
{
    // At 2 seconds the centre is x = 150 + 240 = 390: the square spans 350 to 430 across and 344
    // to 424 down, with the fin's tip at y = 304.
    const float cx = TestPicture::CentreX(dSceneTime), cy = TestPicture::CentreY, h = TestPicture::HalfSize;
    // The square as two triangles, then the fin above its middle.
    const float corners[VertexCount][2] = {{cx - h, cy - h}, {cx + h, cy - h}, {cx - h, cy + h},
                                           {cx + h, cy - h}, {cx + h, cy + h}, {cx - h, cy + h},
                                           {cx - h * 0.5f, cy - h}, {cx, cy - 2.0f * h}, {cx + h * 0.5f, cy - h}};
    // Discarding the old contents needs a buffer made with D3DUSAGE_DYNAMIC, and it obliges the
    // loop to write all nine vertices.
    CVertexBufferLock lock(m_pVertices, 0, 0, D3DLOCK_DISCARD);
    TVertex* pVertex = reinterpret_cast<TVertex*>(lock.Get());
    if (!pVertex)
        return false;
    for (const auto& corner : corners)
        *pVertex++ = TVertex{corner[0] * fScaleX, corner[1] * fScaleY, 0.5f, 1.0f, TestPicture::ShapeColor};
    return true;
}

void CTestPicture::Draw(CDeviceManager* pManager, double dSceneTime, UINT uWidth, UINT uHeight)
{
    IDirect3DDevice9* pDevice = pManager->GetDevice();
    if (!pDevice || !CreateBuffer(pManager))
        return;
    if (!FillBuffer(dSceneTime, float(uWidth) / TestPicture::FrameWidth, float(uHeight) / TestPicture::FrameHeight))
        return;
    CStateBracket states(pManager);
    pManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Stage 0 passes the vertex colour through and stage 1 ends the chain, so no texture is
    // needed.
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    DX_CHECK(pDevice->SetTexture(0, nullptr));
    DX_CHECK(pDevice->SetVertexShader(nullptr));
    DX_CHECK(pDevice->SetPixelShader(nullptr));
    DX_CHECK(pDevice->SetFVF(VertexFormat));
    DX_CHECK(pDevice->SetStreamSource(0, m_pVertices, 0, sizeof(TVertex)));
    DX_CHECK(pDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, VertexCount / 3));
}
