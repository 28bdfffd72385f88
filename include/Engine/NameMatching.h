// The limits of whole-name matching with std::regex (ECMAScript), shared by the tuning bindings
// and the scene's name patterns, which match names that come from packs and scripts.
// libstdc++'s matcher descends a few calls per character of the name, more for each group and
// alternative the pattern nests, and its compiler one per term of the pattern, so a long name or
// pattern overflows the stack (a 20,000-character name under any pattern; under Wine "(a|b)*"
// already at 4,096 characters and "((((a|b)|c)|d)|e)*" at 1,536). Names longer than
// MaxMatchedNameLength never match; the scene refuses patterns longer than MaxNamePatternLength.
// The effect manager's names stop at the same length.
#pragma once

#include <cstddef>

const size_t MaxMatchedNameLength = 1024;
const size_t MaxNamePatternLength = 1024;
