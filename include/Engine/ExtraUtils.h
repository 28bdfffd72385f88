// Further Windows and drawing helpers of the engine: starting a program, a file's size, the
// user's clock and temperature conventions, the administrator question, a scene-graph walk,
// drawing a texture where tuning parameters place it, and a blank material and its colour setter.
// Nothing in the renderer or the launcher depends on them. The foundation implements the Windows
// helpers; the walk stands with the scene (src/Scene), the tuned texture above the render device
// (src/Graphics/Tuning) and the material helpers with the materials (src/Graphics/Materials).
// Main thread for DrawTunedTexture (it draws on the render device); the others on any thread.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

class Material;
class Object;
class TuningControl;

// Starts a program. When the screensaver is password-protected ("ScreenSaverIsSecure" "1") the
// system directory's "ExecDLL.dll" starts it; otherwise, or when that fails, ShellExecuteA (with
// bUseShell) or CreateProcessA with the quoted path ahead of the arguments. True when started.
bool LaunchProcess(const std::string& strPath, const std::string& strArguments, bool bUseShell);
// CreateProcessA shown normally (STARTF_USESHOWWINDOW, SW_SHOWNORMAL), not waited for, its handles
// closed. szApplication may be null: the command line's first item names the program then. False
// when it did not start, GetLastError telling why.
bool StartProcess(const char* szApplication, const std::string& strCommandLine);
// The size in bytes; 0 with bExists false when the file cannot be opened.
unsigned long long GetFileSizeByName(const std::string& strFileName, bool& bExists);
// The user's time format shows 24 hours ("1" in LOCALE_ITIME).
bool IsTimeFormat24Hour();
// The process token belongs to the built-in Administrators group.
bool IsUserAdmin();
// False only in the regions that use Fahrenheit (geographical locations 244 and 24).
bool IsCelsiusRegion();
// Draws the texture over the rectangle "<prefix>.X", ".Y", ".Width", ".Height" (pixels; created as
// 200, 10, 300, 300) with the alpha ".Alpha" (0 to 255, created as 255) while ".Enable" is not 0.
void DrawTunedTexture(IDirect3DTexture9* pTexture, TuningControl& tuning, const std::string& strPrefix);
// Appends the root and every node below it to objects, level by level (breadth-first, children
// in their list order); returns how many were appended. A node met a second time (listed twice
// under a parent, or in a cycle) is logged and kept at its first place only; a null root appends
// nothing.
int CollectObjectTree(Object* pRoot, std::vector<Object*>& objects);
// A new material, the caller's to delete, whose Direct3D material colours and power are all 0
// (otherwise as a default material). Made in the materials layer, which stands above this one.
Material* CreateBlankMaterial();
// Copies the Direct3D material colours and power into the material; a null material is ignored.
void SetD3DMaterial(Material* pMaterial, const D3DMATERIAL9& d3dMaterial);
