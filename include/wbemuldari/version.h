/* The library's version. The build reads these lines for its own version, the
 * shared library's name (libwbemuldari.so.<major>) and its symbol version node
 * (WBEMULDARI_<major>.0), so they are the one place the version is set. A host
 * tests them at build time. */
#ifndef WBEMULDARI_VERSION_H
#define WBEMULDARI_VERSION_H

#define WBEMULDARI_VERSION_MAJOR 1
#define WBEMULDARI_VERSION_MINOR 0
#define WBEMULDARI_VERSION_PATCH 0
#define WBEMULDARI_VERSION_STRING "1.0.0"

/* One number for comparisons: major * 10000 + minor * 100 + patch. */
#define WBEMULDARI_VERSION \
    (WBEMULDARI_VERSION_MAJOR * 10000 + WBEMULDARI_VERSION_MINOR * 100 + WBEMULDARI_VERSION_PATCH)

#endif
