// Device and drawing utilities around the render device: the application timer, full-screen and
// rectangle texture drawing with pre-transformed vertices, the device gamma ramp, fixed-function
// fog, projection of a point to screen pixels and a device cursor made from a Windows icon.
// Main thread only. Device states go through the render device's cache.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

namespace DXUtil
{
enum EAppTimerCommand
{
    TIMER_START = 1,
    TIMER_STOP = 2,
    TIMER_GETAPPTIME = 5,
};

// Program-wide application clock in seconds; a stopped interval is not counted. Returns the time
// for TIMER_GETAPPTIME, 0 for start and stop, -1 for any other command.
float AppTimer(int iCommand);

typedef WORD (*PFN_GammaTransfer)(WORD wValue, double dParameter);
// The two transfer functions of SetGammaRamp.
WORD GammaScale(WORD wValue, double dParameter);
WORD GammaPower(WORD wValue, double dParameter);
// Sets the device gamma ramp from the ramp saved at the program's first call (each entry's high
// byte), passed through pfnTransfer (entries 0 and 1 of each channel are kept).
HRESULT SetGammaRamp(IDirect3DDevice9* pDevice, PFN_GammaTransfer pfnTransfer, double dParameter);
// The same with the parameter first.
inline HRESULT SetGammaRamp(IDirect3DDevice9* pDevice, double dParameter, PFN_GammaTransfer pfnTransfer)
{
    return SetGammaRamp(pDevice, pfnTransfer, dParameter);
}

// Draws a texture over a rectangle in pixels with pre-transformed vertices inside a state
// bracket. The texture factor's alpha (0 to 255) scales the texture's alpha. The blend pair
// D3DBLEND_DESTCOLOR / D3DBLEND_SRCCOLOR multiplies the frame by twice the textured colour.
void DrawTexturedQuad(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DTexture9* pTexture, DWORD dwAlpha,
                      D3DBLEND srcBlend, D3DBLEND destBlend, BOOL bAlphaBlend, D3DCOLOR vertexColour);
// The same with source-alpha blending.
void DrawTexturedQuadAlpha(IDirect3DDevice9* pDevice, const RECT& rect, IDirect3DTexture9* pTexture, DWORD dwAlpha,
                           BOOL bAlphaBlend, D3DCOLOR vertexColour);
// Draws a texture over the whole target of width x height pixels, alpha-blended, from pooled
// buffers kept for the program's life; nothing without a device. Its states stay in force after
// the call (no bracket).
void DrwaRect(IDirect3DDevice9* pDevice, UINT uWidth, UINT uHeight, IDirect3DTexture9* pTexture);
}

// One fixed-function fog setting. The mode is a D3DFOGMODE (0 none, 1 exponential, 2 exponential
// squared, 3 linear); the density serves the exponential modes, start and end the linear one.
struct FogParams
{
    FogParams() = default;
    FogParams(D3DCOLOR colour, DWORD mode, BOOL bRangeFog, float fDensity, float fStart, float fEnd)
        : m_colour(colour), m_mode(mode), m_bRangeFog(bRangeFog), m_fDensity(fDensity), m_fStart(fStart), m_fEnd(fEnd)
    {
    }

    D3DCOLOR m_colour = 0;
    DWORD m_mode = D3DFOG_NONE;
    BOOL m_bRangeFog = FALSE;
    float m_fDensity = 0.0f;
    float m_fStart = 0.0f;
    float m_fEnd = 0.0f;
};

// Vertex fog through the render device's state cache: on unless the mode is none, with its colour,
// mode and distances; range-based fog is switched on when asked and never off here.
void ApplyVertexFog(const FogParams& fog);
// Table (pixel) fog: always on; the range flag plays no part.
void ApplyTableFog(const FogParams& fog);

// The same setting with the fog calls as members.
struct FogSettings : FogParams
{
    using FogParams::FogParams;
    FogSettings() = default;

    void ApplyVertexFog() const { ::ApplyVertexFog(*this); }
    void ApplyTableFog() const { ::ApplyTableFog(*this); }
};

// Screen pixels of a world point through the render device's cached view and projection and the
// device viewport's size; z is the clip-space z before the divide.
D3DXVECTOR3* ProjectToScreen(D3DXVECTOR3* pOut, const D3DXVECTOR3& point);

// Makes the device's cursor from an icon or cursor; E_FAIL when its bitmaps cannot be read.
HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* pDevice, HICON hIcon);
