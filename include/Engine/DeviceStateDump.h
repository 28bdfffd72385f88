// A snapshot of the device's fixed-function state written into a folder, so that one draw can be
// looked at afterwards: "RenderStates.txt", "TextureStageStates.txt" (stages 0 to 7),
// "Matrices.txt" (the wrapper's cached transforms), a bitmap of every level (and cube face) of the
// textures bound from stage 0 up to the first empty stage, "Material.txt" and "Shaders.txt".
// Names and values are written from this module's own tables; a value without an entry gives
// an empty text, a state without one "Undefined: <number>". A file that cannot be opened is left
// out. Main thread, between a pass's state set-up and its draw.
#pragma once

#include <d3d9.h>

#include <string>

void DumpDeviceState(const std::string& strFolder);

std::string RenderStateName(DWORD state);
std::string RenderStateValueText(DWORD state, DWORD value);
std::string TextureStageStateName(DWORD type);
std::string TextureStageStateValueText(DWORD type, DWORD value);
std::string SamplerStateName(DWORD type);
std::string SamplerStateValueText(DWORD type, DWORD value);
std::string TransformName(DWORD type);
// Four rows of "%f" values joined by ", ", each ended by "\n".
std::string MatrixToText(const float values[16]);
// The device's current value of the state, as its value text.
std::string ReadRenderStateText(IDirect3DDevice9* pDevice, DWORD state);
std::string ReadTextureStageStateText(IDirect3DDevice9* pDevice, DWORD stage, DWORD type);

// The render states written to "RenderStates.txt", in the order written.
unsigned GetDumpedRenderStateCount();
DWORD GetDumpedRenderState(unsigned uIndex);

// A folder name made safe from an object name of a pack: every character but letters, digits,
// blank, "_", "-" and "." becomes "_", and no ".." is left, so the folder stays inside the
// working folder.
std::string MakeSafeFolderName(const std::string& strName);
