// A pass on Wine's device: an assembled pixel shader reading c0 from a named variable colours a
// quad, and a technique copy draws its own value.
#include "Engine/Effect.h"
#include "Graphics/WineDeviceTest.h"

#include <d3dx9.h>

namespace
{
class PassWineTest : public WineDeviceTest
{
protected:
    IDirect3DPixelShader9* AssemblePixelShader(const char* szCode)
    {
        ID3DXBuffer* pCode = nullptr;
        IDirect3DPixelShader9* pShader = nullptr;
        if (SUCCEEDED(D3DXAssembleShader(szCode, UINT(strlen(szCode)), nullptr, nullptr, 0, &pCode, nullptr)))
            m_pDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pShader);
        if (pCode)
            pCode->Release();
        return pShader;
    }

    // Clears to black, applies the technique's pass 0 and draws a quad over the whole target.
    DWORD DrawQuad(Technique& technique)
    {
        struct TVertex
        {
            float x, y, z, rhw;
        } quad[4] = {{0, 0, 0.5f, 1}, {64, 0, 0.5f, 1}, {0, 64, 0.5f, 1}, {64, 64, 0.5f, 1}};
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        m_pDevice->BeginScene();
        technique.ApplyPass(0);
        m_pDevice->SetFVF(D3DFVF_XYZRHW);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TVertex));
        m_pDevice->EndScene();
        return BackBufferPixel(32, 32);
    }
};
} // namespace

TEST_F(PassWineTest, ACopyDrawsItsOwnColourAndTheSourceKeepsItsOwn)
{
    IDirect3DPixelShader9* pShader = AssemblePixelShader("ps.1.1\nmov r0, c0\n");
    ASSERT_NE(pShader, nullptr);
    {
        Technique source;
        source.DeclareVariable("Colour", 0, "", "", "", "");
        source.SetVariable("Colour", D3DXVECTOR4(1, 0, 0, 1));
        Pass pass;
        pass.AddRenderState(D3DRS_CULLMODE, D3DCULL_NONE, nullptr);
        pass.AddRenderState(D3DRS_LIGHTING, FALSE, nullptr);
        pass.AddPixelShader(pShader, 0, nullptr);
        pass.AddPixelShaderConstant(0, Float4, 0, source.GetVariable("Colour"));
        source.AddPass(pass);
        EXPECT_EQ(DrawQuad(source), 0x00FF0000u);

        Technique copy;
        copy = source;
        copy.SetVariable("Colour", D3DXVECTOR4(0, 1, 0, 1));
        EXPECT_EQ(DrawQuad(copy), 0x0000FF00u);
        EXPECT_EQ(DrawQuad(source), 0x00FF0000u);
        m_pDevice->SetPixelShader(nullptr);
    }
    // The passes gave back every reference they took.
    EXPECT_EQ(pShader->Release(), 0u);
}
