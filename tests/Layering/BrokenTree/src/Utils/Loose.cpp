#include <Engine/Stray.h>
