// The test executables link the library's objects without its load hook, so
// nothing starts by itself in them; the one piece of the load that every
// test relies on, the library lock that serialises startULDARI, is made here
// as the process starts.
#include "wbemuldari/invoke.h"

namespace {

[[maybe_unused]] const bool kLibraryLockMade = wbemuldari_initialize() != nullptr;

}  // namespace
