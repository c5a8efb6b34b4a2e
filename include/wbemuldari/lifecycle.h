/* What the library does by itself when a host loads and unloads it. There is
 * nothing to call: loading libwbemuldari (at the host's start, or with
 * dlopen) runs, in this order,
 *   1. the crash handler (one dump per faulting code address into the "logs"
 *      directory beside the registry file),
 *   2. the library lock,
 *   3. the device cache with its monitor thread (startFilerCache),
 *   4. the pending-volume, pending-LUN and cloning-lock registries,
 *   5. the registry file below PEGASUS_HOME, read into the cache as unbuilt
 *      entries that the monitor then builds in the background; its first
 *      pass sees every registered system, and it writes "ready" once into
 *      the shared-memory block named by WBEMULDARI_READY_BLOCK (by default
 *      "/PegasusULDARsharedMemory"), which the host creates before loading.
 * No step's failure stops the load, and nothing is reported: the host's
 * message sinks are not installed yet. The API client is not started; the
 * host calls startULDARI.
 *
 * Unloading (dlclose, or the end of the process) undoes it in reverse: the
 * cache is stopped (waiting for its monitor, about a second, and for any
 * build still at work), the registries are freed, the API client is shut
 * down and the library lock destroyed, and the crash handler is taken back.
 * No thread of the library outlives the unload. */
#ifndef WBEMULDARI_LIFECYCLE_H
#define WBEMULDARI_LIFECYCLE_H

#include <wbemuldari/export.h>

#endif
