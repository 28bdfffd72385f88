// This program runs on the fixed-step clock, switched on before anything reads a clock, so that
// camera changes over time are stepped by the tests themselves.
#include "Engine/Timer.h"

namespace
{
const bool g_bFixedStep = (EnableFixedStepTimer(), true);
}
