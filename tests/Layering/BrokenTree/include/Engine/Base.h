#pragma once
#include "Engine/Mid.h"
#include "Engine/Low.h"
