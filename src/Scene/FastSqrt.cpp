#include "Engine/FastSqrt.h"

// Constant-initialised: the compiler refuses the build rather than fill it at run time.
constexpr TFastSqrtTable g_fastSqrtTable;
