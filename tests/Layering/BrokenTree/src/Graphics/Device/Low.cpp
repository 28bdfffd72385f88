#include "Engine/Low.h"
