#include "Engine/DebugInfo.h"

#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Engine/Log.h"

#include <cmath>

namespace
{
DebugVertex MakeVertex(const D3DXVECTOR3& position, D3DCOLOR colour)
{
    DebugVertex vertex = {position.x, position.y, position.z, colour};
    return vertex;
}

D3DXVECTOR3 Unit(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 unit;
    D3DXVec3Normalize(&unit, &v);
    return unit;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return c;
}
}

CDebugInfo::CDebugInfo() : m_pDeviceManager(CDeviceManager::GetInstance())
{
    if (!m_font.LoadFromFile("SmallFont.fnt") && !m_font.LoadFromFile("NewFont.fnt"))
        g_log.Printf("CDebugInfo: FAILED to find any fonts\n");
    for (CachedText* pText : {&m_text, &m_immediateText})
    {
        pText->SetFont(&m_font);
        pText->SetLinearFiltering(false);
    }
}

void CDebugInfo::AddLine(const D3DXVECTOR3* pFrom, const D3DXVECTOR3* pTo, const D3DXCOLOR* pColour)
{
    const D3DCOLOR colour = PackDebugColour(*pColour);
    m_lines.AddIndex(uint32_t(m_lines.AddVertex(MakeVertex(*pFrom, colour))));
    m_lines.AddIndex(uint32_t(m_lines.AddVertex(MakeVertex(*pTo, colour))));
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3* pA, const D3DXVECTOR3* pB, const D3DXVECTOR3* pC,
                             const D3DXCOLOR* pColour)
{
    const D3DCOLOR colour = PackDebugColour(*pColour);
    for (const D3DXVECTOR3* pCorner : {pA, pB, pC})
        m_triangles.AddIndex(uint32_t(m_triangles.AddVertex(MakeVertex(*pCorner, colour))));
}

// Two crossed flat shafts of half-width 0.1 and two crossed heads of half-width 0.5 whose tip
// lies one unit beyond pTo.
void CDebugInfo::AddArrow(const D3DXVECTOR3* pFrom, const D3DXVECTOR3* pTo, const D3DXCOLOR* pColour)
{
    const D3DXVECTOR3& from = *pFrom;
    const D3DXVECTOR3& to = *pTo;
    const D3DXVECTOR3 d = Unit(to - from);
    const D3DXVECTOR3 side =
        Unit(Cross(d, d.z >= 0.99f ? D3DXVECTOR3(0.0f, 1.0f, 0.0f) : D3DXVECTOR3(0.0f, 0.0f, 1.0f)));
    const D3DXVECTOR3 other = Unit(Cross(d, side));
    const D3DXVECTOR3 tip = to + d;
    for (const D3DXVECTOR3& across : {side, other})
    {
        const D3DXVECTOR3 head0 = to - 0.5f * across, head1 = to + 0.5f * across;
        AddTriangle(&head0, &head1, &tip, pColour);
    }
    for (const D3DXVECTOR3& across : {side, other})
    {
        const D3DXVECTOR3 from0 = from - 0.1f * across, from1 = from + 0.1f * across;
        const D3DXVECTOR3 to0 = to - 0.1f * across, to1 = to + 0.1f * across;
        AddTriangle(&from0, &from1, &to1, pColour);
        AddTriangle(&to1, &to0, &from0, pColour);
    }
}

int CDebugInfo::DrawText(unsigned x, unsigned y, const char* szText, const D3DXCOLOR* pColour, bool bImmediate)
{
    if (!bImmediate)
        return m_text.AddText(szText, float(x), float(y), *pColour, 1.0f);
    m_immediateText.Clear();
    const int width = m_immediateText.AddText(szText, float(x), float(y), *pColour, 1.0f);
    m_immediateText.Draw();
    return width;
}

void CDebugInfo::DrawTextAligned(unsigned x, unsigned y, float alignX, float alignY, const char* szText,
                                 const D3DXCOLOR* pColour, bool bImmediate)
{
    CachedText& text = bImmediate ? m_immediateText : m_text;
    if (bImmediate)
        text.Clear();
    text.AddTextAligned(szText, D3DXVECTOR2(float(x), float(y)), D3DXVECTOR2(alignX, alignY), *pColour, 1.0f);
    if (bImmediate)
        text.Draw();
}

int CDebugInfo::GetTextWidth(const char* szText) const
{
    return static_cast<int>(m_text.GetTextWidth(szText, 1.0f));
}

void CDebugInfo::SetLineStates()
{
    DX_CHECK(m_pDeviceManager->GetDevice()->SetPixelShader(nullptr));
    m_pDeviceManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    m_pDeviceManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    DX_CHECK(m_pDeviceManager->GetDevice()->SetTexture(0, nullptr));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    m_pDeviceManager->SetTransform(D3DTS_WORLD, &identity);
}

void CDebugInfo::SetTriangleStates()
{
    DX_CHECK(m_pDeviceManager->GetDevice()->SetPixelShader(nullptr));
    m_pDeviceManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    m_pDeviceManager->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pDeviceManager->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    m_pDeviceManager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    m_pDeviceManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDeviceManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    DX_CHECK(m_pDeviceManager->GetDevice()->SetTexture(0, nullptr));
    DX_CHECK(m_pDeviceManager->GetDevice()->SetTexture(1, nullptr));
}

void CDebugInfo::Render()
{
    if (!m_pDeviceManager->GetDevice())
        return;
    CStateBracket bracket(m_pDeviceManager);
    SetLineStates();
    m_lines.Draw();
    SetTriangleStates();
    m_triangles.Draw();
    m_text.Draw();
}

void CDebugInfo::Clear()
{
    m_lines.Clear();
    m_triangles.Clear();
    m_text.Clear();
}
