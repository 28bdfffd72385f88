#include "Engine/Mid.h"
