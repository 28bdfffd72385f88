// Counts every block operator new hands out in the whole test program, freed or not: an unchanged
// count across a call shows that the call allocated nothing.
#pragma once

unsigned GetAllocationCount();
