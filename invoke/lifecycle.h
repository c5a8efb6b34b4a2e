// What the library does on its own when it is loaded and unloaded. The
// shared library's ELF constructor and destructor call these; the test
// executables, which link the library's objects directly, call them only
// when a test asks for it.
#pragma once

namespace wsi {

// Crash handler, library lock, device cache with its monitor, coordination
// registries, then the registered storage systems as unbuilt cache entries.
// No step's failure stops the others, and nothing is reported.
void loadLibrary();
// The reverse: cache stopped, registries freed, API client shut down and the
// library lock destroyed, and last the crash handler taken back.
void unloadLibrary();

}  // namespace wsi
