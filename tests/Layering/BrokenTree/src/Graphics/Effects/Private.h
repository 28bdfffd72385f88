#pragma once
#include "Graphics/Materials/Surface.h"
