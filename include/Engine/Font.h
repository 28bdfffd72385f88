// Solid, alpha-blended rectangles in screen pixels beside the bitmap-font text (the tuning
// panel's backgrounds and bars), and the float-to-D3DCOLOR packing that the whole text path
// shares.
//
// DrawRect keeps one four-vertex array and one six-index array of the pooled buffers for the
// program's life (named "Font::DrawRect"); the pools restore them after device loss and after the
// pool managers were destroyed. Its states are set inside a PushStates/PopStates bracket of the
// render device. Main thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

class Font
{
public:
    // A pre-transformed, coloured vertex (FVF XYZRHW | DIFFUSE).
    struct RectVertex
    {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    static_assert(sizeof(RectVertex) == 20, "rectangle vertices are 20 bytes");
    static const DWORD RectFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

    // Float channels to A8R8G8B8: 255 at 1 or above, 0 at 0 or below, else value x 255 + 0.5
    // truncated.
    static D3DCOLOR PackColor(const D3DXCOLOR& color);
    // The corners (left, top), (right, top), (left, bottom), (right, bottom) in whole pixels.
    static void FillRect(RectVertex (&vertices)[4], int left, int top, int right, int bottom, const D3DXCOLOR& color);

    // Draws a solid rectangle blended by its alpha, edges in whole screen pixels. A null pDevice
    // means the render device's own device; without either nothing is drawn.
    static void DrawRect(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom, float red, float green,
                         float blue, float alpha);
};
