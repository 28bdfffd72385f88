#include "Private.h"
