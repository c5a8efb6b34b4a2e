// The shared library's load and unload notifications. This file is linked
// into libwbemuldari.so alone, and last, so that every other part of the
// library has made its static state before the load runs and still has it
// while the unload runs; the test executables link the objects without it
// and start nothing they did not ask for.
#include "invoke/lifecycle.h"

namespace {

__attribute__((constructor)) void libraryLoaded() {
    try {
        wsi::loadLibrary();
    } catch (...) {
        // The load always succeeds.
    }
}

__attribute__((destructor)) void libraryUnloaded() {
    try {
        wsi::unloadLibrary();
    } catch (...) {
    }
}

}  // namespace
