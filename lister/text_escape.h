// File names as the table shows them: a name may hold any bytes but the zero, and a terminal
// acts on the control bytes among them, so those are shown escaped.
#pragma once

#include <cstdio>

// Prints the name to f with its backslashes doubled and every byte that a terminal would act
// on, or that is no part of a valid UTF-8 character, as a backslash and three octal digits
// (\033 for an escape, \200 for a stray byte). Printable ASCII and UTF-8 characters other
// than the C1 controls are printed as they are.
void print_escaped(FILE* f, const char* name);
