// The launcher's run mode: it finds the renderer "Marivelo 3D Screensaver.exe" (beside itself,
// through the installer's registry values, under the program-files folder), starts it with its
// quoted path alone and waits until it ends, so that Windows sees the screensaver run exactly as
// long as the renderer does. Main thread; no window.
#pragma once

#include <string>
#include <vector>

extern const char g_szRendererFileName[];

// The places FindProductFile tries for strName, in order. Registry folders are used as stored
// (a trailing backslash gives a doubled one, which Windows accepts).
std::vector<std::string> GetProductFileCandidates(const std::string& strName);
// The first candidate that is an existing file (a folder of that name does not count); "" when
// none is. The current directory is never a candidate: Windows starts screensavers from any
// folder, and a file planted there must not run.
std::string FindProductFile(const std::string& strName);
// strPath up to and including its last backslash; "" when it has none.
std::string GetDirectoryPart(const std::string& strPath);
// The renderer's working folder: "AppPath", else the installer's "InstallLocation" (both in the
// 64-bit view), else the renderer's own folder. A stored folder that does not exist is passed
// over, since CreateProcess would refuse it and the renderer would never start.
std::string GetRendererWorkingFolder(const std::string& strRendererPath);

// The run mode: start, wait, or the error box ("Can't find the main file! ..." or "Can't start
// the screensaver! ..."). Returns 0 in every case.
int RunRenderer();
