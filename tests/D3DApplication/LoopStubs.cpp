// Stand-ins for the main loop, linked by these tests only while the engine has none (the CMake
// file drops this file once the engine's own definitions exist; weak symbols do not resolve
// across objects with this toolchain, so the choice is made there).
#include "Engine/D3DApplication.h"

bool CD3DApplication::IsTimeToRender() { return true; }
bool CD3DApplication::CanRender() { return true; }
void CD3DApplication::CheckMonitorPower() {}
int CD3DApplication::Run() { return 0; }
int CD3DApplication::RunTestingMode() { return 0; }
HRESULT CD3DApplication::RenderFrame() { return S_OK; }
HRESULT CD3DApplication::PresentFrame() { return S_OK; }
HRESULT CD3DApplication::CopyToSecondaryMonitors() { return S_OK; }
void CD3DApplication::DrawColourOverlay(IDirect3DDevice9*, const D3DXCOLOR&, float, float) {}
