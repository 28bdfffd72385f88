// The texture mixer: two textures, each scrolling at its own speed, drawn mixed into level 0 of a
// target texture as one quad with fixed-function stages, so that a material can use the target
// as an animated texture (the sea's water, the application's light projection and electric
// effect). The stage set-up (one of five techniques) is chosen at the first Render by asking the
// device given to it, and kept; a failed choice is tried again at the next Render.
//
// No texture is owned. Render must be called between the device's BeginScene and EndScene; it
// saves and restores the render target, depth surface, viewport and every state it changes.
// Main thread only.
#pragma once

#include "Engine/Timer.h"

#include <d3d9.h>

#include <vector>

class TextureMixer
{
public:
    // The quad's vertex: D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2.
    struct TVertex
    {
        float x, y, z, rhw;
        DWORD dwDiffuse;
        DWORD dwSpecular;
        float u0, v0;
        float u1, v1;
    };
    static const DWORD VertexFVF = 0x2C4;

    // Tilings are repeats of each layer across the target. A null target leaves the mixer without
    // a quad until SetTarget.
    TextureMixer(IDirect3DTexture9* pLayer0, IDirect3DTexture9* pLayer1, IDirect3DTexture9* pTarget, float fTiling0,
                 float fTiling1, bool bAlphaMix);

    // A target of the size held keeps the scrolled coordinates; another size starts them again.
    void SetTarget(IDirect3DTexture9* pTarget);
    IDirect3DTexture9* GetTarget() const { return m_pTarget; }
    // Chooses the technique when pending, scrolls by the frame time and draws; S_OK or E_FAIL.
    HRESULT Render(IDirect3DDevice9* pDevice);
    // Render without the draw: the technique and the scroll as Render leaves them, the target as
    // it was. For a mix that is rendered again before anything samples the target.
    HRESULT Advance(IDirect3DDevice9* pDevice);
    // 2 asks for technique 5, 1 for technique 4; the choice is made again.
    void SetMode(int iMode);
    // 0 while none is chosen.
    int GetTechnique() const { return m_iTechnique; }
    const std::vector<TVertex>& GetVertices() const { return m_vertices; }
    // Puts a layer's coordinates back to its tiling rectangle moved by (fU, fV).
    void ResetLayer0(float fU, float fV);
    void ResetLayer1(float fU, float fV);

    // Texture repeats per second; set by the owner.
    float m_fSpeedU0 = 0.0f;
    float m_fSpeedV0 = 0.0f;
    float m_fSpeedU1 = 0.0f;
    float m_fSpeedV1 = 0.0f;
    // The texture factor's alpha: the weight of the two layers in techniques 2 and 5.
    BYTE m_mixFactor = 128;

private:
    void BuildQuad();
    void Scroll();
    bool ChooseTechnique(IDirect3DDevice9* pDevice);
    bool Validate(IDirect3DDevice9* pDevice, int iTechnique);
    bool ValidateOnePass(IDirect3DDevice9* pDevice, int iTechnique, int iPass);
    void SetWrap(bool bWrapW);
    void SetTextureFactor();
    void SetStage(DWORD dwStage, DWORD dwCoords, DWORD dwColourOp, DWORD dwColourArg1, DWORD dwColourArg2,
                  DWORD dwAlphaOp, DWORD dwAlphaArg1, DWORD dwAlphaArg2);
    void DisableStage(DWORD dwStage);
    void Draw(IDirect3DDevice9* pDevice);
    void DrawTechnique(IDirect3DDevice9* pDevice);
    HRESULT DrawIntoTarget(IDirect3DDevice9* pDevice);
    HRESULT PrepareAndScroll(IDirect3DDevice9* pDevice);

    CLocalTimer m_timer;
    IDirect3DTexture9* m_pLayer0;
    IDirect3DTexture9* m_pLayer1;
    IDirect3DTexture9* m_pTarget;
    D3DVIEWPORT9 m_viewport = {0, 0, 0, 0, 0.0f, 1.0f};
    std::vector<TVertex> m_vertices;
    std::vector<WORD> m_indices;
    float m_fTiling0;
    float m_fTiling1;
    bool m_bAlphaMix;
    bool m_bChoicePending = true;
    int m_iTechnique = 0;
    int m_iMode = 0;
};
