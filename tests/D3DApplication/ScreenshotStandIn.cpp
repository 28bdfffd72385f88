// Stand-in for the screenshot while it is not in the engine: every shot fails, as an unwritable
// one does. CMake leaves this file out as soon as the real one exists.
#include "Engine/Screenshot.h"

#include <stdexcept>

void Screenshot(const std::string& strFileName, UINT, BOOL, IDirect3DDevice9*)
{
    throw std::runtime_error("no screenshot in this build: " + strFileName);
}
