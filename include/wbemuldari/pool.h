/* Bulk runs on the worker pool: one small API call (or a short sequence) per
 * object of a 7-Mode listing, issued in parallel by up to 30 worker threads,
 * each on its own connection. A run returns one VREXBlastResult per object it
 * finished, in the order the workers finished them (find them by name), or
 * NULL with the status set: a failed run hands back no partial results. Free
 * a result list with VREXBlast_free. Every run waits for all of its workers
 * before it returns, and runs may go on from several threads at once. */
#ifndef WBEMULDARI_POOL_H
#define WBEMULDARI_POOL_H

#include <stdint.h>

#include <wbemuldari/element.h>
#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/list.h>
#include <wbemuldari/status.h>
#include <wbemuldari/vrexinfo.h>

WBEMULDARI_BEGIN_DECLS

/* The continue check (VREXContinueCheck) is asked while a run is waited
 * for, at least every two seconds: 0 ends the run (after the calls in flight)
 * with "VREX Blaster: Monitor Filer Cache Setting disabled"; a failure set in
 * its status ends it with that text; anything else lets it go on. */

/* Per LUN of a "lun-list-info" reply (its "luns", named by "path"): the
 * space-reservation state, serial number (cut to 79 characters; "UNKNOWN"
 * when the system gives none) and occupied size. A LUN whose reservation call
 * fails (other than errno 113) is left out. maxWorkers is capped by the LUN
 * count and 30; continueCheck may be NULL (always go on). */
WBEMULDARI_API WSIList *VREXBlast_LUNData(Filer *filer, Element *lunReply, int maxWorkers,
                                          VREXContinueCheck continueCheck,
                                          ULDARStatus *status);
/* Per LUN: its "lun-map-list-info" reply. */
WBEMULDARI_API WSIList *VREXBlast_IGroupData(Filer *filer, Element *lunReply, int maxWorkers,
                                             VREXContinueCheck continueCheck,
                                             ULDARStatus *status);
/* Per volume of a "volume-list-info" reply ("volumes", named by "name"): its
 * snapshot reserve and "snapshot-list-info" reply (only the list when the
 * reply already carries the reserve). With volumeNodes (cached volume device
 * nodes), per node instead: its local file systems; NULL without a status
 * when a node has no volume record. */
WBEMULDARI_API WSIList *VREXBlast_volumeData(Filer *filer, Element *volumeReply,
                                             WSIList *volumeNodes, int maxWorkers,
                                             VREXContinueCheck continueCheck,
                                             ULDARStatus *status);
/* Per volume: the reply of its raw space-reservation counter request. */
WBEMULDARI_API WSIList *VREXBlast_RAWVolumeReserveData(Filer *filer, Element *volumeReply,
                                                       int maxWorkers,
                                                       VREXContinueCheck continueCheck,
                                                       ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
