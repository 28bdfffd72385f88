// The stand-in picture the product draws until its scene exists: one flat-coloured shape (a
// square with a fin on top) moving from left to right over the background colour, driven by the
// scene time, so that a shot at a known time shows it at a known place.
//
// Coordinates are in a 1024 x 768 frame, scaled to the back buffer. The vertices live in a
// default-pool buffer that is let go on device loss and made again on the next draw. Main
// thread only.
#pragma once

#include "Engine/DeviceObject.h"

#include <d3d9.h>

class CDeviceManager;

namespace TestPicture
{
const D3DCOLOR BackgroundColor = 0xFF183060;
const D3DCOLOR ShapeColor = 0xFFF0C020;
const float FrameWidth = 1024.0f;
const float FrameHeight = 768.0f;
// Half the square's edge, in frame pixels; the fin rises HalfSize above the square.
const float HalfSize = 40.0f;
const float CentreY = 384.0f;
// The square's centre: StartX at scene time 0, Speed frame pixels a second, back to StartX
// after a whole Period.
const float StartX = 150.0f;
const float Speed = 120.0f;
const float Period = 6.0f;

inline float CentreX(double dSceneTime)
{
    double dPhase = dSceneTime - Period * static_cast<long long>(dSceneTime / Period);
    if (dPhase < 0.0)
        dPhase += Period;
    return StartX + Speed * float(dPhase);
}
} // namespace TestPicture

class CTestPicture : public CDeviceObject
{
public:
    CTestPicture() = default;
    ~CTestPicture() override;

    // Draws the shape where it is at dSceneTime (seconds), the back buffer being uWidth x uHeight.
    void Draw(CDeviceManager* pManager, double dSceneTime, UINT uWidth, UINT uHeight);
    void OnLostDevice() override;

private:
    struct TVertex
    {
        float x, y, z, rhw;
        D3DCOLOR colour;
    };
    static const DWORD VertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    static const UINT VertexCount = 9;

    bool CreateBuffer(CDeviceManager* pManager);
    bool FillBuffer(double dSceneTime, float fScaleX, float fScaleY);

    IDirect3DVertexBuffer9* m_pVertices = nullptr;
};
