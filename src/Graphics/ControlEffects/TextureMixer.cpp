/*
 * Draws one or two texture layers as a quad into a target texture through Direct3D 9's
 * fixed-function stages. SetTarget sizes the viewport and builds the quad, whose vertices carry a
 * coordinate pair per layer; scrolling moves those coordinates, not the positions. SetMode leaves
 * the technique choice pending, and the next Render or Advance asks the device which stage setup
 * it accepts before the layers move. Render then swaps in its own target and viewport, draws in
 * one pass or two, and puts the device's own back. Without a target both calls fail.
 */
#include "Engine/TextureMixer.h"

#include "Engine/DXCheck.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

namespace
{
// A stage argument that a technique leaves as it is.
const DWORD Unset = 0xFFFFFFFFu;
// Whole texture repeats keep the coordinates near 0; the samplers wrap, so the picture stays.
const float WrapLimit = 5.0f;

void ShiftCoordinate(std::vector<TextureMixer::TVertex>& vertices, float TextureMixer::TVertex::*pCoord,
                     size_t uFarVertex, float fAdvance)
{
    float fShift = 0.0f;
    // Tests the values from before this advance. Keeping them small preserves float precision for
    // the tiny steps of a frame.
    if (vertices[uFarVertex].*pCoord > WrapLimit)
        fShift -= WrapLimit;
    if (vertices[0].*pCoord < -WrapLimit)
        fShift += WrapLimit;
    for (TextureMixer::TVertex& vertex : vertices)
        vertex.*pCoord += fAdvance + fShift;
}

void ReleaseSurface(IDirect3DSurface9*& pSurface)
{
    if (pSurface)
        pSurface->Release();
    pSurface = nullptr;
}
} // namespace

TextureMixer::TextureMixer(IDirect3DTexture9* pLayer0, IDirect3DTexture9* pLayer1, IDirect3DTexture9* pTarget,
                           float fTiling0, float fTiling1, bool bAlphaMix)
    : m_pLayer0(pLayer0), m_pLayer1(pLayer1), m_pTarget(nullptr), m_fTiling0(fTiling0), m_fTiling1(fTiling1),
      m_bAlphaMix(bAlphaMix)
{
    // Two triangles sharing the diagonal from corner 0 to corner 2, in BuildQuad's corner order.
    m_indices = {0, 1, 2, 2, 3, 0};
    if (pTarget)
        SetTarget(pTarget);
}

void TextureMixer::SetTarget(IDirect3DTexture9* pTarget)
{
    if (!pTarget)
    {
        g_log.Printf("TextureMixer: no target texture\n");
        return;
    }
    m_pTarget = pTarget;
    D3DSURFACE_DESC desc = {};
    if (FAILED(DX_CHECK(pTarget->GetLevelDesc(0, &desc))))
        return;
    // A new target of the same size keeps the quad and the scroll position it has reached;
    // rebuilding would make the layers jump back.
    if (!m_vertices.empty() && desc.Width == m_viewport.Width && desc.Height == m_viewport.Height)
        return;
    m_viewport.Width = desc.Width;
    m_viewport.Height = desc.Height;
    BuildQuad();
}

// Positions are in target pixels. Tiling counts the repeats across a side: with 3, u0 runs from 0
// at the left to 3 at the right. Replacing the vertices drops earlier scrolling and offsets.
void TextureMixer::BuildQuad()
{
    const float w = float(m_viewport.Width), h = float(m_viewport.Height);
    const float t0 = m_fTiling0, t1 = m_fTiling1;
    m_vertices = {
        {0.0f, 0.0f, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, 0.0f, 0.0f, 0.0f, 0.0f},
        {w, 0.0f, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, t0, 0.0f, t1, 0.0f},
        {w, h, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, t0, t0, t1, t1},
        {0.0f, h, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, 0.0f, t0, 0.0f, t1},
    };
}

// Writes absolute coordinates, so the offset replaces the scroll gathered so far. With a tiling of
// 2 and fU of 0.5, u0 is 0.5 on the left and 2.5 on the right. Does nothing before the quad
// exists.
void TextureMixer::ResetLayer0(float fU, float fV)
{
    if (m_vertices.size() != 4)
        return;
    const float t = m_fTiling0;
    const float u[4] = {0.0f, t, t, 0.0f}, v[4] = {0.0f, 0.0f, t, t};
    for (size_t i = 0; i < 4; ++i)
        m_vertices[i].u0 = u[i] + fU, m_vertices[i].v0 = v[i] + fV;
}

void TextureMixer::ResetLayer1(float fU, float fV)
{
    if (m_vertices.size() != 4)
        return;
    const float t = m_fTiling1;
    const float u[4] = {0.0f, t, t, 0.0f}, v[4] = {0.0f, 0.0f, t, t};
    for (size_t i = 0; i < 4; ++i)
        m_vertices[i].u1 = u[i] + fU, m_vertices[i].v1 = v[i] + fV;
}

// Validation needs a device, which isn't at hand here, so the choice waits for the next Render or
// Advance.
void TextureMixer::SetMode(int iMode)
{
    m_iMode = iMode;
    m_bChoicePending = true;
}

// Reads the frame time once, so both layers advance over the same interval. Vertex 1 is the far
// end in u and vertex 3 the far end in v.
void TextureMixer::Scroll()
{
    const double dFrame = m_timer.GetFrameTime();
    ShiftCoordinate(m_vertices, &TVertex::u0, 1, float(dFrame * m_fSpeedU0));
    ShiftCoordinate(m_vertices, &TVertex::v0, 3, float(dFrame * m_fSpeedV0));
    ShiftCoordinate(m_vertices, &TVertex::u1, 1, float(dFrame * m_fSpeedU1));
    ShiftCoordinate(m_vertices, &TVertex::v1, 3, float(dFrame * m_fSpeedV1));
}

void TextureMixer::SetWrap(bool bWrapW)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    for (DWORD s = 0; s < 2; ++s)
    {
        pManager->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        pManager->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    if (bWrapW)
        pManager->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
}

// Puts the mix factor in the alpha byte: 128 becomes 0x80000000. The colour bytes stay 0, so the
// stages here use the factor for alpha alone.
void TextureMixer::SetTextureFactor()
{
    CDeviceManager::GetInstance()->SetRenderState(D3DRS_TEXTUREFACTOR, DWORD(m_mixFactor) << 24);
}

// dwCoords picks the vertex coordinate pair independently of the stage number, which lets a second
// pass draw layer 1 from stage 0.
void TextureMixer::SetStage(DWORD dwStage, DWORD dwCoords, DWORD dwColourOp, DWORD dwColourArg1, DWORD dwColourArg2,
                            DWORD dwAlphaOp, DWORD dwAlphaArg1, DWORD dwAlphaArg2)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    const struct
    {
        D3DTEXTURESTAGESTATETYPE type;
        DWORD dwValue;
    } states[] = {
        {D3DTSS_TEXCOORDINDEX, dwCoords},  {D3DTSS_COLOROP, dwColourOp},   {D3DTSS_COLORARG1, dwColourArg1},
        {D3DTSS_COLORARG2, dwColourArg2},  {D3DTSS_ALPHAOP, dwAlphaOp},    {D3DTSS_ALPHAARG1, dwAlphaArg1},
        {D3DTSS_ALPHAARG2, dwAlphaArg2},   {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    };
    // Skipped values keep what the stage already had, so a later pass can change part of a stage.
    for (const auto& state : states)
        if (state.dwValue != Unset)
            pManager->SetTextureStageState(dwStage, state.type, state.dwValue);
}

// The stage cascade ends at the first disabled colour operation. Without this after the last stage
// in use, one left over from other drawing could join in.
void TextureMixer::DisableStage(DWORD dwStage)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->SetTextureStageState(dwStage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pManager->SetTextureStageState(dwStage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// ValidateDevice judges the states and textures set at that moment, so the pass is set up in full
// first, between a push and a pop of the manager's states. Nothing is drawn.
bool TextureMixer::ValidateOnePass(IDirect3DDevice9* pDevice, int iTechnique, int iPass)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->PushStates();
    IDirect3DTexture9* pSecond = iPass == 0 ? m_pLayer0 : m_pLayer1;
    switch (iTechnique)
    {
    case 1:
        SetTextureFactor();
        SetStage(0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset, D3DTOP_SELECTARG1, D3DTA_TFACTOR, Unset);
        SetStage(1, 1, D3DTOP_BLENDFACTORALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, Unset, Unset);
        DisableStage(2);
        pDevice->SetTexture(0, m_pLayer0);
        pDevice->SetTexture(1, m_pLayer1);
        break;
    case 2:
        SetTextureFactor();
        SetStage(0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR);
        DisableStage(1);
        pDevice->SetTexture(0, pSecond);
        break;
    case 3:
    case 4:
        SetStage(0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset);
        if (iTechnique == 3)
            SetStage(1, 1, D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, Unset, D3DTOP_SELECTARG1, D3DTA_CURRENT, Unset);
        else
            SetStage(1, 1, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, Unset);
        DisableStage(2);
        pDevice->SetTexture(0, m_pLayer0);
        pDevice->SetTexture(1, m_pLayer1);
        break;
    default: // 5
        if (iPass == 0)
        {
            SetWrap(true);
            SetStage(0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset);
        }
        else
        {
            pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
            pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
            SetTextureFactor();
            SetStage(0, 1, Unset, Unset, Unset, D3DTOP_SELECTARG1, D3DTA_TFACTOR, Unset);
        }
        DisableStage(1);
        pDevice->SetTexture(0, pSecond);
        break;
    }
    DWORD dwPasses = 0;
    const HRESULT hr = pDevice->ValidateDevice(&dwPasses);
    pManager->PopStates();
    if (SUCCEEDED(hr))
        return true;
    // ChooseTechnique tries technique 2 after technique 1 was refused, so failing here leaves no
    // way to do the plain mix.
    if (iTechnique == 2 && iPass == 0)
        g_log.Printf("TextureMixer: this device doesn't support mix two textures in two stages\n");
    else
        g_log.Printf("TextureMixer: ValidateDevice on tech %d failed(Error: %s)\n", iTechnique, GetDXErrorName(hr));
    return false;
}

// Asks the device Render was given (not the one a layer was made on): the mix is drawn there.
bool TextureMixer::Validate(IDirect3DDevice9* pDevice, int iTechnique)
{
    // A single layer needs no mixing, so the technique is accepted without asking the device.
    if (!m_pLayer1)
        return true;
    const bool bTwoPasses = iTechnique == 2 || iTechnique == 5;
    if (!ValidateOnePass(pDevice, iTechnique, 0))
        return false;
    return !bTwoPasses || ValidateOnePass(pDevice, iTechnique, 1);
}

// Mode 2 needs technique 5, mode 1 technique 4 and the alpha mix technique 3, with no fallback.
// The plain mix first tries technique 1, two stages in one draw, then technique 2, two draws with
// one stage each.
bool TextureMixer::ChooseTechnique(IDirect3DDevice9* pDevice)
{
    int iChosen = 0;
    if (m_iMode == 2)
        iChosen = Validate(pDevice, 5) ? 5 : 0;
    else if (m_iMode == 1)
        iChosen = Validate(pDevice, 4) ? 4 : 0;
    else if (m_bAlphaMix)
        iChosen = Validate(pDevice, 3) ? 3 : 0;
    else if (Validate(pDevice, 1))
        iChosen = 1;
    else if (Validate(pDevice, 2))
        iChosen = 2;
    // The choice stays pending on failure, so the next call asks the device again.
    if (iChosen == 0)
        return false;
    m_iTechnique = iChosen;
    m_bChoicePending = false;
    return true;
}

// Vertices are passed from system memory at each call, so scrolled coordinates need no buffer
// update. The indices must be 16 bits wide.
void TextureMixer::Draw(IDirect3DDevice9* pDevice)
{
    DX_CHECK(pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(m_vertices.size()), 2, m_indices.data(),
                                             D3DFMT_INDEX16, m_vertices.data(), sizeof(TVertex)));
}

// Relies on DrawIntoTarget having turned blending off and set the SRCALPHA and INVSRCALPHA
// factors: techniques 3 and 4 set neither, and technique 2 blends with those factors.
void TextureMixer::DrawTechnique(IDirect3DDevice9* pDevice)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    pManager->PushStates();
    switch (m_iTechnique)
    {
    case 1:
        SetWrap(false);
        SetTextureFactor();
        SetStage(0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset, D3DTOP_SELECTARG1, D3DTA_TFACTOR, Unset);
        pDevice->SetTexture(0, m_pLayer0);
        if (m_pLayer1)
        {
            // Validated as a factor blend, drawn as the layers' product.
            SetStage(1, 1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, Unset);
            DisableStage(2);
            pDevice->SetTexture(1, m_pLayer1);
        }
        else
            DisableStage(1);
        pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        Draw(pDevice);
        break;
    case 2:
    case 5:
        SetWrap(true);
        SetStage(0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset);
        DisableStage(1);
        pDevice->SetTexture(0, m_pLayer0);
        Draw(pDevice);
        if (m_pLayer1)
        {
            pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            // Technique 5 swaps the weights. With a factor of 64, technique 2 gives about 25% of
            // layer 1 over 75% of layer 0; technique 5 gives 75% of layer 1 and 25% of layer 0.
            if (m_iTechnique == 5)
            {
                pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
                pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
            }
            SetTextureFactor();
            // Changes the coordinate pair and the alpha source; colour still comes straight from
            // the texture, as set for the first pass.
            SetStage(0, 1, Unset, Unset, Unset, D3DTOP_SELECTARG1, D3DTA_TFACTOR, Unset);
            pDevice->SetTexture(0, m_pLayer1);
            Draw(pDevice);
        }
        break;
    default: // 3 and 4
        SetWrap(false);
        SetStage(0, 0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset, D3DTOP_SELECTARG1, D3DTA_TEXTURE, Unset);
        pDevice->SetTexture(0, m_pLayer0);
        if (m_pLayer1)
        {
            // Technique 3 weights layer 1 by layer 0's alpha. Technique 4 doubles the product, so
            // a mid-grey of 0.5 in one layer leaves the other as it is.
            if (m_iTechnique == 3)
                SetStage(1, 1, D3DTOP_BLENDCURRENTALPHA, D3DTA_TEXTURE, Unset, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                         Unset);
            else
                SetStage(1, 1, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                         Unset);
            DisableStage(2);
            pDevice->SetTexture(1, m_pLayer1);
        }
        else
            DisableStage(1);
        Draw(pDevice);
        break;
    }
    pManager->PopStates();
}

// hr carries the first failure and stops the later setup steps. The surface getters add
// references, which are released at the end on success and failure alike.
HRESULT TextureMixer::DrawIntoTarget(IDirect3DDevice9* pDevice)
{
    IDirect3DSurface9* pSavedTarget = nullptr;
    IDirect3DSurface9* pSavedDepth = nullptr;
    IDirect3DSurface9* pSurface = nullptr;
    D3DVIEWPORT9 savedViewport = {};
    HRESULT hr = DX_CHECK(pDevice->GetViewport(&savedViewport));
    if (SUCCEEDED(hr))
        hr = DX_CHECK(pDevice->GetRenderTarget(0, &pSavedTarget));
    if (SUCCEEDED(hr))
    {
        // A device without a depth surface answers NOTFOUND: there is none to put back.
        hr = pDevice->GetDepthStencilSurface(&pSavedDepth);
        if (hr == D3DERR_NOTFOUND)
            hr = S_OK, pSavedDepth = nullptr;
        DX_CHECK(hr);
    }
    if (SUCCEEDED(hr))
        hr = DX_CHECK(m_pTarget->GetSurfaceLevel(0, &pSurface));
    if (SUCCEEDED(hr))
    {
        hr = DX_CHECK(pDevice->SetRenderTarget(0, pSurface));
        // A depth surface smaller than the target wouldn't fit it, and the quad needs no depth
        // test, so none is bound.
        if (SUCCEEDED(hr))
            hr = DX_CHECK(pDevice->SetDepthStencilSurface(nullptr));
        // Must follow SetRenderTarget, which resets the viewport to the whole new target. The
        // restore below keeps the same order.
        if (SUCCEEDED(hr))
            hr = DX_CHECK(pDevice->SetViewport(&m_viewport));
        if (SUCCEEDED(hr))
        {
            CDeviceManager* pManager = CDeviceManager::GetInstance();
            pManager->PushStates();
            pManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            pManager->SetRenderState(D3DRS_ZENABLE, FALSE);
            pManager->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
            pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            DX_CHECK(pDevice->SetFVF(VertexFVF));
            DX_CHECK(pDevice->SetVertexShader(nullptr));
            // A bound pixel shader would replace the texture stages that DrawTechnique sets up.
            DX_CHECK(pDevice->SetPixelShader(nullptr));
            DrawTechnique(pDevice);
            pManager->PopStates();
        }
        // Whatever failed, the device's own target, depth surface and viewport go back.
        const HRESULT hrTarget = DX_CHECK(pDevice->SetRenderTarget(0, pSavedTarget));
        const HRESULT hrDepth = DX_CHECK(pDevice->SetDepthStencilSurface(pSavedDepth));
        const HRESULT hrViewport = DX_CHECK(pDevice->SetViewport(&savedViewport));
        // A failed restore counts as a failure even after a good draw, as the caller's later
        // drawing depends on it.
        if (SUCCEEDED(hr) && (FAILED(hrTarget) || FAILED(hrDepth) || FAILED(hrViewport)))
            hr = E_FAIL;
    }
    ReleaseSurface(pSurface);
    ReleaseSurface(pSavedDepth);
    ReleaseSurface(pSavedTarget);
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}

// Scrolling comes last, so a call that fails leaves the coordinates where they were.
HRESULT TextureMixer::PrepareAndScroll(IDirect3DDevice9* pDevice)
{
    if (m_vertices.empty() || !m_pTarget)
        return E_FAIL;
    if (!pDevice)
    {
        g_log.Printf("TextureMixer: no device\n");
        return E_FAIL;
    }
    if (m_bChoicePending && !ChooseTechnique(pDevice))
        return E_FAIL;
    if (m_iTechnique == 0)
        return E_FAIL;
    Scroll();
    return S_OK;
}

HRESULT TextureMixer::Render(IDirect3DDevice9* pDevice)
{
    const HRESULT hr = PrepareAndScroll(pDevice);
    return FAILED(hr) ? hr : DrawIntoTarget(pDevice);
}

// Moves the layers without drawing, so the target keeps its picture. The device is still needed,
// since a pending technique choice is settled here too.
HRESULT TextureMixer::Advance(IDirect3DDevice9* pDevice)
{
    return PrepareAndScroll(pDevice);
}
