// Picture of the monitors as a JPEG file, taken after the frame has reached the screen.
// Failures are thrown as std::invalid_argument (no device, no name) or std::runtime_error (the
// picture cannot be read, no free name, the file cannot be written), their texts starting with
// "Function \"Screenshot\": ". Runs on the thread that owns the device.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <string>

// The testing mode's form: the shot of adapter uMainAdapter (its swap chain when bMultiMonitor,
// else swap chain 0) into strFileName.
void Screenshot(const std::string& strFileName, UINT uMainAdapter, BOOL bMultiMonitor, IDirect3DDevice9* pDevice);
// The hotkey's form: a non-null szFileName is taken as it is; otherwise the shot goes to the
// first free name GetScreenshotFileName finds for szPrefix. Returns 0.
int Screenshot(UINT uAdapter, bool bUseAdapter, IDirect3DDevice9* pDevice, const char* szPrefix,
               const char* szFileName);

// Highest number a shot's name takes.
const int MaxScreenshotNumber = 999;
// The first free "<prefix> Screenshot NN.jpg" (01 to 999, three digits from 100 on) in the user's
// pictures folder, or in "C:\" when there is none; the prefix is taken as plain text. A name that
// exists, as a file or a folder, is never chosen: with every number taken, or a path longer than
// MAX_PATH allows, strOut is emptied, the reason logged, and the result false.
bool GetScreenshotFileName(std::string& strOut, const char* szPrefix);
