// Picture of the monitors as a JPEG file, taken after the frame has reached the screen.
// Throws std::runtime_error when the picture cannot be read or the file cannot be written.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <string>

void Screenshot(const std::string& strFileName, UINT uMainAdapter, BOOL bMultiMonitor, IDirect3DDevice9* pDevice);
