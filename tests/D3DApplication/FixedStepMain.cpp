// This program runs on the fixed-step clock, switched on before anything reads a clock.
#include "Engine/Timer.h"

namespace
{
const bool g_bFixedStep = (EnableFixedStepTimer(), true);
}
