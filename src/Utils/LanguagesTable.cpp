// The global translation table, alone in its file: a program that names another table (the
// launcher's RCDATA 11) defines g_languages itself, and then this definition is never linked.
#include "Engine/Languages.h"

// Built after the log (101), which it may write to, and from the compiled-in table alone.
Languages g_languages __attribute__((init_priority(110))) ("");
