// The one drawer of screen rectangles from pooled buffers: four pre-transformed corner vertices
// and two triangles, behind DXUtil::DrwaRect (a texture over the whole target) and Font::DrawRect
// (a solid, blended panel).
//
// Each drawer keeps a four-vertex array and a six-index array of the buffer pools for the
// program's life, made on its first draw; the pools restore them after device loss and after the
// pool managers were destroyed. The states it sets stay in force: callers that must not leave
// them bracket the draw. Main thread only.
#pragma once

#include "Engine/BufferManager.h"

#include <d3d9.h>

#include <memory>

class CDeviceManager;

class CScreenRectDrawer
{
public:
    // What tells the users' rectangles apart.
    struct TFormat
    {
        DWORD dwFVF;          // pre-transformed (D3DFVF_XYZRHW) and what follows the position
        UINT uStride;         // bytes a vertex
        bool bSeparate;       // the vertex array takes a pool of its own
        const char* szName;   // both arrays' name in the pools
        DWORD dwStageArgument; // stage 0 colour and alpha: D3DTA_TEXTURE or D3DTA_DIFFUSE
        BOOL bColourVertex;   // D3DRS_COLORVERTEX
    };

    explicit CScreenRectDrawer(const TFormat& format) : m_format(format) {}
    CScreenRectDrawer(const CScreenRectDrawer&) = delete;
    CScreenRectDrawer& operator=(const CScreenRectDrawer&) = delete;

    // Copies the corners (top left, top right, bottom left, bottom right, one stride apart) into
    // the vertex array, binds the arrays and pTexture on stage 0 (none on stages 1 and 2), sets
    // the states and draws. A pool without a buffer has logged it: then nothing is drawn.
    void Draw(IDirect3DDevice9* pDevice, const void* pCorners, IDirect3DBaseTexture9* pTexture);

private:
    void CreateArrays();
    bool Bind(IDirect3DDevice9* pDevice, IDirect3DBaseTexture9* pTexture);
    void SetStates(CDeviceManager* pManager) const;

    TFormat m_format;
    std::shared_ptr<CManagedVertexBuffer> m_pVertices;
    std::shared_ptr<CManagedIndexBuffer> m_pIndices;
};
