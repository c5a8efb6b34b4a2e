// Making and freeing single bulk results; the worker pool and the tests use
// these, the readers are in wbemuldari/blast.h.
#pragma once

#include <wbemuldari/blast.h>

// A new zero-filled result holding a copy of name, or null when memory runs out.
VREXBlastResult *newVREXBlastResult(const char *name);
// Frees the name, the kept reply, the file-system list (with its free
// function) and the result; null is ignored.
void freeVREXBlastResult(void *result);
