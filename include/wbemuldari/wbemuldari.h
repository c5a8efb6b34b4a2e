/* The whole exported interface of libwbemuldari in one include:
 *   #include <wbemuldari/wbemuldari.h>
 * and link with -lwbemuldari (pkg-config wbemuldari, or the CMake target
 * wbemuldari::wbemuldari). How each declaration is documented: export.h. */
#ifndef WBEMULDARI_WBEMULDARI_H
#define WBEMULDARI_WBEMULDARI_H

#include <wbemuldari/version.h>
#include <wbemuldari/export.h>

#include <wbemuldari/status.h>
#include <wbemuldari/list.h>
#include <wbemuldari/strutil.h>
#include <wbemuldari/element.h>
#include <wbemuldari/server.h>
#include <wbemuldari/invoke.h>
#include <wbemuldari/cmode_iter.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/objpath.h>
#include <wbemuldari/sysinfo_records.h>
#include <wbemuldari/perf.h>
#include <wbemuldari/blast.h>
#include <wbemuldari/vrexinfo.h>
#include <wbemuldari/system.h>
#include <wbemuldari/aggregates.h>
#include <wbemuldari/disks.h>
#include <wbemuldari/volumes.h>
#include <wbemuldari/luns.h>
#include <wbemuldari/igroups.h>
#include <wbemuldari/filesystems.h>
#include <wbemuldari/qtrees.h>
#include <wbemuldari/quotas.h>
#include <wbemuldari/quota_switch.h>
#include <wbemuldari/shares.h>
#include <wbemuldari/snapshots.h>
#include <wbemuldari/ports.h>
#include <wbemuldari/pool.h>
#include <wbemuldari/cache_entries.h>
#include <wbemuldari/cache_monitor.h>
#include <wbemuldari/cache_update.h>
#include <wbemuldari/coordination.h>
#include <wbemuldari/mirrors.h>
#include <wbemuldari/provisioning.h>

#endif
