// The launcher's translation table: its own resource (RCDATA 11), in place of the engine's
// default global, which names the renderer's. Linked into the program itself, so the engine's
// definition is never pulled from the library.
#include "Engine/Languages.h"

Languages g_languages __attribute__((init_priority(110))) ("", Languages::LauncherTableResource);
