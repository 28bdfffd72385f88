#include "Engine/RefCounter.h"

// Out of line: the deleting destructor is always reached through the virtual table.
void RefCounter::Release()
{
    if (--m_iRefCount <= 0)
        delete this;
}
