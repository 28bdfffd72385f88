#include "Engine/Base.h"
