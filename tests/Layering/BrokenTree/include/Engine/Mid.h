// A foundation header that pulls in another through a cycle.
#pragma once
#include <windows.h>
#include "Engine/Base.h"
