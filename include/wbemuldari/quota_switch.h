/* Switching a volume's quotas off and on, so that changed quota rules take
 * effect. */
#ifndef WBEMULDARI_QUOTA_SWITCH_H
#define WBEMULDARI_QUOTA_SWITCH_H

#include <wbemuldari/export.h>
#include <wbemuldari/filer.h>
#include <wbemuldari/status.h>

WBEMULDARI_BEGIN_DECLS

/* Switches the quotas of `volume` off and on through the filer's own
 * connection and waits (up to about 30 seconds, one poll a second) until the
 * system reports them on. A refused "quota-off" is only posted as a debug
 * message; a refused "quota-on", a failed "quota-status" or quotas that never
 * report "on" set `status` (checkStatus gives 1), the first two with the
 * system's failure text. Blocks the calling thread; safe from several threads. */
WBEMULDARI_API void turnQuotaOffAndOn(Filer *filer, const char *volume, ULDARStatus *status);

WBEMULDARI_END_DECLS

#endif
