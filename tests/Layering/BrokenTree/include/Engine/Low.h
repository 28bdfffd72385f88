// A device-layer header: the foundation must not reach it.
#pragma once
