// The extra utilities' texture drawn where tuning parameters place it (declared with the other
// extra utilities); it draws on the render device, so it stands above the foundation.
#include "Engine/ExtraUtils.h"

#include "Engine/DXUtil.h"
#include "Engine/DeviceManager.h"
#include "Engine/TuningControl.h"

#include <string>

void DrawTunedTexture(IDirect3DTexture9* pTexture, TuningControl& tuning, const std::string& strPrefix)
{
    std::string strBase = strPrefix;
    if (strBase.empty() || strBase.back() != '.')
        strBase += ".";
    if (*tuning.GetValuePtr(strBase + "Enable") == 0.0f)
        return;
    IDirect3DDevice9* pDevice = CDeviceManager::GetInstance()->GetDevice();
    if (!pDevice)
        return;
    const float x = *tuning.GetValueOrDefault(strBase + "X", 200.0f);
    const float y = *tuning.GetValueOrDefault(strBase + "Y", 10.0f);
    const float width = *tuning.GetValueOrDefault(strBase + "Width", 300.0f);
    const float height = *tuning.GetValueOrDefault(strBase + "Height", 300.0f);
    const float alpha = *tuning.GetValueOrDefault(strBase + "Alpha", 255.0f);
    // Pixels far off the screen are held to a range a LONG takes.
    auto pixel = [](float value) { return value <= -1e9f ? LONG(-1000000000) : value >= 1e9f ? LONG(1000000000) : LONG(value); };
    const RECT rect = {pixel(x), pixel(y), pixel(x + width), pixel(y + height)};
    const DWORD dwAlpha = alpha <= 0.0f ? 0 : alpha >= 255.0f ? 255 : DWORD(alpha);
    DXUtil::DrawTexturedQuadAlpha(pDevice, rect, pTexture, dwAlpha, TRUE, 0xFFFFFFFF);
}
