/*
 * Packs float colours into device colours and draws filled screen rectangles. DrawRect turns its
 * arguments into four coloured corners through FillRect and hands them to one shared drawer; the
 * text code uses PackColor for its vertices too.
 */
#include "Engine/Font.h"

#include "Engine/DeviceGuards.h"
#include "Engine/DeviceManager.h"
#include "Graphics/Device/ScreenRectDrawer.h"

namespace
{
// Every DrawRect call draws through these arrays, made on the first call and kept for the program's
// life.
CScreenRectDrawer g_rectDrawer({Font::RectFVF, sizeof(Font::RectVertex), false, "Font::DrawRect", D3DTA_DIFFUSE,
                                TRUE});

// Clamps and then rounds to nearest: 0.5 becomes 128. The result fits eight bits, so PackColor can
// shift the channels together.
DWORD PackChannel(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<DWORD>(value * 255.0f + 0.5f);
}
} // namespace

D3DCOLOR Font::PackColor(const D3DXCOLOR& color)
{
    return (PackChannel(color.a) << 24) | (PackChannel(color.r) << 16) | (PackChannel(color.g) << 8) |
           PackChannel(color.b);
}

// The corners go in strip order, top left, top right, bottom left, bottom right, unlike those of
// the text quads.
void Font::FillRect(RectVertex (&vertices)[4], int left, int top, int right, int bottom, const D3DXCOLOR& color)
{
    const D3DCOLOR packed = PackColor(color);
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    const float r = static_cast<float>(right), b = static_cast<float>(bottom);
    vertices[0] = {l, t, 0.0f, 1.0f, packed};
    vertices[1] = {r, t, 0.0f, 1.0f, packed};
    vertices[2] = {l, b, 0.0f, 1.0f, packed};
    vertices[3] = {r, b, 0.0f, 1.0f, packed};
}

void Font::DrawRect(IDirect3DDevice9* pDevice, int left, int top, int right, int bottom, float red, float green,
                    float blue, float alpha)
{
    CDeviceManager* pManager = CDeviceManager::GetInstance();
    // A null device means the render device.
    if (!pDevice)
        pDevice = pManager->GetDevice();
    if (!pDevice)
        return;
    RectVertex corners[4];
    FillRect(corners, left, top, right, bottom, D3DXCOLOR(red, green, blue, alpha));
    CStateBracket bracket(pManager);
    g_rectDrawer.Draw(pDevice, corners, nullptr);
}
