// A header no subsystem owns.
#pragma once
