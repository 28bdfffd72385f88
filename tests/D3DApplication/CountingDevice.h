// The framework's tests and benchmark count the calls of the forwarding device of the graphics
// tests.
#pragma once

#include "Graphics/ForwardingDevice.h"

typedef CForwardingDevice CCountingDevice;
